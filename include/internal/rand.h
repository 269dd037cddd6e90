// Random generation: the generator front end's records, the entropy pool and platform source,
// the core's entropy and nonce upcalls and the library's per-context random data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/core_dispatch.h"
#include "tessrel/rand.h"

struct evp_rand_st {
  TSRL_PROVIDER* prov;
  int name_id;
  char* type_name;
  const char* description;
  int32_t refcnt;
  const TSRL_DISPATCH* dispatch;
  void* (*newctx)(void* provctx, void* parent, const TSRL_DISPATCH* parent_calls);
  void (*freectx)(void* vctx);
  int (*instantiate)(void* vctx, unsigned int strength, int prediction_resistance,
                     const unsigned char* pstr, size_t pstr_len, const TSRL_PARAM params[]);
  int (*uninstantiate)(void* vctx);
  int (*generate)(void* vctx, unsigned char* out, size_t outlen, unsigned int strength,
                  int prediction_resistance, const unsigned char* addin, size_t addin_len);
  int (*reseed)(void* vctx, int prediction_resistance, const unsigned char* ent, size_t ent_len,
                const unsigned char* addin, size_t addin_len);
  size_t (*nonce)(void* vctx, unsigned char* out, unsigned int strength, size_t min_noncelen,
                  size_t max_noncelen);
  int (*enable_locking)(void* vctx);
  int (*lock)(void* vctx);
  void (*unlock)(void* vctx);
  const TSRL_PARAM* (*gettable_params)(void* provctx);
  const TSRL_PARAM* (*gettable_ctx_params)(void* vctx, void* provctx);
  const TSRL_PARAM* (*settable_ctx_params)(void* vctx, void* provctx);
  int (*get_params)(TSRL_PARAM params[]);
  int (*get_ctx_params)(void* vctx, TSRL_PARAM params[]);
  int (*set_ctx_params)(void* vctx, const TSRL_PARAM params[]);
  int (*verify_zeroization)(void* vctx);
  size_t (*get_seed)(void* vctx, unsigned char** buffer, int entropy, size_t min_len,
                     size_t max_len, int prediction_resistance, const unsigned char* adin,
                     size_t adin_len);
  void (*clear_seed)(void* vctx, unsigned char* buffer, size_t b_len);
  // Set when the record is built from a provider's table: every operation above is native code,
  // so the front end calls them directly (the table's pointers never change afterwards).
  bool dispatch_native;
};

struct evp_rand_ctx_st {
  EVP_RAND* meth;
  void* algctx;
  EVP_RAND_CTX* parent;
  int32_t refcnt;
};

void* evp_rand_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
int evp_rand_get_number(const EVP_RAND* rand);
int evp_rand_can_seed(EVP_RAND_CTX* ctx);
size_t evp_rand_get_seed(EVP_RAND_CTX* ctx, unsigned char** buffer, int entropy, size_t min_len,
                         size_t max_len, int prediction_resistance, const unsigned char* adin,
                         size_t adin_len);
void evp_rand_clear_seed(EVP_RAND_CTX* ctx, unsigned char* buffer, size_t b_len);

// The entropy pool.
struct RAND_POOL {
  unsigned char* buffer;
  size_t len;
  int attached;
  int secure;
  size_t min_len;
  size_t max_len;
  size_t alloc_len;
  size_t entropy;
  size_t entropy_requested;
};

inline constexpr size_t kRandPoolMaxLength = 12288;

RAND_POOL* tsrl_rand_pool_new(int entropy_requested, int secure, size_t min_len, size_t max_len);
RAND_POOL* tsrl_rand_pool_attach(const unsigned char* buffer, size_t len, size_t entropy);
void tsrl_rand_pool_free(RAND_POOL* pool);
const unsigned char* tsrl_rand_pool_buffer(RAND_POOL* pool);
unsigned char* tsrl_rand_pool_detach(RAND_POOL* pool);
void tsrl_rand_pool_reattach(RAND_POOL* pool, unsigned char* buffer);
size_t tsrl_rand_pool_entropy(RAND_POOL* pool);
size_t tsrl_rand_pool_length(RAND_POOL* pool);
size_t tsrl_rand_pool_entropy_available(RAND_POOL* pool);
size_t tsrl_rand_pool_entropy_needed(RAND_POOL* pool);
size_t tsrl_rand_pool_bytes_needed(RAND_POOL* pool, unsigned int entropy_factor);
size_t tsrl_rand_pool_bytes_remaining(RAND_POOL* pool);
[[nodiscard]] int tsrl_rand_pool_add(RAND_POOL* pool, const unsigned char* buffer, size_t len,
                                     size_t entropy);
unsigned char* tsrl_rand_pool_add_begin(RAND_POOL* pool, size_t len);
[[nodiscard]] int tsrl_rand_pool_add_end(RAND_POOL* pool, size_t len, size_t entropy);

// The platform source: the task's entropy unit for full-entropy bytes; timer jitter is
// gathered but credited with no entropy.
size_t tsrl_pool_acquire_entropy(RAND_POOL* pool);
[[nodiscard]] int tsrl_pool_add_nonce_data(RAND_POOL* pool);
int tsrl_rand_pool_init();
void tsrl_rand_pool_cleanup();
void tsrl_rand_pool_keep_random_devices_open(int keep);

// The core's upcalls.
size_t tsrl_rand_get_entropy(TSRL_LIB_CTX* ctx, unsigned char** pout, int entropy, size_t min_len,
                             size_t max_len);
size_t tsrl_rand_get_user_entropy(TSRL_LIB_CTX* ctx, unsigned char** pout, int entropy,
                                  size_t min_len, size_t max_len);
void tsrl_rand_cleanup_entropy(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t len);
void tsrl_rand_cleanup_user_entropy(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t len);
size_t tsrl_rand_get_nonce(TSRL_LIB_CTX* ctx, unsigned char** pout, size_t min_len, size_t max_len,
                           const void* salt, size_t salt_len);
size_t tsrl_rand_get_user_nonce(TSRL_LIB_CTX* ctx, unsigned char** pout, size_t min_len,
                                size_t max_len, const void* salt, size_t salt_len);
void tsrl_rand_cleanup_nonce(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t len);
void tsrl_rand_cleanup_user_nonce(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t len);

// The library context's random data (data slot 5) and the DRBG providers' nonce counter (slot 6,
// kept by the DRBG code of the providers).
void* tsrl_rand_ctx_new(TSRL_LIB_CTX* libctx);
void tsrl_rand_ctx_free(void* vdgbl);
void* tsrl_prov_drbg_nonce_ctx_new(TSRL_LIB_CTX* libctx);
void tsrl_prov_drbg_nonce_ctx_free(void* vdngbl);
EVP_RAND_CTX* tsrl_rand_get0_seed_noncreating(TSRL_LIB_CTX* ctx);
// The library clean-up's step: the legacy method state and the default context's random data.
void tsrl_rand_cleanup_int();

// The fork generation: it changes in a child after a process fork, so generators reseed.
uint32_t tsrl_rand_fork_generation();
// The strength the platform source can serve in max_bytes: 8 bits a byte while the calling
// task's entropy unit can be opened, else 0.
unsigned int tsrl_pool_full_entropy_bits(size_t max_bytes);

// Uniform integers in [0, upper) and [lower, upper); *err is set to 1 on failure.
uint32_t tsrl_rand_uniform_uint32(TSRL_LIB_CTX* ctx, uint32_t upper, int* err);
uint32_t tsrl_rand_range_uint32(TSRL_LIB_CTX* ctx, uint32_t lower, uint32_t upper, int* err);
