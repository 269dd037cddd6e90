// The key-exchange group's name as an application asks for it, through the public headers
// alone: our client and our server over a BIO pair agree on it, for TLS 1.3 and TLS 1.2.
#include <gtest/gtest.h>

#include "ssl_server/pair_fixture.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

class PublicGroupName : public tsrl::test::ServerPairTest {
 protected:
  bool connect(int version, const char* groups) {
    max_version(version);
    if (SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(groups)) != 1)
      return false;
    connect_objects();
    EXPECT_EQ(SSL_get0_group_name(client_), nullptr);
    return handshake();
  }
};

TEST_F(PublicGroupName, Tls13) {
  ASSERT_TRUE(connect(TLS1_3_VERSION, "P-384:X25519")) << errors();
  EXPECT_STREQ(SSL_get0_group_name(client_), "secp384r1");
  EXPECT_STREQ(SSL_get0_group_name(server_), "secp384r1");
  EXPECT_EQ(SSL_get0_group_name(nullptr), nullptr);
}

TEST_F(PublicGroupName, Tls12) {
  // The server's certificate is on P-256, which a TLS 1.2 client must list (RFC 8422).
  ASSERT_TRUE(connect(TLS1_2_VERSION, "P-256")) << errors();
  EXPECT_STREQ(SSL_get0_group_name(client_), "secp256r1");
  EXPECT_STREQ(SSL_get0_group_name(server_), "secp256r1");
}

}  // namespace
