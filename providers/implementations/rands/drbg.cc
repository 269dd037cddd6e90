// The DRBG framework: instantiate, reseed and generate with the limits of NIST SP 800-90A,
// seeding from the parent generator or from the core's entropy and nonce, and the parameters
// and dispatch operations every DRBG shares.
#include "internal/drbg.h"

#include <cstring>

#include "internal/bridge.h"
#include "internal/builtin_providers.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "internal/rand.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "internal/timer.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

using tsrl::bridge::call;

namespace {

// "Tessrel NIST SP 800-90A DRBG" and its terminating zero.
constexpr char kDefaultPers[] = "Tessrel NIST SP 800-90A DRBG";
// 28 characters plus the zero. tsrl_prov_drbg_instantiate passes sizeof as the length, so the zero
// is part of the personalisation input.
static_assert(sizeof(kDefaultPers) == 29);

// Drops the fraction of the nanosecond clock: 1999999999 gives 1.
time_t now_seconds() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

// Steps a reseed counter without ever producing 0 from a live one: 1 becomes 2, and 0xFFFFFFFF
// wraps to 1. A counter of 0 stays 0.
unsigned int next_counter(unsigned int c) {
  if (c == 0) return 0;
  return c == 0xFFFFFFFFu ? 1 : c + 1;
}

// Walks the table up to the entry with id 0 and returns the first match, or null when the
// operation is not offered. The cast is unchecked, so F must be the exact signature that belongs
// to the id.
template <typename F>
F find_fn(const TSRL_DISPATCH* d, int id) {
  for (; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

// Fails only when a parent with a lock function refuses. No parent, or no such function, counts as
// success.
int lock_parent(PROV_DRBG* drbg) {
  if (drbg->parent != nullptr && drbg->parent_lock != nullptr &&
      !call(drbg->parent_lock, drbg->parent))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_PARENT_LOCKING_NOT_ENABLED);
  return 1;
}

void unlock_parent(PROV_DRBG* drbg) {
  if (drbg->parent != nullptr && drbg->parent_unlock != nullptr)
    call(drbg->parent_unlock, drbg->parent);
}

// Holds the parent's lock for a scope. Without a parent, or with a parent that does not lock,
// there is nothing to hold and the guard reads as taken; a refused lock reads as false (its
// error recorded) and is not released.
class [[nodiscard]] ParentLock {
 public:
  // held_ remembers the outcome, so the destructor gives back only a lock that was really granted.
  explicit ParentLock(PROV_DRBG* drbg) : drbg_(drbg), held_(lock_parent(drbg) != 0) {}
  ~ParentLock() {
    if (held_) unlock_parent(drbg_);
  }
  // A copy would release the same lock a second time.
  ParentLock(const ParentLock&) = delete;
  ParentLock& operator=(const ParentLock&) = delete;

  explicit operator bool() const { return held_; }

 private:
  PROV_DRBG* drbg_;
  bool held_;
};

// Asks the parent through its parameter interface, which writes straight into *str. The parent's
// lock is taken and released inside, so callers must not already hold it.
int get_parent_strength(PROV_DRBG* drbg, unsigned int* str) {
  if (drbg->parent_get_ctx_params == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PARENT_STRENGTH);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_uint("strength", str), TSRL_PARAM_construct_end()};
  ParentLock lk(drbg);
  if (!lk) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNABLE_TO_LOCK_PARENT);
  if (!call(drbg->parent_get_ctx_params, drbg->parent, params))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PARENT_STRENGTH);
  return 1;
}

// Returns the parent's reseed counter, for comparison with the value recorded at this generator's
// last reseed. A parent that cannot be asked, or whose query fails, counts as 0.
unsigned int get_parent_reseed_count(PROV_DRBG* drbg) {
  unsigned int r = 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_uint("reseed_counter", &r),
                         TSRL_PARAM_construct_end()};
  ParentLock lk(drbg);
  if (!lk) {
    ERR_raise(ERR_LIB_PROV, PROV_R_UNABLE_TO_LOCK_PARENT);
    r = drbg->reseed_counter - 2;
    return r == 0 ? 0xFFFFFFFFu : r;
  }
  if (drbg->parent_get_ctx_params == nullptr ||
      !call(drbg->parent_get_ctx_params, drbg->parent, params))
    r = 0;
  return r;
}

// Fetches seed material from the core when there is no parent, otherwise from the parent. It
// returns the length, or 0 on failure, which callers catch by comparing with their minimum. The
// buffer must go back through cleanup_entropy, which makes the same choice of source.
size_t get_entropy(PROV_DRBG* drbg, unsigned char** pout, int entropy, size_t min_len,
                   size_t max_len, int prediction_resistance) {
  if (drbg->parent == nullptr)
    return tsrl_prov_get_entropy(drbg->provctx, pout, entropy, min_len, max_len);
  if (drbg->parent_get_seed == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_PARENT_CANNOT_SUPPLY_ENTROPY_SEED);
  unsigned int parent_strength = 0;
  if (!get_parent_strength(drbg, &parent_strength)) return 0;
  // A child cannot be stronger than its seed source, so this is checked again at each seeding and
  // not only in tsrl_rand_drbg_new.
  if (parent_strength < drbg->strength)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_PARENT_STRENGTH_TOO_WEAK);
  // Taken only now because get_parent_strength locks the parent itself; holding the lock across
  // that call would take it twice.
  ParentLock lk(drbg);
  if (!lk) return 0;
  // The requesting record's address is the additional input: distinct children get distinct
  // seeds even from one parent state.
  const PROV_DRBG* self = drbg;
  // The request is made at this generator's full strength. A caller that needs more bytes gets
  // them by raising min_len, as instantiate does when it folds the nonce into the entropy.
  return call(drbg->parent_get_seed, drbg->parent, pout, static_cast<int>(drbg->strength), min_len,
              max_len, prediction_resistance, reinterpret_cast<const unsigned char*>(&self),
              sizeof(self));
}

// Returns the buffer to whichever side allocated it. The length must be the one get_entropy
// returned, since the release functions are given it along with the pointer.
void cleanup_entropy(PROV_DRBG* drbg, unsigned char* out, size_t outlen) {
  if (drbg->parent == nullptr) {
    tsrl_prov_cleanup_entropy(drbg->provctx, out, outlen);
  } else if (drbg->parent_clear_seed != nullptr) {
    ParentLock lk(drbg);
    if (lk) call(drbg->parent_clear_seed, drbg->parent, out, outlen);
  }
}

// The library context's DRBG nonce counter (its data slot 6), counted into the salt of every
// nonce a DRBG asks the core for.
struct PROV_DRBG_NONCE_GLOBAL {
  CRYPTO_RWLOCK* rand_nonce_lock;
  int rand_nonce_count;
};

// Builds the salt from the record's address and a running count. The address separates generators
// in one library context, and the count separates successive requests by the same one.
size_t get_nonce(PROV_DRBG* drbg, unsigned char** pout, size_t min_len, size_t max_len) {
  auto* ctx = tsrl_prov_ctx_get0_libctx(drbg->provctx);
  auto* dngbl = static_cast<PROV_DRBG_NONCE_GLOBAL*>(
      tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_DRBG_NONCE_INDEX));
  if (dngbl == nullptr) return 0;
  struct {
    void* drbg;
    int count;
  } data{};
  data.drbg = drbg;
  // The sum lands in data.count as part of the atomic step, so two threads cannot pick up the same
  // number. Reading the shared field afterwards would lose that.
  if (!CRYPTO_atomic_add(&dngbl->rand_nonce_count, 1, &data.count, dngbl->rand_nonce_lock))
    return 0;
  return tsrl_prov_get_nonce(drbg->provctx, pout, min_len, max_len, &data, sizeof(data));
}

}  // namespace

// Creates the per-context counter that get_nonce looks up. Zeroed memory starts the count at 0,
// and if the lock cannot be made the record is freed and null returned, so a record that exists
// has its lock.
void* tsrl_prov_drbg_nonce_ctx_new(TSRL_LIB_CTX*) {
  auto* d = static_cast<PROV_DRBG_NONCE_GLOBAL*>(TSRL_zalloc(sizeof(PROV_DRBG_NONCE_GLOBAL)));
  if (d == nullptr) return nullptr;
  if ((d->rand_nonce_lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    TSRL_free(d);
    return nullptr;
  }
  return d;
}

void tsrl_prov_drbg_nonce_ctx_free(void* v) {
  auto* d = static_cast<PROV_DRBG_NONCE_GLOBAL*>(v);
  if (d == nullptr) return;
  CRYPTO_THREAD_lock_free(d->rand_nonce_lock);
  TSRL_free(d);
}

// Builds the shared part of a generator and lets dnew complete it. The order counts: hooks, parent
// functions and default limits are in place before dnew runs, and the strength comparison comes
// after it. The result is not yet instantiated and has no lock. On failure after the allocation,
// dfree gets the record, so it must cope with one that dnew did not finish.
PROV_DRBG* tsrl_rand_drbg_new(
    void* provctx, void* parent, const TSRL_DISPATCH* p_dispatch, int (*dnew)(PROV_DRBG*),
    void (*dfree)(void*),
    int (*instantiate)(PROV_DRBG*, const unsigned char*, size_t, const unsigned char*, size_t,
                       const unsigned char*, size_t),
    int (*uninstantiate)(PROV_DRBG*),
    int (*reseed)(PROV_DRBG*, const unsigned char*, size_t, const unsigned char*, size_t),
    int (*generate)(PROV_DRBG*, unsigned char*, size_t, const unsigned char*, size_t)) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* drbg = static_cast<PROV_DRBG*>(TSRL_zalloc(sizeof(PROV_DRBG)));
  if (drbg == nullptr) return nullptr;
  drbg->provctx = static_cast<PROV_CTX*>(provctx);
  drbg->instantiate = instantiate;
  drbg->uninstantiate = uninstantiate;
  drbg->reseed = reseed;
  drbg->generate = generate;
  // Remembers the process generation at creation, so that generate can notice a later fork.
  drbg->fork_id = tsrl_rand_fork_generation();
  drbg->parent = parent;
  // Operations the parent does not offer stay null, and the code that uses them tests for that. A
  // parent passed without a table fails the strength query below, so no generator is created.
  if (p_dispatch != nullptr) {
    using namespace std;
    drbg->parent_enable_locking =
        find_fn<int (*)(void*)>(p_dispatch, TSRL_FUNC_RAND_ENABLE_LOCKING);
    drbg->parent_lock = find_fn<int (*)(void*)>(p_dispatch, TSRL_FUNC_RAND_LOCK);
    drbg->parent_unlock = find_fn<void (*)(void*)>(p_dispatch, TSRL_FUNC_RAND_UNLOCK);
    drbg->parent_get_ctx_params =
        find_fn<int (*)(void*, TSRL_PARAM*)>(p_dispatch, TSRL_FUNC_RAND_GET_CTX_PARAMS);
    drbg->parent_nonce = find_fn<decltype(drbg->parent_nonce)>(p_dispatch, TSRL_FUNC_RAND_NONCE);
    drbg->parent_get_seed =
        find_fn<decltype(drbg->parent_get_seed)>(p_dispatch, TSRL_FUNC_RAND_GET_SEED);
    drbg->parent_clear_seed =
        find_fn<decltype(drbg->parent_clear_seed)>(p_dispatch, TSRL_FUNC_RAND_CLEAR_SEED);
  }
  drbg->max_entropylen = kDrbgMaxLength;
  drbg->max_noncelen = kDrbgMaxLength;
  drbg->max_perslen = kDrbgMaxLength;
  drbg->max_adinlen = kDrbgMaxLength;
  drbg->generate_counter = 1;
  drbg->reseed_counter = 1;
  // Defaults: a reseed falls due when the generate counter reaches 256 or the seed is 3600 seconds
  // old. Setting either to 0 switches that limit off.
  drbg->reseed_interval = 256;
  drbg->reseed_time_interval = 3600;
  if (!dnew(drbg)) {
    dfree(drbg);
    return nullptr;
  }
  if (parent != nullptr) {
    unsigned int p_str = 0;
    // The comma expression records the error and then yields 1, so a weak parent takes the same
    // exit as a failed query.
    if (!get_parent_strength(drbg, &p_str) ||
        (p_str < drbg->strength && (ERR_raise(ERR_LIB_PROV, PROV_R_PARENT_STRENGTH_TOO_WEAK), 1))) {
      dfree(drbg);
      return nullptr;
    }
  }
  return drbg;
}

// Releases only the lock and the record itself. Anything an algorithm has attached to the record
// must be released before this call.
void tsrl_rand_drbg_free(PROV_DRBG* drbg) {
  if (drbg == nullptr) return;
  CRYPTO_THREAD_lock_free(drbg->lock);
  TSRL_free(drbg);
}

// Moves a generator from uninitialised to ready: check the arguments, obtain a nonce, obtain
// entropy, then hand both to the algorithm's hook. It takes no lock itself. Argument errors leave
// the state as it was, while any failure after the checks leaves DRBG_ERROR, from which recover
// starts over.
int tsrl_prov_drbg_instantiate(PROV_DRBG* drbg, unsigned int strength, int prediction_resistance,
                               const unsigned char* pers, size_t perslen) {
  if (strength > drbg->strength)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INSUFFICIENT_DRBG_STRENGTH);
  if (pers == nullptr) {
    pers = reinterpret_cast<const unsigned char*>(kDefaultPers);
    perslen = sizeof(kDefaultPers);
  }
  if (perslen > drbg->max_perslen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_PERSONALISATION_STRING_TOO_LONG);
  if (drbg->state != DRBG_UNINITIALISED) {
    return TSRL_FAIL(
        0, ERR_LIB_PROV,
        drbg->state == DRBG_ERROR ? PROV_R_IN_ERROR_STATE : PROV_R_ALREADY_INSTANTIATED);
  }
  // Set in advance so that each early return below leaves the generator marked unusable; only the
  // end of the function makes it ready.
  drbg->state = DRBG_ERROR;
  int entropy_bits = static_cast<int>(drbg->strength);
  size_t min_entropylen = drbg->min_entropylen, max_entropylen = drbg->max_entropylen;
  unsigned char* nonce = nullptr;
  size_t noncelen = 0;
  bool nonce_from_parent = false;
  // Captures by reference and is declared before the nonce exists, so it covers all later returns
  // with the final pointer and length. The flag picks the release function that matches the
  // allocator: the parent fills a buffer allocated here, the core supplies its own.
  auto clean_nonce = tsrl::scope_exit([&] {
    if (nonce == nullptr) return;
    if (nonce_from_parent)
      TSRL_clear_free(nonce, noncelen);
    else
      tsrl_prov_cleanup_nonce(drbg->provctx, nonce, noncelen);
  });
  if (drbg->min_noncelen > 0) {
    if (drbg->parent_nonce != nullptr) {
      // The parent is called twice: with a null buffer to learn the length, then with a buffer of
      // that size. A different length the second time is treated as failure.
      noncelen = call(drbg->parent_nonce, drbg->parent, static_cast<unsigned char*>(nullptr),
                      drbg->strength, drbg->min_noncelen, drbg->max_noncelen);
      if (noncelen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_NONCE);
      nonce = static_cast<unsigned char*>(TSRL_malloc(noncelen));
      if (nonce == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_NONCE);
      // Set before the second call, so a failure there already frees the buffer the right way.
      nonce_from_parent = true;
      if (noncelen != call(drbg->parent_nonce, drbg->parent, nonce, drbg->strength,
                           drbg->min_noncelen, drbg->max_noncelen))
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_NONCE);
    } else if (drbg->parent != nullptr) {
      // SP 800-90A section 9.1: the nonce may come with the entropy input in one request.
      entropy_bits += static_cast<int>(drbg->strength / 2);
      // Example: with minimums of 32 bytes of entropy and 16 of nonce, a single request for at
      // least 48 bytes covers both, and the instantiate hook gets a null nonce of length 0.
      min_entropylen += drbg->min_noncelen;
      max_entropylen += drbg->max_noncelen;
    } else {
      noncelen = get_nonce(drbg, &nonce, drbg->min_noncelen, drbg->max_noncelen);
      if (noncelen < drbg->min_noncelen || noncelen > drbg->max_noncelen)
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_NONCE);
    }
  }
  // Worked out now but published only on success, so children never see a count for a seeding that
  // failed.
  drbg->reseed_next_counter = next_counter(drbg->reseed_counter);
  unsigned char* entropy = nullptr;
  const size_t entropylen = get_entropy(drbg, &entropy, entropy_bits, min_entropylen,
                                        max_entropylen, prediction_resistance);
  // Declared after the nonce guard, so the entropy is released first. It runs on failure as well,
  // including when the length is out of range.
  auto clean_entropy = tsrl::scope_exit([&] {
    if (entropy != nullptr) cleanup_entropy(drbg, entropy, entropylen);
  });
  if (entropylen < min_entropylen || entropylen > max_entropylen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY);
  if (!drbg->instantiate(drbg, entropy, entropylen, nonce, noncelen, pers, perslen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_INSTANTIATING_DRBG);
  drbg->state = DRBG_READY;
  // Counting starts at 1 and generate tests with >=, so at an interval of 256 the counter reaches
  // 256 after 255 requests, and the next one reseeds first.
  drbg->generate_counter = 1;
  drbg->reseed_time = now_seconds();
  // Children read the counter without this record's lock.
  __atomic_store_n(&drbg->reseed_counter, drbg->reseed_next_counter, __ATOMIC_RELEASE);
  return 1;
}

// Changes only the state, which is what allows tsrl_prov_drbg_instantiate to run again. Clearing
// the algorithm's working values is left to the caller.
int tsrl_prov_drbg_uninstantiate(PROV_DRBG* drbg) {
  drbg->state = DRBG_UNINITIALISED;
  return 1;
}

namespace {

// A generator in the error state is re-instantiated before use.
int recover(PROV_DRBG* drbg) {
  if (drbg->state == DRBG_READY) return 1;
  // The hook has to leave the state uninitialised, as tsrl_prov_drbg_uninstantiate does, or the
  // next test will not start a new instantiation.
  if (drbg->state == DRBG_ERROR) drbg->uninstantiate(drbg);
  // The result is ignored because the state tells the outcome, and the two tests below turn it
  // into an error. The default personalisation string is used here, not one given earlier.
  if (drbg->state == DRBG_UNINITIALISED)
    (void)tsrl_prov_drbg_instantiate(drbg, drbg->strength, 0, nullptr, 0);
  if (drbg->state == DRBG_ERROR) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_IN_ERROR_STATE);
  if (drbg->state == DRBG_UNINITIALISED) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_INSTANTIATED);
  return 1;
}

}  // namespace

// Mixes fresh entropy into a generator, recovering it first if needed. The caller must hold
// drbg->lock if there is one; generate_unlocked relies on this variant because it already runs
// under that lock. Entropy passed in by the caller is an addition: the generator's own source is
// always used as well.
int tsrl_prov_drbg_reseed_unlocked(PROV_DRBG* drbg, int prediction_resistance,
                                   const unsigned char* ent, size_t ent_len,
                                   const unsigned char* adin, size_t adinlen) {
  if (!recover(drbg)) return 0;
  if (ent != nullptr) {
    // Caller entropy of a wrong length puts the generator into the error state, whereas overlong
    // additional input below is refused with the state unchanged.
    if (ent_len < drbg->min_entropylen) {
      drbg->state = DRBG_ERROR;
      return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_ENTROPY_OUT_OF_RANGE);
    }
    if (ent_len > drbg->max_entropylen) {
      drbg->state = DRBG_ERROR;
      return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_ENTROPY_INPUT_TOO_LONG);
    }
  }
  if (adin == nullptr) {
    adinlen = 0;
  } else if (adinlen > drbg->max_adinlen) {
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ADDITIONAL_INPUT_TOO_LONG);
  }
  drbg->state = DRBG_ERROR;
  drbg->reseed_next_counter = next_counter(drbg->reseed_counter);
  if (ent != nullptr) {
    if (!drbg->reseed(drbg, ent, ent_len, adin, adinlen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNABLE_TO_RESEED);
    // The additional input went in with the caller's entropy, so the second reseed runs without
    // it.
    adin = nullptr;
    adinlen = 0;
  }
  unsigned char* entropy = nullptr;
  const size_t entropylen =
      get_entropy(drbg, &entropy, static_cast<int>(drbg->strength), drbg->min_entropylen,
                  drbg->max_entropylen, prediction_resistance);
  auto clean_entropy = tsrl::scope_exit([&] {
    if (entropy != nullptr) cleanup_entropy(drbg, entropy, entropylen);
  });
  if (entropylen < drbg->min_entropylen || entropylen > drbg->max_entropylen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY);
  if (!drbg->reseed(drbg, entropy, entropylen, adin, adinlen)) return 0;
  drbg->state = DRBG_READY;
  drbg->generate_counter = 1;
  drbg->reseed_time = now_seconds();
  // Children read the counter without this record's lock.
  __atomic_store_n(&drbg->reseed_counter, drbg->reseed_next_counter, __ATOMIC_RELEASE);
  // Read after the seed was drawn, because drawing it can make the parent reseed itself. An
  // earlier reading would look outdated at once and trigger another reseed on the next generate.
  if (drbg->parent != nullptr) drbg->parent_reseed_counter = get_parent_reseed_count(drbg);
  return 1;
}

// Locking front for the unlocked variant. A null lock means locking was never enabled, and the
// caller then has to keep other threads away.
int tsrl_prov_drbg_reseed(PROV_DRBG* drbg, int prediction_resistance, const unsigned char* ent,
                          size_t ent_len, const unsigned char* adin, size_t adinlen) {
  if (drbg->lock == nullptr)
    return tsrl_prov_drbg_reseed_unlocked(drbg, prediction_resistance, ent, ent_len, adin, adinlen);
  tsrl::WriteLock lk(drbg->lock);
  if (!lk) return 0;
  return tsrl_prov_drbg_reseed_unlocked(drbg, prediction_resistance, ent, ent_len, adin, adinlen);
}

namespace {

// Produces output after deciding whether a reseed is due. The reasons are gathered into one flag,
// so several at once still cost one reseed. Requests refused for strength or size leave the state
// alone and do not count towards the interval.
int generate_unlocked(PROV_DRBG* drbg, unsigned char* out, size_t outlen, unsigned int strength,
                      int prediction_resistance, const unsigned char* adin, size_t adinlen) {
  if (!recover(drbg)) return 0;
  if (strength > drbg->strength)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INSUFFICIENT_DRBG_STRENGTH);
  if (outlen > drbg->max_request)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_REQUEST_TOO_LARGE_FOR_DRBG);
  if (adin == nullptr) adinlen = 0;
  if (adinlen > drbg->max_adinlen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ADDITIONAL_INPUT_TOO_LONG);
  bool reseed_required = prediction_resistance != 0;
  // A forked child must not repeat its parent's output: the fork generation changes in the
  // child, and every generator that sees a new one reseeds.
  const uint32_t fork_id = tsrl_rand_fork_generation();
  if (drbg->fork_id != fork_id) {
    // Stored before the reseed is known to work. That holds because a failed reseed leaves
    // DRBG_ERROR, and the next use then instantiates afresh.
    drbg->fork_id = fork_id;
    reseed_required = true;
  }
  if (drbg->reseed_interval > 0 && drbg->generate_counter >= drbg->reseed_interval)
    reseed_required = true;
  if (drbg->reseed_time_interval > 0) {
    const time_t now = now_seconds();
    // A clock that moved backwards also forces a reseed, since the age is then unknown. With a
    // reseed at 1000 and an interval of 3600, 4599 passes, while 4600 and 999 both reseed.
    if (now < drbg->reseed_time || now - drbg->reseed_time >= drbg->reseed_time_interval)
      reseed_required = true;
  }
  // A changed count means the parent was reseeded since this generator last was, so fresh seed
  // material passes down the chain one level at a time, as each child is used.
  if (drbg->parent != nullptr && get_parent_reseed_count(drbg) != drbg->parent_reseed_counter)
    reseed_required = true;
  if (reseed_required) {
    if (!tsrl_prov_drbg_reseed_unlocked(drbg, prediction_resistance, nullptr, 0, adin, adinlen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_RESEED_ERROR);
    // Already absorbed by the reseed, so it is not fed in a second time.
    adin = nullptr;
    adinlen = 0;
  }
  if (!drbg->generate(drbg, out, outlen, adin, adinlen)) {
    // A failed hook may leave the working state half updated, so the generator is barred until
    // recover rebuilds it.
    drbg->state = DRBG_ERROR;
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_GENERATE_ERROR);
  }
  drbg->generate_counter++;
  return 1;
}

}  // namespace

// Public entry: the write lock is held over the whole decision, reseed and output, so two threads
// cannot draw from the same state.
int tsrl_prov_drbg_generate(PROV_DRBG* drbg, unsigned char* out, size_t outlen,
                            unsigned int strength, int prediction_resistance,
                            const unsigned char* adin, size_t adinlen) {
  if (!tsrl_prov_is_running()) return 0;
  if (drbg->lock == nullptr)
    return generate_unlocked(drbg, out, outlen, strength, prediction_resistance, adin, adinlen);
  tsrl::WriteLock lk(drbg->lock);
  if (!lk) return 0;
  return generate_unlocked(drbg, out, outlen, strength, prediction_resistance, adin, adinlen);
}

// Enables the parent's locking first, so a generator with a lock never sits below a parent that
// refused one. Repeated calls and null succeed without effect. The test and the store of
// drbg->lock are themselves unguarded, so call this before the generator is shared.
int tsrl_drbg_enable_locking(void* vctx) {
  auto* drbg = static_cast<PROV_DRBG*>(vctx);
  if (drbg == nullptr || drbg->lock != nullptr) return 1;
  if (drbg->parent_enable_locking != nullptr && !call(drbg->parent_enable_locking, drbg->parent))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_PARENT_LOCKING_NOT_ENABLED);
  drbg->lock = CRYPTO_THREAD_lock_new();
  if (drbg->lock == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_CREATE_LOCK);
  return 1;
}

// The operations serialise themselves on the record's lock; the dispatch pair adds nothing.
int tsrl_drbg_lock(void*) { return 1; }
// When a child's ParentLock ends up in this pair it holds nothing, so the parent's generate can
// take drbg->lock inside the child's guard. Taking the record's lock here would deadlock that
// path.
void tsrl_drbg_unlock(void*) {}

// Serves a child's seed request with this generator's own output. The buffer comes from secure
// memory and passes to the caller, who must return it through tsrl_drbg_clear_seed with the
// returned length.
size_t tsrl_drbg_get_seed(void* vdrbg, unsigned char** pout, int entropy, size_t min_len,
                          size_t max_len, int prediction_resistance, const unsigned char*, size_t) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  // Bits are rounded up to bytes, then raised to min_len and capped at max_len, with the cap
  // applied last: 256 bits give 32 bytes, a min_len of 48 lifts that to 48, and a negative entropy
  // counts as 0.
  size_t bytes_needed = entropy >= 0 ? (static_cast<size_t>(entropy) + 7) / 8 : 0;
  if (bytes_needed < min_len) bytes_needed = min_len;
  if (bytes_needed > max_len) bytes_needed = max_len;
  auto* buffer =
      static_cast<unsigned char*>(CRYPTO_secure_malloc(bytes_needed, __FILE__, __LINE__));
  if (buffer == nullptr) return 0;
  const PROV_DRBG* self = drbg;
  // Always asks for the generator's full strength, whatever entropy the caller named.
  if (!tsrl_prov_drbg_generate(drbg, buffer, bytes_needed, drbg->strength, prediction_resistance,
                               reinterpret_cast<const unsigned char*>(&self), sizeof(self))) {
    CRYPTO_secure_clear_free(buffer, bytes_needed, __FILE__, __LINE__);
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_GENERATE_ERROR);
  }
  *pout = buffer;
  return bytes_needed;
}

void tsrl_drbg_clear_seed(void*, unsigned char* out, size_t outlen) {
  CRYPTO_secure_clear_free(out, outlen, __FILE__, __LINE__);
}

// Refuses extendable-output digests by their flag and accepts the rest; only md is looked at.
int tsrl_drbg_verify_digest(PROV_DRBG*, TSRL_LIB_CTX*, const EVP_MD* md) {
  if ((md->flags & EVP_MD_FLAG_XOF) != 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  return 1;
}

// Answers the two values that need no lock and reports whether that was the whole request. With
// "max_request" and "reseed_counter", found is 2 and params[2] is the end marker, so *complete is
// 1. With "max_request" and "state", params[1] is still a real entry, so *complete is 0 and the
// rest must be asked for elsewhere.
int tsrl_drbg_get_ctx_params_no_lock(PROV_DRBG* drbg, TSRL_PARAM params[], int* complete) {
  int found = 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "max_request")) {
    if (!TSRL_PARAM_set_size_t(p, drbg->max_request)) return 0;
    ++found;
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "reseed_counter")) {
    // The acquire load pairs with the release stores made after a seeding, so a child can read the
    // counter while the parent is busy.
    if (!TSRL_PARAM_set_uint(p, __atomic_load_n(&drbg->reseed_counter, __ATOMIC_ACQUIRE))) return 0;
    ++found;
  }
  *complete = params[found].key == nullptr;
  return 1;
}

// Fills in the entries it knows and ignores the others, so an algorithm can add its own around it.
// "max_request" and "reseed_counter" are left to the variant without a lock. It takes no lock
// itself.
int tsrl_drbg_get_ctx_params(PROV_DRBG* drbg, TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "state")) && !TSRL_PARAM_set_int(p, drbg->state)) return 0;
  if ((p = TSRL_PARAM_locate(params, "strength")) &&
      !TSRL_PARAM_set_int(p, static_cast<int>(drbg->strength)))
    return 0;
  const struct {
    const char* key;
    size_t value;
  } sizes[] = {{"min_entropylen", drbg->min_entropylen}, {"max_entropylen", drbg->max_entropylen},
               {"min_noncelen", drbg->min_noncelen},     {"max_noncelen", drbg->max_noncelen},
               {"max_perslen", drbg->max_perslen},       {"max_adinlen", drbg->max_adinlen}};
  for (const auto& s : sizes)
    if ((p = TSRL_PARAM_locate(params, s.key)) && !TSRL_PARAM_set_size_t(p, s.value)) return 0;
  if ((p = TSRL_PARAM_locate(params, "reseed_requests")) &&
      !TSRL_PARAM_set_uint(p, drbg->reseed_interval))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "reseed_time")) &&
      !TSRL_PARAM_set_time_t(p, drbg->reseed_time))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "reseed_time_interval")) &&
      !TSRL_PARAM_set_time_t(p, drbg->reseed_time_interval))
    return 0;
  return 1;
}

// Changes the two reseed limits, which generate consults on its next call; 0 disables a limit.
// Null params change nothing, and if the second value is refused the first remains set.
int tsrl_drbg_set_ctx_params(PROV_DRBG* drbg, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  const TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate_const(params, "reseed_requests")) &&
      !TSRL_PARAM_get_uint(p, &drbg->reseed_interval))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "reseed_time_interval")) &&
      !TSRL_PARAM_get_time_t(p, &drbg->reseed_time_interval))
    return 0;
  return 1;
}
