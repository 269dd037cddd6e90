// PKCS#7 content infos read by GnuTLS's certtool: signed messages it made verify after we
// decoded and re-encoded them (in DER and through our PEM form), and a certificates-only message
// we built lists our certificates and CRL.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "pkcs7/pk7_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test::pk7 {
namespace {

// Runs certtool as a separate process on files written to a temporary directory, and judges each
// message by the tool's exit status and printed text. The fixture looks the tool up before each
// test and fails the test when it is absent. Its helpers write bytes to a file and verify that
// file against the test CA. One test round-trips stored messages and then damages them; the other
// builds a message without signers by hand and reads certtool's listing of it.
class Pkcs7InteropTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    ASSERT_FALSE(certtool_.empty());
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  std::string write(const std::string& name, const Bytes& b) {
    return dir_.write(name, std::string(b.begin(), b.end()));
  }
  ToolResult verify(const std::string& path, bool der) {
    std::vector<std::string> argv = {certtool_,           "--p7-verify", "--load-ca-certificate",
                                     data_path("ca.pem"), "--infile",    path};
    // Position 2 falls between the verb and --load-ca-certificate, so that option stays next to
    // its path. One place further on would split the pair.
    if (der) argv.insert(argv.begin() + 2, "--inder");
    return run_tool(argv);
  }
  TempDir dir_;
  std::string certtool_;
};

TEST_F(Pkcs7InteropTest, CerttoolVerifiesOurReencoding) {
  for (const char* file : {"signed_attached.der", "signed_time.der"}) {
    SCOPED_TRACE(file);
    Pkcs7Ptr p7 = decode(data_file(file));
    ASSERT_TRUE(p7);
    const ToolResult ok = verify(write("again.der", encode(p7.get())), true);
    EXPECT_EQ(ok.status, 0) << ok.out;

    BioPtr pem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_PKCS7(pem.get(), p7.get()), 1);
    const ToolResult pem_ok = verify(write("again.pem", mem_contents(pem.get())), false);
    EXPECT_EQ(pem_ok.status, 0) << pem_ok.out;

    // A changed content byte no longer verifies: certtool really checked our bytes.
    ASN1_OCTET_STRING* content = PKCS7_get_octet_string(p7->d.sign->contents);
    ASSERT_NE(content, nullptr);
    // Flipping the low bit changes the byte whatever its value and keeps the length, so only the
    // signature check can notice. It comes last because p7 itself is spoilt from here on.
    content->data[0] ^= 1;
    const ToolResult bad = verify(write("bad.der", encode(p7.get())), true);
    EXPECT_NE(bad.status, 0) << bad.out;
  }
}

TEST_F(Pkcs7InteropTest, CerttoolListsOurCertificatesAndCrl) {
  BioPtr cin(BIO_new_file(data_path("signer.pem").c_str(), "r"));
  BioPtr ain(BIO_new_file(data_path("ca.pem").c_str(), "r"));
  BioPtr lin(BIO_new_file(data_path("ca.crl").c_str(), "r"));
  ASSERT_TRUE(cin && ain && lin);
  X509* signer = PEM_read_bio_X509(cin.get(), nullptr, nullptr, nullptr);
  X509* ca = PEM_read_bio_X509(ain.get(), nullptr, nullptr, nullptr);
  X509_CRL* crl = PEM_read_bio_X509_CRL(lin.get(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(signer != nullptr && ca != nullptr && crl != nullptr);

  Pkcs7Ptr p7(PKCS7_new());
  // The type comes first: the content and the detached setting below belong to the signed-data
  // structure it selects.
  ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signedData), 1);
  ASSERT_EQ(PKCS7_content_new(p7.get(), NID_pkcs7_data), 1);
  ASSERT_EQ(PKCS7_set_detached(p7.get(), 1), 1);
  EXPECT_EQ(PKCS7_add_certificate(p7.get(), signer), 1);
  EXPECT_EQ(PKCS7_add_certificate(p7.get(), ca), 1);
  EXPECT_EQ(PKCS7_add_crl(p7.get(), crl), 1);
  // The object holds references of its own.
  X509_free(signer);
  X509_free(ca);
  X509_CRL_free(crl);

  Pkcs7Ptr data(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
  ERR_clear_error();
  // The local pointers were given up above, so the certificate is borrowed from p7's own list. A
  // plain data message has nowhere to keep certificates and must refuse it.
  EXPECT_EQ(
      PKCS7_add_certificate(data.get(), static_cast<X509*>(TESSREL_sk_value(p7->d.sign->cert, 0))),
      0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS7_R_WRONG_CONTENT_TYPE);

  const ToolResult r = run_tool(
      {certtool_, "--p7-info", "--inder", "--infile", write("list.der", encode(p7.get()))});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Number of certificates: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Number of CRLs: 1"), std::string::npos) << r.out;
  // Both certificates come back as we gave them, in our order.
  const std::string signer_pem = read_file(data_path("signer.pem"));
  const std::string ca_pem = read_file(data_path("ca.pem"));
  const size_t s = r.out.find(signer_pem.substr(0, 200));
  const size_t c = r.out.find(ca_pem.substr(0, 200));
  ASSERT_NE(s, std::string::npos) << r.out;
  ASSERT_NE(c, std::string::npos) << r.out;
  // Equal prefixes would be found at the same offset and fail this strict comparison, so it also
  // shows that the two certificates are told apart.
  EXPECT_LT(s, c);
}

}  // namespace
}  // namespace tsrl::test::pk7
