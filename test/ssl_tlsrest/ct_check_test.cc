// Certificate transparency in the handshake: switching it on, gathering the peer's SCTs and the
// check of the server's first flight, over the transparency suite's fixtures (certtool's
// certificates and the SCTs an independent model signed, test/ct/fixtures).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/dane.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem_local.h"
#include "support/opener_fixture.h"
#include "support/x509_owned.h"
#include "tessrel/ct.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

std::string ct_fixture(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ct/fixtures/" + name;
}

X509* ct_cert(const std::string& name) {
  BIO* bio = BIO_new_file(ct_fixture(name).c_str(), "r");
  X509* x = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return x;
}

// The TLS encoding of a model-signed SCT of fixtures/scts.txt.
std::vector<unsigned char> model_sct(const std::string& name) {
  std::ifstream in(ct_fixture("scts.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string n, entry, ts, exts, hex;
    if (!(fields >> n >> entry >> ts >> exts >> hex) || n != name) continue;
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  }
  ADD_FAILURE() << "no SCT " << name;
  return {};
}

class CtCheckTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(SSL_CTX_set_ctlog_list_file(ctx_, ct_fixture("log_list.cnf").c_str()), 1);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A connection that verified the peer's chain (leaf, CA).
  SSL_CONNECTION* verified(const std::string& leaf, bool with_issuer = true) {
    ssl_ = SSL_new(ctx_);
    SSL_set_connect_state(ssl_);
    SSL_CONNECTION* s = tsrl_ssl_connection(ssl_);
    s->session = SSL_SESSION_new();
    s->session->peer = ct_cert(leaf);
    s->verified_chain = TESSREL_sk_new_null();
    X509_up_ref(s->session->peer);
    TESSREL_sk_push(s->verified_chain, s->session->peer);
    if (with_issuer) TESSREL_sk_push(s->verified_chain, ct_cert("ca.pem"));
    s->verify_result = X509_V_OK;
    return s;
  }
  void tls_extension(SSL_CONNECTION* s, const std::vector<unsigned char>& sct) {
    const size_t n = sct.size();
    std::vector<unsigned char> body = {
        static_cast<unsigned char>((n + 2) >> 8), static_cast<unsigned char>(n + 2),
        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    body.insert(body.end(), sct.begin(), sct.end());
    s->ext.scts = static_cast<unsigned char*>(TSRL_malloc(body.size()));
    std::copy(body.begin(), body.end(), s->ext.scts);
    s->ext.scts_len = static_cast<uint16_t>(body.size());
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

int source_of(const TESSREL_STACK* scts, int i) {
  return SCT_get_source(static_cast<const SCT*>(TESSREL_sk_value(scts, i)));
}

TEST_F(CtCheckTest, StrictModeAcceptsAValidSctOfTheTlsExtension) {
  ASSERT_EQ(SSL_CTX_enable_ct(ctx_, SSL_CT_VALIDATION_STRICT), 1);
  SSL_CONNECTION* s = verified("leaf.pem");
  tls_extension(s, model_sct("leaf"));
  // The connection took the context's check and asked for stapled responses.
  EXPECT_EQ(SSL_ct_is_enabled(ssl_), 1);
  EXPECT_EQ(s->ext.status_type, 1);
  EXPECT_EQ(ssl_validate_ct(s), 1);
  const TESSREL_STACK* scts = SSL_get0_peer_scts(ssl_);
  ASSERT_EQ(TESSREL_sk_num(scts), 1);
  EXPECT_EQ(source_of(scts, 0), SCT_SOURCE_TLS_EXTENSION);
  EXPECT_EQ(SCT_get_validation_status(static_cast<const SCT*>(TESSREL_sk_value(scts, 0))),
            SCT_VALIDATION_STATUS_VALID);
  // Gathered once: the same list again.
  EXPECT_EQ(SSL_get0_peer_scts(ssl_), scts);
  EXPECT_EQ(s->verify_result, X509_V_OK);
}

TEST_F(CtCheckTest, StrictModeWithoutSctsFailsTheHandshake) {
  ASSERT_EQ(SSL_CTX_enable_ct(ctx_, SSL_CT_VALIDATION_STRICT), 1);
  SSL_CONNECTION* s = verified("leaf.pem");
  ERR_clear_error();
  EXPECT_EQ(ssl_validate_ct(s), 0);
  EXPECT_EQ(s->verify_result, X509_V_ERR_NO_VALID_SCTS);
  // The policy's reason, then the handshake's.
  bool no_valid = false;
  bool callback_failed = false;
  while (const unsigned long e = ERR_get_error()) {
    no_valid |= ERR_GET_REASON(e) == SSL_R_NO_VALID_SCTS;
    callback_failed |= ERR_GET_REASON(e) == SSL_R_CALLBACK_FAILED;
  }
  EXPECT_TRUE(no_valid);
  EXPECT_TRUE(callback_failed);
  EXPECT_EQ(TESSREL_sk_num(SSL_get0_peer_scts(ssl_)), 0);
}

TEST_F(CtCheckTest, SctsAreCheckedAsTheirSourceSays) {
  ASSERT_EQ(SSL_CTX_enable_ct(ctx_, SSL_CT_VALIDATION_STRICT), 1);
  // The certificate's own SCT list is empty; an SCT over its precertificate that arrives in
  // the TLS extension is checked as one over the certificate itself, and fails.
  SSL_CONNECTION* s = verified("embedded.pem");
  tls_extension(s, model_sct("embedded"));
  EXPECT_EQ(ssl_validate_ct(s), 0);
  const TESSREL_STACK* scts = SSL_get0_peer_scts(ssl_);
  ASSERT_EQ(TESSREL_sk_num(scts), 1);
  EXPECT_EQ(source_of(scts, 0), SCT_SOURCE_TLS_EXTENSION);
  EXPECT_EQ(SCT_get_validation_status(static_cast<const SCT*>(TESSREL_sk_value(scts, 0))),
            SCT_VALIDATION_STATUS_INVALID);
  EXPECT_EQ(s->verify_result, X509_V_ERR_NO_VALID_SCTS);
}

TEST_F(CtCheckTest, PermissiveModeNeverFailsButStillValidates) {
  ASSERT_EQ(SSL_CTX_enable_ct(ctx_, SSL_CT_VALIDATION_PERMISSIVE), 1);
  SSL_CONNECTION* s = verified("leaf.pem");
  // An SCT of another log is not valid, and the permissive rule accepts it anyway.
  tls_extension(s, model_sct("other_log"));
  EXPECT_EQ(ssl_validate_ct(s), 1);
  const TESSREL_STACK* scts = SSL_get0_peer_scts(ssl_);
  ASSERT_EQ(TESSREL_sk_num(scts), 1);
  EXPECT_NE(SCT_get_validation_status(static_cast<const SCT*>(TESSREL_sk_value(scts, 0))),
            SCT_VALIDATION_STATUS_NOT_SET);
}

// embedded.pem with the model's SCT over its precertificate in its own SCT list (the
// certificate's signature no longer holds, which the check does not look at).
X509* embedded_with_its_sct() {
  X509* cert = ct_cert("embedded.pem");
  const std::vector<unsigned char> one = model_sct("embedded");
  const unsigned char* p = one.data();
  SCT* sct = o2i_SCT(nullptr, &p, one.size());
  TESSREL_STACK* list = TESSREL_sk_new_null();
  if (cert == nullptr || sct == nullptr || list == nullptr || TESSREL_sk_push(list, sct) <= 0 ||
      X509_add1_ext_i2d(cert, NID_ct_precert_scts, list, 0, X509V3_ADD_REPLACE) != 1) {
    ADD_FAILURE() << "no certificate with its SCT";
    if (TESSREL_sk_num(list) <= 0) SCT_free(sct);
  }
  SCT_LIST_free(list);
  return cert;
}

// The reasons of the queued errors, oldest first; clears the queue.
std::vector<int> drained_reasons() {
  std::vector<int> out;
  while (const unsigned long e = ERR_get_error()) out.push_back(ERR_GET_REASON(e));
  return out;
}

// Statuses are what the check records: what the SCTs' checks queued is gone when the handshake
// goes on, and stays after the caller's own errors when it is refused.
TEST_F(CtCheckTest, TheCheckLeavesTheQueueAsItFoundItUnlessItRefuses) {
  std::vector<unsigned char> bad_sig = model_sct("leaf");
  bad_sig.back() ^= 0x01;
  std::vector<unsigned char> future = model_sct("leaf");
  future[1 + 32] = 0x7f;  // the timestamp's first byte (RFC 6962 section 3.2)
  const std::vector<unsigned char> none;
  struct Case {
    const char* name;
    int mode;
    const char* leaf;  // a fixture, or null for embedded.pem carrying its SCT
    const char* issuer;
    std::vector<unsigned char> sct;  // in the TLS extension; empty: none
    int result;
    int status;  // of the first gathered SCT
  };
  const int strict = SSL_CT_VALIDATION_STRICT;
  const int permissive = SSL_CT_VALIDATION_PERMISSIVE;
  const Case cases[] = {
      {"a bad signature", permissive, "leaf.pem", "ca.pem", bad_sig, 1,
       SCT_VALIDATION_STATUS_INVALID},
      {"a future timestamp", permissive, "leaf.pem", "ca.pem", future, 1,
       SCT_VALIDATION_STATUS_INVALID},
      {"another certificate", permissive, "embedded.pem", "ca.pem", model_sct("leaf"), 1,
       SCT_VALIDATION_STATUS_INVALID},
      {"the certificate's own SCT", strict, nullptr, "ca.pem", none, 1,
       SCT_VALIDATION_STATUS_VALID},
      {"another issuer's key hash", permissive, nullptr, "leaf.pem", none, 1,
       SCT_VALIDATION_STATUS_INVALID},
      {"a bad signature, refused", strict, "leaf.pem", "ca.pem", bad_sig, 0,
       SCT_VALIDATION_STATUS_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSL_free(ssl_);
    ssl_ = nullptr;
    SSL_CTX_set_ct_validation_callback(ctx_, nullptr, nullptr);
    ASSERT_EQ(SSL_CTX_enable_ct(ctx_, c.mode), 1);
    SSL_CONNECTION* s = verified(c.leaf != nullptr ? c.leaf : "leaf.pem", false);
    if (c.leaf == nullptr) {
      X509_free(s->session->peer);
      s->session->peer = embedded_with_its_sct();
      X509_up_ref(s->session->peer);
      X509_free(static_cast<X509*>(TESSREL_sk_shift(s->verified_chain)));
      TESSREL_sk_push(s->verified_chain, s->session->peer);
    }
    TESSREL_sk_push(s->verified_chain, ct_cert(c.issuer));
    if (!c.sct.empty()) tls_extension(s, c.sct);
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_EXTENSION);  // the caller's own
    EXPECT_EQ(ssl_validate_ct(s), c.result);
    const TESSREL_STACK* scts = SSL_get0_peer_scts(ssl_);
    ASSERT_EQ(TESSREL_sk_num(scts), 1);
    EXPECT_EQ(SCT_get_validation_status(static_cast<const SCT*>(TESSREL_sk_value(scts, 0))),
              c.status);
    const std::vector<int> reasons = drained_reasons();
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.front(), SSL_R_BAD_EXTENSION);
    if (c.result == 1) {
      EXPECT_EQ(reasons.size(), 1u);
    } else {
      EXPECT_NE(std::find(reasons.begin(), reasons.end(), SSL_R_CALLBACK_FAILED), reasons.end());
      EXPECT_NE(std::find(reasons.begin(), reasons.end(), CT_R_SCT_INVALID_SIGNATURE),
                reasons.end());
    }
  }
}

// An SCT list, stapled response or certificate extension that does not decode holds no SCTs;
// asking for them leaves the queue as it was.
TEST_F(CtCheckTest, SourcesThatDoNotDecodeHoldNoScts) {
  using Bytes = std::vector<unsigned char>;
  struct Case {
    const char* name;
    Bytes tls;     // the TLS extension's SCT list
    Bytes staple;  // the stapled response
    Bytes ext;     // the certificate's SCT-list extension value
  };
  const Case cases[] = {
      {"an SCT list", {0x00, 0x30, 0x01}, {}, {}},
      {"a stapled response", {}, {0x30, 0x03, 0x0a, 0x01}, {}},
      // A response without response bytes (RFC 6960 section 4.2.1: malformedRequest).
      {"a response without a basic response", {}, {0x30, 0x03, 0x0a, 0x01, 0x01}, {}},
      {"a certificate extension", {}, {}, {0x30, 0x03, 0x0a, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSL_free(ssl_);
    SSL_CONNECTION* s = verified("leaf.pem");
    if (!c.tls.empty()) tls_extension(s, c.tls);
    if (!c.staple.empty()) {
      s->ext.ocsp_resp = static_cast<unsigned char*>(TSRL_memdup(c.staple.data(), c.staple.size()));
      s->ext.ocsp_resp_len = c.staple.size();
    }
    if (!c.ext.empty()) {
      ASN1_OCTET_STRING* junk = ASN1_OCTET_STRING_new();
      ASSERT_EQ(ASN1_OCTET_STRING_set(junk, c.ext.data(), static_cast<int>(c.ext.size())), 1);
      X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_ct_precert_scts, 0, junk);
      ASN1_OCTET_STRING_free(junk);
      ASSERT_NE(ext, nullptr);
      ASSERT_EQ(X509_add_ext(s->session->peer, ext, -1), 1);
      X509_EXTENSION_free(ext);
    }
    ERR_clear_error();
    const TESSREL_STACK* scts = SSL_get0_peer_scts(ssl_);
    ASSERT_NE(scts, nullptr);
    EXPECT_EQ(TESSREL_sk_num(scts), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// A connection cleared for another handshake has no SCTs of the last one.
TEST_F(CtCheckTest, ClearingTheConnectionForgetsTheScts) {
  SSL_CONNECTION* s = verified("leaf.pem");
  tls_extension(s, model_sct("leaf"));
  ASSERT_EQ(TESSREL_sk_num(SSL_get0_peer_scts(ssl_)), 1);
  ASSERT_EQ(SSL_clear(ssl_), 1);
  EXPECT_EQ(s->ext.scts, nullptr);
  EXPECT_EQ(s->scts_parsed, 0);
  EXPECT_EQ(TESSREL_sk_num(SSL_get0_peer_scts(ssl_)), 0);
}

TEST_F(CtCheckTest, ChecksThatAreSkipped) {
  ASSERT_EQ(SSL_CTX_enable_ct(ctx_, SSL_CT_VALIDATION_STRICT), 1);
  // A chain of one certificate: no issuer, nothing gathered.
  SSL_CONNECTION* s = verified("leaf.pem", false);
  EXPECT_EQ(ssl_validate_ct(s), 1);
  EXPECT_EQ(s->scts_parsed, 0);
  // A failed verification is left as it is.
  SSL_free(ssl_);
  s = verified("leaf.pem");
  s->verify_result = X509_V_ERR_CERT_HAS_EXPIRED;
  EXPECT_EQ(ssl_validate_ct(s), 1);
  EXPECT_EQ(s->verify_result, X509_V_ERR_CERT_HAS_EXPIRED);
  // A DANE-EE or DANE-TA match vouches for the chain; a PKIX usage does not.
  s->verify_result = X509_V_OK;
  danetls_record rec{};
  s->dane.trecs = TESSREL_sk_new_null();
  TESSREL_sk_push(s->dane.trecs, &rec);
  s->dane.mtlsa = &rec;
  for (uint8_t usage : {2, 3}) {
    rec.usage = usage;
    EXPECT_EQ(ssl_validate_ct(s), 1) << int{usage};
    EXPECT_EQ(s->scts_parsed, 0);
  }
  rec.usage = 1;
  EXPECT_EQ(ssl_validate_ct(s), 0);
  TESSREL_sk_free(s->dane.trecs);
  s->dane.trecs = nullptr;
  s->dane.mtlsa = nullptr;
}

TEST_F(CtCheckTest, SwitchingOnAndOff) {
  ssl_ = SSL_new(ctx_);
  EXPECT_EQ(SSL_ct_is_enabled(ssl_), 0);
  EXPECT_EQ(SSL_CTX_ct_is_enabled(ctx_), 0);
  ASSERT_EQ(SSL_enable_ct(ssl_, SSL_CT_VALIDATION_PERMISSIVE), 1);
  // An unknown type fails and leaves the callback in place.
  ERR_clear_error();
  EXPECT_EQ(SSL_enable_ct(ssl_, 2), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_INVALID_CT_VALIDATION_TYPE);
  EXPECT_EQ(SSL_CTX_enable_ct(ctx_, -1), 0);
  EXPECT_EQ(SSL_ct_is_enabled(ssl_), 1);
  EXPECT_EQ(SSL_set_ct_validation_callback(ssl_, nullptr, nullptr), 1);
  EXPECT_EQ(SSL_ct_is_enabled(ssl_), 0);
  // An application's own handler of the SCT extension excludes the check.
  ASSERT_EQ(SSL_CTX_add_client_custom_ext(ctx_, 18, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  ERR_clear_error();
  EXPECT_EQ(SSL_CTX_enable_ct(ctx_, SSL_CT_VALIDATION_STRICT), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_CUSTOM_EXT_HANDLER_ALREADY_INSTALLED);
  EXPECT_EQ(SSL_enable_ct(ssl_, SSL_CT_VALIDATION_STRICT), 0);
  EXPECT_EQ(SSL_CTX_set_ct_validation_callback(ctx_, nullptr, nullptr), 1);
  // A replaced log store is the context's.
  CTLOG_STORE* store = CTLOG_STORE_new();
  SSL_CTX_set0_ctlog_store(ctx_, store);
  EXPECT_EQ(SSL_CTX_get0_ctlog_store(ctx_), store);
}

}  // namespace
}  // namespace tsrl::test
