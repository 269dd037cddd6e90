// Constant time of the provider's EdDSA and SM2 signing under memcheck: the private keys (and
// SM2's nonce bytes) are marked secret once the key objects hold them, and signatures are made
// through the public-key API, so a branch or a memory index on them anywhere on that path is
// reported. A table lookup indexed by a secret key byte, run the same way, must be caught,
// which shows the check can fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/bn.h"
#include "internal/ecx.h"
#include "prov_eddsa_sm2_sig/sm2_sig_support.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "tessrel/ec.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::sm2sig::Pkey;

constexpr const char* kChildEnv = "TESSREL_PROV_SIG_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_PROV_SIG_CT_LEAK";

// The public outcomes of SM2 signing, as in the SM2 module's own check: the normalised x of
// kG and s (each at its call site), the reduction of the public r, the inversion's fixed-answer
// test and the retries; and the DER encoding of the signature (r, s), whose length the
// signature shows.
constexpr const char* kSm2Suppressions = R"(
{
   public-length-of-the-x-of-kG-decoded-from-the-prime-field
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   fun:*field_decode*
   fun:*tsrl_ec_GFp_simple_point_get_affine_coordinates*
   fun:*tsrl_sm2_sig_gen*
}
{
   public-length-of-the-signature-value-s
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*tsrl_sm2_sig_gen*
}
{
   public-reduction-of-r
   Memcheck:Cond
   ...
   fun:BN_nnmod
   fun:*tsrl_sm2_sig_gen*
}
{
   public-reduction-of-r-index
   Memcheck:Value8
   ...
   fun:BN_nnmod
   fun:*tsrl_sm2_sig_gen*
}
{
   fixed-answer-of-the-reduction-test
   Memcheck:Cond
   ...
   fun:*mod_exp_mont_consttime*
   fun:*tsrl_ec_group_do_inverse_ord*
   fun:*tsrl_sm2_sig_gen*
}
{
   public-retries-of-signing
   Memcheck:Cond
   fun:*tsrl_sm2_sig_gen*
}
{
   public-encoding-of-the-signature
   Memcheck:Cond
   ...
   fun:i2d_ECDSA_SIG
}
{
   public-encoding-of-the-signature-index
   Memcheck:Value8
   ...
   fun:i2d_ECDSA_SIG
}
{
   public-length-of-the-signature
   Memcheck:Cond
   fun:*tsrl_sm2_internal_sign*
}
)";

// Nonce bytes that are secret: a splitmix64 stream marked undefined as it is handed out.
int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0x3c6ef372fe94f82bULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  mc::secret(buf, len);
  return 1;
}

class ProvSigConstTimeChild : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }

  Pkey ecx_key(const char* type, const Bytes& priv) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string(
                               "priv", const_cast<unsigned char*>(priv.data()), priv.size()),
                           TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    if (c != nullptr && EVP_PKEY_fromdata_init(c) == 1)
      (void)EVP_PKEY_fromdata(c, &pk, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(c);
    return Pkey(pk);
  }
};

TEST_F(ProvSigConstTimeChild, EddsaSigningNeverBranchesOnOrIndexesByTheKey) {
  // The RFC 8032 section 7.1 TEST 2 and section 7.4 "1 octet" keys.
  const struct {
    const char* type;
    const char* alg;  // sign-message algorithm, or null for one-shot digest-sign
    const char* priv;
  } cases[] = {
      {"ED25519", nullptr, "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"},
      {"ED25519", "ED25519ph", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"},
      {"ED448", nullptr,
       "c4eab05d357007c632f3dbb48489924d552b08fe0c353a0d4a1f00acda2c463afbea67c5e8d2877c5e3bc397a6"
       "59949ef8021e954e0a12274e"},
      {"ED448", "ED448ph",
       "c4eab05d357007c632f3dbb48489924d552b08fe0c353a0d4a1f00acda2c463afbea67c5e8d2877c5e3bc397a6"
       "59949ef8021e954e0a12274e"},
  };
  const Bytes msg = bytes_of("abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg != nullptr ? c.alg : c.type);
    Pkey pk = ecx_key(c.type, from_hex(c.priv));
    ASSERT_TRUE(pk);
    auto* key = static_cast<ECX_KEY*>(pk->keydata);
    mc::secret(key->privkey, key->keylen);
    unsigned char sig[114];
    size_t len = sizeof(sig);
    int ok = 0;
    if (c.alg == nullptr) {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      ok = EVP_DigestSignInit_ex(md, nullptr, nullptr, ctx_, nullptr, pk.get(), nullptr) == 1 &&
           EVP_DigestSign(md, sig, &len, msg.data(), msg.size()) == 1;
      EVP_MD_CTX_free(md);
    } else {
      EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_pkey(ctx_, pk.get(), nullptr);
      EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, c.alg, nullptr);
      ok = EVP_PKEY_sign_message_init(pc, s, nullptr) == 1 &&
           EVP_PKEY_sign(pc, sig, &len, msg.data(), msg.size()) == 1;
      EVP_SIGNATURE_free(s);
      EVP_PKEY_CTX_free(pc);
    }
    if (std::getenv(kLeakEnv) != nullptr) {
      static constexpr unsigned char kTable[256] = {1, 2, 3};
      volatile unsigned char v = kTable[key->privkey[0]];  // the control: a secret index
      (void)v;
    }
    mc::reveal(key->privkey, key->keylen);
    mc::reveal(sig, sizeof(sig));
    ASSERT_TRUE(ok);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (c.alg == nullptr) {
      ASSERT_EQ(EVP_DigestVerifyInit_ex(md, nullptr, nullptr, ctx_, nullptr, pk.get(), nullptr), 1);
      EXPECT_EQ(EVP_DigestVerify(md, sig, len, msg.data(), msg.size()), 1);
    }
    EVP_MD_CTX_free(md);
  }
}

TEST_F(ProvSigConstTimeChild, Sm2SigningNeverBranchesOnTheScalarOrTheNonce) {
  Pkey pk = tsrl::test::sm2sig::generated_sm2_pkey(ctx_);
  ASSERT_TRUE(pk);
  const BIGNUM* d = EC_KEY_get0_private_key(static_cast<EC_KEY*>(pk->keydata));
  ASSERT_NE(d, nullptr);
  const std::string id = "1234567812345678";
  const Bytes msg = bytes_of("message digest");
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md, &pctx, "SM3", ctx_, nullptr, pk.get(), nullptr), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), static_cast<int>(id.size())), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md, msg.data(), msg.size()), 1);
  unsigned char sig[80];
  size_t len = sizeof(sig);
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&secret_source);
  mc::secret(d->d, static_cast<size_t>(d->top) * sizeof(BN_ULONG));
  const int ok = EVP_DigestSignFinal(md, sig, &len);
  mc::reveal(d->d, static_cast<size_t>(d->top) * sizeof(BN_ULONG));
  tsrl_bn_set_rand_source(prev);
  EVP_MD_CTX_free(md);
  // The signature and its length are public.
  mc::reveal(&ok, sizeof(ok));
  mc::reveal(&len, sizeof(len));
  mc::reveal(sig, sizeof(sig));
  ASSERT_EQ(ok, 1);
  ASSERT_LE(len, sizeof(sig));
  EXPECT_EQ(tsrl::test::sm2sig::digest_verify(ctx_, pk.get(), &id, msg, Bytes(sig, sig + len)), 1);
}

TEST(ProvSigConstTime, SigningUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const std::string supp = std::string(kSm2Suppressions) + mc::kEcMultiplicationOutcomes;
  const mc::Run run = mc::run_self(child, "ProvSigConstTimeChild.*", supp);
  EXPECT_EQ(run.status, 0) << "memcheck saw provider signing depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
  const mc::Run leak =
      mc::run_self(child + " " + kLeakEnv + "=1", "ProvSigConstTimeChild.Eddsa*", supp);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret table index\n" << leak.log;
}

}  // namespace
