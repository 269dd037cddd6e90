// Poly1305 in double-precision floating point: radix 2^22, six limbs (the sixth 20 bits wide,
// from 2^110 to 2^130), every product and sum an integer below 2^53 and so exact.
//
// State (in the record's opaque area, as doubles): h0..h5, r0..r5, and s1..s5 = 20 r_j. A product
// h_i r_j with i + j >= 6 lands at 2^(22(i+j)) = 2^130 * 4 * 2^(22(i+j-6)), which is 20 times
// 2^(22(i+j-6)) modulo p, hence s_j. Limbs are kept signed and small: a carry is the nearest
// multiple of the limb width, found by adding and subtracting 1.5 * 2^(52+width), which rounds
// (in the default round-to-nearest mode, so the caller's floating-point state is left alone) to
// exactly that multiple. Bounds: after a block |h_i| <= 2^21 + 2^13; with a message limb added
// below 2^22.6; |s_j| < 2^26.4, so each of the six products of a limb is below 2^49 and their
// sum below 2^51.6. (Limb 5 stays within 2^20, so its products are smaller still.)
//
// Constant time: the same operations on every input; all values are integers, never subnormal.
// The finish works on the limbs with integer instructions only.
#include <cstring>

#include "internal/poly1305.h"

namespace {

struct State {
  double h[6];
  double r[6];
  double s[6];  // s[0] unused
};
static_assert(sizeof(State) <= sizeof(POLY1305::opaque));

constexpr double kTwo22 = 4194304.0;                               // 2^22
constexpr double kTwoM22 = 1.0 / kTwo22;                           // 2^-22
constexpr double kTwoM20 = 1.0 / 1048576.0;                        // 2^-20
constexpr double kRound22 = 1.5 * 4503599627370496.0 * kTwo22;     // 1.5 * 2^74
constexpr double kRound20 = 1.5 * 4503599627370496.0 * 1048576.0;  // 1.5 * 2^72

uint32_t load_le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A 128-bit little-endian number (plus top << 128) as six radix-2^22 limbs.
void split(const uint32_t w[4], uint32_t top, double out[6]) {
  constexpr uint32_t m = 0x3fffff;
  out[0] = static_cast<double>(w[0] & m);
  out[1] = static_cast<double>(((w[0] >> 22) | (w[1] << 10)) & m);
  out[2] = static_cast<double>(((w[1] >> 12) | (w[2] << 20)) & m);
  out[3] = static_cast<double>((w[2] >> 2) & m);
  out[4] = static_cast<double>(((w[2] >> 24) | (w[3] << 8)) & m);
  out[5] = static_cast<double>((w[3] >> 14) | (top << 18));
}

// The multiple of 2^22 (or 2^20) nearest to x, for |x| < 2^72.
inline double high22(double x) { return (x + kRound22) - kRound22; }
inline double high20(double x) { return (x + kRound20) - kRound20; }

}  // namespace

int poly1305_init_fpu(void* state, const unsigned char key[16]) {
  State st{};
  if (key) {
    const uint32_t w[4] = {load_le32(key) & 0x0fffffff, load_le32(key + 4) & 0x0ffffffc,
                           load_le32(key + 8) & 0x0ffffffc, load_le32(key + 12) & 0x0ffffffc};
    split(w, 0, st.r);
    for (int j = 1; j < 6; ++j) st.s[j] = 20.0 * st.r[j];
    std::memcpy(state, &st, sizeof(st));
  } else {
    std::memset(state, 0, sizeof(st.h));
  }
  return 0;
}

void poly1305_blocks_fpu(void* state, const unsigned char* in, size_t len, uint32_t padbit) {
  if (len < POLY1305_BLOCK_SIZE) return;
  State st;
  std::memcpy(&st, state, sizeof(st));
  const double* r = st.r;
  const double* s = st.s;
  double h0 = st.h[0], h1 = st.h[1], h2 = st.h[2], h3 = st.h[3], h4 = st.h[4], h5 = st.h[5];

  for (; len >= POLY1305_BLOCK_SIZE; in += POLY1305_BLOCK_SIZE, len -= POLY1305_BLOCK_SIZE) {
    const uint32_t w[4] = {load_le32(in), load_le32(in + 4), load_le32(in + 8), load_le32(in + 12)};
    double m[6];
    split(w, padbit, m);
    h0 += m[0];
    h1 += m[1];
    h2 += m[2];
    h3 += m[3];
    h4 += m[4];
    h5 += m[5];

    // Sums in pairs: every partial sum is an integer below 2^53, so the order changes nothing.
    double d0 = (h0 * r[0] + h1 * s[5]) + (h2 * s[4] + h3 * s[3]) + (h4 * s[2] + h5 * s[1]);
    double d1 = (h0 * r[1] + h1 * r[0]) + (h2 * s[5] + h3 * s[4]) + (h4 * s[3] + h5 * s[2]);
    double d2 = (h0 * r[2] + h1 * r[1]) + (h2 * r[0] + h3 * s[5]) + (h4 * s[4] + h5 * s[3]);
    double d3 = (h0 * r[3] + h1 * r[2]) + (h2 * r[1] + h3 * r[0]) + (h4 * s[5] + h5 * s[4]);
    double d4 = (h0 * r[4] + h1 * r[3]) + (h2 * r[2] + h3 * r[1]) + (h4 * r[0] + h5 * s[5]);
    double d5 = (h0 * r[5] + h1 * r[4]) + (h2 * r[3] + h3 * r[2]) + (h4 * r[1] + h5 * r[0]);

    // Two rounds of carries, every limb at once: the first leaves |d_0| below 2^34 and the
    // others below 2^30, the second every limb within 2^21 + 2^13 (limb 5 within 2^19 + 2^9).
    for (int round = 0; round < 2; ++round) {
      const double c0 = high22(d0), c1 = high22(d1), c2 = high22(d2), c3 = high22(d3),
                   c4 = high22(d4), c5 = high20(d5);
      d0 = (d0 - c0) + 5.0 * (c5 * kTwoM20);  // 2^130 = 5 mod p
      d1 = (d1 - c1) + c0 * kTwoM22;
      d2 = (d2 - c2) + c1 * kTwoM22;
      d3 = (d3 - c3) + c2 * kTwoM22;
      d4 = (d4 - c4) + c3 * kTwoM22;
      d5 = (d5 - c5) + c4 * kTwoM22;
    }
    h0 = d0;
    h1 = d1;
    h2 = d2;
    h3 = d3;
    h4 = d4;
    h5 = d5;
  }
  st.h[0] = h0;
  st.h[1] = h1;
  st.h[2] = h2;
  st.h[3] = h3;
  st.h[4] = h4;
  st.h[5] = h5;
  std::memcpy(state, &st, sizeof(st.h));
}

void poly1305_emit_fpu(void* state, unsigned char mac[16], const uint32_t nonce[4]) {
  double hd[6];
  std::memcpy(hd, state, sizeof(hd));
  int64_t v[6];
  for (int i = 0; i < 6; ++i) v[i] = static_cast<int64_t>(hd[i]);
  // h may be negative (above -2^130): add 2p = 2^131 - 10 so that it is positive.
  v[5] += int64_t{1} << 21;
  v[0] -= 10;
  // Carry to limbs 0..4 in [0, 2^22), then fold what lies above 2^130 back times 5, twice: the
  // result is below 2^130 (the conditional subtraction of p is the shared last step).
  auto carry = [&v] {
    for (int i = 0; i < 5; ++i) {
      const int64_t c = v[i] >> 22;  // arithmetic shift: floor
      v[i] -= c * (int64_t{1} << 22);
      v[i + 1] += c;
    }
  };
  carry();
  for (int pass = 0; pass < 2; ++pass) {
    const int64_t c = v[5] >> 20;
    v[5] -= c * (int64_t{1} << 20);
    v[0] += 5 * c;
    carry();
  }
  uint64_t u[6];
  for (int i = 0; i < 6; ++i) u[i] = static_cast<uint64_t>(v[i]);
  const uint32_t words[5] = {
      static_cast<uint32_t>(u[0] | u[1] << 22),
      static_cast<uint32_t>(u[1] >> 10 | u[2] << 12),
      static_cast<uint32_t>(u[2] >> 20 | u[3] << 2 | u[4] << 24),
      static_cast<uint32_t>(u[4] >> 8 | u[5] << 14),
      static_cast<uint32_t>(u[5] >> 18),
  };
  tsrl::poly1305::emit_words(words, mac, nonce);
}
