// Our TLS 1.3 client after the handshake, against our server over a BIO pair: the server's
// request for a certificate (answered with a certificate, with none, refused when the client
// never offered to answer) and the server's key updates (a requested one answered once, an
// unrequested one not answered).
#include <gtest/gtest.h>

#include <string>

#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::last_reason;

// Peer-verification mode bits of the server.
constexpr int kVerifyFailIfNoPeerCert = 0x2;
constexpr int kVerifyPostHandshake = 0x8;
constexpr int kHandshake = 22;
constexpr int kMtNewSessionTicketByte = 4;
constexpr int kMtKeyUpdateByte = 24;

std::string data_file(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_client_interop/data/" + name;
}

// Handshake messages in the order the client saw them: ">13" written, "<13" read; a KeyUpdate
// carries its request byte ("<24/1"). Tickets, which come whenever the server sends them, are
// left out.
void record(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* b = static_cast<const unsigned char*>(buf);
  if (content_type != kHandshake || len < 4 || b[0] == kMtNewSessionTicketByte) return;
  auto* out = static_cast<std::string*>(arg);
  *out += (write_p ? ">" : "<") + std::to_string(b[0]);
  if (b[0] == kMtKeyUpdateByte && len > 4) *out += "/" + std::to_string(b[4]);
  *out += " ";
}

class ClientPostHandshake : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    sctx_ = SSL_CTX_new(TLS_server_method());
    cctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(SSL_CTX_use_certificate_file(sctx_, data_file("ec256.pem").c_str(), SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx_, data_file("ec256.key").c_str(), SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(sctx_, data_file("root.pem").c_str(), nullptr), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, data_file("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER | kVerifyPostHandshake, nullptr);
  }
  void TearDown() override {
    SSL_free(server_);
    SSL_free(client_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    OpenerTest::TearDown();
  }
  // Both ends joined and the handshake run; pha: the client offers post-handshake answers.
  void connect(bool pha) {
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    BIO* a = nullptr;
    BIO* b = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&a, 0, &b, 0), 1);
    SSL_set_bio(server_, a, a);
    SSL_set_bio(client_, b, b);
    SSL_set_accept_state(server_);
    SSL_set_connect_state(client_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
    SSL_set_post_handshake_auth(client_, pha ? 1 : 0);
    SSL_set_msg_callback(client_, record);
    SSL_ctrl(client_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &seen_);
    bool sdone = false, cdone = false;
    for (int round = 0; round < 50 && !(sdone && cdone); ++round) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        cdone = r == 1;
        ASSERT_TRUE(cdone || SSL_get_error(client_, r) == SSL_ERROR_WANT_READ);
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        sdone = r == 1;
        ASSERT_TRUE(sdone || SSL_get_error(server_, r) == SSL_ERROR_WANT_READ);
      }
    }
    ASSERT_TRUE(sdone && cdone);
    ASSERT_STREQ(SSL_get_version(client_), "TLSv1.3");
    seen_.clear();
  }
  void use_cert(const char* leaf) {
    const std::string name(leaf);
    ASSERT_EQ(SSL_use_certificate_file(client_, data_file(name + ".pem").c_str(), SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_use_PrivateKey_file(client_, data_file(name + ".key").c_str(), SSL_FILETYPE_PEM),
              1);
  }
  // One record each way; false when either end failed (its error stays queued).
  bool exchange(const char* what) {
    char buf[64];
    const int n = static_cast<int>(std::string(what).size());
    if (SSL_write(server_, what, n) != n) return false;
    if (SSL_read(client_, buf, sizeof(buf)) != n) return false;
    if (SSL_write(client_, what, n) != n) return false;
    return SSL_read(server_, buf, sizeof(buf)) == n && std::string(buf, n) == what;
  }
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
  std::string seen_;
};

TEST_F(ClientPostHandshake, TheServersLateRequestGetsTheCertificate) {
  ASSERT_NO_FATAL_FAILURE(connect(true));
  EXPECT_EQ(SSL_get0_peer_certificate(server_), nullptr);
  ASSERT_NO_FATAL_FAILURE(use_cert("client"));
  ASSERT_EQ(SSL_verify_client_post_handshake(server_), 1);
  ASSERT_TRUE(exchange("after the request")) << ERR_peek_last_error();
  EXPECT_EQ(seen_, "<13 >11 >15 >20 ");
  X509* peer = SSL_get0_peer_certificate(server_);
  ASSERT_NE(peer, nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof(subject));
  EXPECT_NE(std::string(subject).find("client.test"), std::string::npos) << subject;
  EXPECT_EQ(SSL_get_verify_result(server_), X509_V_OK);
  // The connection goes on with the same keys on both ends.
  EXPECT_TRUE(exchange("and later"));
}

TEST_F(ClientPostHandshake, WithoutACertificateTheAnswerIsEmpty) {
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER | kVerifyPostHandshake | kVerifyFailIfNoPeerCert,
                     nullptr);
  ASSERT_NO_FATAL_FAILURE(connect(true));
  ASSERT_EQ(SSL_verify_client_post_handshake(server_), 1);
  ERR_clear_error();
  EXPECT_FALSE(exchange("no certificate"));
  // Certificate and Finished, no CertificateVerify; the server insists on a certificate.
  EXPECT_EQ(seen_, "<13 >11 >20 ");
  EXPECT_EQ(last_reason(), SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
}

TEST_F(ClientPostHandshake, AnUntrustedCertificateIsRefusedByTheServer) {
  ASSERT_NO_FATAL_FAILURE(connect(true));
  ASSERT_NO_FATAL_FAILURE(use_cert("untrusted"));
  ASSERT_EQ(SSL_verify_client_post_handshake(server_), 1);
  ERR_clear_error();
  EXPECT_FALSE(exchange("untrusted"));
  EXPECT_EQ(seen_, "<13 >11 >15 >20 ");
  EXPECT_EQ(last_reason(), SSL_R_CERTIFICATE_VERIFY_FAILED);
}

TEST_F(ClientPostHandshake, ARequestTheClientDidNotOfferToAnswerIsUnexpected) {
  ASSERT_NO_FATAL_FAILURE(connect(false));
  // Our server asks only a client that offered; make it believe this one did.
  SSL_CONNECTION* ss = tsrl_ssl_connection(server_);
  ASSERT_NE(ss, nullptr);
  EXPECT_EQ(ss->ext.pha_state, kPhaNone);
  ss->ext.pha_state = kPhaExtReceived;
  ASSERT_EQ(SSL_verify_client_post_handshake(server_), 1);
  ASSERT_EQ(SSL_write(server_, "x", 1), 1);
  char buf[8];
  ERR_clear_error();
  EXPECT_LE(SSL_read(client_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(client_, 0), SSL_ERROR_SSL);
  EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE);
  EXPECT_EQ(seen_, "");
}

TEST_F(ClientPostHandshake, KeyUpdatesStartedByTheServer) {
  ASSERT_NO_FATAL_FAILURE(connect(true));
  // A requested update is answered by one of ours that asks for nothing.
  ASSERT_EQ(SSL_key_update(server_, SSL_KEY_UPDATE_REQUESTED), 1);
  ASSERT_TRUE(exchange("after a requested update"));
  EXPECT_EQ(seen_, "<24/1 >24/0 ");
  EXPECT_EQ(SSL_get_key_update_type(client_), SSL_KEY_UPDATE_NONE);
  seen_.clear();
  // An unrequested one is not answered, yet both ends still agree on the keys.
  ASSERT_EQ(SSL_key_update(server_, SSL_KEY_UPDATE_NOT_REQUESTED), 1);
  ASSERT_TRUE(exchange("after an unrequested update"));
  EXPECT_EQ(seen_, "<24/0 ");
  seen_.clear();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(SSL_key_update(server_, SSL_KEY_UPDATE_REQUESTED), 1);
    ASSERT_TRUE(exchange("again")) << i;
  }
  EXPECT_EQ(seen_, "<24/1 >24/0 <24/1 >24/0 <24/1 >24/0 ");
}

}  // namespace
