// intuition's public screens, requester.class objects and the plain message box. A requester is
// shown by the current back end: by default a dialogue on the controlling terminal when there is
// one (string requesters and requesters with a choice of buttons), else a text on standard error
// answered with the rightmost button (0); tests install the recording back end through
// host/fake.h.
#pragma once

#include <cstdint>

#include "host/system.h"

namespace host {

struct Screen;
struct RequesterClass;
struct RequesterObject;

inline constexpr const char kRequesterClassName[] = "requester.class";
inline constexpr uint32_t kRequesterTypeInfo = 0;
inline constexpr uint32_t kRequesterTypeString = 2;

// The default public screen (null name), locked against closing; null when there is none.
Screen* intuition_lock_pub_screen(Interface* iintuition, const char* name);
void intuition_unlock_pub_screen(Interface* iintuition, Screen* screen);

// The class behind requester.class's "main" interface.
RequesterClass* requester_get_class(Interface* irequester);

struct RequesterAttrs {
  uint32_t type;
  const char* title;
  uint32_t image;
  const char* body;     // shown as it is
  const char* buttons;  // labels separated by "|"; "_" marks the keyboard shortcut
  // String requesters: the answer buffer (at least max_chars + 1 bytes), whether an empty
  // answer is accepted and whether the typed text stays hidden.
  char* buffer = nullptr;
  uint32_t max_chars = 0;
  bool allow_empty = false;
  bool invisible = false;
};
RequesterObject* intuition_new_requester(Interface* iintuition, RequesterClass* cls,
                                         const RequesterAttrs& attrs);
// Shows the requester modally on the screen and returns the chosen button's number (the
// rightmost button is 0, the others count from 1 at the left).
uint32_t intuition_open_requester(Interface* iintuition, RequesterObject* req, Screen* screen);
void intuition_dispose_requester(Interface* iintuition, RequesterObject* req);

// The plain message box: body_format is formatted with the arguments that follow; the answer
// is numbered as a requester's.
int32_t intuition_easy_request(Interface* iintuition, const char* title, const char* buttons,
                               const char* body_format, ...) __attribute__((format(printf, 4, 5)));

}  // namespace host
