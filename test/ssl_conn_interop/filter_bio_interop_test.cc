// The "ssl" filter over a connect BIO as a client of gnutls-serv on 127.0.0.1: the handshake on
// a non-blocking socket, echoed lines, and renegotiations the filter asks for after a number of
// bytes (TLS 1.2).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "gnutls_peer.h"
#include "internal/timer.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test {
namespace {

time_t deadline_in(int seconds) {
  return static_cast<time_t>(tsrl_time_now() / 1000000000u) + seconds;
}

class FilterInterop : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx_, nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx_, client_data("root.pem").c_str(), nullptr), 1);
  }
  void TearDown() override {
    BIO_free_all(bio_);
    SSL_CTX_free(ctx_);
    SocketTest::TearDown();
  }
  // A filter over a non-blocking connect BIO to the server, the peer's name checked.
  void open(const GnutlsServer& server) {
    bio_ = BIO_new_ssl_connect(ctx_);
    ASSERT_NE(bio_, nullptr);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(BIO_set_conn_hostname(bio_, where.c_str()), 1);
    ASSERT_EQ(BIO_set_nbio(bio_, 1), 1);
    ASSERT_EQ(BIO_get_ssl(bio_, &ssl_), 1);
    ASSERT_EQ(SSL_set1_host(ssl_, "server.test"), 1);
  }
  // Waits on the socket for what the filter's last retry asked for; false after the deadline.
  bool wait(time_t deadline) {
    if (!BIO_should_retry(bio_) || deadline_in(0) > deadline) return false;
    return BIO_wait(bio_, deadline, 10) > 0;
  }
  bool handshake() {
    const time_t deadline = deadline_in(20);
    for (;;) {
      if (BIO_do_handshake(bio_) == 1) return true;
      if (!wait(deadline)) return false;
    }
  }
  // Writes the line and reads until the same bytes came back.
  std::string echo(const std::string& line) {
    const time_t deadline = deadline_in(20);
    for (;;) {
      const int r = BIO_write(bio_, line.data(), static_cast<int>(line.size()));
      if (r == static_cast<int>(line.size())) break;
      if (r > 0 || !wait(deadline))
        return "write failed " + std::to_string(ERR_peek_error()) + " " +
               std::to_string(SSL_get_error(ssl_, r));
    }
    std::string got;
    char buf[4096];
    while (got.size() < line.size()) {
      const int r = BIO_read(bio_, buf, sizeof(buf));
      if (r > 0) {
        got.append(buf, static_cast<size_t>(r));
      } else if (!wait(deadline)) {
        return "read failed: " + got;
      }
    }
    return got;
  }

  SSL_CTX* ctx_ = nullptr;
  BIO* bio_ = nullptr;
  SSL* ssl_ = nullptr;
};

std::vector<std::string> server_args(const char* priority) {
  return {"--x509certfile",       client_data("rsa.pem"), "--x509keyfile",
          client_data("rsa.key"), "--priority",           priority};
}

TEST_F(FilterInterop, HandshakesAndEchoesOverAConnectBio) {
  for (const char* prio : {"NORMAL:-VERS-ALL:+VERS-TLS1.3", "NORMAL:-VERS-ALL:+VERS-TLS1.2"}) {
    SCOPED_TRACE(prio);
    GnutlsServer server(server_args(prio));
    ASSERT_TRUE(server.ok()) << server.log();
    open(server);
    // A non-blocking connect first asks to be called again.
    ASSERT_TRUE(handshake()) << ERR_peek_error() << "\n" << server.log();
    EXPECT_EQ(SSL_get_verify_result(ssl_), X509_V_OK);
    EXPECT_STREQ(SSL_get_version(ssl_),
                 std::strstr(prio, "1.3") != nullptr ? "TLSv1.3" : "TLSv1.2");
    EXPECT_EQ(echo("through the filter\n"), "through the filter\n") << server.log();
    BIO_ssl_shutdown(bio_);
    BIO_free_all(bio_);
    bio_ = nullptr;
  }
}

TEST_F(FilterInterop, RenegotiatesAfterTheByteCount) {
  GnutlsServer server(server_args("NORMAL:-VERS-ALL:+VERS-TLS1.2"));
  ASSERT_TRUE(server.ok()) << server.log();
  open(server);
  ASSERT_TRUE(handshake()) << ERR_peek_error() << "\n" << server.log();
  unsigned char before[64];
  const size_t before_len = SSL_get_finished(ssl_, before, sizeof(before));
  ASSERT_GT(before_len, 0u);
  EXPECT_EQ(BIO_set_ssl_renegotiate_bytes(bio_, 512), 0);
  // Bytes count both ways: 600 echoed pass the count once.
  const std::string line = std::string(299, 'r') + "\n";
  EXPECT_EQ(echo(line), line) << server.log();
  EXPECT_EQ(BIO_get_num_renegotiates(bio_), 1);
  // The next transfers carry the new handshake out.
  EXPECT_EQ(echo("after the request\n"), "after the request\n") << server.log();
  EXPECT_EQ(echo("renegotiated\n"), "renegotiated\n") << server.log();
  EXPECT_EQ(SSL_renegotiate_pending(ssl_), 0);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
  unsigned char after[64];
  ASSERT_EQ(SSL_get_finished(ssl_, after, sizeof(after)), before_len);
  EXPECT_NE(std::memcmp(before, after, before_len), 0);
}

}  // namespace
}  // namespace tsrl::test
