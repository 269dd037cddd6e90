// The final steps after a message's extensions were parsed: renegotiation binding, the
// server-name callback's verdicts, extended master secret on resumption, point formats, and a
// TLS 1.3 answer without a key share.
#include <gtest/gtest.h>

#include "ext_fixture.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_session.h"
#include "tessrel/ssl_reasons.h"

namespace {

// Calls the final_* functions directly on a client connection, with no message parsed: a test sets
// the connection's fields by hand and passes the context and, as last argument, whether the
// extension was present. A refusal leaves an error reason, a failed state machine and a stored
// alert, the three things failed_with() reads. reset() clears exactly these between steps, so
// options, flags, session and point formats carry over from one step to the next.
class Finals : public tsrl::test::ExtTest {
 protected:
  void reset() {
    ERR_clear_error();
    tsrl_statem_clear(conn());
    conn()->s3.send_alert[0] = 0;
    conn()->s3.send_alert[1] = 0;
  }
  static constexpr unsigned kSh12 = SSL_EXT_TLS1_2_SERVER_HELLO;
};

TEST_F(Finals, AServerThatDoesNotBindRenegotiationIsRefusedUnlessAllowed) {
  EXPECT_EQ(final_renegotiate(conn(), kSh12, 1), 1);
  EXPECT_EQ(final_renegotiate(conn(), kSh12, 0), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_UNSAFE_LEGACY_RENEGOTIATION_DISABLED));
  for (uint64_t option : {kSslOpLegacyServerConnect, kSslOpLegacyRenegotiation}) {
    reset();
    // Assigned, not or-ed in, so that each option is shown to be enough by itself.
    conn()->options = option;
    EXPECT_EQ(final_renegotiate(conn(), kSh12, 0), 1) << option;
  }
}

TEST_F(Finals, ResumptionKeepsTheSessionsExtendedMasterSecret) {
  SSL_CONNECTION* s = conn();
  s->hit = 1;
  s->session->flags |= kSslSessFlagExtms;
  EXPECT_EQ(final_ems(s, kSh12, 0), 0);  // dropped
  EXPECT_TRUE(failed_with(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INCONSISTENT_EXTMS));
  reset();
  // reset() does not touch this flag, so it still stands in the last step, where the session
  // without extended master secret makes the mismatch.
  s->s3.flags |= kTls1FlagsReceivedExtms;
  EXPECT_EQ(final_ems(s, kSh12, 1), 1);
  reset();
  s->session->flags = 0;  // added
  EXPECT_EQ(final_ems(s, kSh12, 1), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INCONSISTENT_EXTMS));
}

TEST_F(Finals, AnEcSuiteNeedsUncompressedPoints) {
  SSL_CONNECTION* s = conn();
  static constexpr unsigned char kEcdheRsaAes128Gcm[] = {0xc0, 0x2f};
  s->s3.new_cipher = SSL_CIPHER_find(ssl_, kEcdheRsaAes128Gcm);
  ASSERT_NE(s->s3.new_cipher, nullptr);
  // Allocated with TSRL_malloc because the connection, not the test, releases the list.
  s->ext.peer_ecpointformats = static_cast<unsigned char*>(TSRL_malloc(1));
  s->ext.peer_ecpointformats[0] = 1;  // compressed only
  s->ext.peer_ecpointformats_len = 1;
  // The check applies to a configured list of this client's own.
  EXPECT_EQ(final_ec_pt_formats(s, kSh12, 1), 1);
  s->ext.ecpointformats = static_cast<unsigned char*>(TSRL_malloc(1));
  s->ext.ecpointformats[0] = 0;
  s->ext.ecpointformats_len = 1;
  EXPECT_EQ(final_ec_pt_formats(s, kSh12, 1), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_TLS_INVALID_ECPOINTFORMAT_LIST));
  reset();
  s->ext.peer_ecpointformats[0] = 0;
  EXPECT_EQ(final_ec_pt_formats(s, kSh12, 1), 1);
}

// The server-name callback's verdicts: a warning goes out as a warning alert below TLS 1.3.
TEST_F(Finals, TheServerNameCallbackDecides) {
  struct Verdict {
    int result;
    int alert;
  };
  // Static because a lambda that becomes a plain function pointer cannot capture a local.
  static Verdict verdict;
  ctx_->servername_cb = [](SSL*, int* al, void*) {
    *al = verdict.alert;
    return verdict.result;
  };
  SSL_CONNECTION* s = conn();
  verdict = {SSL_TLSEXT_ERR_ALERT_FATAL, TSRL_AD_HANDSHAKE_FAILURE};
  EXPECT_EQ(final_server_name(s, SSL_EXT_CLIENT_HELLO, 1), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_CALLBACK_FAILED));
  reset();
  verdict = {SSL_TLSEXT_ERR_ALERT_WARNING, TSRL_AD_UNRECOGNIZED_NAME};
  s->ext.servername_done = 1;
  // A warning lets the handshake go on: the call returns 1 and the alert is sent, but the name no
  // longer counts as accepted.
  EXPECT_EQ(final_server_name(s, SSL_EXT_CLIENT_HELLO, 1), 1);
  EXPECT_EQ(s->s3.send_alert[0], TSRL_AL_WARNING);
  EXPECT_EQ(s->s3.send_alert[1], TSRL_AD_UNRECOGNIZED_NAME);
  EXPECT_EQ(s->ext.servername_done, 0);
  EXPECT_NE(s->statem.state, FLOW_ERROR);
  verdict = {SSL_TLSEXT_ERR_OK, 0};
  reset();
  EXPECT_EQ(final_server_name(s, SSL_EXT_CLIENT_HELLO, 1), 1);
  EXPECT_EQ(s->s3.send_alert[1], 0);
}

TEST_F(Finals, ATls13ServerHelloWithoutAKeyShare) {
  SSL_CONNECTION* s = conn();
  s->ssl.method = tlsv1_3_client_method();
  const unsigned sh = SSL_EXT_TLS1_3_SERVER_HELLO;
  // With psk_dhe_ke alone a key share is mandatory even on resumption, hence illegal_parameter
  // rather than the missing_extension of the next case.
  s->ext.psk_modes = kPskModeDheKe;
  EXPECT_EQ(final_key_share(s, sh, 0), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_NO_SUITABLE_KEY_SHARE));
  reset();
  s->ext.psk_modes = kPskModeDheKe | kPskModeKe;
  EXPECT_EQ(final_key_share(s, sh, 0), 0);  // psk_ke allowed, but no resumption
  EXPECT_TRUE(failed_with(TSRL_AD_MISSING_EXTENSION, SSL_R_NO_SUITABLE_KEY_SHARE));
  reset();
  EXPECT_EQ(final_key_share(s, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST, 0), 1);
  // Puts the connection's default method back before the fixture frees it.
  s->ssl.method = s->ssl.defltmeth;
}

}  // namespace
