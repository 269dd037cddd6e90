// The Curve448 field, scalar and point routines at their edges: values at and above p and q,
// zero and non-squares, the halving of the scalar ring, and the decoding isogeny on special
// points. Expected integers were computed with python3 integers.
#include <gtest/gtest.h>

#include <cstring>

#include "internal/curve448.h"
#include "support/bytes.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

const char* const kQ =
    "f34458ab92c27823558fc58d72c26c219036d6ae49db4ec4e923ca7cffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffff3f";

Bytes p_bytes() {
  Bytes p(56, 0xff);
  p[28] = 0xfe;
  return p;
}

TEST(Curve448Field, DeserializeAcceptsOnlyValuesBelowP) {
  gf448 x;
  EXPECT_EQ(gf448_deserialize(x, p_bytes().data()), C448_FAILURE);
  Bytes pm1 = p_bytes();
  pm1[0] = 0xfe;
  EXPECT_EQ(gf448_deserialize(x, pm1.data()), C448_SUCCESS);
  unsigned char out[56];
  gf448_serialize(out, x);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)), to_hex(pm1));
  EXPECT_EQ(gf448_deserialize(x, Bytes(56, 0xff).data()), C448_FAILURE);
  // p itself, held unreduced, serializes as zero.
  (void)gf448_deserialize(x, p_bytes().data());
  gf448_serialize(out, x);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)), to_hex(Bytes(56, 0)));
}

TEST(Curve448Field, InverseSquareRootAndInverse) {
  gf448 zero{}, one, r, x;
  gf448_set_word(one, 1);
  EXPECT_EQ(gf448_isr(r, zero), C448_FAILURE);
  EXPECT_EQ(gf448_isr(r, one), C448_SUCCESS);
  EXPECT_EQ(gf448_eq(r, one), C448_SUCCESS);
  // -1 is not a square (p = 3 mod 4).
  gf448 m1;
  gf448_sub(m1, zero, one);
  EXPECT_EQ(gf448_isr(r, m1), C448_FAILURE);
  gf448_invert(r, zero);
  EXPECT_EQ(gf448_eq(r, zero), C448_SUCCESS);
  gf448_set_word(x, 39081);
  gf448_invert(r, x);
  gf448 prod;
  gf448_mul(prod, r, x);
  EXPECT_EQ(gf448_eq(prod, one), C448_SUCCESS);
  EXPECT_EQ(gf448_lobit(one), C448_SUCCESS);
  EXPECT_EQ(gf448_hibit(one), C448_FAILURE);
  EXPECT_EQ(gf448_hibit(m1), C448_SUCCESS);
}

TEST(Curve448Scalar, DecodingHalvingAndReduction) {
  c448_scalar s;
  unsigned char out[56];
  EXPECT_EQ(c448_scalar_decode(s, from_hex(kQ).data()), C448_FAILURE);
  c448_scalar_encode(out, s);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)), to_hex(Bytes(56, 0)));
  Bytes qm1 = from_hex(kQ);
  qm1[0] -= 1;
  EXPECT_EQ(c448_scalar_decode(s, qm1.data()), C448_SUCCESS);
  c448_scalar_encode(out, s);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)), to_hex(qm1));

  Bytes long_q = from_hex(kQ);
  long_q.resize(114, 0);
  c448_scalar_decode_long(s, long_q.data(), long_q.size());
  c448_scalar_encode(out, s);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)), to_hex(Bytes(56, 0)));
  c448_scalar_decode_long(s, Bytes(57, 0xff).data(), 57);
  c448_scalar_encode(out, s);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)),
            "ff33ec9e52b5f51c72abc2e9c835f64c7abf25a744d992c4ee5870d70c0200000000000000000000000000"
            "00000000000000000000000000");
  c448_scalar_halve(s, c448_scalar_one);
  c448_scalar_encode(out, s);
  EXPECT_EQ(to_hex(Bytes(out, out + 56)),
            "7a22ac554961bc91aac7e2463961b610481b6bd7a46d27e2f41165beffffffffffffffffffffffffffffff"
            "ffffffffffffffffffffffff1f");
  // (q - 1) * (q - 1) = 1, (q - 1) + 1 = 0, 0 - 1 = q - 1.
  c448_scalar m1, t;
  (void)c448_scalar_decode(m1, qm1.data());
  c448_scalar_mul(t, m1, m1);
  EXPECT_EQ(std::memcmp(&t, &c448_scalar_one, sizeof t), 0);
  c448_scalar_add(t, m1, c448_scalar_one);
  EXPECT_EQ(std::memcmp(&t, &c448_scalar_zero, sizeof t), 0);
  c448_scalar_sub(t, c448_scalar_zero, c448_scalar_one);
  EXPECT_EQ(std::memcmp(&t, &m1, sizeof t), 0);
}

// Ed448 encodings of special points: y in the first 56 bytes, the sign of x in bit 7 of byte 56.
Bytes ed448_point(const Bytes& y, bool sign) {
  Bytes e = y;
  e.resize(57, 0);
  if (sign) e[56] = 0x80;
  return e;
}

TEST(Curve448Point, DecodingIsogeny) {
  c448_point p, id;
  c448_point_identity(id);
  Bytes one(56, 0);
  one[0] = 1;
  // (0, 1) and (0, -1): y = +-1 makes num * den zero, refused.
  EXPECT_EQ(c448_point_decode_like_eddsa(p, ed448_point(one, false).data()), C448_FAILURE);
  Bytes m1 = p_bytes();
  m1[0] = 0xfe;  // p - 1
  EXPECT_EQ(c448_point_decode_like_eddsa(p, ed448_point(m1, false).data()), C448_FAILURE);
  // y at or above p, and any bit of byte 56 below the sign.
  EXPECT_EQ(c448_point_decode_like_eddsa(p, ed448_point(p_bytes(), false).data()), C448_FAILURE);
  Bytes low = ed448_point(Bytes(56, 0), true);
  low[56] |= 0x01;
  EXPECT_EQ(c448_point_decode_like_eddsa(p, low.data()), C448_FAILURE);
  // (1, 0) and (-1, 0) (y = 0) are 4-torsion: they decode and land on the neutral point.
  for (bool sign : {false, true}) {
    ASSERT_EQ(c448_point_decode_like_eddsa(p, ed448_point(Bytes(56, 0), sign).data()),
              C448_SUCCESS);
    EXPECT_EQ(c448_point_eq(p, id), C448_SUCCESS);
  }
}

TEST(Curve448Point, BaseImageAndEncodings) {
  // The Ed448 base point (RFC 8032 section 5.2) decodes to G' = 1 * G'.
  const Bytes b = from_hex(
      "14fa30f25b790898adc8d74e2c13bdfdc4397ce61cffd33ad7c2a0051e9c78874098a36c7373ea4b62c7c9563720"
      "768824bcb66e71463f6900");
  c448_point p, g;
  ASSERT_EQ(c448_point_decode_like_eddsa(p, b.data()), C448_SUCCESS);
  EXPECT_EQ(c448_point_valid(p), C448_SUCCESS);
  c448_precomputed_scalarmul(g, c448_scalar_one);
  EXPECT_EQ(c448_point_eq(p, g), C448_SUCCESS);
  EXPECT_EQ(c448_point_valid(g), C448_SUCCESS);
  // G' encodes as 4B and gives the X448 value of 2 * (u = 5); with the scalar 1/4 the encoding
  // is B itself.
  c448_scalar quarter;
  c448_scalar_halve(quarter, c448_scalar_one);
  c448_scalar_halve(quarter, quarter);
  c448_precomputed_scalarmul(g, quarter);
  unsigned char enc[57];
  c448_point_encode_like_eddsa(enc, g);
  EXPECT_EQ(to_hex(Bytes(enc, enc + 57)), to_hex(b));
  // The comb and the windowed double multiplication agree on s1 G' + s2 G'.
  c448_scalar s1, s2, sum;
  c448_scalar_decode_long(s1, from_hex(kQ).data(), 40);
  c448_scalar_decode_long(s2, b.data(), 57);
  c448_scalar_add(sum, s1, s2);
  c448_point want, got;
  c448_precomputed_scalarmul(want, sum);
  c448_base_double_scalarmul_non_secret(got, s1, p, s2);
  EXPECT_EQ(c448_point_eq(want, got), C448_SUCCESS);
  c448_base_double_scalarmul_non_secret(got, c448_scalar_zero, p, c448_scalar_zero);
  c448_point id;
  c448_point_identity(id);
  EXPECT_EQ(c448_point_eq(got, id), C448_SUCCESS);
  c448_base_double_scalarmul_non_secret(got, sum, p, c448_scalar_zero);
  EXPECT_EQ(c448_point_eq(want, got), C448_SUCCESS);
  c448_base_double_scalarmul_non_secret(got, c448_scalar_zero, p, sum);
  EXPECT_EQ(c448_point_eq(want, got), C448_SUCCESS);
}

}  // namespace
