// The complete projective formulas: algorithm 1 (any a), algorithms 4, 5 and 6 (a = -3, the
// addition, the mixed addition and the doubling) and algorithm 8 (a = 0, the mixed addition) of
// Renes, Costello and Batina (2016). Whether a is -3 or 0 is a
// public property of the curve.
#include "crypto/ec/ecp_proj.h"

#include "crypto/ec/ecp_jacobian.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "tessrel/crypto.h"

namespace tsrl::ec::proj {

using fe::Fe;
using fe::Limb;

// Loads the coefficients once and derives 3b, which the formulas for other values of a use. The
// two flags select the formulas from here on, so they must match the loaded a.
Curve::Curve(const fe::Field& f, const EC_GROUP* group) : f_(f), group_(group) {
  f_.load(a_, group->a);
  f_.load(b_, group->b);
  minus3_ = group->a_is_minus3 != 0;
  a_zero_ = f_.zero_mask(a_) != 0;
  f_.dbl(b3_, b_);
  f_.add(b3_, b3_, b_);
}

// r and x must be different objects: the a = -3 branch reads x again after writing r, and with r
// the same as x it would form 2x + 2x instead of 3x.
void Curve::mul_a(Fe& r, const Fe& x) const {
  if (minus3_) {
    f_.dbl(r, x);
    f_.add(r, r, x);
    f_.sub(r, Fe{}, r);
  } else if (a_zero_) {
    r = Fe{};
  } else {
    f_.mul(r, a_, x);
  }
}

// Adds two points without a case split for equal points, opposite points or infinity, so the
// sequence of operations does not depend on the points. All intermediate values live in t_, and r
// is written at the very end, so r may be p or q; dbl relies on that. Because t_ is shared by the
// methods, p and q must not lie in it, and one Curve must not be used by two threads at once.
void Curve::add(Point& r, const Point& p, const Point& q) {
  if (minus3_) return add_minus3(r, p, q);
  Fe &t0 = t_[0], &t1 = t_[1], &t2 = t_[2], &t3 = t_[3], &t4 = t_[4], &t5 = t_[5], &x3 = t_[6],
     &y3 = t_[7], &z3 = t_[8], &u = t_[9];
  f_.mul(t0, p.x, q.x);
  f_.mul(t1, p.y, q.y);
  f_.mul(t2, p.z, q.z);
  f_.add(t3, p.x, p.y);
  f_.add(t4, q.x, q.y);
  // Gets x1 y2 + x2 y1 from one product: (x1 + y1)(x2 + y2) less x1 x2 and y1 y2, which are
  // already known. The same step gives the xz and yz cross terms below.
  f_.mul(t3, t3, t4);
  f_.add(t4, t0, t1);
  f_.sub(t3, t3, t4);
  f_.add(t4, p.x, p.z);
  f_.add(t5, q.x, q.z);
  f_.mul(t4, t4, t5);
  f_.add(t5, t0, t2);
  f_.sub(t4, t4, t5);
  f_.add(t5, p.y, p.z);
  f_.add(x3, q.y, q.z);
  f_.mul(t5, t5, x3);
  f_.add(x3, t1, t2);
  f_.sub(t5, t5, x3);
  mul_a(z3, t4);
  f_.mul(x3, b3_, t2);
  f_.add(z3, x3, z3);
  f_.sub(x3, t1, z3);
  f_.add(z3, t1, z3);
  f_.mul(y3, x3, z3);
  f_.add(t1, t0, t0);
  f_.add(t1, t1, t0);
  // Goes through u because mul_a cannot work in place.
  mul_a(u, t2);
  t2 = u;
  f_.mul(t4, b3_, t4);
  f_.add(t1, t1, t2);
  f_.sub(t2, t0, t2);
  mul_a(u, t2);
  t2 = u;
  f_.add(t4, t4, t2);
  f_.mul(t0, t1, t4);
  f_.add(y3, y3, t0);
  f_.mul(t0, t5, t4);
  f_.mul(x3, t3, x3);
  f_.sub(x3, x3, t0);
  f_.mul(t0, t3, t1);
  f_.mul(z3, t5, z3);
  f_.add(z3, z3, t0);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// The same sum for a = -3, where the products by a become doublings and additions; it multiplies
// by b itself and not by 3b.
void Curve::add_minus3(Point& r, const Point& p, const Point& q) {
  Fe &t0 = t_[0], &t1 = t_[1], &t2 = t_[2], &t3 = t_[3], &t4 = t_[4], &x3 = t_[5], &y3 = t_[6],
     &z3 = t_[7];
  f_.mul(t0, p.x, q.x);
  f_.mul(t1, p.y, q.y);
  f_.mul(t2, p.z, q.z);
  f_.add(t3, p.x, p.y);
  f_.add(t4, q.x, q.y);
  f_.mul(t3, t3, t4);
  f_.add(t4, t0, t1);
  f_.sub(t3, t3, t4);
  f_.add(t4, p.y, p.z);
  f_.add(x3, q.y, q.z);
  f_.mul(t4, t4, x3);
  f_.add(x3, t1, t2);
  f_.sub(t4, t4, x3);
  f_.add(x3, p.x, p.z);
  f_.add(y3, q.x, q.z);
  f_.mul(x3, x3, y3);
  f_.add(y3, t0, t2);
  f_.sub(y3, x3, y3);
  // From here x3 becomes 3 (xz cross term - b z1 z2), built as v + 2v; z3 and x3 then hold y1 y2
  // minus and plus that value.
  f_.mul(z3, b_, t2);
  f_.sub(x3, y3, z3);
  f_.dbl(z3, x3);
  f_.add(x3, x3, z3);
  f_.sub(z3, t1, x3);
  f_.add(x3, t1, x3);
  f_.mul(y3, b_, y3);
  f_.dbl(t1, t2);
  f_.add(t2, t1, t2);
  f_.sub(y3, y3, t2);
  f_.sub(y3, y3, t0);
  f_.dbl(t1, y3);
  f_.add(y3, t1, y3);
  f_.dbl(t1, t0);
  f_.add(t0, t1, t0);
  f_.sub(t0, t0, t2);
  f_.mul(t1, t4, y3);
  f_.mul(t2, t0, y3);
  f_.mul(y3, x3, z3);
  f_.add(y3, y3, t2);
  f_.mul(x3, t3, x3);
  f_.sub(x3, x3, t1);
  f_.mul(z3, t4, z3);
  f_.mul(t1, t3, t0);
  f_.add(z3, z3, t1);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// q has no z and is taken as having z = 1, so it cannot stand for infinity; a caller with a zero
// digit has to deal with that case itself. p may be infinity. For an a other than -3 and 0, q is
// widened to a full point and goes through add.
void Curve::add_affine(Point& r, const Point& p, const Affine& q) {
  if (minus3_) return add_affine_minus3(r, p, q);
  if (a_zero_) return add_affine_a0(r, p, q);
  tsrl::Wiped<Point, 1> full;
  full[0].x = q.x;
  full[0].y = q.y;
  full[0].z = f_.one();
  add(r, p, full[0]);
}

// With z2 = 1 the product z1 z2 is p.z itself, and the yz and xz cross terms shrink to y2 z1 + y1
// and x2 z1 + x1, one product each. After that the steps follow add_minus3.
void Curve::add_affine_minus3(Point& r, const Point& p, const Affine& q) {
  Fe &t0 = t_[0], &t1 = t_[1], &t2 = t_[2], &t3 = t_[3], &t4 = t_[4], &x3 = t_[5], &y3 = t_[6],
     &z3 = t_[7];
  f_.mul(t0, p.x, q.x);
  f_.mul(t1, p.y, q.y);
  f_.add(t3, q.x, q.y);
  f_.add(t4, p.x, p.y);
  f_.mul(t3, t3, t4);
  f_.add(t4, t0, t1);
  f_.sub(t3, t3, t4);
  f_.mul(t4, q.y, p.z);
  f_.add(t4, t4, p.y);
  f_.mul(y3, q.x, p.z);
  f_.add(y3, y3, p.x);
  f_.mul(z3, b_, p.z);
  f_.sub(x3, y3, z3);
  f_.dbl(z3, x3);
  f_.add(x3, x3, z3);
  f_.sub(z3, t1, x3);
  f_.add(x3, t1, x3);
  f_.mul(y3, b_, y3);
  f_.dbl(t1, p.z);
  f_.add(t2, t1, p.z);
  f_.sub(y3, y3, t2);
  f_.sub(y3, y3, t0);
  f_.dbl(t1, y3);
  f_.add(y3, t1, y3);
  f_.dbl(t1, t0);
  f_.add(t0, t1, t0);
  f_.sub(t0, t0, t2);
  f_.mul(t1, t4, y3);
  f_.mul(t2, t0, y3);
  f_.mul(y3, x3, z3);
  f_.add(y3, y3, t2);
  f_.mul(x3, t3, x3);
  f_.sub(x3, x3, t1);
  f_.mul(z3, t4, z3);
  f_.mul(t1, t3, t0);
  f_.add(z3, z3, t1);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// With a = 0 the terms in a vanish, leaving y1 y2 plus and minus 3b z1 in z3 and t1. As in the
// other additions, r is written last and may be p.
void Curve::add_affine_a0(Point& r, const Point& p, const Affine& q) {
  Fe &t0 = t_[0], &t1 = t_[1], &t2 = t_[2], &t3 = t_[3], &t4 = t_[4], &x3 = t_[5], &y3 = t_[6],
     &z3 = t_[7];
  f_.mul(t0, p.x, q.x);
  f_.mul(t1, p.y, q.y);
  f_.add(t3, q.x, q.y);
  f_.add(t4, p.x, p.y);
  f_.mul(t3, t3, t4);
  f_.add(t4, t0, t1);
  f_.sub(t3, t3, t4);
  f_.mul(t4, q.y, p.z);
  f_.add(t4, t4, p.y);
  f_.mul(y3, q.x, p.z);
  f_.add(y3, y3, p.x);
  f_.dbl(x3, t0);
  f_.add(t0, x3, t0);
  f_.mul(t2, b3_, p.z);
  f_.add(z3, t1, t2);
  f_.sub(t1, t1, t2);
  f_.mul(y3, b3_, y3);
  f_.mul(x3, t4, y3);
  f_.mul(t2, t3, t1);
  f_.sub(x3, t2, x3);
  f_.mul(y3, y3, t0);
  f_.mul(t1, t1, z3);
  f_.add(y3, t1, y3);
  f_.mul(t0, t0, t3);
  f_.mul(z3, z3, t4);
  f_.add(z3, z3, t0);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// Without a special formula the complete addition of p to itself serves, as it holds for equal
// inputs too.
void Curve::dbl(Point& r, const Point& p) {
  if (minus3_) return dbl_minus3(r, p);
  add(r, p, p);
}

// Uses squarings and shared products where the addition would need general ones. r may be p, since
// p is read up to the product of p.y and p.z and r is written after it.
void Curve::dbl_minus3(Point& r, const Point& p) {
  Fe &t0 = t_[0], &t1 = t_[1], &t2 = t_[2], &t3 = t_[3], &x3 = t_[4], &y3 = t_[5], &z3 = t_[6];
  f_.sqr(t0, p.x);
  f_.sqr(t1, p.y);
  f_.sqr(t2, p.z);
  f_.mul(t3, p.x, p.y);
  f_.dbl(t3, t3);
  f_.mul(z3, p.x, p.z);
  f_.dbl(z3, z3);
  f_.mul(y3, b_, t2);
  f_.sub(y3, y3, z3);
  f_.dbl(x3, y3);
  f_.add(y3, x3, y3);
  f_.sub(x3, t1, y3);
  f_.add(y3, t1, y3);
  f_.mul(y3, x3, y3);
  f_.mul(x3, x3, t3);
  f_.dbl(t3, t2);
  f_.add(t2, t2, t3);
  f_.mul(z3, b_, z3);
  f_.sub(z3, z3, t2);
  f_.sub(z3, z3, t0);
  f_.dbl(t3, z3);
  f_.add(z3, z3, t3);
  f_.dbl(t3, t0);
  f_.add(t0, t3, t0);
  f_.sub(t0, t0, t2);
  f_.mul(t0, t0, z3);
  f_.add(y3, y3, t0);
  f_.mul(t0, p.y, p.z);
  f_.dbl(t0, t0);
  f_.mul(z3, t0, z3);
  f_.sub(x3, x3, z3);
  f_.mul(z3, t0, t1);
  f_.dbl(z3, z3);
  f_.dbl(z3, z3);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

void Curve::dbl_jacobian_minus3(Point& p) { jac::dbl_minus3(f_, t_, p.x, p.y, p.z); }

// Doubles in place in Jacobian coordinates. The order of the writes matters: Z goes first because
// X3 and Y3 do not need it, X is overwritten once A and X + B have been formed, and Y last.
void Curve::dbl_jacobian_a0(Point& p) {
  Fe &a = t_[0], &b = t_[1], &c = t_[2], &d = t_[3], &e = t_[4], &u = t_[5];
  // Z3 = 2 Y Z
  f_.mul(u, p.y, p.z);
  f_.dbl(p.z, u);
  f_.sqr(a, p.x);
  f_.sqr(b, p.y);
  f_.sqr(c, b);
  // D = 2 ((X + B)^2 - A - C)
  f_.add(u, p.x, b);
  f_.sqr(u, u);
  f_.sub(u, u, a);
  f_.sub(u, u, c);
  f_.dbl(d, u);
  f_.dbl(e, a);
  f_.add(e, e, a);
  // X3 = E^2 - 2 D
  f_.sqr(p.x, e);
  f_.dbl(u, d);
  f_.sub(p.x, p.x, u);
  // Y3 = E (D - X3) - 8 C
  f_.sub(u, d, p.x);
  f_.mul(u, e, u);
  // Three doublings make 8 C.
  f_.dbl(c, c);
  f_.dbl(c, c);
  f_.dbl(c, c);
  f_.sub(p.y, u, c);
}

// Doubles count times. For a = -3 and a = 0 it converts to Jacobian coordinates, where a doubling
// costs less, and back. The two conversions together cost four products and two squarings whatever
// the count, so they pay off over a run of doublings.
void Curve::dbl_times(Point& p, int count) {
  if (!minus3_ && !a_zero_) {
    for (int i = 0; i < count; ++i) dbl(p, p);
    return;
  }
  // These two slots lie above the ones the a = 0 doubling uses, t_[0] to t_[5]; y has to survive
  // the whole loop.
  Fe &s = t_[9], &y = t_[8];
  // (x : y : z) to Jacobian (x z, y z^2, z).
  y = p.y;
  f_.sqr(s, p.z);
  f_.mul(p.y, p.y, s);
  f_.mul(p.x, p.x, p.z);
  for (int i = 0; i < count; ++i) {
    if (minus3_)
      dbl_jacobian_minus3(p);
    else
      dbl_jacobian_a0(p);
  }
  // And back: (X Z : Y : Z^3).
  f_.mul(p.x, p.x, p.z);
  f_.sqr(s, p.z);
  f_.mul(p.z, p.z, s);
  // Infinity comes in as (0 : y : 0), and the conversion multiplies its y by z^2 = 0. Putting the
  // saved y back avoids (0 : 0 : 0), which is no point; the mask does it without a branch.
  f_.cmov(p.y, y, f_.zero_mask(p.z));
}

// Replaces r by p where mask is all ones and keeps r where it is 0; other masks would mix the
// limbs of the two.
void Curve::cmov(Point& r, const Point& p, Limb mask) const {
  f_.cmov(r.x, p.x, mask);
  f_.cmov(r.y, p.y, mask);
  f_.cmov(r.z, p.z, mask);
}

namespace {

// The selection over n limbs a coordinate, n known when compiling (the common lengths), so that
// the loop over an entry's limbs becomes a few vector operations; the sums stay in a local array
// apart from the table.
template <int N>
[[gnu::always_inline]] inline void select_limbs(Point& r, const Point* table, int entries, Limb mag,
                                                int n) {
  constexpr int kMax = N != 0 ? N : fe::kMaxLimbs;
  // Entry j answers to mag = j + 1. Each entry is read in full and masked, so the memory accesses
  // do not show which one was wanted: with mag = 3 the mask is all ones at j = 2 and zero
  // elsewhere, and the OR leaves table[2].
  Limb acc[3][kMax] = {};
  for (int j = 0; j < entries; ++j) {
    const Limb m = tsrl::ct::eq_mask<Limb>(mag, static_cast<Limb>(j + 1));
    const Point& e = table[j];
#pragma GCC unroll 17
    for (int i = 0; i < (N != 0 ? N : n); ++i) {
      acc[0][i] |= e.x.v[i] & m;
      acc[1][i] |= e.y.v[i] & m;
      acc[2][i] |= e.z.v[i] & m;
    }
  }
  for (int i = 0; i < (N != 0 ? N : n); ++i) {
    r.x.v[i] = acc[0][i];
    r.y.v[i] = acc[1][i];
    r.z.v[i] = acc[2][i];
  }
  // The sums hold the chosen entry, which would reveal the digit, so they are wiped from the
  // stack.
  TESSREL_cleanse(acc, sizeof(acc));
}

}  // namespace

// Picks table[mag - 1], or infinity for mag 0; mag must not exceed entries, as a larger value
// would match nothing and leave (0 : 0 : 0). The switch depends on the field size alone. With
// 64-bit limbs its cases are 4, 6 and 9 limbs.
void Curve::select(Point& r, const Point* table, int entries, Limb mag) const {
  // Clears the limbs above the field's length, which select_limbs does not write.
  r = Point{};
  switch (f_.limbs()) {
    case 256 / fe::kLimbBits:
      select_limbs<256 / fe::kLimbBits>(r, table, entries, mag, 0);
      break;
    case 384 / fe::kLimbBits:
      select_limbs<384 / fe::kLimbBits>(r, table, entries, mag, 0);
      break;
    case (521 + fe::kLimbBits - 1) / fe::kLimbBits:
      select_limbs<(521 + fe::kLimbBits - 1) / fe::kLimbBits>(r, table, entries, mag, 0);
      break;
    default:
      select_limbs<0>(r, table, entries, mag, f_.limbs());
      break;
  }
  // Digit 0 picked nothing: (0 : 1 : 0).
  f_.cmov(r.y, f_.one(), tsrl::ct::zero_mask(mag));
}

// Computes -y in any case and then keeps or discards it by mask, so the work is the same for both
// signs. It overwrites t_[0].
void Curve::cneg(Point& p, Limb mask) {
  f_.sub(t_[0], Fe{}, p.y);
  f_.cmov(p.y, t_[0], mask);
}

void Curve::cneg(Affine& p, Limb mask) {
  f_.sub(t_[0], Fe{}, p.y);
  f_.cmov(p.y, t_[0], mask);
}

void Curve::set_infinity(Point& p) const {
  p.x = Fe{};
  p.y = f_.one();
  p.z = Fe{};
}

// Writes the point in Jacobian form, (x z, y z^2, z), which needs no inversion. Infinity is
// handled first by its own routine.
[[gnu::noinline]] int Curve::store(EC_POINT* r, const Point& p) {
  if (f_.zero_mask(p.z) != 0) return EC_POINT_set_to_infinity(group_, r);
  f_.sqr(t_[0], p.z);
  // y z^2 must be formed before the next line reuses t_[0], which holds z^2.
  f_.mul(t_[1], p.y, t_[0]);
  f_.mul(t_[0], p.x, p.z);
  if (!f_.store(r->X, t_[0]) || !f_.store(r->Y, t_[1]) || !f_.store(r->Z, p.z))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  r->Z_is_one = 0;
  return 1;
}

// Divides by z and stores Z as 1, at the price of one inversion; the test above it is needed
// because z = 0 has no inverse. Setting Z_is_one lets later code read X and Y as affine values
// directly.
[[gnu::noinline]] int Curve::store_affine(EC_POINT* r, const Point& p) {
  if (f_.zero_mask(p.z) != 0) return EC_POINT_set_to_infinity(group_, r);
  f_.inv(t_[0], p.z);
  f_.mul(t_[1], p.x, t_[0]);
  f_.mul(t_[2], p.y, t_[0]);
  if (!f_.store(r->X, t_[1]) || !f_.store(r->Y, t_[2]) || !f_.store(r->Z, f_.one()))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  r->Z_is_one = 1;
  return 1;
}

// Draws a random nonzero field element into l; on failure l must not be used. f has to be the
// field of group, since the range of the draw comes from group->field.
bool draw_factor(const fe::Field& f, Fe& l, const EC_GROUP* group, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* lambda = BN_CTX_get(ctx);
  if (lambda == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
  // Zero is drawn again, because scaling a point's coordinates by 0 would destroy it. For a large
  // prime a second round is very unlikely.
  do {
    if (!tsrl_bn_priv_rand_range_fixed_top(lambda, group->field, 0, ctx)) return false;
    f.load(l, lambda);
  } while (f.zero_mask(l) != 0);
  // The number goes back to the context's pool when the frame ends, so its value is wiped first.
  BN_clear(lambda);
  return true;
}

}  // namespace tsrl::ec::proj
