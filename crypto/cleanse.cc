// The wipe of secrets and the constant-time comparison.
#include <cstdint>

#include "internal/constant_time.h"
#include "tessrel/crypto.h"

namespace {
// Word stores into memory of any type.
using alias_word = uint32_t __attribute__((may_alias));
}  // namespace

extern "C" {

// Stores go through a volatile pointer and the asm barrier tells the optimiser the memory is
// read afterwards, so the wipe cannot be dropped as a dead store.
void TESSREL_cleanse(void* ptr, size_t len) {
  auto* p = static_cast<volatile unsigned char*>(ptr);
  if (len < 7) {
    for (size_t i = 0; i < len; ++i) p[i] = 0;
  } else {
    while (reinterpret_cast<uintptr_t>(p) & 3) {
      *p++ = 0;
      --len;
    }
    auto* w = reinterpret_cast<volatile alias_word*>(p);
    for (size_t i = 0; i < len / 4; ++i) w[i] = 0;
    p += len & ~size_t{3};
    for (size_t i = 0; i < (len & 3); ++i) p[i] = 0;
  }
  asm volatile("" : : "r"(ptr) : "memory");
}

// Reads every byte whatever the data; the result comes from a mask of acc, not a branch.
int CRYPTO_memcmp(const void* a, const void* b, size_t len) {
  const auto* x = static_cast<const volatile unsigned char*>(a);
  const auto* y = static_cast<const volatile unsigned char*>(b);
  unsigned acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= x[i] ^ y[i];
  return static_cast<int>(tsrl::ct::nonzero_mask(acc) & 1u);
}

}  // extern "C"
