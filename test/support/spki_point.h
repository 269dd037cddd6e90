// The subject public key of a SubjectPublicKeyInfo, for tests that take a peer's point from
// vector files before the library reads the structure itself.
#pragma once

#include <cstddef>

#include "support/hex.h"

namespace tsrl::test {

// SEQUENCE { SEQUENCE {...}, BIT STRING }: the bit string's bytes after its unused-bits octet.
// Returns false for anything it does not follow; definite short and long lengths only.
inline bool spki_point(const Bytes& der, Bytes* point) {
  size_t pos = 0;
  auto header = [&](unsigned char tag, size_t* len) {
    if (pos + 2 > der.size() || der[pos] != tag) return false;
    size_t n = der[pos + 1];
    pos += 2;
    if (n & 0x80) {
      const size_t k = n & 0x7f;
      if (k == 0 || k > 2 || pos + k > der.size()) return false;
      n = 0;
      for (size_t i = 0; i < k; ++i) n = (n << 8) | der[pos++];
    }
    if (pos + n > der.size()) return false;
    *len = n;
    return true;
  };
  size_t len = 0;
  if (!header(0x30, &len) || !header(0x30, &len)) return false;
  pos += len;
  if (!header(0x03, &len) || len < 1 || der[pos] != 0) return false;
  point->assign(der.begin() + static_cast<long>(pos) + 1,
                der.begin() + static_cast<long>(pos + len));
  return true;
}

}  // namespace tsrl::test
