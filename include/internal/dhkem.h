// RFC 9180 DeriveKeyPair (section 7.1.3): private keys from input keying material for the
// DHKEM curves.
#pragma once

#include <cstddef>

#include "internal/ecx.h"

// The Nsk private-key bytes of the key's type (X25519 or X448) from ikm of at least Nsk bytes:
// 1, or 0 with the error recorded.
[[nodiscard]] int tsrl_ecx_dhkem_derive_private(ECX_KEY* ecx, unsigned char* privout,
                                                const unsigned char* ikm, size_t ikmlen);
