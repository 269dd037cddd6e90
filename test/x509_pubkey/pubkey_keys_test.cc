// Keys from and to SubjectPublicKeyInfo: Wycheproof's public keys of every family and the RFC 8410
// section 10 examples decode into keys (generic and typed forms) that encode back byte for byte;
// the typed forms refuse other key types; damaged, truncated and unknown input gives no key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ecx.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/bn.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

enum class Family { kRsa, kRsaPss, kDsa, kEc, kEd25519, kEd448 };

// The first group of one Wycheproof file: its SubjectPublicKeyInfo and the key's public value
// as the file gives it (modulus, y, uncompressed point or raw key, in hex).
struct WycheproofKey {
  const char* file;
  Family family;
  const char* type;  // the decoded key's type
  const char* value_field;
};

constexpr WycheproofKey kKeys[] = {
    {"rsa_signature_2048_sha256_test.json", Family::kRsa, "RSA", "modulus"},
    {"rsa_pss_2048_sha256_mgf1_32_params_test.json", Family::kRsaPss, "RSA-PSS", "modulus"},
    {"dsa_2048_224_sha224_test.json", Family::kDsa, "DSA", "y"},
    {"ecdsa_secp256r1_sha256_test.json", Family::kEc, "EC", "uncompressed"},
    {"ecdsa_secp384r1_sha384_test.json", Family::kEc, "EC", "uncompressed"},
    {"ecdsa_secp521r1_sha512_test.json", Family::kEc, "EC", "uncompressed"},
    {"ed25519_test.json", Family::kEd25519, "ED25519", "pk"},
    {"ed448_test.json", Family::kEd448, "ED448", "pk"},
};

// RFC 8410 section 10.1 (Ed25519) and the X25519 key of the certificate of section 10.2.
const Bytes kEd25519Spki = from_hex(
    "302a300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
const Bytes kX25519Spki = from_hex(
    "302a300506032b656e0321008520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

// Hex of a number without leading zero digits, as the files write some of them with one.
std::string bn_hex(const BIGNUM* bn) {
  char* h = BN_bn2hex(bn);
  std::string out = h != nullptr ? h : "";
  CRYPTO_free(h, __FILE__, __LINE__);
  for (char& c : out) c = static_cast<char>(tolower(c));
  return out;
}

std::string strip_zeros(std::string hex) {
  while (hex.size() > 1 && hex[0] == '0') hex.erase(0, 1);
  return hex;
}

template <typename T>
Bytes encode(const T* key, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* der = nullptr;
  const int len = i2d(key, &der);
  Bytes out;
  if (len > 0 && der != nullptr) out.assign(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

// The public value of a key decoded with the family's typed reader, in the file's notation;
// empty when the reader refuses the key. The reader must consume the whole input.
std::string typed_value(Family f, const Bytes& der) {
  const unsigned char* p = der.data();
  const long len = static_cast<long>(der.size());
  const unsigned char* const end = der.data() + der.size();
  std::string out;
  switch (f) {
    case Family::kRsa:
    case Family::kRsaPss:
      if (RSA* r = d2i_RSA_PUBKEY(nullptr, &p, len)) {
        out = bn_hex(RSA_get0_n(r));
        if (f == Family::kRsa) {
          EXPECT_EQ(encode(r, i2d_RSA_PUBKEY), der);
        }
        RSA_free(r);
      }
      break;
    case Family::kDsa:
      if (DSA* d = d2i_DSA_PUBKEY(nullptr, &p, len)) {
        out = bn_hex(DSA_get0_pub_key(d));
        EXPECT_EQ(encode(d, i2d_DSA_PUBKEY), der);
        DSA_free(d);
      }
      {
        // The decoders' form takes the same keys, which all carry their parameters.
        const unsigned char* q = der.data();
        DSA* d = tsrl_d2i_DSA_PUBKEY(nullptr, &q, len);
        EXPECT_EQ(d != nullptr ? bn_hex(DSA_get0_pub_key(d)) : "", out);
        DSA_free(d);
      }
      break;
    case Family::kEc:
      if (EC_KEY* k = d2i_EC_PUBKEY(nullptr, &p, len)) {
        unsigned char buf[200];
        const size_t n =
            EC_POINT_point2oct(EC_KEY_get0_group(k), EC_KEY_get0_public_key(k),
                               POINT_CONVERSION_UNCOMPRESSED, buf, sizeof(buf), nullptr);
        out = to_hex(buf, n);
        EXPECT_EQ(encode(k, i2d_EC_PUBKEY), der);
        EC_KEY_free(k);
      }
      break;
    case Family::kEd25519:
    case Family::kEd448: {
      ECX_KEY* k = f == Family::kEd25519 ? tsrl_d2i_ED25519_PUBKEY(nullptr, &p, len)
                                         : tsrl_d2i_ED448_PUBKEY(nullptr, &p, len);
      if (k != nullptr) out = to_hex(k->pubkey, k->keylen);
      tsrl_ecx_key_free(k);
      break;
    }
  }
  if (!out.empty()) {
    EXPECT_EQ(p, end);
  }
  return out;
}

class PubkeyKeys : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The group's SubjectPublicKeyInfo and expected public value, or false to skip.
  static bool load(const WycheproofKey& k, Bytes* der, std::string* value) {
    std::string err;
    auto doc = json::parse_file(vectors_dir() + "/wycheproof/" + k.file, &err);
    if (!doc) return false;
    const json::Value& g = doc->find("testGroups")->array().at(0);
    *der = from_hex(g.str("publicKeyDer"));
    *value = g.find("publicKey")->str(k.value_field);
    return true;
  }
  void SetUp() override {
    OpenerTest::SetUp();
    if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  }
};

TEST_F(PubkeyKeys, WycheproofKeysDecodeAndEncodeBack) {
  for (const WycheproofKey& k : kKeys) {
    SCOPED_TRACE(k.file);
    Bytes der;
    std::string value;
    ASSERT_TRUE(load(k, &der, &value));
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_TRUE(EVP_PKEY_is_a(pkey, k.type));
    EXPECT_EQ(encode(pkey, i2d_PUBKEY), der);
    // i2d into a caller's buffer advances its pointer.
    Bytes buf(der.size());
    unsigned char* q = buf.data();
    EXPECT_EQ(i2d_PUBKEY(pkey, &q), static_cast<int>(der.size()));
    EXPECT_EQ(q, buf.data() + buf.size());
    EXPECT_EQ(buf, der);
    EXPECT_EQ(i2d_PUBKEY(pkey, nullptr), static_cast<int>(der.size()));
    // The same key through the structure, and compared with a second decode.
    p = der.data();
    X509_PUBKEY* xpk = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(xpk, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(X509_PUBKEY_get0(xpk), pkey), 1);
    X509_PUBKEY* again = nullptr;
    ASSERT_EQ(X509_PUBKEY_set(&again, pkey), 1);
    EXPECT_EQ(X509_PUBKEY_get0(again), pkey);
    EXPECT_EQ(X509_PUBKEY_eq(xpk, again), 1);
    unsigned char* enc = nullptr;
    const int enclen = i2d_X509_PUBKEY(again, &enc);
    EXPECT_EQ(Bytes(enc, enc + (enclen > 0 ? enclen : 0)), der);
    CRYPTO_free(enc, __FILE__, __LINE__);
    X509_PUBKEY_free(again);
    X509_PUBKEY_free(xpk);
    EVP_PKEY_free(pkey);
    EXPECT_EQ(strip_zeros(typed_value(k.family, der)), strip_zeros(value));
  }
}

TEST_F(PubkeyKeys, Rfc8410KeysAndCertificate) {
  for (const Bytes* der : {&kEd25519Spki, &kX25519Spki}) {
    const unsigned char* p = der->data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
    ASSERT_NE(pkey, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(pkey, der == &kEd25519Spki ? "ED25519" : "X25519"));
    EXPECT_EQ(encode(pkey, i2d_PUBKEY), *der);
    EVP_PKEY_free(pkey);
    // Under a library context of its own.
    TSRL_LIB_CTX* libctx = TSRL_LIB_CTX_new();
    ASSERT_NE(libctx, nullptr);
    p = der->data();
    pkey = d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der->size()), libctx, nullptr);
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(encode(pkey, i2d_PUBKEY), *der);
    EVP_PKEY_free(pkey);
    TSRL_LIB_CTX_free(libctx);
  }
  // Section 10.2: the X25519 certificate, signed with the Ed25519 key of section 10.1.
  std::string err;
  auto doc = json::parse_file(vectors_dir() + "/standards/rfc8410.json", &err);
  ASSERT_TRUE(doc) << err;
  Bytes cert_der;
  for (const auto& e : doc->find("examples")->array())
    if (e.str("example").rfind("10.2", 0) == 0) cert_der = from_hex(e.str("der_hex"));
  ASSERT_FALSE(cert_der.empty());
  const unsigned char* p = cert_der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  ASSERT_NE(cert, nullptr);
  EVP_PKEY* subject = X509_get0_pubkey(cert);
  ASSERT_NE(subject, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(subject, "X25519"));
  EXPECT_EQ(encode(subject, i2d_PUBKEY), kX25519Spki);
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(to_hex(bits->data, static_cast<size_t>(bits->length)),
            to_hex(Bytes(kX25519Spki.end() - 32, kX25519Spki.end())));
  EVP_PKEY* again = X509_get_pubkey(cert);
  EXPECT_EQ(again, subject);
  EVP_PKEY_free(again);
  p = kEd25519Spki.data();
  EVP_PKEY* issuer = d2i_PUBKEY(nullptr, &p, static_cast<long>(kEd25519Spki.size()));
  ASSERT_NE(issuer, nullptr);
  EXPECT_EQ(X509_verify(cert, issuer), 1);
  // The certificate's own key cannot have signed it.
  EXPECT_NE(X509_verify(cert, subject), 1);
  EVP_PKEY_free(issuer);
  X509_free(cert);
  EXPECT_EQ(X509_get0_pubkey(nullptr), nullptr);
  EXPECT_EQ(X509_get0_pubkey_bitstr(nullptr), nullptr);
}

// Each typed reader over an Ed25519 key: only its own type is accepted.
TEST_F(PubkeyKeys, TypedReadersRefuseOtherKeyTypes) {
  struct Reader {
    const char* name;
    bool (*read)(const unsigned char** pp, long len);
    int lib;
    int reason;
  };
  // Each reader frees what it got and says whether it got a key.
  const Reader readers[] = {
      {"RSA",
       [](const unsigned char** pp, long len) {
         RSA* k = d2i_RSA_PUBKEY(nullptr, pp, len);
         RSA_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY},
      {"DSA",
       [](const unsigned char** pp, long len) {
         DSA* k = d2i_DSA_PUBKEY(nullptr, pp, len);
         DSA_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_A_DSA_KEY},
      {"EC",
       [](const unsigned char** pp, long len) {
         EC_KEY* k = d2i_EC_PUBKEY(nullptr, pp, len);
         EC_KEY_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_AN_EC_KEY},
      {"DH",
       [](const unsigned char** pp, long len) {
         DH* k = tsrl_d2i_DH_PUBKEY(nullptr, pp, len);
         DH_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_A_DH_KEY},
      {"DHX",
       [](const unsigned char** pp, long len) {
         DH* k = tsrl_d2i_DHx_PUBKEY(nullptr, pp, len);
         DH_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_A_DH_KEY},
      {"X25519",
       [](const unsigned char** pp, long len) {
         ECX_KEY* k = tsrl_d2i_X25519_PUBKEY(nullptr, pp, len);
         tsrl_ecx_key_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_AN_ECX_KEY},
      {"X448",
       [](const unsigned char** pp, long len) {
         ECX_KEY* k = tsrl_d2i_X448_PUBKEY(nullptr, pp, len);
         tsrl_ecx_key_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_AN_ECX_KEY},
      {"ED448",
       [](const unsigned char** pp, long len) {
         ECX_KEY* k = tsrl_d2i_ED448_PUBKEY(nullptr, pp, len);
         tsrl_ecx_key_free(k);
         return k != nullptr;
       },
       ERR_LIB_EVP, EVP_R_EXPECTING_AN_ECX_KEY},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    ERR_clear_error();
    const unsigned char* p = kEd25519Spki.data();
    EXPECT_FALSE(r.read(&p, static_cast<long>(kEd25519Spki.size())));
    EXPECT_EQ(p, kEd25519Spki.data());
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_LIB(e), r.lib);
    EXPECT_EQ(ERR_GET_REASON(e), r.reason);
  }
  // The right reader replaces the caller's object and advances the input.
  ECX_KEY* held = tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_ED25519, 1, nullptr);
  ASSERT_NE(held, nullptr);
  const unsigned char* p = kEd25519Spki.data();
  ECX_KEY* got = tsrl_d2i_ED25519_PUBKEY(&held, &p, static_cast<long>(kEd25519Spki.size()));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(held, got);
  EXPECT_EQ(p, kEd25519Spki.data() + kEd25519Spki.size());
  EXPECT_EQ(to_hex(got->pubkey, got->keylen),
            to_hex(Bytes(kEd25519Spki.end() - 32, kEd25519Spki.end())));
  tsrl_ecx_key_free(got);
  EXPECT_EQ(i2d_RSA_PUBKEY(nullptr, nullptr), 0);
  EXPECT_EQ(i2d_DSA_PUBKEY(nullptr, nullptr), 0);
  EXPECT_EQ(i2d_EC_PUBKEY(nullptr, nullptr), 0);
}

// A DSA key whose algorithm leaves the domain parameters out: the plain reader takes it, the
// one the decoders use refuses it.
TEST_F(PubkeyKeys, DsaKeyWithoutParameters) {
  Bytes der;
  std::string y;
  ASSERT_TRUE(load(kKeys[2], &der, &y));
  const unsigned char* p = der.data();
  X509_PUBKEY* full =
      tsrl_d2i_X509_PUBKEY_INTERNAL(&p, static_cast<long>(der.size()), nullptr, nullptr);
  ASSERT_NE(full, nullptr);
  const unsigned char* bits = nullptr;
  int bits_len = 0;
  ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, &bits_len, nullptr, full), 1);
  X509_PUBKEY* bare = X509_PUBKEY_new();
  ASSERT_NE(bare, nullptr);
  auto* copy =
      static_cast<unsigned char*>(CRYPTO_malloc(static_cast<size_t>(bits_len), __FILE__, __LINE__));
  ASSERT_NE(copy, nullptr);
  std::copy(bits, bits + bits_len, copy);
  ASSERT_EQ(
      X509_PUBKEY_set0_param(bare, OBJ_nid2obj(NID_dsa), V_ASN1_UNDEF, nullptr, copy, bits_len), 1);
  unsigned char* enc = nullptr;
  const int enclen = i2d_X509_PUBKEY(bare, &enc);
  ASSERT_GT(enclen, 0);
  const Bytes bare_der(enc, enc + enclen);
  CRYPTO_free(enc, __FILE__, __LINE__);
  X509_PUBKEY_free(bare);
  tsrl_X509_PUBKEY_INTERNAL_free(full);

  p = bare_der.data();
  DSA* dsa = d2i_DSA_PUBKEY(nullptr, &p, static_cast<long>(bare_der.size()));
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(strip_zeros(bn_hex(DSA_get0_pub_key(dsa))), strip_zeros(y));
  DSA_free(dsa);
  p = bare_der.data();
  EXPECT_EQ(tsrl_d2i_DSA_PUBKEY(nullptr, &p, static_cast<long>(bare_der.size())), nullptr);
  EXPECT_EQ(p, bare_der.data());
  EXPECT_NE(ERR_peek_last_error(), 0UL);
}

TEST_F(PubkeyKeys, TruncatedInputGivesNoKey) {
  std::vector<std::pair<Family, Bytes>> inputs = {{Family::kEd25519, kEd25519Spki}};
  for (const WycheproofKey& k : kKeys) {
    Bytes der;
    std::string value;
    ASSERT_TRUE(load(k, &der, &value));
    inputs.emplace_back(k.family, der);
  }
  for (const auto& [family, der] : inputs) {
    for (size_t n = 0; n < der.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
      const unsigned char* p = cut.data();
      EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(n));
      EXPECT_EQ(pkey, nullptr);
      EVP_PKEY_free(pkey);
      EXPECT_EQ(p, cut.data());
      EXPECT_EQ(typed_value(family, cut), "");
      ERR_clear_error();
    }
  }
}

TEST_F(PubkeyKeys, UnknownAlgorithmsAndWrongParametersGiveNoKey) {
  const struct {
    const char* what;
    const char* hex;
  } cases[] = {
      // 1.3.6.1.4.1.22970.0, no decoder for it.
      {"unknown algorithm", "3019300d06092b0601040181b33a000500030800aabbccddeeff00"},
      // Ed25519 with a NULL parameter, which RFC 8410 section 3 forbids.
      {"Ed25519 with parameters",
       "302c300706032b6570050003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad70"
       "3166e1"},
      // Ed25519 with a 31-byte key.
      {"short Ed25519 key",
       "3029300506032b657003200019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166"},
      // id-ecPublicKey on an unknown curve 1.2.3.4, the point of Wycheproof's P-256 key.
      {"unknown curve",
       "3054300e06072a8648ce3d020106032a030403420004"
       "04aaec73635726f213fb8a9e64da3b8632e41495"
       "a944d0045b522eba7240fad587d9315798aaa3a5ba01775787ced05eaaf7b4e09fc81d6d1aa546e8365d525d"},
      // id-ecPublicKey on P-256 with that point's y changed: not on the curve.
      {"point off the curve",
       "3059301306072a8648ce3d020106082a8648ce3d0301070342000404aaec73635726f213fb8a9e64da3b86"
       "32e41495a944d0045b522eba7240fad587d9315798aaa3a5ba01775787ced05eaaf7b4e09fc81d6d1aa546"
       "e8365d525e"},
      // id-ecPublicKey without any parameter.
      {"curve missing",
       "304f300906072a8648ce3d020103420004"
       "04aaec73635726f213fb8a9e64da3b8632e41495a944d0045b"
       "522eba7240fad587d9315798aaa3a5ba01775787ced05eaaf7b4e09fc81d6d1aa546e8365d525d"},
      // rsaEncryption whose key bits are not an RSAPublicKey.
      {"RSA key bits not a key", "3016300d06092a864886f70d0101010500030500aabbccdd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes der = from_hex(c.hex);
    ERR_clear_error();
    const unsigned char* p = der.data();
    EXPECT_EQ(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), nullptr);
    EXPECT_EQ(p, der.data());
    EXPECT_NE(ERR_peek_last_error(), 0UL);
    // The structure itself still decodes and keeps its bytes, without a key.
    p = der.data();
    X509_PUBKEY* xpk = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(xpk, nullptr);
    EXPECT_EQ(X509_PUBKEY_get0(xpk), nullptr);
    unsigned char* enc = nullptr;
    const int enclen = i2d_X509_PUBKEY(xpk, &enc);
    EXPECT_EQ(Bytes(enc, enc + (enclen > 0 ? enclen : 0)), der);
    CRYPTO_free(enc, __FILE__, __LINE__);
    X509_PUBKEY_free(xpk);
  }
}

}  // namespace
}  // namespace tsrl::test
