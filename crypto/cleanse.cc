// The wipe of secrets and the constant-time comparison.
#include <cstdint>
#include <cstring>

#include "internal/constant_time.h"
#include "tessrel/crypto.h"

extern "C" {

// A plain memset (the C library's widest stores) followed by an asm barrier that takes the
// pointer and clobbers memory: the optimiser must assume the bytes are read afterwards, so the
// stores cannot be dropped as dead.
void TESSREL_cleanse(void* ptr, size_t len) {
  if (ptr == nullptr || len == 0) return;
  std::memset(ptr, 0, len);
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
