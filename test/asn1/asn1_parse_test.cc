// The DER dump and the item table.
#include <optional>
#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using Asn1Parse = OpenerTest;

// What one run of the printer gave: its return value, 1 on success and 0 on failure, beside the
// text it wrote. Both are kept because a failed parse still leaves text behind, and the tests
// check that too.
struct Dump {
  int result;
  std::string text;
};

// ASN1_parse, or ASN1_parse_dump when hexdump is given.
Dump dump(const Bytes& der, int indent = 0, std::optional<int> hexdump = std::nullopt) {
  // The memory BIO collects the printed lines, which are then read back into the string. An absent
  // hexdump is not the same as 0: absent calls ASN1_parse, while 0 calls ASN1_parse_dump with
  // dumping turned off.
  BIO* mem = BIO_new(BIO_s_mem());
  Dump d;
  d.result = hexdump
                 ? ASN1_parse_dump(mem, der.data(), static_cast<long>(der.size()), indent, *hexdump)
                 : ASN1_parse(mem, der.data(), static_cast<long>(der.size()), indent);
  char buf[8192];
  // Output longer than the buffer arrives over several reads. The loop stops at the first result
  // of 0 or less, which is how a drained memory BIO answers.
  int n;
  while ((n = BIO_read(mem, buf, sizeof(buf))) > 0) d.text.append(buf, static_cast<size_t>(n));
  BIO_free(mem);
  // Drops whatever a failed parse queued, so that one case leaves no errors for the next.
  ERR_clear_error();
  return d;
}

// In the expected lines the leading number is the element's offset, d its depth, hl the header
// length and l the content length. For 30 03 02 01 05 the SEQUENCE header takes 2 octets, so the
// INTEGER is at offset 2 with depth 1. The tag df 1f keeps its number, 31, in a second octet,
// hence hl=3. In the last case the header promises 5 content octets but 3 follow, so the result is
// 0.
TEST_F(Asn1Parse, DumpsElementsLineByLine) {
  struct Case {
    const char* hex;
    int result;
    const char* text;
  } cases[] = {
      {"30 03 02 01 05", 1,
       "    0:d=0  hl=2 l=   3 cons: SEQUENCE          \n"
       "    2:d=1  hl=2 l=   1 prim: INTEGER           :05\n"},
      {"30 80 02 01 05 00 00", 1,
       "    0:d=0  hl=2 l=inf  cons: SEQUENCE          \n"
       "    2:d=1  hl=2 l=   1 prim: INTEGER           :05\n"
       "    5:d=1  hl=2 l=   0 prim: EOC               \n"},
      {"04 05 68 65 6c 6c 6f", 1, "    0:d=0  hl=2 l=   5 prim: OCTET STRING      :hello\n"},
      {"04 02 00 ff", 1, "    0:d=0  hl=2 l=   2 prim: OCTET STRING      [HEX DUMP]:00FF\n"},
      {"01 01 ff", 1, "    0:d=0  hl=2 l=   1 prim: BOOLEAN           :255\n"},
      {"01 02 ff 00", 1,
       "    0:d=0  hl=2 l=   2 prim: BOOLEAN           :BAD BOOLEAN:255:[FF00]\n"},
      {"02 01 ff", 1, "    0:d=0  hl=2 l=   1 prim: INTEGER           :-01\n"},
      {"02 01 00", 1, "    0:d=0  hl=2 l=   1 prim: INTEGER           :00\n"},
      {"02 02 00 05", 1, "    0:d=0  hl=2 l=   2 prim: INTEGER           :BAD INTEGER:[0005]\n"},
      {"81 01 aa", 1, "    0:d=0  hl=2 l=   1 prim: cont [ 1 ]        \n"},
      {"06 03 55 04 03", 1, "    0:d=0  hl=2 l=   3 prim: OBJECT            :commonName\n"},
      {"0c 02 68 69", 1, "    0:d=0  hl=2 l=   2 prim: UTF8STRING        :hi\n"},
      {"df 1f 00", 1, "    0:d=0  hl=3 l=   0 prim: priv [ 31 ]       \n"},
      {"30 05 02 01 05", 0, "Error in encoding\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Dump d = dump(from_hex(c.hex));
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.text, c.text);
  }
  // The indent flag indents each tag by the element's depth.
  EXPECT_EQ(dump(from_hex("30 03 02 01 05"), 1).text,
            "    0:d=0  hl=2 l=   3 cons: SEQUENCE          \n"
            "    2:d=1  hl=2 l=   1 prim:  INTEGER           :05\n");
}

TEST_F(Asn1Parse, HexDumpsOfContents) {
  struct Case {
    const char* hex;
    // 0 turns dumps off, -1 dumps everything and a positive value caps the octets shown. With a
    // limit of 2, the content 00 ff 41 is dumped as 00 ff, while l= still reports 3.
    int hexdump;
    const char* text;
  } cases[] = {
      // Unprintable OCTET STRINGs: inline hex without dumps, else a dump with indent 6 of all
      // the content (-1, or a limit above its length) or of its first octets.
      {"04 02 00 ff", 0, "    0:d=0  hl=2 l=   2 prim: OCTET STRING      [HEX DUMP]:00FF\n"},
      {"04 02 00 ff", -1,
       "    0:d=0  hl=2 l=   2 prim: OCTET STRING      \n"
       "      0000 - 00 ff                                             ..\n"},
      {"04 03 00 ff 41", 2,
       "    0:d=0  hl=2 l=   3 prim: OCTET STRING      \n"
       "      0000 - 00 ff                                             ..\n"},
      {"04 02 00 ff", 9,
       "    0:d=0  hl=2 l=   2 prim: OCTET STRING      \n"
       "      0000 - 00 ff                                             ..\n"},
      // A printable one stays inline.
      {"04 02 68 69", -1, "    0:d=0  hl=2 l=   2 prim: OCTET STRING      :hi\n"},
      // Tags without a readable form are dumped; without dumps they show nothing.
      {"03 02 00 41", -1,
       "    0:d=0  hl=2 l=   2 prim: BIT STRING        \n"
       "      0000 - 00 41                                             .A\n"},
      {"03 02 00 41", 0, "    0:d=0  hl=2 l=   2 prim: BIT STRING        \n"},
      {"05 00", -1, "    0:d=0  hl=2 l=   0 prim: NULL              \n"},
      {"1e 02 00 41", -1, "    0:d=0  hl=2 l=   2 prim: BMPSTRING         \n"},
      {"02 01 05", -1, "    0:d=0  hl=2 l=   1 prim: INTEGER           :05\n"},
      // Lines go on after a dump.
      {"30 07 04 01 00 02 02 01 00", -1,
       "    0:d=0  hl=2 l=   7 cons: SEQUENCE          \n"
       "    2:d=1  hl=2 l=   1 prim: OCTET STRING      \n"
       "      0000 - 00                                                .\n"
       "    5:d=1  hl=2 l=   2 prim: INTEGER           :0100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Dump d = dump(from_hex(c.hex), 0, c.hexdump);
    // Every input here is well formed, so the table needs no result column.
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.text, c.text);
  }
}

TEST_F(Asn1Parse, RecursionDepthIsLimited) {
  // Definite SEQUENCEs around an empty one, the outermost at depth 0.
  auto nested = [](int levels) {
    // Built from the inside out: the innermost 30 00 counts as the first level, and each pass puts
    // one more header in front of what exists so far.
    Bytes b = {0x30, 0x00};
    for (int i = 1; i < levels; ++i) {
      const size_t n = b.size();
      const auto lo = static_cast<unsigned char>(n), hi = static_cast<unsigned char>(n >> 8);
      // The short length form holds up to 127. Level 64 brings the total to 128 octets, so level
      // 65 gets 30 82 00 80, and later ones keep the two-octet length. The outermost header of 130
      // levels wraps 388 octets and reads 30 82 01 84.
      const Bytes h = n < 128 ? Bytes{0x30, lo} : Bytes{0x30, 0x82, hi, lo};
      b.insert(b.begin(), h.begin(), h.end());
    }
    return b;
  };
  // With the outermost at depth 0, 129 levels end at depth 128, the deepest accepted; one level
  // more reaches 129 and fails.
  const Dump ok = dump(nested(129));
  EXPECT_EQ(ok.result, 1);
  EXPECT_EQ(ok.text.find("BAD RECURSION DEPTH"), std::string::npos);
  const Dump deep = dump(nested(130));
  EXPECT_EQ(deep.result, 0);
  // The message is checked as well as the result, since a wrongly built input would also return 0.
  EXPECT_NE(deep.text.find("BAD RECURSION DEPTH\n"), std::string::npos);
}

TEST_F(Asn1Parse, ItemTableByNameAndPosition) {
  // Names match by exact case, and positions are pinned by number, so reordering the table or
  // inserting an entry early in it breaks these checks.
  EXPECT_EQ(ASN1_ITEM_lookup("ASN1_INTEGER"), ASN1_INTEGER_it());
  EXPECT_EQ(ASN1_ITEM_lookup("asn1_integer"), nullptr);
  EXPECT_EQ(ASN1_ITEM_lookup("ZUINT64"), ZUINT64_it());
  EXPECT_EQ(ASN1_ITEM_get(4), ASN1_ANY_it());
  EXPECT_EQ(ASN1_ITEM_get(17), ASN1_OCTET_STRING_it());
  EXPECT_EQ(ASN1_ITEM_get(58), LONG_it());
  EXPECT_EQ(ASN1_ITEM_get(146), ZUINT64_it());
  EXPECT_EQ(ASN1_ITEM_get(147), nullptr);
  // The largest size_t value must be rejected like 147, the first position past the end.
  EXPECT_EQ(ASN1_ITEM_get(static_cast<size_t>(-1)), nullptr);
  // Every present entry's name is its item's name, and lookup by it finds that entry.
  int present = 0;
  for (size_t i = 0; i < 147; ++i) {
    const ASN1_ITEM* it = ASN1_ITEM_get(i);
    // Skipping a null entry avoids dereferencing it; a gap still shows up as a lower count below.
    if (it == nullptr) continue;
    ++present;
    // This also catches two different items sharing a name, because the lookup can return only one
    // of them.
    EXPECT_EQ(ASN1_ITEM_lookup(it->sname), it) << i;
  }
  EXPECT_EQ(present, 147);
  // One of these names is a prefix of the other, so the lookup has to compare whole names.
  EXPECT_EQ(ASN1_ITEM_lookup("X509_ALGORS"), X509_ALGORS_it());
  EXPECT_STREQ(ASN1_ITEM_lookup("X509_ALGOR")->sname, "X509_ALGOR");
  // The lookups that found nothing must not have queued an error either.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace tsrl::test
