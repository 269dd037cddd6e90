// The server's extension callbacks over crafted bodies: what each parser accepts, stores and
// refuses (with the alert a client sees), and the exact bytes each constructor writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/packet.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_reasons.h"

namespace tsrl::test {
namespace {

using ParseFn = int (*)(SSL_CONNECTION*, PACKET*, unsigned, X509*, size_t);
using ConstructFn = int (*)(SSL_CONNECTION*, WPACKET*, unsigned, X509*, size_t);

// Calls single extension callbacks on a server connection that has not exchanged any messages.
// Parsers get hand-written bodies and constructors are compared byte for byte; a test sets by hand
// the fields that a real handshake would have filled in between.
class ServerExtTest : public OpenerTest {
 public:
  void TearDown() override {
    conn_.reset();
    OpenerTest::TearDown();
  }
  // A fresh server connection of the method, its session resumable and unset.
  SSL_CONNECTION* fresh(const SSL_METHOD* method = tlsv1_2_server_method()) {
    conn_.reset();
    ERR_clear_error();
    conn_.emplace(method, true);
    EXPECT_TRUE(conn_->ok());
    // The fragment length parser keeps a value the session already has, so the session starts with
    // none and a parsed value can be stored.
    sc()->session->max_fragment_len_mode = kSslMaxFragmentLenNone;
    return sc();
  }
  SSL_CONNECTION* sc() { return conn_->sc(); }

  // Runs a parser over the body; the result, with the alert it sent (0 for none).
  int parse(ParseFn fn, const Bytes& body, int* alert) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    sc()->s3.send_alert[1] = 0;
    const int r = fn(sc(), &pkt, SSL_EXT_CLIENT_HELLO, nullptr, 0);
    *alert = r ? 0 : sc()->s3.send_alert[1];
    // A refusal has to stop the handshake too, so the state machine must be in error and not
    // merely return 0.
    if (!r) {
      EXPECT_TRUE(tsrl_statem_in_error(sc()));
    }
    return r;
  }

  // Runs a constructor; the result and the bytes written.
  int construct(ConstructFn fn, Bytes* out, unsigned context = SSL_EXT_TLS1_2_SERVER_HELLO) {
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    EXPECT_TRUE(WPACKET_init(&pkt, buf));
    const int r = fn(sc(), &pkt, context, nullptr, 0);
    size_t n = 0;
    EXPECT_TRUE(WPACKET_get_total_written(&pkt, &n));
    // The packet is finished whatever the constructor returned, so this helper suits constructors
    // that fail before opening a sub-packet, as supported_versions does on the TLS 1.2 connection
    // below.
    EXPECT_TRUE(WPACKET_finish(&pkt));
    out->assign(buf->data, buf->data + n);
    BUF_MEM_free(buf);
    return r;
  }

  std::optional<KeyConn> conn_;
  // The result the next-protocol callback returns. The context keeps this variable's address, so
  // it belongs to the fixture and outlives the connection.
  int npn_answer_ = 0;
};

struct ParseCase {
  const char* what;
  // Hex text held by pointer. A caller that builds it in a std::string must keep that string alive
  // until run_cases returns.
  const char* body;
  int result;
  int alert;
};

// Every case gets a new connection, so neither stored values nor an earlier error can affect the
// next. Only the result and the alert are compared; what a parser stores is checked in the tests
// themselves.
void run_cases(ServerExtTest* t, ParseFn fn, const std::vector<ParseCase>& cases,
               const SSL_METHOD* method = tlsv1_2_server_method()) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    t->fresh(method);
    int alert = 0;
    EXPECT_EQ(t->parse(fn, from_hex(c.body), &alert), c.result);
    EXPECT_EQ(alert, c.alert);
  }
}

// Twelve bytes, the length of a TLS 1.2 Finished value. The two differ so that swapping them in
// the server's answer would show.
const Bytes kClientFinished = from_hex("0102030405060708090a0b0c");
const Bytes kServerFinished = from_hex("a1a2a3a4a5a6a7a8a9aaabac");

TEST_F(ServerExtTest, RenegotiationInfoMatchesTheClientFinishedExactly) {
  // The body is a length byte and the client's previous Finished value. In an initial handshake
  // that value is empty, so "00" is the one correct body. In a renegotiation it must match all
  // twelve bytes, and the mismatch case differs in the last one.
  struct Case {
    const char* what;
    bool renegotiating;
    const char* body;
    int result;
    int alert;
  } cases[] = {
      {"initial, empty", false, "00", 1, 0},
      {"initial, missing length", false, "", 0, TSRL_AD_DECODE_ERROR},
      {"initial, short", false, "02aa", 0, TSRL_AD_DECODE_ERROR},
      {"initial, bytes after the verify data", false, "0000", 0, TSRL_AD_DECODE_ERROR},
      {"initial, verify data where none is due", false, "01aa", 0, TSRL_AD_HANDSHAKE_FAILURE},
      {"renegotiation, matching", true, "0c0102030405060708090a0b0c", 1, 0},
      {"renegotiation, matching then extra", true, "0c0102030405060708090a0b0c00", 0,
       TSRL_AD_DECODE_ERROR},
      {"renegotiation, mismatch", true, "0c0102030405060708090a0b0d", 0, TSRL_AD_HANDSHAKE_FAILURE},
      {"renegotiation, empty", true, "00", 0, TSRL_AD_HANDSHAKE_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    if (c.renegotiating) {
      std::memcpy(sc()->s3.previous_client_finished, kClientFinished.data(), 12);
      sc()->s3.previous_client_finished_len = 12;
    }
    int alert = 0;
    EXPECT_EQ(parse(tls_parse_ctos_renegotiate, from_hex(c.body), &alert), c.result);
    EXPECT_EQ(alert, c.alert);
    // An accepted extension also makes the server answer with its own, and a refused one does not.
    EXPECT_EQ(sc()->s3.send_connection_binding, c.result);
    if (c.alert == TSRL_AD_DECODE_ERROR) {
      EXPECT_EQ(last_reason(), SSL_R_RENEGOTIATION_ENCODING_ERR);
    }
  }

  // The answer carries both Finished values.
  fresh();
  Bytes out;
  EXPECT_EQ(construct(tls_construct_stoc_renegotiate, &out), EXT_NOT_SENT);
  sc()->s3.send_connection_binding = 1;
  EXPECT_EQ(construct(tls_construct_stoc_renegotiate, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out), "ff01000100");
  std::memcpy(sc()->s3.previous_client_finished, kClientFinished.data(), 12);
  sc()->s3.previous_client_finished_len = 12;
  std::memcpy(sc()->s3.previous_server_finished, kServerFinished.data(), 12);
  sc()->s3.previous_server_finished_len = 12;
  // The lengths are 0019 (25) for the body and 18 (24) for the two 12-byte values, the client's
  // first and the server's after it.
  EXPECT_EQ(construct(tls_construct_stoc_renegotiate, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out),
            "ff0100191801020304050607080"
            "90a0b0ca1a2a3a4a5a6a7a8a9aaabac");
}

TEST_F(ServerExtTest, ServerNameTakesOneHostName) {
  const std::string long_name(256, 'a');
  const std::string name255(255, 'b');
  // Builds a list with one host name. The list length covers the type byte, the 2-byte name length
  // and the name, so 255 bytes of name give 258, written 0102.
  auto body = [](const std::string& name) {
    Bytes b;
    const size_t n = name.size();
    const size_t list = n + 3;
    b = {static_cast<unsigned char>(list >> 8), static_cast<unsigned char>(list), 0,
         static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    b.insert(b.end(), name.begin(), name.end());
    return to_hex(b);
  };
  // Kept in named strings because the cases below hold only pointers to their text.
  const std::string b256 = body(long_name);
  const std::string b255 = body(name255);
  run_cases(
      this, tls_parse_ctos_server_name,
      {
          {"one name", "000e00000b6578616d706c652e636f6d", 1, 0},
          {"255 bytes", b255.c_str(), 1, 0},
          {"256 bytes", b256.c_str(), 0, TSRL_AD_UNRECOGNIZED_NAME},
          {"a zero byte", "000e00000b6578616d706c002e636f6d", 0, TSRL_AD_UNRECOGNIZED_NAME},
          {"two names", "001400000b6578616d706c652e636f6d0000036f7267", 0, TSRL_AD_DECODE_ERROR},
          {"empty list", "0000", 0, TSRL_AD_DECODE_ERROR},
          {"list longer than the body", "000f00000b6578616d706c652e636f6d", 0,
           TSRL_AD_DECODE_ERROR},
          {"another name type", "000e01000b6578616d706c652e636f6d", 0, TSRL_AD_DECODE_ERROR},
          {"truncated", "000e00000b6578", 0, TSRL_AD_DECODE_ERROR},
      });

  fresh();
  int alert = 0;
  ASSERT_EQ(parse(tls_parse_ctos_server_name, from_hex("000e00000b6578616d706c652e636f6d"), &alert),
            1);
  EXPECT_STREQ(sc()->ext.hostname, "example.com");
  EXPECT_EQ(sc()->ext.servername_done, 1);
  Bytes out;
  EXPECT_EQ(construct(tls_construct_stoc_server_name, &out), EXT_SENT);
  // An acknowledgement is the type and a zero length; the name itself is not sent back.
  EXPECT_EQ(to_hex(out), "00000000");

  // Resumed below TLS 1.3: the session's name decides, and nothing is acknowledged.
  for (const char* held : {"example.com", "example.org"}) {
    SCOPED_TRACE(held);
    fresh();
    sc()->hit = 1;
    // The name now comes from the resumed session. The client's name is only compared with it:
    // example.com matches and sets servername_done, example.org does not, and neither is stored on
    // the connection.
    ASSERT_EQ(SSL_SESSION_set1_hostname(sc()->session, held), 1);
    ASSERT_EQ(
        parse(tls_parse_ctos_server_name, from_hex("000e00000b6578616d706c652e636f6d"), &alert), 1);
    EXPECT_EQ(sc()->ext.servername_done, std::strcmp(held, "example.com") == 0 ? 1 : 0);
    EXPECT_EQ(sc()->ext.hostname, nullptr);
    EXPECT_EQ(construct(tls_construct_stoc_server_name, &out), EXT_NOT_SENT);
  }
}

TEST_F(ServerExtTest, MaxFragmentLengthValuesAndResumption) {
  // The body is a single byte, and 1 to 4 are the defined codes. A wrong size is a decode error,
  // while a right-sized body with an unknown code is an illegal parameter.
  run_cases(this, tls_parse_ctos_maxfragmentlen,
            {
                {"empty", "", 0, TSRL_AD_DECODE_ERROR},
                {"two bytes", "0102", 0, TSRL_AD_DECODE_ERROR},
                {"0", "00", 0, TSRL_AD_ILLEGAL_PARAMETER},
                {"5", "05", 0, TSRL_AD_ILLEGAL_PARAMETER},
                {"1", "01", 1, 0},
                {"4", "04", 1, 0},
            });
  fresh();
  int alert = 0;
  ASSERT_EQ(parse(tls_parse_ctos_maxfragmentlen, from_hex("02"), &alert), 1);
  EXPECT_EQ(sc()->session->max_fragment_len_mode, 2);
  Bytes out;
  EXPECT_EQ(construct(tls_construct_stoc_maxfragmentlen, &out), EXT_SENT);
  // Type 0001, length 0001 and the code 02: the server repeats the value it accepted.
  EXPECT_EQ(to_hex(out), "0001000102");
  // A resumed session keeps its earlier value.
  sc()->session->max_fragment_len_mode = 3;
  ASSERT_EQ(parse(tls_parse_ctos_maxfragmentlen, from_hex("01"), &alert), 1);
  EXPECT_EQ(sc()->session->max_fragment_len_mode, 3);
  sc()->session->max_fragment_len_mode = kSslMaxFragmentLenNone;
  // With no fragment length in the session there is nothing to confirm, so the extension is left
  // out.
  EXPECT_EQ(construct(tls_construct_stoc_maxfragmentlen, &out), EXT_NOT_SENT);
}

TEST_F(ServerExtTest, ListShapedParsers) {
  // Most bodies here are a length and then the list. In the ALPN case 000c is 12: a length byte
  // and "h2", then a length byte and "http/1.1". The failing cases disturb one thing at a time,
  // such as the outer length, an inner length or bytes left over.
  struct Suite {
    const char* name;
    ParseFn fn;
    std::vector<ParseCase> cases;
  } suites[] = {
      {"srp",
       tls_parse_ctos_srp,
       {{"user", "0475736572", 1, 0},
        {"zero byte", "04757300 72", 0, TSRL_AD_DECODE_ERROR},
        {"short", "05757365 72", 0, TSRL_AD_DECODE_ERROR},
        {"trailing", "047573657200", 0, TSRL_AD_DECODE_ERROR},
        {"empty body", "", 0, TSRL_AD_DECODE_ERROR}}},
      {"ec_point_formats",
       tls_parse_ctos_ec_pt_formats,
       {{"uncompressed", "0100", 1, 0},
        {"empty list", "00", 0, TSRL_AD_DECODE_ERROR},
        {"longer than the body", "030001", 0, TSRL_AD_DECODE_ERROR},
        {"trailing", "010000", 0, TSRL_AD_DECODE_ERROR}}},
      {"supported_groups",
       tls_parse_ctos_supported_groups,
       {{"two groups", "0004001d0017", 1, 0},
        {"empty list", "0000", 0, TSRL_AD_DECODE_ERROR},
        {"odd length", "0003001d00", 0, TSRL_AD_DECODE_ERROR},
        {"list past the body", "0004001d", 0, TSRL_AD_DECODE_ERROR},
        {"trailing", "0002001d00", 0, TSRL_AD_DECODE_ERROR}}},
      {"alpn",
       tls_parse_ctos_alpn,
       {{"two names", "000c02683208687474702f312e31", 1, 0},
        {"empty list", "0000", 0, TSRL_AD_DECODE_ERROR},
        {"one byte", "000102", 0, TSRL_AD_DECODE_ERROR},
        {"empty name", "0004026832 00", 0, TSRL_AD_DECODE_ERROR},
        {"name past the list", "0003036832", 0, TSRL_AD_DECODE_ERROR},
        {"list past the body", "000d02683208687474702f312e31", 0, TSRL_AD_DECODE_ERROR}}},
      {"extended_master_secret",
       tls_parse_ctos_ems,
       {{"empty", "", 1, 0}, {"a byte", "00", 0, TSRL_AD_DECODE_ERROR}}},
      {"post_handshake_auth",
       tls_parse_ctos_post_handshake_auth,
       {{"empty", "", 1, 0}, {"a byte", "00", 0, TSRL_AD_DECODE_ERROR}}},
      {"signature_algorithms",
       tls_parse_ctos_sig_algs,
       {{"two schemes", "000404030804", 1, 0},
        {"empty list", "0000", 0, TSRL_AD_DECODE_ERROR},
        {"odd list", "0003040308", 0, TSRL_AD_DECODE_ERROR},
        {"truncated", "0004040308", 0, TSRL_AD_DECODE_ERROR}}},
      {"signature_algorithms_cert",
       tls_parse_ctos_sig_algs_cert,
       {{"one scheme", "00020403", 1, 0}, {"empty list", "0000", 0, TSRL_AD_DECODE_ERROR}}},
  };
  for (const Suite& suite : suites) {
    SCOPED_TRACE(suite.name);
    run_cases(this, suite.fn, suite.cases);
  }

  // What the good ones stored.
  int alert = 0;
  // One connection serves all of these, since the parsers write to different fields.
  fresh();
  ASSERT_EQ(parse(tls_parse_ctos_srp, from_hex("0475736572"), &alert), 1);
  EXPECT_STREQ(sc()->srp_ctx.login, "user");
  ASSERT_EQ(parse(tls_parse_ctos_supported_groups, from_hex("0004001d0017"), &alert), 1);
  ASSERT_EQ(sc()->ext.peer_supportedgroups_len, 2u);
  EXPECT_EQ(sc()->ext.peer_supportedgroups[0], 0x1d);
  EXPECT_EQ(sc()->ext.peer_supportedgroups[1], 0x17);
  ASSERT_EQ(parse(tls_parse_ctos_alpn, from_hex("000c02683208687474702f312e31"), &alert), 1);
  // The stored ALPN list has lost its 2-byte outer length but keeps the length byte in front of
  // each name.
  EXPECT_EQ(to_hex(sc()->s3.alpn_proposed, sc()->s3.alpn_proposed_len), "02683208687474702f312e31");
  ASSERT_EQ(parse(tls_parse_ctos_sig_algs, from_hex("000404030804"), &alert), 1);
  // This counts schemes, so the four body bytes give 2.
  EXPECT_EQ(sc()->s3.peer_sigalgslen, 2u);
  ASSERT_EQ(parse(tls_parse_ctos_ems, Bytes{}, &alert), 1);
  EXPECT_NE(sc()->s3.flags & kTls1FlagsReceivedExtms, 0u);
  ASSERT_EQ(parse(tls_parse_ctos_post_handshake_auth, Bytes{}, &alert), 1);
  EXPECT_EQ(sc()->ext.pha_state, kPhaExtReceived);

  // A resumption keeps the session's point formats and signature schemes.
  fresh();
  // Marks the handshake as a resumption. Both parsers still accept the body but store nothing from
  // it.
  sc()->hit = 1;
  ASSERT_EQ(parse(tls_parse_ctos_ec_pt_formats, from_hex("0100"), &alert), 1);
  EXPECT_EQ(sc()->ext.peer_ecpointformats, nullptr);
  ASSERT_EQ(parse(tls_parse_ctos_sig_algs, from_hex("000404030804"), &alert), 1);
  EXPECT_EQ(sc()->s3.peer_sigalgslen, 0u);

  // A renegotiation ignores ALPN.
  fresh();
  // Recorded Finished lengths on both sides mean that a first handshake is complete. The empty
  // list is refused in the table above, so accepting it here shows that the body is not read.
  sc()->s3.finish_md_len = 12;
  sc()->s3.peer_finish_md_len = 12;
  ASSERT_EQ(parse(tls_parse_ctos_alpn, from_hex("0000"), &alert), 1);
  EXPECT_EQ(sc()->s3.alpn_proposed, nullptr);
}

TEST_F(ServerExtTest, OptionsTurnEmsAndEtmOff) {
  int alert = 0;
  fresh();
  SSL_set_options(tsrl_ssl_of(sc()), kSslOpNoExtendedMasterSecret | kSslOpNoEncryptThenMac);
  ASSERT_EQ(parse(tls_parse_ctos_ems, Bytes{}, &alert), 1);
  // The extension should be empty, but with the option set these two bytes are passed over instead
  // of refused.
  ASSERT_EQ(parse(tls_parse_ctos_etm, from_hex("ffff"), &alert), 1);
  EXPECT_EQ(sc()->s3.flags & kTls1FlagsReceivedExtms, 0u);
  EXPECT_EQ(sc()->use_etm, 0);
  fresh();
  ASSERT_EQ(parse(tls_parse_ctos_etm, Bytes{}, &alert), 1);
  EXPECT_EQ(sc()->use_etm, 1);
}

TEST_F(ServerExtTest, SessionTicketCallbackSeesTheBody) {
  fresh();
  // A lambda used as a plain function pointer cannot capture, but it can use static locals. They
  // keep their values between calls, so answer is set before each parse.
  static Bytes seen;
  static int answer;
  SSL_set_session_ticket_ext_cb(
      tsrl_ssl_of(sc()),
      [](SSL*, const unsigned char* data, int len, void*) {
        seen.assign(data, data + len);
        return answer;
      },
      nullptr);
  int alert = 0;
  answer = 1;
  EXPECT_EQ(parse(tls_parse_ctos_session_ticket, from_hex("c0ffee"), &alert), 1);
  EXPECT_EQ(to_hex(seen), "c0ffee");
  // The body is the same as before, so the failure comes from the callback's 0, which the parser
  // turns into an internal error.
  answer = 0;
  EXPECT_EQ(parse(tls_parse_ctos_session_ticket, from_hex("c0ffee"), &alert), 0);
  EXPECT_EQ(alert, TSRL_AD_INTERNAL_ERROR);
}

TEST_F(ServerExtTest, CertificateTypeNegotiation) {
  // The order is our preference: raw public key first, X.509 second.
  const unsigned char both[] = {kCertTypeRpk, kCertTypeX509};
  const unsigned char rpk[] = {kCertTypeRpk};
  int alert = 0;

  // Without a list of ours, X.509 is all there is.
  fresh();
  ASSERT_EQ(parse(tls_parse_ctos_client_cert_type, from_hex("0102"), &alert), 1);
  EXPECT_EQ(sc()->ext.client_cert_type_offer, kOfferNone);
  ASSERT_EQ(parse(tls_parse_ctos_server_cert_type, from_hex("0102"), &alert), 1);
  EXPECT_EQ(sc()->ext.server_cert_type_offer, kOfferNone);

  // The first client case and the first server case have the same list and the same body, X.509
  // then raw key, but end differently. For client certificates the peer's order decides and gives
  // X.509; for server certificates ours decides and gives the raw key. With nothing in common, the
  // client type only records an error, while the server type is refused at once.
  struct Case {
    const char* what;
    ParseFn fn;
    const unsigned char* ours;
    size_t ours_len;
    const char* body;
    int result;
    int alert;
    int offer;
    int type;
  } cases[] = {
      {"client: its first we take", tls_parse_ctos_client_cert_type, both, 2, "020002", 1, 0,
       kOfferGood, kCertTypeX509},
      {"client: none in common", tls_parse_ctos_client_cert_type, rpk, 1, "0100", 1, 0, kOfferError,
       kCertTypeX509},
      {"client: empty list", tls_parse_ctos_client_cert_type, rpk, 1, "00", 0, TSRL_AD_DECODE_ERROR,
       kOfferError, kCertTypeX509},
      {"server: our first it offers", tls_parse_ctos_server_cert_type, both, 2, "020002", 1, 0,
       kOfferGood, kCertTypeRpk},
      {"server: none in common", tls_parse_ctos_server_cert_type, rpk, 1, "0100", 0,
       TSRL_AD_UNSUPPORTED_CERTIFICATE, kOfferError, kCertTypeX509},
      {"server: trailing", tls_parse_ctos_server_cert_type, rpk, 1, "010200", 0,
       TSRL_AD_DECODE_ERROR, kOfferError, kCertTypeX509},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // Both lists are set whichever parser runs, so a case can name either one.
    ASSERT_EQ(SSL_set1_client_cert_type(tsrl_ssl_of(sc()), c.ours, c.ours_len), 1);
    ASSERT_EQ(SSL_set1_server_cert_type(tsrl_ssl_of(sc()), c.ours, c.ours_len), 1);
    EXPECT_EQ(parse(c.fn, from_hex(c.body), &alert), c.result);
    EXPECT_EQ(alert, c.alert);
    const bool client = c.fn == tls_parse_ctos_client_cert_type;
    EXPECT_EQ(client ? sc()->ext.client_cert_type_offer : sc()->ext.server_cert_type_offer,
              c.offer);
    EXPECT_EQ(client ? sc()->ext_client_cert_type : sc()->ext_server_cert_type, c.type);
  }

  // The server's answer names the raw public key it chose.
  fresh();
  ASSERT_EQ(SSL_set1_server_cert_type(tsrl_ssl_of(sc()), rpk, 1), 1);
  ASSERT_EQ(parse(tls_parse_ctos_server_cert_type, from_hex("020002"), &alert), 1);
  Bytes out;
  EXPECT_EQ(construct(tls_construct_stoc_server_cert_type, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out), "0014000102");
}

TEST_F(ServerExtTest, ConstructorsThatDependOnTheSuite) {
  Bytes out;
  fresh();
  // Point formats only for an elliptic-curve suite, and only when the client sent its own.
  ASSERT_TRUE(conn_->set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  // The suite is right but the client has not sent its formats yet, so nothing goes out until the
  // parse below.
  EXPECT_EQ(construct(tls_construct_stoc_ec_pt_formats, &out), EXT_NOT_SENT);
  int alert = 0;
  ASSERT_EQ(parse(tls_parse_ctos_ec_pt_formats, from_hex("0100"), &alert), 1);
  EXPECT_EQ(construct(tls_construct_stoc_ec_pt_formats, &out), EXT_SENT);
  // Only the start is compared, so the test does not fix which formats the server lists.
  EXPECT_EQ(to_hex(out).substr(0, 6), "000b00");
  ASSERT_TRUE(conn_->set_suite("TLS_RSA_WITH_AES_128_CBC_SHA"));
  EXPECT_EQ(construct(tls_construct_stoc_ec_pt_formats, &out), EXT_NOT_SENT);

  // Encrypt-then-MAC is acknowledged for a CBC suite only.
  sc()->use_etm = 1;
  EXPECT_EQ(construct(tls_construct_stoc_etm, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out), "00160000");
  ASSERT_TRUE(conn_->set_suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  EXPECT_EQ(construct(tls_construct_stoc_etm, &out), EXT_NOT_SENT);
  // Leaving the extension out also clears the flag; otherwise the server would use
  // encrypt-then-MAC without the client having been told.
  EXPECT_EQ(sc()->use_etm, 0);

  sc()->s3.flags |= kTls1FlagsReceivedExtms;
  EXPECT_EQ(construct(tls_construct_stoc_ems, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out), "00170000");

  // The GOST block: only for the two suites and only with the option.
  SSL_CIPHER gost = *ssl3_get_cipher_by_std_name("TLS_RSA_WITH_AES_128_CBC_SHA");
  gost.id = 0x03000081;
  sc()->s3.new_cipher = &gost;
  EXPECT_EQ(construct(tls_construct_stoc_cryptopro_bug, &out), EXT_NOT_SENT);
  SSL_set_options(tsrl_ssl_of(sc()), kSslOpCryptoproTlsextBug);
  EXPECT_EQ(construct(tls_construct_stoc_cryptopro_bug, &out), EXT_SENT);
  // Type fde8 and length 0020, followed by a fixed block of 32 bytes.
  EXPECT_EQ(to_hex(out),
            "fde80020301e300806062a850302020930080606"
            "2a8503020216300806062a8503020217");
  gost.id = 0x03000082;
  EXPECT_EQ(construct(tls_construct_stoc_cryptopro_bug, &out), EXT_NOT_SENT);
  // gost is a local variable, so the connection must stop pointing at it before this function
  // returns and TearDown runs.
  sc()->s3.new_cipher = nullptr;
}

TEST_F(ServerExtTest, TicketAlpnNpnAndVersionConstructors) {
  Bytes out;
  fresh();
  EXPECT_EQ(construct(tls_construct_stoc_session_ticket, &out), EXT_NOT_SENT);
  sc()->ext.ticket_expected = 1;
  EXPECT_EQ(construct(tls_construct_stoc_session_ticket, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out), "00230000");
  SSL_set_options(tsrl_ssl_of(sc()), SSL_OP_NO_TICKET);
  EXPECT_EQ(construct(tls_construct_stoc_session_ticket, &out), EXT_NOT_SENT);
  // The option also withdraws the promise, so later steps will not expect a ticket to be sent.
  EXPECT_EQ(sc()->ext.ticket_expected, 0);

  EXPECT_EQ(construct(tls_construct_stoc_alpn, &out), EXT_NOT_SENT);
  // The connection owns the selected protocol, so it is allocated with CRYPTO_malloc and not taken
  // from a literal.
  sc()->s3.alpn_selected = static_cast<unsigned char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
  std::memcpy(sc()->s3.alpn_selected, "h2", 2);
  sc()->s3.alpn_selected_len = 2;
  EXPECT_EQ(construct(tls_construct_stoc_alpn, &out), EXT_SENT);
  // Type 0010 and length 5, then a list length of 3 holding the length byte 02 and "h2".
  EXPECT_EQ(to_hex(out), "001000050003026832");

  // Next protocol negotiation: the advertisement callback's list, once accepted.
  SSL_CTX_set_next_protos_advertised_cb(
      conn_->ctx(),
      [](SSL*, const unsigned char** data, unsigned* len, void* arg) {
        *data = reinterpret_cast<const unsigned char*>("\x08http/1.1");
        *len = 9;
        // The answer is read through arg at the time of the call, so changing npn_answer_ later
        // changes the outcome without registering the callback again.
        return *static_cast<int*>(arg);
      },
      &npn_answer_);
  int alert = 0;
  // The callback would agree here, but the client has not offered the extension yet.
  EXPECT_EQ(construct(tls_construct_stoc_next_proto_neg, &out), EXT_NOT_SENT);
  ASSERT_EQ(parse(tls_parse_ctos_next_proto_neg, Bytes{}, &alert), 1);
  EXPECT_EQ(sc()->s3.npn_accepted, 1);
  // Any answer other than 0 (SSL_TLSEXT_ERR_OK) means no advertisement; 3 is SSL_TLSEXT_ERR_NOACK.
  // It also clears npn_accepted, which is why the offer is parsed again before the successful try.
  npn_answer_ = 3;
  EXPECT_EQ(construct(tls_construct_stoc_next_proto_neg, &out), EXT_NOT_SENT);
  EXPECT_EQ(sc()->s3.npn_accepted, 0);
  ASSERT_EQ(parse(tls_parse_ctos_next_proto_neg, Bytes{}, &alert), 1);
  npn_answer_ = 0;
  EXPECT_EQ(construct(tls_construct_stoc_next_proto_neg, &out), EXT_SENT);
  EXPECT_EQ(to_hex(out),
            "33740009"
            "08687474702f312e31");
  EXPECT_EQ(sc()->s3.npn_accepted, 1);

  // This connection is TLS 1.2, where the extension has no place in a server's answer, so being
  // asked to write it is an internal error.
  EXPECT_EQ(construct(tls_construct_stoc_supported_versions, &out), EXT_FAIL);
  EXPECT_EQ(sc()->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
  fresh(tlsv1_3_server_method());
  EXPECT_EQ(construct(tls_construct_stoc_supported_versions, &out, SSL_EXT_TLS1_3_SERVER_HELLO),
            EXT_SENT);
  EXPECT_EQ(to_hex(out), "002b00020304");
}

TEST_F(ServerExtTest, SupportedGroupsInEncryptedExtensionsOnlyWhenOurFirstChoiceDiffers) {
  Bytes out;
  fresh(tlsv1_3_server_method());
  // The order matters: X25519 is the first choice that the constructor compares the negotiated
  // group with.
  ASSERT_EQ(tls1_set_groups_list(conn_->ctx(), &sc()->ext.supportedgroups,
                                 &sc()->ext.supportedgroups_len, "x25519:P-256:P-384"),
            1);
  const unsigned ee = SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS;
  // No group has been negotiated yet, so there is nothing to compare. With 0x001d, our first
  // choice, the extension is left out as well.
  EXPECT_EQ(construct(tls_construct_stoc_supported_groups, &out, ee), EXT_NOT_SENT);
  sc()->s3.group_id = 0x001d;
  EXPECT_EQ(construct(tls_construct_stoc_supported_groups, &out, ee), EXT_NOT_SENT);
  sc()->s3.group_id = 0x0017;
  EXPECT_EQ(construct(tls_construct_stoc_supported_groups, &out, ee), EXT_SENT);
  // P-256 was used although X25519 comes first for us, so the client is told the whole list. The
  // body length 0008 covers the list length 0006 and three 2-byte groups, in our order.
  EXPECT_EQ(to_hex(out), "000a00080006001d00170018");
}

}  // namespace
}  // namespace tsrl::test
