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
// value, and a number no other key of the process gets, by which each task caches its value.
struct crypto_thread_local_st {
  host::Mutex* mutex;
  lhash_st* table;
  uint64_t id;
};

// The fork handlers of the process, registered once, and the number of forks seen so far.
extern "C" int tessrel_init_fork_handlers();
extern "C" int tessrel_get_fork_id();

// The mutex layer: one system mutex that nests.
[[nodiscard]] host::Mutex* tsrl_crypto_mutex_new();
void tsrl_crypto_mutex_lock(host::Mutex* mutex);
void tsrl_crypto_mutex_unlock(host::Mutex* mutex);
void tsrl_crypto_mutex_free(host::Mutex** mutex);

// The opener's run-once mutex, made at open and freed at close.
[[nodiscard]] int tsrl_threads_init();
[[nodiscard]] int tsrl_threads_cleanup();

// Runs init under the opener's run-once mutex until a run succeeds: a failed run (memory was
// short, say) leaves the flag clear, so that a later call tries again. Gives 1 once init has
// succeeded, else 0 (also for init reaching its own flag while it runs).
[[nodiscard]] int tsrl_run_once_until_done(CRYPTO_ONCE* once, int (*init)());

namespace tsrl {

// Reference counts of shared objects change by a lock-free atomic add that yields the new value;
// acquire/release ordering makes the last release see every earlier write to the object.
inline int32_t refcount_add(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Holds a lock for a scope, read or write as the type says. A lock that could not be taken (a
// null lock included) reads as false and is not released:
//   tsrl::WriteLock lk(lock);
//   if (!lk) return 0;
template <typename L, int (*Acquire)(L*), int (*Release)(L*)>
class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(L* lock) : lock_(lock != nullptr && Acquire(lock) ? lock : nullptr) {}
  ~ScopedLock() { unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  explicit operator bool() const { return lock_ != nullptr; }

  // Releases early, for a path that must drop the lock before the scope ends.
  void unlock() {
    if (lock_ != nullptr) Release(lock_);
    lock_ = nullptr;
  }

 private:
  L* lock_;
};

// Holds a system mutex of the layer for a scope; obtaining one always succeeds.
class MutexLock {
 public:
  explicit MutexLock(host::Mutex* m) : m_(m) { tsrl_crypto_mutex_lock(m_); }
  ~MutexLock() { tsrl_crypto_mutex_unlock(m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  host::Mutex* m_;
};

// Lets go of a held write lock for a scope, around a callback that must run without it, and
// takes it back at relock(), which says whether that worked, or else when the scope ends.
class [[nodiscard]] ReleasedWriteLock {
 public:
  explicit ReleasedWriteLock(CRYPTO_RWLOCK* lock) : lock_(lock) {
    (void)CRYPTO_THREAD_unlock(lock_);
  }
  ~ReleasedWriteLock() { (void)relock(); }
  ReleasedWriteLock(const ReleasedWriteLock&) = delete;
  ReleasedWriteLock& operator=(const ReleasedWriteLock&) = delete;

  [[nodiscard]] bool relock() {
    if (lock_ == nullptr) return true;
    const bool ok = CRYPTO_THREAD_write_lock(lock_) != 0;
    lock_ = nullptr;
    return ok;
  }

 private:
  CRYPTO_RWLOCK* lock_;
};

using ReadLock = ScopedLock<CRYPTO_RWLOCK, &CRYPTO_THREAD_read_lock, &CRYPTO_THREAD_unlock>;
using WriteLock = ScopedLock<CRYPTO_RWLOCK, &CRYPTO_THREAD_write_lock, &CRYPTO_THREAD_unlock>;

}  // namespace tsrl
