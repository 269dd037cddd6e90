// Enveloped messages against independent peers: a model of our own (asn1crypto reading the
// structures, pycryptodome doing AES key wrap, RFC 3211, the X9.63 KDF, RSA and the content
// ciphers) opens what we write, a maker of the same kind writes the AuthEnvelopedData we open,
// and gpgsm decrypts our messages and encrypts messages we decrypt, with certtool-made
// certificates and key in a temporary gpgsm home.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/x509.h"
#include "support/peer_tool.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace tsrl::test::cms {
namespace {

// Exchanges envelopes with other programs in both directions and compares the plaintext, and for
// the Python model also the structure lines it prints. Recipients are added first, then finish()
// feeds the text and completes the message, and only then is it encoded, because the content key
// is wrapped for the recipients present when the data chain opens. CmsEnvInteropTest owns the
// temporary directory through which the processes share files, and CmsGpgsmTest adds a gpgsm home
// and agent inside it. Some checks go straight to internal structures, for instance to the MAC and
// the algorithm parameters.
const char* const kModel = TESSREL_SOURCE_DIR "/test/cms_interop/cms_env_model.py";
const char* const kMaker = TESSREL_SOURCE_DIR "/test/cms_interop/cms_auth_env_maker.py";
const std::string kText = "Enveloped for the peers.\n";

// Deleter that lets a unique_ptr own a key, so an ASSERT that leaves a test early still frees it.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Reads a PEM private key from the test data; both a file that can't be opened and one that can't
// be parsed give a null pointer.
PkeyPtr load_key(const std::string& name) {
  BioPtr bio(BIO_new_file(data_path(name).c_str(), "r"));
  return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

class CmsEnvInteropTest : public OpenerTest {
 protected:
  void TearDown() override {
    // Drops errors queued by calls that are expected to fail before the base teardown runs.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Runs the Python model on the encoded message and returns its output for an exact comparison.
  // The kind picks the recipient to open, and the secret is what that recipient needs: the KEK in
  // hex, the password itself or the path of a key file. A run is cut off after 60 seconds, and a
  // non-zero exit is recorded without ending the calling test.
  std::string model(const Bytes& der, const std::string& kind, const std::string& secret) {
    const std::string path = dir_.write("env.der", std::string(der.begin(), der.end()));
    const ToolResult r =
        run_tool({"/usr/bin/timeout", "60", "/usr/bin/python3", kModel, path, kind, secret});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  TempDir dir_;
};

// Writes kText into the message and completes it, with detached set to 0 so that the content stays
// inside. The flush must come before CMS_dataFinal because it makes the cipher emit its last
// block. The && chain stops at the first failure, and the BIO chain is freed whether the steps
// worked or not.
bool finish(CMS_ContentInfo* cms) {
  if (CMS_set_detached(cms, 0) != 1) return false;
  BIO* chain = CMS_dataInit(cms, nullptr);
  if (chain == nullptr) return false;
  const bool ok = BIO_write(chain, kText.data(), static_cast<int>(kText.size())) ==
                      static_cast<int>(kText.size()) &&
                  BIO_flush(chain) == 1 && CMS_dataFinal(cms, chain) == 1;
  BIO_free_all(chain);
  return ok;
}

// Makes a heap copy for the add0 calls, which take over the buffer and free it later. It has to
// come from CRYPTO_malloc to match the library's own free; a vector's data() pointer would be
// freed twice.
unsigned char* owned(const Bytes& b) {
  auto* p = static_cast<unsigned char*>(CRYPTO_malloc(b.size(), __FILE__, __LINE__));
  if (p != nullptr) std::memcpy(p, b.data(), b.size());
  return p;
}

TEST_F(CmsEnvInteropTest, ModelOpensKekAndPasswordRecipients) {
  // 24 bytes, 00 to 17 in hex, so this is an AES-192 key for the key wrap.
  const Bytes kek = from_hex("000102030405060708090a0b0c0d0e0f1011121314151617");
  const std::string pass = "model password";
  struct Case {
    const EVP_CIPHER* cipher;
    // For the password recipient only; null leaves the choice of cipher to the library.
    const EVP_CIPHER* kek_cipher;
    const char* type;
  };
  for (const Case& c : {Case{EVP_aes_128_cbc(), nullptr, "enveloped_data"},
                        Case{EVP_aes_256_cbc(), EVP_des_ede3_cbc(), "enveloped_data"},
                        Case{EVP_aes_128_gcm(), EVP_aes_192_cbc(), "authenticated_enveloped_data"},
                        Case{EVP_aes_256_gcm(), nullptr, "authenticated_enveloped_data"}}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(c.cipher));
    // The AEAD flag picks the message type, as GCM needs the MAC field that AuthEnvelopedData has.
    // It also picks the expected version below: v0 for that type, v3 for EnvelopedData with a
    // password recipient.
    const bool aead = (EVP_CIPHER_get_flags(c.cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
    CmsPtr cms(aead ? CMS_AuthEnvelopedData_create(c.cipher) : CMS_EnvelopedData_create(c.cipher));
    ASSERT_TRUE(cms);
    ASSERT_NE(CMS_add0_recipient_key(cms.get(), 0, owned(kek), kek.size(), owned(from_hex("aa")), 1,
                                     nullptr, nullptr, nullptr),
              nullptr);
    const Bytes pb(pass.begin(), pass.end());
    ASSERT_NE(CMS_add0_recipient_password(cms.get(), 0, 0, 0, owned(pb),
                                          static_cast<long>(pb.size()), c.kek_cipher),
              nullptr);
    if (aead) {
      // Authenticated attributes: the model feeds them to GCM as RFC 5083 says.
      X509_ATTRIBUTE* attr =
          X509_ATTRIBUTE_create(NID_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
      ASSERT_NE(attr, nullptr);
      // The list is set directly in the internal structure, and before finish(), since the GCM tag
      // covers these attributes and is computed there.
      cms->d.authEnvelopedData->authAttrs = TESSREL_sk_new_null();
      TESSREL_sk_push(cms->d.authEnvelopedData->authAttrs, attr);
    }
    ASSERT_TRUE(finish(cms.get()));
    const Bytes der = encode(cms.get());
    const std::string head = std::string("content type: ") + c.type +
                             "\nversion: " + (aead ? "v0" : "v3") +
                             "\nrecipients: ['kekri', 'pwri']\n";
    // One message is opened twice, once through each recipient, which shows that both wrap the
    // same content key. The text ends in a newline and the model prints another, so the output
    // ends in two.
    EXPECT_EQ(model(der, "kek", to_hex(kek)),
              head + "recipient used: kekri\nplaintext: " + kText + "\n");
    EXPECT_EQ(model(der, "pwri", pass), head + "recipient used: pwri\nplaintext: " + kText + "\n");
  }
}

// AuthEnvelopedData made by asn1crypto and pycryptodome opens here: with the GCM parameters' ICV
// length left at its default of 12, as DER writes it, and with an explicit 16.
TEST_F(CmsEnvInteropTest, PeerAuthEnvelopedDataOpens) {
  const std::string kek = "000102030405060708090a0b0c0d0e0f";
  for (int icv : {12, 16}) {
    SCOPED_TRACE(icv);
    const std::string path = dir_.path() + "/peer_auth_env.der";
    const ToolResult r = run_tool({"/usr/bin/timeout", "60", "/usr/bin/python3", kMaker, path, kek,
                                   "aa", std::to_string(icv), kText});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string der = read_file(path);
    CmsPtr cms = decode(Bytes(der.begin(), der.end()));
    ASSERT_TRUE(cms);
    ASSERT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_id_smime_ct_authEnvelopedData);
    // SEQUENCE { OCTET STRING (12) } without the INTEGER, or with it.
    const ASN1_TYPE* params =
        cms->d.authEnvelopedData->authEncryptedContentInfo->contentEncryptionAlgorithm->parameter;
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->type, V_ASN1_SEQUENCE);
    // The stored value includes the SEQUENCE header: 2 bytes for that, 2 for the OCTET STRING
    // header and 12 for the nonce make 16. An explicit tag length adds a 3-byte INTEGER, which
    // makes 19.
    EXPECT_EQ(params->value.sequence->length, icv == 12 ? 16 : 19);
    EXPECT_EQ(cms->d.authEnvelopedData->mac->length, icv);
    Bytes k = from_hex(kek);
    // The KEK is tried without an identifier to match. It recovers the content key, so CMS_decrypt
    // below needs neither private key nor certificate.
    ASSERT_EQ(CMS_decrypt_set1_key(cms.get(), k.data(), k.size(), nullptr, 0), 1);
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), 0), 1);
    const Bytes got = mem_contents(out.get());
    EXPECT_EQ(std::string(got.begin(), got.end()), kText);
  }
}

TEST_F(CmsEnvInteropTest, ModelOpensEcdhAndRsaRecipients) {
  X509Ptr ec = load_cert("env_ec.pem");
  X509Ptr rsa = load_cert("env_rsa.pem");
  ASSERT_TRUE(ec && rsa);
  // Each case sets the KDF digest of the ECDH recipient and the padding of the RSA one
  // independently. With a null kdf_md the default stays, which the model must report as sha1.
  struct Case {
    const EVP_MD* kdf_md;
    bool oaep;
    const char* digest;
  };
  for (const Case& c : {Case{nullptr, false, "sha1"}, Case{EVP_sha256(), true, "sha256"},
                        Case{EVP_sha384(), false, "sha384"}}) {
    SCOPED_TRACE(c.digest);
    CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_256_cbc()));
    CMS_RecipientInfo* kari = CMS_add1_recipient_for_cert(cms.get(), ec.get(), 0);
    ASSERT_NE(kari, nullptr);
    // The digest has to be set before finish(), as the key agreement and the wrap run when the
    // data chain is opened.
    if (c.kdf_md != nullptr) {
      ASSERT_EQ(EVP_PKEY_CTX_set_ecdh_kdf_md(CMS_RecipientInfo_get0_pkey_ctx(kari), c.kdf_md), 1);
    }
    // CMS_KEY_PARAM asks for a key context that the OAEP calls below can adjust; with 0 the
    // default RSA padding is used.
    CMS_RecipientInfo* ktri =
        CMS_add1_recipient_for_cert(cms.get(), rsa.get(), c.oaep ? CMS_KEY_PARAM : 0);
    ASSERT_NE(ktri, nullptr);
    if (c.oaep) {
      EVP_PKEY_CTX* pctx = CMS_RecipientInfo_get0_pkey_ctx(ktri);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha256()), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()), 1);
    }
    ASSERT_TRUE(finish(cms.get()));
    const Bytes der = encode(cms.get());
    // The ECDH recipient was added first but is listed second: the recipients are a SET OF in DER
    // order, and the tag of ktri (30) sorts before that of kari (A1).
    const std::string head =
        "content type: enveloped_data\nversion: v2\nrecipients: ['ktri', 'kari']\n";
    EXPECT_EQ(
        model(der, "ec", data_path("env_ec.key")),
        head + "scheme digest: " + c.digest + "\nrecipient used: kari\nplaintext: " + kText + "\n");
    EXPECT_EQ(model(der, "rsa", data_path("env_rsa.key")),
              head + "recipient used: ktri\nplaintext: " + kText + "\n");
  }
}

// gpgsm with a home of its own: the CA trusted, the recipient's certificate and key imported
// from a certtool-made PKCS#12 file.
class CmsGpgsmTest : public CmsEnvInteropTest {
 protected:
  // The order matters here. The agent reads gpg-agent.conf when it starts, so that file is written
  // first, and the CA has to be imported before its fingerprint can be listed and put into the
  // trust list.
  void SetUp() override {
    CmsEnvInteropTest::SetUp();
    gpgsm_ = find_tool("gpgsm");
    certtool_ = find_tool("certtool");
    ASSERT_FALSE(gpgsm_.empty());
    ASSERT_FALSE(certtool_.empty());
    home_ = dir_.path() + "/home";
    // GnuPG expects a home that only its user can access, hence mode 700.
    ASSERT_EQ(run_tool({"/bin/mkdir", "-m", "700", home_}).status, 0);
    dir_.write("home/gpg-agent.conf", "allow-loopback-pinentry\n");
    dir_.write("home/gpgsm.conf", "disable-crl-checks\n");
    ASSERT_TRUE(start_gpg_agent(home_));
    const std::string p12 = dir_.path() + "/r.p12";
    ASSERT_EQ(gpgsm({"--import", data_path("ca.pem")}).status, 0);
    const ToolResult imported = import_fresh_p12(
        home_,
        {certtool_, "--to-p12", "--pkcs-cipher", "3des-pkcs12", "--load-privkey",
         data_path("env_rsa.key"), "--load-certificate", data_path("env_rsa.pem"), "--p12-name",
         "recipient", "--password", kPass, "--outder", "--outfile", p12},
        gpgsm_argv({"--passphrase-fd", "0", "--import", p12}), kPass + "\n");
    ASSERT_EQ(imported.status, 0) << imported.out;
    const ToolResult fpr = gpgsm({"--with-colons", "--list-keys", "CMS Unit CA"});
    // The marker is 13 characters long, a newline, fpr and nine colons, so the 40 hex digits begin
    // at at + 13. The listing above is narrowed to the CA's name because the recipient's
    // certificate is in the home by now.
    const size_t at = fpr.out.find("\nfpr:::::::::");
    ASSERT_NE(at, std::string::npos) << fpr.out;
    dir_.write("home/trustlist.txt", fpr.out.substr(at + 13, 40) + " S relax\n");
  }
  // Stops the agent while its home still exists, since dir_ is destroyed with the fixture, after
  // this method.
  void TearDown() override {
    run_tool({"/usr/bin/timeout", "30", "/usr/bin/env", "GNUPGHOME=" + home_, "gpgconf", "--kill",
              "gpg-agent"});
    CmsEnvInteropTest::TearDown();
  }
  // Puts a time limit, the private home and the batch options before the arguments. Loopback mode
  // lets gpgsm take the passphrase from standard input, given --passphrase-fd 0, where it would
  // otherwise open a dialog.
  std::vector<std::string> gpgsm_argv(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"/usr/bin/timeout",   "60",      "/usr/bin/env",
                                     "GNUPGHOME=" + home_, gpgsm_,    "--batch",
                                     "--pinentry-mode",    "loopback"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  ToolResult gpgsm(std::vector<std::string> args, const std::string& input = {}) {
    return run_tool(gpgsm_argv(std::move(args)), input);
  }
  const std::string kPass = "gpgsm pass";
  std::string gpgsm_, certtool_, home_;
};

TEST_F(CmsGpgsmTest, GpgsmDecryptsOurs) {
  X509Ptr rsa = load_cert("env_rsa.pem");
  ASSERT_TRUE(rsa);
  for (const EVP_CIPHER* cipher : {EVP_aes_128_cbc(), EVP_aes_256_cbc(), EVP_des_ede3_cbc()}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(cipher));
    // The stack only borrows the certificate: TESSREL_sk_free releases the list, and rsa remains
    // the owner.
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    TESSREL_sk_push(sk, rsa.get());
    BioPtr in(BIO_new_mem_buf(kText.data(), static_cast<int>(kText.size())));
    // CMS_BINARY keeps the text as it is; otherwise its line end would become CR LF and the
    // comparison with kText would fail.
    CmsPtr cms(CMS_encrypt(sk, in.get(), cipher, CMS_BINARY));
    TESSREL_sk_free(sk);
    ASSERT_TRUE(cms);
    const Bytes der = encode(cms.get());
    const std::string path = dir_.write("ours.p7m", std::string(der.begin(), der.end()));
    // The decryption needs the agent's key: a dropped first request is retried.
    const ToolResult r = run_with_gpg_agent(
        home_, gpgsm_argv({"--passphrase-fd", "0", "--decrypt", path}), kPass + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kText);
  }
}

TEST_F(CmsGpgsmTest, WeDecryptGpgsms) {
  PkeyPtr key = load_key("env_rsa.key");
  X509Ptr rsa = load_cert("env_rsa.pem");
  ASSERT_TRUE(key && rsa);
  const std::string plain = dir_.write("plain.txt", kText);
  const std::string path = dir_.path() + "/theirs.p7m";
  const ToolResult r = gpgsm({"-r", "recipient@example.com", "-o", path, "--encrypt", plain});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string der = read_file(path);
  ASSERT_FALSE(der.empty());
  BioPtr bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  CmsPtr cms(d2i_CMS_bio(bio.get(), nullptr));
  ASSERT_TRUE(cms);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_envelopedData);
  // The first round names the recipient by its certificate, the second leaves the library to find
  // one that the key opens. Each round parses the message again, so no content key recovered in
  // the first can help the second.
  for (X509* cert : {rsa.get(), static_cast<X509*>(nullptr)}) {
    BioPtr again(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    CmsPtr msg(d2i_CMS_bio(again.get(), nullptr));
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(CMS_decrypt(msg.get(), key.get(), cert, nullptr, out.get(), 0), 1);
    const Bytes got = mem_contents(out.get());
    EXPECT_EQ(std::string(got.begin(), got.end()), kText);
  }
  // Another key gets no content.
  PkeyPtr other = load_key("signer.key");
  BioPtr again(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  CmsPtr msg(d2i_CMS_bio(again.get(), nullptr));
  BioPtr out(BIO_new(BIO_s_mem()));
  const int ok = CMS_decrypt(msg.get(), other.get(), rsa.get(), nullptr, out.get(), 0);
  const Bytes got = mem_contents(out.get());
  // A wrong RSA key need not end in an error, as decryption may carry on with a random content
  // key. So either a failure or output that differs from the text is accepted.
  EXPECT_TRUE(ok == 0 || std::string(got.begin(), got.end()) != kText);
}

}  // namespace
}  // namespace tsrl::test::cms
