// A detached signature made by gpgsm at run time (a throw-away self-signed key, no network or
// card), sent as a mail client sends it: multipart/signed with the signature in base64 (python3's
// base64 module). The reader hands back the clear text byte for byte and the signature's BER
// exactly as gpgsm wrote it.
#include <sstream>
#include <string>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"

namespace tsrl::test {
namespace {

using Gpgsm = OpenerTest;

// Runs gpgsm on its own home directory; stops the agent it starts when done.
class GpgsmHome {
 public:
  GpgsmHome() : gpgsm_(find_tool("gpgsm")), gpgconf_(find_tool("gpgconf")) {}
  // The body runs before dir_ is destroyed, so the home directory still exists when gpgconf is
  // asked to stop its agent.
  ~GpgsmHome() {
    if (!gpgconf_.empty()) run_tool({gpgconf_, "--homedir", dir_.path(), "--kill", "gpg-agent"});
  }
  bool found() const { return !gpgsm_.empty() && !gpgconf_.empty(); }
  ToolResult run(std::vector<std::string> args) { return run_tool(argv(std::move(args))); }
  // The same for a command that needs the agent (see run_with_gpg_agent).
  ToolResult run_with_agent(std::vector<std::string> args) {
    return run_with_gpg_agent(dir_.path(), argv(std::move(args)));
  }
  const TempDir& dir() const { return dir_; }

 private:
  // The options for the home directory and for running without prompts go in front of the caller's
  // arguments, so the command and its operands stay last.
  std::vector<std::string> argv(std::vector<std::string> args) const {
    args.insert(args.begin(), {gpgsm_, "--homedir", dir_.path(), "--batch", "--pinentry-mode",
                               "loopback", "--passphrase", ""});
    return args;
  }
  std::string gpgsm_, gpgconf_;
  TempDir dir_;
};

TEST_F(Gpgsm, ReadsAMailSignedByGpgsm) {
  GpgsmHome home;
  if (!home.found()) GTEST_SKIP() << "gpgsm (gpgsm package) is not installed";
  ASSERT_TRUE(start_gpg_agent(home.dir().path()));
  const std::string params =
      home.dir().write("params",
                       "Key-Type: RSA\nKey-Length: 2048\nKey-Usage: sign\nSerial: random\n"
                       "Name-DN: CN=Tessrel S/MIME test\n");
  const ToolResult cert = home.run_with_agent({"--gen-key", params});
  // Key generation depends on the machine, so a failure here skips the test; from the import on, a
  // failure counts.
  if (cert.status != 0 || cert.out.empty()) GTEST_SKIP() << "gpgsm cannot make a key here";
  // The new certificate only came out on standard output. The import puts it in the home
  // directory's store, where the listing and -u can find it.
  ASSERT_EQ(home.run({"--import", home.dir().write("cert.der", cert.out)}).status, 0);
  const ToolResult keys = home.run({"--with-colons", "--list-keys"});
  std::string fpr;
  std::istringstream lines(keys.out);
  for (std::string line; std::getline(lines, line) && fpr.empty();) {
    if (line.rfind("fpr:", 0) != 0) continue;
    size_t at = 0;
    // Each pass steps over one colon, so after nine passes the position is the start of the tenth
    // field. In "fpr:::::::::AB12:" that is the A at index 12, and the next colon ends the value.
    for (int field = 0; field < 9; ++field) at = line.find(':', at) + 1;
    fpr = line.substr(at, line.find(':', at) - at);
  }
  ASSERT_EQ(fpr.size(), 40u) << keys.out;
  // A self-signed certificate is its own root, so its fingerprint has to be in the agent's trust
  // list before the signing command runs.
  home.dir().write("trustlist.txt", fpr + " S relax\n");

  const std::string clear =
      "Content-Type: text/plain; charset=us-ascii\r\n\r\nSigned by gpgsm.\r\n";
  const ToolResult sig =
      home.run_with_agent({"--disable-crl-checks", "--disable-policy-checks", "--include-certs",
                           "1", "-u", fpr, "--detach-sign", home.dir().write("clear.txt", clear)});
  ASSERT_EQ(sig.status, 0);
  ASSERT_GT(sig.out.size(), 100u);
  const ToolResult b64 =
      run_tool({"/usr/bin/python3", "-c",
                "import base64,sys;sys.stdout.write(base64.encodebytes(sys.stdin.buffer.read())"
                ".decode())"},
               sig.out);
  ASSERT_EQ(b64.status, 0);

  // The clear text ends in its own CR LF and another one follows it before the delimiter. That
  // second one belongs to the delimiter, so the reader must drop it and keep the first, or the
  // comparison with the signed bytes fails.
  const std::string mail =
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";\r\n"
      "\tmicalg=sha-256; boundary=\"=-=-=gpgsm\"\r\n"
      "MIME-Version: 1.0\r\n\r\n"
      "--=-=-=gpgsm\r\n" +
      clear +
      "\r\n--=-=-=gpgsm\r\n"
      "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n" +
      b64.out + "\r\n--=-=-=gpgsm--\r\n";
  BIO* in = BIO_new_mem_buf(mail.data(), static_cast<int>(mail.size()));
  BIO* cont = nullptr;
  // ASN1_ANY takes the value without a CMS type, so encoding it again below can be compared with
  // the bytes gpgsm wrote.
  ASN1_VALUE* val = SMIME_read_ASN1(in, &cont, ASN1_ANY_it());
  ASSERT_NE(val, nullptr);
  ASSERT_NE(cont, nullptr);
  char* p = nullptr;
  const long n = BIO_ctrl(cont, BIO_CTRL_INFO, 0, &p);
  EXPECT_EQ(std::string(p, static_cast<size_t>(n)), clear);
  // A null pointer makes ASN1_item_i2d allocate the buffer, which the test then has to free.
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(val, &der, ASN1_ANY_it());
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)), sig.out);
  CRYPTO_free(der, __FILE__, __LINE__);
  ASN1_item_free(val, ASN1_ANY_it());
  BIO_free(cont);
  BIO_free(in);
}

}  // namespace
}  // namespace tsrl::test
