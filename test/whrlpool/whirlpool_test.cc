// Whirlpool against the ISO/IEC 10118-3 test values and the crypto++ vector file; bit-granular
// input against the padding rule applied by hand to whole blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "support/cryptopp_vectors.h"
#include "support/digest_checks.h"
#include "support/opener_fixture.h"
#include "tessrel/whrlpool.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using Bits = std::vector<bool>;

struct Wp {
  using Ctx = WHIRLPOOL_CTX;
  static constexpr size_t kBlock = 64;
  static void init(Ctx* c) { EXPECT_EQ(WHIRLPOOL_Init(c), 1); }
  static void update(Ctx* c, const unsigned char* d, size_t n) {
    EXPECT_EQ(WHIRLPOOL_Update(c, d, n), 1);
  }
  static Bytes final(Ctx* c) {
    Bytes md(64);
    EXPECT_EQ(WHIRLPOOL_Final(md.data(), c), 1);
    return md;
  }
};

class Whirlpool : public tsrl::test::OpenerTest {};

std::string wp_hex(const Bytes& m) { return to_hex(tsrl::test::digest_once<Wp>(m)); }

// The digest of a bit string by the definition: append a 1 bit, zeros up to 256 bits short of a
// block boundary, the 256-bit length; the whole blocks then go through the byte path, which
// leaves nothing buffered, and the hash value is the digest.
std::string reference(const Bits& m) {
  Bits padded = m;
  padded.push_back(true);
  while (padded.size() % 512 != 256) padded.push_back(false);
  for (int i = 255; i >= 0; --i) padded.push_back(i < 64 && ((uint64_t{m.size()} >> i) & 1));
  Bytes bytes(padded.size() / 8);
  for (size_t i = 0; i < padded.size(); ++i)
    if (padded[i]) bytes[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
  WHIRLPOOL_CTX c;
  WHIRLPOOL_Init(&c);
  WHIRLPOOL_Update(&c, bytes.data(), bytes.size());
  EXPECT_EQ(c.bitoff, 0u);
  return to_hex(c.H.c, 64);
}

// Feeds bits [from, from + n) of m as one call: right-aligned in the first byte.
void feed(WHIRLPOOL_CTX* c, const Bits& m, size_t from, size_t n) {
  Bytes buf((n + 7) / 8);
  const size_t lead = (8 - n % 8) % 8;  // unused high-order bits of the first byte
  for (size_t i = 0; i < n; ++i)
    if (m[from + i]) buf[(lead + i) / 8] |= static_cast<unsigned char>(0x80 >> ((lead + i) % 8));
  WHIRLPOOL_BitUpdate(c, buf.data(), n);
}

std::string in_pieces(const Bits& m, const std::vector<size_t>& pieces) {
  WHIRLPOOL_CTX c;
  WHIRLPOOL_Init(&c);
  size_t off = 0;
  for (size_t n : pieces) {
    feed(&c, m, off, n);
    off += n;
  }
  feed(&c, m, off, m.size() - off);
  unsigned char md[64];
  EXPECT_EQ(WHIRLPOOL_Final(md, &c), 1);
  return to_hex(md, 64);
}

Bits random_bits(std::mt19937_64& rng, size_t n) {
  Bits b(n);
  for (size_t i = 0; i < n; ++i) b[i] = rng() & 1;
  return b;
}

TEST_F(Whirlpool, IsoTestValues) {
  EXPECT_EQ(wp_hex({}),
            "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a7"
            "3e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3");
  EXPECT_EQ(wp_hex(bytes_of("a")),
            "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b42"
            "d11bc645413aeff63a42391a39145a591a92200d560195e53b478584fdae231a");
  EXPECT_EQ(wp_hex(bytes_of("abc")),
            "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c"
            "7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5");
  // The reference construction agrees with the byte interface.
  EXPECT_EQ(reference({false, true, true, false, false, false, false, true}),
            wp_hex(bytes_of("a")));
}

TEST_F(Whirlpool, CryptoppVectors) {
  bool ok = false;
  const auto records = tsrl::test::read_cryptopp_vectors("whrlpool.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "whrlpool.txt");
  size_t n = 0;
  for (const auto& r : records) {
    const Bytes msg = bytes_of(r.at("Message"));
    unsigned char md[64];
    EXPECT_EQ(WHIRLPOOL(msg.data(), msg.size(), md), md);
    EXPECT_EQ(to_hex(md, 64), to_hex(bytes_of(r.at("Digest")))) << "length " << msg.size();
    ++n;
  }
  EXPECT_GE(n, 8u);
}

TEST_F(Whirlpool, SplitsAlignmentPageEnd) {
  tsrl::test::check_splits<Wp>();
  tsrl::test::check_alignment_and_page_end<Wp>();
  const Bytes m = tsrl::test::pattern(150);
  EXPECT_EQ(to_hex(tsrl::test::digest_pieces<Wp>(m.data(), 150, {7, 0, 64})), wp_hex(m));
}

// Bit pieces that cross byte and block boundaries in every relation of the buffer's and the
// data's bit offsets.
TEST_F(Whirlpool, BitInput) {
  // 3 bits then 5 bits make one byte.
  {
    WHIRLPOOL_CTX c;
    WHIRLPOOL_Init(&c);
    const unsigned char first = 0x05, second = 0x13;  // 101 then 10011
    WHIRLPOOL_BitUpdate(&c, &first, 3);
    WHIRLPOOL_BitUpdate(&c, &second, 5);
    unsigned char md[64];
    WHIRLPOOL_Final(md, &c);
    const unsigned char whole = 0xB3;
    EXPECT_EQ(to_hex(md, 64), to_hex(WHIRLPOOL(&whole, 1, nullptr), 64));
  }
  auto rng = tsrl::test::seeded_rng();
  const Bits m514 = random_bits(rng, 514);
  const std::string want = reference(m514);
  EXPECT_EQ(in_pieces(m514, {508}), want);
  EXPECT_EQ(in_pieces(m514, {4}), want);
  EXPECT_EQ(in_pieces(m514, {}), want);
  // A short last step that ends in the buffer's last byte, behind a partly filled byte.
  const Bits m506 = random_bits(rng, 506);
  EXPECT_EQ(in_pieces(m506, {1, 504}), reference(m506));
  EXPECT_EQ(in_pieces(m506, {1}), reference(m506));
  const Bits m255 = random_bits(rng, 255);
  EXPECT_EQ(in_pieces(m255, {}), reference(m255));
  const Bits m256 = random_bits(rng, 256);
  EXPECT_EQ(in_pieces(m256, {}), reference(m256));
  EXPECT_EQ(in_pieces(m256, {1, 7, 0}), reference(m256));
  // Random messages in random pieces.
  for (int round = 0; round < 200; ++round) {
    const Bits m = random_bits(rng, rng() % 1600);
    std::vector<size_t> pieces;
    for (size_t left = m.size(); left > 0 && pieces.size() < 12;) {
      const size_t n = rng() % 3 == 0 ? rng() % 9 : rng() % (left + 1);
      if (n > left) break;
      pieces.push_back(n);
      left -= n;
    }
    SCOPED_TRACE(testing::Message() << "bits " << m.size() << " in " << pieces.size() + 1);
    EXPECT_EQ(in_pieces(m, pieces), reference(m));
  }
}

// The length is a 256-bit number: carries run into the higher words.
TEST_F(Whirlpool, LengthCarries) {
  WHIRLPOOL_CTX c;
  WHIRLPOOL_Init(&c);
  c.bitlen[0] = 0xFFFFFFF8u;
  c.bitlen[1] = 0xFFFFFFFFu;
  WHIRLPOOL_Update(&c, "a", 1);
  EXPECT_EQ(c.bitlen[0], 0u);
  EXPECT_EQ(c.bitlen[1], 0u);
  EXPECT_EQ(c.bitlen[2], 1u);
  WHIRLPOOL_Update(&c, "a", 0);
  EXPECT_EQ(c.bitlen[0], 0u);
  EXPECT_EQ(c.bitoff, 8u);
}

// A null output fails and leaves the context as it was after the last compression; an output
// wipes the context, which is then a fresh one.
TEST_F(Whirlpool, FinalAndOneShotBuffer) {
  WHIRLPOOL_CTX c;
  WHIRLPOOL_Init(&c);
  WHIRLPOOL_Update(&c, "abc", 3);
  EXPECT_EQ(WHIRLPOOL_Final(nullptr, &c), 0);
  EXPECT_EQ(to_hex(c.H.c, 64), wp_hex(bytes_of("abc")));
  WHIRLPOOL_Init(&c);
  WHIRLPOOL_Update(&c, "abc", 3);
  unsigned char md[64];
  EXPECT_EQ(WHIRLPOOL_Final(md, &c), 1);
  WHIRLPOOL_CTX fresh;
  WHIRLPOOL_Init(&fresh);
  EXPECT_EQ(std::memcmp(&c, &fresh, sizeof(c)), 0);
  unsigned char* buf = WHIRLPOOL("abc", 3, nullptr);
  EXPECT_EQ(to_hex(buf, 64), to_hex(md, 64));
  EXPECT_EQ(WHIRLPOOL("a", 1, nullptr), buf);
  EXPECT_EQ(to_hex(buf, 64), wp_hex(bytes_of("a")));
}

}  // namespace
