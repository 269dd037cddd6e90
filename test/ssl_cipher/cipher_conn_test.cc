// Suites as contexts and connections use them: what a context can run, the implementations per
// suite, the lookups and digests through a connection, and the state texts of a connection.
#include <string>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

class CipherLoad : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(ssl_load_ciphers(ctx_), 1);
  }
  void TearDown() override {
    for (const EVP_CIPHER*& c : ctx_->ssl_cipher_methods) {
      ssl_evp_cipher_free(c);
      c = nullptr;
    }
    for (const EVP_MD*& m : ctx_->ssl_digest_methods) {
      ssl_evp_md_free(m);
      m = nullptr;
    }
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
};

const SSL_CIPHER* by_wire(uint16_t wire) {
  const unsigned char p[2] = {static_cast<unsigned char>(wire >> 8),
                              static_cast<unsigned char>(wire)};
  return ssl3_get_cipher_by_char(p);
}

TEST_F(CipherLoad, TheDefaultProviderLacksGostAndTheLegacyCiphers) {
  // The library has no GOST ciphers, digests or keys; DES, RC4, RC2, IDEA and SEED live in the
  // legacy provider, which a new library context does not load.
  EXPECT_EQ(ctx_->disabled_enc_mask, SSL_eGOST2814789CNT | SSL_eGOST2814789CNT12 | SSL_MAGMA |
                                         SSL_KUZNYECHIK | SSL_DES | SSL_RC4 | SSL_RC2 | SSL_IDEA |
                                         SSL_SEED);
  EXPECT_EQ(ctx_->disabled_mac_mask, SSL_GOST94 | SSL_GOST89MAC | SSL_GOST12_256 | SSL_GOST89MAC12 |
                                         SSL_GOST12_512 | SSL_MAGMAOMAC | SSL_KUZNYECHIKOMAC);
  EXPECT_EQ(ctx_->disabled_mkey_mask, SSL_kGOST | SSL_kGOST18);
  EXPECT_EQ(ctx_->disabled_auth_mask, SSL_aGOST01 | SSL_aGOST12);
  EXPECT_EQ(ctx_->ssl_cipher_methods[5], nullptr);  // eNULL
  ASSERT_NE(ctx_->ssl_cipher_methods[6], nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(ctx_->ssl_cipher_methods[6]), NID_AES_128_CBC);
  // MAC keys: HMAC for the hash rows, sizes from the digests.
  EXPECT_EQ(ctx_->ssl_mac_pkey_id[SSL_MD_SHA1_IDX], NID_HMAC);
  EXPECT_EQ(ctx_->ssl_mac_pkey_id[SSL_MD_SHA384_IDX], NID_HMAC);
  EXPECT_EQ(ctx_->ssl_mac_pkey_id[SSL_MD_MD5_SHA1_IDX], NID_undef);
  EXPECT_EQ(ctx_->ssl_mac_pkey_id[SSL_MD_GOST89MAC_IDX], NID_undef);
  EXPECT_EQ(ctx_->ssl_mac_secret_size[SSL_MD_SHA1_IDX], 20U);
  EXPECT_EQ(ctx_->ssl_mac_secret_size[SSL_MD_SHA384_IDX], 48U);
  EXPECT_EQ(ctx_->ssl_mac_secret_size[SSL_MD_MD5_SHA1_IDX], 36U);
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(CipherLoad, ImplementationsPerSuite) {
  const EVP_CIPHER* enc = nullptr;
  const EVP_MD* md = nullptr;
  int type = -1;
  size_t size = 0;
  ASSERT_EQ(ssl_cipher_get_evp_cipher(ctx_, by_wire(0x002F), &enc), 1);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(enc), NID_AES_128_CBC);
  ssl_evp_cipher_free(enc);
  ASSERT_EQ(ssl_cipher_get_evp_md_mac(ctx_, by_wire(0x002F), &md, &type, &size), 1);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), NID_SHA1);
  EXPECT_EQ(type, NID_HMAC);
  EXPECT_EQ(size, 20U);
  ssl_evp_md_free(md);

  // An AEAD suite has no MAC digest; a NULL-encryption suite gets the null cipher.
  ASSERT_EQ(ssl_cipher_get_evp_md_mac(ctx_, by_wire(0x009C), &md, &type, &size), 1);
  EXPECT_EQ(md, nullptr);
  EXPECT_EQ(type, NID_undef);
  EXPECT_EQ(size, 0U);
  ASSERT_EQ(ssl_cipher_get_evp_cipher(ctx_, by_wire(0x0002), &enc), 1);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_key_length(enc), 0);
  ssl_evp_cipher_free(enc);
  // A GOST suite's cipher is missing here.
  EXPECT_EQ(ssl_cipher_get_evp_cipher(ctx_, by_wire(0x0081), &enc), 0);
  EXPECT_EQ(ssl_cipher_get_evp_md_mac(ctx_, by_wire(0x0081), &md, nullptr, nullptr), 0);
}

TEST_F(CipherLoad, ConnectionLookupsAndDigests) {
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  const unsigned char scsv[2] = {0x00, 0xFF};
  EXPECT_EQ(ssl_get_cipher_by_char(sc, scsv, 0), nullptr);
  EXPECT_EQ(ssl_get_cipher_by_char(sc, scsv, 1), by_wire(0x00FF));
  EXPECT_EQ(SSL_CIPHER_find(s, scsv), by_wire(0x00FF));
  const unsigned char gcm[2] = {0xC0, 0x2F};
  EXPECT_EQ(ssl_get_cipher_by_char(sc, gcm, 0), by_wire(0xC02F));
  const unsigned char none[2] = {0x00, 0x0A};
  EXPECT_EQ(ssl_get_cipher_by_char(sc, none, 1), nullptr);

  // Without a pending suite there is no algorithm2.
  EXPECT_EQ(ssl_get_algorithm2(sc), UINT32_MAX);
  EXPECT_EQ(ssl_handshake_md(sc), nullptr);
  // A method with the SHA-256 PRF moves the MD5 and SHA-1 pair to SHA-256.
  sc->s3.new_cipher = by_wire(0x002F);
  EXPECT_EQ(ssl_get_algorithm2(sc), SSL_HANDSHAKE_MAC_SHA256);
  ASSERT_NE(ssl_handshake_md(sc), nullptr);
  EXPECT_EQ(EVP_MD_get_type(ssl_handshake_md(sc)), NID_SHA256);
  EXPECT_EQ(EVP_MD_get_type(ssl_prf_md(sc)), NID_SHA256);
  sc->s3.new_cipher = by_wire(0x00AF);  // PSK-AES256-CBC-SHA384
  EXPECT_EQ(ssl_get_algorithm2(sc), SSL_HANDSHAKE_MAC_SHA384);
  sc->s3.new_cipher = nullptr;
  ASSERT_EQ(SSL_set_ssl_method(s, TLSv1_method()), 1);
  sc->s3.new_cipher = by_wire(0x002F);
  EXPECT_EQ(ssl_get_algorithm2(sc), SSL_HANDSHAKE_MAC_DEFAULT);
  EXPECT_EQ(EVP_MD_get_type(ssl_handshake_md(sc)), NID_MD5_SHA1);
  // Before TLS 1.2 a PSK suite with SHA-384 keeps the pair; other suites keep their value.
  sc->s3.new_cipher = by_wire(0x00AF);
  EXPECT_EQ(ssl_get_algorithm2(sc), SSL_HANDSHAKE_MAC_DEFAULT);
  sc->s3.new_cipher = by_wire(0xC024);  // ECDHE-ECDSA-AES256-SHA384
  EXPECT_EQ(ssl_get_algorithm2(sc), SSL_HANDSHAKE_MAC_SHA384);
  sc->s3.new_cipher = nullptr;

  EXPECT_EQ(ssl_md(ctx_, 14), nullptr);
  EXPECT_EQ(ssl_md(ctx_, 0x104), ctx_->ssl_digest_methods[4]);
  SSL_free(s);
}

TEST_F(CipherLoad, StateTextsOfAConnection) {
  EXPECT_STREQ(SSL_state_string_long(nullptr), "error");
  EXPECT_STREQ(SSL_state_string(nullptr), "SSLERR");
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  EXPECT_STREQ(SSL_state_string_long(s), "before SSL initialization");
  EXPECT_STREQ(SSL_state_string(s), "PINIT");
  sc->statem.hand_state = 53;
  EXPECT_STREQ(SSL_state_string_long(s), "TLSv1.3 read end of early data");
  EXPECT_STREQ(SSL_state_string(s), "TREOED");
  sc->statem.hand_state = 54;
  EXPECT_STREQ(SSL_state_string_long(s), "unknown state");
  EXPECT_STREQ(SSL_state_string(s), "UNKWN");
  sc->statem.state = 1;  // the error flow
  EXPECT_STREQ(SSL_state_string_long(s), "error");
  EXPECT_STREQ(SSL_state_string(s), "SSLERR");
  sc->statem = {};
  SSL_free(s);
}

}  // namespace
}  // namespace tsrl::test
