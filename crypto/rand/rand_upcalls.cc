// The core's entropy and nonce functions that providers reach through the core dispatch table;
// the "user" forms first ask the library context's seed source.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rand.h"
#include "tessrel/err.h"

// Fills a temporary pool from the platform source or from nonce data, then hands its buffer to the
// caller through pout and returns the length, or 0 on failure. The user forms try the context's
// seed source first and fall back to the pool forms. Entropy from the pool lives in secure memory
// and nonces in ordinary memory, so each buffer must go back to the matching cleanup function.
size_t tsrl_rand_get_entropy(TSRL_LIB_CTX*, unsigned char** pout, int entropy, size_t min_len,
                             size_t max_len) {
  RAND_POOL* pool = tsrl_rand_pool_new(entropy, 1, min_len, max_len);
  if (pool == nullptr) return TSRL_FAIL(0, ERR_LIB_RAND, ERR_R_RAND_LIB);
  size_t ret = 0;
  // A pool that fell short is not handed out; freeing it below wipes the partial bytes.
  if (tsrl_pool_acquire_entropy(pool) != 0) {
    ret = tsrl_rand_pool_length(pool);
    *pout = tsrl_rand_pool_detach(pool);
  }
  tsrl_rand_pool_free(pool);
  return ret;
}

void tsrl_rand_cleanup_entropy(TSRL_LIB_CTX*, unsigned char* buf, size_t len) {
  CRYPTO_secure_clear_free(buf, len, __FILE__, __LINE__);
}

size_t tsrl_rand_get_user_entropy(TSRL_LIB_CTX* ctx, unsigned char** pout, int entropy,
                                  size_t min_len, size_t max_len) {
  EVP_RAND_CTX* rng = tsrl_rand_get0_seed_noncreating(ctx);
  if (rng != nullptr && evp_rand_can_seed(rng))
    return evp_rand_get_seed(rng, pout, entropy, min_len, max_len, 0, nullptr, 0);
  return tsrl_rand_get_entropy(ctx, pout, entropy, min_len, max_len);
}

// Repeats the test made in tsrl_rand_get_user_entropy to find the matching release, so the
// context's seed source must stay the same between the two calls.
void tsrl_rand_cleanup_user_entropy(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t len) {
  EVP_RAND_CTX* rng = tsrl_rand_get0_seed_noncreating(ctx);
  if (rng != nullptr && evp_rand_can_seed(rng))
    evp_rand_clear_seed(rng, buf, len);
  else
    CRYPTO_secure_clear_free(buf, len, __FILE__, __LINE__);
}

size_t tsrl_rand_get_nonce(TSRL_LIB_CTX*, unsigned char** pout, size_t min_len, size_t max_len,
                           const void* salt, size_t salt_len) {
  // Nothing here is credited as entropy, hence the request for 0. The nonce data takes 16 bytes,
  // so a 20-byte salt gives 36 bytes, and a max_len below that sum makes the call fail.
  RAND_POOL* pool = tsrl_rand_pool_new(0, 0, min_len, max_len);
  if (pool == nullptr) return TSRL_FAIL(0, ERR_LIB_RAND, ERR_R_RAND_LIB);
  size_t ret = 0;
  if (tsrl_pool_add_nonce_data(pool) &&
      (salt == nullptr ||
       tsrl_rand_pool_add(pool, static_cast<const unsigned char*>(salt), salt_len, 0))) {
    ret = tsrl_rand_pool_length(pool);
    *pout = tsrl_rand_pool_detach(pool);
  }
  tsrl_rand_pool_free(pool);
  return ret;
}

size_t tsrl_rand_get_user_nonce(TSRL_LIB_CTX* ctx, unsigned char** pout, size_t min_len,
                                size_t max_len, const void* salt, size_t salt_len) {
  EVP_RAND_CTX* rng = tsrl_rand_get0_seed_noncreating(ctx);
  if (rng == nullptr) return tsrl_rand_get_nonce(ctx, pout, min_len, max_len, salt, salt_len);
  // At least one byte is allocated because malloc of zero may return null, which would look like a
  // failure. On this path max_len plays no part.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(min_len == 0 ? 1 : min_len));
  if (buf == nullptr) return 0;
  if (!EVP_RAND_generate(rng, buf, min_len, 0, 0, static_cast<const unsigned char*>(salt),
                         salt_len)) {
    TSRL_free(buf);
    return 0;
  }
  *pout = buf;
  return min_len;
}

void tsrl_rand_cleanup_nonce(TSRL_LIB_CTX*, unsigned char* buf, size_t len) {
  TSRL_clear_free(buf, len);
}

// One release serves both sources, since the generated nonce and the pool's nonce both come from
// the ordinary heap.
void tsrl_rand_cleanup_user_nonce(TSRL_LIB_CTX*, unsigned char* buf, size_t len) {
  TSRL_clear_free(buf, len);
}
