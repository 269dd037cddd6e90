// Task registration through the main interface: tag precedence, out tags, error-number cells,
// release, and the records an opener's close removes.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "host/fake.h"
#include "host/loader.h"
#include "host/socket.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "internal/task_table.h"

namespace {

using namespace tsrl::frame;
using host::TagItem;

// Slot numbers in the main interface, handed to host::call_slot. Slot 5 takes a pointer to a tag
// list, slot 6 takes the items themselves as arguments.
constexpr uint32_t kRegister = 5;
constexpr uint32_t kRegisterTags = 6;
constexpr uint32_t kRelease = 7;

// Tag items carry addresses as integers, so each pointer put in a list goes through this cast.
uintptr_t w(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Each test loads its own image and opens one opener on it. Calls go through that opener's
// interface, while the record count is read from the image's master base, which all openers share.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    image_ = host::Image::load(nullptr, &why);
    ASSERT_TRUE(image_) << why;
    base_ = image_->open();
    ASSERT_TRUE(base_);
    main_ = host::Image::main_interface(base_);
    socket_lib_ = host::socket_library();
  }
  void TearDown() override {
    // A test that closes base_ itself must set it to null, or it would be closed a second time
    // here. Openers are closed before the image is expunged.
    if (base_) image_->close(base_);
    image_->expunge();
    host::fake::reset();
  }
  uint32_t reg(const TagItem* tags) { return host::call_slot<uint32_t>(main_, kRegister, tags); }
  uint32_t release() { return host::call_slot<uint32_t>(main_, kRelease); }
  TaskRecord* record() {
    // The lookup works on the opener data that is current, so the guard installs this opener's
    // data for the length of the call.
    DataBaseGuard guard(main_->data);
    return task_record_get();
  }
  uint32_t records() const {
    // Counts the records of every task and every opener, not just those of base_.
    return reinterpret_cast<LibraryBase*>(image_->master())->task_table->count;
  }

  std::unique_ptr<host::Image> image_;
  host::Library* base_ = nullptr;
  host::Interface* main_ = nullptr;
  host::Library* socket_lib_ = nullptr;
};

TEST_F(Registration, SocketInterfacePrecedence) {
  // A second socket interface of the stand-in, as a task would get from its own stack.
  host::Interface* given_iface = host::fake::socket_interface_new();
  host::Interface& given = *given_iface;
  // The variable tag passes the address of this pointer, and the record keeps that address, so it
  // must outlive each registration.
  host::Interface* variable = &given;
  host::Interface* from_base = nullptr;
  struct Case {
    const char* what;
    bool base, iface, var;
  };
  const Case cases[] = {
      {"base only", true, false, false},         {"interface only", false, true, false},
      {"variable only", false, false, true},     {"interface and variable", false, true, true},
      {"base and interface", true, true, false}, {"all three", true, true, true},
  };
  for (const Case& c : cases) {
    // Taken afresh for each case, so the later comparisons show only the references this
    // registration adds and its release drops.
    int refs = host::fake::interface_refs("bsdsocket.library");
    // Room for three tags and the terminator: with all three given, n ends at 3 and kTagDone goes
    // into tags[3].
    TagItem tags[4];
    int n = 0;
    if (c.base) tags[n++] = {kTagSocketBase, w(socket_lib_)};
    if (c.iface) tags[n++] = {kTagSocketIface, w(&given)};
    if (c.var) tags[n++] = {kTagSocketIfacePtr, w(&variable)};
    tags[n] = {host::kTagDone, 0};
    ASSERT_EQ(reg(tags), 0u) << c.what;
    TaskRecord* r = record();
    ASSERT_TRUE(r) << c.what;
    // A caller's variable wins over the other two tags. Without one, the pointer leads to the
    // record's own field, so the interface is reached through one indirection either way.
    if (c.var) {
      EXPECT_EQ(r->socket_iface_ptr, &variable) << c.what;
    } else {
      EXPECT_EQ(r->socket_iface_ptr, &r->socket_iface) << c.what;
      from_base = c.iface ? &given : r->socket_iface;
      EXPECT_EQ(r->socket_iface, from_base) << c.what;
    }
    // Only a base on its own makes registration obtain an interface, which costs one reference. A
    // given interface or variable is used without adding any.
    bool opened = c.base && !c.iface && !c.var;
    EXPECT_EQ(host::fake::interface_refs("bsdsocket.library"), refs + (opened ? 1 : 0)) << c.what;
    if (opened) {
      EXPECT_EQ(r->socket_iface->library, socket_lib_) << c.what;
    }
    EXPECT_EQ(release(), 0u);
    EXPECT_EQ(host::fake::interface_refs("bsdsocket.library"), refs) << c.what;
    EXPECT_EQ(records(), 0u);
  }
  host::fake::socket_interface_free(given_iface);
}

TEST_F(Registration, OutTagsAndErrorNumberVariable) {
  int32_t my_errno = 0;
  host::Library* base = nullptr;
  host::Library* ext = nullptr;
  host::Interface* main = nullptr;
  // The errno tag lends a variable to the record, while the three out tags name places that
  // registration fills in.
  const TagItem tags[] = {{kTagErrnoPtr, w(&my_errno)},
                          {kTagOutOpenerBase, w(&base)},
                          {kTagOutExtBase, w(&ext)},
                          {kTagOutMainIface, w(&main)},
                          {host::kTagDone, 0}};
  ASSERT_EQ(reg(tags), 0u);
  EXPECT_EQ(base, base_);
  EXPECT_EQ(ext, &reinterpret_cast<LibraryBase*>(base_)->ext_base->node);
  EXPECT_EQ(main, main_);
  TaskRecord* r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->socket_iface, nullptr);  // no socket interface: socket calls will fail
  EXPECT_EQ(r->opener_id, reinterpret_cast<LibraryBase*>(base_)->opener_id);
  {
    // The errno helpers take no opener argument, so this opener's data must be current. Writing 35
    // through them and then reading back a directly stored 4 shows that the variable itself is the
    // cell, not a copy.
    DataBaseGuard guard(main_->data);
    tsrl::cmt::task_errno_set(35);
    EXPECT_EQ(my_errno, 35);
    my_errno = 4;
    EXPECT_EQ(tsrl::cmt::task_errno_get(), 4);
  }
  EXPECT_EQ(release(), 0u);
}

TEST_F(Registration, WithoutErrorNumberVariableTheRecordsCellIsUsed) {
  const TagItem none[] = {{host::kTagDone, 0}};
  ASSERT_EQ(reg(none), 0u);
  TaskRecord* r = record();
  ASSERT_TRUE(r);
  // The default pointer leads into the record itself, so it is valid only as long as the record
  // is.
  EXPECT_EQ(r->errno_ptr, &r->errno_cell);
  EXPECT_EQ(r->errno_cell, 0);
  release();
}

TEST_F(Registration, BaseWithoutInterfaceFailsButStaysRegistered) {
  host::fake::set_interface_available("bsdsocket.library", false);
  const TagItem tags[] = {{kTagSocketBase, w(socket_lib_)}, {host::kTagDone, 0}};
  // The return value 1 does not mean that nothing was stored: the record exists without a socket
  // interface, and the task still has to release it.
  EXPECT_EQ(reg(tags), 1u);
  TaskRecord* r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->socket_iface, nullptr);
  EXPECT_EQ(release(), 0u);
  EXPECT_EQ(record(), nullptr);
}

TEST_F(Registration, RegistrationWithoutMemoryLeavesNothing) {
  host::fake::fail_pool_alloc_after(0);
  const TagItem none[] = {{host::kTagDone, 0}};
  EXPECT_EQ(reg(none), 1u);
  // Ends the forced allocation failure before the table is examined.
  host::fake::reset();
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(records(), 0u);
}

TEST_F(Registration, ReleaseOfATaskThatNeverRegistered) {
  EXPECT_EQ(release(), 0u);
  EXPECT_EQ(records(), 0u);
}

TEST_F(Registration, VariableArgumentFormTakesItsItemsAsTheTagList) {
  int32_t my_errno = 0;
  // Tag and value alternate as separate arguments, and kTagDone ends them without a value.
  uint32_t rc = host::call_slot<uint32_t>(main_, kRegisterTags, uint32_t{kTagErrnoPtr},
                                          w(&my_errno), uint32_t{host::kTagDone});
  ASSERT_EQ(rc, 0u);
  TaskRecord* r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errno_ptr, &my_errno);
  // Slot 8 releases like slot 7 but takes tag items, here an empty list.
  EXPECT_EQ(host::call_slot<uint32_t>(main_, 8, uint32_t{host::kTagDone}), 0u);
  EXPECT_EQ(record(), nullptr);
}

TEST_F(Registration, RegisteringTwiceGivesASecondRecord) {
  const TagItem none[] = {{host::kTagDone, 0}};
  ASSERT_EQ(reg(none), 0u);
  TaskRecord* first = record();
  ASSERT_EQ(reg(none), 0u);
  EXPECT_EQ(records(), 2u);
  EXPECT_EQ(record(), first);  // the first in probe order
  // Each release removes one record, the one a lookup finds first, so the second registration
  // becomes visible and needs a release of its own.
  release();
  EXPECT_NE(record(), nullptr);
  EXPECT_NE(record(), first);
  release();
  EXPECT_EQ(records(), 0u);
}

TEST_F(Registration, ClosingAnOpenerRemovesExactlyItsRecords) {
  host::Library* other = image_->open();
  ASSERT_TRUE(other);
  host::Interface* other_main = host::Image::main_interface(other);
  // Five tasks live at once (distinct identities); each registers and ends without releasing.
  // The test's own task registers through both openers: one key, two records.
  std::barrier sync(5);
  std::vector<std::thread> tasks;
  // Three tasks register through main_ and two through other_main.
  for (host::Interface* main : {main_, other_main, main_, other_main, main_}) {
    tasks.emplace_back([main, &sync] {
      const TagItem none[] = {{host::kTagDone, 0}};
      EXPECT_EQ(host::call_slot<uint32_t>(main, kRegister, none), 0u);
      // No task may end before all five have registered, since a finished thread's identity could
      // be reused by a later one.
      sync.arrive_and_wait();
    });
  }
  for (auto& t : tasks) t.join();
  const TagItem none[] = {{host::kTagDone, 0}};
  ASSERT_EQ(host::call_slot<uint32_t>(other_main, kRegister, none), 0u);
  ASSERT_EQ(reg(none), 0u);
  // Five from the threads and two from this task. Ending a thread does not remove its record.
  EXPECT_EQ(records(), 7u);
  image_->close(base_);
  base_ = nullptr;
  // Closing base_ takes its three thread records and this task's one: 7 - 4 = 3. This task's
  // record under the other opener stays, although its key is the same.
  EXPECT_EQ(records(), 3u);
  auto* table = reinterpret_cast<LibraryBase*>(image_->master())->task_table;
  uint32_t other_id = reinterpret_cast<LibraryBase*>(other)->opener_id;
  for (uint32_t i = 0; i < table->size; ++i) {
    // Keys up to kSlotDeleted mark slots that hold no record, so their values must not be read as
    // one.
    if (table->slots[i].key > kSlotDeleted) {
      EXPECT_EQ(static_cast<TaskRecord*>(table->slots[i].value)->opener_id, other_id);
    }
  }
  image_->close(other);
  EXPECT_EQ(records(), 0u);
}

}  // namespace
