/*
 * Implements a fake provider that serves fixed algorithm tables and counts what the core does with
 * it. Init records its arguments in g_rec, then hands back a dispatch table and a heap ProvCtx
 * that teardown later frees. Tests steer the callbacks through flags in the same g_rec, so a flag
 * such as fail_init has to be set before the call that reads it.
 */
#include "test_provider.h"

#include <mutex>

#include "tessrel/params.h"

namespace fetchtest {

Recorder g_rec;

namespace {

// Implementations are never called by the core; a table only has to exist.
void no_op() {}
const TSRL_DISPATCH kImpl[] = {{1, no_op}, {0, nullptr}};

const TSRL_ALGORITHM kDigests[] = {
    {"TEST-SHA:TEST-SHA-1:1.2.3.4.5", "provider=test,fips=yes", kImpl, nullptr},
    {"TEST-MD", "provider=test", kImpl, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kCiphers[] = {
    {"TEST-AES:TAES", "provider=test", kImpl, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
// A table whose first record has no names.
const TSRL_ALGORITHM kEmpty[] = {{nullptr, nullptr, nullptr, nullptr}};

std::mutex g_rec_lock;  // queries may come from several tasks at once

const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  {
    std::lock_guard<std::mutex> guard(g_rec_lock);
    g_rec.queried.push_back(operation_id);
  }
  *no_store = g_rec.no_store;
  switch (operation_id) {
    case TSRL_OP_DIGEST:
      return kDigests;
    case TSRL_OP_CIPHER:
      return kCiphers;
    case TSRL_OP_KEYMGMT:
      // Unlike the null of the default case, this is a real table that ends at once, so the two
      // kinds of "nothing here" can be told apart.
      return kEmpty;
    default:
      return nullptr;
  }
}

void unquery(void*, int, const TSRL_ALGORITHM*) {
  std::lock_guard<std::mutex> guard(g_rec_lock);
  ++g_rec.unqueries;
}

void teardown(void* provctx) {
  ++g_rec.teardowns;
  delete static_cast<ProvCtx*>(provctx);
}

const TSRL_PARAM kGettable[] = {
    {"name", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* gettable_params(void*) { return kGettable; }

int get_params(void*, TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "name");
  // A request without "name" still succeeds; 0 comes back only if storing the value fails.
  return p == nullptr || TSRL_PARAM_set_utf8_ptr(p, "Test Provider");
}

const TSRL_ITEM* reason_strings(void*) { return g_rec.reasons; }

void on_thread_stop(void*) { ++g_rec.thread_stops; }

// Erases each signature to fit the table; a caller must cast back to the exact type before
// calling.
#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kDispatch[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
    {TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, FN(gettable_params)},
    {TSRL_FUNC_PROVIDER_GET_PARAMS, FN(get_params)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query)},
    {TSRL_FUNC_PROVIDER_UNQUERY_OPERATION, FN(unquery)},
    {TSRL_FUNC_PROVIDER_GET_REASON_STRINGS, FN(reason_strings)},
    {0, nullptr},
};
#undef FN

}  // namespace

// Id 0 ends the table, so looking up 0 gives null, as does a null table.
void (*core_function(const TSRL_DISPATCH* core, int id))() {
  for (; core != nullptr && core->function_id != 0; ++core)
    if (core->function_id == id) return core->function;
  return nullptr;
}

int test_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                       const TSRL_DISPATCH** out, void** provctx) {
  ++g_rec.inits;
  g_rec.last_handle = handle;
  g_rec.core = in;
  // Both failure returns come before the allocation, so they leave *out and *provctx untouched and
  // nothing to free, yet the attempt is already counted in inits.
  if (g_rec.fail_init) return 0;
  if (g_rec.register_thread_stop) {
    auto start = reinterpret_cast<int (*)(const TSRL_CORE_HANDLE*, void (*)(void*), void*)>(
        core_function(in, TSRL_FUNC_CORE_THREAD_START));
    if (start == nullptr || !start(handle, on_thread_stop, nullptr)) return 0;
  }
  *provctx = new ProvCtx{handle, in};
  *out = kDispatch;
  return 1;
}

}  // namespace fetchtest
