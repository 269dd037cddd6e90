// Application store loaders: made and filled by the application, and the opener's registry of
// them by scheme (byte-wise, so schemes are case-sensitive here), which does not own them.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/store.h"
#include "internal/threads.h"
#include "tessrel/o_str.h"

namespace {

// Keeps a list of store loaders and finds them by scheme string. Registry operations get the lock
// through registry_lock, which makes it on first use, have ensure_table make the list, then search
// or copy it while holding the lock. An application allocates a loader, fills in its handlers with
// the setters and registers it; lookups return that same object, and unregistering hands it back.
struct Registry {
  CRYPTO_ONCE once;
  int32_t lock_ready;
  CRYPTO_RWLOCK* lock;
  TESSREL_STACK* loaders;  // of TSRL_STORE_LOADER, borrowed
};
TSRL_OPENER_STATIC(Registry, g_registry, Registry{CRYPTO_ONCE_STATIC_INIT, 0, nullptr, nullptr});

// A zero result makes tsrl_run_once_until_done set the flag back to 0, so the next caller tries
// again.
int init_lock() {
  Registry& r = *g_registry;
  r.lock = CRYPTO_THREAD_lock_new();
  return r.lock != nullptr;
}

// The registry's lock, made once; null with "CRYPTO lib" when it cannot be made.
CRYPTO_RWLOCK* registry_lock() {
  if (!tsrl_run_once_until_done(&g_registry->once, init_lock))
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, ERR_R_CRYPTO_LIB);
  return g_registry->lock;
}

// Call with the registry lock held. Lookups may create the list under ReadLock because
// CRYPTO_THREAD_read_lock takes the same exclusive mutex as the write side; with a shared lock two
// tasks could each create one.
bool ensure_table() {
  Registry& r = *g_registry;
  return r.loaders != nullptr || (r.loaders = TESSREL_sk_new_null()) != nullptr;
}

// Needs the lock held and the list made. The index holds only until the lock is released, since
// another task may then delete an entry.
int find_index(const char* scheme) {
  const int n = TESSREL_sk_num(g_registry->loaders);
  for (int i = 0; i < n; ++i) {
    auto* l = static_cast<const TSRL_STORE_LOADER*>(TESSREL_sk_value(g_registry->loaders, i));
    if (std::strcmp(l->scheme, scheme) == 0) return i;
  }
  return -1;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986 section 3.1: a letter, then letters, digits, '+', '-' and '.'.
bool scheme_ok(const char* s) {
  if (*s == '\0') return true;
  // For example "a1+b" passes, "1a" fails here on its first character, and "a_b" fails in the loop
  // at the underscore.
  if (!is_alpha(*s)) return false;
  for (++s; *s != '\0'; ++s)
    if (!is_alpha(*s) && !is_digit(*s) && *s != '+' && *s != '-' && *s != '.') return false;
  return true;
}

}  // namespace

int tsrl_store_register_loader_int(TSRL_STORE_LOADER* loader) {
  if (loader == nullptr || loader->scheme == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_PASSED_NULL_PARAMETER);
  if (!scheme_ok(loader->scheme))
    return TSRL_FAIL_DATA(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_INVALID_SCHEME, "scheme=%s",
                          loader->scheme);
  // These five handlers are required; open_ex, attach, ctrl, expect and find may stay null.
  if (loader->open == nullptr || loader->load == nullptr || loader->eof == nullptr ||
      loader->error == nullptr || loader->closefn == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_LOADER_INCOMPLETE);
  // One lock spans the search and the push, so two tasks registering the same scheme cannot both
  // miss it and add it twice.
  tsrl::WriteLock lk(registry_lock());
  if (!lk || !ensure_table()) return 0;
  // A loader already there for the scheme is replaced and left to its owner.
  const int i = find_index(loader->scheme);
  if (i >= 0) {
    (void)TESSREL_sk_set(g_registry->loaders, i, loader);
    return 1;
  }
  return TESSREL_sk_push(g_registry->loaders, loader) > 0;
}

// The lock covers the search alone. The result is borrowed and used after release, so the owner
// must keep the loader allocated until its users are done.
const TSRL_STORE_LOADER* tsrl_store_get0_loader_int(const char* scheme) {
  tsrl::ReadLock lk(registry_lock());
  if (!lk) return nullptr;
  if (!ensure_table()) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, ERR_R_INTERNAL_ERROR);
  // A null scheme skips strcmp and ends in the same error as an unknown one.
  const int i = scheme != nullptr ? find_index(scheme) : -1;
  if (i < 0)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_UNREGISTERED_SCHEME,
                          "scheme=%s", scheme != nullptr ? scheme : "<null>");
  return static_cast<const TSRL_STORE_LOADER*>(TESSREL_sk_value(g_registry->loaders, i));
}

TSRL_STORE_LOADER* tsrl_store_unregister_loader_int(const char* scheme) {
  tsrl::WriteLock lk(registry_lock());
  if (!lk) return nullptr;
  if (!ensure_table()) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, ERR_R_INTERNAL_ERROR);
  const int i = scheme != nullptr ? find_index(scheme) : -1;
  if (i < 0)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_UNREGISTERED_SCHEME,
                          "scheme=%s", scheme != nullptr ? scheme : "<null>");
  // Removes the pointer without freeing the loader, which the caller gets back.
  return static_cast<TSRL_STORE_LOADER*>(TESSREL_sk_delete(g_registry->loaders, i));
}

// Takes no lock, so no other task may be using the registry. The loaders themselves are not freed.
void tsrl_store_destroy_loaders_int() {
  Registry& r = *g_registry;
  TESSREL_sk_free(r.loaders);
  r.loaders = nullptr;
  CRYPTO_THREAD_lock_free(r.lock);
  r.lock = nullptr;
  // Left at done, the flag would make registry_lock return the null just stored instead of making
  // a new lock.
  r.once = CRYPTO_ONCE_STATIC_INIT;
}

void tsrl_store_cleanup_int() { tsrl_store_destroy_loaders_int(); }

extern "C" {

TSRL_STORE_LOADER* TSRL_STORE_LOADER_new(ENGINE* e, const char* scheme) {
  if (scheme == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_INVALID_SCHEME);
  // Zeroed memory leaves the handlers null, which is how registration detects one that was never
  // set.
  auto* l = static_cast<TSRL_STORE_LOADER*>(TSRL_zalloc(sizeof(TSRL_STORE_LOADER)));
  if (l == nullptr) return nullptr;
  l->engine = e;
  // The pointer is kept, not a copy, so the string must outlive the loader.
  l->scheme = scheme;
  return l;
}

const ENGINE* TSRL_STORE_LOADER_get0_engine(const TSRL_STORE_LOADER* loader) {
  return loader->engine;
}
const char* TSRL_STORE_LOADER_get0_scheme(const TSRL_STORE_LOADER* loader) {
  return loader->scheme;
}

// The setters write without the registry lock, so fill in a loader before registering it, while no
// other task can see it.
int TSRL_STORE_LOADER_set_open(TSRL_STORE_LOADER* l, TSRL_STORE_open_fn f) {
  l->open = f;
  return 1;
}
int TSRL_STORE_LOADER_set_open_ex(TSRL_STORE_LOADER* l, TSRL_STORE_open_ex_fn f) {
  l->open_ex = f;
  return 1;
}
int TSRL_STORE_LOADER_set_attach(TSRL_STORE_LOADER* l, TSRL_STORE_attach_fn f) {
  l->attach = f;
  return 1;
}
int TSRL_STORE_LOADER_set_ctrl(TSRL_STORE_LOADER* l, TSRL_STORE_ctrl_fn f) {
  l->ctrl = f;
  return 1;
}
int TSRL_STORE_LOADER_set_expect(TSRL_STORE_LOADER* l, TSRL_STORE_expect_fn f) {
  l->expect = f;
  return 1;
}
int TSRL_STORE_LOADER_set_find(TSRL_STORE_LOADER* l, TSRL_STORE_find_fn f) {
  l->find = f;
  return 1;
}
int TSRL_STORE_LOADER_set_load(TSRL_STORE_LOADER* l, TSRL_STORE_load_fn f) {
  l->load = f;
  return 1;
}
int TSRL_STORE_LOADER_set_eof(TSRL_STORE_LOADER* l, TSRL_STORE_eof_fn f) {
  l->eof = f;
  return 1;
}
int TSRL_STORE_LOADER_set_error(TSRL_STORE_LOADER* l, TSRL_STORE_error_fn f) {
  l->error = f;
  return 1;
}
int TSRL_STORE_LOADER_set_close(TSRL_STORE_LOADER* l, TSRL_STORE_close_fn f) {
  l->closefn = f;
  return 1;
}

int TSRL_STORE_register_loader(TSRL_STORE_LOADER* loader) {
  return tsrl_store_register_loader_int(loader);
}

TSRL_STORE_LOADER* TSRL_STORE_unregister_loader(const char* scheme) {
  return tsrl_store_unregister_loader_int(scheme);
}

// The walk runs over a copy taken under the lock, so that the function may register and
// unregister loaders, and other tasks may too, while it runs.
int TSRL_STORE_do_all_loaders(void (*do_function)(const TSRL_STORE_LOADER*, void*), void* do_arg) {
  TESSREL_STACK* snapshot = nullptr;
  {
    tsrl::ReadLock lk(registry_lock());
    if (!lk || !ensure_table()) return 0;
    // This copies the pointers, not the loaders. One unregistered during the walk may still be
    // passed to the function, so it must not be freed before the walk ends.
    if ((snapshot = TESSREL_sk_dup(g_registry->loaders)) == nullptr) return 0;
  }
  const int n = TESSREL_sk_num(snapshot);
  for (int i = 0; i < n; ++i)
    do_function(static_cast<const TSRL_STORE_LOADER*>(TESSREL_sk_value(snapshot, i)), do_arg);
  TESSREL_sk_free(snapshot);
  return 1;
}

}  // extern "C"
