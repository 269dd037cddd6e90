// The key-management engine of the finite-field key types (DH, DHX and DSA): one set of
// operations over a key type's traits. The engine owns what the tables share: creation, the
// presence and match tests, import and export by selection, the parameter lists by index, the
// size getters, the checks in their order, load, dup, and the generation context with the
// FIPS 186 evidence (seed, gindex, pcounter, h, digest) every FFC generation takes. The traits
// give the key type's own routines and the places where the tables differ, named beside each.
//
// A traits type T has:
//   using Key;  static constexpr FfcAccess<Key> kAccess;
//   static Key* new_key(TSRL_LIB_CTX*);  static void free_key(Key*);  static Key* dup(key, sel);
//   static int bits/security_bits/size(const Key*);
//   static int params_fromdata(Key*, params);  static int key_fromdata(Key*, params, priv);
//   static int params_todata(Key*, bld, params);  static int key_todata(Key*, bld, params, priv);
//   static int get_own(Key*, params) (the getters of its own, after the sizes);
//   static int check_domain(const Key*, checktype);  check_pub/check_priv(const Key*, value);
//   static int check_pairwise(const Key*);
//   static bool loadable(const Key*) (which references load takes);
//   static constexpr int kDefaultGenType;
//   static constexpr TSRL_PARAM kDomainTypes[], kKeyTypes[], kAllTypes[], kGettable[].
#pragma once

#include "internal/builtin_providers.h"
#include "internal/ffc.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider_ctx.h"
#include "internal/secret_buf.h"
#include "providers/implementations/keymgmt/keymgmt_common.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace tsrl::keymgmt {

inline constexpr int kFfcKeyParts = kKeymgmtKeypair | kKeymgmtDomain;

// The generation context of every FFC table; a record of the library allocator
// (tsrl::new_record), so that the seed is wiped and the names freed with it.
struct FfcGenCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  int selection = 0;
  FFC_PARAMS* ffc_params = nullptr;  // borrowed from the template key
  size_t pbits = 2048;
  size_t qbits = 224;
  tsrl::SecretBuf seed;
  int gindex = -1;
  int pcounter = -1;
  int hindex = 0;
  int gen_type = 0;
  char* mdname = nullptr;
  char* mdprops = nullptr;
  PROV_GEN_PROGRESS progress = {};
  // DH and DHX only: the named group (0: none), the safe-prime generator, the private-value
  // length (0: chosen by the group) and the subtype stamped on the key.
  int group_nid = 0;
  int generator = 2;
  int priv_len = 0;
  int dh_type = 0;

  FfcGenCtx() = default;
  FfcGenCtx(const FfcGenCtx&) = delete;
  FfcGenCtx& operator=(const FfcGenCtx&) = delete;
  ~FfcGenCtx() {
    TSRL_free(mdname);
    TSRL_free(mdprops);
  }
};

inline const char* ffc_utf8_of(const TSRL_PARAM* p) {
  return p->data_type == TSRL_PARAM_UTF8_STRING ? static_cast<const char*>(p->data) : nullptr;
}

[[nodiscard]] inline bool ffc_replace_string(char** dst, const TSRL_PARAM* p) {
  const char* s = ffc_utf8_of(p);
  char* copy = s != nullptr ? TSRL_strdup(s) : nullptr;
  if (copy == nullptr) return false;
  TSRL_free(*dst);
  *dst = copy;
  return true;
}

// The generation type named by "type" through lookup (-1: no such type), stored in the context;
// false when the parameter names none, for the caller to report under its own name.
[[nodiscard]] inline bool ffc_gen_set_type(FfcGenCtx* gctx, const TSRL_PARAM params[],
                                           int (*lookup)(const char* name, int dh_type)) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "type");
  if (p == nullptr) return true;
  const char* name = ffc_utf8_of(p);
  const int type = name != nullptr ? lookup(name, gctx->dh_type) : -1;
  if (type < 0) return false;
  gctx->gen_type = type;
  return true;
}

// The FIPS 186 evidence and sizes of a generation: "gindex", "pcounter", "hindex", "seed"
// (wiped when replaced; an empty one clears it), "qbits", "digest" and "properties".
[[nodiscard]] inline bool ffc_gen_set_evidence(FfcGenCtx* gctx, const TSRL_PARAM params[]) {
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "gindex"))
    if (!TSRL_PARAM_get_int(p, &gctx->gindex)) return false;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pcounter"))
    if (!TSRL_PARAM_get_int(p, &gctx->pcounter)) return false;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "hindex"))
    if (!TSRL_PARAM_get_int(p, &gctx->hindex)) return false;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "seed")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return false;
    gctx->seed.reset();
    if (p->data != nullptr && p->data_size != 0 && !gctx->seed.assign(p->data, p->data_size))
      return false;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "qbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->qbits)) return false;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest"))
    if (!ffc_replace_string(&gctx->mdname, p)) return false;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties"))
    if (!ffc_replace_string(&gctx->mdprops, p)) return false;
  return true;
}

// The template's domain and the evidence into a new key's domain before its generation. DH sets
// the seed also when none is stored, clearing one the template brought; DSA keeps the
// template's seed then.
[[nodiscard]] inline bool ffc_gen_apply_evidence(const FfcGenCtx* gctx, FFC_PARAMS* ffc,
                                                 bool seed_always) {
  if (gctx->ffc_params != nullptr && !tsrl_ffc_params_copy(ffc, gctx->ffc_params)) return false;
  if ((seed_always || gctx->seed.held()) &&
      !tsrl_ffc_params_set_seed(ffc, gctx->seed.data(), gctx->seed.size()))
    return false;
  if (gctx->gindex != -1) {
    tsrl_ffc_params_set_gindex(ffc, gctx->gindex);
    if (gctx->pcounter != -1) tsrl_ffc_params_set_pcounter(ffc, gctx->pcounter);
  } else if (gctx->hindex != 0) {
    tsrl_ffc_params_set_h(ffc, gctx->hindex);
  }
  return gctx->mdname == nullptr ||
         tsrl_prov_ffc_set_digest(ffc, gctx->libctx, gctx->mdname, gctx->mdprops);
}

// Runs fill(gencb) with a progress record reporting to the caller's callback; the record is
// always freed.
template <typename Fill>
[[nodiscard]] bool ffc_gen_with_progress(FfcGenCtx* gctx, TSRL_CALLBACK* cb, void* cbarg,
                                         Fill&& fill) {
  gctx->progress = {cb, cbarg};
  BN_GENCB* gencb = tsrl_prov_gencb_new(&gctx->progress);
  const bool ok = fill(gencb);
  BN_GENCB_free(gencb);
  return ok;
}

template <typename T>
struct FfcKeymgmt {
  using Key = typename T::Key;

  static Key* key_of(const void* keydata) { return static_cast<Key*>(const_cast<void*>(keydata)); }

  static void* newdata(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    return T::new_key(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)));
  }

  static void freedata(void* keydata) { T::free_key(key_of(keydata)); }

  static int has(const void* keydata, int selection) {
    if (!tsrl_prov_is_running() || keydata == nullptr) return 0;
    return ffc_has(T::kAccess, key_of(keydata), selection);
  }

  static int match(const void* keydata1, const void* keydata2, int selection) {
    if (!tsrl_prov_is_running()) return 0;
    return ffc_match(T::kAccess, key_of(keydata1), key_of(keydata2), selection);
  }

  // The domain is read whatever the selection: key values mean nothing without it.
  static int import(void* keydata, int selection, const TSRL_PARAM params[]) {
    Key* key = key_of(keydata);
    if (!tsrl_prov_is_running() || key == nullptr || (selection & kFfcKeyParts) == 0) return 0;
    if (!T::params_fromdata(key, params)) return 0;
    if ((selection & kKeymgmtKeypair) != 0)
      return T::key_fromdata(key, params, (selection & kKeymgmtPrivate) != 0);
    return 1;
  }

  static int export_key(void* keydata, int selection, TSRL_CALLBACK* param_cb, void* cbarg) {
    Key* key = key_of(keydata);
    if (!tsrl_prov_is_running() || key == nullptr || (selection & kFfcKeyParts) == 0) return 0;
    return export_built(
        [&](TSRL_PARAM_BLD* bld) {
          if ((selection & kKeymgmtAllParams) != 0 && !T::params_todata(key, bld, nullptr))
            return false;
          return (selection & kKeymgmtKeypair) == 0 ||
                 T::key_todata(key, bld, nullptr, (selection & kKeymgmtPrivate) != 0);
        },
        param_cb, cbarg);
  }

  // By index: a key part adds 2, the domain or other parameters 1.
  static const TSRL_PARAM* imexport_types(int selection) {
    int index = 0;
    if ((selection & kKeymgmtKeypair) != 0) index += 2;
    if ((selection & kKeymgmtAllParams) != 0) index += 1;
    constexpr const TSRL_PARAM* kByIndex[] = {nullptr, T::kDomainTypes, T::kKeyTypes, T::kAllTypes};
    return kByIndex[index];
  }

  static const TSRL_PARAM* gettable_params(void*) { return T::kGettable; }

  static int get_params(void* keydata, TSRL_PARAM params[]) {
    Key* key = key_of(keydata);
    TSRL_PARAM* p;
    if ((p = TSRL_PARAM_locate(params, "bits")) != nullptr && !TSRL_PARAM_set_int(p, T::bits(key)))
      return 0;
    if ((p = TSRL_PARAM_locate(params, "security-bits")) != nullptr &&
        !TSRL_PARAM_set_int(p, T::security_bits(key)))
      return 0;
    if ((p = TSRL_PARAM_locate(params, "max-size")) != nullptr &&
        !TSRL_PARAM_set_int(p, T::size(key)))
      return 0;
    return T::get_own(key, params) && T::params_todata(key, nullptr, params) &&
           T::key_todata(key, nullptr, params, 1);
  }

  // The domain first; each later check only while all so far passed.
  static int validate(const void* keydata, int selection, int checktype) {
    const Key* key = key_of(keydata);
    if (!tsrl_prov_is_running()) return 0;
    if ((selection & kFfcKeyParts) == 0) return 1;
    const BIGNUM *pub, *priv;
    T::kAccess.get0_key(key, &pub, &priv);
    int ok = 1;
    if ((selection & kKeymgmtDomain) != 0) ok = T::check_domain(key, checktype);
    if (ok && (selection & kKeymgmtPublic) != 0) ok = pub != nullptr && T::check_pub(key, pub);
    if (ok && (selection & kKeymgmtPrivate) != 0) ok = priv != nullptr && T::check_priv(key, priv);
    if (ok && (selection & kKeymgmtKeypair) == kKeymgmtKeypair) ok = T::check_pairwise(key);
    return ok;
  }

  // The reference is taken over (set to null) when the table takes its key.
  static void* load(const void* reference, size_t reference_sz) {
    if (!tsrl_prov_is_running() || reference_sz != sizeof(Key*)) return nullptr;
    Key** slot = static_cast<Key**>(const_cast<void*>(reference));
    Key* key = *slot;
    if (!T::loadable(key)) return nullptr;
    *slot = nullptr;
    return key;
  }

  static void* dup(const void* keydata, int selection) {
    if (!tsrl_prov_is_running()) return nullptr;
    return T::dup(key_of(keydata), selection);
  }

  // The context with the defaults, its subtype and the table's own setter applied; null when the
  // selection asks for no part or the setter refuses.
  static FfcGenCtx* gen_new(void* provctx, int selection, const TSRL_PARAM params[], int dh_type,
                            int (*set)(void*, const TSRL_PARAM[])) {
    if (!tsrl_prov_is_running() || (selection & kFfcKeyParts) == 0) return nullptr;
    FfcGenCtx* gctx = tsrl::new_record<FfcGenCtx>();
    if (gctx == nullptr) return nullptr;
    gctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
    gctx->selection = selection;
    gctx->gen_type = T::kDefaultGenType;
    gctx->dh_type = dh_type;
    if (!set(gctx, params)) {
      tsrl::free_record(gctx);
      return nullptr;
    }
    return gctx;
  }

  static int gen_set_template(void* genctx, void* templ) {
    auto* gctx = static_cast<FfcGenCtx*>(genctx);
    if (!tsrl_prov_is_running() || gctx == nullptr || templ == nullptr) return 0;
    gctx->ffc_params = T::kAccess.get0_params(static_cast<Key*>(templ));
    return 1;
  }

  static void gen_cleanup(void* genctx) { tsrl::free_record(static_cast<FfcGenCtx*>(genctx)); }
};

}  // namespace tsrl::keymgmt

// The operations every FFC table has, from the engine E and the table's gen G.
#define TSRL_FFC_KEYMGMT_COMMON(E, G)                                         \
  TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, E::gen_set_template),   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN, G),                              \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, E::gen_cleanup),         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_FREE, E::freedata),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GET_PARAMS, E::get_params),           \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, E::gettable_params), \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_HAS, E::has),                         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_VALIDATE, E::validate),               \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_MATCH, E::match),                     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT, E::import),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, E::imexport_types),     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT, E::export_key),               \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, E::imexport_types),     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_DUP, E::dup)
