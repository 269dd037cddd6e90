// The value helpers of the text conversions (pair lists, numbers, name keywords, names from a
// section) and the string, integer, enumerated and named-bit extension values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509v3.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using V3Values = OpenerTest;

// Runs the conversion helpers both directly and through the i2v, v2i, i2s and s2i pointers of the
// method record looked up by an extension's NID. Lists travel as stacks of CONF_VALUE entries:
// pairs copies them into plain strings for comparison, then TESSREL_sk_pop_free releases the
// stack, with conf_free as its callback for the entries. Several tests read the error queue as
// well as the return value, so they clear it after a provoked refusal; otherwise a later check for
// an empty queue or a given reason would see the stale entry.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// A row of literals for NameFromSection, which casts the const away because the fields of
// CONF_VALUE are plain char pointers.
struct Pair {
  const char* name;
  const char* value;
};

// The pairs of a list as (name, value) texts, "-" for a missing one.
std::vector<std::pair<std::string, std::string>> pairs(const TESSREL_STACK* list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list, i));
    // The entries come from value helpers and not from a configuration section, so a section name
    // here would be an error.
    EXPECT_EQ(v->section, nullptr);
    // The texts are copied into strings, so the result stays usable after the caller frees the
    // list.
    out.emplace_back(v->name ? v->name : "-", v->value ? v->value : "-");
  }
  return out;
}

using PairList = std::vector<std::pair<std::string, std::string>>;

TEST_F(V3Values, PairListBuilders) {
  // The helpers take the address of this pointer, so the first one that has an entry to add can
  // create the stack.
  TESSREL_STACK* list = nullptr;
  // Nothing added for a clear flag and a null integer: the list is still not made.
  EXPECT_EQ(X509V3_add_value_bool_nf("nf", 0, &list), 1);
  EXPECT_EQ(X509V3_add_value_int("none", nullptr, &list), 1);
  EXPECT_EQ(list, nullptr);
  // The flag 3 checks that a nonzero value other than 1 also counts as set and shows as TRUE.
  EXPECT_EQ(X509V3_add_value_bool_nf("nf", 3, &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(X509V3_add_value_bool("b1", 1, &list), 1);
  // Unlike the _nf form above, this one records a clear flag too, as FALSE.
  EXPECT_EQ(X509V3_add_value_bool("b0", 0, &list), 1);
  // Either half of an entry may be missing; pairs shows the gap as "-".
  EXPECT_EQ(X509V3_add_value("name", nullptr, &list), 1);
  EXPECT_EQ(X509V3_add_value(nullptr, "value", &list), 1);
  EXPECT_EQ(X509V3_add_value_uchar("u", reinterpret_cast<const unsigned char*>("xy"), &list), 1);
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, -42);
  EXPECT_EQ(X509V3_add_value_int("int", i, &list), 1);
  // The integer goes away before the list is compared, so the entry must hold its own text "-42".
  ASN1_INTEGER_free(i);
  // The length decides, not the terminator: 3 of the 6 characters are taken, giving "abc".
  EXPECT_EQ(x509v3_add_len_value("len", "abcdef", 3, &list), 1);
  EXPECT_EQ(
      x509v3_add_len_value_uchar("ulen", reinterpret_cast<const unsigned char*>("pq"), 2, &list),
      1);
  // A NUL inside the length is refused; the list keeps what it had.
  EXPECT_EQ(x509v3_add_len_value("nul", "ab\0cd", 5, &list), 0);
  // Entries must stand in the order they were added, with no trace of the refused "nul" one.
  EXPECT_EQ(pairs(list), (PairList{{"nf", "TRUE"},
                                   {"b1", "TRUE"},
                                   {"b0", "FALSE"},
                                   {"name", "-"},
                                   {"-", "value"},
                                   {"u", "xy"},
                                   {"int", "-42"},
                                   {"len", "abc"},
                                   {"ulen", "pq"}}));
  TESSREL_sk_pop_free(list, conf_free);
  // Refused on a null holder: no list is left behind.
  TESSREL_STACK* fresh = nullptr;
  // Length 2 covers the letter and the NUL written in the literal, so the refusal concerns a byte
  // inside the value and not the literal's own terminator.
  EXPECT_EQ(x509v3_add_len_value("nul", "a\0", 2, &fresh), 0);
  EXPECT_EQ(fresh, nullptr);
  ERR_clear_error();
}

// 2^bits - 1 or -(2^bits) as an INTEGER or ENUMERATED.
BIGNUM* power_of_two(int bits, bool minus_one, bool negative) {
  // The caller owns the result and frees it with BN_free.
  BIGNUM* bn = BN_new();
  BN_set_bit(bn, bits);
  if (minus_one) BN_sub_word(bn, 1);
  // The sign is applied last so that the subtraction works on a positive number; taking 1 from a
  // negative one would enlarge its magnitude.
  BN_set_negative(bn, negative ? 1 : 0);
  return bn;
}

TEST_F(V3Values, EnumeratedText) {
  struct Case {
    int bits;
    bool minus_one, negative;
    const char* want;
  };
  // The first two rows pin the switch from decimal to hex: 2^127 - 1 fills 127 bits and prints in
  // decimal, 2^128 - 1 fills 128 and prints in hex. In the third, the sign stands before "0x" and
  // the digits cover whole bytes, so 2^200 is 01 followed by 25 zero bytes.
  const Case cases[] = {
      {127, true, false, "170141183460469231731687303715884105727"},
      {128, true, false, "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {200, false, true, "-0x0100000000000000000000000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    BIGNUM* bn = power_of_two(c.bits, c.minus_one, c.negative);
    ASN1_ENUMERATED* e = BN_to_ASN1_ENUMERATED(bn, nullptr);
    ASSERT_NE(e, nullptr);
    char* text = i2s_ASN1_ENUMERATED(nullptr, e);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.want);
    TSRL_free(text);
    ASN1_ENUMERATED_free(e);
    BN_free(bn);
  }
  // A null value gives null without raising an error; the queue check below also covers the
  // conversions in the loop.
  EXPECT_EQ(i2s_ASN1_ENUMERATED(nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(V3Values, ValueIntCarriesTheEntry) {
  CONF_VALUE good{nullptr, const_cast<char*>("pathlen"), const_cast<char*>("0x1f")};
  // Starting from null makes the call create the integer; the second call below gets the same
  // pointer, now set.
  ASN1_INTEGER* out = nullptr;
  ASSERT_EQ(X509V3_get_value_int(&good, &out), 1);
  // The 0x prefix selects hex: 0x1f is 16 + 15 = 31.
  EXPECT_EQ(ASN1_INTEGER_get(out), 31);
  CONF_VALUE bad{nullptr, const_cast<char*>("pathlen"), const_cast<char*>("12ab")};
  // Without the prefix the text is read as decimal, and the trailing letters refuse the whole
  // entry instead of yielding 12.
  EXPECT_EQ(X509V3_get_value_int(&bad, &out), 0);
  EXPECT_EQ(last_reason(), X509V3_R_BN_DEC2BN_ERROR);
  EXPECT_EQ(error_data(), "name=pathlen, value=12ab");
  EXPECT_EQ(ASN1_INTEGER_get(out), 31);  // left as it was
  ASN1_INTEGER_free(out);
  ERR_clear_error();
}

TEST_F(V3Values, NameKeywords) {
  // A match is the exact keyword, in the same case, followed by the end of the text or a dot; what
  // follows the dot may be empty.
  const std::pair<const char*, bool> cases[] = {
      {"email", true},   {"email.1", true}, {"email.", true}, {"emails", false},
      {"e-mail", false}, {"emai", false},   {"EMAIL", false},
  };
  for (const auto& [name, match] : cases)
    EXPECT_EQ(tsrl_v3_name_cmp(name, "email") == 0, match) << name;
}

TEST_F(V3Values, NameFromSection) {
  // Text before a '.' or ',' is dropped before the type is looked up, so "1.organizationName" is
  // read as organizationName and "x,OU" as OU. A leading '+' puts the entry into the RDN of the
  // one before it.
  const Pair rows[] = {{"C", "DE"},       {"1.organizationName", "Example"},
                       {"x,OU", "First"}, {"+OU", "Second"},
                       {"CN.", "dot"},    {"2.CN", "host"}};
  TESSREL_STACK* section = TESSREL_sk_new_null();
  std::vector<CONF_VALUE> values;
  values.reserve(std::size(rows));
  for (const Pair& r : rows)
    values.push_back({nullptr, const_cast<char*>(r.name), const_cast<char*>(r.value)});
  // The stack holds pointers into the vector, so it is filled only once the vector is complete;
  // growth could move the elements.
  for (CONF_VALUE& v : values) TESSREL_sk_push(section, &v);
  X509_NAME* nm = X509_NAME_new();
  // "CN." keeps its whole name as the type, which is not a known one.
  EXPECT_EQ(X509V3_NAME_from_section(nm, section, MBSTRING_ASC), 0);
  ERR_clear_error();
  // Index 4 is the "CN." row; the five rows left are all valid.
  TESSREL_sk_delete(section, 4);
  X509_NAME_free(nm);
  // A new name keeps anything the failed call may have added out of the count below.
  nm = X509_NAME_new();
  ASSERT_EQ(X509V3_NAME_from_section(nm, section, MBSTRING_ASC), 1);
  char buf[256];
  X509_NAME_oneline(nm, buf, sizeof buf);
  EXPECT_STREQ(buf, "/C=DE/O=Example/OU=First+OU=Second/CN=host");
  ASSERT_EQ(X509_NAME_entry_count(nm), 5);
  // Both units share one RDN; every other entry has its own.
  const int sets[] = {0, 1, 2, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(nm, i)), sets[i]);
  EXPECT_EQ(X509V3_NAME_from_section(nullptr, section, MBSTRING_ASC), 0);
  X509_NAME_free(nm);
  // Only the stack is released: its entries belong to the vector and their texts are literals.
  TESSREL_sk_free(section);
}

// One method's i2v output as (name, value) pairs.
PairList bit_names(int nid, std::initializer_list<int> set) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  ASN1_BIT_STRING* b = ASN1_BIT_STRING_new();
  for (int n : set) ASN1_BIT_STRING_set_bit(b, n, 1);
  // With null for the list, i2v starts a new one, which is freed here once pairs has copied it.
  TESSREL_STACK* list = m->i2v(m, b, nullptr);
  PairList out = pairs(list);
  TESSREL_sk_pop_free(list, conf_free);
  ASN1_BIT_STRING_free(b);
  return out;
}

TEST_F(V3Values, NamedBitsToNames) {
  EXPECT_EQ(bit_names(NID_keyUsage, {0, 2}),
            (PairList{{"Digital Signature", "-"}, {"Key Encipherment", "-"}}));
  // Names come in bit order, not in the order the bits were set: bit 1 before bit 8.
  EXPECT_EQ(bit_names(NID_keyUsage, {8, 1}),
            (PairList{{"Non Repudiation", "-"}, {"Decipher Only", "-"}}));
  EXPECT_EQ(bit_names(NID_keyUsage, {}), PairList{});
  // Bits beyond the table are not named.
  EXPECT_EQ(bit_names(NID_keyUsage, {12}), PairList{});
  EXPECT_EQ(bit_names(NID_nsCertType, {4, 7}),
            (PairList{{"Unused", "-"}, {"Object Signing CA", "-"}}));
}

TEST_F(V3Values, NamesToNamedBits) {
  struct Case {
    int nid;
    const char* text;
    std::vector<int> bits;  // empty: refused
    // The text expected as error data, or null when the conversion must succeed.
    const char* bad;
  };
  // Long and short names are both accepted, but case matters. "critical" is refused because v2i
  // receives the raw list here, with nothing stripping that word first. A value after a colon, as
  // in "server:ignored", has no effect.
  const Case cases[] = {
      {NID_keyUsage, "critical, digitalSignature, Key Encipherment", {}, "critical"},
      {NID_keyUsage, "digitalSignature, Key Encipherment", {0, 2}, nullptr},
      {NID_keyUsage, "decipherOnly,cRLSign", {6, 8}, nullptr},
      {NID_keyUsage, "digitalsignature", {}, "digitalsignature"},
      {NID_nsCertType, "reserved, objCA, SSL Client", {0, 4, 7}, nullptr},
      {NID_nsCertType, "server:ignored", {1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(c.nid);
    TESSREL_STACK* list = X509V3_parse_list(c.text);
    ASSERT_NE(list, nullptr);
    auto* b = static_cast<ASN1_BIT_STRING*>(m->v2i(m, nullptr, list));
    TESSREL_sk_pop_free(list, conf_free);
    if (c.bad != nullptr) {
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(last_reason(), X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT);
      EXPECT_EQ(error_data(), c.bad);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(b, nullptr);
    // All 16 positions are compared, so a stray bit fails the test as surely as a missing one.
    for (int n = 0; n < 16; ++n) {
      const bool want = std::find(c.bits.begin(), c.bits.end(), n) != c.bits.end();
      EXPECT_EQ(ASN1_BIT_STRING_get_bit(b, n), want ? 1 : 0) << n;
    }
    ASN1_BIT_STRING_free(b);
  }
}

// Shows a value through the i2s of its record and frees the returned text. "(null)" stands for a
// null result, since a std::string cannot be built from one.
std::string shown(int nid, void* value) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  char* text = m->i2s(m, value);
  if (text == nullptr) return "(null)";
  std::string s(text);
  TSRL_free(text);
  return s;
}

TEST_F(V3Values, ReasonCodes) {
  // Codes without a name show as their decimal number, both the gap at 7 and values outside the
  // named range such as 200 and -1.
  const std::pair<long, const char*> cases[] = {
      {0, "Unspecified"},
      {1, "Key Compromise"},
      {6, "Certificate Hold"},
      {7, "7"},
      {8, "Remove From CRL"},
      {10, "AA Compromise"},
      {200, "200"},
      {-1, "-1"},
  };
  for (const auto& [v, want] : cases) {
    ASN1_ENUMERATED* e = ASN1_ENUMERATED_new();
    ASN1_ENUMERATED_set(e, v);
    EXPECT_EQ(shown(NID_CRLReason, e), want) << v;
    ASN1_ENUMERATED_free(e);
  }
}

TEST_F(V3Values, StringsAndIntegers) {
  // IA5String types: text in, text out; an empty one shows nothing and raises nothing.
  const X509V3_EXT_METHOD* comment = X509V3_EXT_get_nid(NID_nsComment);
  auto* ia5 =
      static_cast<ASN1_IA5STRING*>(comment->s2i(comment, nullptr, "a comment, with: marks"));
  ASSERT_NE(ia5, nullptr);
  EXPECT_EQ(ia5->type, V_ASN1_IA5STRING);
  EXPECT_EQ(shown(NID_nsComment, ia5), "a comment, with: marks");
  ASN1_STRING_set(ia5, "", 0);
  EXPECT_EQ(shown(NID_nsComment, ia5), "(null)");
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASN1_IA5STRING_free(ia5);
  // A null text, unlike an empty value, does raise an error.
  EXPECT_EQ(comment->s2i(comment, nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_INVALID_NULL_ARGUMENT);
  ERR_clear_error();

  // The UTF8String type reports an empty value.
  const X509V3_EXT_METHOD* tool = X509V3_EXT_get_nid(NID_subjectSignTool);
  auto* utf8 = static_cast<ASN1_UTF8STRING*>(tool->s2i(tool, nullptr, "Tool \xc3\xa4"));
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(utf8->type, V_ASN1_UTF8STRING);
  EXPECT_EQ(shown(NID_subjectSignTool, utf8), "Tool \xc3\xa4");
  ASN1_STRING_set(utf8, "", 0);
  EXPECT_EQ(shown(NID_subjectSignTool, utf8), "(null)");
  // Both sides go through ERR_GET_REASON, so other bits of the packed code do not affect the
  // comparison.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  ASN1_UTF8STRING_free(utf8);

  // inhibitAnyPolicy reads decimal and hex; the CRL numbers only show.
  const X509V3_EXT_METHOD* inhibit = X509V3_EXT_get_nid(NID_inhibitAnyPolicy);
  auto* n = static_cast<ASN1_INTEGER*>(inhibit->s2i(inhibit, nullptr, "0X1f"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(shown(NID_inhibitAnyPolicy, n), "31");
  // The same integer object serves the CRL number records too, as their i2s accepts the same type.
  EXPECT_EQ(shown(NID_crlNumber, n), "31");
  EXPECT_EQ(shown(NID_deltaCRL, n), "31");
  ASN1_INTEGER_free(n);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_crlNumber)->s2i, nullptr);
  // A prefix with no digits after it is refused with the same reason as malformed decimal text.
  EXPECT_EQ(inhibit->s2i(inhibit, nullptr, "0x"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_BN_DEC2BN_ERROR);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
