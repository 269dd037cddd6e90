// BLAKE2b (RFC 7693): 64-bit words, 128-byte blocks, twelve rounds, outputs of 1 to 64 bytes.
#include <cstring>

#include "internal/blake2.h"
#include "internal/byteorder.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::load_le64;
using tsrl::bytes::rotr64;
using tsrl::bytes::store_le64;

// RFC 7693 section 2.6: the SHA-512 initial value.
constexpr uint64_t kIV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                             0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                             0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// RFC 7693 section 2.7; rounds 10 and 11 use rows 0 and 1 again.
constexpr uint8_t kSigma[10][16] = {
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

// The mixing function G (RFC 7693 section 3.1) with rotations 32, 24, 16 and 63.
[[gnu::always_inline]] inline void g(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t x,
                                     uint64_t y) {
  a = a + b + x;
  d = rotr64(d ^ a, 32);
  c = c + d;
  b = rotr64(b ^ c, 24);
  a = a + b + y;
  d = rotr64(d ^ a, 16);
  c = c + d;
  b = rotr64(b ^ c, 63);
}

template <int R>
[[gnu::always_inline]] inline void round(uint64_t* v, const uint64_t* m) {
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

// The compression function F over len bytes: whole 128-byte blocks, or one last block of
// fewer bytes (zero-padded by the caller), which advances the counter only by its real length.
// A length of 0 still compresses one block (the empty message).
void blake2b_compress(BLAKE2B_CTX* c, const uint8_t* blocks, size_t len) {
  const uint64_t inc = len < BLAKE2B_BLOCKBYTES ? len : BLAKE2B_BLOCKBYTES;
  uint64_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = c->h[i];
  uint64_t t0 = c->t[0], t1 = c->t[1];
  const uint64_t f0 = c->f[0], f1 = c->f[1];
  do {
    t0 += inc;
    if (t0 < inc) ++t1;
    uint64_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le64(blocks + 8 * i);
    uint64_t v[16] = {h[0],        h[1],        h[2],        h[3],       h[4],   h[5],
                      h[6],        h[7],        kIV[0],      kIV[1],     kIV[2], kIV[3],
                      kIV[4] ^ t0, kIV[5] ^ t1, kIV[6] ^ f0, kIV[7] ^ f1};
    round<0>(v, m);
    round<1>(v, m);
    round<2>(v, m);
    round<3>(v, m);
    round<4>(v, m);
    round<5>(v, m);
    round<6>(v, m);
    round<7>(v, m);
    round<8>(v, m);
    round<9>(v, m);
    round<10>(v, m);
    round<11>(v, m);
    for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
    blocks += inc;
    len -= static_cast<size_t>(inc);
  } while (len > 0);
  for (int i = 0; i < 8; ++i) c->h[i] = h[i];
  c->t[0] = t0;
  c->t[1] = t1;
}

}  // namespace

void tsrl_blake2b_param_init(BLAKE2B_PARAM* P) {
  std::memset(P, 0, sizeof(*P));
  P->digest_length = BLAKE2B_OUTBYTES;
  P->fanout = 1;
  P->depth = 1;
}

void tsrl_blake2b_param_set_digest_length(BLAKE2B_PARAM* P, uint8_t outlen) {
  P->digest_length = outlen;
}

void tsrl_blake2b_param_set_key_length(BLAKE2B_PARAM* P, uint8_t keylen) { P->key_length = keylen; }

void tsrl_blake2b_param_set_personal(BLAKE2B_PARAM* P, const uint8_t* personal, size_t len) {
  if (len > 0) std::memcpy(P->personal, personal, len);
  std::memset(P->personal + len, 0, BLAKE2B_PERSONALBYTES - len);
}

void tsrl_blake2b_param_set_salt(BLAKE2B_PARAM* P, const uint8_t* salt, size_t len) {
  if (len > 0) std::memcpy(P->salt, salt, len);
  std::memset(P->salt + len, 0, BLAKE2B_SALTBYTES - len);
}

int tsrl_blake2b_init(BLAKE2B_CTX* c, const BLAKE2B_PARAM* P) {
  const auto* p = reinterpret_cast<const unsigned char*>(P);
  std::memset(c, 0, sizeof(*c));
  for (int i = 0; i < 8; ++i) c->h[i] = kIV[i] ^ load_le64(p + 8 * i);
  c->outlen = P->digest_length;
  return 1;
}

int tsrl_blake2b_init_key(BLAKE2B_CTX* c, const BLAKE2B_PARAM* P, const void* key) {
  tsrl_blake2b_init(c, P);
  tsrl::Wiped<uint8_t, BLAKE2B_BLOCKBYTES> block;
  std::memset(block.data(), 0, block.bytes());
  if (P->key_length > 0) std::memcpy(block.data(), key, P->key_length);
  return tsrl_blake2b_update(c, block.data(), block.bytes());
}

int tsrl_blake2b_update(BLAKE2B_CTX* c, const void* data, size_t datalen) {
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t fill = BLAKE2B_BLOCKBYTES - c->buflen;
  if (datalen > fill) {
    if (c->buflen != 0) {
      std::memcpy(c->buf + c->buflen, in, fill);
      blake2b_compress(c, c->buf, BLAKE2B_BLOCKBYTES);
      c->buflen = 0;
      in += fill;
      datalen -= fill;
    }
    if (datalen > BLAKE2B_BLOCKBYTES) {
      // Keep the last block, full or not, for the final.
      size_t keep = datalen % BLAKE2B_BLOCKBYTES;
      if (keep == 0) keep = BLAKE2B_BLOCKBYTES;
      blake2b_compress(c, in, datalen - keep);
      in += datalen - keep;
      datalen = keep;
    }
  }
  if (datalen > 0) std::memcpy(c->buf + c->buflen, in, datalen);
  c->buflen += datalen;
  return 1;
}

int tsrl_blake2b_final(unsigned char* md, BLAKE2B_CTX* c) {
  c->f[0] = ~uint64_t{0};
  std::memset(c->buf + c->buflen, 0, BLAKE2B_BLOCKBYTES - c->buflen);
  blake2b_compress(c, c->buf, c->buflen);
  if (c->outlen % 8 == 0) {
    for (size_t i = 0; i < c->outlen / 8; ++i) store_le64(md + 8 * i, c->h[i]);
  } else {
    tsrl::Wiped<unsigned char, BLAKE2B_OUTBYTES> out;
    for (size_t i = 0; i < 8; ++i) store_le64(out.data() + 8 * i, c->h[i]);
    std::memcpy(md, out.data(), c->outlen);
  }
  TESSREL_cleanse(c, sizeof(*c));
  return 1;
}
