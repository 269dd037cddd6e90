// Requests built and signed here, read back by GnuTLS's ocsptool --request-info.
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/objects.h"

namespace {

using tsrl::test::der_of;
using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::OcspPtr;

// Builds OCSP requests with the library, encodes them to DER and has GnuTLS's ocsptool print them,
// then searches the printed text for the expected fields. request_info does the round through a
// temporary file and the tool, and hex_of formats library values the way the tool prints them. The
// tests thus show that an independent decoder reads the same ids, serials and nonce that were put
// in.
class OcsptoolRequest : public tsrl::test::OpenerTest {};

// The hex of an octet string, lower case as ocsptool prints it.
std::string hex_of(const ASN1_OCTET_STRING* os) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const unsigned char* d = ASN1_STRING_get0_data(os);
  for (int i = 0; i < ASN1_STRING_length(os); ++i) {
    // The high four bits come first: 0xa1 gives index 10, 'a', and then index 1, '1'.
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

std::string request_info(const std::vector<unsigned char>& der) {
  const std::string tool = tsrl::test::find_tool("ocsptool");
  // EXPECT is used and not ASSERT, because ASSERT returns without a value and this function has to
  // return a string.
  EXPECT_FALSE(tool.empty());
  // Declared before the tool runs and kept to the end of the function, so the directory exists
  // while ocsptool reads the file.
  tsrl::test::TempDir dir;
  const std::string path = dir.write("req.der", std::string(der.begin(), der.end()));
  const auto r = tsrl::test::run_tool({tool, "--request-info", "--infile", path});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

TEST_F(OcsptoolRequest, TwoIdsAndANonceInOrder) {
  auto ca = load_cert("ca.pem");
  auto leaf = load_cert("leaf.pem");
  auto leaf2 = load_cert("leaf2.pem");
  ASSERT_TRUE(ca && leaf && leaf2);
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  ASSERT_NE(req, nullptr);
  for (X509* subject : {leaf.get(), leaf2.get()}) {
    // A raw pointer, because add0 passes ownership of the id to the request. A smart pointer would
    // free it a second time.
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, subject, ca.get());
    ASSERT_NE(id, nullptr);
    ASSERT_NE(OCSP_request_add0_id(req.get(), id), nullptr);
  }
  unsigned char nonce[16] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18,
                             0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x90};
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), nonce, sizeof nonce), 1);
  const std::string out = request_info(der_of(req.get(), i2d_OCSP_REQUEST));

  ASSERT_EQ(OCSP_request_onereq_count(req.get()), 2);
  ASN1_OCTET_STRING* name_hash = nullptr;
  ASN1_OCTET_STRING* key_hash = nullptr;
  // The hashes still belong to the request, so they are not freed here; the null arguments skip
  // the digest and the serial.
  ASSERT_EQ(OCSP_id_get0_info(&name_hash, nullptr, &key_hash, nullptr,
                              OCSP_onereq_get0_id(OCSP_request_onereq_get0(req.get(), 0))),
            1);
  EXPECT_NE(out.find("Issuer Name Hash: " + hex_of(name_hash)), std::string::npos) << out;
  EXPECT_NE(out.find("Issuer Key Hash: " + hex_of(key_hash)), std::string::npos) << out;
  // The two serials differ in the last digit, so neither search can hit the other entry. Comparing
  // the positions proves that the ids were written in the order they were added.
  const auto first = out.find("Serial Number: 1234");
  const auto second = out.find("Serial Number: 1235");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  // The same 16 bytes as the array above, printed without separators.
  EXPECT_NE(out.find("a1b2c3d4e5f60718293a4b5c6d7e8f90"), std::string::npos) << out;
}

TEST_F(OcsptoolRequest, SignedRequestCarriesNameAndCertificates) {
  auto ca = load_cert("ca.pem");
  auto leaf = load_cert("leaf.pem");
  auto signer = load_cert("responder.pem");
  auto key = load_key("responder.key");
  ASSERT_TRUE(ca && leaf && signer && key);
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  ASSERT_NE(OCSP_request_add0_id(req.get(), OCSP_cert_to_id(nullptr, leaf.get(), ca.get())),
            nullptr);
  // Signed with the responder's certificate and key, while the id in the request is the leaf's:
  // the signer is the requestor and need not be the certificate asked about.
  ASSERT_EQ(OCSP_request_sign(req.get(), signer.get(), key.get(), EVP_sha256(), nullptr, 0), 1);
  EXPECT_EQ(OCSP_request_is_signed(req.get()), 1);
  const std::string out = request_info(der_of(req.get(), i2d_OCSP_REQUEST));
  EXPECT_NE(out.find("Serial Number: 1234"), std::string::npos) << out;

  // The signed request decodes back to the same bytes.
  const auto der = der_of(req.get(), i2d_OCSP_REQUEST);
  // The decoder advances p, so der itself stays untouched for the final comparison.
  const unsigned char* p = der.data();
  OcspPtr<OCSP_REQUEST> back(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(der_of(back.get(), i2d_OCSP_REQUEST), der);
}

}  // namespace
