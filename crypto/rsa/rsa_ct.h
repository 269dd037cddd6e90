// Masks over the lengths and bytes of the constant-time decoders: all ones for true.
#pragma once

#include "internal/constant_time.h"

namespace tsrl::rsa::ct {

inline unsigned u(int v) { return static_cast<unsigned>(v); }
inline unsigned eq(unsigned a, unsigned b) { return tsrl::ct::eq_mask(a, b); }
inline unsigned is_zero(unsigned a) { return tsrl::ct::zero_mask(a); }
// For lengths and indexes, which are never negative.
inline unsigned lt(int a, int b) { return tsrl::ct::lt_mask(u(a), u(b)); }
inline unsigned ge(int a, int b) { return tsrl::ct::ge_mask(u(a), u(b)); }
inline int select_int(unsigned mask, int a, int b) {
  return static_cast<int>(tsrl::ct::select(mask, u(a), u(b)));
}
inline unsigned char select_8(unsigned mask, unsigned char a, unsigned char b) {
  return static_cast<unsigned char>(tsrl::ct::select(mask, unsigned{a}, unsigned{b}));
}

// Copies flen bytes of from right-aligned into num bytes of em, zeros on the left, in num
// steps whatever flen is (flen must be 1 .. num).
inline void copy_right_aligned(unsigned char* em, int num, const unsigned char* from, int flen) {
  const unsigned char* src = from + flen;
  unsigned char* dst = em + num;
  for (int i = 0; i < num; ++i) {
    unsigned mask = ~is_zero(u(flen));
    flen -= static_cast<int>(1 & mask);
    src -= 1 & mask;
    *--dst = static_cast<unsigned char>(*src & mask);
  }
}

// Moves the bytes from first + shift .. end to first .. in rounds of powers of two below
// max_shift, every round touching the same bytes whatever the secret shift is.
inline void shift_left(unsigned char* buf, int first, int end, int shift, int max_shift) {
  for (int k = 1; k < max_shift; k <<= 1) {
    unsigned mask = ~is_zero(u(k) & u(shift));
    for (int i = first; i < end - k; ++i) buf[i] = select_8(mask, buf[i + k], buf[i]);
  }
}

}  // namespace tsrl::rsa::ct
