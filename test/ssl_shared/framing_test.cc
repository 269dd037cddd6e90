// The message layer over a real (unprotected) TLS record layer and a BIO pair that carries one
// byte at a time: headers and bodies resumed across every byte, messages split over records,
// the skipped HelloRequest, ChangeCipherSpec records, what enters the transcript and the message
// callback, and writes that resume until the whole message is out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/record/rlayer.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "support/bytes.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

struct Seen {
  int write_p;
  int content_type;
  Bytes bytes;
};
std::vector<Seen>* g_seen = nullptr;

void record_msg(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void*) {
  const auto* p = static_cast<const unsigned char*>(buf);
  // Record headers (pseudo type 256) come from the record layer, not from this one.
  if (content_type != 256) g_seen->push_back({write_p, content_type, Bytes(p, p + len)});
}

Bytes record(uint8_t type, const Bytes& body) {
  Bytes r = {type, 0x03, 0x03, static_cast<unsigned char>(body.size() >> 8),
             static_cast<unsigned char>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

class Framing : public OpenerTest {
 protected:
  void make(const SSL_METHOD* method, bool server) {
    ctx_ = SSL_CTX_new(method);
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    BIO* ours = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&ours, 1, &peer_, 1), 1);
    SSL_set_bio(ssl_, ours, ours);
    if (server)
      SSL_set_accept_state(ssl_);
    else
      SSL_set_connect_state(ssl_);
    s_ = tsrl_ssl_connection(ssl_);
    s_->init_buf = BUF_MEM_new();
    ASSERT_NE(s_->init_buf, nullptr);
    ASSERT_NE(BUF_MEM_grow(s_->init_buf, TSRL_INIT_BUF_LEN), 0u);
    ASSERT_TRUE(ssl3_init_finished_mac(s_));
    g_seen = &seen_;
    SSL_set_msg_callback(ssl_, record_msg);
    s_->statem.in_init = 1;
    // As inside the driver: the record layer must not start a handshake of its own.
    s_->statem.in_handshake = 1;
  }
  void SetUp() override { OpenerTest::SetUp(); }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    BIO_free(peer_);
    g_seen = nullptr;
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Reads one message, handing the bytes over one at a time: every call before the last byte
  // must block and keep what it had.
  void read_message(const Bytes& wire, int* mt, Bytes* body) {
    size_t at = 0;
    bool have_header = false;
    s_->init_num = 0;
    for (;;) {
      if (!have_header) {
        if (tls_get_message_header(s_, mt)) {
          have_header = true;
          if (*mt == TSRL_MT_CHANGE_CIPHER_SPEC) break;
          continue;
        }
      } else {
        size_t len = 0;
        if (tls_get_message_body(s_, &len)) {
          const auto* p = static_cast<const unsigned char*>(s_->init_msg);
          body->assign(p, p + len);
          break;
        }
      }
      ASSERT_FALSE(tsrl_statem_in_error(s_)) << where() << " at byte " << at;
      ASSERT_EQ(s_->rwstate, TSRL_RW_READING);
      ASSERT_LT(at, wire.size()) << "blocked with every byte delivered";
      ASSERT_EQ(BIO_write(peer_, &wire[at], 1), 1);
      ++at;
    }
    EXPECT_EQ(at, wire.size());
  }
  static std::string where() {
    const char* file = "";
    int line = 0;
    const unsigned long e = ERR_peek_last_error_line(&file, &line);
    return std::string(ERR_error_string(e, nullptr)) + " " + file + ":" + std::to_string(line);
  }
  Bytes transcript() {
    char* data = nullptr;
    const long n = ssl3_handshake_buffer_data(s_, &data);
    return Bytes(data, data + n);
  }
  // Drains what the connection wrote, one byte per pass, until a call gives 1.
  Bytes write_message(const Bytes& msg, uint8_t type) {
    // The version a client has settled on when it writes its first message.
    s_->version = TLS1_2_VERSION;
    memcpy(s_->init_buf->data, msg.data(), msg.size());
    s_->init_off = 0;
    s_->init_num = msg.size();
    Bytes out;
    for (int guard = 0; guard < 10000; ++guard) {
      const int ret = ssl3_do_write(s_, type);
      unsigned char c = 0;
      while (BIO_read(peer_, &c, 1) == 1) out.push_back(c);
      if (ret == 1) return out;
      if (tsrl_statem_in_error(s_)) break;
    }
    ADD_FAILURE() << "write never completed";
    return out;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* peer_ = nullptr;
  SSL_CONNECTION* s_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(Framing, AMessageSplitOverRecordsArrivesByteByByte) {
  make(TLS_client_method(), false);
  s_->statem.hand_state = HS_CW_CLIENT_HELLO;
  Bytes msg = {11, 0x00, 0x01, 0x2C};
  for (int i = 0; i < 300; ++i) msg.push_back(static_cast<unsigned char>(i));
  // The header is cut in two records, the body runs on in a third.
  Bytes wire = record(22, Bytes(msg.begin(), msg.begin() + 2));
  const Bytes r2 = record(22, Bytes(msg.begin() + 2, msg.begin() + 100));
  const Bytes r3 = record(22, Bytes(msg.begin() + 100, msg.end()));
  wire.insert(wire.end(), r2.begin(), r2.end());
  wire.insert(wire.end(), r3.begin(), r3.end());
  int mt = -1;
  Bytes body;
  read_message(wire, &mt, &body);
  EXPECT_EQ(mt, 11);
  EXPECT_EQ(s_->s3.message_size, 300u);
  EXPECT_EQ(body, Bytes(msg.begin() + 4, msg.end()));
  EXPECT_EQ(transcript(), msg);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].write_p, 0);
  EXPECT_EQ(seen_[0].bytes, msg);
}

TEST_F(Framing, AClientInAHandshakeSkipsAnEmptyHelloRequest) {
  make(TLS_client_method(), false);
  s_->statem.hand_state = HS_CR_SERVER_HELLO;
  const Bytes next = {14, 0, 0, 0};  // ServerHelloDone
  Bytes wire = record(22, {0, 0, 0, 0});
  const Bytes r2 = record(22, next);
  wire.insert(wire.end(), r2.begin(), r2.end());
  int mt = -1;
  Bytes body;
  read_message(wire, &mt, &body);
  EXPECT_EQ(mt, 14);
  EXPECT_EQ(transcript(), next);
  ASSERT_EQ(seen_.size(), 2u);  // both reach the callback
  EXPECT_EQ(seen_[0].bytes, Bytes({0, 0, 0, 0}));
  EXPECT_EQ(seen_[1].bytes, next);
}

TEST_F(Framing, AServerTakesAHelloRequestAsAMessage) {
  make(TLS_server_method(), true);
  s_->statem.hand_state = HS_SR_CLIENT_HELLO;
  int mt = -1;
  Bytes body;
  read_message(record(22, {0, 0, 0, 0}), &mt, &body);
  EXPECT_EQ(mt, 0);
  EXPECT_TRUE(body.empty());
}

TEST_F(Framing, AChangeCipherSpecIsOneByteInARecordOfItsOwn) {
  make(TLS_client_method(), false);
  s_->statem.hand_state = HS_CR_SERVER_HELLO;
  int mt = -1;
  Bytes body;
  read_message(record(20, {1}), &mt, &body);
  EXPECT_EQ(mt, TSRL_MT_CHANGE_CIPHER_SPEC);
  EXPECT_EQ(s_->s3.message_size, 1u);
  size_t len = 7;
  ASSERT_EQ(tls_get_message_body(s_, &len), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(transcript().empty());
}

TEST_F(Framing, MalformedChangeCipherSpecsAreFatal) {
  struct Case {
    Bytes wire;
    const char* what;
  };
  Bytes split = record(22, {2, 0});
  const Bytes ccs = record(20, {1});
  split.insert(split.end(), ccs.begin(), ccs.end());
  const Case cases[] = {
      {record(20, {1, 1}), "two bytes"},
      {record(20, {2}), "wrong value"},
      {split, "after half a header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(TLS_client_method(), false);
    s_->statem.hand_state = HS_CR_SERVER_HELLO;
    int mt = -1;
    for (unsigned char b : c.wire) {
      ASSERT_EQ(BIO_write(peer_, &b, 1), 1);
      if (tls_get_message_header(s_, &mt)) break;
      if (tsrl_statem_in_error(s_)) break;
    }
    EXPECT_TRUE(tsrl_statem_in_error(s_));
    EXPECT_EQ(last_reason(), SSL_R_BAD_CHANGE_CIPHER_SPEC);
    // The unexpected_message alert is on its way.
    EXPECT_EQ(s_->s3.send_alert[1], TSRL_AD_UNEXPECTED_MESSAGE);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    BIO_free(peer_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    peer_ = nullptr;
    seen_.clear();
  }
}

TEST_F(Framing, AStatelessServerDropsTheChangeCipherSpecBeforeTheSecondClientHello) {
  make(TLS_server_method(), true);
  s_->statem.hand_state = HS_BEFORE;
  s_->s3.flags |= kTls1FlagsStateless;
  int mt = -1;
  const Bytes wire = record(20, {1});
  bool got = false;
  for (unsigned char b : wire) {
    ASSERT_EQ(BIO_write(peer_, &b, 1), 1);
    got = tls_get_message_header(s_, &mt) != 0;
  }
  EXPECT_FALSE(got);
  EXPECT_FALSE(tsrl_statem_in_error(s_));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Framing, HelloRetryRequestAndTls13PostHandshakeMessagesStayOutOfTheTranscript) {
  make(TLS_client_method(), false);
  s_->statem.hand_state = HS_CR_SERVER_HELLO;
  Bytes hrr = {2, 0, 0, 38, 0x03, 0x03};
  hrr.insert(hrr.end(), kTls13HelloRetryRequestRandom, kTls13HelloRetryRequestRandom + 32);
  hrr.push_back(0);  // session id
  hrr.insert(hrr.end(), {0x13, 0x01, 0});
  ASSERT_EQ(hrr.size(), 42u);
  int mt = -1;
  Bytes body;
  read_message(record(22, hrr), &mt, &body);
  EXPECT_EQ(mt, 2);
  EXPECT_TRUE(transcript().empty());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].bytes, hrr);
  // The same message with another random goes in.
  hrr[10] ^= 1;
  read_message(record(22, hrr), &mt, &body);
  EXPECT_EQ(transcript(), hrr);
}

TEST_F(Framing, AWriteResumesUntilTheWholeMessageIsOut) {
  make(TLS_client_method(), false);
  s_->statem.hand_state = HS_CW_CLIENT_HELLO;
  Bytes msg = {1, 0, 0, 40};
  for (int i = 0; i < 40; ++i) msg.push_back(static_cast<unsigned char>(0xA0 + i));
  const Bytes out = write_message(msg, 22);
  EXPECT_EQ(out.size(), msg.size() + 5);
  EXPECT_EQ(Bytes(out.begin() + 5, out.end()), msg);
  EXPECT_EQ(out[0], 22);
  // In the transcript and before the callback exactly once.
  EXPECT_EQ(transcript(), msg);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].write_p, 1);
  EXPECT_EQ(seen_[0].bytes, msg);
}

TEST_F(Framing, AChangeCipherSpecWriteStaysOutOfTheTranscript) {
  make(TLS_client_method(), false);
  s_->statem.hand_state = HS_CW_CHANGE_CIPHER_SPEC;
  const Bytes out = write_message({1}, 20);
  EXPECT_EQ(out, record(20, {1}));
  EXPECT_TRUE(transcript().empty());
}

}  // namespace
}  // namespace tsrl::test
