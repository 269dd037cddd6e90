// The BLAKE2 engine shared by BLAKE2b and BLAKE2s (RFC 7693): the two differ only in word size,
// rotation counts, round count and initial value, which each variant gives as a traits struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_order.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace tsrl::blake2 {

// RFC 7693 section 2.7; BLAKE2b's rounds 10 and 11 use rows 0 and 1 again.
inline constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Traits give: Word, Ctx, Param, kBlockBytes, kOutBytes, kRounds,
// kRot[4] (the four rotations of G), kIV[8], and load/store of one little-endian word.
template <typename T>
struct Engine {
  using Word = typename T::Word;
  using Ctx = typename T::Ctx;
  using Param = typename T::Param;
  static constexpr size_t kWordBytes = sizeof(Word);

  [[gnu::always_inline]] static inline Word rotr(Word x, unsigned n) {
    return static_cast<Word>((x >> n) | (x << (8 * kWordBytes - n)));
  }

  // The mixing function G (RFC 7693 section 3.1).
  [[gnu::always_inline]] static inline void g(Word& a, Word& b, Word& c, Word& d, Word x, Word y) {
    a = a + b + x;
    d = rotr(d ^ a, T::kRot[0]);
    c = c + d;
    b = rotr(b ^ c, T::kRot[1]);
    a = a + b + y;
    d = rotr(d ^ a, T::kRot[2]);
    c = c + d;
    b = rotr(b ^ c, T::kRot[3]);
  }

  template <int R>
  [[gnu::always_inline]] static inline void round(Word* v, const Word* m) {
    constexpr const uint8_t* s = kSigma[R % 10];
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }

  template <int... R>
  [[gnu::always_inline]] static inline void rounds(Word* v, const Word* m,
                                                   std::integer_sequence<int, R...>) {
    (round<R>(v, m), ...);
  }

  // The compression function F over len bytes: whole blocks, or one last block of fewer bytes
  // (zero-padded by the caller), which advances the counter only by its real length. A length
  // of 0 still compresses one block (the empty message).
  static void compress(Ctx* c, const uint8_t* blocks, size_t len) {
    const Word inc = static_cast<Word>(len < T::kBlockBytes ? len : T::kBlockBytes);
    Word h[8];
    for (int i = 0; i < 8; ++i) h[i] = c->h[i];
    Word t0 = c->t[0], t1 = c->t[1];
    const Word f0 = c->f[0], f1 = c->f[1];
    do {
      t0 = static_cast<Word>(t0 + inc);
      if (t0 < inc) ++t1;
      Word m[16];
      for (int i = 0; i < 16; ++i) m[i] = T::load(blocks + kWordBytes * i);
      Word v[16] = {h[0],
                    h[1],
                    h[2],
                    h[3],
                    h[4],
                    h[5],
                    h[6],
                    h[7],
                    T::kIV[0],
                    T::kIV[1],
                    T::kIV[2],
                    T::kIV[3],
                    static_cast<Word>(T::kIV[4] ^ t0),
                    static_cast<Word>(T::kIV[5] ^ t1),
                    static_cast<Word>(T::kIV[6] ^ f0),
                    static_cast<Word>(T::kIV[7] ^ f1)};
      rounds(v, m, std::make_integer_sequence<int, T::kRounds>{});
      for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
      blocks += inc;
      len -= static_cast<size_t>(inc);
    } while (len > 0);
    for (int i = 0; i < 8; ++i) c->h[i] = h[i];
    c->t[0] = t0;
    c->t[1] = t1;
  }

  static void param_init(Param* P) {
    std::memset(P, 0, sizeof(*P));
    P->digest_length = static_cast<uint8_t>(T::kOutBytes);
    P->fanout = 1;
    P->depth = 1;
  }

  static void set_bytes(uint8_t* field, size_t size, const uint8_t* in, size_t len) {
    if (len > 0) std::memcpy(field, in, len);
    std::memset(field + len, 0, size - len);
  }

  static int init(Ctx* c, const Param* P) {
    const auto* p = reinterpret_cast<const unsigned char*>(P);
    std::memset(c, 0, sizeof(*c));
    for (int i = 0; i < 8; ++i) c->h[i] = T::kIV[i] ^ T::load(p + kWordBytes * i);
    c->outlen = P->digest_length;
    return 1;
  }

  static int update(Ctx* c, const void* data, size_t datalen) {
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t fill = T::kBlockBytes - c->buflen;
    if (datalen > fill) {
      if (c->buflen != 0) {
        std::memcpy(c->buf + c->buflen, in, fill);
        compress(c, c->buf, T::kBlockBytes);
        c->buflen = 0;
        in += fill;
        datalen -= fill;
      }
      if (datalen > T::kBlockBytes) {
        // Keep the last block, full or not, for the final.
        size_t keep = datalen % T::kBlockBytes;
        if (keep == 0) keep = T::kBlockBytes;
        compress(c, in, datalen - keep);
        in += datalen - keep;
        datalen = keep;
      }
    }
    if (datalen > 0) std::memcpy(c->buf + c->buflen, in, datalen);
    c->buflen += datalen;
    return 1;
  }

  static int init_key(Ctx* c, const Param* P, const void* key) {
    init(c, P);
    tsrl::Wiped<uint8_t, T::kBlockBytes> block;
    std::memset(block.data(), 0, block.bytes());
    if (P->key_length > 0) std::memcpy(block.data(), key, P->key_length);
    return update(c, block.data(), block.bytes());
  }

  static int final(unsigned char* md, Ctx* c) {
    c->f[0] = static_cast<Word>(~Word{0});
    std::memset(c->buf + c->buflen, 0, T::kBlockBytes - c->buflen);
    compress(c, c->buf, c->buflen);
    if (c->outlen % kWordBytes == 0) {
      for (size_t i = 0; i < c->outlen / kWordBytes; ++i) T::store(md + kWordBytes * i, c->h[i]);
    } else {
      tsrl::Wiped<unsigned char, T::kOutBytes> out;
      for (size_t i = 0; i < 8; ++i) T::store(out.data() + kWordBytes * i, c->h[i]);
      std::memcpy(md, out.data(), c->outlen);
    }
    TESSREL_cleanse(c, sizeof(*c));
    return 1;
  }
};

}  // namespace tsrl::blake2
