/*
 * Converts between hex text and bytes, high nibble first in both directions, so what to_hex writes
 * from_hex reads back to the same bytes.
 */
#include "support/hex.h"

#include <stdexcept>

namespace tsrl::test {

Bytes from_hex(std::string_view text) {
  Bytes out;
  int hi = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch == ' ' || ch == '\n' || ch == ':')
      continue;
    else
      throw std::invalid_argument("bad hex digit");
    // hi is -1 between bytes and otherwise holds the first digit of a pair. Separators leave it
    // alone, so "4:a" still gives 0x4a.
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<unsigned char>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string to_hex(const unsigned char* p, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace tsrl::test
