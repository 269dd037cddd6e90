// Validation of a held finite-field domain: the simple form checks the (L, N) pair and g; the full
// form re-derives p and q from the seed, or without a seed tests them for primality.
#include "internal/bn.h"
#include "internal/ffc.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"

namespace {

// The record's own verification: FIPS 186-2 for a legacy domain, else FIPS 186-4.
int verify_as_generated(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params, int type, int* res) {
  if ((params->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY) != 0)
    return tsrl_ffc_params_FIPS186_2_validate(libctx, params, type, res, nullptr);
  return tsrl_ffc_params_FIPS186_4_validate(libctx, params, type, res, nullptr);
}

}  // namespace

int tsrl_ffc_params_simple_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params, int paramstype,
                                    int* res) {
  if (params == nullptr) return 0;
  int local = 0;
  if (res == nullptr) res = &local;
  FFC_PARAMS copy;
  tsrl_ffc_params_init(&copy);
  int ret = 0;
  if (tsrl_ffc_params_copy(&copy, params)) {
    copy.flags = FFC_PARAM_FLAG_VALIDATE_G | (params->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY);
    copy.gindex = -1;
    ret = verify_as_generated(libctx, &copy, paramstype, res);
    if (ret == FFC_PARAM_RET_STATUS_FAILED && (*res & FFC_ERROR_NOT_SUITABLE_GENERATOR) != 0)
      ERR_raise(ERR_LIB_DH, DH_R_NOT_SUITABLE_GENERATOR);
  }
  tsrl_ffc_params_cleanup(&copy);
  return ret != FFC_PARAM_RET_STATUS_FAILED;
}

int tsrl_ffc_params_full_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params, int paramstype,
                                  int* res) {
  if (params == nullptr) return 0;
  int local = 0;
  if (res == nullptr) res = &local;
  if (params->seed != nullptr) return verify_as_generated(libctx, params, paramstype, res);
  if (!tsrl_ffc_params_simple_validate(libctx, params, paramstype, res)) return 0;
  BN_CTX* ctx = BN_CTX_new_ex(libctx);
  if (ctx == nullptr) return 0;
  int ret = 0;
  if (BN_check_prime(params->q, ctx, nullptr) != 1) {
    ERR_raise(ERR_LIB_DSA, DSA_R_Q_NOT_PRIME);
  } else if (BN_check_prime(params->p, ctx, nullptr) != 1) {
    ERR_raise(ERR_LIB_DSA, DSA_R_P_NOT_PRIME);
  } else {
    ret = 1;
  }
  BN_CTX_free(ctx);
  return ret;
}
