// X448 (RFC 7748 section 5): the Montgomery ladder with the scalar clamped as it is read, and the
// public value from the comb multiplication on E' (the isogeny doubles, so the scalar is halved
// once first).
#include <cstring>
#include <initializer_list>

#include "internal/curve448.h"
#include "internal/ecx.h"
#include "internal/wiped.h"

namespace {

// The ladder; the mask says whether the result is non-zero.
c448_mask_t x448_ladder(uint8_t out[56], const uint8_t scalar[56], const uint8_t base[56]) {
  gf448 x1, x2, z2, x3, z3, t1, t2;
  (void)gf448_deserialize(x1, base);
  gf448_set_word(x2, 1);
  gf448_set_word(z2, 0);
  gf448_copy(x3, x1);
  gf448_set_word(z3, 1);
  c448_mask_t swap = 0;
  for (int t = 447; t >= 0; --t) {
    uint8_t sb = scalar[t / 8];
    if (t / 8 == 0) sb &= 0xfc;
    if (t / 8 == 55) sb |= 0x80;
    const c448_mask_t k_t = 0u - ((sb >> (t % 8)) & 1u);
    swap ^= k_t;
    gf448_cond_swap(x2, x3, swap);
    gf448_cond_swap(z2, z3, swap);
    swap = k_t;
    gf448_add(t1, x2, z2);  // A
    gf448_sub(t2, x2, z2);  // B
    gf448_sub(z2, x3, z3);  // D
    gf448_mul(x2, t1, z2);  // DA
    gf448_add(z2, z3, x3);  // C
    gf448_mul(x3, t2, z2);  // CB
    gf448_sub(z3, x2, x3);
    gf448_sqr(z2, z3);
    gf448_mul(z3, x1, z2);  // x1 (DA - CB)^2
    gf448_add(z2, x2, x3);
    gf448_sqr(x3, z2);      // (DA + CB)^2
    gf448_sqr(z2, t1);      // AA
    gf448_sqr(t1, t2);      // BB
    gf448_mul(x2, z2, t1);  // AA BB
    gf448_sub(t2, z2, t1);  // E
    gf448_mulw(t1, t2, 39081);
    gf448_add(t1, t1, z2);
    gf448_mul(z2, t2, t1);  // E (AA + 39081 E)
  }
  gf448_cond_swap(x2, x3, swap);
  gf448_cond_swap(z2, z3, swap);
  gf448_invert(z2, z2);
  gf448_mul(x1, x2, z2);
  gf448_serialize(out, x1);
  gf448 zero{};
  const c448_mask_t nz = ~gf448_eq(x1, zero);
  for (gf448* g : {&x1, &x2, &z2, &x3, &z3, &t1, &t2}) TESSREL_cleanse(g, sizeof *g);
  return nz;
}

}  // namespace

int tsrl_x448(uint8_t out_shared_key[56], const uint8_t private_key[56],
              const uint8_t peer_public_value[56]) {
  return x448_ladder(out_shared_key, private_key, peer_public_value) == C448_SUCCESS ? 1 : 0;
}

void tsrl_x448_public_from_private(uint8_t out_public_value[56], const uint8_t private_key[56]) {
  tsrl::Wiped<unsigned char, 56> k;
  std::memcpy(k, private_key, 56);
  k[0] &= 0xfc;
  k[55] |= 0x80;
  tsrl::WipedValue<c448_scalar> s;
  c448_scalar_decode_long(*s.get(), k, 56);
  c448_scalar_halve(*s.get(), *s.get());
  tsrl::WipedValue<c448_point> p;
  c448_precomputed_scalarmul(*p.get(), *s.get());
  c448_point_encode_like_x448(out_public_value, *p.get());
}
