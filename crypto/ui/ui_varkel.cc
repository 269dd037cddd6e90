// The built-in prompt method: information and error strings in message requesters, pass
// phrases in a string requester, yes/no questions in a two-button requester. Its reader and
// writer do not work in place: a method can be handed to code running on another opener's
// data, so they go through the calling task's registered main interface, whose slot makes that
// opener's data current. Its 68k form, handed to 68k callers, does the same in 68k code.
#include <cstring>

#include "host/exec.h"
#include "host/requester.h"
#include "internal/frame.h"
#include "internal/interface_stub.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/task_record.h"
#include "internal/timer.h"
#include "internal/ui.h"

namespace {

constexpr unsigned kReadSlot = 2511;
constexpr unsigned kWriteSlot = 2512;
constexpr uint32_t kRequesterClassVersion = 44;
constexpr uint32_t kStringRequesterImage = 4;

int return_one(UI*) { return 1; }

using SlotFn = int (*)(host::Interface*, UI*, UI_STRING*);

// Calls a slot of the calling task's main interface; a task that has not registered has none,
// and the call fails.
int call_task_slot(unsigned slot, UI* ui, UI_STRING* uis) {
  tsrl::frame::TaskRecord* record = tsrl::frame::task_record_get();
  if (record == nullptr || record->main_iface == nullptr || record->main_iface->num_vectors <= slot)
    return 0;
  auto fn = reinterpret_cast<SlotFn>(record->main_iface->vectors[slot]);
  return fn(record->main_iface, ui, uis);
}

int ui_requester_write_entry(UI* ui, UI_STRING* uis) { return call_task_slot(kWriteSlot, ui, uis); }
int ui_requester_read_entry(UI* ui, UI_STRING* uis) { return call_task_slot(kReadSlot, ui, uis); }

TSRL_OPENER_STATIC(UI_METHOD, g_ui_builtin,
                   UI_METHOD{"Varkel user interface",
                             return_one,
                             ui_requester_write_entry,
                             return_one,
                             ui_requester_read_entry,
                             return_one,
                             nullptr,
                             nullptr,
                             nullptr,
                             {}});
TSRL_OPENER_STATIC(const UI_METHOD*, g_ui_default, nullptr);

// The boolean question: "Yes|No" for y/n answers, else "OK|Cancel"; the left button gives the
// first ok character, the right one the first cancel character.
int read_boolean(UI* ui, UI_STRING* uis) {
  const char* ok = uis->_.boolean_data.ok_chars;
  const char* cancel = uis->_.boolean_data.cancel_chars;
  const bool yes_no = (ok[0] == 'y' || ok[0] == 'Y') && (cancel[0] == 'n' || cancel[0] == 'N');
  const int32_t answer = tsrl::cmt::fatal_requester(
      tsrl::cmt::kRequesterQuestion, "Question", uis->out_string, yes_no ? "Yes|No" : "OK|Cancel");
  const char chosen[2] = {answer == 1 ? ok[0] : cancel[0], '\0'};
  return UI_set_result(ui, uis, chosen) >= 0 ? 1 : 0;
}

// Shows the string requester; true when its answer was accepted with the OK button.
bool ask_string(const UI_STRING* uis, char* answer) {
  host::Interface* iexec = tsrl::frame::iexec();
  host::Interface* iintuition = tsrl::frame::g_frame->iintuition;
  host::Screen* screen = host::intuition_lock_pub_screen(iintuition, nullptr);
  host::Library* class_base =
      host::exec_open_library(iexec, host::kRequesterClassName, kRequesterClassVersion);
  host::Interface* irequester =
      class_base ? host::exec_get_interface(iexec, class_base, "main", 1) : nullptr;
  host::RequesterClass* cls = irequester ? host::requester_get_class(irequester) : nullptr;
  host::RequesterAttrs attrs{host::kRequesterTypeString,
                             uis->type == UIT_VERIFY ? "Verifying input" : "Please enter a string",
                             kStringRequesterImage, uis->out_string, "_OK|_Cancel"};
  attrs.buffer = answer;
  attrs.max_chars = tsrl::ui::kAnswerBufferSize - 1;
  attrs.allow_empty = true;
  attrs.invisible = (uis->input_flags & UI_INPUT_FLAG_ECHO) == 0;
  host::RequesterObject* obj =
      cls ? host::intuition_new_requester(iintuition, cls, attrs) : nullptr;
  bool accepted = false;
  if (obj == nullptr) {
    (void)tsrl::cmt::fatal_requester(tsrl::cmt::kRequesterError, "Varkel error",
                                     "Could not open string requester!", "Cancel");
  } else {
    accepted = host::intuition_open_requester(iintuition, obj, screen) == 1;
    host::intuition_dispose_requester(iintuition, obj);
  }
  if (irequester) host::exec_drop_interface(iexec, irequester);
  if (class_base) host::exec_close_library(iexec, class_base);
  host::intuition_unlock_pub_screen(iintuition, screen);
  return accepted;
}

int read_string(UI* ui, UI_STRING* uis) {
  constexpr size_t kSize = tsrl::ui::kAnswerBufferSize;
  auto* answer = static_cast<char*>(TSRL_malloc(kSize));
  if (answer == nullptr) return 0;
  answer[0] = '\0';
  int ok = ask_string(uis, answer) && UI_set_result(ui, uis, answer) >= 0;
  // The typed text is a secret: every byte of the buffer is wiped, whatever happened.
  TSRL_clear_free(answer, kSize);
  if (ok && uis->type == UIT_VERIFY) {
    const char* test = uis->_.string_data.test_buf;
    if (test == nullptr || std::strcmp(uis->result_buf, test) != 0) {
      (void)tsrl::cmt::fatal_requester(tsrl::cmt::kRequesterError, "Error", "Verify error!",
                                       "Cancel");
      ok = 0;
    }
  }
  return ok;
}

}  // namespace

// The 68k form of the method's operations, as 68k code in relocated read-only data (not in an
// executable segment, so the bridge runs it in the emulator). Open, flush and close return 1
// (MOVEQ #1,d0; RTS). Read and write keep a6 on the stack, get the calling task's record from
// ui_task_record through the trap record that follows their code (JSR d16(pc)), take the
// record's opener base into a6, the two stack arguments into a0 and a1, and call the base's
// vector of slot 2511 (read, offset -15042) or 2512 (write, offset -15048).
#if UINTPTR_MAX > 0xFFFFFFFFu
#define TSRL_UI68K_ADDRESS ".quad"
#else
#define TSRL_UI68K_ADDRESS ".long"
#endif
#define TSRL_UI68K_CALL(name, vector_low)                                        \
  ".balign 8\n.hidden " name "\n" name                                           \
  ":\n"                                                                          \
  ".byte 0x2F,0x0E\n"           /* MOVE.L a6,-(sp) */                            \
  ".byte 0x4E,0xBA,0x00,0x16\n" /* JSR 22(pc): the trap record after the code */ \
  ".byte 0x20,0x40\n"           /* MOVEA.L d0,a0 */                              \
  ".byte 0x2C,0x50\n"           /* MOVEA.L (a0),a6: the record's opener base */  \
  ".byte 0x20,0x6F,0x00,0x08\n" /* MOVEA.L 8(sp),a0: the UI */                   \
  ".byte 0x22,0x6F,0x00,0x0C\n" /* MOVEA.L 12(sp),a1: the string */              \
  ".byte 0x4E,0xAE,0xC5," vector_low                                             \
  "\n"                /* JSR -15042(a6) or -15048(a6) */                         \
  ".byte 0x2C,0x5F\n" /* MOVEA.L (sp)+,a6 */                                     \
  ".byte 0x4E,0x75\n" /* RTS */                                                  \
  ".byte 0x4E,0xF8,0x00,0x00,0x00,0x04\n" TSRL_UI68K_ADDRESS " ui_task_record\n"
asm(".pushsection .data.rel.ro.tsrl,\"aw\"\n"
    ".balign 8\n.hidden tsrl_ui68k_return_one\ntsrl_ui68k_return_one:\n"
    ".byte 0x70,0x01,0x4E,0x75\n" TSRL_UI68K_CALL("tsrl_ui68k_read", "0x3E")
        TSRL_UI68K_CALL("tsrl_ui68k_write", "0x38") ".popsection\n");

extern "C" {
[[gnu::visibility("hidden")]] int tsrl_ui68k_return_one(UI* ui);
[[gnu::visibility("hidden")]] int tsrl_ui68k_read(UI* ui, UI_STRING* uis);
[[gnu::visibility("hidden")]] int tsrl_ui68k_write(UI* ui, UI_STRING* uis);
}

namespace {

TSRL_RELRO const UI_METHOD g_ui_builtin_68k{"Varkel user interface",
                                            tsrl_ui68k_return_one,
                                            tsrl_ui68k_write,
                                            tsrl_ui68k_return_one,
                                            tsrl_ui68k_read,
                                            tsrl_ui68k_return_one,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            {}};

}  // namespace

const UI_METHOD* UI_builtin_method_68k() { return &g_ui_builtin_68k; }

const UI_METHOD* UI_get_default_method_68k() {
  return *g_ui_default != nullptr ? *g_ui_default : &g_ui_builtin_68k;
}

extern "C" {

// A trap routine: it reads no register.
uintptr_t ui_task_record(const unsigned char*) {
  return reinterpret_cast<uintptr_t>(tsrl::frame::task_record_get());
}

void UI_set_default_method(const UI_METHOD* meth) { *g_ui_default = meth; }

const UI_METHOD* UI_get_default_method() {
  return *g_ui_default != nullptr ? *g_ui_default : &*g_ui_builtin;
}

UI_METHOD* UI_Tessrel() { return &*g_ui_builtin; }

int ui_requester_write(UI*, UI_STRING* uis) {
  switch (uis->type) {
    case UIT_ERROR:
      (void)tsrl::cmt::fatal_requester(tsrl::cmt::kRequesterError, "Varkel caller error",
                                       uis->out_string, "Continue");
      break;
    case UIT_INFO:
      (void)tsrl::cmt::fatal_requester(tsrl::cmt::kRequesterInfo, "Varkel caller information",
                                       uis->out_string, "Continue");
      break;
    default:
      break;
  }
  return 1;
}

int ui_requester_read(UI* ui, UI_STRING* uis) {
  switch (uis->type) {
    case UIT_BOOLEAN:
      return read_boolean(ui, uis);
    case UIT_PROMPT:
    case UIT_VERIFY:
      return read_string(ui, uis);
    default:
      return 1;
  }
}

}  // extern "C"
