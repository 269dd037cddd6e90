// The key-exchange group's name as an application asks for it, through the public headers
// alone: our client and our server over a BIO pair agree on it, for TLS 1.3 and TLS 1.2.
#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

class PublicGroupName : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    SSL_free(server_);
    SSL_free(client_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    OpenerTest::TearDown();
  }
  bool connect(int version, const char* groups) {
    sctx_ = SSL_CTX_new(TLS_server_method());
    cctx_ = SSL_CTX_new(TLS_client_method());
    if (sctx_ == nullptr || cctx_ == nullptr ||
        SSL_CTX_use_certificate_file(sctx_, data_file("server_ec.pem").c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(sctx_, data_file("server_ec.key").c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr) != 1 ||
        SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(groups)) != 1)
      return false;
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    BIO* a = nullptr;
    BIO* b = nullptr;
    if (server_ == nullptr || client_ == nullptr || BIO_new_bio_pair(&a, 0, &b, 0) != 1)
      return false;
    SSL_set_bio(server_, a, a);
    SSL_set_bio(client_, b, b);
    SSL_set_accept_state(server_);
    SSL_set_connect_state(client_);
    EXPECT_EQ(SSL_get0_group_name(client_), nullptr);
    bool cdone = false, sdone = false;
    for (int i = 0; i < 20 && !(cdone && sdone); ++i) {
      if (!cdone) cdone = SSL_do_handshake(client_) == 1;
      if (!sdone) sdone = SSL_do_handshake(server_) == 1;
    }
    return cdone && sdone;
  }
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
};

TEST_F(PublicGroupName, Tls13) {
  ASSERT_TRUE(connect(TLS1_3_VERSION, "P-384:X25519"));
  EXPECT_STREQ(SSL_get0_group_name(client_), "secp384r1");
  EXPECT_STREQ(SSL_get0_group_name(server_), "secp384r1");
  EXPECT_EQ(SSL_get0_group_name(nullptr), nullptr);
}

TEST_F(PublicGroupName, Tls12) {
  // The server's certificate is on P-256, which a TLS 1.2 client must list (RFC 8422).
  ASSERT_TRUE(connect(TLS1_2_VERSION, "P-256"));
  EXPECT_STREQ(SSL_get0_group_name(client_), "secp256r1");
  EXPECT_STREQ(SSL_get0_group_name(server_), "secp256r1");
}

}  // namespace
