// Pieces the key managements share: the export through a parameter builder, and the presence and
// match tests of the finite-field key types (DH and DSA keep the same parts under other names).
#pragma once

#include "internal/ffc.h"
#include "internal/keymgmts.h"
#include "tessrel/bn.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace tsrl::keymgmt {

// Builds the parameters with fill(builder) and hands them to the caller's callback; 0 when
// anything fails, else the callback's answer.
template <typename Fill>
int export_built(Fill&& fill, TSRL_CALLBACK* param_cb, void* cbarg) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  if (bld == nullptr) return 0;
  TSRL_PARAM* params = fill(bld) ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
  TSRL_PARAM_BLD_free(bld);
  if (params == nullptr) return 0;
  const int ok = param_cb(params, cbarg);
  TSRL_PARAM_free(params);
  return ok;
}

// The accessors of one finite-field key type.
template <typename Key>
struct FfcAccess {
  void (*get0_key)(const Key*, const BIGNUM**, const BIGNUM**);
  void (*get0_pqg)(const Key*, const BIGNUM**, const BIGNUM**, const BIGNUM**);
  FFC_PARAMS* (*get0_params)(Key*);
};

template <typename Key>
int ffc_has(const FfcAccess<Key>& access, const Key* key, int selection) {
  if ((selection & (kKeymgmtKeypair | kKeymgmtDomain)) == 0) return 1;
  const BIGNUM *pub, *priv, *p, *g;
  access.get0_key(key, &pub, &priv);
  access.get0_pqg(key, &p, nullptr, &g);
  bool ok = true;
  if ((selection & kKeymgmtPublic) != 0) ok = ok && pub != nullptr;
  if ((selection & kKeymgmtPrivate) != 0) ok = ok && priv != nullptr;
  if ((selection & kKeymgmtDomain) != 0) ok = ok && p != nullptr && g != nullptr;
  return ok ? 1 : 0;
}

// The key pair matches on the public values when both have them, else on the private ones; the
// domains match ignoring q.
template <typename Key>
int ffc_match(const FfcAccess<Key>& access, Key* key1, Key* key2, int selection) {
  int ok = 1;
  if ((selection & kKeymgmtKeypair) != 0) {
    const BIGNUM *pub1, *priv1, *pub2, *priv2;
    access.get0_key(key1, &pub1, &priv1);
    access.get0_key(key2, &pub2, &priv2);
    int key_checked = 0;
    if ((selection & kKeymgmtPublic) != 0 && pub1 != nullptr && pub2 != nullptr) {
      ok = ok && BN_cmp(pub1, pub2) == 0;
      key_checked = 1;
    } else if ((selection & kKeymgmtPrivate) != 0 && priv1 != nullptr && priv2 != nullptr) {
      ok = ok && BN_cmp(priv1, priv2) == 0;
      key_checked = 1;
    }
    ok = ok && key_checked;
  }
  if ((selection & kKeymgmtDomain) != 0)
    ok = ok && tsrl_ffc_params_cmp(access.get0_params(key1), access.get0_params(key2), 1);
  return ok;
}

}  // namespace tsrl::keymgmt
