// Keys across origins and key managements: the legacy copy of a provider key, the export of a
// key into a target key management (kept in the key's operation cache), key and parameter
// comparison, and the copy of domain parameters.
#include <utility>

#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/objects.h"

namespace {

// The code moves key material between the two forms a key can have, a legacy object with an
// asn1_method and provider keydata with a keymgmt. evp_pkey_copy_downgraded goes from provider to
// legacy and evp_pkey_get_legacy keeps its result in the key; evp_pkey_export_to_provider goes the
// other way and keeps its result in the operation cache. Both stores are guarded by the key's lock
// and by change counters, so a modified key is converted again. Comparison and parameter copying
// first bring both keys into one form through these calls.
size_t legacy_dirty(const EVP_PKEY* pk) {
  return tsrl::bridge::call(pk->asn1_method->dirty_cnt, pk);
}

// A legacy key's parts in the target key management, through the operation cache.
void* export_legacy(EVP_PKEY* pk, EVP_KEYMGMT* target, TSRL_LIB_CTX* libctx,
                    const char* propquery) {
  // Cached exports are usable only while the method's change count equals the one recorded at the
  // last caching. With a count of 3 and 2 recorded, the lookup is skipped and the key is exported
  // afresh.
  if (legacy_dirty(pk) == pk->dirty_count_seen) {
    tsrl::ReadLock lk(pk->lock);
    if (!lk) return nullptr;
    if (EvpOpCacheElem* e = evp_keymgmt_util_find_operation_cache(pk, target, EVP_SEL_ALL))
      return e->keydata;
  }
  // The method can only fill a key management of its own type, so a mismatch ends here before any
  // keydata is allocated.
  if (!EVP_KEYMGMT_is_a(target, OBJ_nid2sn(pk->type))) return nullptr;
  EvpImportRequest req{target, evp_keymgmt_newdata(target), EVP_SEL_ALL};
  if (req.keydata == nullptr) return nullptr;
  // Frees the new keydata on each early return, including the one where another thread's cached
  // copy wins. Clearing req.keydata below is what turns this off.
  auto free_keydata = tsrl::scope_exit([&] {
    if (req.keydata != nullptr) evp_keymgmt_freedata(target, req.keydata);
  });
  if (tsrl::bridge::call(pk->asn1_method->export_to, pk, static_cast<void*>(&req),
                         &evp_pkey_import_into_request, libctx, propquery) <= 0)
    return nullptr;
  // The extra reference keeps the target alive while the cache is cleared.
  if (!EVP_KEYMGMT_up_ref(target)) return nullptr;
  auto drop_ref = tsrl::scope_exit([&] { EVP_KEYMGMT_free(target); });
  // The export ran without the lock, so the count and the cache are both looked at again. Stale
  // entries go first; an entry found after that was stored by another thread and is used in place
  // of this one.
  tsrl::WriteLock lk(pk->lock);
  if (!lk) return nullptr;
  const size_t dirty = legacy_dirty(pk);
  if (dirty != pk->dirty_count_seen) (void)evp_keymgmt_util_clear_operation_cache(pk);
  if (EvpOpCacheElem* e = evp_keymgmt_util_find_operation_cache(pk, target, EVP_SEL_ALL))
    return e->keydata;
  if (!evp_keymgmt_util_cache_keydata(pk, target, req.keydata, EVP_SEL_ALL)) return nullptr;
  // Recorded only once the entry is in the cache, so a failed insertion does not make the key look
  // exported.
  pk->dirty_count_seen = static_cast<uint32_t>(dirty);
  void* keydata = req.keydata;
  req.keydata = nullptr;  // owned by the cache now
  return keydata;
}

}  // namespace

// Callback for the method's export_to: the request pointer carries the target and its keydata, and
// the parameters are imported straight into them.
int evp_pkey_import_into_request(void* request, int selection, const TSRL_PARAM params[]) {
  auto* req = static_cast<EvpImportRequest*>(request);
  return evp_keymgmt_import(req->keymgmt, req->keydata, selection, params);
}

// The result belongs to the key and must not be freed by the caller. A legacy key lends its own
// object; a provider key lends a copy that is built without the lock held and then stored under
// the write lock.
void* evp_pkey_get_legacy(EVP_PKEY* pk) {
  if (pk == nullptr || !evp_pkey_is_assigned(pk)) return nullptr;
  if (!evp_pkey_is_provided(pk)) return pk->legacy_key;
  {
    tsrl::ReadLock lk(pk->lock);
    if (!lk) return nullptr;
    // A copy made before the key's parameters last changed is stale and is made again.
    if (pk->legacy_copy != nullptr && pk->legacy_copy_dirty == pk->dirty_count)
      return pk->legacy_copy;
  }
  EVP_PKEY* tmp = nullptr;
  if (!evp_pkey_copy_downgraded(&tmp, pk)) {
    EVP_PKEY_free(tmp);
    return nullptr;
  }
  // Declared before the write lock so that it is destroyed after it: the lock is released first,
  // and a stale copy swapped into the temporary is then freed outside it.
  auto free_tmp = tsrl::scope_exit([&] { EVP_PKEY_free(tmp); });
  tsrl::WriteLock lk(pk->lock);
  if (!lk) return nullptr;
  // Another task may have stored a current copy first: that one stays. A stale copy moves into
  // the temporary, which frees it through the key type's method.
  if (pk->legacy_copy == nullptr || pk->legacy_copy_dirty != pk->dirty_count) {
    std::swap(pk->legacy_copy, tmp->legacy_key);
    pk->legacy_copy_dirty = pk->dirty_count;
  }
  return pk->legacy_copy;
}

// With *dest null a new key is made, and is freed and reset to null on failure. An existing *dest
// is emptied and reused, and stays with the caller even when the call fails. The source must hold
// provider contents; one typed without keydata gives a typed, empty legacy key and success.
int evp_pkey_copy_downgraded(EVP_PKEY** dest, const EVP_PKEY* src) {
  if (dest == nullptr || !evp_pkey_is_assigned(src) || !evp_pkey_is_provided(src)) return 0;
  const char* keytype = EVP_KEYMGMT_get0_name(src->keymgmt);
  if (src->type == EVP_PKEY_NONE)
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR,
                          "keymgmt key type = %s but legacy type = EVP_PKEY_NONE", keytype);
  if (src->type != -1) keytype = OBJ_nid2sn(src->type);
  const bool created = *dest == nullptr;
  if (created) {
    if ((*dest = EVP_PKEY_new()) == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_EVP_LIB);
  } else {
    (void)evp_keymgmt_util_clear_operation_cache(*dest);
    // Has to come before the type is reset, because the method that frees a legacy copy may be
    // looked up by that type.
    evp_pkey_free_legacy(*dest);
    if ((*dest)->keymgmt != nullptr) {
      evp_keymgmt_freedata((*dest)->keymgmt, (*dest)->keydata);
      EVP_KEYMGMT_free((*dest)->keymgmt);
      (*dest)->keymgmt = nullptr;
      (*dest)->keydata = nullptr;
    }
    (*dest)->type = EVP_PKEY_NONE;
  }
  EVP_PKEY* to = *dest;
  auto fail = [&] {
    if (created) {
      EVP_PKEY_free(*dest);
      *dest = nullptr;
    }
    return 0;
  };
  if (!EVP_PKEY_set_type(to, src->type)) return fail();
  if (src->keydata == nullptr) return 1;
  const EVP_PKEY_ASN1_METHOD* ameth = to->asn1_method;
  if (ameth == nullptr || ameth->import_from == nullptr) {
    ERR_raise_data(ERR_LIB_EVP, EVP_R_NO_IMPORT_FUNCTION, "key type = %s", keytype);
  } else {
    TSRL_LIB_CTX* libctx = tsrl_provider_libctx(src->keymgmt->prov);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx, to, nullptr);
    if (pctx == nullptr) {
      ERR_raise(ERR_LIB_EVP, ERR_R_EVP_LIB);
    } else {
      // The export callback takes a single argument pointer, so the method and the context travel
      // together in this struct. It lives on the stack, which is enough because the callback's
      // work ends with the export call.
      struct Import {
        const EVP_PKEY_ASN1_METHOD* ameth;
        EVP_PKEY_CTX* pctx;
      } imp{ameth, pctx};
      const int ok = evp_keymgmt_export(
          src->keymgmt, src->keydata, EVP_SEL_ALL,
          [](const TSRL_PARAM params[], void* arg) {
            auto* i = static_cast<Import*>(arg);
            return tsrl::bridge::call(i->ameth->import_from, params, static_cast<void*>(i->pctx));
          },
          &imp);
      EVP_PKEY_CTX_free(pctx);
      if (ok) {
        // The import may itself have moved the change count. Recording the present value makes the
        // fresh copy count as unmodified.
        if (ameth->dirty_cnt != nullptr)
          to->dirty_count_seen = static_cast<uint32_t>(legacy_dirty(to));
        return 1;
      }
    }
  }
  ERR_raise_data(ERR_LIB_EVP, EVP_R_KEYMGMT_EXPORT_FAILURE, "key type = %s", keytype);
  return fail();
}

// On entry *keymgmt may name the target, which stays the caller's reference and is handed back
// unchanged. If it is null, a target is fetched and the caller receives its reference along with
// the keydata. On failure past the first checks *keymgmt is left null. With keymgmt itself null, a
// fetched reference is released here. Keydata exported from a legacy key stays owned by that key's
// cache, so callers must not free it.
void* evp_pkey_export_to_provider(EVP_PKEY* pk, TSRL_LIB_CTX* libctx, EVP_KEYMGMT** keymgmt,
                                  const char* propquery) {
  if (pk == nullptr || (pk->legacy_key == nullptr && pk->keydata == nullptr)) return nullptr;
  const bool legacy = pk->keymgmt == nullptr;
  if (legacy && (pk->asn1_method == nullptr || pk->asn1_method->dirty_cnt == nullptr ||
                 pk->asn1_method->export_to == nullptr))
    return nullptr;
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
      // Taking the pointer out of the context moves its reference here; otherwise freeing the
      // context would release the target.
      ctx->keymgmt = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    if (target == nullptr) return nullptr;
  }
  void* keydata = legacy ? export_legacy(pk, target, libctx, propquery)
                         : evp_keymgmt_util_export_to_provider(pk, target, EVP_SEL_ALL);
  if (keydata != nullptr && keymgmt != nullptr) {
    *keymgmt = target;
    fetched = nullptr;  // handed to the caller with its reference
  }
  EVP_KEYMGMT_free(fetched);
  return keydata;
}

// At least one key must have a key management, which both callers check. Returns the match result,
// -1 when the types differ and -2 when the two cannot be brought under one key management.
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
    // The export call clears and refills the pointer it is given, so it works on a local copy and
    // km2 keeps its value for the comparison at the end. For a legacy RSA key against a provider
    // one, kd1 becomes the exported keydata and km1 becomes km2.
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
  // Also answers 1 for two null pointers; one null against a key gives 0 on the next line.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  if (a->keymgmt != nullptr || b->keymgmt != nullptr) {
    auto* pa = const_cast<EVP_PKEY*>(a);
    auto* pb = const_cast<EVP_PKEY*>(b);
    // The public parts are compared only if both keys have them. Otherwise the whole key pair is
    // selected, leaving the decision to the key management's match.
    const bool both_public = evp_keymgmt_util_has(pa, EVP_SEL_PUBLIC) == 1 &&
                             evp_keymgmt_util_has(pb, EVP_SEL_PUBLIC) == 1;
    return evp_pkey_cmp_any(a, b,
                            EVP_SEL_DOMAIN | (both_public ? EVP_SEL_PUBLIC : EVP_SEL_KEYPAIR));
  }
  if (a->type != b->type) return -1;
  const EVP_PKEY_ASN1_METHOD* ameth = a->asn1_method;
  if (ameth == nullptr) return -2;
  if (ameth->param_cmp != nullptr) {
    // Public values mean something only within the same parameters, so a difference or an error
    // here is already the answer.
    const int r = tsrl::bridge::call(ameth->param_cmp, a, b);
    if (r <= 0) return r;
  }
  return ameth->pub_cmp != nullptr ? tsrl::bridge::call(ameth->pub_cmp, a, b) : -2;
}

int EVP_PKEY_cmp(const EVP_PKEY* a, const EVP_PKEY* b) { return EVP_PKEY_eq(a, b); }

// Both pointers are dereferenced at once, so neither may be null.
int EVP_PKEY_parameters_eq(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->keymgmt != nullptr || b->keymgmt != nullptr) return evp_pkey_cmp_any(a, b, EVP_SEL_DOMAIN);
  if (a->type != b->type) return -1;
  if (a->asn1_method != nullptr && a->asn1_method->param_cmp != nullptr)
    return tsrl::bridge::call(a->asn1_method->param_cmp, a, b);
  return -2;
}

int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  return EVP_PKEY_parameters_eq(a, b);
}

int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  if (to == nullptr || from == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // A legacy destination takes its parameters from a legacy copy of a provider source.
  EVP_PKEY* downgraded = nullptr;
  auto free_downgraded = tsrl::scope_exit([&] { EVP_PKEY_free(downgraded); });
  if (evp_pkey_is_legacy(to) && evp_pkey_is_provided(from)) {
    if (!evp_pkey_copy_downgraded(&downgraded, from)) return 0;
    from = downgraded;
  }
  auto* src = const_cast<EVP_PKEY*>(from);
  // A blank destination first takes the source's type or key management, so the later steps find
  // two keys of the same kind.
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
  // Parameters already present are never overwritten: equal ones count as success, others as an
  // error.
  if (!EVP_PKEY_missing_parameters(to)) {
    if (EVP_PKEY_parameters_eq(to, from) == 1) return 1;
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS);
  }
  if (evp_pkey_is_provided(to) && evp_pkey_is_provided(from))
    return evp_keymgmt_util_copy(to, src, EVP_SEL_DOMAIN);
  if (evp_pkey_is_provided(to) && to->keydata == nullptr) {
    // A local copy again, because the export would otherwise clear to->keymgmt.
    EVP_KEYMGMT* target = to->keymgmt;
    void* from_keydata = evp_pkey_export_to_provider(src, nullptr, &target, nullptr);
    if (from_keydata == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
    // The exported keydata is owned by the source's cache, so the destination gets a duplicate of
    // its own, limited to the domain parameters.
    to->keydata = evp_keymgmt_dup(to->keymgmt, from_keydata, EVP_SEL_DOMAIN);
    return to->keydata != nullptr;
  }
  if (from->asn1_method != nullptr && from->asn1_method->param_copy != nullptr)
    return tsrl::bridge::call(from->asn1_method->param_copy, to, from);
  return 0;
}

}  // extern "C"
