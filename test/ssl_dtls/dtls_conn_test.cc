// A DTLS connection's own state over a datagram link of the test's own: the retransmission
// timer's back-off and give-up rule (driven by moving the deadline, not by sleeping), the MTU
// and payload per datagram, the DTLS controls, handshake messages cut into MTU-sized
// fragments and resent under the layer they were first sent with, and the SRTP profile lists.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/timeval.h"
#include "internal/bsd_socket.h"
#include "ssl/dtls_local.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem_local.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// A datagram link: what is written comes out whole, in order, unless the seeded schedule
// drops or repeats it; it answers the MTU controls like a UDP socket behind IPv4.
struct Link {
  std::deque<std::vector<unsigned char>> queue;
  long mtu = 0;          // answer to the MTU query
  long set_mtu = 0;      // last MTU the connection told it
  int drop_every = 0;    // drop every n-th datagram (0: none)
  int repeat_every = 0;  // send every n-th datagram twice
  int written = 0;
  tsrl::net::Timeval deadline{-1, -1};
};

long link_ctrl(BIO* b, int cmd, long num, void* ptr) {
  auto* l = static_cast<Link*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return l->mtu;
    case BIO_CTRL_DGRAM_SET_MTU:
      l->set_mtu = num;
      return num;
    case BIO_CTRL_DGRAM_MTU_EXCEEDED:
      return 0;
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return 576 - 28;
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 28;
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
      std::memcpy(&l->deadline, ptr, sizeof(l->deadline));
      return 1;
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    default:
      return 0;
  }
}

int link_write(BIO* b, const char* in, int len) {
  auto* l = static_cast<Link*>(BIO_get_data(b));
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  ++l->written;
  if (l->drop_every != 0 && l->written % l->drop_every == 0) return len;
  l->queue.emplace_back(in, in + len);
  if (l->repeat_every != 0 && l->written % l->repeat_every == 0)
    l->queue.emplace_back(in, in + len);
  return len;
}

int link_read(BIO* b, char* out, int len) {
  auto* l = static_cast<Link*>(BIO_get_data(b));
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  if (l->queue.empty()) {
    BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
  std::vector<unsigned char> d = std::move(l->queue.front());
  l->queue.pop_front();
  const int n = static_cast<int>(d.size()) < len ? static_cast<int>(d.size()) : len;
  std::memcpy(out, d.data(), static_cast<size_t>(n));
  return n;
}

class DtlsConn : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    method_ = BIO_meth_new(0x7A | BIO_TYPE_SOURCE_SINK, "dtls test link");
    ASSERT_NE(method_, nullptr);
    BIO_meth_set_write(method_, link_write);
    BIO_meth_set_read(method_, link_read);
    BIO_meth_set_ctrl(method_, link_ctrl);
    ctx_ = SSL_CTX_new(DTLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    BIO_meth_free(method_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  BIO* link_bio(Link* l) {
    BIO* b = BIO_new(method_);
    BIO_set_data(b, l);
    BIO_set_init(b, 1);
    return b;
  }
  // A connection whose both directions use the test's link.
  SSL_CONNECTION* connect_link() {
    ssl_ = SSL_new(ctx_);
    EXPECT_NE(ssl_, nullptr);
    // One BIO for both directions: the connection takes the one reference.
    BIO* b = link_bio(&link_);
    SSL_set_bio(ssl_, b, b);
    return tsrl_ssl_connection(ssl_);
  }
  // The timer fires: its deadline is moved into the past (the connection's clock is real).
  static void expire(SSL_CONNECTION* s) { s->d1->next_timeout = 1; }

  BIO_METHOD* method_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  Link link_;
};

TEST_F(DtlsConn, ResetSetsTheVersionOfTheMethodAndKeepsTheTimerCallback) {
  SSL_CONNECTION* s = connect_link();
  ASSERT_NE(s->d1, nullptr);
  EXPECT_EQ(s->version, DTLS1_2_VERSION);
  DTLS_set_timer_cb(ssl_, [](SSL*, unsigned) { return 123u; });
  s->d1->handshake_read_seq = 4;
  ASSERT_EQ(SSL_clear(ssl_), 1);
  EXPECT_EQ(s->version, DTLS1_2_VERSION);
  EXPECT_EQ(s->d1->handshake_read_seq, 0);
  EXPECT_NE(s->d1->timer_cb, nullptr);

  // A fixed DTLS 1.0 client with the pre-standard option speaks 0x0100.
  SSL_CTX* c = SSL_CTX_new(dtlsv1_client_method());
  ASSERT_NE(c, nullptr);
  SSL* ssl = SSL_new(c);
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(ssl)->version, DTLS1_VERSION);
  SSL_set_options(ssl, SSL_OP_CISCO_ANYCONNECT);
  ASSERT_EQ(SSL_clear(ssl), 1);
  EXPECT_EQ(tsrl_ssl_connection(ssl)->version, DTLS1_BAD_VER);
  EXPECT_EQ(tsrl_ssl_connection(ssl)->client_version, DTLS1_BAD_VER);
  SSL_free(ssl);
  SSL_CTX_free(c);

  // A TLS connection has no DTLS state.
  SSL_CTX* t = SSL_CTX_new(TLS_method());
  ASSERT_NE(t, nullptr);
  SSL* tls = SSL_new(t);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(tls)->d1, nullptr);
  EXPECT_EQ(DTLS_get_data_mtu(tls), 0u);
  SSL_free(tls);
  SSL_CTX_free(t);
}

TEST_F(DtlsConn, MtuAndTimeoutControls) {
  SSL_CONNECTION* s = connect_link();
  EXPECT_EQ(SSL_set_mtu(ssl_, 207), 0);
  EXPECT_EQ(SSL_set_mtu(ssl_, 208), 208);
  EXPECT_EQ(s->d1->mtu, 208u);
  EXPECT_EQ(DTLS_set_link_mtu(ssl_, 255), 0);
  EXPECT_EQ(DTLS_set_link_mtu(ssl_, 1500), 1);
  EXPECT_EQ(DTLS_get_link_min_mtu(ssl_), 256);
  // The link MTU less the link's 28 bytes of overhead becomes the MTU.
  ASSERT_EQ(dtls1_query_mtu(s), 1);
  EXPECT_EQ(s->d1->mtu, 1472u);

  tsrl::net::Timeval tv{7, 7};
  EXPECT_EQ(DTLSv1_get_timeout(ssl_, &tv), 0);
  dtls1_start_timer(s);
  EXPECT_EQ(s->d1->timeout_duration_us, 1000000u);
  // With a deadline 5 s ahead, at most that is left (a loaded machine may take a while).
  s->d1->next_timeout = tsrl_time_now() + tsrl_ssl_seconds(5);
  EXPECT_EQ(DTLSv1_get_timeout(ssl_, &tv), 1);
  EXPECT_LE(tv.tv_sec * 1000000 + tv.tv_usec, 5000000);
  EXPECT_GT(tv.tv_sec * 1000000 + tv.tv_usec, 1000000);
  // The link was told the deadline.
  EXPECT_GT(link_.deadline.tv_sec, 0);
  // 10 ms left counts as expired.
  s->d1->next_timeout = tsrl_time_now() + 10 * 1000 * 1000;
  EXPECT_EQ(DTLSv1_get_timeout(ssl_, &tv), 1);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  dtls1_stop_timer(s);
  EXPECT_EQ(DTLSv1_get_timeout(ssl_, &tv), 0);
  EXPECT_EQ(link_.deadline.tv_sec, 0);
  EXPECT_EQ(link_.deadline.tv_usec, 0);
  // Nothing expired: handling the timer does nothing.
  EXPECT_EQ(DTLSv1_handle_timeout(ssl_), 0);
}

// The time left on the retransmission timer, else an infinite wait (a TLS connection and no
// connection always wait so); directly and through the interface slot.
TEST_F(DtlsConn, EventTimeoutIsTheTimersOrInfinite) {
  constexpr uint32_t kGetEventTimeout = 6482;
  host::Interface* a = opener().main();
  ASSERT_NE(a->vectors[kGetEventTimeout], nullptr);
  SSL_CONNECTION* s = connect_link();
  SSL_CTX* t = SSL_CTX_new(TLS_method());
  ASSERT_NE(t, nullptr);
  SSL* tls = SSL_new(t);
  ASSERT_NE(tls, nullptr);
  for (bool slot : {false, true}) {
    SCOPED_TRACE(slot ? "through the slot" : "direct");
    auto get = [&](SSL* ssl, TimeVal* tv, int* inf) {
      return slot ? host::call_slot<int>(a, kGetEventTimeout, ssl, tv, inf)
                  : SSL_get_event_timeout(ssl, tv, inf);
    };
    for (SSL* waits : {ssl_, tls, static_cast<SSL*>(nullptr)}) {
      TimeVal tv{7, 7};
      int inf = -1;
      EXPECT_EQ(get(waits, &tv, &inf), 1);
      EXPECT_EQ(inf, 1);
      EXPECT_EQ(tv.seconds, 1000000u);
      EXPECT_EQ(tv.microseconds, 0u);
    }
    dtls1_start_timer(s);
    // With a deadline 5 s ahead, at most that is left (a loaded machine may take a while).
    s->d1->next_timeout = tsrl_time_now() + tsrl_ssl_seconds(5);
    TimeVal tv{7, 7};
    int inf = -1;
    EXPECT_EQ(get(ssl_, &tv, &inf), 1);
    EXPECT_EQ(inf, 0);
    EXPECT_LT(tv.microseconds, 1000000u);
    const uint64_t left = uint64_t{tv.seconds} * 1000000 + tv.microseconds;
    EXPECT_LE(left, 5000000u);
    EXPECT_GT(left, 1000000u);
    dtls1_stop_timer(s);
  }
  SSL_free(tls);
  SSL_CTX_free(t);
}

TEST_F(DtlsConn, QueriedMtuBelowTheMinimumIsRaisedAndTold) {
  SSL_CONNECTION* s = connect_link();
  link_.mtu = 100;
  ASSERT_EQ(dtls1_query_mtu(s), 1);
  EXPECT_EQ(s->d1->mtu, 256u - 28);
  EXPECT_EQ(link_.set_mtu, 256 - 28);
  // The application manages the MTU: none set, none asked for.
  s->d1->mtu = 0;
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  EXPECT_EQ(dtls1_query_mtu(s), 0);
}

TEST_F(DtlsConn, TimerBacksOffToSixtySecondsAndGivesUpAtTheThirteenthExpiry) {
  SSL_CONNECTION* s = connect_link();
  s->d1->mtu = 1400;
  dtls1_start_timer(s);
  std::vector<unsigned> intervals = {s->d1->timeout_duration_us / 1000000};
  for (int i = 1; i <= 12; ++i) {
    expire(s);
    // Handling a connection's events runs its timer as the timer command does.
    ASSERT_EQ(i % 2 == 0 ? SSL_handle_events(ssl_) : DTLSv1_handle_timeout(ssl_), 1) << i;
    intervals.push_back(s->d1->timeout_duration_us / 1000000);
    // From the third expiry the MTU falls back to the link's.
    EXPECT_EQ(s->d1->mtu, i >= 3 ? 548u : 1400u) << i;
  }
  EXPECT_EQ(intervals, (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60, 60}));
  expire(s);
  EXPECT_EQ(SSL_handle_events(ssl_), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_READ_TIMEOUT_EXPIRED);
  // No alert is sent for it.
  EXPECT_TRUE(link_.queue.empty());
}

TEST_F(DtlsConn, TimerCallbackChoosesEveryInterval) {
  SSL_CONNECTION* s = connect_link();
  static std::vector<unsigned> asked;
  asked.clear();
  DTLS_set_timer_cb(ssl_, [](SSL*, unsigned prev) {
    asked.push_back(prev);
    return prev == 0 ? 500000u : prev + 250000u;
  });
  dtls1_start_timer(s);
  EXPECT_EQ(s->d1->timeout_duration_us, 500000u);
  expire(s);
  ASSERT_EQ(DTLSv1_handle_timeout(ssl_), 1);
  EXPECT_EQ(s->d1->timeout_duration_us, 750000u);
  EXPECT_EQ(asked, (std::vector<unsigned>{0, 500000}));
  // Stopping resets the interval and the count.
  dtls1_stop_timer(s);
  EXPECT_EQ(s->d1->timeout_duration_us, 1000000u);
  EXPECT_EQ(s->d1->timeout_num_alerts, 0u);
}

TEST_F(DtlsConn, DataMtuTakesTheSuitesOverheadsOff) {
  SSL_CONNECTION* s = connect_link();
  s->d1->mtu = 1400;
  EXPECT_EQ(DTLS_get_data_mtu(ssl_), 0u);  // no cipher suite yet
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(SSL_set_session(ssl_, sess), 1);
  SSL_SESSION_free(sess);
  struct Row {
    unsigned char id[2];
    bool etm;
    size_t expected;
  };
  // AES-128-GCM (RFC 5288): 8 bytes of explicit nonce and a 16-byte tag, outside.
  // AES-128-CBC with SHA-1 (RFC 5246): a 16-byte explicit IV outside; the 20-byte MAC and the
  // padding-length byte inside, the rest rounded to the 16-byte block; with encrypt-then-MAC
  // (RFC 7366) the MAC is outside.
  const Row rows[] = {
      {{0xC0, 0x2B}, false, 1400 - 13 - 24},
      {{0xC0, 0x09}, false, (1400 - 16 - 13) / 16 * 16 - 1 - 20},
      {{0xC0, 0x09}, true, (1400 - 16 - 20 - 13) / 16 * 16 - 1},
  };
  for (const Row& r : rows) {
    const SSL_CIPHER* c = SSL_CIPHER_find(ssl_, r.id);
    ASSERT_NE(c, nullptr);
    s->session->cipher = c;
    if (r.etm) {
      s->s3.flags |= kTls1FlagsEtmRead;
    } else {
      s->s3.flags &= ~kTls1FlagsEtmRead;
    }
    EXPECT_EQ(DTLS_get_data_mtu(ssl_), r.expected) << SSL_CIPHER_get_name(c) << r.etm;
  }
  s->d1->mtu = 30;
  EXPECT_EQ(DTLS_get_data_mtu(ssl_), 0u);
}

// Puts a handshake message of `body` in the init buffer as the state machine would.
void stage_message(SSL_CONNECTION* s, unsigned char type, const std::vector<unsigned char>& body) {
  if (s->init_buf == nullptr) s->init_buf = BUF_MEM_new();
  ASSERT_NE(BUF_MEM_grow(s->init_buf, body.size() + kDtls1HmHeaderLength), 0u);
  dtls1_set_message_header(s, type, body.size(), 0, 0);
  std::memcpy(s->init_buf->data + kDtls1HmHeaderLength, body.data(), body.size());
  s->init_num = body.size() + kDtls1HmHeaderLength;
  s->init_off = 0;
}

struct Fragment {
  int type = 0;
  size_t msg_len = 0, seq = 0, off = 0, len = 0;
  uint64_t record_seq = 0;
  std::vector<unsigned char> data;
};

size_t be(const unsigned char* p, size_t n) {
  size_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Every datagram on the link as one handshake fragment in one plain record.
std::vector<Fragment> take_fragments(Link& l, size_t mtu) {
  std::vector<Fragment> out;
  while (!l.queue.empty()) {
    const std::vector<unsigned char> d = std::move(l.queue.front());
    l.queue.pop_front();
    EXPECT_LE(d.size(), mtu);
    EXPECT_GE(d.size(), 25u);
    if (d.size() < 25) continue;
    EXPECT_EQ(be(d.data() + 11, 2), d.size() - 13);
    Fragment f;
    f.type = d[13];
    f.record_seq = be(d.data() + 3, 8);
    f.msg_len = be(d.data() + 14, 3);
    f.seq = be(d.data() + 17, 2);
    f.off = be(d.data() + 19, 3);
    f.len = be(d.data() + 22, 3);
    EXPECT_EQ(f.len, d.size() - 25);
    f.data.assign(d.begin() + 25, d.end());
    out.push_back(f);
  }
  return out;
}

TEST_F(DtlsConn, LargeMessageGoesOutInMtuSizedFragmentsAndIsResentOnExpiry) {
  SSL_CONNECTION* s = connect_link();
  ASSERT_EQ(ssl3_init_finished_mac(s), 1);
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  ASSERT_EQ(SSL_set_mtu(ssl_, 1000), 1000);
  std::vector<unsigned char> body(3000);
  std::mt19937 rng(78);
  for (unsigned char& b : body) b = static_cast<unsigned char>(rng());
  stage_message(s, 11, body);
  ASSERT_EQ(dtls1_buffer_message(s, 0), 1);
  ASSERT_EQ(dtls1_handshake_write(s), 1);
  EXPECT_EQ(s->init_num, 0u);

  const std::vector<Fragment> first = take_fragments(link_, 1000);
  ASSERT_GE(first.size(), 4u);
  std::vector<unsigned char> joined;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].type, 11);
    EXPECT_EQ(first[i].msg_len, 3000u);
    EXPECT_EQ(first[i].seq, 0u);
    EXPECT_EQ(first[i].off, joined.size());
    EXPECT_EQ(first[i].record_seq, i);
    joined.insert(joined.end(), first[i].data.begin(), first[i].data.end());
  }
  EXPECT_EQ(joined, body);

  // The transcript has the message once, as if unfragmented.
  std::vector<unsigned char> tr(4096);
  const int tlen = BIO_read(s->s3.handshake_buffer, tr.data(), static_cast<int>(tr.size()));
  ASSERT_EQ(tlen, 3012);
  const unsigned char* t = tr.data();
  const std::vector<unsigned char> hdr(t, t + 12);
  EXPECT_EQ(hdr, (std::vector<unsigned char>{11, 0, 0x0B, 0xB8, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8}));
  EXPECT_EQ(std::vector<unsigned char>(t + 12, t + 3012), body);

  // The timer fires: the same fragments again, in new records, and the transcript unchanged.
  dtls1_start_timer(s);
  expire(s);
  ASSERT_EQ(DTLSv1_handle_timeout(ssl_), 1);
  const std::vector<Fragment> again = take_fragments(link_, 1000);
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].off, first[i].off);
    EXPECT_EQ(again[i].data, first[i].data);
    EXPECT_EQ(again[i].record_seq, first.size() + i);
  }
  EXPECT_EQ(BIO_ctrl(s->s3.handshake_buffer, BIO_CTRL_PENDING, 0, nullptr), 0);

  // Stopping the timer forgets the flight.
  dtls1_stop_timer(s);
  EXPECT_EQ(pqueue_size(s->d1->sent_messages), 0u);
}

TEST_F(DtlsConn, FlightIsResentInPriorityOrderThroughALossyLink) {
  SSL_CONNECTION* s = connect_link();
  ASSERT_EQ(ssl3_init_finished_mac(s), 1);
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  ASSERT_EQ(SSL_set_mtu(ssl_, 400), 400);
  // Three messages of one flight, each kept; the link drops every third datagram and repeats
  // every fifth.
  const std::vector<unsigned char> sizes = {40, 200, 250};
  for (size_t m = 0; m < sizes.size(); ++m) {
    stage_message(s, static_cast<unsigned char>(11 + m),
                  std::vector<unsigned char>(sizes[m] * 3, static_cast<unsigned char>(m)));
    ASSERT_EQ(dtls1_buffer_message(s, 0), 1);
    ASSERT_EQ(dtls1_handshake_write(s), 1);
  }
  link_.drop_every = 3;
  link_.repeat_every = 5;
  link_.queue.clear();
  dtls1_start_timer(s);
  expire(s);
  ASSERT_EQ(DTLSv1_handle_timeout(ssl_), 1);
  // Whatever got through is in message order; with the losses, a second expiry resends all.
  std::vector<size_t> seqs;
  for (const Fragment& f : take_fragments(link_, 400)) seqs.push_back(f.seq);
  EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
  link_.drop_every = 0;
  link_.repeat_every = 0;
  expire(s);
  ASSERT_EQ(DTLSv1_handle_timeout(ssl_), 1);
  std::vector<std::vector<unsigned char>> bodies(3);
  for (const Fragment& f : take_fragments(link_, 400)) {
    ASSERT_LT(f.seq, 3u);
    EXPECT_EQ(f.off, bodies[f.seq].size());
    bodies[f.seq].insert(bodies[f.seq].end(), f.data.begin(), f.data.end());
  }
  for (size_t m = 0; m < 3; ++m)
    EXPECT_EQ(bodies[m], std::vector<unsigned char>(sizes[m] * 3, static_cast<unsigned char>(m)));
}

TEST_F(DtlsConn, SrtpProfileLists) {
  struct Row {
    const char* list;
    int result;
    std::vector<unsigned long> ids;  // the list afterwards
    int reason;
  };
  const Row rows[] = {
      {"SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM", 0, {0x0001, 0x0007}, 0},
      {"SRTP_AEAD_ARIA_256_GCM", 0, {0x0010}, 0},
      // A failure keeps the previous list.
      {"SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_80",
       1,
       {0x0010},
       SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST},
      {"SRTP_AES128_CM_SHA1_80:", 1, {0x0010}, SSL_R_SRTP_UNKNOWN_PROTECTION_PROFILE},
      {"", 1, {0x0010}, SSL_R_SRTP_UNKNOWN_PROTECTION_PROFILE},
      {"SRTP_AES128_CM_SHA1_8", 1, {0x0010}, SSL_R_SRTP_UNKNOWN_PROTECTION_PROFILE},
      {"SRTP_AES128_CM_SHA1_80X", 1, {0x0010}, SSL_R_SRTP_UNKNOWN_PROTECTION_PROFILE},
      {"SRTP_DOUBLE_AEAD_AES_256_GCM_AEAD_AES_256_GCM:SRTP_AES128_CM_SHA1_32",
       0,
       {0x000A, 0x0002},
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    ERR_clear_error();
    EXPECT_EQ(SSL_CTX_set_tlsext_use_srtp(ctx_, r.list), r.result);
    if (r.reason != 0) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), r.reason);
    }
    std::vector<unsigned long> ids;
    for (int i = 0; i < TESSREL_sk_num(ctx_->srtp_profiles); ++i)
      ids.push_back(
          static_cast<const SRTP_PROTECTION_PROFILE*>(TESSREL_sk_value(ctx_->srtp_profiles, i))
              ->id);
    EXPECT_EQ(ids, r.ids);
  }
  // A connection uses its context's list until it has its own.
  SSL* ssl = SSL_new(ctx_);
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(SSL_get_srtp_profiles(ssl), ctx_->srtp_profiles);
  EXPECT_EQ(SSL_set_tlsext_use_srtp(ssl, "SRTP_AEAD_AES_256_GCM"), 0);
  TESSREL_STACK* own = SSL_get_srtp_profiles(ssl);
  ASSERT_NE(own, ctx_->srtp_profiles);
  ASSERT_EQ(TESSREL_sk_num(own), 1);
  EXPECT_STREQ(static_cast<const SRTP_PROTECTION_PROFILE*>(TESSREL_sk_value(own, 0))->name,
               "SRTP_AEAD_AES_256_GCM");
  EXPECT_EQ(SSL_get_selected_srtp_profile(ssl), nullptr);
  EXPECT_EQ(SSL_set_tlsext_use_srtp(nullptr, "SRTP_AEAD_AES_256_GCM"), 1);
  EXPECT_EQ(SSL_get_srtp_profiles(nullptr), nullptr);
  SSL_free(ssl);
}

}  // namespace

namespace {

constexpr unsigned char kCookie[] = "a cookie for 78";  // the test's generator hands it out

int gen_cookie(SSL*, unsigned char* cookie, unsigned* len) {
  std::memcpy(cookie, kCookie, sizeof(kCookie));
  *len = sizeof(kCookie);
  return 1;
}

int verify_cookie(SSL*, const unsigned char* cookie, unsigned len) {
  return len == sizeof(kCookie) && std::memcmp(cookie, kCookie, len) == 0;
}

struct Hello {
  unsigned char type = 22;
  unsigned record_version = 0xFEFF;
  unsigned epoch = 0;
  uint64_t record_seq = 5;
  unsigned char msg_type = 1;
  unsigned msg_seq = 0;
  size_t frag_off = 0;
  long frag_len_delta = 0;   // added to the true fragment length
  size_t msg_len_extra = 0;  // announced beyond the fragment
  unsigned client_version = 0xFEFD;
  std::vector<unsigned char> cookie;
};

void put(std::vector<unsigned char>& v, uint64_t x, int n) {
  for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

std::vector<unsigned char> hello_datagram(const Hello& h) {
  std::vector<unsigned char> body;
  put(body, h.client_version, 2);
  body.insert(body.end(), 32, 0x42);
  body.push_back(0);  // no session id
  body.push_back(static_cast<unsigned char>(h.cookie.size()));
  body.insert(body.end(), h.cookie.begin(), h.cookie.end());
  put(body, 2, 2);
  put(body, 0xC02B, 2);
  body.push_back(1);
  body.push_back(0);
  std::vector<unsigned char> hs = {h.msg_type};
  put(hs, body.size() + h.msg_len_extra, 3);
  put(hs, h.msg_seq, 2);
  put(hs, h.frag_off, 3);
  put(hs, static_cast<uint64_t>(static_cast<long>(body.size()) + h.frag_len_delta), 3);
  hs.insert(hs.end(), body.begin(), body.end());
  std::vector<unsigned char> d = {h.type};
  put(d, h.record_version, 2);
  put(d, h.epoch, 2);
  put(d, h.record_seq, 6);
  put(d, hs.size(), 2);
  d.insert(d.end(), hs.begin(), hs.end());
  return d;
}

class DtlsListen : public DtlsConn {
 protected:
  void SetUp() override {
    DtlsConn::SetUp();
    SSL_CTX_set_cookie_generate_cb(ctx_, gen_cookie);
    SSL_CTX_set_cookie_verify_cb(ctx_, verify_cookie);
    s_ = connect_link();
    // Datagrams come in on a link of their own.
    SSL_set0_rbio(ssl_, link_bio(&in_));
    addr_ = BIO_ADDR_new();
    ASSERT_NE(addr_, nullptr);
  }
  void TearDown() override {
    BIO_ADDR_free(addr_);
    DtlsConn::TearDown();
  }
  void feed(const Hello& h) { in_.queue.push_back(hello_datagram(h)); }
  Link in_;
  SSL_CONNECTION* s_ = nullptr;
  BIO_ADDR* addr_ = nullptr;
};

TEST_F(DtlsListen, HelloWithoutCookieIsAnsweredAndAValidCookieIsAccepted) {
  feed(Hello{});
  EXPECT_EQ(DTLSv1_listen(ssl_, addr_), 0);  // answered, then nothing more to read
  ASSERT_EQ(link_.queue.size(), 1u);
  const std::vector<unsigned char> hvr = link_.queue.front();
  link_.queue.clear();
  // Record: handshake, DTLS 1.0 (a version-flexible server), the ClientHello's epoch and
  // sequence number; message 3 of sequence 0 in one fragment; version 0xFEFF and the cookie.
  std::vector<unsigned char> expect = {22, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5};
  const size_t body = 2 + 1 + sizeof(kCookie);
  put(expect, 12 + body, 2);
  expect.push_back(3);
  put(expect, body, 3);
  put(expect, 0, 2);
  put(expect, 0, 3);
  put(expect, body, 3);
  put(expect, 0xFEFF, 2);
  expect.push_back(sizeof(kCookie));
  expect.insert(expect.end(), kCookie, kCookie + sizeof(kCookie));
  EXPECT_EQ(hvr, expect);

  // A wrong cookie is answered like none; the right one ends the listen.
  Hello wrong;
  wrong.cookie.assign(16, 'x');
  feed(wrong);
  EXPECT_EQ(DTLSv1_listen(ssl_, addr_), 0);
  EXPECT_EQ(link_.queue.size(), 1u);
  link_.queue.clear();
  Hello good;
  good.cookie.assign(kCookie, kCookie + sizeof(kCookie));
  good.msg_seq = 1;
  const std::vector<unsigned char> datagram = hello_datagram(good);
  feed(good);
  EXPECT_EQ(DTLSv1_listen(ssl_, addr_), 1);
  EXPECT_TRUE(link_.queue.empty());
  EXPECT_NE(SSL_get_options(ssl_) & SSL_OP_COOKIE_EXCHANGE, 0u);
  EXPECT_EQ(s_->d1->handshake_read_seq, 1);
  EXPECT_EQ(s_->d1->next_handshake_write_seq, 1);
  EXPECT_TRUE(s_->server);
  // The datagram waits for the new read layer.
  void* handle = nullptr;
  int version = 0;
  uint8_t type = 0;
  const unsigned char* data = nullptr;
  size_t len = 0;
  ASSERT_EQ(s_->rlayer.rrlmethod->read_record(s_->rlayer.rrl, &handle, &version, &type, &data, &len,
                                              nullptr, nullptr),
            RLAYER_RET_SUCCESS);
  EXPECT_EQ(type, 22);
  EXPECT_EQ(std::vector<unsigned char>(data, data + len),
            std::vector<unsigned char>(datagram.begin() + 13, datagram.end()));
}

TEST_F(DtlsListen, MalformedClientHellosAreDroppedWithTheirReason) {
  struct Row {
    const char* what;
    Hello h;
    size_t cut;  // datagram cut to this length (0: whole)
    int reason;
  };
  Hello alert;
  alert.type = 21;
  Hello tls;
  tls.record_version = 0x0303;
  Hello epoch1;
  epoch1.epoch = 1;
  Hello finished;
  finished.msg_type = 20;
  Hello seq3;
  seq3.msg_seq = 3;
  Hello frag;
  frag.frag_off = 10;
  Hello first_of_two;
  first_of_two.msg_len_extra = 100;
  first_of_two.frag_len_delta = 0;
  Hello longer;
  longer.frag_len_delta = 1;
  const std::vector<Row> rows = {
      {"record too small", Hello{}, 12, SSL_R_RECORD_TOO_SMALL},
      {"not a handshake record", alert, 0, SSL_R_UNEXPECTED_MESSAGE},
      {"TLS version", tls, 0, SSL_R_BAD_PROTOCOL_VERSION_NUMBER},
      {"record cut short", Hello{}, 40, SSL_R_LENGTH_MISMATCH},
      {"epoch 1", epoch1, 0, SSL_R_UNEXPECTED_MESSAGE},
      {"not a ClientHello", finished, 0, SSL_R_UNEXPECTED_MESSAGE},
      {"sequence 3", seq3, 0, SSL_R_INVALID_SEQUENCE_NUMBER},
      {"later fragment", frag, 0, SSL_R_FRAGMENTED_CLIENT_HELLO},
      // The first fragment carries the cookie: it is answered.
      {"first of two fragments", first_of_two, 0, 0},
      {"fragment length beyond the record", longer, 0, SSL_R_LENGTH_MISMATCH},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ERR_clear_error();
    std::vector<unsigned char> d = hello_datagram(r.h);
    if (r.cut != 0) d.resize(r.cut);
    in_.queue.push_back(d);
    EXPECT_EQ(DTLSv1_listen(ssl_, addr_), 0);
    if (r.reason != 0) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), r.reason);
      EXPECT_TRUE(link_.queue.empty());  // nothing sent
    } else {
      EXPECT_EQ(link_.queue.size(), 1u);
    }
    link_.queue.clear();
    in_.queue.clear();
  }
}

TEST_F(DtlsListen, FixedVersionCallbacksAndBios) {
  // A cookie without a verify callback is fatal; so is a generator that fails.
  SSL_CTX_set_cookie_verify_cb(ctx_, nullptr);
  Hello withcookie;
  withcookie.cookie.assign(4, 'c');
  feed(withcookie);
  EXPECT_EQ(DTLSv1_listen(ssl_, addr_), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_NO_VERIFY_COOKIE_CALLBACK);
  SSL_CTX_set_cookie_generate_cb(ctx_, [](SSL*, unsigned char*, unsigned* len) {
    *len = 256;
    return 1;
  });
  feed(Hello{});
  EXPECT_EQ(DTLSv1_listen(ssl_, addr_), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_COOKIE_GEN_CALLBACK_FAILURE);

  // A DTLS 1.2 server refuses a DTLS 1.0 ClientHello and answers with its own version.
  SSL_CTX* c = SSL_CTX_new(dtlsv1_2_server_method());
  ASSERT_NE(c, nullptr);
  SSL_CTX_set_cookie_generate_cb(c, gen_cookie);
  SSL* srv = SSL_new(c);
  ASSERT_NE(srv, nullptr);
  SSL_set_bio(srv, link_bio(&in_), link_bio(&link_));
  link_.queue.clear();
  in_.queue.clear();
  Hello old;
  old.client_version = 0xFEFF;
  in_.queue.push_back(hello_datagram(old));
  EXPECT_EQ(DTLSv1_listen(srv, addr_), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_WRONG_VERSION_NUMBER);
  EXPECT_TRUE(link_.queue.empty());
  in_.queue.push_back(hello_datagram(Hello{}));
  EXPECT_EQ(DTLSv1_listen(srv, addr_), 0);
  ASSERT_EQ(link_.queue.size(), 1u);
  EXPECT_EQ(link_.queue.front()[1], 0xFE);
  EXPECT_EQ(link_.queue.front()[2], 0xFD);
  SSL_free(srv);
  SSL_CTX_free(c);

  // Without BIOs there is nothing to listen on.
  SSL* bare = SSL_new(ctx_);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(DTLSv1_listen(bare, addr_), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_BIO_NOT_SET);
  SSL_free(bare);
}

}  // namespace

namespace {

// Builds one message through the DTLS framing slots as the state machine does.
void build(SSL_CONNECTION* s, int mt, const std::vector<unsigned char>& body) {
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  if (s->init_buf == nullptr) s->init_buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_EQ(WPACKET_init(&pkt, s->init_buf), 1);
  ASSERT_EQ(enc->set_handshake_header(s, &pkt, mt), 1);
  if (mt == TSRL_MT_CHANGE_CIPHER_SPEC) {
    ASSERT_EQ(dtls_construct_change_cipher_spec(s, &pkt), CONSTRUCT_SUCCESS);
  } else {
    ASSERT_EQ(WPACKET_memcpy(&pkt, body.data(), body.size()), 1);
  }
  ASSERT_EQ(enc->close_construct_packet(s, &pkt, mt), 1);
  ASSERT_EQ(WPACKET_finish(&pkt), 1);
}

TEST_F(DtlsConn, FramedFlightWithChangeCipherSpecIsKeptAndResentInOrder) {
  SSL_CONNECTION* s = connect_link();
  ASSERT_EQ(ssl3_init_finished_mac(s), 1);
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  ASSERT_EQ(SSL_set_mtu(ssl_, 1400), 1400);
  const std::vector<unsigned char> kx(70, 0x10), fin(12, 0x14);
  build(s, 16, kx);  // ClientKeyExchange, message 0
  EXPECT_EQ(s->init_num, 12u + 70);
  EXPECT_EQ(s->d1->w_msg_hdr.msg_len, 70u);
  ASSERT_EQ(dtls1_handshake_write(s), 1);
  build(s, TSRL_MT_CHANGE_CIPHER_SPEC, {});
  EXPECT_EQ(s->init_num, 1u);
  ASSERT_EQ(dtls1_do_write(s, 20), 1);
  build(s, 20, fin);  // Finished, message 1
  ASSERT_EQ(dtls1_handshake_write(s), 1);
  EXPECT_EQ(pqueue_size(s->d1->sent_messages), 3u);
  // A HelloVerifyRequest is not kept.
  build(s, 3, {0xFE, 0xFF, 0});
  EXPECT_EQ(pqueue_size(s->d1->sent_messages), 3u);
  s->init_num = 0;

  auto sent = [&] {
    std::vector<std::pair<int, int>> out;  // record type, message type or CCS byte
    while (!link_.queue.empty()) {
      out.emplace_back(link_.queue.front()[0], link_.queue.front()[13]);
      link_.queue.pop_front();
    }
    return out;
  };
  const auto first = sent();
  EXPECT_EQ(first, (std::vector<std::pair<int, int>>{{22, 16}, {20, 1}, {22, 20}}));
  dtls1_start_timer(s);
  expire(s);
  ASSERT_EQ(DTLSv1_handle_timeout(ssl_), 1);
  EXPECT_EQ(sent(), first);
}

}  // namespace
