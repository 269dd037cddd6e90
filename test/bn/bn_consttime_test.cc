// Constant time under memcheck: the secret's words are marked undefined, so any branch or memory
// index that depends on them is reported. The parent test runs this program's child test under
// valgrind; the child test does nothing outside valgrind.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "support/sanitizer.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif


namespace tsrl::test::bn {
namespace {

constexpr const char* kChildEnv = "TESSREL_BN_CT_CHILD";

// The result of a secret computation is public: its normalisation may look at it.
constexpr const char* kSuppressions = R"(
{
   public-result-normalisation
   Memcheck:Cond
   fun:*bn_correct_top*
}
)";

TEST(BnConstTime, SecretsUnderMemcheck) {
#if !TSRL_HAVE_MEMCHECK
  GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#else
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  if (kBuiltWithSanitizer) GTEST_SKIP() << "memcheck cannot run a sanitized program";
  if (kRunsUnderEmulator) GTEST_SKIP() << "memcheck cannot follow a program under the emulator";
  if (std::system("valgrind --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "valgrind is not installed";
  char dir[] = "/tmp/tessrel_ct_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base(dir);
  {
    std::ofstream supp(base + "/bn.supp");
    supp << kSuppressions;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd = std::string(kChildEnv) +
                          "=1 valgrind -q --error-exitcode=99 --track-origins=yes "
                          "--suppressions=" + base + "/bn.supp " + self +
                          " --gtest_filter='BnConstTimeChild.*' > " + base + "/log.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream log(base + "/log.txt");
  std::stringstream text;
  text << log.rdbuf();
  std::remove((base + "/bn.supp").c_str());
  std::remove((base + "/log.txt").c_str());
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(rc)) << text.str();
  EXPECT_EQ(WEXITSTATUS(rc), 0) << text.str();
  EXPECT_NE(text.str().find("[  PASSED  ] 4 tests"), std::string::npos) << text.str();
#endif
}

class BnConstTimeChild : public BnTest {
 protected:
  void SetUp() override {
#if TSRL_HAVE_MEMCHECK
    if (std::getenv(kChildEnv) == nullptr || !RUNNING_ON_VALGRIND)
      GTEST_SKIP() << "runs under valgrind only";
#else
    GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#endif
    BnTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) BnTest::TearDown();
  }
  bool set_up_ = false;
  static void secret(const void* p, size_t n) {
#if TSRL_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
  }
  static void reveal(const void* p, size_t n) {
#if TSRL_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
  }
  static void reveal(BIGNUM* a) {
    reveal(&a->top, sizeof(a->top));
    reveal(&a->neg, sizeof(a->neg));
    reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
};

TEST_F(BnConstTimeChild, ExponentIsNeverBranchedOnOrIndexedBy) {
  Rng rng;
  for (int words : {4, 8, 16, 32}) {  // windows 4, 5, 6 and 6 for 4 to 32 exponent words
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
  BN_BLINDING* b = BN_BLINDING_create_param(nullptr, e.get(), m.get(), ctx(), BN_mod_exp_mont,
                                            mont);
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

}  // namespace
}  // namespace tsrl::test::bn
