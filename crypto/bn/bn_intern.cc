// The width-w non-adjacent form of a scalar, and the word accessors for code outside this module.
#include <cstring>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

signed char* bn_compute_wNAF(const BIGNUM* scalar, int w, size_t* ret_len) {
  if (BN_is_zero(scalar)) {
    auto* r = static_cast<signed char*>(TSRL_malloc(1));
    if (r == nullptr) return nullptr;
    r[0] = 0;
    *ret_len = 1;
    return r;
  }
  if (w <= 0 || w > 7) {  // a digit must fit a signed byte
    return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_INTERNAL_ERROR);
  }
  const int bit = 1 << w;
  const int next_bit = bit << 1;
  const int mask = next_bit - 1;
  const int sign = BN_is_negative(scalar) ? -1 : 1;
  if (scalar->d == nullptr || scalar->top == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_INTERNAL_ERROR);
  const size_t len = static_cast<size_t>(BN_num_bits(scalar));
  // At most one digit longer than the binary form.
  auto* r = static_cast<signed char*>(TSRL_malloc(len + 1));
  if (r == nullptr) return nullptr;
  auto fail = [&]() -> signed char* {
    ERR_raise(ERR_LIB_BN, ERR_R_INTERNAL_ERROR);
    TSRL_free(r);
    return nullptr;
  };
  int window_val = static_cast<int>(scalar->d[0] & static_cast<BN_ULONG>(mask));
  size_t j = 0;
  while (window_val != 0 || j + static_cast<size_t>(w) + 1 < len) {
    int digit = 0;
    if (window_val & 1) {
      if (window_val & bit) {
        digit = window_val - next_bit;
        // No further bits will enter the window: take the positive digit to stay short.
        if (j + static_cast<size_t>(w) + 1 >= len) digit = window_val & (mask >> 1);
      } else {
        digit = window_val;
      }
      if (digit <= -bit || digit >= bit || !(digit & 1)) return fail();
      window_val -= digit;
      if (window_val != 0 && window_val != next_bit && window_val != bit) return fail();
    }
    r[j++] = static_cast<signed char>(sign * digit);
    window_val >>= 1;
    window_val += bit * BN_is_bit_set(scalar, static_cast<int>(j + static_cast<size_t>(w)));
    if (window_val > next_bit) return fail();
  }
  if (j > len + 1) return fail();
  *ret_len = j;
  return r;
}

void bn_set_all_zero(BIGNUM* a) {
  for (int i = a->top; i < a->dmax; ++i) a->d[i] = 0;
}

int bn_copy_words(BN_ULONG* out, const BIGNUM* in, int size) {
  if (in->top > size) return 0;
  std::memset(out, 0, sizeof(*out) * static_cast<size_t>(size));
  if (in->d != nullptr) std::memcpy(out, in->d, sizeof(*out) * static_cast<size_t>(in->top));
  return 1;
}

void bn_set_static_words(BIGNUM* a, const BN_ULONG* words, int size) {
  // The view never writes through d: the static-data flag keeps growth and frees away.
  a->d = const_cast<BN_ULONG*>(words);
  a->dmax = a->top = size;
  a->neg = 0;
  a->flags |= BN_FLG_STATIC_DATA;
  bn_correct_top(a);
}

int bn_set_words(BIGNUM* a, const BN_ULONG* words, int num_words) {
  if (bn_wexpand(a, num_words) == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_BN_LIB);
  std::memcpy(a->d, words, sizeof(BN_ULONG) * static_cast<size_t>(num_words));
  a->top = num_words;
  bn_correct_top(a);
  return 1;
}
