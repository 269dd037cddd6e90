// The fatal-error requester and the die path. A shared library has no console: a condition the
// library cannot continue from is shown in a system requester, and the calling task is then
// suspended rather than the program ended.
#include "host/requester.h"

#include <cstdarg>

#include "host/exec.h"
#include "internal/frame.h"
#include "internal/timer.h"
#include "tessrel/bio.h"
#include "tessrel/varkel.h"

namespace tsrl::cmt {
namespace {

constexpr const char kDefaultTitle[] = "Varkel/Tessrel internal error";
constexpr const char kDefaultButtons[] = "Ok";
constexpr uint32_t kRequesterClassVersion = 44;
constexpr size_t kFatalTextSize = 512;

// Kinds 0 to 3 show images 1 to 4; anything else shows image 1.
constexpr uint32_t image_for(uint32_t kind) { return kind <= kRequesterQuestion ? kind + 1 : 1; }

}  // namespace

int32_t fatal_requester(uint32_t kind, const char* title, const char* body, const char* buttons) {
  host::Interface* iexec = frame::iexec();
  host::Interface* iintuition = frame::g_frame->iintuition;
  host::Screen* screen = host::intuition_lock_pub_screen(iintuition, nullptr);
  if (!title) title = kDefaultTitle;
  if (!buttons) buttons = kDefaultButtons;
  if (!body) body = "";

  host::Library* class_base =
      host::exec_open_library(iexec, host::kRequesterClassName, kRequesterClassVersion);
  host::Interface* irequester =
      class_base ? host::exec_get_interface(iexec, class_base, "main", 1) : nullptr;
  host::RequesterClass* cls = irequester ? host::requester_get_class(irequester) : nullptr;
  host::RequesterObject* obj =
      cls ? host::intuition_new_requester(
                iintuition, cls, {host::kRequesterTypeInfo, title, image_for(kind), body, buttons})
          : nullptr;

  int32_t answer;
  if (obj) {
    answer = static_cast<int32_t>(host::intuition_open_requester(iintuition, obj, screen));
    host::intuition_dispose_requester(iintuition, obj);
  } else {
    // The message box formats its text: the body goes in as an argument so "%" stays literal.
    answer = host::intuition_easy_request(iintuition, title, buttons, "%s", body);
  }

  if (irequester) host::exec_drop_interface(iexec, irequester);
  if (class_base) host::exec_close_library(iexec, class_base);
  host::intuition_unlock_pub_screen(iintuition, screen);
  return answer;
}

}  // namespace tsrl::cmt

extern "C" {

int TESSREL_showfatal(const char* format, ...) {
  char text[tsrl::cmt::kFatalTextSize];
  text[0] = '\0';
  va_list args;
  va_start(args, format);
  // Longer output is cut: the buffer then holds its first 511 characters.
  (void)BIO_vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return tsrl::cmt::fatal_requester(tsrl::cmt::kRequesterError, nullptr, text, "Suspend");
}

void TESSREL_die(const char* message, const char* file, int line) {
  (void)TESSREL_showfatal("%s:%d: Tessrel internal error: %s\n", file, line, message);
  host::exec_suspend_task(tsrl::frame::iexec());
}

int TESSREL_isservice(void) { return 0; }

}  // extern "C"
