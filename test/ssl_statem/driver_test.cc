// The handshake driver run with a scripted side and a small message layer over the
// connection's records: the order of the halves and their callbacks, what goes on the wire,
// blocking and resuming, the size limit, the one-alert rule of fatal errors, set-up checks and
// info-callback events; and the state queries and setters around it.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "record_fixture.h"
#include "ssl/ssl_cert.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;
using tsrl::test::plain_record;

// What the scripted side does, and what it saw.
struct Script {
  // write_transition takes these from the front, one per call, and a test may refill the queue
  // between two runs. Once it is empty, the script either reads one message or ends the handshake.
  std::deque<int> to_write;  // states to write, in order
  bool read_next = false;    // after the queue: read one message, then finish
  int pre_work = WORK_DONE_CONTINUE;
  int construct = CONSTRUCT_SUCCESS;
  bool fail_silently = false;  // the constructor fails without raising its fatal error
  // Compared with the body length the header announces, not with the bytes that have arrived: with
  // 10 here, a header announcing 100 fails at once.
  size_t max_size = 1000;
  std::vector<int> constructed;  // states whose constructor ran
  std::vector<int> post_worked;  // states whose post-work ran
  std::vector<int> read_types;   // message types read
  std::vector<Bytes> read_bodies;
  int setups = 0;
};
// The driver's callbacks are plain functions that get only the connection, so the script is
// reached through this global. The fixture points it at its own member before each test and clears
// it afterwards; a callback outside that span would dereference null.
Script* g_script = nullptr;

// Takes whatever type arrives and moves to one fixed state, so the order of messages is not
// checked here; tests look at read_types instead.
int read_transition(SSL_CONNECTION* s, int mt) {
  g_script->read_types.push_back(mt);
  s->statem.hand_state = HS_CR_SERVER_HELLO;
  return 1;
}

TsrlWriteTran write_transition(SSL_CONNECTION* s) {
  if (!g_script->to_write.empty()) {
    s->statem.hand_state = g_script->to_write.front();
    g_script->to_write.pop_front();
    return WTRAN_CONTINUE;
  }
  // The flag is cleared as it is used, so it hands over to the read half once. With a ClientHello
  // queued and the flag set, successive calls give ClientHello, then the switch to reading, then
  // HS_OK after the message, unless the queue was refilled in between.
  if (g_script->read_next) {
    g_script->read_next = false;
    return WTRAN_FINISHED;
  }
  s->statem.hand_state = HS_OK;
  return WTRAN_CONTINUE;
}

TsrlWork pre_work(SSL_CONNECTION* s, TsrlWork) {
  // Reaching HS_OK is what ends a scripted handshake: in_init is dropped here and WORK_DONE_STOP
  // lets the run return 1. HS_OK does not count as finished while in_init is set, so without this
  // SSL_is_init_finished would stay 0.
  if (s->statem.hand_state == HS_OK) {
    tsrl_statem_set_in_init(s, 0);
    return WORK_DONE_STOP;
  }
  return static_cast<TsrlWork>(g_script->pre_work);
}

int constructor(SSL_CONNECTION* s, WPACKET* pkt) {
  // Recorded before any failure, so the list counts attempts to build, not messages sent.
  g_script->constructed.push_back(s->statem.hand_state);
  if (g_script->construct == CONSTRUCT_ERROR && !g_script->fail_silently)
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_BAD_LENGTH);
  // The body is "abc", the three bytes of 0x616263 with the highest first. It is written even when
  // the script then answers CONSTRUCT_DONT_SEND, so an empty wire in that test shows that bytes
  // already built are dropped.
  if (!WPACKET_put_bytes(pkt, 0x616263, 3)) return CONSTRUCT_ERROR;
  return g_script->construct;
}

int construct_message(SSL_CONNECTION* s, tsrl_confunc_f* confunc, int* mt) {
  // This state stands for a step with nothing to build: confunc is left untouched and the dummy
  // type is reported instead, so no constructor runs, though the post-work still does.
  if (s->statem.hand_state == HS_CW_NEXT_PROTO) {
    *mt = MSG_TYPE_DUMMY;
    return 1;
  }
  *confunc = constructor;
  *mt = s->statem.hand_state == HS_CW_CLIENT_HELLO ? 1 : 20;
  return 1;
}

size_t max_message_size(SSL_CONNECTION*) { return g_script->max_size; }

TsrlMsgProcess process_message(SSL_CONNECTION*, PACKET* pkt) {
  // The bytes are copied out so that a test can compare them after the run. Answering that reading
  // is finished ends the read half after one message and hands control back to write_transition.
  g_script->read_bodies.emplace_back(PACKET_data(pkt), PACKET_data(pkt) + PACKET_remaining(pkt));
  return MSGPROC_FINISHED_READING;
}

TsrlWork post_process(SSL_CONNECTION*, TsrlWork) { return WORK_DONE_STOP; }

TsrlWork post_work(SSL_CONNECTION* s, TsrlWork) {
  g_script->post_worked.push_back(s->statem.hand_state);
  return WORK_DONE_CONTINUE;
}

// The initializers are positional. pre_work, post_process and post_work share one signature, so
// swapping them would still compile and only show as callbacks running at the wrong time.
constexpr TsrlStatemSide kSide = {read_transition,   write_transition, pre_work,
                                  construct_message, max_message_size, process_message,
                                  post_process,      post_work};

// A small message layer over the connection's record layer.
int setup_handshake(SSL_CONNECTION*) {
  g_script->setups++;
  return 1;
}

// Reads handshake bytes into the init buffer until it holds `want`.
int read_into_init(SSL_CONNECTION* s, size_t want) {
  // init_num counts from the start of the message and keeps its value over a blocked call, so a
  // later call asks only for what is missing. For a three-byte body want is 7: with the 4 header
  // bytes in, the next read asks for 3 and cannot take bytes of a following message.
  while (s->init_num < want) {
    size_t n = 0;
    uint8_t rt = 0;
    // The target address is worked out anew for each read, because the buffer may have grown
    // between the header and the body.
    const int r = s->ssl.method->ssl_read_bytes(
        &s->ssl, 22, &rt, reinterpret_cast<unsigned char*>(s->init_buf->data) + s->init_num,
        want - s->init_num, 0, &n);
    // Stands for a blocked transport as well as for a failure; bytes already read stay counted in
    // init_num.
    if (r <= 0) return 0;
    s->init_num += n;
  }
  return 1;
}

int get_message_header(SSL_CONNECTION* s, int* mt) {
  if (!read_into_init(s, 4)) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s->init_buf->data);
  *mt = p[0];
  // A 24-bit length with the high byte first: {2, 0, 0, 100} gives 100, and the length bytes 0,
  // 0x4E, 0x20 give 20000.
  s->s3.message_size = (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
  s->init_msg = s->init_buf->data + 4;
  return 1;
}

int get_message_body(SSL_CONNECTION* s, size_t* len) {
  // The header is counted in because init_num includes it; an empty body therefore needs no
  // further read.
  if (!read_into_init(s, 4 + s->s3.message_size)) return 0;
  *len = s->s3.message_size;
  return 1;
}

// Writes the built message once, then flushes; a blocked flush is repeated alone.
int do_write(SSL_CONNECTION* s, uint8_t type) {
  if (s->init_num != 0) {
    size_t written = 0;
    if (s->ssl.method->ssl_write_bytes(&s->ssl, type, s->init_buf->data, s->init_num, &written) <=
        0)
      return 0;
    // Zero marks the message as handed over. If the old value stayed, a call repeated after a
    // blocked flush would write the same record again.
    s->init_num = 0;
  }
  return statem_flush(s);
}

constexpr TsrlStatemMessages kMessages = {setup_handshake, get_message_header, get_message_body,
                                          do_write};
constexpr TsrlStatemHooks kHooks = {&kSide, &kMessages};

// The encryption-record slots the message layer owns: close the body and keep its length.
int close_construct_packet(SSL_CONNECTION* s, WPACKET* pkt, int) {
  size_t len = 0;
  if (!WPACKET_close(pkt) || !WPACKET_get_length(pkt, &len)) return 0;
  // do_write sends this many bytes from the start of init_buf, header included: for the scripted
  // body 4 + 3 = 7.
  s->init_num = len;
  return 1;
}
int enc_do_write(SSL_CONNECTION* s) { return do_write(s, 22); }

struct Event {
  int where;
  int value;
};
std::vector<Event>* g_events = nullptr;
void info_cb(const SSL*, int where, int value) { g_events->push_back({where, value}); }

class Driver : public tsrl::test::RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    g_script = &script_;
    g_events = &events_;
  }
  void TearDown() override {
    g_script = nullptr;
    g_events = nullptr;
    RecordTest::TearDown();
  }
  void client(const SSL_METHOD* method = tlsv1_2_client_method(), size_t pair = 17 * 1024) {
    make_connection(method, false, pair);
    // The method tables are copied before their slots are replaced, so other connections using the
    // same method are not affected. The order matters: the inner table is patched first, then a
    // method copy is pointed at it, then the connection at that copy. defltmeth is set too, so
    // that a reset to the default method still finds the patched slots.
    enc_copy_ = *ssl_->method->ssl3_enc;
    enc_copy_.close_construct_packet = close_construct_packet;
    enc_copy_.do_write = enc_do_write;
    method_copy_ = *ssl_->method;
    method_copy_.ssl3_enc = &enc_copy_;
    ssl_->method = ssl_->defltmeth = &method_copy_;
    SSL_set_info_callback(ssl_, info_cb);
  }
  // Gives 1 when the handshake is complete and -1 both for a pause and for a failure; tests
  // separate the two with SSL_get_error or tsrl_statem_in_error.
  int run(int server = 0) { return tsrl_statem_run(conn(), server, kHooks); }
  // A handshake message as the peer sends it, in one record.
  void feed_message(uint8_t mt, const Bytes& body) {
    // The top byte of the 24-bit length is fixed at 0, so a body must stay below 65536 bytes; it
    // also has to fit in a single record.
    Bytes msg = {mt, 0, static_cast<unsigned char>(body.size() >> 8),
                 static_cast<unsigned char>(body.size())};
    msg.insert(msg.end(), body.begin(), body.end());
    feed_record(22, TLS1_2_VERSION, msg);
  }
  int count(int where) const {
    int n = 0;
    for (const Event& e : events_) n += e.where == where;
    return n;
  }

  Script script_;
  std::vector<Event> events_;
  // The connection points into these two copies once client() has run, so they have to live as
  // long as it is used.
  ssl3_enc_method enc_copy_{};
  SSL_METHOD method_copy_{};
};

const Bytes kAbcMessage(uint8_t mt) { return {mt, 0, 0, 3, 'a', 'b', 'c'}; }

TEST_F(Driver, AClientWritesReadsAndFinishes) {
  client();
  script_.to_write = {HS_CW_CLIENT_HELLO};
  script_.read_next = true;
  EXPECT_EQ(run(), -1);  // the server's message has not come
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  EXPECT_EQ(SSL_get_state(ssl_), HS_CW_CLIENT_HELLO);
  // The first ClientHello of a TLS 1.2 client is a TLS 1.0 record.
  EXPECT_EQ(sent(), plain_record(22, TLS1_VERSION, kAbcMessage(1)));
  feed_message(2, {'s', 'h'});
  // Refilled before resuming: with an empty queue, the write half that follows the server's
  // message would go straight to HS_OK and no Finished would be built.
  script_.to_write = {HS_CW_FINISHED};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(script_.read_types, std::vector<int>{2});
  ASSERT_EQ(script_.read_bodies.size(), 1u);
  EXPECT_EQ(script_.read_bodies[0], (Bytes{'s', 'h'}));
  EXPECT_EQ(sent(), plain_record(22, TLS1_2_VERSION, kAbcMessage(20)));
  EXPECT_EQ(script_.constructed, (std::vector<int>{HS_CW_CLIENT_HELLO, HS_CW_FINISHED}));
  EXPECT_EQ(script_.post_worked, (std::vector<int>{HS_CW_CLIENT_HELLO, HS_CW_FINISHED}));
  EXPECT_EQ(script_.setups, 1);
  EXPECT_EQ(SSL_get_state(ssl_), HS_OK);
  EXPECT_EQ(SSL_is_init_finished(ssl_), 1);
  EXPECT_EQ(conn()->statem.state, FLOW_FINISHED);
  EXPECT_EQ(tsrl_statem_get_in_handshake(conn()), 0);
  // One start; a loop event before each write transition and after each header; an exit per
  // run with its result.
  EXPECT_EQ(count(INFO_HANDSHAKE_START), 1);
  // Four write transitions (ClientHello, the switch to reading, Finished, HS_OK) and one message
  // header make five.
  EXPECT_EQ(count(INFO_CONNECT_LOOP), 5);
  ASSERT_EQ(count(INFO_CONNECT_EXIT), 2);
  EXPECT_EQ(events_.back().where, INFO_CONNECT_EXIT);
  EXPECT_EQ(events_.back().value, 1);
}

TEST_F(Driver, AMessageNotToBeSentLeavesNothingButItsPostWorkRuns) {
  client();
  // Two ways to send nothing: the certificate's constructor runs and answers CONSTRUCT_DONT_SEND,
  // while the second state has no constructor at all and so is missing from the constructed list.
  script_.to_write = {HS_CW_CERTIFICATE, HS_CW_NEXT_PROTO};
  script_.construct = CONSTRUCT_DONT_SEND;
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(script_.constructed, std::vector<int>{HS_CW_CERTIFICATE});
  EXPECT_EQ(script_.post_worked, (std::vector<int>{HS_CW_CERTIFICATE, HS_CW_NEXT_PROTO}));
}

TEST_F(Driver, ABlockedSendResendsTheSameMessageWithoutBuildingItAgain) {
  // The record takes 5 + 7 = 12 bytes and the transport holds 4, so it needs at least three fills.
  client(tlsv1_2_client_method(), 4);
  script_.to_write = {HS_CW_FINISHED};
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_WRITE);
  EXPECT_EQ(conn()->statem.write_state, WSTATE_SEND);
  Bytes wire;
  int rounds = 0;
  int r;
  // The first pass runs before anything has been drained, so it blocks again; from then on each
  // drain makes room for four more bytes. The bound on rounds turns a driver that makes no
  // progress into a failure instead of an endless loop.
  while ((r = run()) != 1) {
    ASSERT_EQ(r, -1);
    const Bytes more = sent();
    wire.insert(wire.end(), more.begin(), more.end());
    ASSERT_LT(++rounds, 20);
  }
  const Bytes more = sent();
  wire.insert(wire.end(), more.begin(), more.end());
  EXPECT_EQ(wire, plain_record(22, TLS1_2_VERSION, kAbcMessage(20)));
  EXPECT_EQ(script_.constructed, std::vector<int>{HS_CW_FINISHED});
  EXPECT_EQ(script_.post_worked, std::vector<int>{HS_CW_FINISHED});
}

TEST_F(Driver, PendingWorkIsHandedBackOnTheNextRun) {
  client();
  script_.to_write = {HS_CW_KEY_EXCHANGE};
  script_.pre_work = WORK_MORE_B;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(conn()->statem.write_state, WSTATE_PRE_WORK);
  EXPECT_EQ(conn()->statem.write_work, WORK_MORE_B);
  // A pause and a failure both return -1; only this tells that the run may be repeated.
  EXPECT_FALSE(tsrl_statem_in_error(conn()));
  EXPECT_TRUE(script_.constructed.empty());
  script_.pre_work = WORK_DONE_CONTINUE;
  // The queue was emptied by the first run, so the key exchange can only be built if the driver
  // goes back to the pre-work of the same state instead of asking for a new transition.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(script_.constructed, std::vector<int>{HS_CW_KEY_EXCHANGE});
}

TEST_F(Driver, AnOversizedMessageFailsBeforeItsBody) {
  client();
  script_.read_next = true;
  script_.max_size = 10;
  // Only the header is fed. If the size were checked after the body, the run would block waiting
  // for 100 bytes instead of failing.
  feed_record(22, TLS1_2_VERSION, {2, 0, 0, 100});
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(last_reason(), SSL_R_EXCESSIVE_MESSAGE_SIZE);
  EXPECT_TRUE(tsrl_statem_in_error(conn()));
  // Level 2 is fatal and 47 is illegal_parameter.
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, 47}));
  EXPECT_TRUE(script_.read_bodies.empty());
  EXPECT_STREQ(SSL_state_string(ssl_), "SSLERR");
  // The error stays until the connection is cleared.
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(sent().empty());
}

// The handshake buffer starts smaller than this message and grows; the header read before the
// growth and every body byte must survive it.
TEST_F(Driver, AMessageLargerThanTheFirstBufferIsReadWhole) {
  // The two records take 16005 + 4009 = 20014 bytes on the wire, more than the default 17 KiB
  // transport holds.
  client(tlsv1_2_client_method(), 64 * 1024);
  script_.read_next = true;
  script_.max_size = 40000;
  Bytes body(20000);
  // Neighbouring bytes differ, so a body displaced by a byte or two would not compare equal.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 7 + 1);
  Bytes msg = {2, 0, static_cast<unsigned char>(body.size() >> 8),
               static_cast<unsigned char>(body.size())};
  msg.insert(msg.end(), body.begin(), body.end());
  // Split at 16000 because a record carries at most 16384 bytes of plaintext; the second record
  // holds the remaining 4004.
  feed_record(22, TLS1_2_VERSION, Bytes(msg.begin(), msg.begin() + 16000));
  feed_record(22, TLS1_2_VERSION, Bytes(msg.begin() + 16000, msg.end()));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(script_.read_types, std::vector<int>{2});
  ASSERT_EQ(script_.read_bodies.size(), 1u);
  EXPECT_EQ(script_.read_bodies[0], body);
  EXPECT_EQ(conn()->init_buf->data[0], 2);
}

TEST_F(Driver, AFailedCallbackWithoutItsFatalErrorGetsOne) {
  client();
  script_.to_write = {HS_CW_FINISHED};
  script_.construct = CONSTRUCT_ERROR;
  script_.fail_silently = true;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(last_reason(), SSL_R_MISSING_FATAL);
  // 80 is internal_error, the driver's own alert, since the constructor raised none.
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, 80}));
}

TEST_F(Driver, ACallbacksOwnFatalErrorIsTheOnlyAlert) {
  client();
  script_.to_write = {HS_CW_FINISHED};
  script_.construct = CONSTRUCT_ERROR;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(last_reason(), SSL_R_BAD_LENGTH);
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, 40}));
}

TEST_F(Driver, OnlyTheFirstFatalErrorSendsAnAlert) {
  client();
  SSLfatal(conn(), TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH);
  SSLfatal(conn(), TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_WRITE_RETRY);
  // 50 is decode_error, from the first call; the 80 of the second call must not follow it.
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, 50}));
  // Both are recorded.
  const unsigned long first = ERR_get_error();
  const unsigned long second = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(first), SSL_R_BAD_LENGTH);
  EXPECT_EQ(ERR_GET_REASON(second), SSL_R_BAD_WRITE_RETRY);
}

TEST_F(Driver, AFatalErrorWithoutAlertSendsNothing) {
  client();
  SSLfatal_data(conn(), TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR, "step %d", 3);
  EXPECT_TRUE(tsrl_statem_in_error(conn()));
  EXPECT_EQ(SSL_in_init(ssl_), 1);
  EXPECT_EQ(tsrl::test::error_data(), "step 3");
  EXPECT_TRUE(sent().empty());
}

TEST_F(Driver, SetUpChecksTheVersionFamily) {
  client();
  // The version of the pre-standard DTLS client in the next test, put here on a TLS connection so
  // that version and method family disagree.
  conn()->version = 0x0100;
  // SSL_clear runs first on a connection before its handshake and puts the version back:
  // take it out of init first so that the check sees this version.
  conn()->statem.hand_state = HS_CW_CLIENT_HELLO;
  conn()->statem.state = FLOW_FINISHED;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(last_reason(), ERR_R_INTERNAL_ERROR);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(script_.setups, 0);
}

TEST_F(Driver, ADtlsClientMayStartWithThePreStandardVersion) {
  const SSL_METHOD* m = dtls_bad_ver_client_method();
  // The write slots are left as they are, because the empty script builds no message: a permitted
  // run goes directly to HS_OK.
  make_connection(m, false);
  enc_copy_ = *m->ssl3_enc;
  method_copy_ = *ssl_->method;
  method_copy_.ssl3_enc = &enc_copy_;
  ssl_->method = ssl_->defltmeth = &method_copy_;
  EXPECT_EQ(conn()->version, 0x0100);
  // The security level refuses the version before the family is looked at.
  EXPECT_EQ(run(0), -1);
  EXPECT_EQ(last_reason(), ERR_R_INTERNAL_ERROR);
  EXPECT_EQ(script_.setups, 0);
  tsrl_statem_clear(conn());
  conn()->cert->sec_level = 0;
  EXPECT_EQ(run(0), 1);
  EXPECT_EQ(script_.setups, 1);
  conn()->statem.state = FLOW_FINISHED;
  conn()->statem.in_init = 1;
  conn()->statem.hand_state = HS_SR_CLIENT_HELLO;
  // The level is still 0 here, so it is the server role that makes this version unacceptable, not
  // the security level.
  EXPECT_EQ(run(1), -1);
  EXPECT_EQ(last_reason(), ERR_R_INTERNAL_ERROR);
}

TEST_F(Driver, TheSecurityLevelDecidesWhichVersionMayStart) {
  client(tlsv1_1_client_method());
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(tsrl_statem_in_error(conn()));
  EXPECT_EQ(script_.setups, 0);
  EXPECT_TRUE(sent().empty());
  tsrl_statem_clear(conn());
  conn()->cert->sec_level = 0;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(script_.setups, 1);
}

TEST_F(Driver, APostHandshakeExchangeOfTlsThreeIsNoNewHandshake) {
  client(tlsv1_3_client_method());
  finish_handshake();
  tsrl_statem_set_in_init(conn(), 1);
  // With an empty script the run only passes through HS_OK, so a start event or a setup call could
  // come from nothing but the driver treating this as a new handshake.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(count(INFO_HANDSHAKE_START), 0);
  EXPECT_EQ(script_.setups, 0);
}

TEST_F(Driver, ATlsTwoRenegotiationIsANewHandshake) {
  client();
  finish_handshake();
  // As SSL_renegotiate leaves it once the request has started: the request flag of s3 is
  // cleared, the connection's renegotiation flag set.
  tsrl_statem_set_renegotiate(conn());
  conn()->renegotiate = 1;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(count(INFO_HANDSHAKE_START), 1);
  EXPECT_EQ(script_.setups, 1);
  // Not the first handshake: the first-packet flag stays clear.
  EXPECT_EQ(conn()->statem.read_first_init, 0);
}

// DTLS has no message layer for received handshake messages yet: its driver must refuse to start.
TEST_F(Driver, WithoutItsSidesAConnectionCannotHandshake) {
  make_connection(dtlsv1_2_server_method(), true);
  EXPECT_EQ(tsrl_statem_run(conn(), 1, TsrlStatemHooks{nullptr, nullptr}), -1);
  EXPECT_EQ(last_reason(), ERR_R_INTERNAL_ERROR);
  EXPECT_TRUE(tsrl_statem_in_error(conn()));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SSL);
}

TEST_F(Driver, TheStateQueriesFollowTheDriver) {
  make_connection(tlsv1_2_server_method(), true);
  EXPECT_EQ(SSL_in_before(ssl_), 1);
  EXPECT_EQ(SSL_in_init(ssl_), 1);
  EXPECT_EQ(SSL_is_init_finished(ssl_), 0);
  // Leaves the initial state without running the driver, which is why the connection no longer
  // counts as "before" although nothing was read.
  tsrl_statem_set_hello_verify_done(conn());
  EXPECT_EQ(SSL_in_before(ssl_), 0);
  EXPECT_STREQ(SSL_state_string(ssl_), "TRCH");
  // HS_OK alone is not finished while the handshake is in init.
  conn()->statem.hand_state = HS_OK;
  EXPECT_EQ(SSL_is_init_finished(ssl_), 0);
  tsrl_statem_set_in_init(conn(), 0);
  EXPECT_EQ(SSL_is_init_finished(ssl_), 1);
  // A null connection is answered as one with no handshake: state 0, not in init, HS_BEFORE.
  EXPECT_EQ(SSL_get_state(nullptr), 0);
  EXPECT_EQ(SSL_in_init(nullptr), 0);
  EXPECT_EQ(tsrl_statem_get_state(nullptr), HS_BEFORE);
}

TEST_F(Driver, EarlyDataStatesBridgeIntoTheHandshake) {
  struct Case {
    int server;
    int sending;
    int hand_state;
    int early_state;
    int in_init;
    int early_after;
  };
  // In these client rows HS_EARLY_DATA returns to the handshake with sending 0 but not with 1, and
  // HS_PENDING_EARLY_DATA_END the other way round. With -1 a write retry becomes finished writing
  // even at HS_OK, where the connection stays out of init.
  const Case cases[] = {
      {0, -1, HS_EARLY_DATA, kSslEarlyDataWriteRetry, 1, kSslEarlyDataFinishedWriting},
      {0, -1, HS_OK, kSslEarlyDataWriteRetry, 0, kSslEarlyDataFinishedWriting},
      {1, 0, HS_EARLY_DATA, kSslEarlyDataFinishedReading, 1, kSslEarlyDataFinishedReading},
      {1, 1, HS_EARLY_DATA, kSslEarlyDataReading, 0, kSslEarlyDataReading},
      {0, 1, HS_PENDING_EARLY_DATA_END, kSslEarlyDataWriteRetry, 1, kSslEarlyDataFinishedWriting},
      {0, 1, HS_EARLY_DATA, kSslEarlyDataWriting, 0, kSslEarlyDataWriting},
      {0, 0, HS_EARLY_DATA, kSslEarlyDataNone, 1, kSslEarlyDataNone},
      {0, 0, HS_PENDING_EARLY_DATA_END, kSslEarlyDataNone, 0, kSslEarlyDataNone},
  };
  make_connection(tlsv1_3_client_method(), false);
  for (const Case& c : cases) {
    conn()->server = c.server;
    conn()->statem.hand_state = c.hand_state;
    conn()->early_data_state = c.early_state;
    // One connection serves all cases, so in_init is dropped each time; a 1 afterwards was then
    // set by the check itself and not left by the previous case.
    tsrl_statem_set_in_init(conn(), 0);
    tsrl_statem_check_finish_init(conn(), c.sending);
    EXPECT_EQ(SSL_in_init(ssl_), c.in_init) << c.server << " " << c.sending << " " << c.hand_state;
    EXPECT_EQ(conn()->early_data_state, c.early_after);
  }
}

TEST_F(Driver, ApplicationDataDuringARenegotiationIsForTheCaller) {
  make_connection(tlsv1_2_server_method(), true);
  SSL_CONNECTION* s = conn();
  // The permitted case needs these together: the driver is reading, the application is in a read,
  // and a renegotiation has been counted. The steps below then change the state, the count, the
  // role and the flow.
  s->statem.state = FLOW_READING;
  s->s3.in_read_app_data = 1;
  s->s3.total_renegotiations = 1;
  s->statem.hand_state = HS_SR_CLIENT_HELLO;
  EXPECT_EQ(tsrl_statem_app_data_allowed(s), 1);
  s->statem.hand_state = HS_SR_KEY_EXCHANGE;
  EXPECT_EQ(tsrl_statem_app_data_allowed(s), 0);
  s->statem.hand_state = HS_BEFORE;
  s->s3.total_renegotiations = 0;
  EXPECT_EQ(tsrl_statem_app_data_allowed(s), 0);
  s->server = 0;
  s->s3.total_renegotiations = 1;
  s->statem.hand_state = HS_CW_CLIENT_HELLO;
  EXPECT_EQ(tsrl_statem_app_data_allowed(s), 1);
  // The one change from the permitted client case above, so the flow state alone is what refuses
  // here.
  s->statem.state = FLOW_IDLE;
  EXPECT_EQ(tsrl_statem_app_data_allowed(s), 0);
}

TEST_F(Driver, RejectedEarlyDataIsSkippedOnlyByTheServerWaitingForIt) {
  make_connection(tlsv1_3_server_method(), true);
  SSL_CONNECTION* s = conn();
  s->ext.early_data = kSslEarlyDataRejected;
  s->statem.hand_state = HS_EARLY_DATA;
  EXPECT_EQ(tsrl_statem_skip_early_data(s), 1);
  // Changed alone and then put back, so the refusal comes from the completed retry request and not
  // from the early-data status.
  s->hello_retry_request = kSslHrrComplete;
  EXPECT_EQ(tsrl_statem_skip_early_data(s), 0);
  s->hello_retry_request = kSslHrrNone;
  s->ext.early_data = kSslEarlyDataAccepted;
  EXPECT_EQ(tsrl_statem_skip_early_data(s), 0);
  // A server may export early secrets once early data is accepted. A client may even after a
  // rejection, but not when early data was never sent.
  EXPECT_EQ(tsrl_statem_export_early_allowed(s), 1);
  s->server = 0;
  s->ext.early_data = kSslEarlyDataRejected;
  EXPECT_EQ(tsrl_statem_export_early_allowed(s), 1);
  s->ext.early_data = kSslEarlyDataNotSent;
  EXPECT_EQ(tsrl_statem_export_early_allowed(s), 0);
  s->s3.previous_server_finished_len = 12;
  s->statem.hand_state = HS_OK;
  EXPECT_EQ(tsrl_statem_export_allowed(s), 1);
  s->statem.hand_state = HS_SW_FINISHED;
  EXPECT_EQ(tsrl_statem_export_allowed(s), 0);
}

TEST_F(Driver, EarlyDataIsCountedAgainstTheAllowance) {
  make_connection(tlsv1_3_server_method(), true);
  SSL_CONNECTION* s = conn();
  s->recv_max_early_data = 100;
  // The count adds up over the calls: 100 uses the bare allowance, 104 more makes 204, which
  // passes only because the ciphertext overhead is added to the limit, and one further byte is too
  // many.
  EXPECT_EQ(tsrl_early_data_count_ok(s, 100, 0, 0), 1);
  EXPECT_EQ(tsrl_early_data_count_ok(s, 104, kEarlyDataCiphertextOverhead, 0), 1);
  EXPECT_EQ(tsrl_early_data_count_ok(s, 1, kEarlyDataCiphertextOverhead, 0), 0);
  EXPECT_EQ(last_reason(), SSL_R_TOO_MUCH_EARLY_DATA);
  EXPECT_TRUE(tsrl_statem_in_error(s));
}

}  // namespace
