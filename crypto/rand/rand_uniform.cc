// Unbiased random integers below a bound: a fixed-point multiply with lazy refinement of the
// fraction, exact without a rejection loop.
#include "internal/byte_order.h"
#include "internal/rand.h"

namespace {

bool draw(TSRL_LIB_CTX* ctx, uint32_t* r) {
  unsigned char b[4];
  if (RAND_bytes_ex(ctx, b, sizeof(b), 0) <= 0) return false;
  *r = tsrl::bytes::load_be32(b);
  return true;
}

}  // namespace

uint32_t tsrl_rand_uniform_uint32(TSRL_LIB_CTX* ctx, uint32_t upper, int* err) {
  if (upper == 0) {
    *err = 1;
    return 0;
  }
  if (upper == 1) return 0;
  uint32_t r;
  if (!draw(ctx, &r)) {
    *err = 1;
    return 0;
  }
  uint64_t prod = uint64_t{upper} * r;
  const uint32_t i = static_cast<uint32_t>(prod >> 32);
  uint32_t f = static_cast<uint32_t>(prod);
  if (f <= static_cast<uint32_t>(0u - upper)) return i;  // f <= 2^32 - upper
  for (int j = 0; j < 10; ++j) {
    if (!draw(ctx, &r)) {
      *err = 1;
      return 0;
    }
    prod = uint64_t{upper} * r;
    const uint32_t hi = static_cast<uint32_t>(prod >> 32);
    const uint32_t sum = f + hi;
    if (sum < f) return i + 1;  // carry: the fraction crossed the next integer
    if (sum != 0xFFFFFFFFu) return i;
    f = static_cast<uint32_t>(prod);
  }
  return i;
}

uint32_t tsrl_rand_range_uint32(TSRL_LIB_CTX* ctx, uint32_t lower, uint32_t upper, int* err) {
  if (lower >= upper) {
    *err = 1;
    return 0;
  }
  return lower + tsrl_rand_uniform_uint32(ctx, upper - lower, err);
}
