// Certificate transparency over a BIO pair: our server hands out an SCT for its certificate
// through its server info (the signed_certificate_timestamp extension) or in a stapled OCSP
// response, our client checks it in strict and permissive modes against the log list of the
// test data (make_ct.sh).
#include "tessrel/ct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/o_str.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl_server/pair_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/ocsp.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509.h"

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

X509* cert_of(const char* name) {
  BIO* in = BIO_new_file(data_file(name).c_str(), "r");
  X509* x = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return x;
}

EVP_PKEY* key_of(const char* name) {
  BIO* in = BIO_new_file(data_file(name).c_str(), "r");
  EVP_PKEY* k = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return k;
}

// An OCSP response for the server's certificate with two single responses, each carrying one
// of the given SCTs in its SCT-list extension (RFC 6962 section 3.3), signed by the root.
Bytes stapled_with(const Bytes& first, const Bytes& second) {
  X509* leaf = cert_of("server_ec.pem");
  X509* root = cert_of("root.pem");
  EVP_PKEY* root_key = key_of("root.key");
  OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
  Bytes der;
  bool ok = leaf != nullptr && root != nullptr && root_key != nullptr && basic != nullptr;
  for (const Bytes* sct : {&first, &second}) {
    if (!ok) break;
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, leaf, root);
    OCSP_SINGLERESP* single =
        OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, nullptr, nullptr);
    OCSP_CERTID_free(id);
    const unsigned char* p = sct->data();
    SCT* one = o2i_SCT(nullptr, &p, sct->size());
    TESSREL_STACK* list = TESSREL_sk_new_null();
    ok = single != nullptr && one != nullptr && list != nullptr && TESSREL_sk_push(list, one) > 0 &&
         OCSP_SINGLERESP_add1_ext_i2d(single, NID_ct_cert_scts, list, 0, 0) == 1;
    if (TESSREL_sk_num(list) <= 0) SCT_free(one);
    SCT_LIST_free(list);
  }
  if (ok && OCSP_basic_sign(basic, root, root_key, EVP_sha256(), nullptr, 0) == 1) {
    OCSP_RESPONSE* rsp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    unsigned char* out = nullptr;
    const int n = rsp != nullptr ? i2d_OCSP_RESPONSE(rsp, &out) : -1;
    if (n > 0) der.assign(out, out + n);
    CRYPTO_free(out, __FILE__, __LINE__);
    OCSP_RESPONSE_free(rsp);
  }
  OCSP_BASICRESP_free(basic);
  EVP_PKEY_free(root_key);
  X509_free(root);
  X509_free(leaf);
  return der;
}

int staple_cb(SSL* s, void* arg) {
  const auto* der = static_cast<const Bytes*>(arg);
  auto* copy = static_cast<unsigned char*>(TSRL_memdup(der->data(), der->size()));
  return SSL_ctrl(s, SSL_CTRL_SET_OCSP_RESPONSE, static_cast<long>(der->size()), copy) == 1
             ? SSL_TLSEXT_ERR_OK
             : SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The SCTs of every single response of a stapled response end in the one list, in order, with
// the stapled response as their source; the check takes the one of the known log.
TEST_F(ServerCtTest, StapledResponseScts) {
  const Bytes good = from_hex(tsrl::test::read_file(data_file("server_ec_sct.hex")));
  const Bytes unknown_log =
      from_hex(tsrl::test::read_file(data_file("server_ec_sct_other_log.hex")));
  const Bytes stapled = stapled_with(unknown_log, good);
  ASSERT_FALSE(stapled.empty()) << errors();
  ASSERT_EQ(SSL_CTX_set_ctlog_list_file(cctx_, data_file("ct_logs.cnf").c_str()), 1);
  SSL_CTX_callback_ctrl(sctx_, SSL_CTRL_SET_STATUS_CALLBACK,
                        reinterpret_cast<void (*)()>(staple_cb));
  SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, const_cast<Bytes*>(&stapled));
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_objects();
    ASSERT_EQ(SSL_enable_ct(client_, SSL_CT_VALIDATION_STRICT), 1);
    ASSERT_TRUE(handshake()) << errors();
    const TESSREL_STACK* scts = SSL_get0_peer_scts(client_);
    ASSERT_NE(scts, nullptr);
    ASSERT_EQ(TESSREL_sk_num(scts), 2);
    EXPECT_EQ(SSL_get0_peer_scts(client_), scts);
    int valid = 0;
    for (int i = 0; i < 2; ++i) {
      const auto* sct = static_cast<const SCT*>(TESSREL_sk_value(scts, i));
      EXPECT_EQ(SCT_get_source(sct), SCT_SOURCE_OCSP_STAPLED_RESPONSE);
      if (SCT_get_validation_status(sct) == SCT_VALIDATION_STATUS_VALID) ++valid;
    }
    EXPECT_EQ(SCT_get_validation_status(static_cast<const SCT*>(TESSREL_sk_value(scts, 1))),
              SCT_VALIDATION_STATUS_VALID);
    EXPECT_EQ(valid, 1);
    exchange();
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
    ERR_clear_error();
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
