// intuition's public screen, requester.class and the plain message box, shown on standard error
// or kept by the recording back end.
#include "host/requester.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/fake.h"

namespace host {

struct Screen {
  int marker;
};
struct RequesterClass {
  int marker;
};
struct RequesterObject {
  fake::RequesterShown shown;
};

namespace {

struct RequesterState {
  std::mutex lock;
  bool recording = false;
  int32_t answer = 0;
  bool fail_object = false;
  std::vector<fake::RequesterShown> shown;
  int locked_screens = 0;
};

RequesterState& requester_state() {
  // The system lives as long as the process.
  static RequesterState* r = new RequesterState;
  return *r;
}

Screen g_default_screen{0};
RequesterClass g_requester_class{0};

// Shows a requester or message box; returns the answer.
int32_t show(const fake::RequesterShown& what) {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  if (r.recording) {
    r.shown.push_back(what);
    return r.answer;
  }
  std::fprintf(stderr, "%s\n%s\n[%s]\n", what.title.c_str(), what.body.c_str(),
               what.buttons.c_str());
  std::fflush(stderr);
  return 0;  // nobody answers a terminal: the rightmost button
}

}  // namespace

Screen* intuition_lock_pub_screen(Interface*, const char* name) {
  if (name) return nullptr;  // only the default public screen exists
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  ++r.locked_screens;
  return &g_default_screen;
}

void intuition_unlock_pub_screen(Interface*, Screen* screen) {
  if (!screen) return;
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  --r.locked_screens;
}

RequesterClass* requester_get_class(Interface* irequester) {
  return irequester ? &g_requester_class : nullptr;
}

RequesterObject* intuition_new_requester(Interface*, RequesterClass* cls,
                                         const RequesterAttrs& attrs) {
  if (!cls) return nullptr;
  {
    auto& r = requester_state();
    std::lock_guard guard(r.lock);
    if (r.fail_object) return nullptr;
  }
  auto* obj = new RequesterObject{};
  obj->shown = {false,
                attrs.type,
                attrs.image,
                attrs.title ? attrs.title : "",
                attrs.body ? attrs.body : "",
                attrs.buttons ? attrs.buttons : ""};
  return obj;
}

uint32_t intuition_open_requester(Interface*, RequesterObject* req, Screen*) {
  return req ? static_cast<uint32_t>(show(req->shown)) : 0;
}

void intuition_dispose_requester(Interface*, RequesterObject* req) { delete req; }

int32_t intuition_easy_request(Interface*, const char* title, const char* buttons,
                               const char* body_format, ...) {
  va_list args;
  va_start(args, body_format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, body_format, args);
  std::string body(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(body.data(), body.size() + 1, body_format, again);
  va_end(again);
  va_end(args);
  return show({true, 0, 0, title ? title : "", body, buttons ? buttons : ""});
}

namespace fake {

void reset_requesters() {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  r.recording = false;
  r.answer = 0;
  r.fail_object = false;
  r.shown.clear();
}

void record_requesters(int32_t answer) {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  r.recording = true;
  r.answer = answer;
  r.shown.clear();
}

std::vector<RequesterShown> requesters_shown() {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  return r.shown;
}

void fail_requester_object(bool fail) {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  r.fail_object = fail;
}

int locked_screens() {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  return r.locked_screens;
}

}  // namespace fake

}  // namespace host
