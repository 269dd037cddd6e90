// SRP computations the TLS core needs beyond the public ones.
#pragma once

#include <cstddef>

#include "tessrel/srp.h"

// x = SHA1(s || SHA1(user || ":" || password)) with s written at the given byte width (or its own
// length, if longer): a salt received as octets keeps its leading zero bytes.
[[nodiscard]] BIGNUM* tsrl_srp_calc_x_width(const BIGNUM* s, size_t width, const char* user,
                                            const char* pass, TSRL_LIB_CTX* libctx,
                                            const char* propq);

// A salt is an octet string (RFC 5054 section 2.4) but travels as a number, which drops leading
// zero octets. The verifier-file reader records on the number how many octets it was read from,
// and the server sends that many: a verifier another tool made over the full salt then matches.
// A number without a record (a salt this library made) has its own length.
void tsrl_srp_salt_set_octets(BIGNUM* s, size_t octets);
[[nodiscard]] size_t tsrl_srp_salt_octets(const BIGNUM* s);
