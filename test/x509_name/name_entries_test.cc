// Building distinguished names: entries added with each placement rule, deleted with the RDN
// numbers kept contiguous, changed in place (the owning name's encodings follow), the creation
// forms and their refusals, the text and index lookups, copies, and comparison and hashing by
// the canonical encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class NameEntries : public OpenerTest {
 protected:
  void TearDown() override {
    for (X509_NAME* n : names_) X509_NAME_free(n);
    OpenerTest::TearDown();
  }
  X509_NAME* fresh() {
    X509_NAME* n = X509_NAME_new();
    EXPECT_NE(n, nullptr);
    names_.push_back(n);
    return n;
  }
  // A name of the given (field, value) entries, each its own RDN.
  X509_NAME* make(const std::vector<std::pair<const char*, const char*>>& entries) {
    X509_NAME* n = fresh();
    for (const auto& [field, value] : entries)
      EXPECT_EQ(X509_NAME_add_entry_by_txt(n, field, MBSTRING_ASC, u(value), -1, -1, 0), 1);
    return n;
  }
  X509_NAME* decode(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(n, nullptr) << to_hex(der);
    if (n != nullptr) names_.push_back(n);
    return n;
  }
  static Bytes der(const X509_NAME* n) {
    const int len = i2d_X509_NAME(n, nullptr);
    EXPECT_GT(len, 0);
    Bytes out(static_cast<size_t>(len > 0 ? len : 0));
    unsigned char* p = out.data();
    EXPECT_EQ(i2d_X509_NAME(n, &p), len);
    return out;
  }
  static std::string oneline(const X509_NAME* n) {
    char* s = X509_NAME_oneline(n, nullptr, 0);
    EXPECT_NE(s, nullptr);
    std::string out = s != nullptr ? s : "";
    CRYPTO_free(s, __FILE__, __LINE__);
    return out;
  }
  // "field:set" for each entry in order.
  static std::string layout(const X509_NAME* n) {
    std::string out;
    for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
      const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
      if (!out.empty()) out += ' ';
      out += std::string(reinterpret_cast<const char*>(v->data), static_cast<size_t>(v->length)) +
             ":" + std::to_string(X509_NAME_ENTRY_set(e));
    }
    return out;
  }
  // The RDN number of each entry in order.
  static std::string sets(const X509_NAME* n) {
    std::string out;
    for (int i = 0; i < X509_NAME_entry_count(n); ++i)
      out += std::to_string(X509_NAME_ENTRY_set(X509_NAME_get_entry(n, i))) + " ";
    return out;
  }
  static X509_NAME_ENTRY* entry(const char* field, const char* value) {
    return X509_NAME_ENTRY_create_by_txt(nullptr, field, MBSTRING_ASC, u(value), -1);
  }
  std::vector<X509_NAME*> names_;
};

TEST_F(NameEntries, PlacementRulesNumberTheRdns) {
  struct Case {
    int loc, set;
    const char* layout;
    const char* oneline;
  };
  // Starting from /O=a/CN=b (RDNs 0 and 1); the new entry is OU=x.
  const Case cases[] = {
      {-1, 0, "a:0 b:1 x:2", "/O=a/CN=b/OU=x"},   // a new last RDN
      {0, 0, "x:0 a:1 b:2", "/OU=x/O=a/CN=b"},    // a new first RDN, the others move up
      {1, 0, "a:0 x:1 b:2", "/O=a/OU=x/CN=b"},    // a new RDN in the middle
      {-1, -1, "a:0 b:1 x:1", "/O=a/CN=b+OU=x"},  // joins the last RDN
      {1, -1, "a:0 x:0 b:1", "/O=a+OU=x/CN=b"},   // joins the RDN before loc
      {0, -1, "x:0 a:1 b:2", "/OU=x/O=a/CN=b"},   // nothing before loc 0: a new first RDN
      {1, 1, "a:0 x:1 b:1", "/O=a/OU=x+CN=b"},    // joins the RDN at loc
      {-1, 1, "a:0 b:1 x:2", "/O=a/CN=b/OU=x"},   // appending with a positive set: a new RDN
      {7, 0, "a:0 b:1 x:2", "/O=a/CN=b/OU=x"},    // a loc past the end appends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loc " << c.loc << " set " << c.set);
    X509_NAME* n = make({{"O", "a"}, {"CN", "b"}});
    X509_NAME_ENTRY* ne = entry("OU", "x");
    ASSERT_NE(ne, nullptr);
    EXPECT_EQ(X509_NAME_add_entry(n, ne, c.loc, c.set), 1);
    X509_NAME_ENTRY_free(ne);
    EXPECT_EQ(layout(n), c.layout);
    EXPECT_EQ(oneline(n), c.oneline);
    // The re-encoded name decodes to the same grouping (the members of an RDN in DER order).
    const X509_NAME* back = decode(der(n));
    EXPECT_EQ(sets(back), sets(n));
    EXPECT_EQ(X509_NAME_cmp(back, n), 0);
  }
  EXPECT_EQ(X509_NAME_add_entry(nullptr, nullptr, 0, 0), 0);
}

TEST_F(NameEntries, DeletingRenumbersOnlyWhenAnRdnDisappears) {
  struct Case {
    int loc;
    const char* removed;
    const char* layout;
  };
  // /O=a/OU=b+CN=c/L=d: RDN 1 has two members.
  const Case cases[] = {
      {0, "a", "b:0 c:0 d:1"},  // the first RDN, alone
      {1, "b", "a:0 c:1 d:2"},  // one of two members: nothing moves
      {2, "c", "a:0 b:1 d:2"},
      {3, "d", "a:0 b:1 c:1"},  // the last entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loc);
    X509_NAME* n = make({{"O", "a"}, {"OU", "b"}});
    ASSERT_EQ(X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, u("c"), -1, -1, -1), 1);
    ASSERT_EQ(X509_NAME_add_entry_by_txt(n, "L", MBSTRING_ASC, u("d"), -1, -1, 0), 1);
    const Bytes before = der(n);
    X509_NAME_ENTRY* gone = X509_NAME_delete_entry(n, c.loc);
    ASSERT_NE(gone, nullptr);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(gone);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->data), 1), c.removed);
    X509_NAME_ENTRY_free(gone);
    EXPECT_EQ(layout(n), c.layout);
    EXPECT_NE(der(n), before);
    const X509_NAME* back = decode(der(n));
    EXPECT_EQ(sets(back), sets(n));
    EXPECT_EQ(X509_NAME_cmp(back, n), 0);
  }
  X509_NAME* n = make({{"O", "a"}});
  EXPECT_EQ(X509_NAME_delete_entry(n, 1), nullptr);
  EXPECT_EQ(X509_NAME_delete_entry(n, -1), nullptr);
  EXPECT_EQ(X509_NAME_delete_entry(nullptr, 0), nullptr);
}

// The entry belongs to a name; changing it where it stands must reach the name's kept DER,
// canonical encoding and hash, or lookups by name would see the old value.
TEST_F(NameEntries, ChangingAnEntryInPlaceRefreshesTheName) {
  X509_NAME* n = decode(der(make({{"C", "US"}, {"O", "Example"}})));
  ASSERT_NE(n, nullptr);
  const X509_NAME* same_before = decode(der(n));
  const Bytes old_der = der(n);
  const unsigned long old_hash = X509_NAME_hash_ex(n, nullptr, nullptr, nullptr);
  ASSERT_EQ(X509_NAME_cmp(n, same_before), 0);

  X509_NAME_ENTRY* e = X509_NAME_get_entry(n, 1);
  ASSERT_EQ(X509_NAME_ENTRY_set_data(e, MBSTRING_ASC, u("Other"), -1), 1);
  EXPECT_EQ(oneline(n), "/C=US/O=Other");
  EXPECT_NE(der(n), old_der);
  EXPECT_EQ(oneline(decode(der(n))), "/C=US/O=Other");
  EXPECT_NE(X509_NAME_cmp(n, same_before), 0);
  EXPECT_NE(X509_NAME_hash_ex(n, nullptr, nullptr, nullptr), old_hash);

  // The attribute type too.
  ASSERT_EQ(X509_NAME_ENTRY_set_object(e, OBJ_nid2obj(OBJ_sn2nid("OU"))), 1);
  const unsigned char* der_now = nullptr;
  size_t der_len = 0;
  ASSERT_EQ(X509_NAME_get0_der(n, &der_now, &der_len), 1);
  const X509_NAME* back = decode(Bytes(der_now, der_now + der_len));
  EXPECT_EQ(oneline(back), "/C=US/OU=Other");

  // An entry taken out no longer reaches the name.
  X509_NAME_ENTRY* gone = X509_NAME_delete_entry(n, 1);
  const Bytes after_delete = der(n);
  ASSERT_EQ(X509_NAME_ENTRY_set_data(gone, MBSTRING_ASC, u("Elsewhere"), -1), 1);
  EXPECT_EQ(der(n), after_delete);
  X509_NAME_ENTRY_free(gone);
}

TEST_F(NameEntries, CreationFormsAndRefusals) {
  // Each form with a fresh entry, and filling a caller's entry.
  X509_NAME_ENTRY* a =
      X509_NAME_ENTRY_create_by_NID(nullptr, NID_commonName, V_ASN1_UTF8STRING, u("one"), 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(X509_NAME_ENTRY_get_data(a)->type, V_ASN1_UTF8STRING);
  EXPECT_EQ(X509_NAME_ENTRY_set(a), 0);
  X509_NAME_ENTRY* filled = a;
  EXPECT_EQ(X509_NAME_ENTRY_create_by_txt(&filled, "2.5.4.10", V_ASN1_IA5STRING, u("two"), -1), a);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(a)), OBJ_sn2nid("O"));
  EXPECT_EQ(X509_NAME_ENTRY_get_data(a)->type, V_ASN1_IA5STRING);
  X509_NAME_ENTRY* made = nullptr;
  EXPECT_NE(X509_NAME_ENTRY_create_by_OBJ(&made, OBJ_nid2obj(OBJ_sn2nid("L")), -2, u("three"), -1),
            nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(X509_NAME_ENTRY_get_data(made)->type, V_ASN1_PRINTABLESTRING);  // chosen for the text
  // set_data with -1 keeps the type, -2 chooses again.
  ASSERT_EQ(X509_NAME_ENTRY_set_data(made, -1, u("a@b"), -1), 1);
  EXPECT_EQ(X509_NAME_ENTRY_get_data(made)->type, V_ASN1_PRINTABLESTRING);
  ASSERT_EQ(X509_NAME_ENTRY_set_data(made, -2, u("a@b"), -1), 1);
  EXPECT_EQ(X509_NAME_ENTRY_get_data(made)->type, V_ASN1_IA5STRING);
  // The string table types countryName as PrintableString for character input.
  ASSERT_EQ(X509_NAME_ENTRY_set_object(made, OBJ_nid2obj(OBJ_sn2nid("C"))), 1);
  ASSERT_EQ(X509_NAME_ENTRY_set_data(made, MBSTRING_UTF8, u("US"), 2), 1);
  EXPECT_EQ(X509_NAME_ENTRY_get_data(made)->type, V_ASN1_PRINTABLESTRING);
  // A copy has RDN number 0.
  X509_NAME* n = make({{"O", "x"}, {"O", "y"}});
  X509_NAME_ENTRY* dup = X509_NAME_ENTRY_dup(X509_NAME_get_entry(n, 1));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(X509_NAME_ENTRY_set(dup), 0);
  X509_NAME_ENTRY_free(dup);

  ERR_clear_error();
  EXPECT_EQ(X509_NAME_ENTRY_create_by_txt(nullptr, "noSuchField", MBSTRING_ASC, u("v"), -1),
            nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_INVALID_FIELD_NAME);
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data, "name=noSuchField");
  ERR_clear_error();
  EXPECT_EQ(X509_NAME_ENTRY_create_by_NID(nullptr, 99999, MBSTRING_ASC, u("v"), -1), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_UNKNOWN_NID);
  ERR_clear_error();
  EXPECT_EQ(X509_NAME_ENTRY_set_object(a, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(X509_NAME_ENTRY_set_data(a, V_ASN1_UTF8STRING, nullptr, 1), 0);
  EXPECT_EQ(X509_NAME_ENTRY_set_data(nullptr, V_ASN1_UTF8STRING, u("x"), 1), 0);
  // A failed fill leaves the caller's entry to the caller.
  filled = a;
  EXPECT_EQ(X509_NAME_ENTRY_create_by_OBJ(&filled, OBJ_nid2obj(NID_commonName), V_ASN1_UTF8STRING,
                                          nullptr, 4),
            nullptr);
  EXPECT_EQ(filled, a);
  EXPECT_EQ(X509_NAME_add_entry_by_txt(n, "noSuchField", MBSTRING_ASC, u("v"), -1, -1, 0), 0);
  EXPECT_EQ(X509_NAME_entry_count(n), 2);
  ERR_clear_error();
  X509_NAME_ENTRY_free(a);
  X509_NAME_ENTRY_free(made);
}

TEST_F(NameEntries, TextAndIndexLookups) {
  X509_NAME* n = make({{"CN", "first"}, {"O", "org"}, {"CN", "second"}});
  EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_commonName, -1), 0);
  EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_commonName, 0), 2);
  EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_commonName, 2), -1);
  EXPECT_EQ(X509_NAME_get_index_by_NID(n, OBJ_sn2nid("C"), -1), -1);
  EXPECT_EQ(X509_NAME_get_index_by_NID(n, 99999, -1), -2);
  EXPECT_EQ(X509_NAME_get_index_by_NID(nullptr, NID_commonName, -1), -1);
  EXPECT_EQ(X509_NAME_get_index_by_OBJ(n, OBJ_nid2obj(OBJ_sn2nid("O")), -5), 1);

  char buf[16];
  EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, nullptr, 0), 5);
  EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "first");
  memset(buf, 'z', sizeof(buf));
  EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, buf, 4), 3);  // cut to len - 1
  EXPECT_STREQ(buf, "fir");
  EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, buf, 0), 0);
  EXPECT_EQ(X509_NAME_get_text_by_NID(n, OBJ_sn2nid("C"), buf, sizeof(buf)), -1);
  EXPECT_EQ(X509_NAME_get_text_by_NID(n, 99999, buf, sizeof(buf)), -1);
  EXPECT_EQ(X509_NAME_get_text_by_OBJ(n, OBJ_nid2obj(OBJ_sn2nid("O")), buf, sizeof(buf)), 3);
  EXPECT_STREQ(buf, "org");
}

TEST_F(NameEntries, CopiesAndTheEncodingAccess) {
  X509_NAME* n = make({{"C", "US"}, {"O", "Example"}});
  X509_NAME* copy = X509_NAME_dup(n);
  ASSERT_NE(copy, nullptr);
  names_.push_back(copy);
  EXPECT_EQ(der(copy), der(n));
  EXPECT_EQ(X509_NAME_cmp(copy, n), 0);
  // The copy stands alone.
  ASSERT_EQ(X509_NAME_ENTRY_set_data(X509_NAME_get_entry(copy, 0), MBSTRING_ASC, u("DE"), -1), 1);
  EXPECT_EQ(oneline(n), "/C=US/O=Example");
  EXPECT_EQ(oneline(copy), "/C=DE/O=Example");

  X509_NAME* held = nullptr;
  EXPECT_EQ(X509_NAME_set(&held, n), 1);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, n);
  EXPECT_EQ(der(held), der(n));
  EXPECT_EQ(X509_NAME_set(&held, held), 1);
  EXPECT_EQ(X509_NAME_set(&held, copy), 1);
  EXPECT_EQ(oneline(held), "/C=DE/O=Example");
  X509_NAME_free(held);
  X509_NAME* none = nullptr;
  EXPECT_EQ(X509_NAME_set(&none, nullptr), 0);

  const unsigned char* p = nullptr;
  size_t len = 0;
  X509_NAME* empty = fresh();
  ASSERT_EQ(X509_NAME_get0_der(empty, &p, &len), 1);
  EXPECT_EQ(to_hex(Bytes(p, p + len)), "3000");
  ASSERT_EQ(X509_NAME_get0_der(n, nullptr, &len), 1);
  EXPECT_EQ(len, der(n).size());
}

TEST_F(NameEntries, ComparisonFollowsTheCanonicalEncoding) {
  // CN "Foo  Bar " as PrintableString and "foo bar" as UTF8String are the same name.
  const X509_NAME* printable =
      decode(from_hex("301431123010060355040313094"
                      "66f6f2020426172"
                      "20"));
  const X509_NAME* utf8 =
      decode(from_hex("3012311030"
                      "0e060355040"
                      "30c07666f6f20626172"));
  ASSERT_NE(printable, nullptr);
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(X509_NAME_cmp(printable, utf8), 0);
  int ok = 0;
  const unsigned long h = X509_NAME_hash_ex(printable, nullptr, nullptr, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(X509_NAME_hash_ex(utf8, nullptr, nullptr, nullptr), h);
  EXPECT_NE(X509_NAME_hash_old(printable), X509_NAME_hash_old(utf8));
  // A NumericString value keeps its case and spaces: "1 2" and "1  2" differ.
  const X509_NAME* num1 = decode(from_hex("300e310c300a06035504051203312032"));
  const X509_NAME* num2 = decode(from_hex("300f310d300b0603550405120431202032"));
  EXPECT_NE(X509_NAME_cmp(num1, num2), 0);
  // Grouping and order count; the order inside one RDN does not.
  X509_NAME* two_rdns = make({{"O", "a"}, {"CN", "b"}});
  X509_NAME* one_rdn = make({{"O", "a"}});
  ASSERT_EQ(X509_NAME_add_entry_by_txt(one_rdn, "CN", MBSTRING_ASC, u("b"), -1, -1, -1), 1);
  X509_NAME* one_rdn_swapped = make({{"CN", "b"}});
  ASSERT_EQ(X509_NAME_add_entry_by_txt(one_rdn_swapped, "O", MBSTRING_ASC, u("a"), -1, -1, -1), 1);
  X509_NAME* reversed = make({{"CN", "b"}, {"O", "a"}});
  EXPECT_NE(X509_NAME_cmp(two_rdns, one_rdn), 0);
  EXPECT_EQ(X509_NAME_cmp(one_rdn, one_rdn_swapped), 0);
  EXPECT_NE(X509_NAME_cmp(two_rdns, reversed), 0);
  EXPECT_EQ(X509_NAME_cmp(two_rdns, reversed), -X509_NAME_cmp(reversed, two_rdns));
  // Nulls and empty names.
  EXPECT_EQ(X509_NAME_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(X509_NAME_cmp(two_rdns, nullptr), 1);
  EXPECT_EQ(X509_NAME_cmp(nullptr, two_rdns), -1);
  X509_NAME* empty = fresh();
  EXPECT_EQ(X509_NAME_cmp(empty, decode(from_hex("3000"))), 0);
  EXPECT_EQ(X509_NAME_cmp(empty, two_rdns), -1);
  ok = -1;
  EXPECT_EQ(X509_NAME_hash_ex(nullptr, nullptr, nullptr, &ok), 0UL);
  EXPECT_EQ(ok, 0);
  // A digest that cannot be fetched fails the hash.
  ok = -1;
  EXPECT_EQ(X509_NAME_hash_ex(two_rdns, nullptr, "provider=none-such", &ok), 0UL);
  EXPECT_EQ(ok, 0);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
