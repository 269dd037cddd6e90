// What every example does first and last: load the image, open it, register the task through
// the main interface (with the host's socket interface when it talks to the network) and make
// that interface the one the calls by name go through; then release and close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/fake.h"
#include "host/loader.h"
#include "tessrel/interface_calls.h"

inline TessrelIFace* ITessrel = nullptr;

class Library {
 public:
  explicit Library(bool sockets = false) {
    std::string why;
    image_ = host::Image::load(TESSREL_IMAGE_PATH, &why);
    if (!image_) {
      std::fprintf(stderr, "cannot load %s: %s\n", TESSREL_IMAGE_PATH, why.c_str());
      return;
    }
    base_ = image_->open();
    if (base_ == nullptr) return;
    ITessrel = reinterpret_cast<TessrelIFace*>(host::Image::main_interface(base_));
    if (sockets) socket_ = host::fake::socket_interface_new();
    const TessrelTagItem tags[] = {
        {TESSREL_TAG_ERRNO_PTR, reinterpret_cast<uintptr_t>(&errno_)},
        {socket_ ? TESSREL_TAG_SOCKET_IFACE : TESSREL_TAG_DONE,
         reinterpret_cast<uintptr_t>(socket_)},
        {TESSREL_TAG_DONE, 0},
    };
    registered_ = ITessrel->task_register(ITessrel, tags) == 0;
  }
  ~Library() {
    if (registered_) ITessrel->task_release(ITessrel);
    if (base_) image_->close(base_);
    if (socket_) host::fake::socket_interface_free(socket_);
    ITessrel = nullptr;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool ready() const { return registered_; }

 private:
  std::unique_ptr<host::Image> image_;
  host::Library* base_ = nullptr;
  host::Interface* socket_ = nullptr;
  int32_t errno_ = 0;
  bool registered_ = false;
};

// Every error on the task's queue, oldest first, one line each as the library prints them:
// code, library, function, reason, where it was raised and the entry's data (the part that
// names the file, the address or the value); the queue is emptied.
inline int append_error_line(const char* line, size_t len, void* out) {
  static_cast<std::string*>(out)->append(line, len);
  return 1;
}
inline std::string last_error() {
  std::string text;
  ERR_print_errors_cb(append_error_line, &text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "no error queued" : text;
}
