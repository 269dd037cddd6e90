// Thread-stop handlers: per-task lists of handlers that free a module's per-task objects when
// the task stops using the library, plus a register of every task's list so that handlers of
// other tasks can be dropped.
#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/stack.h"

namespace {

struct THREAD_EVENT_HANDLER {
  const void* index;
  void* arg;
  TSRL_thread_stop_handler_fn handfn;
  THREAD_EVENT_HANDLER* next;
};
using Cell = THREAD_EVENT_HANDLER*;  // the head of one task's list

struct GLOBAL_TEVENT_REGISTER {
  TESSREL_STACK* skhands;
  CRYPTO_RWLOCK* lock;
};

struct ThreadStopState {
  CRYPTO_THREAD_LOCAL key;
  int32_t key_made;  // 0 stands for the key's "-1": before the base stage and after clean-up
  GLOBAL_TEVENT_REGISTER* glob;
  CRYPTO_ONCE glob_once;
  int32_t glob_result;
};
TSRL_OPENER_STATIC(ThreadStopState, g_tstop, ThreadStopState{});

int create_global_tevent_register() {
  ThreadStopState& s = *g_tstop;
  auto* g = static_cast<GLOBAL_TEVENT_REGISTER*>(TSRL_zalloc(sizeof(GLOBAL_TEVENT_REGISTER)));
  if (!g) return 0;
  g->skhands = TESSREL_sk_new_null();
  g->lock = CRYPTO_THREAD_lock_new();
  if (!g->skhands || !g->lock) {
    TESSREL_sk_free(g->skhands);
    CRYPTO_THREAD_lock_free(g->lock);
    TSRL_free(g);
    return 0;
  }
  s.glob = g;
  s.glob_result = 1;
  return 1;
}

// A register that could not be made is tried again on the next need: otherwise one refused
// allocation would keep every later per-task object (a task's random generators) from being made.
// After the clean-up the pointer is null and stays so.
GLOBAL_TEVENT_REGISTER* get_global_tevent_register() {
  ThreadStopState& s = *g_tstop;
  if (!tsrl_run_once_until_done(&s.glob_once, create_global_tevent_register)) return nullptr;
  return s.glob;
}

Cell* init_get_thread_local(bool alloc, bool keep) {
  ThreadStopState& s = *g_tstop;
  auto* cell = static_cast<Cell*>(CRYPTO_THREAD_get_local(&s.key));
  if (alloc) {
    if (!cell) {
      // A refused allocation records an error, and setting up the task's error queue registers
      // a stop handler of its own through here: the new cell goes into the register first and
      // becomes the task's only once it is listed, so that such a nested call never adds a
      // handler to a cell this call may still drop.
      GLOBAL_TEVENT_REGISTER* g = get_global_tevent_register();
      if (!g) return nullptr;
      cell = static_cast<Cell*>(TSRL_zalloc(sizeof(Cell)));
      if (!cell) return nullptr;
      {
        tsrl::WriteLock lk(g->lock);
        if (!lk || TESSREL_sk_push(g->skhands, cell) == 0) {
          TSRL_free(cell);
          return nullptr;
        }
      }
      if (CRYPTO_THREAD_get_local(&s.key) != nullptr || !CRYPTO_THREAD_set_local(&s.key, cell)) {
        {
          tsrl::WriteLock lk(g->lock);
          TESSREL_sk_delete_ptr(g->skhands, cell);
        }
        TSRL_free(cell);
        // A nested call may have made the task's cell meanwhile.
        return static_cast<Cell*>(CRYPTO_THREAD_get_local(&s.key));
      }
    }
  } else if (!keep) {
    CRYPTO_THREAD_set_local(&s.key, nullptr);
  }
  return cell;
}

// Runs and unlinks the handlers of one list, all of them or those whose argument is arg.
void init_thread_stop(void* arg, Cell* hands) {
  if (!hands) return;
  GLOBAL_TEVENT_REGISTER* g = get_global_tevent_register();
  if (!g) return;
  tsrl::WriteLock lk(g->lock);
  if (!lk) return;
  THREAD_EVENT_HANDLER** link = hands;
  while (THREAD_EVENT_HANDLER* h = *link) {
    if (arg && h->arg != arg) {
      link = &h->next;
      continue;
    }
    tsrl::bridge::call(h->handfn, h->arg);
    *link = h->next;
    TSRL_free(h);
  }
}

void init_thread_remove_handlers(Cell* hands) {
  GLOBAL_TEVENT_REGISTER* g = get_global_tevent_register();
  if (!g) return;
  tsrl::WriteLock lk(g->lock);
  if (!lk) return;
  TESSREL_sk_delete_ptr(g->skhands, hands);
}

int init_thread_deregister(const void* index, bool all) {
  ThreadStopState& s = *g_tstop;
  GLOBAL_TEVENT_REGISTER* g = get_global_tevent_register();
  if (!g) return 0;
  if (all) s.glob = nullptr;  // nothing can be registered afterwards
  tsrl::WriteLock lk(all ? nullptr : g->lock);
  if (!all && !lk) return 0;
  int ok = 1;
  for (int i = 0; i < TESSREL_sk_num(g->skhands); ++i) {
    auto* hands = static_cast<Cell*>(TESSREL_sk_value(g->skhands, i));
    if (!hands) {
      ok = 0;
      break;
    }
    THREAD_EVENT_HANDLER** link = hands;
    while (THREAD_EVENT_HANDLER* h = *link) {
      if (all || h->index == index) {
        *link = h->next;
        TSRL_free(h);
      } else {
        link = &h->next;
      }
    }
    if (all) TSRL_free(hands);
  }
  if (all) {
    CRYPTO_THREAD_lock_free(g->lock);
    TESSREL_sk_free(g->skhands);
    TSRL_free(g);
    s.glob_result = 0;
  }
  return ok;
}

}  // namespace

int tsrl_init_thread() {
  ThreadStopState& s = *g_tstop;
  if (!CRYPTO_THREAD_init_local(&s.key, nullptr)) return 0;
  s.key_made = 1;
  return 1;
}

int tsrl_init_thread_start(const void* index, void* arg, TSRL_thread_stop_handler_fn handfn) {
  if (!g_tstop->key_made) return 0;
  Cell* hands = init_get_thread_local(true, false);
  if (!hands) return 0;
  auto* h = static_cast<THREAD_EVENT_HANDLER*>(TSRL_malloc(sizeof(THREAD_EVENT_HANDLER)));
  if (!h) return 0;
  *h = THREAD_EVENT_HANDLER{index, arg, handfn, *hands};
  *hands = h;
  return 1;
}

int tsrl_init_thread_deregister(void* index) { return init_thread_deregister(index, false); }

void tsrl_ctx_thread_stop(TSRL_LIB_CTX* ctx) {
  if (!g_tstop->key_made) return;
  init_thread_stop(ctx, init_get_thread_local(false, true));
}

void tsrl_cleanup_thread() {
  ThreadStopState& s = *g_tstop;
  if (s.glob_result) init_thread_deregister(nullptr, true);
  if (s.key_made) CRYPTO_THREAD_cleanup_local(&s.key);
  s.key_made = 0;
}

extern "C" {

void TESSREL_thread_stop() {
  if (!g_tstop->key_made) return;
  Cell* hands = init_get_thread_local(false, false);
  if (!hands) return;
  init_thread_stop(nullptr, hands);
  init_thread_remove_handlers(hands);
  TSRL_free(hands);
}

void TESSREL_thread_stop_ex(TSRL_LIB_CTX* ctx) {
  tsrl_ctx_thread_stop(tsrl_lib_ctx_get_concrete(ctx));
}

}  // extern "C"
