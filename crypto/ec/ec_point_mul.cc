// The public multiplication entries and the Jacobian coordinate functions of prime-field
// points.
#include "crypto/ec/ec_local.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"

namespace {

// Computes scalar multiples of the generator and of given points, and moves Jacobian coordinates
// in and out of prime-field points. Both multiplication entries check their points, settle the
// case without scalars themselves, and meet in dispatch_mul, which supplies a pool and picks the
// method's own mul or the generic wNAF code. The precomputation functions make the same choice on
// the mul slot, so tables are built and queried by the code that will use them.
[[nodiscard]] int no_slot() { return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED); }
[[nodiscard]] int incompatible() { return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS); }

// Runs a multiplication with the caller's pool or one made for it.
template <typename F>
[[nodiscard]] int with_pool(BN_CTX* ctx, F f) {
  // Stays null when the caller brought a pool, so the guard below frees only a pool made here and
  // never the caller's.
  BN_CTX* own = nullptr;
  if (ctx == nullptr) {
    // Intermediate values of a multiplication can reveal the scalar, hence a pool from secure
    // memory.
    own = ctx = BN_CTX_secure_new();
    if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  }
  auto release = tsrl::scope_exit([&] { BN_CTX_free(own); });
  return f(ctx);
}

// The scalar belongs to the generator; points[i] pairs with scalars[i] for i below num.
int dispatch_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                 const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* ctx) {
  return with_pool(ctx, [&](BN_CTX* pool) {
    if (group->meth->mul != nullptr)
      return group->meth->mul(group, r, scalar, num, points, scalars, pool);
    return tsrl_ec_wNAF_mul(group, r, scalar, num, points, scalars, pool);
  });
}

}  // namespace

extern "C" {

int EC_POINT_set_Jprojective_coordinates_GFp(const EC_GROUP* group, EC_POINT* point,
                                             const BIGNUM* x, const BIGNUM* y, const BIGNUM* z,
                                             BN_CTX* ctx) {
  // The calls below go straight to the prime-field code, not through a slot, so the field type has
  // to be tested here.
  if (EC_GROUP_get_field_type(group) != kNidPrimeField) return no_slot();
  if (!tsrl_ec_point_is_compat(point, group)) return incompatible();
  return tsrl_ec_GFp_simple_set_Jprojective_coordinates_GFp(group, point, x, y, z, ctx);
}

int EC_POINT_get_Jprojective_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point,
                                             BIGNUM* x, BIGNUM* y, BIGNUM* z, BN_CTX* ctx) {
  if (EC_GROUP_get_field_type(group) != kNidPrimeField) return no_slot();
  if (!tsrl_ec_point_is_compat(point, group)) return incompatible();
  return tsrl_ec_GFp_simple_get_Jprojective_coordinates_GFp(group, point, x, y, z, ctx);
}

int EC_POINTs_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                  const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* ctx) {
  if (!tsrl_ec_point_is_compat(r, group)) return incompatible();
  // An empty sum is the neutral element, so no multiplication is started and no pool is needed.
  if (scalar == nullptr && num == 0) return EC_POINT_set_to_infinity(group, r);
  for (size_t i = 0; i < num; ++i)
    if (!tsrl_ec_point_is_compat(points[i], group)) return incompatible();
  return dispatch_mul(group, r, scalar, num, points, scalars, ctx);
}

int EC_POINT_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* g_scalar, const EC_POINT* point,
                 const BIGNUM* p_scalar, BN_CTX* ctx) {
  if (!tsrl_ec_point_is_compat(r, group) ||
      (point != nullptr && !tsrl_ec_point_is_compat(point, group)))
    return incompatible();
  if (g_scalar == nullptr && p_scalar == nullptr) return EC_POINT_set_to_infinity(group, r);
  // The point takes part only when both it and its scalar are given. With g_scalar set and
  // p_scalar null, num is 0 and the result is the generator multiple alone; the arrays then hold
  // entries that num excludes.
  const size_t num = (point != nullptr && p_scalar != nullptr) ? 1 : 0;
  const EC_POINT* points[1] = {point};
  const BIGNUM* scalars[1] = {p_scalar};
  return dispatch_mul(group, r, g_scalar, num, points, scalars, ctx);
}

int EC_GROUP_precompute_mult(EC_GROUP* group, BN_CTX* ctx) {
  if (group->meth->mul == nullptr) return tsrl_ec_wNAF_precompute_mult(group, ctx);
  // A method with its own mul but no precompute slot has nothing to prepare, which counts as
  // success.
  if (group->meth->precompute_mult != nullptr) return group->meth->precompute_mult(group, ctx);
  return 1;
}

int EC_GROUP_have_precompute_mult(const EC_GROUP* group) {
  if (group->meth->mul == nullptr) return tsrl_ec_wNAF_have_precompute_mult(group);
  if (group->meth->have_precompute_mult != nullptr) return group->meth->have_precompute_mult(group);
  // The method multiplies by itself and keeps no table it could report.
  return 0;
}

}  // extern "C"
