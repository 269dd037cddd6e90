// The key derivation of the EC DHKEM suites (RFC 9180 DeriveKeyPair).
#pragma once

#include <cstddef>

#include "tessrel/ec.h"

// priv = the private scalar for the input keying material, in [1, n - 1], on the key's curve
// (P-256, P-384, P-521). 1, 0 on failure (recorded), -2 when the curve has no DHKEM suite.
[[nodiscard]] int tsrl_ec_dhkem_derive_private(const EC_KEY* eckey, BIGNUM* priv,
                                               const unsigned char* ikm, size_t ikmlen);
