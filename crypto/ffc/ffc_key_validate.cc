// Range and subgroup checks of finite-field key values (SP 800-56A rev. 3 section 5.6.2.3).
#include "internal/bn.h"
#include "internal/ffc.h"

int tsrl_ffc_validate_public_key_partial(const FFC_PARAMS* params, const BIGNUM* pub_key,
                                         int* ret) {
  *ret = 0;
  if (params == nullptr || pub_key == nullptr || params->p == nullptr) {
    *ret = FFC_ERROR_PASSED_NULL_PARAM;
    return 1;
  }
  BN_CTX* ctx = BN_CTX_new_ex(nullptr);
  if (ctx == nullptr) return 0;
  int ok = 0;
  {
    tsrl::bn::CtxFrame frame(ctx);
    BIGNUM* tmp = BN_CTX_get(ctx);
    // 2 <= y <= p - 2
    if (tmp != nullptr && BN_set_word(tmp, 1)) {
      if (BN_cmp(pub_key, tmp) <= 0) *ret |= FFC_ERROR_PUBKEY_TOO_SMALL;
      if (BN_copy(tmp, params->p) != nullptr && BN_sub_word(tmp, 1)) {
        if (BN_cmp(pub_key, tmp) >= 0) *ret |= FFC_ERROR_PUBKEY_TOO_LARGE;
        ok = 1;
      }
    }
  }
  BN_CTX_free(ctx);
  return ok;
}

int tsrl_ffc_validate_public_key(const FFC_PARAMS* params, const BIGNUM* pub_key, int* ret) {
  if (!tsrl_ffc_validate_public_key_partial(params, pub_key, ret)) return 0;
  if (*ret != 0 || params->q == nullptr) return 1;
  BN_CTX* ctx = BN_CTX_new_ex(nullptr);
  if (ctx == nullptr) return 0;
  int ok = 0;
  {
    tsrl::bn::CtxFrame frame(ctx);
    BIGNUM* tmp = BN_CTX_get(ctx);
    if (tsrl_ffc_is_safe_prime_group(params->p, params->q)) {
      // p = 2q + 1 with p and q prime: y^q = y^((p - 1) / 2) is the Legendre symbol (y | p) by
      // Euler's criterion, so y^q = 1 exactly when y is a quadratic residue, and the residues
      // are the subgroup of order q. For 2 <= y <= p - 2 the symbol is 1 or -1, never 0: the
      // same verdict as the exponentiation, for the cost of a gcd. The value is public.
      const int legendre = BN_kronecker(pub_key, params->p, ctx);
      if (legendre >= -1) {
        if (legendre != 1) *ret |= FFC_ERROR_PUBKEY_INVALID;
        ok = 1;
      }
    } else if (tmp != nullptr && BN_mod_exp(tmp, pub_key, params->q, params->p, ctx)) {
      // y^q mod p = 1: y lies in the subgroup of order q.
      if (!BN_is_one(tmp)) *ret |= FFC_ERROR_PUBKEY_INVALID;
      ok = 1;
    }
  }
  BN_CTX_free(ctx);
  return ok;
}

int tsrl_ffc_validate_private_key(const BIGNUM* upper, const BIGNUM* priv, int* ret) {
  *ret = 0;
  if (priv == nullptr || upper == nullptr) {
    *ret = FFC_ERROR_PASSED_NULL_PARAM;
    return 0;
  }
  if (BN_cmp(priv, BN_value_one()) < 0) {
    *ret |= FFC_ERROR_PRIVKEY_TOO_SMALL;
    return 0;
  }
  if (BN_cmp(priv, upper) >= 0) {
    *ret |= FFC_ERROR_PRIVKEY_TOO_LARGE;
    return 0;
  }
  return 1;
}
