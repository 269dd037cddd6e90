// Protocol version negotiation: the enabled range with holes, bounds and Suite B, the version a
// client offers, the server's choice from supported_versions and from the legacy field with the
// downgrade sentinel it owes, the bounds the controls accept, and that SSL 3.0 is never enabled.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

class Versions : public OpenerTest {
 protected:
  void make(const SSL_METHOD* method, bool server) {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ctx_ = SSL_CTX_new(method);
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
    sc_->server = server ? 1 : 0;
    // A fatal error sends its alert: give it somewhere to go.
    BIO* sink = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, sink, sink);
    // Level 0 lets the old versions through, so that the tables alone decide.
    SSL_set_security_level(ssl_, 0);
  }
  void SetUp() override {
    OpenerTest::SetUp();
    make(TLS_method(), false);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  // The server's choice for a legacy version and an optional supported_versions body.
  int choose(int legacy, const std::vector<unsigned char>* body, TsrlDowngrade* dgrd) {
    RAW_EXTENSION ext{};
    if (body != nullptr) {
      EXPECT_TRUE(PACKET_buf_init(&ext.body, body->data(), body->size()));
      ext.present = 1;
    }
    return ssl_choose_server_version(sc_, legacy, body != nullptr ? &ext : nullptr, dgrd);
  }
  // A server that can do TLS 1.3: the certificate callback stands in for a key.
  void tls13_capable_server() {
    make(TLS_method(), true);
    SSL_set_cert_cb(
        ssl_, [](SSL*, void*) { return 1; }, nullptr);
  }
  long set_min(int v) { return SSL_ctrl(ssl_, SSL_CTRL_SET_MIN_PROTO_VERSION, v, nullptr); }
  long set_max(int v) { return SSL_ctrl(ssl_, SSL_CTRL_SET_MAX_PROTO_VERSION, v, nullptr); }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

struct RangeCase {
  uint64_t options;
  int min_bound, max_bound;
  int want_min, want_max, want_real_max;
};

TEST_F(Versions, TheEnabledRangeIsTheNewestRunOfEnabledVersions) {
  const RangeCase cases[] = {
      {0, 0, 0, TLS1_VERSION, TLS1_3_VERSION, TLS1_3_VERSION},
      // Only TLS 1.3 off: up to 1.2, but the run the client really belongs to reaches 1.3.
      {SSL_OP_NO_TLSv1_3, 0, 0, TLS1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION},
      // A hole at 1.2 cuts off 1.3 while something below is enabled; the table run still
      // reaches 1.3.
      {SSL_OP_NO_TLSv1_2, 0, 0, TLS1_VERSION, TLS1_1_VERSION, TLS1_3_VERSION},
      {SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1, 0, 0, TLS1_2_VERSION, TLS1_3_VERSION, TLS1_3_VERSION},
      {0, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION},
      {0, TLS1_3_VERSION, 0, TLS1_3_VERSION, TLS1_3_VERSION, TLS1_3_VERSION},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.options << " " << c.min_bound << "-" << c.max_bound);
    sc_->options = c.options;
    sc_->min_proto_version = c.min_bound;
    sc_->max_proto_version = c.max_bound;
    int lo = 0, hi = 0, real = 0;
    ASSERT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, &real), 0);
    EXPECT_EQ(lo, c.want_min);
    EXPECT_EQ(hi, c.want_max);
    EXPECT_EQ(real, c.want_real_max);
  }
  sc_->options = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
  sc_->min_proto_version = sc_->max_proto_version = 0;
  int lo = 0, hi = 0;
  EXPECT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, nullptr), SSL_R_NO_PROTOCOLS_AVAILABLE);
  EXPECT_EQ(hi, 0);
}

TEST_F(Versions, SuiteBDisablesTheOldVersionsWhateverTheOptionsSay) {
  sc_->cert->cert_flags |= kCertFlagSuiteB128Los;
  int lo = 0, hi = 0;
  ASSERT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, nullptr), 0);
  EXPECT_EQ(lo, TLS1_2_VERSION);
  EXPECT_EQ(hi, TLS1_3_VERSION);

  make(DTLS_method(), false);
  sc_->cert->cert_flags |= kCertFlagSuiteB192Los;
  ASSERT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, nullptr), 0);
  EXPECT_EQ(lo, DTLS1_2_VERSION);
  EXPECT_EQ(hi, DTLS1_2_VERSION);
}

TEST_F(Versions, DtlsOrdersItsNumbersDownwardsWithThePreStandardVersionOldest) {
  make(DTLS_method(), false);
  EXPECT_EQ(ssl_version_cmp(sc_, DTLS1_2_VERSION, DTLS1_VERSION), 1);
  EXPECT_EQ(ssl_version_cmp(sc_, DTLS1_BAD_VER, DTLS1_VERSION), -1);
  EXPECT_EQ(ssl_version_cmp(sc_, DTLS1_VERSION, DTLS1_VERSION), 0);
  int lo = 0, hi = 0, real = 0;
  ASSERT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, &real), 0);
  EXPECT_EQ(hi, DTLS1_2_VERSION);
  EXPECT_EQ(lo, DTLS1_BAD_VER);
  // A server never picks the pre-standard version: it has no server method.
  sc_->server = 1;
  EXPECT_EQ(ssl_version_supported(sc_, DTLS1_BAD_VER, nullptr), 0);
  EXPECT_EQ(ssl_version_supported(sc_, DTLS1_VERSION, nullptr), 1);
}

TEST_F(Versions, AFixedMethodHasItsOwnVersionAsItsWholeRange) {
  make(tlsv1_2_client_method(), false);
  int lo = 0, hi = 0, real = 0;
  EXPECT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, nullptr), 0);
  EXPECT_EQ(lo, TLS1_2_VERSION);
  EXPECT_EQ(hi, TLS1_2_VERSION);
  EXPECT_EQ(ssl_get_min_max_version(sc_, &lo, &hi, &real), ERR_R_INTERNAL_ERROR);
}

TEST_F(Versions, AClientOffersTls13BehindTheTls12LegacyVersion) {
  ASSERT_EQ(ssl_set_client_hello_version(sc_), 0);
  EXPECT_EQ(sc_->version, TLS1_3_VERSION);
  EXPECT_EQ(sc_->client_version, TLS1_2_VERSION);

  sc_->max_proto_version = TLS1_1_VERSION;
  ASSERT_EQ(ssl_set_client_hello_version(sc_), 0);
  EXPECT_EQ(sc_->client_version, TLS1_1_VERSION);

  // A renegotiation offers the first handshake's version again.
  sc_->s3.finish_md_len = sc_->s3.peer_finish_md_len = 12;
  sc_->max_proto_version = 0;
  ASSERT_EQ(ssl_set_client_hello_version(sc_), 0);
  EXPECT_EQ(sc_->client_version, TLS1_1_VERSION);
}

TEST_F(Versions, TheServerTakesTheBestEnabledEntryOfSupportedVersions) {
  tls13_capable_server();
  TsrlDowngrade dgrd = DOWNGRADE_TO_1_1;
  // An unknown (GREASE) value is passed over.
  const std::vector<unsigned char> grease = {6, 0x7A, 0x7A, 0x03, 0x04, 0x03, 0x03};
  ASSERT_EQ(choose(TLS1_2_VERSION, &grease, &dgrd), 0);
  EXPECT_EQ(sc_->version, TLS1_3_VERSION);
  EXPECT_EQ(sc_->ssl.method, tlsv1_3_server_method());
  EXPECT_EQ(dgrd, DOWNGRADE_NONE);

  // Without TLS 1.3 the server owes the TLS 1.2 sentinel only when 1.3 is enabled.
  tls13_capable_server();
  const std::vector<unsigned char> upto12 = {4, 0x03, 0x03, 0x03, 0x02};
  ASSERT_EQ(choose(TLS1_2_VERSION, &upto12, &dgrd), 0);
  EXPECT_EQ(sc_->version, TLS1_2_VERSION);
  EXPECT_EQ(dgrd, DOWNGRADE_TO_1_2);

  tls13_capable_server();
  const std::vector<unsigned char> only11 = {2, 0x03, 0x02};
  ASSERT_EQ(choose(TLS1_2_VERSION, &only11, &dgrd), 0);
  EXPECT_EQ(sc_->version, TLS1_1_VERSION);
  EXPECT_EQ(dgrd, DOWNGRADE_TO_1_1);
}

TEST_F(Versions, MalformedSupportedVersionsAreRefusedWithTheirReason) {
  struct Case {
    int legacy;
    std::vector<unsigned char> body;
    int reason;
  };
  const Case cases[] = {
      {TLS1_2_VERSION, {3, 0x03, 0x04, 0x03}, SSL_R_LENGTH_MISMATCH},  // odd list
      {TLS1_2_VERSION, {4, 0x03, 0x04}, SSL_R_LENGTH_MISMATCH},        // short list
      {TLS1_2_VERSION, {2, 0x03, 0x04, 0x00}, SSL_R_LENGTH_MISMATCH},  // bytes after it
      {SSL3_VERSION, {2, 0x03, 0x04}, SSL_R_BAD_LEGACY_VERSION},
      {TLS1_2_VERSION, {2, 0x7F, 0x1C}, SSL_R_UNSUPPORTED_PROTOCOL},
      {TLS1_2_VERSION, {2, 0x03, 0x00}, SSL_R_UNSUPPORTED_PROTOCOL},  // SSL 3.0 alone
  };
  for (const Case& c : cases) {
    tls13_capable_server();
    TsrlDowngrade dgrd = DOWNGRADE_NONE;
    EXPECT_EQ(choose(c.legacy, &c.body, &dgrd), c.reason) << c.body.size();
  }
}

TEST_F(Versions, TheLegacyFieldChoosesTheNewestVersionNotAboveIt) {
  tls13_capable_server();
  TsrlDowngrade dgrd = DOWNGRADE_NONE;
  // A legacy TLS 1.3 (or newer) counts as TLS 1.2 without supported_versions.
  ASSERT_EQ(choose(0x0305, nullptr, &dgrd), 0);
  EXPECT_EQ(sc_->version, TLS1_2_VERSION);
  EXPECT_EQ(dgrd, DOWNGRADE_TO_1_2);

  tls13_capable_server();
  ASSERT_EQ(choose(TLS1_1_VERSION, nullptr, &dgrd), 0);
  EXPECT_EQ(sc_->version, TLS1_1_VERSION);
  EXPECT_EQ(dgrd, DOWNGRADE_TO_1_1);

  tls13_capable_server();
  sc_->options |= SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
  EXPECT_EQ(choose(TLS1_1_VERSION, nullptr, &dgrd), SSL_R_UNSUPPORTED_PROTOCOL);

  tls13_capable_server();
  EXPECT_EQ(choose(0x0200, nullptr, &dgrd), SSL_R_VERSION_TOO_LOW);

  // After a HelloRetryRequest only supported_versions can say TLS 1.3.
  tls13_capable_server();
  sc_->hello_retry_request = kSslHrrPending;
  EXPECT_EQ(choose(TLS1_2_VERSION, nullptr, &dgrd), SSL_R_UNSUPPORTED_PROTOCOL);
}

TEST_F(Versions, AServerWithoutAWayToSignTls13DoesNotOfferIt) {
  make(TLS_method(), true);
  EXPECT_EQ(ssl_version_supported(sc_, TLS1_3_VERSION, nullptr), 0);
  EXPECT_EQ(ssl_version_supported(sc_, TLS1_2_VERSION, nullptr), 1);
  TsrlDowngrade dgrd = DOWNGRADE_NONE;
  const std::vector<unsigned char> both = {4, 0x03, 0x04, 0x03, 0x03};
  ASSERT_EQ(choose(TLS1_2_VERSION, &both, &dgrd), 0);
  EXPECT_EQ(sc_->version, TLS1_2_VERSION);
  // TLS 1.3 is not enabled for this server, so no sentinel is owed.
  EXPECT_EQ(dgrd, DOWNGRADE_NONE);
}

TEST_F(Versions, NoConfigurationEnablesSsl3) {
  const uint64_t all_off[] = {0, SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1,
                              SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2,
                              SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3};
  const int bounds[] = {0, SSL3_VERSION, TLS1_VERSION};
  for (const bool server : {false, true}) {
    for (const uint64_t opts : all_off) {
      for (const int lo_bound : bounds) {
        for (const int hi_bound : bounds) {
          make(TLS_method(), server);
          sc_->options = opts;
          // The controls take SSL 3.0 as a bound, and still no range reaches it.
          ASSERT_EQ(set_min(lo_bound), 1);
          ASSERT_EQ(set_max(hi_bound), 1);
          int lo = 0, hi = 0;
          if (ssl_get_min_max_version(sc_, &lo, &hi, nullptr) == 0) {
            EXPECT_GT(lo, SSL3_VERSION);
            EXPECT_GT(hi, SSL3_VERSION);
          }
          EXPECT_EQ(ssl_version_supported(sc_, SSL3_VERSION, nullptr), 0);
          if (server) {
            TsrlDowngrade dgrd = DOWNGRADE_NONE;
            EXPECT_NE(choose(SSL3_VERSION, nullptr, &dgrd), 0);
            const std::vector<unsigned char> ssl3 = {2, 0x03, 0x00};
            EXPECT_NE(choose(TLS1_VERSION, &ssl3, &dgrd), 0);
            EXPECT_NE(sc_->version, SSL3_VERSION);
          }
        }
      }
    }
  }
}

TEST_F(Versions, BoundsAreCheckedPerFamily) {
  int bound = 0;
  // 0xFEFE lies between DTLS 1.2 and 1.0 but is no DTLS version: refused, the bound kept.
  EXPECT_EQ(ssl_set_version_bound(DTLS_ANY_VERSION, 0xFEFE, &bound), 0);
  EXPECT_EQ(bound, 0);
  EXPECT_EQ(ssl_set_version_bound(DTLS_ANY_VERSION, DTLS1_VERSION, &bound), 1);
  EXPECT_EQ(bound, DTLS1_VERSION);
  EXPECT_EQ(ssl_set_version_bound(DTLS_ANY_VERSION, 0xFEFC, &bound), 0);
  EXPECT_EQ(ssl_set_version_bound(TLS_ANY_VERSION, 0x0305, &bound), 0);
  EXPECT_EQ(ssl_set_version_bound(TLS_ANY_VERSION, 0x02FF, &bound), 0);
  // A bound of the other family, or on a fixed method, is accepted without effect.
  bound = 7;
  EXPECT_EQ(ssl_set_version_bound(TLS_ANY_VERSION, DTLS1_2_VERSION, &bound), 1);
  EXPECT_EQ(ssl_set_version_bound(TLS1_2_VERSION, TLS1_1_VERSION, &bound), 1);
  EXPECT_EQ(bound, 7);
  EXPECT_EQ(ssl_set_version_bound(TLS_ANY_VERSION, 0, &bound), 1);
  EXPECT_EQ(bound, 0);
}

TEST_F(Versions, TheDowngradeCheckAfterTheHandshakeLooksAtTheHighestEnabledServerVersion) {
  make(TLS_method(), true);
  sc_->version = TLS1_3_VERSION;
  EXPECT_EQ(ssl_check_version_downgrade(sc_), 1);
  sc_->version = TLS1_2_VERSION;
  EXPECT_EQ(ssl_check_version_downgrade(sc_), 0);
  sc_->options |= SSL_OP_NO_TLSv1_3;
  EXPECT_EQ(ssl_check_version_downgrade(sc_), 1);
}

TEST_F(Versions, ClientMasksHideWhatTheClientCannotNegotiate) {
  ASSERT_EQ(ssl_client_disabled_masks(sc_), 1);
  EXPECT_NE(sc_->s3.disabled_auth_mask & 0x10u, 0u);  // PSK without a PSK callback
  EXPECT_EQ(sc_->s3.disabled_mkey_mask & 0x1C8u, 0x1C8u);
  EXPECT_NE(sc_->s3.disabled_mkey_mask & 0x20u, 0u);  // SRP without SRP set up
  EXPECT_EQ(sc_->s3.min_ver, TLS1_VERSION);
  EXPECT_EQ(sc_->s3.max_ver, TLS1_3_VERSION);
  SSL_set_psk_client_callback(
      ssl_, [](SSL*, const char*, char*, unsigned, unsigned char*, unsigned) { return 0u; });
  ASSERT_EQ(ssl_client_disabled_masks(sc_), 1);
  EXPECT_EQ(sc_->s3.disabled_mkey_mask & 0x1C8u, 0u);
  sc_->options = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
  EXPECT_EQ(ssl_client_disabled_masks(sc_), 0);
}

TEST_F(Versions, SupportedCiphersFollowTheEnabledVersions) {
  set_min(TLS1_2_VERSION);
  set_max(TLS1_2_VERSION);
  TESSREL_STACK* sk = SSL_get1_supported_ciphers(ssl_);
  ASSERT_NE(sk, nullptr);
  TESSREL_STACK* all = SSL_get_ciphers(ssl_);
  ASSERT_LT(TESSREL_sk_num(sk), TESSREL_sk_num(all));
  int prev = -1;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i));
    EXPECT_NE(SSL_CIPHER_get_protocol_id(c) >> 8, 0x13) << c->name;  // no TLS 1.3 suites
    EXPECT_EQ(c->algorithm_auth & 0x10u, 0u) << c->name;             // no PSK without callback
    // In the list's own order.
    int at = -1;
    for (int j = 0; j < TESSREL_sk_num(all); ++j)
      if (TESSREL_sk_value(all, j) == c) at = j;
    EXPECT_GT(at, prev);
    prev = at;
  }
  TESSREL_sk_free(sk);

  set_min(TLS1_3_VERSION);
  set_max(TLS1_3_VERSION);
  sk = SSL_get1_supported_ciphers(ssl_);
  ASSERT_NE(sk, nullptr);
  for (int i = 0; i < TESSREL_sk_num(sk); ++i)
    EXPECT_EQ(
        SSL_CIPHER_get_protocol_id(static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i))) >> 8,
        0x13);
  TESSREL_sk_free(sk);
  EXPECT_EQ(SSL_get1_supported_ciphers(nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test

namespace tsrl::test {
namespace {

class ClientVersion : public Versions {
 protected:
  // The client reads a ServerHello of this legacy version, supported_versions body (none when
  // empty) and random tail; 1 accepted, 0 refused.
  int accept(int legacy, const std::vector<unsigned char>& sv, const unsigned char* tail) {
    memset(sc_->s3.server_random, 0x42, sizeof(sc_->s3.server_random));
    if (tail != nullptr) memcpy(sc_->s3.server_random + 24, tail, 8);
    std::vector<RAW_EXTENSION> exts(TLSEXT_IDX_num_builtins);
    if (!sv.empty()) {
      RAW_EXTENSION& e = exts[TLSEXT_IDX_supported_versions];
      EXPECT_TRUE(PACKET_buf_init(&e.body, sv.data(), sv.size()));
      e.present = 1;
      e.type = 43;
    }
    return ssl_choose_client_version(sc_, legacy, exts.data());
  }
};

constexpr unsigned char kDowngrade12[8] = {0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x01};
constexpr unsigned char kDowngrade11[8] = {0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x00};

TEST_F(ClientVersion, ATls13ClientAbortsOnTheDowngradeSentinel) {
  ASSERT_EQ(accept(TLS1_2_VERSION, {}, kDowngrade12), 0);
  EXPECT_EQ(last_reason(), SSL_R_INAPPROPRIATE_FALLBACK);
  EXPECT_EQ(sc_->s3.send_alert[1], TSRL_AD_ILLEGAL_PARAMETER);
  // The version is restored on failure.
  EXPECT_EQ(sc_->ssl.method, TLS_method());

  // The TLS 1.1 sentinel in a TLS 1.2 answer is no downgrade signal.
  make(TLS_method(), false);
  EXPECT_EQ(accept(TLS1_2_VERSION, {}, kDowngrade11), 1);
  EXPECT_EQ(sc_->version, TLS1_2_VERSION);
  EXPECT_EQ(sc_->ssl.method, tlsv1_2_client_method());

  make(TLS_method(), false);
  EXPECT_EQ(accept(TLS1_1_VERSION, {}, kDowngrade11), 0);
  EXPECT_EQ(last_reason(), SSL_R_INAPPROPRIATE_FALLBACK);
}

TEST_F(ClientVersion, AClientThatOffersOnlyTls12AcceptsTheSentinelUnlessItFellBack) {
  set_max(TLS1_2_VERSION);
  EXPECT_EQ(accept(TLS1_2_VERSION, {}, kDowngrade12), 1);
  // Falling back on purpose (the fallback suite sent), it still knows it supports TLS 1.3.
  make(TLS_method(), false);
  set_max(TLS1_2_VERSION);
  sc_->mode |= 0x80;
  EXPECT_EQ(accept(TLS1_2_VERSION, {}, kDowngrade12), 0);
  EXPECT_EQ(last_reason(), SSL_R_INAPPROPRIATE_FALLBACK);
}

TEST_F(ClientVersion, SupportedVersionsNamesTls13AndVersionsOutsideTheRangeAreRefused) {
  EXPECT_EQ(accept(TLS1_2_VERSION, {0x03, 0x04}, kDowngrade12), 1) << last_reason();
  EXPECT_EQ(sc_->version, TLS1_3_VERSION);
  EXPECT_EQ(sc_->ssl.method, tlsv1_3_client_method());

  make(TLS_method(), false);
  set_min(TLS1_2_VERSION);
  EXPECT_EQ(accept(TLS1_1_VERSION, {}, nullptr), 0);
  EXPECT_EQ(last_reason(), SSL_R_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(sc_->s3.send_alert[1], TSRL_AD_PROTOCOL_VERSION);

  // After a HelloRetryRequest only TLS 1.3 will do.
  make(TLS_method(), false);
  sc_->hello_retry_request = kSslHrrPending;
  EXPECT_EQ(accept(TLS1_2_VERSION, {}, nullptr), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SSL_VERSION);

  // A fixed method takes its own version only.
  make(tlsv1_2_client_method(), false);
  sc_->version = TLS1_2_VERSION;
  EXPECT_EQ(accept(TLS1_1_VERSION, {}, nullptr), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SSL_VERSION);
}

}  // namespace
}  // namespace tsrl::test
