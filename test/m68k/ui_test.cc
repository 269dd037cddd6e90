// The 68k form of the built-in prompt method: the entries that hand it out, its 68k operations
// run in the emulator, and a prompt session of a 68k program that uses it.
#include "internal/ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry_list.h"
#include "host/fake.h"
#include "internal/bridge.h"
#include "internal/opener_static.h"
#include "support/opener_fixture.h"
#include "tessrel/ui.h"

namespace {

using m68k_test::entry_of;
using m68k_test::word;

uintptr_t call(const tsrl::test::Opener& o, const std::string& fn,
               const std::vector<uint64_t>& args = {}, const std::string& kinds = "") {
  const m68k_test::Entry& e = entry_of(fn);
  return m68k_test::call(o.base(), e, m68k_test::place(e, args, kinds));
}

const UI_METHOD* method_of(uintptr_t d0) { return reinterpret_cast<const UI_METHOD*>(d0); }

// Registers that an entry must not read.
host::fake::Regs68k garbage() {
  host::fake::Regs68k r{};
  for (unsigned i = 0; i < 8; ++i) r.d[i] = 0xDEAD0000u + i;
  for (unsigned i = 0; i < 6; ++i) r.a[i] = 0xBEEF0000u + i;
  return r;
}

TEST(M68kUi, BuiltinEntryGivesOneConstantRecordForEveryOpener) {
  tsrl::test::Opener a, b;
  const UI_METHOD* m = method_of(call(a, "UI_Tessrel"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(method_of(call(b, "UI_Tessrel")), m);
  EXPECT_EQ(method_of(m68k_test::call(b.base(), entry_of("UI_Tessrel"), garbage())), m);
  EXPECT_STREQ(m->name, "Varkel user interface");
  tsrl::frame::DataBaseGuard guard(a.data());
  for (const void* op : {reinterpret_cast<const void*>(m->ui_open_session),
                         reinterpret_cast<const void*>(m->ui_write_string),
                         reinterpret_cast<const void*>(m->ui_flush),
                         reinterpret_cast<const void*>(m->ui_read_string),
                         reinterpret_cast<const void*>(m->ui_close_session)}) {
    ASSERT_NE(op, nullptr);
    EXPECT_FALSE(tsrl::bridge::is_native_code(op));
  }
  EXPECT_EQ(m->ui_duplicate_data, nullptr);
  EXPECT_EQ(m->ui_destroy_data, nullptr);
  EXPECT_EQ(m->ui_construct_prompt, nullptr);
  // Not the native built-in method, whose operations 68k code cannot call.
  EXPECT_NE(m, UI_Tessrel());
}

TEST(M68kUi, DefaultEntryFollowsEachOpenersOwnSetting) {
  tsrl::test::Opener a, b;
  const UI_METHOD* builtin = method_of(call(a, "UI_Tessrel"));
  EXPECT_EQ(method_of(call(a, "UI_get_default_method")), builtin);
  EXPECT_EQ(method_of(call(b, "UI_get_default_method")), builtin);
  UI_METHOD* mine = nullptr;
  {
    tsrl::frame::DataBaseGuard guard(a.data());
    mine = UI_create_method("mine");
  }
  ASSERT_NE(mine, nullptr);
  call(a, "UI_set_default_method", {word(mine)}, "p");
  EXPECT_EQ(method_of(call(a, "UI_get_default_method")), mine);
  EXPECT_EQ(method_of(m68k_test::call(a.base(), entry_of("UI_get_default_method"), garbage())),
            mine);
  EXPECT_EQ(method_of(call(b, "UI_get_default_method")), builtin);
  {
    tsrl::frame::DataBaseGuard guard(b.data());
    EXPECT_EQ(UI_get_default_method(), UI_Tessrel());
  }
  call(a, "UI_set_default_method", {0}, "p");
  EXPECT_EQ(method_of(call(a, "UI_get_default_method")), builtin);
  tsrl::frame::DataBaseGuard guard(a.data());
  UI_destroy_method(mine);
}

TEST(M68kUi, OpenFlushAndCloseReturnOneInTheEmulator) {
  tsrl::test::Opener o;
  const UI_METHOD* m = method_of(call(o, "UI_Tessrel"));
  tsrl::frame::DataBaseGuard guard(o.data());
  auto* ui = reinterpret_cast<UI*>(uintptr_t{0x1230});
  for (int (*op)(UI*) : {m->ui_open_session, m->ui_flush, m->ui_close_session}) {
    const int before = host::fake::last_emulation().calls;
    EXPECT_EQ(tsrl::bridge::call(op, ui), 1);
    EXPECT_EQ(host::fake::last_emulation().calls, before + 1);
  }
}

// Stands in for slots 2511 and 2512 of one opener's main interface.
struct SlotCall {
  unsigned slot = 0;
  host::Interface* self = nullptr;
  UI* ui = nullptr;
  UI_STRING* uis = nullptr;
};
SlotCall g_slot_call;
template <unsigned Slot>
int record_slot(host::Interface* self, UI* ui, UI_STRING* uis) {
  g_slot_call = {Slot, self, ui, uis};
  return static_cast<int>(Slot) - 2500;
}

// The 68k read and write go through the trap to the calling task's record and call slots 2511
// and 2512 of that task's opener, wherever the caller's data is, with both arguments whole.
TEST(M68kUi, ReadAndWriteReachTheCallingTasksOpener) {
  tsrl::test::Opener caller, registered;
  ASSERT_EQ(registered.register_task(), 0u);
  const UI_METHOD* m = method_of(call(caller, "UI_Tessrel"));
  auto* vectors = const_cast<host::Vector*>(registered.main()->vectors);
  const host::Vector saved[2] = {vectors[2511], vectors[2512]};
  vectors[2511] = reinterpret_cast<host::Vector>(&record_slot<2511>);
  vectors[2512] = reinterpret_cast<host::Vector>(&record_slot<2512>);
  UI ui_record{};
  UI_STRING string_record{};
  {
    tsrl::frame::DataBaseGuard guard(caller.data());
    const struct {
      int (*op)(UI*, UI_STRING*);
      unsigned slot;
    } cases[] = {{m->ui_read_string, 2511}, {m->ui_write_string, 2512}};
    for (const auto& c : cases) {
      g_slot_call = {};
      EXPECT_EQ(tsrl::bridge::call(c.op, &ui_record, &string_record),
                static_cast<int>(c.slot) - 2500);
      EXPECT_EQ(g_slot_call.slot, c.slot);
      EXPECT_EQ(g_slot_call.self, registered.main());
      EXPECT_EQ(g_slot_call.ui, &ui_record);
      EXPECT_EQ(g_slot_call.uis, &string_record);
    }
  }
  vectors[2511] = saved[0];
  vectors[2512] = saved[1];
  EXPECT_EQ(registered.release_task(), 0u);
}

// A 68k program's prompt session with the method the default entry hands it: the library runs
// the 68k operations, which show the host's requesters through the task's opener.
TEST(M68kUi, ProcessWithThe68kMethodShowsTheRequesters) {
  tsrl::test::Opener o;
  ASSERT_EQ(o.register_task(), 0u);
  host::fake::record_requesters(1);
  host::fake::type_into_requesters({"open sesame"});
  const uintptr_t meth = call(o, "UI_get_default_method");
  const uintptr_t ui = call(o, "UI_new_method", {meth}, "p");
  ASSERT_NE(ui, 0u);
  char answer[32] = {};
  EXPECT_GT(call(o, "UI_add_info_string", {ui, word("Unlock the key")}, "pp"), 0u);
  EXPECT_GT(
      call(o, "UI_add_input_string", {ui, word("Pass phrase:"), 0, word(answer), 1, 31}, "ppipii"),
      0u);
  EXPECT_EQ(call(o, "UI_process", {ui}, "p"), 0u);
  EXPECT_STREQ(answer, "open sesame");
  const auto shown = host::fake::requesters_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Varkel caller information");
  EXPECT_EQ(shown[0].body, "Unlock the key");
  EXPECT_TRUE(shown[1].string_entry);
  EXPECT_TRUE(shown[1].invisible);
  EXPECT_EQ(shown[1].body, "Pass phrase:");
  call(o, "UI_free", {ui}, "p");
  host::fake::reset_requesters();
  EXPECT_EQ(o.release_task(), 0u);
}

}  // namespace
