// Certificate transparency over a BIO pair: our server hands out an SCT for its certificate
// through its server info (the signed_certificate_timestamp extension), our client checks it in
// strict and permissive modes against the log list of the test data (make_ct.sh).
#include "tessrel/ct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl_server/pair_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::data_file;
using Bytes = std::vector<unsigned char>;

constexpr unsigned kSctExtension = 18;
// The messages the server info's extension goes in: the TLS 1.2 ServerHello and the leaf's
// TLS 1.3 Certificate entry, answering a ClientHello.
constexpr unsigned kServerInfoContext =
    SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_2_SERVER_HELLO | SSL_EXT_TLS1_3_CERTIFICATE;
constexpr unsigned kServerInfoV2 = 2;

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void put2(Bytes* b, size_t v) {
  b->push_back(static_cast<unsigned char>(v >> 8));
  b->push_back(static_cast<unsigned char>(v));
}

// Server info (version 2) carrying one SCT in a SignedCertificateTimestampList (RFC 6962
// section 3.3).
Bytes serverinfo_with(const Bytes& sct) {
  Bytes b = {static_cast<unsigned char>(kServerInfoContext >> 24),
             static_cast<unsigned char>(kServerInfoContext >> 16),
             static_cast<unsigned char>(kServerInfoContext >> 8),
             static_cast<unsigned char>(kServerInfoContext)};
  put2(&b, kSctExtension);
  put2(&b, sct.size() + 4);
  put2(&b, sct.size() + 2);
  put2(&b, sct.size());
  b.insert(b.end(), sct.begin(), sct.end());
  return b;
}

class ServerCtTest : public tsrl::test::ServerPairTest {};

TEST_F(ServerCtTest, StrictAndPermissive) {
  const Bytes good = from_hex(tsrl::test::read_file(data_file("server_ec_sct.hex")));
  const Bytes unknown_log =
      from_hex(tsrl::test::read_file(data_file("server_ec_sct_other_log.hex")));
  ASSERT_GT(good.size(), 40u);
  ASSERT_GT(unknown_log.size(), 40u);
  struct Case {
    const char* name;
    const Bytes* sct;  // null: the server sends none
    int mode;
    bool ok;
    int valid_scts;
  };
  const Case cases[] = {
      {"strict, an SCT of the known log", &good, SSL_CT_VALIDATION_STRICT, true, 1},
      {"strict, no SCT", nullptr, SSL_CT_VALIDATION_STRICT, false, 0},
      {"strict, an SCT of an unknown log", &unknown_log, SSL_CT_VALIDATION_STRICT, false, 0},
      {"permissive, no SCT", nullptr, SSL_CT_VALIDATION_PERMISSIVE, true, 0},
      {"permissive, an SCT of an unknown log", &unknown_log, SSL_CT_VALIDATION_PERMISSIVE, true, 0},
  };
  ASSERT_EQ(SSL_CTX_set_ctlog_list_file(cctx_, data_file("ct_logs.cnf").c_str()), 1);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << version << " " << c.name);
      max_version(version);
      // A server context of its own: the server info stays with the certificate slot.
      SSL_CTX_free(sctx_);
      sctx_ = SSL_CTX_new(TLS_server_method());
      ASSERT_NE(sctx_, nullptr);
      ASSERT_EQ(
          SSL_CTX_use_certificate_file(sctx_, data_file("server_ec.pem").c_str(), SSL_FILETYPE_PEM),
          1);
      ASSERT_EQ(
          SSL_CTX_use_PrivateKey_file(sctx_, data_file("server_ec.key").c_str(), SSL_FILETYPE_PEM),
          1);
      if (c.sct != nullptr) {
        const Bytes info = serverinfo_with(*c.sct);
        ASSERT_EQ(SSL_CTX_use_serverinfo_ex(sctx_, kServerInfoV2, info.data(), info.size()), 1)
            << errors();
      }
      connect_objects();
      ASSERT_EQ(SSL_enable_ct(client_, c.mode), 1);
      const bool ok = handshake();
      EXPECT_EQ(ok, c.ok) << errors();
      const TESSREL_STACK* scts = SSL_get0_peer_scts(client_);
      int valid = 0;
      const int n = scts == nullptr ? 0 : TESSREL_sk_num(scts);
      for (int i = 0; i < n; ++i) {
        const auto* sct = static_cast<const SCT*>(TESSREL_sk_value(scts, i));
        if (SCT_get_validation_status(sct) == SCT_VALIDATION_STATUS_VALID) ++valid;
        EXPECT_EQ(SCT_get_source(sct), SCT_SOURCE_TLS_EXTENSION);
      }
      EXPECT_EQ(n, c.sct != nullptr ? 1 : 0);
      EXPECT_EQ(valid, c.valid_scts);
      if (ok) exchange();
      SSL_free(server_);
      SSL_free(client_);
      server_ = client_ = nullptr;
      ERR_clear_error();
    }
  }
}

// A refused check has sent a fatal alert, so the handshake fails even when the client does not
// insist on verifying the server.
TEST_F(ServerCtTest, RefusedCheckFailsWithoutPeerVerification) {
  ASSERT_EQ(SSL_CTX_set_ctlog_list_file(cctx_, data_file("ct_logs.cnf").c_str()), 1);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_objects();
    SSL_set_verify(client_, SSL_VERIFY_NONE, nullptr);
    ASSERT_EQ(SSL_enable_ct(client_, SSL_CT_VALIDATION_STRICT), 1);
    EXPECT_FALSE(handshake());
    EXPECT_EQ(tsrl_ssl_connection(client_)->s3.send_alert[1], TSRL_AD_HANDSHAKE_FAILURE);
    EXPECT_EQ(SSL_get_verify_result(client_), X509_V_ERR_NO_VALID_SCTS);
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
    ERR_clear_error();
  }
}

}  // namespace
