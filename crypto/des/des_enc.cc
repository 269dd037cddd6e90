// The DES block routines: one DES with the permutations, the 16 rounds alone, and the three-key
// encrypt-decrypt-encrypt forms.
#include "des_local.h"
#include "des_tables.h"

namespace {

using tsrl::des::kSp;
using tsrl::des::u32;

// One round: the other half ^= f(r, subkey), with r kept rotated left by 3.
#define D_ROUND(l, r, sched, i)                                                            \
  do {                                                                                     \
    const u32 u = (r) ^ (sched)->ks[i].deslong[0];                                         \
    const u32 t = tsrl::des::rotr((r) ^ (sched)->ks[i].deslong[1], 4);                     \
    (l) ^= kSp[0][(u >> 2) & 0x3f] ^ kSp[2][(u >> 10) & 0x3f] ^ kSp[4][(u >> 18) & 0x3f] ^ \
           kSp[6][(u >> 26) & 0x3f] ^ kSp[1][(t >> 2) & 0x3f] ^ kSp[3][(t >> 10) & 0x3f] ^ \
           kSp[5][(t >> 18) & 0x3f] ^ kSp[7][(t >> 26) & 0x3f];                            \
  } while (0)

// The 16 rounds on halves already in rotated form; r is word 0, l word 1. Leaves them
// exchanged.
inline void rounds(u32& r, u32& l, const DES_key_schedule* schedule, int enc) {
  const DES_key_schedule* s = schedule;
  if (enc) {
    D_ROUND(l, r, s, 0);
    D_ROUND(r, l, s, 1);
    D_ROUND(l, r, s, 2);
    D_ROUND(r, l, s, 3);
    D_ROUND(l, r, s, 4);
    D_ROUND(r, l, s, 5);
    D_ROUND(l, r, s, 6);
    D_ROUND(r, l, s, 7);
    D_ROUND(l, r, s, 8);
    D_ROUND(r, l, s, 9);
    D_ROUND(l, r, s, 10);
    D_ROUND(r, l, s, 11);
    D_ROUND(l, r, s, 12);
    D_ROUND(r, l, s, 13);
    D_ROUND(l, r, s, 14);
    D_ROUND(r, l, s, 15);
  } else {
    D_ROUND(l, r, s, 15);
    D_ROUND(r, l, s, 14);
    D_ROUND(l, r, s, 13);
    D_ROUND(r, l, s, 12);
    D_ROUND(l, r, s, 11);
    D_ROUND(r, l, s, 10);
    D_ROUND(l, r, s, 9);
    D_ROUND(r, l, s, 8);
    D_ROUND(l, r, s, 7);
    D_ROUND(r, l, s, 6);
    D_ROUND(l, r, s, 5);
    D_ROUND(r, l, s, 4);
    D_ROUND(l, r, s, 3);
    D_ROUND(r, l, s, 2);
    D_ROUND(l, r, s, 1);
    D_ROUND(r, l, s, 0);
  }
}

// Two-word in/out form of DES_encrypt2, without the permutations.
inline void encrypt2(u32& w0, u32& w1, const DES_key_schedule* ks, int enc) {
  u32 r = tsrl::des::rotl(w0, 3);
  u32 l = tsrl::des::rotl(w1, 3);
  rounds(r, l, ks, enc);
  // The halves leave exchanged: the former word 1 becomes word 0.
  w0 = tsrl::des::rotr(l, 3);
  w1 = tsrl::des::rotr(r, 3);
}

}  // namespace

extern "C" {

void DES_encrypt1(DES_LONG* data, const DES_key_schedule* ks, int enc) {
  u32 w0 = data[0], w1 = data[1];
  tsrl::des::initial_perm(w0, w1);
  encrypt2(w0, w1, ks, enc);
  tsrl::des::final_perm(w0, w1);
  data[0] = w0;
  data[1] = w1;
}

void DES_encrypt2(DES_LONG* data, const DES_key_schedule* ks, int enc) {
  u32 w0 = data[0], w1 = data[1];
  encrypt2(w0, w1, ks, enc);
  data[0] = w0;
  data[1] = w1;
}

void DES_encrypt3(DES_LONG* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3) {
  u32 w0 = data[0], w1 = data[1];
  tsrl::des::initial_perm(w0, w1);
  encrypt2(w0, w1, ks1, 1);
  encrypt2(w0, w1, ks2, 0);
  encrypt2(w0, w1, ks3, 1);
  tsrl::des::final_perm(w0, w1);
  data[0] = w0;
  data[1] = w1;
}

void DES_decrypt3(DES_LONG* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3) {
  u32 w0 = data[0], w1 = data[1];
  tsrl::des::initial_perm(w0, w1);
  encrypt2(w0, w1, ks3, 0);
  encrypt2(w0, w1, ks2, 1);
  encrypt2(w0, w1, ks1, 0);
  tsrl::des::final_perm(w0, w1);
  data[0] = w0;
  data[1] = w1;
}

}  // extern "C"
