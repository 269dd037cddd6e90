// The Montgomery prime-field method: field elements of the group and its points in Montgomery
// form x R mod p, multiplied by Montgomery multiplication.
#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_field.h"
#include "internal/err_raise.h"
#include "internal/wiped.h"

namespace {

using tsrl::ec::Pool;

// field_data1 holds the Montgomery context of the field prime. It is null until a curve is set,
// and the field routines test for that.
BN_MONT_CTX* mont_of(const EC_GROUP* group) {
  return static_cast<BN_MONT_CTX*>(group->field_data1);
}
// field_data2 holds R mod p, the Montgomery form of 1, which field_set_to_one copies out.
BIGNUM* one_of(const EC_GROUP* group) { return static_cast<BIGNUM*>(group->field_data2); }

// Accepts a group with no field data, since the BN free routines ignore null. Both pointers are
// nulled afterwards so that a second call, or a set_curve or finish after a failure, does not free
// them again.
void free_field_data(EC_GROUP* group, bool wipe) {
  BN_MONT_CTX_free(mont_of(group));
  if (wipe)
    BN_clear_free(one_of(group));
  else
    BN_free(one_of(group));
  group->field_data1 = nullptr;
  group->field_data2 = nullptr;
}

[[nodiscard]] int not_initialized() { return TSRL_FAIL(0, ERR_LIB_EC, EC_R_NOT_INITIALIZED); }

}  // namespace

// The pointers are nulled even when the simple set-up fails, so a later finish finds nothing to
// free rather than stray values.
int tsrl_ec_GFp_mont_group_init(EC_GROUP* group) {
  const int ok = tsrl_ec_GFp_simple_group_init(group);
  group->field_data1 = nullptr;
  group->field_data2 = nullptr;
  return ok;
}

// The Montgomery data goes first, while the group's fields are still intact, and then the simple
// routine releases the rest.
void tsrl_ec_GFp_mont_group_finish(EC_GROUP* group) {
  free_field_data(group, false);
  tsrl_ec_GFp_simple_group_finish(group);
}

void tsrl_ec_GFp_mont_group_clear_finish(EC_GROUP* group) {
  free_field_data(group, true);
  tsrl_ec_GFp_simple_group_clear_finish(group);
}

// Makes deep copies, so both groups own their data and can be freed in either order. dest must be
// a different group from src, because its field data is freed before src is read. A source with no
// curve set yet leaves both pointers of dest null.
int tsrl_ec_GFp_mont_group_copy(EC_GROUP* dest, const EC_GROUP* src) {
  free_field_data(dest, true);
  if (!tsrl_ec_GFp_simple_group_copy(dest, src)) return 0;
  if (mont_of(src) != nullptr) {
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    if (mont == nullptr) return 0;
    if (BN_MONT_CTX_copy(mont, mont_of(src)) == nullptr) {
      BN_MONT_CTX_free(mont);
      return 0;
    }
    dest->field_data1 = mont;
  }
  if (one_of(src) != nullptr) {
    dest->field_data2 = BN_dup(one_of(src));
    if (dest->field_data2 == nullptr) {
      // Without the 1 the context is of no use, so it is dropped too: dest ends with both pointers
      // set or both null.
      BN_MONT_CTX_free(mont_of(dest));
      dest->field_data1 = nullptr;
      return 0;
    }
  }
  return 1;
}

// Builds the context for p and the encoded 1 in local variables, and hands them to the group when
// both exist. The old field data is gone from the first line on, so a failed call leaves the group
// without any, and the field routines then report that it is not initialized.
int tsrl_ec_GFp_mont_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a,
                                     const BIGNUM* b, BN_CTX* ctx) {
  free_field_data(group, false);
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  if (mont == nullptr) return 0;
  if (!BN_MONT_CTX_set(mont, p, pool.get())) {
    BN_MONT_CTX_free(mont);
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  }
  BIGNUM* one = BN_new();
  if (one == nullptr || !BN_to_montgomery(one, BN_value_one(), mont, pool.get())) {
    BN_free(one);
    BN_MONT_CTX_free(mont);
    return 0;
  }
  // This has to come before the simple set_curve: field_encode refuses to work while field_data1
  // is null, and the curve coefficients are kept in encoded form.
  group->field_data1 = mont;
  group->field_data2 = one;
  const int ok = tsrl_ec_GFp_simple_group_set_curve(group, p, a, b, pool.get());
  if (!ok) free_field_data(group, false);
  return ok;
}

// Computes a b R^-1 mod p, so encoded operands give an encoded product. With p = 13 and R = 16, 2
// is held as 6 and 5 as 2; 6 * 2 / 16 mod 13 is 4, the encoded form of 10.
int tsrl_ec_GFp_mont_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b,
                               BN_CTX* ctx) {
  if (mont_of(group) == nullptr) return not_initialized();
  return BN_mod_mul_montgomery(r, a, b, mont_of(group), ctx);
}

int tsrl_ec_GFp_mont_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (mont_of(group) == nullptr) return not_initialized();
  return BN_mod_mul_montgomery(r, a, a, mont_of(group), ctx);
}

// Both paths return the inverse of the number held in a, not the encoded inverse: for x R they
// give x^-1 R^-1, and a caller that wants x^-1 R has to multiply by R twice. With p = 13 and R =
// 16, 2 is held as 6 and the result is 11; two factors of 16 turn that into 8, the encoded form of
// 7 = 2^-1.
int tsrl_ec_GFp_mont_field_inv(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (mont_of(group) == nullptr) return 0;
  // Residues of the limb layer's fields invert there, in constant time: its inverse of the
  // number a is a^-1 R^2, and two products by 1 take R^2 away.
  tsrl::ec::fe::Field f;
  // The limb path takes values from 0 to p - 1 in a field it supports; a negative or larger a, or
  // a field that init refuses, goes to the exponentiation below.
  if (!BN_is_negative(a) && BN_ucmp(a, group->field) < 0 && f.init(group)) {
    tsrl::Wiped<tsrl::ec::fe::Fe, 1> x;
    f.load(x[0], a);
    f.inv(x[0], x[0]);
    f.mul(x[0], x[0], f.inv_r());
    f.mul(x[0], x[0], f.inv_r());
    if (!f.store(r, x[0])) return 0;
    // Drops leading zero words without branching on the value, and has to run before BN_is_zero,
    // which relies on the word count.
    bn_correct_top_consttime(r);
    if (BN_is_zero(r)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CANNOT_INVERT);
    return 1;
  }
  Pool pool(ctx, group->libctx, true);
  if (pool.get() == nullptr) return 0;
  tsrl::bn::CtxFrame frame(pool.get());
  BIGNUM* e = BN_CTX_get(pool.get());
  // Fermat: a^(p - 2); the exponent is public.
  if (e == nullptr || !BN_set_word(e, 2) || !BN_sub(e, group->field, e) ||
      !BN_mod_exp_mont(r, a, e, group->field, pool.get(), mont_of(group)))
    return 0;
  // 0^(p - 2) is 0 and a nonzero residue has a nonzero inverse, so a zero result means that a was
  // 0 mod p.
  if (BN_is_zero(r)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CANNOT_INVERT);
  return 1;
}

int tsrl_ec_GFp_mont_field_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (mont_of(group) == nullptr) return not_initialized();
  return BN_to_montgomery(r, a, mont_of(group), ctx);
}

int tsrl_ec_GFp_mont_field_decode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (mont_of(group) == nullptr) return not_initialized();
  return BN_from_montgomery(r, a, mont_of(group), ctx);
}

// Reads x and y without trimming leading zero words, so their lengths do not tell how large the
// values are. Either output may be null to skip it.
int tsrl_ec_point_get_affine_coordinates_fixed_top(const EC_GROUP* group, const EC_POINT* point,
                                                   BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  // The short path needs Montgomery coordinates with Z = 1, where X and Y are already the affine
  // values and just need decoding. Other points, infinity among them, and other methods take the
  // general routine, whose results are of ordinary form.
  if (group->meth->field_decode != &tsrl_ec_GFp_mont_field_decode || point->Z_is_one == 0 ||
      !tsrl_ec_point_is_compat(point, group))
    return EC_POINT_get_affine_coordinates(group, point, x, y, ctx);
  if (mont_of(group) == nullptr) return not_initialized();
  Pool pool(ctx, group->libctx, true);
  if (pool.get() == nullptr) return 0;
  return (x == nullptr || bn_from_mont_fixed_top(x, point->X, mont_of(group), pool.get())) &&
         (y == nullptr || bn_from_mont_fixed_top(y, point->Y, mont_of(group), pool.get()));
}

int tsrl_ec_GFp_mont_field_set_to_one(const EC_GROUP* group, BIGNUM* r, BN_CTX*) {
  if (one_of(group) == nullptr) return not_initialized();
  return BN_copy(r, one_of(group)) != nullptr;
}
