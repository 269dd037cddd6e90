// General names from configuration items and back to name/value pairs: every keyword, the
// "email:copy", "email:move" and "issuer:copy" forms against certtool-made certificates, test
// mode, directory names from a configuration section, other names from generator text, and
// the errors of bad items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "name_certs.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using NameText = NameCertTest;

// Has the void* signature TESSREL_sk_pop_free calls for each element, so a list goes together with
// the CONF_VALUE records it holds.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// The pairs of a list as "name=value".
std::vector<std::string> pairs(TESSREL_STACK* list) {
  std::vector<std::string> out;
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list, i));
    // A pair may have no value; it then lists as "name=", because building a std::string from a
    // null pointer is undefined. The name must not be null.
    out.push_back(std::string(v->name) + "=" + (v->value != nullptr ? v->value : ""));
  }
  return out;
}

// Builds names from "a:b, c:d" text with the record of nid in ctx.
GENERAL_NAMES* build(int nid, const char* text, X509V3_CTX* ctx) {
  // The record also goes back in as the first argument of its own v2i. The nid decides which
  // keywords apply: the tests use "email:copy" with subjectAltName and "issuer:copy" with
  // issuerAltName. The checks are EXPECT because ASSERT needs a function that returns void.
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  EXPECT_NE(m, nullptr);
  TESSREL_STACK* vals = X509V3_parse_list(text);
  EXPECT_NE(vals, nullptr);
  auto* gens = static_cast<GENERAL_NAMES*>(m->v2i(m, ctx, vals));
  // The parsed pairs are released whether or not v2i succeeded. The result belongs to the caller,
  // and null is the outcome the error cases look for.
  TESSREL_sk_pop_free(vals, conf_free);
  return gens;
}

std::vector<std::string> listed(GENERAL_NAMES* gens) {
  // With no list passed in, i2v_GENERAL_NAMES starts a new one, which is freed here once its text
  // is copied; gens stays with the caller.
  TESSREL_STACK* list = i2v_GENERAL_NAMES(nullptr, gens, nullptr);
  EXPECT_NE(list, nullptr);
  std::vector<std::string> out = pairs(list);
  TESSREL_sk_pop_free(list, conf_free);
  return out;
}

// Peeks at the newest error and leaves it queued, so a test has to clear the queue before the call
// it wants to judge.
unsigned long last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

TEST_F(NameText, EveryKeywordBuildsItsNameAndListsBack) {
  X509V3_CTX ctx{};
  // An empty context is enough, as no item here copies from a certificate or names a section. The
  // suffixes in "DNS.1" and "IP.2" only keep repeated keywords apart and do not show in the
  // result.
  GENERAL_NAMES* gens = build(NID_subjectAltName,
                              "DNS.1:www.example.com, email:a@example.com, URI:https://x.example/, "
                              "IP:192.0.2.1, IP.2:2001:db8::1, RID:1.2.3.4, RID:commonName, "
                              "otherName:1.3.6.1.5.5.7.8.9;UTF8:jo@example.com, "
                              "otherName:1.2.3.5;IA5:plain",
                              &ctx);
  ASSERT_NE(gens, nullptr);
  EXPECT_EQ(listed(gens), (std::vector<std::string>{
                              "DNS=www.example.com",
                              "email=a@example.com",
                              "URI=https://x.example/",
                              "IP Address=192.0.2.1",
                              "IP Address=2001:DB8:0:0:0:0:0:1",
                              "Registered ID=1.2.3.4",
                              "Registered ID=commonName",
                              "othername: SmtpUTF8Mailbox=jo@example.com",
                              "othername: 1.2.3.5=plain",
                          }));
  GENERAL_NAMES_free(gens);
}

TEST_F(NameText, EmailCopyAndMoveTakeTheSubjectsAddresses) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    // Moving deletes entries from the subject, so each round works on its own duplicate and the
    // fixture's certificate keeps its addresses for the next one.
    X509* subject = X509_dup(cert("twomail"));
    ASSERT_NE(subject, nullptr);
    X509V3_CTX ctx{};
    ctx.subject_cert = subject;
    const std::string text =
        std::string("DNS:a.example, IP:192.0.2.1, email:") + (move ? "move" : "copy");
    GENERAL_NAMES* gens = build(NID_subjectAltName, text.c_str(), &ctx);
    ASSERT_NE(gens, nullptr);
    // The subject's entries in encoding order (certtool writes the template's dn from its
    // last attribute, so b comes first).
    EXPECT_EQ(listed(gens),
              (std::vector<std::string>{"DNS=a.example", "IP Address=192.0.2.1",
                                        "email=b@example.com", "email=a@example.com"}));
    GENERAL_NAMES_free(gens);
    const X509_NAME* nm = X509_get_subject_name(subject);
    // The subject has three entries, two of them addresses at the front. A copy leaves 3 entries
    // with the first address at index 0; a move leaves 3 - 2 = 1 entry and the search finds
    // nothing, -1.
    EXPECT_EQ(X509_NAME_entry_count(nm), move ? 1 : 3);
    EXPECT_EQ(X509_NAME_get_index_by_NID(nm, NID_emailAddress, -1), move ? -1 : 0);
    X509_free(subject);
  }
  // Test mode copies nothing; without a subject the copy fails.
  X509V3_CTX test{};
  // The flag lets items be checked with no certificate at hand: "email:copy" is accepted without a
  // subject, and only the two literal names are in the list.
  test.flags = X509V3_CTX_TEST;
  GENERAL_NAMES* gens = build(NID_subjectAltName, "DNS:a.example, IP:192.0.2.1, email:copy", &test);
  ASSERT_NE(gens, nullptr);
  EXPECT_EQ(TESSREL_sk_num(gens), 2);
  GENERAL_NAMES_free(gens);
  // Without the test flag the missing subject fails the whole list, even though the DNS item
  // before it is good.
  X509V3_CTX none{};
  ERR_clear_error();
  EXPECT_EQ(build(NID_subjectAltName, "DNS:a.example, email:copy", &none), nullptr);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_NO_SUBJECT_DETAILS));
}

TEST_F(NameText, IssuerCopyTakesTheIssuersAlternativeNames) {
  X509V3_CTX ctx{};
  ctx.issuer_cert = cert("ip");
  // The copied names take the place of the "issuer:copy" item, so both addresses come before the
  // DNS name that follows it.
  GENERAL_NAMES* gens = build(NID_issuerAltName, "issuer:copy, DNS:after.example", &ctx);
  ASSERT_NE(gens, nullptr);
  EXPECT_EQ(listed(gens),
            (std::vector<std::string>{"IP Address=192.0.2.1", "IP Address=2001:DB8:0:0:0:0:0:1",
                                      "DNS=after.example"}));
  GENERAL_NAMES_free(gens);
  // An issuer without alternative names adds nothing; no issuer is an error.
  ctx.issuer_cert = cert("cn_only");
  // Success with nothing to copy is an empty list, not null; null is kept for failure.
  gens = build(NID_issuerAltName, "issuer:copy", &ctx);
  ASSERT_NE(gens, nullptr);
  EXPECT_EQ(TESSREL_sk_num(gens), 0);
  GENERAL_NAMES_free(gens);
  X509V3_CTX none{};
  ERR_clear_error();
  EXPECT_EQ(build(NID_issuerAltName, "issuer:copy", &none), nullptr);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_NO_ISSUER_DETAILS));
}

TEST_F(NameText, DirectoryNameFromASection) {
  CONF* conf = NCONF_new(nullptr);
  BIO* in = BIO_new(BIO_s_mem());
  const std::string text = "[dir]\nC = US\nO = Example\nCN = Dir Name\n";
  ASSERT_EQ(BIO_write(in, text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(NCONF_load_bio(conf, in, nullptr), 1);
  BIO_free(in);
  X509V3_CTX ctx{};
  // Gives the context the configuration in which "dirName:dir" looks up its section, so conf must
  // live until the last build call.
  X509V3_set_nconf(&ctx, conf);
  GENERAL_NAMES* gens = build(NID_subjectAltName, "dirName:dir", &ctx);
  ASSERT_NE(gens, nullptr);
  // Each line of the section becomes one entry of the name, in the order of the file.
  EXPECT_EQ(listed(gens), (std::vector<std::string>{"DirName=/C=US/O=Example/CN=Dir Name"}));
  GENERAL_NAMES_free(gens);
  ERR_clear_error();
  EXPECT_EQ(build(NID_subjectAltName, "dirName:missing", &ctx), nullptr);
  bool section = false;
  bool dirname = false;
  // The failure queues more than one error: the missing section and the directory name that could
  // not be built from it. last_reason would see only the newest, so the whole queue is drained and
  // each reason noted; ERR_get_error returns 0 when it is empty.
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    section = section || ERR_GET_REASON(e) == X509V3_R_SECTION_NOT_FOUND;
    dirname = dirname || ERR_GET_REASON(e) == X509V3_R_DIRNAME_ERROR;
  }
  EXPECT_TRUE(section && dirname);
  NCONF_free(conf);
}

TEST_F(NameText, BadItemsFailWithTheirReason) {
  struct Case {
    const char* text;
    int reason;
  };
  // "DNS" has no colon and so no value. 256 does not fit an address octet. In the last case one
  // bad item fails the list although the item before it is good.
  const Case cases[] = {
      {"X400Name:x", X509V3_R_UNSUPPORTED_OPTION},
      {"DNS", X509V3_R_MISSING_VALUE},
      {"RID:no-such-object-name", X509V3_R_BAD_OBJECT},
      {"IP:192.0.2.256", X509V3_R_BAD_IP_ADDRESS},
      {"IP:10.0.0.0/255.0.0.0", X509V3_R_BAD_IP_ADDRESS},  // a mask only in constraints
      {"otherName:1.2.3.4", X509V3_R_OTHERNAME_ERROR},
      {"otherName:1.2.3.4;BADTYPE:x", X509V3_R_OTHERNAME_ERROR},
      {"DNS:ok.example, IP:nonsense", X509V3_R_BAD_IP_ADDRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    X509V3_CTX ctx{};
    ERR_clear_error();
    EXPECT_EQ(build(NID_subjectAltName, c.text, &ctx), nullptr);
    EXPECT_EQ(last_reason(), static_cast<unsigned long>(c.reason));
  }
  // In name-constraint mode an IP item is an address and a mask.
  CONF_VALUE item{nullptr, const_cast<char*>("IP"), const_cast<char*>("10.0.0.0/255.0.0.0")};
  GENERAL_NAME* nc = v2i_GENERAL_NAME_ex(nullptr, nullptr, nullptr, &item, 1);
  ASSERT_NE(nc, nullptr);
  // Four octets of address followed by four of mask.
  EXPECT_EQ(ASN1_STRING_length(nc->d.iPAddress), 8);
  GENERAL_NAME_free(nc);
  ERR_clear_error();
  // Passing the type directly skips the keyword lookup, so the reason differs from the "X400Name"
  // case above: the type is refused, not the option.
  EXPECT_EQ(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_X400, "x", 0), nullptr);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_UNSUPPORTED_TYPE));
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
