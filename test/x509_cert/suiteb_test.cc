// The Suite B chain checks (RFC 6460) over chains of EC and RSA certificates built here.
#include <gtest/gtest.h>

#include "internal/x509.h"
#include "support/cert_build.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// Runs X509_chain_check_suiteb over three-certificate chains and compares the returned code and
// the reported depth with the expected pair. SetUp makes a P-256, a P-384 and an RSA key, and
// cert() builds a certificate for one key signed by another, so a case is stated as subject key,
// signer key and digest. The fixture owns the keys and, through certs_, the certificates; the
// stack made in check() borrows them and is freed without its elements.
class SuiteBTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    p256_ = cert_key_generate("EC", "prime256v1");
    p384_ = cert_key_generate("EC", "secp384r1");
    rsa_ = cert_key_generate("RSA");
    ASSERT_TRUE(p256_ != nullptr && p384_ != nullptr && rsa_ != nullptr);
  }
  void TearDown() override {
    for (X509* x : certs_) X509_free(x);
    for (EVP_PKEY* k : {p256_, p384_, rsa_}) EVP_PKEY_free(k);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  X509* cert(EVP_PKEY* key, EVP_PKEY* signer, const char* md) {
    // Names and serial are the same for all certificates here, so the outcomes turn on keys,
    // digests and versions, not on name matching.
    X509* x = cert_build(key, signer, EVP_get_digestbyname(md), "S", "I", 1);
    certs_.push_back(x);
    return x;
  }
  // leaf, intermediate, root as a chain stack (the leaf at index 0).
  int check(X509* leaf, X509* mid, X509* root, unsigned long flags, int* depth) {
    TESSREL_STACK* chain = TESSREL_sk_new_null();
    for (X509* x : {leaf, mid, root}) TESSREL_sk_push(chain, x);
    *depth = -1;
    const int r = X509_chain_check_suiteb(depth, nullptr, chain, flags);
    TESSREL_sk_free(chain);
    return r;
  }
  EVP_PKEY* p256_ = nullptr;
  EVP_PKEY* p384_ = nullptr;
  EVP_PKEY* rsa_ = nullptr;
  std::vector<X509*> certs_;
};

TEST_F(SuiteBTest, ChainsAtTheTwoLevels) {
  X509* root = cert(p384_, p384_, "SHA384");
  X509* mid384 = cert(p384_, p384_, "SHA384");
  X509* mid256 = cert(p256_, p384_, "SHA384");
  struct Case {
    const char* label;
    X509* leaf;
    X509* mid;
    unsigned long flags;
    int result;
    // check() presets the depth to -1, so an expected -1 means that the function wrote none; 0
    // points at the leaf.
    int depth;
  };
  // In the first five cases the intermediate carries the key that signed the leaf. In the third
  // both curves are allowed, but a P-256 signature has to go with SHA-256, so SHA384 fails at
  // depth 0.
  const Case cases[] = {
      {"p256 under p384", cert(p256_, p384_, "SHA384"), mid384, X509_V_FLAG_SUITEB_128_LOS,
       X509_V_OK, -1},
      {"p384 under p256", cert(p384_, p256_, "SHA256"), mid256, X509_V_FLAG_SUITEB_128_LOS,
       X509_V_ERR_SUITE_B_CANNOT_SIGN_P_384_WITH_P_256, 0},
      {"sha384 by a p256 key", cert(p256_, p256_, "SHA384"), mid256, X509_V_FLAG_SUITEB_128_LOS,
       X509_V_ERR_SUITE_B_INVALID_SIGNATURE_ALGORITHM, 0},
      {"rsa leaf", cert(rsa_, p384_, "SHA384"), mid384, X509_V_FLAG_SUITEB_128_LOS,
       X509_V_ERR_SUITE_B_INVALID_ALGORITHM, 0},
      {"p384 at the 128-bit level only", cert(p384_, p384_, "SHA384"), mid384,
       X509_V_FLAG_SUITEB_128_LOS_ONLY, X509_V_ERR_SUITE_B_LOS_NOT_ALLOWED, 0},
      {"no Suite B bit", cert(rsa_, rsa_, "SHA256"), mid384, 0, X509_V_OK, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.leaf, nullptr);
    int depth = -1;
    EXPECT_EQ(check(c.leaf, c.mid, root, c.flags, &depth), c.result);
    EXPECT_EQ(depth, c.depth);
  }
}

TEST_F(SuiteBTest, VersionOneIntermediateAndLeafAlone) {
  X509* root = cert(p384_, p384_, "SHA384");
  X509* mid = cert(p384_, p384_, "SHA384");
  X509* leaf = cert(p256_, p384_, "SHA384");
  // Version number 0 means v1. The chain is otherwise acceptable, so the error has to point at
  // index 1, the intermediate.
  ASSERT_TRUE(X509_set_version(mid, 0));
  int depth = -1;
  EXPECT_EQ(check(leaf, mid, root, X509_V_FLAG_SUITEB_128_LOS, &depth),
            X509_V_ERR_SUITE_B_INVALID_VERSION);
  EXPECT_EQ(depth, 1);
  // Without a chain only the leaf key is judged, and the depth is left alone.
  depth = 7;
  EXPECT_EQ(X509_chain_check_suiteb(&depth, leaf, nullptr, X509_V_FLAG_SUITEB_128_LOS), X509_V_OK);
  // The 192-bit level asks for P-384, so the same P-256 leaf now fails, still without touching the
  // 7.
  EXPECT_EQ(X509_chain_check_suiteb(&depth, leaf, nullptr, X509_V_FLAG_SUITEB_192_LOS),
            X509_V_ERR_SUITE_B_LOS_NOT_ALLOWED);
  EXPECT_EQ(depth, 7);
}

}  // namespace
}  // namespace tsrl::test
