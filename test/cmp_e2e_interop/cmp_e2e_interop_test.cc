// Certificates enrolled through the CMP client and server of this library, and the PKCS#10
// requests the client sends, checked by GnuTLS's certtool: each issued certificate verifies
// under the CMP test CA, and each request's self-signature verifies.
#include <gtest/gtest.h>

#include <string>

#include "cmp_server/cmp_srv_mock.h"
#include "support/certtool_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/pem.h"

namespace tsrl::test::cmp {
namespace {

// Drives CMP enrolments against a mock CA inside the test process and passes what comes out to
// certtool as PEM files. The fixture makes one CA per test, and the cases a test loops over share
// it. For each case client() ties a new context to that CA's server, the enrolment call returns a
// certificate, pem() turns it into text, and run() starts certtool on the written file. Verdicts
// come from searching certtool's output for fixed phrases. The client context is freed at the end
// of each case, after the last use of the certificate obtained through it.
template <typename T>
std::string pem(const T* item, int (*write)(BIO*, const T*)) {
  BIO* mem = BIO_new(BIO_s_mem());
  std::string out;
  if (mem != nullptr && write(mem, item) == 1) {
    char* data = nullptr;
    const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
    // The pointer leads into the BIO's own memory, so the bytes are copied before BIO_free. A
    // failed write leaves the result empty.
    if (n > 0) out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(mem);
  return out;
}

class CmpEndToEndInterop : public CerttoolTest {
 protected:
  void SetUp() override {
    CerttoolTest::SetUp();
    // A skip in the base SetUp returns only from that function; without this check the CA would be
    // set up for a test that will not run.
    if (IsSkipped()) return;
    log_lines().clear();
    ca_ = std::make_unique<MockCa>();
    ASSERT_TRUE(ca_->init("ecdsa"));
  }
  void TearDown() override {
    ca_.reset();
    CerttoolTest::TearDown();
  }
  // A client of the in-process server asking for new_kind's key.
  TSRL_CMP_CTX* client(const char* new_kind) {
    // The client signs with rsa credentials while the CA was set up with ecdsa ones, so the two
    // directions use different key types. The caller frees the context; null is passed on for the
    // caller to assert.
    TSRL_CMP_CTX* ctx = client_ctx("rsa", new_kind, ca_->ca);
    if (ctx != nullptr) {
      TSRL_CMP_CTX_set_transfer_cb(ctx, TSRL_CMP_CTX_server_perform);
      TSRL_CMP_CTX_set_transfer_cb_arg(ctx, ca_->srv);
    }
    return ctx;
  }
  // certtool verifies cert under the CMP test CA.
  void expect_verified(X509* cert) {
    TempDir dir;
    const std::string ca_pem = dir.write("ca.pem", pem(ca_->ca, PEM_write_bio_X509));
    const std::string cert_pem = dir.write("cert.pem", pem(cert, PEM_write_bio_X509));
    std::string out;
    EXPECT_TRUE(run({"--verify", "--load-ca-certificate", ca_pem, "--infile", cert_pem}, &out))
        << out;
    EXPECT_NE(out.find("Verified."), std::string::npos) << out;
  }

  std::unique_ptr<MockCa> ca_;
};

TEST_F(CmpEndToEndInterop, EnrolledCertificatesVerify) {
  struct Case {
    int type;
    const char* new_kind;
  };
  // Four key kinds are spread over the three request types; ir appears twice.
  const Case cases[] = {{TSRL_CMP_PKIBODY_IR, "rsa"},
                        {TSRL_CMP_PKIBODY_CR, "ecdsa"},
                        {TSRL_CMP_PKIBODY_KUR, "ed25519"},
                        {TSRL_CMP_PKIBODY_IR, "ed448"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_kind);
    TSRL_CMP_CTX* ctx = client(c.new_kind);
    ASSERT_NE(ctx, nullptr);
    X509* cert = TSRL_CMP_exec_certreq(ctx, c.type, nullptr);
    ASSERT_NE(cert, nullptr) << last_error();
    expect_verified(cert);
    // certtool reads the same subject and key.
    TempDir dir;
    const std::string cert_pem = dir.write("cert.pem", pem(cert, PEM_write_bio_X509));
    std::string out;
    EXPECT_TRUE(run({"--certificate-info", "--infile", cert_pem}, &out));
    EXPECT_NE(out.find("Subject: CN=CMP Test Subject"), std::string::npos) << out;
    // A certificate spoilt after issuance is refused.
    X509* bad = X509_dup(cert);
    ASSERT_NE(bad, nullptr);
    Ptr<ASN1_STRING> serial(ASN1_INTEGER_new());
    // The copy gets serial 4242 but keeps the signature made over the issued serial, so the
    // signature no longer matches the contents.
    ASN1_INTEGER_set(serial.get(), 4242);
    ASSERT_EQ(X509_set_serialNumber(bad, serial.get()), 1);
    const std::string ca_pem = dir.write("ca.pem", pem(ca_->ca, PEM_write_bio_X509));
    const std::string bad_pem = dir.write("bad.pem", pem(bad, PEM_write_bio_X509));
    (void)run({"--verify", "--load-ca-certificate", ca_pem, "--infile", bad_pem}, &out);
    // The result of run() is discarded above; the absence of the phrase that expect_verified()
    // looks for is what counts as refusal.
    EXPECT_EQ(out.find("Verified."), std::string::npos) << out;
    X509_free(bad);
    TSRL_CMP_CTX_free(ctx);
  }
}

TEST_F(CmpEndToEndInterop, Pkcs10RequestsAndTheirCertificates) {
  for (const char* kind : {"rsa", "ecdsa", "ed25519"}) {
    SCOPED_TRACE(kind);
    Key key(load_key(kind));
    ASSERT_TRUE(key);
    Ptr<X509_REQ> csr(X509_REQ_new());
    Ptr<X509_NAME> subject(cn_name("CMP PKCS10 Subject"));
    ASSERT_EQ(X509_REQ_set_subject_name(csr.get(), subject.get()), 1);
    ASSERT_EQ(X509_REQ_set_pubkey(csr.get(), key.get()), 1);
    const bool eddsa = std::string(kind) == "ed25519";
    // Ed25519 hashes internally and takes no separate digest, hence the null. The call returns the
    // signature's length, so success is any value above 0.
    ASSERT_GT(X509_REQ_sign(csr.get(), key.get(), eddsa ? nullptr : EVP_sha256()), 0);
    TSRL_CMP_CTX* ctx = client(kind);
    ASSERT_NE(ctx, nullptr);
    // Clears the key that client() set; a p10cr carries the CSR itself, which already holds the
    // public key.
    ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx, 1, nullptr), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx, csr.get()), 1);
    X509* cert = TSRL_CMP_exec_certreq(ctx, TSRL_CMP_PKIBODY_P10CR, nullptr);
    ASSERT_NE(cert, nullptr) << last_error();
    expect_verified(cert);
    // The request the server received is the one certtool checks.
    ASSERT_NE(ca_->received_p10, nullptr);
    TempDir dir;
    const std::string csr_pem =
        dir.write("csr.pem", pem(ca_->received_p10, PEM_write_bio_X509_REQ));
    std::string out;
    EXPECT_TRUE(run({"--crq-info", "--infile", csr_pem}, &out));
    EXPECT_NE(out.find("Self signature: verified"), std::string::npos) << out;
    EXPECT_NE(out.find("Subject: CN=CMP PKCS10 Subject"), std::string::npos) << out;
    TSRL_CMP_CTX_free(ctx);
  }
}

}  // namespace
}  // namespace tsrl::test::cmp
