// The library's random bytes: per library context a seed source and a primary DRBG, and per
// task a public and a private DRBG seeded from the primary.
#include <cstring>

#include "internal/bridge.h"
#include "internal/conf.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/property.h"
#include "internal/rand.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

// One task's pair of generators, kept on the context's list so that freeing the context frees
// (and wipes) every task's generators, also those of tasks that never stopped.
struct TaskRands {
  // Stays null, like priv, until its first use, so a task that draws just public bytes has no
  // private generator.
  EVP_RAND_CTX* pub;
  EVP_RAND_CTX* priv;
  TaskRands* next;
};

struct RAND_GLOBAL {
  TSRL_LIB_CTX* libctx;  // the owning context: the index of the tasks' stop handlers
  // Guards the creation of seed and primary: readers take it shared, and RAND_get0_primary takes
  // it exclusively to fill them.
  CRYPTO_RWLOCK* lock;
  EVP_RAND_CTX* seed;
  EVP_RAND_CTX* primary;
  CRYPTO_THREAD_LOCAL task_key;  // the task's TaskRands
  TaskRands* tasks;              // every task's pair, under tasks_lock
  // Guards only the list: a stopping task takes it from inside the stop-handler walk, so it is
  // never held while anything else is called.
  CRYPTO_RWLOCK* tasks_lock;
  // This and the five strings below are owned copies, and null means that nothing was configured.
  // They are read when a generator is made, so a later change leaves existing generators as they
  // are.
  char* rng_name;
  char* rng_cipher;
  char* rng_digest;
  char* rng_propq;
  char* seed_name;
  char* seed_propq;
};

RAND_GLOBAL* rand_get_global(TSRL_LIB_CTX* libctx) {
  return static_cast<RAND_GLOBAL*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_DRBG_INDEX));
}

// Runs with dgbl->lock already held for writing by RAND_get0_primary, so nothing in here may take
// that lock again.
EVP_RAND_CTX* rand_new_seed(TSRL_LIB_CTX* libctx) {
  RAND_GLOBAL* dgbl = rand_get_global(libctx);
  if (dgbl == nullptr) return nullptr;
  const char* name = dgbl->seed_name != nullptr ? dgbl->seed_name : "SEED-SRC";
  char* props = nullptr;
  auto free_props = tsrl::scope_exit([&] { TSRL_free(props); });
  const char* propq = dgbl->seed_propq;
  // A configured seed source is fetched with its query as given; the "-fips" rule applies to the
  // default source alone.
  if (dgbl->seed_name == nullptr) {
    // The seed source is never a FIPS one; the configured query is added after "-fips".
    if (propq == nullptr || *propq == '\0') {
      propq = "-fips";
    } else {
      TSRL_PROPERTY_LIST* pl = tsrl_parse_query(libctx, propq, 1);
      if (pl == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_INVALID_PROPERTY_QUERY);
      tsrl_property_free(pl);
      const size_t n = strlen(propq);
      // Six bytes for the prefix "-fips," and one for the terminator: the query "a=b" has n = 3,
      // takes 10 bytes and becomes "-fips,a=b". The second copy takes n + 1 bytes to bring the
      // terminator along.
      props = static_cast<char*>(TSRL_malloc(n + 7));
      if (props == nullptr) return nullptr;
      memcpy(props, "-fips,", 6);
      memcpy(props + 6, propq, n + 1);
      propq = props;
    }
  }
  EVP_RAND* rand = EVP_RAND_fetch(libctx, name, propq);
  if (rand == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_UNABLE_TO_FETCH_DRBG);
  EVP_RAND_CTX* ctx = EVP_RAND_CTX_new(rand, nullptr);
  EVP_RAND_free(rand);
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_UNABLE_TO_CREATE_DRBG);
  if (!EVP_RAND_instantiate(ctx, 0, 0, nullptr, 0, nullptr)) {
    EVP_RAND_CTX_free(ctx);
    return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_ERROR_INSTANTIATING_DRBG);
  }
  return ctx;
}

bool settable(const TSRL_PARAM* list, const char* key) {
  return list != nullptr && TSRL_PARAM_locate_const(list, key) != nullptr;
}

// Makes and instantiates one generator of the configured kind below parent. The parent may be
// null: RAND_get0_primary passes null when the seed source could not be made.
EVP_RAND_CTX* rand_new_drbg(TSRL_LIB_CTX* libctx, EVP_RAND_CTX* parent,
                            unsigned int reseed_interval, time_t reseed_time_interval) {
  RAND_GLOBAL* dgbl = rand_get_global(libctx);
  if (dgbl == nullptr) return nullptr;
  EVP_RAND* rand = EVP_RAND_fetch(libctx, dgbl->rng_name != nullptr ? dgbl->rng_name : "CTR-DRBG",
                                  dgbl->rng_propq);
  if (rand == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_UNABLE_TO_FETCH_DRBG);
  EVP_RAND_CTX* ctx = EVP_RAND_CTX_new(rand, parent);
  EVP_RAND_free(rand);
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_UNABLE_TO_CREATE_DRBG);
  const TSRL_PARAM* list = EVP_RAND_CTX_settable_params(ctx);
  // Room for the seven possible parameters and the end marker, eight in all; a further parameter
  // needs a larger array.
  TSRL_PARAM params[8];
  TSRL_PARAM* p = params;
  // The parameters point at these locals and at the two interval arguments, so they must stay in
  // scope until EVP_RAND_instantiate has returned.
  char cipher_default[] = "AES-256-CTR";
  char mac[] = "HMAC";
  int use_df = 1;
  if (settable(list, "cipher"))
    *p++ = TSRL_PARAM_construct_utf8_string(
        "cipher", dgbl->rng_cipher != nullptr ? dgbl->rng_cipher : cipher_default, 0);
  if (dgbl->rng_digest != nullptr && settable(list, "digest"))
    *p++ = TSRL_PARAM_construct_utf8_string("digest", dgbl->rng_digest, 0);
  if (dgbl->rng_propq != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("properties", dgbl->rng_propq, 0);
  if (settable(list, "mac")) *p++ = TSRL_PARAM_construct_utf8_string("mac", mac, 0);
  if (settable(list, "use_derivation_function"))
    *p++ = TSRL_PARAM_construct_int("use_derivation_function", &use_df);
  *p++ = TSRL_PARAM_construct_uint("reseed_requests", &reseed_interval);
  *p++ = TSRL_PARAM_construct_time_t("reseed_time_interval", &reseed_time_interval);
  *p = TSRL_PARAM_construct_end();
  if (!EVP_RAND_instantiate(ctx, 0, 0, nullptr, 0, params)) {
    EVP_RAND_CTX_free(ctx);
    return TSRL_FAIL(nullptr, ERR_LIB_RAND, RAND_R_ERROR_INSTANTIATING_DRBG);
  }
  return ctx;
}

// Takes the stopping task's pair off the context's list and frees both generators.
void rand_delete_thread_state(void* arg) {
  auto* ctx = static_cast<TSRL_LIB_CTX*>(arg);
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return;
  // Looked up in the task that is stopping, so the handler has to run on that task. The slot is
  // cleared before the frees, so a later lookup makes a new pair and does not find a dangling one.
  auto* tr = static_cast<TaskRands*>(CRYPTO_THREAD_get_local(&dgbl->task_key));
  if (tr == nullptr) return;
  (void)CRYPTO_THREAD_set_local(&dgbl->task_key, nullptr);
  {
    tsrl::WriteLock lk(dgbl->tasks_lock);
    for (TaskRands** pp = &dgbl->tasks; *pp != nullptr; pp = &(*pp)->next) {
      if (*pp == tr) {
        *pp = tr->next;
        break;
      }
    }
  }
  EVP_RAND_CTX_free(tr->pub);
  EVP_RAND_CTX_free(tr->priv);
  TSRL_free(tr);
}

// The task's pair, made (and registered for the task's stop) on first use.
TaskRands* task_rands(TSRL_LIB_CTX* ctx, RAND_GLOBAL* dgbl) {
  auto* tr = static_cast<TaskRands*>(CRYPTO_THREAD_get_local(&dgbl->task_key));
  if (tr != nullptr) return tr;
  // ctx may be null for the default context. The handler is registered under the concrete one,
  // which has to match the key that tsrl_rand_ctx_free deregisters, and it also receives that
  // context as its argument.
  TSRL_LIB_CTX* concrete = tsrl_lib_ctx_get_concrete(ctx);
  tr = static_cast<TaskRands*>(TSRL_zalloc(sizeof(TaskRands)));
  if (tr == nullptr) return nullptr;
  // The handler is registered before the pair is stored, so a stored pair has a handler to free
  // it. If storing fails, the registered handler later finds an empty slot and returns.
  if (!tsrl_init_thread_start(concrete, concrete, rand_delete_thread_state) ||
      !CRYPTO_THREAD_set_local(&dgbl->task_key, tr)) {
    TSRL_free(tr);
    return nullptr;
  }
  tsrl::WriteLock lk(dgbl->tasks_lock);
  tr->next = dgbl->tasks;
  dgbl->tasks = tr;
  return tr;
}

// Returns a borrowed generator, made on first use and kept for the task. A failure leaves the slot
// null, so the next call tries again.
EVP_RAND_CTX* get0_task_rand(TSRL_LIB_CTX* ctx, bool priv) {
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return nullptr;
  TaskRands* tr = task_rands(ctx, dgbl);
  if (tr == nullptr) return nullptr;
  EVP_RAND_CTX*& slot = priv ? tr->priv : tr->pub;
  if (slot != nullptr) return slot;
  EVP_RAND_CTX* primary = RAND_get0_primary(ctx);
  if (primary == nullptr) return nullptr;
  // Limits of 65536 requests and 420 seconds between reseeds, against 256 and 3600 for the
  // primary.
  slot = rand_new_drbg(tsrl_lib_ctx_get_concrete(ctx), primary, 65536, 420);
  return slot;
}

// On success the pair owns rand and frees it when it is replaced or the task stops; on a 0 result
// it stays with the caller. A null rand empties the slot, and the next get makes a default
// generator.
int set0_task_rand(TSRL_LIB_CTX* ctx, EVP_RAND_CTX* rand, bool priv) {
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return 0;
  TaskRands* tr = task_rands(ctx, dgbl);
  if (tr == nullptr) return 0;
  EVP_RAND_CTX*& slot = priv ? tr->priv : tr->pub;
  EVP_RAND_CTX* old = slot;
  slot = rand;
  EVP_RAND_CTX_free(old);
  return 1;
}

// Mixes buf into the default context's primary as additional input. No entropy is passed and the
// randomness estimate is ignored, so the caller's claim about its data has no effect.
int drbg_add(const void* buf, int num, double) {
  EVP_RAND_CTX* primary = RAND_get0_primary(nullptr);
  if (primary == nullptr || num <= 0) return 0;
  return EVP_RAND_reseed(primary, 0, nullptr, 0, static_cast<const unsigned char*>(buf),
                         static_cast<size_t>(num));
}

int drbg_seed(const void* buf, int num) { return drbg_add(buf, num, 0); }

int drbg_bytes(unsigned char* out, int count) {
  EVP_RAND_CTX* rand = RAND_get0_public(nullptr);
  // The sign is checked before the cast, which would turn -1 into the largest size_t.
  if (rand == nullptr || count < 0) return 0;
  return EVP_RAND_generate(rand, out, static_cast<size_t>(count), 0, 0, nullptr, 0);
}

int drbg_status() {
  EVP_RAND_CTX* primary = RAND_get0_primary(nullptr);
  return primary != nullptr && EVP_RAND_get_state(primary) == EVP_RAND_STATE_READY;
}

// The legacy method state of the opener. No engine supplies a random method on this platform,
// so the built-in method is chosen whenever none is set.
struct LegacyMethod {
  RAND_METHOD builtin;
  CRYPTO_ONCE once;
  // Outcome of do_rand_init, which cannot return one itself. It stays 0 after a failed set-up, and
  // the once flag then keeps the set-up from being tried again.
  int once_result;
  CRYPTO_RWLOCK* lock;
  const RAND_METHOD* current;
  CRYPTO_RWLOCK* engine_lock;  // serialises engine changes
  ENGINE* engine;              // the engine whose method is current, with a functional reference
};
TSRL_OPENER_STATIC(LegacyMethod, g_legacy,
                   LegacyMethod{{drbg_seed, drbg_bytes, nullptr, drbg_add, drbg_bytes, drbg_status},
                                CRYPTO_ONCE_STATIC_INIT,
                                0,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr});

void do_rand_init() {
  LegacyMethod& m = *g_legacy;
  if ((m.engine_lock = CRYPTO_THREAD_lock_new()) == nullptr) return;
  if ((m.lock = CRYPTO_THREAD_lock_new()) == nullptr || !tsrl_rand_pool_init()) {
    CRYPTO_THREAD_lock_free(m.lock);
    CRYPTO_THREAD_lock_free(m.engine_lock);
    m.lock = m.engine_lock = nullptr;
    return;
  }
  m.once_result = 1;
}

bool rand_init() {
  return CRYPTO_THREAD_run_once(&g_legacy->once, do_rand_init) && g_legacy->once_result;
}

// The replaced method, or null while the built-in one serves.
const RAND_METHOD* replaced_method() {
  // A failed set-up also gives null here, so RAND_bytes_ex then goes on to the context's DRBG.
  const RAND_METHOD* m = RAND_get_rand_method();
  return m == &g_legacy->builtin ? nullptr : m;
}

bool replace_string(char** field, const char* value) {
  char* copy = nullptr;
  // The copy is made before the old string is freed, so a failed allocation leaves the field as it
  // was. A null value clears the field.
  if (value != nullptr && (copy = TSRL_strdup(value)) == nullptr) return false;
  TSRL_free(*field);
  *field = copy;
  return true;
}

}  // namespace

// Takes neither lock and then frees both, so no other task may be using the random functions at
// this point.
void tsrl_rand_cleanup_int() {
  LegacyMethod& m = *g_legacy;
  if (!m.once_result) return;
  // The cleanup must precede ENGINE_finish, because the method may live in the engine that the
  // next line releases.
  if (m.current != nullptr && m.current->cleanup != nullptr) tsrl::bridge::call(m.current->cleanup);
  ENGINE_finish(m.engine);
  m.engine = nullptr;
  m.current = nullptr;
  tsrl_rand_pool_cleanup();
  CRYPTO_THREAD_lock_free(m.lock);
  CRYPTO_THREAD_lock_free(m.engine_lock);
  m.lock = m.engine_lock = nullptr;
  tsrl_release_default_drbg_ctx();
  m.once_result = 0;
  m.once = CRYPTO_ONCE_STATIC_INIT;  // a later use sets up again
}

void* tsrl_rand_ctx_new(TSRL_LIB_CTX* libctx) {
  auto* dgbl = static_cast<RAND_GLOBAL*>(TSRL_zalloc(sizeof(RAND_GLOBAL)));
  if (dgbl == nullptr) return nullptr;
  dgbl->libctx = libctx;
  if (!TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr) ||
      (dgbl->lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    TSRL_free(dgbl);
    return nullptr;
  }
  if ((dgbl->tasks_lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    CRYPTO_THREAD_lock_free(dgbl->lock);
    TSRL_free(dgbl);
    return nullptr;
  }
  if (!CRYPTO_THREAD_init_local(&dgbl->task_key, nullptr)) {
    CRYPTO_THREAD_lock_free(dgbl->tasks_lock);
    CRYPTO_THREAD_lock_free(dgbl->lock);
    TSRL_free(dgbl);
    return nullptr;
  }
  return dgbl;
}

void tsrl_rand_ctx_free(void* vdgbl) {
  auto* dgbl = static_cast<RAND_GLOBAL*>(vdgbl);
  if (dgbl == nullptr) return;
  // Tasks that never stopped still own generators: free (and so wipe) every one, and drop
  // their stop handlers, which would otherwise reach this freed data.
  (void)tsrl_init_thread_deregister(dgbl->libctx);
  // Children go before parents: these generators draw on primary, which draws on seed, and both
  // are freed further down. The list is walked without tasks_lock, so no task may still be using
  // the context.
  for (TaskRands* tr = dgbl->tasks; tr != nullptr;) {
    TaskRands* next = tr->next;
    EVP_RAND_CTX_free(tr->pub);
    EVP_RAND_CTX_free(tr->priv);
    TSRL_free(tr);
    tr = next;
  }
  CRYPTO_THREAD_lock_free(dgbl->lock);
  CRYPTO_THREAD_lock_free(dgbl->tasks_lock);
  CRYPTO_THREAD_cleanup_local(&dgbl->task_key);
  EVP_RAND_CTX_free(dgbl->primary);
  EVP_RAND_CTX_free(dgbl->seed);
  TSRL_free(dgbl->rng_name);
  TSRL_free(dgbl->rng_cipher);
  TSRL_free(dgbl->rng_digest);
  TSRL_free(dgbl->rng_propq);
  TSRL_free(dgbl->seed_name);
  TSRL_free(dgbl->seed_propq);
  TSRL_free(dgbl);
}

EVP_RAND_CTX* tsrl_rand_get0_seed_noncreating(TSRL_LIB_CTX* ctx) {
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return nullptr;
  tsrl::ReadLock lk(dgbl->lock);
  if (!lk) return nullptr;
  return dgbl->seed;
}

extern "C" {

EVP_RAND_CTX* RAND_get0_primary(TSRL_LIB_CTX* ctx) {
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return nullptr;
  {
    // The common case needs the shared lock alone. The inner block ends it before the write lock
    // is requested, since holding both would deadlock.
    tsrl::ReadLock lk(dgbl->lock);
    if (!lk) return nullptr;
    if (dgbl->primary != nullptr) return dgbl->primary;
  }
  tsrl::WriteLock lk(dgbl->lock);
  if (!lk) return nullptr;
  // Another task may have made the primary between the two locks; without this second look it
  // would be replaced and leaked.
  if (dgbl->primary != nullptr) return dgbl->primary;
  if (dgbl->seed == nullptr) {
    // Errors from a failed seed source are dropped, because the primary is then tried with a null
    // parent and may still succeed.
    ERR_set_mark();
    dgbl->seed = rand_new_seed(ctx);
    ERR_pop_to_mark();
  }
  dgbl->primary = rand_new_drbg(ctx, dgbl->seed, 256, 3600);
  // The generators of different tasks share this one as their parent, so it must lock itself. A
  // primary that cannot is freed, and the null left behind makes the next call start over with the
  // seed already made.
  if (dgbl->primary != nullptr && !EVP_RAND_enable_locking(dgbl->primary)) {
    ERR_raise(ERR_LIB_EVP, EVP_R_UNABLE_TO_ENABLE_LOCKING);
    EVP_RAND_CTX_free(dgbl->primary);
    dgbl->primary = nullptr;
  }
  return dgbl->primary;
}

EVP_RAND_CTX* RAND_get0_public(TSRL_LIB_CTX* ctx) { return get0_task_rand(ctx, false); }
EVP_RAND_CTX* RAND_get0_private(TSRL_LIB_CTX* ctx) { return get0_task_rand(ctx, true); }
int RAND_set0_public(TSRL_LIB_CTX* ctx, EVP_RAND_CTX* rand) {
  return set0_task_rand(ctx, rand, false);
}
int RAND_set0_private(TSRL_LIB_CTX* ctx, EVP_RAND_CTX* rand) {
  return set0_task_rand(ctx, rand, true);
}

RAND_METHOD* RAND_builtin_method(void) { return &g_legacy->builtin; }

const RAND_METHOD* RAND_get_rand_method(void) {
  if (!rand_init()) return nullptr;
  LegacyMethod& m = *g_legacy;
  {
    tsrl::ReadLock lk(m.lock);
    if (!lk) return nullptr;
    if (m.current != nullptr) return m.current;
  }
  tsrl::WriteLock lk(m.lock);
  if (!lk) return nullptr;
  if (m.current == nullptr) {
    // A default engine for random methods supplies the method when it has one.
    ENGINE* e = ENGINE_get_default_RAND();
    const RAND_METHOD* meth = e != nullptr ? ENGINE_get_RAND(e) : nullptr;
    if (meth != nullptr) {
      // The reference that came with e moves to m.engine and is finished when the method is
      // replaced; the other branch gives it back at once.
      m.current = meth;
      m.engine = e;
    } else {
      ENGINE_finish(e);
      m.current = &m.builtin;
    }
  }
  return m.current;
}

// A null meth resets the choice, and the next RAND_get_rand_method selects the default again. The
// table is kept by pointer, so it must outlive its use.
int RAND_set_rand_method(const RAND_METHOD* meth) {
  if (!rand_init()) return 0;
  LegacyMethod& m = *g_legacy;
  tsrl::WriteLock lk(m.lock);
  if (!lk) return 0;
  ENGINE_finish(m.engine);
  m.engine = nullptr;
  m.current = meth;
  return 1;
}

// An engine without a random method is refused and the present choice stays. A null engine clears
// engine and method together, which brings the default back on the next lookup.
int RAND_set_rand_engine(ENGINE* engine) {
  if (!rand_init()) return 0;
  LegacyMethod& m = *g_legacy;
  const RAND_METHOD* meth = nullptr;
  if (engine != nullptr) {
    // Takes the functional reference before any lock; each failure path below gives it back, and
    // success hands it to m.engine.
    if (!ENGINE_init(engine)) return 0;
    meth = ENGINE_get_RAND(engine);
    if (meth == nullptr) {
      ENGINE_finish(engine);
      return 0;
    }
  }
  tsrl::WriteLock elk(m.engine_lock);
  if (!elk) {
    ENGINE_finish(engine);
    return 0;
  }
  tsrl::WriteLock lk(m.lock);
  if (!lk) {
    ENGINE_finish(engine);
    return 0;
  }
  ENGINE_finish(m.engine);
  m.engine = engine;
  m.current = meth;
  return 1;
}

int RAND_pseudo_bytes(unsigned char* buf, int num) {
  const RAND_METHOD* m = RAND_get_rand_method();
  if (m != nullptr && m->pseudorand != nullptr) return tsrl::bridge::call(m->pseudorand, buf, num);
  return TSRL_FAIL(-1, ERR_LIB_RAND, RAND_R_FUNC_NOT_IMPLEMENTED);
}

// With the built-in method the request goes straight to the context's public DRBG and not through
// drbg_bytes, which would ignore ctx and strength and use the default context. A replaced method
// learns neither of the two.
int RAND_bytes_ex(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t num, unsigned int strength) {
  if (const RAND_METHOD* m = replaced_method()) {
    if (m->bytes == nullptr) return TSRL_FAIL(-1, ERR_LIB_RAND, RAND_R_FUNC_NOT_IMPLEMENTED);
    return tsrl::bridge::call(m->bytes, buf, static_cast<int>(num));
  }
  EVP_RAND_CTX* rand = RAND_get0_public(ctx);
  if (rand == nullptr) return 0;
  return EVP_RAND_generate(rand, buf, num, strength, 0, nullptr, 0);
}

// Differs from RAND_bytes_ex just in the generator: the bytes come from the task's private DRBG,
// so their stream is separate from the one that public values expose. A replaced method serves
// both alike.
int RAND_priv_bytes_ex(TSRL_LIB_CTX* ctx, unsigned char* buf, size_t num, unsigned int strength) {
  if (const RAND_METHOD* m = replaced_method()) {
    if (m->bytes == nullptr) return TSRL_FAIL(-1, ERR_LIB_RAND, RAND_R_FUNC_NOT_IMPLEMENTED);
    return tsrl::bridge::call(m->bytes, buf, static_cast<int>(num));
  }
  EVP_RAND_CTX* rand = RAND_get0_private(ctx);
  if (rand == nullptr) return 0;
  return EVP_RAND_generate(rand, buf, num, strength, 0, nullptr, 0);
}

int RAND_bytes(unsigned char* buf, int num) {
  if (num < 0) return 0;
  return RAND_bytes_ex(nullptr, buf, static_cast<size_t>(num), 0);
}

int RAND_priv_bytes(unsigned char* buf, int num) {
  if (num < 0) return 0;
  return RAND_priv_bytes_ex(nullptr, buf, static_cast<size_t>(num), 0);
}

void RAND_add(const void* buf, int num, double randomness) {
  const RAND_METHOD* m = RAND_get_rand_method();
  if (m != nullptr && m->add != nullptr) {
    (void)tsrl::bridge::call(m->add, buf, num, randomness);
    return;
  }
  (void)drbg_add(buf, num, randomness);
}

void RAND_seed(const void* buf, int num) {
  const RAND_METHOD* m = RAND_get_rand_method();
  if (m != nullptr && m->seed != nullptr) {
    (void)tsrl::bridge::call(m->seed, buf, num);
    return;
  }
  if (num > 0) (void)drbg_add(buf, num, 0);
}

int RAND_status(void) {
  const RAND_METHOD* m = RAND_get_rand_method();
  if (m == nullptr) return 0;
  if (m == &g_legacy->builtin) return drbg_status();
  return m->status != nullptr ? tsrl::bridge::call(m->status) : 0;
}

int RAND_poll(void) {
  const RAND_METHOD* m = RAND_get_rand_method();
  if (m == nullptr) return 0;
  if (m == &g_legacy->builtin) {
    // The text, 8 bytes with its terminator, brings no entropy; it is additional input that makes
    // RAND_seed reseed the primary. RAND_seed returns nothing, so 1 is reported either way.
    static const char kPolling[] = "polling";
    RAND_seed(kPolling, sizeof(kPolling));
    return 1;
  }
  RAND_POOL* pool = tsrl_rand_pool_new(256, 1, 32, kRandPoolMaxLength);
  if (pool == nullptr) return 0;
  int ret = 0;
  // The method's add takes its estimate in bytes, so the pool's bits are divided by 8: 256 bits
  // become 32.0.
  if (tsrl_pool_acquire_entropy(pool) != 0 && m->add != nullptr)
    ret = tsrl::bridge::call(m->add, tsrl_rand_pool_buffer(pool),
                             static_cast<int>(tsrl_rand_pool_length(pool)),
                             static_cast<double>(tsrl_rand_pool_entropy(pool)) / 8.0) != 0;
  tsrl_rand_pool_free(pool);
  return ret;
}

// The platform source reads the task's timer requests, which stay open for the task anyway: the
// flag is handed on after the set-up and changes nothing.
void RAND_keep_random_devices_open(int keep) {
  if (rand_init()) tsrl_rand_pool_keep_random_devices_open(keep);
}

int RAND_set_DRBG_type(TSRL_LIB_CTX* ctx, const char* drbg, const char* propq, const char* cipher,
                       const char* digest) {
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return 0;
  // Generators read these names when they are made, so a change after the primary exists would
  // leave it of one kind and give later task generators another.
  if (dgbl->primary != nullptr) return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_ALREADY_INSTANTIATED);
  // Stops at the first failed copy; strings replaced before it keep their new values. A null
  // argument returns that setting to its default.
  return replace_string(&dgbl->rng_name, drbg) && replace_string(&dgbl->rng_propq, propq) &&
         replace_string(&dgbl->rng_cipher, cipher) && replace_string(&dgbl->rng_digest, digest);
}

int RAND_set_seed_source_type(TSRL_LIB_CTX* ctx, const char* seed, const char* propq) {
  RAND_GLOBAL* dgbl = rand_get_global(ctx);
  if (dgbl == nullptr) return 0;
  if (dgbl->seed != nullptr) return TSRL_FAIL(0, ERR_LIB_RAND, RAND_R_ALREADY_INSTANTIATED);
  return replace_string(&dgbl->seed_name, seed) && replace_string(&dgbl->seed_propq, propq);
}

}  // extern "C"

// The "random" configuration module: generator and seed-source names and property queries for
// the generators this context makes later.
namespace {

int random_conf_init(CONF_IMODULE* md, const CONF* cnf) {
  TESSREL_STACK* elist = NCONF_get_section(cnf, CONF_imodule_get_value(md));
  RAND_GLOBAL* dgbl = rand_get_global(NCONF_get0_libctx(cnf));
  if (elist == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_RANDOM_SECTION_ERROR);
  if (dgbl == nullptr) return 0;
  struct Field {
    const char* name;
    char* RAND_GLOBAL::*field;
  };
  static constexpr Field kFields[] = {
      {"random", &RAND_GLOBAL::rng_name},   {"cipher", &RAND_GLOBAL::rng_cipher},
      {"digest", &RAND_GLOBAL::rng_digest}, {"properties", &RAND_GLOBAL::rng_propq},
      {"seed", &RAND_GLOBAL::seed_name},    {"seed_properties", &RAND_GLOBAL::seed_propq},
  };
  int r = 1;
  for (int i = 0; i < TESSREL_sk_num(elist); ++i) {
    const auto* cval = static_cast<const CONF_VALUE*>(TESSREL_sk_value(elist, i));
    const Field* hit = nullptr;
    for (const Field& f : kFields) {
      if (TESSREL_strcasecmp(cval->name, f.name) == 0) hit = &f;
    }
    if (hit == nullptr) {
      ERR_raise_data(ERR_LIB_CRYPTO, CRYPTO_R_UNKNOWN_NAME_IN_RANDOM_SECTION, "name=%s, value=%s",
                     cval->name, cval->value);
      // A bad name fails the module at the end, but the remaining entries are still applied: with
      // "foo" followed by "cipher", the cipher is set and 0 is returned.
      r = 0;
      continue;
    }
    if (!replace_string(&(dgbl->*hit->field), cval->value)) return 0;
  }
  return r;
}

// Nothing to undo: the strings belong to RAND_GLOBAL and are freed with the context.
void random_conf_deinit(CONF_IMODULE*) {}

}  // namespace

int tsrl_random_add_conf_module() {
  return CONF_module_add("random", random_conf_init, random_conf_deinit);
}
