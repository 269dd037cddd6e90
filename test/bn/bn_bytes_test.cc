// Byte strings: the stated edge cases of each form, then random numbers, padding and fixed-length
// inputs against Python's int.to_bytes and int.from_bytes.
#include <bit>
#include <cstring>

#include "bn_test_support.h"
#include "support/hex.h"

namespace tsrl::test::bn {
namespace {

using Bytes = std::vector<unsigned char>;
using BnBytes = BnTest;

// n must not be negative: the writers return -1 on failure, and the cast would turn that into a
// huge length. Tests that pass on a returned length check it first.
std::string hex_of(const unsigned char* p, int n) {
  return tsrl::test::to_hex(p, static_cast<size_t>(n));
}

TEST_F(BnBytes, UnsignedWriters) {
  Bn z(BN_new());
  // The filler shows which bytes a call leaves alone: zero has no bytes in the unpadded form, so
  // BN_bn2bin returns 0 and buf[0] keeps its EE.
  unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(BN_bn2bin(z.get(), buf), 0);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(BN_bn2binpad(z.get(), buf, 3), 3);  // no words at all: zeros
  EXPECT_EQ(hex_of(buf, 3), "000000");

  Bn a = from_hex("102");
  EXPECT_EQ(BN_bn2binpad(a.get(), buf, 4), 4);
  EXPECT_EQ(hex_of(buf, 4), "00000102");
  // 102 needs two bytes, so one is refused rather than cut to 02. A negative length is refused
  // too; in these unsigned writers -1 does not ask for the minimal length as it does in the signed
  // ones.
  EXPECT_EQ(BN_bn2binpad(a.get(), buf, 1), -1);
  EXPECT_EQ(BN_bn2binpad(a.get(), buf, -1), -1);
  EXPECT_EQ(BN_bn2lebinpad(a.get(), buf, 3), 3);
  EXPECT_EQ(hex_of(buf, 3), "020100");
  EXPECT_EQ(BN_bn2lebinpad(a.get(), buf, -2), -1);
  EXPECT_EQ(BN_bn2bin(a.get(), buf), 2);
  EXPECT_EQ(hex_of(buf, 2), "0102");
  Bn m = from_hex("-102");
  EXPECT_EQ(BN_bn2bin(m.get(), buf), 2);  // the sign is ignored
  EXPECT_EQ(hex_of(buf, 2), "0102");

  // Host order is little-endian on this host and big-endian on the target.
  EXPECT_EQ(BN_bn2nativepad(a.get(), buf, 3), 3);
  EXPECT_EQ(hex_of(buf, 3), std::endian::native == std::endian::little ? "020100" : "000102");
  EXPECT_EQ(BN_bn2nativepad(a.get(), buf, -1), -1);
}

TEST_F(BnBytes, FixedLengthNumberIsJudgedByItsValue) {
  // Four words holding 5 still fit one byte, because the zero words above do not count. The
  // constant-time flag must not change that answer.
  Bn a = from_words({5, 0, 0, 0});
  unsigned char buf[1];
  EXPECT_EQ(BN_bn2binpad(a.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], 5);
  BN_set_flags(a.get(), BN_FLG_CONSTTIME);
  EXPECT_EQ(BN_bn2lebinpad(a.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], 5);
  Bn b = from_words({0x105, 0, 0});
  EXPECT_EQ(BN_bn2binpad(b.get(), buf, 1), -1);

  // The signed form counts the sign byte from the full length: 32 * 1 bits of a two-word 0x7F
  // fill whole bytes, so one more byte than the value needs is asked for.
  Bn c = from_words({0x7F, 0});
  unsigned char two[2];
  EXPECT_EQ(BN_signed_bn2bin(c.get(), two, 1), -1);
  EXPECT_EQ(BN_signed_bn2bin(c.get(), two, 2), 2);
  EXPECT_EQ(hex_of(two, 2), "007f");
}

TEST_F(BnBytes, UnsignedFitIsJudgedAtEveryByteOfTheWords) {
  struct Case {
    std::vector<BN_ULONG> words;  // least significant first, zero words above kept
    int tolen;
    const char* want;  // nullptr: does not fit
  };
  // The limit is tried on both sides of a byte boundary. In the rows with 00800000 the value is
  // 2^(32 + 23) = 2^55, which takes 56 bits: 6 bytes are refused and 7 suffice, whatever the zero
  // word above. Zero fits even in no bytes, while 1 does not.
  const Case cases[] = {
      {{0x00FFFFFF}, 3, "ffffff"},
      {{0x01000000}, 3, nullptr},
      {{0x01000000}, 4, "01000000"},
      {{0x00000001, 0x00000000}, 1, "01"},
      {{0x00000000, 0x00000001}, 4, nullptr},
      {{0x00000000, 0x00000001}, 5, "0100000000"},
      {{0x00000000, 0x00800000, 0}, 6, nullptr},
      {{0x00000000, 0x00800000, 0}, 7, "80000000000000"},
      {{0x00000000, 0x00000000}, 0, ""},
      {{0x00000001}, 0, nullptr},
  };
  for (const Case& c : cases) {
    Bn a = from_words(c.words);
    unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const int got = BN_bn2binpad(a.get(), buf, c.tolen);
    if (c.want == nullptr) {
      EXPECT_EQ(got, -1) << c.tolen;
      EXPECT_EQ(buf[0], 0xEE) << "nothing is written";
      continue;
    }
    ASSERT_EQ(got, c.tolen);
    EXPECT_EQ(hex_of(buf, got), c.want);
    unsigned char le[8];
    ASSERT_EQ(BN_bn2lebinpad(a.get(), le, c.tolen), c.tolen);
    // The little-endian form must be the big-endian one reversed, padding included: the zeros that
    // lead in buf come last in le.
    for (int i = 0; i < got; ++i) EXPECT_EQ(le[i], buf[got - 1 - i]) << i;
  }
}

TEST_F(BnBytes, SignedWriters) {
  struct Case {
    const char* value;
    const char* want;  // big-endian, minimal length
  };
  // The top bit of the first byte is the sign. 80 would read as negative, so it gets a leading 00,
  // while -80 is the single byte 80. -81 is 100 - 81 = 7f in one byte, which would read as
  // positive, so ff goes in front.
  const Case cases[] = {
      {"0", "00"},       {"7f", "7f"},       {"80", "0080"},   {"-80", "80"},
      {"-81", "ff7f"},   {"-ff", "ff01"},    {"-1", "ffff"},   {"ff", "00ff"},
      {"-8000", "8000"}, {"-100", "ffff00"}, {"7fff", "7fff"},
  };
  unsigned char buf[16];
  for (const Case& c : cases) {
    Bn a = from_hex(c.value);
    // Here -1 asks the writer to choose the length itself.
    const int n = BN_signed_bn2bin(a.get(), buf, -1);
    ASSERT_GT(n, 0) << c.value;
    EXPECT_EQ(hex_of(buf, n), c.want) << c.value;
    Bn back(BN_signed_bin2bn(buf, n, nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(to_hex(back.get()), c.value);
    // One byte fewer must be refused. n is above 0, so n - 1 cannot become -1 and ask for the
    // chosen length by mistake.
    EXPECT_EQ(BN_signed_bn2bin(a.get(), buf, n - 1), -1) << c.value;
  }
  Bn m2 = from_hex("-2");
  EXPECT_EQ(BN_signed_bn2lebin(m2.get(), buf, 2), 2);
  EXPECT_EQ(hex_of(buf, 2), "feff");
  Bn back(BN_signed_lebin2bn(buf, 2, nullptr));
  EXPECT_EQ(to_hex(back.get()), "-2");
  // A negative number is padded with ff instead of 00, so -2 in three bytes is fffffe in
  // big-endian order and still reads back as -2.
  EXPECT_EQ(BN_signed_bn2native(m2.get(), buf, 3), 3);
  EXPECT_EQ(hex_of(buf, 3), std::endian::native == std::endian::little ? "feffff" : "fffffe");
  Bn n(BN_signed_native2bn(buf, 3, nullptr));
  EXPECT_EQ(to_hex(n.get()), "-2");
  EXPECT_EQ(BN_signed_bn2bin(m2.get(), buf, -2), -1);
}

TEST_F(BnBytes, Readers) {
  struct Case {
    Bytes in;
    bool is_signed;
    bool little;
    const char* want;
  };
  // Extra sign bytes change nothing: 80 and ff80 both read as -80. ff00 is ff00 - 10000 = -100,
  // and the last row carries the sign across a word boundary, since five bytes need two words.
  const Case cases[] = {
      {{0, 0, 0}, false, false, "0"},
      {{0xFF, 0xFF, 0xFF}, true, false, "-1"},
      {{0x00, 0xFF}, true, false, "ff"},
      {{0xFF, 0x00}, true, false, "-100"},
      {{0x02, 0x01, 0x00}, false, true, "102"},
      {{0xFE, 0xFF}, true, true, "-2"},
      {{0x80}, true, false, "-80"},
      {{0xFF, 0x80}, true, false, "-80"},
      {{0x00, 0x00, 0x80}, true, false, "80"},
      {{1, 2, 3, 4, 5}, false, false, "102030405"},
      {{0xFF}, false, false, "ff"},
      {{0x80, 0, 0, 0, 0}, true, false, "-8000000000"},
  };
  for (const Case& c : cases) {
    Bn r = from_hex("-123456789abcdef");  // whatever the record held before
    const int len = static_cast<int>(c.in.size());
    BIGNUM* got = c.is_signed ? (c.little ? BN_signed_lebin2bn(c.in.data(), len, r.get())
                                          : BN_signed_bin2bn(c.in.data(), len, r.get()))
                              : (c.little ? BN_lebin2bn(c.in.data(), len, r.get())
                                          : BN_bin2bn(c.in.data(), len, r.get()));
    ASSERT_EQ(got, r.get());
    EXPECT_EQ(to_hex(r.get()), c.want);
    EXPECT_TRUE(normalised(r.get()));
  }
  const unsigned char one[1] = {1};
  EXPECT_EQ(BN_bin2bn(one, -1, nullptr), nullptr);
  Bn r = from_hex("-55");
  // No bytes at all read as zero, and the -55 already in the record must lose its sign as well as
  // its words. With no record given, a new one is returned, which the Bn then frees.
  ASSERT_EQ(BN_bin2bn(one, 0, r.get()), r.get());
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
  Bn fresh(BN_bin2bn(one, 0, nullptr));
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(BN_is_zero(fresh.get()));
  EXPECT_EQ(fresh->flags, BN_FLG_MALLOCED);
  const unsigned char native[2] = {1, 2};
  Bn nat(BN_native2bn(native, 2, nullptr));
  EXPECT_EQ(to_hex(nat.get()), std::endian::native == std::endian::little ? "201" : "102");
}

// Random numbers of 0 to 20 words in every form, at the minimal length and padded; readers of
// random byte strings of 0 to 40 bytes.
TEST_F(BnBytes, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  for (int i = 0; i < 600; ++i) {
    const int words = static_cast<int>(rng.below(21));
    Bn a = rng.number(words);
    if (rng.below(4) == 0) {
      // A fixed-length copy with zero words above the value.
      ASSERT_TRUE(bn_wexpand(a.get(), words + 3));
      // Growing the storage does not set the new words, so they are cleared by hand before top is
      // raised to include them.
      for (int k = words; k < words + 3; ++k) a->d[k] = 0;
      a->top = words + 3;
      if (rng.coin()) BN_set_flags(a.get(), BN_FLG_CONSTTIME);
    }
    const std::string ha = to_hex(a.get());
    // At most 20 + 3 words, or 92 bytes, are written here; with 5 bytes of padding and a sign byte
    // that is still below 128.
    unsigned char buf[128];
    const int minimal = BN_bn2bin(a.get(), buf);
    const int unsigned_min = (BN_num_bits(a.get()) + 7) / 8;
    if (a->top == 0 || a->d[a->top - 1] != 0) {
      ASSERT_EQ(minimal, unsigned_min);
    }
    for (int pad : {0, 1, 5}) {
      // The length is measured on a trimmed copy, but the writers get a itself, so a number with
      // zero words above must fit the length its value needs.
      Bn norm(BN_dup(a.get()));
      bn_correct_top(norm.get());
      const int len = (BN_num_bits(norm.get()) + 7) / 8 + pad;
      ASSERT_EQ(BN_bn2binpad(a.get(), buf, len), len);
      lines.push_back("tobytes " + ha + " " + std::to_string(len) + " big u");
      // An empty byte string is spelt "-" in the answers here, and in the requests to the readers
      // below.
      got.push_back(len ? hex_of(buf, len) : "-");
      ASSERT_EQ(BN_bn2lebinpad(a.get(), buf, len), len);
      lines.push_back("tobytes " + ha + " " + std::to_string(len) + " little u");
      got.push_back(len ? hex_of(buf, len) : "-");
      if (len > 0) {
        // This is one byte less than the value needs. For a zero value it comes to -1, which is
        // refused as well.
        ASSERT_EQ(BN_bn2binpad(a.get(), buf, len - 1 - pad), -1);
      }

      int slen = BN_signed_bn2bin(norm.get(), buf, -1);
      ASSERT_GT(slen, 0);
      slen += pad;
      const int wrote = BN_signed_bn2bin(a.get(), buf, slen);
      // A fixed-length input keeps the extra sign byte its full length implies.
      if (wrote == -1 && pad == 0 && !normalised(a.get())) continue;
      ASSERT_EQ(wrote, slen);
      lines.push_back("tobytes " + ha + " " + std::to_string(slen) + " big s");
      got.push_back(hex_of(buf, slen));
      ASSERT_EQ(BN_signed_bn2lebin(a.get(), buf, slen), slen);
      lines.push_back("tobytes " + ha + " " + std::to_string(slen) + " little s");
      got.push_back(hex_of(buf, slen));
      // Reading the signed bytes back has to give a again, which ties writer and reader together
      // without Python.
      Bn back(BN_signed_lebin2bn(buf, slen, nullptr));
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(to_hex(back.get()), ha);
    }
  }
  for (int i = 0; i < 400; ++i) {
    const int len = static_cast<int>(rng.below(41));
    Bytes in(static_cast<size_t>(len));
    for (auto& b : in) {
      // About half the bytes are forced to 00 or ff, which makes leading sign bytes, zero words
      // and long carries far more common than uniform bytes would.
      const uint32_t k = rng.below(4);
      b = k == 0 ? 0 : k == 1 ? 0xFF : static_cast<unsigned char>(rng.word());
    }
    const std::string hin = len ? hex_of(in.data(), len) : "-";
    struct Form {
      BIGNUM* (*fn)(const unsigned char*, int, BIGNUM*);
      const char* order;
      const char* sign;
    };
    // The four readers share one signature, so each input goes through all of them; the two
    // strings tell Python which byte order and signedness to apply.
    const Form forms[] = {{BN_bin2bn, "big", "u"},
                          {BN_lebin2bn, "little", "u"},
                          {BN_signed_bin2bn, "big", "s"},
                          {BN_signed_lebin2bn, "little", "s"}};
    for (const Form& f : forms) {
      Bn r(f.fn(in.data(), len, nullptr));
      ASSERT_NE(r, nullptr);
      ASSERT_TRUE(normalised(r.get()));
      lines.push_back(std::string("frombytes ") + hin + " " + f.order + " " + f.sign);
      got.push_back(to_hex(r.get()));
    }
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
