// Read-copy-update over one nesting system mutex. Readers, writers, queueing and
// synchronisation all take it, so a deferred callback runs when no reader can be inside.
#include "internal/rcu.h"

#include "internal/bridge.h"
#include "internal/mem.h"
#include "internal/threads.h"

// Runs queued cleanup callbacks once the lock's mutex is held. tsrl_rcu_call pushes a node onto
// the lock's list; tsrl_synchronize_rcu takes the whole list, runs each callback and frees its
// node. The pointer helpers take no lock, so callers hold the read or write side around them.
struct rcu_cb_item {
  rcu_cb_fn fn;
  void* data;
  rcu_cb_item* next;
};

struct rcu_lock_st {
  host::Mutex* mutex;
  rcu_cb_item* cb_items;
};

CRYPTO_RCU_LOCK* tsrl_rcu_lock_new(int, TSRL_LIB_CTX*) {
  auto* lock = static_cast<CRYPTO_RCU_LOCK*>(TSRL_zalloc(sizeof(CRYPTO_RCU_LOCK)));
  if (lock == nullptr) return nullptr;
  lock->mutex = tsrl_crypto_mutex_new();
  if (lock->mutex == nullptr) {
    TSRL_free(lock);
    return nullptr;
  }
  return lock;
}

void tsrl_rcu_lock_free(CRYPTO_RCU_LOCK* lock) {
  if (lock == nullptr) return;
  tsrl_crypto_mutex_free(&lock->mutex);
  // Queued nodes go with the lock, without running.
  for (rcu_cb_item* item = lock->cb_items; item != nullptr;) {
    rcu_cb_item* next = item->next;
    TSRL_free(item);
    item = next;
  }
  TSRL_free(lock);
}

void tsrl_rcu_read_lock(CRYPTO_RCU_LOCK* lock) { tsrl_crypto_mutex_lock(lock->mutex); }
void tsrl_rcu_read_unlock(CRYPTO_RCU_LOCK* lock) { tsrl_crypto_mutex_unlock(lock->mutex); }
void tsrl_rcu_write_lock(CRYPTO_RCU_LOCK* lock) { tsrl_crypto_mutex_lock(lock->mutex); }
void tsrl_rcu_write_unlock(CRYPTO_RCU_LOCK* lock) { tsrl_crypto_mutex_unlock(lock->mutex); }

// Returns 0 with nothing queued when the node cannot be allocated; data then stays with the
// caller.
int tsrl_rcu_call(CRYPTO_RCU_LOCK* lock, rcu_cb_fn cb, void* data) {
  auto* item = static_cast<rcu_cb_item*>(TSRL_zalloc(sizeof(rcu_cb_item)));
  if (item == nullptr) return 0;
  tsrl::MutexLock lk(lock->mutex);
  item->fn = cb;
  item->data = data;
  // Pushing at the head means callbacks queued as A, B run as B, A.
  item->next = lock->cb_items;
  lock->cb_items = item;
  return 1;
}

void tsrl_synchronize_rcu(CRYPTO_RCU_LOCK* lock) {
  tsrl::MutexLock lk(lock->mutex);
  rcu_cb_item* item = lock->cb_items;
  // Detached before any callback runs: the mutex nests, so a callback may queue another on this
  // lock, and that one waits for the next synchronise.
  lock->cb_items = nullptr;
  while (item != nullptr) {
    rcu_cb_item* next = item->next;
    tsrl::bridge::call(item->fn, item->data);
    TSRL_free(item);
    item = next;
  }
}

void* tsrl_rcu_uptr_deref(void** p) { return *p; }

// v points to the new pointer, not to the object.
void tsrl_rcu_assign_uptr(void** p, void** v) { *p = *v; }
