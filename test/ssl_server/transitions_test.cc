// The server's side of the handshake driver: which message each state accepts (and the fatal
// error of one it does not), which state each write moves to for TLS 1.2 and TLS 1.3, the
// ticket loop, and the body bounds of the client's messages.
#include <gtest/gtest.h>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::KeyConn;
using tsrl::test::last_reason;

// Checks the server's transition tables by writing a connection's fields and calling the hooks
// that side() returns, with no peer and no message bytes. The read tests set hand_state, pass a
// message type to read_transition and look at the result, the new state and, on a refusal, the
// error. The write tests call write_transition again and again and follow hand_state until it
// returns WTRAN_FINISHED or reaches HS_OK. The rest ask for the body bounds and for the decisions
// to request a certificate or send a ServerKeyExchange. use() comes before the fields are set,
// because it replaces the connection and with it whatever an earlier case wrote.
constexpr int kMtClientHello = 1;
constexpr int kMtEndOfEarlyData = 5;
constexpr int kMtCertificate = 11;
constexpr int kMtCertificateVerify = 15;
constexpr int kMtClientKeyExchange = 16;
constexpr int kMtFinished = 20;
constexpr int kMtKeyUpdate = 24;
constexpr int kMtNextProto = 67;
// Means something only together with SSL_VERIFY_PEER, so the tests OR the two.
constexpr int kVerifyFailIfNoPeerCert = 0x2;

// Holds one server connection at a time. A test moves it to any point of a handshake by assigning
// fields, so no state has to be reached through the ones before it.
class ServerTransitionsTest : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    // The connection goes before the base teardown, while the fixture it was made under is still
    // up.
    conn_.reset();
    OpenerTest::TearDown();
  }
  // Leaves the protocol version to the caller: TLS_server_method() is not tied to one, so tests of
  // the tables that use it also set s()->version.
  void use(const SSL_METHOD* method, const char* suite) {
    conn_ = std::make_unique<KeyConn>(method, true);
    ASSERT_TRUE(conn_->ok());
    ASSERT_TRUE(conn_->set_suite(suite));
  }
  SSL_CONNECTION* s() { return conn_->sc(); }
  const TsrlStatemSide* side() { return tsrl_statem_server_side(); }
  // A received client certificate, as the session holds it.
  void give_peer_cert() {
    // The X509 has no content; the read tables turn on whether the pointer is set. It is left to
    // the session, and nothing here frees it.
    s()->session->peer = X509_new();
    ASSERT_NE(s()->session->peer, nullptr);
  }
  std::unique_ptr<KeyConn> conn_;
};

// One row of the TLS 1.2 read table. The flags at the end default to false and are given by
// position, so a row that needs a later one spells out those before it: "false, true" sets
// peer_cert, "false, false, true" sets npn.
struct ReadCase {
  const char* name;
  int state;
  int mt;
  int next;  // 0: refused
  bool cert_requested = false;
  bool peer_cert = false;
  bool npn = false;
};

TEST_F(ServerTransitionsTest, Tls12ReadTable) {
  // Several rows share state and message and differ in one flag. A ChangeCipherSpec at
  // HS_SR_KEY_EXCHANGE is accepted without a peer certificate but refused with one, since the
  // client must then prove its key with a CertificateVerify first. In the same way npn makes a
  // Finished straight after the ChangeCipherSpec too early.
  const ReadCase cases[] = {
      {"hello first", HS_BEFORE, kMtClientHello, HS_SR_CLIENT_HELLO},
      {"renegotiation hello", HS_OK, kMtClientHello, HS_SR_CLIENT_HELLO},
      {"finished before hello", HS_BEFORE, kMtFinished, 0},
      {"key exchange", HS_SW_SERVER_DONE, kMtClientKeyExchange, HS_SR_KEY_EXCHANGE},
      // A client asked for a certificate must send a Certificate, empty or not.
      {"key exchange without asked certificate", HS_SW_SERVER_DONE, kMtClientKeyExchange, 0, true},
      {"certificate when asked", HS_SW_SERVER_DONE, kMtCertificate, HS_SR_CERTIFICATE, true},
      {"certificate unasked", HS_SW_SERVER_DONE, kMtCertificate, 0},
      {"key exchange after certificate", HS_SR_CERTIFICATE, kMtClientKeyExchange,
       HS_SR_KEY_EXCHANGE},
      {"verify after certificate", HS_SR_KEY_EXCHANGE, kMtCertificateVerify,
       HS_SR_CERTIFICATE_VERIFY, false, true},
      {"ccs without certificate", HS_SR_KEY_EXCHANGE, TSRL_MT_CHANGE_CIPHER_SPEC,
       HS_SR_CHANGE_CIPHER_SPEC},
      {"ccs instead of verify", HS_SR_KEY_EXCHANGE, TSRL_MT_CHANGE_CIPHER_SPEC, 0, false, true},
      {"finished", HS_SR_CHANGE_CIPHER_SPEC, kMtFinished, HS_SR_FINISHED},
      {"finished instead of next protocol", HS_SR_CHANGE_CIPHER_SPEC, kMtFinished, 0, false, false,
       true},
      {"next protocol", HS_SR_CHANGE_CIPHER_SPEC, kMtNextProto, HS_SR_NEXT_PROTO, false, false,
       true},
      {"resumed ccs", HS_SW_FINISHED, TSRL_MT_CHANGE_CIPHER_SPEC, HS_SR_CHANGE_CIPHER_SPEC},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    use(TLS_server_method(), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    s()->version = TLS1_2_VERSION;
    // Each row starts from its own state on a new connection, so rows can be added or reordered
    // freely.
    s()->statem.hand_state = c.state;
    s()->client_cert_requested = c.cert_requested;
    s()->s3.npn_accepted = c.npn;
    if (c.peer_cert) give_peer_cert();
    ERR_clear_error();
    const int r = side()->read_transition(s(), c.mt);
    if (c.next == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE);
      // send_alert holds the level and then the description, so index 1 is the alert's
      // description.
      EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_UNEXPECTED_MESSAGE);
    } else {
      EXPECT_EQ(r, 1);
      // read_transition moves hand_state itself when it accepts a message; the caller does not.
      EXPECT_EQ(s()->statem.hand_state, c.next);
    }
  }
}

// SSL 3.0 lets a client asked for a certificate go straight to its key exchange, unless the
// certificate is required.
TEST_F(ServerTransitionsTest, Ssl3KeyExchangeWithoutCertificate) {
  for (const bool required : {false, true}) {
    SCOPED_TRACE(required);
    use(TLS_server_method(), "TLS_RSA_WITH_AES_128_CBC_SHA");
    s()->version = SSL3_VERSION;
    s()->statem.hand_state = HS_SW_SERVER_DONE;
    s()->client_cert_requested = 1;
    // The first pass has SSL_VERIFY_PEER alone and the key exchange is accepted; the second adds
    // the flag and it is refused. In TLS 1.2 the same step is refused whatever the flag, as the
    // row "key exchange without asked certificate" shows.
    s()->verify_mode = SSL_VERIFY_PEER | (required ? kVerifyFailIfNoPeerCert : 0);
    ERR_clear_error();
    const int r = side()->read_transition(s(), kMtClientKeyExchange);
    if (required) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(last_reason(), SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
      // The message is one this state can take, and what fails is the demand for a certificate;
      // hence handshake_failure and not the unexpected_message of the read table.
      EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_HANDSHAKE_FAILURE);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(s()->statem.hand_state, HS_SR_KEY_EXCHANGE);
    }
  }
}

TEST_F(ServerTransitionsTest, Tls13ReadTable) {
  // The defaults describe a plain connection: no retry, no early data, no certificate asked or
  // received, no post-handshake authentication. A row that changes a late field repeats the
  // defaults before it.
  struct Case {
    const char* name;
    int state;
    int mt;
    int next;
    int hrr = kSslHrrNone;
    // What became of the early_data extension, stored in ext.early_data. It is separate from phase
    // below, which goes to early_data_state and tells whether early data is being read now.
    int early = kSslEarlyDataNotSent;
    bool cert_requested = false;
    bool peer_cert = false;
    int pha = kPhaNone;
    int phase = kSslEarlyDataNone;
  };
  // A Finished at HS_EARLY_DATA has three outcomes. With a retry pending it is refused, as a
  // second ClientHello is due; with early data accepted it is refused, as EndOfEarlyData comes
  // first; with neither it leads to HS_SR_FINISHED. A ClientHello at HS_OK is refused here, while
  // the TLS 1.2 table takes it as a renegotiation.
  const Case cases[] = {
      {"second hello after retry", HS_EARLY_DATA, kMtClientHello, HS_SR_CLIENT_HELLO,
       kSslHrrPending},
      {"finished after retry", HS_EARLY_DATA, kMtFinished, 0, kSslHrrPending},
      {"end of early data", HS_EARLY_DATA, kMtEndOfEarlyData, HS_SR_END_OF_EARLY_DATA, kSslHrrNone,
       kSslEarlyDataAccepted},
      {"finished with early data accepted", HS_EARLY_DATA, kMtFinished, 0, kSslHrrNone,
       kSslEarlyDataAccepted},
      {"finished", HS_EARLY_DATA, kMtFinished, HS_SR_FINISHED},
      {"certificate asked", HS_SW_FINISHED, kMtCertificate, HS_SR_CERTIFICATE, kSslHrrNone,
       kSslEarlyDataNotSent, true},
      {"finished when certificate asked", HS_SW_FINISHED, kMtFinished, 0, kSslHrrNone,
       kSslEarlyDataNotSent, true},
      {"verify after certificate", HS_SR_CERTIFICATE, kMtCertificateVerify,
       HS_SR_CERTIFICATE_VERIFY, kSslHrrNone, kSslEarlyDataNotSent, false, true},
      {"finished after empty certificate", HS_SR_CERTIFICATE, kMtFinished, HS_SR_FINISHED},
      {"key update", HS_OK, kMtKeyUpdate, HS_SR_KEY_UPDATE},
      {"post-handshake certificate", HS_OK, kMtCertificate, HS_SR_CERTIFICATE, kSslHrrNone,
       kSslEarlyDataNotSent, false, false, kPhaRequested},
      {"unrequested certificate", HS_OK, kMtCertificate, 0},
      // While early data is read, no handshake message is taken.
      {"key update while reading early data", HS_OK, kMtKeyUpdate, 0, kSslHrrNone,
       kSslEarlyDataNotSent, false, false, kPhaNone, kSslEarlyDataReading},
      {"hello on an established connection", HS_OK, kMtClientHello, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
    s()->version = TLS1_3_VERSION;
    s()->statem.hand_state = c.state;
    s()->hello_retry_request = c.hrr;
    s()->ext.early_data = c.early;
    s()->client_cert_requested = c.cert_requested;
    s()->ext.pha_state = c.pha;
    s()->early_data_state = c.phase;
    if (c.peer_cert) give_peer_cert();
    ERR_clear_error();
    const int r = side()->read_transition(s(), c.mt);
    if (c.next == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(s()->statem.hand_state, c.next);
    }
  }
}

// A KeyUpdate is a QUIC connection's business, not its TLS part's.
TEST_F(ServerTransitionsTest, KeyUpdateRefusedOnQuicTls) {
  use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
  s()->version = TLS1_3_VERSION;
  s()->statem.hand_state = HS_OK;
  s()->s3.flags |= 0x2000;
  // The "key update" row of Tls13ReadTable has the same state and message and is accepted, so the
  // flag alone turns this into a refusal.
  EXPECT_EQ(side()->read_transition(s(), kMtKeyUpdate), 0);
  EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE);
}

// The full TLS 1.2 flight for each kind of suite, from the ServerHello to the read of the
// client's flight.
TEST_F(ServerTransitionsTest, Tls12ServerFlight) {
  struct Case {
    const char* suite;
    bool verify;
    // The states entered after HS_SW_SERVER_HELLO, in order; the last is where the server stops to
    // read.
    std::vector<int> states;
  };
  // The suite decides both optional messages. ECDHE needs a ServerKeyExchange and plain RSA does
  // not; the PSK suites send no certificate. The PSK row sets verify and still expects no
  // CertificateRequest, because a suite authenticated by a shared key does not ask for one.
  const Case cases[] = {
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       false,
       {HS_SW_CERTIFICATE, HS_SW_KEY_EXCHANGE, HS_SW_SERVER_DONE}},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", false, {HS_SW_CERTIFICATE, HS_SW_SERVER_DONE}},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256",
       true,
       {HS_SW_CERTIFICATE, HS_SW_CERTIFICATE_REQUEST, HS_SW_SERVER_DONE}},
      // Plain PSK without an identity hint sends no ServerKeyExchange and no certificate.
      {"TLS_PSK_WITH_AES_128_GCM_SHA256", true, {HS_SW_SERVER_DONE}},
      {"TLS_ECDHE_PSK_WITH_AES_128_CBC_SHA256", false, {HS_SW_KEY_EXCHANGE, HS_SW_SERVER_DONE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    use(TLS_server_method(), c.suite);
    s()->version = TLS1_2_VERSION;
    s()->verify_mode = c.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    // Taken as already written, so the first state recorded is the one that follows the
    // ServerHello.
    s()->statem.hand_state = HS_SW_SERVER_HELLO;
    std::vector<int> seen;
    for (;;) {
      const TsrlWriteTran t = side()->write_transition(s());
      ASSERT_NE(t, WTRAN_ERROR);
      // WTRAN_FINISHED means there is nothing more to write before a read. It enters no new state,
      // so the loop leaves before recording one.
      if (t == WTRAN_FINISHED) break;
      seen.push_back(s()->statem.hand_state);
      // Ends the test if the table runs in a circle, where the loop would otherwise never stop.
      ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen, c.states);
  }
}

TEST_F(ServerTransitionsTest, Tls12FinishAndResumption) {
  use(TLS_server_method(), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  s()->version = TLS1_2_VERSION;
  // A full handshake sends its ticket, ChangeCipherSpec and Finished after the client's.
  s()->statem.hand_state = HS_SR_FINISHED;
  // Puts HS_SW_SESSION_TICKET ahead of the ChangeCipherSpec.
  s()->ext.ticket_expected = 1;
  std::vector<int> seen;
  // HS_OK is itself entered with WTRAN_CONTINUE, so it is recorded as the last state before the
  // loop ends.
  while (s()->statem.hand_state != HS_OK) {
    ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
    seen.push_back(s()->statem.hand_state);
  }
  EXPECT_EQ(seen, (std::vector<int>{HS_SW_SESSION_TICKET, HS_SW_CHANGE_CIPHER_SPEC, HS_SW_FINISHED,
                                    HS_OK}));
  EXPECT_NE(s()->ts_msg_read, 0u);

  // A resumption writes first and then reads the client's ChangeCipherSpec and Finished.
  s()->hit = 1;
  // Cleared because the connection is used again: a ticket still expected would come before the
  // ChangeCipherSpec.
  s()->ext.ticket_expected = 0;
  s()->statem.hand_state = HS_SW_SERVER_HELLO;
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_SW_CHANGE_CIPHER_SPEC);
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_SW_FINISHED);
  // With hit set the server's Finished comes first, so it stops here to read the client's; the
  // "resumed ccs" row of Tls12ReadTable goes on from this state. In the full handshake above, the
  // same state led on to HS_OK.
  EXPECT_EQ(side()->write_transition(s()), WTRAN_FINISHED);
  EXPECT_EQ(s()->statem.hand_state, HS_SW_FINISHED);
  // As if the client's Finished had been read. With hit set this ends the handshake, where a full
  // one would still have its own ChangeCipherSpec and Finished to write.
  s()->statem.hand_state = HS_SR_FINISHED;
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_OK);
}

TEST_F(ServerTransitionsTest, Tls13ServerFlight) {
  struct Case {
    const char* name;
    bool middlebox;
    bool resumed;
    bool verify;
    std::vector<int> states;
  };
  // The "resumed" row sets verify and yet expects neither a CertificateRequest nor a certificate,
  // since the pre-shared key already authenticates both ends. HS_EARLY_DATA closes each list
  // although it writes no message: it is entered with WTRAN_CONTINUE, and the call after that
  // returns WTRAN_FINISHED.
  const Case cases[] = {
      {"full",
       false,
       false,
       false,
       {HS_SW_ENCRYPTED_EXTENSIONS, HS_SW_CERTIFICATE, HS_SW_CERTIFICATE_VERIFY, HS_SW_FINISHED,
        HS_EARLY_DATA}},
      {"middlebox",
       true,
       false,
       false,
       {HS_SW_CHANGE_CIPHER_SPEC, HS_SW_ENCRYPTED_EXTENSIONS, HS_SW_CERTIFICATE,
        HS_SW_CERTIFICATE_VERIFY, HS_SW_FINISHED, HS_EARLY_DATA}},
      {"client certificate",
       false,
       false,
       true,
       {HS_SW_ENCRYPTED_EXTENSIONS, HS_SW_CERTIFICATE_REQUEST, HS_SW_CERTIFICATE,
        HS_SW_CERTIFICATE_VERIFY, HS_SW_FINISHED, HS_EARLY_DATA}},
      {"resumed", false, true, true, {HS_SW_ENCRYPTED_EXTENSIONS, HS_SW_FINISHED, HS_EARLY_DATA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
    s()->version = TLS1_3_VERSION;
    // Assigned and not OR'd in, so the rows without middlebox run with the option off, whatever
    // the new connection had set.
    s()->options = c.middlebox ? SSL_OP_ENABLE_MIDDLEBOX_COMPAT : 0;
    s()->hit = c.resumed;
    s()->verify_mode = c.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    s()->statem.hand_state = HS_SW_SERVER_HELLO;
    std::vector<int> seen;
    for (;;) {
      const TsrlWriteTran t = side()->write_transition(s());
      ASSERT_NE(t, WTRAN_ERROR);
      if (t == WTRAN_FINISHED) break;
      seen.push_back(s()->statem.hand_state);
      ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen, c.states);
  }
}

// After a HelloRetryRequest the server waits for the second ClientHello, in middlebox mode
// after a ChangeCipherSpec.
TEST_F(ServerTransitionsTest, HelloRetryRequestWaits) {
  for (const bool middlebox : {false, true}) {
    SCOPED_TRACE(middlebox);
    use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
    s()->version = TLS1_3_VERSION;
    s()->options = middlebox ? SSL_OP_ENABLE_MIDDLEBOX_COMPAT : 0;
    // The HelloRetryRequest goes out in the ServerHello's state, and this field tells the two
    // apart: without it the next state would be HS_SW_ENCRYPTED_EXTENSIONS.
    s()->hello_retry_request = kSslHrrPending;
    s()->statem.hand_state = HS_SW_SERVER_HELLO;
    ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
    if (middlebox) {
      EXPECT_EQ(s()->statem.hand_state, HS_SW_CHANGE_CIPHER_SPEC);
      ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
    }
    EXPECT_EQ(s()->statem.hand_state, HS_EARLY_DATA);
    // The server has to read now; "second hello after retry" in Tls13ReadTable takes over from
    // this state.
    EXPECT_EQ(side()->write_transition(s()), WTRAN_FINISHED);
  }
}

TEST_F(ServerTransitionsTest, Tls13TicketsAfterFinished) {
  struct Case {
    const char* name;
    bool resumed;
    size_t to_send;
    int extra;
    size_t written;
  };
  // A resumption gets one ticket even though num_tickets is 2, as it replaces the single ticket
  // the client has just used.
  const Case cases[] = {
      {"two after a full handshake", false, 2, 0, 2},
      {"one after a resumption", true, 2, 0, 1},
      {"none asked", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
    s()->version = TLS1_3_VERSION;
    s()->hit = c.resumed;
    s()->num_tickets = c.to_send;
    s()->ext.ticket_expected = 1;
    s()->statem.hand_state = HS_SR_FINISHED;
    size_t written = 0;
    // The table compares sent_tickets with the number wanted, and no ticket is built here, so the
    // loop raises the count itself. After a full handshake with 2 to send it sees the ticket state
    // twice and then HS_OK, so written is 2; with hit set HS_OK follows the first ticket, and with
    // 0 to send it comes at once.
    for (;;) {
      ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
      if (s()->statem.hand_state == HS_OK) break;
      ASSERT_EQ(s()->statem.hand_state, HS_SW_SESSION_TICKET);
      // What the ticket constructor counts.
      ++s()->sent_tickets;
      ++written;
      ASSERT_LT(written, 10u);
    }
    EXPECT_EQ(written, c.written);
  }
}

// At HS_OK the server writes only when something is waiting. Each of the two kinds of request
// takes one transition into its message state and a second one back to HS_OK.
TEST_F(ServerTransitionsTest, Tls13AfterHandshake) {
  use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
  s()->version = TLS1_3_VERSION;
  s()->statem.hand_state = HS_OK;
  s()->key_update = SSL_KEY_UPDATE_NONE;
  EXPECT_EQ(side()->write_transition(s()), WTRAN_FINISHED);

  s()->key_update = SSL_KEY_UPDATE_REQUESTED;
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_SW_KEY_UPDATE);
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_OK);

  // A post-handshake certificate request goes back to HS_OK with the request sent.
  s()->key_update = SSL_KEY_UPDATE_NONE;
  s()->verify_mode = SSL_VERIFY_PEER;
  s()->ext.pha_state = kPhaRequestPending;
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_SW_CERTIFICATE_REQUEST);
  ASSERT_EQ(side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_OK);
  // This is the state in which Tls13ReadTable accepts a client's Certificate at HS_OK; with
  // kPhaNone it is refused.
  EXPECT_EQ(s()->ext.pha_state, kPhaRequested);
}

TEST_F(ServerTransitionsTest, WriteFromUnknownStateFails) {
  for (const SSL_METHOD* method : {tlsv1_2_server_method(), tlsv1_3_server_method()}) {
    use(method, "TLS_AES_128_GCM_SHA256");
    // A client state, for which neither of the server's write tables has an entry.
    s()->statem.hand_state = HS_CR_SERVER_HELLO;
    ERR_clear_error();
    EXPECT_EQ(side()->write_transition(s()), WTRAN_ERROR);
    EXPECT_EQ(last_reason(), ERR_R_INTERNAL_ERROR);
  }
  // Works on the TLS 1.3 connection left by the last pass of the loop. A state for reading has no
  // message to build, so construct_message fails too, with a reason of its own.
  s()->statem.hand_state = HS_SR_KEY_EXCHANGE;
  tsrl_confunc_f fn = nullptr;
  int mt = 0;
  ERR_clear_error();
  EXPECT_EQ(side()->construct_message(s(), &fn, &mt), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_HANDSHAKE_STATE);
}

TEST_F(ServerTransitionsTest, MessageBounds) {
  use(tlsv1_3_server_method(), "TLS_AES_128_GCM_SHA256");
  // An unusual value, so the bound for HS_SR_CERTIFICATE can be seen to come from this setting and
  // not from a constant.
  s()->max_cert_list = 12345;
  // The smallest bounds follow from the messages: a ChangeCipherSpec and a KeyUpdate have a body
  // of one byte, and an EndOfEarlyData has none.
  const std::pair<int, size_t> bounds[] = {
      {HS_SR_CLIENT_HELLO, 131396}, {HS_SR_CERTIFICATE, 12345},
      {HS_SR_KEY_EXCHANGE, 2048},   {HS_SR_CERTIFICATE_VERIFY, 65539},
      {HS_SR_NEXT_PROTO, 514},      {HS_SR_CHANGE_CIPHER_SPEC, 1},
      {HS_SR_KEY_UPDATE, 1},        {HS_SR_FINISHED, 64},
      {HS_SR_END_OF_EARLY_DATA, 0},
  };
  for (const auto& [state, bound] : bounds) {
    // The bound depends on hand_state, so one TLS 1.3 connection serves for states that only older
    // versions enter, such as HS_SR_KEY_EXCHANGE.
    s()->statem.hand_state = state;
    EXPECT_EQ(side()->max_message_size(s()), bound) << state;
  }
}

// Whether the client is asked for a certificate, by verify mode, protocol and suite.
TEST_F(ServerTransitionsTest, CertificateRequestDecision) {
  struct Case {
    const char* suite;
    int version;
    uint32_t mode;
    uint32_t sent;
    int pha;
    int want;
  };
  // Ask once per connection: with one request already sent the answer is 0, with none sent it is
  // 1.
  constexpr uint32_t kOnce = 0x4;
  // Ask only after the handshake: in TLS 1.3 the answer is 0 until a post-handshake request is
  // pending.
  constexpr uint32_t kPost = 0x8;
  // An anonymous suite asks only when a certificate is required, so adding kVerifyFailIfNoPeerCert
  // turns its 0 into 1. For plain PSK even that flag leaves the answer at 0.
  const Case cases[] = {
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", TLS1_2_VERSION, SSL_VERIFY_NONE, 0, 0, 0},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", TLS1_2_VERSION, SSL_VERIFY_PEER, 0, 0, 1},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", TLS1_2_VERSION, SSL_VERIFY_PEER | kOnce, 1, 0, 0},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", TLS1_2_VERSION, SSL_VERIFY_PEER | kOnce, 0, 0, 1},
      {"TLS_ECDH_anon_WITH_AES_128_CBC_SHA", TLS1_2_VERSION, SSL_VERIFY_PEER, 0, 0, 0},
      {"TLS_ECDH_anon_WITH_AES_128_CBC_SHA", TLS1_2_VERSION,
       SSL_VERIFY_PEER | kVerifyFailIfNoPeerCert, 0, 0, 1},
      {"TLS_PSK_WITH_AES_128_GCM_SHA256", TLS1_2_VERSION, SSL_VERIFY_PEER | kVerifyFailIfNoPeerCert,
       0, 0, 0},
      {"TLS_AES_128_GCM_SHA256", TLS1_3_VERSION, SSL_VERIFY_PEER | kPost, 0, kPhaNone, 0},
      {"TLS_AES_128_GCM_SHA256", TLS1_3_VERSION, SSL_VERIFY_PEER | kPost, 0, kPhaRequestPending, 1},
      // Before TLS 1.3 post-handshake-only means nothing.
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", TLS1_2_VERSION, SSL_VERIFY_PEER | kPost, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.suite << " mode " << c.mode << " sent " << c.sent);
    // The version comes from the method here, as s()->version is not assigned.
    use(c.version == TLS1_3_VERSION ? tlsv1_3_server_method() : tlsv1_2_server_method(), c.suite);
    s()->verify_mode = c.mode;
    s()->cert_requests_sent = c.sent;
    s()->ext.pha_state = c.pha;
    EXPECT_EQ(should_request_client_certificate(s()), c.want);
  }
}

TEST_F(ServerTransitionsTest, KeyExchangeDecision) {
  struct Case {
    const char* suite;
    const char* hint;
    int want;
  };
  // An identity hint has no other message to travel in, so it makes plain PSK go from 0 to 1 and
  // is what the RSA_PSK row relies on. The DHE and SRP suites have server parameters to send and
  // need no hint.
  const Case cases[] = {
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", nullptr, 1},
      {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", nullptr, 1},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", nullptr, 0},
      {"TLS_PSK_WITH_AES_128_GCM_SHA256", nullptr, 0},
      {"TLS_PSK_WITH_AES_128_GCM_SHA256", "hint", 1},
      {"TLS_RSA_PSK_WITH_AES_128_GCM_SHA256", "hint", 1},
      {"TLS_DHE_PSK_WITH_AES_128_GCM_SHA256", nullptr, 1},
      {"TLS_SRP_SHA_WITH_AES_128_CBC_SHA", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    use(TLS_server_method(), c.suite);
    if (c.hint != nullptr) {
      // Set on the connection, which use() replaces for the next row, so a hint does not carry
      // over.
      ASSERT_EQ(SSL_use_psk_identity_hint(&s()->ssl, c.hint), 1);
    }
    EXPECT_EQ(should_send_server_key_exchange(s()), c.want);
  }
}

}  // namespace
