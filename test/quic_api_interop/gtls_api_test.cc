// The QUIC client through public calls only, over loopback UDP against ngtcp2's HTTP/3 server
// (gtlsserver): the handshake with the server's name verified, a Retry, loss both ways, an
// HTTP/3 GET of a file of a few MiB compared byte for byte, the idle timeout and a close. The
// connection is blocking: the calls wait on the socket themselves. Every wait is bounded.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gtls_server.h"
#include "h3.h"
#include "host/timeval.h"
#include "loss_relay.h"
#include "quic_api_rig.h"

namespace tsrl::test {
namespace {

constexpr int kVerifyOk = 0, kVerifyHostnameMismatch = 62;
constexpr uint64_t kH3NoError = 0x100;

class GtlsApiTest : public SocketTest {
 protected:
  void TearDown() override {
    close_h3();
    SSL_free(conn_);
    conn_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    server_.stop();
    ERR_clear_error();
    SocketTest::TearDown();
  }

  // A connection to the server for host (not yet connected), directly or through the port of a
  // relay; blocking unless told otherwise.
  void make_conn(const char* host = GtlsServer::kHostName, uint16_t port = 0,
                 bool blocking = true) {
    ctx_ = quic_client_ctx(server_.root_pem());
    ASSERT_NE(ctx_, nullptr);
    conn_ = new_udp_conn(ctx_, port != 0 ? port : server_.port(), host, "h3", blocking);
    ASSERT_NE(conn_, nullptr);
    // The server name goes out too.
    ASSERT_EQ(SSL_set_tlsext_host_name(conn_, host), 1);
    ASSERT_EQ(SSL_set_default_stream_mode(conn_, SSL_DEFAULT_STREAM_MODE_NONE), 1);
  }

  void start_and_connect(const GtlsServerOptions& o = {}, LossRelay* relay = nullptr,
                         unsigned drop_per_ten = 0) {
    ASSERT_TRUE(server_.start(o)) << server_.why();
    if (relay != nullptr) {
      ASSERT_TRUE(relay->start(server_.port(), drop_per_ten)) << relay->why();
    }
    make_conn(GtlsServer::kHostName, relay != nullptr ? relay->port() : 0);
    ASSERT_EQ(SSL_connect(conn_), 1) << ERR_reason_error_string(ERR_peek_last_error());
    EXPECT_EQ(SSL_get_verify_result(conn_), kVerifyOk);
    open_h3();
  }

  // Opens our control and QPACK streams, which stay open for the whole connection (the server
  // allows three of ours).
  void open_h3() {
    const Bytes firsts[] = {h3::control_stream_preface(), h3::stream_type(h3::kQpackEncoderStream),
                            h3::stream_type(h3::kQpackDecoderStream)};
    for (const Bytes& b : firsts) {
      SSL* s = SSL_new_stream(conn_, SSL_STREAM_FLAG_UNI);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(SSL_get_stream_type(s), SSL_STREAM_TYPE_WRITE);
      ASSERT_TRUE(write_all(s, b, Clock::now() + std::chrono::seconds(20)));
      uni_[n_uni_++] = s;
    }
  }
  void close_h3() {
    for (size_t i = 0; i < n_uni_; ++i) SSL_free(uni_[i]);
    n_uni_ = 0;
    for (SSL* in : accepted_) SSL_free(in);
    accepted_.clear();
  }

  // A GET on a new request stream; the response as parsed.
  std::optional<h3::Response> get(const std::string& path, std::chrono::seconds bound) {
    SSL* req = SSL_new_stream(conn_, 0);
    if (req == nullptr) return std::nullopt;
    const auto deadline = Clock::now() + bound;
    Bytes in;
    const bool ok = write_all(req, h3::get_request(GtlsServer::kHostName, path), deadline,
                              SSL_WRITE_FLAG_CONCLUDE) &&
                    read_to_end(req, &in, deadline);
    const int read_state = SSL_get_stream_read_state(req);
    SSL_free(req);
    if (!ok || read_state != SSL_STREAM_STATE_FINISHED) return std::nullopt;
    return h3::parse_response(in);
  }

  void expect_file(std::chrono::seconds bound) {
    const std::optional<h3::Response> r = get(GtlsServer::kFilePath, bound);
    ASSERT_TRUE(r) << server_.log();
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(r->body.size(), server_.file_contents().size());
    EXPECT_TRUE(r->body == server_.file_contents());
  }

  GtlsServer server_;
  SSL_CTX* ctx_ = nullptr;
  SSL* conn_ = nullptr;
  SSL* uni_[3] = {};
  size_t n_uni_ = 0;
  std::vector<SSL*> accepted_;
};

TEST_F(GtlsApiTest, HandshakeVerifiesTheServerName) {
  start_and_connect();
  EXPECT_EQ(SSL_is_connection(conn_), 1);
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(conn_, &alpn, &alpn_len);
  ASSERT_EQ(alpn_len, 2u);
  EXPECT_EQ(std::memcmp(alpn, "h3", 2), 0);
  EXPECT_NE(SSL_get_current_cipher(conn_), nullptr);
}

TEST_F(GtlsApiTest, WrongServerNameFailsTheHandshake) {
  ASSERT_TRUE(server_.start()) << server_.why();
  make_conn("other.quic.test");
  EXPECT_NE(SSL_connect(conn_), 1);
  EXPECT_EQ(SSL_get_error(conn_, 0), SSL_ERROR_SSL);
  EXPECT_EQ(SSL_get_verify_result(conn_), kVerifyHostnameMismatch);
  // Nothing more goes through the failed connection.
  EXPECT_EQ(SSL_new_stream(conn_, 0), nullptr);
}

TEST_F(GtlsApiTest, GetOfAFileComparedByteForByte) {
  start_and_connect();
  expect_file(std::chrono::seconds(60));
  // A missing file is a 404 on the same connection.
  const std::optional<h3::Response> r = get("/missing.bin", std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// A request body of many times the server's stream window, written by one blocking call while
// the server widens the window a little at a time: each widening is used at once, so the upload
// takes far less than the keep-alive stall it used to wait out per step.
TEST_F(GtlsApiTest, BlockingUploadUsesEachCreditStepAtOnce) {
  GtlsServerOptions o;
  o.request_stream_window = "16K";
  start_and_connect(o);
  SSL* req = SSL_new_stream(conn_, 0);
  ASSERT_NE(req, nullptr);
  const Bytes body(1 << 20, 0x5A);
  Bytes out = h3::post_request(GtlsServer::kHostName, GtlsServer::kFilePath);
  h3::put_varint(out, h3::kFrameData);
  h3::put_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  constexpr auto kBound = std::chrono::seconds(6);
  const auto start = Clock::now();
  size_t n = 0;
  const int wrote = SSL_write_ex(req, out.data(), out.size(), &n);
  const auto took = Clock::now() - start;
  EXPECT_EQ(wrote, 1);
  EXPECT_EQ(n, out.size());
  EXPECT_LT(took, kBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
  ASSERT_EQ(SSL_stream_conclude(req, 0), 1);
  Bytes in;
  EXPECT_TRUE(read_to_end(req, &in, Clock::now() + std::chrono::seconds(30)));
  SSL_free(req);
  const std::optional<h3::Response> r = h3::parse_response(in);
  ASSERT_TRUE(r) << server_.log();
  EXPECT_GT(r->status, 0);
}

// RFC 9114 section 4.1 lets a server answer before the request body is in and stop the rest
// of it: with --early-response the server sends its response once the header fields are in
// and then STOP_SENDING for the body. A body of 1 MiB written without blocking, all-or-nothing
// and partial writes in turn, on a fresh connection each time: the STOP_SENDING is taken by the
// tick inside one of the writes, which fails with "stream reset" (or the body was all in
// first), and the whole response is read.
TEST_F(GtlsApiTest, NonBlockingUploadStoppedByAnEarlyResponse) {
  GtlsServerOptions o;
  o.early_response = true;
  ASSERT_TRUE(server_.start(o)) << server_.why();
  const Bytes body(1 << 20, 0x3C);
  Bytes out = h3::post_request(GtlsServer::kHostName, GtlsServer::kFilePath);
  h3::put_varint(out, h3::kFrameData);
  h3::put_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  constexpr int kRuns = 6;
  int stopped = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const bool partial = run % 2 == 1;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    ASSERT_NO_FATAL_FAILURE(make_conn(GtlsServer::kHostName, 0, /*blocking=*/false));
    int connected = 0;
    while ((connected = SSL_connect(conn_)) != 1 && Clock::now() < deadline) {
      const int e = SSL_get_error(conn_, connected);
      ASSERT_TRUE(e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
          << ERR_reason_error_string(ERR_peek_last_error());
      wait_for_events(conn_, deadline);
    }
    ASSERT_EQ(connected, 1);
    ASSERT_NO_FATAL_FAILURE(open_h3());
    SSL* req = SSL_new_stream(conn_, 0);
    ASSERT_NE(req, nullptr);
    if (partial) SSL_set_mode(req, SSL_MODE_ENABLE_PARTIAL_WRITE);
    size_t done = 0;
    int failed = SSL_ERROR_NONE;
    while (done < out.size() && failed == SSL_ERROR_NONE && Clock::now() < deadline) {
      size_t n = 0;
      if (SSL_write_ex(req, out.data() + done, out.size() - done, &n) == 1) {
        done += n;
        continue;
      }
      const int e = SSL_get_error(req, 0);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        wait_for_events(conn_, deadline);
      } else {
        failed = e;
      }
    }
    if (done < out.size()) {
      ASSERT_EQ(failed, SSL_ERROR_SSL) << "the body did not go out in time";
      EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
      EXPECT_EQ(SSL_get_stream_write_state(req), SSL_STREAM_STATE_RESET_REMOTE);
      uint64_t code = 0;
      EXPECT_EQ(SSL_get_stream_write_error_code(req, &code), 1);
      EXPECT_EQ(code, kH3NoError);
      ++stopped;
    } else {
      ASSERT_EQ(SSL_stream_conclude(req, 0), 1);
    }
    Bytes in;
    EXPECT_TRUE(read_to_end(req, &in, deadline));
    SSL_free(req);
    const std::optional<h3::Response> r = h3::parse_response(in);
    ASSERT_TRUE(r) << server_.log();
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(r->body.size(), server_.file_contents().size());
    EXPECT_TRUE(r->body == server_.file_contents());
    EXPECT_TRUE(server_.alive()) << server_.why();
    close_h3();
    SSL_free(conn_);
    conn_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  // The server stops a body that is not all in by its response, which is at once.
  EXPECT_GT(stopped, 0);
}

TEST_F(GtlsApiTest, RetryBeforeTheHandshake) {
  GtlsServerOptions o;
  o.validate_addr = true;
  o.verbose = true;
  start_and_connect(o);
  expect_file(std::chrono::seconds(60));
  // The server sent a Retry and took the token our second Initial carried.
  const std::string log = server_.log();
  EXPECT_NE(log.find("Sending Retry packet"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("Verifying Retry token"), std::string::npos);
  EXPECT_EQ(log.find("Could not verify Retry token"), std::string::npos);
}

// Datagrams dropped of every ten, each way, by the relay's fixed pattern: a drawn loss of 30%
// fails a few handshakes in a hundred by the server's 10 s handshake time-out (the client's and
// the server's probes lost again and again, with the probe timeout doubling each time), however
// sound both sides are.
class GtlsLossTest : public GtlsApiTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void TearDown() override {
    relay_.stop();
    GtlsApiTest::TearDown();
  }
  LossRelay relay_;
};

TEST_P(GtlsLossTest, GetUnderLossBothWays) {
  start_and_connect({}, &relay_, GetParam());
  expect_file(std::chrono::seconds(240));
  relay_.stop();
  // The pattern dropped its share.
  const uint64_t offered = relay_.dropped() + relay_.relayed();
  EXPECT_GE(relay_.dropped() * 10 + 20 * GetParam(), offered * GetParam());
}

INSTANTIATE_TEST_SUITE_P(Loss, GtlsLossTest, ::testing::Values(1u, 3u),
                         [](const auto& info) { return "Loss" + std::to_string(info.param * 10); });

// A server flight of about 28 KB (a certificate with 127 more long names) whose first CRYPTO
// bytes are lost three times, in its first Handshake packet and in their first two repeats,
// while the rest of the flight comes on: the client holds what follows them, past 16 KiB, until
// they come again.
LossRelay* key_log_relay = nullptr;
void log_key(const SSL*, const char* line) {
  if (key_log_relay != nullptr) key_log_relay->add_key_log_line(line);
}

TEST_F(GtlsApiTest, AFlightOverSixteenKiBCompletesWhenItsFirstHandshakePacketIsLost) {
  server_.set_server_template("server_many_names.tmpl");
  ASSERT_TRUE(server_.start()) << server_.why();
  LossRelay relay;
  ASSERT_TRUE(relay.start_losing_first_handshake_bytes(server_.port(), 3)) << relay.why();
  make_conn(GtlsServer::kHostName, relay.port());
  // The one suite the relay opens packets of.
  ASSERT_EQ(SSL_set_ciphersuites(conn_, "TLS_AES_128_GCM_SHA256"), 1);
  key_log_relay = &relay;
  SSL_CTX_set_keylog_callback(ctx_, log_key);
  const int connected = SSL_connect(conn_);
  key_log_relay = nullptr;
  ASSERT_EQ(connected, 1) << ERR_reason_error_string(ERR_peek_last_error());
  EXPECT_EQ(SSL_get_verify_result(conn_), kVerifyOk);
  X509* cert = SSL_get1_peer_certificate(conn_);
  ASSERT_NE(cert, nullptr);
  EXPECT_GT(i2d_X509(cert, nullptr), 16384);
  X509_free(cert);
  relay.stop();
  EXPECT_EQ(relay.dropped(), 3u);
}

TEST_F(GtlsApiTest, IdleTimeoutEndsTheConnectionOnceThePeerIsGone) {
  // While the server is there the connection's keep-alive holds it open; once the server is
  // gone nothing answers and the idle timeout ends it.
  GtlsServerOptions o;
  o.idle_timeout = "1s";
  start_and_connect(o);
  uint64_t idle = 0;
  ASSERT_EQ(SSL_get_value_uint(conn_, SSL_VALUE_CLASS_FEATURE_NEGOTIATED,
                               SSL_VALUE_QUIC_IDLE_TIMEOUT, &idle),
            1);
  EXPECT_EQ(idle, 1000u);
  ASSERT_TRUE(server_.stop());
  const auto gone = Clock::now();
  // Driven without blocking, the event timeout telling when to tick again.
  ASSERT_EQ(SSL_set_blocking_mode(conn_, 0), 1);
  SSL_CONN_CLOSE_INFO info{};
  int got = 0;
  while (Clock::now() < gone + std::chrono::seconds(30) &&
         (got = SSL_get_conn_close_info(conn_, &info, sizeof(info))) == 0) {
    SSL_handle_events(conn_);
    TimeVal tv{};
    int infinite = 1;
    ASSERT_EQ(SSL_get_event_timeout(conn_, &tv, &infinite), 1);
    // Infinite only once it has ended.
    if (!infinite)
      poll(nullptr, 0,
           static_cast<int>(std::min<uint32_t>(tv.seconds * 1000 + tv.microseconds / 1000, 10)));
  }
  ASSERT_EQ(got, 1);
  EXPECT_GE(Clock::now() - gone, std::chrono::milliseconds(900));
  EXPECT_EQ(info.flags, SSL_CONN_CLOSE_FLAG_LOCAL | SSL_CONN_CLOSE_FLAG_TRANSPORT);
  EXPECT_EQ(SSL_new_stream(conn_, 0), nullptr);
  ERR_clear_error();
}

TEST_F(GtlsApiTest, CloseWithAnApplicationCode) {
  start_and_connect();
  expect_file(std::chrono::seconds(60));
  SSL_CONN_CLOSE_INFO info{};
  EXPECT_EQ(SSL_get_conn_close_info(conn_, &info, sizeof(info)), 0);
  SSL_SHUTDOWN_EX_ARGS args{};
  args.quic_error_code = kH3NoError;
  args.quic_reason = "done";
  EXPECT_EQ(SSL_shutdown_ex(conn_, 0, &args, sizeof(args)), 1);
  ASSERT_EQ(SSL_get_conn_close_info(conn_, &info, sizeof(info)), 1);
  EXPECT_EQ(info.error_code, kH3NoError);
  EXPECT_EQ(info.flags, SSL_CONN_CLOSE_FLAG_LOCAL);
  EXPECT_NE(SSL_get_shutdown(conn_) & SSL_SENT_SHUTDOWN, 0);
  // The server lives on and takes a new connection.
  EXPECT_TRUE(server_.alive());
  close_h3();
  SSL_free(conn_);
  conn_ = nullptr;
  SSL_CTX_free(ctx_);
  make_conn();
  EXPECT_EQ(SSL_connect(conn_), 1);
}

}  // namespace
}  // namespace tsrl::test
