// Constant-time checks of the key schedules under valgrind's memcheck: with the premaster
// secret, master secret and TLS 1.3 input keys marked secret, deriving master secrets, key
// blocks, Finished values, TLS 1.3 secrets, keys and IVs and writing their key-log lines takes
// no branch and no memory index that depends on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// The flag decides whether SetUp below can ask RUNNING_ON_VALGRIND, a macro from this header.
// Without the header the file still builds, and the child tests skip themselves.
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace {

using tsrl::test::KeyConn;
namespace memcheck = tsrl::test::memcheck;

// Set to 1 only in the process that UnderMemcheck starts. It lets the child fixture run and makes
// UnderMemcheck skip there, so the child can't launch another child.
constexpr const char* kChildEnv = "TESSREL_KEYS_CT_CHILD";

// A key-log callback that looks at no byte of the line (its secret digits are undefined).
int g_lines = 0;
// Even a strlen of the line would branch on undefined bytes and show up in memcheck's log as an
// error of the code under test.
void count_line(const SSL*, const char*) { ++g_lines; }

TEST(KeyScheduleConstTime, UnderMemcheck) {
  if (const std::string why = memcheck::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  // The test binary runs itself again under memcheck, with the filter limited to the child suite
  // below.
  const auto run = memcheck::run_self(std::string(kChildEnv) + "=1", "KeyScheduleConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << run.log;
  // Skipped tests also leave the exit status at 0, so the log must show that both child tests
  // really ran. Adding a test to the child suite changes this number.
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
}

class KeyScheduleConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
#if TSRL_HAVE_MEMCHECK
    if (std::getenv(kChildEnv) == nullptr || !RUNNING_ON_VALGRIND)
      GTEST_SKIP() << "runs under valgrind only";
#else
    GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#endif
    OpenerTest::SetUp();
    opened_ = true;
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp skipped, so the base is torn down only if its
    // SetUp was reached.
    if (opened_) OpenerTest::TearDown();
  }
  bool opened_ = false;
};

TEST_F(KeyScheduleConstTimeChild, Tls12AndSsl3Derivations) {
  for (const SSL_METHOD* m : {tlsv1_client_method(), tlsv1_2_client_method()}) {
    KeyConn conn(m, false);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.set_suite("TLS_RSA_WITH_AES_128_CBC_SHA"));
    SSL_CTX_set_keylog_callback(conn.ctx(), count_line);
    SSL_CONNECTION* sc = conn.sc();
    unsigned char pre[48];
    std::memset(pre, 0x42, sizeof(pre));
    // Marking comes after the fill, because memset would make the bytes defined again. Memcheck
    // follows definedness and not values, so 0x42 is arbitrary.
    memcheck::secret(pre, sizeof(pre));
    unsigned char ms[48];
    size_t mslen = 0;
    ASSERT_TRUE(tls1_generate_master_secret(sc, ms, pre, sizeof(pre), &mslen));
    // Copying keeps the undefined state, so the key block, Finished and exporter steps that follow
    // work on a master secret still tracked as secret.
    std::memcpy(sc->session->master_key, ms, 48);
    sc->session->master_key_length = 48;
    ASSERT_TRUE(tls1_setup_key_block(sc));
    const unsigned char msg[] = {20, 0, 0, 0};
    ASSERT_TRUE(ssl3_init_finished_mac(sc));
    ASSERT_TRUE(ssl3_finish_mac(sc, msg, sizeof(msg)));
    unsigned char fin[36];
    ASSERT_EQ(tls1_final_finish_mac(sc, "client finished", 15, fin), 12u);
    unsigned char ekm[20];
    ASSERT_TRUE(
        tls1_export_keying_material(sc, ekm, sizeof(ekm), "EXPERIMENTAL", 12, nullptr, 0, 0));
    ASSERT_TRUE(ssl_log_secret(sc, "CLIENT_RANDOM", ms, 48));
    // The premaster secret also fills the encrypted-key argument, so both hex fields of the RSA
    // line are written from secret bytes.
    ASSERT_TRUE(ssl_log_rsa_client_key_exchange(sc, pre, sizeof(pre), pre, sizeof(pre)));
    // SSL 3.0.
    unsigned char ms3[48];
    ASSERT_TRUE(ssl3_generate_master_secret(sc, ms3, pre, sizeof(pre), &mslen));
    std::memcpy(sc->session->master_key, ms3, 48);
    // The connection still holds the key block made from the TLS master secret; it is dropped
    // before the SSL 3.0 one is derived from ms3.
    ssl3_cleanup_key_block(sc);
    ASSERT_TRUE(ssl3_setup_key_block(sc));
    ASSERT_TRUE(ssl3_init_finished_mac(sc));
    ASSERT_TRUE(ssl3_finish_mac(sc, msg, sizeof(msg)));
    // The SSL 3.0 Finished value is MD5's 16 bytes followed by SHA-1's 20, hence 36. It is taken
    // only in the TLS 1.0 pass, whose transcript uses that digest pair.
    if (m == tlsv1_client_method()) {
      ASSERT_EQ(ssl3_final_finish_mac(sc, "CLNT", 4, fin), 36u);
    }
    // The mark belongs to the stack memory, not to the variable, so it is lifted before the array
    // goes out of scope.
    memcheck::reveal(pre, sizeof(pre));
  }
  // Two passes with two lines each, CLIENT_RANDOM and RSA, make 4.
  EXPECT_EQ(g_lines, 4);
}

TEST_F(KeyScheduleConstTimeChild, Tls13Derivations) {
  KeyConn conn(tlsv1_3_server_method(), true);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.set_suite("TLS_AES_128_GCM_SHA256"));
  SSL_CTX_set_keylog_callback(conn.ctx(), count_line);
  SSL_CONNECTION* sc = conn.sc();
  const EVP_MD* md = ssl_handshake_md(sc);
  unsigned char psk[32], shared[32];
  std::memset(psk, 0x17, sizeof(psk));
  std::memset(shared, 0x29, sizeof(shared));
  memcheck::secret(psk, sizeof(psk));
  memcheck::secret(shared, sizeof(shared));
  // Each extraction feeds the next: early secret, then handshake secret, then master secret. The
  // order is fixed, and it carries the secret marks of psk and shared into everything derived
  // later.
  ASSERT_TRUE(tls13_generate_secret(sc, md, nullptr, psk, sizeof(psk), sc->early_secret));
  ASSERT_TRUE(tls13_generate_handshake_secret(sc, shared, sizeof(shared)));
  size_t len = 0;
  ASSERT_TRUE(tls13_generate_master_secret(sc, sc->master_secret, sc->handshake_secret, 0, &len));
  ASSERT_TRUE(tls13_setup_key_block(sc));
  const unsigned char hash[32] = {1};
  unsigned char secret[64], key[64], ivbuf[16];
  unsigned char* iv = ivbuf;
  size_t keylen = 0, ivlen = 0, taglen = 0;
  constexpr unsigned char kLabel[] = "s ap traffic";
  ASSERT_TRUE(derive_secret_key_and_iv(sc, md, sc->s3.new_sym_enc, NID_undef, nullptr,
                                       sc->master_secret, hash, kLabel, 12, secret, key, &keylen,
                                       &iv, &ivlen, &taglen));
  ASSERT_TRUE(tls13_derive_finishedkey(sc, md, secret, sc->server_finished_secret, 32));
  ASSERT_TRUE(ssl_log_secret(sc, "SERVER_TRAFFIC_SECRET_0", secret, 32));
  const unsigned char msg[] = {20, 0, 0, 0};
  ASSERT_TRUE(ssl3_init_finished_mac(sc));
  ASSERT_TRUE(ssl3_finish_mac(sc, msg, sizeof(msg)));
  ASSERT_TRUE(ssl3_digest_cached_records(sc, 0));
  unsigned char fin[128];
  ASSERT_EQ(tls13_final_finish_mac(sc, "server finished", 15, fin), 32u);
  // No cipher state change runs here to fill the exporter secret, so the marked traffic secret is
  // copied in for the exporter to use.
  std::memcpy(sc->exporter_master_secret, secret, 32);
  sc->s3.previous_server_finished_len = 32;
  unsigned char ekm[16];
  ASSERT_TRUE(tls13_export_keying_material(sc, ekm, sizeof(ekm), "E", 1, nullptr, 0, 0));
  memcheck::reveal(psk, sizeof(psk));
  memcheck::reveal(shared, sizeof(shared));
  // g_lines is never reset, and both tests share the child process: 4 lines from the TLS 1.2 test
  // plus one here make 5. This test therefore has to run second.
  EXPECT_EQ(g_lines, 5);
}

}  // namespace
