// The signature side of the RSA ASN.1 methods, on foreign keys (whose contexts run the
// legacy key-operation method): the RSASSA-PSS parameters a signing context produces (the
// special salt lengths resolved as RFC 8017 section 9.1.1 sizes them), an RSASSA-PSS identifier
// put on a verification and its refusals, and the item signer leaving PKCS#1 v1.5 to the caller.
#include <gtest/gtest.h>

#include <memory>

#include "internal/asn1_ameth.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/x509.h"
#include "rsa_support.h"
#include "tessrel/ameth.h"
#include "tessrel/objects.h"

namespace tsrl::test::rsa {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PssFree {
  void operator()(RSA_PSS_PARAMS* p) const { RSA_PSS_PARAMS_free(p); }
};
using PssPtr = std::unique_ptr<RSA_PSS_PARAMS, PssFree>;
struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorFree>;

// RSASSA-PSS identifiers (RFC 4055 section 3.1): SHA-256, MGF1 over SHA-256, a 32-octet salt;
// and one whose trailer field is 2, which RFC 8017 does not allow.
constexpr const char* kPssSha256 =
    "304106092a864886f70d01010a3034a00f300d06096086480165030402010500a11c301a06092a864886f70d0101"
    "08300d06096086480165030402010500a203020120";
constexpr const char* kPssTrailer2 = "301206092a864886f70d01010a3005a303020102";
constexpr const char* kSha256Rsa = "300d06092a864886f70d01010b0500";

AlgorPtr algor(const char* hex) {
  const Bytes der = from_hex(hex);
  const unsigned char* p = der.data();
  return AlgorPtr(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size())));
}

class RsaAmethSig : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    own_ = RSA_meth_dup(RSA_get_default_method());
    ASSERT_NE(own_, nullptr);
  }
  void TearDown() override {
    RSA_meth_free(own_);
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  // A generated key as a foreign legacy key: its RSA object carries a method of its own, so its
  // contexts run the RSA key-operation method.
  PkeyPtr legacy_key(int bits, uint64_t seed) {
    RsaPtr r = generated_key(bits, 2, seed);
    PkeyPtr pk(EVP_PKEY_new());
    if (r == nullptr || pk == nullptr || RSA_set_method(r.get(), own_) != 1 ||
        EVP_PKEY_assign(pk.get(), EVP_PKEY_RSA, r.get()) != 1)
      return nullptr;
    (void)r.release();
    return pk;
  }
  RSA_METHOD* own_ = nullptr;
  // A signing context with PSS padding, the digest and the salt length.
  static CtxPtr pss_signing(EVP_PKEY* pk, const char* md, int saltlen) {
    CtxPtr c(EVP_PKEY_CTX_new_from_pkey(nullptr, pk, nullptr));
    if (c == nullptr || EVP_PKEY_sign_init(c.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(c.get(), EVP_get_digestbyname(md)) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), saltlen) <= 0)
      return nullptr;
    return c;
  }
};

TEST_F(RsaAmethSig, ContextToParametersResolvesTheSaltLength) {
  // 2049 bits: the encoded message is one octet shorter than the modulus, 256 octets.
  const PkeyPtr pk = legacy_key(2049, 0x5a17);
  ASSERT_NE(pk, nullptr);
  struct Case {
    const char* md;
    int saltlen;
    long want;  // -1: the field is absent (20, the default)
  };
  const Case cases[] = {
      {"SHA256", RSA_PSS_SALTLEN_AUTO, 257 - 32 - 2 - 1},
      {"SHA256", RSA_PSS_SALTLEN_MAX, 222},
      {"SHA256", RSA_PSS_SALTLEN_DIGEST, 32},
      {"SHA512", RSA_PSS_SALTLEN_MAX, 257 - 64 - 2 - 1},
      {"SHA256", 50, 50},
      {"SHA256", 20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.md) + " " + std::to_string(c.saltlen));
    CtxPtr ctx = pss_signing(pk.get(), c.md, c.saltlen);
    ASSERT_NE(ctx, nullptr);
    PssPtr pss(tsrl_rsa_ctx_to_pss(ctx.get()));
    ASSERT_NE(pss, nullptr);
    if (c.want < 0) {
      EXPECT_EQ(pss->saltLength, nullptr);
    } else {
      ASSERT_NE(pss->saltLength, nullptr);
      EXPECT_EQ(ASN1_INTEGER_get(pss->saltLength), c.want);
    }
    ASSERT_NE(pss->hashAlgorithm, nullptr);
    EXPECT_EQ(OBJ_obj2nid(pss->hashAlgorithm->algorithm), OBJ_sn2nid(c.md));
    // The MGF1 hash follows the signature digest when none is set.
    ASSERT_NE(pss->maskHash, nullptr);
    EXPECT_EQ(OBJ_obj2nid(pss->maskHash->algorithm), OBJ_sn2nid(c.md));
  }
  // SHA-1 and a 20-octet salt are the defaults: only the decoded MGF1 hash is there.
  CtxPtr sha1 = pss_signing(pk.get(), "SHA1", 20);
  ASSERT_NE(sha1, nullptr);
  PssPtr pss(tsrl_rsa_ctx_to_pss(sha1.get()));
  ASSERT_NE(pss, nullptr);
  EXPECT_EQ(pss->hashAlgorithm, nullptr);
  EXPECT_EQ(pss->maskGenAlgorithm, nullptr);
  EXPECT_EQ(pss->saltLength, nullptr);
  EXPECT_EQ(pss->trailerField, nullptr);
  EXPECT_NE(pss->maskHash, nullptr);
  ASN1_STRING* der = tsrl_rsa_ctx_to_pss_string(sha1.get());
  ASSERT_NE(der, nullptr);
  EXPECT_EQ(ASN1_STRING_length(der), 2);  // an empty SEQUENCE
  ASN1_STRING_free(der);
}

TEST_F(RsaAmethSig, ContextToParametersRefusesAKeyTooSmall) {
  // 512 bits and SHA-512: 64 - 64 - 2 leaves no room for any salt.
  const PkeyPtr pk = legacy_key(512, 0x512);
  ASSERT_NE(pk, nullptr);
  CtxPtr ctx = pss_signing(pk.get(), "SHA512", RSA_PSS_SALTLEN_MAX);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(tsrl_rsa_ctx_to_pss(ctx.get()), nullptr);
}

TEST_F(RsaAmethSig, PssIdentifierOntoAVerification) {
  const PkeyPtr pk = legacy_key(1024, 0x1024);
  ASSERT_NE(pk, nullptr);
  const AlgorPtr pss = algor(kPssSha256);
  const AlgorPtr trailer2 = algor(kPssTrailer2);
  const AlgorPtr pkcs1 = algor(kSha256Rsa);
  ASSERT_TRUE(pss && trailer2 && pkcs1);
  {
    MdCtxPtr md(EVP_MD_CTX_new());
    ASSERT_EQ(tsrl_rsa_pss_to_ctx(md.get(), nullptr, pss.get(), pk.get()), 1);
    auto* pctx = static_cast<EVP_PKEY_CTX*>(md->pctx);
    int pad = 0;
    int saltlen = 0;
    const EVP_MD* mgf1 = nullptr;
    EXPECT_GT(EVP_PKEY_CTX_get_rsa_padding(pctx, &pad), 0);
    EXPECT_EQ(pad, RSA_PKCS1_PSS_PADDING);
    EXPECT_GT(EVP_PKEY_CTX_get_rsa_pss_saltlen(pctx, &saltlen), 0);
    EXPECT_EQ(saltlen, 32);
    EXPECT_GT(EVP_PKEY_CTX_get_rsa_mgf1_md(pctx, &mgf1), 0);
    EXPECT_EQ(EVP_MD_get_type(mgf1), NID_sha256);
  }
  struct Refusal {
    const char* label;
    const X509_ALGOR* alg;
    const char* ctx_md;  // without a key: the digest already on the context
    int reason;
  };
  const Refusal refusals[] = {
      {"not pss", pkcs1.get(), nullptr, RSA_R_UNSUPPORTED_SIGNATURE_TYPE},
      {"trailer 2", trailer2.get(), nullptr, RSA_R_INVALID_PSS_PARAMETERS},
      {"other digest", pss.get(), "SHA384", RSA_R_DIGEST_DOES_NOT_MATCH},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    ERR_clear_error();
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_PKEY* key = pk.get();
    if (r.ctx_md != nullptr) {
      ASSERT_EQ(
          EVP_DigestVerifyInit(md.get(), &pctx, EVP_get_digestbyname(r.ctx_md), nullptr, pk.get()),
          1);
      key = nullptr;
    }
    EXPECT_EQ(tsrl_rsa_pss_to_ctx(md.get(), pctx, r.alg, key), -1);
    EXPECT_EQ(last_rsa_reason(), r.reason);
  }
  // The same digest on the context is accepted without a key.
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(
      EVP_DigestVerifyInit(md.get(), &pctx, EVP_get_digestbyname("SHA256"), nullptr, pk.get()), 1);
  EXPECT_EQ(tsrl_rsa_pss_to_ctx(md.get(), pctx, pss.get(), nullptr), 1);
}

TEST_F(RsaAmethSig, ItemHooksLeaveOtherAlgorithmsToTheCaller) {
  const PkeyPtr pk = legacy_key(1024, 0x1025);
  ASSERT_NE(pk, nullptr);
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->item_sign, nullptr);
  MdCtxPtr md(EVP_MD_CTX_new());
  ASSERT_EQ(
      EVP_DigestSignInit(md.get(), nullptr, EVP_get_digestbyname("SHA256"), nullptr, pk.get()), 1);
  AlgorPtr a1(X509_ALGOR_new());
  AlgorPtr a2(X509_ALGOR_new());
  const ASN1_OBJECT* before1 = a1->algorithm;
  const ASN1_OBJECT* before2 = a2->algorithm;
  EXPECT_EQ(m->item_sign(md.get(), nullptr, nullptr, a1.get(), a2.get(), nullptr), 2);
  EXPECT_EQ(a1->algorithm, before1);
  EXPECT_EQ(a2->algorithm, before2);
  EXPECT_EQ(a1->parameter, nullptr);
  EXPECT_EQ(a2->parameter, nullptr);
  // Verification set-up is only for RSASSA-PSS.
  const AlgorPtr pkcs1 = algor(kSha256Rsa);
  MdCtxPtr vmd(EVP_MD_CTX_new());
  EXPECT_EQ(m->item_verify(vmd.get(), nullptr, nullptr, pkcs1.get(), nullptr, pk.get()), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_UNSUPPORTED_SIGNATURE_TYPE);
  EXPECT_EQ(m->siginf_set, EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA_PSS)->siginf_set);
}

}  // namespace
}  // namespace tsrl::test::rsa
