// Key set-up edges of the legacy ciphers: clamped and repeated keys, round selection by key
// length, the IDEA inverses, the refused RC2 key lengths, the RC5 limits and the options texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/hex.h"
#include "tessrel/blowfish.h"
#include "tessrel/cast.h"
#include "tessrel/idea.h"
#include "tessrel/rc2.h"
#include "tessrel/rc5.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

Bytes counting(size_t n, unsigned start = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + 37 * i);
  return b;
}

TEST(BlowfishEdges, KeyLengthRules) {
  const Bytes long_key = counting(100);
  BF_KEY a, b;
  BF_set_key(&a, 100, long_key.data());
  BF_set_key(&b, 72, long_key.data());
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);  // cut to 72
  BF_set_key(&b, 71, long_key.data());
  EXPECT_NE(std::memcmp(&a, &b, sizeof(a)), 0);
  const unsigned char one = 0x5a, four[4] = {0x5a, 0x5a, 0x5a, 0x5a};
  BF_set_key(&a, 1, &one);
  BF_set_key(&b, 4, four);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);  // read cyclically
  // Reading restarts at the first byte in the middle of a word: a 3-byte key is the 72-byte
  // repetition of itself.
  const Bytes k3 = counting(3);
  Bytes k72;
  for (int i = 0; i < 24; ++i) k72.insert(k72.end(), k3.begin(), k3.end());
  BF_set_key(&a, 3, k3.data());
  BF_set_key(&b, 72, k72.data());
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_STREQ(BF_options(), "blowfish(ptr)");
}

// Encryption over words: word 0 is bytes 0-3 taken big-endian.
TEST(BlowfishEdges, WordForm) {
  BF_KEY ks;
  const Bytes key = from_hex("0123456789ABCDEF");
  BF_set_key(&ks, 8, key.data());
  BF_LONG d[2] = {0x11111111, 0x11111111};
  BF_encrypt(d, &ks);
  EXPECT_EQ(d[0], 0x61F9C380u);
  EXPECT_EQ(d[1], 0x2281B096u);
  BF_decrypt(d, &ks);
  EXPECT_EQ(d[0], 0x11111111u);
}

TEST(CastEdges, RoundsFollowKeyLength) {
  const Bytes k = counting(20);
  CAST_KEY a, b;
  CAST_set_key(&a, 11, k.data());
  EXPECT_EQ(a.short_key, 0);
  CAST_set_key(&a, 10, k.data());
  EXPECT_NE(a.short_key, 0);
  Bytes padded(k.begin(), k.begin() + 10);
  padded.resize(16, 0);
  CAST_set_key(&b, 16, padded.data());
  EXPECT_EQ(b.short_key, 0);
  // Same subkeys, but 12 rounds against 16.
  EXPECT_EQ(std::memcmp(a.subkeys, b.subkeys, sizeof(a.subkeys)), 0);
  const Bytes pt = counting(8, 9);
  unsigned char ca[8], cb[8], back[8];
  CAST_ecb_encrypt(pt.data(), ca, &a, CAST_ENCRYPT);
  CAST_ecb_encrypt(pt.data(), cb, &b, CAST_ENCRYPT);
  EXPECT_NE(std::memcmp(ca, cb, 8), 0);
  CAST_ecb_encrypt(ca, back, &a, CAST_DECRYPT);
  EXPECT_EQ(std::memcmp(back, pt.data(), 8), 0);
  CAST_ecb_encrypt(cb, back, &b, CAST_DECRYPT);
  EXPECT_EQ(std::memcmp(back, pt.data(), 8), 0);
  CAST_set_key(&a, 20, k.data());
  CAST_set_key(&b, 16, k.data());
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  for (int i = 0; i < 16; ++i) EXPECT_LT(a.subkeys[2 * i + 1], 32u);
}

TEST(IdeaEdges, InversesAndSchedules) {
  IDEA_KEY_SCHEDULE ek, dk;
  // The first subkey 0 stands for 65536, its own inverse; 1 is its own inverse too.
  Bytes key(16, 0);
  key[15] = 1;
  IDEA_set_encrypt_key(key.data(), &ek);
  IDEA_set_decrypt_key(&ek, &dk);
  EXPECT_EQ(ek.key_rows[0][0], 0u);
  EXPECT_EQ(dk.key_rows[8][0], 0u);
  EXPECT_EQ(ek.key_rows[1][1], 1u);  // subkey 8
  key = from_hex(
      "0001000200030004000500060007"
      "0008");
  IDEA_set_encrypt_key(key.data(), &ek);
  IDEA_set_decrypt_key(&ek, &dk);
  EXPECT_EQ(ek.key_rows[0][0], 1u);
  EXPECT_EQ(dk.key_rows[8][0], 1u);
  EXPECT_EQ(ek.key_rows[1][2], 0x0400u);  // subkey 9 after the 25-bit rotation
  // Every inverse pair multiplies to 1 modulo 65537.
  for (int r = 0; r < 9; ++r) {
    for (int w : {0, 3}) {
      const uint64_t e = ek.key_rows[8 - r][w] ? ek.key_rows[8 - r][w] : 65536;
      const uint64_t d = dk.key_rows[r][w] ? dk.key_rows[r][w] : 65536;
      EXPECT_EQ(e * d % 65537, 1u) << r << " " << w;
    }
  }
  EXPECT_STREQ(IDEA_options(), "idea(int)");
}

TEST(IdeaEdges, CbcNeedsTheMatchingSchedule) {
  const Bytes key = counting(16), pt = counting(16, 3);
  IDEA_KEY_SCHEDULE ek, dk;
  IDEA_set_encrypt_key(key.data(), &ek);
  IDEA_set_decrypt_key(&ek, &dk);
  Bytes iv(8, 7), ct(16), back(16);
  IDEA_cbc_encrypt(pt.data(), ct.data(), 16, &ek, iv.data(), IDEA_ENCRYPT);
  iv.assign(8, 7);
  IDEA_cbc_encrypt(ct.data(), back.data(), 16, &ek, iv.data(), IDEA_DECRYPT);
  EXPECT_NE(back, pt);
  iv.assign(8, 7);
  IDEA_cbc_encrypt(ct.data(), back.data(), 16, &dk, iv.data(), IDEA_DECRYPT);
  EXPECT_EQ(back, pt);
}

TEST(IdeaEdges, NegativePositionDoesNothing) {
  const Bytes key = counting(16), pt = counting(8, 3);
  IDEA_KEY_SCHEDULE ek;
  IDEA_set_encrypt_key(key.data(), &ek);
  for (bool cfb : {true, false}) {
    Bytes iv(8, 7), out(8, 0xEE);
    int num = -3;
    if (cfb)
      IDEA_cfb64_encrypt(pt.data(), out.data(), 8, &ek, iv.data(), &num, IDEA_ENCRYPT);
    else
      IDEA_ofb64_encrypt(pt.data(), out.data(), 8, &ek, iv.data(), &num);
    EXPECT_EQ(num, -1);
    EXPECT_EQ(out, Bytes(8, 0xEE));
    EXPECT_EQ(iv, Bytes(8, 7));
  }
}

TEST(Rc2Edges, EffectiveBitsAndKeyLength) {
  const Bytes k = counting(200);
  RC2_KEY a, b;
  RC2_set_key(&a, 16, k.data(), 1024);
  for (int bits : {0, -5, 2000}) {
    RC2_set_key(&b, 16, k.data(), bits);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << bits;
  }
  RC2_set_key(&a, 200, k.data(), 64);
  RC2_set_key(&b, 128, k.data(), 64);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  // 1024 bits over a 128-byte key: only L[0] changes, to PITABLE[L[0]] (PITABLE[0] is d9).
  Bytes full = counting(128);
  full[0] = 0;
  RC2_set_key(&a, 128, full.data(), 1024);
  EXPECT_EQ(a.key_words[0], 0xd9u | (RC2_INT{full[1]} << 8));
  for (int i = 1; i < 64; ++i)
    EXPECT_EQ(a.key_words[i], full[2 * i] | (RC2_INT{full[2 * i + 1]} << 8)) << i;
}

// A key length of 0 or less is refused: the record is left as it was, and nothing before or
// after the key is read or written.
TEST(Rc2Edges, EmptyOrNegativeKeyRefused) {
  const Bytes k = counting(16);
  RC2_KEY a, before;
  RC2_set_key(&a, 16, k.data(), 128);
  std::memcpy(&before, &a, sizeof(a));
  RC2_set_key(&a, 0, k.data(), 128);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
  RC2_set_key(&a, -4, k.data() + 8, 128);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
  RC2_set_key(&a, 0, nullptr, 64);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
}

TEST(Rc5Edges, KeyLimitsAndRounds) {
  const Bytes k = counting(256);
  RC5_KEY a, before;
  EXPECT_EQ(RC5_set_key(&a, 255, k.data(), 12), 1);
  EXPECT_EQ(a.rounds, 12);
  std::memcpy(&before, &a, sizeof(a));
  EXPECT_EQ(RC5_set_key(&a, 256, k.data(), 12), 0);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
  EXPECT_EQ(RC5_set_key(&a, 16, k.data(), 10), 1);
  EXPECT_EQ(a.rounds, 16);
  for (int r : {8, 12, 16}) {
    EXPECT_EQ(RC5_set_key(&a, 16, k.data(), r), 1);
    EXPECT_EQ(a.rounds, r);
    RC5_32_INT d[2] = {0x03020100, 0x07060504};
    RC5_encrypt(d, &a);
    unsigned char out[8];
    const unsigned char in[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    RC5_ecb_encrypt(in, out, &a, RC5_ENCRYPT);
    // The bytes enter as little-endian words and leave packed back the same way.
    EXPECT_EQ(out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t{out[3]} << 24), d[0]);
    EXPECT_EQ(out[4] | (out[5] << 8) | (out[6] << 16) | (uint32_t{out[7]} << 24), d[1]);
    RC5_decrypt(d, &a);
    EXPECT_EQ(d[0], 0x03020100u);
    EXPECT_EQ(d[1], 0x07060504u);
  }
}

// An empty key mixes in one zero word: the same schedule as a key of four zero bytes, the key
// word count being 1 in both.
TEST(Rc5Edges, EmptyKeyIsOneZeroWord) {
  const Bytes zeros(4, 0);
  RC5_KEY a, b;
  std::memset(&a, 0, sizeof(a));
  std::memset(&b, 0, sizeof(b));
  EXPECT_EQ(RC5_set_key(&a, 0, zeros.data(), 12), 1);
  EXPECT_EQ(RC5_set_key(&b, 4, zeros.data(), 12), 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_EQ(RC5_set_key(&b, 1, zeros.data(), 12), 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

TEST(Rc5Edges, CbcPartialBlockAndEmptyCall) {
  const Bytes k = counting(16), pt = counting(13, 5);
  RC5_KEY ks;
  ASSERT_EQ(RC5_set_key(&ks, 16, k.data(), 12), 1);
  Bytes iv(8, 1), ct(17, 0xCC);
  RC5_cbc_encrypt(pt.data(), ct.data(), 0, &ks, iv.data(), RC5_ENCRYPT);
  EXPECT_EQ(iv, Bytes(8, 1));
  EXPECT_EQ(ct, Bytes(17, 0xCC));
  RC5_cbc_encrypt(pt.data(), ct.data(), 13, &ks, iv.data(), RC5_ENCRYPT);
  EXPECT_EQ(ct[16], 0xCC);
  EXPECT_EQ(iv, Bytes(ct.begin() + 8, ct.begin() + 16));
  Bytes div(8, 1), back(16, 0x33);
  RC5_cbc_encrypt(ct.data(), back.data(), 13, &ks, div.data(), RC5_DECRYPT);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 13), pt);
  EXPECT_EQ(Bytes(back.begin() + 13, back.end()), Bytes(3, 0x33));
  EXPECT_EQ(div, iv);
}

}  // namespace
