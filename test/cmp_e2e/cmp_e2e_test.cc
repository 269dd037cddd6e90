// The CMP client against the CMP server, in one process (the server as the client's transfer
// callback) and over HTTP on 127.0.0.1 (the library's HTTP transfer against a server loop of
// the test): enrolment of every kind with signature and MAC protection, confirmation, polling,
// revocation, general messages, rejections and error messages. The HTTP server loop runs on a
// std::thread of the test (cmp_e2e/cmp_http_loop.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cmp_e2e/cmp_http_loop.h"
#include "cmp_server/cmp_srv_mock.h"
#include "support/socket_fixture.h"

namespace tsrl::test::cmp {
namespace {

enum class Transport { kInProcess, kHttp };

// The newest error has this CMP reason (and its data holds text); the queue emptied.
bool newest_is(int reason, const char* text = "") {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  const bool ok = ERR_GET_LIB(e) == ERR_LIB_CMP && ERR_GET_REASON(e) == reason &&
                  (*text == '\0' || (data != nullptr && std::strstr(data, text) != nullptr));
  ERR_clear_error();
  return ok;
}

// The client's task has a socket interface of its own (the HTTP transfer needs one).
class CmpEndToEnd : public SocketTest, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    log_lines().clear();
    log_result() = 1;
    ASSERT_NO_FATAL_FAILURE(start("rsa"));
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(client_);
    client_ = nullptr;
    loop_.reset();
    ca_.reset();
    ERR_clear_error();
    SocketTest::TearDown();
  }
  bool http() const { return GetParam() == Transport::kHttp; }

  // A server signing with signer's credentials, and its transport.
  void start(const char* signer) {
    loop_.reset();
    ca_ = std::make_unique<MockCa>();
    ASSERT_TRUE(ca_->init(signer));
    ca_->check_after = 0;
    if (http()) {
      ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ca_->ctx(), record_server_log), 1);
      loop_ = std::make_unique<CmpHttpLoop>(*opener_, ca_->srv);
      ASSERT_NE(loop_->port(), 0);
    }
  }
  // A client signing with signer's credentials, asking for new_kind's key to be certified.
  void client(const char* signer, const char* new_kind = "ed25519") {
    TSRL_CMP_CTX_free(client_);
    client_ = client_ctx(signer, new_kind, ca_->ca);
    ASSERT_NE(client_, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG), 1);
    if (http()) {
      ASSERT_EQ(TSRL_CMP_CTX_set1_server(client_, "127.0.0.1"), 1);
      ASSERT_EQ(TSRL_CMP_CTX_set_serverPort(client_, loop_->port()), 1);
      ASSERT_EQ(TSRL_CMP_CTX_set1_serverPath(client_, "/pkix/"), 1);
      ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_MSG_TIMEOUT, 30), 1);
    } else {
      ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb(client_, TSRL_CMP_CTX_server_perform), 1);
      ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb_arg(client_, ca_->srv), 1);
    }
    // What the test set up in the server is seen by the server's task.
    sync();
  }
  // Orders the test's and the server's work on the server context (both ways) over HTTP.
  void sync() const {
    if (loop_) loop_->sync();
  }
  int srv_status() const {
    sync();
    return TSRL_CMP_CTX_get_status(ca_->ctx());
  }
  // The certificate the client got is the one the CA issued, for the client's new key.
  void expect_issued(const X509* cert, const char* new_kind) {
    sync();
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(ca_->issued, nullptr);
    EXPECT_EQ(X509_cmp(cert, ca_->issued), 0);
    Key key(load_key(new_kind));
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert), key.get()), 1);
    EXPECT_EQ(X509_verify(const_cast<X509*>(cert), X509_get0_pubkey(ca_->ca)), 1);
  }
  bool logged(const std::string& text) const {
    for (const LogLine& l : log_lines())
      if (l.msg.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<MockCa> ca_;
  std::unique_ptr<CmpHttpLoop> loop_;
  TSRL_CMP_CTX* client_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Transports, CmpEndToEnd,
                         ::testing::Values(Transport::kInProcess, Transport::kHttp),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::kHttp ? "Http" : "InProcess";
                         });

TEST_P(CmpEndToEnd, EnrolmentOfEveryKindWithEverySigner) {
  struct Case {
    int type;
    const char* server;
    const char* signer;
    const char* new_kind;
  };
  const Case cases[] = {
      {TSRL_CMP_PKIBODY_IR, "rsa", "rsa", "ecdsa"},
      {TSRL_CMP_PKIBODY_IR, "ecdsa", "ecdsa", "ed25519"},
      {TSRL_CMP_PKIBODY_IR, "ed25519", "ed25519", "rsa"},
      {TSRL_CMP_PKIBODY_CR, "rsa", "ed448", "ecdsa"},
      {TSRL_CMP_PKIBODY_CR, "ed448", "ecdsa", "ed448"},
      {TSRL_CMP_PKIBODY_KUR, "ecdsa", "rsa", "ed25519"},
      {TSRL_CMP_PKIBODY_KUR, "rsa", "ed25519", "ecdsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.server + " " + c.signer + " " + c.new_kind);
    ASSERT_NO_FATAL_FAILURE(start(c.server));
    ASSERT_NO_FATAL_FAILURE(client(c.signer, c.new_kind));
    X509* cert = TSRL_CMP_exec_certreq(client_, c.type, nullptr);
    ASSERT_NE(cert, nullptr) << last_error();
    expect_issued(cert, c.new_kind);
    EXPECT_EQ(TSRL_CMP_CTX_get_status(client_), TSRL_CMP_PKISTATUS_accepted);
    sync();
    EXPECT_EQ(ca_->cert_calls, 1);
    EXPECT_EQ(ca_->certConf_calls, 1);
    EXPECT_EQ(ca_->certConf_status, TSRL_CMP_PKISTATUS_accepted);
    EXPECT_EQ(srv_status(), -1);
    // The CA certificate came as caPubs (ir only) and in the chain.
    TESSREL_STACK* caPubs = TSRL_CMP_CTX_get1_caPubs(client_);
    EXPECT_EQ(TESSREL_sk_num(caPubs) == 1, c.type == TSRL_CMP_PKIBODY_IR);
    TESSREL_sk_pop_free(caPubs, [](void* x) { X509_free(static_cast<X509*>(x)); });
    if (http()) {
      EXPECT_EQ(loop_->served(), 2);
    }
  }
}

TEST_P(CmpEndToEnd, MacProtectionBothWays) {
  const std::string secret = "pass phrase of the test";
  ASSERT_TRUE(set_secret(ca_->ctx(), "client-ref", secret));
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  ASSERT_TRUE(set_secret(client_, "client-ref", secret));
  X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr);
  ASSERT_NE(cert, nullptr) << last_error();
  expect_issued(cert, "ed25519");

  // A wrong secret on the client: the server refuses the request.
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  ASSERT_TRUE(set_secret(client_, "client-ref", "another secret"));
  EXPECT_EQ(TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  ERR_clear_error();
  sync();
  EXPECT_EQ(ca_->cert_calls, 1);
}

TEST_P(CmpEndToEnd, Pkcs10Request) {
  ASSERT_NO_FATAL_FAILURE(client("ecdsa", "rsa"));
  Key key(load_key("rsa"));
  Ptr<X509_REQ> csr(X509_REQ_new());
  Ptr<X509_NAME> subject(cn_name("CMP PKCS10 Subject"));
  ASSERT_EQ(X509_REQ_set_subject_name(csr.get(), subject.get()), 1);
  ASSERT_EQ(X509_REQ_set_pubkey(csr.get(), key.get()), 1);
  ASSERT_GT(X509_REQ_sign(csr.get(), key.get(), EVP_sha256()), 0);
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(client_, 1, nullptr), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(client_, csr.get()), 1);
  X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_P10CR, nullptr);
  ASSERT_NE(cert, nullptr) << last_error();
  expect_issued(cert, "rsa");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), subject.get()), 0);
  sync();
  EXPECT_TRUE(ca_->had_p10cr);
  EXPECT_EQ(ca_->last_certReqId, -1);
  EXPECT_EQ(ca_->certConf_id, -1);
}

TEST_P(CmpEndToEnd, ImplicitConfirmation) {
  ASSERT_EQ(TSRL_CMP_SRV_CTX_set_grant_implicit_confirm(ca_->srv, 1), 1);
  ASSERT_NO_FATAL_FAILURE(client("rsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_IMPLICIT_CONFIRM, 1), 1);
  X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_CR, nullptr);
  ASSERT_NE(cert, nullptr) << last_error();
  expect_issued(cert, "ed25519");
  sync();
  EXPECT_EQ(ca_->certConf_calls, 0);
  EXPECT_EQ(srv_status(), -1);
  if (http()) {
    EXPECT_EQ(loop_->served(), 1);
  }
}

TEST_P(CmpEndToEnd, WaitingThenPolling) {
  ca_->polls_before_answer = 2;
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr);
  ASSERT_NE(cert, nullptr) << last_error();
  expect_issued(cert, "ed25519");
  sync();
  EXPECT_EQ(ca_->poll_calls, 3);
  EXPECT_EQ(ca_->cert_calls, 2);
  EXPECT_EQ(ca_->certConf_calls, 1);
  EXPECT_TRUE(logged("received 'waiting' PKIStatus, starting to poll for response"));

  // The application polls itself: -1 with the wait until the answer is there.
  ASSERT_NO_FATAL_FAILURE(start("rsa"));
  ca_->polls_before_answer = 1;
  ca_->check_after = 3;
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  int check_after = -1;
  EXPECT_EQ(TSRL_CMP_try_certreq(client_, TSRL_CMP_PKIBODY_CR, nullptr, &check_after), -1);
  EXPECT_EQ(check_after, 3);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(client_), TSRL_CMP_PKISTATUS_waiting);
  EXPECT_EQ(TSRL_CMP_try_certreq(client_, TSRL_CMP_PKIBODY_CR, nullptr, &check_after), 1)
      << last_error();
  expect_issued(TSRL_CMP_CTX_get0_newCert(client_), "ed25519");
}

TEST_P(CmpEndToEnd, DelayedDelivery) {
  ca_->delay = 1;
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr);
  ASSERT_NE(cert, nullptr) << last_error();
  expect_issued(cert, "ed25519");
  sync();
  EXPECT_EQ(ca_->delay_calls, 1);
  EXPECT_EQ(ca_->poll_calls, 1);
  EXPECT_EQ(srv_status(), -1);
}

TEST_P(CmpEndToEnd, Rejection) {
  ca_->cert_status = TSRL_CMP_PKISTATUS_rejection;
  ca_->cert_fail_info = 1 << 19;  // badCertTemplate
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  EXPECT_EQ(TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(newest_is(CMP_R_REQUEST_REJECTED_BY_SERVER));
  EXPECT_EQ(TSRL_CMP_CTX_get_status(client_), TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(client_), 1 << 19);
  const TESSREL_STACK* texts = TSRL_CMP_CTX_get0_statusString(client_);
  ASSERT_EQ(TESSREL_sk_num(texts), 1);
  EXPECT_EQ(to_string(static_cast<ASN1_STRING*>(TESSREL_sk_value(texts, 0))), "refused by test CA");
}

TEST_P(CmpEndToEnd, ErrorMessageFromTheServer) {
  // A server without a certificate-request callback answers with an error message.
  ASSERT_EQ(TSRL_CMP_SRV_CTX_init(ca_->srv, ca_.get(), nullptr, MockCa::rr, MockCa::genm,
                                  MockCa::error, MockCa::certConf, MockCa::pollReq),
            1);
  ASSERT_NO_FATAL_FAILURE(client("rsa"));
  EXPECT_EQ(TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(newest_is(CMP_R_RECEIVED_ERROR, "unsupported pkibody"));
  EXPECT_EQ(TSRL_CMP_CTX_get_status(client_), TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(client_), 1 << 2);
  const TESSREL_STACK* texts = TSRL_CMP_CTX_get0_statusString(client_);
  ASSERT_EQ(TESSREL_sk_num(texts), 1);
  EXPECT_EQ(to_string(static_cast<ASN1_STRING*>(TESSREL_sk_value(texts, 0))),
            "unsupported pkibody");
}

// Over HTTP, a server that says keep-alive but ends each body with the close: the certConf
// after the ip goes over a new connection (RFC 9112 section 9.3).
TEST_P(CmpEndToEnd, ABodyEndedByTheCloseEndsTheConnection) {
  if (http()) loop_->end_bodies_by_close();
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr);
  ASSERT_NE(cert, nullptr) << last_error();
  expect_issued(cert, "ed25519");
  sync();
  EXPECT_EQ(ca_->certConf_calls, 1);
  if (http()) {
    EXPECT_EQ(loop_->served(), 2);
  }
}

// A first enrolment in 3GPP mode: the client trusts no CA, the ip brings the self-signed CA
// among its extra certificates. The server's answer to the certConf, a pkiConf or an error
// message, is signed by the sender the ip validated and verifies within the transaction.
TEST_P(CmpEndToEnd, ThirdGenerationEnrolmentWithConfirmation) {
  struct Case {
    const char* name;
    bool certConf_ok;
  };
  for (const Case c : {Case{"pkiConf", true}, Case{"error message", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start("rsa"));
    ca_->certConf_ok = c.certConf_ok;
    TESSREL_STACK* anchor = TESSREL_sk_new_null();
    ASSERT_EQ(TESSREL_sk_push(anchor, ca_->ca), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_extraCertsOut(ca_->ctx(), anchor), 1);
    TESSREL_sk_free(anchor);
    ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
    ASSERT_EQ(TSRL_CMP_CTX_set0_trustedStore(client_, X509_STORE_new()), 1);
    // Without the mode nothing validates the ip.
    EXPECT_EQ(TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
    EXPECT_TRUE(newest_is(CMP_R_ERROR_VALIDATING_PROTECTION));
    ASSERT_EQ(TSRL_CMP_CTX_reinit(client_), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(client_, TSRL_CMP_OPT_TRUST_IP_EXTRACERTS, 1), 1);
    X509* cert = TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr);
    sync();
    EXPECT_EQ(ca_->certConf_calls, 1);
    if (c.certConf_ok) {
      ASSERT_NE(cert, nullptr) << last_error();
      expect_issued(cert, "ed25519");
      EXPECT_EQ(TSRL_CMP_CTX_get_status(client_), TSRL_CMP_PKISTATUS_accepted);
    } else {
      EXPECT_EQ(cert, nullptr);
      EXPECT_TRUE(newest_is(CMP_R_RECEIVED_ERROR));
    }
    EXPECT_EQ(srv_status(), -1);
  }
}

TEST_P(CmpEndToEnd, ClientRejectsTheNewCertificate) {
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set_certConf_cb(client_,
                                         [](TSRL_CMP_CTX*, X509*, int, const char** text) {
                                           *text = "not wanted";
                                           return 1 << 7;  // incorrectData
                                         }),
            1);
  EXPECT_EQ(TSRL_CMP_exec_certreq(client_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(newest_is(CMP_R_CERTIFICATE_NOT_ACCEPTED, "not wanted"));
  sync();
  EXPECT_EQ(ca_->certConf_calls, 1);
  EXPECT_EQ(ca_->certConf_status, TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(srv_status(), -1);
}

TEST_P(CmpEndToEnd, Revocation) {
  Ptr<X509> old(load_cert("ecdsa"));
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(client_, old.get()), 1);
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(client_), 1) << last_error();
  sync();
  EXPECT_EQ(ca_->rr_calls, 1);
  EXPECT_EQ(ca_->rr_serial, "2");
  EXPECT_EQ(srv_status(), -1);

  ca_->rr_status = TSRL_CMP_PKISTATUS_rejection;
  ASSERT_NO_FATAL_FAILURE(client("ecdsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(client_, old.get()), 1);
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(client_), 0);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(client_), TSRL_CMP_PKISTATUS_rejection);
  ERR_clear_error();
}

TEST_P(CmpEndToEnd, GeneralMessage) {
  ca_->genp_texts = {"first", "second"};
  ASSERT_NO_FATAL_FAILURE(client("ed25519"));
  ASSERT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(
                client_, TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_caCerts), nullptr)),
            1);
  TESSREL_STACK* items = TSRL_CMP_exec_GENM_ses(client_);
  ASSERT_NE(items, nullptr) << last_error();
  ASSERT_EQ(TESSREL_sk_num(items), 2);
  const auto* second = static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_value(items, 1));
  EXPECT_EQ(to_string(TSRL_CMP_ITAV_get0_value(second)->value.utf8string), "second");
  TESSREL_sk_pop_free(items, [](void* x) { TSRL_CMP_ITAV_free(static_cast<TSRL_CMP_ITAV*>(x)); });
  sync();
  EXPECT_EQ(ca_->genm_items, 1);
  EXPECT_EQ(srv_status(), -1);
}

}  // namespace
}  // namespace tsrl::test::cmp
