// The CMP context: defaults and options with their bounds, the setters and getters with their
// copy and reference rules, the callback slots, the transaction reset, and the OCTET STRING
// helpers.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_fixture.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/bio.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::cmp {
namespace {

// The expected queue entry for a null argument. It is built once before the tests run and compared
// with what last_error() gives back.
const std::string kNullArg = err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);

// leaf_key() hands its caller a reference that must be used up: either release it with
// EVP_PKEY_free, as after set1_pkey, or give it away through set0_newPkey, which keeps it.
class CmpCtx : public CmpCtxTest {
 protected:
  // A new reference to the leaf's public key.
  EVP_PKEY* leaf_key() const { return X509_get_pubkey(f_.leaf.get()); }
};

// Pushes bare pointers and takes no reference on the certificates. A list of fixture certificates
// is therefore released with TESSREL_sk_free, which drops the container alone, while a list of
// certificates the test owns goes through sk_X509_pop_free.
TESSREL_STACK* cert_list(std::initializer_list<X509*> certs) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (X509* c : certs) TESSREL_sk_push(sk, c);
  return sk;
}
// Gives back the pointer stored in the list with no new reference, so the result must not be freed
// and tests can compare it for identity.
X509* cert_at(const TESSREL_STACK* sk, int i) {
  return static_cast<X509*>(TESSREL_sk_value(sk, i));
}

// Pins the starting state that callers see before they set anything. MSG_TIMEOUT and USE_TLS start
// at -1, a value that OptionBounds shows set_option refusing, so once changed they cannot be put
// back to the default through that setter.
TEST_F(CmpCtx, NewContextHasTheDefaults) {
  struct Case {
    int option;
    int value;
  };
  // The digest and MAC rows hold plain numbers, so a change of default shows here even if the code
  // and a named constant were to move together.
  const Case cases[] = {
      {TSRL_CMP_OPT_LOG_VERBOSITY, 6},
      {TSRL_CMP_OPT_KEEP_ALIVE, 1},
      {TSRL_CMP_OPT_MSG_TIMEOUT, -1},
      {TSRL_CMP_OPT_TOTAL_TIMEOUT, 0},
      {TSRL_CMP_OPT_USE_TLS, -1},
      {TSRL_CMP_OPT_VALIDITY_DAYS, 0},
      {TSRL_CMP_OPT_SAN_NODEFAULT, 0},
      {TSRL_CMP_OPT_SAN_CRITICAL, 0},
      {TSRL_CMP_OPT_POLICIES_CRITICAL, 0},
      {TSRL_CMP_OPT_POPO_METHOD, 1},
      {TSRL_CMP_OPT_IMPLICIT_CONFIRM, 0},
      {TSRL_CMP_OPT_DISABLE_CONFIRM, 0},
      {TSRL_CMP_OPT_REVOCATION_REASON, -1},
      {TSRL_CMP_OPT_UNPROTECTED_SEND, 0},
      {TSRL_CMP_OPT_UNPROTECTED_ERRORS, 0},
      {TSRL_CMP_OPT_OWF_NID, 672},
      {TSRL_CMP_OPT_MAC_NID, 781},
      {TSRL_CMP_OPT_DIGEST_NID, 672},
      {TSRL_CMP_OPT_IGNORE_KEYUSAGE, 0},
      {TSRL_CMP_OPT_TRUST_IP_EXTRACERTS, 0},
      {TSRL_CMP_OPT_NO_CACHE_EXTRACERTS, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, c.option), c.value) << "option " << c.option;
  // -1 stands for "no result yet". It has to differ from 0, which is a status that can really be
  // set, as the reinit test does.
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), -1);
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(ctx_), -1);
  // A new context has an untrusted list that exists and is empty. After set1_untrusted with an
  // empty or null list the getter gives null instead, so code reading the list must cope with both
  // forms.
  ASSERT_NE(TSRL_CMP_CTX_get0_untrusted(ctx_), nullptr);
  EXPECT_EQ(TESSREL_sk_num(TSRL_CMP_CTX_get0_untrusted(ctx_)), 0);
  // These three values are read straight from the struct, which the test can see through
  // cmp_ctx_local.h.
  EXPECT_EQ(ctx_->pbm_salt_len, 16);
  EXPECT_EQ(ctx_->pbm_iterations, 500);
  EXPECT_EQ(ctx_->serverPort, 0);
  EXPECT_EQ(TSRL_CMP_CTX_get0_libctx(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get0_propq(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get0_trustedStore(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get0_newCert(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get1_caPubs(ctx_), nullptr);
  // Asking for something that was never set gives null quietly. An error left by one of the
  // getters above would show up here.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CmpCtx, NewCopiesThePropertyQuery) {
  std::string propq = "provider=default";
  TSRL_CMP_CTX* ctx = TSRL_CMP_CTX_new(nullptr, propq.c_str());
  ASSERT_NE(ctx, nullptr);
  // Changing the caller's buffer after the call tells a copy from a stored pointer: a stored
  // pointer would now read "Xrovider=default".
  propq[0] = 'X';
  EXPECT_STREQ(TSRL_CMP_CTX_get0_propq(ctx), "provider=default");
  TSRL_CMP_CTX_free(ctx);
  // A property query nothing answers: the digests cannot be fetched.
  EXPECT_EQ(TSRL_CMP_CTX_new(nullptr, "provider=nonesuch"), nullptr);
  // A context whose default digests cannot be fetched is not handed out half built: creation gives
  // null, and the reason is left in the error queue.
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNSUPPORTED_ALGORITHM));
  // Freeing null is allowed. TearDown depends on this when a test has already freed the context
  // and set ctx_ to null.
  TSRL_CMP_CTX_free(nullptr);
}

// Feeds values at and just beyond the limits, and checks that a refusal changes nothing. The
// context is shared by the rows, so an accepted value stays for the next one: after LOG_VERBOSITY
// 8 is stored, the refused 9 must leave 8, not the default 6.
TEST_F(CmpCtx, OptionBounds) {
  struct Case {
    int option;
    int value;
    int reason;  // 0: accepted
  };
  // Row order matters, since a refusal is checked against what the rows before it stored. The two
  // rows for option 5 also fix the order of the checks: value 1 gives "invalid option", but -1
  // gives "too small", so a negative value is refused before the unknown number is noticed.
  // MAC_NID takes 123456 as it is, whereas the digest options look their NID up.
  const Case cases[] = {
      {TSRL_CMP_OPT_LOG_VERBOSITY, -1, CMP_R_VALUE_TOO_SMALL},
      {TSRL_CMP_OPT_LOG_VERBOSITY, 0, 0},
      {TSRL_CMP_OPT_LOG_VERBOSITY, 8, 0},
      {TSRL_CMP_OPT_LOG_VERBOSITY, 9, CMP_R_VALUE_TOO_LARGE},
      {TSRL_CMP_OPT_POPO_METHOD, -2, CMP_R_VALUE_TOO_SMALL},
      {TSRL_CMP_OPT_POPO_METHOD, -1, 0},
      {TSRL_CMP_OPT_POPO_METHOD, 3, 0},
      {TSRL_CMP_OPT_POPO_METHOD, 4, CMP_R_VALUE_TOO_LARGE},
      {TSRL_CMP_OPT_REVOCATION_REASON, -2, CMP_R_VALUE_TOO_SMALL},
      {TSRL_CMP_OPT_REVOCATION_REASON, -1, 0},
      {TSRL_CMP_OPT_REVOCATION_REASON, 10, 0},
      {TSRL_CMP_OPT_REVOCATION_REASON, 11, CMP_R_VALUE_TOO_LARGE},
      {TSRL_CMP_OPT_MSG_TIMEOUT, -1, CMP_R_VALUE_TOO_SMALL},
      {TSRL_CMP_OPT_USE_TLS, -1, CMP_R_VALUE_TOO_SMALL},
      {TSRL_CMP_OPT_KEEP_ALIVE, INT_MIN, CMP_R_VALUE_TOO_SMALL},
      {TSRL_CMP_OPT_TOTAL_TIMEOUT, INT_MAX, 0},
      {TSRL_CMP_OPT_MAC_NID, 0, 0},
      {TSRL_CMP_OPT_MAC_NID, 123456, 0},
      {TSRL_CMP_OPT_MAC_NID, -1, CMP_R_VALUE_TOO_SMALL},
      {5, 1, CMP_R_INVALID_OPTION},
      {5, -1, CMP_R_VALUE_TOO_SMALL},
      {1, 0, CMP_R_INVALID_OPTION},
      {9, 0, CMP_R_INVALID_OPTION},
      {14, 0, CMP_R_INVALID_OPTION},
      {19, 0, CMP_R_INVALID_OPTION},
      {28, 0, CMP_R_INVALID_OPTION},
      {29, 0, CMP_R_INVALID_OPTION},
      {38, 0, CMP_R_INVALID_OPTION},
      {-1, 0, CMP_R_INVALID_OPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option) + " value " + std::to_string(c.value));
    // For an unknown option the getter itself gives -1 and records an error, so the queue is
    // cleared after this read and before the setter is tried.
    const int before = TSRL_CMP_CTX_get_option(ctx_, c.option);
    ERR_clear_error();
    if (c.reason == 0) {
      EXPECT_EQ(TSRL_CMP_CTX_set_option(ctx_, c.option, c.value), 1);
      EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, c.option), c.value);
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      EXPECT_EQ(TSRL_CMP_CTX_set_option(ctx_, c.option, c.value), 0);
      // The error is read before the getter runs again. For option 5 with value -1, the getter
      // would add "invalid option" on top of the "too small" that is expected here.
      EXPECT_EQ(last_error(), err(ERR_LIB_CMP, c.reason));
      EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, c.option), before);
      // Drops what the getter above may have recorded for an unknown option, so that it does not
      // reach the next row.
      ERR_clear_error();
    }
  }
}

// Pairs each plain integer option with its struct field through a pointer to member. OWF_NID and
// DIGEST_NID are not in the table because setting them fetches a digest method;
// DigestOptionsFetchTheDigest covers them.
TEST_F(CmpCtx, EveryOptionStoresItsOwnField) {
  struct Case {
    int option;
    int tsrl_cmp_ctx_st::*field;
  };
  const Case cases[] = {
      {TSRL_CMP_OPT_LOG_VERBOSITY, &tsrl_cmp_ctx_st::log_verbosity},
      {TSRL_CMP_OPT_KEEP_ALIVE, &tsrl_cmp_ctx_st::keep_alive},
      {TSRL_CMP_OPT_MSG_TIMEOUT, &tsrl_cmp_ctx_st::msg_timeout},
      {TSRL_CMP_OPT_TOTAL_TIMEOUT, &tsrl_cmp_ctx_st::total_timeout},
      {TSRL_CMP_OPT_USE_TLS, &tsrl_cmp_ctx_st::use_tls},
      {TSRL_CMP_OPT_VALIDITY_DAYS, &tsrl_cmp_ctx_st::validity_days},
      {TSRL_CMP_OPT_SAN_NODEFAULT, &tsrl_cmp_ctx_st::san_nodefault},
      {TSRL_CMP_OPT_SAN_CRITICAL, &tsrl_cmp_ctx_st::san_critical},
      {TSRL_CMP_OPT_POLICIES_CRITICAL, &tsrl_cmp_ctx_st::policies_critical},
      {TSRL_CMP_OPT_POPO_METHOD, &tsrl_cmp_ctx_st::popo_method},
      {TSRL_CMP_OPT_IMPLICIT_CONFIRM, &tsrl_cmp_ctx_st::implicit_confirm},
      {TSRL_CMP_OPT_DISABLE_CONFIRM, &tsrl_cmp_ctx_st::disable_confirm},
      {TSRL_CMP_OPT_REVOCATION_REASON, &tsrl_cmp_ctx_st::revocation_reason},
      {TSRL_CMP_OPT_UNPROTECTED_SEND, &tsrl_cmp_ctx_st::unprotected_send},
      {TSRL_CMP_OPT_UNPROTECTED_ERRORS, &tsrl_cmp_ctx_st::unprotected_errors},
      {TSRL_CMP_OPT_MAC_NID, &tsrl_cmp_ctx_st::pbm_mac},
      {TSRL_CMP_OPT_IGNORE_KEYUSAGE, &tsrl_cmp_ctx_st::ignore_keyusage},
      {TSRL_CMP_OPT_TRUST_IP_EXTRACERTS, &tsrl_cmp_ctx_st::trust_ip_extra_certs},
      {TSRL_CMP_OPT_NO_CACHE_EXTRACERTS, &tsrl_cmp_ctx_st::no_cache_extra_certs},
  };
  // Distinct values, so that an option writing a neighbour's field shows.
  int value = 2;
  // The values run 2, 3, 2, 3 down the table: LOG_VERBOSITY gets 2, KEEP_ALIVE 3, MSG_TIMEOUT 2.
  // None of these options has 2 or 3 as its default, so a setter that stored nothing would show
  // too. POPO_METHOD accepts at most 3, which is why the count goes no higher.
  for (const Case& c : cases) {
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, c.option, value), 1) << c.option;
    EXPECT_EQ(ctx_->*c.field, value) << c.option;
    ++value;
    if (value > 3) value = 2;  // within every option's bounds, alternating
  }
  // The second pass starts again at 2 so that each row meets the value it was given. It runs after
  // all the writes, and so catches a later option that overwrote an earlier field, which the check
  // straight after each write would miss.
  value = 2;
  for (const Case& c : cases) {
    EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, c.option), value) << c.option;
    ++value;
    if (value > 3) value = 2;
  }
}

// These two options hold a fetched method rather than a number, and the getter reports the NID of
// that method. A failed fetch must therefore leave the old method in place, not an empty slot.
TEST_F(CmpCtx, DigestOptionsFetchTheDigest) {
  for (int option : {TSRL_CMP_OPT_OWF_NID, TSRL_CMP_OPT_DIGEST_NID}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, option, NID_SHA512), 1);
    EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, option), NID_SHA512);
    // A NID that names no digest the providers have: refused, the method kept.
    EXPECT_EQ(TSRL_CMP_CTX_set_option(ctx_, option, NID_commonName), 0);
    EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNSUPPORTED_ALGORITHM));
    EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, option), NID_SHA512);
    // Zero is refused like any other NID without a digest. It does not clear the option or bring
    // back the default.
    EXPECT_EQ(TSRL_CMP_CTX_set_option(ctx_, option, 0), 0);
    EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNSUPPORTED_ALGORITHM));
  }
  // The two methods are separate fields.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_OWF_NID, NID_SHA256), 1);
  // The loop left both options at SHA-512 and only the OWF was changed since, so a shared field
  // would make the DIGEST_NID check below read SHA-256. That check also shows that the refused 0
  // left the digest alone.
  EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, TSRL_CMP_OPT_OWF_NID), NID_SHA256);
  EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, TSRL_CMP_OPT_DIGEST_NID), NID_SHA512);
  // -1 is the getter's failure result, but also the value MSG_TIMEOUT starts with. Only the error
  // queue tells the two apart.
  EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, 5), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_OPTION));
}

// Every function with a context records "null argument" for a null one and gives its null
// result.
TEST_F(CmpCtx, NullContextIsRefused) {
  // A real one-byte buffer and a real name are passed where a row takes them, so that in those
  // rows the context is the only null argument.
  unsigned char b[1] = {1};
  Ptr<X509_NAME> name(cn_name("x"));
  struct Case {
    const char* name;
    std::function<long()> call;
    long expected;
  };
  // Turns a pointer result into 0 for null and 1 otherwise, so that getters and setters fit the
  // same table of long values.
  auto ptr = [](const void* p) { return p == nullptr ? 0L : 1L; };
  // The failure result is 0 or null except for get_option, reqExtensions_have_SAN, get_status and
  // get_failInfoCode, which give -1. For an option, a status or the SAN check, 0 is a proper
  // answer and could not signal failure. The two octet string helpers at the end take no context;
  // there the null argument is the target pointer. A new function that takes a context needs a row
  // here.
  const Case cases[] = {
      {"reinit", [] { return long{TSRL_CMP_CTX_reinit(nullptr)}; }, 0},
      {"set_option", [] { return long{TSRL_CMP_CTX_set_option(nullptr, 0, 1)}; }, 0},
      {"get_option", [] { return long{TSRL_CMP_CTX_get_option(nullptr, 0)}; }, -1},
      {"get0_libctx", [&] { return ptr(TSRL_CMP_CTX_get0_libctx(nullptr)); }, 0},
      {"get0_propq", [&] { return ptr(TSRL_CMP_CTX_get0_propq(nullptr)); }, 0},
      {"set_log_cb", [] { return long{TSRL_CMP_CTX_set_log_cb(nullptr, nullptr)}; }, 0},
      {"set1_serverPath", [] { return long{TSRL_CMP_CTX_set1_serverPath(nullptr, "/")}; }, 0},
      {"set1_server", [] { return long{TSRL_CMP_CTX_set1_server(nullptr, "h")}; }, 0},
      {"set_serverPort", [] { return long{TSRL_CMP_CTX_set_serverPort(nullptr, 1)}; }, 0},
      {"set1_proxy", [] { return long{TSRL_CMP_CTX_set1_proxy(nullptr, "p")}; }, 0},
      {"set1_no_proxy", [] { return long{TSRL_CMP_CTX_set1_no_proxy(nullptr, "n")}; }, 0},
      {"set_http_cb", [] { return long{TSRL_CMP_CTX_set_http_cb(nullptr, nullptr)}; }, 0},
      {"set_http_cb_arg", [] { return long{TSRL_CMP_CTX_set_http_cb_arg(nullptr, nullptr)}; }, 0},
      {"get_http_cb_arg", [&] { return ptr(TSRL_CMP_CTX_get_http_cb_arg(nullptr)); }, 0},
      {"set_transfer_cb", [] { return long{TSRL_CMP_CTX_set_transfer_cb(nullptr, nullptr)}; }, 0},
      {"set_transfer_cb_arg",
       [] { return long{TSRL_CMP_CTX_set_transfer_cb_arg(nullptr, nullptr)}; }, 0},
      {"get_transfer_cb_arg", [&] { return ptr(TSRL_CMP_CTX_get_transfer_cb_arg(nullptr)); }, 0},
      {"set1_srvCert", [&] { return long{TSRL_CMP_CTX_set1_srvCert(nullptr, f_.leaf.get())}; }, 0},
      {"set1_expected_sender",
       [&] { return long{TSRL_CMP_CTX_set1_expected_sender(nullptr, name.get())}; }, 0},
      {"set0_trustedStore", [] { return long{TSRL_CMP_CTX_set0_trustedStore(nullptr, nullptr)}; },
       0},
      {"get0_trustedStore", [&] { return ptr(TSRL_CMP_CTX_get0_trustedStore(nullptr)); }, 0},
      {"set1_untrusted", [] { return long{TSRL_CMP_CTX_set1_untrusted(nullptr, nullptr)}; }, 0},
      {"get0_untrusted", [&] { return ptr(TSRL_CMP_CTX_get0_untrusted(nullptr)); }, 0},
      {"get0_validatedSrvCert", [&] { return ptr(TSRL_CMP_CTX_get0_validatedSrvCert(nullptr)); },
       0},
      {"set1_cert", [&] { return long{TSRL_CMP_CTX_set1_cert(nullptr, f_.leaf.get())}; }, 0},
      {"build_cert_chain",
       [] { return long{TSRL_CMP_CTX_build_cert_chain(nullptr, nullptr, nullptr)}; }, 0},
      {"set1_pkey", [] { return long{TSRL_CMP_CTX_set1_pkey(nullptr, nullptr)}; }, 0},
      {"set1_referenceValue", [&] { return long{TSRL_CMP_CTX_set1_referenceValue(nullptr, b, 1)}; },
       0},
      {"set1_secretValue", [&] { return long{TSRL_CMP_CTX_set1_secretValue(nullptr, b, 1)}; }, 0},
      {"set1_recipient", [&] { return long{TSRL_CMP_CTX_set1_recipient(nullptr, name.get())}; }, 0},
      {"push0_geninfo_ITAV", [] { return long{TSRL_CMP_CTX_push0_geninfo_ITAV(nullptr, nullptr)}; },
       0},
      {"reset_geninfo_ITAVs", [] { return long{TSRL_CMP_CTX_reset_geninfo_ITAVs(nullptr)}; }, 0},
      {"get0_geninfo_ITAVs", [&] { return ptr(TSRL_CMP_CTX_get0_geninfo_ITAVs(nullptr)); }, 0},
      {"set1_extraCertsOut", [] { return long{TSRL_CMP_CTX_set1_extraCertsOut(nullptr, nullptr)}; },
       0},
      {"set0_newPkey", [] { return long{TSRL_CMP_CTX_set0_newPkey(nullptr, 0, nullptr)}; }, 0},
      {"get0_newPkey", [&] { return ptr(TSRL_CMP_CTX_get0_newPkey(nullptr, 0)); }, 0},
      {"set1_issuer", [&] { return long{TSRL_CMP_CTX_set1_issuer(nullptr, name.get())}; }, 0},
      {"set1_serialNumber", [] { return long{TSRL_CMP_CTX_set1_serialNumber(nullptr, nullptr)}; },
       0},
      {"set1_subjectName", [&] { return long{TSRL_CMP_CTX_set1_subjectName(nullptr, name.get())}; },
       0},
      {"push1_subjectAltName",
       [] { return long{TSRL_CMP_CTX_push1_subjectAltName(nullptr, nullptr)}; }, 0},
      {"set0_reqExtensions", [] { return long{TSRL_CMP_CTX_set0_reqExtensions(nullptr, nullptr)}; },
       0},
      {"reqExtensions_have_SAN", [] { return long{TSRL_CMP_CTX_reqExtensions_have_SAN(nullptr)}; },
       -1},
      {"push0_policy", [] { return long{TSRL_CMP_CTX_push0_policy(nullptr, nullptr)}; }, 0},
      {"set1_oldCert", [&] { return long{TSRL_CMP_CTX_set1_oldCert(nullptr, f_.leaf.get())}; }, 0},
      {"set1_p10CSR", [] { return long{TSRL_CMP_CTX_set1_p10CSR(nullptr, nullptr)}; }, 0},
      {"push0_genm_ITAV", [] { return long{TSRL_CMP_CTX_push0_genm_ITAV(nullptr, nullptr)}; }, 0},
      {"set_certConf_cb", [] { return long{TSRL_CMP_CTX_set_certConf_cb(nullptr, nullptr)}; }, 0},
      {"set_certConf_cb_arg",
       [] { return long{TSRL_CMP_CTX_set_certConf_cb_arg(nullptr, nullptr)}; }, 0},
      {"get_certConf_cb_arg", [&] { return ptr(TSRL_CMP_CTX_get_certConf_cb_arg(nullptr)); }, 0},
      {"get_status", [] { return long{TSRL_CMP_CTX_get_status(nullptr)}; }, -1},
      {"get0_statusString", [&] { return ptr(TSRL_CMP_CTX_get0_statusString(nullptr)); }, 0},
      {"get_failInfoCode", [] { return long{TSRL_CMP_CTX_get_failInfoCode(nullptr)}; }, -1},
      {"get0_newCert", [&] { return ptr(TSRL_CMP_CTX_get0_newCert(nullptr)); }, 0},
      {"get1_newChain", [&] { return ptr(TSRL_CMP_CTX_get1_newChain(nullptr)); }, 0},
      {"get1_caPubs", [&] { return ptr(TSRL_CMP_CTX_get1_caPubs(nullptr)); }, 0},
      {"get1_extraCertsIn", [&] { return ptr(TSRL_CMP_CTX_get1_extraCertsIn(nullptr)); }, 0},
      {"set1_transactionID", [] { return long{TSRL_CMP_CTX_set1_transactionID(nullptr, nullptr)}; },
       0},
      {"set1_senderNonce", [] { return long{TSRL_CMP_CTX_set1_senderNonce(nullptr, nullptr)}; }, 0},
      {"set1_validatedSrvCert",
       [] { return long{tsrl_cmp_ctx_set1_validatedSrvCert(nullptr, nullptr)}; }, 0},
      {"set1_caPubs", [] { return long{tsrl_cmp_ctx_set1_caPubs(nullptr, nullptr)}; }, 0},
      {"set1_extraCertsIn", [] { return long{tsrl_cmp_ctx_set1_extraCertsIn(nullptr, nullptr)}; },
       0},
      {"set1_newChain", [] { return long{tsrl_cmp_ctx_set1_newChain(nullptr, nullptr)}; }, 0},
      {"set1_recipNonce", [] { return long{tsrl_cmp_ctx_set1_recipNonce(nullptr, nullptr)}; }, 0},
      {"set1_first_senderNonce",
       [] { return long{tsrl_cmp_ctx_set1_first_senderNonce(nullptr, nullptr)}; }, 0},
      {"set_status", [] { return long{tsrl_cmp_ctx_set_status(nullptr, 0)}; }, 0},
      {"set_failInfoCode", [] { return long{tsrl_cmp_ctx_set_failInfoCode(nullptr, 0)}; }, 0},
      {"set0_statusString", [] { return long{tsrl_cmp_ctx_set0_statusString(nullptr, nullptr)}; },
       0},
      {"set0_newCert", [] { return long{tsrl_cmp_ctx_set0_newCert(nullptr, nullptr)}; }, 0},
      {"octet_string_set1", [] { return long{tsrl_cmp_asn1_octet_string_set1(nullptr, nullptr)}; },
       0},
      {"octet_string_set1_bytes",
       [&] { return long{tsrl_cmp_asn1_octet_string_set1_bytes(nullptr, b, 1)}; }, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the error of the row before cannot pass for this one's when a
    // function records nothing.
    ERR_clear_error();
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(last_error(), kNullArg) << c.name;
  }
  // The new public key has no error for a null context.
  EXPECT_EQ(tsrl_cmp_ctx_get0_newPubkey(nullptr), nullptr);
  // Nothing clears the queue between the loop and this check, so it relies on last_error() having
  // taken out the last row's error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Runs each string setter through set, replace, clear and set again. Null is a valid argument that
// empties the field and gives 1, not an error.
TEST_F(CmpCtx, StringsAreCopied) {
  using Setter = int (*)(TSRL_CMP_CTX*, const char*);
  struct Case {
    Setter set;
    char* tsrl_cmp_ctx_st::*field;
  };
  const Case cases[] = {
      {TSRL_CMP_CTX_set1_serverPath, &tsrl_cmp_ctx_st::serverPath},
      {TSRL_CMP_CTX_set1_server, &tsrl_cmp_ctx_st::server},
      {TSRL_CMP_CTX_set1_proxy, &tsrl_cmp_ctx_st::proxy},
      {TSRL_CMP_CTX_set1_no_proxy, &tsrl_cmp_ctx_st::no_proxy},
  };
  for (const Case& c : cases) {
    std::string text = "first";
    ASSERT_EQ(c.set(ctx_, text.c_str()), 1);
    ASSERT_NE(ctx_->*c.field, nullptr);
    // A different address shows that the text was duplicated, and the change to the caller's first
    // letter below shows that the copy does not follow the original.
    EXPECT_NE(ctx_->*c.field, text.c_str());
    text[0] = 'X';
    EXPECT_STREQ(ctx_->*c.field, "first");
    ASSERT_EQ(c.set(ctx_, "second"), 1);
    EXPECT_STREQ(ctx_->*c.field, "second");
    ASSERT_EQ(c.set(ctx_, nullptr), 1);
    EXPECT_EQ(ctx_->*c.field, nullptr);
    ASSERT_EQ(c.set(ctx_, "kept"), 1);  // freed with the context
  }
  // No other string field was touched by another's setter.
  EXPECT_NE(ctx_->serverPath, ctx_->server);
}

// set1 on a certificate adds a reference to the same object instead of copying it. The tests
// therefore compare pointers, and the caller still has to release its own reference.
TEST_F(CmpCtx, CertificatesAreHeldByReference) {
  using Setter = int (*)(TSRL_CMP_CTX*, X509*);
  struct Case {
    const char* name;
    Setter set;
    X509* tsrl_cmp_ctx_st::*field;
  };
  const Case cases[] = {
      {"srvCert", TSRL_CMP_CTX_set1_srvCert, &tsrl_cmp_ctx_st::srvCert},
      {"cert", TSRL_CMP_CTX_set1_cert, &tsrl_cmp_ctx_st::cert},
      {"oldCert", TSRL_CMP_CTX_set1_oldCert, &tsrl_cmp_ctx_st::oldCert},
      {"validatedSrvCert", tsrl_cmp_ctx_set1_validatedSrvCert, &tsrl_cmp_ctx_st::validatedSrvCert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A duplicate starts with a single reference that belongs to the test. Using the fixture's
    // leaf directly would hide a missing reference, because the fixture would keep the object
    // alive.
    X509* cert = X509_dup(f_.leaf.get());
    ASSERT_EQ(c.set(ctx_, cert), 1);
    EXPECT_EQ(ctx_->*c.field, cert);
    X509_free(cert);  // the caller's reference; the context keeps its own
    // After the free above only the context's reference keeps this certificate alive. Had the
    // setter merely stored the pointer, this would read freed memory.
    EXPECT_EQ(X509_cmp(ctx_->*c.field, f_.leaf.get()), 0);
    X509* other = X509_dup(f_.ca.get());
    // The references to this second certificate go 1 after the dup, 2 here, 1 when the field is
    // set to null, 2 when it is set again, and 1 after the test's own free. The context drops the
    // last one.
    ASSERT_EQ(c.set(ctx_, other), 1);  // releases the first one (the pool shows a leak)
    EXPECT_EQ(ctx_->*c.field, other);
    ASSERT_EQ(c.set(ctx_, nullptr), 1);
    EXPECT_EQ(ctx_->*c.field, nullptr);
    ASSERT_EQ(c.set(ctx_, other), 1);
    X509_free(other);  // the context's reference stays, freed with it
  }
  // The last row left a certificate in this field, so the getter is compared with a real pointer
  // and not null with null.
  EXPECT_EQ(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), ctx_->validatedSrvCert);
}

// A certificate whose extensions cannot be decoded (a basic-constraints value that is no
// SEQUENCE).
X509* invalid_cert(const X509* base) {
  // Works on a duplicate so that the fixture's certificate stays as it was. The result is a new
  // certificate owned by the caller, or null if encoding or decoding fails.
  X509* c = X509_dup(base);
  // The explicit length of 3 is needed because the data contains a zero byte, at which a string
  // built from the bare literal would end.
  ASN1_OCTET_STRING* bad = octets(std::string("\x04\x01\x00", 3));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_basicConstraints, 1, bad);
  ASN1_OCTET_STRING_free(bad);
  // X509_add_ext stores its own copy of the extension, so the original is freed right after.
  // Position -1 appends it at the end.
  X509_add_ext(c, ext, -1);
  X509_EXTENSION_free(ext);
  unsigned char* der = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, and the caller has to free
  // it. Encoding and decoding again yields a certificate read from bytes, as one from a peer would
  // be.
  const int n = i2d_X509(c, &der);
  X509_free(c);
  // d2i_X509 moves the pointer it is given past the bytes it has read. It gets a second pointer so
  // that der still marks the start of the buffer for the free below.
  const unsigned char* p = der;
  X509* out = n > 0 ? d2i_X509(nullptr, &p, n) : nullptr;
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

TEST_F(CmpCtx, CertificateWithBadExtensionsIsRefused) {
  Ptr<X509> bad(invalid_cert(f_.leaf.get()));
  ASSERT_NE(bad, nullptr);
  // A good certificate goes in first, so that the test can tell "refused and kept" from "refused
  // and cleared". srvCert is left unset to show that a refusal does not store anything either.
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, f_.leaf.get()), 1);
  for (auto set : {TSRL_CMP_CTX_set1_srvCert, TSRL_CMP_CTX_set1_cert, TSRL_CMP_CTX_set1_oldCert,
                   tsrl_cmp_ctx_set1_validatedSrvCert}) {
    EXPECT_EQ(set(ctx_, bad.get()), 0);
    EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_POTENTIALLY_INVALID_CERTIFICATE));
  }
  EXPECT_EQ(ctx_->cert, f_.leaf.get());  // the old one stays
  EXPECT_EQ(ctx_->srvCert, nullptr);
}

// The two key setters differ in ownership. After set1_pkey the caller still frees its key; after a
// successful set0_newPkey it must not, because the context frees it.
TEST_F(CmpCtx, KeysAreHeldByReferenceOrTaken) {
  EVP_PKEY* key = leaf_key();
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx_, key), 1);
  EXPECT_EQ(ctx_->pkey, key);
  EVP_PKEY_free(key);
  // The caller's reference is gone by now, so this comparison uses the key through the context's
  // reference alone.
  EXPECT_EQ(EVP_PKEY_eq(ctx_->pkey, X509_get0_pubkey(f_.leaf.get())), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx_, nullptr), 1);
  EXPECT_EQ(ctx_->pkey, nullptr);
  // The new key is taken: the caller's reference passes to the context.
  EVP_PKEY* first = leaf_key();
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, first), 1);
  EXPECT_EQ(ctx_->newPkey, first);
  // The flag is stored as the caller states it and is not worked out from the key: the leaf's key
  // is a public one, yet 1 is kept.
  EXPECT_EQ(ctx_->newPkey_priv, 1);
  EVP_PKEY* second = leaf_key();
  // Each leaf_key() call brings one reference and each set0 call takes one. The first is given up
  // here and the second when the context is freed, so the test itself has no EVP_PKEY_free for
  // either.
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 0, second), 1);  // frees the first
  EXPECT_EQ(ctx_->newPkey, second);
  EXPECT_EQ(ctx_->newPkey_priv, 0);
}

// Adds the key sources from lowest to highest rank and leaves the earlier ones set, so each step
// shows the new source winning. get0_newPkey looks at the new key, then the PKCS#10 request, then
// the own key. get0_newPubkey uses the same order but tries the old certificate and then the own
// certificate before the own key.
TEST_F(CmpCtx, NewKeyGetterFollowsItsOrder) {
  EVP_PKEY* pkey = leaf_key();
  ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx_, pkey), 1);
  EVP_PKEY_free(pkey);
  // Only the own key: it answers whatever priv says.
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 0), ctx_->pkey);
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 1), ctx_->pkey);
  EXPECT_EQ(tsrl_cmp_ctx_get0_newPubkey(ctx_), ctx_->pkey);
  // With the own certificate, then the old one, the public key comes from them.
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, f_.ca.get()), 1);
  // The CA's certificate serves as the own certificate here so that its key differs from the
  // leaf's key in pkey. With the leaf in both places the order could not be seen.
  EXPECT_EQ(tsrl_cmp_ctx_get0_newPubkey(ctx_), X509_get0_pubkey(f_.ca.get()));
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(ctx_, f_.leaf.get()), 1);
  EXPECT_EQ(tsrl_cmp_ctx_get0_newPubkey(ctx_), X509_get0_pubkey(f_.leaf.get()));
  // A PKCS#10 request: its public key, and no private key.
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, f_.req.get()), 1);
  // Compared with the key of the context's own request, not the fixture's: set1_p10CSR copies the
  // request, so the two keys are different objects.
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 0), X509_REQ_get0_pubkey(ctx_->p10CSR));
  // The own key is still set but is not used as a fallback. Once a request is present, asking for
  // a private key gives null rather than a key that does not belong to that request.
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 1), nullptr);
  EXPECT_EQ(tsrl_cmp_ctx_get0_newPubkey(ctx_), X509_REQ_get0_pubkey(ctx_->p10CSR));
  // A public new key: no answer to a request for a private one.
  EVP_PKEY* pub = leaf_key();
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 0, pub), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 0), pub);
  // Here too the search stops at the new key. Being only public, it gives null instead of passing
  // on to the request or the own key.
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 1), nullptr);
  EXPECT_EQ(tsrl_cmp_ctx_get0_newPubkey(ctx_), pub);
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, leaf_key()), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_newPkey(ctx_, 1), ctx_->newPkey);
  // The null answers above are ordinary results and leave no error, so a caller has to check the
  // pointer and cannot rely on the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Unlike certificates, names, serial numbers and PKCS#10 requests are deep copies: the pointer
// differs while the content compares equal.
TEST_F(CmpCtx, NamesAndOtherValuesAreCopied) {
  using Setter = int (*)(TSRL_CMP_CTX*, const X509_NAME*);
  struct Case {
    Setter set;
    X509_NAME* tsrl_cmp_ctx_st::*field;
  };
  const Case cases[] = {
      {TSRL_CMP_CTX_set1_recipient, &tsrl_cmp_ctx_st::recipient},
      {TSRL_CMP_CTX_set1_expected_sender, &tsrl_cmp_ctx_st::expected_sender},
      {TSRL_CMP_CTX_set1_issuer, &tsrl_cmp_ctx_st::issuer},
      {TSRL_CMP_CTX_set1_subjectName, &tsrl_cmp_ctx_st::subjectName},
  };
  for (const Case& c : cases) {
    Ptr<X509_NAME> name(cn_name("Example"));
    ASSERT_EQ(c.set(ctx_, name.get()), 1);
    ASSERT_NE(ctx_->*c.field, nullptr);
    EXPECT_NE(ctx_->*c.field, name.get());
    EXPECT_EQ(X509_NAME_cmp(ctx_->*c.field, name.get()), 0);
    // Frees the original before the setter is called again, so that the replacement below releases
    // only the context's own copy.
    name.reset();  // the copy outlives the original
    Ptr<X509_NAME> other(cn_name("Other"));
    ASSERT_EQ(c.set(ctx_, other.get()), 1);
    EXPECT_EQ(X509_NAME_cmp(ctx_->*c.field, other.get()), 0);
    ASSERT_EQ(c.set(ctx_, nullptr), 1);
    EXPECT_EQ(ctx_->*c.field, nullptr);
  }
  Ptr<ASN1_INTEGER> sn(integer(4711));
  ASSERT_EQ(TSRL_CMP_CTX_set1_serialNumber(ctx_, sn.get()), 1);
  EXPECT_NE(ctx_->serialNumber, sn.get());
  EXPECT_EQ(ASN1_INTEGER_get(ctx_->serialNumber), 4711);
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, f_.req.get()), 1);
  EXPECT_NE(ctx_->p10CSR, f_.req.get());
  // The pointers differ because the request was copied, so equality is judged on the encodings of
  // the two requests.
  EXPECT_EQ(encode_item(X509_REQ_it(), ctx_->p10CSR), encode_item(X509_REQ_it(), f_.req.get()));
  ASSERT_EQ(TSRL_CMP_CTX_set1_serialNumber(ctx_, nullptr), 1);
  EXPECT_EQ(ctx_->serialNumber, nullptr);
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, nullptr), 1);
  EXPECT_EQ(ctx_->p10CSR, nullptr);
}

// A list setter makes a new stack but shares the certificates, each with a reference of its own.
// So the container pointers must differ while the elements are identical. extraCertsOut has no
// getter in the table, hence the null checks on get1.
TEST_F(CmpCtx, CertificateListsHoldReferences) {
  using Setter = int (*)(TSRL_CMP_CTX*, TESSREL_STACK*);
  using Getter = TESSREL_STACK* (*)(const TSRL_CMP_CTX*);
  struct Case {
    const char* name;
    Setter set;
    Getter get1;  // or null
    TESSREL_STACK* tsrl_cmp_ctx_st::*field;
  };
  const Case cases[] = {
      {"extraCertsOut", TSRL_CMP_CTX_set1_extraCertsOut, nullptr, &tsrl_cmp_ctx_st::extraCertsOut},
      {"caPubs", tsrl_cmp_ctx_set1_caPubs, TSRL_CMP_CTX_get1_caPubs, &tsrl_cmp_ctx_st::caPubs},
      {"extraCertsIn", tsrl_cmp_ctx_set1_extraCertsIn, TSRL_CMP_CTX_get1_extraCertsIn,
       &tsrl_cmp_ctx_st::extraCertsIn},
      {"newChain", tsrl_cmp_ctx_set1_newChain, TSRL_CMP_CTX_get1_newChain,
       &tsrl_cmp_ctx_st::newChain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X509* a = X509_dup(f_.leaf.get());
    X509* b = X509_dup(f_.ca.get());
    TESSREL_STACK* certs = cert_list({a, b});
    ASSERT_EQ(c.set(ctx_, certs), 1);
    TESSREL_STACK* held = ctx_->*c.field;
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, certs);
    // a and b were duplicated for this row, so this drops the test's last hold on them. The reads
    // of held below work only if the setter took a reference on each certificate.
    sk_X509_pop_free(certs);  // the caller's references go; the context's stay
    ASSERT_EQ(TESSREL_sk_num(held), 2);
    EXPECT_EQ(cert_at(held, 0), a);
    EXPECT_EQ(cert_at(held, 1), b);
    if (c.get1 != nullptr) {
      // A get1 result belongs to the caller, stack and references both, and must be released with
      // sk_X509_pop_free.
      TESSREL_STACK* got = c.get1(ctx_);
      ASSERT_NE(got, nullptr);
      EXPECT_NE(got, held);
      ASSERT_EQ(TESSREL_sk_num(got), 2);
      EXPECT_EQ(cert_at(got, 0), a);
      sk_X509_pop_free(got);  // its own references
      // Freeing the returned list must not take the context's references with it. This reads a
      // certificate through the held list after that free.
      EXPECT_EQ(X509_cmp(cert_at(held, 0), f_.leaf.get()), 0);
    }
    ASSERT_EQ(c.set(ctx_, nullptr), 1);
    EXPECT_EQ(ctx_->*c.field, nullptr);
    if (c.get1 != nullptr) {
      // An absent list gives null without an error, so null from these getters does not by itself
      // mean failure.
      EXPECT_EQ(c.get1(ctx_), nullptr);
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    TESSREL_STACK* again = cert_list({f_.leaf.get()});
    ASSERT_EQ(c.set(ctx_, again), 1);  // freed with the context
    // cert_list took no reference on the fixture's leaf, so only the container is freed. Popping
    // the elements as well would give away the fixture's reference.
    TESSREL_sk_free(again);
  }
}

// set1_untrusted builds its list without repeats, keeping the first occurrence and the order:
// leaf, CA, leaf becomes leaf, CA.
TEST_F(CmpCtx, UntrustedSkipsDuplicatesAndEmptyLists) {
  TESSREL_STACK* certs = cert_list({f_.leaf.get(), f_.ca.get(), f_.leaf.get()});
  ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ctx_, certs), 1);
  TESSREL_STACK* held = TSRL_CMP_CTX_get0_untrusted(ctx_);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, certs);
  ASSERT_EQ(TESSREL_sk_num(held), 2);
  EXPECT_EQ(cert_at(held, 0), f_.leaf.get());
  EXPECT_EQ(cert_at(held, 1), f_.ca.get());
  TESSREL_sk_free(certs);
  TESSREL_STACK* empty = TESSREL_sk_new_null();
  // An empty list is accepted but leaves the field null, not pointing to an empty stack.
  ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ctx_, empty), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_untrusted(ctx_), nullptr);
  TESSREL_sk_free(empty);
  certs = cert_list({f_.ca.get()});
  // Puts a certificate back first, so that the null call that follows has something to clear.
  ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ctx_, certs), 1);
  TESSREL_sk_free(certs);
  ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_untrusted(ctx_), nullptr);
}

// The store passes to the context with the call, so the test frees neither of the two. Setting
// null releases the one being held.
TEST_F(CmpCtx, TrustedStoreIsTaken) {
  X509_STORE* first = X509_STORE_new();
  ASSERT_EQ(TSRL_CMP_CTX_set0_trustedStore(ctx_, first), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_trustedStore(ctx_), first);
  X509_STORE* second = X509_STORE_new();
  ASSERT_EQ(TSRL_CMP_CTX_set0_trustedStore(ctx_, second), 1);  // frees the first
  EXPECT_EQ(TSRL_CMP_CTX_get0_trustedStore(ctx_), second);
  ASSERT_EQ(TSRL_CMP_CTX_set0_trustedStore(ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_trustedStore(ctx_), nullptr);
}

TEST_F(CmpCtx, OwnChainIsBuiltWithoutTheSelfSignedRoot) {
  // The chain starts at the context's own certificate. Without one the call reports a null
  // argument even though the context itself is given.
  EXPECT_EQ(TSRL_CMP_CTX_build_cert_chain(ctx_, nullptr, nullptr), 0);  // no own certificate
  EXPECT_EQ(last_error(), kNullArg);
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, f_.leaf.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, record_log), 1);
  // The chain messages are logged at debug level, so the verbosity is set to match for them to
  // reach record_log.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG), 1);
  // A trust store without the issuer: no chain.
  X509_STORE* empty = X509_STORE_new();
  EXPECT_EQ(TSRL_CMP_CTX_build_cert_chain(ctx_, empty, nullptr), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_FAILED_BUILDING_OWN_CHAIN));
  // build_cert_chain only borrows the store. The caller frees it after success and failure alike,
  // unlike a store passed to set0_trustedStore.
  X509_STORE_free(empty);
  EXPECT_EQ(ctx_->chain, nullptr);
  // A failed build leaves just the "trying" line. The log is cleared afterwards so that the
  // successful run can be counted from zero.
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].msg, "trying to build chain for own CMP signer cert");
  EXPECT_EQ(log_lines()[0].level, TSRL_CMP_LOG_DEBUG);
  log_lines().clear();
  // The issuer as a candidate, and in the trust store.
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, f_.ca.get()), 1);
  // The CA is listed twice on purpose, to show below that the untrusted list takes it in once.
  TESSREL_STACK* candidates = cert_list({f_.ca.get(), f_.ca.get()});
  ASSERT_EQ(TSRL_CMP_CTX_build_cert_chain(ctx_, store, candidates), 1);
  // The candidates and the store are freed before the results are looked at, so the chain and the
  // untrusted list must stand on their own references.
  TESSREL_sk_free(candidates);
  X509_STORE_free(store);
  ASSERT_NE(ctx_->chain, nullptr);
  // The path found is leaf, then CA. The CA is self-signed and is left out, which leaves one
  // entry, the own certificate.
  ASSERT_EQ(TESSREL_sk_num(ctx_->chain), 1);
  EXPECT_EQ(cert_at(ctx_->chain, 0), f_.leaf.get());
  // The candidates joined the untrusted list once.
  ASSERT_EQ(TESSREL_sk_num(ctx_->untrusted), 1);
  EXPECT_EQ(cert_at(ctx_->untrusted, 0), f_.ca.get());
  ASSERT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(log_lines()[1].msg, "success building chain for own CMP signer cert");
  // An absent untrusted list is created again.
  ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ctx_, nullptr), 1);
  // The untrusted list is null at this point, so adding the candidate needs a new stack. The chain
  // from the first run is still set and gets replaced.
  candidates = cert_list({f_.ca.get()});
  store = X509_STORE_new();
  X509_STORE_add_cert(store, f_.ca.get());
  EXPECT_EQ(TSRL_CMP_CTX_build_cert_chain(ctx_, store, candidates), 1);
  X509_STORE_free(store);
  TESSREL_sk_free(candidates);
  ASSERT_NE(ctx_->untrusted, nullptr);
  EXPECT_EQ(TESSREL_sk_num(ctx_->untrusted), 1);
}

// Both setters take bytes and a length, with no terminator needed, and store a copy as an OCTET
// STRING.
TEST_F(CmpCtx, SecretAndReferenceValues) {
  const unsigned char secret[] = {'p', 'a', 's', 's'};
  ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, secret, 4), 1);
  ASSERT_NE(ctx_->secretValue, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ctx_->secretValue)),
                        static_cast<size_t>(ASN1_STRING_length(ctx_->secretValue))),
            "pass");
  // A second value replaces the first instead of being appended: the length goes from 4 to 2.
  ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, secret, 2), 1);
  EXPECT_EQ(ASN1_STRING_length(ctx_->secretValue), 2);
  ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, nullptr, 0), 1);
  EXPECT_EQ(ctx_->secretValue, nullptr);
  const unsigned char ref[] = {1, 2, 3};
  ASSERT_EQ(TSRL_CMP_CTX_set1_referenceValue(ctx_, ref, 3), 1);
  ASSERT_NE(ctx_->referenceValue, nullptr);
  EXPECT_EQ(ASN1_STRING_length(ctx_->referenceValue), 3);
  EXPECT_EQ(ASN1_STRING_get0_data(ctx_->referenceValue)[2], 3);
  // A null pointer clears the value whatever the length says; here the 3 is ignored. The secret
  // was cleared above with a length of 0.
  ASSERT_EQ(TSRL_CMP_CTX_set1_referenceValue(ctx_, nullptr, 3), 1);
  EXPECT_EQ(ctx_->referenceValue, nullptr);
  ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, secret, 4), 1);  // wiped and freed with ctx
}

// The shared secret is wiped when it is replaced and when the context goes.
TEST_F(CmpCtx, SecretIsWipedBeforeItIsFreed) {
  const unsigned char secret[] = {'s', 'e', 'c', 'r', 'e', 't', '-', '1'};
  {
    WipeCheck wipe;
    ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, secret, 8), 1);
    // The buffer is marked while it is still in use, since its address can no longer be obtained
    // from the context once the secret has been replaced.
    ASSERT_TRUE(wipe.mark(ASN1_STRING_get0_data(ctx_->secretValue)));
    ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, secret, 4), 1);
    EXPECT_TRUE(wipe.verify());
  }
  {
    WipeCheck wipe;
    // Works on the four-byte secret that the first block left in the context, so the two blocks
    // have to run in this order.
    ASSERT_TRUE(wipe.mark(ASN1_STRING_get0_data(ctx_->secretValue)));
    TSRL_CMP_CTX_free(ctx_);
    // TearDown frees ctx_ as well. Null makes that second call harmless, where the old pointer
    // would be freed twice.
    ctx_ = nullptr;
    EXPECT_TRUE(wipe.verify());
  }
}

TEST_F(CmpCtx, OctetStringHelpers) {
  // Must start as null: the helpers treat what the target points to as an old value to release.
  ASN1_OCTET_STRING* target = nullptr;
  Ptr<ASN1_OCTET_STRING> src(octets("nonce"));
  ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1(&target, src.get()), 1);
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target, src.get());
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(target, src.get()), 0);
  ASN1_OCTET_STRING* same = target;
  // Copying a string onto itself has to be noticed before the old value is released, or the source
  // would be gone by the time it is read.
  ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1(&target, target), 1);  // itself: nothing changes
  EXPECT_EQ(target, same);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(target, src.get()), 0);
  ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1(&target, nullptr), 1);
  EXPECT_EQ(target, nullptr);
  const unsigned char bytes[] = {9, 8, 7};
  ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1_bytes(&target, bytes, 3), 1);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(ASN1_STRING_length(target), 3);
  EXPECT_EQ(ASN1_STRING_get0_data(target)[0], 9);
  // Null data clears the target whatever the length, as with the secret. It also leaves target
  // null, so nothing remains to be freed at the end of the test.
  ASSERT_EQ(tsrl_cmp_asn1_octet_string_set1_bytes(&target, nullptr, 3), 1);
  EXPECT_EQ(target, nullptr);
}

TEST_F(CmpCtx, NoncesAndTransactionIdAreCopied) {
  using Setter = int (*)(TSRL_CMP_CTX*, const ASN1_OCTET_STRING*);
  struct Case {
    Setter set;
    ASN1_OCTET_STRING* tsrl_cmp_ctx_st::*field;
  };
  const Case cases[] = {
      {TSRL_CMP_CTX_set1_transactionID, &tsrl_cmp_ctx_st::transactionID},
      {TSRL_CMP_CTX_set1_senderNonce, &tsrl_cmp_ctx_st::senderNonce},
      {tsrl_cmp_ctx_set1_recipNonce, &tsrl_cmp_ctx_st::recipNonce},
      {tsrl_cmp_ctx_set1_first_senderNonce, &tsrl_cmp_ctx_st::first_senderNonce},
  };
  for (const Case& c : cases) {
    // This value dies at the end of each round, while the copies in the context live on. The
    // fields end up with equal content, so the checks after the loop compare addresses to show
    // separate objects.
    Ptr<ASN1_OCTET_STRING> v(octets("0123456789abcdef"));
    ASSERT_EQ(c.set(ctx_, v.get()), 1);
    ASSERT_NE(ctx_->*c.field, nullptr);
    EXPECT_NE(ctx_->*c.field, v.get());
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(ctx_->*c.field, v.get()), 0);
  }
  // Each setter wrote its own field only.
  EXPECT_NE(ctx_->transactionID, ctx_->senderNonce);
  EXPECT_NE(ctx_->recipNonce, ctx_->first_senderNonce);
}

// Subject alternative names may come from pushed names or from a SAN inside the request
// extensions, but not from both. Each side checks the other, so the test tries both orders:
// extensions first, then names first.
TEST_F(CmpCtx, SubjectAltNamesComeFromOneSourceOnly) {
  EXPECT_EQ(TSRL_CMP_CTX_reqExtensions_have_SAN(ctx_), 0);
  EXPECT_EQ(TSRL_CMP_CTX_push1_subjectAltName(ctx_, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  // Builds an extension list with one SAN. X509V3_add1_i2d encodes the names into the extension,
  // so they are freed here, and the caller owns the returned list until set0_reqExtensions accepts
  // it.
  auto san_exts = [] {
    TESSREL_STACK* exts = TESSREL_sk_new_null();
    GENERAL_NAMES* names = TESSREL_sk_new_null();
    TESSREL_sk_push(names, dir_name("alt"));
    X509V3_add1_i2d(&exts, NID_subjectAltName, names, 0, X509V3_ADD_DEFAULT);
    TESSREL_sk_pop_free(names, [](void* p) { GENERAL_NAME_free(static_cast<GENERAL_NAME*>(p)); });
    return exts;
  };
  // The counterpart without a SAN: a critical key usage extension, which must not count as a
  // source of names.
  auto other_exts = [] {
    TESSREL_STACK* exts = TESSREL_sk_new_null();
    ASN1_BIT_STRING* ku = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(ku, 0, 1);
    X509V3_add1_i2d(&exts, NID_keyUsage, ku, 1, X509V3_ADD_DEFAULT);
    ASN1_BIT_STRING_free(ku);
    return exts;
  };
  auto free_exts = [](TESSREL_STACK* exts) {
    TESSREL_sk_pop_free(exts,
                        [](void* p) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(p)); });
  };
  // Extensions holding a SAN first: pushing a name is refused.
  ASSERT_EQ(TSRL_CMP_CTX_set0_reqExtensions(ctx_, san_exts()), 1);
  EXPECT_EQ(TSRL_CMP_CTX_reqExtensions_have_SAN(ctx_), 1);
  // The test keeps ownership of this name because push1 stores a copy. That is why one object can
  // be pushed several times below.
  std::unique_ptr<GENERAL_NAME, void (*)(GENERAL_NAME*)> name(dir_name("alt"), GENERAL_NAME_free);
  EXPECT_EQ(TSRL_CMP_CTX_push1_subjectAltName(ctx_, name.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MULTIPLE_SAN_SOURCES));
  // The refusal comes before anything is stored; not even an empty list of names is created.
  EXPECT_EQ(ctx_->subjectAltNames, nullptr);
  // Other extensions: names may be pushed, and are copies.
  ASSERT_EQ(TSRL_CMP_CTX_set0_reqExtensions(ctx_, other_exts()), 1);
  EXPECT_EQ(TSRL_CMP_CTX_reqExtensions_have_SAN(ctx_), 0);
  ASSERT_EQ(TSRL_CMP_CTX_push1_subjectAltName(ctx_, name.get()), 1);
  // Pushing an equal name again adds a second entry. Names are not checked for repeats, unlike the
  // untrusted certificates.
  ASSERT_EQ(TSRL_CMP_CTX_push1_subjectAltName(ctx_, name.get()), 1);
  ASSERT_EQ(TESSREL_sk_num(ctx_->subjectAltNames), 2);
  EXPECT_NE(TESSREL_sk_value(ctx_->subjectAltNames, 0), name.get());
  EXPECT_EQ(GENERAL_NAME_cmp(static_cast<GENERAL_NAME*>(TESSREL_sk_value(ctx_->subjectAltNames, 0)),
                             name.get()),
            0);
  // Names first: extensions holding a SAN are refused and nothing changes.
  TESSREL_STACK* refused = san_exts();
  // Remembered to show that a refused call leaves the earlier extensions in place rather than
  // freeing them.
  TESSREL_STACK* kept = ctx_->reqExtensions;
  EXPECT_EQ(TSRL_CMP_CTX_set0_reqExtensions(ctx_, refused), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MULTIPLE_SAN_SOURCES));
  EXPECT_EQ(ctx_->reqExtensions, kept);
  // A refused set0 does not take its argument, so the extensions are still the caller's to free.
  // After a successful call this would be a double free.
  free_exts(refused);
  // Null extensions are accepted although names have been pushed, since they bring no second
  // source. The check below then gives 0 with two names still in the context: it looks at the
  // extensions only.
  ASSERT_EQ(TSRL_CMP_CTX_set0_reqExtensions(ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_CMP_CTX_reqExtensions_have_SAN(ctx_), 0);
}

// The push0 functions keep the very object they are given, so after success the test frees
// nothing. A null item is refused with an error, where many of the set functions take null to mean
// "clear".
TEST_F(CmpCtx, PoliciesAndItemListsAreTaken) {
  EXPECT_EQ(TSRL_CMP_CTX_push0_policy(ctx_, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  for (int i = 0; i < 2; ++i) {
    POLICYINFO* pi = POLICYINFO_new();
    // POLICYINFO_new already fills in an object, which is released before being replaced. The one
    // from OBJ_nid2obj belongs to the library's built-in table and needs no reference.
    ASN1_OBJECT_free(pi->policyid);
    pi->policyid = OBJ_nid2obj(NID_anyPolicy);
    // Checked for non-zero, not for exactly 1 as the ITAV pushes are, so callers should treat any
    // non-zero result as success.
    EXPECT_NE(TSRL_CMP_CTX_push0_policy(ctx_, pi), 0);
    EXPECT_EQ(TESSREL_sk_value(ctx_->policies, i), pi);
  }
  EXPECT_EQ(TESSREL_sk_num(ctx_->policies), 2);
  EXPECT_EQ(TSRL_CMP_CTX_push0_geninfo_ITAV(ctx_, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  EXPECT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(ctx_, nullptr), 0);
  EXPECT_EQ(last_error(), kNullArg);
  ASSERT_EQ(TSRL_CMP_CTX_push0_geninfo_ITAV(ctx_, implicit_confirm()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_push0_geninfo_ITAV(ctx_, implicit_confirm()), 1);
  ASSERT_NE(TSRL_CMP_CTX_get0_geninfo_ITAVs(ctx_), nullptr);
  EXPECT_EQ(TESSREL_sk_num(TSRL_CMP_CTX_get0_geninfo_ITAVs(ctx_)), 2);
  ASSERT_EQ(TSRL_CMP_CTX_reset_geninfo_ITAVs(ctx_), 1);
  // Reset drops the list itself, so the getter gives null as it does before the first push.
  EXPECT_EQ(TSRL_CMP_CTX_get0_geninfo_ITAVs(ctx_), nullptr);
  TSRL_CMP_ITAV* item = implicit_confirm();
  ASSERT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(ctx_, item), 1);
  ASSERT_NE(ctx_->genm_ITAVs, nullptr);
  EXPECT_EQ(TESSREL_sk_value(ctx_->genm_ITAVs, 0), item);
  // The two ITAV lists are separate: pushing to the genm list must not bring the geninfo list back
  // after its reset.
  EXPECT_EQ(ctx_->geninfo_ITAVs, nullptr);
}

// Callbacks that the tests only compare by address.
TSRL_CMP_MSG* transfer(TSRL_CMP_CTX*, const TSRL_CMP_MSG*) { return nullptr; }
int cert_conf(TSRL_CMP_CTX*, X509*, int fail_info, const char**) { return fail_info; }
BIO* http(BIO* bio, void*, int, int) { return bio; }

TEST_F(CmpCtx, CallbackSlotsStoreWhatTheyAreGiven) {
  // Only the addresses of these three are used. Each argument slot gets a different one, so a
  // setter or getter that mixed up the slots would show.
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb(ctx_, transfer), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &a), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_certConf_cb(ctx_, cert_conf), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_certConf_cb_arg(ctx_, &b), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_http_cb(ctx_, http), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_http_cb_arg(ctx_, &c), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_serverPort(ctx_, 65536), 1);  // no range check
  EXPECT_EQ(ctx_->transfer_cb, transfer);
  EXPECT_EQ(ctx_->certConf_cb, cert_conf);
  EXPECT_EQ(ctx_->http_cb, http);
  EXPECT_EQ(ctx_->serverPort, 65536);
  EXPECT_EQ(TSRL_CMP_CTX_get_transfer_cb_arg(ctx_), &a);
  EXPECT_EQ(TSRL_CMP_CTX_get_certConf_cb_arg(ctx_), &b);
  EXPECT_EQ(TSRL_CMP_CTX_get_http_cb_arg(ctx_), &c);
  // Null empties a slot and counts as success. The HTTP argument is left alone, and the check
  // below that it is still &c shows that clearing the others did not touch it.
  ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb(ctx_, nullptr), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, nullptr), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_certConf_cb_arg(ctx_, nullptr), 1);
  EXPECT_EQ(ctx_->transfer_cb, nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get_transfer_cb_arg(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get_certConf_cb_arg(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get_http_cb_arg(ctx_), &c);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// These internal setters store what a response brings, and the public getters read it back. The
// set0 forms take their argument, so text is not freed by the test.
TEST_F(CmpCtx, ResultsAreSetAndRead) {
  ASSERT_EQ(tsrl_cmp_ctx_set_status(ctx_, TSRL_CMP_PKISTATUS_waiting), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set_failInfoCode(ctx_, 1 << 9), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), TSRL_CMP_PKISTATUS_waiting);
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(ctx_), 1 << 9);
  TESSREL_STACK* text = texts({"a", "b"});
  ASSERT_EQ(tsrl_cmp_ctx_set0_statusString(ctx_, text), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_statusString(ctx_), text);
  ASSERT_EQ(tsrl_cmp_ctx_set0_statusString(ctx_, texts({"c"})), 1);  // frees the first
  // A duplicate is passed because the context will free it. Handing over the fixture's leaf would
  // give away a reference the fixture still counts on.
  X509* cert = X509_dup(f_.leaf.get());
  ASSERT_EQ(tsrl_cmp_ctx_set0_newCert(ctx_, cert), 1);  // taken
  EXPECT_EQ(TSRL_CMP_CTX_get0_newCert(ctx_), cert);
  // Replacing the certificate releases the first one, so cert must not be used after this line.
  ASSERT_EQ(tsrl_cmp_ctx_set0_newCert(ctx_, X509_dup(f_.ca.get())), 1);
}

// Fills the context with both kinds of state and then checks which survive reinit: what belongs to
// one exchange goes, while what the caller configured stays for the next one.
TEST_F(CmpCtx, ReinitClearsTheTransactionOnly) {
  Ptr<X509_NAME> subject(cn_name("Subject"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_subjectName(ctx_, subject.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, f_.leaf.get()), 1);
  const unsigned char secret[] = {1, 2};
  ASSERT_EQ(TSRL_CMP_CTX_set1_secretValue(ctx_, secret, 2), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_IMPLICIT_CONFIRM, 1), 1);
  ASSERT_EQ(TSRL_CMP_CTX_push0_geninfo_ITAV(ctx_, implicit_confirm()), 1);
  // One value serves the transaction ID and all the nonces, which works because each setter makes
  // its own copy.
  Ptr<ASN1_OCTET_STRING> id(octets("transaction-id-1"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, id.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, id.get()), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(ctx_, id.get()), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set1_first_senderNonce(ctx_, id.get()), 1);
  // 0 is set here, not -1, so that the return to -1 after reinit is a visible change.
  ASSERT_EQ(tsrl_cmp_ctx_set_status(ctx_, 0), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set_failInfoCode(ctx_, 4), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set0_statusString(ctx_, texts({"ok"})), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set0_newCert(ctx_, X509_dup(f_.leaf.get())), 1);
  TESSREL_STACK* certs = cert_list({f_.ca.get()});
  ASSERT_EQ(tsrl_cmp_ctx_set1_newChain(ctx_, certs), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set1_caPubs(ctx_, certs), 1);
  ASSERT_EQ(tsrl_cmp_ctx_set1_extraCertsIn(ctx_, certs), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_extraCertsOut(ctx_, certs), 1);
  // One list fed four setters, each of which took its own references to the CA. Only the container
  // is left to free.
  TESSREL_sk_free(certs);
  ASSERT_EQ(tsrl_cmp_ctx_set1_validatedSrvCert(ctx_, f_.ca.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(ctx_, implicit_confirm()), 1);

  // Reinit gives 1 and leaves the context ready for another transaction, without having to be
  // created and configured again.
  ASSERT_EQ(TSRL_CMP_CTX_reinit(ctx_), 1);
  EXPECT_EQ(TSRL_CMP_CTX_get_status(ctx_), -1);
  EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(ctx_), -1);
  EXPECT_EQ(TSRL_CMP_CTX_get0_statusString(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get0_newCert(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get1_newChain(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get1_caPubs(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get1_extraCertsIn(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), nullptr);
  // The genm items go while the geninfo items checked further down stay, so the two lists are
  // treated differently here although they hold the same type.
  EXPECT_EQ(ctx_->genm_ITAVs, nullptr);
  EXPECT_EQ(ctx_->transactionID, nullptr);
  EXPECT_EQ(ctx_->senderNonce, nullptr);
  EXPECT_EQ(ctx_->recipNonce, nullptr);
  EXPECT_EQ(ctx_->first_senderNonce, nullptr);
  // Request contents, credentials and options stay.
  ASSERT_NE(ctx_->subjectName, nullptr);
  // The name is compared by content because the context holds a copy, whereas the certificate on
  // the next line is the same object and is compared by pointer.
  EXPECT_EQ(X509_NAME_cmp(ctx_->subjectName, subject.get()), 0);
  EXPECT_EQ(ctx_->cert, f_.leaf.get());
  EXPECT_NE(ctx_->secretValue, nullptr);
  EXPECT_NE(ctx_->extraCertsOut, nullptr);
  EXPECT_NE(TSRL_CMP_CTX_get0_geninfo_ITAVs(ctx_), nullptr);
  EXPECT_EQ(TSRL_CMP_CTX_get_option(ctx_, TSRL_CMP_OPT_IMPLICIT_CONFIRM), 1);
}

// An open HTTP connection is closed, with its log line, by reinit and by free.
TEST_F(CmpCtx, OpenConnectionIsClosed) {
  // Memory BIOs stand in for a network connection. The HTTP context does not own them: they are
  // used again after reinit and freed by the test at the very end.
  BIO* wbio = BIO_new(BIO_s_mem());
  BIO* rbio = BIO_new(BIO_s_mem());
  ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, record_log), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG), 1);
  // The connection is put into the field by hand, so that closing can be tested without a server
  // or a transfer.
  ctx_->http_conn = TSRL_HTTP_REQ_CTX_new(wbio, rbio, 0);
  ASSERT_NE(ctx_->http_conn, nullptr);
  ASSERT_EQ(TSRL_CMP_CTX_reinit(ctx_), 1);
  // Reinit has to clear the field as well as close the connection, or the next reinit or free
  // would close it a second time.
  EXPECT_EQ(ctx_->http_conn, nullptr);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].msg, "disconnected from CMP server");
  EXPECT_EQ(log_lines()[0].level, TSRL_CMP_LOG_DEBUG);
  ASSERT_EQ(TSRL_CMP_CTX_reinit(ctx_), 1);  // nothing open: no line
  EXPECT_EQ(log_lines().size(), 1u);
  ctx_->http_conn = TSRL_HTTP_REQ_CTX_new(wbio, rbio, 0);
  // Free must write its log line while the callback is still in place. The line can be checked
  // afterwards because log_lines() is a static list that outlives the context.
  TSRL_CMP_CTX_free(ctx_);
  ctx_ = nullptr;
  ASSERT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(log_lines()[1].msg, "disconnected from CMP server");
  BIO_free(wbio);
  BIO_free(rbio);
}

}  // namespace
}  // namespace tsrl::test::cmp
