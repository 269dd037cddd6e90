// "RSA" and "RSA-PSS": key management over the one RSA key object. The two tables differ only
// in the subtype they stamp on keys or demand of them, and in what generation accepts: PSS
// restrictions belong to RSA-PSS keys alone.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/param_defs.h"
#include "internal/params.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "providers/implementations/keymgmt/keymgmt_common.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

namespace pdef = tsrl::pdef;

// Fills two dispatch tables with functions that create, import, export, query, validate,
// duplicate, load and generate RSA keys. Most entries are shared; the wrappers that differ pass a
// type flag down to new_key, load_key or gen_init, and shared functions such as rsa_import and
// rsa_get_params read the flag back from the key through subtype. Generation keeps its settings in
// an RsaGenCtx: gen_init fills it, rsa_gen_set_params may change it, rsa_gen turns it into a key
// and rsa_gen_cleanup releases it.
constexpr int kRsaKeyParts = kKeymgmtKeypair | kKeymgmtOther;
constexpr size_t kMinBits = 512;

// Keeps just the type bits, so the result can be compared with == against one RSA_FLAG_TYPE_ value
// whatever other flags the key carries.
int subtype(const RSA* rsa) { return RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK); }

// The whole type field is cleared first because RSA_set_flags only ORs bits in; without that,
// retyping a key could leave a mix of the old and the new type.
void set_subtype(RSA* rsa, int type) {
  RSA_clear_flags(rsa, RSA_FLAG_TYPE_MASK);
  RSA_set_flags(rsa, type);
}

// The type is stamped at creation because load_key, rsa_import and rsa_get_params all decide by it
// later. The caller owns the result and gives it back through rsa_freedata.
RSA* new_key(void* provctx, int type) {
  if (!tsrl_prov_is_running()) return nullptr;
  RSA* rsa = tsrl_rsa_new_with_ctx(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)));
  if (rsa != nullptr) set_subtype(rsa, type);
  return rsa;
}

void* rsa_newdata(void* provctx) { return new_key(provctx, RSA_FLAG_TYPE_RSA); }
void* rsapss_newdata(void* provctx) { return new_key(provctx, RSA_FLAG_TYPE_RSASSAPSS); }

void rsa_freedata(void* keydata) { RSA_free(static_cast<RSA*>(keydata)); }

// Tells whether the selected components are present, not whether their values are valid.
int rsa_has(const void* keydata, int selection) {
  const auto* rsa = static_cast<const RSA*>(keydata);
  if (!tsrl_prov_is_running() || rsa == nullptr) return 0;
  if ((selection & kRsaKeyParts) == 0) return 1;
  bool ok = true;
  // The modulus belongs to both halves, so either the public or the private bit requires it.
  // Selecting the private half alone checks n and d but not e; selecting kKeymgmtOther alone
  // checks nothing and returns 1, so a key without PSS restrictions is not reported as incomplete.
  if ((selection & kKeymgmtKeypair) != 0) ok = ok && RSA_get0_n(rsa) != nullptr;
  if ((selection & kKeymgmtPublic) != 0) ok = ok && RSA_get0_e(rsa) != nullptr;
  if ((selection & kKeymgmtPrivate) != 0) ok = ok && RSA_get0_d(rsa) != nullptr;
  return ok ? 1 : 0;
}

// Compares e and then at most one more component: n if it can be used, otherwise d.
int rsa_match(const void* keydata1, const void* keydata2, int selection) {
  const auto* rsa1 = static_cast<const RSA*>(keydata1);
  const auto* rsa2 = static_cast<const RSA*>(keydata2);
  if (!tsrl_prov_is_running()) return 0;
  // The public exponent always takes part: RSA has no domain parameters to compare instead.
  int ok = BN_cmp(RSA_get0_e(rsa1), RSA_get0_e(rsa2)) == 0;
  if ((selection & kKeymgmtKeypair) == 0) return ok;
  const BIGNUM* n1 = RSA_get0_n(rsa1);
  const BIGNUM* n2 = RSA_get0_n(rsa2);
  // Once both moduli are compared the result is final, and d is not looked at even if the private
  // bit is set too.
  if ((selection & kKeymgmtPublic) != 0 && n1 != nullptr && n2 != nullptr)
    return ok && BN_cmp(n1, n2) == 0;
  const BIGNUM* d1 = RSA_get0_d(rsa1);
  const BIGNUM* d2 = RSA_get0_d(rsa2);
  // Reached when the public half was not selected or when one of the keys has no modulus.
  if ((selection & kKeymgmtPrivate) != 0 && d1 != nullptr && d2 != nullptr)
    return ok && BN_cmp(d1, d2) == 0;
  // Nothing beyond e could be compared, and equal exponents prove little because many unrelated
  // keys share e = 65537, so the answer is no match.
  return 0;
}

// Fills a key object that already exists, such as one from new_key. The PSS part goes first, so a
// refused restriction ends the import before any key numbers are read.
int rsa_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  auto* rsa = static_cast<RSA*>(keydata);
  if (!tsrl_prov_is_running() || rsa == nullptr || (selection & kRsaKeyParts) == 0) return 0;
  if ((selection & kKeymgmtOther) != 0) {
    int defaults_set = 0;
    // Parses straight into the PSS block inside the key. The defaults flag starts at 0 for each
    // import and is then dropped, unlike the one in RsaGenCtx, which lasts across calls.
    if (!tsrl_rsa_pss_params_int_fromdata(tsrl_rsa_get0_pss_params_int(rsa), &defaults_set, params,
                                          tsrl_rsa_get0_libctx(rsa)))
      return 0;
    // A plain RSA key refuses PSS restrictions.
    if (subtype(rsa) == RSA_FLAG_TYPE_RSA &&
        !tsrl_rsa_pss_params_int_is_unrestricted(tsrl_rsa_get0_pss_params_int(rsa)))
      return 0;
  }
  if ((selection & kKeymgmtKeypair) != 0)
    return tsrl_rsa_fromdata(rsa, params, (selection & kKeymgmtPrivate) != 0);
  return 1;
}

// The lambda adds the selected parts to a parameter builder and returns false at the first
// failure; export_built gets it together with the caller's callback and argument.
int rsa_export(void* keydata, int selection, TSRL_CALLBACK* param_cb, void* cbarg) {
  auto* rsa = static_cast<RSA*>(keydata);
  if (!tsrl_prov_is_running() || rsa == nullptr || (selection & kRsaKeyParts) == 0) return 0;
  const RSA_PSS_PARAMS_INT* pss = tsrl_rsa_get0_pss_params_int(rsa);
  return tsrl::keymgmt::export_built(
      [&](TSRL_PARAM_BLD* bld) {
        // An unrestricted key adds no PSS entries, and that counts as success.
        if ((selection & kKeymgmtOther) != 0 && !tsrl_rsa_pss_params_int_is_unrestricted(pss) &&
            !tsrl_rsa_pss_params_int_todata(pss, bld, nullptr))
          return false;
        // With kKeymgmtOther alone this is true without touching the key numbers. Private
        // components are asked for only when the private bit is set.
        return (selection & kKeymgmtKeypair) == 0 ||
               tsrl_rsa_todata(rsa, bld, nullptr, (selection & kKeymgmtPrivate) != 0);
      },
      param_cb, cbarg);
}

// One list feeds both kKeyTypes and kGettable, so the two cannot drift apart. It has ten factors,
// ten exponents but nine coefficients, because every prime except the first needs a coefficient: a
// two-prime key uses factors 1 and 2, exponents 1 and 2, and coefficient 1.
#define TSRL_RSA_KEY_PARAMS                                                                      \
  pdef::bn("n"), pdef::bn("e"), pdef::bn("d"), pdef::bn("rsa-factor1"), pdef::bn("rsa-factor2"), \
      pdef::bn("rsa-factor3"), pdef::bn("rsa-factor4"), pdef::bn("rsa-factor5"),                 \
      pdef::bn("rsa-factor6"), pdef::bn("rsa-factor7"), pdef::bn("rsa-factor8"),                 \
      pdef::bn("rsa-factor9"), pdef::bn("rsa-factor10"), pdef::bn("rsa-exponent1"),              \
      pdef::bn("rsa-exponent2"), pdef::bn("rsa-exponent3"), pdef::bn("rsa-exponent4"),           \
      pdef::bn("rsa-exponent5"), pdef::bn("rsa-exponent6"), pdef::bn("rsa-exponent7"),           \
      pdef::bn("rsa-exponent8"), pdef::bn("rsa-exponent9"), pdef::bn("rsa-exponent10"),          \
      pdef::bn("rsa-coefficient1"), pdef::bn("rsa-coefficient2"), pdef::bn("rsa-coefficient3"),  \
      pdef::bn("rsa-coefficient4"), pdef::bn("rsa-coefficient5"), pdef::bn("rsa-coefficient6"),  \
      pdef::bn("rsa-coefficient7"), pdef::bn("rsa-coefficient8"), pdef::bn("rsa-coefficient9")

constexpr TSRL_PARAM kKeyTypes[] = {TSRL_RSA_KEY_PARAMS, pdef::kEnd};
constexpr TSRL_PARAM kGettable[] = {pdef::integer("bits"),     pdef::integer("security-bits"),
                                    pdef::integer("max-size"), pdef::utf8("default-digest"),
                                    TSRL_RSA_KEY_PARAMS,       pdef::kEnd};
// Names no PSS parameters, in step with rsa_gen_set_params, which runs the PSS parser only for the
// RSA-PSS type.
constexpr TSRL_PARAM kRsaGenSettable[] = {pdef::size("bits"), pdef::size("primes"), pdef::bn("e"),
                                          pdef::kEnd};
constexpr TSRL_PARAM kPssGenSettable[] = {
    pdef::size("bits"),        pdef::size("primes"),     pdef::bn("e"),
    pdef::utf8("digest"),      pdef::utf8("properties"), pdef::utf8("mgf"),
    pdef::utf8("mgf1-digest"), pdef::integer("saltlen"), pdef::kEnd};
#undef TSRL_RSA_KEY_PARAMS

// A selection without keypair bits, kKeymgmtOther alone included, yields null.
const TSRL_PARAM* rsa_imexport_types(int selection) {
  return (selection & kKeymgmtKeypair) != 0 ? kKeyTypes : nullptr;
}

const TSRL_PARAM* rsa_gettable_params(void*) { return kGettable; }

// Looks up each name in the caller's array and skips those not asked for. It stops at the first
// failed write, so earlier entries may already be filled when it returns 0.
int rsa_get_params(void* keydata, TSRL_PARAM params[]) {
  auto* rsa = static_cast<RSA*>(keydata);
  const RSA_PSS_PARAMS_INT* pss = tsrl_rsa_get0_pss_params_int(rsa);
  const bool is_pss = subtype(rsa) == RSA_FLAG_TYPE_RSASSAPSS;
  const bool restricted = is_pss && !tsrl_rsa_pss_params_int_is_unrestricted(pss);
  struct Size {
    const char* key;
    int (*get)(const RSA*);
  };
  constexpr Size kSizes[] = {
      {"bits", RSA_bits}, {"security-bits", RSA_security_bits}, {"max-size", RSA_size}};
  for (const Size& s : kSizes) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, s.key);
    // The three sizes derive from the modulus, so asking for one on a key without n fails. A
    // 2048-bit modulus gives "bits" 2048 and "max-size" 256, the latter in bytes.
    if (p != nullptr && (RSA_get0_n(rsa) == nullptr || !TSRL_PARAM_set_int(p, s.get(rsa))))
      return 0;
  }
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "default-digest");
  // A restricted key leaves this entry unset without failing: it has a digest it insists on,
  // reported as "mandatory-digest" below, rather than one it suggests.
  if (p != nullptr && !restricted && !TSRL_PARAM_set_utf8_string(p, "SHA256")) return 0;
  p = TSRL_PARAM_locate(params, "mandatory-digest");
  if (p != nullptr && restricted) {
    // The restriction stores the digest as a numeric id, so it has to be turned into a name; an id
    // with no name fails the call.
    const char* name = tsrl_rsa_pss_digest_nid2name(tsrl_rsa_pss_params_int_hashalg(pss));
    if (name == nullptr || !TSRL_PARAM_set_utf8_string(p, name)) return 0;
  }
  if (is_pss && !tsrl_rsa_pss_params_int_todata(pss, nullptr, params)) return 0;
  // With a null builder the values go into the caller's array, and the final 1 includes the
  // private components.
  return tsrl_rsa_todata(rsa, nullptr, params, 1);
}

int rsa_validate(const void* keydata, int selection, int /*checktype*/) {
  const auto* rsa = static_cast<const RSA*>(keydata);
  if (!tsrl_prov_is_running()) return 0;
  if ((selection & kRsaKeyParts) == 0) return 1;
  // The test is for both bits, not just one: a full pair gets the pairwise check in place of the
  // separate checks below.
  if ((selection & kKeymgmtKeypair) == kKeymgmtKeypair) return tsrl_rsa_validate_pairwise(rsa);
  int ok = 1;
  if ((selection & kKeymgmtPrivate) != 0) ok = ok && tsrl_rsa_validate_private(rsa);
  if ((selection & kKeymgmtPublic) != 0) ok = ok && tsrl_rsa_validate_public(rsa);
  return ok;
}

// The reference is the address of a variable holding an RSA pointer, not key data, which is why
// its size must equal sizeof(RSA*).
void* load_key(const void* reference, size_t reference_sz, int type) {
  if (!tsrl_prov_is_running() || reference_sz != sizeof(RSA*)) return nullptr;
  RSA** slot = static_cast<RSA**>(const_cast<void*>(reference));
  RSA* rsa = *slot;
  // The type is checked before the slot is emptied, so on a mismatch the key stays with its
  // holder. On success the slot becomes null and ownership moves to the caller; otherwise two
  // owners could free the same key.
  if (rsa == nullptr || subtype(rsa) != type) return nullptr;
  *slot = nullptr;
  return rsa;
}

void* rsa_load(const void* reference, size_t reference_sz) {
  return load_key(reference, reference_sz, RSA_FLAG_TYPE_RSA);
}
void* rsapss_load(const void* reference, size_t reference_sz) {
  return load_key(reference, reference_sz, RSA_FLAG_TYPE_RSASSAPSS);
}

// At least one half of the keypair must be selected; kKeymgmtOther alone returns null rather than
// a key without numbers.
void* rsa_dup(const void* keydata, int selection) {
  if (!tsrl_prov_is_running() || (selection & kKeymgmtKeypair) == 0) return nullptr;
  return tsrl_rsa_dup(static_cast<const RSA*>(keydata), selection);
}

// Directs every operation on an RSA-PSS key to the implementations registered under "RSA".
const char* rsapss_query_operation_name(int /*operation_id*/) { return "RSA"; }

// Settings that outlive a single call, allocated as zeros by gen_init. It owns pub_exp but only
// borrows libctx from the provider context.
struct RsaGenCtx {
  TSRL_LIB_CTX* libctx;
  int type;
  size_t nbits;
  BIGNUM* pub_exp;
  size_t primes;
  RSA_PSS_PARAMS_INT pss_params;
  // Kept between calls so that the PSS parser sees the same flag when parameters arrive in several
  // pieces.
  int pss_defaults_set;
  // Stored here because rsa_gen passes its address to the BN_GENCB, which needs it for as long as
  // generation runs.
  PROV_GEN_PROGRESS progress;
};

// Takes null as well as a half-built context: gen_init calls it even when BN_new failed, and
// BN_clear_free accepts null.
void rsa_gen_cleanup(void* genctx) {
  auto* gctx = static_cast<RsaGenCtx*>(genctx);
  if (gctx == nullptr) return;
  BN_clear_free(gctx->pub_exp);
  TSRL_free(gctx);
}

// Runs from gen_init with the first parameters and again through the dispatch table for later
// changes. Values are stored one by one, so a failure leaves those accepted before it in place.
int rsa_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<RsaGenCtx*>(genctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "bits")) {
    // Read into a local first: 511 is refused and the former size stays, while 512 is accepted.
    size_t nbits = 0;
    if (!TSRL_PARAM_get_size_t(p, &nbits)) return 0;
    // Checked before it is kept, so that a refused size cannot reach a later generation.
    if (nbits < kMinBits) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SIZE_TOO_SMALL);
    gctx->nbits = nbits;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "primes"))
    if (!TSRL_PARAM_get_size_t(p, &gctx->primes)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "e"))
    if (!TSRL_PARAM_get_BN(p, &gctx->pub_exp)) return 0;
  if (gctx->type == RSA_FLAG_TYPE_RSASSAPSS &&
      !tsrl_rsa_pss_params_int_fromdata(&gctx->pss_params, &gctx->pss_defaults_set, params,
                                        gctx->libctx))
    return 0;
  return 1;
}

// Defaults are stored before the caller's parameters are applied, so those override them: passing
// only "bits" = 3072 gives a 3072-bit key with two primes and e = 65537.
void* gen_init(void* provctx, int selection, const TSRL_PARAM params[], int type) {
  if (!tsrl_prov_is_running() || (selection & kKeymgmtKeypair) == 0) return nullptr;
  auto* gctx = static_cast<RsaGenCtx*>(TSRL_zalloc(sizeof(RsaGenCtx)));
  if (gctx == nullptr) return nullptr;
  gctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  gctx->type = type;
  gctx->nbits = 2048;
  gctx->primes = 2;
  gctx->pub_exp = BN_new();
  if (gctx->pub_exp == nullptr || !BN_set_word(gctx->pub_exp, RSA_F4) ||
      !rsa_gen_set_params(gctx, params)) {
    rsa_gen_cleanup(gctx);
    return nullptr;
  }
  return gctx;
}

void* rsa_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return gen_init(provctx, selection, params, RSA_FLAG_TYPE_RSA);
}
void* rsapss_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return gen_init(provctx, selection, params, RSA_FLAG_TYPE_RSASSAPSS);
}

const TSRL_PARAM* rsa_gen_settable_params(void*, void*) { return kRsaGenSettable; }
const TSRL_PARAM* rsapss_gen_settable_params(void*, void*) { return kPssGenSettable; }

void* rsa_gen(void* genctx, TSRL_CALLBACK* osslcb, void* cbarg) {
  auto* gctx = static_cast<RsaGenCtx*>(genctx);
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  // Restrictions are for RSA-PSS keys only.
  if (gctx->type == RSA_FLAG_TYPE_RSA && gctx->pss_defaults_set) return nullptr;
  if (gctx->type != RSA_FLAG_TYPE_RSA && gctx->type != RSA_FLAG_TYPE_RSASSAPSS) return nullptr;
  RSA* rsa = tsrl_rsa_new_with_ctx(gctx->libctx);
  if (rsa == nullptr) return nullptr;
  gctx->progress = {osslcb, cbarg};
  BN_GENCB* gencb = tsrl_prov_gencb_new(&gctx->progress);
  // Generation and the copy of the PSS settings succeed or fail together, so a finished key whose
  // restrictions could not be stored is discarded instead of being returned without them.
  const int ok =
      RSA_generate_multi_prime_key(rsa, static_cast<int>(gctx->nbits),
                                   static_cast<int>(gctx->primes), gctx->pub_exp, gencb) &&
      tsrl_rsa_pss_params_int_copy(tsrl_rsa_get0_pss_params_int(rsa), &gctx->pss_params);
  BN_GENCB_free(gencb);
  if (!ok) {
    RSA_free(rsa);
    return nullptr;
  }
  // This key did not come from new_key, so its type has to be set here.
  set_subtype(rsa, gctx->type);
  return rsa;
}

}  // namespace

// Entries that serve both key types; where behaviour differs, they look at the type in the key or
// generation context. The list has no trailing comma, since each table adds one after the macro.
#define TSRL_RSA_COMMON_FNS                                                    \
  TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, rsa_gen_set_params),       \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN, rsa_gen),                         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, rsa_gen_cleanup),         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_FREE, rsa_freedata),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GET_PARAMS, rsa_get_params),           \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, rsa_gettable_params), \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_HAS, rsa_has),                         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_VALIDATE, rsa_validate),               \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_MATCH, rsa_match),                     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT, rsa_import),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, rsa_imexport_types),     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT, rsa_export),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, rsa_imexport_types),     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_DUP, rsa_dup)

const TSRL_DISPATCH tsrl_rsa_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, rsa_newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, rsa_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, rsa_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, rsa_load),
    TSRL_RSA_COMMON_FNS,
    {0, nullptr},
};

// Differs from the RSA table in its four type-specific functions and in having an operation name
// query.
const TSRL_DISPATCH tsrl_rsapss_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, rsapss_newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, rsapss_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, rsapss_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_LOAD, rsapss_load),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, rsapss_query_operation_name),
    TSRL_RSA_COMMON_FNS,
    {0, nullptr},
};
#undef TSRL_RSA_COMMON_FNS
