// A TLS 1.3 resumption as our server sees the client's psk_key_exchange_modes (RFC 8446 section
// 4.2.9): modes it does not allow leave the ticket unused and the handshake a full one; only a
// ClientHello that carries pre_shared_key without the extension fails, with missing_extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pair_fixture.h"
#include "support/err_peek.h"
#include "tessrel/ssl_reasons.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tsrl::test::last_reason;

constexpr int kHandshake = 22;
constexpr int kMtServerHello = 2;
constexpr int kAlertMissingExtension = 109;

Bytes drain(BIO* b) {
  Bytes out;
  unsigned char buf[4096];
  for (int n; (n = BIO_read(b, buf, sizeof(buf))) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

// The handshake messages an end wrote, by type.
void record(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* b = static_cast<const unsigned char*>(buf);
  if (write_p && content_type == kHandshake && len >= 4)
    static_cast<std::vector<int>*>(arg)->push_back(b[0]);
}

class PskModes : public tsrl::test::ServerPairTest {
 protected:
  void TearDown() override {
    SSL_SESSION_free(session_);
    ServerPairTest::TearDown();
  }
  // Client and server over memory streams that the test carries between them.
  void make_objects() {
    SSL_free(server_);
    SSL_free(client_);
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    c_in_ = BIO_new(BIO_s_mem());
    c_out_ = BIO_new(BIO_s_mem());
    s_in_ = BIO_new(BIO_s_mem());
    s_out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(client_, c_in_, c_out_);
    SSL_set_bio(server_, s_in_, s_out_);
    SSL_set_accept_state(server_);
    SSL_set_connect_state(client_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
  }
  void carry(BIO* from, BIO* to) {
    const Bytes b = drain(from);
    if (b.empty()) return;
    ASSERT_EQ(BIO_write(to, b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
  }
  // A full handshake whose tickets the client reads: the session to resume.
  void first_session() {
    ASSERT_NO_FATAL_FAILURE(make_objects());
    bool cdone = false, sdone = false;
    for (int i = 0; i < 20 && !(cdone && sdone); ++i) {
      if (!cdone) cdone = SSL_do_handshake(client_) == 1;
      ASSERT_NO_FATAL_FAILURE(carry(c_out_, s_in_));
      if (!sdone) sdone = SSL_do_handshake(server_) == 1;
      ASSERT_NO_FATAL_FAILURE(carry(s_out_, c_in_));
    }
    ASSERT_TRUE(cdone && sdone) << errors();
    char c;
    EXPECT_EQ(SSL_read(client_, &c, 1), -1);
    session_ = SSL_get1_session(client_);
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(SSL_SESSION_is_resumable(session_), 1);
    // A connection freed before its close would take its session out of use.
    (void)SSL_shutdown(client_);
    (void)SSL_shutdown(server_);
  }
  SSL_SESSION* session_ = nullptr;
  BIO *c_in_ = nullptr, *c_out_ = nullptr, *s_in_ = nullptr, *s_out_ = nullptr;
};

TEST_F(PskModes, ModesTheServerDoesNotAllowMeanAFullHandshake) {
  max_version(TLS1_3_VERSION);
  ASSERT_NO_FATAL_FAILURE(first_session());
  // Our client offers psk_dhe_ke alone: extension 0x002d, list of one mode, 1.
  const Bytes offered = {0x00, 0x2d, 0x00, 0x02, 0x01, 0x01};
  struct Case {
    const char* what;
    Bytes replacement;  // of the extension as offered
    bool resumed;
    int reason;  // 0: the server answers
  };
  const Case cases[] = {
      {"as offered", offered, true, 0},
      {"psk_ke only, which the server does not allow",
       {0x00, 0x2d, 0x00, 0x02, 0x01, 0x00},
       false,
       0},
      {"an unknown mode only", {0x00, 0x2d, 0x00, 0x02, 0x01, 0x07}, false, 0},
      {"no psk_key_exchange_modes",
       {0xfe, 0x2d, 0x00, 0x02, 0x01, 0x01},
       false,
       SSL_R_MISSING_PSK_KEX_MODES_EXTENSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(make_objects());
    ASSERT_EQ(SSL_set_session(client_, session_), 1);
    std::vector<int> written;
    SSL_set_msg_callback(server_, record);
    SSL_ctrl(server_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &written);
    ASSERT_EQ(SSL_do_handshake(client_), -1);
    Bytes hello = drain(c_out_);
    auto at = std::search(hello.begin(), hello.end(), offered.begin(), offered.end());
    ASSERT_NE(at, hello.end());
    std::copy(c.replacement.begin(), c.replacement.end(), at);
    ASSERT_EQ(BIO_write(s_in_, hello.data(), static_cast<int>(hello.size())),
              static_cast<int>(hello.size()));
    ERR_clear_error();
    const int r = SSL_do_handshake(server_);
    EXPECT_EQ(r, -1);
    if (c.reason != 0) {
      EXPECT_EQ(SSL_get_error(server_, r), SSL_ERROR_SSL);
      EXPECT_EQ(last_reason(), c.reason);
      const Bytes alert = drain(s_out_);
      ASSERT_EQ(alert.size(), 7u);
      EXPECT_EQ(alert[6], kAlertMissingExtension);
      continue;
    }
    EXPECT_EQ(SSL_get_error(server_, r), SSL_ERROR_WANT_READ) << errors();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0], kMtServerHello);
    EXPECT_EQ(SSL_session_reused(server_), c.resumed ? 1 : 0);
    // A full handshake sends the server's certificate (11); a resumption does not.
    EXPECT_EQ(std::count(written.begin(), written.end(), 11), c.resumed ? 0 : 1);
  }
}

}  // namespace
