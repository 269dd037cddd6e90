// Finding elements inside hand-checked DER of definite lengths, to change one octet of a
// header in place: where an element's header starts, its contents start and it ends.
#pragma once

#include <cstddef>

#include "support/hex.h"

namespace tsrl::test {

struct DerElement {
  size_t at, body, end;
};

inline DerElement der_element(const Bytes& der, size_t at) {
  size_t p = at + 1;
  size_t n = der.at(p++);
  if (n & 0x80) {
    int k = n & 0x7f;
    n = 0;
    while (k-- > 0) n = n << 8 | der.at(p++);
  }
  return {at, p, p + n};
}

// The element's child at index (0 is the first).
inline DerElement der_child(const Bytes& der, const DerElement& e, int index) {
  DerElement c = der_element(der, e.body);
  while (index-- > 0) c = der_element(der, c.end);
  return c;
}

}  // namespace tsrl::test
