// RSA prime derivation by ANSI X9.31: auxiliary primes p1 and p2 from their starting values, then
// the first prime p >= Xp with p1 | p-1, p2 | p+1 and gcd(p-1, e) = 1.
#include "internal/bn.h"

namespace {

// The first prime at or above Xpi (made odd); the callback's answers are not looked at.
int bn_x931_derive_pi(BIGNUM* pi, const BIGNUM* Xpi, BN_CTX* ctx, BN_GENCB* cb) {
  if (BN_copy(pi, Xpi) == nullptr) return 0;
  if (!BN_is_odd(pi) && !BN_add_word(pi, 1)) return 0;
  int i = 1;
  for (;;) {
    (void)BN_GENCB_call(cb, 0, i);
    const int r = BN_check_prime(pi, ctx, cb);
    if (r < 0) return 0;
    if (r == 1) break;
    if (!BN_add_word(pi, 2)) return 0;
    ++i;
  }
  (void)BN_GENCB_call(cb, 2, i);
  return 1;
}

}  // namespace

extern "C" {

int BN_X931_derive_prime_ex(BIGNUM* p, BIGNUM* p1, BIGNUM* p2, const BIGNUM* Xp, const BIGNUM* Xp1,
                            const BIGNUM* Xp2, const BIGNUM* e, BN_CTX* ctx, BN_GENCB* cb) {
  if (!BN_is_odd(e)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  if (p1 == nullptr) p1 = BN_CTX_get(ctx);
  if (p2 == nullptr) p2 = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* p1p2 = BN_CTX_get(ctx);
  BIGNUM* pm1 = BN_CTX_get(ctx);
  if (pm1 == nullptr || p1 == nullptr || p2 == nullptr) return 0;
  if (!bn_x931_derive_pi(p1, Xp1, ctx, cb) || !bn_x931_derive_pi(p2, Xp2, ctx, cb)) return 0;
  if (!BN_mul(p1p2, p1, p2, ctx)) return 0;
  // Rp = (p2^-1 mod p1) p2 - (p1^-1 mod p2) p1, made non-negative.
  if (BN_mod_inverse(p, p2, p1, ctx) == nullptr || !BN_mul(p, p, p2, ctx)) return 0;
  if (BN_mod_inverse(t, p1, p2, ctx) == nullptr || !BN_mul(t, t, p1, ctx)) return 0;
  if (!BN_sub(p, p, t)) return 0;
  if (p->neg && !BN_add(p, p, p1p2)) return 0;
  // p = the first value >= Xp congruent to Rp modulo p1 p2.
  if (!BN_mod_sub(p, p, Xp, p1p2, ctx) || !BN_add(p, p, Xp)) return 0;
  for (;;) {
    (void)BN_GENCB_call(cb, 0, 1);
    if (BN_copy(pm1, p) == nullptr || !BN_sub_word(pm1, 1) || !BN_gcd(t, pm1, e, ctx)) return 0;
    if (BN_is_one(t)) {
      const int r = BN_check_prime(p, ctx, cb);
      if (r < 0) return 0;
      if (r == 1) break;
    }
    if (!BN_add(p, p, p1p2)) return 0;
  }
  (void)BN_GENCB_call(cb, 3, 0);
  return 1;
}

int BN_X931_generate_Xpq(BIGNUM* Xp, BIGNUM* Xq, int nbits, BN_CTX* ctx) {
  if (nbits < 1024 || (nbits & 0xff) != 0) return 0;
  nbits >>= 1;
  // Top two bits set: Xp > sqrt(2) * 2^(nbits - 1).
  if (!BN_priv_rand_ex(Xp, nbits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY, 0, ctx)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  for (int i = 0; i < 1000; ++i) {
    if (!BN_priv_rand_ex(Xq, nbits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY, 0, ctx)) return 0;
    // |Xp - Xq| must exceed 2^(nbits - 100).
    if (!BN_sub(t, Xp, Xq)) return 0;
    if (BN_num_bits(t) > nbits - 100) return 1;
  }
  return 0;
}

int BN_X931_generate_prime_ex(BIGNUM* p, BIGNUM* p1, BIGNUM* p2, BIGNUM* Xp1, BIGNUM* Xp2,
                              const BIGNUM* Xp, const BIGNUM* e, BN_CTX* ctx, BN_GENCB* cb) {
  tsrl::bn::CtxFrame frame(ctx);
  if (Xp1 == nullptr) Xp1 = BN_CTX_get(ctx);
  if (Xp2 == nullptr) Xp2 = BN_CTX_get(ctx);
  if (Xp1 == nullptr || Xp2 == nullptr) return 0;
  if (!BN_priv_rand_ex(Xp1, 101, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx) ||
      !BN_priv_rand_ex(Xp2, 101, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx))
    return 0;
  return BN_X931_derive_prime_ex(p, p1, p2, Xp, Xp1, Xp2, e, ctx, cb);
}

}  // extern "C"
