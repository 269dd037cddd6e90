// Key management of the X25519, X448, Ed25519 and Ed448 keys: one body of code, instantiated
// per key type. The keys are ECX_KEY objects, which have no domain parameters, so only the
// private (1) and public (2) selection bits mean anything here.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/dhkem.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_ecx_kmgmt.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rand.h"

namespace {

// Implements one provider's key management operations as free functions that take the key type as
// an argument or read it from the object at hand. A key comes into being empty, by import, by
// duplication, by taking over a reference, or by generation. Generation runs through a context:
// init fills it from parameters, more parameters may follow, gen builds a key from it, and cleanup
// releases it. The operations on a finished key rely on two facts kept in the key itself, whether
// the public bytes are valid and whether a private buffer exists. The dispatch tables at the end
// expose all this once per key type.
constexpr int kSelectPrivate = 0x01;
constexpr int kSelectPublic = 0x02;
constexpr int kSelectParameters = 0x04;
constexpr int kSelectKeypair = kSelectPrivate | kSelectPublic;

// The constants of each key type: key length, bits, security bits, largest output.
struct EcxType {
  ECX_KEY_TYPE type;
  size_t keylen;
  int bits;
  int security_bits;
  // For the X types this is the length of the shared secret, for the Edwards types the length of a
  // signature: 64 is two 32-byte halves, 114 two of 57.
  int max_size;
  const char* group;  // the "group" generation accepts, null for the Edwards types
};

constexpr EcxType kTypes[] = {
    {ECX_KEY_TYPE_X25519, X25519_KEYLEN, 253, 128, 32, "x25519"},
    {ECX_KEY_TYPE_X448, X448_KEYLEN, 448, 224, 56, "x448"},
    {ECX_KEY_TYPE_ED25519, ED25519_KEYLEN, 256, 128, 64, nullptr},
    {ECX_KEY_TYPE_ED448, ED448_KEYLEN, 456, 224, 114, nullptr},
};
// The table is indexed directly by the enum value, so row order matters. Swapping the two X rows
// or the two Edwards rows stops the build here instead of giving a key the lengths of its sibling.
static_assert(kTypes[ECX_KEY_TYPE_X448].type == ECX_KEY_TYPE_X448);
static_assert(kTypes[ECX_KEY_TYPE_ED448].type == ECX_KEY_TYPE_ED448);

// Divides key agreement types from signature types. The answer decides which parameters a key
// offers and accepts, and whether DHKEM derivation is possible.
constexpr bool is_montgomery(ECX_KEY_TYPE t) {
  return t == ECX_KEY_TYPE_X25519 || t == ECX_KEY_TYPE_X448;
}

// These helpers build descriptors, not values: the data pointer is null because an entry in the
// lists below states just a name and a type.
constexpr TSRL_PARAM octet_param(const char* key) {
  return {key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM utf8_param(const char* key) {
  return {key, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM int_param(const char* key) {
  return {key, TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM kEnd = {nullptr, 0, nullptr, 0, 0};

constexpr TSRL_PARAM kKeyTypes[] = {octet_param("pub"), octet_param("priv"), kEnd};
constexpr TSRL_PARAM kMontGettable[] = {int_param("bits"),
                                        int_param("security-bits"),
                                        int_param("max-size"),
                                        utf8_param("mandatory-digest"),
                                        octet_param("encoded-pub-key"),
                                        octet_param("pub"),
                                        octet_param("priv"),
                                        kEnd};
constexpr TSRL_PARAM kEdGettable[] = {int_param("bits"),     int_param("security-bits"),
                                      int_param("max-size"), octet_param("pub"),
                                      octet_param("priv"),   kEnd};
constexpr TSRL_PARAM kMontSettable[] = {octet_param("encoded-pub-key"), utf8_param("properties"),
                                        kEnd};
// Holds nothing but the terminator, which matches ecx_set_params: it changes nothing on an Edwards
// key.
constexpr TSRL_PARAM kEdSettable[] = {kEnd};
// Shared by all four types, although an Edwards context refuses any group when it is set and
// refuses keying material when the key is generated.
constexpr TSRL_PARAM kGenSettable[] = {utf8_param("group"), utf8_param("properties"),
                                       octet_param("dhkem-ikm"), kEnd};

// State carried from gen_init to gen. The library context is borrowed from the provider; propq and
// dhkem_ikm belong to this struct and are released by ecx_gen_cleanup. Null in either means it was
// not supplied.
struct EcxGenCtx {
  TSRL_LIB_CTX* libctx;
  char* propq;
  ECX_KEY_TYPE type;
  int selection;
  unsigned char* dhkem_ikm;
  size_t dhkem_ikmlen;
};

// Replaces *field with a copy of the string parameter's value (a null value clears it).
bool replace_propq(char** field, const TSRL_PARAM* p) {
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return false;
  char* copy = nullptr;
  if (p->data != nullptr) {
    // The copy is made before the old string is freed, so a failed allocation leaves the field as
    // it was.
    copy = TSRL_strdup(static_cast<const char*>(p->data));
    if (copy == nullptr) return false;
  }
  TSRL_free(*field);
  *field = copy;
  return true;
}

// The new key starts with no property query; for the X types ecx_set_params can add one later.
void* ecx_new(void* provctx, ECX_KEY_TYPE type) {
  if (!tsrl_prov_is_running()) return nullptr;
  return tsrl_ecx_key_new(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)), type, 0,
                          nullptr);
}

// Every selected half must be present. With selection 3 and a key holding just its public half,
// the first test keeps ok at 1 and the second makes it 0. A selection with neither key bit yields
// 1 for any non-null key.
int ecx_has(const void* keydata, int selection) {
  const auto* key = static_cast<const ECX_KEY*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  int ok = 1;
  if ((selection & kSelectPublic) != 0) ok = ok && key->haspubkey != 0;
  if ((selection & kSelectPrivate) != 0) ok = ok && key->privkey != nullptr;
  return ok;
}

// Equal types and lengths and equal bytes, compared in constant time.
bool same_bytes(const ECX_KEY* a, const ECX_KEY* b, const unsigned char* pa,
                const unsigned char* pb) {
  // The length test comes before the comparison, which reads a->keylen bytes from both buffers;
  // keys of unequal length never reach it.
  return a->type == b->type && a->keylen == b->keylen && CRYPTO_memcmp(pa, pb, a->keylen) == 0;
}

int ecx_match(const void* keydata1, const void* keydata2, int selection) {
  const auto* key1 = static_cast<const ECX_KEY*>(keydata1);
  const auto* key2 = static_cast<const ECX_KEY*>(keydata2);
  if (!tsrl_prov_is_running()) return 0;
  int ok = 1;
  // There are no domain parameters to compare, so the parameters bit stands for the key type
  // alone.
  if ((selection & kSelectParameters) != 0) ok = ok && key1->type == key2->type;
  if ((selection & kSelectKeypair) != 0) {
    bool key_ok = false;
    // The public halves decide when both keys have them, and the private halves are then not
    // looked at. The private comparison is the fallback: with selection 3, a key holding just its
    // private half can still match a full key. If no selected half is present in both, key_ok
    // stays false and the keys count as different.
    if ((selection & kSelectPublic) != 0 && key1->haspubkey != 0 && key2->haspubkey != 0) {
      key_ok = same_bytes(key1, key2, key1->pubkey, key2->pubkey);
    } else if ((selection & kSelectPrivate) != 0 && key1->privkey != nullptr &&
               key2->privkey != nullptr) {
      key_ok = same_bytes(key1, key2, key1->privkey, key2->privkey);
    }
    ok = ok && key_ok;
  }
  return ok;
}

int ecx_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  auto* key = static_cast<ECX_KEY*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  if ((selection & kSelectKeypair) == 0) return 0;
  return tsrl_ecx_key_fromdata(key, params, (selection & kSelectPrivate) != 0 ? 1 : 0);
}

// The result is whatever the callback returns. The parameter array lives on this stack frame, so
// the callback must copy what it wants to keep.
int ecx_export(void* keydata, int selection, TSRL_CALLBACK* param_cb, void* cbarg) {
  auto* key = static_cast<ECX_KEY*>(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  if ((selection & kSelectKeypair) == 0) return 0;
  // Room for the public part, the private part and the terminator.
  TSRL_PARAM params[3];
  size_t n = 0;
  params[n++] = TSRL_PARAM_construct_octet_string("pub", key->pubkey, key->keylen);
  // A private half that was asked for but is absent is left out of the array and does not fail the
  // export.
  if ((selection & kSelectPrivate) != 0 && key->privkey != nullptr)
    params[n++] = TSRL_PARAM_construct_octet_string("priv", key->privkey, key->keylen);
  params[n] = TSRL_PARAM_construct_end();
  return param_cb(params, cbarg);
}

// Serves both the import and the export query. Null tells the caller that a selection without key
// bits has nothing to transfer.
const TSRL_PARAM* ecx_imexport_types(int selection) {
  return (selection & kSelectKeypair) != 0 ? kKeyTypes : nullptr;
}

// A parameter the caller did not ask for counts as success, so false means that a requested value
// could not be written. set_octets follows the same rule.
bool set_int(TSRL_PARAM params[], const char* name, int v) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, name);
  return p == nullptr || TSRL_PARAM_set_int(p, v) != 0;
}

bool set_octets(TSRL_PARAM params[], const char* name, const void* v, size_t n) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, name);
  return p == nullptr || TSRL_PARAM_set_octet_string(p, v, n) != 0;
}

int ecx_get_params(void* keydata, TSRL_PARAM params[], ECX_KEY_TYPE type) {
  auto* key = static_cast<ECX_KEY*>(keydata);
  const EcxType& t = kTypes[type];
  if (!set_int(params, "bits", t.bits) || !set_int(params, "security-bits", t.security_bits) ||
      !set_int(params, "max-size", t.max_size))
    return 0;
  // A key without its public part answers neither form of the public key: zero bytes are not
  // the public key of anything.
  if (key->haspubkey != 0) {
    // For the X types both names return the same bytes; the Edwards types answer to "pub" alone.
    if (is_montgomery(type) && !set_octets(params, "encoded-pub-key", key->pubkey, key->keylen))
      return 0;
    if (!set_octets(params, "pub", key->pubkey, key->keylen)) return 0;
  }
  if (key->privkey != nullptr && !set_octets(params, "priv", key->privkey, key->keylen)) return 0;
  if (!is_montgomery(type)) {
    // EdDSA takes no separate digest.
    TSRL_PARAM* p = TSRL_PARAM_locate(params, "mandatory-digest");
    if (p != nullptr && TSRL_PARAM_set_utf8_string(p, "") == 0) return 0;
  }
  return 1;
}

int ecx_set_params(void* keydata, const TSRL_PARAM params[], ECX_KEY_TYPE type) {
  auto* key = static_cast<ECX_KEY*>(keydata);
  // Edwards keys report success and ignore whatever was passed.
  if (params == nullptr || !is_montgomery(type)) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoded-pub-key"); p != nullptr) {
    // The value goes through a local buffer so that the key stays untouched until the length has
    // proved exact. An X448 key, for instance, refuses 32 bytes because it needs 56.
    unsigned char buf[MAX_KEYLEN];
    void* out = buf;
    size_t used = 0;
    if (TSRL_PARAM_get_octet_string(p, &out, sizeof(buf), &used) == 0 || used != key->keylen)
      return 0;
    std::memcpy(key->pubkey, buf, used);
    // The stored private key does not belong to the public key just installed, so it is wiped and
    // dropped. The pointer must be nulled too, since other functions here take a non-null privkey
    // to mean that a private half exists.
    CRYPTO_secure_clear_free(key->privkey, key->keylen, __FILE__, __LINE__);
    key->privkey = nullptr;
    key->haspubkey = 1;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties"); p != nullptr)
    if (!replace_propq(&key->propq, p)) return 0;
  return 1;
}

int ecx_validate(const void* keydata, int selection, int /*checktype*/, ECX_KEY_TYPE type) {
  const auto* key = static_cast<const ECX_KEY*>(keydata);
  if (!tsrl_prov_is_running()) return 0;
  // With no key bits selected there is nothing to check, and the key is not even read.
  if ((selection & kSelectKeypair) == 0) return 1;
  if (key->keylen != kTypes[type].keylen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ALGORITHM_MISMATCH);
  if ((selection & kSelectPublic) != 0 && key->haspubkey == 0) return 0;
  if ((selection & kSelectPrivate) != 0 && key->privkey == nullptr) return 0;
  // One half on its own is checked for length and presence only. The pair check below needs both,
  // as it recomputes the public key from the private one.
  if ((selection & kSelectKeypair) != kSelectKeypair) return 1;
  unsigned char pub[MAX_KEYLEN];
  switch (type) {
    case ECX_KEY_TYPE_X25519:
      tsrl_x25519_public_from_private(pub, key->privkey);
      break;
    case ECX_KEY_TYPE_X448:
      tsrl_x448_public_from_private(pub, key->privkey);
      break;
    case ECX_KEY_TYPE_ED25519:
      // Edwards derivation hashes the private key, hence the library context and property query,
      // and it can fail. The X derivations above report no failure.
      if (tsrl_ed25519_public_from_private(key->libctx, pub, key->privkey, key->propq) == 0)
        return 0;
      break;
    case ECX_KEY_TYPE_ED448:
      if (tsrl_ed448_public_from_private(key->libctx, pub, key->privkey, key->propq) == 0) return 0;
      break;
  }
  // The recomputed public key must equal the stored one, so two halves from different pairs are
  // rejected.
  return CRYPTO_memcmp(pub, key->pubkey, key->keylen) == 0 ? 1 : 0;
}

// Takes over the referenced key, which must be of this table's type: a key of another type
// would be used with the wrong curve's lengths and arithmetic. A refused key stays with the
// caller.
void* ecx_load(const void* reference, size_t reference_sz, ECX_KEY_TYPE type) {
  if (!tsrl_prov_is_running() || reference_sz != sizeof(ECX_KEY*)) return nullptr;
  // The reference is the address of the caller's key pointer. Its const is cast away because that
  // pointer is nulled on success, leaving the returned pointer as the one that owns the key.
  auto** ref = static_cast<ECX_KEY**>(const_cast<void*>(reference));
  ECX_KEY* key = *ref;
  if (key == nullptr || key->type != type) return nullptr;
  *ref = nullptr;
  return key;
}

void* ecx_dup(const void* keydata, int selection) {
  if (!tsrl_prov_is_running()) return nullptr;
  return tsrl_ecx_key_dup(static_cast<const ECX_KEY*>(keydata), selection);
}

// Runs from ecx_gen_init and again for each later call by the user; a later value replaces an
// earlier one.
int ecx_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<EcxGenCtx*>(genctx);
  if (gctx == nullptr) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group"); p != nullptr) {
    // The group can confirm the type but not change it. On an X25519 context "X25519" passes,
    // since case is ignored, while "x448" fails; an Edwards context has a null group and refuses
    // every name.
    const char* group = kTypes[gctx->type].group;
    if (group == nullptr || p->data_type != TSRL_PARAM_UTF8_STRING || p->data == nullptr ||
        TESSREL_strcasecmp(static_cast<const char*>(p->data), group) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties"); p != nullptr)
    if (!replace_propq(&gctx->propq, p)) return 0;
  // Empty keying material is skipped without error, and material set earlier stays in force.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "dhkem-ikm");
      p != nullptr && p->data != nullptr && p->data_size != 0) {
    // A null pointer with a maximum of 0 makes the getter allocate the buffer, which the context
    // then owns. The old buffer is released only after the new one has been obtained.
    void* ikm = nullptr;
    size_t ikmlen = 0;
    if (TSRL_PARAM_get_octet_string(p, &ikm, 0, &ikmlen) == 0) return 0;
    TSRL_clear_free(gctx->dhkem_ikm, gctx->dhkem_ikmlen);
    gctx->dhkem_ikm = static_cast<unsigned char*>(ikm);
    gctx->dhkem_ikmlen = ikmlen;
  }
  return 1;
}

void ecx_gen_cleanup(void* genctx) {
  auto* gctx = static_cast<EcxGenCtx*>(genctx);
  if (gctx == nullptr) return;
  // The keying material determines the private key, so it is wiped before being freed, unlike the
  // property string.
  TSRL_clear_free(gctx->dhkem_ikm, gctx->dhkem_ikmlen);
  TSRL_free(gctx->propq);
  TSRL_free(gctx);
}

void* ecx_gen_init(void* provctx, int selection, const TSRL_PARAM params[], ECX_KEY_TYPE type) {
  if (!tsrl_prov_is_running()) return nullptr;
  // Zeroed memory lets ecx_gen_cleanup run on a context that is only partly filled, as happens
  // below when a parameter is refused.
  auto* gctx = static_cast<EcxGenCtx*>(TSRL_zalloc(sizeof(EcxGenCtx)));
  if (gctx == nullptr) return nullptr;
  gctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  gctx->type = type;
  gctx->selection = selection;
  // Must come after the type is stored, because the group check looks up its expected name by
  // gctx->type.
  if (ecx_gen_set_params(gctx, params) == 0) {
    ecx_gen_cleanup(gctx);
    return nullptr;
  }
  return gctx;
}

// The private key bytes of a new key: drawn, or derived from the DHKEM keying material.
bool fill_private(const EcxGenCtx* gctx, ECX_KEY* key) {
  if (gctx->dhkem_ikm == nullptr || gctx->dhkem_ikmlen == 0)
    return RAND_priv_bytes_ex(gctx->libctx, key->privkey, key->keylen, 0) > 0;
  if (!is_montgomery(gctx->type)) return false;
  return tsrl_ecx_dhkem_derive_private(key, key->privkey, gctx->dhkem_ikm, gctx->dhkem_ikmlen) != 0;
}

void* ecx_gen(void* genctx, TSRL_CALLBACK* /*cb*/, void* /*cbarg*/) {
  auto* gctx = static_cast<EcxGenCtx*>(genctx);
  if (!tsrl_prov_is_running() || gctx == nullptr) return nullptr;
  ECX_KEY* key = tsrl_ecx_key_new(gctx->libctx, gctx->type, 0, gctx->propq);
  if (key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_EC_LIB);
  // Frees the half-built key on every early return below. Each successful path must release the
  // guard first, or the caller would receive a freed key.
  auto drop = tsrl::scope_exit([&] { tsrl_ecx_key_free(key); });
  // With no key bits selected the result is a key that has a type but neither half.
  if ((gctx->selection & kSelectKeypair) == 0) {
    drop.release();
    return key;
  }
  if (tsrl_ecx_key_allocate_privkey(key) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_EC_LIB);
  if (!fill_private(gctx, key)) return nullptr;
  unsigned char* k = key->privkey;
  switch (gctx->type) {
    case ECX_KEY_TYPE_X25519:
      // RFC 7748 section 5: a multiple of the cofactor 8, with bit 254 the highest set.
      k[0] &= 248;
      // Clears bit 255, and the next step sets bit 254. A last byte of 0x80 becomes 0x00 and then
      // 0x40; 0xFF becomes 0x7F and stays so.
      k[31] &= 127;
      k[31] |= 64;
      tsrl_x25519_public_from_private(key->pubkey, k);
      break;
    case ECX_KEY_TYPE_X448:
      // The X448 counterpart: clearing the two low bits makes the scalar a multiple of the
      // cofactor 4, so 0x07 becomes 0x04, and setting the top bit of byte 55 fixes bit 447 as the
      // highest.
      k[0] &= 252;
      k[55] |= 128;
      tsrl_x448_public_from_private(key->pubkey, k);
      break;
    case ECX_KEY_TYPE_ED25519:
      // The Edwards private key is left unclamped: it is a seed, and the scalar comes from its
      // hash.
      if (tsrl_ed25519_public_from_private(gctx->libctx, key->pubkey, k, gctx->propq) == 0)
        return nullptr;
      break;
    case ECX_KEY_TYPE_ED448:
      if (tsrl_ed448_public_from_private(gctx->libctx, key->pubkey, k, gctx->propq) == 0)
        return nullptr;
      break;
  }
  // Set only once the derivation has succeeded, since ecx_has, ecx_match and ecx_get_params trust
  // this flag before using the public bytes.
  key->haspubkey = 1;
  drop.release();
  return key;
}

void ecx_free(void* keydata) { tsrl_ecx_key_free(static_cast<ECX_KEY*>(keydata)); }

const TSRL_PARAM* ecx_gen_settable_params(void*, void*) { return kGenSettable; }

// The entries that name the key type.
template <ECX_KEY_TYPE T>
struct Typed {
  // The dispatch signatures have no room for a key type, so the template argument supplies it to
  // the shared functions.
  static void* new_key(void* provctx) { return ecx_new(provctx, T); }
  static void* gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
    return ecx_gen_init(provctx, selection, params, T);
  }
  static void* load(const void* reference, size_t reference_sz) {
    return ecx_load(reference, reference_sz, T);
  }
  static int get_params(void* keydata, TSRL_PARAM params[]) {
    return ecx_get_params(keydata, params, T);
  }
  static const TSRL_PARAM* gettable_params(void*) {
    return is_montgomery(T) ? kMontGettable : kEdGettable;
  }
  static int set_params(void* keydata, const TSRL_PARAM params[]) {
    return ecx_set_params(keydata, params, T);
  }
  static const TSRL_PARAM* settable_params(void*) {
    return is_montgomery(T) ? kMontSettable : kEdSettable;
  }
  static int validate(const void* keydata, int selection, int checktype) {
    return ecx_validate(keydata, selection, checktype, T);
  }
};

}  // namespace

// One table per key type, alike but for the entries that name the type.
#define TSRL_ECX_KEYMGMT_TABLE(T)                                                            \
  {                                                                                          \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_NEW, Typed<T>::new_key),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_INIT, Typed<T>::gen_init),                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, ecx_gen_set_params),           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, ecx_gen_settable_params), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN, ecx_gen),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, ecx_gen_cleanup),                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_LOAD, Typed<T>::load),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_FREE, ecx_free),                               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GET_PARAMS, Typed<T>::get_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, Typed<T>::gettable_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_SET_PARAMS, Typed<T>::set_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, Typed<T>::settable_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_HAS, ecx_has),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_VALIDATE, Typed<T>::validate),                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_MATCH, ecx_match),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_IMPORT, ecx_import),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, ecx_imexport_types),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_EXPORT, ecx_export),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, ecx_imexport_types),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_DUP, ecx_dup), {                               \
      0, nullptr                                                                             \
    }                                                                                        \
  }

// The entries shared by all tables find the type elsewhere: ecx_gen reads it from the generation
// context, ecx_match from the keys. The entry with id 0 ends each table.
const TSRL_DISPATCH tsrl_x25519_keymgmt_functions[] = TSRL_ECX_KEYMGMT_TABLE(ECX_KEY_TYPE_X25519);
const TSRL_DISPATCH tsrl_x448_keymgmt_functions[] = TSRL_ECX_KEYMGMT_TABLE(ECX_KEY_TYPE_X448);
const TSRL_DISPATCH tsrl_ed25519_keymgmt_functions[] = TSRL_ECX_KEYMGMT_TABLE(ECX_KEY_TYPE_ED25519);
const TSRL_DISPATCH tsrl_ed448_keymgmt_functions[] = TSRL_ECX_KEYMGMT_TABLE(ECX_KEY_TYPE_ED448);
