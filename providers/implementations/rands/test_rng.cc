// "TEST-RAND": a deterministic generator for tests. It returns the bytes loaded as
// "test_entropy" (and hands them out as a seed), or a fixed xorshift sequence.
#include <cstring>

#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// Must not be zero: xorshift maps zero to zero, and the sequence would never leave it.
constexpr uint32_t kXorshiftSeed = 221953166;

struct PROV_TEST_RNG {
  void* provctx;
  // Nonzero selects the xorshift sequence for generate and nonce; zero selects the loaded bytes.
  unsigned int generate;
  int state;
  // Zero after allocation, so any request for a higher strength is refused until the "strength"
  // parameter raises it.
  unsigned int strength;
  size_t max_request;
  unsigned char* entropy;
  unsigned char* nonce;
  // entropy_pos counts the bytes of entropy already handed out by test_generate and must not
  // exceed entropy_len.
  size_t entropy_len, entropy_pos, nonce_len;
  CRYPTO_RWLOCK* lock;
  uint32_t seed;
};

PROV_TEST_RNG* t_of(void* v) { return static_cast<PROV_TEST_RNG*>(v); }

// Advances the 32-bit state and returns it. From a state of 1 the three steps give 8193, 8193 and
// 270369. Callers keep only the low byte, here 33, so each output byte costs one full step.
uint32_t xorshift(PROV_TEST_RNG* t) {
  uint32_t s = t->seed;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return t->seed = s;
}

void* test_new(void* provctx, void*, const TSRL_DISPATCH*) {
  auto* t = static_cast<PROV_TEST_RNG*>(TSRL_zalloc(sizeof(PROV_TEST_RNG)));
  if (t == nullptr) return nullptr;
  t->provctx = provctx;
  t->max_request = kDrbgMaxLength;
  return t;
}

void test_free(void* v) {
  PROV_TEST_RNG* t = t_of(v);
  if (t == nullptr) return;
  TSRL_free(t->entropy);
  TSRL_free(t->nonce);
  // The lock is null unless test_enable_locking created one.
  CRYPTO_THREAD_lock_free(t->lock);
  TSRL_free(t);
}

// Parameters are applied one after another, so those read before a failing one stay in force. Null
// params is a successful no-op, which lets test_instantiate pass its own through unchecked.
int test_set_ctx_params(void* v, const TSRL_PARAM params[]) {
  PROV_TEST_RNG* t = t_of(v);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate_const(params, "strength")) && !TSRL_PARAM_get_uint(p, &t->strength))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "test_entropy")) != nullptr) {
    void* ptr = nullptr;
    size_t size = 0;
    if (!TSRL_PARAM_get_octet_string(p, &ptr, 0, &size)) return 0;
    // The old buffer is freed only after the new one has been read, so a failed read keeps the
    // previous entropy. The context then owns the new buffer.
    TSRL_free(t->entropy);
    t->entropy = static_cast<unsigned char*>(ptr);
    t->entropy_len = size;
    // Reading restarts with the new bytes. Keeping an old position of 10 with only 4 new bytes
    // would make the unsigned subtraction in test_generate wrap to a huge value.
    t->entropy_pos = 0;
  }
  if ((p = TSRL_PARAM_locate_const(params, "test_nonce")) != nullptr) {
    void* ptr = nullptr;
    size_t size = 0;
    if (!TSRL_PARAM_get_octet_string(p, &ptr, 0, &size)) return 0;
    TSRL_free(t->nonce);
    t->nonce = static_cast<unsigned char*>(ptr);
    t->nonce_len = size;
  }
  if ((p = TSRL_PARAM_locate_const(params, "max_request")) &&
      !TSRL_PARAM_get_size_t(p, &t->max_request))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "generate")) && !TSRL_PARAM_get_uint(p, &t->generate))
    return 0;
  return 1;
}

int test_instantiate(void* v, unsigned int strength, int, const unsigned char*, size_t,
                     const TSRL_PARAM params[]) {
  PROV_TEST_RNG* t = t_of(v);
  // The parameters are applied before the strength test, so a "strength" given in this same call
  // already counts.
  if (!test_set_ctx_params(t, params) || strength > t->strength) return 0;
  // Restarting both the sequence and the read position makes every instantiation repeat the same
  // output for the same loaded data.
  t->seed = kXorshiftSeed;
  t->state = 1;
  t->entropy_pos = 0;
  return 1;
}

int test_uninstantiate(void* v) {
  // Rewinds the loaded entropy but keeps it, so a later instantiation can replay it.
  t_of(v)->entropy_pos = 0;
  t_of(v)->state = 0;
  return 1;
}

int test_generate(void* v, unsigned char* out, size_t outlen, unsigned int strength, int,
                  const unsigned char*, size_t) {
  PROV_TEST_RNG* t = t_of(v);
  if (strength > t->strength) return 0;
  if (t->generate) {
    for (size_t i = 0; i < outlen; ++i) out[i] = static_cast<unsigned char>(xorshift(t));
    return 1;
  }
  // A request is served whole or not at all. With 48 bytes loaded and 32 used, a request for 16
  // succeeds and moves the position to 48, and a further request for 1 byte fails without
  // consuming anything.
  if (t->entropy_len - t->entropy_pos < outlen) return 0;
  memcpy(out, t->entropy + t->entropy_pos, outlen);
  t->entropy_pos += outlen;
  return 1;
}

int test_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) {
  return 1;
}

size_t test_nonce(void* v, unsigned char* out, unsigned int strength, size_t min_noncelen, size_t) {
  PROV_TEST_RNG* t = t_of(v);
  if (strength > t->strength) return 0;
  if (t->generate) {
    // A null out only asks for the length and leaves the sequence where it was, so a size query
    // does not alter later output.
    if (out != nullptr)
      for (size_t i = 0; i < min_noncelen; ++i) out[i] = static_cast<unsigned char>(xorshift(t));
    return min_noncelen;
  }
  // With no nonce loaded the result is 0, the same as for a strength that is too high.
  if (t->nonce == nullptr) return 0;
  if (out != nullptr) memcpy(out, t->nonce, t->nonce_len);
  return t->nonce_len;
}

int test_get_ctx_params(void* v, TSRL_PARAM params[]) {
  PROV_TEST_RNG* t = t_of(v);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "state")) && !TSRL_PARAM_set_int(p, t->state)) return 0;
  if ((p = TSRL_PARAM_locate(params, "strength")) &&
      !TSRL_PARAM_set_int(p, static_cast<int>(t->strength)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "max_request")) && !TSRL_PARAM_set_size_t(p, t->max_request))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "generate")) && !TSRL_PARAM_set_uint(p, t->generate)) return 0;
  return 1;
}

constexpr TSRL_PARAM kGettable[] = {
    TSRL_INT_ROW("state"),
    TSRL_UINT_ROW("strength"),
    {"max_request", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    TSRL_UINT_ROW("generate"),
    TSRL_PARAM_END_ROW};
// The loaded entropy and nonce can be set but are absent from the gettable list, while "state" can
// only be read.
constexpr TSRL_PARAM kSettable[] = {
    TSRL_OCTET_ROW("test_entropy"),
    TSRL_OCTET_ROW("test_nonce"),
    TSRL_UINT_ROW("strength"),
    {"max_request", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    TSRL_UINT_ROW("generate"),
    TSRL_PARAM_END_ROW};
const TSRL_PARAM* test_gettable(void*, void*) { return kGettable; }
const TSRL_PARAM* test_settable(void*, void*) { return kSettable; }

int test_verify_zeroization(void*) { return 1; }

// The loaded entropy itself: without a clear-seed operation the child never frees it.
size_t test_get_seed(void* v, unsigned char** pout, int, size_t, size_t max_len, int,
                     const unsigned char*, size_t) {
  PROV_TEST_RNG* t = t_of(v);
  *pout = t->entropy;
  // Caps the length at what the child accepts: 64 loaded bytes with max_len 48 give 48. The read
  // position is neither used nor moved, so seeds start at the first loaded byte whatever
  // test_generate has consumed.
  return t->entropy_len > max_len ? max_len : t->entropy_len;
}

int test_enable_locking(void* v) {
  PROV_TEST_RNG* t = t_of(v);
  // A second call keeps the existing lock, since replacing it could pull it from under a thread
  // that holds it.
  if (t == nullptr || t->lock != nullptr) return 1;
  t->lock = CRYPTO_THREAD_lock_new();
  if (t->lock == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_CREATE_LOCK);
  return 1;
}

int test_lock(void* v) {
  PROV_TEST_RNG* t = t_of(v);
  // Without a lock this reports success, and test_unlock then does nothing, so callers can pair
  // the two whether or not locking was enabled.
  if (t == nullptr || t->lock == nullptr) return 1;
  return CRYPTO_THREAD_write_lock(t->lock);
}

void test_unlock(void* v) {
  PROV_TEST_RNG* t = t_of(v);
  if (t != nullptr && t->lock != nullptr) CRYPTO_THREAD_unlock(t->lock);
}

}  // namespace

#define FN(id, f) \
  { id, reinterpret_cast<void (*)()>(f) }
// Get-seed has no clear-seed partner here because test_get_seed lends the context's own buffer,
// which test_free releases. Adding one that frees would release it twice.
const TSRL_DISPATCH tsrl_test_rng_functions[] = {
    FN(TSRL_FUNC_RAND_NEWCTX, test_new),
    FN(TSRL_FUNC_RAND_FREECTX, test_free),
    FN(TSRL_FUNC_RAND_INSTANTIATE, test_instantiate),
    FN(TSRL_FUNC_RAND_UNINSTANTIATE, test_uninstantiate),
    FN(TSRL_FUNC_RAND_GENERATE, test_generate),
    FN(TSRL_FUNC_RAND_RESEED, test_reseed),
    FN(TSRL_FUNC_RAND_NONCE, test_nonce),
    FN(TSRL_FUNC_RAND_ENABLE_LOCKING, test_enable_locking),
    FN(TSRL_FUNC_RAND_LOCK, test_lock),
    FN(TSRL_FUNC_RAND_UNLOCK, test_unlock),
    FN(TSRL_FUNC_RAND_SETTABLE_CTX_PARAMS, test_settable),
    FN(TSRL_FUNC_RAND_SET_CTX_PARAMS, test_set_ctx_params),
    FN(TSRL_FUNC_RAND_GETTABLE_CTX_PARAMS, test_gettable),
    FN(TSRL_FUNC_RAND_GET_CTX_PARAMS, test_get_ctx_params),
    FN(TSRL_FUNC_RAND_VERIFY_ZEROIZATION, test_verify_zeroization),
    FN(TSRL_FUNC_RAND_GET_SEED, test_get_seed),
    {0, nullptr}};
#undef FN
