// DSA domain and key checks of the key-management side.
#include <memory>

#include "internal/bn.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"

namespace {

// p and q present, p within bounds, q shorter than p.
[[nodiscard]] bool dsa_precheck_params(const DSA* dsa, int* ret) {
  // The checks below start here because they go on to use p and q. *ret gets a reason on failure
  // and is left alone on success.
  if (dsa->params.p == nullptr || dsa->params.q == nullptr) {
    ERR_raise(ERR_LIB_DSA, DSA_R_BAD_FFC_PARAMETERS);
    *ret = FFC_CHECK_INVALID_P_Q_PAIR;
    return false;
  }
  if (BN_num_bits(dsa->params.p) > TESSREL_DSA_MAX_MODULUS_BITS) {
    ERR_raise(ERR_LIB_DSA, DSA_R_MODULUS_TOO_LARGE);
    *ret = FFC_CHECK_INVALID_P_Q_PAIR;
    return false;
  }
  // Compares bit lengths, not values: a 256-bit q passes with a 2048-bit p, while a q of equal
  // length is refused.
  if (BN_num_bits(dsa->params.q) >= BN_num_bits(dsa->params.p)) {
    ERR_raise(ERR_LIB_DSA, DSA_R_BAD_Q_VALUE);
    *ret = FFC_CHECK_INVALID_P_Q_PAIR;
    return false;
  }
  return true;
}

}  // namespace

int tsrl_dsa_check_params(const DSA* dsa, int checktype, int* ret) {
  if (!dsa_precheck_params(dsa, ret)) return 0;
  // A checktype of 1 asks for the simple validation; any other value runs the full one.
  if (checktype == 1)
    return tsrl_ffc_params_simple_validate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA, ret);
  return tsrl_ffc_params_full_validate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA, ret) != 0;
}

int tsrl_dsa_check_pub_key(const DSA* dsa, const BIGNUM* pub_key, int* ret) {
  // A nonzero return is not enough here: the validator also reports through *ret, which must be 0
  // as well.
  return dsa_precheck_params(dsa, ret) &&
         tsrl_ffc_validate_public_key(&dsa->params, pub_key, ret) && *ret == 0;
}

int tsrl_dsa_check_pub_key_partial(const DSA* dsa, const BIGNUM* pub_key, int* ret) {
  return dsa_precheck_params(dsa, ret) &&
         tsrl_ffc_validate_public_key_partial(&dsa->params, pub_key, ret) && *ret == 0;
}

int tsrl_dsa_check_priv_key(const DSA* dsa, const BIGNUM* priv_key, int* ret) {
  *ret = 0;
  return dsa_precheck_params(dsa, ret) &&
         tsrl_ffc_validate_private_key(dsa->params.q, priv_key, ret);
}

// Recomputes g^x mod p from the stored private key and compares it with the stored public key. In
// small numbers, p = 23, g = 4 and x = 3 give 64 mod 23 = 18, which pub_key must equal.
int tsrl_dsa_check_pairwise(const DSA* dsa) {
  int res = 0;
  if (!dsa_precheck_params(dsa, &res) || dsa->params.g == nullptr || dsa->priv_key == nullptr ||
      dsa->pub_key == nullptr)
    return 0;
  BN_CTX* ctx = BN_CTX_new_ex(dsa->libctx);
  BIGNUM* pub_key = BN_new();
  int ret = 0;
  // Allocation and arithmetic failures leave ret at 0, so they read the same as a mismatch.
  if (ctx != nullptr && pub_key != nullptr &&
      tsrl_dsa_generate_public_key(ctx, dsa, dsa->priv_key, pub_key))
    ret = BN_cmp(pub_key, dsa->pub_key) == 0;
  BN_free(pub_key);
  BN_CTX_free(ctx);
  return ret;
}
