// intuition's public screen, requester.class and the plain message box, shown as a dialogue on
// the controlling terminal, on standard error, or kept by the recording back end.
#include "host/requester.h"

#include <fcntl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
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
  char* buffer;
};

namespace {

struct RequesterState {
  std::mutex lock;
  bool recording = false;
  int32_t answer = 0;
  bool fail_object = false;
  std::vector<fake::RequesterShown> shown;
  std::deque<std::string> typed;
  int locked_screens = 0;
};

RequesterState& requester_state() {
  // The system lives as long as the process.
  static RequesterState* r = new RequesterState;
  return *r;
}

Screen g_default_screen{0};
RequesterClass g_requester_class{0};

// The labels of a button list, shortcut marks removed.
std::vector<std::string> button_labels(const std::string& buttons) {
  std::vector<std::string> out(1);
  for (char c : buttons) {
    if (c == '|')
      out.emplace_back();
    else if (c != '_')
      out.back() += c;
  }
  return out;
}

// A button's answer: the rightmost is 0, the others count from 1 at the left.
int32_t button_answer(size_t index, size_t count) {
  return index + 1 == count ? 0 : static_cast<int32_t>(index + 1);
}

void put(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads one line from the terminal, keeping at most max bytes of it (the rest of the line is
// read and dropped). False at end of input before a line feed.
bool get_line(int fd, char* out, size_t max, size_t* len) {
  *len = 0;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n' || c == '\r') return true;
    if (*len < max) out[(*len)++] = c;
  }
}

// The terminal dialogue: the requester's title, text and buttons, then an answer typed on the
// terminal. A string requester reads its answer with echo off when it is to stay hidden; the
// typed line accepts it (the leftmost button). A requester with a choice of buttons takes a
// button's label or its first letter. End of input chooses the rightmost button.
int32_t terminal_dialogue(int fd, const fake::RequesterShown& what, char* buffer) {
  const std::vector<std::string> labels = button_labels(what.buttons);
  put(fd, what.title + "\n" + what.body + "\n");
  if (what.string_entry) {
    termios saved{};
    const bool hide = what.invisible && ::tcgetattr(fd, &saved) == 0;
    if (hide) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
      ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    put(fd, "> ");
    size_t len = 0;
    const bool got = get_line(fd, buffer, what.max_chars, &len);
    buffer[len] = '\0';
    if (hide) {
      ::tcsetattr(fd, TCSAFLUSH, &saved);
      put(fd, "\n");
    }
    if (!got || (len == 0 && !what.allow_empty)) return 0;
    return labels.size() > 1 ? 1 : 0;  // a typed line accepts: the leftmost button
  }
  std::string line;
  for (size_t i = 0; i < labels.size(); ++i) line += (i ? " | " : "[") + labels[i];
  put(fd, line + "]\n");
  if (labels.size() < 2) return 0;
  char answer[64];
  for (;;) {
    put(fd, "> ");
    size_t len = 0;
    if (!get_line(fd, answer, sizeof answer - 1, &len)) return 0;
    answer[len] = '\0';
    for (size_t i = 0; i < labels.size(); ++i) {
      const std::string& l = labels[i];
      if ((len == 1 && !l.empty() && ::strncasecmp(answer, l.c_str(), 1) == 0) ||
          ::strcasecmp(answer, l.c_str()) == 0)
        return button_answer(i, labels.size());
    }
  }
}

// Shows a requester or message box; returns the answer. A string requester's answer goes into
// buffer.
int32_t show(const fake::RequesterShown& what, char* buffer = nullptr) {
  auto& r = requester_state();
  std::unique_lock guard(r.lock);
  if (r.recording) {
    r.shown.push_back(what);
    if (buffer) {
      std::string typed;
      if (!r.typed.empty()) {
        typed = r.typed.front();
        r.typed.pop_front();
      }
      const size_t n = std::min<size_t>(typed.size(), what.max_chars);
      std::memcpy(buffer, typed.data(), n);
      buffer[n] = '\0';
    }
    return r.answer;
  }
  guard.unlock();
  if (what.string_entry || what.buttons.find('|') != std::string::npos) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      const int32_t answer = terminal_dialogue(fd, what, buffer);
      ::close(fd);
      return answer;
    }
  }
  std::fprintf(stderr, "%s\n%s\n[%s]\n", what.title.c_str(), what.body.c_str(),
               what.buttons.c_str());
  std::fflush(stderr);
  if (buffer) buffer[0] = '\0';
  return 0;  // nobody answers standard error: the rightmost button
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
  const bool string_entry = attrs.type == kRequesterTypeString;
  if (string_entry && !attrs.buffer) return nullptr;
  auto* obj = new RequesterObject{};
  obj->shown = {false,
                attrs.type,
                attrs.image,
                attrs.title ? attrs.title : "",
                attrs.body ? attrs.body : "",
                attrs.buttons ? attrs.buttons : "",
                string_entry,
                string_entry && attrs.invisible,
                string_entry && attrs.allow_empty,
                string_entry ? attrs.max_chars : 0};
  obj->buffer = string_entry ? attrs.buffer : nullptr;
  return obj;
}

uint32_t intuition_open_requester(Interface*, RequesterObject* req, Screen*) {
  return req ? static_cast<uint32_t>(show(req->shown, req->buffer)) : 0;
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
  r.typed.clear();
}

void record_requesters(int32_t answer) {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  r.recording = true;
  r.answer = answer;
  r.shown.clear();
}

void type_into_requesters(std::vector<std::string> texts) {
  auto& r = requester_state();
  std::lock_guard guard(r.lock);
  r.typed.assign(texts.begin(), texts.end());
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
