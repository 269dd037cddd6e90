// The thread layer inside the library: system mutexes, the opener's run-once mutex, reference
// counts and read-copy-update.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessrel/crypto.h"

namespace host {
struct Mutex;
}

struct lhash_st;

// A task-local key: a mutex and a table of {task, value} entries, present while any task has a
// value.
struct crypto_thread_local_st {
  host::Mutex* mutex;
  lhash_st* table;
};

// The mutex layer: one system mutex that nests.
host::Mutex* tsrl_crypto_mutex_new();
void tsrl_crypto_mutex_lock(host::Mutex* mutex);
void tsrl_crypto_mutex_unlock(host::Mutex* mutex);
void tsrl_crypto_mutex_free(host::Mutex** mutex);

// The opener's run-once mutex, made at open and freed at close.
int tsrl_threads_init();
int tsrl_threads_cleanup();

namespace tsrl {

// Reference counts of shared objects change by a lock-free atomic add that yields the new value;
// acquire/release ordering makes the last release see every earlier write to the object.
inline int32_t refcount_add(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Holds a CRYPTO_RWLOCK for a scope, read or write as the type says. A lock that could not be
// taken reads as false and is not released:
//   tsrl::WriteLock lk(lock);
//   if (!lk) return 0;
template <int (*Acquire)(CRYPTO_RWLOCK*)>
class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(CRYPTO_RWLOCK* lock)
      : lock_(lock != nullptr && Acquire(lock) ? lock : nullptr) {}
  ~ScopedLock() { unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  explicit operator bool() const { return lock_ != nullptr; }

  // Releases early, for a path that must drop the lock before the scope ends.
  void unlock() {
    if (lock_ != nullptr) CRYPTO_THREAD_unlock(lock_);
    lock_ = nullptr;
  }

 private:
  CRYPTO_RWLOCK* lock_;
};

using ReadLock = ScopedLock<&CRYPTO_THREAD_read_lock>;
using WriteLock = ScopedLock<&CRYPTO_THREAD_write_lock>;

}  // namespace tsrl
