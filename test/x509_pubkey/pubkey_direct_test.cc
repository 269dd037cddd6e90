// The direct route from a parsed SubjectPublicKeyInfo to a provider key: it serves the built-in
// key types with the key the decoder chain gives (same type, same key, same key management),
// gives no key for bits its type refuses, and leaves other algorithms to the chain.
#include <gtest/gtest.h>

#include <string>

#include "internal/evp_pkey.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/decoder.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

EVP_PKEY* generate(const char* type, const char* group) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pk = nullptr;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  if (group != nullptr)
    params[0] = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0);
  if (c != nullptr && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_set_params(c, params) == 1)
    (void)EVP_PKEY_keygen(c, &pk);
  EVP_PKEY_CTX_free(c);
  return pk;
}

Bytes spki_of(const EVP_PKEY* pkey) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(pkey, &der);
  Bytes out;
  if (len > 0 && der != nullptr) out.assign(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

EVP_PKEY* chain_decode(const Bytes& der) {
  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(
      &pkey, "DER", "SubjectPublicKeyInfo", nullptr, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (dctx == nullptr) return nullptr;
  const unsigned char* p = der.data();
  size_t left = der.size();
  (void)TSRL_DECODER_from_data(dctx, &p, &left);
  TSRL_DECODER_CTX_free(dctx);
  return pkey;
}

// The parsed record alone, without any route's key.
X509_PUBKEY* parsed(const Bytes& der) {
  const unsigned char* p = der.data();
  X509_PUBKEY* k =
      tsrl_d2i_X509_PUBKEY_INTERNAL(&p, static_cast<long>(der.size()), nullptr, nullptr);
  return k;
}

using PubkeyDirect = OpenerTest;

TEST_F(PubkeyDirect, ServesTheBuiltInTypesWithTheChainsKey) {
  const struct {
    const char* type;
    const char* group;
  } cases[] = {
      {"RSA", nullptr},  {"RSA-PSS", nullptr}, {"EC", "P-256"},        {"EC", "brainpoolP256r1"},
      {"SM2", nullptr},  {"ED25519", nullptr}, {"ED448", nullptr},     {"X25519", nullptr},
      {"X448", nullptr}, {"DH", "ffdhe2048"},  {"DHX", "dh_2048_224"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.group != nullptr ? c.group : ""));
    EVP_PKEY* pkey = generate(c.type, c.group);
    ASSERT_NE(pkey, nullptr);
    const Bytes der = spki_of(pkey);
    X509_PUBKEY* k = parsed(der);
    ASSERT_NE(k, nullptr);
    EVP_PKEY* direct = nullptr;
    EXPECT_TRUE(tsrl_x509_pubkey_decode_direct(k, &direct));
    ASSERT_NE(direct, nullptr);
    EVP_PKEY* chain = chain_decode(der);
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(direct, c.type));
    EXPECT_EQ(direct->keymgmt, chain->keymgmt);
    EXPECT_EQ(EVP_PKEY_eq(direct, chain), 1);
    EXPECT_EQ(EVP_PKEY_eq(direct, pkey), 1);
    EXPECT_EQ(spki_of(direct), der);
    for (EVP_PKEY* p : {pkey, direct, chain}) EVP_PKEY_free(p);
    tsrl_X509_PUBKEY_INTERNAL_free(k);
  }
}

TEST_F(PubkeyDirect, RefusalsAndAlgorithmsItLeavesToTheChain) {
  // RFC 8410 section 10.1's Ed25519 key with its algorithm replaced by id-GostR3410-2001
  // (1.2.643.2.2.19), which no built-in type serves; and a P-256 key whose point is not on the
  // curve.
  const Bytes other = from_hex(
      "302d300806062a8503020213032100"
      "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  const Bytes off_curve = from_hex(
      "3059301306072a8648ce3d020106082a8648ce3d030107034200"
      "04"
      "0000000000000000000000000000000000000000000000000000000000000001"
      "0000000000000000000000000000000000000000000000000000000000000001");
  const struct {
    const char* label;
    const Bytes* der;
    bool served;
  } cases[] = {
      {"unknown algorithm", &other, false},
      {"point off the curve", &off_curve, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    X509_PUBKEY* k = parsed(*c.der);
    ASSERT_NE(k, nullptr);
    EVP_PKEY* direct = nullptr;
    EXPECT_EQ(tsrl_x509_pubkey_decode_direct(k, &direct), c.served);
    EXPECT_EQ(direct, nullptr);
    EVP_PKEY_free(direct);
    tsrl_X509_PUBKEY_INTERNAL_free(k);
    ERR_clear_error();
  }
  // Decoded as a whole, such records have no key, which asking for reports.
  for (const Bytes* der : {&other, &off_curve}) {
    const unsigned char* p = der->data();
    X509_PUBKEY* k = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(X509_PUBKEY_get0(k), nullptr);
    X509_PUBKEY_free(k);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test
