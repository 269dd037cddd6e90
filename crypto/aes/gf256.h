// Arithmetic in the AES field GF(2^8) = GF(2)[x] / (x^8 + x^4 + x^3 + x + 1), for tables built
// at compile time. Nothing here runs on key or data.
#pragma once

#include <array>
#include <cstdint>

namespace tsrl::aes::gf {

constexpr uint8_t xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

constexpr uint8_t mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b; b >>= 1, a = xtime(a))
    if (b & 1) r ^= a;
  return r;
}

constexpr uint8_t pow(uint8_t a, unsigned e) {
  uint8_t r = 1;
  for (; e; e >>= 1, a = mul(a, a))
    if (e & 1) r = mul(r, a);
  return r;
}

// a^254 = a^-1 for a != 0, and 0 for 0, as SubBytes wants.
constexpr uint8_t inv(uint8_t a) { return pow(a, 254); }

constexpr uint8_t rotl(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// The linear part of the S-box's affine transform (FIPS 197 section 5.1.1) and its inverse.
constexpr uint8_t affine(uint8_t x) {
  return static_cast<uint8_t>(x ^ rotl(x, 1) ^ rotl(x, 2) ^ rotl(x, 3) ^ rotl(x, 4));
}
constexpr uint8_t inv_affine(uint8_t x) {
  return static_cast<uint8_t>(rotl(x, 1) ^ rotl(x, 3) ^ rotl(x, 6));
}

constexpr uint8_t sbox(uint8_t x) { return static_cast<uint8_t>(affine(inv(x)) ^ 0x63); }

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[x] = sbox(static_cast<uint8_t>(x));
  return s;
}

constexpr std::array<uint8_t, 256> make_inv_sbox() {
  std::array<uint8_t, 256> r{};
  for (int x = 0; x < 256; ++x) r[sbox(static_cast<uint8_t>(x))] = static_cast<uint8_t>(x);
  return r;
}

}  // namespace tsrl::aes::gf
