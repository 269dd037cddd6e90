// Points in homogeneous projective coordinates (X : Y : Z) over the fixed-length limb layer,
// added and doubled by the complete formulas of Renes, Costello and Batina (2016): one sequence
// of field operations for every pair of points of a curve of odd order (the point at infinity,
// equal and opposite points included), so that products with secret scalars need no exception.
#pragma once

#include "crypto/ec/ecp_field.h"
#include "internal/wiped.h"

namespace tsrl::ec::proj {

struct Point {
  fe::Fe x, y, z;
};

// An affine point (x, y), never the point at infinity.
struct Affine {
  fe::Fe x, y;
};

// One curve's formulas on one field; the scratch values are wiped when the object goes.
class Curve {
 public:
  // The field must be set up for the group and outlive the object.
  Curve(const fe::Field& f, const EC_GROUP* group);

  // r = p + q; r may be p or q.
  void add(Point& r, const Point& p, const Point& q);
  // r = p + q for an affine q: the mixed forms (algorithms 5 and 8, a = -3 and a = 0; 11M
  // against the full forms' 12M), complete for every p; other curves take the full form with
  // z = 1. r may be p.
  void add_affine(Point& r, const Point& p, const Affine& q);
  // r = 2 p; r may be p.
  void dbl(Point& r, const Point& p);
  // p = 2^count p. On a curve with a = -3 or a = 0 the doublings run in Jacobian coordinates
  // (3M + 5S or 2M + 5S each against the complete formulas' 8M + 3S or 12M), p taken there and
  // back by (x z, y z^2, z) and
  // (X Z : Y : Z^3); a curve of odd order has no point with y = 0, so the only exception is the
  // point at infinity, which comes back as (0 : 0 : 0) and gets its y back under a mask (a
  // randomly scaled (0 : l : 0) stays as it was).
  void dbl_times(Point& p, int count);
  // r = p when mask is all ones, unchanged when it is zero.
  void cmov(Point& r, const Point& p, fe::Limb mask) const;
  // r = table[mag - 1] for mag in 1 .. entries, the point at infinity for mag 0: every entry is
  // read and kept or dropped by its mask.
  void select(Point& r, const Point* table, int entries, fe::Limb mag) const;
  // p = -p when mask is all ones, unchanged when it is zero.
  void cneg(Point& p, fe::Limb mask);
  void cneg(Affine& p, fe::Limb mask);
  // The point at infinity (0 : 1 : 0).
  void set_infinity(Point& p) const;

  // r from p: the point at infinity, or the Jacobian coordinates (x z, y z^2, z) of (x : y : z).
  // Whether p is the point at infinity is a property of the result, the one branch. 1 or 0.
  [[nodiscard]] int store(EC_POINT* r, const Point& p);
  // The same in affine form (Z_is_one), by an inversion in constant time, so that a secret
  // product leaves no conversion for code that is not.
  [[nodiscard]] int store_affine(EC_POINT* r, const Point& p);

 private:
  // r = a x for the curve's a; r must not be x.
  void mul_a(fe::Fe& r, const fe::Fe& x) const;
  void add_minus3(Point& r, const Point& p, const Point& q);
  void add_affine_minus3(Point& r, const Point& p, const Affine& q);
  void add_affine_a0(Point& r, const Point& p, const Affine& q);
  void dbl_minus3(Point& r, const Point& p);
  // The Jacobian doubling for a = -3 (Bernstein and Lange's dbl-2001-b), in place.
  void dbl_jacobian_minus3(Point& p);
  // The same for a = 0 (Lange's dbl-2009-l).
  void dbl_jacobian_a0(Point& p);

  const fe::Field& f_;
  const EC_GROUP* group_;
  fe::Fe a_ = {};
  fe::Fe b_ = {};
  fe::Fe b3_ = {};
  bool minus3_ = false;
  bool a_zero_ = false;
  tsrl::Wiped<fe::Fe, 10> t_;
};

// A uniform non-zero factor below p from the private generator, in limbs. Whether a draw is
// accepted is public. False with the generator's error.
[[nodiscard]] bool draw_factor(const fe::Field& f, fe::Fe& l, const EC_GROUP* group, BN_CTX* ctx);

}  // namespace tsrl::ec::proj
