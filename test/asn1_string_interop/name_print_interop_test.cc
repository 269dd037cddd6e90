// The name printer against certtool (gnutls-bin): certificates made by certtool from templates
// with the characters RFC 4514 escapes, non-ASCII text and an attribute type without a name;
// the subject DER (taken out of the certificate by a small DER walker) decoded with
// d2i_X509_NAME and printed with the RFC 2253 flag sets must give the subject certtool -i prints.
#include <cctype>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

constexpr unsigned long kStrRfc2253 = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                      ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_UTF8_CONVERT |
                                      ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER;
constexpr unsigned long kNameRfc2253 =
    XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DN_REV | XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;
// The full RFC 2253 set escapes every byte of a multi-byte character.
constexpr unsigned long kRfc2253 = kStrRfc2253 | kNameRfc2253;
// Without the escapes of controls and high bytes: UTF-8 as it is, which is what certtool prints.
constexpr unsigned long kRfc4514Utf8 =
    (kStrRfc2253 & ~(ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB)) | kNameRfc2253;

struct Template {
  const char* name;
  const char* text;
};

const Template kTemplates[] = {
    {"specials",
     "cn = \"Jos\xC3\xA9 \\\"Jim\\\" Smith, III\"\norganization = \"Sue, Grabbit+Runn\"\n"
     "unit = \"A\"\nunit = \"B\"\ncountry = GR\nlocality = \"<x>; y #\"\ndc = \"example\"\n"
     "dc = \"net\"\nuid = \"jsmith\"\n"},
    {"edges",
     "cn = \" lead and trail \"\norganization = \"#hash\"\nunit = \"semi;colon=eq\"\n"
     "country = US\nstate = \"Back\\\\slash\"\n"},
    {"unicode",
     "dn = \"2.5.4.9=Main Street,CN=Z\xC3\xBCrich \xE2\x98\xBA \xF0\x9F\x98\x80,"
     "1.2.3.4=#0c024869\"\n"},
    {"plain",
     "cn = \"www.example.org\"\norganization = \"Example Org\"\nunit = \"Unit 1\"\n"
     "locality = \"Springfield\"\nstate = \"IL\"\ncountry = US\n"},
};

// certtool writes the hex of a dump in lower case; RFC 4514 leaves the case open, we write
// upper case.
std::string upper_dumps(const std::string& s) {
  std::string out = s;
  bool in_dump = false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '#' && i > 0 && out[i - 1] == '=') {
      in_dump = true;
    } else if (in_dump && std::isxdigit(static_cast<unsigned char>(out[i]))) {
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    } else {
      in_dump = false;
    }
  }
  return out;
}

// Each byte of a multi-byte character as a backslash and two hex digits (RFC 4514 section 2.4).
std::string escape_high_bytes(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class CerttoolNames : public OpenerTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string d = dir_->path() + "/";
    auto run = [](std::vector<std::string> argv) {
      argv.insert(argv.begin(), TSRL_CERTTOOL);
      return run_tool(argv);
    };
    if (run({"--generate-privkey", "--key-type", "ecdsa", "--outfile", d + "k.pem"}).status != 0)
      ok_ = false;
    int serial = 1;
    for (const Template& t : kTemplates) {
      const std::string tmpl =
          dir_->write(std::string(t.name) + ".tmpl", std::string(t.text) +
                                                         "serial = " + std::to_string(serial++) +
                                                         "\nexpiration_days = 30\n");
      const std::string der = d + t.name + ".der";
      if (run({"--generate-self-signed", "--load-privkey", d + "k.pem", "--template", tmpl,
               "--outder", "--outfile", der})
              .status != 0)
        ok_ = false;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_TRUE(ok_) << "certtool failed";
  }
  // The subject line certtool -i prints for the certificate.
  static std::string certtool_subject(const std::string& der) {
    const ToolResult r = run_tool({TSRL_CERTTOOL, "-i", "--inder", "--infile", der});
    EXPECT_EQ(r.status, 0);
    const std::string key = "\tSubject: ";
    const size_t at = r.out.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return r.out.substr(start, r.out.find('\n', start) - start);
  }
  static Bytes subject_der(const std::string& der) {
    const ToolResult r =
        run_tool({TSRL_PYTHON, TESSREL_SOURCE_DIR "/test/asn1_string_interop/subject_der.py", der});
    EXPECT_EQ(r.status, 0);
    std::string hex = r.out;
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.pop_back();
    return from_hex(hex);
  }

  static inline TempDir* dir_ = nullptr;
  static inline bool ok_ = true;
};

TEST_F(CerttoolNames, Rfc2253FlagSetsPrintTheSubjectCerttoolPrints) {
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_NE(out, nullptr);
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.name);
    const std::string file = dir_->path() + "/" + t.name + ".der";
    const std::string want = upper_dumps(certtool_subject(file));
    ASSERT_FALSE(want.empty());
    const Bytes der = subject_der(file);
    ASSERT_FALSE(der.empty());
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(name, nullptr) << to_hex(der);
    EXPECT_EQ(p, der.data() + der.size());

    EXPECT_EQ(X509_NAME_print_ex(out, name, 0, kRfc4514Utf8), static_cast<int>(want.size()));
    EXPECT_EQ(bio::drain(out), want);
    const std::string escaped = escape_high_bytes(want);
    EXPECT_EQ(X509_NAME_print_ex(out, name, 0, kRfc2253), static_cast<int>(escaped.size()));
    EXPECT_EQ(bio::drain(out), escaped);
    // Re-encoding gives certtool's DER back.
    unsigned char* enc = nullptr;
    const int n = i2d_X509_NAME(name, &enc);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(enc, enc + n), der);
    CRYPTO_free(enc, __FILE__, __LINE__);
    X509_NAME_free(name);
  }
  BIO_free(out);
}

}  // namespace
}  // namespace tsrl::test
