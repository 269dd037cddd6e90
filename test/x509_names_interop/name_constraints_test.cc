// Name constraints: chains below CAs made by certtool with nc_permit_* and nc_exclude_* keys,
// verified here and by certtool --verify with the same verdict, an end entity named like its
// constrained issuer among them; then permitted and excluded directory-name, DNS, e-mail,
// SmtpUTF8, URI and IP subtrees built from configuration text against certtool-made
// certificates, the bases the configuration writer refuses, the common-name rule, unusable
// minimum and maximum, the work limit, and the printed form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/x509.h"
#include "name_certs.h"
#include "support/cert_build.h"
#include "support/x509_owned.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

struct ChainCase {
  const char* leaf;
  const char* ca;
  int error;           // 0: verifies
  bool gnutls_judges;  // GnuTLS applies the same rule
};

const ChainCase kChains[] = {
    {"nc_www", "nc_dns_ca", X509_V_OK, true},
    {"nc_bad", "nc_dns_ca", X509_V_ERR_EXCLUDED_VIOLATION, true},
    {"nc_below_bad", "nc_dns_ca", X509_V_ERR_EXCLUDED_VIOLATION, true},
    {"nc_other", "nc_dns_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    {"nc_suffix", "nc_dns_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    // Without alternative DNS names a host-like common name is constrained as a DNS name.
    {"nc_cn_host", "nc_dns_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    {"nc_cn_host_ok", "nc_dns_ca", X509_V_OK, true},
    // A common name that is no host name is not (GnuTLS refuses any name-less leaf here).
    {"nc_cn_plain", "nc_dns_ca", X509_V_OK, false},
    // Beside a DNS alternative name the common name is not consulted.
    {"nc_cn_with_dns", "nc_dns_ca", X509_V_OK, true},
    {"nc_mail_ok", "nc_mail_ca", X509_V_OK, true},
    {"nc_mail_excluded", "nc_mail_ca", X509_V_ERR_EXCLUDED_VIOLATION, true},
    {"nc_mail_sub", "nc_mail_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    {"nc_mail_other", "nc_mail_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    {"nc_mail_subject", "nc_mail_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    {"nc_ip_ok", "nc_ip_ca", X509_V_OK, true},
    {"nc_ip_excluded", "nc_ip_ca", X509_V_ERR_EXCLUDED_VIOLATION, true},
    {"nc_ip_other", "nc_ip_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
    {"nc_ip6_other", "nc_ip_ca", X509_V_ERR_PERMITTED_VIOLATION, true},
};

struct Verdict {
  int ret;
  int error;
  int depth;
  int chain_len;
};

// The verification of leaf over the CA against the root.
Verdict verify_below(X509* root, X509* ca, X509* leaf) {
  X509_STORE* store = X509_STORE_new();
  EXPECT_EQ(X509_STORE_add_cert(store, root), 1);
  TESSREL_STACK* untrusted = TESSREL_sk_new_null();
  EXPECT_EQ(TESSREL_sk_push(untrusted, ca), 1);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  EXPECT_EQ(X509_STORE_CTX_init(ctx, store, leaf, untrusted), 1);
  const Verdict v{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx),
                  X509_STORE_CTX_get_error_depth(ctx),
                  TESSREL_sk_num(X509_STORE_CTX_get0_chain(ctx))};
  X509_STORE_CTX_free(ctx);
  TESSREL_sk_free(untrusted);
  X509_STORE_free(store);
  return v;
}

X509Ptr<X509> read_pem(const std::string& path) {
  BIO* b = BIO_new_file(path.c_str(), "r");
  X509Ptr<X509> x(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  return x;
}

struct OneNameCase {
  // The template key of the leaf's one alternative name, or "cn" for a leaf of that common
  // name and no alternative names.
  const char* kind;
  const char* name;
  const char* ca;
  int error;
  bool gnutls_judges;  // GnuTLS gives the same verdict
};

class NameConstraints : public NameCertTest {
 protected:
  // Leaves of one alternative name (or common name) each, below the CA of each case, named
  // prefix1, prefix2...
  void verify_one_name_leaves(const std::string& prefix, const std::vector<OneNameCase>& cases) {
    int leaves = 0;
    for (const OneNameCase& c : cases) {
      const std::string line = std::string(c.kind) + " = \"" + c.name + "\"";
      SCOPED_TRACE(line + " below " + c.ca);
      X509* ca = cert(c.ca);
      const char* tmpl = std::string_view(c.kind) == "cn" ? "cn_name" : "one_name";
      const std::string pem = certs().pem_with(tmpl, line, c.ca, prefix + std::to_string(++leaves));
      X509Ptr<X509> leaf = read_pem(pem);
      ASSERT_TRUE(ca != nullptr && leaf != nullptr);
      const Verdict v = verify_below(root(), ca, leaf.get());
      EXPECT_EQ(v.error, c.error) << X509_verify_cert_error_string(v.error);
      EXPECT_EQ(v.ret, c.error == X509_V_OK ? 1 : 0);
      EXPECT_EQ(v.depth, 0);
      if (c.gnutls_judges) {
        EXPECT_EQ(certs().certtool_verifies({pem, certs().pem(c.ca)}), c.error == X509_V_OK);
      }
    }
  }
};

TEST_F(NameConstraints, ChainsBelowConstrainedCas) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(std::string(c.leaf) + " below " + c.ca);
    X509* ca = cert(c.ca);
    X509* leaf = cert(c.leaf, c.ca);
    ASSERT_TRUE(ca != nullptr && leaf != nullptr);
    const Verdict v = verify_below(root(), ca, leaf);
    EXPECT_EQ(v.error, c.error) << X509_verify_cert_error_string(v.error);
    EXPECT_EQ(v.ret, c.error == X509_V_OK ? 1 : 0);
    if (c.error != X509_V_OK) {
      EXPECT_EQ(v.depth, 0);
    }
    if (c.gnutls_judges) {
      EXPECT_EQ(certs().certtool_verifies({certs().pem(c.leaf), certs().pem(c.ca)}),
                c.error == X509_V_OK);
    }
  }
}

// RFC 5280 section 4.2.1.10 constrains a URI by its host, which RFC 3986 section 3.2 places
// after any user information and before a port, a path, a query or a fragment. A host that is
// no plain host name cannot be held to a subtree and is refused as such. GnuTLS is no judge
// here: it refuses every URI below an excluded URI subtree and admits every one below a
// permitted one.
TEST_F(NameConstraints, UriHostsBelowConstrainedCas) {
  constexpr int kOk = X509_V_OK;
  constexpr int kOut = X509_V_ERR_EXCLUDED_VIOLATION;
  constexpr int kNotIn = X509_V_ERR_PERMITTED_VIOLATION;
  constexpr int kSyntax = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  const char* excl = "nc_uri_excluded";   // excludes bad.test
  const char* perm = "nc_uri_permitted";  // permits example.test alone
  verify_one_name_leaves("uri", {
                                    {"uri", "https://bad.test/", excl, kOut, false},
                                    {"uri", "https://u@bad.test/", excl, kOut, false},
                                    {"uri", "https://u:pw@bad.test:8443/x", excl, kOut, false},
                                    {"uri", "https://@bad.test/", excl, kOut, false},
                                    {"uri", "https://bad.test?x=1", excl, kOut, false},
                                    {"uri", "https://bad.test#f", excl, kOut, false},
                                    {"uri", "https://bad.test:8443", excl, kOut, false},
                                    {"uri", "HTTPS://BAD.TEST/", excl, kOut, false},
                                    {"uri", "https://good.test/", excl, kOk, false},
                                    {"uri", "https://good.test:443/u@bad.test", excl, kOk, false},
                                    {"uri", "https://good.test?u@bad.test", excl, kOk, false},
                                    // A base without a leading dot is one host, not a domain.
                                    {"uri", "https://sub.bad.test/", excl, kOk, false},
                                    {"uri", "https://%62ad.test/", excl, kSyntax, false},
                                    {"uri", "https://bad.test./", excl, kSyntax, false},
                                    {"uri", "https://[2001:db8::1]/", excl, kSyntax, false},
                                    {"uri", "https://[2001:db8::1]:8443/", excl, kSyntax, false},
                                    {"uri", "https://192.0.2.1/", excl, kSyntax, false},
                                    {"uri", "https://0x7f.1/", excl, kSyntax, false},
                                    {"uri", "https://u@v@bad.test/", excl, kSyntax, false},
                                    {"uri", "https://bad.test:x/", excl, kSyntax, false},
                                    {"uri", "https://u@/", excl, kSyntax, false},
                                    // An empty label is no host name either.
                                    {"uri", "https://.bad.test/", excl, kSyntax, false},
                                    {"uri", "https://bad..test/", excl, kSyntax, false},
                                    {"uri", "https://bad..test:443/", excl, kSyntax, false},
                                    {"uri", "https:bad.test", excl, kSyntax, false},
                                    {"uri", "https://example.test/", perm, kOk, false},
                                    {"uri", "https://evil.test@example.test/", perm, kOk, false},
                                    {"uri", "https://EXAMPLE.TEST:8443/", perm, kOk, false},
                                    {"uri", "https://example.test@evil.test/", perm, kNotIn, false},
                                    {"uri", "https://evil.test?@example.test", perm, kNotIn, false},
                                    {"uri", "https://evil.test#@example.test", perm, kNotIn, false},
                                    {"uri", "https://www.example.test/", perm, kNotIn, false},
                                    {"uri", "https://[2001:db8::1]/", perm, kSyntax, false},
                                    {"uri", "https://%65xample.test/", perm, kSyntax, false},
                                    {"uri", "https://example.test./", perm, kSyntax, false},
                                });
}

// A DNS name or mailbox with a trailing dot is outside the preferred name syntax (RFC 5280
// section 4.2.1.6): under a subtree of its type it fails, excluded or not, where it escaped an
// excluded subtree by its one more byte. GnuTLS admits such a name outside the subtree, and holds
// no SmtpUTF8 mailbox to an e-mail subtree.
TEST_F(NameConstraints, TrailingDotNamesBelowExcludedSubtrees) {
  constexpr int kOk = X509_V_OK;
  constexpr int kOut = X509_V_ERR_EXCLUDED_VIOLATION;
  constexpr int kSyntax = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  const char* ca = "nc_dot_ca";  // excludes DNS bad.example.test and e-mail bad.test
  verify_one_name_leaves(
      "dot", {
                 {"dns_name", "bad.example.test", ca, kOut, true},
                 {"dns_name", "x.bad.example.test", ca, kOut, true},
                 {"dns_name", "good.example.test", ca, kOk, true},
                 {"dns_name", "bad.example.test.", ca, kSyntax, true},
                 {"dns_name", "x.bad.example.test.", ca, kSyntax, true},
                 {"dns_name", "good.example.test.", ca, kSyntax, false},
                 {"email", "a@bad.test", ca, kOut, true},
                 {"email", "a@good.test", ca, kOk, true},
                 {"email", "a@bad.test.", ca, kSyntax, true},
                 {"other_name_utf8", "1.3.6.1.5.5.7.8.9 a@bad.test.", ca, kSyntax, false},
             });
}

// Below CAs that exclude bad.test, or permit good.test only, as a DNS, e-mail and URI subtree.
constexpr const char* kBadCa = "nc_bad_ca";
constexpr const char* kGoodCa = "nc_good_ca";

// A leaf without alternative DNS names whose common name the host check matches (a wildcard
// with X509_check_host, a trailing dot with a reference that has one) is held to the DNS
// subtrees as that DNS name: a wildcard below an excluded domain is excluded, a wildcard or
// trailing-dot name outside a permitted one refused, and a trailing dot fails as it does in a
// DNS name. GnuTLS admits a trailing-dot name outside the subtree.
TEST_F(NameConstraints, CommonNamesTheHostCheckMatches) {
  constexpr int kOk = X509_V_OK;
  constexpr int kOut = X509_V_ERR_EXCLUDED_VIOLATION;
  constexpr int kNotIn = X509_V_ERR_PERMITTED_VIOLATION;
  constexpr int kSyntax = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  verify_one_name_leaves("cn", {
                                   {"cn", "*.bad.test", kBadCa, kOut, true},
                                   {"cn", "f*.bad.test", kBadCa, kOut, true},
                                   {"cn", "*.a.bad.test", kBadCa, kOut, true},
                                   {"cn", "x.bad.test.", kBadCa, kSyntax, true},
                                   {"cn", "*.bad.test.", kBadCa, kSyntax, true},
                                   {"cn", "*.good.test", kBadCa, kOk, true},
                                   {"cn", "x.good.test.", kBadCa, kSyntax, false},
                                   {"cn", "*.good.test", kGoodCa, kOk, true},
                                   {"cn", "*.other.test", kGoodCa, kNotIn, true},
                                   {"cn", "*.bad.test", kGoodCa, kNotIn, true},
                                   {"cn", "x.other.test.", kGoodCa, kSyntax, true},
                                   {"cn", "x.good.test.", kGoodCa, kSyntax, false},
                               });
  // The host check does match those names when the leaf names no DNS host.
  for (const auto& [cn, host] :
       {std::pair{"*.bad.test", "a.bad.test"}, std::pair{"f*.bad.test", "foo.bad.test"},
        std::pair{"x.bad.test.", "x.bad.test."}}) {
    SCOPED_TRACE(cn);
    X509Ptr<X509> leaf = read_pem(certs().pem_with("cn_name", std::string("cn = \"") + cn + "\"",
                                                   kBadCa, std::string("host ") + cn));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(X509_check_host(leaf.get(), host, 0, 0, nullptr), 1);
  }
}

// A DNS, e-mail or URI subtree ending in a dot holds no name in the preferred syntax: an
// excluded one cannot be processed and fails every name of its type (RFC 5280 section
// 4.2.1.10), where it excluded nothing; a permitted one admits none. GnuTLS drops the dot of
// an excluded DNS or e-mail host, and of a permitted DNS one.
TEST_F(NameConstraints, SubtreesEndingInADot) {
  constexpr int kOut = X509_V_ERR_EXCLUDED_VIOLATION;
  constexpr int kNotIn = X509_V_ERR_PERMITTED_VIOLATION;
  constexpr int kSyntax = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  const char* host = "nc_bad_dot_ca";     // excludes bad.test.
  const char* below = "nc_below_dot_ca";  // excludes .bad.test.
  const char* perm = "nc_good_dot_ca";    // permits good.test.
  verify_one_name_leaves("dotted", {
                                       // The same names below the subtrees without the dot.
                                       {"dns_name", "a.bad.test", kBadCa, kOut, true},
                                       {"email", "a@bad.test", kBadCa, kOut, true},
                                       {"uri", "https://bad.test/", kBadCa, kOut, false},
                                       {"dns_name", "a.bad.test", host, kSyntax, true},
                                       {"dns_name", "bad.test", host, kSyntax, true},
                                       {"dns_name", "a.good.test", host, kSyntax, false},
                                       {"email", "a@bad.test", host, kSyntax, true},
                                       {"uri", "https://bad.test/", host, kSyntax, false},
                                       {"cn", "*.bad.test", host, kSyntax, true},
                                       {"dns_name", "a.bad.test", below, kSyntax, true},
                                       {"email", "a@x.bad.test", below, kSyntax, false},
                                       {"uri", "https://x.bad.test/", below, kSyntax, false},
                                       {"dns_name", "a.good.test", perm, kNotIn, false},
                                       {"email", "a@good.test", perm, kNotIn, false},
                                       {"uri", "https://good.test/", perm, kNotIn, false},
                                   });
}

// A leaf below the CA whose one alternative name is gen (taken): the certtool leaf of a
// placeholder name with its alternative names replaced and signed again with certtool's key,
// for the bytes certtool cannot write.
X509Ptr<X509> leaf_named(NameCerts& certs, const char* ca, GENERAL_NAME* gen,
                         const std::string& as) {
  X509Ptr<X509> leaf =
      read_pem(certs.pem_with("one_name", "dns_name = \"placeholder.test\"", ca, as));
  GENERAL_NAMES* gens = GENERAL_NAMES_new();
  BIO* kb = BIO_new_file(certs.key_path().c_str(), "r");
  X509Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
  BIO_free(kb);
  const bool ok =
      leaf != nullptr && key != nullptr && gens != nullptr && TESSREL_sk_push(gens, gen) > 0 &&
      X509_add1_ext_i2d(leaf.get(), NID_subjectAltName, gens, 0, X509V3_ADD_REPLACE) == 1 &&
      X509_sign(leaf.get(), key.get(), EVP_sha256()) > 0;
  GENERAL_NAMES_free(gens);
  if (!ok) return nullptr;
  // Read back from what was signed, as a peer would.
  const Bytes der = cert_der(leaf.get());
  const unsigned char* p = der.data();
  return X509Ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

GENERAL_NAME* ia5_name(int type, const std::string& text) {
  GENERAL_NAME* gen = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  EXPECT_EQ(ASN1_STRING_set(s, text.data(), static_cast<int>(text.size())), 1);
  GENERAL_NAME_set0_value(gen, type, s);
  return gen;
}

GENERAL_NAME* smtp_utf8_name(const std::string& text) {
  GENERAL_NAME* gen = GENERAL_NAME_new();
  ASN1_TYPE* value = ASN1_TYPE_new();
  ASN1_UTF8STRING* s = ASN1_UTF8STRING_new();
  EXPECT_EQ(ASN1_STRING_set(s, text.data(), static_cast<int>(text.size())), 1);
  ASN1_TYPE_set(value, V_ASN1_UTF8STRING, s);
  EXPECT_EQ(GENERAL_NAME_set0_othername(gen, OBJ_nid2obj(NID_id_on_SmtpUTF8Mailbox), value), 1);
  return gen;
}

// RFC 5280 section 4.2.1.6: a dNSName is in the preferred name syntax and an rfc822Name (or
// SmtpUTF8 mailbox) an RFC 5321 Mailbox. A byte outside that syntax (a NUL that ends the text
// for a C reader, a blank or control a reader strips, a port, a bracket) fails under a subtree
// of the name's type, where the name escaped the excluded subtree a reader of its text sees it
// in. GnuTLS admits the names certtool can write (see the first rows).
TEST_F(NameConstraints, NamesWithBytesOutsideTheirSyntax) {
  constexpr int kOut = X509_V_ERR_EXCLUDED_VIOLATION;
  constexpr int kOk = X509_V_OK;
  constexpr int kSyntax = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  verify_one_name_leaves("bytes", {
                                      {"dns_name", "www.bad.test ", kBadCa, kSyntax, false},
                                      {"dns_name", "www.bad.test:443", kBadCa, kSyntax, false},
                                      {"dns_name", "www.good.test:443", kGoodCa, kSyntax, false},
                                      {"dns_name", "a_b.bad.test", kBadCa, kOut, true},
                                      {"dns_name", "*.bad.test", kBadCa, kOut, true},
                                      {"email", "a@bad.test ", kBadCa, kSyntax, false},
                                      {"email", "a@bad.test>", kBadCa, kSyntax, false},
                                      {"email", "<a@bad.test", kBadCa, kSyntax, false},
                                      {"email", "a.b+c@bad.test", kBadCa, kOut, true},
                                  });
  using namespace std::string_literals;
  struct Case {
    int type;  // GEN_DNS, GEN_EMAIL, or GEN_OTHERNAME for an SmtpUTF8 mailbox
    std::string name;
    const char* ca;
    int error;
  };
  const Case cases[] = {
      {GEN_DNS, "www.bad.test\0"s, kBadCa, kSyntax},
      {GEN_DNS, "www.bad.test\0.good.test"s, kBadCa, kSyntax},
      {GEN_DNS, "www.bad.test\n", kBadCa, kSyntax},
      {GEN_DNS, "www.bad.test\x7f", kBadCa, kSyntax},
      {GEN_DNS, "www.bad.test\xc2\xa0", kBadCa, kSyntax},
      {GEN_DNS, "www.good.test\0"s, kGoodCa, kSyntax},
      {GEN_DNS, "www.good.test", kGoodCa, kOk},
      {GEN_EMAIL, "a@bad.test\0"s, kBadCa, kSyntax},
      {GEN_EMAIL, "a@bad.test\t", kBadCa, kSyntax},
      {GEN_EMAIL, " a@bad.test", kBadCa, kSyntax},
      {GEN_EMAIL, "a@b@bad.test", kBadCa, kSyntax},
      {GEN_EMAIL, "a.@bad.test", kBadCa, kSyntax},
      // A quoted local part keeps its blanks and at signs (RFC 5321 section 4.1.2).
      {GEN_EMAIL, "\"a b@c\"@bad.test", kBadCa, kOut},
      {GEN_EMAIL, "\"a\\\"b\"@bad.test", kBadCa, kOut},
      {GEN_EMAIL, "\"a\\\"@bad.test", kBadCa, kSyntax},
      {GEN_EMAIL, "a@good.test\0"s, kGoodCa, kSyntax},
      {GEN_EMAIL, "a@good.test", kGoodCa, kOk},
      {GEN_OTHERNAME, "a@bad.test\0"s, kBadCa, kSyntax},
      {GEN_OTHERNAME, "a@bad.test ", kBadCa, kSyntax},
      {GEN_OTHERNAME, "a@bad.test\t", kBadCa, kSyntax},
      {GEN_OTHERNAME, "a@bad.test>", kBadCa, kSyntax},
      {GEN_OTHERNAME, "a@bad.test\xc2\xa0", kBadCa, kSyntax},
      {GEN_OTHERNAME, "a@bad.test\xe2\x80\x8b", kBadCa, kSyntax},      // a zero-width space
      {GEN_OTHERNAME, "a@bad.test\xc3", kBadCa, kSyntax},              // no whole character
      {GEN_OTHERNAME, "a@bad.test\xf5\x80\x80\x80", kBadCa, kSyntax},  // beyond U+10FFFF
      {GEN_OTHERNAME, "\xc3\xa4@bad.test", kBadCa, kOut},
      {GEN_OTHERNAME,
       "a@b\xc3\xa4"
       "d.test",
       kBadCa, kOk},
      {GEN_OTHERNAME, "a@good.test", kGoodCa, kOk},
  };
  int leaves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " \"" + c.name + "\" below " + c.ca);
    GENERAL_NAME* gen = c.type == GEN_OTHERNAME ? smtp_utf8_name(c.name) : ia5_name(c.type, c.name);
    X509Ptr<X509> leaf = leaf_named(certs(), c.ca, gen, "built" + std::to_string(++leaves));
    X509* ca = cert(c.ca);
    ASSERT_TRUE(ca != nullptr && leaf != nullptr);
    const Verdict v = verify_below(root(), ca, leaf.get());
    EXPECT_EQ(v.error, c.error) << X509_verify_cert_error_string(v.error);
    EXPECT_EQ(v.ret, c.error == X509_V_OK ? 1 : 0);
    EXPECT_EQ(v.depth, 0);
  }
}

// An end entity that bears its issuer's name is still held to the issuer's constraints: only
// self-issued CAs below the constrained one are exempt.
TEST_F(NameConstraints, SelfIssuedEndEntityIsConstrained) {
  X509* ca = cert("nc_dns_ca");
  ASSERT_NE(ca, nullptr);
  for (const auto& [name, error] : {std::pair{"nc_self_issued", X509_V_ERR_PERMITTED_VIOLATION},
                                    std::pair{"nc_self_issued_ok", X509_V_OK}}) {
    SCOPED_TRACE(name);
    const std::string pem = certs().pem_own_key(name, "nc_dns_ca");
    ASSERT_FALSE(pem.empty());
    X509Ptr<X509> owned = read_pem(pem);
    X509* leaf = owned.get();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(leaf), X509_get_issuer_name(leaf)), 0);
    EXPECT_NE(X509_get_extension_flags(leaf) & EXFLAG_SI, 0u);
    EXPECT_EQ(X509_get_extension_flags(leaf) & EXFLAG_SS, 0u);
    const Verdict v = verify_below(root(), ca, leaf);
    EXPECT_EQ(v.chain_len, 3);
    EXPECT_EQ(v.error, error) << X509_verify_cert_error_string(v.error);
    EXPECT_EQ(v.ret, error == X509_V_OK ? 1 : 0);
    EXPECT_EQ(v.depth, 0);
    EXPECT_EQ(certs().certtool_verifies({pem, certs().pem("nc_dns_ca")}), error == X509_V_OK);
  }
}

// Constraints from configuration pairs such as "permitted;DNS:.example.com".
NAME_CONSTRAINTS* constraints(const char* text, X509V3_CTX* ctx = nullptr) {
  X509V3_CTX none{};
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_nameConstraints);
  EXPECT_NE(m, nullptr);
  TESSREL_STACK* vals = X509V3_parse_list(text);
  EXPECT_NE(vals, nullptr);
  auto* nc = static_cast<NAME_CONSTRAINTS*>(m->v2i(m, ctx != nullptr ? ctx : &none, vals));
  TESSREL_sk_pop_free(vals, conf_free);
  return nc;
}

struct CheckCase {
  const char* cert;
  const char* constraints;
  int expected;
};

TEST_F(NameConstraints, EachNameTypeAgainstPermittedAndExcludedSubtrees) {
  const CheckCase cases[] = {
      // Only DNS subtrees: the e-mail, URI and IP names of "names" are unconstrained.
      {"names", "permitted;DNS:example.com", X509_V_OK},
      {"names", "permitted;DNS:.example.com", X509_V_OK},
      {"bc", "permitted;DNS:.b.c", X509_V_ERR_PERMITTED_VIOLATION},  // not the domain itself
      {"abc", "permitted;DNS:.b.c", X509_V_OK},
      {"abc", "excluded;DNS:A.B.C", X509_V_ERR_EXCLUDED_VIOLATION},
      {"abc", "permitted;DNS:x.com, permitted;DNS:b.c", X509_V_OK},
      // rfc822Name User@Example.com and SmtpUTF8 jo@example.com of "names".
      {"names", "permitted;email:example.com", X509_V_OK},
      {"names", "permitted;email:EXAMPLE.COM", X509_V_OK},
      {"names", "permitted;email:.com", X509_V_OK},
      {"names", "permitted;email:example.org", X509_V_ERR_PERMITTED_VIOLATION},
      {"names", "excluded;email:@example.com", X509_V_ERR_EXCLUDED_VIOLATION},
      // A full address never meets an SmtpUTF8 mailbox, whose host alone is compared.
      {"names", "excluded;email:jo@example.com", X509_V_OK},
      {"names", "excluded;email:JO@example.com", X509_V_OK},
      {"names", "excluded;email:User@example.com", X509_V_ERR_EXCLUDED_VIOLATION},
      // SmtpUTF8 alone: "mail" holds utf@example.com beside rfc822Names at .net and .org.
      {"mail", "permitted;email:.example.com, permitted;email:.net, permitted;email:.org",
       X509_V_ERR_PERMITTED_VIOLATION},
      {"mail", "permitted;email:example.com, permitted;email:.net, permitted;email:.org",
       X509_V_OK},
      // URI https://www.example.com:8443/path: by its host alone.
      {"names", "permitted;URI:www.example.com", X509_V_OK},
      {"names", "permitted;URI:.example.com", X509_V_OK},
      {"names", "permitted;URI:example.com", X509_V_ERR_PERMITTED_VIOLATION},
      {"names", "excluded;URI:WWW.example.com", X509_V_ERR_EXCLUDED_VIOLATION},
      // IP addresses with masks: IPv4 never matches an IPv6 subtree.
      {"ip",
       "permitted;IP:192.0.2.0/255.255.255.0, permitted;IP:2001:db8::/ffff:ffff::", X509_V_OK},
      {"ip", "permitted;IP:192.0.0.0/255.0.0.0, permitted;IP:::/::", X509_V_OK},
      {"ip", "permitted;IP:2001:db8::/ffff:ffff::", X509_V_ERR_PERMITTED_VIOLATION},
      {"ip", "excluded;IP:192.0.2.1/255.255.255.255", X509_V_ERR_EXCLUDED_VIOLATION},
      {"ip", "excluded;IP:192.0.2.0/255.255.255.254", X509_V_ERR_EXCLUDED_VIOLATION},
      {"ip", "excluded;IP:192.0.2.2/255.255.255.255", X509_V_OK},
      // A mask that is not contiguous applies bit by bit.
      {"ip", "excluded;IP:0.0.0.1/0.0.0.255", X509_V_ERR_EXCLUDED_VIOLATION},
      // Registered ids have no single match.
      {"names", "permitted;RID:1.2.3.4", X509_V_OK},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + ": " + c.constraints);
    X509* x = cert(c.cert);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(X509_check_ca(x), 0);  // fills the extension cache
    NAME_CONSTRAINTS* nc = constraints(c.constraints);
    ASSERT_NE(nc, nullptr);
    EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), c.expected);
    NAME_CONSTRAINTS_free(nc);
  }
}

using ConfPairs = std::vector<std::pair<const char*, std::string>>;

// The DNS, e-mail and URI subtrees of such pairs as another's certificate may carry them: built
// past our writer and read back from their encoding.
NAME_CONSTRAINTS* constraints_as_read(const ConfPairs& pairs) {
  NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
  for (const auto& [name, value] : pairs) {
    const std::string_view n(name);
    const size_t semi = n.find(';');
    const std::string_view kind = n.substr(semi + 1);
    GENERAL_SUBTREE* sub = GENERAL_SUBTREE_new();
    GENERAL_NAME_free(sub->base);
    sub->base = ia5_name(kind == "DNS" ? GEN_DNS : kind == "email" ? GEN_EMAIL : GEN_URI, value);
    TESSREL_STACK*& list =
        n.substr(0, semi) == "permitted" ? nc->permittedSubtrees : nc->excludedSubtrees;
    if (list == nullptr) list = TESSREL_sk_new_null();
    EXPECT_GT(TESSREL_sk_push(list, sub), 0);
  }
  const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), nullptr, NAME_CONSTRAINTS_it());
  std::vector<unsigned char> der(static_cast<size_t>(len > 0 ? len : 0));
  unsigned char* p = der.data();
  EXPECT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), &p, NAME_CONSTRAINTS_it()), len);
  NAME_CONSTRAINTS_free(nc);
  const unsigned char* q = der.data();
  return reinterpret_cast<NAME_CONSTRAINTS*>(
      ASN1_item_d2i(nullptr, &q, len, NAME_CONSTRAINTS_it()));
}

// A DNS, e-mail or URI base outside its syntax (a trailing dot, a byte no host carries, a bad
// local part, a URI base that is no plain host, an empty base) cannot be processed: excluded,
// it fails every name of its type (RFC 5280 section 4.2.1.10); permitted, it admits none. Our
// writer refuses each such pair, naming it, so that no CA made from configuration text carries
// one; read from another's certificate the check judges it as before. The bases the check
// processes are written as given and judged as read.
TEST_F(NameConstraints, BasesTheCheckCannotProcessAreNotWritten) {
  constexpr int kSyntax = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  constexpr int kNotIn = X509_V_ERR_PERMITTED_VIOLATION;
  constexpr int kOut = X509_V_ERR_EXCLUDED_VIOLATION;
  struct Case {
    const char* cert;
    ConfPairs pairs;  // when refused, the first is the refused one
    int as_read;
    bool written = false;
  };
  const Case cases[] = {
      {"abc", {{"excluded;DNS", ".b.c"}}, kOut, true},
      {"abc", {{"excluded;DNS", "_x.b.c"}}, X509_V_OK, true},
      {"abc", {{"permitted;DNS", ""}}, X509_V_OK, true},
      {"names", {{"excluded;email", "@example.com"}}, kOut, true},
      {"names", {{"excluded;email", ".com"}}, kOut, true},
      {"names", {{"excluded;email", "User@example.com"}}, kOut, true},
      {"names", {{"excluded;email", "\"a b\"@example.com"}}, X509_V_OK, true},
      {"names", {{"excluded;URI", ".example.com"}}, kOut, true},
      {"names", {{"permitted;URI", "www.example.com"}}, X509_V_OK, true},
      {"abc", {{"excluded;DNS", "b.c."}}, kSyntax},
      {"abc", {{"excluded;DNS", ".b.c."}}, kSyntax},
      {"abc", {{"excluded;DNS", "."}}, kSyntax},
      {"abc", {{"excluded;DNS", "b.c:443"}}, kSyntax},
      {"abc", {{"excluded;DNS", "b c"}}, kSyntax},
      {"abc", {{"excluded;DNS", "*.b.c"}}, kSyntax},
      {"abc", {{"permitted;DNS", "b.c."}}, kNotIn},
      {"abc", {{"permitted;DNS", "b.c."}, {"permitted;DNS", "b.c"}}, X509_V_OK},
      {"names", {{"excluded;email", "example.com."}}, kSyntax},
      {"names", {{"excluded;email", ".com."}}, kSyntax},
      {"names", {{"excluded;email", "User@example.com."}}, kSyntax},
      {"names", {{"excluded;email", "Us>er@example.com"}}, kSyntax},
      {"names", {{"excluded;email", "a b@example.com"}}, kSyntax},
      {"names", {{"excluded;email", "example.com>"}}, kSyntax},
      {"names", {{"excluded;email", "User@"}}, kSyntax},
      {"names", {{"excluded;email", ""}}, kSyntax},
      {"names", {{"permitted;email", "example.com."}}, kNotIn},
      {"names", {{"excluded;URI", "www.example.com."}}, kSyntax},
      {"names", {{"excluded;URI", ".example.com."}}, kSyntax},
      {"names", {{"excluded;URI", "www..example.com"}}, kSyntax},
      {"names", {{"excluded;URI", "www.example.com:8443"}}, kSyntax},
      {"names", {{"excluded;URI", "www.example.com/path"}}, kSyntax},
      {"names", {{"excluded;URI", "https://www.example.com"}}, kSyntax},
      {"names", {{"excluded;URI", "192.0.2.1"}}, kSyntax},
      {"names", {{"excluded;URI", ""}}, kSyntax},
      {"names", {{"permitted;URI", "www.example.com/"}}, kNotIn},
  };
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_nameConstraints);
  ASSERT_NE(m, nullptr);
  for (const Case& c : cases) {
    const std::string refused =
        std::string("name=") + c.pairs[0].first + ", value=" + c.pairs[0].second;
    SCOPED_TRACE(std::string(c.cert) + ": " + refused);
    X509* x = cert(c.cert);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(X509_check_ca(x), 0);
    TESSREL_STACK* vals = nullptr;
    for (const auto& [name, value] : c.pairs)
      ASSERT_EQ(X509V3_add_value(name, value.c_str(), &vals), 1);
    X509V3_CTX none{};
    ERR_clear_error();
    auto* written = static_cast<NAME_CONSTRAINTS*>(m->v2i(m, &none, vals));
    TESSREL_sk_pop_free(vals, conf_free);
    if (c.written) {
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(NAME_CONSTRAINTS_check(x, written), c.as_read);
    } else {
      EXPECT_EQ(written, nullptr);
      const char* data = nullptr;
      int flags = 0;
      const unsigned long e = ERR_peek_error_data(&data, &flags);
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_X509V3);
      EXPECT_EQ(ERR_GET_REASON(e), X509V3_R_INVALID_SYNTAX);
      EXPECT_EQ(std::string((flags & ERR_TXT_STRING) != 0 ? data : ""), refused);
    }
    NAME_CONSTRAINTS_free(written);
    ERR_clear_error();
    NAME_CONSTRAINTS* nc = constraints_as_read(c.pairs);
    ASSERT_NE(nc, nullptr);
    EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), c.as_read);
    NAME_CONSTRAINTS_free(nc);
  }
  // So through the extension's text form, as a CA's configuration gives it.
  ERR_clear_error();
  EXPECT_EQ(X509V3_EXT_conf_nid(nullptr, nullptr, NID_nameConstraints,
                                "permitted;DNS:good.test,excluded;email:bad.test."),
            nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), X509V3_R_INVALID_SYNTAX);
  ERR_clear_error();
  X509_EXTENSION* ex = X509V3_EXT_conf_nid(nullptr, nullptr, NID_nameConstraints,
                                           "permitted;DNS:good.test,excluded;email:bad.test");
  EXPECT_NE(ex, nullptr);
  X509_EXTENSION_free(ex);
}

TEST_F(NameConstraints, DirectoryNameSubtrees) {
  X509* x = cert("twomail");  // EMAIL=b@example.com, EMAIL=a@example.com, CN=twomail
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(X509_check_ca(x), 0);
  const X509_NAME* subject = X509_get_subject_name(x);
  // The subject's first entry as a base admits it; a longer or other base does not.
  X509_NAME* prefix = X509_NAME_dup(subject);
  X509_NAME_ENTRY_free(X509_NAME_delete_entry(prefix, 2));
  X509_NAME_ENTRY_free(X509_NAME_delete_entry(prefix, 1));
  X509_NAME* longer = X509_NAME_dup(subject);
  ASSERT_EQ(X509_NAME_add_entry_by_txt(longer, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("More"), -1, -1, 0),
            1);
  X509_NAME* other = X509_NAME_new();
  ASSERT_EQ(
      X509_NAME_add_entry_by_txt(other, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("twomail"), -1, -1, 0),
      1);
  X509_NAME* empty = X509_NAME_new();
  struct Case {
    const X509_NAME* base;
    bool permitted;
    int expected;
  };
  const Case cases[] = {
      {prefix, true, X509_V_OK},
      {subject, true, X509_V_OK},
      {longer, true, X509_V_ERR_PERMITTED_VIOLATION},
      {other, true, X509_V_ERR_PERMITTED_VIOLATION},
      {empty, true, X509_V_OK},
      {prefix, false, X509_V_ERR_EXCLUDED_VIOLATION},
      {other, false, X509_V_OK},
  };
  for (const Case& c : cases) {
    NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
    GENERAL_SUBTREE* sub = GENERAL_SUBTREE_new();
    ASSERT_EQ(GENERAL_NAME_set1_X509_NAME(&sub->base, c.base), 1);
    TESSREL_STACK*& list = c.permitted ? nc->permittedSubtrees : nc->excludedSubtrees;
    list = TESSREL_sk_new_null();
    ASSERT_EQ(TESSREL_sk_push(list, sub), 1);
    EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), c.expected);
    NAME_CONSTRAINTS_free(nc);
  }
  // The subject's e-mail attributes count as e-mail names.
  NAME_CONSTRAINTS* nc = constraints("permitted;email:example.net");
  EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), X509_V_ERR_PERMITTED_VIOLATION);
  NAME_CONSTRAINTS_free(nc);
  X509_NAME_free(prefix);
  X509_NAME_free(longer);
  X509_NAME_free(other);
  X509_NAME_free(empty);
}

TEST_F(NameConstraints, MinimumMaximumSyntaxAndTheWorkLimit) {
  X509* x = cert("abc");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(X509_check_ca(x), 0);
  NAME_CONSTRAINTS* nc = constraints("permitted;DNS:b.c, excluded;DNS:other.c");
  ASSERT_NE(nc, nullptr);
  auto* sub = static_cast<GENERAL_SUBTREE*>(TESSREL_sk_value(nc->permittedSubtrees, 0));
  sub->minimum = ASN1_INTEGER_new();
  ASSERT_EQ(ASN1_INTEGER_set(sub->minimum, 0), 1);
  EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), X509_V_OK);
  ASSERT_EQ(ASN1_INTEGER_set(sub->minimum, 1), 1);
  EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), X509_V_ERR_SUBTREE_MINMAX);
  ASSERT_EQ(ASN1_INTEGER_set(sub->minimum, 0), 1);
  sub->maximum = ASN1_INTEGER_new();
  EXPECT_EQ(NAME_CONSTRAINTS_check(x, nc), X509_V_ERR_SUBTREE_MINMAX);
  // A name type without subtrees never meets the bad subtree.
  X509* ip = cert("ip");
  ASSERT_EQ(X509_check_ca(ip), 0);
  EXPECT_EQ(NAME_CONSTRAINTS_check(ip, nc), X509_V_OK);
  NAME_CONSTRAINTS_free(nc);

  // An e-mail name without an at sign, and a URI without "//".
  X509* odd = X509_dup(cert("abc"));
  ASSERT_EQ(X509_check_ca(odd), 0);
  GENERAL_NAME* gen = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  ASSERT_EQ(ASN1_STRING_set(s, "no-at-sign", -1), 1);
  GENERAL_NAME_set0_value(gen, GEN_EMAIL, s);
  ASSERT_GT(TESSREL_sk_push(odd->altname, gen), 0);
  nc = constraints("permitted;email:example.com");
  EXPECT_EQ(NAME_CONSTRAINTS_check(odd, nc), X509_V_ERR_UNSUPPORTED_NAME_SYNTAX);
  NAME_CONSTRAINTS_free(nc);
  ASSERT_EQ(ASN1_STRING_set(s, "mailto:a@b.c", -1), 1);
  gen->type = GEN_URI;
  nc = constraints("permitted;URI:b.c");
  EXPECT_EQ(NAME_CONSTRAINTS_check(odd, nc), X509_V_ERR_UNSUPPORTED_NAME_SYNTAX);
  NAME_CONSTRAINTS_free(nc);
  // A backslash, which certtool's templates cannot carry, is no user information: a browser
  // takes it for '/' and so b.c for the host.
  ASSERT_EQ(ASN1_STRING_set(s, "https://b.c\\@other.c/", -1), 1);
  nc = constraints("excluded;URI:b.c");
  EXPECT_EQ(NAME_CONSTRAINTS_check(odd, nc), X509_V_ERR_UNSUPPORTED_NAME_SYNTAX);
  NAME_CONSTRAINTS_free(nc);

  // 2000 names under 600 subtrees pass the limit of 2^20 comparisons.
  while (TESSREL_sk_num(odd->altname) < 2000)
    ASSERT_GT(TESSREL_sk_push(odd->altname, GENERAL_NAME_dup(gen)), 0);
  std::string many;
  for (int i = 0; i < 600; ++i) many += "permitted;DNS:d" + std::to_string(i) + ".example, ";
  many += "permitted;DNS:b.c";
  nc = constraints(many.c_str());
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(NAME_CONSTRAINTS_check(odd, nc), X509_V_ERR_UNSPECIFIED);
  NAME_CONSTRAINTS_free(nc);
  X509_free(odd);
}

TEST_F(NameConstraints, CommonNamesThatReadAsHostNames) {
  NAME_CONSTRAINTS* nc = constraints("permitted;DNS:example.com");
  ASSERT_NE(nc, nullptr);
  struct Case {
    std::string cn;
    int expected;
  };
  const Case cases[] = {
      {"a.b.example.com", X509_V_OK},
      {"a.b.example.net", X509_V_ERR_PERMITTED_VIOLATION},
      {"under_score.example.net", X509_V_ERR_PERMITTED_VIOLATION},
      {"singlelabel", X509_V_OK},
      {"-a.example.net", X509_V_OK},
      {"a..example.net", X509_V_OK},
      {"a.-example.net", X509_V_OK},
      {"a-.example.net", X509_V_OK},
      {"a b.example.net", X509_V_OK},
      {"", X509_V_OK},
      // Wildcards and a trailing dot, which the host check honours.
      {"*.example.com", X509_V_OK},
      {"*.example.net", X509_V_ERR_PERMITTED_VIOLATION},
      {"f*.example.net", X509_V_ERR_PERMITTED_VIOLATION},
      {"a.example.com.", X509_V_ERR_UNSUPPORTED_NAME_SYNTAX},
      {"a.example.net.", X509_V_ERR_UNSUPPORTED_NAME_SYNTAX},
      {"a-.example.net.", X509_V_OK},
      {"singlelabel.", X509_V_OK},
      {std::string("a.example.net\0", 14), X509_V_ERR_PERMITTED_VIOLATION},  // trailing NUL
      {std::string("a\0.example.net", 14), X509_V_ERR_UNSUPPORTED_NAME_SYNTAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cn);
    X509* x = X509_dup(cert("cn_only"));
    X509_NAME* nm = X509_NAME_new();
    ASSERT_EQ(X509_NAME_add_entry_by_NID(nm, NID_commonName, V_ASN1_UTF8STRING,
                                         reinterpret_cast<const unsigned char*>(c.cn.data()),
                                         static_cast<int>(c.cn.size()), -1, 0),
              1);
    ASSERT_EQ(X509_set_subject_name(x, nm), 1);
    EXPECT_EQ(NAME_CONSTRAINTS_check_CN(x, nc), c.expected);
    X509_NAME_free(nm);
    X509_free(x);
  }
  NAME_CONSTRAINTS_free(nc);
}

TEST_F(NameConstraints, BuildErrorsAndPrinting) {
  ERR_clear_error();
  EXPECT_EQ(constraints("allowed;DNS:x.example"), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_INVALID_SYNTAX);
  EXPECT_EQ(constraints("permitted"), nullptr);
  EXPECT_EQ(constraints("permitted;IP:10.0.0.1"), nullptr);  // an address needs a mask here
  ERR_clear_error();

  NAME_CONSTRAINTS* nc = constraints(
      "permitted;DNS:.example.com, permitted;IP:10.0.0.0/255.0.0.0, excluded;email:a@b.example");
  ASSERT_NE(nc, nullptr);
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_nameConstraints);
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(m->i2r(m, nc, mem, 4), 1);
  std::string out;
  char buf[256];
  for (int n; (n = BIO_read(mem, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(out,
            "    Permitted:\n      DNS:.example.com\n      IP:10.0.0.0/255.0.0.0\n"
            "    Excluded:\n      email:a@b.example");
  BIO_free(mem);
  // The same records for the delegated and holder forms, and a DER round trip.
  EXPECT_NE(X509V3_EXT_get_nid(NID_delegatedNameConstraints), nullptr);
  EXPECT_NE(X509V3_EXT_get_nid(NID_holderNameConstraints), nullptr);
  const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), nullptr, NAME_CONSTRAINTS_it());
  ASSERT_GT(len, 0);
  std::vector<unsigned char> der(static_cast<size_t>(len));
  unsigned char* p = der.data();
  ASSERT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), &p, NAME_CONSTRAINTS_it()), len);
  const unsigned char* q = der.data();
  auto* back =
      reinterpret_cast<NAME_CONSTRAINTS*>(ASN1_item_d2i(nullptr, &q, len, NAME_CONSTRAINTS_it()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TESSREL_sk_num(back->permittedSubtrees), 2);
  EXPECT_EQ(TESSREL_sk_num(back->excludedSubtrees), 1);
  NAME_CONSTRAINTS_free(back);
  NAME_CONSTRAINTS_free(nc);
}

TEST_F(NameConstraints, CerttoolConstraintsDecodeAsWritten) {
  X509* ca = cert("nc_ip_ca");
  ASSERT_NE(ca, nullptr);
  ASSERT_EQ(X509_check_ca(ca), 1);
  ASSERT_NE(ca->nc, nullptr);
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_nameConstraints);
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(m->i2r(m, ca->nc, mem, 0), 1);
  std::string out;
  char buf[256];
  for (int n; (n = BIO_read(mem, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  BIO_free(mem);
  // The template's subtrees (certtool lists them as 192.0.2.0/24, 2001:db8::/32 and
  // 192.0.2.128/25).
  EXPECT_EQ(out,
            "Permitted:\n  IP:192.0.2.0/255.255.255.0\n"
            "  IP:2001:DB8:0:0:0:0:0:0/FFFF:FFFF:0:0:0:0:0:0\n"
            "Excluded:\n  IP:192.0.2.128/255.255.255.128");
}

}  // namespace
}  // namespace tsrl::test
