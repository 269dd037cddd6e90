// Signed data: verification of certtool's messages, our signing read back (attached, detached,
// without attributes, by key identifier, several signers, refused signers, streamed), the
// attribute rules and their DER order, the ESS signing-certificate attributes, signed receipts
// end to end, the one-call data and digest operations, and a 100 MB content streamed in bounded
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "support/alloc_sweep.h"
#include "support/err_peek.h"
#include "tessrel/ess.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs7.h"
#include "tessrel/rsa.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test::cms {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

KeyPtr load_key(const std::string& name) {
  BioPtr bio(BIO_new_file(data_path(name).c_str(), "r"));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

BioPtr mem_of(const Bytes& b) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO_write(mem, b.data(), static_cast<int>(b.size()));
  return BioPtr(mem);
}

Bytes octets(const ASN1_OCTET_STRING* s) { return Bytes(s->data, s->data + s->length); }

class CmsSignTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ca_ = load_cert("ca.pem");
    signer_ = load_cert("signer.pem");
    other_ = load_cert("other.pem");
    signer_key_ = load_key("signer.key");
    other_key_ = load_key("other.key");
    ASSERT_TRUE(ca_ && signer_ && other_ && signer_key_ && other_key_);
    store_.reset(X509_STORE_new());
    ASSERT_EQ(X509_STORE_add_cert(store_.get(), ca_.get()), 1);
    content_ = data_file("content.txt");
  }
  void TearDown() override {
    ERR_clear_error();
    ca_.reset(), signer_.reset(), other_.reset();
    signer_key_.reset(), other_key_.reset();
    store_.reset();
    OpenerTest::TearDown();
  }
  // Verifies; the content written is returned only on success, as our callers do.
  bool verify(CMS_ContentInfo* cms, const Bytes* detached, unsigned int flags, Bytes* out) {
    BioPtr sink(BIO_new(BIO_s_mem()));
    BioPtr dcont = detached != nullptr ? mem_of(*detached) : nullptr;
    const int r = CMS_verify(cms, nullptr, store_.get(), dcont.get(), sink.get(), flags);
    if (r == 1 && out != nullptr) *out = mem_contents(sink.get());
    return r == 1;
  }
  CmsPtr sign(unsigned int flags, X509* cert = nullptr, EVP_PKEY* key = nullptr) {
    BioPtr in = mem_of(content_);
    return CmsPtr(CMS_sign(cert != nullptr ? cert : signer_.get(),
                           key != nullptr ? key : signer_key_.get(), nullptr, in.get(),
                           flags | CMS_BINARY));
  }
  X509Ptr ca_, signer_, other_;
  KeyPtr signer_key_, other_key_;
  StorePtr store_;
  Bytes content_;
};

// certtool's messages verify through the trust store; a changed byte or another CA fails.
TEST_F(CmsSignTest, VerifiesCerttoolMessages) {
  for (const char* file : {"signed_attached.der", "signed_time.der"}) {
    SCOPED_TRACE(file);
    CmsPtr cms = decode(data_file(file));
    ASSERT_TRUE(cms);
    Bytes out;
    ASSERT_TRUE(verify(cms.get(), nullptr, CMS_BINARY, &out));
    EXPECT_EQ(out, content_);
    TESSREL_STACK* signers = CMS_get0_signers(cms.get());
    ASSERT_EQ(TESSREL_sk_num(signers), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(signers, 0)), signer_.get()), 0);
    TESSREL_sk_free(signers);
  }
  CmsPtr det = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(det);
  Bytes out;
  ASSERT_TRUE(verify(det.get(), &content_, CMS_BINARY, &out));
  EXPECT_EQ(out, content_);
  // Without the detached content there is nothing to check.
  EXPECT_FALSE(verify(det.get(), nullptr, CMS_BINARY, nullptr));
  EXPECT_EQ(last_reason(), CMS_R_NO_CONTENT);

  Bytes changed = content_;
  changed[0] ^= 1;
  ERR_clear_error();
  EXPECT_FALSE(verify(det.get(), &changed, CMS_BINARY, nullptr));
  EXPECT_EQ(last_reason(), CMS_R_CONTENT_VERIFY_ERROR);

  // The content reaches out before the digests are compared: a caller must drop it on failure.
  BioPtr sink(BIO_new(BIO_s_mem()));
  BioPtr dcont = mem_of(changed);
  EXPECT_EQ(CMS_verify(det.get(), nullptr, store_.get(), dcont.get(), sink.get(), CMS_BINARY), 0);
  EXPECT_EQ(mem_contents(sink.get()), changed);
  // The caller's memory BIO keeps its data.
  EXPECT_EQ(mem_contents(dcont.get()), changed);

  StorePtr empty(X509_STORE_new());
  CmsPtr att = decode(data_file("signed_attached.der"));
  ERR_clear_error();
  EXPECT_EQ(CMS_verify(att.get(), nullptr, empty.get(), nullptr, nullptr, CMS_BINARY), 0);
  EXPECT_EQ(last_reason(), CMS_R_CERTIFICATE_VERIFY_ERROR);
  // Skipping the chain check leaves the signatures checked.
  EXPECT_EQ(CMS_verify(att.get(), nullptr, empty.get(), nullptr, nullptr,
                       CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY),
            1);
}

// The signed contentType must name the eContentType (RFC 5652 section 11.1): a message whose
// eContentType was changed after signing fails, though its digest and signature still hold.
TEST_F(CmsSignTest, ContentTypeAttributeNamesTheContent) {
  CmsPtr certtool = decode(data_file("signed_time.der"));
  ASSERT_TRUE(certtool);
  CmsPtr ours = sign(CMS_PARTIAL);
  ASSERT_TRUE(ours);
  ASSERT_EQ(CMS_set1_eContentType(ours.get(), OBJ_nid2obj(NID_id_smime_ct_receipt)), 1);
  BioPtr in = mem_of(content_);
  ASSERT_EQ(CMS_final(ours.get(), in.get(), nullptr, CMS_BINARY), 1);
  struct Case {
    CMS_ContentInfo* cms;
    int signed_as;
    int flipped_to;
  };
  const Case kCases[] = {
      {certtool.get(), NID_pkcs7_data, NID_id_ct_asciiTextWithCRLF},
      {ours.get(), NID_id_smime_ct_receipt, NID_pkcs7_data},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(OBJ_nid2sn(c.signed_as));
    CmsPtr same = decode(encode(c.cms));
    ASSERT_TRUE(same);
    ASSERT_EQ(OBJ_obj2nid(CMS_get0_eContentType(same.get())), c.signed_as);
    ASSERT_GE(CMS_signed_get_attr_count(static_cast<CMS_SignerInfo*>(
                  TESSREL_sk_value(CMS_get0_SignerInfos(same.get()), 0))),
              0);
    Bytes out;
    EXPECT_TRUE(verify(same.get(), nullptr, CMS_BINARY, &out));
    EXPECT_EQ(out, content_);

    ASSERT_EQ(CMS_set1_eContentType(same.get(), OBJ_nid2obj(c.flipped_to)), 1);
    CmsPtr flipped = decode(encode(same.get()));
    ASSERT_TRUE(flipped);
    ERR_clear_error();
    EXPECT_FALSE(verify(flipped.get(), nullptr, CMS_BINARY, nullptr));
    EXPECT_EQ(last_reason(), CMS_R_CONTENT_TYPE_MISMATCH);
  }
}

// Our signatures in each layout read back from DER and verify; a flipped signature byte fails.
TEST_F(CmsSignTest, SignedMessagesVerify) {
  struct Case {
    unsigned int flags;
    bool attrs;
    int sid_type;
    int sd_version;
  };
  const Case kCases[] = {
      {0, true, 0, 1},
      {CMS_DETACHED, true, 0, 1},
      {CMS_NO_ATTR, false, 0, 1},
      {CMS_NO_SMIMECAP, true, 0, 1},
      {CMS_USE_KEYID, true, 1, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    CmsPtr cms = sign(c.flags);
    ASSERT_TRUE(cms);
    CmsPtr back = decode(encode(cms.get()));
    ASSERT_TRUE(back);
    const bool detached = (c.flags & CMS_DETACHED) != 0;
    EXPECT_EQ(CMS_is_detached(back.get()), detached ? 1 : 0);
    EXPECT_EQ(back->d.signedData->version, c.sd_version);
    auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(back.get()), 0));
    EXPECT_EQ(si->sid->type, c.sid_type);
    EXPECT_EQ(si->version, c.sid_type == 1 ? 3 : 1);
    EXPECT_EQ(CMS_signed_get_attr_count(si) > 0, c.attrs);
    EXPECT_EQ(CMS_signed_get_attr_by_NID(si, NID_SMIME_CAPS, -1) >= 0,
              c.attrs && (c.flags & CMS_NO_SMIMECAP) == 0);
    Bytes out;
    ASSERT_TRUE(verify(back.get(), detached ? &content_ : nullptr, CMS_BINARY, &out));
    EXPECT_EQ(out, content_);
    si->signature->data[5] ^= 1;
    ERR_clear_error();
    EXPECT_FALSE(verify(back.get(), detached ? &content_ : nullptr, CMS_BINARY, nullptr));
    EXPECT_NE(ERR_peek_error(), 0u);
  }
}

// Two signers with one digest share a digestAlgorithms entry; a third digest adds one, and the
// chain computes every digest.
TEST_F(CmsSignTest, SeveralSigners) {
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  ASSERT_TRUE(cms);
  ASSERT_NE(CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha256(), 0), nullptr);
  ASSERT_NE(CMS_add1_signer(cms.get(), other_.get(), other_key_.get(), EVP_sha256(), 0), nullptr);
  EXPECT_EQ(TESSREL_sk_num(cms->d.signedData->digestAlgorithms), 1);
  ASSERT_NE(CMS_add1_signer(cms.get(), other_.get(), other_key_.get(), EVP_sha384(), 0), nullptr);
  EXPECT_EQ(TESSREL_sk_num(cms->d.signedData->digestAlgorithms), 2);
  // A key that is not the certificate's leaves the message untouched.
  EXPECT_EQ(CMS_add1_signer(cms.get(), signer_.get(), other_key_.get(), EVP_sha1(), 0), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  EXPECT_EQ(TESSREL_sk_num(CMS_get0_SignerInfos(cms.get())), 3);
  EXPECT_EQ(TESSREL_sk_num(cms->d.signedData->digestAlgorithms), 2);
  BioPtr in = mem_of(content_);
  ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
  CmsPtr back = decode(encode(cms.get()));
  ASSERT_TRUE(back);
  Bytes out;
  ASSERT_TRUE(verify(back.get(), nullptr, CMS_BINARY, &out));
  EXPECT_EQ(out, content_);
  // The SHA-384 signer's messageDigest is 48 bytes, the others' 32.
  const TESSREL_STACK* sis = CMS_get0_SignerInfos(back.get());
  for (int i = 0; i < 3; ++i) {
    auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, i));
    auto* md = static_cast<ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_messageDigest), -3, V_ASN1_OCTET_STRING));
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->length, i == 2 ? 48 : 32);
  }
  // Only the certificates given are searched with CMS_NO_INTERN.
  CmsPtr again = decode(encode(cms.get()));
  EXPECT_EQ(CMS_set1_signers_certs(again.get(), nullptr, CMS_NO_INTERN), 0);
  EXPECT_EQ(CMS_set1_signers_certs(again.get(), nullptr, 0), 3);
}

// A refused signer leaves nothing behind: not its digest algorithm, its certificate or the
// version its key identifier calls for. The signer accepted after it gives the message one of
// each, its own.
TEST_F(CmsSignTest, RefusedSignerLeavesTheMessageAsItWas) {
  X509Ptr pss = load_cert("pss_sha384.pem");
  KeyPtr pss_key = load_key("pss_sha384.key");
  ASSERT_TRUE(pss && pss_key);
  struct Case {
    const char* what;
    X509* cert;
    EVP_PKEY* key;
    unsigned int flags;
  };
  // The SHA-384 PSS key refuses SHA-256, in the signature set-up or in the key-parameter one;
  // a signer reusing a digest finds none to reuse.
  const Case cases[] = {
      {"signature algorithm", pss.get(), pss_key.get(), CMS_USE_KEYID},
      {"key parameters", pss.get(), pss_key.get(), CMS_USE_KEYID | CMS_KEY_PARAM},
      {"digest to reuse", other_.get(), other_key_.get(), CMS_USE_KEYID | CMS_REUSE_DIGEST},
  };
  auto check = [&](CMS_ContentInfo* cms) {
    const CMS_SignedData* sd = cms->d.signedData;
    EXPECT_EQ(TESSREL_sk_num(sd->digestAlgorithms), 1);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr,
                    static_cast<const X509_ALGOR*>(TESSREL_sk_value(sd->digestAlgorithms, 0)));
    EXPECT_EQ(OBJ_obj2nid(obj), NID_sha384);
    TESSREL_STACK* certs = CMS_get1_certs(cms);
    EXPECT_EQ(TESSREL_sk_num(certs), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(certs, 0)), signer_.get()), 0);
    TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
    EXPECT_EQ(TESSREL_sk_num(CMS_get0_SignerInfos(cms)), 1);
    EXPECT_EQ(sd->version, 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    ASSERT_TRUE(cms);
    EXPECT_EQ(CMS_add1_signer(cms.get(), c.cert, c.key, EVP_sha256(), c.flags), nullptr);
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();
    ASSERT_NE(CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha384(), 0),
              nullptr);
    check(cms.get());
    BioPtr in = mem_of(content_);
    ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
    CmsPtr back = decode(encode(cms.get()));
    ASSERT_TRUE(back);
    check(back.get());
    EXPECT_TRUE(verify(back.get(), nullptr, CMS_BINARY, nullptr));
  }
  // A content info without content stays without.
  CmsPtr bare(CMS_ContentInfo_new());
  ASSERT_TRUE(bare);
  const int type = OBJ_obj2nid(CMS_get0_type(bare.get()));
  EXPECT_EQ(CMS_add1_signer(bare.get(), pss.get(), pss_key.get(), EVP_sha256(), 0), nullptr);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(bare.get())), type);
  EXPECT_EQ(bare->d.other, nullptr);
  ERR_clear_error();
}

// Refused for want of memory at any point, the signer leaves the message as it was, to the
// byte, and is not told its key does not match; added, it brings its digest algorithm, certificate
// and version, and is there itself. As the first signer of a fresh SignedData, and beside another
// one, for RSA and EC keys, without attributes and by key identifier.
TEST_F(CmsSignTest, SignerUnderRefusedAllocations) {
  X509Ptr ec = load_cert("env_ec.pem");
  KeyPtr ec_key = load_key("env_ec.key");
  ASSERT_TRUE(ec && ec_key);
  struct Case {
    const char* what;
    X509* cert;
    EVP_PKEY* key;
    unsigned int flags;
    bool first;  // the SignedData has no signer yet
  };
  const Case cases[] = {
      {"RSA, first", signer_.get(), signer_key_.get(), 0, true},
      {"EC, first", ec.get(), ec_key.get(), 0, true},
      {"no attributes, first", signer_.get(), signer_key_.get(), CMS_NO_ATTR, true},
      {"key identifier, first", signer_.get(), signer_key_.get(), CMS_USE_KEYID, true},
      {"key identifier, second", signer_.get(), signer_key_.get(), CMS_USE_KEYID, false},
      {"EC, second", ec.get(), ec_key.get(), CMS_NO_ATTR, false},
  };
  struct Shape {
    int digests, certs, signers;
    int32_t version;
  };
  auto shape = [](CMS_ContentInfo* cms) {
    const CMS_SignedData* sd = cms->d.signedData;
    auto count = [](const TESSREL_STACK* sk) { return std::max(TESSREL_sk_num(sk), 0); };
    return Shape{count(sd->digestAlgorithms), count(sd->certificates), count(sd->signerInfos),
                 sd->version};
  };
  // Whether the digest algorithm is listed in digestAlgorithms.
  auto listed = [](const CMS_SignedData* sd, const X509_ALGOR* alg) {
    for (int i = 0; i < TESSREL_sk_num(sd->digestAlgorithms); ++i)
      if (OBJ_cmp(
              static_cast<const X509_ALGOR*>(TESSREL_sk_value(sd->digestAlgorithms, i))->algorithm,
              alg->algorithm) == 0)
        return true;
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some refused blocks have fallbacks (the digest fetched again, for one); a key match cut
    // short by memory is no key of another certificate.
    const SweepOptions recovering =
        recovering_without(ERR_LIB_CMS, CMS_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
    const SweepResult r = alloc_sweep(
        [&] {
          CmsPtr cms;
          Bytes before_der;
          {
            SweepPause pause;
            cms.reset(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
            EXPECT_TRUE(cms);
            if (!cms || (!c.first && CMS_add1_signer(cms.get(), other_.get(), other_key_.get(),
                                                     EVP_sha256(), 0) == nullptr))
              return false;
            before_der = encode(cms.get());
          }
          const Shape before = shape(cms.get());
          CMS_SignerInfo* si = CMS_add1_signer(cms.get(), c.cert, c.key, EVP_sha384(), c.flags);
          SweepPause pause;
          const Shape after = shape(cms.get());
          if (si == nullptr) {
            EXPECT_EQ(encode(cms.get()), before_der);
            return false;
          }
          const CMS_SignedData* sd = cms->d.signedData;
          EXPECT_EQ(after.digests, before.digests + 1);
          EXPECT_EQ(after.certs, before.certs + 1);
          EXPECT_EQ(after.signers, before.signers + 1);
          EXPECT_EQ(TESSREL_sk_value(sd->signerInfos, after.signers - 1), si);
          EXPECT_TRUE(listed(sd, si->digestAlgorithm));
          EXPECT_EQ(after.version, (c.flags & CMS_USE_KEYID) != 0 ? 3 : before.version);
          return true;
        },
        recovering);
    EXPECT_GT(r.failed_runs, 0);
  }
}

// The versions follow what the message holds (RFC 5652 section 5.1); a second signer can reuse
// the first one's digest, and with CMS_KEY_PARAM the caller's context does the signing.
TEST_F(CmsSignTest, VersionsAndSignerOptions) {
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  ASSERT_NE(CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha256(), 0), nullptr);
  ASSERT_EQ(CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_id_smime_ct_receipt)), 1);
  BioPtr in = mem_of(content_);
  ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
  EXPECT_EQ(cms->d.signedData->version, 3);
  EXPECT_TRUE(verify(cms.get(), nullptr, CMS_BINARY, nullptr));

  CmsPtr other(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  ASSERT_NE(CMS_add1_signer(other.get(), signer_.get(), signer_key_.get(), EVP_sha256(), 0),
            nullptr);
  CMS_CertificateChoices* cch = CMS_add0_CertificateChoices(other.get());
  ASSERT_NE(cch, nullptr);
  cch->type = 4;
  cch->d.other =
      reinterpret_cast<CMS_OtherCertificateFormat*>(ASN1_item_new(CMS_OtherCertificateFormat_it()));
  cch->d.other->otherCertFormat = OBJ_txt2obj("1.2.3.4", 1);
  BioPtr in2 = mem_of(content_);
  ASSERT_EQ(CMS_final(other.get(), in2.get(), nullptr, CMS_BINARY), 1);
  EXPECT_EQ(other->d.signedData->version, 5);

  // A signer added to a finished message takes the first signer's messageDigest and signs now.
  CmsPtr first = decode(encode(sign(0).get()));
  ASSERT_TRUE(first);
  CMS_SignerInfo* reuse = CMS_add1_signer(first.get(), other_.get(), other_key_.get(), EVP_sha256(),
                                          CMS_REUSE_DIGEST | CMS_NO_SMIMECAP);
  ASSERT_NE(reuse, nullptr);
  EXPECT_GT(CMS_SignerInfo_get0_signature(reuse)->length, 0);
  CmsPtr both = decode(encode(first.get()));
  EXPECT_EQ(TESSREL_sk_num(CMS_get0_SignerInfos(both.get())), 2);
  EXPECT_TRUE(verify(both.get(), nullptr, CMS_BINARY, nullptr));
  // No signer with that digest to copy from.
  CmsPtr lone = decode(encode(sign(0).get()));
  EXPECT_EQ(
      CMS_add1_signer(lone.get(), other_.get(), other_key_.get(), EVP_sha384(), CMS_REUSE_DIGEST),
      nullptr);
  EXPECT_EQ(last_reason(), CMS_R_NO_MATCHING_DIGEST);

  // CMS_KEY_PARAM leaves the public-key context for the caller before signing.
  for (const unsigned int extra : {0u, static_cast<unsigned int>(CMS_NO_ATTR)}) {
    SCOPED_TRACE(extra);
    CmsPtr kp(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    CMS_SignerInfo* si = CMS_add1_signer(kp.get(), signer_.get(), signer_key_.get(), EVP_sha256(),
                                         CMS_KEY_PARAM | extra);
    ASSERT_NE(si, nullptr);
    EXPECT_NE(CMS_SignerInfo_get0_pkey_ctx(si), nullptr);
    BioPtr in3 = mem_of(content_);
    ASSERT_EQ(CMS_final(kp.get(), in3.get(), nullptr, CMS_BINARY), 1);
    CmsPtr back = decode(encode(kp.get()));
    EXPECT_TRUE(verify(back.get(), nullptr, CMS_BINARY, nullptr));
  }
}

// An RSA signer asked for PSS through its key context writes RSASSA-PSS with its parameters,
// and the message verifies; a PKCS #1 v1.5 signer stays rsaEncryption.
TEST_F(CmsSignTest, RsaPssSigners) {
  for (const bool pss : {false, true}) {
    SCOPED_TRACE(pss);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    CMS_SignerInfo* si =
        CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha256(), CMS_KEY_PARAM);
    ASSERT_NE(si, nullptr);
    if (pss) {
      EVP_PKEY_CTX* pctx = CMS_SignerInfo_get0_pkey_ctx(si);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32), 1);
    }
    BioPtr in = mem_of(content_);
    ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
    CmsPtr back = decode(encode(cms.get()));
    ASSERT_TRUE(back);
    auto* got = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(back.get()), 0));
    X509_ALGOR* sig = nullptr;
    CMS_SignerInfo_get0_algs(got, nullptr, nullptr, nullptr, &sig);
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(&obj, &ptype, nullptr, sig);
    EXPECT_EQ(OBJ_obj2nid(obj), pss ? NID_rsassaPss : NID_rsaEncryption);
    EXPECT_EQ(ptype, pss ? V_ASN1_SEQUENCE : V_ASN1_NULL);
    EXPECT_TRUE(verify(back.get(), nullptr, CMS_BINARY, nullptr));
  }
}

// An RSA-PSS key signs with PSS without CMS_KEY_PARAM too, and its signer says so (RFC 4056
// section 3): RSASSA-PSS with the key's restrictions, else the signer's digest, MGF1 with it and
// a salt of the digest's length; attached, detached and without signed attributes, each verifies.
TEST_F(CmsSignTest, RsaPssKeysWithoutKeyParam) {
  struct Case {
    const char* name;  // pss.key and pss.pem, or pss_sha384.*
    const EVP_MD* (*md)();
    int hash_nid;
    int saltlen;
  };
  constexpr Case kCases[] = {{"pss", EVP_sha256, NID_sha256, 32},
                             {"pss", EVP_sha512, NID_sha512, 64},
                             {"pss_sha384", EVP_sha384, NID_sha384, 20}};
  for (const Case& c : kCases) {
    X509Ptr cert = load_cert(std::string(c.name) + ".pem");
    KeyPtr key = load_key(std::string(c.name) + ".key");
    ASSERT_TRUE(cert && key);
    for (const unsigned int flags :
         {0u, static_cast<unsigned int>(CMS_DETACHED), static_cast<unsigned int>(CMS_NO_ATTR)}) {
      SCOPED_TRACE(std::string(c.name) + " " + EVP_MD_get0_name(c.md()) + " flags " +
                   std::to_string(flags));
      CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL | CMS_BINARY));
      ASSERT_TRUE(cms);
      ASSERT_NE(CMS_add1_signer(cms.get(), cert.get(), key.get(), c.md(), flags), nullptr);
      BioPtr in = mem_of(content_);
      ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, flags | CMS_BINARY), 1);
      CmsPtr back = decode(encode(cms.get()));
      ASSERT_TRUE(back);
      auto* got =
          static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(back.get()), 0));
      EXPECT_EQ(CMS_signed_get_attr_count(got) >= 0, (flags & CMS_NO_ATTR) == 0);
      X509_ALGOR* sig = nullptr;
      CMS_SignerInfo_get0_algs(got, nullptr, nullptr, nullptr, &sig);
      ASSERT_EQ(OBJ_obj2nid(sig->algorithm), NID_rsassaPss);
      RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(sig);
      ASSERT_NE(pss, nullptr);
      const EVP_MD* hash = nullptr;
      const EVP_MD* mgf1 = nullptr;
      int saltlen = 0;
      int trailer = 0;
      EXPECT_EQ(tsrl_rsa_pss_get_param_unverified(pss, &hash, &mgf1, &saltlen, &trailer), 1);
      RSA_PSS_PARAMS_free(pss);
      ASSERT_TRUE(hash && mgf1);
      EXPECT_EQ(EVP_MD_get_type(hash), c.hash_nid);
      EXPECT_EQ(EVP_MD_get_type(mgf1), c.hash_nid);
      EXPECT_EQ(saltlen, c.saltlen);
      EXPECT_EQ(trailer, 1);
      const bool detached = (flags & CMS_DETACHED) != 0;
      Bytes out;
      EXPECT_TRUE(verify(back.get(), detached ? &content_ : nullptr, CMS_BINARY, &out));
      EXPECT_EQ(out, content_);
    }
  }
}

// A signer whose key refuses its digest (an RSA-PSS key restricted to SHA-384, asked for
// SHA-256) fails where the digest is set up, and the message is freed cleanly after: when the
// signer is added, with the key context prepared for the caller or not, and when a message
// naming that digest is verified.
TEST_F(CmsSignTest, DigestTheKeyRefuses) {
  X509Ptr cert = load_cert("pss_sha384.pem");
  KeyPtr key = load_key("pss_sha384.key");
  ASSERT_TRUE(cert && key);
  for (const unsigned int flags : {0u, static_cast<unsigned int>(CMS_KEY_PARAM)}) {
    SCOPED_TRACE(flags);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    ERR_clear_error();
    EXPECT_EQ(CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags), nullptr);
    if (flags == 0) {
      EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM);
    }
  }
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  ASSERT_NE(CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha384(), 0), nullptr);
  BioPtr in = mem_of(content_);
  ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
  CmsPtr back = decode(encode(cms.get()));
  ASSERT_TRUE(back);
  auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(back.get()), 0));
  X509_ALGOR_set_md(si->digestAlgorithm, EVP_sha256());
  ERR_clear_error();
  EXPECT_FALSE(verify(back.get(), nullptr, CMS_BINARY, nullptr));
}

// Ed25519 signers (RFC 8419, certtool's messages, without and with signed attributes) are not
// supported: reading says so, as adding such a signer does.
TEST_F(CmsSignTest, Ed25519SignersAreNotSupported) {
  X509Ptr cert = load_cert("ed25519.pem");
  KeyPtr key = load_key("ed25519.key");
  ASSERT_TRUE(cert && key);
  for (const char* file : {"signed_ed25519.der", "signed_ed25519_attrs.der"}) {
    SCOPED_TRACE(file);
    CmsPtr cms = decode(data_file(file));
    ASSERT_TRUE(cms);
    ERR_clear_error();
    EXPECT_FALSE(verify(cms.get(), nullptr, CMS_BINARY, nullptr));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM);
  }
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  ERR_clear_error();
  EXPECT_EQ(CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha512(), 0), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM);
}

// Signed attributes are signed in DER order whatever order they were added in; signing adds
// one signingTime; a messageDigest of the wrong length is an error, not a mismatch.
TEST_F(CmsSignTest, SignedAttributesInDerOrder) {
  CmsPtr cms = sign(CMS_PARTIAL);
  ASSERT_TRUE(cms);
  auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(cms.get()), 0));
  // An attribute of our own with a long value, added before the others are.
  const Bytes note(200, 'n');
  ASSERT_EQ(CMS_signed_add1_attr_by_txt(si, "1.2.3.4.5", V_ASN1_OCTET_STRING, note.data(),
                                        static_cast<int>(note.size())),
            1);
  BioPtr in = mem_of(content_);
  ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
  EXPECT_EQ(X509at_get_attr_by_NID(si->signedAttrs, NID_signingTime, -1) >= 0, true);
  EXPECT_LT(X509at_get_attr_by_NID(si->signedAttrs, NID_signingTime,
                                   X509at_get_attr_by_NID(si->signedAttrs, NID_signingTime, -1)),
            0);
  // The stored order is the DER order: the encoding as received equals the sorted one.
  unsigned char* as_sorted = nullptr;
  unsigned char* as_stored = nullptr;
  const int n1 = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->signedAttrs), &as_sorted,
                               CMS_Attributes_Sign_it());
  const int n2 = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->signedAttrs), &as_stored,
                               CMS_Attributes_Verify_it());
  ASSERT_GT(n1, 0);
  ASSERT_EQ(n1, n2);
  EXPECT_EQ(std::memcmp(as_sorted + 1, as_stored + 1, n1 - 1), 0);
  CRYPTO_free(as_sorted, __FILE__, __LINE__);
  CRYPTO_free(as_stored, __FILE__, __LINE__);
  // Each element no smaller than the one before (X.690 section 11.6).
  std::vector<Bytes> elems;
  for (int i = 0; i < X509at_get_attr_count(si->signedAttrs); ++i) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_ATTRIBUTE(X509at_get_attr(si->signedAttrs, i), &der);
    elems.emplace_back(der, der + n);
    CRYPTO_free(der, __FILE__, __LINE__);
  }
  EXPECT_TRUE(std::is_sorted(elems.begin(), elems.end()));
  EXPECT_EQ(elems.size(), 5u);
  ASSERT_TRUE(verify(cms.get(), nullptr, CMS_BINARY, nullptr));

  // A received set out of DER order is hashed as received: moving an attribute breaks it.
  X509_ATTRIBUTE* first = X509at_delete_attr(si->signedAttrs, 0);
  ASSERT_NE(first, nullptr);
  TESSREL_sk_push(si->signedAttrs, first);
  EXPECT_FALSE(verify(cms.get(), nullptr, CMS_BINARY, nullptr));
  EXPECT_EQ(last_reason(), CMS_R_VERIFICATION_FAILURE);

  // A messageDigest longer or shorter than the signer's digest: a 32-byte value against SHA-1,
  // and the first 20 bytes of the right SHA-256 value.
  for (const bool shorter : {false, true}) {
    SCOPED_TRACE(shorter ? "shorter" : "longer");
    const EVP_MD* md = shorter ? EVP_sha256() : EVP_sha1();
    CmsPtr one(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    CMS_SignerInfo* s1 =
        CMS_add1_signer(one.get(), signer_.get(), signer_key_.get(), md, CMS_NO_SMIMECAP);
    ASSERT_NE(s1, nullptr);
    BioPtr in2 = mem_of(content_);
    ASSERT_EQ(CMS_final(one.get(), in2.get(), nullptr, CMS_BINARY), 1);
    const int loc = CMS_signed_get_attr_by_NID(s1, NID_messageDigest, -1);
    X509_ATTRIBUTE* old_md = CMS_signed_delete_attr(s1, loc);
    ASSERT_NE(old_md, nullptr);
    Bytes wrong(32, 1);
    if (shorter) {
      const auto* right = static_cast<const ASN1_OCTET_STRING*>(
          X509_ATTRIBUTE_get0_data(old_md, 0, V_ASN1_OCTET_STRING, nullptr));
      ASSERT_NE(right, nullptr);
      ASSERT_EQ(right->length, 32);
      wrong.assign(right->data, right->data + 20);
    }
    X509_ATTRIBUTE_free(old_md);
    ASSERT_EQ(CMS_signed_add1_attr_by_NID(s1, NID_messageDigest, V_ASN1_OCTET_STRING, wrong.data(),
                                          static_cast<int>(wrong.size())),
              1);
    BIO* chain = CMS_dataInit(one.get(), nullptr);
    ASSERT_NE(chain, nullptr);
    char buf[256];
    while (BIO_read(chain, buf, sizeof(buf)) > 0) {
    }
    ERR_clear_error();
    EXPECT_EQ(CMS_SignerInfo_verify_content(s1, chain), -1);
    EXPECT_EQ(last_reason(), CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH);
    BIO_free_all(chain);
  }
}

// A signer without signed attributes signs the content digest itself: a changed signature
// fails the content check with its own reason, and the whole verification with it.
TEST_F(CmsSignTest, SignatureOverTheContentDigest) {
  CmsPtr cms = decode(encode(sign(CMS_NO_ATTR).get()));
  ASSERT_TRUE(cms);
  auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(cms.get()), 0));
  ASSERT_LT(CMS_signed_get_attr_count(si), 0);
  ASSERT_EQ(CMS_set1_signers_certs(cms.get(), nullptr, 0), 1);
  const auto content_check = [&]() {
    BIO* chain = CMS_dataInit(cms.get(), nullptr);
    EXPECT_NE(chain, nullptr);
    if (chain == nullptr) return -2;
    char buf[256];
    while (BIO_read(chain, buf, sizeof(buf)) > 0) {
    }
    ERR_clear_error();
    const int r = CMS_SignerInfo_verify_content(si, chain);
    BIO_free_all(chain);
    return r;
  };
  EXPECT_EQ(content_check(), 1);
  for (const int at : {0, 100, -1}) {
    SCOPED_TRACE(at);
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    const int i = at < 0 ? sig->length - 1 : at;
    sig->data[i] ^= 0x01;
    EXPECT_EQ(content_check(), 0);
    EXPECT_EQ(last_reason(), CMS_R_VERIFICATION_FAILURE);
    EXPECT_FALSE(verify(cms.get(), nullptr, CMS_BINARY, nullptr));
    bool named = false;
    for (unsigned long e = 0; (e = ERR_get_error()) != 0;)
      named = named || ERR_GET_REASON(e) == CMS_R_VERIFICATION_FAILURE;
    EXPECT_TRUE(named);
    sig->data[i] ^= 0x01;
  }
}

// The rules every attribute set is held to before signing and verification.
TEST_F(CmsSignTest, AttributeRules) {
  const unsigned char one[] = {1};
  ASN1_TIME* t = X509_gmtime_adj(nullptr, 0);
  struct Case {
    const char* name;
    std::function<void(CMS_SignerInfo*)> fill;
    bool ok;
  };
  auto ct = [](CMS_SignerInfo* si) {
    CMS_signed_add1_attr_by_NID(si, NID_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data),
                                -1);
  };
  auto md = [&](CMS_SignerInfo* si) {
    CMS_signed_add1_attr_by_NID(si, NID_messageDigest, V_ASN1_OCTET_STRING, one, 1);
  };
  auto st = [&](CMS_SignerInfo* si) {
    CMS_signed_add1_attr_by_NID(si, NID_signingTime, t->type, t, -1);
  };
  const Case kCases[] = {
      {"empty signed set", [](CMS_SignerInfo* si) { si->signedAttrs = TESSREL_sk_new_null(); },
       true},
      {"content type and digest", [&](CMS_SignerInfo* si) { ct(si), md(si); }, true},
      {"digest missing", [&](CMS_SignerInfo* si) { ct(si); }, false},
      {"two signing times", [&](CMS_SignerInfo* si) { ct(si), md(si), st(si), st(si); }, false},
      {"signing time with two values",
       [&](CMS_SignerInfo* si) {
         ct(si), md(si), st(si);
         X509_ATTRIBUTE* a = CMS_signed_get_attr(si, 2);
         X509_ATTRIBUTE_set1_data(a, t->type, t, -1);
       },
       false},
      {"two countersignatures unsigned",
       [&](CMS_SignerInfo* si) {
         ct(si), md(si);
         CMS_unsigned_add1_attr_by_NID(si, NID_countersignature, V_ASN1_OCTET_STRING, one, 1);
         CMS_unsigned_add1_attr_by_NID(si, NID_countersignature, V_ASN1_OCTET_STRING, one, 1);
       },
       true},
      {"content type unsigned",
       [&](CMS_SignerInfo* si) {
         ct(si), md(si);
         CMS_unsigned_add1_attr_by_NID(si, NID_contentType, V_ASN1_OBJECT,
                                       OBJ_nid2obj(NID_pkcs7_data), -1);
       },
       false},
      {"countersignature signed",
       [&](CMS_SignerInfo* si) {
         ct(si), md(si);
         CMS_signed_add1_attr_by_NID(si, NID_countersignature, V_ASN1_OCTET_STRING, one, 1);
       },
       false},
      {"empty value set",
       [&](CMS_SignerInfo* si) {
         ct(si), md(si);
         X509_ATTRIBUTE* a = X509_ATTRIBUTE_new();
         X509_ATTRIBUTE_set1_object(a, OBJ_nid2obj(NID_signingTime));
         CMS_signed_add1_attr(si, a);
         X509_ATTRIBUTE_free(a);
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* si = reinterpret_cast<CMS_SignerInfo*>(ASN1_item_new(CMS_SignerInfo_it()));
    c.fill(si);
    ERR_clear_error();
    EXPECT_EQ(tsrl_cms_si_check_attributes(si), c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(last_reason(), CMS_R_ATTRIBUTE_ERROR);
    }
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(si), CMS_SignerInfo_it());
  }
  // The one-value lookup refuses an attribute present twice, even with equal values.
  auto* si = reinterpret_cast<CMS_SignerInfo*>(ASN1_item_new(CMS_SignerInfo_it()));
  md(si);
  EXPECT_NE(
      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_messageDigest), -3, V_ASN1_OCTET_STRING),
      nullptr);
  md(si);
  EXPECT_EQ(
      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_messageDigest), -3, V_ASN1_OCTET_STRING),
      nullptr);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(si), CMS_SignerInfo_it());
  ASN1_TIME_free(t);

  // Capabilities: RC2 with key size 40 carries INTEGER 40, key size -1 no parameter at all.
  TESSREL_STACK* caps = nullptr;
  ASSERT_EQ(CMS_add_simple_smimecap(&caps, NID_rc2_cbc, 40), 1);
  ASSERT_EQ(CMS_add_simple_smimecap(&caps, NID_AES_128_CBC, -1), 1);
  unsigned char* der = nullptr;
  const int n = i2d_X509_ALGOR(static_cast<X509_ALGOR*>(TESSREL_sk_value(caps, 0)), &der);
  // SEQUENCE { rc2CBC (1.2.840.113549.3.2), INTEGER 40 }
  EXPECT_EQ(to_hex(Bytes(der, der + n)), "300d06082a864886f70d0302020128");
  CRYPTO_free(der, __FILE__, __LINE__);
  der = nullptr;
  const int m = i2d_X509_ALGOR(static_cast<X509_ALGOR*>(TESSREL_sk_value(caps, 1)), &der);
  EXPECT_EQ(to_hex(Bytes(der, der + m)), "300b0609608648016503040102");
  CRYPTO_free(der, __FILE__, __LINE__);
  TESSREL_sk_pop_free(caps, reinterpret_cast<TESSREL_sk_freefunc>(X509_ALGOR_free));
}

// The ESS identifiers and their check against a chain (RFC 2634 section 5.4, RFC 5035).
TEST_F(CmsSignTest, EssSigningCertificates) {
  ESS_CERT_ID_V2* v256 = ESS_CERT_ID_V2_new_init(EVP_sha256(), signer_.get(), 1);
  ASSERT_NE(v256, nullptr);
  EXPECT_EQ(v256->hash_alg, nullptr);
  EXPECT_EQ(v256->hash->length, 32);
  ESS_CERT_ID_V2_free(v256);
  ESS_CERT_ID_V2* v384 = ESS_CERT_ID_V2_new_init(EVP_sha384(), signer_.get(), 0);
  ASSERT_NE(v384, nullptr);
  ASSERT_NE(v384->hash_alg, nullptr);
  EXPECT_EQ(OBJ_obj2nid(v384->hash_alg->algorithm), NID_sha384);
  EXPECT_EQ(v384->hash->length, 48);
  EXPECT_EQ(v384->issuer_serial, nullptr);
  ESS_CERT_ID_V2_free(v384);
  ESS_CERT_ID* v1 = ESS_CERT_ID_new_init(signer_.get(), 0);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->hash->length, 20);
  EXPECT_EQ(v1->issuer_serial, nullptr);
  ESS_CERT_ID_free(v1);

  TESSREL_STACK* chain = TESSREL_sk_new_null();
  TESSREL_sk_push(chain, signer_.get());
  TESSREL_sk_push(chain, ca_.get());
  TESSREL_STACK* extra = TESSREL_sk_new_null();
  TESSREL_sk_push(extra, ca_.get());
  ESS_SIGNING_CERT* good = TSRL_ESS_signing_cert_new_init(signer_.get(), extra, 1);
  EXPECT_EQ(TSRL_ESS_check_signing_certs(good, nullptr, chain, 1), 1);
  // The signer's identifier first: the CA named first fails as the wrong order.
  ESS_SIGNING_CERT* swapped = TSRL_ESS_signing_cert_new_init(ca_.get(), nullptr, 1);
  ERR_clear_error();
  EXPECT_EQ(TSRL_ESS_check_signing_certs(swapped, nullptr, chain, 1), -1);
  EXPECT_EQ(last_reason(), ESS_R_ESS_CERT_ID_WRONG_ORDER);
  // A certificate outside the chain is not found.
  ESS_SIGNING_CERT_V2* stranger =
      TSRL_ESS_signing_cert_v2_new_init(EVP_sha256(), other_.get(), nullptr, 1);
  EXPECT_EQ(TSRL_ESS_check_signing_certs(nullptr, stranger, chain, 1), 0);
  EXPECT_EQ(last_reason(), ESS_R_ESS_CERT_ID_NOT_FOUND);
  // A v2 identifier with a SHA-1-sized hash and no algorithm (so SHA-256) is a digest error.
  ESS_SIGNING_CERT_V2* short_hash =
      TSRL_ESS_signing_cert_v2_new_init(EVP_sha256(), signer_.get(), nullptr, 0);
  auto* cid = static_cast<ESS_CERT_ID_V2*>(TESSREL_sk_value(short_hash->cert_ids, 0));
  ASN1_OCTET_STRING_set(cid->hash, cid->hash->data, 20);
  EXPECT_EQ(TSRL_ESS_check_signing_certs(nullptr, short_hash, chain, 1), -1);
  EXPECT_EQ(last_reason(), ESS_R_ESS_CERT_DIGEST_ERROR);
  EXPECT_EQ(TSRL_ESS_check_signing_certs(nullptr, nullptr, chain, 0), 1);
  EXPECT_EQ(TSRL_ESS_check_signing_certs(nullptr, nullptr, chain, 1), -1);
  EXPECT_EQ(last_reason(), ESS_R_MISSING_SIGNING_CERTIFICATE_ATTRIBUTE);
  // The library's texts, the first and the last of its table.
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_ESS, 0, ESS_R_ESS_SIGNING_CERT_ADD_ERROR)),
               "ess signing cert add error");
  EXPECT_STREQ(ERR_reason_error_string(
                   ERR_PACK(ERR_LIB_ESS, 0, ESS_R_MISSING_SIGNING_CERTIFICATE_ATTRIBUTE)),
               "missing signing certificate attribute");
  ESS_SIGNING_CERT_free(good);
  ESS_SIGNING_CERT_free(swapped);
  ESS_SIGNING_CERT_V2_free(stranger);
  ESS_SIGNING_CERT_V2_free(short_hash);
  TESSREL_sk_free(chain);
  TESSREL_sk_free(extra);

  // CAdES signing writes v2 for SHA-256 and v1 for SHA-1; both verify with CMS_CADES.
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha1()}) {
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    CMS_SignerInfo* si =
        CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), md, CMS_CADES);
    ASSERT_NE(si, nullptr);
    const bool sha1 = md == EVP_sha1();
    EXPECT_GE(
        CMS_signed_get_attr_by_NID(
            si, sha1 ? NID_id_smime_aa_signingCertificate : NID_id_smime_aa_signingCertificateV2,
            -1),
        0);
    BioPtr in = mem_of(content_);
    ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
    CmsPtr back = decode(encode(cms.get()));
    EXPECT_TRUE(verify(back.get(), nullptr, CMS_BINARY | CMS_CADES, nullptr));
  }
  // Without the attribute CAdES verification fails, even with the other checks off.
  CmsPtr plain = sign(0);
  ERR_clear_error();
  EXPECT_FALSE(verify(plain.get(), nullptr,
                      CMS_BINARY | CMS_CADES | CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_ATTR_VERIFY,
                      nullptr));
  EXPECT_EQ(last_reason(), ESS_R_MISSING_SIGNING_CERTIFICATE_ATTRIBUTE);
  EXPECT_TRUE(verify(plain.get(), nullptr, CMS_BINARY, nullptr));
  // A signer without signed attributes cannot carry the attribute: CAdES refuses it too.
  CmsPtr bare = sign(CMS_NO_ATTR);
  ERR_clear_error();
  EXPECT_FALSE(verify(bare.get(), nullptr, CMS_BINARY | CMS_CADES, nullptr));
  EXPECT_EQ(last_reason(), ESS_R_MISSING_SIGNING_CERTIFICATE_ATTRIBUTE);
  EXPECT_TRUE(verify(bare.get(), nullptr, CMS_BINARY, nullptr));
}

// receiptsTo: one GeneralNames with the requester's address.
TESSREL_STACK* receipts_to() {
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* mail = ASN1_IA5STRING_new();
  ASN1_STRING_set(mail, "signer@example.com", -1);
  GENERAL_NAME_set0_value(name, GEN_EMAIL, mail);
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  TESSREL_sk_push(names, name);
  TESSREL_STACK* to = TESSREL_sk_new_null();
  TESSREL_sk_push(to, names);
  return to;
}

// A signed receipt (RFC 2634 section 2) answers the signer that asked for it.
TEST_F(CmsSignTest, ReceiptsEndToEnd) {
  CMS_ReceiptRequest* r1 = CMS_ReceiptRequest_create0(nullptr, 0, 0, nullptr, receipts_to());
  CMS_ReceiptRequest* r2 = CMS_ReceiptRequest_create0(nullptr, 0, 1, nullptr, receipts_to());
  ASSERT_TRUE(r1 && r2);
  ASN1_STRING* id1 = nullptr;
  ASN1_STRING* id2 = nullptr;
  int all = -2;
  CMS_ReceiptRequest_get0_values(r1, &id1, &all, nullptr, nullptr);
  CMS_ReceiptRequest_get0_values(r2, &id2, nullptr, nullptr, nullptr);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(id1->length, 32);
  EXPECT_NE(ASN1_STRING_cmp(id1, id2), 0);
  CMS_ReceiptRequest_free(r2);

  CmsPtr msg(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  CMS_SignerInfo* osi = CMS_add1_signer(msg.get(), signer_.get(), signer_key_.get(), nullptr, 0);
  ASSERT_NE(osi, nullptr);
  ASSERT_EQ(CMS_add1_ReceiptRequest(osi, r1), 1);
  CMS_ReceiptRequest_free(r1);
  BioPtr in = mem_of(content_);
  ASSERT_EQ(CMS_final(msg.get(), in.get(), nullptr, CMS_BINARY), 1);

  // The recipient verifies the message and answers it.
  CmsPtr got = decode(encode(msg.get()));
  ASSERT_TRUE(verify(got.get(), nullptr, CMS_BINARY, nullptr));
  auto* gsi = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(got.get()), 0));
  CMS_ReceiptRequest* rr = nullptr;
  ASSERT_EQ(CMS_get1_ReceiptRequest(gsi, &rr), 1);
  CMS_ReceiptRequest_free(rr);
  CmsPtr rct(CMS_sign_receipt(gsi, other_.get(), other_key_.get(), nullptr, 0));
  ASSERT_TRUE(rct);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(rct.get())), NID_id_smime_ct_receipt);
  CmsPtr rback = decode(encode(rct.get()));
  ASSERT_TRUE(rback);
  EXPECT_EQ(CMS_verify_receipt(rback.get(), msg.get(), nullptr, store_.get(), 0), 1);

  // Answering a message that asked for nothing fails.
  CmsPtr plain = sign(0);
  auto* psi = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(plain.get()), 0));
  EXPECT_EQ(CMS_sign_receipt(psi, other_.get(), other_key_.get(), nullptr, 0), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_NO_RECEIPT_REQUEST);
  // A receipt checked against another message matches no signature.
  ERR_clear_error();
  EXPECT_EQ(CMS_verify_receipt(rback.get(), plain.get(), nullptr, store_.get(), 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_NO_MATCHING_SIGNATURE);
  // Reordering the answered signer's attributes changes its msgSigDigest.
  X509_ATTRIBUTE* first = X509at_delete_attr(osi->signedAttrs, 0);
  TESSREL_sk_push(osi->signedAttrs, first);
  ERR_clear_error();
  EXPECT_EQ(CMS_verify_receipt(rback.get(), msg.get(), nullptr, store_.get(), 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_MSGSIGDIGEST_VERIFICATION_FAILURE);
}

// Every signing call reads back what it writes: over id-data, id-ct-TSTInfo, a type without a
// name of ours and the types the one-call operations choose, with attributes and without, each
// message verifies through CMS_verify and PKCS7_verify, every signer with signed attributes
// names the content in its content-type attribute, and none over content of another type than
// id-data goes without them (RFC 5652 section 5.3, RFC 2315 section 9.2).
TEST_F(CmsSignTest, EverySigningCallNamesItsContent) {
  enum class Call {
    kPkcs7Sign,          // PKCS7_sign: id-data
    kPkcs7AddSigner,     // PKCS7_sign_add_signer over the inner content, PKCS7_final
    kPkcs7AddSignature,  // PKCS7_add_signature over the inner content, PKCS7_final
    kCmsSign,            // CMS_sign: id-data, or id-ct-asciiTextWithCRLF with CMS_ASCII_CRLF
    kCmsAddSigner,       // CMS_add1_signer once the eContentType is set, CMS_final
    kCmsTypeLate,        // CMS_add1_signer, then the eContentType, then CMS_final
    kCmsReceipt,         // CMS_sign_receipt: id-smime-ct-receipt
  };
  struct Case {
    const char* what;
    Call call;
    int type;  // NID_undef: 1.2.3.4
    unsigned int flags;
  };
  constexpr int kNoName = NID_undef;
  const Case cases[] = {
      {"PKCS7_sign", Call::kPkcs7Sign, NID_pkcs7_data, 0},
      {"PKCS7_sign without attributes", Call::kPkcs7Sign, NID_pkcs7_data, PKCS7_NOATTR},
      {"PKCS7_sign_add_signer data", Call::kPkcs7AddSigner, NID_pkcs7_data, 0},
      {"PKCS7_sign_add_signer TSTInfo", Call::kPkcs7AddSigner, NID_id_smime_ct_TSTInfo, 0},
      {"PKCS7_sign_add_signer receipt", Call::kPkcs7AddSigner, NID_id_smime_ct_receipt, 0},
      {"PKCS7_sign_add_signer other", Call::kPkcs7AddSigner, kNoName, 0},
      {"PKCS7_sign_add_signer data without attributes", Call::kPkcs7AddSigner, NID_pkcs7_data,
       PKCS7_NOATTR},
      {"PKCS7_sign_add_signer TSTInfo without attributes", Call::kPkcs7AddSigner,
       NID_id_smime_ct_TSTInfo, PKCS7_NOATTR},
      {"PKCS7_sign_add_signer other without attributes", Call::kPkcs7AddSigner, kNoName,
       PKCS7_NOATTR},
      {"PKCS7_add_signature data", Call::kPkcs7AddSignature, NID_pkcs7_data, PKCS7_NOATTR},
      {"PKCS7_add_signature TSTInfo", Call::kPkcs7AddSignature, NID_id_smime_ct_TSTInfo,
       PKCS7_NOATTR},
      {"PKCS7_add_signature other", Call::kPkcs7AddSignature, kNoName, PKCS7_NOATTR},
      {"CMS_sign", Call::kCmsSign, NID_pkcs7_data, 0},
      {"CMS_sign without attributes", Call::kCmsSign, NID_pkcs7_data, CMS_NO_ATTR},
      {"CMS_sign text", Call::kCmsSign, NID_id_ct_asciiTextWithCRLF, CMS_ASCII_CRLF},
      {"CMS_sign text without attributes", Call::kCmsSign, NID_id_ct_asciiTextWithCRLF,
       CMS_ASCII_CRLF | CMS_NO_ATTR},
      {"CMS_add1_signer data", Call::kCmsAddSigner, NID_pkcs7_data, 0},
      {"CMS_add1_signer TSTInfo", Call::kCmsAddSigner, NID_id_smime_ct_TSTInfo, 0},
      {"CMS_add1_signer other", Call::kCmsAddSigner, kNoName, 0},
      {"CMS_add1_signer data without attributes", Call::kCmsAddSigner, NID_pkcs7_data, CMS_NO_ATTR},
      {"CMS_add1_signer TSTInfo without attributes", Call::kCmsAddSigner, NID_id_smime_ct_TSTInfo,
       CMS_NO_ATTR},
      {"CMS_add1_signer other without attributes", Call::kCmsAddSigner, kNoName, CMS_NO_ATTR},
      {"CMS_add1_signer TSTInfo without attributes, key parameters", Call::kCmsAddSigner,
       NID_id_smime_ct_TSTInfo, CMS_NO_ATTR | CMS_KEY_PARAM},
      {"CMS_add1_signer, TSTInfo set after", Call::kCmsTypeLate, NID_id_smime_ct_TSTInfo, 0},
      {"CMS_add1_signer without attributes, TSTInfo set after", Call::kCmsTypeLate,
       NID_id_smime_ct_TSTInfo, CMS_NO_ATTR},
      {"CMS_add1_signer without attributes, other set after", Call::kCmsTypeLate, kNoName,
       CMS_NO_ATTR},
      {"CMS_sign_receipt", Call::kCmsReceipt, NID_id_smime_ct_receipt, 0},
      {"CMS_sign_receipt without attributes", Call::kCmsReceipt, NID_id_smime_ct_receipt,
       CMS_NO_ATTR},
  };
  struct ObjFree {
    void operator()(ASN1_OBJECT* o) const { ASN1_OBJECT_free(o); }
  };
  struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
  };
  using ObjPtr = std::unique_ptr<ASN1_OBJECT, ObjFree>;
  using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
  auto pkcs7_der = [](PKCS7* p7) {
    unsigned char* out = nullptr;
    const int n = i2d_PKCS7(p7, &out);
    Bytes der = n > 0 ? Bytes(out, out + n) : Bytes{};
    CRYPTO_free(out, __FILE__, __LINE__);
    return der;
  };
  // A signed content info over inner content of the type, signed by one of the two PKCS#7
  // calls that add a signer.
  auto pkcs7_over = [&](const ASN1_OBJECT* type, Call call, unsigned int flags) -> Bytes {
    Pkcs7Ptr p7(PKCS7_new());
    if (PKCS7_set_type(p7.get(), NID_pkcs7_signedData) == 0) return {};
    if (OBJ_obj2nid(type) == NID_pkcs7_data) {
      if (PKCS7_content_new(p7.get(), NID_pkcs7_data) == 0) return {};
    } else {
      PKCS7* inner = PKCS7_new();
      ASN1_TYPE* t = ASN1_TYPE_new();
      ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, ASN1_OCTET_STRING_new());
      (void)PKCS7_set0_type_other(inner, NID_undef, t);
      inner->type = OBJ_dup(type);
      if (PKCS7_set_content(p7.get(), inner) == 0) {
        PKCS7_free(inner);
        return {};
      }
    }
    if (call == Call::kPkcs7AddSigner) {
      if (PKCS7_sign_add_signer(p7.get(), signer_.get(), signer_key_.get(), EVP_sha256(),
                                static_cast<int>(flags)) == nullptr)
        return {};
    } else if (PKCS7_add_signature(p7.get(), signer_.get(), signer_key_.get(), EVP_sha256()) ==
                   nullptr ||
               PKCS7_add_certificate(p7.get(), signer_.get()) == 0) {
      return {};
    }
    BioPtr in = mem_of(content_);
    if (PKCS7_final(p7.get(), in.get(), PKCS7_BINARY) == 0) return {};
    return pkcs7_der(p7.get());
  };
  auto cms_over = [&](const ASN1_OBJECT* type, bool late, unsigned int flags) -> Bytes {
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    if (!cms || (!late && CMS_set1_eContentType(cms.get(), type) == 0) ||
        CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha256(), flags) ==
            nullptr ||
        (late && CMS_set1_eContentType(cms.get(), type) == 0))
      return {};
    BioPtr in = mem_of(content_);
    if (CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) == 0) return {};
    return encode(cms.get());
  };
  // A receipt answering a message that asks for one.
  auto receipt = [&](unsigned int flags) -> Bytes {
    CmsPtr msg(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    CMS_SignerInfo* osi =
        msg ? CMS_add1_signer(msg.get(), signer_.get(), signer_key_.get(), nullptr, 0) : nullptr;
    CMS_ReceiptRequest* rr = CMS_ReceiptRequest_create0(nullptr, 0, 0, nullptr, receipts_to());
    const bool asked = osi != nullptr && rr != nullptr && CMS_add1_ReceiptRequest(osi, rr) == 1;
    CMS_ReceiptRequest_free(rr);
    BioPtr in = mem_of(content_);
    if (!asked || CMS_final(msg.get(), in.get(), nullptr, CMS_BINARY) == 0) return {};
    CmsPtr got = decode(encode(msg.get()));
    if (!got) return {};
    auto* gsi = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(CMS_get0_SignerInfos(got.get()), 0));
    CmsPtr rct(CMS_sign_receipt(gsi, other_.get(), other_key_.get(), nullptr, flags));
    return rct ? encode(rct.get()) : Bytes{};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjPtr type(c.type == kNoName ? OBJ_txt2obj("1.2.3.4", 1) : OBJ_dup(OBJ_nid2obj(c.type)));
    ASSERT_TRUE(type);
    const bool data = c.type == NID_pkcs7_data;
    Bytes der;
    switch (c.call) {
      case Call::kPkcs7Sign: {
        BioPtr in = mem_of(content_);
        Pkcs7Ptr p7(PKCS7_sign(signer_.get(), signer_key_.get(), nullptr, in.get(),
                               static_cast<int>(c.flags) | PKCS7_BINARY));
        if (p7) der = pkcs7_der(p7.get());
        break;
      }
      case Call::kPkcs7AddSigner:
      case Call::kPkcs7AddSignature:
        der = pkcs7_over(type.get(), c.call, c.flags);
        break;
      case Call::kCmsSign: {
        CmsPtr cms = sign(c.flags);
        if (cms) der = encode(cms.get());
        break;
      }
      case Call::kCmsAddSigner:
      case Call::kCmsTypeLate:
        der = cms_over(type.get(), c.call == Call::kCmsTypeLate, c.flags);
        break;
      case Call::kCmsReceipt:
        der = receipt(c.flags);
        break;
    }
    ASSERT_FALSE(der.empty()) << ERR_peek_error();

    CmsPtr cms = decode(der);
    ASSERT_TRUE(cms);
    EXPECT_EQ(OBJ_cmp(CMS_get0_eContentType(cms.get()), type.get()), 0);
    Bytes out;
    EXPECT_TRUE(verify(cms.get(), nullptr, CMS_BINARY, &out)) << ERR_peek_error();
    if (c.call != Call::kCmsReceipt) {
      EXPECT_EQ(out, content_);
    }
    const TESSREL_STACK* sis = CMS_get0_SignerInfos(cms.get());
    ASSERT_GT(TESSREL_sk_num(sis), 0);
    for (int i = 0; i < TESSREL_sk_num(sis); ++i) {
      auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, i));
      const bool attrs = CMS_signed_get_attr_count(si) > 0;
      EXPECT_EQ(attrs, !data || (c.flags & CMS_NO_ATTR) == 0);
      if (!attrs) continue;
      const auto* named = static_cast<const ASN1_OBJECT*>(
          CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_contentType), -3, V_ASN1_OBJECT));
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(OBJ_cmp(named, type.get()), 0);
    }

    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(p7);
    BioPtr sink(BIO_new(BIO_s_mem()));
    ERR_clear_error();
    EXPECT_EQ(PKCS7_verify(p7.get(), nullptr, store_.get(), nullptr, sink.get(), PKCS7_BINARY), 1)
        << ERR_peek_error();
    if (c.call != Call::kCmsReceipt) {
      EXPECT_EQ(mem_contents(sink.get()), content_);
    }
  }
  // The caller's key parameters wait in a context for the bare digest when the type is set
  // after the signer: the signer is refused rather than written without signed attributes.
  ObjPtr tst(OBJ_dup(OBJ_nid2obj(NID_id_smime_ct_TSTInfo)));
  ERR_clear_error();
  EXPECT_TRUE(cms_over(tst.get(), true, CMS_NO_ATTR | CMS_KEY_PARAM).empty());
  bool said = false;
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    said =
        said || (ERR_GET_LIB(e) == ERR_LIB_CMS && ERR_GET_REASON(e) == CMS_R_OPERATION_UNSUPPORTED);
  EXPECT_TRUE(said);
}

// The data and digest one-call operations, the certificates-only message, and compression.
TEST_F(CmsSignTest, OtherOneCallOperations) {
  BioPtr in = mem_of(content_);
  CmsPtr data(CMS_data_create(in.get(), CMS_BINARY));
  ASSERT_TRUE(data);
  BioPtr out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(CMS_data(data.get(), out.get(), 0), 1);
  EXPECT_EQ(mem_contents(out.get()), content_);

  // The DigestedData of "abc" under SHA-256 (FIPS 180-2 appendix B.1).
  BioPtr abc = mem_of(Bytes{'a', 'b', 'c'});
  CmsPtr dd(CMS_digest_create(abc.get(), EVP_sha256(), CMS_PARTIAL | CMS_BINARY));
  ASSERT_TRUE(dd);
  EXPECT_EQ(to_hex(octets(dd->d.digestedData->digest)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  CmsPtr ddback = decode(encode(dd.get()));
  BioPtr ddout(BIO_new(BIO_s_mem()));
  EXPECT_EQ(CMS_digest_verify(ddback.get(), nullptr, ddout.get(), 0), 1);
  EXPECT_EQ(mem_contents(ddout.get()), (Bytes{'a', 'b', 'c'}));
  ddback->d.digestedData->digest->data[0] ^= 1;
  EXPECT_EQ(CMS_digest_verify(ddback.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_VERIFICATION_FAILURE);
  EXPECT_EQ(CMS_digest_verify(data.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_TYPE_NOT_DIGESTED_DATA);

  // No key: a certificates-only message, which has no signers to verify.
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  TESSREL_sk_push(certs, signer_.get());
  BioPtr empty = mem_of(Bytes{});
  CmsPtr only(CMS_sign(nullptr, nullptr, certs, empty.get(), CMS_BINARY));
  TESSREL_sk_free(certs);
  ASSERT_TRUE(only);
  EXPECT_EQ(TESSREL_sk_num(only->d.signedData->certificates), 1);
  EXPECT_FALSE(verify(only.get(), nullptr, CMS_BINARY, nullptr));
  EXPECT_EQ(last_reason(), CMS_R_NO_SIGNERS);

  EXPECT_EQ(CMS_compress(in.get(), 0, 0), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_COMPRESSION_ALGORITHM);
  EXPECT_EQ(CMS_uncompress(data.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_COMPRESSION_ALGORITHM);

  // Text mode: the signed form has CR LF line ends and a text/plain header, and verification
  // with CMS_TEXT hands back the text without it.
  BioPtr text = mem_of(Bytes{'a', '\n', 'b', '\n'});
  CmsPtr signed_text(CMS_sign(signer_.get(), signer_key_.get(), nullptr, text.get(), CMS_TEXT));
  ASSERT_TRUE(signed_text);
  const std::string body(
      reinterpret_cast<const char*>((*CMS_get0_content(signed_text.get()))->data),
      (*CMS_get0_content(signed_text.get()))->length);
  EXPECT_EQ(body, "Content-Type: text/plain\r\n\r\na\r\nb\r\n");
  Bytes got;
  ASSERT_TRUE(verify(signed_text.get(), nullptr, CMS_TEXT, &got));
  EXPECT_EQ(got, (Bytes{'a', '\r', '\n', 'b', '\r', '\n'}));
  CmsPtr binary = sign(0);
  EXPECT_FALSE(verify(binary.get(), nullptr, CMS_TEXT, nullptr));
  EXPECT_EQ(last_reason(), CMS_R_SMIME_TEXT_ERROR);
}

// A generated content of a given size, and a sink that keeps nothing: both count, so the lag
// between what was read and what was written bounds what the library holds.
struct Flow {
  size_t size = 0;
  size_t produced = 0;
  size_t written = 0;
  size_t max_lag = 0;
};

int source_read(BIO* b, char* buf, int len) {
  auto* f = static_cast<Flow*>(BIO_get_data(b));
  const size_t n = std::min(static_cast<size_t>(len), f->size - f->produced);
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((f->produced + i) * 7 % 251);
  f->produced += n;
  return static_cast<int>(n);
}

int sink_write(BIO* b, const char*, int len) {
  auto* f = static_cast<Flow*>(BIO_get_data(b));
  f->written += static_cast<size_t>(len);
  if (f->produced > f->written) f->max_lag = std::max(f->max_lag, f->produced - f->written);
  return len;
}

long flow_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

TEST_F(CmsSignTest, LargeContentStreamsInBoundedMemory) {
  // The methods outlive every BIO made on them: declared first, released last.
  struct MethFree {
    void operator()(BIO_METHOD* m) const { BIO_meth_free(m); }
  };
  using MethPtr = std::unique_ptr<BIO_METHOD, MethFree>;
  const MethPtr src_owner(BIO_meth_new(BIO_TYPE_SOURCE_SINK | 0x70, "generated content"));
  const MethPtr sink_owner(BIO_meth_new(BIO_TYPE_SOURCE_SINK | 0x71, "counting sink"));
  BIO_METHOD* src_m = src_owner.get();
  BIO_METHOD* sink_m = sink_owner.get();
  ASSERT_TRUE(src_m && sink_m);
  BIO_meth_set_read(src_m, source_read);
  BIO_meth_set_ctrl(src_m, flow_ctrl);
  BIO_meth_set_write(sink_m, sink_write);
  BIO_meth_set_ctrl(sink_m, flow_ctrl);
  auto open = [](BIO_METHOD* m, Flow* f) {
    BIO* b = BIO_new(m);
    BIO_set_data(b, f);
    BIO_set_init(b, 1);
    return BioPtr(b);
  };
  constexpr size_t kSize = size_t{100} << 20;
  Flow flow;
  flow.size = kSize;
  BioPtr src = open(src_m, &flow);
  BioPtr sink = open(sink_m, &flow);
  const unsigned int flags = CMS_STREAM | CMS_BINARY;
  CmsPtr cms(CMS_sign(signer_.get(), signer_key_.get(), nullptr, nullptr, flags));
  ASSERT_TRUE(cms);
  ASSERT_EQ(i2d_CMS_bio_stream(sink.get(), cms.get(), src.get(), flags), 1);
  EXPECT_EQ(flow.produced, kSize);
  EXPECT_GT(flow.written, kSize);
  // Never more than a few blocks of content in flight.
  EXPECT_LT(flow.max_lag, size_t{256} << 10);

  // Detached, the message holds the signature alone; verification streams the content again.
  Flow det;
  det.size = kSize;
  BioPtr src2 = open(src_m, &det);
  CmsPtr dcms(
      CMS_sign(signer_.get(), signer_key_.get(), nullptr, src2.get(), CMS_BINARY | CMS_DETACHED));
  ASSERT_TRUE(dcms);
  EXPECT_EQ(det.produced, kSize);
  const Bytes sig = encode(dcms.get());
  EXPECT_LT(sig.size(), size_t{8} << 10);
  CmsPtr back = decode(sig);
  ASSERT_TRUE(back);
  Flow again;
  again.size = kSize;
  BioPtr src3 = open(src_m, &again);
  EXPECT_EQ(CMS_verify(back.get(), nullptr, store_.get(), src3.get(), nullptr, CMS_BINARY), 1);
  EXPECT_EQ(again.produced, kSize);
}

}  // namespace
}  // namespace tsrl::test::cms
