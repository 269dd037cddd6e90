// Constant time of the key blobs under memcheck: the private numbers' bytes in a blob, and the
// private numbers' words of a key, are marked undefined, so any branch or memory index that
// depends on them while a blob is read or written is reported. The parent test runs this
// program's child tests under valgrind; they do nothing outside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "internal/bn.h"
#include "internal/dsa.h"
#include "internal/pvk.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"

namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_BLOB_CT_CHILD";

// Public events derived from secrets: the length of a number read from bytes (the big-number
// conversion skips leading zero bytes and normalises), the public key computed from the private
// one as it is finished, and the outcome of the writer's check
// that the private value fits its field (the key is written or refused).
constexpr const char* kSuppressions = R"(
{
   public-length-of-a-number-read
   Memcheck:Cond
   fun:*bin2bn*
}
{
   public-normalisation-of-a-number-read
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*bin2bn*
   fun:*read_number*
}
{
   public-normalisation-of-the-public-key
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   ...
   fun:BN_mod_exp_mont
   fun:*tsrl_b2i_DSA_after_header*
}
{
   public-outcome-of-the-size-check
   Memcheck:Cond
   fun:*dsa_shape*
}
)";

TEST(KeyBlobConstTime, SecretsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "KeyBlobConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
}

class KeyBlobConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) OpenerTest::TearDown();
  }
  static void secret(const BIGNUM* a) {
    mc::secret(a->d, static_cast<size_t>(a->top) * sizeof(BN_ULONG));
  }
  static void reveal(const BIGNUM* a) {
    mc::reveal(&a->top, sizeof(a->top));
    mc::reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
  bool set_up_ = false;
};

// A DSA key with a 512-bit p of the form 2^511 + small and the 160-bit q = 2^159 + 1: the values
// need not form a group for the conversions and the exponentiation to be timed.
DSA* toy_dsa(const char* x_hex) {
  BIGNUM *p = nullptr, *q = nullptr, *g = nullptr, *x = nullptr;
  BN_hex2bn(&p, ("8" + std::string(125, '0') + "3b").c_str());
  BN_hex2bn(&q, ("8" + std::string(38, '0') + "1").c_str());
  BN_hex2bn(&g, "2");
  BN_hex2bn(&x, x_hex);
  BIGNUM* y = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(y, g, x, p, ctx);
  BN_CTX_free(ctx);
  DSA* dsa = DSA_new();
  DSA_set0_pqg(dsa, p, q, g);
  DSA_set0_key(dsa, y, x);
  return dsa;
}

TEST_F(KeyBlobConstTimeChild, DsaPrivateBlobRead) {
  DSA* src = toy_dsa("5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
  unsigned char* blob = nullptr;
  const int n = tsrl_i2b_key(&blob, nullptr, src, 0);
  ASSERT_EQ(n, 16 + 64 + 2 * 64);
  // x: the 20 bytes after p (64), q (20) and g (64).
  unsigned char* x = blob + 16 + 64 + 20 + 64;
  mc::secret(x, 20);
  const unsigned char* p = blob + 16;
  DSA* dsa = tsrl_b2i_DSA_after_header(&p, 512, 0);
  mc::reveal(x, 20);
  ASSERT_NE(dsa, nullptr);
  reveal(dsa->priv_key);
  reveal(dsa->pub_key);
  EXPECT_EQ(BN_cmp(dsa->pub_key, src->pub_key), 0);
  DSA_free(dsa);
  CRYPTO_clear_free(blob, static_cast<size_t>(n), __FILE__, __LINE__);
  DSA_free(src);
}

TEST_F(KeyBlobConstTimeChild, DsaPrivateBlobWrite) {
  DSA* dsa = toy_dsa("1234567890abcdef1234567890abcdef12345678");
  unsigned char* blob = nullptr;
  secret(dsa->priv_key);
  const int n = tsrl_i2b_key(&blob, nullptr, dsa, 0);
  reveal(dsa->priv_key);
  ASSERT_EQ(n, 16 + 64 + 2 * 64);
  mc::reveal(blob, static_cast<size_t>(n));
  EXPECT_EQ(blob[16 + 64 + 20 + 64], 0x78);  // x little-endian
  CRYPTO_clear_free(blob, static_cast<size_t>(n), __FILE__, __LINE__);
  DSA_free(dsa);
}

}  // namespace
