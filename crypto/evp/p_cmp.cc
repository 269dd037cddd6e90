// Keys across key managements: the export of a key into a target key management (kept in the
// key's operation cache), key and parameter comparison, and the copy of domain parameters.
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/objects.h"

void* evp_pkey_export_to_provider(EVP_PKEY* pk, TSRL_LIB_CTX* libctx, EVP_KEYMGMT** keymgmt,
                                  const char* propquery) {
  // Only provider keys can be exported: a legacy key object needs its per-type export method.
  if (pk == nullptr || pk->keydata == nullptr) return nullptr;
  EVP_KEYMGMT* target = nullptr;
  EVP_KEYMGMT* fetched = nullptr;
  if (keymgmt != nullptr) {
    target = *keymgmt;
    *keymgmt = nullptr;
  }
  if (target == nullptr) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(libctx, pk, propquery);
    if (ctx != nullptr) {
      target = fetched = ctx->keymgmt;
      ctx->keymgmt = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    if (target == nullptr) return nullptr;
  }
  void* keydata = evp_keymgmt_util_export_to_provider(pk, target, EVP_SEL_ALL);
  if (keydata != nullptr && keymgmt != nullptr) {
    *keymgmt = target;
    fetched = nullptr;  // handed to the caller with its reference
  }
  EVP_KEYMGMT_free(fetched);
  return keydata;
}

int evp_pkey_cmp_any(const EVP_PKEY* a, const EVP_PKEY* b, int selection) {
  auto* pa = const_cast<EVP_PKEY*>(a);
  auto* pb = const_cast<EVP_PKEY*>(b);
  if (a->keymgmt != nullptr && b->keymgmt != nullptr)
    return evp_keymgmt_util_match(pa, pb, selection);
  // One side is a legacy key: it must be of the provider key's type.
  const EVP_PKEY* legacy = a->keymgmt == nullptr ? a : b;
  const EVP_PKEY* provided = a->keymgmt == nullptr ? b : a;
  if (legacy->type != EVP_PKEY_NONE &&
      !EVP_KEYMGMT_is_a(provided->keymgmt, OBJ_nid2sn(legacy->type)))
    return -1;
  EVP_KEYMGMT* km1 = a->keymgmt;
  EVP_KEYMGMT* km2 = b->keymgmt;
  void* kd1 = a->keydata;
  void* kd2 = b->keydata;
  bool exported = false;
  if (km2 != nullptr && km2->match != nullptr) {
    EVP_KEYMGMT* t = km2;
    km1 = nullptr;
    if ((kd1 = evp_pkey_export_to_provider(pa, nullptr, &t, nullptr)) != nullptr) {
      km1 = t;
      exported = true;
    }
  }
  if (!exported && km1 != nullptr && km1->match != nullptr) {
    EVP_KEYMGMT* t = km1;
    km2 = nullptr;
    if ((kd2 = evp_pkey_export_to_provider(pb, nullptr, &t, nullptr)) != nullptr) km2 = t;
  }
  if (km1 == nullptr || km1 != km2) return -2;
  return evp_keymgmt_match(km1, kd1, kd2, selection);
}

extern "C" {

int EVP_PKEY_eq(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  if (a->keymgmt != nullptr || b->keymgmt != nullptr) {
    auto* pa = const_cast<EVP_PKEY*>(a);
    auto* pb = const_cast<EVP_PKEY*>(b);
    const bool both_public = evp_keymgmt_util_has(pa, EVP_SEL_PUBLIC) == 1 &&
                             evp_keymgmt_util_has(pb, EVP_SEL_PUBLIC) == 1;
    return evp_pkey_cmp_any(a, b,
                            EVP_SEL_DOMAIN | (both_public ? EVP_SEL_PUBLIC : EVP_SEL_KEYPAIR));
  }
  // Two legacy keys compare through their per-type method.
  if (a->type != b->type) return -1;
  return -2;
}

int EVP_PKEY_cmp(const EVP_PKEY* a, const EVP_PKEY* b) { return EVP_PKEY_eq(a, b); }

int EVP_PKEY_parameters_eq(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->keymgmt != nullptr || b->keymgmt != nullptr) return evp_pkey_cmp_any(a, b, EVP_SEL_DOMAIN);
  if (a->type != b->type) return -1;
  return -2;
}

int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  return EVP_PKEY_parameters_eq(a, b);
}

int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  auto* src = const_cast<EVP_PKEY*>(from);
  if (evp_pkey_is_blank(to)) {
    if (evp_pkey_is_legacy(from)) {
      if (!EVP_PKEY_set_type(to, from->type)) return 0;
    } else if (from->keymgmt == nullptr || !EVP_PKEY_set_type_by_keymgmt(to, from->keymgmt)) {
      return 0;
    }
  } else if (evp_pkey_is_legacy(to) && to->type != from->type) {
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
  }
  if (EVP_PKEY_missing_parameters(from)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS);
  if (!EVP_PKEY_missing_parameters(to)) {
    if (EVP_PKEY_parameters_eq(to, from) == 1) return 1;
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS);
  }
  if (evp_pkey_is_provided(to) && evp_pkey_is_provided(from))
    return evp_keymgmt_util_copy(to, src, EVP_SEL_DOMAIN);
  if (evp_pkey_is_provided(to) && to->keydata == nullptr) {
    EVP_KEYMGMT* target = to->keymgmt;
    void* from_keydata = evp_pkey_export_to_provider(src, nullptr, &target, nullptr);
    if (from_keydata == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
    to->keydata = evp_keymgmt_dup(to->keymgmt, from_keydata, EVP_SEL_DOMAIN);
    return to->keydata != nullptr;
  }
  // Parameters of legacy keys are copied by their per-type method.
  return 0;
}

}  // extern "C"
