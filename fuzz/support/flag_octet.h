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

// The DER message that follows the flags octet, decoded; *rest is left past it. Null for an
// empty input or a message that does not decode.
template <typename T>
T* message_after_flags(const uint8_t* data, size_t size,
                       T* (*d2i)(T**, const unsigned char**, long), const unsigned char** rest) {
  if (size < 1) return nullptr;
  *rest = data + 1;
  return d2i(nullptr, rest, static_cast<long>(size - 1));
}

}  // namespace tsrl::fuzz
