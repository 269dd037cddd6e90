// INTEGER values as hex text through a BIO.
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

using Asn1IntText = OpenerTest;

TEST_F(Asn1IntText, WritesHexWithLineBreaksEvery35Bytes) {
  ASN1_STRING* a = ASN1_STRING_type_new(V_ASN1_INTEGER);
  std::vector<unsigned char> mag(36, 0xAB);
  ASSERT_EQ(ASN1_STRING_set(a, mag.data(), 36), 1);
  BIO* b = BIO_new(BIO_s_mem());
  EXPECT_EQ(i2a_ASN1_INTEGER(b, a), 74);
  char out[128] = {};
  const int n = BIO_read(b, out, sizeof(out) - 1);
  std::string want;
  for (int i = 0; i < 35; ++i) want += "AB";
  want += "\\\nAB";
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), want);
  ASSERT_EQ(ASN1_INTEGER_set(a, -128), 1);
  EXPECT_EQ(i2a_ASN1_INTEGER(b, a), 3);
  const int m = BIO_read(b, out, sizeof(out) - 1);
  EXPECT_EQ(std::string(out, static_cast<size_t>(m)), "-80");
  EXPECT_EQ(i2a_ASN1_INTEGER(b, nullptr), 0);
  BIO_free(b);
  ASN1_STRING_free(a);
}

TEST_F(Asn1IntText, ReadsHexLines) {
  struct Case {
    std::string text;
    std::vector<unsigned char> bytes;
    int reason;  // 0: success
  };
  const Case cases[] = {
      {"00FF\n", {0xFF}, 0},
      {"0102\\\n03\n", {0x01, 0x02, 0x03}, 0},
      {"abcdef\r\n", {0xAB, 0xCD, 0xEF}, 0},
      {"ABC\n", {}, ASN1_R_ODD_NUMBER_OF_CHARS},
      {"-01\n", {}, ASN1_R_SHORT_LINE},
      {"\n", {}, ASN1_R_SHORT_LINE},
      {"", {}, ASN1_R_SHORT_LINE},
      {"0102\\\n", {}, ASN1_R_SHORT_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BIO* b = BIO_new_mem_buf(c.text.data(), static_cast<int>(c.text.size()));
    ASN1_STRING* a = ASN1_STRING_type_new(V_ASN1_INTEGER);
    const unsigned char old = 0x42;
    ASSERT_EQ(ASN1_STRING_set(a, &old, 1), 1);
    char buf[64];
    ERR_clear_error();
    const int r = a2i_ASN1_INTEGER(b, a, buf, sizeof(buf));
    if (c.reason == 0) {
      ASSERT_EQ(r, 1);
      EXPECT_EQ(std::vector<unsigned char>(a->data, a->data + a->length), c.bytes);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(reason_of(ERR_get_error()), c.reason);
      EXPECT_EQ(a->length, 1);  // the record's data is untouched
      EXPECT_EQ(a->data[0], 0x42);
    }
    ASN1_STRING_free(a);
    BIO_free(b);
  }
  BIO* b = BIO_new_mem_buf("0A\n", 3);
  ASN1_STRING* e = ASN1_STRING_type_new(V_ASN1_ENUMERATED);
  char buf[16];
  ASSERT_EQ(a2i_ASN1_ENUMERATED(b, e, buf, sizeof(buf)), 1);
  EXPECT_EQ(e->type, V_ASN1_ENUMERATED);
  EXPECT_EQ(ASN1_ENUMERATED_get(e), 10);
  ASN1_STRING_free(e);
  BIO_free(b);
}

}  // namespace
}  // namespace tsrl::test
