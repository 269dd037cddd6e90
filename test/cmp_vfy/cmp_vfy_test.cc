// The checks of a received CMP message: a server context builds and protects the response, the
// client context validates it against its trust store, secret or pinned certificate, and learns
// the transaction from it; every refusal with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmp_msg/cmp_msg_fixture.h"
#include "internal/asn1.h"
#include "support/alloc_sweep.h"

namespace tsrl::test::cmp {
namespace {

// Every queued error as "lib:reason data", oldest first; the queue emptied.
std::vector<std::string> all_errors() {
  std::vector<std::string> out;
  const char* data = nullptr;
  int flags = 0;
  unsigned long e;
  while ((e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
    std::string s = std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e));
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0')
      s += std::string(" ") + data;
    out.push_back(s);
  }
  return out;
}

bool has_reason(const std::vector<std::string>& errors, int reason) {
  const std::string want = err(ERR_LIB_CMP, reason);
  for (const std::string& e : errors)
    if (e == want || e.rfind(want + " ", 0) == 0) return true;
  return false;
}

std::string hex_colons(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ':';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The verification errors the store's callback saw, in order.
std::vector<int>& verify_errors() {
  static std::vector<int> errors;
  return errors;
}
int record_verify(int ok, X509_STORE_CTX* csc) {
  if (!ok) verify_errors().push_back(X509_STORE_CTX_get_error(csc));
  return ok;
}

// Lets an expired certificate pass, records the rest like record_verify.
int accept_expired(int ok, X509_STORE_CTX* csc) {
  if (!ok && X509_STORE_CTX_get_error(csc) == X509_V_ERR_CERT_HAS_EXPIRED) return 1;
  return record_verify(ok, csc);
}

int accept_all(const TSRL_CMP_CTX*, const TSRL_CMP_MSG*, int, int) { return 1; }
int refuse_all(const TSRL_CMP_CTX*, const TSRL_CMP_MSG*, int, int) { return 0; }
// Accepts only when cb_arg names the kind of exception it is called for.
int accept_kind(const TSRL_CMP_CTX*, const TSRL_CMP_MSG*, int invalid, int want_invalid) {
  return invalid == want_invalid ? 1 : 0;
}

const std::string kTid = "transaction-0001";
const std::string kNonce = "client-nonce-16b";

class CmpVfy : public CmpMsgTest {
 protected:
  void SetUp() override {
    CmpMsgTest::SetUp();
    store_ = X509_STORE_new();
    Ptr<X509> ca(vfy_cert("ca"));
    ASSERT_EQ(X509_STORE_add_cert(store_, ca.get()), 1);
    X509_STORE_set_verify_cb(store_, record_verify);
    ASSERT_EQ(TSRL_CMP_CTX_set0_trustedStore(ctx_, store_), 1);
    verify_errors().clear();
    // The client started a transaction; the server answers it.
    Ptr<ASN1_STRING> tid(octets(kTid));
    Ptr<ASN1_STRING> nonce(octets(kNonce));
    ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, tid.get()), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, nonce.get()), 1);
    new_server("");
  }
  // A new server context in the client's transaction, answering its last request, signing with
  // the certificate and key of signer unless that is empty.
  void new_server(const std::string& signer) {
    TSRL_CMP_CTX_free(server_);
    server_ = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(server_, record_log), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(server_, ctx_->transactionID), 1);
    ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(server_, ctx_->senderNonce), 1);
    if (!signer.empty()) use_signer(server_, signer);
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(server_);
    CmpMsgTest::TearDown();
  }
  // A response of the server, protected as its context says.
  Ptr<TSRL_CMP_MSG> response() {
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_pkiconf_new(server_));
    EXPECT_TRUE(msg) << last_error();
    return msg;
  }
  // The server's enrolment response for the certificate of name, with caPubs.
  Ptr<TSRL_CMP_MSG> ip(const std::string& name, TESSREL_STACK* caPubs, TESSREL_STACK* chain) {
    Ptr<X509> cert(vfy_cert(name));
    Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, nullptr));
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_certrep_new(server_, TSRL_CMP_PKIBODY_IP, 0, si.get(),
                                               cert.get(), nullptr, chain, caPubs, 0));
    EXPECT_TRUE(msg) << last_error();
    return msg;
  }
  // An ip MAC-protected under "shared secret" with the CA "other_ca" in its caPubs; the client
  // holds client_secret.
  Ptr<TSRL_CMP_MSG> mac_ip(const std::string& client_secret) {
    use_secret(server_, "shared secret");
    use_reference(server_, "client-ref");
    use_secret(ctx_, client_secret);
    Ptr<X509> other_ca(vfy_cert("other_ca"));
    TESSREL_STACK* pubs = one(other_ca.get());
    Ptr<TSRL_CMP_MSG> msg = ip("other", pubs, nullptr);
    TESSREL_sk_free(pubs);
    return msg;
  }
  int check(const TSRL_CMP_MSG* msg, tsrl_cmp_allow_unprotected_cb_t cb = nullptr, int cb_arg = 0) {
    return tsrl_cmp_msg_check_update(ctx_, msg, cb, cb_arg);
  }
  // The message is refused with reason as the newest error (and the other reasons on the queue).
  void expect_refused(const TSRL_CMP_MSG* msg, int reason, std::vector<int> also = {}) {
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(check(msg), 0);
    const std::vector<std::string> errors = all_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().substr(0, errors.back().find(' ')), err(ERR_LIB_CMP, reason));
    for (int r : also) EXPECT_TRUE(has_reason(errors, r)) << r;
  }
  // The client learned the transaction from msg.
  void expect_learned(const TSRL_CMP_MSG* msg) {
    EXPECT_EQ(octets_of(ctx_->recipNonce), octets_of(msg->header->senderNonce));
    EXPECT_EQ(octets_of(ctx_->transactionID), octets_of(msg->header->transactionID));
  }
  bool in_untrusted(const X509* cert) const {
    for (int i = 0; i < TESSREL_sk_num(ctx_->untrusted); ++i)
      if (X509_cmp(static_cast<const X509*>(TESSREL_sk_value(ctx_->untrusted, i)), cert) == 0)
        return true;
    return false;
  }
  size_t trusted_count() {
    TESSREL_STACK* certs = X509_STORE_get1_all_certs(store_);
    const int n = TESSREL_sk_num(certs);
    TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
    return static_cast<size_t>(n);
  }

  TSRL_CMP_CTX* server_ = nullptr;
  X509_STORE* store_ = nullptr;  // owned by the client context
};

TEST_F(CmpVfy, AcceptsSignaturesOfTrustedSenders) {
  for (const char* kind : {"rsa", "ecdsa", "ed25519"}) {
    SCOPED_TRACE(kind);
    new_server(kind);
    Ptr<TSRL_CMP_MSG> msg = response();
    ASSERT_TRUE(msg);
    ASSERT_EQ(check(msg.get()), 1) << last_error();
    EXPECT_EQ(ERR_peek_error(), 0u);
    expect_learned(msg.get());
    Ptr<X509> cert(vfy_cert(kind));
    ASSERT_NE(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), nullptr);
    EXPECT_EQ(X509_cmp(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), cert.get()), 0);
    // The sender's certificate stays at the front of the untrusted ones.
    ASSERT_GE(TESSREL_sk_num(ctx_->untrusted), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(ctx_->untrusted, 0)), cert.get()), 0);
    EXPECT_TRUE(
        logged("successfully validated signature-based CMP message protection using "
               "trust store"));
    // The next sender is found anew.
    ASSERT_EQ(tsrl_cmp_ctx_set1_validatedSrvCert(ctx_, nullptr), 1);
  }
}

TEST_F(CmpVfy, AcceptsTheMacUnderTheSharedSecretAndTrustsItsCaPubs) {
  Ptr<TSRL_CMP_MSG> msg = mac_ip("shared secret");
  ASSERT_TRUE(msg);
  ASSERT_EQ(trusted_count(), 1u);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
  expect_learned(msg.get());
  EXPECT_TRUE(logged("successfully validated PBM-based CMP message protection"));
  // The CA certificate came under the verified secret: it is trusted now, once.
  EXPECT_EQ(trusted_count(), 2u);
  // A certificate signed by it validates now.
  Ptr<X509> other(vfy_cert("other"));
  EXPECT_EQ(TSRL_CMP_validate_cert_path(ctx_, store_, other.get()), 1);
}

TEST_F(CmpVfy, RefusesTheMacUnderAnotherSecret) {
  Ptr<TSRL_CMP_MSG> msg = mac_ip("other secret");
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_WRONG_PBM_VALUE});
  EXPECT_TRUE(logged("verifying PBM-based CMP message protection failed"));
  EXPECT_EQ(ctx_->recipNonce, nullptr);
  // Accepted by the exception callback, its caPubs are still not trusted.
  EXPECT_EQ(check(msg.get(), accept_all), 1);
  EXPECT_EQ(trusted_count(), 1u);
  // Without a secret of our own.
  TSRL_CMP_CTX_set1_secretValue(ctx_, nullptr, 0);
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_MISSING_SECRET});
}

// A good MAC changed in one way: its bytes cut or lengthened, one byte changed, or unused bits
// claimed (as a decoded MAC shows them when its last bits are zero). Each is refused as a wrong
// MAC and its caPubs stay untrusted.
TEST_F(CmpVfy, RefusesAnAlteredMac) {
  Ptr<TSRL_CMP_MSG> good = mac_ip("shared secret");
  ASSERT_TRUE(good);
  const Der mac(ASN1_STRING_get0_data(good->protection),
                ASN1_STRING_get0_data(good->protection) + ASN1_STRING_length(good->protection));
  ASSERT_EQ(mac.size(), 20u);  // HMAC-SHA1
  struct Case {
    const char* name;
    size_t len;     // bytes kept of the MAC, or with one byte more
    size_t flip;    // index of a byte changed, or npos
    unsigned bits;  // unused bits claimed
  };
  constexpr size_t kNone = static_cast<size_t>(-1);
  const size_t n = mac.size();
  const Case cases[] = {
      {"cut to 0 bytes", 0, kNone, 0},      {"cut to 1 byte", 1, kNone, 0},
      {"cut by one byte", n - 1, kNone, 0}, {"one byte longer", n + 1, kNone, 0},
      {"last byte changed", n, n - 1, 0},   {"first byte changed", n, 0, 0},
      {"1 unused bit", n, kNone, 1},        {"2 unused bits", n, kNone, 2},
      {"3 unused bits", n, kNone, 3},       {"4 unused bits", n, kNone, 4},
      {"5 unused bits", n, kNone, 5},       {"6 unused bits", n, kNone, 6},
      {"7 unused bits", n, kNone, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<TSRL_CMP_MSG> msg(TSRL_CMP_MSG_dup(good.get()));
    ASSERT_TRUE(msg);
    Der bytes = mac;
    bytes.resize(c.len, 0x5a);
    if (c.flip != kNone) bytes[c.flip] ^= 0x01;
    ASSERT_EQ(ASN1_BIT_STRING_set(msg->protection, bytes.data(), static_cast<int>(bytes.size())),
              1);
    tsrl_asn1_string_set_bits_left(msg->protection, c.bits);
    expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_WRONG_PBM_VALUE});
    EXPECT_EQ(trusted_count(), 1u);
    EXPECT_EQ(ctx_->recipNonce, nullptr);
  }
  // The same message unchanged passes, so each refusal was its change's.
  ASSERT_EQ(check(good.get()), 1) << last_error();
  EXPECT_EQ(trusted_count(), 2u);
}

// A message that passes its MAC check but fails a later one adds nothing to the trust store.
TEST_F(CmpVfy, CaPubsAreTrustedOnlyAfterEveryCheck) {
  struct Case {
    const char* name;
    const char* transaction;  // of the server, or null for the client's
    const char* nonce;        // answered by the server, or null for the client's
    int pvno;
    int reason;
  };
  const Case cases[] = {
      {"another transaction", "transaction-0002", nullptr, 2, CMP_R_TRANSACTIONID_UNMATCHED},
      {"another request", nullptr, "other-nonce-16by", 2, CMP_R_RECIPNONCE_UNMATCHED},
      {"version 1", nullptr, nullptr, 1, CMP_R_UNEXPECTED_PVNO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_server("");
    if (c.transaction != nullptr) {
      Ptr<ASN1_STRING> tid(octets(c.transaction));
      ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(server_, tid.get()), 1);
    }
    if (c.nonce != nullptr) {
      Ptr<ASN1_STRING> nonce(octets(c.nonce));
      ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(server_, nonce.get()), 1);
    }
    Ptr<TSRL_CMP_MSG> msg = mac_ip("shared secret");
    ASSERT_TRUE(msg);
    ASSERT_EQ(tsrl_cmp_hdr_set_pvno(msg->header, c.pvno), 1);
    ASSERT_EQ(tsrl_cmp_msg_protect(server_, msg.get()), 1);
    expect_refused(msg.get(), c.reason);
    EXPECT_TRUE(logged("successfully validated PBM-based CMP message protection"));
    EXPECT_EQ(trusted_count(), 1u);
  }
}

TEST_F(CmpVfy, RefusesAWrongTransactionId) {
  use_signer(server_, "ecdsa");
  Ptr<ASN1_STRING> other(octets("transaction-0002"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(server_, other.get()), 1);
  Ptr<TSRL_CMP_MSG> msg = response();
  ASSERT_EQ(check(msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_TRANSACTIONID_UNMATCHED) + " expected = " +
                              hex_colons(kTid) + ", actual = " + hex_colons("transaction-0002"));
  // Nothing learned from it.
  EXPECT_EQ(ctx_->recipNonce, nullptr);
  EXPECT_EQ(octets_of(ctx_->transactionID), Der(kTid.begin(), kTid.end()));
  // A client without a transaction id takes it.
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, nullptr), 1);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
  EXPECT_EQ(octets_of(ctx_->transactionID), octets_of(other.get()));
}

TEST_F(CmpVfy, RefusesAWrongOrMissingNonce) {
  use_signer(server_, "ecdsa");
  Ptr<ASN1_STRING> other(octets("other-nonce-16by"));
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(server_, other.get()), 1);
  Ptr<TSRL_CMP_MSG> wrong = response();
  ASSERT_EQ(check(wrong.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_RECIPNONCE_UNMATCHED) + " expected = " +
                              hex_colons(kNonce) + ", actual = " + hex_colons("other-nonce-16by"));
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(server_, nullptr), 1);
  Ptr<TSRL_CMP_MSG> missing = response();
  ASSERT_EQ(missing->header->recipNonce, nullptr);
  ASSERT_EQ(check(missing.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_RECIPNONCE_UNMATCHED) +
                              " expected = " + hex_colons(kNonce) + ", actual = (none)");
  EXPECT_EQ(ctx_->recipNonce, nullptr);
}

// The extra certificates lie outside the protection: a refused message leaves none of them
// among the untrusted ones, whatever check refused it; an accepted one leaves them all.
TEST_F(CmpVfy, ExtraCertsStayOnlyWithAnAcceptedMessage) {
  struct Case {
    const char* what;
    const char* signer;  // "" sends the message unprotected
    const char* tid;     // "" keeps the client's transaction id
    bool accepted;
  };
  constexpr Case kCases[] = {
      {"untrusted signer", "other", "", false},
      {"unprotected", "", "", false},
      {"wrong transaction id", "ecdsa", "transaction-0002", false},
      {"accepted", "ecdsa", "", true},
  };
  Ptr<X509> other_ca(vfy_cert("other_ca"));
  Ptr<X509> other(vfy_cert("other"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    new_server(c.signer);
    if (*c.signer == '\0') {
      ASSERT_EQ(TSRL_CMP_CTX_set_option(server_, TSRL_CMP_OPT_UNPROTECTED_SEND, 1), 1);
      Ptr<X509_NAME> name(cn_name("CMP Server"));
      ASSERT_EQ(TSRL_CMP_CTX_set1_subjectName(server_, name.get()), 1);
    }
    if (*c.tid != '\0') {
      Ptr<ASN1_STRING> tid(octets(c.tid));
      ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(server_, tid.get()), 1);
    }
    Ptr<TSRL_CMP_MSG> msg = response();
    ASSERT_TRUE(msg);
    if (msg->extraCerts == nullptr) msg->extraCerts = TESSREL_sk_new_null();
    TESSREL_sk_push(msg->extraCerts, X509_dup(other_ca.get()));
    TESSREL_sk_push(msg->extraCerts, X509_dup(other.get()));
    const int before = TESSREL_sk_num(ctx_->untrusted);
    ASSERT_EQ(check(msg.get()), c.accepted ? 1 : 0) << last_error();
    ERR_clear_error();
    EXPECT_EQ(TESSREL_sk_num(ctx_->untrusted),
              before + (c.accepted ? TESSREL_sk_num(msg->extraCerts) : 0));
    EXPECT_EQ(in_untrusted(other_ca.get()), c.accepted);
  }
}

TEST_F(CmpVfy, AfterPollingTheFinalResponseMayAnswerTheFirstRequest) {
  use_signer(server_, "ecdsa");
  // Polling started with the request of kNonce; the last pollReq had another nonce.
  Ptr<ASN1_STRING> first(octets(kNonce));
  Ptr<ASN1_STRING> last(octets("poll-nonce-16byt"));
  ASSERT_EQ(tsrl_cmp_ctx_set1_first_senderNonce(ctx_, first.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, last.get()), 1);
  Ptr<TSRL_CMP_MSG> final_rep = response();
  ASSERT_EQ(check(final_rep.get()), 1) << last_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A pollRep must answer the last pollReq.
  Ptr<TSRL_CMP_MSG> poll(tsrl_cmp_pollRep_new(server_, 0, 10));
  ASSERT_TRUE(poll);
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, last.get()), 1);
  expect_refused(poll.get(), CMP_R_RECIPNONCE_UNMATCHED);
}

TEST_F(CmpVfy, RefusesASenderOtherThanTheSigner) {
  use_signer(server_, "ecdsa");
  Ptr<TSRL_CMP_MSG> msg = response();
  Ptr<X509_NAME> someone(cn_name("Someone Else"));
  ASSERT_EQ(tsrl_cmp_hdr_set1_sender(msg->header, someone.get()), 1);
  ASSERT_EQ(tsrl_cmp_msg_protect(server_, msg.get()), 1);
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
  EXPECT_TRUE(logged(" does not match sender field = /CN=Someone Else"));
  // With an expected sender the name is refused before the protection is looked at.
  Ptr<X509_NAME> expected(cn_name("The Server"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_expected_sender(ctx_, expected.get()), 1);
  ASSERT_EQ(check(msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNEXPECTED_SENDER) + " /CN=Someone Else");
}

TEST_F(CmpVfy, RefusesSignaturesOfUntrustedSenders) {
  use_signer(server_, "other");
  Ptr<TSRL_CMP_MSG> msg = response();
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
  EXPECT_TRUE(logged("msg signature validates but cert path validation failed"));
  EXPECT_TRUE(logged("potentially invalid certificate"));
  EXPECT_EQ(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), nullptr);
  ASSERT_FALSE(verify_errors().empty());
  EXPECT_EQ(verify_errors().front(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_F(CmpVfy, RefusesSignaturesOfRevokedSenders) {
  Ptr<X509_CRL> crl(vfy_crl());
  ASSERT_TRUE(crl);
  ASSERT_EQ(X509_STORE_add_crl(store_, crl.get()), 1);
  ASSERT_EQ(X509_STORE_set_flags(store_, X509_V_FLAG_CRL_CHECK), 1);
  // A sender the CRL does not list passes the same check.
  use_signer(server_, "ecdsa");
  Ptr<TSRL_CMP_MSG> good = response();
  ASSERT_EQ(check(good.get()), 1) << last_error();
  ASSERT_EQ(tsrl_cmp_ctx_set1_validatedSrvCert(ctx_, nullptr), 1);
  new_server("revoked");
  Ptr<TSRL_CMP_MSG> msg = response();

  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
  EXPECT_TRUE(logged("msg signature validates but cert path validation failed"));
  ASSERT_FALSE(verify_errors().empty());
  EXPECT_EQ(verify_errors().front(), X509_V_ERR_CERT_REVOKED);
}

TEST_F(CmpVfy, KeyUsageMustAllowSignatures) {
  use_signer(server_, "noku");
  Ptr<TSRL_CMP_MSG> msg = response();
  ASSERT_EQ(check(msg.get()), 0);
  EXPECT_TRUE(logged("msg signature verification failed"));
  const std::vector<std::string> errors = all_errors();
  EXPECT_TRUE(has_reason(errors, CMP_R_NO_SUITABLE_SENDER_CERT));
  // Once, with the signature error describing the certificate: the search run again for the
  // log lines adds no errors.
  int missing = 0;
  int described = 0;
  for (const std::string& e : errors) {
    missing += e == err(ERR_LIB_CMP, CMP_R_MISSING_KEY_USAGE_DIGITALSIGNATURE) ? 1 : 0;
    described += e.rfind(err(ERR_LIB_CMP, CMP_R_ERROR_VALIDATING_SIGNATURE) + " \n", 0) == 0 &&
                         e.find("CN=CMP Server") != std::string::npos
                     ? 1
                     : 0;
  }
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(described, 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_IGNORE_KEYUSAGE, 1), 1);
  EXPECT_EQ(check(msg.get()), 1) << last_error();
}

TEST_F(CmpVfy, SenderKidMustMatchTheCertificate) {
  use_signer(server_, "ecdsa");
  Ptr<TSRL_CMP_MSG> msg = response();
  Ptr<ASN1_STRING> kid(octets("not-the-key-id"));
  ASSERT_EQ(tsrl_cmp_hdr_set1_senderKID(msg->header, kid.get()), 1);
  // Signed again over the changed header, as a sender would.
  TSRL_CMP_PROTECTEDPART part{msg->header, msg->body};
  Key key(vfy_key("ecdsa"));
  ASN1_BIT_STRING_free(msg->protection);
  msg->protection = ASN1_BIT_STRING_new();
  ASSERT_GT(ASN1_item_sign_ex(TSRL_CMP_PROTECTEDPART_it(), msg->header->protectionAlg, nullptr,
                              msg->protection, &part, nullptr, key.get(),
                              EVP_get_digestbyname("SHA256"), nullptr, nullptr),
            0);
  ASSERT_EQ(check(msg.get()), 0);
  const std::vector<std::string> errors = all_errors();
  const std::string want = err(ERR_LIB_CMP, CMP_R_NO_SUITABLE_SENDER_CERT) +
                           " for msg sender name = /O=Example/CN=CMP Server and for msg "
                           "senderKID = " +
                           hex_colons("not-the-key-id");
  EXPECT_NE(std::find(errors.begin(), errors.end(), want), errors.end());
  EXPECT_TRUE(logged(" does not match senderKID    = " + hex_colons("not-the-key-id")));
}

TEST_F(CmpVfy, UnprotectedOnlyWhereTheCallbackAllowsIt) {
  ASSERT_EQ(TSRL_CMP_CTX_set_option(server_, TSRL_CMP_OPT_UNPROTECTED_SEND, 1), 1);
  Ptr<X509_NAME> name(cn_name("CMP Server"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_subjectName(server_, name.get()), 1);
  Ptr<TSRL_CMP_MSG> msg = response();
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->header->protectionAlg, nullptr);
  ASSERT_EQ(check(msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_PROTECTION));
  ASSERT_EQ(check(msg.get(), refuse_all), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_PROTECTION));
  // The callback is told the protection is missing, not invalid.
  ASSERT_EQ(check(msg.get(), accept_kind, 1), 0);
  ERR_clear_error();
  ASSERT_EQ(check(msg.get(), accept_kind, 0), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  expect_learned(msg.get());
  // A protection that is there but fails is reported to it as invalid.
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, nullptr), 1);
  new_server("other");
  Ptr<TSRL_CMP_MSG> bad = response();
  EXPECT_EQ(check(bad.get(), accept_kind, 0), 0);
  ERR_clear_error();
  EXPECT_EQ(check(bad.get(), accept_kind, 1), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CmpVfy, PinnedServerCertificate) {
  use_signer(server_, "other");  // no path to our trust store
  Ptr<TSRL_CMP_MSG> msg = response();
  Ptr<X509> other(vfy_cert("other"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_srvCert(ctx_, other.get()), 1);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
  EXPECT_EQ(X509_cmp(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), other.get()), 0);
  EXPECT_TRUE(logged("using pinned server cert"));
  // Another pinned certificate of the same subject does not verify the signature.
  Ptr<X509> ecdsa(vfy_cert("ecdsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_srvCert(ctx_, ecdsa.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, nullptr), 1);
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION,
                 {CMP_R_SRVCERT_DOES_NOT_VALIDATE_MSG, CMP_R_ERROR_VALIDATING_SIGNATURE});
}

TEST_F(CmpVfy, AnExpiredSenderIsLeftToThePathValidation) {
  new_server("expired");
  Ptr<TSRL_CMP_MSG> msg = response();
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
  // The silent search went on to the path validation, which refused the time.
  ASSERT_FALSE(verify_errors().empty());
  EXPECT_EQ(verify_errors().front(), X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_TRUE(logged("cert has expired"));
  // A store whose verify callback lets the time pass accepts it.
  X509_STORE_set_verify_cb(store_, accept_expired);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
}

TEST_F(CmpVfy, APinnedCertificateIsUsedEvenWhenExpired) {
  new_server("expired");
  Ptr<TSRL_CMP_MSG> msg = response();
  Ptr<X509> expired(vfy_cert("expired"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_srvCert(ctx_, expired.get()), 1);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
  EXPECT_TRUE(verify_errors().empty());
}

TEST_F(CmpVfy, ProtectionRefusalsOfTheValidation) {
  use_signer(server_, "ecdsa");
  Ptr<TSRL_CMP_MSG> msg = response();
  // A signature and no trust store, but a secret.
  TSRL_CMP_CTX* alone = TSRL_CMP_CTX_new(nullptr, nullptr);
  use_secret(alone, "secret");
  EXPECT_EQ(TSRL_CMP_validate_msg(alone, msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_TRUST_ANCHOR));
  TSRL_CMP_CTX_free(alone);
  // A protection algorithm without its value.
  Ptr<TSRL_CMP_MSG> bare(TSRL_CMP_MSG_dup(msg.get()));
  ASN1_BIT_STRING_free(bare->protection);
  bare->protection = nullptr;
  EXPECT_EQ(TSRL_CMP_validate_msg(ctx_, bare.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_PROTECTION));
  // The Diffie-Hellman MAC is not offered.
  Ptr<TSRL_CMP_MSG> dh(TSRL_CMP_MSG_dup(msg.get()));
  X509_ALGOR_set0(dh->header->protectionAlg, OBJ_nid2obj(NID_id_DHBasedMac), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(TSRL_CMP_validate_msg(ctx_, dh.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNSUPPORTED_PROTECTION_ALG_DHBASEDMAC));
  EXPECT_EQ(TSRL_CMP_validate_msg(nullptr, msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_validate_cert_path(ctx_, nullptr, ctx_->cert), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  Ptr<X509> cert(vfy_cert("ecdsa"));
  EXPECT_EQ(TSRL_CMP_validate_cert_path(ctx_, nullptr, cert.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_TRUST_STORE));
  EXPECT_EQ(TSRL_CMP_validate_cert_path(ctx_, store_, cert.get()), 1);
}

TEST_F(CmpVfy, VersionOneIsRefusedAfterTheProtection) {
  use_signer(server_, "ecdsa");
  Ptr<TSRL_CMP_MSG> msg = response();
  ASSERT_EQ(tsrl_cmp_hdr_set_pvno(msg->header, 1), 1);
  ASSERT_EQ(tsrl_cmp_msg_protect(server_, msg.get()), 1);
  ASSERT_EQ(check(msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNEXPECTED_PVNO));
  EXPECT_TRUE(logged("successfully validated signature-based"));
  // The refused message leaves no validated sender certificate and no nonce behind.
  EXPECT_EQ(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), nullptr);
  EXPECT_EQ(ctx_->recipNonce, nullptr);
  ASSERT_EQ(tsrl_cmp_hdr_set_pvno(msg->header, 3), 1);
  ASSERT_EQ(tsrl_cmp_msg_protect(server_, msg.get()), 1);
  EXPECT_EQ(check(msg.get()), 1) << last_error();
}

TEST_F(CmpVfy, ValidatedSenderIsReusedWithoutExtraCerts) {
  use_signer(server_, "ecdsa");
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_NO_CACHE_EXTRACERTS, 1), 1);
  Ptr<TSRL_CMP_MSG> first = response();
  ASSERT_EQ(check(first.get()), 1) << last_error();
  EXPECT_EQ(TESSREL_sk_num(ctx_->untrusted), 0);  // not kept
  ASSERT_NE(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), nullptr);
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, first->header->senderNonce), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(server_, first->header->senderNonce), 1);
  Ptr<TSRL_CMP_MSG> second = response();
  TESSREL_sk_pop_free(second->extraCerts, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  second->extraCerts = nullptr;
  EXPECT_EQ(check(second.get()), 1) << last_error();
  // A sender with another key: the cache does not validate it and the search fails. The
  // refused message leaves the transaction's cache as it was; the validation alone drops it.
  X509* const cached = TSRL_CMP_CTX_get0_validatedSrvCert(ctx_);
  new_server("rsa");
  Ptr<TSRL_CMP_MSG> third = response();
  TESSREL_sk_pop_free(third->extraCerts, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  third->extraCerts = nullptr;
  expect_refused(third.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
  EXPECT_EQ(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), cached);
  EXPECT_EQ(TSRL_CMP_validate_msg(ctx_, third.get()), 0);
  ERR_clear_error();
  EXPECT_EQ(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), nullptr);
}

TEST_F(CmpVfy, ThirdGenerationModeTrustsTheSelfIssuedExtraCertsOfAnIp) {
  use_signer(server_, "other");
  Ptr<X509> other_ca(vfy_cert("other_ca"));
  TESSREL_STACK* chain = one(other_ca.get());
  Ptr<TSRL_CMP_MSG> msg = ip("other", nullptr, chain);
  TESSREL_sk_free(chain);
  ASSERT_TRUE(msg);
  ASSERT_EQ(TESSREL_sk_num(msg->extraCerts), 2);
  expect_refused(msg.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_TRUST_IP_EXTRACERTS, 1), 1);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
  // A refused message (its signature broken) leaves the sender certificate and its anchors to
  // the transaction's later messages.
  X509_STORE* const anchors = ctx_->validatedSrvCert_anchors;
  ASSERT_NE(anchors, nullptr);
  Ptr<TSRL_CMP_MSG> broken = response();
  ASSERT_TRUE(broken && broken->protection != nullptr);
  ASN1_STRING_data(broken->protection)[0] ^= 0x01;
  expect_refused(broken.get(), CMP_R_ERROR_VALIDATING_PROTECTION);
  EXPECT_EQ(ctx_->validatedSrvCert_anchors, anchors);
  // The later messages of the transaction signed by the same sender are valid, without the
  // anchor or with it in their extra certificates: the pkiConf, and an error message, whose
  // body holds no enrolled certificate.
  Ptr<TSRL_CMP_PKISI> si(
      TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, "certConf not accepted"));
  Ptr<TSRL_CMP_MSG> error(tsrl_cmp_error_new(server_, si.get(), 42, nullptr, 0));
  ASSERT_TRUE(error) << last_error();
  TESSREL_sk_push(error->extraCerts, X509_dup(other_ca.get()));
  Ptr<TSRL_CMP_MSG> pkiconf = response();
  ASSERT_TRUE(pkiconf);
  TESSREL_sk_pop_free(pkiconf->extraCerts, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  pkiconf->extraCerts = nullptr;
  for (const TSRL_CMP_MSG* later : {error.get(), pkiconf.get()}) {
    SCOPED_TRACE(TSRL_CMP_MSG_get_bodytype(later));
    ASSERT_EQ(check(later), 1) << last_error();
    expect_learned(later);
    Ptr<X509> other(vfy_cert("other"));
    EXPECT_EQ(X509_cmp(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), other.get()), 0);
  }
  // Only an ip brings its trust anchor.
  Ptr<TSRL_CMP_MSG> conf = response();
  TESSREL_sk_push(conf->extraCerts, X509_dup(other_ca.get()));
  ASSERT_EQ(tsrl_cmp_ctx_set1_validatedSrvCert(ctx_, nullptr), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, nullptr), 1);
  expect_refused(conf.get(), CMP_R_ERROR_VALIDATING_PROTECTION, {CMP_R_NO_SUITABLE_SENDER_CERT});
}

TEST_F(CmpVfy, ManyExtraCertsAreLoggedAndUsed) {
  use_signer(server_, "ecdsa");
  Ptr<TSRL_CMP_MSG> msg = response();
  Ptr<X509> other(vfy_cert("other"));
  // The sender's own certificate comes last of eleven.
  for (int i = 0; i < 10; ++i) TESSREL_sk_insert(msg->extraCerts, X509_dup(other.get()), 0);
  ASSERT_EQ(TESSREL_sk_num(msg->extraCerts), 11);
  ASSERT_EQ(check(msg.get()), 1) << last_error();
  EXPECT_TRUE(logged("received CMP message contains 11 extraCerts"));
}

TEST_F(CmpVfy, ProofOfPossession) {
  use_signer("ecdsa");
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, vfy_key("rsa")), 1);
  Ptr<TSRL_CMP_MSG> ir(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_IR, nullptr));
  ASSERT_TRUE(ir) << last_error();
  EXPECT_EQ(tsrl_cmp_verify_popo(server_, ir.get(), 0), 1);
  Ptr<X509_REQ> csr(vfy_request());
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get()), 1);
  Ptr<TSRL_CMP_MSG> p10(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_P10CR, nullptr));
  ASSERT_TRUE(p10);
  EXPECT_EQ(tsrl_cmp_verify_popo(server_, p10.get(), 0), 1);
  // A request whose subject changed after it was signed.
  Ptr<X509_NAME> other(cn_name("Changed"));
  ASSERT_EQ(X509_REQ_set_subject_name(p10->body->value.p10cr, other.get()), 1);
  EXPECT_EQ(tsrl_cmp_verify_popo(server_, p10.get(), 0), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_REQUEST_NOT_ACCEPTED));
  Ptr<TSRL_CMP_MSG> genm(tsrl_cmp_genm_new(ctx_));
  EXPECT_EQ(tsrl_cmp_verify_popo(server_, genm.get(), 0), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_PKIBODY_ERROR));
}

// A copy of a signed ir made while one allocation is refused fails with the allocation's reason
// or is the request still: its protection validates and its proof of possession verifies. The
// copy reads its certificates and its template's key again, and a key read short of memory was
// lost for good.
TEST_F(CmpVfy, ACopyShortOfMemoryIsTheSignedRequestStill) {
  use_signer("ecdsa");
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, vfy_key("rsa")), 1);
  Ptr<TSRL_CMP_MSG> ir(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_IR, nullptr));
  ASSERT_TRUE(ir) << last_error();
  ASSERT_EQ(TSRL_CMP_validate_msg(ctx_, ir.get()), 1) << last_error();
  const int malloc_failure = ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
  long reported = 0;
  SweepOptions options;
  options.refuse = Refuse::kOnlyNth;
  options.may_recover = true;
  options.check_errors = [&] {
    bool malloc_reported = false;
    EXPECT_NE(ERR_peek_error(), 0u);
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
      malloc_reported = malloc_reported || ERR_GET_REASON(e) == malloc_failure;
    if (malloc_reported) ++reported;
  };
  const SweepResult r = alloc_sweep(
      [&] {
        Ptr<TSRL_CMP_MSG> copy(TSRL_CMP_MSG_dup(ir.get()));
        if (!copy) return false;
        const SweepPause pause;
        EXPECT_EQ(tsrl_cmp_verify_popo(server_, copy.get(), 0), 1);
        EXPECT_EQ(TSRL_CMP_validate_msg(ctx_, copy.get()), 1);
        return true;
      },
      options);
  EXPECT_GT(r.failed_runs, 0);
  EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace tsrl::test::cmp
