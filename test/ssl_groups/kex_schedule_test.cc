// A key exchange fed straight into the key schedule: RFC 8448's simple 1-RTT handshake (read at
// run time from the shared vectors) from the server's X25519 key and the client's share to the
// early and handshake secrets.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// The hex value of one field ("private key (32 octets):  b1 58 ...", continued on deeper
// indented lines) of the first entry whose title starts with the given text, inside the
// numbered section of the trace.
Bytes trace_field(const std::string& path, const std::string& section, const std::string& entry,
                  const std::string& name) {
  std::ifstream in(path);
  bool in_section = false, in_entry = false, in_field = false;
  std::string hex;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] >= '1' && line[0] <= '9' &&
        line.find(".  ") != std::string::npos) {
      if (in_section) break;
      in_section = line.rfind(section, 0) == 0;
      continue;
    }
    if (!in_section) continue;
    if (line.rfind("   {", 0) == 0) {
      if (in_entry) break;
      in_entry = line.substr(3).rfind(entry, 0) == 0;
      continue;
    }
    if (!in_entry) continue;
    if (line.rfind("      " + name + " (", 0) == 0) {
      hex = line.substr(line.find(':') + 1);
      in_field = true;
    } else if (in_field && line.rfind("         ", 0) == 0) {
      hex += line;
    } else if (in_field) {
      break;
    }
  }
  return from_hex(hex);
}

class KexSchedule : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    const std::string dir = vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    trace_ = dir + "/standards/rfc8448.txt";
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
  }
  void TearDown() override {
    if (sc_ != nullptr) sc_->ssl.method = sc_->ssl.defltmeth;
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  Bytes field(const std::string& entry, const std::string& name) {
    return trace_field(trace_, "3.  Simple 1-RTT", entry, name);
  }
  std::string trace_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

TEST_F(KexSchedule, Rfc8448SharedSecretBecomesTheHandshakeSecret) {
  const Bytes priv = field("{server}  create an ephemeral x25519 key pair", "private key");
  const Bytes client_share = field("{client}  create an ephemeral x25519 key pair", "public key");
  const Bytes early = field("{server}  extract secret \"early\"", "secret");
  const Bytes handshake = field("{server}  extract secret \"handshake\"", "secret");
  ASSERT_EQ(priv.size(), 32u);
  ASSERT_EQ(client_share.size(), 32u);
  ASSERT_EQ(handshake.size(), 32u);
  ASSERT_EQ(early.size(), 32u);

  sc_->ssl.method = tlsv1_3_server_method();
  sc_->server = 1;
  sc_->hit = 0;
  sc_->s3.new_cipher = ssl3_get_cipher_by_std_name("TLS_AES_128_GCM_SHA256");
  ASSERT_NE(sc_->s3.new_cipher, nullptr);
  EVP_PKEY* server_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  ASSERT_NE(server_key, nullptr);
  EVP_PKEY* peer = ssl_generate_param_group(sc_, 0x001D);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(tls13_set_peer_share(peer, client_share.data(), client_share.size()), 1);

  ASSERT_EQ(ssl_derive(sc_, server_key, peer, 1), 1);
  EXPECT_EQ(to_hex(sc_->early_secret, 32), to_hex(early));
  EXPECT_EQ(to_hex(sc_->handshake_secret, 32), to_hex(handshake));
  EXPECT_EQ(sc_->s3.pms, nullptr);

  // A resumption keeps the early secret it made for its ClientHello.
  std::fill(std::begin(sc_->early_secret), std::end(sc_->early_secret), 0x5A);
  sc_->hit = 1;
  ASSERT_EQ(ssl_derive(sc_, server_key, peer, 1), 1);
  EXPECT_EQ(sc_->early_secret[0], 0x5A);
  EXPECT_EQ(sc_->early_secret[31], 0x5A);
  EVP_PKEY_free(server_key);
  EVP_PKEY_free(peer);
}

}  // namespace
}  // namespace tsrl::test
