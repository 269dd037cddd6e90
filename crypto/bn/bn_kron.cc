// The Kronecker symbol (a/b) by the binary method of Cohen, algorithm 1.4.10.
#include "internal/bn.h"

namespace {

// (-1)^((n^2-1)/8) for odd n, indexed by n mod 8.
constexpr int kTab[8] = {0, 1, 0, -1, 0, -1, 0, 1};

BN_ULONG low_word(const BIGNUM* a) { return a->top > 0 ? a->d[0] : 0; }

int lowest_set_bit(const BIGNUM* a) {
  int i = 0;
  while (!BN_is_bit_set(a, i)) ++i;
  return i;
}

}  // namespace

int BN_kronecker(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  if (B == nullptr || BN_copy(A, a) == nullptr || BN_copy(B, b) == nullptr) return -2;

  if (BN_is_zero(B)) return BN_abs_is_word(A, 1) ? 1 : 0;
  if (!BN_is_odd(A) && !BN_is_odd(B)) return 0;

  int v = lowest_set_bit(B);
  if (!BN_rshift(B, B, v)) return -2;
  int k = (v & 1) ? kTab[low_word(A) & 7] : 1;

  if (B->neg) {
    B->neg = 0;
    if (A->neg) k = -k;
  }

  for (;;) {
    if (BN_is_zero(A)) return BN_is_one(B) ? k : 0;
    v = lowest_set_bit(A);
    if (!BN_rshift(A, A, v)) return -2;
    if (v & 1) k *= kTab[low_word(B) & 7];
    // Quadratic reciprocity: negate when both A and B are 3 mod 4.
    const BN_ULONG a0 = A->neg ? ~low_word(A) : low_word(A);
    if ((a0 & low_word(B)) & 2) k = -k;
    if (!BN_nnmod(B, B, A, ctx)) return -2;
    BIGNUM* tmp = A;
    A = B;
    B = tmp;
    B->neg = 0;
  }
}
