// Whether this program carries a sanitizer's runtime or runs under an emulator. Valgrind cannot
// run such a program, so the memcheck-based checks skip themselves there.
#pragma once

namespace tsrl::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBuiltWithSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kBuiltWithSanitizer = true;
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif

// A cross build's programs run under the target's emulator, where the host's valgrind cannot
// follow them.
#if defined(TESSREL_TEST_EMULATED)
inline constexpr bool kRunsUnderEmulator = true;
#else
inline constexpr bool kRunsUnderEmulator = false;
#endif

}  // namespace tsrl::test
