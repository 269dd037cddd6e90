// Helpers for code that must not branch or index on secrets. The value barrier hides a value
// from the optimiser, which would otherwise see that a mask is boolean and turn the masked select
// back into a compare and a conditional jump or move. A mask is all ones or all zeros.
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

// The words the helpers take: unsigned, at least as wide as unsigned int, so no operand is
// promoted to a signed type.
template <typename T>
concept Word = std::is_unsigned_v<T> && sizeof(T) >= sizeof(unsigned);

// All ones when the top bit of v is set.
template <Word T>
constexpr T msb_mask(T v) {
  return static_cast<T>(0) - value_barrier(static_cast<T>(v >> (sizeof(T) * 8 - 1)));
}

// All ones when w is not zero.
template <Word T>
constexpr T nonzero_mask(T w) {
  return msb_mask<T>(w | (static_cast<T>(0) - w));
}

// All ones when w is zero.
template <Word T>
constexpr T zero_mask(T w) {
  return ~nonzero_mask<T>(w);
}

// All ones when a < b.
template <Word T>
constexpr T lt_mask(T a, T b) {
  return msb_mask<T>(a ^ ((a ^ b) | ((a - b) ^ b)));
}

// All ones when the int i is negative.
constexpr unsigned int_neg_mask(int i) { return msb_mask(static_cast<unsigned>(i)); }

// a where the mask is set, b where it is clear.
template <Word T>
constexpr T select(T mask, T a, T b) {
  return (mask & a) | (~mask & b);
}

static_assert(nonzero_mask(0u) == 0 && nonzero_mask(5u) == ~0u && zero_mask(0u) == ~0u);
static_assert(lt_mask(1u, 2u) == ~0u && lt_mask(2u, 1u) == 0 && lt_mask(0u, 0xFFFFFFFFu) == ~0u &&
              lt_mask(0xFFFFFFFFu, 0u) == 0 && lt_mask(3u, 3u) == 0);
static_assert(lt_mask<uint64_t>(1, ~uint64_t{0}) == ~uint64_t{0} && int_neg_mask(-1) == ~0u &&
              int_neg_mask(0) == 0);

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
