// The entry points a program reaches with the result of a failed parse, lookup or creation
// refuse a null object: each returns its failure value and queues "passed a null parameter"
// under its own library, where a crash or a success would be the alternative.
#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/cms.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/ocsp.h"
#include "tessrel/pkcs12.h"
#include "tessrel/ssl.h"
#include "tessrel/ts.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// The non-null objects some calls take beside the null one.
struct Objects {
  // The test body creates and frees these; the cases borrow them. Passing a real object beside the
  // null one makes the null argument the thing under test.
  SSL_CTX* ctx;
  SSL* ssl;
  X509* cert;
  X509_CRL* crl;
};

// One call with the library its error must carry. The function is a plain pointer, so the lambdas
// in the table can't capture anything and get their objects through the parameter.
struct NullCase {
  const char* call;
  // Set per call, since the name does not settle it: X509_check_host reports under X509V3,
  // X509_get_ext_d2i under X509.
  int lib;
  bool (*fails)(const Objects&);  // true when the call gave its failure value
};

// Each lambda turns its call's own failure convention (0, -1, a negative number or a null pointer)
// into true, which lets one loop judge them all. A new row must test the exact failure value,
// because a value such as 0 means failure for one call and success for another.
const NullCase kCases[] = {
    // Sessions and connections.
    {"SSL_SESSION_get_master_key", ERR_LIB_SSL,
     [](const Objects&) {
       // A real buffer, so the session is the one null argument. The row after this one asks for
       // the length alone, without a buffer, and must give 0 as well.
       unsigned char out[48];
       return SSL_SESSION_get_master_key(nullptr, out, sizeof out) == 0;
     }},
    {"SSL_SESSION_get_master_key length", ERR_LIB_SSL,
     [](const Objects&) { return SSL_SESSION_get_master_key(nullptr, nullptr, 0) == 0; }},
    {"SSL_CTX_use_certificate", ERR_LIB_SSL,
     [](const Objects& o) { return SSL_CTX_use_certificate(nullptr, o.cert) == 0; }},
    {"SSL_CTX_use_PrivateKey", ERR_LIB_SSL,
     [](const Objects&) { return SSL_CTX_use_PrivateKey(nullptr, nullptr) == 0; }},
    {"SSL_get0_alpn_selected", ERR_LIB_SSL,
     [](const Objects& o) {
       SSL_get0_alpn_selected(o.ssl, nullptr, nullptr);
       // The call returns nothing, so there is no failure value to test. This row rests entirely
       // on the error queue checks in the loop; the null arguments are the two output pointers,
       // and the connection is real.
       return true;
     }},
    {"SSL_CTX_add_session", ERR_LIB_SSL,
     [](const Objects& o) { return SSL_CTX_add_session(o.ctx, nullptr) == 0; }},
    {"SSL_CTX_remove_session", ERR_LIB_SSL,
     [](const Objects&) { return SSL_CTX_remove_session(nullptr, nullptr) == 0; }},
    // Stores, verification contexts and parameters.
    {"X509_STORE_set_flags", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_set_flags(nullptr, 0) == 0; }},
    {"X509_STORE_set_depth", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_set_depth(nullptr, 1) == 0; }},
    {"X509_STORE_set_purpose", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_set_purpose(nullptr, 1) == 0; }},
    {"X509_STORE_set_trust", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_set_trust(nullptr, X509_TRUST_SSL_SERVER) == 0; }},
    {"X509_STORE_set1_param", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_set1_param(nullptr, nullptr) == 0; }},
    {"X509_STORE_get0_param", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_get0_param(nullptr) == nullptr; }},
    // No context is not a successful verification.
    {"X509_STORE_CTX_get_error", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_CTX_get_error(nullptr) != X509_V_OK; }},
    {"X509_STORE_CTX_get_error_depth", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_CTX_get_error_depth(nullptr) == 0; }},
    {"X509_STORE_CTX_get_current_cert", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_CTX_get_current_cert(nullptr) == nullptr; }},
    {"X509_STORE_CTX_get0_chain", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_CTX_get0_chain(nullptr) == nullptr; }},
    {"X509_STORE_CTX_get1_chain", ERR_LIB_X509,
     [](const Objects&) { return X509_STORE_CTX_get1_chain(nullptr) == nullptr; }},
    {"X509_VERIFY_PARAM_set1_host", ERR_LIB_X509,
     [](const Objects&) { return X509_VERIFY_PARAM_set1_host(nullptr, "x", 0) == 0; }},
    {"X509_VERIFY_PARAM_add1_host", ERR_LIB_X509,
     [](const Objects&) { return X509_VERIFY_PARAM_add1_host(nullptr, "x", 0) == 0; }},
    {"X509_VERIFY_PARAM_set1_email", ERR_LIB_X509,
     [](const Objects&) { return X509_VERIFY_PARAM_set1_email(nullptr, "a@b", 0) == 0; }},
    {"X509_VERIFY_PARAM_set1_ip", ERR_LIB_X509,
     [](const Objects&) {
       // A well-formed IPv4 address with its proper length of 4, so that the address gives no
       // reason to fail.
       const unsigned char ip[4] = {127, 0, 0, 1};
       return X509_VERIFY_PARAM_set1_ip(nullptr, ip, sizeof ip) == 0;
     }},
    // Certificates and revocation lists.
    {"X509_check_host", ERR_LIB_X509V3,
     [](const Objects&) { return X509_check_host(nullptr, "x", 0, 0, nullptr) < 0; }},
    {"X509_check_email", ERR_LIB_X509V3,
     [](const Objects&) { return X509_check_email(nullptr, "x", 0, 0) < 0; }},
    {"X509_get_ext_d2i", ERR_LIB_X509,
     [](const Objects&) {
       // A null result is also what a certificate without this extension gives. The queued error
       // is what tells a refused argument from a missing extension.
       return X509_get_ext_d2i(nullptr, NID_subjectAltName, nullptr, nullptr) == nullptr;
     }},
    {"X509_CRL_get_ext_d2i", ERR_LIB_X509,
     [](const Objects&) {
       // As for certificates, a null result could also mean that the extension is absent, so the
       // queued error matters here too.
       return X509_CRL_get_ext_d2i(nullptr, NID_crlNumber, nullptr, nullptr) == nullptr;
     }},
    {"X509_CRL_get0_by_cert", ERR_LIB_X509,
     [](const Objects& o) {
       // The list is real and has no entries, so a lookup would give 0 for any certificate. Only
       // the queued error shows that the null certificate was refused and not merely searched for.
       X509_REVOKED* entry = nullptr;
       return X509_CRL_get0_by_cert(o.crl, &entry, nullptr) == 0;
     }},
    {"X509_CRL_get0_by_serial", ERR_LIB_X509,
     [](const Objects& o) {
       // Same situation as the lookup by certificate, with the serial number as the null argument.
       X509_REVOKED* entry = nullptr;
       return X509_CRL_get0_by_serial(o.crl, &entry, nullptr) == 0;
     }},
    // Messages: CMS, PKCS#12, OCSP and time stamps.
    {"CMS_get0_type", ERR_LIB_CMS,
     [](const Objects&) { return CMS_get0_type(nullptr) == nullptr; }},
    {"CMS_get0_eContentType", ERR_LIB_CMS,
     [](const Objects&) { return CMS_get0_eContentType(nullptr) == nullptr; }},
    {"CMS_get0_content", ERR_LIB_CMS,
     [](const Objects&) { return CMS_get0_content(nullptr) == nullptr; }},
    {"CMS_is_detached", ERR_LIB_CMS, [](const Objects&) { return CMS_is_detached(nullptr) == -1; }},
    {"CMS_set_detached", ERR_LIB_CMS,
     [](const Objects&) { return CMS_set_detached(nullptr, 1) == 0; }},
    {"CMS_get1_certs", ERR_LIB_CMS,
     [](const Objects&) { return CMS_get1_certs(nullptr) == nullptr; }},
    {"CMS_get1_crls", ERR_LIB_CMS,
     [](const Objects&) { return CMS_get1_crls(nullptr) == nullptr; }},
    {"PKCS12_verify_mac", ERR_LIB_PKCS12,
     [](const Objects&) { return PKCS12_verify_mac(nullptr, "pw", -1) == 0; }},
    {"OCSP_response_get1_basic", ERR_LIB_OCSP,
     [](const Objects&) { return OCSP_response_get1_basic(nullptr) == nullptr; }},
    // No response is not a "successful" one (0).
    {"OCSP_response_status", ERR_LIB_OCSP,
     [](const Objects&) { return OCSP_response_status(nullptr) == -1; }},
    {"OCSP_cert_to_id no certificates", ERR_LIB_OCSP,
     [](const Objects&) { return OCSP_cert_to_id(nullptr, nullptr, nullptr) == nullptr; }},
    {"OCSP_cert_to_id no issuer", ERR_LIB_OCSP,
     [](const Objects& o) { return OCSP_cert_to_id(nullptr, o.cert, nullptr) == nullptr; }},
    {"OCSP_check_nonce", ERR_LIB_OCSP,
     [](const Objects&) { return OCSP_check_nonce(nullptr, nullptr) == 0; }},
    {"TS_RESP_create_response", ERR_LIB_TS,
     [](const Objects&) { return TS_RESP_create_response(nullptr, nullptr) == nullptr; }},
    {"TS_RESP_get_tst_info", ERR_LIB_TS,
     [](const Objects&) { return TS_RESP_get_tst_info(nullptr) == nullptr; }},
    {"TS_RESP_get_token", ERR_LIB_TS,
     [](const Objects&) { return TS_RESP_get_token(nullptr) == nullptr; }},
    {"TS_RESP_get_status_info", ERR_LIB_TS,
     [](const Objects&) { return TS_RESP_get_status_info(nullptr) == nullptr; }},
    {"TS_REQ_set_msg_imprint", ERR_LIB_TS,
     [](const Objects&) { return TS_REQ_set_msg_imprint(nullptr, nullptr) == 0; }},
};

using NullArgs = OpenerTest;

// Creates the helper objects, then runs every row against the same set. For each row it checks the
// return value and the newest queued error.
TEST_F(NullArgs, EachCallFailsAndSaysWhy) {
  // Starts with all pointers null; each is then filled and checked before the loop begins.
  Objects o{};
  o.ctx = SSL_CTX_new(TLS_method());
  // Fatal, like the checks below: with a missing helper object a row would pass null in a second
  // place and could succeed for the wrong reason.
  ASSERT_NE(o.ctx, nullptr);
  // Needs the context, so it comes after the context's check.
  o.ssl = SSL_new(o.ctx);
  ASSERT_NE(o.ssl, nullptr);
  // An empty certificate is enough, as is the empty list below: the calls are expected to refuse
  // before they need any contents.
  o.cert = X509_new();
  ASSERT_NE(o.cert, nullptr);
  o.crl = X509_CRL_new();
  ASSERT_NE(o.crl, nullptr);
  for (const NullCase& c : kCases) {
    SCOPED_TRACE(c.call);
    // Needed for each row. Otherwise a call that queues nothing could pass on the error left by
    // the row before it, which often has the same library and reason.
    ERR_clear_error();
    // Not fatal, so that one failing row does not hide the others and the objects below are still
    // freed.
    EXPECT_TRUE(c.fails(o));
    // Reads the newest entry without removing it. An empty queue gives 0, which matches none of
    // the expected libraries, so a silent failure is reported.
    const unsigned long e = ERR_peek_last_error();
    // Library and reason are compared separately because the reason code is shared by all
    // libraries and does not show which one refused.
    EXPECT_EQ(ERR_GET_LIB(e), c.lib);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_NULL_PARAMETER);
  }
  // Leaves no error of the last row behind in this thread's queue.
  ERR_clear_error();
  // Released in the reverse order of creation, so the connection goes before the context it was
  // made from.
  X509_CRL_free(o.crl);
  X509_free(o.cert);
  SSL_free(o.ssl);
  SSL_CTX_free(o.ctx);
}

}  // namespace
}  // namespace tsrl::test
