// SHA-1 and SHA-2: the NIST byte-oriented vectors and FIPS 180-4 examples (crypto++ TestVectors
// files), the truncated variants, the finals' length rules and wiping, the single-block
// transforms, the bit counter, input splits and placement, the SSL 3.0 step and the SHA-1
// one-shot's per-task buffer.
#include "internal/sha.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "support/cryptopp_vectors.h"
#include "support/digest_check.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::digest::Algo;
using tsrl::test::digest::Bytes;
using tsrl::test::digest::hex;
using tsrl::test::digest::make_algo;
using tsrl::test::digest::once;
using tsrl::test::digest::unhex;

const std::map<std::string, Algo>& algos() {
  static const std::map<std::string, Algo> m = {
      {"SHA-1", make_algo<SHA_CTX>("SHA-1", 64, 20, SHA1_Init, SHA1_Update, SHA1_Final)},
      {"SHA-224",
       make_algo<SHA256_CTX>("SHA-224", 64, 28, SHA224_Init, SHA224_Update, SHA224_Final)},
      {"SHA-256",
       make_algo<SHA256_CTX>("SHA-256", 64, 32, SHA256_Init, SHA256_Update, SHA256_Final)},
      {"SHA-256/192", make_algo<SHA256_CTX>("SHA-256/192", 64, 24, tsrl_sha256_192_init,
                                            SHA256_Update, SHA256_Final)},
      {"SHA-384",
       make_algo<SHA512_CTX>("SHA-384", 128, 48, SHA384_Init, SHA384_Update, SHA384_Final)},
      {"SHA-512",
       make_algo<SHA512_CTX>("SHA-512", 128, 64, SHA512_Init, SHA512_Update, SHA512_Final)},
      {"SHA-512/224",
       make_algo<SHA512_CTX>("SHA-512/224", 128, 28, SHA512_224_Init, SHA512_Update, SHA512_Final)},
      {"SHA-512/256",
       make_algo<SHA512_CTX>("SHA-512/256", 128, 32, SHA512_256_Init, SHA512_Update, SHA512_Final)},
  };
  return m;
}

const Algo& algo(const std::string& name) { return algos().at(name); }

class ShaTest : public tsrl::test::OpenerTest {};

// The NIST CAVP short and long messages and the FIPS 180-4 examples as crypto++ ships them.
TEST_F(ShaTest, CryptoppVectors) {
  size_t checked = 0;
  for (const char* file :
       {"sha.txt", "sha1_160_fips_180.txt", "sha2_224_fips_180.txt", "sha2_256_fips_180.txt",
        "sha2_384_fips_180.txt", "sha2_512_fips_180.txt"}) {
    bool ok = false;
    auto records = tsrl::test::cryptopp::load(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    for (const auto& r : records) {
      if (r.text("Test") != "Verify") continue;
      auto it = algos().find(r.text("Name"));
      ASSERT_NE(it, algos().end()) << r.where() << " " << r.text("Name");
      Bytes m = r.bytes("Message");
      EXPECT_EQ(hex(once(it->second, m)), hex(r.bytes("Digest"))) << r.where();
      if (m.size() <= 300) {
        std::vector<size_t> bytewise(m.size(), 1);
        EXPECT_EQ(hex(it->second.run(m.data(), m.size(), bytewise)), hex(r.bytes("Digest")))
            << r.where() << " bytewise";
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 500u);
}

struct Example {
  const char* algo;
  const char* message;
  const char* digest;
};

// FIPS 180-4 examples (NIST "Examples with Intermediate Values") for the variants the crypto++
// files do not cover, and SHA-256/192 (SP 800-208: the leading 192 bits of SHA-256).
const Example kExamples[] = {
    {"SHA-512/224", "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {"SHA-512/224",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
     "nopqrsmnopqrstnopqrstu",
     "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
    {"SHA-512/256", "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {"SHA-512/256",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
     "nopqrsmnopqrstnopqrstu",
     "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
    {"SHA-256/192", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934c"},
    {"SHA-256/192", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9c"},
};

TEST_F(ShaTest, TruncatedVariants) {
  for (const auto& e : kExamples) {
    Bytes m(e.message, e.message + std::strlen(e.message));
    EXPECT_EQ(hex(once(algo(e.algo), m)), e.digest) << e.algo << " " << e.message;
  }
}

TEST_F(ShaTest, SplitsAlignmentAndPageEnd) {
  for (const auto& [name, a] : algos()) {
    SCOPED_TRACE(name);
    tsrl::test::digest::check_splits(a);
    tsrl::test::digest::check_unaligned(a);
    tsrl::test::digest::check_page_end(a);
  }
}

// A zero-length update changes nothing; an update that fills a partly filled buffer compresses
// it and leaves the buffer empty (and zeroed for SHA-1/256).
TEST_F(ShaTest, UpdateBufferRules) {
  Bytes m = tsrl::test::digest::pattern(200);
  SHA256_CTX c, before;
  SHA256_Init(&c);
  SHA256_Update(&c, m.data(), 10);
  before = c;
  EXPECT_EQ(SHA256_Update(&c, nullptr, 0), 1);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof(c)), 0);
  SHA256_Update(&c, m.data() + 10, 54);
  EXPECT_EQ(c.used, 0u);
  const uint32_t zero[16] = {};
  EXPECT_EQ(std::memcmp(c.block, zero, sizeof(zero)), 0);
  EXPECT_EQ(c.bits_lo, 64u * 8);

  SHA512_CTX d;
  SHA512_Init(&d);
  SHA512_Update(&d, m.data(), 100);
  SHA512_Update(&d, m.data() + 100, 28);
  EXPECT_EQ(d.used, 0u);
  EXPECT_EQ(d.bits_lo, 128u * 8);
}

// The bit count carries from the low word into the high word.
TEST_F(ShaTest, BitCountCarries) {
  SHA_CTX c;
  SHA1_Init(&c);
  c.bits_lo = 0xfffffff8u;
  SHA1_Update(&c, "x", 1);
  EXPECT_EQ(c.bits_lo, 0u);
  EXPECT_EQ(c.bits_hi, 1u);
  SHA512_CTX d;
  SHA512_Init(&d);
  d.bits_lo = ~uint64_t{0} - 7;
  SHA512_Update(&d, "x", 1);
  EXPECT_EQ(d.bits_lo, 0u);
  EXPECT_EQ(d.bits_hi, 1u);
}

// SHA256_Final writes only the lengths the init functions set; any other length is refused
// with nothing written, after the buffer has been wiped.
TEST_F(ShaTest, Sha256FinalLengths) {
  const struct {
    uint32_t len;
    int result;
  } kCases[] = {{24, 1}, {28, 1}, {32, 1}, {20, 0}, {30, 0}, {33, 0}, {0, 0}, {64, 0}};
  for (const auto& k : kCases) {
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, "abc", 3);
    c.digest_len = k.len;
    unsigned char out[40];
    std::memset(out, 0xa5, sizeof(out));
    EXPECT_EQ(SHA256_Final(out, &c), k.result) << k.len;
    const Bytes full = unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    size_t written = k.result ? k.len : 0;
    for (size_t i = 0; i < sizeof(out); ++i) {
      EXPECT_EQ(out[i], i < written ? full[i] : 0xa5) << k.len << " byte " << i;
    }
    const uint32_t zero[16] = {};
    EXPECT_EQ(std::memcmp(c.block, zero, sizeof(zero)), 0) << k.len;
    EXPECT_EQ(c.used, 0u);
  }
}

// SHA512_Final: a null output and lengths other than 28, 32, 48, 64 fail; the last block is
// wiped and the buffer emptied in every case.
TEST_F(ShaTest, Sha512FinalRulesAndWipe) {
  const struct {
    uint32_t len;
    bool null_out;
    int result;
  } kCases[] = {{28, false, 1}, {32, false, 1}, {48, false, 1}, {64, false, 1},
                {64, true, 0},  {40, false, 0}, {20, false, 0}, {0, false, 0}};
  for (const auto& k : kCases) {
    SHA512_CTX c;
    SHA512_Init(&c);
    SHA512_Update(&c, "secret message", 14);
    c.digest_len = k.len;
    unsigned char out[72];
    std::memset(out, 0xa5, sizeof(out));
    EXPECT_EQ(SHA512_Final(k.null_out ? nullptr : out, &c), k.result) << k.len;
    size_t written = k.result ? k.len : 0;
    for (size_t i = written; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0xa5) << k.len << " " << i;
    const unsigned char zero[128] = {};
    EXPECT_EQ(std::memcmp(c.block.p, zero, sizeof(zero)), 0) << k.len;
    EXPECT_EQ(c.used, 0u) << k.len;
  }
  // SHA-512/224 writes 28 bytes: three words and the high half of the fourth.
  SHA512_CTX c;
  SHA512_224_Init(&c);
  unsigned char out[32];
  std::memset(out, 0xa5, sizeof(out));
  ASSERT_EQ(SHA512_Final(out, &c), 1);
  EXPECT_EQ(hex(Bytes(out, out + 28)), "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4");
  EXPECT_EQ(out[28], 0xa5);
}

// One transform of the padded one-block message "abc" from the initial value gives the digest's
// chaining words; the counters and buffer stay as they were.
TEST_F(ShaTest, Transforms) {
  unsigned char block[128] = {'a', 'b', 'c', 0x80};
  block[63] = 24;
  SHA_CTX s1;
  SHA1_Init(&s1);
  SHA1_Transform(&s1, block);
  EXPECT_EQ(s1.h[0], 0xa9993e36u);
  EXPECT_EQ(s1.h[4], 0x9cd0d89du);
  EXPECT_EQ(s1.bits_lo, 0u);
  EXPECT_EQ(s1.used, 0u);
  SHA256_CTX s2;
  SHA256_Init(&s2);
  SHA256_Transform(&s2, block);
  EXPECT_EQ(s2.h[0], 0xba7816bfu);
  EXPECT_EQ(s2.h[7], 0xf20015adu);
  EXPECT_EQ(s2.bits_lo, 0u);
  unsigned char block512[128] = {'a', 'b', 'c', 0x80};
  block512[127] = 24;
  SHA512_CTX s5;
  SHA512_Init(&s5);
  SHA512_Transform(&s5, block512);
  EXPECT_EQ(s5.h[0], 0xddaf35a193617abaull);
  EXPECT_EQ(s5.h[7] & 0xffffffffu, 0xa54ca49fu);
  EXPECT_EQ(s5.h[7] >> 32, 0x2a9ac94full);
  EXPECT_EQ(s5.bits_lo, 0u);
}

// SSL 3.0: SHA1(ms || pad2 || SHA1(handshake || ms || pad1)), RFC 6101 section 5.6.8.
TEST_F(ShaTest, Ssl3MasterSecretStep) {
  Bytes ms = tsrl::test::digest::pattern(48, 3);
  const char* handshake = "client hello, server hello";
  SHA_CTX c;
  SHA1_Init(&c);
  SHA1_Update(&c, handshake, std::strlen(handshake));
  SHA_CTX before = c;
  EXPECT_EQ(tsrl_sha1_ctrl(&c, 30, 48, ms.data()), -2);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof(c)), 0);
  EXPECT_EQ(tsrl_sha1_ctrl(&c, 29, 47, ms.data()), 0);
  EXPECT_EQ(tsrl_sha1_ctrl(nullptr, 29, 48, ms.data()), 0);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof(c)), 0);
  ASSERT_EQ(tsrl_sha1_ctrl(&c, 29, 48, ms.data()), 1);
  unsigned char got[20];
  SHA1_Final(got, &c);

  Bytes inner_msg(handshake, handshake + std::strlen(handshake));
  inner_msg.insert(inner_msg.end(), ms.begin(), ms.end());
  inner_msg.insert(inner_msg.end(), 40, 0x36);
  Bytes inner = once(algo("SHA-1"), inner_msg);
  Bytes outer_msg = ms;
  outer_msg.insert(outer_msg.end(), 40, 0x5c);
  outer_msg.insert(outer_msg.end(), inner.begin(), inner.end());
  EXPECT_EQ(hex(Bytes(got, got + 20)), hex(once(algo("SHA-1"), outer_msg)));
}

// The provider-free SHA-1 one-shot: with an output it writes there; without one it writes a
// buffer of the calling task's own, which another task's call leaves alone.
TEST_F(ShaTest, Sha1OneShotBuffers) {
  unsigned char out[20];
  EXPECT_EQ(tsrl_sha1(reinterpret_cast<const unsigned char*>("abc"), 3, out), out);
  EXPECT_EQ(hex(Bytes(out, out + 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  unsigned char* mine = tsrl_sha1(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(hex(Bytes(mine, mine + 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  std::byte* data = opener().data();
  unsigned char* theirs = nullptr;
  std::thread other([&] {
    tsrl::frame::DataBaseGuard guard(data);
    theirs = tsrl_sha1(reinterpret_cast<const unsigned char*>(""), 0, nullptr);
    if (theirs) {
      EXPECT_EQ(hex(Bytes(theirs, theirs + 20)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    }
    TESSREL_thread_stop();
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(hex(Bytes(mine, mine + 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A second call by the same task reuses (and overwrites) its buffer.
  EXPECT_EQ(tsrl_sha1(reinterpret_cast<const unsigned char*>(""), 0, nullptr), mine);
  EXPECT_EQ(hex(Bytes(mine, mine + 20)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
