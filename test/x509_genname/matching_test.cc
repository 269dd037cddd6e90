// Host, e-mail and IP matching and name constraints over committed certtool-made certificates
// (certs/make_certs.sh), so that the engine also runs under the sanitizers and on the target:
// the wildcard, sub-domain and subject-name rules, e-mail case rules, addresses, and the
// constraints of a CA against other certificates. The interop suite holds the full tables with
// certtool's own verdicts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

class Matching : public OpenerTest {
 protected:
  void TearDown() override {
    for (auto& [name, x] : certs_) X509_free(x);
    OpenerTest::TearDown();
  }
  X509* cert(const std::string& name) {
    X509*& x = certs_[name];
    if (x == nullptr) {
      const std::string path =
          std::string(TESSREL_SOURCE_DIR) + "/test/x509_genname/certs/" + name + ".pem";
      BIO* b = BIO_new_file(path.c_str(), "r");
      x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    EXPECT_NE(x, nullptr) << name;
    return x;
  }

 private:
  std::map<std::string, X509*> certs_;
};

TEST_F(Matching, HostNames) {
  struct Case {
    const char* cert;
    const char* reference;
    unsigned flags;
    int expected;
  };
  const Case cases[] = {
      {"wild", "a.b.c", 0, 1},
      {"wild", "A.B.C", 0, 1},
      {"wild", "b.c", 0, 0},
      {"wild", "x.a.b.c", 0, 0},
      {"wild", "x.a.b.c", X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS, 1},
      {"wild", "xn--a.b.c", 0, 1},
      {"wild", "a.b.c", X509_CHECK_FLAG_NO_WILDCARDS, 0},
      {"wild", ".b.c", 0, 1},
      {"partial", "xa.b.c", 0, 1},
      {"partial", "xn--a.b.c", 0, 0},
      {"partial", "xa.b.c", X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, 0},
      {"badstars", "a.c", 0, 0},
      {"badstars", "A.*.C", 0, 1},
      {"abc", ".b.c", X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS, 1},
      {"abc", "a.b.c.", 0, 0},
      {"cn_and_dns", "www.example.com", 0, 0},
      {"cn_and_dns", "www.example.com", X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, 1},
      {"cn_and_dns", "www.example.com",
       X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.reference);
    char* peer = nullptr;
    EXPECT_EQ(X509_check_host(cert(c.cert), c.reference, 0, c.flags, &peer), c.expected);
    EXPECT_EQ(peer != nullptr, c.expected == 1);
    CRYPTO_free(peer, __FILE__, __LINE__);
  }
  EXPECT_EQ(X509_check_host(cert("wild"), "a.b\0.c", 6, 0, nullptr), -2);
}

TEST_F(Matching, EmailAndAddresses) {
  X509* mail = cert("mail");
  EXPECT_EQ(X509_check_email(mail, "Alt@EXAMPLE.net", 0, 0), 1);
  EXPECT_EQ(X509_check_email(mail, "ALT@example.net", 0, 0), 0);
  EXPECT_EQ(X509_check_email(mail, "utf@example.COM", 0, 0), 1);
  X509* ip = cert("ip");
  EXPECT_EQ(X509_check_ip_asc(ip, "192.0.2.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(ip, "2001:db8:0::1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(ip, "192.0.2.2", 0), 0);
  EXPECT_EQ(X509_check_ip_asc(ip, "192.0.2", 0), -2);
  TESSREL_STACK* list = X509_get1_email(mail);
  EXPECT_EQ(TESSREL_sk_num(list), 2);
  X509_email_free(list);
}

TEST_F(Matching, ConstraintsOfACaAgainstOtherCertificates) {
  X509* ca = cert("nc_dns_ca");  // permits example.com, excludes bad.example.com
  ASSERT_EQ(X509_check_ca(ca), 1);
  auto* nc =
      static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_nameConstraints, nullptr, nullptr));
  ASSERT_NE(nc, nullptr);
  struct Case {
    const char* cert;
    int expected;
  };
  const Case cases[] = {
      {"cn_and_dns", X509_V_OK},  // other.example.com
      {"abc", X509_V_ERR_PERMITTED_VIOLATION},
      {"wild", X509_V_ERR_PERMITTED_VIOLATION},
      {"mail", X509_V_OK},  // no DNS names; its e-mail names are not constrained
      {"ip", X509_V_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    X509* x = cert(c.cert);
    ASSERT_EQ(X509_check_ca(x), 0);  // fills the extension cache
    EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), c.expected);
    // Their common names are single labels or inside example.com.
    EXPECT_EQ(NAME_CONSTRAINTS_check_CN(x, nc), X509_V_OK);
  }
  NAME_CONSTRAINTS_free(nc);
}

}  // namespace
}  // namespace tsrl::test
