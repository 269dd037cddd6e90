// The cipher front end fed in random update pieces, for the differential cipher tests.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace tsrl::test {

// Lengths of random update pieces (each below max_piece, zero included) that add up to n.
std::vector<size_t> random_pieces(std::mt19937_64& rng, size_t n, size_t max_piece);

// One direction (enc 1 or 0) of cipher `name` through the front end, the input in random
// pieces; an empty iv passes none. Failures are recorded as test failures.
Bytes evp_in_pieces(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key,
                    const Bytes& iv, const Bytes& in, bool pad, size_t max_piece);

}  // namespace tsrl::test
