// Certificates of the name suites, made by certtool.
#include "name_certs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"

namespace tsrl::test {

std::string name_templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509_names_interop/templates/";
}

// Without certtool this stops with tool_ empty, which SetUp turns into a skip. The key has to come
// first because the self-signed root loads it; the same key.pem later signs the issued
// certificates and is the subject key of those from pem and pem_with.
NameCerts::NameCerts() {
  tool_ = find_tool("certtool");
  if (tool_.empty()) return;
  ok_ = run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
             dir_.path() + "/key.pem"}) &&
        run({"--generate-self-signed", "--load-privkey", dir_.path() + "/key.pem", "--template",
             name_templates() + "ca.tmpl", "--outfile", path("ca")});
  // With this entry pem("ca") returns the root's file instead of issuing a certificate over it.
  made_.insert("ca");
}

bool NameCerts::run(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), tool_);
  const ToolResult r = run_tool(args);
  if (out != nullptr) *out = r.out;
  return r.status == 0;
}

std::string NameCerts::pem(const std::string& name, const std::string& issuer,
                           const std::string& as) {
  return issue(name_templates() + name + ".tmpl", issuer, as.empty() ? name : as,
               dir_.path() + "/key.pem");
}

// The key is generated only while the certificate is not yet made; a later call would otherwise
// replace the key file that belongs to the existing certificate.
std::string NameCerts::pem_own_key(const std::string& name, const std::string& issuer) {
  const std::string key = dir_.path() + "/" + name + ".key";
  if (made_.count(name) == 0 && !run({"--generate-privkey", "--key-type", "ecdsa", "--curve",
                                      "secp256r1", "--outfile", key})) {
    ADD_FAILURE() << "certtool could not make a key for " << name;
    return {};
  }
  return issue(name_templates() + name + ".tmpl", issuer, name, key);
}

std::string NameCerts::pem_with(const std::string& name, const std::string& extra,
                                const std::string& issuer, const std::string& as) {
  if (made_.count(as) != 0) return path(as);
  const std::string tmpl =
      dir_.write(as + ".tmpl", read_file(name_templates() + name + ".tmpl") + extra + "\n");
  return issue(tmpl, issuer, as, dir_.path() + "/key.pem");
}

// Finished certificates are found by n alone, so a repeated name returns the first file even if
// the template, issuer or key differ. The CA key is key.pem for any issuer, so a certificate from
// pem_own_key cannot serve as one.
std::string NameCerts::issue(const std::string& tmpl, const std::string& issuer,
                             const std::string& n, const std::string& key) {
  if (made_.count(n) != 0) return path(n);
  // An empty issuer only looks up: the caller gets an empty path if n was not made before.
  if (issuer.empty()) return {};
  if (!run({"--generate-certificate", "--load-privkey", key, "--load-ca-certificate", path(issuer),
            "--load-ca-privkey", dir_.path() + "/key.pem", "--template", tmpl, "--outfile",
            path(n)})) {
    ADD_FAILURE() << "certtool could not make " << n;
    return {};
  }
  made_.insert(n);
  return path(n);
}

bool NameCerts::certtool_verifies(const std::vector<std::string>& chain_pems,
                                  const std::vector<std::string>& options) {
  std::string chain;
  for (const std::string& p : chain_pems) {
    std::ifstream f(p, std::ios::binary);
    chain.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The counter gives each call its own chain file, holding the PEM files in the order passed.
  const std::string in = dir_.write("chain" + std::to_string(++files_) + ".pem", chain);
  std::vector<std::string> args = {"--verify", "--load-ca-certificate", path("ca"), "--infile", in};
  args.insert(args.end(), options.begin(), options.end());
  return run(args);
}

std::string NameCerts::info(const std::string& pem) {
  std::string out;
  EXPECT_TRUE(run({"--certificate-info", "--infile", pem}, &out));
  return out;
}

// Built on first use and shared by the whole process, so a certificate is made once and serves
// later tests too.
NameCerts& name_certs() {
  static NameCerts certs;
  return certs;
}

void NameCertTest::SetUp() {
  OpenerTest::SetUp();
  // A missing tool skips the test, while a tool that could not make the key or the root fails it.
  if (certs().tool().empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  ASSERT_TRUE(certs().ok());
}

void NameCertTest::TearDown() {
  for (auto& [name, x] : loaded_) X509_free(x);
  loaded_.clear();
  ERR_clear_error();
  OpenerTest::TearDown();
}

// The fixture owns the result until TearDown, so tests must not free it. It is cached by name, and
// issuer matters only on the first load; a failed load stays null and is tried again on the next
// call.
X509* NameCertTest::cert(const std::string& name, const std::string& issuer) {
  X509*& x = loaded_[name];
  if (x == nullptr) {
    const std::string p = certs().pem(name, issuer);
    BIO* b = BIO_new_file(p.c_str(), "r");
    x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
  }
  EXPECT_NE(x, nullptr) << name;
  return x;
}

}  // namespace tsrl::test
