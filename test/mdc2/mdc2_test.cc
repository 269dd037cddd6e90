// MDC-2: published digests, the two padding types, splits, the one-shot's own buffer, and the
// legacy provider's digest with "pad-type".
#include "tessrel/mdc2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/opener_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

// Checks MDC-2 through its context calls, its one-shot and the legacy provider, comparing digests
// as lower-case hex. The mdc2 helper hashes a message in a single update with a chosen padding
// type; the published values pin it down, and the split, one-shot and provider tests then use it
// as their reference. The last test checks that two threads get different one-shot buffers.
std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string mdc2(const std::string& m, int pad_type = 1) {
  MDC2_CTX c;
  MDC2_Init(&c);
  // The type is set after MDC2_Init, because the init puts its own default there: the split test
  // leaves the field alone and still matches type 1.
  c.pad_type = pad_type;
  MDC2_Update(&c, reinterpret_cast<const unsigned char*>(m.data()), m.size());
  unsigned char md[16];
  MDC2_Final(md, &c);
  return hex(md, 16);
}

class Mdc2 : public tsrl::test::OpenerTest {};

// Published MDC-2 (ISO/IEC 10118-2, zero padding) values.
TEST_F(Mdc2, PublishedDigests) {
  // With zero padding an empty message adds no block, so the digest is just the two starting
  // values, eight bytes of 0x52 and eight of 0x25.
  EXPECT_EQ(mdc2(""), "52525252525252522525252525252525");
  EXPECT_EQ(mdc2("The quick brown fox jumps over the lazy dog"),
            "000ed54e093d61679aefbeae05bfe33a");
  EXPECT_EQ(mdc2("The quick brown fox jumps over the lazy cog"),
            "775f59f8e51aec29c57ac6ab850d58e8");
}

TEST_F(Mdc2, PaddingTypes) {
  // The explicit length keeps the trailing zero byte in four. Type 1 fills both strings with zeros
  // to the same 8-byte block, so their digests agree; type 2 marks where the data ends and tells
  // them apart.
  const std::string three("abc"), four("abc\0", 4);
  EXPECT_EQ(mdc2(three, 1), mdc2(four, 1));
  EXPECT_NE(mdc2(three, 2), mdc2(four, 2));
  EXPECT_NE(mdc2("", 2), mdc2("", 1));
  // Type 2 on a whole block still adds a block.
  EXPECT_NE(mdc2("abcdefgh", 2), mdc2("abcdefgh", 1));
}

TEST_F(Mdc2, SplitsAndOneShot) {
  std::string msg;
  for (int i = 0; i < 61; ++i) msg += static_cast<char>('A' + i % 26);
  // 7, 8 and 9 lie around the 8-byte block, and 61 is seven blocks and 5 bytes.
  for (size_t len : {7u, 8u, 9u, 61u}) {
    const std::string m = msg.substr(0, len);
    const std::string want = mdc2(m);
    for (size_t piece = 1; piece <= 20; ++piece) {
      MDC2_CTX c;
      MDC2_Init(&c);
      // The last piece is cut to what remains: 9 bytes in pieces of 4 go in as 4, 4 and 1.
      for (size_t at = 0; at < m.size(); at += piece)
        MDC2_Update(&c, reinterpret_cast<const unsigned char*>(m.data()) + at,
                    std::min(piece, m.size() - at));
      unsigned char md[16];
      MDC2_Final(md, &c);
      EXPECT_EQ(hex(md, 16), want) << len << " " << piece;
    }
    unsigned char md[16];
    EXPECT_EQ(MDC2(reinterpret_cast<const unsigned char*>(m.data()), m.size(), md), md);
    EXPECT_EQ(hex(md, 16), want);
    // The returned buffer belongs to the library and is reused, so it is compared at once and not
    // freed.
    unsigned char* own = MDC2(reinterpret_cast<const unsigned char*>(m.data()), m.size(), nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(hex(own, 16), want);
  }
}

TEST_F(Mdc2, LegacyProviderDigestAndPadType) {
  // The provider is loaded before the fetch, which looks for MDC2 among the loaded providers.
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(nullptr, "legacy");
  ASSERT_NE(legacy, nullptr);
  EVP_MD* md = EVP_MD_fetch(nullptr, "MDC2", nullptr);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_size(md), 16);
  EXPECT_EQ(EVP_MD_get_block_size(md), 8);
  for (unsigned int pad : {1u, 2u}) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int type = pad;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("pad-type", &type), TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
    // The padding type goes in after the init and before any data, the same order as in the mdc2
    // helper.
    ASSERT_EQ(EVP_MD_CTX_set_params(ctx, p), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
    unsigned char out[16];
    unsigned int n = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &n), 1);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(hex(out, 16), mdc2("abc", static_cast<int>(pad)));
    EVP_MD_CTX_free(ctx);
  }
  // A pad-type that is not an unsigned integer fails.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  char text[] = "2";
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("pad-type", text, 0),
                      TSRL_PARAM_construct_end()};
  // The context is initialized properly first, so the failure that follows can come only from the
  // parameter.
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_MD_CTX_set_params(ctx, bad), 0);
  EVP_MD_CTX_free(ctx);
  // Release runs from user to supplier: the contexts, then the fetched digest, then the provider
  // it came from.
  EVP_MD_free(md);
  TSRL_PROVIDER_unload(legacy);
}

}  // namespace

namespace {

TEST_F(Mdc2, OneShotBufferIsPerTask) {
  unsigned char* mine = MDC2(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  ASSERT_NE(mine, nullptr);
  const std::string want = mdc2("abc");
  // The thread needs this data base in place before its first library call, so it is read here and
  // passed in by capture.
  std::byte* data = opener().data();
  unsigned char* theirs = nullptr;
  std::thread other([&] {
    tsrl::frame::DataBaseGuard guard(data);
    theirs = MDC2(reinterpret_cast<const unsigned char*>(""), 0, nullptr);
    TESSREL_thread_stop();
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  // The digest in this task's buffer must survive the other task's hash of the empty message.
  EXPECT_EQ(hex(mine, 16), want);
}

}  // namespace
