// Local buffers for secrets (key schedules, partial blocks, temporaries) that wipe themselves when
// they go out of scope, so no path out of a function leaves key material on the stack.
#pragma once

#include <cstddef>
#include <type_traits>

#include "internal/opener_static.h"
#include "tessrel/crypto.h"

namespace tsrl {

// A test's view of the wipes: when an observer is set for the current opener, it is shown each
// scoped buffer below just before the wipe, so a test can tell that a secret went through one.
using WipeObserver = void (*)(const void* p, size_t n);
void set_wipe_observer(WipeObserver observer);
extern frame::OpenerStatic<WipeObserver> wipe_observer;

// Inline, so that a wipe without an observer costs one load and a test, not a call.
inline void note_wipe(const void* p, size_t n) {
  std::byte* const block = frame::data_base();
  if (block == nullptr) return;  // outside any opener's block there is nobody to tell
  if (const WipeObserver observer = wipe_observer.in(block); observer != nullptr) observer(p, n);
}

template <typename T, size_t N>
struct Wiped {
  static_assert(std::is_trivially_copyable_v<T>);
  T v[N];

  Wiped() = default;
  ~Wiped() {
    note_wipe(v, sizeof(v));
    TESSREL_cleanse(v, sizeof(v));
  }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  // Used where the plain array was: as a pointer, with sizeof giving the array's size.
  operator T*() { return v; }
  operator const T*() const { return v; }
  T* data() { return v; }
  const T* data() const { return v; }
  static constexpr size_t size() { return N; }
  static constexpr size_t bytes() { return sizeof(T) * N; }
};

// A buffer sized for the largest case of which a call uses the first `used` elements; only those
// are wiped, so a short operation does not pay for clearing the whole capacity.
template <typename T, size_t N>
struct WipedPrefix {
  static_assert(std::is_trivially_copyable_v<T>);
  explicit WipedPrefix(size_t used) : used_(used < N ? used : N) {}
  ~WipedPrefix() {
    note_wipe(v, sizeof(T) * used_);
    TESSREL_cleanse(v, sizeof(T) * used_);
  }
  WipedPrefix(const WipedPrefix&) = delete;
  WipedPrefix& operator=(const WipedPrefix&) = delete;

  operator T*() { return v; }
  operator const T*() const { return v; }

 private:
  T v[N];
  size_t used_;
};

// One wiped object of a trivially copyable type (a key schedule record).
template <typename T>
struct WipedValue {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;

  WipedValue() = default;
  ~WipedValue() {
    note_wipe(&value, sizeof(value));
    TESSREL_cleanse(&value, sizeof(value));
  }
  WipedValue(const WipedValue&) = delete;
  WipedValue& operator=(const WipedValue&) = delete;

  T* operator->() { return &value; }
  T* get() { return &value; }
};

}  // namespace tsrl
