// Keys that certtool generates, in DER, read through the decoder chain: each gives a key whose
// public part equals what certtool itself prints as the SubjectPublicKeyInfo of the key.
#include <gtest/gtest.h>

#include <string>

#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/decoder.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

using namespace tsrl::test;

std::string bn_hex(const BIGNUM* bn) {
  char* h = BN_bn2hex(bn);
  std::string out = h != nullptr ? h : "";
  CRYPTO_free(h, __FILE__, __LINE__);
  return out;
}

// The modulus (RSA), the public value (DSA) or the encoded public key (the others) of an exported
// key.
struct Exported {
  std::string n;
  std::string pub;
};

int collect(const TSRL_PARAM params[], void* arg) {
  auto* e = static_cast<Exported*>(arg);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "n")) {
    BIGNUM* bn = nullptr;
    if (TSRL_PARAM_get_BN(p, &bn)) e->n = bn_hex(bn);
    BN_free(bn);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pub")) {
    if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER) {
      BIGNUM* bn = nullptr;
      if (TSRL_PARAM_get_BN(p, &bn)) e->pub = bn_hex(bn);
      BN_free(bn);
    } else {
      e->pub = to_hex(static_cast<const unsigned char*>(p->data), p->data_size);
    }
  }
  return 1;
}

enum class Pub { kRsa, kInteger, kOctets };

// The same from a SubjectPublicKeyInfo.
Exported from_spki(const std::string& der, Pub kind) {
  Exported e;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_PUBKEY* spki =
      tsrl_d2i_X509_PUBKEY_INTERNAL(&p, static_cast<long>(der.size()), nullptr, nullptr);
  if (spki == nullptr) return e;
  const unsigned char* bits = nullptr;
  int len = 0;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, spki)) {
    if (kind == Pub::kRsa) {
      RSA* r = d2i_RSAPublicKey(nullptr, &bits, len);
      if (r != nullptr) e.n = bn_hex(RSA_get0_n(r));
      RSA_free(r);
    } else if (kind == Pub::kInteger) {
      ASN1_INTEGER* i = d2i_ASN1_INTEGER(nullptr, &bits, len);
      BIGNUM* bn = i != nullptr ? ASN1_INTEGER_to_BN(i, nullptr) : nullptr;
      if (bn != nullptr) e.pub = bn_hex(bn);
      BN_free(bn);
      ASN1_INTEGER_free(i);
    } else {
      e.pub = to_hex(bits, static_cast<size_t>(len));
    }
  }
  tsrl_X509_PUBKEY_INTERNAL_free(spki);
  return e;
}

class Der2KeyPeer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    if (certtool_.empty()) GTEST_SKIP() << "certtool missing";
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static EVP_PKEY* decode(const std::string& der, const char* structure, int selection) {
    EVP_PKEY* pkey = nullptr;
    TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, nullptr,
                                                           selection, nullptr, nullptr);
    if (dctx == nullptr) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    size_t left = der.size();
    (void)TSRL_DECODER_from_data(dctx, &p, &left);
    TSRL_DECODER_CTX_free(dctx);
    return pkey;
  }
  TempDir dir_;
  std::string certtool_;
};

TEST_F(Der2KeyPeer, CerttoolKeysOfEveryTypeDecode) {
  const struct {
    const char* type;
    const char* name;  // the decoded key's type
    Pub pub;
    bool own;  // certtool writes the key type's own structure, not a PrivateKeyInfo
  } cases[] = {
      {"rsa", "RSA", Pub::kRsa, true},
      {"rsa-pss", "RSA-PSS", Pub::kRsa, false},
      {"dsa", "DSA", Pub::kInteger, true},
      {"ecdsa", "EC", Pub::kOctets, true},
      {"ed25519", "ED25519", Pub::kOctets, false},
      {"ed448", "ED448", Pub::kOctets, false},
      {"x25519", "X25519", Pub::kOctets, false},
      {"x448", "X448", Pub::kOctets, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string key = dir_.path() + "/key.der";
    ToolResult r = run_tool(
        {certtool_, "--generate-privkey", "--key-type", c.type, "--outder", "--outfile", key});
    ASSERT_EQ(r.status, 0);
    const std::string der = run_tool({find_tool("cat"), key}).out;
    r = run_tool({certtool_, "--pubkey-info", "--load-privkey", key, "--inder", "--outder"});
    ASSERT_EQ(r.status, 0);
    const Exported want = from_spki(r.out, c.pub);
    ASSERT_FALSE(want.n.empty() && want.pub.empty());
    for (const char* structure :
         {static_cast<const char*>(nullptr), c.own ? "type-specific" : "PrivateKeyInfo"}) {
      SCOPED_TRACE(structure != nullptr ? structure : "any structure");
      EVP_PKEY* pkey = decode(der, structure, EVP_PKEY_KEYPAIR);
      ASSERT_NE(pkey, nullptr);
      EXPECT_TRUE(EVP_PKEY_is_a(pkey, c.name));
      Exported got;
      EXPECT_EQ(EVP_PKEY_export(pkey, EVP_PKEY_KEYPAIR, collect, &got), 1);
      EXPECT_EQ(got.n, want.n);
      EXPECT_EQ(got.pub, want.pub);
      EVP_PKEY_free(pkey);
    }
    // Truncated input gives no key.
    EXPECT_EQ(decode(der.substr(0, der.size() / 2), nullptr, 0), nullptr);
    ERR_clear_error();
  }
}

}  // namespace
