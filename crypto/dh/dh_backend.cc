// Diffie-Hellman domains and key values as typed parameters, both ways, for the key-management
// side.
#include "internal/dh.h"
#include "internal/params.h"

// Moves a DH key's domain and key values between the record and a typed parameter array, with a
// loading and a writing function for each. On loading, the domain numbers must be in place before
// the group lookup, which reads them. On writing, an unset private-value length or key value is
// left out and still counts as success.
int tsrl_dh_params_fromdata(DH* dh, const TSRL_PARAM* params) {
  if (!tsrl_ffc_params_fromdata(&dh->params, params)) return 0;
  tsrl_dh_cache_named_group(dh);
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "priv_len"); prm != nullptr) {
    int len = 0;
    if (!TSRL_PARAM_get_int(prm, &len) || !DH_set_length(dh, len)) return 0;
  }
  return 1;
}

int tsrl_dh_key_fromdata(DH* dh, const TSRL_PARAM* params, int include_private) {
  if (dh == nullptr) return 0;
  BIGNUM* priv_key = nullptr;
  BIGNUM* pub_key = nullptr;
  // Without include_private, a private value in the array is ignored, not rejected.
  const TSRL_PARAM* prm_priv = include_private ? TSRL_PARAM_locate_const(params, "priv") : nullptr;
  const TSRL_PARAM* prm_pub = TSRL_PARAM_locate_const(params, "pub");
  if ((prm_priv != nullptr && !TSRL_PARAM_get_BN(prm_priv, &priv_key)) ||
      (prm_pub != nullptr && !TSRL_PARAM_get_BN(prm_pub, &pub_key))) {
    // One value may already be allocated when the other fails, so both are released, the private
    // one with wiping.
    BN_clear_free(priv_key);
    BN_free(pub_key);
    return 0;
  }
  return DH_set0_key(dh, pub_key, priv_key);
}

int tsrl_dh_params_todata(const DH* dh, TSRL_PARAM_BLD* bld, TSRL_PARAM* params) {
  if (!tsrl_ffc_params_todata(&dh->params, bld, params)) return 0;
  return dh->length <= 0 || tsrl_param_build_set_int(bld, params, "priv_len", dh->length);
}

int tsrl_dh_key_todata(const DH* dh, TSRL_PARAM_BLD* bld, TSRL_PARAM* params, int include_private) {
  if (dh == nullptr) return 0;
  if (dh->priv_key != nullptr && include_private &&
      !tsrl_param_build_set_bn(bld, params, "priv", dh->priv_key))
    return 0;
  return dh->pub_key == nullptr || tsrl_param_build_set_bn(bld, params, "pub", dh->pub_key);
}
