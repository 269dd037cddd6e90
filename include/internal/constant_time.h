// Helpers for code that must not branch or index on secrets. The value barrier hides a value
// from the optimiser, which would otherwise see that a mask is boolean and turn the masked select
// back into a compare and a conditional jump or move.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tsrl::ct {

template <typename T>
constexpr T value_barrier(T v) {
  static_assert(std::is_unsigned_v<T>);
  if (!std::is_constant_evaluated()) asm("" : "+r"(v));
  return v;
}

}  // namespace tsrl::ct
