// XTS: the XTS-AES vectors of IEEE 1619 annex B, ciphertext stealing, the tweak and the length
// rule.
#include <cstring>

#include "support/aes_support.h"

namespace {

using namespace tsrl::test::aes;

// One vector in hex. The first key encrypts the data and the second the tweak; plain and cipher
// have equal lengths because XTS adds no bytes.
struct XtsCase {
  int number;
  const char* key1;
  const char* key2;
  const char* tweak;  // the data unit number, little-endian, zero-filled to 16 bytes
  const char* plain;
  const char* cipher;
};

// 32 bytes, which is two whole blocks and so needs no stealing.
const char* const k44x32 = "4444444444444444444444444444444444444444444444444444444444444444";
const char* const kStealKey1 = "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0";
const char* const kStealKey2 = "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0";

// Vectors 15 to 18 are one block plus 1 to 4 bytes and exercise ciphertext stealing. Their first
// plaintext block, keys and tweak agree, and the short tail of the ciphertext is the start of that
// block's encryption. The tails therefore extend one another: ed, edbf, edbf9d, edbf9dac.
const XtsCase kIeee1619[] = {
    {1, "00000000000000000000000000000000", "00000000000000000000000000000000", "00",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
    {2, "11111111111111111111111111111111", "22222222222222222222222222222222", "3333333333",
     k44x32, "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
    {3, "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "22222222222222222222222222222222", "3333333333",
     k44x32, "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
    {15, kStealKey1, kStealKey2, "9a78563412", "000102030405060708090a0b0c0d0e0f10",
     "6c1625db4671522d3d7599601de7ca09ed"},
    {16, kStealKey1, kStealKey2, "9a78563412", "000102030405060708090a0b0c0d0e0f1011",
     "d069444b7a7e0cab09e24447d24deb1fedbf"},
    {17, kStealKey1, kStealKey2, "9a78563412", "000102030405060708090a0b0c0d0e0f101112",
     "e5df1351c0544ba1350b3363cd8ef4beedbf9d"},
    {18, kStealKey1, kStealKey2, "9a78563412", "000102030405060708090a0b0c0d0e0f10111213",
     "9d84c813f719aa2c7be3f66171c7c5c2edbf9dac"},
};

class Xts : public AesFamily {
 protected:
  // The data key is needed in both directions, the tweak key for encryption alone.
  struct Keys2 {
    AES_KEY k1e, k1d, k2;
  };
  // The bit count comes from key1 and is used for key2 too, so both must have the same length: 16
  // bytes give 128.
  Keys2 keys2(const Bytes& key1, const Bytes& key2) {
    Keys2 k{};
    const int bits = static_cast<int>(key1.size() * 8);
    EXPECT_EQ(family().set_encrypt_key(key1.data(), bits, &k.k1e), 0);
    EXPECT_EQ(family().set_decrypt_key(key1.data(), bits, &k.k1d), 0);
    EXPECT_EQ(family().set_encrypt_key(key2.data(), bits, &k.k2), 0);
    return k;
  }
  // Pairs the data key schedule with the block function of the same direction and keeps the tweak
  // side on encryption. The flag is also passed on, because with a partial last block decryption
  // has to take the final two tweaks in the opposite order. in and out may be the same buffer.
  // Returns the routine's result: 0, or -1 for a length it refuses.
  int run(Keys2& k, bool enc, const Bytes& tweak, const unsigned char* in, unsigned char* out,
          size_t len) {
    XTS128_CONTEXT ctx;
    ctx.key1 = enc ? &k.k1e : &k.k1d;
    ctx.key2 = &k.k2;
    ctx.block1 = enc ? family().encrypt : family().decrypt;
    ctx.block2 = family().encrypt;
    return CRYPTO_xts128_encrypt(&ctx, tweak.data(), in, out, len, enc);
  }
};
TSRL_AES_FAMILIES(Xts);

// "9a78563412" becomes those five bytes and eleven zeros, data unit number 0x123456789a. The full
// 16 bytes are needed because the tweak is encrypted as one block.
Bytes tweak_of(const char* t) {
  Bytes b = hex(t);
  b.resize(16, 0);
  return b;
}

TEST_P(Xts, Ieee1619Vectors) {
  for (const auto& v : kIeee1619) {
    SCOPED_TRACE(v.number);
    auto k = keys2(hex(v.key1), hex(v.key2));
    const Bytes tweak = tweak_of(v.tweak), plain = hex(v.plain), expected = hex(v.cipher);
    Bytes out(plain.size()), back(plain.size());
    ASSERT_EQ(run(k, true, tweak, plain.data(), out.data(), plain.size()), 0);
    EXPECT_EQ(to_hex(out), to_hex(expected));
    // Decrypts the published ciphertext and not out, so an error made in both directions can't
    // cancel itself.
    ASSERT_EQ(run(k, false, tweak, expected.data(), back.data(), back.size()), 0);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(tweak, tweak_of(v.tweak));  // the IV is not changed
    Bytes buf = plain;
    ASSERT_EQ(run(k, true, tweak, buf.data(), buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, expected);
    ASSERT_EQ(run(k, false, tweak, buf.data(), buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, plain);
  }
}

TEST_P(Xts, LengthRuleAndOneBlock) {
  auto k = keys2(hex(kStealKey1), hex(kStealKey2));
  const Bytes tweak = tweak_of("9a78563412");
  Bytes in(16, 0x61), out(16, 0xee);
  // Fewer than 16 bytes leave no whole block to steal from, so 15 and 0 are refused. The fill is
  // checked before the next call writes to out.
  EXPECT_EQ(run(k, true, tweak, in.data(), out.data(), 15), -1);
  EXPECT_EQ(run(k, false, tweak, in.data(), out.data(), 0), -1);
  EXPECT_EQ(out, Bytes(16, 0xee));
  // One block: E(P xor T) xor T with T = E2(IV).
  ASSERT_EQ(run(k, true, tweak, in.data(), out.data(), 16), 0);
  unsigned char t[16], x[16];
  family().encrypt(tweak.data(), t, &k.k2);
  for (int i = 0; i < 16; ++i) x[i] = in[i] ^ t[i];
  family().encrypt(x, x, &k.k1e);
  for (int i = 0; i < 16; ++i) x[i] ^= t[i];
  EXPECT_EQ(to_hex(out), to_hex(x, 16));
}

// The second block's tweak is the first doubled: with byte 15 of T at or above 0x80 the carry
// folds back as 0x87 into byte 0.
TEST_P(Xts, TheTweakDoubles) {
  auto k = keys2(hex(kStealKey1), hex(kStealKey2));
  const auto& f = family();
  // Search a data unit number whose encrypted tweak has its top bit set.
  for (unsigned n = 0; n < 64; ++n) {
    Bytes iv(16, 0);
    iv[0] = static_cast<unsigned char>(n);
    unsigned char t[16];
    f.encrypt(iv.data(), t, &k.k2);
    // Without the top bit, doubling is a plain shift and the 0x87 step would go untested.
    if (t[15] < 0x80) continue;
    unsigned char t2[16];
    // Byte 0 is the least significant. The shift drops the top bit, and 0x87 goes in because t[15]
    // carried: t[0] = 0x01 gives 0x02 xor 0x87 = 0x85.
    t2[0] = static_cast<unsigned char>((t[0] << 1) ^ 0x87);
    // Each byte takes in the top bit of the one below: t[0] = 0x80 and t[1] = 0x01 give t2[1] =
    // 0x03.
    for (int i = 1; i < 16; ++i) t2[i] = static_cast<unsigned char>((t[i] << 1) | (t[i - 1] >> 7));
    Bytes in(32, 0), out(32);
    ASSERT_EQ(run(k, true, iv, in.data(), out.data(), 32), 0);
    unsigned char x[16];
    f.encrypt(t2, x, &k.k1e);  // P = 0: C1 = E(T2) xor T2
    for (int i = 0; i < 16; ++i) x[i] ^= t2[i];
    // Compares the second block, the first one encrypted under the doubled tweak.
    EXPECT_EQ(to_hex(out.data() + 16, 16), to_hex(x, 16));
    return;
  }
  FAIL() << "no tweak with the top bit set";
}

TEST_P(Xts, StealingRoundTripsOnEveryLength) {
  auto rng = seeded_rng("Xts.StealingRoundTrips");
  auto k = keys2(random_bytes(rng, 32), random_bytes(rng, 32));
  const Bytes tweak = random_bytes(rng, 16);
  // From one block to four blocks and 6 bytes, so each remainder from 0 to 15 occurs.
  for (size_t len = 16; len <= 70; ++len) {
    SCOPED_TRACE(len);
    const Bytes in = random_bytes(rng, len);
    Bytes out(len), back(len);
    ASSERT_EQ(run(k, true, tweak, in.data(), out.data(), len), 0);
    ASSERT_EQ(run(k, false, tweak, out.data(), back.data(), len), 0);
    EXPECT_EQ(back, in);
    if (len % 16) {
      // The whole blocks before the stolen pair are plain XTS of those blocks alone.
      const size_t whole = len / 16 * 16 - 16;
      if (whole) {
        Bytes prefix(whole);
        ASSERT_EQ(run(k, true, tweak, in.data(), prefix.data(), whole), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + whole), prefix);
      }
    }
  }
}

}  // namespace
