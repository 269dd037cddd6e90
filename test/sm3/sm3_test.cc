// SM3 against GB/T 32905-2016 appendix A and the crypto++ vector file.
#include "internal/sm3.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/cryptopp_vectors.h"
#include "support/digest_checks.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;

struct Sm3 {
  using Ctx = SM3_CTX;
  static constexpr size_t kBlock = 64;
  static void init(Ctx* c) { EXPECT_EQ(tsrl_sm3_init(c), 1); }
  static void update(Ctx* c, const unsigned char* d, size_t n) {
    EXPECT_EQ(tsrl_sm3_update(c, d, n), 1);
  }
  static Bytes final(Ctx* c) {
    Bytes md(32);
    EXPECT_EQ(tsrl_sm3_final(md.data(), c), 1);
    return md;
  }
};

std::string sm3_hex(const Bytes& m) { return to_hex(tsrl::test::digest_once<Sm3>(m)); }

TEST(Sm3, StandardExamples) {
  // GB/T 32905-2016 appendix A.1 and A.2.
  EXPECT_EQ(sm3_hex(bytes_of("abc")),
            "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  std::string abcd;
  for (int i = 0; i < 16; ++i) abcd += "abcd";
  EXPECT_EQ(sm3_hex(bytes_of(abcd)),
            "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(Sm3, CryptoppVectors) {
  bool ok = false;
  const auto records = tsrl::test::read_cryptopp_vectors("sm3.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "sm3.txt");
  size_t verified = 0;
  for (const auto& r : records) {
    const std::string got = sm3_hex(bytes_of(r.at("Message")));
    const std::string want = to_hex(bytes_of(r.at("Digest")));
    if (r.at("Test") == "Verify") {
      EXPECT_EQ(got, want) << "message length " << r.at("Message").size();
      ++verified;
    } else {
      EXPECT_NE(got, want);
    }
  }
  EXPECT_GT(verified, 40u);
}

TEST(Sm3, SplitsAlignmentPageEnd) {
  tsrl::test::check_splits<Sm3>();
  tsrl::test::check_alignment_and_page_end<Sm3>();
}

// 3 + 61 bytes give the one-update digest; 55 bytes need one final block, 56 two; after the
// final the buffer is wiped while the chaining words and the count keep their values.
TEST(Sm3, PaddingBoundaryAndStateAfterFinal) {
  const Bytes m = tsrl::test::pattern(64);
  EXPECT_EQ(to_hex(tsrl::test::digest_pieces<Sm3>(m.data(), 64, {3, 0})), sm3_hex(m));
  for (size_t n : {55, 56, 63}) {
    SM3_CTX c;
    tsrl_sm3_init(&c);
    tsrl_sm3_update(&c, m.data(), n);
    SM3_CTX one = c;
    unsigned char md[32];
    tsrl_sm3_final(md, &c);
    EXPECT_EQ(c.used, 0u);
    const uint32_t zero[16] = {};
    EXPECT_EQ(std::memcmp(c.block, zero, sizeof(zero)), 0);
    EXPECT_EQ(c.bits_lo, n * 8);
    // One final block when the length fits behind the 0x80 byte: the chaining words then
    // equal a single transform of the padded block.
    unsigned char pad[64] = {};
    std::memcpy(pad, m.data(), n);
    pad[n] = 0x80;
    if (n <= 55) {
      pad[62] = static_cast<unsigned char>((n * 8) >> 8);
      pad[63] = static_cast<unsigned char>(n * 8);
      tsrl_sm3_transform(&one, pad);
      EXPECT_EQ(std::memcmp(one.h, c.h, sizeof(c.h)), 0) << n;
    } else {
      tsrl_sm3_transform(&one, pad);
      EXPECT_NE(std::memcmp(one.h, c.h, sizeof(c.h)), 0) << n;
    }
  }
}

// The count carries into the high word: 2^29 bytes are 2^32 bits.
TEST(Sm3, BitCountCarries) {
  SM3_CTX c;
  tsrl_sm3_init(&c);
  c.bits_lo = 0xFFFFFFF8u;
  tsrl_sm3_update(&c, "a", 1);
  EXPECT_EQ(c.bits_lo, 0u);
  EXPECT_EQ(c.bits_hi, 1u);
}

}  // namespace
