// Private values of finite-field keys (SP 800-56A rev. 3 section 5.6.1.1.4: a random value of N
// bits below min(2^N, q) - 1, plus one), at a fixed word length.
#include "internal/bn.h"
#include "internal/ffc.h"

int tsrl_ffc_generate_private_key(BN_CTX* ctx, const FFC_PARAMS* params, int N, int s,
                                  BIGNUM* priv) {
  if (s == 0) return 0;
  if (N == 0) N = params->keylength != 0 ? params->keylength : 2 * s;
  const int qbits = BN_num_bits(params->q);
  if (N < 2 * s || N > qbits) return 0;

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* two_powN = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  if (m == nullptr || !BN_lshift(two_powN, BN_value_one(), N)) return 0;
  // m - 1 with m = min(2^N, q): the value is drawn below it and one added, so that it keeps
  // m's word length from its draw on (its own length would tell its top words), uniform in
  // [1, m - 1] as the testing of candidates gives.
  if (BN_copy(m, BN_cmp(two_powN, params->q) > 0 ? params->q : two_powN) == nullptr ||
      !BN_sub_word(m, 1) || !tsrl_bn_priv_rand_range_fixed_top(priv, m, 0, ctx))
    return 0;
  uint64_t carry = 1;
  for (int i = 0; i < priv->top; ++i) {
    carry += priv->d[i];
    priv->d[i] = static_cast<BN_ULONG>(carry);
    carry >>= tsrl::bn::kBits;
  }
  return 1;
}
