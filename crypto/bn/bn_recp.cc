// Division through a precomputed reciprocal floor(2^shift / N), recomputed only when a dividend
// needs another precision.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

extern "C" {

// Leaves N at zero, so BN_RECP_CTX_set must load a divisor before the context is used for a
// division.
void BN_RECP_CTX_init(BN_RECP_CTX* recp) {
  bn_init(&recp->N);
  bn_init(&recp->Nr);
  recp->num_bits = 0;
  recp->shift = 0;
  recp->flags = 0;
}

BN_RECP_CTX* BN_RECP_CTX_new(void) {
  auto* ret = static_cast<BN_RECP_CTX*>(TSRL_zalloc(sizeof(BN_RECP_CTX)));
  if (ret == nullptr) return nullptr;
  BN_RECP_CTX_init(ret);
  // Set after the init call, which clears flags. BN_RECP_CTX_free reads this bit to decide whether
  // the struct itself came from the heap, so a context embedded in another object or on the stack
  // loses just its numbers.
  ret->flags = BN_FLG_MALLOCED;
  return ret;
}

void BN_RECP_CTX_free(BN_RECP_CTX* recp) {
  if (recp == nullptr) return;
  BN_free(&recp->N);
  BN_free(&recp->Nr);
  if (recp->flags & BN_FLG_MALLOCED) TSRL_free(recp);
}

int BN_RECP_CTX_set(BN_RECP_CTX* recp, const BIGNUM* d, BN_CTX*) {
  if (tsrl::bn::missing(recp, d)) return 0;
  if (BN_is_zero(d) || BN_copy(&recp->N, d) == nullptr) return 0;
  BN_zero(&recp->Nr);
  recp->num_bits = BN_num_bits(d);
  // Marks Nr as not yet computed: N is not zero here, so the precision BN_div_recp asks for is at
  // least 2 and differs from 0.
  recp->shift = 0;
  return 1;
}

// Sets r to floor(2^len / m) and returns len, or -1 on failure; BN_div_recp stores that result
// directly as the new shift.
int BN_reciprocal(BIGNUM* r, const BIGNUM* m, int len, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return -1;
  BN_zero(t);
  if (!BN_set_bit(t, len)) return -1;
  if (!BN_div(r, nullptr, t, m, ctx)) return -1;
  return len;
}

int BN_div_recp(BIGNUM* dv, BIGNUM* rem, const BIGNUM* m, BN_RECP_CTX* recp, BN_CTX* ctx) {
  if (tsrl::bn::missing(m, recp)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* d = dv != nullptr ? dv : BN_CTX_get(ctx);
  BIGNUM* r = rem != nullptr ? rem : BN_CTX_get(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  if (d == nullptr || r == nullptr || b == nullptr) return 0;

  // A dividend smaller in magnitude than N has quotient 0 and is its own remainder, so no
  // reciprocal is needed.
  if (BN_ucmp(m, &recp->N) < 0) {
    BN_zero(d);
    return BN_copy(r, m) != nullptr;
  }
  // The reciprocal needs at least twice the divisor's precision.
  int i = BN_num_bits(m);
  const int j = recp->num_bits << 1;
  if (j > i) i = j;
  // Dividends of up to twice N's length share one reciprocal; a longer one changes i and forces a
  // new division. A failed attempt leaves -1 here, which matches no i, so the next call tries
  // again.
  if (i != recp->shift) recp->shift = BN_reciprocal(&recp->Nr, &recp->N, i, ctx);
  if (recp->shift == -1) return 0;

  // d = floor(floor(m / 2^num_bits) * Nr / 2^(i - num_bits)), at most a few below m / N.
  if (!BN_rshift(a, m, recp->num_bits)) return 0;
  if (!BN_mul(b, a, &recp->Nr, ctx)) return 0;
  if (!BN_rshift(d, b, i - recp->num_bits)) return 0;
  d->neg = 0;
  if (!BN_mul(b, &recp->N, d, ctx)) return 0;
  if (!BN_usub(r, m, b)) return 0;
  r->neg = 0;

  int corrections = 0;
  while (BN_ucmp(r, &recp->N) >= 0) {
    // Three corrections are accepted; needing a fourth means that Nr does not belong to N.
    if (corrections++ > 2) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_BAD_RECIPROCAL);
    if (!BN_usub(r, r, &recp->N)) return 0;
    if (!BN_add_word(d, 1)) return 0;
  }
  r->neg = BN_is_zero(r) ? 0 : m->neg;
  d->neg = m->neg ^ recp->N.neg;
  if (BN_is_zero(d)) d->neg = 0;
  return 1;
}

// A null y reduces x alone. Otherwise the product goes to a temporary, so r may be x or y, and a
// negative product gives a negative or zero remainder.
int BN_mod_mul_reciprocal(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_RECP_CTX* recp,
                          BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  const BIGNUM* ca = x;
  if (y != nullptr) {
    BIGNUM* a = BN_CTX_get(ctx);
    if (a == nullptr) return 0;
    if (x == y) {
      if (!BN_sqr(a, x, ctx)) return 0;
    } else if (!BN_mul(a, x, y, ctx)) {
      return 0;
    }
    ca = a;
  }
  return BN_div_recp(nullptr, r, ca, recp, ctx);
}

}  // extern "C"
