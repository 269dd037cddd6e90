// Montgomery arithmetic modulo an odd N: set-up, conversions, the reduction and the word-level
// multiplication routines. The reduction and the routines run in a pattern that depends only on
// the word count of N.
#include <cstdint>
#include <cstring>

#include "crypto/bn/mont_local.h"
#include "internal/bn.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "internal/wiped.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::lt_mask;
using tsrl::bn::nonzero_mask;

namespace {

constexpr int kMontMaxWords = 1024;

using tsrl::bn::mont::WordCore;

// rp = ap * bp * 2^(-32 num) mod np (a square when square is set, bp then unused), for ap,
// bp < np. Over 64-bit limbs where the host has them, else over words; the operands are packed into
// limbs here and the stack copies wiped, since each call stands alone.
void mont_mul(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
              const BN_ULONG* n0, int num, bool square) {
#if TSRL_BN_WIDE_MONT
  using tsrl::bn::mont::Limb;
  using tsrl::bn::mont::LimbCore;
  const bool even = num % 2 == 0;
  const int n = (num + 1) / 2;
  const auto used = static_cast<size_t>(n);
  // a, b and the product's scratch of 2n limbs under one wipe, then the modulus, which is public.
  tsrl::WipedPrefix<Limb, 5 * (kMontMaxWords / 2 + 1)> s(4 * used);
  Limb* a = s;
  Limb* b = s + used;
  Limb* t = s + 2 * used;
  Limb* m = s + 4 * used;
  const auto pack = tsrl::bn::mont::limbs_of_words;
  pack(a, ap, num);
  pack(m, np, num);
  if (!square) pack(b, bp, num);
  const Limb n0l = tsrl::bn::mont::limb_n0(n0);
  if (!even) {
    tsrl::bn::mont::mul_odd(rp, a, b, m, n0l, n, t, square);
    return;
  }
  if (square)
    LimbCore::sqr(a, a, m, n0l, n, t);
  else
    LimbCore::mul(a, a, b, m, n0l, n, t);
  tsrl::bn::mont::words_from_limbs(rp, a, n);
#else
  tsrl::WipedPrefix<BN_ULONG, 2 * kMontMaxWords> t(2 * static_cast<size_t>(num));
  if (square)
    WordCore::sqr(rp, ap, np, n0[0], num, t);
  else
    WordCore::mul(rp, ap, bp, np, n0[0], num, t);
#endif
}

// The routine for word counts that are multiples of 8 with equal operands: each cross product
// taken once, about three quarters of the work of a product.
void bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* np, const BN_ULONG* n0,
                   int num) {
  mont_mul(rp, ap, ap, np, n0, num, true);
}

// Word counts that are multiples of 4: never declines.
void bn_mul4x_mont_int(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                       const BN_ULONG* n0, int num) {
  if (num % 8 == 0 && ap == bp) {
    bn_sqr8x_mont(rp, ap, np, n0, num);
    return;
  }
  mont_mul(rp, ap, bp, np, n0, num, false);
}

// Other word counts: declines from 32 words on.
int bn_mul_mont_int(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                    const BN_ULONG* n0, int num) {
  if (num >= 32) return 0;
  mont_mul(rp, ap, bp, np, n0, num, false);
  return 1;
}

}  // namespace

int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                const BN_ULONG* n0, int num) {
  if (num < 4 || num > kMontMaxWords) return 0;
  if (num % 4 == 0) {
    bn_mul4x_mont_int(rp, ap, bp, np, n0, num);
    return 1;
  }
  return bn_mul_mont_int(rp, ap, bp, np, n0, num);
}

int bn_from_montgomery_word(BIGNUM* ret, BIGNUM* r, BN_MONT_CTX* mont) {
  const BIGNUM* n = &mont->N;
  const int nl = n->top;
  if (nl == 0) {
    ret->top = 0;
    return 1;
  }
  const int max = 2 * nl;
  if (bn_wexpand(r, max) == nullptr) return 0;
  r->neg ^= n->neg;
  const BN_ULONG* np = n->d;
  BN_ULONG* rp = r->d;
  // Clear the words from top up to 2 nl - 1 without a branch on top.
  const auto rtop = static_cast<BN_ULONG>(r->top);
  for (int i = 0; i < max; ++i) rp[i] &= lt_mask(static_cast<BN_ULONG>(i), rtop);
  r->top = max;

#if TSRL_BN_WIDE_MONT
  // An even word count is reduced over 64-bit limbs, the copies wiped.
  if (nl % 2 == 0 && nl <= kMontMaxWords) {
    using tsrl::bn::mont::Limb;
    const auto n = static_cast<size_t>(nl / 2);
    tsrl::WipedPrefix<Limb, 5 * (kMontMaxWords / 2)> s(5 * n);
    Limb* in = s;
    Limb* t = s + 2 * n;
    Limb* m = s + 4 * n;
    tsrl::bn::mont::limbs_from_words(in, rp, 2 * static_cast<int>(n));
    tsrl::bn::mont::limbs_from_words(m, np, static_cast<int>(n));
    tsrl::bn::mont::LimbCore::reduce(in, in, m, tsrl::bn::mont::limb_n0(mont->n0),
                                     static_cast<int>(n), t);
    if (bn_wexpand(ret, nl) == nullptr) return 0;
    tsrl::bn::mont::words_from_limbs(ret->d, in, static_cast<int>(n));
    ret->top = nl;
    ret->neg = r->neg;
    for (int i = nl; i < max; ++i) rp[i] = 0;
    return 1;
  }
#endif
  const BN_ULONG n0 = mont->n0[0];
  BN_ULONG carry = 0;
  for (int i = 0; i < nl; ++i, ++rp) {
    BN_ULONG v = bn_mul_add_words(rp, np, nl, rp[0] * n0);
    const BN_ULONG old = rp[nl];
    v = v + carry + old;
    carry |= nonzero_mask(v ^ old) & 1;
    carry &= ~lt_mask(old, v) & 1;
    rp[nl] = v;
  }

  if (bn_wexpand(ret, nl) == nullptr) return 0;
  ret->top = nl;
  ret->neg = r->neg;
  BN_ULONG* out = ret->d;
  BN_ULONG* ap = &r->d[nl];
  carry -= bn_sub_words(out, ap, np, nl);
  // carry is all ones when the upper half was already below N.
  for (int i = 0; i < nl; ++i) {
    out[i] = tsrl::ct::select(carry, ap[i], out[i]);
    ap[i] = 0;
  }
  return 1;
}

int bn_mul_mont_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_MONT_CTX* mont,
                          BN_CTX* ctx) {
  const int num = mont->N.top;
  if (num >= 2 && num <= kMontMaxWords && a->top == num && b->top == num) {
    if (bn_wexpand(r, num) == nullptr) return 0;
    if (bn_mul_mont(r->d, a->d, b->d, mont->N.d, mont->n0, num)) {
      r->neg = a->neg ^ b->neg;
      r->top = num;
      return 1;
    }
  }
  if (a->top + b->top > 2 * num) return 0;

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) return 0;
  if (a == b) {
    if (!bn_sqr_fixed_top(tmp, a, ctx)) return 0;
  } else if (!bn_mul_fixed_top(tmp, a, b, ctx)) {
    return 0;
  }
  return bn_from_montgomery_word(r, tmp, mont);
}

int bn_to_mont_fixed_top(BIGNUM* r, const BIGNUM* a, BN_MONT_CTX* mont, BN_CTX* ctx) {
  return bn_mul_mont_fixed_top(r, a, &mont->RR, mont, ctx);
}

int bn_from_mont_fixed_top(BIGNUM* ret, const BIGNUM* a, BN_MONT_CTX* mont, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  // The reduction reads 2 nl words: the copy covers exactly those, masked by the input's length,
  // so a secret's word count does not choose how much is copied.
  const int max = 2 * mont->N.top;
  if (bn_wexpand(t, max) == nullptr) return 0;
  const int avail = a->dmax < max ? a->dmax : max;
  const auto atop = static_cast<BN_ULONG>(a->top);
  for (int i = 0; i < max; ++i)
    t->d[i] = i < avail ? a->d[i] & lt_mask(static_cast<BN_ULONG>(i), atop) : 0;
  t->top = a->top;
  t->neg = a->neg;
  return bn_from_montgomery_word(ret, t, mont);
}

int tsrl_bn_mont_ctx_set(BN_MONT_CTX* ctx, const BIGNUM* modulus, int ri, const unsigned char* rr,
                         size_t rrlen, uint32_t nlo, uint32_t nhi) {
  if (BN_copy(&ctx->N, modulus) == nullptr) return 0;
  if (BN_bin2bn(rr, static_cast<int>(rrlen), &ctx->RR) == nullptr) return 0;
  ctx->ri = ri;
  ctx->n0[0] = nlo;
  ctx->n0[1] = nhi;
  return 1;
}

int tsrl_bn_mont_ctx_eq(const BN_MONT_CTX* m1, const BN_MONT_CTX* m2) {
  if (m1->ri != m2->ri) return 0;
  if (BN_cmp(&m1->RR, &m2->RR) != 0) return 0;
  if (m1->flags != m2->flags) return 0;
  if (m1->n0[0] != m2->n0[0] || m1->n0[1] != m2->n0[1]) return 0;
  return 1;
}

extern "C" {

void BN_MONT_CTX_init(BN_MONT_CTX* ctx) {
  ctx->ri = 0;
  bn_init(&ctx->RR);
  bn_init(&ctx->N);
  bn_init(&ctx->Ni);
  ctx->n0[0] = ctx->n0[1] = 0;
  ctx->flags = 0;
}

BN_MONT_CTX* BN_MONT_CTX_new(void) {
  auto* ret = static_cast<BN_MONT_CTX*>(TSRL_malloc(sizeof(BN_MONT_CTX)));
  if (ret == nullptr) return nullptr;
  BN_MONT_CTX_init(ret);
  ret->flags = BN_FLG_MALLOCED;
  return ret;
}

void BN_MONT_CTX_free(BN_MONT_CTX* mont) {
  if (mont == nullptr) return;
  BN_clear_free(&mont->RR);
  BN_clear_free(&mont->N);
  BN_clear_free(&mont->Ni);
  if (mont->flags & BN_FLG_MALLOCED) TSRL_free(mont);
}

int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx) {
  if (tsrl::bn::missing(mont, mod)) return 0;
  if (BN_is_zero(mod)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  if (BN_copy(&mont->N, mod) == nullptr) return 0;
  if (BN_get_flags(mod, BN_FLG_CONSTTIME)) BN_set_flags(&mont->N, BN_FLG_CONSTTIME);
  mont->N.neg = 0;

  mont->ri = (BN_num_bits(mod) + (kBits - 1)) / kBits * kBits;
  // An even N has no inverse modulo a power of two.
  if (!BN_is_odd(mod)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NO_INVERSE);
  // -N^-1 mod 2^64 depends only on the two low words. Newton's step x <- x (2 - N x) doubles the
  // correct low bits; an odd N is its own inverse to 3 bits, so five steps reach 96.
  // Branch-free, as secret primes come through here too.
  const uint64_t n = uint64_t{mod->d[0]} | (mod->top > 1 ? uint64_t{mod->d[1]} << kBits : 0);
  uint64_t x = n;
  for (int i = 0; i < 5; ++i) x *= 2 - n * x;
  const uint64_t n0 = 0 - x;
  mont->n0[0] = static_cast<BN_ULONG>(n0);
  mont->n0[1] = static_cast<BN_ULONG>(n0 >> kBits);

  // RR = R^2 mod N, at N's word length.
  BN_zero(&mont->RR);
  if (!BN_set_bit(&mont->RR, mont->ri * 2)) return 0;
  if (!BN_mod(&mont->RR, &mont->RR, &mont->N, ctx)) return 0;
  const int ntop = mont->N.top;
  if (bn_wexpand(&mont->RR, ntop) == nullptr) return 0;
  for (int i = mont->RR.top; i < ntop; ++i) mont->RR.d[i] = 0;
  mont->RR.top = ntop;
  return 1;
}

BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, BN_MONT_CTX* from) {
  if (to == from) return to;
  if (tsrl::bn::missing(to, from)) return nullptr;
  if (BN_copy(&to->RR, &from->RR) == nullptr) return nullptr;
  if (BN_copy(&to->N, &from->N) == nullptr) return nullptr;
  if (BN_copy(&to->Ni, &from->Ni) == nullptr) return nullptr;
  to->ri = from->ri;
  to->n0[0] = from->n0[0];
  to->n0[1] = from->n0[1];
  return to;
}

BN_MONT_CTX* BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_RWLOCK* lock, const BIGNUM* mod,
                                    BN_CTX* ctx) {
  BN_MONT_CTX* ret;
  {
    tsrl::ReadLock lk(lock);
    if (!lk) return nullptr;
    ret = *pmont;
  }
  if (ret != nullptr) return ret;

  // Set up without a lock; a task that loses the race discards its work.
  ret = BN_MONT_CTX_new();
  if (ret == nullptr) return nullptr;
  if (!BN_MONT_CTX_set(ret, mod, ctx)) {
    BN_MONT_CTX_free(ret);
    return nullptr;
  }
  tsrl::WriteLock lk(lock);
  if (!lk) {
    BN_MONT_CTX_free(ret);
    return nullptr;
  }
  if (*pmont != nullptr) {
    BN_MONT_CTX_free(ret);
    ret = *pmont;
  } else {
    *pmont = ret;
  }
  return ret;
}

int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_MONT_CTX* mont,
                          BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, b, mont)) return 0;
  const int ret = bn_mul_mont_fixed_top(r, a, b, mont, ctx);
  bn_correct_top(r);
  return ret;
}

int BN_to_montgomery(BIGNUM* r, const BIGNUM* a, BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(r, a, &mont->RR, mont, ctx);
}

int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, BN_MONT_CTX* mont, BN_CTX* ctx) {
  const int ret = bn_from_mont_fixed_top(r, a, mont, ctx);
  bn_correct_top(r);
  return ret;
}

}  // extern "C"
