// UTF-8 (RFC 3629): one character in and out. The decoder leaves the range check above
// U+10FFFF to its callers, which is why four-byte forms up to 0x1FFFFF come back as values.
#include "internal/asn1.h"

namespace {

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Returns the bytes read, 0 for no input, -1 for a cut-off character, -2 for a bad lead byte or a
// surrogate, -3 for a bad continuation byte and -4 for an overlong form. *val is written only on
// success.
extern "C" int UTF8_getc(const unsigned char* str, int len, unsigned long* val) {
  if (len <= 0) return 0;
  const unsigned char c = str[0];
  if (c < 0x80) {
    *val = c;
    return 1;
  }
  int n;
  unsigned long value;
  unsigned long lowest;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    value = c & 0x1Fu;
    lowest = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    value = c & 0x0Fu;
    lowest = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    value = c & 0x07u;
    lowest = 0x10000;
  } else {
    return -2;
  }
  if (len < n) return -1;
  for (int i = 1; i < n; ++i) {
    if (!is_continuation(str[i])) return -3;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (str[i] & 0x3Fu);
  }
  // C0 80 would decode to 0, below the 0x80 that two bytes start at.
  if (value < lowest) return -4;
  if (n == 3 && value >= 0xD800 && value <= 0xDFFF) return -2;
  *val = value;
  return n;
}

extern "C" int UTF8_putc(unsigned char* str, int len, unsigned long value) {
  int n;
  if (value < 0x80)
    n = 1;
  else if (value < 0x800)
    n = 2;
  else if (value < 0x10000)
    n = 3;
  else if (value <= 0x10FFFF)
    n = 4;
  else
    return -2;
  if (value >= 0xD800 && value <= 0xDFFF) return -2;
  // With no buffer the result is the size needed, and len is ignored.
  if (str == nullptr) return n;
  if (len < n) return -1;
  if (n == 1) {
    str[0] = static_cast<unsigned char>(value);
    return 1;
  }
  constexpr unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  // Fills from the last byte back, so the bits left in value belong to the lead byte: 0x20AC
  // writes AC, then 82, then E2.
  for (int i = n - 1; i > 0; --i) {
    str[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  str[0] = static_cast<unsigned char>(kLead[n] | value);
  return n;
}
