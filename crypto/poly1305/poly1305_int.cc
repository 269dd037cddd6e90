// Poly1305 in integer arithmetic: radix 2^32, 32x32->64-bit products.
//
// State (in the record's opaque area): h as five 32-bit words, little-endian limb order, the
// fifth holding the bits from 2^128 up; the clamped r as four 32-bit words. The clamp clears the
// low two bits of r1..r3 and their top four, so s_i = r_i + r_i/4 = 5 r_i / 4 is exact: a product
// that lands at 2^128 and above folds back multiplied by 5/4 (2^130 = 5 mod p). Between blocks h
// is only partly reduced (the bits from 2^130 up folded back times 5).
//
// Constant time: no branch or index depends on the key, the message or h.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/poly1305.h"

namespace {

struct State {
  uint32_t h[5];
  uint32_t r[4];
};
static_assert(sizeof(State) <= sizeof(POLY1305::opaque));

using tsrl::bytes::load_le32;
using tsrl::bytes::store_le32;

State load(const void* p) {
  State s;
  std::memcpy(&s, p, sizeof(s));
  return s;
}

}  // namespace

int poly1305_init_int(void* state, const unsigned char key[16]) {
  // Written word by word into the state: a local copy of r would stay in this frame.
  auto* out = static_cast<unsigned char*>(state);
  std::memset(out, 0, sizeof(State::h));
  if (key) {
    // RFC 8439 section 2.5: r &= 0x0ffffffc0ffffffc0ffffffc0fffffff.
    static constexpr uint32_t kClamp[4] = {0x0fffffff, 0x0ffffffc, 0x0ffffffc, 0x0ffffffc};
    for (size_t i = 0; i < 4; ++i) {
      const uint32_t r = load_le32(key + 4 * i) & kClamp[i];
      std::memcpy(out + offsetof(State, r) + 4 * i, &r, sizeof(r));
    }
  }
  return 0;
}

#if defined(__SIZEOF_INT128__)

// Where the compiler offers 64x64->128-bit products, the same arithmetic in radix 2^64 (the
// Wide form); the state keeps the 32-bit form, converted on entry and exit.
// The words are read one by one from the state, not through a copy of it, which would leave r
// in the caller's frame.
tsrl::poly1305::Wide tsrl::poly1305::load_wide(const void* state) {
  const auto word = [state](size_t i) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(state) + 4 * i, 4);
    return uint64_t{v};
  };
  static_assert(offsetof(State, r) == sizeof(State::h));
  constexpr size_t r = std::size(State{}.h);
  Wide w;
  w.r.r0 = word(r) | word(r + 1) << 32;
  w.r.r1 = word(r + 2) | word(r + 3) << 32;
  w.r.s1 = w.r.r1 + (w.r.r1 >> 2);
  w.h = static_cast<unsigned __int128>(word(2) | word(3) << 32) << 64 | (word(0) | word(1) << 32);
  w.h2 = word(4);
  return w;
}

void tsrl::poly1305::store_wide(void* state, const Wide& w) {
  const auto lo = static_cast<uint64_t>(w.h), hi = static_cast<uint64_t>(w.h >> 64);
  const uint32_t h[5] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(lo >> 32),
                         static_cast<uint32_t>(hi), static_cast<uint32_t>(hi >> 32),
                         static_cast<uint32_t>(w.h2)};
  std::memcpy(state, h, sizeof(h));
}

void poly1305_blocks(void* state, const unsigned char* in, size_t len, uint32_t padbit) {
  if (len < POLY1305_BLOCK_SIZE) return;
  using u128 = unsigned __int128;
  const auto lo = [](u128 v) { return static_cast<uint64_t>(v); };
  const auto hi = [](u128 v) { return static_cast<uint64_t>(v >> 64); };
  const tsrl::poly1305::Wide w = tsrl::poly1305::load_wide(state);
  const uint64_t r0 = w.r.r0, r1 = w.r.r1, s1 = w.r.s1;
  u128 h = w.h;
  uint64_t h2 = w.h2;
  // absorb's step written out: GCC orders this loop's products better so when it runs alone
  // (1.2 times faster at 16 KiB than through absorb).
  for (; len >= POLY1305_BLOCK_SIZE; in += POLY1305_BLOCK_SIZE, len -= POLY1305_BLOCK_SIZE) {
    const u128 m = u128{tsrl::bytes::load_le64(in + 8)} << 64 | tsrl::bytes::load_le64(in);
    h += m;
    h2 += uint64_t{h < m} + padbit;
    const uint64_t h0 = lo(h), h1 = hi(h);
    const u128 d0 = u128{h0} * r0 + u128{h1} * s1;
    const u128 d1 = u128{h0} * r1 + u128{h1} * r0 + u128{h2} * s1;
    const uint64_t top = h2 * r0 + hi(d1);
    const uint64_t c = (top >> 2) + (top & ~uint64_t{3});
    h = (u128{lo(d1)} << 64 | c) + d0;
    h2 = (top & 3) + uint64_t{h < d0};
  }
  tsrl::poly1305::store_wide(state, {h, h2, w.r});
}

#else

void poly1305_blocks(void* state, const unsigned char* in, size_t len, uint32_t padbit) {
  if (len < POLY1305_BLOCK_SIZE) return;
  State st = load(state);
  const uint64_t r0 = st.r[0], r1 = st.r[1], r2 = st.r[2], r3 = st.r[3];
  const uint64_t s1 = r1 + (r1 >> 2), s2 = r2 + (r2 >> 2), s3 = r3 + (r3 >> 2);
  uint32_t h0 = st.h[0], h1 = st.h[1], h2 = st.h[2], h3 = st.h[3], h4 = st.h[4];

  for (; len >= POLY1305_BLOCK_SIZE; in += POLY1305_BLOCK_SIZE, len -= POLY1305_BLOCK_SIZE) {
    // h += m | padbit << 128
    uint64_t d0 = uint64_t{h0} + load_le32(in);
    uint64_t d1 = uint64_t{h1} + (d0 >> 32) + load_le32(in + 4);
    uint64_t d2 = uint64_t{h2} + (d1 >> 32) + load_le32(in + 8);
    uint64_t d3 = uint64_t{h3} + (d2 >> 32) + load_le32(in + 12);
    const uint64_t g4 = uint64_t{h4} + (d3 >> 32) + padbit;
    const uint64_t g0 = static_cast<uint32_t>(d0), g1 = static_cast<uint32_t>(d1);
    const uint64_t g2 = static_cast<uint32_t>(d2), g3 = static_cast<uint32_t>(d3);

    // h *= r, the terms at 2^128 and above folded by s_i = 5 r_i / 4
    d0 = g0 * r0 + g1 * s3 + g2 * s2 + g3 * s1;
    d1 = g0 * r1 + g1 * r0 + g2 * s3 + g3 * s2 + g4 * s1;
    d2 = g0 * r2 + g1 * r1 + g2 * r0 + g3 * s3 + g4 * s2;
    d3 = g0 * r3 + g1 * r2 + g2 * r1 + g3 * r0 + g4 * s3;
    uint64_t t4 = g4 * r0;

    // carry through the limbs, then fold the bits from 2^130 up back times 5
    d1 += d0 >> 32;
    d2 += d1 >> 32;
    d3 += d2 >> 32;
    t4 += d3 >> 32;
    const uint64_t c = (t4 >> 2) + (t4 & ~uint64_t{3});
    h4 = static_cast<uint32_t>(t4 & 3);
    uint64_t e = static_cast<uint32_t>(d0) + c;
    h0 = static_cast<uint32_t>(e);
    e = static_cast<uint32_t>(d1) + (e >> 32);
    h1 = static_cast<uint32_t>(e);
    e = static_cast<uint32_t>(d2) + (e >> 32);
    h2 = static_cast<uint32_t>(e);
    e = static_cast<uint32_t>(d3) + (e >> 32);
    h3 = static_cast<uint32_t>(e);
    h4 += static_cast<uint32_t>(e >> 32);
  }
  st.h[0] = h0;
  st.h[1] = h1;
  st.h[2] = h2;
  st.h[3] = h3;
  st.h[4] = h4;
  std::memcpy(state, &st, sizeof(st.h));
}

#endif

void tsrl::poly1305::emit_words(const uint32_t hw[5], unsigned char mac[16],
                                const uint32_t nonce[4]) {
  // g = h + 5; when it reaches 2^130 (h >= p), h - p = g mod 2^130, whose low 128 bits are taken.
  uint64_t t = uint64_t{hw[0]} + 5;
  const uint32_t g0 = static_cast<uint32_t>(t);
  t = uint64_t{hw[1]} + (t >> 32);
  const uint32_t g1 = static_cast<uint32_t>(t);
  t = uint64_t{hw[2]} + (t >> 32);
  const uint32_t g2 = static_cast<uint32_t>(t);
  t = uint64_t{hw[3]} + (t >> 32);
  const uint32_t g3 = static_cast<uint32_t>(t);
  const uint32_t g4 = hw[4] + static_cast<uint32_t>(t >> 32);
  const uint32_t take_g = tsrl::ct::value_barrier(0u - ((g4 >> 2) & 1));
  const uint32_t h[4] = {(g0 & take_g) | (hw[0] & ~take_g), (g1 & take_g) | (hw[1] & ~take_g),
                         (g2 & take_g) | (hw[2] & ~take_g), (g3 & take_g) | (hw[3] & ~take_g)};
  // tag = h + s mod 2^128
  uint64_t acc = 0;
  for (int i = 0; i < 4; ++i) {
    acc += uint64_t{h[i]} + nonce[i];
    store_le32(mac + 4 * i, static_cast<uint32_t>(acc));
    acc >>= 32;
  }
}

void poly1305_emit(void* state, unsigned char mac[16], const uint32_t nonce[4]) {
  const State st = load(state);
  tsrl::poly1305::emit_words(st.h, mac, nonce);
}
