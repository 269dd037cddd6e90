// Application data slots: per-class registries of index callbacks in each library context, and
// the slot vector every object carries.
#include <algorithm>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// One registration: the three callbacks plus the argl and argp handed back to each of them
// unchanged. The class's stack owns the record from registration until the whole registry is
// cleaned up, so pointers to it stay valid after the lock is released.
struct EX_CALLBACK {
  long argl;
  void* argp;
  // Read only when an object's data is freed; creation and duplication go in index order.
  int priority;
  CRYPTO_EX_new* new_func;
  CRYPTO_EX_free* free_func;
  CRYPTO_EX_dup* dup_func;
};

// Up to this many records a snapshot lives on the stack.
constexpr int kLocalRecords = 10;

void dummy_new(void*, void*, CRYPTO_EX_DATA*, int, long, void*) {}
void dummy_free(void*, void*, CRYPTO_EX_DATA*, int, long, void*) {}
int dummy_dup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void**, int, long, void*) { return 1; }

// The recorded line is the one inside this helper, so func is what tells the call sites apart.
void raise(int reason, const char* func) {
  ERR_new();
  ERR_set_debug(__FILE__, __LINE__, func);
  ERR_set_error(ERR_LIB_CRYPTO, reason, nullptr);
}

// The class's list holder, to be used under the registry lock; null for a bad class. A registry
// that is being torn down has no lock, which the lock guard reports as a failed lock.
ex_callbacks_st* class_of(TSRL_EX_DATA_GLOBAL* global, int class_index) {
  // The cast folds the negative check into one comparison: -1 becomes 4294967295 and fails the
  // upper bound.
  if (static_cast<unsigned>(class_index) >= CRYPTO_EX_INDEX__COUNT) {
    raise(ERR_R_PASSED_INVALID_ARGUMENT, "get_and_lock");
    return nullptr;
  }
  return &global->ex_data[class_index];
}

// A copy of a class's records, taken under the lock so that callbacks run without it.
class Snapshot {
 public:
  // Copies at most limit record pointers and must be called with the lock held. A class with no
  // list yields a count that is not positive, which becomes an empty snapshot and counts as
  // success. False means the heap array could not be allocated.
  bool take(ex_callbacks_st* ip, int limit) {
    n_ = std::min(TESSREL_sk_num(ip->meth), limit);
    if (n_ <= 0) {
      n_ = 0;
      return true;
    }
    // Nine records stay in local_, while ten already go to the heap.
    if (n_ >= kLocalRecords) {
      heap_ = static_cast<EX_CALLBACK**>(TSRL_malloc(sizeof(EX_CALLBACK*) * n_));
      if (!heap_) return false;
    }
    // Only pointers are copied, so the records themselves remain shared with the registry. Entry 0
    // is copied as null, which is why users of a snapshot test each entry.
    for (int i = 0; i < n_; ++i)
      data()[i] = static_cast<EX_CALLBACK*>(TESSREL_sk_value(ip->meth, i));
    return true;
  }
  ~Snapshot() { TSRL_free(heap_); }
  int size() const { return n_; }
  EX_CALLBACK* operator[](int i) { return data()[i]; }

 private:
  // heap_ alone decides which array is in use, so it has to be set before the first access.
  EX_CALLBACK** data() { return heap_ ? heap_ : local_; }
  EX_CALLBACK* local_[kLocalRecords] = {};
  EX_CALLBACK** heap_ = nullptr;
  int n_ = 0;
};

TSRL_EX_DATA_GLOBAL* registry_of(const CRYPTO_EX_DATA* ad) {
  return tsrl_lib_ctx_get_ex_data_global(ad->ctx);
}

void free_record(void* p) { TSRL_free(p); }

}  // namespace

// Has to succeed before any index is registered in the context, since the registry functions
// refuse to work without the lock. Returns 1 on success and 0 if the lock could not be created.
int tsrl_do_ex_data_init(TSRL_LIB_CTX* ctx) {
  TSRL_EX_DATA_GLOBAL* global = tsrl_lib_ctx_get_ex_data_global(ctx);
  global->ex_data_lock = CRYPTO_THREAD_lock_new();
  return global->ex_data_lock != nullptr;
}

// Takes no lock, so no other thread may be using the registry by now. Clearing the pointers leaves
// each class looking as if nothing had been registered.
void tsrl_crypto_cleanup_all_ex_data_int(TSRL_LIB_CTX* ctx) {
  TSRL_EX_DATA_GLOBAL* global = tsrl_lib_ctx_get_ex_data_global(ctx);
  for (auto& cls : global->ex_data) {
    TESSREL_sk_pop_free(cls.meth, free_record);
    cls.meth = nullptr;
  }
  CRYPTO_THREAD_lock_free(global->ex_data_lock);
  global->ex_data_lock = nullptr;
}

// Returns the new index, or -1 on failure. The list is created on the first registration: the
// reserved null entry goes in, then the record, so the count is 2 and the index returned is 1.
int tsrl_crypto_get_ex_new_index_ex(TSRL_LIB_CTX* ctx, int class_index, long argl, void* argp,
                                    CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                                    CRYPTO_EX_free* free_func, int priority) {
  TSRL_EX_DATA_GLOBAL* global = tsrl_lib_ctx_get_ex_data_global(ctx);
  ex_callbacks_st* ip = class_of(global, class_index);
  if (!ip) return -1;
  tsrl::WriteLock lk(global->ex_data_lock);
  if (!lk) return -1;
  int index = -1;
  if (!ip->meth) {
    // Index 0 of every class is reserved, so registered indexes start at 1.
    ip->meth = TESSREL_sk_new_null();
    if (!ip->meth || !TESSREL_sk_push(ip->meth, nullptr)) {
      // The reserved entry is null, so freeing the stack alone leaks no record.
      TESSREL_sk_free(ip->meth);
      ip->meth = nullptr;
      raise(ERR_R_CRYPTO_LIB, "tsrl_crypto_get_ex_new_index_ex");
      return -1;
    }
  }
  auto* a = static_cast<EX_CALLBACK*>(TSRL_malloc(sizeof(EX_CALLBACK)));
  if (a) {
    *a = EX_CALLBACK{argl, argp, priority, new_func, free_func, dup_func};
    // Pushing a null first makes room before the record is handed over. If the push fails, the
    // record still belongs to this function and is freed here; afterwards the set only fills an
    // existing slot.
    if (!TESSREL_sk_push(ip->meth, nullptr)) {
      raise(ERR_R_CRYPTO_LIB, "tsrl_crypto_get_ex_new_index_ex");
      TSRL_free(a);
    } else {
      index = TESSREL_sk_num(ip->meth) - 1;
      TESSREL_sk_set(ip->meth, index, a);
    }
  }
  return index;
}

// The record stays in place and only its callbacks are replaced. Removing it would shift later
// indexes that callers already hold, and would leave snapshots pointing at freed memory. Index 0
// holds no record, so giving it up returns 0.
int tsrl_crypto_free_ex_index_ex(TSRL_LIB_CTX* ctx, int class_index, int idx) {
  TSRL_EX_DATA_GLOBAL* global = tsrl_lib_ctx_get_ex_data_global(ctx);
  ex_callbacks_st* ip = class_of(global, class_index);
  if (!ip) return 0;
  tsrl::WriteLock lk(global->ex_data_lock);
  if (!lk) return 0;
  int ok = 0;
  if (idx >= 0 && idx < TESSREL_sk_num(ip->meth)) {
    if (auto* a = static_cast<EX_CALLBACK*>(TESSREL_sk_value(ip->meth, idx))) {
      a->new_func = dummy_new;
      a->dup_func = dummy_dup;
      a->free_func = dummy_free;
      ok = 1;
    }
  }
  return ok;
}

// Prepares ad for a new object and runs the class's new callbacks in index order. A slot vector
// already in ad is overwritten without being freed, so ad must be fresh or emptied by
// CRYPTO_free_ex_data. A bad class or failed lock leaves ad untouched.
int tsrl_crypto_new_ex_data_ex(TSRL_LIB_CTX* ctx, int class_index, void* obj, CRYPTO_EX_DATA* ad) {
  TSRL_EX_DATA_GLOBAL* global = tsrl_lib_ctx_get_ex_data_global(ctx);
  ex_callbacks_st* ip = class_of(global, class_index);
  if (!ip) return 0;
  tsrl::ReadLock lk(global->ex_data_lock);
  if (!lk) return 0;
  ad->ctx = ctx;
  ad->sk = nullptr;
  Snapshot records;
  bool taken = records.take(ip, INT32_MAX);
  // Released before the callbacks run, because one that registers or gives up an index needs the
  // write lock and would otherwise wait on its own thread.
  lk.unlock();
  if (!taken) return 0;
  for (int i = 0; i < records.size(); ++i) {
    EX_CALLBACK* a = records[i];
    if (a && a->new_func) {
      // Null until some callback stores a value, since the vector starts out absent; an earlier
      // callback may have filled this slot.
      void* ptr = CRYPTO_get_ex_data(ad, i);
      tsrl::bridge::call(a->new_func, obj, ptr, ad, i, a->argl, a->argp);
    }
  }
  return 1;
}

TSRL_LIB_CTX* tsrl_crypto_ex_data_get_lib_ctx(const CRYPTO_EX_DATA* ad) { return ad->ctx; }

extern "C" {

int CRYPTO_get_ex_new_index(int class_index, long argl, void* argp, CRYPTO_EX_new* new_func,
                            CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return tsrl_crypto_get_ex_new_index_ex(nullptr, class_index, argl, argp, new_func, dup_func,
                                         free_func, 0);
}

int CRYPTO_free_ex_index(int class_index, int idx) {
  return tsrl_crypto_free_ex_index_ex(nullptr, class_index, idx);
}

int CRYPTO_new_ex_data(int class_index, void* obj, CRYPTO_EX_DATA* ad) {
  if (ad == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl_crypto_new_ex_data_ex(nullptr, class_index, obj, ad);
}

// Copies slots from one object to another, letting each index's dup callback adjust its value. A
// source without a vector succeeds at once, before the class index is checked. If a callback
// returns 0, the slots copied so far stay in the destination.
int CRYPTO_dup_ex_data(int class_index, CRYPTO_EX_DATA* to, const CRYPTO_EX_DATA* from) {
  if (to == nullptr || from == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  to->ctx = from->ctx;
  if (!from->sk) return 1;
  TSRL_EX_DATA_GLOBAL* global = registry_of(from);
  ex_callbacks_st* ip = class_of(global, class_index);
  if (!ip) return 0;
  tsrl::ReadLock lk(global->ex_data_lock);
  if (!lk) return 0;
  Snapshot records;
  // Limited by the source's slots: five records and a two-slot source give two copies, so indexes
  // the source never reached get no dup call.
  bool taken = records.take(ip, TESSREL_sk_num(from->sk));
  lk.unlock();
  const int count = records.size();
  if (count == 0) return 1;
  if (!taken) return 0;
  // Make sure the destination has at least count slots.
  if (!CRYPTO_set_ex_data(to, count - 1, CRYPTO_get_ex_data(to, count - 1))) return 0;
  for (int i = 0; i < count; ++i) {
    void* value = CRYPTO_get_ex_data(from, i);
    EX_CALLBACK* a = records[i];
    // The callback receives the address of value and may replace it with its own copy. Without a
    // dup callback the pointer is copied as it is, and both objects then share what it points to.
    if (a && a->dup_func && !tsrl::bridge::call(a->dup_func, to, from, &value, i, a->argl, a->argp))
      return 0;
    // The slot already exists, so this store needs no allocation.
    CRYPTO_set_ex_data(to, i, value);
  }
  return 1;
}

// Runs the free callbacks, then releases the slot vector. The stored values are left to the
// callbacks, since only the vector itself is freed here.
void CRYPTO_free_ex_data(int class_index, void* obj, CRYPTO_EX_DATA* ad) {
  if (ad == nullptr) return;
  // Sorting moves records away from their positions, so each one carries the index its callback
  // must be told.
  struct Pair {
    EX_CALLBACK* cb;
    int index;
  };
  TSRL_EX_DATA_GLOBAL* global = registry_of(ad);
  ex_callbacks_st* ip = class_of(global, class_index);
  // A bad class passes a null lock, so the guard tests false and the callbacks are skipped, yet
  // the vector below is still freed.
  tsrl::ReadLock lk(ip != nullptr ? global->ex_data_lock : nullptr);
  if (lk) {
    const int n = TESSREL_sk_num(ip->meth);
    Pair local[kLocalRecords];
    Pair* pairs = n < kLocalRecords ? local : static_cast<Pair*>(TSRL_malloc(sizeof(Pair) * n));
    if (pairs) {
      for (int i = 0; i < n; ++i)
        pairs[i] = {static_cast<EX_CALLBACK*>(TESSREL_sk_value(ip->meth, i)), i};
    }
    lk.unlock();
    if (pairs) {
      // Highest priority first; indexes without a record last.
      std::stable_sort(pairs, pairs + std::max(n, 0), [](const Pair& x, const Pair& y) {
        // Two empty entries compare as equal, which keeps the ordering consistent for the sort.
        // With priorities 0, 5 and 0 at indexes 1 to 3 and nothing at 0, the order becomes 2, 1,
        // 3, 0.
        if (!x.cb || !y.cb) return x.cb && !y.cb;
        return x.cb->priority > y.cb->priority;
      });
      for (int i = 0; i < n; ++i) {
        EX_CALLBACK* a = pairs[i].cb;
        if (a && a->free_func) {
          void* ptr = CRYPTO_get_ex_data(ad, pairs[i].index);
          tsrl::bridge::call(a->free_func, obj, ptr, ad, pairs[i].index, a->argl, a->argp);
        }
      }
      if (pairs != local) TSRL_free(pairs);
    }
  }
  TESSREL_sk_free(ad->sk);
  ad->sk = nullptr;
  ad->ctx = nullptr;
}

// Fills a slot on demand, for instance when its index was registered after the object was created.
// A non-null slot is left alone. Otherwise the index's new callback runs outside the lock, and 1
// means that it ran, not that it stored a value.
int CRYPTO_alloc_ex_data(int class_index, void* obj, CRYPTO_EX_DATA* ad, int idx) {
  if (ad == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (CRYPTO_get_ex_data(ad, idx)) return 1;
  TSRL_EX_DATA_GLOBAL* global = registry_of(ad);
  ex_callbacks_st* ip = class_of(global, class_index);
  if (!ip) return 0;
  EX_CALLBACK* a;
  {
    tsrl::ReadLock lk(global->ex_data_lock);
    if (!lk) return 0;
    a = static_cast<EX_CALLBACK*>(TESSREL_sk_value(ip->meth, idx));
  }
  if (!a || !a->new_func) return 0;
  tsrl::bridge::call(a->new_func, obj, static_cast<void*>(nullptr), ad, idx, a->argl, a->argp);
  return 1;
}

int CRYPTO_set_ex_data(CRYPTO_EX_DATA* ad, int idx, void* val) {
  if (ad == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (!ad->sk && !(ad->sk = TESSREL_sk_new_null())) {
    raise(ERR_R_CRYPTO_LIB, "CRYPTO_set_ex_data");
    return 0;
  }
  // Pads with nulls up to idx: on an empty vector, index 3 adds four entries. If a push fails, the
  // padding already added stays and reads as null.
  for (int i = TESSREL_sk_num(ad->sk); i <= idx; ++i) {
    if (!TESSREL_sk_push(ad->sk, nullptr)) {
      raise(ERR_R_CRYPTO_LIB, "CRYPTO_set_ex_data");
      return 0;
    }
  }
  if (TESSREL_sk_set(ad->sk, idx, val) != val) {
    raise(ERR_R_PASSED_INVALID_ARGUMENT, "CRYPTO_set_ex_data");
    return 0;
  }
  return 1;
}

// Null stands both for a slot that does not exist and for a stored null, so callers cannot tell
// the two apart.
void* CRYPTO_get_ex_data(const CRYPTO_EX_DATA* ad, int idx) {
  if (!ad || !ad->sk || idx < 0 || idx >= TESSREL_sk_num(ad->sk)) return nullptr;
  return TESSREL_sk_value(ad->sk, idx);
}

}  // extern "C"
