// The variable-base product for secret scalars on the limb layer. The scalar is recoded into
// signed 5-bit digits in [-16, 16] (a window above 16 becomes its value - 32 and carries one);
// each digit costs five doublings and one complete addition of +-|d| P, the entry read from the
// whole table under masks, digit 0 choosing the point at infinity. No step depends on a digit.
#include "crypto/ec/ecp_window.h"

#include "crypto/ec/ecp_field.h"
#include "crypto/ec/ecp_proj.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/wiped.h"

namespace tsrl::ec {
namespace {

using fe::Fe;
using fe::Limb;

constexpr int kWindow = 5;
constexpr int kEntries = 1 << (kWindow - 1);  // P .. 16 P
constexpr int kMaxDigits = (fe::kMaxWords * tsrl::bn::kBits + kWindow - 1) / kWindow + 1;

// Window i of k (bits 5 i .. 5 i + 4); the word boundary it may cross is public.
unsigned window_at(const BIGNUM* k, int i) {
  constexpr int kB = tsrl::bn::kBits;
  const int bit = kWindow * i;
  BN_ULONG v = k->d[bit / kB] >> (bit % kB);
  if (bit % kB > kB - kWindow) v |= k->d[bit / kB + 1] << (kB - bit % kB);
  return static_cast<unsigned>(v) & ((1u << kWindow) - 1);
}

}  // namespace

bool window_mul_applies(const EC_GROUP* group) {
  if (group->cofactor == nullptr || !BN_is_one(group->cofactor) || group->order == nullptr ||
      !BN_is_odd(group->order))
    return false;
  fe::Field f;
  return f.init(group);
}

int window_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int bits, const EC_POINT* p,
               BN_CTX* ctx) {
  fe::Field f;
  const int digits = (bits + kWindow - 1) / kWindow + 1;
  if (!f.init(group) || digits > kMaxDigits) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  tsrl::Wiped<int, kMaxDigits> d;
  unsigned carry = 0;
  for (int i = 0; i + 1 < digits; ++i) {
    const unsigned v = window_at(k, i) + carry;
    carry = (v + kEntries - 1) >> kWindow;
    d[i] = static_cast<int>(v) - static_cast<int>(carry << kWindow);
  }
  d[digits - 1] = static_cast<int>(carry);

  proj::Curve c(f, group);
  tsrl::Wiped<proj::Point, kEntries> table;
  tsrl::Wiped<proj::Point, 2> st;
  proj::Point& acc = st[0];
  proj::Point& q = st[1];
  // table[j] = (j + 1) P, from P in homogeneous coordinates (x : y : z) scaled by a random l.
  // The Jacobian (X, Y, Z) of a point that is not affine is (X Z : Y : Z^3), which spares the
  // inversion of bringing it to affine form first.
  Fe& l = q.z;
  if (!proj::draw_factor(f, l, group, ctx)) return 0;
  f.load(q.x, p->X);
  f.load(q.y, p->Y);
  proj::Point& z = table[1];  // Z, Z^2 and Z^3 until the table is filled
  z.z = f.one();
  if (!p->Z_is_one) {
    f.load(z.x, p->Z);
    f.sqr(z.y, z.x);
    f.mul(z.z, z.y, z.x);
    f.mul(q.x, q.x, z.x);
  }
  f.mul(table[0].x, q.x, l);
  f.mul(table[0].y, q.y, l);
  f.mul(table[0].z, z.z, l);
  c.dbl(table[1], table[0]);
  for (int j = 2; j < kEntries; ++j) c.add(table[j], table[j - 1], table[0]);

  c.set_infinity(acc);
  for (int i = digits - 1; i >= 0; --i) {
    if (i != digits - 1) c.dbl_times(acc, kWindow);
    const unsigned u = static_cast<unsigned>(d[i]);
    const unsigned sign = 0u - (u >> 31);
    const Limb mag = (u ^ sign) - sign;
    c.select(q, table.data(), kEntries, mag);
    c.cneg(q, 0 - static_cast<Limb>(u >> 31));
    c.add(acc, acc, q);
  }
  return c.store_affine(r, acc);
}

}  // namespace tsrl::ec
