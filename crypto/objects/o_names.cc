// The name registry: values by name and type, with aliases.
#include <cstdlib>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/lhash.h"
#include "internal/mem.h"
#include "internal/objects.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/lhash.h"
#include "tessrel/o_str.h"
#include "tessrel/stack.h"

namespace {

// Entries sit in one hash table keyed by type and name, and a stack indexed by type supplies each
// type's hash, comparison and release functions. OBJ_NAME_init builds the table and its lock on
// first use; lookups then take the read lock, and additions and removals the write lock. Walks
// copy the matching entries first and call back from the copy. The table stores the callers' name
// and data pointers, not copies, so the strings must outlive their entries. OBJ_NAME_cleanup with
// a negative type takes everything down and resets the state for another start.
struct NAME_FUNCS {
  unsigned long (*hash_func)(const char*);
  int (*cmp_func)(const char*, const char*);
  void (*free_func)(const char*, int, const char*);
};

// An alias chain is followed at most this many steps.
constexpr int kMaxAliasSteps = 10;

struct NamesState {
  // names owns the OBJ_NAME records. funcs stays null until the first OBJ_NAME_new_index, and
  // new_type is the next number that call hands out.
  TESSREL_LHASH* names;
  TESSREL_STACK* funcs;
  CRYPTO_RWLOCK* lock;
  CRYPTO_ONCE once;
  int new_type;
};

TSRL_OPENER_STATIC(NamesState, g_names,
                   NamesState{nullptr, nullptr, nullptr, CRYPTO_ONCE_STATIC_INIT,
                              OBJ_NAME_TYPE_NUM});

// Null means that no functions are recorded for the type, and callers then fall back to
// case-insensitive names and no release function.
const NAME_FUNCS* funcs_of(int type) {
  TESSREL_STACK* st = g_names->funcs;
  if (st == nullptr || type < 0 || type >= TESSREL_sk_num(st)) return nullptr;
  return static_cast<const NAME_FUNCS*>(TESSREL_sk_value(st, type));
}

// Must agree with obj_name_cmp: names that a type's cmp_func calls equal need equal values from
// its hash_func, or lookups miss them.
unsigned long obj_name_hash(const void* p) {
  const auto* a = static_cast<const OBJ_NAME*>(p);
  const NAME_FUNCS* f = funcs_of(a->type);
  const unsigned long ret = f != nullptr ? f->hash_func(a->name) : tsrl_lh_strcasehash(a->name);
  return ret ^ static_cast<unsigned long>(a->type);
}

int obj_name_cmp(const void* pa, const void* pb) {
  const auto* a = static_cast<const OBJ_NAME*>(pa);
  const auto* b = static_cast<const OBJ_NAME*>(pb);
  // Types are compared first, so a cmp_func only sees two names of its own type. The alias flag is
  // no part of the key.
  if (a->type != b->type) return a->type - b->type;
  const NAME_FUNCS* f = funcs_of(a->type);
  return f != nullptr ? f->cmp_func(a->name, b->name) : TESSREL_strcasecmp(a->name, b->name);
}

// A refused allocation leaves the registry unmade, and the next call makes it again.
int do_names_init() {
  NamesState& s = *g_names;
  s.lock = CRYPTO_THREAD_lock_new();
  if (s.lock == nullptr) return 0;
  s.names = TESSREL_LH_new(obj_name_hash, obj_name_cmp);
  if (s.names == nullptr) {
    CRYPTO_THREAD_lock_free(s.lock);
    s.lock = nullptr;
    return 0;
  }
  return 1;
}

// Releases an entry already out of the table. Both callers hold the write lock, so a free_func
// must not call back into the registry.
void free_entry_value(OBJ_NAME* ret) {
  const NAME_FUNCS* f = funcs_of(ret->type);
  if (f != nullptr && f->free_func != nullptr) f->free_func(ret->name, ret->type, ret->data);
  TSRL_free(ret);
}

// Copies the entries of one type (every entry for a negative type) under the read lock, so
// that walks see a consistent table and their callbacks run without the lock.
struct Snapshot {
  OBJ_NAME* items = nullptr;
  unsigned long cap = 0;
  int n = 0;
  ~Snapshot() { TSRL_free(items); }
};

struct CollectArg {
  Snapshot* snap;
  int type;
};

void collect(void* p, void* arg) {
  auto* name = static_cast<OBJ_NAME*>(p);
  auto* c = static_cast<CollectArg*>(arg);
  // Copies the record but not its strings. The array cannot overflow, since take_snapshot has
  // checked the capacity under the same lock.
  if (c->type < 0 || name->type == c->type) c->snap->items[c->snap->n++] = *name;
}

// The copy is allocated with the lock released: a refused allocation records an error, and
// setting up the task's error queue takes the run-once lock, which an initialisation stage
// holds while it adds names. Entries added meanwhile make the walk allocate again.
bool take_snapshot(int type, Snapshot& snap) {
  NamesState& s = *g_names;
  if (s.names == nullptr || s.lock == nullptr) return false;
  for (;;) {
    unsigned long num = 0;
    {
      tsrl::ReadLock lk(s.lock);
      if (!lk) return false;
      num = TESSREL_LH_num_items(s.names);
      if (num == 0) return true;
      // The first pass has cap 0 and only learns the size. If 3 entries were counted and 5 are
      // there on the second pass, the array is allocated again for 5.
      if (num <= snap.cap) {
        CollectArg c{&snap, type};
        TESSREL_LH_doall_arg(s.names, collect, &c);
        return true;
      }
    }
    TSRL_free(snap.items);
    snap.cap = 0;
    snap.items = static_cast<OBJ_NAME*>(TSRL_malloc(sizeof(OBJ_NAME) * num));
    if (snap.items == nullptr) return false;
    snap.cap = num;
  }
}

// Case-sensitive, unlike the default lookup, so upper case sorts before lower case.
int name_strcmp(const void* a, const void* b) {
  return strcmp(static_cast<const OBJ_NAME*>(a)->name, static_cast<const OBJ_NAME*>(b)->name);
}

void free_funcs(void* p) { TSRL_free(p); }

}  // namespace

// The base initialisation first, so that the library cleanup that frees the registry is armed.
extern "C" int OBJ_NAME_init(void) {
  return TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr) &&
         tsrl_run_once_until_done(&g_names->once, do_names_init);
}

extern "C" int OBJ_NAME_new_index(unsigned long (*hash_func)(const char*),
                                  int (*cmp_func)(const char*, const char*),
                                  void (*free_func)(const char*, int, const char*)) {
  if (!OBJ_NAME_init()) return 0;
  NamesState& s = *g_names;
  tsrl::WriteLock lk(s.lock);
  if (!lk) return 0;
  if (s.funcs == nullptr && (s.funcs = TESSREL_sk_new_null()) == nullptr) return 0;
  // The number is used up even if a later step fails. The loop below then fills the gap on the
  // next call, as it does for the built-in types on the first.
  const int ret = s.new_type++;
  for (int i = TESSREL_sk_num(s.funcs); i <= ret; ++i) {
    auto* f = static_cast<NAME_FUNCS*>(TSRL_zalloc(sizeof(NAME_FUNCS)));
    if (f == nullptr) return 0;
    // Defaults go in first, so null arguments keep them and a recorded type always has a hash and
    // a comparison.
    f->hash_func = tsrl_lh_strcasehash;
    f->cmp_func = TESSREL_strcasecmp;
    if (!TESSREL_sk_push(s.funcs, f)) {
      TSRL_free(f);
      return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_CRYPTO_LIB);
    }
  }
  auto* f = static_cast<NAME_FUNCS*>(TESSREL_sk_value(s.funcs, ret));
  if (hash_func != nullptr) f->hash_func = hash_func;
  if (cmp_func != nullptr) f->cmp_func = cmp_func;
  if (free_func != nullptr) f->free_func = free_func;
  return ret;
}

// With the alias flag in type, returns an alias's own data, the name it points to; without it,
// follows the chain to a real entry. The pointer is the stored one and stays the registry's.
extern "C" const char* OBJ_NAME_get(const char* name, int type) {
  if (name == nullptr) return nullptr;
  if (!OBJ_NAME_init()) return nullptr;
  tsrl::ReadLock lk(g_names->lock);
  if (!lk) return nullptr;
  const int alias = type & OBJ_NAME_ALIAS;
  OBJ_NAME on{};
  on.name = name;
  on.type = type & ~OBJ_NAME_ALIAS;
  for (int steps = 0;; ++steps) {
    const auto* ret = static_cast<const OBJ_NAME*>(TESSREL_LH_retrieve(g_names->names, &on));
    if (ret == nullptr) return nullptr;
    if (ret->alias && !alias) {
      // Ten steps are followed, and an alias found after them gives null, so a cycle such as a to
      // b to a ends.
      if (steps == kMaxAliasSteps) return nullptr;
      on.name = ret->data;
    } else {
      return ret->data;
    }
  }
}

// For an alias, data is the target's name. An existing entry with the same name and type is
// replaced and released, whether or not it is an alias.
extern "C" int OBJ_NAME_add(const char* name, int type, const char* data) {
  if (!OBJ_NAME_init()) return 0;
  const int alias = type & OBJ_NAME_ALIAS;
  type &= ~OBJ_NAME_ALIAS;
  auto* onp = static_cast<OBJ_NAME*>(TSRL_malloc(sizeof(OBJ_NAME)));
  if (onp == nullptr) return 0;
  onp->name = name;
  onp->alias = alias;
  onp->type = type;
  onp->data = data;
  tsrl::WriteLock lk(g_names->lock);
  if (!lk) {
    TSRL_free(onp);
    return 0;
  }
  auto* ret = static_cast<OBJ_NAME*>(TESSREL_LH_insert(g_names->names, onp));
  if (ret != nullptr) {
    free_entry_value(ret);
  } else if (TESSREL_LH_error(g_names->names)) {
    TSRL_free(onp);
    return 0;
  }
  return 1;
}

namespace {

// Without the initialisation, which the clean-up (once it has begun) would refuse.
int remove_name(const char* name, int type) {
  tsrl::WriteLock lk(g_names->lock);
  if (!lk) return 0;
  OBJ_NAME on{};
  on.name = name;
  on.type = type & ~OBJ_NAME_ALIAS;
  auto* ret = static_cast<OBJ_NAME*>(TESSREL_LH_delete(g_names->names, &on));
  if (ret == nullptr) return 0;
  free_entry_value(ret);
  return 1;
}

}  // namespace

extern "C" int OBJ_NAME_remove(const char* name, int type) {
  return OBJ_NAME_init() && remove_name(name, type);
}

extern "C" void OBJ_NAME_do_all(int type, void (*fn)(const OBJ_NAME*, void* arg), void* arg) {
  Snapshot snap;
  // A negative type would select every entry in take_snapshot, so it is turned away here. The
  // records passed to fn are freed on return, so fn must not keep their addresses.
  if (type < 0 || !take_snapshot(type, snap)) return;
  for (int i = 0; i < snap.n; ++i) fn(&snap.items[i], arg);
}

extern "C" void OBJ_NAME_do_all_sorted(int type, void (*fn)(const OBJ_NAME*, void* arg),
                                       void* arg) {
  Snapshot snap;
  if (type < 0 || !take_snapshot(type, snap)) return;
  if (snap.n > 1) qsort(snap.items, static_cast<size_t>(snap.n), sizeof(OBJ_NAME), name_strcmp);
  for (int i = 0; i < snap.n; ++i) fn(&snap.items[i], arg);
}

extern "C" void OBJ_NAME_cleanup(int type) {
  NamesState& s = *g_names;
  if (s.names == nullptr) return;
  const unsigned long down_load = TESSREL_LH_get_down_load(s.names);
  // A down load of 0 stops the table from contracting while names are removed.
  TESSREL_LH_set_down_load(s.names, 0);
  {
    Snapshot snap;
    if (take_snapshot(type, snap))
      for (int i = 0; i < snap.n; ++i) (void)remove_name(snap.items[i].name, snap.items[i].type);
  }
  if (type >= 0) {
    TESSREL_LH_set_down_load(s.names, down_load);
    return;
  }
  // The removals come before this, because hashing and releasing entries need the function stack
  // and the lock. No lock is held from here on, so no other thread may be using the registry.
  TESSREL_LH_free(s.names);
  TESSREL_sk_pop_free(s.funcs, free_funcs);
  CRYPTO_THREAD_lock_free(s.lock);
  s.names = nullptr;
  s.funcs = nullptr;
  s.lock = nullptr;
  // Resetting the once lets the next OBJ_NAME_init build a new registry. Type numbers handed out
  // earlier are void after this and must be requested again.
  s.once = CRYPTO_ONCE_STATIC_INIT;
  s.new_type = OBJ_NAME_TYPE_NUM;
}
