// Signing requests and checking the validity times of single responses.
#include <gtest/gtest.h>

#include <ctime>

#include "ocsp/ocsp_test_util.h"
#include "support/alloc_sweep.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::OcspPtr;

class OcspRequestSign : public tsrl::test::OpenerTest {};
class OcspValidity : public tsrl::test::OpenerTest {};

TEST_F(OcspRequestSign, NoKeyOrAWrongKeyLeavesTheRequestUnsigned) {
  auto signer = load_cert("responder.pem");
  auto key = load_key("responder.key");
  auto other = load_key("leaf.key");
  ASSERT_TRUE(signer && key && other);
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  ASSERT_EQ(OCSP_request_sign(req.get(), signer.get(), key.get(), EVP_sha256(), nullptr, 0), 1);
  EXPECT_EQ(OCSP_request_is_signed(req.get()), 1);

  // A mismatched key unsigns the request that was signed before.
  EXPECT_EQ(OCSP_request_sign(req.get(), signer.get(), other.get(), EVP_sha256(), nullptr, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  EXPECT_EQ(OCSP_request_is_signed(req.get()), 0);
  ERR_clear_error();

  // Without a key there is no signature to carry: no block is made.
  EXPECT_EQ(OCSP_request_sign(req.get(), signer.get(), nullptr, EVP_sha256(), nullptr, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_NO_SIGNER_KEY);
  EXPECT_EQ(OCSP_request_is_signed(req.get()), 0);
  ERR_clear_error();
}

// The signer's own P-256 key under refused allocations (its comparison allocates), for a request
// and for a basic response: a failure for want of memory is not told as a key that does not
// match the certificate, and a response whose certificate list cannot be made fails.
TEST_F(OcspRequestSign, SignerKeyUnderRefusedAllocations) {
  auto responder = load_cert("responder_ec.pem");
  auto responder_key = load_key("responder_ec.key");
  ASSERT_TRUE(responder && responder_key);
  struct Case {
    const char* what;
    bool (*sign)(X509*, EVP_PKEY*);
  };
  const Case cases[] = {
      {"request",
       [](X509* cert, EVP_PKEY* key) {
         OcspPtr<OCSP_REQUEST> req;
         {
           tsrl::test::SweepPause pause;
           req.reset(OCSP_REQUEST_new());
         }
         return req && OCSP_request_sign(req.get(), cert, key, EVP_sha256(), nullptr, 0) == 1;
       }},
      {"basic response",
       [](X509* cert, EVP_PKEY* key) {
         OcspPtr<OCSP_BASICRESP> bs;
         {
           tsrl::test::SweepPause pause;
           bs.reset(OCSP_BASICRESP_new());
         }
         return bs && OCSP_basic_sign(bs.get(), cert, key, EVP_sha256(), nullptr, 0) == 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tsrl::test::SweepOptions options =
        tsrl::test::recovering_without(ERR_LIB_OCSP, OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
    const tsrl::test::SweepResult r = tsrl::test::alloc_sweep(
        [&] { return c.sign(responder.get(), responder_key.get()); }, options);
    EXPECT_GT(r.failed_runs, 0);
  }
}

// A GeneralizedTime at now + offset seconds, with a fraction of a second when given.
OcspPtr<ASN1_GENERALIZEDTIME> at(long offset, const char* fraction = "") {
  const time_t t = time(nullptr) + offset;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  const std::string text = std::string(buf) + fraction + "Z";
  OcspPtr<ASN1_GENERALIZEDTIME> g(ASN1_GENERALIZEDTIME_new());
  if (g && !ASN1_GENERALIZEDTIME_set_string(g.get(), text.c_str())) g.reset();
  return g;
}

TEST_F(OcspValidity, TimesAgainstTheClock) {
  struct Case {
    long this_off;
    const char* this_frac;
    long next_off;  // 0: no nextUpdate
    const char* next_frac;
    long nsec, maxsec;
    int want;
    int reason;
  };
  const Case cases[] = {
      {-10, "", 3600, "", 300, -1, 1, 0},
      {10, "", 3600, "", 300, -1, 1, 0},
      {30, "", 3600, "", 5, -1, 0, OCSP_R_STATUS_NOT_YET_VALID},
      {-3600, "", 0, "", 300, -1, 1, 0},
      {-3600, "", 0, "", 300, 100, 0, OCSP_R_STATUS_TOO_OLD},
      {-7200, "", -3600, "", 300, -1, 0, OCSP_R_STATUS_EXPIRED},
      // nextUpdate before thisUpdate, both past, the expiry hidden by the tolerance.
      {-100, "", -200, "", 1000, -1, 0, OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE},
      // Fractions of a second: one second later but shorter text than the other.
      {-100, ".75", -99, "", 1000, -1, 1, 0},
      {-100, "", -100, ".5", 1000, -1, 1, 0},
      {-99, "", -100, ".999", 1000, -1, 0, OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE},
  };
  for (const auto& c : cases) {
    auto thisupd = at(c.this_off, c.this_frac);
    ASSERT_NE(thisupd, nullptr);
    OcspPtr<ASN1_GENERALIZEDTIME> nextupd;
    if (c.next_off != 0) {
      nextupd = at(c.next_off, c.next_frac);
      ASSERT_NE(nextupd, nullptr);
    }
    ERR_clear_error();
    EXPECT_EQ(OCSP_check_validity(thisupd.get(), nextupd.get(), c.nsec, c.maxsec), c.want)
        << c.this_off << c.this_frac << " " << c.next_off << c.next_frac;
    if (c.reason != 0) {
      EXPECT_EQ(tsrl::test::last_reason(), c.reason) << c.this_off;
    }
  }
  ERR_clear_error();
}

TEST_F(OcspValidity, MalformedTimesAreReported) {
  OcspPtr<ASN1_GENERALIZEDTIME> bad(ASN1_GENERALIZEDTIME_new());
  ASSERT_TRUE(ASN1_STRING_set(bad.get(), "2026", 4));
  auto good = at(0);
  EXPECT_EQ(OCSP_check_validity(bad.get(), nullptr, 300, -1), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_ERROR_IN_THISUPDATE_FIELD);
  ERR_clear_error();
  EXPECT_EQ(OCSP_check_validity(good.get(), bad.get(), 300, -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), OCSP_R_ERROR_IN_NEXTUPDATE_FIELD);
  ERR_clear_error();
}

}  // namespace
