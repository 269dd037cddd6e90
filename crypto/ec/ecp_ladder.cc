// The prime-field Montgomery-ladder steps on x-only projective points (X : Z) and the random
// blinding of Jacobian coordinates. Every operation runs through the method's field slots, so
// the same formulas serve plain residues and Montgomery form. The steps are constant time in
// the scalar: they branch on nothing but public values, and the framework swaps r and s by
// word masks before each step.
#include <initializer_list>

#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_field.h"
#include "internal/err_raise.h"
#include "internal/wiped.h"

namespace {

using tsrl::bn::CtxFrame;

// Zero over all the words in use: the numbers of the Montgomery steps keep leading zero words.
// Its callers ask only what their outcome makes public: whether a random draw is accepted,
// whether the product is the point at infinity, whether an inversion failed.
[[gnu::noinline]] bool is_zero_words(const BIGNUM* a) {
  BN_ULONG acc = 0;
  for (int i = 0; i < a->top; ++i) acc |= a->d[i];
  return acc == 0;
}

// The operations of the formulas, in the field representation; each returns false on failure.
// On the Montgomery method every result keeps the modulus's word count (no normalisation that
// would depend on the value); the other methods use their own slots and general reductions.
struct Field {
  const EC_GROUP* g;
  BN_CTX* ctx;
  BN_MONT_CTX* mont = g->meth->field_encode == tsrl_ec_GFp_mont_field_encode
                          ? static_cast<BN_MONT_CTX*>(g->field_data1)
                          : nullptr;

  bool mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const {
    if (mont != nullptr) return bn_mul_mont_fixed_top(r, a, b, mont, ctx) != 0;
    return g->meth->field_mul(g, r, a, b, ctx) != 0;
  }
  bool sqr(BIGNUM* r, const BIGNUM* a) const {
    if (mont != nullptr) return bn_mul_mont_fixed_top(r, a, a, mont, ctx) != 0;
    return g->meth->field_sqr(g, r, a, ctx) != 0;
  }
  bool add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const {
    if (mont != nullptr) return bn_mod_add_fixed_top(r, a, b, g->field) != 0;
    return BN_mod_add_quick(r, a, b, g->field) != 0;
  }
  bool sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) const {
    if (mont != nullptr) return bn_mod_sub_fixed_top(r, a, b, g->field) != 0;
    return BN_mod_sub_quick(r, a, b, g->field) != 0;
  }
  bool dbl(BIGNUM* r, const BIGNUM* a) const {
    if (mont != nullptr) return bn_mod_add_fixed_top(r, a, a, g->field) != 0;
    return BN_mod_lshift1_quick(r, a, g->field) != 0;
  }
  bool shl(BIGNUM* r, const BIGNUM* a, int n) const {
    if (mont == nullptr) return BN_mod_lshift_quick(r, a, n, g->field) != 0;
    if (!dbl(r, a)) return false;
    for (int i = 1; i < n; ++i)
      if (!dbl(r, r)) return false;
    return true;
  }
  // r = a^-1 in the field representation, a^(p - 2) by Fermat: on the Montgomery method by
  // fixed-length products over the public exponent's bits, else through the method's slots.
  bool inverse(BIGNUM* r, BIGNUM* a, BIGNUM* t) const {
    if (mont == nullptr) {
      BN_set_flags(a, BN_FLG_CONSTTIME);
      return tsrl::ec::field_decode(g, a, a, ctx) && g->meth->field_inv(g, r, a, ctx) &&
             tsrl::ec::field_encode(g, r, r, ctx);
    }
    BIGNUM* e = t;
    if (!BN_copy(e, g->field) || !BN_sub_word(e, 2)) return false;
    BIGNUM* acc = BN_CTX_get(ctx);
    if (acc == nullptr || BN_copy(acc, static_cast<const BIGNUM*>(g->field_data2)) == nullptr)
      return false;
    for (int i = BN_num_bits(e) - 1; i >= 0; --i) {
      if (!sqr(acc, acc)) return false;
      if (BN_is_bit_set(e, i) && !mul(acc, acc, a)) return false;
    }
    if (is_zero_words(acc)) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_CANNOT_INVERT);
    return BN_copy(r, acc) != nullptr;
  }
  // Into the field representation.
  bool encode(BIGNUM* r, const BIGNUM* a) const {
    if (mont != nullptr) return bn_to_mont_fixed_top(r, a, mont, ctx) != 0;
    return tsrl::ec::field_encode(g, r, a, ctx) != 0;
  }
};

// A uniform non-zero factor below p from the private generator. Whether a draw is accepted
// (non-zero) is public.

[[nodiscard]] bool draw_factor(const EC_GROUP* group, BIGNUM* r, BN_CTX* ctx) {
  do {
    if (!tsrl_bn_priv_rand_range_fixed_top(r, group->field, 0, ctx)) return false;
  } while (is_zero_words(r));
  return true;
}

using tsrl::ec::fe::Fe;

// r = a x for the curve's a: by additions when a is -3 or 0 (public properties of the curve).
// r must not be x.
void mul_by_a(const tsrl::ec::fe::Field& f, const EC_GROUP* group, Fe& r, const Fe& a,
              const Fe& x) {
  if (group->a_is_minus3) {
    f.dbl(r, x);
    f.add(r, r, x);
    f.sub(r, Fe{}, r);
  } else if (f.zero_mask(a) != 0) {
    r = Fe{};
  } else {
    f.mul(r, a, x);
  }
}

// The step in limbs on a field the fixed-length layer serves: the same formulas as below.
[[nodiscard]] bool limb_step(const tsrl::ec::fe::Field& f, const EC_GROUP* group, EC_POINT* r,
                             EC_POINT* s, const EC_POINT* p) {
  tsrl::Wiped<Fe, 12> v;
  Fe &rx = v[0], &rz = v[1], &sx = v[2], &sz = v[3], &t0 = v[4], &t1 = v[5], &t3 = v[6], &t4 = v[7],
     &t5 = v[8], &t6 = v[9];
  Fe x, a, t2;
  f.load(rx, r->X);
  f.load(rz, r->Z);
  f.load(sx, s->X);
  f.load(sz, s->Z);
  f.load(x, p->X);
  f.load(a, group->a);
  f.load(t2, group->b);
  f.dbl(t2, t2);
  f.dbl(t2, t2);  // 4 b
  f.mul(t6, rx, sx);
  f.mul(t0, rz, sz);
  f.mul(t4, rx, sz);
  f.mul(t3, rz, sx);
  mul_by_a(f, group, t5, a, t0);
  f.add(t5, t6, t5);
  f.add(t6, t3, t4);
  f.mul(t5, t6, t5);
  f.sqr(t0, t0);
  f.mul(t0, t2, t0);
  f.dbl(t5, t5);
  f.sub(t3, t4, t3);
  f.sqr(sz, t3);
  f.mul(t4, sz, x);
  f.add(t0, t0, t5);
  f.sub(sx, t0, t4);
  f.sqr(t4, rx);
  f.sqr(t5, rz);
  mul_by_a(f, group, t6, a, t5);
  f.add(t1, rx, rz);
  f.sqr(t1, t1);
  f.sub(t1, t1, t4);
  f.sub(t1, t1, t5);
  f.sub(t3, t4, t6);
  f.sqr(t3, t3);
  f.mul(t0, t5, t1);
  f.mul(t0, t2, t0);
  f.sub(rx, t3, t0);
  f.add(t3, t4, t6);
  f.sqr(t4, t5);
  f.mul(t4, t4, t2);
  f.mul(t1, t1, t3);
  f.dbl(t1, t1);
  f.add(rz, t4, t1);
  return f.store(s->X, sx) && f.store(s->Z, sz) && f.store(r->X, rx) && f.store(r->Z, rz);
}

// The y recovery and the inversion of the end in limbs; r and s are finite.
[[nodiscard]] bool limb_post(const tsrl::ec::fe::Field& f, const EC_GROUP* group, EC_POINT* r,
                             const EC_POINT* s, const EC_POINT* p) {
  tsrl::Wiped<Fe, 12> v;
  Fe &rx = v[0], &rz = v[1], &sx = v[2], &sz = v[3], &t0 = v[4], &t1 = v[5], &t2 = v[6], &t3 = v[7],
     &t4 = v[8], &t5 = v[9], &t6 = v[10];
  Fe x, y, a, b;
  f.load(rx, r->X);
  f.load(rz, r->Z);
  f.load(sx, s->X);
  f.load(sz, s->Z);
  f.load(x, p->X);
  f.load(y, p->Y);
  f.load(a, group->a);
  f.load(b, group->b);
  f.dbl(t4, y);
  f.mul(t6, rx, t4);
  f.mul(t6, sz, t6);
  f.mul(t5, rz, t6);
  f.dbl(t1, b);
  f.mul(t1, sz, t1);
  f.sqr(t3, rz);
  f.mul(t2, t3, t1);
  f.mul(t6, rz, a);
  f.mul(t1, x, rx);
  f.add(t1, t1, t6);
  f.mul(t1, sz, t1);
  f.mul(t0, x, rz);
  f.add(t6, rx, t0);
  f.mul(t6, t6, t1);
  f.add(t6, t6, t2);
  f.sub(t0, t0, rx);
  f.sqr(t0, t0);
  f.mul(t0, t0, sx);
  f.sub(t0, t6, t0);
  f.mul(t1, sz, t4);
  f.mul(t1, t3, t1);
  f.inv(t1, t1);
  if (f.zero_mask(t1) != 0) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_CANNOT_INVERT);
  f.mul(rx, t5, t1);
  f.mul(t0, t0, t1);
  return f.store(r->X, rx) && f.store(r->Y, t0) && f.store(r->Z, f.one());
}

}  // namespace

int tsrl_ec_GFp_simple_ladder_pre(const EC_GROUP* group, EC_POINT* r, EC_POINT* s, EC_POINT* p,
                                  BN_CTX* ctx) {
  if (!p->Z_is_one) return 0;
  const Field f{group, ctx};
  BIGNUM* t1 = s->Z;
  BIGNUM* t2 = r->Z;
  BIGNUM* t3 = s->X;
  BIGNUM* t4 = r->X;
  BIGNUM* t5 = s->Y;
  const BIGNUM* x = p->X;
  // r = 2p: X = (x^2 - a)^2 - 8 b x, Z = 4 (x^3 + a x + b).
  if (!f.sqr(t3, x) || !f.sub(t4, t3, group->a) || !f.sqr(t4, t4) || !f.mul(t5, x, group->b) ||
      !f.shl(t5, t5, 3) || !f.sub(r->X, t4, t5) || !f.add(t1, t3, group->a) || !f.mul(t2, x, t1) ||
      !f.add(t2, group->b, t2) || !f.shl(r->Z, t2, 2))
    return 0;
  // Two independent random factors: r's in r.Y, s's in s.Z.
  if (!draw_factor(group, r->Y, ctx) || !draw_factor(group, s->Z, ctx)) return 0;
  if (group->meth->field_encode != nullptr && (!group->meth->field_encode(group, r->Y, r->Y, ctx) ||
                                               !group->meth->field_encode(group, s->Z, s->Z, ctx)))
    return 0;
  if (!f.mul(r->Z, r->Z, r->Y) || !f.mul(r->X, r->X, r->Y) || !f.mul(s->X, x, s->Z)) return 0;
  r->Z_is_one = 0;
  s->Z_is_one = 0;
  return 1;
}

int tsrl_ec_GFp_simple_ladder_step(const EC_GROUP* group, EC_POINT* r, EC_POINT* s, EC_POINT* p,
                                   BN_CTX* ctx) {
  if (tsrl::ec::fe::Field lf; lf.init(group)) return limb_step(lf, group, r, s, p) ? 1 : 0;
  const Field f{group, ctx};
  CtxFrame frame(ctx);
  BIGNUM* t[7];
  for (BIGNUM*& v : t) v = BN_CTX_get(ctx);
  if (t[6] == nullptr) return 0;
  BIGNUM *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3], *t4 = t[4], *t5 = t[5], *t6 = t[6];
  const BIGNUM* a = group->a;
  const BIGNUM* x = p->X;
  // s = r + s with x(p) as the difference; then r = 2r. s is written only after the last read
  // of its coordinates, r likewise.
  const bool ok = f.mul(t6, r->X, s->X) && f.mul(t0, r->Z, s->Z) && f.mul(t4, r->X, s->Z) &&
                  f.mul(t3, r->Z, s->X) && f.mul(t5, a, t0) && f.add(t5, t6, t5) &&
                  f.add(t6, t3, t4) && f.mul(t5, t6, t5) && f.sqr(t0, t0) &&
                  f.shl(t2, group->b, 2) && f.mul(t0, t2, t0) && f.dbl(t5, t5) &&
                  f.sub(t3, t4, t3) && f.sqr(s->Z, t3) && f.mul(t4, s->Z, x) && f.add(t0, t0, t5) &&
                  f.sub(s->X, t0, t4) && f.sqr(t4, r->X) && f.sqr(t5, r->Z) && f.mul(t6, t5, a) &&
                  f.add(t1, r->X, r->Z) && f.sqr(t1, t1) && f.sub(t1, t1, t4) &&
                  f.sub(t1, t1, t5) && f.sub(t3, t4, t6) && f.sqr(t3, t3) && f.mul(t0, t5, t1) &&
                  f.mul(t0, t2, t0) && f.sub(r->X, t3, t0) && f.add(t3, t4, t6) && f.sqr(t4, t5) &&
                  f.mul(t4, t4, t2) && f.mul(t1, t1, t3) && f.dbl(t1, t1) && f.add(r->Z, t4, t1);
  return ok ? 1 : 0;
}

int tsrl_ec_GFp_simple_ladder_post(const EC_GROUP* group, EC_POINT* r, EC_POINT* s, EC_POINT* p,
                                   BN_CTX* ctx) {
  // Whether the product is the point at infinity is a property of the result.
  if (is_zero_words(r->Z)) return EC_POINT_set_to_infinity(group, r);
  if (is_zero_words(s->Z)) return EC_POINT_copy(r, p) && EC_POINT_invert(group, r, ctx);
  if (tsrl::ec::fe::Field lf; lf.init(group)) {
    if (!limb_post(lf, group, r, s, p)) return 0;
    r->Z_is_one = 1;
    return 1;
  }
  const Field f{group, ctx};
  CtxFrame frame(ctx);
  BIGNUM* t[7];
  for (BIGNUM*& v : t) v = BN_CTX_get(ctx);
  if (t[6] == nullptr) return 0;
  BIGNUM *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3], *t4 = t[4], *t5 = t[5], *t6 = t[6];
  const BIGNUM* x = p->X;
  const BIGNUM* y = p->Y;
  // The y of r from r, s and their difference p: (X4 / Z4, Y4 / Z4).
  bool ok = f.dbl(t4, y) && f.mul(t6, r->X, t4) && f.mul(t6, s->Z, t6) && f.mul(t5, r->Z, t6) &&
            f.dbl(t1, group->b) && f.mul(t1, s->Z, t1) && f.sqr(t3, r->Z) && f.mul(t2, t3, t1) &&
            f.mul(t6, r->Z, group->a) && f.mul(t1, x, r->X) && f.add(t1, t1, t6) &&
            f.mul(t1, s->Z, t1) && f.mul(t0, x, r->Z) && f.add(t6, r->X, t0) && f.mul(t6, t6, t1) &&
            f.add(t6, t6, t2) && f.sub(t0, t0, r->X) && f.sqr(t0, t0) && f.mul(t0, t0, s->X) &&
            f.sub(t0, t6, t0) && f.mul(t1, s->Z, t4) && f.mul(t1, t3, t1) &&
            f.inverse(t1, t1, t2) && f.mul(r->X, t5, t1) && f.mul(r->Y, t0, t1) &&
            tsrl::ec::field_one(group, r->Z, ctx);
  if (!ok) return 0;
  r->Z_is_one = 1;
  return 1;
}

int tsrl_ec_GFp_simple_blind_coordinates(const EC_GROUP* group, EC_POINT* p, BN_CTX* ctx) {
  CtxFrame frame(ctx);
  BIGNUM* lambda = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // A point left unblinded would go unnoticed: a failed draw fails with the generator's entry.
  if (!draw_factor(group, lambda, ctx)) return 0;
  const Field f{group, ctx};
  if (!f.encode(lambda, lambda)) return 0;
  // (X, Y, Z) ~ (l^2 X, l^3 Y, l Z).
  if (!f.mul(p->Z, p->Z, lambda) || !f.sqr(t, lambda) || !f.mul(p->X, p->X, t) ||
      !f.mul(t, t, lambda) || !f.mul(p->Y, p->Y, t))
    return 0;
  for (BIGNUM* v : {p->X, p->Y, p->Z}) bn_correct_top_consttime(v);
  p->Z_is_one = 0;
  return 1;
}
