// MD2: the RFC 1319 test suite, the padding lengths, splits, the final's wipe and the one-shot.
#include "internal/md2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/digest_check.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::digest::Algo;
using tsrl::test::digest::Bytes;
using tsrl::test::digest::hex;
using tsrl::test::digest::make_algo;
using tsrl::test::digest::once;

// Binds MD2's init, update and final into one Algo with a 16-byte block and a 16-byte digest,
// through which the published vectors and the shared digest checks run. The lambda only converts
// the untyped data pointer to the type MD2_Update takes. The wipe and one-shot tests bypass kMd2
// and call the MD2 functions directly.
const Algo kMd2 = make_algo<MD2_CTX>(
    "MD2", 16, 16, MD2_Init,
    [](MD2_CTX* c, const void* d, size_t n) {
      return MD2_Update(c, static_cast<const unsigned char*>(d), n);
    },
    MD2_Final);

struct Kat {
  const char* message;
  const char* digest;
};

// RFC 1319 appendix A.5.
const Kat kRfc1319[] = {
    {"", "8350e5a3e24c153df2275c9f80692773"},
    {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "da33def2a42df13975352846c30338cd"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
};

class Md2Test : public tsrl::test::OpenerTest {};

TEST_F(Md2Test, Rfc1319Suite) {
  EXPECT_STREQ(MD2_options(), "md2(char)");
  for (const auto& k : kRfc1319) {
    Bytes m(k.message, k.message + std::strlen(k.message));
    EXPECT_EQ(hex(once(kMd2, m)), k.digest) << k.message;
    unsigned char out[16];
    // Given an output buffer, the one-shot must return that same pointer.
    EXPECT_EQ(MD2(m.data(), m.size(), out), out);
    EXPECT_EQ(hex(Bytes(out, out + 16)), k.digest);
  }
}

// 15, 16 and 17 bytes (a 16-byte message takes a whole block of padding) and every piece size
// from 1 to 40 against the one-update digest.
TEST_F(Md2Test, SplitsAndPadding) {
  tsrl::test::digest::check_splits(kMd2);
  tsrl::test::digest::check_unaligned(kMd2);
  tsrl::test::digest::check_page_end(kMd2);
  Bytes m = tsrl::test::digest::pattern(100);
  Bytes want = once(kMd2, m);
  // The list holds only whole pieces: at size 7 it has 14 of them, 98 bytes in all, so run has to
  // feed the last 2 bytes itself for the digests to agree.
  for (size_t piece = 1; piece <= 40; ++piece)
    EXPECT_EQ(hex(kMd2.run(m.data(), m.size(), std::vector<size_t>(m.size() / piece, piece))),
              hex(want))
        << piece;
}

TEST_F(Md2Test, FinalWipesTheContext) {
  MD2_CTX c;
  MD2_Init(&c);
  // Six bytes do not fill a block, so they are still waiting in the context when the final is
  // called.
  MD2_Update(&c, reinterpret_cast<const unsigned char*>("secret"), 6);
  unsigned char out[16];
  MD2_Final(out, &c);
  MD2_CTX zero;
  // memcmp looks at the whole object, so the reference is cleared with memset, which also zeroes
  // any bytes between the fields.
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&c, &zero, sizeof(c)), 0);
}

TEST_F(Md2Test, OneShotWithoutOutput) {
  unsigned char* p = MD2(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hex(Bytes(p, p + 16)), "da853b0d3f88d99b30283a69e6ded6bb");
  // A second call without an output returns the same buffer and overwrites the first digest, so a
  // caller must read or copy a result before the next such call.
  EXPECT_EQ(MD2(reinterpret_cast<const unsigned char*>(""), 0, nullptr), p);
  EXPECT_EQ(hex(Bytes(p, p + 16)), "8350e5a3e24c153df2275c9f80692773");
}

}  // namespace
