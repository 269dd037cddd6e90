// The HTTP connection layer against scripted servers on 127.0.0.1: opening with and without a
// proxy, the update callback, transfers that keep the connection, GET with redirections (and
// the caller's headers kept from other origins), the error data naming the server; URL parsing
// and the proxy choice from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "host/fake.h"
#include "internal/timer.h"
#include "support/http_server.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/http.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::HttpReply;
using tsrl::test::HttpServer;
using tsrl::test::reply;
using tsrl::test::SocketTest;

// A response body as it arrives: len bytes, or to its end.
std::string take(BIO* b, size_t len = std::string::npos) {
  // A failed read becomes the text "(failed)", so a comparison reports it as an ordinary mismatch
  // instead of the test throwing on an empty optional.
  return tsrl::test::read_body(b, len).value_or("(failed)");
}

std::string port_text(const HttpServer& s) { return std::to_string(s.port()); }

// The state that log_and_pass receives through its void pointer. It must outlive the connection,
// since the callback runs again when the connection is closed.
struct Callback {
  std::vector<std::pair<int, int>> calls;  // (connect, detail)
  int jump_seconds = 0;                    // moves the clock forward when connecting
};
// Stands in for a TLS layer: logs its calls and talks through the connection unchanged.
BIO* log_and_pass(BIO* bio, void* arg, int connect, int detail) {
  auto* cb = static_cast<Callback*>(arg);
  cb->calls.emplace_back(connect, detail);
  if (connect && cb->jump_seconds != 0) {
    // The system clock counts local time from 1978.
    const auto now = static_cast<int64_t>(tsrl_time_now() / 1000000000u);
    // 252460800 seconds are the 2922 days from 1970 to 1978, so the subtraction moves the current
    // time to the fake clock's starting point before the jump is added.
    host::fake::set_system_time(
        host::TimeVal{static_cast<uint32_t>(now - 252460800 + cb->jump_seconds), 0});
  }
  // Handing back the same BIO lets the transfer go on over it, so an "https" test speaks plain
  // text with the scripted server.
  return bio;
}

// A header list the way the caller builds it.
class Headers {
 public:
  // The vector is filled completely before any address is taken. Pushing &cv in the first loop
  // would leave the stack with dangling pointers as soon as push_back moved the elements. The
  // strings are not copied, so they must outlive the object, as the literals used here do.
  Headers(std::initializer_list<std::pair<const char*, const char*>> items) {
    for (const auto& [n, v] : items)
      values_.push_back({nullptr, const_cast<char*>(n), const_cast<char*>(v)});
    sk_ = TESSREL_sk_new_null();
    for (CONF_VALUE& cv : values_) TESSREL_sk_push(sk_, &cv);
  }
  // Frees the stack alone; the entries it points to belong to values_.
  ~Headers() { TESSREL_sk_free(sk_); }
  const TESSREL_STACK* get() const { return sk_; }

 private:
  std::vector<CONF_VALUE> values_;
  TESSREL_STACK* sk_ = nullptr;
};

using HttpClientTest = SocketTest;

TEST_F(HttpClientTest, TransferKeepsTheConnectionWhileTheServerDoes) {
  // The false argument leaves the server's side open after a reply. The first two replies use it
  // and give a length, and the third is HTTP/1.0 with a body that ends with the connection.
  HttpServer srv(
      {reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst", false),
       reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string("\x30\x01Z", 3), false),
       reply("HTTP/1.0 200 OK\r\n\r\n" + std::string("\x30\x00", 2))});
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
  const std::string port = port_text(srv);
  BIO* body = BIO_new_mem_buf("abc", 3);
  BIO* resp = TSRL_HTTP_transfer(&rctx, "127.0.0.1", port.c_str(), "/one", 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 0, nullptr, "text/plain", body,
                                 nullptr, 0, 0, 10, 1);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(take(resp, 5), "first");
  BIO_free(resp);
  ASSERT_NE(rctx, nullptr);  // HTTP/1.1 without "Connection: close" keeps it
  BIO_free(body);

  // With a live rctx the server and port can be null, because the request goes over the connection
  // already held. The path "two" gets its leading slash from the client, as the request text below
  // shows.
  resp = TSRL_HTTP_transfer(&rctx, nullptr, nullptr, "two", 0, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, 0, 10, 1);
  ASSERT_NE(resp, nullptr);
  // The header bytes 30 01 announce one content byte, so the whole answer is three bytes even
  // though the connection stays open behind it.
  EXPECT_EQ(take(resp), std::string("\x30\x01Z", 3));
  BIO_free(resp);
  ASSERT_NE(rctx, nullptr);

  resp =
      TSRL_HTTP_transfer(&rctx, nullptr, nullptr, "/three", 0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, 0, 10, 1);
  ASSERT_NE(resp, nullptr);
  BIO_free(resp);
  EXPECT_EQ(rctx, nullptr);  // HTTP/1.0: closed
  // One connection for three requests is the proof of reuse; the bodies alone would also match if
  // the client had connected three times.
  EXPECT_EQ(srv.connections(), 1);
  const std::vector<std::string> reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The body makes this a POST, and its three bytes give the Content-Length. The second request
  // has no body, so it is a GET without the two content headers. Both ask for keep-alive although
  // the request line says HTTP/1.0.
  EXPECT_EQ(reqs[0],
            "POST /one HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
            "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(reqs[1], "GET /two HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
}

// A server that says keep-alive but ends its body with the close (no Content-Length) cannot
// carry the next request: the body ends the connection, and the next transfer connects anew
// (RFC 9112 section 9.3).
TEST_F(HttpClientTest, ABodyEndedByTheCloseEndsTheConnection) {
  const std::string obj("\x30\x01Z", 3);
  // The first reply claims keep-alive but gives no length, so just the close marks its end. The
  // second has a length of 3.
  HttpServer srv({reply("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n" + obj),
                  reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + obj)});
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
  const std::string port = port_text(srv);
  // Both rounds pass the same rctx together with the server and port, so the second transfer has
  // what it needs to connect again if the first connection is gone.
  for (const char* path : {"/ir", "/certConf"}) {
    SCOPED_TRACE(path);
    BIO* body = BIO_new_mem_buf("abc", 3);
    BIO* resp = TSRL_HTTP_transfer(&rctx, "127.0.0.1", port.c_str(), path, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                   "application/pkixcmp", body, nullptr, 1, 0, 10, 1);
    BIO_free(body);
    ASSERT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
    EXPECT_EQ(take(resp), obj);
    BIO_free(resp);
  }
  // Two requests over two connections: the keep-alive header alone did not keep the first one.
  EXPECT_EQ(srv.connections(), 2);
  EXPECT_EQ(srv.requests().size(), 2u);
  // The second answer has a length and no "Connection: close", so the client may still hold that
  // connection, and the test has to release it.
  TSRL_HTTP_close(rctx, 1);
}

TEST_F(HttpClientTest, FailedTransferClosesAndNamesTheServer) {
  HttpServer srv({reply("HTTP/1.1 404 Not Found\r\n\r\n")});
  Callback cb;
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
  const std::string port = port_text(srv);
  // The 1 after the path asks for TLS. log_and_pass satisfies that without encrypting, so the
  // plain scripted server can answer.
  BIO* resp = TSRL_HTTP_transfer(&rctx, "127.0.0.1", port.c_str(), "/x", 1, nullptr, nullptr,
                                 nullptr, nullptr, log_and_pass, &cb, 0, nullptr, nullptr, nullptr,
                                 nullptr, 0, 0, 10, 1);
  EXPECT_EQ(resp, nullptr);
  EXPECT_EQ(rctx, nullptr);
  // On connecting, the callback gets connect 1 with detail 1 for TLS. On closing it gets connect
  // 0, with detail 0 because the transfer failed.
  const std::vector<std::pair<int, int>> want = {{1, 1}, {0, 0}};
  EXPECT_EQ(cb.calls, want);
  const char* data = nullptr;
  int flags = 0;
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  // The errors are stacked: the status 404 queued HTTP_R_RECEIVED_ERROR first, and the transfer
  // added HTTP_R_ERROR_RECEIVING on top. Peeking at both ends checks the order.
  EXPECT_EQ(ERR_GET_REASON(e), HTTP_R_ERROR_RECEIVING);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), HTTP_R_RECEIVED_ERROR);
  // The data goes to the newest error.
  EXPECT_EQ(std::string(data), "server=https://127.0.0.1:" + port);
  ERR_clear_error();
}

TEST_F(HttpClientTest, OpenArguments) {
  // TLS without a callback fails before any connection is made.
  EXPECT_EQ(TSRL_HTTP_open("127.0.0.1", "1", nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                           nullptr, 0, 0),
            nullptr);
  // ERR_get_error removes the entry it returns, so the 0 from the next call shows that exactly one
  // error was queued.
  const unsigned long tls_err = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(tls_err), HTTP_R_TLS_NOT_ENABLED);
  EXPECT_EQ(ERR_get_error(), 0u);
  BIO* m = BIO_new(BIO_s_mem());
  struct Case {
    const char* server;
    const char* proxy;
    BIO* bio;
    BIO* rbio;
    TSRL_HTTP_bio_cb_t cb;
    int reason;
  };
  // In turn: a read BIO without a write BIO, a callback together with two given BIOs, a proxy
  // together with a given BIO, neither a server nor a BIO, and a server name with a line break,
  // which would otherwise put a header of its own into the request.
  const Case cases[] = {
      {"127.0.0.1", nullptr, nullptr, m, nullptr, ERR_R_PASSED_INVALID_ARGUMENT},
      {"127.0.0.1", nullptr, m, m, log_and_pass, ERR_R_PASSED_INVALID_ARGUMENT},
      {"127.0.0.1", "http://p:1", m, nullptr, nullptr, ERR_R_PASSED_INVALID_ARGUMENT},
      {nullptr, nullptr, nullptr, nullptr, nullptr, ERR_R_PASSED_NULL_PARAMETER},
      {"srv\r\nX: 1", nullptr, nullptr, nullptr, nullptr, ERR_R_PASSED_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    Callback log;
    EXPECT_EQ(
        TSRL_HTTP_open(c.server, nullptr, c.proxy, nullptr, 0, c.bio, c.rbio, c.cb, &log, 0, 0),
        nullptr);
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(c.reason));
    // An empty log shows that the arguments were refused before the callback was told of a
    // connection.
    EXPECT_TRUE(log.calls.empty());
  }
  // A failed open leaves the given BIOs with the caller, so m is still the test's to free after
  // all the rows.
  BIO_free(m);
  ERR_clear_error();
}

TEST_F(HttpClientTest, ThroughAPlainProxyTheTargetIsAbsolute) {
  HttpServer proxy({reply("HTTP/1.0 200 OK\r\n\r\nbody")});
  const std::string purl = "http://" + proxy.host_port();
  // The name "srv" never has to resolve: the client connects to the proxy and only writes the name
  // into its request.
  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_open("srv", "8080", purl.c_str(), nullptr, 0, nullptr,
                                           nullptr, nullptr, nullptr, 0, 10);
  ASSERT_NE(rctx, nullptr);
  ASSERT_EQ(TSRL_HTTP_set1_request(rctx, "ocsp", nullptr, nullptr, nullptr, nullptr, 0, 0, -1, 0),
            1);
  BIO* resp = TSRL_HTTP_exchange(rctx, nullptr);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(take(resp), "body");
  BIO_free(resp);
  EXPECT_EQ(TSRL_HTTP_close(rctx, 1), 1);
  const std::vector<std::string> reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The target's port 8080 appears in the absolute request line but not in Host. No keep-alive was
  // asked for, so there is no Connection header either.
  EXPECT_EQ(reqs[0], "GET http://srv:8080/ocsp HTTP/1.0\r\nHost: srv\r\n\r\n");
}

// Our GET is HTTP/1.0 without keep-alive: a redirect's connection carries the next request only
// when the server said it stays and where the redirect ends; otherwise a new connection does,
// and nothing the first one brought is read as the answer (RFC 9112 sections 6.3 and 9.3).
TEST_F(HttpClientTest, GetFollowsRedirectionsToAnswersOfTheirOwn) {
  // The answer that waits behind the refused redirect at the end of this test; it is there so that
  // following that redirect would succeed and be noticed.
  const std::string real = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nthere";
  struct Case {
    const char* name;
    HttpReply redirect;
    int connections;
  };
  // The count is 1 when the redirect's connection is used again and 2 when a new one is made. The
  // first row alone gets 1: HTTP/1.1, a length of 0 and nothing sent after it. Four body bytes,
  // "gone", are enough for a new connection even where the server keeps the old one open, and so
  // are extra bytes after an empty body.
  const Case cases[] = {
      {"kept, with no body",
       reply("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n", false), 1},
      {"HTTP/1.0, no body, closed", reply("HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n"), 2},
      // A length of its own, but the server did not say the connection stays.
      {"HTTP/1.0, an empty body of its length, closed",
       reply("HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n"), 2},
      {"kept, ended by the close", reply("HTTP/1.1 302 Found\r\nLocation: /new\r\n\r\n", false), 2},
      {"a body of its length",
       reply("HTTP/1.0 301 Moved\r\nLocation: /new\r\nContent-Length: 4\r\n\r\ngone"), 2},
      {"kept, a body of its length",
       reply("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 4\r\n\r\ngone", false), 2},
      // A body that looks like the next answer, for a request not yet made.
      {"a false answer as body",
       reply("HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n"
             "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nFAKE"),
       2},
      {"kept, a false answer as body",
       reply("HTTP/1.1 302 Found\r\nLocation: /new\r\n\r\n"
             "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nFAKE",
             false),
       2},
      // Sent before the next request, so no answer to it.
      {"kept, a false answer after the empty body",
       reply("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n"
             "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nFAKE",
             false),
       2},
  };
  // The caller's Host takes the place of the client's own, so each expected request has a single
  // Host line. Both headers go out again after the redirect, because "/new" stays with the same
  // origin.
  const Headers hdrs({{"X-Token", "secret"}, {"Host", "given"}});
  for (const Case& c : cases) {
    for (const int asn1 : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (asn1 ? ", ASN.1" : ""));
      // In ASN.1 mode the body has to be one DER element: 30 03 announces three content bytes,
      // which makes five in all.
      const std::string body = asn1 ? std::string("\x30\x03\x02\x01\x05", 5) : "there";
      HttpServer srv({c.redirect, reply("HTTP/1.0 200 OK\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body)});
      const std::string url = "http://" + srv.host_port() + "/old";
      BIO* resp = TSRL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                0, hdrs.get(), nullptr, asn1, 100000, 10);
      EXPECT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
      if (resp != nullptr) {
        EXPECT_EQ(take(resp), body);
      }
      BIO_free(resp);
      EXPECT_EQ(srv.connections(), c.connections);
      // The requests are the same whether one connection carried them or two; just the connection
      // count differs between the rows.
      EXPECT_EQ(srv.requests(),
                std::vector<std::string>(
                    {"GET /old HTTP/1.0\r\nX-Token: secret\r\nHost: given\r\n\r\n",
                     "GET /new HTTP/1.0\r\nX-Token: secret\r\nHost: given\r\n\r\n"}));
      ERR_clear_error();
    }
  }
  // A transfer coding beside a length leaves the redirect's end unknown: refused, as any
  // answer's, and the redirect is not followed.
  for (const int asn1 : {0, 1}) {
    SCOPED_TRACE(asn1 ? "a transfer coding and a length, ASN.1" : "a transfer coding and a length");
    HttpServer srv({reply("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                          false),
                    reply(real)});
    const std::string url = "http://" + srv.host_port() + "/old";
    EXPECT_EQ(TSRL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                            nullptr, nullptr, asn1, 100000, 10),
              nullptr);
    const std::vector<unsigned long> errs = drain_errors();
    // Searches the whole queue, since the outer calls may add errors of their own on top of the
    // parser's.
    EXPECT_NE(std::find_if(errs.begin(), errs.end(),
                           [](unsigned long e) {
                             return ERR_GET_LIB(e) == ERR_LIB_HTTP &&
                                    ERR_GET_REASON(e) == HTTP_R_RESPONSE_PARSE_ERROR;
                           }),
              errs.end());
    // A single request shows that "/new" was never asked for.
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

// A body of an announced length is taken exactly that long and within the time-out, as one
// without a length is; a length beside a transfer coding is refused (RFC 9112 section 6.3).
TEST_F(HttpClientTest, BodiesOfAnAnnouncedLengthAreTakenExactlyInTime) {
  struct Case {
    const char* name;
    // The pieces are sent one after another with pause_ms between them. The status line is put in
    // front of the first one below, so a piece that starts with "\r\n" ends the headers at once
    // and gives an answer without a length.
    std::vector<std::string> pieces;  // after "HTTP/1.0 200 OK\r\n"
    int pause_ms;
    bool hold;         // the server keeps the connection silent after the pieces
    const char* body;  // nullptr: refused
    // The library is compared along with the reason, because reason numbers of different libraries
    // may coincide.
    int lib;
    int reason;
  };
  const std::string drip(60, 'x');
  // The header and then 60 single bytes at 100 ms apart last about 6 seconds, well past the
  // 2-second time-out, though no single wait comes near it. The row therefore fails if the
  // time-out is restarted with each byte received instead of covering the whole transfer.
  std::vector<std::string> dripping = {"Content-Length: 100\r\n\r\n"};
  for (char ch : drip) dripping.emplace_back(1, ch);
  const Case cases[] = {
      {"short",
       {"Content-Length: 100\r\n\r\nhello"},
       0,
       false,
       nullptr,
       ERR_LIB_HTTP,
       HTTP_R_FAILED_READING_DATA},
      {"long", {"Content-Length: 2\r\n\r\nhello"}, 0, false, "he", 0, 0},
      {"zero", {"Content-Length: 0\r\n\r\nhello"}, 0, false, "", 0, 0},
      {"exact", {"Content-Length: 5\r\n\r\nhello"}, 0, false, "hello", 0, 0},
      {"with a transfer coding",
       {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
       0,
       false,
       nullptr,
       ERR_LIB_HTTP,
       HTTP_R_RESPONSE_PARSE_ERROR},
      {"held",
       {"Content-Length: 100\r\n\r\nhello"},
       0,
       true,
       nullptr,
       ERR_LIB_BIO,
       BIO_R_TRANSFER_TIMEOUT},
      {"dripping", dripping, 100, false, nullptr, ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT},
      {"held, no length", {"\r\nhello"}, 0, true, nullptr, ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT},
  };
  constexpr int kTimeout = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r;
    r.pieces = c.pieces;
    r.pieces.front().insert(0, "HTTP/1.0 200 OK\r\n");
    r.pause_ms = c.pause_ms;
    r.hold = c.hold;
    HttpServer srv({r});
    const std::string url = "http://" + srv.host_port() + "/x";
    const uint64_t start = tsrl_time_now();
    BIO* resp = TSRL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, nullptr, 0, 100000, kTimeout);
    const double seconds = static_cast<double>(tsrl_time_now() - start) / 1e9;
    EXPECT_LT(seconds, kTimeout + 10.0);  // generous: the time-out holds
    // Emptied here for every row, so an error left by one case cannot satisfy the search in the
    // next.
    const std::vector<unsigned long> errs = drain_errors();
    if (c.body != nullptr) {
      ASSERT_NE(resp, nullptr);
      // A memory BIO means the body was read in full before the call returned, so its length has
      // been checked by the time the caller sees it.
      EXPECT_EQ(BIO_method_type(resp), BIO_TYPE_MEM);  // not the connection
      EXPECT_EQ(take(resp), c.body);
    } else {
      EXPECT_EQ(resp, nullptr);
      bool found = false;
      for (const unsigned long e : errs)
        found = found || (ERR_GET_LIB(e) == c.lib && ERR_GET_REASON(e) == c.reason);
      EXPECT_TRUE(found);
    }
    BIO_free(resp);
  }
}

// Without a time-out a refused connection is tried again after a nap, never at once: the port
// refuses until the sixth try, which finds it listening.
struct ConnectTries {
  // Shared between the test and the BIO callback: the server to start, the number of tries, and
  // the times of the first and the sixth.
  HttpServer* srv = nullptr;
  int tries = 0;
  uint64_t first = 0;
  uint64_t sixth = 0;
};
long count_connect_tries(BIO* b, int oper, const char*, size_t, int argi, long, int ret, size_t*) {
  auto* t = reinterpret_cast<ConnectTries*>(BIO_get_callback_arg(b));
  // Plain BIO_CB_CTRL matches the call made before the operation; the one after it carries
  // BIO_CB_RETURN as well. Each try is thus counted once and before it connects, so listen_now()
  // on the sixth lets that same try succeed. Tries beyond the sixth are counted but change
  // nothing.
  if (oper == BIO_CB_CTRL && argi == BIO_C_DO_STATE_MACHINE && ++t->tries <= 6) {
    const uint64_t now = tsrl_time_now();
    if (t->tries == 1) t->first = now;
    if (t->tries == 6) {
      t->sixth = now;
      t->srv->listen_now();
    }
  }
  // Passing ret through leaves the operation and its result as they would be without the callback.
  return ret;
}

TEST_F(HttpClientTest, WithoutATimeOutARefusedConnectionIsRetriedAfterANap) {
  // The true argument sets the server up without listening, so its port is known but refuses
  // connections until listen_now() is called.
  HttpServer srv({reply("HTTP/1.0 404 Not Found\r\n\r\n")}, true);
  ConnectTries tries;
  tries.srv = &srv;
  BIO* conn = BIO_new_connect(srv.host_port().c_str());
  ASSERT_NE(conn, nullptr);
  BIO_set_callback_ex(conn, count_connect_tries);
  BIO_set_callback_arg(conn, reinterpret_cast<char*>(&tries));
  const std::string url = "http://" + srv.host_port() + "/x.der";
  // The time-out of 0 means no limit, which selects the retry loop under test. The certificate is
  // never loaded, since the server answers 404; that error proves that the request got through in
  // the end.
  EXPECT_EQ(X509_load_http(url.c_str(), conn, nullptr, 0), nullptr);
  bool told_404 = false;
  for (const unsigned long e : drain_errors())
    told_404 = told_404 || ERR_GET_REASON(e) == HTTP_R_RECEIVED_ERROR;
  EXPECT_TRUE(told_404);
  BIO_free_all(conn);
  EXPECT_EQ(srv.requests().size(), 1u);
  // Must hold before the times are compared: with fewer tries, sixth would still be 0 and the
  // unsigned subtraction would wrap to a huge number that passes.
  ASSERT_GE(tries.tries, 6);
  // Five naps of 100 ms lie between the first try and the sixth; at once would be microseconds.
  EXPECT_GE(static_cast<double>(tries.sixth - tries.first) / 1e9, 0.4);
}

double thread_cpu_seconds() {
  // This clock advances just while the calling thread runs, so time spent asleep on a socket does
  // not count.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A blocking exchange without a deadline over a non-blocking connection waits for a silent
// server on the socket, not in a busy loop.
TEST_F(HttpClientTest, WaitingWithoutADeadlineDoesNotSpin) {
  HttpReply r;
  // The empty first piece puts the pause ahead of the first real byte, so the client meets a
  // server that has said nothing at all.
  r.pieces = {"", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  r.pause_ms = 1500;  // silent for that long after the request
  HttpServer srv({r});
  BIO* conn = BIO_new_connect(srv.host_port().c_str());
  ASSERT_NE(conn, nullptr);
  ASSERT_GT(BIO_do_connect_retry(conn, 10, -1), 0);  // a time-out: non-blocking
  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_REQ_CTX_new(conn, conn, 0);
  ASSERT_NE(rctx, nullptr);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx, 0, nullptr, nullptr, "/ocsp"), 1);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx, nullptr, 0, 0, 0), 1);  // no deadline
  const uint64_t wall_start = tsrl_time_now();
  const double cpu_start = thread_cpu_seconds();
  // This one call sends the request, waits through the silence and reads the answer, so the two
  // clocks around it cover the whole wait.
  BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx);
  const double cpu = thread_cpu_seconds() - cpu_start;
  const double wall = static_cast<double>(tsrl_time_now() - wall_start) / 1e9;
  ASSERT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
  EXPECT_EQ(take(resp), "ok");
  // The pause is 1.5 seconds, so at least 1 second must have passed; otherwise there was no wait
  // to measure and the CPU check below would mean nothing.
  EXPECT_GE(wall, 1.0);
  // For a wait of 1.5 seconds the limit is 0.375 seconds of CPU time.
  EXPECT_LT(cpu, 0.25 * wall);  // a spinning wait takes nearly all of it
  // The request context goes first because it refers to conn, which the test made and frees
  // itself.
  TSRL_HTTP_REQ_CTX_free(rctx);
  BIO_free_all(conn);
}

TEST_F(HttpClientTest, HeadersStayWithTheirOrigin) {
  // Another origin (another port here) does not see the caller's headers, which may carry
  // credentials; the first origin sees them again after a redirection of its own.
  HttpServer other({reply("HTTP/1.0 200 OK\r\n\r\nelsewhere")});
  HttpServer srv(
      {reply("HTTP/1.1 302 Found\r\nLocation: http://" + other.host_port() + "/o\r\n\r\n")});
  const std::string url = "http://" + srv.host_port() + "/a";
  const Headers hdrs({{"Authorization", "Bearer secret"}});
  BIO* resp = TSRL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                            hdrs.get(), nullptr, 0, 0, 10);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(take(resp), "elsewhere");
  BIO_free(resp);
  ASSERT_EQ(srv.requests().size(), 1u);
  // No Host was given this time, so the client adds its own after the caller's headers.
  EXPECT_EQ(srv.requests()[0],
            "GET /a HTTP/1.0\r\nAuthorization: Bearer secret\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(other.requests().size(), 1u);
  // The request to the other port has the client's Host but no Authorization line.
  EXPECT_EQ(other.requests()[0], "GET /o HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");

  // The port is not known until the server exists, so the script holds {port} and the server fills
  // in its own. The Location is a full URL, which shows that the origin is compared by its parts
  // and not by whether the redirect was relative.
  HttpServer same({reply("HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:{port}/b\r\n\r\n"),
                   reply("HTTP/1.0 200 OK\r\n\r\nback")});
  const std::string url2 = "http://" + same.host_port() + "/a";
  resp = TSRL_HTTP_get(url2.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                       hdrs.get(), nullptr, 0, 0, 10);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(take(resp), "back");
  BIO_free(resp);
  // The headers follow the origin, not the connection: they are sent again although a new
  // connection was made.
  EXPECT_EQ(same.connections(), 2);
  ASSERT_EQ(same.requests().size(), 2u);
  EXPECT_EQ(same.requests()[1],
            "GET /b HTTP/1.0\r\nAuthorization: Bearer secret\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(HttpClientTest, RedirectionLimits) {
  struct Case {
    const char* name;
    bool tls;
    std::string location;
    int replies;
    int pause_ms;
    int timeout;
    int jump_seconds;
    int reason;
  };
  // The fifty scripted redirects meet fifty requests: the first GET and 49 followed redirects. The
  // fiftieth redirect is refused without another request. In the second row nothing needs to
  // listen on port 1, because the step from https to http is refused before connecting.
  const Case cases[] = {
      {"50 redirections", false, "/again", 50, 0, 10, 0, HTTP_R_TOO_MANY_REDIRECTIONS},
      {"https to http", true, "http://127.0.0.1:1/", 1, 0, 10, 0,
       HTTP_R_REDIRECTION_FROM_HTTPS_TO_HTTP},
      // The clock passes the deadline while the first exchange runs.
      {"deadline passed", false, "/late", 1, 0, 3, 20, HTTP_R_RETRY_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HttpReply> script;
    for (int i = 0; i < c.replies; ++i) {
      HttpReply r;
      r.pieces = {"HTTP/1.1 302 Found\r\n", "Location: " + c.location + "\r\n\r\n"};
      r.pause_ms = c.pause_ms;
      r.close_after = false;
      script.push_back(r);
    }
    HttpServer srv(script);
    Callback cb;
    // In the last row the callback moves the clock 20 seconds forward while connecting, far beyond
    // the time-out of 3, so the test reaches the deadline without waiting for it.
    cb.jump_seconds = c.jump_seconds;
    const std::string url = std::string(c.tls ? "https://" : "http://") + srv.host_port() + "/";
    EXPECT_EQ(TSRL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, log_and_pass, &cb, 0,
                            nullptr, nullptr, 0, 0, c.timeout),
              nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    // No request may go out beyond the scripted ones, so the refused redirect was not even tried.
    EXPECT_EQ(static_cast<int>(srv.requests().size()), c.replies);
    ASSERT_FALSE(cb.calls.empty());
    EXPECT_EQ(cb.calls.back(), std::make_pair(0, 0));  // told of the failure when closed
    ERR_clear_error();
    // Drops the moved clock again, so that a jump does not reach the tests that run later in the
    // same process.
    host::fake::set_system_time(std::nullopt);
  }
}

struct UrlCase {
  const char* url;
  bool ok;
  const char* scheme;
  const char* user;
  const char* host;
  const char* port;
  int port_num;
  const char* path;  // with a query output
  const char* query;
  const char* frag;
  // When no query output is asked for, the query stays in the path: "/a/b?x=1#f" gives "/a/b?x=1",
  // with the fragment behind the query cut off.
  const char* path_no_query;  // without one
  std::vector<int> reasons;   // on failure, oldest first
};

TEST_F(HttpClientTest, ParseUrlCases) {
  const UrlCase cases[] = {
      {"https://user@srv:8443/a/b?x=1#f",
       true,
       "https",
       "user",
       "srv",
       "8443",
       8443,
       "/a/b",
       "x=1",
       "f",
       "/a/b?x=1",
       {}},
      {"srv", true, "", "", "srv", "0", 0, "/", "", "", "/", {}},
      {"[10.1.2.3]:81/p", true, "", "", "[10.1.2.3]", "81", 81, "/p", "", "", "/p", {}},
      // A "?" is looked for before the "#": one inside the fragment starts a query.
      {"http://srv#frag?no", true, "http", "", "srv", "0", 0, "/#frag", "no", "", "/#frag?no", {}},
      {"http://srv?q#f", true, "http", "", "srv", "0", 0, "/", "q", "f", "/?q", {}},
      {"http://srv/p/@evil/x",
       true,
       "http",
       "",
       "srv",
       "0",
       0,
       "/p/@evil/x",
       "",
       "",
       "/p/@evil/x",
       {}},
      {"http://srv/a:80", true, "http", "", "srv", "0", 0, "/a:80", "", "", "/a:80", {}},
      {"[10.1.2.3",
       false,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       0,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {HTTP_R_ERROR_PARSING_URL}},
      {"srv:70000",
       false,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       0,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {HTTP_R_INVALID_PORT_NUMBER}},
      {"srv:",
       false,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       0,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {HTTP_R_INVALID_PORT_NUMBER}},
      {"srv:80x",
       false,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       0,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {HTTP_R_INVALID_URL_PATH, HTTP_R_ERROR_PARSING_URL}},
      {"://srv",
       false,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       0,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {HTTP_R_ERROR_PARSING_URL}},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    // The pointers start without a value because the parser is expected to set every output, on
    // failure too. port_num starts at -1 so that the 0 expected after a failure is known to have
    // been written.
    char *scheme, *user, *host, *port, *path, *query, *frag, *path2;
    int port_num = -1;
    const int ok =
        TSRL_parse_url(c.url, &scheme, &user, &host, &port, &port_num, &path, &query, &frag);
    std::vector<int> reasons;
    // Takes the errors out oldest first, the order in which the table lists them, and leaves the
    // queue empty for the next row.
    for (unsigned long e; (e = ERR_get_error()) != 0;) reasons.push_back(ERR_GET_REASON(e));
    EXPECT_EQ(ok == 1, c.ok);
    EXPECT_EQ(reasons, c.reasons);
    if (!c.ok) {
      EXPECT_EQ(scheme, nullptr);
      EXPECT_EQ(host, nullptr);
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(port_num, 0);
      // After a failure the outputs are null, so there is nothing to free.
      continue;
    }
    EXPECT_STREQ(scheme, c.scheme);
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(host, c.host);
    EXPECT_STREQ(port, c.port);
    EXPECT_EQ(port_num, c.port_num);
    EXPECT_STREQ(path, c.path);
    EXPECT_STREQ(query, c.query);
    EXPECT_STREQ(frag, c.frag);
    // Each output is a separate allocation that the caller owns.
    for (char* p : {scheme, user, host, port, path, query, frag})
      CRYPTO_free(p, __FILE__, __LINE__);
    // The same URL again with just the path asked for; the outputs passed as null must be
    // accepted.
    ASSERT_EQ(TSRL_parse_url(c.url, nullptr, nullptr, nullptr, nullptr, nullptr, &path2, nullptr,
                             nullptr),
              1);
    EXPECT_STREQ(path2, c.path_no_query);
    CRYPTO_free(path2, __FILE__, __LINE__);
  }
}

TEST_F(HttpClientTest, HttpParseUrlSchemesAndDefaultPorts) {
  struct Case {
    const char* url;
    int ok;
    int ssl;
    const char* port;
    int port_num;
  };
  const Case cases[] = {
      {"srv", 1, 0, "80", 80},           {"http://srv", 1, 0, "80", 80},
      {"https://srv", 1, 1, "443", 443}, {"https://srv:80/", 1, 1, "80", 80},
      {"ftp://srv", 0, 0, nullptr, 0},   {"HTTPS://srv", 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Both start at -1, so the zeros expected after a refused scheme show that the outputs were
    // reset and not merely left alone.
    int ssl = -1, port_num = -1;
    char* port = nullptr;
    char* host = nullptr;
    EXPECT_EQ(TSRL_HTTP_parse_url(c.url, &ssl, nullptr, &host, &port, &port_num, nullptr, nullptr,
                                  nullptr),
              c.ok);
    EXPECT_EQ(ssl, c.ssl);
    EXPECT_EQ(port_num, c.port_num);
    if (c.ok) {
      EXPECT_STREQ(port, c.port);
      EXPECT_STREQ(host, "srv");
    } else {
      EXPECT_EQ(port, nullptr);
      EXPECT_EQ(host, nullptr);
      const unsigned long e = ERR_get_error();
      EXPECT_EQ(ERR_GET_REASON(e), HTTP_R_INVALID_URL_SCHEME);
    }
    CRYPTO_free(port, __FILE__, __LINE__);
    CRYPTO_free(host, __FILE__, __LINE__);
  }
  ERR_clear_error();
}

TEST_F(HttpClientTest, ProxyFromArgumentsAndEnvironment) {
  // With all six variables gone, the table below depends on its arguments alone.
  for (const char* v :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    host::fake::unset_env(v);
  struct Case {
    const char* proxy;
    const char* no_proxy;
    const char* server;
    int tls;
    const char* want;  // null: no proxy
  };
  // An entry of no_proxy must match the whole name: "srv" excludes neither "sr" nor "srv2". A hit
  // inside a longer entry does not end the search, so "xsrv,srv" still excludes "srv". Commas,
  // spaces and tabs separate entries, brackets around the server are ignored, and an empty server
  // name does not match the gap in "a,,b". An empty proxy or a null server means no proxy.
  const Case cases[] = {
      {"p:1", "srv, other", "srv", 0, nullptr},
      {"p:1", "srv, other", "other", 0, nullptr},
      {"p:1", "srv, other", "sr", 0, "p:1"},
      {"p:1", "srv, other", "srv2", 0, "p:1"},
      {"p:1", "xsrv,srv", "srv", 0, nullptr},
      {"p:1", "a srvb\tsrv", "srv", 0, nullptr},
      {"p:1", "10.1.2.3", "[10.1.2.3]", 0, nullptr},
      {"p:1", "", "srv", 0, "p:1"},
      {"p:1", "a,,b", "", 0, "p:1"},
      {"", nullptr, "srv", 0, nullptr},
      {"p:1", nullptr, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy ? c.no_proxy : "-") + " / " + (c.server ? c.server : "-"));
    const char* got = TSRL_HTTP_adapt_proxy(c.proxy, c.no_proxy, c.server, c.tls);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.want);
  }

  // From here the arguments are null and the environment decides. HTTPS_PROXY serves TLS requests
  // alone, so the plain request on the third line finds no proxy.
  host::fake::set_env("HTTPS_PROXY", "tlsproxy:3128");
  EXPECT_STREQ(TSRL_HTTP_adapt_proxy(nullptr, nullptr, "srv", 1), "tlsproxy:3128");
  EXPECT_EQ(TSRL_HTTP_adapt_proxy(nullptr, nullptr, "srv", 0), nullptr);
  host::fake::set_env("HTTP_PROXY", "plainproxy:8080");
  EXPECT_STREQ(TSRL_HTTP_adapt_proxy(nullptr, nullptr, "srv", 0), "plainproxy:8080");
  // The lower-case variable wins while HTTP_PROXY is still set.
  host::fake::set_env("http_proxy", "lower:1");
  EXPECT_STREQ(TSRL_HTTP_adapt_proxy(nullptr, nullptr, "srv", 0), "lower:1");
  host::fake::set_env("NO_PROXY", "srv");
  EXPECT_EQ(TSRL_HTTP_adapt_proxy(nullptr, nullptr, "srv", 0), nullptr);
  // The lower-case list replaces the upper-case one and is not joined with it: NO_PROXY still
  // names "srv", yet the proxy is used again.
  host::fake::set_env("no_proxy", "elsewhere");
  EXPECT_STREQ(TSRL_HTTP_adapt_proxy(nullptr, nullptr, "srv", 0), "lower:1");
  // Removes each variable set above, so that later tests do not pick up these proxies; https_proxy
  // was never set.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    host::fake::unset_env(v);
}

}  // namespace
