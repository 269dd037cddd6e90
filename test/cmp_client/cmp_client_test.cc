// The client transactions against a scripted server: enrolment of each kind with confirmation,
// implicit confirmation, polling and its limits, rejections, error messages, revocation and
// general messages.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "cmp_client/cmp_client_fixture.h"
#include "support/alloc_sweep.h"

namespace tsrl::test::cmp {
namespace {

// Failure bits are read as an integer in which bit n of the failure bit string has the value 1 <<
// n, so bit 7 reads as 128 and bit 2 as 4. The tests pass bit numbers when they build an answer
// and compare with these masks when they read one back.
constexpr int kIncorrectData = 1 << 7;
constexpr int kBadRequest = 1 << 2;

// Reads the first entry of a certConf. The union member is used without looking at the body type,
// so m must be a certConf with at least one entry. An entry without statusInfo counts as accepted:
// it gives status 0 and failure information 0, just like one that spells the acceptance out.
int certconf_status(const TSRL_CMP_MSG* m, int* rid, int* fail_info) {
  const auto* cs =
      static_cast<const TSRL_CMP_CERTSTATUS*>(TESSREL_sk_value(m->body->value.certConf, 0));
  *rid = static_cast<int>(ASN1_INTEGER_get(cs->certReqId));
  *fail_info = cs->statusInfo != nullptr ? tsrl_cmp_pkisi_get_pkifailureinfo(cs->statusInfo) : 0;
  return cs->statusInfo != nullptr ? tsrl_cmp_pkisi_get_status(cs->statusInfo) : 0;
}

struct EnrolCase {
  int req_type, resp_type;
  const char* key;
};

class EnrolTest : public ClientTest, public ::testing::WithParamInterface<EnrolCase> {};

// Each request kind with each key type is answered, confirmed and its certificate kept.
TEST_P(EnrolTest, EnrolsAndConfirms) {
  const EnrolCase c = GetParam();
  Ptr<X509> cert(cert_of(std::string("ee_") + c.key));
  Ptr<X509> ca(cert_of("ca"));
  ASSERT_TRUE(cert && ca);
  // A PKCS#10 request has no certReqId of its own, so its response and its certConf carry -1; the
  // other kinds number their single request 0.
  const long rid = c.req_type == TSRL_CMP_PKIBODY_P10CR ? -1 : 0;
  if (c.req_type == TSRL_CMP_PKIBODY_P10CR) {
    Ptr<X509_REQ> csr(load_der("req.der", d2i_X509_REQ));
    ASSERT_TRUE(csr);
    TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get());
  } else {
    enrol_with(c.key);
  }
  // A key update has to name the certificate it replaces. The test uses the same certificate as
  // the old one and as the one issued, which is enough for the message flow.
  if (c.req_type == TSRL_CMP_PKIBODY_KUR) TSRL_CMP_CTX_set1_oldCert(ctx_, cert.get());
  // Capturing by reference works because the answer runs inside the exec call below, while these
  // locals are still alive. The CA goes in twice, as caPubs and as an extra certificate, so that
  // the checks on both lists at the end have something to work on.
  script_.then([&](Script& s, const TSRL_CMP_MSG* req) {
    return s.reply(req,
                   certrep_body(c.resp_type, rid, status_info(TSRL_CMP_PKISTATUS_accepted),
                                cert.get(), ca.get()),
                   false, false, ca.get());
  });
  script_.then(pkiconf());
  X509* got = TSRL_CMP_exec_certreq(ctx_, c.req_type, nullptr);
  // Taken before the assertion so that a failure can print the last reason recorded, or 0 when the
  // queue was empty.
  const auto errs = take_errors();
  ASSERT_NE(got, nullptr) << (errs.empty() ? 0 : errs.back().reason);
  EXPECT_EQ(X509_cmp(got, cert.get()), 0);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_accepted);
  // Asserted, not just expected, because the code below reads requests[1] as a certConf.
  ASSERT_EQ(script_.types, (std::vector<int>{c.req_type, TSRL_CMP_PKIBODY_CERTCONF}));
  // 9 is a value that neither output may have afterwards, so an output that was never written
  // shows up as a failure.
  int crid = 9, fail_info = 9;
  EXPECT_EQ(certconf_status(script_.requests[1].get(), &crid, &fail_info),
            TSRL_CMP_PKISTATUS_accepted);
  EXPECT_EQ(crid, rid);
  EXPECT_EQ(fail_info, 0);
  // caPubs kept; the chain built from the received extra certificates holds neither the new
  // certificate nor the self-signed CA.
  TESSREL_STACK* ca_pubs = TSRL_CMP_CTX_get1_caPubs(ctx_);
  ASSERT_EQ(TESSREL_sk_num(ca_pubs), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(ca_pubs, 0)), ca.get()), 0);
  // The caller owns both the list and its certificates, so the elements are freed along with it.
  TESSREL_sk_pop_free(ca_pubs, [](void* x) { X509_free(static_cast<X509*>(x)); });
  TESSREL_STACK* chain = TSRL_CMP_CTX_get1_newChain(ctx_);
  // An empty chain comes back as a list with no elements, not as null.
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 0);
  // Freeing the list alone is enough here, since the line above has checked that it holds no
  // certificates.
  TESSREL_sk_free(chain);
  EXPECT_TRUE(
      logged(TSRL_CMP_LOG_DEBUG, "success building approximate chain for newly enrolled cert"));
}

// The response type is spelled out per case because it is not always the request type plus one:
// ir, cr and kur are followed by ip, cp and kup, but p10cr is answered with a cp.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EnrolTest,
    ::testing::Values(EnrolCase{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_IP, "rsa"},
                      EnrolCase{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_IP, "ed25519"},
                      EnrolCase{TSRL_CMP_PKIBODY_CR, TSRL_CMP_PKIBODY_CP, "ecdsa"},
                      EnrolCase{TSRL_CMP_PKIBODY_KUR, TSRL_CMP_PKIBODY_KUP, "ecdsa"},
                      EnrolCase{TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_CP, "ecdsa"}));

// Enrols with the EC key and has the server issue the matching certificate held in cert_. A test
// that wants another certificate issued replaces cert_ before it calls ip(), which takes the
// pointer at that moment.
class CertReqTest : public ClientTest {
 protected:
  // The base class comes first because it makes ctx_, which enrol_with writes the key and subject
  // into.
  void SetUp() override {
    ClientTest::SetUp();
    cert_.reset(cert_of("ee_ecdsa"));
    ASSERT_TRUE(cert_);
    enrol_with("ecdsa");
  }
  // The certificate is freed before the base class tears down. Left to the destructor of the
  // fixture, it would be freed only after OpenerTest::TearDown has run, and objects of the library
  // have to go while it is still open.
  void TearDown() override {
    cert_.reset();
    ClientTest::TearDown();
  }
  // Makes an answer with one certificate response for certReqId 0, so it does not fit a p10cr. The
  // certificate is borrowed from cert_ and duplicated for each message, so cert_ must stay
  // unchanged until the answer has been given. text is kept as a bare pointer; the tests pass
  // string literals.
  Answer ip(int status, std::initializer_list<int> bits = {}, const char* text = nullptr,
            int type = TSRL_CMP_PKIBODY_IP, bool implicit = false) {
    X509* cert = cert_.get();
    // The bits are copied because the array behind an initializer_list is gone when ip() returns,
    // while the answer runs later. It is also why the status is built by hand below: status_info
    // takes an initializer_list, which cannot be made from a vector.
    std::vector<int> b(bits);
    return [=](Script& s, const TSRL_CMP_MSG* req) {
      auto* si = TSRL_CMP_PKISI_new();
      ASN1_INTEGER_set(si->status, status);
      if (text != nullptr) si->statusString = texts({text});
      for (int bit : b) {
        // Made on the first bit, so a status without bits has no failInfo at all instead of an
        // empty one.
        if (si->failInfo == nullptr) si->failInfo = ASN1_BIT_STRING_new();
        ASN1_BIT_STRING_set_bit(si->failInfo, bit, 1);
      }
      // waiting and rejection come without a certificate. Every other status, grantedWithMods for
      // example, carries one.
      const bool with_cert =
          status != TSRL_CMP_PKISTATUS_waiting && status != TSRL_CMP_PKISTATUS_rejection;
      return s.reply(req, certrep_body(type, 0, si, with_cert ? cert : nullptr), false, implicit);
    };
  }
  Ptr<X509> cert_;
};

// Signed answers: the server's certificate comes in the ip's extra certificates, validates
// against the trust store and is kept for the pkiconf, which carries none.
TEST_F(CertReqTest, SignedAnswersValidateWithTheTrustStore) {
  Ptr<X509> srv(cert_of("srv"));
  Ptr<X509> ca(cert_of("ca"));
  Key srv_key(key_of("srv"));
  ASSERT_TRUE(srv && ca && srv_key);
  // The store is handed over to the context by the set0 call, so this test does not free it. The
  // stores given as the certConf callback argument further down stay with the test and are freed
  // there.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca.get());
  TSRL_CMP_CTX_set0_trustedStore(ctx_, store);
  // Must come before the first answer: server() chooses between the signing key and the shared
  // secret when it makes its context, and keeps that choice for the rest of the script.
  script_.sign_with(srv.get(), srv_key.get());
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted));
  script_.then([](Script& s, const TSRL_CMP_MSG* req) {
    // reply() is told to leave the message unprotected, so that the protection is made here and
    // the extra certificates can be removed after it.
    TSRL_CMP_MSG* m = s.reply(req, pkiconf_body(), true);
    // Protected again without the extra certificates.
    EXPECT_EQ(tsrl_cmp_msg_protect(s.server(), m), 1);
    // CMP protection covers the header and the body but not extraCerts, so the signature still
    // holds once they are gone. To check this pkiconf the client must already have the server's
    // certificate from the ip.
    TESSREL_sk_pop_free(m->extraCerts, [](void* x) { X509_free(static_cast<X509*>(x)); });
    // The message is freed later by whoever receives it, so the field must not go on pointing at
    // the freed list.
    m->extraCerts = nullptr;
    return m;
  });
  ASSERT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr)
      << take_errors().size();
  EXPECT_EQ(X509_cmp(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), srv.get()), 0);
  TESSREL_STACK* in = TSRL_CMP_CTX_get1_extraCertsIn(ctx_);
  // The list still holds the certificate from the ip, although the pkiconf that came after it had
  // none.
  ASSERT_EQ(TESSREL_sk_num(in), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(in, 0)), srv.get()), 0);
  TESSREL_sk_pop_free(in, [](void* x) { X509_free(static_cast<X509*>(x)); });
}

// A ready-made request message is sent as given; with p10cr it is refused.
TEST_F(CertReqTest, ReadyMadeRequestIsSent) {
  // The request message is built while the context has this subject, and the subject is changed
  // before sending. Finding "Ready Made" in the message sent therefore shows that crm itself went
  // out and not a request built anew from the context.
  Ptr<X509_NAME> other(cn_name("Ready Made"));
  TSRL_CMP_CTX_set1_subjectName(ctx_, other.get());
  TSRL_CRMF_MSG* crm = TSRL_CMP_CTX_setup_CRM(ctx_, 0, 0);
  ASSERT_NE(crm, nullptr);
  Ptr<X509_NAME> client(cn_name("CMP Client"));
  TSRL_CMP_CTX_set1_subjectName(ctx_, client.get());
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted, {}, nullptr, TSRL_CMP_PKIBODY_CP));
  script_.then(pkiconf());
  EXPECT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_CR, crm), nullptr);
  ASSERT_EQ(script_.types.size(), 2u);
  const auto* sent =
      static_cast<const TSRL_CRMF_MSG*>(TESSREL_sk_value(script_.requests[0]->body->value.cr, 0));
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(TSRL_CRMF_MSG_get0_tmpl(sent)),
                          other.get()),
            0);
  // Ends the finished transaction so that the same context can start another. The key, the
  // subject, the secret and the callbacks stay set.
  TSRL_CMP_CTX_reinit(ctx_);
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_P10CR, crm), nullptr);
  EXPECT_TRUE(take_error(CMP_R_INVALID_ARGS));
  // -3 is also what RevocationNeedsATarget expects when a call fails before any request has gone
  // out. Once a request has been sent and no answer taken, the status is -2.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), -3);
  // Neither call took crm over, so the test frees it once, after both.
  TSRL_CRMF_MSG_free(crm);
}

TEST_F(CertReqTest, ImplicitConfirmationSendsNoCertConf) {
  // The last argument grants implicit confirmation in the header. No second answer is scripted: a
  // certConf would appear in types and get a null response, which would fail the enrolment.
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted, {}, nullptr, TSRL_CMP_PKIBODY_IP, true));
  ASSERT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_EQ(script_.types, std::vector<int>{TSRL_CMP_PKIBODY_IR});
}

TEST_F(CertReqTest, DisabledConfirmationSendsNoCertConf) {
  // Here the server grants nothing and the client alone skips the confirmation. grantedWithMods
  // still counts as success, but leaves a warning in the log because the certificate may differ
  // from what was asked for.
  TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_DISABLE_CONFIRM, 1);
  script_.then(ip(TSRL_CMP_PKISTATUS_grantedWithMods));
  ASSERT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_EQ(script_.types, std::vector<int>{TSRL_CMP_PKIBODY_IR});
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_grantedWithMods);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_WARNING, "received \"grantedWithMods\" for certificate"));
}

// waiting, then a pollRep with checkAfter 0 (polled again at once), then the certificate.
TEST_F(CertReqTest, PollsUntilTheFinalResponse) {
  // Four answers for four requests: the ir gets waiting, the first pollReq a pollRep, the second
  // the certificate, and the certConf a pkiconf. With checkAfter 0 the blocking call has nothing
  // to sleep, which keeps the test fast.
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(with([] { return pollrep_body(0, 0, {"busy", "really"}); }));
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted));
  script_.then(pkiconf());
  ASSERT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_EQ(script_.types, (std::vector<int>{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_POLLREQ,
                                             TSRL_CMP_PKIBODY_POLLREQ, TSRL_CMP_PKIBODY_CERTCONF}));
  EXPECT_TRUE(logged(TSRL_CMP_LOG_INFO,
                     "received polling response with reason = 'busy, really'; checkAfter = 0 "
                     "seconds"));
  EXPECT_TRUE(logged(TSRL_CMP_LOG_INFO, "received final response after polling"));
  // The nonce of the first request matters only while a delayed answer to it may still come, so it
  // must be gone once the transaction is over.
  EXPECT_EQ(ctx_->first_senderNonce, nullptr);
}

// The final response may answer the request that was answered with waiting, not the pollReq.
TEST_F(CertReqTest, FinalResponseMayAnswerTheFirstRequest) {
  X509* cert = cert_.get();
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  // reply() copies the transaction ID and the sender nonce from the message it is given. Given
  // requests[0], the recorded copy of the ir, it makes a response whose recipNonce belongs to the
  // ir although it travels as the answer to the pollReq.
  script_.then([cert](Script& s, const TSRL_CMP_MSG*) {
    return s.reply(
        s.requests[0].get(),
        certrep_body(TSRL_CMP_PKIBODY_IP, 0, status_info(TSRL_CMP_PKISTATUS_accepted), cert));
  });
  script_.then(pkiconf());
  ASSERT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_EQ(script_.types, (std::vector<int>{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_POLLREQ,
                                             TSRL_CMP_PKIBODY_CERTCONF}));
  EXPECT_EQ(ctx_->first_senderNonce, nullptr);
}

// A cp after polling for an ir is not the answer to it.
TEST_F(CertReqTest, FinalResponseMustMatchTheRequest) {
  // The certificate, its certReqId and the protection are all as they should be; the message type
  // is the one thing that does not fit.
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted, {}, nullptr, TSRL_CMP_PKIBODY_CP));
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(take_error(CMP_R_UNEXPECTED_PKIBODY));
}

// Waiting again while polling: an error message is sent and the transaction fails.
TEST_F(CertReqTest, WaitingAgainWhilePollingFails) {
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  // Answers the client's own error message, so that the exchange which closes the transaction
  // completes.
  script_.then(pkiconf());
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  // All errors are taken at once because two reasons are looked up. take_error would empty the
  // queue on the first lookup and lose the second.
  const auto errs = take_errors();
  EXPECT_NE(find_error(errs, CMP_R_UNEXPECTED_PKISTATUS), nullptr);
  EXPECT_NE(find_error(errs, CMP_R_POLLING_FAILED), nullptr);
  ASSERT_EQ(script_.types, (std::vector<int>{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_POLLREQ,
                                             TSRL_CMP_PKIBODY_ERROR}));
  // The types asserted just above make it certain that requests[2] exists and that its body is an
  // error message.
  const TSRL_CMP_ERRORMSGCONTENT* e = script_.requests[2]->body->value.error;
  EXPECT_EQ(tsrl_cmp_pkisi_get_status(e->pKIStatusInfo), TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(tsrl_cmp_pkisi_get_pkifailureinfo(e->pKIStatusInfo), kBadRequest);
}

// checkAfter one above what the library may sleep: refused when it sleeps itself, handed to a
// polling caller, which then polls again and gets the certificate.
TEST_F(CertReqTest, CheckAfterLimits) {
  // The first half uses the blocking call, which would have to sleep by itself. 4294968 seconds
  // are 4294968000 milliseconds, just past the 4294967295 that an unsigned 32-bit number can hold,
  // while 4294967 seconds would still fit.
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(with([] { return pollrep_body(0, 4294968); }));
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const auto errs = take_errors();
  const Err* e = find_error(errs, CMP_R_CHECKAFTER_OUT_OF_RANGE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data, "value = 4294968");

  ASSERT_EQ(TSRL_CMP_CTX_reinit(ctx_), 1);
  // The first script has used up its answers, so the second half gets a new one, and the callback
  // argument must be pointed at it before the next call. Being a local, it frees its server
  // context and its recorded messages before TearDown runs.
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  again.then(ip(TSRL_CMP_PKISTATUS_waiting));
  again.then(with([] { return pollrep_body(0, 4294968); }));
  again.then(ip(TSRL_CMP_PKISTATUS_accepted));
  again.then(pkiconf());
  // A starting value that no answer here contains, so that the check below proves the call wrote
  // it.
  int check_after = -5;
  // A try returns -1 when the caller has to come back after check_after seconds, 1 when the
  // transaction is complete and 0 when it has failed. This call uses the first two answers, and
  // the next one goes on from there with a pollReq, not with a new ir.
  EXPECT_EQ(TSRL_CMP_try_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr, &check_after), -1);
  EXPECT_EQ(check_after, 4294968);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_waiting);
  EXPECT_EQ(TSRL_CMP_try_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr, &check_after), 1);
  EXPECT_EQ(again.types, (std::vector<int>{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_POLLREQ,
                                           TSRL_CMP_PKIBODY_POLLREQ, TSRL_CMP_PKIBODY_CERTCONF}));
  EXPECT_NE(TSRL_CMP_CTX_get0_newCert(ctx_), nullptr);
}

TEST_F(CertReqTest, NegativeCheckAfterIsOutOfRange) {
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(with([] { return pollrep_body(0, -1); }));
  int check_after = 0;
  // Unlike a value that is too large, a negative one is refused even when the caller does the
  // waiting, so the try fails with 0 instead of returning -1.
  EXPECT_EQ(TSRL_CMP_try_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr, &check_after), 0);
  const auto e = take_error(CMP_R_CHECKAFTER_OUT_OF_RANGE);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "value = -1");
}

// A try with a negative type while polling aborts with an error message.
TEST_F(CertReqTest, ApplicationAbortsPolling) {
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(with([] { return pollrep_body(0, 30); }));
  // For the error message that the abort sends; without an answer that exchange could not
  // complete.
  script_.then(pkiconf());
  int check_after = 0;
  ASSERT_EQ(TSRL_CMP_try_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr, &check_after), -1);
  EXPECT_EQ(check_after, 30);
  // The 1 means that the error message was delivered and confirmed. It does not mean that there is
  // a certificate.
  EXPECT_EQ(TSRL_CMP_try_certreq(ctx_, -1, nullptr, &check_after), 1);
  ASSERT_EQ(script_.types.back(), TSRL_CMP_PKIBODY_ERROR);
  const TSRL_CMP_ERRORMSGCONTENT* e = script_.requests.back()->body->value.error;
  EXPECT_EQ(tsrl_cmp_pkisi_get_status(e->pKIStatusInfo), TSRL_CMP_PKISTATUS_rejection);
  // The reason of the abort is the status text of the message, read here through the printed form
  // of the status; the detail string checked below is a separate field.
  char buf[256];
  ASSERT_NE(TSRL_CMP_snprint_PKIStatusInfo(e->pKIStatusInfo, buf, sizeof(buf)), nullptr);
  EXPECT_NE(std::string(buf).find("polling aborted"), std::string::npos);
  ASSERT_EQ(TESSREL_sk_num(e->errorDetails), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(ASN1_STRING_get0_data(
                   static_cast<ASN1_STRING*>(TESSREL_sk_value(e->errorDetails, 0)))),
               "by application");
  // Aborting leaves the status at what the server last reported.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_waiting);
}

// The total time-out shortens the wait to what is left before its end less 2 seconds, and ends
// the transaction when no more is left.
TEST_F(CertReqTest, TotalTimeoutBoundsPolling) {
  // Of the 10 seconds the last 2 are kept back, so at most 10 - 2 = 8 are left for waiting, and
  // the 60 asked for by the server are cut to that.
  TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_TOTAL_TIMEOUT, 10);
  script_.then(ip(TSRL_CMP_PKISTATUS_waiting));
  script_.then(with([] { return pollrep_body(0, 60); }));
  int check_after = 0;
  ASSERT_EQ(TSRL_CMP_try_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr, &check_after), -1);
  // 8 when the exchange took no time, less on a loaded machine.
  EXPECT_LE(check_after, 8);
  // The lower bound lets the exchange itself take some seconds without failing the test, yet still
  // shows that a wait was asked for.
  EXPECT_GE(check_after, 1);

  ASSERT_EQ(TSRL_CMP_CTX_reinit(ctx_), 1);
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  // With a limit of 2 seconds nothing is left after the 2 held back (2 - 2 = 0), so the try fails
  // at once instead of asking the caller to wait.
  TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_TOTAL_TIMEOUT, 2);
  again.then(ip(TSRL_CMP_PKISTATUS_waiting));
  again.then(with([] { return pollrep_body(0, 60); }));
  EXPECT_EQ(TSRL_CMP_try_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr, &check_after), 0);
  EXPECT_TRUE(take_error(CMP_R_TOTAL_TIMEOUT));
}

// A rejection leaves status, failure bits and text in the context.
TEST_F(CertReqTest, RejectionIsReported) {
  script_.then(ip(TSRL_CMP_PKISTATUS_rejection, {2, 9}, "no way"));
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const auto errs = take_errors();
  const Err* e = find_error(errs, CMP_R_REQUEST_REJECTED_BY_SERVER);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->data.find("no way"), std::string::npos);
  EXPECT_NE(e->data.find("; cannot extract certificate from response"), std::string::npos);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_rejection);
  // Bits 2 and 9 become 4 + 512 = 516.
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(ctx_), (1 << 2) | (1 << 9));
  // A get0 list belongs to the context, so it is read and not freed.
  TESSREL_STACK* strings = TSRL_CMP_CTX_get0_statusString(ctx_);
  ASSERT_EQ(TESSREL_sk_num(strings), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                ASN1_STRING_get0_data(static_cast<ASN1_STRING*>(TESSREL_sk_value(strings, 0))))),
            "no way");
  EXPECT_TRUE(logged(TSRL_CMP_LOG_ERR, "received \"rejection\" status rather than cert"));
  // Without a certificate there is nothing to confirm, so the ir stays the only request.
  EXPECT_EQ(script_.types, std::vector<int>{TSRL_CMP_PKIBODY_IR});
}

// type is that of the response; the test derives the request from it as type - 1, which turns an
// ip into an ir and a kup into a kur. A new case must therefore use a response for which this
// holds, which a cp to a p10cr does not.
struct StatusCase {
  int status;
  int type;
  int reason;  // 0: accepted
};
class CertStatusTest : public CertReqTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CertStatusTest, StatusDecidesWhetherTheCertIsTaken) {
  const StatusCase c = GetParam();
  if (c.type == TSRL_CMP_PKIBODY_KUP) TSRL_CMP_CTX_set1_oldCert(ctx_, cert_.get());
  // An unknown status still carries the certificate.
  X509* cert = cert_.get();
  script_.then([&](Script& s, const TSRL_CMP_MSG* req) {
    return s.reply(req, certrep_body(c.type, 0, status_info(c.status), cert));
  });
  // Used by the cases that go on to confirm. An answer left over at the end does no harm, as the
  // script does not check that all were used.
  script_.then(pkiconf());
  X509* got = TSRL_CMP_exec_certreq(ctx_, c.type - 1, nullptr);
  const auto errs = take_errors();
  if (c.reason == 0) {
    EXPECT_NE(got, nullptr);
  } else {
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(find_error(errs, c.reason), nullptr);
  }
}

// keyUpdateWarning appears twice because the request decides its meaning: it is an error in answer
// to an ir and a success in answer to a kur. 7 lies above the highest status defined,
// keyUpdateWarning.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CertStatusTest,
    ::testing::Values(StatusCase{TSRL_CMP_PKISTATUS_revocationWarning, TSRL_CMP_PKIBODY_IP, 0},
                      StatusCase{TSRL_CMP_PKISTATUS_revocationNotification, TSRL_CMP_PKIBODY_IP, 0},
                      StatusCase{TSRL_CMP_PKISTATUS_keyUpdateWarning, TSRL_CMP_PKIBODY_IP,
                                 CMP_R_ENCOUNTERED_KEYUPDATEWARNING},
                      StatusCase{TSRL_CMP_PKISTATUS_keyUpdateWarning, TSRL_CMP_PKIBODY_KUP, 0},
                      StatusCase{7, TSRL_CMP_PKIBODY_IP, CMP_R_UNKNOWN_PKISTATUS}));

// A certificate for another key is confirmed with rejection (incorrectData).
TEST_F(CertReqTest, CertForAnotherKeyIsRejected) {
  // Replaced before ip() is called, as ip() captures the pointer. The context still has the EC key
  // from SetUp, so the RSA certificate cannot match it.
  cert_.reset(cert_of("ee_rsa"));
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted));
  // The client reports the refusal in a certConf and waits for its confirmation, so the exchange
  // runs to its end although the enrolment fails.
  script_.then(pkiconf());
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const auto e = take_error(CMP_R_CERTIFICATE_NOT_ACCEPTED);
  ASSERT_TRUE(e);
  EXPECT_NE(e->data.find("public key in new certificate does not match our enrollment key"),
            std::string::npos);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_rejection);
  ASSERT_EQ(script_.types.size(), 2u);
  int rid = 9, fail_info = 0;
  EXPECT_EQ(certconf_status(script_.requests[1].get(), &rid, &fail_info),
            TSRL_CMP_PKISTATUS_rejection);
  // The client chose this bit by itself (1 << 7 = 128); the server's answer had none.
  EXPECT_EQ(fail_info, kIncorrectData);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_ERR, "rejecting newly enrolled cert with subject:"));
}

// The server of a sweep over the client's handling of an ip for the certificate of its own key:
// nothing is refused until the ip is handed over, and never the server's side of an exchange.
struct IpSweepServer {
  // Used for its reply() and its server context only. Requests come in through the transfer
  // function below, so the answer list, types and requests of this script stay empty.
  Script script;
  X509* cert = nullptr;  // borrowed
  // Set by the test before it makes the client context and cleared when the first answer is ready.
  // While it is set, no allocation is refused, which covers the setup, the building of the ir and
  // the server's answer to it.
  std::optional<SweepPause> before_ip;
  // -1 means that no certConf has arrived, which is a legitimate outcome when the client runs out
  // of memory first.
  int conf_status = -1, conf_fail_info = -1;
  std::vector<int> later;  // the types of the requests after the ir

  static TSRL_CMP_MSG* transfer(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req) {
    auto* s = static_cast<IpSweepServer*>(TSRL_CMP_CTX_get_transfer_cb_arg(ctx));
    std::optional<SweepPause> server;
    // During the first request before_ip already holds refusals off. Later requests need a pause
    // of their own, which lasts until this function returns and so keeps the server's work out of
    // the sweep.
    if (!s->before_ip) server.emplace();
    const int type = TSRL_CMP_MSG_get_bodytype(req);
    TSRL_CMP_MSG* rep = nullptr;
    if (type == TSRL_CMP_PKIBODY_IR) {
      rep = s->script.reply(req, certrep_body(TSRL_CMP_PKIBODY_IP, 0,
                                              status_info(TSRL_CMP_PKISTATUS_accepted), s->cert));
    } else {
      // Anything after the ir is answered with a pkiconf, so an error message from the client is
      // answered too.
      s->later.push_back(type);
      if (type == TSRL_CMP_PKIBODY_CERTCONF) {
        int rid = 0;
        s->conf_status = certconf_status(req, &rid, &s->conf_fail_info);
      }
      rep = s->script.reply(req, pkiconf_body());
    }
    // From here on the client's own allocations can be refused, starting with its handling of the
    // ip. On later requests it is already empty and this does nothing.
    s->before_ip.reset();
    return rep;
  }
};

// Whatever allocation is refused once the ip has come, the enrolment either succeeds with an
// accepting certConf or fails with a reason; the certificate of our own key is never rejected
// (an EC key's comparison allocates, so memory can cut the key match short).
TEST_F(CertReqTest, IpUnderRefusedAllocationsRejectsNothing) {
  SweepOptions options;
  options.may_recover = true;  // a chain not built falls back to the extra certificates
  // Counts the runs' errors of the X.509 library that report lack of memory, which is how a key
  // comparison cut short shows itself. The check after the sweep uses it to prove that this path
  // was reached.
  long short_matches = 0;
  options.check_errors = [&] {
    // Has to come before the loop, which empties the error queue.
    expect_some_error();
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
      EXPECT_FALSE(ERR_GET_LIB(e) == ERR_LIB_CMP &&
                   ERR_GET_REASON(e) == CMP_R_CERTIFICATE_NOT_ACCEPTED);
      if (ERR_GET_LIB(e) == ERR_LIB_X509 && ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE)
        ++short_matches;
    }
  };
  // The body runs once for each allocation to be refused, so it makes its own server and client
  // context every time and carries nothing over from a run that failed halfway.
  const SweepResult r = alloc_sweep(
      [&] {
        IpSweepServer srv;
        srv.cert = cert_.get();
        // Before new_client_ctx and enrol_with, so that the setup cannot fail and each refusal
        // falls on the handling of the answer.
        srv.before_ip.emplace();
        TSRL_CMP_CTX* ctx = new_client_ctx(IpSweepServer::transfer, &srv);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return false;
        enrol_with(ctx, "ecdsa");
        log_lines().clear();
        X509* got = TSRL_CMP_exec_certreq(ctx, TSRL_CMP_PKIBODY_IR, nullptr);
        // Normally the transfer function has already cleared it. Cleared here as well, so that it
        // cannot outlast a call that ended before an answer was made.
        srv.before_ip.reset();
        // Keeps the checks and the clean-up below from being hit by a refusal, which would look
        // like a fault of the client.
        const SweepPause pause;
        EXPECT_NE(TSRL_CMP_CTX_get_status(ctx), TSRL_CMP_PKISTATUS_rejection);
        EXPECT_NE(srv.conf_status, TSRL_CMP_PKISTATUS_rejection);
        // Either -1, when no certConf was sent, or 0, when it reported no failure; a failure bit
        // would make it positive.
        EXPECT_LE(srv.conf_fail_info, 0);
        // A certificate may be returned only after an accepting certConf, and that must be the one
        // request after the ir. A failed run is not held to this, as it may have stopped at any
        // point.
        if (got != nullptr) {
          EXPECT_EQ(X509_cmp(got, cert_.get()), 0);
          EXPECT_EQ(srv.later, std::vector<int>{TSRL_CMP_PKIBODY_CERTCONF});
          EXPECT_EQ(srv.conf_status, TSRL_CMP_PKISTATUS_accepted);
        }
        // got belongs to the context, so it is compared above, before the context goes.
        TSRL_CMP_CTX_free(ctx);
        srv.script.release();
        return got != nullptr;
      },
      options);
  // Without at least one failed run and one comparison cut short, the checks in the body would
  // have passed without testing what the sweep is for.
  EXPECT_GT(r.failed_runs, 0);
  EXPECT_GT(short_matches, 0);
}

// The confirmation callback decides; a text is supplied when it gives none.
TEST_F(CertReqTest, CallbackRejectionGetsDefaultText) {
  // The callback returns failure bits, 0 meaning acceptance, so 1 rejects the certificate. It
  // leaves the text pointer untouched, and the client then supplies a text of its own.
  TSRL_CMP_CTX_set_certConf_cb(ctx_, [](TSRL_CMP_CTX*, X509*, int, const char**) { return 1; });
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted));
  script_.then(pkiconf());
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const auto e = take_error(CMP_R_CERTIFICATE_NOT_ACCEPTED);
  ASSERT_TRUE(e);
  EXPECT_NE(e->data.find("; CMP client did not accept it"), std::string::npos);
}

// The default callback with a trust store validates the new certificate.
TEST_F(CertReqTest, DefaultCallbackValidatesWithTrustStore) {
  // A store that holds just an unrelated certificate cannot lead to the issuer of the new one, so
  // the default callback rejects it. The second half repeats the enrolment with the CA in the
  // store and succeeds.
  X509_STORE* store = X509_STORE_new();
  Ptr<X509> other(cert_of("expired"));
  X509_STORE_add_cert(store, other.get());
  TSRL_CMP_CTX_set_certConf_cb_arg(ctx_, store);
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted));
  script_.then(pkiconf());
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_ERR, "failed to validate newly enrolled cert"));
  EXPECT_TRUE(take_error(CMP_R_CERTIFICATE_NOT_ACCEPTED));
  // The context does not own its callback argument, so the test frees the store, and does so only
  // after the call that uses it has returned.
  X509_STORE_free(store);

  store = X509_STORE_new();
  Ptr<X509> ca(cert_of("ca"));
  X509_STORE_add_cert(store, ca.get());
  TSRL_CMP_CTX_reinit(ctx_);
  TSRL_CMP_CTX_set_certConf_cb_arg(ctx_, store);
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  again.then(ip(TSRL_CMP_PKISTATUS_accepted));
  again.then(pkiconf());
  EXPECT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_DEBUG, "success validating newly enrolled cert"));
  X509_STORE_free(store);
}

// An error message may carry any status. With rejection the client reports the error alone; with
// accepted, which makes no sense in an error message, it also reports the status as unexpected.
struct ErrorCase {
  int status;
  bool second_error;  // "unexpected pkistatus" after "received error"
};
class ErrorMsgTest : public CertReqTest, public ::testing::WithParamInterface<ErrorCase> {};

// An error message fails with its status, code and details as data.
TEST_P(ErrorMsgTest, ErrorMessageIsReported) {
  const ErrorCase c = GetParam();
  script_.then(with([c] {
    // The code comes back in the error data as eight hexadecimal digits, so 0x1234 is reported as
    // 00001234. The details are joined with a comma, and failure bit 2 becomes kBadRequest.
    return error_body(status_info(c.status, {2}, "bad"), 0x1234, {"one", "two"});
  }));
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const auto errs = take_errors();
  const Err* e = find_error(errs, CMP_R_RECEIVED_ERROR);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->data.find("bad"), std::string::npos);
  EXPECT_NE(e->data.find("; errorCode: 00001234"), std::string::npos) << e->data;
  EXPECT_NE(e->data.find("; errorDetails: one, two"), std::string::npos) << e->data;
  EXPECT_EQ(find_error(errs, CMP_R_UNEXPECTED_PKISTATUS) != nullptr, c.second_error);
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(ctx_), kBadRequest);
  // In the accepted case the context says accepted although the call failed. The return value, not
  // the status, tells whether there is a certificate.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_),
            c.status == TSRL_CMP_PKISTATUS_rejection ? TSRL_CMP_PKISTATUS_rejection : c.status);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorMsgTest,
                         ::testing::Values(ErrorCase{TSRL_CMP_PKISTATUS_rejection, false},
                                           ErrorCase{TSRL_CMP_PKISTATUS_accepted, true}));

// An unprotected error message is accepted only with the unprotected-errors option.
TEST_F(CertReqTest, UnprotectedErrorNeedsTheOption) {
  // Shared by both halves, so that the option is the only difference between them.
  auto unprotected_error = [](Script& s, const TSRL_CMP_MSG* req) {
    return s.reply(req, error_body(status_info(TSRL_CMP_PKISTATUS_rejection)), true);
  };
  script_.then(unprotected_error);
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  auto errs = take_errors();
  EXPECT_NE(find_error(errs, CMP_R_MISSING_PROTECTION), nullptr);
  // Without the option the content of the message is not reported either: the missing protection
  // is the error, not what the message says.
  EXPECT_EQ(find_error(errs, CMP_R_RECEIVED_ERROR), nullptr);

  TSRL_CMP_CTX_reinit(ctx_);
  TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_UNPROTECTED_ERRORS, 1);
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  again.then(unprotected_error);
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  errs = take_errors();
  EXPECT_EQ(find_error(errs, CMP_R_MISSING_PROTECTION), nullptr);
  EXPECT_NE(find_error(errs, CMP_R_RECEIVED_ERROR), nullptr);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_WARNING, "ignoring missing protection of error response"));
}

// With the unprotected-errors option an unprotected rejection is taken as such; an unprotected
// acceptance is not taken at all; an unprotected pkiconf closes the transaction.
TEST_F(CertReqTest, UnprotectedAnswersUnderTheOption) {
  // Set once; it stays in force through each reinit below.
  TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_UNPROTECTED_ERRORS, 1);
  X509* cert = cert_.get();
  struct Case {
    int status;
    int reason;  // 0: enrolled
    const char* line;
  };
  const Case cases[] = {
      {TSRL_CMP_PKISTATUS_rejection, CMP_R_REQUEST_REJECTED_BY_SERVER,
       "ignoring missing protection of CertRepMessage with rejection status"},
      {TSRL_CMP_PKISTATUS_accepted, CMP_R_MISSING_PROTECTION, nullptr},
  };
  // Every case gets a new script and an empty log, so that no answer or log line of the case
  // before can satisfy its checks.
  for (const Case& c : cases) {
    TSRL_CMP_CTX_reinit(ctx_);
    log_lines().clear();
    Script s;
    TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &s);
    s.then([&](Script& sc, const TSRL_CMP_MSG* req) {
      return sc.reply(req,
                      certrep_body(TSRL_CMP_PKIBODY_IP, 0, status_info(c.status),
                                   c.status == TSRL_CMP_PKISTATUS_accepted ? cert : nullptr),
                      true);
    });
    // Both cases end without a certificate, so the reason is what tells them apart: the rejection
    // was read and believed, the acceptance was turned away for lack of protection.
    EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
    EXPECT_TRUE(take_error(c.reason)) << c.status;
    if (c.line != nullptr) {
      EXPECT_TRUE(logged(TSRL_CMP_LOG_WARNING, c.line));
    }
  }
  TSRL_CMP_CTX_reinit(ctx_);
  Script s;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &s);
  // The ip is protected this time and only the pkiconf is not, so the warning checked below can
  // come from the confirmation alone.
  s.then(ip(TSRL_CMP_PKISTATUS_accepted));
  s.then([](Script& sc, const TSRL_CMP_MSG* req) { return sc.reply(req, pkiconf_body(), true); });
  EXPECT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(
      logged(TSRL_CMP_LOG_WARNING, "ignoring missing protection of PKI Confirmation message"));
}

// An error message with status waiting in answer to certConf starts polling; its status is not
// kept.
TEST_F(CertReqTest, WaitingAnswerToCertConfPolls) {
  script_.then(ip(TSRL_CMP_PKISTATUS_accepted));
  script_.then(with([] { return error_body(status_info(TSRL_CMP_PKISTATUS_waiting)); }));
  // What is being polled for here is the answer to the certConf and not a certificate, so the
  // pollRep carries -1 in place of the request's 0.
  script_.then(with([] { return pollrep_body(-1, 0); }));
  script_.then(pkiconf());
  ASSERT_NE(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_EQ(script_.types, (std::vector<int>{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_CERTCONF,
                                             TSRL_CMP_PKIBODY_POLLREQ, TSRL_CMP_PKIBODY_POLLREQ}));
  // Still the status of the ip. The waiting that arrived later describes the delay of the
  // confirmation, not the certificate.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_accepted);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_INFO, "received ERROR (waiting)"));
}

TEST_F(CertReqTest, NoResponseIsATransferError) {
  // No answer is scripted, so Script::transfer records the request and returns null. The request
  // did go out, hence the status -2 checked below.
  EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const auto e = take_error(CMP_R_TRANSFER_ERROR);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "request sent: IR, expected response: IP");
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), -2);
}

// The reasons differ by function: the certificate requests and the HTTP transfer report a null
// argument, the revocation and general message sessions invalid arguments.
TEST_F(CertReqTest, NullContextIsRefused) {
  EXPECT_EQ(TSRL_CMP_exec_certreq(nullptr, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  EXPECT_TRUE(take_error(CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_try_certreq(nullptr, TSRL_CMP_PKIBODY_IR, nullptr, nullptr), 0);
  EXPECT_TRUE(take_error(CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(nullptr), 0);
  EXPECT_TRUE(take_error(CMP_R_INVALID_ARGS));
  EXPECT_EQ(TSRL_CMP_exec_GENM_ses(nullptr), nullptr);
  EXPECT_TRUE(take_error(CMP_R_INVALID_ARGS));
  EXPECT_EQ(TSRL_CMP_MSG_http_perform(nullptr, nullptr), nullptr);
  EXPECT_TRUE(take_error(CMP_R_NULL_ARGUMENT));
}

// A certificate response for another request than the one sent (a p10cr's is -1, any other
// request's its own id, 0), protected and with implicit confirmation granted or not, answered
// at once or after polling: the enrolment fails with a reason, the status says no answer was
// taken, no certificate is kept and nothing is confirmed.
struct ForeignIdCase {
  int req_type, resp_type;
  long certReqId;
  bool implicit, polled;
};
// Found by googletest through the namespace of the case, so a failing case is named in words
// instead of being printed as raw bytes.
void PrintTo(const ForeignIdCase& c, std::ostream* os) {
  *os << "request " << c.req_type << " answered with certReqId " << c.certReqId
      << (c.implicit ? ", implicit confirmation" : "") << (c.polled ? ", after polling" : "");
}

class ForeignIdTest : public ClientTest, public ::testing::WithParamInterface<ForeignIdCase> {};

TEST_P(ForeignIdTest, ResponseForAnotherRequestIsRefused) {
  const ForeignIdCase c = GetParam();
  Ptr<X509> cert(cert_of("ee_ecdsa"));
  ASSERT_TRUE(cert);
  const int rid = c.req_type == TSRL_CMP_PKIBODY_P10CR ? -1 : 0;
  if (c.req_type == TSRL_CMP_PKIBODY_P10CR) {
    Ptr<X509_REQ> csr(load_der("req.der", d2i_X509_REQ));
    ASSERT_TRUE(csr);
    TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get());
  } else {
    enrol_with("ecdsa");
  }
  // Builds a certificate response with a free choice of certReqId. The arguments are copied,
  // because the answer runs after this call has returned; c may be held by reference as it lives
  // as long as the test. The waiting answer grants implicit confirmation too when the case asks
  // for it.
  auto answer = [&](int status, long id, X509* with_cert) -> Answer {
    return [=, &c](Script& s, const TSRL_CMP_MSG* req) {
      return s.reply(req, certrep_body(c.resp_type, id, status_info(status), with_cert), false,
                     c.implicit);
    };
  };
  // The blocking call and the try must refuse the same way, so each goes through the whole
  // exchange on a reinitialised context with its own script.
  for (const bool exec : {true, false}) {
    SCOPED_TRACE(exec ? "exec_certreq" : "try_certreq");
    ASSERT_EQ(TSRL_CMP_CTX_reinit(ctx_), 1);
    Script s;
    TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &s);
    // The requests expected, built up along with the answers. No certConf is ever added, so the
    // comparison at the end also proves that nothing was confirmed.
    std::vector<int> sent{c.req_type};
    if (c.polled) {
      // waiting comes with the right id, since polling has to start properly for the wrong id to
      // arrive in the final response.
      s.then(answer(TSRL_CMP_PKISTATUS_waiting, rid, nullptr));
      sent.push_back(TSRL_CMP_PKIBODY_POLLREQ);
      if (!exec) {
        // The caller is told to poll again, and the next try's pollReq gets the answer.
        s.then(with([rid] { return pollrep_body(rid, 0); }));
        sent.push_back(TSRL_CMP_PKIBODY_POLLREQ);
      }
    }
    s.then(answer(TSRL_CMP_PKISTATUS_accepted, c.certReqId, cert.get()));
    // Scripted although it should not be needed: a certConf sent by mistake would be answered and
    // so be caught by the comparison of types.
    s.then(pkiconf());
    if (exec) {
      EXPECT_EQ(TSRL_CMP_exec_certreq(ctx_, c.req_type, nullptr), nullptr);
    } else {
      int check_after = 9;
      int got = TSRL_CMP_try_certreq(ctx_, c.req_type, nullptr, &check_after);
      if (c.polled) {
        // The try returns to its caller even for a checkAfter of 0, where the blocking call would
        // simply go on polling.
        ASSERT_EQ(got, -1);
        EXPECT_EQ(check_after, 0);
        got = TSRL_CMP_try_certreq(ctx_, c.req_type, nullptr, &check_after);
      }
      EXPECT_EQ(got, 0);
    }
    const auto errs = take_errors();
    // A p10cr has a single fixed id to compare with, so the error names both the one received and
    // -1, as in "certReqId = 5, expected -1". For the other kinds the response is looked up by id,
    // and the error names the id that was not found.
    const Err* e =
        find_error(errs, rid == -1 ? CMP_R_BAD_REQUEST_ID : CMP_R_CERTRESPONSE_NOT_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data, rid == -1 ? "certReqId = " + std::to_string(c.certReqId) + ", expected -1"
                                 : std::string("expected certReqId = 0"));
    // The response said accepted, but it was not taken, so the status is the same as when no
    // response came at all.
    EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), -2);
    EXPECT_EQ(TSRL_CMP_CTX_get0_newCert(ctx_), nullptr);
    EXPECT_EQ(s.types, sent);
  }
}

// Besides arbitrary ids the cases swap the two valid ones: 0 for a p10cr and -1 for an ir. -2
// makes sure that not just any negative id passes for a p10cr.
INSTANTIATE_TEST_SUITE_P(
    Ids, ForeignIdTest,
    ::testing::Values(ForeignIdCase{TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_CP, 5, false, false},
                      ForeignIdCase{TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_CP, 5, true, false},
                      ForeignIdCase{TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_CP, 0, false, false},
                      ForeignIdCase{TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_CP, -2, false, false},
                      ForeignIdCase{TSRL_CMP_PKIBODY_P10CR, TSRL_CMP_PKIBODY_CP, 5, true, true},
                      ForeignIdCase{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_IP, 5, false, false},
                      ForeignIdCase{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_IP, -1, true, false},
                      ForeignIdCase{TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_IP, 5, true, true}));

// Revocation.
class RevokeTest : public ClientTest {
 protected:
  // The old certificate of the context is the one to be revoked. RevocationNeedsATarget builds on
  // ClientTest directly and so runs without one.
  void SetUp() override {
    ClientTest::SetUp();
    cert_.reset(cert_of("ee_ecdsa"));
    ASSERT_TRUE(cert_);
    TSRL_CMP_CTX_set1_oldCert(ctx_, cert_.get());
  }
  // Freed before the base class tears down, while the library is still open.
  void TearDown() override {
    cert_.reset();
    ClientTest::TearDown();
  }
  // An rp of status, with the certificate id of cert (or of serial when not negative) and
  // n CRLs.
  Answer rp(int status, bool with_id, long serial = -1, int n_crls = 0) {
    X509* cert = cert_.get();
    return [=](Script& s, const TSRL_CMP_MSG* req) {
      auto* b = body_of(TSRL_CMP_PKIBODY_RP);
      auto* r = TSRL_CMP_REVREPCONTENT_new();
      TESSREL_sk_push(r->status, status_info(status));
      if (with_id) {
        // A given serial replaces only the serial number and the issuer stays that of the
        // certificate, so the client's check of the serial is tested by itself.
        Ptr<ASN1_INTEGER> sn(serial >= 0 ? integer(serial)
                                         : ASN1_INTEGER_dup(X509_get0_serialNumber(cert)));
        r->revCerts = one(TSRL_CRMF_CERTID_gen(X509_get_issuer_name(cert), sn.get()));
      }
      // Without CRLs the field is left out instead of being sent as an empty list.
      if (n_crls > 0) {
        r->crls = TESSREL_sk_new_null();
        for (int i = 0; i < n_crls; ++i) TESSREL_sk_push(r->crls, crl_of("crl1"));
      }
      b->value.rp = r;
      return s.reply(req, b);
    };
  }
  Ptr<X509> cert_;
};

TEST_F(RevokeTest, AcceptedRevocation) {
  // One status, one certificate id and one CRL: the most that a response for a single certificate
  // may hold.
  script_.then(rp(TSRL_CMP_PKISTATUS_accepted, true, -1, 1));
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(ctx_), 1);
  EXPECT_EQ(script_.types, std::vector<int>{TSRL_CMP_PKIBODY_RR});
  EXPECT_TRUE(logged(TSRL_CMP_LOG_INFO, "revocation accepted (PKIStatus=accepted)"));
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_accepted);
}

TEST_F(RevokeTest, RevocationNotificationWarns) {
  // No certificate id this time. It may be missing; it is checked only when the response has one.
  script_.then(rp(TSRL_CMP_PKISTATUS_revocationNotification, false));
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(ctx_), 1);
  EXPECT_TRUE(
      logged(TSRL_CMP_LOG_WARNING, "revocation accepted (PKIStatus=revocationNotification)"));
}

// serial is -1 for the certificate's own number and is ignored when with_id is false.
struct RpCase {
  int status;
  bool with_id;
  long serial;
  int n_crls;
  int reason;
};
class RpFailTest : public RevokeTest, public ::testing::WithParamInterface<RpCase> {};

TEST_P(RpFailTest, RefusedResponses) {
  const RpCase c = GetParam();
  script_.then(rp(c.status, c.with_id, c.serial, c.n_crls));
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(ctx_), 0);
  const auto e = take_error(c.reason);
  ASSERT_TRUE(e);
  // The status as data, when it has a text.
  if (c.status <= TSRL_CMP_PKISTATUS_keyUpdateWarning) {
    // 9 is no defined status and has no text to print. The cases with an accepted status are
    // covered as well: they fail for another reason but still report the status.
    EXPECT_NE(e->data.find("PKIStatus:"), std::string::npos) << e->data;
  }
}

// The last two cases have an accepted status and fail on what comes with it: serial 77 is not that
// of the certificate, and two CRLs are more than the one that AcceptedRevocation shows to be
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RpFailTest,
    ::testing::Values(
        RpCase{TSRL_CMP_PKISTATUS_rejection, false, -1, 0, CMP_R_REQUEST_REJECTED_BY_SERVER},
        RpCase{TSRL_CMP_PKISTATUS_keyUpdateWarning, false, -1, 0, CMP_R_UNEXPECTED_PKISTATUS},
        RpCase{TSRL_CMP_PKISTATUS_waiting, false, -1, 0, CMP_R_UNEXPECTED_PKISTATUS},
        RpCase{9, false, -1, 0, CMP_R_UNKNOWN_PKISTATUS},
        RpCase{TSRL_CMP_PKISTATUS_accepted, true, 77, 0, CMP_R_WRONG_SERIAL_IN_RP},
        RpCase{TSRL_CMP_PKISTATUS_accepted, false, -1, 2, CMP_R_WRONG_RP_COMPONENT_COUNT}));

TEST_F(RevokeTest, CertIdOfAnotherIssuerIsRefused) {
  script_.then([](Script& s, const TSRL_CMP_MSG* req) {
    auto* b = body_of(TSRL_CMP_PKIBODY_RP);
    auto* r = TSRL_CMP_REVREPCONTENT_new();
    TESSREL_sk_push(r->status, status_info(TSRL_CMP_PKISTATUS_accepted));
    // The status is accepted, but the id names another issuer. The client reports this with a
    // reason of its own, different from that for a wrong serial.
    r->revCerts = one(certid("Another CA", 2));
    b->value.rp = r;
    return s.reply(req, b);
  });
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(ctx_), 0);
  EXPECT_TRUE(take_error(CMP_R_WRONG_CERTID_IN_RP));
}

TEST_F(RevokeTest, TwoStatusesAreRefused) {
  script_.then([](Script& s, const TSRL_CMP_MSG* req) {
    auto* b = body_of(TSRL_CMP_PKIBODY_RP);
    auto* r = TSRL_CMP_REVREPCONTENT_new();
    TESSREL_sk_push(r->status, status_info(TSRL_CMP_PKISTATUS_accepted));
    // One certificate was asked about, so a second status has nothing to refer to, even though
    // both say accepted.
    TESSREL_sk_push(r->status, status_info(TSRL_CMP_PKISTATUS_accepted));
    b->value.rp = r;
    return s.reply(req, b);
  });
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(ctx_), 0);
  EXPECT_TRUE(take_error(CMP_R_WRONG_RP_COMPONENT_COUNT));
}

TEST_F(ClientTest, RevocationNeedsATarget) {
  EXPECT_EQ(TSRL_CMP_exec_RR_ses(ctx_), 0);
  EXPECT_TRUE(take_error(CMP_R_MISSING_REFERENCE_CERT));
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), -3);
  // Refused while the request is being prepared, so the server never hears of it.
  EXPECT_TRUE(script_.types.empty());
}

// General messages: the items of the genp, an empty list when it has none.
TEST_F(ClientTest, GeneralMessageReturnsTheItems) {
  // The item is handed over to the context. Its type differs from that of the item in the answer:
  // the call returns what the server sent without matching it to what was asked.
  TSRL_CMP_CTX_push0_genm_ITAV(ctx_, TSRL_CMP_ITAV_new_caCerts(nullptr));
  script_.then(with([] {
    return genp_body(one(TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_certReqTemplate), nullptr)));
  }));
  TESSREL_STACK* items = TSRL_CMP_exec_GENM_ses(ctx_);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(TESSREL_sk_num(items), 1);
  EXPECT_EQ(
      OBJ_obj2nid(TSRL_CMP_ITAV_get0_type(static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_value(items, 0)))),
      NID_id_it_certReqTemplate);
  // The list and its items belong to the caller now.
  TESSREL_sk_pop_free(items, [](void* x) { TSRL_CMP_ITAV_free(static_cast<TSRL_CMP_ITAV*>(x)); });
  // A genp has no status field; the client sets accepted itself when the exchange succeeds.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_accepted);
  ASSERT_EQ(script_.types, std::vector<int>{TSRL_CMP_PKIBODY_GENM});
  EXPECT_EQ(TESSREL_sk_num(script_.requests[0]->body->value.genm), 1);

  TSRL_CMP_CTX_reinit(ctx_);
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  again.then(with([] { return genp_body(TESSREL_sk_new_null()); }));
  items = TSRL_CMP_exec_GENM_ses(ctx_);
  // An empty answer gives an empty list, because null is how the call reports failure.
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(TESSREL_sk_num(items), 0);
  TESSREL_sk_free(items);
}

// A genm answered with waiting is polled for.
TEST_F(ClientTest, DelayedGeneralResponse) {
  // A genp has no place for a status, so the delay is announced by an error message with status
  // waiting. The pollRep uses -1, as no certificate request is involved.
  script_.then(with([] { return error_body(status_info(TSRL_CMP_PKISTATUS_waiting)); }));
  script_.then(with([] { return pollrep_body(-1, 0); }));
  script_.then(with([] { return genp_body(TESSREL_sk_new_null()); }));
  TESSREL_STACK* items = TSRL_CMP_exec_GENM_ses(ctx_);
  ASSERT_NE(items, nullptr);
  TESSREL_sk_free(items);
  EXPECT_EQ(script_.types, (std::vector<int>{TSRL_CMP_PKIBODY_GENM, TSRL_CMP_PKIBODY_POLLREQ,
                                             TSRL_CMP_PKIBODY_POLLREQ}));
}

TEST_F(ClientTest, GenpOfAnotherTypeIsRefused) {
  // The message is properly protected and answers the request; only its type is wrong, and the
  // error data names it.
  script_.then(pkiconf());
  EXPECT_EQ(TSRL_CMP_exec_GENM_ses(ctx_), nullptr);
  const auto e = take_error(CMP_R_UNEXPECTED_PKIBODY);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "message type is 'PKICONF'");
}

// The HTTP transfer decides on TLS from the option, or from the callback argument when it is -1.
// No server is set, so that nothing is sent.
TEST_F(ClientTest, HttpTransferTlsDecision) {
  // Any message would do, as none is sent; a pkiconf needs no further setup.
  Msg req(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_PKICONF));
  ASSERT_TRUE(req);
  struct Case {
    int use_tls;
    bool arg;
    bool tls;
  };
  // Only its address is used: the decision looks at whether the argument is null.
  int dummy = 0;
  // With -1 the argument decides, in both directions. The last two cases set the argument against
  // the option to show that 0 and 1 override it.
  for (const Case c :
       {Case{-1, true, true}, Case{-1, false, false}, Case{0, true, false}, Case{1, false, true}}) {
    // Without this the TLS line of the first case would still be found in the second, which
    // expects none.
    log_lines().clear();
    TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_USE_TLS, c.use_tls);
    TSRL_CMP_CTX_set_http_cb_arg(ctx_, c.arg ? &dummy : nullptr);
    EXPECT_EQ(TSRL_CMP_MSG_http_perform(ctx_, req.get()), nullptr);
    ERR_clear_error();
    // Checks that the line was logged at all. Otherwise the cases without TLS would pass merely
    // because nothing was written. With no server set, nothing stands before the colon.
    EXPECT_TRUE(logged(TSRL_CMP_LOG_DEBUG, "connecting to CMP server :"));
    EXPECT_EQ(logged(TSRL_CMP_LOG_DEBUG, "connecting to CMP server : using TLS"), c.tls);
  }
}

}  // namespace
}  // namespace tsrl::test::cmp
