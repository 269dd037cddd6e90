// The generator's output read back by independent decoders: dumpasn1 shows every type keyword,
// the nested SEQUENCE and SET of sections, explicit and implicit tags and the wrappers as the
// text asked; python3-pyasn1's DER decoder gives the same tags and values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "asn1_gen/gen_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// dumpasn1's lines without their offset and length columns; its complaints are lines of their
// own ("Error: ...", "Warning: ...").
std::vector<std::string> dumpasn1_lines(const Bytes& der) {
  // The tool reads a file, so the DER goes into a directory that has to last until run_tool
  // returns.
  TempDir dir;
  const std::string path = dir.write("v.der", std::string(der.begin(), der.end()));
  const ToolResult r = run_tool({TSRL_DUMPASN1, "-z", path});
  std::vector<std::string> out;
  EXPECT_EQ(r.status, 0);
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    // The first colon ends the columns. Later ones belong to the text, so the clock time in
    // UTCTime 29/02/2024 12:34:56 GMT stays whole.
    const size_t colon = l.find(':');
    // Drops lines without columns and the closing count of warnings. A complaint that starts with
    // Error: has a colon, so its text stays in the result and upsets the comparison with the
    // expected lines.
    if (colon == std::string::npos || l.find("warnings") != std::string::npos) continue;
    // The indent goes too, so nesting shows in the result only through the braces.
    size_t start = colon + 1;
    while (start < l.size() && l[start] == ' ') ++start;
    if (start < l.size()) out.push_back(l.substr(start));
  }
  return out;
}

// A failed generation is recorded and gives no bytes, and the test is not stopped, so the
// remaining cases are still generated.
Bytes generate(const std::string& text, CONF* conf) {
  const std::string hex = generated_der(text, conf);
  EXPECT_NE(hex, "<fail>") << text;
  return hex == "<fail>" ? Bytes{} : from_hex(hex);
}

// The entries of unordered stand in the reverse of their DER order: zz, 300, 1. A sorted SET
// therefore reads 1, 300, zz, which is what both tests expect.
constexpr const char* kSections =
    "[outer]\n"
    "n = INT:7\n"
    "inner = SEQUENCE:inner\n"
    "set = SET:unordered\n"
    "[inner]\n"
    "b = BOOL:yes\n"
    "s = UTF8:hi\n"
    "[unordered]\n"
    "a = OCT:zz\n"
    "b = INT:300\n"
    "c = INT:1\n";

// The lines are in output order, with the columns and the indent already removed.
struct DumpCase {
  const char* text;
  std::vector<std::string> lines;
};

class GenInterop : public OpenerTest {
 protected:
  void SetUp() override {
    // The base sets up the opener first, since the database loaded next takes its memory from it.
    OpenerTest::SetUp();
    conf_ = conf_of(kSections);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use conf_ without
    // a null check.
    ASSERT_NE(conf_, nullptr);
  }
  // The database goes before the opener that holds its memory.
  void TearDown() override {
    conf_.reset();
    OpenerTest::TearDown();
  }
  // Reset in TearDown and not left to the destructor, which would run only after the base has torn
  // down.
  ConfPtr conf_;
};

// The expected lines follow dumpasn1's own display. It writes bit 0 at the right, so bits 1 and 9
// read 1000000010, and it shows abc as text but zz as 7A 7A. Under an implicit tag the type name
// is gone: IMP:0,OCT:abc reads [0] 'abc'. In EXP:3,IMP:4,SEQWRAP,SEQUENCE:inner the wrapper takes
// tag 4, so the inner SEQUENCE still appears under its own name.
TEST_F(GenInterop, DumpasnReadsEveryKeywordAndModifier) {
  const DumpCase cases[] = {
      {"INTEGER:42", {"INTEGER 42"}},
      {"INT:129", {"INTEGER 129"}},
      {"BOOL:TRUE", {"BOOLEAN TRUE"}},
      {"BOOLEAN:n", {"BOOLEAN FALSE"}},
      {"NULL", {"NULL"}},
      {"OID:2.5.4.3", {"OBJECT IDENTIFIER commonName (2 5 4 3)"}},
      {"OBJECT:commonName", {"OBJECT IDENTIFIER commonName (2 5 4 3)"}},
      {"UTCTIME:240229123456Z", {"UTCTime 29/02/2024 12:34:56 GMT"}},
      {"GENTIME:20240101120000Z", {"GeneralizedTime 01/01/2024 12:00:00 GMT"}},
      {"OCT:abc", {"OCTET STRING 'abc'"}},
      {"FORMAT:HEX,OCTETSTRING:01:02", {"OCTET STRING 01 02"}},
      {"FORMAT:BITLIST,BITSTRING:1,9", {"BIT STRING 6 unused bits", "'1000000010'B"}},
      {"IA5STRING:a,b", {"IA5String 'a,b'"}},
      {"PRINTABLESTRING:Ab 1", {"PrintableString 'Ab 1'"}},
      {"NUMERICSTRING:123", {"NumericString '123'"}},
      {"VISIBLESTRING:x", {"VisibleString 'x'"}},
      {"T61STRING:hi", {"TeletexString 'hi'"}},
      {"TELETEXSTRING:hi", {"TeletexString 'hi'"}},
      {"GeneralString:hi", {"GeneralString 'hi'"}},
      {"UTF8String:hi", {"UTF8String 'hi'"}},
      {"BMPSTRING:ab", {"BMPString 'ab'"}},
      {"EXP:0,OCT:abc", {"[0] {", "OCTET STRING 'abc'", "}"}},
      {"IMP:0,OCT:abc", {"[0] 'abc'"}},
      {"EXP:1A,INT:1", {"[APPLICATION 1] {", "INTEGER 1", "}"}},
      {"EXP:2P,BOOL:TRUE", {"[PRIVATE 2] {", "BOOLEAN TRUE", "}"}},
      {"IMP:5,SEQWRAP,INT:1", {"[5] {", "INTEGER 1", "}"}},
      {"OCTWRAP,SEQWRAP,INT:1",
       {"OCTET STRING, encapsulates {", "SEQUENCE {", "INTEGER 1", "}", "}"}},
      {"SETWRAP,INT:1", {"SET {", "INTEGER 1", "}"}},
      {"SEQUENCE:outer",
       {"SEQUENCE {", "INTEGER 7", "SEQUENCE {", "BOOLEAN TRUE", "UTF8String 'hi'", "}", "SET {",
        "INTEGER 1", "INTEGER 300", "OCTET STRING 7A 7A", "}", "}"}},
      {"EXP:3,IMP:4,SEQWRAP,SEQUENCE:inner",
       {"[3] {", "[4] {", "SEQUENCE {", "BOOLEAN TRUE", "UTF8String 'hi'", "}", "}", "}"}},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes der = generate(c.text, conf_.get());
    // The whole list is compared, so an extra line fails the case just as a missing one does.
    EXPECT_EQ(dumpasn1_lines(der), c.lines);
  }
}

// Decodes hex DER lines and prints "tag class value" for each, recursing into lists.
constexpr const char* kPyasn1 = R"PY(
import sys
from pyasn1.codec.der import decoder
from pyasn1.type import univ, char, useful

def show(v):
    t = v.tagSet[0].tagId
    name = type(v).__name__
    # Lists decode as SequenceOf/SetOf, or as Sequence/Set when their elements differ.
    if isinstance(v, (univ.SequenceOf, univ.SetOf)):
        return '%d [%s]' % (t, ', '.join(show(c) for c in v))
    if isinstance(v, (univ.Sequence, univ.Set)):
        return '%d [%s]' % (t, ', '.join(show(c) for c in v.values()))
    if isinstance(v, univ.BitString):
        return '%d %s %s' % (t, name, v.asBinary())
    if isinstance(v, (char.AbstractCharacterString, useful.UTCTime, useful.GeneralizedTime)):
        return '%d %s %s' % (t, name, str(v).encode('unicode_escape').decode())
    if isinstance(v, univ.Null):
        return '%d %s' % (t, name)
    if isinstance(v, univ.OctetString):
        return '%d %s %s' % (t, name, v.asOctets().hex())
    if isinstance(v, univ.ObjectIdentifier):
        return '%d %s %s' % (t, name, '.'.join(map(str, v)))
    return '%d %s %s' % (t, name, v.prettyPrint())

for line in sys.stdin:
    v, rest = decoder.decode(bytes.fromhex(line.strip()))
    print(show(v) if not rest else 'trailing data')
)PY";

// Each expected string is the tag number, pyasn1's type name and the value; a list gives its tag
// and its elements in brackets. The script escapes character strings, so the UTF-8 octets c3 a9
// are expected as \xe9 for both UTF8 and BMP. BITWRAP,INT:1 shows the 24 bits of 02 01 01, without
// the unused-bits octet. The long hexadecimal INTEGER needs more than 64 bits.
TEST_F(GenInterop, Pyasn1DecodesTheSameValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"INT:42", "2 Integer 42"},
      {"INTEGER:0x0123456789abcdef0123", "2 Integer 5373003642731685151011"},
      {"ENUMERATED:-1", "10 Integer -1"},
      {"ENUM:5", "10 Integer 5"},
      {"BOOL:y", "1 Boolean True"},
      {"NULL", "5 Null"},
      {"OID:1.2.840.113549.1.1.11", "6 ObjectIdentifier 1.2.840.113549.1.1.11"},
      {"UTC:491231235959Z", "23 UTCTime 491231235959Z"},
      {"GENERALIZEDTIME:20240101120000.5Z", "24 GeneralizedTime 20240101120000.5Z"},
      {"OCTETSTRING:abc", "4 OctetString 616263"},
      {"FORMAT:HEX,OCT:deadbeef", "4 OctetString deadbeef"},
      {"BITSTR:a", "3 BitString 01100001"},
      {"FORMAT:BITLIST,BITSTR:0,3,15", "3 BitString 1001000000000001"},
      {"BITWRAP,INT:1", "3 BitString 000000100000000100000001"},
      {"OCTWRAP,INT:1", "4 OctetString 020101"},
      {"IA5:a,b", "22 IA5String a,b"},
      {"PRINTABLE:Hello", "19 PrintableString Hello"},
      {"NUMERIC:0 1", "18 NumericString 0 1"},
      {"VISIBLE:v", "26 VisibleString v"},
      {"T61:t", "20 TeletexString t"},
      {"GENSTR:g", "27 GeneralString g"},
      {"FORMAT:UTF8,UTF8:\xc3\xa9\xe2\x82\xac", "12 UTF8String \\xe9\\u20ac"},
      {"FORMAT:UTF8,BMP:\xc3\xa9\xe2\x82\xac", "30 BMPString \\xe9\\u20ac"},
      {"UNIVERSALSTRING:ab", "28 UniversalString ab"},
      {"FORMAT:UTF8,UNIV:\xf0\x9f\x98\x80", "28 UniversalString \\U0001f600"},
      {"SEQ:outer",
       "16 [2 Integer 7, 16 [1 Boolean True, 12 UTF8String hi], "
       "17 [2 Integer 1, 2 Integer 300, 4 OctetString 7a7a]]"},
      {"SETWRAP,SEQWRAP,INT:1", "17 [16 [2 Integer 1]]"},
  };
  std::string input;
  // All values go to one Python process, one hex line each, and it answers with one line each in
  // the same order.
  for (const auto& [text, want] : cases) input += to_hex(generate(text, conf_.get())) + "\n";
  const ToolResult r = run_tool({TSRL_PYTHON, "-c", kPyasn1}, input);
  // An exception in the decoder ends the script with a nonzero status, so the test stops here and
  // compares no partial output.
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.out);
  for (const auto& [text, want] : cases) {
    // Declared inside the loop so that it is empty when the output runs short; that case then
    // fails on its own and does not compare the previous line again.
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, want) << text;
  }
  // Neither generate nor the loops clear the queue, so this one check covers every generation
  // above.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace tsrl::test
