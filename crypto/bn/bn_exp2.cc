// The simultaneous double exponentiation a1^p1 * a2^p2 mod m of signature verification.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"

namespace {

// The widest window, 6 bits, needs 2^(6-1) = 32 odd powers, so a larger result from window_bits
// needs a larger table.
constexpr int kTableSize = 32;

int window_bits(int b) {
  if (b >= 672) return 6;
  if (b >= 240) return 5;
  if (b >= 80) return 4;
  if (b >= 24) return 3;
  return 1;
}

// val[i] holds base^(2i+1) in Montgomery form. wvalue is the odd value of the open window, or 0
// when none is open, and wpos is the bit at which that window is multiplied into the result.
struct Operand {
  const BIGNUM* p;
  int bits;
  int window;
  BIGNUM* val[kTableSize];
  int wvalue;
  int wpos;
};

}  // namespace

extern "C" int BN_mod_exp2_mont(BIGNUM* rr, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                                const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx,
                                BN_MONT_CTX* in_mont) {
  if (!BN_is_odd(m)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);
  Operand ops[2] = {};
  ops[0].p = p1;
  ops[1].p = p2;
  const BIGNUM* bases[2] = {a1, a2};
  ops[0].bits = BN_num_bits(p1);
  ops[1].bits = BN_num_bits(p2);
  if (ops[0].bits == 0 && ops[1].bits == 0) {
    if (BN_abs_is_word(m, 1)) {
      BN_zero(rr);
      return 1;
    }
    return BN_set_word(rr, 1);
  }
  const int bits = ops[0].bits > ops[1].bits ? ops[0].bits : ops[1].bits;

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  ops[0].val[0] = BN_CTX_get(ctx);
  ops[1].val[0] = BN_CTX_get(ctx);
  if (ops[1].val[0] == nullptr) return 0;
  BN_MONT_CTX* mont = in_mont;
  BN_MONT_CTX* owned = nullptr;
  // Captured by reference, so it sees the later assignment; a context passed in by the caller is
  // never put in owned and so is not freed here.
  auto free_owned = tsrl::scope_exit([&owned] { BN_MONT_CTX_free(owned); });
  if (mont == nullptr) {
    mont = owned = BN_MONT_CTX_new();
    if (mont == nullptr || !BN_MONT_CTX_set(mont, m, ctx)) return 0;
  }

  for (int k = 0; k < 2; ++k) {
    Operand& op = ops[k];
    op.window = window_bits(op.bits);
    // A base whose exponent is zero contributes one, whatever its value.
    if (op.bits == 0) continue;
    const BIGNUM* base = bases[k];
    if (base->neg || BN_ucmp(base, m) >= 0) {
      if (!BN_nnmod(op.val[0], base, m, ctx)) return 0;
      base = op.val[0];
    }
    // A zero base with a nonzero exponent makes the whole product zero, whatever the other operand
    // is.
    if (BN_is_zero(base)) {
      BN_zero(rr);
      return 1;
    }
    if (!BN_to_montgomery(op.val[0], base, mont, ctx)) return 0;
    if (op.window > 1) {
      // d is the base squared, so each table entry is the previous one times d: a, a^3, a^5 and so
      // on.
      if (!BN_mod_mul_montgomery(d, op.val[0], op.val[0], mont, ctx)) return 0;
      const int j = 1 << (op.window - 1);
      for (int i = 1; i < j; ++i) {
        op.val[i] = BN_CTX_get(ctx);
        if (op.val[i] == nullptr || !BN_mod_mul_montgomery(op.val[i], op.val[i - 1], d, mont, ctx))
          return 0;
      }
    }
  }

  bool r_is_one = true;
  if (!BN_to_montgomery(r, BN_value_one(), mont, ctx)) return 0;
  for (int b = bits - 1; b >= 0; --b) {
    // Both exponents share this one squaring per bit; it is skipped while r is still one.
    if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) return 0;
    for (Operand& op : ops) {
      if (op.wvalue == 0 && BN_is_bit_set(op.p, b)) {
        // The window's lowest bit is the first set bit at or above b - window + 1.
        int i = b - op.window + 1;
        while (!BN_is_bit_set(op.p, i)) ++i;
        op.wpos = i;
        op.wvalue = 1;
        // With window 4 and bits 1011 from b down, wvalue goes 1, 2, 5, 11.
        for (i = b - 1; i >= op.wpos; --i) {
          op.wvalue <<= 1;
          if (BN_is_bit_set(op.p, i)) op.wvalue++;
        }
      }
    }
    // This runs after the scan because a window one bit long opens and closes at the same b. An
    // odd wvalue of 11 picks val[5], which is a^11, and the remaining wpos squarings raise it to
    // its place.
    for (Operand& op : ops) {
      if (op.wvalue != 0 && b == op.wpos) {
        if (!BN_mod_mul_montgomery(r, r, op.val[op.wvalue >> 1], mont, ctx)) return 0;
        op.wvalue = 0;
        r_is_one = false;
      }
    }
  }
  return BN_from_montgomery(rr, r, mont, ctx);
}
