// The seed of a random test: TESSREL_TEST_SEED when set (to replay a run), else a fresh one. It is
// logged on standard output and as a test property, so that a failing run can be repeated.
#pragma once

#include <cstdint>
#include <random>

namespace tsrl::test {

uint64_t test_seed();

// A generator seeded by test_seed().
inline std::mt19937_64 seeded_rng() { return std::mt19937_64(test_seed()); }

}  // namespace tsrl::test
