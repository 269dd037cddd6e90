// Square roots modulo a prime: direct formulas for p = 3 mod 4 and p = 5 mod 8 (Atkin), and
// Tonelli-Shanks otherwise.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

namespace {

// The Tonelli-Shanks part and the final check; the result goes into ret.
int sqrt_into(BIGNUM* ret, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr) return 0;
  // A is the reduced copy used from here on, so ret may be the same number as a; the final check
  // also compares against A.
  if (!BN_nnmod(A, a, p, ctx)) return 0;

  // |p| - 1 = 2^e * q with q odd.
  int e = 1;
  while (!BN_is_bit_set(p, e)) ++e;

  if (e == 1) {
    // r = A^((|p|+1)/4).
    if (!BN_rshift(q, p, 2)) return 0;
    q->neg = 0;
    if (!BN_add_word(q, 1) || !BN_mod_exp(ret, A, q, p, ctx)) return 0;
  } else if (e == 2) {
    // Atkin: t = 2A, b = t^((|p|-5)/8), y = b^2, r = A * b * (t * y - 1).
    if (!BN_mod_lshift1_quick(t, A, p)) return 0;
    // The low three bits of |p| are 101, so the shift gives (|p| - 5) / 8. For p = 13 and A = 3: t
    // = 6, b = 6, y = 10, t * y = 8, and 3 * 6 * 7 mod 13 = 9, whose square is 3.
    if (!BN_rshift(q, p, 3)) return 0;
    q->neg = 0;
    if (!BN_mod_exp(b, t, q, p, ctx) || !BN_mod_sqr(y, b, p, ctx) || !BN_mod_mul(t, t, y, p, ctx) ||
        !BN_sub_word(t, 1) || !BN_mod_mul(x, A, b, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
        BN_copy(ret, x) == nullptr)
      return 0;
  } else {
    // A non-square y: small numbers first, then random ones.
    int i = 2;
    // Tries 2 to 21, then up to 60 random values. Half of the nonzero residues of an odd prime are
    // non-squares, so running out is very unlikely for a prime.
    for (;; ++i) {
      if (i > 81) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS);
      if (i < 22) {
        if (!BN_set_word(y, static_cast<BN_ULONG>(i))) return 0;
      } else {
        if (!BN_priv_rand_ex(y, BN_num_bits(p), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx))
          return 0;
        // y has as many bits as p and so is below 2|p|: one subtraction of |p| brings it into
        // range, done as an addition when p is negative.
        if (BN_ucmp(y, p) >= 0 && !(p->neg ? BN_add : BN_sub)(y, y, p)) return 0;
        if (BN_is_zero(y) && !BN_set_word(y, static_cast<BN_ULONG>(i))) return 0;
      }
      // q merely lends its storage for |p| here; its real value is computed after the loop.
      BIGNUM* absp = q;
      if (BN_copy(absp, p) == nullptr) return 0;
      absp->neg = 0;
      const int k = BN_kronecker(y, absp, ctx);
      if (k < -1) return 0;
      // A zero symbol means that y and p share a factor.
      if (k == 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_P_IS_NOT_PRIME);
      if (k == -1) break;
    }
    if (!BN_rshift(q, p, e)) return 0;
    q->neg = 0;
    // For a prime p, raising a non-square to the odd part q gives an element of order exactly 2^e;
    // a result of 1 therefore proves that p is not prime.
    if (!BN_mod_exp(y, y, q, p, ctx)) return 0;
    if (BN_is_one(y)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_P_IS_NOT_PRIME);
    if (!BN_rshift1(t, q)) return 0;
    if (BN_is_zero(t)) {
      // p = 2^e + 1.
      if (!BN_nnmod(t, A, p, ctx)) return 0;
      if (BN_is_zero(t)) {
        BN_zero(ret);
        return 1;
      }
      // Here q is 1, so A^((q-1)/2) is 1 and no exponentiation is needed.
      if (!BN_set_word(x, 1)) return 0;
    } else {
      if (!BN_mod_exp(x, A, t, p, ctx)) return 0;
      if (BN_is_zero(x)) {
        BN_zero(ret);
        return 1;
      }
    }
    // b = A^q, x = A^((q+1)/2).
    if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) || !BN_mod_mul(x, x, A, p, ctx))
      return 0;
    for (;;) {
      // x^2 = A * b holds at this point in each round, so b = 1 makes x a root.
      if (BN_is_one(b)) {
        if (BN_copy(ret, x) == nullptr) return 0;
        break;
      }
      // The order of b: the smallest i with b^(2^i) = 1.
      int ii = 1;
      if (!BN_mod_sqr(t, b, p, ctx)) return 0;
      while (!BN_is_one(t)) {
        ++ii;
        if (ii == e) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NOT_A_SQUARE);
        if (!BN_mod_mul(t, t, t, p, ctx)) return 0;
      }
      if (BN_copy(t, y) == nullptr) return 0;
      for (int j = e - ii - 1; j > 0; --j) {
        if (!BN_mod_sqr(t, t, p, ctx)) return 0;
      }
      // Multiplying x by t and b by t^2 preserves x^2 = A * b. For p = 17, A = 2, y = 3: x = 2 and
      // b = 2, whose order is 2^3, so t = 3; then x = 6 and b = 18 mod 17 = 1, and 36 mod 17 is 2.
      if (!BN_mod_mul(y, t, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
          !BN_mod_mul(b, b, y, p, ctx))
        return 0;
      e = ii;
    }
  }
  // The check catches non-squares and most composite moduli.
  if (!BN_mod_sqr(x, ret, p, ctx)) return 0;
  // For p = 7 and a = 3 the formula yields 2, whose square is 4, not 3.
  if (BN_cmp(x, A) != 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NOT_A_SQUARE);
  return 1;
}

}  // namespace

// Returns one of the roots, in the caller's number or in a new one that the caller must free. On
// failure it returns null and frees just what it allocated; a supplied number may already have
// been overwritten.
BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  if (tsrl::bn::missing(a, p)) return nullptr;
  if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
    if (BN_abs_is_word(p, 2)) {
      BIGNUM* ret = in != nullptr ? in : BN_new();
      if (ret == nullptr) return nullptr;
      // Modulo 2 each residue is its own square root, so the answer is the lowest bit of a.
      if (!BN_set_word(ret, static_cast<BN_ULONG>(BN_is_bit_set(a, 0)))) {
        if (ret != in) BN_free(ret);
        return nullptr;
      }
      return ret;
    }
    return TSRL_FAIL(nullptr, ERR_LIB_BN, BN_R_P_IS_NOT_PRIME);
  }
  if (BN_is_zero(a) || BN_is_one(a)) {
    BIGNUM* ret = in != nullptr ? in : BN_new();
    if (ret == nullptr) return nullptr;
    if (!BN_set_word(ret, BN_is_one(a) ? 1 : 0)) {
      if (ret != in) BN_free(ret);
      return nullptr;
    }
    return ret;
  }
  BIGNUM* ret = in != nullptr ? in : BN_new();
  if (ret == nullptr) return nullptr;
  if (!sqrt_into(ret, a, p, ctx)) {
    if (ret != in) BN_clear_free(ret);
    return nullptr;
  }
  return ret;
}
