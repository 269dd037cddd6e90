// Octet forms of points on the binary curves (SEC 1 section 2.3.3 and 2.3.4): lengths, the y/x bit
// of the compressed and hybrid forms, round trips on every binary curve, and the refused inputs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/ec/ec_local.h"
#include "ec_test_support.h"
#include "support/hex.h"
#include "support/seed.h"

namespace tsrl::test::ec {
namespace {

// Fixture over one fixed curve of degree 163. A coordinate takes (163 + 7) / 8 = 21 bytes, so a
// compressed point is 1 + 21 = 22 bytes and the two longer forms are 1 + 42 = 43. The tests write
// these sizes and the byte offsets that follow from them as literals, so another curve here means
// changing those too.
class Ec2Oct : public EcTest {
 protected:
  void SetUp() override {
    EcTest::SetUp();
    group_.reset(EC_GROUP_new_by_curve_name(721));  // sect163k1
    ASSERT_TRUE(group_);
  }
  // Resetting here releases the group while the base fixture's number pool still exists; left to
  // the destructor, it would outlive the base teardown.
  void TearDown() override {
    group_.reset();
    EcTest::TearDown();
  }
  EC_GROUP* g() { return group_.get(); }
  // Two passes: a null buffer asks only for the length, then the same call fills a buffer of
  // exactly that size and must report the same count.
  Bytes encode(const EC_POINT* p, point_conversion_form_t form) {
    Bytes out(EC_POINT_point2oct(g(), p, form, nullptr, 0, ctx()));
    EXPECT_EQ(EC_POINT_point2oct(g(), p, form, out.data(), out.size(), ctx()), out.size());
    return out;
  }
  // Decodes; on failure returns the reason of the newest error (the queue is cleared first).
  int decode(const Bytes& in, EC_POINT* out) {
    ERR_clear_error();
    if (EC_POINT_oct2point(g(), out, in.data(), in.size(), ctx())) return 0;
    return last_reason();
  }
  Group group_;
};

TEST_F(Ec2Oct, LengthsFollowTheDegree) {
  const EC_POINT* gen = EC_GROUP_get0_generator(g());
  EXPECT_EQ(EC_POINT_point2oct(g(), gen, POINT_CONVERSION_COMPRESSED, nullptr, 0, ctx()), 22u);
  EXPECT_EQ(EC_POINT_point2oct(g(), gen, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx()), 43u);
  EXPECT_EQ(EC_POINT_point2oct(g(), gen, POINT_CONVERSION_HYBRID, nullptr, 0, ctx()), 43u);
  unsigned char buf[43];
  ERR_clear_error();
  EXPECT_EQ(EC_POINT_point2oct(g(), gen, POINT_CONVERSION_UNCOMPRESSED, buf, 42, ctx()), 0u);
  EXPECT_EQ(last_reason(), EC_R_BUFFER_TOO_SMALL);
  // 3 is none of the form values 2, 4 and 6. The buffer is large enough for any form, so only the
  // form can be the reason for the refusal.
  EXPECT_EQ(EC_POINT_point2oct(g(), gen, static_cast<point_conversion_form_t>(3), buf, 43, ctx()),
            0u);
  EXPECT_EQ(last_reason(), EC_R_INVALID_FORM);
  // The point at infinity is the single octet 0 in every form.
  Point inf(EC_POINT_new(g()));
  ASSERT_TRUE(EC_POINT_set_to_infinity(g(), inf.get()));
  EXPECT_EQ(EC_POINT_point2oct(g(), inf.get(), POINT_CONVERSION_HYBRID, nullptr, 0, ctx()), 1u);
  EXPECT_EQ(EC_POINT_point2oct(g(), inf.get(), POINT_CONVERSION_COMPRESSED, buf, 1, ctx()), 1u);
  EXPECT_EQ(buf[0], 0);
  // A real buffer of length 0 is not a length query: even the single octet of infinity needs room.
  EXPECT_EQ(EC_POINT_point2oct(g(), inf.get(), POINT_CONVERSION_COMPRESSED, buf, 0, ctx()), 0u);
  EXPECT_EQ(last_reason(), EC_R_BUFFER_TOO_SMALL);
}

TEST_F(Ec2Oct, FormByteCarriesTheBitOfYOverX) {
  const EC_POINT* gen = EC_GROUP_get0_generator(g());
  Bn t(BN_new());
  // The form bit is the lowest bit of y/x, computed here independently of the encoder.
  ASSERT_TRUE(BN_GF2m_mod_div(t.get(), gen->Y, gen->X, group_->field, ctx()));
  const Bytes c = encode(gen, POINT_CONVERSION_COMPRESSED);
  const Bytes h = encode(gen, POINT_CONVERSION_HYBRID);
  const Bytes u = encode(gen, POINT_CONVERSION_UNCOMPRESSED);
  EXPECT_EQ(c[0], 2 + BN_is_odd(t.get()));
  EXPECT_EQ(h[0], 6 + BN_is_odd(t.get()));
  EXPECT_EQ(u[0], 4);
  EXPECT_TRUE(std::equal(c.begin() + 1, c.end(), u.begin() + 1));
  EXPECT_TRUE(std::equal(h.begin() + 1, h.end(), u.begin() + 1));
  // The negative has the other bit.
  Point neg(EC_POINT_dup(gen, g()));
  ASSERT_TRUE(EC_POINT_invert(g(), neg.get(), ctx()));
  // Negation maps y to x + y, so y/x becomes y/x + 1 and its lowest bit flips: a first byte of 2
  // becomes 3, and the reverse.
  EXPECT_EQ(encode(neg.get(), POINT_CONVERSION_COMPRESSED)[0], c[0] ^ 1);
}

// At x = 0 the curve equation shrinks to y^2 = b, which has a single root in characteristic two.
// Both values of the bit therefore give the same point, and since y/x does not exist there, the
// encoder writes the bit as 0.
TEST_F(Ec2Oct, XZeroDecompressesToTheRootOfB) {
  Bn zero(BN_new()), root(BN_new());
  BN_zero(zero.get());
  ASSERT_TRUE(BN_GF2m_mod_sqrt(root.get(), group_->b, group_->field, ctx()));
  for (int bit : {0, 1}) {
    Point p(EC_POINT_new(g()));
    ASSERT_TRUE(EC_POINT_set_compressed_coordinates(g(), p.get(), zero.get(), bit, ctx()));
    EXPECT_EQ(BN_cmp(p->Y, root.get()), 0);
    EXPECT_EQ(encode(p.get(), POINT_CONVERSION_COMPRESSED)[0], 2);
    Bytes h = encode(p.get(), POINT_CONVERSION_HYBRID);
    EXPECT_EQ(h[0], 6);
    Point q(EC_POINT_new(g()));
    EXPECT_EQ(decode(h, q.get()), 0);
    // 7 claims a set bit, which no point with x = 0 has, so the hybrid form is refused although
    // its coordinates are unchanged.
    h[0] = 7;
    EXPECT_EQ(decode(h, q.get()), EC_R_INVALID_ENCODING);
  }
}

TEST_F(Ec2Oct, RefusedInputs) {
  const Bytes u = encode(EC_GROUP_get0_generator(g()), POINT_CONVERSION_UNCOMPRESSED);
  const Bytes c = encode(EC_GROUP_get0_generator(g()), POINT_CONVERSION_COMPRESSED);
  const Bytes h = encode(EC_GROUP_get0_generator(g()), POINT_CONVERSION_HYBRID);
  Point p(EC_POINT_new(g()));
  struct Case {
    const char* what;
    Bytes in;
    int reason;
  };
  // Most entries start as a valid encoding and are spoiled below by index, so inserting or
  // reordering rows means renumbering those edits.
  std::vector<Case> cases = {
      {"empty", {}, EC_R_BUFFER_TOO_SMALL},
      {"infinity with more", {0, 0}, EC_R_INVALID_ENCODING},
      {"0x01", {1}, EC_R_INVALID_ENCODING},
      {"0x05", u, EC_R_INVALID_ENCODING},
      {"0x08", u, EC_R_INVALID_ENCODING},
      {"0xff", c, EC_R_INVALID_ENCODING},
      {"uncompressed one short", Bytes(u.begin(), u.end() - 1), EC_R_INVALID_ENCODING},
      {"uncompressed one long", u, EC_R_INVALID_ENCODING},
      {"compressed as uncompressed", c, EC_R_INVALID_ENCODING},
      {"hybrid parity", h, EC_R_INVALID_ENCODING},
      {"x above the degree", u, EC_R_INVALID_ENCODING},
      {"y above the degree", u, EC_R_INVALID_ENCODING},
      {"compressed x above the degree", c, EC_R_INVALID_ENCODING},
      {"off the curve", u, EC_R_POINT_IS_NOT_ON_CURVE},
  };
  cases[3].in[0] = 5;
  cases[4].in[0] = 8;
  cases[5].in[0] = 0xff;
  cases[7].in.push_back(0);
  cases[8].in[0] = 4;
  // Flips the claimed y/x bit, so that it contradicts the y that follows.
  cases[9].in[0] ^= 1;
  // 21 bytes for 163 bits: bit 163 is bit 3 of the first coordinate byte.
  cases[10].in[1] |= 0x08;
  // y starts at offset 1 + 21 = 22, so this is the same excess bit in the other coordinate.
  cases[11].in[22] |= 0x08;
  cases[12].in[1] |= 0x08;
  // Adds 1 to y through its last byte. For a given x the only other solution is x + y, so the
  // result leaves the curve unless x is 1; the lengths and ranges stay valid, and only the curve
  // equation can fail.
  cases[13].in[42] ^= 1;
  for (const auto& cs : cases) EXPECT_EQ(decode(cs.in, p.get()), cs.reason) << cs.what;
  Bytes zero = {0};
  EXPECT_EQ(decode(zero, p.get()), 0);
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), p.get()), 1);
}

TEST_F(Ec2Oct, XWithoutAPointIsAnInvalidCompressedPoint) {
  // Half the x values have no y: z^2 + z = x + a + b/x^2 needs a right-hand side of trace 0.
  Bn x(BN_new());
  Point p(EC_POINT_new(g()));
  int refused = 0;
  // Starts at 1 because x = 0 has its own rule and b/x^2 needs a nonzero x.
  for (BN_ULONG v = 1; v < 40; ++v) {
    ASSERT_TRUE(BN_set_word(x.get(), v));
    ERR_clear_error();
    if (EC_POINT_set_compressed_coordinates(g(), p.get(), x.get(), 0, ctx())) {
      EXPECT_EQ(EC_POINT_is_on_curve(g(), p.get(), ctx()), 1);
      continue;
    }
    ++refused;
    // Takes the oldest entry off the queue, so the zero from the next read proves that the refusal
    // left exactly one.
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EC);
    EXPECT_EQ(ERR_GET_REASON(e), EC_R_INVALID_COMPRESSED_POINT);
    EXPECT_EQ(ERR_get_error(), 0u) << "the number library's entry stays";
  }
  // About half of the 39 values should fail; the wide bounds only catch a decoder that refuses
  // nearly everything or nearly nothing.
  EXPECT_GT(refused, 5);
  EXPECT_LT(refused, 35);
}

// Every binary curve: random multiples of the generator survive all three forms, and the
// decoded point compares equal.
TEST_F(Ec2Oct, RoundTripsOnEveryBinaryCurve) {
  std::mt19937_64 rng(test_seed());
  std::vector<EC_builtin_curve> all(EC_get_builtin_curves(nullptr, 0));
  EC_get_builtin_curves(all.data(), all.size());
  int binary = 0;
  for (const auto& c : all) {
    Group grp(EC_GROUP_new_by_curve_name(c.nid));
    ASSERT_TRUE(grp);
    if (EC_GROUP_get_field_type(grp.get()) != kCharTwoField) continue;
    ++binary;
    SCOPED_TRACE(c.nid);
    // Rounds the degree up to whole bytes: 163 gives 21, and 571 gives 578 / 8 = 72.
    const size_t flen = static_cast<size_t>(EC_GROUP_get_degree(grp.get()) + 7) / 8;
    Point p(EC_POINT_new(grp.get())), q(EC_POINT_new(grp.get()));
    for (int i = 0; i < 3; ++i) {
      Bytes kb(flen);
      for (auto& b : kb) b = static_cast<unsigned char>(rng());
      // The scalar is not reduced by the group order; a larger k still names a multiple of the
      // generator.
      Bn k(BN_bin2bn(kb.data(), static_cast<int>(kb.size()), nullptr));
      ASSERT_TRUE(EC_POINT_mul(grp.get(), p.get(), k.get(), nullptr, nullptr, ctx()));
      for (auto form :
           {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID}) {
        Bytes out(EC_POINT_point2oct(grp.get(), p.get(), form, nullptr, 0, ctx()));
        ASSERT_EQ(out.size(), form == POINT_CONVERSION_COMPRESSED ? 1 + flen : 1 + 2 * flen);
        ASSERT_EQ(EC_POINT_point2oct(grp.get(), p.get(), form, out.data(), out.size(), ctx()),
                  out.size());
        ASSERT_TRUE(EC_POINT_oct2point(grp.get(), q.get(), out.data(), out.size(), ctx()))
            << err_text();
        EXPECT_EQ(EC_POINT_cmp(grp.get(), p.get(), q.get(), ctx()), 0);
      }
    }
  }
  // Pins the number of built-in binary curves, so a filter that skips some cannot pass unnoticed;
  // adding or removing such a curve means updating it.
  EXPECT_EQ(binary, 42);
}

}  // namespace
}  // namespace tsrl::test::ec
