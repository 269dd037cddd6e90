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

// The library's text for the oldest error on the task's queue.
inline std::string last_error() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}
