// Buffers for catching overruns: a page-guarded buffer ends right before an inaccessible page, so
// a read or write past its last byte faults in any build, sanitized or not.
#pragma once

#include <cstddef>

namespace tsrl::test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t n);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return base_ != nullptr; }
  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  // The first inaccessible byte: data() + size().
  unsigned char* guard() const { return data_ + size_; }

 private:
  unsigned char* base_ = nullptr;
  size_t mapped_ = 0;
  unsigned char* data_ = nullptr;
  size_t size_;
};

}  // namespace tsrl::test
