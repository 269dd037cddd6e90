// MD5 (the RFC 1321 test suite), the buffer rules, splits and placement, the one-shot's
// per-task buffer, and the MD5-SHA1 combination with its SSL 3.0 step.
#include "internal/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/digest_check.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::digest::Algo;
using tsrl::test::digest::Bytes;
using tsrl::test::digest::hex;
using tsrl::test::digest::make_algo;
using tsrl::test::digest::once;

// Checks MD5 alone and the MD5-SHA1 pair, whose 36-byte output is the MD5 digest followed by the
// SHA-1 digest. Three Algo objects carry the incremental calls, and the plain MD5 and SHA-1 ones
// serve as the reference for the combined one. The remaining tests work on the contexts directly,
// to see what the final wipes, what one transform yields, and how the SSL 3.0 control call changes
// the result. The one-shot's own buffer is tested from two threads.
Bytes str(const char* s) { return Bytes(s, s + std::strlen(s)); }

const Algo kMd5 = make_algo<MD5_CTX>("MD5", 64, 16, MD5_Init, MD5_Update, MD5_Final);
const Algo kSha1 = make_algo<SHA_CTX>("SHA-1", 64, 20, SHA1_Init, SHA1_Update, SHA1_Final);
const Algo kMd5Sha1 = make_algo<MD5_SHA1_CTX>("MD5-SHA1", 64, 36, tsrl_md5_sha1_init,
                                              tsrl_md5_sha1_update, tsrl_md5_sha1_final);

struct Kat {
  const char* message;
  const char* digest;
};

// RFC 1321 appendix A.5.
const Kat kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Test : public tsrl::test::OpenerTest {};

TEST_F(Md5Test, Rfc1321Suite) {
  for (const auto& k : kRfc1321) {
    Bytes m = str(k.message);
    EXPECT_EQ(hex(once(kMd5, m)), k.digest) << k.message;
    EXPECT_EQ(hex(kMd5.run(m.data(), m.size(), std::vector<size_t>(m.size(), 1))), k.digest)
        << k.message << " bytewise";
    unsigned char out[16];
    EXPECT_EQ(MD5(m.data(), m.size(), out), out);
    EXPECT_EQ(hex(Bytes(out, out + 16)), k.digest);
  }
}

TEST_F(Md5Test, SplitsAlignmentAndPageEnd) {
  for (const Algo* a : {&kMd5, &kMd5Sha1}) {
    tsrl::test::digest::check_splits(*a);
    tsrl::test::digest::check_unaligned(*a);
    tsrl::test::digest::check_page_end(*a);
  }
  // Every piece size from 1 to 130 bytes.
  Bytes m = tsrl::test::digest::pattern(300);
  Bytes want = once(kMd5, m);
  // Sizes above 64 and 128 let one update span one or two whole blocks. At 130 the list covers 260
  // of the 300 bytes, and run must supply the other 40.
  for (size_t piece = 1; piece <= 130; ++piece)
    EXPECT_EQ(hex(kMd5.run(m.data(), m.size(), std::vector<size_t>(m.size() / piece, piece))),
              hex(want))
        << piece;
}

// The final wipes the buffer and empties it; the chaining words and count stay.
TEST_F(Md5Test, FinalWipesTheBuffer) {
  MD5_CTX c;
  MD5_Init(&c);
  MD5_Update(&c, "secret", 6);
  unsigned char out[16];
  MD5_Final(out, &c);
  const uint32_t zero[16] = {};
  EXPECT_EQ(std::memcmp(c.data, zero, sizeof(zero)), 0);
  EXPECT_EQ(c.num, 0u);
  // Nl counts bits, so the 6 bytes of input leave 48.
  EXPECT_EQ(c.Nl, 48u);
}

// One transform of the padded block of "abc" from the initial value gives the digest's words.
TEST_F(Md5Test, Transform) {
  unsigned char block[64] = {'a', 'b', 'c', 0x80};
  // The bit count of the three-byte message, 24, sits in the low byte of the length field at
  // offset 56.
  block[56] = 24;
  MD5_CTX c;
  MD5_Init(&c);
  MD5_Transform(&c, block);
  // Digest bytes 90 01 50 98 form the first little-endian word and 28 e1 7f 72 the last.
  EXPECT_EQ(c.a, 0x98500190u);
  EXPECT_EQ(c.d, 0x727fe128u);
  EXPECT_EQ(c.Nl, 0u);
}

// Without an output the one-shot writes the calling task's own buffer.
TEST_F(Md5Test, OneShotBufferIsPerTask) {
  unsigned char* mine = MD5(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  ASSERT_NE(mine, nullptr);
  // The data base is fetched here and handed to the new thread, which installs it through the
  // guard before it calls MD5. The guard lasts to the end of the lambda, so it also covers the
  // thread stop.
  std::byte* data = opener().data();
  unsigned char* theirs = nullptr;
  std::thread other([&] {
    tsrl::frame::DataBaseGuard guard(data);
    theirs = MD5(reinterpret_cast<const unsigned char*>(""), 0, nullptr);
    TESSREL_thread_stop();
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  // Only the pointer is compared here; the bytes behind it are not read, because the task that
  // owned them has ended.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(hex(Bytes(mine, mine + 16)), "900150983cd24fb0d6963f7d28e17f72");
  // The same task gets the same buffer again, and its earlier digest is overwritten.
  EXPECT_EQ(MD5(reinterpret_cast<const unsigned char*>(""), 0, nullptr), mine);
  EXPECT_EQ(hex(Bytes(mine, mine + 16)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5Test, Md5Sha1IsBothDigests) {
  // At 55 bytes the marker and the 8-byte length just fit, 55 + 1 + 8 = 64; at 56 the padding runs
  // into a second block.
  for (size_t len : {0, 1, 55, 56, 64, 200}) {
    Bytes m = tsrl::test::digest::pattern(len);
    Bytes both = once(kMd5, m);
    Bytes s = once(kSha1, m);
    both.insert(both.end(), s.begin(), s.end());
    EXPECT_EQ(hex(once(kMd5Sha1, m)), hex(both)) << len;
  }
}

// RFC 6101 section 5.6.8: each half becomes H(ms || pad2 || H(handshake || ms || pad1)), with
// 48 pad bytes for MD5 and 40 for SHA-1.
TEST_F(Md5Test, Md5Sha1Ssl3Step) {
  Bytes ms = tsrl::test::digest::pattern(48, 5);
  Bytes hs = str("handshake messages");
  MD5_SHA1_CTX c;
  ASSERT_EQ(tsrl_md5_sha1_init(&c), 1);
  ASSERT_EQ(tsrl_md5_sha1_update(&c, hs.data(), hs.size()), 1);
  // The copy shows that the refused calls below leave the context as it was: an unknown command
  // gives -2, while a secret that is not 48 bytes long or a null context gives 0.
  MD5_SHA1_CTX before = c;
  EXPECT_EQ(tsrl_md5_sha1_ctrl(&c, 30, 48, ms.data()), -2);
  EXPECT_EQ(tsrl_md5_sha1_ctrl(&c, 29, 47, ms.data()), 0);
  EXPECT_EQ(tsrl_md5_sha1_ctrl(nullptr, 29, 48, ms.data()), 0);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof(c)), 0);
  // The control call comes after all handshake data, and no update follows it, so the final alone
  // must produce the outer hashes.
  ASSERT_EQ(tsrl_md5_sha1_ctrl(&c, 29, 48, ms.data()), 1);
  unsigned char got[36];
  ASSERT_EQ(tsrl_md5_sha1_final(got, &c), 1);

  // Rebuilds one half from plain one-pass digests. For SHA-1 the inner input is 18 + 48 + 40 = 106
  // bytes and the outer one 48 + 40 + 20 = 108; the secret follows the handshake in the first but
  // leads in the second.
  auto half = [&](const Algo& h, size_t pad) {
    Bytes inner = hs;
    inner.insert(inner.end(), ms.begin(), ms.end());
    inner.insert(inner.end(), pad, 0x36);
    Bytes ih = once(h, inner);
    Bytes outer = ms;
    outer.insert(outer.end(), pad, 0x5c);
    outer.insert(outer.end(), ih.begin(), ih.end());
    return once(h, outer);
  };
  Bytes want = half(kMd5, 48);
  Bytes s = half(kSha1, 40);
  want.insert(want.end(), s.begin(), s.end());
  EXPECT_EQ(hex(Bytes(got, got + 36)), hex(want));
}

}  // namespace
