// "SEED-SRC": the root of every generator chain, a provider face over the platform entropy
// source. It reports the strength of what the platform delivers: on this platform the entropy
// unit's full-entropy bytes, so the strength is that of the byte count it can serve.
#include <cstring>

#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rand.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// Used both as the reported "max_request" and as the byte count from which "strength" is computed,
// so changing it changes both answers.
constexpr size_t kSeedMaxRequest = 128;

struct PROV_SEED_SRC {
  // Borrowed from the caller: seed_free releases only the record itself.
  void* provctx;
  // Holds DRBG_ state values. Instantiate and uninstantiate switch it, and check_ready tests it
  // before generate and reseed.
  int state;
};

PROV_SEED_SRC* s_of(void* v) { return static_cast<PROV_SEED_SRC*>(v); }

void* seed_new(void* provctx, void* parent, const TSRL_DISPATCH*) {
  // A root source draws on the platform and not on another generator, so a parent is refused
  // before anything is allocated.
  if (parent != nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_SEED_SOURCES_MUST_NOT_HAVE_A_PARENT);
  auto* s = static_cast<PROV_SEED_SRC*>(TSRL_zalloc(sizeof(PROV_SEED_SRC)));
  if (s == nullptr) return nullptr;
  s->provctx = provctx;
  return s;
}

void seed_free(void* v) { TSRL_free(v); }

int seed_instantiate(void* v, unsigned int, int, const unsigned char*, size_t, const TSRL_PARAM*) {
  // There is nothing to seed here, so strength, personalisation string and parameters are ignored
  // and only the state changes.
  s_of(v)->state = DRBG_READY;
  return 1;
}

int seed_uninstantiate(void* v) {
  s_of(v)->state = DRBG_UNINITIALISED;
  return 1;
}

// Returns 1 when ready. Otherwise it records an error that tells a source in the error state from
// one that is simply not instantiated, and returns 0.
int check_ready(PROV_SEED_SRC* s) {
  if (s->state == DRBG_READY) return 1;
  return TSRL_FAIL(0, ERR_LIB_PROV,
                   s->state == DRBG_ERROR ? PROV_R_IN_ERROR_STATE : PROV_R_NOT_INSTANTIATED);
}

int seed_generate(void* v, unsigned char* out, size_t outlen, unsigned int strength, int,
                  const unsigned char*, size_t) {
  if (!check_ready(s_of(v))) return 0;
  // Minimum and maximum are both outlen, so the pool is sized for exactly what the caller's buffer
  // holds.
  RAND_POOL* pool = tsrl_rand_pool_new(static_cast<int>(strength), 1, outlen, outlen);
  if (pool == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RAND_LIB);
  const size_t entropy = tsrl_pool_acquire_entropy(pool);
  // The copy is made only when entropy was obtained, and before the pool and its buffer are freed.
  // On failure out is left unwritten and the result is 0.
  if (entropy > 0) memcpy(out, tsrl_rand_pool_buffer(pool), tsrl_rand_pool_length(pool));
  tsrl_rand_pool_free(pool);
  return entropy > 0;
}

int seed_reseed(void* v, int, const unsigned char*, size_t, const unsigned char*, size_t) {
  // Each generate call draws fresh entropy, so no state needs renewing and the additional input is
  // not used. Only readiness is checked.
  return check_ready(s_of(v));
}

int seed_get_ctx_params(void* v, TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "state")) && !TSRL_PARAM_set_int(p, s_of(v)->state)) return 0;
  if ((p = TSRL_PARAM_locate(params, "strength")) &&
      !TSRL_PARAM_set_int(p, static_cast<int>(tsrl_pool_full_entropy_bits(kSeedMaxRequest))))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "max_request")) && !TSRL_PARAM_set_size_t(p, kSeedMaxRequest))
    return 0;
  return 1;
}

constexpr TSRL_PARAM kGettable[] = {
    TSRL_INT_ROW("state"),
    TSRL_UINT_ROW("strength"),
    {"max_request", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    TSRL_PARAM_END_ROW};
const TSRL_PARAM* seed_gettable(void*, void*) { return kGettable; }

// Stands in for enable-locking, lock and verify-zeroization, which have nothing to do here but
// must report success.
int seed_one(void*) { return 1; }
void seed_nothing(void*) {}

size_t seed_get_seed(void*, unsigned char** pout, int entropy, size_t min_len, size_t max_len, int,
                     const unsigned char* adin, size_t adin_len) {
  RAND_POOL* pool = tsrl_rand_pool_new(entropy, 1, min_len, max_len);
  if (pool == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RAND_LIB);
  size_t ret = 0;
  if (tsrl_pool_acquire_entropy(pool) != 0) {
    ret = tsrl_rand_pool_length(pool);
    // Detaching takes the buffer away from the pool, so freeing the pool below does not free the
    // seed. The caller gives it back through seed_clear_seed.
    unsigned char* p = tsrl_rand_pool_detach(pool);
    // Additional input is XORed over the seed and wraps round when it is longer: with ret 32 and
    // adin_len 40, bytes 32 to 39 land on p[0] to p[7]. The ret > 0 test keeps the modulo from
    // dividing by zero.
    for (size_t i = 0; ret > 0 && i < adin_len; ++i) p[i % ret] ^= adin[i];
    *pout = p;
  } else {
    ERR_raise(ERR_LIB_PROV, PROV_R_ENTROPY_SOURCE_STRENGTH_TOO_WEAK);
  }
  tsrl_rand_pool_free(pool);
  return ret;
}

void seed_clear_seed(void*, unsigned char* out, size_t outlen) {
  // Wipes the seed as it frees it, so outlen should be the length seed_get_seed returned.
  CRYPTO_secure_clear_free(out, outlen, __FILE__, __LINE__);
}

}  // namespace

// Erases the function's type to fit the table. The compiler no longer checks the signature, so
// each function must match what its id calls for.
#define FN(id, f) \
  { id, reinterpret_cast<void (*)()>(f) }
const TSRL_DISPATCH tsrl_seed_src_functions[] = {
    FN(TSRL_FUNC_RAND_NEWCTX, seed_new),
    FN(TSRL_FUNC_RAND_FREECTX, seed_free),
    FN(TSRL_FUNC_RAND_INSTANTIATE, seed_instantiate),
    FN(TSRL_FUNC_RAND_UNINSTANTIATE, seed_uninstantiate),
    FN(TSRL_FUNC_RAND_GENERATE, seed_generate),
    FN(TSRL_FUNC_RAND_RESEED, seed_reseed),
    FN(TSRL_FUNC_RAND_ENABLE_LOCKING, seed_one),
    FN(TSRL_FUNC_RAND_LOCK, seed_one),
    FN(TSRL_FUNC_RAND_UNLOCK, seed_nothing),
    FN(TSRL_FUNC_RAND_GETTABLE_CTX_PARAMS, seed_gettable),
    FN(TSRL_FUNC_RAND_GET_CTX_PARAMS, seed_get_ctx_params),
    FN(TSRL_FUNC_RAND_VERIFY_ZEROIZATION, seed_one),
    FN(TSRL_FUNC_RAND_GET_SEED, seed_get_seed),
    FN(TSRL_FUNC_RAND_CLEAR_SEED, seed_clear_seed),
    {0, nullptr}};
#undef FN
