// Alerts both ways over a BIO pair: what a connection writes when it sends one (record version,
// retry after a blocked write, callbacks, the refusals after close_notify), and what it does
// with each alert it receives (warnings and their limit, close_notify, fatal alerts, malformed
// and unknown ones).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "record_fixture.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "support/err_peek.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;

// One call of the info callback: `where` says what happened, and for an alert `value` holds level
// times 256 plus description.
struct Event {
  int where;
  int value;
};
// The callbacks are plain functions with no fixture to hand, so they reach the running test's
// lists through these two pointers. Both are null outside an Alerts test, and the callbacks then
// record nothing.
std::vector<Event>* g_events = nullptr;
std::vector<std::tuple<int, int, Bytes>>* g_msgs = nullptr;

void info_cb(const SSL*, int where, int value) {
  if (g_events != nullptr) g_events->push_back({where, value});
}

// Stores direction (1 written, 0 read), content type and a copy of the bytes, which the tests
// compare after the call that reported them has returned. The version argument is ignored.
void msg_cb(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void*) {
  if (g_msgs == nullptr) return;
  const auto* p = static_cast<const unsigned char*>(buf);
  g_msgs->emplace_back(write_p, content_type, Bytes(p, p + len));
}

// Lends its two lists to the global callbacks for the length of one test. A test that wants them
// filled must install the callbacks itself or through tls12_connection().
class Alerts : public tsrl::test::RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    g_events = &events_;
    g_msgs = &msgs_;
  }
  void TearDown() override {
    // Cleared before the base teardown, so that a callback run from there finds null and not a
    // list about to be destroyed.
    g_events = nullptr;
    g_msgs = nullptr;
    RecordTest::TearDown();
  }
  // A TLS 1.2 connection after its handshake, with both callbacks.
  void tls12_connection() {
    make_connection(TLS_method(), false);
    finish_handshake();
    // Set by hand: the tests choose the protocol version here instead of negotiating it.
    conn()->version = TLS1_2_VERSION;
    // Both callbacks go in last, so events_ and msgs_ hold nothing from the setup and tests can
    // count entries from zero.
    SSL_set_info_callback(ssl_, info_cb);
    conn()->msg_callback = msg_cb;
  }
  // Reads application data; the result and the error kind.
  std::pair<int, int> read_app() {
    unsigned char buf[64];
    const int r = SSL_read(ssl_, buf, sizeof(buf));
    // SSL_get_error needs the result of the read just made and looks at the error queue, so no
    // other library call may come between the two.
    return {r, SSL_get_error(ssl_, r)};
  }

  std::vector<Event> events_;
  std::vector<std::tuple<int, int, Bytes>> msgs_;
};

TEST_F(Alerts, AnAlertIsOneTwoByteRecordReportedToBothCallbacks) {
  tls12_connection();
  EXPECT_EQ(ssl3_send_alert(conn(), TSRL_AL_FATAL, TSRL_AD_HANDSHAKE_FAILURE), 1);
  const auto recs = sent_records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 21);
  EXPECT_EQ(recs[0].version, TLS1_2_VERSION);
  EXPECT_EQ(recs[0].body, (Bytes{2, 40}));
  EXPECT_EQ(conn()->s3.alert_dispatch, kAlertDispatchNone);
  ASSERT_EQ(msgs_.size(), 1u);
  EXPECT_EQ(msgs_[0], std::make_tuple(1, 21, Bytes{2, 40}));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].where, INFO_WRITE_ALERT);
  // Level 2 in the high byte and handshake_failure, 40 or 0x28, in the low one.
  EXPECT_EQ(events_[0].value, 0x0228);
}

// Drives one connection through every row by overwriting the fields that the record version
// depends on. TLS 1.3, for one, puts the TLS 1.2 number in its record header.
TEST_F(Alerts, TheRecordVersionFollowsTheProtocol) {
  struct Case {
    int version;
    int hand_state;
    int hrr;
    int renegotiate;
    int record_version;
  };
  const Case cases[] = {
      {TLS1_3_VERSION, HS_OK, kSslHrrNone, 0, TLS1_2_VERSION},
      {TLS1_1_VERSION, HS_OK, kSslHrrNone, 0, TLS1_1_VERSION},
      // The first ClientHello of a TLS 1.1-or-later client says TLS 1.0.
      {TLS1_2_VERSION, HS_CW_CLIENT_HELLO, kSslHrrNone, 0, TLS1_VERSION},
      {TLS1_3_VERSION, HS_CW_CLIENT_HELLO, kSslHrrNone, 0, TLS1_VERSION},
      // Not after a HelloRetryRequest, nor in a renegotiation.
      {TLS1_2_VERSION, HS_CW_CLIENT_HELLO, kSslHrrComplete, 0, TLS1_2_VERSION},
      {TLS1_2_VERSION, HS_CW_CLIENT_HELLO, kSslHrrNone, 1, TLS1_2_VERSION},
      // Before a version is chosen (a server failing on the first ClientHello) the alert
      // still fits a record header.
      {TLS_ANY_VERSION, HS_OK, kSslHrrNone, 0, TLS1_VERSION},
  };
  tls12_connection();
  for (const Case& c : cases) {
    // All four fields are set on each pass, so nothing carries over from the row before. The alert
    // sent is a close_notify, which may be repeated on one connection where a fatal alert would
    // change its state.
    conn()->version = c.version;
    conn()->statem.hand_state = c.hand_state;
    conn()->hello_retry_request = c.hrr;
    conn()->renegotiate = c.renegotiate;
    // A HelloRetryRequest still pending maps as TLS 1.3 does; the mapping here is the same.
    ASSERT_EQ(ssl3_send_alert(conn(), TSRL_AL_WARNING, TSRL_AD_CLOSE_NOTIFY), 1);
    const auto recs = sent_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].version, c.record_version) << std::hex << c.version << " " << c.hand_state;
  }
}

TEST_F(Alerts, SslThreeSendsHandshakeFailureForProtocolVersion) {
  tls12_connection();
  conn()->version = SSL3_VERSION;
  EXPECT_EQ(ssl3_send_alert(conn(), TSRL_AL_FATAL, TSRL_AD_PROTOCOL_VERSION), 1);
  const auto recs = sent_records();
  ASSERT_EQ(recs.size(), 1u);
  // SSL 3.0 does not define protocol_version (70), so the description goes out as
  // handshake_failure (40) at the same fatal level.
  EXPECT_EQ(recs[0].body, (Bytes{2, 40}));
}

TEST_F(Alerts, AfterCloseNotifyOnlyAnotherCloseNotifyGoesOut) {
  tls12_connection();
  // The flag alone stands for a close_notify already sent. The refused alert must also leave
  // alert_dispatch at none, or a later dispatch would still try to write it.
  conn()->shutdown |= SSL_SENT_SHUTDOWN;
  EXPECT_EQ(ssl3_send_alert(conn(), TSRL_AL_FATAL, TSRL_AD_INTERNAL_ERROR), -1);
  EXPECT_EQ(conn()->s3.alert_dispatch, kAlertDispatchNone);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(ssl3_send_alert(conn(), TSRL_AL_WARNING, TSRL_AD_CLOSE_NOTIFY), 1);
  EXPECT_EQ(sent(), tsrl::test::plain_record(21, TLS1_2_VERSION, {1, 0}));
}

TEST_F(Alerts, AFatalAlertTakesTheSessionOutOfTheCache) {
  tls12_connection();
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  const unsigned char id[4] = {1, 2, 3, 4};
  ASSERT_EQ(SSL_SESSION_set1_id(sess, id, sizeof(id)), 1);
  ASSERT_EQ(SSL_CTX_add_session(ctx_, sess), 1);
  // The session has to be both in the context's cache and on the connection: the alert finds it
  // through the connection and removes it from the cache.
  ASSERT_EQ(SSL_set_session(ssl_, sess), 1);
  EXPECT_EQ(TESSREL_LH_num_items(SSL_CTX_sessions(ctx_)), 1u);
  // The warning comes first to show that the level decides: the count stays at 1 here and falls to
  // 0 only after the fatal alert.
  ASSERT_EQ(ssl3_send_alert(conn(), TSRL_AL_WARNING, TSRL_AD_USER_CANCELLED), 1);
  EXPECT_EQ(TESSREL_LH_num_items(SSL_CTX_sessions(ctx_)), 1u);
  ASSERT_EQ(ssl3_send_alert(conn(), TSRL_AL_FATAL, TSRL_AD_INTERNAL_ERROR), 1);
  EXPECT_EQ(TESSREL_LH_num_items(SSL_CTX_sessions(ctx_)), 0u);
  SSL_SESSION_free(sess);
}

TEST_F(Alerts, ABlockedAlertIsRetriedByTheNextDispatch) {
  make_connection(TLS_method(), false, 4);
  finish_handshake();
  conn()->version = TLS1_2_VERSION;
  SSL_set_info_callback(ssl_, info_cb);
  // The 7-byte record does not fit the 4-byte pipe.
  EXPECT_EQ(ssl3_send_alert(conn(), TSRL_AL_FATAL, TSRL_AD_DECODE_ERROR), -1);
  EXPECT_EQ(conn()->s3.alert_dispatch, kAlertDispatchRetry);
  // The pending total counts the 2 octets of alert body, not the 7 of the record with its header.
  EXPECT_EQ(conn()->rlayer.wpend_tot, 2u);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_WRITE);
  // The info callback reports an alert only once it is written, so a blocked one has produced no
  // event yet.
  EXPECT_TRUE(events_.empty());
  // Taking the octets already written also empties the pipe, which gives the dispatch below room
  // for the rest. The two pieces joined must equal one whole record, with nothing lost or sent
  // twice.
  Bytes wire = sent();
  EXPECT_EQ(ssl_->method->ssl_dispatch_alert(ssl_), 1);
  EXPECT_EQ(conn()->s3.alert_dispatch, kAlertDispatchNone);
  EXPECT_EQ(conn()->rlayer.wpend_tot, 0u);
  const Bytes rest = sent();
  wire.insert(wire.end(), rest.begin(), rest.end());
  EXPECT_EQ(wire, tsrl::test::plain_record(21, TLS1_2_VERSION, {2, 50}));
}

TEST_F(Alerts, WithoutAWriteLayerTheAlertIsDropped) {
  tls12_connection();
  (void)rlayer_clear(&conn()->rlayer);
  // The result is 1 although nothing is written, and no retry stays pending: a caller can't tell a
  // dropped alert from a sent one by the return value.
  EXPECT_EQ(ssl3_send_alert(conn(), TSRL_AL_FATAL, TSRL_AD_INTERNAL_ERROR), 1);
  EXPECT_EQ(conn()->s3.alert_dispatch, kAlertDispatchNone);
  EXPECT_TRUE(sent().empty());
}

// The count is of warnings in a row. Eight arrive in two runs of four with data between them and
// pass; a single run of five fails at the fifth.
TEST_F(Alerts, FourWarningsPassTheFifthFails) {
  tls12_connection();
  for (int i = 0; i < 4; i++) feed_record(21, TLS1_2_VERSION, {1, 112});
  feed_record(23, TLS1_2_VERSION, {'x'});
  // An application record in between starts the count again.
  for (int i = 0; i < 4; i++) feed_record(21, TLS1_2_VERSION, {1, 112});
  // This read crosses the first four warnings to return 'x'. The second four lie before 'y' and
  // are crossed by the next read.
  auto [r, kind] = read_app();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(kind, SSL_ERROR_NONE);
  feed_record(23, TLS1_2_VERSION, {'y'});
  std::tie(r, kind) = read_app();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(conn()->s3.warn_alert, 112);
  for (int i = 0; i < 5; i++) feed_record(21, TLS1_2_VERSION, {1, 112});
  std::tie(r, kind) = read_app();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(kind, SSL_ERROR_SSL);
  EXPECT_EQ(last_reason(), SSL_R_TOO_MANY_WARN_ALERTS);
  // The connection answers the fifth warning with a fatal unexpected_message (10).
  EXPECT_EQ(sent(), tsrl::test::plain_record(21, TLS1_2_VERSION, {2, 10}));
  int read_alerts = 0;
  for (const Event& e : events_) read_alerts += e.where == INFO_READ_ALERT;
  // 4 + 4 + 5: the fifth warning of the last run is reported to the callback too, although it is
  // the one that fails.
  EXPECT_EQ(read_alerts, 13);
}

TEST_F(Alerts, CloseNotifyEndsReadingWithZeroReturn) {
  tls12_connection();
  feed_record(21, TLS1_2_VERSION, {1, 0});
  auto [r, kind] = read_app();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(kind, SSL_ERROR_ZERO_RETURN);
  // Exact equality: the received flag is set and the sent flag is not, so reading a close_notify
  // does not by itself count as sending one.
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_RECEIVED_SHUTDOWN);
  ASSERT_FALSE(msgs_.empty());
  EXPECT_EQ(msgs_.back(), std::make_tuple(0, 21, Bytes{1, 0}));
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().where, INFO_READ_ALERT);
  EXPECT_EQ(events_.back().value, 0x0100);
  // Once closed, reads give 0 without touching the transport.
  feed_record(23, TLS1_2_VERSION, {'z'});
  std::tie(r, kind) = read_app();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(kind, SSL_ERROR_ZERO_RETURN);
}

TEST_F(Alerts, AFatalAlertFailsWithItsNumberAndSendsNothing) {
  tls12_connection();
  feed_record(21, TLS1_2_VERSION, {2, 20});
  auto [r, kind] = read_app();
  // A received fatal alert gives 0, where a failure found on our own side, as in the tests of
  // malformed alerts and too many warnings, gives -1. SSL_get_error tells this 0 from a
  // close_notify.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(kind, SSL_ERROR_SSL);
  // The reason is 1000 plus the alert number, here 1000 + 20.
  EXPECT_EQ(last_reason(), 1020);
  EXPECT_EQ(tsrl::test::error_data(), "SSL alert number 20");
  EXPECT_EQ(conn()->s3.fatal_alert, 20);
  EXPECT_TRUE(SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN);
  EXPECT_TRUE(tsrl_statem_in_error(conn()));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Alerts, MalformedAndRefusedAlertsSendTheirOwnAlert) {
  struct Case {
    Bytes body;
    int reason;
    unsigned char alert;
  };
  // A body must be exactly two octets, so one and three both fail. A no_renegotiation warning
  // (100) is refused with a fatal handshake_failure (40), and a level other than 1 or 2 with
  // illegal_parameter (47).
  const Case cases[] = {
      {{1}, SSL_R_INVALID_ALERT, 10},
      {{1, 0, 0}, SSL_R_INVALID_ALERT, 10},
      {{1, 100}, SSL_R_NO_RENEGOTIATION, 40},
      {{3, 42}, SSL_R_UNKNOWN_ALERT_TYPE, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    tls12_connection();
    feed_record(21, TLS1_2_VERSION, c.body);
    auto [r, kind] = read_app();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(kind, SSL_ERROR_SSL);
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_EQ(sent(), tsrl::test::plain_record(21, TLS1_2_VERSION, {2, c.alert}));
    // Each row needs a fresh connection because the last one has failed, so everything
    // tls12_connection() made is freed here. The pointers are set to null so that after the last
    // row the teardown does not free them again.
    SSL_free(ssl_);
    ssl_ = nullptr;
    BIO_free(peer_);
    peer_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    ERR_clear_error();
  }
}

// Description 200 is not an assigned alert. At warning level it is noted in warn_alert and the
// same read goes on to the data behind it.
TEST_F(Alerts, AnUnknownWarningIsPassedOver) {
  tls12_connection();
  feed_record(21, TLS1_2_VERSION, {1, 200});
  feed_record(23, TLS1_2_VERSION, {'a', 'b'});
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 2);
  EXPECT_EQ(conn()->s3.warn_alert, 200);
}

TEST_F(Alerts, TlsThreeTakesLevelsFromTheDescription) {
  make_connection(tlsv1_3_client_method(), false);
  finish_handshake();
  // user_canceled is a warning whatever its level; other alerts are fatal.
  feed_record(21, TLS1_2_VERSION, {2, 90});
  feed_record(23, TLS1_2_VERSION, {'k'});
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 1);
  EXPECT_EQ(conn()->s3.warn_alert, 90);
  // A close_notify marked fatal still closes in order: the read gives 0 with ZERO_RETURN and the
  // state machine is not in error.
  feed_record(21, TLS1_2_VERSION, {2, 0});
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_ZERO_RETURN);
  EXPECT_FALSE(tsrl_statem_in_error(conn()));
}

TEST_F(Alerts, ATlsThreeWarningIsFatal) {
  make_connection(tlsv1_3_client_method(), false);
  finish_handshake();
  // The same octets that TLS 1.2 passes over up to four times in a row end a TLS 1.3 connection at
  // once, with reason 1000 + 112.
  feed_record(21, TLS1_2_VERSION, {1, 112});
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 0);
  EXPECT_EQ(last_reason(), 1112);
  EXPECT_TRUE(tsrl_statem_in_error(conn()));
}

}  // namespace

namespace {

// A suite of its own on the plain record fixture: no callbacks are recorded here.
class ChangeCipherSpec : public tsrl::test::RecordTest {};

// No session with a master secret has been set, so there is nothing to derive keys from and the
// call returns 0.
TEST_F(ChangeCipherSpec, BeforeAMasterSecretItIsEarly) {
  make_connection(tlsv1_2_client_method(), false);
  EXPECT_EQ(ssl3_do_change_cipher_spec(conn()), 0);
  EXPECT_EQ(last_reason(), SSL_R_CCS_RECEIVED_EARLY);
  // Only recorded: the handshake decides about the alert.
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(tsrl_statem_in_error(conn()));
}

TEST_F(ChangeCipherSpec, TheReadSideTakesThePendingKeys) {
  make_connection(tlsv1_2_client_method(), false);
  SSL_CONNECTION* s = conn();
  s->version = TLS1_2_VERSION;
  const unsigned char gcm[2] = {0xC0, 0x2F};  // ECDHE-RSA-AES128-GCM-SHA256
  // The call needs a pending cipher and a session with a master key. The key's content does not
  // matter to this test, only that its length is not zero.
  s->s3.new_cipher = SSL_CIPHER_find(ssl_, gcm);
  ASSERT_NE(s->s3.new_cipher, nullptr);
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  sess->master_key[0] = 1;
  sess->master_key_length = 48;
  ASSERT_EQ(SSL_set_session(ssl_, sess), 1);
  SSL_SESSION_free(sess);
  // Setting up the connection may have made layers already, so the test counts from here.
  const size_t before = state_.made.size();
  ASSERT_EQ(ssl3_do_change_cipher_spec(s), 1) << ERR_reason_error_string(ERR_peek_error());
  // The key block did not have to be prepared by the caller: the call derives it, and copies the
  // pending cipher into the session.
  EXPECT_NE(s->s3.key_block, nullptr);
  EXPECT_EQ(SSL_SESSION_get0_cipher(SSL_get_session(ssl_)), s->s3.new_cipher);
  // One new layer: the client's read side, under application keys.
  ASSERT_EQ(state_.made.size(), before + 1);
  EXPECT_EQ(state_.made.back().direction, RLAYER_DIR_READ);
  EXPECT_EQ(state_.made.back().level, RLAYER_LEVEL_APPLICATION);
  EXPECT_EQ(state_.made.back().version, TLS1_2_VERSION);
}

}  // namespace
