// The extension cache and the purposes over certificates made by GnuTLS's certtool from the
// templates beside this file: the flags and usage bits each template's key usage, extended key
// usage, basic constraints and Netscape type give, every built-in purpose for the end
// certificate and for a CA, broken extensions, the cache refilled after a certificate changes,
// and the purpose table's lookups and additions. The SHA-1 of each encoding must agree with
// certtool's fingerprint.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

std::string templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509_purpose_interop/templates/";
}

const char* const kLeaves[] = {"server",       "server_sig", "client",      "email",
                               "code",         "tsa",        "tsa_noncrit", "tsa_client",
                               "ocsp",         "ns_client",  "any_eku",     "no_usage",
                               "crit_unknown", "freshest",   "ca",          "ca_nosign"};

// The PEM files, made once per test program: a root, the templates above issued by it, and a
// version 1 self-signed root.
class Certs {
 public:
  Certs() {
    tool_ = find_tool("certtool");
    if (tool_.empty()) return;
    ok_ = run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
               file("root", "key")}) &&
          // RSA, whose keys may be enciphered to (key encipherment stays in the templates).
          run({"--generate-privkey", "--key-type", "rsa", "--bits", "2048", "--outfile",
               file("leaf", "key")}) &&
          run({"--generate-self-signed", "--load-privkey", file("root", "key"), "--template",
               templates() + "root.tmpl", "--outfile", file("root", "pem")}) &&
          run({"--generate-self-signed", "--v1", "--load-privkey", file("leaf", "key"),
               "--template", templates() + "v1root.tmpl", "--outfile", file("v1root", "pem")});
    for (const char* name : kLeaves)
      ok_ = ok_ && run({"--generate-certificate", "--load-privkey", file("leaf", "key"),
                        "--load-ca-certificate", file("root", "pem"), "--load-ca-privkey",
                        file("root", "key"), "--template", templates() + name + ".tmpl",
                        "--outfile", file(name, "pem")});
    // An end certificate issued by the CA whose key may not sign certificates.
    ok_ = ok_ && run({"--generate-certificate", "--load-privkey", file("root", "key"),
                      "--load-ca-certificate", file("ca_nosign", "pem"), "--load-ca-privkey",
                      file("leaf", "key"), "--template", templates() + "client.tmpl", "--outfile",
                      file("below_nosign", "pem")});
    // A delegating end entity, proxies below it in a line, and one that misnames itself.
    ok_ = ok_ &&
          run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
               file("proxy", "key")}) &&
          issue("proxy_ee", "root", "root") && proxy("proxy1", "proxy_ee", "leaf") &&
          proxy("proxy2", "proxy1", "proxy") && proxy("proxy3", "proxy2", "proxy") &&
          proxy("proxy_badname", "proxy_ee", "leaf");
    // A certificate signed with RSASSA-PSS by the version 1 root's RSA key.
    ok_ = ok_ && run({"--generate-certificate", "--load-privkey", file("proxy", "key"),
                      "--load-ca-certificate", file("v1root", "pem"), "--load-ca-privkey",
                      file("leaf", "key"), "--sign-params", "RSA-PSS", "--template",
                      templates() + "client.tmpl", "--outfile", file("pss", "pem")});
    // One list CA name with two keys: the first issues the end certificate, the second (and a
    // namesake under an untrusted root) signs the list that revokes it.
    ok_ = ok_ && ec_key("lista") && ec_key("listb") && ec_key("other_root") &&
          run({"--generate-self-signed", "--load-privkey", file("other_root", "key"), "--template",
               templates() + "other_root.tmpl", "--outfile", file("other_root", "pem")}) &&
          issue("list_ca", "root", "root", "list_ca_a", "lista") &&
          issue("list_ca", "root", "root", "list_ca_b", "listb") &&
          issue("list_ca", "other_root", "other_root", "list_ca_x", "listb") &&
          issue("list_leaf", "list_ca_a", "lista") && crl("list_b", "list_ca_b", "listb") &&
          crl("list_x", "list_ca_x", "listb");
  }
  bool ok() const { return ok_; }
  const std::string& tool() const { return tool_; }
  std::string file(const std::string& name, const char* ext) const {
    return dir_.path() + "/" + name + "." + ext;
  }
  // certtool's SHA-1 fingerprint of a certificate, in lower-case hex.
  std::string fingerprint(const std::string& name) const {
    const ToolResult r = run_tool({tool_, "--certificate-info", "--infile", file(name, "pem")});
    const size_t at = r.out.find("sha1:");
    return at == std::string::npos ? std::string() : r.out.substr(at + 5, 40);
  }

 private:
  bool run(std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    const ToolResult r = run_tool(args);
    if (r.status != 0) ADD_FAILURE() << "certtool failed: " << args[1] << " " << r.out;
    return r.status == 0;
  }

  bool ec_key(const std::string& name) {
    return run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
                file(name, "key")});
  }
  // Issues template tmpl by ca (signing with ca_key) for key into out (tmpl when empty).
  bool issue(const std::string& tmpl, const std::string& ca, const std::string& ca_key,
             const std::string& out = {}, const std::string& key = "leaf") {
    return run({"--generate-certificate", "--load-privkey", file(key, "key"),
                "--load-ca-certificate", file(ca, "pem"), "--load-ca-privkey", file(ca_key, "key"),
                "--template", templates() + tmpl + ".tmpl", "--outfile",
                file(out.empty() ? tmpl : out, "pem")});
  }
  bool crl(const std::string& name, const std::string& ca, const std::string& ca_key) {
    return run({"--generate-crl", "--load-ca-certificate", file(ca, "pem"), "--load-ca-privkey",
                file(ca_key, "key"), "--load-certificate", file("list_leaf", "pem"), "--template",
                templates() + "crl.tmpl", "--outfile", file(name, "pem")});
  }
  bool proxy(const std::string& name, const std::string& delegator, const std::string& key) {
    return run({"--generate-proxy", "--load-privkey", file("proxy", "key"), "--load-certificate",
                file(delegator, "pem"), "--load-ca-privkey", file(key, "key"), "--template",
                templates() + name + ".tmpl", "--outfile", file(name, "pem")});
  }

  std::string tool_;
  TempDir dir_;
  bool ok_ = false;
};

Certs& certs() {
  static std::unique_ptr<Certs> made;
  if (made == nullptr) made = std::make_unique<Certs>();
  return *made;
}

// The encoding of one extension value, typed from RFC 5280 section 4.2.
Bytes der(std::initializer_list<uint8_t> b) { return Bytes(b); }

class PurposeTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (certs().tool().empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    ASSERT_TRUE(certs().ok());
  }
  void TearDown() override {
    for (auto& [name, x] : loaded_) X509_free(x);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

 public:
  X509* cert(const std::string& name) {
    X509*& x = loaded_[name];
    if (x == nullptr) x = fresh(name);
    return x;
  }
  // A copy of its own, for the cases that change it.
  X509* fresh(const std::string& name) {
    BIO* bio = BIO_new_file(certs().file(name, "pem").c_str(), "r");
    EXPECT_NE(bio, nullptr) << name;
    if (bio == nullptr) return nullptr;
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
  // Replaces (or, with replace false, adds another) extension of that NID with the given value.
  static void set_ext(X509* x, int nid, bool critical, const Bytes& value, bool replace = true) {
    if (replace) {
      for (int loc; (loc = X509_get_ext_by_NID(x, nid, -1)) >= 0;)
        X509_EXTENSION_free(X509_delete_ext(x, loc));
    }
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    ASSERT_EQ(ASN1_OCTET_STRING_set(os, value.data(), static_cast<int>(value.size())), 1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, os);
    ASN1_OCTET_STRING_free(os);
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(X509_add_ext(x, ext, -1), 1);
    X509_EXTENSION_free(ext);
  }
  static void drop_ext(X509* x, int nid) {
    for (int loc; (loc = X509_get_ext_by_NID(x, nid, -1)) >= 0;)
      X509_EXTENSION_free(X509_delete_ext(x, loc));
  }

  std::map<std::string, X509*> loaded_;
};

constexpr uint32_t kV3Leaf = EXFLAG_BCONS | EXFLAG_BCONS_CRITICAL | EXFLAG_KUSAGE | EXFLAG_SET;
constexpr uint32_t kV3Ca = kV3Leaf | EXFLAG_CA;

TEST_F(PurposeTest, CacheFlagsAndUsageBitsFollowTheTemplates) {
  struct Case {
    const char* name;
    uint32_t flags;  // besides those of every version 3 end certificate
    uint32_t kusage, xkusage, nscert;
    long pathlen;
  };
  const Case cases[] = {
      {"root", kV3Ca | EXFLAG_SI | EXFLAG_SS, KU_KEY_CERT_SIGN | KU_CRL_SIGN, UINT32_MAX, 0, -1},
      {"ca", kV3Ca, KU_KEY_CERT_SIGN | KU_CRL_SIGN, UINT32_MAX, 0, 0},
      {"ca_nosign", kV3Ca, KU_DIGITAL_SIGNATURE, UINT32_MAX, 0, -1},
      {"server", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT,
       XKU_SSL_SERVER, 0, -1},
      {"server_sig", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE, XKU_SSL_SERVER, 0, -1},
      {"client", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE, XKU_SSL_CLIENT, 0, -1},
      {"email", kV3Leaf | EXFLAG_XKUSAGE,
       KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT, XKU_SMIME, 0, -1},
      {"code", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE, XKU_CODE_SIGN, 0, -1},
      {"tsa", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE, XKU_TIMESTAMP, 0, -1},
      {"tsa_client", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE, XKU_TIMESTAMP | XKU_SSL_CLIENT,
       0, -1},
      {"ocsp", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE, XKU_OCSP_SIGN, 0, -1},
      {"ns_client", kV3Leaf | EXFLAG_NSCERT, KU_DIGITAL_SIGNATURE, UINT32_MAX, NS_SSL_CLIENT, -1},
      {"any_eku", kV3Leaf | EXFLAG_XKUSAGE, KU_DIGITAL_SIGNATURE | KU_KEY_AGREEMENT, XKU_ANYEKU, 0,
       -1},
      {"no_usage", kV3Leaf & ~EXFLAG_KUSAGE, UINT32_MAX, UINT32_MAX, 0, -1},
      // The walk for unhandled extensions ends at the first, before basic constraints.
      {"crit_unknown", (kV3Leaf & ~EXFLAG_BCONS_CRITICAL) | EXFLAG_CRITICAL, KU_DIGITAL_SIGNATURE,
       UINT32_MAX, 0, -1},
      {"freshest", (kV3Leaf & ~EXFLAG_BCONS_CRITICAL) | EXFLAG_FRESHEST | EXFLAG_CRITICAL,
       KU_DIGITAL_SIGNATURE, UINT32_MAX, 0, -1},
      {"v1root", EXFLAG_V1 | EXFLAG_SI | EXFLAG_SS | EXFLAG_SET, UINT32_MAX, UINT32_MAX, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X509* x = cert(c.name);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_check_purpose(x, -1, 0), 1);
    EXPECT_EQ(X509_get_extension_flags(x), c.flags);
    EXPECT_EQ(X509_get_key_usage(x), c.kusage);
    EXPECT_EQ(X509_get_extended_key_usage(x), c.xkusage);
    EXPECT_EQ(x->ex_nscert, c.nscert);
    EXPECT_EQ(X509_get_pathlen(x), c.pathlen);
    EXPECT_EQ(X509_get_proxy_pathlen(x), -1);
    EXPECT_EQ(to_hex(x->sha1_hash, 20), certs().fingerprint(c.name));
    int mdnid = 0;
    int pknid = 0;
    int secbits = 0;
    uint32_t sflags = 0;
    EXPECT_EQ(X509_get_signature_info(x, &mdnid, &pknid, &secbits, &sflags), 1);
    EXPECT_EQ(mdnid, NID_sha256);
    EXPECT_EQ(secbits, 128);
  }
  // The key identifiers: each certificate names the root's key as its authority's.
  const ASN1_OCTET_STRING* root_skid = X509_get0_subject_key_id(cert("root"));
  ASSERT_NE(root_skid, nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(cert("server")), root_skid), 0);
  EXPECT_EQ(X509_get0_authority_issuer(cert("server")), nullptr);
  EXPECT_EQ(X509_get0_subject_key_id(cert("v1root")), nullptr);
}

// The purposes 1 to 10 in order: SSL client, SSL server, Netscape SSL server, S/MIME signing,
// S/MIME encryption, CRL signing, any, OCSP helper, time stamp signing, code signing.
using Verdicts = std::array<int, 10>;
constexpr Verdicts kNoCa = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

TEST_F(PurposeTest, EveryPurposeForEndAndCaCertificates) {
  struct Case {
    const char* name;
    Verdicts leaf, ca;
  };
  const Case cases[] = {
      {"root", {0, 0, 0, 0, 0, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"ca", {0, 0, 0, 0, 0, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"ca_nosign", {1, 1, 0, 1, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"server", {0, 1, 1, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"server_sig", {0, 1, 0, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"client", {1, 0, 0, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"email", {0, 0, 0, 1, 1, 0, 1, 1, 0, 0}, kNoCa},
      {"code", {0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, kNoCa},
      {"tsa", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0}, kNoCa},
      {"tsa_noncrit", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"tsa_client", {1, 0, 0, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"ocsp", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"ns_client", {1, 0, 0, 2, 0, 0, 1, 1, 0, 0}, kNoCa},
      // anyExtendedKeyUsage opens none of the extended-key-usage gates.
      {"any_eku", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0}, kNoCa},
      {"no_usage", {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, kNoCa},
      {"v1root", {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 3, 3, 3, 1, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    X509* x = cert(c.name);
    ASSERT_NE(x, nullptr);
    for (int id = 1; id <= 10; ++id) {
      EXPECT_EQ(X509_check_purpose(x, id, 0), c.leaf[static_cast<size_t>(id - 1)])
          << c.name << " as end certificate, purpose " << id;
      EXPECT_EQ(X509_check_purpose(x, id, 1), c.ca[static_cast<size_t>(id - 1)])
          << c.name << " as CA, purpose " << id;
    }
  }
  // Code signing needs its key usage critical.
  X509* code = fresh("code");
  X509_EXTENSION_set_critical(X509_get_ext(code, X509_get_ext_by_NID(code, NID_keyUsage, -1)), 0);
  EXPECT_EQ(X509_check_purpose(code, 10, 0), 0);
  X509_free(code);
  EXPECT_EQ(X509_check_purpose(cert("server"), 11, 0), -1);
  EXPECT_EQ(X509_check_purpose(cert("server"), 0, 0), -1);
}

TEST_F(PurposeTest, WeakerSignsOfACa) {
  // Without basic constraints, key usage with certificate signing makes a CA (4); with neither,
  // a Netscape CA type does (5), the SSL CA test asking for its SSL bit.
  X509* ku_only = fresh("ca");
  drop_ext(ku_only, NID_basicConstraints);
  EXPECT_EQ(X509_check_ca(ku_only), 4);
  EXPECT_EQ(X509_check_purpose(ku_only, 2, 1), 1);
  EXPECT_EQ(X509_check_purpose(ku_only, 4, 1), 4);
  X509_free(ku_only);

  struct Case {
    uint8_t ns;
    int ssl_ca, smime_ca;
  };
  const Case cases[] = {{NS_SSL_CA, 1, 0}, {NS_SMIME_CA, 0, 5}, {NS_OBJSIGN_CA, 0, 0}};
  for (const Case& c : cases) {
    X509* x = fresh("ns_client");
    drop_ext(x, NID_basicConstraints);
    drop_ext(x, NID_keyUsage);
    // NetscapeCertType ::= BIT STRING, one octet with the CA bit.
    set_ext(x, NID_nsCertType, false, der({0x03, 0x02, 0x00, c.ns}));
    EXPECT_EQ(X509_check_ca(x), 5) << int{c.ns};
    EXPECT_EQ(X509_check_purpose(x, 1, 1), c.ssl_ca) << int{c.ns};
    EXPECT_EQ(X509_check_purpose(x, 4, 1), c.smime_ca) << int{c.ns};
    X509_free(x);
  }
  // Basic constraints with cA false and no key usage: no CA.
  X509* plain = fresh("server");
  drop_ext(plain, NID_keyUsage);
  EXPECT_EQ(X509_check_ca(plain), 0);
  X509_free(plain);
  EXPECT_EQ(X509_check_ca(cert("v1root")), 3);
}

TEST_F(PurposeTest, BrokenExtensionsMakeTheCertificateInvalid) {
  struct Case {
    const char* what;
    int nid;
    bool critical;
    Bytes value;
    bool replace;
  };
  const Case cases[] = {
      {"second basic constraints", NID_basicConstraints, true, der({0x30, 0x00}), false},
      {"key usage of wrong type", NID_keyUsage, true, der({0x05, 0x00}), true},
      {"empty key usage", NID_keyUsage, true, der({0x03, 0x01, 0x00}), true},
      {"all-zero key usage", NID_keyUsage, true, der({0x03, 0x02, 0x00, 0x00}), true},
      {"negative path length", NID_basicConstraints, true,
       der({0x30, 0x06, 0x01, 0x01, 0xff, 0x02, 0x01, 0xff}), true},
      {"extended key usage of wrong type", NID_extendedKeyUsage, false, der({0x04, 0x00}), true},
      {"second subject key identifier", NID_subjectKeyIdentifier, false, der({0x04, 0x01, 0x01}),
       false},
      {"distribution point without name or issuer", NID_crlDistributionPoints, false,
       der({0x30, 0x02, 0x30, 0x00}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    X509* x = fresh("server");
    ASSERT_EQ(X509_check_purpose(x, -1, 0), 1);
    set_ext(x, c.nid, c.critical, c.value, c.replace);
    ERR_clear_error();
    EXPECT_EQ(X509_check_purpose(x, -1, 0), -1);
    // Only the verdict is left on the queue, once.
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(e), X509V3_R_INVALID_CERTIFICATE);
    EXPECT_EQ(ERR_get_error(), 0UL);
    EXPECT_EQ(X509_check_purpose(x, 2, 0), -1);
    EXPECT_EQ(ERR_get_error(), 0UL);
    EXPECT_NE(X509_get_extension_flags(x) & EXFLAG_INVALID, 0U);
    EXPECT_EQ(X509_get_key_usage(x), 0U);
    EXPECT_EQ(X509_get_extended_key_usage(x), 0U);
    EXPECT_EQ(X509_get_pathlen(x), -1);
    EXPECT_EQ(X509_check_ca(x), 0);
    X509_free(x);
  }
  // Critical key identifiers are outside the supported list: unhandled, not invalid.
  for (int nid : {NID_authorityKeyIdentifier, NID_subjectKeyIdentifier}) {
    X509* x = fresh("server");
    const int loc = X509_get_ext_by_NID(x, nid, -1);
    ASSERT_GE(loc, 0);
    X509_EXTENSION_set_critical(X509_get_ext(x, loc), 1);
    EXPECT_EQ(X509_check_purpose(x, -1, 0), 1);
    EXPECT_EQ(X509_get_extension_flags(x) &
                  (EXFLAG_CRITICAL | EXFLAG_AKID_CRITICAL | EXFLAG_SKID_CRITICAL),
              EXFLAG_CRITICAL);
    X509_free(x);
  }
}

TEST_F(PurposeTest, ACertificateChangedIsCachedAfresh) {
  X509* x = fresh("server");
  ASSERT_EQ(X509_check_purpose(x, 2, 0), 1);
  const std::string before = to_hex(x->sha1_hash, 20);
  // Key usage with key agreement only: no TLS server any more, and a new digest.
  set_ext(x, NID_keyUsage, true, der({0x03, 0x02, 0x03, 0x08}));
  EXPECT_EQ(X509_check_purpose(x, 2, 0), 1);
  EXPECT_EQ(X509_check_purpose(x, 3, 0), 0);
  EXPECT_EQ(X509_get_key_usage(x), static_cast<uint32_t>(KU_KEY_AGREEMENT));
  unsigned char* enc = nullptr;
  const int len = i2d_X509(x, &enc);
  ASSERT_GT(len, 0);
  unsigned char md[20];
  ASSERT_EQ(EVP_Digest(enc, static_cast<size_t>(len), md, nullptr, EVP_sha1(), nullptr), 1);
  CRYPTO_free(enc, __FILE__, __LINE__);
  EXPECT_EQ(to_hex(x->sha1_hash, 20), to_hex(md, 20));
  EXPECT_NE(to_hex(md, 20), before);
  // A subject that is no longer its issuer's name drops the self-issued marks.
  X509* root = fresh("root");
  ASSERT_NE(X509_get_extension_flags(root) & EXFLAG_SS, 0U);
  ASSERT_EQ(X509_set_subject_name(root, X509_get_subject_name(x)), 1);
  EXPECT_EQ(X509_get_extension_flags(root) & (EXFLAG_SI | EXFLAG_SS), 0U);
  X509_free(root);
  X509_free(x);

  // The policy cache goes with the body too: a broken policy extension, then none.
  X509* leaf = fresh("server");
  TESSREL_STACK* chain = TESSREL_sk_new_null();
  TESSREL_sk_push(chain, leaf);
  TESSREL_sk_push(chain, cert("root"));
  set_ext(leaf, NID_certificatePolicies, false, der({0x05, 0x00}));
  X509_POLICY_TREE* tree = nullptr;
  int explicit_policy = 0;
  EXPECT_EQ(X509_policy_check(&tree, &explicit_policy, chain, nullptr, 0), X509_PCY_TREE_INVALID);
  X509_policy_tree_free(tree);
  tree = nullptr;
  EXPECT_NE(X509_get_extension_flags(leaf) & EXFLAG_INVALID_POLICY, 0U);
  drop_ext(leaf, NID_certificatePolicies);
  EXPECT_EQ(X509_get_extension_flags(leaf) & EXFLAG_INVALID_POLICY, 0U);
  EXPECT_EQ(X509_policy_check(&tree, &explicit_policy, chain, nullptr, 0), X509_PCY_TREE_VALID);
  X509_policy_tree_free(tree);
  TESSREL_sk_free(chain);
  X509_free(leaf);
}

TEST_F(PurposeTest, IssuerTests) {
  X509* root = cert("root");
  // A self-signed certificate issued itself; the root issued the server.
  EXPECT_EQ(X509_check_issued(root, root), X509_V_OK);
  EXPECT_EQ(X509_check_issued(root, cert("server")), X509_V_OK);
  EXPECT_EQ(X509_check_issued(cert("server"), root), X509_V_ERR_SUBJECT_ISSUER_MISMATCH);
  // The intermediate's key is not the one the server names as its authority's.
  X509* ca = cert("ca");
  ASSERT_NE(X509_get0_subject_key_id(ca), nullptr);
  EXPECT_EQ(X509_check_akid(ca, cert("server")->akid), X509_V_ERR_AKID_SKID_MISMATCH);
  EXPECT_EQ(X509_check_akid(root, cert("server")->akid), X509_V_OK);
  EXPECT_EQ(X509_check_akid(root, nullptr), X509_V_OK);
  // The CA whose key may not sign certificates.
  // An RSA key fits an RSASSA-PSS signature.
  EXPECT_EQ(X509_check_issued(cert("v1root"), cert("pss")), X509_V_OK);
  EXPECT_EQ(X509_check_issued(cert("ca_nosign"), cert("below_nosign")),
            X509_V_ERR_KEYUSAGE_NO_CERTSIGN);
  // The issuer's key type must fit the subject's signature: the RSA key under the root's name.
  X509* other = fresh("ca_nosign");
  ASSERT_EQ(X509_set_subject_name(other, X509_get_subject_name(root)), 1);
  drop_ext(other, NID_subjectKeyIdentifier);
  EXPECT_EQ(X509_check_issued(other, cert("server")), X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH);
  X509_free(other);
}

TEST_F(PurposeTest, SupportedExtensions) {
  struct Case {
    int nid;
    int supported;
  };
  const Case cases[] = {{NID_nsCertType, 1},           {NID_keyUsage, 1},
                        {NID_basicConstraints, 1},     {NID_inhibitAnyPolicy, 1},
                        {NID_proxyCertInfo, 1},        {NID_noCheck, 1},
                        {NID_subjectKeyIdentifier, 0}, {NID_authorityKeyIdentifier, 0},
                        {NID_freshestCRL, 0},          {NID_issuerAltName, 0}};
  for (const Case& c : cases) {
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, c.nid, 1, os);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(X509_supported_extension(ext), c.supported) << OBJ_nid2sn(c.nid);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(os);
  }
}

int always_two(const X509_PURPOSE*, const X509*, int) { return 2; }

TEST_F(PurposeTest, PurposeTable) {
  EXPECT_EQ(X509_PURPOSE_get_count(), 10);
  struct Row {
    int id, trust;
    const char *name, *sname;
  };
  const Row rows[] = {{1, 2, "SSL client", "sslclient"},
                      {2, 3, "SSL server", "sslserver"},
                      {3, 3, "Netscape SSL server", "nssslserver"},
                      {4, 4, "S/MIME signing", "smimesign"},
                      {5, 4, "S/MIME encryption", "smimeencrypt"},
                      {6, 1, "CRL signing", "crlsign"},
                      {7, 0, "Any Purpose", "any"},
                      {8, 1, "OCSP helper", "ocsphelper"},
                      {9, 8, "Time Stamp signing", "timestampsign"},
                      {10, 5, "Code signing", "codesign"}};
  for (const Row& r : rows) {
    const int idx = X509_PURPOSE_get_by_id(r.id);
    ASSERT_EQ(idx, r.id - 1);
    X509_PURPOSE* p = X509_PURPOSE_get0(idx);
    EXPECT_EQ(X509_PURPOSE_get_id(p), r.id);
    EXPECT_EQ(X509_PURPOSE_get_trust(p), r.trust);
    EXPECT_STREQ(X509_PURPOSE_get0_name(p), r.name);
    EXPECT_STREQ(X509_PURPOSE_get0_sname(p), r.sname);
    EXPECT_EQ(X509_PURPOSE_get_by_sname(r.sname), idx);
  }
  EXPECT_EQ(X509_PURPOSE_get0(-1), nullptr);
  EXPECT_EQ(X509_PURPOSE_get0(10), nullptr);
  EXPECT_EQ(X509_PURPOSE_get_by_id(0), -1);
  EXPECT_EQ(X509_PURPOSE_get_by_sname("SSLSERVER"), -1);
  int p = 77;
  ERR_clear_error();
  EXPECT_EQ(X509_PURPOSE_set(&p, 11), 0);
  EXPECT_EQ(p, 77);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), X509V3_R_INVALID_PURPOSE);
  EXPECT_EQ(X509_PURPOSE_set(&p, 9), 1);
  EXPECT_EQ(p, 9);

  // An added purpose follows the built-in ones; one with a built-in id changes it in place.
  int arg = 0;
  ASSERT_EQ(X509_PURPOSE_add(100, 5, X509_PURPOSE_DYNAMIC, always_two, "Mine", "mine", &arg), 1);
  ASSERT_EQ(X509_PURPOSE_add(-3, 1, 0, always_two, "Negative", "neg", nullptr), 1);
  EXPECT_EQ(X509_PURPOSE_get_count(), 12);
  EXPECT_EQ(X509_PURPOSE_get_by_id(-3), 10);
  EXPECT_EQ(X509_PURPOSE_get_by_id(100), 11);
  X509_PURPOSE* mine = X509_PURPOSE_get0(X509_PURPOSE_get_by_sname("mine"));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->flags, X509_PURPOSE_DYNAMIC | X509_PURPOSE_DYNAMIC_NAME);
  EXPECT_EQ(mine->usr_data, &arg);
  EXPECT_EQ(X509_check_purpose(cert("server"), 100, 0), 2);
  EXPECT_EQ(X509_PURPOSE_set(&p, 100), 1);
  ASSERT_EQ(X509_PURPOSE_add(2, 7, 0, always_two, "Server", "srv", nullptr), 1);
  EXPECT_EQ(X509_PURPOSE_get_count(), 12);
  EXPECT_EQ(X509_check_purpose(cert("client"), 2, 0), 2);
  EXPECT_STREQ(X509_PURPOSE_get0_sname(X509_PURPOSE_get0(1)), "srv");
  X509_PURPOSE_cleanup();
  EXPECT_EQ(X509_PURPOSE_get_count(), 10);
  EXPECT_EQ(X509_PURPOSE_get_by_id(100), -1);
  // The changed built-in purpose keeps its check and trust.
  EXPECT_EQ(X509_PURPOSE_get_trust(X509_PURPOSE_get0(1)), 7);
  EXPECT_EQ(X509_check_purpose(cert("client"), 2, 0), 2);
}

constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z, inside every validity

struct Outcome {
  int ret, error, depth;
};

// Verifies target over untrusted below the root, at a fixed time, with flags and purpose.
Outcome verify(PurposeTest& t, X509* target, const std::vector<std::string>& untrusted,
               unsigned long flags, int purpose = 0, const char* list = nullptr) {
  X509_STORE* store = X509_STORE_new();
  EXPECT_EQ(X509_STORE_add_cert(store, t.cert("root")), 1);
  if (list != nullptr) {
    BIO* bio = BIO_new_file(certs().file(list, "pem").c_str(), "r");
    X509_CRL* crl =
        bio != nullptr ? PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    EXPECT_NE(crl, nullptr) << list;
    EXPECT_EQ(X509_STORE_add_crl(store, crl), 1);
    X509_CRL_free(crl);
  }
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (const std::string& u : untrusted) TESSREL_sk_push(sk, t.cert(u));
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  EXPECT_EQ(X509_STORE_CTX_init(ctx, store, target, sk), 1);
  X509_STORE_CTX_set_time(ctx, 0, kAt2030);
  X509_STORE_CTX_set_flags(ctx, flags);
  if (purpose != 0) {
    EXPECT_EQ(X509_STORE_CTX_set_purpose(ctx, purpose), 1);
  }
  const Outcome o{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx),
                  X509_STORE_CTX_get_error_depth(ctx)};
  X509_STORE_CTX_free(ctx);
  TESSREL_sk_free(sk);
  X509_STORE_free(store);
  return o;
}

TEST_F(PurposeTest, ProxyCertificates) {
  X509* p1 = cert("proxy1");
  EXPECT_NE(X509_get_extension_flags(p1) & EXFLAG_PROXY, 0U);
  EXPECT_EQ(X509_get_proxy_pathlen(p1), 1);
  EXPECT_EQ(X509_get_proxy_pathlen(cert("proxy2")), 0);
  EXPECT_EQ(X509_get_proxy_pathlen(cert("proxy3")), -1);
  EXPECT_EQ(X509_get_proxy_pathlen(cert("server")), -1);
  // A proxy is signed by its delegator's key, which needs the digital signature usage.
  EXPECT_EQ(X509_check_issued(cert("proxy_ee"), p1), X509_V_OK);

  constexpr unsigned long kAllow = X509_V_FLAG_ALLOW_PROXY_CERTS;
  struct Case {
    const char* target;
    std::vector<std::string> untrusted;
    unsigned long flags;
    Outcome want;
  };
  const Case cases[] = {
      {"proxy1", {"proxy_ee"}, 0, {0, X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED, 0}},
      {"proxy1", {"proxy_ee"}, kAllow, {1, X509_V_OK, 0}},
      {"proxy2", {"proxy1", "proxy_ee"}, kAllow, {1, X509_V_OK, 0}},
      {"proxy2", {"proxy1", "proxy_ee"}, 0, {0, X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED, 0}},
      // proxy2 allows no proxy below it.
      {"proxy3",
       {"proxy2", "proxy1", "proxy_ee"},
       kAllow,
       {0, X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED, 1}},
      {"proxy_badname", {"proxy_ee"}, kAllow, {0, X509_V_ERR_PROXY_SUBJECT_NAME_VIOLATION, 0}},
      // Chains without proxies are not changed by the flag.
      {"server", {}, kAllow, {1, X509_V_OK, 0}},
  };
  for (const Case& c : cases) {
    const Outcome o = verify(*this, cert(c.target), c.untrusted, c.flags);
    EXPECT_EQ(o.ret, c.want.ret) << c.target << " flags " << c.flags;
    EXPECT_EQ(o.error, c.want.error) << c.target << " flags " << c.flags;
    EXPECT_EQ(o.depth, c.want.depth) << c.target << " flags " << c.flags;
  }
  // A CA mark and a proxy extension do not go together.
  X509* ca_proxy = fresh("ca");
  const int loc = X509_get_ext_by_NID(p1, NID_proxyCertInfo, -1);
  ASSERT_GE(loc, 0);
  ASSERT_EQ(X509_add_ext(ca_proxy, X509_get_ext(p1, loc), -1), 1);
  EXPECT_EQ(X509_check_purpose(ca_proxy, -1, 0), -1);
  X509_free(ca_proxy);
}

TEST_F(PurposeTest, PurposeAndStrictChecksInVerification) {
  struct Case {
    const char* target;
    unsigned long flags;
    int purpose;
    Outcome want;
  };
  const Case cases[] = {
      {"server", 0, 2, {1, X509_V_OK, 0}},
      {"server", 0, 1, {0, X509_V_ERR_INVALID_PURPOSE, 0}},
      {"client", 0, 1, {1, X509_V_OK, 0}},
      {"email", 0, 4, {1, X509_V_OK, 0}},
      {"code", 0, 10, {1, X509_V_OK, 0}},
      {"ocsp", 0, 10, {0, X509_V_ERR_INVALID_PURPOSE, 0}},
      // Accepted with a reservation (2): an error only in strict mode.
      {"ns_client", 0, 4, {1, X509_V_OK, 0}},
      {"ns_client", X509_V_FLAG_X509_STRICT, 4, {0, X509_V_ERR_INVALID_PURPOSE, 0}},
      // certtool's profile passes the strict checks.
      {"server", X509_V_FLAG_X509_STRICT, 2, {1, X509_V_OK, 0}},
      // A critical extension nothing here understands.
      {"crit_unknown", 0, 0, {0, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, 0}},
      {"crit_unknown", X509_V_FLAG_IGNORE_CRITICAL, 0, {1, X509_V_OK, 0}},
  };
  for (const Case& c : cases) {
    const Outcome o = verify(*this, cert(c.target), {}, c.flags, c.purpose);
    EXPECT_EQ(o.ret, c.want.ret) << c.target << " purpose " << c.purpose;
    EXPECT_EQ(o.error, c.want.error) << c.target << " purpose " << c.purpose;
    EXPECT_EQ(o.depth, c.want.depth) << c.target << " purpose " << c.purpose;
  }
}

TEST_F(PurposeTest, ListIssuerOffTheChainHasItsPathValidated) {
  // The list comes from the CA's second key: with extended support its certificate is found
  // among the untrusted ones and its own path, checked for list signing, ends at the same root.
  constexpr unsigned long kCrl = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_EXTENDED_CRL_SUPPORT;
  X509* leaf = cert("list_leaf");
  struct Case {
    const char* what;
    std::vector<std::string> untrusted;
    const char* list;
    unsigned long flags;
    Outcome want;
  };
  const Case cases[] = {
      {"second key", {"list_ca_a", "list_ca_b"}, "list_b", kCrl, {0, X509_V_ERR_CERT_REVOKED, 0}},
      {"without extended support",
       {"list_ca_a", "list_ca_b"},
       "list_b",
       X509_V_FLAG_CRL_CHECK,
       {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}},
      {"signer not among the untrusted",
       {"list_ca_a"},
       "list_b",
       kCrl,
       {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}},
      // The namesake under the untrusted root has no path to a trusted one.
      {"signer of another root",
       {"list_ca_a", "list_ca_x"},
       "list_x",
       kCrl,
       {0, X509_V_ERR_CRL_PATH_VALIDATION_ERROR, 0}},
  };
  for (const Case& c : cases) {
    const Outcome o = verify(*this, leaf, c.untrusted, c.flags, 0, c.list);
    EXPECT_EQ(o.ret, c.want.ret) << c.what;
    EXPECT_EQ(o.error, c.want.error) << c.what;
    EXPECT_EQ(o.depth, c.want.depth) << c.what;
  }
}

TEST_F(PurposeTest, StrictChecksReportEachProfileBreach) {
  // Each case changes one certtool certificate so that it breaks one rule of the RFC 5280
  // profile; its signature no longer verifies, but the strict checks come first.
  struct Case {
    const char* what;
    const char* base;
    void (*change)(X509*);
    int error;
  };
  const Case cases[] = {
      // The path length without certificate signing is reported first.
      {"CA with a path length and without key usage", "ca",
       [](X509* x) { drop_ext(x, NID_keyUsage); }, X509_V_ERR_PATHLEN_WITHOUT_KU_KEY_CERT_SIGN},
      {"CA without subject key identifier", "ca",
       [](X509* x) { drop_ext(x, NID_subjectKeyIdentifier); },
       X509_V_ERR_MISSING_SUBJECT_KEY_IDENTIFIER},
      // BasicConstraints ::= SEQUENCE { cA TRUE, pathLenConstraint 0 }, not critical.
      {"CA with basic constraints not critical", "ca",
       [](X509* x) {
         set_ext(x, NID_basicConstraints, false,
                 der({0x30, 0x06, 0x01, 0x01, 0xff, 0x02, 0x01, 0x00}));
       },
       X509_V_ERR_CA_BCONS_NOT_CRITICAL},
      {"end certificate without authority key identifier", "server",
       [](X509* x) { drop_ext(x, NID_authorityKeyIdentifier); },
       X509_V_ERR_MISSING_AUTHORITY_KEY_IDENTIFIER},
      // BasicConstraints ::= SEQUENCE { pathLenConstraint 0 }
      {"path length on a non-CA", "server",
       [](X509* x) {
         set_ext(x, NID_basicConstraints, true, der({0x30, 0x03, 0x02, 0x01, 0x00}));
       },
       X509_V_ERR_PATHLEN_INVALID_FOR_NON_CA},
      // KeyUsage: digitalSignature and keyCertSign.
      {"certificate signing on a non-CA", "server",
       [](X509* x) {
         set_ext(x, NID_keyUsage, true, der({0x03, 0x02, 0x02, 0x84}));
       },
       X509_V_ERR_KU_KEY_CERT_SIGN_INVALID_FOR_NON_CA},
      {"empty subject with an alternative name not critical", "server",
       [](X509* x) {
         X509_NAME* empty = X509_NAME_new();
         X509_set_subject_name(x, empty);
         X509_NAME_free(empty);
       },
       X509_V_ERR_EMPTY_SUBJECT_SAN_NOT_CRITICAL},
      {"empty subject of a CA", "ca",
       [](X509* x) {
         X509_NAME* empty = X509_NAME_new();
         X509_set_subject_name(x, empty);
         X509_NAME_free(empty);
       },
       X509_V_ERR_SUBJECT_NAME_EMPTY},
  };
  for (const Case& c : cases) {
    X509* x = fresh(c.base);
    c.change(x);
    const Outcome strict = verify(*this, x, {}, X509_V_FLAG_X509_STRICT);
    EXPECT_EQ(strict.ret, 0) << c.what;
    EXPECT_EQ(strict.error, c.error) << c.what;
    EXPECT_EQ(strict.depth, 0) << c.what;
    // Without strict mode only the broken signature is seen.
    const Outcome lax = verify(*this, x, {}, 0);
    EXPECT_EQ(lax.error, X509_V_ERR_CERT_SIGNATURE_FAILURE) << c.what;
    X509_free(x);
  }
}

}  // namespace
}  // namespace tsrl::test
