// The content chain: certtool's signed messages verified through it, messages signed through it
// and verified back (attributes or none, several signers, an inner type other than data, a
// content-type attribute that does not name it, the chain check with the message's CRLs),
// enveloped content encrypted and decrypted, and the failures that must not tell a wrong key
// from a wrong recipient.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "internal/x509.h"
#include "pkcs7/pk7_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::pk7 {
namespace {

struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

Bytes content() { return data_file("content.txt"); }

// Reads the chain to its end.
Bytes read_all(BIO* chain) {
  Bytes out;
  unsigned char buf[512];
  for (int n; (n = BIO_read(chain, buf, sizeof(buf))) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

// Frees a chain up to, not including, the caller's BIO at its end.
void free_chain(BIO* chain, BIO* keep) {
  while (chain != nullptr && chain != keep) {
    BIO* next = BIO_pop(chain);
    BIO_free(chain);
    chain = next;
  }
}

int reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

PKCS7_SIGNER_INFO* signer_at(PKCS7* p7, int i) {
  return static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(PKCS7_get_signer_info(p7), i));
}

class Pkcs7DataPathTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    signer_ = cert_file("signer.pem");
    signer_key_ = key_file("signer.key");
    recip_ = cert_file("recipient.pem");
    recip_key_ = key_file("recipient.key");
    ca_ = cert_file("ca.pem");
    ASSERT_TRUE(signer_ && signer_key_ && recip_ && recip_key_ && ca_);
  }
  void TearDown() override {
    signer_.reset();
    signer_key_.reset();
    recip_.reset();
    recip_key_.reset();
    ca_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Verifies every signer of a message read back through dataDecode; the content read.
  Bytes verify_all(PKCS7* p7, BIO* detached = nullptr) {
    BIO* chain = PKCS7_dataDecode(p7, nullptr, detached, nullptr);
    EXPECT_NE(chain, nullptr);
    if (chain == nullptr) return {};
    const Bytes got = read_all(chain);
    const int n = TESSREL_sk_num(PKCS7_get_signer_info(p7));
    EXPECT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      PKCS7_SIGNER_INFO* si = signer_at(p7, i);
      X509* x = PKCS7_cert_from_signer_info(p7, si);
      EXPECT_NE(x, nullptr);
      EXPECT_EQ(PKCS7_signatureVerify(chain, p7, si, x), 1) << "signer " << i;
    }
    free_chain(chain, detached);
    return got;
  }

  // What PKCS7_signatureVerify answers for the first signer of the message once encoded and
  // read back, its errors left on the queue; -2 (and a failure) where it cannot be read back.
  int verify_first_signer(PKCS7* made) {
    Pkcs7Ptr back = decode(encode(made));
    EXPECT_TRUE(back);
    if (!back) return -2;
    BIO* chain = PKCS7_dataDecode(back.get(), nullptr, nullptr, nullptr);
    EXPECT_NE(chain, nullptr);
    if (chain == nullptr) return -2;
    (void)read_all(chain);
    ERR_clear_error();
    const int got =
        PKCS7_signatureVerify(chain, back.get(), signer_at(back.get(), 0), signer_.get());
    BIO_free_all(chain);
    return got;
  }

  // A signed message over the content, one signer per digest given, signed through the chain.
  // With attributes, each signer's content-type attribute names claimed (by default the inner
  // type); NID_undef takes out the one signing adds and signs again, a signing time standing
  // for the attributes.
  Pkcs7Ptr sign(std::initializer_list<const EVP_MD*> mds, bool attrs, int inner = NID_pkcs7_data,
                int claimed = -1) {
    Pkcs7Ptr p7(PKCS7_new());
    EXPECT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signedData), 1);
    const int type = claimed < 0 ? inner : claimed;
    for (const EVP_MD* md : mds) {
      PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), signer_.get(), signer_key_.get(), md);
      EXPECT_NE(si, nullptr);
      if (attrs && si != nullptr) {
        EXPECT_EQ(type != NID_undef ? PKCS7_add_attrib_content_type(si, OBJ_nid2obj(type))
                                    : PKCS7_add0_attrib_signing_time(si, nullptr),
                  1);
      }
    }
    EXPECT_EQ(PKCS7_add_certificate(p7.get(), signer_.get()), 1);
    if (inner == NID_pkcs7_data) {
      EXPECT_EQ(PKCS7_content_new(p7.get(), NID_pkcs7_data), 1);
    } else {
      PKCS7* other = PKCS7_new();
      ASN1_TYPE* t = ASN1_TYPE_new();
      ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, ASN1_OCTET_STRING_new());
      EXPECT_EQ(PKCS7_set0_type_other(other, inner, t), 1);
      EXPECT_EQ(PKCS7_set_content(p7.get(), other), 1);
    }
    BIO* chain = PKCS7_dataInit(p7.get(), nullptr);
    EXPECT_NE(chain, nullptr);
    if (chain == nullptr) return nullptr;
    const Bytes c = content();
    EXPECT_EQ(BIO_write(chain, c.data(), static_cast<int>(c.size())), static_cast<int>(c.size()));
    (void)BIO_flush(chain);
    EXPECT_EQ(PKCS7_dataFinal(p7.get(), chain), 1);
    BIO_free_all(chain);
    for (int i = 0;
         attrs && type == NID_undef && i < TESSREL_sk_num(PKCS7_get_signer_info(p7.get())); ++i) {
      PKCS7_SIGNER_INFO* si = signer_at(p7.get(), i);
      const int at = X509at_get_attr_by_NID(si->auth_attr, NID_contentType, -1);
      EXPECT_GE(at, 0);
      if (at >= 0) X509_ATTRIBUTE_free(X509at_delete_attr(si->auth_attr, at));
      EXPECT_EQ(PKCS7_SIGNER_INFO_sign(si), 1);
    }
    return p7;
  }

  X509Ptr signer_, recip_, ca_;
  PkeyPtr signer_key_, recip_key_;
};

TEST_F(Pkcs7DataPathTest, CerttoolSignaturesVerify) {
  for (const char* name : {"signed_attached.der", "signed_time.der"}) {
    SCOPED_TRACE(name);
    Pkcs7Ptr p7 = decode(data_file(name));
    ASSERT_TRUE(p7);
    EXPECT_EQ(verify_all(p7.get()), content());
  }
  // Detached: the content comes from the caller; without it there is nothing to read.
  Pkcs7Ptr det = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(det);
  const Bytes c = content();
  BioPtr in(BIO_new_mem_buf(c.data(), static_cast<int>(c.size())));
  EXPECT_EQ(verify_all(det.get(), in.get()), c);
  ERR_clear_error();
  EXPECT_EQ(PKCS7_dataDecode(det.get(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(reason(), PKCS7_R_NO_CONTENT);
}

TEST_F(Pkcs7DataPathTest, DamagedDigestOrSignature) {
  struct Case {
    const char* what;
    int want;
    int why;
  };
  const Case cases[] = {{"short digest", -1, PKCS7_R_DIGEST_FAILURE},
                        {"no digest", 0, PKCS7_R_UNABLE_TO_FIND_MESSAGE_DIGEST},
                        {"signature", -1, PKCS7_R_SIGNATURE_FAILURE},
                        {"content", -1, PKCS7_R_DIGEST_FAILURE}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Pkcs7Ptr p7 = decode(data_file("signed_time.der"));
    ASSERT_TRUE(p7);
    PKCS7_SIGNER_INFO* si = signer_at(p7.get(), 0);
    const std::string what = k.what;
    if (what == "short digest") {
      ASN1_TYPE* md = PKCS7_get_signed_attribute(si, NID_messageDigest);
      ASSERT_NE(md, nullptr);
      md->value.octet_string->length -= 1;
    } else if (what == "no digest") {
      // Replaced by another attribute of a NID nobody looks for.
      for (int i = 0; i < TESSREL_sk_num(si->auth_attr); ++i) {
        auto* a = static_cast<X509_ATTRIBUTE*>(TESSREL_sk_value(si->auth_attr, i));
        if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) == NID_messageDigest) {
          X509_ATTRIBUTE_free(a);
          (void)TESSREL_sk_delete(si->auth_attr, i);
          break;
        }
      }
    } else if (what == "signature") {
      si->enc_digest->data[si->enc_digest->length - 1] ^= 1;
    } else {
      ASN1_OCTET_STRING* os = PKCS7_get_octet_string(p7->d.sign->contents);
      os->data[0] ^= 1;
    }
    BIO* chain = PKCS7_dataDecode(p7.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(chain, nullptr);
    (void)read_all(chain);
    ERR_clear_error();
    EXPECT_EQ(PKCS7_signatureVerify(chain, p7.get(), si, signer_.get()), k.want);
    EXPECT_EQ(reason(), k.why);
    BIO_free_all(chain);
  }
}

TEST_F(Pkcs7DataPathTest, SignedThroughTheChainVerifiesBack) {
  struct Case {
    const char* what;
    bool attrs;
    int inner;
  };
  const Case cases[] = {{"attributes", true, NID_pkcs7_data},
                        {"old style", false, NID_pkcs7_data},
                        {"other inner type", true, NID_id_smime_ct_TSTInfo}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Pkcs7Ptr made = sign({EVP_sha256(), EVP_sha256()}, k.attrs, k.inner);
    ASSERT_TRUE(made);
    // Two signers with one digest: one digest filter served both.
    EXPECT_EQ(TESSREL_sk_num(made->d.sign->md_algs), 1);
    PKCS7_SIGNER_INFO* si = signer_at(made.get(), 0);
    EXPECT_EQ(si->auth_attr != nullptr && TESSREL_sk_num(si->auth_attr) > 0, k.attrs);
    if (k.attrs) {
      EXPECT_NE(PKCS7_get_signed_attribute(si, NID_signingTime), nullptr);
      EXPECT_NE(PKCS7_get_signed_attribute(si, NID_messageDigest), nullptr);
    }
    Pkcs7Ptr back = decode(encode(made.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(OBJ_obj2nid(back->d.sign->contents->type), k.inner);
    EXPECT_EQ(verify_all(back.get()), content());
  }
}

// With authenticated attributes the content-type attribute must name the content signed (RFC
// 2315 section 9.2): left out or naming another type, a signer whose digest and signature are
// sound is refused.
TEST_F(Pkcs7DataPathTest, ContentTypeAttributeNamesTheContent) {
  struct Case {
    const char* what;
    int inner;
    int claimed;
    int want;
  };
  const Case cases[] = {
      {"data named data", NID_pkcs7_data, NID_pkcs7_data, 1},
      {"TSTInfo named TSTInfo", NID_id_smime_ct_TSTInfo, NID_id_smime_ct_TSTInfo, 1},
      {"TSTInfo named data", NID_id_smime_ct_TSTInfo, NID_pkcs7_data, -1},
      {"data named TSTInfo", NID_pkcs7_data, NID_id_smime_ct_TSTInfo, -1},
      {"no content-type attribute", NID_pkcs7_data, NID_undef, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Pkcs7Ptr made = sign({EVP_sha256()}, true, k.inner, k.claimed);
    ASSERT_TRUE(made);
    EXPECT_EQ(verify_first_signer(made.get()), k.want);
    if (k.want != 1) {
      EXPECT_EQ(reason(), PKCS7_R_WRONG_CONTENT_TYPE);
    }
  }
  // The attribute names the content, but twice over or with a second value; signed again.
  for (const bool twice : {true, false}) {
    SCOPED_TRACE(twice ? "two attributes" : "two values");
    Pkcs7Ptr made = sign({EVP_sha256()}, true);
    ASSERT_TRUE(made);
    PKCS7_SIGNER_INFO* si = signer_at(made.get(), 0);
    const int at = X509at_get_attr_by_NID(si->auth_attr, NID_contentType, -1);
    ASSERT_GE(at, 0);
    X509_ATTRIBUTE* attr = X509at_get_attr(si->auth_attr, at);
    if (twice) {
      ASSERT_GT(TESSREL_sk_push(si->auth_attr, X509_ATTRIBUTE_dup(attr)), 0);
    } else {
      ASSERT_EQ(X509_ATTRIBUTE_set1_data(attr, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1), 1);
    }
    ASSERT_EQ(PKCS7_SIGNER_INFO_sign(si), 1);
    EXPECT_EQ(verify_first_signer(made.get()), -1);
    EXPECT_EQ(reason(), PKCS7_R_WRONG_CONTENT_TYPE);
  }
}

TEST_F(Pkcs7DataPathTest, SigningAgainLeavesKeylessSignersAndContent) {
  Pkcs7Ptr p7 = decode(data_file("signed_time.der"));
  ASSERT_TRUE(p7);
  const Bytes before = item_der(signer_at(p7.get(), 0), PKCS7_SIGNER_INFO_it());
  ASSERT_NE(PKCS7_add_signature(p7.get(), signer_.get(), signer_key_.get(), EVP_sha384()), nullptr);
  // Read from the object's own content, the chain computes the digests of what is there.
  BIO* chain = PKCS7_dataInit(p7.get(), nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(read_all(chain), content());
  ASSERT_EQ(PKCS7_dataFinal(p7.get(), chain), 1);
  BIO_free_all(chain);
  EXPECT_EQ(item_der(signer_at(p7.get(), 0), PKCS7_SIGNER_INFO_it()), before);
  Pkcs7Ptr back = decode(encode(p7.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(verify_all(back.get()), content());
}

TEST_F(Pkcs7DataPathTest, DetachedStoresNoContent) {
  Pkcs7Ptr p7(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signedData), 1);
  ASSERT_NE(PKCS7_add_signature(p7.get(), signer_.get(), signer_key_.get(), EVP_sha256()), nullptr);
  ASSERT_EQ(PKCS7_add_certificate(p7.get(), signer_.get()), 1);
  ASSERT_EQ(PKCS7_content_new(p7.get(), NID_pkcs7_data), 1);
  ASSERT_EQ(PKCS7_set_detached(p7.get(), 1), 1);
  BIO* chain = PKCS7_dataInit(p7.get(), nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_NE(BIO_find_type(chain, BIO_TYPE_NULL), nullptr);
  const Bytes c = content();
  ASSERT_EQ(BIO_write(chain, c.data(), static_cast<int>(c.size())), static_cast<int>(c.size()));
  ASSERT_EQ(PKCS7_dataFinal(p7.get(), chain), 1);
  BIO_free_all(chain);
  EXPECT_EQ(p7->d.sign->contents->d.data, nullptr);
  BioPtr in(BIO_new_mem_buf(c.data(), static_cast<int>(c.size())));
  EXPECT_EQ(verify_all(p7.get(), in.get()), c);
}

TEST_F(Pkcs7DataPathTest, ChainCheckUsesTheMessageCrls) {
  BioPtr crl_in(BIO_new_file(data_path("ca.crl").c_str(), "r"));
  X509_CRL* crl = PEM_read_bio_X509_CRL(crl_in.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(crl, nullptr);
  Pkcs7Ptr p7 = sign({EVP_sha256()}, true);
  ASSERT_TRUE(p7);
  ASSERT_EQ(PKCS7_add_crl(p7.get(), crl), 1);
  X509_CRL_free(crl);
  StorePtr store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_add_cert(store.get(), ca_.get()), 1);
  // The store holds no CRL: revocation can only be checked with the message's own.
  ASSERT_EQ(X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK), 1);
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  BIO* chain = PKCS7_dataDecode(p7.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(read_all(chain), content());
  EXPECT_EQ(PKCS7_dataVerify(store.get(), ctx.get(), chain, p7.get(), signer_at(p7.get(), 0)), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  X509_STORE_CTX_cleanup(ctx.get());

  // An untrusted signer fails the chain check, not the signature.
  StorePtr empty(X509_STORE_new());
  ERR_clear_error();
  EXPECT_EQ(PKCS7_dataVerify(empty.get(), ctx.get(), chain, p7.get(), signer_at(p7.get(), 0)), 0);
  X509_STORE_CTX_cleanup(ctx.get());
  BIO_free_all(chain);

  Pkcs7Ptr env(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(env.get(), NID_pkcs7_envelopedData), 1);
  ERR_clear_error();
  EXPECT_EQ(PKCS7_dataVerify(store.get(), ctx.get(), nullptr, env.get(), nullptr), 0);
  EXPECT_EQ(reason(), PKCS7_R_WRONG_PKCS7_TYPE);
}

// An enveloped message made through the chain for the recipient.
Pkcs7Ptr envelope(X509* to, const EVP_CIPHER* cipher, const Bytes& c) {
  Pkcs7Ptr p7(PKCS7_new());
  if (PKCS7_set_type(p7.get(), NID_pkcs7_envelopedData) != 1 ||
      PKCS7_add_recipient(p7.get(), to) == nullptr || PKCS7_set_cipher(p7.get(), cipher) != 1)
    return nullptr;
  BIO* chain = PKCS7_dataInit(p7.get(), nullptr);
  if (chain == nullptr) return nullptr;
  const bool ok =
      BIO_write(chain, c.data(), static_cast<int>(c.size())) == static_cast<int>(c.size()) &&
      BIO_flush(chain) == 1 && PKCS7_dataFinal(p7.get(), chain) == 1;
  BIO_free_all(chain);
  return ok ? decode(encode(p7.get())) : nullptr;
}

TEST_F(Pkcs7DataPathTest, EnvelopedBothWays) {
  const Bytes c = content();
  for (const EVP_CIPHER* cipher : {EVP_des_ede3_cbc(), EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(cipher));
    Pkcs7Ptr p7 = envelope(recip_.get(), cipher, c);
    ASSERT_TRUE(p7);
    PKCS7_ENC_CONTENT* ec = p7->d.enveloped->enc_data;
    EXPECT_EQ(OBJ_obj2nid(ec->algorithm->algorithm), EVP_CIPHER_get_type(cipher));
    ASSERT_NE(ec->algorithm->parameter, nullptr);
    EXPECT_EQ(ec->algorithm->parameter->type, V_ASN1_OCTET_STRING);
    EXPECT_EQ(ec->algorithm->parameter->value.octet_string->length,
              EVP_CIPHER_get_iv_length(cipher));
    for (X509* pcert : {static_cast<X509*>(nullptr), recip_.get()}) {
      BIO* chain = PKCS7_dataDecode(p7.get(), recip_key_.get(), nullptr, pcert);
      ASSERT_NE(chain, nullptr);
      EXPECT_EQ(read_all(chain), c);
      EXPECT_EQ(BIO_get_cipher_status(chain), 1);
      BIO_free_all(chain);
    }
  }
  // A wrong key still gives a chain: only the final block tells, and no error does. The key that
  // stands in is random, so about one final block in 256 passes the padding check: over eight
  // messages one fails at least, and none gives the content.
  PkeyPtr stranger = key_file("stranger.key");
  ASSERT_TRUE(stranger);
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    Pkcs7Ptr sealed = envelope(recip_.get(), EVP_aes_128_cbc(), c);
    ASSERT_TRUE(sealed);
    ERR_clear_error();
    BIO* chain = PKCS7_dataDecode(sealed.get(), stranger.get(), nullptr, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_NE(read_all(chain), c);
    if (BIO_get_cipher_status(chain) == 0) ++refused;
    BIO_free_all(chain);
  }
  EXPECT_GT(refused, 0);
  Pkcs7Ptr p7 = envelope(recip_.get(), EVP_aes_128_cbc(), c);
  ASSERT_TRUE(p7);
  // A certificate no recipient names is refused at once.
  ERR_clear_error();
  EXPECT_EQ(PKCS7_dataDecode(p7.get(), recip_key_.get(), nullptr, signer_.get()), nullptr);
  EXPECT_EQ(reason(), PKCS7_R_NO_RECIPIENT_MATCHES_CERTIFICATE);
  // Without a cipher there is nothing to encrypt with.
  Pkcs7Ptr bare(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(bare.get(), NID_pkcs7_envelopedData), 1);
  ERR_clear_error();
  EXPECT_EQ(PKCS7_dataInit(bare.get(), nullptr), nullptr);
  EXPECT_EQ(reason(), PKCS7_R_CIPHER_NOT_INITIALIZED);
}

// Old style and with authenticated attributes, whose content-type attribute names the type of
// the encrypted content (RFC 2315 section 11), the signer of a signed-and-enveloped message
// verifies over the decrypted content.
TEST_F(Pkcs7DataPathTest, SignedAndEnvelopedBothWays) {
  for (const bool attrs : {false, true}) {
    SCOPED_TRACE(attrs ? "authenticated attributes" : "old style");
    Pkcs7Ptr p7(PKCS7_new());
    ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signedAndEnvelopedData), 1);
    if (attrs) {
      ASSERT_NE(PKCS7_sign_add_signer(p7.get(), signer_.get(), signer_key_.get(), EVP_sha256(), 0),
                nullptr);
    } else {
      ASSERT_NE(PKCS7_add_signature(p7.get(), signer_.get(), signer_key_.get(), EVP_sha256()),
                nullptr);
      ASSERT_EQ(PKCS7_add_certificate(p7.get(), signer_.get()), 1);
    }
    ASSERT_NE(PKCS7_add_recipient(p7.get(), recip_.get()), nullptr);
    ASSERT_EQ(PKCS7_set_cipher(p7.get(), EVP_aes_128_cbc()), 1);
    BIO* chain = PKCS7_dataInit(p7.get(), nullptr);
    ASSERT_NE(chain, nullptr);
    const Bytes c = content();
    ASSERT_EQ(BIO_write(chain, c.data(), static_cast<int>(c.size())), static_cast<int>(c.size()));
    ASSERT_EQ(BIO_flush(chain), 1);
    ASSERT_EQ(PKCS7_dataFinal(p7.get(), chain), 1);
    BIO_free_all(chain);
    Pkcs7Ptr back = decode(encode(p7.get()));
    ASSERT_TRUE(back);
    BIO* in = PKCS7_dataDecode(back.get(), recip_key_.get(), nullptr, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), c);
    auto* si = static_cast<PKCS7_SIGNER_INFO*>(
        TESSREL_sk_value(back->d.signed_and_enveloped->signer_info, 0));
    EXPECT_EQ(TESSREL_sk_num(si->auth_attr) > 0, attrs);
    if (attrs) {
      const ASN1_TYPE* named = PKCS7_get_signed_attribute(si, NID_contentType);
      ASSERT_NE(named, nullptr);
      ASSERT_EQ(named->type, V_ASN1_OBJECT);
      EXPECT_EQ(OBJ_obj2nid(named->value.object), NID_pkcs7_data);
    }
    // The signature covers the decrypted content; the signer is found in the message.
    X509* x = X509_find_by_issuer_and_serial(back->d.signed_and_enveloped->cert,
                                             si->issuer_and_serial->issuer,
                                             si->issuer_and_serial->serial);
    ASSERT_NE(x, nullptr);
    ERR_clear_error();
    EXPECT_EQ(PKCS7_signatureVerify(in, back.get(), si, x), 1) << reason();
    BIO_free_all(in);
  }
}

// Signed content that is a content info of its own kind has no octet string to take the
// content: finishing fails, and says why.
TEST_F(Pkcs7DataPathTest, FinishingWithoutAContentString) {
  for (const int inner : {NID_pkcs7_digestData, NID_pkcs7_signedData, NID_pkcs7_envelopedData}) {
    SCOPED_TRACE(OBJ_nid2sn(inner));
    Pkcs7Ptr p7(PKCS7_new());
    ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signedData), 1);
    ASSERT_NE(PKCS7_add_signature(p7.get(), signer_.get(), signer_key_.get(), EVP_sha256()),
              nullptr);
    ASSERT_EQ(PKCS7_content_new(p7.get(), inner), 1);
    BIO* chain = PKCS7_dataInit(p7.get(), nullptr);
    ASSERT_NE(chain, nullptr);
    const Bytes c = content();
    ASSERT_EQ(BIO_write(chain, c.data(), static_cast<int>(c.size())), static_cast<int>(c.size()));
    ERR_clear_error();
    EXPECT_EQ(PKCS7_dataFinal(p7.get(), chain), 0);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_PKCS7);
    EXPECT_EQ(reason(), PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    BIO_free_all(chain);
  }
}

}  // namespace
}  // namespace tsrl::test::pk7
