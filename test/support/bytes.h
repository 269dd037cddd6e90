// Byte-string helpers shared by the primitive suites, over the support library's hex, seed and
// vector-directory pieces.
#pragma once

#include <cstddef>
#include <random>
#include <string_view>

#include "support/hex.h"
#include "support/seed.h"
#include "support/vectors.h"

namespace tsrl::test {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes random_data(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

}  // namespace tsrl::test
