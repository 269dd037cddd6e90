// Private values of finite-field keys (SP 800-56A rev. 3 section 5.6.1.1.4: a random value of N
// bits below min(2^N, q), plus one).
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
  // m = min(2^N, q)
  m = BN_cmp(two_powN, params->q) > 0 ? params->q : two_powN;
  do {
    if (!BN_priv_rand_range_ex(priv, two_powN, 0, ctx) || !BN_add_word(priv, 1)) return 0;
  } while (BN_cmp(priv, m) >= 0);
  return 1;
}
