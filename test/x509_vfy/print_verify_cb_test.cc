// The diagnostic verification callback: a success passes through without a trace; a failure
// becomes "certificate verification failed" whose text says where and why, what the store's
// parameters expected, and describes the certificate at fault, the untrusted ones and those of
// the trust store in the short form. Also through the interface slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/loader.h"
#include "internal/x509.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"
#include "x509_vfy/vfy_certs.h"

namespace tsrl::test {
namespace {

constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z
constexpr uint32_t kPrintVerifyCb = 5905, kSkX509PopFree = 6487;

struct Failure {
  unsigned long code = 0;
  std::string text;
};

// The one entry the callback left, with its text.
Failure take_failure() {
  Failure f;
  const char* data = nullptr;
  int flags = 0;
  f.code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  if (data != nullptr && (flags & ERR_TXT_STRING) != 0) f.text = data;
  EXPECT_EQ(ERR_peek_error(), 0u);
  return f;
}

// Each piece appears, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& p : pieces) {
    const size_t found = text.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": [" << p << "]\nin:\n"
                                        << text;
    at = found + p.size();
  }
}

// The chain and two more: a self-signed Other and Old, issued by Mid, expired in 2021.
class PrintVerifyCbTest : public VfyChainTest {
 protected:
  void SetUp() override {
    VfyChainTest::SetUp();
    if (HasFatalFailure()) return;
    other_ = make({"Other", "Other", 9, "20200101000000Z", "20450101000000Z", true, -1, {9}, {}},
                  root_key_, root_key_);
    expired_ = make({"Old", "Mid", 4, "20200101000000Z", "20210101000000Z", false, -1, {4}, {2}},
                    leaf_key_, mid_key_);
  }
  // Verifies target with the callback; the store's parameters are set up by prepare.
  int verify(X509* target, std::vector<X509*> untrusted, std::vector<X509*> trusted,
             void (*prepare)(X509_VERIFY_PARAM*) = nullptr, int* error = nullptr) {
    X509_STORE* store = X509_STORE_new();
    for (X509* t : trusted) EXPECT_EQ(X509_STORE_add_cert(store, t), 1);
    if (prepare != nullptr) prepare(X509_STORE_get0_param(store));
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* u : untrusted) TESSREL_sk_push(sk, u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, target, sk), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    X509_STORE_CTX_set_verify_cb(ctx, X509_STORE_CTX_print_verify_cb);
    const int ret = X509_verify_cert(ctx);
    if (error != nullptr) *error = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(sk);
    X509_STORE_free(store);
    return ret;
  }
  X509* other_ = nullptr;
  X509* expired_ = nullptr;
};

TEST_F(PrintVerifyCbTest, SuccessPassesThroughWithoutATrace) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, nullptr, leaf_, nullptr), 1);
  EXPECT_EQ(X509_STORE_CTX_print_verify_cb(1, ctx), 1);
  EXPECT_EQ(X509_STORE_CTX_print_verify_cb(2, ctx), 2);
  EXPECT_EQ(X509_STORE_CTX_print_verify_cb(0, nullptr), 0);
  EXPECT_EQ(host::call_slot<int>(opener().main(), kPrintVerifyCb, 1, ctx), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  X509_STORE_CTX_free(ctx);
  // A whole verification that succeeds leaves nothing either.
  EXPECT_EQ(verify(leaf_, {mid_}, {root_}), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(PrintVerifyCbTest, MissingIssuerDescribesTheCertificatesAtHand) {
  int error = 0;
  EXPECT_EQ(verify(leaf_, {mid_, expired_}, {other_}, nullptr, &error), 0);
  EXPECT_EQ(error, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  const Failure f = take_failure();
  EXPECT_EQ(ERR_GET_LIB(f.code), ERR_LIB_X509);
  EXPECT_EQ(ERR_GET_REASON(f.code), X509_R_CERTIFICATE_VERIFICATION_FAILED);
  expect_in_order(f.text,
                  {"Certificate verification at depth = 1 error = 20 (unable to get local issuer "
                   "certificate)\n",
                   "Failure for:\n", "    certificate\n", "        Subject: O=Example, CN=Mid\n",
                   // Not self-issued: a space, then the issuer line.
                   "         Issuer: O=Example, CN=Root\n", "        Serial Number: 2 (0x2)\n",
                   "        Validity\n", "            Not Before: Jan  1 00:00:00 2020 GMT\n",
                   "            Not After : Jan  1 00:00:00 2044 GMT\n",
                   // The extra section asked for: every extension of the certificate at fault.
                   "        X509v3 extensions:\n", "X509v3 Basic Constraints: critical\n",
                   "Non-trusted certs:\n", "        Subject: O=Example, CN=Mid\n",
                   "        Subject: O=Example, CN=Old\n", "        Serial Number: 4 (0x4)\n",
                   "        no more valid\n", "Certs in trust store:\n",
                   "        Subject: O=Example, CN=Other\n", "        self-issued\n",
                   "        Serial Number: 9 (0x9)\n"});
  // Only the key identifiers of the listed certificates; the certificate at fault has none
  // of its extensions printed twice.
  const size_t listed = f.text.find("Non-trusted certs:\n");
  ASSERT_NE(listed, std::string::npos);
  EXPECT_EQ(f.text.find("Basic Constraints", listed), std::string::npos);
  EXPECT_EQ(f.text.find("not yet valid"), std::string::npos);
  EXPECT_EQ(f.text.find("(no trusted store)"), std::string::npos);
}

TEST_F(PrintVerifyCbTest, MismatchesNameWhatTheStoreExpected) {
  struct Case {
    void (*prepare)(X509_VERIFY_PARAM*);
    int error;
    const char* line;
  };
  const Case cases[] = {
      {[](X509_VERIFY_PARAM* p) {
         ASSERT_EQ(X509_VERIFY_PARAM_set1_host(p, "example.com", 0), 1);
         ASSERT_EQ(X509_VERIFY_PARAM_add1_host(p, "other.org", 0), 1);
       },
       X509_V_ERR_HOSTNAME_MISMATCH, "Expected hostname(s) = example.com, other.org\n"},
      {[](X509_VERIFY_PARAM* p) {
         ASSERT_EQ(X509_VERIFY_PARAM_set1_email(p, "a@example.com", 0), 1);
       },
       X509_V_ERR_EMAIL_MISMATCH, "Expected email address = a@example.com\n"},
      {[](X509_VERIFY_PARAM* p) { ASSERT_EQ(X509_VERIFY_PARAM_set1_ip_asc(p, "192.0.2.1"), 1); },
       X509_V_ERR_IP_ADDRESS_MISMATCH, "Expected IP address = 192.0.2.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int error = 0;
    EXPECT_EQ(verify(leaf_, {mid_}, {root_}, c.prepare, &error), 0);
    EXPECT_EQ(error, c.error);
    const Failure f = take_failure();
    EXPECT_EQ(ERR_GET_REASON(f.code), X509_R_CERTIFICATE_VERIFICATION_FAILED);
    expect_in_order(
        f.text, {"Certificate verification at depth = 0 error = " + std::to_string(c.error) + " (",
                 c.line, "Failure for:\n", "        Subject: O=Example, CN=Leaf\n"});
    // Not an error about issuers: no lists.
    EXPECT_EQ(f.text.find("Non-trusted certs:"), std::string::npos);
  }
}

// A context without a store or a current certificate, called through the slot.
TEST_F(PrintVerifyCbTest, NoStoreNoCertificateThroughTheSlot) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, nullptr, leaf_, nullptr), 1);
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
  X509_STORE_CTX_set_error_depth(ctx, 3);
  X509_STORE_CTX_set_current_cert(ctx, nullptr);
  EXPECT_EQ(host::call_slot<int>(opener().main(), kPrintVerifyCb, 0, ctx), 0);
  const Failure f = take_failure();
  EXPECT_EQ(ERR_GET_REASON(f.code), X509_R_CERTIFICATE_VERIFICATION_FAILED);
  expect_in_order(f.text,
                  {"Certificate verification at depth = 3 error = 27 (", ")\n", "Failure for:\n",
                   "    (no certificate)\n", "Non-trusted certs:\n", "    (no certificates)\n",
                   "Certs in trust store:\n", "    (no trusted store)"});
  X509_STORE_CTX_free(ctx);
}

TEST_F(PrintVerifyCbTest, BriefFormOfACertificate) {
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(tsrl_x509_print_ex_brief(out, root_, X509_FLAG_NO_PUBKEY), 1);
  char* p = nullptr;
  const long n = BIO_ctrl(out, BIO_CTRL_INFO, 0, &p);
  const std::string text(p, static_cast<size_t>(n));
  expect_in_order(
      text, {"    certificate\n", "        Subject: O=Example, CN=Root\n", "        self-issued\n",
             "        Serial Number: 1 (0x1)\n", "        Subject Public Key Info:\n"});
  EXPECT_EQ(text.find("Issuer:"), std::string::npos);
  EXPECT_EQ(text.find("X509v3 extensions"), std::string::npos);
  EXPECT_EQ(text.find("Signature"), std::string::npos);
  (void)BIO_reset(out);
  ASSERT_EQ(tsrl_x509_print_ex_brief(out, nullptr, 0), 1);
  const long m = BIO_ctrl(out, BIO_CTRL_INFO, 0, &p);
  EXPECT_EQ(std::string(p, static_cast<size_t>(m)), "    (no certificate)\n");
  BIO_free(out);
}

// The stack and each certificate go; the certificates' other references stay.
TEST_F(PrintVerifyCbTest, CertificateStackFreedThroughTheSlot) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  ASSERT_NE(sk, nullptr);
  for (X509* x : {root_, mid_}) {
    ASSERT_EQ(X509_up_ref(x), 1);
    ASSERT_GT(TESSREL_sk_push(sk, x), 0);
  }
  host::call_slot<void>(opener().main(), kSkX509PopFree, sk);
  host::call_slot<void>(opener().main(), kSkX509PopFree, static_cast<TESSREL_STACK*>(nullptr));
  // Ours are the last references: the opener's pool ends empty once the fixture frees them.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(root_), X509_get_issuer_name(mid_)), 0);
}

}  // namespace
}  // namespace tsrl::test
