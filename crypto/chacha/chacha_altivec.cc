// ChaCha20 vector core for PowerPC with AltiVec: four blocks at a time, each vector holding one
// state word of the four blocks (block counters c, c+1, c+2, c+3 in its lanes, each adding
// modulo 2^32 on its own). The keystream words are byte-swapped to the RFC's little-endian order
// by a permute and stored to an aligned area, from which the data is XORed, so no byte outside
// the caller's output range is written whatever its alignment.
//
// Constant time: only additions, XORs, rotations and fixed permutes.
#include "internal/chacha.h"
#include "tessrel/crypto.h"

#if defined(__ALTIVEC__)

#include <altivec.h>

#include <cstring>

namespace tsrl::chacha {
namespace {

using V = __vector unsigned int;

inline V rot(V v, unsigned n) { return vec_rl(v, V{n, n, n, n}); }

inline void quarter_round(V& a, V& b, V& c, V& d) {
  a = vec_add(a, b);
  d = rot(vec_xor(d, a), 16);
  c = vec_add(c, d);
  b = rot(vec_xor(b, c), 12);
  a = vec_add(a, b);
  d = rot(vec_xor(d, a), 8);
  c = vec_add(c, d);
  b = rot(vec_xor(b, c), 7);
}

// Four vectors holding word w..w+3 of blocks 0..3 become 16 bytes of block 0, 1, 2 and 3.
inline void transpose(V& a, V& b, V& c, V& d) {
  const V t0 = vec_mergeh(a, c), t1 = vec_mergeh(b, d);
  const V t2 = vec_mergel(a, c), t3 = vec_mergel(b, d);
  a = vec_mergeh(t0, t1);
  b = vec_mergel(t0, t1);
  c = vec_mergeh(t2, t3);
  d = vec_mergel(t2, t3);
}

// The rounds, in a frame of their own (see wipe_stack).
[[gnu::noinline]] size_t rounds(unsigned char* out, const unsigned char* in, size_t len,
                                const uint32_t key[8], const uint32_t counter[4]) {
  // Each 32-bit lane's bytes reversed: the big-endian word becomes its little-endian bytes.
  const __vector unsigned char kSwap = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
  uint32_t words[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1],
                        key[2],     key[3],     key[4],     key[5],     key[6], key[7],
                        counter[0], counter[1], counter[2], counter[3]};
  V init[16];
  for (int i = 0; i < 16; ++i) init[i] = V{words[i], words[i], words[i], words[i]};
  init[12] = vec_add(init[12], V{0, 1, 2, 3});
  const V four = {4, 4, 4, 4};
  alignas(16) unsigned char ks[kVectorStride];

  size_t done = 0;
  for (; len - done >= kVectorStride; done += kVectorStride) {
    V x[16];
    for (int i = 0; i < 16; ++i) x[i] = init[i];
    for (int r = 0; r < 10; ++r) {
      quarter_round(x[0], x[4], x[8], x[12]);
      quarter_round(x[1], x[5], x[9], x[13]);
      quarter_round(x[2], x[6], x[10], x[14]);
      quarter_round(x[3], x[7], x[11], x[15]);
      quarter_round(x[0], x[5], x[10], x[15]);
      quarter_round(x[1], x[6], x[11], x[12]);
      quarter_round(x[2], x[7], x[8], x[13]);
      quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) x[i] = vec_add(x[i], init[i]);
    for (int g = 0; g < 4; ++g) {
      transpose(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
      for (int b = 0; b < 4; ++b)
        vec_st(vec_perm(x[4 * g + b], x[4 * g + b], kSwap), 64 * b + 16 * g,
               reinterpret_cast<unsigned int*>(ks));
    }
    for (size_t i = 0; i < kVectorStride; i += 4) {
      uint32_t m, k;
      std::memcpy(&m, in + done + i, 4);
      std::memcpy(&k, ks + i, 4);
      m ^= k;
      std::memcpy(out + done + i, &m, 4);
    }
    init[12] = vec_add(init[12], four);
  }
  TESSREL_cleanse(ks, sizeof(ks));
  TESSREL_cleanse(words, sizeof(words));
  TESSREL_cleanse(init, sizeof(init));
  return done;
}

}  // namespace

bool vector_core_available() { return true; }

size_t ctr32_vector(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]) {
  const size_t done = rounds(out, in, len, key, counter);
  wipe_stack<kVectorFrameWipe>();
  return done;
}

}  // namespace tsrl::chacha

#endif
