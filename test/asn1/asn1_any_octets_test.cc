// ANY values holding an OCTET STRING, or an INTEGER and an OCTET STRING in either order: what
// each reader copies and returns, and the refusals with "data is wrong".
#include <gtest/gtest.h>

#include <memory>

#include "internal/asn1.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

using AnyOctets = OpenerTest;

struct TypeFree {
  void operator()(ASN1_TYPE* t) const { ASN1_TYPE_free(t); }
};
using Type = std::unique_ptr<ASN1_TYPE, TypeFree>;

Bytes der_of(const ASN1_TYPE* t) {
  unsigned char* p = nullptr;
  const int n = i2d_ASN1_TYPE(t, &p);
  if (n <= 0) return {};
  Bytes out(p, p + n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

Type from_der(const Bytes& der) {
  const unsigned char* p = der.data();
  return Type(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size())));
}

int last_asn1_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_LIB(e) == ERR_LIB_ASN1 ? ERR_GET_REASON(e) : 0;
}

// The clearing free wipes the string's contents before they go back to the pool; the plain
// free does not have to.
TEST_F(AnyOctets, ClearFreeWipesTheContents) {
  const Bytes secret = {0x9a, 0x1f, 0x64, 0xc3, 0x07, 0xee, 0x52, 0xb8, 0x3d, 0x71};
  ASN1_STRING* s = ASN1_STRING_new();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ASN1_STRING_set(s, secret.data(), static_cast<int>(secret.size())), 1);
  WipeCheck wipes;
  ASSERT_TRUE(wipes.mark(ASN1_STRING_get0_data(s)));
  ASN1_STRING_clear_free(s);
  EXPECT_TRUE(wipes.verify());
}

TEST_F(AnyOctets, OctetStringIsCopiedAndReadUpToTheBuffer) {
  const Bytes ten = from_hex("00112233445566778899");
  Type t(ASN1_TYPE_new());
  ASSERT_EQ(ASN1_TYPE_set_octetstring(t.get(), ten.data(), 10), 1);
  EXPECT_EQ(to_hex(der_of(t.get())), "040a00112233445566778899");
  // A buffer of 4 takes 4 bytes; the result is the full length.
  unsigned char buf[10] = {};
  EXPECT_EQ(ASN1_TYPE_get_octetstring(t.get(), buf, 4), 10);
  EXPECT_EQ(to_hex(buf, 10), "00112233000000000000");
  EXPECT_EQ(ASN1_TYPE_get_octetstring(t.get(), nullptr, 10), 10);
  EXPECT_EQ(ASN1_TYPE_get_octetstring(t.get(), buf, 0), 10);
  // Setting again replaces the value; the copy is the ANY's own.
  Bytes two = from_hex("abcd");
  ASSERT_EQ(ASN1_TYPE_set_octetstring(t.get(), two.data(), 2), 1);
  two[0] = 0;
  EXPECT_EQ(to_hex(der_of(t.get())), "0402abcd");
  ASSERT_EQ(ASN1_TYPE_set_octetstring(t.get(), nullptr, 0), 1);
  EXPECT_EQ(to_hex(der_of(t.get())), "0400");
}

TEST_F(AnyOctets, ReadersRefuseOtherShapes) {
  // A BOOLEAN, a NULL, an INTEGER, an empty ANY and the other order of the pair.
  const Type boolean = from_der(from_hex("0101ff"));
  const Type null = from_der(from_hex("0500"));
  const Type integer = from_der(from_hex("020105"));
  const Type int_oct =
      from_der(from_hex("3005"
                        "020105"
                        "0400"));
  const Type oct_int =
      from_der(from_hex("3005"
                        "0400"
                        "020105"));
  ASSERT_TRUE(boolean && null && integer && int_oct && oct_int);
  Type empty(ASN1_TYPE_new());
  unsigned char buf[16];
  long num = 77;
  for (const ASN1_TYPE* t :
       {boolean.get(), null.get(), integer.get(), empty.get(), int_oct.get(), oct_int.get()}) {
    EXPECT_EQ(ASN1_TYPE_get_octetstring(t, buf, 16), -1);
    EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
  }
  for (const ASN1_TYPE* t :
       {boolean.get(), null.get(), integer.get(), empty.get(), oct_int.get()}) {
    EXPECT_EQ(ASN1_TYPE_get_int_octetstring(t, &num, buf, 16), -1);
    EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
  }
  for (const ASN1_TYPE* t :
       {boolean.get(), null.get(), integer.get(), empty.get(), int_oct.get()}) {
    EXPECT_EQ(tsrl_asn1_type_get_octetstring_int(t, &num, buf, 16), -1);
    EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
  }
  EXPECT_EQ(num, 77);
  // SEQUENCEs that are not the pair: a third element, an integer too wide for 32 bits.
  const Type three = from_der(from_hex("3008020105040002010a"));
  const Type wide = from_der(from_hex("300a020500ffffffff0401aa"));
  ASSERT_TRUE(three && wide);
  for (const ASN1_TYPE* t : {three.get(), wide.get()}) {
    EXPECT_EQ(ASN1_TYPE_get_int_octetstring(t, &num, buf, 16), -1);
    EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
  }
  EXPECT_EQ(ASN1_TYPE_get_octetstring(nullptr, buf, 16), -1);
  EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
}

TEST_F(AnyOctets, IntegerAndOctetStringInEitherOrder) {
  const Bytes eight = from_hex("0102030405060708");
  struct Case {
    long num;
    const char* int_oct_der;
    const char* oct_int_der;
  };
  // Content: INTEGER 02 len num, OCTET STRING 04 08 and the eight bytes.
  const Case cases[] = {
      {5,
       "300d020105"
       "04080102030405060708",
       "300d"
       "04080102030405060708"
       "020105"},
      {160,
       "300e020200a0"
       "04080102030405060708",
       "300e"
       "04080102030405060708"
       "020200a0"},
      {-1,
       "300d0201ff"
       "04080102030405060708",
       "300d"
       "04080102030405060708"
       "0201ff"},
      {0x7fffffff,
       "301002047fffffff"
       "04080102030405060708",
       "3010"
       "04080102030405060708"
       "02047fffffff"},
      {-0x7fffffff - 1,
       "3010020480000000"
       "04080102030405060708",
       "3010"
       "04080102030405060708"
       "020480000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    Type a(ASN1_TYPE_new()), b(ASN1_TYPE_new());
    ASSERT_EQ(ASN1_TYPE_set_int_octetstring(a.get(), c.num, eight.data(), 8), 1);
    ASSERT_EQ(tsrl_asn1_type_set_octetstring_int(b.get(), c.num, eight.data(), 8), 1);
    EXPECT_EQ(to_hex(der_of(a.get())), to_hex(from_hex(c.int_oct_der)));
    EXPECT_EQ(to_hex(der_of(b.get())), to_hex(from_hex(c.oct_int_der)));
    // Through DER and back: the integer and the bytes, the full length as result.
    const Type ra = from_der(der_of(a.get())), rb = from_der(der_of(b.get()));
    ASSERT_TRUE(ra && rb);
    long num = 0;
    unsigned char buf[8] = {};
    EXPECT_EQ(ASN1_TYPE_get_int_octetstring(ra.get(), &num, buf, 8), 8);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(Bytes(buf, buf + 8), eight);
    num = 0;
    EXPECT_EQ(tsrl_asn1_type_get_octetstring_int(rb.get(), &num, buf, 8), 8);
    EXPECT_EQ(num, c.num);
    // Each reader refuses the other order.
    EXPECT_EQ(tsrl_asn1_type_get_octetstring_int(a.get(), &num, buf, 8), -1);
    EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
    EXPECT_EQ(ASN1_TYPE_get_int_octetstring(b.get(), &num, buf, 8), -1);
    EXPECT_EQ(last_asn1_reason(), ASN1_R_DATA_IS_WRONG);
  }
}

TEST_F(AnyOctets, PairReadersCopyAtMostTheBuffer) {
  const Bytes eight = from_hex("0102030405060708");
  Type a(ASN1_TYPE_new());
  ASSERT_EQ(ASN1_TYPE_set_int_octetstring(a.get(), 58, eight.data(), 8), 1);
  unsigned char buf[8] = {};
  EXPECT_EQ(ASN1_TYPE_get_int_octetstring(a.get(), nullptr, buf, 3), 8);
  EXPECT_EQ(to_hex(buf, 8), "0102030000000000");
  long num = 0;
  EXPECT_EQ(ASN1_TYPE_get_int_octetstring(a.get(), &num, nullptr, 8), 8);
  EXPECT_EQ(num, 58);
  EXPECT_EQ(ASN1_TYPE_get_int_octetstring(a.get(), &num, buf, -1), 8);
  // An empty OCTET STRING reads as length 0.
  ASSERT_EQ(ASN1_TYPE_set_int_octetstring(a.get(), 3, nullptr, 0), 1);
  EXPECT_EQ(to_hex(der_of(a.get())),
            "3005"
            "020103"
            "0400");
  EXPECT_EQ(ASN1_TYPE_get_int_octetstring(a.get(), &num, buf, 8), 0);
  EXPECT_EQ(num, 3);
  // Refused arguments change nothing.
  EXPECT_EQ(ASN1_TYPE_set_int_octetstring(a.get(), 9, eight.data(), -1), 0);
  EXPECT_EQ(ASN1_TYPE_set_int_octetstring(a.get(), 9, nullptr, 4), 0);
  EXPECT_EQ(ASN1_TYPE_set_int_octetstring(nullptr, 9, eight.data(), 8), 0);
  EXPECT_EQ(to_hex(der_of(a.get())), "30050201030400");
}

}  // namespace
}  // namespace tsrl::test
