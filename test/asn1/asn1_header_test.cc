// Element headers: every length form, indefinite lengths, limits and truncated input; the string
// object.
#include <climits>
#include <cstring>
#include <vector>

#include "internal/asn1.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// The reason of an error code (the macro reads its argument more than once).
int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

using Asn1Header = OpenerTest;

struct HeaderCase {
  std::vector<unsigned char> in;
  int ret;      // result bits
  long length;  // for results without the error bit or with only "too long"
  int tag;
  int xclass;
  long consumed;  // header octets consumed (0 when the cursor must stay)
  int reason;     // error recorded, 0 for none
};

TEST_F(Asn1Header, ReadsEveryLengthFormAndRefusesMalformedHeaders) {
  const HeaderCase cases[] = {
      // short form, primitive and constructed
      {{0x04, 0x02, 0xAA, 0xBB}, 0x00, 2, 4, 0, 2, 0},
      {{0x30, 0x00}, 0x20, 0, 16, 0, 2, 0},
      // indefinite constructed; indefinite primitive is refused
      {{0x30, 0x80, 0x00, 0x00}, 0x21, 0, 16, 0, 2, 0},
      {{0x04, 0x80, 0x00, 0x00}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      // long form need not be minimal on input
      {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, 0x00, 5, 4, 0, 3, 0},
      // a valid zero-length element at the very end of the input
      {{0x04, 0x81, 0x00}, 0x00, 0, 4, 0, 3, 0},
      {{0x04, 0x00}, 0x00, 0, 4, 0, 2, 0},
      // leading zero length octets are skipped
      {{0x04, 0x84, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, 0x00, 5, 4, 0, 6, 0},
      // five significant length octets
      {{0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      // 2^31 is refused, 2^31 - 1 is read and reported too long
      {{0x04, 0x84, 0x80, 0x00, 0x00, 0x00}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      {{0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, 0x80, 0x7FFFFFFF, 4, 0, 6, ASN1_R_TOO_LONG},
      // length runs past the input
      {{0x04, 0x03, 0xAA}, 0x80, 3, 4, 0, 2, ASN1_R_TOO_LONG},
      // truncated headers
      {{0x04}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      {{0x04, 0x82, 0x01}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      {{0x1F}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      {{0x1F, 0x81}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
      // high tag numbers, classes
      {{0x1F, 0x1F, 0x00}, 0x00, 0, 31, 0, 3, 0},
      {{0xBF, 0x81, 0x00, 0x00}, 0x20, 0, 128, 0x80, 4, 0},
      {{0x5F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 0x00, 0, INT_MAX, 0x40, 7, 0},
      {{0x1F, 0x88, 0x80, 0x80, 0x80, 0x00, 0x00}, 0x80, 0, 0, 0, 0, ASN1_R_HEADER_TOO_LONG},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    ERR_clear_error();
    const unsigned char* p = c.in.data();
    long len = -1;
    int tag = -1, xclass = -1;
    const int ret = ASN1_get_object(&p, &len, &tag, &xclass, static_cast<long>(c.in.size()));
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(p - c.in.data(), c.consumed);
    if (c.consumed != 0) {
      EXPECT_EQ(len, c.length);
      EXPECT_EQ(tag, c.tag);
      EXPECT_EQ(xclass, c.xclass);
    }
    EXPECT_EQ(reason_of(ERR_peek_last_error()), c.reason);
  }
  ERR_clear_error();
  const unsigned char one = 0x04;
  const unsigned char* p = &one;
  long len;
  int tag, xclass;
  EXPECT_EQ(ASN1_get_object(&p, &len, &tag, &xclass, 0), 0x80);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_TOO_SMALL);
}

TEST_F(Asn1Header, WritesShortestFormsAndSizesElements) {
  struct PutCase {
    int constructed, length, tag, xclass;
    std::vector<unsigned char> out;
  };
  const PutCase cases[] = {
      {0, 5, 4, 0, {0x04, 0x05}},
      {0, 127, 4, 0, {0x04, 0x7F}},
      {0, 128, 4, 0, {0x04, 0x81, 0x80}},
      {0, 256, 4, 0, {0x04, 0x82, 0x01, 0x00}},
      {0, 0x1000000, 4, 0, {0x04, 0x84, 0x01, 0x00, 0x00, 0x00}},
      {1, 3, 16, 0, {0x30, 0x03}},
      {2, 0, 16, 0, {0x30, 0x80}},
      {0, 0, 31, 0, {0x1F, 0x1F, 0x00}},
      {0, 0, 128, 0, {0x1F, 0x81, 0x00, 0x00}},
      {1, 2, 0, 0x80, {0xA0, 0x02}},
      {0, 1, 1, 0xC0, {0xC1, 0x01}},
  };
  for (const PutCase& c : cases) {
    unsigned char buf[16];
    unsigned char* p = buf;
    ASN1_put_object(&p, c.constructed, c.length, c.tag, c.xclass);
    EXPECT_EQ(std::vector<unsigned char>(buf, p), c.out);
    const int size = ASN1_object_size(c.constructed, c.length, c.tag);
    EXPECT_EQ(size, static_cast<int>(c.out.size()) + c.length + (c.constructed == 2 ? 2 : 0));
  }
  EXPECT_EQ(ASN1_object_size(0, INT_MAX - 5, 5), -1);
  EXPECT_EQ(ASN1_object_size(0, INT_MAX - 7, 5), INT_MAX - 1);
  EXPECT_EQ(ASN1_object_size(2, 0, 16), 4);
  EXPECT_EQ(ASN1_object_size(0, 200, 16), 203);
  EXPECT_EQ(ASN1_object_size(0, -1, 4), -1);
  unsigned char eoc[2] = {1, 1};
  unsigned char* e = eoc;
  EXPECT_EQ(ASN1_put_eoc(&e), 2);
  EXPECT_EQ(eoc[0] | eoc[1], 0);
}

TEST_F(Asn1Header, NestedIndefiniteElementsEndWithTheirMarkers) {
  // SEQUENCE (indefinite) { SET (indefinite) { OCTET STRING 01 } EOC } EOC
  const unsigned char der[] = {0x30, 0x80, 0x31, 0x80, 0x04, 0x01, 0x01, 0, 0, 0, 0};
  const unsigned char* p = der;
  long len, left = sizeof(der);
  int tag, xclass;
  ASSERT_EQ(ASN1_get_object(&p, &len, &tag, &xclass, left), 0x21);
  ASSERT_EQ(ASN1_get_object(&p, &len, &tag, &xclass, left - 2), 0x21);
  ASSERT_EQ(ASN1_get_object(&p, &len, &tag, &xclass, left - 4), 0x00);
  p += len;
  EXPECT_EQ(ASN1_const_check_infinite_end(&p, 4), 1);
  EXPECT_EQ(ASN1_const_check_infinite_end(&p, 2), 1);
  EXPECT_EQ(p, der + sizeof(der));
  EXPECT_EQ(ASN1_const_check_infinite_end(&p, 0), 1);
  const unsigned char not_end[] = {0x00, 0x01};
  const unsigned char* q = not_end;
  EXPECT_EQ(ASN1_const_check_infinite_end(&q, 2), 0);
  EXPECT_EQ(ASN1_const_check_infinite_end(&q, 1), 0);
  EXPECT_EQ(q, not_end);
}

TEST_F(Asn1Header, TagNames) {
  EXPECT_STREQ(ASN1_tag2str(258), "INTEGER");
  EXPECT_STREQ(ASN1_tag2str(266), "ENUMERATED");
  EXPECT_STREQ(ASN1_tag2str(6), "OBJECT");
  EXPECT_STREQ(ASN1_tag2str(30), "BMPSTRING");
  EXPECT_STREQ(ASN1_tag2str(31), "(unknown)");
  EXPECT_STREQ(ASN1_tag2str(-1), "(unknown)");
}

using Asn1String = OpenerTest;

TEST_F(Asn1String, SetCopyCompareAndFree) {
  ASN1_STRING* s = ASN1_STRING_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ASN1_STRING_type(s), V_ASN1_OCTET_STRING);
  ASSERT_EQ(ASN1_STRING_set(s, "", 0), 1);
  ASSERT_NE(s->data, nullptr);
  EXPECT_EQ(s->data[0], 0);
  EXPECT_EQ(ASN1_STRING_set(s, nullptr, -1), 0);
  ASSERT_EQ(ASN1_STRING_set(s, "abc", -1), 1);
  EXPECT_EQ(ASN1_STRING_length(s), 3);
  EXPECT_EQ(s->data[3], 0);
  ERR_clear_error();
  EXPECT_EQ(ASN1_STRING_set(s, "x", INT_MAX), 0);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_TOO_LARGE);
  EXPECT_EQ(ASN1_STRING_length(s), 3);

  ASN1_STRING* t = ASN1_STRING_type_new(12);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ASN1_STRING_set(t, "ab", 2), 1);
  EXPECT_LT(ASN1_STRING_cmp(t, s), 0);  // by length first
  ASN1_STRING* d = ASN1_STRING_dup(s);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(d, s), 0);
  d->type = 5;
  EXPECT_NE(ASN1_STRING_cmp(d, s), 0);

  // A copy whose content cannot be set leaves the destination's type and flags alone.
  ASN1_STRING big{};
  big.type = 3;
  big.length = INT_MAX;
  big.data = s->data;
  big.flags = 0x07;
  EXPECT_EQ(ASN1_STRING_copy(t, &big), 0);
  EXPECT_EQ(ASN1_STRING_type(t), 12);
  EXPECT_EQ(t->flags, 0);
  EXPECT_EQ(ASN1_STRING_length(t), 2);
  EXPECT_EQ(ASN1_STRING_copy(t, nullptr), 0);
  t->flags = ASN1_STRING_FLAG_EMBED;
  s->flags = 0x07 | ASN1_STRING_FLAG_EMBED;
  ASSERT_EQ(ASN1_STRING_copy(t, s), 1);
  EXPECT_EQ(t->flags, 0x07 | ASN1_STRING_FLAG_EMBED);
  t->flags = 0;
  s->flags = 0;
  tsrl_asn1_string_set_bits_left(s, 9);
  EXPECT_EQ(s->flags, 0x08 | 0x01);
  ERR_clear_error();
  ASN1_STRING_free(d);
  ASN1_STRING_clear_free(t);
  ASN1_STRING_free(s);
  ASN1_STRING_free(nullptr);
}

TEST_F(Asn1String, StreamedBufferAndEmbeddedRecordAreNotFreed) {
  unsigned char external[4] = {1, 2, 3, 4};
  ASN1_STRING* s = ASN1_STRING_new();
  ASSERT_NE(s, nullptr);
  s->data = external;
  s->length = 4;
  s->flags = ASN1_STRING_FLAG_NDEF;
  ASN1_STRING_free(s);  // the sanitizer build would report a free of the stack buffer
  ASN1_STRING embedded{};
  ASSERT_EQ(ASN1_STRING_set(&embedded, "xy", 2), 1);
  embedded.flags = ASN1_STRING_FLAG_EMBED;
  ASN1_STRING_free(&embedded);  // frees only the buffer
}

}  // namespace
}  // namespace tsrl::test
