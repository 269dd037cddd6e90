// Group validation: the full check of explicit values, and the match against the built-in
// curves that a named-curve policy asks for.
#include "crypto/ec/ec_local.h"
#include "internal/ec_curves.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/ec_asn1.h"

// Tests whether a group's stored numbers fit together, and separately matches a group against the
// built-in curves. EC_GROUP_check goes through the discriminant, the generator's place on the
// curve, a non-zero order and the cofactor test below, and ends with a multiplication by the
// order; the first failure stops it. The cofactor test passes when the order or cofactor is absent
// or the cofactor is zero, because zero stands for unknown. EC_GROUP_check_named_curve only
// compares values with the table and runs none of these tests.
int tsrl_ec_group_check_cofactor(const EC_GROUP* group, BN_CTX* ctx) {
  const BIGNUM* h = EC_GROUP_get0_cofactor(group);
  const BIGNUM* n = EC_GROUP_get0_order(group);
  if (h == nullptr || n == nullptr || BN_is_zero(h)) return 1;
  tsrl::ec::Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  tsrl::bn::CtxFrame frame(pool.get());
  BIGNUM* q = BN_CTX_get(pool.get());
  BIGNUM* d = BN_CTX_get(pool.get());
  BIGNUM* four_q = BN_CTX_get(pool.get());
  if (four_q == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // q is p, or 2^m for a field of degree m. Squaring both sides keeps the test in integers:
  // (h·n - q - 1)^2 <= 4q.
  bool ok;
  if (EC_GROUP_get_field_type(group) == kNidPrimeField) {
    ok = BN_copy(q, group->field) != nullptr;
  } else {
    BN_zero(q);
    // A polynomial of degree m has m + 1 bits, hence the minus one: x^4 + x + 1 is 10011b, five
    // bits, and q becomes 2^4 = 16.
    ok = BN_set_bit(q, BN_num_bits(group->field) - 1) != 0;
  }
  ok = ok && BN_mul(d, h, n, pool.get()) && BN_sub(d, d, q) && BN_sub_word(d, 1) &&
       BN_sqr(d, d, pool.get()) && BN_lshift(four_q, q, 2);
  if (!ok) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // With q = 23, n = 7 and h = 4, d is (28 - 24)^2 = 16, at most 92, and passes; h = 5 gives 11^2
  // = 121 and fails.
  if (BN_cmp(d, four_q) > 0) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_COFACTOR);
  return 1;
}

extern "C" {

int EC_GROUP_check(const EC_GROUP* group, BN_CTX* ctx) {
  if (group == nullptr || group->meth == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  // Groups of a custom-curve method are accepted as they are; they get no order or cofactor
  // numbers on creation for the later steps to use.
  if ((group->meth->flags & kEcFlagsCustomCurve) != 0) return 1;
  tsrl::ec::Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (!EC_GROUP_check_discriminant(group, pool.get()))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_DISCRIMINANT_IS_ZERO);
  if (group->generator == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNDEFINED_GENERATOR);
  if (EC_POINT_is_on_curve(group, group->generator, pool.get()) <= 0)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return 0;
  if (BN_is_zero(order)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNDEFINED_ORDER);
  if (!tsrl_ec_group_check_cofactor(group, pool.get())) return 0;
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr) return 0;
  auto drop = tsrl::scope_exit([&] { EC_POINT_free(point); });
  // Order times generator has to be infinity, which means that the generator's true order divides
  // the stored one.
  if (!EC_POINT_mul(group, point, order, nullptr, nullptr, pool.get())) return 0;
  if (!EC_POINT_is_at_infinity(group, point))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
  return 1;
}

int EC_GROUP_check_named_curve(const EC_GROUP* group, int nist_only, BN_CTX* ctx) {
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  tsrl::ec::Pool pool(ctx, nullptr);
  if (pool.get() == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  int nid = tsrl_ec_curve_nid_from_params(group, pool.get());
  // The nid > 0 test lets the -1 of a failed lookup through unchanged, while a match outside the
  // NIST list becomes 0, the same as no match.
  if (nid > 0 && nist_only != 0 && EC_curve_nid2nist(nid) == nullptr) nid = 0;
  return nid;
}

}  // extern "C"
