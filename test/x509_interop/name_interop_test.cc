// Distinguished names against independent peers: the subjects of certificates that GnuTLS's
// certtool makes, printed here as certtool prints them (RFC 4514 order and escapes) and in the
// one-line form; the canonical encoding and both name hashes against a model over pyasn1 with
// pycryptodome's digests; and names built, cut and changed here, read back by asn1crypto.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

const char* const kModel = TESSREL_SOURCE_DIR "/test/x509_interop/name_model.py";
const char* const kPython = "/usr/bin/python3";

// RFC 4514 output as certtool writes it: most significant RDN last, raw UTF-8.
constexpr unsigned long kRfc4514 = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                   ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN |
                                   ASN1_STRFLGS_DUMP_DER | XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DN_REV |
                                   XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;

const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The model's answer for each name: canonical encoding ("-" when empty), SHA-1 hash, MD5 hash.
struct Model {
  std::string canon, hash, hash_old;
};
std::vector<Model> model(const std::vector<Bytes>& names) {
  std::string input;
  for (const Bytes& n : names) input += to_hex(n) + "\n";
  const ToolResult r = run_tool({kPython, kModel, "model"}, input);
  EXPECT_EQ(r.status, 0);
  std::vector<Model> out;
  for (const std::string& line : lines_of(r.out)) {
    std::istringstream f(line);
    Model m;
    f >> m.canon >> m.hash >> m.hash_old;
    out.push_back(m);
  }
  EXPECT_EQ(out.size(), names.size());
  return out;
}

std::string hex32(unsigned long v) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%08lx", v);
  return buf;
}

// Splits an RFC 4514 string at its unescaped separators into (type, unescaped value) pairs,
// and writes them most significant first in the one-line form: "/" between RDNs, "\/" and "\+"
// inside values, \xHH for bytes outside 0x20..0x7E.
std::string oneline_of_rfc4514(const std::string& dn) {
  std::vector<std::string> rdns;
  std::string cur;
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\' && i + 1 < dn.size()) {
      cur += dn.substr(i, 2);
      ++i;
    } else if (dn[i] == ',') {
      rdns.push_back(cur);
      cur.clear();
    } else {
      cur += dn[i];
    }
  }
  rdns.push_back(cur);
  std::string out;
  for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
    const size_t eq = it->find('=');
    out += "/" + it->substr(0, eq + 1);
    for (size_t i = eq + 1; i < it->size(); ++i) {
      unsigned char c = static_cast<unsigned char>((*it)[i]);
      if (c == '\\') c = static_cast<unsigned char>((*it)[++i]);
      if (c == '/' || c == '+') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c > 0x7e) {
        char buf[8];
        snprintf(buf, sizeof(buf), "\\x%02X", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

class NameInterop : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    ASSERT_FALSE(certtool_.empty()) << "certtool (gnutls-bin) is not installed";
    bio_ = BIO_new(BIO_s_mem());
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    OpenerTest::TearDown();
  }
  static Bytes der(const X509_NAME* n) {
    const int len = i2d_X509_NAME(n, nullptr);
    Bytes out(static_cast<size_t>(len > 0 ? len : 0));
    unsigned char* p = out.data();
    EXPECT_EQ(i2d_X509_NAME(n, &p), len);
    return out;
  }
  void expect_model(const X509_NAME* n, const Model& m) {
    ASSERT_EQ(i2d_X509_NAME(n, nullptr) > 0, true);
    EXPECT_EQ(to_hex(n->canon_enc, static_cast<size_t>(n->canon_enclen)),
              m.canon == "-" ? "" : m.canon);
    int ok = 0;
    EXPECT_EQ(hex32(X509_NAME_hash_ex(n, nullptr, nullptr, &ok)), m.hash);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(hex32(X509_NAME_hash_old(n)), m.hash_old);
  }
  std::string certtool_;
  BIO* bio_ = nullptr;
};

TEST_F(NameInterop, CertificateSubjectsPrintAsCerttoolPrintsThem) {
  const char* const templates[] = {
      "cn = \"Test User\"\ncountry = \"US\"\n",
      "cn = \"Test User, Jr.\"\norganization = \"Widgets+Gadgets\"\nunit = \"Unit #1\"\n"
      "unit = \"Unit 2\"\nlocality = \"Z\xC3\xBCrich\"\nstate = \"Z\xC3\xBCrich\"\n"
      "country = \"CH\"\ndc = \"example\"\ndc = \"com\"\nuid = \"jdoe\"\n",
      "cn = \"  Spaced   Out \"\norganization = \"a/b=c;d<e>f\\\"g\"\ncountry = \"DE\"\n",
      "cn = \"#lead\"\norganization = \"x=y\"\nunit = \"trail \"\n",
  };
  TempDir dir;
  const std::string key = dir.path() + "/key.pem";
  ASSERT_EQ(
      run_tool({certtool_, "--generate-privkey", "--key-type=ed25519", "--outfile", key}).status,
      0);
  std::vector<Bytes> subjects;
  std::vector<const X509_NAME*> names;
  std::vector<X509_NAME*> owned;
  for (const char* t : templates) {
    SCOPED_TRACE(t);
    const std::string tmpl =
        dir.write("t.tmpl", std::string(t) + "serial = 7\nexpiration_days = 30\n");
    const std::string cert = dir.path() + "/cert.pem";
    ASSERT_EQ(run_tool({certtool_, "--generate-self-signed", "--load-privkey", key, "--template",
                        tmpl, "--outfile", cert})
                  .status,
              0);
    const ToolResult info = run_tool({certtool_, "--certificate-info", "--infile", cert});
    ASSERT_EQ(info.status, 0);
    std::string subject;
    for (const std::string& line : lines_of(info.out)) {
      const size_t at = line.find("Subject: ");
      if (at != std::string::npos && subject.empty()) subject = line.substr(at + 9);
    }
    ASSERT_FALSE(subject.empty()) << info.out;
    const ToolResult sub = run_tool({kPython, kModel, "subject", cert});
    ASSERT_EQ(sub.status, 0);
    const Bytes subject_der = from_hex(lines_of(sub.out).at(0));

    const unsigned char* p = subject_der.data();
    X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(subject_der.size()));
    ASSERT_NE(n, nullptr);
    owned.push_back(n);
    EXPECT_EQ(der(n), subject_der);
    EXPECT_EQ(X509_NAME_print_ex(bio_, n, 0, kRfc4514), static_cast<int>(subject.size()));
    EXPECT_EQ(bio::drain(bio_), subject);
    char* one = X509_NAME_oneline(n, nullptr, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::string(one), oneline_of_rfc4514(subject));
    CRYPTO_free(one, __FILE__, __LINE__);
    // A copy built entry by entry from the decoded one encodes the same.
    X509_NAME* rebuilt = X509_NAME_new();
    for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
      ASSERT_EQ(X509_NAME_add_entry(rebuilt, e, -1, 0), 1);
    }
    EXPECT_EQ(der(rebuilt), subject_der);
    X509_NAME_free(rebuilt);
    subjects.push_back(subject_der);
    names.push_back(n);
  }
  const std::vector<Model> m = model(subjects);
  for (size_t i = 0; i < names.size() && i < m.size(); ++i) {
    SCOPED_TRACE(i);
    expect_model(names[i], m[i]);
  }
  for (X509_NAME* n : owned) X509_NAME_free(n);
}

// Strings the certificate tool does not write: every folded string type, white space of each
// kind, a NumericString, multi-valued RDNs with their members out of DER order, an empty name.
TEST_F(NameInterop, CanonicalEncodingAndHashesFollowTheModel) {
  const char* const names_hex[] = {
      "3000",
      // CN = "Foo  Bar " PrintableString.
      "3014311230100603550403130946"
      "6f6f202042617220",
      // CN = " \t FOO\r\nbar\v" IA5String, O = BMPString "\xC3\x84Bc", OU = UniversalString "Q ".
      "303b311530130603550403160c200920464f4f0d0a6261720b310f300d060355040a1e0600c400420063"
      "3111300f060355040b1c080000005100000020",
      // serialNumber NumericString "1  2", CN T61String "Caf\xE9".
      "301e310d300b0603550405120431202032310d300b06035504031404436166e9",
      // One RDN holding O and CN, the O first although the CN sorts first in DER, then C.
      "302b311c300d060355040a1306576964676574300b0603550403130441424344"
      "310b3009060355040613025553",
  };
  std::vector<Bytes> ders;
  std::vector<X509_NAME*> names;
  for (const char* h : names_hex) {
    const Bytes d = from_hex(h);
    const unsigned char* p = d.data();
    X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(d.size()));
    ASSERT_NE(n, nullptr) << h;
    ders.push_back(d);
    names.push_back(n);
  }
  const std::vector<Model> m = model(ders);
  for (size_t i = 0; i < names.size() && i < m.size(); ++i) {
    SCOPED_TRACE(names_hex[i]);
    expect_model(names[i], m[i]);
  }
  for (X509_NAME* n : names) X509_NAME_free(n);
}

TEST_F(NameInterop, EntriesAddedRemovedAndChangedReadBackByAsn1crypto) {
  X509_NAME* n = X509_NAME_new();
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, u("US"), -1, -1, 0), 1);
  ASSERT_EQ(X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, u("Example"), -1, -1, 0), 1);
  ASSERT_EQ(X509_NAME_add_entry_by_NID(n, NID_commonName, V_ASN1_UTF8STRING, u("a"), -1, -1, 0), 1);
  ASSERT_EQ(X509_NAME_add_entry_by_txt(n, "OU", V_ASN1_PRINTABLESTRING, u("b"), -1, -1, -1), 1);
  ASSERT_EQ(X509_NAME_add_entry_by_txt(n, "L", V_ASN1_IA5STRING, u("gone"), -1, 1, 0), 1);
  X509_NAME_ENTRY* gone = X509_NAME_delete_entry(n, 1);
  X509_NAME_ENTRY_free(gone);
  ASSERT_EQ(
      X509_NAME_ENTRY_set_data(X509_NAME_get_entry(n, 1), V_ASN1_UTF8STRING, u("Changed"), -1), 1);
  const Bytes d = der(n);
  const ToolResult r = run_tool({kPython, kModel, "entries"}, to_hex(d) + "\n");
  ASSERT_EQ(r.status, 0);
  // C=US / O=Changed / CN=a + OU=b, the members of the last RDN in DER order.
  EXPECT_EQ(lines_of(r.out).at(0),
            "0:2.5.4.6:19:5553 1:2.5.4.10:12:4368616e676564 2:2.5.4.3:12:61 2:2.5.4.11:19:62");
  const std::vector<Model> m = model({d});
  ASSERT_EQ(m.size(), 1u);
  expect_model(n, m[0]);
  X509_NAME_free(n);
}

}  // namespace
}  // namespace tsrl::test
