// ChaCha20 vector core for x86 with SSSE3: four blocks at a time, each 128-bit register holding
// one state word of the four blocks (block counters c, c+1, c+2, c+3 in its lanes, each adding
// modulo 2^32 on its own), then the whole blocks left one or two at a time, a row of the state
// in each register. The rotations by 16 and 8 bits are byte permutes.
//
// On x86-64 the same core also runs Poly1305 over the ciphertext as it goes: the integer
// Poly1305 steps of one 256-byte chunk are placed between the double rounds of another, so the
// processor's integer multipliers work while its vector units do; apart, each would wait on
// its own chain of dependent operations.
//
// Constant time: only additions, XORs, shifts and fixed permutes, and Poly1305's products and
// carries.
#include "internal/chacha.h"
#include "tessrel/crypto.h"

#if defined(__x86_64__) || defined(__i386__)

#include <tmmintrin.h>

#include <cstring>

#define TSRL_SSSE3 __attribute__((target("ssse3")))

namespace tsrl::chacha {
namespace {

TSRL_SSSE3 inline __m128i rotl16(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
TSRL_SSSE3 inline __m128i rotl8(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
}
template <int N>
TSRL_SSSE3 inline __m128i rotl(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

TSRL_SSSE3 inline void quarter_round(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = _mm_add_epi32(a, b);
  d = rotl16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b);
  d = rotl8(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl<7>(_mm_xor_si128(b, c));
}

// Turns four registers holding word w..w+3 of blocks 0..3 into four registers holding 16 bytes
// of block 0, 1, 2 and 3 (x86 is little-endian, so a lane's bytes are already the RFC's).
TSRL_SSSE3 inline void transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

TSRL_SSSE3 inline void xor_store(unsigned char* out, const unsigned char* in, __m128i ks) {
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(m, ks));
}

// The state of four blocks: the constant, key, counter and nonce words, counters c..c+3.
struct Init {
  __m128i v[16];
};

TSRL_SSSE3 inline void set_up(Init& init, const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t words[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1],
                        key[2],     key[3],     key[4],     key[5],     key[6], key[7],
                        counter[0], counter[1], counter[2], counter[3]};
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) init.v[i] = _mm_set1_epi32(static_cast<int>(words[i]));
  init.v[12] = _mm_add_epi32(init.v[12], _mm_set_epi32(3, 2, 1, 0));
  TESSREL_cleanse(words, sizeof(words));
}

// 256 bytes of out = in XOR the keystream of the four blocks, whose counters then advance by
// four. between(k) runs after half-round k (0 to 19), in the same stretch of straight code.
template <typename Between>
[[gnu::always_inline]] TSRL_SSSE3 inline void chunk(unsigned char* out, const unsigned char* in,
                                                    Init& init, Between&& between) {
  __m128i x[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) x[i] = init.v[i];
#pragma GCC unroll 10
  for (int r = 0; r < 10; ++r) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    between(2 * r);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
    between(2 * r + 1);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], init.v[i]);
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    transpose(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b)
      xor_store(out + 64 * b + 16 * g, in + 64 * b + 16 * g, x[4 * g + b]);
  }
  init.v[12] = _mm_add_epi32(init.v[12], _mm_set1_epi32(4));
}

// Fewer than four blocks: each block in four registers, one row of its state each (constants,
// key words 0-3, key words 4-7, counter and nonce), the diagonal rounds on rows turned by one,
// two and three lanes. Two blocks run side by side where there are two.
template <int N>
[[gnu::always_inline]] TSRL_SSSE3 inline void row_blocks(unsigned char* out,
                                                         const unsigned char* in,
                                                         const __m128i init[4]) {
  __m128i a[N], b[N], c[N], d[N];
#pragma GCC unroll 2
  for (int j = 0; j < N; ++j) {
    a[j] = init[0];
    b[j] = init[1];
    c[j] = init[2];
    d[j] = _mm_add_epi32(init[3], _mm_set_epi32(0, 0, 0, j));
  }
#pragma GCC unroll 10
  for (int r = 0; r < 10; ++r) {
#pragma GCC unroll 2
    for (int j = 0; j < N; ++j) {
      quarter_round(a[j], b[j], c[j], d[j]);
      b[j] = _mm_shuffle_epi32(b[j], 0x39);
      c[j] = _mm_shuffle_epi32(c[j], 0x4e);
      d[j] = _mm_shuffle_epi32(d[j], 0x93);
    }
#pragma GCC unroll 2
    for (int j = 0; j < N; ++j) {
      quarter_round(a[j], b[j], c[j], d[j]);
      b[j] = _mm_shuffle_epi32(b[j], 0x93);
      c[j] = _mm_shuffle_epi32(c[j], 0x4e);
      d[j] = _mm_shuffle_epi32(d[j], 0x39);
    }
  }
#pragma GCC unroll 2
  for (int j = 0; j < N; ++j) {
    unsigned char* o = out + 64 * j;
    const unsigned char* m = in + 64 * j;
    xor_store(o, m, _mm_add_epi32(a[j], init[0]));
    xor_store(o + 16, m + 16, _mm_add_epi32(b[j], init[1]));
    xor_store(o + 32, m + 32, _mm_add_epi32(c[j], init[2]));
    xor_store(o + 48, m + 48,
              _mm_add_epi32(d[j], _mm_add_epi32(init[3], _mm_set_epi32(0, 0, 0, j))));
  }
}

// The rounds, in a frame of their own (see wipe_stack).
[[gnu::noinline]] TSRL_SSSE3 size_t rounds(unsigned char* out, const unsigned char* in, size_t len,
                                           const uint32_t key[8], const uint32_t counter[4]) {
  size_t done = 0;
  if (len >= kVectorStride) {
    Init init;
    set_up(init, key, counter);
    for (; len - done >= kVectorStride; done += kVectorStride)
      chunk(out + done, in + done, init, [](int) {});
    TESSREL_cleanse(&init, sizeof(init));
  }
  if (len - done < kBlockSize) return done;
  __m128i rows[4];
  std::memcpy(&rows[1], key, 16);
  std::memcpy(&rows[2], key + 4, 16);
  std::memcpy(&rows[3], counter, 16);
  rows[0] = _mm_set_epi32(0x6b206574, 0x79622d32, 0x3320646e, 0x61707865);
  rows[3] = _mm_add_epi32(rows[3], _mm_set_epi32(0, 0, 0, static_cast<int>(done / kBlockSize)));
  for (; len - done >= 2 * kBlockSize; done += 2 * kBlockSize) {
    row_blocks<2>(out + done, in + done, rows);
    rows[3] = _mm_add_epi32(rows[3], _mm_set_epi32(0, 0, 0, 2));
  }
  if (len - done >= kBlockSize) {
    row_blocks<1>(out + done, in + done, rows);
    done += kBlockSize;
  }
  TESSREL_cleanse(rows, sizeof(rows));
  return done;
}

#if TSRL_CHACHA_VECTOR_POLY1305

constexpr size_t kMacBlocks = kVectorStride / POLY1305_BLOCK_SIZE;

// Absorbs the 16 Poly1305 blocks of a 256-byte chunk, one after each of the first 16
// half-rounds.
struct Absorb {
  poly1305::Wide& w;
  const unsigned char* text;
  void operator()(int k) const {
    if (k < static_cast<int>(kMacBlocks))
      poly1305::absorb(w.h, w.h2, w.r, text + POLY1305_BLOCK_SIZE * k, 1);
  }
};

[[gnu::noinline]] TSRL_SSSE3 size_t rounds_mac(unsigned char* out, const unsigned char* in,
                                               size_t len, const uint32_t key[8],
                                               const uint32_t counter[4], void* mac_state,
                                               bool seal) {
  const size_t n = len / kVectorStride * kVectorStride;
  if (n == 0) return 0;
  Init init;
  set_up(init, key, counter);
  poly1305::Wide w = poly1305::load_wide(mac_state);
  if (seal) {
    // The ciphertext of a chunk exists only once its rounds are done: each chunk absorbs the
    // one before it, and the last one is absorbed on its own.
    chunk(out, in, init, [](int) {});
    for (size_t done = kVectorStride; done < n; done += kVectorStride)
      chunk(out + done, in + done, init, Absorb{w, out + done - kVectorStride});
    for (size_t i = 0; i < kMacBlocks; ++i)
      poly1305::absorb(w.h, w.h2, w.r, out + n - kVectorStride + POLY1305_BLOCK_SIZE * i, 1);
  } else {
    // Each chunk absorbs its own ciphertext while the rounds run, before the stores (in may be
    // out) overwrite it.
    for (size_t done = 0; done < n; done += kVectorStride)
      chunk(out + done, in + done, init, Absorb{w, in + done});
  }
  poly1305::store_wide(mac_state, w);
  TESSREL_cleanse(&init, sizeof(init));
  TESSREL_cleanse(&w, sizeof(w));
  return n;
}

#endif

}  // namespace

bool vector_core_available() { return true; }

size_t ctr32_vector(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]) {
  const size_t done = rounds(out, in, len, key, counter);
  wipe_stack<kVectorFrameWipe>();
  return done;
}

#if TSRL_CHACHA_VECTOR_POLY1305
size_t ctr32_vector_poly1305(unsigned char* out, const unsigned char* in, size_t len,
                             const uint32_t key[8], const uint32_t counter[4], void* mac_state,
                             bool seal) {
  const size_t done = rounds_mac(out, in, len, key, counter, mac_state, seal);
  wipe_stack<kVectorFrameWipe>();
  return done;
}
#endif

}  // namespace tsrl::chacha

#endif
