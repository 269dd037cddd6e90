// Extensions against GnuTLS's certtool: the extensions of certificates certtool makes from the
// templates beside this file (a CA, a leaf, a proxy the leaf issues, a leaf with TLS features)
// decode, re-encode byte for byte, agree with the extension cache and print in the layout of
// the extension printer; truncated and mutated values are refused without a leak; and
// certificates whose extensions are built here from configuration text read back through
// certtool with the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// Compares the library's extension code with two outside readers, certtool and a Python script
// that prints one field per line. The certificates are generated once per process into directories
// held by function-local statics, and the fixture loads a fresh CA and leaf from there for each
// test. Some tests decode, re-encode, print or damage certtool's extensions; others build
// extensions from configuration text, sign the result, write it as PEM and search certtool's
// report for the expected text. A machine without certtool skips the tests, while a generation
// step that fails makes them fail.
const char* const kView = TESSREL_SOURCE_DIR "/test/x509v3_interop/key_view.py";

// The "field value" lines that asn1crypto and pycryptodome give for a PEM certificate.
std::string python_view(const std::string& pem) {
  const ToolResult r = run_tool({"/usr/bin/python3", kView, pem});
  // A nonzero exit is recorded as a failure without ending the test, and the script's output goes
  // into the message.
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The value of one field of python_view.
std::string view_field(const std::string& view, const std::string& field) {
  const size_t at = view.find(field + " ");
  // A field the script did not print gives an empty string, which then fails the caller's
  // comparison.
  if (at == std::string::npos) return "";
  const size_t start = at + field.size() + 1;
  // The value runs from after the space to the end of the line. On a last line without a newline,
  // find gives npos and the resulting huge count lets substr stop at the end of the text.
  return view.substr(start, view.find('\n', start) - start);
}

// Ends in a slash, so a template's file name is appended directly.
std::string templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509v3_interop/templates/";
}

// The CA and leaf made once per test program: an ECDSA CA and an RSA leaf (for both key usage
// bits of the TLS purposes).
struct Made {
  // Path of certtool, empty when it is not installed.
  std::string tool;
  TempDir dir;
  // Stays false when the tool is missing as well as when a step fails; the fixture looks at tool
  // first to tell the two apart.
  bool ok = false;
  std::string file(const char* name) const { return dir.path() + "/" + name; }
};

// Runs certtool with the given arguments and reports a nonzero exit as a test failure. The
// arguments are taken by value because the tool's path is inserted in front, after which args[1]
// is the first option, the one named in the message. The list must therefore hold at least one
// argument.
bool run(const Made& m, std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), m.tool);
  const ToolResult r = run_tool(args);
  if (r.status != 0) ADD_FAILURE() << "certtool " << args[1] << ": " << r.out;
  // The output is handed over on failure too, so that a caller can show it.
  if (out != nullptr) *out = r.out;
  return r.status == 0;
}

// Generates the shared files on the first call and returns the same object afterwards.
Made& made() {
  static Made m;
  static bool tried = false;
  if (tried) return m;
  // Set before the work starts, so a failed generation is not repeated for every test; later calls
  // return the object with ok still false.
  tried = true;
  m.tool = find_tool("certtool");
  if (m.tool.empty()) return m;
  // The steps depend on each other: the CA's key signs its own certificate, and the leaf's
  // certificate needs the CA's files and the leaf's key. The chain stops at the first step that
  // fails.
  m.ok = run(m, {"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
                 m.file("ca.key")}) &&
         run(m, {"--generate-self-signed", "--load-privkey", m.file("ca.key"), "--template",
                 templates() + "ca.tmpl", "--outfile", m.file("ca.pem")}) &&
         run(m, {"--generate-privkey", "--key-type", "rsa", "--bits", "2048", "--outfile",
                 m.file("leaf.key")}) &&
         run(m, {"--generate-certificate", "--load-privkey", m.file("leaf.key"),
                 "--load-ca-certificate", m.file("ca.pem"), "--load-ca-privkey", m.file("ca.key"),
                 "--template", templates() + "leaf.tmpl", "--outfile", m.file("leaf.pem")});
  return m;
}

// The lines of certtool's description of a certificate.
std::string certtool_info(const std::string& pem) {
  std::string out;
  // The tool's path comes from made(), whichever directory the certificate lies in.
  EXPECT_TRUE(run(made(), {"-i", "--infile", pem}, &out));
  return out;
}

// The hex digits on the line after the given heading line of certtool's output.
std::string hex_after(const std::string& info, const std::string& heading) {
  // The first occurrence of the heading counts; without one the result is empty.
  const size_t at = info.find(heading);
  if (at == std::string::npos) return "";
  const size_t line = info.find('\n', at) + 1;
  // Only hex digits are collected, so the tabs that indent the line drop out.
  std::string hex;
  for (size_t i = line; i < info.size() && info[i] != '\n'; ++i)
    if (std::isxdigit(static_cast<unsigned char>(info[i]))) hex += info[i];
  return hex;
}

// Lower-case hex digits as the printer writes them: upper case, pairs separated by ':'.
std::string colon_hex(const std::string& hex) {
  std::string out;
  // Takes two digits per step, so the input must have an even number of them: "0a1b" becomes
  // "0A:1B".
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
  }
  return out;
}

// Writes the high half of each byte first, so 0x3f gives "3f". Lower case without separators is
// the form used by certtool's hex lines and the script's hashes, so the strings compare directly.
std::string bytes_hex(const ASN1_OCTET_STRING* s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < s->length; ++i) {
    out += kDigits[s->data[i] >> 4];
    out += kDigits[s->data[i] & 15];
  }
  return out;
}

// Gives null both when the file cannot be opened and when it holds no readable certificate. The
// caller owns the result.
X509* load_cert(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  X509* x = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return x;
}

// Follows the contract of load_cert for a private key, which the caller releases with
// EVP_PKEY_free.
EVP_PKEY* load_key(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  EVP_PKEY* k = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return k;
}

// Takes everything pending out of a memory BIO. The BIO is empty afterwards, so one BIO can serve
// several prints in a row, each giving just its own text. The size test avoids a read of zero
// bytes when nothing was printed.
std::string drain(BIO* out) {
  std::string s(BIO_ctrl_pending(out), '\0');
  if (!s.empty()) {
    EXPECT_EQ(BIO_read(out, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
  }
  return s;
}

// Prints the certificate's whole extension list under a title line, in the order in which the
// extensions stand in the certificate.
std::string printed(const X509* x) {
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(X509V3_extensions_print(out, "X509v3 extensions", x->cert_info.extensions, 0, 0), 1);
  std::string s = drain(out);
  BIO_free(out);
  return s;
}

// Owns one CA and one leaf per test. Since they are parsed anew each time, a test that fills a
// certificate's extension cache leaves no state behind for the next.
class CerttoolExt : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Skipping returns from SetUp before anything is loaded, yet TearDown still runs; the pointers
    // start as null for that case.
    if (made().tool.empty()) GTEST_SKIP() << "certtool is not installed";
    ASSERT_TRUE(made().ok);
    ca_ = load_cert(made().file("ca.pem"));
    leaf_ = load_cert(made().file("leaf.pem"));
    ASSERT_NE(ca_, nullptr);
    ASSERT_NE(leaf_, nullptr);
  }
  void TearDown() override {
    X509_free(ca_);
    X509_free(leaf_);
    OpenerTest::TearDown();
  }
  // A certificate with the leaf's names, dates and the given key, its extensions from a
  // section of conf, signed by the CA's key; null on failure.
  X509* issued_from_text(long serial, EVP_PKEY* key, CONF* conf, const char* section,
                         EVP_PKEY* ca_key) {
    X509* x = X509_new();
    // Version 2 is the encoded number of X.509 v3, the first version that allows extensions.
    bool ok = X509_set_version(x, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
              X509_set_issuer_name(x, X509_get_subject_name(ca_)) == 1 &&
              X509_set_subject_name(x, X509_get_subject_name(leaf_)) == 1 &&
              X509_set1_notBefore(x, X509_get0_notBefore(leaf_)) == 1 &&
              X509_set1_notAfter(x, X509_get0_notAfter(leaf_)) == 1 && X509_set_pubkey(x, key) == 1;
    if (ok) {
      X509V3_CTX ctx;
      // The new certificate is the context's subject, and "hash" takes the subject key identifier
      // from its public key, so the key has to be set before this point.
      X509V3_set_ctx(&ctx, ca_, x, nullptr, nullptr, 0);
      X509V3_set_nconf(&ctx, conf);
      // Signing comes last because the signature covers the extensions.
      ok = X509V3_EXT_add_nconf(conf, &ctx, section, x) == 1 &&
           X509_sign(x, ca_key, EVP_sha256()) > 0;
    }
    EXPECT_TRUE(ok) << "certificate from section " << section;
    if (ok) return x;
    // A half-built certificate is released here, so the caller has nothing to free after a null
    // result.
    X509_free(x);
    return nullptr;
  }
  X509* ca_ = nullptr;
  X509* leaf_ = nullptr;
};

// A database of configuration text; null when it does not load.
CONF* conf_of(const char* text) {
  CONF* conf = NCONF_new(nullptr);
  BIO* in = BIO_new_mem_buf(text, -1);
  long eline = 0;
  const bool ok = NCONF_load_bio(conf, in, &eline) == 1;
  BIO_free(in);
  // The message carries the line number that the loader stored for the faulty text.
  EXPECT_TRUE(ok) << "line " << eline;
  if (ok) return conf;
  NCONF_free(conf);
  return nullptr;
}

TEST_F(CerttoolExt, DecodeAndReencodeByteForByte) {
  for (X509* x : {ca_, leaf_}) {
    // Without a minimum count, a certificate that came without extensions would pass the loop
    // unchecked.
    ASSERT_GE(X509_get_ext_count(x), 4);
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
      X509_EXTENSION* ex = X509_get_ext(x, i);
      const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ex));
      SCOPED_TRACE(OBJ_nid2sn(nid));
      // Decoding needs a method record for the extension's type, so a missing one is reported
      // before the decoder is tried.
      ASSERT_NE(X509V3_EXT_get(ex), nullptr);
      void* value = X509V3_EXT_d2i(ex);
      ASSERT_NE(value, nullptr);
      // The critical flag is copied from the original; otherwise the full encodings compared below
      // would differ for critical extensions.
      X509_EXTENSION* again = X509V3_EXT_i2d(nid, X509_EXTENSION_get_critical(ex), value);
      ASSERT_NE(again, nullptr);
      // Compares the value bytes alone first; the full encodings below add the object identifier
      // and the critical flag.
      EXPECT_EQ(ASN1_STRING_cmp(X509_EXTENSION_get_data(again), X509_EXTENSION_get_data(ex)), 0);
      unsigned char* a = nullptr;
      unsigned char* b = nullptr;
      const int la = i2d_X509_EXTENSION(ex, &a);
      const int lb = i2d_X509_EXTENSION(again, &b);
      // The strings are built with explicit lengths because DER may contain zero bytes.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(a), la),
                std::string(reinterpret_cast<char*>(b), lb));
      TSRL_free(a);
      TSRL_free(b);
      X509_EXTENSION_free(again);
      // The decoded type depends on the extension, so the untyped pointer is released through the
      // extension's own method record.
      tsrl_v3_value_free(X509V3_EXT_get(ex), value);
    }
  }
}

TEST_F(CerttoolExt, AgreesWithTheExtensionCache) {
  for (X509* x : {ca_, leaf_}) {
    // This call fills the ex_ fields, skid and akid that the checks below read, so it has to come
    // first.
    ASSERT_EQ(tsrl_x509v3_cache_extensions(x), 1);
    int crit = 0;
    auto* bc =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basicConstraints, &crit, nullptr));
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(crit, 1);
    EXPECT_EQ((x->ex_flags & kExflagCa) != 0, bc->ca != 0);
    // The cache uses -1 for "no path length", which keeps it apart from a real limit of 0.
    EXPECT_EQ(x->ex_pathlen, bc->pathlen != nullptr ? ASN1_INTEGER_get(bc->pathlen) : -1);
    BASIC_CONSTRAINTS_free(bc);
    auto* ku = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_keyUsage, &crit, nullptr));
    ASSERT_NE(ku, nullptr);
    uint32_t bits = 0;
    // The cache stores the first byte of the bit string as it stands and bit 8 as 0x8000. The
    // leaf's bits 0 and 2 give 0x80 | 0x20 = 0xa0, and the CA's bits 5 and 6 give 0x04 | 0x02 =
    // 0x06.
    for (int n = 0; n < 9; ++n)
      if (ASN1_BIT_STRING_get_bit(ku, n)) bits |= n < 8 ? 0x80u >> n : 0x8000u;
    EXPECT_EQ(x->ex_kusage, bits);
    ASN1_BIT_STRING_free(ku);
    auto* skid = static_cast<ASN1_OCTET_STRING*>(
        X509_get_ext_d2i(x, NID_subjectKeyIdentifier, nullptr, nullptr));
    ASSERT_NE(skid, nullptr);
    ASSERT_NE(x->skid, nullptr);
    EXPECT_EQ(ASN1_STRING_cmp(skid, x->skid), 0);
    ASN1_OCTET_STRING_free(skid);
  }
  // Only the leaf is checked here, since the self-signed CA carries no authority key identifier.
  auto* akid = static_cast<AUTHORITY_KEYID*>(
      X509_get_ext_d2i(leaf_, NID_authorityKeyIdentifier, nullptr, nullptr));
  ASSERT_NE(akid, nullptr);
  ASSERT_NE(leaf_->akid, nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(akid->keyid, leaf_->akid->keyid), 0);
  // certtool identifies the issuer by key identifier alone, without its name.
  EXPECT_EQ(akid->issuer, nullptr);
  AUTHORITY_KEYID_free(akid);
}

TEST_F(CerttoolExt, KeyHashIsTheKeyBitsSha1) {
  // certtool's own identifiers hash the whole SubjectPublicKeyInfo; the "hash" identifier is
  // RFC 5280's first method, checked against an independent SHA-1 of the key bits.
  for (const char* name : {"ca.pem", "leaf.pem"}) {
    // The name picks the file that the script reads, and this line picks the same certificate as
    // the fixture loaded it, so both sides hash the same key.
    X509* x = std::string(name) == "ca.pem" ? ca_ : leaf_;
    ASN1_OCTET_STRING* id = tsrl_x509_pubkey_hash(X509_get_X509_PUBKEY(x));
    ASSERT_NE(id, nullptr);
    // A SHA-1 digest is 20 bytes long.
    EXPECT_EQ(id->length, 20);
    EXPECT_EQ(bytes_hex(id), view_field(python_view(made().file(name)), "keybits_sha1"));
    ASN1_OCTET_STRING_free(id);
  }
}

TEST_F(CerttoolExt, PrintsInThePrintersLayout) {
  const std::string ca_info = certtool_info(made().file("ca.pem"));
  const std::string leaf_info = certtool_info(made().file("leaf.pem"));
  const std::string ca_skid = colon_hex(hex_after(ca_info, "Subject Key Identifier"));
  const std::string leaf_skid = colon_hex(hex_after(leaf_info, "Subject Key Identifier"));
  // Twenty bytes make 40 digits and 19 colons, 59 characters. The check also catches a heading
  // that was not found in certtool's report, which would leave the string empty.
  ASSERT_EQ(ca_skid.size(), 59u);
  // A heading that is not critical still ends in a space after its colon, and the comparison
  // covers that space.
  EXPECT_EQ(printed(ca_),
            "X509v3 extensions:\n"
            "    Netscape Comment: \n"
            "        A comment, with a:b\n"
            "    X509v3 Basic Constraints: critical\n"
            "        CA:TRUE, pathlen:1\n"
            "    X509v3 Key Usage: critical\n"
            "        Certificate Sign, CRL Sign\n"
            "    X509v3 Subject Key Identifier: \n"
            "        " +
                ca_skid + "\n");
  EXPECT_EQ(printed(leaf_),
            "X509v3 extensions:\n"
            "    X509v3 Extended Key Usage: \n"
            "        1.2.3.4, TLS Web Client Authentication, TLS Web Server Authentication\n"
            "    X509v3 Basic Constraints: critical\n"
            "        CA:FALSE\n"
            "    X509v3 Key Usage: critical\n"
            "        Digital Signature, Key Encipherment\n"
            "    X509v3 Subject Key Identifier: \n"
            "        " +
                leaf_skid +
                "\n"
                "    X509v3 Authority Key Identifier: \n"
                "        " +
                ca_skid + "\n");
}

TEST_F(CerttoolExt, TruncatedAndMutatedValues) {
  for (X509* x : {ca_, leaf_}) {
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
      X509_EXTENSION* ex = X509_get_ext(x, i);
      // A copy of the value, so that each damaged variant starts from the original bytes.
      const std::string der(reinterpret_cast<const char*>(X509_EXTENSION_get_data(ex)->data),
                            X509_EXTENSION_get_data(ex)->length);
      const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ex));
      SCOPED_TRACE(OBJ_nid2sn(nid));
      // Wraps the given bytes in a new extension of the same type and tells whether they decode.
      // It releases all it made and empties the error queue, so the many runs below do not affect
      // each other.
      auto decode = [&](const std::string& v) {
        ASN1_OCTET_STRING* d = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(d, reinterpret_cast<const unsigned char*>(v.data()),
                              static_cast<int>(v.size()));
        X509_EXTENSION* e = X509_EXTENSION_create_by_NID(nullptr, nid, 0, d);
        void* value = X509V3_EXT_d2i(e);
        // Whatever decodes also prints and encodes again.
        if (value != nullptr) {
          BIO* out = BIO_new(BIO_s_mem());
          X509V3_EXT_print(out, e, X509V3_EXT_ERROR_UNKNOWN, 0);
          BIO_free(out);
          // The new encoding is dropped without a comparison; the point is to run the encoder on
          // whatever the decoder accepted.
          X509_EXTENSION_free(X509V3_EXT_i2d(nid, 0, value));
          tsrl_v3_value_free(X509V3_EXT_get(e), value);
        }
        X509_EXTENSION_free(e);
        ASN1_OCTET_STRING_free(d);
        ERR_clear_error();
        return value != nullptr;
      };
      // Each proper prefix, the empty one included, must be refused, because the outer length then
      // asks for more bytes than are there.
      for (size_t n = 0; n < der.size(); ++n) EXPECT_FALSE(decode(der.substr(0, n))) << n;
      // Each byte is changed twice, first with all bits flipped and then with only the lowest:
      // 0x30 becomes 0xcf, then 0x31. The results are not checked, since a changed byte can still
      // leave a valid value.
      for (size_t n = 0; n < der.size(); ++n) {
        std::string m = der;
        m[n] = static_cast<char>(m[n] ^ 0xff);
        decode(m);
        // Starts again from the original byte, which also undoes the first change.
        m[n] = static_cast<char>(der[n] ^ 0x01);
        decode(m);
      }
    }
  }
}

TEST_F(CerttoolExt, BuiltFromConfigurationTextReadsBack) {
  EVP_PKEY* ca_key = load_key(made().file("ca.key"));
  EVP_PKEY* leaf_key = load_key(made().file("leaf.key"));
  ASSERT_NE(ca_key, nullptr);
  ASSERT_NE(leaf_key, nullptr);
  // The authority key identifier is the first line and the subject key identifier the fifth; the
  // index checks further down expect the two to have changed places in the certificate.
  const char text[] =
      "[ext]\n"
      "authorityKeyIdentifier = keyid:always, issuer:always\n"
      "basicConstraints = critical,CA:TRUE,pathlen:3\n"
      "keyUsage = critical, keyCertSign, cRLSign, digitalSignature\n"
      "extendedKeyUsage = serverAuth, 1.3.6.1.5.5.7.3.4\n"
      "subjectKeyIdentifier = hash\n"
      "nsComment = built here\n"
      "1.2.3.4.5 = DER:05:00\n"
      "privateKeyUsagePeriod = ASN1:SEQUENCE:pkup\n"
      "[pkup]\n"
      "notAfter = IMPLICIT:1,GENERALIZEDTIME:20300101000000Z\n";
  CONF* conf = conf_of(text);
  ASSERT_NE(conf, nullptr);
  // The new certificate carries the leaf's key, so the leaf's key hash is also the expected
  // subject key identifier.
  X509* x = issued_from_text(77, leaf_key, conf, "ext", ca_key);
  ASSERT_NE(x, nullptr);
  TempDir dir;
  BIO* out = BIO_new_file((dir.path() + "/built.pem").c_str(), "w");
  ASSERT_EQ(PEM_write_bio_X509(out, x), 1);
  // Closing the file gets the whole PEM onto the disk before certtool opens it.
  BIO_free(out);

  const std::string info = certtool_info(dir.path() + "/built.pem");
  const std::string ca_skid =
      hex_after(certtool_info(made().file("ca.pem")), "Subject Key Identifier");
  // The expected hash comes from the script and not from the library under test.
  const std::string leaf_hash = view_field(python_view(made().file("leaf.pem")), "keybits_sha1");
  // Looks for separate passages, so the rest of certtool's report may vary. The comment shows as
  // raw bytes: 16 is the tag of an IA5String, 0a its length of 10, and the rest spells "built
  // here".
  for (const std::string& want : {
           std::string("Basic Constraints (critical):\n\t\t\tCertificate Authority (CA): TRUE\n"
                       "\t\t\tPath Length Constraint: 3\n"),
           std::string("Key Usage (critical):\n\t\t\tDigital signature.\n\t\t\tCertificate "
                       "signing.\n\t\t\tCRL signing.\n"),
           std::string("Key Purpose (not critical):\n\t\t\tTLS WWW Server.\n\t\t\tEmail "
                       "protection.\n"),
           "Subject Key Identifier (not critical):\n\t\t\t" + leaf_hash + "\n",
           "Authority Key Identifier (not critical):\n\t\t\tdirectoryName: CN=Extension Test "
           "CA,O=Example\n\t\t\tserial: 01\n\t\t\t" +
               ca_skid + "\n",
           std::string("Unknown extension 1.2.3.4.5 (not critical):"),
           std::string("Hexdump: 0500\n"),
           std::string("Hexdump: 160a6275696c742068657265\n"),
           std::string("Private Key Usage Period (not critical):"),
           std::string("Not After: Tue Jan 01 00:00:00 UTC 2030\n"),
       })
    EXPECT_NE(info.find(want), std::string::npos) << want << "\nin:\n" << info;
  // asn1crypto reads the same values.
  const std::string view = python_view(dir.path() + "/built.pem");
  EXPECT_EQ(view_field(view, "basic_constraints"), "critical ca=True pathlen=3");
  // The script gives key usages in alphabetical order, while the extended usages below keep the
  // order of the text.
  EXPECT_EQ(view_field(view, "key_usage"), "critical crl_sign,digital_signature,key_cert_sign");
  EXPECT_EQ(view_field(view, "extended_key_usage"), "server_auth,email_protection");
  EXPECT_EQ(view_field(view, "key_identifier"), leaf_hash);
  EXPECT_EQ(view_field(view, "authority_key_identifier"),
            "keyid=" + ca_skid +
                " issuer=Common Name: Extension Test CA, Organization: Example serial=1");
  // The swap put the subject key identifier first; the authority one names the issuer too.
  const int skid_at = X509_get_ext_by_NID(x, NID_subjectKeyIdentifier, -1);
  const int akid_at = X509_get_ext_by_NID(x, NID_authorityKeyIdentifier, -1);
  EXPECT_EQ(skid_at, 0);
  EXPECT_EQ(akid_at, 4);
  BIO* mem = BIO_new(BIO_s_mem());
  // An indent of 2 puts two spaces before each line, and the last line ends without a newline.
  ASSERT_EQ(X509V3_EXT_print(mem, X509_get_ext(x, akid_at), 0, 2), 1);
  EXPECT_EQ(drain(mem), "  keyid:" + colon_hex(ca_skid) +
                            "\n  DirName:/O=Example/CN=Extension Test CA\n  serial:01");
  // The BIO is used again without a reset, which works because drain has emptied it.
  ASSERT_EQ(X509V3_EXT_print(
                mem, X509_get_ext(x, X509_get_ext_by_NID(x, NID_privateKeyUsagePeriod, -1)), 0, 0),
            1);
  EXPECT_EQ(drain(mem), "Not After: Jan  1 00:00:00 2030 GMT");
  BIO_free(mem);
  // certtool accepts the chain.
  std::string verdict;
  EXPECT_TRUE(run(made(),
                  {"--verify", "--load-ca-certificate", made().file("ca.pem"), "--infile",
                   dir.path() + "/built.pem"},
                  &verdict))
      << verdict;

  // Without "always" a self-signed certificate gets an empty authority key identifier; with
  // keyid:always and an issuer lacking a subject key identifier the build fails.
  X509V3_CTX self;
  X509V3_set_ctx(&self, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ex = X509V3_EXT_nconf(conf, &self, "authorityKeyIdentifier", "keyid, issuer");
  ASSERT_NE(ex, nullptr);
  // 30 00 is a SEQUENCE with no content. The length is given because the string contains a zero
  // byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(X509_EXTENSION_get_data(ex)->data),
                        X509_EXTENSION_get_data(ex)->length),
            std::string("\x30\x00", 2));
  X509_EXTENSION_free(ex);
  // A certificate without any extensions, hence without a subject key identifier to copy.
  X509* bare = X509_new();
  X509V3_CTX no_skid;
  X509V3_set_ctx(&no_skid, bare, x, nullptr, nullptr, 0);
  EXPECT_EQ(X509V3_EXT_nconf(conf, &no_skid, "authorityKeyIdentifier", "keyid:always"), nullptr);
  EXPECT_NE(ERR_peek_error(), 0u);
  bool found = false;
  // Reads the queue to its end, because the wanted reason need not be the first or last entry. The
  // queue is empty afterwards.
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    found = found || ERR_GET_REASON(e) == X509V3_R_UNABLE_TO_GET_ISSUER_KEYID;
  EXPECT_TRUE(found);
  // With the issuer's key, a self-signed certificate's key identifier is the key's hash.
  X509V3_CTX with_key;
  X509V3_set_ctx(&with_key, x, x, nullptr, nullptr, 0);
  ASSERT_EQ(X509V3_set_issuer_pkey(&with_key, leaf_key), 1);
  // With the subject key identifier gone, the key identifier can no longer be copied from it and
  // must come from the key. The removed extension belongs to the caller. The index found earlier
  // still holds, as x has not changed since.
  X509_EXTENSION_free(X509_delete_ext(x, skid_at));
  ex = X509V3_EXT_nconf(conf, &with_key, "authorityKeyIdentifier", "keyid:always");
  ASSERT_NE(ex, nullptr);
  auto* akid = static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(ex));
  ASSERT_NE(akid, nullptr);
  ASSERT_NE(akid->keyid, nullptr);
  // The key given to the context is the leaf's, so the script's hash of leaf.pem is the expected
  // value.
  EXPECT_EQ(bytes_hex(akid->keyid), leaf_hash);
  AUTHORITY_KEYID_free(akid);
  X509_EXTENSION_free(ex);
  // Unknown options.
  EXPECT_EQ(X509V3_EXT_nconf(conf, &self, "authorityKeyIdentifier", "keyid:sometimes"), nullptr);
  // A known option given twice is refused too.
  EXPECT_EQ(X509V3_EXT_nconf(conf, &self, "authorityKeyIdentifier", "keyid, keyid"), nullptr);
  EXPECT_EQ(X509V3_EXT_nconf(conf, &self, "authorityKeyIdentifier", "serial"), nullptr);
  ERR_clear_error();
  // Released only now, after the last build with a context that was set up from them.
  X509_free(bare);
  X509_free(x);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(leaf_key);
  NCONF_free(conf);
}

}  // namespace
}  // namespace tsrl::test

namespace tsrl::test {
namespace {

// A proxy certificate the leaf issues and a leaf with a TLS feature list, both made by certtool.
struct MadeProxy {
  // Keeps these files apart from those of Made, whose tool, keys and certificates the steps below
  // still use.
  TempDir dir;
  bool ok = false;
  std::string file(const char* name) const { return dir.path() + "/" + name; }
};

// Works like made(), with a single attempt per process, and calls it first because the leaf and CA
// files are inputs here.
const MadeProxy& made_proxy() {
  static MadeProxy m;
  static bool tried = false;
  if (tried) return m;
  tried = true;
  const Made& base = made();
  // If the base files failed, no command is run and ok stays false. The proxy is signed with the
  // leaf's key, the leaf's certificate standing in the CA position, while the TLS feature
  // certificate is signed by the CA and uses the leaf's key.
  m.ok = base.ok &&
         run(base, {"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1",
                    "--outfile", m.file("proxy.key")}) &&
         run(base, {"--generate-proxy", "--load-privkey", m.file("proxy.key"), "--load-certificate",
                    base.file("leaf.pem"), "--load-ca-privkey", base.file("leaf.key"),
                    "--load-ca-certificate", base.file("leaf.pem"), "--template",
                    templates() + "proxy.tmpl", "--outfile", m.file("proxy.pem")}) &&
         run(base, {"--generate-certificate", "--load-privkey", base.file("leaf.key"),
                    "--load-ca-certificate", base.file("ca.pem"), "--load-ca-privkey",
                    base.file("ca.key"), "--template", templates() + "tlsfeature.tmpl", "--outfile",
                    m.file("tlsf.pem")});
  return m;
}

// The extension of nid in x: decoded, encoded again byte for byte, and printed at indent 0.
std::string reencoded_and_printed(X509* x, int nid) {
  const int at = X509_get_ext_by_NID(x, nid, -1);
  EXPECT_GE(at, 0);
  // The ASSERT macros cannot be used in a function that returns a value, so a failed check is
  // followed by a return of the empty string.
  if (at < 0) return "";
  X509_EXTENSION* ex = X509_get_ext(x, at);
  void* value = X509V3_EXT_d2i(ex);
  EXPECT_NE(value, nullptr);
  if (value == nullptr) return "";
  // Keeps the original's critical flag, though the comparison below looks at the value bytes only.
  X509_EXTENSION* again = X509V3_EXT_i2d(nid, X509_EXTENSION_get_critical(ex), value);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(X509_EXTENSION_get_data(again), X509_EXTENSION_get_data(ex)), 0);
  X509_EXTENSION_free(again);
  tsrl_v3_value_free(X509V3_EXT_get(ex), value);
  BIO* out = BIO_new(BIO_s_mem());
  // Prints the original extension; the decoded value has already been released.
  EXPECT_EQ(X509V3_EXT_print(out, ex, 0, 0), 1);
  std::string s = drain(out);
  BIO_free(out);
  return s;
}

// certtool's self-signed P-256 CA under its own key gets an empty authority key identifier for
// "keyid", whatever memory allows: the key match, which allocates for an EC key, cut short by
// memory fails the build instead of taking the certificate for another key's.
TEST_F(CerttoolExt, SelfSignedUnderRefusedAllocations) {
  EVP_PKEY* ca_key = load_key(made().file("ca.key"));
  ASSERT_NE(ca_key, nullptr);
  X509V3_CTX self;
  X509V3_set_ctx(&self, ca_, ca_, nullptr, nullptr, 0);
  // Giving the issuer's key brings in the key match that this test wants to disturb.
  ASSERT_EQ(X509V3_set_issuer_pkey(&self, ca_key), 1);
  // Each run tells the sweep whether the build succeeded. A run that was refused memory may give
  // null, but one that yields an extension must yield the empty SEQUENCE; a key identifier in it
  // would mean that a memory failure was taken for a mismatch.
  const SweepResult r = alloc_sweep([&] {
    X509_EXTENSION* ex = X509V3_EXT_nconf(nullptr, &self, "authorityKeyIdentifier", "keyid");
    if (ex != nullptr) {
      // The strings compared below allocate memory too, and those allocations are not what the
      // sweep is meant to fail.
      SweepPause pause;
      const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ex);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->data), v->length),
                std::string("\x30\x00", 2));
    }
    X509_EXTENSION_free(ex);
    return ex != nullptr;
  });
  // At least one run must have failed; otherwise no refusal reached the build and the test would
  // show nothing.
  EXPECT_GT(r.failed_runs, 0);
  EVP_PKEY_free(ca_key);
}

TEST_F(CerttoolExt, ProxyInformationAndTlsFeatures) {
  ASSERT_TRUE(made_proxy().ok);
  X509* proxy = load_cert(made_proxy().file("proxy.pem"));
  X509* tlsf = load_cert(made_proxy().file("tlsf.pem"));
  ASSERT_NE(proxy, nullptr);
  ASSERT_NE(tlsf, nullptr);
  // The path length prints as hex digits, so 3 shows as 03.
  EXPECT_EQ(reencoded_and_printed(proxy, NID_proxyCertInfo),
            "Path Length Constraint: 03\nPolicy Language: Inherit all");
  EXPECT_EQ(reencoded_and_printed(tlsf, NID_tlsfeature), "status_request, status_request_v2, 300");

  // Built here from configuration text, read by certtool.
  EVP_PKEY* leaf_key = load_key(made().file("leaf.key"));
  ASSERT_NE(leaf_key, nullptr);
  // Built by hand because issued_from_text takes the CA as the issuer, while a proxy certificate
  // is issued by the leaf.
  X509* x = X509_new();
  ASSERT_EQ(X509_set_version(x, 2), 1);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 78);
  ASSERT_EQ(X509_set_issuer_name(x, X509_get_subject_name(leaf_)), 1);
  ASSERT_EQ(X509_set_subject_name(x, X509_get_subject_name(proxy)), 1);
  ASSERT_EQ(X509_set1_notBefore(x, X509_get0_notBefore(leaf_)), 1);
  ASSERT_EQ(X509_set1_notAfter(x, X509_get0_notAfter(leaf_)), 1);
  // The key is the proxy's, but the signature below is made with the leaf's key, as the leaf is
  // the issuer.
  ASSERT_EQ(X509_set_pubkey(x, X509_get0_pubkey(proxy)), 1);
  CONF* conf = NCONF_new(nullptr);  // the proxy text needs a database, here an empty one
  ASSERT_NE(conf, nullptr);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, leaf_, x, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf);
  // The policy is put together from its parts in order: the text AB, then the bytes 43 and 44,
  // which are C and D, giving ABCD. The features mix a name with plain numbers.
  for (const auto& [name, value] : {std::pair{"proxyCertInfo",
                                              "critical, language:id-ppl-anyLanguage, pathlen:1, "
                                              "policy:text:AB, policy:hex:43:44"},
                                    std::pair{"tlsfeature", "status_request, 17, 300"}}) {
    X509_EXTENSION* ex = X509V3_EXT_nconf(conf, &ctx, name, value);
    ASSERT_NE(ex, nullptr) << name;
    // Position -1 appends at the end. The certificate keeps its own copy, so the extension is
    // freed straight after.
    ASSERT_EQ(X509_add_ext(x, ex, -1), 1);
    X509_EXTENSION_free(ex);
  }
  ASSERT_GT(X509_sign(x, leaf_key, EVP_sha256()), 0);
  TempDir dir;
  BIO* out = BIO_new_file((dir.path() + "/built.pem").c_str(), "w");
  ASSERT_EQ(PEM_write_bio_X509(out, x), 1);
  BIO_free(out);
  const std::string info = certtool_info(dir.path() + "/built.pem");
  // The language name from the text appears as its dotted number, and certtool shows the features
  // 17 and 300 as numbers.
  for (const std::string& want : {
           std::string(
               "Proxy Certificate Information (critical):\n\t\t\tPath Length Constraint: "
               "1\n\t\t\tPolicy Language: 1.3.6.1.5.5.7.21.0\n\t\t\tPolicy:\n\t\t\t\tASCII: "
               "ABCD\n"),
           std::string("TLS Features (not critical):\n\t\t\tOCSP Status Request(5)\n\t\t\t17\n"
                       "\t\t\t300\n"),
       })
    EXPECT_NE(info.find(want), std::string::npos) << want << "\nin:\n" << info;
  NCONF_free(conf);
  X509_free(x);
  X509_free(proxy);
  X509_free(tlsf);
  EVP_PKEY_free(leaf_key);
}

}  // namespace
}  // namespace tsrl::test

namespace tsrl::test {
namespace {

// Distribution points and information access built here from text in a certificate, and the
// section adder of a list, read back through certtool.
TEST_F(CerttoolExt, DistributionPointsAndAccessReadBack) {
  EVP_PKEY* ca_key = load_key(made().file("ca.key"));
  ASSERT_NE(ca_key, nullptr);
  // One database serves two objects, "cert" for the certificate and "crl" for the list. The two
  // helper sections are reached in different ways: "dp" by its bare name among the distribution
  // points, "idp" with an '@'.
  const char text[] =
      "[cert]\n"
      "crlDistributionPoints = URI:http://a.example/c.crl, dp\n"
      "authorityInfoAccess = OCSP;URI:http://ocsp.example/, caIssuers;URI:http://a.example/ca.crt\n"
      "subjectInfoAccess = caRepository;URI:http://a.example/repo/\n"
      "[dp]\n"
      "fullname = URI:http://b.example/b.crl\n"
      "reasons = keyCompromise, CACompromise\n"
      "[crl]\n"
      "authorityKeyIdentifier = keyid:always\n"
      "issuingDistributionPoint = critical, @idp\n"
      "[idp]\n"
      "fullname = URI:http://a.example/c.crl\n"
      "onlyuser = TRUE\n";
  CONF* conf = conf_of(text);
  ASSERT_NE(conf, nullptr);
  // The leaf's public key is borrowed from its certificate, so it is not freed here.
  X509* x = issued_from_text(79, X509_get0_pubkey(leaf_), conf, "cert", ca_key);
  ASSERT_NE(x, nullptr);

  X509_CRL* crl = X509_CRL_new();
  // Version 1 is the encoded number of a v2 list, which extensions require.
  ASSERT_EQ(X509_CRL_set_version(crl, 1), 1);
  ASSERT_EQ(X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca_)), 1);
  ASSERT_EQ(X509_CRL_set1_lastUpdate(crl, X509_get0_notBefore(leaf_)), 1);
  ASSERT_EQ(X509_CRL_set1_nextUpdate(crl, X509_get0_notAfter(leaf_)), 1);
  X509V3_CTX crl_ctx;
  // The context has the CA as issuer and the list in place of a subject certificate; the CA
  // supplies the key identifier that "keyid:always" demands.
  X509V3_set_ctx(&crl_ctx, ca_, nullptr, nullptr, crl, 0);
  X509V3_set_nconf(&crl_ctx, conf);
  ASSERT_EQ(X509V3_EXT_CRL_add_nconf(conf, &crl_ctx, "crl", crl), 1);
  // Both lines of the "crl" section must have become extensions.
  ASSERT_EQ(X509_CRL_get_ext_count(crl), 2);
  // Signed after the extensions are in, since the signature covers them.
  ASSERT_GT(X509_CRL_sign(crl, ca_key, EVP_sha256()), 0);

  TempDir dir;
  BIO* out = BIO_new_file((dir.path() + "/dp.pem").c_str(), "w");
  ASSERT_EQ(PEM_write_bio_X509(out, x), 1);
  BIO_free(out);
  out = BIO_new_file((dir.path() + "/list.pem").c_str(), "w");
  ASSERT_EQ(PEM_write_bio_X509_CRL(out, crl), 1);
  // Both files are closed before certtool reads them.
  BIO_free(out);

  // certtool names the distribution points and access descriptions; the repository access and
  // the issuing distribution point it shows as hex, the bytes of RFC 5280's structures.
  const std::string info = certtool_info(dir.path() + "/dp.pem");
  // The two distribution points show as two URIs, the first written directly and the second taken
  // from the "dp" section.
  for (const std::string& want : {
           std::string("CRL Distribution points (not critical):\n\t\t\tURI: "
                       "http://a.example/c.crl\n\t\t\tURI: http://b.example/b.crl\n"),
           std::string("Authority Information Access (not critical):\n\t\t\tAccess Method: "
                       "1.3.6.1.5.5.7.48.1 (id-ad-ocsp)\n\t\t\tAccess Location URI: "
                       "http://ocsp.example/\n\t\t\tAccess Method: 1.3.6.1.5.5.7.48.2 "
                       "(id-ad-caIssuers)\n\t\t\tAccess Location URI: http://a.example/ca.crt\n"),
           std::string("Unknown extension 1.3.6.1.5.5.7.1.11 (not critical):"),
           std::string("Hexdump: 3024302206082b060105050730058616687474703a2f2f612e6578616d706c65"
                       "2f7265706f2f\n"),
       })
    EXPECT_NE(info.find(want), std::string::npos) << want << "\nin:\n" << info;
  std::string crl_info;
  EXPECT_TRUE(run(made(), {"--crl-info", "--infile", dir.path() + "/list.pem"}, &crl_info));
  const std::string ca_skid =
      hex_after(certtool_info(made().file("ca.pem")), "Subject Key Identifier");
  // In the hex, 86 16 introduces the 22 characters of the URI, the a0 layers around it hold the
  // full name within the distribution point, and 81 01 ff at the end is "onlyuser" set to TRUE.
  for (const std::string& want : {
           "Authority Key Identifier (not critical):\n\t\t\t" + ca_skid + "\n",
           std::string("Unknown extension 2.5.29.28 (critical):"),
           std::string("Hexdump: 301fa01aa0188616687474703a2f2f612e6578616d706c652f632e63726c8101ff"
                       "\n"),
       })
    EXPECT_NE(crl_info.find(want), std::string::npos) << want << "\nin:\n" << crl_info;
  std::string verdict;
  // Checks the list's signature against the CA, which the text comparisons above do not cover.
  EXPECT_TRUE(run(made(),
                  {"--verify-crl", "--load-ca-certificate", made().file("ca.pem"), "--infile",
                   dir.path() + "/list.pem"},
                  &verdict))
      << verdict;
  // The certificate's own view of the same values.
  TESSREL_STACK* ocsp = X509_get1_ocsp(x);
  // Only the OCSP location is returned; the caIssuers entry of the same extension is left out.
  ASSERT_EQ(TESSREL_sk_num(ocsp), 1);
  EXPECT_STREQ(static_cast<const char*>(TESSREL_sk_value(ocsp, 0)), "http://ocsp.example/");
  // The returned list and its strings belong to the caller and are released together.
  X509_email_free(ocsp);
  X509_CRL_free(crl);
  X509_free(x);
  EVP_PKEY_free(ca_key);
  NCONF_free(conf);
}

}  // namespace
}  // namespace tsrl::test
