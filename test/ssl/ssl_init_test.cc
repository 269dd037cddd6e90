// The TLS part of the initialisation: the crypto stages it asks for, and its error strings
// stage, whose two forms share one flag per opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cryptlib.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// Checks which crypto stages TESSREL_init_ssl runs and when the TLS error texts become available.
// Hooks stand in for the stages and append a name to this shared log, so a test compares the whole
// log and catches a missing, repeated or reordered stage. SetUp empties the log and installs the
// hooks after the base fixture is up, and a test may then replace one. The other tests look up
// reason texts before and after the strings stage.
std::vector<std::string> g_log;

int log_ciphers() {
  g_log.push_back("ciphers");
  return 1;
}
int log_digests() {
  g_log.push_back("digests");
  return 1;
}
int log_config(const TESSREL_INIT_SETTINGS*) {
  g_log.push_back("config");
  return 1;
}
int log_no_config() {
  g_log.push_back("no-config");
  return 1;
}
int failing_ciphers() { return 0; }

class SslInit : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    g_log.clear();
    g_init_hooks->add_all_ciphers = log_ciphers;
    g_init_hooks->add_all_digests = log_digests;
    g_init_hooks->load_config = log_config;
    g_init_hooks->no_config = log_no_config;
  }
  static const char* ssl_text(int reason) {
    return ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
  }
};

TEST_F(SslInit, CiphersDigestsAndTheConfigurationAreLoaded) {
  ASSERT_EQ(TESSREL_init_ssl(0, nullptr), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers", "digests", "config"}));
}

TEST_F(SslInit, NoConfigurationWhenTheCallerSaysSo) {
  ASSERT_EQ(TESSREL_init_ssl(TESSREL_INIT_NO_LOAD_CONFIG, nullptr), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers", "digests", "no-config"}));
}

TEST_F(SslInit, AFailingCryptoStageFailsTheTlsInitialisation) {
  // Only the cipher hook is replaced. Its 0 has to reach the caller twice: as the result of the
  // direct call, and as a null context, because creating a context runs the same initialisation.
  g_init_hooks->add_all_ciphers = failing_ciphers;
  EXPECT_EQ(TESSREL_init_ssl(0, nullptr), 0);
  EXPECT_EQ(SSL_CTX_new(TLS_method()), nullptr);
}

TEST_F(SslInit, TheStringsStageLoadsTheReasonTexts) {
  EXPECT_EQ(ssl_text(SSL_R_NULL_SSL_CTX), nullptr);
  ASSERT_EQ(TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS, nullptr), 1);
  EXPECT_STREQ(ssl_text(SSL_R_NULL_SSL_CTX), "null ssl ctx");
  EXPECT_STREQ(ssl_text(SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG), "ssl session id context too long");
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_SSL, 0, 0)), "SSL routines");
}

TEST_F(SslInit, TheDoNotLoadFormRunFirstDecidesForTheOpener) {
  // With both bits set the do-not-load form wins and uses up the opener's flag, so the later load
  // request still returns 1 but registers nothing.
  ASSERT_EQ(
      TESSREL_init_ssl(TESSREL_INIT_NO_LOAD_SSL_STRINGS | TESSREL_INIT_LOAD_SSL_STRINGS, nullptr),
      1);
  EXPECT_EQ(ssl_text(SSL_R_NULL_SSL_CTX), nullptr);
  ASSERT_EQ(TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS, nullptr), 1);
  EXPECT_EQ(ssl_text(SSL_R_NULL_SSL_CTX), nullptr);
  // Context creation asks for the texts too, and changes nothing either.
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL_CTX_free(ctx);
  EXPECT_EQ(ssl_text(SSL_R_NULL_SSL_CTX), nullptr);

  // Another opener decides for itself.
  tsrl::test::Opener other;
  // The guard switches this thread to the second opener's data, whose flag is still unset. Being
  // declared after the opener, it is destroyed first, while that data still exists.
  tsrl::frame::DataBaseGuard guard(other.data());
  EXPECT_EQ(ssl_text(SSL_R_NULL_SSL_CTX), nullptr);
  ASSERT_EQ(TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS, nullptr), 1);
  EXPECT_STREQ(ssl_text(SSL_R_NULL_SSL_CTX), "null ssl ctx");
}

TEST_F(SslInit, ExplicitLoadingRegistersOnce) {
  ASSERT_EQ(ERR_load_SSL_strings(), 1);
  ASSERT_EQ(ERR_load_SSL_strings(), 1);
  EXPECT_STREQ(ssl_text(SSL_R_NO_METHOD_SPECIFIED), "no method specified");
  // An unknown reason of the library prints in the numeric form.
  char buf[256];
  ERR_error_string_n(ERR_PACK(ERR_LIB_SSL, 0, 4095), buf, sizeof(buf));
  EXPECT_NE(std::string(buf).find("reason(4095)"), std::string::npos) << buf;
}

}  // namespace
