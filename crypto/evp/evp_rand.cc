// Random-generator method records and contexts over provider generators. Every call that reads
// or changes a generator's state runs between the method's lock and unlock operations; large
// requests are split into pieces of the generator's maximum request size.
#include "internal/bridge.h"
#include "internal/core.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "internal/rand.h"
#include "internal/threads.h"
#include "method_record.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace rec = tsrl::evp_record;
using rec::take;

namespace {

// The method's lock around one operation; a refused lock is a silent failure.
// Holds the provider's lock on a context; a null context (a failed EVP_RAND_CTX_new, typically)
// is refused here, so every locked operation fails on it with the null-parameter error.
class ProviderLock {
 public:
  // Takes the lock during construction and keeps the outcome in ok_, so a caller has to test the
  // object before it touches ctx. With a null ctx, ok_ is false and nothing here, the destructor
  // included, goes through the pointer.
  explicit ProviderLock(EVP_RAND_CTX* ctx) : ctx_(ctx), ok_(lock(ctx)) {}
  ~ProviderLock() {
    // ok_ is tested first because ctx_ may be null when it is false. The test also keeps a lock
    // that was refused from being unlocked.
    if (ok_ && ctx_->meth->unlock != nullptr)
      evp_call_op(ctx_->meth, ctx_->meth->unlock, ctx_->algctx);
  }
  // A copy would run the unlock operation a second time for a single lock.
  ProviderLock(const ProviderLock&) = delete;
  ProviderLock& operator=(const ProviderLock&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  static bool lock(EVP_RAND_CTX* ctx) {
    if (ctx == nullptr) return TSRL_FAIL(false, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
    // A method with no lock operation counts as locked and the work goes ahead. The destructor
    // then finds no unlock either, since evp_rand_from_algorithm accepts the two functions only as
    // a pair.
    return ctx->meth->lock == nullptr || evp_call_op(ctx->meth, ctx->meth->lock, ctx->algctx) != 0;
  }

  EVP_RAND_CTX* ctx_;
  // True when the operation may go on. That includes a method without locking, so it does not
  // prove that a provider lock is held.
  bool ok_;
};

// The caller must already hold a ProviderLock, as with the other _locked helpers. get_ctx_params
// is called without a null test because evp_rand_from_algorithm refuses a record that lacks it.
int get_ctx_params_locked(EVP_RAND_CTX* ctx, TSRL_PARAM params[]) {
  return evp_call_op(ctx->meth, ctx->meth->get_ctx_params, ctx->algctx, params);
}

// Reads the generator's "strength" through a one-entry parameter array that points at the local
// variable. A failed query gives 0, and so does a successful one that leaves the variable unset.
unsigned int strength_locked(EVP_RAND_CTX* ctx) {
  unsigned int strength = 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_uint("strength", &strength),
                         TSRL_PARAM_construct_end()};
  return get_ctx_params_locked(ctx, params) ? strength : 0;
}

// Fills out piece by piece under the caller's lock. With an outlen of 150 and a maximum request of
// 64, generate runs three times, for 64, 64 and 22 bytes. With an outlen of 0 the loop is skipped
// and the result is 1, provided the maximum could be read.
int evp_rand_generate_locked(EVP_RAND_CTX* ctx, unsigned char* out, size_t outlen,
                             unsigned int strength, int prediction_resistance,
                             const unsigned char* addin, size_t addin_len) {
  size_t max_request = 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("max_request", &max_request),
                         TSRL_PARAM_construct_end()};
  // A maximum of 0 is refused together with a failed query: chunk would then be 0, outlen would
  // never shrink and the loop below would not end.
  if (!get_ctx_params_locked(ctx, params) || max_request == 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNABLE_TO_GET_MAXIMUM_REQUEST_SIZE);
  while (outlen > 0) {
    const size_t chunk = outlen > max_request ? max_request : outlen;
    // Each piece gets the same strength and additional input. A failure part way returns 0 with
    // the earlier pieces already written, so the contents of out mean nothing after a failed call.
    if (!evp_call_op(ctx->meth, ctx->meth->generate, ctx->algctx, out, chunk, strength,
                     prediction_resistance, addin, addin_len))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_GENERATE_ERROR);
    out += chunk;
    outlen -= chunk;
    // Prediction resistance is asked for on the first piece only. The later pieces belong to the
    // same request and follow on from it without demanding fresh entropy again.
    prediction_resistance = 0;
  }
  return 1;
}

}  // namespace

// Builds a method record from a provider's dispatch table. The first lambda files each function it
// knows in its slot and adds the result of take to a tally; the second decides from the tallies
// whether the set can be used. Both share the tallies by reference, so the check has meaning only
// after the whole table has been walked.
void* evp_rand_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  // gen tallies instantiate, uninstantiate and generate; ctx tallies newctx, freectx and
  // get_ctx_params; lock tallies lock and unlock. A function added to one of these groups also
  // changes the number expected in the final check.
  int gen = 0, ctx = 0, enable = 0, lock = 0;
  return rec::from_algorithm<EVP_RAND>(
      name_id, algodef, prov,
      [&](EVP_RAND* rand, const TSRL_DISPATCH* f) {
        switch (f->function_id) {
          case TSRL_FUNC_RAND_NEWCTX:
            ctx += take(rand->newctx, f->function);
            break;
          case TSRL_FUNC_RAND_FREECTX:
            ctx += take(rand->freectx, f->function);
            break;
          case TSRL_FUNC_RAND_INSTANTIATE:
            gen += take(rand->instantiate, f->function);
            break;
          case TSRL_FUNC_RAND_UNINSTANTIATE:
            gen += take(rand->uninstantiate, f->function);
            break;
          case TSRL_FUNC_RAND_GENERATE:
            gen += take(rand->generate, f->function);
            break;
          case TSRL_FUNC_RAND_RESEED:
            // Here the result of take is dropped, so the function is optional and has no say in
            // the final check. Its caller has to test the pointer instead, as EVP_RAND_reseed
            // does.
            take(rand->reseed, f->function);
            break;
          case TSRL_FUNC_RAND_NONCE:
            take(rand->nonce, f->function);
            break;
          case TSRL_FUNC_RAND_ENABLE_LOCKING:
            enable += take(rand->enable_locking, f->function);
            break;
          case TSRL_FUNC_RAND_LOCK:
            lock += take(rand->lock, f->function);
            break;
          case TSRL_FUNC_RAND_UNLOCK:
            lock += take(rand->unlock, f->function);
            break;
          case TSRL_FUNC_RAND_GETTABLE_PARAMS:
            take(rand->gettable_params, f->function);
            break;
          case TSRL_FUNC_RAND_GETTABLE_CTX_PARAMS:
            take(rand->gettable_ctx_params, f->function);
            break;
          case TSRL_FUNC_RAND_SETTABLE_CTX_PARAMS:
            take(rand->settable_ctx_params, f->function);
            break;
          case TSRL_FUNC_RAND_GET_PARAMS:
            take(rand->get_params, f->function);
            break;
          case TSRL_FUNC_RAND_GET_CTX_PARAMS:
            // Counted as a context function, unlike the other parameter calls, because the
            // strength, the state and the maximum request size are all read through it.
            ctx += take(rand->get_ctx_params, f->function);
            break;
          case TSRL_FUNC_RAND_SET_CTX_PARAMS:
            take(rand->set_ctx_params, f->function);
            break;
          case TSRL_FUNC_RAND_VERIFY_ZEROIZATION:
            take(rand->verify_zeroization, f->function);
            break;
          case TSRL_FUNC_RAND_GET_SEED:
            take(rand->get_seed, f->function);
            break;
          case TSRL_FUNC_RAND_CLEAR_SEED:
            take(rand->clear_seed, f->function);
            break;
          // Unknown function ids are skipped, so a provider may offer more functions than are
          // handled here without being refused for it.
          default:
            break;
        }
      },
      [&](EVP_RAND* rand) {
        // The raw table is kept because EVP_RAND_CTX_new passes it to a child generator along with
        // the parent's state.
        rand->dispatch = algodef->implementation;
        // Both mandatory groups must be complete, while locking is all or nothing. A table with
        // lock but no unlock leaves the tally at 1 and is refused; one with neither leaves it at 0
        // and passes.
        return gen == 3 && ctx == 3 && enable <= 1 && (lock == 0 || lock == 2);
      });
}

int evp_rand_get_number(const EVP_RAND* rand) { return rand->name_id; }

// Needs a non-null ctx, which it reads at once. No lock is taken, since the answer lies in the
// method record and not in the generator's state.
int evp_rand_can_seed(EVP_RAND_CTX* ctx) { return ctx->meth->get_seed != nullptr; }

size_t evp_rand_get_seed(EVP_RAND_CTX* ctx, unsigned char** buffer, int entropy, size_t min_len,
                         size_t max_len, int prediction_resistance, const unsigned char* adin,
                         size_t adin_len) {
  ProviderLock lk(ctx);
  // The order of the tests matters: with a null ctx, lk is false and the expression stops before
  // ctx->meth is read. A result of 0 covers a refused lock as well as a method without get_seed;
  // evp_rand_can_seed tells the second case beforehand.
  if (!lk || ctx->meth->get_seed == nullptr) return 0;
  return evp_call_op(ctx->meth, ctx->meth->get_seed, ctx->algctx, buffer, entropy, min_len, max_len,
                     prediction_resistance, adin, adin_len);
}

// Does nothing when the lock is refused or the method has no clear_seed, and the caller is not
// told which of these happened.
void evp_rand_clear_seed(EVP_RAND_CTX* ctx, unsigned char* buffer, size_t b_len) {
  ProviderLock lk(ctx);
  if (lk && ctx->meth->clear_seed != nullptr)
    evp_call_op(ctx->meth, ctx->meth->clear_seed, ctx->algctx, buffer, b_len);
}

extern "C" {

// evp_rand_from_algorithm goes along as the constructor that turns a provider's dispatch table
// into a record, so its checks decide which implementations can be fetched.
EVP_RAND* EVP_RAND_fetch(TSRL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return rec::fetch<EVP_RAND>(libctx, TSRL_OP_RAND, algorithm, properties, evp_rand_from_algorithm);
}

// Counts references on the method record, which are separate from those on an EVP_RAND_CTX. A
// context holds one reference on its method for as long as it lives.
int EVP_RAND_up_ref(EVP_RAND* rand) { return rec::up_ref(rand); }
void EVP_RAND_free(EVP_RAND* rand) { rec::release(rand); }
const TSRL_PROVIDER* EVP_RAND_get0_provider(const EVP_RAND* rand) { return rec::provider(rand); }
const char* EVP_RAND_get0_name(const EVP_RAND* rand) { return rec::name(rand); }
const char* EVP_RAND_get0_description(const EVP_RAND* rand) { return rec::description(rand); }

int EVP_RAND_is_a(const EVP_RAND* rand, const char* name) { return rec::is_a(rand, name); }

int EVP_RAND_names_do_all(const EVP_RAND* rand, void (*fn)(const char* name, void* data),
                          void* data) {
  return rec::names_do_all(rand, fn, data);
}

void EVP_RAND_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_RAND* rand, void* arg),
                              void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_RAND, fn, arg, evp_rand_from_algorithm);
}

// Asks the method itself, so no context or lock is involved. The values of one particular
// generator come from EVP_RAND_CTX_get_params.
int EVP_RAND_get_params(EVP_RAND* rand, TSRL_PARAM params[]) {
  return rec::get_params(rand, params);
}

const TSRL_PARAM* EVP_RAND_gettable_params(const EVP_RAND* rand) {
  return rec::gettable_params(rand);
}

// Answers from the method alone. EVP_RAND_CTX_gettable_params also passes the state of a
// generator, so that the provider can answer for that instance.
const TSRL_PARAM* EVP_RAND_gettable_ctx_params(const EVP_RAND* rand) {
  return rec::gettable_ctx_params(rand);
}

const TSRL_PARAM* EVP_RAND_settable_ctx_params(const EVP_RAND* rand) {
  return rec::settable_ctx_params(rand);
}

// Returns a context with one reference, which belongs to the caller. The context in turn holds a
// reference on rand and, where a parent is given, one on the parent; EVP_RAND_CTX_free gives both
// back.
EVP_RAND_CTX* EVP_RAND_CTX_new(EVP_RAND* rand, EVP_RAND_CTX* parent) {
  if (rand == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_NULL_ALGORITHM);
  auto* ctx = static_cast<EVP_RAND_CTX*>(TSRL_zalloc(sizeof(EVP_RAND_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->refcnt = 1;
  void* parent_ctx = nullptr;
  const TSRL_DISPATCH* parent_dispatch = nullptr;
  if (parent != nullptr) {
    (void)EVP_RAND_CTX_up_ref(parent);
    // The parent is referenced before its state is handed over, because the new generator may use
    // that pointer for its whole life. The child receives the parent's provider state and dispatch
    // table, not the EVP_RAND_CTX.
    parent_ctx = parent->algctx;
    parent_dispatch = parent->meth->dispatch;
  }
  ctx->algctx =
      evp_call_op(rand, rand->newctx, tsrl_provider_ctx(rand->prov), parent_ctx, parent_dispatch);
  if (ctx->algctx == nullptr) {
    ERR_raise(ERR_LIB_EVP, ERR_R_EVP_LIB);
    evp_call_op(rand, rand->freectx, static_cast<void*>(nullptr));
    // The memory is released directly because ctx->meth is not set yet and EVP_RAND_CTX_free calls
    // through it.
    TSRL_free(ctx);
    // Gives back the reference taken above. Without a parent the pointer is null and the loop in
    // EVP_RAND_CTX_free ends at once.
    EVP_RAND_CTX_free(parent);
    return nullptr;
  }
  (void)EVP_RAND_up_ref(rand);
  ctx->meth = rand;
  ctx->parent = parent;
  return ctx;
}

int EVP_RAND_CTX_up_ref(EVP_RAND_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  tsrl::refcount_add(&ctx->refcnt, 1);
  return 1;
}

// Suppose a leaf has a parent and a grandparent which are held only by their children: one call on
// the leaf then frees all three. If the grandparent has another holder, its count stays above zero
// and the loop stops there.
void EVP_RAND_CTX_free(EVP_RAND_CTX* ctx) {
  // Walks up the chain without recursion: each freed context drops its parent's reference.
  while (ctx != nullptr && tsrl::refcount_add(&ctx->refcnt, -1) <= 0) {
    // Read before ctx is released, since the link lives in the memory freed below.
    EVP_RAND_CTX* parent = ctx->parent;
    // The child's state is released before the parent's reference is dropped, as it was created
    // with a pointer to the parent's state. The method record goes after this call, which still
    // needs it.
    evp_call_op(ctx->meth, ctx->meth->freectx, ctx->algctx);
    ctx->algctx = nullptr;
    EVP_RAND_free(ctx->meth);
    TSRL_free(ctx);
    ctx = parent;
  }
}

// The returned method is borrowed: no reference is added, so a caller that wants to keep it beyond
// the context must call EVP_RAND_up_ref.
EVP_RAND* EVP_RAND_CTX_get0_rand(const EVP_RAND_CTX* ctx) {
  return ctx != nullptr ? ctx->meth : nullptr;
}

int EVP_RAND_CTX_get_params(EVP_RAND_CTX* ctx, TSRL_PARAM params[]) {
  ProviderLock lk(ctx);
  if (!lk) return 0;
  return get_ctx_params_locked(ctx, params);
}

int EVP_RAND_CTX_set_params(EVP_RAND_CTX* ctx, const TSRL_PARAM params[]) {
  ProviderLock lk(ctx);
  if (!lk) return 0;
  // A method that cannot set parameters reports success and ignores what was given. Reading has no
  // such case, because get_ctx_params is mandatory.
  if (ctx->meth->set_ctx_params == nullptr) return 1;
  return evp_call_op(ctx->meth, ctx->meth->set_ctx_params, ctx->algctx, params);
}

// Null stands for a null context as well as for a method that does not describe its parameters.
const TSRL_PARAM* EVP_RAND_CTX_gettable_params(EVP_RAND_CTX* ctx) {
  if (ctx == nullptr || ctx->meth->gettable_ctx_params == nullptr) return nullptr;
  return evp_call_op(ctx->meth, ctx->meth->gettable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->meth->prov));
}

const TSRL_PARAM* EVP_RAND_CTX_settable_params(EVP_RAND_CTX* ctx) {
  if (ctx == nullptr || ctx->meth->settable_ctx_params == nullptr) return nullptr;
  return evp_call_op(ctx->meth, ctx->meth->settable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->meth->prov));
}

// params travel in the same locked call as the strength and the personalisation bytes, so with a
// method that has a lock no other locked call can come between them.
int EVP_RAND_instantiate(EVP_RAND_CTX* ctx, unsigned int strength, int prediction_resistance,
                         const unsigned char* pstr, size_t pstr_len, const TSRL_PARAM params[]) {
  ProviderLock lk(ctx);
  if (!lk) return 0;
  return evp_call_op(ctx->meth, ctx->meth->instantiate, ctx->algctx, strength,
                     prediction_resistance, pstr, pstr_len, params);
}

int EVP_RAND_uninstantiate(EVP_RAND_CTX* ctx) {
  ProviderLock lk(ctx);
  if (!lk) return 0;
  return evp_call_op(ctx->meth, ctx->meth->uninstantiate, ctx->algctx);
}

int EVP_RAND_generate(EVP_RAND_CTX* ctx, unsigned char* out, size_t outlen, unsigned int strength,
                      int prediction_resistance, const unsigned char* addin, size_t addin_len) {
  // A null out is accepted when outlen is 0, as nothing will be written. Other null buffers are
  // refused before the lock is taken.
  if (out == nullptr && outlen > 0) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  ProviderLock lk(ctx);
  if (!lk) return 0;
  return evp_rand_generate_locked(ctx, out, outlen, strength, prediction_resistance, addin,
                                  addin_len);
}

int EVP_RAND_reseed(EVP_RAND_CTX* ctx, int prediction_resistance, const unsigned char* ent,
                    size_t ent_len, const unsigned char* addin, size_t addin_len) {
  ProviderLock lk(ctx);
  if (!lk) return 0;
  // A method without a reseed function gives 1, and ent and addin stay unused.
  if (ctx->meth->reseed == nullptr) return 1;
  return evp_call_op(ctx->meth, ctx->meth->reseed, ctx->algctx, prediction_resistance, ent, ent_len,
                     addin, addin_len);
}

int EVP_RAND_nonce(EVP_RAND_CTX* ctx, unsigned char* out, size_t outlen) {
  if (out == nullptr && outlen > 0) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  ProviderLock lk(ctx);
  if (!lk) return 0;
  // Uses the helper that expects the lock to be held; EVP_RAND_get_strength would try to take it a
  // second time.
  const unsigned int strength = strength_locked(ctx);
  if (ctx->meth->nonce == nullptr) return 0;
  // A nonce function that returns 0 does not end the call: the bytes are then drawn from the
  // generator at its own strength, without additional input. A method with no nonce function has
  // already failed above and does not reach this fallback.
  if (evp_call_op(ctx->meth, ctx->meth->nonce, ctx->algctx, out, strength, outlen, outlen) != 0)
    return 1;
  return evp_rand_generate_locked(ctx, out, outlen, strength, 0, nullptr, 0);
}

// Locking is optional for a method, but asking for it where it is missing is an error and not a
// quiet success: a caller about to share the generator between threads has to find out.
int EVP_RAND_enable_locking(EVP_RAND_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->meth->enable_locking == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_LOCKING_NOT_SUPPORTED);
  return evp_call_op(ctx->meth, ctx->meth->enable_locking, ctx->algctx);
}

// Gives 0 also when the lock is refused or the method has no such check, so 0 does not prove that
// secrets remain in memory.
int EVP_RAND_verify_zeroization(EVP_RAND_CTX* ctx) {
  ProviderLock lk(ctx);
  if (!lk || ctx->meth->verify_zeroization == nullptr) return 0;
  return evp_call_op(ctx->meth, ctx->meth->verify_zeroization, ctx->algctx);
}

unsigned int EVP_RAND_get_strength(EVP_RAND_CTX* ctx) {
  ProviderLock lk(ctx);
  if (!lk) return 0;
  return strength_locked(ctx);
}

// A null context, a refused lock and a failed query all give EVP_RAND_STATE_ERROR, so a caller
// cannot tell them from a generator that reports that state itself.
int EVP_RAND_get_state(EVP_RAND_CTX* ctx) {
  int state = EVP_RAND_STATE_ERROR;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("state", &state), TSRL_PARAM_construct_end()};
  ProviderLock lk(ctx);
  if (!lk) return EVP_RAND_STATE_ERROR;
  return get_ctx_params_locked(ctx, params) ? state : EVP_RAND_STATE_ERROR;
}

}  // extern "C"
