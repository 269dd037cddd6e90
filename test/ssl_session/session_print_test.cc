// Sessions as text: the summary of TLS 1.2 and TLS 1.3 sessions line by line, suites without a
// record, the optional lines, the key-log line, and what a failing write returns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session_support.h"
#include "support/bio_test_util.h"
#include "tessrel/bio.h"
#include "tessrel/comp.h"
#include "tessrel/object_ids.h"

namespace tsrl::test {
namespace {

std::string spaces(size_t n) { return std::string(n, ' '); }

// Gives every test one memory BIO to print into. Tests read it through text(), which also empties
// it.
class SessionPrintTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    mem_ = BIO_new(BIO_s_mem());
    ASSERT_NE(mem_, nullptr);
  }
  // Undoes SetUp in reverse order, so the BIO is gone before the base fixture's teardown runs.
  void TearDown() override {
    BIO_free(mem_);
    OpenerTest::TearDown();
  }
  // Returns what was written since the last call and then resets the BIO. Several prints in one
  // test can thus be compared separately, and a call with its result ignored discards leftovers.
  std::string text() {
    std::string out = bio::pending_text(mem_);
    (void)BIO_reset(mem_);
    return out;
  }
  BIO* mem_ = nullptr;
};

// The hex form of the 48 key bytes A0, A1 and so on up to CF, 96 digits in all. It must stay in
// step with the key that full_session() sets.
std::string master_key_hex() {
  std::string out;
  // Two digits and the terminating null.
  char b[3];
  for (int i = 0; i < 48; ++i) {
    snprintf(b, sizeof(b), "%02X", 0xA0 + i);
    out += b;
  }
  return out;
}

// The session's master key is a fixed test value, not a live session's.
TEST_F(SessionPrintTest, Tls12SessionWithEveryLine) {
  SessionPtr s(full_session(nullptr));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SSL_SESSION_print(mem_, s.get()), 1);
  // The 20 ticket bytes fill one dump row of 16 and put 4 in the next. The 12 missing columns take
  // three characters each, hence the 36 spaces. The id context 637478 is "ctx" in hex, and
  // compression 193 is 0xC1, shown without a name because none is registered.
  const std::string expected =
      "SSL-Session:\n"
      "    Protocol  : TLSv1.2\n"
      "    Cipher    : ECDHE-RSA-AES128-GCM-SHA256\n"
      "    Session-ID: DEADBEEF01020304\n"
      "    Session-ID-ctx: 637478\n"
      "    Master-Key: " +
      master_key_hex() +
      "\n"
      "    PSK identity: identity\n"
      "    PSK identity hint: hint\n"
      "    SRP username: srp-user\n"
      "    TLS session ticket lifetime hint: 600 (seconds)\n"
      "    TLS session ticket:\n"
      "    0000 - 73 65 73 73 69 6f 6e 20-74 69 63 6b 65 74 20 62   session ticket b\n"
      "    0010 - 79 74 65 73 " +
      spaces(12 * 3) +
      "  ytes\n"
      "\n"
      "    Compression: 193\n"
      "    Start Time: 1700000000\n"
      "    Timeout   : 7200 (sec)\n"
      "    Verify return code: 20 (unable to get local issuer certificate)\n"
      "    Extended master secret: yes\n";
  EXPECT_EQ(text(), expected);
}

TEST_F(SessionPrintTest, Tls13SessionAndUnsetValues) {
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  // The version decides the label of the secret: a TLS 1.3 session prints "Resumption PSK" where
  // older ones print "Master-Key".
  s->ssl_version = TLS1_3_VERSION;
  s->cipher = cipher(0x03001301);
  // 01 checks that the leading zero of a byte is kept, FE that a byte with its top bit set is not
  // sign-extended.
  s->master_key[0] = 0x01;
  s->master_key[1] = 0xFE;
  s->master_key_length = 2;
  // A zero time and a zero timeout drop their lines from the text altogether, unlike the missing
  // names, which print as "None".
  s->time = 0;
  s->timeout = 0;
  s->verify_result = 0;
  s->max_early_data = 16384;
  ASSERT_EQ(SSL_SESSION_print(mem_, s.get()), 1);
  EXPECT_EQ(text(),
            "SSL-Session:\n"
            "    Protocol  : TLSv1.3\n"
            "    Cipher    : TLS_AES_128_GCM_SHA256\n"
            "    Session-ID: \n"
            "    Session-ID-ctx: \n"
            "    Resumption PSK: 01FE\n"
            "    PSK identity: None\n"
            "    PSK identity hint: None\n"
            "    SRP username: None\n"
            "    Verify return code: 0 (ok)\n"
            "    Extended master secret: no\n"
            "    Max Early Data: 16384\n");
}

TEST_F(SessionPrintTest, ProtocolAndCipherWithoutRecord) {
  struct Case {
    int version;
    uint32_t cipher_id;
    const char* protocol;
    const char* cipher;
  };
  // An id whose top byte is 02 shows its low three bytes, so 0x02010080 gives 010080. Other ids
  // show the low two, so 0x01020304 gives 0304.
  const Case cases[] = {
      {0x0300, 0x0300C02F, "SSLv3", "C02F"},     {0x0301, 0x03000005, "TLSv1", "0005"},
      {0x0302, 0x02010080, "TLSv1.1", "010080"}, {0xFEFF, 0x02FFFFFF, "DTLSv1", "FFFFFF"},
      {0xFEFD, 0x0000ABCD, "DTLSv1.2", "ABCD"},  {0x0100, 0x03000000, "DTLSv0.9", "0000"},
      {0x0305, 0x01020304, "unknown", "0304"},
  };
  for (const Case& c : cases) {
    SessionPtr s(SSL_SESSION_new());
    ASSERT_NE(s, nullptr);
    s->ssl_version = c.version;
    s->cipher_id = c.cipher_id;
    ASSERT_EQ(SSL_SESSION_print(mem_, s.get()), 1);
    const std::string out = text();
    EXPECT_NE(out.find(std::string("    Protocol  : ") + c.protocol + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string("    Cipher    : ") + c.cipher + "\n"), std::string::npos)
        << out;
    // The label is there even with an empty key, and none of these versions gets the TLS 1.3
    // wording.
    EXPECT_NE(out.find("\n    Master-Key: \n"), std::string::npos) << out;
  }
}

TEST_F(SessionPrintTest, CompressionNeedsTheSuite) {
  // The compression lookup goes through the session's suite: without one the print fails.
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  s->compress_meth = 1;
  // The failed call may have left earlier lines in the BIO, so they are thrown away before the
  // second print.
  EXPECT_EQ(SSL_SESSION_print(mem_, s.get()), 0);
  s->cipher = cipher(0x0300C02F);
  (void)text();
  EXPECT_EQ(SSL_SESSION_print(mem_, s.get()), 1);
  EXPECT_NE(text().find("\n    Compression: 1\n"), std::string::npos);
}

TEST_F(SessionPrintTest, RegisteredCompressionShowsItsName) {
  // The record lives on the stack while the library's global list refers to it, so the entry has
  // to be removed before this test returns.
  COMP_METHOD method = {NID_ZLIB, "test-deflate", nullptr, nullptr, nullptr, nullptr};
  // This call returns 0 for success, the opposite of most calls here.
  ASSERT_EQ(SSL_COMP_add_compression_method(200, &method), 0);
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  s->cipher = cipher(0x0300C02F);
  s->compress_meth = 200;
  EXPECT_EQ(SSL_SESSION_print(mem_, s.get()), 1);
  EXPECT_NE(text().find("\n    Compression: 200 (test-deflate)\n"), std::string::npos);
  s->compress_meth = 201;
  EXPECT_EQ(SSL_SESSION_print(mem_, s.get()), 1);
  EXPECT_NE(text().find("\n    Compression: 201\n"), std::string::npos);
  // The entry leaves the list with the test.
  TESSREL_STACK* list = SSL_COMP_get_compression_methods();
  // Exactly one entry proves that the pop below takes the one added here. Only the list's own
  // entry is freed, not the method.
  ASSERT_EQ(TESSREL_sk_num(list), 1);
  CRYPTO_free(TESSREL_sk_pop(list), __FILE__, __LINE__);
}

TEST_F(SessionPrintTest, FailedWritesAndNull) {
  SessionPtr s(full_session(nullptr));
  ASSERT_NE(s, nullptr);
  static const char kRo[] = "read only";
  // A length of -1 means the text is measured as a C string. A BIO made this way is read-only, so
  // the first write already fails.
  BIO* ro = BIO_new_mem_buf(kRo, -1);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(SSL_SESSION_print(ro, s.get()), 0);
  EXPECT_EQ(SSL_SESSION_print_keylog(ro, s.get()), 0);
  BIO_free(ro);
  EXPECT_EQ(SSL_SESSION_print(mem_, nullptr), 0);
  EXPECT_EQ(SSL_SESSION_print_keylog(mem_, nullptr), 0);
}

TEST_F(SessionPrintTest, KeylogLine) {
  SessionPtr s(full_session(nullptr));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SSL_SESSION_print_keylog(mem_, s.get()), 1);
  // The line starts with "RSA" although this session uses an ECDHE suite, so the prefix does not
  // depend on the cipher.
  EXPECT_EQ(text(), "RSA Session-ID:DEADBEEF01020304 Master-Key:" + master_key_hex() + "\n");

  // Without an id or without a key there is no usable line, and the call must fail before it
  // writes anything.
  s->session_id_length = 0;
  EXPECT_EQ(SSL_SESSION_print_keylog(mem_, s.get()), 0);
  EXPECT_EQ(text(), "");
  // The id length is restored first, so that the empty key alone causes the second refusal.
  s->session_id_length = 8;
  s->master_key_length = 0;
  EXPECT_EQ(SSL_SESSION_print_keylog(mem_, s.get()), 0);
  EXPECT_EQ(text(), "");
}

}  // namespace
}  // namespace tsrl::test
