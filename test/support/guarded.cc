/*
 * Maps whole pages plus one inaccessible page and places the buffer against that page; if a step
 * fails, base_ stays null, which ok() reports and the destructor skips.
 */
#include "support/guarded.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tsrl::test {

GuardedBuffer::GuardedBuffer(size_t n) : size_(n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (n + page - 1) / page * page;
  void* p = mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  auto* base = static_cast<unsigned char*>(p);
  if (mprotect(base + body, page, PROT_NONE) != 0) {
    munmap(p, body + page);
    return;
  }
  base_ = base;
  mapped_ = body + page;
  // With 4096-byte pages and n = 5000, body is 8192 and the data starts at offset 3192, so its
  // start is generally not aligned.
  data_ = base + body - n;
}

GuardedBuffer::~GuardedBuffer() {
  if (base_ != nullptr) munmap(base_, mapped_);
}

}  // namespace tsrl::test
