// Null objects given to the entry points of TLS, CMS, OCSP, time stamps and the certificate
// printers and checks: each call refuses with its failure value and the null-parameter error of
// its own library, as the rest of each family does, or gives the answer stated for it. Each row
// runs in a child process, so that a call that dies fails its own row only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/cms.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/ocsp.h"
#include "tessrel/ssl.h"
#include "tessrel/ts.h"
#include "tessrel/x509.h"
#include "tessrel/x509_acert.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// One call with its judgement. The closure is stored here and first evaluated in the child that
// run() forks, so building the table makes no library call. Integer and pointer results are both
// widened to intptr_t, which lets one comparison serve the whole table.
struct Row {
  const char* call;
  std::function<intptr_t()> run;
  // Usually 0, but several calls fail with something else: OCSP_basic_verify gives -1 and
  // X509_check_ip gives -2, so the value has to be written per row.
  intptr_t expect;  // the failure value (0 for a null pointer)
  // A non-zero value demands that the newest error entry come from that library with the
  // null-parameter reason. Zero turns the check round: an entry of any kind then fails the row.
  int lib;          // the library of the null-parameter error; 0: no error entry at all
};

// Brings a pointer result to the type of Row::expect. A null pointer becomes 0, and an object
// returned by mistake becomes a non-zero number that cannot match the 0 expected by the pointer
// rows.
template <typename T>
intptr_t ptr(T* p) {
  return reinterpret_cast<intptr_t>(p);
}

// Holds one live object of each type the rows need, so that a row can make a single argument null
// and keep another valid. The objects are made in the parent; a forked child works on its own copy
// of the memory, and nothing a row does to them reaches the next row.
class NullObjects : public tsrl::test::OpenerTest {
 protected:
  // The base fixture is set up first and torn down last. ctx_ has to exist before ssl_, which is
  // made from it; the other objects do not depend on one another.
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ssl_ = SSL_new(ctx_);
    sess_ = SSL_SESSION_new();
    cms_ = CMS_ContentInfo_new();
    x_ = X509_new();
    vctx_ = TS_VERIFY_CTX_new();
    bio_ = BIO_new(BIO_s_mem());
    pkey_ = EVP_PKEY_new();
    // If a constructor had returned null, a row would pass null where it means to pass a valid
    // object and would check a different case. A fatal failure here makes gtest skip the test
    // body, but TearDown still runs, with null in the members that were not made.
    ASSERT_TRUE(ctx_ && ssl_ && sess_ && cms_ && x_ && vctx_ && bio_ && pkey_);
  }
  // Frees in the reverse order of SetUp, so ssl_ goes before the ctx_ it was made from. The error
  // queue is emptied before the base class finishes, which keeps entries of this test from being
  // seen there.
  void TearDown() override {
    EVP_PKEY_free(pkey_);
    BIO_free(bio_);
    TS_VERIFY_CTX_free(vctx_);
    X509_free(x_);
    CMS_ContentInfo_free(cms_);
    SSL_SESSION_free(sess_);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Forks once per row and carries the child's findings back in its exit status, as bits: 1 for a
  // wrong value, 2 for an unwanted error entry, 4 for a wrong or absent one. A call that returns 1
  // where 0 is expected and records nothing, in a row with a library, exits with 1 | 4 = 5 and
  // gives two messages.
  void run(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      // fork() copies stdio buffers together with the rest of memory. Emptying them first leaves
      // the child no pending output that it could write a second time.
      std::fflush(nullptr);
      const pid_t pid = fork();
      // A failed fork gives up the remaining rows, since ASSERT returns from run().
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child inherits the parent's error queue. Entries left from SetUp would otherwise be
        // taken for entries of the call under test.
        ERR_clear_error();
        const intptr_t got = r.run();
        // Reads the newest entry only, so a call that records several is judged by its last one.
        // An empty queue gives 0.
        const unsigned long e = ERR_peek_last_error();
        int status = got == r.expect ? 0 : 1;
        if (r.lib == 0 && e != 0) status |= 2;
        // With an empty queue e is 0 and cannot match a non-zero library, so a silent failure sets
        // this bit too. ERR_GET_REASON is applied to both sides so that the entry and the constant
        // are reduced in the same way before they are compared.
        if (r.lib != 0 && (ERR_GET_LIB(e) != r.lib ||
                           ERR_GET_REASON(e) != ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER)))
          status |= 4;
        // _exit leaves at once, without exit handlers or stdio flushing. A plain return would let
        // the child carry on with the parent's remaining rows and tests.
        _exit(status);
      }
      int status = 0;
      // Waits for this child before the next fork, so rows run one after another and no finished
      // child is left unreaped.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // A child ended by a signal has no exit status to decode, so the row is reported here and
      // the loop moves on to the next one.
      if (WIFSIGNALED(status)) {
        ADD_FAILURE() << r.call << ": died with signal " << WTERMSIG(status);
        continue;
      }
      // The bits are tested separately and with EXPECT, so one row can report more than one
      // mismatch and later rows still run.
      const int code = WEXITSTATUS(status);
      EXPECT_EQ(code & 1, 0) << r.call << ": not the failure value";
      EXPECT_EQ(code & 2, 0) << r.call << ": recorded an error entry";
      EXPECT_EQ(code & 4, 0) << r.call << ": not the null-parameter error of its library";
    }
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_SESSION* sess_ = nullptr;
  CMS_ContentInfo* cms_ = nullptr;
  X509* x_ = nullptr;
  TS_VERIFY_CTX* vctx_ = nullptr;
  BIO* bio_ = nullptr;
  EVP_PKEY* pkey_ = nullptr;
};

// All rows expect 0 and an SSL entry. The length 5 beside a null pointer promises bytes that are
// not there; where the length is 0 the object itself is null, so that the object alone must cause
// the refusal.
TEST_F(NullObjects, Tls) {
  constexpr int kSsl = ERR_LIB_SSL;
  run({
      {"d2i_SSL_SESSION(NULL, NULL, 10)", [] { return ptr(d2i_SSL_SESSION(nullptr, nullptr, 10)); },
       0, kSsl},
      {"d2i_SSL_SESSION with *pp null",
       [] {
         // Here the address of the read position is valid and the position itself is null, a
         // different case from the row above, where there is no position to read at all.
         const unsigned char* p = nullptr;
         return ptr(d2i_SSL_SESSION(nullptr, &p, 10));
       },
       0, kSsl},
      {"d2i_SSL_SESSION_ex(NULL, NULL, 10, ...)",
       [] { return ptr(d2i_SSL_SESSION_ex(nullptr, nullptr, 10, nullptr, nullptr)); }, 0, kSsl},
      {"SSL_set_session_id_context(ssl, NULL, 5)",
       [&] { return intptr_t{SSL_set_session_id_context(ssl_, nullptr, 5)}; }, 0, kSsl},
      {"SSL_CTX_set_session_id_context(ctx, NULL, 5)",
       [&] { return intptr_t{SSL_CTX_set_session_id_context(ctx_, nullptr, 5)}; }, 0, kSsl},
      {"SSL_CTX_set_session_id_context(NULL, ...)",
       [] { return intptr_t{SSL_CTX_set_session_id_context(nullptr, nullptr, 0)}; }, 0, kSsl},
      {"SSL_CTX_set_ciphersuites(ctx, NULL)",
       [&] { return intptr_t{SSL_CTX_set_ciphersuites(ctx_, nullptr)}; }, 0, kSsl},
      {"SSL_CTX_set_ciphersuites(NULL, suites)",
       [] { return intptr_t{SSL_CTX_set_ciphersuites(nullptr, "TLS_AES_128_GCM_SHA256")}; }, 0,
       kSsl},
      {"SSL_set_ciphersuites(ssl, NULL)",
       [&] { return intptr_t{SSL_set_ciphersuites(ssl_, nullptr)}; }, 0, kSsl},
      {"SSL_has_matching_session_id(ssl, NULL, 5)",
       [&] { return intptr_t{SSL_has_matching_session_id(ssl_, nullptr, 5)}; }, 0, kSsl},
      {"SSL_SESSION_set1_id(sess, NULL, 5)",
       [&] { return intptr_t{SSL_SESSION_set1_id(sess_, nullptr, 5)}; }, 0, kSsl},
      {"SSL_SESSION_set1_id(NULL, ...)",
       [] { return intptr_t{SSL_SESSION_set1_id(nullptr, nullptr, 0)}; }, 0, kSsl},
      {"SSL_SESSION_set1_id_context(sess, NULL, 5)",
       [&] { return intptr_t{SSL_SESSION_set1_id_context(sess_, nullptr, 5)}; }, 0, kSsl},
      {"SSL_SESSION_set1_master_key(sess, NULL, 5)",
       [&] { return intptr_t{SSL_SESSION_set1_master_key(sess_, nullptr, 5)}; }, 0, kSsl},
  });
}

// Nulls are tried on both sides of the add calls: a null certificate for a live cms_, and a null
// container for a live x_. The calls that return lists or streams are judged by their null
// pointer, the others by 0.
TEST_F(NullObjects, Cms) {
  constexpr int kCms = ERR_LIB_CMS;
  // The array holds three bytes with its terminator; the row passes length 2, the characters
  // alone. It is captured by reference, which is sound because run() finishes before the test body
  // ends.
  unsigned char pass[] = "pw";
  run({
      {"CMS_add1_cert(cms, NULL)", [&] { return intptr_t{CMS_add1_cert(cms_, nullptr)}; }, 0, kCms},
      {"CMS_add1_cert(NULL, x)", [&] { return intptr_t{CMS_add1_cert(nullptr, x_)}; }, 0, kCms},
      {"CMS_add0_cert(NULL, NULL)", [] { return intptr_t{CMS_add0_cert(nullptr, nullptr)}; }, 0,
       kCms},
      {"CMS_add1_crl(cms, NULL)", [&] { return intptr_t{CMS_add1_crl(cms_, nullptr)}; }, 0, kCms},
      {"CMS_add0_crl(NULL, NULL)", [] { return intptr_t{CMS_add0_crl(nullptr, nullptr)}; }, 0,
       kCms},
      {"CMS_get1_certs(NULL)", [] { return ptr(CMS_get1_certs(nullptr)); }, 0, kCms},
      {"CMS_get1_crls(NULL)", [] { return ptr(CMS_get1_crls(nullptr)); }, 0, kCms},
      {"CMS_dataInit(NULL, NULL)", [] { return ptr(CMS_dataInit(nullptr, nullptr)); }, 0, kCms},
      {"CMS_get0_SignerInfos(NULL)", [] { return ptr(CMS_get0_SignerInfos(nullptr)); }, 0, kCms},
      {"CMS_get0_signers(NULL)", [] { return ptr(CMS_get0_signers(nullptr)); }, 0, kCms},
      {"CMS_get0_RecipientInfos(NULL)", [] { return ptr(CMS_get0_RecipientInfos(nullptr)); }, 0,
       kCms},
      {"CMS_verify(NULL, ...)",
       [&] { return intptr_t{CMS_verify(nullptr, nullptr, nullptr, nullptr, bio_, 0)}; }, 0, kCms},
      {"CMS_final(NULL, ...)", [&] { return intptr_t{CMS_final(nullptr, bio_, nullptr, 0)}; }, 0,
       kCms},
      {"CMS_decrypt(NULL, ...)",
       [] { return intptr_t{CMS_decrypt(nullptr, nullptr, nullptr, nullptr, nullptr, 0)}; }, 0,
       kCms},
      {"CMS_decrypt_set1_pkey(cms, NULL, NULL)",
       [&] { return intptr_t{CMS_decrypt_set1_pkey(cms_, nullptr, nullptr)}; }, 0, kCms},
      {"CMS_decrypt_set1_password(NULL, pass, 2)",
       [&] { return intptr_t{CMS_decrypt_set1_password(nullptr, pass, 2)}; }, 0, kCms},
  });
}

// Two libraries share this table, so the expected library changes from row to row.
// OCSP_basic_verify is the one row that expects -1; the others expect 0.
TEST_F(NullObjects, OcspAndTimeStamps) {
  constexpr int kOcsp = ERR_LIB_OCSP;
  constexpr int kTs = ERR_LIB_TS;
  run({
      // A failure of the machinery, not a verdict on a response.
      {"OCSP_basic_verify(NULL, ...)",
       [] { return intptr_t{OCSP_basic_verify(nullptr, nullptr, nullptr, 0)}; }, -1, kOcsp},
      {"OCSP_request_verify(NULL, ...)",
       [] { return intptr_t{OCSP_request_verify(nullptr, nullptr, nullptr, 0)}; }, 0, kOcsp},
      {"OCSP_resp_get0_signer(NULL, &signer, NULL) stores null",
       [&] {
         // Starts as a live pointer, so that a call which leaves the output alone can be told from
         // one that stores null in it.
         X509* signer = x_;
         const int r = OCSP_resp_get0_signer(nullptr, &signer, nullptr);
         // Folds the second condition into the single result: if signer is still x_, the row
         // returns -99, which differs from the expected 0 and is reported as a wrong value.
         return signer == nullptr ? intptr_t{r} : intptr_t{-99};
       },
       0, kOcsp},
      {"OCSP_REQUEST_print(bio, NULL, 0)",
       [&] { return intptr_t{OCSP_REQUEST_print(bio_, nullptr, 0)}; }, 0, kOcsp},
      {"OCSP_RESPONSE_print(bio, NULL, 0)",
       [&] { return intptr_t{OCSP_RESPONSE_print(bio_, nullptr, 0)}; }, 0, kOcsp},
      {"OCSP_basic_sign(NULL, ...)",
       [] { return intptr_t{OCSP_basic_sign(nullptr, nullptr, nullptr, nullptr, nullptr, 0)}; }, 0,
       kOcsp},
      {"OCSP_request_sign(NULL, ...)",
       [] { return intptr_t{OCSP_request_sign(nullptr, nullptr, nullptr, nullptr, nullptr, 0)}; },
       0, kOcsp},
      {"TS_RESP_verify_response(ctx, NULL)",
       [&] { return intptr_t{TS_RESP_verify_response(vctx_, nullptr)}; }, 0, kTs},
      {"TS_RESP_verify_response(NULL, NULL)",
       [] { return intptr_t{TS_RESP_verify_response(nullptr, nullptr)}; }, 0, kTs},
      {"TS_RESP_verify_token(ctx, NULL)",
       [&] { return intptr_t{TS_RESP_verify_token(vctx_, nullptr)}; }, 0, kTs},
      {"TS_RESP_print_bio(bio, NULL)", [&] { return intptr_t{TS_RESP_print_bio(bio_, nullptr)}; },
       0, kTs},
      {"TS_STATUS_INFO_print_bio(bio, NULL)",
       [&] { return intptr_t{TS_STATUS_INFO_print_bio(bio_, nullptr)}; }, 0, kTs},
  });
}

// The printers expect 0, while the checks and verifications after them have failure values of
// their own, such as X509_V_ERR_UNSPECIFIED or X509_TRUST_UNTRUSTED. The library follows the
// function and not its prefix: X509_check_trust expects an X509 entry, X509_check_purpose an
// X509V3 one.
TEST_F(NullObjects, CertificatePrintersAndChecks) {
  constexpr int kX509 = ERR_LIB_X509;
  constexpr int kV3 = ERR_LIB_X509V3;
  run({
      {"X509_print_ex(bio, NULL, 0, 0)",
       [&] { return intptr_t{X509_print_ex(bio_, nullptr, 0, 0)}; }, 0, kX509},
      {"X509_print(bio, NULL)", [&] { return intptr_t{X509_print(bio_, nullptr)}; }, 0, kX509},
      {"X509_aux_print(bio, NULL, 0)", [&] { return intptr_t{X509_aux_print(bio_, nullptr, 0)}; },
       0, kX509},
      {"X509_ocspid_print(bio, NULL)", [&] { return intptr_t{X509_ocspid_print(bio_, nullptr)}; },
       0, kX509},
      {"X509_signature_print(bio, NULL, NULL)",
       [&] { return intptr_t{X509_signature_print(bio_, nullptr, nullptr)}; }, 0, kX509},
      {"X509_REQ_print_ex(bio, NULL, 0, 0)",
       [&] { return intptr_t{X509_REQ_print_ex(bio_, nullptr, 0, 0)}; }, 0, kX509},
      {"X509_REQ_print(bio, NULL)", [&] { return intptr_t{X509_REQ_print(bio_, nullptr)}; }, 0,
       kX509},
      {"X509_CRL_print_ex(bio, NULL, 0)",
       [&] { return intptr_t{X509_CRL_print_ex(bio_, nullptr, 0)}; }, 0, kX509},
      {"X509_CRL_print(bio, NULL)", [&] { return intptr_t{X509_CRL_print(bio_, nullptr)}; }, 0,
       kX509},
      {"X509_ACERT_print_ex(bio, NULL, 0, 0)",
       [&] { return intptr_t{X509_ACERT_print_ex(bio_, nullptr, 0, 0)}; }, 0, kX509},
      {"X509_ACERT_print(bio, NULL)", [&] { return intptr_t{X509_ACERT_print(bio_, nullptr)}; }, 0,
       kX509},
      {"GENERAL_NAME_print(bio, NULL)", [&] { return intptr_t{GENERAL_NAME_print(bio_, nullptr)}; },
       0, kV3},
      // The extension printer records no entry of its own: 0, nothing printed.
      {"X509V3_EXT_print(bio, NULL, 0, 0)",
       [&] { return intptr_t{X509V3_EXT_print(bio_, nullptr, 0, 0)}; }, 0, 0},
      {"X509_check_ca(NULL)", [] { return intptr_t{X509_check_ca(nullptr)}; }, 0, kV3},
      {"X509_check_issued(x, NULL)", [&] { return intptr_t{X509_check_issued(x_, nullptr)}; },
       X509_V_ERR_UNSPECIFIED, kV3},
      {"X509_check_purpose(NULL, ...)", [] { return intptr_t{X509_check_purpose(nullptr, 1, 0)}; },
       -1, kV3},
      {"X509_check_trust(NULL, ...)",
       [] { return intptr_t{X509_check_trust(nullptr, X509_TRUST_COMPAT, 0)}; },
       X509_TRUST_UNTRUSTED, kX509},
      {"X509_check_ip(NULL, ...)",
       [] {
         // A well-formed four-byte address with its true length, so that the certificate is the
         // only argument that can be refused.
         static const unsigned char kAddr[4] = {127, 0, 0, 1};
         return intptr_t{X509_check_ip(nullptr, kAddr, sizeof kAddr, 0)};
       },
       -2, kV3},
      {"X509_CRL_verify(NULL, pkey)", [&] { return intptr_t{X509_CRL_verify(nullptr, pkey_)}; }, -1,
       kX509},
      {"X509_ACERT_verify(NULL, pkey)", [&] { return intptr_t{X509_ACERT_verify(nullptr, pkey_)}; },
       -1, kX509},
  });
}

}  // namespace
