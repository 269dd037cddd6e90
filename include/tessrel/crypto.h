/* Memory functions, locks, run-once, task-local keys and atomics. */
#ifndef TESSREL_CRYPTO_H
#define TESSREL_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* These three types repeat the signatures of CRYPTO_malloc, CRYPTO_realloc and CRYPTO_free, so a
   replacement allocator receives the same caller file and line that those functions take. They are
   pointer types, unlike the CRYPTO_EX_ callback types further down. */
typedef void *(*CRYPTO_malloc_fn)(size_t num, const char *file, int line);
typedef void *(*CRYPTO_realloc_fn)(void *addr, size_t num, const char *file, int line);
typedef void (*CRYPTO_free_fn)(void *addr, const char *file, int line);

int CRYPTO_set_mem_functions(CRYPTO_malloc_fn malloc_fn, CRYPTO_realloc_fn realloc_fn,
                             CRYPTO_free_fn free_fn);
void CRYPTO_get_mem_functions(CRYPTO_malloc_fn *malloc_fn, CRYPTO_realloc_fn *realloc_fn,
                              CRYPTO_free_fn *free_fn);
void *CRYPTO_malloc(size_t num, const char *file, int line);
void *CRYPTO_zalloc(size_t num, const char *file, int line);
/* Two pointers come back: the return value and the one stored through freeptr. They can differ,
   because reaching the alignment may mean skipping bytes at the start of the block. */
void *CRYPTO_aligned_alloc(size_t num, size_t alignment, void **freeptr, const char *file,
                           int line);
void *CRYPTO_realloc(void *addr, size_t num, const char *file, int line);
/* The caller has to remember old_num, since C offers no portable way to ask a block for its size.
   CRYPTO_clear_free takes num for the same reason. */
void *CRYPTO_clear_realloc(void *addr, size_t old_num, size_t num, const char *file, int line);
void CRYPTO_free(void *ptr, const char *file, int line);
void CRYPTO_clear_free(void *ptr, size_t num, const char *file, int line);

int CRYPTO_secure_malloc_init(size_t size, size_t minsize);
int CRYPTO_secure_malloc_done(void);
int CRYPTO_secure_malloc_initialized(void);
void *CRYPTO_secure_malloc(size_t num, const char *file, int line);
void *CRYPTO_secure_zalloc(size_t num, const char *file, int line);
void CRYPTO_secure_free(void *ptr, const char *file, int line);
void CRYPTO_secure_clear_free(void *ptr, size_t num, const char *file, int line);
int CRYPTO_secure_allocated(const void *ptr);
size_t CRYPTO_secure_used(void);
size_t CRYPTO_secure_actual_size(void *ptr);

/* Wiping and constant-time comparison. */
void TESSREL_cleanse(void *ptr, size_t len);
int CRYPTO_memcmp(const void *a, const void *b, size_t len);

/* Locks, run-once and task-local keys. */
typedef void CRYPTO_RWLOCK;
/* A plain integer whose initial value is 0, so a once object with static storage starts out ready
   even without the initialiser. One on the stack or in malloc memory must be set to
   CRYPTO_ONCE_STATIC_INIT first. */
typedef uint32_t CRYPTO_ONCE;
#define CRYPTO_ONCE_STATIC_INIT 0
/* The key is itself a pointer, and the functions below take its address so that
   CRYPTO_THREAD_init_local can fill it in. Pass the same key variable each time. */
typedef struct crypto_thread_local_st *CRYPTO_THREAD_LOCAL;
typedef void *CRYPTO_THREAD_ID;

/* CRYPTO_RWLOCK is void, so in C any object pointer converts to a lock silently and the compiler
   won't catch a wrong argument here. */
CRYPTO_RWLOCK *CRYPTO_THREAD_lock_new(void);
int CRYPTO_THREAD_read_lock(CRYPTO_RWLOCK *lock);
int CRYPTO_THREAD_write_lock(CRYPTO_RWLOCK *lock);
int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK *lock);
void CRYPTO_THREAD_lock_free(CRYPTO_RWLOCK *lock);

/* init takes no argument and returns nothing, so an initialiser that can fail must record its
   outcome in a static variable, which the caller checks as well as this return value. */
int CRYPTO_THREAD_run_once(CRYPTO_ONCE *once, void (*init)(void));

int CRYPTO_THREAD_init_local(CRYPTO_THREAD_LOCAL *key, void (*cleanup)(void *));
void *CRYPTO_THREAD_get_local(CRYPTO_THREAD_LOCAL *key);
int CRYPTO_THREAD_set_local(CRYPTO_THREAD_LOCAL *key, void *val);
int CRYPTO_THREAD_cleanup_local(CRYPTO_THREAD_LOCAL *key);

CRYPTO_THREAD_ID CRYPTO_THREAD_get_current_id(void);
int CRYPTO_THREAD_compare_id(CRYPTO_THREAD_ID a, CRYPTO_THREAD_ID b);

/* The return value is a status and the number comes back through ret. amount is signed, so one
   function counts both ways: 3 with amount -1 becomes 2. */
int CRYPTO_atomic_add(int *val, int amount, int *ret, CRYPTO_RWLOCK *lock);
/* op is unsigned, so subtraction relies on wrapping modulo 2^64: adding UINT64_MAX to 5 gives 4. */
int CRYPTO_atomic_add64(uint64_t *val, uint64_t op, uint64_t *ret, CRYPTO_RWLOCK *lock);
int CRYPTO_atomic_and(uint64_t *val, uint64_t op, uint64_t *ret, CRYPTO_RWLOCK *lock);
int CRYPTO_atomic_or(uint64_t *val, uint64_t op, uint64_t *ret, CRYPTO_RWLOCK *lock);
int CRYPTO_atomic_load(uint64_t *val, uint64_t *ret, CRYPTO_RWLOCK *lock);
int CRYPTO_atomic_store(uint64_t *dst, uint64_t val, CRYPTO_RWLOCK *lock);
int CRYPTO_atomic_load_int(int *val, int *ret, CRYPTO_RWLOCK *lock);

typedef struct tsrl_lib_ctx_st TSRL_LIB_CTX;
typedef struct stack_st TESSREL_STACK;
typedef struct tsrl_core_handle_st TSRL_CORE_HANDLE;
typedef struct tsrl_dispatch_st TSRL_DISPATCH;
uint64_t TSRL_get_thread_support_flags(void);
int TSRL_set_max_threads(TSRL_LIB_CTX *ctx, uint64_t max_threads);
uint64_t TSRL_get_max_threads(TSRL_LIB_CTX *ctx);

/* Library contexts. */
TSRL_LIB_CTX *TSRL_LIB_CTX_new(void);
TSRL_LIB_CTX *TSRL_LIB_CTX_new_from_dispatch(const TSRL_CORE_HANDLE *handle,
                                             const TSRL_DISPATCH *in);
TSRL_LIB_CTX *TSRL_LIB_CTX_new_child(const TSRL_CORE_HANDLE *handle, const TSRL_DISPATCH *in);
void TSRL_LIB_CTX_free(TSRL_LIB_CTX *ctx);
TSRL_LIB_CTX *TSRL_LIB_CTX_get0_global_default(void);
TSRL_LIB_CTX *TSRL_LIB_CTX_set0_default(TSRL_LIB_CTX *libctx);
/* The result is untyped: index alone determines what it points to, so the caller's cast must match
   the index. */
void *TSRL_LIB_CTX_get_data(TSRL_LIB_CTX *ctx, int index);
int tsrl_lib_ctx_get_conf_diagnostics(TSRL_LIB_CTX *ctx);
void tsrl_lib_ctx_set_conf_diagnostics(TSRL_LIB_CTX *ctx, int value);

/* Initialisation stages and clean-up. */
#define TESSREL_INIT_NO_LOAD_CRYPTO_STRINGS 0x00000001UL
/* Each option is a single bit, combined with OR: strings, ciphers and digests together are 0x2 |
   0x4 | 0x8 = 0xE. The NO_ forms have bits of their own, so leaving an option out is distinct from
   refusing it. */
#define TESSREL_INIT_LOAD_CRYPTO_STRINGS 0x00000002UL
#define TESSREL_INIT_ADD_ALL_CIPHERS 0x00000004UL
#define TESSREL_INIT_ADD_ALL_DIGESTS 0x00000008UL
#define TESSREL_INIT_NO_ADD_ALL_CIPHERS 0x00000010UL
#define TESSREL_INIT_NO_ADD_ALL_DIGESTS 0x00000020UL
#define TESSREL_INIT_LOAD_CONFIG 0x00000040UL
#define TESSREL_INIT_NO_LOAD_CONFIG 0x00000080UL
#define TESSREL_INIT_ASYNC 0x00000100UL
#define TESSREL_INIT_ENGINE_RDRAND 0x00000200UL
#define TESSREL_INIT_ENGINE_DYNAMIC 0x00000400UL
#define TESSREL_INIT_ENGINE_BUILTIN_TEST 0x00000800UL
#define TESSREL_INIT_ENGINE_CRYPTODEV 0x00001000UL
#define TESSREL_INIT_ENGINE_CAPI 0x00002000UL
#define TESSREL_INIT_ENGINE_PADLOCK 0x00004000UL
#define TESSREL_INIT_ENGINE_AFALG 0x00008000UL
#define TESSREL_INIT_ATFORK 0x00020000UL
#define TESSREL_INIT_BASE_ONLY 0x00040000UL
#define TESSREL_INIT_NO_ATEXIT 0x00080000UL
/* The OR of the seven engine bits, 0x200 up to 0x8000. A new engine bit outside that range must be
   added here too. */
#define TESSREL_INIT_ENGINE_ALL_BUILTIN 0x0000FE00UL

typedef struct tessrel_init_settings_st TESSREL_INIT_SETTINGS;
int TESSREL_init_crypto(uint64_t opts, const TESSREL_INIT_SETTINGS *settings);
/* TESSREL_init_crypto with one option set and no settings. */
int TESSREL_no_config(void);
int TESSREL_add_all_algorithms_noconf(void);
int TESSREL_add_all_algorithms_conf(void);
int TESSREL_add_all_ciphers(void);
int TESSREL_add_all_digests(void);
void TESSREL_cleanup(void);
int TESSREL_atexit(void (*handler)(void));
void TESSREL_thread_stop(void);
void TESSREL_thread_stop_ex(TSRL_LIB_CTX *ctx);

/* Application data slots. */
#define CRYPTO_EX_INDEX_SSL 0
#define CRYPTO_EX_INDEX_SSL_CTX 1
#define CRYPTO_EX_INDEX_SSL_SESSION 2
#define CRYPTO_EX_INDEX_X509 3
#define CRYPTO_EX_INDEX_X509_STORE 4
#define CRYPTO_EX_INDEX_X509_STORE_CTX 5
#define CRYPTO_EX_INDEX_DH 6
#define CRYPTO_EX_INDEX_DSA 7
#define CRYPTO_EX_INDEX_EC_KEY 8
#define CRYPTO_EX_INDEX_RSA 9
#define CRYPTO_EX_INDEX_ENGINE 10
#define CRYPTO_EX_INDEX_UI 11
#define CRYPTO_EX_INDEX_BIO 12
#define CRYPTO_EX_INDEX_APP 13
#define CRYPTO_EX_INDEX_UI_METHOD 14
#define CRYPTO_EX_INDEX_RAND_DRBG 15
/* An alias with the same value, 15, so a switch can't have a case for both names. */
#define CRYPTO_EX_INDEX_DRBG CRYPTO_EX_INDEX_RAND_DRBG
#define CRYPTO_EX_INDEX_TSRL_LIB_CTX 16
#define CRYPTO_EX_INDEX_EVP_PKEY 17
/* One more than the highest class, so it can size an array indexed by class. A new class takes 18
   and moves this to 19. */
#define CRYPTO_EX_INDEX__COUNT 18

typedef struct crypto_ex_data_st {
  TSRL_LIB_CTX *ctx;
  TESSREL_STACK *sk;
} CRYPTO_EX_DATA;

/* This and the next two are function types, not pointers, hence the * in CRYPTO_get_ex_new_index.
   Only the dup callback returns a value; new and free can't report failure. */
typedef void CRYPTO_EX_new(void *parent, void *ptr, CRYPTO_EX_DATA *ad, int idx, long argl,
                           void *argp);
typedef void CRYPTO_EX_free(void *parent, void *ptr, CRYPTO_EX_DATA *ad, int idx, long argl,
                            void *argp);
typedef int CRYPTO_EX_dup(CRYPTO_EX_DATA *to, const CRYPTO_EX_DATA *from, void **from_d, int idx,
                          long argl, void *argp);

int CRYPTO_get_ex_new_index(int class_index, long argl, void *argp, CRYPTO_EX_new *new_func,
                            CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func);
int CRYPTO_free_ex_index(int class_index, int idx);
int BIO_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                         CRYPTO_EX_free *free_func);
int CRYPTO_new_ex_data(int class_index, void *obj, CRYPTO_EX_DATA *ad);
int CRYPTO_dup_ex_data(int class_index, CRYPTO_EX_DATA *to, const CRYPTO_EX_DATA *from);
void CRYPTO_free_ex_data(int class_index, void *obj, CRYPTO_EX_DATA *ad);
int CRYPTO_alloc_ex_data(int class_index, void *obj, CRYPTO_EX_DATA *ad, int idx);
/* Only the slot number is passed, not the class, so idx must have been obtained for the class of
   the object that holds ad. */
int CRYPTO_set_ex_data(CRYPTO_EX_DATA *ad, int idx, void *val);
void *CRYPTO_get_ex_data(const CRYPTO_EX_DATA *ad, int idx);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_CRYPTO_H */
