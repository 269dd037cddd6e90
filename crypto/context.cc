// Library contexts: the owner of providers, name map, property tables and method stores. The
// global default is a record in the opener's data block, built by a run-once on first use.
#include <atomic>
#include <cstring>

#include "internal/comp.h"
#include "internal/conf.h"
#include "internal/core.h"
#include "internal/core_bio.h"
#include "internal/cryptlib.h"
#include "internal/encode_decode.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/provider_child.h"
#include "internal/rand.h"
#include "internal/self_test.h"

TSRL_OPENER_STATIC(
    LibCtxMembers, g_lib_ctx_members,
    LibCtxMembers{
        .evp_method_store = {tsrl_lib_ctx_method_store_new, tsrl_lib_ctx_method_store_free},
        .provider_conf = {tsrl_prov_conf_ctx_new, tsrl_prov_conf_ctx_free},
        .drbg = {tsrl_rand_ctx_new, tsrl_rand_ctx_free},
        .decoder_store = {tsrl_lib_ctx_method_store_new, tsrl_lib_ctx_method_store_free},
        .decoder_cache = {tsrl_decoder_cache_new, tsrl_decoder_cache_free},
        .encoder_store = {tsrl_lib_ctx_method_store_new, tsrl_lib_ctx_method_store_free},
        .store_loader_store = {tsrl_lib_ctx_method_store_new, tsrl_lib_ctx_method_store_free},
        .provider_store = {tsrl_provider_store_new, tsrl_provider_store_free},
        .property_string = {tsrl_property_string_data_new, tsrl_property_string_data_free},
        .namemap = {tsrl_lib_ctx_namemap_new, tsrl_lib_ctx_namemap_free},
        .property_defns = {tsrl_property_defns_new, tsrl_property_defns_free},
        .global_properties = {tsrl_global_properties_new, tsrl_global_properties_free},
        .bio_core = {tsrl_bio_core_globals_new, tsrl_bio_core_globals_free},
        .drbg_nonce = {tsrl_prov_drbg_nonce_ctx_new, tsrl_prov_drbg_nonce_ctx_free},
        .self_test_cb = {tsrl_self_test_set_callback_new, tsrl_self_test_set_callback_free},
        .indicator_cb = {tsrl_indicator_set_callback_new, tsrl_indicator_set_callback_free},
        .child_provider = {tsrl_child_prov_ctx_new, tsrl_child_prov_ctx_free},
        .property_names_init = tsrl_property_names_init,
    });

namespace {

struct DefaultContext {
  tsrl_lib_ctx_st record;
  CRYPTO_THREAD_LOCAL default_key;  // the calling task's own default
  CRYPTO_ONCE once;
  int32_t once_result;
  int32_t built;
  // Set before any task first stores a default of its own: until then no task has one, and
  // finding the default costs no look-up in the task-local table.
  int32_t task_defaults_used;
};
TSRL_OPENER_STATIC(DefaultContext, g_default, DefaultContext{});

TSRL_LIB_CTX* global_default() { return &g_default->record; }

void* make(const LibCtxMember& m, TSRL_LIB_CTX* ctx) { return m.make ? m.make(ctx) : nullptr; }

// Builds one member; false when its module exists and failed.
bool build(const LibCtxMember& m, TSRL_LIB_CTX* ctx, void** field) {
  if (!m.make) return true;
  *field = make(m, ctx);
  return *field != nullptr;
}

void release(const LibCtxMember& m, void** field) {
  if (*field && m.release) m.release(*field);
  *field = nullptr;
}

void context_deinit_objs(TSRL_LIB_CTX* ctx) {
  const LibCtxMembers& m = *g_lib_ctx_members;
  release(m.evp_method_store, &ctx->evp_method_store);
  release(m.drbg, &ctx->drbg);
  release(m.provider_conf, &ctx->provider_conf);
  release(m.decoder_store, &ctx->decoder_store);
  release(m.decoder_cache, &ctx->decoder_cache);
  release(m.encoder_store, &ctx->encoder_store);
  release(m.store_loader_store, &ctx->store_loader_store);
  release(m.provider_store, &ctx->provider_store);
  release(m.property_string, &ctx->property_string_data);
  release(m.namemap, &ctx->namemap);
  release(m.property_defns, &ctx->property_defns);
  release(m.global_properties, &ctx->global_properties);
  release(m.bio_core, &ctx->bio_core);
  release(m.drbg_nonce, &ctx->drbg_nonce);
  release(m.indicator_cb, &ctx->indicator_cb);
  release(m.self_test_cb, &ctx->self_test_cb);
  release(m.child_provider, &ctx->child_provider);
  if (ctx->comp_methods) {
    tsrl_free_compression_methods_int(ctx->comp_methods);
    ctx->comp_methods = nullptr;
  }
}

int context_init(TSRL_LIB_CTX* ctx) {
  if (!CRYPTO_THREAD_init_local(&ctx->rcu_local_key, nullptr)) return 0;
  bool registry = false;
  bool ok = (ctx->lock = CRYPTO_THREAD_lock_new()) != nullptr;
  ok = ok && (registry = tsrl_do_ex_data_init(ctx) != 0);
  if (ok) {
    const LibCtxMembers& m = *g_lib_ctx_members;
    ok = build(m.evp_method_store, ctx, &ctx->evp_method_store) &&
         build(m.provider_conf, ctx, &ctx->provider_conf) && build(m.drbg, ctx, &ctx->drbg) &&
         build(m.decoder_store, ctx, &ctx->decoder_store) &&
         build(m.decoder_cache, ctx, &ctx->decoder_cache) &&
         build(m.encoder_store, ctx, &ctx->encoder_store) &&
         build(m.store_loader_store, ctx, &ctx->store_loader_store) &&
         build(m.provider_store, ctx, &ctx->provider_store) &&
         build(m.property_string, ctx, &ctx->property_string_data) &&
         build(m.namemap, ctx, &ctx->namemap) &&
         build(m.property_defns, ctx, &ctx->property_defns) &&
         build(m.global_properties, ctx, &ctx->global_properties) &&
         build(m.bio_core, ctx, &ctx->bio_core) && build(m.drbg_nonce, ctx, &ctx->drbg_nonce) &&
         build(m.self_test_cb, ctx, &ctx->self_test_cb) &&
         build(m.indicator_cb, ctx, &ctx->indicator_cb) &&
         build(m.child_provider, ctx, &ctx->child_provider) &&
         (!m.property_names_init || m.property_names_init(ctx));
    if (ok) {
      ctx->comp_methods = tsrl_load_builtin_compressions();  // an empty list is no failure
      return 1;
    }
  }
  context_deinit_objs(ctx);
  if (registry) tsrl_crypto_cleanup_all_ex_data_int(ctx);
  CRYPTO_THREAD_lock_free(ctx->lock);
  CRYPTO_THREAD_cleanup_local(&ctx->rcu_local_key);
  std::memset(ctx, 0, sizeof *ctx);
  return 0;
}

void context_deinit(TSRL_LIB_CTX* ctx) {
  tsrl_ctx_thread_stop(ctx);
  context_deinit_objs(ctx);
  tsrl_crypto_cleanup_all_ex_data_int(ctx);
  CRYPTO_THREAD_lock_free(ctx->lock);
  ctx->lock = nullptr;
  CRYPTO_THREAD_cleanup_local(&ctx->rcu_local_key);
}

void default_context_do_init() {
  DefaultContext& d = *g_default;
  d.once_result = 0;
  // The base stage arms the library clean-up, which tears this context down at close.
  if (!tsrl_init_base()) return;
  if (!CRYPTO_THREAD_init_local(&d.default_key, nullptr)) return;
  if (!context_init(&d.record)) {
    CRYPTO_THREAD_cleanup_local(&d.default_key);
    return;
  }
  d.built = 1;
  d.once_result = 1;
}

bool default_ready() {
  DefaultContext& d = *g_default;
  return CRYPTO_THREAD_run_once(&d.once, default_context_do_init) && d.once_result;
}

// The calling task's own default, when it set one.
TSRL_LIB_CTX* task_default() {
  if (!default_ready()) return nullptr;
  // A task that stored a default set the mark before, in its own order of events.
  if (!std::atomic_ref<int32_t>(g_default->task_defaults_used).load(std::memory_order_acquire))
    return nullptr;
  return static_cast<TSRL_LIB_CTX*>(CRYPTO_THREAD_get_local(&g_default->default_key));
}

TSRL_LIB_CTX* current_default() {
  TSRL_LIB_CTX* ctx = task_default();
  return ctx ? ctx : global_default();
}

}  // namespace

extern "C" {

TSRL_LIB_CTX* TSRL_LIB_CTX_new() {
  auto* ctx = static_cast<TSRL_LIB_CTX*>(TSRL_zalloc(sizeof(TSRL_LIB_CTX)));
  if (ctx && !context_init(ctx)) {
    TSRL_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

TSRL_LIB_CTX* TSRL_LIB_CTX_new_from_dispatch(const TSRL_CORE_HANDLE* /*handle*/,
                                             const TSRL_DISPATCH* in) {
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  if (ctx != nullptr && !tsrl_core_bio_init_from_dispatch(ctx, in)) {
    TSRL_LIB_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

TSRL_LIB_CTX* TSRL_LIB_CTX_new_child(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in) {
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new_from_dispatch(handle, in);
  if (ctx == nullptr) return nullptr;
  if (!tsrl_provider_init_as_child(ctx, handle, in)) {
    TSRL_LIB_CTX_free(ctx);
    return nullptr;
  }
  ctx->ischild = 1;
  return ctx;
}

// The global default is a record in the opener's data block, never allocated: it is refused
// even while the task has a default of its own, and goes only with the library clean-up.
void TSRL_LIB_CTX_free(TSRL_LIB_CTX* ctx) {
  if (!ctx || tsrl_lib_ctx_is_default(ctx) || ctx == global_default()) return;
  // The parent must not reach the callbacks of a context that is going.
  if (ctx->ischild) tsrl_provider_deinit_child(ctx);
  context_deinit(ctx);
  TSRL_free(ctx);
}

TSRL_LIB_CTX* TSRL_LIB_CTX_get0_global_default() {
  return default_ready() ? global_default() : nullptr;
}

TSRL_LIB_CTX* TSRL_LIB_CTX_set0_default(TSRL_LIB_CTX* libctx) {
  TSRL_LIB_CTX* current = current_default();
  if (libctx && default_ready()) {
    if (libctx != global_default())
      std::atomic_ref<int32_t>(g_default->task_defaults_used).store(1, std::memory_order_release);
    CRYPTO_THREAD_set_local(&g_default->default_key, libctx == global_default() ? nullptr : libctx);
  }
  return current;
}

void* TSRL_LIB_CTX_get_data(TSRL_LIB_CTX* ctx, int index) {
  return tsrl_lib_ctx_get_data(ctx, index);
}

int tsrl_lib_ctx_get_conf_diagnostics(TSRL_LIB_CTX* ctx) {
  return tsrl_lib_ctx_get_concrete(ctx)->conf_diagnostics;
}

void tsrl_lib_ctx_set_conf_diagnostics(TSRL_LIB_CTX* ctx, int value) {
  tsrl_lib_ctx_get_concrete(ctx)->conf_diagnostics = value;
}

}  // extern "C"

TSRL_LIB_CTX* tsrl_lib_ctx_get_concrete(TSRL_LIB_CTX* ctx) { return ctx ? ctx : current_default(); }

int tsrl_lib_ctx_is_default(TSRL_LIB_CTX* ctx) { return !ctx || ctx == current_default(); }

int tsrl_lib_ctx_is_global_default(TSRL_LIB_CTX* ctx) {
  return tsrl_lib_ctx_get_concrete(ctx) == global_default();
}

int tsrl_lib_ctx_is_child(TSRL_LIB_CTX* ctx) { return tsrl_lib_ctx_get_concrete(ctx)->ischild; }

void* tsrl_lib_ctx_get_data(TSRL_LIB_CTX* ctx, int index) {
  TSRL_LIB_CTX* c = tsrl_lib_ctx_get_concrete(ctx);
  switch (index) {
    case TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX:
      return c->evp_method_store;
    case TSRL_LIB_CTX_PROVIDER_STORE_INDEX:
      return c->provider_store;
    case TSRL_LIB_CTX_PROPERTY_DEFN_INDEX:
      return c->property_defns;
    case TSRL_LIB_CTX_PROPERTY_STRING_INDEX:
      return c->property_string_data;
    case TSRL_LIB_CTX_NAMEMAP_INDEX:
      return c->namemap;
    case TSRL_LIB_CTX_DRBG_INDEX:
      return c->drbg;
    case TSRL_LIB_CTX_DRBG_NONCE_INDEX:
      return c->drbg_nonce;
    case TSRL_LIB_CTX_ENCODER_STORE_INDEX:
      return c->encoder_store;
    case TSRL_LIB_CTX_DECODER_STORE_INDEX:
      return c->decoder_store;
    case TSRL_LIB_CTX_SELF_TEST_CB_INDEX:
      return c->self_test_cb;
    case TSRL_LIB_CTX_GLOBAL_PROPERTIES:
      return c->global_properties;
    case TSRL_LIB_CTX_STORE_LOADER_STORE_INDEX:
      return c->store_loader_store;
    case TSRL_LIB_CTX_PROVIDER_CONF_INDEX:
      return c->provider_conf;
    case TSRL_LIB_CTX_BIO_CORE_INDEX:
      return c->bio_core;
    case TSRL_LIB_CTX_CHILD_PROVIDER_INDEX:
      return c->child_provider;
    case TSRL_LIB_CTX_DECODER_CACHE_INDEX:
      return c->decoder_cache;
    case TSRL_LIB_CTX_COMP_METHODS:
      return &c->comp_methods;
    case TSRL_LIB_CTX_INDICATOR_CB_INDEX:
      return c->indicator_cb;
    default:
      return nullptr;
  }
}

TSRL_EX_DATA_GLOBAL* tsrl_lib_ctx_get_ex_data_global(TSRL_LIB_CTX* ctx) {
  return &tsrl_lib_ctx_get_concrete(ctx)->global;
}

CRYPTO_THREAD_LOCAL* tsrl_lib_ctx_get_rcukey(TSRL_LIB_CTX* ctx) {
  return &tsrl_lib_ctx_get_concrete(ctx)->rcu_local_key;
}

int tsrl_lib_ctx_write_lock(TSRL_LIB_CTX* ctx) {
  return CRYPTO_THREAD_write_lock(tsrl_lib_ctx_get_concrete(ctx)->lock);
}
int tsrl_lib_ctx_read_lock(TSRL_LIB_CTX* ctx) {
  return CRYPTO_THREAD_read_lock(tsrl_lib_ctx_get_concrete(ctx)->lock);
}
int tsrl_lib_ctx_unlock(TSRL_LIB_CTX* ctx) {
  return CRYPTO_THREAD_unlock(tsrl_lib_ctx_get_concrete(ctx)->lock);
}

const char* tsrl_lib_ctx_get_descriptor(TSRL_LIB_CTX* ctx) {
  TSRL_LIB_CTX* own = task_default();
  if ((!ctx && !own) || ctx == global_default()) return "Global default library context";
  if (!ctx || ctx == own) return "Thread-local default library context";
  return "Non-default library context";
}

void tsrl_release_default_drbg_ctx() {
  TSRL_LIB_CTX* g = global_default();
  release(g_lib_ctx_members->drbg, &g->drbg);
}

void tsrl_lib_ctx_default_deinit() {
  DefaultContext& d = *g_default;
  if (!d.built) return;
  context_deinit(&d.record);
  CRYPTO_THREAD_cleanup_local(&d.default_key);
  d.built = 0;
}
