// Blinding: round trips through a private exponentiation, the update and regeneration counts,
// the flags, creation that finds no invertible value, and a pair that still matches after an
// update or a regeneration refused memory half-way.
#include <functional>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "support/alloc_sweep.h"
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

// The pair as the object holds it, out of Montgomery form: Ai through invert (which changes
// nothing), A through convert, which first takes the object's next step (an update, or none on
// fresh values). Returns the Ai it held before that step.
Bn pair_after_next_step(BN_BLINDING* b, BN_MONT_CTX* mc, BN_CTX* ctx, Bn& a, Bn& ai) {
  Bn before = from_hex("1");
  EXPECT_TRUE(BN_BLINDING_invert_ex(before.get(), nullptr, b, ctx));
  a = from_hex("1");
  ai = Bn(BN_new());
  EXPECT_TRUE(BN_BLINDING_convert_ex(a.get(), ai.get(), b, ctx));
  if (mc != nullptr) {
    EXPECT_TRUE(BN_from_montgomery(ai.get(), ai.get(), mc, ctx));
  }
  return before;
}

// Ai^e * A = 1 (mod n): A = r^e and Ai = r^-1 for one r.
bool pair_matches(const BIGNUM* a, const BIGNUM* ai, const BIGNUM* e, const BIGNUM* n,
                  BN_CTX* ctx) {
  Bn t(BN_new());
  return BN_mod_exp(t.get(), ai, e, n, ctx) && BN_mod_mul(t.get(), t.get(), a, n, ctx) &&
         BN_is_one(t.get());
}

// One update swept with refused allocations, on a pair that has had `prior` updates (31: the
// update is the regeneration). After every run the pair must match, and the next step must be
// the one still due: the same regeneration after a failed one, else a squaring (or, on fresh
// values whose first update failed, none).
// The pair is made by `make`; e is its exponent (1 for a pair made as A = Ai^-1).
void sweep_update(const std::function<BN_BLINDING*()>& make, const BIGNUM* e, const BIGNUM* n,
                  BN_MONT_CTX* mc, int prior, BN_CTX* ctx) {
  SCOPED_TRACE(::testing::Message() << "prior updates " << prior << " mont " << (mc != nullptr));
  alloc_sweep([&] {
    Blind b;
    BN_CTX* run_ctx = nullptr;
    {
      SweepPause pause;
      b.reset(make());
      EXPECT_NE(b, nullptr);
      if (b == nullptr) return false;
      for (int i = 0; i < prior; ++i) EXPECT_TRUE(BN_BLINDING_update(b.get(), ctx));
      run_ctx = BN_CTX_new();  // empty, so that the update's temporaries are allocated
    }
    const bool ok = BN_BLINDING_update(b.get(), run_ctx) == 1;
    SweepPause pause;
    BN_CTX_free(run_ctx);
    Bn a, ai;
    Bn before = pair_after_next_step(b.get(), mc, ctx, a, ai);
    EXPECT_TRUE(pair_matches(a.get(), ai.get(), e, n, ctx)) << "ok " << ok;
    Bn sq(BN_new());
    EXPECT_TRUE(BN_mod_sqr(sq.get(), before.get(), n, ctx));
    const bool squared = BN_cmp(ai.get(), sq.get()) == 0;
    const bool same = BN_cmp(ai.get(), before.get()) == 0;
    if (ok) {
      EXPECT_TRUE(squared) << "the step after a successful update is a squaring";
    } else if (prior == 0) {
      EXPECT_TRUE(same) << "fresh values whose update failed are still fresh";
    } else {
      EXPECT_TRUE(!squared && !same) << "a failed regeneration is tried again";
    }
    // A later update succeeds and keeps the pair.
    EXPECT_TRUE(BN_BLINDING_update(b.get(), ctx));
    (void)pair_after_next_step(b.get(), mc, ctx, a, ai);
    EXPECT_TRUE(pair_matches(a.get(), ai.get(), e, n, ctx)) << "ok " << ok;
    return ok;
  });
}

TEST_F(BnBlind, RefusedMemoryLeavesThePairWhole) {
  RandDouble rnd;
  Key k = make_key(ctx());
  BN_MONT_CTX* mc = BN_MONT_CTX_new();
  ASSERT_NE(mc, nullptr);
  ASSERT_TRUE(BN_MONT_CTX_set(mc, k.n.get(), ctx()));
  for (BN_MONT_CTX* m : {static_cast<BN_MONT_CTX*>(nullptr), mc}) {
    auto make = [&] {
      return BN_BLINDING_create_param(nullptr, k.e.get(), k.n.get(), ctx(),
                                      m != nullptr ? BN_mod_exp_mont : nullptr, m);
    };
    sweep_update(make, k.e.get(), k.n.get(), m, 0, ctx());   // a squaring of fresh values
    sweep_update(make, k.e.get(), k.n.get(), m, 31, ctx());  // the regeneration
  }
  BN_MONT_CTX_free(mc);
  // A one-word Ai and a full-length A: only the second squaring needs longer temporaries, so a
  // refusal can fall between the two.
  Bn ai = from_hex("7"), a(BN_new()), one = from_hex("1");
  ASSERT_NE(BN_mod_inverse(a.get(), ai.get(), k.n.get(), ctx()), nullptr);
  sweep_update([&] { return BN_BLINDING_new(a.get(), ai.get(), k.n.get()); }, one.get(), k.n.get(),
               nullptr, 0, ctx());
}

}  // namespace
}  // namespace tsrl::test::bn
