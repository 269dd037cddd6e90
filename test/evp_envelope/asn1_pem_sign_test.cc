// The signing helpers over the sign and verify finals: ASN1_sign and ASN1_verify of a value
// written by its encoding function, and PEM_SignFinal's base64 signature.
#include "envelope_fixture.h"
#include "internal/asn1.h"
#include "tessrel/asn1.h"
#include "tessrel/evp_encode.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test::envelope {
namespace {

class SignHelpers : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

i2d_of_void* octets_i2d() {
  return reinterpret_cast<i2d_of_void*>(
      static_cast<int (*)(const ASN1_OCTET_STRING*, unsigned char**)>(i2d_ASN1_OCTET_STRING));
}

struct AsnSigned {
  X509_ALGOR* a1 = X509_ALGOR_new();
  X509_ALGOR* a2 = X509_ALGOR_new();
  ASN1_BIT_STRING* sig = ASN1_BIT_STRING_new();
  ASN1_OCTET_STRING* item = ASN1_OCTET_STRING_new();
  ~AsnSigned() {
    X509_ALGOR_free(a1);
    X509_ALGOR_free(a2);
    ASN1_BIT_STRING_free(sig);
    ASN1_OCTET_STRING_free(item);
  }
  char* data() const { return reinterpret_cast<char*>(item); }
};

// ASN1_sign fills both identifiers with the digest's signature algorithm and an explicit
// NULL; ASN1_verify checks the signature over the same encoding.
TEST_F(SignHelpers, Asn1SignAndVerifyOfAnEncoding) {
  Pkey k = generated("RSA");
  ASSERT_TRUE(k);
  AsnSigned s;
  ASSERT_EQ(ASN1_OCTET_STRING_set(s.item, reinterpret_cast<const unsigned char*>("tbs"), 3), 1);
  const int n = ASN1_sign(octets_i2d(), s.a1, s.a2, s.sig, s.data(), k.get(), EVP_sha256());
  ASSERT_EQ(n, 256);
  for (const X509_ALGOR* a : {s.a1, s.a2}) {
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(&obj, &ptype, nullptr, a);
    EXPECT_EQ(OBJ_obj2nid(obj), NID_sha256WithRSAEncryption);
    EXPECT_EQ(ptype, V_ASN1_NULL);
  }
  EXPECT_EQ(ASN1_STRING_length(s.sig), 256);
  EXPECT_EQ(ASN1_verify(octets_i2d(), s.a1, s.sig, s.data(), k.get()), 1);
  // The same signature through the item verifier.
  EXPECT_EQ(ASN1_item_verify(ASN1_OCTET_STRING_it(), s.a1, s.sig, s.item, k.get()), 1);

  ASSERT_EQ(ASN1_OCTET_STRING_set(s.item, reinterpret_cast<const unsigned char*>("tbS"), 3), 1);
  EXPECT_EQ(ASN1_verify(octets_i2d(), s.a1, s.sig, s.data(), k.get()), 0);
  EXPECT_EQ(last_reason(), ERR_R_EVP_LIB);
  ERR_clear_error();

  // Unused bits in the signature, then an identifier that names no digest: -1.
  tsrl_asn1_string_set_bits_left(s.sig, 1);
  EXPECT_EQ(ASN1_verify(octets_i2d(), s.a1, s.sig, s.data(), k.get()), -1);
  EXPECT_EQ(last_reason(), ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
  ASSERT_EQ(X509_ALGOR_set0(s.a1, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr), 1);
  EXPECT_EQ(ASN1_verify(octets_i2d(), s.a1, s.sig, s.data(), k.get()), -1);
  EXPECT_EQ(last_reason(), ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
}

// PEM_SignFinal's base64 text decodes to a signature of the digest.
TEST_F(SignHelpers, PemSignFinalIsBase64OfTheSignature) {
  Pkey k = generated("RSA");
  ASSERT_TRUE(k);
  MdCtx c(EVP_MD_CTX_new());
  ASSERT_EQ(PEM_SignInit(c.get(), const_cast<EVP_MD*>(EVP_sha256())), 1);
  ASSERT_EQ(PEM_SignUpdate(c.get(), reinterpret_cast<const unsigned char*>("pem "), 4), 1);
  ASSERT_EQ(PEM_SignUpdate(c.get(), reinterpret_cast<const unsigned char*>("text"), 4), 1);
  Bytes text(4 * ((256 + 2) / 3) + 1, 0xee);
  unsigned int len = 0;
  ASSERT_EQ(PEM_SignFinal(c.get(), text.data(), &len, k.get()), 1);
  EXPECT_EQ(len, 344u);
  EXPECT_EQ(text[len], 0);
  Bytes sig(258);
  ASSERT_EQ(EVP_DecodeBlock(sig.data(), text.data(), static_cast<int>(len)), 258);
  sig.resize(256);  // 256 bytes are 86 groups, the last padded with "=="
  EXPECT_EQ(text[len - 1], '=');
  EXPECT_EQ(verify_final(k.get(), "SHA2-256", bytes_of("pem text"), sig), 1);
}

}  // namespace
}  // namespace tsrl::test::envelope
