// The DER entry points of keys and the PKCS#8 conversion: the RFC 8410 Ed25519 key, the legacy
// guess by element count, keys of the wrong type, the three output modes of the encoders and key
// parameters from typed DER.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/evp_pkey.h"
#include "key_codec/key_codec_util.h"
#include "support/bio_test_util.h"
#include "support/cert_keys.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evp_encode.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// RFC 8410 section 10.3: the Ed25519 private key and its 32 key bytes.
const Bytes kEd25519Pkcs8 = from_hex(
    "302e020100300506032b657004220420"
    "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
const Bytes kEd25519Secret =
    from_hex("d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");

// RFC 5480 section 2.1.1.1: the named-curve ECParameters of P-256.
const Bytes kP256Params = from_hex("06082a8648ce3d030107");

// The three output modes of an i2d function: measure, allocate, write into the caller's buffer.
template <typename I2D>
Bytes encode_all_ways(I2D i2d, const EVP_PKEY* k) {
  const int n = i2d(k, nullptr);
  EXPECT_GT(n, 0);
  if (n <= 0) return {};
  unsigned char* alloc = nullptr;
  EXPECT_EQ(i2d(k, &alloc), n);
  Bytes out(alloc, alloc + n);
  CRYPTO_free(alloc, __FILE__, __LINE__);
  Bytes buf(static_cast<size_t>(n));
  unsigned char* q = buf.data();
  EXPECT_EQ(i2d(k, &q), n);
  EXPECT_EQ(q, buf.data() + n);
  EXPECT_EQ(buf, out);
  return out;
}

int element_count(const Bytes& der) {
  const unsigned char* p = der.data();
  TESSREL_STACK* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  const int n = seq != nullptr ? TESSREL_sk_num(seq) : -1;
  TESSREL_sk_pop_free(seq, reinterpret_cast<TESSREL_sk_freefunc>(ASN1_TYPE_free));
  return n;
}

// The private key bytes, as the key's export gives them.
Bytes raw_private(const EVP_PKEY* k) {
  Bytes out;
  auto collect = [](const TSRL_PARAM params[], void* arg) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "priv")) {
      const auto* d = static_cast<const unsigned char*>(p->data);
      *static_cast<Bytes*>(arg) = Bytes(d, d + p->data_size);
    }
    return 1;
  };
  if (!EVP_PKEY_export(k, EVP_PKEY_KEYPAIR, collect, &out)) return {};
  return out;
}

using KeyEntry = OpenerTest;

TEST_F(KeyEntry, Rfc8410Ed25519ByTypeAndByGuess) {
  for (const int type : {EVP_PKEY_NONE, EVP_PKEY_ED25519}) {
    SCOPED_TRACE(type);
    const unsigned char* p = kEd25519Pkcs8.data();
    Pkey k(type == EVP_PKEY_NONE
               ? d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(kEd25519Pkcs8.size()))
               : d2i_PrivateKey(type, nullptr, &p, static_cast<long>(kEd25519Pkcs8.size())));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(p, kEd25519Pkcs8.data() + kEd25519Pkcs8.size());
    EXPECT_EQ(EVP_PKEY_get_id(k.get()), EVP_PKEY_ED25519);
    EXPECT_EQ(raw_private(k.get()), kEd25519Secret);
    EXPECT_EQ(encode_all_ways(i2d_PrivateKey, k.get()), kEd25519Pkcs8);
  }
}

TEST_F(KeyEntry, Pkcs8ConversionBothWaysAndLegacy) {
  const unsigned char* p = kEd25519Pkcs8.data();
  P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(kEd25519Pkcs8.size())));
  ASSERT_NE(p8, nullptr);
  Pkey provided(EVP_PKCS82PKEY(p8.get()));
  ASSERT_NE(provided, nullptr);
  EXPECT_TRUE(evp_pkey_is_provided(provided.get()));
  Pkey legacy(evp_pkcs82pkey_legacy(p8.get(), nullptr, nullptr));
  ASSERT_NE(legacy, nullptr);
  EXPECT_TRUE(evp_pkey_is_legacy(legacy.get()));
  for (const EVP_PKEY* k : {provided.get(), legacy.get()}) {
    EXPECT_EQ(raw_private(k), kEd25519Secret);
    P8 back(EVP_PKEY2PKCS8(k));
    ASSERT_NE(back, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(back.get(), &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(der, der + n), kEd25519Pkcs8);
    CRYPTO_free(der, __FILE__, __LINE__);
  }
}

TEST_F(KeyEntry, Pkcs8OfUnknownAlgorithmIsRefused) {
  // The Ed25519 key with its OID changed to 1.3.101.99, which no key type has.
  Bytes der = kEd25519Pkcs8;
  der[11] = 0x63;
  const unsigned char* p = der.data();
  P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(p8, nullptr);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKCS82PKEY(p8.get()), nullptr);
  const char* data = nullptr;
  int flags = 0;
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
  EXPECT_EQ(ERR_GET_REASON(e), EVP_R_UNSUPPORTED_PRIVATE_KEY_ALGORITHM);
  EXPECT_STREQ(data, "TYPE=1.3.101.99");
  ERR_clear_error();
  p = der.data();
  EXPECT_EQ(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), nullptr);
  EXPECT_EQ(p, der.data());
  ERR_clear_error();
}

TEST_F(KeyEntry, LegacyGuessByElementCount) {
  // RSA (9 elements) and EC (4) in their own forms, and an Ed25519 PrivateKeyInfo (3): each
  // through the guess, the provider path and the legacy path alone.
  struct Case {
    const char* name;
    Pkey key;
    int type;
    int count;
  };
  Case cases[] = {
      {"RSA", Pkey(cert_key_generate("RSA")), EVP_PKEY_RSA, 9},
      {"EC", Pkey(cert_key_generate("EC", "P-256")), EVP_PKEY_EC, 4},
      {"ED25519", Pkey(cert_key_generate("ED25519")), EVP_PKEY_ED25519, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.key, nullptr);
    const Bytes der = encode_all_ways(i2d_PrivateKey, c.key.get());
    EXPECT_EQ(element_count(der), c.count);
    const long len = static_cast<long>(der.size());
    const unsigned char* p = der.data();
    Pkey guessed(d2i_AutoPrivateKey(nullptr, &p, len));
    ASSERT_NE(guessed, nullptr);
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_EQ(EVP_PKEY_eq(guessed.get(), c.key.get()), 1);
    p = der.data();
    Pkey legacy(tsrl_d2i_PrivateKey_legacy(c.type, nullptr, &p, len, nullptr, nullptr));
    ASSERT_NE(legacy, nullptr);
    EXPECT_TRUE(evp_pkey_is_legacy(legacy.get()));
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_EQ(EVP_PKEY_eq(legacy.get(), c.key.get()), 1);
    // Written back from the legacy form: the same bytes.
    EXPECT_EQ(encode_all_ways(i2d_PrivateKey, legacy.get()), der);
  }
}

TEST_F(KeyEntry, ThreeElementsThatAreNoPrivateKeyInfo) {
  const Bytes der = from_hex("3009020100020100020100");
  const unsigned char* p = der.data();
  ERR_clear_error();
  EXPECT_EQ(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), nullptr);
  EXPECT_EQ(p, der.data());
  EXPECT_TRUE(queue_has(ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE));
}

TEST_F(KeyEntry, WrongTypeKeepsTheCallersKey) {
  Pkey ec(cert_key_generate("EC", "P-256"));
  ASSERT_NE(ec, nullptr);
  P8 p8(EVP_PKEY2PKCS8(ec.get()));
  ASSERT_NE(p8, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  ASSERT_GT(n, 0);
  const Bytes pkcs8(der, der + n);
  CRYPTO_free(der, __FILE__, __LINE__);

  // Asked for as RSA: neither path gives a key, and the caller's key survives both.
  EVP_PKEY* mine = EVP_PKEY_new();
  ASSERT_NE(mine, nullptr);
  EVP_PKEY* a = mine;
  const unsigned char* p = pkcs8.data();
  EXPECT_EQ(d2i_PrivateKey(EVP_PKEY_RSA, &a, &p, n), nullptr);
  EXPECT_EQ(a, mine);
  EXPECT_EQ(p, pkcs8.data());
  p = pkcs8.data();
  EXPECT_EQ(tsrl_d2i_PrivateKey_legacy(EVP_PKEY_RSA, &a, &p, n, nullptr, nullptr), nullptr);
  EXPECT_EQ(a, mine);
  EVP_PKEY_free(mine);

  // As EC through the legacy path into a caller's key: the converted key takes its place.
  a = EVP_PKEY_new();
  p = pkcs8.data();
  EVP_PKEY* got = tsrl_d2i_PrivateKey_legacy(EVP_PKEY_EC, &a, &p, n, nullptr, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, a);
  EXPECT_EQ(EVP_PKEY_eq(got, ec.get()), 1);
  EVP_PKEY_free(got);
  ERR_clear_error();
}

TEST_F(KeyEntry, PublicKeysInTheirOwnForms) {
  Pkey rsa(cert_key_generate("RSA"));
  ASSERT_NE(rsa, nullptr);
  const Bytes rsa_pub = encode_all_ways(i2d_PublicKey, rsa.get());
  EXPECT_EQ(element_count(rsa_pub), 2);  // RFC 8017 RSAPublicKey: n and e
  const unsigned char* p = rsa_pub.data();
  Pkey rsa_back(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(rsa_pub.size())));
  ASSERT_NE(rsa_back, nullptr);
  EXPECT_EQ(p, rsa_pub.data() + rsa_pub.size());
  EXPECT_EQ(EVP_PKEY_eq(rsa_back.get(), rsa.get()), 1);

  // An EC point needs the group of the key it is read into.
  Pkey ec(cert_key_generate("EC", "P-256"));
  ASSERT_NE(ec, nullptr);
  const Bytes point = encode_all_ways(i2d_PublicKey, ec.get());
  ASSERT_EQ(point.size(), 65u);
  EXPECT_EQ(point[0], 0x04);
  p = kP256Params.data();
  EVP_PKEY* a = d2i_KeyParams(EVP_PKEY_EC, nullptr, &p, static_cast<long>(kP256Params.size()));
  ASSERT_NE(a, nullptr);
  p = point.data();
  EVP_PKEY* got = d2i_PublicKey(EVP_PKEY_EC, &a, &p, static_cast<long>(point.size()));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, a);
  EXPECT_EQ(EVP_PKEY_eq(got, ec.get()), 1);
  EVP_PKEY_free(got);

  // Without a group there is nothing to read the point into.
  p = point.data();
  EXPECT_EQ(d2i_PublicKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(point.size())), nullptr);
  ERR_clear_error();
  p = point.data();
  EXPECT_EQ(d2i_PublicKey(EVP_PKEY_ED25519, nullptr, &p, static_cast<long>(point.size())), nullptr);
  EXPECT_TRUE(queue_has(ERR_LIB_ASN1, ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE));
}

TEST_F(KeyEntry, KeyParametersFromTypedDer) {
  const unsigned char* p = kP256Params.data();
  Pkey k(d2i_KeyParams(EVP_PKEY_EC, nullptr, &p, static_cast<long>(kP256Params.size())));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(p, kP256Params.data() + kP256Params.size());
  EXPECT_EQ(encode_all_ways(i2d_KeyParams, k.get()), kP256Params);

  BIO* in = BIO_new_mem_buf(kP256Params.data(), static_cast<int>(kP256Params.size()));
  Pkey from_bio(d2i_KeyParams_bio(EVP_PKEY_EC, nullptr, in));
  BIO_free(in);
  ASSERT_NE(from_bio, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(from_bio.get(), k.get()), 1);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_GT(i2d_KeyParams_bio(out, from_bio.get()), 0);
  const std::string written = bio::pending_text(out);
  EXPECT_EQ(Bytes(written.begin(), written.end()), kP256Params);
  BIO_free(out);

  // Ed25519 has no parameters to read or write.
  ERR_clear_error();
  p = kP256Params.data();
  EXPECT_EQ(d2i_KeyParams(EVP_PKEY_ED25519, nullptr, &p, static_cast<long>(kP256Params.size())),
            nullptr);
  EXPECT_TRUE(queue_has(ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_TYPE));
  EXPECT_EQ(p, kP256Params.data());
}

// DSA parameters through the key type's legacy method: Dss-Parms (RFC 3279 section 2.3.2) typed
// with p = 23, q = 11, g = 4 decodes; every damaged form gives no key, an error, and leaves the
// cursor where it was, by DER and by PEM.
TEST_F(KeyEntry, DsaParametersThatDoNotParseGiveNoKey) {
  const Bytes good = from_hex("3009020117020108020104");
  const unsigned char* p = good.data();
  Pkey k(d2i_KeyParams(EVP_PKEY_DSA, nullptr, &p, static_cast<long>(good.size())));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(k.get()), EVP_PKEY_DSA);
  EXPECT_EQ(p, good.data() + good.size());
  EXPECT_EQ(EVP_PKEY_missing_parameters(k.get()), 0);

  const struct {
    const char* name;
    const char* hex;
  } bad[] = {
      {"truncated", "30090201170201080201"},
      {"two integers", "30060201170201 08"},
      {"a SET", "3109020117020108020104"},
      {"an OCTET STRING for g", "3009020117020108040104"},
      {"length beyond the data", "300a020117020108020104"},
      {"empty SEQUENCE", "3000"},
      {"one byte", "30"},
  };
  for (const auto& b : bad) {
    std::string hex = b.hex;
    std::erase(hex, ' ');
    const Bytes der = from_hex(hex);
    ERR_clear_error();
    p = der.data();
    EXPECT_EQ(d2i_KeyParams(EVP_PKEY_DSA, nullptr, &p, static_cast<long>(der.size())), nullptr)
        << b.name;
    EXPECT_EQ(p, der.data()) << b.name;
    EXPECT_NE(ERR_peek_last_error(), 0u) << b.name;
    std::string b64(4 * (der.size() + 2) / 3 + 1, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                   der.data(), static_cast<int>(der.size()))));
    const std::string pem =
        "-----BEGIN DSA PARAMETERS-----\n" + b64 + "\n-----END DSA PARAMETERS-----\n";
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    ERR_clear_error();
    EVP_PKEY* from_pem = PEM_read_bio_Parameters(in, nullptr);
    EXPECT_EQ(from_pem, nullptr) << b.name;
    EVP_PKEY_free(from_pem);
    BIO_free(in);
  }
  ERR_clear_error();
}

// A DSA public key (RFC 3279 section 2.3.2) whose Dss-Parms SEQUENCE does not parse gives no key
// and an error; the same key with p = 23, q = 11, g = 4 decodes.
TEST_F(KeyEntry, DsaPublicKeyWithParametersThatDoNotParseGivesNoKey) {
  // SubjectPublicKeyInfo of id-dsa with the parameters given (hex) and the public value 5.
  const auto spki = [](const std::string& params) {
    const auto seq = [](const std::string& content) {
      return "30" + to_hex(Bytes{static_cast<unsigned char>(content.size() / 2)}) + content;
    };
    return from_hex(seq(seq("06072a8648ce380401" + params) + "030400020105"));
  };
  const Bytes good = spki("3009020117020108020104");
  const unsigned char* p = good.data();
  Pkey k(d2i_PUBKEY(nullptr, &p, static_cast<long>(good.size())));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(k.get()), EVP_PKEY_DSA);

  for (const char* params : {"3006020117020108", "3009020117020108040104", "3000"}) {
    SCOPED_TRACE(params);
    const Bytes der = spki(params);
    ERR_clear_error();
    p = der.data();
    EXPECT_EQ(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), nullptr);
    EXPECT_NE(ERR_peek_last_error(), 0u);
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
