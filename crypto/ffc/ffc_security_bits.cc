// The security strength of a modulus of n bits: SP 800-56B rev. 2 appendix D,
// E = (1.923 (n ln 2 (ln(n ln 2))^2)^(1/3) - 4.69) / ln 2, in fixed point with 18 fraction bits so
// that every build gives the same integers.
#include <cstdint>

#include "internal/ffc.h"

namespace {

constexpr uint64_t kScale = uint64_t{1} << 18;
constexpr uint64_t kLn2 = 181704;    // ln 2
constexpr uint64_t kLog2e = 378193;  // log2 e
constexpr uint64_t kC1 = 504102;     // 1.923
constexpr uint64_t kC2 = 1229455;    // 4.690

constexpr uint64_t mul(uint64_t a, uint64_t b) { return a * b / kScale; }

// ln x for x in fixed point, from its binary logarithm bit by bit.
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

// The integer cube root, three bits at a time, returned in fixed point.
constexpr uint64_t icbrt64(uint64_t x) {
  uint64_t r = 0;
  for (int s = 63; s >= 0; s -= 3) {
    r <<= 1;
    const uint64_t b = 3 * r * (r + 1) + 1;
    if ((x >> s) >= b) {
      x -= b << s;
      r++;
    }
  }
  return r * (uint64_t{1} << 12);
}

constexpr uint16_t security_bits(int n) {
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
  if (n > 687736) return 1200;
  if (n < 8) return 0;
  const uint64_t cap = n <= 7680 ? 192 : n <= 15360 ? 256 : 1200;
  const uint64_t x = static_cast<uint64_t>(n) * kLn2;
  const uint64_t lx = ilog_e(x);
  const uint64_t c = icbrt64(mul(mul(x, lx), lx));
  uint16_t y = static_cast<uint16_t>((mul(kC1, c) - kC2) / kLn2);
  y = static_cast<uint16_t>((y + 4) & 0xfff8);
  return y > cap ? static_cast<uint16_t>(cap) : y;
}

// The examples of the strength formula's definition.
static_assert(security_bits(512) == 56 && security_bits(1024) == 80 && security_bits(2000) == 112 &&
              security_bits(4000) == 152 && security_bits(7681) == 200 &&
              security_bits(16384) == 272 && security_bits(687736) == 1192 &&
              security_bits(687737) == 1200 && security_bits(7) == 0);

}  // namespace

uint16_t tsrl_ifc_ffc_compute_security_bits(int n) { return security_bits(n); }
