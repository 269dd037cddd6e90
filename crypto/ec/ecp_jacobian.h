// Doubling in Jacobian coordinates (X : Y : Z), x = X / Z^2 and y = Y / Z^3, on a curve with
// a = -3, shared by the products with secret scalars and the verification product.
#pragma once

#include "crypto/ec/ecp_field.h"

namespace tsrl::ec::jac {

// (x, y, z) = 2 (x, y, z) in place by Bernstein and Lange's dbl-2001-b (3M + 5S); t holds five
// scratch values. The same field operations whatever the point: the point at infinity (z = 0)
// stays there, and a curve of odd order has no point with y = 0.
inline void dbl_minus3(const fe::Field& f, fe::Fe* t, fe::Fe& x, fe::Fe& y, fe::Fe& z) {
  fe::Fe &delta = t[0], &gamma = t[1], &beta = t[2], &alpha = t[3], &u = t[4];
  // delta = Z^2, gamma = Y^2, beta = X gamma, alpha = 3 (X - delta)(X + delta)
  f.sqr(delta, z);
  f.sqr(gamma, y);
  f.mul(beta, x, gamma);
  f.sub(u, x, delta);
  f.add(alpha, x, delta);
  f.mul(alpha, u, alpha);
  f.dbl(u, alpha);
  f.add(alpha, u, alpha);
  // Z3 = (Y + Z)^2 - gamma - delta
  f.add(u, y, z);
  f.sqr(u, u);
  f.sub(u, u, gamma);
  f.sub(z, u, delta);
  // X3 = alpha^2 - 8 beta
  f.dbl(beta, beta);
  f.dbl(beta, beta);
  f.sqr(x, alpha);
  f.dbl(u, beta);
  f.sub(x, x, u);
  // Y3 = alpha (4 beta - X3) - 8 gamma^2
  f.sub(u, beta, x);
  f.mul(u, alpha, u);
  f.sqr(gamma, gamma);
  f.dbl(gamma, gamma);
  f.dbl(gamma, gamma);
  f.dbl(gamma, gamma);
  f.sub(y, u, gamma);
}

}  // namespace tsrl::ec::jac
