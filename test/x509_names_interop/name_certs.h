// Certificates of the name suites, made by GnuTLS's certtool from the templates beside this file:
// one P-256 key, a root, and end-entity and CA certificates issued from named templates; and
// certtool's own verdict on a chain.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/x509.h"

namespace tsrl::test {

// The PEM files, made once per test program (no library object lives across tests).
class NameCerts {
 public:
  NameCerts();
  bool ok() const { return ok_; }
  const std::string& tool() const { return tool_; }
  // Makes the certificate of template name issued by issuer ("ca" is the self-signed root) on
  // first use, under the name as; its PEM path, or empty when certtool failed.
  std::string pem(const std::string& name, const std::string& issuer = "ca",
                  const std::string& as = {});
  // The same with a key of its own rather than the shared one.
  std::string pem_own_key(const std::string& name, const std::string& issuer);
  // The certificate of template name with the template lines extra appended, issued by issuer
  // under the name as.
  std::string pem_with(const std::string& name, const std::string& extra, const std::string& issuer,
                       const std::string& as);
  // certtool --verify of the chain (leaf first, then the issuers below the root) against the
  // root, with extra options such as --verify-hostname=NAME.
  bool certtool_verifies(const std::vector<std::string>& chain_pems,
                         const std::vector<std::string>& options = {});
  std::string info(const std::string& pem);
  // The key every certificate here is signed with (and certifies), as PEM.
  std::string key_path() const { return dir_.path() + "/key.pem"; }
  // Writes a file beside the certificates; its path.
  std::string write(const std::string& name, const std::string& data) const {
    return dir_.write(name, data);
  }

 private:
  bool run(std::vector<std::string> args, std::string* out = nullptr);
  std::string issue(const std::string& tmpl, const std::string& issuer, const std::string& as,
                    const std::string& key);
  std::string path(const std::string& name) const { return dir_.path() + "/" + name + ".pem"; }

  std::string tool_;
  TempDir dir_;
  std::set<std::string> made_;
  int files_ = 0;
  bool ok_ = false;
};

NameCerts& name_certs();

std::string name_templates();

// Tests over those certificates: loaded per test and freed at its end.
class NameCertTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  X509* cert(const std::string& name, const std::string& issuer = "ca");
  X509* root() { return cert("ca", ""); }
  NameCerts& certs() { return name_certs(); }

 private:
  std::map<std::string, X509*> loaded_;
};

}  // namespace tsrl::test
