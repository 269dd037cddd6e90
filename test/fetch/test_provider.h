// A provider defined by the tests: a few digests and a cipher with property definitions, and a
// recorder of everything the core asks of it.
#pragma once

#include <string>
#include <vector>

#include "internal/provider.h"
#include "tessrel/core_dispatch.h"

namespace fetchtest {

struct Recorder {
  int inits = 0;
  int teardowns = 0;
  std::vector<int> queried;  // operation ids, in order
  int unqueries = 0;
  int no_store = 0;  // what queries answer in their no-store flag
  bool fail_init = false;
  const TSRL_ITEM* reasons = nullptr;  // the provider's reason strings, or none
  const TSRL_CORE_HANDLE* last_handle = nullptr;
  const TSRL_DISPATCH* core = nullptr;  // the core table the last init received
  bool register_thread_stop = false;
  int thread_stops = 0;
};

extern Recorder g_rec;

// The provider context made by the init function.
struct ProvCtx {
  const TSRL_CORE_HANDLE* handle;
  const TSRL_DISPATCH* core;
};

int test_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                       const TSRL_DISPATCH** out, void** provctx);

// The core function of an id, or null.
void (*core_function(const TSRL_DISPATCH* core, int id))();

template <typename F>
F core_fn(int id) {
  return reinterpret_cast<F>(core_function(g_rec.core, id));
}

}  // namespace fetchtest
