// PKCS#12 files both ways with GnuTLS's certtool: files certtool makes (PKCS#12 PBE and PBES2
// schemes, plain keys, a certificate chain, friendly names and local key ids, empty and null
// passwords) parse here; files made here (defaults, PKCS#12 PBE, plain safes, no MAC, a changed
// password, non-ASCII passwords) are read by certtool --p12-info; PBMAC1 both ways against a
// model of RFC 9579 over pycryptodome and asn1crypto.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkcs12/pkcs12_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/objects.h"

namespace {

using namespace tsrl::test;

// Exchanges PKCS#12 files with two independent implementations, so that an error made alike in
// writing and reading here would still be noticed. The files travel through a temporary directory:
// der_of and from_der convert between objects and bytes, and each tool answers through its exit
// status and its printed text. certtool covers the ordinary files, the Python model the PBMAC1
// ones. All tests use the fixture's leaf key, so a file from outside must give back that same key.
const char kPython[] = "/usr/bin/python3";
const std::string kModel = TESSREL_SOURCE_DIR "/test/pkcs12_interop/pbmac1_model.py";

// The fixture finds certtool once per test and wraps its two uses, making a file and listing one.
class Pkcs12Peer : public Pkcs12Test {
 protected:
  void SetUp() override {
    Pkcs12Test::SetUp();
    certtool_ = find_tool("certtool");
    // A skip in SetUp also keeps the test body from running, so no test meets an empty tool path.
    // This covers the model's tests too.
    if (certtool_.empty()) GTEST_SKIP() << "certtool is not installed";
    // Leaf and CA go into one PEM file, which is how the CA reaches certtool and later turns up as
    // the single extra certificate in expect_parses.
    chain_ =
        dir_.write("chain.pem", read_file(p12_data("leaf.pem")) + read_file(p12_data("ca.pem")));
  }
  // certtool --to-p12 with the leaf key and the chain; the DER file's contents.
  std::string certtool_p12(const std::vector<std::string>& opts) {
    std::vector<std::string> argv = {
        certtool_, "--to-p12", "--load-privkey", p12_data("leaf.key"),  "--load-certificate",
        chain_,    "--outder", "--outfile",      dir_.path() + "/c.p12"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    const ToolResult r = run_tool(argv);
    // EXPECT and not ASSERT, which would need a function returning void.
    EXPECT_EQ(r.status, 0);
    return read_file(dir_.path() + "/c.p12");
  }
  // certtool --p12-info on DER bytes.
  ToolResult certtool_info(const std::string& der, const std::vector<std::string>& pass) {
    const std::string path = dir_.write("ours.p12", der);
    std::vector<std::string> argv = {certtool_, "--p12-info", "--inder", "--infile", path};
    argv.insert(argv.end(), pass.begin(), pass.end());
    return run_tool(argv);
  }
  // Checks that a file yields the fixture's key, leaf and CA. A null name skips the comparison of
  // the friendly name. The function owns everything the parse returns and frees it, so it can be
  // called repeatedly on the same p12.
  void expect_parses(PKCS12* p12, const char* pass, const char* name) {
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    TESSREL_STACK* ca = nullptr;
    ASSERT_EQ(PKCS12_parse(p12, pass, &pkey, &cert, &ca), 1);
    EXPECT_EQ(EVP_PKEY_eq(pkey, key_), 1);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_cmp(cert, cert_), 0);
    // The leaf comes back separately through cert, so of the two chain certificates only the CA is
    // left here.
    ASSERT_EQ(TESSREL_sk_num(ca), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(ca, 0)), ca_), 0);
    int len = 0;
    const unsigned char* alias = X509_alias_get0(cert, &len);
    if (name != nullptr) {
      ASSERT_NE(alias, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(len)), name);
    }
    int idlen = 0;
    EXPECT_NE(X509_keyid_get0(cert, &idlen), nullptr);
    EXPECT_EQ(idlen, 20);
    EVP_PKEY_free(pkey);
    X509_free(cert);
    free_certs(ca);
  }

  TempDir dir_;
  std::string certtool_;
  std::string chain_;
};

TEST_F(Pkcs12Peer, CerttoolFilesParse) {
  struct Case {
    const char* cipher;
    const char* pass;
  } cases[] = {
      {"aes-256", "pw"},
      {"aes-128", "pw"},
      {"3des", "pw"},
      {"3des-pkcs12", "pw"},
      {"rc2-40", "pw"},
      {"aes-256", "p\xC3\xA4ss \xE2\x82\xAC"},  // UTF-8, a character beyond Latin-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    const std::string der =
        certtool_p12({"--pkcs-cipher", c.cipher, "--p12-name", "Leaf key", "--password", c.pass});
    PKCS12* p12 = from_der(der);
    ASSERT_NE(p12, nullptr);
    EXPECT_EQ(PKCS12_verify_mac(p12, c.pass, -1), 1);
    // Without this, a check that accepted any password would pass the line above.
    EXPECT_EQ(PKCS12_verify_mac(p12, "wrong", -1), 0);
    expect_parses(p12, c.pass, "Leaf key");
    EVP_PKEY* pkey = nullptr;
    EXPECT_EQ(PKCS12_parse(p12, "wrong", &pkey, nullptr, nullptr), 0);
    // Here the MAC is present but does not match, which the parse reports as an error, while
    // PKCS12_verify_mac alone merely returns 0.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_VERIFY_FAILURE);
    ERR_clear_error();
    PKCS12_free(p12);
  }
}

TEST_F(Pkcs12Peer, CerttoolEmptyAndNullPasswords) {
  for (const char* opt : {"--empty-password", "--null-password"}) {
    SCOPED_TRACE(opt);
    PKCS12* p12 = from_der(certtool_p12({"--pkcs-cipher", "aes-128", "--p12-name", "k", opt}));
    ASSERT_NE(p12, nullptr);
    // PKCS12_verify_mac tells null and empty passwords apart, but the parse has to accept either
    // one for either file, since a caller cannot know which form the writer chose.
    expect_parses(p12, nullptr, "k");
    expect_parses(p12, "", "k");
    PKCS12_free(p12);
  }
}

TEST_F(Pkcs12Peer, OurFilesReadByCerttool) {
  // The stack holds its own reference to ca_, so free_certs at the end leaves the fixture's
  // intact.
  TESSREL_STACK* ca = stack_of({ca_});
  struct Case {
    // 0 takes the default scheme and -1 leaves the contents unencrypted; nid_cert follows the same
    // rule.
    int nid_key;
    int nid_cert;
    // 0 takes the default count, while -1 writes no MAC at all.
    int mac_iter;
    const char* pass;
  } cases[] = {
      {0, 0, 0, "pw"},
      {NID_PBE_SHA1_3DES, NID_PBE_SHA1_RC2_40, 0, "pw"},
      {-1, -1, 0, "pw"},
      {0, 0, -1, "pw"},
      {0, 0, 0,
       "gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nid_key);
    PKCS12* p12 = PKCS12_create(c.pass, "Our key", key_, cert_, ca, c.nid_key, c.nid_cert, 1000,
                                c.mac_iter, 0);
    ASSERT_NE(p12, nullptr);
    const ToolResult r = certtool_info(der_of(p12), {"--password", c.pass});
    const std::string& out = r.out;
    EXPECT_NE(out.find("Friendly name: Our key"), std::string::npos) << out;
    EXPECT_NE(out.find("Key ID:"), std::string::npos);
    EXPECT_NE(out.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(out.find("PRIVATE KEY"), std::string::npos);
    // Compares two truth values: the MAC section must be listed exactly when a MAC was written.
    EXPECT_EQ(out.find("MAC info") != std::string::npos, c.mac_iter != -1);
    // certtool lists a file without MAC data but reports the missing MAC in its status.
    EXPECT_EQ(r.status == 0, c.mac_iter != -1);
    // Without a MAC the status is nonzero even for the right password, so a wrong one would prove
    // nothing.
    if (c.mac_iter != -1) {
      EXPECT_NE(certtool_info(der_of(p12), {"--password", "wrong"}).status, 0);
    }
    PKCS12_free(p12);
  }
  free_certs(ca);
}

TEST_F(Pkcs12Peer, ChangedPasswordReadByCerttool) {
  PKCS12* p12 = from_der(
      certtool_p12({"--pkcs-cipher", "aes-256", "--p12-name", "n", "--password", "before"}));
  ASSERT_NE(p12, nullptr);
  // The object is changed in place, so der_of below encodes the new state. The old password must
  // fail and the new one must open it.
  ASSERT_EQ(PKCS12_newpass(p12, "before", "after"), 1);
  EXPECT_NE(certtool_info(der_of(p12), {"--password", "before"}).status, 0);
  const ToolResult r = certtool_info(der_of(p12), {"--password", "after"});
  EXPECT_EQ(r.status, 0);
  const std::string& out = r.out;
  // The file was made with AES-256, and the new password must not change that scheme.
  EXPECT_NE(out.find("PBES2-AES256-CBC"), std::string::npos) << out;
  EXPECT_NE(out.find("PRIVATE KEY"), std::string::npos);
  PKCS12_free(p12);
}

TEST_F(Pkcs12Peer, Pbmac1AgainstTheModel) {
  // The contents are encrypted under pw and carry no MAC yet. The loop replaces only the MAC, so
  // its passwords may differ from pw.
  PKCS12* p12 = PKCS12_create("pw", nullptr, key_, cert_, nullptr, 0, 0, 1000, -1, 0);
  ASSERT_NE(p12, nullptr);
  struct Case {
    const EVP_MD* md;
    const char* prf;
    const char* pass;
  } cases[] = {
      {EVP_sha256(), "SHA256", "pw"},
      {EVP_sha512(), "SHA1", "pw"},
      {EVP_sha384(), nullptr, "p\xC3\xA4ss"},
      {EVP_sha256(), "SHA512", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prf != nullptr ? c.prf : "same");
    ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12, c.pass, -1, nullptr, 0, 1000, c.md, c.prf), 1);
    const std::string path = dir_.write("pb.p12", der_of(p12));
    // The model signals a match with 0 and a mismatch with exactly 1, so a crash with another
    // status is not taken for a refusal.
    EXPECT_EQ(run_tool({kPython, kModel, "verify", path, c.pass}).status, 0);
    EXPECT_EQ(run_tool({kPython, kModel, "verify", path, "other"}).status, 1);
  }
  // The model's own PBMAC1 (HMAC-SHA-512 over a PBKDF2-HMAC-SHA-256 key) verifies here.
  const std::string path = dir_.write("in.p12", der_of(p12));
  // The model makes its MAC with pw, the password of the encrypted contents, because the parse
  // below uses one password for both.
  ASSERT_EQ(run_tool({kPython, kModel, "mac", path, "pw", dir_.path() + "/out.p12"}).status, 0);
  PKCS12* theirs = from_der(read_file(dir_.path() + "/out.p12"));
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(PKCS12_verify_mac(theirs, "pw", -1), 1);
  EXPECT_EQ(PKCS12_verify_mac(theirs, "px", -1), 0);
  EVP_PKEY* pkey = nullptr;
  ASSERT_EQ(PKCS12_parse(theirs, "pw", &pkey, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_eq(pkey, key_), 1);
  EVP_PKEY_free(pkey);
  // A change of password keeps the model's parameters and the model agrees with the result.
  ASSERT_EQ(PKCS12_newpass(theirs, "pw", "new"), 1);
  // The object has to be written out again: the file the model made still carries the old
  // password.
  const std::string changed = dir_.write("changed.p12", der_of(theirs));
  EXPECT_EQ(run_tool({kPython, kModel, "verify", changed, "new"}).status, 0);
  PKCS12_free(theirs);
  PKCS12_free(p12);
}

}  // namespace
