// The client's handshake tables: which server message each state accepts and where it leads
// (by suite kind, resumption, DTLS and TLS 1.3), what the client writes next, and the body
// size limits of the reading states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_clnt.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl_reasons.h"

namespace {

using namespace tsrl::clnt;
using tsrl::test::KeyConn;
using tsrl::test::last_reason;

using ClientTransitions = tsrl::test::OpenerTest;

// ChangeCipherSpec is a record type of its own and not a handshake message, so it has no kMt
// number; the read table takes it through the same argument under this pseudo type.
constexpr int kCcs = TSRL_MT_CHANGE_CIPHER_SPEC;

// No message body is parsed in these tests, so the two flags stand for what a real ServerHello
// would have settled. They go on the connection before the walk starts.
struct Road {
  const char* name;
  const char* suite;
  bool resumed;
  bool ticket;
  std::vector<std::pair<int, int>> steps;  // message, state it leads to
};

// Runs the messages through the read table from a sent ClientHello; the state after each.
void walk(SSL_CONNECTION* s, const std::vector<std::pair<int, int>>& steps, const char* name) {
  // Puts the connection where it would be after sending, without writing a byte. Later steps start
  // from the state the previous one left, so the order of the pairs matters.
  s->statem.hand_state = HS_CW_CLIENT_HELLO;
  for (const auto& [mt, to] : steps) {
    // A failed ASSERT returns from walk alone. The caller is not told and goes on with its next
    // road or check, which is why the name is in each failure text.
    ASSERT_EQ(tsrl_statem_client_read_transition(s, mt), 1) << name << " message " << mt;
    EXPECT_EQ(s->statem.hand_state, to) << name << " message " << mt;
  }
}

// The same message can be right or wrong by suite. After Certificate, static RSA goes straight to
// ServerDone, while ECDHE passes through ServerKeyExchange first. For plain PSK that message is
// optional, so two roads cover the suite, one with it and one without.
TEST_F(ClientTransitions, TheServersFirstFlightFollowsTheSuiteKind) {
  const Road kRoads[] = {
      {"ECDHE-RSA full",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       false,
       false,
       {{kMtServerHello, HS_CR_SERVER_HELLO},
        {kMtCertificate, HS_CR_CERTIFICATE},
        {kMtServerKeyExchange, HS_CR_KEY_EXCHANGE},
        {kMtCertificateRequest, HS_CR_CERTIFICATE_REQUEST},
        {kMtServerDone, HS_CR_SERVER_DONE}}},
      {"RSA",
       "TLS_RSA_WITH_AES_128_GCM_SHA256",
       false,
       false,
       {{kMtServerHello, HS_CR_SERVER_HELLO},
        {kMtCertificate, HS_CR_CERTIFICATE},
        {kMtServerDone, HS_CR_SERVER_DONE}}},
      {"plain PSK without ServerKeyExchange",
       "TLS_PSK_WITH_AES_128_GCM_SHA256",
       false,
       false,
       {{kMtServerHello, HS_CR_SERVER_HELLO}, {kMtServerDone, HS_CR_SERVER_DONE}}},
      {"plain PSK with a hint",
       "TLS_PSK_WITH_AES_128_GCM_SHA256",
       false,
       false,
       {{kMtServerHello, HS_CR_SERVER_HELLO},
        {kMtServerKeyExchange, HS_CR_KEY_EXCHANGE},
        {kMtServerDone, HS_CR_SERVER_DONE}}},
      {"resumed with ticket",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       true,
       true,
       {{kMtServerHello, HS_CR_SERVER_HELLO},
        {kMtNewSessionTicket, HS_CR_SESSION_TICKET},
        {kCcs, HS_CR_CHANGE_CIPHER_SPEC},
        {kMtFinished, HS_CR_FINISHED}}},
      {"resumed by id",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       true,
       false,
       {{kMtServerHello, HS_CR_SERVER_HELLO},
        {kCcs, HS_CR_CHANGE_CIPHER_SPEC},
        {kMtFinished, HS_CR_FINISHED}}},
  };
  // A new connection for each road keeps hit, the ticket flag and the state of one from reaching
  // the next.
  for (const Road& r : kRoads) {
    KeyConn c(tlsv1_2_client_method(), false);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.set_suite(r.suite)) << r.suite;
    SSL_CONNECTION* s = c.sc();
    // Set by hand because the walk only asks the table and no ServerHello is processed to
    // negotiate it.
    s->version = TLS1_2_VERSION;
    s->hit = r.resumed;
    // Tells the two resumed roads apart: with it set NewSessionTicket follows ServerHello, without
    // it ChangeCipherSpec comes at once.
    s->ext.ticket_expected = r.ticket;
    walk(s, r.steps, r.name);
  }
}

// One state and one message that has no place there; the suite matters because some of these pairs
// would be accepted under another key exchange.
struct Refusal {
  const char* name;
  const char* suite;
  int state;
  int mt;
};

// A refusal has four visible effects, all checked: a 0 return, the reason on the error queue, the
// alert chosen for the peer, and a state that has not moved.
TEST_F(ClientTransitions, MessagesOutOfPlaceAreUnexpected) {
  const Refusal kRefusals[] = {
      // An ECDHE suite's ServerKeyExchange may not be skipped.
      {"ECDHE without ServerKeyExchange", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       HS_CR_CERTIFICATE, kMtServerDone},
      {"certificate-authenticated suite without Certificate",
       "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", HS_CR_SERVER_HELLO, kMtServerKeyExchange},
      {"CertificateRequest on a PSK suite", "TLS_PSK_WITH_AES_128_GCM_SHA256", HS_CR_KEY_EXCHANGE,
       kMtCertificateRequest},
      {"ChangeCipherSpec before ServerHello", "TLS_RSA_WITH_AES_128_GCM_SHA256", HS_CW_CLIENT_HELLO,
       kCcs},
      {"Finished before ChangeCipherSpec", "TLS_RSA_WITH_AES_128_GCM_SHA256", HS_CW_FINISHED,
       kMtFinished},
      {"HelloVerifyRequest over TLS", "TLS_RSA_WITH_AES_128_GCM_SHA256", HS_CW_CLIENT_HELLO,
       kMtHelloVerifyRequest},
  };
  for (const Refusal& r : kRefusals) {
    KeyConn c(tlsv1_2_client_method(), false);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.set_suite(r.suite));
    SSL_CONNECTION* s = c.sc();
    s->version = TLS1_2_VERSION;
    // Marks the connection as in the middle of a handshake, as it would be when such a message
    // arrives.
    s->statem.in_init = 1;
    s->statem.hand_state = r.state;
    // The queue is emptied for each row, so the reason read below can only come from this call and
    // not from an earlier row.
    ERR_clear_error();
    EXPECT_EQ(tsrl_statem_client_read_transition(s, r.mt), 0) << r.name;
    EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE) << r.name;
    // An alert is two bytes, level and then description, so index 1 is the description.
    EXPECT_EQ(s->s3.send_alert[1], TSRL_AD_UNEXPECTED_MESSAGE) << r.name;
    EXPECT_EQ(s->statem.hand_state, r.state) << r.name;
  }
}

// Datagrams can be reordered, so an early ChangeCipherSpec is no proof of a broken peer. The table
// still returns 0, as it does for an error, and the caller has to tell the two apart by the empty
// error queue and the retry marks.
TEST_F(ClientTransitions, ADtlsChangeCipherSpecOutOfPlaceIsDroppedWithoutAlert) {
  KeyConn c(dtlsv1_2_client_method(), false);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* s = c.sc();
  s->statem.hand_state = HS_CW_CLIENT_HELLO;
  // Any value but zero would do; it makes the reset checked below visible.
  s->init_num = 7;
  ERR_clear_error();
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kCcs), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(s->init_num, 0u);
  // Together with the two BIO flags this makes the drop look like a read that found no data yet,
  // so the caller reads again instead of failing.
  EXPECT_EQ(s->rwstate, TSRL_RW_READING);
  EXPECT_TRUE(BIO_should_read(s->rbio));
  EXPECT_TRUE(BIO_should_retry(s->rbio));
  EXPECT_FALSE(tsrl_statem_in_error(s));
  // A HelloVerifyRequest is what DTLS may answer instead of a ServerHello.
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kMtHelloVerifyRequest), 1);
  // Reached from HS_CW_CLIENT_HELLO, which shows that the dropped ChangeCipherSpec left the state
  // alone.
  EXPECT_EQ(s->statem.hand_state, HS_CR_HELLO_VERIFY_REQUEST);
}

// Stub that gives the connection a callback to have; it supplies no secret and picks no cipher.
int session_secret_cb(SSL*, void*, int*, TESSREL_STACK*, const SSL_CIPHER**, void*) { return 1; }

// A ServerHello alone does not tell the client here that the server resumed. With a callback set
// and a ticket in the session, a ChangeCipherSpec right after it is the sign, and the read table
// itself then sets hit. The test never sets hit, so the 1 checked below comes from the transition.
TEST_F(ClientTransitions, ASessionSecretCallbackWithATicketTurnsCcsIntoResumption) {
  KeyConn c(tlsv1_2_client_method(), false);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* s = c.sc();
  s->version = TLS1_2_VERSION;
  s->ext.session_secret_cb = session_secret_cb;
  static unsigned char tick[4] = {1, 2, 3, 4};
  // The session only borrows this static array, so it has to be detached again at the end of the
  // test.
  s->session->tick = tick;
  s->session->ticklen = sizeof(tick);
  s->statem.hand_state = HS_CR_SERVER_HELLO;
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kCcs), 1);
  EXPECT_EQ(s->statem.hand_state, HS_CR_CHANGE_CIPHER_SPEC);
  EXPECT_EQ(s->hit, 1);
  // The array did not come from the heap, so the session must not still point to it when it is
  // torn down with the connection.
  s->session->tick = nullptr;
  s->session->ticklen = 0;
}

TEST_F(ClientTransitions, Tls13ReadsAndPostHandshakeRequests) {
  KeyConn c(tlsv1_3_client_method(), false);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.set_suite("TLS_AES_128_GCM_SHA256"));
  SSL_CONNECTION* s = c.sc();
  // The test sets no version, unlike the TLS 1.2 ones: the connection's method selects the TLS 1.3
  // table.
  walk(s,
       {{kMtServerHello, HS_CR_SERVER_HELLO},
        {kMtEncryptedExtensions, HS_CR_ENCRYPTED_EXTENSIONS},
        {kMtCertificateRequest, HS_CR_CERTIFICATE_REQUEST},
        {kMtCertificate, HS_CR_CERTIFICATE},
        {kMtCertificateVerify, HS_CR_CERTIFICATE_VERIFY},
        {kMtFinished, HS_CR_FINISHED}},
       "full");
  // A handshake resumed from a PSK has no certificate messages, so Finished may follow
  // EncryptedExtensions directly.
  s->hit = 1;
  s->statem.hand_state = HS_CR_ENCRYPTED_EXTENSIONS;
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kMtFinished), 1);

  // After the handshake: tickets and key updates; a CertificateRequest only when offered.
  for (int mt : {kMtNewSessionTicket, kMtKeyUpdate}) {
    // An accepted message moves the state away from HS_OK, so it is put back before each one.
    s->statem.hand_state = HS_OK;
    EXPECT_EQ(tsrl_statem_client_read_transition(s, mt), 1) << mt;
  }
  s->statem.hand_state = HS_OK;
  s->ext.pha_state = kPhaExtSent;
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kMtCertificateRequest), 1);
  // The transition does more than move the state: it also records that a request is outstanding.
  EXPECT_EQ(s->ext.pha_state, kPhaRequested);
  s->statem.hand_state = HS_OK;
  // Zero stands for a client that never offered post-handshake authentication; the same message in
  // the same state is now an error.
  s->ext.pha_state = 0;
  s->statem.in_init = 1;
  ERR_clear_error();
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kMtCertificateRequest), 0);
  EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE);
}

// QUIC changes keys by its own means, so a TLS KeyUpdate is not allowed there (RFC 9001 section
// 6). The previous test has the same message accepted in HS_OK; here the connection flag is what
// turns it away.
TEST_F(ClientTransitions, KeyUpdatesAreRefusedOnTheTlsPartOfQuic) {
  KeyConn c(tlsv1_3_client_method(), false);
  ASSERT_TRUE(c.ok());
  SSL_CONNECTION* s = c.sc();
  s->conn_flags = kConnFlagQuicTls;
  s->statem.hand_state = HS_OK;
  s->statem.in_init = 1;
  EXPECT_EQ(tsrl_statem_client_read_transition(s, kMtKeyUpdate), 0);
}

// The write table: (state, setting) → next state.
TEST_F(ClientTransitions, WhatTheClientWritesNext) {
  KeyConn c(tlsv1_2_client_method(), false);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* s = c.sc();
  s->version = TLS1_2_VERSION;
  // cert_req is how the client answers a CertificateRequest: none came, it sends a certificate, or
  // it sends an empty list.
  struct Step {
    int from;
    int cert_req;
    int to;
  };
  // The rows are separate questions, not one chain, as each sets its own start. From
  // HS_CW_KEY_EXCHANGE, kCertReqSend leads to CertificateVerify, while kCertReqEmpty goes on to
  // ChangeCipherSpec, since without a certificate there is no key to prove.
  const Step kFull[] = {
      {HS_CR_SERVER_DONE, kCertReqNone, HS_CW_KEY_EXCHANGE},
      {HS_CR_SERVER_DONE, kCertReqSend, HS_CW_CERTIFICATE},
      {HS_CW_CERTIFICATE, kCertReqSend, HS_CW_KEY_EXCHANGE},
      {HS_CW_KEY_EXCHANGE, kCertReqSend, HS_CW_CERTIFICATE_VERIFY},
      {HS_CW_KEY_EXCHANGE, kCertReqEmpty, HS_CW_CHANGE_CIPHER_SPEC},
      {HS_CW_CERTIFICATE_VERIFY, kCertReqSend, HS_CW_CHANGE_CIPHER_SPEC},
      {HS_CW_CHANGE_CIPHER_SPEC, kCertReqNone, HS_CW_FINISHED},
  };
  for (const Step& st : kFull) {
    s->statem.hand_state = st.from;
    s->cert_request_state = st.cert_req;
    EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE) << st.from;
    EXPECT_EQ(s->statem.hand_state, st.to) << st.from;
  }
  // The skip flag drops the CertificateVerify.
  s->statem.hand_state = HS_CW_KEY_EXCHANGE;
  s->cert_request_state = kCertReqSend;
  // Start and setting equal the table row that leads to HS_CW_CERTIFICATE_VERIFY, so the flag
  // alone makes the difference.
  s->conn_flags = kConnFlagNoCertVerify;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CHANGE_CIPHER_SPEC);
  s->conn_flags = 0;
  // NextProtocol only after the server accepted it.
  s->s3.npn_accepted = 1;
  // The last table row went from here to Finished; with the extension accepted NextProto comes in
  // between.
  s->statem.hand_state = HS_CW_CHANGE_CIPHER_SPEC;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_NEXT_PROTO);
  // A full handshake waits for the server's Finished, a resumed one is done.
  s->statem.hand_state = HS_CW_FINISHED;
  // WTRAN_FINISHED ends the client's turn to write and leaves the state where it is, so the next
  // call can ask again from HS_CW_FINISHED with only hit changed.
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_FINISHED);
  s->hit = 1;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_OK);
  // hit is still 1. In a resumed handshake the server finishes first, so its Finished is answered
  // with the client's own ChangeCipherSpec.
  s->statem.hand_state = HS_CR_FINISHED;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CHANGE_CIPHER_SPEC);
  // An impossible state.
  s->statem.hand_state = HS_SW_SERVER_HELLO;
  s->statem.in_init = 1;
  ERR_clear_error();
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_ERROR);
  EXPECT_EQ(s->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
}

// The compatibility ChangeCipherSpec has three possible places, and early_data_state and
// hello_retry_request decide which one is used. The checks share one connection and build on each
// other: a setting stays until a later step changes it.
TEST_F(ClientTransitions, MiddleboxCcsGoesOutOnceWithEarlyData) {
  KeyConn c(tlsv1_3_client_method(), false);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.set_suite("TLS_AES_128_GCM_SHA256"));
  SSL_CONNECTION* s = c.sc();
  s->options |= SSL_OP_ENABLE_MIDDLEBOX_COMPAT;
  // Before the version is settled the TLS 1.2 table runs: the first ClientHello with early
  // data is followed by the CCS.
  s->ssl.method = TLS_client_method();
  s->early_data_state = kSslEarlyDataConnecting;
  s->statem.hand_state = HS_CW_CLIENT_HELLO;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CHANGE_CIPHER_SPEC);
  // Runs on from the ChangeCipherSpec state just reached. Early data is still being started, so it
  // comes next; further down the same state leads to the second ClientHello, because a retry is
  // pending.
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_EARLY_DATA);
  // After a HelloRetryRequest with the early data written, no second CCS.
  s->early_data_state = kSslEarlyDataFinishedWriting;
  // A HelloRetryRequest travels as a ServerHello message, so this is the state after reading one.
  s->statem.hand_state = HS_CR_SERVER_HELLO;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CLIENT_HELLO);
  // Without early data the HelloRetryRequest's answer starts with the CCS.
  s->early_data_state = kSslEarlyDataNone;
  s->statem.hand_state = HS_CR_SERVER_HELLO;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CHANGE_CIPHER_SPEC);
  s->hello_retry_request = kSslHrrPending;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CLIENT_HELLO);

  // TLS 1.3 table: after the server's Finished the CCS comes only when no HRR happened.
  s->ssl.method = tlsv1_3_client_method();
  // Without a retry no ChangeCipherSpec has gone out yet, so it opens the client's second flight.
  // After a completed retry it was already sent before the second ClientHello, and the flight
  // starts with Finished.
  s->hello_retry_request = kSslHrrNone;
  s->statem.hand_state = HS_CR_FINISHED;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_CHANGE_CIPHER_SPEC);
  s->hello_retry_request = kSslHrrComplete;
  s->statem.hand_state = HS_CR_FINISHED;
  EXPECT_EQ(tsrl_statem_client_write_transition(s), WTRAN_CONTINUE);
  EXPECT_EQ(s->statem.hand_state, HS_CW_FINISHED);
}

TEST_F(ClientTransitions, BodyLimitsPerReadingState) {
  KeyConn c(tlsv1_2_client_method(), false);
  ASSERT_TRUE(c.ok());
  SSL_CONNECTION* s = c.sc();
  // An odd value shows that the two certificate limits come from this setting and not from a
  // constant.
  s->max_cert_list = 12345;
  struct Limit {
    int state;
    size_t max;
  };
  // Several limits are the largest body the message format allows. HelloVerifyRequest: 2 version +
  // 1 length + 255 cookie = 258. The TLS 1.2 ticket: 4 lifetime + 2 length + 65535 = 65541.
  // CertificateVerify: 2 algorithm + 2 length + 65535 = 65539. ServerDone has no body, so a single
  // byte is already too much.
  const Limit kLimits[] = {
      {HS_CR_HELLO_VERIFY_REQUEST, 258},
      {HS_CR_SERVER_HELLO, 65607},
      {HS_CR_CERTIFICATE, 12345},
      {HS_CR_CERTIFICATE_REQUEST, 12345},
      {HS_CR_CERTIFICATE_STATUS, 16384},
      {HS_CR_KEY_EXCHANGE, 102400},
      {HS_CR_SESSION_TICKET, 65541},
      {HS_CR_CHANGE_CIPHER_SPEC, 1},
      {HS_CR_FINISHED, 64},
      {HS_CR_ENCRYPTED_EXTENSIONS, 20000},
      {HS_CR_CERTIFICATE_VERIFY, 65539},
      {HS_CR_KEY_UPDATE, 1},
      {HS_CR_SERVER_DONE, 0},
  };
  for (const Limit& l : kLimits) {
    s->statem.hand_state = l.state;
    EXPECT_EQ(tsrl_statem_client_max_message_size(s), l.max) << l.state;
  }
  s->ssl.method = tlsv1_3_client_method();
  s->statem.hand_state = HS_CR_SESSION_TICKET;
  // TLS 1.3 tickets also carry a nonce and extensions: 4 lifetime + 4 age offset + 1 + 255 nonce +
  // 2 + 65535 ticket + 2 + 65535 extensions = 131338.
  EXPECT_EQ(tsrl_statem_client_max_message_size(s), 131338u);
  // This limit goes by the version field: the TLS 1.3 method set above is still in place and the
  // result is 3 all the same.
  s->version = DTLS1_BAD_VER;
  s->statem.hand_state = HS_CR_CHANGE_CIPHER_SPEC;
  EXPECT_EQ(tsrl_statem_client_max_message_size(s), 3u);
}

TEST_F(ClientTransitions, DispatchRefusesStatesWithoutAMessage) {
  KeyConn c(tlsv1_2_client_method(), false);
  ASSERT_TRUE(c.ok());
  SSL_CONNECTION* s = c.sc();
  s->statem.in_init = 1;
  // A number that matches no state with a message to build.
  s->statem.hand_state = HS_CR_SERVER_DONE + 100;
  tsrl_confunc_f fn = nullptr;
  int mt = 0;
  EXPECT_EQ(tsrl_statem_client_construct_message(s, &fn, &mt), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_HANDSHAKE_STATE);
  s->statem.hand_state = HS_PENDING_EARLY_DATA_END;
  EXPECT_EQ(tsrl_statem_client_construct_message(s, &fn, &mt), 1);
  // Success without a message: the dummy type and the null function mean there is nothing to
  // build, so a caller must look at them before calling fn.
  EXPECT_EQ(mt, MSG_TYPE_DUMMY);
  EXPECT_EQ(fn, nullptr);
  s->statem.hand_state = HS_CW_KEY_EXCHANGE;
  EXPECT_EQ(tsrl_statem_client_construct_message(s, &fn, &mt), 1);
  EXPECT_EQ(mt, kMtClientKeyExchange);
  EXPECT_EQ(fn, tls_construct_client_key_exchange);
}

}  // namespace
