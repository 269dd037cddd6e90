// The server's parsing of a ClientHello body: the held record and what the accessors read of
// it, every truncation of a well-formed body, oversized and trailing fields, the SSLv2 form's
// random, and a refused renegotiation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ocsp.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::KeyConn;
using tsrl::test::last_reason;
using Bytes = std::vector<unsigned char>;

// A TLS 1.2 ClientHello body: version, random, a session id, two suites, null compression, and
// the given extension block (none when empty).
Bytes hello_body(const Bytes& extensions, size_t sid_len = 4) {
  Bytes b{0x03, 0x03};
  // The random counts from 0 to 31, so a test can tell from its first and last byte that the right
  // 32 bytes came back.
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<unsigned char>(i));
  // Not limited to the 32 bytes TLS allows: MalformedFields passes 33 to get a body that is
  // complete but illegal.
  b.push_back(static_cast<unsigned char>(sid_len));
  b.insert(b.end(), sid_len, 0xaa);
  // The length counts bytes, so 4 stands for two suites, 0xc02f and 0x009c.
  b.insert(b.end(), {0x00, 0x04, 0xc0, 0x2f, 0x00, 0x9c});
  b.insert(b.end(), {0x01, 0x00});
  // With no extensions even the 2-byte block length is left out, so the body ends after the
  // compression methods, at 47 bytes for the default session id. With kExtensions, 19 bytes long,
  // it has 47 + 2 + 19 = 68.
  if (!extensions.empty()) {
    b.push_back(static_cast<unsigned char>(extensions.size() >> 8));
    b.push_back(static_cast<unsigned char>(extensions.size()));
    b.insert(b.end(), extensions.begin(), extensions.end());
  }
  return b;
}

// server_name for "a.test", then an empty extended_master_secret.
const Bytes kExtensions = {0x00, 0x00, 0x00, 0x0b, 0x00, 0x09, 0x00, 0x00, 0x06, 'a',
                           '.',  't',  'e',  's',  't',  0x00, 0x17, 0x00, 0x00};

// Each test starts on a new server connection. Tests that loop over cases call fresh() for each
// one, because a parse leaves its alert and any held hello on the connection.
class ClientHelloParseTest : public tsrl::test::OpenerTest {
 protected:
  // Undoes SetUp in reverse: the connection is freed before the base fixture is torn down.
  void TearDown() override {
    conn_.reset();
    OpenerTest::TearDown();
  }
  void SetUp() override {
    OpenerTest::SetUp();
    fresh();
  }
  void fresh() {
    conn_ = std::make_unique<KeyConn>(TLS_server_method(), true);
    ASSERT_TRUE(conn_->ok());
  }
  // Looked up on each call, so it follows conn_ when fresh() replaces the connection; a pointer
  // saved before fresh() would dangle.
  SSL_CONNECTION* s() { return conn_->sc(); }
  SSL* ssl() { return &conn_->sc()->ssl; }
  // Hands a body without its handshake header straight to the message handler, so no handshake or
  // record has to be set up first.
  TsrlMsgProcess parse(const Bytes& body) {
    // The copy outlives the call, so a temporary body can be passed and the bytes stay in place
    // until the next parse.
    body_ = body;
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body_.data(), body_.size()));
    // Clears earlier errors, so that last_reason() afterwards reports this parse.
    ERR_clear_error();
    return tls_process_client_hello(s(), &pkt);
  }
  std::unique_ptr<KeyConn> conn_;
  Bytes body_;
};

TEST_F(ClientHelloParseTest, HeldRecordAndAccessors) {
  ASSERT_EQ(parse(hello_body(kExtensions)), MSGPROC_CONTINUE_PROCESSING);
  ASSERT_NE(s()->clienthello, nullptr);
  EXPECT_EQ(SSL_client_hello_isv2(ssl()), 0);
  EXPECT_EQ(SSL_client_hello_get0_legacy_version(ssl()), 0x0303u);
  const unsigned char* p = nullptr;
  ASSERT_EQ(SSL_client_hello_get0_random(ssl(), &p), 32u);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[31], 31);
  ASSERT_EQ(SSL_client_hello_get0_session_id(ssl(), &p), 4u);
  EXPECT_EQ(p[0], 0xaa);
  // The count is in bytes, so two suites give 4.
  ASSERT_EQ(SSL_client_hello_get0_ciphers(ssl(), &p), 4u);
  EXPECT_EQ(Bytes(p, p + 4), (Bytes{0xc0, 0x2f, 0x00, 0x9c}));
  ASSERT_EQ(SSL_client_hello_get0_compression_methods(ssl(), &p), 1u);
  EXPECT_EQ(p[0], 0);

  // The extensions in the order they came.
  size_t n = 0;
  // A null array asks for the number of extensions only, which comes back in n.
  ASSERT_EQ(SSL_client_hello_get_extension_order(ssl(), nullptr, &n), 1);
  EXPECT_EQ(n, 2u);
  uint16_t order[2] = {};
  // One slot for two extensions: the call must fail rather than return a shortened list.
  size_t small = 1;
  EXPECT_EQ(SSL_client_hello_get_extension_order(ssl(), order, &small), 0);
  // On this call n is the capacity, still 2 from the count above.
  ASSERT_EQ(SSL_client_hello_get_extension_order(ssl(), order, &n), 1);
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 23);
  int* present = nullptr;
  size_t present_len = 0;
  ASSERT_EQ(SSL_client_hello_get1_extensions_present(ssl(), &present, &present_len), 1);
  ASSERT_EQ(present_len, 2u);
  EXPECT_EQ(present[0], 0);
  EXPECT_EQ(present[1], 23);
  // The get1 call hands over an array that the caller must free, unlike the get0 pointers above.
  TSRL_free(present);
  EXPECT_EQ(SSL_client_hello_get1_extensions_present(ssl(), nullptr, &present_len), 0);

  size_t len = 0;
  // The server_name body is 11 bytes: a 2-byte list length, a type byte, a 2-byte name length and
  // the 6 bytes of "a.test".
  ASSERT_EQ(SSL_client_hello_get0_ext(ssl(), 0, &p, &len), 1);
  EXPECT_EQ(len, 11u);
  // An extension with an empty body is still found: the call returns 1 with length 0, and the data
  // pointer may be null. An extension that was not sent, such as 16 below, returns 0.
  EXPECT_EQ(SSL_client_hello_get0_ext(ssl(), 23, nullptr, &len), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(SSL_client_hello_get0_ext(ssl(), 16, &p, &len), 0);
}

// No parse comes first, so the connection holds no hello; each accessor must report 0, as it must
// for a null SSL.
TEST_F(ClientHelloParseTest, AccessorsWithoutHeldHello) {
  const unsigned char* p = nullptr;
  EXPECT_EQ(SSL_client_hello_get0_random(ssl(), &p), 0u);
  EXPECT_EQ(SSL_client_hello_get0_ciphers(ssl(), &p), 0u);
  size_t n = 5;
  EXPECT_EQ(SSL_client_hello_get_extension_order(ssl(), nullptr, &n), 0);
  EXPECT_EQ(SSL_client_hello_get0_ext(ssl(), 0, &p, &n), 0);
  EXPECT_EQ(SSL_client_hello_get0_random(nullptr, &p), 0u);
}

TEST_F(ClientHelloParseTest, NoExtensionsIsValid) {
  // A held hello without extensions makes the calls succeed with a count of 0, whereas with no
  // held hello they fail.
  ASSERT_EQ(parse(hello_body({})), MSGPROC_CONTINUE_PROCESSING);
  size_t n = 7;
  ASSERT_EQ(SSL_client_hello_get_extension_order(ssl(), nullptr, &n), 1);
  EXPECT_EQ(n, 0u);
  // Junk start values show that the call really writes both outputs. The result is a null array,
  // so there is nothing to free.
  int* present = reinterpret_cast<int*>(1);
  size_t present_len = 9;
  ASSERT_EQ(SSL_client_hello_get1_extensions_present(ssl(), &present, &present_len), 1);
  EXPECT_EQ(present, nullptr);
  EXPECT_EQ(present_len, 0u);
}

// Every cut of a well-formed body is a decode error, and nothing is held afterwards.
TEST_F(ClientHelloParseTest, EveryTruncation) {
  const Bytes full = hello_body(kExtensions);
  // Runs over cuts 0 to 67 of the 68-byte body; the full body is left out because it parses.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    fresh();
    const Bytes body(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    const TsrlMsgProcess r = parse(body);
    // The cut just before the extension block leaves a valid hello without extensions.
    if (cut == full.size() - kExtensions.size() - 2) {
      // This is cut 47, right after the compression methods. At cut 48 a lone byte of the block
      // length remains, which is an error again.
      EXPECT_EQ(r, MSGPROC_CONTINUE_PROCESSING);
      continue;
    }
    EXPECT_EQ(r, MSGPROC_ERROR);
    EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
    // A failed parse must not leave a partly filled hello for the accessors to find.
    EXPECT_EQ(s()->clienthello, nullptr);
  }
}

TEST_F(ClientHelloParseTest, MalformedFields) {
  struct Case {
    const char* name;
    Bytes body;
    int reason;
  };
  Bytes trailing = hello_body(kExtensions);
  trailing.push_back(0);
  Bytes short_block = hello_body(kExtensions);
  // Lowers the low byte of the block length from 19 to 18 while all 19 bytes stay, so one byte is
  // left over after the block.
  short_block[short_block.size() - kExtensions.size() - 1] -= 1;
  const Case cases[] = {
      {"byte after the extension block", trailing, SSL_R_LENGTH_MISMATCH},
      {"extension block shorter than its length says", short_block, SSL_R_LENGTH_MISMATCH},
      {"session id of 33 bytes", hello_body({}, 33), SSL_R_LENGTH_MISMATCH},
      {"only a version byte", {0x03}, SSL_R_LENGTH_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    EXPECT_EQ(parse(c.body), MSGPROC_ERROR);
    EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
    EXPECT_EQ(last_reason(), c.reason);
  }
}

TEST_F(ClientHelloParseTest, RepeatedExtensionRefused) {
  Bytes twice = kExtensions;
  // A second extended_master_secret, well formed in itself, so that only the repetition can be at
  // fault.
  twice.insert(twice.end(), {0x00, 0x17, 0x00, 0x00});
  EXPECT_EQ(parse(hello_body(twice)), MSGPROC_ERROR);
  EXPECT_EQ(s()->clienthello, nullptr);
  // Any alert will do here; the test does not fix which one.
  EXPECT_NE(s()->s3.send_alert[1], 0);
}

// The SSLv2 form: the challenge, right-aligned in a zeroed random; no extensions.
class ClientHelloV2Test : public ClientHelloParseTest {
 protected:
  // Nothing in the body marks it as SSLv2; the form comes from the record layer, so its state is
  // set to one received record of that version. Call this after fresh() and before parse().
  void as_v2_record() {
    s()->rlayer.num_recs = 1;
    s()->rlayer.curr_rec = 1;
    s()->rlayer.tlsrecs[0].version = SSL2_VERSION;
  }
  // Unlike hello_body(), this starts with the message type, 1. Then come version 0x0301 and three
  // 2-byte lengths: suites, session id and challenge. Only the low byte of the last two is set, so
  // both arguments must stay below 256.
  static Bytes v2_body(size_t challenge_len, size_t sid_len = 0) {
    Bytes b{0x01,
            0x03,
            0x01,
            0x00,
            0x06,
            0x00,
            static_cast<unsigned char>(sid_len),
            0x00,
            static_cast<unsigned char>(challenge_len)};
    // SSLv2 suites take three bytes each, so the suites length of 6 covers two of them.
    b.insert(b.end(), {0x00, 0x00, 0x2f, 0x00, 0x00, 0xff});
    b.insert(b.end(), sid_len, 0x11);
    // Byte i of the challenge is 0x80 + i, so a test can see which part of it ended up in the
    // random.
    for (size_t i = 0; i < challenge_len; ++i) b.push_back(static_cast<unsigned char>(0x80 + i));
    return b;
  }
};

TEST_F(ClientHelloV2Test, ChallengeBecomesRandom) {
  as_v2_record();
  ASSERT_EQ(parse(v2_body(16)), MSGPROC_CONTINUE_PROCESSING);
  EXPECT_EQ(SSL_client_hello_isv2(ssl()), 1);
  EXPECT_EQ(SSL_client_hello_get0_legacy_version(ssl()), 0x0301u);
  const unsigned char* r = nullptr;
  ASSERT_EQ(SSL_client_hello_get0_random(ssl(), &r), 32u);
  // A 16-byte challenge fills the second half of the 32-byte random; the first half stays zero.
  Bytes want(16, 0);
  for (int i = 0; i < 16; ++i) want.push_back(static_cast<unsigned char>(0x80 + i));
  EXPECT_EQ(Bytes(r, r + 32), want);
  const unsigned char* comp = nullptr;
  // The SSLv2 form has no compression field, yet the held hello must offer the null method as a
  // TLS one does.
  ASSERT_EQ(SSL_client_hello_get0_compression_methods(ssl(), &comp), 1u);
  EXPECT_EQ(comp[0], 0);
  // The suites are held as sent, three bytes each, and a null pointer asks for the length alone.
  EXPECT_EQ(SSL_client_hello_get0_ciphers(ssl(), nullptr), 6u);
}

TEST_F(ClientHelloV2Test, LongChallengeKeepsItsLastBytes) {
  as_v2_record();
  ASSERT_EQ(parse(v2_body(40)), MSGPROC_CONTINUE_PROCESSING);
  const unsigned char* r = nullptr;
  ASSERT_EQ(SSL_client_hello_get0_random(ssl(), &r), 32u);
  // Of 40 challenge bytes the first 8 are dropped, so the random runs from byte 8 (0x88) to byte
  // 39 (0xa7).
  EXPECT_EQ(r[0], 0x80 + 8);
  EXPECT_EQ(r[31], 0x80 + 39);
}

TEST_F(ClientHelloV2Test, MalformedV2) {
  struct Case {
    const char* name;
    Bytes body;
    int alert;
    int reason;
  };
  Bytes trailing = v2_body(16);
  trailing.push_back(0);
  Bytes wrong_type = v2_body(16);
  wrong_type[0] = 2;
  const Bytes whole = v2_body(16);
  // Six bytes end in the middle of the session id length, after its first byte.
  const Bytes cut(whole.begin(), whole.begin() + 6);
  // The alert is part of each case because it varies: a 33-byte session id is an illegal parameter
  // in this form, but a decode error in the TLS form.
  const Case cases[] = {
      {"byte after the challenge", trailing, TSRL_AD_DECODE_ERROR, SSL_R_RECORD_LENGTH_MISMATCH},
      {"session id of 33 bytes", v2_body(16, 33), TSRL_AD_ILLEGAL_PARAMETER, SSL_R_LENGTH_MISMATCH},
      {"lengths cut", cut, TSRL_AD_DECODE_ERROR, SSL_R_RECORD_LENGTH_MISMATCH},
      {"not a ClientHello", wrong_type, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // The new connection has lost the SSLv2 record state, so it is set again for each case.
    as_v2_record();
    EXPECT_EQ(parse(c.body), MSGPROC_ERROR);
    EXPECT_EQ(s()->s3.send_alert[1], c.alert);
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_EQ(s()->clienthello, nullptr);
  }
}

// After a handshake a ClientHello starts a renegotiation only when the options allow one; a
// refusal is a warning and leaves the connection usable.
TEST_F(ClientHelloParseTest, RenegotiationRefusedByDefault) {
  // These fields stand in for a completed handshake: Finished lengths of 12 bytes, as in TLS 1.2,
  // and secure renegotiation agreed. That leaves the options as the reason to refuse.
  s()->version = TLS1_2_VERSION;
  s()->s3.previous_client_finished_len = 12;
  s()->s3.previous_server_finished_len = 12;
  s()->s3.send_connection_binding = 1;
  // The message counts as read, not as an error, and below no renegotiation is started and no
  // hello is held.
  EXPECT_EQ(parse(hello_body(kExtensions)), MSGPROC_FINISHED_READING);
  EXPECT_EQ(s()->s3.send_alert[0], TSRL_AL_WARNING);
  EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_NO_RENEGOTIATION);
  EXPECT_EQ(s()->renegotiate, 0);
  EXPECT_EQ(s()->clienthello, nullptr);
}

}  // namespace

namespace {

// The status_request body as the server reads it: the kind, the responder ids (RFC 6960
// section 4.2.1, each a DER ResponderID with a 2-byte length) and the request extensions.
TEST_F(ClientHelloParseTest, StatusRequestBodies) {
  // When ok is false only the return value and the alert are checked, so the remaining fields of
  // such a row have no effect.
  struct Case {
    const char* name;
    Bytes body;
    bool ok;
    int status_type;
    int ids;       // responder ids kept
    int id0_type;  // 0 by name, 1 by key
    int exts;      // request extensions kept
  };
  // A nonce extension (RFC 6960 section 4.4.1) with an empty value.
  const Bytes nonce = {0x30, 0x11, 0x30, 0x0f, 0x06, 0x09, 0x2b, 0x06, 0x01, 0x05,
                       0x05, 0x07, 0x30, 0x01, 0x02, 0x04, 0x02, 0x04, 0x00};
  // Kind 1, an empty id list, then the extension length 0x13, which is the 19 bytes of nonce.
  Bytes with_nonce = {0x01, 0x00, 0x00, 0x00, 0x13};
  with_nonce.insert(with_nonce.end(), nonce.begin(), nonce.end());
  Bytes nonce_trailing = with_nonce;
  // The length grows to 20 together with the added byte, so the stray byte lies inside the
  // extension block but after its DER. The last case below puts a stray byte outside the block
  // instead.
  nonce_trailing[4] = 0x14;
  nonce_trailing.push_back(0x00);
  const Case cases[] = {
      {"no ids, no extensions", {0x01, 0x00, 0x00, 0x00, 0x00}, true, 1, 0, -1, 0},
      {"another kind is ignored", {0x02, 0xff}, true, -1, 0, -1, 0},
      {"by key hash",
       {0x01, 0x00, 0x07, 0x00, 0x05, 0xa2, 0x03, 0x04, 0x01, 0xab, 0x00, 0x00},
       true,
       1,
       1,
       1,
       0},
      {"by name then by key",
       {0x01, 0x00, 0x0d, 0x00, 0x04, 0xa1, 0x02, 0x30, 0x00, 0x00, 0x05, 0xa2, 0x03, 0x04, 0x01,
        0xab, 0x00, 0x00},
       true,
       1,
       2,
       0,
       0},
      {"request extensions", with_nonce, true, 1, 0, -1, 1},
      {"empty body", {}, false, 0, 0, -1, 0},
      {"ids cut short", {0x01, 0x00, 0x07, 0x00, 0x05, 0xa2}, false, 0, 0, -1, 0},
      {"an empty id", {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, false, 0, 0, -1, 0},
      {"an id with a byte after its DER",
       {0x01, 0x00, 0x08, 0x00, 0x06, 0xa2, 0x03, 0x04, 0x01, 0xab, 0x00, 0x00, 0x00},
       false,
       0,
       0,
       -1,
       0},
      {"an id of the wrong tag",
       {0x01, 0x00, 0x07, 0x00, 0x05, 0xa3, 0x03, 0x04, 0x01, 0xab, 0x00, 0x00},
       false,
       0,
       0,
       -1,
       0},
      {"extensions not DER", {0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, false, 0, 0, -1, 0},
      {"a byte after the extensions DER", nonce_trailing, false, 0, 0, -1, 0},
      {"a byte after the block", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    PACKET pkt;
    ASSERT_TRUE(PACKET_buf_init(&pkt, c.body.data(), c.body.size()));
    ERR_clear_error();
    // The parser is called directly, so the body needs no ClientHello around it.
    const int r = tls_parse_ctos_status_request(s(), &pkt, SSL_EXT_CLIENT_HELLO, nullptr, 0);
    if (!c.ok) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
      continue;
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(s()->ext.status_type, c.status_type);
    // An absent list counts as none.
    const auto count = [](const TESSREL_STACK* st) { return st ? TESSREL_sk_num(st) : 0; };
    EXPECT_EQ(count(s()->ext.ocsp_ids), c.ids);
    if (c.ids > 0) {
      // Reads the first id kept; in the row with two ids it must be the one by name, which shows
      // that the order sent is preserved.
      const auto* id = static_cast<const OCSP_RESPID*>(TESSREL_sk_value(s()->ext.ocsp_ids, 0));
      EXPECT_EQ(id->type, c.id0_type);
    }
    EXPECT_EQ(count(s()->ext.ocsp_exts), c.exts);
  }
}

}  // namespace
