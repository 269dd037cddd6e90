// The method store: for one kind of method in one library context, every implementation the
// providers offered, by method number, each with its parsed property definition; and per number a
// cache from (provider, query text) to the method last fetched for it. The cache is bounded by a
// random half-flush at insertion time, so lookups never write.
#include "internal/property.h"

#include <atomic>
#include <cstring>

#include "internal/bridge.h"
#include "internal/cpucap.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/lhash.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/sparse_array.h"
#include "internal/stack.h"
#include "internal/threads.h"

namespace {

// Counted over all algorithms of a store. Reaching the limit only raises cache_need_flush, and the
// next tsrl_method_store_cache_set does the work: the 500th entry sets the flag, and the following
// call drops about 250 entries before it adds its own.
constexpr uint32_t kCacheFlushThreshold = 500;

// Shared by every store of the opener; changed only by atomic add.
TSRL_OPENER_STATIC(uint32_t, g_flush_seed, 1);

using UpRefFn = int (*)(void*);
using FreeFn = void (*)(void*);

// Holds one reference to the method, taken by tsrl_method_store_add and given back by impl_free.
// The provider is only compared as a pointer; no reference is taken on it here.
struct Implementation {
  const TSRL_PROVIDER* provider;
  const TSRL_PROPERTY_LIST* properties;  // owned by the definition cache
  void* method;
  UpRefFn up_ref;
  FreeFn free;
};

// One allocation: the query text follows the record.
struct QueryEntry {
  const TSRL_PROVIDER* provider;
  // Points just past the record, except in a lookup probe, where it is the caller's own text.
  const char* query;
  void* method;
  UpRefFn up_ref;
  FreeFn free;
  bool up_ref_native;  // settled when the entry is made: every cache hit calls up_ref
};

// Made by the first add for a number and kept until the store is freed, even after its last
// implementation is removed; a fetch then finds an empty stack and fails.
struct Algorithm {
  int32_t nid;
  tsrl::StackOf<Implementation>* impls;  // in the order added
  TESSREL_LHASH* cache;
};

}  // namespace

// The two locks are independent: adding, fetching, removing and caching take lock but not biglock,
// so whoever holds the reservation can still call them.
struct tsrl_method_store_st {
  TSRL_LIB_CTX* ctx;
  TESSREL_SA* algs;
  CRYPTO_RWLOCK* lock;
  CRYPTO_RWLOCK* biglock;  // the reservation lock of a construction pass
  // Entries in the caches of all algorithms together. Each insert, delete and flush must adjust
  // it, since the threshold applies to the store as a whole.
  uint32_t cache_nelem;
  int32_t cache_need_flush;
};

namespace {

bool method_up_ref(UpRefFn up_ref, void* method) { return tsrl::bridge::call(up_ref, method) != 0; }

void method_free(FreeFn free_fn, void* method) { tsrl::bridge::call(free_fn, method); }

void impl_free(Implementation* impl) {
  if (impl == nullptr) return;
  method_free(impl->free, impl->method);
  TSRL_free(impl);
}

void impl_free_cb(void* p) { impl_free(static_cast<Implementation*>(p)); }

void query_free(void* p) {
  auto* e = static_cast<QueryEntry*>(p);
  if (e == nullptr) return;
  method_free(e->free, e->method);
  TSRL_free(e);
}

// Only the text is hashed, because query_cmp lets a null provider equal any other. With the
// provider in the hash, a lookup without one could search the wrong bucket and miss.
unsigned long query_hash(const void* a) {
  return TESSREL_LH_strhash(static_cast<const QueryEntry*>(a)->query);
}

// Equal texts are told apart by provider only when both entries carry one, so a lookup without a
// provider finds the entry of any provider.
int query_cmp(const void* va, const void* vb) {
  const auto* a = static_cast<const QueryEntry*>(va);
  const auto* b = static_cast<const QueryEntry*>(vb);
  const int c = std::strcmp(a->query, b->query);
  if (c != 0 || a->provider == nullptr || b->provider == nullptr) return c;
  // Comparing unrelated pointers with < gives no specified order in C++, so they are compared as
  // integers.
  const auto pa = reinterpret_cast<uintptr_t>(a->provider);
  const auto pb = reinterpret_cast<uintptr_t>(b->provider);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

Algorithm* get_alg(const TSRL_METHOD_STORE* store, int nid) {
  return static_cast<Algorithm*>(tsrl_sa_get(store->algs, static_cast<uint64_t>(nid)));
}

// Also takes a half-built record from tsrl_method_store_add, in which impls or cache may be null.
// Implementations and cache entries hold separate references, so a method found in both is
// released once for each.
void alg_free(Algorithm* alg) {
  if (alg == nullptr) return;
  tsrl::sk_pop_free(alg->impls, impl_free_cb);
  if (alg->cache != nullptr) {
    TESSREL_LH_doall(alg->cache, query_free);
    TESSREL_LH_free(alg->cache);
  }
  TSRL_free(alg);
}

void alg_cleanup(uint64_t, void* a, void*) { alg_free(static_cast<Algorithm*>(a)); }

// Empties one algorithm's cache; the caller holds the store lock.
void cache_flush_alg(TSRL_METHOD_STORE* store, Algorithm* alg) {
  // The count must be read before the table is emptied. Between the walk and the flush the table
  // holds pointers to freed entries, so nothing may look into it there.
  store->cache_nelem -= static_cast<uint32_t>(TESSREL_LH_num_items(alg->cache));
  TESSREL_LH_doall(alg->cache, query_free);
  TESSREL_LH_flush(alg->cache);
}

void cache_flush_alg_cb(uint64_t, void* a, void* store) {
  cache_flush_alg(static_cast<TSRL_METHOD_STORE*>(store), static_cast<Algorithm*>(a));
}

// Carried across all algorithms in one flush: cache changes with each table, while seed and nelem
// run on, so nelem ends as the number of entries kept in the whole store.
struct FlushSome {
  TESSREL_LHASH* cache;
  uint32_t seed;
  uint32_t nelem;
};

// A 32-bit xorshift step per entry; an odd value removes it.
void flush_one(void* entry, void* arg) {
  auto* state = static_cast<FlushSome*>(arg);
  // From seed 1, the first step gives 1 ^ 8192 = 8193, the shift by 17 changes nothing, and 8193 ^
  // 262176 = 270369. That is odd, so the entry goes, and 270369 seeds the next one.
  uint32_t n = state->seed;
  n ^= n << 13;
  n ^= n >> 17;
  n ^= n << 5;
  state->seed = n;
  if ((n & 1) != 0) {
    // Unlinked before it is freed, because the delete hashes and compares the entry's text.
    TESSREL_LH_delete(state->cache, entry);
    query_free(entry);
  } else {
    ++state->nelem;
  }
}

void flush_alg_some(uint64_t, void* a, void* arg) {
  auto* alg = static_cast<Algorithm*>(a);
  auto* state = static_cast<FlushSome*>(arg);
  // The table must not shrink while the walk deletes from it.
  const unsigned long down_load = TESSREL_LH_get_down_load(alg->cache);
  TESSREL_LH_set_down_load(alg->cache, 0);
  state->cache = alg->cache;
  TESSREL_LH_doall_arg(alg->cache, flush_one, state);
  // Restored so that later deletions can shrink the table again.
  TESSREL_LH_set_down_load(alg->cache, down_load);
}

// Removes about half of all cached entries; which ones has nothing to do with use.
void cache_flush_some(TSRL_METHOD_STORE* store) {
  FlushSome state{nullptr, TESSREL_rdtsc(), 0};
  // Zero is a fixed point of the xorshift: it would yield only even values and remove nothing. A
  // counter that reads 0 is therefore replaced by the shared seed.
  const bool global = state.seed == 0;  // no cycle counter here
  std::atomic_ref<uint32_t> seed(*g_flush_seed);
  if (global) state.seed = seed.load(std::memory_order_relaxed);
  store->cache_need_flush = 0;
  tsrl_sa_doall_arg(store->algs, flush_alg_some, &state);
  store->cache_nelem = state.nelem;
  // Adds the value the walk ended on, so that the next flush starts elsewhere. After one entry
  // from seed 1 the shared seed becomes 1 + 270369 = 270370.
  if (global) seed.fetch_add(state.seed, std::memory_order_relaxed);
}

void collect_alg(uint64_t, void* a, void* arg) {
  // The stack was reserved for every entry, so the push cannot fail.
  (void)tsrl::sk_push(static_cast<tsrl::StackOf<Algorithm>*>(arg), static_cast<Algorithm*>(a));
}

}  // namespace

TSRL_METHOD_STORE* tsrl_method_store_new(TSRL_LIB_CTX* ctx) {
  auto* store = static_cast<TSRL_METHOD_STORE*>(TSRL_zalloc(sizeof(TSRL_METHOD_STORE)));
  if (store == nullptr) return nullptr;
  store->ctx = ctx;
  store->algs = tsrl_sa_new();
  store->lock = CRYPTO_THREAD_lock_new();
  store->biglock = CRYPTO_THREAD_lock_new();
  // The record was zeroed, so members that could not be made are null when the partly built store
  // is freed.
  if (store->algs == nullptr || store->lock == nullptr || store->biglock == nullptr) {
    tsrl_method_store_free(store);
    return nullptr;
  }
  return store;
}

void tsrl_method_store_free(TSRL_METHOD_STORE* store) {
  if (store == nullptr) return;
  // The algorithm records are reached through the array, so they must go before the array does.
  if (store->algs != nullptr) tsrl_sa_doall_arg(store->algs, alg_cleanup, nullptr);
  tsrl_sa_free(store->algs);
  CRYPTO_THREAD_lock_free(store->lock);
  CRYPTO_THREAD_lock_free(store->biglock);
  TSRL_free(store);
}

// On 1 the caller holds biglock and must end with tsrl_method_store_unreserve; on 0 nothing is
// held.
int tsrl_method_store_reserve(TSRL_METHOD_STORE* store) {
  return store == nullptr ? 0 : CRYPTO_THREAD_write_lock(store->biglock);
}

int tsrl_method_store_unreserve(TSRL_METHOD_STORE* store) {
  return store == nullptr ? 0 : CRYPTO_THREAD_unlock(store->biglock);
}

// On success the store has its own reference to the method and the caller keeps the one it came
// with. On failure the store keeps none. A null properties text counts as the empty definition,
// while a null provider is refused.
int tsrl_method_store_add(TSRL_METHOD_STORE* store, const TSRL_PROVIDER* prov, int nid,
                          const char* properties, void* method, int (*method_up_ref_fn)(void*),
                          void (*method_destruct)(void*)) {
  if (nid <= 0 || method == nullptr || store == nullptr) return 0;
  if (properties == nullptr) properties = "";
  if (prov == nullptr) return 0;

  auto* impl = static_cast<Implementation*>(TSRL_malloc(sizeof(Implementation)));
  if (impl == nullptr) return 0;
  *impl = Implementation{prov, nullptr, method, method_up_ref_fn, method_destruct};
  // If no reference was gained, only the record is freed; impl_free would give back a reference
  // that was never taken.
  if (!method_up_ref(method_up_ref_fn, method)) {
    TSRL_free(impl);
    return 0;
  }
  // Released after the lock: freeing may run the method's destructor.
  auto drop_impl = tsrl::scope_exit([&] { impl_free(impl); });
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;

  Algorithm* alg = get_alg(store, nid);
  // A new implementation may score better for a cached query.
  if (alg != nullptr) cache_flush_alg(store, alg);

  // Each definition text is parsed once and its list shared through the cache, which is what lets
  // the duplicate check below compare list pointers instead of clauses.
  impl->properties = tsrl_property_defn_cache_get(store->ctx, properties);
  if (impl->properties == nullptr) {
    TSRL_PROPERTY_LIST* pl = tsrl_parse_property(store->ctx, properties);
    if (pl == nullptr) return 0;
    // After a successful set the list belongs to the definition cache; only on failure is it still
    // freed here.
    if (!tsrl_property_defn_cache_set(store->ctx, properties, &pl)) {
      tsrl_property_free(pl);
      return 0;
    }
    impl->properties = pl;
  }

  if (alg == nullptr) {
    alg = static_cast<Algorithm*>(TSRL_zalloc(sizeof(Algorithm)));
    if (alg == nullptr) return 0;
    alg->nid = nid;
    alg->impls = tsrl::sk_new_null<Implementation>();
    alg->cache = TESSREL_LH_new(query_hash, query_cmp);
    // Until tsrl_sa_set succeeds the store cannot reach the new record, so it has to be freed
    // here.
    if (alg->impls == nullptr || alg->cache == nullptr ||
        !tsrl_sa_set(store->algs, static_cast<uint64_t>(nid), alg)) {
      alg_free(alg);
      return 0;
    }
  }

  // One provider may offer several implementations under a number as long as their definitions
  // differ. A repeat is refused, and drop_impl gives its reference back.
  for (int i = 0; i < tsrl::sk_num(alg->impls); ++i) {
    const Implementation* tmp = tsrl::sk_value(alg->impls, i);
    if (tmp->provider == impl->provider && tmp->properties == impl->properties) return 0;
  }
  if (!tsrl::sk_push(alg->impls, impl)) return 0;
  // The stack owns the implementation from here on, so the guard must let go of it.
  drop_impl.release();
  return 1;
}

int tsrl_method_store_remove(TSRL_METHOD_STORE* store, int nid, const void* method) {
  if (nid <= 0 || method == nullptr || store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  if (Algorithm* alg = get_alg(store, nid)) {
    // Cache entries hold their own references, so without this a removed method would still be
    // found by tsrl_method_store_cache_get. The flush happens even when no implementation matches.
    cache_flush_alg(store, alg);
    for (int i = 0; i < tsrl::sk_num(alg->impls); ++i) {
      if (tsrl::sk_value(alg->impls, i)->method == method) {
        impl_free(tsrl::sk_delete(alg->impls, i));
        return 1;
      }
    }
  }
  return 0;
}

namespace {

void remove_provider_alg(uint64_t, void* a, void* arg) {
  auto* alg = static_cast<Algorithm*>(a);
  auto* store = static_cast<TSRL_METHOD_STORE*>(static_cast<void**>(arg)[0]);
  const auto* prov = static_cast<const TSRL_PROVIDER*>(static_cast<void**>(arg)[1]);
  int removed = 0;
  // Walks from the end because a deletion moves the later elements down by one; a forward walk
  // would skip the neighbour of each removed element.
  for (int i = tsrl::sk_num(alg->impls); i-- > 0;) {
    if (tsrl::sk_value(alg->impls, i)->provider == prov) {
      impl_free(tsrl::sk_delete(alg->impls, i));
      ++removed;
    }
  }
  // An algorithm the provider had no part in keeps its cache.
  if (removed > 0) cache_flush_alg(store, alg);
}

}  // namespace

int tsrl_method_store_remove_provider(TSRL_METHOD_STORE* store, const TSRL_PROVIDER* prov) {
  if (store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  void* arg[2] = {store, const_cast<TSRL_PROVIDER*>(prov)};
  tsrl_sa_doall_arg(store->algs, remove_provider_alg, arg);
  return 1;
}

int tsrl_method_store_do_all(TSRL_METHOD_STORE* store,
                             void (*fn)(int id, void* method, void* fnarg), void* fnarg) {
  if (store == nullptr) return 1;
  tsrl::StackOf<Algorithm>* algs;
  {
    tsrl::ReadLock lk(store->lock);
    if (!lk) return 0;
    // Counted under the same lock as the walk, so the reserved room fits every record. A count
    // above INT32_MAX does not fit the stack's int size and fails the call.
    const size_t n = tsrl_sa_num(store->algs);
    algs = n <= INT32_MAX ? tsrl::sk_new_reserve<Algorithm>(nullptr, static_cast<int>(n)) : nullptr;
    if (algs != nullptr) tsrl_sa_doall_arg(store->algs, collect_alg, algs);
  }
  if (algs == nullptr) return 0;
  for (int i = 0; i < tsrl::sk_num(algs); ++i) {
    const Algorithm* alg = tsrl::sk_value(algs, i);
    for (int j = 0; j < tsrl::sk_num(alg->impls); ++j)
      tsrl::bridge::call(fn, static_cast<int>(alg->nid), tsrl::sk_value(alg->impls, j)->method,
                         fnarg);
  }
  tsrl::sk_free(algs);
  return 1;
}

// Chooses by tsrl_property_query_score. For "?fips=yes", an implementation defined as
// "provider=default" scores 0 and one defined as "provider=fips,fips=yes" scores 1, so the second
// wins whatever the order they were added in.
int tsrl_method_store_fetch(TSRL_METHOD_STORE* store, int nid, const char* prop_query,
                            const TSRL_PROVIDER** prov_rw, void** method) {
  if (nid <= 0 || method == nullptr || store == nullptr) return 0;
  // Done before the store lock is taken; the later call for the default query passes 0 and so
  // loads nothing under the lock.
  if (tsrl_lib_ctx_is_default(store->ctx) &&
      !TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr))
    return 0;
  TSRL_PROPERTY_LIST* owned = nullptr;
  auto free_owned = tsrl::scope_exit([&] { tsrl_property_free(owned); });
  tsrl::ReadLock lk(store->lock);
  if (!lk) return 0;
  Algorithm* alg = get_alg(store, nid);
  if (alg == nullptr) return 0;

  // A query that does not parse counts as no query; its errors stay on the queue.
  owned = prop_query != nullptr ? tsrl_parse_query(store->ctx, prop_query, 0) : nullptr;
  const TSRL_PROPERTY_LIST* pq = owned;
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(store->ctx, 0);
  if (plp != nullptr && *plp != nullptr) {
    if (owned != nullptr) {
      // The caller's query goes first, so its clauses win over default clauses of the same name.
      TSRL_PROPERTY_LIST* merged = tsrl_property_list_merge(owned, *plp);
      tsrl_property_free(owned);
      owned = merged;
      if (merged == nullptr) return 0;
      pq = merged;
    } else {
      // The default list is only borrowed. Since owned stays null, the guard does not free it.
      pq = *plp;
    }
  }

  // On entry *prov_rw restricts the choice to one provider, or is null for any; on success it
  // receives the provider chosen.
  const TSRL_PROVIDER* want = prov_rw != nullptr ? *prov_rw : nullptr;
  const Implementation* best_impl = nullptr;
  const int n = tsrl::sk_num(alg->impls);
  if (pq == nullptr) {
    for (int j = 0; j < n; ++j) {
      const Implementation* impl = tsrl::sk_value(alg->impls, j);
      if (want == nullptr || impl->provider == want) {
        best_impl = impl;
        break;
      }
    }
  } else {
    const bool optional = tsrl_property_list_has_optional(pq) != 0;
    // A failed match also scores -1, so it can never pass the test below. On equal scores the
    // implementation added first stays.
    int best = -1;
    for (int j = 0; j < n; ++j) {
      const Implementation* impl = tsrl::sk_value(alg->impls, j);
      if (want != nullptr && impl->provider != want) continue;
      const int score = tsrl_property_query_score(pq, impl->properties);
      if (score > best) {
        best_impl = impl;
        best = score;
        // Without optional clauses every clause must hold, so all matching implementations score
        // the same and the first one settles it.
        if (!optional) break;
      }
    }
  }

  // The reference is taken while the read lock still keeps the implementation in its stack. The
  // caller receives it and must release it.
  if (best_impl == nullptr || !method_up_ref(best_impl->up_ref, best_impl->method)) return 0;
  *method = best_impl->method;
  if (prov_rw != nullptr) *prov_rw = best_impl->provider;
  return 1;
}

// A null prov accepts the entry of any provider. A hit hands the caller a new reference; if that
// cannot be taken, the call reports a miss.
int tsrl_method_store_cache_get(TSRL_METHOD_STORE* store, TSRL_PROVIDER* prov, int nid,
                                const char* prop_query, void** method) {
  if (nid <= 0 || store == nullptr || prop_query == nullptr) return 0;
  tsrl::ReadLock lk(store->lock);
  if (!lk) return 0;
  if (Algorithm* alg = get_alg(store, nid)) {
    QueryEntry probe{prov, prop_query, nullptr, nullptr, nullptr, false};
    auto* r = static_cast<QueryEntry*>(TESSREL_LH_retrieve(alg->cache, &probe));
    if (r != nullptr && tsrl::bridge::call_settled(r->up_ref_native, r->up_ref, r->method) != 0) {
      *method = r->method;
      return 1;
    }
  }
  return 0;
}

// A null method removes the entry for this provider and text, and succeeds even if there was none.
// Otherwise the entry is added or replaced with a reference of its own. A number without an
// algorithm record returns 0.
int tsrl_method_store_cache_set(TSRL_METHOD_STORE* store, TSRL_PROVIDER* prov, int nid,
                                const char* prop_query, void* method,
                                int (*method_up_ref_fn)(void*), void (*method_destruct)(void*)) {
  if (nid <= 0 || store == nullptr || prop_query == nullptr || prov == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  // Flushing first means that the entry about to be added cannot be among those dropped.
  if (store->cache_need_flush) cache_flush_some(store);

  int res = 0;
  Algorithm* alg = get_alg(store, nid);
  if (alg == nullptr) {
    // nothing to cache against
  } else if (method == nullptr) {
    QueryEntry probe{prov, prop_query, nullptr, nullptr, nullptr, false};
    if (auto* old = static_cast<QueryEntry*>(TESSREL_LH_delete(alg->cache, &probe))) {
      query_free(old);
      --store->cache_nelem;
    }
    res = 1;
  } else {
    // The text is copied with its terminator because the entry outlives the call, and the caller's
    // string need not.
    const size_t len = std::strlen(prop_query);
    auto* p = static_cast<QueryEntry*>(TSRL_malloc(sizeof(QueryEntry) + len + 1));
    if (p != nullptr) {
      auto* text = reinterpret_cast<char*>(p + 1);
      std::memcpy(text, prop_query, len + 1);
      *p = QueryEntry{prov,
                      text,
                      method,
                      method_up_ref_fn,
                      method_destruct,
                      tsrl::bridge::all_native(method_up_ref_fn)};
      if (!method_up_ref(method_up_ref_fn, method)) {
        TSRL_free(p);
      } else if (auto* old = static_cast<QueryEntry*>(TESSREL_LH_insert(alg->cache, p))) {
        query_free(old);  // replaced: the count stays
        res = 1;
      } else if (!TESSREL_LH_error(alg->cache)) {
        // The insert returns null both for a new entry and for a failure, hence the check of the
        // table's error state. Only a new entry raises the count.
        if (++store->cache_nelem >= kCacheFlushThreshold) store->cache_need_flush = 1;
        res = 1;
      } else {
        query_free(p);
      }
    }
  }
  return res;
}

// Drops the cached choices only; the implementations stay, and later fetches choose again.
int tsrl_method_store_cache_flush_all(TSRL_METHOD_STORE* store) {
  if (store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  tsrl_sa_doall_arg(store->algs, cache_flush_alg_cb, store);
  store->cache_nelem = 0;
  return 1;
}
