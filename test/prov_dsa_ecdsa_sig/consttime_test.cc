// Constant time under memcheck through the provider's signing path: the private value of a DSA
// key is marked undefined and the key signs through EVP_PKEY_sign with the RFC 6979 nonce, so a
// branch or memory index on the key or the nonce anywhere on the path is reported. The signature
// is public once made: its encoding may depend on it. The parent test runs the child under
// valgrind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/bn.h"
#include "internal/evp_pkey.h"
#include "prov_dsa_ecdsa_sig/sig_fixture.h"
#include "support/json.h"
#include "support/memcheck.h"
#include "tessrel/dsa.h"

namespace tsrl::test::dsasig {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_DSASIG_CT_CHILD";

// Public outcomes, as the DSA suite lists them, and the encoding of the finished signature.
constexpr const char* kSuppressions = R"(
{
   public-acceptance-of-a-deterministic-nonce
   Memcheck:Cond
   ...
   fun:*tsrl_gen_deterministic_nonce_rfc6979*
}
{
   public-nonce-is-not-zero
   Memcheck:Cond
   fun:*draw_nonce*
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-g-to-the-k
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   ...
   fun:BN_mod_exp_mont
   fun:*dsa_sign_setup*
}
{
   public-r-reduction
   Memcheck:Cond
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:*dsa_sign_setup*
}
{
   public-r-reduction-value8
   Memcheck:Value8
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:*dsa_sign_setup*
}
{
   public-r-reduction-unoptimised
   Memcheck:Cond
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:BN_mod
   fun:*dsa_sign_setup*
}
{
   public-r-reduction-quotient-word-unoptimised
   Memcheck:Cond
   fun:*bn_div_words*
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:BN_mod
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-r-unoptimised
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_div
   fun:BN_mod
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-r
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_div
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-s
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*blinded_s*
}
{
   public-signature-is-not-zero
   Memcheck:Cond
   fun:BN_is_zero
   fun:*tsrl_dsa_do_sign_int*
}
{
   public-length-of-the-finished-signature
   Memcheck:Cond
   fun:*tsrl_dsa_sign_int*
}
{
   public-encoding-of-the-finished-signature
   Memcheck:Cond
   ...
   fun:*tsrl_encode_der_dsa_sig*
}
{
   public-length-of-the-encoded-signature
   Memcheck:Cond
   ...
   fun:i2d_DSA_SIG
}
{
   public-encoding-of-the-finished-signature-value
   Memcheck:Value8
   ...
   fun:*tsrl_encode_der_dsa_sig*
}
)";

TEST(SigConstTime, ProviderSigningUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  // The child's key and its known answer are RFC 6979's, from the shared vectors.
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "SigConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class SigConstTimeChild : public LibCtxTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    LibCtxTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) LibCtxTest::TearDown();
  }
  static void secret(const BIGNUM* a) {
    mc::secret(a->d, static_cast<size_t>(a->top) * sizeof(BN_ULONG));
  }
  static void reveal(const BIGNUM* a) {
    mc::reveal(&a->top, sizeof(a->top));
    mc::reveal(&a->neg, sizeof(a->neg));
    mc::reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
  // EVP_PKEY_sign of the SHA-256 digest of "sample" with the RFC 6979 nonce.
  Bytes sign_sample(EVP_PKEY* pk, const BIGNUM* priv) {
    const Bytes dg = md_digest(ctx_, "SHA2-256", bytes_of("sample"));
    unsigned int nonce_type = 1;
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA2-256"), 0),
        TSRL_PARAM_construct_uint("nonce-type", &nonce_type), TSRL_PARAM_construct_end()};
    Pctx c(EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr));
    Bytes sig(80);
    size_t n = sig.size();
    secret(priv);
    const int ok = c && EVP_PKEY_sign_init_ex(c.get(), params) == 1 &&
                   EVP_PKEY_sign(c.get(), sig.data(), &n, dg.data(), dg.size()) == 1;
    reveal(priv);
    mc::reveal(sig.data(), sig.size());
    mc::reveal(&n, sizeof n);
    if (!ok) return {};
    sig.resize(n);
    return sig;
  }
  bool set_up_ = false;
};

// RFC 6979 appendix A.2.1's 1024-bit key, SHA-256, "sample": r and s.
TEST_F(SigConstTimeChild, Dsa) {
  const std::string dir = vectors_dir();
  ASSERT_FALSE(dir.empty());
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &error);
  ASSERT_TRUE(doc) << error;
  const json::Value& v = doc->find("vectors")->array().front();
  Pkey pk = dsa_key(ctx_, v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
  ASSERT_TRUE(pk);
  const BIGNUM* priv = nullptr;
  DSA_get0_key(static_cast<DSA*>(pk->keydata), nullptr, &priv);
  const Bytes sig = sign_sample(pk.get(), priv);
  EXPECT_EQ(to_hex(sig, true),
            "302D02150081F2F5850BE5BC123C43F71A3033E9384611C54502144CDD914B65EB6C66A8AAAD27299B"
            "EE6B035F5E89");
}

}  // namespace
}  // namespace tsrl::test::dsasig
