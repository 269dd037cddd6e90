// Object identifiers: dotted text to content octets and back, the DER element, printing.
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/objects.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// The reason of an error code (the macro reads its argument more than once).
int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

using Oid = OpenerTest;

// Converts in two calls: with a null buffer a2d_ASN1_OBJECT only reports the size, and the second
// call fills a buffer of exactly that size and must report it again. Refused text gives an empty
// vector, so a caller comparing octets sees a mismatch.
std::vector<unsigned char> a2d(const char* text) {
  const int n = a2d_ASN1_OBJECT(nullptr, 0, text, -1);
  if (n <= 0) return {};
  std::vector<unsigned char> out(static_cast<size_t>(n));
  EXPECT_EQ(a2d_ASN1_OBJECT(out.data(), n, text, -1), n);
  return out;
}

// Borrows the vector's storage through a stack ASN1_OBJECT, so der must outlive the calls and
// nothing is freed. The last argument 1 asks for digits even where the identifier has a name. A
// result of zero or less comes back in angle brackets, such as "<-1>", which dotted text can never
// equal.
std::string numeric(const std::vector<unsigned char>& der) {
  ASN1_OBJECT o{};
  o.data = der.data();
  o.length = static_cast<int>(der.size());
  const int n = OBJ_obj2txt(nullptr, 0, &o, 1);
  if (n <= 0) return "<" + std::to_string(n) + ">";
  // The reported length leaves out the terminator, so the buffer has one byte more, and the resize
  // drops it again.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(OBJ_obj2txt(s.data(), n + 1, &o, 1), n);
  s.resize(static_cast<size_t>(n));
  return s;
}

TEST_F(Oid, TextToContentOctets) {
  struct Case {
    const char* text;
    std::vector<unsigned char> der;
  };
  // The first two arcs share one sub-identifier, 40 * first + second, written in base 128 with the
  // top bit set on all but its last octet. "2.999" is 80 + 999 = 1079 = 8 * 128 + 55, hence 88 37.
  // The rows also fix what is tolerated: a space as separator, a trailing dot that adds nothing,
  // and an empty arc read as zero.
  const Case cases[] = {
      {"1.2.840.113549", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}},
      {"1.2.840.113549.1.1.1", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}},
      {"2.999", {0x88, 0x37}},
      {"0 9 2342", {0x09, 0x92, 0x26}},
      {"0.9.2342", {0x09, 0x92, 0x26}},
      {"1.2.", {0x2A}},
      {"1.2..3", {0x2A, 0x00, 0x03}},
      {"2.5", {0x55}},
      {"2.100.3", {0x81, 0x34, 0x03}},
      {"2.40", {0x78}},
      {"1.2.4294967295", {0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
      // 2^64 as second arc of 2: 2^64 + 80
      {"2.18446744073709551616", {0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(a2d(c.text), c.der);
  }
  // None of these depends on a terminator alone: a length of 0 yields 0 even for good text, and a
  // length of 5 stops before "junk", leaving 1.2.3 as the two octets 2A 03.
  EXPECT_EQ(a2d_ASN1_OBJECT(nullptr, 0, "1.", -1), 0);
  EXPECT_EQ(a2d_ASN1_OBJECT(nullptr, 0, "1.2.3", 0), 0);
  EXPECT_EQ(a2d_ASN1_OBJECT(nullptr, 0, "1.2.3junk", 5), 2);
}

TEST_F(Oid, RefusesBadText) {
  struct Case {
    const char* text;
    int reason;
  };
  // The limit of 39 on the second arc holds under 0 and 1 only; 2.100.3 converts in the test
  // above. "12.3" fails on its separator, not on its first number, because a single digit is taken
  // for the first arc and the '2' then stands where a separator must be.
  const Case cases[] = {
      {"3.1", ASN1_R_FIRST_NUM_TOO_LARGE},      {"x.1", ASN1_R_FIRST_NUM_TOO_LARGE},
      {"1", ASN1_R_MISSING_SECOND_NUMBER},      {"1.40", ASN1_R_SECOND_NUMBER_TOO_LARGE},
      {"0.40", ASN1_R_SECOND_NUMBER_TOO_LARGE}, {"1,2", ASN1_R_INVALID_SEPARATOR},
      {"12.3", ASN1_R_INVALID_SEPARATOR},       {"1.2a", ASN1_R_INVALID_DIGIT},
      {"1.2.-3", ASN1_R_INVALID_DIGIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ERR_get_error takes the oldest entry, so a leftover from an earlier row would be read in
    // place of this row's reason.
    ERR_clear_error();
    EXPECT_EQ(a2d_ASN1_OBJECT(nullptr, 0, c.text, -1), 0);
    EXPECT_EQ(reason_of(ERR_get_error()), c.reason);
  }
  unsigned char out[5];
  ERR_clear_error();
  EXPECT_EQ(a2d_ASN1_OBJECT(out, 5, "1.2.840.113549", -1), 0);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_BUFFER_TOO_SMALL);
  EXPECT_EQ(a2d_ASN1_OBJECT(out, 6 - 1, "1.2.840.1", -1), 4);
}

TEST_F(Oid, ContentOctetsToTextAndBack) {
  EXPECT_EQ(numeric(a2d("1.2.840.113549.1.1.1")), "1.2.840.113549.1.1.1");
  EXPECT_EQ(numeric(a2d("2.18446744073709551616")), "2.18446744073709551616");
  // The last arc is 2^128 + 1, so neither direction may keep an arc in a machine word.
  EXPECT_EQ(numeric(a2d("1.2.3.340282366920938463463374607431768211457")),
            "1.2.3.340282366920938463463374607431768211457");
  EXPECT_EQ(numeric({0x2A, 0x86}), "<-1>");  // truncated sub-identifier
  // Each 0x01 is a complete sub-identifier, so the content is well formed and its length alone is
  // left as the ground for refusal.
  std::vector<unsigned char> huge(587, 0x01);
  EXPECT_EQ(numeric(huge), "<-1>");

  // Random arcs, up to and beyond 64 bits, through both directions.
  std::mt19937 rng(20);
  for (int round = 0; round < 500; ++round) {
    std::string text = std::to_string(rng() % 3);
    // The comparison sees text while it still holds just the first arc, since the right side is
    // evaluated before the append. Under 2 the second arc may reach 999; under 0 and 1 it stays
    // below 40, or the conversion would be refused.
    text += "." + std::to_string(text == "2" ? rng() % 1000 : rng() % 40);
    const int arcs = static_cast<int>(rng() % 8);
    for (int i = 0; i < arcs; ++i) {
      std::string arc;
      // Four sizes of arc: one octet (below 128), up to 32 bits, up to 64 bits, and 31 decimal
      // digits, which exceed 64 bits.
      switch (rng() % 4) {
        case 0:
          arc = std::to_string(rng() % 128);
          break;
        case 1:
          arc = std::to_string(rng());
          break;
        case 2:
          arc = std::to_string((static_cast<unsigned long long>(rng()) << 32) | rng());
          break;
        default:
          // The first digit is never 0, because a leading zero would be lost on the way back and
          // the texts would differ.
          arc = std::to_string(1 + rng() % 9);
          for (int d = 0; d < 30; ++d) arc += static_cast<char>('0' + rng() % 10);
      }
      text += "." + arc;
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(numeric(a2d(text.c_str())), text);
  }
}

TEST_F(Oid, TextIsTruncatedToTheBufferButTheFullLengthReturned) {
  const std::vector<unsigned char> der = a2d("1.2.840.113549");
  ASN1_OBJECT o{};
  o.data = der.data();
  o.length = static_cast<int>(der.size());
  char buf[5];
  // Five bytes hold four characters and the terminator, yet the result is 14, the length of the
  // whole "1.2.840.113549". A caller detects truncation by comparing the result with its buffer
  // size.
  EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), &o, 1), 14);
  EXPECT_STREQ(buf, "1.2.");
  char name[8];
  const ASN1_OBJECT* rsa = OBJ_nid2obj(NID_rsaEncryption);
  EXPECT_EQ(OBJ_obj2txt(name, sizeof(name), rsa, 0), 13);
  EXPECT_STREQ(name, "rsaEncr");
  // A null object still writes a terminator, which replaces the "rsaEncr" left by the call before.
  EXPECT_EQ(OBJ_obj2txt(name, sizeof(name), nullptr, 0), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(Oid, ContentDecoderRefusesNonMinimalAndTruncatedEncodings) {
  struct Case {
    std::vector<unsigned char> content;
    bool ok;
  };
  // A sub-identifier may not begin with 0x80, since that is a padding zero, whether it is the
  // first or a later one. Inside a number 0x80 is an ordinary digit: 81 80 01 is 1 * 16384 + 0 *
  // 128 + 1 = 16385. 2A 86 ends while the top bit still promises another octet.
  const Case cases[] = {
      {{0x80, 0x01}, false},       {{0x2A, 0x86}, false},
      {{0x2A, 0x80, 0x01}, false}, {{0x2A, 0x81, 0x80, 0x01}, true},
      {{0x2A, 0x03}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    ERR_clear_error();
    // The decoder moves p past the content on success and leaves it in place on failure; both
    // branches below check that.
    const unsigned char* p = c.content.data();
    ASN1_OBJECT* o = tsrl_c2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(c.content.size()));
    EXPECT_EQ(o != nullptr, c.ok);
    if (o == nullptr) {
      EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_INVALID_OBJECT_ENCODING);
      EXPECT_EQ(p, c.content.data());
    } else {
      EXPECT_EQ(p, c.content.data() + c.content.size());
    }
    ASN1_OBJECT_free(o);
  }
  const unsigned char* p = nullptr;
  EXPECT_EQ(tsrl_c2i_ASN1_OBJECT(nullptr, &p, 1), nullptr);
  ERR_clear_error();
}

TEST_F(Oid, ElementDecoderSharesTableRowsAndResetsAReusedObject) {
  const unsigned char cn[] = {0x06, 0x03, 0x55, 0x04, 0x03};
  const unsigned char* p = cn;
  ASN1_OBJECT* a = d2i_ASN1_OBJECT(nullptr, &p, sizeof(cn));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(p, cn + sizeof(cn));
  EXPECT_EQ(OBJ_obj2nid(a), NID_commonName);
  p = cn;
  ASN1_OBJECT* b = d2i_ASN1_OBJECT(nullptr, &p, sizeof(cn));
  // Equal pointers show that a known identifier decodes to the one table row and not to a fresh
  // object.
  EXPECT_EQ(a, b);
  ASN1_OBJECT_free(a);  // a shared row: nothing happens
  EXPECT_STREQ(OBJ_nid2sn(NID_commonName), "CN");

  // A dynamic object that knew a NID is reused for an unknown identifier: it loses the NID.
  ASN1_OBJECT* parsed = OBJ_txt2obj("1.2.3.4.5", 1);
  ASN1_OBJECT* dyn = OBJ_dup(parsed);
  ASN1_OBJECT_free(parsed);
  ASSERT_NE(dyn, nullptr);
  // Plants a NID that does not belong to the identifier. If the decoder replaced the octets alone,
  // OBJ_obj2nid would go on answering with it.
  dyn->nid = NID_sha1;
  const unsigned char unknown[] = {0x06, 0x03, 0x2A, 0x03, 0x07};
  p = unknown;
  // Passing &dyn offers the object for reuse. As r and dyn are then the same object, the single
  // free of r below releases it.
  ASN1_OBJECT* r = d2i_ASN1_OBJECT(&dyn, &p, sizeof(unknown));
  ASSERT_EQ(r, dyn);
  EXPECT_EQ(r->nid, NID_undef);
  EXPECT_EQ(OBJ_obj2nid(r), NID_undef);
  EXPECT_EQ(numeric({0x2A, 0x03, 0x07}), "1.2.3.7");
  // With a null output pointer the encoder allocates the buffer itself, and the caller has to free
  // it.
  unsigned char* out = nullptr;
  ASSERT_EQ(i2d_ASN1_OBJECT(r, &out), 5);
  EXPECT_EQ(memcmp(out, unknown, 5), 0);
  CRYPTO_free(out, __FILE__, __LINE__);
  ASN1_OBJECT_free(r);

  const unsigned char wrong_tag[] = {0x04, 0x01, 0x55};
  p = wrong_tag;
  ERR_clear_error();
  EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, sizeof(wrong_tag)), nullptr);
  EXPECT_EQ(reason_of(ERR_get_error()), ASN1_R_EXPECTING_AN_OBJECT);
  // The header announces three content octets, but a total length of 3 leaves only one after tag
  // and length.
  p = cn;
  EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, 3), nullptr);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), ASN1_R_BAD_OBJECT_HEADER);
  ERR_clear_error();
}

TEST_F(Oid, ElementEncoderLengthsAndBuffers) {
  const ASN1_OBJECT* rsa = OBJ_nid2obj(NID_rsaEncryption);
  // Two header octets and nine of content; a null output asks for the size without writing.
  EXPECT_EQ(i2d_ASN1_OBJECT(rsa, nullptr), 11);
  unsigned char buf[16];
  unsigned char* p = buf;
  ASSERT_EQ(i2d_ASN1_OBJECT(rsa, &p), 11);
  EXPECT_EQ(p, buf + 11);
  const unsigned char expect[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  EXPECT_EQ(memcmp(buf, expect, sizeof(expect)), 0);
  EXPECT_EQ(i2d_ASN1_OBJECT(OBJ_nid2obj(NID_undef), nullptr), 0);
  EXPECT_EQ(i2d_ASN1_OBJECT(nullptr, nullptr), 0);
}

// Reads back what i2a_ASN1_OBJECT wrote and checks its return value against the bytes that
// arrived. At most 4095 bytes are read, so a longer text would fail the comparison; the longest
// one here, the hex dump, has 2742.
std::string print(const ASN1_OBJECT* o) {
  BIO* b = BIO_new(BIO_s_mem());
  EXPECT_NE(b, nullptr);
  const int n = i2a_ASN1_OBJECT(b, o);
  char out[4096] = {};
  const int got = BIO_read(b, out, sizeof(out) - 1);
  BIO_free(b);
  EXPECT_EQ(n, got);
  return std::string(out, got > 0 ? static_cast<size_t>(got) : 0);
}

TEST_F(Oid, Printing) {
  EXPECT_EQ(print(nullptr), "NULL");
  EXPECT_EQ(print(OBJ_nid2obj(NID_commonName)), "commonName");
  // The dotted form has 98 characters and must be printed whole.
  ASN1_OBJECT* o = OBJ_txt2obj(
      "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25."
      "26.27.28.29.30.31.32.33.34.35.36",
      1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(print(o),
            "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28."
            "29.30.31.32.33.34.35.36");
  ASN1_OBJECT_free(o);
  std::vector<unsigned char> huge(587, 0x01);
  ASN1_OBJECT big{};
  big.data = huge.data();
  big.length = 587;
  // No text form: the mark, then the content octets as a hex dump.
  const std::string text = print(&big);
  ASSERT_GT(text.size(), 9u);
  EXPECT_EQ(text.substr(0, 9), "<INVALID>");
  // One full dump line is 74 characters with its newline, and the 7 of the next offset make 81.
  EXPECT_EQ(text.substr(9, 81),
            "0000 - 01 01 01 01 01 01 01 01-01 01 01 01 01 01 01 01   ................\n"
            "0010 - ");
  // 36 full lines and one of 11 bytes.
  EXPECT_EQ(text.size(), 9u + 36 * 74 + (7 + 48 + 2 + 11 + 1));
  // The last line has 69 characters and starts at 0x240 = 576 = 36 * 16, leaving 587 - 576 = 11
  // bytes.
  EXPECT_EQ(text.substr(text.size() - 69, 7), "0240 - ");
}

}  // namespace
}  // namespace tsrl::test
