// INTEGER, ENUMERATED and BIT STRING values: the boundary cases of the encodings and getters.
#include <climits>
#include <cstdint>
#include <vector>

#include "internal/asn1.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// Being a function, this evaluates its argument once. ERR_get_error() removes the entry it
// returns, so handing it straight to the macro could take several entries off the queue.
int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

using Asn1Int = OpenerTest;

// Two passes: the call with a null output gives the size, the second writes. The write goes
// through the copy p because the encoder takes the cursor by address.
std::vector<unsigned char> enc(const ASN1_STRING* a) {
  std::vector<unsigned char> out(static_cast<size_t>(tsrl_i2c_ASN1_INTEGER(a, nullptr)));
  unsigned char* p = out.data();
  tsrl_i2c_ASN1_INTEGER(a, &p);
  return out;
}

TEST_F(Asn1Int, ContentOctetsOfBoundaryValues) {
  struct Case {
    int64_t v;
    std::vector<unsigned char> der;
  };
  // Content octets alone, without tag or length, in the shortest two's complement form. 128 needs
  // a leading 00 or it would read as -128; -129 is FF 7F, since 7F alone would read as 127.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x00, 0x80}},
      {-128, {0x80}},
      {-129, {0xFF, 0x7F}},
      {-256, {0xFF, 0x00}},
      {-32769, {0xFF, 0x7F, 0xFF}},
      {INT64_MIN, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {INT64_MAX, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    ASN1_STRING* a = ASN1_STRING_type_new(V_ASN1_INTEGER);
    ASSERT_EQ(ASN1_INTEGER_set_int64(a, c.v), 1);
    EXPECT_EQ(enc(a), c.der);
    // The expected octets, not the encoder's output, are decoded, so the two directions are
    // checked independently.
    const unsigned char* p = c.der.data();
    ASN1_STRING* d = tsrl_c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(c.der.size()));
    ASSERT_NE(d, nullptr);
    int64_t r = 0;
    EXPECT_EQ(ASN1_INTEGER_get_int64(&r, d), 1);
    EXPECT_EQ(r, c.v);
    ASN1_STRING_free(d);
    ASN1_STRING_free(a);
  }
  struct Bad {
    std::vector<unsigned char> der;
    int reason;
  };
  // A first octet that merely repeats the sign bit of the next is refused: 00 7F is 127 and FF 80
  // is -128, both of which fit in one octet.
  const Bad bad[] = {
      {{0x00, 0x7F}, ASN1_R_ILLEGAL_PADDING},
      {{0xFF, 0x80}, ASN1_R_ILLEGAL_PADDING},
      {{}, ASN1_R_ILLEGAL_ZERO_CONTENT},
  };
  for (const Bad& b : bad) {
    ERR_clear_error();
    const unsigned char dummy = 0;
    // data() of an empty vector may be null; a real address makes the zero length the sole reason
    // for the refusal.
    const unsigned char* p = b.der.empty() ? &dummy : b.der.data();
    EXPECT_EQ(tsrl_c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(b.der.size())), nullptr);
    EXPECT_EQ(reason_of(ERR_get_error()), b.reason);
  }
}

TEST_F(Asn1Int, GettersAndTheirRanges) {
  ASN1_STRING* a = ASN1_STRING_type_new(V_ASN1_INTEGER);
  // 2^31 is one past INT32_MAX: the record holds it, but the getter answers -1. INT32_MIN, at the
  // other end, is still read.
  ASSERT_EQ(ASN1_INTEGER_set_int64(a, INT64_C(1) << 31), 1);
  EXPECT_EQ(ASN1_INTEGER_get(a), -1);
  ASSERT_EQ(ASN1_INTEGER_set(a, INT32_MIN), 1);
  EXPECT_EQ(ASN1_INTEGER_get(a), INT32_MIN);
  EXPECT_EQ(ASN1_INTEGER_get(nullptr), 0);
  EXPECT_EQ(ASN1_ENUMERATED_get(a), -1);  // an INTEGER record
  // ERR_get_error returns the oldest entry, so anything left by the getters above has to go before
  // the next reason is read.
  ERR_clear_error();
  uint64_t u;
  EXPECT_EQ(ASN1_INTEGER_get_uint64(&u, a), 0);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_ILLEGAL_NEGATIVE_VALUE);
  // The record keeps a big-endian magnitude, with the sign in its type. These nine octets are
  // 2^64, one more than a uint64_t holds; the type is put back because the record was negative
  // until now.
  const unsigned char nine[] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(ASN1_STRING_set(a, nine, 9), 1);
  a->type = V_ASN1_INTEGER;
  EXPECT_EQ(ASN1_INTEGER_get_uint64(&u, a), 0);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_TOO_LARGE);
  // As a negative record this is -(2^63 + 1), one below INT64_MIN. The ENUMERATED getter reports
  // the wrong type for the same record, not the range.
  const unsigned char two63p1[] = {0x80, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(ASN1_STRING_set(a, two63p1, 8), 1);
  a->type = V_ASN1_NEG_INTEGER;
  int64_t r;
  EXPECT_EQ(ASN1_INTEGER_get_int64(&r, a), 0);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_TOO_SMALL);
  EXPECT_EQ(ASN1_ENUMERATED_get_int64(&r, a), 0);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_WRONG_INTEGER_TYPE);
  // The record is still typed negative here; the unsigned getter succeeds afterwards because the
  // setter also resets the sign.
  ASSERT_EQ(ASN1_INTEGER_set_uint64(a, UINT64_MAX), 1);
  EXPECT_EQ(ASN1_INTEGER_get_uint64(&u, a), 1);
  EXPECT_EQ(u, UINT64_MAX);
  ASN1_STRING_free(a);

  BIGNUM* zero = BN_new();
  ASN1_STRING* z = BN_to_ASN1_INTEGER(zero, nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->type, V_ASN1_INTEGER);
  ASSERT_EQ(z->length, 1);
  EXPECT_EQ(z->data[0], 0);
  ASN1_STRING_free(z);
  BN_free(zero);

  // Whole elements this time, tag and length included, hence 3 and 4 octets. A signed reading of
  // u1 would give -1; the unsigned reader takes both as 255.
  const unsigned char u1[] = {0x02, 0x01, 0xFF};
  const unsigned char u2[] = {0x02, 0x02, 0x00, 0xFF};
  for (const unsigned char* der : {u1, u2}) {
    const unsigned char* p = der;
    ASN1_STRING* v = d2i_ASN1_UINTEGER(nullptr, &p, der == u1 ? 3 : 4);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(v), 255);
    ASN1_STRING_free(v);
  }
  ERR_clear_error();
}

std::vector<unsigned char> bits_enc(const ASN1_STRING* a) {
  std::vector<unsigned char> out(static_cast<size_t>(tsrl_i2c_ASN1_BIT_STRING(a, nullptr)));
  unsigned char* p = out.data();
  tsrl_i2c_ASN1_BIT_STRING(a, &p);
  return out;
}

using Asn1Bits = OpenerTest;

TEST_F(Asn1Bits, EncodingsDecodingsAndBits) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> der;
  };
  // The first octet of each encoding counts the unused low bits of the last one. A0 00 loses its
  // zero octet, and A0 (1010 0000) ends in five zero bits, giving 05 A0; all zeros leave just the
  // count 00.
  const Case cases[] = {
      {{0x80}, {0x07, 0x80}}, {{0x01}, {0x00, 0x01}}, {{0xA0, 0x00}, {0x05, 0xA0}},
      {{0x00, 0x00}, {0x00}}, {{0xF0}, {0x04, 0xF0}},
  };
  for (const Case& c : cases) {
    ASN1_STRING* a = ASN1_STRING_type_new(V_ASN1_BIT_STRING);
    ASSERT_EQ(ASN1_BIT_STRING_set(a, const_cast<unsigned char*>(c.bytes.data()),
                                  static_cast<int>(c.bytes.size())),
              1);
    EXPECT_EQ(bits_enc(a), c.der);
    ASN1_STRING_free(a);
  }
  const unsigned char f0[] = {0x00, 0xF0};
  const unsigned char* p = f0;
  ASN1_STRING* d = tsrl_c2i_ASN1_BIT_STRING(nullptr, &p, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bits_enc(d), std::vector<unsigned char>(f0, f0 + 2));  // its decoded count is kept
  // Bit 3 (0x10) is already set in F0, so the data stays the same, but the decoded count of 0 is
  // dropped and the encoder works out 4 from the trailing zeros.
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(d, 3, 1), 1);
  EXPECT_EQ(bits_enc(d), (std::vector<unsigned char>{0x04, 0xF0}));
  // Clearing a bit past the end succeeds without growing the string.
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(d, 100, 0), 1);
  EXPECT_EQ(d->length, 1);
  ASN1_STRING_free(d);
  // Three unused bits are masked off on decoding: FF becomes F8.
  const unsigned char ff[] = {0x03, 0xFF};
  p = ff;
  d = tsrl_c2i_ASN1_BIT_STRING(nullptr, &p, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->data[0], 0xF8);
  ASN1_STRING_free(d);
  const unsigned char only[] = {0x00};
  p = only;
  d = tsrl_c2i_ASN1_BIT_STRING(nullptr, &p, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->length, 0);
  ASN1_STRING_free(d);
  const unsigned char eight[] = {0x08, 0x00};
  p = eight;
  ERR_clear_error();
  EXPECT_EQ(tsrl_c2i_ASN1_BIT_STRING(nullptr, &p, 2), nullptr);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
  EXPECT_EQ(tsrl_c2i_ASN1_BIT_STRING(nullptr, &p, 0), nullptr);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_STRING_TOO_SHORT);

  ASN1_STRING* b = ASN1_STRING_type_new(V_ASN1_BIT_STRING);
  // Bits count from the top of the first octet, so bit 9 is 0x80 >> 1 = 0x40 in the second.
  // Clearing it again trims the trailing zero octets, here down to length 0.
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(b, 9, 1), 1);
  EXPECT_EQ(std::vector<unsigned char>(b->data, b->data + b->length),
            (std::vector<unsigned char>{0x00, 0x40}));
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(b, 9, 0), 1);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(ASN1_BIT_STRING_set_bit(b, -1, 1), 0);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(b, -1), 0);
  const unsigned char x81 = 0x81, m80 = 0x80, m81 = 0x81, mff = 0xFF;
  ASSERT_EQ(ASN1_BIT_STRING_set(b, const_cast<unsigned char*>(&x81), 1), 1);
  // The check passes when no bit is set outside the mask: 0x81 has 0x01 outside 0x80. Octets
  // beyond the mask's end count as outside, so the two-octet string below fails against a
  // one-octet mask.
  EXPECT_EQ(ASN1_BIT_STRING_check(b, &m80, 1), 0);
  EXPECT_EQ(ASN1_BIT_STRING_check(b, &m81, 1), 1);
  const unsigned char two[] = {0x01, 0x01};
  ASSERT_EQ(ASN1_BIT_STRING_set(b, const_cast<unsigned char*>(two), 2), 1);
  EXPECT_EQ(ASN1_BIT_STRING_check(b, &mff, 1), 0);
  EXPECT_EQ(ASN1_BIT_STRING_check(nullptr, &mff, 1), 1);

  // The entry with null names ends the table. Either name matches, with case significant, and a
  // null string still reports whether the name is known.
  BIT_STRING_BITNAME table[] = {{0, "Digital Signature", "digitalSignature"},
                                {1, "Non Repudiation", "nonRepudiation"},
                                {-1, nullptr, nullptr}};
  EXPECT_EQ(ASN1_BIT_STRING_num_asc("nonRepudiation", table), 1);
  EXPECT_EQ(ASN1_BIT_STRING_num_asc("Digital Signature", table), 0);
  EXPECT_EQ(ASN1_BIT_STRING_num_asc("digital signature", table), -1);
  EXPECT_EQ(ASN1_BIT_STRING_set_asc(nullptr, "nonRepudiation", 1, table), 1);
  EXPECT_EQ(ASN1_BIT_STRING_set_asc(b, "unknown", 1, table), 0);
  ASN1_STRING_free(b);
}

}  // namespace
}  // namespace tsrl::test
