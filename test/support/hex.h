// Hex text and byte strings for the tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tsrl::test {

using Bytes = std::vector<unsigned char>;

// Digits of either case; spaces, line breaks and colons are ignored. A bad digit or an odd count
// throws std::invalid_argument.
Bytes from_hex(std::string_view text);

std::string to_hex(const unsigned char* p, size_t n, bool upper = false);
inline std::string to_hex(const Bytes& b, bool upper = false) {
  return to_hex(b.data(), b.size(), upper);
}

}  // namespace tsrl::test
