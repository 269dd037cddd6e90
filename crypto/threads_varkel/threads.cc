// The thread layer over system mutexes: exclusive locks that nest, run-once under one mutex per
// opener, task-local keys as a mutex and a hash table keyed by task (with a per-task cache in
// front), and lock-based atomics.
#include "internal/threads.h"

#include <atomic>
#include <cstdint>

#include "host/exec.h"
#include "internal/bridge.h"
#include "internal/frame.h"
#include "internal/lhash.h"
#include "internal/mem.h"
#include "internal/opener_static.h"

namespace {

TSRL_OPENER_STATIC(host::Mutex*, g_once_mutex, nullptr);

struct LocalEntry {
  host::Task* task;
  void* value;
};

unsigned long entry_hash(const void* e) {
  return static_cast<unsigned long>(
      reinterpret_cast<uintptr_t>(static_cast<const LocalEntry*>(e)->task) * 13);
}

int entry_compare(const void* a, const void* b) {
  return static_cast<const LocalEntry*>(a)->task != static_cast<const LocalEntry*>(b)->task;
}

// Typed thunks: the table calls the typed functions through them and the bridge.
unsigned long entry_hash_thunk(const void* e, TESSREL_LH_HASHFUNC fn) {
  return tsrl::bridge::call(fn, e);
}
int entry_compare_thunk(const void* a, const void* b, TESSREL_LH_COMPFUNC fn) {
  return tsrl::bridge::call(fn, a, b);
}
void entry_doall_thunk(void* e, TESSREL_LH_DOALL_FUNC fn) { tsrl::bridge::call(fn, e); }
void entry_doall_arg_thunk(void* e, void* arg, TESSREL_LH_DOALL_FUNCARG fn) {
  tsrl::bridge::call(fn, e, arg);
}

void free_entry(void* e) { TSRL_free(e); }

host::Task* current_task() { return host::exec_find_task(tsrl::frame::iexec()); }

// Each task keeps the last value it read or stored of a few keys in its own storage, so that a
// read of such a key takes neither the key's mutex nor its table. Only the task itself sets its
// value of a key, so its cached value stays true until it stores again. An entry names its key
// by the key's process-wide number, never by address: a key freed and another made at the same
// place (by any opener) gets a new number, and the old entry can never answer for it.
struct CachedValue {
  uint64_t key_id;  // 0: empty
  void* value;
};
constexpr size_t kCachedKeys = 16;
struct TaskCache {
  CachedValue entries[kCachedKeys];
};
static_assert(sizeof(TaskCache) <= host::kTaskStorageBytes);
static_assert(alignof(TaskCache) <= host::kTaskStorageAlign);

CachedValue& cache_entry(const crypto_thread_local_st* rec) {
  auto* cache = static_cast<TaskCache*>(host::exec_task_storage(tsrl::frame::iexec()));
  return cache->entries[rec->id % kCachedKeys];
}

void* table_lookup(crypto_thread_local_st* rec, host::Task* task) {
  LocalEntry probe{task, nullptr};
  tsrl::MutexLock lock(rec->mutex);
  if (!rec->table) return nullptr;
  auto* e = static_cast<LocalEntry*>(TESSREL_LH_retrieve(rec->table, &probe));
  return e ? e->value : nullptr;
}

int table_store(crypto_thread_local_st* rec, host::Task* task, void* val) {
  LocalEntry probe{task, nullptr};
  tsrl::MutexLock lock(rec->mutex);
  if (val) {
    if (!rec->table) {
      // A refused allocation records an error, and setting up the task's error queue may set a
      // value of this key meanwhile (the mutex lets the same task in): a table made so is kept.
      TESSREL_LHASH* table =
          TESSREL_LH_set_thunks(TESSREL_LH_new(entry_hash, entry_compare), entry_hash_thunk,
                                entry_compare_thunk, entry_doall_thunk, entry_doall_arg_thunk);
      if (!table) return 0;
      if (rec->table)
        TESSREL_LH_free(table);
      else
        rec->table = table;
    }
    auto* e = static_cast<LocalEntry*>(TESSREL_LH_retrieve(rec->table, &probe));
    if (e) {
      *e = LocalEntry{probe.task, val};
      TESSREL_LH_insert(rec->table, e);
      return 1;
    }
    e = static_cast<LocalEntry*>(TSRL_malloc(sizeof(LocalEntry)));
    if (!e) return 0;
    *e = LocalEntry{probe.task, val};
    TESSREL_LH_insert(rec->table, e);
    if (TESSREL_LH_error(rec->table)) {
      TSRL_free(e);
      return 0;
    }
    return 1;
  }
  if (!rec->table) return 0;
  auto* e = static_cast<LocalEntry*>(TESSREL_LH_delete(rec->table, &probe));
  if (!e) return 0;
  TSRL_free(e);
  if (TESSREL_LH_num_items(rec->table) == 0) {
    TESSREL_LH_free(rec->table);
    rec->table = nullptr;
  }
  return 1;
}

template <typename Op>
int locked(CRYPTO_RWLOCK* lock, Op op) {
  tsrl::WriteLock guard(lock);
  if (!guard) return 0;
  op();
  return 1;
}

}  // namespace

host::Mutex* tsrl_crypto_mutex_new() { return host::exec_mutex_new(tsrl::frame::iexec()); }
void tsrl_crypto_mutex_lock(host::Mutex* m) { host::exec_mutex_obtain(tsrl::frame::iexec(), m); }
void tsrl_crypto_mutex_unlock(host::Mutex* m) { host::exec_mutex_release(tsrl::frame::iexec(), m); }
void tsrl_crypto_mutex_free(host::Mutex** m) {
  if (*m) host::exec_mutex_free(tsrl::frame::iexec(), *m);
  *m = nullptr;
}

int tsrl_threads_init() {
  *g_once_mutex = tsrl_crypto_mutex_new();
  return *g_once_mutex != nullptr;
}

int tsrl_threads_cleanup() {
  tsrl_crypto_mutex_free(&*g_once_mutex);
  return 1;
}

extern "C" {

CRYPTO_RWLOCK* CRYPTO_THREAD_lock_new() { return tsrl_crypto_mutex_new(); }

int CRYPTO_THREAD_read_lock(CRYPTO_RWLOCK* lock) {
  // A missing lock (a failed CRYPTO_THREAD_lock_new) fails quietly: recording an error takes
  // locks of its own.
  if (lock == nullptr) return 0;
  tsrl_crypto_mutex_lock(static_cast<host::Mutex*>(lock));
  return 1;
}

int CRYPTO_THREAD_write_lock(CRYPTO_RWLOCK* lock) {
  if (lock == nullptr) return 0;
  tsrl_crypto_mutex_lock(static_cast<host::Mutex*>(lock));
  return 1;
}

int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK* lock) {
  if (lock == nullptr) return 0;
  tsrl_crypto_mutex_unlock(static_cast<host::Mutex*>(lock));
  return 1;
}

void CRYPTO_THREAD_lock_free(CRYPTO_RWLOCK* lock) {
  auto* m = static_cast<host::Mutex*>(lock);
  tsrl_crypto_mutex_free(&m);
}

// While init runs the flag reads "running", so that init reaching its own flag again (a failing
// allocation inside a stage records an error, which asks for the same stage) skips instead of
// recursing; the nested caller then finds the stage's result not yet set.
constexpr CRYPTO_ONCE kOnceRunning = 2;

// A flag already done returns at once without the mutex: the mutex is held through every init,
// so taking it for a finished flag would order it after whatever lock the caller holds (the
// error-string lock, when a failed allocation under it records an error) against inits that
// take that lock, which can deadlock two tasks.
int CRYPTO_THREAD_run_once(CRYPTO_ONCE* once, void (*init)(void)) {
  std::atomic_ref<CRYPTO_ONCE> flag(*once);
  if (flag.load(std::memory_order_acquire) == 1) return 1;
  tsrl::MutexLock lock(*g_once_mutex);
  if (flag.load(std::memory_order_relaxed) == 0) {
    flag.store(kOnceRunning, std::memory_order_relaxed);
    tsrl::bridge::call(init);
    flag.store(1, std::memory_order_release);
  }
  return 1;
}

int CRYPTO_THREAD_init_local(CRYPTO_THREAD_LOCAL* key, void (*)(void*)) {
  auto* rec = static_cast<crypto_thread_local_st*>(TSRL_malloc(sizeof(crypto_thread_local_st)));
  if (!rec) return 0;
  rec->mutex = tsrl_crypto_mutex_new();
  if (!rec->mutex) {
    TSRL_free(rec);
    return 0;
  }
  rec->table = nullptr;
  rec->id = host::exec_unique_id(tsrl::frame::iexec());
  *key = rec;
  return 1;
}

void* CRYPTO_THREAD_get_local(CRYPTO_THREAD_LOCAL* key) {
  crypto_thread_local_st* rec = *key;
  if (!rec) return nullptr;
  CachedValue& cached = cache_entry(rec);
  if (cached.key_id == rec->id) return cached.value;
  void* value = table_lookup(rec, current_task());
  cached = CachedValue{rec->id, value};
  return value;
}

int CRYPTO_THREAD_set_local(CRYPTO_THREAD_LOCAL* key, void* val) {
  crypto_thread_local_st* rec = *key;
  if (!rec) return 0;
  const int ok = table_store(rec, current_task(), val);
  // Set after the table, which may have run this task's other stores meanwhile. A failed store
  // leaves the entry empty, and the next read asks the table.
  cache_entry(rec) = ok ? CachedValue{rec->id, val} : CachedValue{0, nullptr};
  return ok;
}

int CRYPTO_THREAD_cleanup_local(CRYPTO_THREAD_LOCAL* key) {
  crypto_thread_local_st* rec = *key;
  if (!rec) return 0;
  CachedValue& cached = cache_entry(rec);
  if (cached.key_id == rec->id) cached = CachedValue{0, nullptr};
  if (rec->table) {
    TESSREL_LH_doall(rec->table, free_entry);
    TESSREL_LH_free(rec->table);
  }
  tsrl_crypto_mutex_free(&rec->mutex);
  TSRL_free(rec);
  *key = nullptr;
  return 1;
}

CRYPTO_THREAD_ID CRYPTO_THREAD_get_current_id() { return current_task(); }

int CRYPTO_THREAD_compare_id(CRYPTO_THREAD_ID a, CRYPTO_THREAD_ID b) { return a == b; }

int CRYPTO_atomic_add(int* val, int amount, int* ret, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *ret = *val += amount; });
}

int CRYPTO_atomic_add64(uint64_t* val, uint64_t op, uint64_t* ret, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *ret = *val += op; });
}

int CRYPTO_atomic_and(uint64_t* val, uint64_t op, uint64_t* ret, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *ret = *val &= op; });
}

int CRYPTO_atomic_or(uint64_t* val, uint64_t op, uint64_t* ret, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *ret = *val |= op; });
}

int CRYPTO_atomic_load(uint64_t* val, uint64_t* ret, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *ret = *val; });
}

int CRYPTO_atomic_store(uint64_t* dst, uint64_t val, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *dst = val; });
}

int CRYPTO_atomic_load_int(int* val, int* ret, CRYPTO_RWLOCK* lock) {
  return locked(lock, [&] { *ret = *val; });
}

// No fork on this platform and no thread pool.
int tessrel_init_fork_handlers() { return 0; }
int tessrel_get_fork_id() { return 0; }
uint64_t TSRL_get_thread_support_flags() { return 0; }
int TSRL_set_max_threads(TSRL_LIB_CTX*, uint64_t) { return 0; }
uint64_t TSRL_get_max_threads(TSRL_LIB_CTX*) { return 0; }

}  // extern "C"

int tsrl_run_once_until_done(CRYPTO_ONCE* once, int (*init)()) {
  std::atomic_ref<CRYPTO_ONCE> flag(*once);
  if (flag.load(std::memory_order_acquire) == 1) return 1;
  tsrl::MutexLock lock(*g_once_mutex);
  const CRYPTO_ONCE state = flag.load(std::memory_order_relaxed);
  if (state != 0) return state == 1;  // done, or init reaching its own flag
  flag.store(kOnceRunning, std::memory_order_relaxed);
  const bool ok = tsrl::bridge::call(init) != 0;
  flag.store(ok ? 1 : 0, std::memory_order_release);
  return ok;
}
