// EC and SM2 private keys from PKCS#8 PrivateKeyInfo written by botan's command-line tool: the
// key has the curve of the algorithm identifier, its pair checks, and its public point is the one
// botan writes into the SubjectPublicKeyInfo of the same key. Broken structures are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "internal/ec_backend.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/spki_point.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

// Object numbers of the curves and identifiers used here.
constexpr int kEcPublicKey = 408, kP256 = 415, kSecp256k1 = 714, kP384 = 715, kP521 = 716,
              kBrainpool256 = 927, kSm2 = 1172, kSha256 = 672;

struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;
struct KeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using KeyPtr = std::unique_ptr<EC_KEY, KeyFree>;

P8Ptr p8_of(const Bytes& der) {
  const unsigned char* p = der.data();
  return P8Ptr(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes point_of(const EC_KEY* key) {
  Bytes out(200);
  const size_t n =
      EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                         POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
  out.resize(n);
  return out;
}

class EcPkcs8 : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A botan key on the curve: its PrivateKeyInfo and SubjectPublicKeyInfo in DER.
  bool botan_key(const char* algo, const char* curve, Bytes* p8, Bytes* spki) {
    const std::string botan = find_tool("botan");
    if (botan.empty()) return false;
    const ToolResult pem = run_tool(
        {botan, "keygen", std::string("--algo=") + algo, std::string("--params=") + curve});
    EXPECT_EQ(pem.status, 0);
    const std::string file = dir_.write("key.pem", pem.out);
    const ToolResult der = run_tool({botan, "pkcs8", "--der-out", file});
    const ToolResult pub = run_tool({botan, "pkcs8", "--pub-out", "--der-out", file});
    EXPECT_EQ(der.status, 0);
    EXPECT_EQ(pub.status, 0);
    *p8 = bytes_of(der.out);
    *spki = bytes_of(pub.out);
    return pem.status == 0 && der.status == 0 && pub.status == 0;
  }
  TempDir dir_;
};

TEST_F(EcPkcs8, BotanKeysOnEveryKindOfCurve) {
  struct Case {
    const char* algo;
    const char* curve;
    int nid;
  };
  constexpr Case kCases[] = {
      {"ECDSA", "secp256r1", kP256},      {"ECDSA", "secp384r1", kP384},
      {"ECDSA", "secp521r1", kP521},      {"ECDSA", "brainpool256r1", kBrainpool256},
      {"ECDSA", "secp256k1", kSecp256k1}, {"SM2", "sm2p256v1", kSm2},
  };
  if (find_tool("botan").empty()) GTEST_SKIP() << "botan is not installed";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.curve);
    Bytes der, spki, point;
    ASSERT_TRUE(botan_key(c.algo, c.curve, &der, &spki));
    ASSERT_TRUE(spki_point(spki, &point));
    P8Ptr p8 = p8_of(der);
    ASSERT_NE(p8, nullptr);
    KeyPtr key(tsrl_ec_key_from_pkcs8(p8.get(), nullptr, nullptr));
    ASSERT_NE(key, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key.get())), c.nid);
    EXPECT_EQ(EC_GROUP_get_asn1_flag(EC_KEY_get0_group(key.get())), TSRL_EC_NAMED_CURVE);
    ASSERT_NE(EC_KEY_get0_private_key(key.get()), nullptr);
    EXPECT_EQ(EC_KEY_check_key(key.get()), 1);
    EXPECT_EQ(to_hex(point_of(key.get())), to_hex(point));
  }
}

// The ECPrivateKey's own parameters win over the algorithm identifier's; without them the
// identifier's curve is the key's.
TEST_F(EcPkcs8, InnerParametersOverrideTheIdentifier) {
  if (find_tool("botan").empty()) GTEST_SKIP() << "botan is not installed";
  Bytes der, spki;
  ASSERT_TRUE(botan_key("ECDSA", "secp256r1", &der, &spki));
  P8Ptr p8 = p8_of(der);
  ASSERT_NE(p8, nullptr);
  // Botan's ECPrivateKey has no [0] parameters: under a P-384 identifier the P-256 scalar and
  // point land on P-384, where the point is not on the curve.
  ASSERT_EQ(
      X509_ALGOR_set0(p8->pkeyalg, OBJ_nid2obj(kEcPublicKey), V_ASN1_OBJECT, OBJ_nid2obj(kP384)),
      1);
  EXPECT_EQ(tsrl_ec_key_from_pkcs8(p8.get(), nullptr, nullptr), nullptr);

  // An ECPrivateKey with [0] P-256 (RFC 5915) under the P-384 identifier is a P-256 key.
  KeyPtr p256(EC_KEY_new_by_curve_name(kP256));
  ASSERT_NE(p256, nullptr);
  ASSERT_EQ(EC_KEY_generate_key(p256.get()), 1);
  unsigned char* inner = nullptr;
  const int n = i2d_ECPrivateKey(p256.get(), &inner);
  ASSERT_GT(n, 0);
  ASSERT_EQ(PKCS8_pkey_set0(p8.get(), OBJ_nid2obj(kEcPublicKey), 0, V_ASN1_OBJECT,
                            OBJ_nid2obj(kP384), inner, n),
            1);
  KeyPtr key(tsrl_ec_key_from_pkcs8(p8.get(), nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key.get())), kP256);
  EXPECT_EQ(EC_KEY_check_key(key.get()), 1);
}

// The same PrivateKeyInfo with one part broken at a time.
TEST_F(EcPkcs8, BrokenStructuresAreRefused) {
  KeyPtr good(EC_KEY_new_by_curve_name(kP256));
  ASSERT_NE(good, nullptr);
  ASSERT_EQ(EC_KEY_generate_key(good.get()), 1);
  unsigned char* der = nullptr;
  const int n = i2d_ECPrivateKey(good.get(), &der);
  ASSERT_GT(n, 0);
  const Bytes inner(der, der + n);
  TSRL_free(der);
  // The key octets with the identifier's parameter, as a fresh PrivateKeyInfo.
  auto make = [](const Bytes& octets, int ptype, void* pval) {
    P8Ptr p8(PKCS8_PRIV_KEY_INFO_new());
    auto* copy = static_cast<unsigned char*>(TSRL_malloc(octets.size() + 1));
    std::copy(octets.begin(), octets.end(), copy);
    EXPECT_EQ(PKCS8_pkey_set0(p8.get(), OBJ_nid2obj(kEcPublicKey), 0, ptype, pval, copy,
                              static_cast<int>(octets.size())),
              1);
    return p8;
  };
  {
    P8Ptr p8 = make(inner, V_ASN1_OBJECT, OBJ_nid2obj(kP256));
    KeyPtr key(tsrl_ec_key_from_pkcs8(p8.get(), nullptr, nullptr));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), EC_KEY_get0_private_key(good.get())), 0);
  }
  struct Case {
    const char* what;
    int ptype;
    int param_nid;  // for an OBJECT parameter
    unsigned long reason;
  };
  constexpr Case kParams[] = {
      {"absent parameter", V_ASN1_UNDEF, 0, EC_R_DECODE_ERROR},
      {"NULL parameter", V_ASN1_NULL, 0, EC_R_DECODE_ERROR},
      {"an object that is no curve", V_ASN1_OBJECT, kSha256, EC_R_UNKNOWN_GROUP},
  };
  for (const Case& c : kParams) {
    SCOPED_TRACE(c.what);
    P8Ptr p8 = make(inner, c.ptype, c.ptype == V_ASN1_OBJECT ? OBJ_nid2obj(c.param_nid) : nullptr);
    ERR_clear_error();
    EXPECT_EQ(tsrl_ec_key_from_pkcs8(p8.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
  }
  // Key octets cut at every length, and an INTEGER in place of the ECPrivateKey.
  const Bytes integer = {0x02, 0x01, 0x01};
  for (size_t len = 0; len <= inner.size(); ++len) {
    SCOPED_TRACE(len);
    const Bytes octets = len < inner.size() ? Bytes(inner.begin(), inner.begin() + len) : integer;
    P8Ptr p8 = make(octets, V_ASN1_OBJECT, OBJ_nid2obj(kP256));
    ERR_clear_error();
    EXPECT_EQ(tsrl_ec_key_from_pkcs8(p8.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_DECODE_ERROR);
  }
}

}  // namespace
}  // namespace tsrl::test
