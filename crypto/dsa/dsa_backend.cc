// DSA key conversions: a duplicate restricted to a selection, and a Diffie-Hellman key over the
// same domain.
#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/scope_exit.h"

DSA* tsrl_dsa_dup(const DSA* dsa, int selection) {
  if (tsrl_dsa_is_foreign(dsa)) return nullptr;
  DSA* dupkey = tsrl_dsa_new(dsa->libctx);
  if (dupkey == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { DSA_free(dupkey); });
  const bool domain = (selection & FFC_SELECT_DOMAIN_PARAMETERS) != 0;
  if (domain && !tsrl_ffc_params_copy(&dupkey->params, &dsa->params)) return nullptr;
  dupkey->flags = dsa->flags;
  if ((selection & FFC_SELECT_PUBLIC_KEY) != 0) {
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
    return nullptr;
  }
  fail.release();
  return ret;
}
