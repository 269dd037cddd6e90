// DSA key conversions: a duplicate restricted to a selection, and a Diffie-Hellman key over the
// same domain.
#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/scope_exit.h"
#include "tessrel/params.h"

// Fills DSA records from parameter arrays and copies them, either to another DSA key or to a DH
// key. The import calls count a change in dirty_cnt, directly or through DSA_set0_key. The copying
// calls build a new object under a scope guard that frees it on an early return, and release the
// guard just before handing the object over.
int tsrl_dsa_ffc_params_fromdata(DSA* dsa, const TSRL_PARAM* params) {
  if (!tsrl_ffc_params_fromdata(&dsa->params, params)) return 0;
  dsa->dirty_cnt++;
  return 1;
}

int tsrl_dsa_key_fromdata(DSA* dsa, const TSRL_PARAM* params, int include_private) {
  if (dsa == nullptr) return 0;
  const TSRL_PARAM* prm_priv = include_private ? TSRL_PARAM_locate_const(params, "priv") : nullptr;
  const TSRL_PARAM* prm_pub = TSRL_PARAM_locate_const(params, "pub");
  // Having neither half is a success that leaves the key untouched; a private value hidden by
  // include_private counts as absent.
  if (prm_priv == nullptr && prm_pub == nullptr) return 1;
  BIGNUM* priv_key = nullptr;
  BIGNUM* pub_key = nullptr;
  if ((prm_priv != nullptr && !TSRL_PARAM_get_BN(prm_priv, &priv_key)) ||
      (prm_pub != nullptr && !TSRL_PARAM_get_BN(prm_pub, &pub_key)) ||
      !DSA_set0_key(dsa, pub_key, priv_key)) {
    // DSA_set0_key returns 1 in every case, so this path is reached only before ownership moves
    // and both numbers are still local.
    BN_clear_free(priv_key);
    BN_free(pub_key);
    return 0;
  }
  return 1;
}

DSA* tsrl_dsa_dup(const DSA* dsa, int selection) {
  if (tsrl_dsa_is_foreign(dsa)) return nullptr;
  DSA* dupkey = tsrl_dsa_new(dsa->libctx);
  if (dupkey == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { DSA_free(dupkey); });
  const bool domain = (selection & FFC_SELECT_DOMAIN_PARAMETERS) != 0;
  if (domain && !tsrl_ffc_params_copy(&dupkey->params, &dsa->params)) return nullptr;
  dupkey->flags = dsa->flags;
  if ((selection & FFC_SELECT_PUBLIC_KEY) != 0) {
    // A key half needs its domain, so selecting one alone fails; a selected half that the source
    // does not have is skipped.
    if (!domain) return nullptr;
    if (dsa->pub_key != nullptr && (dupkey->pub_key = BN_dup(dsa->pub_key)) == nullptr)
      return nullptr;
  }
  if ((selection & FFC_SELECT_PRIVATE_KEY) != 0) {
    if (!domain) return nullptr;
    if (dsa->priv_key != nullptr && (dupkey->priv_key = BN_dup(dsa->priv_key)) == nullptr)
      return nullptr;
  }
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_DSA, &dupkey->ex_data, &dsa->ex_data)) return nullptr;
  fail.release();
  return dupkey;
}

extern "C" DH* DSA_dup_DH(const DSA* r) {
  if (r == nullptr) return nullptr;
  DH* ret = DH_new();
  if (ret == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { DH_free(ret); });
  if (!tsrl_ffc_params_copy(tsrl_dh_get0_params(ret), &r->params)) return nullptr;
  if (r->pub_key != nullptr) {
    BIGNUM* pub_key = BN_dup(r->pub_key);
    BIGNUM* priv_key = nullptr;
    if (pub_key == nullptr ||
        (r->priv_key != nullptr && (priv_key = BN_dup(r->priv_key)) == nullptr)) {
      BN_free(pub_key);
      return nullptr;
    }
    (void)DH_set0_key(ret, pub_key, priv_key);
  } else if (r->priv_key != nullptr) {
    // A private value without its public one is not carried over; the whole conversion fails
    // instead.
    return nullptr;
  }
  fail.release();
  return ret;
}
