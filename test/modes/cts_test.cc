// Ciphertext stealing: RFC 3962 appendix B (the plain convention), the NIST convention derived
// from it by the block order, both forms of each, and the length rules.
#include <cstring>

#include "support/aes_support.h"
#include "support/cts_vectors.h"

namespace {

using namespace tsrl::test::aes;
using namespace tsrl::test::cts_vectors;

// The NIST order of a plain-convention ciphertext: the last full block and the shortened one
// change places (for a whole number of blocks: plain CBC, the last two blocks exchanged back).
Bytes nist_order(const Bytes& plain_cts) {
  const size_t len = plain_cts.size();
  // r is the length of the final piece and runs from 1 to 16, never 0: 17 bytes give 1, 31 give 15
  // and 32 give 16.
  const size_t r = len % 16 ? len % 16 : 16;
  // The input must hold at least 16 + r bytes, so more than one block, or this end iterator falls
  // before the beginning. With 17 bytes the copied head is empty, then byte 16 goes first and
  // bytes 0 to 15 follow it.
  Bytes out(plain_cts.begin(), plain_cts.end() - 16 - r);
  out.insert(out.end(), plain_cts.end() - r, plain_cts.end());
  out.insert(out.end(), plain_cts.end() - 16 - r, plain_cts.end() - r);
  return out;
}

// Selects which callback the library gets: the single-block function or the family's CBC routine.
// Both forms must give the same bytes and the same final IV.
enum Form { kBlock, kCbcRoutine };

// The two wrappers reduce eight library entry points to a pair of arguments, so a test can loop
// over convention and form. They pass the library's return value through unchanged: len on
// success, 0 for a refused length.
class Cts : public AesFamily {
 protected:
  size_t encrypt(bool nist, Form form, const unsigned char* in, unsigned char* out, size_t len,
                 const AES_KEY* key, unsigned char* iv) {
    const auto& f = family();
    if (nist)
      return form == kBlock ? CRYPTO_nistcts128_encrypt_block(in, out, len, key, iv, f.encrypt)
                            : CRYPTO_nistcts128_encrypt(in, out, len, key, iv, f.cbc);
    return form == kBlock ? CRYPTO_cts128_encrypt_block(in, out, len, key, iv, f.encrypt)
                          : CRYPTO_cts128_encrypt(in, out, len, key, iv, f.cbc);
  }
  // The block form takes the family's decrypt function, while the CBC form takes the same routine
  // as encryption does. The caller has to pass the decryption key schedule in either case.
  size_t decrypt(bool nist, Form form, const unsigned char* in, unsigned char* out, size_t len,
                 const AES_KEY* key, unsigned char* iv) {
    const auto& f = family();
    if (nist)
      return form == kBlock ? CRYPTO_nistcts128_decrypt_block(in, out, len, key, iv, f.decrypt)
                            : CRYPTO_nistcts128_decrypt(in, out, len, key, iv, f.cbc);
    return form == kBlock ? CRYPTO_cts128_decrypt_block(in, out, len, key, iv, f.decrypt)
                          : CRYPTO_cts128_decrypt(in, out, len, key, iv, f.cbc);
  }
};
TSRL_AES_FAMILIES(Cts);

TEST_P(Cts, Rfc3962AppendixB) {
  const auto k = keys(hex(kKey));
  for (const auto& v : kRfc3962) {
    const Bytes in = hex(v.input), plain_cts = hex(v.output);
    const size_t len = in.size(), r = len % 16 ? len % 16 : 16;
    SCOPED_TRACE(len);
    // The next IV is Yn: in the plain order the block before the shortened one.
    const Bytes next_iv(plain_cts.end() - 16 - r, plain_cts.end() - r);
    for (bool nist : {false, true})
      for (Form form : {kBlock, kCbcRoutine}) {
        SCOPED_TRACE(nist ? "nist" : "plain");
        SCOPED_TRACE(form == kBlock ? "block" : "cbc routine");
        const Bytes expected = nist ? nist_order(plain_cts) : plain_cts;
        // The spare bytes hold 0xee so that a write just past len shows up. The IV starts at zero
        // for each combination because the call overwrites it.
        Bytes out(len + 16, 0xee), iv(16, 0);
        ASSERT_EQ(encrypt(nist, form, in.data(), out.data(), len, &k.enc, iv.data()), len);
        EXPECT_EQ(to_hex(out.data(), len), to_hex(expected));
        EXPECT_EQ(out[len], 0xee);  // exactly len bytes written
        // The same next_iv serves both conventions: the block order changes where Yn stands in the
        // output, not its value.
        EXPECT_EQ(iv, next_iv);
        Bytes back(len + 16, 0xee), div(16, 0);
        ASSERT_EQ(decrypt(nist, form, expected.data(), back.data(), len, &k.dec, div.data()), len);
        EXPECT_EQ(to_hex(back.data(), len), to_hex(in));
        EXPECT_EQ(back[len], 0xee);
        // Decryption must leave the same chaining value as encryption, although it reads that
        // value from the ciphertext.
        EXPECT_EQ(div, next_iv);
        // In place.
        Bytes buf = in;
        // The earlier call replaced the IV with next_iv, so it has to be zeroed again before the
        // same message is encrypted a second time.
        iv.assign(16, 0);
        ASSERT_EQ(encrypt(nist, form, buf.data(), buf.data(), len, &k.enc, iv.data()), len);
        EXPECT_EQ(buf, expected);
        div.assign(16, 0);
        // buf now holds the ciphertext from the step above, so this undoes it in the same memory.
        ASSERT_EQ(decrypt(nist, form, buf.data(), buf.data(), len, &k.dec, div.data()), len);
        EXPECT_EQ(buf, in);
      }
  }
}

TEST_P(Cts, ShortestLengths) {
  const auto k = keys(hex(kKey));
  // out and iv carry known fill values. Refused calls must leave both alone, which is checked once
  // after the loops over the lengths.
  Bytes in(32, 0x42), out(32, 0xee), iv(16, 7);
  for (Form form : {kBlock, kCbcRoutine}) {
    // The plain convention needs more than one block.
    for (size_t len : {0, 15, 16}) {
      EXPECT_EQ(encrypt(false, form, in.data(), out.data(), len, &k.enc, iv.data()), 0u);
      EXPECT_EQ(decrypt(false, form, in.data(), out.data(), len, &k.dec, iv.data()), 0u);
    }
    // Sixteen is missing here because the NIST convention accepts a single block; that case
    // follows the loop.
    for (size_t len : {0, 15}) {
      EXPECT_EQ(encrypt(true, form, in.data(), out.data(), len, &k.enc, iv.data()), 0u);
      EXPECT_EQ(decrypt(true, form, in.data(), out.data(), len, &k.dec, iv.data()), 0u);
    }
    EXPECT_EQ(out, Bytes(32, 0xee));
    EXPECT_EQ(iv, Bytes(16, 7));
  }
  // The NIST convention on one block is CBC.
  Bytes cbc(16), civ(16, 7);
  CRYPTO_cbc128_encrypt(in.data(), cbc.data(), 16, &k.enc, civ.data(), family().encrypt);
  // iv still holds the sevens it was given, since the refused calls did not touch it, so it starts
  // equal to civ.
  EXPECT_EQ(encrypt(true, kBlock, in.data(), out.data(), 16, &k.enc, iv.data()), 16u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), cbc);
  EXPECT_EQ(iv, civ);
}

TEST_P(Cts, SeventeenBytes) {
  const auto k = keys(hex(kKey));
  const auto& f = family();
  Bytes in(17);
  // The bytes run 1, 4, 7 up to 49 and are all different, so a misplaced byte changes the result.
  for (int i = 0; i < 17; ++i) in[i] = static_cast<unsigned char>(3 * i + 1);
  const Bytes iv0(16, 0x24);
  unsigned char y1[16], y2[16] = {};
  for (int i = 0; i < 16; ++i) y1[i] = in[i] ^ iv0[i];
  f.encrypt(y1, y1, &k.enc);  // Y1 = E(IV xor P1)
  // P2 is one byte and the other fifteen stay zero from the initializer. After the XOR, y2
  // therefore differs from y1 in its first byte at most.
  y2[0] = in[16];
  for (int i = 0; i < 16; ++i) y2[i] ^= y1[i];
  f.encrypt(y2, y2, &k.enc);  // Y2 = E(Y1 xor (P2 padded))
  Bytes out(17), iv = iv0;
  ASSERT_EQ(encrypt(false, kBlock, in.data(), out.data(), 17, &k.enc, iv.data()), 17u);
  // Plain order: the whole of Y2 comes first, then the one byte that is kept of Y1.
  EXPECT_EQ(to_hex(out.data(), 16), to_hex(y2, 16));
  EXPECT_EQ(out[16], y1[0]);
  iv = iv0;
  ASSERT_EQ(encrypt(true, kBlock, in.data(), out.data(), 17, &k.enc, iv.data()), 17u);
  // NIST order: the kept byte of Y1 leads and Y2 follows at offset 1, which is not block aligned.
  EXPECT_EQ(out[0], y1[0]);
  EXPECT_EQ(to_hex(out.data() + 1, 16), to_hex(y2, 16));
}

TEST_P(Cts, EveryLengthRoundTripsAndTheFormsAgree) {
  auto rng = seeded_rng("Cts.EveryLength");
  const auto k = keys(random_bytes(rng, 24));
  // Each convention starts at its shortest accepted length, 16 or 17, and goes up to five whole
  // blocks, so every remainder occurs several times.
  for (bool nist : {false, true})
    for (size_t len = nist ? 16 : 17; len <= 80; ++len) {
      SCOPED_TRACE(len);
      const Bytes in = random_bytes(rng, len), iv0 = random_bytes(rng, 16);
      Bytes a(len), b(len), iva = iv0, ivb = iv0;
      ASSERT_EQ(encrypt(nist, kBlock, in.data(), a.data(), len, &k.enc, iva.data()), len);
      ASSERT_EQ(encrypt(nist, kCbcRoutine, in.data(), b.data(), len, &k.enc, ivb.data()), len);
      EXPECT_EQ(a, b);
      EXPECT_EQ(iva, ivb);
      if (len % 16 == 0 && !nist) {
        // A whole number of blocks: CBC with the last two blocks exchanged.
        Bytes cbc(len), civ = iv0;
        CRYPTO_cbc128_encrypt(in.data(), cbc.data(), len, &k.enc, civ.data(), family().encrypt);
        // For whole blocks nist_order just swaps the last two, so it works in either direction: C1
        // C2 becomes C2 C1.
        EXPECT_EQ(a, nist_order(cbc));
      }
      for (Form form : {kBlock, kCbcRoutine}) {
        Bytes back(len), div = iv0;
        ASSERT_EQ(decrypt(nist, form, a.data(), back.data(), len, &k.dec, div.data()), len);
        EXPECT_EQ(back, in);
        EXPECT_EQ(div, iva);
        Bytes buf = a, piv = iv0;  // in place
        ASSERT_EQ(decrypt(nist, form, buf.data(), buf.data(), len, &k.dec, piv.data()), len);
        EXPECT_EQ(buf, in);
        EXPECT_EQ(piv, iva);
      }
    }
}

}  // namespace
