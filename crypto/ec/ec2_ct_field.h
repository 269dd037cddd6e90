// Fixed-width GF(2^m) arithmetic for the binary-field ladder: every operation runs over the
// field's full word count and the reduction polynomial's public exponents, with no branch and no
// memory index that depends on the values.
#pragma once

#include "internal/bn.h"

namespace tsrl::ec2ct {

// Degree 661 is the largest the polynomial conversion accepts.
inline constexpr int kMaxDegree = 661;
inline constexpr int kMaxWords = (kMaxDegree + 1 + bn::kBits - 1) / bn::kBits;

// The public shape of a field: its polynomial's exponents (decreasing, ended by 0 then -1), the
// degree m and the words of an element (those of the polynomial itself).
struct Field {
  const int* poly;
  int m;
  int words;
};

// Elements hold `words` words with the bits from m upwards zero.
void mul(const Field& f, BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b);
void sqr(const Field& f, BN_ULONG* r, const BN_ULONG* a);
void add(const Field& f, BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b);
// a^(2^m - 2): the inverse of a non-zero a, and 0 for 0.
void inv(const Field& f, BN_ULONG* r, const BN_ULONG* a);
// Reduces t (2 * words words, bits up to `top_bit`) in place to an element in its first words.
void reduce(const Field& f, BN_ULONG* t, int top_bit);
// All ones if a is zero, else zero.
[[nodiscard]] BN_ULONG zero_mask(const Field& f, const BN_ULONG* a);

}  // namespace tsrl::ec2ct
