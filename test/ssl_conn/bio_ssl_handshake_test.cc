// The "ssl" filter over real handshakes with our server: BIO_do_handshake and the retry flags of
// a non-blocking pair, the filter under a buffering BIO, and the renegotiations a TLS 1.2 filter
// asks for after a number of bytes and after its timeout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conn_pair.h"
#include "host/fake.h"
#include "internal/timer.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test {
namespace {

class SslFilter : public ConnPair {
 protected:
  void TearDown() override {
    BIO_free_all(top_);
    top_ = filter_ = nullptr;
    host::fake::set_system_time(std::nullopt);
    ConnPair::TearDown();
  }
  // The client's connection behind a filter that does not own it; the pair end behind that.
  void make_filter(size_t pipe_size = 0) {
    connect_objects(pipe_size);
    filter_ = BIO_new(BIO_f_ssl());
    ASSERT_NE(filter_, nullptr);
    ASSERT_EQ(BIO_set_ssl(filter_, client_, BIO_NOCLOSE), 1);
    top_ = filter_;
  }
  // The server's step after each BIO_do_handshake of the filter: true once both finished. Every
  // unfinished filter step must ask for a retry, with a read or (on a full pipe) a write.
  bool filter_handshake() {
    bool cdone = false, sdone = false;
    for (int round = 0; round < 200 && !(cdone && sdone); ++round) {
      if (!cdone) {
        const long r = BIO_do_handshake(filter_);
        cdone = r == 1;
        if (!cdone && (!BIO_should_retry(filter_) ||
                       (BIO_should_read(filter_) == 0) == (BIO_should_write(filter_) == 0)))
          return false;
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        sdone = r == 1;
        const int kind = SSL_get_error(server_, r);
        if (!sdone && kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) return false;
      }
    }
    return cdone && sdone;
  }
  // Writes the text through b while the server echoes what it reads, then reads until b gave
  // as much back; every unfinished step of b must ask for a retry. Bounded by rounds.
  std::string echo_through(BIO* b, const std::string& text) {
    bool written = false;
    std::string got;
    char buf[2048];
    for (int round = 0; round < 400 && got.size() < text.size(); ++round) {
      if (!written) {
        const int r = BIO_write(b, text.data(), static_cast<int>(text.size()));
        if (r > 0 && r != static_cast<int>(text.size())) return "short write";
        if (r <= 0 && !BIO_should_retry(b)) return "write failed " + errors();
        written = r > 0;
        if (written && BIO_flush(b) != 1) return "flush failed";
      }
      const int n = SSL_read(server_, buf, sizeof(buf));
      if (n > 0 && SSL_write(server_, buf, n) != n) return "echo failed";
      if (n <= 0 && SSL_get_error(server_, n) != SSL_ERROR_WANT_READ)
        return "server failed " + std::to_string(SSL_get_error(server_, n)) + errors();
      if (!written) continue;
      const int r = BIO_read(b, buf, sizeof(buf));
      if (r > 0) {
        got.append(buf, static_cast<size_t>(r));
      } else if (!BIO_should_retry(b)) {
        return "read failed";
      }
    }
    return got;
  }
  // Servers refuse a renegotiation the client starts unless told otherwise.
  void allow_client_renegotiation() {
    SSL_CONF_CTX* conf = SSL_CONF_CTX_new();
    ASSERT_NE(conf, nullptr);
    SSL_CONF_CTX_set_flags(conf, SSL_CONF_FLAG_CMDLINE | SSL_CONF_FLAG_SERVER);
    SSL_CONF_CTX_set_ssl_ctx(conf, sctx_);
    EXPECT_EQ(SSL_CONF_cmd(conf, "-client_renegotiation", nullptr), 1);
    EXPECT_EQ(SSL_CONF_CTX_finish(conf), 1);
    SSL_CONF_CTX_free(conf);
  }
  size_t finished(SSL* s, unsigned char* out) { return SSL_get_finished(s, out, 64); }

  BIO* filter_ = nullptr;
  BIO* top_ = nullptr;
};

TEST_F(SslFilter, HandshakeAndRetryFlagsOfANonBlockingPair) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    // A pipe smaller than a record: writes have to wait for the server to read.
    make_filter(1024);
    // Before the server has answered, the filter waits to read.
    EXPECT_EQ(BIO_do_handshake(filter_), -1);
    EXPECT_TRUE(BIO_should_retry(filter_));
    EXPECT_TRUE(BIO_should_read(filter_));
    EXPECT_FALSE(BIO_should_write(filter_));
    ASSERT_TRUE(filter_handshake()) << errors();
    EXPECT_EQ(SSL_version(client_), version);
    EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);

    // Nothing to read: a retry with a read, and the record in flight is pending nowhere.
    char buf[64];
    EXPECT_EQ(BIO_read(filter_, buf, sizeof(buf)), -1);
    EXPECT_TRUE(BIO_should_retry(filter_));
    EXPECT_TRUE(BIO_should_read(filter_));
    EXPECT_EQ(BIO_pending(filter_), 0);

    // A write larger than the pipe: a retry with a write once the pipe is full.
    const std::string big(8000, 'b');
    int r = BIO_write(filter_, big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(BIO_should_retry(filter_));
    EXPECT_TRUE(BIO_should_write(filter_));
    EXPECT_FALSE(BIO_should_read(filter_));
    // The server drains the pipe while the same write is repeated until it goes through.
    std::string got;
    for (int round = 0; round < 400 && (r <= 0 || got.size() < big.size()); ++round) {
      if (r <= 0) {
        r = BIO_write(filter_, big.data(), static_cast<int>(big.size()));
        if (r <= 0) {
          ASSERT_TRUE(BIO_should_retry(filter_) && BIO_should_write(filter_));
        }
      }
      char sbuf[4096];
      const int n = SSL_read(server_, sbuf, sizeof(sbuf));
      if (n > 0) got.append(sbuf, static_cast<size_t>(n));
    }
    EXPECT_EQ(r, static_cast<int>(big.size()));
    EXPECT_EQ(got, big);

    // What the server sends is read through the filter, and pending counts it.
    ASSERT_EQ(SSL_write(server_, "from the server", 15), 15);
    ASSERT_EQ(BIO_read(filter_, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "from");
    EXPECT_EQ(BIO_pending(filter_), 11);
    ASSERT_EQ(BIO_read(filter_, buf, sizeof(buf)), 11);
    EXPECT_FALSE(BIO_should_retry(filter_));
    BIO_free_all(top_);
    top_ = filter_ = nullptr;
  }
}

TEST_F(SslFilter, UnderABufferingBio) {
  max_version(TLS1_3_VERSION);
  make_filter();
  ASSERT_TRUE(filter_handshake()) << errors();
  BIO* buffer = BIO_new(BIO_f_buffer());
  ASSERT_NE(buffer, nullptr);
  top_ = BIO_push(buffer, filter_);
  // Small writes stay in the buffer until the flush, which sends them as one record.
  for (const char* piece : {"one ", "two ", "three"}) ASSERT_GT(BIO_puts(top_, piece), 0);
  char buf[64];
  EXPECT_EQ(SSL_read(server_, buf, sizeof(buf)), -1);
  EXPECT_EQ(SSL_get_error(server_, -1), SSL_ERROR_WANT_READ);
  ASSERT_EQ(BIO_flush(top_), 1);
  ASSERT_EQ(SSL_read(server_, buf, sizeof(buf)), 13);
  EXPECT_EQ(std::string(buf, 13), "one two three");
  // The answer comes up through both, a line at a time through the buffer.
  ASSERT_EQ(SSL_write(server_, "first line\nsecond line\n", 23), 23);
  ASSERT_EQ(BIO_gets(top_, buf, sizeof(buf)), 11);
  EXPECT_STREQ(buf, "first line\n");
  ASSERT_EQ(BIO_gets(top_, buf, sizeof(buf)), 12);
  EXPECT_STREQ(buf, "second line\n");
  EXPECT_EQ(echo_through(top_, "echoed through the buffer"), "echoed through the buffer");
}

TEST_F(SslFilter, RenegotiatesAfterTheByteCount) {
  max_version(TLS1_2_VERSION);
  allow_client_renegotiation();
  make_filter();
  ASSERT_TRUE(filter_handshake()) << errors();
  unsigned char before[64];
  const size_t before_len = finished(client_, before);
  ASSERT_GT(before_len, 0u);
  ASSERT_EQ(BIO_set_ssl_renegotiate_bytes(filter_, 512), 0);
  // Bytes count both ways: 200 echoed are 400, under the count.
  EXPECT_EQ(echo_through(filter_, std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(BIO_get_num_renegotiates(filter_), 0);
  // The next transfer passes it: the filter asks for a renegotiation, which the next reads and
  // writes carry out with the server.
  EXPECT_EQ(echo_through(filter_, std::string(100, 'b')), std::string(100, 'b'));
  EXPECT_EQ(BIO_get_num_renegotiates(filter_), 1);
  const std::string after_text(100, 'c');
  EXPECT_EQ(echo_through(filter_, after_text), after_text);
  EXPECT_EQ(SSL_renegotiate_pending(client_), 0);
  EXPECT_EQ(SSL_ctrl(client_, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
  EXPECT_EQ(BIO_get_num_renegotiates(filter_), 1);
  // A new handshake ended with new Finished values.
  unsigned char after[64];
  ASSERT_EQ(finished(client_, after), before_len);
  EXPECT_NE(std::memcmp(before, after, before_len), 0);
}

TEST_F(SslFilter, RenegotiatesAfterTheTimeout) {
  max_version(TLS1_2_VERSION);
  allow_client_renegotiation();
  make_filter();
  ASSERT_TRUE(filter_handshake()) << errors();
  // The clock stands still from here, at the current time, and then moves as the test says.
  const auto now_unix = static_cast<uint32_t>(tsrl_time_now() / 1000000000u);
  constexpr uint32_t kUnixTo1978 = 252460800;  // 1970-01-01 to 1978-01-01 in seconds
  uint32_t local = now_unix - kUnixTo1978;
  host::fake::set_system_time(host::TimeVal{local, 0});
  // Correct for the local time offset the library applies.
  const auto seen = static_cast<uint32_t>(tsrl_time_now() / 1000000000u);
  local += now_unix - seen;
  host::fake::set_system_time(host::TimeVal{local, 0});
  ASSERT_EQ(static_cast<uint32_t>(tsrl_time_now() / 1000000000u), now_unix);

  // A timeout below a minute is a minute.
  EXPECT_EQ(BIO_set_ssl_renegotiate_timeout(filter_, 10), 0);
  host::fake::set_system_time(host::TimeVal{local + 59, 0});
  EXPECT_EQ(echo_through(filter_, "within the minute"), "within the minute");
  EXPECT_EQ(BIO_get_num_renegotiates(filter_), 0);
  host::fake::set_system_time(host::TimeVal{local + 61, 0});
  EXPECT_EQ(echo_through(filter_, "after the minute"), "after the minute");
  EXPECT_EQ(BIO_get_num_renegotiates(filter_), 1);
  EXPECT_EQ(echo_through(filter_, "renegotiated"), "renegotiated");
  EXPECT_EQ(SSL_renegotiate_pending(client_), 0);
  EXPECT_EQ(SSL_ctrl(client_, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
}

}  // namespace
}  // namespace tsrl::test
