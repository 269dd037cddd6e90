// The AlgorithmIdentifier helpers: digest identifiers (RFC 5754 section 2 and RFC 4055
// section 2.1, where SHA-1 is the default left out), MGF1, compare and copy.
#include <gtest/gtest.h>

#include <string>

#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

class AlgorHelpers : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // With out null the encoder allocates the buffer, so it is freed here once the hex text has been
  // made. A failed encoding gives an empty string, which matches no expected value.
  static std::string der(const X509_ALGOR* a) {
    unsigned char* out = nullptr;
    const int n = i2d_X509_ALGOR(a, &out);
    std::string hex = n > 0 ? tsrl::test::to_hex(out, static_cast<size_t>(n)) : "";
    CRYPTO_free(out, __FILE__, __LINE__);
    return hex;
  }
};

TEST_F(AlgorHelpers, DigestIdentifiers) {
  // SHA-2 identifiers leave the parameter out (RFC 5754 section 2, the digests' flag 0x8); MD5
  // carries an explicit NULL (RFC 8017 appendix A.2.4).
  X509_ALGOR* a = X509_ALGOR_new();
  // The length 0x0b is 11: two header octets and nine of object identifier, with nothing after
  // them.
  X509_ALGOR_set_md(a, EVP_sha256());
  EXPECT_EQ(der(a), "300b0609608648016503040201");
  EXPECT_EQ(EVP_MD_get_type(tsrl_x509_algor_get_md(a)), EVP_MD_get_type(EVP_sha256()));
  // Setting a digest again on the same object replaces the old one. The length 0x0c is 12: ten
  // octets of identifier and the two of the NULL, 05 00.
  X509_ALGOR_set_md(a, EVP_md5());
  EXPECT_EQ(der(a), "300c06082a864886f70d02050500");
  EXPECT_EQ(EVP_MD_get_type(tsrl_x509_algor_get_md(a)), EVP_MD_get_type(EVP_md5()));
  X509_ALGOR_free(a);

  X509_ALGOR* none = nullptr;
  // Success with none still null is the expected result here: for the default digest no identifier
  // is made, and a null identifier reads back as SHA-1.
  EXPECT_EQ(tsrl_x509_algor_new_from_md(&none, EVP_sha1()), 1);
  EXPECT_EQ(tsrl_x509_algor_new_from_md(&none, nullptr), 1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(tsrl_x509_algor_get_md(nullptr), EVP_sha1());
  EXPECT_EQ(tsrl_x509_algor_md_to_mgf1(&none, EVP_sha1()), 1);
  EXPECT_EQ(none, nullptr);

  // An identifier whose object names no digest.
  a = tsrl_X509_ALGOR_from_nid(NID_mgf1, V_ASN1_UNDEF, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tsrl_x509_algor_get_md(a), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_UNKNOWN_DIGEST);
  X509_ALGOR_free(a);
}

TEST_F(AlgorHelpers, Mgf1RoundTrip) {
  X509_ALGOR* mgf1 = nullptr;
  ASSERT_EQ(tsrl_x509_algor_md_to_mgf1(&mgf1, EVP_sha256()), 1);
  ASSERT_NE(mgf1, nullptr);
  // RFC 4055 section 2.1: id-mgf1 with the SHA-256 identifier as its parameter.
  EXPECT_EQ(der(mgf1), "301806092a864886f70d010108300b0609608648016503040201");
  // The decoded parameter is an object of its own, so inner and mgf1 are each freed.
  X509_ALGOR* inner = tsrl_x509_algor_mgf1_decode(mgf1);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(der(inner), "300b0609608648016503040201");
  X509_ALGOR_free(inner);
  X509_ALGOR* sha = X509_ALGOR_new();
  X509_ALGOR_set_md(sha, EVP_sha256());
  // A bare digest identifier is not a mask generation function, so there is nothing to decode even
  // though it names a valid digest.
  EXPECT_EQ(tsrl_x509_algor_mgf1_decode(sha), nullptr);
  X509_ALGOR_free(sha);
  X509_ALGOR_free(mgf1);
}

TEST_F(AlgorHelpers, CompareAndCopy) {
  // The two identifiers share the SHA-256 object and differ in the parameter alone: left out in
  // one, an explicit NULL in the other. Compare must tell them apart.
  X509_ALGOR* absent = tsrl_X509_ALGOR_from_nid(672, V_ASN1_UNDEF, nullptr);
  X509_ALGOR* null = tsrl_X509_ALGOR_from_nid(672, V_ASN1_NULL, nullptr);
  ASSERT_NE(absent, nullptr);
  ASSERT_NE(null, nullptr);
  EXPECT_NE(X509_ALGOR_cmp(absent, null), 0);
  EXPECT_EQ(X509_ALGOR_cmp(absent, absent), 0);
  X509_ALGOR* copy = X509_ALGOR_new();
  ASSERT_EQ(X509_ALGOR_copy(copy, null), 1);
  EXPECT_EQ(X509_ALGOR_cmp(copy, null), 0);
  EXPECT_EQ(der(copy), "300d06096086480165030402010500");
  // Copying over a filled target must also drop its old parameter: the length goes from 0x0d (13)
  // back to 0x0b (11) and the trailing 05 00 disappears.
  ASSERT_EQ(X509_ALGOR_copy(copy, absent), 1);
  EXPECT_EQ(der(copy), "300b0609608648016503040201");
  EXPECT_EQ(X509_ALGOR_copy(nullptr, absent), 0);
  X509_ALGOR_free(copy);
  X509_ALGOR_free(absent);
  X509_ALGOR_free(null);
}

}  // namespace
