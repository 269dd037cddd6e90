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

// A SignedCertificateTimestampList (RFC 6962 section 3.3) of the given SCTs.
Bytes sct_list(const std::vector<Bytes>& scts) {
  Bytes body;
  for (const Bytes& sct : scts) {
    put2(&body, sct.size());
    body.insert(body.end(), sct.begin(), sct.end());
  }
  Bytes list;
  put2(&list, body.size());
  list.insert(list.end(), body.begin(), body.end());
  return list;
}

// Server info (version 2) carrying the body of the SCT extension.
Bytes serverinfo_with(const Bytes& list) {
  Bytes b = {static_cast<unsigned char>(kServerInfoContext >> 24),
             static_cast<unsigned char>(kServerInfoContext >> 16),
             static_cast<unsigned char>(kServerInfoContext >> 8),
             static_cast<unsigned char>(kServerInfoContext)};
  put2(&b, kSctExtension);
  put2(&b, list.size());
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

// The model's SCT with its signature damaged, and with a timestamp far after the handshake
// (the offsets of RFC 6962 section 3.2's encoding: version, log id, then the timestamp).
Bytes bad_signature(Bytes sct) {
  sct.back() ^= 0x01;
  return sct;
}
Bytes future_timestamp(Bytes sct) {
  sct[1 + 32] = 0x7f;
  return sct;
}

int staple_cb(SSL* s, void* arg) {
  const auto* der = static_cast<const Bytes*>(arg);
  if (der->empty()) return SSL_TLSEXT_ERR_NOACK;
  auto* copy = static_cast<unsigned char*>(TSRL_memdup(der->data(), der->size()));
  return SSL_ctrl(s, SSL_CTRL_SET_OCSP_RESPONSE, static_cast<long>(der->size()), copy) == 1
             ? SSL_TLSEXT_ERR_OK
             : SSL_TLSEXT_ERR_ALERT_FATAL;
}

class ServerCtTest : public tsrl::test::ServerPairTest {
 protected:
  void SetUp() override {
    ServerPairTest::SetUp();
    good_ = from_hex(tsrl::test::read_file(data_file("server_ec_sct.hex")));
    unknown_log_ = from_hex(tsrl::test::read_file(data_file("server_ec_sct_other_log.hex")));
    ASSERT_GT(good_.size(), 40u);
    ASSERT_GT(unknown_log_.size(), 40u);
    ASSERT_EQ(SSL_CTX_set_ctlog_list_file(cctx_, data_file("ct_logs.cnf").c_str()), 1);
  }
  void TearDown() override {
    SSL_CTX_free(second_);
    ServerPairTest::TearDown();
  }
  // A server context with the certificate (and its key) of the test data, sending the SCT
  // extension body (none when empty) and stapling the response (none when empty).
  SSL_CTX* server_ctx(const char* cert, const Bytes& list, const Bytes* staple = nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return nullptr;
    const std::string name(cert);
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx, data_file((name + ".pem").c_str()).c_str(),
                                           SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, data_file((name + ".key").c_str()).c_str(),
                                          SSL_FILETYPE_PEM),
              1);
    if (!list.empty()) {
      const Bytes info = serverinfo_with(list);
      EXPECT_EQ(SSL_CTX_use_serverinfo_ex(ctx, kServerInfoV2, info.data(), info.size()), 1)
          << errors();
    }
    if (staple != nullptr) {
      SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_STATUS_CALLBACK,
                            reinterpret_cast<void (*)()>(staple_cb));
      SSL_CTX_ctrl(ctx, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, const_cast<Bytes*>(staple));
    }
    return ctx;
  }
  // The validation statuses of the client's view of the peer's SCTs, in order.
  std::vector<int> statuses() {
    const TESSREL_STACK* scts = SSL_get0_peer_scts(client_);
    std::vector<int> out;
    for (int i = 0; i < (scts == nullptr ? 0 : TESSREL_sk_num(scts)); ++i)
      out.push_back(SCT_get_validation_status(static_cast<const SCT*>(TESSREL_sk_value(scts, i))));
    return out;
  }
  // A renegotiation the client asks for, carried by the server's reads; true when the client
  // finished it. Each side's result must be a wait for the other, or the end.
  bool renegotiate() {
    SSL_CONF_CTX* conf = SSL_CONF_CTX_new();
    SSL_CONF_CTX_set_flags(conf, SSL_CONF_FLAG_CMDLINE | SSL_CONF_FLAG_SERVER);
    SSL_CONF_CTX_set_ssl(conf, server_);
    EXPECT_EQ(SSL_CONF_cmd(conf, "-client_renegotiation", nullptr), 1);
    SSL_CONF_CTX_free(conf);
    if (SSL_renegotiate(client_) != 1) return false;
    for (int round = 0; round < 200; ++round) {
      const int r = SSL_do_handshake(client_);
      if (r == 1) return true;
      if (SSL_get_error(client_, r) != SSL_ERROR_WANT_READ) return false;
      char buf[8];
      const int n = SSL_read(server_, buf, sizeof buf);
      if (n > 0 || SSL_get_error(server_, n) != SSL_ERROR_WANT_READ) return false;
    }
    return false;
  }
  Bytes good_;
  Bytes unknown_log_;
  SSL_CTX* second_ = nullptr;
};

constexpr int kValid = SCT_VALIDATION_STATUS_VALID;
constexpr int kInvalid = SCT_VALIDATION_STATUS_INVALID;
constexpr int kUnknownLog = SCT_VALIDATION_STATUS_UNKNOWN_LOG;

// Over memory streams the client waits for the server's Finished in TLS 1.2 after its second
// flight: SCTs that are not valid (or do not decode) are statuses there, not errors that would
// turn that wait into a failure.
TEST_F(ServerCtTest, StrictAndPermissive) {
  const Bytes bad_sig = bad_signature(good_);
  const Bytes future = future_timestamp(good_);
  const Bytes garbage = {0x00, 0x09, 0x00, 0x30, 0x01, 0x02};
  const Bytes not_a_response = {0x30, 0x03, 0x0a, 0x01};
  struct Case {
    const char* name;
    int mode;
    Bytes list;  // the SCT extension's body; empty: none
    bool ok;
    std::vector<int> statuses;       // in the order sent
    const char* cert = "server_ec";  // the server's (the SCTs are over server_ec)
    const Bytes* staple = nullptr;   // the stapled response
  };
  const int strict = SSL_CT_VALIDATION_STRICT;
  const int permissive = SSL_CT_VALIDATION_PERMISSIVE;
  const Case cases[] = {
      {"strict, an SCT of the known log", strict, sct_list({good_}), true, {kValid}},
      {"strict, no SCT", strict, {}, false, {}},
      {"strict, an SCT of an unknown log", strict, sct_list({unknown_log_}), false, {kUnknownLog}},
      {"strict, a valid SCT among bad ones",
       strict,
       sct_list({bad_sig, good_, future}),
       true,
       {kInvalid, kValid, kInvalid}},
      {"strict, a bad signature", strict, sct_list({bad_sig}), false, {kInvalid}},
      {"strict, a list that does not decode", strict, garbage, false, {}},
      {"permissive, no SCT", permissive, {}, true, {}},
      {"permissive, an SCT of an unknown log",
       permissive,
       sct_list({unknown_log_}),
       true,
       {kUnknownLog}},
      {"permissive, a bad signature", permissive, sct_list({bad_sig}), true, {kInvalid}},
      {"permissive, a future timestamp", permissive, sct_list({future}), true, {kInvalid}},
      {"permissive, an SCT over another certificate",
       permissive,
       sct_list({good_}),
       true,
       {kInvalid},
       "server_rsa"},
      {"permissive, a list that does not decode", permissive, garbage, true, {}},
      {"permissive, a staple that does not decode",
       permissive,
       {},
       true,
       {},
       "server_ec",
       &not_a_response},
  };
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << version << " " << c.name);
      max_version(version);
      // A server context of its own: the server info stays with the certificate slot.
      SSL_CTX_free(sctx_);
      sctx_ = server_ctx(c.cert, c.list, c.staple);
      ASSERT_NE(sctx_, nullptr);
      ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr), 1);
      connect_objects();
      ASSERT_EQ(SSL_enable_ct(client_, c.mode), 1);
      ERR_clear_error();
      const bool ok = handshake();
      EXPECT_EQ(ok, c.ok) << errors();
      // The list is gathered from the end of each source.
      std::vector<int> expect(c.statuses.rbegin(), c.statuses.rend());
      EXPECT_EQ(statuses(), expect);
      for (int i = 0; i < TESSREL_sk_num(SSL_get0_peer_scts(client_)); ++i)
        EXPECT_EQ(SCT_get_source(
                      static_cast<const SCT*>(TESSREL_sk_value(SSL_get0_peer_scts(client_), i))),
                  SCT_SOURCE_TLS_EXTENSION);
      if (ok) {
        EXPECT_EQ(ERR_peek_error(), 0u) << errors();
        exchange();
      }
      drop();
      ERR_clear_error();
    }
  }
}

// Each TLS 1.2 handshake gathers and checks the SCTs it received: a renegotiation whose server
// sends none, or only bad ones, is refused in strict mode whatever the first handshake had.
TEST_F(ServerCtTest, EachRenegotiationChecksItsOwnScts) {
  const Bytes bad_sig = bad_signature(good_);
  struct Case {
    const char* name;
    int mode;
    Bytes list;  // what the server sends in the renegotiation
    bool ok;
    std::vector<int> statuses;
    const char* cert = "server_ec";  // with this certificate
  };
  const int strict = SSL_CT_VALIDATION_STRICT;
  const int permissive = SSL_CT_VALIDATION_PERMISSIVE;
  const Case cases[] = {
      {"strict, the valid SCT again", strict, sct_list({good_}), true, {kValid}},
      {"strict, no SCT", strict, {}, false, {}},
      {"strict, a bad signature", strict, sct_list({bad_sig}), false, {kInvalid}},
      {"strict, an SCT over another certificate",
       strict,
       sct_list({good_}),
       false,
       {kInvalid},
       "server_rsa"},
      {"permissive, no SCT", permissive, {}, true, {}},
      {"permissive, an SCT of an unknown log",
       permissive,
       sct_list({unknown_log_}),
       true,
       {kUnknownLog}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSL_CTX_free(sctx_);
    sctx_ = server_ctx("server_ec", sct_list({good_}));
    ASSERT_NE(sctx_, nullptr);
    connect_objects();
    ASSERT_EQ(SSL_enable_ct(client_, c.mode), 1);
    ASSERT_TRUE(handshake()) << errors();
    ASSERT_EQ(statuses(), std::vector<int>{kValid});
    exchange();
    // The server answers the renegotiation from another context.
    SSL_CTX_free(second_);
    second_ = server_ctx(c.cert, c.list);
    ASSERT_NE(second_, nullptr);
    ASSERT_EQ(SSL_set_SSL_CTX(server_, second_), second_);
    EXPECT_EQ(renegotiate(), c.ok) << errors();
    EXPECT_EQ(statuses(), c.statuses);
    if (c.ok) {
      EXPECT_EQ(SSL_ctrl(client_, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
      exchange();
    } else {
      EXPECT_EQ(SSL_get_verify_result(client_), X509_V_ERR_NO_VALID_SCTS);
    }
    drop();
    ERR_clear_error();
  }
}

// A TLS 1.3 CertificateRequest after the handshake starts no handshake of its own: the SCTs the
// handshake checked stay the connection's.
TEST_F(ServerCtTest, APostHandshakeRequestKeepsTheHandshakesScts) {
  max_version(TLS1_3_VERSION);
  SSL_CTX_free(sctx_);
  sctx_ = server_ctx("server_ec", sct_list({good_}));
  ASSERT_NE(sctx_, nullptr);
  ASSERT_EQ(SSL_CTX_load_verify_locations(sctx_, data_file("root.pem").c_str(), nullptr), 1);
  connect_objects();
  constexpr int kVerifyPostHandshake = 0x08;
  SSL_set_verify(server_, SSL_VERIFY_PEER | kVerifyPostHandshake, nullptr);
  SSL_set_post_handshake_auth(client_, 1);
  ASSERT_EQ(SSL_use_certificate_file(client_, data_file("client.pem").c_str(), SSL_FILETYPE_PEM),
            1);
  ASSERT_EQ(SSL_use_PrivateKey_file(client_, data_file("client.key").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_enable_ct(client_, SSL_CT_VALIDATION_STRICT), 1);
  ASSERT_TRUE(handshake()) << errors();
  ASSERT_EQ(statuses(), std::vector<int>{kValid});
  ASSERT_EQ(SSL_verify_client_post_handshake(server_), 1);
  exchange();
  ASSERT_NE(SSL_get0_peer_certificate(server_), nullptr);
  EXPECT_EQ(statuses(), std::vector<int>{kValid});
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

// The SCT lists the server's own handler sends in TLS 1.3, one per certificate entry.
int entry_scts_cb(SSL*, unsigned, unsigned, const unsigned char** out, size_t* outlen, X509*,
                  size_t chainidx, int*, void* arg) {
  const auto* lists = static_cast<const std::vector<Bytes>*>(arg);
  if (chainidx >= lists->size()) return 0;
  *out = (*lists)[chainidx].data();
  *outlen = (*lists)[chainidx].size();
  return 1;
}

// In TLS 1.3 each certificate entry carries its own SCTs: the check takes the leaf's, not those
// of a later entry.
TEST_F(ServerCtTest, TheLeafsEntryHoldsItsScts) {
  max_version(TLS1_3_VERSION);
  const std::vector<Bytes> lists = {sct_list({good_}), sct_list({unknown_log_})};
  X509* root = cert_of("root.pem");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(SSL_CTX_add1_chain_cert(sctx_, root), 1);
  X509_free(root);
  ASSERT_EQ(SSL_CTX_add_custom_ext(
                sctx_, kSctExtension, SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_3_CERTIFICATE,
                entry_scts_cb, nullptr, const_cast<std::vector<Bytes>*>(&lists), nullptr, nullptr),
            1);
  connect_objects();
  ASSERT_EQ(SSL_enable_ct(client_, SSL_CT_VALIDATION_STRICT), 1);
  ASSERT_TRUE(handshake()) << errors();
  EXPECT_EQ(statuses(), std::vector<int>{kValid});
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

// The SCTs of every single response of a stapled response end in the one list, in order, with
// the stapled response as their source; the check takes the one of the known log.
TEST_F(ServerCtTest, StapledResponseScts) {
  const Bytes stapled = stapled_with(unknown_log_, good_);
  ASSERT_FALSE(stapled.empty()) << errors();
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
    drop();
    ERR_clear_error();
  }
}

// A refused check has sent a fatal alert, so the handshake fails even when the client does not
// insist on verifying the server.
TEST_F(ServerCtTest, RefusedCheckFailsWithoutPeerVerification) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_objects();
    SSL_set_verify(client_, SSL_VERIFY_NONE, nullptr);
    ASSERT_EQ(SSL_enable_ct(client_, SSL_CT_VALIDATION_STRICT), 1);
    EXPECT_FALSE(handshake());
    EXPECT_EQ(tsrl_ssl_connection(client_)->s3.send_alert[1], TSRL_AD_HANDSHAKE_FAILURE);
    EXPECT_EQ(SSL_get_verify_result(client_), X509_V_ERR_NO_VALID_SCTS);
    drop();
    ERR_clear_error();
  }
}

}  // namespace
