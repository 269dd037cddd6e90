// The master secret below TLS 1.3 from a premaster: the PSK premaster layout of RFC 4279
// section 2 for plain PSK and the PSK families with another secret, and the wipe of the given
// premaster with its own length.
#include <gtest/gtest.h>

#include <cstring>

#include "internal/mem.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// What the method's master-secret operation was given.
Bytes g_seen_pms;

int capture_master_secret(SSL_CONNECTION*, unsigned char* out, unsigned char* p, size_t len,
                          size_t* secret_size) {
  g_seen_pms.assign(p, p + len);
  std::memset(out, 0xAB, 48);
  *secret_size = 48;
  return 1;
}

class PskPremaster : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
    enc_ = *tlsv1_2_client_method()->ssl3_enc;
    enc_.generate_master_secret = capture_master_secret;
    method_ = *tlsv1_2_client_method();
    method_.ssl3_enc = &enc_;
    sc_->ssl.method = &method_;
    sc_->session = SSL_SESSION_new();
    ASSERT_NE(sc_->session, nullptr);
    g_seen_pms.clear();
  }
  void TearDown() override {
    sc_->ssl.method = sc_->ssl.defltmeth;
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void set_suite(const char* stdname) {
    sc_->s3.new_cipher = ssl3_get_cipher_by_std_name(stdname);
    ASSERT_NE(sc_->s3.new_cipher, nullptr) << stdname;
  }
  void set_psk(const Bytes& psk) {
    sc_->s3.psk = static_cast<unsigned char*>(TSRL_malloc(psk.size()));
    std::memcpy(sc_->s3.psk, psk.data(), psk.size());
    sc_->s3.psklen = psk.size();
  }
  static unsigned char* copy(const Bytes& b) {
    auto* p = static_cast<unsigned char*>(TSRL_malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
  ssl3_enc_method enc_{};
  SSL_METHOD method_{};
};

const Bytes kPsk = from_hex("00112233445566778899aabbccddeeff");

TEST_F(PskPremaster, PlainPskPutsZerosWhereTheOtherSecretGoes) {
  set_suite("TLS_PSK_WITH_AES_128_GCM_SHA256");
  set_psk(kPsk);
  // A short premaster is wiped and freed with its own length, not the PSK's.
  unsigned char* pms = copy(from_hex("01020304"));
  ASSERT_EQ(ssl_generate_master_secret(sc_, pms, 4, 1), 1);
  EXPECT_EQ(to_hex(g_seen_pms), "0010" + std::string(32, '0') + "0010" + to_hex(kPsk));
  EXPECT_EQ(g_seen_pms.size(), 36u);
  EXPECT_EQ(sc_->session->master_key_length, 48u);
  EXPECT_EQ(sc_->session->master_key[0], 0xAB);
  // The PSK is consumed; a client forgets its premaster.
  EXPECT_EQ(sc_->s3.psk, nullptr);
  EXPECT_EQ(sc_->s3.psklen, 0u);
  EXPECT_EQ(sc_->s3.pms, nullptr);
}

TEST_F(PskPremaster, PskFamiliesCarryTheOtherSecretBeforeThePsk) {
  set_suite("TLS_ECDHE_PSK_WITH_AES_128_CBC_SHA256");
  set_psk(kPsk);
  const Bytes ecdh(32, 0x5C);
  unsigned char* pms = copy(ecdh);
  // Kept (not freed) premaster: the caller frees it, wiped.
  ASSERT_EQ(ssl_generate_master_secret(sc_, pms, ecdh.size(), 0), 1);
  EXPECT_EQ(g_seen_pms.size(), 52u);
  EXPECT_EQ(to_hex(g_seen_pms), "0020" + to_hex(ecdh) + "0010" + to_hex(kPsk));
  EXPECT_EQ(to_hex(pms, 32), std::string(64, '0'));
  TSRL_free(pms);
}

TEST_F(PskPremaster, OtherSuitesPassThePremasterAsItIs) {
  set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  const Bytes secret(48, 0x3E);
  ASSERT_EQ(ssl_generate_master_secret(sc_, copy(secret), secret.size(), 1), 1);
  EXPECT_EQ(g_seen_pms, secret);
  // A server keeps its premaster pointer (it never set one here).
  sc_->server = 1;
  sc_->s3.pms = copy(secret);
  sc_->s3.pmslen = secret.size();
  ASSERT_EQ(ssl_generate_master_secret(sc_, nullptr, 0, 0), 1);
  EXPECT_NE(sc_->s3.pms, nullptr);
}

TEST_F(PskPremaster, DerivingWithGenerateRunsTheMasterSecretAtOnce) {
  set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  EVP_PKEY* a = ssl_generate_pkey_group(sc_, 0x001D);
  EVP_PKEY* b = ssl_generate_pkey_group(sc_, 0x001D);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(ssl_derive(sc_, a, b, 1), 1);
  EXPECT_EQ(g_seen_pms.size(), 32u);
  EXPECT_EQ(sc_->s3.pms, nullptr);
  EXPECT_EQ(sc_->session->master_key_length, 48u);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

}  // namespace
}  // namespace tsrl::test
