// The DH, DHX and DSA encoders: the domain parameters in the algorithm identifiers (RFC 3279
// sections 2.3.2 and 2.3.3), the "save-parameters" switch, the type-specific parameter forms
// and the DH/DHX type check.
#include <optional>
#include <string>

#include "support/json.h"
#include "support/key_encoder_fixture.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace enctest {
namespace {

using tsrl::test::from_hex;
namespace json = tsrl::test::json;

using FfcEncoders = EncoderTest;

const Bytes kDsaOid = from_hex("06072a8648ce380401");     // id-dsa, RFC 3279 section 2.3.2
const Bytes kDhOid = from_hex("06092a864886f70d010301");  // dhKeyAgreement, PKCS #3

// A DSA key on the domain of a Wycheproof test group.
EVP_PKEY* wycheproof_dsa(EncoderTest* t, std::string* skip) {
  const std::string dir = tsrl::test::vectors_dir();
  std::string err;
  const auto v = dir.empty()
                     ? std::nullopt
                     : json::parse_file(dir + "/wycheproof/dsa_2048_224_sha224_test.json", &err);
  if (!v) {
    *skip = "Wycheproof DSA file not found (TESSREL_TEST_VECTORS)";
    return nullptr;
  }
  const json::Value& pub = *v->find("testGroups")->array()[0].find("publicKey");
  return t->generate_on("DSA", pub.str("p").c_str(), pub.str("q").c_str(), pub.str("g").c_str());
}

TEST_F(FfcEncoders, DsaParametersFollowSaveParameters) {
  std::string skip;
  EVP_PKEY* pk = wycheproof_dsa(this, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_NE(pk, nullptr);
  int ok = 0;
  const Bytes params = encode(pk, EVP_PKEY_KEY_PARAMETERS, "DER", "type-specific", &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(children(params).size(), 3u);  // p, q, g
  const auto spki = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"));
  ASSERT_EQ(spki.size(), 2u);
  const auto alg = children(spki[0].whole);
  ASSERT_EQ(alg.size(), 2u);
  EXPECT_EQ(alg[0].whole, kDsaOid);
  EXPECT_EQ(alg[1].whole, params);
  // The key bits: one INTEGER.
  EXPECT_EQ(spki[1].value[1], 0x02);
  // "save-parameters" 0: no parameters field.
  TSRL_ENCODER* e = fetch("DSA", "output=der,structure=SubjectPublicKeyInfo");
  ASSERT_NE(e, nullptr);
  int save = 0;
  const TSRL_PARAM nosave[] = {TSRL_PARAM_construct_int("save-parameters", &save),
                               TSRL_PARAM_construct_end()};
  Bytes out;
  ASSERT_EQ(encode_with(e, pk->keydata, 2, &out, nosave), 1);
  const auto bare = children(out);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(children(bare[0].whole).size(), 1u);
  EXPECT_EQ(bare[1].whole, spki[1].whole);
  // The type-specific private key: version, p, q, g, y, x. Parameters ask for no pass phrase.
  EXPECT_EQ(children(encode(pk, EVP_PKEY_KEYPAIR, "DER", "type-specific")).size(), 6u);
  int asks = 0;
  const Bytes pem =
      encode(pk, EVP_PKEY_KEY_PARAMETERS, "PEM", "type-specific", &ok, "AES-128-CBC", &asks);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(asks, 0);
  EXPECT_EQ(std::string(pem.begin(), pem.end()).rfind("-----BEGIN DSA PARAMETERS-----\n", 0), 0u);
}

TEST_F(FfcEncoders, DhAlwaysCarriesItsDomain) {
  EVP_PKEY* pk = generate("DH", "ffdhe2048");
  ASSERT_NE(pk, nullptr);
  int ok = 0;
  const Bytes params = encode(pk, EVP_PKEY_KEY_PARAMETERS, "DER", "type-specific", &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(encode(pk, EVP_PKEY_KEY_PARAMETERS, "DER", "PKCS3"), params);
  for (const char* structure : {"PrivateKeyInfo", "SubjectPublicKeyInfo"}) {
    SCOPED_TRACE(structure);
    const int sel = structure[0] == 'P' ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    const auto top = children(encode(pk, sel, "DER", structure, &ok));
    ASSERT_EQ(ok, 1);
    const auto& alg = top[sel == EVP_PKEY_KEYPAIR ? 1 : 0];
    const auto parts = children(alg.whole);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].whole, kDhOid);
    EXPECT_EQ(parts[1].whole, params);
  }
  const Bytes pem = encode(pk, EVP_PKEY_KEY_PARAMETERS, "PEM", "type-specific", &ok);
  EXPECT_EQ(std::string(pem.begin(), pem.end()).rfind("-----BEGIN DH PARAMETERS-----\n", 0), 0u);
  // A DH key is not a DHX key.
  TSRL_ENCODER* dhx = fetch("DHX", "output=der,structure=SubjectPublicKeyInfo");
  ASSERT_NE(dhx, nullptr);
  Bytes out;
  ERR_clear_error();
  EXPECT_EQ(encode_with(dhx, pk->keydata, 2, &out), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
}

}  // namespace
}  // namespace enctest
