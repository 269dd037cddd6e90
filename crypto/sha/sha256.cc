// SHA-224, SHA-256 and SHA-256/192 (FIPS 180-4 sections 5.3.2, 5.3.3, 6.2; NIST SP 800-208).
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_order.h"
#include "internal/md32_common.h"
#include "internal/sha.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::load_be32;
using tsrl::bytes::rotr32;
using tsrl::bytes::store_be32;

// FIPS 180-4 section 4.2.2: the first 32 bits of the fractional parts of the cube roots of the
// first 64 primes.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Initial hash values: SHA-256 (section 5.3.3) and SHA-224 (section 5.3.2).
constexpr uint32_t kIv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kIv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// Section 4.1.2's functions with the rotations nested, rotr(rotr(x, i) ^ x, j) = rotr(x, i + j) ^
// rotr(x, j): where a rotation overwrites its operand (x86), each copy of x saved is an
// instruction.
inline uint32_t big_sigma0(uint32_t x) { return rotr32(rotr32(rotr32(x, 9) ^ x, 11) ^ x, 2); }
inline uint32_t big_sigma1(uint32_t x) { return rotr32(rotr32(rotr32(x, 14) ^ x, 5) ^ x, 6); }
inline uint32_t small_sigma0(uint32_t x) { return rotr32(rotr32(x, 11) ^ x, 7) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr32(rotr32(x, 2) ^ x, 17) ^ (x >> 10); }

// Round t of section 6.2.2 step 3 on working variables held in v[], which rotate by one place per
// round: with R = t mod 8, a is v[(8 - R) % 8], b the next one, and so on. The indices are
// constants after inlining, so v lives in registers. Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)),
// and this round's a ^ b is the next round's b ^ c: `bc` carries it, one operation less a round.
template <size_t R>
[[gnu::always_inline]] inline void round(uint32_t (&v)[8], uint32_t& bc, uint32_t kw) {
  uint32_t& a = v[(8 - R) % 8];
  uint32_t& b = v[(9 - R) % 8];
  uint32_t& d = v[(11 - R) % 8];
  uint32_t& e = v[(12 - R) % 8];
  uint32_t& f = v[(13 - R) % 8];
  uint32_t& g = v[(14 - R) % 8];
  uint32_t& h = v[(15 - R) % 8];
  uint32_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + kw;
  uint32_t ab = a ^ b;
  uint32_t t2 = big_sigma0(a) + (b ^ (ab & bc));
  bc = ab;
  d += t1;
  h = t1 + t2;
}

// Sixteen rounds on the schedule words w[] with the constants from k.
template <size_t... I>
[[gnu::always_inline]] inline void rounds_w(uint32_t (&v)[8], uint32_t& bc, const uint32_t (&w)[16],
                                            const uint32_t* k, std::index_sequence<I...>) {
  (round<I % 8>(v, bc, k[I] + w[I]), ...);
}
// Schedule word I of the next sixteen (section 6.2.2 step 1), in place in the ring of sixteen.
template <size_t I>
[[gnu::always_inline]] inline uint32_t extend(uint32_t (&w)[16]) {
  return w[I] += small_sigma1(w[(I + 14) % 16]) + w[(I + 9) % 16] + small_sigma0(w[(I + 1) % 16]);
}
// Sixteen rounds that each first extend the schedule by the word they take: the schedule's
// operations do not wait on the rounds' chain, so the processor overlaps the two.
template <size_t... I>
[[gnu::always_inline]] inline void rounds_x(uint32_t (&v)[8], uint32_t& bc, uint32_t (&w)[16],
                                            const uint32_t* k, std::index_sequence<I...>) {
  (round<I % 8>(v, bc, k[I] + extend<I>(w)), ...);
}

// Rounds `first` to 63, sixteen at a time, each pass extending the schedule as it goes; one pass
// is the loop's body: a small routine the instruction cache keeps when a message is a block or two
// between other work. Then the feed-forward into h.
[[gnu::always_inline]] inline void finish_rounds(uint32_t* h, uint32_t (&v)[8], uint32_t& bc,
                                                 uint32_t (&w)[16], size_t first) {
  for (size_t t = first; t < 64; t += 16) {
    rounds_x(v, bc, w, kK + t, std::make_index_sequence<16>{});
  }
  // Unrolled: with constant indices v[] stays in registers.
#pragma GCC unroll 8
  for (size_t i = 0; i < 8; ++i) h[i] += v[i];
}

void compress(uint32_t* h, const unsigned char* p, size_t num) {
  uint32_t w[16];
  while (num-- != 0) {
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t v[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    uint32_t bc = v[1] ^ v[2];
    rounds_w(v, bc, w, kK, std::make_index_sequence<16>{});
    finish_rounds(h, v, bc, w, 16);
    p += 64;
  }
}

int init(SHA256_CTX* c, const uint32_t (&iv)[8], uint32_t digest_len) {
  std::memset(c, 0, sizeof(*c));
  std::memcpy(c->h, iv, sizeof(iv));
  c->digest_len = digest_len;
  return 1;
}

}  // namespace

extern "C" {

void sha256_process_blocks(SHA256_CTX* c, const void* in, size_t num) {
  tsrl::md32::page_safe_blocks<64>(static_cast<const unsigned char*>(in), num,
                                   [c](const unsigned char* p, size_t n) { compress(c->h, p, n); });
}

int SHA224_Init(SHA256_CTX* c) { return init(c, kIv224, 28); }
int SHA256_Init(SHA256_CTX* c) { return init(c, kIv256, 32); }
int tsrl_sha256_192_init(SHA256_CTX* c) { return init(c, kIv256, 24); }

int SHA256_Update(SHA256_CTX* c, const void* data, size_t len) {
  tsrl::md32::update(c->bits_lo, c->bits_hi, reinterpret_cast<unsigned char*>(c->block), c->used,
                     data, len,
                     [c](const unsigned char* p, size_t n) { sha256_process_blocks(c, p, n); });
  return 1;
}
int SHA224_Update(SHA256_CTX* c, const void* data, size_t len) {
  return SHA256_Update(c, data, len);
}

// The digest length is one the init functions set (24, 28 or 32). Any other value, reachable
// only by a caller that writes the field, is refused after the padding and the wipe of the
// buffer, with nothing written: a truncation the caller did not choose is no SHA-2 digest.
int SHA256_Final(unsigned char* md, SHA256_CTX* c) {
  tsrl::md32::final_pad<true>(
      c->bits_lo, c->bits_hi, reinterpret_cast<unsigned char*>(c->block), c->used,
      [c](const unsigned char* p, size_t n) { sha256_process_blocks(c, p, n); });
  uint32_t len = c->digest_len;
  if (len != 24 && len != 28 && len != 32) return 0;
  for (uint32_t i = 0; i < len / 4; ++i) store_be32(md + 4 * i, c->h[i]);
  return 1;
}
int SHA224_Final(unsigned char* md, SHA256_CTX* c) { return SHA256_Final(md, c); }

void SHA256_Transform(SHA256_CTX* c, const unsigned char* data) {
  sha256_process_blocks(c, data, 1);
}

// Words 8 to 15 are constants here; with the first pass outside the loop the compiler folds the
// schedule terms they feed. The message arrives as words, with no byte order to undo.
void sha256_compress_final32(uint32_t* h, const uint32_t* m) {
  uint32_t w[16] = {m[0],        m[1], m[2], m[3], m[4], m[5], m[6], m[7],
                    0x80000000u, 0,    0,    0,    0,    0,    0,    (64 + 32) * 8};
  uint32_t v[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
  uint32_t bc = v[1] ^ v[2];
  rounds_w(v, bc, w, kK, std::make_index_sequence<16>{});
  rounds_x(v, bc, w, kK + 16, std::make_index_sequence<16>{});
  finish_rounds(h, v, bc, w, 32);
}

}  // extern "C"
