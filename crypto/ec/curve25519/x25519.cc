// X25519 (RFC 7748 section 5): the Montgomery ladder over a clamped copy of the scalar, and the
// public value from the fixed-base multiplication on edwards25519, u = (1 + y) / (1 - y).
#include <cstring>

#include "internal/byte_order.h"
#include "internal/curve25519.h"
#include "internal/ecx.h"
#include "internal/wiped.h"

namespace {

void clamp(unsigned char* e) {
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
}

// The ladder state: (x2 : z2) and (x3 : z3) are the two running multiples, t0 and t1 scratch.
struct Ladder {
  fe25519 x2, z2, x3, z3, t0, t1;
};

// Swaps the two multiples, both coordinates, when flag is 1.
void cswap(Ladder& s, unsigned flag) {
  fe25519_cswap(s.x2, s.x3, flag);
  fe25519_cswap(s.z2, s.z3, flag);
}

// The step of a clear bit once (x3 : z3) is no longer needed: (x2 : z2) doubled.
void double_x2(Ladder& s) {
  fe25519_sub_carried(s.t1, s.x2, s.z2);
  fe25519_add(s.x2, s.x2, s.z2);
  fe25519_sq(s.t0, s.t1);
  fe25519_sq(s.t1, s.x2);
  fe25519_mul(s.x2, s.t1, s.t0);
  fe25519_sub_carried(s.t1, s.t1, s.t0);
  fe25519_mul121666_add(s.t0, s.t1, s.t0);
  fe25519_mul(s.z2, s.t1, s.t0);
}

// The 255 steps of RFC 7748 section 5 over bits 254..0 of the clamped scalar e, leaving
// (x2 : z2) = e * (x1 : 1). Bits 2..0 are clear, so their steps only double (x2 : z2).
// The differential addition is symmetric in its two points (swapping them swaps DA and CB, and
// the difference is squared), so instead of swapping both multiples before each step, a step
// selects which one it doubles: the doubling goes to (x2 : z2) and the sum to (x3 : z3), and
// the bit of the step before says which of the two is the multiple of the bits read so far.
// Flattened so that every field operation is inlined into the loop: the calls cost more than the
// code they save here (the 32-bit form's products excepted, which stay out of line). The loop
// runs on locals and reads the scalar from words loaded once: a byte read through the caller's
// pointer may alias the state, which would make every step store the whole state and load it
// again.
[[gnu::flatten]] void ladder(Ladder& s, const fe25519& x1, const unsigned char* e) {
  // A local copy of the public input as the second factor, so that its multiples of 19 are
  // loop-invariant and computed once (where the product is inline).
  const fe25519 u = x1;
  tsrl::Wiped<uint32_t, 8> words;
  for (int i = 0; i < 8; ++i) words[i] = tsrl::bytes::load_le32(e + 4 * i);
  fe25519 x2, z2, x3, z3, t0, t1;
  fe25519_1(x2);
  fe25519_0(z2);
  fe25519_copy(x3, u);
  fe25519_1(z3);
  unsigned swap = 0;
  for (int pos = 254; pos >= 3; --pos) {
    const unsigned b = (words[pos / 32] >> (pos & 31)) & 1u;
    const unsigned pick = swap ^ b;  // double (x3 : z3)
    swap = b;
    fe25519_sub_carried(t0, x3, z3);
    fe25519_sub_carried(t1, x2, z2);
    fe25519_add(x2, x2, z2);
    fe25519_add(z2, x3, z3);
    // The sum and difference of the coordinates of the multiple to double.
    fe25519 a = x2, d = t1;
    fe25519_cmov(a, z2, pick);
    fe25519_cmov(d, t0, pick);
    fe25519_mul(z3, t0, x2);
    fe25519_mul(z2, z2, t1);
    fe25519_sq(t0, d);
    fe25519_sq(t1, a);
    fe25519_add(x3, z3, z2);
    fe25519_sub_carried(z2, z3, z2);
    fe25519_mul(x2, t1, t0);
    fe25519_sub_carried(t1, t1, t0);
    fe25519_sq(z2, z2);
    fe25519_sq(x3, x3);
    fe25519_mul121666_add(t0, t1, t0);
    fe25519_mul(z3, z2, u);
    fe25519_mul(z2, t1, t0);
  }
  s.x2 = x2;
  s.z2 = z2;
  s.x3 = x3;
  s.z3 = z3;
  cswap(s, swap);
  for (int pos = 2; pos >= 0; --pos) double_x2(s);
}

}  // namespace

int tsrl_x25519(uint8_t out[32], const uint8_t private_key[32],
                const uint8_t peer_public_value[32]) {
  static constexpr unsigned char kZero[32] = {};
  tsrl::Wiped<unsigned char, 32> e;
  std::memcpy(e, private_key, 32);
  clamp(e);

  tsrl::WipedValue<fe25519> x1;
  tsrl::WipedValue<Ladder> state;
  Ladder& s = *state.get();
  fe25519_frombytes(*x1.get(), peer_public_value);
  ladder(s, *x1.get(), e);
  fe25519_invert(s.z2, s.z2);
  fe25519_mul(s.x2, s.x2, s.z2);
  fe25519_tobytes(out, s.x2);
  return CRYPTO_memcmp(out, kZero, 32) != 0 ? 1 : 0;
}

void tsrl_x25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  tsrl::Wiped<unsigned char, 32> e;
  std::memcpy(e, private_key, 32);
  clamp(e);
  tsrl::WipedValue<ge25519_p3> a;
  ge25519_scalarmult_base(*a.get(), e);
  tsrl::WipedValue<fe25519> zplusy, zminusy;
  fe25519_add(*zplusy.get(), a->Z, a->Y);
  fe25519_sub(*zminusy.get(), a->Z, a->Y);
  fe25519_invert(*zminusy.get(), *zminusy.get());
  fe25519_mul(*zplusy.get(), *zplusy.get(), *zminusy.get());
  fe25519_tobytes(out_public_value, *zplusy.get());
}
