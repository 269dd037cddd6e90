// Text and MPI forms: the stated cases, then random numbers against Python's hex() and int().
#include <cctype>
#include <cstring>
#include <string>

#include "bn_test_support.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnConv = BnTest;

// Takes ownership of a string returned by a writer: it copies the text, then releases the buffer,
// so pass each pointer only once. A null becomes "(null)", which makes a failed conversion show up
// as a plain mismatch, since building a std::string from null is undefined.
std::string take(char* s) {
  std::string r = s == nullptr ? "(null)" : s;
  TSRL_free(s);
  return r;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(BnConv, HexAndDecimalWriters) {
  struct Case {
    const char *value, *hex, *dec;
  };
  // The hex writer emits whole bytes, so 0xa gives "0A" and -0x100 gives "-0100" with the sign
  // ahead of the padding, while zero stays a single "0". The decimal rows include 10^9 and -(10^9
  // + 1), where the run of inner zeros must survive, and 2^64.
  const Case cases[] = {
      {"a", "0A", "10"},
      {"-100", "-0100", "-256"},
      {"0", "0", "0"},
      {"3b9aca00", "3B9ACA00", "1000000000"},
      {"-3b9aca01", "-3B9ACA01", "-1000000001"},
      {"10000000000000000", "010000000000000000", "18446744073709551616"},
      {"1000000001", "1000000001", "68719476737"},  // an inner zero byte is kept
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.value);
    EXPECT_EQ(take(BN_bn2hex(a.get())), c.hex);
    EXPECT_EQ(take(BN_bn2dec(a.get())), c.dec);
  }
}

// One number is reused from call to call, so the order of the checks matters. BN_dec2bn and
// BN_hex2bn return the count of characters used, sign included; BN_asc2bn returns just 1 or 0.
TEST_F(BnConv, Parsers) {
  BIGNUM* bn = nullptr;
  // The null target makes the parser allocate. Reading stops at the first character that is not a
  // decimal digit, so three are used and the value is 123, or 0x7b.
  EXPECT_EQ(BN_dec2bn(&bn, "123abc"), 3);
  EXPECT_EQ(to_hex(bn), "7b");
  // The sign counts towards the 2, yet zero must not stay negative.
  EXPECT_EQ(BN_dec2bn(&bn, "-0"), 2);
  EXPECT_TRUE(BN_is_zero(bn));
  EXPECT_EQ(bn->neg, 0);
  BIGNUM* kept = bn;
  // With no digit at the start the call returns 0 and must leave the caller's pointer as it was.
  EXPECT_EQ(BN_dec2bn(&bn, "abc"), 0);
  EXPECT_EQ(bn, kept);
  EXPECT_EQ(BN_hex2bn(&bn, "-ff"), 3);
  EXPECT_EQ(to_hex(bn), "-ff");
  // Nine hex digits need more than 32 bits: the words are 0x23456789 and 0x1, hence a top of 2.
  EXPECT_EQ(BN_hex2bn(&bn, "123456789"), 9);
  EXPECT_EQ(bn->top, 2);
  EXPECT_EQ(BN_hex2bn(&bn, ""), 0);
  EXPECT_EQ(BN_hex2bn(&bn, nullptr), 0);
  EXPECT_EQ(BN_hex2bn(&bn, "-"), 0);
  EXPECT_EQ(BN_hex2bn(nullptr, "-abcx"), 4);  // only counts
  EXPECT_EQ(BN_dec2bn(&bn, "1234567890123456789012345"), 25);
  EXPECT_EQ(to_hex(bn), "1056e0f36a6443de2df79");
  // The sign comes before the prefix, and both 0x and 0X select hex. Without a prefix the text is
  // read as decimal, so "42" gives 0x2a.
  EXPECT_EQ(BN_asc2bn(&bn, "-0x10"), 1);
  EXPECT_EQ(to_hex(bn), "-10");
  EXPECT_EQ(BN_asc2bn(&bn, "0X1f"), 1);
  EXPECT_EQ(to_hex(bn), "1f");
  EXPECT_EQ(BN_asc2bn(&bn, "42"), 1);
  EXPECT_EQ(to_hex(bn), "2a");
  EXPECT_EQ(BN_asc2bn(&bn, "-0"), 1);
  EXPECT_EQ(bn->neg, 0);
  EXPECT_EQ(BN_asc2bn(&bn, "zz"), 0);
  BN_free(bn);

  BIGNUM* fresh = nullptr;
  // A failed parse into a null target must not leave an allocated number behind.
  EXPECT_EQ(BN_hex2bn(&fresh, "xyz"), 0);
  EXPECT_EQ(fresh, nullptr);

  // A view of static data is refused.
  BN_ULONG words[1] = {5};
  BIGNUM view;
  bn_init(&view);
  // The record points straight at the local array, so a parser that wrote through it would change
  // words[0]. The value 5 is checked after the refusal for that reason.
  bn_set_static_words(&view, words, 1);
  BIGNUM* pv = &view;
  ERR_clear_error();
  EXPECT_EQ(BN_hex2bn(&pv, "12"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT);
  EXPECT_EQ(words[0], 5u);
  ERR_clear_error();
}

TEST_F(BnConv, Mpi) {
  struct Case {
    const char* value;
    std::vector<unsigned char> mpi;
  };
  // The form is a four-byte big-endian length, then the magnitude with the sign in the top bit of
  // its first byte. 0x80 already uses that bit, so a zero byte goes in front and the length is 2.
  // For -0x123456 the bit is free, and 0x12 becomes 0x92. Zero has length 0 and no body.
  const Case cases[] = {
      {"80", {0, 0, 0, 2, 0x00, 0x80}},   {"-80", {0, 0, 0, 2, 0x80, 0x80}},
      {"-1", {0, 0, 0, 1, 0x81}},         {"0", {0, 0, 0, 0}},
      {"7fff", {0, 0, 0, 2, 0x7F, 0xFF}}, {"-123456", {0, 0, 0, 3, 0x92, 0x34, 0x56}},
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.value);
    // A null buffer asks only for the size, four length bytes included; the second call must then
    // write exactly that many.
    const int n = BN_bn2mpi(a.get(), nullptr);
    ASSERT_EQ(n, static_cast<int>(c.mpi.size())) << c.value;
    std::vector<unsigned char> out(static_cast<size_t>(n));
    EXPECT_EQ(BN_bn2mpi(a.get(), out.data()), n);
    EXPECT_EQ(out, c.mpi) << c.value;
    Bn back(BN_mpi2bn(c.mpi.data(), n, nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(to_hex(back.get()), c.value);
  }
  // The header promises two bytes but one follows, so the total is 5 where 6 is needed.
  const unsigned char bad_len[] = {0, 0, 0, 2, 0};
  ERR_clear_error();
  EXPECT_EQ(BN_mpi2bn(bad_len, 5, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_ENCODING_ERROR);
  // The length reads as 0x80000000, which is refused. Passing only 3 bytes below fails with the
  // same reason, as the header itself is cut short.
  const unsigned char top_bit[] = {0x80, 0, 0, 0};
  EXPECT_EQ(BN_mpi2bn(top_bit, 4, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_LENGTH);
  EXPECT_EQ(BN_mpi2bn(top_bit, 3, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_LENGTH);
  // The single body byte holds a sign bit over a zero magnitude; the reader must drop the sign.
  const unsigned char neg_zero[] = {0, 0, 0, 1, 0x80};
  Bn z(BN_mpi2bn(neg_zero, 5, nullptr));
  ASSERT_NE(z, nullptr);
  EXPECT_TRUE(BN_is_zero(z.get()));
  EXPECT_EQ(z->neg, 0);
  ERR_clear_error();
}

// Collects what BN_print writes to a memory stream, up to 256 bytes. If the stream cannot be
// created, *ret is not written, so the caller sets it beforehand.
std::string printed(const BIGNUM* a, int* ret) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "(no bio)";
  *ret = BN_print(bio, a);
  char buf[256];
  const int n = BIO_read(bio, buf, sizeof(buf));
  BIO_free(bio);
  // A read from an empty memory stream returns a negative count, which would turn into a huge size
  // without this test.
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST_F(BnConv, PrintToStream) {
  struct Case {
    const char *value, *want;
  };
  // Unlike BN_bn2hex, the printed form has no padding digit: 0xa is "A", not "0A".
  const Case cases[] = {{"a", "A"}, {"-100", "-100"}, {"0", "0"}, {"1000000001", "1000000001"}};
  for (const Case& c : cases) {
    Bn a = from_hex(c.value);
    int ret = -1;
    EXPECT_EQ(printed(a.get(), &ret), c.want);
    EXPECT_EQ(ret, 1);
  }
  // A stream that refuses writes ends the call with 0.
  static const char kFixed[] = "x";
  // BIO_new_mem_buf gives a read-only stream, so the first write fails.
  BIO* ro = BIO_new_mem_buf(kFixed, 1);
  ASSERT_NE(ro, nullptr);
  Bn a = from_hex("-abc");
  EXPECT_EQ(BN_print(ro, a.get()), 0);
  BIO_free(ro);
  ERR_clear_error();
}

TEST_F(BnConv, OptionsTextIsKept) {
  const char* a = BN_options();
  EXPECT_STREQ(a, "bn(64,32)");
  // The same pointer comes back on a second call, so the text is not a fresh copy to be freed.
  EXPECT_EQ(BN_options(), a);
}

TEST_F(BnConv, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  // Entry i of got answers command i of lines, so the two must be pushed in pairs.
  std::vector<std::string> lines, got;
  for (int i = 0; i < 300; ++i) {
    Bn a = rng.number(static_cast<int>(rng.below(40)));
    const std::string h = to_hex(a.get());
    // bn2hex is upper case with whole bytes; strip its leading zero digit for the comparison.
    std::string hex = lower(take(BN_bn2hex(a.get())));
    const bool neg = !hex.empty() && hex[0] == '-';
    std::string digits = neg ? hex.substr(1) : hex;
    // Padding adds at most one digit, so removing one is enough: "0a" becomes "a". The size test
    // keeps the lone "0" of zero.
    if (digits.size() > 1 && digits[0] == '0') digits = digits.substr(1);
    ASSERT_EQ((neg ? "-" : "") + digits, h);
    const std::string dec = take(BN_bn2dec(a.get()));
    lines.push_back("dec " + h);
    got.push_back(dec);
    BIGNUM* back = nullptr;
    ASSERT_EQ(BN_dec2bn(&back, dec.c_str()), static_cast<int>(dec.size()));
    lines.push_back("fromdec " + dec);
    got.push_back(to_hex(back));
    // This parse overwrites the number made by BN_dec2bn, so one BN_free covers both.
    ASSERT_EQ(BN_hex2bn(&back, hex.c_str()), static_cast<int>(hex.size()));
    ASSERT_EQ(to_hex(back), h);
    BN_free(back);
    const int n = BN_bn2mpi(a.get(), nullptr);
    std::vector<unsigned char> mpi(static_cast<size_t>(n));
    ASSERT_EQ(BN_bn2mpi(a.get(), mpi.data()), n);
    Bn m(BN_mpi2bn(mpi.data(), n, nullptr));
    ASSERT_EQ(to_hex(m.get()), h);
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
