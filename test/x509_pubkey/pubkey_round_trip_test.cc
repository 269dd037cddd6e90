// Keys made here of every type the decoders serve, SubjectPublicKeyInfo and back: the same key
// and the same bytes again, through the generic forms and through the decoder chain with and
// without the key type named. (DSA keys, which need parameters first, come from Wycheproof and
// the peers in the other suites.)
#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/decoder.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// Makes a key of each listed type, encodes its public half as SubjectPublicKeyInfo and decodes it
// by two routes: d2i_PUBKEY, and a decoder chain run once without a key type and once with it. On
// both routes the result must report the same type and compare equal to the first key; the
// d2i_PUBKEY result is also encoded again and compared byte for byte. The helpers signal failure
// by a null pointer or empty bytes, which the test asserts on before going further.
EVP_PKEY* generate(const char* type, const char* key, const char* value) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pk = nullptr;
  unsigned int bits = 2048;
  // Both slots start as end markers: with a null key the list is empty, and with one parameter the
  // second slot still terminates it.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  // "bits" goes as an integer and ignores value, so the RSA rows, whose value is null, ask for
  // 2048; any other name sends value as text, such as group = P-256.
  if (key != nullptr && std::string(key) == "bits")
    params[0] = TSRL_PARAM_construct_uint("bits", &bits);
  else if (key != nullptr)
    params[0] = TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0);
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

EVP_PKEY* chain_decode(const Bytes& der, const char* keytype) {
  // The chain stores its result here through the pointer given at construction, so a null pkey,
  // not the ignored return value, tells the caller that decoding failed.
  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(
      &pkey, "DER", "SubjectPublicKeyInfo", keytype, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (dctx == nullptr) return nullptr;
  const unsigned char* p = der.data();
  size_t left = der.size();
  (void)TSRL_DECODER_from_data(dctx, &p, &left);
  TSRL_DECODER_CTX_free(dctx);
  return pkey;
}

using PubkeyRoundTrip = OpenerTest;

TEST_F(PubkeyRoundTrip, EveryKeyTypeComesBack) {
  const struct {
    const char* type;
    const char* key;
    const char* value;
  } cases[] = {
      {"RSA", "bits", nullptr},        {"RSA-PSS", "bits", nullptr},
      {"EC", "group", "P-256"},        {"EC", "group", "brainpoolP256r1"},
      {"SM2", nullptr, nullptr},       {"ED25519", nullptr, nullptr},
      {"ED448", nullptr, nullptr},     {"X25519", nullptr, nullptr},
      {"X448", nullptr, nullptr},      {"DH", "group", "ffdhe2048"},
      {"DHX", "group", "dh_2048_224"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.value != nullptr ? c.value : ""));
    EVP_PKEY* pkey = generate(c.type, c.key, c.value);
    ASSERT_NE(pkey, nullptr);
    const Bytes der = spki_of(pkey);
    ASSERT_FALSE(der.empty());
    const unsigned char* p = der.data();
    EVP_PKEY* back = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(back, c.type));
    EXPECT_EQ(EVP_PKEY_eq(back, pkey), 1);
    EXPECT_EQ(spki_of(back), der);
    EVP_PKEY_free(back);
    // The cast gives both list elements one type; a bare nullptr beside c.type would not deduce.
    for (const char* keytype : {static_cast<const char*>(nullptr), c.type}) {
      SCOPED_TRACE(keytype != nullptr ? keytype : "no key type");
      back = chain_decode(der, keytype);
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(EVP_PKEY_is_a(back, c.type));
      EXPECT_EQ(EVP_PKEY_eq(back, pkey), 1);
      EVP_PKEY_free(back);
    }
    EVP_PKEY_free(pkey);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test
