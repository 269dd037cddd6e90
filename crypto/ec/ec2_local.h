// The characteristic-two method's routines that the generic code reaches directly: the point
// octets and compression, and the scalar multiplication entry and ladder hooks.
#pragma once

#include <cstddef>

#include "crypto/ec/ec_local.h"

// Two groups of functions meet here. The octet and compression routines have null slots in the
// method table and are reached by field type, while the multiplication, inversion and ladder
// functions fill slots of that table. A ladder runs pre once, then step repeatedly, then post,
// with r and s carrying its state between the calls.
[[nodiscard]] size_t tsrl_ec_GF2m_simple_point2oct(const EC_GROUP* group, const EC_POINT* point,
                                                   point_conversion_form_t form, unsigned char* buf,
                                                   size_t len, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GF2m_simple_oct2point(const EC_GROUP* group, EC_POINT* point,
                                                const unsigned char* buf, size_t len, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GF2m_simple_set_compressed_coordinates(const EC_GROUP* group,
                                                                 EC_POINT* point, const BIGNUM* x,
                                                                 int y_bit, BN_CTX* ctx);
[[nodiscard]] int ec_GF2m_simple_points_mul(const EC_GROUP* group, EC_POINT* r,
                                            const BIGNUM* scalar, size_t num,
                                            const EC_POINT* points[], const BIGNUM* scalars[],
                                            BN_CTX* ctx);
[[nodiscard]] int ec_GF2m_simple_field_inv(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                           BN_CTX* ctx);
// Returns 0 unless p is affine (Z_is_one set). On success s represents p and r represents 2p, each
// scaled by its own random factor.
[[nodiscard]] int ec_GF2m_simple_ladder_pre(const EC_GROUP* group, EC_POINT* r, EC_POINT* s,
                                            EC_POINT* p, BN_CTX* ctx);
[[nodiscard]] int ec_GF2m_simple_ladder_step(const EC_GROUP* group, EC_POINT* r, EC_POINT* s,
                                             EC_POINT* p, BN_CTX* ctx);
// Recovers y from the x/z pairs of r and s, which relies on the two still differing by p.
[[nodiscard]] int ec_GF2m_simple_ladder_post(const EC_GROUP* group, EC_POINT* r, EC_POINT* s,
                                             EC_POINT* p, BN_CTX* ctx);
