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

namespace tsrl::ct {

// Masks: all ones for true, all zeros for false, computed without branches.
template <typename T>
constexpr T msb_mask(T a) {
  static_assert(std::is_unsigned_v<T>);
  return static_cast<T>(T(0) - (a >> (sizeof(T) * 8 - 1)));
}
// a < b for unsigned values of any size.
template <typename T>
constexpr T lt_mask(T a, T b) {
  return msb_mask(value_barrier(static_cast<T>(a ^ ((a ^ b) | ((a - b) ^ b)))));
}
template <typename T>
constexpr T ge_mask(T a, T b) {
  return static_cast<T>(~lt_mask(a, b));
}
template <typename T>
constexpr T eq_mask(T a, T b) {
  const T x = value_barrier(static_cast<T>(a ^ b));
  return msb_mask(static_cast<T>(~x & (x - 1)));
}
template <typename T>
constexpr T select(T mask, T a, T b) {
  return static_cast<T>((value_barrier(mask) & a) | (~mask & b));
}

}  // namespace tsrl::ct
