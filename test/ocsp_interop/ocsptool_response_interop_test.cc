// Responses made by our responder code for requests made by GnuTLS's ocsptool, checked by
// ocsptool --verify-response: signed by the issuer itself and by a delegated responder.
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::der_of;
using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::ocsp_data;
using tsrl::test::OcspPtr;

// Plays the responder for requests made by GnuTLS's ocsptool and lets the same tool judge the
// answers. Data runs from peer_request, which decodes the stored request, through answer, which
// builds and signs the response, to verify, which writes it to a temporary file and runs the tool.
// One test also decodes its own answer again to compare the library's view with the peer's. The
// last test goes the other way and verifies a response that was put together outside the library.
class OcsptoolResponse : public tsrl::test::OpenerTest {};

// Answers every id of the request with the status, signed by the signer, nonce copied.
std::vector<unsigned char> answer(OCSP_REQUEST* req, X509* signer, EVP_PKEY* key, int status,
                                  unsigned long flags) {
  OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  // 86400 seconds are one day: revoked yesterday, next update tomorrow. The update time is passed
  // as null below and becomes the current time, so the response is valid while the test runs.
  OcspPtr<ASN1_TIME> revoked(X509_gmtime_adj(nullptr, -86400));
  OcspPtr<ASN1_TIME> next(X509_gmtime_adj(nullptr, 86400));
  for (int i = 0; i < OCSP_request_onereq_count(req); ++i) {
    // The id is borrowed from the request and must not be freed here.
    OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(req, i));
    if (OCSP_basic_add1_status(bs.get(), id, status, OCSP_REVOKED_STATUS_KEYCOMPROMISE,
                               revoked.get(), nullptr, next.get()) == nullptr)
      return {};
  }
  // Both 1 (copied) and 2 (the request has no nonce) are fine. The stored request has none, so
  // testing for exactly 1 would make every answer fail.
  if (OCSP_copy_nonce(bs.get(), req) <= 0) return {};
  // Signing comes last because the signature covers the statuses and the nonce added above.
  if (OCSP_basic_sign(bs.get(), signer, key, EVP_sha256(), nullptr, flags) != 1) return {};
  OcspPtr<OCSP_RESPONSE> resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs.get()));
  // Every failure in this function ends in an empty vector, which is what the callers test for.
  return resp ? der_of(resp.get(), i2d_OCSP_RESPONSE) : std::vector<unsigned char>{};
}

// Returns the tool's result without judging its exit status, since one caller expects success and
// another a refusal. The trust options are appended to the fixed arguments.
tsrl::test::ToolResult verify(const std::vector<unsigned char>& der,
                              const std::vector<std::string>& trust) {
  const std::string tool = tsrl::test::find_tool("ocsptool");
  EXPECT_FALSE(tool.empty());
  tsrl::test::TempDir dir;
  const std::string path = dir.write("resp.der", std::string(der.begin(), der.end()));
  std::vector<std::string> argv = {tool, "--verify-response", "--infile", path};
  argv.insert(argv.end(), trust.begin(), trust.end());
  return tsrl::test::run_tool(argv);
}

OcspPtr<OCSP_REQUEST> peer_request() {
  const std::string s = tsrl::test::read_file(ocsp_data("req.der"));
  // A separate pointer that the decoder may advance. A request that does not decode gives a null
  // result, which the tests check.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return OcspPtr<OCSP_REQUEST>(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(s.size())));
}

TEST_F(OcsptoolResponse, IssuerSignedAndDelegatedResponsesVerify) {
  auto ca = load_cert("ca.pem");
  auto ca_key = load_key("ca.key");
  auto responder = load_cert("responder.pem");
  auto responder_key = load_key("responder.key");
  ASSERT_TRUE(ca && ca_key && responder && responder_key);
  auto req = peer_request();
  ASSERT_NE(req, nullptr);

  struct Case {
    X509* signer;
    EVP_PKEY* key;
    int status;
    unsigned long flags;
    const char* expect;
  };
  // Covers the issuer and the delegated responder, each identified once by name (flags 0) and once
  // by key hash (OCSP_RESPID_KEY), because the peer finds the signer differently in the two forms.
  const Case cases[] = {
      {ca.get(), ca_key.get(), V_OCSP_CERTSTATUS_GOOD, 0, "good"},
      {ca.get(), ca_key.get(), V_OCSP_CERTSTATUS_REVOKED, OCSP_RESPID_KEY, "revoked"},
      {responder.get(), responder_key.get(), V_OCSP_CERTSTATUS_GOOD, 0, "good"},
      {responder.get(), responder_key.get(), V_OCSP_CERTSTATUS_GOOD, OCSP_RESPID_KEY, "good"},
  };
  for (const auto& c : cases) {
    const auto der = answer(req.get(), c.signer, c.key, c.status, c.flags);
    ASSERT_FALSE(der.empty());
    const auto r = verify(der, {"--load-trust", ocsp_data("ca.pem")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Verifying OCSP Response: Success"), std::string::npos) << r.out;
  }

  // A response signed by a key the trust anchor did not certify is refused.
  auto leaf = load_cert("leaf.pem");
  auto leaf_key = load_key("leaf.key");
  // Building this answer succeeds, since signing only needs a key that fits the certificate.
  // Whether the leaf may answer is for the verifying side to decide, so the refusal has to come
  // from the tool.
  const auto der = answer(req.get(), leaf.get(), leaf_key.get(), V_OCSP_CERTSTATUS_GOOD, 0);
  ASSERT_FALSE(der.empty());
  const auto r = verify(der, {"--load-trust", ocsp_data("ca.pem")});
  EXPECT_NE(r.status, 0) << r.out;
}

TEST_F(OcsptoolResponse, StatusesReadBackByThePeer) {
  auto ca = load_cert("ca.pem");
  auto ca_key = load_key("ca.key");
  auto req = peer_request();
  ASSERT_TRUE(ca && ca_key && req);
  // With flags 0 the responder is identified by name, which the Responder ID line below and the
  // final name comparison depend on.
  const auto der = answer(req.get(), ca.get(), ca_key.get(), V_OCSP_CERTSTATUS_REVOKED, 0);
  ASSERT_FALSE(der.empty());
  const std::string tool = tsrl::test::find_tool("ocsptool");
  tsrl::test::TempDir dir;
  const std::string path = dir.write("resp.der", std::string(der.begin(), der.end()));
  const auto r = tsrl::test::run_tool({tool, "--response-info", "--infile", path});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Certificate Status: revoked"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Serial Number: 1234"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Revocation time: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Responder ID: CN=OCSP Test CA,O=Tessrel tests"), std::string::npos)
      << r.out;

  // And read back here: the status, reason and times of the leaf's id.
  const unsigned char* p = der.data();
  OcspPtr<OCSP_RESPONSE> resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(OCSP_response_status(resp.get()), OCSP_RESPONSE_STATUS_SUCCESSFUL);
  OcspPtr<OCSP_BASICRESP> bs(OCSP_response_get1_basic(resp.get()));
  ASSERT_NE(bs, nullptr);
  // 2 means that neither side has a nonce; the stored request carries none, so answer had nothing
  // to copy.
  EXPECT_EQ(OCSP_check_nonce(req.get(), bs.get()), 2);
  auto leaf = load_cert("leaf.pem");
  OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
  // -5 is neither a status nor a reason, so the comparisons below can only pass if the call wrote
  // both values.
  int status = -5, reason = -5;
  ASN1_GENERALIZEDTIME *rev = nullptr, *thisupd = nullptr, *nextupd = nullptr;
  ASSERT_EQ(OCSP_resp_find_status(bs.get(), id.get(), &status, &reason, &rev, &thisupd, &nextupd),
            1);
  EXPECT_EQ(status, V_OCSP_CERTSTATUS_REVOKED);
  EXPECT_EQ(reason, OCSP_REVOKED_STATUS_KEYCOMPROMISE);
  ASSERT_TRUE(rev && thisupd && nextupd);
  // Allows 300 seconds of clock difference; -1 sets no limit on the age of thisUpdate.
  EXPECT_EQ(OCSP_check_validity(thisupd, nextupd, 300, -1), 1);
  const ASN1_OCTET_STRING* key_id = nullptr;
  const X509_NAME* name = nullptr;
  ASSERT_EQ(OCSP_resp_get0_id(bs.get(), &key_id, &name), 1);
  // A responder id holds either a name or a key hash. The name form was chosen, so the key output
  // is null.
  EXPECT_EQ(key_id, nullptr);
  EXPECT_EQ(X509_NAME_cmp(name, X509_get_subject_name(ca.get())), 0);
}

}  // namespace

namespace {

// The response the TLS client suite staples, put together outside the library (sha1sum hashes,
// a botan signature): read and verified here.
TEST_F(OcsptoolResponse, OutsideResponseVerifiesHere) {
  // These files lie in the data directory of another suite, out of reach of load_cert, which is
  // why a local loader is defined below.
  const std::string dir = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_client_interop/data/";
  const std::string s = tsrl::test::read_file(dir + "rsa_ocsp.der");
  ASSERT_FALSE(s.empty());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  OcspPtr<OCSP_RESPONSE> resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(s.size())));
  ASSERT_NE(resp, nullptr);
  OcspPtr<OCSP_BASICRESP> bs(OCSP_response_get1_basic(resp.get()));
  ASSERT_NE(bs, nullptr);

  auto load = [&](const std::string& name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file((dir + name).c_str(), "r"),
                                                  BIO_free);
    return OcspPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  };
  auto root = load("root.pem");
  auto leaf = load("rsa.pem");
  ASSERT_TRUE(root && leaf);
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, root.get()), 1);
  // The root is also handed over as a candidate signer, so it can be found even if the response
  // carries no certificates. The stack only borrows it.
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(certs, root.get()), 0);
  EXPECT_EQ(OCSP_basic_verify(bs.get(), certs, store, 0), 1);
  // The null digest means SHA-1, matching the hashes in the outside response; an id made with
  // another digest would not be found.
  OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), root.get()));
  // -1 is no certificate status, so GOOD, which is 0, must really have been written by the call.
  int status = -1;
  EXPECT_EQ(OCSP_resp_find_status(bs.get(), id.get(), &status, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(status, V_OCSP_CERTSTATUS_GOOD);
  // Verified against a store without its root, it is refused.
  X509_STORE* other = X509_STORE_new();
  // The signer is still found through certs, but no chain to a trusted root can be built. A result
  // of 0 or a negative one both count as refusal.
  EXPECT_LE(OCSP_basic_verify(bs.get(), certs, other, 0), 0);
  ERR_clear_error();
  X509_STORE_free(other);
  X509_STORE_free(store);
  TESSREL_sk_free(certs);
}

}  // namespace
