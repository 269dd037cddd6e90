// The key-level helpers of provider keys: assigning keydata to a key, import and generation
// into a key, the operation cache of copies exported into other key managements, comparison
// and copying of provider keys, and the default digest a key management names.
#include <algorithm>
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/params.h"

namespace {

// The same key management: the same object, or the same algorithm of the same provider (a
// method fetched again after the fetch cache was flushed is a new object).
bool same_keymgmt(const EVP_KEYMGMT* a, const EVP_KEYMGMT* b) {
  return a == b || (a != nullptr && b != nullptr && a->name_id == b->name_id && a->prov == b->prov);
}

// Of the same type: a answers to b's name.
bool same_type(const EVP_KEYMGMT* a, const EVP_KEYMGMT* b) {
  return EVP_KEYMGMT_is_a(a, EVP_KEYMGMT_get0_name(b)) != 0;
}

void free_cache_elem(EvpOpCacheElem* e) {
  if (e == nullptr) return;
  if (e->keymgmt != nullptr) {
    evp_keymgmt_freedata(e->keymgmt, e->keydata);
    EVP_KEYMGMT_free(e->keymgmt);
  }
  TSRL_free(e);
}

}  // namespace

int evp_keymgmt_util_export(const EVP_PKEY* pk, int selection, TSRL_CALLBACK* export_cb,
                            void* export_cbarg) {
  if (pk == nullptr || export_cb == nullptr || pk->keymgmt == nullptr) return 0;
  return evp_keymgmt_export(pk->keymgmt, pk->keydata, selection, export_cb, export_cbarg);
}

int evp_keymgmt_util_try_import(const TSRL_PARAM params[], void* arg) {
  auto* req = static_cast<EvpImportRequest*>(arg);
  bool created = false;
  if (req->keydata == nullptr) {
    if ((req->keydata = evp_keymgmt_newdata(req->keymgmt)) == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_EVP_LIB);
    created = true;
  }
  // An empty array leaves the created keydata empty.
  if (params == nullptr || params[0].key == nullptr) return 1;
  if (evp_keymgmt_import(req->keymgmt, req->keydata, req->selection, params)) return 1;
  if (created) {
    evp_keymgmt_freedata(req->keymgmt, req->keydata);
    req->keydata = nullptr;
  }
  return 0;
}

// Reads the stack by index and count only: safe under the read lock.
EvpOpCacheElem* evp_keymgmt_util_find_operation_cache(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt,
                                                      int selection) {
  const int n = pk->op_cache != nullptr ? TESSREL_sk_num(pk->op_cache) : 0;
  for (int i = 0; i < n; ++i) {
    auto* e = static_cast<EvpOpCacheElem*>(TESSREL_sk_value(pk->op_cache, i));
    if ((e->selection & selection) == selection && same_keymgmt(e->keymgmt, keymgmt)) return e;
  }
  return nullptr;
}

int evp_keymgmt_util_clear_operation_cache(EVP_PKEY* pk) {
  if (pk == nullptr) return 1;
  if (pk->op_cache != nullptr) {
    const int n = TESSREL_sk_num(pk->op_cache);
    for (int i = 0; i < n; ++i)
      free_cache_elem(static_cast<EvpOpCacheElem*>(TESSREL_sk_value(pk->op_cache, i)));
    TESSREL_sk_free(pk->op_cache);
  }
  pk->op_cache = nullptr;
  return 1;
}

int evp_keymgmt_util_cache_keydata(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt, void* keydata,
                                   int selection) {
  if (keydata == nullptr) return 1;
  if (pk->op_cache == nullptr && (pk->op_cache = TESSREL_sk_new_null()) == nullptr) return 0;
  auto* e = static_cast<EvpOpCacheElem*>(TSRL_zalloc(sizeof(EvpOpCacheElem)));
  if (e == nullptr) return 0;
  if (!EVP_KEYMGMT_up_ref(keymgmt)) {
    TSRL_free(e);
    return 0;
  }
  *e = {keymgmt, keydata, selection};
  if (TESSREL_sk_push(pk->op_cache, e) <= 0) {
    EVP_KEYMGMT_free(keymgmt);
    TSRL_free(e);
    return 0;
  }
  return 1;
}

int evp_keymgmt_util_cache_keyinfo(EVP_PKEY* pk) {
  if (pk->keydata == nullptr) return 1;
  int bits = 0, security_bits = 0, size = 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("bits", &bits),
                         TSRL_PARAM_construct_int("security-bits", &security_bits),
                         TSRL_PARAM_construct_int("max-size", &size), TSRL_PARAM_construct_end()};
  if (!evp_keymgmt_get_params(pk->keymgmt, pk->keydata, params)) return 0;
  pk->cached_bits = bits;
  pk->cached_security_bits = security_bits;
  pk->cached_size = size;
  return 1;
}

namespace {

// Caches the key's figures. Parameters alone may not answer them and keep the old ones; a key
// that holds a public key always has them, so a failure there (a refused allocation) would have
// every caller sizing a buffer by 0.
bool figures_known(EVP_PKEY* pk) {
  return evp_keymgmt_util_cache_keyinfo(pk) != 0 ||
         evp_keymgmt_has(pk->keymgmt, pk->keydata, EVP_PKEY_PUBLIC_KEY) == 0;
}

}  // namespace

int evp_keymgmt_util_assign_pkey(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt, void* keydata) {
  if (pk == nullptr || keymgmt == nullptr || keydata == nullptr ||
      !EVP_PKEY_set_type_by_keymgmt(pk, keymgmt))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  pk->keydata = keydata;
  if (!figures_known(pk)) {
    pk->keydata = nullptr;  // stays the caller's
    return 0;
  }
  return 1;
}

EVP_PKEY* evp_keymgmt_util_make_pkey(EVP_KEYMGMT* keymgmt, void* keydata) {
  if (keymgmt == nullptr || keydata == nullptr) return nullptr;
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr || !evp_keymgmt_util_assign_pkey(pk, keymgmt, keydata)) {
    EVP_PKEY_free(pk);
    return nullptr;
  }
  return pk;
}

void* evp_keymgmt_util_fromdata(EVP_PKEY* target, EVP_KEYMGMT* keymgmt, int selection,
                                const TSRL_PARAM params[]) {
  void* keydata = evp_keymgmt_newdata(keymgmt);
  if (keydata != nullptr && evp_keymgmt_import(keymgmt, keydata, selection, params) &&
      evp_keymgmt_util_assign_pkey(target, keymgmt, keydata))
    return keydata;
  evp_keymgmt_freedata(keymgmt, keydata);
  return nullptr;
}

void* evp_keymgmt_util_gen(EVP_PKEY* target, EVP_KEYMGMT* keymgmt, void* genctx, TSRL_CALLBACK* cb,
                           void* cbarg) {
  void* keydata = evp_keymgmt_gen(keymgmt, genctx, cb, cbarg);
  if (keydata != nullptr && evp_keymgmt_util_assign_pkey(target, keymgmt, keydata)) return keydata;
  evp_keymgmt_freedata(keymgmt, keydata);
  return nullptr;
}

int evp_keymgmt_util_has(EVP_PKEY* pk, int selection) {
  if (pk == nullptr || pk->keymgmt == nullptr) return 0;
  return evp_keymgmt_has(pk->keymgmt, pk->keydata, selection);
}

void* evp_keymgmt_util_export_to_provider(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt, int selection) {
  if (keymgmt == nullptr || pk->keydata == nullptr) return nullptr;
  if (same_keymgmt(pk->keymgmt, keymgmt)) return pk->keydata;
  {
    tsrl::ReadLock lk(pk->lock);
    if (!lk) return nullptr;
    if (pk->dirty_count == pk->dirty_count_seen) {
      if (EvpOpCacheElem* e = evp_keymgmt_util_find_operation_cache(pk, keymgmt, selection))
        return e->keydata;
    }
  }
  if (pk->keymgmt->export_fn == nullptr || !same_type(pk->keymgmt, keymgmt)) return nullptr;

  // The export runs without the lock; a task that stored a copy meanwhile wins.
  EvpImportRequest req{keymgmt, nullptr, selection};
  if (!evp_keymgmt_export(pk->keymgmt, pk->keydata, selection, &evp_keymgmt_util_try_import,
                          &req)) {
    if (req.keydata != nullptr) evp_keymgmt_freedata(keymgmt, req.keydata);
    return nullptr;
  }
  tsrl::WriteLock lk(pk->lock);
  if (!lk) {
    evp_keymgmt_freedata(keymgmt, req.keydata);
    return nullptr;
  }
  // A copy another task stored meanwhile is taken only while the key is unchanged: after a
  // change every stored copy is stale, and this fresh export replaces them.
  if (pk->dirty_count == pk->dirty_count_seen) {
    if (EvpOpCacheElem* e = evp_keymgmt_util_find_operation_cache(pk, keymgmt, selection)) {
      evp_keymgmt_freedata(keymgmt, req.keydata);
      return e->keydata;
    }
  } else {
    (void)evp_keymgmt_util_clear_operation_cache(pk);
  }
  if (!evp_keymgmt_util_cache_keydata(pk, keymgmt, req.keydata, selection)) {
    evp_keymgmt_freedata(keymgmt, req.keydata);
    return nullptr;
  }
  pk->dirty_count_seen = pk->dirty_count;
  return req.keydata;
}

int evp_keymgmt_util_match(EVP_PKEY* pk1, EVP_PKEY* pk2, int selection) {
  if (pk1 == nullptr && pk2 == nullptr) return 1;
  if (pk1 == nullptr || pk2 == nullptr) return 0;
  EVP_KEYMGMT* km1 = pk1->keymgmt;
  EVP_KEYMGMT* km2 = pk2->keymgmt;
  void* kd1 = pk1->keydata;
  void* kd2 = pk2->keydata;
  if (!same_keymgmt(km1, km2)) {
    if (km1 != nullptr && km2 != nullptr && !same_type(km1, km2))
      return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
    bool done = false;
    if (km2 != nullptr && km2->match != nullptr) {
      void* tmp = nullptr;
      if (kd1 == nullptr || (tmp = evp_keymgmt_util_export_to_provider(pk1, km2, selection))) {
        km1 = km2;
        kd1 = tmp;
        done = true;
      }
    }
    if (!done && km1 != nullptr && km1->match != nullptr) {
      void* tmp = nullptr;
      if (kd2 == nullptr || (tmp = evp_keymgmt_util_export_to_provider(pk2, km1, selection))) {
        km2 = km1;
        kd2 = tmp;
      }
    }
    if (!same_keymgmt(km1, km2)) return -2;
  }
  if (kd1 == nullptr && kd2 == nullptr) return 1;
  if (kd1 == nullptr || kd2 == nullptr) return 0;
  return evp_keymgmt_match(km1, kd1, kd2, selection);
}

int evp_keymgmt_util_copy(EVP_PKEY* to, EVP_PKEY* from, int selection) {
  if (from == nullptr || from->keydata == nullptr) return 0;
  EVP_KEYMGMT* target = to->keymgmt != nullptr ? to->keymgmt : from->keymgmt;
  void* to_keydata = to->keydata;
  void* alloc_keydata = nullptr;
  if (target == from->keymgmt && target->dup != nullptr && to_keydata == nullptr) {
    if ((to_keydata = alloc_keydata = evp_keymgmt_dup(target, from->keydata, selection)) == nullptr)
      return 0;
  } else if (same_type(target, from->keymgmt)) {
    EvpImportRequest req{target, to_keydata, selection};
    if (!evp_keymgmt_util_export(from, selection, &evp_keymgmt_util_try_import, &req)) {
      if (to_keydata == nullptr && req.keydata != nullptr)
        evp_keymgmt_freedata(target, req.keydata);
      return 0;
    }
    if (to_keydata == nullptr) alloc_keydata = req.keydata;
    to_keydata = req.keydata;
  } else {
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
  }
  if (to->keymgmt == nullptr && !EVP_PKEY_set_type_by_keymgmt(to, target)) {
    if (alloc_keydata != nullptr) evp_keymgmt_freedata(target, alloc_keydata);
    return 0;
  }
  to->keydata = to_keydata;
  // The copy is held by the key either way; a key without its figures fails the call.
  return figures_known(to) ? 1 : 0;
}

int evp_keymgmt_util_get_deflt_digest_name(EVP_KEYMGMT* keymgmt, void* keydata, char* mdname,
                                           size_t mdname_sz) {
  char deflt[100] = {};
  char mandatory[100] = {};
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("default-digest", deflt, sizeof(deflt)),
      TSRL_PARAM_construct_utf8_string("mandatory-digest", mandatory, sizeof(mandatory)),
      TSRL_PARAM_construct_end()};
  if (!evp_keymgmt_get_params(keymgmt, keydata, params)) return 0;
  const char* text;
  int rv;
  // The returned size counts the terminating zero: 1 or less is an empty name.
  if (TSRL_PARAM_modified(&params[1])) {
    text = params[1].return_size <= 1 ? "UNDEF" : mandatory;
    rv = 2;
  } else if (TSRL_PARAM_modified(&params[0])) {
    text = params[0].return_size <= 1 ? "UNDEF" : deflt;
    rv = 1;
  } else {
    return -2;
  }
  if (mdname_sz > 0) {
    const size_t n = std::min(std::strlen(text), mdname_sz - 1);
    std::memcpy(mdname, text, n);
    mdname[n] = '\0';
  }
  return rv;
}

const char* evp_keymgmt_util_query_operation_name(EVP_KEYMGMT* keymgmt, int op_id) {
  if (keymgmt == nullptr) return nullptr;
  if (keymgmt->query_operation_name != nullptr) {
    if (const char* name = tsrl::bridge::call(keymgmt->query_operation_name, op_id)) return name;
  }
  return keymgmt->type_name;
}
