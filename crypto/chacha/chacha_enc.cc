// ChaCha20 keystream: the integer core (RFC 8439 section 2.3) and the choice of core.
//
// Constant time: the keystream depends on key and counter only through additions, XORs and
// fixed rotations.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/chacha.h"
#include "internal/cpucap.h"
#include "internal/wiped.h"

namespace tsrl::chacha {
namespace {

// "expand 32-byte k" as four little-endian words (RFC 8439 section 2.3).
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

using tsrl::bytes::load_le32;
using tsrl::bytes::rotl32;
using tsrl::bytes::store_le32;

// The arguments are indexes into x, so one function serves columns and diagonals alike. Every step
// uses the result of the one before, so the lines cannot be reordered.
constexpr void quarter_round(uint32_t x[16], int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl32(x[b] ^ x[c], 7);
}

// One 64-byte keystream block as sixteen words (before the little-endian serialisation).
constexpr void block(uint32_t out[16], const uint32_t in[16]) {
  uint32_t x[16];
  // Works on a copy because the untouched input is needed again for the final addition.
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  // Ten passes of four column and four diagonal quarter rounds make the 20 rounds.
  for (int i = 0; i < 10; ++i) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run backwards from the keystream to the
  // key.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

// RFC 8439 section 2.3.2: the block function's test vector, checked at compile time.
constexpr bool block_matches_rfc8439() {
  const uint32_t in[16] = {kSigma[0],  kSigma[1],  kSigma[2],  kSigma[3],  0x03020100, 0x07060504,
                           0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                           0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const uint32_t expect[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                               0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                               0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  uint32_t out[16] = {};
  block(out, in);
  for (int i = 0; i < 16; ++i)
    if (out[i] != expect[i]) return false;
  return true;
}
// A mistake in the rounds above stops the build instead of producing wrong keystream.
static_assert(block_matches_rfc8439());

}  // namespace

// Handles any length, including zero. The advanced counter is not handed back, so a caller that
// continues a stream must work out the next counter itself and resume on a 64-byte boundary.
void ctr32_int(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
               const uint32_t counter[4]) {
  uint32_t input[16] = {kSigma[0],  kSigma[1],  kSigma[2],  kSigma[3], key[0], key[1],
                        key[2],     key[3],     key[4],     key[5],    key[6], key[7],
                        counter[0], counter[1], counter[2], counter[3]};
  Wiped<uint32_t, 16> ks;
  while (len >= kBlockSize) {
    block(ks.data(), input);
    // Each word is loaded before the same position is stored, so in and out may be the same
    // buffer.
    for (int i = 0; i < 16; ++i) store_le32(out + 4 * i, load_le32(in + 4 * i) ^ ks[i]);
    in += kBlockSize;
    out += kBlockSize;
    len -= kBlockSize;
    ++input[12];  // 32-bit counter: no carry into the nonce words
  }
  // A final partial block still generates 64 keystream bytes, but only len bytes of in and out are
  // touched; the rest of the keystream is dropped.
  if (len > 0) {
    Wiped<unsigned char, kBlockSize> tail;
    block(ks.data(), input);
    for (int i = 0; i < 16; ++i) store_le32(tail.data() + 4 * i, ks[i]);
    for (size_t i = 0; i < len; ++i) out[i] = in[i] ^ tail[i];
  }
  // This array holds a copy of the key.
  TESSREL_cleanse(input, sizeof(input));
}

// Encrypts or decrypts and feeds the ciphertext to the MAC in both directions. A combined core may
// take the leading 256-byte chunks; the code below finishes whatever is left, or does everything
// when done stays 0.
void ctr32_poly1305(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4], POLY1305* mac, bool seal) {
  size_t done = 0;
#if TSRL_CHACHA_VECTOR_POLY1305
  // The combined core keeps the integer set's form of the state and starts at a block boundary.
  if (len >= kVectorStride && (tsrl::ppccap() & tsrl::kPpcCapAltivec) && mac->num == 0 &&
      mac->func.blocks == poly1305_blocks)
    done = ctr32_vector_poly1305(out, in, len, key, counter, mac->opaque, seal);
#endif
  if (done == len) return;
  // The counter counts 64-byte blocks: after 512 bytes it moves on by 8, wrapping modulo 2^32 as
  // the cores do.
  const uint32_t next[4] = {counter[0] + static_cast<uint32_t>(done / kBlockSize), counter[1],
                            counter[2], counter[3]};
  // Sealing must encrypt first, because the MAC covers the ciphertext written to out.
  if (seal) {
    ChaCha20_ctr32(out + done, in + done, len - done, key, next);
    Poly1305_Update(mac, out + done, len - done);
  } else {
    // Opening must run the MAC first: if out is the same buffer as in, decrypting would overwrite
    // the ciphertext.
    Poly1305_Update(mac, in + done, len - done);
    ChaCha20_ctr32(out + done, in + done, len - done, key, next);
  }
}

}  // namespace tsrl::chacha

void ChaCha20_ctr32(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]) {
  using namespace tsrl::chacha;
  if (len >= kVectorFrom && (tsrl::ppccap() & tsrl::kPpcCapAltivec) && vector_core_available()) {
    // The vector core does whole blocks only and reports how many bytes it covered. If it does 256
    // of 300 bytes, the integer core takes the last 44 from counter + 4.
    const size_t done = ctr32_vector(out, in, len, key, counter);
    if (done == len) return;
    const uint32_t next[4] = {counter[0] + static_cast<uint32_t>(done / kBlockSize), counter[1],
                              counter[2], counter[3]};
    ctr32_int(out + done, in + done, len - done, key, next);
    return;
  }
  ctr32_int(out, in, len, key, counter);
}
