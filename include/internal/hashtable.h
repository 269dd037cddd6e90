// The RCU hash table: values keyed by byte strings in neighbourhoods of four entries, one cache
// line each, whose bucket array is published through read-copy-update. A table made with lockless
// reads never deletes or grows, so its readers take no lock at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/crypto.h"

struct HT_KEY {
  uint32_t keysize;
  uint8_t* keybuf;
};

// What callers receive: their value, its type tag and, with collision checking, its key.
struct HT_VALUE {
  void* value;
  const void* type_id;
  HT_KEY key;
};

struct HT_VALUE_LIST {
  size_t list_len;
  HT_VALUE** list;
};

using HT_FREE_FN = void (*)(HT_VALUE* v);
using HT_HASH_FN = uint64_t (*)(uint8_t* key, size_t keylen);

struct HT_CONFIG {
  TSRL_LIB_CTX* libctx;
  HT_FREE_FN free_fn;           // null: values are discarded without a call
  HT_HASH_FN hash_fn;           // null: fnv1a_hash
  uint32_t init_neighborhoods;  // rounded up to a power of two; 0 means 16
  uint32_t collision_check;     // keep a copy of each key and compare keys byte by byte
  uint32_t lockless_reads;
};

typedef struct ht_internal_st HT;

// The published 64-bit FNV-1a hash.
uint64_t fnv1a_hash(uint8_t* key, size_t len);

[[nodiscard]] HT* tsrl_ht_new(const HT_CONFIG* conf);
void tsrl_ht_free(HT* h);
void tsrl_ht_read_lock(HT* h);
void tsrl_ht_read_unlock(HT* h);
void tsrl_ht_write_lock(HT* h);
void tsrl_ht_write_unlock(HT* h);

namespace tsrl {

// Holds a table's write lock for a scope.
class [[nodiscard]] HtWriteLock {
 public:
  explicit HtWriteLock(HT* h) : h_(h) { tsrl_ht_write_lock(h_); }
  ~HtWriteLock() { tsrl_ht_write_unlock(h_); }
  HtWriteLock(const HtWriteLock&) = delete;
  HtWriteLock& operator=(const HtWriteLock&) = delete;

 private:
  HT* h_;
};

}  // namespace tsrl

// 1 inserted or replaced (the old value through olddata), 0 failure or duplicate, -1 no room.
[[nodiscard]] int tsrl_ht_insert(HT* h, HT_KEY* key, HT_VALUE* data, HT_VALUE** olddata);
[[nodiscard]] HT_VALUE* tsrl_ht_get(HT* h, HT_KEY* key);
[[nodiscard]] int tsrl_ht_delete(HT* h, HT_KEY* key);
[[nodiscard]] int tsrl_ht_flush(HT* h);
[[nodiscard]] size_t tsrl_ht_count(HT* h);
void tsrl_ht_foreach_until(HT* h, int (*cb)(HT_VALUE* obj, void* arg), void* arg);
HT_VALUE_LIST* tsrl_ht_filter(HT* h, size_t max_len, int (*filter)(HT_VALUE* obj, void* arg),
                              void* arg);
void tsrl_ht_value_list_free(HT_VALUE_LIST* list);
