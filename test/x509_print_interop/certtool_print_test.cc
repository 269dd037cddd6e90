// The text forms of certificates and requests made by GnuTLS's certtool, one for each key type:
// every line of the layout outside the key's own block, with the serial, names, times,
// extension names and criticality, and the signature bytes as certtool reports them.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/certtool_fixture.h"
#include "support/peer_tool.h"
#include "support/x509_owned.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"

namespace tsrl::test {
namespace {

// Has certtool generate a key and a certificate or request, reads the PEM back, prints it with the
// library and compares the text with the expected layout. The certificate test runs once for each
// row of a table that pairs certtool arguments with the serial and algorithm names the printer
// must show. Values that change from run to run, the subject key identifier and the signature
// bytes, are taken from certtool's own report and reformatted before comparing. The request test
// follows the same route for one P-256 key and checks attributes and requested extensions.
struct KeyType {
  const char* label;
  std::vector<std::string> args;
  const char* serial;         // the template's serial
  // Compared right after the label, so it carries its own leading space or line break: 4096 stays
  // on the label's line as " 4096 (0x1000)", while the 16-byte serial moves to the next line as
  // colon-separated pairs.
  const char* serial_lines;   // its printed form after "Serial Number:"
  const char* key_algorithm;  // the long names of the object table
  const char* sig_algorithm;
  bool sig_dump;  // the signature prints as a hex dump (no key-type printer)
};

// The serials differ on purpose of form: three small ones print as decimal with hex in brackets,
// the RSA row's 16 bytes as pairs. A new row needs its serial and serial_lines kept in step.
const KeyType kTypes[] = {
    {"rsa",
     {"--key-type=rsa", "--bits=2048"},
     "0x0102030405060708090a0b0c0d0e0f10",
     "\n            01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10\n",
     "rsaEncryption",
     "sha256WithRSAEncryption",
     true},
    {"p256",
     {"--key-type=ecdsa", "--curve=secp256r1"},
     "4096",
     " 4096 (0x1000)\n",
     "id-ecPublicKey",
     "ecdsa-with-SHA256",
     false},
    {"ed25519", {"--key-type=ed25519"}, "1", " 1 (0x1)\n", "ED25519", "ED25519", true},
    {"dsa",
     {"--key-type=dsa", "--bits=2048"},
     "0x7fffffff",
     " 2147483647 (0x7fffffff)\n",
     "dsaEncryption",
     "dsa_with_SHA256",
     false},
};

// Holds no serial: the test appends a "serial = ..." line for each key type, so the text must end
// with a line break.
constexpr char kCertTemplate[] =
    "cn = \"print.example\"\norganization = \"Example\"\n"
    "activation_date = \"2025-01-01 00:00:00\"\nexpiration_date = \"2035-06-15 12:30:45\"\n"
    "signing_key\nca\n";

// The hex pairs of certtool's "Signature:" block, in order.
std::vector<std::string> certtool_signature(const std::string& info) {
  // Stays empty when the block is missing, which the caller must check before comparing.
  std::vector<std::string> pairs;
  const size_t at = info.find("\tSignature:\n");
  if (at == std::string::npos) return pairs;
  // Skips the 12 characters of the marker itself: a tab, "Signature:" and the line break. Reading
  // stops at the first line that does not begin with two tabs.
  std::istringstream in(info.substr(at + 12));
  for (std::string line; std::getline(in, line) && line.rfind("\t\t", 0) == 0;) {
    std::istringstream parts(line.substr(2));
    // A colon at the end of a line adds no empty pair, because getline fails when nothing is left
    // to read.
    for (std::string p; std::getline(parts, p, ':');) pairs.push_back(p);
  }
  return pairs;
}

// Our hex dump: lines of 18 pairs after 8 spaces.
std::string dump_of(const std::vector<std::string>& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Each line but the last ends in a colon, since only the final pair goes without one. A
    // 64-byte signature gives three lines of 18 pairs and one of 10.
    if (i % 18 == 0) out += (i == 0 ? "" : "\n") + std::string(8, ' ');
    out += pairs[i] + (i + 1 == pairs.size() ? "" : ":");
  }
  return out + "\n";
}

// Bits set in cflags remove sections. The check is EXPECT and not ASSERT because gtest's fatal
// assertions cannot be used in a function that returns a value.
std::string printed(X509* x, unsigned long nmflags, unsigned long cflags) {
  X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  EXPECT_EQ(X509_print_ex(mem.get(), x, nmflags, cflags), 1);
  return bio::pending_text(mem.get());
}

class CerttoolPrintTest : public CerttoolTest {};

TEST_F(CerttoolPrintTest, CertificatesOfEachKeyTypePrintInTheLayout) {
  for (const KeyType& t : kTypes) {
    SCOPED_TRACE(t.label);
    TempDir dir;
    const std::string key = dir.path() + "/k.pem";
    // The key has to exist before the self-signing run below, which loads it from this path.
    std::vector<std::string> gen = {"--generate-privkey", "--outfile", key};
    gen.insert(gen.end(), t.args.begin(), t.args.end());
    ASSERT_TRUE(run(gen));
    const std::string tmpl =
        dir.write("c.tmpl", std::string(kCertTemplate) + "serial = " + t.serial + "\n");
    const std::string pem = dir.path() + "/c.pem";
    ASSERT_TRUE(run(
        {"--generate-self-signed", "--load-privkey", key, "--template", tmpl, "--outfile", pem}));
    std::string info;
    // The output serves twice: its text part supplies the expected values, and its PEM block is
    // what gets parsed, the reader skipping the text before it.
    ASSERT_TRUE(run({"--certificate-info", "--infile", pem}, &info));
    X509Ptr<BIO> in(BIO_new_mem_buf(info.data(), static_cast<int>(info.size())));
    X509Ptr<X509> x(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(x, nullptr);

    const std::string text = printed(x.get(), XN_FLAG_COMPAT, X509_FLAG_COMPAT);
    const std::string head = std::string("Certificate:\n    Data:\n        Version: 3 (0x2)\n") +
                             "        Serial Number:" + t.serial_lines +
                             "        Signature Algorithm: " + t.sig_algorithm + "\n" +
                             "        Issuer: O=Example, CN=print.example\n"
                             "        Validity\n"
                             "            Not Before: Jan  1 00:00:00 2025 GMT\n"
                             "            Not After : Jun 15 12:30:45 2035 GMT\n"
                             "        Subject: O=Example, CN=print.example\n"
                             "        Subject Public Key Info:\n"
                             "            Public Key Algorithm: " +
                             t.key_algorithm + "\n";
    // Compares only the start of the text; the key's own block, which follows, is left out. A
    // mismatch ends the test, as the later searches assume this layout.
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    // Certtool's three extensions, in its order and with its criticality, each value through
    // its printer: the CA flag, the key usage and the key identifier certtool shows.
    const size_t ext_at = text.find("        X509v3 extensions:\n");
    ASSERT_NE(ext_at, std::string::npos) << text;
    ASSERT_NE(info.find("Basic Constraints (critical):\n\t\t\tCertificate Authority (CA): TRUE\n"),
              std::string::npos);
    ASSERT_NE(info.find("Key Usage (critical):\n\t\t\tDigital signature.\n"), std::string::npos);
    const std::string skid_head = "Subject Key Identifier (not critical):\n\t\t\t";
    const size_t skid_at = info.find(skid_head);
    ASSERT_NE(skid_at, std::string::npos);
    std::string skid;
    // Turns certtool's unbroken hex into upper-case pairs, so "0aff" becomes "0A:FF". The bound i
    // + 1 keeps the second digit's read inside the string.
    for (size_t i = skid_at + skid_head.size(); i + 1 < info.size() && info[i] != '\n'; i += 2) {
      if (!skid.empty()) skid += ':';
      skid += static_cast<char>(std::toupper(static_cast<unsigned char>(info[i])));
      skid += static_cast<char>(std::toupper(static_cast<unsigned char>(info[i + 1])));
    }
    const std::string exts =
        "        X509v3 extensions:\n"
        "            X509v3 Basic Constraints: critical\n"
        "                CA:TRUE\n"
        "            X509v3 Key Usage: critical\n"
        "                Digital Signature\n"
        "            X509v3 Subject Key Identifier: \n"
        "                " +
        skid + "\n";
    // One comparison over the whole block also fixes the order of the extensions and leaves no
    // room for another between them.
    EXPECT_EQ(text.substr(ext_at, exts.size()), exts) << text;
    const std::string sig_head =
        std::string("    Signature Algorithm: ") + t.sig_algorithm + "\n    Signature Value:";
    // The algorithm is printed twice; only the second, less indented one is directly followed by
    // "Signature Value:", so the two lines are searched for together.
    const size_t sig_at = text.rfind(sig_head);
    ASSERT_NE(sig_at, std::string::npos) << text;
    ASSERT_GT(sig_at, ext_at);
    if (t.sig_dump) {
      const std::vector<std::string> pairs = certtool_signature(info);
      ASSERT_FALSE(pairs.empty()) << info;
      // The substring runs to the end of the text, so anything printed after the dump fails too.
      EXPECT_EQ(text.substr(sig_at + sig_head.size()), "\n" + dump_of(pairs)) << text;
    }

    // Each flag takes its section out; all of them leave nothing.
    struct Cut {
      unsigned long flag;
      const char* gone;
    };
    for (const Cut c :
         {Cut{X509_FLAG_NO_HEADER, "Certificate:\n"}, Cut{X509_FLAG_NO_VERSION, "Version:"},
          Cut{X509_FLAG_NO_SERIAL, "Serial Number:"}, Cut{X509_FLAG_NO_ISSUER, "Issuer:"},
          Cut{X509_FLAG_NO_VALIDITY, "Validity"}, Cut{X509_FLAG_NO_SUBJECT, "Subject:"},
          Cut{X509_FLAG_NO_PUBKEY, "Subject Public Key Info:"},
          Cut{X509_FLAG_NO_EXTENSIONS, "X509v3 extensions:"},
          Cut{X509_FLAG_NO_SIGDUMP, "Signature Value:"}}) {
      const std::string cut = printed(x.get(), XN_FLAG_COMPAT, c.flag);
      EXPECT_EQ(cut.find(c.gone), std::string::npos) << c.gone;
      // Shows that text was really removed, which the absence of the label alone would not.
      EXPECT_LT(cut.size(), text.size());
    }
    // Sets every bit except 0x2000, so all the sections cut one by one above are off together.
    EXPECT_EQ(printed(x.get(), XN_FLAG_COMPAT, ~0x2000UL), "");
    // Multi-line names start on the line after the label, indented 12.
    const std::string ml = printed(x.get(), XN_FLAG_SEP_MULTILINE, ~X509_FLAG_NO_ISSUER);
    EXPECT_EQ(ml.rfind("        Issuer:\n            ", 0), 0u) << ml;
  }
}

TEST_F(CerttoolPrintTest, RequestsPrintTheirAttributesAndRequestedExtensions) {
  TempDir dir;
  const std::string key = dir.path() + "/k.pem";
  ASSERT_TRUE(
      run({"--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1", "--outfile", key}));
  // The password becomes the challengePassword attribute, and signing_key the key usage among the
  // requested extensions.
  const std::string tmpl = dir.write("r.tmpl",
                                     "cn = \"req.example\"\norganization = \"Example\"\n"
                                     "challenge_password = \"pass1234\"\nsigning_key\n");
  std::string out;
  ASSERT_TRUE(
      run({"--generate-request", "--load-privkey", key, "--template", tmpl, "--no-text"}, &out));
  X509Ptr<BIO> in(BIO_new_mem_buf(out.data(), static_cast<int>(out.size())));
  X509Ptr<X509_REQ> r(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(r, nullptr);
  X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(X509_REQ_print(mem.get(), r.get()), 1);
  const std::string text = bio::pending_text(mem.get());
  // The version prints as the encoded value plus one: 0 gives "1 (0x0)" here, as 2 gives "3 (0x2)"
  // for the certificates.
  const std::string head =
      "Certificate Request:\n    Data:\n        Version: 1 (0x0)\n"
      "        Subject: O=Example, CN=req.example\n"
      "        Subject Public Key Info:\n"
      "            Public Key Algorithm: id-ecPublicKey\n";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  // challengePassword is 17 characters: 8 spaces pad it to 25 before the colon. The
  // extension-request attribute is not listed among the attributes.
  const std::string attrs =
      "        Attributes:\n"
      "            challengePassword        :pass1234\n"
      "            Requested Extensions:\n";
  const size_t at = text.find("        Attributes:\n");
  ASSERT_NE(at, std::string::npos) << text;
  // "Requested Extensions:" must come straight after the password, so any further attribute listed
  // between them fails.
  EXPECT_EQ(text.substr(at, attrs.size()), attrs) << text;
  // Searched for on its own, so the check does not depend on where key usage stands among the
  // extensions.
  EXPECT_NE(text.find("                X509v3 Key Usage: critical\n"
                      "                    Digital Signature\n"),
            std::string::npos)
      << text;
  // Checks the heading alone; the ECDSA signature's value is not compared.
  EXPECT_NE(text.find("    Signature Algorithm: ecdsa-with-SHA256\n    Signature Value:"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("extReq"), std::string::npos);
}

}  // namespace
}  // namespace tsrl::test
