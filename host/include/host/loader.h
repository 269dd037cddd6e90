// The host's stand-in for the system loader: finds an image's resident tag, builds the master
// through its creation tags and opens and closes bases through the manager interface.
#pragma once

#include <memory>
#include <string>

#include "host/system.h"

namespace host {

class Image {
 public:
  // Loads the image at path; a null path takes this program itself (its statically linked copy).
  // Returns null with a reason in *why when the image or its resident tag is missing or its
  // initialisation fails.
  static std::unique_ptr<Image> load(const char* path, std::string* why = nullptr);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Library* master() const { return master_; }
  const Resident* resident() const { return resident_; }
  // Opens a new base through the master's manager interface; null on failure.
  Library* open(uint32_t version = 0);
  // Closes a base through its manager interface; returns the segment list when the image may
  // be unloaded now (a delayed expunge ended), else null.
  void* close(Library* base);
  // Asks the master to expunge; returns the segment list when it did.
  void* expunge();
  bool expunged() const { return master_ == nullptr; }
  // The main interface of a base.
  static Interface* main_interface(Library* base);

 private:
  Image() = default;
  void unloaded();
  void* dl_handle_ = nullptr;
  void* seglist_ = nullptr;
  const Resident* resident_ = nullptr;
  Library* master_ = nullptr;
};

// Calls slot n of an interface with the interface as first argument, as callers do.
template <typename R, typename... A>
R call_slot(Interface* iface, uint32_t n, A... args) {
  auto fn = reinterpret_cast<R (*)(Interface*, A...)>(iface->vectors[n]);
  return fn(iface, args...);
}

}  // namespace host
