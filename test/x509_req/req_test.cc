// Certification requests built, signed, encoded and read back: the version rule, the
// extension-request attributes and their precedence, the challenge password, the conversions to
// and from certificates, copies, the PEM labels, and truncated or mutated encodings; the base64
// form of a signed public key and challenge.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "internal/netscape.h"
#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/cert_keys.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "support/x509_owned.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"

namespace tsrl::test {
namespace {

using bio::expect_error;

// Builds certification requests and a signed key-and-challenge structure, passes them through
// their encodings and checks what comes back. The usual path is make(), changes to the request, a
// signature, der_of() and decode(), so that the checks run on what was read and not on what was
// built. Extensions go in as hex through exts_of() and are compared as hex again through
// der_of_ext(). Signing has to follow the last change, because the signature covers the request
// body. One test replaces the library's shared list of extension-request types and puts it back
// before it ends.
struct ExtsFree {
  void operator()(TESSREL_STACK* s) const { TESSREL_sk_pop_free(s, ext_free); }
};
using Exts = std::unique_ptr<TESSREL_STACK, ExtsFree>;

// Extensions typed from RFC 5280 section 4.2.1: basicConstraints cA TRUE (critical), the same
// with cA FALSE, and keyUsage digitalSignature and keyEncipherment (critical).
constexpr const char* kBasicCa = "300f0603551d130101ff040530030101ff";
// The value is an empty SEQUENCE: FALSE is the default of cA, and DER leaves default values out.
constexpr const char* kBasicEe = "300c0603551d130101ff04023000";
// The bit string ends in 05 a0: five unused bits, then 1010 0000, which sets bit 0
// (digitalSignature) and bit 2 (keyEncipherment).
constexpr const char* kKeyUsage = "300e0603551d0f0101ff0404030205a0";

// The decoder moves the pointer it is given, so it gets p and not the buffer's own pointer. The
// caller owns the result.
X509_EXTENSION* ext(const char* hex) {
  const Bytes der = from_hex(hex);
  const unsigned char* p = der.data();
  return d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(der.size()));
}

// The stack keeps the order of the list, which the merge test depends on, and its deleter frees
// the extensions along with the stack.
Exts exts_of(std::initializer_list<const char*> hexes) {
  Exts sk(TESSREL_sk_new_null());
  for (const char* h : hexes) TESSREL_sk_push(sk.get(), ext(h));
  return sk;
}

// With out null at the start, the encoder allocates the buffer, which is copied and then freed
// here. A failed encoding gives an empty result, never a negative length.
Bytes der_of_ext(const X509_EXTENSION* e) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_EXTENSION(e, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

// Works like der_of_ext. An empty result from a failed encoding makes decode() return null, so a
// round trip stops at the null check that follows it.
Bytes der_of(const X509_REQ* r) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_REQ(r, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

X509_REQ* decode(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
}

class ReqTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_.reset(cert_key_generate("EC", "P-256"));
    ASSERT_NE(key_, nullptr);
  }
  // The key is released before the base class tears down, since the opener checks its pool when it
  // closes.
  void TearDown() override {
    key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A request for CN=req.example with the test key, signed with SHA-256.
  X509Ptr<X509_REQ> make(bool sign = true) {
    // The name is freed when this returns, so the request must have taken its own copy. Tests that
    // still want to change the request pass false for sign and sign it themselves after the last
    // change.
    X509Ptr<X509_REQ> r(X509_REQ_new());
    X509Ptr<X509_NAME> name(X509_NAME_new());
    X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("req.example"), -1, -1, 0);
    EXPECT_EQ(X509_REQ_set_subject_name(r.get(), name.get()), 1);
    EXPECT_EQ(X509_REQ_set_pubkey(r.get(), key_.get()), 1);
    if (sign) {
      EXPECT_GT(X509_REQ_sign(r.get(), key_.get(), EVP_sha256()), 0);
    }
    return r;
  }
  X509Ptr<EVP_PKEY> key_;
};

TEST_F(ReqTest, NewRequestEncodesVersionOneAndAnEmptyAttributeSetAndVerifies) {
  X509Ptr<X509_REQ> r = make();
  // The stored number is one below the version's name: 0 stands for version 1.
  EXPECT_EQ(X509_REQ_get_version(r.get()), 0);
  EXPECT_EQ(X509_REQ_verify(r.get(), key_.get()), 1);
  const Bytes der = der_of(r.get());
  const std::string hex = to_hex(der);
  // CertificationRequestInfo starts with INTEGER 0 and ends with the empty [0] attribute set.
  EXPECT_NE(hex.find("020100"), std::string::npos);
  // The pattern runs across a boundary: a000 is the empty attribute set that closes the signed
  // body, and 300a0608... is the ecdsa-with-SHA256 identifier right after it. A match shows that
  // the set is written although it is empty, and that it comes last.
  EXPECT_NE(hex.find("a000300a06082a8648ce3d040302"), std::string::npos) << hex;
  X509Ptr<X509_REQ> back(decode(der));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(der_of(back.get()), der);
  EXPECT_EQ(X509_REQ_get_attr_count(back.get()), 0);
  EXPECT_EQ(X509_REQ_verify(back.get(), key_.get()), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(back.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_REQ_check_private_key(back.get(), key_.get()), 1);
  // A changed subject no longer verifies until it is signed again.
  X509Ptr<X509_NAME> other(X509_NAME_dup(X509_REQ_get_subject_name(back.get())));
  X509_NAME_add_entry_by_NID(other.get(), NID_O, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Other"), -1, -1, 0);
  ASSERT_EQ(X509_REQ_set_subject_name(back.get(), other.get()), 1);
  // The request was decoded, so this also shows that the setter dropped the octets kept from
  // decoding; a check against those would still succeed. The result is 0 for a signature that does
  // not match, not -1 for an error.
  EXPECT_EQ(X509_REQ_verify(back.get(), key_.get()), 0);
  ERR_clear_error();
  ASSERT_GT(X509_REQ_sign(back.get(), key_.get(), EVP_sha256()), 0);
  EXPECT_EQ(X509_REQ_verify(back.get(), key_.get()), 1);
}

TEST_F(ReqTest, OnlyVersionOneIsAccepted) {
  X509Ptr<X509_REQ> r = make(false);
  struct Case {
    long version;
    int result;
  };
  // The numbers are the encoded ones, so 1 and 2 would mean versions 2 and 3, and both are
  // refused.
  for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(X509_REQ_set_version(r.get(), c.version), c.result);
    if (c.result == 0) expect_error(ERR_LIB_X509, ERR_R_PASSED_INVALID_ARGUMENT);
  }
  EXPECT_EQ(X509_REQ_set_version(nullptr, 0), 0);
  expect_error(ERR_LIB_X509, ERR_R_PASSED_INVALID_ARGUMENT);
  // The refused calls left the version as it was.
  EXPECT_EQ(X509_REQ_get_version(r.get()), 0);
}

TEST_F(ReqTest, AVersionOtherThanOneDoesNotVerify) {
  X509Ptr<X509_REQ> r = make();
  ASSERT_EQ(ASN1_INTEGER_set(r->req_info.version, 2), 1);
  // The version was written past its setter, so the kept encoding has to be marked as out of date
  // by hand.
  r->req_info.enc.modified = 1;
  // An unsupported version is an error, -1, and not the 0 of a signature that fails to match.
  EXPECT_EQ(X509_REQ_verify(r.get(), key_.get()), -1);
  expect_error(ERR_LIB_X509, X509_R_UNSUPPORTED_VERSION);
}

TEST_F(ReqTest, ExtensionRequestsMergeAndReplaceByType) {
  X509Ptr<X509_REQ> r = make(false);
  Exts empty(TESSREL_sk_new_null());
  // An empty list succeeds without adding an attribute, so the count stays 0.
  EXPECT_EQ(X509_REQ_add_extensions(r.get(), empty.get()), 1);
  EXPECT_EQ(X509_REQ_get_attr_count(r.get()), 0);

  Exts first = exts_of({kBasicCa});
  Exts second = exts_of({kKeyUsage, kBasicEe});
  ASSERT_EQ(X509_REQ_add_extensions(r.get(), first.get()), 1);
  ASSERT_EQ(X509_REQ_add_extensions(r.get(), second.get()), 1);
  // The second call merged its list into the attribute of the first and did not add another one.
  EXPECT_EQ(X509_REQ_get_attr_count(r.get()), 1);
  EXPECT_EQ(X509_REQ_get_attr_by_NID(r.get(), NID_extReq, -1), 0);

  ASSERT_GT(X509_REQ_sign(r.get(), key_.get(), EVP_sha256()), 0);
  X509Ptr<X509_REQ> back(decode(der_of(r.get())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(X509_REQ_verify(back.get(), key_.get()), 1);
  // The caller owns the returned stack and its extensions, hence the Exts wrapper.
  Exts got(X509_REQ_get_extensions(back.get()));
  ASSERT_NE(got, nullptr);
  // The later basicConstraints replaced the earlier one: key usage, then cA FALSE.
  ASSERT_EQ(TESSREL_sk_num(got.get()), 2);
  EXPECT_EQ(to_hex(der_of_ext(static_cast<X509_EXTENSION*>(TESSREL_sk_value(got.get(), 0)))),
            kKeyUsage);
  EXPECT_EQ(to_hex(der_of_ext(static_cast<X509_EXTENSION*>(TESSREL_sk_value(got.get(), 1)))),
            kBasicEe);
}

TEST_F(ReqTest, AnEmptyExtReqGivesWayToMsExtReqAndAWrongValueTypeFails) {
  X509Ptr<X509_REQ> r = make(false);
  Exts exts = exts_of({kKeyUsage});
  // The extensions go under the second type on purpose, so that the lookup has to pass over the
  // empty extReq added next to reach them.
  ASSERT_EQ(X509_REQ_add_extensions_nid(r.get(), exts.get(), NID_msExtReq), 1);
  // A value of type SEQUENCE is handed over as its whole encoding, tag and length included, so
  // these two octets are an empty list.
  const Bytes empty_seq = from_hex("3000");
  ASSERT_EQ(X509_REQ_add1_attr_by_NID(r.get(), NID_extReq, V_ASN1_SEQUENCE, empty_seq.data(),
                                      static_cast<int>(empty_seq.size())),
            1);
  Exts got(X509_REQ_get_extensions(r.get()));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(TESSREL_sk_num(got.get()), 1);
  EXPECT_EQ(to_hex(der_of_ext(static_cast<X509_EXTENSION*>(TESSREL_sk_value(got.get(), 0)))),
            kKeyUsage);

  // An extReq attribute whose value is an OCTET STRING.
  X509Ptr<X509_REQ> bad = make(false);
  // The octets are the same as in the accepted case above; only the type differs, so the type
  // alone causes the failure.
  ASSERT_EQ(X509_REQ_add1_attr_by_NID(bad.get(), NID_extReq, V_ASN1_OCTET_STRING, empty_seq.data(),
                                      static_cast<int>(empty_seq.size())),
            1);
  EXPECT_EQ(X509_REQ_get_extensions(bad.get()), nullptr);
  expect_error(ERR_LIB_X509, X509_R_WRONG_TYPE);

  // A replaced list of types: only msExtReq is read.
  int only_ms[] = {NID_msExtReq, NID_undef};
  // The list is shared by the whole library and the replacement lives on this function's stack, so
  // the old pointer is saved and must be put back before the function returns.
  int* saved = X509_REQ_get_extension_nids();
  X509_REQ_set_extension_nids(only_ms);
  EXPECT_EQ(X509_REQ_extension_nid(NID_extReq), 0);
  EXPECT_EQ(X509_REQ_extension_nid(NID_msExtReq), 1);
  // The request that failed above now gives an empty list: its extReq attribute is no longer
  // looked at, and having no matching attribute is not an error. Null is kept for failures.
  Exts none(X509_REQ_get_extensions(bad.get()));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(TESSREL_sk_num(none.get()), 0);
  X509_REQ_set_extension_nids(saved);
  EXPECT_EQ(X509_REQ_extension_nid(NID_extReq), 1);
  EXPECT_EQ(X509_REQ_extension_nid(NID_undef), 0);
}

TEST_F(ReqTest, ChallengePasswordIsOneAttributeOfItsType) {
  X509Ptr<X509_REQ> r = make(false);
  const auto* pw = reinterpret_cast<const unsigned char*>("s3cret");
  ASSERT_EQ(X509_REQ_add1_attr_by_NID(r.get(), NID_challengePassword, MBSTRING_ASC, pw, -1), 1);
  // A second attribute of the same type is refused, whether the type is given by number or, as
  // below, by name.
  EXPECT_EQ(X509_REQ_add1_attr_by_NID(r.get(), NID_challengePassword, MBSTRING_ASC, pw, -1), 0);
  ERR_clear_error();
  EXPECT_EQ(X509_REQ_add1_attr_by_txt(r.get(), "challengePassword", MBSTRING_ASC, pw, -1), 0);
  ERR_clear_error();
  EXPECT_EQ(X509_REQ_add1_attr(nullptr, X509_REQ_get_attr(r.get(), 0)), 0);
  expect_error(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  ASSERT_GT(X509_REQ_sign(r.get(), key_.get(), EVP_sha256()), 0);
  X509Ptr<X509_REQ> back(decode(der_of(r.get())));
  ASSERT_NE(back, nullptr);
  const int idx = X509_REQ_get_attr_by_NID(back.get(), NID_challengePassword, -1);
  ASSERT_EQ(idx, 0);
  // MBSTRING_ASC leaves the choice of string type to the library, so the stored type is read back
  // and passed on to the data getter.
  const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(back.get(), idx), 0);
  ASSERT_NE(v, nullptr);
  auto* s = static_cast<ASN1_STRING*>(
      X509_ATTRIBUTE_get0_data(X509_REQ_get_attr(back.get(), idx), 0, v->type, nullptr));
  ASSERT_NE(s, nullptr);
  // The string still belongs to the attribute, so it is compared before the attribute is deleted.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->length), "s3cret");
  // Deleting hands the attribute over to the caller, who has to free it.
  X509_ATTRIBUTE* gone = X509_REQ_delete_attr(back.get(), idx);
  ASSERT_NE(gone, nullptr);
  X509_ATTRIBUTE_free(gone);
  // The attributes are part of the signed body, so removing one breaks the signature.
  EXPECT_EQ(X509_REQ_verify(back.get(), key_.get()), 0);
  ERR_clear_error();
  EXPECT_EQ(X509_REQ_delete_attr(nullptr, 0), nullptr);
  expect_error(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
}

TEST_F(ReqTest, RequestToCertificateTakesVersionFromTheAttributesAndTheKeysDigest) {
  struct Case {
    const char* label;
    int attrs;  // -1: the attribute field is left out of the encoding
    // The certificate's version as stored: 2 (version 3) when the request has an attribute,
    // otherwise 0 (version 1).
    long version;
  };
  for (const Case c : {Case{"absent", -1, 0}, Case{"empty", 0, 0}, Case{"one", 1, 2}}) {
    SCOPED_TRACE(c.label);
    X509Ptr<X509_REQ> r = make(false);
    if (c.attrs == 1) {
      ASSERT_EQ(X509_REQ_add1_attr_by_NID(r.get(), NID_challengePassword, MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>("pw"), -1),
                1);
    } else if (c.attrs == -1) {
      // This frees the stack but not its elements, which is enough because the request has no
      // attributes yet.
      TESSREL_sk_free(r->req_info.attributes);
      r->req_info.attributes = nullptr;
      EXPECT_EQ(X509_REQ_get_attr_count(r.get()), -1);
    }
    ASSERT_GT(X509_REQ_sign(r.get(), key_.get(), EVP_sha256()), 0);
    X509Ptr<X509_REQ> back(decode(der_of(r.get())));
    ASSERT_NE(back, nullptr);
    // The difference between a missing field (-1) and an empty one (0) survives encoding and
    // decoding.
    EXPECT_EQ(X509_REQ_get_attr_count(back.get()), c.attrs);
    X509Ptr<X509> cert(X509_REQ_to_X509(back.get(), 30, key_.get()));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_version(cert.get()), c.version);
    // No digest is passed to the conversion; for this P-256 key it comes out as SHA-256.
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(cert.get(), key_.get()), 1);
    // Subject and issuer both come from the request's subject, so the certificate is self-issued.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_REQ_get_subject_name(r.get())),
              0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_REQ_get_subject_name(r.get())),
              0);
    int days = 0;
    int secs = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()),
                             X509_get0_notAfter(cert.get())),
              1);
    // The validity runs for exactly the number of days passed in, with no seconds over.
    EXPECT_EQ(days, 30);
    EXPECT_EQ(secs, 0);
  }
}

TEST_F(ReqTest, RequestToCertificateWithAnRsaAndAnEd25519Key) {
  for (const char* type : {"RSA", "ED25519"}) {
    SCOPED_TRACE(type);
    X509Ptr<EVP_PKEY> k(cert_key_generate(type));
    ASSERT_NE(k, nullptr);
    X509Ptr<X509_REQ> r = make(false);
    // Replaces the fixture's key, so that the certificate carries the same key that signs it. The
    // request itself stays unsigned, which the conversion accepts.
    ASSERT_EQ(X509_REQ_set_pubkey(r.get(), k.get()), 1);
    X509Ptr<X509> cert(X509_REQ_to_X509(r.get(), 1, k.get()));
    ASSERT_NE(cert, nullptr);
    // Ed25519 has no separate digest, so its signature identifier is that of the key type itself.
    EXPECT_EQ(X509_get_signature_nid(cert.get()),
              std::string(type) == "RSA" ? NID_sha256WithRSAEncryption : NID_ED25519);
    EXPECT_EQ(X509_verify(cert.get(), k.get()), 1);
  }
  // A request without a key makes no certificate.
  X509Ptr<X509_REQ> keyless(X509_REQ_new());
  // The signing key does not stand in for the public key the request lacks.
  EXPECT_EQ(X509_REQ_to_X509(keyless.get(), 1, key_.get()), nullptr);
  ERR_clear_error();
}

TEST_F(ReqTest, CertificateToRequestUnsignedOrSigned) {
  X509Ptr<X509_REQ> r = make(false);
  X509Ptr<X509> cert(X509_REQ_to_X509(r.get(), 1, key_.get()));
  ASSERT_NE(cert, nullptr);
  // Without a key and digest the request is filled in but not signed, so only its body is encoded
  // below.
  X509Ptr<X509_REQ> unsigned_req(X509_to_X509_REQ(cert.get(), nullptr, nullptr));
  ASSERT_NE(unsigned_req, nullptr);
  unsigned char* out = nullptr;
  const int n = i2d_re_X509_REQ_tbs(unsigned_req.get(), &out);
  ASSERT_GT(n, 5);
  const Bytes tbs(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  // Skips the SEQUENCE tag and one length octet to reach the version, INTEGER 0. This holds while
  // the body is shorter than 128 octets; a longer name would add a length octet and shift the
  // offsets.
  EXPECT_EQ(to_hex(Bytes(tbs.begin() + 2, tbs.begin() + 5)), "020100");
  EXPECT_EQ(i2d_re_X509_REQ_tbs(nullptr, nullptr), 0);
  expect_error(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);

  // The certificate is signed with SHA-256, so SHA-384 in the result can only come from this
  // argument.
  X509Ptr<X509_REQ> signed_req(X509_to_X509_REQ(cert.get(), key_.get(), EVP_sha384()));
  ASSERT_NE(signed_req, nullptr);
  X509Ptr<X509_REQ> back(decode(der_of(signed_req.get())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(X509_REQ_verify(back.get(), key_.get()), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(back.get()), NID_ecdsa_with_SHA384);
  EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(back.get()), X509_get_subject_name(cert.get())),
            0);
}

TEST_F(ReqTest, CopyHasItsOwnKeyAndDigestFollowsTheEncoding) {
  X509Ptr<X509_REQ> r = make();
  X509Ptr<X509_REQ> copy(X509_REQ_dup(r.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(X509_REQ_get0_pubkey(copy.get()), X509_REQ_get0_pubkey(r.get()));
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(copy.get()), key_.get()), 1);
  // ECDSA signatures normally differ from one signing to the next, so equal encodings mean that
  // the signature was copied and not made again.
  EXPECT_EQ(der_of(copy.get()), der_of(r.get()));
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char b[EVP_MAX_MD_SIZE];
  unsigned int alen = 0;
  unsigned int blen = 0;
  ASSERT_EQ(X509_REQ_digest(r.get(), EVP_sha256(), a, &alen), 1);
  ASSERT_EQ(X509_REQ_digest(copy.get(), EVP_sha256(), b, &blen), 1);
  ASSERT_EQ(alen, 32u);
  EXPECT_EQ(Bytes(a, a + alen), Bytes(b, b + blen));
  const Bytes der = der_of(r.get());
  unsigned char c[EVP_MAX_MD_SIZE];
  unsigned int clen = 0;
  // Hashing the DER by hand gives the same 32 octets, so the request digest covers the whole
  // encoding, signature included.
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), c, &clen, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(Bytes(a, a + alen), Bytes(c, c + clen));
  // This getter gives the caller a reference to free, while the get0 form used above only lends
  // the key.
  EVP_PKEY* k = X509_REQ_get_pubkey(r.get());
  ASSERT_NE(k, nullptr);
  EVP_PKEY_free(k);
  EXPECT_EQ(X509_REQ_get_pubkey(nullptr), nullptr);
  EXPECT_EQ(X509_REQ_get0_pubkey(nullptr), nullptr);
}

TEST_F(ReqTest, PemAndStreamFormsUnderBothLabels) {
  X509Ptr<X509_REQ> r = make();
  const Bytes der = der_of(r.get());
  for (bool old_label : {false, true}) {
    SCOPED_TRACE(old_label);
    X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(old_label ? PEM_write_bio_X509_REQ_NEW(mem.get(), r.get())
                        : PEM_write_bio_X509_REQ(mem.get(), r.get()),
              1);
    const std::string text = bio::pending_text(mem.get());
    // A search from the end that may only match at position 0 is a test for how the text starts.
    EXPECT_EQ(text.rfind(old_label ? "-----BEGIN NEW CERTIFICATE REQUEST-----\n"
                                   : "-----BEGIN CERTIFICATE REQUEST-----\n",
                         0),
              0u)
        << text;
    // The same reader takes both labels, and fetching the text before has not used up the BIO's
    // contents.
    X509Ptr<X509_REQ> back(PEM_read_bio_X509_REQ(mem.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(der_of(back.get()), der);
  }
  X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_X509_REQ_bio(mem.get(), r.get()), 1);
  X509Ptr<X509_REQ> back(d2i_X509_REQ_bio(mem.get(), nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(der_of(back.get()), der);
}

// Every proper prefix fails; single-byte changes never crash and leak nothing (the opener
// checks its pool when it closes).
TEST_F(ReqTest, TruncatedAndMutatedRequestsFailCleanly) {
  X509Ptr<X509_REQ> r = make();
  ASSERT_EQ(X509_REQ_add1_attr_by_NID(r.get(), NID_challengePassword, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("pw"), -1),
            1);
  Exts exts = exts_of({kKeyUsage});
  ASSERT_EQ(X509_REQ_add_extensions(r.get(), exts.get()), 1);
  // Signed last, so that the encoding holds both attributes and a valid signature and the changes
  // below can land in any of them.
  ASSERT_GT(X509_REQ_sign(r.get(), key_.get(), EVP_sha256()), 0);
  const Bytes der = der_of(r.get());
  for (size_t n = 0; n < der.size(); ++n) {
    // Each prefix gets its own buffer that ends at the cut, the empty one included, so a read past
    // the end would leave the buffer and not find the rest of the request.
    Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
    EXPECT_EQ(X509Ptr<X509_REQ>(decode(cut)), nullptr) << n;
  }
  ERR_clear_error();
  std::mt19937_64 rng = seeded_rng();
  for (int round = 0; round < 2000; ++round) {
    Bytes m = der;
    const size_t at = rng() % m.size();
    // The mask lies between 1 and 255: a remainder of 0 gives 1 and 254 gives 255. It is never 0,
    // so the octet really changes.
    m[at] = static_cast<unsigned char>(m[at] ^ (1u + rng() % 255u));
    X509Ptr<X509_REQ> back(decode(m));
    // A changed request may still decode, for instance when the change falls inside the name. It
    // is then taken through the extension reader and the verifier, whose results are left open.
    if (back != nullptr) {
      Exts e(X509_REQ_get_extensions(back.get()));
      (void)X509_REQ_verify(back.get(), key_.get());
    }
    ERR_clear_error();
  }
}

TEST_F(ReqTest, SignedPublicKeyAndChallengeInBase64BothWays) {
  X509Ptr<NETSCAPE_SPKI> spki(NETSCAPE_SPKI_new());
  ASSERT_EQ(NETSCAPE_SPKI_set_pubkey(spki.get(), key_.get()), 1);
  // The challenge is set before signing because the signature covers it together with the key.
  ASSERT_EQ(ASN1_STRING_set(spki->spkac->challenge, "challenge text", -1), 1);
  ASSERT_GT(NETSCAPE_SPKI_sign(spki.get(), key_.get(), EVP_sha256()), 0);
  char* text = NETSCAPE_SPKI_b64_encode(spki.get());
  ASSERT_NE(text, nullptr);
  // Copied into a string so that the library's buffer can be freed at once.
  const std::string b64(text);
  CRYPTO_free(text, __FILE__, __LINE__);
  // The text is a single line, and its length is a multiple of four, as padded base64 requires.
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  EXPECT_EQ(b64.size() % 4, 0u);
  // Length 0 makes the decoder measure the string itself; the other round passes the true length.
  for (int len : {0, static_cast<int>(b64.size())}) {
    X509Ptr<NETSCAPE_SPKI> back(NETSCAPE_SPKI_b64_decode(b64.c_str(), len));
    ASSERT_NE(back, nullptr) << len;
    X509Ptr<EVP_PKEY> k(NETSCAPE_SPKI_get_pubkey(back.get()));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(k.get(), key_.get()), 1);
    EXPECT_EQ(NETSCAPE_SPKI_verify(back.get(), k.get()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back->spkac->challenge->data),
                          back->spkac->challenge->length),
              "challenge text");
  }
  std::string bad = b64;
  // The asterisk is outside the base64 alphabet and the length stays the same, so the character
  // alone causes the failure.
  bad[5] = '*';
  EXPECT_EQ(NETSCAPE_SPKI_b64_decode(bad.c_str(), 0), nullptr);
  expect_error(ERR_LIB_X509, X509_R_BASE64_DECODE_ERROR);
  EXPECT_EQ(NETSCAPE_SPKI_get_pubkey(nullptr), nullptr);
  EXPECT_EQ(NETSCAPE_SPKI_set_pubkey(nullptr, key_.get()), 0);
}

}  // namespace
}  // namespace tsrl::test
