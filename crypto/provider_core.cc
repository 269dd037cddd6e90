// Provider objects and the provider store of a library context: creation, initialisation,
// activation counts, the fallback providers and the walk over the activated providers.
// Lock order: the store's lock before a provider's flag lock.
#include <cstring>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/dso.h"
#include "internal/encode_decode.h"
#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/property.h"
#include "internal/provider.h"
#include "internal/provider_child.h"
#include "internal/stack.h"
#include "internal/threads.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"

using tsrl::StackOf;

// Calls to the parent side of a child provider go through these two pointers. up_ref_parent and
// free_parent below treat a null pointer as success.
TSRL_OPENER_STATIC(ProviderChildLinks, g_provider_child_links,
                   ProviderChildLinks{tsrl_provider_up_ref_parent, tsrl_provider_free_parent});

namespace {

using InfoPairs = StackOf<INFOPAIR>;
using Providers = StackOf<TSRL_PROVIDER>;
using ChildCbs = StackOf<TSRL_PROVIDER_CHILD_CB>;

using TeardownFn = void (*)(void*);
using GettableParamsFn = const TSRL_PARAM* (*)(void*);
using GetParamsFn = int (*)(void*, TSRL_PARAM*);
using GetCapabilitiesFn = int (*)(void*, const char*, TSRL_CALLBACK*, void*);
using SelfTestFn = int (*)(void*);
using QueryOperationFn = const TSRL_ALGORITHM* (*)(void*, int, int*);
using UnqueryOperationFn = void (*)(void*, int, const TSRL_ALGORITHM*);
using GetReasonStringsFn = const TSRL_ITEM* (*)(void*);

// Declared early because a provider points at its store and the store holds a stack of providers.
struct ProviderStore;

}  // namespace

// Two counts run side by side: refcnt keeps the object in memory, activatecnt says how many users
// want it active. The object is allocated zeroed, so a function its dispatch table lacks stays
// null, and callers test for that.
struct tsrl_provider_st {
  bool flag_initialized;
  bool flag_activated;  // guarded by flag_lock once the provider is stored
  CRYPTO_RWLOCK* flag_lock;
  int32_t refcnt;
  CRYPTO_RWLOCK* activatecnt_lock;
  // A successful provider_activate sets flag_activated and a decrement in provider_deactivate that
  // leaves less than 1 clears it. tsrl_provider_doall_activated raises the count for a while
  // without touching the flag.
  int activatecnt;
  char* name;
  char* path;
  DSO* module;  // the loaded module, when the provider came from one
  TSRL_provider_init_fn* init_function;
  InfoPairs* parameters;
  TSRL_LIB_CTX* libctx;
  // Null until the provider is stored. provider_activate takes null to mean that the object is
  // still private, so it initialises the object and takes no locks.
  ProviderStore* store;
  int32_t error_lib;
  // Registered with the error tables by pointer, so it must be unloaded before it is freed, and
  // before the name and module its strings point into.
  ERR_STRING_DATA* error_strings;
  TeardownFn teardown;
  GettableParamsFn gettable_params;
  GetParamsFn get_params;
  GetCapabilitiesFn get_capabilities;
  SelfTestFn self_test;
  QueryOperationFn query_operation;
  UnqueryOperationFn unquery_operation;
  // Bitmap grown on demand: byte b holds bits 8b to 8b+7. Null with size 0 means that no bit is
  // set.
  unsigned char* operation_bits;
  size_t operation_bits_sz;
  CRYPTO_RWLOCK* opbits_lock;
  const TSRL_CORE_HANDLE* handle;  // a child's parent-side provider
  bool ischild;
  void* provctx;
  const TSRL_DISPATCH* dispatch;
};

namespace {

struct ProviderStore {
  TSRL_LIB_CTX* libctx;
  Providers* providers;  // sorted by name
  // Walked and changed under the store's lock; each entry is owned here and freed with the store.
  ChildCbs* child_cbs;
  CRYPTO_RWLOCK* default_path_lock;
  CRYPTO_RWLOCK* lock;
  char* default_path;
  // numprovinfo entries are in use out of provinfosz allocated ones.
  TSRL_PROVIDER_INFO* provinfo;
  size_t numprovinfo;
  size_t provinfosz;
  // Starts true. It goes false once fallbacks were activated, a provider was stored without
  // retain_fallbacks, or fallback loading was disabled.
  bool use_fallbacks;
  // Set at the start of tsrl_provider_store_free so that the deactivations it triggers leave the
  // method stores alone.
  bool freeing;
};

// The description array grows by a fixed step: capacity 0, then 10, then 20.
constexpr size_t kProvInfoStep = 10;

// The method stores whose contents come from providers.
constexpr int kMethodStores[] = {TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX,
                                 TSRL_LIB_CTX_ENCODER_STORE_INDEX, TSRL_LIB_CTX_DECODER_STORE_INDEX,
                                 TSRL_LIB_CTX_STORE_LOADER_STORE_INDEX};

// The handle given to providers and callbacks is the provider pointer itself, and
// tsrl_provider_register_child_cb casts it straight back.
const TSRL_CORE_HANDLE* as_handle(const TSRL_PROVIDER* prov) {
  return reinterpret_cast<const TSRL_CORE_HANDLE*>(prov);
}

// Raises an error when the context has no store. provider_deactivate and
// tsrl_provider_doall_activated read the slot directly instead, because they carry on or succeed
// without one.
ProviderStore* get_provider_store(TSRL_LIB_CTX* libctx) {
  auto* store =
      static_cast<ProviderStore*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_PROVIDER_STORE_INDEX));
  if (store == nullptr) ERR_raise(ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  return store;
}

// Callers pass activate as 0 for a plain reference and 1 for an activation. Each successful call
// needs a matching free_parent with the same flag.
int up_ref_parent(TSRL_PROVIDER* prov, int activate) {
  auto fn = g_provider_child_links->up_ref_parent;
  return fn == nullptr ? 1 : fn(prov, activate);
}

int free_parent(TSRL_PROVIDER* prov, int deactivate) {
  auto fn = g_provider_child_links->free_parent;
  return fn == nullptr ? 1 : fn(prov, deactivate);
}

// Parameter pairs.

void infopair_free(INFOPAIR* pair) {
  if (pair == nullptr) return;
  TSRL_free(pair->name);
  TSRL_free(pair->value);
  TSRL_free(pair);
}

// Both strings are copied before either is tested. The zeroed pair lets infopair_free release
// whichever copy succeeded.
INFOPAIR* infopair_copy(const INFOPAIR* src) {
  auto* dest = static_cast<INFOPAIR*>(TSRL_zalloc(sizeof(INFOPAIR)));
  if (dest == nullptr) return nullptr;
  dest->name = TSRL_strdup(src->name);
  dest->value = TSRL_strdup(src->value);
  if (dest->name == nullptr || dest->value == nullptr) {
    infopair_free(dest);
    return nullptr;
  }
  return dest;
}

void free_infopairs(InfoPairs* pairs) {
  tsrl::sk_pop_free(pairs, tsrl::sk_free_as<INFOPAIR, infopair_free>);
}

// Appends a copy of the pair and creates the stack on first use. On failure the pair is freed, but
// a stack created by this call stays in *infopairsk, so the caller must keep and later free that
// pointer.
int infopair_add(InfoPairs** infopairsk, const char* name, const char* value) {
  auto* pair = static_cast<INFOPAIR*>(TSRL_zalloc(sizeof(INFOPAIR)));
  if (pair != nullptr && (pair->name = TSRL_strdup(name)) != nullptr &&
      (pair->value = TSRL_strdup(value)) != nullptr &&
      (*infopairsk != nullptr || (*infopairsk = tsrl::sk_new_null<INFOPAIR>()) != nullptr) &&
      tsrl::sk_push(*infopairsk, pair))
    return 1;
  ERR_raise(ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB);
  infopair_free(pair);
  return 0;
}

// Objects.

TSRL_PROVIDER* provider_new(const char* name, TSRL_provider_init_fn* init_function,
                            const InfoPairs* parameters) {
  auto* prov = static_cast<TSRL_PROVIDER*>(TSRL_zalloc(sizeof(TSRL_PROVIDER)));
  if (prov == nullptr) return nullptr;
  // Must be set before the failure paths below: tsrl_provider_free releases the half-built object
  // only when this single reference drops to 0.
  prov->refcnt = 1;
  // Without this first lock there is nothing to release but the struct itself. Later failures go
  // through tsrl_provider_free, which also frees the locks and parameters made so far.
  if ((prov->activatecnt_lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    TSRL_free(prov);
    return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB);
  }
  if ((prov->opbits_lock = CRYPTO_THREAD_lock_new()) == nullptr ||
      (prov->flag_lock = CRYPTO_THREAD_lock_new()) == nullptr ||
      (prov->parameters = tsrl::sk_deep_copy(parameters, tsrl::sk_copy_as<INFOPAIR, infopair_copy>,
                                             tsrl::sk_free_as<INFOPAIR, infopair_free>)) ==
          nullptr) {
    tsrl_provider_free(prov);
    return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB);
  }
  if ((prov->name = TSRL_strdup(name)) == nullptr) {
    tsrl_provider_free(prov);
    return nullptr;
  }
  prov->init_function = init_function;
  return prov;
}

// Loads the provider's module from the store's module directory (else $TESSREL_MODULES, else
// "Varkel:modules") through the shared-object loader. False only when no handle can be made;
// a module that does not load leaves prov->module null.
bool load_module(TSRL_PROVIDER* prov) {
  DSO* dso = DSO_new();
  if (dso == nullptr) return false;
  tsrl::Owned<char> dir;
  if (ProviderStore* store = get_provider_store(prov->libctx)) {
    // The path is copied under its lock because TSRL_PROVIDER_set_default_search_path frees the
    // old string when it installs a new one.
    tsrl::ReadLock lk(store->default_path_lock);
    if (lk && store->default_path != nullptr) dir.reset(TSRL_strdup(store->default_path));
  }
  const char* search = dir ? dir.get() : tsrl_safe_getenv("TESSREL_MODULES");
  if (search == nullptr) search = "Varkel:modules";
  tsrl::Owned<char> converted;
  const char* file = prov->path;
  constexpr long kModuleLoadFlags = 2;  // the loader flags a provider module is loaded with
  bool ok = DSO_ctrl(dso, DSO_CTRL_SET_FLAGS, kModuleLoadFlags, nullptr) >= 0;
  // A path set on the provider is used as the file name unchanged; otherwise the loader derives
  // one from the provider's name.
  if (ok && file == nullptr) {
    converted.reset(DSO_convert_filename(dso, prov->name));
    file = converted.get();
    ok = file != nullptr;
  }
  // A null result, from a failed step above or from the merge, takes the same route as a failed
  // load: the handle is freed and provider_init reports the missing module.
  tsrl::Owned<char> merged(ok ? DSO_merge(dso, file, search) : nullptr);
  if (merged && DSO_load(dso, merged.get(), nullptr, 0) != nullptr) {
    // The provider owns the handle from here on, and tsrl_provider_free releases it.
    prov->module = dso;
  } else {
    DSO_free(dso);
  }
  return true;
}

// Runs the provider's init function and collects its functions; once per object.
bool provider_init(TSRL_PROVIDER* prov) {
  // provider_activate comes here whenever prov->store is null, so activating an unstored provider
  // a second time fails with this error. Store it before activating it again.
  if (prov->flag_initialized) return TSRL_FAIL(false, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  // Built-in providers bring their init function along. For the others it is looked up in the
  // module, which is loaded here if that has not happened yet.
  if (prov->init_function == nullptr) {
    if (prov->module == nullptr && !load_module(prov)) return false;
    if (prov->module == nullptr)
      return TSRL_FAIL_DATA(false, ERR_LIB_CRYPTO, ERR_R_DSO_LIB, "name=%s", prov->name);
    prov->init_function =
        reinterpret_cast<TSRL_provider_init_fn*>(DSO_bind_func(prov->module, "TSRL_provider_init"));
  }
  if (prov->init_function == nullptr)
    return TSRL_FAIL_DATA(false, ERR_LIB_CRYPTO, ERR_R_UNSUPPORTED,
                          "name=%s, provider has no provider init function", prov->name);
  // Results land in locals first, so a failing init function leaves provctx and dispatch in the
  // object untouched.
  const TSRL_DISPATCH* provider_dispatch = nullptr;
  void* tmp_provctx = nullptr;
  if (!tsrl::bridge::call(prov->init_function, as_handle(prov), tsrl_core_dispatch,
                          &provider_dispatch, &tmp_provctx)) {
    return TSRL_FAIL_DATA(false, ERR_LIB_CRYPTO, ERR_R_INIT_FAIL, "name=%s", prov->name);
  }
  prov->provctx = tmp_provctx;
  prov->dispatch = provider_dispatch;

  GetReasonStringsFn get_reason_strings = nullptr;
  // The table ends at function_id 0. Unknown ids are skipped, and if an id appears twice the later
  // entry wins.
  for (const TSRL_DISPATCH* d = provider_dispatch; d != nullptr && d->function_id != 0; ++d) {
    switch (d->function_id) {
      case TSRL_FUNC_PROVIDER_TEARDOWN:
        prov->teardown = reinterpret_cast<TeardownFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_GETTABLE_PARAMS:
        prov->gettable_params = reinterpret_cast<GettableParamsFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_GET_PARAMS:
        prov->get_params = reinterpret_cast<GetParamsFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_SELF_TEST:
        prov->self_test = reinterpret_cast<SelfTestFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_GET_CAPABILITIES:
        prov->get_capabilities = reinterpret_cast<GetCapabilitiesFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_QUERY_OPERATION:
        prov->query_operation = reinterpret_cast<QueryOperationFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_UNQUERY_OPERATION:
        prov->unquery_operation = reinterpret_cast<UnqueryOperationFn>(d->function);
        break;
      case TSRL_FUNC_PROVIDER_GET_REASON_STRINGS:
        get_reason_strings = reinterpret_cast<GetReasonStringsFn>(d->function);
        break;
      default:
        break;
    }
  }

  if (get_reason_strings != nullptr) {
    const TSRL_ITEM* reasons = tsrl::bridge::call(get_reason_strings, prov->provctx);
    size_t cnt = 0;
    bool ok = true;
    // Counts the reasons up to the entry with id 0 while checking that each id fits within the
    // reason mask. One bad id rejects the provider.
    for (; reasons != nullptr && reasons[cnt].id != 0; ++cnt) {
      // Reasons are the provider's own: the core adds its library number.
      if ((reasons[cnt].id & ~ERR_REASON_MASK) != 0) ok = false;
    }
    if (ok) {
      // Two extra slots: with 3 reasons there are 5 entries, slot 0 for the library name, 1 to 3
      // for the reasons and 4 left zero as the end marker.
      prov->error_strings =
          static_cast<ERR_STRING_DATA*>(TSRL_zalloc(sizeof(ERR_STRING_DATA) * (cnt + 2)));
      ok = prov->error_strings != nullptr;
    }
    if (!ok) {
      // The init function succeeded, so its provider context is given back.
      tsrl_provider_teardown(prov);
      prov->provctx = nullptr;
      prov->dispatch = nullptr;
      return false;
    }
    prov->error_strings[0].error = ERR_PACK(prov->error_lib, 0, 0);
    // The strings are borrowed, not copied: this one from prov->name, the ones below from the
    // provider's own table.
    prov->error_strings[0].string = prov->name;
    for (size_t i = 0; i < cnt; ++i) {
      prov->error_strings[i + 1].error = reasons[i].id;
      prov->error_strings[i + 1].string = static_cast<const char*>(reasons[i].ptr);
    }
    ERR_load_strings(prov->error_lib, prov->error_strings);
  }
  // Set last, because tsrl_provider_free tears down only an initialised provider. The failure path
  // above has already run the teardown and must not cause a second one.
  prov->flag_initialized = true;
  return true;
}

// Tells each registered child context about the provider. It runs when a stored provider's count
// reaches 1 and when a provider enters the store; both callers hold the store's lock.
int create_provider_children(TSRL_PROVIDER* prov) {
  int ret = 1;
  ProviderStore* store = prov->store;
  for (int i = 0; i < tsrl::sk_num(store->child_cbs); ++i) {
    const TSRL_PROVIDER_CHILD_CB* cb = tsrl::sk_value(store->child_cbs, i);
    // Each callback runs even after an earlier one failed. The comparison with 0 matters for the
    // bitwise and: a callback returning 2 would otherwise give 1 & 2 = 0 and count as a failure.
    ret &= tsrl::bridge::call(cb->create_cb, as_handle(prov), cb->cbdata) != 0;
  }
  return ret;
}

// The new activation count, or -1.
int provider_activate(TSRL_PROVIDER* prov, int lock, int upcalls) {
  ProviderStore* store = prov->store;
  if (store == nullptr) {
    // Not shared with other tasks yet: no locking, and this first activation initialises it.
    lock = 0;
    if (!provider_init(prov)) return -1;
  }
  const bool parent = upcalls && prov->ischild;
  // The parent is reached before any lock is taken here, since that call goes into another store.
  // provider_deactivate mirrors this by calling free_parent after unlocking.
  if (parent && !up_ref_parent(prov, 1)) return -1;
  tsrl::ReadLock store_lk(lock ? store->lock : nullptr);
  // The flag lock is tried only if the store lock was obtained, so one test of flag_lk below
  // covers both.
  tsrl::WriteLock flag_lk(lock && store_lk ? prov->flag_lock : nullptr);
  if (lock && !flag_lk) {
    store_lk.unlock();
    if (parent) free_parent(prov, 1);
    return -1;
  }
  int count = -1;
  int ret = 1;
  // If the add fails, count keeps its -1 and that is what the caller gets.
  if (CRYPTO_atomic_add(&prov->activatecnt, 1, &count, prov->activatecnt_lock)) {
    prov->flag_activated = true;
    // Only the step from 0 to 1 on a stored provider makes children. A provider activated before
    // it was stored gets them in tsrl_provider_add_to_store.
    if (count == 1 && store != nullptr) ret = create_provider_children(prov);
  }
  return ret ? count : -1;
}

// The new activation count, or -1.
int provider_deactivate(TSRL_PROVIDER* prov, int upcalls, int removechildren) {
  if (prov == nullptr) return -1;
  auto* store = static_cast<ProviderStore*>(
      tsrl_lib_ctx_get_data(prov->libctx, TSRL_LIB_CTX_PROVIDER_STORE_INDEX));
  // Without a store in the context there is no store lock to take, so the count is changed without
  // locking and no child callbacks run.
  const bool lock = store != nullptr;
  tsrl::ReadLock store_lk(lock ? store->lock : nullptr);
  tsrl::WriteLock flag_lk(lock && store_lk ? prov->flag_lock : nullptr);
  if (lock && !flag_lk) return -1;
  int count;
  if (!CRYPTO_atomic_add(&prov->activatecnt, -1, &count, prov->activatecnt_lock)) return -1;
  // The flag falls and the children are removed under the same locks, so a thread holding the flag
  // lock cannot see one without the other.
  if (count < 1) {
    prov->flag_activated = false;
    if (removechildren && store != nullptr) {
      for (int i = 0; i < tsrl::sk_num(store->child_cbs); ++i) {
        const TSRL_PROVIDER_CHILD_CB* cb = tsrl::sk_value(store->child_cbs, i);
        tsrl::bridge::call(cb->remove_cb, as_handle(prov), cb->cbdata);
      }
    }
  }
  flag_lk.unlock();
  store_lk.unlock();
  // Only activations above the mirror's own one were passed on to the parent; the last one
  // goes when the parent itself went down.
  if (upcalls && prov->ischild && count >= 1) free_parent(prov, 1);
  return count;
}

// The return value says whether the lock was obtained and the flag itself comes back through
// freeing, so callers can tell a failure from "not freeing".
bool store_freeing(ProviderStore* store, bool* freeing) {
  tsrl::ReadLock lk(store->lock);
  if (!lk) return false;
  *freeing = store->freeing;
  return true;
}

// Empties the query caches after a first activation: a new provider may fit a cached query
// better. A missing store counts as success.
int provider_flush_store_cache(const TSRL_PROVIDER* prov) {
  ProviderStore* store = get_provider_store(prov->libctx);
  bool freeing;
  if (store == nullptr || !store_freeing(store, &freeing)) return 0;
  // While the store is being freed there is no point in flushing, and the caller gets success.
  if (freeing) return 1;
  int ret = 1;
  // A failed flush is remembered but does not stop the loop, so the remaining stores are still
  // flushed.
  for (int idx : kMethodStores) {
    auto* ms = static_cast<TSRL_METHOD_STORE*>(tsrl_lib_ctx_get_data(prov->libctx, idx));
    if (ms != nullptr && !tsrl_method_store_cache_flush_all(ms)) ret = 0;
  }
  // Decoder templates hold the decoders the providers offered before.
  (void)tsrl_decoder_cache_flush(prov->libctx);
  return ret;
}

// Removes everything the provider contributed to the method stores.
int provider_remove_store_methods(TSRL_PROVIDER* prov) {
  ProviderStore* store = get_provider_store(prov->libctx);
  bool freeing;
  if (store == nullptr || !store_freeing(store, &freeing)) return 0;
  if (freeing) return 1;
  {
    // The bits are dropped first, so tsrl_provider_test_operation_bit answers 0 for every
    // operation until they are set again.
    tsrl::WriteLock lk(prov->opbits_lock);
    if (!lk) return 0;
    TSRL_free(prov->operation_bits);
    prov->operation_bits = nullptr;
    prov->operation_bits_sz = 0;
  }
  int ret = 1;
  for (int idx : kMethodStores) {
    auto* ms = static_cast<TSRL_METHOD_STORE*>(tsrl_lib_ctx_get_data(prov->libctx, idx));
    if (ms != nullptr && !tsrl_method_store_remove_provider(ms, prov)) ret = 0;
  }
  (void)tsrl_decoder_cache_flush(prov->libctx);
  return ret;
}

// Activates the fallback providers once, when nothing was loaded explicitly.
int provider_activate_fallbacks(ProviderStore* store) {
  {
    // Once the fallbacks are settled, callers get by with this shared lock. The flag is tested
    // again under the write lock because it can change between the two.
    tsrl::ReadLock lk(store->lock);
    if (!lk) return 0;
    if (!store->use_fallbacks) return 1;
  }
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  if (!store->use_fallbacks) return 1;  // another task finished first
  int activated = 0;
  for (const TSRL_PROVIDER_INFO* p = tsrl_predefined_providers; p->name != nullptr; ++p) {
    if (!p->is_fallback) continue;
    TSRL_PROVIDER* prov = provider_new(p->name, p->init, tsrl::sk_typed<INFOPAIR>(p->parameters));
    if (prov == nullptr) return 0;
    prov->libctx = store->libctx;
    prov->error_lib = ERR_get_next_error_library();
    // Its init function runs with the store lock held.
    if (provider_activate(prov, 0, 0) < 0) {
      tsrl_provider_free(prov);
      return 0;
    }
    // Set only after the activation. While it is null, provider_activate runs the init function
    // and takes no locks, which it must not do here because this thread already holds the store's
    // lock for writing.
    prov->store = store;
    if (!tsrl::sk_push(store->providers, prov)) {
      tsrl_provider_free(prov);
      return 0;
    }
    // Sorting after each push keeps the name order that lookups under a read lock depend on.
    tsrl::sk_sort(store->providers);
    activated = 1;
  }
  // If the table has no fallback entry, the flag stays set and the result is 0.
  if (activated) store->use_fallbacks = false;
  return activated;
}

// Free function for the store's stack: it undoes one activation if the provider is active, then
// drops the store's reference.
void provider_deactivate_free(TSRL_PROVIDER* prov) {
  if (prov->flag_activated) (void)tsrl_provider_deactivate(prov, 1);
  tsrl_provider_free(prov);
}

void free_child_cb(void* cb) { TSRL_free(cb); }

int provider_cmp_cb(const TSRL_PROVIDER* const* a, const TSRL_PROVIDER* const* b) {
  return tsrl_provider_cmp(a, b);
}

// The default property query of the context as text, or null.
char* global_props_text(TSRL_LIB_CTX* libctx) {
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(libctx, 0);
  if (plp == nullptr || *plp == nullptr) return nullptr;
  // The first call measures and the second writes into a buffer of that size. The caller must free
  // the result.
  const size_t sz = tsrl_property_list_text(libctx, *plp, nullptr, 0);
  if (sz == 0) return nullptr;
  auto* buf = static_cast<char*>(TSRL_malloc(sz));
  if (buf != nullptr && tsrl_property_list_text(libctx, *plp, buf, sz) == 0) {
    TSRL_free(buf);
    buf = nullptr;
  }
  return buf;
}

}  // namespace

// The name is the only key, so a lookup template needs nothing but its name filled in.
int tsrl_provider_cmp(const TSRL_PROVIDER* const* a, const TSRL_PROVIDER* const* b) {
  return std::strcmp((*a)->name, (*b)->name);
}

// Store.

void* tsrl_provider_store_new(TSRL_LIB_CTX* ctx) {
  auto* store = static_cast<ProviderStore*>(TSRL_zalloc(sizeof(ProviderStore)));
  if (store == nullptr) return nullptr;
  store->providers = tsrl::sk_new<TSRL_PROVIDER>(tsrl::sk_compare<TSRL_PROVIDER, provider_cmp_cb>);
  store->default_path_lock = CRYPTO_THREAD_lock_new();
  store->child_cbs = tsrl::sk_new_null<TSRL_PROVIDER_CHILD_CB>();
  store->lock = CRYPTO_THREAD_lock_new();
  // All four members are created first and tested together; the zeroed struct lets
  // tsrl_provider_store_free take a partly built store.
  if (store->providers == nullptr || store->default_path_lock == nullptr ||
      store->child_cbs == nullptr || store->lock == nullptr) {
    tsrl_provider_store_free(store);
    return nullptr;
  }
  store->libctx = ctx;
  store->use_fallbacks = true;
  return store;
}

void tsrl_provider_store_free(void* vstore) {
  auto* store = static_cast<ProviderStore*>(vstore);
  if (store == nullptr) return;
  store->freeing = true;
  TSRL_free(store->default_path);
  // Must come before the callbacks and locks are freed: each deactivation takes the store's lock
  // and walks child_cbs to remove the children.
  tsrl::sk_pop_free(store->providers, tsrl::sk_free_as<TSRL_PROVIDER, provider_deactivate_free>);
  tsrl::sk_pop_free(store->child_cbs, free_child_cb);
  CRYPTO_THREAD_lock_free(store->default_path_lock);
  CRYPTO_THREAD_lock_free(store->lock);
  for (size_t i = 0; i < store->numprovinfo; ++i) tsrl_provider_info_clear(&store->provinfo[i]);
  TSRL_free(store->provinfo);
  TSRL_free(store);
}

// Affects later calls only; fallback providers that are already active stay active.
int tsrl_provider_disable_fallback_loading(TSRL_LIB_CTX* libctx) {
  ProviderStore* store = get_provider_store(libctx);
  if (store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  store->use_fallbacks = false;
  return 1;
}

int tsrl_provider_info_add_to_store(TSRL_LIB_CTX* libctx, TSRL_PROVIDER_INFO* entry) {
  if (entry->name == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  ProviderStore* store = get_provider_store(libctx);
  if (store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  int ret = 0;
  // When the array is full, room for ten more is made. If that fails, the old array stays in
  // place, the test below fails and the entry's strings remain the caller's to free.
  if (store->numprovinfo == store->provinfosz) {
    const size_t sz = store->provinfosz + kProvInfoStep;
    auto* grown = static_cast<TSRL_PROVIDER_INFO*>(
        TSRL_realloc(store->provinfo, sz * sizeof(TSRL_PROVIDER_INFO)));
    if (grown != nullptr) {
      store->provinfo = grown;
      store->provinfosz = sz;
    }
  }
  if (store->numprovinfo < store->provinfosz) {
    // The strings and the parameter stack are taken over.
    store->provinfo[store->numprovinfo++] = *entry;
    ret = 1;
  }
  return ret;
}

// Frees what the entry owns but not the entry itself, which may be an element of the store's
// array. The pointers are nulled so that a second clear finds nothing to free.
void tsrl_provider_info_clear(TSRL_PROVIDER_INFO* info) {
  TSRL_free(const_cast<char*>(info->name));
  TSRL_free(const_cast<char*>(info->path));
  free_infopairs(tsrl::sk_typed<INFOPAIR>(info->parameters));
  info->name = nullptr;
  info->path = nullptr;
  info->parameters = nullptr;
}

int tsrl_provider_info_add_parameter(TSRL_PROVIDER_INFO* provinfo, const char* name,
                                     const char* value) {
  InfoPairs* pairs = tsrl::sk_typed<INFOPAIR>(provinfo->parameters);
  const int r = infopair_add(&pairs, name, value);
  // Written back even when the add failed, because infopair_add may have created the stack before
  // failing.
  provinfo->parameters = tsrl::sk_raw(pairs);
  return r;
}

// Objects.

TSRL_PROVIDER* tsrl_provider_new(TSRL_LIB_CTX* libctx, const char* name,
                                 TSRL_provider_init_fn* init_function, TSRL_PARAM* params,
                                 int /*noconfig*/) {
  ProviderStore* store = get_provider_store(libctx);
  if (store == nullptr) return nullptr;

  // A caller's own init function makes the lookup unnecessary. A name found in neither table keeps
  // this bare description, so activation later searches for a module by name.
  TSRL_PROVIDER_INFO desc{name, nullptr, init_function, nullptr, 0};
  if (init_function == nullptr) {
    const TSRL_PROVIDER_INFO* p = tsrl_predefined_providers;
    while (p->name != nullptr && std::strcmp(p->name, name) != 0) ++p;
    // Predefined providers win over descriptions added to the store under the same name.
    if (p->name != nullptr) {
      desc = *p;
    } else {
      // Descriptions are only ever appended, so the copy stays valid after the lock.
      tsrl::ReadLock lk(store->lock);
      if (!lk) return nullptr;
      for (size_t i = 0; i < store->numprovinfo; ++i) {
        if (std::strcmp(store->provinfo[i].name, name) == 0) {
          desc = store->provinfo[i];
          break;
        }
      }
    }
  }

  InfoPairs* made = nullptr;
  // Given parameters replace those of the description; the two are not merged. Entries that are
  // not UTF-8 strings are skipped without an error.
  if (params != nullptr) {
    for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) {
      if (p->data_type != TSRL_PARAM_UTF8_STRING) continue;
      if (!infopair_add(&made, p->key, static_cast<const char*>(p->data))) {
        free_infopairs(made);
        return nullptr;
      }
    }
  }
  TSRL_PROVIDER* prov = provider_new(
      name, desc.init, params != nullptr ? made : tsrl::sk_typed<INFOPAIR>(desc.parameters));
  // provider_new made its own deep copy, so the temporary stack goes whether or not that worked.
  free_infopairs(made);
  if (prov == nullptr) return nullptr;
  if (!tsrl_provider_set_module_path(prov, desc.path)) {
    tsrl_provider_free(prov);
    return nullptr;
  }
  prov->libctx = libctx;
  prov->error_lib = ERR_get_next_error_library();
  return prov;
}

TSRL_PROVIDER* tsrl_provider_find(TSRL_LIB_CTX* libctx, const char* name, int noconfig) {
  // Configuration is loaded before the store is searched, so that providers it names can be found.
  // A nonzero noconfig skips this.
  if (!noconfig && tsrl_lib_ctx_is_default(libctx))
    TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr);
  ProviderStore* store = get_provider_store(libctx);
  if (store == nullptr || name == nullptr) return nullptr;
  // Search key only: it lives on the stack, borrows the caller's string and must not be freed as a
  // provider.
  TSRL_PROVIDER tmpl{};
  tmpl.name = const_cast<char*>(name);
  TSRL_PROVIDER* prov = nullptr;
  {
    tsrl::ReadLock lk(store->lock);
    if (!lk) return nullptr;
    const int i = tsrl::sk_find(store->providers, &tmpl);
    if (i >= 0) prov = tsrl::sk_value(store->providers, i);
  }
  // Outside the lock: a child's reference also reaches its parent's store.
  if (prov != nullptr && !tsrl_provider_up_ref(prov)) prov = nullptr;
  return prov;
}

// Returns the new count, or 0 if the parent could not be referenced, in which case the local count
// is put back.
int tsrl_provider_up_ref(TSRL_PROVIDER* prov) {
  const int ref = tsrl::refcount_add(&prov->refcnt, 1);
  if (prov->ischild && !up_ref_parent(prov, 0)) {
    tsrl::refcount_add(&prov->refcnt, -1);
    return 0;
  }
  return ref;
}

void tsrl_provider_free(TSRL_PROVIDER* prov) {
  if (prov == nullptr) return;
  const int ref = tsrl::refcount_add(&prov->refcnt, -1);
  if (ref == 0) {
    if (prov->flag_initialized) {
      // The order matters: teardown needs the module still loaded, and the error strings must be
      // unregistered before the name and module they point into are released.
      tsrl_provider_teardown(prov);
      if (prov->error_strings != nullptr) {
        ERR_unload_strings(prov->error_lib, prov->error_strings);
        TSRL_free(prov->error_strings);
        prov->error_strings = nullptr;
      }
      TSRL_free(prov->operation_bits);
      prov->operation_bits = nullptr;
      prov->operation_bits_sz = 0;
      prov->flag_initialized = false;
    }
    (void)tsrl_init_thread_deregister(prov);
    DSO_free(prov->module);
    TSRL_free(prov->name);
    TSRL_free(prov->path);
    free_infopairs(prov->parameters);
    CRYPTO_THREAD_lock_free(prov->opbits_lock);
    CRYPTO_THREAD_lock_free(prov->flag_lock);
    CRYPTO_THREAD_lock_free(prov->activatecnt_lock);
    TSRL_free(prov);
  } else if (ref > 0 && prov->ischild) {
    free_parent(prov, 0);
  }
}

// Replaces any earlier path with a copy. Null clears it, and load_module then builds the file name
// from the provider's name.
int tsrl_provider_set_module_path(TSRL_PROVIDER* prov, const char* module_path) {
  TSRL_free(prov->path);
  prov->path = nullptr;
  if (module_path == nullptr) return 1;
  prov->path = TSRL_strdup(module_path);
  return prov->path != nullptr;
}

int tsrl_provider_add_parameter(TSRL_PROVIDER* prov, const char* name, const char* value) {
  return infopair_add(&prov->parameters, name, value);
}

// On success the caller's reference passes to the store, or is dropped if the name was already
// there. When actualprov is given it receives a reference of its own.
int tsrl_provider_add_to_store(TSRL_PROVIDER* prov, TSRL_PROVIDER** actualprov,
                               int retain_fallbacks) {
  if (actualprov != nullptr) *actualprov = nullptr;
  ProviderStore* store = get_provider_store(prov->libctx);
  if (store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  TSRL_PROVIDER tmpl{};
  tmpl.name = prov->name;
  const int idx = tsrl::sk_find(store->providers, &tmpl);
  TSRL_PROVIDER* actual = idx < 0 ? prov : tsrl::sk_value(store->providers, idx);
  if (idx < 0) {
    if (!tsrl::sk_push(store->providers, prov)) return 0;
    tsrl::sk_sort(store->providers);
    prov->store = store;
    // If a child context refuses the provider, it is taken out again and its store pointer
    // cleared, so it is still the caller's to free.
    if (!create_provider_children(prov)) {
      tsrl::sk_delete_ptr(store->providers, prov);
      prov->store = nullptr;
      return 0;
    }
    if (!retain_fallbacks) store->use_fallbacks = false;
  }
  // Released early because the steps below may call into a parent's store or take this same lock
  // again.
  lk.unlock();

  if (actualprov != nullptr) {
    if (!tsrl_provider_up_ref(actual)) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB);
    *actualprov = actual;
  }
  if (idx >= 0) {
    // Another task stored a provider of this name first: that one is used, this one goes.
    (void)tsrl_provider_deactivate(prov, 0);
    tsrl_provider_free(prov);
  }
  return 1;
}

int tsrl_provider_activate(TSRL_PROVIDER* prov, int upcalls, int aschild) {
  if (prov == nullptr) return 0;
  // With aschild set, a provider that is not a child is left as it is, and that counts as success.
  if (aschild && !prov->ischild) return 1;
  const int count = provider_activate(prov, 1, upcalls);
  if (count <= 0) return 0;
  // Only the first activation can change which methods are on offer, so later ones skip the flush.
  return count == 1 ? provider_flush_store_cache(prov) : 1;
}

int tsrl_provider_deactivate(TSRL_PROVIDER* prov, int removechildren) {
  if (prov == nullptr) return 0;
  const int count = provider_deactivate(prov, 1, removechildren);
  if (count < 0) return 0;
  // At count 0 the provider's methods leave the method stores; while other activations remain
  // there is nothing more to do.
  return count == 0 ? provider_remove_store_methods(prov) : 1;
}

int tsrl_provider_doall_activated(TSRL_LIB_CTX* libctx,
                                  int (*cb)(TSRL_PROVIDER* provider, void* cbdata), void* cbdata) {
  if (tsrl_lib_ctx_is_default(libctx)) TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr);
  auto* store =
      static_cast<ProviderStore*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_PROVIDER_STORE_INDEX));
  if (store == nullptr) return 1;
  // Comes after the configuration load, which may store providers and so switch the fallbacks off.
  if (!provider_activate_fallbacks(store)) return 0;

  tsrl::ReadLock store_lk(store->lock);
  if (!store_lk) return 0;
  // The callbacks work on this private copy of the pointers, so the store can change while they
  // run.
  Providers* provs = tsrl::sk_dup(store->providers);
  if (provs == nullptr) return 0;
  int ret = 1;
  // Keep every activated provider referenced and counted while cb runs without a lock.
  int curr = tsrl::sk_num(provs) - 1;
  for (; curr >= 0; --curr) {
    TSRL_PROVIDER* prov = tsrl::sk_value(provs, curr);
    tsrl::ReadLock flag_lk(prov->flag_lock);
    if (!flag_lk) break;
    if (prov->flag_activated) {
      int count;
      // Raised directly rather than through tsrl_provider_up_ref, which for a child would call
      // into the parent while locks are held here.
      tsrl::refcount_add(&prov->refcnt, 1);
      if (!CRYPTO_atomic_add(&prov->activatecnt, 1, &count, prov->activatecnt_lock)) {
        tsrl::refcount_add(&prov->refcnt, -1);
        break;
      }
    } else {
      // Walking from the end means that a deletion shifts only entries already handled.
      tsrl::sk_delete(provs, curr);
    }
  }
  store_lk.unlock();
  if (curr >= 0) {
    // A lock or count failure: only the providers above curr were counted.
    for (int i = 0; i <= curr; ++i) tsrl::sk_shift(provs);
    ret = 0;
  }

  const int max = tsrl::sk_num(provs);
  // A callback returning 0 ends the walk, but the loop below still releases each provider held.
  for (int i = 0; ret && i < max; ++i)
    if (!tsrl::bridge::call(cb, tsrl::sk_value(provs, i), cbdata)) ret = 0;

  for (int i = 0; i < max; ++i) {
    TSRL_PROVIDER* prov = tsrl::sk_value(provs, i);
    int count;
    if (!CRYPTO_atomic_add(&prov->activatecnt, -1, &count, prov->activatecnt_lock)) {
      ret = 0;
      continue;
    }
    if (count <= 0) {
      // The provider was deactivated meanwhile: finish that deactivation properly.
      CRYPTO_atomic_add(&prov->activatecnt, 1, &count, prov->activatecnt_lock);
      // The count was raised again just above so that this call performs the final decrement
      // itself, clearing the flag and removing the children. Upcalls are off because the walk made
      // none.
      provider_deactivate(prov, 0, 1);
    }
    // Lowered directly to match the direct increment, so no parent call is made here either.
    tsrl::refcount_add(&prov->refcnt, -1);
  }
  tsrl::sk_free(provs);
  return ret;
}

int tsrl_provider_set_operation_bit(TSRL_PROVIDER* provider, size_t bitnum) {
  // Bit 10, for example, lands in byte 1 with mask 0x04, and an empty bitmap grows to 2 bytes.
  const size_t byte = bitnum / 8;
  const auto bit = static_cast<unsigned char>(1u << (bitnum % 8));
  tsrl::WriteLock lk(provider->opbits_lock);
  if (!lk) return 0;
  if (provider->operation_bits_sz <= byte) {
    auto* tmp = static_cast<unsigned char*>(TSRL_realloc(provider->operation_bits, byte + 1));
    if (tmp == nullptr) return 0;
    // Reallocated memory is not zeroed, so the new bytes are cleared or they would read as random
    // set bits.
    std::memset(tmp + provider->operation_bits_sz, 0, byte + 1 - provider->operation_bits_sz);
    provider->operation_bits = tmp;
    provider->operation_bits_sz = byte + 1;
  }
  provider->operation_bits[byte] |= bit;
  return 1;
}

int tsrl_provider_test_operation_bit(TSRL_PROVIDER* provider, size_t bitnum, int* result) {
  if (result == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  *result = 0;
  const size_t byte = bitnum / 8;
  const auto bit = static_cast<unsigned char>(1u << (bitnum % 8));
  tsrl::ReadLock lk(provider->opbits_lock);
  if (!lk) return 0;
  // A bit beyond the end of the bitmap was never set, so it reads as 0 with a successful return.
  if (byte < provider->operation_bits_sz) *result = (provider->operation_bits[byte] & bit) != 0;
  return 1;
}

// A provider without a self test counts as passing. One that fails loses its methods from the
// method stores but stays activated.
int tsrl_provider_self_test(const TSRL_PROVIDER* prov) {
  if (prov->self_test == nullptr) return 1;
  const int ret = tsrl::bridge::call(prov->self_test, prov->provctx);
  if (ret == 0) (void)provider_remove_store_methods(const_cast<TSRL_PROVIDER*>(prov));
  return ret;
}

// Children.

int tsrl_provider_default_props_update(TSRL_LIB_CTX* libctx, const char* props) {
  ProviderStore* store = get_provider_store(libctx);
  if (store == nullptr) return 0;
  // Held while the callbacks run, so they must not try to change this store.
  tsrl::ReadLock lk(store->lock);
  if (!lk) return 0;
  for (int i = 0; i < tsrl::sk_num(store->child_cbs); ++i) {
    const TSRL_PROVIDER_CHILD_CB* cb = tsrl::sk_value(store->child_cbs, i);
    tsrl::bridge::call(cb->global_props_cb, props, cb->cbdata);
  }
  return 1;
}

int tsrl_provider_register_child_cb(
    const TSRL_CORE_HANDLE* handle,
    int (*create_cb)(const TSRL_CORE_HANDLE* provider, void* cbdata),
    int (*remove_cb)(const TSRL_CORE_HANDLE* provider, void* cbdata),
    int (*global_props_cb)(const char* props, void* cbdata), void* cbdata) {
  const auto* thisprov = reinterpret_cast<const TSRL_PROVIDER*>(handle);
  ProviderStore* store = get_provider_store(thisprov->libctx);
  if (store == nullptr) return 0;
  auto* child_cb =
      static_cast<TSRL_PROVIDER_CHILD_CB*>(TSRL_malloc(sizeof(TSRL_PROVIDER_CHILD_CB)));
  if (child_cb == nullptr) return 0;
  *child_cb = TSRL_PROVIDER_CHILD_CB{handle, create_cb, remove_cb, global_props_cb, cbdata};
  // Held for writing from the walk over the providers until the callback is stored. Otherwise a
  // provider added in between would get no mirror in the new child.
  tsrl::WriteLock lk(store->lock);
  if (!lk) {
    TSRL_free(child_cb);
    return 0;
  }
  if (char* props = global_props_text(thisprov->libctx)) {
    tsrl::bridge::call(global_props_cb, static_cast<const char*>(props), cbdata);
    TSRL_free(props);
  }
  const int max = tsrl::sk_num(store->providers);
  int i = 0;
  for (; i < max; ++i) {
    TSRL_PROVIDER* prov = tsrl::sk_value(store->providers, i);
    bool activated;
    {
      tsrl::ReadLock flag_lk(prov->flag_lock);
      if (!flag_lk) break;
      // The flag is copied out so that the provider's flag lock is free again while create_cb
      // runs.
      activated = prov->flag_activated != 0;
    }
    if (activated && !tsrl::bridge::call(create_cb, as_handle(prov), cbdata)) break;
  }
  int ret = 0;
  // The callback is stored only when the walk reached the end; after an early break ret stays 0
  // and the cleanup below runs.
  if (i == max) ret = tsrl::sk_push(store->child_cbs, child_cb);
  if (ret <= 0) {
    // Take back every mirror made so far.
    for (int j = i == max ? max - 1 : i; j >= 0; --j)
      tsrl::bridge::call(remove_cb, as_handle(tsrl::sk_value(store->providers, j)), cbdata);
    TSRL_free(child_cb);
    ret = 0;
  }
  return ret;
}

void tsrl_provider_deregister_child_cb(const TSRL_CORE_HANDLE* handle) {
  const auto* thisprov = reinterpret_cast<const TSRL_PROVIDER*>(handle);
  ProviderStore* store = get_provider_store(thisprov->libctx);
  if (store == nullptr) return;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return;
  for (int i = 0; i < tsrl::sk_num(store->child_cbs); ++i) {
    // The entry is found by the handle it was registered with. It is just dropped, without calling
    // remove_cb.
    if (tsrl::sk_value(store->child_cbs, i)->prov == handle) {
      TSRL_free(tsrl::sk_delete(store->child_cbs, i));
      break;
    }
  }
}

// Fields.

const char* tsrl_provider_name(const TSRL_PROVIDER* prov) { return prov->name; }
TSRL_LIB_CTX* tsrl_provider_libctx(const TSRL_PROVIDER* prov) {
  return prov != nullptr ? prov->libctx : nullptr;
}
void* tsrl_provider_ctx(const TSRL_PROVIDER* prov) {
  return prov != nullptr ? prov->provctx : nullptr;
}
void* tsrl_provider_prov_ctx(const TSRL_PROVIDER* prov) { return tsrl_provider_ctx(prov); }
const TSRL_DISPATCH* tsrl_provider_get0_dispatch(const TSRL_PROVIDER* prov) {
  return prov != nullptr ? prov->dispatch : nullptr;
}
const DSO* tsrl_provider_dso(const TSRL_PROVIDER* prov) { return prov->module; }

// The file name of the provider's module, as the shared-object loader keeps it.
const char* tsrl_provider_module_name(const TSRL_PROVIDER* prov) {
  return DSO_get_filename(prov->module);
}
// Gives the loaded module's file name, not the path set through tsrl_provider_set_module_path.
const char* tsrl_provider_module_path(const TSRL_PROVIDER* prov) {
  return tsrl_provider_module_name(prov);
}

int tsrl_provider_is_child(const TSRL_PROVIDER* prov) { return prov->ischild; }
const TSRL_CORE_HANDLE* tsrl_provider_get_parent(const TSRL_PROVIDER* prov) { return prov->handle; }
// Besides recording the parent's handle, this makes later reference changes call into the parent
// and turns off the teardown call below.
int tsrl_provider_set_child(TSRL_PROVIDER* prov, const TSRL_CORE_HANDLE* handle) {
  prov->handle = handle;
  prov->ischild = true;
  return 1;
}
// A child's teardown function is not called even if its table supplied one. provctx is not cleared
// here; provider_init does that itself after a failure.
void tsrl_provider_teardown(const TSRL_PROVIDER* prov) {
  if (prov->teardown != nullptr && !prov->ischild)
    tsrl::bridge::call(prov->teardown, prov->provctx);
}

int tsrl_provider_error_lib(const TSRL_PROVIDER* prov) { return prov->error_lib; }
int tsrl_provider_num_parameters(const TSRL_PROVIDER* prov) {
  return tsrl::sk_num(prov->parameters);
}
const INFOPAIR* tsrl_provider_parameter(const TSRL_PROVIDER* prov, int i) {
  return tsrl::sk_value(prov->parameters, i);
}

extern "C" {

int TSRL_PROVIDER_set_default_search_path(TSRL_LIB_CTX* ctx, const char* path) {
  ProviderStore* store = get_provider_store(ctx);
  if (store == nullptr) return 0;
  char* p = nullptr;
  // The copy is made before the lock is taken, so a failed allocation leaves the old path in
  // force. A null path clears the setting and load_module turns to the environment.
  if (path != nullptr && (p = TSRL_strdup(path)) == nullptr) return 0;
  tsrl::WriteLock lk(store->default_path_lock);
  if (!lk) {
    TSRL_free(p);
    return 0;
  }
  TSRL_free(store->default_path);
  store->default_path = p;
  return 1;
}

// The string still belongs to the store: the caller must not free it, and the next change of the
// path releases it.
const char* TSRL_PROVIDER_get0_default_search_path(TSRL_LIB_CTX* ctx) {
  ProviderStore* store = get_provider_store(ctx);
  if (store == nullptr) return nullptr;
  tsrl::ReadLock lk(store->default_path_lock);
  if (!lk) return nullptr;
  return store->default_path;
}

int TSRL_PROVIDER_available(TSRL_LIB_CTX* ctx, const char* name) {
  ProviderStore* store = get_provider_store(ctx);
  if (store == nullptr) return 0;
  // A failed fallback leaves the question about this name open, so it is still answered.
  (void)provider_activate_fallbacks(store);
  TSRL_PROVIDER* prov = tsrl_provider_find(ctx, name, 0);
  int available = 0;
  if (prov != nullptr) {
    // Being in the store is not enough: a provider counts as available only while it is activated.
    // If the lock fails the answer is 0.
    if (tsrl::ReadLock lk(prov->flag_lock); lk) available = prov->flag_activated;
    tsrl_provider_free(prov);
  }
  return available;
}

// A null provider (a failed load, typically) offers nothing.
const TSRL_PARAM* TSRL_PROVIDER_gettable_params(const TSRL_PROVIDER* prov) {
  return prov == nullptr || prov->gettable_params == nullptr
             ? nullptr
             : tsrl::bridge::call(prov->gettable_params, prov->provctx);
}

int TSRL_PROVIDER_get_params(const TSRL_PROVIDER* prov, TSRL_PARAM params[]) {
  // Unlike the query functions, a null provider is an error here, with a reason raised. A provider
  // without the function gives a plain 0.
  if (prov == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  return prov->get_params == nullptr ? 0
                                     : tsrl::bridge::call(prov->get_params, prov->provctx, params);
}

int TSRL_PROVIDER_get_capabilities(const TSRL_PROVIDER* prov, const char* capability,
                                   TSRL_CALLBACK* cb, void* arg) {
  if (prov == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // Having no capabilities to report is success, so cb is simply not called and the result is 1.
  return prov->get_capabilities == nullptr
             ? 1
             : tsrl::bridge::call(prov->get_capabilities, prov->provctx, capability, cb, arg);
}

const TSRL_ALGORITHM* TSRL_PROVIDER_query_operation(const TSRL_PROVIDER* prov, int operation_id,
                                                    int* no_cache) {
  return prov == nullptr || prov->query_operation == nullptr
             ? nullptr
             : tsrl::bridge::call(prov->query_operation, prov->provctx, operation_id, no_cache);
}

// Hands algs back to the provider it was queried from. Does nothing for a null provider or one
// without the function, so callers need not test first.
void TSRL_PROVIDER_unquery_operation(const TSRL_PROVIDER* prov, int operation_id,
                                     const TSRL_ALGORITHM* algs) {
  if (prov != nullptr && prov->unquery_operation != nullptr)
    tsrl::bridge::call(prov->unquery_operation, prov->provctx, operation_id, algs);
}

}  // extern "C"
