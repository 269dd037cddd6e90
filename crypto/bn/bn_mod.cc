// Reductions: non-negative remainder, modular sums, differences, products and shifts, with
// constant-time fixed-length forms for reduced inputs.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::lt_mask;

namespace {

// Works by two routes. The general calls form an exact integer result and hand it to a division,
// mostly through BN_nnmod, so operands may have any size or sign. The quick and fixed-top calls do
// no division: they rely on operands already in [0, m) and correct by adding or subtracting m. The
// fixed-top pair leaves r at m's word count, leading zero words included, so BN_mod_add_quick
// trims it with bn_correct_top before returning.
constexpr int kStackScratchWords = 32;

// The read position of an operand advances only while below dmax - 1, so reads never leave its
// array; words at or beyond top are masked to zero.
struct MaskedReader {
  const BN_ULONG* p;
  int top;
  int last;  // dmax - 1

  // The index i drives only the mask, while pos picks the word. With dmax 4 and top 2, pos runs 0,
  // 1, 2, 3 and stays at 3, and words from i = 2 on read as zero. Call advance(i) once after each
  // at(i), in order.
  BN_ULONG at(int i) const {
    const BN_ULONG in = lt_mask(static_cast<BN_ULONG>(i), static_cast<BN_ULONG>(top));
    return p[pos] & in;
  }
  void advance(int i) {
    pos += static_cast<int>(lt_mask(static_cast<BN_ULONG>(i), static_cast<BN_ULONG>(last)) & 1);
  }
  int pos = 0;
};

// Call this after bn_wexpand on r, since r may be the operand and its array may move. With no
// array, last is 0, so fallback[0] is read each time and a top of 0 masks it; fallback needs one
// readable word.
MaskedReader reader_for(const BIGNUM* a, const BN_ULONG* fallback) {
  MaskedReader r{a->d != nullptr ? a->d : fallback, a->top, a->d != nullptr ? a->dmax - 1 : 0};
  return r;
}

// An operand already at the modulus's word count, the usual case in the fixed-length loops:
// plain reads. Which reader serves depends only on the word counts, which are public.
struct PlainReader {
  const BN_ULONG* p;
  BN_ULONG at(int i) const { return p[i]; }
  void advance(int) {}
};

// tp = a + b over mtop words; the carry out.
template <typename Reader>
BN_ULONG add_words(BN_ULONG* tp, Reader ra, Reader rb, int mtop) {
  BN_ULONG carry = 0;
  for (int i = 0; i < mtop; ++i) {
    // The largest sum, 2 * (2^32 - 1) + 1, fits in 64 bits, so the carry is 0 or 1.
    const uint64_t sum = static_cast<uint64_t>(ra.at(i)) + rb.at(i) + carry;
    tp[i] = static_cast<BN_ULONG>(sum);
    carry = static_cast<BN_ULONG>(sum >> kBits);
    ra.advance(i);
    rb.advance(i);
  }
  return carry;
}

// rp = a - b over mtop words; the borrow out. rp may be a or b.
template <typename Reader>
BN_ULONG sub_words(BN_ULONG* rp, Reader ra, Reader rb, int mtop) {
  BN_ULONG borrow = 0;
  for (int i = 0; i < mtop; ++i) {
    // Both words are loaded before rp[i] is stored, which is what lets rp be an operand.
    const BN_ULONG ta = ra.at(i);
    const BN_ULONG tb = rb.at(i);
    const uint64_t d = static_cast<uint64_t>(ta) - tb - borrow;
    rp[i] = static_cast<BN_ULONG>(d);
    // A negative difference wraps and sets bit 63: 3 - 5 stores 2^32 - 2 and borrows 1.
    borrow = static_cast<BN_ULONG>(d >> 63);
    ra.advance(i);
    rb.advance(i);
  }
  return borrow;
}

// Both operands must qualify, because the word loops take a single reader type for the two.
bool at_length(const BIGNUM* a, const BIGNUM* b, int mtop) {
  return a->top == mtop && b->top == mtop && a->d != nullptr && b->d != nullptr;
}

}  // namespace

int bn_mod_add_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  const int mtop = m->top;
  if (bn_wexpand(r, mtop) == nullptr) return 0;
  BN_ULONG storage[kStackScratchWords];
  BN_ULONG* tp = storage;
  if (mtop > kStackScratchWords) {
    tp = static_cast<BN_ULONG*>(TSRL_malloc(static_cast<size_t>(mtop) * sizeof(BN_ULONG)));
    if (tp == nullptr) return 0;
  }
  BN_ULONG carry = at_length(a, b, mtop)
                       ? add_words(tp, PlainReader{a->d}, PlainReader{b->d}, mtop)
                       : add_words(tp, reader_for(a, tp), reader_for(b, tp), mtop);
  BN_ULONG* rp = r->d;
  // For one word and m = 7, 5 + 4 gives 9 and no borrow, so carry is 0 and 2 is kept; 2 + 3 gives
  // 5, which borrows, so 5 is kept. A sum that carried out also borrows here, and the two cancel
  // to 0.
  carry -= bn_sub_words(rp, tp, m->d, mtop);
  // carry is all ones when the sum was already below m.
  for (int i = 0; i < mtop; ++i) {
    rp[i] = tsrl::ct::select(carry, tp[i], rp[i]);
    // Clears the sum as it goes, before the scratch is freed.
    tp[i] = 0;
  }
  r->top = mtop;
  r->neg = 0;
  if (tp != storage) TSRL_free(tp);
  return 1;
}

int bn_mod_sub_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  const int mtop = m->top;
  if (bn_wexpand(r, mtop) == nullptr) return 0;
  BN_ULONG* rp = r->d;
  BN_ULONG borrow = at_length(a, b, mtop)
                        ? sub_words(rp, PlainReader{a->d}, PlainReader{b->d}, mtop)
                        : sub_words(rp, reader_for(a, rp), reader_for(b, rp), mtop);
  // Add m back, twice at most, under masks.
  BN_ULONG carry = 0;
  const BN_ULONG* mp = m->d;
  BN_ULONG mask = static_cast<BN_ULONG>(0) - borrow;
  for (int i = 0; i < mtop; ++i) {
    const uint64_t s = static_cast<uint64_t>(rp[i]) + (mp[i] & mask) + carry;
    rp[i] = static_cast<BN_ULONG>(s);
    carry = static_cast<BN_ULONG>(s >> kBits);
  }
  // A carry out of the first addition cancels the borrow, and the second pass then adds zero. With
  // m = 7, 2 - 5 is -3, and adding 7 carries to 4; 0 - 10 needs both passes, -3 and then 4.
  borrow -= carry;
  mask = static_cast<BN_ULONG>(0) - borrow;
  carry = 0;
  for (int i = 0; i < mtop; ++i) {
    const uint64_t s = static_cast<uint64_t>(rp[i]) + (mp[i] & mask) + carry;
    rp[i] = static_cast<BN_ULONG>(s);
    carry = static_cast<BN_ULONG>(s >> kBits);
  }
  r->top = mtop;
  r->neg = 0;
  return 1;
}

extern "C" {

int BN_nnmod(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, m)) return 0;
  // m is still needed after BN_mod has written r.
  if (r == m) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_INVALID_ARGUMENT);
  if (!BN_mod(r, a, m, ctx)) return 0;
  if (!r->neg) return 1;
  // The remainder takes the sign of a, so |m| is added: -7 mod 5 gives -2, then 3. For m = -5,
  // subtracting m does the same.
  return (m->neg ? BN_sub : BN_add)(r, r, m);
}

int BN_mod_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, b, m)) return 0;
  if (!BN_add(r, a, b)) return 0;
  return BN_nnmod(r, r, m, ctx);
}

int BN_mod_add_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  const int ret = bn_mod_add_fixed_top(r, a, b, m);
  if (ret) bn_correct_top(r);
  return ret;
}

int BN_mod_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, b, m)) return 0;
  if (!BN_sub(r, a, b)) return 0;
  return BN_nnmod(r, r, m, ctx);
}

int BN_mod_sub_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  if (r == m) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_INVALID_ARGUMENT);
  if (!BN_sub(r, a, b)) return 0;
  // One addition is enough because reduced operands give a difference above -m.
  if (r->neg) return BN_add(r, r, m);
  return 1;
}

int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, b, m)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  // The product goes to a temporary, so r may be a or b.
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  if (a == b) {
    if (!BN_sqr(t, a, ctx)) return 0;
  } else if (!BN_mul(t, a, b, ctx)) {
    return 0;
  }
  return BN_nnmod(r, t, m, ctx);
}

int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, m)) return 0;
  // Squaring into m would destroy the modulus before the reduction.
  if (r == m) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_INVALID_ARGUMENT);
  if (!BN_sqr(r, a, ctx)) return 0;
  // A square is never negative, so the plain remainder will do.
  return BN_mod(r, r, m, ctx);
}

int BN_mod_lshift1(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, m)) return 0;
  if (!BN_lshift1(r, a)) return 0;
  return BN_nnmod(r, r, m, ctx);
}

int BN_mod_lshift1_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* m) {
  if (!BN_lshift1(r, a)) return 0;
  // For a below m the double is below 2m, so one subtraction reduces it.
  if (BN_cmp(r, m) >= 0) return BN_sub(r, r, m);
  return 1;
}

int BN_mod_lshift_quick(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m) {
  if (r != a && BN_copy(r, a) == nullptr) return 0;
  while (n > 0) {
    // Shifting by k brings r to m's bit length at most, hence below 2m, and one subtraction per
    // round suffices. For m = 13, a = 3, n = 3: k = 2 gives 12, then k = 0 doubles to 24, less 13
    // is 11.
    int k = BN_num_bits(m) - BN_num_bits(r);
    if (k < 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED);
    if (k > n) k = n;
    if (k > 0) {
      if (!BN_lshift(r, r, k)) return 0;
      n -= k;
    } else {
      if (!BN_lshift1(r, r)) return 0;
      --n;
    }
    if (BN_cmp(r, m) >= 0 && !BN_sub(r, r, m)) return 0;
  }
  return 1;
}

int BN_mod_lshift(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx) {
  if (!BN_nnmod(r, a, m, ctx)) return 0;
  BIGNUM* abs_m = nullptr;
  // The quick form compares with m and subtracts it, so it needs a positive modulus; m is const,
  // so the sign is dropped on a copy.
  if (m->neg) {
    abs_m = BN_dup(m);
    if (abs_m == nullptr) return 0;
    abs_m->neg = 0;
  }
  const int ret = BN_mod_lshift_quick(r, r, n, abs_m != nullptr ? abs_m : m);
  BN_free(abs_m);
  return ret;
}

}  // extern "C"
