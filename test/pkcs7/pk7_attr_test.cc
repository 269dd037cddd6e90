// Signer attributes and parts: adding and replacing, the standard attributes (content type,
// signing time under its own time type, message digest, S/MIME capabilities), reading
// certtool's signer, and the recipient and digest set-up.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "internal/pkcs7.h"
#include "pkcs7/pk7_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test::pk7 {
namespace {

// Exercises signer attributes, signers, recipients and digest set-up by calling the PKCS#7
// functions and then reading the structures' fields directly. The fixture gives each test a fresh
// si_ that belongs to no message; tests that need a whole message build or decode their own.
// Ownership decides much of the layout: values handed to a successful add call pass to the
// structure, while objects refused by a failed call stay with the test and are freed there.
// Pointers obtained from a message are borrowed and stay valid only while it lives.
class Pkcs7AttrTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    si_ = PKCS7_SIGNER_INFO_new();
    ASSERT_NE(si_, nullptr);
  }
  void TearDown() override {
    PKCS7_SIGNER_INFO_free(si_);
    // Several tests provoke failures on purpose; clearing the queue keeps their errors from being
    // seen by the next test.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  PKCS7_SIGNER_INFO* si_ = nullptr;
};

// A null list counts as empty, so a check need not tell a list never created from one without
// entries.
int count(const TESSREL_STACK* sk) { return sk != nullptr ? TESSREL_sk_num(sk) : 0; }

TEST_F(Pkcs7AttrTest, AddingReplacesByNid) {
  ASSERT_EQ(PKCS7_add_attrib_content_type(si_, nullptr), 1);
  // The content-type helper refuses a second attribute, while the general setter called next
  // replaces the value under the same NID. The count stays 1 after both.
  EXPECT_EQ(PKCS7_add_attrib_content_type(si_, nullptr), 0);
  EXPECT_EQ(count(si_->auth_attr), 1);
  ASSERT_EQ(PKCS7_add_signed_attribute(si_, NID_contentType, V_ASN1_OBJECT,
                                       OBJ_nid2obj(NID_pkcs7_signedData)),
            1);
  EXPECT_EQ(count(si_->auth_attr), 1);
  const ASN1_TYPE* t = PKCS7_get_signed_attribute(si_, NID_contentType);
  ASSERT_NE(t, nullptr);
  // The value is a union, so the type has to be checked before the object member is read.
  ASSERT_EQ(t->type, V_ASN1_OBJECT);
  EXPECT_EQ(OBJ_obj2nid(t->value.object), NID_pkcs7_signedData);
  // Signed and unsigned attributes are separate lists: the lookup in the unsigned one must not
  // find what was added to the signed one.
  EXPECT_EQ(PKCS7_get_attribute(si_, NID_contentType), nullptr);

  ASSERT_EQ(PKCS7_add_attribute(si_, NID_countersignature, V_ASN1_NULL, nullptr), 1);
  EXPECT_EQ(count(si_->unauth_attr), 1);
  EXPECT_NE(PKCS7_get_attribute(si_, NID_countersignature), nullptr);

  // Setting copies the given list; the caller keeps its own.
  PKCS7_SIGNER_INFO* other = PKCS7_SIGNER_INFO_new();
  ASSERT_EQ(PKCS7_set_signed_attributes(other, si_->auth_attr), 1);
  EXPECT_EQ(count(other->auth_attr), 1);
  // Different pointers show that the attributes themselves were copied, not just the list. With
  // shared elements, freeing other here and si_ in TearDown would release the same attribute
  // twice.
  EXPECT_NE(TESSREL_sk_value(other->auth_attr, 0), TESSREL_sk_value(si_->auth_attr, 0));
  ASSERT_EQ(PKCS7_set_attributes(other, si_->unauth_attr), 1);
  EXPECT_EQ(count(other->unauth_attr), 1);
  PKCS7_SIGNER_INFO_free(other);
}

TEST_F(Pkcs7AttrTest, SigningTimeKeepsItsType) {
  struct Case {
    const char* when;
    int type;
  };
  // The two times are one second apart, on either side of the limit X.509 sets: dates through 2049
  // are written as UTCTime with a two-digit year, later ones as GeneralizedTime.
  const Case cases[] = {{"20491231235959Z", V_ASN1_UTCTIME},
                        {"20500101000000Z", V_ASN1_GENERALIZEDTIME}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
    ASN1_TIME* t = ASN1_TIME_new();
    ASSERT_EQ(ASN1_TIME_set_string_X509(t, c.when), 1);
    // The signer takes t over, so t is not freed separately. It is still compared further down,
    // which is why si is released last.
    ASSERT_EQ(PKCS7_add0_attrib_signing_time(si, t), 1);
    // Through the wire and back: the tag says the same type.
    const Bytes der = item_der(si->auth_attr, PKCS7_ATTR_VERIFY_it());
    ASSERT_FALSE(der.empty());
    // Decoding advances the pointer it is given, so it gets a copy and not the buffer's own start.
    const unsigned char* p = der.data();
    PKCS7_SIGNER_INFO* back = PKCS7_SIGNER_INFO_new();
    // The item describes the bare attribute set, not a signer, so its result is put into an empty
    // signer by hand, which then owns it and can be queried as usual.
    back->auth_attr = reinterpret_cast<TESSREL_STACK*>(
        ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), PKCS7_ATTR_VERIFY_it()));
    // Also catches a failed decode, since a null list counts as 0.
    ASSERT_EQ(count(back->auth_attr), 1);
    const ASN1_TYPE* v = PKCS7_get_signed_attribute(back, NID_signingTime);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    // Reading through utctime works for both cases: the time types share one string structure, and
    // the comparison goes by the type stored in it.
    EXPECT_EQ(ASN1_TIME_compare(v->value.utctime, t), 0);
    PKCS7_SIGNER_INFO_free(back);
    PKCS7_SIGNER_INFO_free(si);
  }
  // Without a time the current one is taken.
  ASSERT_EQ(PKCS7_add0_attrib_signing_time(si_, nullptr), 1);
  EXPECT_EQ(PKCS7_get_signed_attribute(si_, NID_signingTime)->type, V_ASN1_UTCTIME);
}

TEST_F(Pkcs7AttrTest, MessageDigestMustBeAnOctetString) {
  const unsigned char md[] = {1, 2, 3, 4};
  ASSERT_EQ(PKCS7_add1_attrib_digest(si_, md, sizeof md), 1);
  // The result points into the signer's attribute: it is not freed, and it is read before the
  // replacement below invalidates it.
  const ASN1_OCTET_STRING* os = PKCS7_digest_from_attributes(si_->auth_attr);
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(Bytes(os->data, os->data + os->length), Bytes(md, md + sizeof md));
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, 7);
  // Replaces the digest under the same NID with a value of the wrong type and hands i over. The
  // lookup must then answer null, or the integer's bytes would pass for a digest.
  ASSERT_EQ(PKCS7_add_signed_attribute(si_, NID_messageDigest, V_ASN1_INTEGER, i), 1);
  EXPECT_EQ(PKCS7_digest_from_attributes(si_->auth_attr), nullptr);
  EXPECT_EQ(PKCS7_digest_from_attributes(nullptr), nullptr);
}

TEST_F(Pkcs7AttrTest, SmimeCapabilities) {
  TESSREL_STACK* caps = TESSREL_sk_new_null();
  // The last argument is a key size in bits. AES-256 fixes its own, so 0 leaves the parameter out
  // and it reads back as V_ASN1_UNDEF; RC2 has a variable size, so 128 comes back as an INTEGER.
  ASSERT_EQ(PKCS7_simple_smimecap(caps, NID_AES_256_CBC, 0), 1);
  ASSERT_EQ(PKCS7_simple_smimecap(caps, NID_rc2_cbc, 128), 1);
  ASSERT_EQ(PKCS7_add_attrib_smimecap(si_, caps), 1);
  // This list is newly decoded from the attribute and separate from caps, so both are freed with
  // their elements. Order matters: entry 0 must still be the AES one.
  TESSREL_STACK* back = PKCS7_get_smimecap(si_);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(count(back), 2);
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, static_cast<X509_ALGOR*>(TESSREL_sk_value(back, 0)));
  EXPECT_EQ(OBJ_obj2nid(obj), NID_AES_256_CBC);
  EXPECT_EQ(ptype, V_ASN1_UNDEF);
  X509_ALGOR_get0(&obj, &ptype, &pval, static_cast<X509_ALGOR*>(TESSREL_sk_value(back, 1)));
  EXPECT_EQ(OBJ_obj2nid(obj), NID_rc2_cbc);
  ASSERT_EQ(ptype, V_ASN1_INTEGER);
  EXPECT_EQ(ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(pval)), 128);
  TESSREL_sk_pop_free(back, reinterpret_cast<void (*)(void*)>(X509_ALGOR_free));
  TESSREL_sk_pop_free(caps, reinterpret_cast<void (*)(void*)>(X509_ALGOR_free));

  // A list that gives no encoding is a failure, and nothing is added.
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  // A separate signer is needed because si_ already holds capabilities, which would hide whether
  // this call added an attribute.
  EXPECT_EQ(PKCS7_add_attrib_smimecap(si, nullptr), 0);
  EXPECT_EQ(count(si->auth_attr), 0);
  EXPECT_EQ(PKCS7_get_smimecap(si), nullptr);
  PKCS7_SIGNER_INFO_free(si);
}

TEST_F(Pkcs7AttrTest, CerttoolSigner) {
  Pkcs7Ptr p7 = decode(data_file("signed_time.der"));
  ASSERT_TRUE(p7);
  TESSREL_STACK* signers = PKCS7_get_signer_info(p7.get());
  ASSERT_EQ(count(signers), 1);
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(signers, 0));
  X509* cert = PKCS7_cert_from_signer_info(p7.get(), si);
  ASSERT_NE(cert, nullptr);
  // Equal pointers show that the lookup returns the message's own certificate, not a copy, so cert
  // must not be freed here.
  EXPECT_EQ(cert, TESSREL_sk_value(tsrl_pkcs7_get0_certificates(p7.get()), 0));
  X509_ALGOR* dig = nullptr;
  X509_ALGOR* sig = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(si, nullptr, &dig, &sig);
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, dig);
  const int md_nid = OBJ_obj2nid(obj);
  // The digest is looked up from the signer's algorithm identifier, so the test does not depend on
  // which one certtool chose.
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
  ASSERT_NE(md, nullptr);
  // The message digest attribute is the digest of the content certtool signed.
  const Bytes content = data_file("content.txt");
  unsigned char want[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(content.data(), content.size(), want, &n, md, nullptr), 1);
  const ASN1_OCTET_STRING* got = PKCS7_digest_from_attributes(si->auth_attr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Bytes(got->data, got->data + got->length), Bytes(want, want + n));
  const ASN1_TYPE* ct = PKCS7_get_signed_attribute(si, NID_contentType);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(OBJ_obj2nid(ct->value.object), NID_pkcs7_data);
  EXPECT_NE(PKCS7_get_signed_attribute(si, NID_signingTime), nullptr);

  // Other types have no signers.
  Pkcs7Ptr data(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
  EXPECT_EQ(PKCS7_get_signer_info(data.get()), nullptr);
  // The signer is a valid one from p7, so the null answer comes from the type of the message
  // asked.
  EXPECT_EQ(PKCS7_cert_from_signer_info(data.get(), si), nullptr);
}

TEST_F(Pkcs7AttrTest, RecipientsAndDigest) {
  Pkcs7Ptr se(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(se.get(), NID_pkcs7_signedAndEnvelopedData), 1);
  PKCS7_RECIP_INFO* ri = PKCS7_RECIP_INFO_new();
  // On success the message owns ri, and the pointer stays usable for the comparisons below. The
  // refused stray further down remains the test's to free.
  ASSERT_EQ(PKCS7_add_recipient_info(se.get(), ri), 1);
  EXPECT_EQ(PKCS7_get_issuer_and_serial(se.get(), 0), ri->issuer_and_serial);
  // With one recipient, index 0 is the last valid one; an index past the end gives null.
  EXPECT_EQ(PKCS7_get_issuer_and_serial(se.get(), 1), nullptr);
  X509_ALGOR* alg = nullptr;
  PKCS7_RECIP_INFO_get0_alg(ri, &alg);
  EXPECT_EQ(alg, ri->key_enc_algor);

  Pkcs7Ptr data(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
  PKCS7_RECIP_INFO* stray = PKCS7_RECIP_INFO_new();
  ERR_clear_error();
  EXPECT_EQ(PKCS7_add_recipient_info(data.get(), stray), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS7_R_WRONG_CONTENT_TYPE);
  PKCS7_RECIP_INFO_free(stray);
  EXPECT_EQ(PKCS7_set_digest(data.get(), EVP_sha256()), 0);

  Pkcs7Ptr dig(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(dig.get(), NID_pkcs7_digestData), 1);
  ASSERT_EQ(PKCS7_set_digest(dig.get(), EVP_sha256()), 1);
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, nullptr, dig->d.digest->md);
  EXPECT_EQ(OBJ_obj2nid(obj), NID_sha256);
  EXPECT_EQ(ptype, V_ASN1_NULL);
}

}  // namespace
}  // namespace tsrl::test::pk7

namespace tsrl::test::pk7 {
namespace {

// Gives null when the file cannot be opened or holds no readable certificate; otherwise the caller
// owns the result.
X509* load_cert(const std::string& name) {
  BioPtr in(BIO_new_file(data_path(name).c_str(), "r"));
  return in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr;
}

EVP_PKEY* load_key(const std::string& name) {
  BioPtr in(BIO_new_file(data_path(name).c_str(), "r"));
  return in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr;
}

TEST_F(Pkcs7AttrTest, SignersAndRecipients) {
  X509* cert = load_cert("signer.pem");
  EVP_PKEY* key = load_key("signer.key");
  X509* rcert = load_cert("recipient.pem");
  ASSERT_TRUE(cert != nullptr && key != nullptr && rcert != nullptr);

  Pkcs7Ptr p7(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signedData), 1);
  PKCS7_SIGNER_INFO* a = PKCS7_add_signature(p7.get(), cert, key, EVP_sha256());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(PKCS7_add_signature(p7.get(), cert, key, EVP_sha256()), nullptr);
  // Two signers with one digest share one entry.
  EXPECT_EQ(count(p7->d.sign->md_algs), 1);
  EXPECT_EQ(count(p7->d.sign->signer_info), 2);
  // The signer points at the message's own context instead of holding a copy, so it must not
  // outlive the message.
  EXPECT_EQ(a->ctx, &p7->ctx);
  EXPECT_EQ(ASN1_INTEGER_get(a->version), 1);
  EXPECT_EQ(ASN1_INTEGER_cmp(a->issuer_and_serial->serial, X509_get0_serialNumber(cert)), 0);
  EXPECT_EQ(X509_NAME_cmp(a->issuer_and_serial->issuer, X509_get_issuer_name(cert)), 0);
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, nullptr, a->digest_enc_alg);
  // For an EC key the identifier names key type and digest together and carries no parameter,
  // unlike the RSA one below, which has an explicit NULL.
  EXPECT_EQ(OBJ_obj2nid(obj), NID_ecdsa_with_SHA256);
  EXPECT_EQ(ptype, V_ASN1_UNDEF);
  EXPECT_EQ(PKCS7_cert_from_signer_info(p7.get(), a), nullptr);  // not added yet
  ASSERT_EQ(PKCS7_add_certificate(p7.get(), cert), 1);
  // Adding the signature did not add the certificate; after the explicit add, the lookup finds the
  // very object passed in.
  EXPECT_EQ(PKCS7_cert_from_signer_info(p7.get(), a), cert);
  ASSERT_NE(PKCS7_add_signature(p7.get(), cert, key, EVP_sha384()), nullptr);
  EXPECT_EQ(count(p7->d.sign->md_algs), 2);
  // An EC key with a digest that has no ECDSA signature identifier.
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  EXPECT_EQ(PKCS7_SIGNER_INFO_set(si, cert, key, EVP_md5()), -1);
  PKCS7_SIGNER_INFO_free(si);
  EXPECT_EQ(PKCS7_add_signature(p7.get(), cert, key, EVP_md5()), nullptr);
  // Two SHA-256 signers and one SHA-384 signer: the refused MD5 attempt left no half-made entry
  // behind.
  EXPECT_EQ(count(p7->d.sign->signer_info), 3);

  Pkcs7Ptr env(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(env.get(), NID_pkcs7_envelopedData), 1);
  PKCS7_RECIP_INFO* ri = PKCS7_add_recipient(env.get(), rcert);
  ASSERT_NE(ri, nullptr);
  EXPECT_EQ(ri->cert, rcert);
  EXPECT_EQ(ri->ctx, &env->ctx);
  X509_ALGOR_get0(&obj, &ptype, nullptr, ri->key_enc_algor);
  EXPECT_EQ(OBJ_obj2nid(obj), NID_rsaEncryption);
  EXPECT_EQ(ptype, V_ASN1_NULL);
  // An EC certificate cannot take a transported key.
  ERR_clear_error();
  EXPECT_EQ(PKCS7_add_recipient(env.get(), cert), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            PKCS7_R_ENCRYPTION_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  // The refused EC certificate must not leave a recipient in the list.
  EXPECT_EQ(count(env->d.enveloped->recipientinfo), 1);
  ASSERT_EQ(PKCS7_set_cipher(env.get(), EVP_aes_128_cbc()), 1);
  EXPECT_EQ(env->d.enveloped->enc_data->cipher, EVP_aes_128_cbc());
  ERR_clear_error();
  EXPECT_EQ(PKCS7_set_cipher(p7.get(), EVP_aes_128_cbc()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS7_R_WRONG_CONTENT_TYPE);
  EXPECT_EQ(PKCS7_add_signature(env.get(), cert, key, EVP_sha256()), nullptr);

  // Both messages are destroyed after these calls, at the end of the scope, so they have to hold
  // references of their own.
  X509_free(cert);
  X509_free(rcert);
  EVP_PKEY_free(key);
}

}  // namespace
}  // namespace tsrl::test::pk7
