// RSA keys from PKCS#8: the Wycheproof OAEP files' PrivateKeyInfo gives the key of their
// components; the same RSAPrivateKey under an RSASSA-PSS identifier gives a PSS key with the
// restrictions of its parameters (RFC 4055 section 3.1); malformed structures are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/x509.h"
#include "rsa_support.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/objects.h"

namespace tsrl::test::rsa {
namespace {

// RSASSA-PSS-params with SHA-256, MGF1 over SHA-256 and a 32-byte salt (RFC 4055 section 3.1,
// the hash identifiers with their NULL parameter as RFC 4055 section 2.1 writes them).
constexpr int kNidSha256 = 672;
constexpr const char* kPssSha256Params =
    "3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d060960864801650304"
    "02010500a203020120";

class RsaPkcs8 : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

P8Ptr p8_of(const Bytes& der) {
  const unsigned char* p = der.data();
  return P8Ptr(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
}

// The group's PrivateKeyInfo and its components, from the first Wycheproof OAEP file.
struct Vector {
  Bytes pkcs8;
  std::string n, d;
};
std::optional<Vector> wycheproof_key() {
  std::string err;
  auto doc = json::parse_file(
      vectors_dir() + "/wycheproof/rsa_oaep_2048_sha256_mgf1sha256_test.json", &err);
  if (!doc) return std::nullopt;
  const json::Value& group = doc->find("testGroups")->array().front();
  const json::Value* key = group.find("privateKey");
  return Vector{from_hex(group.str("privateKeyPkcs8")), key->str("modulus"),
                key->str("privateExponent")};
}

std::string hex_of(const BIGNUM* b) {
  const Bytes bytes = bytes_of(b);
  return to_hex(bytes.data(), bytes.size());
}

// Hex with any leading zero octets removed, as the vectors write a positive INTEGER.
std::string stripped(std::string hex) {
  while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
  return hex;
}

TEST_F(RsaPkcs8, WycheproofKeyAsRsaAndAsPss) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  auto v = wycheproof_key();
  ASSERT_TRUE(v);
  P8Ptr p8 = p8_of(v->pkcs8);
  ASSERT_NE(p8, nullptr);
  RsaPtr key(tsrl_rsa_key_from_pkcs8(p8.get(), nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(hex_of(RSA_get0_n(key.get())), stripped(v->n));
  EXPECT_EQ(hex_of(RSA_get0_d(key.get())), stripped(v->d));
  EXPECT_EQ(RSA_test_flags(key.get(), RSA_FLAG_TYPE_MASK), RSA_FLAG_TYPE_RSA);

  // The same key octets under RSASSA-PSS with its parameters.
  const Bytes params = from_hex(kPssSha256Params);
  ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASSERT_NE(seq, nullptr);
  ASSERT_EQ(ASN1_STRING_set(seq, params.data(), static_cast<int>(params.size())), 1);
  ASSERT_EQ(X509_ALGOR_set0(p8->pkeyalg, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, seq), 1);
  RsaPtr pss(tsrl_rsa_key_from_pkcs8(p8.get(), nullptr, nullptr));
  ASSERT_NE(pss, nullptr);
  EXPECT_EQ(RSA_test_flags(pss.get(), RSA_FLAG_TYPE_MASK), RSA_FLAG_TYPE_RSASSAPSS);
  const RSA_PSS_PARAMS_INT* restr = tsrl_rsa_get0_pss_params_int(pss.get());
  EXPECT_EQ(restr->hash_algorithm_nid, kNidSha256);
  EXPECT_EQ(restr->mask_gen_hash_nid, kNidSha256);
  EXPECT_EQ(restr->salt_len, 32);

  // Parameters that are no SEQUENCE are refused.
  ASSERT_EQ(X509_ALGOR_set0(p8->pkeyalg, OBJ_nid2obj(NID_rsassaPss), V_ASN1_NULL, nullptr), 1);
  EXPECT_EQ(tsrl_rsa_key_from_pkcs8(p8.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RSA_R_INVALID_PSS_PARAMETERS);
}

TEST_F(RsaPkcs8, KeyOctetsThatAreNoRsaPrivateKey) {
  // rsaEncryption over an OCTET STRING holding an INTEGER only.
  P8Ptr p8 =
      p8_of(from_hex("301a020100300d06092a864886f70d0101010500040630040202"
                     "0101"));
  ASSERT_NE(p8, nullptr);
  EXPECT_EQ(tsrl_rsa_key_from_pkcs8(p8.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_RSA);
}

}  // namespace
}  // namespace tsrl::test::rsa
