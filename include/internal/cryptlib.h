// Library contexts, initialisation stages, thread-stop handlers and ex-data, as the modules of
// the library see them.
#pragma once

#include <cstdint>

#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"

// Indexes of tsrl_lib_ctx_get_data.
inline constexpr int TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX = 0;
inline constexpr int TSRL_LIB_CTX_PROVIDER_STORE_INDEX = 1;
inline constexpr int TSRL_LIB_CTX_PROPERTY_DEFN_INDEX = 2;
inline constexpr int TSRL_LIB_CTX_PROPERTY_STRING_INDEX = 3;
inline constexpr int TSRL_LIB_CTX_NAMEMAP_INDEX = 4;
inline constexpr int TSRL_LIB_CTX_DRBG_INDEX = 5;
inline constexpr int TSRL_LIB_CTX_DRBG_NONCE_INDEX = 6;
inline constexpr int TSRL_LIB_CTX_ENCODER_STORE_INDEX = 10;
inline constexpr int TSRL_LIB_CTX_DECODER_STORE_INDEX = 11;
inline constexpr int TSRL_LIB_CTX_SELF_TEST_CB_INDEX = 12;
inline constexpr int TSRL_LIB_CTX_GLOBAL_PROPERTIES = 14;
inline constexpr int TSRL_LIB_CTX_STORE_LOADER_STORE_INDEX = 15;
inline constexpr int TSRL_LIB_CTX_PROVIDER_CONF_INDEX = 16;
inline constexpr int TSRL_LIB_CTX_BIO_CORE_INDEX = 17;
inline constexpr int TSRL_LIB_CTX_CHILD_PROVIDER_INDEX = 18;
inline constexpr int TSRL_LIB_CTX_DECODER_CACHE_INDEX = 20;
inline constexpr int TSRL_LIB_CTX_COMP_METHODS = 21;
inline constexpr int TSRL_LIB_CTX_INDICATOR_CB_INDEX = 22;

// The ex-data registry embedded in every context: one lock and one list per class.
struct ex_callbacks_st {
  TESSREL_STACK* meth;
};
struct TSRL_EX_DATA_GLOBAL {
  CRYPTO_RWLOCK* ex_data_lock;
  ex_callbacks_st ex_data[CRYPTO_EX_INDEX__COUNT];
};

struct tsrl_lib_ctx_st {
  CRYPTO_RWLOCK* lock;
  TSRL_EX_DATA_GLOBAL global;
  void* property_string_data;
  void* evp_method_store;
  void* provider_store;
  void* namemap;
  void* property_defns;
  void* global_properties;
  void* drbg;
  void* drbg_nonce;
  CRYPTO_THREAD_LOCAL rcu_local_key;
  void* provider_conf;
  void* bio_core;
  void* child_provider;
  void* decoder_store;
  void* decoder_cache;
  void* encoder_store;
  void* store_loader_store;
  void* self_test_cb;
  void* indicator_cb;
  TESSREL_STACK* comp_methods;
  int32_t ischild;
  int32_t conf_diagnostics;
};

// The constructor and destructor of one object a context owns. A module that does not exist
// yet has no row: its field stays null and creation goes on without it.
struct LibCtxMember {
  void* (*make)(TSRL_LIB_CTX* ctx);
  void (*release)(void* obj);
};

// The members in the order of creation; destruction has an order of its own.
struct LibCtxMembers {
  LibCtxMember evp_method_store;
  LibCtxMember provider_conf;
  LibCtxMember drbg;
  LibCtxMember decoder_store;
  LibCtxMember decoder_cache;
  LibCtxMember encoder_store;
  LibCtxMember store_loader_store;
  LibCtxMember provider_store;
  LibCtxMember property_string;
  LibCtxMember namemap;
  LibCtxMember property_defns;
  LibCtxMember global_properties;
  LibCtxMember bio_core;
  LibCtxMember drbg_nonce;
  LibCtxMember self_test_cb;
  LibCtxMember indicator_cb;
  LibCtxMember child_provider;
  int (*property_names_init)(TSRL_LIB_CTX* ctx);
};
// Per opener, so that a test may put recording doubles in its own opener's copy.
extern tsrl::frame::OpenerStatic<LibCtxMembers> g_lib_ctx_members;

[[nodiscard]] TSRL_LIB_CTX* tsrl_lib_ctx_get_concrete(TSRL_LIB_CTX* ctx);
[[nodiscard]] int tsrl_lib_ctx_is_default(TSRL_LIB_CTX* ctx);
[[nodiscard]] int tsrl_lib_ctx_is_global_default(TSRL_LIB_CTX* ctx);
[[nodiscard]] int tsrl_lib_ctx_is_child(TSRL_LIB_CTX* ctx);
[[nodiscard]] void* tsrl_lib_ctx_get_data(TSRL_LIB_CTX* ctx, int index);
[[nodiscard]] TSRL_EX_DATA_GLOBAL* tsrl_lib_ctx_get_ex_data_global(TSRL_LIB_CTX* ctx);
[[nodiscard]] CRYPTO_THREAD_LOCAL* tsrl_lib_ctx_get_rcukey(TSRL_LIB_CTX* ctx);
[[nodiscard]] int tsrl_lib_ctx_write_lock(TSRL_LIB_CTX* ctx);
[[nodiscard]] int tsrl_lib_ctx_read_lock(TSRL_LIB_CTX* ctx);
int tsrl_lib_ctx_unlock(TSRL_LIB_CTX* ctx);
namespace tsrl {
// The context's own lock for a scope. A null context means the default one, which the guard
// would take for a missing lock: give it the concrete context.
using LibCtxReadLock = ScopedLock<TSRL_LIB_CTX, &tsrl_lib_ctx_read_lock, &tsrl_lib_ctx_unlock>;
using LibCtxWriteLock = ScopedLock<TSRL_LIB_CTX, &tsrl_lib_ctx_write_lock, &tsrl_lib_ctx_unlock>;
}  // namespace tsrl
[[nodiscard]] const char* tsrl_lib_ctx_get_descriptor(TSRL_LIB_CTX* ctx);
void tsrl_release_default_drbg_ctx();
void tsrl_lib_ctx_default_deinit();

// Initialisation.
[[nodiscard]] int tsrl_init_base();        // the base stage, once; 1 when it succeeded
[[nodiscard]] int tsrl_init_is_stopped();  // 1 after TESSREL_cleanup
// The opener teardown's clean-up: TESSREL_cleanup's steps, also after a base stage that failed.
void tsrl_cleanup_at_close();

// Module clean-ups TESSREL_cleanup runs in its fixed order. A module that does not exist yet
// has no entry; a test may put recording doubles in its opener's copy.
struct CleanupHooks {
  void (*rand_cleanup)();
  void (*config_modules_free)();
  void (*engine_cleanup)();
  void (*store_cleanup)();
  void (*bio_cleanup)();
  void (*evp_cleanup)();
  void (*obj_cleanup)();
  void (*err_cleanup)();
  void (*cmp_log_close)();
};
extern tsrl::frame::OpenerStatic<CleanupHooks> g_cleanup_hooks;

// The tracing interface keeps nothing, so its clean-up has nothing to release.
void tsrl_trace_cleanup();

// Stages provided by later modules; without one, its stage has nothing to do and succeeds.
struct InitHooks {
  int (*add_all_ciphers)();
  int (*add_all_digests)();
  int (*load_config)(const TESSREL_INIT_SETTINGS* settings);
  int (*no_config)();
  int (*engine_load_builtin_test)();
  int (*engine_load_dynamic)();
  void (*engine_register_all_complete)();
};
extern tsrl::frame::OpenerStatic<InitHooks> g_init_hooks;

// Thread-stop handlers.
using TSRL_thread_stop_handler_fn = void (*)(void* arg);
[[nodiscard]] int tsrl_init_thread();
[[nodiscard]] int tsrl_init_thread_start(const void* index, void* arg,
                                         TSRL_thread_stop_handler_fn handfn);
[[nodiscard]] int tsrl_init_thread_deregister(void* index);
void tsrl_ctx_thread_stop(TSRL_LIB_CTX* ctx);
void tsrl_cleanup_thread();

// Ex-data.
[[nodiscard]] int tsrl_crypto_get_ex_new_index_ex(TSRL_LIB_CTX* ctx, int class_index, long argl,
                                                  void* argp, CRYPTO_EX_new* new_func,
                                                  CRYPTO_EX_dup* dup_func,
                                                  CRYPTO_EX_free* free_func, int priority);
[[nodiscard]] int tsrl_crypto_free_ex_index_ex(TSRL_LIB_CTX* ctx, int class_index, int idx);
[[nodiscard]] int tsrl_crypto_new_ex_data_ex(TSRL_LIB_CTX* ctx, int class_index, void* obj,
                                             CRYPTO_EX_DATA* ad);
[[nodiscard]] TSRL_LIB_CTX* tsrl_crypto_ex_data_get_lib_ctx(const CRYPTO_EX_DATA* ad);
[[nodiscard]] int tsrl_do_ex_data_init(TSRL_LIB_CTX* ctx);
void tsrl_crypto_cleanup_all_ex_data_int(TSRL_LIB_CTX* ctx);
