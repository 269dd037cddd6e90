// The core's dispatch table: one constant table handed to every provider's init function, through
// which a provider reaches the core without linking to it. Every entry that needs the provider
// takes its handle, which is the provider object itself.
#include <cstdarg>

#include "internal/core_bio.h"
#include "internal/core_dispatch.h"
#include "internal/cryptlib.h"
#include "internal/objects.h"
#include "internal/provider.h"
#include "internal/rand.h"
#include "internal/self_test.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

// Adapts calls that arrive with an opaque core handle to the library's own provider, error and
// random functions. The wrappers cast the handle back to the provider, or to its library context,
// and forward the other arguments; the error entries apart from core_vset_error ignore it. No
// state is kept here. Some entries depend on order or on pairing: an error is opened, given its
// source position and then its reason, while entropy, nonces and provider references go back
// through the matching release entry. The table at the end binds the functions to their ids and
// closes with a zero entry.
const TSRL_PROVIDER* provider_of(const TSRL_CORE_HANDLE* handle) {
  return reinterpret_cast<const TSRL_PROVIDER*>(handle);
}

// Drops the const of the handle for the calls that change a provider's reference or activation
// count; the accessors that merely read use provider_of.
TSRL_PROVIDER* mutable_provider_of(const TSRL_CORE_HANDLE* handle) {
  return reinterpret_cast<TSRL_PROVIDER*>(const_cast<TSRL_CORE_HANDLE*>(handle));
}

// The keys known for every provider, each typed as a UTF-8 pointer. The data fields stay null
// because the array describes what may be asked for and carries no values; the entry with the null
// name ends the list.
constexpr TSRL_PARAM kParamTypes[] = {
    {"tessrel-version", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {"provider-name", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {"module-filename", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};

// The same list serves every provider, so the handle is unused. Parameters configured for one
// provider are missing from it, though core_get_params answers those too.
const TSRL_PARAM* core_gettable_params(const TSRL_CORE_HANDLE*) { return kParamTypes; }

// Failures to set a parameter of another type are ignored.
int core_get_params(const TSRL_CORE_HANDLE* handle, TSRL_PARAM params[]) {
  const TSRL_PROVIDER* prov = provider_of(handle);
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "tessrel-version"))
    (void)TSRL_PARAM_set_utf8_ptr(p, "3.4.0");
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "provider-name"))
    (void)TSRL_PARAM_set_utf8_ptr(p, tsrl_provider_name(prov));
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "module-filename"))
    (void)TSRL_PARAM_set_utf8_ptr(p, tsrl_provider_module_path(prov));
  // Runs after the fixed keys, so a configured parameter that bears one of their names overwrites
  // the answer: a pair named "provider-name" would replace the name set above.
  for (int i = 0; i < tsrl_provider_num_parameters(prov); ++i) {
    const INFOPAIR* pair = tsrl_provider_parameter(prov, i);
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, pair->name))
      (void)TSRL_PARAM_set_utf8_ptr(p, pair->value);
  }
  return 1;
}

TSRL_CORE_CTX* core_get_libctx(const TSRL_CORE_HANDLE* handle) {
  return reinterpret_cast<TSRL_CORE_CTX*>(tsrl_provider_libctx(provider_of(handle)));
}

// Handlers registered under the provider go when the provider is freed.
int core_thread_start(const TSRL_CORE_HANDLE* handle, TSRL_thread_stop_handler_fn handfn,
                      void* arg) {
  // The handle is the key under which the handler is registered, and arg is what the handler gets.
  // The order differs from this function's own: arg comes before handfn.
  return tsrl_init_thread_start(handle, arg, handfn);
}

// Opens a new record in the calling thread's error queue. It has to come before
// core_set_error_debug and core_vset_error, which fill in the newest record; without it they would
// write over the previous error.
void core_new_error(const TSRL_CORE_HANDLE*) { ERR_new(); }

void core_set_error_debug(const TSRL_CORE_HANDLE*, const char* file, int line, const char* func) {
  ERR_set_debug(file, line, func);
}

// A reason without a library part is the provider's own, under its error library.
void core_vset_error(const TSRL_CORE_HANDLE* handle, uint32_t reason, const char* fmt,
                     va_list args) {
  // System errors are picked out first, by their own flag, and recorded under ERR_LIB_SYS; the
  // mask strips the flag so that the bare system error number is stored.
  if (ERR_SYSTEM_ERROR(reason)) {
    ERR_vset_error(ERR_LIB_SYS, static_cast<int>(reason & ERR_SYSTEM_MASK), fmt, args);
  } else if (ERR_GET_LIB(reason) != 0) {
    ERR_vset_error(ERR_GET_LIB(reason), static_cast<int>(reason & ERR_REASON_MASK), fmt, args);
  } else {
    // A plain reason such as 5 has library part 0 and lands here unmasked, filed as 5 under the
    // number of the calling provider. This is the one error entry that needs the handle.
    ERR_vset_error(tsrl_provider_error_lib(provider_of(handle)), static_cast<int>(reason), fmt,
                   args);
  }
}

// A mark brackets a trial step: core_pop_error_to_mark discards the errors raised since the mark,
// while core_clear_last_error_mark drops the mark and keeps them. Each mark set needs one of the
// two, or a later pop stops at the wrong place.
int core_set_error_mark(const TSRL_CORE_HANDLE*) { return ERR_set_mark(); }
int core_clear_last_error_mark(const TSRL_CORE_HANDLE*) { return ERR_clear_last_mark(); }
int core_pop_error_to_mark(const TSRL_CORE_HANDLE*) { return ERR_pop_to_mark(); }

const char* core_provider_name(const TSRL_CORE_HANDLE* prov) {
  return tsrl_provider_name(provider_of(prov));
}

void* core_provider_get0_provider_ctx(const TSRL_CORE_HANDLE* prov) {
  return tsrl_provider_ctx(provider_of(prov));
}

const TSRL_DISPATCH* core_provider_get0_dispatch(const TSRL_CORE_HANDLE* prov) {
  return tsrl_provider_get0_dispatch(provider_of(prov));
}

// A nonzero activate takes an activation in place of a plain reference. The caller must remember
// which it took and pass the matching flag to provider_free_intern, since the two are released by
// different functions.
int provider_up_ref_intern(const TSRL_CORE_HANDLE* prov, int activate) {
  if (activate) return tsrl_provider_activate(mutable_provider_of(prov), 1, 0);
  return tsrl_provider_up_ref(mutable_provider_of(prov));
}

int provider_free_intern(const TSRL_CORE_HANDLE* prov, int deactivate) {
  if (deactivate) return tsrl_provider_deactivate(mutable_provider_of(prov), 1);
  tsrl_provider_free(mutable_provider_of(prov));
  return 1;
}

// The handle goes through uncast, as the key of the registration; core_deregister_child_cb takes
// nothing else, so the same handle must be given there.
int core_register_child_cb(const TSRL_CORE_HANDLE* handle,
                           int (*create_cb)(const TSRL_CORE_HANDLE*, void*),
                           int (*remove_cb)(const TSRL_CORE_HANDLE*, void*),
                           int (*global_props_cb)(const char*, void*), void* cbdata) {
  return tsrl_provider_register_child_cb(handle, create_cb, remove_cb, global_props_cb, cbdata);
}

void core_deregister_child_cb(const TSRL_CORE_HANDLE* handle) {
  tsrl_provider_deregister_child_cb(handle);
}

// A null handle gives a null context instead of being passed to the provider code, so the entropy
// and nonce entries accept a call without a provider.
TSRL_LIB_CTX* libctx_of(const TSRL_CORE_HANDLE* handle) {
  return handle == nullptr ? nullptr : tsrl_provider_libctx(provider_of(handle));
}

// The buffer comes back through pout and its size as the result. It has to be returned through
// core_cleanup_entropy with the same handle, so that the same library context releases it. The
// user and nonce variants below pair up in the same way, each with its own cleanup.
size_t core_get_entropy(const TSRL_CORE_HANDLE* h, unsigned char** pout, int entropy,
                        size_t min_len, size_t max_len) {
  return tsrl_rand_get_entropy(libctx_of(h), pout, entropy, min_len, max_len);
}
size_t core_get_user_entropy(const TSRL_CORE_HANDLE* h, unsigned char** pout, int entropy,
                             size_t min_len, size_t max_len) {
  return tsrl_rand_get_user_entropy(libctx_of(h), pout, entropy, min_len, max_len);
}
void core_cleanup_entropy(const TSRL_CORE_HANDLE* h, unsigned char* buf, size_t len) {
  tsrl_rand_cleanup_entropy(libctx_of(h), buf, len);
}
void core_cleanup_user_entropy(const TSRL_CORE_HANDLE* h, unsigned char* buf, size_t len) {
  tsrl_rand_cleanup_user_entropy(libctx_of(h), buf, len);
}
size_t core_get_nonce(const TSRL_CORE_HANDLE* h, unsigned char** pout, size_t min_len,
                      size_t max_len, const void* salt, size_t salt_len) {
  return tsrl_rand_get_nonce(libctx_of(h), pout, min_len, max_len, salt, salt_len);
}
size_t core_get_user_nonce(const TSRL_CORE_HANDLE* h, unsigned char** pout, size_t min_len,
                           size_t max_len, const void* salt, size_t salt_len) {
  return tsrl_rand_get_user_nonce(libctx_of(h), pout, min_len, max_len, salt, salt_len);
}
void core_cleanup_nonce(const TSRL_CORE_HANDLE* h, unsigned char* buf, size_t len) {
  tsrl_rand_cleanup_nonce(libctx_of(h), buf, len);
}
void core_cleanup_user_nonce(const TSRL_CORE_HANDLE* h, unsigned char* buf, size_t len) {
  tsrl_rand_cleanup_user_nonce(libctx_of(h), buf, len);
}

}  // namespace

// The core BIO over a file joins this table with the module that provides it. The self-test and
// indicator entries take the library context a provider obtained (id 4), not its handle.
const TSRL_DISPATCH tsrl_core_dispatch[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_GETTABLE_PARAMS, core_gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_GET_PARAMS, core_get_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_GET_LIBCTX, core_get_libctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_THREAD_START, core_thread_start),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_NEW_ERROR, core_new_error),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_SET_ERROR_DEBUG, core_set_error_debug),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_VSET_ERROR, core_vset_error),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_SET_ERROR_MARK, core_set_error_mark),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_CLEAR_LAST_ERROR_MARK, core_clear_last_error_mark),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_POP_ERROR_TO_MARK, core_pop_error_to_mark),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_OBJ_ADD_SIGID, tsrl_core_obj_add_sigid),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CORE_OBJ_CREATE, tsrl_core_obj_create),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_NEW_FILE, tsrl_core_bio_new_file),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_NEW_MEMBUF, tsrl_core_bio_new_mem_buf),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_READ_EX, tsrl_core_bio_read_ex),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_WRITE_EX, tsrl_core_bio_write_ex),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_UP_REF, tsrl_core_bio_up_ref),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_FREE, tsrl_core_bio_free),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_VPRINTF, tsrl_core_bio_vprintf),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_VSNPRINTF, BIO_vsnprintf),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_PUTS, tsrl_core_bio_puts),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_GETS, tsrl_core_bio_gets),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_BIO_CTRL, tsrl_core_bio_ctrl),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_MALLOC, CRYPTO_malloc),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_ZALLOC, CRYPTO_zalloc),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_FREE, CRYPTO_free),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_CLEAR_FREE, CRYPTO_clear_free),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_REALLOC, CRYPTO_realloc),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_CLEAR_REALLOC, CRYPTO_clear_realloc),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_SECURE_MALLOC, CRYPTO_secure_malloc),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_SECURE_ZALLOC, CRYPTO_secure_zalloc),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_SECURE_FREE, CRYPTO_secure_free),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_SECURE_CLEAR_FREE, CRYPTO_secure_clear_free),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CRYPTO_SECURE_ALLOCATED, CRYPTO_secure_allocated),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_TESSREL_CLEANSE, TESSREL_cleanse),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_REGISTER_CHILD_CB, core_register_child_cb),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_DEREGISTER_CHILD_CB, core_deregister_child_cb),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_NAME, core_provider_name),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET0_PROVIDER_CTX, core_provider_get0_provider_ctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET0_DISPATCH, core_provider_get0_dispatch),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_UP_REF, provider_up_ref_intern),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_FREE, provider_free_intern),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SELF_TEST_CB, TSRL_SELF_TEST_get_callback),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_INDICATOR_CB, TSRL_INDICATOR_get_callback),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_GET_ENTROPY, core_get_entropy),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_GET_USER_ENTROPY, core_get_user_entropy),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CLEANUP_ENTROPY, core_cleanup_entropy),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CLEANUP_USER_ENTROPY, core_cleanup_user_entropy),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_GET_NONCE, core_get_nonce),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_GET_USER_NONCE, core_get_user_nonce),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CLEANUP_NONCE, core_cleanup_nonce),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_CLEANUP_USER_NONCE, core_cleanup_user_nonce),
    {0, nullptr},
};
