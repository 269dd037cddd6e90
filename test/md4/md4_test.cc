// MD4: the RFC 1320 test suite, splits and placement, the transform and the one-shot.
#include "internal/md4.h"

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

// Runs MD4 through the published vectors, the shared split and placement checks, a single block
// transform and the one-shot. kMd4 binds the incremental calls, with a 64-byte block and a 16-byte
// digest, for the tests that take an Algo. The transform and wipe test works on MD4_CTX itself and
// reads its fields.
const Algo kMd4 = make_algo<MD4_CTX>("MD4", 64, 16, MD4_Init, MD4_Update, MD4_Final);

struct Kat {
  const char* message;
  const char* digest;
};

// RFC 1320 appendix A.5.
const Kat kRfc1320[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

class Md4Test : public tsrl::test::OpenerTest {};

TEST_F(Md4Test, Rfc1320Suite) {
  for (const auto& k : kRfc1320) {
    Bytes m(k.message, k.message + std::strlen(k.message));
    EXPECT_EQ(hex(once(kMd4, m)), k.digest) << k.message;
    // One piece per byte gives as many updates as the message has bytes; the empty message gets an
    // empty list.
    EXPECT_EQ(hex(kMd4.run(m.data(), m.size(), std::vector<size_t>(m.size(), 1))), k.digest)
        << k.message << " bytewise";
    unsigned char out[16];
    EXPECT_EQ(MD4(m.data(), m.size(), out), out);
    EXPECT_EQ(hex(Bytes(out, out + 16)), k.digest);
  }
}

TEST_F(Md4Test, SplitsAlignmentAndPageEnd) {
  tsrl::test::digest::check_splits(kMd4);
  tsrl::test::digest::check_unaligned(kMd4);
  tsrl::test::digest::check_page_end(kMd4);
}

TEST_F(Md4Test, TransformAndFinalWipe) {
  unsigned char block[64] = {'a', 'b', 'c', 0x80};
  // This finishes the padding of "abc" by hand: after the 0x80 marker and zeros, byte 56 starts
  // the little-endian bit count, 3 * 8 = 24.
  block[56] = 24;
  MD4_CTX c;
  MD4_Init(&c);
  MD4_Transform(&c, block);
  // The digest of "abc" starts with bytes a4 48 01 7a, which read as a little-endian word give
  // 0x7a0148a4.
  EXPECT_EQ(c.a, 0x7a0148a4u);
  // The transform alone does not count its input, so the length stays 0.
  EXPECT_EQ(c.Nl, 0u);
  MD4_Init(&c);
  MD4_Update(&c, "secret", 6);
  unsigned char out[16];
  MD4_Final(out, &c);
  const uint32_t zero[16] = {};
  EXPECT_EQ(std::memcmp(c.data, zero, sizeof(zero)), 0);
  EXPECT_EQ(c.num, 0u);
}

TEST_F(Md4Test, OneShotWithoutOutput) {
  unsigned char* p = MD4(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hex(Bytes(p, p + 16)), "a448017aaf21d8525fc10ae87aa6729d");
  // The buffer is shared by successive calls, so this digest replaces the one checked above.
  EXPECT_EQ(MD4(reinterpret_cast<const unsigned char*>(""), 0, nullptr), p);
  EXPECT_EQ(hex(Bytes(p, p + 16)), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

}  // namespace
