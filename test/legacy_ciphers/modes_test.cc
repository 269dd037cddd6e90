// The chaining modes every 64-bit block cipher shares (Blowfish, CAST-128, IDEA, RC2, RC5),
// one table of ciphers: CBC against the ECB chain and its partial final block, CFB and OFB
// against the block function, split calls and in-place buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/hex.h"
#include "support/seed.h"
#include "tessrel/blowfish.h"
#include "tessrel/cast.h"
#include "tessrel/idea.h"
#include "tessrel/rc2.h"
#include "tessrel/rc5.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;

// One keyed cipher: its block encryption, decryption and mode calls.
struct Cipher {
  const char* name;
  // Input, output and direction, with 1 to encrypt and 0 to decrypt.
  std::function<void(const unsigned char*, unsigned char*, int)> ecb;
  // The length is in bytes and need not be a multiple of 8; the IV is updated in place for the
  // next call.
  std::function<void(const unsigned char*, unsigned char*, long, unsigned char*, int)> cbc;
  // The int* is the position inside the current keystream block, 0 to 7, carried between calls
  // together with the IV.
  std::function<void(const unsigned char*, unsigned char*, long, unsigned char*, int*, int)> cfb;
  // No direction argument: OFB XORs the same keystream either way, so a second pass restores the
  // text.
  std::function<void(const unsigned char*, unsigned char*, long, unsigned char*, int*)> ofb;
};

// Storage for the schedules the Cipher closures work on. IDEA takes two because its decryption
// uses an inverted schedule, while the other ciphers use one for both directions.
struct Keys {
  BF_KEY bf;
  CAST_KEY cast;
  IDEA_KEY_SCHEDULE idea_e, idea_d;
  RC2_KEY rc2;
  RC5_KEY rc5;
};

// The closures refer to k and do not copy it, so the Keys object must outlive the returned vector,
// and a second call with the same object rekeys the entries of the first. key must hold 16 bytes
// and is used only during this call.
std::vector<Cipher> ciphers(Keys& k, const Bytes& key) {
  BF_set_key(&k.bf, 16, key.data());
  CAST_set_key(&k.cast, 16, key.data());
  IDEA_set_encrypt_key(key.data(), &k.idea_e);
  IDEA_set_decrypt_key(&k.idea_e, &k.idea_d);
  RC2_set_key(&k.rc2, 16, key.data(), 128);
  EXPECT_EQ(RC5_set_key(&k.rc5, 16, key.data(), 12), 1);
  return {
      {"BF", [&](auto in, auto out, int e) { BF_ecb_encrypt(in, out, &k.bf, e); },
       [&](auto in, auto out, long n, auto iv, int e) { BF_cbc_encrypt(in, out, n, &k.bf, iv, e); },
       [&](auto in, auto out, long n, auto iv, int* num, int e) {
         BF_cfb64_encrypt(in, out, n, &k.bf, iv, num, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num) {
         BF_ofb64_encrypt(in, out, n, &k.bf, iv, num);
       }},
      {"CAST", [&](auto in, auto out, int e) { CAST_ecb_encrypt(in, out, &k.cast, e); },
       [&](auto in, auto out, long n, auto iv, int e) {
         CAST_cbc_encrypt(in, out, n, &k.cast, iv, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num, int e) {
         CAST_cfb64_encrypt(in, out, n, &k.cast, iv, num, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num) {
         CAST_ofb64_encrypt(in, out, n, &k.cast, iv, num);
       }},
      {"IDEA",
       [&](auto in, auto out, int e) { IDEA_ecb_encrypt(in, out, e ? &k.idea_e : &k.idea_d); },
       [&](auto in, auto out, long n, auto iv, int e) {
         // The schedule has to follow the direction along with e; decrypting CBC with the
         // encryption schedule does not restore the text.
         IDEA_cbc_encrypt(in, out, n, e ? &k.idea_e : &k.idea_d, iv, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num, int e) {
         // The encryption schedule serves both directions here, since CFB decryption also runs the
         // block cipher forwards to make its keystream.
         IDEA_cfb64_encrypt(in, out, n, &k.idea_e, iv, num, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num) {
         IDEA_ofb64_encrypt(in, out, n, &k.idea_e, iv, num);
       }},
      {"RC2", [&](auto in, auto out, int e) { RC2_ecb_encrypt(in, out, &k.rc2, e); },
       [&](auto in, auto out, long n, auto iv, int e) {
         RC2_cbc_encrypt(in, out, n, &k.rc2, iv, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num, int e) {
         RC2_cfb64_encrypt(in, out, n, &k.rc2, iv, num, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num) {
         RC2_ofb64_encrypt(in, out, n, &k.rc2, iv, num);
       }},
      {"RC5", [&](auto in, auto out, int e) { RC5_ecb_encrypt(in, out, &k.rc5, e); },
       [&](auto in, auto out, long n, auto iv, int e) {
         RC5_cbc_encrypt(in, out, n, &k.rc5, iv, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num, int e) {
         RC5_cfb64_encrypt(in, out, n, &k.rc5, iv, num, e);
       },
       [&](auto in, auto out, long n, auto iv, int* num) {
         RC5_ofb64_encrypt(in, out, n, &k.rc5, iv, num);
       }},
  };
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  // Keeps the low 8 bits of one draw per byte. The generator is taken by reference and advances,
  // so successive calls give different data.
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

class Block64Modes : public ::testing::Test {
 protected:
  // Declared before key on purpose of initialization order: members are initialized as declared,
  // and key draws from rng.
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  // Holds no usable schedules until a test calls ciphers(keys, key).
  Keys keys;
  Bytes key = random_bytes(rng, 16);
};

// CBC over whole blocks is the ECB chain; a 12-byte message writes 16 bytes and its IV ends at
// the second block; decrypting 16 bytes with length 12 writes exactly 12.
TEST_F(Block64Modes, CbcChainAndPartialBlock) {
  for (const Cipher& c : ciphers(keys, key)) {
    SCOPED_TRACE(c.name);
    const Bytes iv0 = random_bytes(rng, 8), pt = random_bytes(rng, 24);
    Bytes want(24), chain = iv0;
    for (size_t b = 0; b < 24; b += 8) {
      unsigned char x[8];
      // The reference result is built by hand: each block is XORed with the previous ciphertext
      // block, or with the IV for the first, and then encrypted.
      for (int i = 0; i < 8; ++i) x[i] = pt[b + i] ^ chain[i];
      c.ecb(x, want.data() + b, 1);
      chain.assign(want.begin() + static_cast<long>(b), want.begin() + static_cast<long>(b) + 8);
    }
    // A copy, because the call overwrites it; afterwards it must equal the last ciphertext block,
    // which is what chain holds after the loop.
    Bytes iv = iv0, out(24);
    c.cbc(pt.data(), out.data(), 24, iv.data(), 1);
    EXPECT_EQ(to_hex(out), to_hex(want));
    EXPECT_EQ(to_hex(iv), to_hex(chain));

    // Four bytes more than the 16 a 12-byte message produces, so that a write past the second
    // block shows up.
    Bytes ct(20, 0xAA);
    iv = iv0;
    c.cbc(pt.data(), ct.data(), 12, iv.data(), 1);
    EXPECT_EQ(ct[16], 0xAA);  // 16 bytes written, no more
    EXPECT_EQ(to_hex(Bytes(ct.begin(), ct.begin() + 8)),
              to_hex(Bytes(want.begin(), want.begin() + 8)));
    EXPECT_EQ(to_hex(iv), to_hex(Bytes(ct.begin() + 8, ct.begin() + 16)));
    unsigned char second[8];  // the last block is the zero-completed text
    Bytes padded(pt.begin() + 8, pt.begin() + 12);
    padded.resize(8, 0);
    // Rebuilds the input of the second block: text bytes 8-11, four zeros, all XORed with the
    // first ciphertext block.
    for (int i = 0; i < 8; ++i) padded[i] ^= ct[i];
    c.ecb(padded.data(), second, 1);
    EXPECT_EQ(to_hex(Bytes(second, second + 8)), to_hex(Bytes(ct.begin() + 8, ct.begin() + 16)));

    Bytes back(16, 0x55);
    Bytes div = iv0;
    // The length counts plaintext bytes: both ciphertext blocks, 16 bytes, are needed to recover
    // 12, and the last four bytes of back must keep their 0x55.
    c.cbc(ct.data(), back.data(), 12, div.data(), 0);
    EXPECT_EQ(to_hex(Bytes(back.begin(), back.begin() + 12)),
              to_hex(Bytes(pt.begin(), pt.begin() + 12)));
    EXPECT_EQ(to_hex(Bytes(back.begin() + 12, back.end())), "55555555");
    EXPECT_EQ(to_hex(div), to_hex(iv));

    // Length 0 leaves the IV; in place gives the same result.
    Bytes same = iv0;
    c.cbc(pt.data(), out.data(), 0, same.data(), 1);
    EXPECT_EQ(same, iv0);
    Bytes inplace = pt;
    same = iv0;
    c.cbc(inplace.data(), inplace.data(), 24, same.data(), 1);
    EXPECT_EQ(to_hex(inplace), to_hex(want));
    same = iv0;
    // In-place decryption is the harder direction: each ciphertext block is needed for the next
    // XOR after the plaintext has replaced it.
    c.cbc(inplace.data(), inplace.data(), 24, same.data(), 0);
    EXPECT_EQ(inplace, pt);
  }
}

// CFB and OFB against the block function; 3 then 10 bytes equal 13 at once, the position
// ending at 5; the other direction restores the text.
TEST_F(Block64Modes, CfbOfbSplitCalls) {
  for (const Cipher& c : ciphers(keys, key)) {
    SCOPED_TRACE(c.name);
    const Bytes iv0 = random_bytes(rng, 8), pt = random_bytes(rng, 13);
    unsigned char k1[8], k2[8];
    c.ecb(iv0.data(), k1, 1);
    Bytes ofb_want(13), cfb_want(13);
    // OFB encrypts its own output, so the second keystream block is E(E(IV)); bytes 8-12 of the
    // text use its first five bytes.
    c.ecb(k1, k2, 1);
    for (int i = 0; i < 13; ++i) ofb_want[i] = pt[i] ^ (i < 8 ? k1[i] : k2[i - 8]);
    for (int i = 0; i < 8; ++i) cfb_want[i] = pt[i] ^ k1[i];
    // CFB encrypts the first ciphertext block instead. k2 is reused, so this must stay below the
    // loop that completes ofb_want.
    c.ecb(cfb_want.data(), k2, 1);
    for (int i = 8; i < 13; ++i) cfb_want[i] = pt[i] ^ k2[i - 8];

    for (bool cfb : {true, false}) {
      SCOPED_TRACE(cfb ? "CFB" : "OFB");
      Bytes whole(13), split(13), iv = iv0, iv2 = iv0;
      int num = 0, num2 = 0;
      if (cfb) {
        c.cfb(pt.data(), whole.data(), 13, iv.data(), &num, 1);
        // The first call stops at position 3. The next 10 bytes use up the 5 left in that block
        // and take 5 from a new one, so both routes end at 13 % 8 = 5.
        c.cfb(pt.data(), split.data(), 3, iv2.data(), &num2, 1);
        c.cfb(pt.data() + 3, split.data() + 3, 10, iv2.data(), &num2, 1);
      } else {
        c.ofb(pt.data(), whole.data(), 13, iv.data(), &num);
        c.ofb(pt.data(), split.data(), 3, iv2.data(), &num2);
        c.ofb(pt.data() + 3, split.data() + 3, 10, iv2.data(), &num2);
      }
      EXPECT_EQ(to_hex(whole), to_hex(cfb ? cfb_want : ofb_want));
      EXPECT_EQ(whole, split);
      EXPECT_EQ(num, 5);
      EXPECT_EQ(num2, 5);
      EXPECT_EQ(iv, iv2);
      // Runs in place from the original IV and position 0; the state left by encryption would give
      // a different keystream.
      Bytes back = whole;
      iv = iv0;
      num = 0;
      if (cfb)
        c.cfb(back.data(), back.data(), 13, iv.data(), &num, 0);
      else
        c.ofb(back.data(), back.data(), 13, iv.data(), &num);
      EXPECT_EQ(back, pt);
    }
    // OFB leaves the IV alone when the call makes no new block.
    Bytes iv = iv0, o(2);
    // Starting at position 3, the two bytes use bytes 3 and 4 of the IV buffer as keystream, so no
    // block is encrypted and the position moves to 5.
    int num = 3;
    c.ofb(pt.data(), o.data(), 2, iv.data(), &num);
    EXPECT_EQ(iv, iv0);
    EXPECT_EQ(num, 5);
  }
}

}  // namespace
