// Key generation: prime counts, the front end's choice, SP 800-56B, X9.31, reproducibility with
// seeded draws, the failure paths and the key checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rsa_support.h"

namespace tsrl::test::rsa {
namespace {

// Generates RSA keys through the multi-prime, SP 800-56B, X9.31 and older entry points, then
// checks sound and deliberately damaged keys. Successful generation draws from fixed seeds,
// through generated_key or a SeededDraws object in scope, so each run sees the same keys.
// RsaGenTest covers generation, its limits and its failure paths, while RsaCheckTest makes one
// 1024-bit key per test and damages copies of it. Failures are told apart by the reason on the
// error queue, so the queue is emptied between cases that read it.
class RsaGenTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Encodes the private key so that two keys can be compared in all their parts at once. Because
  // out starts as null, i2d allocates the buffer, which is copied and then freed here. A failed
  // encoding gives an empty result.
  Bytes der(const RSA* r) {
    unsigned char* out = nullptr;
    int len = i2d_RSAPrivateKey(r, &out);
    if (len <= 0) return {};
    Bytes b(out, out + len);
    CRYPTO_free(out, __FILE__, __LINE__);
    return b;
  }
};

TEST_F(RsaGenTest, PrimeCountsAndTheirLimits) {
  struct Case {
    int bits;
    int primes;
    bool ok;
  };
  // Three primes are allowed from 1024 bits, so 1023 is just too short. Four are too many for 1024
  // bits, and a single prime is refused at any size.
  constexpr Case kCases[] = {{1024, 2, true}, {1024, 3, true},  {1023, 3, false},
                             {512, 2, true},  {1024, 4, false}, {1024, 1, false}};
  for (const Case& c : kCases) {
    RsaPtr r = generated_key(c.bits, c.primes, 0x100 + c.bits + c.primes);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.bits << "/" << c.primes;
    if (!r) {
      EXPECT_EQ(last_rsa_reason(), RSA_R_KEY_PRIME_NUM_INVALID);
      // Cleared so that the next refused case reads its own reason and not this one.
      ERR_clear_error();
      continue;
    }
    EXPECT_EQ(RSA_bits(r.get()), c.bits);
    // The extra count leaves out p and q, so three primes give 1. The version follows it: 0 for
    // two primes, 1 for more.
    EXPECT_EQ(RSA_get_multi_prime_extra_count(r.get()), c.primes - 2);
    EXPECT_EQ(RSA_get_version(r.get()), c.primes > 2 ? 1 : 0);
    EXPECT_GT(BN_cmp(RSA_get0_p(r.get()), RSA_get0_q(r.get())), 0);
    EXPECT_EQ(RSA_check_key(r.get()), 1);
  }
}

// Four primes need 4096 bits and five 8192: generated once each from a fixed seed.
void check_large(int bits, int primes, uint64_t seed) {
  // The last argument is the public exponent.
  RsaPtr r = generated_key(bits, primes, seed, 3);
  ASSERT_TRUE(r) << primes;
  EXPECT_EQ(RSA_bits(r.get()), bits);
  EXPECT_EQ(RSA_get_multi_prime_extra_count(r.get()), primes - 2);
  EXPECT_EQ(RSA_check_key(r.get()), 1);
  int num = RSA_size(r.get());
  Bytes msg(static_cast<size_t>(num), 0x21), enc(msg.size()), dec(msg.size());
  // Without padding the block is taken as a number and must be below n. The modulus fills its top
  // byte, so a leading zero byte guarantees that.
  msg[0] = 0;
  ASSERT_EQ(RSA_public_encrypt(num, msg.data(), enc.data(), r.get(), RSA_NO_PADDING), num);
  ASSERT_EQ(RSA_private_decrypt(num, enc.data(), dec.data(), r.get(), RSA_NO_PADDING), num);
  EXPECT_EQ(dec, msg);
}

TEST_F(RsaGenTest, FourPrimes) {
#ifdef TESSREL_TEST_EMULATED
  // The skip returns from the test, so the generation below is not reached.
  GTEST_SKIP() << "4096-bit generation is too slow under the emulator";
#endif
  check_large(4096, 4, 5);
}

TEST_F(RsaGenTest, FivePrimes) {
#ifdef TESSREL_TEST_EMULATED
  GTEST_SKIP() << "8192-bit generation is too slow under the emulator";
#endif
  check_large(8192, 5, 1);
}

TEST_F(RsaGenTest, ReproducibleFromTheDraws) {
  // The draws are the only source of variation: seed 77 twice gives byte for byte the same key,
  // and 78 gives another.
  RsaPtr a = generated_key(1024, 2, 77), b = generated_key(1024, 2, 77),
         c = generated_key(1024, 2, 78);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(der(a.get()), der(b.get()));
  EXPECT_NE(der(a.get()), der(c.get()));
}

TEST_F(RsaGenTest, ExponentChecks) {
  struct Case {
    int bits;
    unsigned long e;
    int reason;
  };
  // 511 is one bit below the smallest size accepted above. The exponent 4 is refused as even and 1
  // as too small.
  constexpr Case kCases[] = {{511, 3, RSA_R_KEY_SIZE_TOO_SMALL},
                             {1024, 4, RSA_R_PUB_EXPONENT_OUT_OF_RANGE},
                             {1024, 1, RSA_R_PUB_EXPONENT_OUT_OF_RANGE}};
  for (const Case& c : kCases) {
    EXPECT_FALSE(generated_key(c.bits, 2, 1, c.e)) << c.bits << " " << c.e;
    EXPECT_EQ(last_rsa_reason(), c.reason);
    ERR_clear_error();
  }
  RsaPtr r(RSA_new());
  // This entry point needs an explicit exponent. RSA_generate_key_ex, by contrast, accepts null at
  // 2048 bits and uses 65537.
  EXPECT_EQ(RSA_generate_multi_prime_key(r.get(), 1024, 2, nullptr, nullptr), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_BAD_E_VALUE);
}

// Callback counts by event number, kept global because the callback is a plain function.
int g_events[4];
int stop_at_first_accept(int event, int, BN_GENCB*) {
  // The range test keeps an unexpected event number from indexing outside the array. Returning 0
  // at event 3 tells the generator to stop.
  if (event >= 0 && event < 4) ++g_events[event];
  return event == 3 ? 0 : 1;
}

TEST_F(RsaGenTest, ProgressCallbackCanStop) {
  SeededDraws draws(5);
  BN_GENCB* cb = BN_GENCB_new();
  BN_GENCB_set(cb, stop_at_first_accept, nullptr);
  RsaPtr r(RSA_new());
  BnPtr e(BN_new());
  ASSERT_TRUE(BN_set_word(e.get(), 3));
  // The counter is global, so it is zeroed before use.
  g_events[3] = 0;
  EXPECT_EQ(RSA_generate_key_ex(r.get(), 1024, e.get(), cb), 0);
  // Exactly one such event shows that generation ended at once, without going on to another prime.
  EXPECT_EQ(g_events[3], 1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_BN_LIB));
  BN_GENCB_free(cb);
}

// A draw source that fails.
int failing_source(TSRL_LIB_CTX*, unsigned char*, size_t, unsigned int, int) { return 0; }

TEST_F(RsaGenTest, FailingRandomSource) {
  // The source is shared by the whole program. The previous one is kept and put back at the end,
  // or later tests would fail in their draws too.
  tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&failing_source);
  RsaPtr r(RSA_new());
  BnPtr e(BN_new());
  ASSERT_TRUE(BN_set_word(e.get(), 65537));
  EXPECT_EQ(RSA_generate_key_ex(r.get(), 1024, e.get(), nullptr), 0);
  // With e = 65537, 2048 bits goes through the SP 800-56B generator and 1024 through the
  // multi-prime one, so both have to pass the failure on. No p may be left in the key afterwards.
  RsaPtr r2(RSA_new());
  EXPECT_EQ(RSA_generate_key_ex(r2.get(), 2048, e.get(), nullptr), 0);
  EXPECT_EQ(RSA_get0_p(r2.get()), nullptr);
  tsrl_bn_set_rand_source(prev);
}

TEST_F(RsaGenTest, Sp800_56bTwoThousandFortyEight) {
#ifdef TESSREL_TEST_EMULATED
  GTEST_SKIP() << "2048-bit generation is too slow under the emulator";
#endif
  SeededDraws draws(0x56b);
  RsaPtr r(RSA_new());
  // e = 65537 takes the SP 800-56B road at 2048 bits.
  ASSERT_EQ(RSA_generate_key_ex(r.get(), 2048, nullptr, nullptr), 1);
  const RSA* k = r.get();
  EXPECT_EQ(RSA_bits(k), 2048);
  EXPECT_TRUE(BN_is_word(RSA_get0_e(k), 65537));
  EXPECT_GT(BN_cmp(RSA_get0_p(k), RSA_get0_q(k)), 0);
  // More than 1024 bits means d is at least 2^1024, that is 2^(nlen/2), so a short private
  // exponent would be caught.
  EXPECT_GT(BN_num_bits(RSA_get0_d(k)), 1024);
  BN_CTX* ctx = BN_CTX_new();
  BnPtr diff(BN_new()), lcm(BN_new()), gcd(BN_new()), p1(BN_new()), q1(BN_new()), p1q1(BN_new()),
      t(BN_new());
  EXPECT_EQ(tsrl_rsa_check_pminusq_diff(diff.get(), RSA_get0_p(k), RSA_get0_q(k), 2048), 1);
  ASSERT_EQ(tsrl_rsa_get_lcm(ctx, RSA_get0_p(k), RSA_get0_q(k), lcm.get(), gcd.get(), p1.get(),
                             q1.get(), p1q1.get()),
            1);
  // d is reduced modulo lcm(p - 1, q - 1), not (p - 1)(q - 1).
  EXPECT_LT(BN_cmp(RSA_get0_d(k), lcm.get()), 0);
  // The defining relation of the pair: e times d leaves 1 modulo the lcm.
  ASSERT_TRUE(BN_mod_mul(t.get(), RSA_get0_d(k), RSA_get0_e(k), lcm.get(), ctx));
  EXPECT_TRUE(BN_is_one(t.get()));
  BN_CTX_free(ctx);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_keypair(k, nullptr, 112, 2048), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_public(k), 1);
  EXPECT_EQ(RSA_check_key(k), 1);
  // e = 3 stays with the multi-prime generator.
  RsaPtr small_e(RSA_new());
  BnPtr three(BN_new());
  ASSERT_TRUE(BN_set_word(three.get(), 3));
  ASSERT_EQ(RSA_generate_key_ex(small_e.get(), 2048, three.get(), nullptr), 1);
  EXPECT_TRUE(BN_is_word(RSA_get0_e(small_e.get()), 3));
}

TEST_F(RsaGenTest, Sp800_56bPieces) {
  BnPtr e(BN_new());
  ASSERT_TRUE(BN_set_word(e.get(), 65537));
  RsaPtr r(RSA_new());
  BN_CTX* ctx = BN_CTX_new();
  // 2047 is one bit below the smallest size this generator takes.
  EXPECT_EQ(tsrl_rsa_fips186_4_gen_prob_primes(r.get(), nullptr, 2047, e.get(), ctx, nullptr), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_KEY_SIZE_TOO_SMALL);
  BnPtr even(BN_new());
  // 65536 is even and just below 65537, the exponent accepted elsewhere in these tests.
  ASSERT_TRUE(BN_set_word(even.get(), 65536));
  EXPECT_EQ(tsrl_rsa_fips186_4_gen_prob_primes(r.get(), nullptr, 2048, even.get(), ctx, nullptr),
            0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_PUB_EXPONENT_OUT_OF_RANGE);
  // |a - b| against 2^(nlen/2 - 100).
  BnPtr a(BN_new()), b(BN_new()), diff(BN_new());
  // Equal values differ by zero, the plainest case of primes too close together.
  ASSERT_TRUE(BN_set_word(b.get(), 12345) && BN_copy(a.get(), b.get()));
  EXPECT_EQ(tsrl_rsa_check_pminusq_diff(diff.get(), a.get(), b.get(), 2048), 0);
  BnPtr step(BN_new());
  // For 2048 bits the bound is 2^(1024 - 100) = 2^924. A difference of exactly that is still
  // refused and one more is accepted, so the comparison is strict.
  ASSERT_TRUE(BN_set_bit(step.get(), 1024 - 100) && BN_add(a.get(), b.get(), step.get()));
  EXPECT_EQ(tsrl_rsa_check_pminusq_diff(diff.get(), a.get(), b.get(), 2048), 0);
  ASSERT_TRUE(BN_add_word(a.get(), 1));
  EXPECT_EQ(tsrl_rsa_check_pminusq_diff(diff.get(), a.get(), b.get(), 2048), 1);
  // With the operands swapped the result is the same, as the absolute difference is what counts.
  EXPECT_EQ(tsrl_rsa_check_pminusq_diff(diff.get(), b.get(), a.get(), 2048), 1);
  // A 2048-bit modulus goes with strength 112, and -1 means that no strength is asked for. 128 is
  // refused even though it is only a little higher.
  EXPECT_EQ(tsrl_rsa_sp800_56b_validate_strength(2048, 112), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_validate_strength(2048, -1), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_validate_strength(2048, 128), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_STRENGTH);
  // The prime bound is ceil(sqrt(2) 2^255): its square is just above 2^511.
  BnPtr sq(BN_new()), two511(BN_new()), below(BN_dup(tsrl_rsa_sqrt2_bound()));
  // The square of sqrt(2) 2^255 is 2^511, which is no perfect square. The rounded-up bound must
  // therefore square to more than 2^511, and the bound less one to less.
  ASSERT_TRUE(BN_sqr(sq.get(), tsrl_rsa_sqrt2_bound(), ctx) && BN_set_bit(two511.get(), 511));
  EXPECT_GT(BN_cmp(sq.get(), two511.get()), 0);
  ASSERT_TRUE(BN_sub_word(below.get(), 1) && BN_sqr(sq.get(), below.get(), ctx));
  EXPECT_LT(BN_cmp(sq.get(), two511.get()), 0);
  BN_CTX_free(ctx);
}

TEST_F(RsaGenTest, X931Keys) {
  SeededDraws draws(0x931);
  RsaPtr r(RSA_new());
  BnPtr e(BN_new());
  ASSERT_TRUE(BN_set_word(e.get(), 65537));
  ASSERT_EQ(RSA_X931_generate_key_ex(r.get(), 1024, e.get(), nullptr), 1);
  EXPECT_EQ(RSA_bits(r.get()), 1024);
  EXPECT_EQ(RSA_check_key(r.get()), 1);
  RsaPtr bad(RSA_new());
  EXPECT_EQ(RSA_X931_generate_key_ex(bad.get(), 1000, e.get(), nullptr), 0);
  ERR_clear_error();
  // Only Xp: p is derived and the key waits for q.
  RsaPtr half(RSA_new());
  BnPtr xp(BN_new()), xp1(BN_new()), xp2(BN_new());
  // These draws come from the seeded source too. Setting the top two bits of Xp puts it in the
  // upper quarter of the 512-bit range.
  ASSERT_TRUE(BN_priv_rand(xp.get(), 512, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY) &&
              BN_priv_rand(xp1.get(), 101, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) &&
              BN_priv_rand(xp2.get(), 101, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
  // The three inputs for q are null. The return value 2 sets this half-finished key apart from a
  // complete one, which gives 1.
  ASSERT_EQ(RSA_X931_derive_ex(half.get(), nullptr, nullptr, nullptr, nullptr, xp1.get(), xp2.get(),
                               xp.get(), nullptr, nullptr, nullptr, e.get(), nullptr),
            2);
  EXPECT_NE(RSA_get0_p(half.get()), nullptr);
  EXPECT_EQ(RSA_get0_q(half.get()), nullptr);
}

TEST_F(RsaGenTest, OldEntryPoint) {
  SeededDraws draws(0x01d);
  // The older call takes the exponent as a plain number and returns a new key, which the pointer
  // owns.
  RsaPtr r(RSA_generate_key(512, 3, nullptr, nullptr));
  ASSERT_TRUE(r);
  EXPECT_TRUE(BN_is_word(RSA_get0_e(r.get()), 3));
  EXPECT_EQ(RSA_check_key(r.get()), 1);
}

class RsaCheckTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_ = generated_key(1024, 2, 0xc4ec);
    ASSERT_TRUE(key_);
  }
  void TearDown() override {
    // The key is released while the base fixture's set-up is still in place.
    key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The RSA reasons on the queue, oldest first, emptying it.
  static std::vector<int> reasons() {
    std::vector<int> out;
    // ERR_get_error removes what it returns and gives 0 once the queue is empty. Errors of other
    // libraries are taken off as well but not listed, so a test can compare the exact list of RSA
    // reasons.
    for (unsigned long e; (e = ERR_get_error()) != 0;)
      if (ERR_GET_LIB(e) == ERR_LIB_RSA) out.push_back(ERR_GET_REASON(e));
    return out;
  }
  // The reference key. Tests alter duplicates of it, so it stays valid throughout a test.
  RsaPtr key_;
};

TEST_F(RsaCheckTest, DefectsAreEachReported) {
  RsaPtr k(RSAPrivateKey_dup(key_.get()));
  // iqmp + p is still an inverse of q modulo p, but it is not the reduced value. The check
  // compares exactly, and nothing else in the key is wrong, so just one reason appears.
  ASSERT_TRUE(BN_add(k->iqmp, k->iqmp, k->p));
  EXPECT_EQ(RSA_check_key(k.get()), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_IQMP_NOT_INVERSE_OF_Q});

  k.reset(RSAPrivateKey_dup(key_.get()));
  ASSERT_TRUE(BN_set_word(k->e, 1));
  EXPECT_EQ(RSA_check_key(k.get()), 0);
  std::vector<int> got = reasons();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), RSA_R_BAD_E_VALUE);
  // A bad exponent also upsets other checks, but its own reason must come first and only once.
  EXPECT_EQ(std::count(got.begin(), got.end(), RSA_R_BAD_E_VALUE), 1);

  k.reset(RSAPrivateKey_dup(key_.get()));
  ASSERT_TRUE(BN_set_word(k->e, 2));
  EXPECT_EQ(RSA_check_key(k.get()), 0);
  got = reasons();
  EXPECT_EQ(std::count(got.begin(), got.end(), RSA_R_BAD_E_VALUE), 1);
  EXPECT_GT(got.size(), 1u);  // the other checks still ran

  k.reset(RSAPrivateKey_dup(key_.get()));
  // Adding 2 keeps p odd but breaks the product. Other checks may fail as well, so the reason is
  // searched for instead of comparing the whole list.
  ASSERT_TRUE(BN_add_word(k->p, 2));
  EXPECT_EQ(RSA_check_key(k.get()), 0);
  got = reasons();
  EXPECT_NE(std::find(got.begin(), got.end(), RSA_R_N_DOES_NOT_EQUAL_P_Q), got.end());

  // Without CRT values the CRT tests are skipped.
  k.reset(RSA_new());
  // The set0 calls take ownership of what they are given, hence the duplicates.
  ASSERT_EQ(RSA_set0_key(k.get(), BN_dup(key_->n), BN_dup(key_->e), BN_dup(key_->d)), 1);
  ASSERT_EQ(RSA_set0_factors(k.get(), BN_dup(key_->p), BN_dup(key_->q)), 1);
  EXPECT_EQ(RSA_check_key(k.get()), 1);
  BN_CTX* ctx = BN_CTX_new();
  EXPECT_EQ(tsrl_rsa_check_crt_components(k.get(), ctx), 1);
  BN_CTX_free(ctx);

  // A public copy has no private values to check, which is reported as missing instead of as a
  // mismatch.
  RsaPtr pub(RSAPublicKey_dup(key_.get()));
  EXPECT_EQ(RSA_check_key(pub.get()), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_VALUE_MISSING});
}

TEST_F(RsaCheckTest, UnreducedExponentPassesTheFullCheckOnly) {
  RsaPtr k(RSAPrivateKey_dup(key_.get()));
  BN_CTX* ctx = BN_CTX_new();
  BnPtr lcm(BN_new()), gcd(BN_new()), p1(BN_new()), q1(BN_new()), p1q1(BN_new());
  ASSERT_EQ(tsrl_rsa_get_lcm(ctx, k->p, k->q, lcm.get(), gcd.get(), p1.get(), q1.get(), p1q1.get()),
            1);
  // Adding the lcm leaves e times d equal to 1 modulo the lcm, so the key still works and the full
  // check accepts it. The private exponent check also wants d below the lcm and refuses it.
  ASSERT_TRUE(BN_add(k->d, k->d, lcm.get()));
  EXPECT_EQ(RSA_check_key(k.get()), 1);
  EXPECT_EQ(tsrl_rsa_check_private_exponent(k.get(), 1024, ctx), 0);
  BN_CTX_free(ctx);
}

TEST_F(RsaCheckTest, MultiPrimeCapAndPublicChecks) {
  // Three extra primes on a 1024-bit key is more than the cap of 3 primes in all.
  RsaPtr three = generated_key(1024, 3, 0x33);
  ASSERT_TRUE(three);
  RSA_PRIME_INFO* extra = tsrl::sk_value(three->prime_infos, 0);
  // Two copies beside the existing extra prime make five primes in all. Their values play no part,
  // as the count alone is refused and is the single reason reported. The stack owns each copy once
  // it is pushed.
  for (int i = 0; i < 2; ++i) {
    RSA_PRIME_INFO* copy = tsrl_rsa_multip_info_new();
    ASSERT_TRUE(BN_copy(copy->r, extra->r) && BN_copy(copy->d, extra->d) &&
                BN_copy(copy->t, extra->t) && BN_copy(copy->pp, extra->pp));
    ASSERT_TRUE(tsrl::sk_push(three->prime_infos, copy));
  }
  EXPECT_EQ(RSA_check_key(three.get()), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_INVALID_MULTI_PRIME_KEY});

  // n = 3 * a large prime falls to the small factors; a prime n to Miller-Rabin.
  RsaPtr k(RSA_new());
  BnPtr n3(BN_new());
  ASSERT_TRUE(BN_copy(n3.get(), key_->p) && BN_mul_word(n3.get(), 3));
  // The key takes over n3, so the pointer releases it.
  ASSERT_EQ(RSA_set0_key(k.get(), n3.release(), BN_dup(key_->e), nullptr), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_public(k.get()), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_INVALID_MODULUS});
  // Only n is replaced; null leaves the exponent set by the previous call.
  ASSERT_EQ(RSA_set0_key(k.get(), BN_dup(key_->p), nullptr, nullptr), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_public(k.get()), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_INVALID_MODULUS});
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_public(key_.get()), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_private(key_.get()), 1);
  EXPECT_EQ(tsrl_rsa_validate_pairwise(key_.get()), 1);
  // The key-pair check wants its size's strength and SP 800-56B's prime sizes.
  // d modulo (p - 1)(q - 1) is not the one SP 800-56B asks for; derived again it is.
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_keypair(key_.get(), nullptr, -1, 1024), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_INVALID_KEYPAIR});
  RsaPtr derived(RSAPrivateKey_dup(key_.get()));
  BN_CTX* ctx = BN_CTX_new();
  BnPtr e(BN_dup(key_->e));
  // Computes the private values again from p and q, with d now reduced modulo the lcm. This turns
  // the key refused above into one the key-pair check accepts.
  ASSERT_EQ(tsrl_rsa_sp800_56b_derive_params_from_pq(derived.get(), 1024, e.get(), ctx), 1);
  BN_CTX_free(ctx);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_keypair(derived.get(), nullptr, -1, 1024), 1);
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_keypair(derived.get(), e.get(), 80, 1024), 1);
  // Strength 112 belongs to 2048 bits, so a 1024-bit key is refused for it, while 80 or no stated
  // strength passes.
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_keypair(derived.get(), nullptr, 112, 1024), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_INVALID_STRENGTH});
  EXPECT_EQ(tsrl_rsa_sp800_56b_check_keypair(key_.get(), nullptr, -1, 1022), 0);
  EXPECT_EQ(reasons(), std::vector<int>{RSA_R_INVALID_KEYPAIR});
}

}  // namespace
}  // namespace tsrl::test::rsa
