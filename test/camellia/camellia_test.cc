// Camellia: the RFC 3713 appendix A examples through the key record and both core forms, the
// key set-up's refusals, the 192-bit key form, in-place use, the mode wrappers against the
// block function chained by hand, and crypto++'s camellia.txt and camellia.dat.
#include "internal/camellia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cryptopp_testdata.h"
#include "support/cryptopp_vectors.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/camellia.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace cpp = tsrl::test::cryptopp;

// Checks the Camellia block cipher, its key set-up and its mode wrappers in two ways: against
// published vectors, and against the same result worked out by hand from the block function. Keys
// go through CAMELLIA_set_key into a record that the encrypt, decrypt and mode calls then read.
// The vector tests establish the block function, and the key-form and mode tests build on it, so a
// failure in the vectors makes the others hard to interpret. Random inputs come from a seeded
// generator, and the tests share no state beyond the fixture.
class Camellia : public tsrl::test::OpenerTest {};

// One known answer: key and ciphertext in hex, and the grand-round count that the key length must
// yield, 3 for 128 bits and 4 for 192 or 256.
struct Example {
  const char* key;
  const char* cipher;
  int grand_rounds;
};
// RFC 3713 appendix A; the plaintext is 0123456789abcdeffedcba9876543210 in each.
constexpr Example kRfc3713[] = {
    {"0123456789abcdeffedcba9876543210", "67673138549669730857065648eabe43", 3},
    {"0123456789abcdeffedcba98765432100011223344556677", "b4993401b3e996f84ee5cee7d79b09b9", 4},
    {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "9acc237dff16d76c20ef7c919e3a7509", 4},
};
const char* const kRfcPlain = "0123456789abcdeffedcba9876543210";

TEST_F(Camellia, Rfc3713ExamplesEveryForm) {
  const Bytes pt = from_hex(kRfcPlain);
  for (const Example& e : kRfc3713) {
    SCOPED_TRACE(e.key);
    const Bytes key = from_hex(e.key);
    // The key length in bits comes from the decoded hex: 16 bytes give 128, 24 give 192 and 32
    // give 256.
    const int bits = static_cast<int>(key.size() * 8);
    CAMELLIA_KEY ks;
    ASSERT_EQ(CAMELLIA_set_key(key.data(), bits, &ks), 0);
    EXPECT_EQ(ks.grand_rounds, e.grand_rounds);
    Bytes out(16), back(16);
    CAMELLIA_encrypt(pt.data(), out.data(), &ks);
    EXPECT_EQ(to_hex(out), e.cipher);
    CAMELLIA_decrypt(out.data(), back.data(), &ks);
    EXPECT_EQ(back, pt);
    CAMELLIA_ecb_encrypt(pt.data(), out.data(), &ks, CAMELLIA_ENCRYPT);
    EXPECT_EQ(to_hex(out), e.cipher);
    // Any direction other than 1 decrypts.
    for (int enc : {0, 2, -1}) {
      // At this point out holds the ciphertext from the ECB call above, so a direction value
      // wrongly taken as encryption would give something other than pt.
      CAMELLIA_ecb_encrypt(out.data(), back.data(), &ks, enc);
      EXPECT_EQ(back, pt) << enc;
    }

    // The core in its rounds and key-length forms, in place.
    uint32_t table[kCamelliaTableWords] = {};
    ASSERT_EQ(tsrl_camellia_keygen(bits, key.data(), table), e.grand_rounds);
    // 52 words in use for 128-bit keys, all 68 for longer ones.
    const size_t used = static_cast<size_t>(16 * e.grand_rounds + 4);
    // Only the words in use are compared, because ks is not initialised before the key set-up and
    // its tail cannot be relied on for a 128-bit key.
    EXPECT_EQ(std::memcmp(table, ks.key_table, used * sizeof(uint32_t)), 0);
    // buf is input and output of the four calls below, each undoing the one before: plaintext,
    // ciphertext, plaintext, ciphertext, plaintext. Their order therefore matters.
    Bytes buf = pt;
    tsrl_camellia_encrypt_rounds(e.grand_rounds, buf.data(), table, buf.data());
    EXPECT_EQ(to_hex(buf), e.cipher);
    tsrl_camellia_decrypt_rounds(e.grand_rounds, buf.data(), table, buf.data());
    EXPECT_EQ(buf, pt);
    tsrl_camellia_encrypt_block(bits, buf.data(), table, buf.data());
    EXPECT_EQ(to_hex(buf), e.cipher);
    tsrl_camellia_decrypt_block(bits, buf.data(), table, buf.data());
    EXPECT_EQ(buf, pt);
  }
}

TEST_F(Camellia, KeySetupRefusalsLeaveTheRecord) {
  // 32 bytes cover the longest valid key. The 512-bit request below names more than that, so the
  // test relies on the length being refused before the key is read.
  const Bytes key(32, 0x42);
  CAMELLIA_KEY ks;
  // A known fill lets the last check compare the whole record, padding bytes included, and notice
  // a single byte written by a refused call.
  std::memset(&ks, 0xa5, sizeof(ks));
  CAMELLIA_KEY before;
  std::memcpy(&before, &ks, sizeof(ks));
  EXPECT_EQ(CAMELLIA_set_key(nullptr, 128, &ks), -1);
  EXPECT_EQ(CAMELLIA_set_key(key.data(), 128, nullptr), -1);
  // The null test comes before the length test.
  EXPECT_EQ(CAMELLIA_set_key(nullptr, 100, &ks), -1);
  for (int bits : {0, 64, 127, 129, 160, 255, 512})
    EXPECT_EQ(CAMELLIA_set_key(key.data(), bits, &ks), -2) << bits;
  EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
}

TEST_F(Camellia, A192BitKeyIsTheComplementedLongKey) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < 20; ++i) {
    Bytes k24(24), k32(32), block(16);
    for (auto& b : k24) b = static_cast<unsigned char>(rng());
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    std::memcpy(k32.data(), k24.data(), 24);
    // The complement is computed as an int, and the cast keeps its low byte: 0x0f becomes 0xf0.
    // Bytes 24 to 31 of the long key are thus the inverse of bytes 16 to 23.
    for (int j = 0; j < 8; ++j) k32[24 + j] = static_cast<unsigned char>(~k24[16 + j]);
    CAMELLIA_KEY a, b;
    ASSERT_EQ(CAMELLIA_set_key(k24.data(), 192, &a), 0);
    ASSERT_EQ(CAMELLIA_set_key(k32.data(), 256, &b), 0);
    Bytes ca(16), cb(16);
    CAMELLIA_encrypt(block.data(), ca.data(), &a);
    CAMELLIA_encrypt(block.data(), cb.data(), &b);
    EXPECT_EQ(ca, cb);
  }
}

// The wrappers against the block function chained by hand: CBC both ways, CFB128 and OFB with
// the position carried across calls, CTR with its counter and key-stream buffer.
TEST_F(Camellia, ModeWrappersFollowTheirDefinitions) {
  auto rng = tsrl::test::seeded_rng();
  // 87 bytes: five whole blocks and a 7-byte tail, so the stream modes end inside a block.
  Bytes key(32), iv(16), msg(16 * 5 + 7);
  for (auto* v : {&key, &iv, &msg})
    for (auto& b : *v) b = static_cast<unsigned char>(rng());
  CAMELLIA_KEY ks;
  ASSERT_EQ(CAMELLIA_set_key(key.data(), 256, &ks), 0);
  // Integer division drops the tail: 87 / 16 * 16 is 80.
  const size_t whole = msg.size() / 16 * 16;

  // CBC.
  Bytes want(whole), chain = iv;
  for (size_t i = 0; i < whole; i += 16) {
    unsigned char x[16];
    for (int j = 0; j < 16; ++j) x[j] = msg[i + j] ^ chain[j];
    CAMELLIA_encrypt(x, want.data() + i, &ks);
    // The block just produced becomes the next chaining value. After the loop chain holds the last
    // ciphertext block, which the wrapper must leave in its IV argument.
    chain.assign(want.begin() + static_cast<long>(i), want.begin() + static_cast<long>(i) + 16);
  }
  Bytes got(whole), ivc = iv;
  CAMELLIA_cbc_encrypt(msg.data(), got.data(), whole, &ks, ivc.data(), CAMELLIA_ENCRYPT);
  EXPECT_EQ(to_hex(got), to_hex(want));
  EXPECT_EQ(ivc, chain);
  Bytes back(whole);
  // The encrypting call advanced ivc, so decryption has to start again from the original IV.
  ivc = iv;
  CAMELLIA_cbc_encrypt(got.data(), back.data(), whole, &ks, ivc.data(), CAMELLIA_DECRYPT);
  EXPECT_EQ(back, Bytes(msg.begin(), msg.begin() + static_cast<long>(whole)));

  // CBC in place with a 128-bit key and a short tail, which is chained as a block padded with
  // the chaining value's own bytes.
  {
    CAMELLIA_KEY k128;
    ASSERT_EQ(CAMELLIA_set_key(key.data(), 128, &k128), 0);
    Bytes expect(whole + 16), link = iv;
    for (size_t i = 0; i < msg.size(); i += 16) {
      unsigned char x[16];
      // The tail block starts at i = 80: bytes 0 to 6 mix message bytes 80 to 86 with the link,
      // and bytes 7 to 15 are the link alone, as if the message went on with zeros.
      for (size_t j = 0; j < 16; ++j) x[j] = i + j < msg.size() ? msg[i + j] ^ link[j] : link[j];
      CAMELLIA_encrypt(x, expect.data() + i, &k128);
      link.assign(expect.begin() + static_cast<long>(i),
                  expect.begin() + static_cast<long>(i) + 16);
    }
    Bytes buf = msg, ivb = iv;
    // Ciphertext fills the short block, so the 87-byte message needs 96 bytes of room. The call
    // below still passes 87 as the length.
    buf.resize(whole + 16);
    CAMELLIA_cbc_encrypt(buf.data(), buf.data(), msg.size(), &k128, ivb.data(), CAMELLIA_ENCRYPT);
    EXPECT_EQ(to_hex(buf), to_hex(expect));
    EXPECT_EQ(ivb, link);
  }

  // Key streams: OFB is E iterated on the IV; CFB128 feeds back the ciphertext; CTR counts.
  auto stream = [&](int kind) {
    // reg is a fresh copy of the IV on every call of the lambda, so the three kinds can be
    // computed in any order.
    Bytes out(msg.size()), reg = iv, ks_block(16);
    for (size_t i = 0; i < msg.size(); ++i) {
      // A new key-stream block is made at i = 0, 16, up to 80; the sixth one supplies only 7
      // bytes.
      if (i % 16 == 0) {
        CAMELLIA_encrypt(reg.data(), ks_block.data(), &ks);
        if (kind == 0) reg = ks_block;
        // The counter is one 128-bit big-endian number. The loop moves left only while a byte
        // wraps to zero, so an ending of 00 ff becomes 01 00, and all ff bytes wrap to all zeros.
        if (kind == 2)
          for (int j = 15; j >= 0 && ++reg[j] == 0; --j) {
          }
      }
      out[i] = msg[i] ^ ks_block[i % 16];
      // Ciphertext replaces the register byte by byte. By the next block boundary all 16 bytes
      // have been replaced, so E then runs on the previous ciphertext block.
      if (kind == 1) reg[i % 16] = out[i];
    }
    return out;
  };
  // 21 is 16 + 5, so the first call stops five bytes into the second block and the second call
  // must resume there using the state in v and num.
  const size_t cut = 21;
  {
    Bytes out(msg.size()), v = iv;
    int num = 0;
    CAMELLIA_ofb128_encrypt(msg.data(), out.data(), cut, &ks, v.data(), &num);
    CAMELLIA_ofb128_encrypt(msg.data() + cut, out.data() + cut, msg.size() - cut, &ks, v.data(),
                            &num);
    EXPECT_EQ(to_hex(out), to_hex(stream(0)));
  }
  {
    Bytes out(msg.size()), v = iv, dec(msg.size());
    int num = 0;
    CAMELLIA_cfb128_encrypt(msg.data(), out.data(), cut, &ks, v.data(), &num, 1);
    CAMELLIA_cfb128_encrypt(msg.data() + cut, out.data() + cut, msg.size() - cut, &ks, v.data(),
                            &num, 1);
    EXPECT_EQ(to_hex(out), to_hex(stream(1)));
    v = iv;
    num = 0;
    // Decrypted in one call although it was encrypted in two, so the result must not depend on how
    // the data was split.
    CAMELLIA_cfb128_encrypt(out.data(), dec.data(), out.size(), &ks, v.data(), &num, 0);
    EXPECT_EQ(dec, msg);
  }
  {
    // ecount keeps the current key-stream block between the calls; without it the second call
    // could not use the 11 bytes left over from the first.
    Bytes out(msg.size()), ctr = iv, ecount(16);
    unsigned int num = 0;
    CAMELLIA_ctr128_encrypt(msg.data(), out.data(), cut, &ks, ctr.data(), ecount.data(), &num);
    CAMELLIA_ctr128_encrypt(msg.data() + cut, out.data() + cut, msg.size() - cut, &ks, ctr.data(),
                            ecount.data(), &num);
    EXPECT_EQ(to_hex(out), to_hex(stream(2)));
  }
  {
    // CFB8 and CFB1: one byte (or bit) of feedback per step, both ways.
    Bytes out(msg.size()), dec(msg.size()), v = iv;
    int num = 0;
    CAMELLIA_cfb8_encrypt(msg.data(), out.data(), msg.size(), &ks, v.data(), &num, 1);
    Bytes reg = iv, want8(msg.size()), e(16);
    for (size_t i = 0; i < msg.size(); ++i) {
      CAMELLIA_encrypt(reg.data(), e.data(), &ks);
      want8[i] = msg[i] ^ e[0];
      // The register shifts left by one byte and takes the new ciphertext byte at the end, so it
      // stays 16 bytes long. Only the first byte of each encrypted register is used.
      reg.erase(reg.begin());
      reg.push_back(want8[i]);
    }
    EXPECT_EQ(to_hex(out), to_hex(want8));
    v = iv;
    CAMELLIA_cfb8_encrypt(out.data(), dec.data(), out.size(), &ks, v.data(), &num, 0);
    EXPECT_EQ(dec, msg);
    v = iv;
    // CFB1 counts its length in bits, so 87 bytes are passed as 696.
    CAMELLIA_cfb1_encrypt(msg.data(), out.data(), msg.size() * 8, &ks, v.data(), &num, 1);
    v = iv;
    CAMELLIA_cfb1_encrypt(out.data(), dec.data(), out.size() * 8, &ks, v.data(), &num, 0);
    EXPECT_EQ(dec, msg);
  }
}

TEST_F(Camellia, CryptoppTestVectors) {
  bool ok = false;
  const auto recs = cpp::load("camellia.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "camellia.txt");
  size_t n = 0;
  for (const auto& r : recs) {
    SCOPED_TRACE(r.where());
    ASSERT_EQ(r.text("Name"), "Camellia/ECB");
    const Bytes key = r.bytes("Key"), pt = r.bytes("Plaintext"), ct = r.bytes("Ciphertext");
    CAMELLIA_KEY ks;
    ASSERT_EQ(CAMELLIA_set_key(key.data(), static_cast<int>(key.size() * 8), &ks), 0);
    Bytes out(16), back(16);
    CAMELLIA_encrypt(pt.data(), out.data(), &ks);
    ASSERT_EQ(to_hex(out), to_hex(ct));
    CAMELLIA_decrypt(out.data(), back.data(), &ks);
    ASSERT_EQ(back, pt);
    // Reached only when the record passed both directions, as a failed ASSERT leaves the test.
    ++n;
  }
  // The exact count catches a loader that drops records; an empty list would otherwise pass the
  // loop unnoticed.
  EXPECT_EQ(n, 1728u);
}

TEST_F(Camellia, CryptoppTestData) {
  bool ok = false;
  const auto cases = cpp::load_triples("camellia.dat", &ok);
  TSRL_NEED_CRYPTOPP(ok, "camellia.dat");
  for (const auto& t : cases) {
    SCOPED_TRACE("camellia.dat case " + std::to_string(t.line));
    CAMELLIA_KEY ks;
    ASSERT_EQ(CAMELLIA_set_key(t.key.data(), static_cast<int>(t.key.size() * 8), &ks), 0);
    Bytes out(16), back(16);
    CAMELLIA_encrypt(t.plain.data(), out.data(), &ks);
    EXPECT_EQ(to_hex(out), to_hex(t.cipher));
    // Decryption starts from the file's ciphertext and not from out, so it is judged on its own
    // even when encryption failed.
    CAMELLIA_decrypt(t.cipher.data(), back.data(), &ks);
    EXPECT_EQ(back, t.plain);
  }
  EXPECT_EQ(cases.size(), 45u);
}

}  // namespace
