// The DES rounds written once for the block routines and the modes: the 16 rounds on halves
// kept rotated left by 3, one DES without the permutations, and the three-key forms between
// one initial and one final permutation. Inline, so that the chaining loops of the modes run
// the whole block function without a call.
#pragma once

#include <cstddef>
#include <utility>

#include "des_tables.h"
#include "tessrel/des.h"

namespace tsrl::des {

// kSp[box][(x >> 2) & 0x3f] read at the byte offset (x & 0xfc): the index is already in place
// four times over, so no shift is needed.
inline u32 sp(int box, u32 byte_offset) {
  const auto* base = reinterpret_cast<const unsigned char*>(kSp[box].data());
  return *reinterpret_cast<const u32*>(base + byte_offset);
}

// One round: l ^= f(r, subkey i).
inline void round(u32& l, u32 r, const DES_key_schedule* s, int i) {
  const u32 u = r ^ s->ks[i].deslong[0];
  const u32 t = rotr(r ^ s->ks[i].deslong[1], 4);
  l ^= sp(0, u & 0xfc) ^ sp(2, (u >> 8) & 0xfc) ^ sp(4, (u >> 16) & 0xfc) ^
       sp(6, (u >> 24) & 0xfc) ^ sp(1, t & 0xfc) ^ sp(3, (t >> 8) & 0xfc) ^
       sp(5, (t >> 16) & 0xfc) ^ sp(7, (t >> 24) & 0xfc);
}

// The 16 rounds on rotated halves, written out; r is word 0, l word 1. Leaves them exchanged.
template <bool Enc, size_t... P>
[[gnu::always_inline]] inline void rounds_of(u32& r, u32& l, const DES_key_schedule* s,
                                             std::index_sequence<P...>) {
  if constexpr (Enc)
    ((round(l, r, s, 2 * P), round(r, l, s, 2 * P + 1)), ...);
  else
    ((round(l, r, s, 15 - 2 * P), round(r, l, s, 14 - 2 * P)), ...);
}
template <bool Enc>
[[gnu::always_inline]] inline void rounds(u32& r, u32& l, const DES_key_schedule* s) {
  rounds_of<Enc>(r, l, s, std::make_index_sequence<8>{});
}

// One DES on the word form without the permutations (the halves leave exchanged: the former
// word 1 becomes word 0).
template <bool Enc>
inline void encrypt2(u32& w0, u32& w1, const DES_key_schedule* ks) {
  u32 r = rotl(w0, 3);
  u32 l = rotl(w1, 3);
  rounds<Enc>(r, l, ks);
  w0 = rotr(l, 3);
  w1 = rotr(r, 3);
}

// Encrypt with ks1, decrypt with ks2, encrypt with ks3, the halves staying rotated throughout.
inline void encrypt3(DES_LONG* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                     const DES_key_schedule* ks3) {
  u32 w0 = data[0], w1 = data[1];
  initial_perm(w0, w1);
  u32 r = rotl(w0, 3), l = rotl(w1, 3);
  rounds<true>(r, l, ks1);
  rounds<false>(l, r, ks2);
  rounds<true>(r, l, ks3);
  w0 = rotr(l, 3);
  w1 = rotr(r, 3);
  final_perm(w0, w1);
  data[0] = w0;
  data[1] = w1;
}

inline void decrypt3(DES_LONG* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                     const DES_key_schedule* ks3) {
  u32 w0 = data[0], w1 = data[1];
  initial_perm(w0, w1);
  u32 r = rotl(w0, 3), l = rotl(w1, 3);
  rounds<false>(r, l, ks3);
  rounds<true>(l, r, ks2);
  rounds<false>(r, l, ks1);
  w0 = rotr(l, 3);
  w1 = rotr(r, 3);
  final_perm(w0, w1);
  data[0] = w0;
  data[1] = w1;
}

}  // namespace tsrl::des
