// MD4 and MD5 (RFC 1320, RFC 1321) keep the same state: four 32-bit chaining words, little-endian
// message words and output, and a little-endian bit count. Only their steps differ, so the
// compression loop, the initial value, the buffering and the padding are written once here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_order.h"
#include "internal/md32_common.h"

namespace tsrl::md4_family {

// Steps::step<I>(v, x) runs step I of the digest over the chaining words v and message words x.
template <typename Steps, size_t... I>
[[gnu::always_inline]] inline void run_steps(uint32_t (&v)[4], const uint32_t (&x)[16],
                                             std::index_sequence<I...>) {
  (Steps::template step<I>(v, x), ...);
}

template <typename Steps, size_t kSteps, typename Ctx>
void compress(Ctx* c, const unsigned char* p, size_t num) {
  uint32_t x[16];
  while (num-- != 0) {
    for (size_t i = 0; i < 16; ++i) x[i] = bytes::load_le32(p + 4 * i);
    uint32_t v[4] = {c->a, c->b, c->c, c->d};
    run_steps<Steps>(v, x, std::make_index_sequence<kSteps>{});
    c->a += v[0];
    c->b += v[1];
    c->c += v[2];
    c->d += v[3];
    p += 64;
  }
}

template <typename Ctx>
int init(Ctx* c) {
  std::memset(c, 0, sizeof(*c));
  c->a = 0x67452301;
  c->b = 0xefcdab89;
  c->c = 0x98badcfe;
  c->d = 0x10325476;
  return 1;
}

// Block(c, p, n) compresses n whole blocks at p.
template <typename Ctx, typename Block>
int update(Ctx* c, const void* data, size_t len, Block block) {
  md32::update(c->Nl, c->Nh, reinterpret_cast<unsigned char*>(c->data), c->num, data, len,
               [c, block](const unsigned char* p, size_t n) { block(c, p, n); });
  return 1;
}

template <typename Ctx, typename Block>
int final(unsigned char* md, Ctx* c, Block block) {
  md32::final_pad<false>(c->Nl, c->Nh, reinterpret_cast<unsigned char*>(c->data), c->num,
                         [c, block](const unsigned char* p, size_t n) { block(c, p, n); });
  bytes::store_le32(md, c->a);
  bytes::store_le32(md + 4, c->b);
  bytes::store_le32(md + 8, c->c);
  bytes::store_le32(md + 12, c->d);
  return 1;
}

}  // namespace tsrl::md4_family
