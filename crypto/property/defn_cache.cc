// The definition cache of a context: one parsed list per distinct definition text, so that equal
// definitions share one list.
#include <cstring>

#include "internal/cryptlib.h"
#include "internal/lhash.h"
#include "internal/mem.h"
#include "internal/property.h"

namespace {

// One allocation: the text follows the record.
struct DefnEntry {
  // In a stored entry this points just past the record itself, so it is never freed separately; in
  // a lookup probe it borrows the caller's string.
  const char* prop;
  TSRL_PROPERTY_LIST* defn;
};

// Hash and comparison read the text alone, so a probe with a null list finds its entry. Texts
// match byte for byte: "a=1" and "a = 1" are two entries.
unsigned long defn_hash(const void* a) {
  return TESSREL_LH_strhash(static_cast<const DefnEntry*>(a)->prop);
}

int defn_cmp(const void* a, const void* b) {
  return std::strcmp(static_cast<const DefnEntry*>(a)->prop,
                     static_cast<const DefnEntry*>(b)->prop);
}

void defn_free(void* p) {
  auto* e = static_cast<DefnEntry*>(p);
  tsrl_property_free(e->defn);
  TSRL_free(e);
}

TESSREL_LHASH* cache_of(TSRL_LIB_CTX* ctx) {
  return static_cast<TESSREL_LHASH*>(tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_PROPERTY_DEFN_INDEX));
}

}  // namespace

void* tsrl_property_defns_new(TSRL_LIB_CTX*) { return TESSREL_LH_new(defn_hash, defn_cmp); }

void tsrl_property_defns_free(void* vdefns) {
  auto* defns = static_cast<TESSREL_LHASH*>(vdefns);
  if (defns == nullptr) return;
  TESSREL_LH_doall(defns, defn_free);
  TESSREL_LH_free(defns);
}

// The list returned still belongs to the cache and outlives the lock, since entries are released
// only with the whole table. Null can also mean that the lock was not obtained.
TSRL_PROPERTY_LIST* tsrl_property_defn_cache_get(TSRL_LIB_CTX* ctx, const char* prop) {
  TESSREL_LHASH* cache = cache_of(ctx);
  if (cache == nullptr || prop == nullptr) return nullptr;
  tsrl::LibCtxReadLock lk(tsrl_lib_ctx_get_concrete(ctx));
  if (!lk) return nullptr;
  DefnEntry probe{prop, nullptr};
  auto* r = static_cast<DefnEntry*>(TESSREL_LH_retrieve(cache, &probe));
  return r != nullptr ? r->defn : nullptr;
}

// On success with a non-null text the cache owns *pl, which may now be a different list from the
// one passed in. On 0 the caller keeps its list.
int tsrl_property_defn_cache_set(TSRL_LIB_CTX* ctx, const char* prop, TSRL_PROPERTY_LIST** pl) {
  TESSREL_LHASH* cache = cache_of(ctx);
  if (cache == nullptr) return 0;
  if (prop == nullptr) return 1;
  tsrl::LibCtxWriteLock lk(tsrl_lib_ctx_get_concrete(ctx));
  if (!lk) return 0;
  int res = 1;
  DefnEntry probe{prop, nullptr};
  // Looked up again under the write lock, because another thread may have inserted the text since
  // the caller's own lookup.
  if (auto* old = static_cast<DefnEntry*>(TESSREL_LH_retrieve(cache, &probe))) {
    // Another caller cached this text first: share its list.
    if (*pl != old->defn) tsrl_property_free(*pl);
    *pl = old->defn;
  } else {
    const size_t len = std::strlen(prop);
    auto* e = static_cast<DefnEntry*>(TSRL_malloc(sizeof(DefnEntry) + len + 1));
    if (e == nullptr) {
      res = 0;
    } else {
      auto* text = reinterpret_cast<char*>(e + 1);
      std::memcpy(text, prop, len + 1);
      e->prop = text;
      e->defn = *pl;
      TESSREL_LH_insert(cache, e);
      if (TESSREL_LH_error(cache)) {
        // Not defn_free: the list must survive for the caller.
        TSRL_free(e);
        res = 0;
      }
    }
  }
  return res;
}
