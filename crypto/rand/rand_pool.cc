// The entropy pool: bytes collected with a count of the entropy they carry, until the requested
// amount is reached.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rand.h"
#include "tessrel/err.h"

namespace {

// Collects bytes in a growable buffer beside a separate running count of their entropy in bits. A
// source asks tsrl_rand_pool_bytes_needed how much to supply, writes into the area
// tsrl_rand_pool_add_begin returns and commits it with tsrl_rand_pool_add_end, or copies bytes in
// one step with tsrl_rand_pool_add. The consumer then takes the buffer with tsrl_rand_pool_detach.
// The space checks subtract len from max_len or alloc_len unsigned, so they rely on len never
// exceeding either.
void* pool_alloc(int secure, size_t n) {
  return secure ? CRYPTO_secure_zalloc(n, __FILE__, __LINE__) : TSRL_zalloc(n);
}

void pool_clear_free(int secure, void* p, size_t n) {
  if (secure)
    CRYPTO_secure_clear_free(p, n, __FILE__, __LINE__);
  else
    TSRL_clear_free(p, n);
}

// Doubles the allocation until len more bytes fit, capped at max_len. With alloc_len 48, len 40
// and max_len 150, a request for 100 bytes tries 96 and then settles on 150.
int rand_pool_grow(RAND_POOL* pool, size_t len) {
  if (len <= pool->alloc_len - pool->len) return 1;
  // An attached buffer is borrowed and cannot be replaced. The second test also guarantees that
  // the loop below ends, since the request fits once newlen reaches max_len.
  if (pool->attached || len > pool->max_len - pool->len)
    return TSRL_FAIL(0, ERR_LIB_RAND, ERR_R_INTERNAL_ERROR);
  size_t newlen = pool->alloc_len;
  const size_t limit = pool->max_len / 2;
  do {
    newlen = newlen < limit ? newlen * 2 : pool->max_len;
  } while (len > newlen - pool->len);
  auto* p = static_cast<unsigned char*>(pool_alloc(pool->secure, newlen));
  if (p == nullptr) return 0;
  memcpy(p, pool->buffer, pool->len);
  // The whole old allocation is wiped, not just len bytes, because a source may have written past
  // len without committing. Pointers from an earlier add_begin are dead after this.
  pool_clear_free(pool->secure, pool->buffer, pool->alloc_len);
  pool->buffer = p;
  pool->alloc_len = newlen;
  return 1;
}

}  // namespace

RAND_POOL* tsrl_rand_pool_new(int entropy_requested, int secure, size_t min_len, size_t max_len) {
  auto* pool = static_cast<RAND_POOL*>(TSRL_zalloc(sizeof(RAND_POOL)));
  if (pool == nullptr) return nullptr;
  const size_t min_alloc = secure ? 16 : 48;
  pool->min_len = min_len;
  pool->max_len = max_len > kRandPoolMaxLength ? kRandPoolMaxLength : max_len;
  // A small min_len is rounded up to spare early regrowth: 32 gives 48 bytes in ordinary memory
  // but stays 32 in secure memory. The cap at max_len comes last and wins.
  pool->alloc_len = min_len < min_alloc ? min_alloc : min_len;
  if (pool->alloc_len > pool->max_len) pool->alloc_len = pool->max_len;
  pool->buffer = static_cast<unsigned char*>(pool_alloc(secure, pool->alloc_len));
  if (pool->buffer == nullptr) {
    TSRL_free(pool);
    return nullptr;
  }
  pool->entropy_requested = entropy_requested > 0 ? static_cast<size_t>(entropy_requested) : 0;
  pool->secure = secure;
  return pool;
}

RAND_POOL* tsrl_rand_pool_attach(const unsigned char* buffer, size_t len, size_t entropy) {
  auto* pool = static_cast<RAND_POOL*>(TSRL_zalloc(sizeof(RAND_POOL)));
  if (pool == nullptr) return nullptr;
  pool->buffer = const_cast<unsigned char*>(buffer);
  // Equal lengths leave no room, so nothing can be added to a borrowed buffer.
  pool->len = pool->min_len = pool->max_len = pool->alloc_len = len;
  pool->attached = 1;
  pool->entropy = entropy;
  return pool;
}

void tsrl_rand_pool_free(RAND_POOL* pool) {
  if (pool == nullptr) return;
  // A detached pool has a null buffer, so only the record is released; an attached buffer stays
  // with its owner.
  if (!pool->attached && pool->buffer != nullptr)
    pool_clear_free(pool->secure, pool->buffer, pool->alloc_len);
  TSRL_free(pool);
}

const unsigned char* tsrl_rand_pool_buffer(RAND_POOL* pool) { return pool->buffer; }
size_t tsrl_rand_pool_entropy(RAND_POOL* pool) { return pool->entropy; }
size_t tsrl_rand_pool_length(RAND_POOL* pool) { return pool->len; }

// Ownership passes to the caller. The length fields stay as they were, and tsrl_rand_pool_reattach
// depends on them.
unsigned char* tsrl_rand_pool_detach(RAND_POOL* pool) {
  unsigned char* ret = pool->buffer;
  pool->buffer = nullptr;
  pool->entropy = 0;
  return ret;
}

// Expects the buffer that was detached, since len and alloc_len still describe it.
void tsrl_rand_pool_reattach(RAND_POOL* pool, unsigned char* buffer) {
  pool->buffer = buffer;
  TESSREL_cleanse(pool->buffer, pool->len);
  pool->len = 0;
}

// Reports 0 until both the entropy and the length minimum are met, so callers can treat 0 as "not
// enough yet".
size_t tsrl_rand_pool_entropy_available(RAND_POOL* pool) {
  if (pool->entropy < pool->entropy_requested || pool->len < pool->min_len) return 0;
  return pool->entropy;
}

size_t tsrl_rand_pool_entropy_needed(RAND_POOL* pool) {
  return pool->entropy < pool->entropy_requested ? pool->entropy_requested - pool->entropy : 0;
}

size_t tsrl_rand_pool_bytes_remaining(RAND_POOL* pool) { return pool->max_len - pool->len; }

size_t tsrl_rand_pool_bytes_needed(RAND_POOL* pool, unsigned int entropy_factor) {
  if (entropy_factor == 0) return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_ARGUMENT_OUT_OF_RANGE);
  const size_t entropy_needed = tsrl_rand_pool_entropy_needed(pool);
  // The factor is the number of data bits per bit of entropy, and the result rounds up: factor 3
  // with 100 bits missing gives 307 / 8 = 38 bytes.
  size_t bytes_needed = (entropy_factor * entropy_needed + 7) / 8;
  if (bytes_needed > pool->max_len - pool->len) {
    return TSRL_FAIL_DATA(0, ERR_LIB_RAND, RAND_R_RANDOM_POOL_OVERFLOW,
                          "entropy_factor=%u, entropy_needed=%zu, bytes_needed=%zu,"
                          "pool->max_len=%zu, pool->len=%zu",
                          entropy_factor, entropy_needed, bytes_needed, pool->max_len, pool->len);
  }
  // The length minimum can ask for more than the entropy does: an empty pool with min_len 48 that
  // lacks 256 bits at factor 1 asks for 48 bytes, not 32.
  if (pool->len < pool->min_len && bytes_needed < pool->min_len - pool->len)
    bytes_needed = pool->min_len - pool->len;
  if (!rand_pool_grow(pool, bytes_needed)) {
    // The pool is unusable from now on.
    pool->max_len = pool->len = 0;
    return 0;
  }
  return bytes_needed;
}

int tsrl_rand_pool_add(RAND_POOL* pool, const unsigned char* buffer, size_t len, size_t entropy) {
  if (len > pool->max_len - pool->len)
    return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_ENTROPY_INPUT_TOO_LONG);
  if (pool->buffer == nullptr) return TSRL_FAIL(0, ERR_LIB_RAND, ERR_R_INTERNAL_ERROR);
  if (len == 0) return 1;
  // Bytes written into the area an unfinished add_begin reserved are not a new addition.
  if (pool->alloc_len > pool->len && buffer == pool->buffer + pool->len)
    return TSRL_FAIL(0, ERR_LIB_RAND, ERR_R_INTERNAL_ERROR);
  if (!rand_pool_grow(pool, len)) return 0;
  memcpy(pool->buffer + pool->len, buffer, len);
  pool->len += len;
  pool->entropy += entropy;
  return 1;
}

// Only reserves space: len moves in tsrl_rand_pool_add_end, so an abandoned reservation leaves the
// pool's contents unchanged.
unsigned char* tsrl_rand_pool_add_begin(RAND_POOL* pool, size_t len) {
  if (len == 0) return nullptr;
  if (len > pool->max_len - pool->len)
    return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_RANDOM_POOL_OVERFLOW);
  if (pool->buffer == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RAND, ERR_R_INTERNAL_ERROR);
  if (!rand_pool_grow(pool, len)) return nullptr;
  return pool->buffer + pool->len;
}

// A source may commit fewer bytes than it reserved. Committing zero bytes succeeds but credits no
// entropy.
int tsrl_rand_pool_add_end(RAND_POOL* pool, size_t len, size_t entropy) {
  if (len > pool->alloc_len - pool->len)
    return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_RANDOM_POOL_OVERFLOW);
  if (len > 0) {
    pool->len += len;
    pool->entropy += entropy;
  }
  return 1;
}
