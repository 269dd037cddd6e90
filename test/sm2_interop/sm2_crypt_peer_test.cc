// SM2 encryption both ways against libgcrypt and botan, on keys made here and by botan:
// what either peer encrypts decrypts here, and what is encrypted here the peers decrypt.
#include <gtest/gtest.h>

#include <string>

#include "sm2_peer_support.h"

namespace tsrl::test::sm2 {
namespace {

namespace pg = peer::gcrypt;
namespace pb = peer::botan;

class Sm2CryptPeerTest : public Sm2Test {
 protected:
  // Our key and botan's, each as bytes.
  std::vector<peer::KeyBytes> keys() {
    Key ours = generated_sm2_key();
    EXPECT_TRUE(ours);
    return {peer::bytes_of_key(ours.get()), pb::generated_key()};
  }
  static std::vector<Bytes> messages() {
    std::vector<Bytes> out = {bytes_of("x"), bytes_of("encryption standard")};
    Bytes big(333);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i ^ 0x5a);
    out.push_back(big);
    return out;
  }
};

// Both peers keep a draw whose key stream t is all zero, so C2 = M (one in 256 for a one-byte
// message); the standard has the encrypter draw again and the decrypter refuse, and so the peer
// cases draw again. libgcrypt 1.10 also hashes the shared point d·C1 = (x2, y2) without the
// leading zero bytes of its coordinates, where the standard and botan use 32 bytes each (about
// one draw in 128); its cases draw again on a short coordinate.
bool shared_point_is_full_width(const EC_KEY* key, const BIGNUM* c1x, const BIGNUM* c1y) {
  const EC_GROUP* g = EC_KEY_get0_group(key);
  Point c1(EC_POINT_new(g)), shared(EC_POINT_new(g));
  Num x2(BN_new()), y2(BN_new());
  EXPECT_EQ(EC_POINT_set_affine_coordinates(g, c1.get(), c1x, c1y, nullptr), 1);
  EXPECT_EQ(EC_POINT_mul(g, shared.get(), nullptr, c1.get(), EC_KEY_get0_private_key(key), nullptr),
            1);
  EXPECT_EQ(EC_POINT_get_affine_coordinates(g, shared.get(), x2.get(), y2.get(), nullptr), 1);
  return BN_num_bits(x2.get()) > 248 && BN_num_bits(y2.get()) > 248;
}
constexpr int kDraws = 64;  // a short coordinate 64 times running is a fault, not bad luck

Bytes c2_of(const Bytes& der) {
  const unsigned char* p = der.data();
  SM2_Ciphertext* ct = d2i_SM2_Ciphertext(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(ct, nullptr);
  if (ct == nullptr) return {};
  const unsigned char* c2 = ASN1_STRING_get0_data(ct->C2);
  Bytes out(c2, c2 + ASN1_STRING_length(ct->C2));
  SM2_Ciphertext_free(ct);
  return out;
}

// libgcrypt's enc-val holds C1 as 04 || x || y, C3 as b, C2 as c.
Bytes der_of_gcrypt(const pg::Sexp& enc) {
  const Bytes a = enc.data("a"), b = enc.data("b"), c = enc.data("c");
  EXPECT_EQ(a.size(), 65u);
  EXPECT_EQ(a.empty() ? 0 : a[0], 0x04);
  if (a.size() != 65) return {};
  Num x(BN_bin2bn(a.data() + 1, 32, nullptr)), y(BN_bin2bn(a.data() + 33, 32, nullptr));
  SM2_Ciphertext ct = {x.get(), y.get(), ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_new()};
  EXPECT_EQ(ASN1_OCTET_STRING_set(ct.C3, b.data(), static_cast<int>(b.size())), 1);
  EXPECT_EQ(ASN1_OCTET_STRING_set(ct.C2, c.data(), static_cast<int>(c.size())), 1);
  unsigned char* der = nullptr;
  const int n = i2d_SM2_Ciphertext(&ct, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  TSRL_free(der);
  ASN1_OCTET_STRING_free(ct.C3);
  ASN1_OCTET_STRING_free(ct.C2);
  return out;
}

TEST_F(Sm2CryptPeerTest, GcryptEncryptsWeDecrypt) {
  pg::init();
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    ASSERT_TRUE(key);
    pg::Sexp pub;
    pg::public_key(pub, kb);
    for (const Bytes& msg : messages()) {
      pg::Sexp data;
      ASSERT_EQ(
          gcry_sexp_build(data.put(), nullptr, "(data (flags sm2) (hash-algo sm3) (value %b))",
                          static_cast<int>(msg.size()), msg.data()),
          0u);
      for (int draw = 0;; ++draw) {
        ASSERT_LT(draw, kDraws);
        pg::Sexp enc;
        ASSERT_EQ(gcry_pk_encrypt(enc.put(), data.get(), pub.get()), 0u);
        const Bytes a = enc.data("a");
        ASSERT_EQ(a.size(), 65u);
        Num x(BN_bin2bn(a.data() + 1, 32, nullptr)), y(BN_bin2bn(a.data() + 33, 32, nullptr));
        if (!shared_point_is_full_width(key.get(), x.get(), y.get()) || enc.data("c") == msg) {
          continue;
        }
        EXPECT_EQ(decrypt(key.get(), der_of_gcrypt(enc)), msg);
        break;
      }
    }
  }
}

TEST_F(Sm2CryptPeerTest, WeEncryptGcryptDecrypts) {
  pg::init();
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    ASSERT_TRUE(key);
    pg::Sexp priv;
    pg::private_key(priv, kb);
    for (const Bytes& msg : messages()) {
      SM2_Ciphertext* ct = nullptr;
      for (int draw = 0; ct == nullptr; ++draw) {
        ASSERT_LT(draw, kDraws);
        const Bytes der = encrypt(key.get(), msg);
        const unsigned char* p = der.data();
        ct = d2i_SM2_Ciphertext(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(ct, nullptr);
        if (!shared_point_is_full_width(key.get(), ct->C1x, ct->C1y)) {
          SM2_Ciphertext_free(ct);
          ct = nullptr;
        }
      }
      Bytes a{0x04};
      const Bytes x = num_bytes(ct->C1x, 32), y = num_bytes(ct->C1y, 32);
      a.insert(a.end(), x.begin(), x.end());
      a.insert(a.end(), y.begin(), y.end());
      pg::Sexp enc, plain;
      ASSERT_EQ(
          gcry_sexp_build(enc.put(), nullptr, "(enc-val (flags sm2) (sm2 (a %b) (b %b) (c %b)))",
                          static_cast<int>(a.size()), a.data(), ASN1_STRING_length(ct->C3),
                          ASN1_STRING_get0_data(ct->C3), ASN1_STRING_length(ct->C2),
                          ASN1_STRING_get0_data(ct->C2)),
          0u);
      SM2_Ciphertext_free(ct);
      ASSERT_EQ(gcry_pk_decrypt(plain.put(), enc.get(), priv.get()), 0u);
      EXPECT_EQ(plain.data("value"), msg);
    }
  }
}

TEST_F(Sm2CryptPeerTest, BotanEncryptsWeDecrypt) {
  pb::Rng rng;
  pb::rng(rng);
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    ASSERT_TRUE(key);
    pb::Pub pub;
    pb::public_key(pub, kb);
    for (const char* hash : {"SM3", "SHA-256"}) {
      Md md(EVP_MD_fetch(nullptr, std::string(hash) == "SM3" ? "SM3" : "SHA256", nullptr));
      pb::Encrypt op;
      ASSERT_EQ(botan_pk_op_encrypt_create(op.put(), pub.get(), hash, 0), 0);
      for (const Bytes& msg : messages()) {
        for (int draw = 0;; ++draw) {
          ASSERT_LT(draw, kDraws);
          Bytes ct(msg.size() + 200);
          size_t len = ct.size();
          ASSERT_EQ(
              botan_pk_op_encrypt(op.get(), rng.get(), ct.data(), &len, msg.data(), msg.size()), 0);
          ct.resize(len);
          if (c2_of(ct) == msg) continue;
          EXPECT_EQ(decrypt(key.get(), ct, md.get()), msg) << hash;
          break;
        }
      }
    }
  }
}

TEST_F(Sm2CryptPeerTest, WeEncryptBotanDecrypts) {
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    ASSERT_TRUE(key);
    pb::Priv priv;
    pb::private_key(priv, kb);
    for (const char* hash : {"SM3", "SHA-256"}) {
      Md md(EVP_MD_fetch(nullptr, std::string(hash) == "SM3" ? "SM3" : "SHA256", nullptr));
      pb::Decrypt op;
      ASSERT_EQ(botan_pk_op_decrypt_create(op.put(), priv.get(), hash, 0), 0);
      for (const Bytes& msg : messages()) {
        const Bytes ct = encrypt(key.get(), msg, md.get());
        Bytes pt(ct.size());
        size_t len = pt.size();
        ASSERT_EQ(botan_pk_op_decrypt(op.get(), pt.data(), &len, ct.data(), ct.size()), 0) << hash;
        pt.resize(len);
        EXPECT_EQ(pt, msg) << hash;
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::sm2
