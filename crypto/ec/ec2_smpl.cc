// The curve method for y^2 + xy = x^3 + ax^2 + b over GF(2^m) in polynomial basis. Points are held
// affine (Z = 1, or Z = 0 for the point at infinity); only the Montgomery ladder works in
// projective x/z coordinates (Lopez and Dahab, CHES 1999), with one inversion at its end.
#include "crypto/ec/ec2_ct_field.h"
#include "crypto/ec/ec2_local.h"
#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace {

using tsrl::bn::CtxFrame;

// Room for ceil(m/32) words with the words above the significant ones zeroed, so that the
// coefficients have a fixed width.
bool widen(BIGNUM* v, int degree) {
  if (bn_wexpand(v, (degree + tsrl::bn::kBits - 1) / tsrl::bn::kBits) == nullptr) return false;
  bn_set_all_zero(v);
  return true;
}

int mul(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return g->meth->field_mul(g, r, a, b, ctx);
}
int sqr(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return g->meth->field_sqr(g, r, a, ctx);
}
int div(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return g->meth->field_div(g, r, a, b, ctx);
}

}  // namespace

int tsrl_ec_GF2m_simple_group_init(EC_GROUP* group) {
  group->field = BN_new();
  group->a = BN_new();
  group->b = BN_new();
  if (group->field != nullptr && group->a != nullptr && group->b != nullptr) return 1;
  BN_free(group->field);
  BN_free(group->a);
  BN_free(group->b);
  group->field = group->a = group->b = nullptr;
  return 0;
}

void tsrl_ec_GF2m_simple_group_finish(EC_GROUP* group) {
  BN_free(group->field);
  BN_free(group->a);
  BN_free(group->b);
}

void tsrl_ec_GF2m_simple_group_clear_finish(EC_GROUP* group) {
  BN_clear_free(group->field);
  BN_clear_free(group->a);
  BN_clear_free(group->b);
  constexpr int kCleared[6] = {0, 0, 0, 0, 0, -1};
  for (int i = 0; i < 6; ++i) group->poly[i] = kCleared[i];
}

int tsrl_ec_GF2m_simple_group_copy(EC_GROUP* dest, const EC_GROUP* src) {
  if (BN_copy(dest->field, src->field) == nullptr || BN_copy(dest->a, src->a) == nullptr ||
      BN_copy(dest->b, src->b) == nullptr)
    return 0;
  for (int i = 0; i < 6; ++i) dest->poly[i] = src->poly[i];
  if (!widen(dest->a, dest->poly[0]) || !widen(dest->b, dest->poly[0])) return 0;
  return 1;
}

int tsrl_ec_GF2m_simple_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a,
                                        const BIGNUM* b, BN_CTX* /*ctx*/) {
  if (BN_copy(group->field, p) == nullptr) return 0;
  // Only trinomials (4 entries with the terminator) and pentanomials (6) are supported; the
  // conversion gives 0 entries for an even polynomial or one of degree above 661.
  const int terms = BN_GF2m_poly2arr(group->field, group->poly, 6);
  if (terms != 6 && terms != 4) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNSUPPORTED_FIELD);
  if (!BN_GF2m_mod_arr(group->a, a, group->poly) || !widen(group->a, group->poly[0])) return 0;
  if (!BN_GF2m_mod_arr(group->b, b, group->poly) || !widen(group->b, group->poly[0])) return 0;
  return 1;
}

int tsrl_ec_GF2m_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b,
                                        BN_CTX* /*ctx*/) {
  if (p != nullptr && BN_copy(p, group->field) == nullptr) return 0;
  if (a != nullptr && BN_copy(a, group->a) == nullptr) return 0;
  if (b != nullptr && BN_copy(b, group->b) == nullptr) return 0;
  return 1;
}

int tsrl_ec_GF2m_simple_group_get_degree(const EC_GROUP* group) {
  return BN_num_bits(group->field) - 1;
}

int tsrl_ec_GF2m_simple_group_check_discriminant(const EC_GROUP* group, BN_CTX* ctx_in) {
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || !BN_GF2m_mod_arr(t, group->b, group->poly)) return 0;
  // b = 0 makes the curve singular (it has no non-zero discriminant in characteristic two).
  return BN_is_zero(t) ? 0 : 1;
}

int tsrl_ec_GF2m_simple_point_init(EC_POINT* point) {
  point->X = BN_new();
  point->Y = BN_new();
  point->Z = BN_new();
  if (point->X != nullptr && point->Y != nullptr && point->Z != nullptr) return 1;
  BN_free(point->X);
  BN_free(point->Y);
  BN_free(point->Z);
  point->X = point->Y = point->Z = nullptr;
  return 0;
}

void tsrl_ec_GF2m_simple_point_finish(EC_POINT* point) {
  BN_free(point->X);
  BN_free(point->Y);
  BN_free(point->Z);
}

void tsrl_ec_GF2m_simple_point_clear_finish(EC_POINT* point) {
  BN_clear_free(point->X);
  BN_clear_free(point->Y);
  BN_clear_free(point->Z);
  point->Z_is_one = 0;
}

int tsrl_ec_GF2m_simple_point_copy(EC_POINT* dest, const EC_POINT* src) {
  if (BN_copy(dest->X, src->X) == nullptr || BN_copy(dest->Y, src->Y) == nullptr ||
      BN_copy(dest->Z, src->Z) == nullptr)
    return 0;
  dest->curve_name = src->curve_name;
  dest->Z_is_one = src->Z_is_one;
  return 1;
}

int tsrl_ec_GF2m_simple_point_set_to_infinity(const EC_GROUP* /*group*/, EC_POINT* point) {
  point->Z_is_one = 0;
  BN_zero(point->Z);
  return 1;
}

int tsrl_ec_GF2m_simple_point_set_affine_coordinates(const EC_GROUP* /*group*/, EC_POINT* point,
                                                     const BIGNUM* x, const BIGNUM* y,
                                                     BN_CTX* /*ctx*/) {
  if (x == nullptr || y == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (BN_copy(point->X, x) == nullptr) return 0;
  BN_set_negative(point->X, 0);
  if (BN_copy(point->Y, y) == nullptr) return 0;
  BN_set_negative(point->Y, 0);
  if (BN_copy(point->Z, BN_value_one()) == nullptr) return 0;
  BN_set_negative(point->Z, 0);
  point->Z_is_one = 1;
  return 1;
}

int tsrl_ec_GF2m_simple_point_get_affine_coordinates(const EC_GROUP* group, const EC_POINT* point,
                                                     BIGNUM* x, BIGNUM* y, BN_CTX* /*ctx*/) {
  if (EC_POINT_is_at_infinity(group, point))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  // Points of this method are always affine.
  if (BN_cmp(point->Z, BN_value_one()) != 0)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (x != nullptr) {
    if (BN_copy(x, point->X) == nullptr) return 0;
    BN_set_negative(x, 0);
  }
  if (y != nullptr) {
    if (BN_copy(y, point->Y) == nullptr) return 0;
    BN_set_negative(y, 0);
  }
  return 1;
}

int tsrl_ec_GF2m_simple_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a,
                            const EC_POINT* b, BN_CTX* ctx_in) {
  if (EC_POINT_is_at_infinity(group, a)) return EC_POINT_copy(r, b) ? 1 : 0;
  if (EC_POINT_is_at_infinity(group, b)) return EC_POINT_copy(r, a) ? 1 : 0;
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return 0;
  CtxFrame frame(ctx);
  BIGNUM* x0 = BN_CTX_get(ctx);
  BIGNUM* y0 = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* y1 = BN_CTX_get(ctx);
  BIGNUM* x2 = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  // Both operands are read into temporaries first, so r may be either of them.
  if (a->Z_is_one) {
    if (BN_copy(x0, a->X) == nullptr || BN_copy(y0, a->Y) == nullptr) return 0;
  } else if (!EC_POINT_get_affine_coordinates(group, a, x0, y0, ctx)) {
    return 0;
  }
  if (b->Z_is_one) {
    if (BN_copy(x1, b->X) == nullptr || BN_copy(y1, b->Y) == nullptr) return 0;
  } else if (!EC_POINT_get_affine_coordinates(group, b, x1, y1, ctx)) {
    return 0;
  }
  if (BN_ucmp(x0, x1) != 0) {
    // s = (y0 + y1)/(x0 + x1); x2 = s^2 + s + a + x0 + x1.
    if (!BN_GF2m_add(t, x0, x1) || !BN_GF2m_add(s, y0, y1) || !div(group, s, s, t, ctx) ||
        !sqr(group, x2, s, ctx) || !BN_GF2m_add(x2, x2, group->a) || !BN_GF2m_add(x2, x2, s) ||
        !BN_GF2m_add(x2, x2, t))
      return 0;
  } else {
    // x0 = x1: either b = -a (or a point of order two doubled), giving the point at infinity,
    // or a doubling with s = x1 + y1/x1.
    if (BN_ucmp(y0, y1) != 0 || BN_is_zero(x1)) return EC_POINT_set_to_infinity(group, r) ? 1 : 0;
    if (!div(group, s, y1, x1, ctx) || !BN_GF2m_add(s, s, x1) || !sqr(group, x2, s, ctx) ||
        !BN_GF2m_add(x2, x2, s) || !BN_GF2m_add(x2, x2, group->a))
      return 0;
  }
  // y2 = (x1 + x2)s + x2 + y1.
  if (!BN_GF2m_add(y2, x1, x2) || !mul(group, y2, y2, s, ctx) || !BN_GF2m_add(y2, y2, x2) ||
      !BN_GF2m_add(y2, y2, y1))
    return 0;
  return EC_POINT_set_affine_coordinates(group, r, x2, y2, ctx) ? 1 : 0;
}

int tsrl_ec_GF2m_simple_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx) {
  return tsrl_ec_GF2m_simple_add(group, r, a, a, ctx);
}

int tsrl_ec_GF2m_simple_invert(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx) {
  // -(x, y) = (x, x + y).
  if (EC_POINT_is_at_infinity(group, point) || BN_is_zero(point->Y)) return 1;
  if (group->meth->make_affine == nullptr || !group->meth->make_affine(group, point, ctx)) return 0;
  return BN_GF2m_add(point->Y, point->X, point->Y);
}

int tsrl_ec_GF2m_simple_is_at_infinity(const EC_GROUP* /*group*/, const EC_POINT* point) {
  return BN_is_zero(point->Z) ? 1 : 0;
}

int tsrl_ec_GF2m_simple_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx_in) {
  if (EC_POINT_is_at_infinity(group, point)) return 1;
  // Only affine points are tested.
  if (!point->Z_is_one) return -1;
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return -1;
  CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  if (y2 == nullptr) return -1;
  // ((X + a)X + Y)X + b + Y^2 = 0 is Y^2 + XY = X^3 + aX^2 + b.
  if (!BN_GF2m_add(t, point->X, group->a) || !mul(group, t, t, point->X, ctx) ||
      !BN_GF2m_add(t, t, point->Y) || !mul(group, t, t, point->X, ctx) ||
      !BN_GF2m_add(t, t, group->b) || !sqr(group, y2, point->Y, ctx) || !BN_GF2m_add(t, t, y2))
    return -1;
  return BN_is_zero(t) ? 1 : 0;
}

int tsrl_ec_GF2m_simple_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b,
                            BN_CTX* ctx_in) {
  if (EC_POINT_is_at_infinity(group, a)) return EC_POINT_is_at_infinity(group, b) ? 0 : 1;
  if (EC_POINT_is_at_infinity(group, b)) return 1;
  if (a->Z_is_one && b->Z_is_one)
    return (BN_cmp(a->X, b->X) != 0 || BN_cmp(a->Y, b->Y) != 0) ? 1 : 0;
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return -1;
  CtxFrame frame(ctx);
  BIGNUM* ax = BN_CTX_get(ctx);
  BIGNUM* ay = BN_CTX_get(ctx);
  BIGNUM* bx = BN_CTX_get(ctx);
  BIGNUM* by = BN_CTX_get(ctx);
  if (by == nullptr || !EC_POINT_get_affine_coordinates(group, a, ax, ay, ctx) ||
      !EC_POINT_get_affine_coordinates(group, b, bx, by, ctx))
    return -1;
  return (BN_cmp(ax, bx) != 0 || BN_cmp(ay, by) != 0) ? 1 : 0;
}

int tsrl_ec_GF2m_simple_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx_in) {
  if (point->Z_is_one || EC_POINT_is_at_infinity(group, point)) return 1;
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return 0;
  CtxFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr || !EC_POINT_get_affine_coordinates(group, point, x, y, ctx) ||
      BN_copy(point->X, x) == nullptr || BN_copy(point->Y, y) == nullptr ||
      !BN_set_word(point->Z, 1))
    return 0;
  point->Z_is_one = 1;
  return 1;
}

int tsrl_ec_GF2m_simple_points_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[],
                                           BN_CTX* ctx) {
  for (size_t i = 0; i < num; ++i)
    if (!group->meth->make_affine(group, points[i], ctx)) return 0;
  return 1;
}

int tsrl_ec_GF2m_simple_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                  const BIGNUM* b, BN_CTX* ctx) {
  return BN_GF2m_mod_mul_arr(r, a, b, group->poly, ctx);
}

int tsrl_ec_GF2m_simple_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return BN_GF2m_mod_sqr_arr(r, a, group->poly, ctx);
}

int tsrl_ec_GF2m_simple_field_div(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                  const BIGNUM* b, BN_CTX* ctx) {
  return BN_GF2m_mod_div(r, a, b, group->field, ctx);
}

int ec_GF2m_simple_field_inv(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  // The number library's inversion is blinded.
  if (!BN_GF2m_mod_inv(r, a, group->field, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CANNOT_INVERT);
  return 1;
}

int ec_GF2m_simple_points_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                              const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* ctx) {
  // The constant-time ladder serves the one- and two-term products of key generation, key
  // agreement and verification; longer sums and groups without order or cofactor go to wNAF.
  if (num > 1 || BN_is_zero(group->order) || BN_is_zero(group->cofactor))
    return tsrl_ec_wNAF_mul(group, r, scalar, num, points, scalars, ctx);
  if (scalar != nullptr && num == 0)
    return tsrl_ec_scalar_mul_ladder(group, r, scalar, nullptr, ctx);
  if (scalar == nullptr && num == 1)
    return tsrl_ec_scalar_mul_ladder(group, r, scalars[0], points[0], ctx);
  EC_POINT* t = EC_POINT_new(group);
  if (t == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  auto free_t = tsrl::scope_exit([&] { EC_POINT_free(t); });
  if (!tsrl_ec_scalar_mul_ladder(group, t, scalar, nullptr, ctx) ||
      !tsrl_ec_scalar_mul_ladder(group, r, scalars[0], points[0], ctx) ||
      !EC_POINT_add(group, r, t, r, ctx))
    return 0;
  return 1;
}

// The ladder hooks work on fixed-width words (ec2_ct_field): the running points keep every word
// of the field's width (top at that width), so neither the swaps nor the field steps depend on
// the scalar. The ladder normalises the result at its end.
namespace {

namespace ct = tsrl::ec2ct;
using Elem = tsrl::Wiped<BN_ULONG, ct::kMaxWords>;

ct::Field ct_field(const EC_GROUP* group) {
  return {group->poly, group->poly[0], bn_get_top(group->field)};
}

// The words of a, zero above its top (a public length: the field's width, or that of a public
// input).
void load(const ct::Field& f, BN_ULONG* out, const BIGNUM* a) {
  const int top = a->top < f.words ? a->top : f.words;
  for (int i = 0; i < f.words; ++i) out[i] = i < top ? a->d[i] : 0;
}

[[nodiscard]] bool store(const ct::Field& f, BIGNUM* r, const BN_ULONG* in) {
  if (bn_wexpand(r, f.words) == nullptr) return false;
  for (int i = 0; i < f.words; ++i) r->d[i] = in[i];
  r->top = f.words;
  r->neg = 0;
  BN_set_flags(r, BN_FLG_CONSTTIME);
  return true;
}

// A secret random non-zero element; whether a draw is zero is the one (public) test.
[[nodiscard]] bool draw_gf2m_factor(const EC_GROUP* group, const ct::Field& f, BIGNUM* scratch,
                                    BN_ULONG* out, BN_CTX* ctx) {
  tsrl::Wiped<BN_ULONG, 2 * ct::kMaxWords> t;
  do {
    if (!tsrl_bn_priv_rand_range_fixed_top(scratch, group->field, 0, ctx)) return false;
    for (int i = 0; i < 2 * f.words; ++i) t[i] = 0;
    load(f, t, scratch);
    ct::reduce(f, t, f.m);
  } while (ct::zero_mask(f, t) != 0);
  for (int i = 0; i < f.words; ++i) out[i] = t[i];
  return true;
}

}  // namespace

int ec_GF2m_simple_ladder_pre(const EC_GROUP* group, EC_POINT* r, EC_POINT* s, EC_POINT* p,
                              BN_CTX* ctx) {
  if (!p->Z_is_one) return 0;
  const ct::Field f = ct_field(group);
  Elem x, b, lr, ls, rx, rz, sx, zero;
  for (int i = 0; i < f.words; ++i) zero[i] = 0;
  load(f, x, p->X);
  load(f, b, group->b);
  // Random projective factors: s = (x*ls : ls), r = 2p = ((x^4 + b)*lr : x^2*lr). A draw that
  // fails leaves the generator's error and fails the ladder.
  if (!draw_gf2m_factor(group, f, s->Z, ls, ctx) || !draw_gf2m_factor(group, f, r->Y, lr, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  ct::mul(f, sx, x, ls);
  ct::sqr(f, rz, x);
  ct::sqr(f, rx, rz);
  ct::add(f, rx, rx, b);
  ct::mul(f, rz, rz, lr);
  ct::mul(f, rx, rx, lr);
  if (!store(f, s->X, sx) || !store(f, s->Z, ls) || !store(f, s->Y, zero) || !store(f, r->X, rx) ||
      !store(f, r->Y, zero) || !store(f, r->Z, rz))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  s->Z_is_one = 0;
  r->Z_is_one = 0;
  return 1;
}

int ec_GF2m_simple_ladder_step(const EC_GROUP* group, EC_POINT* r, EC_POINT* s, EC_POINT* p,
                               BN_CTX* /*ctx*/) {
  const ct::Field f = ct_field(group);
  Elem x, b, x1, z1, x2, z2, t1, t2, t3;
  load(f, x, p->X);
  load(f, b, group->b);
  load(f, x1, r->X);
  load(f, z1, r->Z);
  load(f, x2, s->X);
  load(f, z2, s->Z);
  // s = r + s (difference p): Z = (X1 Z2 + X2 Z1)^2, X = x Z + X1 Z2 X2 Z1.
  ct::mul(f, t1, z1, x2);
  ct::mul(f, t2, x1, z2);
  ct::add(f, t3, t1, t2);
  ct::sqr(f, z2, t3);
  ct::mul(f, t3, t1, t2);
  ct::mul(f, x2, z2, x);
  ct::add(f, x2, x2, t3);
  // r = 2r: X = X1^4 + b Z1^4, Z = X1^2 Z1^2.
  ct::sqr(f, t1, z1);
  ct::sqr(f, t2, x1);
  ct::mul(f, z1, t1, t2);
  ct::sqr(f, t2, t2);
  ct::sqr(f, t1, t1);
  ct::mul(f, t1, t1, b);
  ct::add(f, x1, t2, t1);
  if (!store(f, r->X, x1) || !store(f, r->Z, z1) || !store(f, s->X, x2) || !store(f, s->Z, z2))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  return 1;
}

int ec_GF2m_simple_ladder_post(const EC_GROUP* group, EC_POINT* r, EC_POINT* s, EC_POINT* p,
                               BN_CTX* ctx) {
  const ct::Field f = ct_field(group);
  Elem x, y, x1, z1, x2, z2, t0, t1, t2;
  load(f, x1, r->X);
  load(f, z1, r->Z);
  load(f, x2, s->X);
  load(f, z2, s->Z);
  // Whether the product is the point at infinity, or -p (the next multiple at infinity), is
  // the result itself, not a secret of the ladder.
  if (ct::zero_mask(f, z1) != 0) return EC_POINT_set_to_infinity(group, r);
  if (ct::zero_mask(f, z2) != 0) {
    if (!EC_POINT_copy(r, p) || !EC_POINT_invert(group, r, ctx))
      return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
    return 1;
  }
  load(f, x, p->X);
  load(f, y, p->Y);
  // x(r) = X1/Z1; y(r) = (x + x(r))((x^2 + y)Z1Z2 + (xZ1 + X1)(xZ2 + X2))/(xZ1Z2) + y.
  ct::mul(f, t0, z1, z2);
  ct::mul(f, t1, x, z1);
  ct::add(f, t1, x1, t1);
  ct::mul(f, t2, x, z2);
  ct::mul(f, z1, x1, t2);
  ct::add(f, t2, t2, x2);
  ct::mul(f, t1, t1, t2);
  ct::sqr(f, t2, x);
  ct::add(f, t2, y, t2);
  ct::mul(f, t2, t2, t0);
  ct::add(f, t1, t2, t1);
  ct::mul(f, t2, x, t0);
  ct::inv(f, t2, t2);
  ct::mul(f, t1, t1, t2);
  ct::mul(f, x1, z1, t2);
  ct::add(f, t2, x, x1);
  ct::mul(f, t2, t2, t1);
  ct::add(f, y, y, t2);
  if (!store(f, r->X, x1) || !store(f, r->Y, y) || !BN_set_word(r->Z, 1))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  bn_correct_top_consttime(r->X);
  bn_correct_top_consttime(r->Y);
  r->Z_is_one = 1;
  return 1;
}

namespace {

// Octet conversions go by field type (flag 0x1) to the routines of ec2_oct.cc. The key, ECDH and
// ECDSA slots are those of the prime-field tables.
constexpr EC_METHOD kGF2mSimple = {
    .flags = kEcFlagsDefaultOct,
    .field_type = kNidCharTwoField,
    .group_init = tsrl_ec_GF2m_simple_group_init,
    .group_finish = tsrl_ec_GF2m_simple_group_finish,
    .group_clear_finish = tsrl_ec_GF2m_simple_group_clear_finish,
    .group_copy = tsrl_ec_GF2m_simple_group_copy,
    .group_set_curve = tsrl_ec_GF2m_simple_group_set_curve,
    .group_get_curve = tsrl_ec_GF2m_simple_group_get_curve,
    .group_get_degree = tsrl_ec_GF2m_simple_group_get_degree,
    .group_order_bits = tsrl_ec_group_simple_order_bits,
    .group_check_discriminant = tsrl_ec_GF2m_simple_group_check_discriminant,
    .point_init = tsrl_ec_GF2m_simple_point_init,
    .point_finish = tsrl_ec_GF2m_simple_point_finish,
    .point_clear_finish = tsrl_ec_GF2m_simple_point_clear_finish,
    .point_copy = tsrl_ec_GF2m_simple_point_copy,
    .point_set_to_infinity = tsrl_ec_GF2m_simple_point_set_to_infinity,
    .point_set_affine_coordinates = tsrl_ec_GF2m_simple_point_set_affine_coordinates,
    .point_get_affine_coordinates = tsrl_ec_GF2m_simple_point_get_affine_coordinates,
    .point_set_compressed_coordinates = nullptr,
    .point2oct = nullptr,
    .oct2point = nullptr,
    .add = tsrl_ec_GF2m_simple_add,
    .dbl = tsrl_ec_GF2m_simple_dbl,
    .invert = tsrl_ec_GF2m_simple_invert,
    .is_at_infinity = tsrl_ec_GF2m_simple_is_at_infinity,
    .is_on_curve = tsrl_ec_GF2m_simple_is_on_curve,
    .point_cmp = tsrl_ec_GF2m_simple_cmp,
    .make_affine = tsrl_ec_GF2m_simple_make_affine,
    .points_make_affine = tsrl_ec_GF2m_simple_points_make_affine,
    .mul = ec_GF2m_simple_points_mul,
    .precompute_mult = nullptr,
    .have_precompute_mult = nullptr,
    .field_mul = tsrl_ec_GF2m_simple_field_mul,
    .field_sqr = tsrl_ec_GF2m_simple_field_sqr,
    .field_div = tsrl_ec_GF2m_simple_field_div,
    .field_inv = ec_GF2m_simple_field_inv,
    .field_encode = nullptr,
    .field_decode = nullptr,
    .field_set_to_one = nullptr,
    .priv2oct = tsrl_ec_key_simple_priv2oct,
    .oct2priv = tsrl_ec_key_simple_oct2priv,
    .set_private = nullptr,
    .keygen = tsrl_ec_key_simple_generate_key,
    .keycheck = tsrl_ec_key_simple_check_key,
    .keygenpub = tsrl_ec_key_simple_generate_public_key,
    .keycopy = nullptr,
    .keyfinish = nullptr,
    .ecdh_compute_key = tsrl_ecdh_simple_compute_key,
    .ecdsa_sign_setup = tsrl_ecdsa_simple_sign_setup,
    .ecdsa_sign_sig = tsrl_ecdsa_simple_sign_sig,
    .ecdsa_verify_sig = tsrl_ecdsa_simple_verify_sig,
    .field_inverse_mod_ord = nullptr,
    .blind_coordinates = nullptr,
    .ladder_pre = ec_GF2m_simple_ladder_pre,
    .ladder_step = ec_GF2m_simple_ladder_step,
    .ladder_post = ec_GF2m_simple_ladder_post,
    .group_full_init = nullptr,
};

}  // namespace

extern "C" {

const EC_METHOD* EC_GF2m_simple_method(void) { return &kGF2mSimple; }

EC_GROUP* EC_GROUP_new_curve_GF2m(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  TSRL_LIB_CTX* libctx = ctx != nullptr ? tsrl_bn_get_libctx(ctx) : nullptr;
  EC_GROUP* group = tsrl_ec_group_new_ex(libctx, nullptr, EC_GF2m_simple_method());
  if (group == nullptr) return nullptr;
  if (!EC_GROUP_set_curve(group, p, a, b, ctx)) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}

}  // extern "C"
