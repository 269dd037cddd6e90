// The CMP server context answering requests a client context builds: enrolment with and
// without confirmation, PKCS#10, polling and delayed delivery, revocation, general and error
// messages, the refusals it turns into error messages, and the protection of its answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmp_server/cmp_srv_mock.h"
#include "host/fake.h"
#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "support/der_element.h"
#include "support/opener_fixture.h"

namespace tsrl::test::cmp {
namespace {

constexpr int kBadRequest = 1 << 2;
constexpr int kBadPOP = 1 << 9;
constexpr int kSystemFailure = 1 << 25;

class CmpServer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    reset();
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(client_);
    client_ = nullptr;
    ca_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A fresh server and client.
  void reset() {
    TSRL_CMP_CTX_free(client_);
    log_lines().clear();
    log_result() = 1;
    ca_ = std::make_unique<MockCa>();
    ASSERT_TRUE(ca_->init("rsa"));
    client_ = client_ctx("ecdsa", "ed25519", ca_->ca);
    ASSERT_NE(client_, nullptr);
  }

  Msg request(int type) { return Msg(tsrl_cmp_certreq_new(client_, type, nullptr)); }
  Msg serve(const Msg& req) { return Msg(TSRL_CMP_SRV_process_request(ca_->srv, req.get())); }
  // The answer to req with the allocation after the first n refused; *hit tells whether there
  // was such an allocation. The errors and log lines of the request are gone.
  Msg serve_refusing(const Msg& req, long n, bool* hit) {
    const long refused_before = host::fake::pool_allocs_refused();
    host::fake::fail_pool_alloc_once_after(n);
    Msg answer = serve(req);
    host::fake::fail_pool_alloc_after(-1);
    *hit = host::fake::pool_allocs_refused() != refused_before;
    ERR_clear_error();
    log_lines().clear();
    return answer;
  }
  // The client takes the response as the answer to its last request.
  bool accepts(const Msg& rsp) {
    const bool ok = tsrl_cmp_msg_check_update(client_, rsp.get(), nullptr, 0) == 1;
    ERR_clear_error();
    return ok;
  }
  Msg cert_conf(const X509* cert, int certReqId = 0) {
    tsrl_cmp_ctx_set0_newCert(client_, X509_dup(cert));
    return Msg(tsrl_cmp_certConf_new(client_, certReqId, 0, nullptr));
  }
  // Re-protects a request changed after it was built.
  void reprotect(const Msg& req) { ASSERT_EQ(tsrl_cmp_msg_protect(client_, req.get()), 1); }
  int srv_status() const { return TSRL_CMP_CTX_get_status(ca_->ctx()); }
  bool srv_has_transaction() const { return ca_->ctx()->transactionID != nullptr; }
  bool logged(const std::string& text) const {
    for (const LogLine& l : log_lines())
      if (l.msg.find(text) != std::string::npos) return true;
    return false;
  }

  int srv_untrusted() const { return TESSREL_sk_num(ca_->ctx()->untrusted); }
  bool srv_holds(const X509* cert) const {
    for (int i = 0; i < srv_untrusted(); ++i)
      if (X509_cmp(static_cast<const X509*>(TESSREL_sk_value(ca_->ctx()->untrusted, i)), cert) == 0)
        return true;
    return false;
  }
  // Adds n certificates no message has carried before to the extra certificates of msg.
  void add_fresh_certs(const Msg& msg, int n) {
    if (msg->extraCerts == nullptr) msg->extraCerts = TESSREL_sk_new_null();
    Key key(load_key("ecdsa"));
    Ptr<X509_NAME> name(cn_name("Extra Certificate"));
    for (int i = 0; i < n; ++i) {
      X509* cert = issue(ca_->ca, key.get(), key.get(), name.get(), next_extra_serial_++);
      ASSERT_NE(cert, nullptr);
      ASSERT_GT(TESSREL_sk_push(msg->extraCerts, cert), 0);
    }
  }
  // The client's certConf for the certificate of rsp is answered by a pkiConf.
  void expect_confirmed(const Msg& rsp) {
    Msg done = serve(cert_conf(cert_of(rsp.get())));
    ASSERT_TRUE(done);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF)
        << status_text(done.get());
    EXPECT_TRUE(accepts(done));
    EXPECT_EQ(srv_status(), -1);
  }

  // A client whose certificate names another subject than the test client's: one the server
  // enrolled for the test client (confirmed), with its key. The test client is reinitialised.
  TSRL_CMP_CTX* client_of_another_subject() {
    Msg enrolled = serve(request(TSRL_CMP_PKIBODY_IR));
    if (!enrolled || cert_of(enrolled.get()) == nullptr || !accepts(enrolled)) return nullptr;
    Ptr<X509> cert(X509_dup(cert_of(enrolled.get())));
    Msg done = serve(cert_conf(cert.get()));
    TSRL_CMP_CTX* other = client_ctx("ecdsa", "ed25519", ca_->ca);
    Key key(load_key("ed25519"));
    if (!done || TSRL_CMP_MSG_get_bodytype(done.get()) != TSRL_CMP_PKIBODY_PKICONF ||
        other == nullptr || !key || TSRL_CMP_CTX_set1_cert(other, cert.get()) != 1 ||
        TSRL_CMP_CTX_set1_pkey(other, key.get()) != 1 || TSRL_CMP_CTX_reinit(client_) != 1) {
      TSRL_CMP_CTX_free(other);
      return nullptr;
    }
    return other;
  }
  // client enrols: its ir is answered by an ip with a certificate, its certConf by a pkiConf.
  void expect_enrols(TSRL_CMP_CTX* client) {
    Msg rsp = serve(Msg(tsrl_cmp_certreq_new(client, TSRL_CMP_PKIBODY_IR, nullptr)));
    ASSERT_TRUE(rsp);
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP) << status_text(rsp.get());
    ASSERT_NE(cert_of(rsp.get()), nullptr);
    ASSERT_EQ(tsrl_cmp_msg_check_update(client, rsp.get(), nullptr, 0), 1);
    tsrl_cmp_ctx_set0_newCert(client, X509_dup(cert_of(rsp.get())));
    Msg done = serve(Msg(tsrl_cmp_certConf_new(client, 0, 0, nullptr)));
    ASSERT_TRUE(done);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF)
        << status_text(done.get());
    EXPECT_EQ(srv_status(), -1);
  }

  std::unique_ptr<MockCa> ca_;
  TSRL_CMP_CTX* client_ = nullptr;
  long next_extra_serial_ = 5000;
};

bool same_bytes(const ASN1_OCTET_STRING* a, const ASN1_OCTET_STRING* b) {
  return a != nullptr && b != nullptr && ASN1_OCTET_STRING_cmp(a, b) == 0;
}

// The sender of msg becomes a name of the given string form (an unprotected message stays
// as valid as it was).
bool set_sender(const Msg& msg, int type, const char* text) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* value = ASN1_IA5STRING_new();
  if (name == nullptr || value == nullptr || ASN1_STRING_set(value, text, -1) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(value);
    return false;
  }
  GENERAL_NAME_set0_value(name, type, value);
  GENERAL_NAME_free(msg->header->sender);
  msg->header->sender = name;
  return true;
}

TEST_F(CmpServer, EnrolmentIsConfirmedAndThenClosed) {
  Msg req = request(TSRL_CMP_PKIBODY_IR);
  ASSERT_TRUE(req);
  Msg rsp = serve(req);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_accepted);
  EXPECT_EQ(ca_->cert_calls, 1);
  EXPECT_EQ(ca_->last_certReqId, 0);
  EXPECT_TRUE(ca_->had_crm);
  EXPECT_FALSE(ca_->had_p10cr);
  X509* cert = cert_of(rsp.get());
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_cmp(cert, ca_->issued), 0);
  // The request's new key is certified, and the answer is signed by the server's RSA key.
  Key new_key(load_key("ed25519"));
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert), new_key.get()), 1);
  EXPECT_EQ(protection_nid(rsp.get()), NID_sha256WithRSAEncryption);
  EXPECT_FALSE(tsrl_cmp_hdr_has_implicitConfirm(rsp->header));
  EXPECT_TRUE(same_bytes(rsp->header->recipNonce, req->header->senderNonce));
  EXPECT_TRUE(same_bytes(rsp->header->transactionID, req->header->transactionID));
  // Without implicit confirmation the transaction waits for the certConf.
  EXPECT_EQ(srv_status(), -2);
  EXPECT_TRUE(srv_has_transaction());
  ASSERT_TRUE(accepts(rsp));

  Msg conf = cert_conf(cert);
  ASSERT_TRUE(conf);
  Msg done = serve(conf);
  ASSERT_TRUE(done);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_EQ(ca_->certConf_calls, 1);
  EXPECT_EQ(ca_->certConf_id, 0);
  EXPECT_EQ(ca_->certConf_status, TSRL_CMP_PKISTATUS_accepted);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  ASSERT_EQ(X509_digest(cert, EVP_sha256(), md, &md_len), 1);
  EXPECT_EQ(ca_->certConf_hash, std::string(reinterpret_cast<char*>(md), md_len));
  EXPECT_TRUE(accepts(done));
  EXPECT_EQ(srv_status(), -1);
  EXPECT_FALSE(srv_has_transaction());
  // The application heard of the start (without id) and of the end (with it).
  EXPECT_EQ(ca_->clean_with_id, (std::vector<bool>{false, true}));
  EXPECT_TRUE(logged("received IR"));
  EXPECT_TRUE(logged("sending IP"));
  EXPECT_TRUE(logged("received CERTCONF"));
  EXPECT_TRUE(logged("sending PKICONF"));
}

TEST_F(CmpServer, NoAnswerWhenNothingCanBeProtected) {
  // A server without credentials can protect neither the answer nor the error message.
  TSRL_CMP_SRV_CTX* bare = TSRL_CMP_SRV_CTX_new(nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  TSRL_CMP_CTX* ctx = TSRL_CMP_SRV_CTX_get0_cmp_ctx(bare);
  ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx, record_log), 1);
  ASSERT_EQ(TSRL_CMP_SRV_CTX_init(bare, ca_.get(), MockCa::cert_request, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            1);
  ASSERT_EQ(TSRL_CMP_SRV_CTX_set_accept_unprotected(bare, 1), 1);
  Msg req = request(TSRL_CMP_PKIBODY_IR);
  EXPECT_EQ(TSRL_CMP_SRV_process_request(bare, req.get()), nullptr);
  EXPECT_TRUE(logged("cannot send proper CMP response"));
  // The transaction is closed all the same.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx), -1);
  EXPECT_EQ(ctx->transactionID, nullptr);
  TSRL_CMP_SRV_CTX_free(bare);
}

TEST_F(CmpServer, ImplicitConfirmationOnlyWhenGranted) {
  for (const bool grant : {true, false}) {
    SCOPED_TRACE(grant);
    reset();
    ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_IMPLICIT_CONFIRM, 1), 1);
    ASSERT_EQ(TSRL_CMP_SRV_CTX_set_grant_implicit_confirm(ca_->srv, grant ? 7 : 0), 1);
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(rsp);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
    EXPECT_EQ(tsrl_cmp_hdr_has_implicitConfirm(rsp->header), grant ? 1 : 0);
    EXPECT_EQ(srv_status(), grant ? -1 : -2);
    EXPECT_EQ(srv_has_transaction(), !grant);
    ASSERT_TRUE(accepts(rsp));
    Msg after = serve(cert_conf(cert_of(rsp.get())));
    ASSERT_TRUE(after);
    if (grant) {
      // The transaction is over: a certConf has nothing to continue.
      EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(after.get()), TSRL_CMP_PKIBODY_ERROR);
      EXPECT_EQ(status_text(after.get()), "unexpected pkibody");
      EXPECT_EQ(ca_->certConf_calls, 0);
    } else {
      EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(after.get()), TSRL_CMP_PKIBODY_PKICONF);
      EXPECT_EQ(ca_->certConf_calls, 1);
    }
  }
}

TEST_F(CmpServer, Pkcs10RequestIsServedWithoutRequestId) {
  Key key(load_key("ecdsa"));
  Ptr<X509_REQ> csr(X509_REQ_new());
  Ptr<X509_NAME> subject(cn_name("CMP PKCS10 Subject"));
  ASSERT_TRUE(csr && key);
  ASSERT_EQ(X509_REQ_set_subject_name(csr.get(), subject.get()), 1);
  ASSERT_EQ(X509_REQ_set_pubkey(csr.get(), key.get()), 1);
  ASSERT_GT(X509_REQ_sign(csr.get(), key.get(), EVP_sha256()), 0);
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(client_, csr.get()), 1);
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_P10CR));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_CP);
  EXPECT_EQ(ca_->last_certReqId, -1);
  EXPECT_TRUE(ca_->had_p10cr);
  EXPECT_FALSE(ca_->had_crm);
  const auto* crep =
      static_cast<const TSRL_CMP_CERTRESPONSE*>(TESSREL_sk_value(rsp->body->value.cp->response, 0));
  ASSERT_NE(crep, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(crep->certReqId), -1);
  ASSERT_NE(cert_of(rsp.get()), nullptr);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert_of(rsp.get())), subject.get()), 0);
  // The certConf of a p10cr names request id -1.
  ASSERT_TRUE(accepts(rsp));
  Msg done = serve(cert_conf(cert_of(rsp.get()), -1));
  ASSERT_TRUE(done);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_EQ(ca_->certConf_id, -1);
}

TEST_F(CmpServer, MalformedRequestListsAreRefused) {
  struct Case {
    const char* name;
    void (*change)(TSRL_CMP_MSG* req);
    const char* text;
  };
  const Case cases[] = {
      {"two messages",
       [](TSRL_CMP_MSG* req) {
         TESSREL_STACK* reqs = req->body->value.ir;
         auto* dup = TSRL_CRMF_MSG_dup(static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(reqs, 0)));
         if (TESSREL_sk_push(reqs, dup) <= 0) TSRL_CRMF_MSG_free(dup);
       },
       "multiple requests not supported"},
      {"no message",
       [](TSRL_CMP_MSG* req) {
         TESSREL_STACK* reqs = req->body->value.ir;
         TSRL_CRMF_MSG_free(static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_pop(reqs)));
       },
       "certreqmsg not found"},
      {"request id 1",
       [](TSRL_CMP_MSG* req) {
         auto* crm = static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(req->body->value.ir, 0));
         ASN1_INTEGER_set(crm->certReq->certReqId, 1);
       },
       "bad request id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg req = request(TSRL_CMP_PKIBODY_IR);
    ASSERT_TRUE(req);
    c.change(req.get());
    reprotect(req);
    ERR_clear_error();
    Msg rsp = serve(req);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_ERROR);
    EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_rejection);
    EXPECT_EQ(fail_info_of(rsp.get()), kBadRequest);
    EXPECT_EQ(status_text(rsp.get()), c.text);
    EXPECT_EQ(ca_->cert_calls, 0);
    // An error message ends the transaction.
    EXPECT_EQ(srv_status(), -1);
    // The error message is protected and answers the request.
    EXPECT_NE(rsp->protection, nullptr);
    EXPECT_TRUE(same_bytes(rsp->header->recipNonce, req->header->senderNonce));
  }
}

// The protection is checked over the request as decoded, so a list sent with a primitive tag (a
// second encoding of the same value) would pass it: the decoder refuses such a request.
TEST_F(CmpServer, ASignedRequestWithAPrimitiveListIsRefused) {
  Msg req = request(TSRL_CMP_PKIBODY_IR);
  ASSERT_TRUE(req);
  ASSERT_NE(req->extraCerts, nullptr);
  unsigned char* out = nullptr;
  const int n = i2d_TSRL_CMP_MSG(req.get(), &out);
  ASSERT_GT(n, 0);
  const std::vector<unsigned char> der(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  // PKIMessage ::= SEQUENCE { header, body [0] EXPLICIT CertReqMessages, protection [0],
  // extraCerts [1] EXPLICIT SEQUENCE OF } (RFC 4210 section 5.1), here in definite lengths.
  const auto element = [&](size_t at) {
    const DerElement e = der_element(der, at);
    return std::pair<size_t, size_t>{e.body, e.end};  // contents, end
  };
  const auto next = [&](size_t at) { return element(at).second; };
  const size_t header = element(0).first;
  const size_t body = next(header);
  ASSERT_EQ(der.at(body), 0xa0);
  const size_t protection = next(body);
  ASSERT_EQ(der.at(protection), 0xa0);
  const size_t extra = next(protection);
  ASSERT_EQ(der.at(extra), 0xa1);
  struct Case {
    const char* name;
    size_t tag_at;
  };
  const Case cases[] = {
      {"request messages", element(body).first},
      {"extra certificates", element(extra).first},
  };

  const auto decode = [](const std::vector<unsigned char>& d) {
    const unsigned char* p = d.data();
    return Msg(d2i_TSRL_CMP_MSG(nullptr, &p, static_cast<long>(d.size())));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> changed = der;
    ASSERT_EQ(changed.at(c.tag_at), 0x30);
    changed[c.tag_at] = 0x10;
    ERR_clear_error();
    Msg got = decode(changed);
    EXPECT_FALSE(got);
    bool primitive = false;
    for (unsigned long e; (e = ERR_get_error()) != 0;)
      primitive = primitive || ERR_GET_REASON(e) == ASN1_R_SEQUENCE_NOT_CONSTRUCTED;
    EXPECT_TRUE(primitive);
    if (got) {
      EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(serve(got).get()), TSRL_CMP_PKIBODY_ERROR);
    }
  }
  // The request as it was sent is granted.
  Msg sent = decode(der);
  ASSERT_TRUE(sent);
  Msg rsp = serve(sent);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_accepted);
}

TEST_F(CmpServer, FailedProofOfPossessionIsARejection) {
  // raVerified from the client, which the server does not accept by default.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_POPO_METHOD, TSRL_CRMF_POPO_RAVERIFIED),
            1);
  for (const int unprotected : {0, 1}) {
    SCOPED_TRACE(unprotected);
    ASSERT_EQ(TSRL_CMP_SRV_CTX_set_send_unprotected_errors(ca_->srv, unprotected), 1);
    // Each request begins a transaction of its own.
    ASSERT_EQ(TSRL_CMP_CTX_reinit(client_), 1);
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_CR));
    ASSERT_TRUE(rsp);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_CP);
    EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_rejection);
    EXPECT_EQ(fail_info_of(rsp.get()), kBadPOP);
    EXPECT_EQ(cert_of(rsp.get()), nullptr);
    EXPECT_EQ(ca_->cert_calls, 0);
    EXPECT_EQ(rsp->protection == nullptr, unprotected == 1);
    EXPECT_EQ(rsp->header->protectionAlg == nullptr, unprotected == 1);
  }
  ASSERT_EQ(TSRL_CMP_SRV_CTX_set_accept_raverified(ca_->srv, 1), 1);
  ASSERT_EQ(TSRL_CMP_CTX_reinit(client_), 1);
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_CR));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_accepted);
  EXPECT_EQ(ca_->cert_calls, 1);
}

TEST_F(CmpServer, WaitingStartsPollingUntilTheHeldRequestComesBack) {
  ca_->polls_before_answer = 2;
  ca_->check_after = 7;
  Msg first = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(first);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(first.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_EQ(status_of(first.get()), TSRL_CMP_PKISTATUS_waiting);
  EXPECT_EQ(cert_of(first.get()), nullptr);
  EXPECT_EQ(srv_status(), -2);
  ASSERT_TRUE(accepts(first));
  for (int i = 0; i < 2; ++i) {
    Msg rep = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
    ASSERT_TRUE(rep);
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rep.get()), TSRL_CMP_PKIBODY_POLLREP);
    const auto* entry =
        static_cast<const TSRL_CMP_POLLREP*>(TESSREL_sk_value(rep->body->value.pollRep, 0));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(entry->checkAfter), 7);
    EXPECT_EQ(ASN1_INTEGER_get(entry->certReqId), 0);
    ASSERT_TRUE(accepts(rep));
  }
  EXPECT_EQ(ca_->cert_calls, 1);
  Msg final_rsp = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
  ASSERT_TRUE(final_rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(final_rsp.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_EQ(status_of(final_rsp.get()), TSRL_CMP_PKISTATUS_accepted);
  ASSERT_NE(cert_of(final_rsp.get()), nullptr);
  EXPECT_EQ(ca_->cert_calls, 2);
  EXPECT_EQ(ca_->poll_calls, 3);
  ASSERT_TRUE(accepts(final_rsp));
  Msg done = serve(cert_conf(cert_of(final_rsp.get())));
  ASSERT_TRUE(done);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_EQ(srv_status(), -1);
}

// While a client waits for its certificate, a signed request of another client that passes
// every check is refused, answered with its own transaction id, and leaves the transaction to
// the waiting client, which gets its certificate; then the newcomer is served.
TEST_F(CmpServer, NewcomerWhilePollingIsRefusedAndThePollerServed) {
  for (const int type : {TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_GENM}) {
    SCOPED_TRACE(type);
    reset();
    ca_->polls_before_answer = 1;
    Msg first = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_EQ(status_of(first.get()), TSRL_CMP_PKISTATUS_waiting);
    ASSERT_TRUE(accepts(first));
    TSRL_CMP_CTX* other = client_ctx("ed25519", "ed25519", ca_->ca);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    Msg newcomer(type == TSRL_CMP_PKIBODY_GENM ? tsrl_cmp_genm_new(other)
                                               : tsrl_cmp_certreq_new(other, type, nullptr));
    ASSERT_TRUE(newcomer);
    Msg refused = serve(newcomer);
    ASSERT_TRUE(refused);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
    EXPECT_EQ(status_text(refused.get()), "expected pollreq");
    EXPECT_TRUE(same_bytes(refused->header->transactionID, newcomer->header->transactionID));
    EXPECT_EQ(srv_status(), -2);
    Msg rep = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rep.get()), TSRL_CMP_PKIBODY_POLLREP)
        << status_text(rep.get());
    ASSERT_TRUE(accepts(rep));
    Msg final_rsp = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(final_rsp.get()), TSRL_CMP_PKIBODY_IP)
        << status_text(final_rsp.get());
    ASSERT_NE(cert_of(final_rsp.get()), nullptr);
    ASSERT_TRUE(accepts(final_rsp));
    expect_confirmed(final_rsp);
    EXPECT_EQ(ca_->genm_calls, 0);
    // The transaction is over: the newcomer's next request is served.
    Msg again(type == TSRL_CMP_PKIBODY_GENM ? tsrl_cmp_genm_new(other)
                                            : tsrl_cmp_certreq_new(other, type, nullptr));
    Msg served = serve(again);
    ASSERT_TRUE(served);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(served.get()),
              type == TSRL_CMP_PKIBODY_GENM ? TSRL_CMP_PKIBODY_GENP : TSRL_CMP_PKIBODY_IP)
        << status_text(served.get());
  }
}

TEST_F(CmpServer, PollReqWithoutPollingIsRefused) {
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(accepts(rsp));
  Msg poll = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
  ASSERT_TRUE(poll);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(poll.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(poll.get()), "unexpected pkibody");
}

TEST_F(CmpServer, DelayedDelivery) {
  ca_->delay = 1;
  Msg wait = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(wait);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(wait.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_of(wait.get()), TSRL_CMP_PKISTATUS_waiting);
  EXPECT_EQ(ASN1_INTEGER_get(wait->body->value.error->errorCode), 0);
  EXPECT_EQ(ca_->cert_calls, 0);
  EXPECT_EQ(srv_status(), -2);
  EXPECT_TRUE(srv_has_transaction());
  ASSERT_TRUE(accepts(wait));
  Msg rsp = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_accepted);
  EXPECT_EQ(ca_->cert_calls, 1);

  // Any other result is the application's failure: a rejection with its error.
  reset();
  ca_->delay = 5;
  Msg failed = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(failed);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(failed.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_of(failed.get()), TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(fail_info_of(failed.get()), kSystemFailure);
  EXPECT_EQ(status_text(failed.get()), "server application error");
  const TSRL_CMP_ERRORMSGCONTENT* content = failed->body->value.error;
  EXPECT_EQ(ASN1_INTEGER_get(content->errorCode), CMP_R_INVALID_ARGS);
  const int n = TESSREL_sk_num(content->errorDetails);
  ASSERT_GE(n, 1);
  EXPECT_EQ(to_string(static_cast<ASN1_STRING*>(TESSREL_sk_value(content->errorDetails, n - 1))),
            "invalid args");
  EXPECT_EQ(ca_->cert_calls, 0);
  EXPECT_EQ(srv_status(), -1);
}

TEST_F(CmpServer, GeneralMessageGetsBothItems) {
  ca_->genp_texts = {"one", "two"};
  ASSERT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(
                client_, TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_caCerts), nullptr)),
            1);
  Msg rsp = serve(Msg(tsrl_cmp_genm_new(client_)));
  ASSERT_TRUE(rsp);
  ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_GENP);
  EXPECT_EQ(ca_->genm_items, 1);
  ASSERT_EQ(TESSREL_sk_num(rsp->body->value.genp), 2);
  for (int i = 0; i < 2; ++i) {
    const auto* itav = static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_value(rsp->body->value.genp, i));
    const ASN1_TYPE* v = TSRL_CMP_ITAV_get0_value(itav);
    ASSERT_EQ(ASN1_TYPE_get(v), V_ASN1_UTF8STRING);
    EXPECT_EQ(to_string(v->value.utf8string), ca_->genp_texts[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(accepts(rsp));
  EXPECT_EQ(srv_status(), -1);
  EXPECT_FALSE(srv_has_transaction());

  ca_->genm_ok = false;
  Msg refused = serve(Msg(tsrl_cmp_genm_new(client_)));
  ASSERT_TRUE(refused);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
}

TEST_F(CmpServer, RevocationNamesTheCertificate) {
  Ptr<X509> old(load_cert("ecdsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(client_, old.get()), 1);
  ca_->rr_status = TSRL_CMP_PKISTATUS_revocationWarning;
  Msg rsp = serve(Msg(tsrl_cmp_rr_new(client_)));
  ASSERT_TRUE(rsp);
  ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_RP);
  EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_revocationWarning);
  EXPECT_EQ(ca_->rr_args, 3);
  EXPECT_EQ(ca_->rr_issuer, "/O=Example/CN=CMP Test CA");
  EXPECT_EQ(ca_->rr_serial, "2");
  const auto* cid =
      static_cast<TSRL_CRMF_CERTID*>(TESSREL_sk_value(rsp->body->value.rp->revCerts, 0));
  ASSERT_NE(cid, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(TSRL_CRMF_CERTID_get0_serialNumber(cid)), 2);
  EXPECT_TRUE(accepts(rsp));
  EXPECT_EQ(srv_status(), -1);

  // Two revocation entries.
  Msg two(tsrl_cmp_rr_new(client_));
  ASSERT_TRUE(two);
  auto* dup = static_cast<TSRL_CMP_REVDETAILS*>(
      ASN1_item_dup(TSRL_CMP_REVDETAILS_it(), TESSREL_sk_value(two->body->value.rr, 0)));
  ASSERT_GT(TESSREL_sk_push(two->body->value.rr, dup), 0);
  reprotect(two);
  Msg refused = serve(two);
  ASSERT_TRUE(refused);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(refused.get()), "multiple requests not supported");
  EXPECT_EQ(ca_->rr_calls, 1);
}

TEST_F(CmpServer, ErrorMessageIsAcknowledged) {
  Ptr<TSRL_CMP_PKISI> si(
      TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, "client gives up"));
  Msg rsp = serve(Msg(tsrl_cmp_error_new(client_, si.get(), 42, "details", 0)));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_EQ(ca_->error_calls, 1);
  EXPECT_EQ(ca_->error_status, TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(ca_->error_code, 42);
  EXPECT_GE(ca_->error_details, 1);
  EXPECT_EQ(srv_status(), -1);
}

TEST_F(CmpServer, UnprotectedRequests) {
  ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_UNPROTECTED_SEND, 1), 1);
  Msg req = request(TSRL_CMP_PKIBODY_IR);
  ASSERT_TRUE(req);
  ASSERT_EQ(req->protection, nullptr);
  Msg refused = serve(req);
  ASSERT_TRUE(refused);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(refused.get()), "missing protection");
  EXPECT_EQ(ca_->cert_calls, 0);
  // The refusal still answers the request: its transaction id and nonce.
  EXPECT_TRUE(same_bytes(refused->header->transactionID, req->header->transactionID));
  EXPECT_TRUE(same_bytes(refused->header->recipNonce, req->header->senderNonce));

  ASSERT_EQ(TSRL_CMP_SRV_CTX_set_accept_unprotected(ca_->srv, 1), 1);
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_TRUE(logged("ignoring missing protection of request message"));
}

TEST_F(CmpServer, UnprotectedErrorMessageOnlyWithTheOption) {
  Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, nullptr));
  Msg first = serve(Msg(tsrl_cmp_error_new(client_, si.get(), 0, nullptr, 1)));
  ASSERT_TRUE(first);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(first.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(ca_->error_calls, 0);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ca_->ctx(), TSRL_CMP_OPT_UNPROTECTED_ERRORS, 1), 1);
  Msg second = serve(Msg(tsrl_cmp_error_new(client_, si.get(), 0, nullptr, 1)));
  ASSERT_TRUE(second);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(second.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_EQ(ca_->error_calls, 1);
  EXPECT_TRUE(logged("ignoring missing protection of error message"));
}

TEST_F(CmpServer, AnswerIsProtectedLikeTheRequest) {
  const std::string secret = "shared secret";
  ASSERT_TRUE(set_secret(ca_->ctx(), "ref", secret));
  for (const bool mac : {true, false}) {
    SCOPED_TRACE(mac);
    TSRL_CMP_CTX* client = client_ctx("ecdsa", "ed25519", ca_->ca);
    ASSERT_NE(client, nullptr);
    if (mac) {
      ASSERT_TRUE(set_secret(client, "ref", secret));
    }
    Msg req(tsrl_cmp_certreq_new(client, TSRL_CMP_PKIBODY_IR, nullptr));
    ASSERT_TRUE(req);
    EXPECT_EQ(protection_nid(req.get()) == NID_id_PasswordBasedMAC, mac);
    Msg rsp = serve(req);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(status_of(rsp.get()), TSRL_CMP_PKISTATUS_accepted);
    EXPECT_EQ(protection_nid(rsp.get()),
              mac ? NID_id_PasswordBasedMAC : NID_sha256WithRSAEncryption);
    EXPECT_EQ(tsrl_cmp_msg_check_update(client, rsp.get(), nullptr, 0), 1);
    // The secret is back for the next request.
    EXPECT_NE(ca_->ctx()->secretValue, nullptr);
    TSRL_CMP_CTX_free(client);
  }
}

TEST_F(CmpServer, StartOfTransactionRefusedByTheApplication) {
  ca_->clean_result = 0;
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(rsp.get()), "error processing message");
  EXPECT_EQ(ca_->cert_calls, 0);
}

TEST_F(CmpServer, CertConfForAnotherRequestId) {
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(accepts(rsp));
  Msg bad = serve(cert_conf(cert_of(rsp.get()), -1));
  ASSERT_TRUE(bad);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(bad.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(bad.get()), "bad request id");
  EXPECT_EQ(ca_->certConf_calls, 0);
}

// A certConf naming another transaction (or none) while an enrolment waits for its own: the
// error answer carries the request's id and answers its nonce, and the open transaction is
// still there for the right certConf.
TEST_F(CmpServer, AnswerToAnotherTransactionCarriesItsId) {
  for (const char* other : {"another transaction", ""}) {
    SCOPED_TRACE(other);
    reset();
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(accepts(rsp));
    const std::string open_id = to_string(ca_->ctx()->transactionID);
    const std::string open_nonce = to_string(ca_->ctx()->senderNonce);
    Msg stray = cert_conf(cert_of(rsp.get()));
    ASSERT_TRUE(stray);
    Ptr<ASN1_STRING> id(*other != '\0' ? octets(other) : nullptr);
    ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1(&stray->header->transactionID, id.get()), 1);
    reprotect(stray);
    Msg bad = serve(stray);
    ASSERT_TRUE(bad);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(bad.get()), TSRL_CMP_PKIBODY_ERROR);
    EXPECT_EQ(status_text(bad.get()), "transactionid unmatched");
    if (*other != '\0')
      EXPECT_EQ(to_string(bad->header->transactionID), other);
    else
      EXPECT_NE(to_string(bad->header->transactionID), open_id);
    EXPECT_FALSE(to_string(bad->header->transactionID).empty());
    EXPECT_TRUE(same_bytes(bad->header->recipNonce, stray->header->senderNonce));
    EXPECT_EQ(ca_->certConf_calls, 0);
    // The enrolment's transaction is as it was.
    EXPECT_EQ(srv_status(), -2);
    EXPECT_EQ(to_string(ca_->ctx()->transactionID), open_id);
    EXPECT_EQ(to_string(ca_->ctx()->senderNonce), open_nonce);
    Msg done = serve(cert_conf(cert_of(rsp.get())));
    ASSERT_TRUE(done);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF)
        << status_text(done.get());
    EXPECT_EQ(ca_->certConf_calls, 1);
    EXPECT_TRUE(accepts(done));
    EXPECT_EQ(srv_status(), -1);
  }
}

TEST_F(CmpServer, RejectedCertConfIsLogged) {
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(accepts(rsp));
  tsrl_cmp_ctx_set0_newCert(client_, X509_dup(cert_of(rsp.get())));
  Msg conf(tsrl_cmp_certConf_new(client_, 0, 1 << 7, "bad subject"));
  ASSERT_TRUE(conf);
  Msg done = serve(conf);
  ASSERT_TRUE(done);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_EQ(ca_->certConf_status, TSRL_CMP_PKISTATUS_rejection);
  EXPECT_TRUE(logged("certificate rejected by client with PKIStatus: rejection"));
}

TEST_F(CmpServer, SenderMustBeADirectoryName) {
  Msg req = request(TSRL_CMP_PKIBODY_IR);
  ASSERT_TRUE(req);
  ASSERT_TRUE(set_sender(req, GEN_DNS, "cmp.example"));
  Msg rsp = serve(req);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(rsp.get()), "sender generalname type not supported");
}

// An accepted request that begins a transaction ends the open one, whichever client sends it:
// one under the same subject and one under another.
TEST_F(CmpServer, NewTransactionDropsTheOpenOne) {
  for (const bool same_subject : {true, false}) {
    SCOPED_TRACE(same_subject ? "same subject" : "another subject");
    reset();
    // A client context of its own, so the new request has another transaction id.
    TSRL_CMP_CTX* other =
        same_subject ? client_ctx("ecdsa", "ed25519", ca_->ca) : client_of_another_subject();
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    Msg first = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_EQ(srv_status(), -2);
    log_lines().clear();
    Msg second = serve(Msg(tsrl_cmp_certreq_new(other, TSRL_CMP_PKIBODY_CR, nullptr)));
    ASSERT_TRUE(second);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(second.get()), TSRL_CMP_PKIBODY_CP)
        << status_text(second.get());
    EXPECT_TRUE(logged("Assuming that last transaction with ID="));
    EXPECT_FALSE(same_bytes(second->header->transactionID, first->header->transactionID));
  }
}

// Requests the checks refuse, from a client other than the one whose enrolment is open: each
// one's extra certificates are gone with its answer, the server's memory stays flat, and the
// enrolment is still there for its certConf; then the server holds none of the certificates.
TEST_F(CmpServer, RefusedRequestsLeaveNothingBehind) {
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(accepts(rsp));
  const int open_certs = srv_untrusted();
  TSRL_CMP_CTX* other = client_ctx("ecdsa", "ed25519", ca_->ca);
  ASSERT_NE(other, nullptr);
  auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
  ASSERT_EQ(TSRL_CMP_CTX_set_option(other, TSRL_CMP_OPT_UNPROTECTED_SEND, 1), 1);
  const host::Pool* pool = cmt::opener_pool();
  size_t warm_blocks = 0;
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) {
    Msg genm(tsrl_cmp_genm_new(other));
    ASSERT_TRUE(genm);
    add_fresh_certs(genm, 2);
    Msg refused = serve(genm);
    ASSERT_TRUE(refused);
    ASSERT_EQ(status_text(refused.get()), "missing protection");
    ASSERT_EQ(srv_untrusted(), open_certs) << i;
    ERR_clear_error();
    log_lines().clear();
    if (i == 20) warm_blocks = host::fake::pool_live_blocks(pool);
  }
  // Two certificates a request would be well over a thousand blocks.
  EXPECT_LE(host::fake::pool_live_blocks(pool), warm_blocks + 20);
  EXPECT_EQ(ca_->genm_calls, 0);
  expect_confirmed(rsp);
  EXPECT_EQ(srv_untrusted(), 0);
}

// A request that fails its checks leaves the open enrolment as it was, whatever would have
// become of it had the request been accepted: the right certConf is answered by a pkiConf.
TEST_F(CmpServer, RefusedRequestLeavesTheOpenEnrolment) {
  enum class Change { kUnprotected, kSignatureChanged, kOtherTransaction };
  struct Case {
    const char* what;
    int type;
    Change change;
    const char* reason;
  };
  const Case kCases[] = {
      {"unprotected ir", TSRL_CMP_PKIBODY_IR, Change::kUnprotected, "missing protection"},
      {"unprotected genm", TSRL_CMP_PKIBODY_GENM, Change::kUnprotected, "missing protection"},
      {"unprotected error", TSRL_CMP_PKIBODY_ERROR, Change::kUnprotected, "missing protection"},
      // The oldest error, which the answer names, is the signature check's own.
      {"ir with a changed signature", TSRL_CMP_PKIBODY_IR, Change::kSignatureChanged, nullptr},
      {"certConf with a changed signature", TSRL_CMP_PKIBODY_CERTCONF, Change::kSignatureChanged,
       nullptr},
      {"certConf of another transaction", TSRL_CMP_PKIBODY_CERTCONF, Change::kOtherTransaction,
       "transactionid unmatched"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    reset();
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(accepts(rsp));
    const std::string open_id = to_string(ca_->ctx()->transactionID);
    const std::string open_nonce = to_string(ca_->ctx()->senderNonce);
    const int open_certs = srv_untrusted();
    // The same client's certConf continues its transaction; the other requests come from a
    // client of their own.
    TSRL_CMP_CTX* other = client_ctx("ecdsa", "ed25519", ca_->ca);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    if (c.change == Change::kUnprotected) {
      ASSERT_EQ(TSRL_CMP_CTX_set_option(other, TSRL_CMP_OPT_UNPROTECTED_SEND, 1), 1);
    }
    Msg req;
    Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, nullptr));
    switch (c.type) {
      case TSRL_CMP_PKIBODY_GENM:
        req.reset(tsrl_cmp_genm_new(other));
        break;
      case TSRL_CMP_PKIBODY_ERROR:
        req.reset(tsrl_cmp_error_new(other, si.get(), 0, nullptr, 1));
        break;
      case TSRL_CMP_PKIBODY_CERTCONF:
        req = cert_conf(cert_of(rsp.get()));
        if (c.change == Change::kOtherTransaction) {
          Ptr<ASN1_STRING> id(octets("another transaction"));
          ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1(&req->header->transactionID, id.get()), 1);
          reprotect(req);
        }
        break;
      default:
        req.reset(tsrl_cmp_certreq_new(other, c.type, nullptr));
        break;
    }
    ASSERT_TRUE(req);
    if (c.change == Change::kSignatureChanged) {
      ASSERT_NE(req->protection, nullptr);
      ASSERT_GT(ASN1_STRING_length(req->protection), 0);
      ASN1_STRING_data(req->protection)[0] ^= 0x01;
    }
    add_fresh_certs(req, 2);
    log_lines().clear();
    Msg refused = serve(req);
    ASSERT_TRUE(refused);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
    if (c.reason != nullptr) {
      EXPECT_EQ(status_text(refused.get()), c.reason);
    }
    // The error answers the refused request, not the enrolment.
    EXPECT_TRUE(same_bytes(refused->header->transactionID, req->header->transactionID));
    EXPECT_TRUE(same_bytes(refused->header->recipNonce, req->header->senderNonce));
    EXPECT_FALSE(logged("Assuming that last transaction"));
    EXPECT_EQ(ca_->clean_with_id, (std::vector<bool>{false}));
    EXPECT_EQ(ca_->genm_calls + ca_->error_calls + ca_->certConf_calls, 0);
    EXPECT_EQ(ca_->cert_calls, 1);
    EXPECT_EQ(srv_status(), -2);
    EXPECT_EQ(to_string(ca_->ctx()->transactionID), open_id);
    EXPECT_EQ(to_string(ca_->ctx()->senderNonce), open_nonce);
    EXPECT_EQ(srv_untrusted(), open_certs);
    expect_confirmed(rsp);
  }
}

// Accepted requests' extra certificates serve their own transaction: the server holds those of
// the open one at most, whether it closes or the next request aborts it.
TEST_F(CmpServer, ServerHoldsTheCertificatesOfOneTransaction) {
  for (int i = 0; i < 50; ++i) {
    Msg genm(tsrl_cmp_genm_new(client_));
    ASSERT_TRUE(genm);
    add_fresh_certs(genm, 2);
    Msg genp = serve(genm);
    ASSERT_TRUE(genp);
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(genp.get()), TSRL_CMP_PKIBODY_GENP)
        << status_text(genp.get());
    ASSERT_EQ(srv_untrusted(), 0) << i;
  }
  EXPECT_EQ(ca_->genm_calls, 50);

  Msg first = request(TSRL_CMP_PKIBODY_IR);
  ASSERT_TRUE(first);
  add_fresh_certs(first, 2);
  ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(serve(first).get()), TSRL_CMP_PKIBODY_IP);
  const int held = srv_untrusted();
  EXPECT_EQ(held, TESSREL_sk_num(first->extraCerts));
  // Another client's enrolment aborts the open one, and its certificates go with it.
  TSRL_CMP_CTX* other = client_ctx("ecdsa", "ed25519", ca_->ca);
  ASSERT_NE(other, nullptr);
  auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
  Msg second(tsrl_cmp_certreq_new(other, TSRL_CMP_PKIBODY_IR, nullptr));
  ASSERT_TRUE(second);
  add_fresh_certs(second, 3);
  Msg rsp(TSRL_CMP_SRV_process_request(ca_->srv, second.get()));
  ASSERT_TRUE(rsp);
  ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
  EXPECT_TRUE(logged("Assuming that last transaction with ID="));
  EXPECT_EQ(srv_untrusted(), TESSREL_sk_num(second->extraCerts));
  // The fresh ones come last; the client's own certificate comes with both requests.
  const int n_first = TESSREL_sk_num(first->extraCerts);
  for (int i = n_first - 2; i < n_first; ++i)
    EXPECT_FALSE(srv_holds(static_cast<const X509*>(TESSREL_sk_value(first->extraCerts, i))));
  ASSERT_EQ(tsrl_cmp_msg_check_update(other, rsp.get(), nullptr, 0), 1);
  tsrl_cmp_ctx_set0_newCert(other, X509_dup(cert_of(rsp.get())));
  Msg conf(tsrl_cmp_certConf_new(other, 0, 0, nullptr));
  ASSERT_TRUE(conf);
  add_fresh_certs(conf, 2);
  Msg done(TSRL_CMP_SRV_process_request(ca_->srv, conf.get()));
  ASSERT_TRUE(done);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF)
      << status_text(done.get());
  EXPECT_EQ(srv_untrusted(), 0);

  // The later messages of a transaction bring certificates for their own check only: a client
  // that polls on and on grows nothing.
  ca_->polls_before_answer = 40;
  Msg wait = request(TSRL_CMP_PKIBODY_IR);
  ASSERT_TRUE(wait);
  add_fresh_certs(wait, 2);
  Msg waiting = serve(wait);
  ASSERT_EQ(status_of(waiting.get()), TSRL_CMP_PKISTATUS_waiting);
  ASSERT_TRUE(accepts(waiting));
  const int enrolment_certs = srv_untrusted();
  EXPECT_EQ(enrolment_certs, TESSREL_sk_num(wait->extraCerts));
  for (int i = 0; i < 40; ++i) {
    Msg poll(tsrl_cmp_pollReq_new(client_, 0));
    ASSERT_TRUE(poll);
    add_fresh_certs(poll, 2);
    Msg rep = serve(poll);
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rep.get()), TSRL_CMP_PKIBODY_POLLREP)
        << status_text(rep.get());
    ASSERT_TRUE(accepts(rep));
    ASSERT_EQ(srv_untrusted(), enrolment_certs) << i;
  }
}

// A client other than the enrolling one, with what each beginning request needs.
TSRL_CMP_CTX* stray_client(X509* ca, bool unprotected) {
  TSRL_CMP_CTX* other = client_ctx("ed25519", "ed25519", ca);
  if (other == nullptr) return nullptr;
  Ptr<X509> old(load_cert("ecdsa"));
  Key key(load_key("ed25519"));
  Ptr<X509_REQ> csr(X509_REQ_new());
  Ptr<X509_NAME> subject(cn_name("CMP Stray Subject"));
  if (!old || !key || !csr || !subject || TSRL_CMP_CTX_set1_oldCert(other, old.get()) != 1 ||
      X509_REQ_set_subject_name(csr.get(), subject.get()) != 1 ||
      X509_REQ_set_pubkey(csr.get(), key.get()) != 1 ||
      X509_REQ_sign(csr.get(), key.get(), nullptr) <= 0 ||
      TSRL_CMP_CTX_set1_p10CSR(other, csr.get()) != 1 ||
      (unprotected && TSRL_CMP_CTX_set_option(other, TSRL_CMP_OPT_UNPROTECTED_SEND, 1) != 1)) {
    TSRL_CMP_CTX_free(other);
    return nullptr;
  }
  return other;
}

// A request of a type that begins a transaction, built by client.
Msg beginning_request(TSRL_CMP_CTX* client, int type) {
  switch (type) {
    case TSRL_CMP_PKIBODY_RR:
      return Msg(tsrl_cmp_rr_new(client));
    case TSRL_CMP_PKIBODY_GENM:
      return Msg(tsrl_cmp_genm_new(client));
    case TSRL_CMP_PKIBODY_ERROR: {
      Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, nullptr));
      return Msg(tsrl_cmp_error_new(client, si.get(), 0, nullptr, 1));
    }
    default:
      return Msg(tsrl_cmp_certreq_new(client, type, nullptr));
  }
}

constexpr int kBeginningTypes[] = {
    TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_CR,   TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_KUR,
    TSRL_CMP_PKIBODY_RR, TSRL_CMP_PKIBODY_GENM, TSRL_CMP_PKIBODY_ERROR};

// The open transaction as the server holds it.
struct OpenState {
  std::string id, sender_nonce, recip_nonce, recipient;
  int untrusted = 0, received = 0;
  bool operator==(const OpenState&) const = default;
};

OpenState open_state(const TSRL_CMP_CTX* ctx) {
  char buf[256] = "";
  if (ctx->recipient != nullptr) X509_NAME_oneline(ctx->recipient, buf, sizeof(buf));
  return {to_string(ctx->transactionID),  to_string(ctx->senderNonce),
          to_string(ctx->recipNonce),     buf,
          TESSREL_sk_num(ctx->untrusted), ctx->untrusted_received};
}

// refused is the error answer to req as a request of its own (its transaction id, its nonce
// answered), and the server context srv still holds its open transaction as before.
void expect_own_refusal(const Msg& refused, const Msg& req, const TSRL_CMP_CTX* srv,
                        const OpenState& before) {
  ASSERT_TRUE(refused);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_TRUE(same_bytes(refused->header->transactionID, req->header->transactionID));
  EXPECT_TRUE(same_bytes(refused->header->recipNonce, req->header->senderNonce));
  EXPECT_EQ(open_state(srv), before);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(srv), -2);
}

// A stray of each beginning type whose sender is an rfc822Name, while an enrolment waits for
// its certConf: refused with its own transaction id, and the enrolment is confirmed.
TEST_F(CmpServer, StrayWithAnotherSenderFormLeavesTheOpenEnrolment) {
  for (const int type : kBeginningTypes) {
    SCOPED_TRACE(type);
    reset();
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(accepts(rsp));
    const OpenState before = open_state(ca_->ctx());
    TSRL_CMP_CTX* other = stray_client(ca_->ca, true);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    Msg stray = beginning_request(other, type);
    ASSERT_TRUE(stray);
    ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(stray.get()), type);
    ASSERT_TRUE(set_sender(stray, GEN_EMAIL, "stray@cmp.example"));
    Msg refused = serve(stray);
    expect_own_refusal(refused, stray, ca_->ctx(), before);
    EXPECT_EQ(status_text(refused.get()), "sender generalname type not supported");
    expect_confirmed(rsp);
  }
}

// One refused allocation at each point of a stray's answer (a new request with extra
// certificates, and a copy of the enrolling client's certConf with a broken signature) leaves
// the open enrolment exactly as it was; whenever an answer comes, it carries the stray's id.
TEST_F(CmpServer, StrayUnderAllocationFailureLeavesTheOpenEnrolment) {
  for (const bool own_conf : {false, true}) {
    SCOPED_TRACE(own_conf ? "certConf with a broken signature" : "unprotected ir");
    reset();
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(accepts(rsp));
    ASSERT_GT(ca_->ctx()->untrusted_received, 0);
    const OpenState before = open_state(ca_->ctx());
    TSRL_CMP_CTX* other = stray_client(ca_->ca, true);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    long refusals = 0;
    for (long n = 0;; ++n) {
      Msg stray = own_conf ? cert_conf(cert_of(rsp.get()))
                           : Msg(tsrl_cmp_certreq_new(other, TSRL_CMP_PKIBODY_IR, nullptr));
      ASSERT_TRUE(stray);
      if (own_conf) ASN1_STRING_data(stray->protection)[0] ^= 0x01;
      add_fresh_certs(stray, 2);
      bool hit = false;
      Msg answer = serve_refusing(stray, n, &hit);
      ASSERT_EQ(open_state(ca_->ctx()), before) << "allocation " << n;
      ASSERT_EQ(srv_status(), -2) << n;
      if (answer) {
        ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(answer.get()), TSRL_CMP_PKIBODY_ERROR) << n;
        if (!hit) {
          EXPECT_TRUE(same_bytes(answer->header->transactionID, stray->header->transactionID));
        }
      }
      if (!hit) break;
      ++refusals;
      ASSERT_LT(n, 5000);
    }
    EXPECT_GT(refusals, 20);
    expect_confirmed(rsp);
  }
}

// Refused signed strays leave the enrolment's checked sender certificate: with the extra
// certificates of accepted messages not kept, the client's certConf without extra certificates
// (they lie outside the protection) is validated by that certificate alone.
TEST_F(CmpServer, RefusedSignedStrayKeepsTheCheckedSenderCertificate) {
  enum class Stray { kOtherClientsPollReq, kBrokenCertConfCopy };
  for (const Stray kind : {Stray::kOtherClientsPollReq, Stray::kBrokenCertConfCopy}) {
    SCOPED_TRACE(static_cast<int>(kind));
    reset();
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ca_->ctx(), TSRL_CMP_OPT_NO_CACHE_EXTRACERTS, 1), 1);
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(accepts(rsp));
    ASSERT_EQ(srv_untrusted(), 0);
    ASSERT_NE(TSRL_CMP_CTX_get0_validatedSrvCert(ca_->ctx()), nullptr);
    TSRL_CMP_CTX* other = stray_client(ca_->ca, false);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    Msg stray;
    if (kind == Stray::kOtherClientsPollReq) {
      stray.reset(tsrl_cmp_pollReq_new(other, 0));
    } else {
      stray = cert_conf(cert_of(rsp.get()));
      ASSERT_TRUE(stray);
      ASN1_STRING_data(stray->protection)[0] ^= 0x01;
    }
    ASSERT_TRUE(stray);
    Msg refused = serve(stray);
    ASSERT_TRUE(refused);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
    EXPECT_TRUE(same_bytes(refused->header->transactionID, stray->header->transactionID));
    Msg conf = cert_conf(cert_of(rsp.get()));
    ASSERT_TRUE(conf);
    tsrl::cmp::free_certs(conf->extraCerts);
    conf->extraCerts = nullptr;
    Msg done = serve(conf);
    ASSERT_TRUE(done);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF)
        << status_text(done.get());
    EXPECT_EQ(ca_->certConf_calls, 1);
  }
}

// A certified client other than the one that opened the transaction (its certificate names
// another subject) sends a signed certConf with the transaction's id and nonces: refused, and
// the enrolling client's own certConf is answered by a pkiConf.
TEST_F(CmpServer, LaterMessageFromAnotherSenderIsRefused) {
  TSRL_CMP_CTX* other = client_of_another_subject();
  ASSERT_NE(other, nullptr);
  auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(accepts(rsp));
  const OpenState before = open_state(ca_->ctx());
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(other, rsp->header->transactionID), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(other, rsp->header->senderNonce), 1);
  tsrl_cmp_ctx_set0_newCert(other, X509_dup(cert_of(rsp.get())));
  Msg conf(tsrl_cmp_certConf_new(other, 0, 0, nullptr));
  ASSERT_TRUE(conf);
  Msg refused = serve(conf);
  ASSERT_TRUE(refused);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(refused.get()), "unexpected sender");
  EXPECT_EQ(ca_->certConf_calls, 1);
  EXPECT_EQ(open_state(ca_->ctx()), before);
  expect_confirmed(rsp);
  EXPECT_EQ(ca_->certConf_calls, 2);
}

// A byte-for-byte replay of the opening ir, and any other request that would begin a
// transaction under the open one's id, while that transaction waits for its certConf: refused
// with transactionIdInUse and its own error answer; no second certificate, the transaction as
// it was, and the client's certConf is answered by a pkiConf.
TEST_F(CmpServer, RequestUnderTheOpenTransactionIdIsRefused) {
  for (const int type : {TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_CR, TSRL_CMP_PKIBODY_P10CR,
                         TSRL_CMP_PKIBODY_KUR, TSRL_CMP_PKIBODY_RR, TSRL_CMP_PKIBODY_GENM}) {
    SCOPED_TRACE(type);
    reset();
    Msg ir = request(TSRL_CMP_PKIBODY_IR);
    ASSERT_TRUE(ir);
    Msg replay;
    if (type == TSRL_CMP_PKIBODY_IR) replay.reset(TSRL_CMP_MSG_dup(ir.get()));
    Msg rsp = serve(ir);
    ASSERT_TRUE(accepts(rsp));
    const OpenState before = open_state(ca_->ctx());
    TSRL_CMP_CTX* other = stray_client(ca_->ca, false);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    if (!replay) {
      ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(other, rsp->header->transactionID), 1);
      replay = beginning_request(other, type);
    }
    ASSERT_TRUE(replay);
    log_lines().clear();
    Msg refused = serve(replay);
    expect_own_refusal(refused, replay, ca_->ctx(), before);
    EXPECT_EQ(status_of(refused.get()), TSRL_CMP_PKISTATUS_rejection);
    EXPECT_EQ(fail_info_of(refused.get()), 1 << TSRL_CMP_PKIFAILUREINFO_transactionIdInUse);
    EXPECT_FALSE(logged("Assuming that last transaction"));
    EXPECT_EQ(ca_->cert_calls, 1);
    EXPECT_EQ(ca_->rr_calls + ca_->genm_calls, 0);
    expect_confirmed(rsp);
  }
}

// A certConf and a pollReq of the open transaction whose recipNonce is not the server's last
// senderNonce (an older answer's, or none) are refused, and the transaction goes on.
TEST_F(CmpServer, ContinuingMessageMustAnswerTheLastNonce) {
  for (const bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "pollReq" : "certConf");
    reset();
    ca_->polls_before_answer = polling ? 1 : 0;
    Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(accepts(rsp));
    const OpenState before = open_state(ca_->ctx());
    for (const char* nonce : {"an older answer's nonce", ""}) {
      SCOPED_TRACE(nonce);
      Msg stale = polling ? Msg(tsrl_cmp_pollReq_new(client_, 0)) : cert_conf(cert_of(rsp.get()));
      ASSERT_TRUE(stale);
      Ptr<ASN1_STRING> value(*nonce != '\0' ? octets(nonce) : nullptr);
      ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1(&stale->header->recipNonce, value.get()), 1);
      reprotect(stale);
      Msg refused = serve(stale);
      ASSERT_TRUE(refused);
      EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(refused.get()), TSRL_CMP_PKIBODY_ERROR);
      EXPECT_EQ(status_text(refused.get()), "recipnonce unmatched");
      EXPECT_EQ(open_state(ca_->ctx()), before);
    }
    EXPECT_EQ(ca_->certConf_calls + ca_->poll_calls, 0);
    if (polling) {
      Msg rep = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
      ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rep.get()), TSRL_CMP_PKIBODY_POLLREP)
          << status_text(rep.get());
      ASSERT_TRUE(accepts(rep));
      rsp = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
      ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP)
          << status_text(rsp.get());
      ASSERT_TRUE(accepts(rsp));
    }
    expect_confirmed(rsp);
  }
}

// A client that gives up polling with an error message ends its transaction: the server stops
// polling, and the next client enrols.
TEST_F(CmpServer, PollerThatGivesUpEndsPolling) {
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "delayed delivery" : "waiting from the issuing callback");
    reset();
    if (delayed)
      ca_->delay = 1;
    else
      ca_->polls_before_answer = 1;
    Msg wait = serve(request(TSRL_CMP_PKIBODY_IR));
    ASSERT_TRUE(tsrl_cmp_is_error_with_waiting(wait.get()) ||
                status_of(wait.get()) == TSRL_CMP_PKISTATUS_waiting);
    ASSERT_TRUE(accepts(wait));
    Ptr<TSRL_CMP_PKISI> si(
        TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, "polling aborted"));
    Msg gave_up(tsrl_cmp_error_new(client_, si.get(), 0, "by application", 0));
    ASSERT_TRUE(gave_up);
    Msg done = serve(gave_up);
    ASSERT_TRUE(done);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(done.get()), TSRL_CMP_PKIBODY_PKICONF)
        << status_text(done.get());
    EXPECT_TRUE(accepts(done));
    EXPECT_EQ(ca_->error_calls, 1);
    EXPECT_EQ(srv_status(), -1);
    ca_->delay = 0;
    TSRL_CMP_CTX* other = client_ctx("ed25519", "ed25519", ca_->ca);
    ASSERT_NE(other, nullptr);
    auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
    expect_enrols(other);
  }
}

// One refused allocation at each point of an ir's handling while the delayed-delivery callback
// defers it ("waiting") or rejects it: no certificate is issued; the server polls exactly when
// the answer was the waiting error message (a newcomer is refused, the client polls and gets its
// certificate); and then another client enrols.
TEST_F(CmpServer, DelayedAnswerUnderAllocationFailureIssuesNothing) {
  for (const int delay : {1, -1}) {
    SCOPED_TRACE(delay == 1 ? "waiting" : "reject");
    long refusals = 0;
    for (long n = 0;; ++n) {
      reset();
      ca_->delay = delay;
      Msg ir = request(TSRL_CMP_PKIBODY_IR);
      ASSERT_TRUE(ir);
      bool hit = false;
      Msg answer = serve_refusing(ir, n, &hit);
      ASSERT_EQ(ca_->cert_calls, 0) << "allocation " << n;
      if (answer) {
        ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(answer.get()), TSRL_CMP_PKIBODY_ERROR) << n;
      }
      const bool waiting = answer && tsrl_cmp_is_error_with_waiting(answer.get());
      ASSERT_TRUE(waiting || delay != 1 || hit) << n;
      ca_->delay = 0;
      TSRL_CMP_CTX* other = client_ctx("ed25519", "ed25519", ca_->ca);
      ASSERT_NE(other, nullptr);
      auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });
      if (waiting) {
        Msg newcomer(tsrl_cmp_certreq_new(other, TSRL_CMP_PKIBODY_IR, nullptr));
        Msg refused = serve(newcomer);
        ASSERT_EQ(status_text(refused.get()), "expected pollreq") << n;
        ASSERT_TRUE(accepts(answer));
        Msg rsp = serve(Msg(tsrl_cmp_pollReq_new(client_, 0)));
        ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP) << n;
        // The application's copy of the held request, made short of memory, may not pass the
        // proof-of-possession check any more: then the ip is a rejection.
        if (cert_of(rsp.get()) != nullptr) {
          ASSERT_TRUE(accepts(rsp));
          expect_confirmed(rsp);
        }
        ASSERT_EQ(TSRL_CMP_CTX_reinit(other), 1);
      }
      expect_enrols(other);
      if (HasFatalFailure() || HasNonfatalFailure()) FAIL() << "allocation " << n;
      if (!hit) break;
      ++refusals;
      ASSERT_LT(n, 5000);
    }
    EXPECT_GT(refusals, 100);
  }
}

// One refused allocation at each point of a signed ir's check and answer: the answer never
// blames the client's certificate or the request's protection for the server's short memory.
// A refusal names the allocation's reason, or the codec's where it stands alone (a refused
// reallocation records none).
TEST_F(CmpServer, SenderCheckUnderAllocationFailureGivesTheAllocationsReason) {
  long malloc_answers = 0;
  for (long n = 0;; ++n) {
    reset();
    Msg ir = request(TSRL_CMP_PKIBODY_IR);
    ASSERT_TRUE(ir);
    bool hit = false;
    Msg answer = serve_refusing(ir, n, &hit);
    const std::string text = answer ? status_text(answer.get()) : "";
    ASSERT_TRUE(text.empty() || text == "malloc failure" || text == "nested asn1 error")
        << "allocation " << n << ": " << text;
    if (hit && text == "malloc failure") ++malloc_answers;
    if (!hit) {
      ASSERT_EQ(TSRL_CMP_MSG_get_bodytype(answer.get()), TSRL_CMP_PKIBODY_IP);
      break;
    }
    ASSERT_LT(n, 5000);
  }
  EXPECT_GT(malloc_answers, 50);
}

// Untrusted certificates the server was given stay through refused and accepted requests, new
// transactions and aborted ones: only what the clients sent goes.
TEST_F(CmpServer, ConfiguredUntrustedCertificatesStay) {
  TESSREL_STACK* given = TESSREL_sk_new_null();
  ASSERT_NE(given, nullptr);
  auto free_given = scope_exit([&] { tsrl::cmp::free_certs(given); });
  {
    Key key(load_key("ecdsa"));
    Ptr<X509_NAME> name(cn_name("Configured Untrusted"));
    for (long serial = 9000; serial < 9003; ++serial) {
      X509* cert = issue(ca_->ca, ca_->ca_key, key.get(), name.get(), serial);
      ASSERT_NE(cert, nullptr);
      ASSERT_GT(TESSREL_sk_push(given, cert), 0);
    }
  }
  ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ca_->ctx(), given), 1);
  auto all_there = [&](const char* when) {
    for (int i = 0; i < TESSREL_sk_num(given); ++i)
      EXPECT_TRUE(srv_holds(static_cast<const X509*>(TESSREL_sk_value(given, i))))
          << when << ": configured certificate " << i;
  };
  TSRL_CMP_CTX* other = stray_client(ca_->ca, false);
  ASSERT_NE(other, nullptr);
  auto free_other = scope_exit([&] { TSRL_CMP_CTX_free(other); });

  // Each request brings two certificates of its own; its answer has the type given.
  auto step = [&](Msg req, int answer_type, const char* when) {
    EXPECT_TRUE(req) << when;
    add_fresh_certs(req, 2);
    Msg rsp = serve(req);
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), answer_type) << when;
    all_there(when);
    return rsp;
  };
  auto broken = [](Msg req) {
    if (req && req->protection != nullptr) ASN1_STRING_data(req->protection)[0] ^= 0x01;
    return req;
  };
  // A transaction without one open, accepted and closed at once.
  step(Msg(tsrl_cmp_genm_new(client_)), TSRL_CMP_PKIBODY_GENP, "genm");
  // An enrolment with polling; refused strays, new and continuing, while it is open.
  ca_->polls_before_answer = 1;
  ASSERT_TRUE(accepts(step(request(TSRL_CMP_PKIBODY_IR), TSRL_CMP_PKIBODY_IP, "ir")));
  step(broken(Msg(tsrl_cmp_certreq_new(other, TSRL_CMP_PKIBODY_IR, nullptr))),
       TSRL_CMP_PKIBODY_ERROR, "refused ir");
  step(Msg(tsrl_cmp_pollReq_new(other, 0)), TSRL_CMP_PKIBODY_ERROR, "refused pollReq");
  ASSERT_TRUE(
      accepts(step(Msg(tsrl_cmp_pollReq_new(client_, 0)), TSRL_CMP_PKIBODY_POLLREP, "pollReq")));
  Msg ip = step(Msg(tsrl_cmp_pollReq_new(client_, 0)), TSRL_CMP_PKIBODY_IP, "last pollReq");
  ASSERT_TRUE(accepts(ip));
  step(cert_conf(cert_of(ip.get())), TSRL_CMP_PKIBODY_PKICONF, "certConf");
  // An enrolment that another client's accepted request aborts.
  ca_->polls_before_answer = 0;
  ASSERT_TRUE(accepts(step(request(TSRL_CMP_PKIBODY_IR), TSRL_CMP_PKIBODY_IP, "second ir")));
  step(Msg(tsrl_cmp_certreq_new(other, TSRL_CMP_PKIBODY_CR, nullptr)), TSRL_CMP_PKIBODY_CP,
       "aborting cr");
  step(Msg(tsrl_cmp_genm_new(client_)), TSRL_CMP_PKIBODY_GENP, "genm at the end");
  EXPECT_EQ(srv_untrusted(), TESSREL_sk_num(given));
}

TEST_F(CmpServer, MissingCallbackIsUnsupported) {
  ASSERT_EQ(TSRL_CMP_SRV_CTX_init(ca_->srv, ca_.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            1);
  Msg rsp = serve(request(TSRL_CMP_PKIBODY_IR));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_ERROR);
  EXPECT_EQ(status_text(rsp.get()), "unsupported pkibody");
}

TEST_F(CmpServer, InProcessTransferNeedsTheServer) {
  Msg req = request(TSRL_CMP_PKIBODY_IR);
  ERR_clear_error();
  EXPECT_EQ(TSRL_CMP_CTX_server_perform(client_, req.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_TRANSFER_ERROR));
  EXPECT_EQ(TSRL_CMP_CTX_server_perform(nullptr, req.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb_arg(client_, ca_->srv), 1);
  Msg rsp(TSRL_CMP_CTX_server_perform(client_, req.get()));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(rsp.get()), TSRL_CMP_PKIBODY_IP);
}

TEST_F(CmpServer, NullArguments) {
  const int null_arg = CMP_R_NULL_ARGUMENT;
  ERR_clear_error();
  EXPECT_EQ(
      TSRL_CMP_SRV_CTX_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  EXPECT_EQ(TSRL_CMP_SRV_CTX_init_trans(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  EXPECT_EQ(TSRL_CMP_SRV_CTX_get0_cmp_ctx(nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  EXPECT_EQ(TSRL_CMP_SRV_CTX_get0_custom_ctx(nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  for (auto set :
       {TSRL_CMP_SRV_CTX_set_send_unprotected_errors, TSRL_CMP_SRV_CTX_set_accept_unprotected,
        TSRL_CMP_SRV_CTX_set_accept_raverified, TSRL_CMP_SRV_CTX_set_grant_implicit_confirm}) {
    EXPECT_EQ(set(nullptr, 1), 0);
    EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  }
  EXPECT_EQ(TSRL_CMP_SRV_process_request(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  EXPECT_EQ(TSRL_CMP_SRV_process_request(ca_->srv, nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, null_arg));
  TSRL_CMP_SRV_CTX_free(nullptr);
  EXPECT_EQ(TSRL_CMP_SRV_CTX_get0_custom_ctx(ca_->srv), ca_.get());
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ca_->ctx()), -1);
}

}  // namespace
}  // namespace tsrl::test::cmp
