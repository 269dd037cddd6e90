// "DSA": key management of DSA keys and their FIPS 186 domains, on the FFC key-management
// engine. Its own: the case-insensitive generation types whose "default" picks by the size of
// p, the "default-digest" getter, and the empty generation getters; no setters of the key.
#include <strings.h>

#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/param_defs.h"
#include "internal/params.h"
#include "providers/implementations/keymgmt/ffc_kmgmt.h"
#include "tessrel/proverr.h"

namespace {

namespace pdef = tsrl::pdef;
using tsrl::keymgmt::FfcGenCtx;

// Generation types; "default" picks by the size of p when the generation runs.
constexpr int kGenFips186_4 = 0;
constexpr int kGenFips186_2 = 1;
// Not a third way to generate: dsa_gen replaces it with one of the two concrete types before the
// generator sees it.
constexpr int kGenDefault = 2;

// One row of the name table below. gen_type_of returns the number of the first row whose name
// matches.
struct GenTypeName {
  const char* name;
  int type;
};
constexpr GenTypeName kGenTypes[] = {
    {"fips186_4", kGenFips186_4}, {"fips186_2", kGenFips186_2}, {"default", kGenDefault}};

// DSA's names match in any letter case.
int gen_type_of(const char* name, int /*dh_type*/) {
  for (const GenTypeName& t : kGenTypes)
    if (strcasecmp(t.name, name) == 0) return t.type;
  // -1 is none of the three types, so an unknown name can't be mistaken for a real one. The range
  // check in dsa_gen would refuse it as well.
  return -1;
}

// Spelled once so that the domain list, the full list and the gettable list can't drift apart.
// There is no trailing comma: each use adds its own, and both macros are undefined right after the
// struct.
#define TSRL_DSA_DOMAIN_PARAMS                                                         \
  pdef::bn("p"), pdef::bn("q"), pdef::bn("g"), pdef::bn("j"), pdef::integer("gindex"), \
      pdef::integer("pcounter"), pdef::integer("hindex"), pdef::octet("seed")
#define TSRL_DSA_KEY_PARAMS pdef::bn("pub"), pdef::bn("priv")

// The DSA half of the shared engine: FfcKeymgmt<Dsa> takes this struct as its template argument
// and reaches DSA keys through its static members. It holds no state, so everything a call needs
// comes in through its arguments.
struct Dsa {
  using Key = DSA;
  static constexpr tsrl::keymgmt::FfcAccess<DSA> kAccess = {DSA_get0_key, DSA_get0_pqg,
                                                            tsrl_dsa_get0_params};
  // A context that is given no "type" starts from here, which leaves the choice open until the
  // size of p is known in dsa_gen.
  static constexpr int kDefaultGenType = kGenDefault;

  static DSA* new_key(TSRL_LIB_CTX* libctx) { return tsrl_dsa_new(libctx); }
  static void free_key(DSA* dsa) { DSA_free(dsa); }
  static DSA* dup(const DSA* dsa, int selection) { return tsrl_dsa_dup(dsa, selection); }
  static int bits(const DSA* dsa) { return DSA_bits(dsa); }
  static int security_bits(const DSA* dsa) { return DSA_security_bits(dsa); }
  static int size(const DSA* dsa) { return DSA_size(dsa); }

  static int params_fromdata(DSA* dsa, const TSRL_PARAM params[]) {
    return tsrl_dsa_ffc_params_fromdata(dsa, params);
  }
  static int key_fromdata(DSA* dsa, const TSRL_PARAM params[], int include_private) {
    return tsrl_dsa_key_fromdata(dsa, params, include_private);
  }
  static int params_todata(DSA* dsa, TSRL_PARAM_BLD* bld, TSRL_PARAM params[]) {
    return tsrl_ffc_params_todata(tsrl_dsa_get0_params(dsa), bld, params);
  }
  // "priv" with include_private when the key has one; "pub" when it has one.
  static int key_todata(DSA* dsa, TSRL_PARAM_BLD* bld, TSRL_PARAM params[], int include_private) {
    const BIGNUM *pub, *priv;
    // The get0 call lends pointers that the key still owns, so nothing is freed here. Either one
    // may be null, as in a key that holds only a domain.
    DSA_get0_key(dsa, &pub, &priv);
    if (include_private && priv != nullptr && !tsrl_param_build_set_bn(bld, params, "priv", priv))
      return 0;
    // A missing public value is no failure: a key with only a domain writes nothing here and still
    // returns 1.
    return pub == nullptr || tsrl_param_build_set_bn(bld, params, "pub", pub);
  }
  // The answer doesn't depend on the key, so the key argument is ignored. A caller that didn't ask
  // for "default-digest" gets success with the array untouched.
  static int get_own(DSA*, TSRL_PARAM params[]) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, "default-digest");
    return p == nullptr || TSRL_PARAM_set_utf8_string(p, "SHA256");
  }

  // checktype 1: the simple FFC validation, else the full one.
  static int check_domain(const DSA* dsa, int checktype) {
    // The check wants a place for its detailed result. That detail stays here, and the caller sees
    // only the return value.
    int res = 0;
    return tsrl_dsa_check_params(dsa, checktype, &res);
  }
  static int check_pub(const DSA* dsa, const BIGNUM* pub) {
    int res = 0;
    return tsrl_dsa_check_pub_key(dsa, pub, &res);
  }
  static int check_priv(const DSA* dsa, const BIGNUM* priv) {
    int res = 0;
    return tsrl_dsa_check_priv_key(dsa, priv, &res);
  }
  static int check_pairwise(const DSA* dsa) { return tsrl_dsa_check_pairwise(dsa); }
  // Any reference is taken over, a null one included (load then answers null).
  static bool loadable(const DSA*) { return true; }

  static constexpr TSRL_PARAM kDomainTypes[] = {TSRL_DSA_DOMAIN_PARAMS, pdef::kEnd};
  static constexpr TSRL_PARAM kKeyTypes[] = {TSRL_DSA_KEY_PARAMS, pdef::kEnd};
  static constexpr TSRL_PARAM kAllTypes[] = {TSRL_DSA_DOMAIN_PARAMS, TSRL_DSA_KEY_PARAMS,
                                             pdef::kEnd};
  static constexpr TSRL_PARAM kGettable[] = {pdef::integer("bits"),
                                             pdef::integer("security-bits"),
                                             pdef::integer("max-size"),
                                             pdef::utf8("default-digest"),
                                             TSRL_DSA_DOMAIN_PARAMS,
                                             TSRL_DSA_KEY_PARAMS,
                                             pdef::kEnd};
};

#undef TSRL_DSA_DOMAIN_PARAMS
#undef TSRL_DSA_KEY_PARAMS

using E = tsrl::keymgmt::FfcKeymgmt<Dsa>;

constexpr TSRL_PARAM kGenSettable[] = {pdef::utf8("type"),       pdef::size("pbits"),
                                       pdef::size("qbits"),      pdef::utf8("digest"),
                                       pdef::utf8("properties"), pdef::integer("gindex"),
                                       pdef::octet("seed"),      pdef::integer("pcounter"),
                                       pdef::integer("hindex"),  pdef::kEnd};
constexpr TSRL_PARAM kGenGettable[] = {pdef::kEnd};

// Also handed to E::gen_new as the setter, so parameters given at init and those given later share
// one path. Null params mean nothing to change and succeed. Only "type" and "pbits" are picked out
// here; the whole array then goes on to ffc_gen_set_evidence for the rest.
int dsa_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<FfcGenCtx*>(genctx);
  if (gctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (!tsrl::keymgmt::ffc_gen_set_type(gctx, params, gen_type_of))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->pbits)) return 0;
  return tsrl::keymgmt::ffc_gen_set_evidence(gctx, params) ? 1 : 0;
}

void* dsa_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return E::gen_new(provctx, selection, params, 0, dsa_gen_set_params);
}

const TSRL_PARAM* dsa_gen_settable_params(void*, void*) { return kGenSettable; }
const TSRL_PARAM* dsa_gen_gettable_params(void*, void*) { return kGenGettable; }

// There is nothing to read from a generation context, in line with the empty gettable list, so any
// context that isn't null succeeds with the array untouched.
int dsa_gen_get_params(void* genctx, TSRL_PARAM* /*params*/) { return genctx != nullptr; }

// Fills dsa in a fixed order: evidence, then domain, then key pair, each one only if selected. On
// false the key may be half filled; dsa_gen owns it and frees it.
bool gen_into(const FfcGenCtx* gctx, DSA* dsa, BN_GENCB* gencb) {
  FFC_PARAMS* ffc = tsrl_dsa_get0_params(dsa);
  if (!tsrl::keymgmt::ffc_gen_apply_evidence(gctx, ffc, false)) return false;
  if ((gctx->selection & kKeymgmtDomain) != 0) {
    // Zero and negative results both count as failure, hence the comparison with 0 rather than a
    // plain truth test.
    if (tsrl_dsa_generate_ffc_parameters(dsa, gctx->gen_type, static_cast<int>(gctx->pbits),
                                         static_cast<int>(gctx->qbits), gencb) <= 0)
      return false;
    // Only a domain made here takes the rules of this generation: a template's domain keeps
    // the rules it was made by, or its later validation would use the wrong ones.
    tsrl_ffc_params_enable_flags(ffc, FFC_PARAM_FLAG_VALIDATE_LEGACY,
                                 gctx->gen_type == kGenFips186_2);
  }
  if ((gctx->selection & kKeymgmtKeypair) != 0) {
    // The pair needs a full domain, either made just above or already in the key. When only a key
    // pair is selected and no domain was supplied, generation stops here.
    if (ffc->p == nullptr || ffc->q == nullptr || ffc->g == nullptr) return false;
    if (DSA_generate_key(dsa) <= 0) return false;
  }
  return true;
}

void* dsa_gen(void* genctx, TSRL_CALLBACK* osslcb, void* cbarg) {
  auto* gctx = static_cast<FfcGenCtx*>(genctx);
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  DSA* dsa = tsrl_dsa_new(gctx->libctx);
  if (dsa == nullptr) return nullptr;
  // With pbits 2048 the default becomes fips186_4, with 1024 it becomes fips186_2. The choice is
  // written back to the context because gen_into passes gen_type to the generator and derives the
  // legacy flag from it.
  if (gctx->gen_type == kGenDefault)
    gctx->gen_type = gctx->pbits >= 2048 ? kGenFips186_4 : kGenFips186_2;
  if (gctx->gen_type < kGenFips186_4 || gctx->gen_type > kGenDefault) {
    DSA_free(dsa);
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR,
                          "gen_type set to unsupported value %d", gctx->gen_type);
  }
  // gen_into runs inside this call with the progress callback wrapped as a BN_GENCB. The lambda
  // borrows gctx and dsa by reference, so both must stay alive until the call returns.
  if (!tsrl::keymgmt::ffc_gen_with_progress(
          gctx, osslcb, cbarg, [&](BN_GENCB* gencb) { return gen_into(gctx, dsa, gencb); })) {
    DSA_free(dsa);
    return nullptr;
  }
  // From here the caller owns the key; the failure paths above have freed it themselves.
  return dsa;
}

}  // namespace

// TSRL_FFC_KEYMGMT_COMMON adds the entries that come from the engine, with dsa_gen as the
// generator. The {0, nullptr} row ends the table and must stay last.
const TSRL_DISPATCH tsrl_dsa_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, E::newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, dsa_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, dsa_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, dsa_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_GET_PARAMS, dsa_gen_get_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_GETTABLE_PARAMS, dsa_gen_gettable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, E::load),
    TSRL_FFC_KEYMGMT_COMMON(E, dsa_gen),
    {0, nullptr},
};
