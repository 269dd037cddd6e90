// Shared helpers of the parameter, writer and codec tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace tsrl::test::params {

using Bytes = std::vector<unsigned char>;

struct RaisedError {
  int lib;
  int reason;
  std::string func;
  std::string data;
};

// Empties the calling task's error queue, oldest entry first.
inline std::vector<RaisedError> take_errors() {
  std::vector<RaisedError> out;
  for (;;) {
    const char* func = nullptr;
    const char* data = nullptr;
    int flags = 0;
    unsigned long e = ERR_get_error_all(nullptr, nullptr, &func, &data, &flags);
    if (e == 0) break;
    out.push_back({ERR_GET_LIB(e), ERR_GET_REASON(e), func ? func : "",
                   (data && (flags & ERR_TXT_STRING)) ? data : ""});
  }
  return out;
}

// The queue holds exactly one entry of library 15 with this reason (and, when given, function).
inline ::testing::AssertionResult raised(int reason, const char* func = nullptr) {
  auto errs = take_errors();
  if (errs.size() != 1)
    return ::testing::AssertionFailure()
           << errs.size() << " errors queued, expected 1" << (errs.empty() ? "" : ", first reason ")
           << (errs.empty() ? 0 : errs[0].reason);
  if (errs[0].lib != ERR_LIB_CRYPTO || errs[0].reason != reason)
    return ::testing::AssertionFailure() << "got lib " << errs[0].lib << " reason "
                                         << errs[0].reason << ", expected reason " << reason;
  if (func != nullptr && errs[0].func != func)
    return ::testing::AssertionFailure() << "raised in " << errs[0].func << ", expected " << func;
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult no_errors() {
  auto errs = take_errors();
  if (errs.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << errs.size() << " unexpected errors, first reason "
                                       << errs[0].reason << " in " << errs[0].func;
}

// A 128-bit two's-complement integer for expected values, built the same on every processor.
struct Wide {
  uint64_t lo = 0, hi = 0;
  constexpr Wide() = default;
  template <std::integral T>
  constexpr Wide(T v)  // NOLINT: converts like a built-in integer
      : lo(static_cast<uint64_t>(v)), hi(std::is_signed_v<T> && v < 0 ? ~uint64_t{0} : 0) {}
  constexpr bool negative() const { return (hi >> 63) != 0; }
  // The byte of weight 2^(8k), sign-extended past 16 bytes.
  constexpr unsigned char byte(size_t k) const {
    if (k >= 16) return negative() ? 0xFF : 0x00;
    return static_cast<unsigned char>((k < 8 ? lo : hi) >> (8 * (k & 7)));
  }
  friend constexpr Wide operator-(Wide a, Wide b) {
    Wide r;
    r.lo = a.lo - b.lo;
    r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
    return r;
  }
  constexpr Wide operator-() const { return Wide{} - *this; }
  // 2^n for n below 128.
  static constexpr Wide pow2(int n) {
    Wide r;
    if (n < 64)
      r.lo = uint64_t{1} << n;
    else
      r.hi = uint64_t{1} << (n - 64);
    return r;
  }
};

// The width-byte two's-complement form of v in the host's byte order.
inline Bytes native_int(Wide v, size_t width) {
  Bytes b(width);
  for (size_t k = 0; k < width; ++k)
    b[std::endian::native == std::endian::little ? k : width - 1 - k] = v.byte(k);
  return b;
}

// Big-endian bytes reordered into the host's order.
inline Bytes native_from_be(Bytes be) {
  if constexpr (std::endian::native == std::endian::little) return Bytes(be.rbegin(), be.rend());
  return be;
}

inline Bytes bytes_of(const void* p, size_t n) {
  const auto* c = static_cast<const unsigned char*>(p);
  return Bytes(c, c + n);
}

inline std::string hex(const Bytes& b) { return tsrl::test::to_hex(b, true); }
inline Bytes unhex(const std::string& s) { return tsrl::test::from_hex(s); }

using tsrl::test::test_seed;

class ParamsTest : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
};

}  // namespace tsrl::test::params
