// Building and signing responses: single responses, responder ids, producedAt and certificates.
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::der_of;
using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::OcspPtr;

// Builds basic responses in memory with the responder calls and checks every result through return
// codes, reason codes and the getters. The tests share no state beyond the fixture; each loads its
// own certificates and keys from the data directory. The signing test is a chain on one response:
// two refused attempts come first, then a signing that fills in time, id and certificates, then a
// second signing that relies on what the first left behind. The last result is wrapped in an outer
// response, unwrapped again and compared by its DER.
class OcspResponder : public tsrl::test::OpenerTest {};

TEST_F(OcspResponder, SingleResponsesByStatus) {
  auto ca = load_cert("ca.pem");
  auto leaf = load_cert("leaf.pem");
  OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
  OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  ASSERT_TRUE(id && bs);
  OcspPtr<ASN1_TIME> when(X509_gmtime_adj(nullptr, -60));
  // The certificate statuses are 0 good, 1 revoked and 2 unknown, so 3 is out of range. The call
  // returns null and must leave no half-built entry, hence the count of 0 after it.
  EXPECT_EQ(OCSP_basic_add1_status(bs.get(), id.get(), 3, -1, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(OCSP_resp_count(bs.get()), 0);
  // A revoked status needs a revocation time; without one the entry is refused with its own reason
  // code.
  EXPECT_EQ(OCSP_basic_add1_status(bs.get(), id.get(), V_OCSP_CERTSTATUS_REVOKED, -1, nullptr,
                                   nullptr, nullptr),
            nullptr);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_NO_REVOKED_TIME);
  ERR_clear_error();
  OCSP_SINGLERESP* single = OCSP_basic_add1_status(bs.get(), id.get(), V_OCSP_CERTSTATUS_REVOKED,
                                                   -1, when.get(), nullptr, nullptr);
  ASSERT_NE(single, nullptr);
  // The outputs start with values the call has to overwrite: reason 5 must become -1 because no
  // reason was stored, and nextupd, which points at a real time, must become null because none was
  // given.
  int reason = 5;
  ASN1_GENERALIZEDTIME *rev = nullptr, *thisupd = nullptr, *nextupd = when.get();
  EXPECT_EQ(OCSP_single_get0_status(single, &reason, &rev, &thisupd, &nextupd),
            V_OCSP_CERTSTATUS_REVOKED);
  EXPECT_EQ(reason, -1);
  EXPECT_NE(rev, nullptr);
  EXPECT_EQ(nextupd, nullptr);
  ASSERT_NE(thisupd, nullptr);
  // No thisUpdate was passed in, yet one is present: the current time was filled in. The check
  // allows 60 seconds of clock difference and an age of at most 60 seconds.
  EXPECT_EQ(OCSP_check_validity(thisupd, nullptr, 60, 60), 1);
  // A second entry for the same id is accepted, not merged, which gives the searches below two
  // matches.
  ASSERT_NE(OCSP_basic_add1_status(bs.get(), id.get(), V_OCSP_CERTSTATUS_UNKNOWN, -1, nullptr,
                                   nullptr, nullptr),
            nullptr);
  EXPECT_EQ(OCSP_resp_count(bs.get()), 2);
  // The search begins after the index passed in. From -1 it finds entry 0, from 0 it finds entry
  // 1, and from 1 nothing is left, so it returns -1.
  EXPECT_EQ(OCSP_resp_find(bs.get(), id.get(), -1), 0);
  EXPECT_EQ(OCSP_resp_find(bs.get(), id.get(), 0), 1);
  EXPECT_EQ(OCSP_resp_find(bs.get(), id.get(), 1), -1);

  // An id with another serial finds nothing and writes no status.
  auto leaf2 = load_cert("leaf2.pem");
  OcspPtr<OCSP_CERTID> other(OCSP_cert_to_id(nullptr, leaf2.get(), ca.get()));
  int status = 42;
  EXPECT_EQ(
      OCSP_resp_find_status(bs.get(), other.get(), &status, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(status, 42);
}

TEST_F(OcspResponder, ResponderIdsMatchOnlyTheirCertificate) {
  auto ca = load_cert("ca.pem");
  auto responder = load_cert("responder.pem");
  // Held as a raw pointer because OcspFree has no overload for this type; it is freed by hand at
  // the end.
  OCSP_RESPID* rid = OCSP_RESPID_new();
  ASSERT_NE(rid, nullptr);
  ASSERT_EQ(OCSP_RESPID_set_by_key(rid, responder.get()), 1);
  EXPECT_EQ(OCSP_RESPID_match(rid, responder.get()), 1);
  EXPECT_EQ(OCSP_RESPID_match(rid, ca.get()), 0);
  EXPECT_EQ(OCSP_RESPID_match(rid, nullptr), 0);
  // Setting by name on the same id replaces the key form: the CA now matches and the responder,
  // which matched a moment ago, no longer does.
  ASSERT_EQ(OCSP_RESPID_set_by_name(rid, ca.get()), 1);
  EXPECT_EQ(OCSP_RESPID_match(rid, ca.get()), 1);
  EXPECT_EQ(OCSP_RESPID_match(rid, responder.get()), 0);
  OCSP_RESPID_free(rid);
}

TEST_F(OcspResponder, SigningFlagsAndFailures) {
  auto ca = load_cert("ca.pem");
  auto key = load_key("ca.key");
  auto responder = load_cert("responder.pem");
  auto wrong = load_key("leaf.key");
  ASSERT_TRUE(ca && key && responder && wrong);

  OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  // Without a time the response would have an empty producedAt: refused.
  EXPECT_EQ(OCSP_basic_sign(bs.get(), ca.get(), key.get(), EVP_sha256(), nullptr, OCSP_NOTIME), 0);
  EXPECT_EQ(OCSP_resp_get0_certs(bs.get()), nullptr);
  ERR_clear_error();
  // The certificate belongs to the CA but the key to the leaf, so the pair is rejected before a
  // signature is made.
  EXPECT_EQ(OCSP_basic_sign(bs.get(), ca.get(), wrong.get(), EVP_sha256(), nullptr, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  ERR_clear_error();

  // The stack only borrows the responder certificate. It is released with TESSREL_sk_free, which
  // leaves the elements alone, since the smart pointer frees the certificate.
  TESSREL_STACK* extra = TESSREL_sk_new_null();
  ASSERT_TRUE(TESSREL_sk_push(extra, responder.get()) > 0);
  ASSERT_EQ(OCSP_basic_sign(bs.get(), ca.get(), key.get(), EVP_sha256(), extra, OCSP_RESPID_KEY),
            1);
  // The signer's own certificate plus the one from extra make 2.
  EXPECT_EQ(TESSREL_sk_num(OCSP_resp_get0_certs(bs.get())), 2);
  EXPECT_GT(ASN1_STRING_length(OCSP_resp_get0_produced_at(bs.get())), 0);
  const ASN1_OCTET_STRING* key_id = nullptr;
  const X509_NAME* name = nullptr;
  ASSERT_EQ(OCSP_resp_get0_id(bs.get(), &key_id, &name), 1);
  EXPECT_EQ(name, nullptr);
  // With OCSP_RESPID_KEY the id is a SHA-1 hash of the signer's public key, 20 bytes long, and the
  // name output stays null.
  EXPECT_EQ(ASN1_STRING_length(key_id), 20);

  // With the time already set OCSP_NOTIME keeps it; OCSP_NOCERTS adds nothing more.
  ASSERT_EQ(OCSP_basic_sign(bs.get(), ca.get(), key.get(), EVP_sha256(), nullptr,
                            OCSP_NOTIME | OCSP_NOCERTS),
            1);
  // Still 2: signing again keeps the certificates of the first signing.
  EXPECT_EQ(TESSREL_sk_num(OCSP_resp_get0_certs(bs.get())), 2);
  TESSREL_sk_free(extra);

  OcspPtr<OCSP_RESPONSE> resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs.get()));
  ASSERT_NE(resp, nullptr);
  OcspPtr<OCSP_BASICRESP> back(OCSP_response_get1_basic(resp.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(der_of(back.get(), i2d_OCSP_BASICRESP), der_of(bs.get(), i2d_OCSP_BASICRESP));
}

TEST_F(OcspResponder, ResponseWithoutBytes) {
  OcspPtr<OCSP_RESPONSE> resp(OCSP_response_create(OCSP_RESPONSE_STATUS_MALFORMEDREQUEST, nullptr));
  ASSERT_NE(resp, nullptr);
  // 30 03 is a SEQUENCE of 3 bytes, and 0a 01 01 an ENUMERATED of one byte with value 1,
  // malformedRequest. The optional response bytes are left out entirely, so asking for the basic
  // response below must fail.
  EXPECT_EQ(der_of(resp.get(), i2d_OCSP_RESPONSE),
            (std::vector<unsigned char>{0x30, 0x03, 0x0a, 0x01, 0x01}));
  EXPECT_EQ(OCSP_response_get1_basic(resp.get()), nullptr);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_NO_RESPONSE_DATA);
  ERR_clear_error();
}

}  // namespace
