// Cipher method records: built from a provider's dispatch table, fetched and walked through the
// generic fetch, reference counted, and their parameter operations.
#include "internal/evp_cipher.h"

#include <climits>

#include "internal/evp_legacy.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/objects.h"

namespace {

// The first entry wins: a slot that is already set keeps its function, so a repeated id later in
// the table changes nothing.
template <typename F>
void take(F& field, void (*fn)()) {
  if (field == nullptr) field = reinterpret_cast<F>(fn);
}

// Fills the provider operations; counts the cipher set (einit, dinit, update, final) and the
// context pair (newctx, freectx).
void fill_from_dispatch(EVP_CIPHER* c, const TSRL_DISPATCH* fns, int* set, int* pair) {
  // The table ends at the entry whose id is 0. Each counter is raised before take fills the slot,
  // because afterwards the slot no longer reads as null. A table with ids 1, 7, 2, 4, 5 ends with
  // pair 2 and set 3; another entry for id 2 finds einit filled and is not counted again.
  for (; fns->function_id != 0; ++fns) {
    switch (fns->function_id) {
      case 1:
        if (c->newctx == nullptr) ++*pair;
        take(c->newctx, fns->function);
        break;
      case 2:
        if (c->einit == nullptr) ++*set;
        take(c->einit, fns->function);
        break;
      case 3:
        if (c->dinit == nullptr) ++*set;
        take(c->dinit, fns->function);
        break;
      case 4:
        if (c->cupdate == nullptr) ++*set;
        take(c->cupdate, fns->function);
        break;
      case 5:
        if (c->cfinal == nullptr) ++*set;
        take(c->cfinal, fns->function);
        break;
      // The one-shot cipher function belongs to neither count; evp_cipher_from_algorithm looks at
      // its pointer when the set is empty.
      case 6:
        take(c->ccipher, fns->function);
        break;
      case 7:
        if (c->freectx == nullptr) ++*pair;
        take(c->freectx, fns->function);
        break;
      case 8:
        take(c->dupctx, fns->function);
        break;
      case 9:
        take(c->get_params, fns->function);
        break;
      case 10:
        take(c->get_ctx_params, fns->function);
        break;
      case 11:
        take(c->set_ctx_params, fns->function);
        break;
      case 12:
        take(c->gettable_params, fns->function);
        break;
      case 13:
        take(c->gettable_ctx_params, fns->function);
        break;
      case 14:
        take(c->settable_ctx_params, fns->function);
        break;
      // Ids not listed here are skipped without an error, so a table with further operations still
      // loads.
      default:
        break;
    }
  }
}

// Block size, lengths, mode and flag bits as the record keeps them.
bool load_constants(EVP_CIPHER* c) {
  // The zeros double as defaults: a value the provider leaves unanswered stays 0, and its flag
  // stays off.
  size_t blksz = 0, ivlen = 0, keylen = 0;
  unsigned int mode = 0;
  int aead = 0, custom_iv = 0, cts = 0, multiblock = 0, randkey = 0;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_size_t("blocksize", &blksz),
      TSRL_PARAM_construct_size_t("ivlen", &ivlen),
      TSRL_PARAM_construct_size_t("keylen", &keylen),
      TSRL_PARAM_construct_uint("mode", &mode),
      TSRL_PARAM_construct_int("aead", &aead),
      TSRL_PARAM_construct_int("custom-iv", &custom_iv),
      TSRL_PARAM_construct_int("cts", &cts),
      TSRL_PARAM_construct_int("tls-multi", &multiblock),
      TSRL_PARAM_construct_int("has-randkey", &randkey),
      TSRL_PARAM_construct_end(),
  };
  if (evp_cipher_call_get_params(c, params) <= 0) return false;
  // The provider reports size_t but the record holds int, so a value above INT_MAX is refused
  // before the casts below could change it.
  if (blksz > INT_MAX || ivlen > INT_MAX || keylen > INT_MAX) return false;
  c->block_size = static_cast<int>(blksz);
  c->iv_len = static_cast<int>(ivlen);
  c->key_len = static_cast<int>(keylen);
  // A plain assignment, so it has to come before the flag bits are added. The mode shares this
  // word with them, and EVP_CIPHER_get_mode masks it out again.
  c->flags = mode;
  if (aead) c->flags |= EVP_CIPH_FLAG_AEAD_CIPHER;
  if (custom_iv) c->flags |= EVP_CIPH_CUSTOM_IV;
  if (cts) c->flags |= EVP_CIPH_FLAG_CTS;
  if (multiblock) c->flags |= EVP_CIPH_FLAG_TLS1_1_MULTIBLOCK;
  // Derived from the dispatch table instead of a parameter, which is why fill_from_dispatch must
  // have run by now.
  if (c->ccipher != nullptr) c->flags |= EVP_CIPH_FLAG_CUSTOM_CIPHER;
  if (randkey) c->flags |= EVP_CIPH_RAND_KEY;
  // This query passes the provider's context, so c->prov must be set before the constants are
  // loaded. The flag sends the AlgorithmIdentifier conversions to the provider instead of the
  // switch by mode.
  if (TSRL_PARAM_locate_const(EVP_CIPHER_gettable_ctx_params(c), "algorithm-id-params") != nullptr)
    c->flags |= EVP_CIPH_FLAG_CUSTOM_ASN1;
  return true;
}

// Carries the caller's typed callback and its argument through the single void pointer that the
// generic walk offers.
struct DoAllData {
  void (*fn)(EVP_CIPHER* cipher, void* arg);
  void* arg;
};

void do_all_adapter(void* c, void* arg) {
  auto* data = static_cast<DoAllData*>(arg);
  tsrl::bridge::call(data->fn, static_cast<EVP_CIPHER*>(c), data->arg);
}

}  // namespace

// Zeroed memory matters: fill_from_dispatch takes a null slot to mean "not set yet". The caller
// owns the one reference.
EVP_CIPHER* evp_cipher_new() {
  auto* c = static_cast<EVP_CIPHER*>(TSRL_zalloc(sizeof(EVP_CIPHER)));
  if (c != nullptr) c->refcnt = 1;
  return c;
}

// Looks at neither the count nor the origin; callers decide that the record is finished. The
// description is not released, since the record only borrows it from the algorithm definition.
void evp_cipher_destroy(EVP_CIPHER* c) {
  TSRL_free(c->type_name);
  tsrl_provider_free(c->prov);
  TSRL_free(c);
}

void* evp_cipher_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  EVP_CIPHER* c = evp_cipher_new();
  if (c == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  // The legacy NID: that of the static record registered under one of the names.
  c->nid = evp_legacy_nid_of_names(prov, name_id, OBJ_NAME_TYPE_CIPHER_METH);
  if (c->nid < 0) {
    evp_cipher_destroy(c);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  }
  c->name_id = name_id;
  // The record owns this string, and evp_cipher_destroy frees it.
  if ((c->type_name = tsrl_algorithm_first_name(algodef)) == nullptr) {
    evp_cipher_destroy(c);
    return nullptr;
  }
  c->description = algodef->algorithm_description;
  int set = 0, pair = 0;
  fill_from_dispatch(c, algodef->implementation, &set, &pair);
  // Both context functions are required, plus three or four of the cipher set, or none of the set
  // when a one-shot function exists. For example einit, update and final give 3 and pass, while
  // einit and dinit alone give 2 and fail.
  if (pair != 2 || !(set == 3 || set == 4 || (set == 0 && c->ccipher != nullptr))) {
    evp_cipher_destroy(c);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
  // The provider reference is taken before c->prov is stored. If it fails, the destroy below sees
  // a null provider and does not give back a reference that was never obtained.
  if (prov != nullptr && tsrl_provider_up_ref(prov) == 0) {
    evp_cipher_destroy(c);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  }
  c->prov = prov;
  // Computed once the slots are final. It lists each slot that fill_from_dispatch can fill, so a
  // new operation has to be added in both places.
  c->dispatch_native = tsrl::bridge::all_native(
      c->newctx, c->einit, c->dinit, c->cupdate, c->cfinal, c->ccipher, c->freectx, c->dupctx,
      c->get_params, c->get_ctx_params, c->set_ctx_params, c->gettable_params,
      c->gettable_ctx_params, c->settable_ctx_params);
  if (!load_constants(c)) {
    EVP_CIPHER_free(c);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_CACHE_CONSTANTS_FAILED);
  }
  return c;
}

// These two give the typed functions the void pointer signatures that the generic fetch and walk
// expect.
int evp_cipher_up_ref_cb(void* c) { return EVP_CIPHER_up_ref(static_cast<EVP_CIPHER*>(c)); }
void evp_cipher_free_cb(void* c) { EVP_CIPHER_free(static_cast<EVP_CIPHER*>(c)); }

// The three wrappers differ in the member they name and in the flag, false for the two reads and
// true for the write.
int evp_cipher_call_get_params(const EVP_CIPHER* c, TSRL_PARAM params[]) {
  return evp_call_params(c, &evp_cipher_st::get_params, false, params);
}

int evp_cipher_call_get_ctx_params(const EVP_CIPHER* c, void* algctx, TSRL_PARAM params[]) {
  return evp_call_params(c, &evp_cipher_st::get_ctx_params, false, algctx, params);
}

int evp_cipher_call_set_ctx_params(const EVP_CIPHER* c, void* algctx, const TSRL_PARAM params[]) {
  return evp_call_params(c, &evp_cipher_st::set_ctx_params, true, algctx, params);
}

extern "C" {

EVP_CIPHER* EVP_CIPHER_fetch(TSRL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
  return static_cast<EVP_CIPHER*>(evp_generic_fetch(ctx, TSRL_OP_CIPHER, algorithm, properties,
                                                    evp_cipher_from_algorithm, evp_cipher_up_ref_cb,
                                                    evp_cipher_free_cb));
}

// Answers 1 even when nothing is counted: null and records of another origin pass through
// untouched.
int EVP_CIPHER_up_ref(EVP_CIPHER* c) {
  if (c != nullptr && c->origin == EVP_ORIG_DYNAMIC) tsrl::refcount_add(&c->refcnt, 1);
  return 1;
}

void EVP_CIPHER_free(EVP_CIPHER* c) {
  // Application-built records are released by EVP_CIPHER_meth_free instead, so calling this on one
  // has no effect.
  if (c == nullptr || c->origin != EVP_ORIG_DYNAMIC) return;
  // The sum is the count after the change: from 2 it gives 1 and the record stays, from 1 it gives
  // 0 and the record is destroyed.
  if (tsrl::refcount_add(&c->refcnt, -1) > 0) return;
  evp_cipher_destroy(c);
}

void EVP_CIPHER_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_CIPHER* c, void* arg),
                                void* arg) {
  if (fn == nullptr) return;
  DoAllData data{fn, arg};
  evp_generic_do_all(libctx, TSRL_OP_CIPHER, do_all_adapter, &data, evp_cipher_from_algorithm,
                     evp_cipher_up_ref_cb, evp_cipher_free_cb);
}

int EVP_CIPHER_get_params(EVP_CIPHER* c, TSRL_PARAM params[]) {
  if (c != nullptr && c->get_params != nullptr) return tsrl::bridge::call(c->get_params, params);
  return 0;
}

const TSRL_PARAM* EVP_CIPHER_gettable_params(const EVP_CIPHER* c) {
  if (c == nullptr || c->gettable_params == nullptr) return nullptr;
  return tsrl::bridge::call(c->gettable_params, tsrl_provider_ctx(c->prov));
}

// The null first argument stands where an operation context would go: the question is about the
// cipher in general, not about one context.
const TSRL_PARAM* EVP_CIPHER_gettable_ctx_params(const EVP_CIPHER* c) {
  if (c == nullptr || c->gettable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(c->gettable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(c->prov));
}

const TSRL_PARAM* EVP_CIPHER_settable_ctx_params(const EVP_CIPHER* c) {
  if (c == nullptr || c->settable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(c->settable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(c->prov));
}

}  // extern "C"
