// The CONNECT tunnel against a scripted proxy on 127.0.0.1: the request with basic
// authentication (RFC 7617's example credentials), the proxy's answers, and a proxy that closes
// without answering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/timer.h"
#include "support/http_server.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

using tsrl::test::HttpReply;
using tsrl::test::HttpServer;
using tsrl::test::reply;
using tsrl::test::SocketTest;

std::string mem_text(BIO* mem) {
  char* data = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

class ProxyConnectTest : public SocketTest {
 protected:
  void TearDown() override {
    drop();
    SocketTest::TearDown();
  }
  // Frees the connection and the error text of one run.
  void drop() {
    BIO_free_all(conn_);
    conn_ = nullptr;
    BIO_free(err_);
    err_ = nullptr;
  }
  // Runs the tunnel set-up against a proxy with one scripted answer.
  int run(const HttpServer& proxy, const char* port, const char* user, const char* pass,
          int timeout = 10) {
    conn_ = BIO_new_connect(proxy.host_port().c_str());
    EXPECT_EQ(BIO_do_connect(conn_), 1);
    err_ = BIO_new(BIO_s_mem());
    return TSRL_HTTP_proxy_connect(conn_, "srv", port, user, pass, timeout, err_, "prog");
  }
  BIO* conn_ = nullptr;
  BIO* err_ = nullptr;
};

TEST_F(ProxyConnectTest, RequestWithCredentialsAndTunnelledData) {
  // Through the tunnel the client speaks first (as TLS does), then the far end answers.
  HttpServer proxy({reply("HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n", false),
                    reply("tunnel bytes")});
  ASSERT_EQ(run(proxy, nullptr, "Aladdin", "open sesame"), 1);
  // The filter is gone again: what follows the header block is read from the connection.
  EXPECT_EQ(BIO_next(conn_), nullptr);
  ASSERT_EQ(BIO_puts(conn_, "GET / HTTP/1.0\r\n\r\n"), 18);
  char buf[64] = {};
  EXPECT_EQ(BIO_read(conn_, buf, sizeof buf - 1), 12);
  EXPECT_STREQ(buf, "tunnel bytes");
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT srv:443 HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  EXPECT_EQ(mem_text(err_), "");
}

// An answer whose header block comes in pieces is read to its empty line, and no further, over
// a blocking and a non-blocking connection, with a time-out and without one (where a
// non-blocking read between the pieces asks to be retried).
TEST_F(ProxyConnectTest, AHeaderBlockInPiecesIsReadToItsEnd) {
  for (const int timeout : {10, 0}) {
    for (const bool non_blocking : {false, true}) {
      SCOPED_TRACE(std::string(non_blocking ? "non-blocking" : "blocking") + ", time-out " +
                   std::to_string(timeout));
      HttpReply answer;
      answer.pieces = {"HTTP/1.1 200 Connection established\r\n", "Via: p\r\n", "X-A: 1\r\n\r\n"};
      answer.pause_ms = 100;
      answer.close_after = false;
      HttpServer proxy({answer, reply("tunnel bytes")});
      conn_ = BIO_new_connect(proxy.host_port().c_str());
      ASSERT_EQ(non_blocking ? BIO_do_connect_retry(conn_, 10, -1) : BIO_do_connect(conn_), 1);
      err_ = BIO_new(BIO_s_mem());
      ASSERT_EQ(
          TSRL_HTTP_proxy_connect(conn_, "srv", nullptr, nullptr, nullptr, timeout, err_, "prog"),
          1);
      ASSERT_EQ(BIO_puts(conn_, "GET / HTTP/1.0\r\n\r\n"), 18);
      EXPECT_EQ(tsrl::test::read_body(conn_), "tunnel bytes");
      EXPECT_EQ(mem_text(err_), "");
      drop();
    }
  }
}

TEST_F(ProxyConnectTest, EmptyPasswordAndNoCredentials) {
  HttpServer proxy({reply("HTTP/1.0 200 OK\r\n\r\n"), reply("HTTP/1.0 200 OK\r\n\r\n")});
  ASSERT_EQ(run(proxy, "8443", "Aladdin", nullptr), 1);
  drop();
  ASSERT_EQ(run(proxy, "", nullptr, "ignored"), 1);
  const auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0],
            "CONNECT srv:8443 HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjo=\r\n\r\n");
  EXPECT_EQ(reqs[1], "CONNECT srv:443 HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

TEST_F(ProxyConnectTest, RefusedAnswers) {
  struct Case {
    std::string answer;
    int reason;
    const char* data;
    const char* said;
  };
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       HTTP_R_CONNECT_FAILURE, "reason=407 Proxy Authentication Required",
       "prog: HTTP CONNECT failed, reason=407 Proxy Authentication Required\n"},
      {"HTTP/2.0 200 OK\r\n\r\n", HTTP_R_RECEIVED_WRONG_HTTP_VERSION, nullptr,
       "prog: HTTP CONNECT failed, bad HTTP version 2.0\n"},
      {"SSH-2.0-OpenSSH_9.2\r\n", HTTP_R_HEADER_PARSE_ERROR, nullptr,
       "prog: HTTP CONNECT failed, non-HTTP response\n"},
      // Lines too short for a status line are skipped; then the proxy closes.
      {"\r\nHTTP/1.1\r\n", HTTP_R_FAILED_READING_DATA, nullptr,
       "prog: HTTP CONNECT failed, no response from proxy\n"},
      // The proxy closes without a word: the tunnel fails at once, with no deadline to end it.
      {"", HTTP_R_FAILED_READING_DATA, nullptr,
       "prog: HTTP CONNECT failed, no response from proxy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    HttpServer proxy({reply(c.answer)});
    EXPECT_EQ(run(proxy, nullptr, nullptr, nullptr, 0), 0);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_HTTP);
    EXPECT_EQ(ERR_GET_REASON(e), c.reason);
    if (c.data != nullptr) {
      EXPECT_STREQ(data, c.data);
    }
    EXPECT_EQ(mem_text(err_), c.said);
    EXPECT_EQ(BIO_next(conn_), nullptr);
    ERR_clear_error();
    drop();
  }
}

// The tunnel is up only with the empty line that ends the proxy's header block, read within the
// time-out; an answer that closes, stalls or drips inside it, or has no bound, is refused, over
// a blocking and a non-blocking connection alike.
TEST_F(ProxyConnectTest, AnswersThatDoNotEndInTime) {
  const std::string status = "HTTP/1.1 200 Connection established\r\n";
  std::vector<std::string> dripping = {status};
  for (int i = 0; i < 40; ++i) dripping.push_back("X-" + std::to_string(i) + ": 1\r\n");
  std::string many = status;
  for (int i = 0; i < 300; ++i) many += "X: 1\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int pause_ms;
    bool hold;
    int lib;
    int reason;
    const char* said;
  };
  const char* const timed_out = "prog: HTTP CONNECT timed out\n";
  const Case cases[] = {
      {"closed in the header block",
       {status + "X-A: 1\r\n"},
       0,
       false,
       ERR_LIB_HTTP,
       HTTP_R_FAILED_READING_DATA,
       "prog: HTTP CONNECT failed, header block not ended by proxy\n"},
      {"closed after the status line",
       {status},
       0,
       false,
       ERR_LIB_HTTP,
       HTTP_R_FAILED_READING_DATA,
       "prog: HTTP CONNECT failed, header block not ended by proxy\n"},
      {"silent", {""}, 0, true, ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT, timed_out},
      {"stalls in the status line",
       {"HTTP/1.1 200 Conn"},
       0,
       true,
       ERR_LIB_BIO,
       BIO_R_TRANSFER_TIMEOUT,
       timed_out},
      {"stalls in the header block",
       {status + "X-A: 1\r\n"},
       0,
       true,
       ERR_LIB_BIO,
       BIO_R_TRANSFER_TIMEOUT,
       timed_out},
      {"drips header lines", dripping, 150, false, ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT, timed_out},
      {"a header line without end",
       {status + "X-A: " + std::string(20000, 'a')},
       0,
       false,
       ERR_LIB_HTTP,
       HTTP_R_RESPONSE_LINE_TOO_LONG,
       "prog: HTTP CONNECT failed, line too long\n"},
      {"too many header lines",
       {many},
       0,
       false,
       ERR_LIB_HTTP,
       HTTP_R_RESPONSE_TOO_MANY_HDRLINES,
       "prog: HTTP CONNECT failed, too many lines\n"},
  };
  constexpr int kTimeout = 1;
  for (const bool non_blocking : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (non_blocking ? ", non-blocking" : ", blocking"));
      HttpReply r;
      r.pieces = c.pieces;
      r.pause_ms = c.pause_ms;
      r.hold = c.hold;
      HttpServer proxy({r});
      conn_ = BIO_new_connect(proxy.host_port().c_str());
      ASSERT_EQ(non_blocking ? BIO_do_connect_retry(conn_, 10, -1) : BIO_do_connect(conn_), 1);
      err_ = BIO_new(BIO_s_mem());
      const uint64_t start = tsrl_time_now();
      EXPECT_EQ(
          TSRL_HTTP_proxy_connect(conn_, "srv", nullptr, nullptr, nullptr, kTimeout, err_, "prog"),
          0);
      const double seconds = static_cast<double>(tsrl_time_now() - start) / 1e9;
      EXPECT_LT(seconds, kTimeout + 10.0);  // generous: the time-out holds
      const unsigned long e = ERR_peek_last_error();
      EXPECT_EQ(ERR_GET_LIB(e), c.lib);
      EXPECT_EQ(ERR_GET_REASON(e), c.reason);
      EXPECT_EQ(mem_text(err_), c.said);
      EXPECT_EQ(BIO_next(conn_), nullptr);
      ERR_clear_error();
      drop();
    }
  }
}

TEST_F(ProxyConnectTest, Arguments) {
  EXPECT_EQ(TSRL_HTTP_proxy_connect(nullptr, "srv", nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            0);
  BIO* m = BIO_new(BIO_s_mem());
  EXPECT_EQ(TSRL_HTTP_proxy_connect(m, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(TSRL_HTTP_proxy_connect(m, "srv", nullptr, nullptr, nullptr, 0, m, nullptr), 0);
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  // A target that would end the request line.
  EXPECT_EQ(TSRL_HTTP_proxy_connect(m, "srv:1 HTTP/1.0\r\nX: y\r\n", nullptr, nullptr, nullptr, 0,
                                    nullptr, nullptr),
            0);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(mem_text(m), "");
  BIO_free(m);
}

}  // namespace
