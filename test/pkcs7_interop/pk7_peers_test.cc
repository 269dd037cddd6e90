// Our one-call PKCS#7 operations against independent peers: certtool verifies what we sign and we
// verify what it signs; gpgsm verifies our signature, encrypts for us and decrypts what we
// encrypt (in a throwaway home this suite makes and removes); python3's email parser reads our
// S/MIME multipart/signed message. Every tool runs under a time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkcs7/pk7_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::pk7 {
namespace {

// Passes messages both ways between the library and outside programs, through files in a temporary
// directory and through each tool's exit status and output. SetUp finds the tools and fails the
// test if one is missing, then loads the keys, certificates, content and a store holding the test
// CA. The gpgsm test has to call gpg_setup before anything else, because the gpg helper reads the
// home directory that it creates. TearDown stops the agent before removing that home.
constexpr const char* kLimit = "60";  // seconds any one tool run may take

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Pkcs7PeersTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    timeout_ = find_tool("timeout");
    certtool_ = find_tool("certtool");
    gpgsm_ = find_tool("gpgsm");
    gpgconf_ = find_tool("gpgconf");
    python_ = find_tool("python3");
    ASSERT_FALSE(timeout_.empty() || certtool_.empty() || gpgsm_.empty() || gpgconf_.empty() ||
                 python_.empty());
    signer_ = cert_file("signer.pem");
    key_ = key_file("signer.key");
    recip_ = cert_file("recipient.pem");
    recip_key_ = key_file("recipient.key");
    ASSERT_TRUE(signer_ && key_ && recip_ && recip_key_);
    store_.reset(X509_STORE_new());
    X509Ptr ca = cert_file("ca.pem");
    ASSERT_TRUE(ca);
    ASSERT_EQ(X509_STORE_add_cert(store_.get(), ca.get()), 1);
    content_ = data_file("content.txt");
  }
  void TearDown() override {
    // The home exists only when a test called gpg_setup, so the other tests skip this. The agent
    // is stopped while its directory is still there; its exit status is ignored because this is
    // only cleanup.
    if (gpg_home_) {
      (void)run({gpgconf_, "--homedir", gpg_home_->path(), "--kill", "gpg-agent"});
      gpg_home_.reset();
    }
    // Without these resets the members would live until the fixture's destructor, which runs after
    // the base TearDown.
    signer_.reset();
    key_.reset();
    recip_.reset();
    recip_key_.reset();
    store_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  ToolResult run(std::vector<std::string> argv, const std::string& input = {}) {
    // The prefix turns {certtool, ...} into {timeout, 60, certtool, ...}. A tool that hangs is
    // killed and reported with a non-zero status. Callers must not add the prefix themselves.
    argv.insert(argv.begin(), {timeout_, kLimit});
    return run_tool(argv, input);
  }
  std::string write(const std::string& name, const Bytes& b) {
    return dir_.write(name, std::string(b.begin(), b.end()));
  }

  // A gpgsm home holding the CA (trusted), the signer and the recipient with its secret key.
  bool gpg_setup() {
    gpg_home_ = std::make_unique<TempDir>();
    const std::string home = gpg_home_->path();
    X509Ptr ca = cert_file("ca.pem");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ca || X509_digest(ca.get(), EVP_sha1(), md, &n) != 1) return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string fpr;
    // Each byte becomes two digits, high half first: 0xA7 gives "A7". SHA-1 yields 20 bytes, so
    // the fingerprint has 40 digits, the form in which the trust list names a root certificate.
    for (unsigned int i = 0; i < n; ++i) {
      fpr += kHex[md[i] >> 4];
      fpr += kHex[md[i] & 15];
    }
    // The list is in place before the agent starts, so the agent finds the CA marked as trusted. S
    // limits the entry to S/MIME, and relax loosens the checks made on the root certificate.
    gpg_home_->write("trustlist.txt", fpr + " S relax\n");
    if (!start_gpg_agent(home)) return false;
    const ToolResult imp = run(gpg(
        {"--import", data_path("ca.pem"), data_path("signer.pem"), data_path("recipient.pem")}));
    if (imp.status != 0) return false;
    const std::string p12 = dir_.path() + "/r.p12";
    // Loopback mode with descriptor 0 makes gpgsm take the passphrase from standard input instead
    // of prompting. This command does not go through run, so the time limit is added by hand
    // below.
    std::vector<std::string> argv =
        gpg({"--pinentry-mode", "loopback", "--passphrase-fd", "0", "--import", p12});
    argv.insert(argv.begin(), {timeout_, kLimit});
    // The first command writes the recipient's key and certificate to r.p12 under kPass, and the
    // second imports that same path. The input text has to be the same kPass, or the import cannot
    // open the file.
    return import_fresh_p12(home,
                            {timeout_, kLimit, certtool_, "--to-p12", "--load-privkey",
                             data_path("recipient.key"), "--load-certificate",
                             data_path("recipient.pem"), "--p12-name", "recipient", "--password",
                             kPass, "--pkcs-cipher", "3des-pkcs12", "--outder", "--outfile", p12},
                            argv, std::string(kPass) + "\n")
               .status == 0;
  }
  std::vector<std::string> gpg(std::vector<std::string> args) {
    // Dereferences gpg_home_, so gpg_setup must have created it. Batch mode rules out questions,
    // and with dirmngr and CRL checks off the chain validation needs no network.
    std::vector<std::string> argv = {gpgsm_,    "--homedir",         gpg_home_->path(),
                                     "--batch", "--disable-dirmngr", "--disable-crl-checks"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  static constexpr const char* kPass = "throwaway";
  TempDir dir_;
  std::unique_ptr<TempDir> gpg_home_;
  std::string timeout_, certtool_, gpgsm_, gpgconf_, python_;
  X509Ptr signer_, recip_;
  PkeyPtr key_, recip_key_;
  StorePtr store_;
  Bytes content_;
};

TEST_F(Pkcs7PeersTest, CerttoolAndWeVerifyEachOther) {
  const std::string content_path = data_path("content.txt");
  // The three flags cover an attached message, one without its content, and one without signed
  // attributes. PKCS7_BINARY is added each time so the signed bytes equal content.txt as certtool
  // reads it from disk.
  for (int flags : {0, PKCS7_DETACHED, PKCS7_NOATTR}) {
    SCOPED_TRACE(flags);
    BioPtr in = mem_of(content_);
    Pkcs7Ptr p7(PKCS7_sign(signer_.get(), key_.get(), nullptr, in.get(), flags | PKCS7_BINARY));
    ASSERT_TRUE(p7);
    std::vector<std::string> argv = {certtool_,
                                     "--p7-verify",
                                     "--inder",
                                     "--load-ca-certificate",
                                     data_path("ca.pem"),
                                     "--infile",
                                     write("ours.der", encode(p7.get()))};
    // A detached message has no content inside, so certtool must be given the file to check the
    // signature against.
    if ((flags & PKCS7_DETACHED) != 0) argv.insert(argv.end(), {"--load-data", content_path});
    const ToolResult r = run(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    const ToolResult info =
        run({certtool_, "--p7-info", "--inder", "--infile", dir_.path() + "/ours.der"});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("Signer"), std::string::npos) << info.out;
  }
  // What certtool signs now, attached and detached, verifies here.
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached);
    const std::string out = dir_.path() + "/theirs.der";
    const ToolResult s =
        run({certtool_, detached ? "--p7-detached-sign" : "--p7-sign", "--p7-time",
             "--load-privkey", data_path("signer.key"), "--load-certificate",
             data_path("signer.pem"), "--infile", content_path, "--outder", "--outfile", out});
    ASSERT_EQ(s.status, 0) << s.out;
    Pkcs7Ptr theirs = decode(bytes_of(read_file(out)));
    ASSERT_TRUE(theirs);
    BioPtr sink(BIO_new(BIO_s_mem()));
    BioPtr indata = mem_of(content_);
    // The attached message supplies its own content and gets a null input; the detached one needs
    // the caller's copy. In both cases the verified content must arrive in sink.
    EXPECT_EQ(PKCS7_verify(theirs.get(), nullptr, store_.get(), detached ? indata.get() : nullptr,
                           sink.get(), 0),
              1);
    EXPECT_EQ(mem_contents(sink.get()), content_);
  }
}

TEST_F(Pkcs7PeersTest, GpgsmVerifiesEncryptsAndDecrypts) {
  ASSERT_TRUE(gpg_setup());
  const std::string content_path = data_path("content.txt");
  // Our detached S/MIME signature.
  BioPtr in = mem_of(content_);
  Pkcs7Ptr sig(
      PKCS7_sign(signer_.get(), key_.get(), nullptr, in.get(), PKCS7_DETACHED | PKCS7_BINARY));
  ASSERT_TRUE(sig);
  const ToolResult v = run(gpg({"--verify", write("sig.der", encode(sig.get())), content_path}));
  EXPECT_EQ(v.status, 0) << v.out;
  const Bytes other = bytes_of("another text\n");
  // Uses the sig.der written for the run above with different text, so the only reason for refusal
  // is the content.
  const ToolResult bad =
      run(gpg({"--verify", dir_.path() + "/sig.der", write("other.txt", other)}));
  EXPECT_NE(bad.status, 0);

  // gpgsm encrypts for our recipient; we decrypt.
  const std::string enc = dir_.path() + "/theirs.der";
  // The recipient is picked by mail address, so this relies on the recipient certificate imported
  // by gpg_setup.
  const ToolResult e =
      run(gpg({"-r", "recipient@example.com", "--encrypt", "--output", enc, content_path}));
  ASSERT_EQ(e.status, 0) << e.out;
  Pkcs7Ptr theirs = decode(bytes_of(read_file(enc)));
  ASSERT_TRUE(theirs);
  BioPtr out(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PKCS7_decrypt(theirs.get(), recip_key_.get(), recip_.get(), out.get(), 0), 1);
  EXPECT_EQ(mem_contents(out.get()), content_);

  // We encrypt; gpgsm decrypts with the imported key.
  TESSREL_STACK* recips = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(recips, recip_.get()), 0);
  for (const EVP_CIPHER* cipher : {EVP_aes_256_cbc(), EVP_des_ede3_cbc()}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(cipher));
    BioPtr data = mem_of(content_);
    Pkcs7Ptr ours(PKCS7_encrypt(recips, data.get(), cipher, PKCS7_BINARY));
    ASSERT_TRUE(ours);
    // The decryption needs the agent's key: a dropped first request is retried.
    std::vector<std::string> argv = gpg({"--pinentry-mode", "loopback", "--passphrase-fd", "0",
                                         "--decrypt", write("ours.der", encode(ours.get()))});
    // run_with_gpg_agent is called in place of run, so the time limit has to be put in front here.
    argv.insert(argv.begin(), {timeout_, kLimit});
    const ToolResult d = run_with_gpg_agent(gpg_home_->path(), argv, std::string(kPass) + "\n");
    EXPECT_EQ(d.status, 0);
    // No --output is given, so the plaintext goes to standard output, and the comparison covers
    // that output whole.
    EXPECT_EQ(bytes_of(d.out), content_);
  }
  // Frees the list alone. The certificate in it still belongs to recip_, which the fixture
  // releases.
  TESSREL_sk_free(recips);
}

TEST_F(Pkcs7PeersTest, EmailParserReadsOurMultipartSigned) {
  BioPtr in = mem_of(content_);
  Pkcs7Ptr p7(
      PKCS7_sign(signer_.get(), key_.get(), nullptr, in.get(), PKCS7_DETACHED | PKCS7_STREAM));
  ASSERT_TRUE(p7);
  BioPtr mime(BIO_new(BIO_s_mem()));
  BioPtr data = mem_of(content_);
  // With PKCS7_STREAM the signature is completed while the content passes through this call, which
  // is why a second BIO over the same content is needed. The final comparison with encode(p7) is
  // only meaningful after it.
  ASSERT_EQ(SMIME_write_PKCS7(mime.get(), p7.get(), data.get(), PKCS7_DETACHED | PKCS7_STREAM), 1);
  const std::string path = write("signed.eml", mem_contents(mime.get()));
  static constexpr const char* kScript =
      "import email, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
      "print(m.get_content_type())\n"
      "print(m.get_param('protocol'))\n"
      "print(m.get_param('micalg'))\n"
      "print(bool(m.get_boundary()))\n"
      "parts = m.get_payload()\n"
      "print(len(parts))\n"
      "print(parts[0].get_content_type())\n"
      "print(parts[1].get_content_type())\n"
      "print(parts[1].get_payload(decode=True).hex())\n";
  const ToolResult r = run({python_, "-c", kScript, path});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  // Takes only lines ended by a newline: "a\nb\n" gives "a" and "b". The script prints one value
  // per line, so the exact count below must hold before lines are indexed.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "multipart/signed");
  EXPECT_EQ(lines[1], "application/x-pkcs7-signature");
  // PKCS7_sign was given no digest, so this is the name of the default one.
  EXPECT_EQ(lines[2], "sha-256");
  EXPECT_EQ(lines[3], "True");
  EXPECT_EQ(lines[4], "2");
  // The content part has no header of its own because PKCS7_TEXT is not set; the parser then
  // reports its default type.
  EXPECT_EQ(lines[5], "text/plain");
  EXPECT_EQ(lines[6], "application/x-pkcs7-signature");
  // The signature part is our message, byte for byte.
  EXPECT_EQ(from_hex(lines[7]), encode(p7.get()));
}

}  // namespace
}  // namespace tsrl::test::pk7
