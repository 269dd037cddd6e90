// Modular inverse (binary, general Euclid, and fixed-step binary inverses for constant-time
// operands) and the greatest common divisor by a fixed number of division steps.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::nonzero_mask;

namespace {

// The word loops of the constant-time inverse: every word is visited, the carries are
// arithmetic and the choices are masks.

// r = a + (b & mask) over len words; returns the carry.
BN_ULONG masked_add(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, BN_ULONG mask, int len) {
  uint64_t c = 0;
  for (int i = 0; i < len; ++i) {
    c += static_cast<uint64_t>(a[i]) + (b[i] & mask);
    r[i] = static_cast<BN_ULONG>(c);
    c >>= kBits;
  }
  return static_cast<BN_ULONG>(c);
}

// r = a - (b & mask) over len words; returns the borrow.
BN_ULONG masked_sub(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, BN_ULONG mask, int len) {
  uint64_t borrow = 0;
  for (int i = 0; i < len; ++i) {
    const uint64_t d = static_cast<uint64_t>(a[i]) - (b[i] & mask) - borrow;
    r[i] = static_cast<BN_ULONG>(d);
    borrow = (d >> kBits) & 1;
  }
  return static_cast<BN_ULONG>(borrow);
}

void masked_swap(BN_ULONG* a, BN_ULONG* b, BN_ULONG mask, int len) {
  for (int i = 0; i < len; ++i) {
    const BN_ULONG d = (a[i] ^ b[i]) & mask;
    a[i] ^= d;
    b[i] ^= d;
  }
}

// a = (top : a) / 2 for an even a, top the bit above a's len words.
void halve(BN_ULONG* a, BN_ULONG top, int len) {
  for (int i = 0; i < len - 1; ++i) a[i] = (a[i] >> 1) | (a[i + 1] << (kBits - 1));
  a[len - 1] = (a[len - 1] >> 1) | (top << (kBits - 1));
}

// x = x / 2 mod the odd n, for x below n.
void halve_mod(BN_ULONG* x, const BN_ULONG* n, int len) {
  const BN_ULONG carry = masked_add(x, x, n, tsrl::ct::lsb_mask(x[0]), len);
  halve(x, carry, len);
}

// a^-1 modulo an odd n for a non-negative a, by the binary extended Euclid in a fixed number of
// steps over len words (n and a at most that long, n padded to it): with u = a, v = n, x1 = 1 and
// x2 = 0 it keeps x1 a = u and x2 a = v (mod n), v odd; each step subtracts the smaller of u and
// v from the larger when u is odd (swapping them first when u is the smaller) and halves u.
// Every step shortens u or v by a bit until u is 0 and v the gcd, so the bits of u and v
// together bound the steps whatever a is. The steps are masked word loops over len words:
// nothing branches on or indexes by a, nor by n beyond len. Sets *found to all ones when the gcd
// is 1, with the inverse in r at len words; returns 0 on allocation failure.
[[gnu::noinline]] int mod_inverse_odd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* n,
                                                int len, int steps, BN_CTX* ctx, BN_ULONG* found) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* words = BN_CTX_get(ctx);
  if (words == nullptr || bn_wexpand(words, 6 * len) == nullptr || bn_wexpand(r, len) == nullptr)
    return 0;
  BN_ULONG* u = words->d;
  BN_ULONG* v = u + len;
  BN_ULONG* x1 = v + len;
  BN_ULONG* x2 = x1 + len;
  BN_ULONG* t = x2 + len;
  BN_ULONG* m = t + len;
  if (!bn_copy_words(u, a, len) || !bn_copy_words(m, n, len)) return 0;
  for (int i = 0; i < len; ++i) {
    v[i] = m[i];
    x1[i] = 0;
    x2[i] = 0;
  }
  x1[0] = 1;
  for (int step = steps; step > 0; --step) {
    const BN_ULONG odd = tsrl::ct::lsb_mask(u[0]);
    const BN_ULONG smaller = tsrl::ct::lsb_mask(masked_sub(t, u, v, tsrl::bn::kMask, len));
    masked_swap(u, v, odd & smaller, len);
    masked_swap(x1, x2, odd & smaller, len);
    masked_sub(u, u, v, odd, len);
    // x1 - x2 modulo n: n is added back when the subtraction borrowed.
    const BN_ULONG borrow = masked_sub(x1, x1, x2, odd, len);
    masked_add(x1, x1, m, tsrl::ct::lsb_mask(borrow), len);
    halve(u, 0, len);
    halve_mod(x1, m, len);
  }
  BN_ULONG not_one = v[0] ^ 1;
  for (int i = 1; i < len; ++i) not_one |= v[i];
  for (int i = 0; i < len; ++i) r->d[i] = x2[i];
  r->top = len;
  r->neg = 0;
  words->top = 6 * len;
  BN_clear(words);
  *found = ~nonzero_mask(not_one);
  return 1;
}

// x = x - q a over size words (a of alen words, alen <= size), the borrow carried to the end.
void submul_word(BN_ULONG* x, int size, const BN_ULONG* a, int alen, BN_ULONG q) {
  uint64_t carry = 0;
  uint64_t borrow = 0;
  for (int k = 0; k < size; ++k) {
    const uint64_t p = (k < alen ? static_cast<uint64_t>(a[k]) * q : 0) + carry;
    carry = p >> kBits;
    const uint64_t d = static_cast<uint64_t>(x[k]) - (p & tsrl::bn::kMask) - borrow;
    x[k] = static_cast<BN_ULONG>(d);
    borrow = (d >> kBits) & 1;
  }
}

// a^-1 modulo an even n for an odd a of at most n's word length (a itself is public: RSA's e),
// with the roles of the two turned: y = n^-1 mod a by the fixed-step binary inverse over n's
// word length, then d = (1 + n (a - y)) / a, for n y = 1 (mod a) makes 1 + n (a - y) a multiple
// of a, and a d = 1 + n (a - y) = 1 (mod n). The exact division goes word by word from the
// bottom (each quotient word is the low word times a's inverse modulo the word size), so it
// branches on nothing of the dividend. d lies below n but for a = 1 (y = 0), where d = n + 1
// and n is taken off. Sets *found as the odd core does.
[[nodiscard]] bool mod_inverse_even_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* n,
                                              BN_CTX* ctx, BN_ULONG* found) {
  const int len = n->top;
  const int alen = a->top;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* prod = BN_CTX_get(ctx);
  BIGNUM* nn = BN_CTX_get(ctx);
  if (nn == nullptr || !mod_inverse_odd_consttime(y, n, a, len, 2 * kBits * len, ctx, found) ||
      bn_wexpand(t, len) == nullptr || bn_wexpand(nn, len) == nullptr ||
      bn_wexpand(r, len) == nullptr || !bn_copy_words(t->d, a, len) ||
      !bn_copy_words(nn->d, n, len))
    return false;
  auto wipe = tsrl::scope_exit([&] {
    for (BIGNUM* v : {y, t, prod}) BN_clear(v);
  });
  t->top = nn->top = len;
  BN_set_flags(t, BN_FLG_CONSTTIME);
  BN_set_flags(nn, BN_FLG_CONSTTIME);
  masked_sub(t->d, t->d, y->d, tsrl::bn::kMask, len);
  if (!bn_mul_fixed_top(prod, nn, t, ctx) || prod->top != 2 * len) return false;
  BN_ULONG* x = prod->d;
  uint64_t c = 1;
  for (int i = 0; i < 2 * len; ++i) {
    c += x[i];
    x[i] = static_cast<BN_ULONG>(c);
    c >>= kBits;
  }
  // a^-1 modulo 2^kBits by Newton's steps from a0 (right to 3 bits; each step doubles them).
  const BN_ULONG a0 = a->d[0];
  BN_ULONG inv = a0;
  for (int i = 0; i < 5; ++i) inv *= 2 - a0 * inv;
  for (int i = 0; i < len; ++i) {
    const BN_ULONG q = x[i] * inv;
    submul_word(x + i, 2 * len - i, a->d, alen, q);
    x[i] = q;
  }
  // x holds d in its low len words; n is taken off where that does not borrow.
  const BN_ULONG keep = tsrl::ct::lsb_mask(masked_sub(t->d, x, nn->d, tsrl::bn::kMask, len));
  for (int i = 0; i < len; ++i) r->d[i] = tsrl::ct::select(keep, x[i], t->d[i]);
  r->top = len;
  r->neg = 0;
  return true;
}

// The constant-time path: for an odd n the fixed-step binary inverse, whose result keeps n's
// word length; for an even n that inverse with the roles turned. It takes any a of at most n's
// word length as it is (comparing a with n would branch on a); a longer or negative a is reduced
// first by a constant-time division. Whether the inverse exists is the outcome, and public:
// callers draw again without one (so is an even a, which has none modulo an even n).
BIGNUM* mod_inverse_consttime(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx,
                              int* pnoinv) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  if (B == nullptr || BN_copy(A, n) == nullptr) return nullptr;
  A->neg = 0;
  const bool odd = BN_is_odd(A);
  const BIGNUM* reduced = a;
  if (a->neg || a->top > A->top) {
    BIGNUM local_a;
    bn_init(&local_a);
    BN_with_flags(&local_a, a, BN_FLG_CONSTTIME);
    if (!BN_nnmod(B, &local_a, A, ctx)) return nullptr;
    reduced = B;
  }
  if (!odd && !BN_is_odd(reduced)) {
    *pnoinv = 1;
    return nullptr;
  }
  BIGNUM* R = in != nullptr ? in : BN_new();
  if (R == nullptr) return nullptr;
  BN_ULONG found = 0;
  const bool ok = odd ? mod_inverse_odd_consttime(R, reduced, A, A->top,
                                                  kBits * A->top + BN_num_bits(A), ctx, &found) != 0
                      : mod_inverse_even_consttime(R, reduced, A, ctx, &found);
  if (!ok || found == 0) {
    if (ok) *pnoinv = 1;
    if (in == nullptr) BN_free(R);
    return nullptr;
  }
  return R;
}

}  // namespace

BIGNUM* int_bn_mod_inverse(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx, int* pnoinv) {
  int noinv_local = 0;
  if (pnoinv == nullptr) pnoinv = &noinv_local;
  if (BN_abs_is_word(n, 1) || BN_is_zero(n)) {
    *pnoinv = 1;
    return nullptr;
  }
  *pnoinv = 0;
  if (BN_get_flags(a, BN_FLG_CONSTTIME) || BN_get_flags(n, BN_FLG_CONSTTIME))
    return mod_inverse_consttime(in, a, n, ctx, pnoinv);

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  BIGNUM* X = BN_CTX_get(ctx);
  BIGNUM* D = BN_CTX_get(ctx);
  BIGNUM* M = BN_CTX_get(ctx);
  BIGNUM* Y = BN_CTX_get(ctx);
  BIGNUM* T = BN_CTX_get(ctx);
  if (T == nullptr) return nullptr;
  BIGNUM* R = in != nullptr ? in : BN_new();
  if (R == nullptr) return nullptr;
  auto fail = [&]() -> BIGNUM* {
    if (in == nullptr) BN_free(R);
    return nullptr;
  };

  // Invariants: -sign * X * a = B and sign * Y * a = A (mod |n|), X and Y non-negative.
  if (!BN_set_word(X, 1)) return fail();
  BN_zero(Y);
  if (BN_copy(B, a) == nullptr || BN_copy(A, n) == nullptr) return fail();
  A->neg = 0;
  if ((B->neg || BN_ucmp(B, A) >= 0) && !BN_nnmod(B, B, A, ctx)) return fail();
  int sign = -1;

  if (BN_is_odd(n) && BN_num_bits(n) <= 2048) {
    // Binary inversion: halving X and Y modulo the odd n keeps the invariants.
    while (!BN_is_zero(B)) {
      int shift = 0;
      while (!BN_is_bit_set(B, shift)) {
        ++shift;
        if (BN_is_odd(X) && !BN_uadd(X, X, n)) return fail();
        if (!BN_rshift1(X, X)) return fail();
      }
      if (shift > 0 && !BN_rshift(B, B, shift)) return fail();
      shift = 0;
      while (!BN_is_bit_set(A, shift)) {
        ++shift;
        if (BN_is_odd(Y) && !BN_uadd(Y, Y, n)) return fail();
        if (!BN_rshift1(Y, Y)) return fail();
      }
      if (shift > 0 && !BN_rshift(A, A, shift)) return fail();
      if (BN_ucmp(B, A) >= 0) {
        if (!BN_uadd(X, X, Y) || !BN_usub(B, B, A)) return fail();
      } else {
        if (!BN_uadd(Y, Y, X) || !BN_usub(A, A, B)) return fail();
      }
    }
  } else {
    while (!BN_is_zero(B)) {
      // D = A / B and M = A mod B, with the one- and two-bit quotients done cheaply.
      const int abits = BN_num_bits(A);
      const int bbits = BN_num_bits(B);
      if (abits == bbits) {
        if (!BN_set_word(D, 1) || !BN_sub(M, A, B)) return fail();
      } else if (abits == bbits + 1) {
        if (!BN_lshift1(T, B)) return fail();
        if (BN_ucmp(A, T) < 0) {
          if (!BN_set_word(D, 1) || !BN_sub(M, A, B)) return fail();
        } else {
          if (!BN_sub(M, A, T) || !BN_add(D, T, B)) return fail();
          if (BN_ucmp(A, D) < 0) {
            if (!BN_set_word(D, 2)) return fail();
          } else {
            if (!BN_set_word(D, 3) || !BN_sub(M, M, B)) return fail();
          }
        }
      } else if (!BN_div(D, M, A, B, ctx)) {
        return fail();
      }
      BIGNUM* tmp = A;
      A = B;
      B = M;
      // tmp = D * X + Y
      if (BN_is_one(D)) {
        if (!BN_add(tmp, X, Y)) return fail();
      } else if (BN_is_word(D, 2)) {
        if (!BN_lshift1(tmp, X) || !BN_add(tmp, tmp, Y)) return fail();
      } else if (BN_is_word(D, 4)) {
        if (!BN_lshift(tmp, X, 2) || !BN_add(tmp, tmp, Y)) return fail();
      } else if (D->top == 1) {
        if (BN_copy(tmp, X) == nullptr || !BN_mul_word(tmp, D->d[0]) || !BN_add(tmp, tmp, Y))
          return fail();
      } else {
        if (!BN_mul(tmp, D, X, ctx) || !BN_add(tmp, tmp, Y)) return fail();
      }
      M = Y;
      Y = X;
      X = tmp;
      sign = -sign;
    }
  }

  if (sign < 0 && !BN_sub(Y, n, Y)) return fail();
  if (!BN_is_one(A)) {
    *pnoinv = 1;
    return fail();
  }
  if (!Y->neg && BN_ucmp(Y, n) < 0) {
    if (BN_copy(R, Y) == nullptr) return fail();
  } else if (!BN_nnmod(R, Y, n, ctx)) {
    return fail();
  }
  return R;
}

extern "C" {

BIGNUM* BN_mod_inverse(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  if (tsrl::bn::missing(a, n)) return nullptr;
  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    ctx = new_ctx = BN_CTX_new_ex(nullptr);
    if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_BN_LIB);
  }
  int noinv = 0;
  BIGNUM* rv = int_bn_mod_inverse(in, a, n, ctx, &noinv);
  if (noinv) ERR_raise(ERR_LIB_BN, BN_R_NO_INVERSE);
  // The constant-time core answers at the modulus' word length; the caller gets the number.
  if (rv != nullptr) bn_correct_top(rv);
  BN_CTX_free(new_ctx);
  return rv;
}

int BN_are_coprime(BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) return 0;
  ERR_set_mark();
  // A constant-time view: the caller's number keeps its own flags.
  BIGNUM ct_a;
  BN_with_flags(&ct_a, a, BN_FLG_CONSTTIME);
  const int ret = int_bn_mod_inverse(tmp, &ct_a, b, ctx, nullptr) != nullptr;
  ERR_pop_to_mark();
  return ret;
}

// The safegcd division steps: the count depends only on the bit lengths.
int BN_gcd(BIGNUM* r, const BIGNUM* in_a, const BIGNUM* in_b, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, in_a, in_b)) return 0;
  if (BN_is_zero(in_b)) {
    const int ret = BN_copy(r, in_a) != nullptr;
    r->neg = 0;
    return ret;
  }
  if (BN_is_zero(in_a)) {
    const int ret = BN_copy(r, in_b) != nullptr;
    r->neg = 0;
    return ret;
  }
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* temp = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  if (g == nullptr || !BN_lshift1(g, in_b) || !BN_lshift1(r, in_a)) return 0;

  // The shared power of two.
  BN_ULONG still_zero = tsrl::bn::kMask;
  BN_ULONG first = 0;
  int zero_words = 0;
  for (int i = 0; i < r->dmax && i < g->dmax; ++i) {
    const BN_ULONG x = r->d[i] | g->d[i];
    const BN_ULONG nz = nonzero_mask(x);
    first |= x & still_zero & nz;
    zero_words += static_cast<int>(still_zero & ~nz & 1);
    still_zero &= ~nz;
  }
  int tz = 0;
  BN_ULONG seen = 0;
  for (int k = 0; k < kBits; ++k) {
    seen |= static_cast<BN_ULONG>(0) - ((first >> k) & 1);
    tz += static_cast<int>(~seen & 1);
  }
  const int shifts = zero_words * kBits + tz;
  if (!BN_rshift(r, r, shifts) || !BN_rshift(g, g, shifts)) return 0;

  const int top = 1 + (r->top > g->top ? r->top : g->top);
  if (bn_wexpand(r, top) == nullptr || bn_wexpand(g, top) == nullptr ||
      bn_wexpand(temp, top) == nullptr)
    return 0;
  // r odd.
  BN_consttime_swap((~r->d[0]) & 1, r, g, top);

  const int rbits = BN_num_bits(r);
  const int gbits = BN_num_bits(g);
  const int m = 4 + 3 * (rbits > gbits ? rbits : gbits);
  int delta = 1;
  constexpr int kIntBits = static_cast<int>(sizeof(int) * 8);
  for (int i = 0; i < m; ++i) {
    const unsigned g_nonzero = ~(static_cast<unsigned>(g->top - 1) >> (kIntBits - 1)) & 1;
    const unsigned cond =
        (static_cast<unsigned>(-delta) >> (kIntBits - 1)) & g->d[0] & 1 & g_nonzero;
    const int icond = static_cast<int>(cond);
    delta = (-icond & -delta) | ((icond - 1) & delta);
    r->neg ^= icond;
    BN_consttime_swap(cond, g, r, top);
    ++delta;
    if (!BN_add(temp, g, r)) return 0;
    const unsigned g_odd = g->d[0] & 1 & ~(static_cast<unsigned>(g->top - 1) >> (kIntBits - 1));
    BN_consttime_swap(g_odd, g, temp, top);
    if (!BN_rshift1(g, g)) return 0;
  }
  r->neg = 0;
  if (!BN_lshift(r, r, shifts) || !BN_rshift1(r, r)) return 0;
  return 1;
}

}  // extern "C"
