// The NIST prime-field method: plain residues, products reduced by the fast routine of one of
// the five primes of FIPS 186.
#include "crypto/ec/ec_local.h"
#include "internal/err_raise.h"

namespace {

// Pairs a prime with the routine that reduces modulo that prime alone, so the two entries of a row
// must not be mixed.
struct NistPrime {
  const BIGNUM* (*prime)();
  tsrl_ec_field_mod_fn reduce;
};

// In the order they are tried.
constexpr NistPrime kNistPrimes[] = {
    {BN_get0_nist_prime_192, BN_nist_mod_192}, {BN_get0_nist_prime_224, BN_nist_mod_224},
    {BN_get0_nist_prime_256, BN_nist_mod_256}, {BN_get0_nist_prime_384, BN_nist_mod_384},
    {BN_get0_nist_prime_521, BN_nist_mod_521},
};

}  // namespace

// The reduction routine belongs to the prime, so it has to travel with the curve; the pointer
// refers to a function and can be shared by both groups.
int tsrl_ec_GFp_nist_group_copy(EC_GROUP* dest, const EC_GROUP* src) {
  dest->field_mod_func = src->field_mod_func;
  return tsrl_ec_GFp_simple_group_copy(dest, src);
}

// Searches the table for p and fails if it is absent, before the group is touched. The routine is
// stored ahead of the simple set_curve, so field products made while the coefficients are set
// already have it.
int tsrl_ec_GFp_nist_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a,
                                     const BIGNUM* b, BN_CTX* ctx) {
  tsrl_ec_field_mod_fn reduce = nullptr;
  for (const NistPrime& row : kNistPrimes) {
    if (BN_ucmp(row.prime(), p) == 0) {
      reduce = row.reduce;
      break;
    }
  }
  if (reduce == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_NOT_A_NIST_PRIME);
  group->field_mod_func = reduce;
  return tsrl_ec_GFp_simple_group_set_curve(group, p, a, b, ctx);
}

// Forms the full double-length product and then reduces it in place in r, so r may also be one of
// the operands. The operands should be reduced, as the fast routines expect a value below p^2.
int tsrl_ec_GFp_nist_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b,
                               BN_CTX* ctx) {
  if (group == nullptr || r == nullptr || a == nullptr || b == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  tsrl::ec::Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  return BN_mul(r, a, b, pool.get()) && group->field_mod_func(r, r, group->field, pool.get());
}

// Works like the product above, with BN_sqr in place of BN_mul since squaring takes fewer word
// products.
int tsrl_ec_GFp_nist_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group == nullptr || r == nullptr || a == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_PASSED_NULL_PARAMETER);
  tsrl::ec::Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  return BN_sqr(r, a, pool.get()) && group->field_mod_func(r, r, group->field, pool.get());
}
