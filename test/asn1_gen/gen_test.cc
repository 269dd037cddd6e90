// The textual generator: the DER of every type keyword and modifier (typed from X.690 and the
// generator syntax), sections for SEQUENCE and SET, the type masks, each error with its entries,
// nesting 10,000 deep, and allocation failures.
#include <gtest/gtest.h>

#include <string>

#include "gen_test_util.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

using Gen = OpenerTest;

// One text and the DER it must give, as hex digits. The hex may hold spaces that set a header
// apart from its content; the test drops them before comparing, so 03040002 0101 means
// 030400020101.
struct DerCase {
  const char* text;
  const char* der;
};

// In the BITLIST rows bit 0 is the top bit of the first octet. Bits 1 and 9 give 40 40, and bits
// 10 to 15 are unused, so the content starts with 06. The number in IMP:100 is above 30, the
// largest a one-octet tag holds, so the tag takes two octets, 9f 64. IMP:16U gives 30 and not 10:
// universal 16 comes out constructed even over a primitive OCTET STRING.
constexpr DerCase kDerCases[] = {
    {"INTEGER:42", "02012a"},
    {"int:42", "02012a"},
    {"INT:-129", "0202ff7f"},
    {"INT:0x0100", "02020100"},
    {"ENUM:-1", "0a01ff"},
    {"ENUMERATED:3", "0a0103"},
    {"BOOL:TRUE", "0101ff"},
    {"BOOLEAN:no", "010100"},
    {"NULL", "0500"},
    {"NULL:", "0500"},
    {"OID:1.2.3", "06022a03"},
    {"OBJECT:commonName", "0603550403"},
    {"UTCTIME:240229123456Z", "170d3234303232393132333435365a"},
    {"UTC:2402291200+0100", "170f323430323239313230302b30313030"},
    {"GENTIME:20240101120000.5Z", "181132303234303130313132303030302e355a"},
    {"OCT:abc", "0403616263"},
    {"OCTETSTRING:", "0400"},
    {"BITSTR:ab", "0303006162"},
    {"IA5STRING:a,b", "1603612c62"},
    {"IA5:", "1600"},
    {"PRINTABLE:Ab 1", "130441622031"},
    {"NUMERIC:123 4", "12053132332034"},
    {"VISIBLE:x~", "1a02787e"},
    {"T61:hi", "14026869"},
    {"GENSTR:hi", "1b026869"},
    {"UTF8:hi", "0c026869"},
    {"FORMAT:UTF8,UTF8String:\xc3\xa9", "0c02c3a9"},
    {"BMP:ab", "1e0400610062"},
    {"FORMAT:UTF8,BMPSTRING:\xc3\xa9", "1e0200e9"},
    {"UNIV:a", "1c0400000061"},
    {"FORMAT:HEX,OCT:0102", "04020102"},
    {"FORMAT:HEX,OCT:01:02:ff", "04030102ff"},
    {"FORMAT:HEX,BITSTRING:0102", "0303000102"},
    {"FORMAT:BITLIST,BITSTRING:1,9", "0303064040"},
    {"FORMAT:BITLIST,BITSTR: 0 , 7 ", "03020081"},
    {"FORMAT:ASCII,OCT:x", "040178"},
    // Tags: context-specific by default; IMPLICIT keeps the constructed bit.
    {"IMP:0,OCT:abc", "8003616263"},
    {"EXP:0,OCT:abc", "a00504036162 63"},
    {"IMPLICIT:1A,INT:1", "410101"},
    {"EXPLICIT:2P,BOOL:TRUE", "e2030101ff"},
    {"EXP:3A,INT:1", "6303020101"},
    {"IMP:100,INT:1", "9f640101"},
    {"IMP:0,NULL", "8000"},
    {"EXP:1C,EXP:2,INT:5", "a105a203020105"},
    // Wrappers, and an implicit tag taken over by the wrapper that follows it.
    {"BITWRAP,INT:1", "03040002 0101"},
    {"OCTWRAP,SEQWRAP,INT:1", "0405300302 0101"},
    {"SETWRAP,INT:1", "3103020101"},
    {"IMP:5,SEQWRAP,INT:1", "a503020101"},
    {"IMP:16U,OCT:ab", "30026162"},
    {" EXP:0 , INT:7", "a003020107"},
};

// The texts run without a configuration database, so a row that needs a section does not belong in
// this table.
TEST_F(Gen, EveryKeywordAndModifierMakesItsDer) {
  for (const DerCase& c : kDerCases) {
    std::string want;
    for (const char* p = c.der; *p; ++p)
      if (*p != ' ') want += *p;
    EXPECT_EQ(generated_der(c.text), want) << c.text;
    // generated_der does not clear the queue, so an entry left behind by a successful conversion
    // shows up here. take_errors also empties the queue for the next row.
    EXPECT_EQ(take_errors(), std::vector<std::string>{}) << c.text;
  }
}

TEST_F(Gen, SectionsMakeSequencesAndSortedSets) {
  // The names in seq run b, a, c, so output sorted by name would differ from output in section
  // order. The values in set are out of DER order for a similar reason: 300 stands before 1.
  ConfPtr conf = conf_of(
      "[seq]\n"
      "b = INT:2\n"
      "a = IMP:0,OCT:x\n"
      "c = SEQUENCE:inner\n"
      "[inner]\n"
      "x = BOOL:y\n"
      "[set]\n"
      "1 = INT:300\n"
      "2 = INT:1\n"
      "3 = OCT:\n"
      "[empty]\n");
  ASSERT_NE(conf, nullptr);
  // In section order: 02 01 02, 80 01 78, 30 03 01 01 ff.
  EXPECT_EQ(generated_der("SEQUENCE:seq", conf.get()), "300b02010280017830030101ff");
  // DER orders SET OF by encoding: 02 01 01, 02 02 01 2c, 04 00.
  EXPECT_EQ(generated_der("SET:set", conf.get()), "31090201010202012c0400");
  // A SEQUENCE with no section name is empty when a database is given; without one, a bare SET is
  // an error, as the error table shows.
  EXPECT_EQ(generated_der("SEQ", conf.get()), "3000");
  EXPECT_EQ(generated_der("SET:empty", conf.get()), "3100");
  // The explicit tag adds a header of its own, a1 05, around the whole 30 03 element. The implicit
  // tag in the next check replaces 30 with a2 and leaves the length at 03.
  EXPECT_EQ(generated_der("EXP:1,SEQ:inner", conf.get()), "a10530030101ff");
  EXPECT_EQ(generated_der("IMP:2,SEQ:inner", conf.get()), "a2030101ff");
  EXPECT_EQ(take_errors(), std::vector<std::string>{});
}

// An empty data string means that the data of the entry is not compared.
struct ErrorCase {
  const char* text;
  std::vector<std::string> errors;  // "function:reason", oldest first
  const char* data;                 // of the oldest entry
};

// No database is passed here, which is why SEQUENCE:sect and a bare SET fail. A failure while the
// modifiers and the type are read ends with the generator's own unknown tag entry, while a value
// that does not convert ends with an entry from asn1_str2type.
TEST_F(Gen, EachErrorHasItsEntries) {
  const std::string kTop = "ASN1_generate_v3:";
  const ErrorCase cases[] = {
      {"FOO:1", {"asn1_cb:unknown tag", kTop + "unknown tag"}, "tag=FOO:1"},
      {"IMP:0,EXP:1,OCT:abc", {"append_exp:illegal implicit tag", kTop + "unknown tag"}, ""},
      {"IMP:0,IMP:1,INT:1", {"asn1_cb:illegal nested tagging", kTop + "unknown tag"}, ""},
      {"NULL,INT:1", {"asn1_cb:missing value", kTop + "unknown tag"}, ""},
      {"IMP:x,INT:1", {"parse_tagging:invalid number", kTop + "unknown tag"}, ""},
      {"IMP:-1,INT:1", {"parse_tagging:invalid number", kTop + "unknown tag"}, ""},
      {"IMP:2147483648,INT:1", {"parse_tagging:invalid number", kTop + "unknown tag"}, ""},
      {"IMP:1X,INT:1", {"parse_tagging:invalid modifier", kTop + "unknown tag"}, "Char=X"},
      {"IMP,INT:1", {kTop + "unknown tag"}, ""},
      {"EXP,INT:1", {kTop + "unknown tag"}, ""},
      {"FORMAT:FOO,INT:1", {"asn1_cb:unknown format", kTop + "unknown tag"}, ""},
      {"FORMAT,INT:1", {"asn1_cb:unknown format", kTop + "unknown tag"}, ""},
      {"", {kTop + "unknown tag"}, ""},
      {"IMP:1", {kTop + "unknown tag"}, ""},
      {"IMP:1,,INT:1", {kTop + "unknown tag"}, ""},
      {"SEQUENCE:sect", {kTop + "sequence or set needs config"}, ""},
      {"SET", {kTop + "sequence or set needs config"}, ""},
      {"FORMAT:HEX,OCT:010", {"asn1_str2type:illegal hex"}, "string=010"},
      {"FORMAT:HEX,OCT:0g", {"asn1_str2type:illegal hex"}, "string=0g"},
      {"UTCTIME:240230120000Z", {"asn1_str2type:illegal time value"}, "string=240230120000Z"},
      {"GENTIME:20240101120000+1300",
       {"asn1_str2type:illegal time value"},
       "string=20240101120000+1300"},
      {"INT:12x", {"s2i_ASN1_INTEGER:bn dec2bn error", "asn1_str2type:illegal integer"}, ""},
      {"BOOL:maybe",
       {"X509V3_get_value_bool:invalid boolean string", "asn1_str2type:illegal boolean"},
       "name=<NULL>, value=maybe"},
      {"OID:not an oid", {"asn1_str2type:illegal object"}, "string=not an oid"},
      {"NULL:x", {"asn1_str2type:illegal null value"}, ""},
      {"FORMAT:HEX,INT:1", {"asn1_str2type:integer not ascii format"}, ""},
      {"FORMAT:UTF8,BOOL:y", {"asn1_str2type:not ascii format"}, ""},
      {"FORMAT:HEX,OID:1.2", {"asn1_str2type:object not ascii format"}, ""},
      {"FORMAT:HEX,UTC:240101000000Z", {"asn1_str2type:time not ascii format"}, ""},
      {"FORMAT:HEX,IA5:ab", {"asn1_str2type:illegal format"}, ""},
      {"FORMAT:BITLIST,OCT:1", {"asn1_str2type:illegal bitstring format"}, ""},
      {"FORMAT:BITLIST,BITSTR:1,-2", {"bitstr_cb:invalid number", "asn1_str2type:list error"}, ""},
      {"FORMAT:BITLIST,BITSTR:1,x", {"asn1_str2type:list error"}, "string=1,x"},
      {"FORMAT:BITLIST,BITSTR:1,,2", {"asn1_str2type:list error"}, "string=1,,2"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(generated_der(c.text), "<fail>");
    std::vector<std::string> data;
    const std::vector<std::string> got = take_errors(&data);
    // The mbstring and integer steps may queue entries of their own first; the generator's
    // entries are the last ones.
    ASSERT_GE(got.size(), c.errors.size());
    // The size check above keeps this subtraction inside got. With three entries queued and two
    // expected, tail holds entries 1 and 2.
    const std::vector<std::string> tail(got.end() - static_cast<long>(c.errors.size()), got.end());
    EXPECT_EQ(tail, c.errors);
    if (*c.data != '\0') {
      // data runs parallel to got, so the same offset picks the data of the first entry in tail.
      EXPECT_EQ(data[got.size() - c.errors.size()], c.data);
    }
  }
}

// Each copy brings its own comma, so two copies of EXP:1, followed by INT:1 read
// EXP:1,EXP:1,INT:1.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The size expected at twenty levels follows from the encoding: each explicit tag adds two octets
// and INT:1 takes three, so 20 * 2 + 3 = 43 octets, or 86 hex digits. No content reaches 128
// octets, so one length octet is enough at every level.
TEST_F(Gen, DeepNestingFailsClearly) {
  // Twenty explicit levels are the most a text can hold.
  EXPECT_EQ(generated_der(repeat("EXP:1,", 20) + "INT:1").size(), 2u * (20 * 2 + 3));
  EXPECT_EQ(generated_der(repeat("EXP:1,", 21) + "INT:1"), "<fail>");
  EXPECT_EQ(take_errors(), (std::vector<std::string>{"append_exp:depth exceeded",
                                                     "ASN1_generate_v3:unknown tag"}));
  // Wrappers run into the depth error as explicit tags do, with the same two entries.
  EXPECT_EQ(generated_der(repeat("SEQWRAP,", 10000) + "INT:1"), "<fail>");
  EXPECT_EQ(take_errors(), (std::vector<std::string>{"append_exp:depth exceeded",
                                                     "ASN1_generate_v3:unknown tag"}));
  // Sections: a chain of 10,000, and a section that names itself, stop at depth 50.
  std::string chain;
  // Section s0 names s1, and so on up to s9999, which names s10000. That last section has no
  // entries, so a walk that gets there ends without an error.
  for (int i = 0; i < 10000; ++i)
    chain += "[s" + std::to_string(i) + "]\nv = SEQUENCE:s" + std::to_string(i + 1) + "\n";
  chain += "[s10000]\n[self]\nv = SET:self\n";
  ConfPtr conf = conf_of(chain);
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(generated_der("SEQUENCE:s0", conf.get()), "<fail>");
  EXPECT_EQ(take_errors(), std::vector<std::string>{"ASN1_generate_v3:illegal nested tagging"});
  EXPECT_EQ(generated_der("SET:self", conf.get()), "<fail>");
  EXPECT_EQ(take_errors(), std::vector<std::string>{"ASN1_generate_v3:illegal nested tagging"});
  // Forty-nine levels below the top are allowed.
  EXPECT_NE(generated_der("SEQUENCE:s9951", conf.get()), "<fail>");
  // Below s9951 there are 49 sections, s9952 to s10000, and below s9950 there are 50. The pair
  // pins the limit from both sides, so both numbers must move if the chain length or the limit
  // changes.
  EXPECT_EQ(generated_der("SEQUENCE:s9950", conf.get()), "<fail>");
  // Drops the generator's entry from the s9950 failure, which would otherwise break the loop
  // below.
  ERR_clear_error();
  // A missing section fails with the section reader's error only.
  EXPECT_EQ(generated_der("SEQUENCE:nowhere", conf.get()), "<fail>");
  // rfind with position 0 matches only at the start of the entry, so npos means that the entry
  // does not come from the generator function.
  for (const std::string& e : take_errors())
    EXPECT_EQ(e.rfind("ASN1_generate_v3", 0), std::string::npos);
}

TEST_F(Gen, TypeMasks) {
  // The old value 7 has bit 0 set and 0x2916 does not, so the first check also shows that the mask
  // is replaced and not added to.
  unsigned long mask = 7;
  EXPECT_EQ(ASN1_str2mask("DIR|IA5", &mask), 1);
  EXPECT_EQ(mask, 0x2916u);
  EXPECT_EQ(ASN1_str2mask("SEQ", &mask), 1);
  EXPECT_EQ(mask, 0x10000u);
  // Spaces around the names are ignored.
  EXPECT_EQ(ASN1_str2mask(" UTF8 | BMPSTRING ", &mask), 1);
  EXPECT_EQ(mask, 0x2800u);
  // The refused masks are a modifier, an unknown name, an empty name between two bars, a
  // lower-case name, and BOOL, which the generator takes as a type but a mask does not. Zero and
  // negative results both count as failure.
  for (const char* bad : {"EXP", "FOO", "IA5||UTF8", "dir", "BOOL"}) {
    EXPECT_LE(ASN1_str2mask(bad, &mask), 0) << bad;
  }
  // Nothing in this test clears the queue, so zero here means that neither the accepted nor the
  // refused masks queued an error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Gen, NothingLeaksWhenMemoryRunsOut) {
  // The database is built before the sweep, so the swept function covers generation only.
  // SEQUENCE:s pulls in the SET of section t, whose entries add a text string and a hex string.
  ConfPtr conf = conf_of("[s]\na = INT:1\nb = SET:t\n[t]\nx = IA5:abc\ny = FORMAT:HEX,OCT:0102\n");
  ASSERT_NE(conf, nullptr);
  SweepOptions options;
  options.check_errors = errors_may_be_empty;
  alloc_sweep(
      [&] {
        // One call goes through an explicit tag, an implicit tag that the wrapper takes over, the
        // wrapper itself and the nested sections.
        ASN1_TYPE* t = ASN1_generate_nconf("EXP:3,IMP:1,SEQWRAP,SEQUENCE:s", conf.get());
        ASN1_TYPE_free(t);
        // Tells the sweep whether this run produced a value; the value is already freed, so a
        // successful run holds on to nothing.
        return t != nullptr;
      },
      options);
}

}  // namespace
}  // namespace tsrl::test
