// X25519 (RFC 7748 section 5): the Montgomery ladder over a clamped copy of the scalar, and the
// public value from the fixed-base multiplication on edwards25519, u = (1 + y) / (1 - y).
#include <cstring>

#include "internal/curve25519.h"
#include "internal/ecx.h"
#include "internal/wiped.h"

namespace {

void clamp(unsigned char* e) {
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
}

}  // namespace

int tsrl_x25519(uint8_t out[32], const uint8_t private_key[32],
                const uint8_t peer_public_value[32]) {
  static constexpr unsigned char kZero[32] = {};
  tsrl::Wiped<unsigned char, 32> e;
  std::memcpy(e, private_key, 32);
  clamp(e);

  tsrl::WipedValue<fe25519> x1, x2, z2, x3, z3, tmp0, tmp1;
  fe25519& X1 = *x1.get();
  fe25519& X2 = *x2.get();
  fe25519& Z2 = *z2.get();
  fe25519& X3 = *x3.get();
  fe25519& Z3 = *z3.get();
  fe25519& T0 = *tmp0.get();
  fe25519& T1 = *tmp1.get();
  fe25519_frombytes(X1, peer_public_value);
  fe25519_1(X2);
  fe25519_0(Z2);
  fe25519_copy(X3, X1);
  fe25519_1(Z3);
  unsigned swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const unsigned b = (e[pos / 8] >> (pos & 7)) & 1u;
    swap ^= b;
    fe25519_cswap(X2, X3, swap);
    fe25519_cswap(Z2, Z3, swap);
    swap = b;
    fe25519_sub_carried(T0, X3, Z3);
    fe25519_sub_carried(T1, X2, Z2);
    fe25519_add(X2, X2, Z2);
    fe25519_add(Z2, X3, Z3);
    fe25519_mul(Z3, T0, X2);
    fe25519_mul(Z2, Z2, T1);
    fe25519_sq(T0, T1);
    fe25519_sq(T1, X2);
    fe25519_add(X3, Z3, Z2);
    fe25519_sub_carried(Z2, Z3, Z2);
    fe25519_mul(X2, T1, T0);
    fe25519_sub_carried(T1, T1, T0);
    fe25519_sq(Z2, Z2);
    fe25519_mul121666(Z3, T1);
    fe25519_sq(X3, X3);
    fe25519_add(T0, T0, Z3);
    fe25519_mul(Z3, X1, Z2);
    fe25519_mul(Z2, T1, T0);
  }
  fe25519_cswap(X2, X3, swap);
  fe25519_cswap(Z2, Z3, swap);
  fe25519_invert(Z2, Z2);
  fe25519_mul(X2, X2, Z2);
  fe25519_tobytes(out, X2);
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
