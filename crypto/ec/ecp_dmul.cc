// The public double product. Points are Jacobian (X, Y, Z) for (X / Z^2, Y / Z^3) with a flag
// for the point at infinity; the sums are the incomplete formulas (add-2007-bl, madd-2007-bl,
// dbl-2001-b for a = -3, dbl-2009-l for a = 0, dbl-2007-bl otherwise) with their exceptions (a
// sum of equal or opposite points) taken by branches, which the public inputs allow. Each
// scalar of a point term is read as a width-w NAF over its odd multiples; the generator, when
// its constant table serves the curve, as the table's signed digits, digit i of row t adding
// at doubling i mod spread of the run, so that both share the one run of doublings.
#include "crypto/ec/ecp_dmul.h"

#include <algorithm>

#include "crypto/ec/ecp_field.h"
#include "crypto/ec/ecp_gtable.h"
#include "crypto/ec/ecp_jacobian.h"
#include "crypto/ec/ecp_window.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

namespace tsrl::ec {
namespace {

using fe::Fe;

constexpr int kMaxEntries = 16;  // odd multiples for a width of 5
constexpr int kMaxCombDigits = 136;

struct Jac {
  Fe x, y, z;
  bool inf = true;
};

class Jacobian {
 public:
  Jacobian(const fe::Field& f, const EC_GROUP* group) : f_(f) {
    f_.load(a_, group->a);
    minus3_ = group->a_is_minus3 != 0;
    a_zero_ = f_.zero_mask(a_) != 0;
  }

  void dbl(Jac& p) {
    if (p.inf) return;
    if (minus3_) return dbl_minus3(p);
    Fe &xx = t_[0], &yy = t_[1], &yyyy = t_[2], &zz = t_[3], &s = t_[4], &m = t_[5], &u = t_[6];
    f_.sqr(xx, p.x);
    f_.sqr(yy, p.y);
    f_.sqr(yyyy, yy);
    f_.sqr(zz, p.z);
    // S = 2 ((X + YY)^2 - XX - YYYY)
    f_.add(s, p.x, yy);
    f_.sqr(s, s);
    f_.sub(s, s, xx);
    f_.sub(s, s, yyyy);
    f_.dbl(s, s);
    // M = 3 XX + a ZZ^2
    f_.dbl(m, xx);
    f_.add(m, m, xx);
    if (!a_zero_) {
      f_.sqr(u, zz);
      f_.mul(u, u, a_);
      f_.add(m, m, u);
    }
    // Z3 = (Y + Z)^2 - YY - ZZ, before Y and Z change
    f_.add(u, p.y, p.z);
    f_.sqr(u, u);
    f_.sub(u, u, yy);
    f_.sub(p.z, u, zz);
    // X3 = M^2 - 2 S, Y3 = M (S - X3) - 8 YYYY
    f_.sqr(p.x, m);
    f_.dbl(u, s);
    f_.sub(p.x, p.x, u);
    f_.sub(u, s, p.x);
    f_.mul(u, m, u);
    f_.dbl(yyyy, yyyy);
    f_.dbl(yyyy, yyyy);
    f_.dbl(yyyy, yyyy);
    f_.sub(p.y, u, yyyy);
  }

  // p += q.
  void add(Jac& p, const Jac& q) {
    if (q.inf) return;
    if (p.inf) {
      p = q;
      return;
    }
    Fe &z1z1 = t_[0], &z2z2 = t_[1], &u1 = t_[2], &u2 = t_[3], &s1 = t_[4], &s2 = t_[5], &h = t_[6],
       &r = t_[7];
    f_.sqr(z1z1, p.z);
    f_.sqr(z2z2, q.z);
    f_.mul(u1, p.x, z2z2);
    f_.mul(u2, q.x, z1z1);
    f_.mul(s1, p.y, q.z);
    f_.mul(s1, s1, z2z2);
    f_.mul(s2, q.y, p.z);
    f_.mul(s2, s2, z1z1);
    f_.sub(h, u2, u1);
    f_.sub(r, s2, s1);
    if (f_.zero_mask(h) != 0) return same_x(p, r);
    // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H
    f_.add(p.z, p.z, q.z);
    f_.sqr(p.z, p.z);
    f_.sub(p.z, p.z, z1z1);
    f_.sub(p.z, p.z, z2z2);
    f_.mul(p.z, p.z, h);
    // I = (2 H)^2, J = H I, V = U1 I; the rest with u2 as J and z1z1 as I.
    Fe &i = z1z1, &j = u2, &v = z2z2;
    f_.dbl(i, h);
    f_.sqr(i, i);
    f_.mul(j, h, i);
    f_.mul(v, u1, i);
    finish(p, r, j, v, s1);
  }

  // p += (x, y), an affine point.
  void add_affine(Jac& p, const Fe& x, const Fe& y) {
    if (p.inf) {
      p.x = x;
      p.y = y;
      p.z = f_.one();
      p.inf = false;
      return;
    }
    Fe &z1z1 = t_[0], &u2 = t_[1], &s2 = t_[2], &h = t_[3], &r = t_[4], &j = t_[5], &v = t_[6],
       &y1 = t_[7];
    f_.sqr(z1z1, p.z);
    f_.mul(u2, x, z1z1);
    f_.mul(s2, y, p.z);
    f_.mul(s2, s2, z1z1);
    f_.sub(h, u2, p.x);
    f_.sub(r, s2, p.y);
    if (f_.zero_mask(h) != 0) return same_x(p, r);
    // Z3 = (Z1 + H)^2 - Z1Z1 - HH, with u2 as HH and s2 as I = 4 HH
    Fe &hh = u2, &i = s2;
    f_.sqr(hh, h);
    f_.add(p.z, p.z, h);
    f_.sqr(p.z, p.z);
    f_.sub(p.z, p.z, z1z1);
    f_.sub(p.z, p.z, hh);
    f_.dbl(i, hh);
    f_.dbl(i, i);
    f_.mul(j, h, i);
    f_.mul(v, p.x, i);
    y1 = p.y;
    finish(p, r, j, v, y1);
  }

  void negate(Fe& y) const { f_.sub(y, Fe{}, y); }

 private:
  // The sum of two points with the same x: twice p when y agrees (r = 0), else the point at
  // infinity.
  void same_x(Jac& p, const Fe& r) {
    if (f_.zero_mask(r) != 0) return dbl(p);
    p.inf = true;
  }

  // X3 = (2 r)^2 - J - 2 V, Y3 = 2 r (V - X3) - 2 S1 J; r and s1 may be scratch.
  void finish(Jac& p, Fe& r, const Fe& j, const Fe& v, Fe& s1) {
    Fe& u = t_[8];
    f_.dbl(r, r);
    f_.sqr(p.x, r);
    f_.sub(p.x, p.x, j);
    f_.dbl(u, v);
    f_.sub(p.x, p.x, u);
    f_.sub(u, v, p.x);
    f_.mul(u, r, u);
    f_.mul(s1, s1, j);
    f_.dbl(s1, s1);
    f_.sub(p.y, u, s1);
  }

  void dbl_minus3(Jac& p) { jac::dbl_minus3(f_, t_, p.x, p.y, p.z); }

  const fe::Field& f_;
  Fe a_ = {};
  bool minus3_ = false;
  bool a_zero_ = false;
  Fe t_[9] = {};
};

// One point term: its NAF digits (least significant first) and odd multiples P, 3 P, ...
struct Term {
  signed char* naf = nullptr;
  size_t len = 0;
  int entries = 0;
  Jac odd[kMaxEntries];
  ~Term() { TSRL_free(naf); }
};

// The scalar below n, in t when it must be reduced first. Null on failure.
const BIGNUM* in_range(const BIGNUM* k, const BIGNUM* n, BIGNUM* t, BN_CTX* ctx) {
  if (!BN_is_negative(k) && BN_ucmp(k, n) < 0) return k;
  return BN_nnmod(t, k, n, ctx) ? t : nullptr;
}

// The term of k P for a point P (x, y, z of P as the group holds them).
[[nodiscard]] bool make_term(const fe::Field& f, Jacobian& c, Term& t, const BIGNUM* k,
                             const EC_POINT* p, int bits) {
  const int w = bits >= 384 ? 5 : 4;
  t.naf = bn_compute_wNAF(k, w, &t.len);
  if (t.naf == nullptr) return false;
  t.entries = 1 << (w - 1);
  Jac& base = t.odd[0];
  f.load(base.x, p->X);
  f.load(base.y, p->Y);
  if (p->Z_is_one)
    base.z = f.one();
  else
    f.load(base.z, p->Z);
  base.inf = false;
  Jac twice = base;
  c.dbl(twice);
  for (int i = 1; i < t.entries; ++i) {
    t.odd[i] = t.odd[i - 1];
    c.add(t.odd[i], twice);
  }
  return true;
}

// v of `width` bits of k from bit `at` (bits above the top read as zero).
unsigned bits_at(const BIGNUM* k, int at, int width) {
  constexpr int kB = tsrl::bn::kBits;
  unsigned v = 0;
  for (int b = 0; b < width; ++b) {
    const int i = at + b;
    if (i / kB < k->top && ((k->d[i / kB] >> (i % kB)) & 1) != 0) v |= 1u << b;
  }
  return v;
}

}  // namespace

bool public_mul_applies(const EC_GROUP* group) {
  return group->generator != nullptr && window_mul_applies(group);
}

int public_double_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* g, const EC_POINT* p,
                      const BIGNUM* u, BN_CTX* ctx) {
  fe::Field f;
  if (!f.init(group) || group->generator == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  const BIGNUM* n = group->order;
  const int bits = BN_num_bits(n);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* gt = BN_CTX_get(ctx);
  BIGNUM* ut = BN_CTX_get(ctx);
  if (ut == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (g != nullptr && (g = in_range(g, n, gt, ctx)) == nullptr) return 0;
  if (u != nullptr && (u = in_range(u, n, ut, ctx)) == nullptr) return 0;
  if (g != nullptr && BN_is_zero(g)) g = nullptr;
  if (p == nullptr || u == nullptr || BN_is_zero(u) || EC_POINT_is_at_infinity(group, p))
    u = nullptr;

  Jacobian c(f, group);
  Term terms[2];
  int count = 0;
  if (u != nullptr && !make_term(f, c, terms[count++], u, p, bits)) return 0;
  // The generator's constant table, else the generator as a term of its own.
  const GTable* table = g != nullptr ? generator_table(group, bits) : nullptr;
  int digit[kMaxCombDigits];
  if (table != nullptr && table->digits <= kMaxCombDigits) {
    const int width = table->width;
    const unsigned half = 1u << (width - 1);
    unsigned carry = 0;
    for (int i = 0; i + 1 < table->digits; ++i) {
      const unsigned v = bits_at(g, width * i, width) + carry;
      carry = v > half ? 1 : 0;
      digit[i] = static_cast<int>(v) - static_cast<int>(carry << width);
    }
    digit[table->digits - 1] = static_cast<int>(carry);
  } else if (g != nullptr) {
    table = nullptr;
    if (!make_term(f, c, terms[count++], g, group->generator, bits)) return 0;
  }

  // From the top position of any term down, one doubling a position.
  int top = 0;
  for (int t = 0; t < count; ++t) top = std::max(top, static_cast<int>(terms[t].len));
  if (table != nullptr) top = std::max(top, table->width * (table->spread - 1) + 1);
  Jac acc;
  Fe x, y;
  for (int i = top - 1; i >= 0; --i) {
    c.dbl(acc);
    for (int t = 0; t < count; ++t) {
      const Term& term = terms[t];
      if (static_cast<size_t>(i) >= term.len || term.naf[i] == 0) continue;
      const int d = term.naf[i];
      if (d > 0) {
        c.add(acc, term.odd[d >> 1]);
      } else {
        Jac q = term.odd[(-d) >> 1];
        c.negate(q.y);
        c.add(acc, q);
      }
    }
    if (table == nullptr || i % table->width != 0 || i / table->width >= table->spread) continue;
    const int pos = i / table->width;
    const int w = table->words;
    const int entries = 1 << (table->width - 1);
    for (int row = 0; row < table->rows; ++row) {
      const int at = row * table->spread + pos;
      if (at >= table->digits || digit[at] == 0) continue;
      const int mag = digit[at] < 0 ? -digit[at] : digit[at];
      const uint32_t* e =
          table->data + (static_cast<size_t>(row) * entries + static_cast<size_t>(mag - 1)) * 2 *
                            static_cast<size_t>(w);
      f.load_words(x, e, w);
      f.load_words(y, e + w, w);
      if (digit[at] < 0) c.negate(y);
      c.add_affine(acc, x, y);
    }
  }

  if (acc.inf) return EC_POINT_set_to_infinity(group, r);
  if (!f.store(r->X, acc.x) || !f.store(r->Y, acc.y) || !f.store(r->Z, acc.z))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  for (BIGNUM* v : {r->X, r->Y, r->Z}) bn_correct_top(v);
  r->Z_is_one = 0;
  return 1;
}

int x_mod_order_is(const EC_GROUP* group, const EC_POINT* p, const BIGNUM* r, BN_CTX* ctx) {
  fe::Field f;
  if (!f.init(group)) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  if (EC_POINT_is_at_infinity(group, p)) return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* c = BN_CTX_get(ctx);
  if (c == nullptr || BN_copy(c, r) == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  // X and Z in Montgomery form: X R^-1 is X, (Z^2 R) c R^-1 is Z^2 c.
  Fe x{}, zz{}, t{};
  const int limbs = (f.words() + fe::kWordsPerLimb - 1) / fe::kWordsPerLimb;
  f.load(x, p->X);
  f.mul(x, x, f.inv_r());
  if (p->Z_is_one) {
    zz = f.one();
  } else {
    f.load(zz, p->Z);
    f.sqr(zz, zz);
  }
  for (int i = 0; i < 2; ++i) {
    if (BN_is_negative(c) || BN_ucmp(c, group->field) >= 0) break;
    f.load(t, c);
    f.mul(t, zz, t);
    bool same = true;
    for (int j = 0; j < limbs; ++j) same = same && t.v[j] == x.v[j];
    if (same) return 1;
    if (!BN_add(c, c, group->order)) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  }
  return 0;
}

}  // namespace tsrl::ec
