// Short Weierstrass curves over GF(p) in Jacobian coordinates (X, Y, Z) ~ (X/Z^2, Y/Z^3): the
// routines of the simple method, which the Montgomery and NIST methods share. Every field
// operation goes through the group's method, so the same code serves all three
// representations.
#include "crypto/ec/ec_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

namespace {

using tsrl::bn::CtxFrame;
using tsrl::ec::Pool;

// Sets up curve groups, stores points and does the group law on them, with the field arithmetic
// reached through the group's method table. Coordinates and coefficients are reduced to [0, p) and
// put in the method's encoding on the way in, stay encoded through addition, doubling and
// comparison, and are decoded on the way out. The _quick helpers and the direct comparisons rely
// on that range. Z = 0 marks the point at infinity, and Z_is_one may be 1 just when Z is the
// encoded one. The curve has to be set before points are used, since that fills the modulus and
// the coefficients.
int fmul(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return g->meth->field_mul(g, r, a, b, ctx);
}
int fsqr(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return g->meth->field_sqr(g, r, a, ctx);
}

// Reduces into [0, p) and encodes in place.
int reduce_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* v, BN_CTX* ctx) {
  // BN_nnmod gives a non-negative remainder, so negative input is accepted: -3 becomes p - 3
  // before it is encoded.
  return BN_nnmod(r, v, group->field, ctx) && tsrl::ec::field_encode(group, r, r, ctx);
}

}  // namespace

int tsrl_ec_GFp_simple_group_init(EC_GROUP* group) {
  group->field = BN_new();
  group->a = BN_new();
  group->b = BN_new();
  // Either three numbers exist afterwards or none: a partial failure frees what was made and
  // leaves null pointers, which BN_free accepts in a later finish.
  if (group->field == nullptr || group->a == nullptr || group->b == nullptr) {
    BN_free(group->field);
    BN_free(group->a);
    BN_free(group->b);
    group->field = group->a = group->b = nullptr;
    return 0;
  }
  // Zero suits any curve, since the flag just selects a shortcut and the general formulas cover a
  // = -3 as well.
  group->a_is_minus3 = 0;
  return 1;
}

void tsrl_ec_GFp_simple_group_finish(EC_GROUP* group) {
  BN_free(group->field);
  BN_free(group->a);
  BN_free(group->b);
}

void tsrl_ec_GFp_simple_group_clear_finish(EC_GROUP* group) {
  BN_clear_free(group->field);
  BN_clear_free(group->a);
  BN_clear_free(group->b);
}

// Copies into numbers that dest must already own. The coefficients move in encoded form, so dest
// needs the same encoding as src.
int tsrl_ec_GFp_simple_group_copy(EC_GROUP* dest, const EC_GROUP* src) {
  if (BN_copy(dest->field, src->field) == nullptr || BN_copy(dest->a, src->a) == nullptr ||
      BN_copy(dest->b, src->b) == nullptr)
    return 0;
  dest->a_is_minus3 = src->a_is_minus3;
  return 1;
}

int tsrl_ec_GFp_simple_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a,
                                       const BIGNUM* b, BN_CTX* ctx) {
  // No primality test: the caller vouches for p.
  if (BN_num_bits(p) <= 2 || !BN_is_odd(p)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FIELD);
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  CtxFrame frame(pool.get());
  BIGNUM* t = BN_CTX_get(pool.get());
  // The modulus goes in first because reduce_encode reads group->field when it handles b.
  if (t == nullptr || BN_copy(group->field, p) == nullptr) return 0;
  // A sign on p is dropped, so that later reductions and comparisons see a positive modulus.
  BN_set_negative(group->field, 0);
  // t keeps the plain a in [0, p) while group->a takes the encoded one; the test for -3 below
  // needs the plain value.
  if (!BN_nnmod(t, a, p, pool.get()) || !tsrl::ec::field_encode(group, group->a, t, pool.get()))
    return 0;
  if (!reduce_encode(group, group->b, b, pool.get())) return 0;
  if (!BN_add_word(t, 3)) return 0;
  // After reduction a = -3 is p - 3: for p = 23 it is 20, and 20 + 3 equals the field again. The
  // flag moves the doubling and the curve check to formulas that hold for this a alone, so it has
  // to follow each change of a.
  group->a_is_minus3 = BN_cmp(t, group->field) == 0;
  return 1;
}

int tsrl_ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b,
                                       BN_CTX* ctx) {
  // The modulus is held unencoded and can be copied as it is. Null outputs are skipped, and a
  // request for p alone returns before any scratch space is needed.
  if (p != nullptr && BN_copy(p, group->field) == nullptr) return 0;
  if (a == nullptr && b == nullptr) return 1;
  Pool pool(ctx, group->libctx);
  // A missing scratch context matters just when the method has a decoder to hand it to.
  if (group->meth->field_decode != nullptr && pool.get() == nullptr) return 0;
  if (a != nullptr && !tsrl::ec::field_decode(group, a, group->a, pool.get())) return 0;
  if (b != nullptr && !tsrl::ec::field_decode(group, b, group->b, pool.get())) return 0;
  return 1;
}

int tsrl_ec_GFp_simple_group_get_degree(const EC_GROUP* group) { return BN_num_bits(group->field); }

// Returns 1 for a non-singular curve; 0 stands both for a singular one and for a failed
// computation.
int tsrl_ec_GFp_simple_group_check_discriminant(const EC_GROUP* group, BN_CTX* ctx) {
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* a = BN_CTX_get(c);
  BIGNUM* b = BN_CTX_get(c);
  BIGNUM* t1 = BN_CTX_get(c);
  BIGNUM* t2 = BN_CTX_get(c);
  // BN_CTX_get keeps failing once it has failed, so a test of the last number covers those before
  // it. The other routines here use the same rule.
  if (t2 == nullptr) return 0;
  const BIGNUM* p = group->field;
  if (!tsrl::ec::field_decode(group, a, group->a, c) ||
      !tsrl::ec::field_decode(group, b, group->b, c))
    return 0;
  // With a zero coefficient one term of the discriminant is left at most, and p > 3 divides
  // neither 4 nor 27. So a = b = 0 is singular, and a single non-zero coefficient is enough for a
  // usable curve.
  if (BN_is_zero(a)) return BN_is_zero(b) ? 0 : 1;
  if (BN_is_zero(b)) return 1;
  // 4a^3 + 27b^2 = 0 (mod p) is a singular curve.
  if (!BN_mod_sqr(t1, a, p, c) || !BN_mod_mul(t2, t1, a, p, c) || !BN_lshift(t1, t2, 2) ||
      !BN_mod_sqr(t2, b, p, c) || !BN_mul_word(t2, 27) || !BN_mod_add(a, t1, t2, p, c))
    return 0;
  // a now holds the reduced sum, not the coefficient. For p = 23, a = -3 and b = 2 it is 4 * (-27)
  // + 27 * 4 = 0, a singular curve.
  return BN_is_zero(a) ? 0 : 1;
}

// BN_new gives zero, so a fresh point has Z = 0 and already counts as the point at infinity.
int tsrl_ec_GFp_simple_point_init(EC_POINT* point) {
  point->X = BN_new();
  point->Y = BN_new();
  point->Z = BN_new();
  point->Z_is_one = 0;
  // As for the group, a partial failure leaves no number allocated and no pointer set.
  if (point->X == nullptr || point->Y == nullptr || point->Z == nullptr) {
    BN_free(point->X);
    BN_free(point->Y);
    BN_free(point->Z);
    point->X = point->Y = point->Z = nullptr;
    return 0;
  }
  return 1;
}

void tsrl_ec_GFp_simple_point_finish(EC_POINT* point) {
  BN_free(point->X);
  BN_free(point->Y);
  BN_free(point->Z);
}

void tsrl_ec_GFp_simple_point_clear_finish(EC_POINT* point) {
  BN_clear_free(point->X);
  BN_clear_free(point->Y);
  BN_clear_free(point->Z);
  point->Z_is_one = 0;
}

// The coordinates are copied as stored, so both points must belong to groups with the same
// encoding, and dest must have been initialised.
int tsrl_ec_GFp_simple_point_copy(EC_POINT* dest, const EC_POINT* src) {
  if (BN_copy(dest->X, src->X) == nullptr || BN_copy(dest->Y, src->Y) == nullptr ||
      BN_copy(dest->Z, src->Z) == nullptr)
    return 0;
  dest->curve_name = src->curve_name;
  dest->Z_is_one = src->Z_is_one;
  return 1;
}

int tsrl_ec_GFp_simple_point_set_to_infinity(const EC_GROUP*, EC_POINT* point) {
  point->Z_is_one = 0;
  // Z alone decides. X and Y keep their old values, so code has to test for infinity before it
  // gives them a meaning.
  BN_zero(point->Z);
  return 1;
}

int tsrl_ec_GFp_simple_set_Jprojective_coordinates_GFp(const EC_GROUP* group, EC_POINT* point,
                                                       const BIGNUM* x, const BIGNUM* y,
                                                       const BIGNUM* z, BN_CTX* ctx) {
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  // A null coordinate leaves the stored one as it is, which lets a caller replace just some of
  // them.
  if (x != nullptr && !reduce_encode(group, point->X, x, c)) return 0;
  if (y != nullptr && !reduce_encode(group, point->Y, y, c)) return 0;
  if (z != nullptr) {
    if (!BN_nnmod(point->Z, z, group->field, c)) return 0;
    // The test has to come before the encoding, because an encoded one need not be the number 1.
    const bool one = BN_is_one(point->Z);
    if (group->meth->field_encode != nullptr) {
      // The method's own encoded one is taken where there is one, which saves a conversion.
      if (one && group->meth->field_set_to_one != nullptr) {
        if (!group->meth->field_set_to_one(group, point->Z, c)) return 0;
      } else if (!group->meth->field_encode(group, point->Z, point->Z, c)) {
        return 0;
      }
    }
    // The flag follows the reduced value: z = p + 1 counts as one, while z = p is stored as 0 and
    // makes the point the point at infinity.
    point->Z_is_one = one ? 1 : 0;
  }
  return 1;
}

int tsrl_ec_GFp_simple_get_Jprojective_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point,
                                                       BIGNUM* x, BIGNUM* y, BIGNUM* z,
                                                       BN_CTX* ctx) {
  Pool pool(ctx, group->libctx);
  if (group->meth->field_decode != nullptr && pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  // These are the plain Jacobian values, not x and y of the affine point.
  if (x != nullptr && !tsrl::ec::field_decode(group, x, point->X, c)) return 0;
  if (y != nullptr && !tsrl::ec::field_decode(group, y, point->Y, c)) return 0;
  if (z != nullptr && !tsrl::ec::field_decode(group, z, point->Z, c)) return 0;
  return 1;
}

int tsrl_ec_GFp_simple_point_set_affine_coordinates(const EC_GROUP* group, EC_POINT* point,
                                                    const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
  if (x == nullptr || y == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  // Passing z = 1 through the general setter is what gets Z_is_one set.
  return EC_POINT_set_Jprojective_coordinates_GFp(group, point, x, y, BN_value_one(), ctx);
}

int tsrl_ec_GFp_simple_point_get_affine_coordinates(const EC_GROUP* group, const EC_POINT* point,
                                                    BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  // Z = 0 has no inverse, so this case must leave before the division below.
  if (EC_POINT_is_at_infinity(group, point))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* z = BN_CTX_get(c);
  BIGNUM* z1 = BN_CTX_get(c);
  BIGNUM* z2 = BN_CTX_get(c);
  BIGNUM* z3 = BN_CTX_get(c);
  if (z3 == nullptr) return 0;
  // zp is the plain Z: the stored number itself, or its decoded copy if the method has an
  // encoding.
  const BIGNUM* zp = point->Z;
  if (group->meth->field_decode != nullptr) {
    if (!group->meth->field_decode(group, z, point->Z, c)) return 0;
    zp = z;
  }
  // With Z = 1 the stored X and Y are the affine values and no inversion is needed. The number is
  // tested rather than Z_is_one, so a Z that came out as one by arithmetic is caught too.
  if (BN_is_one(zp)) {
    if (x != nullptr && !tsrl::ec::field_decode(group, x, point->X, c)) return 0;
    if (y != nullptr && !tsrl::ec::field_decode(group, y, point->Y, c)) return 0;
    return 1;
  }
  if (!group->meth->field_inv(group, z1, zp, c)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // In Montgomery form X is stored as X R and the method's product divides by R, so X R times the
  // plain 1/Z^2 gives X/Z^2 with no decoding step.
  const bool encoded = group->meth->field_encode != nullptr;
  // z1 is plain; a method with an encoding multiplies plain values with the plain routines,
  // and the product of an encoded coordinate and a plain factor is then plain.
  if (encoded ? !BN_mod_sqr(z2, z1, group->field, c) : !fsqr(group, z2, z1, c)) return 0;
  if (x != nullptr && !fmul(group, x, point->X, z2, c)) return 0;
  if (y != nullptr) {
    if (encoded ? !BN_mod_mul(z3, z2, z1, group->field, c) : !fmul(group, z3, z2, z1, c)) return 0;
    if (!fmul(group, y, point->Y, z3, c)) return 0;
  }
  return 1;
}

int tsrl_ec_GFp_simple_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b,
                           BN_CTX* ctx) {
  // The addition formula yields zeros for equal points, so the same object goes straight to the
  // doubling.
  if (a == b) return EC_POINT_dbl(group, r, a, ctx);
  // The formulas below need both Z values non-zero; with the point at infinity on one side the sum
  // is the other operand.
  if (EC_POINT_is_at_infinity(group, a)) return EC_POINT_copy(r, b);
  if (EC_POINT_is_at_infinity(group, b)) return EC_POINT_copy(r, a);
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  const BIGNUM* p = group->field;
  BIGNUM* t[7];
  {
    CtxFrame frame(c);
    for (BIGNUM*& v : t) v = BN_CTX_get(c);
    if (t[6] == nullptr) return 0;
    BIGNUM *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3], *t4 = t[4], *t5 = t[5], *t6 = t[6];
    // t1 = U1 = a.X b.Z^2, t2 = S1 = a.Y b.Z^3.
    if (b->Z_is_one) {
      if (BN_copy(t1, a->X) == nullptr || BN_copy(t2, a->Y) == nullptr) return 0;
    } else if (!fsqr(group, t0, b->Z, c) || !fmul(group, t1, a->X, t0, c) ||
               !fmul(group, t0, t0, b->Z, c) || !fmul(group, t2, a->Y, t0, c)) {
      return 0;
    }
    // t3 = U2 = b.X a.Z^2, t4 = S2 = b.Y a.Z^3.
    if (a->Z_is_one) {
      if (BN_copy(t3, b->X) == nullptr || BN_copy(t4, b->Y) == nullptr) return 0;
    } else if (!fsqr(group, t0, a->Z, c) || !fmul(group, t3, b->X, t0, c) ||
               !fmul(group, t0, t0, a->Z, c) || !fmul(group, t4, b->Y, t0, c)) {
      return 0;
    }
    // Cross-multiplying has brought both points to a common denominator. t5 = U1 - U2 is zero for
    // equal x, and then t6 = S1 - S2 tells a = b from a = -b.
    if (!BN_mod_sub_quick(t5, t1, t3, p) || !BN_mod_sub_quick(t6, t2, t4, p)) return 0;
    if (BN_is_zero(t5)) {
      if (!BN_is_zero(t6)) {
        // a = -b.
        BN_zero(r->Z);
        r->Z_is_one = 0;
        return 1;
      }
      // a = b through two objects: the frame closes before the doubling takes its own.
    } else {
      // t1 = U1 + U2 and t2 = S1 + S2. X and Y of the inputs are not read after this point, which
      // is part of what lets r be a or b.
      if (!BN_mod_add_quick(t1, t1, t3, p) || !BN_mod_add_quick(t2, t2, t4, p)) return 0;
      // Z' = a.Z b.Z (U1 - U2), with a factor that is one left out.
      if (a->Z_is_one && b->Z_is_one) {
        if (BN_copy(r->Z, t5) == nullptr) return 0;
      } else {
        const BIGNUM* z = nullptr;
        if (a->Z_is_one) {
          z = b->Z;
        } else if (b->Z_is_one) {
          z = a->Z;
        } else {
          if (!fmul(group, t0, a->Z, b->Z, c)) return 0;
          z = t0;
        }
        if (!fmul(group, r->Z, z, t5, c)) return 0;
      }
      // Cleared after both input flags have been read, since r may be one of the inputs.
      r->Z_is_one = 0;
      // X' = t6^2 - (U1 + U2) t5^2; t3 keeps the second term for Y'.
      if (!fsqr(group, t0, t6, c) || !fsqr(group, t4, t5, c) || !fmul(group, t3, t1, t4, c) ||
          !BN_mod_sub_quick(r->X, t0, t3, p))
        return 0;
      // t0 = t3 - 2X', and the next step makes it 2Y' = t6 t0 - (S1 + S2) t5^3.
      if (!BN_mod_lshift1_quick(t0, r->X, p) || !BN_mod_sub_quick(t0, t3, t0, p)) return 0;
      if (!fmul(group, t0, t0, t6, c) || !fmul(group, t5, t4, t5, c) ||
          !fmul(group, t1, t2, t5, c) || !BN_mod_sub_quick(t0, t0, t1, p))
        return 0;
      // Halving modulo p.
      if (BN_is_odd(t0) && !BN_add(t0, t0, p)) return 0;
      // Adding the odd p made an odd t0 even without changing its residue: for p = 23 and t0 = 5,
      // (5 + 23) / 2 = 14, and 2 * 14 = 28 is 5 again. The sum is below 2p, so the half stays
      // below p.
      return BN_rshift1(r->Y, t0);
    }
  }
  // Reached for equal points held in two objects. r has not been written on this path, so a is
  // still intact even if r is a.
  return EC_POINT_dbl(group, r, a, c);
}

int tsrl_ec_GFp_simple_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx) {
  if (EC_POINT_is_at_infinity(group, a)) {
    BN_zero(r->Z);
    r->Z_is_one = 0;
    return 1;
  }
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  const BIGNUM* p = group->field;
  CtxFrame frame(c);
  BIGNUM* t0 = BN_CTX_get(c);
  BIGNUM* t1 = BN_CTX_get(c);
  BIGNUM* t2 = BN_CTX_get(c);
  BIGNUM* t3 = BN_CTX_get(c);
  if (t3 == nullptr) return 0;
  // t1 = M.
  if (a->Z_is_one) {
    // With Z = 1 the slope term is M = 3 X^2 + a; t0 passes through 3 X^2.
    if (!fsqr(group, t0, a->X, c) || !BN_mod_lshift1_quick(t1, t0, p) ||
        !BN_mod_add_quick(t0, t0, t1, p) || !BN_mod_add_quick(t1, t0, group->a, p))
      return 0;
  } else if (group->a_is_minus3) {
    // For a = -3, 3 X^2 - 3 Z^4 = 3 (X + Z^2)(X - Z^2), which takes one squaring and one
    // multiplication where the general branch takes three squarings and one multiplication.
    if (!fsqr(group, t1, a->Z, c) || !BN_mod_add_quick(t0, a->X, t1, p) ||
        !BN_mod_sub_quick(t2, a->X, t1, p) || !fmul(group, t1, t0, t2, c) ||
        !BN_mod_lshift1_quick(t0, t1, p) || !BN_mod_add_quick(t1, t0, t1, p))
      return 0;
  } else if (!fsqr(group, t0, a->X, c) || !BN_mod_lshift1_quick(t1, t0, p) ||
             !BN_mod_add_quick(t0, t0, t1, p) || !fsqr(group, t1, a->Z, c) ||
             !fsqr(group, t1, t1, c) || !fmul(group, t1, t1, group->a, c) ||
             !BN_mod_add_quick(t1, t1, t0, p)) {
    return 0;
  }
  // Z' = 2 Y Z.
  if (a->Z_is_one) {
    if (BN_copy(t0, a->Y) == nullptr) return 0;
  } else if (!fmul(group, t0, a->Y, a->Z, c)) {
    return 0;
  }
  // A point with y = 0 needs no case of its own: Z' becomes 0, the point at infinity. Z and its
  // flag are not read after this, so r may be a.
  if (!BN_mod_lshift1_quick(r->Z, t0, p)) return 0;
  r->Z_is_one = 0;
  // t2 = S = 4 X Y^2; X' = M^2 - 2S; t3 = T = 8 Y^4; Y' = M (S - X') - T.
  if (!fsqr(group, t3, a->Y, c) || !fmul(group, t2, a->X, t3, c) ||
      !BN_mod_lshift_quick(t2, t2, 2, p))
    return 0;
  // X is overwritten after its last use in S, and Y must wait because T is built from it and Y'
  // needs the new X.
  if (!BN_mod_lshift1_quick(t0, t2, p) || !fsqr(group, r->X, t1, c) ||
      !BN_mod_sub_quick(r->X, r->X, t0, p))
    return 0;
  if (!fsqr(group, t0, t3, c) || !BN_mod_lshift_quick(t3, t0, 3, p)) return 0;
  // On y^2 = x^3 + x + 1 over p = 23, doubling (3, 10) with Z = 1 gives M = 5, Z' = 20, S = 4, X'
  // = 17, T = 6 and Y' = 21, which is the affine point (7, 12).
  return BN_mod_sub_quick(t0, t2, r->X, p) && fmul(group, t0, t0, t1, c) &&
         BN_mod_sub_quick(r->Y, t0, t3, p);
}

int tsrl_ec_GFp_simple_invert(const EC_GROUP* group, EC_POINT* point, BN_CTX*) {
  // Both cases are their own opposite. For Y = 0 the subtraction would store p, which is outside
  // [0, p) and would break later comparisons.
  if (EC_POINT_is_at_infinity(group, point) || BN_is_zero(point->Y)) return 1;
  return BN_usub(point->Y, group->field, point->Y);
}

int tsrl_ec_GFp_simple_is_at_infinity(const EC_GROUP*, const EC_POINT* point) {
  return BN_is_zero(point->Z);
}

// Returns 1 on the curve, 0 off it and -1 on an error, so the result must not be used as a plain
// truth value.
int tsrl_ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  if (EC_POINT_is_at_infinity(group, point)) return 1;
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return -1;
  BN_CTX* c = pool.get();
  const BIGNUM* p = group->field;
  CtxFrame frame(c);
  BIGNUM* rh = BN_CTX_get(c);
  BIGNUM* tmp = BN_CTX_get(c);
  BIGNUM* z4 = BN_CTX_get(c);
  BIGNUM* z6 = BN_CTX_get(c);
  if (z6 == nullptr || !fsqr(group, rh, point->X, c)) return -1;
  // rh = X^3 + a X Z^4 + b Z^6.
  if (!point->Z_is_one) {
    // The curve equation is multiplied through by Z^6, which avoids an inversion.
    if (!fsqr(group, tmp, point->Z, c) || !fsqr(group, z4, tmp, c) || !fmul(group, z6, z4, tmp, c))
      return -1;
    if (group->a_is_minus3) {
      // (X^2 - 3 Z^4) X: the multiplication by a becomes a doubling and an addition.
      if (!BN_mod_lshift1_quick(tmp, z4, p) || !BN_mod_add_quick(tmp, tmp, z4, p) ||
          !BN_mod_sub_quick(rh, rh, tmp, p) || !fmul(group, rh, rh, point->X, c))
        return -1;
    } else if (!fmul(group, tmp, z4, group->a, c) || !BN_mod_add_quick(rh, rh, tmp, p) ||
               !fmul(group, rh, rh, point->X, c)) {
      return -1;
    }
    if (!fmul(group, tmp, group->b, z6, c) || !BN_mod_add_quick(rh, rh, tmp, p)) return -1;
  } else if (!BN_mod_add_quick(rh, rh, group->a, p) || !fmul(group, rh, rh, point->X, c) ||
             !BN_mod_add_quick(rh, rh, group->b, p)) {
    return -1;
  }
  if (!fsqr(group, tmp, point->Y, c)) return -1;
  // Both sides are reduced and share one encoding, so equal field values are equal numbers.
  return BN_ucmp(tmp, rh) == 0 ? 1 : 0;
}

int tsrl_ec_GFp_simple_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b,
                           BN_CTX* ctx) {
  // The result is 0 for equal points, 1 for different ones and -1 on an error. The point at
  // infinity equals just itself, whatever its X and Y hold.
  if (EC_POINT_is_at_infinity(group, a)) return EC_POINT_is_at_infinity(group, b) ? 0 : 1;
  if (EC_POINT_is_at_infinity(group, b)) return 1;
  // Without denominators the stored coordinates can be compared directly.
  if (a->Z_is_one && b->Z_is_one)
    return (BN_cmp(a->X, b->X) == 0 && BN_cmp(a->Y, b->Y) == 0) ? 0 : 1;
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return -1;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* tmp1 = BN_CTX_get(c);
  BIGNUM* tmp2 = BN_CTX_get(c);
  BIGNUM* za23 = BN_CTX_get(c);
  BIGNUM* zb23 = BN_CTX_get(c);
  if (zb23 == nullptr) return -1;
  // X_a Z_b^2 against X_b Z_a^2, then Y_a Z_b^3 against Y_b Z_a^3.
  const BIGNUM* left = a->X;
  const BIGNUM* right = b->X;
  if (!b->Z_is_one) {
    if (!fsqr(group, zb23, b->Z, c) || !fmul(group, tmp1, a->X, zb23, c)) return -1;
    left = tmp1;
  }
  if (!a->Z_is_one) {
    if (!fsqr(group, za23, a->Z, c) || !fmul(group, tmp2, b->X, za23, c)) return -1;
    right = tmp2;
  }
  // Different x settles the answer. Otherwise the squares in zb23 and za23 are carried on into
  // cubes for the y comparison.
  if (BN_cmp(left, right) != 0) return 1;
  left = a->Y;
  right = b->Y;
  if (!b->Z_is_one) {
    // zb23 still holds b.Z^2 from the first half, computed under the same condition, and becomes
    // b.Z^3 here.
    if (!fmul(group, zb23, zb23, b->Z, c) || !fmul(group, tmp1, a->Y, zb23, c)) return -1;
    left = tmp1;
  }
  if (!a->Z_is_one) {
    if (!fmul(group, za23, za23, a->Z, c) || !fmul(group, tmp2, b->Y, za23, c)) return -1;
    right = tmp2;
  }
  return BN_cmp(left, right) != 0 ? 1 : 0;
}

int tsrl_ec_GFp_simple_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx) {
  // The point at infinity has no affine form; it is left with Z = 0 and counts as success.
  if (point->Z_is_one || EC_POINT_is_at_infinity(group, point)) return 1;
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* x = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  // x and y go through temporaries in plain form, and the setter encodes them again with z = 1.
  if (y == nullptr || !EC_POINT_get_affine_coordinates(group, point, x, y, c) ||
      !EC_POINT_set_affine_coordinates(group, point, x, y, c))
    return 0;
  // Callers take a success to mean Z_is_one, so a method whose setter does not set it ends in an
  // error.
  if (!point->Z_is_one) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  return 1;
}

int tsrl_ec_GFp_simple_points_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[],
                                          BN_CTX* ctx) {
  // The array must hold distinct points, because each Z is overwritten with its inverse along the
  // way.
  if (num == 0) return 1;
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* tmp = BN_CTX_get(c);
  BIGNUM* tmp_z = BN_CTX_get(c);
  if (tmp_z == nullptr || num > SIZE_MAX / sizeof(BIGNUM*)) return 0;
  // Zeroed memory lets the release stop at the first null pointer if an allocation below fails
  // part way.
  auto** prod = static_cast<BIGNUM**>(TSRL_zalloc(num * sizeof(BIGNUM*)));
  if (prod == nullptr) return 0;
  auto release = tsrl::scope_exit([&] {
    for (size_t i = 0; i < num && prod[i] != nullptr; ++i) BN_clear_free(prod[i]);
    TSRL_free(prod);
  });
  for (size_t i = 0; i < num; ++i) {
    prod[i] = BN_new();
    if (prod[i] == nullptr) return 0;
  }
  // Prefix products of the non-zero Z values, one inversion, then back down the array.
  if (!BN_is_zero(points[0]->Z)) {
    if (BN_copy(prod[0], points[0]->Z) == nullptr) return 0;
  } else if (!tsrl::ec::field_one(group, prod[0], c)) {
    // A point at infinity contributes a one, so the running product stays non-zero and can be
    // inverted.
    return 0;
  }
  for (size_t i = 1; i < num; ++i) {
    if (!BN_is_zero(points[i]->Z)) {
      if (!fmul(group, prod[i], prod[i - 1], points[i]->Z, c)) return 0;
    } else if (BN_copy(prod[i], prod[i - 1]) == nullptr) {
      return 0;
    }
  }
  if (!group->meth->field_inv(group, tmp, prod[num - 1], c))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (group->meth->field_encode != nullptr) {
    // The inverse of the encoded R H is 1 / (R H); two encodings make it R / H.
    if (!group->meth->field_encode(group, tmp, tmp, c) ||
        !group->meth->field_encode(group, tmp, tmp, c))
      return 0;
  }
  for (size_t i = num - 1; i > 0; --i) {
    if (BN_is_zero(points[i]->Z)) continue;
    // On entry tmp is the inverse of prod[i]. Times prod[i - 1] it is 1/Z_i; times the old Z_i it
    // becomes the inverse of prod[i - 1], so Z_i is replaced last. For Z values 2 and 3 over p =
    // 23, prod is 2, 6 and tmp is 4: 4 * 2 = 8 = 1/3, and 4 * 3 = 12 = 1/2.
    if (!fmul(group, tmp_z, prod[i - 1], tmp, c) || !fmul(group, tmp, tmp, points[i]->Z, c) ||
        BN_copy(points[i]->Z, tmp_z) == nullptr)
      return 0;
  }
  // What remains is the inverse of the first Z, or of the one that stood in for a point at
  // infinity.
  if (!BN_is_zero(points[0]->Z) && BN_copy(points[0]->Z, tmp) == nullptr) return 0;
  for (size_t i = 0; i < num; ++i) {
    EC_POINT* p = points[i];
    if (BN_is_zero(p->Z)) continue;
    // Z holds its own inverse by now, so X is multiplied by its square and Y by its cube before Z
    // is set to one.
    if (!fsqr(group, tmp, p->Z, c) || !fmul(group, p->X, p->X, tmp, c) ||
        !fmul(group, tmp, tmp, p->Z, c) || !fmul(group, p->Y, p->Y, tmp, c) ||
        !tsrl::ec::field_one(group, p->Z, c))
      return 0;
    p->Z_is_one = 1;
  }
  return 1;
}

int tsrl_ec_GFp_simple_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b,
                                 BN_CTX* ctx) {
  return BN_mod_mul(r, a, b, group->field, ctx);
}

int tsrl_ec_GFp_simple_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return BN_mod_sqr(r, a, group->field, ctx);
}

int tsrl_ec_GFp_simple_field_inv(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  Pool pool(ctx, group->libctx, true);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* e = BN_CTX_get(c);
  if (e == nullptr) return 0;
  // a^-1 = (a e)^-1 e for a random non-zero e: the inversion never sees a itself.
  do {
    if (!BN_priv_rand_range_ex(e, group->field, 0, c)) return 0;
  } while (BN_is_zero(e));
  if (!fmul(group, r, a, e, c)) return 0;
  // If a is zero the product is zero as well, and the missing inverse is reported here.
  if (BN_mod_inverse(r, r, group->field, c) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CANNOT_INVERT);
  // This also holds for a product that divides by R: the first gives a e / R, its inverse is R /
  // (a e), and multiplying by e drops the R again, leaving the plain 1/a.
  return fmul(group, r, r, e, c);
}
