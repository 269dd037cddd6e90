// SipHash: the designers' reference vectors (key 00..0f, message 00 01 .. of each length), the
// Wycheproof SipHash-1-3, -2-4 and -4-8 files, and the record's size and key rules.
#include "internal/siphash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/bytes.h"
#include "support/json.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

std::string mac(const Bytes& key, const Bytes& msg, size_t size, int c = 0, int d = 0,
                size_t piece = 0) {
  SIPHASH ctx{};
  EXPECT_EQ(SipHash_set_hash_size(&ctx, size), 1);
  SipHash_Init(&ctx, key.data(), c, d);
  if (piece == 0) {
    SipHash_Update(&ctx, msg.data(), msg.size());
  } else {
    for (size_t off = 0; off < msg.size(); off += piece)
      SipHash_Update(&ctx, msg.data() + off, std::min(piece, msg.size() - off));
  }
  unsigned char out[16];
  EXPECT_EQ(SipHash_Final(&ctx, out, size), 1);
  return to_hex(out, size);
}

// Reference outputs of the SipHash paper's vectors.h (bytes as the function writes them).
TEST(SipHash, PaperVectors) {
  const Bytes key = counting(16);
  EXPECT_EQ(mac(key, counting(0), 8), "310e0edd47db6f72");
  EXPECT_EQ(mac(key, counting(1), 8), "fd67dc93c539f874");
  EXPECT_EQ(mac(key, counting(15), 8), "e545be4961ca29a1");  // the paper's appendix A example
  EXPECT_EQ(mac(key, counting(0), 16), "a3817f04ba25a8e66df67214c7550293");
}

TEST(SipHash, SplitUpdatesAtEveryPosition) {
  const Bytes key = counting(16), msg = counting(63);
  for (size_t size : {8u, 16u}) {
    const std::string whole = mac(key, msg, size);
    for (size_t piece = 1; piece <= msg.size(); ++piece)
      EXPECT_EQ(mac(key, msg, size, 0, 0, piece), whole) << piece;
  }
  // Final leaves the record as it was: updates go on and a later final covers them all.
  SIPHASH ctx{};
  SipHash_Init(&ctx, key.data(), 0, 0);
  SipHash_Update(&ctx, msg.data(), 20);
  unsigned char out[16];
  ASSERT_EQ(SipHash_Final(&ctx, out, 16), 1);
  SipHash_Update(&ctx, msg.data() + 20, 43);
  ASSERT_EQ(SipHash_Final(&ctx, out, 16), 1);
  EXPECT_EQ(to_hex(out, 16), mac(key, msg, 16));
}

TEST(SipHash, SizeAndKeyRules) {
  const Bytes key = counting(16), msg = counting(9);
  SIPHASH ctx{};
  EXPECT_EQ(SipHash_hash_size(&ctx), 0u);
  unsigned char out[16];
  EXPECT_EQ(SipHash_Final(&ctx, out, 16), 0);  // never keyed
  SipHash_Init(&ctx, key.data(), 0, 0);
  EXPECT_EQ(SipHash_hash_size(&ctx), 16u);
  EXPECT_EQ(SipHash_set_hash_size(&ctx, 12), 0);
  EXPECT_EQ(SipHash_set_hash_size(&ctx, 16), 1);  // twice 16 changes nothing
  EXPECT_EQ(SipHash_set_hash_size(&ctx, 0), 1);
  EXPECT_EQ(SipHash_hash_size(&ctx), 16u);
  // Size 8 after the key takes the 128-bit tweak off again.
  EXPECT_EQ(SipHash_set_hash_size(&ctx, 8), 1);
  SipHash_Update(&ctx, msg.data(), msg.size());
  EXPECT_EQ(SipHash_Final(&ctx, out, 16), 0);
  EXPECT_EQ(SipHash_Final(&ctx, out, 0), 0);
  ASSERT_EQ(SipHash_Final(&ctx, out, 8), 1);
  EXPECT_EQ(to_hex(out, 8), mac(key, msg, 8));
  // Round counts 0 mean 2 and 4; others are used as given.
  EXPECT_EQ(mac(key, msg, 8, 2, 4), mac(key, msg, 8));
  EXPECT_NE(mac(key, msg, 8, 1, 3), mac(key, msg, 8));
  EXPECT_EQ(SipHash_ctx_size(), 64u);
}

TEST(SipHash, Wycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  struct File {
    const char* name;
    int c, d;
  };
  for (const File& f : {File{"siphash_1_3_test.json", 1, 3}, File{"siphash_2_4_test.json", 2, 4},
                        File{"siphash_4_8_test.json", 4, 8}}) {
    std::string why;
    auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + f.name, &why);
    ASSERT_TRUE(doc) << f.name << ": " << why;
    size_t n = 0;
    for (const auto& g : doc->find("testGroups")->array()) {
      const size_t size = static_cast<size_t>(g.integer("tagSize")) / 8;
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE(std::string(f.name) + " tcId " + std::to_string(t.integer("tcId")));
        const std::string got = mac(from_hex(t.str("key")), from_hex(t.str("msg")), size, f.c, f.d);
        EXPECT_EQ(got == t.str("tag"), t.str("result") == "valid");
        ++n;
      }
    }
    EXPECT_GT(n, 0u) << f.name;
  }
}

}  // namespace
