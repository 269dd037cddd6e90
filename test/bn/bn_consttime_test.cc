// Constant time under memcheck: the secret's words are marked undefined, so any branch or memory
// index that depends on them is reported. The parent test runs this program's child test under
// valgrind; the child test does nothing outside valgrind.
#include <cstdlib>
#include <string>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "support/hex.h"
#include "support/memcheck.h"

namespace tsrl::test::bn {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_BN_CT_CHILD";

// What the front ends hand their callers is the caller's: the normalisation of a finished
// exponentiation, draw or decoding may look at it. Whether a secret draw is accepted (below the
// range) is public too: the draws branch on that alone.
constexpr const char* kSuppressions = R"(
{
   public-acceptance-of-a-private-draw
   Memcheck:Cond
   fun:*bnrand_range*
}
{
   public-acceptance-of-a-private-draw-below-the-range
   Memcheck:Cond
   fun:BN_cmp
   fun:*bnrand_range*
}
{
   public-normalisation-of-the-exponentiation-result
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   ...
   fun:BN_mod_exp_mont_consttime
   fun:*BnConstTimeChild*
}
{
   public-normalisation-of-a-private-draw
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*load_draw*
   fun:*bnrand*
   fun:*bnrand_range*
}
{
   public-normalisation-of-the-decoded-result
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   fun:*BnConstTimeChild_MontgomeryDecoding*
}
{
   public-acceptance-of-a-range-draw
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
}
{
   public-existence-of-the-inverse
   Memcheck:Cond
   fun:*mod_inverse_consttime*
   fun:*int_bn_mod_inverse*
   fun:*BnConstTimeChild_InverseModuloASecretEvenModulus*
}
{
   public-acceptance-of-a-nonce
   Memcheck:Cond
   fun:*tsrl_bn_gen_dsa_nonce_fixed_top*
}
)";

// A draw source whose bytes are secret: a splitmix64 stream marked undefined as it is handed out.
int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0x5eed5eed5eed5eedULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  mc::secret(buf, len);
  return 1;
}

class SecretSource {
 public:
  SecretSource() : prev_(tsrl_bn_set_rand_source(&secret_source)) {}
  ~SecretSource() { tsrl_bn_set_rand_source(prev_); }
  SecretSource(const SecretSource&) = delete;
  SecretSource& operator=(const SecretSource&) = delete;

 private:
  tsrl_bn_rand_source_fn prev_;
};

TEST(BnConstTime, SecretsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "BnConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 11 tests"), std::string::npos) << run.log;
}

// The runner hands the filter and the assignments to the child as they stand: shell syntax in
// them is text, never a command.
TEST(BnConstTime, RunnerPassesShellSyntaxThrough) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "NoSuchTest'$(exit 3)';exit 4");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("NoSuchTest'$(exit 3)';exit 4"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 0 tests"), std::string::npos) << run.log;
}

class BnConstTimeChild : public BnTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    BnTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) BnTest::TearDown();
  }
  bool set_up_ = false;
  static void secret(const void* p, size_t n) { mc::secret(p, n); }
  static void reveal(const void* p, size_t n) { mc::reveal(p, n); }
  static void reveal(BIGNUM* a) {
    reveal(&a->top, sizeof(a->top));
    reveal(&a->neg, sizeof(a->neg));
    reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
};

TEST_F(BnConstTimeChild, ExponentIsNeverBranchedOnOrIndexedBy) {
  Rng rng;
  // Windows 4, 5, 6 and 6 for 4 to 32 exponent words; odd word counts take the word routines,
  // even ones the limb routines where the host has them.
  for (int words : {4, 7, 8, 16, 32}) {
    Bn m = rng.number(words, false);
    m->d[0] |= 1;
    Bn a = rng.number(words - 1, false), p = rng.number(words, false);
    Bn want(BN_new()), r(BN_new());
    ASSERT_TRUE(BN_mod_exp_mont(want.get(), a.get(), p.get(), m.get(), ctx(), nullptr));
    secret(p->d, static_cast<size_t>(p->top) * sizeof(BN_ULONG));
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx(), nullptr));
    reveal(r.get());
    reveal(p->d, static_cast<size_t>(p->top) * sizeof(BN_ULONG));
    EXPECT_EQ(to_hex(r.get()), to_hex(want.get())) << words;
  }
}

TEST_F(BnConstTimeChild, BlindingInversionOfASecret) {
  RandDouble rnd;
  Rng rng;
  Bn m = rng.number(8, false);
  m->d[0] |= 1;
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx()));
  Bn e = from_hex("3");
  BN_BLINDING* b =
      BN_BLINDING_create_param(nullptr, e.get(), m.get(), ctx(), BN_mod_exp_mont, mont);
  ASSERT_NE(b, nullptr);
  Bn x = rng.number(6, false), t = from_hex("1"), ai(BN_new()), plain(BN_new()), want(BN_new());
  ASSERT_TRUE(BN_BLINDING_convert_ex(t.get(), ai.get(), b, ctx()));
  ASSERT_TRUE(BN_from_montgomery(plain.get(), ai.get(), mont, ctx()));
  ASSERT_TRUE(BN_mod_mul(want.get(), x.get(), plain.get(), m.get(), ctx()));
  Bn n(BN_dup(x.get()));
  ASSERT_TRUE(bn_wexpand(n.get(), 8));
  secret(n->d, static_cast<size_t>(n->top) * sizeof(BN_ULONG));
  ASSERT_TRUE(BN_BLINDING_invert_ex(n.get(), ai.get(), b, ctx()));
  reveal(n.get());
  EXPECT_EQ(to_hex(n.get()), to_hex(want.get()));
  BN_BLINDING_free(b);
  BN_MONT_CTX_free(mont);
}

// e^-1 modulo a secret even modulus (RSA's lambda at 2048 bits), the core's answer at the
// modulus' length: the public exponent is flagged constant-time, as key generation has it.
TEST_F(BnConstTimeChild, InverseModuloASecretEvenModulus) {
  Rng rng;
  Bn lambda = rng.number(64, false);
  lambda->d[63] |= 0x80000000u;
  lambda->d[0] &= ~1u;
  Bn e = from_hex("10001");
  BN_set_flags(e.get(), BN_FLG_CONSTTIME);
  Bn want(BN_mod_inverse(nullptr, e.get(), lambda.get(), ctx()));
  ASSERT_NE(want, nullptr);
  secret(lambda->d, static_cast<size_t>(lambda->top) * sizeof(BN_ULONG));
  // The modulus' parity chooses the path, and lambda's is public: it is even.
  mc::reveal(lambda->d, 1);
  int noinv = 0;
  Bn d(int_bn_mod_inverse(nullptr, e.get(), lambda.get(), ctx(), &noinv));
  reveal(lambda.get());
  ASSERT_NE(d, nullptr);
  reveal(d.get());
  EXPECT_EQ(noinv, 0);
  bn_correct_top(d.get());
  EXPECT_EQ(to_hex(d.get()), to_hex(want.get()));
}

TEST_F(BnConstTimeChild, FixedLengthSumsAndReduction) {
  Rng rng;
  Bn m = rng.number(12, false);
  m->d[0] |= 1;
  Bn a(BN_new()), b(BN_new()), r(BN_new()), want(BN_new());
  Bn ra = rng.number(12, false), rb = rng.number(12, false);
  ASSERT_TRUE(BN_nnmod(a.get(), ra.get(), m.get(), ctx()));
  ASSERT_TRUE(BN_nnmod(b.get(), rb.get(), m.get(), ctx()));
  ASSERT_TRUE(BN_mod_add(want.get(), a.get(), b.get(), m.get(), ctx()));
  // Fixed length: the secrets keep the modulus's word count.
  ASSERT_TRUE(bn_wexpand(a.get(), 12));
  ASSERT_TRUE(bn_wexpand(b.get(), 12));
  for (int i = a->top; i < 12; ++i) a->d[i] = 0;
  for (int i = b->top; i < 12; ++i) b->d[i] = 0;
  a->top = b->top = 12;
  secret(a->d, 12 * sizeof(BN_ULONG));
  secret(b->d, 12 * sizeof(BN_ULONG));
  ASSERT_TRUE(bn_mod_add_fixed_top(r.get(), a.get(), b.get(), m.get()));
  reveal(r.get());
  bn_correct_top(r.get());
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
  ASSERT_TRUE(bn_mod_sub_fixed_top(r.get(), r.get(), b.get(), m.get()));
  reveal(r.get());
  bn_correct_top(r.get());
  reveal(a.get());
  reveal(b.get());
  Bn na(BN_dup(a.get()));
  bn_correct_top(na.get());
  EXPECT_EQ(to_hex(r.get()), to_hex(na.get()));

  // Montgomery reduction of a secret double-length value.
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx()));
  Bn t(BN_new()), plain(BN_new());
  ASSERT_TRUE(BN_mul(t.get(), a.get(), b.get(), ctx()));
  ASSERT_TRUE(BN_from_montgomery(want.get(), t.get(), mont, ctx()));
  secret(t->d, static_cast<size_t>(t->top) * sizeof(BN_ULONG));
  ASSERT_TRUE(bn_from_montgomery_word(plain.get(), t.get(), mont));
  reveal(plain.get());
  bn_correct_top(plain.get());
  EXPECT_EQ(to_hex(plain.get()), to_hex(want.get()));
  BN_MONT_CTX_free(mont);
}

// The comba routines and the Montgomery products and squares of secret words, of an odd and an
// even word count (over limbs where the host has them, else over words).
TEST_F(BnConstTimeChild, CombaAndMontgomeryProductsOfSecretWords) {
  Rng rng;
  for (int n : {8, 16}) {
    std::vector<BN_ULONG> x = rng.words(n), y = rng.words(n), want(2 * static_cast<size_t>(n));
    std::vector<BN_ULONG> got(want.size()), sq_want(want.size()), sq(want.size());
    bn_mul_normal(want.data(), x.data(), n, y.data(), n);
    bn_mul_normal(sq_want.data(), x.data(), n, x.data(), n);
    secret(x.data(), x.size() * sizeof(BN_ULONG));
    secret(y.data(), y.size() * sizeof(BN_ULONG));
    if (n == 8) {
      bn_mul_comba8(got.data(), x.data(), y.data());
      bn_sqr_comba8(sq.data(), x.data());
    } else {
      bn_mul_comba16(got.data(), x.data(), y.data());
      bn_sqr_comba16(sq.data(), x.data());
    }
    reveal(got.data(), got.size() * sizeof(BN_ULONG));
    reveal(sq.data(), sq.size() * sizeof(BN_ULONG));
    EXPECT_EQ(got, want) << n;
    EXPECT_EQ(sq, sq_want) << n;
  }
  for (int words : {9, 16}) {
    Bn m = rng.number(words, false);
    m->d[0] |= 1;
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx()));
    Bn a(BN_new()), b(BN_new()), ra = rng.number(words, false), rb = rng.number(words, false);
    ASSERT_TRUE(BN_nnmod(a.get(), ra.get(), m.get(), ctx()));
    ASSERT_TRUE(BN_nnmod(b.get(), rb.get(), m.get(), ctx()));
    for (BIGNUM* v : {a.get(), b.get()}) {
      ASSERT_TRUE(bn_wexpand(v, words));
      for (int i = v->top; i < words; ++i) v->d[i] = 0;
      v->top = words;
    }
    Bn want(BN_new()), sq_want(BN_new()), r(BN_new()), s(BN_new());
    ASSERT_TRUE(BN_mod_mul_montgomery(want.get(), a.get(), b.get(), mont, ctx()));
    ASSERT_TRUE(BN_mod_mul_montgomery(sq_want.get(), a.get(), a.get(), mont, ctx()));
    secret(a->d, static_cast<size_t>(words) * sizeof(BN_ULONG));
    secret(b->d, static_cast<size_t>(words) * sizeof(BN_ULONG));
    ASSERT_TRUE(bn_mul_mont_fixed_top(r.get(), a.get(), b.get(), mont, ctx()));
    ASSERT_TRUE(bn_mul_mont_fixed_top(s.get(), a.get(), a.get(), mont, ctx()));
    reveal(r.get());
    reveal(s.get());
    reveal(a.get());
    reveal(b.get());
    bn_correct_top(r.get());
    bn_correct_top(s.get());
    EXPECT_EQ(to_hex(r.get()), to_hex(want.get())) << words;
    EXPECT_EQ(to_hex(s.get()), to_hex(sq_want.get())) << words;
    BN_MONT_CTX_free(mont);
  }
}

TEST_F(BnConstTimeChild, SwapUnderASecretCondition) {
  Bn a = from_words({1, 2, 3}), b = from_words({4, 5, 6});
  BN_ULONG cond = 1;
  secret(&cond, sizeof(cond));
  BN_consttime_swap(cond, a.get(), b.get(), 3);
  reveal(a.get());
  reveal(b.get());
  reveal(&a->flags, sizeof(int));
  reveal(&b->flags, sizeof(int));
  EXPECT_EQ(to_hex(a.get()), "60000000500000004");
}

TEST_F(BnConstTimeChild, FixedTopRangeDrawsOfSecretBytes) {
  SecretSource source;
  Rng rng;
  for (int words : {1, 3, 8}) {
    Bn range = rng.number(words, false);
    range->d[words - 1] |= 0x80000000u;
    range->d[words - 1] >>= 3;  // n not a multiple of the word size
    Bn r(BN_new());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(tsrl_bn_priv_rand_range_fixed_top(r.get(), range.get(), 0, ctx()));
      reveal(r.get());
      EXPECT_EQ(r->top, words);  // the width of the range, whatever the value
      EXPECT_NE(BN_get_flags(r.get(), BN_FLG_CONSTTIME), 0);
      EXPECT_LT(BN_ucmp(r.get(), range.get()), 0);
    }
  }
}

TEST_F(BnConstTimeChild, DsaNonceOfASecretKey) {
  SecretSource source;
  Rng rng;
  Bn range = rng.number(8, false), priv = rng.number(7, false);
  range->d[7] |= 0x80000000u;
  const unsigned char message[32] = {1, 2, 3};
  // Only the key's word count is public: it is written at the 96-byte field without being
  // measured.
  secret(priv->d, 7 * sizeof(BN_ULONG));
  Bn k(BN_new());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tsrl_bn_gen_dsa_nonce_fixed_top(k.get(), range.get(), priv.get(), message,
                                                sizeof(message), ctx()));
    reveal(k.get());
    EXPECT_EQ(k->top, 8);
    EXPECT_LT(BN_ucmp(k.get(), range.get()), 0);
  }
  reveal(priv->d, 7 * sizeof(BN_ULONG));
}

TEST_F(BnConstTimeChild, PrivateRangeDrawsOfSecretBytes) {
  SecretSource source;
  Rng rng;
  for (int words : {1, 3, 8}) {
    Bn range = rng.number(words, false);
    range->d[words - 1] |= 0xC0000000u;
    Bn r(BN_new());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(BN_priv_rand_range_ex(r.get(), range.get(), 0, ctx()));
      reveal(r.get());
      EXPECT_TRUE(normalised(r.get()));
      EXPECT_LT(BN_cmp(r.get(), range.get()), 0);
    }
  }
}

TEST_F(BnConstTimeChild, SecretWrittenAtAFixedLength) {
  // Two leading zero bytes in the top word: a length measured from the value would differ.
  Bn a = from_words({0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x11121314, 0x15161718,
                     0x191a1b1c, 0x00001d1e});
  const std::string be = "00001d1e191a1b1c15161718111213140d0e0f10090a0b0c0506070801020304";
  secret(a->d, 8 * sizeof(BN_ULONG));
  unsigned char buf[40];
  ASSERT_EQ(BN_bn2binpad(a.get(), buf, 32), 32);
  reveal(buf, 32);
  EXPECT_EQ(tsrl::test::to_hex(buf, 32), be);
  ASSERT_EQ(BN_bn2binpad(a.get(), buf, 40), 40);
  reveal(buf, 40);
  EXPECT_EQ(tsrl::test::to_hex(buf, 40), "0000000000000000" + be);
  ASSERT_EQ(BN_bn2lebinpad(a.get(), buf, 32), 32);
  reveal(buf, 32);
  EXPECT_EQ(buf[0], 0x04);
  EXPECT_EQ(buf[29], 0x1d);
  EXPECT_EQ(buf[31], 0x00);
  reveal(a.get());
}

TEST_F(BnConstTimeChild, MontgomeryDecodingOfASecretOfAnyLength) {
  Rng rng;
  Bn m = rng.number(8, false);
  m->d[0] |= 1;
  m->d[7] |= 0x80000000u;
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx()));
  // Shorter than the modulus, and its word count is secret too, as that of a normalised result.
  for (int words : {8, 5, 1}) {
    Bn a = rng.number(words, false);
    Bn want(BN_new()), r(BN_new());
    ASSERT_TRUE(BN_from_montgomery(want.get(), a.get(), mont, ctx()));
    secret(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
    secret(&a->top, sizeof(a->top));
    ASSERT_TRUE(BN_from_montgomery(r.get(), a.get(), mont, ctx()));
    reveal(r.get());
    reveal(a.get());
    EXPECT_EQ(BN_cmp(r.get(), want.get()), 0) << words;
  }
  BN_MONT_CTX_free(mont);
}

}  // namespace
}  // namespace tsrl::test::bn
