// The full consistency check of a two- or multi-prime private key: every defect is recorded
// and the checks go on.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"

namespace {

// Recomputes the values a private key stores from its primes and exponents and compares them. One
// pass covers primality, the product n, the relation of d and e, and the CRT numbers, with five
// scratch numbers reused from step to step. The answer is 1 for a consistent key, 0 for a recorded
// defect or missing value, and -1 when a number operation fails. The two public entry points
// return it unchanged, so their callers must compare with 1 instead of testing for nonzero.
int rsa_validate_keypair_multiprime(const RSA* key, BN_GENCB* cb) {
  if (key->p == nullptr || key->q == nullptr || key->n == nullptr || key->e == nullptr ||
      key->d == nullptr)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_VALUE_MISSING);
  int ex_primes = tsrl::sk_num(key->prime_infos);
  if (key->version == RSA_ASN1_VERSION_MULTI &&
      (ex_primes <= 0 || ex_primes + 2 > tsrl_rsa_multip_cap(BN_num_bits(key->n))))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MULTI_PRIME_KEY);
  // With the count at zero the loops over extra primes do nothing and the two-prime checks remain.
  if (ex_primes < 0) ex_primes = 0;
  BIGNUM* i = BN_new();
  BIGNUM* j = BN_new();
  BIGNUM* k = BN_new();
  BIGNUM* l = BN_new();
  BIGNUM* m = BN_new();
  BN_CTX* ctx = BN_CTX_new_ex(key->libctx);
  // The scratch numbers held p - 1, lambda and similar secrets, so they are wiped on every exit,
  // early returns included.
  auto done = tsrl::scope_exit([&] {
    for (BIGNUM* b : {i, j, k, l, m}) BN_clear_free(b);
    BN_CTX_free(ctx);
  });
  if (i == nullptr || j == nullptr || k == nullptr || l == nullptr || m == nullptr ||
      ctx == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_BN_LIB);
  int ret = 1;
  auto defect = [&](int reason) {
    ERR_raise(ERR_LIB_RSA, reason);
    ret = 0;
  };
  if (BN_is_one(key->e)) defect(RSA_R_BAD_E_VALUE);
  if (!BN_is_odd(key->e)) defect(RSA_R_BAD_E_VALUE);
  // A result other than 1 counts as not prime, even an error of the test itself.
  if (BN_check_prime(key->p, ctx, cb) != 1) defect(RSA_R_P_NOT_PRIME);
  if (BN_check_prime(key->q, ctx, cb) != 1) defect(RSA_R_Q_NOT_PRIME);
  for (int idx = 0; idx < ex_primes; ++idx)
    if (BN_check_prime(tsrl::sk_value(key->prime_infos, idx)->r, ctx, cb) != 1)
      defect(RSA_R_MP_R_NOT_PRIME);

  // n = p q r_3 ...
  if (!BN_mul(i, key->p, key->q, ctx)) return -1;
  for (int idx = 0; idx < ex_primes; ++idx)
    if (!BN_mul(i, i, tsrl::sk_value(key->prime_infos, idx)->r, ctx)) return -1;
  if (BN_cmp(i, key->n) != 0)
    defect(ex_primes > 0 ? RSA_R_N_DOES_NOT_EQUAL_PRODUCT_OF_PRIMES : RSA_R_N_DOES_NOT_EQUAL_P_Q);

  // d e = 1 mod lambda, lambda = lcm(p - 1, q - 1, r_i - 1, ...).
  if (!BN_sub(i, key->p, BN_value_one()) || !BN_sub(j, key->q, BN_value_one()) ||
      !BN_mul(l, i, j, ctx) || !BN_gcd(m, i, j, ctx) || !BN_div(k, nullptr, l, m, ctx))
    return -1;
  // Folds one prime at a time into lambda as k * j / gcd(k, j). For primes 11, 7 and 5, lcm(10, 6)
  // = 30 first, then 30 * 4 / 2 = 60.
  for (int idx = 0; idx < ex_primes; ++idx) {
    if (!BN_sub(j, tsrl::sk_value(key->prime_infos, idx)->r, BN_value_one()) ||
        !BN_mul(l, k, j, ctx) || !BN_gcd(m, k, j, ctx) || !BN_div(k, nullptr, l, m, ctx))
      return -1;
  }
  // A d computed modulo the full product also passes, because lambda divides it: with e = 7 and d
  // = 103, 721 mod 60 = 1.
  if (!BN_mod_mul(i, key->d, key->e, k, ctx)) return -1;
  if (!BN_is_one(i)) defect(RSA_R_D_E_NOT_CONGRUENT_TO_1);

  // A key lacking one of the three values skips this block and can still pass.
  if (key->dmp1 != nullptr && key->dmq1 != nullptr && key->iqmp != nullptr) {
    if (!BN_sub(i, key->p, BN_value_one()) || !BN_mod(j, key->d, i, ctx)) return -1;
    if (BN_cmp(j, key->dmp1) != 0) defect(RSA_R_DMP1_NOT_CONGRUENT_TO_D);
    if (!BN_sub(i, key->q, BN_value_one()) || !BN_mod(j, key->d, i, ctx)) return -1;
    if (BN_cmp(j, key->dmq1) != 0) defect(RSA_R_DMQ1_NOT_CONGRUENT_TO_D);
    if (BN_mod_inverse(i, key->q, key->p, ctx) == nullptr) return -1;
    if (BN_cmp(i, key->iqmp) != 0) defect(RSA_R_IQMP_NOT_INVERSE_OF_Q);
  }
  for (int idx = 0; idx < ex_primes; ++idx) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(key->prime_infos, idx);
    if (!BN_sub(i, pinfo->r, BN_value_one()) || !BN_mod(j, key->d, i, ctx)) return -1;
    if (BN_cmp(j, pinfo->d) != 0) defect(RSA_R_MP_EXPONENT_NOT_CONGRUENT_TO_D);
    if (BN_mod_inverse(i, pinfo->pp, pinfo->r, ctx) == nullptr) return -1;
    if (BN_cmp(i, pinfo->t) != 0) defect(RSA_R_MP_COEFFICIENT_NOT_INVERSE_OF_R);
  }
  return ret;
}

}  // namespace

extern "C" int RSA_check_key_ex(const RSA* key, BN_GENCB* cb) {
  return rsa_validate_keypair_multiprime(key, cb);
}

extern "C" int RSA_check_key(const RSA* key) {
  return rsa_validate_keypair_multiprime(key, nullptr);
}

int tsrl_rsa_validate_pairwise(const RSA* key) {
  // Folds the -1 of a failed operation into 0.
  return rsa_validate_keypair_multiprime(key, nullptr) == 1 ? 1 : 0;
}
int tsrl_rsa_validate_public(const RSA* key) { return tsrl_rsa_sp800_56b_check_public(key); }
int tsrl_rsa_validate_private(const RSA* key) { return tsrl_rsa_sp800_56b_check_private(key); }
