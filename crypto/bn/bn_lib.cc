// The number record: creation, growth, copies, flags, bit operations and comparisons.
#include <climits>
#include <cstring>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "tessrel/err.h"

using tsrl::bn::int_neg_mask;
using tsrl::bn::kBits;
using tsrl::bn::kMask;
using tsrl::bn::lt_mask;
using tsrl::bn::nonzero_mask;

namespace {

// Manages the storage and basic state of big numbers. A number keeps its magnitude in d, lowest
// word first, with top words in use, dmax allocated and the sign in neg. Growth goes through
// bn_expand2, which moves the words to a larger zeroed block; the flags decide which heap serves
// it and whether the words may be grown or freed at all. Normalising with bn_correct_top strips
// zero words from the top, and the comparisons and zero tests depend on that. With the
// constant-time flag set, copying, bit counting and unsigned comparison take paths that avoid
// branching on word values.
constexpr BN_ULONG kOneWord[1] = {1};
// Never written: the static-data flag keeps every operation from growing or freeing it.
const BIGNUM kValueOne = {const_cast<BN_ULONG*>(kOneWord), 1, 1, 0, BN_FLG_STATIC_DATA};

// Borrowed words are left alone. Secure words are cleared whatever wipe says, and the size is
// taken from dmax, so words above top are covered too.
void release_words(BIGNUM* a, bool wipe) {
  if (a->d == nullptr || (a->flags & BN_FLG_STATIC_DATA)) return;
  const size_t bytes = static_cast<size_t>(a->dmax) * sizeof(BN_ULONG);
  if (a->flags & BN_FLG_SECURE)
    CRYPTO_secure_clear_free(a->d, bytes, __FILE__, __LINE__);
  else if (wipe)
    TSRL_clear_free(a->d, bytes);
  else
    TSRL_free(a->d);
}

BN_ULONG* bn_expand_internal(const BIGNUM* b, int words) {
  if (words > tsrl::bn::kMaxWords) return TSRL_FAIL(nullptr, ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG);
  if (b->flags & BN_FLG_STATIC_DATA)
    return TSRL_FAIL(nullptr, ERR_LIB_BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
  const size_t bytes = static_cast<size_t>(words) * sizeof(BN_ULONG);
  void* p = (b->flags & BN_FLG_SECURE) ? CRYPTO_secure_zalloc(bytes, __FILE__, __LINE__)
                                       : TSRL_zalloc(bytes);
  auto* a = static_cast<BN_ULONG*>(p);
  if (a == nullptr) return nullptr;
  // Only the words in use are carried over; the rest of the new block stays zero from the
  // allocation.
  if (b->top > 0) std::memcpy(a, b->d, static_cast<size_t>(b->top) * sizeof(BN_ULONG));
  return a;
}

struct TuningParams {
  int bits[4];
  int values[4];
};
TSRL_OPENER_STATIC(TuningParams, g_bn_params, TuningParams{{0, 0, 0, 0}, {8, 8, 8, 8}});

}  // namespace

void bn_init(BIGNUM* a) { *a = BIGNUM{nullptr, 0, 0, 0, 0}; }

// Never shrinks, and a request that already fits succeeds even on static data. The old block is
// released only after the new one is ready, so on failure b is unchanged.
BIGNUM* bn_expand2(BIGNUM* b, int words) {
  if (words <= b->dmax) return b;
  BN_ULONG* a = bn_expand_internal(b, words);
  if (a == nullptr) return nullptr;
  release_words(b, true);
  b->d = a;
  b->dmax = words;
  return b;
}

BIGNUM* bn_wexpand(BIGNUM* a, int words) { return bn_expand2(a, words); }

BIGNUM* bn_expand(BIGNUM* a, int bits) {
  // Keeps the rounding below from overflowing. It rounds up to whole words: 33 bits give (33 + 31)
  // / 32 = 2.
  if (bits > INT_MAX - (kBits - 1)) return nullptr;
  return bn_expand2(a, (bits + kBits - 1) / kBits);
}

// Restores the normal form: the top word in use is nonzero, and zero has top 0 and no sign. Code
// that lowers or clears high words must call this before the number is compared or tested for
// zero.
void bn_correct_top(BIGNUM* a) {
  int top = a->top;
  while (top > 0 && a->d[top - 1] == 0) --top;
  a->top = top;
  if (top == 0) a->neg = 0;
}

// Visits every allocated word: the new length reveals nothing beyond itself.
void bn_correct_top_consttime(BIGNUM* a) {
  unsigned top = 0;
  const unsigned old_top = static_cast<unsigned>(a->top);
  for (int j = 0; j < a->dmax; ++j) {
    // Words at or above the old top may hold leftovers, so the mask keeps them from counting. The
    // last nonzero word below it sets top, as later picks replace earlier ones.
    const unsigned below_top = lt_mask(static_cast<BN_ULONG>(j), old_top);
    const unsigned nz = nonzero_mask(a->d[j]) & below_top;
    top = tsrl::ct::select(nz, static_cast<unsigned>(j) + 1, top);
  }
  a->top = static_cast<int>(top);
  const unsigned zero = ~nonzero_mask(top);
  // Clears the sign of a zero result without a branch.
  a->neg = static_cast<int>(static_cast<unsigned>(a->neg) & ~zero);
}

// Collects all differences into one word, so zero words at the top are accepted and the place of a
// mismatch does not affect the running time. A number with top 0 gives 0, even for w = 0.
int tsrl_bn_is_word_fixed_top(const BIGNUM* a, BN_ULONG w) {
  if (a->neg || a->top == 0) return 0;
  BN_ULONG diff = a->d[0] ^ w;
  for (int i = 1; i < a->top; ++i) diff |= a->d[i];
  return static_cast<int>(~nonzero_mask(diff) & 1);
}

// Keeps the low n bits without normalising. For n = 40, w = 1 and b = 8: top becomes 2 and word 1
// keeps its low 8 bits. Returns 0 and changes nothing when word n / 32 is not in use.
int tsrl_bn_mask_bits_fixed_top(BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int w = n / kBits;
  const int b = n % kBits;
  if (w >= a->top) return 0;
  if (b == 0) {
    a->top = w;
  } else {
    a->top = w + 1;
    a->d[w] &= ~(kMask << b);
  }
  return 1;
}

extern "C" {

BIGNUM* BN_new(void) {
  // A zeroed record is already a valid 0 with no words; storage comes with the first growth.
  auto* a = static_cast<BIGNUM*>(TSRL_zalloc(sizeof(BIGNUM)));
  if (a == nullptr) return nullptr;
  a->flags = BN_FLG_MALLOCED;
  return a;
}

BIGNUM* BN_secure_new(void) {
  BIGNUM* a = BN_new();
  // The flag must be set before any growth, since it selects the heap both for allocating and for
  // freeing the words.
  if (a != nullptr) a->flags |= BN_FLG_SECURE;
  return a;
}

void BN_free(BIGNUM* a) {
  if (a == nullptr) return;
  release_words(a, false);
  // Only a record that came from BN_new is freed; for others just the words go.
  if (a->flags & BN_FLG_MALLOCED) TSRL_free(a);
}

void BN_clear_free(BIGNUM* a) {
  if (a == nullptr) return;
  release_words(a, true);
  if (a->flags & BN_FLG_MALLOCED) TSRL_clear_free(a, sizeof(*a));
}

void BN_clear(BIGNUM* a) {
  if (a == nullptr) return;
  // Wipes the full allocation but keeps it for reuse.
  if (a->d != nullptr) TESSREL_cleanse(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  a->top = 0;
  a->neg = 0;
}

// Leaves the old words in place, so code that later raises top must fill the words it takes in, as
// BN_set_bit does.
void BN_zero(BIGNUM* a) {
  if (a == nullptr) return;
  a->top = 0;
  a->neg = 0;
}

BIGNUM* BN_copy(BIGNUM* a, const BIGNUM* b) {
  if (a == nullptr || b == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (a == b) return a;
  // With the constant-time flag the whole allocation is copied, so the amount of work does not
  // depend on top. The flags of a are not changed.
  const int words = (b->flags & BN_FLG_CONSTTIME) ? b->dmax : b->top;
  if (bn_wexpand(a, words) == nullptr) return nullptr;
  // By the word count alone: a fixed-width number's length stays out of the branch.
  if (words > 0) std::memcpy(a->d, b->d, static_cast<size_t>(words) * sizeof(BN_ULONG));
  a->neg = b->neg;
  a->top = b->top;
  return a;
}

BIGNUM* BN_dup(const BIGNUM* b) {
  if (b == nullptr) return nullptr;
  BIGNUM* t = (b->flags & BN_FLG_SECURE) ? BN_secure_new() : BN_new();
  if (t == nullptr) return nullptr;
  if (BN_copy(t, b) == nullptr) {
    BN_free(t);
    return nullptr;
  }
  return t;
}

void BN_swap(BIGNUM* a, BIGNUM* b) {
  const int fa = a->flags;
  const int fb = b->flags;
  BIGNUM t = *a;
  a->d = b->d;
  a->top = b->top;
  a->dmax = b->dmax;
  a->neg = b->neg;
  b->d = t.d;
  b->top = t.top;
  b->dmax = t.dmax;
  b->neg = t.neg;
  // Flags describing the words travel with them, while the malloc flag stays, because it tells how
  // the record itself was obtained.
  a->flags = (fa & BN_FLG_MALLOCED) | (fb & ~BN_FLG_MALLOCED);
  b->flags = (fb & BN_FLG_MALLOCED) | (fa & ~BN_FLG_MALLOCED);
}

// Swaps when condition is nonzero and does the same reads and writes either way. Both numbers need
// at least nwords words allocated; the d pointers and dmax stay where they are, so nwords must
// cover the words in use.
void BN_consttime_swap(BN_ULONG condition, BIGNUM* a, BIGNUM* b, int nwords) {
  const BN_ULONG mask = nonzero_mask(condition);
  const auto imask = static_cast<int>(mask);
  int t = (a->top ^ b->top) & imask;
  a->top ^= t;
  b->top ^= t;
  t = (a->neg ^ b->neg) & imask;
  a->neg ^= t;
  b->neg ^= t;
  // Only the constant-time flag moves; the storage flags must stay with their own blocks.
  t = ((a->flags ^ b->flags) & BN_FLG_CONSTTIME) & imask;
  a->flags ^= t;
  b->flags ^= t;
  for (int i = 0; i < nwords; ++i) {
    const BN_ULONG w = (a->d[i] ^ b->d[i]) & mask;
    a->d[i] ^= w;
    b->d[i] ^= w;
  }
}

// Makes dest a view that shares the words of b. The static-data flag stops dest from freeing or
// growing them, so the view is valid only while b keeps its block. Any words dest owned before are
// not released here.
void BN_with_flags(BIGNUM* dest, const BIGNUM* b, int flags) {
  dest->d = b->d;
  dest->top = b->top;
  dest->dmax = b->dmax;
  dest->neg = b->neg;
  dest->flags =
      (dest->flags & BN_FLG_MALLOCED) | (b->flags & ~BN_FLG_MALLOCED) | BN_FLG_STATIC_DATA | flags;
}

int BN_set_word(BIGNUM* a, BN_ULONG w) {
  if (tsrl::bn::missing(a)) return 0;
  if (bn_wexpand(a, 1) == nullptr) return 0;
  a->neg = 0;
  a->d[0] = w;
  a->top = w ? 1 : 0;
  return 1;
}

BN_ULONG BN_get_word(const BIGNUM* a) {
  // A number too large for one word returns all ones, which is also the answer for a one-word
  // number of that value.
  if (a->top > 1) return kMask;
  if (a->top == 1) return a->d[0];
  return 0;
}

const BIGNUM* BN_value_one(void) { return &kValueOne; }

void BN_set_negative(BIGNUM* a, int b) {
  // Zero stays unsigned, so the sign has to be set after the value.
  if (a != nullptr) a->neg = (b && a->top != 0) ? 1 : 0;
}

// A missing number is neither zero, one nor odd, and has no bits.
int BN_is_zero(const BIGNUM* a) { return a != nullptr && a->top == 0; }
int BN_is_one(const BIGNUM* a) { return BN_abs_is_word(a, 1) && !a->neg; }
int BN_is_word(const BIGNUM* a, BN_ULONG w) { return BN_abs_is_word(a, w) && (w == 0 || !a->neg); }
int BN_abs_is_word(const BIGNUM* a, BN_ULONG w) {
  if (a == nullptr) return 0;
  return (a->top == 1 && a->d[0] == w) || (w == 0 && a->top == 0);
}
int BN_is_odd(const BIGNUM* a) { return a != nullptr && a->top > 0 && (a->d[0] & 1); }
int BN_is_negative(const BIGNUM* a) { return a != nullptr && a->neg != 0; }

void BN_set_flags(BIGNUM* a, int n) { a->flags |= n; }
int BN_get_flags(const BIGNUM* a, int n) { return a->flags & n; }

// Five halving steps with masks: no branch on the word.
int BN_num_bits_word(BN_ULONG l) {
  // Counts 1 for a nonzero word, then adds each step whose upper part is nonzero and continues in
  // that part. For l = 5, steps 16, 8 and 4 add nothing, step 2 adds 2 and leaves 1, step 1 adds
  // nothing: 3 bits.
  BN_ULONG bits = nonzero_mask(l) & 1;
  for (int step = 16; step > 0; step >>= 1) {
    const BN_ULONG x = l >> step;
    const BN_ULONG mask = nonzero_mask(x);
    bits += static_cast<BN_ULONG>(step) & mask;
    l ^= (x ^ l) & mask;
  }
  return static_cast<int>(bits);
}

int BN_num_bits(const BIGNUM* a) {
  if (a == nullptr) return 0;
  const int i = a->top - 1;
  if (a->flags & BN_FLG_CONSTTIME) {
    // Every allocated word is visited; the caller has grown a to a public length.
    unsigned ret = 0;
    unsigned past_i = 0;  // all ones once j passes i
    for (int j = 0; j < a->dmax; ++j) {
      const unsigned at_i = ~nonzero_mask(static_cast<BN_ULONG>(j ^ i));
      // Words below the top one add 32 each, the top one adds its own bit length, and those above
      // add nothing.
      ret += (static_cast<unsigned>(kBits) & ~past_i & ~at_i) |
             (static_cast<unsigned>(BN_num_bits_word(a->d[j])) & at_i);
      past_i |= at_i;
    }
    // For zero, i is -1 and no word matches, so the sum is meaningless and the mask turns it into
    // 0.
    return static_cast<int>(ret & ~int_neg_mask(i));
  }
  if (i < 0) return 0;
  return i * kBits + BN_num_bits_word(a->d[i]);
}

int BN_is_bit_set(const BIGNUM* a, int n) {
  if (a == nullptr || n < 0) return 0;
  const int i = n / kBits;
  if (a->top <= i) return 0;
  return static_cast<int>((a->d[i] >> (n % kBits)) & 1);
}

int BN_set_bit(BIGNUM* a, int n) {
  if (tsrl::bn::missing(a)) return 0;
  if (n < 0) return 0;
  const int i = n / kBits;
  if (a->top <= i) {
    if (bn_wexpand(a, i + 1) == nullptr) return 0;
    // Words between the old and new top may hold stale data from a longer value.
    for (int k = a->top; k < i + 1; ++k) a->d[k] = 0;
    a->top = i + 1;
  }
  a->d[i] |= static_cast<BN_ULONG>(1) << (n % kBits);
  return 1;
}

int BN_clear_bit(BIGNUM* a, int n) {
  if (tsrl::bn::missing(a)) return 0;
  if (n < 0) return 0;
  const int i = n / kBits;
  // A bit beyond the words in use is reported as failure, although it is already clear.
  if (a->top <= i) return 0;
  a->d[i] &= ~(static_cast<BN_ULONG>(1) << (n % kBits));
  bn_correct_top(a);
  return 1;
}

int BN_mask_bits(BIGNUM* a, int n) {
  if (tsrl::bn::missing(a)) return 0;
  const int ret = tsrl_bn_mask_bits_fixed_top(a, n);
  if (ret) bn_correct_top(a);
  return ret;
}

// Compares magnitudes only; the sign of the result is meaningful, its size is not, since differing
// lengths return the difference in words.
int BN_ucmp(const BIGNUM* a, const BIGNUM* b) {
  if ((a->flags & BN_FLG_CONSTTIME) && a->top == b->top) {
    // The highest differing word decides; every word is visited.
    int res = 0;
    for (int i = 0; i < a->top; ++i) {
      const BN_ULONG t1 = a->d[i];
      const BN_ULONG t2 = b->d[i];
      const auto lt = static_cast<int>(lt_mask(t1, t2));
      const auto gt = static_cast<int>(lt_mask(t2, t1));
      // Going upward, a differing word replaces the earlier verdict and an equal one keeps it.
      res = (res & ~(lt | gt)) | (-1 & lt) | (1 & gt);
    }
    return res;
  }
  if (a->top != b->top) return a->top - b->top;
  for (int i = a->top - 1; i >= 0; --i) {
    if (a->d[i] != b->d[i]) return a->d[i] > b->d[i] ? 1 : -1;
  }
  return 0;
}

int BN_cmp(const BIGNUM* a, const BIGNUM* b) {
  // A null pointer sorts after any number, and two nulls are equal.
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    if (b != nullptr) return 1;
    return 0;
  }
  if (a->neg != b->neg) return a->neg ? -1 : 1;
  const int gt = a->neg ? -1 : 1;
  // Both signs agree here, and for negatives the larger magnitude is the smaller number, which gt
  // = -1 expresses. The length test relies on both being normalised.
  if (a->top != b->top) return a->top > b->top ? gt : -gt;
  for (int i = a->top - 1; i >= 0; --i) {
    if (a->d[i] != b->d[i]) return a->d[i] > b->d[i] ? gt : -gt;
  }
  return 0;
}

int BN_security_bits(int L, int N) {
  int secbits;
  if (L >= 15360)
    secbits = 256;
  else if (L >= 7680)
    secbits = 192;
  else if (L >= 3072)
    secbits = 128;
  else if (L >= 2048)
    secbits = 112;
  else if (L >= 1024)
    secbits = 80;
  else
    return 0;
  // N = -1 means that no subgroup size limits the strength. Otherwise half of N caps it: L = 3072
  // and N = 224 give min(128, 112) = 112, and N below 160 gives 0.
  if (N == -1) return secbits;
  const int bits = N / 2;
  if (bits < 80) return 0;
  return bits >= secbits ? secbits : bits;
}

void BN_set_params(int mult, int high, int low, int mont) {
  TuningParams& p = *g_bn_params;
  const int args[4] = {mult, high, low, mont};
  for (int k = 0; k < 4; ++k) {
    // A negative argument leaves that setting as it was; larger ones are capped at 31 so the shift
    // below stays within the word.
    if (args[k] < 0) continue;
    const int bits = args[k] > 31 ? 31 : args[k];
    p.bits[k] = bits;
    p.values[k] = static_cast<int>(static_cast<unsigned>(1) << bits);
  }
}

int BN_get_params(int which) {
  if (which < 0 || which > 3) return 0;
  return g_bn_params->bits[which];
}

// The record's fields are not filled in here, so one of the two setters must run before it is
// used.
BN_GENCB* BN_GENCB_new(void) { return static_cast<BN_GENCB*>(TSRL_malloc(sizeof(BN_GENCB))); }

void BN_GENCB_free(BN_GENCB* cb) { TSRL_free(cb); }

void BN_GENCB_set_old(BN_GENCB* gencb, void (*callback)(int, int, void*), void* cb_arg) {
  // ver records which member of cb is active: 1 for the callback without a result, 2 for the one
  // returning int. It must change together with the pointer.
  gencb->ver = 1;
  gencb->cb.cb_1 = callback;
  gencb->arg = cb_arg;
}

void BN_GENCB_set(BN_GENCB* gencb, int (*callback)(int, int, BN_GENCB*), void* cb_arg) {
  gencb->ver = 2;
  gencb->cb.cb_2 = callback;
  gencb->arg = cb_arg;
}

void* BN_GENCB_get_arg(BN_GENCB* cb) { return cb->arg; }

}  // extern "C"
