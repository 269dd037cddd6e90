// "HMAC", "SIPHASH", "POLY1305" and "CMAC" keys: a secret (and for CMAC a cipher) held so that
// these MACs can run as signatures. Generation creates no key material: it hands over the
// secret set on the generation context.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mac_key.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/param_defs.h"
#include "internal/params.h"
#include "internal/provider_ctx.h"
#include "internal/threads.h"
#include "providers/implementations/keymgmt/keymgmt_common.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

namespace pdef = tsrl::pdef;

// A secret's copy in secure memory; at least one byte is allocated, so that an empty secret is
// still a key.
unsigned char* secure_copy(const void* data, size_t len) {
  // An empty secret asks for 1 byte rather than 0, so a null result can only mean that allocation
  // failed. With len 0 the caller ends up with a non-null pointer and a recorded length of 0,
  // which mac_has counts as a key.
  auto* copy =
      static_cast<unsigned char*>(CRYPTO_secure_malloc(len > 0 ? len : 1, __FILE__, __LINE__));
  // Nothing is copied for an empty secret, so data may be null when len is 0.
  if (copy != nullptr && len > 0) std::memcpy(copy, data, len);
  return copy;
}

// Clears the secret over its recorded length before releasing it, so *len must still describe
// *buf. Both are then zeroed, which lets a later replacement or cleanup run over the same pair
// again without a double free.
void secure_wipe_free(unsigned char** buf, size_t* len) {
  CRYPTO_secure_clear_free(*buf, *len, __FILE__, __LINE__);
  *buf = nullptr;
  *len = 0;
}

}  // namespace

// The zeroed record starts with no secret, no properties and no cipher, and the caller holds its
// single reference. The cmac flag decides whether mac_key_fromdata also reads cipher parameters.
PROV_MAC_KEY* tsrl_mac_key_new(TSRL_LIB_CTX* libctx, int cmac) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* key = static_cast<PROV_MAC_KEY*>(TSRL_zalloc(sizeof(PROV_MAC_KEY)));
  if (key == nullptr) return nullptr;
  key->libctx = libctx;
  key->refcnt = 1;
  key->cmac = cmac;
  return key;
}

// On 0 no reference was taken, so the caller must not balance it with tsrl_mac_key_free.
int tsrl_mac_key_up_ref(PROV_MAC_KEY* key) {
  if (!tsrl_prov_is_running()) return 0;
  tsrl::refcount_add(&key->refcnt, 1);
  return 1;
}

// Drops one reference and destroys the key only when the count reaches zero. Unlike creation and
// up_ref it does not ask whether the provider is running, so keys can still be released after it
// has stopped.
void tsrl_mac_key_free(PROV_MAC_KEY* key) {
  if (key == nullptr || tsrl::refcount_add(&key->refcnt, -1) > 0) return;
  // The secret was allocated by secure_copy, so it must go back through the secure free, not
  // TSRL_free like the other fields.
  secure_wipe_free(&key->priv_key, &key->priv_key_len);
  TSRL_free(key->properties);
  tsrl_prov_cipher_reset(&key->cipher);
  TSRL_free(key);
}

namespace {

// The import and export lists. Only the CMAC ones name a cipher and an engine, since the cipher is
// loaded only into keys whose cmac flag is set.
constexpr TSRL_PARAM kMacKeyTypes[] = {pdef::octet("priv"), pdef::utf8("properties"), pdef::kEnd};
constexpr TSRL_PARAM kCmacKeyTypes[] = {pdef::octet("priv"), pdef::utf8("cipher"),
                                        pdef::utf8("engine"), pdef::utf8("properties"), pdef::kEnd};
constexpr TSRL_PARAM kMacGettable[] = {pdef::octet("priv"), pdef::kEnd};
constexpr TSRL_PARAM kCmacGettable[] = {pdef::octet("priv"), pdef::utf8("cipher"),
                                        pdef::utf8("engine"), pdef::kEnd};
// Names only "priv" because mac_set_params does nothing unless that parameter is present.
constexpr TSRL_PARAM kSettable[] = {pdef::octet("priv"), pdef::kEnd};
constexpr TSRL_PARAM kMacGenSettable[] = {pdef::octet("priv"), pdef::kEnd};
constexpr TSRL_PARAM kCmacGenSettable[] = {pdef::octet("priv"), pdef::utf8("cipher"), pdef::kEnd};

TSRL_LIB_CTX* libctx_of(void* provctx) {
  return tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
}

void* mac_new(void* provctx) { return tsrl_mac_key_new(libctx_of(provctx), 0); }
void* cmac_new(void* provctx) { return tsrl_mac_key_new(libctx_of(provctx), 1); }

void mac_free(void* keydata) { tsrl_mac_key_free(static_cast<PROV_MAC_KEY*>(keydata)); }

// Only the private part can be missing: any other selection is answered with 1 even for a key just
// created. An empty secret counts as present, because the test is on the pointer and not on the
// length.
int mac_has(const void* keydata, int selection) {
  const auto* key = static_cast<const PROV_MAC_KEY*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  return (selection & kKeymgmtPrivate) == 0 || key->priv_key != nullptr;
}

// Without the private part selected there is nothing to compare and the keys match. Otherwise
// presence and length of the secret and presence of a cipher must agree first. An empty secret and
// an unset one both have length 0 but differ in presence, so they do not match; two empty secrets
// do.
int mac_match(const void* keydata1, const void* keydata2, int selection) {
  const auto* key1 = static_cast<const PROV_MAC_KEY*>(keydata1);
  const auto* key2 = static_cast<const PROV_MAC_KEY*>(keydata2);
  if (!tsrl_prov_is_running()) return 0;
  if ((selection & kKeymgmtPrivate) == 0) return 1;
  const EVP_CIPHER* c1 = key1->cipher.cipher;
  const EVP_CIPHER* c2 = key2->cipher.cipher;
  if ((key1->priv_key == nullptr) != (key2->priv_key == nullptr) ||
      key1->priv_key_len != key2->priv_key_len || (c1 == nullptr) != (c2 == nullptr))
    return 0;
  // Compares by algorithm name, so two separately fetched objects for the same cipher still match.
  // The check above guarantees that c2 is non-null here.
  if (c1 != nullptr && !EVP_CIPHER_is_a(c1, EVP_CIPHER_get0_name(c2))) return 0;
  // The secrets are compared last and without a branch on the outcome.
  if (key1->priv_key == nullptr) return 1;
  // The lengths were found equal above, so key1's length is valid for both buffers.
  return CRYPTO_memcmp(key1->priv_key, key2->priv_key, key1->priv_key_len) == 0;
}

// Shared by import and set_params. Parameters are applied one after another with no rollback: a
// failure on "properties" or the cipher leaves a new secret already in place.
int mac_key_fromdata(PROV_MAC_KEY* key, const TSRL_PARAM params[]) {
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "priv")) {
    // The type is checked before the old secret is wiped, so a parameter of the wrong type leaves
    // the key as it was.
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    secure_wipe_free(&key->priv_key, &key->priv_key_len);
    key->priv_key = secure_copy(p->data, p->data_size);
    if (key->priv_key == nullptr) return 0;
    // Set only after the copy succeeded. If it fails, the wipe has already left a null pointer
    // with length 0, a consistent key without a secret.
    key->priv_key_len = p->data_size;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    // The new string is copied before the old one is freed, so a failed copy keeps the previous
    // properties.
    char* props = TSRL_strdup(static_cast<const char*>(p->data));
    if (props == nullptr) return 0;
    TSRL_free(key->properties);
    key->properties = props;
  }
  // Runs for every CMAC key, whether or not "priv" was among the parameters; other keys ignore
  // cipher parameters.
  if (key->cmac && !tsrl_prov_cipher_load_from_params(&key->cipher, params, key->libctx))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  // Tests the key's state, not the parameters: a call without "priv" still succeeds if the key
  // already had a secret, and fails on a fresh key.
  return key->priv_key != nullptr;
}

int mac_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  auto* key = static_cast<PROV_MAC_KEY*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr || (selection & kKeymgmtPrivate) == 0) return 0;
  return mac_key_fromdata(key, params);
}

// Serves two callers: export passes a builder and null params, get_params passes a null builder
// and the caller's array. Parts the key lacks are skipped and do not count as failures, so a key
// with no secret, cipher or engine yields success with nothing written.
[[nodiscard]] int key_to_params(const PROV_MAC_KEY* key, TSRL_PARAM_BLD* bld, TSRL_PARAM params[]) {
  if (key->priv_key != nullptr &&
      !tsrl_param_build_set_octet_string(bld, params, "priv", key->priv_key, key->priv_key_len))
    return 0;
  if (key->cipher.cipher != nullptr &&
      !tsrl_param_build_set_utf8_string(bld, params, "cipher",
                                        EVP_CIPHER_get0_name(key->cipher.cipher)))
    return 0;
  return key->cipher.engine == nullptr ||
         tsrl_param_build_set_utf8_string(bld, params, "engine", ENGINE_get_id(key->cipher.engine));
}

int mac_export(void* keydata, int selection, TSRL_CALLBACK* param_cb, void* cbarg) {
  auto* key = static_cast<PROV_MAC_KEY*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr || (selection & kKeymgmtPrivate) == 0) return 0;
  return tsrl::keymgmt::export_built(
      [&](TSRL_PARAM_BLD* bld) { return key_to_params(key, bld, nullptr) != 0; }, param_cb, cbarg);
}

// Null for a selection without the private part, in line with mac_import and mac_export, which
// refuse such a selection.
const TSRL_PARAM* mac_imexport_types(int selection) {
  return (selection & kKeymgmtPrivate) != 0 ? kMacKeyTypes : nullptr;
}
const TSRL_PARAM* cmac_imexport_types(int selection) {
  return (selection & kKeymgmtPrivate) != 0 ? kCmacKeyTypes : nullptr;
}

int mac_get_params(void* keydata, TSRL_PARAM params[]) {
  return key_to_params(static_cast<PROV_MAC_KEY*>(keydata), nullptr, params);
}

const TSRL_PARAM* mac_gettable_params(void*) { return kMacGettable; }
const TSRL_PARAM* cmac_gettable_params(void*) { return kCmacGettable; }

// Without "priv" the call succeeds and changes nothing, even if other parameters are given. With
// it the whole of mac_key_fromdata runs, so properties and, for a key with the cmac flag, the
// cipher are updated too.
int mac_set_params(void* keydata, const TSRL_PARAM params[]) {
  auto* key = static_cast<PROV_MAC_KEY*>(keydata);
  if (key == nullptr) return 0;
  if (TSRL_PARAM_locate_const(params, "priv") != nullptr) return mac_key_fromdata(key, params);
  return 1;
}

const TSRL_PARAM* mac_settable_params(void*) { return kSettable; }

// Allocated zeroed by gen_init. It owns its secret and cipher until mac_gen hands them to a key;
// whatever is left is released by mac_gen_cleanup.
struct MacGenCtx {
  TSRL_LIB_CTX* libctx;
  int selection;
  unsigned char* priv_key;  // secure memory
  size_t priv_key_len;
  PROV_CIPHER cipher;
};

// Works at any stage: after a failed setter, before generation, or after mac_gen has emptied the
// context.
void mac_gen_cleanup(void* genctx) {
  auto* gctx = static_cast<MacGenCtx*>(genctx);
  if (gctx == nullptr) return;
  secure_wipe_free(&gctx->priv_key, &gctx->priv_key_len);
  tsrl_prov_cipher_reset(&gctx->cipher);
  TSRL_free(gctx);
}

// May be called repeatedly; a later "priv" wipes and replaces the earlier one. Leaving it out is
// no error here, since mac_gen decides whether a secret is required.
int mac_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<MacGenCtx*>(genctx);
  if (gctx == nullptr) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "priv");
  if (p == nullptr) return 1;
  if (p->data_type != TSRL_PARAM_OCTET_STRING)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  secure_wipe_free(&gctx->priv_key, &gctx->priv_key_len);
  gctx->priv_key = secure_copy(p->data, p->data_size);
  if (gctx->priv_key == nullptr) return 0;
  gctx->priv_key_len = p->data_size;
  return 1;
}

int cmac_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<MacGenCtx*>(genctx);
  // Also turns away a null context, so gctx can be dereferenced below.
  if (!mac_gen_set_params(gctx, params)) return 0;
  if (!tsrl_prov_cipher_load_from_params(&gctx->cipher, params, gctx->libctx))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  return 1;
}

// The setter is a parameter so that the CMAC variant can load its cipher as well.
void* gen_init(void* provctx, int selection, const TSRL_PARAM params[],
               int (*set_params)(void*, const TSRL_PARAM[])) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* gctx = static_cast<MacGenCtx*>(TSRL_zalloc(sizeof(MacGenCtx)));
  if (gctx == nullptr) return nullptr;
  // Must be set before the setter runs, because cmac_gen_set_params passes it on to the cipher
  // load.
  gctx->libctx = libctx_of(provctx);
  gctx->selection = selection;
  if (!set_params(gctx, params)) {
    mac_gen_cleanup(gctx);
    return nullptr;
  }
  return gctx;
}

void* mac_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return gen_init(provctx, selection, params, mac_gen_set_params);
}
void* cmac_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return gen_init(provctx, selection, params, cmac_gen_set_params);
}

const TSRL_PARAM* mac_gen_settable_params(void*, void*) { return kMacGenSettable; }
const TSRL_PARAM* cmac_gen_settable_params(void*, void*) { return kCmacGenSettable; }

void* mac_gen(void* genctx, TSRL_CALLBACK* /*cb*/, void* /*cbarg*/) {
  auto* gctx = static_cast<MacGenCtx*>(genctx);
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  PROV_MAC_KEY* key = tsrl_mac_key_new(gctx->libctx, 0);
  if (key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_CRYPTO_LIB);
  // A selection with no key-pair bit, such as domain parameters alone, gets an empty key; this
  // comes before the secret is required.
  if ((gctx->selection & kKeymgmtKeypair) == 0) return key;
  if (gctx->priv_key == nullptr) {
    tsrl_mac_key_free(key);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_INVALID_KEY);
  }
  // The step that can fail comes before the secret moves, so on error the new key is freed without
  // one and the context still holds it.
  if (!tsrl_prov_cipher_copy(&key->cipher, &gctx->cipher)) {
    tsrl_mac_key_free(key);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  }
  tsrl_prov_cipher_reset(&gctx->cipher);
  // The secret moves: the context no longer holds it.
  key->priv_key = gctx->priv_key;
  key->priv_key_len = gctx->priv_key_len;
  // Clearing the context keeps mac_gen_cleanup from freeing the key's secret. It also means a
  // second mac_gen for a key pair fails with PROV_R_INVALID_KEY until "priv" is set again.
  gctx->priv_key = nullptr;
  gctx->priv_key_len = 0;
  return key;
}

}  // namespace

// Entries both tables can share, because these functions go by the key's own cmac flag and cipher.
// The last entry has no trailing comma; the table using the macro supplies it.
#define TSRL_MAC_KEYMGMT_COMMON_FNS                                            \
  TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN, mac_gen),                             \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, mac_gen_cleanup),         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_FREE, mac_free),                       \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GET_PARAMS, mac_get_params),           \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SET_PARAMS, mac_set_params),           \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, mac_settable_params), \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_HAS, mac_has),                         \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_MATCH, mac_match),                     \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT, mac_import),                   \
      TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT, mac_export)

const TSRL_DISPATCH tsrl_mac_legacy_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, mac_new),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, mac_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, mac_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, mac_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, mac_gettable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, mac_imexport_types),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, mac_imexport_types),
    TSRL_MAC_KEYMGMT_COMMON_FNS,
    {0, nullptr},
};

// Differs from the table above in its constructor, generation setters and parameter lists, the
// places where a cipher comes in.
const TSRL_DISPATCH tsrl_cmac_legacy_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, cmac_new),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_INIT, cmac_gen_init),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, cmac_gen_set_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, cmac_gen_settable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, cmac_gettable_params),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, cmac_imexport_types),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, cmac_imexport_types),
    TSRL_MAC_KEYMGMT_COMMON_FNS,
    {0, nullptr},
};
#undef TSRL_MAC_KEYMGMT_COMMON_FNS
