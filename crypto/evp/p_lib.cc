// The key object EVP_PKEY: creation, reference counting and release, typing by number, name and
// key management, legacy key assignment, identity queries, size figures, duplication and
// application data.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/ec_backend.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/threads.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/ec.h"
#include "tessrel/engine.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"

namespace {

// The code manages a key that is blank, legacy (asn1_method with legacy_key) or provided (keymgmt
// with keydata). Typing by number, name or key management runs through pkey_set_type, which
// empties a key that has contents before giving it a new type. Most queries test keymgmt first and
// turn to the legacy method otherwise. A provided key may also hold a legacy_copy, which
// evp_pkey_free_legacy releases through the legacy method. The object is reference counted, and
// the last EVP_PKEY_free empties it before freeing the rest.
struct TypeName {
  int id;
  const char* name;
};

// Searched in this order: the first row of an id gives its name.
constexpr TypeName kTypeNames[] = {
    {EVP_PKEY_RSA, "RSA"},         {EVP_PKEY_RSA_PSS, "RSA-PSS"}, {EVP_PKEY_EC, "EC"},
    {EVP_PKEY_ED25519, "ED25519"}, {EVP_PKEY_ED448, "ED448"},     {EVP_PKEY_X25519, "X25519"},
    {EVP_PKEY_X448, "X448"},       {EVP_PKEY_SM2, "SM2"},         {EVP_PKEY_DH, "DH"},
    {EVP_PKEY_DHX, "X9.42 DH"},    {EVP_PKEY_DHX, "DHX"},         {EVP_PKEY_DSA, "DSA"},
};

// The key's contents: caches, legacy key, key management and keydata; the type is cleared.
void pkey_empty(EVP_PKEY* pk) {
  (void)evp_keymgmt_util_clear_operation_cache(pk);
  // Must run before the type is cleared below: a provider key has no asn1_method, so the method
  // that frees its legacy copy is found by pk->type.
  evp_pkey_free_legacy(pk);
  if (pk->keymgmt != nullptr) {
    // The key management frees the keydata, so its own reference is given up only afterwards.
    evp_keymgmt_freedata(pk->keymgmt, pk->keydata);
    EVP_KEYMGMT_free(pk->keymgmt);
    pk->keymgmt = nullptr;
    pk->keydata = nullptr;
  }
  pk->type = EVP_PKEY_NONE;
}

// Types a key (or, with a null key, probes whether the type is known): by the legacy method
// found for the number or name, or by a key management.
int pkey_set_type(EVP_PKEY* pk, ENGINE* e, int type, const char* str, int len,
                  EVP_KEYMGMT* keymgmt) {
  // A key management comes without a number or an engine; only a name may go with it, to find the
  // matching legacy id.
  if (keymgmt != nullptr && (type != EVP_PKEY_NONE || e != nullptr))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  if (pk != nullptr) {
    // Emptying resets the type, so the shortcut below applies only to a key that is typed but
    // holds nothing. Setting such a key to EVP_PKEY_RSA a second time returns 1 without another
    // lookup.
    if (evp_pkey_is_assigned(pk)) pkey_empty(pk);
    if (pk->type != EVP_PKEY_NONE && type == pk->requested_type && pk->asn1_method != nullptr)
      return 1;
    ENGINE_finish(pk->engine);
    pk->engine = nullptr;
    ENGINE_finish(pk->op_engine);
    pk->op_engine = nullptr;
  }
  // Without an engine from the caller, the lookup may hand one back with the method.
  ENGINE* found = nullptr;
  ENGINE** pe = e == nullptr ? &found : nullptr;
  const EVP_PKEY_ASN1_METHOD* ameth = nullptr;
  if (str != nullptr)
    ameth = EVP_PKEY_asn1_find_str(pe, str, len);
  else if (type != EVP_PKEY_NONE)
    ameth = EVP_PKEY_asn1_find(pe, type);
  // A probe has no key to keep the engine in, so the reference from the lookup is returned at
  // once.
  if (pk == nullptr) ENGINE_finish(found);
  if (ameth == nullptr && keymgmt == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  if (pk == nullptr) return 1;
  // Taken before the key's fields are set, so a failure cannot leave the key pointing at a key
  // management it holds no reference to.
  if (keymgmt != nullptr && !EVP_KEYMGMT_up_ref(keymgmt)) {
    ENGINE_finish(found);
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  }
  pk->keymgmt = keymgmt;
  pk->requested_type = type;
  pk->type = type;
  // A provider key does not store the method, even if one was found by name; the method then
  // serves only to give the key its legacy number.
  if (keymgmt == nullptr) pk->asn1_method = ameth;
  // The type depends on how the key was named. A number is kept as given, even an alias; a name
  // yields the method's pkey_id; a key management with no legacy counterpart yields -1.
  if (ameth != nullptr && type == EVP_PKEY_NONE) pk->type = ameth->pkey_id;
  if (ameth == nullptr) pk->type = -1;
  if (e != nullptr) {
    // The key needs its own functional reference to the caller's engine, which
    // evp_pkey_free_legacy later gives back.
    if (!ENGINE_init(e)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    found = e;
  }
  pk->engine = found;
  return 1;
}

// Whether a legacy key object carries an engine or a method other than its module's default.
bool legacy_key_is_foreign(int type, const void* key) {
  // Types without a case here, and null objects, count as not foreign.
  switch (type) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return key != nullptr && tsrl_rsa_is_foreign(static_cast<const RSA*>(key)) != 0;
    case EVP_PKEY_DH:
      return key != nullptr && tsrl_dh_is_foreign(static_cast<const DH*>(key)) != 0;
    case EVP_PKEY_DSA:
      return key != nullptr && tsrl_dsa_is_foreign(static_cast<const DSA*>(key)) != 0;
    case EVP_PKEY_EC:
      return key != nullptr && tsrl_ec_key_is_foreign(static_cast<const EC_KEY*>(key)) != 0;
    default:
      return false;
  }
}

// The method's figure when it has the slot, else the cached one of a provider key.
int size_figure(const EVP_PKEY* pk, int cached,
                int (*EVP_PKEY_ASN1_METHOD::*slot)(const EVP_PKEY*)) {
  // A provider key has no method and so takes the cached figure. So does a legacy key whose method
  // lacks the slot.
  if (pk->asn1_method != nullptr && pk->asn1_method->*slot != nullptr)
    return tsrl::bridge::call(pk->asn1_method->*slot, pk);
  return cached;
}

// The names of a key management that have a legacy method. One is enough to type the key; a filled
// second means the legacy type would be ambiguous.
struct NameProbe {
  const char* first = nullptr;
  const char* second = nullptr;
};

void free_attribute(void* a) { X509_ATTRIBUTE_free(static_cast<X509_ATTRIBUTE*>(a)); }

}  // namespace

// EVP_PKEY_DHX gives "X9.42 DH", the earlier of its two rows; a type outside the table gives its
// object short name.
const char* evp_pkey_type2name(int type) {
  for (const TypeName& t : kTypeNames)
    if (t.id == type) return t.name;
  return OBJ_nid2sn(type);
}

// Table names match without regard to case, so "dhx" and "X9.42 DH" both give EVP_PKEY_DHX. Other
// names are tried as short and then long object names, and count only if a legacy method exists
// for them; otherwise the result is EVP_PKEY_NONE.
int evp_pkey_name2type(const char* name) {
  if (name == nullptr) return EVP_PKEY_NONE;
  for (const TypeName& t : kTypeNames)
    if (TESSREL_strcasecmp(name, t.name) == 0) return t.id;
  const int by_short_name = EVP_PKEY_type(OBJ_sn2nid(name));
  return by_short_name != EVP_PKEY_NONE ? by_short_name : EVP_PKEY_type(OBJ_ln2nid(name));
}

void evp_pkey_free_legacy(EVP_PKEY* pk) {
  const EVP_PKEY_ASN1_METHOD* ameth = pk->asn1_method;
  ENGINE* tmpe = nullptr;
  if (ameth == nullptr && pk->legacy_copy != nullptr) ameth = EVP_PKEY_asn1_find(&tmpe, pk->type);
  if (ameth != nullptr) {
    if (pk->legacy_copy != nullptr) {
      // The method's pkey_free works on the key and its legacy_key, so the copy is moved there to
      // be released the same way as a legacy key's own object.
      pk->legacy_key = pk->legacy_copy;
      pk->legacy_copy = nullptr;
    }
    if (ameth->pkey_free != nullptr) tsrl::bridge::call(ameth->pkey_free, pk);
    pk->legacy_key = nullptr;
  }
  ENGINE_finish(tmpe);
  ENGINE_finish(pk->engine);
  pk->engine = nullptr;
  ENGINE_finish(pk->op_engine);
  pk->op_engine = nullptr;
}

extern "C" {

// The allocation is zeroed, so only fields with another starting value are set. Each failure
// undoes the steps before it, and a key that is returned holds one reference, owned by the caller.
EVP_PKEY* EVP_PKEY_new(void) {
  auto* pk = static_cast<EVP_PKEY*>(TSRL_zalloc(sizeof(EVP_PKEY)));
  if (pk == nullptr) return nullptr;
  pk->references = 1;
  if ((pk->lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    TSRL_free(pk);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  }
  pk->save_parameters = 1;
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_EVP_PKEY, pk, &pk->ex_data)) {
    CRYPTO_THREAD_lock_free(pk->lock);
    TSRL_free(pk);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  }
  return pk;
}

int EVP_PKEY_up_ref(EVP_PKEY* pk) {
  if (pk == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // The sum is the new count: 1 becomes 2 and gives success, while a count that was already 0
  // becomes 1 and gives 0.
  return tsrl::refcount_add(&pk->references, 1) > 1;
}

void EVP_PKEY_free(EVP_PKEY* pk) {
  if (pk == nullptr) return;
  // With two holders the count drops from 2 to 1 and nothing is freed; the release below runs when
  // it reaches 0.
  if (tsrl::refcount_add(&pk->references, -1) > 0) return;
  pkey_empty(pk);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_EVP_PKEY, pk, &pk->ex_data);
  CRYPTO_THREAD_lock_free(pk->lock);
  TESSREL_sk_pop_free(pk->attributes, free_attribute);
  TSRL_free(pk);
}

int EVP_PKEY_set_type(EVP_PKEY* pk, int type) {
  return pkey_set_type(pk, nullptr, type, nullptr, -1, nullptr);
}

int EVP_PKEY_set_type_str(EVP_PKEY* pk, const char* str, int len) {
  return pkey_set_type(pk, nullptr, EVP_PKEY_NONE, str, len, nullptr);
}

// Walks the names of the key management to find a legacy type for it. No match leaves the type at
// -1, one match gives that method's id, and two are refused with an error.
int EVP_PKEY_set_type_by_keymgmt(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt) {
  NameProbe probe;
  // The names without a legacy method are the common case, so the probe looks them up without
  // raising an error for each; anything the lookup raises is dropped with the walk's mark.
  (void)ERR_set_mark();
  const int walked = EVP_KEYMGMT_names_do_all(
      keymgmt,
      [](const char* name, void* arg) {
        auto* p = static_cast<NameProbe*>(arg);
        ENGINE* e = nullptr;
        const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find_str(&e, name, -1);
        // Only the existence of a method matters here, so an engine reference that came with it is
        // dropped straight away.
        ENGINE_finish(e);
        if (ameth == nullptr) return;
        if (p->first == nullptr)
          p->first = name;
        else
          p->second = name;
      },
      &probe);
  // A walk that could not have the names (short of memory) keeps its reason.
  if (walked)
    (void)ERR_pop_to_mark();
  else
    (void)ERR_clear_last_mark();
  if (!walked || probe.second != nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  return pkey_set_type(pk, nullptr, EVP_PKEY_NONE, probe.first,
                       probe.first != nullptr ? static_cast<int>(std::strlen(probe.first)) : -1,
                       keymgmt);
}

int EVP_PKEY_get_id(const EVP_PKEY* pk) {
  if (pk == nullptr) return TSRL_FAIL(EVP_PKEY_NONE, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return pk->type;
}

// On success the key takes over the caller's object without adding a reference. On a 0 return the
// object remains the caller's. A null object still types the key, but the result is 0.
int EVP_PKEY_assign(EVP_PKEY* pk, int type, void* key) {
  if (key != nullptr && (type == EVP_PKEY_EC || type == EVP_PKEY_SM2)) {
    // The curve decides between EC and SM2.
    if (const EC_GROUP* group = EC_KEY_get0_group(static_cast<const EC_KEY*>(key))) {
      // An object on the SM2 curve passed as EVP_PKEY_EC is therefore typed EVP_PKEY_SM2, and one
      // on another curve passed as SM2 becomes EC. Without a group the caller's type stands.
      type = EC_GROUP_get_curve_name(group) == NID_sm2 ? EVP_PKEY_SM2 : EVP_PKEY_EC;
    }
  }
  if (pk == nullptr || !EVP_PKEY_set_type(pk, type)) return 0;
  pk->legacy_key = key;
  if (pk->type != EVP_PKEY_SM2) pk->foreign = legacy_key_is_foreign(pk->type, key) ? 1 : 0;
  return key != nullptr;
}

// The base of a number is the id of its legacy method (aliases followed).
int EVP_PKEY_type(int type) {
  ENGINE* e = nullptr;
  const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find(&e, type);
  const int id = ameth != nullptr ? ameth->pkey_id : EVP_PKEY_NONE;
  ENGINE_finish(e);
  return id;
}

int EVP_PKEY_get_base_id(const EVP_PKEY* pk) { return EVP_PKEY_type(pk->type); }

// A provider key is matched against the names of its key management. A legacy key is matched by
// number, so each name that maps to its type is accepted.
int EVP_PKEY_is_a(const EVP_PKEY* pk, const char* name) {
  if (pk == nullptr) return 0;
  if (pk->keymgmt != nullptr) return EVP_KEYMGMT_is_a(pk->keymgmt, name);
  return pk->type == evp_pkey_name2type(name);
}

int EVP_PKEY_type_names_do_all(const EVP_PKEY* pk, void (*fn)(const char* name, void* data),
                               void* data) {
  if (pk == nullptr || !evp_pkey_is_typed(pk)) return 0;
  if (pk->keymgmt != nullptr) return EVP_KEYMGMT_names_do_all(pk->keymgmt, fn, data);
  // A legacy key reports at most this one name, and the call succeeds even if there is none.
  if (const char* sn = OBJ_nid2sn(pk->type)) tsrl::bridge::call(fn, sn, data);
  return 1;
}

const char* EVP_PKEY_get0_description(const EVP_PKEY* pk) {
  if (pk == nullptr || !evp_pkey_is_assigned(pk)) return nullptr;
  if (pk->keymgmt != nullptr) {
    if (const char* d = EVP_KEYMGMT_get0_description(pk->keymgmt)) return d;
  }
  return pk->asn1_method != nullptr ? pk->asn1_method->info : nullptr;
}

const char* EVP_PKEY_get0_type_name(const EVP_PKEY* pk) {
  if (pk == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (pk->keymgmt != nullptr) return pk->keymgmt->type_name;
  const char* name = nullptr;
  if (pk->asn1_method == nullptr ||
      !EVP_PKEY_asn1_get0_info(nullptr, nullptr, nullptr, nullptr, &name, pk->asn1_method))
    return nullptr;
  return name;
}

const TSRL_PROVIDER* EVP_PKEY_get0_provider(const EVP_PKEY* pk) {
  return pk->keymgmt != nullptr ? EVP_KEYMGMT_get0_provider(pk->keymgmt) : nullptr;
}

// Gives null for a provider key and makes no legacy copy, unlike evp_pkey_get_legacy.
void* EVP_PKEY_get0(const EVP_PKEY* pk) {
  if (pk == nullptr || pk->keymgmt != nullptr) return nullptr;
  return pk->legacy_key;
}

const EVP_PKEY_ASN1_METHOD* EVP_PKEY_get0_asn1(const EVP_PKEY* pk) { return pk->asn1_method; }

ENGINE* EVP_PKEY_get0_engine(const EVP_PKEY* pk) { return pk->engine; }

int EVP_PKEY_set1_engine(EVP_PKEY* pk, ENGINE* e) {
  if (e != nullptr) {
    // The new engine is initialised and checked for the key's type before the old one is released,
    // so a failure leaves the key as it was. A null engine just clears the field.
    if (!ENGINE_init(e)) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_ENGINE_LIB);
    if (ENGINE_get_pkey_meth(e, pk->type) == nullptr) {
      ENGINE_finish(e);
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    }
  }
  ENGINE_finish(pk->op_engine);
  pk->op_engine = e;
  return 1;
}

int EVP_PKEY_get_bits(const EVP_PKEY* pk) {
  const int n =
      pk != nullptr ? size_figure(pk, pk->cached_bits, &EVP_PKEY_ASN1_METHOD::pkey_bits) : 0;
  // A null key, a missing figure and a negative result all end as 0 with an error recorded, so
  // callers see either a positive size or 0.
  return n > 0 ? n : TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNKNOWN_BITS);
}

int EVP_PKEY_get_security_bits(const EVP_PKEY* pk) {
  const int n = pk != nullptr ? size_figure(pk, pk->cached_security_bits,
                                            &EVP_PKEY_ASN1_METHOD::pkey_security_bits)
                              : 0;
  return n > 0 ? n : TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNKNOWN_SECURITY_BITS);
}

int EVP_PKEY_get_size(const EVP_PKEY* pk) {
  const int n =
      pk != nullptr ? size_figure(pk, pk->cached_size, &EVP_PKEY_ASN1_METHOD::pkey_size) : 0;
  return n > 0 ? n : TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNKNOWN_MAX_SIZE);
}

int EVP_PKEY_missing_parameters(const EVP_PKEY* pk) {
  if (pk == nullptr) return 0;
  // For a provider key the question is whether the keydata has its domain parameters. A legacy key
  // whose method has no such test is reported as missing nothing.
  if (pk->keymgmt != nullptr) return !evp_keymgmt_has(pk->keymgmt, pk->keydata, EVP_SEL_DOMAIN);
  if (pk->asn1_method != nullptr && pk->asn1_method->param_missing != nullptr)
    return tsrl::bridge::call(pk->asn1_method->param_missing, pk);
  return 0;
}

int EVP_PKEY_save_parameters(EVP_PKEY* pk, int mode) {
  if (pk->type != EVP_PKEY_DSA && pk->type != EVP_PKEY_EC) return 0;
  const int previous = pk->save_parameters;
  // A negative mode only reads the setting. For types other than DSA and EC the call changes
  // nothing and returns 0.
  if (mode >= 0) pk->save_parameters = mode;
  return previous;
}

int EVP_PKEY_set_ex_data(EVP_PKEY* pk, int idx, void* arg) {
  return CRYPTO_set_ex_data(&pk->ex_data, idx, arg);
}

void* EVP_PKEY_get_ex_data(const EVP_PKEY* pk, int idx) {
  return CRYPTO_get_ex_data(&pk->ex_data, idx);
}

EVP_PKEY* EVP_PKEY_dup(EVP_PKEY* pk) {
  if (pk == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  EVP_PKEY* dup = EVP_PKEY_new();
  if (dup == nullptr) return nullptr;
  bool ok = true;
  if (evp_pkey_is_provided(pk)) {
    ok = evp_keymgmt_util_copy(dup, pk, EVP_SEL_ALL) == 1;
    // The copy keeps the source's key type (a generated key's number), so that operations which
    // compare the types of two keys treat the copy as the source.
    if (ok) dup->type = pk->type;
  } else if (evp_pkey_is_legacy(pk)) {
    if (pk->asn1_method != nullptr && pk->asn1_method->copy != nullptr) {
      ok = tsrl::bridge::call(pk->asn1_method->copy, dup, pk) > 0;
    } else {
      // Without a copy method only a key that is typed but empty can be duplicated, as setting the
      // type is then the whole copy.
      ok = pk->legacy_key == nullptr && EVP_PKEY_set_type(dup, pk->type);
      if (!ok) ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEY_TYPE);
    }
  }
  // The chain on ok skips the remaining steps after a failure, and the half-built duplicate is
  // freed once at the end.
  ok = ok && CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_EVP_PKEY, &dup->ex_data, &pk->ex_data);
  // An attribute stack that exists but is empty is a key without attributes.
  if (ok && TESSREL_sk_num(pk->attributes) > 0) {
    // The duplicate gets its own stack, since EVP_PKEY_free releases the attributes together with
    // the key.
    dup->attributes = tsrl_x509at_dup(pk->attributes);
    ok = dup->attributes != nullptr;
  }
  if (!ok) {
    EVP_PKEY_free(dup);
    return nullptr;
  }
  return dup;
}

}  // extern "C"

// Unlike the other typing calls, this one lets the caller name the engine.
int evp_pkey_set_type_ex(EVP_PKEY* pk, ENGINE* e, int type, const char* str, int len) {
  return pkey_set_type(pk, e, type, str, len, nullptr);
}
