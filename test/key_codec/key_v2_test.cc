// Private keys that carry their public key (OneAsymmetricKey version 2, RFC 5958 section 2):
// RFC 8410 section 10.3's second example read by every entry point, Ed25519 and X25519 keys of
// that form under PBES2, RSA, EC, DSA and X9.42 DH keys of that form (test/key_codec/data, made by
// make_data.py with pyasn1 and pycryptodome), RFC 5114's P-256 keys with their public key in each
// point form, and keys whose public key is not the one their private key gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cms/cms_der.h"
#include "internal/evp_pkey.h"
#include "key_codec/key_codec_util.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/vectors.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// The pass phrase of the files of make_data.py.
constexpr char kPass[] = "version 2";

// RFC 7748 section 6.1: Alice's key pair and Bob's public key.
const char kAlicePrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char kAlicePublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// RFC 8032 section 7.1, TEST 1: the public key of another Ed25519 key.
const char kTest1Public[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR "/test/key_codec/data/") + name;
}

Bytes data_bytes(const std::string& name) {
  const std::string text = read_file(data_file(name.c_str()));
  return Bytes(text.begin(), text.end());
}

std::string raw(const EVP_PKEY* k, int (*get)(const EVP_PKEY*, unsigned char*, size_t*)) {
  unsigned char buf[64];
  size_t len = sizeof(buf);
  if (get(k, buf, &len) != 1) return "";
  return to_hex(buf, len);
}

int pass_cb(char* buf, int size, int, void*) {
  const int n = static_cast<int>(sizeof(kPass) - 1);
  if (n > size) return -1;
  std::memcpy(buf, kPass, sizeof(kPass) - 1);
  return n;
}

EVP_PKEY* read_pem(const std::string& text) {
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(in, nullptr, pass_cb, nullptr);
  BIO_free(in);
  return k;
}

EVP_PKEY* read_der(const Bytes& der, int type) {
  const unsigned char* p = der.data();
  const long len = static_cast<long>(der.size());
  return type == EVP_PKEY_NONE ? d2i_AutoPrivateKey(nullptr, &p, len)
                               : d2i_PrivateKey(type, nullptr, &p, len);
}

class KeyV2 : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
    std::string err;
    auto doc = json::parse_file(vectors_dir() + "/standards/rfc8410.json", &err);
    ASSERT_TRUE(doc) << err;
    for (const auto& e : doc->find("examples")->array()) {
      const std::string example = e.str("example");
      if (example.rfind("10.1", 0) == 0) public_ = e.str("raw_public_key");
      if (example.rfind("10.3", 0) != 0) continue;
      if (e.find("raw_private_key") != nullptr) {
        v1_der_ = from_hex(e.str("der_hex"));
        private_ = e.str("raw_private_key");
      } else {
        v2_der_ = from_hex(e.str("der_hex"));
        v2_pem_ = e.str("pem");
      }
    }
    ASSERT_FALSE(public_.empty());
    ASSERT_FALSE(private_.empty());
    ASSERT_FALSE(v2_der_.empty());
    ASSERT_FALSE(v2_pem_.empty());
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  std::string public_, private_, v2_pem_;
  Bytes v1_der_, v2_der_;
};

// The second example: DER by type and by guess, PEM, and the structure itself, which keeps the
// attribute and the public key. The key is written again in the form written for every key, the
// first example's.
TEST_F(KeyV2, Rfc8410SecondExampleGivesTheRfcKey) {
  struct Read {
    const char* how;
    EVP_PKEY* key;
  };
  const Read reads[] = {
      {"d2i_AutoPrivateKey", read_der(v2_der_, EVP_PKEY_NONE)},
      {"d2i_PrivateKey", read_der(v2_der_, EVP_PKEY_ED25519)},
      {"PEM_read_bio_PrivateKey", read_pem(v2_pem_)},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.how);
    Pkey k(r.key);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(EVP_PKEY_get_id(k.get()), EVP_PKEY_ED25519);
    EXPECT_EQ(raw(k.get(), EVP_PKEY_get_raw_private_key), private_);
    EXPECT_EQ(raw(k.get(), EVP_PKEY_get_raw_public_key), public_);
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(k.get(), &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(der, der + n), v1_der_);
    CRYPTO_free(der, __FILE__, __LINE__);
  }

  const unsigned char* p = v2_der_.data();
  P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(v2_der_.size())));
  ASSERT_NE(p8, nullptr);
  EXPECT_EQ(p, v2_der_.data() + v2_der_.size());
  EXPECT_EQ(TESSREL_sk_num(PKCS8_pkey_get0_attrs(p8.get())), 1);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  ASSERT_GT(n, 0);
  EXPECT_EQ(Bytes(der, der + n), v2_der_);
  CRYPTO_free(der, __FILE__, __LINE__);
  const Pkey provided(EVP_PKCS82PKEY(p8.get()));
  const Pkey legacy(evp_pkcs82pkey_legacy(p8.get(), nullptr, nullptr));
  for (const EVP_PKEY* k : {provided.get(), legacy.get()}) {
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(raw(k, EVP_PKEY_get_raw_public_key), public_);
  }
}

TEST_F(KeyV2, EncryptedVersion2Keys) {
  struct Case {
    const char* file;
    int type;
    const char* private_hex;  // null: the RFC 8410 key
    const char* public_hex;
  };
  const Case cases[] = {
      {"ed25519_v2_pbkdf2.pem", EVP_PKEY_ED25519, nullptr, nullptr},
      {"x25519_v2_scrypt.pem", EVP_PKEY_X25519, kAlicePrivate, kAlicePublic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Pkey k(read_pem(read_file(data_file(c.file))));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(EVP_PKEY_get_id(k.get()), c.type);
    EXPECT_EQ(raw(k.get(), EVP_PKEY_get_raw_private_key),
              c.private_hex != nullptr ? c.private_hex : private_);
    EXPECT_EQ(raw(k.get(), EVP_PKEY_get_raw_public_key),
              c.public_hex != nullptr ? c.public_hex : public_);
  }
}

// Each half is a valid key, but not of the same key pair: every reader refuses the key, with
// the reason.
TEST_F(KeyV2, PublicKeyThatDoesNotMatchIsRefused) {
  // The second example with the public key of RFC 8032's TEST 1 in place of its own (the last
  // 32 octets), and with one bit of its own changed.
  Bytes other = v2_der_;
  const Bytes test1 = from_hex(kTest1Public);
  std::copy(test1.begin(), test1.end(), other.end() - 32);
  Bytes flipped = v2_der_;
  flipped.back() ^= 0x01;
  for (const Bytes& der : {other, flipped}) {
    SCOPED_TRACE(to_hex(der));
    for (const int type : {EVP_PKEY_NONE, EVP_PKEY_ED25519}) {
      ERR_clear_error();
      EXPECT_EQ(Pkey(read_der(der, type)), nullptr);
      EXPECT_TRUE(queue_has(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH));
    }
    const unsigned char* p = der.data();
    P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(p8, nullptr);
    ERR_clear_error();
    EXPECT_EQ(Pkey(evp_pkcs82pkey_legacy(p8.get(), nullptr, nullptr)), nullptr);
    EXPECT_TRUE(queue_has(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH));
  }

  // Alice's X25519 private key with Bob's public key, under PBES2.
  ERR_clear_error();
  EXPECT_EQ(Pkey(read_pem(read_file(data_file("x25519_v2_wrong.pem")))), nullptr);
  EXPECT_TRUE(queue_has(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH));
}

// The other key types derive their public key too: the key reads and is that of its
// SubjectPublicKeyInfo; with another key's public key it is refused.
TEST_F(KeyV2, RsaEcDsaAndDhKeysCheckTheirPublicKey) {
  struct Case {
    const char* name;
    int type;
  };
  const Case cases[] = {
      {"rsa", EVP_PKEY_RSA}, {"ec", EVP_PKEY_EC}, {"dsa", EVP_PKEY_DSA}, {"dhx", EVP_PKEY_DHX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const Bytes spki = data_bytes(name + "_v2.spki");
    const unsigned char* p = spki.data();
    const Pkey pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    ASSERT_NE(pub, nullptr);
    for (const int type : {EVP_PKEY_NONE, c.type}) {
      const Pkey k(read_der(data_bytes(name + "_v2.der"), type));
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(EVP_PKEY_get_base_id(k.get()), c.type);
      EXPECT_EQ(EVP_PKEY_eq(k.get(), pub.get()), 1);
      ERR_clear_error();
      EXPECT_EQ(Pkey(read_der(data_bytes(name + "_v2_wrong.der"), type)), nullptr);
      EXPECT_TRUE(queue_has(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH));
    }
  }
}

using cms::cat;
using cms::tlv;

// A version-2 P-256 PrivateKeyInfo (RFC 5958) of private key d whose [1] public key holds the
// unused-bit count and the octets pub.
Bytes p256_v2(const Bytes& d, const Bytes& pub, unsigned char unused = 0) {
  const Bytes alg = from_hex("301306072a8648ce3d020106082a8648ce3d030107");
  const Bytes ec_private_key = tlv(0x30, cat({from_hex("020101"), tlv(0x04, d)}));
  return tlv(0x30, cat({from_hex("020101"), alg, tlv(0x04, ec_private_key),
                        tlv(0x81, cat({{unused}, pub}))}));
}

// A P-256 key's [1] in every form of SEC 1 section 2.3.3 reads, whether y is odd or even: the
// compressed and hybrid forms name y's parity in their first octet (2 or 3, 6 or 7). A [1] that
// is not the key's point is refused: the other parity, one octet more (the point its prefix) or
// fewer, or the point's octets with unused bits.
TEST_F(KeyV2, EcPublicKeyInEachPointForm) {
  std::string err;
  auto doc = json::parse_file(vectors_dir() + "/standards/rfc5114_ecdh.json", &err);
  ASSERT_TRUE(doc) << err;
  int pairs = 0;
  for (const auto& v : doc->find("vectors")->array()) {
    if (v.str("curve") != "prime256v1") continue;
    // RFC 5114 appendix A.6: qA's y is odd, qB's even.
    for (const char* side : {"A", "B"}) {
      SCOPED_TRACE(side);
      ++pairs;
      const Bytes d = from_hex(v.str(std::string("d") + side));
      const Bytes x = from_hex(v.str(std::string("x_q") + side));
      const Bytes y = from_hex(v.str(std::string("y_q") + side));
      ASSERT_EQ(y.size(), 32u);
      const auto odd = static_cast<unsigned char>(y.back() & 1);
      const Bytes uncompressed = cat({{0x04}, x, y});
      struct Form {
        const char* name;
        Bytes der;
        bool reads;
      };
      std::vector<Form> forms = {
          {"uncompressed", p256_v2(d, uncompressed), true},
          {"compressed", p256_v2(d, cat({{static_cast<unsigned char>(0x02 | odd)}, x})), true},
          {"hybrid", p256_v2(d, cat({{static_cast<unsigned char>(0x06 | odd)}, x, y})), true},
          {"compressed, other parity",
           p256_v2(d, cat({{static_cast<unsigned char>(0x03 ^ odd)}, x})), false},
          {"hybrid, other parity",
           p256_v2(d, cat({{static_cast<unsigned char>(0x07 ^ odd)}, x, y})), false},
          {"one octet more", p256_v2(d, cat({uncompressed, {0x00}})), false},
          {"one octet fewer", p256_v2(d, Bytes(uncompressed.begin(), uncompressed.end() - 1)),
           false},
      };
      // An unused bit over the even y's low zero bit: the string's octets are the point's, its
      // bits are not.
      if (odd == 0) forms.push_back({"unused bit", p256_v2(d, uncompressed, 1), false});
      for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        for (const int type : {EVP_PKEY_NONE, EVP_PKEY_EC}) {
          ERR_clear_error();
          const Pkey k(read_der(f.der, type));
          if (!f.reads) {
            EXPECT_EQ(k, nullptr);
            EXPECT_TRUE(queue_has(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH));
            continue;
          }
          EXPECT_NE(k, nullptr);
          if (k == nullptr) continue;
          unsigned char* point = nullptr;
          const size_t n = EVP_PKEY_get1_encoded_public_key(k.get(), &point);
          EXPECT_EQ(Bytes(point, point + n), uncompressed);
          CRYPTO_free(point, __FILE__, __LINE__);
        }
      }
    }
  }
  EXPECT_EQ(pairs, 2);
}

}  // namespace
}  // namespace tsrl::test
