// k P for a secret k by signed fixed windows over the limb layer: a table of P .. 16 P, one
// complete addition of an entry chosen by masks per five doublings.
#pragma once

#include "crypto/ec/ec_local.h"

namespace tsrl::ec {

// Whether the group is served: the Montgomery method with a field of the limb layer, and a
// cofactor of 1 with an odd order, so that the curve has no point of order 2 and the complete
// formulas hold for every pair of its points. Public properties of the group only.
bool window_mul_applies(const EC_GROUP* group);

// r = k P in constant time in k, for a P of a served group that is not the point at infinity,
// affine (Z_is_one) or in Jacobian coordinates. k's words (at
// least bits / 32 + 2 of them, leading zero words included) hold a value below 2^bits. P is
// scaled by a random factor first; r leaves in affine form, as the ladder's end leaves it. 1 or 0.
[[nodiscard]] int window_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int bits,
                             const EC_POINT* p, BN_CTX* ctx);

}  // namespace tsrl::ec
