// SRP computations the TLS core needs beyond the public ones.
#pragma once

#include <cstddef>

#include "tessrel/srp.h"

// x = SHA1(s || SHA1(user || ":" || password)) with s written at the given byte width (or its own
// length, if longer): a salt received as octets keeps its leading zero bytes.
[[nodiscard]] BIGNUM* tsrl_srp_calc_x_width(const BIGNUM* s, size_t width, const char* user,
                                            const char* pass, TSRL_LIB_CTX* libctx,
                                            const char* propq);
