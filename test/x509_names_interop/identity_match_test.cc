// Host, e-mail and IP address matching against certtool-made certificates, by tables of the
// RFC 6125 section 6.4 cases: wildcards only in the left-most label, partial wildcards and the
// flags that govern them, A-labels, sub-domain references, trailing dots, letter case, the
// common-name fallback; e-mail local parts and domains, SmtpUTF8 mailboxes; IPv4 and IPv6. Where
// GnuTLS judges a case by the same rule, certtool --verify with --verify-hostname or
// --verify-email must agree. The same checks then decide X509_verify_cert through the
// verification parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "name_certs.h"
#include "tessrel/crypto.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using IdentityMatch = NameCertTest;

constexpr unsigned kAlways = X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT;
constexpr unsigned kNoWild = X509_CHECK_FLAG_NO_WILDCARDS;
constexpr unsigned kNoPartial = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
constexpr unsigned kMulti = X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS;
constexpr unsigned kSingle = X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS;
constexpr unsigned kNever = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;

struct Case {
  const char* cert;
  const char* reference;
  unsigned flags;
  int expected;
  bool gnutls_judges;  // GnuTLS applies the same rule (flags 0 only)
};

const Case kHostCases[] = {
    // *.b.c: one whole label, any case, IDNA references allowed; never the parent, never two
    // labels unless asked for.
    {"wild", "a.b.c", 0, 1, true},
    {"wild", "A.B.C", 0, 1, true},
    {"wild", "*.b.c", 0, 1, false},
    {"wild", "b.c", 0, 0, true},
    {"wild", "x.a.b.c", 0, 0, true},
    {"wild", "x.a.b.c", kMulti, 1, false},
    {"wild", "xn--a.b.c", 0, 1, true},
    {"wild", "a.b.c", kNoWild, 0, false},
    {"wild", "*.B.c", kNoWild, 1, false},
    {"wild", "a.b.c.", 0, 0, false},
    {"wild", "nomatch.example", 0, 0, true},
    // *a.b.c: a partial wildcard, which refuses A-labels and goes with NO_PARTIAL_WILDCARDS.
    {"partial", "xa.b.c", 0, 1, true},
    {"partial", "a.b.c", 0, 1, true},
    {"partial", "x-y.a.b.c", 0, 0, false},
    {"partial", "xn--a.b.c", 0, 0, false},
    {"partial", "xa.b.c", kNoPartial, 0, false},
    {"partial", "*a.b.c", kNoPartial, 1, false},
    // Stars that are no wildcard match only their own text.
    {"badstars", "a.c", 0, 0, true},
    {"badstars", "a.x.c", 0, 0, true},
    {"badstars", "xx.b.c", 0, 0, false},
    {"badstars", "xn--x.b.c", 0, 0, false},
    {"badstars", "x-.b.c", 0, 0, false},
    {"badstars", "*.C", 0, 1, false},
    {"badstars", "A.*.c", 0, 1, false},
    {"badstars", "**.b.c", 0, 1, false},
    {"badstars", "XN--*.b.c", 0, 1, false},
    {"badstars", "*-.b.c", 0, 1, false},
    // A reference beginning with '.' stands for the names below it.
    {"abc", ".b.c", 0, 1, false},
    {"abc", ".b.c", kSingle, 1, false},
    {"xabc", ".b.c", 0, 1, false},
    {"xabc", ".b.c", kSingle, 0, false},
    {"bc", ".b.c", 0, 0, false},
    {"wild", ".b.c", 0, 1, false},
    // Plain names: case, trailing dot, the parent.
    {"abc", "a.b.c", 0, 1, true},
    {"abc", "A.b.C", 0, 1, true},
    {"abc", "a.b.c.", 0, 0, true},
    {"abc", "b.c", 0, 0, true},
    {"idna", "xn--bcher-kva.example", 0, 1, true},
    {"idna", "XN--BCHER-KVA.EXAMPLE", 0, 1, true},
    // The common name counts only without a DNS alternative name, or when always asked for.
    {"cn_and_dns", "www.example.com", 0, 0, true},
    {"cn_and_dns", "www.example.com", kAlways, 1, false},
    {"cn_and_dns", "other.example.com", 0, 1, true},
    {"cn_ip_only", "www.example.com", 0, 1, false},
    {"cn_ip_only", "www.example.com", kNever, 0, false},
    {"cn_only", "host.example.com", 0, 1, true},
    {"cn_only", "host.example.com", kNever, 0, false},
};

const Case kEmailCases[] = {
    // The domain without case, the local part exactly.
    {"mail", "Alt@Example.net", 0, 1, true},
    {"mail", "Alt@example.NET", 0, 1, false},
    {"mail", "alt@Example.net", 0, 0, false},
    {"mail", "Sub@Example.org", 0, 1, true},
    {"mail", "nobody@Example.net", 0, 0, true},
    // The SmtpUTF8 mailbox of the alternative names.
    {"mail", "utf@EXAMPLE.com", 0, 1, false},
    {"mail", "Utf@example.com", 0, 0, false},
    // The subject's address counts without alternative e-mail names.
    {"mail_subject", "only@EXAMPLE.org", 0, 1, true},
    {"mail_subject", "only@example.org", kNever, 0, false},
    // After an SmtpUTF8 mailbox, the rfc822Name entries are compared as text.
    {"names", "User@example.com", 0, 1, true},
    {"names", "jo@example.com", 0, 1, false},
};

TEST_F(IdentityMatch, HostNames) {
  for (const Case& c : kHostCases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.reference + " flags " + std::to_string(c.flags));
    X509* x = cert(c.cert);
    ASSERT_NE(x, nullptr);
    char* peer = nullptr;
    EXPECT_EQ(X509_check_host(x, c.reference, 0, c.flags, &peer), c.expected);
    EXPECT_EQ(peer != nullptr, c.expected == 1);
    CRYPTO_free(peer, __FILE__, __LINE__);
    if (c.gnutls_judges) {
      EXPECT_EQ(certs().certtool_verifies({certs().pem(c.cert)},
                                          {std::string("--verify-hostname=") + c.reference}),
                c.expected == 1);
    }
  }
}

TEST_F(IdentityMatch, EmailAddresses) {
  for (const Case& c : kEmailCases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.reference);
    X509* x = cert(c.cert);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_check_email(x, c.reference, 0, c.flags), c.expected);
    if (c.gnutls_judges) {
      EXPECT_EQ(certs().certtool_verifies({certs().pem(c.cert)},
                                          {std::string("--verify-email=") + c.reference}),
                c.expected == 1);
    }
  }
}

TEST_F(IdentityMatch, MatchedNameAndReferenceLengths) {
  X509* wild = cert("wild");
  ASSERT_NE(wild, nullptr);
  char* peer = nullptr;
  ASSERT_EQ(X509_check_host(wild, "q.b.c", 0, 0, &peer), 1);
  EXPECT_STREQ(peer, "*.b.c");
  CRYPTO_free(peer, __FILE__, __LINE__);
  // A NUL before the last byte makes the reference unusable; one trailing NUL is dropped.
  EXPECT_EQ(X509_check_host(wild, "a.b.c\0x", 7, 0, nullptr), -2);
  EXPECT_EQ(X509_check_host(wild, "a.b.c", 6, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(wild, "a.b.c", 3, 0, nullptr), 0);  // "a.b"
  EXPECT_EQ(X509_check_host(wild, "", 1, 0, nullptr), -2);
  EXPECT_EQ(X509_check_host(wild, nullptr, 0, 0, nullptr), -2);
  X509* mail = cert("mail");
  EXPECT_EQ(X509_check_email(mail, "Alt@Example.net", 16, 0), 1);
  EXPECT_EQ(X509_check_email(mail, "Alt@\0xample.net", 15, 0), -2);
  EXPECT_EQ(X509_check_email(mail, nullptr, 0, 0), -2);
}

TEST_F(IdentityMatch, IpAddresses) {
  X509* ip = cert("ip");
  ASSERT_NE(ip, nullptr);
  struct IpCase {
    const char* text;
    int expected;
  };
  const IpCase cases[] = {
      {"192.0.2.1", 1},      {"192.0.2.2", 0},
      {"2001:db8::1", 1},    {"2001:DB8:0:0:0:0:0:1", 1},
      {"2001:db8::2", 0},    {"::ffff:192.0.2.1", 0},  // the mapped form is another address
      {"192.0.2.01", -2},    {"192.0.2.1.", -2},
      {"2001:db8::1::", -2}, {"www.example.com", -2},
  };
  for (const IpCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(X509_check_ip_asc(ip, c.text, 0), c.expected);
  }
  EXPECT_EQ(X509_check_ip_asc(ip, nullptr, 0), -2);
  const unsigned char v4[] = {192, 0, 2, 1};
  EXPECT_EQ(X509_check_ip(ip, v4, 4, 0), 1);
  EXPECT_EQ(X509_check_ip(ip, v4, 3, 0), 0);
  EXPECT_EQ(X509_check_ip(ip, nullptr, 4, 0), -2);
  // Addresses are never looked for in the subject name.
  X509* cn = cert("cn_only");
  EXPECT_EQ(X509_check_ip_asc(cn, "192.0.2.1", kAlways), 0);
  // A host check does not look at addresses.
  EXPECT_EQ(X509_check_host(ip, "192.0.2.1", 0, 0, nullptr), 0);
}

struct VerifyOutcome {
  int ret;
  int error;
};

class IdentityVerify : public NameCertTest {
 protected:
  // Verifies leaf against the root with the parameters set by set_up.
  template <typename F>
  VerifyOutcome verify(X509* leaf, F set_up) {
    X509_STORE* store = X509_STORE_new();
    EXPECT_EQ(X509_STORE_add_cert(store, root()), 1);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, leaf, nullptr), 1);
    set_up(X509_STORE_CTX_get0_param(ctx));
    VerifyOutcome o{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx)};
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return o;
  }
};

TEST_F(IdentityVerify, ParametersDecideTheVerdict) {
  X509* wild = cert("wild");
  X509* mail = cert("mail");
  X509* ip = cert("ip");
  ASSERT_TRUE(wild != nullptr && mail != nullptr && ip != nullptr);
  struct Row {
    const char* what;
    X509* leaf;
    std::function<void(X509_VERIFY_PARAM*)> set_up;
    int error;
  };
  const Row rows[] = {
      {"host", wild, [](X509_VERIFY_PARAM* p) { X509_VERIFY_PARAM_set1_host(p, "a.b.c", 0); },
       X509_V_OK},
      {"host mismatch", wild,
       [](X509_VERIFY_PARAM* p) { X509_VERIFY_PARAM_set1_host(p, "x.a.b.c", 0); },
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"second host", wild,
       [](X509_VERIFY_PARAM* p) {
         X509_VERIFY_PARAM_set1_host(p, "x.a.b.c", 0);
         X509_VERIFY_PARAM_add1_host(p, "y.b.c", 0);
       },
       X509_V_OK},
      {"host flags", wild,
       [](X509_VERIFY_PARAM* p) {
         X509_VERIFY_PARAM_set1_host(p, "x.a.b.c", 0);
         X509_VERIFY_PARAM_set_hostflags(p, kMulti);
       },
       X509_V_OK},
      {"email", mail,
       [](X509_VERIFY_PARAM* p) { X509_VERIFY_PARAM_set1_email(p, "Alt@example.net", 0); },
       X509_V_OK},
      {"email mismatch", mail,
       [](X509_VERIFY_PARAM* p) { X509_VERIFY_PARAM_set1_email(p, "alt@example.net", 0); },
       X509_V_ERR_EMAIL_MISMATCH},
      {"ip", ip, [](X509_VERIFY_PARAM* p) { X509_VERIFY_PARAM_set1_ip_asc(p, "2001:db8::1"); },
       X509_V_OK},
      {"ip mismatch", ip,
       [](X509_VERIFY_PARAM* p) { X509_VERIFY_PARAM_set1_ip_asc(p, "192.0.2.9"); },
       X509_V_ERR_IP_ADDRESS_MISMATCH},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const VerifyOutcome o = verify(r.leaf, r.set_up);
    EXPECT_EQ(o.error, r.error) << X509_verify_cert_error_string(o.error);
    EXPECT_EQ(o.ret, r.error == X509_V_OK ? 1 : 0);
  }
  // The name that matched is kept in the parameters.
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, root()), 1);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, wild, nullptr), 1);
  ASSERT_EQ(X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), "Q.b.c", 0), 1);
  EXPECT_EQ(X509_verify_cert(ctx), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_peername(X509_STORE_CTX_get0_param(ctx)), "*.b.c");
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
}

}  // namespace
}  // namespace tsrl::test
