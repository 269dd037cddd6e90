// The fixed-base product of the generator: the scalar in signed 4-bit digits, each adding one
// table entry chosen by masks over its whole row, in projective coordinates with the complete
// addition of Renes, Costello and Batina (2016, algorithm 1), so that no sum (the point at
// infinity, a doubling, a zero digit) takes another way.
#include "crypto/ec/ecp_gtable.h"

#include <cstddef>

#include "crypto/ec/ecp_field.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/wiped.h"

namespace tsrl::ec {
namespace {

#include "ec_gtables.inc"

using fe::Fe;
using fe::Field;
using fe::Limb;

constexpr int kEntries = 8;
constexpr int kMaxDigits = 136;

struct Proj {
  Fe x, y, z;
};

// The curve's a, and whether it is -3 or 0 (public), for products by a done by additions.
struct CoeffA {
  Fe a;
  bool minus3;
  bool zero;
  // r = a x; r must not be x.
  void mul(const Field& f, Fe& r, const Fe& x) const {
    if (minus3) {
      f.dbl(r, x);
      f.add(r, r, x);
      f.sub(r, Fe{}, r);
    } else if (zero) {
      r = Fe{};
    } else {
      f.mul(r, a, x);
    }
  }
};

// r = p + q for any two points of the curve (r may be p or q); b3 = 3 b.
void add(const Field& f, Proj& r, const Proj& p, const Proj& q, const CoeffA& a, const Fe& b3) {
  tsrl::Wiped<Fe, 10> v;
  Fe &t0 = v[0], &t1 = v[1], &t2 = v[2], &t3 = v[3], &t4 = v[4], &t5 = v[5], &x3 = v[6], &y3 = v[7],
     &z3 = v[8], &u = v[9];
  f.mul(t0, p.x, q.x);
  f.mul(t1, p.y, q.y);
  f.mul(t2, p.z, q.z);
  f.add(t3, p.x, p.y);
  f.add(t4, q.x, q.y);
  f.mul(t3, t3, t4);
  f.add(t4, t0, t1);
  f.sub(t3, t3, t4);
  f.add(t4, p.x, p.z);
  f.add(t5, q.x, q.z);
  f.mul(t4, t4, t5);
  f.add(t5, t0, t2);
  f.sub(t4, t4, t5);
  f.add(t5, p.y, p.z);
  f.add(x3, q.y, q.z);
  f.mul(t5, t5, x3);
  f.add(x3, t1, t2);
  f.sub(t5, t5, x3);
  a.mul(f, z3, t4);
  f.mul(x3, b3, t2);
  f.add(z3, x3, z3);
  f.sub(x3, t1, z3);
  f.add(z3, t1, z3);
  f.mul(y3, x3, z3);
  f.add(t1, t0, t0);
  f.add(t1, t1, t0);
  a.mul(f, u, t2);
  t2 = u;
  f.mul(t4, b3, t4);
  f.add(t1, t1, t2);
  f.sub(t2, t0, t2);
  a.mul(f, u, t2);
  t2 = u;
  f.add(t4, t4, t2);
  f.mul(t0, t1, t4);
  f.add(y3, y3, t0);
  f.mul(t0, t5, t4);
  f.mul(x3, t3, x3);
  f.sub(x3, x3, t0);
  f.mul(t0, t3, t1);
  f.mul(z3, t5, z3);
  f.add(z3, z3, t0);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// A public number equals count table words.
bool same(const BIGNUM* a, const uint32_t* w, int count) {
  if (a->neg) return false;
  for (int i = 0; i < a->top || i < count; ++i) {
    const BN_ULONG have = i < a->top ? a->d[i] : 0;
    const BN_ULONG want = i < count ? w[i] : 0;
    if (have != want) return false;
  }
  return true;
}

// A random non-zero factor below p: the accumulator starts at the point at infinity (0 : l : 0).
// Whether a draw is accepted is public.
bool draw_factor(const Field& f, Fe& l, const EC_GROUP* group, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* lambda = BN_CTX_get(ctx);
  if (lambda == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
  do {
    if (!tsrl_bn_priv_rand_range_fixed_top(lambda, group->field, 0, ctx)) return false;
    f.load(l, lambda);
  } while (f.zero_mask(l) != 0);
  BN_clear(lambda);
  return true;
}

// r from the accumulator: the point at infinity, or the Jacobian coordinates (x z, y z^2, z) of
// (x : y : z). Whether the product is the point at infinity is a property of the result, the
// one branch here.
[[gnu::noinline]] int set_result(const Field& f, const EC_GROUP* group, EC_POINT* r,
                                 const Proj& acc, Fe& t0, Fe& t1) {
  if (f.zero_mask(acc.z) != 0) return EC_POINT_set_to_infinity(group, r);
  f.sqr(t0, acc.z);
  f.mul(t1, acc.y, t0);
  f.mul(t0, acc.x, acc.z);
  if (!f.store(r->X, t0) || !f.store(r->Y, t1) || !f.store(r->Z, acc.z))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  r->Z_is_one = 0;
  return 1;
}

}  // namespace

const GTable* generator_table(const EC_GROUP* group, int bits) {
  const EC_POINT* g = group->generator;
  if (g == nullptr || !g->Z_is_one) return nullptr;
  Field f;
  if (!f.init(group)) return nullptr;
  // By value, so that a group given by explicit parameters finds its table too.
  for (const GTable& t : kGTables) {
    const int w = t.words;
    if (w != f.words() || bits > 4 * (t.digits - 1) || t.digits > kMaxDigits) continue;
    if (same(group->field, t.curve, w) && same(group->a, t.curve + w, w) &&
        same(group->b, t.curve + 2 * w, w) && same(g->X, t.data, w) && same(g->Y, t.data + w, w))
      return &t;
  }
  return nullptr;
}

int generator_table_mul(const EC_GROUP* group, const GTable* t, EC_POINT* r, const BIGNUM* k,
                        BN_CTX* ctx) {
  Field f;
  if (!f.init(group)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  const int w = t->words;
  // Digits in [-8, 8]: a window of 9 or more becomes its value - 16 and carries one.
  tsrl::Wiped<int, kMaxDigits> d;
  unsigned carry = 0;
  for (int i = 0; i + 1 < t->digits; ++i) {
    const unsigned v = ((k->d[4 * i / 32] >> (4 * i % 32)) & 15) + carry;
    carry = (v + 7) >> 4;
    d[i] = static_cast<int>(v) - static_cast<int>(carry << 4);
  }
  d[t->digits - 1] = static_cast<int>(carry);

  tsrl::Wiped<Proj, 3> st;
  Proj& acc = st[0];
  Proj& q = st[1];
  Proj& sum = st[2];
  tsrl::Wiped<Fe, 3> ft;
  Fe& ex = ft[0];
  Fe& ey = ft[1];
  Fe& ny = ft[2];
  CoeffA a;
  f.load(a.a, group->a);
  a.minus3 = group->a_is_minus3 != 0;
  a.zero = f.zero_mask(a.a) != 0;
  Fe b3, zero{};
  f.load(b3, group->b);
  f.add(ex, b3, b3);
  f.add(b3, ex, b3);
  if (!draw_factor(f, acc.y, group, ctx)) return 0;
  acc.x = zero;
  acc.z = zero;

  for (int pos = t->spread - 1; pos >= 0; --pos) {
    if (pos != t->spread - 1)
      for (int j = 0; j < 4; ++j) add(f, acc, acc, acc, a, b3);
    for (int row = 0; row < t->rows; ++row) {
      const int i = row * t->spread + pos;
      if (i >= t->digits) continue;
      const unsigned u = static_cast<unsigned>(d[i]);
      const unsigned sign = 0u - (u >> 31);
      const Limb mag = (u ^ sign) - sign;
      const Limb neg = 0 - static_cast<Limb>(u >> 31);
      const uint32_t* entries = t->data + static_cast<size_t>(row) * kEntries * 2 * w;
      q.x = zero;
      q.y = zero;
      for (int j = 0; j < kEntries; ++j) {
        f.load_words(ex, entries + 2 * j * w, w);
        f.load_words(ey, entries + (2 * j + 1) * w, w);
        const Limb m = tsrl::ct::eq_mask<Limb>(mag, static_cast<Limb>(j + 1));
        f.cmov(q.x, ex, m);
        f.cmov(q.y, ey, m);
      }
      q.z = f.one();
      f.sub(ny, zero, q.y);
      f.cmov(q.y, ny, neg);
      add(f, sum, acc, q, a, b3);
      const Limb use = tsrl::ct::nonzero_mask<Limb>(mag);
      f.cmov(acc.x, sum.x, use);
      f.cmov(acc.y, sum.y, use);
      f.cmov(acc.z, sum.z, use);
    }
  }

  return set_result(f, group, r, acc, ex, ey);
}

}  // namespace tsrl::ec
