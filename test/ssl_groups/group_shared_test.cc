// The groups both sides can use: a server's shared-group choice by preference, version and
// security level, the acceptance of one group, Suite B's fixed curves and ECDHE possibility.
#include <gtest/gtest.h>

#include <vector>

#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "support/opener_fixture.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

class GroupShared : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
    sc_->server = 1;
    sc_->version = TLS1_3_VERSION;
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  static void set(uint16_t** list, size_t* len, const std::vector<uint16_t>& ids) {
    TSRL_free(*list);
    *list = static_cast<uint16_t*>(TSRL_malloc(ids.size() * sizeof(uint16_t)));
    std::copy(ids.begin(), ids.end(), *list);
    *len = ids.size();
  }
  void peer(const std::vector<uint16_t>& ids) {
    set(&sc_->ext.peer_supportedgroups, &sc_->ext.peer_supportedgroups_len, ids);
  }
  void own(const std::vector<uint16_t>& ids) {
    set(&sc_->ext.supportedgroups, &sc_->ext.supportedgroups_len, ids);
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

TEST_F(GroupShared, ThePeersOrderLeadsUnlessTheServerPrefersItsOwn) {
  peer({0x001E, 0x001D});
  EXPECT_EQ(tls1_pick_shared_group(sc_, 0), 0x001E);
  EXPECT_EQ(tls1_pick_shared_group(sc_, 1), 0x001D);
  EXPECT_EQ(tls1_pick_shared_group(sc_, 2), 0);
  EXPECT_EQ(tls1_pick_shared_group(sc_, -1), 2);
  EXPECT_EQ(tls1_pick_shared_group(sc_, -2), 0x001E);
  sc_->options |= kSslOpServerPreference;
  EXPECT_EQ(tls1_pick_shared_group(sc_, 0), 0x001D);
  // A client picks nothing.
  sc_->server = 0;
  EXPECT_EQ(tls1_pick_shared_group(sc_, 0), 0);
}

TEST_F(GroupShared, GroupsOutsideTheNegotiatedVersionOrTheLevelAreNotShared) {
  own({0x0016, 0x001A, 0x0015, 0x0017, 0x0100});
  peer({0x0016, 0x001A, 0x0015, 0x0017});
  // secp256k1, brainpoolP256r1 and secp224r1 stop at TLS 1.2.
  EXPECT_EQ(tls1_pick_shared_group(sc_, -1), 1);
  EXPECT_EQ(tls1_pick_shared_group(sc_, 0), 0x0017);
  sc_->version = TLS1_2_VERSION;
  EXPECT_EQ(tls1_pick_shared_group(sc_, -1), 4);
  EXPECT_EQ(tls1_pick_shared_group(sc_, 2), 0x0015);
  // secp224r1 has 112 bits: refused from level 3 on.
  sc_->cert->sec_level = 3;
  EXPECT_EQ(tls1_pick_shared_group(sc_, -1), 3);
  EXPECT_EQ(tls1_pick_shared_group(sc_, 2), 0x0017);
  EXPECT_EQ(tls_group_permitted(sc_, 0x0015, kSslSecopCurveSupported), 0);
  EXPECT_EQ(tls_group_permitted(sc_, 0x0016, kSslSecopCurveSupported), 1);
  sc_->cert->sec_level = 5;
  EXPECT_EQ(tls_group_permitted(sc_, 0x0019, kSslSecopCurveSupported), 1);
  EXPECT_EQ(tls_group_permitted(sc_, 0x0018, kSslSecopCurveSupported), 0);
  EXPECT_EQ(tls_group_permitted(sc_, 0x0022, kSslSecopCurveSupported), 0);
  // ffdhe2048 is TLS 1.3 only.
  sc_->cert->sec_level = 1;
  peer({0x0100});
  EXPECT_EQ(tls1_pick_shared_group(sc_, -1), 0);
}

TEST_F(GroupShared, DtlsVersionsCountDownwards) {
  SSL_CTX* dctx = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dctx, nullptr);
  SSL* d = SSL_new(dctx);
  ASSERT_NE(d, nullptr);
  SSL_CONNECTION* ds = tsrl_ssl_connection(d);
  ds->server = 1;
  set(&ds->ext.supportedgroups, &ds->ext.supportedgroups_len, {0x0016, 0x0100, 0x0017});
  set(&ds->ext.peer_supportedgroups, &ds->ext.peer_supportedgroups_len, {0x0016, 0x0100, 0x0017});
  // ffdhe2048 has no DTLS use; the others run from DTLS 1.0 to 1.2 (secp256k1) or on.
  for (int v : {DTLS1_VERSION, DTLS1_2_VERSION}) {
    ds->version = v;
    EXPECT_EQ(tls1_pick_shared_group(ds, -1), 2) << std::hex << v;
    EXPECT_EQ(tls1_pick_shared_group(ds, 1), 0x0017) << std::hex << v;
  }
  // The pre-standard DTLS version is older than DTLS 1.0.
  ds->version = DTLS1_BAD_VER;
  EXPECT_EQ(tls1_pick_shared_group(ds, -1), 0);
  SSL_free(d);
  SSL_CTX_free(dctx);
}

TEST_F(GroupShared, AcceptanceOfOneGroup) {
  EXPECT_EQ(tls1_group_acceptable(sc_, 0, 0), 0);
  // A server accepts any group when the peer sent no list, else only its groups.
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0016, 0), 1);
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0016, 1), 0);  // not in the own default list
  peer({0x001D});
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0017, 1), 0);
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x001D, 1), 1);
  sc_->server = 0;
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0017, 1), 1);
  // Groups without a row are refused by the security check.
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0022, 0), 0);
}

TEST_F(GroupShared, SuiteBFixesTheCurveBySuite) {
  sc_->cert->cert_flags = kCertFlagSuiteB128Los;
  sc_->s3.new_cipher = ssl3_get_cipher_by_std_name("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256");
  ASSERT_NE(sc_->s3.new_cipher, nullptr);
  EXPECT_EQ(tls1_pick_shared_group(sc_, -2), 0x0017);
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0017, 1), 1);
  EXPECT_EQ(tls1_group_acceptable(sc_, 0x0018, 1), 0);
  EXPECT_EQ(tls1_ecdhe_possible(sc_, 0x0300C02B), 1);
  EXPECT_EQ(tls1_ecdhe_possible(sc_, 0x0300C02F), 0);
  sc_->s3.new_cipher = ssl3_get_cipher_by_std_name("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384");
  EXPECT_EQ(tls1_pick_shared_group(sc_, -2), 0x0018);
  sc_->s3.new_cipher = ssl3_get_cipher_by_std_name("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  EXPECT_EQ(tls1_pick_shared_group(sc_, -2), 0);
  // Outside Suite B any shared group makes ECDHE possible.
  sc_->cert->cert_flags = 0;
  peer({0x0018});
  EXPECT_EQ(tls1_ecdhe_possible(sc_, 0x0300C02F), 1);
  peer({0x0016});
  EXPECT_EQ(tls1_ecdhe_possible(sc_, 0x0300C02F), 0);
}

}  // namespace
}  // namespace tsrl::test
