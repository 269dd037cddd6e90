// Montgomery arithmetic: set-up values, every path of the word-routine dispatcher, the cached
// context, copies and comparisons.
#include <thread>

#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnMont = BnTest;

// Lets a unique_ptr release the context, also if a fatal check leaves the test early.
struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using Mont = std::unique_ptr<BN_MONT_CTX, MontFree>;

TEST_F(BnMont, InverseWordsOfTheModulus) {
  Mont mont(BN_MONT_CTX_new());
  ASSERT_NE(mont, nullptr);
  EXPECT_EQ(mont->flags, BN_FLG_MALLOCED);
  Bn n = from_hex("10000000000000001");  // 2^64 + 1: N = 1 mod 2^64
  ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), n.get(), ctx()));
  // n0 holds -N^-1 mod 2^64 in two 32-bit words, low one first. N is 1 modulo 2^64, so this is -1,
  // all ones. The modulus takes three words, hence R = 2^96.
  EXPECT_EQ(mont->n0[0], 0xFFFFFFFFu);
  EXPECT_EQ(mont->n0[1], 0xFFFFFFFFu);
  EXPECT_EQ(mont->ri, 96);
  // An even modulus has no Montgomery form.
  ERR_clear_error();
  Bn even = from_hex("10000000000000002");
  EXPECT_EQ(BN_MONT_CTX_set(mont.get(), even.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NO_INVERSE);
  ERR_clear_error();
  Bn three = from_hex("3");
  // Reuses the context after a refused modulus. 3 * 0x5555555555555555 is 2^64 - 1, that is -1,
  // which gives the low word expected here; one word makes R = 2^32.
  ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), three.get(), ctx()));
  EXPECT_EQ(mont->n0[0], 0x55555555u);
  EXPECT_EQ(mont->ri, 32);
  // RR is R^2 mod N padded to N's length.
  Bn m = from_hex("ffffffff00000000000000000000000000000001");
  ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), m.get(), ctx()));
  EXPECT_EQ(mont->RR.top, m->top);
  Bn rr(BN_new()), want(BN_new());
  // N has five words, so ri is 160 and R^2 is the single bit 320.
  ASSERT_TRUE(BN_set_bit(rr.get(), 2 * mont->ri));
  ASSERT_TRUE(BN_mod(want.get(), rr.get(), m.get(), ctx()));
  // Works on a copy because RR may carry leading zero words, which have to be trimmed before the
  // hex forms can be compared.
  Bn got(BN_dup(&mont->RR));
  bn_correct_top(got.get());
  EXPECT_EQ(to_hex(got.get()), to_hex(want.get()));
  // -N^-1 mod 2^64 times N is -1 mod 2^64.
  const uint64_t n0 = mont->n0[0] | (static_cast<uint64_t>(mont->n0[1]) << 32);
  const uint64_t nlow = m->d[0] | (static_cast<uint64_t>(m->d[1]) << 32);
  // The unsigned product wraps modulo 2^64, which is exactly the reduction wanted.
  EXPECT_EQ(n0 * nlow, ~uint64_t{0});
}

TEST_F(BnMont, SetRefusesEvenAndZeroModuli) {
  Mont mont(BN_MONT_CTX_new());
  Bn even = from_hex("123456"), zero(BN_new());
  ERR_clear_error();
  EXPECT_EQ(BN_MONT_CTX_set(mont.get(), zero.get(), ctx()), 0);
  // A zero modulus fails without an error entry and an even one leaves an entry, so callers must
  // test the return value and not the error queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(BN_MONT_CTX_set(mont.get(), even.get(), ctx()), 0);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  EXPECT_EQ(ctx()->used, 0u);
}

// Word counts that take each path: 1 and 3 decline (below 4), 4, 8, 32 and 64 take the 4x
// routine, 5 and 31 the word-by-word routine, 33 declines there.
TEST_F(BnMont, RoundTripAndProductsForEveryDispatchPath) {
  Rng rng;
  for (int words : {1, 2, 3, 4, 5, 8, 16, 31, 32, 33, 64}) {
    Bn n = rng.number(words, false);
    // Montgomery reduction needs an odd modulus, so the random one is forced odd.
    n->d[0] |= 1;
    Mont mont(BN_MONT_CTX_new());
    ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), n.get(), ctx()));
    for (int k = 0; k < 6; ++k) {
      Bn a(BN_new()), b(BN_new());
      Bn ra = rng.number(words, false), rb = rng.number(words, false);
      // Operands are brought below N first, since the round trip returns the reduced value and
      // would not match a larger input.
      ASSERT_TRUE(BN_nnmod(a.get(), ra.get(), n.get(), ctx()));
      ASSERT_TRUE(BN_nnmod(b.get(), rb.get(), n.get(), ctx()));
      // The first round sends zero through every path.
      if (k == 0) BN_zero(a.get());
      Bn am(BN_new()), bm(BN_new()), pm(BN_new()), back(BN_new()), want(BN_new());
      ASSERT_TRUE(BN_to_montgomery(am.get(), a.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_to_montgomery(bm.get(), b.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_from_montgomery(back.get(), am.get(), mont.get(), ctx()));
      ASSERT_EQ(to_hex(back.get()), to_hex(a.get())) << words << " words";
      // The product of aR and bR is multiplied by R^-1, leaving abR; converting back leaves ab.
      // With N = 7 and R = 2^32, which is 4 mod 7: 3 and 5 become 5 and 6, 5 * 6 * 2 = 4 mod 7,
      // and 4 * 2 = 1 = 15 mod 7.
      ASSERT_TRUE(BN_mod_mul_montgomery(pm.get(), am.get(), bm.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_from_montgomery(back.get(), pm.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_mod_mul(want.get(), a.get(), b.get(), n.get(), ctx()));
      ASSERT_EQ(to_hex(back.get()), to_hex(want.get())) << words << " words";
      // Squaring entry (same array) against a product with a copy.
      Bn copy(BN_dup(am.get())), sq(BN_new()), mul(BN_new());
      ASSERT_TRUE(BN_mod_mul_montgomery(sq.get(), am.get(), am.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_mod_mul_montgomery(mul.get(), am.get(), copy.get(), mont.get(), ctx()));
      ASSERT_EQ(to_hex(sq.get()), to_hex(mul.get())) << words << " words";
      // In place.
      ASSERT_TRUE(BN_mod_mul_montgomery(am.get(), am.get(), bm.get(), mont.get(), ctx()));
      ASSERT_EQ(to_hex(am.get()), to_hex(pm.get()));
      // The fixed-length forms keep N's length.
      Bn f(BN_new());
      // These forms do not trim leading zeros, so the length reveals nothing about the value. A
      // caller that needs a normal number has to correct top afterwards.
      ASSERT_TRUE(bn_mul_mont_fixed_top(f.get(), bm.get(), bm.get(), mont.get(), ctx()));
      ASSERT_TRUE(bn_from_mont_fixed_top(f.get(), f.get(), mont.get(), ctx()));
      EXPECT_EQ(f->top, n->top);
    }
  }
  EXPECT_EQ(ctx()->used, 0u);
}

// Products and squares for every word count from 4 to 72 and for long moduli on both sides of
// the limb paths' bounds up to the largest the word routines take, with moduli and operands of
// all-ones words that carry through every column, against Python.
TEST_F(BnMont, ProductsAndSquaresOfEveryWordCountAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<int> counts;
  for (int n = 4; n <= 72; ++n) counts.push_back(n);
  for (int n : {96, 127, 128, 255, 256, 257, 258, 512, 1023, 1024}) counts.push_back(n);
  std::vector<std::string> lines, got;
  for (int words : counts) {
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass uses N = 2^(32 * words) - 1, for which n0 is 1, since N is -1 modulo 2^64.
      Bn n = pass == 0 ? rng.number(words, false)
                       : from_words(std::vector<BN_ULONG>(static_cast<size_t>(words), 0xFFFFFFFFu));
      n->d[0] |= 1;
      Mont mont(BN_MONT_CTX_new());
      ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), n.get(), ctx()));
      Bn a(BN_new()), b(BN_new()), raw = rng.number(words, false);
      ASSERT_TRUE(BN_nnmod(b.get(), raw.get(), n.get(), ctx()));
      // a = n - 1, the largest operand.
      ASSERT_TRUE(BN_sub(a.get(), n.get(), BN_value_one()));
      Bn am(BN_new()), bm(BN_new()), r(BN_new());
      ASSERT_TRUE(BN_to_montgomery(am.get(), a.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_to_montgomery(bm.get(), b.get(), mont.get(), ctx()));
      const std::string tail = " " + to_hex(n.get());
      ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), am.get(), bm.get(), mont.get(), ctx()));
      ASSERT_TRUE(BN_from_montgomery(r.get(), r.get(), mont.get(), ctx()));
      lines.push_back("modmul " + to_hex(a.get()) + " " + to_hex(b.get()) + tail);
      got.push_back(to_hex(r.get()));
      // Passing the same number twice takes the squaring entry, once for the largest operand and
      // once for a random one.
      for (BIGNUM* x : {am.get(), bm.get()}) {
        ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), x, x, mont.get(), ctx()));
        ASSERT_TRUE(BN_from_montgomery(r.get(), r.get(), mont.get(), ctx()));
        // The request to Python needs the plain value, not the Montgomery form that x points to.
        const std::string v = to_hex(x == am.get() ? a.get() : b.get());
        lines.push_back("modmul " + v + " " + v + tail);
        got.push_back(to_hex(r.get()));
      }
    }
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  // Makes sure there is an answer for every request before they are matched by index.
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// The reduction alone, of inputs of twice the modulus's length up to N R - 1 (random ones and
// the largest, against moduli of random and of all-ones words), for odd and even word counts
// on both sides of the limb path, against Python's T R^-1 mod N.
TEST_F(BnMont, ReductionOfDoubleLengthInputsAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  for (int words : {1, 2, 3, 4, 5, 8, 12, 16, 17, 31, 32, 33, 64, 96, 128, 255, 256, 1024}) {
    for (int pass = 0; pass < 2; ++pass) {
      Bn n = pass == 0 ? rng.number(words, false)
                       : from_words(std::vector<BN_ULONG>(static_cast<size_t>(words), 0xFFFFFFFFu));
      n->d[0] |= 1;
      Mont mont(BN_MONT_CTX_new());
      ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), n.get(), ctx()));
      Bn nr(BN_new()), top(BN_new()), r(BN_new()), rbits(BN_new());
      // Shifting by the modulus's full word length multiplies N by R. Reduction accepts inputs
      // below N R, so N R - 1 is the largest possible one.
      ASSERT_TRUE(BN_lshift(nr.get(), n.get(), 32 * words));
      ASSERT_TRUE(BN_sub(top.get(), nr.get(), BN_value_one()));
      ASSERT_TRUE(BN_set_bit(rbits.get(), 32 * words));
      Bn raw = rng.number(2 * words, false), t(BN_new());
      // A random number of twice the length may exceed N R, so it is reduced into range.
      ASSERT_TRUE(BN_nnmod(t.get(), raw.get(), nr.get(), ctx()));
      for (const BIGNUM* x : {t.get(), top.get()}) {
        ASSERT_TRUE(BN_from_montgomery(r.get(), x, mont.get(), ctx()));
        // Asks for x^1 * R^-1 mod N, with R passed as the number whose single set bit is 32 *
        // words.
        lines.push_back("pow2mod " + to_hex(x) + " 1 " + to_hex(rbits.get()) + " -1 " +
                        to_hex(n.get()));
        got.push_back(to_hex(r.get()));
      }
    }
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnMont, WordRoutineDeclinesAndComputes) {
  Rng rng;
  for (int num : {3, 4, 6, 8, 31, 32, 33, 36}) {
    Bn n = rng.number(num, false);
    n->d[0] |= 1;
    Mont mont(BN_MONT_CTX_new());
    ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), n.get(), ctx()));
    std::vector<BN_ULONG> a(static_cast<size_t>(num)), r(static_cast<size_t>(num));
    Bn x(BN_new()), red(BN_new());
    Bn raw = rng.number(num, false);
    ASSERT_TRUE(BN_nnmod(red.get(), raw.get(), n.get(), ctx()));
    // The word routine reads exactly num words, so a residue that came out shorter is padded with
    // zeros.
    ASSERT_TRUE(bn_copy_words(a.data(), red.get(), num));
    const int took = bn_mul_mont(r.data(), a.data(), a.data(), n->d, mont->n0, num);
    // The routine returns 0 when it declines. 3 is too short, 6 and 31 pass as being under 32, 36
    // passes as a multiple of 4, and 33 is neither.
    const bool expect = num >= 4 && (num % 4 == 0 || num < 32);
    EXPECT_EQ(took != 0, expect) << num;
    if (took) {
      Bn want(BN_new()), in = from_words(a), got = from_words(r);
      // The operand is not converted first: both sides compute a * a * R^-1 mod N, so the raw
      // results can be compared once leading zeros are trimmed.
      ASSERT_TRUE(BN_mod_mul_montgomery(want.get(), in.get(), in.get(), mont.get(), ctx()));
      bn_correct_top(got.get());
      EXPECT_EQ(to_hex(got.get()), to_hex(want.get())) << num;
    }
  }
}

TEST_F(BnMont, CopyEqualityAndKnownValues) {
  // The two moduli differ only in the last hex digit.
  Bn n = from_hex("c7f1d2a3b4e5f60718293a4b5c6d7e8f9"),
     m = from_hex("c7f1d2a3b4e5f60718293a4b5c6d7e8fb");
  Mont a(BN_MONT_CTX_new()), b(BN_MONT_CTX_new()), c(BN_MONT_CTX_new());
  ASSERT_TRUE(BN_MONT_CTX_set(a.get(), n.get(), ctx()));
  ASSERT_EQ(BN_MONT_CTX_copy(b.get(), a.get()), b.get());
  EXPECT_EQ(BN_MONT_CTX_copy(a.get(), a.get()), a.get());
  EXPECT_EQ(tsrl_bn_mont_ctx_eq(a.get(), b.get()), 1);  // both malloced
  BN_MONT_CTX local;
  // A context on the stack lacks the malloced flag, and equality compares flags too, so it differs
  // from a although the modulus is the same. It still has to be freed for the numbers inside it.
  BN_MONT_CTX_init(&local);
  ASSERT_EQ(BN_MONT_CTX_copy(&local, a.get()), &local);
  EXPECT_EQ(tsrl_bn_mont_ctx_eq(a.get(), &local), 0);  // flags differ
  EXPECT_EQ(to_hex(&local.N), to_hex(n.get()));
  BN_MONT_CTX_free(&local);
  ASSERT_TRUE(BN_MONT_CTX_set(c.get(), m.get(), ctx()));
  EXPECT_EQ(tsrl_bn_mont_ctx_eq(a.get(), c.get()), 0);

  // Filling from known values reproduces the computed context.
  Mont d(BN_MONT_CTX_new());
  // Room for RR in whole bytes, rounded up: 129 bits would take 17.
  std::vector<unsigned char> rr(static_cast<size_t>(BN_num_bits(&a->RR) + 7) / 8);
  BN_bn2bin(&a->RR, rr.data());
  ASSERT_TRUE(
      tsrl_bn_mont_ctx_set(d.get(), n.get(), a->ri, rr.data(), rr.size(), a->n0[0], a->n0[1]));
  // d comes from the heap like a, so the flags agree and the comparison can succeed.
  EXPECT_EQ(tsrl_bn_mont_ctx_eq(a.get(), d.get()), 1);
}

TEST_F(BnMont, LockedSetUpPublishesOneContext) {
  CRYPTO_RWLOCK* lock = CRYPTO_THREAD_lock_new();
  ASSERT_NE(lock, nullptr);
  Bn n = from_hex("f123456789abcdef1");
  BN_MONT_CTX* cached = nullptr;
  // The first call finds the slot empty, builds a context and stores it. Later calls return the
  // stored pointer, which the caller must not free while the slot is in use.
  BN_MONT_CTX* first = BN_MONT_CTX_set_locked(&cached, lock, n.get(), ctx());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cached, first);
  EXPECT_EQ(BN_MONT_CTX_set_locked(&cached, lock, n.get(), ctx()), first);

  // Several tasks racing on an empty slot all get the one published context.
  BN_MONT_CTX* shared = nullptr;
  std::byte* block = opener().data();
  std::vector<BN_MONT_CTX*> got(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; each thread then writes
    // its own element of got.
    threads.emplace_back([&, i] {
      // A new thread has to install the opener's data block itself before it calls the library. It
      // also makes its own BN_CTX, which threads may not share.
      frame::DataBaseGuard guard(block);
      BN_CTX* c = BN_CTX_new();
      got[i] = BN_MONT_CTX_set_locked(&shared, lock, n.get(), c);
      BN_CTX_free(c);
    });
  }
  // All threads must have ended before got and shared are read without the lock.
  for (auto& t : threads) t.join();
  for (BN_MONT_CTX* g : got) EXPECT_EQ(g, shared);
  // The four results are one and the same object, so it is freed once. The same holds for first,
  // which is also what cached points to.
  BN_MONT_CTX_free(shared);
  BN_MONT_CTX_free(first);
  CRYPTO_THREAD_lock_free(lock);
}

}  // namespace
}  // namespace tsrl::test::bn
