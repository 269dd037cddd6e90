// CMS messages read by independent peers: asn1crypto's RFC 5652 structures parse what we
// encode (data written at once and streamed with indefinite lengths, signed messages with
// certificates and a CRL added), and certtool still verifies certtool's signed messages after
// we decoded and re-encoded them.
#include <gtest/gtest.h>

#include <string>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "support/peer_tool.h"
#include "tessrel/evp.h"

namespace tsrl::test::cms {
namespace {

// Encodes CMS messages with the library, writes them to a file and compares what a separate
// process makes of them with literal expected text. Most tests pass through view(), which runs a
// Python script on the DER and returns its printed summary, so a change in field order or version
// shows up as a string difference. The last test instead goes by certtool's exit status, once for
// an unchanged message and once for a damaged one. A message is built in the order create,
// CMS_dataInit, write, CMS_dataFinal, and only then encoded.
const char* const kView = TESSREL_SOURCE_DIR "/test/cms_interop/cms_view.py";

class CmsInteropTest : public OpenerTest {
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
  // The file name is fixed, so every call replaces the message before it, and a returned path
  // stands for that message only until the next write() or view().
  std::string write(const Bytes& der) {
    return dir_.write("cms_interop.der", std::string(der.begin(), der.end()));
  }
  std::string view(const Bytes& der, const std::string& key = "") {
    const ToolResult r = run_tool({"/usr/bin/python3", kView, write(der), key});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  TempDir dir_;
  std::string certtool_;
};

// Builds a Data message by one of two routes. When streaming, i2d_CMS_bio_stream pulls the text
// from a BIO while it writes; otherwise the text goes through the data chain and the finished
// message is encoded at once. A failure gives empty bytes, which the caller's size check reports.
Bytes data_message(const std::string& text, bool stream) {
  CmsPtr cms(tsrl_cms_Data_create(nullptr, nullptr));
  if (!cms) return {};
  BioPtr out(BIO_new(BIO_s_mem()));
  if (stream) {
    BioPtr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), CMS_STREAM) != 1) return {};
    return mem_contents(out.get());
  }
  BIO* chain = CMS_dataInit(cms.get(), nullptr);
  if (chain == nullptr) return {};
  const bool ok = BIO_write(chain, text.data(), static_cast<int>(text.size())) ==
                      static_cast<int>(text.size()) &&
                  CMS_dataFinal(cms.get(), chain) == 1;
  BIO_free_all(chain);
  return ok ? encode(cms.get()) : Bytes{};
}

TEST_F(CmsInteropTest, DataMessagesParse) {
  const std::string text(5000, 'q');
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream);
    const Bytes der = data_message(text, stream);
    ASSERT_GT(der.size(), text.size());
    // The byte after the outer SEQUENCE tag starts the length. 80 means indefinite, as streaming
    // writes it; a definite length for a little over 5000 bytes needs two length bytes and so
    // starts with 82.
    EXPECT_EQ(der[1] == 0x80, stream);
    EXPECT_EQ(view(der), "content type: data\ndata: " + text.substr(0, 40) + " 5000\n");
  }
}

TEST_F(CmsInteropTest, SignedMessagesWithAddedListsParse) {
  CmsPtr sig = decode(data_file("signed_time.der"));
  ASSERT_TRUE(sig);
  X509Ptr other = load_cert("other.pem");
  ASSERT_TRUE(other);
  // An add1 call leaves the caller's reference alone, so other still frees its certificate.
  ASSERT_EQ(CMS_add1_cert(sig.get(), other.get()), 1);
  BioPtr crl_bio(BIO_new_file(data_path("ca.crl").c_str(), "r"));
  X509_CRL* crl = PEM_read_bio_X509_CRL(crl_bio.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(crl, nullptr);
  // An add0 call takes the CRL over, which is why it is not freed here.
  ASSERT_EQ(CMS_add0_crl(sig.get(), crl), 1);
  EXPECT_EQ(view(encode(sig.get())),
            "content type: signed_data\n"
            "version: v1\n"
            "digest algorithms: ['sha256']\n"
            "econtent type: data\n"
            "econtent: 39\n"
            // A SET OF: written in DER order.
            "certificates: ['CMS Unit Other', 'CMS Unit Signer']\n"
            "crls: 1\n"
            "signer: 21 ['content_type', 'signing_time', 'message_digest']\n");

  CmsPtr certs_only = decode(data_file("certs_only.der"));
  ASSERT_TRUE(certs_only);
  // Setting detached drops the inner content, so econtent reads None. The message has no signers
  // either, hence the empty digest list and the absence of a signer line.
  ASSERT_EQ(CMS_set_detached(certs_only.get(), 1), 1);
  EXPECT_EQ(view(encode(certs_only.get())),
            "content type: signed_data\n"
            "version: v1\n"
            "digest algorithms: []\n"
            // certtool's choice of inner content type for a certificates-only message.
            "econtent type: digested_data\n"
            "econtent: None\n"
            "certificates: ['CMS Unit Other', 'CMS Unit Signer']\n"
            "crls: 1\n");
}

// asn1crypto reads our EncryptedData and DigestedData, pycryptodome decrypts the content with
// the key and the IV or nonce we wrote.
TEST_F(CmsInteropTest, EncryptedAndDigestedDataParse) {
  const Bytes key = from_hex("8899aabbccddeeff0011223344556677");
  struct Case {
    const EVP_CIPHER* cipher;
    const char* lines;
  };
  const Case kCases[] = {
      {EVP_aes_128_cbc(), "algorithm: aes128_cbc\n"},
      {EVP_aes_128_gcm(), "algorithm: aes128_gcm\nnonce, tag length: 12 16\n"},
  };
  for (const Case& c : kCases) {
    CmsPtr cms(CMS_ContentInfo_new());
    ASSERT_EQ(CMS_EncryptedData_set1_key(cms.get(), c.cipher, key.data(), key.size()), 1);
    ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
    BIO* chain = CMS_dataInit(cms.get(), nullptr);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(BIO_write(chain, "secret words", 12), 12);
    // Makes the cipher write its last block; it must come before CMS_dataFinal, or the ciphertext
    // would be incomplete.
    ASSERT_EQ(BIO_flush(chain), 1);
    ASSERT_EQ(CMS_dataFinal(cms.get(), chain), 1);
    BIO_free_all(chain);
    EXPECT_EQ(view(encode(cms.get()), to_hex(key)),
              std::string("content type: encrypted_data\nversion: v0\n") + c.lines +
                  "plaintext: secret words\n");
  }

  CmsPtr dd(tsrl_cms_DigestedData_create(EVP_sha256(), nullptr, nullptr));
  ASSERT_TRUE(dd);
  ASSERT_EQ(CMS_set_detached(dd.get(), 0), 1);
  BIO* chain = CMS_dataInit(dd.get(), nullptr);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(BIO_write(chain, "abc", 3), 3);
  // No flush is needed before this, as the chain has a digest but no cipher holding back data. The
  // digest expected below is the well-known SHA-256 test value for abc.
  ASSERT_EQ(CMS_dataFinal(dd.get(), chain), 1);
  BIO_free_all(chain);
  EXPECT_EQ(view(encode(dd.get())),
            "content type: digested_data\nversion: v0\ndigest algorithm: sha256\n"
            "econtent: abc\n"
            "digest: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
}

// What we decode and encode again is still what certtool signed: it verifies against the CA.
TEST_F(CmsInteropTest, CerttoolVerifiesOurReencoding) {
  for (const char* file : {"signed_attached.der", "signed_time.der"}) {
    SCOPED_TRACE(file);
    CmsPtr sig = decode(data_file(file));
    ASSERT_TRUE(sig);
    // Through the PEM form and back, then DER.
    BioPtr pem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_CMS(pem.get(), sig.get()), 1);
    CmsPtr again(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(again);
    const ToolResult ok = run_tool({certtool_, "--p7-verify", "--inder", "--load-ca-certificate",
                                    data_path("ca.pem"), "--infile", write(encode(again.get()))});
    EXPECT_EQ(ok.status, 0) << ok.out;

    // A changed content byte no longer verifies: certtool really checked our bytes.
    ASN1_OCTET_STRING* content = *CMS_get0_content(again.get());
    ASSERT_NE(content, nullptr);
    // Only the content in the decoded object changes and the signature stays, so the next encoding
    // is still well formed but no longer matches what was signed.
    content->data[0] ^= 1;
    const ToolResult bad = run_tool({certtool_, "--p7-verify", "--inder", "--load-ca-certificate",
                                     data_path("ca.pem"), "--infile", write(encode(again.get()))});
    EXPECT_NE(bad.status, 0) << bad.out;
  }
}

}  // namespace
}  // namespace tsrl::test::cms
