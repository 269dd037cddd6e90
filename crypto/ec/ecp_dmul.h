// g G + u P for public scalars on the limb layer (signature verification): interleaved signed
// windows over one run of doublings, the generator's additions taken from its constant table
// where the curve has one. Variable time: nothing here may see a secret.
#pragma once

#include "crypto/ec/ec_local.h"

namespace tsrl::ec {

// Whether the group is served: the limb layer's field and a prime order with cofactor 1 (no
// point of order 2, so that a doubling never meets y = 0), and a generator. Public properties.
bool public_mul_applies(const EC_GROUP* group);

// r = g G + u P for public scalars (either may be null, as may P, for a missing term; values
// outside [0, n) are reduced modulo n first), P a point of the group. r leaves in Jacobian
// coordinates, or as the point at infinity. 1 or 0.
[[nodiscard]] int public_double_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* g,
                                    const EC_POINT* p, const BIGNUM* u, BN_CTX* ctx);

// Whether x(P) mod n equals r, for a point of a served group as public_double_mul leaves it
// and a public 0 < r < n: X = c Z^2 for c = r or c = r + n below p, with no inversion. 1 or 0;
// -1 for the point at infinity (EC_R_POINT_AT_INFINITY) or a failure.
[[nodiscard]] int x_mod_order_is(const EC_GROUP* group, const EC_POINT* p, const BIGNUM* r,
                                 BN_CTX* ctx);

}  // namespace tsrl::ec
