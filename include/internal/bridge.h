// The call bridge: every call the library makes through a function pointer passes here. A target
// the system reports as native code is called directly; any other is run in the 68k emulator,
// with its arguments as words on the emulated stack (at most 13). A word is as wide as an
// address of the build, 32 bits on the platform: an address passes whole, an integer as its
// 32-bit value.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tsrl::bridge {

bool is_native_code(const void* fn) noexcept;
// Runs a 68k function with n argument words; returns its d0.
uintptr_t emulate_68k_call(unsigned n, const void* fn, const uintptr_t* args) noexcept;

template <typename T>
uintptr_t to_word(T v) noexcept {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<uint32_t>(v);
}

template <typename R>
R from_word(uintptr_t w) noexcept {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return reinterpret_cast<R>(w);
  else
    return static_cast<R>(static_cast<uint32_t>(w));
}

// Calls fn with args through the bridge.
template <typename R, typename... P, typename... A>
R call(R (*fn)(P...), A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "argument count must match the target");
  static_assert(sizeof...(P) <= 13, "at most 13 argument words pass");
  if (is_native_code(reinterpret_cast<const void*>(fn))) return fn(static_cast<P>(args)...);
  const uintptr_t words[sizeof...(P) + 1] = {to_word(static_cast<P>(args))..., 0};
  return from_word<R>(emulate_68k_call(sizeof...(P), reinterpret_cast<const void*>(fn), words));
}

// Whether every given target is native code (null pointers count as native). A record whose
// function pointers never change once it is built (a fetched provider method) settles this once
// and then calls through call_settled.
template <typename... F>
bool all_native(F*... fns) noexcept {
  return (... && (fns == nullptr || is_native_code(reinterpret_cast<const void*>(fns))));
}

// Calls fn with args: directly when the caller has settled that fn is native code, otherwise
// through the bridge's own check.
template <typename R, typename... P, typename... A>
R call_settled(bool native, R (*fn)(P...), A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "argument count must match the target");
  if (native) return fn(static_cast<P>(args)...);
  return call(fn, static_cast<A&&>(args)...);
}

}  // namespace tsrl::bridge
