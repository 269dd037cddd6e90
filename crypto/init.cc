// Initialisation in stages, each run once per opener with its result remembered, and the
// library-wide clean-up that runs when the opener closes.
#include <atomic>

#include "internal/asn1.h"
#include "internal/async.h"
#include "internal/bio.h"
#include "internal/bridge.h"
#include "internal/comp.h"
#include "internal/conf.h"
#include "internal/cpucap.h"
#include "internal/cryptlib.h"
#include "internal/ec_curves.h"
#include "internal/engine.h"
#include "internal/err.h"
#include "internal/evp_legacy.h"
#include "internal/mem.h"
#include "internal/objects.h"
#include "internal/oneshot_buf.h"
#include "internal/rand.h"
#include "internal/store.h"
#include "internal/threads.h"
#include "internal/x509v3.h"
#include "tessrel/cmp.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

// Modules whose clean-up exists; a later module fills its own entry.
constexpr CleanupHooks kCleanupHooks = {
    .rand_cleanup = tsrl_rand_cleanup_int,
    .config_modules_free = tsrl_config_modules_free,
    .engine_cleanup = engine_cleanup_int,
    .store_cleanup = tsrl_store_cleanup_int,
    .bio_cleanup = bio_cleanup,
    .evp_cleanup = evp_names_cleanup,
    .obj_cleanup = tsrl_obj_cleanup_int,
    .err_cleanup = tsrl_err_cleanup,
    .cmp_log_close = TSRL_CMP_log_close,
};
TSRL_OPENER_STATIC(CleanupHooks, g_cleanup_hooks, kCleanupHooks);
// The stages that register the static cipher and digest records.
constexpr InitHooks kInitHooks = {
    .add_all_ciphers = evp_add_all_ciphers,
    .add_all_digests = evp_add_all_digests,
    .load_config = tsrl_config_int,
    .no_config = tsrl_no_config_int,
    .engine_load_builtin_test = engine_load_tessrel_int,
    .engine_load_dynamic = engine_load_dynamic_int,
    .engine_register_all_complete = engine_register_all_complete_int,
};
TSRL_OPENER_STATIC(InitHooks, g_init_hooks, kInitHooks);

namespace {

struct STOP_HANDLER {
  void (*handler)();
  STOP_HANDLER* next;
};

struct Stage {
  CRYPTO_ONCE once;
  int32_t result;
};

struct InitState {
  uint64_t done_mask;
  // The done-mask's low word (every option bit lies there), published after the locked OR, so
  // that a repeated request is answered by one acquire load: a 32-bit word is the widest this
  // processor reads atomically. Bits are only ever added, so a stale read only sends the caller
  // on to the locked read.
  uint32_t done_published;
  CRYPTO_RWLOCK* done_lock;
  CRYPTO_RWLOCK* init_lock;
  CRYPTO_THREAD_LOCAL in_config_key;
  const TESSREL_INIT_SETTINGS* conf_settings;
  int32_t base_inited;
  int32_t stopped;
  int32_t async_inited;
  STOP_HANDLER* stop_handlers;
  Stage base, register_atexit, load_strings, add_ciphers, add_digests, config, async, engine_test,
      engine_rdrand, engine_dynamic, engine_padlock;
};
TSRL_OPENER_STATIC(InitState, g_init, InitState{});

void stage_base() {
  InitState& s = *g_init;
  s.base.result = 0;
  s.done_lock = CRYPTO_THREAD_lock_new();
  if (!s.done_lock) return;
  s.init_lock = CRYPTO_THREAD_lock_new();
  bool ok = s.init_lock != nullptr;
  if (ok) TESSREL_cpuid_setup();
  const bool thread_ok = ok && tsrl_init_thread();
  ok = thread_ok && CRYPTO_THREAD_init_local(&s.in_config_key, nullptr);
  if (!ok) {
    // The clean-up never runs for a base that did not come up: release the thread-stop key here.
    if (thread_ok) tsrl_cleanup_thread();
    CRYPTO_THREAD_lock_free(s.init_lock);
    CRYPTO_THREAD_lock_free(s.done_lock);
    s.init_lock = s.done_lock = nullptr;
    return;
  }
  s.base_inited = 1;
  s.base.result = 1;
}

// This platform registers no process exit hook: the opener teardown calls the clean-up.
void stage_succeed_register_atexit() { g_init->register_atexit.result = 1; }

void tsrl_init_load_crypto_strings() {
  ERR_STATE* saved = nullptr;
  InitState& s = *g_init;
  s.load_strings.result = 0;
  if (!err_shelve_state(&saved)) return;
  s.load_strings.result = tsrl_err_load_crypto_strings();
  err_unshelve_state(saved);
}
void stage_no_load_crypto_strings() { g_init->load_strings.result = 1; }

// Hooks of modules that do not exist yet have nothing to do and succeed.
int run_hook(int (*hook)()) { return hook ? hook() : 1; }

void stage_add_ciphers() { g_init->add_ciphers.result = run_hook(g_init_hooks->add_all_ciphers); }
void stage_no_add_ciphers() { g_init->add_ciphers.result = 1; }
void stage_add_digests() { g_init->add_digests.result = run_hook(g_init_hooks->add_all_digests); }
void stage_no_add_digests() { g_init->add_digests.result = 1; }

void stage_config() {
  InitState& s = *g_init;
  auto hook = g_init_hooks->load_config;
  s.config.result = hook ? hook(s.conf_settings) : 1;
}
void stage_async() {
  InitState& s = *g_init;
  s.async.result = async_init();
  if (s.async.result) s.async_inited = 1;
}
void stage_engine_test() {
  g_init->engine_test.result = run_hook(g_init_hooks->engine_load_builtin_test);
}
void stage_engine_dynamic() {
  g_init->engine_dynamic.result = run_hook(g_init_hooks->engine_load_dynamic);
}
void stage_engine_rdrand() { g_init->engine_rdrand.result = 1; }
void stage_engine_padlock() { g_init->engine_padlock.result = 1; }

bool run(Stage& stage, void (*body)()) {
  return CRYPTO_THREAD_run_once(&stage.once, body) && stage.result;
}

void raise_init_fail() {
  ERR_new();
  ERR_set_debug(__FILE__, __LINE__, "TESSREL_init_crypto");
  ERR_set_error(ERR_LIB_CRYPTO, ERR_R_INIT_FAIL, nullptr);
}

}  // namespace

int tsrl_init_base() { return run(g_init->base, stage_base); }
int tsrl_init_is_stopped() { return g_init->stopped; }

extern "C" {

int TESSREL_init_crypto(uint64_t opts, const TESSREL_INIT_SETTINGS* settings) {
  InitState& s = *g_init;
  if (s.stopped) {
    if (!(opts & TESSREL_INIT_BASE_ONLY)) raise_init_fail();
    return 0;
  }
  if ((opts >> 32) == 0) {
    const auto want = static_cast<uint32_t>(opts);
    const uint32_t done =
        std::atomic_ref<uint32_t>(s.done_published).load(std::memory_order_acquire);
    if ((done & want) == want && want != 0) return 1;
  }
  if (!tsrl_init_base()) return 0;
  if (opts & TESSREL_INIT_BASE_ONLY) return 1;
  {
    tsrl::ReadLock lk(s.done_lock);
    if (!lk) return 0;
    if ((s.done_mask & opts) == opts) return 1;
  }
  // The exit-hook stage in either form, and the no-delete stage, only succeed.
  if (!run(s.register_atexit, stage_succeed_register_atexit)) return 0;

  if ((opts & TESSREL_INIT_NO_LOAD_CRYPTO_STRINGS) &&
      !run(s.load_strings, stage_no_load_crypto_strings))
    return 0;
  if ((opts & TESSREL_INIT_LOAD_CRYPTO_STRINGS) &&
      !run(s.load_strings, tsrl_init_load_crypto_strings))
    return 0;
  if ((opts & TESSREL_INIT_NO_ADD_ALL_CIPHERS) && !run(s.add_ciphers, stage_no_add_ciphers))
    return 0;
  if ((opts & TESSREL_INIT_ADD_ALL_CIPHERS) && !run(s.add_ciphers, stage_add_ciphers)) return 0;
  if ((opts & TESSREL_INIT_NO_ADD_ALL_DIGESTS) && !run(s.add_digests, stage_no_add_digests))
    return 0;
  if ((opts & TESSREL_INIT_ADD_ALL_DIGESTS) && !run(s.add_digests, stage_add_digests)) return 0;
  if (opts & TESSREL_INIT_ATFORK) return 0;  // no fork handlers on this platform
  if ((opts & TESSREL_INIT_NO_LOAD_CONFIG) && !run_hook(g_init_hooks->no_config)) return 0;
  if ((opts & TESSREL_INIT_LOAD_CONFIG) && !CRYPTO_THREAD_get_local(&s.in_config_key)) {
    // A request made by the configuration loader itself, while it runs, counts as done.
    static_assert(sizeof(void*) >= sizeof(intptr_t));
    // The mark is cleared again afterwards, so that a later request of this task after a
    // failed configuration reports that failure instead of counting as done.
    if (!CRYPTO_THREAD_set_local(&s.in_config_key, reinterpret_cast<void*>(intptr_t{-1}))) return 0;
    bool ok;
    if (!settings) {
      ok = run(s.config, stage_config);
    } else {
      tsrl::WriteLock lk(s.init_lock);
      ok = static_cast<bool>(lk);
      if (ok) {
        s.conf_settings = settings;
        ok = run(s.config, stage_config);
        s.conf_settings = nullptr;
      }
    }
    CRYPTO_THREAD_set_local(&s.in_config_key, nullptr);
    if (!ok) return 0;
  }
  if ((opts & TESSREL_INIT_ASYNC) && !run(s.async, stage_async)) return 0;
  if ((opts & TESSREL_INIT_ENGINE_BUILTIN_TEST) && !run(s.engine_test, stage_engine_test)) return 0;
  if ((opts & TESSREL_INIT_ENGINE_RDRAND) && !run(s.engine_rdrand, stage_engine_rdrand)) return 0;
  if ((opts & TESSREL_INIT_ENGINE_DYNAMIC) && !run(s.engine_dynamic, stage_engine_dynamic))
    return 0;
  if ((opts & TESSREL_INIT_ENGINE_PADLOCK) && !run(s.engine_padlock, stage_engine_padlock))
    return 0;
  if ((opts & TESSREL_INIT_ENGINE_ALL_BUILTIN) && g_init_hooks->engine_register_all_complete)
    g_init_hooks->engine_register_all_complete();

  tsrl::WriteLock lk(s.done_lock);
  if (!lk) return 0;
  s.done_mask |= opts;
  std::atomic_ref<uint32_t>(s.done_published)
      .store(static_cast<uint32_t>(s.done_mask), std::memory_order_release);
  return 1;
}

int TESSREL_atexit(void (*handler)()) {
  auto* h = static_cast<STOP_HANDLER*>(TSRL_malloc(sizeof(STOP_HANDLER)));
  if (!h) return 0;
  *h = STOP_HANDLER{handler, g_init->stop_handlers};
  g_init->stop_handlers = h;
  return 1;
}

}  // extern "C"

namespace {

void cleanup_all() {
  InitState& s = *g_init;
  s.stopped = 1;
  TESSREL_thread_stop();
  while (STOP_HANDLER* h = s.stop_handlers) {
    s.stop_handlers = h->next;
    tsrl::bridge::call(h->handler);
    TSRL_free(h);
  }
  CRYPTO_THREAD_lock_free(s.done_lock);
  CRYPTO_THREAD_lock_free(s.init_lock);
  s.done_lock = s.init_lock = nullptr;
  CRYPTO_THREAD_cleanup_local(&s.in_config_key);
  tsrl_comp_brotli_cleanup();
  tsrl_comp_zlib_cleanup();
  tsrl_comp_zstd_cleanup();
  if (s.async_inited) async_deinit();
  tsrl::oneshot_buffers_cleanup();
  tsrl_ec_curve_cache_free();
  X509_TRUST_cleanup();
  X509_PURPOSE_cleanup();
  tsrl_v3_registry_lock_free();
  X509_VERIFY_PARAM_table_cleanup();
  const CleanupHooks& hooks = *g_cleanup_hooks;
  auto step = [](void (*fn)()) {
    if (fn) fn();
  };
  step(hooks.rand_cleanup);
  step(hooks.config_modules_free);
  step(hooks.engine_cleanup);
  step(hooks.store_cleanup);
  tsrl_lib_ctx_default_deinit();
  tsrl_cleanup_thread();
  step(hooks.bio_cleanup);
  step(hooks.evp_cleanup);
  step(hooks.obj_cleanup);
  tsrl_asn1_string_table_cleanup_int();
  step(hooks.err_cleanup);
  // No separate secure heap to release.
  step(hooks.cmp_log_close);
  tsrl_trace_cleanup();
  s.base_inited = 0;
}

}  // namespace

// A module may come up without the base stage (the random method's locks, the engine lock), so
// at close the clean-up runs even when the base stage failed or never ran.
void tsrl_cleanup_at_close() {
  if (!g_init->stopped) cleanup_all();
}

extern "C" void TESSREL_cleanup() {
  InitState& s = *g_init;
  if (!s.base_inited || s.stopped) return;
  cleanup_all();
}
