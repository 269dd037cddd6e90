// Blinding: round trips through a private exponentiation, the update and regeneration counts,
// the flags, and creation that finds no invertible value.
#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnBlind = BnTest;

struct BlindFree {
  void operator()(BN_BLINDING* b) const { BN_BLINDING_free(b); }
};
using Blind = std::unique_ptr<BN_BLINDING, BlindFree>;

// A small RSA key over two 96-bit primes.
struct Key {
  Bn n, e, d;
};

Key make_key(BN_CTX* ctx) {
  Key k{Bn(BN_new()), from_hex("10001"), Bn(BN_new())};
  Bn p(BN_new()), q(BN_new()), phi(BN_new()), one(BN_new());
  EXPECT_TRUE(BN_generate_prime_ex2(p.get(), 96, 0, nullptr, nullptr, nullptr, ctx));
  EXPECT_TRUE(BN_generate_prime_ex2(q.get(), 96, 0, nullptr, nullptr, nullptr, ctx));
  EXPECT_TRUE(BN_mul(k.n.get(), p.get(), q.get(), ctx));
  EXPECT_TRUE(BN_sub_word(p.get(), 1));
  EXPECT_TRUE(BN_sub_word(q.get(), 1));
  EXPECT_TRUE(BN_mul(phi.get(), p.get(), q.get(), ctx));
  EXPECT_NE(BN_mod_inverse(k.d.get(), k.e.get(), phi.get(), ctx), nullptr);
  return k;
}

TEST_F(BnBlind, RoundTripsThroughThePrivateOperation) {
  RandDouble rnd;
  for (int tries = 0; tries < 3; ++tries) {
    Key k = make_key(ctx());
    if (BN_is_zero(k.d.get())) continue;
    for (int mont = 0; mont < 2; ++mont) {
      BN_MONT_CTX* mc = nullptr;
      if (mont) {
        mc = BN_MONT_CTX_new();
        ASSERT_TRUE(BN_MONT_CTX_set(mc, k.n.get(), ctx()));
      }
      Blind b(BN_BLINDING_create_param(nullptr, k.e.get(), k.n.get(), ctx(),
                                       mont ? BN_mod_exp_mont : nullptr, mc));
      ASSERT_NE(b, nullptr);
      for (int use = 0; use < 70; ++use) {  // across two regenerations
        Bn x(BN_new()), want(BN_new()), ai(BN_new());
        ASSERT_TRUE(BN_rand_range(x.get(), k.n.get()));
        ASSERT_TRUE(BN_mod_exp(want.get(), x.get(), k.d.get(), k.n.get(), ctx()));
        ASSERT_TRUE(BN_BLINDING_convert_ex(x.get(), ai.get(), b.get(), ctx()));
        ASSERT_TRUE(BN_mod_exp(x.get(), x.get(), k.d.get(), k.n.get(), ctx()));
        ASSERT_TRUE(BN_BLINDING_invert_ex(x.get(), ai.get(), b.get(), ctx()));
        ASSERT_EQ(BN_cmp(x.get(), want.get()), 0) << "use " << use << " mont " << mont;
      }
      b.reset();
      BN_MONT_CTX_free(mc);
    }
    // e = 1: convert then invert gives x back.
    Bn one = from_hex("1");
    Blind b(BN_BLINDING_create_param(nullptr, one.get(), k.n.get(), ctx(), nullptr, nullptr));
    ASSERT_NE(b, nullptr);
    Bn x = from_hex("123456789"), x0(BN_dup(x.get()));
    ASSERT_TRUE(BN_BLINDING_convert(x.get(), b.get(), ctx()));
    ASSERT_TRUE(BN_BLINDING_invert(x.get(), b.get(), ctx()));
    EXPECT_EQ(BN_cmp(x.get(), x0.get()), 0);
    EXPECT_TRUE(BN_BLINDING_is_current_thread(b.get()));
    ASSERT_TRUE(BN_BLINDING_lock(b.get()));
    ASSERT_TRUE(BN_BLINDING_unlock(b.get()));
    return;
  }
  FAIL() << "no key";
}

TEST_F(BnBlind, UpdateCountsAndFlags) {
  RandDouble rnd;
  Bn n = from_hex("f4240f"), a = from_hex("7"), ai(BN_new());  // n odd, gcd(7, n) = 1
  ASSERT_NE(BN_mod_inverse(ai.get(), a.get(), n.get(), ctx()), nullptr);
  // Without e: squared at every update, never regenerated, also at 32.
  Blind b(BN_BLINDING_new(a.get(), ai.get(), n.get()));
  ASSERT_NE(b, nullptr);
  Bn x = from_hex("1"), r(BN_new()), expect(BN_dup(a.get()));
  ASSERT_TRUE(BN_BLINDING_convert_ex(x.get(), r.get(), b.get(), ctx()));
  EXPECT_EQ(BN_cmp(x.get(), a.get()), 0);  // first use: no update
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(BN_mod_sqr(expect.get(), expect.get(), n.get(), ctx()));
    ASSERT_TRUE(BN_set_word(x.get(), 1));
    ASSERT_TRUE(BN_BLINDING_convert_ex(x.get(), r.get(), b.get(), ctx()));
    ASSERT_EQ(BN_cmp(x.get(), expect.get()), 0) << i;
    Bn prod(BN_new());
    ASSERT_TRUE(BN_mod_mul(prod.get(), x.get(), r.get(), n.get(), ctx()));
    ASSERT_TRUE(BN_is_one(prod.get()));
  }
  // Both flags: the values stay.
  Blind c(BN_BLINDING_new(a.get(), ai.get(), n.get()));
  BN_BLINDING_set_flags(c.get(), BN_BLINDING_NO_UPDATE | BN_BLINDING_NO_RECREATE);
  EXPECT_EQ(BN_BLINDING_get_flags(c.get()), 3u);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(BN_set_word(x.get(), 1));
    ASSERT_TRUE(BN_BLINDING_convert_ex(x.get(), nullptr, c.get(), ctx()));
    ASSERT_EQ(BN_cmp(x.get(), a.get()), 0);
  }
  // Missing values.
  Blind d(BN_BLINDING_new(nullptr, nullptr, n.get()));
  ERR_clear_error();
  EXPECT_EQ(BN_BLINDING_update(d.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NOT_INITIALIZED);
  EXPECT_EQ(BN_BLINDING_convert(x.get(), d.get(), ctx()), 0);
  EXPECT_EQ(BN_BLINDING_invert(x.get(), d.get(), ctx()), 0);
  ERR_clear_error();
}

TEST_F(BnBlind, ModulusOneFindsNoInverse) {
  RandDouble rnd;
  Bn one = from_hex("1"), e = from_hex("3");
  ERR_clear_error();
  EXPECT_EQ(BN_BLINDING_create_param(nullptr, e.get(), one.get(), ctx(), nullptr, nullptr),
            nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_TOO_MANY_ITERATIONS);
  Blind b(BN_BLINDING_new(nullptr, nullptr, one.get()));
  ASSERT_NE(b, nullptr);
  ERR_clear_error();
  EXPECT_EQ(BN_BLINDING_create_param(b.get(), e.get(), nullptr, ctx(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_TOO_MANY_ITERATIONS);
  // Without e at all, creation fails.
  Bn n = from_hex("b");
  EXPECT_EQ(BN_BLINDING_create_param(nullptr, nullptr, n.get(), ctx(), nullptr, nullptr), nullptr);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test::bn
