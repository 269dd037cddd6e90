// The security strength of a factoring-based or finite-field modulus: the SP 800-56B rev. 2
// Appendix D formula E = (1.923 (n ln 2 (ln(n ln 2))^2)^(1/3) - 4.69) / ln 2, in fixed point so
// that every build gives the same integers.
#include <cstdint>

#include "internal/rsa.h"

namespace {

constexpr uint64_t kScale = 1u << 18;
constexpr uint64_t kLn2 = 181704;    // ln 2
constexpr uint64_t kLog2e = 378193;  // log2 e
constexpr uint64_t kC1 = 504102;     // 1.923
constexpr uint64_t kC2 = 1229455;    // 4.690

constexpr uint64_t mul(uint64_t a, uint64_t b) { return a * b / kScale; }

// ln x for x in fixed point: the binary logarithm bit by bit, then times ln 2.
constexpr uint32_t ilog_e(uint64_t v) {
  uint64_t r = 0;
  while (v >= 2 * kScale) {
    v >>= 1;
    r += kScale;
  }
  for (uint64_t i = kScale / 2; i != 0; i /= 2) {
    v = mul(v, v);
    if (v >= 2 * kScale) {
      v >>= 1;
      r += i;
    }
  }
  return static_cast<uint32_t>(r * kScale / kLog2e);
}

// The integer cube root of a fixed-point value, back in fixed point.
constexpr uint64_t icbrt64(uint64_t x) {
  uint64_t r = 0;
  for (int s = 63; s >= 0; s -= 3) {
    r <<= 1;
    uint64_t b = 3 * r * (r + 1) + 1;
    if ((x >> s) >= b) {
      x -= b << s;
      r++;
    }
  }
  return r * (1u << 12);
}

constexpr uint16_t compute(int n) {
  switch (n) {
    case 2048:
      return 112;
    case 3072:
      return 128;
    case 4096:
      return 152;
    case 6144:
      return 176;
    case 7680:
      return 192;
    case 8192:
      return 200;
    case 15360:
      return 256;
    default:
      break;
  }
  if (n >= 687737) return 1200;
  if (n < 8) return 0;
  uint16_t cap = n <= 7680 ? 192 : n <= 15360 ? 256 : 1200;
  uint64_t x = static_cast<uint64_t>(n) * kLn2;
  uint64_t lx = ilog_e(x);
  uint16_t y = static_cast<uint16_t>((mul(kC1, icbrt64(mul(mul(x, lx), lx))) - kC2) / kLn2);
  y = static_cast<uint16_t>((y + 4) & ~7u);
  return y > cap ? cap : y;
}

// The examples of the formula's definition, checked when the library is built.
static_assert(compute(512) == 56 && compute(1024) == 80 && compute(2000) == 112);
static_assert(compute(4000) == 152 && compute(7681) == 200 && compute(16384) == 272);
static_assert(compute(687736) == 1192 && compute(687737) == 1200 && compute(7) == 0);

}  // namespace

uint16_t tsrl_ifc_ffc_compute_security_bits(int n) { return compute(n); }
