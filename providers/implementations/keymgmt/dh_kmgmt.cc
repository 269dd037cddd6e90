// "DH" (PKCS#3) and "DHX" (X9.42): key management of finite-field Diffie-Hellman keys and their
// domains. The tables share the code and differ in the subtype they stamp and demand, and in
// the generation types and parameters they accept.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/dh.h"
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

constexpr int kDhKeyParts = kKeymgmtKeypair | kKeymgmtDomain;

// Generation types.
constexpr int kGenGenerator = 0;  // safe prime with a small generator (DH only)
constexpr int kGenFips186_2 = 1;  // DHX only
constexpr int kGenFips186_4 = 2;  // DHX only
constexpr int kGenGroup = 3;      // a named group

struct GenTypeName {
  const char* name;
  int type;
  int subtype;  // the table that accepts the name
};
constexpr GenTypeName kGenTypes[] = {
    {"default", kGenGenerator, DH_FLAG_TYPE_DH},    {"generator", kGenGenerator, DH_FLAG_TYPE_DH},
    {"group", kGenGroup, DH_FLAG_TYPE_DH},          {"default", kGenFips186_2, DH_FLAG_TYPE_DHX},
    {"fips186_2", kGenFips186_2, DH_FLAG_TYPE_DHX}, {"fips186_4", kGenFips186_4, DH_FLAG_TYPE_DHX},
    {"group", kGenGroup, DH_FLAG_TYPE_DHX},
};

int subtype(const DH* dh) { return DH_test_flags(dh, DH_FLAG_TYPE_MASK); }

void set_subtype(DH* dh, int type) {
  DH_clear_flags(dh, DH_FLAG_TYPE_MASK);
  DH_set_flags(dh, type);
}

DH* new_key(void* provctx, int type) {
  if (!tsrl_prov_is_running()) return nullptr;
  DH* dh = tsrl_dh_new_ex(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)));
  if (dh != nullptr) set_subtype(dh, type);
  return dh;
}

void* dh_newdata(void* provctx) { return new_key(provctx, DH_FLAG_TYPE_DH); }
void* dhx_newdata(void* provctx) { return new_key(provctx, DH_FLAG_TYPE_DHX); }

void dh_freedata(void* keydata) { DH_free(static_cast<DH*>(keydata)); }

constexpr tsrl::keymgmt::FfcAccess<DH> kAccess = {DH_get0_key, DH_get0_pqg, tsrl_dh_get0_params};

int dh_has(const void* keydata, int selection) {
  const auto* key = static_cast<const DH*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  return tsrl::keymgmt::ffc_has(kAccess, key, selection);
}

int dh_match(const void* keydata1, const void* keydata2, int selection) {
  if (!tsrl_prov_is_running()) return 0;
  return tsrl::keymgmt::ffc_match(kAccess, static_cast<DH*>(const_cast<void*>(keydata1)),
                                  static_cast<DH*>(const_cast<void*>(keydata2)), selection);
}

int dh_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  auto* dh = static_cast<DH*>(keydata);
  if (!tsrl_prov_is_running() || dh == nullptr || (selection & kDhKeyParts) == 0) return 0;
  // The domain is read whatever the selection: key values mean nothing without it.
  if (!tsrl_dh_params_fromdata(dh, params)) return 0;
  if ((selection & kKeymgmtKeypair) != 0)
    return tsrl_dh_key_fromdata(dh, params, (selection & kKeymgmtPrivate) != 0);
  return 1;
}

int dh_export(void* keydata, int selection, TSRL_CALLBACK* param_cb, void* cbarg) {
  auto* dh = static_cast<DH*>(keydata);
  if (!tsrl_prov_is_running() || dh == nullptr || (selection & kDhKeyParts) == 0) return 0;
  return tsrl::keymgmt::export_built(
      [&](TSRL_PARAM_BLD* bld) {
        if ((selection & kKeymgmtAllParams) != 0 && !tsrl_dh_params_todata(dh, bld, nullptr))
          return false;
        return (selection & kKeymgmtKeypair) == 0 ||
               tsrl_dh_key_todata(dh, bld, nullptr, (selection & kKeymgmtPrivate) != 0);
      },
      param_cb, cbarg);
}

#define TSRL_DH_DOMAIN_PARAMS                                                          \
  pdef::bn("p"), pdef::bn("q"), pdef::bn("g"), pdef::bn("j"), pdef::integer("gindex"), \
      pdef::integer("pcounter"), pdef::integer("hindex"), pdef::integer("priv_len"),   \
      pdef::octet("seed"), pdef::utf8("group")
#define TSRL_DH_KEY_PARAMS pdef::bn("pub"), pdef::bn("priv")

constexpr TSRL_PARAM kDomainTypes[] = {TSRL_DH_DOMAIN_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kKeyTypes[] = {TSRL_DH_KEY_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kAllTypes[] = {TSRL_DH_DOMAIN_PARAMS, TSRL_DH_KEY_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kGettable[] = {pdef::integer("bits"),
                                    pdef::integer("security-bits"),
                                    pdef::integer("max-size"),
                                    pdef::octet("encoded-pub-key"),
                                    TSRL_DH_DOMAIN_PARAMS,
                                    TSRL_DH_KEY_PARAMS,
                                    pdef::kEnd};
constexpr TSRL_PARAM kSettable[] = {pdef::octet("encoded-pub-key"), pdef::kEnd};
constexpr TSRL_PARAM kDhGenSettable[] = {pdef::utf8("type"),
                                         pdef::utf8("group"),
                                         pdef::integer("priv_len"),
                                         pdef::size("pbits"),
                                         pdef::integer("safeprime-generator"),
                                         pdef::kEnd};
constexpr TSRL_PARAM kDhxGenSettable[] = {
    pdef::utf8("type"),        pdef::utf8("group"),     pdef::integer("priv_len"),
    pdef::size("pbits"),       pdef::size("qbits"),     pdef::utf8("digest"),
    pdef::utf8("properties"),  pdef::integer("gindex"), pdef::octet("seed"),
    pdef::integer("pcounter"), pdef::integer("hindex"), pdef::kEnd};
#undef TSRL_DH_DOMAIN_PARAMS
#undef TSRL_DH_KEY_PARAMS

const TSRL_PARAM* dh_imexport_types(int selection) {
  int index = 0;
  if ((selection & kKeymgmtKeypair) != 0) index += 2;
  if ((selection & kKeymgmtAllParams) != 0) index += 1;
  constexpr const TSRL_PARAM* kByIndex[] = {nullptr, kDomainTypes, kKeyTypes, kAllTypes};
  return kByIndex[index];
}

const TSRL_PARAM* dh_gettable_params(void*) { return kGettable; }
const TSRL_PARAM* dh_settable_params(void*) { return kSettable; }

int dh_get_params(void* keydata, TSRL_PARAM params[]) {
  auto* dh = static_cast<DH*>(keydata);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "bits")) != nullptr && !TSRL_PARAM_set_int(p, DH_bits(dh)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "security-bits")) != nullptr &&
      !TSRL_PARAM_set_int(p, DH_security_bits(dh)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "max-size")) != nullptr && !TSRL_PARAM_set_int(p, DH_size(dh)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "encoded-pub-key")) != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    auto* buf = static_cast<unsigned char*>(p->data);
    // The public value padded to the length of p; with no buffer only that length.
    p->return_size = tsrl_dh_key2buf(dh, &buf, p->data_size, 0);
    if (p->return_size == 0) return 0;
  }
  return tsrl_dh_params_todata(dh, nullptr, params) && tsrl_dh_key_todata(dh, nullptr, params, 1);
}

int dh_set_params(void* keydata, const TSRL_PARAM params[]) {
  auto* dh = static_cast<DH*>(keydata);
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoded-pub-key");
  if (p == nullptr) return 1;
  return p->data_type == TSRL_PARAM_OCTET_STRING && p->data != nullptr &&
         tsrl_dh_buf2key(dh, static_cast<const unsigned char*>(p->data), p->data_size);
}

int dh_validate(const void* keydata, int selection, int checktype) {
  const auto* dh = static_cast<const DH*>(keydata);
  if (!tsrl_prov_is_running()) return 0;
  if ((selection & kDhKeyParts) == 0) return 1;
  const BIGNUM *pub, *priv;
  DH_get0_key(dh, &pub, &priv);
  int ok = 1;
  if ((selection & kKeymgmtDomain) != 0)
    ok = checktype == 1 ? DH_check_params_ex(dh) : DH_check_ex(dh);
  if (ok && (selection & kKeymgmtPublic) != 0) {
    int res = 0;
    if (pub == nullptr)
      ok = 0;
    else if (tsrl_dh_is_named_safe_prime_group(dh))
      ok = tsrl_dh_check_pub_key_partial(dh, pub, &res);
    else
      ok = DH_check_pub_key_ex(dh, pub);
  }
  if (ok && (selection & kKeymgmtPrivate) != 0) {
    int res = 0;
    ok = priv != nullptr && tsrl_dh_check_priv_key(dh, priv, &res);
  }
  if (ok && (selection & kKeymgmtKeypair) == kKeymgmtKeypair) ok = tsrl_dh_check_pairwise(dh);
  return ok;
}

// A key of the other table's subtype is refused: a DHX key would lose its q and its
// operation name as a DH key.
void* load_key(const void* reference, size_t reference_sz, int type) {
  if (!tsrl_prov_is_running() || reference_sz != sizeof(DH*)) return nullptr;
  DH** slot = static_cast<DH**>(const_cast<void*>(reference));
  DH* dh = *slot;
  if (dh == nullptr || subtype(dh) != type) return nullptr;
  *slot = nullptr;
  return dh;
}

void* dh_load(const void* reference, size_t reference_sz) {
  return load_key(reference, reference_sz, DH_FLAG_TYPE_DH);
}
void* dhx_load(const void* reference, size_t reference_sz) {
  return load_key(reference, reference_sz, DH_FLAG_TYPE_DHX);
}

void* dh_dup(const void* keydata, int selection) {
  if (!tsrl_prov_is_running()) return nullptr;
  return tsrl_dh_dup(static_cast<const DH*>(keydata), selection);
}

const char* dhx_query_operation_name(int /*operation_id*/) { return "DH"; }

struct DhGenCtx {
  TSRL_LIB_CTX* libctx;
  int selection;
  FFC_PARAMS* ffc_params;  // borrowed from the template key
  int group_nid;
  size_t pbits;
  size_t qbits;
  unsigned char* seed;
  size_t seedlen;
  int gindex;
  int pcounter;
  int hindex;
  int gen_type;
  int generator;
  int priv_len;
  char* mdname;
  char* mdprops;
  PROV_GEN_PROGRESS progress;
  int dh_type;
};

void clear_seed(DhGenCtx* gctx) {
  TSRL_clear_free(gctx->seed, gctx->seedlen);
  gctx->seed = nullptr;
  gctx->seedlen = 0;
}

void dh_gen_cleanup(void* genctx) {
  auto* gctx = static_cast<DhGenCtx*>(genctx);
  if (gctx == nullptr) return;
  TSRL_free(gctx->mdname);
  TSRL_free(gctx->mdprops);
  clear_seed(gctx);
  TSRL_free(gctx);
}

const char* utf8_of(const TSRL_PARAM* p) {
  return p->data_type == TSRL_PARAM_UTF8_STRING ? static_cast<const char*>(p->data) : nullptr;
}

int gen_type_of(const char* name, int dh_type) {
  for (const GenTypeName& t : kGenTypes)
    if (t.subtype == dh_type && std::strcmp(t.name, name) == 0) return t.type;
  return -1;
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

int dh_gen_common_set_params(DhGenCtx* gctx, const TSRL_PARAM params[]) {
  if (gctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "type")) {
    const char* name = utf8_of(p);
    const int type = name != nullptr ? gen_type_of(name, gctx->dh_type) : -1;
    if (type < 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    gctx->gen_type = type;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group")) {
    const char* name = utf8_of(p);
    const FFC_NAMED_GROUP* group =
        name != nullptr ? tsrl_ffc_name_to_dh_named_group(name) : nullptr;
    const int nid = group != nullptr ? tsrl_ffc_named_group_get_uid(group) : 0;
    if (nid == 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    gctx->group_nid = nid;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->pbits)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "priv_len"))
    if (!TSRL_PARAM_get_int(p, &gctx->priv_len)) return 0;
  return 1;
}

int dh_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<DhGenCtx*>(genctx);
  if (!dh_gen_common_set_params(gctx, params)) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "safeprime-generator"))
    if (!TSRL_PARAM_get_int(p, &gctx->generator)) return 0;
  // The X9.42 generation parameters mean nothing to a safe-prime generation.
  constexpr const char* kDhxOnly[] = {"gindex", "pcounter", "hindex",    "seed",
                                      "qbits",  "digest",   "properties"};
  for (const char* key : kDhxOnly)
    if (TSRL_PARAM_locate_const(params, key) != nullptr)
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  return 1;
}

int dhx_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<DhGenCtx*>(genctx);
  if (!dh_gen_common_set_params(gctx, params)) return 0;
  if (params == nullptr) return 1;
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
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "qbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->qbits)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest"))
    if (!replace_string(&gctx->mdname, p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties"))
    if (!replace_string(&gctx->mdprops, p)) return 0;
  if (TSRL_PARAM_locate_const(params, "safeprime-generator") != nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_UNSUPPORTED);
  return 1;
}

void* gen_init(void* provctx, int selection, const TSRL_PARAM params[], int type) {
  if (!tsrl_prov_is_running() || (selection & kDhKeyParts) == 0) return nullptr;
  auto* gctx = static_cast<DhGenCtx*>(TSRL_zalloc(sizeof(DhGenCtx)));
  if (gctx == nullptr) return nullptr;
  gctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  gctx->selection = selection;
  gctx->pbits = 2048;
  gctx->qbits = 224;
  gctx->gindex = -1;
  gctx->pcounter = -1;
  gctx->gen_type = type == DH_FLAG_TYPE_DHX ? kGenFips186_2 : kGenGenerator;
  gctx->generator = DH_GENERATOR_2;
  gctx->dh_type = type;
  // Each table applies its own setter, so that DHX generation takes its X9.42 parameters here.
  const int ok =
      type == DH_FLAG_TYPE_DHX ? dhx_gen_set_params(gctx, params) : dh_gen_set_params(gctx, params);
  if (!ok) {
    dh_gen_cleanup(gctx);
    return nullptr;
  }
  return gctx;
}

void* dh_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return gen_init(provctx, selection, params, DH_FLAG_TYPE_DH);
}
void* dhx_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return gen_init(provctx, selection, params, DH_FLAG_TYPE_DHX);
}

int dh_gen_set_template(void* genctx, void* templ) {
  auto* gctx = static_cast<DhGenCtx*>(genctx);
  auto* dh = static_cast<DH*>(templ);
  if (!tsrl_prov_is_running() || gctx == nullptr || dh == nullptr) return 0;
  gctx->ffc_params = tsrl_dh_get0_params(dh);
  return 1;
}

const TSRL_PARAM* dh_gen_settable_params(void*, void*) { return kDhGenSettable; }
const TSRL_PARAM* dhx_gen_settable_params(void*, void*) { return kDhxGenSettable; }

// Fills the new key's domain and key values as the context asks; 0 on any failure.
int gen_into(DhGenCtx* gctx, DH* dh, BN_GENCB* gencb) {
  FFC_PARAMS* ffc = tsrl_dh_get0_params(dh);
  if (gctx->gen_type != kGenGroup || gctx->ffc_params != nullptr) {
    if (gctx->ffc_params != nullptr && !tsrl_ffc_params_copy(ffc, gctx->ffc_params)) return 0;
    if (!tsrl_ffc_params_set_seed(ffc, gctx->seed, gctx->seedlen)) return 0;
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
      const int pbits = static_cast<int>(gctx->pbits);
      const int ret = gctx->gen_type == kGenGenerator
                          ? DH_generate_parameters_ex(dh, pbits, gctx->generator, gencb)
                          : tsrl_dh_generate_ffc_parameters(dh, gctx->gen_type, pbits,
                                                            static_cast<int>(gctx->qbits), gencb);
      if (ret < 1) return 0;
      // Only a domain made here takes the rules of this generation: a template's domain
      // keeps the rules it was made by, or its later validation would use the wrong ones.
      tsrl_ffc_params_enable_flags(ffc, FFC_PARAM_FLAG_VALIDATE_LEGACY,
                                   gctx->gen_type == kGenFips186_2);
    }
  }
  if ((gctx->selection & kKeymgmtKeypair) != 0) {
    if (ffc->p == nullptr || ffc->g == nullptr) return 0;
    if (gctx->priv_len > 0 && !DH_set_length(dh, gctx->priv_len)) return 0;
    if (DH_generate_key(dh) <= 0) return 0;
  }
  return 1;
}

void* dh_gen(void* genctx, TSRL_CALLBACK* osslcb, void* cbarg) {
  auto* gctx = static_cast<DhGenCtx*>(genctx);
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  if (gctx->group_nid != 0) gctx->gen_type = kGenGroup;
  if (gctx->gen_type > kGenGroup)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR,
                          "gen_type set to unsupported value %d", gctx->gen_type);
  DH* dh = nullptr;
  if (gctx->gen_type == kGenGroup && gctx->ffc_params == nullptr) {
    if (gctx->group_nid == 0)
      gctx->group_nid = tsrl_dh_get_named_group_uid_from_size(static_cast<int>(gctx->pbits));
    if (gctx->group_nid == 0) return nullptr;
    dh = tsrl_dh_new_by_nid_ex(gctx->libctx, gctx->group_nid);
  } else {
    dh = tsrl_dh_new_ex(gctx->libctx);
  }
  if (dh == nullptr) return nullptr;
  gctx->progress = {osslcb, cbarg};
  BN_GENCB* gencb = tsrl_prov_gencb_new(&gctx->progress);
  const int ok = gen_into(gctx, dh, gencb);
  BN_GENCB_free(gencb);
  if (!ok) {
    DH_free(dh);
    return nullptr;
  }
  set_subtype(dh, gctx->dh_type);
  return dh;
}

}  // namespace

#define TSRL_DH_COMMON_FNS                                                    \
  TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, dh_gen_set_template),   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN, dh_gen),                         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, dh_gen_cleanup),         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_FREE, dh_freedata),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GET_PARAMS, dh_get_params),           \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, dh_gettable_params), \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SET_PARAMS, dh_set_params),           \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, dh_settable_params), \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_HAS, dh_has),                         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_VALIDATE, dh_validate),               \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_MATCH, dh_match),                     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT, dh_import),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, dh_imexport_types),     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT, dh_export),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, dh_imexport_types),     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_DUP, dh_dup)

const TSRL_DISPATCH tsrl_dh_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, dh_newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, dh_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, dh_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, dh_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, dh_load),
    TSRL_DH_COMMON_FNS,
    {0, nullptr},
};

const TSRL_DISPATCH tsrl_dhx_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, dhx_newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, dhx_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, dhx_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, dhx_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, dhx_load),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, dhx_query_operation_name),
    TSRL_DH_COMMON_FNS,
    {0, nullptr},
};
#undef TSRL_DH_COMMON_FNS
