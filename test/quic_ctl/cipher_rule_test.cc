// The TLS handshake of a QUIC connection offers and accepts only the suites QUIC can protect
// packets with; a plain TLS connection is not affected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ssl/quic/quic_port.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl_cert/cert_support.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// Filters the suite list of a connection twice, as plain TLS and then with kQuicTlsConnFlag set,
// and compares the results. The fixture gives the connection both TLS 1.3 and TLS 1.2 suites, and
// supported() turns the filtered stack into standard names. One test checks that whole list, the
// other asks ssl_cipher_unusable about one suite at a time. Both flip the flag on the same
// connection, so nothing else differs between the two answers.
class QuicHandshakeSuites : public tsrl::test::SslCertTest {
 protected:
  void SetUp() override {
    SslCertTest::SetUp();
    // The order matters: the QUIC list is compared element by element and expects the three
    // remaining suites in this order once both CCM entries have dropped out.
    ASSERT_EQ(SSL_set_ciphersuites(ssl_,
                                   "TLS_AES_128_CCM_SHA256:TLS_AES_128_GCM_SHA256:"
                                   "TLS_AES_128_CCM_8_SHA256:TLS_CHACHA20_POLY1305_SHA256:"
                                   "TLS_AES_256_GCM_SHA384"),
              1);
    ASSERT_EQ(SSL_set_cipher_list(ssl_, "ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA"), 1);
  }

  std::vector<std::string> supported() {
    std::vector<std::string> names;
    // The get1 call hands over the stack but not the ciphers in it, so only the stack is freed,
    // after the names are copied.
    TESSREL_STACK* sk = SSL_get1_supported_ciphers(ssl_);
    for (int i = 0; i < TESSREL_sk_num(sk); ++i)
      names.emplace_back(
          SSL_CIPHER_standard_name(static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i))));
    TESSREL_sk_free(sk);
    return names;
  }
};

TEST_F(QuicHandshakeSuites, OnlyTheThreeQuicSuitesServeAQuicHandshake) {
  const std::vector<std::string> quic = {"TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256",
                                         "TLS_AES_256_GCM_SHA384"};
  // A plain TLS connection keeps the CCM suites and the TLS 1.2 ones.
  const std::vector<std::string> plain = supported();
  EXPECT_NE(std::find(plain.begin(), plain.end(), "TLS_AES_128_CCM_SHA256"), plain.end());
  EXPECT_NE(std::find(plain.begin(), plain.end(), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
            plain.end());
  tsrl_ssl_connection(ssl_)->conn_flags |= kQuicTlsConnFlag;
  EXPECT_EQ(supported(), quic);
}

TEST_F(QuicHandshakeSuites, EachSuiteOfAPlainAndAQuicHandshake) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl_);
  s->s3.min_ver = TLS1_2_VERSION;
  s->s3.max_ver = TLS1_3_VERSION;
  // Level 0 keeps the security level from refusing a suite, so a 1 in the table can come from the
  // QUIC rule alone.
  s->cert->sec_level = 0;
  struct Case {
    const char* name;
    int plain;
    int quic;
  };
  const Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", 0, 0},       {"TLS_AES_256_GCM_SHA384", 0, 0},
      {"TLS_CHACHA20_POLY1305_SHA256", 0, 0}, {"TLS_AES_128_CCM_SHA256", 0, 1},
      {"TLS_AES_128_CCM_8_SHA256", 0, 1},     {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0, 1},
  };
  for (const Case& c : cases) {
    const SSL_CIPHER* suite = ssl3_get_cipher_by_std_name(c.name);
    ASSERT_NE(suite, nullptr) << c.name;
    // The previous round left the flag set, so it is cleared before the plain answer is taken.
    s->conn_flags &= ~kQuicTlsConnFlag;
    EXPECT_EQ(ssl_cipher_unusable(s, suite, kSslSecOpCipherSupported, 0), c.plain) << c.name;
    s->conn_flags |= kQuicTlsConnFlag;
    EXPECT_EQ(ssl_cipher_unusable(s, suite, kSslSecOpCipherSupported, 0), c.quic) << c.name;
  }
}

}  // namespace
