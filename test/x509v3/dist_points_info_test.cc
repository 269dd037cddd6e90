// Distribution points, issuing distribution points and information access from configuration
// lists: their DER (typed from RFC 5280 sections 4.2.1.13, 4.2.2.1 and 5.2.5 by X.690), their
// printed and listed forms, the refusals of bad lists, and the OCSP responders of a certificate.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509v3.h"
#include "support/alloc_sweep.h"
#include "support/bio_test_util.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"
#include "x509v3/v3_conf_fixture.h"

namespace tsrl::test {
namespace {

// Writes the length as a single byte, so text must stay below 128 bytes. For example, ia5(0x82,
// "ocsp.example") gives 82 0c and the 12 characters.
std::string ia5(int tag, const std::string& text) {
  return bytes({tag, static_cast<int>(text.size())}) + text;
}

// Uses the short length form up to 127 bytes and 81 plus one length byte from 128 to 255; content
// of 130 bytes gets 81 82. Longer content would need a further form that is not written here.
std::string tlv(int tag, const std::string& content) {
  const int n = static_cast<int>(content.size());
  return (n < 128 ? bytes({tag, n}) : bytes({tag, 0x81, n})) + content;
}

// Every reason in the queue, emptying it, and whether the wanted one is among them.
bool queue_has(int reason) {
  bool seen = false;
  // Goes on after a match, because callers count on the queue being empty afterwards.
  for (unsigned long e; (e = ERR_get_error()) != 0;) seen = seen || ERR_GET_REASON(e) == reason;
  return seen;
}

// Has to stand before kFullName, which is computed from it at start-up, as objects in one source
// file are initialised in the order of their definitions. The URI has 22 bytes, so kFullName comes
// out as a0 1a a0 18 86 16 and the text, 28 bytes in all.
const std::string kCrlUri = "http://a.example/c.crl";
// DistributionPointName { fullName [0] { uniformResourceIdentifier [6] kCrlUri } }, [0] EXPLICIT.
const std::string kFullName = tlv(0xa0, tlv(0xa0, ia5(0x86, kCrlUri)));

constexpr char kSections[] =
    "[dp1]\nfullname = URI:http://a.example/c.crl\nreasons = keyCompromise, CACompromise\n"
    "CRLissuer = @issuers\nignored = x\n"
    "[issuers]\nemail = ca@example.com\n"
    "[both]\nfullname = URI:http://a.example/c.crl\nrelativename = rel1\n"
    "[badreason]\nreasons = keyCompromised\n"
    "[rel]\nrelativename = rel1\n"
    "[rel1]\nCN = a\n+O = b\n"
    "[rdns]\nrelativename = rel2\n"
    "[rel2]\nCN = a\nO = b\n"
    "[nosection]\nrelativename = missing\n";

// Supplies kSections as the database and keeps one context over it for calls that go straight to
// an extension method.
class V3DistPointsInfo : public V3ConfFixture {
 protected:
  V3DistPointsInfo() : V3ConfFixture(kSections) {}
  void SetUp() override {
    V3ConfFixture::SetUp();
    // Taken after the base SetUp, so that the context refers to a fixture that is already set up.
    ctx_ = ctx();
  }
  X509V3_CTX ctx_{};
};

TEST_F(V3DistPointsInfo, CrlDistributionPoints) {
  // Around the 28 bytes of kFullName come 30 1c for the point and 30 1e for the list.
  const std::string one = tlv(0x30, tlv(0x30, kFullName));
  EXPECT_EQ(build("crlDistributionPoints", "URI:http://a.example/c.crl"), one);
  EXPECT_EQ(printed(NID_crlDistributionPoints, one), "Full Name:\n  URI:" + kCrlUri + "\n");
  // Both extensions share one syntax, so the bytes must be equal.
  EXPECT_EQ(build("freshestCRL", "URI:http://a.example/c.crl"), one);
  // The section's reasons are bits 1 and 2.
  const std::string point = tlv(
      0x30, kFullName + bytes({0x81, 0x02, 0x05, 0x60}) + tlv(0xa2, ia5(0x81, "ca@example.com")));
  // In point, 81 02 05 60 is the reasons field: 5 unused bits, then 60, binary 01100000. The
  // second point has a name only, which shows that nothing carries over from the first.
  const std::string two = tlv(0x30, point + tlv(0x30, kFullName));
  // An entry without a colon names a section, while one with a type prefix is a name given in
  // place. Both kinds may stand in one list and keep their order.
  EXPECT_EQ(build("crlDistributionPoints", "dp1, URI:http://a.example/c.crl"), two);
  // Starting from indent 2, headings stand at 2 and their contents at 4.
  EXPECT_EQ(printed(NID_crlDistributionPoints, two, 2),
            "  Full Name:\n    URI:" + kCrlUri +
                "\n  Reasons:\n    Key Compromise, CA Compromise\n  CRL Issuer:\n"
                "    email:ca@example.com\n  Full Name:\n    URI:" +
                kCrlUri + "\n");
  // A relative name of one RDN with two entries, printed on one line.
  const std::string rel = build("crlDistributionPoints", "rel");
  // An empty string is what build gives for a refused value, so this stops before printing
  // nothing.
  ASSERT_FALSE(rel.empty());
  EXPECT_EQ(printed(NID_crlDistributionPoints, rel), "Relative Name:\n  CN = a + O = b\n");

  struct Refusal {
    const char* value;
    int reason;  // 0: no error entry of the list's own
  };
  const Refusal refusals[] = {
      {"both", X509V3_R_DISTPOINT_ALREADY_SET},
      {"badreason", 0},
      {"rdns", X509V3_R_INVALID_MULTIPLE_RDNS},
      {"nosection", X509V3_R_SECTION_NOT_FOUND},
      {"nowhere", X509V3_R_OPERATION_NOT_DEFINED},
      {"URL:http://a.example/", X509V3_R_UNSUPPORTED_OPTION},
  };
  // Calls the method directly. The by-name builder would add its own "error in extension" entry
  // and hide whether the method reported anything.
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_crlDistributionPoints);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.value);
    TESSREL_STACK* list = X509V3_parse_list(r.value);
    ASSERT_NE(list, nullptr);
    // Cleared after parsing, so that whatever is found later comes from v2i.
    ERR_clear_error();
    EXPECT_EQ(m->v2i(m, &ctx_, list), nullptr);
    // The list stays with the caller whether v2i succeeds or fails.
    TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
    if (r.reason == 0) {
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else if (r.reason != X509V3_R_OPERATION_NOT_DEFINED) {
      // Searches the whole queue, since the wanted reason need not be the newest entry.
      EXPECT_TRUE(queue_has(r.reason));
    }
    ERR_clear_error();
  }
}

// A configuration database of the caller's own, which may repeat a name within a section
// (a CONF database keeps only the last line of a name): every section is the one list.
TESSREL_STACK* own_section(void* db, const char*) { return static_cast<TESSREL_STACK*>(db); }
// Only the section lookup is set. With no release function, the section remains the test's own,
// and the test frees it.
constexpr X509V3_CONF_METHOD kOwnMethod = {nullptr, own_section, nullptr, nullptr};

// Feeds sections with repeated names through kOwnMethod and compares the DER of the result, or
// expects a refusal.
TEST_F(V3DistPointsInfo, RepeatedLinesOfASection) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> lines;
    std::string der;  // empty: refused
  };
  // The address has 14 bytes, so this is a2 10 81 0e and the text; the expected list puts 30 14 30
  // 12 in front.
  const std::string issuer = tlv(0xa2, ia5(0x81, "ca@example.com"));
  // Repeating CRLissuer is allowed, but reasons and the point's name may be given once. Unknown
  // names are skipped, as in [dp1], so the refusal of the last row shows that "fullname_2" is read
  // as a second full name.
  const Case cases[] = {
      // A later CRLissuer line replaces an earlier one.
      {{{"CRLissuer", "URI:http://old.example/"}, {"CRLissuer", "email:ca@example.com"}},
       tlv(0x30, tlv(0x30, issuer))},
      {{{"reasons", "keyCompromise"}, {"reasons", "superseded"}}, ""},
      {{{"fullname", "URI:http://a.example/c.crl"}, {"fullname_2", "URI:http://b.example/"}}, ""},
  };
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_crlDistributionPoints);
  for (const Case& c : cases) {
    TESSREL_STACK* section = nullptr;
    for (const auto& [name, value] : c.lines) ASSERT_EQ(X509V3_add_value(name, value, &section), 1);
    X509V3_CTX own{};
    // The database pointer is the stack itself, which own_section casts back; method and pointer
    // therefore have to be set together.
    own.db_meth = &kOwnMethod;
    own.db = section;
    // Any name without a colon would do, as own_section ignores which section is asked for.
    TESSREL_STACK* list = X509V3_parse_list("point");
    ERR_clear_error();
    void* v = m->v2i(m, &own, list);
    // Both lists go before the result is encoded, so the built points must hold copies and not
    // pointers into the configuration.
    TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
    TESSREL_sk_pop_free(section, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
    if (c.der.empty()) {
      EXPECT_EQ(v, nullptr);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(v, nullptr);
    X509_EXTENSION* ex = X509V3_EXT_i2d(NID_crlDistributionPoints, 0, v);
    ASSERT_NE(ex, nullptr);
    const ASN1_OCTET_STRING* d = X509_EXTENSION_get_data(ex);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->data), static_cast<size_t>(d->length)),
              c.der);
    X509_EXTENSION_free(ex);
    // Encoding does not take over v, so it is released separately through its method.
    tsrl_v3_value_free(m, v);
  }
  // Two reasons lines fail without an error entry of their own.
  TESSREL_STACK* section = nullptr;
  ASSERT_EQ(X509V3_add_value("reasons", "keyCompromise", &section), 1);
  ASSERT_EQ(X509V3_add_value("reasons", "superseded", &section), 1);
  X509V3_CTX own{};
  own.db_meth = &kOwnMethod;
  own.db = section;
  TESSREL_STACK* list = X509V3_parse_list("point");
  // Needed for the check below: an entry left by the set-up would look like one from v2i.
  ERR_clear_error();
  EXPECT_EQ(m->v2i(m, &own, list), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
  TESSREL_sk_pop_free(section, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
}

// Each row is built from text and compared as DER, then the expected DER is printed, so a fault in
// building cannot hide one in printing.
TEST_F(V3DistPointsInfo, IssuingDistributionPoint) {
  struct Case {
    const char* text;
    std::string der;  // empty: refused
    const char* shown;
  };
  // Flags are tagged booleans: the second row is 30 09 and three groups of 3 bytes, under tags 82,
  // 84 and 85, and "yes", "true" and "Y" all count as true. 83 02 06 40 has 6 unused bits and sets
  // bit 1. A FALSE flag is left out, since it is the default, so "onlyuser:FALSE" leaves an empty
  // SEQUENCE.
  const Case cases[] = {
      {"fullname:URI:http://a.example/c.crl, onlyuser:TRUE",
       tlv(0x30, kFullName + bytes({0x81, 0x01, 0xff})),
       "Full Name:\n  URI:http://a.example/c.crl\nOnly User Certificates\n"},
      {"onlyCA:yes, indirectCRL:true, onlyAA:Y",
       bytes({0x30, 0x09, 0x82, 0x01, 0xff, 0x84, 0x01, 0xff, 0x85, 0x01, 0xff}),
       "Only CA Certificates\nIndirect CRL\nOnly Attribute Certificates\n"},
      {"onlysomereasons:keyCompromise", bytes({0x30, 0x04, 0x83, 0x02, 0x06, 0x40}),
       "Only Some Reasons:\n  Key Compromise\n"},
      {"onlyuser:FALSE", bytes({0x30, 0x00}), "<EMPTY>\n"},
      {"bogus:1", "", nullptr},
      {"onlyuser:maybe", "", nullptr},
      {"onlysomereasons:keyCompromise, onlysomereasons:superseded", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused value makes build return an empty string, which equals the empty der of that row.
    EXPECT_EQ(build("issuingDistributionPoint", c.text), c.der);
    if (c.der.empty()) {
      // Here a refusal must leave an error entry, unlike the reasons of a distribution point,
      // which can fail silently.
      EXPECT_NE(ERR_peek_error(), 0u);
      ERR_clear_error();
      continue;
    }
    EXPECT_EQ(printed(NID_issuingDistributionPoint, c.der), c.shown);
  }
  // Goes around the builder once more, so that the newest entry is the method's own, with the
  // offending pair as its text.
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_issuingDistributionPoint);
  TESSREL_STACK* list = X509V3_parse_list("bogus:1");
  EXPECT_EQ(m->v2i(m, &ctx_, list), nullptr);
  TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_INVALID_NAME);
  const char* data = nullptr;
  int flags = 0;
  // Only peeks: the text belongs to the queue entry and has to be compared before the queue is
  // cleared.
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data, "name=bogus, value=1");
  ERR_clear_error();
}

TEST_F(V3DistPointsInfo, InformationAccessAndOcspResponders) {
  // Encodes 1.3.6.1.5.5.7.48.1: 2b is 1 * 40 + 3 and 30 is 48. ca_oid differs in the last arc
  // only.
  const std::string ocsp_oid = bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x30, 0x01});
  const std::string ca_oid = bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x30, 0x02});
  // The four entries take 34, 37, 26 and 34 bytes, 131 together, so the outer length is written as
  // 81 83.
  const std::string der = tlv(0x30, tlv(0x30, ocsp_oid + ia5(0x86, "http://ocsp.example/")) +
                                        tlv(0x30, ca_oid + ia5(0x86, "http://a.example/ca.crt")) +
                                        tlv(0x30, ocsp_oid + ia5(0x82, "ocsp.example")) +
                                        tlv(0x30, ocsp_oid + ia5(0x86, "http://ocsp.example/")));
  // Each entry is a method, a semicolon and a name. The dotted form in the third one must encode
  // just like the short name OCSP.
  EXPECT_EQ(build("authorityInfoAccess",
                  "OCSP;URI:http://ocsp.example/, caIssuers;URI:http://a.example/ca.crt, "
                  "1.3.6.1.5.5.7.48.1;DNS:ocsp.example, OCSP;URI:http://ocsp.example/"),
            der);
  // The dotted method prints under its name again, and no line break follows the last entry.
  EXPECT_EQ(printed(NID_authorityInfoAccess, der, 4),
            "    OCSP - URI:http://ocsp.example/\n    CA Issuers - URI:http://a.example/ca.crt\n"
            "    OCSP - DNS:ocsp.example\n    OCSP - URI:http://ocsp.example/");
  EXPECT_EQ(build("subjectInfoAccess", "caRepository;URI:http://a.example/repo/"),
            tlv(0x30, tlv(0x30, bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x30, 0x05}) +
                                    ia5(0x86, "http://a.example/repo/"))));
  EXPECT_EQ(printed(NID_subjectInfoAccess, bytes({0x30, 0x00})), "<EMPTY>\n");

  // The certificate's responders: the OCSP URIs once each, not the DNS name or the CA issuer.
  X509* x = X509_new();
  ASSERT_NE(x, nullptr);
  X509_EXTENSION* ex = X509V3_EXT_nconf(conf_, &ctx_, "authorityInfoAccess",
                                        "OCSP;URI:http://ocsp.example/, "
                                        "OCSP;DNS:ocsp.example, OCSP;URI:http://b.example/, "
                                        "caIssuers;URI:http://a.example/ca.crt, "
                                        "OCSP;URI:http://ocsp.example/");
  ASSERT_NE(ex, nullptr);
  // Without the extension the answer is null, not an empty list.
  EXPECT_EQ(X509_get1_ocsp(x), nullptr);
  ASSERT_EQ(X509_add_ext(x, ex, -1), 1);
  // The certificate has its own copy, so ex can go before the responders are read.
  X509_EXTENSION_free(ex);
  TESSREL_STACK* ocsp = X509_get1_ocsp(x);
  ASSERT_NE(ocsp, nullptr);
  // Of five entries, three are OCSP URIs and two of those are equal. The two left keep the order
  // in which they first appear.
  ASSERT_EQ(TESSREL_sk_num(ocsp), 2);
  EXPECT_STREQ(static_cast<const char*>(TESSREL_sk_value(ocsp, 0)), "http://ocsp.example/");
  EXPECT_STREQ(static_cast<const char*>(TESSREL_sk_value(ocsp, 1)), "http://b.example/");
  // The strings and the stack are the caller's, and this one call releases both.
  X509_email_free(ocsp);
  X509_free(x);

  struct Refusal {
    const char* text;
    int reason;
    const char* data;
  };
  // Each row breaks another part of an entry: the semicolon, the method, the type of name, and the
  // value after it.
  const Refusal refusals[] = {
      {"OCSPURI:http://ocsp.example/", X509V3_R_INVALID_SYNTAX, nullptr},
      {"nosuch;URI:http://ocsp.example/", X509V3_R_BAD_OBJECT, "value=nosuch"},
      {"OCSP;URL:http://ocsp.example/", X509V3_R_UNSUPPORTED_OPTION, "name=URL"},
      {"OCSP;URI", X509V3_R_MISSING_VALUE, nullptr},
  };
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_authorityInfoAccess);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    TESSREL_STACK* list = X509V3_parse_list(r.text);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(m->v2i(m, &ctx_, list), nullptr);
    TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), r.reason);
    // Rows with null data have only their reason checked.
    if (r.data != nullptr) {
      const char* data = nullptr;
      int flags = 0;
      ERR_peek_last_error_data(&data, &flags);
      EXPECT_STREQ(data, r.data);
    }
    ERR_clear_error();
  }
}

// Both list forms of the information access under refused allocations: every refusal is a
// reported failure, the names with their method's text included, and nothing leaks.
TEST_F(V3DistPointsInfo, InformationAccessUnderRefusedAllocations) {
  const char* text = "OCSP;URI:http://ocsp.example/responder, caIssuers;URI:http://a.example/ca";
  // Built before any allocation is refused, so that both sweeps have a known good value to work
  // from and compare with.
  const std::string der = build("authorityInfoAccess", text);
  ASSERT_FALSE(der.empty());
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_authorityInfoAccess);
  ASSERT_NE(m, nullptr);
  const auto conf_free = [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); };

  // The callback returns false when a step reports failure and true after a complete run. The
  // checks inside are reached only with a list in hand, so a list with a missing entry or text
  // fails them instead of passing as a refusal.
  SweepResult r = alloc_sweep([&] {
    // Set anew in each run, because decoding advances the pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), m->it());
    if (value == nullptr) return false;
    TESSREL_STACK* list = m->i2v(m, value, nullptr);
    // Freed before the list is looked at: this avoids a leak when list is null, and it means the
    // list's strings must be copies.
    ASN1_item_free(value, m->it());
    if (list == nullptr) return false;
    EXPECT_EQ(TESSREL_sk_num(list), 2);
    const auto* first = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list, 0));
    EXPECT_STREQ(first->name, "OCSP - URI");
    EXPECT_STREQ(first->value, "http://ocsp.example/responder");
    TESSREL_sk_pop_free(list, conf_free);
    return true;
  });
  // If no run had failed, the sweep would have refused nothing and the test would show nothing.
  EXPECT_GT(r.failed_runs, 0);

  X509V3_CTX c = ctx();
  r = alloc_sweep([&] {
    TESSREL_STACK* list = X509V3_parse_list(text);
    if (list == nullptr) return false;
    void* value = m->v2i(m, &c, list);
    // Released before value is checked, so one call covers both outcomes.
    TESSREL_sk_pop_free(list, conf_free);
    if (value == nullptr) return false;
    unsigned char* out = nullptr;
    const int n = ASN1_item_i2d(static_cast<ASN1_VALUE*>(value), &out, m->it());
    // The encoding is separate memory, so the value can go before n is checked.
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), m->it());
    if (n <= 0) return false;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), der);
    TSRL_free(out);
    return true;
  });
  EXPECT_GT(r.failed_runs, 0);
}

// An indent beyond any page is capped as the other printers cap theirs: the call returns, the
// lines of a value keep to 128 leading spaces, and a list's lines go at most 4 deeper.
TEST_F(V3DistPointsInfo, HugeIndentsAreCapped) {
  const std::string ocsp_oid = bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x30, 0x01});
  const std::string der = tlv(0x30, tlv(0x30, ocsp_oid + ia5(0x86, "http://ocsp.example/")) +
                                        tlv(0x30, ocsp_oid + ia5(0x82, "ocsp.example")));
  const std::string line1 = std::string(128, ' ') + "OCSP - URI:http://ocsp.example/\n";
  const std::string line2 = std::string(128, ' ') + "OCSP - DNS:ocsp.example";
  // 128 is the cap itself and 129 the first value past it; at INT_MAX, adding even 1 to the indent
  // would overflow an int.
  for (int indent : {128, 129, 100000, INT_MAX}) {
    SCOPED_TRACE(indent);
    EXPECT_EQ(printed(NID_authorityInfoAccess, der, indent), line1 + line2);
  }
  // A whole list with a title: its names 4 deeper than the title, without overflowing.
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(der.data()),
                                    static_cast<int>(der.size())));
  X509_EXTENSION* ex = X509_EXTENSION_create_by_NID(nullptr, NID_authorityInfoAccess, 0, data);
  ASN1_OCTET_STRING_free(data);
  TESSREL_STACK* exts = TESSREL_sk_new_null();
  // The stack takes the pointer itself, so ex is freed with exts at the end and not on its own.
  TESSREL_sk_push(exts, ex);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(X509V3_extensions_print(out, "Extensions", exts, 0, INT_MAX), 1);
  const std::string listed = bio::drain(out);
  BIO_free(out);
  // The title is capped at 128 and the names stand at 132, while the value lines go back to 128,
  // because the value's printer applies the cap to the deeper indent it is given.
  EXPECT_EQ(listed, std::string(128, ' ') + "Extensions:\n" + std::string(132, ' ') +
                        "Authority Information Access: \n" + line1 + line2 + "\n");
  TESSREL_sk_pop_free(exts, [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
}

}  // namespace
}  // namespace tsrl::test

namespace tsrl::test {
namespace {

// Every truncation of these values is refused, and every one-byte change either is refused or
// decodes to a value that encodes again; nothing leaks (the fixture counts the blocks).
TEST_F(V3DistPointsInfo, TruncatedAndMutatedValues) {
  const std::string ocsp = bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x30, 0x01});
  const std::string ppl = bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x15, 0x00});
  struct Value {
    int nid;
    std::string der;
  };
  // The values differ in shape: nested explicit tags, tagged flags and bit strings, object
  // identifiers, integers, and octet strings. A changed byte therefore reaches different parts of
  // the decoder.
  const Value values[] = {
      {NID_crlDistributionPoints, tlv(0x30, tlv(0x30, kFullName + bytes({0x81, 0x02, 0x05, 0x60}) +
                                                          tlv(0xa2, ia5(0x81, "ca@example.com"))))},
      {NID_issuingDistributionPoint,
       tlv(0x30, kFullName + bytes({0x81, 0x01, 0xff, 0x83, 0x02, 0x06, 0x40}))},
      {NID_authorityInfoAccess, tlv(0x30, tlv(0x30, ocsp + ia5(0x86, "http://ocsp.example/")))},
      {NID_proxyCertInfo,
       tlv(0x30, bytes({0x02, 0x01, 0x01}) + tlv(0x30, ppl + bytes({0x04, 0x02, 'A', 'B'})))},
      {NID_SXNetID,
       tlv(0x30, bytes({0x02, 0x01, 0x00}) +
                     tlv(0x30, tlv(0x30, bytes({0x02, 0x01, 0x01}) + ia5(0x04, "u"))))},
      {NID_tlsfeature, bytes({0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x11})},
  };
  for (const Value& v : values) {
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(v.nid);
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(OBJ_nid2sn(v.nid));
    // Gives a value the caller must free, or null. The cursor p is local, since decoding moves it
    // and der is left as it was.
    auto decode = [&](const std::string& der) -> void* {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      return ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), m->it());
    };
    // The unchanged value has to decode first; otherwise the refusals below would prove nothing
    // about the cut.
    void* whole = decode(v.der);
    ASSERT_NE(whole, nullptr);
    tsrl_v3_value_free(m, whole);
    // Runs from no bytes at all to one byte short of the full value.
    for (size_t n = 0; n < v.der.size(); ++n) {
      EXPECT_EQ(decode(v.der.substr(0, n)), nullptr) << n;
      ERR_clear_error();
    }
    for (size_t i = 0; i < v.der.size(); ++i) {
      // Flips the lowest bit, the highest bit and the whole byte. A length of 06 becomes 07, one
      // too long; 86, a long form; and f9.
      for (int flip : {0x01, 0x80, 0xff}) {
        std::string bad = v.der;
        bad[i] = static_cast<char>(bad[i] ^ flip);
        void* value = decode(bad);
        if (value != nullptr) {
          X509_EXTENSION* ex = X509V3_EXT_i2d(v.nid, 0, value);
          // Only success is required. The bytes are not compared, because a changed value may be
          // encoded differently from the way it was read.
          EXPECT_NE(ex, nullptr) << i;
          X509_EXTENSION_free(ex);
          tsrl_v3_value_free(m, value);
        }
        // Refused and accepted changes alike end with an empty queue, so entries do not pile up
        // over the loop.
        ERR_clear_error();
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test
