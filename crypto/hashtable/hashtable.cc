// The RCU hash table. Entries hold a hash and a value pointer; a writer stores the hash before it
// publishes the value, and readers load the value before the hash, so a reader without a lock
// sees either no value or a complete one. Old records and arrays go only at synchronisation.
#include "internal/hashtable.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "internal/bridge.h"
#include "internal/byte_order.h"
#include "internal/mem.h"
#include "internal/rcu.h"
#include "internal/scope_exit.h"

namespace {

constexpr size_t kNeighborhoodLen = 4;
constexpr uint64_t kDefaultNeighborhoods = 16;

// The caller's value as the table keeps it; with collision checking the key bytes follow.
struct InternalValue {
  HT_VALUE value;
  HT* ht;
};

struct NeighborhoodEntry {
  uint64_t hash;
  InternalValue* value;
};

// One neighbourhood fills one cache line.
struct alignas(64) Neighborhood {
  NeighborhoodEntry entries[kNeighborhoodLen];
};
static_assert(sizeof(Neighborhood) == 64);

// The bucket data, replaced as a whole.
struct MutableData {
  Neighborhood* neighborhoods;
  void* neighborhood_ptr_to_free;
  uint64_t neighborhood_mask;
};

}  // namespace

struct ht_internal_st {
  HT_CONFIG config;
  CRYPTO_RCU_LOCK* lock;
  CRYPTO_RWLOCK* atomic_lock;
  MutableData* md;
  uint64_t neighborhood_len;  // changed only by writers
  size_t value_count;
  bool need_sync;
  bool hash_native;  // the hash function is native code (settled when the table is made)
};

namespace {

// Readers of a lockless table run beside the writer, so the published pointers are atomics.
template <typename T>
T* load_ptr(T* const* p) {
  return std::atomic_ref<T*>(*const_cast<T**>(p)).load(std::memory_order_acquire);
}
template <typename T>
void store_ptr(T** p, T* v) {
  std::atomic_ref<T*>(*p).store(v, std::memory_order_release);
}

uint64_t round_up_pow2(uint64_t n) {
  if (n == 0) return kDefaultNeighborhoods;
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

// A zeroed bucket array of len neighbourhoods, 64-byte aligned when the aligned allocation works.
MutableData* alloc_data(uint64_t len) {
  if (len > SIZE_MAX / sizeof(Neighborhood)) return nullptr;
  auto* md = static_cast<MutableData*>(TSRL_zalloc(sizeof(MutableData)));
  if (md == nullptr) return nullptr;
  const size_t bytes = static_cast<size_t>(len) * sizeof(Neighborhood);
  void* freeptr = nullptr;
  void* p = CRYPTO_aligned_alloc(bytes, alignof(Neighborhood), &freeptr, __FILE__, __LINE__);
  if (p == nullptr && bytes <= SIZE_MAX - alignof(Neighborhood)) {
    // A plain block, aligned by hand.
    freeptr = TSRL_malloc(bytes + alignof(Neighborhood) - 1);
    if (freeptr != nullptr) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(freeptr);
      p = reinterpret_cast<void*>((a + alignof(Neighborhood) - 1) &
                                  ~uintptr_t{alignof(Neighborhood) - 1});
    }
  }
  if (p == nullptr) {
    TSRL_free(md);
    return nullptr;
  }
  std::memset(p, 0, bytes);
  md->neighborhoods = static_cast<Neighborhood*>(p);
  md->neighborhood_ptr_to_free = freeptr;
  md->neighborhood_mask = len - 1;
  return md;
}

void free_data(MutableData* md) {
  TSRL_free(md->neighborhood_ptr_to_free);
  TSRL_free(md);
}

void call_free_fn(HT* h, InternalValue* v) {
  if (h->config.free_fn != nullptr) tsrl::bridge::call(h->config.free_fn, &v->value);
}

// Deferred: a record replaced by an insert; its value stays with the caller.
void free_record_cb(void* data) { TSRL_free(data); }

// Deferred: a deleted record and its value.
void free_value_cb(void* data) {
  auto* v = static_cast<InternalValue*>(data);
  call_free_fn(v->ht, v);
  TSRL_free(v);
}

// Deferred: old bucket data after a growth; the values moved on.
void free_old_data_cb(void* data) { free_data(static_cast<MutableData*>(data)); }

void free_values(HT* h, MutableData* md) {
  for (uint64_t i = 0; i <= md->neighborhood_mask; ++i) {
    for (NeighborhoodEntry& e : md->neighborhoods[i].entries) {
      if (e.value == nullptr) continue;
      call_free_fn(h, e.value);
      TSRL_free(e.value);
      e.value = nullptr;
    }
  }
}

// Deferred: bucket data taken out by a flush, with every value still in it.
struct FlushedData {
  HT* ht;
  MutableData* md;
};
void free_flushed_cb(void* data) {
  auto* f = static_cast<FlushedData*>(data);
  free_values(f->ht, f->md);
  free_data(f->md);
  TSRL_free(f);
}

// Queues a deferred free for a table whose readers take the lock (only those delete and grow).
// Without memory for the queue the block goes now: no reader is inside while the writer holds
// the lock.
void defer(HT* h, rcu_cb_fn cb, void* data) {
  if (tsrl_rcu_call(h->lock, cb, data))
    h->need_sync = true;
  else
    cb(data);
}

uint64_t hash_key(HT* h, const HT_KEY* key) {
  return tsrl::bridge::call_settled(h->hash_native, h->config.hash_fn, key->keybuf,
                                    static_cast<size_t>(key->keysize));
}

// Keys match when both carry bytes of one size and those are equal; otherwise the equal hash
// alone decides.
bool match_key(const HT_KEY* a, const HT_KEY* b) {
  if (a->keybuf != nullptr && b->keybuf != nullptr && a->keysize == b->keysize)
    return std::memcmp(a->keybuf, b->keybuf, a->keysize) == 0;
  return true;
}

// Doubles the table (or more, when a neighbourhood of the new array overflows). Never for lockless
// tables, whose readers would not see the move.
bool grow_hashtable(HT* h, uint64_t oldsize) {
  if (h->config.lockless_reads) return false;
  MutableData* old = h->md;
  for (uint64_t newsize = oldsize * 2; newsize > oldsize; newsize *= 2) {
    MutableData* md = alloc_data(newsize);
    if (md == nullptr) return false;
    bool fits = true;
    for (uint64_t i = 0; fits && i <= old->neighborhood_mask; ++i) {
      for (const NeighborhoodEntry& e : old->neighborhoods[i].entries) {
        if (e.value == nullptr) continue;
        Neighborhood& dst = md->neighborhoods[e.hash & md->neighborhood_mask];
        NeighborhoodEntry* slot = nullptr;
        for (NeighborhoodEntry& d : dst.entries) {
          if (d.value == nullptr) {
            slot = &d;
            break;
          }
        }
        if (slot == nullptr) {
          fits = false;
          break;
        }
        *slot = e;
      }
    }
    if (!fits) {
      free_data(md);
      continue;
    }
    h->neighborhood_len = newsize;
    store_ptr(&h->md, md);
    defer(h, free_old_data_cb, old);
    return true;
  }
  return false;
}

// One pass over the key's neighbourhood (and, lockless, the following ones): 1 done, 0 failure
// or duplicate, -1 no free entry.
int insert_once(HT* h, uint64_t hash, InternalValue* newval, HT_VALUE** olddata) {
  MutableData* md = h->md;
  const bool lockless = h->config.lockless_reads != 0;
  const uint64_t start = hash & md->neighborhood_mask;
  uint64_t nb = start;
  for (;;) {
    Neighborhood& n = md->neighborhoods[nb];
    NeighborhoodEntry* free_entry = nullptr;
    for (NeighborhoodEntry& e : n.entries) {
      InternalValue* iv = load_ptr(&e.value);
      if (iv == nullptr) {
        free_entry = &e;
        if (lockless) break;
        continue;
      }
      uint64_t ihash;
      if (!CRYPTO_atomic_load(&e.hash, &ihash, h->atomic_lock)) return 0;
      if (ihash != hash || !match_key(&newval->value.key, &iv->value.key)) continue;
      if (olddata == nullptr) return 0;
      if (!CRYPTO_atomic_store(&e.hash, hash, h->atomic_lock)) return 0;
      // The caller reads the replaced value until the next synchronisation, so its record can
      // only go through the deferred pass: without a node for it the table stays as it was.
      if (!tsrl_rcu_call(h->lock, free_record_cb, iv)) return 0;
      h->need_sync = 1;
      *olddata = &iv->value;
      store_ptr(&e.value, newval);
      return 1;
    }
    if (free_entry != nullptr) {
      if (!CRYPTO_atomic_store(&free_entry->hash, hash, h->atomic_lock)) return 0;
      ++h->value_count;
      store_ptr(&free_entry->value, newval);
      return 1;
    }
    if (!lockless) return -1;
    nb = (nb + 1) & md->neighborhood_mask;
    if (nb == start) return -1;
  }
}

}  // namespace

// A zero byte leaves FNV-1a's exclusive-or unchanged, so a run of z trailing zeros multiplies the
// hash by the prime z times: the zero-padded keys (the name map's 64-byte names) hash their text
// and then take one multiplication from this table instead of one dependent step per byte.
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr auto kFnvPrimePowers = [] {
  std::array<uint64_t, 65> t{};
  t[0] = 1;
  for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * kFnvPrime;
  return t;
}();
static_assert(kFnvPrimePowers[1] == kFnvPrime && kFnvPrimePowers[2] == kFnvPrime * kFnvPrime);

uint64_t fnv1a_hash(uint8_t* key, size_t len) {
  // The zero bytes at the end are found a word at a time: read little-endian, the word's last
  // byte is its most significant one, so its leading zero bits count the zero bytes there.
  size_t text = len;
  while (text >= 8) {
    const uint64_t w = tsrl::bytes::load_le64(key + text - 8);
    if (w != 0) {
      text -= static_cast<size_t>(std::countl_zero(w) / 8);
      break;
    }
    text -= 8;
  }
  while (text > 0 && key[text - 1] == 0) --text;  // what is left below a whole word
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (size_t i = 0; i < text; ++i) {
    hash ^= key[i];
    hash *= kFnvPrime;
  }
  for (size_t zeros = len - text; zeros > 0;) {
    const size_t step = zeros < kFnvPrimePowers.size() ? zeros : kFnvPrimePowers.size() - 1;
    hash *= kFnvPrimePowers[step];
    zeros -= step;
  }
  return hash;
}

HT* tsrl_ht_new(const HT_CONFIG* conf) {
  auto* h = static_cast<HT*>(TSRL_zalloc(sizeof(HT)));
  if (h == nullptr) return nullptr;
  auto undo = tsrl::scope_exit([h] {
    if (h->md != nullptr) free_data(h->md);
    CRYPTO_THREAD_lock_free(h->atomic_lock);
    TSRL_free(h);
  });
  h->config = *conf;
  h->atomic_lock = CRYPTO_THREAD_lock_new();
  if (h->atomic_lock == nullptr) return nullptr;
  h->neighborhood_len = round_up_pow2(conf->init_neighborhoods);
  h->md = alloc_data(h->neighborhood_len);
  if (h->md == nullptr) return nullptr;
  h->lock = tsrl_rcu_lock_new(1, conf->libctx);
  if (h->lock == nullptr) return nullptr;
  if (h->config.hash_fn == nullptr) h->config.hash_fn = fnv1a_hash;
  h->hash_native = tsrl::bridge::all_native(h->config.hash_fn);
  undo.release();
  return h;
}

void tsrl_ht_read_lock(HT* h) { tsrl_rcu_read_lock(h->lock); }
void tsrl_ht_read_unlock(HT* h) { tsrl_rcu_read_unlock(h->lock); }

void tsrl_ht_write_lock(HT* h) {
  tsrl_rcu_write_lock(h->lock);
  h->need_sync = false;
}

void tsrl_ht_write_unlock(HT* h) {
  const bool sync = h->need_sync;
  h->need_sync = false;
  tsrl_rcu_write_unlock(h->lock);
  if (sync) tsrl_synchronize_rcu(h->lock);
}

int tsrl_ht_flush(HT* h) {
  MutableData* md = alloc_data(kDefaultNeighborhoods);
  if (md == nullptr) return 0;
  auto* old = static_cast<FlushedData*>(TSRL_malloc(sizeof(FlushedData)));
  if (old == nullptr) {
    free_data(md);
    return 0;
  }
  *old = FlushedData{h, h->md};
  // Queued before the swap: the writer holds the lock, so the pass cannot run before the new
  // data is published, and a table whose old data could not be queued is left as it was.
  if (!tsrl_rcu_call(h->lock, free_flushed_cb, old)) {
    TSRL_free(old);
    free_data(md);
    return 0;
  }
  store_ptr(&h->md, md);
  h->value_count = 0;
  h->neighborhood_len = kDefaultNeighborhoods;
  h->need_sync = true;
  return 1;
}

void tsrl_ht_free(HT* h) {
  if (h == nullptr) return;
  bool flushed;
  {
    tsrl::HtWriteLock lock(h);
    flushed = tsrl_ht_flush(h) != 0;
  }
  // Without memory for the flush the values go now: nobody may read a table being freed. What
  // earlier writers queued runs before the lock goes, whether or not the flush asked for it.
  if (!flushed) free_values(h, h->md);
  tsrl_synchronize_rcu(h->lock);
  CRYPTO_THREAD_lock_free(h->atomic_lock);
  tsrl_rcu_lock_free(h->lock);
  free_data(h->md);
  TSRL_free(h);
}

size_t tsrl_ht_count(HT* h) { return h->value_count; }

int tsrl_ht_insert(HT* h, HT_KEY* key, HT_VALUE* data, HT_VALUE** olddata) {
  if (data->value == nullptr) return 0;
  const bool copy_key = h->config.collision_check != 0;
  const size_t extra = copy_key ? key->keysize : 0;
  auto* v = static_cast<InternalValue*>(TSRL_malloc(sizeof(InternalValue) + extra));
  if (v == nullptr) return 0;
  v->value.value = data->value;
  v->value.type_id = data->type_id;
  v->value.key = HT_KEY{0, nullptr};
  v->ht = h;
  if (copy_key) {
    auto* bytes = reinterpret_cast<uint8_t*>(v + 1);
    if (extra != 0) std::memcpy(bytes, key->keybuf, extra);
    v->value.key = HT_KEY{key->keysize, bytes};
  }
  const uint64_t hash = hash_key(h, key);
  int rc;
  for (int attempt = 0;; ++attempt) {
    rc = insert_once(h, hash, v, olddata);
    if (rc != -1) break;
    if (attempt >= 4 || !grow_hashtable(h, h->neighborhood_len)) break;
  }
  if (rc != 1) TSRL_free(v);
  return rc;
}

HT_VALUE* tsrl_ht_get(HT* h, HT_KEY* key) {
  const uint64_t hash = hash_key(h, key);
  const MutableData* md = load_ptr(&h->md);
  const bool lockless = h->config.lockless_reads != 0;
  const uint64_t start = hash & md->neighborhood_mask;
  uint64_t nb = start;
  for (;;) {
    Neighborhood& n = md->neighborhoods[nb];
    for (NeighborhoodEntry& e : n.entries) {
      InternalValue* iv = load_ptr(&e.value);
      if (iv == nullptr) {
        if (lockless) return nullptr;
        continue;
      }
      // The key bytes are compared first: the hash's load takes the lock, which only the
      // entry that can be the answer then pays. The outcome is the same in either order.
      if (!match_key(key, &iv->value.key)) continue;
      uint64_t ehash;
      if (!CRYPTO_atomic_load(&e.hash, &ehash, h->atomic_lock)) return nullptr;
      if (ehash == hash) return &iv->value;
    }
    if (!lockless) return nullptr;
    nb = (nb + 1) & md->neighborhood_mask;
    if (nb == start) return nullptr;
  }
}

int tsrl_ht_delete(HT* h, HT_KEY* key) {
  if (h->config.lockless_reads) return 0;
  const uint64_t hash = hash_key(h, key);
  MutableData* md = h->md;
  for (NeighborhoodEntry& e : md->neighborhoods[hash & md->neighborhood_mask].entries) {
    InternalValue* iv = load_ptr(&e.value);
    if (iv == nullptr) continue;
    uint64_t ehash;
    if (!CRYPTO_atomic_load(&e.hash, &ehash, h->atomic_lock)) return 0;
    if (ehash != hash || !match_key(key, &iv->value.key)) continue;
    if (!CRYPTO_atomic_store(&e.hash, 0, h->atomic_lock)) return 0;
    --h->value_count;
    store_ptr(&e.value, static_cast<InternalValue*>(nullptr));
    defer(h, free_value_cb, iv);
    return 1;
  }
  return 0;
}

void tsrl_ht_foreach_until(HT* h, int (*cb)(HT_VALUE* obj, void* arg), void* arg) {
  const MutableData* md = load_ptr(&h->md);
  for (uint64_t i = 0; i <= md->neighborhood_mask; ++i) {
    for (NeighborhoodEntry& e : md->neighborhoods[i].entries) {
      InternalValue* iv = load_ptr(&e.value);
      if (iv != nullptr && !tsrl::bridge::call(cb, &iv->value, arg)) return;
    }
  }
}

HT_VALUE_LIST* tsrl_ht_filter(HT* h, size_t max_len, int (*filter)(HT_VALUE* obj, void* arg),
                              void* arg) {
  if (max_len > (SIZE_MAX - sizeof(HT_VALUE_LIST)) / sizeof(HT_VALUE*)) return nullptr;
  auto* list =
      static_cast<HT_VALUE_LIST*>(TSRL_zalloc(sizeof(HT_VALUE_LIST) + max_len * sizeof(HT_VALUE*)));
  if (list == nullptr) return nullptr;
  list->list = reinterpret_cast<HT_VALUE**>(list + 1);
  if (max_len == 0) return list;
  const MutableData* md = load_ptr(&h->md);
  for (uint64_t i = 0; i <= md->neighborhood_mask; ++i) {
    for (NeighborhoodEntry& e : md->neighborhoods[i].entries) {
      InternalValue* iv = load_ptr(&e.value);
      if (iv == nullptr || !tsrl::bridge::call(filter, &iv->value, arg)) continue;
      list->list[list->list_len++] = &iv->value;
      if (list->list_len == max_len) return list;
    }
  }
  return list;
}

void tsrl_ht_value_list_free(HT_VALUE_LIST* list) { TSRL_free(list); }
