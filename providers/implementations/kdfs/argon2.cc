// "ARGON2D", "ARGON2I" and "ARGON2ID": the memory-hard password hash of RFC 9106, all hashing
// through the provider's BLAKE2b. The memory is filled on the calling task, segment after segment
// (pass, slice, lane); a request for more than one thread is refused before anything is allocated.
//
// Argon2d and the second half of Argon2id pick reference blocks from memory contents, so their
// memory access pattern depends on the password: that is the algorithm (RFC 9106 section 3.4.1.1),
// not a lapse in constant-time discipline.
#include "internal/argon2.h"

#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/byte_order.h"
#include "internal/cpucap.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::argon2::Block;
using tsrl::argon2::FillBlockFn;
using tsrl::argon2::kBlockBytes;
using tsrl::argon2::kBlockWords;
using tsrl::argon2::Lookahead;
using tsrl::argon2::WorkBlocks;

constexpr uint32_t kSyncPoints = 4;  // slices per pass
constexpr uint32_t kPrehashBytes = 64, kPrehashSeedBytes = 72;
constexpr uint32_t kAddressesInBlock = 128;
constexpr uint32_t kDefaultOutLen = 64, kDefaultT = 3, kDefaultM = 8, kDefaultLanes = 1,
                   kDefaultThreads = 1, kDefaultVersion = 0x13;
constexpr uint32_t kMinOutLen = 4, kMinSalt = 8, kMinT = 1, kMinMemory = 8, kMaxLanes = 0xFFFFFF,
                   kMaxThreads = 0xFFFFFF;
constexpr uint32_t kVersion10 = 0x10, kVersion13 = 0x13;

enum Argon2Type : uint32_t { kArgon2d = 0, kArgon2i = 1, kArgon2id = 2 };

struct PROV_ARGON2_CTX {
  uint32_t outlen;
  tsrl::SecretBuf pwd;  // each at most 2^32 - 1 bytes
  tsrl::SecretBuf salt;
  tsrl::SecretBuf secret;
  tsrl::SecretBuf ad;
  uint32_t t_cost;
  uint32_t m_cost;
  uint32_t lanes;
  uint32_t threads;
  uint32_t version;
  uint32_t early_clean;
  uint32_t type;
  Block* memory;
  uint32_t passes;
  uint32_t memory_blocks;
  uint32_t segment_length;
  uint32_t lane_length;
  TSRL_LIB_CTX* libctx;
  EVP_MD* md;
  EVP_MAC* mac;
  char* propq;
};

using tsrl::bytes::load_le64;
using tsrl::bytes::store_le32;
using tsrl::bytes::store_le64;

void load_block(Block* dst, const unsigned char* src) {
  for (uint32_t i = 0; i < kBlockWords; ++i) dst->v[i] = load_le64(src + 8 * i);
}

void store_block(unsigned char* dst, const Block* src) {
  for (uint32_t i = 0; i < kBlockWords; ++i) store_le64(dst + 8 * i, src->v[i]);
}

inline uint64_t rotr64(uint64_t w, unsigned c) { return (w >> c) | (w << (64 - c)); }

// The BLAKE2b addition with the multiplicative term of Argon2 (RFC 9106 section 3.6).
inline uint64_t fBlaMka(uint64_t x, uint64_t y) {
  constexpr uint64_t m = 0xFFFFFFFFu;
  return x + y + 2 * ((x & m) * (y & m));
}

#define ARGON2_G(a, b, c, d) \
  do {                       \
    a = fBlaMka(a, b);       \
    d = rotr64(d ^ a, 32);   \
    c = fBlaMka(c, d);       \
    b = rotr64(b ^ c, 24);   \
    a = fBlaMka(a, b);       \
    d = rotr64(d ^ a, 16);   \
    c = fBlaMka(c, d);       \
    b = rotr64(b ^ c, 63);   \
  } while (0)

#define ARGON2_P(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15) \
  do {                                                                                 \
    ARGON2_G(v0, v4, v8, v12);                                                         \
    ARGON2_G(v1, v5, v9, v13);                                                         \
    ARGON2_G(v2, v6, v10, v14);                                                        \
    ARGON2_G(v3, v7, v11, v15);                                                        \
    ARGON2_G(v0, v5, v10, v15);                                                        \
    ARGON2_G(v1, v6, v11, v12);                                                        \
    ARGON2_G(v2, v7, v8, v13);                                                         \
    ARGON2_G(v3, v4, v9, v14);                                                         \
  } while (0)

// Compression G (RFC 9106 section 3.5) on 64-bit words, each application of P written out.
void fill_block_int(const Block* prev, const Block* ref, Block* next, bool with_xor, WorkBlocks* w,
                    const Lookahead* ahead) {
  uint64_t* r = w->r.v;
  uint64_t* t = w->t.v;
  for (uint32_t i = 0; i < kBlockWords; ++i) r[i] = prev->v[i] ^ ref->v[i];
  if (with_xor) {
    for (uint32_t i = 0; i < kBlockWords; ++i) t[i] = r[i] ^ next->v[i];
  } else {
    std::memcpy(t, r, kBlockBytes);
  }
  // Rows: 16 consecutive words each.
  for (uint32_t i = 0; i < 8; ++i) {
    uint64_t* q = r + 16 * i;
    ARGON2_P(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[8], q[9], q[10], q[11], q[12], q[13],
             q[14], q[15]);
  }
  // Columns: word pairs 2c, 2c + 1 of every row.
  for (uint32_t i = 0; i < 8; ++i) {
    uint64_t* q = r + 2 * i;
    ARGON2_P(q[0], q[1], q[16], q[17], q[32], q[33], q[48], q[49], q[64], q[65], q[80], q[81],
             q[96], q[97], q[112], q[113]);
    if (i == 0 && ahead != nullptr) ahead->fn(ahead, t[0] ^ r[0]);
  }
  for (uint32_t i = 0; i < kBlockWords; ++i) next->v[i] = t[i] ^ r[i];
}

#undef ARGON2_P
#undef ARGON2_G

// One BLAKE2b of the given output length (at most 64) over LE32 prefix (when given) and data.
[[nodiscard]] int blake2b_sized(const EVP_MD* md, unsigned char* out, size_t outlen,
                                const unsigned char* prefix, const void* in, size_t inlen) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return 0;
  auto done = tsrl::scope_exit([&] { EVP_MD_CTX_free(mctx); });
  size_t size = outlen;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_end()};
  return EVP_DigestInit_ex2(mctx, md, params) == 1 &&
         (prefix == nullptr || EVP_DigestUpdate(mctx, prefix, 4) == 1) &&
         EVP_DigestUpdate(mctx, in, inlen) == 1 && EVP_DigestFinal_ex(mctx, out, nullptr) == 1;
}

// The variable-length hash H' (RFC 9106 section 3.3).
[[nodiscard]] int blake2b_long(const EVP_MD* md, unsigned char* out, size_t outlen, const void* in,
                               size_t inlen) {
  if (out == nullptr || outlen == 0 || outlen > 0xFFFFFFFFu) return 0;
  unsigned char len[4];
  store_le32(len, static_cast<uint32_t>(outlen));
  if (outlen <= 64) return blake2b_sized(md, out, outlen, len, in, inlen);
  tsrl::Wiped<unsigned char, 64> v, prev;
  if (!blake2b_sized(md, v, 64, len, in, inlen)) return 0;
  std::memcpy(out, v, 32);
  out += 32;
  size_t remaining = outlen - 32;
  while (remaining > 64) {
    std::memcpy(prev, v, 64);
    if (!blake2b_sized(md, v, 64, nullptr, prev, 64)) return 0;
    std::memcpy(out, v, 32);
    out += 32;
    remaining -= 32;
  }
  std::memcpy(prev, v, 64);
  return blake2b_sized(md, out, remaining, nullptr, prev, 64);
}

// Gives the next block of pseudo-random addresses: Z's counter goes up and A = G(0, G(0, Z)).
void next_addresses(FillBlockFn fill_block, Block* address, Block* input, const Block* zero,
                    WorkBlocks* w) {
  ++input->v[6];
  fill_block(zero, input, address, false, w, nullptr);
  fill_block(zero, address, address, false, w, nullptr);
}

// Index of the reference block within its lane (RFC 9106 section 3.4.1.2).
uint32_t index_alpha(const PROV_ARGON2_CTX* ctx, uint32_t pass, uint32_t slice, uint32_t index,
                     uint32_t pseudo_rand, bool same_lane) {
  uint32_t area;
  if (pass == 0) {
    if (slice == 0)
      area = index - 1;
    else if (same_lane)
      area = slice * ctx->segment_length + index - 1;
    else
      area = slice * ctx->segment_length - (index == 0 ? 1 : 0);
  } else if (same_lane) {
    area = ctx->lane_length - ctx->segment_length + index - 1;
  } else {
    area = ctx->lane_length - ctx->segment_length - (index == 0 ? 1 : 0);
  }
  uint64_t rel = pseudo_rand;
  rel = (rel * rel) >> 32;
  rel = area - 1 - ((uint64_t{area} * rel) >> 32);
  uint64_t start = 0;
  if (pass != 0) start = slice == kSyncPoints - 1 ? 0 : (slice + 1) * ctx->segment_length;
  return static_cast<uint32_t>((start + rel) % ctx->lane_length);
}

// The reference block for index i of segment (pass, slice, lane) chosen by a pseudo-random word.
const Block* reference_block(const PROV_ARGON2_CTX* ctx, uint32_t pass, uint32_t slice,
                             uint32_t lane, uint32_t i, uint64_t pseudo_rand) {
  uint64_t ref_lane = (pseudo_rand >> 32) % ctx->lanes;
  if (pass == 0 && slice == 0) ref_lane = lane;
  const uint32_t ref_index =
      index_alpha(ctx, pass, slice, i, static_cast<uint32_t>(pseudo_rand), ref_lane == lane);
  return ctx->memory + ctx->lane_length * ref_lane + ref_index;
}

// Asks for the cache lines of a block that is about to be read; it changes nothing but timing.
void prefetch_block(const Block* b) {
  for (uint32_t k = 0; k < kBlockBytes; k += 64)
    __builtin_prefetch(reinterpret_cast<const unsigned char*>(b) + k);
}

// Data-dependent addressing: the block being made chooses the next one's reference.
struct RefLookahead : Lookahead {
  const PROV_ARGON2_CTX* ctx;
  uint32_t pass, slice, lane, next_index;
};

void prefetch_next_reference(const Lookahead* self, uint64_t word0) {
  const auto* a = static_cast<const RefLookahead*>(self);
  prefetch_block(reference_block(a->ctx, a->pass, a->slice, a->lane, a->next_index, word0));
}

void fill_segment(const PROV_ARGON2_CTX* ctx, FillBlockFn fill_block, uint32_t pass, uint32_t lane,
                  uint32_t slice, WorkBlocks* w, Block* address, Block* input, const Block* zero) {
  const bool data_independent =
      ctx->type == kArgon2i || (ctx->type == kArgon2id && pass == 0 && slice < kSyncPoints / 2);
  if (data_independent) {
    std::memset(input, 0, sizeof(*input));
    input->v[0] = pass;
    input->v[1] = lane;
    input->v[2] = slice;
    input->v[3] = ctx->memory_blocks;
    input->v[4] = ctx->passes;
    input->v[5] = ctx->type;
  }
  uint32_t start = 0;
  if (pass == 0 && slice == 0) {
    start = 2;
    if (data_independent) next_addresses(fill_block, address, input, zero, w);
  }
  const bool with_xor = ctx->version != kVersion10 && pass != 0;
  RefLookahead ahead;
  ahead.fn = prefetch_next_reference;
  ahead.ctx = ctx;
  ahead.pass = pass;
  ahead.slice = slice;
  ahead.lane = lane;
  const uint32_t first = lane * ctx->lane_length + slice * ctx->segment_length;
  for (uint32_t i = start; i < ctx->segment_length; ++i) {
    const uint32_t curr = first + i;
    // The first block of a lane follows the lane's last one.
    const uint32_t prev = slice == 0 && i == 0 ? curr + ctx->lane_length - 1 : curr - 1;
    const bool last = i + 1 == ctx->segment_length;
    uint64_t pseudo_rand;
    if (data_independent) {
      if (i % kAddressesInBlock == 0) next_addresses(fill_block, address, input, zero, w);
      pseudo_rand = address->v[i % kAddressesInBlock];
      if (!last && (i + 1) % kAddressesInBlock != 0)
        prefetch_block(reference_block(ctx, pass, slice, lane, i + 1,
                                       address->v[(i + 1) % kAddressesInBlock]));
    } else {
      pseudo_rand = ctx->memory[prev].v[0];
    }
    // In later passes the next block's old contents are read too: they were last touched a
    // whole pass ago.
    if (with_xor && !last) prefetch_block(ctx->memory + curr + 1);
    ahead.next_index = i + 1;
    const Block* ref = reference_block(ctx, pass, slice, lane, i, pseudo_rand);
    fill_block(ctx->memory + prev, ref, ctx->memory + curr, with_xor, w,
               data_independent || last ? nullptr : &ahead);
  }
}

void kdf_argon2_init(PROV_ARGON2_CTX* ctx, uint32_t type) {
  ctx->outlen = kDefaultOutLen;
  ctx->t_cost = kDefaultT;
  ctx->m_cost = kDefaultM;
  ctx->lanes = kDefaultLanes;
  ctx->threads = kDefaultThreads;
  ctx->version = kDefaultVersion;
  ctx->early_clean = 0;
  ctx->type = type;
}

PROV_ARGON2_CTX* argon2_new(void* provctx, uint32_t type) {
  auto* ctx = tsrl::new_record<PROV_ARGON2_CTX>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  kdf_argon2_init(ctx, type);
  return ctx;
}

void* kdf_argon2d_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  PROV_ARGON2_CTX* ctx = argon2_new(provctx, kArgon2d);
  return ctx != nullptr ? ctx : TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
}

void* kdf_argon2i_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  PROV_ARGON2_CTX* ctx = argon2_new(provctx, kArgon2i);
  return ctx != nullptr ? ctx : TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
}

void* kdf_argon2id_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  PROV_ARGON2_CTX* ctx = argon2_new(provctx, kArgon2id);
  return ctx != nullptr ? ctx : TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
}

void kdf_argon2_release(PROV_ARGON2_CTX* ctx) {
  EVP_MD_free(ctx->md);
  EVP_MAC_free(ctx->mac);
  TSRL_free(ctx->propq);
}

void kdf_argon2_free(void* vctx) {
  auto* ctx = static_cast<PROV_ARGON2_CTX*>(vctx);
  if (ctx == nullptr) return;
  kdf_argon2_release(ctx);
  tsrl::free_record(ctx);
}

void kdf_argon2_reset(void* vctx) {
  auto* ctx = static_cast<PROV_ARGON2_CTX*>(vctx);
  TSRL_LIB_CTX* libctx = ctx->libctx;
  const uint32_t type = ctx->type;
  kdf_argon2_release(ctx);
  tsrl::renew_record(ctx);
  ctx->libctx = libctx;
  kdf_argon2_init(ctx, type);
}

int kdf_argon2_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return -2;
}

// Lengths are hashed as 32-bit numbers, so no input may be longer than 2^32 - 1 bytes.
constexpr bool fits_u32(size_t n) {
  if constexpr (sizeof(size_t) > sizeof(uint32_t)) return n <= 0xFFFFFFFFu;
  return true;
}

// Replaces a held octet buffer with the entry's value; an entry without data fails.
int set_octets(const TSRL_PARAM* p, tsrl::SecretBuf& buf) {
  return p->data != nullptr && fits_u32(p->data_size) && buf.set_octets(p);
}

int kdf_argon2_ctx_set_salt(PROV_ARGON2_CTX* ctx, const TSRL_PARAM* p) {
  if (!set_octets(p, ctx->salt)) return 0;
  if (ctx->salt.size() < kMinSalt) {
    ctx->salt.reset();
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH, "min: %u", kMinSalt);
  }
  return 1;
}

int kdf_argon2_ctx_set_out_length(PROV_ARGON2_CTX* ctx, uint32_t outlen) {
  if (outlen < kMinOutLen)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH, "min: %u", kMinOutLen);
  ctx->outlen = outlen;
  return 1;
}

int kdf_argon2_ctx_set_t_cost(PROV_ARGON2_CTX* ctx, uint32_t t) {
  if (t < kMinT)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_ITERATION_COUNT, "min: %u", kMinT);
  ctx->t_cost = t;
  return 1;
}

int kdf_argon2_ctx_set_threads(PROV_ARGON2_CTX* ctx, uint32_t threads) {
  if (threads < 1)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_THREAD_POOL_SIZE, "min threads: %u", 1u);
  if (threads > kMaxThreads)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_THREAD_POOL_SIZE, "max threads: %u",
                          kMaxThreads);
  ctx->threads = threads;
  return 1;
}

int kdf_argon2_ctx_set_lanes(PROV_ARGON2_CTX* ctx, uint32_t lanes) {
  if (lanes > kMaxLanes)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER, "max lanes: %u",
                          kMaxLanes);
  if (lanes < 1)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER, "min lanes: %u", 1u);
  ctx->lanes = lanes;
  return 1;
}

int kdf_argon2_ctx_set_m_cost(PROV_ARGON2_CTX* ctx, uint32_t m) {
  if (m < kMinMemory)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_MEMORY_SIZE, "min: %u", kMinMemory);
  ctx->m_cost = m;
  return 1;
}

int kdf_argon2_ctx_set_version(PROV_ARGON2_CTX* ctx, uint32_t version) {
  if (version != kVersion10 && version != kVersion13)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_MODE, "invalid Argon2 version");
  ctx->version = version;
  return 1;
}

int kdf_argon2_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_ARGON2_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate_const(params, "pass")) != nullptr && !set_octets(p, ctx->pwd))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "salt")) != nullptr && !kdf_argon2_ctx_set_salt(ctx, p))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "secret")) != nullptr && !set_octets(p, ctx->secret))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "ad")) != nullptr && !set_octets(p, ctx->ad)) return 0;
  struct {
    const char* key;
    int (*set)(PROV_ARGON2_CTX*, uint32_t);
  } const numbers[] = {
      {"size", kdf_argon2_ctx_set_out_length},
      {"iter", kdf_argon2_ctx_set_t_cost},
      {"threads", kdf_argon2_ctx_set_threads},
      {"lanes", kdf_argon2_ctx_set_lanes},
      {"memcost", kdf_argon2_ctx_set_m_cost},
      {"early_clean",
       [](PROV_ARGON2_CTX* c, uint32_t v) {
         c->early_clean = v != 0 ? 1 : 0;
         return 1;
       }},
      {"version", kdf_argon2_ctx_set_version},
  };
  for (const auto& n : numbers) {
    if ((p = TSRL_PARAM_locate_const(params, n.key)) == nullptr) continue;
    uint32_t v = 0;
    if (!TSRL_PARAM_get_uint32(p, &v) || !n.set(ctx, v)) return 0;
  }
  if ((p = TSRL_PARAM_locate_const(params, "properties")) != nullptr) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
    TSRL_free(ctx->propq);
    ctx->propq = nullptr;
    if (p->data != nullptr &&
        (ctx->propq = TSRL_strdup(static_cast<const char*>(p->data))) == nullptr)
      return 0;
    // The next derivation fetches both under the new query.
    EVP_MD_free(ctx->md);
    ctx->md = nullptr;
    EVP_MAC_free(ctx->mac);
    ctx->mac = nullptr;
  }
  return 1;
}

// H0 (RFC 9106 section 3.2) over the parameters and inputs; with early clean the password and
// the secret are spent here.
[[nodiscard]] int initial_hash(unsigned char* h0, PROV_ARGON2_CTX* ctx) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return 0;
  auto done = tsrl::scope_exit([&] { EVP_MD_CTX_free(mctx); });
  if (EVP_DigestInit_ex(mctx, ctx->md, nullptr) != 1) return 0;
  unsigned char v[4];
  auto u32 = [&](uint32_t x) {
    store_le32(v, x);
    return EVP_DigestUpdate(mctx, v, 4) == 1;
  };
  auto bytes = [&](const tsrl::SecretBuf& b) {
    const auto n = static_cast<uint32_t>(b.size());
    return u32(n) && (!b.held() || n == 0 || EVP_DigestUpdate(mctx, b.data(), n) == 1);
  };
  if (!u32(ctx->lanes) || !u32(ctx->outlen) || !u32(ctx->m_cost) || !u32(ctx->t_cost) ||
      !u32(ctx->version) || !u32(ctx->type) || !bytes(ctx->pwd))
    return 0;
  if (ctx->early_clean) ctx->pwd.wipe_to_empty();
  if (!bytes(ctx->salt) || !bytes(ctx->secret)) return 0;
  if (ctx->early_clean) ctx->secret.wipe_to_empty();
  return bytes(ctx->ad) && EVP_DigestFinal_ex(mctx, h0, nullptr) == 1;
}

[[nodiscard]] int initialize(PROV_ARGON2_CTX* ctx, size_t bytes) {
  ctx->memory = static_cast<Block*>(
      ctx->type == kArgon2d ? TSRL_zalloc(bytes) : CRYPTO_secure_zalloc(bytes, __FILE__, __LINE__));
  if (ctx->memory == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_MEMORY_SIZE,
                          "cannot allocate required memory");
  return 1;
}

void release_memory(PROV_ARGON2_CTX* ctx, size_t bytes) {
  if (ctx->type == kArgon2d)
    TSRL_clear_free(ctx->memory, bytes);
  else
    CRYPTO_secure_clear_free(ctx->memory, bytes, __FILE__, __LINE__);
  ctx->memory = nullptr;
}

// The first two blocks of every lane: H'(H0 || LE32(index) || LE32(lane)) to 1024 bytes.
[[nodiscard]] int fill_first_blocks(PROV_ARGON2_CTX* ctx, const unsigned char* h0) {
  tsrl::Wiped<unsigned char, kPrehashSeedBytes> seed;
  tsrl::Wiped<unsigned char, kBlockBytes> bytes;
  std::memcpy(seed, h0, kPrehashBytes);
  for (uint32_t l = 0; l < ctx->lanes; ++l) {
    for (uint32_t j = 0; j < 2; ++j) {
      store_le32(seed + kPrehashBytes, j);
      store_le32(seed + kPrehashBytes + 4, l);
      if (!blake2b_long(ctx->md, bytes, kBlockBytes, seed, kPrehashSeedBytes)) return 0;
      load_block(ctx->memory + l * ctx->lane_length + j, bytes);
    }
  }
  return 1;
}

// Memory fill (RFC 9106 section 3.4), strictly in the order pass, slice, lane, index.
void fill_memory_blocks(PROV_ARGON2_CTX* ctx) {
  FillBlockFn fill_block = fill_block_int;
#if TSRL_ARGON2_VECTOR_FILL
  if (tsrl::ppccap() & tsrl::kPpcCapAltivec) fill_block = tsrl::argon2::fill_block_ssse3;
#endif
  tsrl::WipedValue<WorkBlocks> work;
  tsrl::WipedValue<Block> address, input;
  Block zero;
  std::memset(&zero, 0, sizeof(zero));
  for (uint32_t r = 0; r < ctx->passes; ++r)
    for (uint32_t s = 0; s < kSyncPoints; ++s)
      for (uint32_t l = 0; l < ctx->lanes; ++l)
        fill_segment(ctx, fill_block, r, l, s, work.get(), address.get(), input.get(), &zero);
}

// B = XOR of the last block of every lane, hashed with H' into the output.
[[nodiscard]] int finalize(PROV_ARGON2_CTX* ctx, unsigned char* out) {
  tsrl::WipedValue<Block> b;
  tsrl::Wiped<unsigned char, kBlockBytes> bytes;
  std::memcpy(b.get(), ctx->memory + ctx->lane_length - 1, kBlockBytes);
  for (uint32_t l = 1; l < ctx->lanes; ++l) {
    const Block* last = ctx->memory + l * ctx->lane_length + ctx->lane_length - 1;
    for (uint32_t i = 0; i < kBlockWords; ++i) b->v[i] ^= last->v[i];
  }
  store_block(bytes, b.get());
  return blake2b_long(ctx->md, out, ctx->outlen, bytes, kBlockBytes);
}

int kdf_argon2_derive(void* vctx, unsigned char* out, size_t outlen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_ARGON2_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_argon2_set_ctx_params(ctx, params)) return 0;
  if (ctx->mac == nullptr &&
      (ctx->mac = EVP_MAC_fetch(ctx->libctx, "blake2bmac", ctx->propq)) == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_MISSING_MAC, "cannot fetch blake2bmac");
  if (ctx->md == nullptr &&
      (ctx->md = EVP_MD_fetch(ctx->libctx, "blake2b512", ctx->propq)) == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST,
                          "cannot fetch blake2b512");
  if (!ctx->salt.held() || ctx->salt.size() == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SALT);
  if (outlen != ctx->outlen) {
    if (TSRL_PARAM_locate_const(params, "size") != nullptr)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    // A length beyond 32 bits cannot be hashed; it fails as a short one does.
    if (!kdf_argon2_ctx_set_out_length(ctx, fits_u32(outlen) ? static_cast<uint32_t>(outlen) : 0))
      return 0;
  }
  if (ctx->threads > 1)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_THREAD_POOL_SIZE,
                          "requested %u threads, single-threaded mode supported only",
                          ctx->threads);
  if (ctx->m_cost < 8 * uint64_t{ctx->lanes})
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_MEMORY_SIZE,
                          "m_cost must be greater or equal than 8 times the number of lanes");

  // Geometry: m rounded down to a multiple of 4 lanes' worth of segments.
  ctx->segment_length = ctx->m_cost / (kSyncPoints * ctx->lanes);
  ctx->lane_length = ctx->segment_length * kSyncPoints;
  ctx->memory_blocks = ctx->lanes * ctx->lane_length;
  ctx->passes = ctx->t_cost;
  if (uint64_t{ctx->memory_blocks} * kBlockBytes > 0xFFFFFFFFu) return 0;
  const size_t bytes = size_t{ctx->memory_blocks} * kBlockBytes;

  if (!initialize(ctx, bytes)) return 0;
  auto release = tsrl::scope_exit([&] { release_memory(ctx, bytes); });
  tsrl::Wiped<unsigned char, kPrehashBytes> h0;
  if (!initial_hash(h0, ctx) || !fill_first_blocks(ctx, h0)) return 0;
  fill_memory_blocks(ctx);
  return finalize(ctx, out);
}

constexpr TSRL_PARAM kSettable[] = {
    TSRL_KDF_OCTET_PARAM("pass"),
    TSRL_KDF_OCTET_PARAM("salt"),
    TSRL_KDF_OCTET_PARAM("secret"),
    TSRL_KDF_OCTET_PARAM("ad"),
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"iter", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"threads", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"lanes", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"memcost", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"early_clean", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"version", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    TSRL_KDF_UTF8_PARAM("properties"),
    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_argon2_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kdf_argon2_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

// No id 2: an Argon2 context cannot be duplicated.
#define TSRL_ARGON2_FUNCTIONS(newfn)                                                               \
  {                                                                                                \
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, newfn), TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_argon2_free), \
        TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_argon2_reset),                                        \
        TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_argon2_derive),                                      \
        TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_argon2_gettable_ctx_params),            \
        TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_argon2_settable_ctx_params),            \
        TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_argon2_get_ctx_params),                      \
        TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_argon2_set_ctx_params), {                    \
      0, nullptr                                                                                   \
    }                                                                                              \
  }

const TSRL_DISPATCH tsrl_kdf_argon2d_functions[] = TSRL_ARGON2_FUNCTIONS(kdf_argon2d_new);
const TSRL_DISPATCH tsrl_kdf_argon2i_functions[] = TSRL_ARGON2_FUNCTIONS(kdf_argon2i_new);
const TSRL_DISPATCH tsrl_kdf_argon2id_functions[] = TSRL_ARGON2_FUNCTIONS(kdf_argon2id_new);
