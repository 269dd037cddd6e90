// "DSA": key management of DSA keys and their FIPS 186 domains.
#include <strings.h>

#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/param_defs.h"
#include "internal/params.h"
#include "internal/provider_ctx.h"
#include "providers/implementations/keymgmt/keymgmt_common.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

namespace pdef = tsrl::pdef;

constexpr int kDsaKeyParts = kKeymgmtKeypair | kKeymgmtDomain;

// Generation types; "default" picks by the size of p when the generation runs.
constexpr int kGenFips186_4 = 0;
constexpr int kGenFips186_2 = 1;
constexpr int kGenDefault = 2;

struct GenTypeName {
  const char* name;
  int type;
};
constexpr GenTypeName kGenTypes[] = {
    {"fips186_4", kGenFips186_4}, {"fips186_2", kGenFips186_2}, {"default", kGenDefault}};

void* dsa_newdata(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  return tsrl_dsa_new(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)));
}

void dsa_freedata(void* keydata) { DSA_free(static_cast<DSA*>(keydata)); }

constexpr tsrl::keymgmt::FfcAccess<DSA> kAccess = {DSA_get0_key, DSA_get0_pqg,
                                                   tsrl_dsa_get0_params};

int dsa_has(const void* keydata, int selection) {
  const auto* key = static_cast<const DSA*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  return tsrl::keymgmt::ffc_has(kAccess, key, selection);
}

int dsa_match(const void* keydata1, const void* keydata2, int selection) {
  if (!tsrl_prov_is_running()) return 0;
  return tsrl::keymgmt::ffc_match(kAccess, static_cast<DSA*>(const_cast<void*>(keydata1)),
                                  static_cast<DSA*>(const_cast<void*>(keydata2)), selection);
}

int dsa_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  auto* dsa = static_cast<DSA*>(keydata);
  if (!tsrl_prov_is_running() || dsa == nullptr || (selection & kDsaKeyParts) == 0) return 0;
  if (!tsrl_dsa_ffc_params_fromdata(dsa, params)) return 0;
  if ((selection & kKeymgmtKeypair) != 0)
    return tsrl_dsa_key_fromdata(dsa, params, (selection & kKeymgmtPrivate) != 0);
  return 1;
}

[[nodiscard]] int key_todata(const DSA* dsa, TSRL_PARAM_BLD* bld, TSRL_PARAM params[],
                             int include_private) {
  const BIGNUM *pub, *priv;
  DSA_get0_key(dsa, &pub, &priv);
  if (include_private && priv != nullptr && !tsrl_param_build_set_bn(bld, params, "priv", priv))
    return 0;
  return pub == nullptr || tsrl_param_build_set_bn(bld, params, "pub", pub);
}

int dsa_export(void* keydata, int selection, TSRL_CALLBACK* param_cb, void* cbarg) {
  auto* dsa = static_cast<DSA*>(keydata);
  if (!tsrl_prov_is_running() || dsa == nullptr || (selection & kDsaKeyParts) == 0) return 0;
  return tsrl::keymgmt::export_built(
      [&](TSRL_PARAM_BLD* bld) {
        if ((selection & kKeymgmtAllParams) != 0 &&
            !tsrl_ffc_params_todata(tsrl_dsa_get0_params(dsa), bld, nullptr))
          return false;
        return (selection & kKeymgmtKeypair) == 0 ||
               key_todata(dsa, bld, nullptr, (selection & kKeymgmtPrivate) != 0);
      },
      param_cb, cbarg);
}

#define TSRL_DSA_DOMAIN_PARAMS                                                         \
  pdef::bn("p"), pdef::bn("q"), pdef::bn("g"), pdef::bn("j"), pdef::integer("gindex"), \
      pdef::integer("pcounter"), pdef::integer("hindex"), pdef::octet("seed")
#define TSRL_DSA_KEY_PARAMS pdef::bn("pub"), pdef::bn("priv")

constexpr TSRL_PARAM kDomainTypes[] = {TSRL_DSA_DOMAIN_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kKeyTypes[] = {TSRL_DSA_KEY_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kAllTypes[] = {TSRL_DSA_DOMAIN_PARAMS, TSRL_DSA_KEY_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kGettable[] = {pdef::integer("bits"),
                                    pdef::integer("security-bits"),
                                    pdef::integer("max-size"),
                                    pdef::utf8("default-digest"),
                                    TSRL_DSA_DOMAIN_PARAMS,
                                    TSRL_DSA_KEY_PARAMS,
                                    pdef::kEnd};
constexpr TSRL_PARAM kGenSettable[] = {pdef::utf8("type"),       pdef::size("pbits"),
                                       pdef::size("qbits"),      pdef::utf8("digest"),
                                       pdef::utf8("properties"), pdef::integer("gindex"),
                                       pdef::octet("seed"),      pdef::integer("pcounter"),
                                       pdef::integer("hindex"),  pdef::kEnd};
constexpr TSRL_PARAM kGenGettable[] = {pdef::kEnd};
#undef TSRL_DSA_DOMAIN_PARAMS
#undef TSRL_DSA_KEY_PARAMS

const TSRL_PARAM* dsa_imexport_types(int selection) {
  int index = 0;
  if ((selection & kKeymgmtKeypair) != 0) index += 2;
  if ((selection & kKeymgmtAllParams) != 0) index += 1;
  constexpr const TSRL_PARAM* kByIndex[] = {nullptr, kDomainTypes, kKeyTypes, kAllTypes};
  return kByIndex[index];
}

const TSRL_PARAM* dsa_gettable_params(void*) { return kGettable; }

int dsa_get_params(void* keydata, TSRL_PARAM params[]) {
  auto* dsa = static_cast<DSA*>(keydata);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "bits")) != nullptr && !TSRL_PARAM_set_int(p, DSA_bits(dsa)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "security-bits")) != nullptr &&
      !TSRL_PARAM_set_int(p, DSA_security_bits(dsa)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "max-size")) != nullptr &&
      !TSRL_PARAM_set_int(p, DSA_size(dsa)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "default-digest")) != nullptr &&
      !TSRL_PARAM_set_utf8_string(p, "SHA256"))
    return 0;
  return tsrl_ffc_params_todata(tsrl_dsa_get0_params(dsa), nullptr, params) &&
         key_todata(dsa, nullptr, params, 1);
}

int dsa_validate(const void* keydata, int selection, int checktype) {
  const auto* dsa = static_cast<const DSA*>(keydata);
  if (!tsrl_prov_is_running()) return 0;
  if ((selection & kDsaKeyParts) == 0) return 1;
  const BIGNUM *pub, *priv;
  DSA_get0_key(dsa, &pub, &priv);
  int ok = 1;
  int res = 0;
  if ((selection & kKeymgmtDomain) != 0) ok = tsrl_dsa_check_params(dsa, checktype, &res);
  if (ok && (selection & kKeymgmtPublic) != 0)
    ok = pub != nullptr && tsrl_dsa_check_pub_key(dsa, pub, &res);
  if (ok && (selection & kKeymgmtPrivate) != 0)
    ok = priv != nullptr && tsrl_dsa_check_priv_key(dsa, priv, &res);
  if (ok && (selection & kKeymgmtKeypair) == kKeymgmtKeypair) ok = tsrl_dsa_check_pairwise(dsa);
  return ok;
}

void* dsa_load(const void* reference, size_t reference_sz) {
  if (!tsrl_prov_is_running() || reference_sz != sizeof(DSA*)) return nullptr;
  DSA** slot = static_cast<DSA**>(const_cast<void*>(reference));
  DSA* dsa = *slot;
  *slot = nullptr;
  return dsa;
}

void* dsa_dup(const void* keydata, int selection) {
  if (!tsrl_prov_is_running()) return nullptr;
  return tsrl_dsa_dup(static_cast<const DSA*>(keydata), selection);
}

struct DsaGenCtx {
  TSRL_LIB_CTX* libctx;
  int selection;
  FFC_PARAMS* ffc_params;  // borrowed from the template key
  size_t pbits;
  size_t qbits;
  unsigned char* seed;
  size_t seedlen;
  int gindex;
  int gen_type;
  int pcounter;
  int hindex;
  char* mdname;
  char* mdprops;
  PROV_GEN_PROGRESS progress;
};

void clear_seed(DsaGenCtx* gctx) {
  TSRL_clear_free(gctx->seed, gctx->seedlen);
  gctx->seed = nullptr;
  gctx->seedlen = 0;
}

void dsa_gen_cleanup(void* genctx) {
  auto* gctx = static_cast<DsaGenCtx*>(genctx);
  if (gctx == nullptr) return;
  TSRL_free(gctx->mdname);
  TSRL_free(gctx->mdprops);
  clear_seed(gctx);
  TSRL_free(gctx);
}

const char* utf8_of(const TSRL_PARAM* p) {
  return p->data_type == TSRL_PARAM_UTF8_STRING ? static_cast<const char*>(p->data) : nullptr;
}

[[nodiscard]] int replace_string(char** dst, const TSRL_PARAM* p) {
  const char* s = utf8_of(p);
  if (s == nullptr) return 0;
  char* copy = TSRL_strdup(s);
  if (copy == nullptr) return 0;
  TSRL_free(*dst);
  *dst = copy;
  return 1;
}

int dsa_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<DsaGenCtx*>(genctx);
  if (gctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "type")) {
    const char* name = utf8_of(p);
    int type = -1;
    for (const GenTypeName& t : kGenTypes)
      if (name != nullptr && strcasecmp(t.name, name) == 0) type = t.type;
    if (type < 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    gctx->gen_type = type;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "gindex"))
    if (!TSRL_PARAM_get_int(p, &gctx->gindex)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pcounter"))
    if (!TSRL_PARAM_get_int(p, &gctx->pcounter)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "hindex"))
    if (!TSRL_PARAM_get_int(p, &gctx->hindex)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "seed")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    clear_seed(gctx);
    if (p->data != nullptr && p->data_size != 0) {
      gctx->seed = static_cast<unsigned char*>(TSRL_memdup(p->data, p->data_size));
      if (gctx->seed == nullptr) return 0;
      gctx->seedlen = p->data_size;
    }
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->pbits)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "qbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->qbits)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest"))
    if (!replace_string(&gctx->mdname, p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties"))
    if (!replace_string(&gctx->mdprops, p)) return 0;
  return 1;
}

void* dsa_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  if (!tsrl_prov_is_running() || (selection & kDsaKeyParts) == 0) return nullptr;
  auto* gctx = static_cast<DsaGenCtx*>(TSRL_zalloc(sizeof(DsaGenCtx)));
  if (gctx == nullptr) return nullptr;
  gctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  gctx->selection = selection;
  gctx->pbits = 2048;
  gctx->qbits = 224;
  gctx->gindex = -1;
  gctx->gen_type = kGenDefault;
  gctx->pcounter = -1;
  if (!dsa_gen_set_params(gctx, params)) {
    dsa_gen_cleanup(gctx);
    return nullptr;
  }
  return gctx;
}

int dsa_gen_set_template(void* genctx, void* templ) {
  auto* gctx = static_cast<DsaGenCtx*>(genctx);
  auto* dsa = static_cast<DSA*>(templ);
  if (!tsrl_prov_is_running() || gctx == nullptr || dsa == nullptr) return 0;
  gctx->ffc_params = tsrl_dsa_get0_params(dsa);
  return 1;
}

const TSRL_PARAM* dsa_gen_settable_params(void*, void*) { return kGenSettable; }
const TSRL_PARAM* dsa_gen_gettable_params(void*, void*) { return kGenGettable; }

int dsa_gen_get_params(void* genctx, TSRL_PARAM* /*params*/) { return genctx != nullptr; }

int gen_into(DsaGenCtx* gctx, DSA* dsa, BN_GENCB* gencb) {
  FFC_PARAMS* ffc = tsrl_dsa_get0_params(dsa);
  if (gctx->ffc_params != nullptr && !tsrl_ffc_params_copy(ffc, gctx->ffc_params)) return 0;
  if (gctx->seed != nullptr && !tsrl_ffc_params_set_seed(ffc, gctx->seed, gctx->seedlen)) return 0;
  if (gctx->gindex != -1) {
    tsrl_ffc_params_set_gindex(ffc, gctx->gindex);
    if (gctx->pcounter != -1) tsrl_ffc_params_set_pcounter(ffc, gctx->pcounter);
  } else if (gctx->hindex != 0) {
    tsrl_ffc_params_set_h(ffc, gctx->hindex);
  }
  if (gctx->mdname != nullptr &&
      !tsrl_prov_ffc_set_digest(ffc, gctx->libctx, gctx->mdname, gctx->mdprops))
    return 0;
  if ((gctx->selection & kKeymgmtDomain) != 0) {
    if (tsrl_dsa_generate_ffc_parameters(dsa, gctx->gen_type, static_cast<int>(gctx->pbits),
                                         static_cast<int>(gctx->qbits), gencb) <= 0)
      return 0;
    // Only a domain made here takes the rules of this generation: a template's domain keeps
    // the rules it was made by, or its later validation would use the wrong ones.
    tsrl_ffc_params_enable_flags(ffc, FFC_PARAM_FLAG_VALIDATE_LEGACY,
                                 gctx->gen_type == kGenFips186_2);
  }
  if ((gctx->selection & kKeymgmtKeypair) != 0) {
    if (ffc->p == nullptr || ffc->q == nullptr || ffc->g == nullptr) return 0;
    if (DSA_generate_key(dsa) <= 0) return 0;
  }
  return 1;
}

void* dsa_gen(void* genctx, TSRL_CALLBACK* osslcb, void* cbarg) {
  auto* gctx = static_cast<DsaGenCtx*>(genctx);
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  DSA* dsa = tsrl_dsa_new(gctx->libctx);
  if (dsa == nullptr) return nullptr;
  if (gctx->gen_type == kGenDefault)
    gctx->gen_type = gctx->pbits >= 2048 ? kGenFips186_4 : kGenFips186_2;
  if (gctx->gen_type < kGenFips186_4 || gctx->gen_type > kGenDefault) {
    DSA_free(dsa);
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR,
                          "gen_type set to unsupported value %d", gctx->gen_type);
  }
  gctx->progress = {osslcb, cbarg};
  BN_GENCB* gencb = tsrl_prov_gencb_new(&gctx->progress);
  const int ok = gen_into(gctx, dsa, gencb);
  BN_GENCB_free(gencb);
  if (!ok) {
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

}  // namespace

const TSRL_DISPATCH tsrl_dsa_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, dsa_newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, dsa_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, dsa_gen_set_template),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, dsa_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, dsa_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_GET_PARAMS, dsa_gen_get_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_GETTABLE_PARAMS, dsa_gen_gettable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN, dsa_gen),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, dsa_gen_cleanup),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, dsa_load),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_FREE, dsa_freedata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GET_PARAMS, dsa_get_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, dsa_gettable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_HAS, dsa_has),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_VALIDATE, dsa_validate),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_MATCH, dsa_match),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT, dsa_import),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, dsa_imexport_types),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT, dsa_export),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, dsa_imexport_types),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_DUP, dsa_dup),
    {0, nullptr},
};
