// ANSI X9.31 key generation and the derivation of a key from X9.31 prime seeds.
#include "internal/bn.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"

// Completes an RSA key from its two primes, deriving a prime from its seed only where rsa does not
// hold it yet. Generation draws the seeds Xp and Xq, makes both primes itself and then calls the
// derivation with null seeds, which leaves just the arithmetic for n, d and the CRT values. The
// derivation can also be run in steps, one prime per call, because p, q and e persist in rsa
// between calls.
extern "C" int RSA_X931_derive_ex(RSA* rsa, BIGNUM* p1, BIGNUM* p2, BIGNUM* q1, BIGNUM* q2,
                                  const BIGNUM* Xp1, const BIGNUM* Xp2, const BIGNUM* Xp,
                                  const BIGNUM* Xq1, const BIGNUM* Xq2, const BIGNUM* Xq,
                                  const BIGNUM* e, BN_GENCB* cb) {
  if (rsa == nullptr) return 0;
  BN_CTX* ctx = BN_CTX_new_ex(rsa->libctx);
  BN_CTX* ctx2 = nullptr;
  if (ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  auto done = tsrl::scope_exit([&] {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    BN_CTX_free(ctx2);
  });
  BIGNUM* r0 = BN_CTX_get(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* r2 = BN_CTX_get(ctx);
  BIGNUM* r3 = BN_CTX_get(ctx);
  if (r3 == nullptr) return 0;
  if (rsa->e == nullptr) {
    if (e == nullptr || (rsa->e = BN_dup(e)) == nullptr) return 0;
  }
  // An exponent already in rsa takes precedence over the argument, so a later call works with the
  // same e as the first.
  e = rsa->e;
  if (Xp != nullptr && rsa->p == nullptr) {
    rsa->p = BN_new();
    if (rsa->p == nullptr || !BN_X931_derive_prime_ex(rsa->p, p1, p2, Xp, Xp1, Xp2, e, ctx, cb))
      return 0;
  }
  if (Xq != nullptr && rsa->q == nullptr) {
    rsa->q = BN_new();
    if (rsa->q == nullptr || !BN_X931_derive_prime_ex(rsa->q, q1, q2, Xq, Xq1, Xq2, e, ctx, cb))
      return 0;
  }
  // With one prime still absent the result is 2, neither failure nor a finished key: n, d and the
  // CRT values have not been computed.
  if (rsa->p == nullptr || rsa->q == nullptr) return 2;
  // The key from p and q: d modulo lambda(n) = lcm(p - 1, q - 1).
  if ((rsa->n = BN_new()) == nullptr || !BN_mul(rsa->n, rsa->p, rsa->q, ctx) ||
      !BN_sub(r1, rsa->p, BN_value_one()) || !BN_sub(r2, rsa->q, BN_value_one()) ||
      !BN_mul(r0, r1, r2, ctx) || !BN_gcd(r3, r1, r2, ctx) || !BN_div(r0, nullptr, r0, r3, ctx))
    return 0;
  ctx2 = BN_CTX_new();
  if (ctx2 == nullptr) return 0;
  // For p = 7, q = 11 and e = 7, r0 is 60 / 2 = 30, d = 13, dmp1 = 13 mod 6 = 1, dmq1 = 13 mod 10
  // = 3 and iqmp = 2. The inverse exists only if e is coprime to r0.
  if ((rsa->d = BN_mod_inverse(nullptr, rsa->e, r0, ctx2)) == nullptr ||
      (rsa->dmp1 = BN_new()) == nullptr || !BN_mod(rsa->dmp1, rsa->d, r1, ctx) ||
      (rsa->dmq1 = BN_new()) == nullptr || !BN_mod(rsa->dmq1, rsa->d, r2, ctx) ||
      (rsa->iqmp = BN_mod_inverse(nullptr, rsa->q, rsa->p, ctx2)) == nullptr)
    return 0;
  ++rsa->dirty_cnt;
  return 1;
}

extern "C" int RSA_X931_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e, BN_GENCB* cb) {
  BN_CTX* ctx = BN_CTX_new_ex(rsa->libctx);
  if (ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  auto done = tsrl::scope_exit([&] {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  });
  BIGNUM* Xp = BN_CTX_get(ctx);
  BIGNUM* Xq = BN_CTX_get(ctx);
  if (Xq == nullptr || !BN_X931_generate_Xpq(Xp, Xq, bits, ctx)) return 0;
  rsa->p = BN_new();
  rsa->q = BN_new();
  if (rsa->p == nullptr || rsa->q == nullptr) return 0;
  if (!BN_X931_generate_prime_ex(rsa->p, nullptr, nullptr, nullptr, nullptr, Xp, e, ctx, cb) ||
      !BN_X931_generate_prime_ex(rsa->q, nullptr, nullptr, nullptr, nullptr, Xq, e, ctx, cb))
    return 0;
  // rsa->p and rsa->q must be set by now, or this call would return 2, which the test below takes
  // as success.
  if (!RSA_X931_derive_ex(rsa, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, e, cb))
    return 0;
  ++rsa->dirty_cnt;
  return 1;
}
