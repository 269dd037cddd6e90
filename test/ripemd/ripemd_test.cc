// RIPEMD-160 against the published test values of its designers (also those of ISO/IEC 10118-3).
#include "tessrel/ripemd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/digest_checks.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;

struct Rmd {
  using Ctx = RIPEMD160_CTX;
  static constexpr size_t kBlock = 64;
  static void init(Ctx* c) { EXPECT_EQ(RIPEMD160_Init(c), 1); }
  static void update(Ctx* c, const unsigned char* d, size_t n) {
    EXPECT_EQ(RIPEMD160_Update(c, d, n), 1);
  }
  static Bytes final(Ctx* c) {
    Bytes md(20);
    EXPECT_EQ(RIPEMD160_Final(md.data(), c), 1);
    return md;
  }
};

class Ripemd160 : public tsrl::test::OpenerTest {};

TEST_F(Ripemd160, PublishedSet) {
  struct Case {
    std::string msg;
    const char* want;
  };
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  const Case cases[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {digits, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const Case& c : cases) {
    unsigned char md[20];
    EXPECT_EQ(RIPEMD160(reinterpret_cast<const unsigned char*>(c.msg.data()), c.msg.size(), md),
              md);
    EXPECT_EQ(to_hex(md, 20), c.want) << "length " << c.msg.size();
    EXPECT_EQ(to_hex(tsrl::test::digest_once<Rmd>(bytes_of(c.msg))), c.want);
  }
}

TEST_F(Ripemd160, SplitsAlignmentPageEnd) {
  tsrl::test::check_splits<Rmd>();
  tsrl::test::check_alignment_and_page_end<Rmd>();
}

// Pieces of 1, 55 and 0 bytes give the 56-byte digest, whose padding needs a second block; after
// the final the buffer is wiped and the chaining words and the count keep their final values.
TEST_F(Ripemd160, PaddingAndStateAfterFinal) {
  const Bytes m = tsrl::test::pattern(56);
  EXPECT_EQ(to_hex(tsrl::test::digest_pieces<Rmd>(m.data(), 56, {1, 55, 0})),
            to_hex(RIPEMD160(m.data(), 56, nullptr), 20));
  for (size_t n : {55, 56}) {
    RIPEMD160_CTX c;
    RIPEMD160_Init(&c);
    RIPEMD160_Update(&c, m.data(), n);
    RIPEMD160_CTX one = c;
    unsigned char md[20];
    RIPEMD160_Final(md, &c);
    EXPECT_EQ(c.used, 0u);
    const uint32_t zero[16] = {};
    EXPECT_EQ(std::memcmp(c.block, zero, sizeof(zero)), 0);
    EXPECT_EQ(c.bits_lo, n * 8);
    unsigned char pad[64] = {};
    std::memcpy(pad, m.data(), n);
    pad[n] = 0x80;
    pad[56] = static_cast<unsigned char>(n * 8);
    pad[57] = static_cast<unsigned char>((n * 8) >> 8);
    RIPEMD160_Transform(&one, pad);
    // 55 bytes: the final is exactly one transform of the padded block; 56 bytes need two.
    EXPECT_EQ(std::memcmp(one.h, c.h, sizeof(c.h)) == 0, n == 55) << n;
    EXPECT_EQ(one.bits_lo, n * 8) << "Transform leaves the count alone";
  }
}

// A null output uses the opener's static buffer, and the next such call overwrites it.
TEST_F(Ripemd160, NullOutputUsesTheOpenersBuffer) {
  unsigned char* first = RIPEMD160(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(to_hex(first, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
  unsigned char* second = RIPEMD160(reinterpret_cast<const unsigned char*>("a"), 1, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(to_hex(first, 20), "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe");
  // Another opener has a buffer of its own.
  tsrl::test::Opener other;
  unsigned char* theirs;
  {
    tsrl::frame::DataBaseGuard guard(other.data());
    theirs = RIPEMD160(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  }
  EXPECT_NE(theirs, first);
  EXPECT_EQ(to_hex(first, 20), "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe");
}

}  // namespace
