// Read-copy-update, reduced to one nesting mutex per lock: readers and writers exclude each
// other, and the callbacks that free old copies run at the next synchronisation.
#pragma once

#include <cstdint>

#include "tessrel/crypto.h"

typedef struct rcu_lock_st CRYPTO_RCU_LOCK;
typedef void (*rcu_cb_fn)(void* data);

// Both arguments are ignored.
[[nodiscard]] CRYPTO_RCU_LOCK* tsrl_rcu_lock_new(int num_writers, TSRL_LIB_CTX* ctx);
// Frees the lock; callbacks still queued are not run.
void tsrl_rcu_lock_free(CRYPTO_RCU_LOCK* lock);
void tsrl_rcu_read_lock(CRYPTO_RCU_LOCK* lock);
void tsrl_rcu_read_unlock(CRYPTO_RCU_LOCK* lock);
void tsrl_rcu_write_lock(CRYPTO_RCU_LOCK* lock);
void tsrl_rcu_write_unlock(CRYPTO_RCU_LOCK* lock);
// Queues cb(data) for the next synchronisation. Returns 1, or 0 when out of memory.
[[nodiscard]] int tsrl_rcu_call(CRYPTO_RCU_LOCK* lock, rcu_cb_fn cb, void* data);
// Runs every queued callback, newest first, through the bridge.
void tsrl_synchronize_rcu(CRYPTO_RCU_LOCK* lock);
// Plain loads and stores: the lock's mutex orders them.
void* tsrl_rcu_uptr_deref(void** p);
void tsrl_rcu_assign_uptr(void** p, void** v);

#define tsrl_rcu_deref(p) tsrl_rcu_uptr_deref(reinterpret_cast<void**>(p))
#define tsrl_rcu_assign_ptr(p, v) \
  tsrl_rcu_assign_uptr(reinterpret_cast<void**>(p), reinterpret_cast<void**>(v))
