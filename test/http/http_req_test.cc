// The HTTP request context: request lines and header blocks as they go onto the wire, the checks
// on texts that come from outside, and the response parser against a scripted server on
// 127.0.0.1 (status codes, keep-alive, content types, DER framing, limits, slow and closing
// peers), plus non-blocking steps over a memory BIO that is fed piece by piece.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/timer.h"
#include "support/hex.h"
#include "support/http_server.h"
#include "support/socket_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

using tsrl::test::HttpReply;
using tsrl::test::HttpServer;
using tsrl::test::reply;
using tsrl::test::SocketTest;

std::string hex_of(const std::string& s) {
  return tsrl::test::to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string mem_text(BIO* mem) {
  char* data = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The reason of the newest error with its data, the queue emptied.
struct LastError {
  int lib = 0;
  int reason = 0;
  std::string data;
};
LastError last_error() {
  LastError e;
  const char* data = nullptr;
  int flags = 0;
  const unsigned long code = ERR_peek_last_error_data(&data, &flags);
  if (code != 0) {
    e.lib = ERR_GET_LIB(code);
    e.reason = ERR_GET_REASON(code);
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0) e.data = data;
  }
  ERR_clear_error();
  return e;
}

class HttpReqTest : public SocketTest {
 protected:
  void TearDown() override {
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
    SocketTest::TearDown();
  }

  // A context over a new connection to the server with its request line written.
  TSRL_HTTP_REQ_CTX* open(const HttpServer& srv, int post = 0, int buf_size = 0) {
    conn_ = BIO_new_connect(srv.host_port().c_str());
    EXPECT_NE(conn_, nullptr);
    EXPECT_EQ(BIO_do_connect(conn_), 1);
    rctx_ = TSRL_HTTP_REQ_CTX_new(conn_, conn_, buf_size);
    EXPECT_NE(rctx_, nullptr);
    EXPECT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx_, post, nullptr, nullptr, "/p"), 1);
    return rctx_;
  }

  TSRL_HTTP_REQ_CTX* rctx_ = nullptr;
  BIO* conn_ = nullptr;
};

// What one request looks like on the wire: the context writes into a memory BIO and reads a
// canned reply from another.
std::string wire_request(int post, const char* server, const char* port, const char* path) {
  BIO* w = BIO_new(BIO_s_mem());
  BIO* r = BIO_new_mem_buf("HTTP/1.0 200 OK\r\n\r\n", -1);
  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_REQ_CTX_new(w, r, 0);
  std::string out = "(refused)";
  if (TSRL_HTTP_REQ_CTX_set_request_line(rctx, post, server, port, path) == 1 &&
      TSRL_HTTP_REQ_CTX_exchange(rctx) != nullptr)
    out = mem_text(w);
  TSRL_HTTP_REQ_CTX_free(rctx);
  BIO_free(w);
  BIO_free(r);
  return out;
}

TEST_F(HttpReqTest, RequestLines) {
  struct Case {
    int post;
    const char* server;
    const char* port;
    const char* path;
    const char* wire;
  };
  const Case cases[] = {
      {0, nullptr, nullptr, "ocsp", "GET /ocsp HTTP/1.0\r\n\r\n"},
      {0, "srv", "8080", "ocsp", "GET http://srv:8080/ocsp HTTP/1.0\r\n\r\n"},
      {0, "srv", nullptr, "/a", "GET http://srv/a HTTP/1.0\r\n\r\n"},
      {0, nullptr, nullptr, nullptr, "GET / HTTP/1.0\r\n\r\n"},
      {1, nullptr, nullptr, "/x", "POST /x HTTP/1.0\r\n\r\n"},
      {0, nullptr, nullptr, "http://h/y", "GET http://h/y HTTP/1.0\r\n\r\n"},
      {0, "srv", nullptr, "http://h/y", "(refused)"},
      // Texts from outside never end the line or start another one.
      {0, nullptr, nullptr, "/a b", "(refused)"},
      {0, nullptr, nullptr, "/a\r\nX-Evil: 1", "(refused)"},
      {0, nullptr, nullptr, "/a\x01", "(refused)"},
      {0, "srv\n", nullptr, "/", "(refused)"},
      {0, "s rv", nullptr, "/", "(refused)"},
      {0, "srv", "80\r", "/", "(refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(wire_request(c.post, c.server, c.port, c.path), c.wire);
  }
  ERR_clear_error();
}

TEST_F(HttpReqTest, HeaderBlockAndBody) {
  BIO* w = BIO_new(BIO_s_mem());
  BIO* r = BIO_new_mem_buf(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n", -1);
  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_REQ_CTX_new(w, r, 0);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx, 1, nullptr, nullptr, "/cmp"), 1);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-A", "one two"), 1);  // spaces are fine
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-Flag", nullptr), 1);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-Empty", ""), 1);
  // Header injection: refused, nothing written.
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-B", "v\r\nX-Evil: 1"), 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-B", "v\n"), 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-B", "v\x7f"), 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X B", "v"), 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X-B:", "v"), 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "X\r\nB", "v"), 0);
  EXPECT_EQ(last_error().reason, ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx, "text/plain", 0, 0, 1), 1);

  // A body: DER of a SEQUENCE { INTEGER 5 } through the ASN.1 item.
  const auto der = tsrl::test::from_hex("3003020105");
  const unsigned char* p = der.data();
  ASN1_VALUE* seq =
      ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_SEQUENCE_ANY_it());
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_set1_req(rctx, "app\r\nX: 1", ASN1_SEQUENCE_ANY_it(), seq), 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_set1_req(rctx, "application/pkixcmp", ASN1_SEQUENCE_ANY_it(), seq),
            1);
  ASN1_item_free(seq, ASN1_SEQUENCE_ANY_it());
  ERR_clear_error();

  BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx);
  // A body of an announced length (here none) is read into memory, as long as it says.
  EXPECT_EQ(resp, TSRL_HTTP_REQ_CTX_get0_mem_bio(rctx));
  const std::string expect_head =
      "POST /cmp HTTP/1.0\r\nX-A: one two\r\nX-Flag\r\nX-Empty: \r\n"
      "Connection: keep-alive\r\nConnection: keep-alive\r\n"
      "Content-Type: application/pkixcmp\r\nContent-Length: 5\r\n\r\n";
  EXPECT_EQ(mem_text(w), expect_head + std::string(der.begin(), der.end()));
  EXPECT_EQ(TSRL_HTTP_is_alive(rctx), 1);  // HTTP/1.1 without "Connection: close"
  TSRL_HTTP_REQ_CTX_free(rctx);
  BIO_free(w);
  BIO_free(r);
}

TEST_F(HttpReqTest, CallsInTheWrongState) {
  BIO* m = BIO_new(BIO_s_mem());
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_new(nullptr, m, 0), nullptr);
  EXPECT_EQ(last_error().reason, ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_REQ_CTX_new(m, m, 0);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_add1_header(rctx, "A", "b"), 0);  // no request line yet
  EXPECT_EQ(last_error().reason, ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_nbio(rctx), 0);
  EXPECT_EQ(last_error().reason, ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx, 0, nullptr, nullptr, "/"), 1);
  // A GET carries no body.
  BIO* body = BIO_new_mem_buf("x", 1);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_set1_req(rctx, "text/plain", ASN1_SEQUENCE_ANY_it(), nullptr), 0);
  EXPECT_EQ(last_error().reason, ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  BIO_free(body);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_get_resp_len(nullptr), 0u);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_get0_mem_bio(nullptr), nullptr);
  EXPECT_EQ(TSRL_HTTP_is_alive(nullptr), 0);
  TSRL_HTTP_REQ_CTX_free(nullptr);
  TSRL_HTTP_REQ_CTX_free(rctx);
  BIO_free(m);
  ERR_clear_error();
}

// One GET over a real connection: the step's result (through the blocking driver), the
// reason recorded and its data.
struct ResponseCase {
  const char* name;
  std::string response;
  const char* expected_ct;
  int asn1;
  int keep_alive;
  size_t max_resp_len;  // 0: leave the default
  bool ok;
  int reason;  // of the newest error when not ok (0: none)
  const char* data;
};

TEST_F(HttpReqTest, ResponsesFromAScriptedServer) {
  const std::string der260 = std::string("\x30\x82\x01\x00", 4) + std::string(256, 'A');
  const ResponseCase cases[] = {
      {"200 DER body",
       "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n" +
           std::string("\x30\x03\x02\x01\x05", 5),
       "application/ocsp-response", 1, 0, 0, true, 0, ""},
      {"content type with parameters",
       "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response; charset=x\r\n\r\n" +
           std::string("0\x00", 2),
       "application/ocsp-response", 1, 0, 0, true, 0, ""},
      {"other content type", "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp\r\n\r\n",
       "application/ocsp-response", 1, 0, 0, false, HTTP_R_UNEXPECTED_CONTENT_TYPE,
       "expected=application/ocsp-response, actual=application/ocsp"},
      {"no content type", "HTTP/1.0 200 OK\r\n\r\n", "application/ocsp-response", 1, 0, 0, false,
       HTTP_R_MISSING_CONTENT_TYPE, "expected=application/ocsp-response"},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n", nullptr, 0, 0, 0, false,
       HTTP_R_RECEIVED_ERROR, "code=404, reason=Not Found"},
      {"DER length 260", "HTTP/1.0 200 OK\r\n\r\n" + der260, nullptr, 1, 0, 0, true, 0, ""},
      {"Content-Length disagrees", "HTTP/1.0 200 OK\r\nContent-Length: 259\r\n\r\n" + der260,
       nullptr, 1, 0, 0, false, HTTP_R_INCONSISTENT_CONTENT_LENGTH,
       "ASN.1 length=260, Content-Length=259"},
      {"two Content-Lengths",
       "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n" + der260, nullptr, 1, 0,
       0, false, HTTP_R_INCONSISTENT_CONTENT_LENGTH, "Content-Length=7, then Content-Length=8"},
      // A hostile server sends more than the object: only the object is the response.
      {"more behind the object",
       "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n" +
           std::string("\x30\x05\x02\x03\x01\x00\x01", 7) + std::string(4000, 'x'),
       nullptr, 1, 0, 0, true, 0, ""},
      {"over the limit", "HTTP/1.0 200 OK\r\n\r\n" + der260, nullptr, 1, 0, 200, false,
       HTTP_R_MAX_RESP_LEN_EXCEEDED, "length=260, max=200"},
      {"Content-Length over the limit", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", nullptr,
       1, 0, 200, false, HTTP_R_MAX_RESP_LEN_EXCEEDED, "length=1000, max=200"},
      {"bad Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", nullptr, 1, 0, 0,
       false, HTTP_R_ERROR_PARSING_CONTENT_LENGTH, "input=12x"},
      {"indefinite length", "HTTP/1.0 200 OK\r\n\r\n" + std::string("\x30\x80\x00\x00\x00\x00", 6),
       nullptr, 1, 0, 0, false, HTTP_R_ERROR_PARSING_ASN1_LENGTH, ""},
      {"not a SEQUENCE", "HTTP/1.0 200 OK\r\n\r\n" + std::string("1\x00", 2), nullptr, 1, 0, 0,
       false, HTTP_R_MISSING_ASN1_ENCODING, ""},
      {"HTTP/1.0 with keep-alive required", "HTTP/1.0 200 OK\r\n\r\n", nullptr, 0, 2, 0, false,
       HTTP_R_SERVER_CANCELED_CONNECTION, ""},
      {"HTTP/1.1 closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", nullptr, 0, 2, 0, false,
       HTTP_R_SERVER_CANCELED_CONNECTION, ""},
      {"malformed status line", "HTTP/1.1 2x0 OK\r\n\r\n", nullptr, 0, 0, 0, false,
       HTTP_R_HEADER_PARSE_ERROR, "content=1 2x0 OK  "},
      {"not HTTP", "SMTP ready\r\n\r\n", nullptr, 0, 0, 0, false, HTTP_R_HEADER_PARSE_ERROR,
       "content=SMTP ready  "},
      {"1xx status", "HTTP/1.1 100 Continue\r\n\r\n", nullptr, 0, 0, 0, false,
       HTTP_R_STATUS_CODE_UNSUPPORTED, "code=100, reason=Continue"},
      {"peer closes in the header block", "HTTP/1.0 200 OK\r\nContent-Ty", nullptr, 0, 0, 0, false,
       HTTP_R_FAILED_READING_DATA, ""},
      {"peer closes in the body", "HTTP/1.0 200 OK\r\n\r\n0\x10short", nullptr, 1, 0, 0, false,
       HTTP_R_FAILED_READING_DATA, ""},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer srv({reply(c.response)});
    open(srv);
    if (c.max_resp_len != 0) TSRL_HTTP_REQ_CTX_set_max_response_length(rctx_, c.max_resp_len);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, c.expected_ct, c.asn1, 10, c.keep_alive), 1);
    BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx_);
    EXPECT_EQ(resp != nullptr, c.ok);
    if (c.ok && c.asn1) {
      EXPECT_EQ(mem_text(resp).size(), TSRL_HTTP_REQ_CTX_get_resp_len(rctx_));
    }
    if (!c.ok) {
      // The parser's reason with its data, then the driver's "error receiving".
      std::vector<std::pair<int, std::string>> errs;
      for (;;) {
        const char* data = nullptr;
        int flags = 0;
        const unsigned long e = ERR_get_error_line_data(nullptr, nullptr, &data, &flags);
        if (e == 0) break;
        errs.emplace_back(ERR_GET_REASON(e), (flags & ERR_TXT_STRING) ? data : "");
      }
      ASSERT_GE(errs.size(), 2u);
      EXPECT_EQ(errs.back().first, HTTP_R_ERROR_RECEIVING);
      EXPECT_EQ(errs[errs.size() - 2].first, c.reason);
      if (*c.data != '\0') {
        EXPECT_EQ(errs[errs.size() - 2].second, c.data);
      }
    }
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
    ERR_clear_error();
  }
}

TEST_F(HttpReqTest, StreamedBodyWithoutLengthIsBounded) {
  struct Case {
    const char* name;
    std::string headers;
    size_t body_len;
    unsigned long max_resp_len;  // 0: no limit
    bool streamed;               // the read BIO itself is the response
    int reason;                  // 0: accepted
  };
  const Case cases[] = {
      {"within the limit", "", 150, 200, false, 0},
      {"at the limit", "", 200, 200, false, 0},
      {"over the limit", "", 201, 200, false, HTTP_R_MAX_RESP_LEN_EXCEEDED},
      {"far over the limit", "", 100000, 200, false, HTTP_R_MAX_RESP_LEN_EXCEEDED},
      {"no limit", "", 100000, 0, true, 0},
      {"with its length", "Content-Length: 150\r\n", 150, 200, false, 0},
      {"with its length, no limit", "Content-Length: 150\r\n", 150, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.body_len, 'b');
    HttpServer srv({reply("HTTP/1.0 200 OK\r\n" + c.headers + "\r\n" + body)});
    open(srv);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 0, 10, 0), 1);
    // set_max_response_length takes 0 as the default; the field itself then says no limit.
    TSRL_HTTP_REQ_CTX_set_max_response_length(rctx_, c.max_resp_len);
    if (c.max_resp_len == 0) {
      ASSERT_EQ(
          TSRL_HTTP_set1_request(rctx_, "/p", nullptr, nullptr, nullptr, nullptr, 0, 0, 10, 0), 1);
    }
    BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx_);
    if (c.reason != 0) {
      EXPECT_EQ(resp, nullptr);
      const std::vector<unsigned long> errs = drain_errors();
      ASSERT_GE(errs.size(), 2u);
      EXPECT_EQ(ERR_GET_REASON(errs[errs.size() - 2]), c.reason);
    } else {
      ASSERT_NE(resp, nullptr);
      EXPECT_EQ(resp == conn_, c.streamed);
      EXPECT_EQ(tsrl::test::read_body(resp), body);
    }
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
    ERR_clear_error();
  }
}

TEST_F(HttpReqTest, BytesBehindAnObjectAreTheNextResponse) {
  // Three responses in one go after the first request: two objects and a streamed body. Each
  // request on the kept connection gets its own response, the later ones from what the first
  // read brought.
  const std::string obj1("\x30\x03\x02\x01\x01", 5);
  const std::string obj2("\x30\x03\x02\x01\x02", 5);
  HttpServer srv({reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + obj1 +
                            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + obj2 +
                            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd",
                        false),
                  reply("", false), reply("")});
  open(srv);
  struct Step {
    int asn1;
    std::string body;
  };
  const Step steps[] = {{1, obj1}, {1, obj2}, {0, "abcd"}};
  for (const Step& st : steps) {
    SCOPED_TRACE(hex_of(st.body));
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, st.asn1, 10, 1), 1);
    BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx_);
    ASSERT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
    EXPECT_EQ(resp, TSRL_HTTP_REQ_CTX_get0_mem_bio(rctx_));
    EXPECT_EQ(hex_of(mem_text(resp)), hex_of(st.body));
    EXPECT_EQ(TSRL_HTTP_REQ_CTX_get_resp_len(rctx_), st.body.size());
    EXPECT_EQ(TSRL_HTTP_is_alive(rctx_), 1);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx_, 0, nullptr, nullptr, "/p"), 1);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The connection stays for another request only after a body of a length of its own: a body
// without Content-Length ends with the connection, even when its content is DER that frames
// itself (RFC 9112 section 9.3); with keep-alive required that is a refusal.
TEST_F(HttpReqTest, OnlyABodyOfItsOwnLengthKeepsTheConnection) {
  const std::string obj("\x30\x03\x02\x01\x01", 5);
  struct Case {
    const char* name;
    std::string headers;
    int asn1;
    int keep_alive;  // 1 preferred, 2 required
    int alive;       // after the response, -1: refused
  };
  const Case cases[] = {
      {"length, DER", "Content-Length: 5\r\n", 1, 1, 1},
      {"length, streamed", "Content-Length: 5\r\n", 0, 1, 1},
      {"length, required", "Content-Length: 5\r\n", 1, 2, 1},
      {"no length, DER", "Connection: keep-alive\r\n", 1, 1, 0},
      {"no length, streamed", "Connection: keep-alive\r\n", 0, 1, 0},
      {"no length, required", "Connection: keep-alive\r\n", 1, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer srv({reply("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n" + obj, false)});
    open(srv);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, c.asn1, 10, c.keep_alive), 1);
    BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx_);
    if (c.alive < 0) {
      EXPECT_EQ(resp, nullptr);
      const std::vector<unsigned long> errs = drain_errors();
      ASSERT_GE(errs.size(), 2u);
      EXPECT_EQ(ERR_GET_REASON(errs[errs.size() - 2]), HTTP_R_SERVER_CANCELED_CONNECTION);
    } else {
      ASSERT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
      EXPECT_EQ(tsrl::test::read_body(resp, obj.size()), obj);
    }
    EXPECT_EQ(TSRL_HTTP_is_alive(rctx_), c.alive > 0 ? 1 : 0);
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
    ERR_clear_error();
  }
}

TEST_F(HttpReqTest, StatusLineReasons) {
  struct Case {
    const char* line;
    int reason;
    const char* data;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", HTTP_R_RECEIVED_ERROR, "code=404, reason=Not Found"},
      {"HTTP/1.0 500 \r\n", HTTP_R_RECEIVED_ERROR, "code=500"},
      {"HTTP/1.1 304 Not Modified  \r\n", HTTP_R_STATUS_CODE_UNSUPPORTED,
       "code=304, reason=Not Modified"},
      {"HTTP/1.1 2x0 OK\r\n", HTTP_R_HEADER_PARSE_ERROR, "content=1 2x0 OK  "},
      {"HTTP/2 200 OK\r\n", HTTP_R_HEADER_PARSE_ERROR, "content=HTTP/2 200 OK  "},
      {"HTTP/1.1\r\n", HTTP_R_HEADER_PARSE_ERROR, "content=1  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpServer srv({reply(std::string(c.line) + "X-Rest: read\r\n\r\n")});
    open(srv);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 0, 10, 0), 1);
    EXPECT_EQ(TSRL_HTTP_REQ_CTX_nbio(rctx_), 0);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_HTTP);
    EXPECT_EQ(ERR_GET_REASON(e), c.reason);
    EXPECT_STREQ(data, c.data);
    ERR_clear_error();
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
  }
}

TEST_F(HttpReqTest, RedirectionsEndTheStep) {
  for (int post = 0; post <= 1; ++post) {
    SCOPED_TRACE(post);
    HttpServer srv({reply("HTTP/1.1 302 Found\r\nLocation: /new\r\n\r\n")});
    open(srv, post);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 0, 10, 0), 1);
    EXPECT_EQ(TSRL_HTTP_REQ_CTX_exchange(rctx_), nullptr);
    if (post == 0) {
      EXPECT_EQ(ERR_peek_error(), 0u);  // a redirection is no error
    } else {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), HTTP_R_REDIRECTION_NOT_ENABLED);
    }
    ERR_clear_error();
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
  }
  HttpServer srv({reply("HTTP/1.1 301 Moved\r\n\r\n")});
  open(srv);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 0, 10, 0), 1);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_exchange(rctx_), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), HTTP_R_MISSING_REDIRECT_LOCATION);
  ERR_clear_error();
}

TEST_F(HttpReqTest, LineAndLineCountLimits) {
  struct Case {
    std::string response;
    size_t max_lines;  // SIZE_MAX: the default
    int reason;        // 0: accepted
  };
  std::string lines257 = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 255; ++i) lines257 += "X-" + std::to_string(i) + ": v\r\n";
  lines257 += "\r\n";
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nX: " + std::string(4094 - 3, 'a') + "\n\r\n", SIZE_MAX, 0},
      {"HTTP/1.0 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", SIZE_MAX,
       HTTP_R_RESPONSE_LINE_TOO_LONG},
      {lines257, SIZE_MAX, HTTP_R_RESPONSE_TOO_MANY_HDRLINES},
      {lines257, 0, 0},
      {lines257, 257, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.size());
    HttpServer srv({reply(c.response)});
    open(srv, 0, 4096);
    if (c.max_lines != SIZE_MAX) TSRL_HTTP_REQ_CTX_set_max_response_hdr_lines(rctx_, c.max_lines);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 0, 10, 0), 1);
    const int rv = TSRL_HTTP_REQ_CTX_nbio(rctx_);
    if (c.reason == 0) {
      EXPECT_EQ(rv, 1);
    } else {
      EXPECT_EQ(rv, 0);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    }
    ERR_clear_error();
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free_all(conn_);
    conn_ = nullptr;
  }
}

TEST_F(HttpReqTest, SlowPeerInPieces) {
  HttpReply r;
  r.pieces = {"HTTP/1.0 20",
              "0 OK\r\nContent-",
              "Type: application/x\r\n\r",
              "\n0",
              std::string("\x06\x02\x01\x05", 4),
              std::string("\x02\x01\x06", 3)};
  r.pause_ms = 30;
  HttpServer srv({r});
  open(srv);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, "application/x", 1, 10, 0), 1);
  BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx_);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(hex_of(mem_text(resp)), "3006020105020106");
  const std::vector<std::string> reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], "GET /p HTTP/1.0\r\n\r\n");
}

TEST_F(HttpReqTest, StatusLineInPiecesOverANonBlockingConnection) {
  // Each piece goes only when the test lets it, after the client has read what came before.
  HttpReply r;
  r.pieces = {"HTTP/1.0 20", "0 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody"};
  r.gated = true;
  HttpServer srv({r});
  conn_ = BIO_new_connect(srv.host_port().c_str());
  ASSERT_GT(BIO_do_connect_retry(conn_, 10, -1), 0);  // a time-out: non-blocking
  rctx_ = TSRL_HTTP_REQ_CTX_new(conn_, conn_, 0);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx_, 0, nullptr, nullptr, "/p"), 1);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, "text/plain", 0, 10, 0), 1);
  const auto deadline = [] { return static_cast<time_t>(tsrl_time_now() / 1000000000u) + 10; };

  EXPECT_EQ(TSRL_HTTP_REQ_CTX_nbio(rctx_), -1);  // request sent, nothing answered yet
  srv.release();
  ASSERT_EQ(BIO_wait(conn_, deadline(), 100), 1);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_nbio(rctx_), -1);  // part of the status line read
  srv.release();
  int rv;
  while ((rv = TSRL_HTTP_REQ_CTX_nbio(rctx_)) == -1) ASSERT_EQ(BIO_wait(conn_, deadline(), 100), 1);
  EXPECT_EQ(rv, 1) << ERR_GET_REASON(ERR_peek_last_error());
  EXPECT_EQ(mem_text(TSRL_HTTP_REQ_CTX_get0_mem_bio(rctx_)), "body");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(HttpReqTest, DecodesTheBodyAsAnItem) {
  HttpServer srv({reply("HTTP/1.0 200 OK\r\n\r\n" + std::string("\x30\x03\x02\x01\x07", 5))});
  open(srv);
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 1, 10, 0), 1);
  ASN1_VALUE* val = nullptr;
  int rv;
  while ((rv = TSRL_HTTP_REQ_CTX_nbio_d2i(rctx_, &val, ASN1_SEQUENCE_ANY_it())) == -1) {
  }
  ASSERT_EQ(rv, 1);
  ASSERT_NE(val, nullptr);
  unsigned char* out = nullptr;
  const int len = ASN1_item_i2d(val, &out, ASN1_SEQUENCE_ANY_it());
  ASSERT_EQ(len, 5);
  EXPECT_EQ(tsrl::test::to_hex(out, 5), "3003020107");
  CRYPTO_free(out, __FILE__, __LINE__);
  ASN1_item_free(val, ASN1_SEQUENCE_ANY_it());
}

// Non-blocking steps over a memory BIO that answers "retry" to reads while empty (its line read
// answers 0, so these contexts expect DER and read in blocks); the reply arrives in pieces
// between the steps.
class NonBlockingSteps : public HttpReqTest {
 protected:
  void SetUp() override {
    HttpReqTest::SetUp();
    w_ = BIO_new(BIO_s_mem());
    r_ = BIO_new(BIO_s_mem());
    BIO_ctrl(r_, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    rctx_ = TSRL_HTTP_REQ_CTX_new(w_, r_, 0);
    ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_request_line(rctx_, 0, nullptr, nullptr, "/"), 1);
  }
  void TearDown() override {
    TSRL_HTTP_REQ_CTX_free(rctx_);
    rctx_ = nullptr;
    BIO_free(w_);
    BIO_free(r_);
    HttpReqTest::TearDown();
  }
  // Feeds the pieces one per step; the result of the last step.
  int run(const std::vector<std::string>& pieces) {
    int rv = TSRL_HTTP_REQ_CTX_nbio(rctx_);
    for (const std::string& p : pieces) {
      if (rv != -1) return rv;
      BIO_write(r_, p.data(), static_cast<int>(p.size()));
      rv = TSRL_HTTP_REQ_CTX_nbio(rctx_);
    }
    return rv;
  }
  BIO* w_ = nullptr;
  BIO* r_ = nullptr;
};

TEST_F(NonBlockingSteps, ErrorHeaderBlockIsReadToItsEnd) {
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 1, 0, 0), 1);
  EXPECT_EQ(run({"HTTP/1.1 404 Not Found\r\n", "X-A: 1\r\n", "X-B: 2\r\n"}), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), HTTP_R_RECEIVED_ERROR);
  EXPECT_EQ(run({"\r\n"}), 0);
  ERR_clear_error();
}

TEST_F(NonBlockingSteps, ContentTypeAndKeepAliveSeenInEarlierSteps) {
  // What a header line showed counts for the whole header block, however many steps it takes.
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, "text/plain", 1, 0, 2), 1);
  EXPECT_EQ(run({"HTTP/1.0 200 OK\r\n", "Connection: keep-alive\r\n", "Content-Length: 2\r\n",
                 "Content-Type: text/plain\r\n", "X: y\r\n", "\r\n", "0", std::string(1, '\0')}),
            1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TSRL_HTTP_is_alive(rctx_), 1);
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_get_resp_len(rctx_), 2u);
  // A finished context neither reads nor spins.
  EXPECT_EQ(TSRL_HTTP_REQ_CTX_nbio(rctx_), 1);
}

TEST_F(NonBlockingSteps, KeepAliveByVersion) {
  ASSERT_EQ(TSRL_HTTP_REQ_CTX_set_expected(rctx_, nullptr, 1, 0, 1), 1);
  EXPECT_EQ(run({"HTTP/1.0 200 OK\r\n\r\n", std::string("\x30\x01", 2), "Z"}), 1);
  EXPECT_EQ(TSRL_HTTP_is_alive(rctx_), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
