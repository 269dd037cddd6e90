// Proxy certificate information, Strong Extranet IDs and the TLS feature list: their DER (typed
// from RFC 3820 section 3.8 and RFC 7633 section 6 by X.690), the configuration text with its
// refusals, the policy-file rules, the printed forms and the zone functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509v3.h"
#include "support/bio_test_util.h"
#include "support/err_peek.h"
#include "support/peer_tool.h"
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

// id-ppl-anyLanguage, id-ppl-inheritAll, id-ppl-independent: 1.3.6.1.5.5.7.21.{0,1,2}.
std::string ppl_oid(int last) { return bytes({0x06, 0x08, 0x2b, 6, 1, 5, 5, 7, 0x15, last}); }

// Sections that the tests reach with `@name`. In [zones] the name is the zone number and the value
// the user, and 0x10 is zone 16. In [features] the names f1 and f2 only label the entries; the
// features are the values. The path length in [badlen] is not a number, so it must be refused.
constexpr char kSections[] =
    "[indep]\nlanguage = id-ppl-independent\npathlen = 0\n"
    "[badlen]\npathlen = many\n"
    "[zones]\n1 = alice\n0x10 = bob\n"
    "[features]\nf1 = status_request\nf2 = 17\n";

// Loads `kSections` through the base fixture, so that text such as `@indep` finds its section in
// the tests below.
class V3ProxyExtranetFeature : public V3ConfFixture {
 protected:
  V3ProxyExtranetFeature() : V3ConfFixture(kSections) {}
};

TEST_F(V3ProxyExtranetFeature, ProxyCertInfoFromText) {
  struct Case {
    const char* text;
    std::string der;  // empty: refused
    int reason;
    const char* data;  // part of the error data
  };
  // The sequence length 0x0e is 14: ten bytes for the language object and four for the octet
  // string holding "AB".
  const std::string any_ab = bytes({0x30, 0x0e}) + ppl_oid(0) + bytes({0x04, 0x02, 'A', 'B'});
  // An absent pathlen leaves the INTEGER out, while 0 is encoded. Several policy items join into
  // one octet string: text AB and hex 43:44 give "ABCD". The first row's length 0x13 is 19, three
  // bytes for the path length and 16 for `any_ab`. A language that allows no policy is refused
  // even when the policy comes first in the text.
  const Case cases[] = {
      {"language:id-ppl-anyLanguage, pathlen:1, policy:text:AB",
       bytes({0x30, 0x13, 0x02, 0x01, 0x01}) + any_ab, 0, nullptr},
      {"language:id-ppl-anyLanguage,policy:text:AB", bytes({0x30, 0x10}) + any_ab, 0, nullptr},
      {"language:1.3.6.1.5.5.7.21.0, policy:text:AB, policy:hex:43:44",
       bytes({0x30, 0x12, 0x30, 0x10}) + ppl_oid(0) + bytes({0x04, 0x04, 'A', 'B', 'C', 'D'}), 0,
       nullptr},
      {"@indep", bytes({0x30, 0x0f, 0x02, 0x01, 0x00, 0x30, 0x0a}) + ppl_oid(2), 0, nullptr},
      {"language:id-ppl-inheritAll, pathlen:0x10",
       bytes({0x30, 0x0f, 0x02, 0x01, 0x10, 0x30, 0x0a}) + ppl_oid(1), 0, nullptr},
      {"language:id-ppl-inheritAll, policy:text:x", "",
       X509V3_R_POLICY_WHEN_PROXY_LANGUAGE_REQUIRES_NO_POLICY, ""},
      {"policy:text:x, language:id-ppl-independent", "",
       X509V3_R_POLICY_WHEN_PROXY_LANGUAGE_REQUIRES_NO_POLICY, ""},
      {"pathlen:1, policy:text:AB", "", X509V3_R_NO_PROXY_CERT_POLICY_LANGUAGE_DEFINED, ""},
      {"language:id-ppl-anyLanguage, policy:base64:QUI=", "", X509V3_R_INCORRECT_POLICY_SYNTAX_TAG,
       "section:<NULL>,name:policy,value:base64:QUI="},
      {"language:id-ppl-anyLanguage, language:id-ppl-anyLanguage", "",
       X509V3_R_POLICY_LANGUAGE_ALREADY_DEFINED, ",name:language,value:id-ppl-anyLanguage"},
      {"language:no-such-language", "", X509V3_R_INVALID_OBJECT_IDENTIFIER,
       ",name:language,value:no-such-language"},
      {"language:id-ppl-anyLanguage, pathlen:1, pathlen:2", "",
       X509V3_R_POLICY_PATH_LENGTH_ALREADY_DEFINED, ",name:pathlen,value:2"},
      {"language:id-ppl-anyLanguage, @badlen", "", X509V3_R_POLICY_PATH_LENGTH,
       "section:badlen,name:pathlen,value:many"},
      {"language", "", X509V3_R_INVALID_PROXY_POLICY_SETTING, ",name:language,value:<NULL>"},
      {"@nosuch", "", X509V3_R_INVALID_SECTION, ",name:@nosuch,value:<NULL>"},
      {"language:id-ppl-anyLanguage, policy:hex:4g", "", 0, ",name:policy,value:hex:4g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // `build` gives an empty string for refused text, which is what the empty `der` of a row
    // stands for.
    const std::string der = build("proxyCertInfo", c.text);
    EXPECT_EQ(der, c.der);
    if (c.der.empty()) {
      if (c.reason != 0) {
        // The extension layer reports its own failure last; find the value's reason before it.
        bool seen = false;
        const char* data = nullptr;
        int flags = 0;
        std::string all_data;
        // Takes errors off the queue, oldest first, until it is empty, and joins their text data,
        // because the reason and the data wanted may sit below the newest error.
        for (unsigned long e; (e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags));) {
          if (ERR_GET_REASON(e) == c.reason) seen = true;
          // The flag tells that the data is text and may be appended as a C string.
          if (data != nullptr && (flags & ERR_TXT_STRING)) all_data += data;
        }
        EXPECT_TRUE(seen);
        // An empty `data` column is found in any string, so those rows check the reason only.
        EXPECT_NE(all_data.find(c.data), std::string::npos) << all_data;
      }
      ERR_clear_error();
    }
  }
}

// The file names are relative, so the test moves the whole process into dir/sub and must go back
// at the end.
TEST_F(V3ProxyExtranetFeature, ProxyPolicyFiles) {
  // The files lie in dir/sub, the current directory, and one more outside it in dir.
  TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  dir.write("outside.txt", "EF");
  dir.write("sub/policy.txt", "CD");
  dir.write("sub/empty.txt", "");
  // 64 * 1024 + 1 is 65537 bytes, one more than the limit, so a check that is off by one would
  // show here.
  dir.write("sub/big.txt", std::string(64 * 1024 + 1, 'x'));
  dir.write("sub/chunks.txt", std::string(5000, 'y'));
  // With a null buffer `getcwd` allocates the path itself, which is why it is released with plain
  // `free` below.
  char* here = getcwd(nullptr, 0);
  ASSERT_NE(here, nullptr);
  ASSERT_EQ(chdir((dir.path() + "/sub").c_str()), 0);
  // Empties the error queue and returns its reasons, so each call sees only what was raised since
  // the queue was last emptied.
  auto reasons = [] {
    std::vector<int> r;
    for (unsigned long e; (e = ERR_get_error()) != 0;) r.push_back(ERR_GET_REASON(e));
    return r;
  };
  auto has = [](const std::vector<int>& r, int reason) {
    return std::find(r.begin(), r.end(), reason) != r.end();
  };
  const std::string lang = "language:id-ppl-anyLanguage, ";
  auto pol = [&](const std::string& policies) { return lang + policies; };
  // Without the context's flag no file is read at all.
  EXPECT_EQ(build("proxyCertInfo", pol("policy:file:policy.txt").c_str()), "");
  EXPECT_TRUE(has(reasons(), X509V3_R_INVALID_PROXY_POLICY_SETTING));
  const int allow = X509V3_CTX_ALLOW_POLICY_FILE;
  // File content is appended to the text before it, just like the text and hex forms: "AB" and the
  // file's "CD" give four bytes.
  EXPECT_EQ(build("proxyCertInfo", pol("policy:text:AB, policy:file:policy.txt").c_str(), allow),
            bytes({0x30, 0x12, 0x30, 0x10}) + ppl_oid(0) + bytes({0x04, 0x04, 'A', 'B', 'C', 'D'}));
  const std::string chunks = build("proxyCertInfo", pol("policy:file:chunks.txt").c_str(), allow);
  // Both sequences and the octet string hold more than 255 bytes, so each header takes four bytes.
  // With ten for the language object the total is 4 + 4 + 10 + 4 + 5000 = 5022.
  EXPECT_EQ(chunks.size(), 4u + 4u + 10u + 4u + 5000u);
  EXPECT_EQ(chunks.substr(chunks.size() - 5000), std::string(5000, 'y'));
  // Names that leave the current directory, and files above the size limit, are refused
  // although they exist.
  for (const std::string& name :
       {dir.path() + "/outside.txt", std::string("../outside.txt"), std::string("./../outside.txt"),
        std::string("Varkel:outside.txt"), std::string("big.txt")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(build("proxyCertInfo", pol("policy:file:" + name).c_str(), allow), "");
    EXPECT_TRUE(has(reasons(), X509V3_R_INVALID_PROXY_POLICY_SETTING));
  }
  // This name is acceptable, so the failure comes from opening the file and carries a BIO reason
  // instead of the policy setting one.
  EXPECT_EQ(build("proxyCertInfo", pol("policy:file:missing.txt").c_str(), allow), "");
  EXPECT_TRUE(has(reasons(), ERR_R_BIO_LIB));
  // An empty file is refused rather than giving an empty policy.
  EXPECT_EQ(build("proxyCertInfo", pol("policy:file:empty.txt").c_str(), allow), "");
  ERR_clear_error();
  // Leaves the temporary directory before `dir` goes out of scope.
  ASSERT_EQ(chdir(here), 0);
  free(here);
}

TEST_F(V3ProxyExtranetFeature, ProxyCertInfoPrintsAndRoundTrips) {
  const std::string der = bytes({0x30, 0x13, 0x02, 0x01, 0x01, 0x30, 0x0e}) + ppl_oid(0) +
                          bytes({0x04, 0x02, 'A', 'B'});
  // The indent of 4 applies to each printed line, and the path length appears as hex digits.
  EXPECT_EQ(printed(NID_proxyCertInfo, der, 4),
            "    Path Length Constraint: 01\n    Policy Language: Any language\n"
            "    Policy Text: AB");
  // Without a path length the text says "infinite", and without a policy the Policy Text line is
  // left out.
  EXPECT_EQ(printed(NID_proxyCertInfo, bytes({0x30, 0x0c, 0x30, 0x0a}) + ppl_oid(1)),
            "Path Length Constraint: infinite\nPolicy Language: Inherit all");
  // Decoding moves this pointer forward, so it is a separate variable and is set again for each
  // input below.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PROXY_CERT_INFO_EXTENSION* pci =
      d2i_PROXY_CERT_INFO_EXTENSION(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(pci, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(pci->pcPathLengthConstraint), 1);
  EXPECT_EQ(OBJ_obj2nid(pci->proxyPolicy->policyLanguage), NID_id_ppl_anyLanguage);
  // A null output pointer makes the encoder allocate the buffer, which the caller then releases
  // with `TSRL_free`.
  unsigned char* enc = nullptr;
  const int n = i2d_PROXY_CERT_INFO_EXTENSION(pci, &enc);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(enc), static_cast<size_t>(n)), der);
  TSRL_free(enc);
  PROXY_CERT_INFO_EXTENSION_free(pci);
  // A missing policy language, a truncation and a wrong inner tag are refused.
  for (const std::string& bad :
       {bytes({0x30, 0x03, 0x02, 0x01, 0x01}), der.substr(0, der.size() - 1),
        bytes({0x30, 0x05, 0x30, 0x03, 0x04, 0x01, 0x41})}) {
    p = reinterpret_cast<const unsigned char*>(bad.data());
    EXPECT_EQ(d2i_PROXY_CERT_INFO_EXTENSION(nullptr, &p, static_cast<long>(bad.size())), nullptr);
    ERR_clear_error();
  }
}

TEST_F(V3ProxyExtranetFeature, ExtranetZones) {
  // Starts as null: the first successful add creates the structure, with version 0, and stores it
  // here.
  SXNET* sx = nullptr;
  ASSERT_EQ(SXNET_add_id_asc(&sx, "1", "alice", -1), 1);
  ASSERT_NE(sx, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(sx->version), 0);
  // The length 2 stores only "bo" of "bob"; -1 elsewhere takes the string up to its NUL.
  ASSERT_EQ(SXNET_add_id_ulong(&sx, 0x10, "bob", 2), 1);
  const std::string user64(64, 'u');
  // 64 bytes is the longest user accepted; the same string with one more byte is refused below.
  ASSERT_EQ(SXNET_add_id_asc(&sx, "0x20", user64.c_str(), -1), 1);
  // Failures leave the list as it was.
  EXPECT_EQ(SXNET_add_id_asc(&sx, "1", "carol", -1), 0);
  EXPECT_EQ(last_reason(), X509V3_R_DUPLICATE_ZONE_ID);
  // Zones compare as numbers, so 16 collides with the entry added as 0x10.
  EXPECT_EQ(SXNET_add_id_ulong(&sx, 16, "carol", -1), 0);
  EXPECT_EQ(last_reason(), X509V3_R_DUPLICATE_ZONE_ID);
  EXPECT_EQ(SXNET_add_id_asc(&sx, "2", (user64 + "u").c_str(), -1), 0);
  EXPECT_EQ(last_reason(), X509V3_R_USER_TOO_LONG);
  EXPECT_EQ(SXNET_add_id_asc(&sx, "two", "x", -1), 0);
  EXPECT_EQ(last_reason(), X509V3_R_ERROR_CONVERTING_ZONE);
  EXPECT_EQ(SXNET_add_id_INTEGER(&sx, nullptr, "x", -1), 0);
  EXPECT_EQ(last_reason(), X509V3_R_INVALID_NULL_ARGUMENT);
  ERR_clear_error();
  // Only the three successful adds count; none of the refused ones left a partial entry.
  EXPECT_EQ(TESSREL_sk_num(sx->ids), 3);

  const ASN1_OCTET_STRING* u = SXNET_get_id_asc(sx, "16");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(u->data), static_cast<size_t>(u->length)),
            "bo");
  // Compares pointers: both lookups return the same string object rather than a fresh copy, so the
  // test does not free it.
  EXPECT_EQ(SXNET_get_id_ulong(sx, 1), SXNET_get_id_asc(sx, "1"));
  EXPECT_EQ(SXNET_get_id_ulong(sx, 32)->length, 64);
  EXPECT_EQ(SXNET_get_id_ulong(sx, 2), nullptr);
  // Null has two meanings here: a valid zone that is not in the list, as with 2 above, and text
  // that is no number, which also raises an error.
  EXPECT_EQ(SXNET_get_id_asc(sx, "zone"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_ERROR_CONVERTING_ZONE);
  ERR_clear_error();

  // SEQUENCE { version 0, SEQUENCE OF { { 1, "alice" }, { 16, "bo" }, { 32, 64 x 'u' } } }.
  unsigned char* enc = nullptr;
  const int n = i2d_SXNET(sx, &enc);
  // The entries take 12, 9 and 71 bytes, together 92 or 0x5c. With the two-byte header of that
  // list and three bytes for the version the outer length is 97 or 0x61.
  const std::string der =
      bytes({0x30, 0x61, 0x02, 0x01, 0x00, 0x30, 0x5c, 0x30, 0x0a, 0x02, 0x01, 0x01,
             0x04, 0x05, 'a',  'l',  'i',  'c',  'e',  0x30, 0x07, 0x02, 0x01, 0x10,
             0x04, 0x02, 'b',  'o',  0x30, 0x45, 0x02, 0x01, 0x20, 0x04, 0x40}) +
      user64;
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(enc), static_cast<size_t>(n)), der);
  TSRL_free(enc);
  SXNET_free(sx);
  // The printed version is the stored one plus one, with the stored value in hex beside it. Zones
  // print in decimal, whichever form they were entered in.
  EXPECT_EQ(printed(NID_SXNetID, der, 2),
            "  Version: 1 (0x0)\n  Zone: 1, User: alice\n  Zone: 16, User: bo\n  Zone: 32, User: " +
                user64);
}

TEST_F(V3ProxyExtranetFeature, ExtranetFromTextAndVersions) {
  // The inner length 0x16 is 22: 12 bytes for zone 1 with "alice" and 10 for zone 16 with "bob".
  EXPECT_EQ(build("SXNetID", "@zones"),
            bytes({0x30, 0x1b, 0x02, 0x01, 0x00, 0x30, 0x16, 0x30, 0x0a, 0x02,
                   0x01, 0x01, 0x04, 0x05, 'a',  'l',  'i',  'c',  'e',  0x30,
                   0x08, 0x02, 0x01, 0x10, 0x04, 0x03, 'b',  'o',  'b'}));
  EXPECT_EQ(build("SXNetID", "1:a, 1:b"), "");
  bool dup = false;
  // Searches the whole queue, since the duplicate's reason need not be the newest error, and
  // leaves the queue empty.
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    dup = dup || ERR_GET_REASON(e) == X509V3_R_DUPLICATE_ZONE_ID;
  EXPECT_TRUE(dup);
  // A version that does not fit the 32-bit range, or its last value, prints as unsupported.
  const std::string ids = bytes({0x30, 0x00});
  // `ids` is an empty sequence, so only the version line is printed. Stored 5 shows as 6.
  EXPECT_EQ(printed(NID_SXNetID, bytes({0x30, 0x05, 0x02, 0x01, 0x05}) + ids), "Version: 6 (0x5)");
  // A single 0xff byte is -1 in DER, so adding one gives 0, while the hex form shows all 32 bits.
  EXPECT_EQ(printed(NID_SXNetID, bytes({0x30, 0x05, 0x02, 0x01, 0xff}) + ids),
            "Version: 0 (0xFFFFFFFF)");
  // 0x7ffffffe plus one is 2147483647, the largest 32-bit value, so it can still be shown. One
  // higher would overflow.
  EXPECT_EQ(printed(NID_SXNetID, bytes({0x30, 0x08, 0x02, 0x04, 0x7f, 0xff, 0xff, 0xfe}) + ids),
            "Version: 2147483647 (0x7FFFFFFE)");
  EXPECT_EQ(printed(NID_SXNetID, bytes({0x30, 0x08, 0x02, 0x04, 0x7f, 0xff, 0xff, 0xff}) + ids),
            "Version: <unsupported>");
  // Four bytes starting with 0x80 are negative: -2147483648, and plus one -2147483647.
  EXPECT_EQ(printed(NID_SXNetID, bytes({0x30, 0x08, 0x02, 0x04, 0x80, 0x00, 0x00, 0x00}) + ids),
            "Version: -2147483647 (0x80000000)");
  // The leading zero byte makes the same bits positive, 2147483648, which lies outside the signed
  // 32-bit range.
  EXPECT_EQ(
      printed(NID_SXNetID, bytes({0x30, 0x09, 0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}) + ids),
      "Version: <unsupported>");
}

TEST_F(V3ProxyExtranetFeature, TlsFeature) {
  struct Case {
    const char* text;
    std::string der;  // empty: refused
    const char* shown;
    const char* data;
  };
  // Names match without regard to case, and numbers from 0 to 65535 are taken. The order of the
  // text is kept, so 65535 stays ahead of 1. It needs three content bytes, 00 ff ff, because
  // without the zero the INTEGER would be negative.
  const Case cases[] = {
      {"STATUS_REQUEST, 17", bytes({0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x11}),
       "status_request, status_request_v2", nullptr},
      {"@features", bytes({0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x11}),
       "status_request, status_request_v2", nullptr},
      {"0, 65535, 1",
       bytes({0x30, 0x0b, 0x02, 0x01, 0x00, 0x02, 0x03, 0x00, 0xff, 0xff, 0x02, 0x01, 0x01}),
       "0, 65535, 1", nullptr},
      {"65536", "", nullptr, "name=65536, value=<NULL>"},
      {"5x", "", nullptr, "name=5x, value=<NULL>"},
      {"-1", "", nullptr, "name=-1, value=<NULL>"},
      {"status_request_v3", "", nullptr, "name=status_request_v3, value=<NULL>"},
  };
  // Calls the method directly instead of through `build`, so the value's own error is the newest
  // one and `last_reason` can check it.
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_tlsfeature);
  ASSERT_NE(m, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TESSREL_STACK* list = X509V3_parse_list(c.text);
    X509V3_CTX cx = ctx();
    TESSREL_STACK* section = nullptr;
    // For `@features` the parsed list holds just that word, so the section's entries are used in
    // its place. A list item has only a name and a section entry has a value too; the feature is
    // read from either.
    if (c.text[0] == '@') section = X509V3_get_section(&cx, c.text + 1);
    void* v = m->v2i(m, &cx, section != nullptr ? section : list);
    // The section goes back through the context it came from, and the parsed list is freed on its
    // own. The built value is still used afterwards, so it must not depend on either.
    if (section != nullptr) X509V3_section_free(&cx, section);
    TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
    if (c.der.empty()) {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(last_reason(), X509V3_R_INVALID_SYNTAX);
      EXPECT_EQ(error_data(), c.data);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(v, nullptr);
    // The 0 marks the extension as not critical. Its data is the encoded feature list, which is
    // compared byte for byte.
    X509_EXTENSION* ex = X509V3_EXT_i2d(NID_tlsfeature, 0, v);
    ASSERT_NE(ex, nullptr);
    const ASN1_OCTET_STRING* d = X509_EXTENSION_get_data(ex);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->data), static_cast<size_t>(d->length)),
              c.der);
    X509_EXTENSION_free(ex);
    // Prints from the expected DER rather than from `v`, so decoding is tested as well.
    EXPECT_EQ(printed(NID_tlsfeature, c.der), c.shown);
    TLS_FEATURE_free(static_cast<TLS_FEATURE*>(v));
  }
}

}  // namespace
}  // namespace tsrl::test
