// k G through a constant table of the generator's multiples, for the named curves that have one
// (P-256, secp256k1, P-384, P-521) on the Montgomery method.
#pragma once

#include <cstdint>

#include "crypto/ec/ec_local.h"

namespace tsrl::ec {

// One curve's table: row t holds j 2^(width spread t) G for j = 1 .. 2^(width - 1) (affine x, y
// in Montgomery form, `words` words each); `curve` holds p, a and b (the last two in Montgomery
// form).
struct GTable {
  int nid;  // the curve's, for reading the table
  int words;
  int width;   // bits of a digit
  int digits;  // signed digits of a scalar below 2^(width (digits - 1))
  int spread;  // digit i is served by row i / spread
  int rows;
  const uint32_t* data;
  const uint32_t* curve;
};

// The table for the group when it is on the Montgomery method with a table's curve and
// generator (compared by value: public values only), and scalars of `bits` bits fit the table;
// null otherwise.
const GTable* generator_table(const EC_GROUP* group, int bits);

// r = k G in constant time in k, whose words (at least (width (digits - 2)) / 32 + 2 of them,
// leading zero words included) hold a value below 2^(width (digits - 1)); r is affine. The
// accumulator starts at a randomly scaled point at infinity. 1 or 0.
[[nodiscard]] int generator_table_mul(const EC_GROUP* group, const GTable* table, EC_POINT* r,
                                      const BIGNUM* k, BN_CTX* ctx);

}  // namespace tsrl::ec
