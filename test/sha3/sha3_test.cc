// SHA-3, SHAKE and Keccak: the NIST CAVP byte-oriented messages, the Keccak team's and Botan's
// sets (crypto++ TestVectors files), the padding byte shared with 0x80, SHAKE squeezed in
// pieces, the phase rules, set-up limits, splits and placement.
#include "internal/sha3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "support/cryptopp_vectors.h"
#include "support/digest_check.h"

namespace {

using tsrl::test::digest::Algo;
using tsrl::test::digest::Bytes;
using tsrl::test::digest::hex;
using tsrl::test::digest::once;
using tsrl::test::digest::unhex;

struct Variant {
  unsigned char pad;
  size_t bits;
};

// Fixed-output variants by their crypto++ names; SHAKE digests take the record's length.
const std::map<std::string, Variant> kVariants = {
    {"SHA3-224", {0x06, 224}},   {"SHA3-256", {0x06, 256}},   {"SHA3-384", {0x06, 384}},
    {"SHA3-512", {0x06, 512}},   {"Keccak-224", {0x01, 224}}, {"Keccak-256", {0x01, 256}},
    {"Keccak-384", {0x01, 384}}, {"Keccak-512", {0x01, 512}}, {"SHAKE-128", {0x1f, 128}},
    {"SHAKE-256", {0x1f, 256}},
};

KECCAK1600_CTX make(const Variant& v) {
  KECCAK1600_CTX c;
  std::memset(&c, 0, sizeof(c));
  EXPECT_EQ(tsrl_sha3_init(&c, v.pad, v.bits), 1);
  return c;
}

// An Algo for the splits and placement checks; SHAKE reads 200 bytes through one final.
Algo algo(const std::string& name, size_t out_len = 0) {
  const Variant v = kVariants.at(name);
  Algo a;
  a.name = name;
  a.block = (1600 - 2 * v.bits) / 8;
  a.size = out_len ? out_len : v.bits / 8;
  a.run = [v, size = a.size](const uint8_t* data, size_t len, const std::vector<size_t>& pieces) {
    KECCAK1600_CTX c = make(v);
    size_t at = 0;
    for (size_t p : pieces) {
      if (p > len - at) p = len - at;
      EXPECT_EQ(tsrl_sha3_update(&c, data + at, p), 1);
      at += p;
    }
    EXPECT_EQ(tsrl_sha3_update(&c, data + at, len - at), 1);
    Bytes md(size);
    EXPECT_EQ(tsrl_sha3_final(&c, md.data(), md.size()), 1);
    return md;
  };
  return a;
}

TEST(Sha3, CryptoppVectors) {
  size_t checked = 0;
  std::map<std::string, bool> saw_full_last_byte;
  for (const char* file :
       {"sha3_224_fips_202.txt", "sha3_256_fips_202.txt", "sha3_384_fips_202.txt",
        "sha3_512_fips_202.txt", "keccak.txt", "shake.txt"}) {
    bool ok = false;
    auto records = tsrl::test::cryptopp::load(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    for (const auto& r : records) {
      if (r.text("Test") != "Verify") continue;
      const std::string name = r.text("Name");
      ASSERT_TRUE(kVariants.count(name)) << r.where() << " " << name;
      Bytes m = r.bytes("Message"), want = r.bytes("Digest");
      Algo a = algo(name, want.size());
      EXPECT_EQ(hex(once(a, m)), hex(want)) << r.where();
      if (m.size() <= 400) {
        EXPECT_EQ(hex(a.run(m.data(), m.size(), std::vector<size_t>(m.size(), 1))), hex(want))
            << r.where() << " bytewise";
      }
      // One byte left in the block: the pad byte and 0x80 share it.
      if (m.size() % a.block == a.block - 1) saw_full_last_byte[name] = true;
      ++checked;
    }
  }
  EXPECT_GT(checked, 800u);
  for (const char* n : {"SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"})
    EXPECT_TRUE(saw_full_last_byte[n]) << n << ": no vector with rate - 1 bytes in the last block";
}

// FIPS 202 examples (NIST "Examples with Intermediate Values"): the empty message, and KECCAK-256
// differing from SHA3-256 only in the pad byte.
TEST(Sha3, EmptyMessages) {
  EXPECT_EQ(hex(once(algo("SHA3-256"), {})),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(hex(once(algo("Keccak-256"), {})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hex(once(algo("SHAKE-128", 32), {})),
            "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

TEST(Sha3, SplitsAlignmentAndPageEnd) {
  for (const char* n : {"SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512", "Keccak-256"}) {
    SCOPED_TRACE(n);
    Algo a = algo(n);
    tsrl::test::digest::check_splits(a);
    tsrl::test::digest::check_unaligned(a);
    tsrl::test::digest::check_page_end(a);
  }
  Algo shake = algo("SHAKE-128", 200);
  tsrl::test::digest::check_splits(shake);
  tsrl::test::digest::check_page_end(shake);
}

// Squeezes of any sizes continue one stream, the same as one squeeze or one final of the total.
TEST(Sha3, ShakeSqueezedInPieces) {
  const std::vector<std::vector<size_t>> kPieces = {
      {1, 7, 168, 200},   {200, 168, 7, 1}, {1, 1, 1, 167, 1, 168, 168, 7},
      {136, 136, 1, 135}, {336, 40},        {7, 7, 7, 7, 7, 7, 7, 327}};
  Bytes m = tsrl::test::digest::pattern(300);
  for (const char* n : {"SHAKE-128", "SHAKE-256"}) {
    for (const auto& pieces : kPieces) {
      size_t total = 0;
      for (size_t p : pieces) total += p;
      KECCAK1600_CTX one = make(kVariants.at(n));
      ASSERT_EQ(tsrl_sha3_update(&one, m.data(), m.size()), 1);
      Bytes whole(total);
      ASSERT_EQ(tsrl_sha3_final(&one, whole.data(), total), 1);
      KECCAK1600_CTX c = make(kVariants.at(n));
      ASSERT_EQ(tsrl_sha3_update(&c, m.data(), m.size()), 1);
      Bytes got;
      for (size_t p : pieces) {
        Bytes part(p);
        ASSERT_EQ(tsrl_sha3_squeeze(&c, part.data(), p), 1);
        got.insert(got.end(), part.begin(), part.end());
      }
      EXPECT_EQ(hex(got), hex(whole)) << n << " pieces from " << pieces[0];
    }
  }
  // The first 32 bytes of a piecewise SHAKE-128 squeeze of "" are the published digest.
  KECCAK1600_CTX c = make(kVariants.at("SHAKE-128"));
  Bytes a(1), b(7), d(24);
  ASSERT_EQ(tsrl_sha3_squeeze(&c, a.data(), 1), 1);
  ASSERT_EQ(tsrl_sha3_squeeze(&c, b.data(), 7), 1);
  ASSERT_EQ(tsrl_sha3_squeeze(&c, d.data(), 24), 1);
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), d.begin(), d.end());
  EXPECT_EQ(hex(a), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

// After a finish nothing more is absorbed or produced; after a squeeze only squeezes go on.
TEST(Sha3, PhaseRules) {
  unsigned char out[64];
  KECCAK1600_CTX c = make(kVariants.at("SHA3-256"));
  ASSERT_EQ(tsrl_sha3_update(&c, "abc", 3), 1);
  ASSERT_EQ(tsrl_sha3_final(&c, out, 32), 1);
  EXPECT_EQ(c.phase, 2u);
  EXPECT_EQ(tsrl_sha3_update(&c, "d", 1), 0);
  EXPECT_EQ(tsrl_sha3_update(&c, "d", 0), 1);
  EXPECT_EQ(tsrl_sha3_final(&c, out, 32), 0);
  EXPECT_EQ(tsrl_sha3_final(&c, out, 0), 1);
  EXPECT_EQ(tsrl_sha3_squeeze(&c, out, 32), 0);
  EXPECT_EQ(tsrl_sha3_squeeze(&c, out, 0), 1);

  KECCAK1600_CTX s = make(kVariants.at("SHAKE-256"));
  ASSERT_EQ(tsrl_sha3_squeeze(&s, out, 10), 1);
  EXPECT_EQ(s.phase, 3u);
  EXPECT_EQ(tsrl_sha3_update(&s, "d", 1), 0);
  EXPECT_EQ(tsrl_sha3_final(&s, out, 32), 0);
  EXPECT_EQ(tsrl_sha3_squeeze(&s, out + 10, 22), 1);
  KECCAK1600_CTX t = make(kVariants.at("SHAKE-256"));
  unsigned char whole[32];
  ASSERT_EQ(tsrl_sha3_final(&t, whole, 32), 1);
  EXPECT_EQ(std::memcmp(out, whole, 32), 0);

  // Reset returns to the initial phase and keeps the set-up.
  tsrl_sha3_reset(&c);
  EXPECT_EQ(c.phase, 0u);
  EXPECT_EQ(c.held, 0u);
  EXPECT_EQ(c.rate, 136u);
  EXPECT_EQ(c.out_len, 32u);
  EXPECT_EQ(c.pad_byte, 0x06);
  ASSERT_EQ(tsrl_sha3_final(&c, out, 32), 1);
  EXPECT_EQ(hex(Bytes(out, out + 32)),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

// Rates: (1600 - 2 bits) / 8, at most 168 and not 0; the Keccak form has its own output length.
TEST(Sha3, SetUpLimits) {
  KECCAK1600_CTX c;
  std::memset(&c, 0x5a, sizeof(c));
  KECCAK1600_CTX before = c;
  EXPECT_EQ(tsrl_sha3_init(&c, 0x06, 100), 0);
  EXPECT_EQ(tsrl_sha3_init(&c, 0x06, 800), 0);
  EXPECT_EQ(tsrl_sha3_init(&c, 0x06, 2000), 0);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof(c)), 0);
  const struct {
    size_t bits, outbits;
    uint32_t rate, out_len;
  } kCases[] = {{128, 256, 168, 32}, {256, 512, 136, 64}, {128, 0, 168, 0}, {512, 512, 72, 64}};
  for (const auto& k : kCases) {
    ASSERT_EQ(tsrl_keccak_init(&c, 0x04, k.bits, k.outbits), 1);
    EXPECT_EQ(c.rate, k.rate);
    EXPECT_EQ(c.out_len, k.out_len);
    EXPECT_EQ(c.phase, 0u);
    EXPECT_EQ(c.held, 0u);
    EXPECT_EQ(c.pad_byte, 0x04);
  }
}

// The sponge routines: absorb reports the bytes it left; the first two rounds on the zero state
// leave only the round constants (iota); squeezing with and without a first permutation.
TEST(Sha3, SpongeRoutines) {
  using tsrl::sha3::kInterleavedLanes;
  using tsrl::sha3::lane_interleave;
  uint64_t lanes[25] = {};
  Bytes m = tsrl::test::digest::pattern(300);
  EXPECT_EQ(keccak1600_absorb(lanes, m.data(), 300, 136), 300u - 272u);
  EXPECT_EQ(keccak1600_absorb(lanes, m.data(), 100, 136), 100u);
  // RC[1] = 0x8082: bits 1, 7 and 15, all odd-numbered, go to positions 32, 35 and 39.
  EXPECT_EQ(lane_interleave(0x8082),
            (uint64_t{1} << 32) | (uint64_t{1} << 35) | (uint64_t{1} << 39));
  EXPECT_EQ(lane_interleave(0x8000000000000001ull), 0x8000000000000001ull);
  uint64_t zero[25] = {}, out[25];
  keccak1600_round(out, zero, 0);
  EXPECT_EQ(out[0], 1u);
  for (size_t i = 1; i < 25; ++i) EXPECT_EQ(out[i], 0u);
  keccak1600_round(out, zero, 1);
  EXPECT_EQ(out[0], kInterleavedLanes ? lane_interleave(0x8082) : 0x8082u);
  uint64_t a[25] = {}, b[25] = {};
  unsigned char o1[16], o2[16];
  keccak1600_squeeze(a, o1, 16, 136, 0);
  EXPECT_EQ(hex(Bytes(o1, o1 + 16)), "00000000000000000000000000000000");
  keccak1600_squeeze(b, o2, 16, 136, 1);
  // Keccak-f[1600] of the zero state (the Keccak team's KeccakF-1600 intermediate values).
  EXPECT_EQ(hex(Bytes(o2, o2 + 16)), "e7dde140798f25f18a47c033f9ccd584");
}

// Both lane forms compute the same permutation, whichever this build uses: random states
// through the plain permutation and, interleaved, through the interleaved one.
TEST(Sha3, LaneFormsAgree) {
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (int trial = 0; trial < 50; ++trial) {
    uint64_t plain[25], inter[25];
    for (size_t i = 0; i < 25; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      plain[i] = x;
      inter[i] = tsrl::sha3::lane_interleave(x);
    }
    tsrl::sha3::permute_plain(plain);
    tsrl::sha3::permute_interleaved(inter);
    for (size_t i = 0; i < 25; ++i)
      ASSERT_EQ(tsrl::sha3::lane_deinterleave(inter[i]), plain[i]) << trial << " lane " << i;
  }
}

}  // namespace
