// The fixed-width field arithmetic of the binary ladder against the number library's GF(2^m)
// routines, on the reduction polynomial of every built-in binary curve: random elements and the
// edge elements 0, 1, x^(m-1) and all m bits set.
#include "crypto/ec/ec2_ct_field.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/ec/ec_local.h"
#include "ec_test_support.h"
#include "internal/bn.h"

namespace tsrl::test::ec {
namespace {

namespace ct = tsrl::ec2ct;

using Words = BN_ULONG[ct::kMaxWords];

// Upper-case hex of an element, most significant word first, without leading zeros.
std::string words_hex(const ct::Field& f, const BN_ULONG* w) {
  std::string out;
  for (int i = f.words - 1; i >= 0; --i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(w[i]));
    out += buf;
  }
  return strip(out);
}

void to_words(const ct::Field& f, const BIGNUM* a, BN_ULONG* w) {
  for (int i = 0; i < f.words; ++i) w[i] = i < a->top ? a->d[i] : 0;
}

class Ec2CtField : public EcTest {
 protected:
  // The elements tried on a field of degree m.
  std::vector<Bn> elements(int m) {
    std::vector<Bn> out;
    out.push_back(bn_hex("0"));
    out.push_back(bn_hex("1"));
    Bn top(BN_new()), ones(BN_new());
    EXPECT_TRUE(BN_set_bit(top.get(), m - 1));
    for (int i = 0; i < m; ++i) EXPECT_TRUE(BN_set_bit(ones.get(), i));
    out.push_back(std::move(top));
    out.push_back(std::move(ones));
    for (int i = 0; i < 6; ++i) {
      Bn r(BN_new());
      EXPECT_TRUE(BN_rand(r.get(), m, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
      out.push_back(std::move(r));
    }
    return out;
  }
};

TEST_F(Ec2CtField, AgreesWithTheNumberLibraryOnEveryBinaryCurve) {
  const size_t n = EC_get_builtin_curves(nullptr, 0);
  std::vector<EC_builtin_curve> curves(n);
  ASSERT_EQ(EC_get_builtin_curves(curves.data(), n), n);
  int fields = 0;
  for (const EC_builtin_curve& c : curves) {
    Group g(EC_GROUP_new_by_curve_name(c.nid));
    ASSERT_TRUE(g) << c.comment;
    if (EC_GROUP_get_field_type(g.get()) != kCharTwoField) continue;
    ++fields;
    const ct::Field f{g->poly, g->poly[0], bn_get_top(g->field)};
    ASSERT_LE(f.words, ct::kMaxWords);
    const std::vector<Bn> els = elements(f.m);
    Bn want(BN_new());
    for (const Bn& a : els) {
      Words wa, r;
      to_words(f, a.get(), wa);
      ct::sqr(f, r, wa);
      ASSERT_TRUE(BN_GF2m_mod_sqr_arr(want.get(), a.get(), g->poly, ctx()));
      EXPECT_EQ(words_hex(f, r), hex(want.get())) << c.comment << " sqr " << hex(a.get());
      ct::inv(f, r, wa);
      if (BN_is_zero(a.get())) {
        EXPECT_EQ(words_hex(f, r), "0") << c.comment;
      } else {
        ASSERT_TRUE(BN_GF2m_mod_inv_arr(want.get(), a.get(), g->poly, ctx()));
        EXPECT_EQ(words_hex(f, r), hex(want.get())) << c.comment << " inv " << hex(a.get());
      }
      EXPECT_EQ(ct::zero_mask(f, wa), BN_is_zero(a.get()) ? ~BN_ULONG{0} : BN_ULONG{0});
      for (const Bn& b : els) {
        Words wb;
        to_words(f, b.get(), wb);
        ct::mul(f, r, wa, wb);
        ASSERT_TRUE(BN_GF2m_mod_mul_arr(want.get(), a.get(), b.get(), g->poly, ctx()));
        EXPECT_EQ(words_hex(f, r), hex(want.get()))
            << c.comment << " " << hex(a.get()) << " * " << hex(b.get());
      }
    }
    // A value of degree m (a random draw below the polynomial) reduces to an element.
    BN_ULONG t[2 * ct::kMaxWords] = {};
    Bn v(BN_new());
    ASSERT_TRUE(BN_copy(v.get(), g->field));
    ASSERT_TRUE(BN_sub_word(v.get(), 1));
    to_words(f, v.get(), t);
    ct::reduce(f, t, f.m);
    ASSERT_TRUE(BN_GF2m_mod_arr(want.get(), v.get(), g->poly));
    EXPECT_EQ(words_hex(f, t), hex(want.get())) << c.comment;
  }
  EXPECT_GT(fields, 30);
}

}  // namespace
}  // namespace tsrl::test::ec
