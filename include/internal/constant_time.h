// Helpers for code that must not branch or index on secrets. A mask is all ones or all zeros.
// Every mask is made from one bit by lsb_mask, which holds the value barrier: it hides the bit
// from the optimiser, which would otherwise see that the mask is boolean and turn a masked
// select back into a compare and a conditional jump or move.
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

// All ones when the low bit of v is set.
template <Word T>
constexpr T lsb_mask(T v) {
  return static_cast<T>(0) - value_barrier(static_cast<T>(v & 1));
}

// All ones when the top bit of v is set.
template <Word T>
constexpr T msb_mask(T v) {
  return lsb_mask<T>(v >> (sizeof(T) * 8 - 1));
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

// All ones when a == b.
template <Word T>
constexpr T eq_mask(T a, T b) {
  return zero_mask<T>(a ^ b);
}

// All ones when a < b.
template <Word T>
constexpr T lt_mask(T a, T b) {
  return msb_mask<T>(a ^ ((a ^ b) | ((a - b) ^ b)));
}

// All ones when a >= b.
template <Word T>
constexpr T ge_mask(T a, T b) {
  return ~lt_mask<T>(a, b);
}

// All ones when the int i is negative.
constexpr unsigned int_neg_mask(int i) { return msb_mask(static_cast<unsigned>(i)); }

// a where the mask is set, b where it is clear.
template <Word T>
constexpr T select(T mask, T a, T b) {
  return (mask & a) | (~mask & b);
}

static_assert(lsb_mask(1u) == ~0u && lsb_mask(6u) == 0 && lsb_mask<uint64_t>(3) == ~uint64_t{0});
static_assert(nonzero_mask(0u) == 0 && nonzero_mask(5u) == ~0u && zero_mask(0u) == ~0u);
static_assert(eq_mask(7u, 7u) == ~0u && eq_mask(7u, 6u) == 0 && eq_mask(0u, 0x80000000u) == 0);
static_assert(lt_mask(1u, 2u) == ~0u && lt_mask(2u, 1u) == 0 && lt_mask(0u, 0xFFFFFFFFu) == ~0u &&
              lt_mask(0xFFFFFFFFu, 0u) == 0 && lt_mask(3u, 3u) == 0);
static_assert(ge_mask(3u, 3u) == ~0u && ge_mask(2u, 3u) == 0 && select(~0u, 1u, 2u) == 1 &&
              select(0u, 1u, 2u) == 2);
static_assert(lt_mask<uint64_t>(1, ~uint64_t{0}) == ~uint64_t{0} && int_neg_mask(-1) == ~0u &&
              int_neg_mask(0) == 0);

}  // namespace tsrl::ct
