// Montgomery arithmetic modulo an odd N: set-up, conversions, the reduction and the word-level
// multiplication routines. The reduction and the routines run in a pattern that depends only on
// the word count of N.
#include <cstring>

#include "internal/bn.h"
#include "internal/constant_time.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "internal/wiped.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::lt_mask;
using tsrl::bn::nonzero_mask;

namespace {

constexpr int kMontMaxWords = 1024;

// Word-by-word interleaved multiplication and reduction: rp = ap * bp * 2^(-32 num) mod np for
// ap, bp < np. The intermediate lives on the stack and is wiped; rp may be ap or bp.
void mont_mul_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                    BN_ULONG n0, int num) {
  tsrl::WipedPrefix<BN_ULONG, kMontMaxWords + 2> t(static_cast<size_t>(num) + 2);
  std::memset(t, 0, static_cast<size_t>(num + 2) * sizeof(BN_ULONG));
  for (int i = 0; i < num; ++i) {
    uint64_t c = 0;
    const BN_ULONG bi = bp[i];
    for (int j = 0; j < num; ++j) {
      c += static_cast<uint64_t>(ap[j]) * bi + t[j];
      t[j] = static_cast<BN_ULONG>(c);
      c >>= kBits;
    }
    c += t[num];
    t[num] = static_cast<BN_ULONG>(c);
    t[num + 1] = static_cast<BN_ULONG>(c >> kBits);

    const BN_ULONG m = t[0] * n0;
    c = (static_cast<uint64_t>(m) * np[0] + t[0]) >> kBits;
    for (int j = 1; j < num; ++j) {
      c += static_cast<uint64_t>(m) * np[j] + t[j];
      t[j - 1] = static_cast<BN_ULONG>(c);
      c >>= kBits;
    }
    c += t[num];
    t[num - 1] = static_cast<BN_ULONG>(c);
    t[num] = t[num + 1] + static_cast<BN_ULONG>(c >> kBits);
  }
  // t < 2 np: the final subtraction is selected by a mask.
  BN_ULONG borrow = 0;
  tsrl::WipedPrefix<BN_ULONG, kMontMaxWords> d(static_cast<size_t>(num));
  for (int j = 0; j < num; ++j) {
    const uint64_t s = static_cast<uint64_t>(t[j]) - np[j] - borrow;
    d[j] = static_cast<BN_ULONG>(s);
    borrow = static_cast<BN_ULONG>(s >> 63);
  }
  const BN_ULONG keep_t = lt_mask(t[num], borrow);
  for (int j = 0; j < num; ++j) rp[j] = tsrl::ct::select(keep_t, t[j], d[j]);
}

#if defined(__SIZEOF_INT128__)
// The same product over 64-bit limbs for an even word count: R = 2^(32 num) = 2^(64 num / 2),
// and n0 holds -N^-1 mod 2^64, so the result is the same number, computed with a quarter of the
// multiplications.
void mont_mul_limbs64(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                      const BN_ULONG* n0w, int num) {
  using u128 = unsigned __int128;
  const int n = num / 2;
  tsrl::WipedPrefix<uint64_t, kMontMaxWords / 2> a(static_cast<size_t>(n));
  tsrl::WipedPrefix<uint64_t, kMontMaxWords / 2> b(static_cast<size_t>(n));
  uint64_t m[kMontMaxWords / 2];
  tsrl::WipedPrefix<uint64_t, kMontMaxWords / 2 + 2> t(static_cast<size_t>(n) + 2);
  for (int i = 0; i < n; ++i) {
    a[i] = ap[2 * i] | (static_cast<uint64_t>(ap[2 * i + 1]) << 32);
    b[i] = bp[2 * i] | (static_cast<uint64_t>(bp[2 * i + 1]) << 32);
    m[i] = np[2 * i] | (static_cast<uint64_t>(np[2 * i + 1]) << 32);
    t[i] = 0;
  }
  t[n] = t[n + 1] = 0;
  const uint64_t n0 = n0w[0] | (static_cast<uint64_t>(n0w[1]) << 32);
  for (int i = 0; i < n; ++i) {
    u128 c = 0;
    const uint64_t bi = b[i];
    for (int j = 0; j < n; ++j) {
      c += static_cast<u128>(a[j]) * bi + t[j];
      t[j] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[n];
    t[n] = static_cast<uint64_t>(c);
    t[n + 1] = static_cast<uint64_t>(c >> 64);

    const uint64_t q = t[0] * n0;
    c = (static_cast<u128>(q) * m[0] + t[0]) >> 64;
    for (int j = 1; j < n; ++j) {
      c += static_cast<u128>(q) * m[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[n];
    t[n - 1] = static_cast<uint64_t>(c);
    t[n] = t[n + 1] + static_cast<uint64_t>(c >> 64);
  }
  uint64_t borrow = 0;
  for (int j = 0; j < n; ++j) {
    const u128 s = static_cast<u128>(t[j]) - m[j] - borrow;
    a[j] = static_cast<uint64_t>(s);  // a is no longer needed: it takes t - np
    borrow = static_cast<uint64_t>(s >> 127);
  }
  // t < 2 np: keep t when t[n] < borrow, selected by a mask.
  const uint64_t keep_t = tsrl::ct::lt_mask<uint64_t>(t[n], borrow);
  for (int j = 0; j < n; ++j) {
    const uint64_t v = tsrl::ct::select(keep_t, t[j], a[j]);
    rp[2 * j] = static_cast<BN_ULONG>(v);
    rp[2 * j + 1] = static_cast<BN_ULONG>(v >> 32);
  }
}
#endif

// Chooses the limb size: 64-bit limbs where the host has 128-bit products and num is even.
void mont_mul(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
              const BN_ULONG* n0, int num) {
#if defined(__SIZEOF_INT128__)
  if (num % 2 == 0) {
    mont_mul_limbs64(rp, ap, bp, np, n0, num);
    return;
  }
#endif
  mont_mul_words(rp, ap, bp, np, n0[0], num);
}

// The routine for word counts that are multiples of 8 with equal operands.
void bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* np, const BN_ULONG* n0,
                   int num) {
  mont_mul(rp, ap, ap, np, n0, num);
}

// Word counts that are multiples of 4: never declines.
void bn_mul4x_mont_int(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                       const BN_ULONG* n0, int num) {
  if (num % 8 == 0 && ap == bp) {
    bn_sqr8x_mont(rp, ap, np, n0, num);
    return;
  }
  mont_mul(rp, ap, bp, np, n0, num);
}

// Other word counts: declines from 32 words on.
int bn_mul_mont_int(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                    const BN_ULONG* n0, int num) {
  if (num >= 32) return 0;
  mont_mul(rp, ap, bp, np, n0, num);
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
  if (t == nullptr || BN_copy(t, a) == nullptr) return 0;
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
  if (BN_is_zero(mod)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* Ri = BN_CTX_get(ctx);
  if (Ri == nullptr) return 0;
  BIGNUM* R = &mont->RR;  // scratch for 2^64 first
  if (BN_copy(&mont->N, mod) == nullptr) return 0;
  if (BN_get_flags(mod, BN_FLG_CONSTTIME)) BN_set_flags(&mont->N, BN_FLG_CONSTTIME);
  mont->N.neg = 0;

  // The two low words of the modulus: -N^-1 mod 2^64 depends only on them.
  BN_ULONG buf[2] = {mod->d[0], mod->top > 1 ? mod->d[1] : 0};
  BIGNUM tmod;
  bn_init(&tmod);
  tmod.d = buf;
  tmod.dmax = 2;
  tmod.top = buf[1] != 0 ? 2 : (buf[0] != 0 ? 1 : 0);
  tmod.flags = BN_FLG_STATIC_DATA | BN_get_flags(mod, BN_FLG_CONSTTIME);

  mont->ri = (BN_num_bits(mod) + (kBits - 1)) / kBits * kBits;
  BN_zero(R);
  if (!BN_set_bit(R, 2 * kBits)) return 0;
  if (BN_is_one(&tmod)) {
    BN_zero(Ri);
  } else if (BN_mod_inverse(Ri, R, &tmod, ctx) == nullptr) {
    return 0;
  }
  if (!BN_lshift(Ri, Ri, 2 * kBits)) return 0;
  if (!BN_is_zero(Ri)) {
    if (!BN_sub_word(Ri, 1)) return 0;
  } else {
    // 2^64 - 1
    if (bn_wexpand(Ri, 2) == nullptr) return 0;
    Ri->neg = 0;
    Ri->d[0] = Ri->d[1] = tsrl::bn::kMask;
    Ri->top = 2;
  }
  if (!BN_div(Ri, nullptr, Ri, &tmod, ctx)) return 0;
  mont->n0[0] = Ri->top > 0 ? Ri->d[0] : 0;
  mont->n0[1] = Ri->top > 1 ? Ri->d[1] : 0;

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
