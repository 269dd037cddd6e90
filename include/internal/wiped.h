// Local buffers for secrets (key schedules, partial blocks, temporaries) that wipe themselves when
// they go out of scope, so no path out of a function leaves key material on the stack.
#pragma once

#include <cstddef>
#include <type_traits>

#include "tessrel/crypto.h"

namespace tsrl {

template <typename T, size_t N>
struct Wiped {
  static_assert(std::is_trivially_copyable_v<T>);
  T v[N];

  Wiped() = default;
  ~Wiped() { TESSREL_cleanse(v, sizeof(v)); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  T* data() { return v; }
  const T* data() const { return v; }
  static constexpr size_t size() { return N; }
  static constexpr size_t bytes() { return sizeof(T) * N; }
  T& operator[](size_t i) { return v[i]; }
  const T& operator[](size_t i) const { return v[i]; }
};

// One wiped object of a trivially copyable type (a key schedule record).
template <typename T>
struct WipedValue {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;

  WipedValue() = default;
  ~WipedValue() { TESSREL_cleanse(&value, sizeof(value)); }
  WipedValue(const WipedValue&) = delete;
  WipedValue& operator=(const WipedValue&) = delete;

  T* operator->() { return &value; }
  T* get() { return &value; }
};

}  // namespace tsrl
