// ECX private keys from PKCS#8: the RFC 8410 section 10.3 Ed25519 key gives the section 10.1
// public key; an X25519 key wrapped the same way gives RFC 7748's public key; malformed
// structures are refused as invalid encodings.
#include <gtest/gtest.h>

#include <string>

#include "internal/ecx.h"
#include "internal/x509.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

class EcxPkcs8 : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The key of a DER PrivateKeyInfo, or null; the structure is freed either way.
  static ECX_KEY* key_of(const std::string& der_hex) {
    const Bytes der = from_hex(der_hex);
    const unsigned char* p = der.data();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(p8, nullptr) << der_hex;
    if (p8 == nullptr) return nullptr;
    ECX_KEY* key = tsrl_ecx_key_from_pkcs8(p8, nullptr, nullptr);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return key;
  }
};

TEST_F(EcxPkcs8, Rfc8410Ed25519KeyGivesItsPublicKey) {
  if (tsrl::test::vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  std::string err;
  auto doc =
      tsrl::test::json::parse_file(tsrl::test::vectors_dir() + "/standards/rfc8410.json", &err);
  ASSERT_TRUE(doc) << err;
  std::string pub, priv_der, priv_raw;
  for (const auto& e : doc->find("examples")->array()) {
    const std::string example = e.str("example");
    if (example.rfind("10.1", 0) == 0) pub = e.str("raw_public_key");
    if (example.rfind("10.3", 0) == 0 && e.find("raw_private_key") != nullptr) {
      priv_der = e.str("der_hex");
      priv_raw = e.str("raw_private_key");
    }
  }
  ASSERT_FALSE(pub.empty());
  ASSERT_FALSE(priv_der.empty());
  ECX_KEY* key = key_of(priv_der);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, ECX_KEY_TYPE_ED25519);
  ASSERT_EQ(key->keylen, 32u);
  EXPECT_EQ(to_hex(key->privkey, key->keylen), priv_raw);
  EXPECT_EQ(to_hex(key->pubkey, key->keylen), pub);
  tsrl_ecx_key_free(key);
}

TEST_F(EcxPkcs8, X25519KeyAndMalformedStructures) {
  // RFC 7748 section 6.1: Alice's private key, in the RFC 8410 form under id-X25519.
  ECX_KEY* alice = key_of(
      "302e020100300506032b656e0422042077076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51d"
      "b92c2a");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->type, ECX_KEY_TYPE_X25519);
  EXPECT_EQ(to_hex(alice->pubkey, 32),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  tsrl_ecx_key_free(alice);

  const char* const kBad[] = {
      // The algorithm carries a NULL parameter, which RFC 8410 section 3 forbids.
      "3030020100300706032b656e05000422042077076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba5"
      "1db92c2a",
      // The raw key without its inner OCTET STRING.
      "302c020100300506032b656e042077076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2"
      "a",
      // 31 bytes of key.
      "302d020100300506032b656e0421041f77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db9"
      "2c",
      // An X448 identifier over a 32-byte key.
      "302e020100300506032b656f0422042077076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51d"
      "b92c2a",
  };
  for (const char* der : kBad) {
    EXPECT_EQ(key_of(der), nullptr) << der;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_ENCODING) << der;
    ERR_clear_error();
  }
}

}  // namespace
