// The checks every DER harness makes of what it decoded: the value encodes, its encoding reads
// back to a value that encodes to the same bytes, and a copy encodes to those bytes too.
#pragma once

#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/crypto.h"

namespace tsrl::fuzz {

// An encoding made by the library, freed with it.
class Der {
 public:
  Der() = default;
  Der(const Der&) = delete;
  Der& operator=(const Der&) = delete;
  ~Der() { CRYPTO_free(bytes_, __FILE__, __LINE__); }

  unsigned char** out() { return &bytes_; }
  const unsigned char* bytes() const { return bytes_; }

 private:
  unsigned char* bytes_ = nullptr;
};

inline bool same_bytes(const Der& a, const Der& b, int len) {
  return memcmp(a.bytes(), b.bytes(), static_cast<size_t>(len)) == 0;
}

// Encodes `value` and reads the encoding back; the value read back must encode to the same
// bytes, and is handed to `also` (for checks of its own) before it is freed with `drop`.
// Returns the length of the encoding.
template <typename T, typename I2d, typename D2i, typename Drop, typename Also>
int check_reads_back(T* value, I2d i2d, D2i d2i, Drop drop, Also also) {
  Der der;
  const int len = i2d(value, der.out());
  if (len <= 0) fail("a decoded value does not encode");
  const unsigned char* p = der.bytes();
  T* again = d2i(nullptr, &p, len);
  Der der2;
  if (again == nullptr || i2d(again, der2.out()) != len || !same_bytes(der, der2, len))
    fail("an encoded value does not read back to the same encoding");
  also(again);
  drop(again);
  return len;
}

template <typename T, typename I2d, typename D2i, typename Drop>
int check_reads_back(T* value, I2d i2d, D2i d2i, Drop drop) {
  return check_reads_back(value, i2d, d2i, drop, [](T*) {});
}

// A copy of `value` made by `dup` must encode to the value's own bytes.
template <typename T, typename I2d, typename Dup, typename Drop>
void check_copy(T* value, I2d i2d, Dup dup, Drop drop) {
  T* copy = dup(value);
  if (copy == nullptr) fail("a decoded value does not copy");
  Der der;
  Der der2;
  const int len = i2d(value, der.out());
  if (len <= 0 || i2d(copy, der2.out()) != len || !same_bytes(der, der2, len))
    fail("a copy encodes apart");
  drop(copy);
}

}  // namespace tsrl::fuzz
