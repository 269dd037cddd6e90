// SipHash-c-d, following the designers' paper: four 64-bit words of state, c SipRounds per
// 8-byte message word, d per finalisation, and the 128-bit-output tweaks 0xee and 0xdd.
//
// Constant time: additions, XORs and fixed rotations only.
#include "internal/siphash.h"

#include <cstring>

#include "internal/byte_order.h"
#include "internal/wiped.h"

namespace {

// "somepseudorandomlygeneratedbytes", the paper's initialisation constants.
constexpr uint64_t kC[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                            0x7465646279746573ULL};

// n has to lie between 1 and 63, since a shift by 64 is undefined; sip_round passes 13, 16, 17, 21
// and 32.
constexpr uint64_t rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

using tsrl::bytes::load_le64;
using tsrl::bytes::store_le64;

inline void sip_round(uint64_t v[4]) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

// The word enters v[3] before the rounds and v[0] after them, so m must be the same complete word
// at both ends: SipHash_Update passes message words, SipHash_Final the padded last one.
inline void absorb(uint64_t v[4], uint64_t m, uint32_t rounds) {
  v[3] ^= m;
  for (uint32_t i = 0; i < rounds; ++i) sip_round(v);
  v[0] ^= m;
}

}  // namespace

size_t SipHash_ctx_size() { return sizeof(SIPHASH); }

size_t SipHash_hash_size(const SIPHASH* ctx) { return ctx->hash_size; }

// A size of 0 selects 16 bytes; anything but 8 or 16 is refused. After SipHash_Init a change of
// size toggles the 0xee mark in s[1], so going from 16 to 8 and back restores the state. Before
// Init the toggle has no lasting effect, because Init rebuilds s from the key and the stored size.
int SipHash_set_hash_size(SIPHASH* ctx, size_t hash_size) {
  if (hash_size == 0) hash_size = SIPHASH_MAX_DIGEST_SIZE;
  if (hash_size != SIPHASH_MIN_DIGEST_SIZE && hash_size != SIPHASH_MAX_DIGEST_SIZE) return 0;
  if (ctx->hash_size == 0) ctx->hash_size = SIPHASH_MAX_DIGEST_SIZE;
  if (hash_size != ctx->hash_size) {
    ctx->s[1] ^= 0xee;
    ctx->hash_size = static_cast<uint32_t>(hash_size);
  }
  return 1;
}

int SipHash_Init(SIPHASH* ctx, const unsigned char key[16], int crounds, int drounds) {
  // The stored size is read here, so hash_size must be zero or a chosen size on entry, not
  // uninitialised memory.
  if (ctx->hash_size == 0) ctx->hash_size = SIPHASH_MAX_DIGEST_SIZE;
  ctx->c_rounds = crounds == 0 ? SIPHASH_C_ROUNDS : static_cast<uint32_t>(crounds);
  ctx->d_rounds = drounds == 0 ? SIPHASH_D_ROUNDS : static_cast<uint32_t>(drounds);
  const uint64_t k0 = load_le64(key), k1 = load_le64(key + 8);
  ctx->s[0] = k0 ^ kC[0];
  ctx->s[1] = k1 ^ kC[1];
  ctx->s[2] = k0 ^ kC[2];
  ctx->s[3] = k1 ^ kC[3];
  ctx->leftover_len = 0;
  ctx->total_len = 0;
  if (ctx->hash_size == SIPHASH_MAX_DIGEST_SIZE) ctx->s[1] ^= 0xee;
  return 1;
}

void SipHash_Update(SIPHASH* ctx, const unsigned char* in, size_t inlen) {
  ctx->total_len += inlen;
  if (inlen == 0) return;  // in may be null then
  uint64_t v[4] = {ctx->s[0], ctx->s[1], ctx->s[2], ctx->s[3]};
  if (ctx->leftover_len != 0) {
    const size_t room = SIPHASH_BLOCK_SIZE - ctx->leftover_len;
    // Too little for a full word: the bytes are only stored, and s needs no write-back because v
    // is still unchanged.
    if (inlen < room) {
      std::memcpy(ctx->leftover + ctx->leftover_len, in, inlen);
      ctx->leftover_len += static_cast<uint32_t>(inlen);
      return;
    }
    std::memcpy(ctx->leftover + ctx->leftover_len, in, room);
    absorb(v, load_le64(ctx->leftover), ctx->c_rounds);
    in += room;
    inlen -= room;
  }
  for (; inlen >= SIPHASH_BLOCK_SIZE; in += SIPHASH_BLOCK_SIZE, inlen -= SIPHASH_BLOCK_SIZE)
    absorb(v, load_le64(in), ctx->c_rounds);
  std::memcpy(ctx->leftover, in, inlen);
  ctx->leftover_len = static_cast<uint32_t>(inlen);
  for (int i = 0; i < 4; ++i) ctx->s[i] = v[i];
  TESSREL_cleanse(v, sizeof(v));
}

int SipHash_Final(SIPHASH* ctx, unsigned char* out, size_t outlen) {
  if (ctx->c_rounds == 0 || outlen == 0 || outlen != ctx->hash_size) return 0;
  // The top byte is the total length modulo 256 and the low bytes are the leftovers. After 11
  // bytes, 3 are left over, so b is 0x0b in the top byte, zeros, then those 3 in little-endian
  // order.
  uint64_t b = ctx->total_len << 56;
  for (uint32_t i = 0; i < ctx->leftover_len; ++i) b |= uint64_t{ctx->leftover[i]} << (8 * i);
  // The rounds run on a copy, so ctx keeps its state and the same tag can be produced again.
  tsrl::Wiped<uint64_t, 4> v;
  for (int i = 0; i < 4; ++i) v[i] = ctx->s[i];
  absorb(v.data(), b, ctx->c_rounds);
  v[2] ^= ctx->hash_size == SIPHASH_MAX_DIGEST_SIZE ? 0xee : 0xff;
  for (uint32_t i = 0; i < ctx->d_rounds; ++i) sip_round(v.data());
  store_le64(out, v[0] ^ v[1] ^ v[2] ^ v[3]);
  if (ctx->hash_size == SIPHASH_MAX_DIGEST_SIZE) {
    v[1] ^= 0xdd;
    for (uint32_t i = 0; i < ctx->d_rounds; ++i) sip_round(v.data());
    store_le64(out + 8, v[0] ^ v[1] ^ v[2] ^ v[3]);
  }
  return 1;
}
