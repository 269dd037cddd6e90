// Byte-string helpers shared by the primitive suites: hex input and output, seeded random data,
// and where the shared vector files are.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tsrl::test {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(std::string_view text);  // spaces, newlines and colons are ignored
std::string hex_of(const unsigned char* p, size_t n);
inline std::string hex_of(const Bytes& b) { return hex_of(b.data(), b.size()); }
inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A seeded generator; the seed is logged and TESSREL_TEST_SEED replays it.
std::mt19937_64 logged_rng(const char* what);
Bytes random_data(std::mt19937_64& rng, size_t n);

// TESSREL_TEST_VECTORS, else ../shared/vectors from the project root; empty when absent.
std::string shared_vectors_dir();

}  // namespace tsrl::test
