// Key-log lines: the text format, the RSA line's eight-byte prefix, and that no line is built
// without a callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::KeyConn;
using KeyLog = tsrl::test::OpenerTest;

TEST_F(KeyLog, LinesAreLabelAndTwoLowerCaseHexFields) {
  KeyConn conn(tlsv1_3_client_method(), false);
  ASSERT_TRUE(conn.ok());
  conn.record_keylog();
  SSL_CONNECTION* sc = conn.sc();
  std::memset(sc->s3.client_random, 0, 32);
  // An upper-case constant, so that "ab" in the expected line proves the digits come out in lower
  // case.
  const unsigned char one = 0xAB;
  ASSERT_TRUE(ssl_log_secret(sc, "CLIENT_TRAFFIC_SECRET_N", &one, 1));
  for (size_t i = 0; i < 32; ++i) sc->s3.client_random[i] = static_cast<unsigned char>(i * 9);
  const unsigned char two[] = {0x00, 0xf0};
  // ssl_keylog_line takes both fields from its caller, so the client random just changed must not
  // appear: the first field is 00f0, where ssl_log_secret would put the random.
  ASSERT_TRUE(ssl_keylog_line("X", sc, two, 2, nullptr, 0));
  ASSERT_EQ(conn.lines().size(), 2u);
  EXPECT_EQ(conn.lines()[0], "CLIENT_TRAFFIC_SECRET_N " + std::string(64, '0') + " ab");
  // An empty second field leaves the line ending in its space.
  EXPECT_EQ(conn.lines()[1], "X 00f0 ");
}

TEST_F(KeyLog, RsaLineTakesEightEncryptedBytes) {
  KeyConn conn(tlsv1_2_client_method(), false);
  conn.record_keylog();
  SSL_CONNECTION* sc = conn.sc();
  unsigned char enc[256];
  unsigned char pre[48];
  // The bytes count up from 0xf0 and wrap to 0x00 at index 16, so the first eight, f0 to f7, are
  // all different and show which part was taken.
  for (size_t i = 0; i < sizeof(enc); ++i) enc[i] = static_cast<unsigned char>(0xf0 + i);
  std::memset(pre, 0x3c, sizeof(pre));
  ASSERT_TRUE(ssl_log_rsa_client_key_exchange(sc, enc, sizeof(enc), pre, sizeof(pre)));
  ASSERT_EQ(conn.lines().size(), 1u);
  std::string pre_hex;
  for (int i = 0; i < 48; ++i) pre_hex += "3c";
  // Of the 256 encrypted bytes only 16 hex digits appear, while the premaster secret is written in
  // full as 96.
  EXPECT_EQ(conn.lines()[0], "RSA f0f1f2f3f4f5f6f7 " + pre_hex);
  // Fewer than eight bytes: a fatal internal error and no line.
  ERR_clear_error();
  EXPECT_FALSE(ssl_log_rsa_client_key_exchange(sc, enc, 7, pre, sizeof(pre)));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  // The failure must reach the connection's state machine as well as the error queue.
  EXPECT_EQ(sc->statem.state, 1);
  EXPECT_EQ(conn.lines().size(), 1u);
  // Peeking left the error queued, so it is cleared here before the test ends.
  ERR_clear_error();
}

TEST_F(KeyLog, OnlyAnInstalledCallbackGetsLines) {
  KeyConn conn(tlsv1_3_client_method(), false);
  ASSERT_TRUE(conn.ok());
  SSL_CONNECTION* sc = conn.sc();
  const unsigned char secret[32] = {};
  // Having no callback counts as success, so a caller that checks the result does not fail when
  // logging is off.
  EXPECT_EQ(ssl_log_secret(sc, "EXPORTER_SECRET", secret, sizeof(secret)), 1);
  conn.record_keylog();
  EXPECT_TRUE(conn.lines().empty());  // nothing kept of the secret logged before
  EXPECT_EQ(ssl_log_secret(sc, "EXPORTER_SECRET", secret, sizeof(secret)), 1);
  EXPECT_EQ(conn.lines().size(), 1u);
  // Removing the callback stops the lines again: the next call still returns 1, but the count
  // stays at 1.
  SSL_CTX_set_keylog_callback(conn.ctx(), nullptr);
  EXPECT_EQ(ssl_log_secret(sc, "EXPORTER_SECRET", secret, sizeof(secret)), 1);
  EXPECT_EQ(conn.lines().size(), 1u);
}

}  // namespace
