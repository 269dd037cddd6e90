// The engine algorithm tables: per algorithm class a hash table of piles, one per NID, each with
// the engines registered for it and the default chosen among them.
#include "internal/engine.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/err.h"
#include "tessrel/lhash.h"

struct ENGINE_TABLE;

namespace {

struct ENGINE_PILE {
  int nid;
  TESSREL_STACK* sk;  // registered engines, in order of registration; no references held
  ENGINE* funct;      // the default, holding one functional reference
  int uptodate;
};

unsigned long engine_pile_hash(const void* p) {
  return static_cast<unsigned long>(static_cast<const ENGINE_PILE*>(p)->nid);
}

int engine_pile_cmp(const void* a, const void* b) {
  return static_cast<const ENGINE_PILE*>(a)->nid - static_cast<const ENGINE_PILE*>(b)->nid;
}

TESSREL_LHASH* as_lhash(ENGINE_TABLE* t) { return reinterpret_cast<TESSREL_LHASH*>(t); }

ENGINE_PILE* pile_find(ENGINE_TABLE* t, int nid) {
  ENGINE_PILE key{};
  key.nid = nid;
  return static_cast<ENGINE_PILE*>(TESSREL_LH_retrieve(as_lhash(t), &key));
}

// Removes every occurrence of an engine from a pile, and releases it as the pile's default.
void pile_unregister(void* p, void* arg) {
  auto* pile = static_cast<ENGINE_PILE*>(p);
  auto* e = static_cast<ENGINE*>(arg);
  int n;
  while ((n = TESSREL_sk_find(pile->sk, e)) >= 0) {
    TESSREL_sk_delete(pile->sk, n);
    pile->uptodate = 0;
  }
  if (pile->funct == e) {
    (void)engine_unlocked_finish(e, 0);
    pile->funct = nullptr;
  }
}

void pile_free(void* p) {
  auto* pile = static_cast<ENGINE_PILE*>(p);
  TESSREL_sk_free(pile->sk);
  if (pile->funct != nullptr) (void)engine_unlocked_finish(pile->funct, 0);
  TSRL_free(pile);
}

struct DoallArg {
  engine_table_doall_cb cb;
  void* arg;
};

void doall_one(void* p, void* arg) {
  auto* pile = static_cast<ENGINE_PILE*>(p);
  auto* d = static_cast<DoallArg*>(arg);
  d->cb(pile->nid, pile->sk, pile->funct, d->arg);
}

}  // namespace

int engine_table_register(ENGINE_TABLE** table, ENGINE_CLEANUP_CB cleanup, ENGINE* e,
                          const int* nids, int num_nids, int setdefault) {
  tsrl::WriteLock lk(engine_lock_init());
  if (!lk) return 0;
  if (*table == nullptr) {
    TESSREL_LHASH* lh = TESSREL_LH_new(engine_pile_hash, engine_pile_cmp);
    if (lh == nullptr) return 0;
    *table = reinterpret_cast<ENGINE_TABLE*>(lh);
    if (!engine_cleanup_add_first(cleanup)) {
      TESSREL_LH_free(lh);
      *table = nullptr;
      return 0;
    }
  }
  for (int i = 0; i < num_nids; i++) {
    const int nid = nids[i];
    ENGINE_PILE* pile = pile_find(*table, nid);
    if (pile == nullptr) {
      pile = static_cast<ENGINE_PILE*>(TSRL_zalloc(sizeof(ENGINE_PILE)));
      if (pile == nullptr) return 0;
      pile->sk = TESSREL_sk_new_null();
      if (pile->sk == nullptr) {
        TSRL_free(pile);
        return 0;
      }
      pile->nid = nid;
      pile->uptodate = 1;
      (void)TESSREL_LH_insert(as_lhash(*table), pile);
      if (pile_find(*table, nid) != pile) {
        TESSREL_sk_free(pile->sk);
        TSRL_free(pile);
        return 0;
      }
    }
    // A second registration moves the engine to the end of the pile.
    (void)TESSREL_sk_delete_ptr(pile->sk, e);
    if (TESSREL_sk_push(pile->sk, e) <= 0) return 0;
    pile->uptodate = 0;
    if (setdefault) {
      if (!engine_unlocked_init(e)) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INIT_FAILED);
      if (pile->funct != nullptr) (void)engine_unlocked_finish(pile->funct, 0);
      pile->funct = e;
      pile->uptodate = 1;
    }
  }
  return 1;
}

int engine_table_unregister(ENGINE_TABLE** table, ENGINE* e) {
  tsrl::WriteLock lk(engine_lock_init());
  if (!lk) return 0;
  if (*table != nullptr) TESSREL_LH_doall_arg(as_lhash(*table), pile_unregister, e);
  return 1;
}

void engine_table_cleanup(ENGINE_TABLE** table) {
  tsrl::WriteLock lk(engine_lock());
  if (!lk) return;
  if (*table != nullptr) {
    TESSREL_LH_doall(as_lhash(*table), pile_free);
    TESSREL_LH_free(as_lhash(*table));
    *table = nullptr;
  }
}

ENGINE* tsrl_engine_table_select(ENGINE_TABLE** table, int nid, const char* /*f*/, int /*l*/) {
  // The configuration file may register engines first.
  if (!TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr)) return nullptr;
  if (*table == nullptr) return nullptr;
  CRYPTO_RWLOCK* lock = engine_lock();
  tsrl::WriteLock lk(lock);
  if (!lk) return nullptr;
  ERR_set_mark();
  ENGINE* ret = nullptr;
  ENGINE_PILE* pile = *table != nullptr ? pile_find(*table, nid) : nullptr;
  if (pile != nullptr) {
    if (pile->funct != nullptr && engine_unlocked_init(pile->funct)) {
      ret = pile->funct;
    } else if (!pile->uptodate) {
      const unsigned int flags = ENGINE_get_table_flags();
      for (int i = 0; i < TESSREL_sk_num(pile->sk); i++) {
        auto* e = static_cast<ENGINE*>(TESSREL_sk_value(pile->sk, i));
        const bool try_it = e->funct_ref > 0 || !(flags & ENGINE_TABLE_FLAG_NOINIT);
        if (!try_it || !engine_unlocked_init(e)) continue;
        if (pile->funct != e && engine_unlocked_init(e)) {
          if (pile->funct != nullptr) (void)engine_unlocked_finish(pile->funct, 0);
          pile->funct = e;
        }
        ret = e;
        break;
      }
    }
    pile->uptodate = 1;
  }
  lk.unlock();
  ERR_pop_to_mark();
  return ret;
}

void engine_table_doall(ENGINE_TABLE* table, engine_table_doall_cb cb, void* arg) {
  if (table == nullptr) return;
  DoallArg d{cb, arg};
  TESSREL_LH_doall_arg(as_lhash(table), doall_one, &d);
}
