// The text forms of requests and responses.
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/opener_fixture.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::OcspPtr;

class OcspPrint : public tsrl::test::OpenerTest {};

// Runs a print function with flags 0 into a memory BIO and returns the text, passing the
// function's own result out through ret so that callers can check the two separately.
template <typename T>
std::string printed(int (*print)(BIO*, T*, unsigned long), T* v, int* ret) {
  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), BIO_free);
  *ret = print(mem.get(), v, 0);
  char* data = nullptr;
  // BIO_CTRL_INFO returns the length and points data into the BIO's own memory. That memory goes
  // when mem is destroyed at the return, so the text is copied into the string first; the length
  // is needed because the data is not terminated.
  const long n = BIO_ctrl(mem.get(), BIO_CTRL_INFO, 0, &data);
  return std::string(data, static_cast<size_t>(n));
}

TEST_F(OcspPrint, RequestWithTwoIdsInOrder) {
  auto ca = load_cert("ca.pem");
  auto leaf = load_cert("leaf.pem");
  auto leaf2 = load_cert("leaf2.pem");
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  // Each identifier passes to the request, which frees it. The order of these two calls is the
  // order expected in the output.
  ASSERT_NE(OCSP_request_add0_id(req.get(), OCSP_cert_to_id(nullptr, leaf.get(), ca.get())),
            nullptr);
  ASSERT_NE(OCSP_request_add0_id(req.get(), OCSP_cert_to_id(nullptr, leaf2.get(), ca.get())),
            nullptr);
  int ret = 0;
  const std::string out = printed(OCSP_REQUEST_print, req.get(), &ret);
  EXPECT_EQ(ret, 1);
  // The hashes are those ocsptool put into its request for the same certificates.
  const std::string id =
      "        Certificate ID:\n"
      "          Hash Algorithm: sha1\n"
      "          Issuer Name Hash: C32C7147A1309BF8F52319898D240BE73ACE9807\n"
      "          Issuer Key Hash: CCBF0B30359D47878392AC717E966E33F00C9B3F\n";
  // The version is shown as the number people use and then as the encoded value, 0 for version 1.
  // Both certificates have the same issuer, so the id block repeats unchanged and only the serial
  // numbers, 1234 and then 1235, prove the order.
  EXPECT_EQ(out,
            "OCSP Request Data:\n"
            "    Version: 1 (0x0)\n"
            "    Requestor List:\n" +
                id + "          Serial Number: 1234\n" + id + "          Serial Number: 1235\n");
}

TEST_F(OcspPrint, Responses) {
  // A status other than successful carries no basic response, so null is passed and the text ends
  // after the status line.
  OcspPtr<OCSP_RESPONSE> bare(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
  int ret = 0;
  EXPECT_EQ(printed(OCSP_RESPONSE_print, bare.get(), &ret),
            "OCSP Response Data:\n    OCSP Response Status: trylater (0x3)\n");
  EXPECT_EQ(ret, 1);

  auto ca = load_cert("ca.pem");
  auto key = load_key("ca.key");
  auto leaf = load_cert("leaf.pem");
  OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
  OcspPtr<ASN1_TIME> t(ASN1_TIME_new());
  // A fixed time keeps the expected text constant. It serves below as both the revocation time and
  // thisUpdate.
  ASSERT_TRUE(ASN1_TIME_set_string(t.get(), "20260102030405Z"));
  ASSERT_NE(OCSP_basic_add1_status(bs.get(), id.get(), V_OCSP_CERTSTATUS_REVOKED,
                                   OCSP_REVOKED_STATUS_SUPERSEDED, t.get(), t.get(), nullptr),
            nullptr);
  // OCSP_NOCERTS keeps the signer's certificate out of the response, and so out of the printed
  // text.
  ASSERT_EQ(OCSP_basic_sign(bs.get(), ca.get(), key.get(), EVP_sha256(), nullptr, OCSP_NOCERTS), 1);
  OcspPtr<OCSP_RESPONSE> resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs.get()));
  const std::string out = printed(OCSP_RESPONSE_print, resp.get(), &ret);
  EXPECT_EQ(ret, 1);
  // Compares a prefix only, ending just before the production time, which is taken from the clock
  // and differs from run to run.
  EXPECT_EQ(out.rfind("OCSP Response Data:\n"
                      "    OCSP Response Status: successful (0x0)\n"
                      "    Response Type: Basic OCSP Response\n"
                      "    Version: 1 (0x0)\n"
                      "    Responder Id: O = Tessrel tests, CN = OCSP Test CA\n"
                      "    Produced At: ",
                      0),
            0u)
      << out;
  // The blank line directly after "This Update" matters: no nextUpdate was given, so no line for
  // it may appear.
  EXPECT_NE(out.find("      Serial Number: 1234\n"
                     "    Cert Status: revoked\n"
                     "    Revocation Time: Jan  2 03:04:05 2026 GMT\n"
                     "    Revocation Reason: superseded (0x4)\n"
                     "    This Update: Jan  2 03:04:05 2026 GMT\n\n"),
            std::string::npos)
      << out;
  // Just the algorithm is checked, because the signature bytes cover the production time and
  // change with it.
  EXPECT_NE(out.find("    Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << out;
}

}  // namespace
