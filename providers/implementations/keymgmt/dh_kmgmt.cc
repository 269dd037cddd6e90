// "DH" (PKCS#3) and "DHX" (X9.42): key management of finite-field Diffie-Hellman keys and their
// domains, on the FFC key-management engine. The two tables share the code and differ in the
// subtype they stamp and load, the generation types and parameters they accept, DHX's
// operation-name query; both, unlike DSA, set the encoded public value.
#include <cstring>

#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/param_defs.h"
#include "internal/params.h"
#include "providers/implementations/keymgmt/ffc_kmgmt.h"
#include "tessrel/proverr.h"

namespace {

namespace pdef = tsrl::pdef;
using tsrl::keymgmt::FfcGenCtx;

// Generation types.
constexpr int kGenGenerator = 0;  // safe prime with a small generator (DH only)
constexpr int kGenFips186_2 = 1;  // DHX only
constexpr int kGenFips186_4 = 2;  // DHX only
// Has to stay the highest value, since dh_gen rejects any type above it as out of range.
constexpr int kGenGroup = 3;      // a named group

// A name may occur once for each subtype, with a different meaning in each; the pair of name and
// subtype is the key.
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

// The result is directly comparable with DH_FLAG_TYPE_DH and DH_FLAG_TYPE_DHX, as loadable does.
int subtype(const DH* dh) { return DH_test_flags(dh, DH_FLAG_TYPE_MASK); }

// The old subtype is cleared first because setting flags only adds bits; otherwise a key could
// carry both subtypes and match neither table.
void stamp(DH* dh, int type) {
  DH_clear_flags(dh, DH_FLAG_TYPE_MASK);
  DH_set_flags(dh, type);
}

int gen_type_of(const char* name, int dh_type) {
  // "default" gives kGenGenerator (0) for DH but kGenFips186_2 (1) for DHX, while "fips186_4" with
  // DH matches no row.
  for (const GenTypeName& t : kGenTypes)
    if (t.subtype == dh_type && std::strcmp(t.name, name) == 0) return t.type;
  // -1 is no generation type; it stands both for an unknown name and for one that belongs to the
  // other table.
  return -1;
}

// Macros, because the same entries are spliced into several constant arrays: the domain list goes
// into kDomainTypes, kAllTypes and kGettable, so one edit here changes all three.
#define TSRL_DH_DOMAIN_PARAMS                                                          \
  pdef::bn("p"), pdef::bn("q"), pdef::bn("g"), pdef::bn("j"), pdef::integer("gindex"), \
      pdef::integer("pcounter"), pdef::integer("hindex"), pdef::integer("priv_len"),   \
      pdef::octet("seed"), pdef::utf8("group")
#define TSRL_DH_KEY_PARAMS pdef::bn("pub"), pdef::bn("priv")

// The routines of both tables; Type is the subtype a table stamps on its keys and loads.
template <int Type>
struct Dh {
  using Key = DH;
  static constexpr tsrl::keymgmt::FfcAccess<DH> kAccess = {DH_get0_key, DH_get0_pqg,
                                                           tsrl_dh_get0_params};
  // Must agree with the "default" rows of kGenTypes, so that naming the default type and leaving
  // the type out mean the same.
  static constexpr int kDefaultGenType = Type == DH_FLAG_TYPE_DHX ? kGenFips186_2 : kGenGenerator;

  static DH* new_key(TSRL_LIB_CTX* libctx) {
    DH* dh = tsrl_dh_new_ex(libctx);
    // Stamped at creation, so a key later filled by import already carries the subtype of its
    // table.
    if (dh != nullptr) stamp(dh, Type);
    return dh;
  }
  static void free_key(DH* dh) { DH_free(dh); }
  static DH* dup(const DH* dh, int selection) { return tsrl_dh_dup(dh, selection); }
  static int bits(const DH* dh) { return DH_bits(dh); }
  static int security_bits(const DH* dh) { return DH_security_bits(dh); }
  static int size(const DH* dh) { return DH_size(dh); }

  static int params_fromdata(DH* dh, const TSRL_PARAM params[]) {
    return tsrl_dh_params_fromdata(dh, params);
  }
  static int key_fromdata(DH* dh, const TSRL_PARAM params[], int include_private) {
    return tsrl_dh_key_fromdata(dh, params, include_private);
  }
  static int params_todata(DH* dh, TSRL_PARAM_BLD* bld, TSRL_PARAM params[]) {
    return tsrl_dh_params_todata(dh, bld, params);
  }
  static int key_todata(DH* dh, TSRL_PARAM_BLD* bld, TSRL_PARAM params[], int include_private) {
    return tsrl_dh_key_todata(dh, bld, params, include_private);
  }
  static int get_own(DH* dh, TSRL_PARAM params[]) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, "encoded-pub-key");
    // Not being asked for the encoded key is a success.
    if (p == nullptr) return 1;
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    // The encoder takes the address of a buffer pointer; a local copy keeps p->data itself
    // unchanged.
    auto* buf = static_cast<unsigned char*>(p->data);
    // The public value padded to the length of p; with no buffer only that length.
    p->return_size = tsrl_dh_key2buf(dh, &buf, p->data_size, 0);
    // A length of 0 means that the encoding failed, for example for want of room.
    return p->return_size != 0;
  }

  // checktype 1: the quick check of the domain.
  static int check_domain(const DH* dh, int checktype) {
    // Any checktype other than 1 gets the full, slower check.
    return checktype == 1 ? DH_check_params_ex(dh) : DH_check_ex(dh);
  }
  // On a named safe-prime group the partial check suffices.
  static int check_pub(const DH* dh, const BIGNUM* pub) {
    // Receives the detailed failure bits; the verdict passed on is the return value alone.
    int res = 0;
    return tsrl_dh_is_named_safe_prime_group(dh) ? tsrl_dh_check_pub_key_partial(dh, pub, &res)
                                                 : DH_check_pub_key_ex(dh, pub);
  }
  static int check_priv(const DH* dh, const BIGNUM* priv) {
    int res = 0;
    return tsrl_dh_check_priv_key(dh, priv, &res);
  }
  static int check_pairwise(const DH* dh) { return tsrl_dh_check_pairwise(dh); }
  // A key of the other table's subtype is refused: a DHX key would lose its q and its
  // operation name as a DH key.
  static bool loadable(const DH* dh) { return dh != nullptr && subtype(dh) == Type; }

  static constexpr TSRL_PARAM kDomainTypes[] = {TSRL_DH_DOMAIN_PARAMS, pdef::kEnd};
  static constexpr TSRL_PARAM kKeyTypes[] = {TSRL_DH_KEY_PARAMS, pdef::kEnd};
  static constexpr TSRL_PARAM kAllTypes[] = {TSRL_DH_DOMAIN_PARAMS, TSRL_DH_KEY_PARAMS, pdef::kEnd};
  static constexpr TSRL_PARAM kGettable[] = {pdef::integer("bits"),
                                             pdef::integer("security-bits"),
                                             pdef::integer("max-size"),
                                             pdef::octet("encoded-pub-key"),
                                             TSRL_DH_DOMAIN_PARAMS,
                                             TSRL_DH_KEY_PARAMS,
                                             pdef::kEnd};
};

#undef TSRL_DH_DOMAIN_PARAMS
#undef TSRL_DH_KEY_PARAMS

using EDh = tsrl::keymgmt::FfcKeymgmt<Dh<DH_FLAG_TYPE_DH>>;
using EDhx = tsrl::keymgmt::FfcKeymgmt<Dh<DH_FLAG_TYPE_DHX>>;

// The encoded public value is the one thing that can be changed on an existing key; dh_set_params
// handles it for both tables.
constexpr TSRL_PARAM kSettable[] = {pdef::octet("encoded-pub-key"), pdef::kEnd};
// Has to match what dh_gen_set_params accepts: the X9.42 names are absent here and refused there.
constexpr TSRL_PARAM kDhGenSettable[] = {pdef::utf8("type"),
                                         pdef::utf8("group"),
                                         pdef::integer("priv_len"),
                                         pdef::size("pbits"),
                                         pdef::integer("safeprime-generator"),
                                         pdef::kEnd};
// Adds the seven names that dh_gen_set_params refuses and leaves out "safeprime-generator", which
// dhx_gen_set_params refuses. A parameter that moves between the tables needs a change in the list
// and in the setter.
constexpr TSRL_PARAM kDhxGenSettable[] = {
    pdef::utf8("type"),        pdef::utf8("group"),     pdef::integer("priv_len"),
    pdef::size("pbits"),       pdef::size("qbits"),     pdef::utf8("digest"),
    pdef::utf8("properties"),  pdef::integer("gindex"), pdef::octet("seed"),
    pdef::integer("pcounter"), pdef::integer("hindex"), pdef::kEnd};

const TSRL_PARAM* dh_settable_params(void*) { return kSettable; }

int dh_set_params(void* keydata, const TSRL_PARAM params[]) {
  auto* dh = static_cast<DH*>(keydata);
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoded-pub-key");
  // Other parameters are ignored, and a call without this one succeeds.
  if (p == nullptr) return 1;
  // A wrong type or a null buffer is refused before the decoder sees it; otherwise the decoder's
  // result is the result of the call.
  return p->data_type == TSRL_PARAM_OCTET_STRING && p->data != nullptr &&
         tsrl_dh_buf2key(dh, static_cast<const unsigned char*>(p->data), p->data_size);
}

// DHX keys look up their operations under the name "DH" whatever the operation id, and so share
// the DH implementations.
const char* dhx_query_operation_name(int /*operation_id*/) { return "DH"; }

// Handles what both tables accept, in the order type, group, pbits, priv_len. Values stored before
// a failing one stay in the context.
int dh_gen_common_set_params(FfcGenCtx* gctx, const TSRL_PARAM params[]) {
  if (gctx == nullptr) return 0;
  if (params == nullptr) return 1;
  // The shared engine does the parsing and calls back gen_type_of, so each table sees just the
  // type names of its own subtype.
  if (!tsrl::keymgmt::ffc_gen_set_type(gctx, params, gen_type_of))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group")) {
    const char* name = tsrl::keymgmt::ffc_utf8_of(p);
    const FFC_NAMED_GROUP* group =
        name != nullptr ? tsrl_ffc_name_to_dh_named_group(name) : nullptr;
    // A value that is not a usable string, an unknown name and a group without an identifier all
    // end as 0 and are refused together.
    const int nid = group != nullptr ? tsrl_ffc_named_group_get_uid(group) : 0;
    if (nid == 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    // Only recorded here. dh_gen switches to kGenGroup when it finds an identifier, so a named
    // group overrides "type" whichever was set first.
    gctx->group_nid = nid;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pbits"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->pbits)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "priv_len"))
    if (!TSRL_PARAM_get_int(p, &gctx->priv_len)) return 0;
  return 1;
}

int dh_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<FfcGenCtx*>(genctx);
  // Runs first because it also rejects a null context, which the code below dereferences.
  if (!dh_gen_common_set_params(gctx, params)) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "safeprime-generator"))
    if (!TSRL_PARAM_get_int(p, &gctx->generator)) return 0;
  // The X9.42 generation parameters mean nothing to a safe-prime generation.
  constexpr const char* kDhxOnly[] = {"gindex", "pcounter", "hindex",    "seed",
                                      "qbits",  "digest",   "properties"};
  // Refused rather than ignored, so a caller who passes a seed or "qbits" to DH learns that it
  // would have no effect.
  for (const char* key : kDhxOnly)
    if (TSRL_PARAM_locate_const(params, key) != nullptr)
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  return 1;
}

int dhx_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<FfcGenCtx*>(genctx);
  if (!dh_gen_common_set_params(gctx, params)) return 0;
  if (params == nullptr) return 1;
  // The X9.42 inputs go through the engine's shared setter; gen_into later applies them to the new
  // key's domain.
  if (!tsrl::keymgmt::ffc_gen_set_evidence(gctx, params)) return 0;
  // A safe-prime generator is reported as unsupported, whereas dh_gen_set_params reports foreign
  // parameters as invalid arguments.
  if (TSRL_PARAM_locate_const(params, "safeprime-generator") != nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_UNSUPPORTED);
  return 1;
}

// Each table applies its own setter, so that DHX generation takes its X9.42 parameters here.
void* dh_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  // The subtype passed here ends up as the context's dh_type, which filters type names during
  // parameter setting and is stamped on the finished key.
  return EDh::gen_new(provctx, selection, params, DH_FLAG_TYPE_DH, dh_gen_set_params);
}
void* dhx_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return EDhx::gen_new(provctx, selection, params, DH_FLAG_TYPE_DHX, dhx_gen_set_params);
}

const TSRL_PARAM* dh_gen_settable_params(void*, void*) { return kDhGenSettable; }
const TSRL_PARAM* dhx_gen_settable_params(void*, void*) { return kDhxGenSettable; }

// Fills the new key's domain and key values as the context asks; false on any failure.
bool gen_into(const FfcGenCtx* gctx, DH* dh, BN_GENCB* gencb) {
  // Points into dh, so the changes below act on the new key's own domain.
  FFC_PARAMS* ffc = tsrl_dh_get0_params(dh);
  // A key made from a named group already has its domain and skips this block. A template domain
  // in ffc_params enters it even when the type is kGenGroup.
  if (gctx->gen_type != kGenGroup || gctx->ffc_params != nullptr) {
    // Comes before the generation, which may start from the supplied seed and indices.
    if (!tsrl::keymgmt::ffc_gen_apply_evidence(gctx, ffc, true)) return false;
    // When just a key pair is selected, no new domain is generated and the key pair step uses what
    // the key already holds.
    if ((gctx->selection & kKeymgmtDomain) != 0) {
      const int pbits = static_cast<int>(gctx->pbits);
      // The safe-prime path uses pbits and the small generator; the FIPS 186 path also needs
      // qbits, and gen_type tells it which of its two variants to run.
      const int ret = gctx->gen_type == kGenGenerator
                          ? DH_generate_parameters_ex(dh, pbits, gctx->generator, gencb)
                          : tsrl_dh_generate_ffc_parameters(dh, gctx->gen_type, pbits,
                                                            static_cast<int>(gctx->qbits), gencb);
      if (ret < 1) return false;
      // Only a domain made here takes the rules of this generation: a template's domain
      // keeps the rules it was made by, or its later validation would use the wrong ones.
      tsrl_ffc_params_enable_flags(ffc, FFC_PARAM_FLAG_VALIDATE_LEGACY,
                                   gctx->gen_type == kGenFips186_2);
    }
  }
  if ((gctx->selection & kKeymgmtKeypair) != 0) {
    // Selecting a key pair without a group, a template or domain generation leaves p and g empty,
    // and the request fails here before key generation.
    if (ffc->p == nullptr || ffc->g == nullptr) return false;
    // Zero or a negative length means no request, and the library picks the private key's length.
    if (gctx->priv_len > 0 && !DH_set_length(dh, gctx->priv_len)) return false;
    if (DH_generate_key(dh) <= 0) return false;
  }
  return true;
}

void* dh_gen(void* genctx, TSRL_CALLBACK* osslcb, void* cbarg) {
  auto* gctx = static_cast<FfcGenCtx*>(genctx);
  // Nothing is generated while the provider is not running, for instance after a failed self-test.
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  // Done before the range check and the branch below, since both depend on the final type.
  if (gctx->group_nid != 0) gctx->gen_type = kGenGroup;
  if (gctx->gen_type > kGenGroup)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR,
                          "gen_type set to unsupported value %d", gctx->gen_type);
  DH* dh = nullptr;
  if (gctx->gen_type == kGenGroup && gctx->ffc_params == nullptr) {
    // With type "group" but no name, the size in pbits picks the group; a size without a matching
    // group gives null. The choice is stored in the context, so a later call on it reuses the same
    // group.
    if (gctx->group_nid == 0)
      gctx->group_nid = tsrl_dh_get_named_group_uid_from_size(static_cast<int>(gctx->pbits));
    if (gctx->group_nid == 0) return nullptr;
    // The key is created with the group's domain in place, which is why gen_into has nothing to
    // generate for it.
    dh = tsrl_dh_new_by_nid_ex(gctx->libctx, gctx->group_nid);
  } else {
    dh = tsrl_dh_new_ex(gctx->libctx);
  }
  if (dh == nullptr) return nullptr;
  // The engine wraps the caller's callback as a BN_GENCB for the duration of the lambda, so the
  // long prime searches can report progress.
  if (!tsrl::keymgmt::ffc_gen_with_progress(
          gctx, osslcb, cbarg, [&](BN_GENCB* gencb) { return gen_into(gctx, dh, gencb); })) {
    // The key belongs to this function until it is returned, so a partly filled one is freed here.
    DH_free(dh);
    return nullptr;
  }
  // Neither constructor above is told the subtype. Without this stamp loadable could refuse the
  // key in the table that generated it.
  stamp(dh, gctx->dh_type);
  return dh;
}

}  // namespace

// DH and DHX differ in new, gen_init, gen_set_params, gen_settable_params and load, and DHX
// answers the operation-name query.
const TSRL_DISPATCH tsrl_dh_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, EDh::newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, dh_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, dh_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, dh_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, EDh::load),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SET_PARAMS, dh_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, dh_settable_params),
    TSRL_FFC_KEYMGMT_COMMON(EDh, dh_gen),
    {0, nullptr},
};

// Setting the encoded public value and generating go through the same functions as in the DH
// table; the context's dh_type makes dh_gen produce DHX keys here. The shared entries are
// instantiated from EDhx, so new and load use the DHX subtype.
const TSRL_DISPATCH tsrl_dhx_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, EDhx::newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, dhx_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, dhx_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, dhx_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, EDhx::load),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SET_PARAMS, dh_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, dh_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, dhx_query_operation_name),
    TSRL_FFC_KEYMGMT_COMMON(EDhx, dh_gen),
    {0, nullptr},
};
