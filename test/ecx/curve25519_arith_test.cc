// The Curve25519 field, point and scalar routines at their edges: non-canonical inputs, zero,
// the neutral point, the group order, and the base tables against plain multiplication.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal/curve25519.h"
#include "support/bytes.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// L, little-endian (RFC 8032 section 5.1).
const char* const kL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

Bytes fe_roundtrip(const Bytes& in) {
  fe25519 f;
  fe25519_frombytes(f, in.data());
  Bytes out(32);
  fe25519_tobytes(out.data(), f);
  return out;
}

TEST(Curve25519Field, NonCanonicalInputsReduce) {
  Bytes top(32, 0xff);
  top[31] = 0x7f;  // 2^255 - 1 = p + 18
  Bytes want(32, 0);
  want[0] = 0x12;
  EXPECT_EQ(to_hex(fe_roundtrip(top)), to_hex(want));
  EXPECT_EQ(to_hex(fe_roundtrip(Bytes(32, 0xff))), to_hex(want));  // bit 255 ignored
  Bytes p(32, 0xff);
  p[0] = 0xed;
  p[31] = 0x7f;
  EXPECT_EQ(to_hex(fe_roundtrip(p)), to_hex(Bytes(32, 0)));
  Bytes pm1 = p;
  pm1[0] = 0xec;
  EXPECT_EQ(to_hex(fe_roundtrip(pm1)), to_hex(pm1));
}

TEST(Curve25519Field, InverseAndSquareRootChains) {
  fe25519 z, r;
  fe25519_0(z);
  fe25519_invert(r, z);
  EXPECT_EQ(fe25519_isnonzero(r), 0u);
  // x * x^-1 = 1 for a few values, among them p - 1.
  for (const char* hex : {"0900000000000000000000000000000000000000000000000000000000000000",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"}) {
    fe25519 x, inv, prod, one;
    fe25519_frombytes(x, from_hex(hex).data());
    fe25519_invert(inv, x);
    fe25519_mul(prod, x, inv);
    fe25519_1(one);
    fe25519_sub(prod, prod, one);
    EXPECT_EQ(fe25519_isnonzero(prod), 0u) << hex;
  }
  // Against z^(p - 2) = (z^(2^252 - 3))^8 z^3 from the square-root chain, for the edges of the
  // division steps (1, 2, p - 1, p - 2, inputs of a few bits and of all bits set, inputs at and
  // above p) and a seeded run of random values, some as unreduced sums of carried elements.
  std::vector<Bytes> inputs;
  for (const char* hex : {"0100000000000000000000000000000000000000000000000000000000000000",
                          "0200000000000000000000000000000000000000000000000000000000000000",
                          "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "0000000000000000000000000000000000000000000000000000000000000040",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff3f",
                          "0100000000000000000000000000000000000000000000000000000000000040"})
    inputs.push_back(from_hex(hex));
  uint64_t seed = 0x9e3779b97f4a7c15;
  for (int n = 0; n < 200; ++n) {
    Bytes b(32);
    for (auto& byte : b) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(seed >> 56);
    }
    inputs.push_back(b);
  }
  for (size_t n = 0; n < inputs.size(); ++n) {
    fe25519 x, inv, ref, t;
    fe25519_frombytes(x, inputs[n].data());
    if (n % 3 == 2) fe25519_add(x, x, x);  // limbs up to 2^52: an unreduced input
    fe25519_pow22523(t, x);
    fe25519_sqn(ref, t, 3);
    fe25519_sq(t, x);
    fe25519_mul(t, t, x);
    fe25519_mul(ref, ref, t);
    fe25519_invert(inv, x);
    unsigned char a[32], b[32];
    fe25519_tobytes(a, inv);
    fe25519_tobytes(b, ref);
    EXPECT_EQ(to_hex(Bytes(a, a + 32)), to_hex(Bytes(b, b + 32))) << n << " " << to_hex(inputs[n]);
  }
  // (-1)^((p - 5) / 8) = -1 since (p - 5) / 8 = 2^252 - 3 is odd.
  fe25519 one, m1, w;
  fe25519_1(one);
  fe25519_neg(m1, one);
  fe25519_pow22523(w, m1);
  fe25519_add(w, w, one);
  EXPECT_EQ(fe25519_isnonzero(w), 0u);
}

// The point formulas multiply sums of up to three carried elements; with every limb at its largest
// the products, squares and doubled squares must equal those of the reduced values.
TEST(Curve25519Field, ProductsOfWideSumsMatchTheReducedValues) {
  const auto reduced = [](const fe25519& f) {
    unsigned char b[32];
    fe25519_tobytes(b, f);
    fe25519 r;
    fe25519_frombytes(r, b);
    return r;
  };
  const auto bytes = [](const fe25519& f) {
    Bytes b(32);
    fe25519_tobytes(b.data(), f);
    return to_hex(b);
  };
  for (const char* hex : {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"}) {
    fe25519 x, y, wx, wy;
    fe25519_frombytes(x, from_hex(hex).data());
    fe25519_frombytes(
        y, from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").data());
    fe25519_add(wx, x, x);
    fe25519_add(wx, wx, x);
    fe25519_add(wy, y, y);
    fe25519_add(wy, wy, y);
    const fe25519 rx = reduced(wx), ry = reduced(wy);
    fe25519 a, b;
    fe25519_mul(a, wx, wy);
    fe25519_mul(b, rx, ry);
    EXPECT_EQ(bytes(a), bytes(b)) << hex;
    fe25519_sq(a, wx);
    fe25519_sq(b, rx);
    EXPECT_EQ(bytes(a), bytes(b)) << hex;
    fe25519_sq2(a, wx);
    fe25519_sq2(b, rx);
    EXPECT_EQ(bytes(a), bytes(b)) << hex;
    // A product is a valid subtrahend of the difference without a carry: (0 - x y) + x y = 0.
    fe25519_mul(a, x, y);
    fe25519 zero, d;
    fe25519_0(zero);
    fe25519_sub_carried(d, zero, a);
    fe25519_add(d, d, a);
    EXPECT_EQ(fe25519_isnonzero(d), 0u) << hex;
  }
}

TEST(Curve25519Field, ConditionalMoveAndSwapUseOnlyTheFlag) {
  fe25519 a, b, a0, b0;
  fe25519_frombytes(
      a, from_hex("0900000000000000000000000000000000000000000000000000000000000000").data());
  fe25519_frombytes(b, from_hex(kL).data());
  a0 = a;
  b0 = b;
  fe25519_cswap(a, b, 0);
  EXPECT_EQ(std::memcmp(&a, &a0, sizeof a), 0);
  fe25519_cswap(a, b, 1);
  EXPECT_EQ(std::memcmp(&a, &b0, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &a0, sizeof b), 0);
  fe25519_cmov(a, a0, 0);
  EXPECT_EQ(std::memcmp(&a, &b0, sizeof a), 0);
  fe25519_cmov(a, a0, 1);
  EXPECT_EQ(std::memcmp(&a, &a0, sizeof a), 0);
}

TEST(Curve25519Group, DecodingAndTheNeutralPoint) {
  ge25519_p3 h;
  Bytes two(32, 0);
  two[0] = 2;
  EXPECT_EQ(ge25519_frombytes_vartime(h, two.data()), -1);
  Bytes one(32, 0);
  one[0] = 1;
  ASSERT_EQ(ge25519_frombytes_vartime(h, one.data()), 0);
  EXPECT_EQ(fe25519_isnonzero(h.X), 0u);
  // x = 0 with the sign bit set decodes as x = 0.
  one[31] = 0x80;
  ASSERT_EQ(ge25519_frombytes_vartime(h, one.data()), 0);
  EXPECT_EQ(fe25519_isnonzero(h.X), 0u);
}

TEST(Curve25519Group, FixedBaseMultiplication) {
  Bytes s(32, 0);
  ge25519_p3 h;
  unsigned char enc[32];
  ge25519_scalarmult_base(h, s.data());
  Bytes neutral(32, 0);
  neutral[0] = 1;
  ge25519_p3_tobytes(enc, h);
  EXPECT_EQ(to_hex(Bytes(enc, enc + 32)), to_hex(neutral));
  s[0] = 1;
  ge25519_scalarmult_base(h, s.data());
  ge25519_p3_tobytes(enc, h);
  EXPECT_EQ(to_hex(Bytes(enc, enc + 32)),
            "5866666666666666666666666666666666666666666666666666666666666666");
  // Every table row against doubling and adding B by hand: k * 256^i * B for digits k in
  // -8..8 at each nibble position, compared with the double multiplication by B alone.
  ge25519_p3 base;
  ASSERT_EQ(ge25519_frombytes_vartime(base, enc), 0);
  Bytes zero(32, 0);
  for (int pos = 0; pos < 64; ++pos) {
    for (int digit : {1, 7, 8, 15}) {
      Bytes k(32, 0);
      k[pos / 2] = static_cast<unsigned char>(digit << (4 * (pos % 2)));
      if (pos == 63 && digit > 7) continue;  // scalars stay below 2^255
      ge25519_scalarmult_base(h, k.data());
      unsigned char a[32], b[32];
      ge25519_p3_tobytes(a, h);
      ge25519_p2 r;
      ge25519_double_scalarmult_vartime(r, zero.data(), base, k.data());
      ge25519_tobytes(b, r);
      EXPECT_EQ(to_hex(Bytes(a, a + 32)), to_hex(Bytes(b, b + 32))) << pos << " " << digit;
      ge25519_double_scalarmult_vartime(r, k.data(), base, zero.data());
      ge25519_tobytes(b, r);
      EXPECT_EQ(to_hex(Bytes(a, a + 32)), to_hex(Bytes(b, b + 32))) << pos << " " << digit;
    }
  }
}

TEST(Curve25519Scalar, ReductionAndMultiplyAdd) {
  Bytes s = from_hex(kL);
  s.resize(64, 0);
  sc25519_reduce(s.data());
  EXPECT_EQ(to_hex(Bytes(s.begin(), s.begin() + 32)), to_hex(Bytes(32, 0)));
  Bytes lm1 = from_hex(kL);
  lm1[0] -= 1;
  s = lm1;
  s.resize(64, 0);
  sc25519_reduce(s.data());
  EXPECT_EQ(to_hex(Bytes(s.begin(), s.begin() + 32)), to_hex(lm1));
  // 2^512 - 1 mod L, computed with python3 integers.
  s.assign(64, 0xff);
  sc25519_reduce(s.data());
  EXPECT_EQ(to_hex(Bytes(s.begin(), s.begin() + 32)),
            "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903");
  Bytes one(32, 0), out(32);
  one[0] = 1;
  sc25519_muladd(out.data(), one.data(), lm1.data(), one.data());
  EXPECT_EQ(to_hex(out), to_hex(Bytes(32, 0)));
  // (L-1)^2 + (L-1) = (L-1) L = 0.
  sc25519_muladd(out.data(), lm1.data(), lm1.data(), lm1.data());
  EXPECT_EQ(to_hex(out), to_hex(Bytes(32, 0)));
}

}  // namespace
