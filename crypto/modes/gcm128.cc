// GCM (NIST SP 800-38D) over any 128-bit block cipher. GHASH runs in constant time: with the
// vector unit, by permutes of the key's multiples held in registers (gcm_vperm.cc); without it,
// by carry-less products made of integer multiplications of sparse operands. The 4-bit routines
// with their 16-entry table serve POLYVAL, whose callers keep a table of their own.
//
// The 4-bit routines are not constant time: their look-ups are indexed by nibbles of the hashed
// data. Building their table from the hash key is: it takes fixed indices only.
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/cpucap.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::load_be32;
using tsrl::bytes::load_be64;
using tsrl::bytes::store_be32;
using tsrl::bytes::store_be64;
using tsrl::modes::Cipher;
using tsrl::modes::kGcmMaxAad;
using tsrl::modes::kGcmMaxMessage;
using tsrl::modes::kGhashChunk;
using tsrl::modes::xor16;

// Folds the four bits shifted out of the low end back in with the GCM polynomial.
constexpr std::array<uint32_t, 16> make_rem_4bit() {
  std::array<uint32_t, 16> r{};
  for (unsigned i = 0; i < 16; ++i) {
    uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b)
      if (i >> b & 1) v ^= 0xE100u >> (3 - b);
    r[i] = v << 16;
  }
  return r;
}
constexpr std::array<uint32_t, 16> rem_4bit = make_rem_4bit();
static_assert(rem_4bit[1] == 0x1C20u << 16 && rem_4bit[8] == 0xE100u << 16 &&
              rem_4bit[15] == 0xB5E0u << 16);

void gcm_init_4bit(tsrl_u128 Htable[16], const uint64_t H[2]) {
  tsrl_u128 v = {H[0], H[1]};
  auto halve = [&v] {
    const uint64_t t = 0xE1000000u & tsrl::ct::lsb_mask(v.lo);
    v.lo = (v.hi << 63) | (v.lo >> 1);
    v.hi = (v.hi >> 1) ^ (t << 32);
  };
  Htable[0] = {0, 0};
  Htable[8] = v;
  halve();
  Htable[4] = v;
  halve();
  Htable[2] = v;
  halve();
  Htable[1] = v;
  auto sum = [](tsrl_u128 a, tsrl_u128 b) { return tsrl_u128{a.hi ^ b.hi, a.lo ^ b.lo}; };
  Htable[3] = sum(Htable[1], Htable[2]);
  Htable[5] = sum(Htable[4], Htable[1]);
  Htable[6] = sum(Htable[4], Htable[2]);
  Htable[7] = sum(Htable[4], Htable[3]);
  for (unsigned j = 1; j < 8; ++j) Htable[8 + j] = sum(Htable[8], Htable[j]);
}

// rem_4bit as it enters the high word (shifted left 32), and the same shifted right by a
// further 4 and 8 bits for the delayed folding below.
constexpr std::array<uint64_t, 16> rem_high(unsigned extra_shift) {
  std::array<uint64_t, 16> r{};
  for (unsigned i = 0; i < 16; ++i) r[i] = (uint64_t{rem_4bit[i]} << 32) >> extra_shift;
  return r;
}
constexpr std::array<uint64_t, 16> kRem = rem_high(0);
constexpr std::array<uint64_t, 16> kRem4 = rem_high(4);
constexpr std::array<uint64_t, 16> kRem8 = rem_high(8);
static_assert(kRem[8] == uint64_t{0xE100} << 48 && kRem8[8] == uint64_t{0xE100} << 40);

// Z = X * H, X as its high and low words (bytes 0-7 and 8-15 read big-endian). The nibbles
// are taken from the last byte to the first, the low nibble of each byte before its high one:
// that is the low word's nibbles from its least significant up, then the high word's. Every
// nibble is a fixed shift of a word, and the 32 steps are unrolled.
//
// Each step is: r = Z.low & 15; Z >>= 4; Z.high ^= rem_4bit[r] << 32; Z ^= Htable[v]. The
// folded value lies in bits 48-63 of Z.high, so it reaches neither the four bits that the next
// steps shift into Z.low nor r for the next eleven steps: it is XORed in two steps late,
// shifted right by the 8 bits it missed (kRem8), which takes the table look-up off the chain
// from one step to the next. The result is the same bits. The last two folds are XORed in
// after the final step, shifted by the 4 and 0 bits they still owe.
inline void multiply(uint64_t& xh, uint64_t& xl, const tsrl_u128 Htable[16]) {
  const unsigned first = static_cast<unsigned>(xl & 15);
  uint64_t zh = Htable[first].hi, zl = Htable[first].lo;
  unsigned r1 = 0, r2 = 0;  // r of the previous step and of the one before it
  uint64_t due = 0;         // kRem8[r2], 0 before the first two steps
  auto step = [&](unsigned v) {
    const unsigned r = static_cast<unsigned>(zl & 15);
    zl = ((zh << 60) | (zl >> 4)) ^ Htable[v].lo;
    zh = (zh >> 4) ^ Htable[v].hi ^ due;
    r2 = r1;
    r1 = r;
    due = kRem8[r2];
  };
#pragma GCC unroll 15
  for (unsigned k = 1; k < 16; ++k) step(static_cast<unsigned>(xl >> (4 * k)) & 15);
#pragma GCC unroll 16
  for (unsigned k = 0; k < 16; ++k) step(static_cast<unsigned>(xh >> (4 * k)) & 15);
  xh = zh ^ kRem4[r2] ^ kRem[r1];
  xl = zl;
}

// One product by H, and the hash of whole blocks, over a table's multiply. Xi stays in two
// words across the blocks; it is stored back once.
template <void (*Multiply)(uint64_t&, uint64_t&, const tsrl_u128*)>
void gmult_with(uint64_t Xi[2], const tsrl_u128* Htable) {
  auto* x = reinterpret_cast<unsigned char*>(Xi);
  uint64_t xh = load_be64(x), xl = load_be64(x + 8);
  Multiply(xh, xl, Htable);
  store_be64(x, xh);
  store_be64(x + 8, xl);
}

template <void (*Multiply)(uint64_t&, uint64_t&, const tsrl_u128*)>
void ghash_with(uint64_t Xi[2], const tsrl_u128* Htable, const unsigned char* inp, size_t len) {
  auto* x = reinterpret_cast<unsigned char*>(Xi);
  uint64_t xh = load_be64(x), xl = load_be64(x + 8);
  for (; len >= 16; len -= 16, inp += 16) {
    xh ^= load_be64(inp);
    xl ^= load_be64(inp + 8);
    Multiply(xh, xl, Htable);
  }
  store_be64(x, xh);
  store_be64(x + 8, xl);
}

void gcm_gmult_4bit(uint64_t Xi[2], const tsrl_u128 Htable[16]) {
  gmult_with<multiply>(Xi, Htable);
}

void gcm_ghash_4bit(uint64_t Xi[2], const tsrl_u128 Htable[16], const unsigned char* inp,
                    size_t len) {
  ghash_with<multiply>(Xi, Htable, inp, len);
}

// The constant-time product: the carry-less multiplications are integer multiplications of
// operands with three clear bits between every two bits that may be set, so that the sums of
// products in one column never carry into the next column of the same residue mod 4.
//
// The low 64 bits of the carry-less product of two 64-bit words. For a column below bit 60 at
// most 15 bit products add up, which fits in the four bits up to the next column of its residue;
// the 16 of a column from bit 60 on carry only beyond bit 63.
constexpr uint64_t clmul_low(uint64_t x, uint64_t y) {
  constexpr uint64_t m0 = 0x1111111111111111u, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  const uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  const uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  const uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  const uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

constexpr uint64_t reverse_bits(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
  v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FF00FF00FFu) | ((v & 0x00FF00FF00FF00FFu) << 8);
  v = ((v >> 16) & 0x0000FFFF0000FFFFu) | ((v & 0x0000FFFF0000FFFFu) << 16);
  return (v >> 32) | (v << 32);
}
static_assert(clmul_low(3, 3) == 5 && clmul_low(~uint64_t{0}, 1) == ~uint64_t{0} &&
              reverse_bits(1) == uint64_t{1} << 63);

// The table holds H (entry 0) and its words bit-reversed (entry 1): the high half of a product
// is the low half of the product of the reversed words, reversed.
void gcm_init_ctmul(tsrl_u128* Htable, const uint64_t H[2]) {
  Htable[0] = {H[0], H[1]};
  Htable[1] = {reverse_bits(H[0]), reverse_bits(H[1])};
}

// Z = X * H. A block's bits run from x^0 (the first byte's top bit) to x^127, so the integer
// product of the two blocks as 128-bit numbers holds the coefficient of x^k at bit 254 - k;
// shifted left once, the top half holds x^0 to x^127 in the block's order and the bottom half
// x^128 to x^255. Each word of the bottom half, the lowest first, is folded up with
// x^128 = 1 + x + x^2 + x^7: its copy 128 bits higher, shifted right by 0, 1, 2 and 7.
inline void multiply_ctmul(uint64_t& xh, uint64_t& xl, const tsrl_u128* Htable) {
  const uint64_t h1 = Htable[0].hi, h0 = Htable[0].lo, h2 = h0 ^ h1;
  const uint64_t h1r = Htable[1].hi, h0r = Htable[1].lo, h2r = h0r ^ h1r;
  const uint64_t x1 = xh, x0 = xl, x2 = x0 ^ x1;
  const uint64_t x1r = reverse_bits(x1), x0r = reverse_bits(x0), x2r = x0r ^ x1r;
  // Karatsuba: the low, high and middle products, each as its low and high word.
  const uint64_t z0 = clmul_low(x0, h0), z1 = clmul_low(x1, h1);
  const uint64_t z2 = clmul_low(x2, h2) ^ z0 ^ z1;
  const uint64_t z0h = reverse_bits(clmul_low(x0r, h0r)) >> 1;
  const uint64_t z1h = reverse_bits(clmul_low(x1r, h1r)) >> 1;
  const uint64_t z2h = (reverse_bits(clmul_low(x2r, h2r)) >> 1) ^ z0h ^ z1h;
  uint64_t w0 = z0, w1 = z0h ^ z2, w2 = z1 ^ z2h, w3 = z1h;
  w3 = (w3 << 1) | (w2 >> 63);
  w2 = (w2 << 1) | (w1 >> 63);
  w1 = (w1 << 1) | (w0 >> 63);
  w0 <<= 1;
  w2 ^= w0 ^ (w0 >> 1) ^ (w0 >> 2) ^ (w0 >> 7);
  w1 ^= (w0 << 63) ^ (w0 << 62) ^ (w0 << 57);
  w3 ^= w1 ^ (w1 >> 1) ^ (w1 >> 2) ^ (w1 >> 7);
  w2 ^= (w1 << 63) ^ (w1 << 62) ^ (w1 << 57);
  xh = w3;
  xl = w2;
}

void gcm_gmult_ctmul(uint64_t Xi[2], const tsrl_u128* Htable) {
  gmult_with<multiply_ctmul>(Xi, Htable);
}

void gcm_ghash_ctmul(uint64_t Xi[2], const tsrl_u128* Htable, const unsigned char* inp,
                     size_t len) {
  ghash_with<multiply_ctmul>(Xi, Htable, inp, len);
}

Cipher block_cipher(const GCM128_CONTEXT* ctx) {
  return Cipher(ctx->block, ctx->key, ctx->block_native);
}

void gmult(GCM128_CONTEXT* ctx) { ctx->funcs.gmult(ctx->Xi.u, ctx->Htable); }
void ghash(GCM128_CONTEXT* ctx, const unsigned char* p, size_t len) {
  ctx->funcs.ghash(ctx->Xi.u, ctx->Htable, p, len);
}

// Counts the message bytes of one call; false past the limit, with the count unchanged.
[[nodiscard]] bool count_message(GCM128_CONTEXT* ctx, size_t len) {
  const uint64_t mlen = ctx->len.u[1] + len;
  if (mlen > kGcmMaxMessage || mlen < len) return false;
  ctx->len.u[1] = mlen;
  return true;
}

// A partial block of associated data is hashed together with the first ciphertext: it moves
// to Xn as a whole block. Returns false when the call has nothing else to do.
[[nodiscard]] bool take_pending_aad(GCM128_CONTEXT* ctx, size_t len, unsigned* mres) {
  if (!ctx->ares) return true;
  if (len == 0) {
    gmult(ctx);
    ctx->ares = 0;
    return false;
  }
  std::memcpy(ctx->Xn, ctx->Xi.c, 16);
  ctx->Xi.u[0] = ctx->Xi.u[1] = 0;
  *mres = 16;
  ctx->ares = 0;
  return true;
}

void next_counter(GCM128_CONTEXT* ctx, uint32_t* ctr) {
  ++*ctr;
  store_be32(ctx->Yi.c + 12, *ctr);
}

// Uses up the key-stream block left over from the previous call; true when the message ends
// inside it (the hash input waits in Xn for the next call).
bool use_leftover(GCM128_CONTEXT* ctx, const unsigned char*& in, unsigned char*& out, size_t& len,
                  unsigned& mres, unsigned& n, bool enc) {
  if (!n) return false;
  for (; n && len; --len, ++in, ++out) {
    const unsigned char c = *in;
    *out = c ^ ctx->EKi.c[n];
    ctx->Xn[mres++] = enc ? *out : c;
    n = (n + 1) % 16;
  }
  if (n) {
    ctx->mres = mres;
    return true;
  }
  ghash(ctx, ctx->Xn, mres);
  mres = 0;
  return false;
}

// The key stream of the whole blocks, from the block function one counter block at a time.
// It also serves buffers that are not word aligned, a byte at a time. The counter blocks of a
// run of four are all written before the first is encrypted, so that the encryptions of a run
// follow one another with no counter update between them; EKi ends as the last block's key stream,
// as if each block had been encrypted into it in turn.
struct BlockKeyStream {
  static constexpr bool kBytewiseWhenMisaligned = true;
  static constexpr size_t kRun = 4;
  const Cipher& cipher;
  void operator()(GCM128_CONTEXT* ctx, uint32_t* ctr, const unsigned char* in, unsigned char* out,
                  size_t bytes) const {
    if (bytes == 16) {  // a single block has no run to gain from
      cipher(ctx->Yi.c, ctx->EKi.c);
      next_counter(ctx, ctr);
      xor16(out, in, ctx->EKi.c);
      return;
    }
    alignas(16) unsigned char counters[16 * kRun];
    tsrl::WipedPrefix<unsigned char, 16 * kRun> stream(bytes);
    for (unsigned i = 0; i < kRun; ++i) std::memcpy(counters + 16 * i, ctx->Yi.c, 12);
    size_t last = 0;
    for (size_t j = 0; j < bytes; j += 16 * kRun) {
      const size_t blocks = (bytes - j) / 16 < kRun ? (bytes - j) / 16 : kRun;
      for (size_t i = 0; i < blocks; ++i) {
        store_be32(counters + 16 * i + 12, *ctr);
        ++*ctr;
      }
      for (size_t i = 0; i < blocks; ++i) cipher(counters + 16 * i, stream + 16 * i);
      for (size_t i = 0; i < blocks; ++i) xor16(out + j + 16 * i, in + j + 16 * i, stream + 16 * i);
      last = blocks - 1;
    }
    std::memcpy(ctx->EKi.c, stream + 16 * last, 16);
    store_be32(ctx->Yi.c + 12, *ctr);
  }
};

// The key stream of the whole blocks from the caller's 32-bit counter routine, which takes
// buffers as they come.
struct Ctr32KeyStream {
  static constexpr bool kBytewiseWhenMisaligned = false;
  ctr128_fn stream;
  bool native;
  void operator()(GCM128_CONTEXT* ctx, uint32_t* ctr, const unsigned char* in, unsigned char* out,
                  size_t bytes) const {
    const unsigned char* counter = ctx->Yi.c;
    if (native)
      stream(in, out, bytes / 16, ctx->key, counter);
    else
      tsrl::bridge::call(stream, in, out, bytes / 16, ctx->key, counter);
    *ctr += static_cast<uint32_t>(bytes / 16);
    store_be32(ctx->Yi.c + 12, *ctr);
  }
};

// One body for both directions and both key streams: `enc` decides whether the output or the
// input is hashed.
template <typename KeyStream>
int gcm_crypt(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out, size_t len,
              bool enc, const KeyStream& key_stream) {
  if (!count_message(ctx, len)) return -1;
  unsigned mres = ctx->mres;
  if (!take_pending_aad(ctx, len, &mres)) return 0;
  const Cipher cipher = block_cipher(ctx);
  uint32_t ctr = load_be32(ctx->Yi.c + 12);
  unsigned n = mres % 16;
  auto put = [&](size_t i, unsigned k) {
    const unsigned char c = in[i];
    out[i] = c ^ ctx->EKi.c[k];
    ctx->Xn[mres++] = enc ? out[i] : c;
  };
  if (use_leftover(ctx, in, out, len, mres, n, enc)) return 0;
  if (KeyStream::kBytewiseWhenMisaligned &&
      (reinterpret_cast<uintptr_t>(in) | reinterpret_cast<uintptr_t>(out)) % 4) {
    for (size_t i = 0; i < len; ++i) {
      if (n == 0) {
        cipher(ctx->Yi.c, ctx->EKi.c);
        next_counter(ctx, &ctr);
      }
      put(i, n);
      n = (n + 1) % 16;
      if (mres == sizeof ctx->Xn) {
        ghash(ctx, ctx->Xn, mres);
        mres = 0;
      }
    }
    ctx->mres = mres;
    return 0;
  }
  if (len >= 16 && mres) {
    ghash(ctx, ctx->Xn, mres);
    mres = 0;
  }
  auto run = [&](size_t bytes) {
    if (!enc) ghash(ctx, in, bytes);
    key_stream(ctx, &ctr, in, out, bytes);
    if (enc) ghash(ctx, out, bytes);
    in += bytes;
    out += bytes;
    len -= bytes;
  };
  while (len >= kGhashChunk) run(kGhashChunk);
  if (const size_t whole = len & ~size_t{15}) run(whole);
  if (len) {
    cipher(ctx->Yi.c, ctx->EKi.c);
    next_counter(ctx, &ctr);
    for (; n < len; ++n) put(n, n);
  }
  ctx->mres = mres;
  return 0;
}

int gcm_crypt_blocks(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out, size_t len,
                     bool enc) {
  const Cipher cipher = block_cipher(ctx);
  return gcm_crypt(ctx, in, out, len, enc, BlockKeyStream{cipher});
}

int gcm_crypt_ctr32(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out, size_t len,
                    ctr128_fn stream, bool enc) {
  const bool native = tsrl::bridge::is_native_code(reinterpret_cast<const void*>(stream));
  return gcm_crypt(ctx, in, out, len, enc, Ctr32KeyStream{stream, native});
}

}  // namespace

extern "C" {

void tsrl_gcm_init_4bit(tsrl_u128 Htable[16], const uint64_t H[2]) { gcm_init_4bit(Htable, H); }

void tsrl_gcm_gmult_4bit(uint64_t Xi[2], const tsrl_u128 Htable[16]) { gcm_gmult_4bit(Xi, Htable); }

void tsrl_gcm_ghash_4bit(uint64_t Xi[2], const tsrl_u128 Htable[16], const unsigned char* inp,
                         size_t len) {
  gcm_ghash_4bit(Xi, Htable, inp, len);
}

void CRYPTO_gcm128_init(GCM128_CONTEXT* ctx, void* key, block128_fn block) {
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->block = block;
  ctx->key = key;
  ctx->block_native = tsrl::bridge::is_native_code(reinterpret_cast<const void*>(block));
  block_cipher(ctx)(ctx->H.c, ctx->H.c);
  if ((tsrl::ppccap() & tsrl::kPpcCapAltivec) != 0) {
    ctx->funcs.ginit = tsrl::modes::gcm_init_vperm;
    ctx->funcs.ghash = tsrl::modes::gcm_ghash_vperm;
    ctx->funcs.gmult = tsrl::modes::gcm_gmult_vperm;
  } else {
    ctx->funcs.ginit = gcm_init_ctmul;
    ctx->funcs.ghash = gcm_ghash_ctmul;
    ctx->funcs.gmult = gcm_gmult_ctmul;
  }
  tsrl::Wiped<uint64_t, 2> h;
  h[0] = load_be64(ctx->H.c);
  h[1] = load_be64(ctx->H.c + 8);
  ctx->funcs.ginit(ctx->Htable, h);
}

GCM128_CONTEXT* CRYPTO_gcm128_new(void* key, block128_fn block) {
  auto* ctx = static_cast<GCM128_CONTEXT*>(TSRL_malloc(sizeof(GCM128_CONTEXT)));
  if (ctx) CRYPTO_gcm128_init(ctx, key, block);
  return ctx;
}

void CRYPTO_gcm128_release(GCM128_CONTEXT* ctx) {
  if (ctx) TSRL_clear_free(ctx, sizeof *ctx);
}

void CRYPTO_gcm128_setiv(GCM128_CONTEXT* ctx, const unsigned char* iv, size_t len) {
  ctx->len.u[0] = ctx->len.u[1] = 0;
  ctx->ares = ctx->mres = 0;
  uint32_t ctr;
  if (len == 12) {
    std::memcpy(ctx->Yi.c, iv, 12);
    ctx->Yi.c[12] = ctx->Yi.c[13] = ctx->Yi.c[14] = 0;
    ctx->Yi.c[15] = 1;
    ctr = 1;
  } else {
    // SP 800-38D section 7.1 step 2: Y0 = GHASH(IV padded, then its length in bits).
    ctx->Xi.u[0] = ctx->Xi.u[1] = 0;
    const uint64_t bits = uint64_t{len} << 3;
    for (; len >= 16; len -= 16, iv += 16) {
      xor16(ctx->Xi.c, ctx->Xi.c, iv);
      gmult(ctx);
    }
    if (len) {
      for (size_t i = 0; i < len; ++i) ctx->Xi.c[i] ^= iv[i];
      gmult(ctx);
    }
    unsigned char lenblock[16] = {};
    store_be64(lenblock + 8, bits);
    xor16(ctx->Xi.c, ctx->Xi.c, lenblock);
    gmult(ctx);
    ctr = load_be32(ctx->Xi.c + 12);
    ctx->Yi = ctx->Xi;
  }
  ctx->Xi.u[0] = ctx->Xi.u[1] = 0;
  block_cipher(ctx)(ctx->Yi.c, ctx->EK0.c);
  ++ctr;
  store_be32(ctx->Yi.c + 12, ctr);
}

int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const unsigned char* aad, size_t len) {
  if (ctx->len.u[1]) return -2;
  const uint64_t alen = ctx->len.u[0] + len;
  if (alen > kGcmMaxAad || alen < len) return -1;
  ctx->len.u[0] = alen;
  unsigned n = ctx->ares;
  if (n) {
    for (; n && len; --len) {
      ctx->Xi.c[n] ^= *aad++;
      n = (n + 1) % 16;
    }
    if (n) {
      ctx->ares = n;
      return 0;
    }
    gmult(ctx);
  }
  if (const size_t whole = len & ~size_t{15}) {
    ghash(ctx, aad, whole);
    aad += whole;
    len -= whole;
  }
  for (size_t i = 0; i < len; ++i) ctx->Xi.c[i] ^= aad[i];
  ctx->ares = static_cast<unsigned>(len);
  return 0;
}

int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                          size_t len) {
  return gcm_crypt_blocks(ctx, in, out, len, true);
}

int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                          size_t len) {
  return gcm_crypt_blocks(ctx, in, out, len, false);
}

int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                                size_t len, ctr128_fn stream) {
  return gcm_crypt_ctr32(ctx, in, out, len, stream, true);
}

int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                                size_t len, ctr128_fn stream) {
  return gcm_crypt_ctr32(ctx, in, out, len, stream, false);
}

int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const unsigned char* tag, size_t len) {
  unsigned mres = ctx->mres;
  if (mres) {
    const unsigned padded = (mres + 15) & ~15u;
    std::memset(ctx->Xn + mres, 0, padded - mres);
    mres = padded;
    if (mres == sizeof ctx->Xn) {
      ghash(ctx, ctx->Xn, mres);
      mres = 0;
    }
  } else if (ctx->ares) {
    gmult(ctx);
  }
  store_be64(ctx->Xn + mres, ctx->len.u[0] << 3);
  store_be64(ctx->Xn + mres + 8, ctx->len.u[1] << 3);
  mres += 16;
  ghash(ctx, ctx->Xn, mres);
  xor16(ctx->Xi.c, ctx->Xi.c, ctx->EK0.c);
  if (tag && len <= sizeof ctx->Xi) return CRYPTO_memcmp(ctx->Xi.c, tag, len);
  return -1;
}

void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, unsigned char* tag, size_t len) {
  (void)CRYPTO_gcm128_finish(ctx, nullptr, 0);
  std::memcpy(tag, ctx->Xi.c, len <= sizeof ctx->Xi ? len : sizeof ctx->Xi);
}

}  // extern "C"
