// The flags octet that leads the input of a verification harness: bit i of the octet sets the
// i-th of the harness's flag choices, so that the mutations pick the checks that run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsrl::fuzz {

template <typename T, size_t N>
T flags_from(uint8_t octet, const T (&choices)[N]) {
  T flags = 0;
  for (size_t i = 0; i < N && i < 8; ++i)
    if ((octet >> i) & 1) flags |= choices[i];
  return flags;
}

}  // namespace tsrl::fuzz
