// The walk over the activated providers' algorithm tables, one operation or all of them, with
// each provider-and-operation pass bracketed by a reservation of the destination store.
#include <cstring>

#include "internal/bridge.h"
#include "internal/core.h"
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/core_dispatch.h"

namespace {

// Runs a caller's set of callbacks over provider algorithm tables. The entry point packs them into
// one record, which reaches the per-provider step as an untyped pointer, either through the walk
// of activated providers or by a direct call for one named provider. That step queries each wanted
// operation's table, and a helper takes it through reserve, pre, fn per entry, post and unreserve.
// A separate function extracts the first of an entry's colon-separated names.
struct AlgorithmData {
  TSRL_LIB_CTX* libctx;
  int operation_id;  // 0: every operation
  TSRL_ALGORITHM_CONDITION_FN pre;
  int (*reserve_store)(int no_store, void* data);
  void (*fn)(TSRL_PROVIDER* provider, const TSRL_ALGORITHM* algo, int no_store, void* data);
  int (*unreserve_store)(void* data);
  TSRL_ALGORITHM_CONDITION_FN post;
  void* data;
};

// -1 hard error, 0 a condition said no, 1 done.
int algorithm_do_map(TSRL_PROVIDER* provider, const TSRL_ALGORITHM* map, int cur_operation,
                     int no_store, const AlgorithmData* d) {
  if (!tsrl::bridge::call(d->reserve_store, no_store, d->data)) return -1;
  // Armed only once the reservation has succeeded, so a refused one is not undone, while each
  // later return, errors included, releases it.
  auto unreserve = tsrl::scope_exit([d] { tsrl::bridge::call(d->unreserve_store, d->data); });
  int ret = 0;
  if (d->pre == nullptr) {
    ret = 1;
  } else if (!tsrl::bridge::call(d->pre, provider, cur_operation, no_store, d->data, &ret)) {
    return -1;
  }
  // The table counts as done here, and post is skipped.
  if (ret == 0) return 1;  // nothing to construct
  // A null table has no entries, but post still runs for it.
  for (const TSRL_ALGORITHM* a = map; a != nullptr && a->algorithm_names != nullptr; ++a)
    tsrl::bridge::call(d->fn, provider, a, no_store, d->data);
  if (d->post == nullptr) return 1;
  if (!tsrl::bridge::call(d->post, provider, cur_operation, no_store, d->data, &ret)) return -1;
  return ret;
}

int algorithm_do_this(TSRL_PROVIDER* provider, void* cbdata) {
  const auto* d = static_cast<const AlgorithmData*>(cbdata);
  int first = 1;
  int last = TSRL_OP__HIGHEST;
  // With id 5 the loop makes one pass, for 5; with 0 it runs from 1 through TSRL_OP__HIGHEST.
  if (d->operation_id != 0) first = last = d->operation_id;
  int ok = 1;
  for (int cur = first; cur <= last; ++cur) {
    int no_store = 0;
    const TSRL_ALGORITHM* map = TSRL_PROVIDER_query_operation(provider, cur, &no_store);
    const int ret = algorithm_do_map(provider, map, cur, no_store, d);
    // Comes after the entries have been read and before the error return, so a failed pass also
    // gives its table back.
    TSRL_PROVIDER_unquery_operation(provider, cur, map);
    if (ret < 0) return 0;
    // A refusal is remembered in the result, but the remaining operations still run.
    if (ret == 0) ok = 0;
  }
  return ok;
}

}  // namespace

void tsrl_algorithm_do_all(
    TSRL_LIB_CTX* libctx, int operation_id, TSRL_PROVIDER* provider,
    TSRL_ALGORITHM_CONDITION_FN pre, int (*reserve_store)(int no_store, void* data),
    void (*fn)(TSRL_PROVIDER* provider, const TSRL_ALGORITHM* algo, int no_store, void* data),
    int (*unreserve_store)(void* data), TSRL_ALGORITHM_CONDITION_FN post, void* data) {
  AlgorithmData cbdata{libctx, operation_id, pre, reserve_store, fn, unreserve_store, post, data};
  if (provider == nullptr) {
    (void)tsrl_provider_doall_activated(libctx, algorithm_do_this, &cbdata);
    return;
  }
  TSRL_LIB_CTX* own = tsrl_provider_libctx(provider);
  // A provider from another library context is passed over silently: no callback runs and nothing
  // is reported.
  if (tsrl_lib_ctx_get_concrete(libctx) != tsrl_lib_ctx_get_concrete(own)) return;
  cbdata.libctx = own;
  (void)algorithm_do_this(provider, &cbdata);
}

char* tsrl_algorithm_first_name(const TSRL_ALGORITHM* algo) {
  const char* names = algo->algorithm_names;
  if (names == nullptr) return nullptr;
  const char* colon = std::strchr(names, ':');
  // For "AES-128-CBC:AES128" the colon is at offset 11, so "AES-128-CBC" is copied; the caller
  // owns the copy.
  return TSRL_strndup(names,
                      colon != nullptr ? static_cast<size_t>(colon - names) : std::strlen(names));
}
