// "HMAC-DRBG-KDF": the output stream against NIST SP 800-90A HMAC_DRBG example values, the
// instantiation rules (entropy, nonce and digest changes), duplication, and the parameter errors.
// (RFC 6979 nonces drawn through it are checked in test/core.)
#include <gtest/gtest.h>

#include <string>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// CAVS 14.3 drbgvectors_no_reseed, HMAC_DRBG SHA-256, no personalisation string, no additional
// input, COUNT 0: the second 1024-bit generate request returns kReturned.
constexpr const char* kEntropy = "ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488";
constexpr const char* kNonce = "659ba96c601dc69fc902940805ec0ca8";
constexpr const char* kReturned =
    "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89"
    "d54fbb978a15b5c443c9ec21036d2460b6f73ebad0dc2aba6e624abf07745bc1"
    "07694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668"
    "961df86803482cb37ed6d5c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8";

class HmacDrbgKdf : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    kctx = make();
    ASSERT_NE(kctx, nullptr);
  }
  void TearDown() override {
    EVP_KDF_CTX_free(kctx);
    LibCtxTest::TearDown();
  }
  EVP_KDF_CTX* make() {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "HMAC-DRBG-KDF", nullptr);
    if (kdf == nullptr) return nullptr;
    EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    return c;
  }
  static std::string derive(EVP_KDF_CTX* c, size_t n, const TSRL_PARAM* p = nullptr) {
    Bytes out(n + 1);
    if (EVP_KDF_derive(c, out.data(), n, p) != 1) return "failed";
    return to_hex(out.data(), n);
  }
  static int set(EVP_KDF_CTX* c, Params& p) { return EVP_KDF_CTX_set_params(c, p.get()); }
  static Params inputs(const std::string& digest, const char* ent = kEntropy,
                       const char* nonce = kNonce) {
    Params p;
    p.str("digest", digest).oct("entropy", from_hex(ent)).oct("nonce", from_hex(nonce));
    return p;
  }
  static std::string get_str(EVP_KDF_CTX* c, const char* key) {
    char buf[64] = {0};
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(key, buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    if (EVP_KDF_CTX_get_params(c, p) != 1) return "failed";
    return buf;
  }
  EVP_KDF_CTX* kctx = nullptr;
};

TEST_F(HmacDrbgKdf, NistExampleStream) {
  // One derivation is one generate request: the second 128-byte derivation is the CAVS value.
  Params p = inputs("SHA256");
  EXPECT_NE(derive(kctx, 128, p.get()), "failed");
  EXPECT_EQ(derive(kctx, 128), kReturned);

  // The stream carries over between derivations of any length, and a duplicate continues it.
  Params q = inputs("SHA256");
  ASSERT_EQ(set(kctx, q), 1);  // new entropy and nonce: instantiate afresh
  EXPECT_NE(derive(kctx, 128), "failed");
  EVP_KDF_CTX* dup = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(derive(dup, 128), kReturned);
  EXPECT_EQ(derive(kctx, 128), kReturned);
  EVP_KDF_CTX_free(dup);
}

TEST_F(HmacDrbgKdf, InstantiationFollowsTheInputs) {
  EVP_KDF_CTX* fresh512 = make();
  ASSERT_NE(fresh512, nullptr);
  Params p512 = inputs("SHA512");
  ASSERT_EQ(set(fresh512, p512), 1);
  const std::string first512 = derive(fresh512, 64);
  const std::string second512 = derive(fresh512, 64);
  EVP_KDF_CTX_free(fresh512);

  Params p = inputs("SHA256");
  ASSERT_EQ(set(kctx, p), 1);
  const std::string first256 = derive(kctx, 64);
  ASSERT_NE(first256, "failed");

  // Naming the digest in use again keeps the stream going.
  Params same;
  same.str("digest", "SHA2-256");
  ASSERT_EQ(set(kctx, same), 1);
  EXPECT_NE(derive(kctx, 64), first256);

  // Another digest: the state is made anew from the held entropy and nonce under the new HMAC,
  // not the old K and V run under the new MAC.
  Params other;
  other.str("digest", "SHA512");
  ASSERT_EQ(set(kctx, other), 1);
  EXPECT_EQ(derive(kctx, 64), first512);
  EXPECT_EQ(derive(kctx, 64), second512);

  // New entropy alone restarts; the nonce not given keeps its value.
  Params ent;
  ent.oct("entropy", from_hex(kEntropy));
  ASSERT_EQ(set(kctx, ent), 1);
  EXPECT_EQ(derive(kctx, 64), first512);
  Params nonce;
  nonce.oct("nonce", from_hex("00"));
  ASSERT_EQ(set(kctx, nonce), 1);
  EXPECT_NE(derive(kctx, 64), first512);
  nonce = Params();
  nonce.oct("nonce", from_hex(kNonce));
  ASSERT_EQ(set(kctx, nonce), 1);
  EXPECT_EQ(derive(kctx, 64), first512);

  // A reset forgets everything but the provider.
  EVP_KDF_CTX_reset(kctx);
  ERR_clear_error();
  EXPECT_EQ(derive(kctx, 16), "failed");
  EXPECT_EQ(get_str(kctx, "digest"), "failed");
}

TEST_F(HmacDrbgKdf, MissingInputsFailSilently) {
  struct Case {
    const char* name;
    bool entropy, nonce, digest;
    bool empty_entropy, empty_nonce;
  };
  const Case cases[] = {
      {"no nonce", true, false, true, false, false},
      {"no entropy", false, true, true, false, false},
      {"empty nonce", true, true, true, false, true},
      {"empty entropy", true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_KDF_CTX* k = make();
    ASSERT_NE(k, nullptr);
    Params p;
    if (c.digest) p.str("digest", "SHA256");
    if (c.entropy) p.oct("entropy", c.empty_entropy ? Bytes() : from_hex(kEntropy));
    if (c.nonce) p.oct("nonce", c.empty_nonce ? Bytes() : from_hex(kNonce));
    ERR_clear_error();
    EXPECT_EQ(derive(k, 32, p.get()), "failed");
    EXPECT_EQ(ERR_peek_error(), 0u);
    EVP_KDF_CTX_free(k);
  }
  // Entropy and nonce but never a digest: no MAC to instantiate with.
  Params p;
  p.oct("entropy", from_hex(kEntropy)).oct("nonce", from_hex(kNonce));
  ERR_clear_error();
  EXPECT_EQ(derive(kctx, 32, p.get()), "failed");
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_MISSING_MAC);
}

TEST_F(HmacDrbgKdf, Parameters) {
  EXPECT_EQ(get_str(kctx, "mac"), "failed");
  EXPECT_EQ(get_str(kctx, "digest"), "failed");
  Params p = inputs("SHA2-384");
  ASSERT_EQ(set(kctx, p), 1);
  EXPECT_EQ(get_str(kctx, "mac"), "HMAC");
  EXPECT_EQ(get_str(kctx, "digest"), "SHA2-384");

  for (const char* xof : {"SHAKE-128", "SHAKE-256"}) {
    Params x;
    x.str("digest", xof);
    ERR_clear_error();
    EXPECT_EQ(set(kctx, x), 0) << xof;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_XOF_DIGESTS_NOT_ALLOWED) << xof;
  }
  Params unknown;
  unknown.str("digest", "no-such-digest");
  EXPECT_EQ(set(kctx, unknown), 0);
  Params wrong_type;
  wrong_type.str("entropy", "text");
  EXPECT_EQ(set(kctx, wrong_type), 0);

  auto keys = [](const TSRL_PARAM* list) {
    std::string s;
    for (; list != nullptr && list->key != nullptr; ++list) s += std::string(list->key) + " ";
    return s;
  };
  EXPECT_EQ(keys(EVP_KDF_CTX_settable_params(kctx)), "entropy nonce digest properties ");
  EXPECT_EQ(keys(EVP_KDF_CTX_gettable_params(kctx)), "mac digest ");
}

}  // namespace
