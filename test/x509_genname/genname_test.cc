// General names: every GeneralName alternative of RFC 5280 section 4.2.1.6 decoded from DER typed
// from the standard's encoding, re-encoded byte for byte, copied, compared and printed; field
// access; the comparison rules across types and of EDI party names; truncated and mutated input.
#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using GeneralNames = OpenerTest;

// One row of the table that drives these tests. The tests also pick rows by position (0, 1, 2, 4
// and 7), so a new row belongs at the end; inserting one earlier would shift those indices onto
// other names.
struct NameCase {
  const char* label;
  // Hex text of the complete encoding, tag and length included, turned into bytes with from_hex at
  // each use.
  const char* der;
  int type;
  // Exact text expected from GENERAL_NAME_print, with no indent and no newline.
  const char* printed;
};

// One name of each type (hand-encoded: context tag of the type, IMPLICIT except [4] and the
// [0] EXPLICIT value of an other name).
const NameCase kNames[] = {
    // 1.3.6.1.4.1.311.20.2.3 (a Windows user principal name) with UTF8String "a@b"
    {"upn", "a013060a2b060104018237140203a0050c03614062", GEN_OTHERNAME, "othername:UPN:a@b"},
    {"email", "810d61406578616d706c652e636f6d", GEN_EMAIL, "email:a@example.com"},
    {"dns", "820f7777772e6578616d706c652e636f6d", GEN_DNS, "DNS:www.example.com"},
    {"x400", "a303130178", GEN_X400, "X400Name:<unsupported>"},
    {"dirname", "a411300f310d300b06035504030c0454657374", GEN_DIRNAME, "DirName:CN = Test"},
    {"edi", "a510a0050c03617367a1070c057061727479", GEN_EDIPARTY, "EdiPartyName:<unsupported>"},
    {"uri", "861568747470733a2f2f6578616d706c652e636f6d2f78", GEN_URI, "URI:https://example.com/x"},
    {"ipv4", "8704c0000201", GEN_IPADD, "IP Address:192.0.2.1"},
    {"ipv6", "871020010db8000000000000000000000001", GEN_IPADD, "IP Address:2001:DB8:0:0:0:0:0:1"},
    {"rid", "88032a0304", GEN_RID, "Registered ID:1.2.3.4"},
    // An IA5String other name under msUPN has no text form.
    {"upn_ia5", "a013060a2b060104018237140203a0051603614062", GEN_OTHERNAME,
     "othername:<unsupported>"},
};

// Strict decoder: d2i_GENERAL_NAME moves p past what it consumed, so a p short of the end means
// trailing bytes, and the name is then freed and reported as null. The caller owns a non-null
// result.
GENERAL_NAME* decode(const Bytes& der) {
  const unsigned char* p = der.data();
  GENERAL_NAME* gen = d2i_GENERAL_NAME(nullptr, &p, static_cast<long>(der.size()));
  if (gen != nullptr && p != der.data() + der.size()) {
    GENERAL_NAME_free(gen);
    return nullptr;
  }
  return gen;
}

// Encodes in two passes, first with a null output to learn the length, then into a buffer of that
// size. Any failure gives empty bytes, which can't equal an expected encoding, so callers need no
// separate check.
Bytes encode(const GENERAL_NAME* gen) {
  const int len = i2d_GENERAL_NAME(gen, nullptr);
  if (len <= 0) return {};
  Bytes b(static_cast<size_t>(len));
  // i2d_GENERAL_NAME advances the pointer it is given, so it gets a copy and b keeps its own
  // start.
  unsigned char* p = b.data();
  if (i2d_GENERAL_NAME(gen, &p) != len) return {};
  return b;
}

// Drains the memory BIO in pieces of up to 256 bytes until a read returns zero or less. Reading
// consumes the text, so a second call on the same BIO returns only what was written in between.
std::string text_of(BIO* mem) {
  std::string s;
  char buf[256];
  int n = 0;
  while ((n = BIO_read(mem, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Prints into a temporary memory BIO and returns the text. The print function's own result is
// dropped unless the caller passes ret.
std::string printed(const GENERAL_NAME* gen, int* ret = nullptr) {
  BIO* mem = BIO_new(BIO_s_mem());
  const int r = GENERAL_NAME_print(mem, gen);
  if (ret != nullptr) *ret = r;
  std::string s = text_of(mem);
  BIO_free(mem);
  return s;
}

TEST_F(GeneralNames, EveryTypeDecodesReencodesCopiesComparesAndPrints) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    const Bytes der = from_hex(c.der);
    GENERAL_NAME* gen = decode(der);
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->type, c.type);
    EXPECT_EQ(encode(gen), der);
    GENERAL_NAME* copy = GENERAL_NAME_dup(gen);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GENERAL_NAME_cmp(gen, copy), 0);
    EXPECT_EQ(encode(copy), der);
    EXPECT_EQ(printed(gen), c.printed);
    // Starts at a value that no row uses, so the check below fails if the call leaves type
    // unwritten.
    int type = -1;
    EXPECT_NE(GENERAL_NAME_get0_value(gen, &type), nullptr);
    EXPECT_EQ(type, c.type);
    GENERAL_NAME_free(copy);
    GENERAL_NAME_free(gen);
  }
}

// Tries each ordered pair of rows, so both directions of a comparison are covered. Pairs of one
// type, such as ipv4 with ipv6 or upn with upn_ia5, need only differ from 0, while pairs of
// different types must give exactly -1.
TEST_F(GeneralNames, NamesOfDifferentTypesOrValuesCompareUnequal) {
  for (const NameCase& a : kNames) {
    for (const NameCase& b : kNames) {
      // Compares pointers, not text: it skips a row paired with itself.
      if (a.der == b.der) continue;
      SCOPED_TRACE(std::string(a.label) + " vs " + b.label);
      GENERAL_NAME* x = decode(from_hex(a.der));
      GENERAL_NAME* y = decode(from_hex(b.der));
      ASSERT_TRUE(x != nullptr && y != nullptr);
      EXPECT_NE(GENERAL_NAME_cmp(x, y), 0);
      if (x->type != y->type) {
        EXPECT_EQ(GENERAL_NAME_cmp(x, y), -1);
      }
      GENERAL_NAME_free(x);
      GENERAL_NAME_free(y);
    }
  }
  GENERAL_NAME* x = decode(from_hex(kNames[1].der));
  EXPECT_EQ(GENERAL_NAME_cmp(x, nullptr), -1);
  EXPECT_EQ(GENERAL_NAME_cmp(nullptr, x), -1);
  GENERAL_NAME_free(x);
}

// The first encoding holds a 7-byte [0] assigner "asg" and a 9-byte [1] party "party", hence
// length 0x10. Dropping the assigner leaves 9. A missing assigner sorts below a present one, so
// swapping the arguments flips the sign.
TEST_F(GeneralNames, EdiPartyNameWithAssignerComparesGreater) {
  GENERAL_NAME* with = decode(from_hex("a510a0050c03617367a1070c057061727479"));
  GENERAL_NAME* without = decode(from_hex("a509a1070c057061727479"));
  ASSERT_TRUE(with != nullptr && without != nullptr);
  EXPECT_EQ(without->d.ediPartyName->nameAssigner, nullptr);
  EXPECT_EQ(GENERAL_NAME_cmp(with, without), 1);
  EXPECT_EQ(GENERAL_NAME_cmp(without, with), -1);
  // Same assigner, another party.
  GENERAL_NAME* other = decode(from_hex("a510a0050c03617367a1070c057061727478"));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(GENERAL_NAME_cmp(with, other), 0);
  GENERAL_NAME_free(other);
  GENERAL_NAME_free(with);
  GENERAL_NAME_free(without);
}

TEST_F(GeneralNames, OtherNameSetAndGet) {
  GENERAL_NAME* gen = GENERAL_NAME_new();
  ASSERT_NE(gen, nullptr);
  ASN1_TYPE* value = ASN1_TYPE_new();
  ASN1_UTF8STRING* s = ASN1_UTF8STRING_new();
  ASSERT_EQ(ASN1_STRING_set(s, "a@b", 3), 1);
  // From here value owns s, and after the set0 call below gen owns value, so the single
  // GENERAL_NAME_free(gen) releases all of them.
  ASN1_TYPE_set(value, V_ASN1_UTF8STRING, s);
  ASSERT_EQ(GENERAL_NAME_set0_othername(gen, OBJ_nid2obj(NID_msUPN), value), 1);
  EXPECT_EQ(encode(gen), from_hex(kNames[0].der));
  ASN1_OBJECT* oid = nullptr;
  ASN1_TYPE* got = nullptr;
  ASSERT_EQ(GENERAL_NAME_get0_otherName(gen, &oid, &got), 1);
  EXPECT_EQ(OBJ_obj2nid(oid), NID_msUPN);
  // Pointer equality shows that the name stores and returns the very object it was given, not a
  // copy.
  EXPECT_EQ(got, value);
  // Both outputs are optional; the result still tells that this is an other name.
  EXPECT_EQ(GENERAL_NAME_get0_otherName(gen, nullptr, nullptr), 1);

  GENERAL_NAME* upn = decode(from_hex(kNames[0].der));
  EXPECT_EQ(GENERAL_NAME_cmp(gen, upn), 0);
  EXPECT_EQ(OTHERNAME_cmp(gen->d.otherName, upn->d.otherName), 0);
  EXPECT_EQ(OTHERNAME_cmp(gen->d.otherName, nullptr), -1);
  GENERAL_NAME_free(upn);
  GENERAL_NAME_free(gen);

  GENERAL_NAME* dns = decode(from_hex(kNames[2].der));
  // A DNS name has no other name to return, so the call reports 0.
  EXPECT_EQ(GENERAL_NAME_get0_otherName(dns, &oid, &got), 0);
  GENERAL_NAME_free(dns);
}

TEST_F(GeneralNames, SetValueTakesOwnershipAndUnknownTypesHoldNothing) {
  GENERAL_NAME* gen = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  // Length -1 makes ASN1_STRING_set measure the text up to its terminating zero.
  ASSERT_EQ(ASN1_STRING_set(s, "www.example.com", -1), 1);
  GENERAL_NAME_set0_value(gen, GEN_DNS, s);
  EXPECT_EQ(encode(gen), from_hex(kNames[2].der));
  int type = -1;
  EXPECT_EQ(GENERAL_NAME_get0_value(gen, &type), s);
  EXPECT_EQ(type, GEN_DNS);
  EXPECT_EQ(GENERAL_NAME_get0_value(gen, nullptr), s);
  GENERAL_NAME_free(gen);

  // A type outside 0 to 8 only changes the type; the name then compares unequal to itself.
  GENERAL_NAME* odd = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(odd, GEN_DNS, ASN1_IA5STRING_new());
  // Remembers the string, because once the type is 9 the getter no longer returns it.
  ASN1_IA5STRING* kept = odd->d.dNSName;
  GENERAL_NAME_set0_value(odd, 9, nullptr);
  EXPECT_EQ(GENERAL_NAME_get0_value(odd, &type), nullptr);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(GENERAL_NAME_cmp(odd, odd), -1);
  // Puts the matching type back before freeing: type 9 selects no alternative, so the free would
  // not reach the string and it would leak.
  GENERAL_NAME_set0_value(odd, GEN_DNS, kept);
  GENERAL_NAME_free(odd);
}

TEST_F(GeneralNames, SetDirectoryNameReplacesTheTarget) {
  // Empties the error queue first, so that the reason read below comes from this call.
  ERR_clear_error();
  EXPECT_EQ(GENERAL_NAME_set1_X509_NAME(nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_INVALID_NULL_ARGUMENT);
  ERR_clear_error();

  GENERAL_NAME* gen = decode(from_hex(kNames[2].der));
  // A null source is accepted and gives an empty directory name. The target is passed by address
  // because the call replaces the DNS name gen held; only the final gen is freed at the end.
  ASSERT_EQ(GENERAL_NAME_set1_X509_NAME(&gen, nullptr), 1);
  EXPECT_EQ(gen->type, GEN_DIRNAME);
  EXPECT_EQ(X509_NAME_entry_count(gen->d.directoryName), 0);

  GENERAL_NAME* dir = decode(from_hex(kNames[4].der));
  ASSERT_EQ(GENERAL_NAME_set1_X509_NAME(&gen, dir->d.directoryName), 1);
  // Different pointers show that the directory name was copied, which is why dir and gen are each
  // freed.
  EXPECT_NE(gen->d.directoryName, dir->d.directoryName);
  EXPECT_EQ(GENERAL_NAME_cmp(gen, dir), 0);
  EXPECT_EQ(encode(gen), from_hex(kNames[4].der));
  GENERAL_NAME_free(dir);
  GENERAL_NAME_free(gen);
}

TEST_F(GeneralNames, ListsPrintOneNamePerLineAndDecodeAsASequence) {
  Bytes content;
  // Rows dns, ipv4 and email, in an order unlike the table's, so the printed list also shows that
  // sequence order is kept.
  for (int i : {2, 7, 1}) {
    const Bytes b = from_hex(kNames[i].der);
    content.insert(content.end(), b.begin(), b.end());
  }
  // Builds the SEQUENCE header by hand with a one-byte length, which works up to 127 bytes. Here
  // the content is 17 + 6 + 15 = 38 bytes.
  Bytes der = {0x30, static_cast<unsigned char>(content.size())};
  der.insert(der.end(), content.begin(), content.end());
  const unsigned char* p = der.data();
  GENERAL_NAMES* gens = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(gens, nullptr);
  ASSERT_EQ(TESSREL_sk_num(gens), 3);
  const int len = i2d_GENERAL_NAMES(gens, nullptr);
  ASSERT_GT(len, 0);
  Bytes back(static_cast<size_t>(len));
  unsigned char* out = back.data();
  ASSERT_EQ(i2d_GENERAL_NAMES(gens, &out), len);
  EXPECT_EQ(back, der);

  BIO* mem = BIO_new(BIO_s_mem());
  // Indent 2 yields four leading spaces on each line, and newlines only separate the names, so
  // none follows the last one.
  EXPECT_EQ(TSRL_GENERAL_NAMES_print(mem, gens, 2), 1);
  EXPECT_EQ(text_of(mem),
            "    DNS:www.example.com\n    IP Address:192.0.2.1\n    email:a@example.com");
  // Borrowed from the list, which still owns it; GENERAL_NAMES_free releases it.
  auto* first = static_cast<GENERAL_NAME*>(TESSREL_sk_value(gens, 0));
  // Unlike the list printer, this one uses the indent as given and ends each name with a newline.
  // The earlier text_of call emptied mem, so only these two lines are read back.
  EXPECT_EQ(i2r_ISSUED_ON_BEHALF_OF(nullptr, first, mem, 3), 1);
  EXPECT_EQ(i2r_ISSUED_ON_BEHALF_OF(nullptr, first, mem, 0), 1);
  EXPECT_EQ(text_of(mem), "   DNS:www.example.com\nDNS:www.example.com\n");
  BIO_free(mem);
  GENERAL_NAMES_free(gens);
}

// Five address bytes are neither the 4 of IPv4 nor the 16 of IPv6. The name still decodes, and
// printing reports the length in the text while returning 1.
TEST_F(GeneralNames, AddressOfAnotherLengthPrintsItsLength) {
  GENERAL_NAME* gen = decode(from_hex("87050102030405"));
  ASSERT_NE(gen, nullptr);
  int ret = -1;
  EXPECT_EQ(printed(gen, &ret), "IP Address:<invalid length=5>");
  EXPECT_EQ(ret, 1);
  GENERAL_NAME_free(gen);
}

TEST_F(GeneralNames, TruncatedAndMutatedInputIsRefusedOrDecodedWhole) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    const Bytes der = from_hex(c.der);
    // Covers each proper prefix, starting with empty input; the outer length then promises more
    // bytes than are given, so none may decode.
    for (size_t len = 0; len < der.size(); ++len) {
      const unsigned char* p = der.data();
      GENERAL_NAME* gen = d2i_GENERAL_NAME(nullptr, &p, static_cast<long>(len));
      EXPECT_EQ(gen, nullptr) << "length " << len;
      // Does nothing for the expected null, and releases the name if the expectation above failed.
      GENERAL_NAME_free(gen);
    }
    for (size_t i = 0; i < der.size(); ++i) {
      // Flips one bit per trial in a fresh copy. On the leading tag 0x87, for example, 0x01 gives
      // 0x86, another name type, 0x20 gives 0xa7, the constructed form, and 0x80 gives 0x07,
      // another tag class. On a length byte, 0x80 switches to the long form.
      for (unsigned char bit : {0x01, 0x20, 0x80}) {
        Bytes m = der;
        m[i] ^= bit;
        const unsigned char* p = m.data();
        // Calls the decoder directly instead of decode(), so a mutation that shortens the name and
        // leaves bytes over is still exercised below.
        GENERAL_NAME* gen = d2i_GENERAL_NAME(nullptr, &p, static_cast<long>(m.size()));
        if (gen != nullptr) {
          // Whatever decodes must encode again and print without failing.
          EXPECT_GT(i2d_GENERAL_NAME(gen, nullptr), 0);
          (void)printed(gen);
          GENERAL_NAME* copy = GENERAL_NAME_dup(gen);
          EXPECT_NE(copy, nullptr);
          GENERAL_NAME_free(copy);
        }
        GENERAL_NAME_free(gen);
      }
    }
  }
  // Refused inputs leave entries in the error queue; they are dropped so that they don't outlast
  // this test.
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
