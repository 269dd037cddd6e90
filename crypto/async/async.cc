// Asynchronous jobs. This platform has no primitive that switches execution contexts, so making
// a job's context always fails and no job is ever created or run; the per-task bookkeeping is
// complete so that callers learn that no job is available.
#include "internal/async.h"

#include <cstring>

#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "tessrel/async.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// Keeps two objects per thread: a context naming the job being started or resumed, and a pool of
// reusable jobs. ASYNC_start_job fetches the context, making it on first use, then either drives a
// resumed job by its status or asks the pool for a fresh one. Because async_fibre_makecontext
// returns 0, that request yields nullptr and a new start ends in ASYNC_NO_JOBS. Public calls that
// touch the thread's state go through async_stage first, since the keys from async_init must
// exist. async_delete_thread_state releases both objects, as a registered thread handler or
// through ASYNC_cleanup_thread.
struct async_fibre {
  int unused;  // no execution context can be made here
};

// ASYNC_start_job switches on these values: kStopping finishes the job, kPausing hands it back to
// the caller as kPaused, kPaused resumes it, and kRunning is an error there.
enum JobStatus : int32_t { kRunning = 0, kPausing = 1, kPaused = 2, kStopping = 3 };

struct async_ctx {
  async_fibre dispatcher;
  // Null between calls unless a job is in hand; each return path of ASYNC_start_job shown below
  // leaves it null.
  ASYNC_JOB* currjob;
  unsigned int blocked;
};

struct async_pool {
  TESSREL_STACK* jobs;
  // Counts jobs created for the pool, whether waiting in the stack or handed out, so popping and
  // pushing leave it alone.
  size_t curr_size;
  // 0 means no limit.
  size_t max_size;
};

struct AsyncKeys {
  CRYPTO_THREAD_LOCAL ctxkey;
  CRYPTO_THREAD_LOCAL poolkey;
};
TSRL_OPENER_STATIC(AsyncKeys, g_async, AsyncKeys{});

int async_fibre_makecontext(async_fibre*) { return 0; }
int async_fibre_swapcontext(async_fibre*, async_fibre*, int) { return 0; }

void async_raise(int reason) {
  ERR_new();
  ERR_set_debug(__FILE__, __LINE__, nullptr);
  ERR_set_error(ERR_LIB_ASYNC, reason, nullptr);
}

// Must succeed before g_async's keys are read; a 0 from the initialiser makes the public calls
// give up early.
bool async_stage() { return TESSREL_init_crypto(TESSREL_INIT_ASYNC, nullptr) != 0; }

async_ctx* current_ctx() {
  return static_cast<async_ctx*>(CRYPTO_THREAD_get_local(&g_async->ctxkey));
}
async_pool* current_pool() {
  return static_cast<async_pool*>(CRYPTO_THREAD_get_local(&g_async->poolkey));
}

// Declared early because the pool code needs it while ASYNC_JOB is still an incomplete type; the
// body follows the struct.
void async_job_free(ASYNC_JOB* job);

void async_empty_pool(async_pool* pool) {
  if (!pool || !pool->jobs) return;
  while (auto* job = static_cast<ASYNC_JOB*>(TESSREL_sk_pop(pool->jobs))) async_job_free(job);
}

// Ignores its argument and works on the calling thread's values. It may run more than once, since
// both ASYNC_init_thread and async_ctx_new register it: each slot is set to null after its object
// is freed, so a later run finds nothing to do.
void async_delete_thread_state(void*) {
  if (async_pool* pool = current_pool()) {
    // The jobs must go before the stack that holds the last pointers to them.
    async_empty_pool(pool);
    TESSREL_sk_free(pool->jobs);
    TSRL_free(pool);
    CRYPTO_THREAD_set_local(&g_async->poolkey, nullptr);
  }
  if (async_ctx* ctx = current_ctx()) {
    TSRL_free(ctx);
    CRYPTO_THREAD_set_local(&g_async->ctxkey, nullptr);
  }
}

}  // namespace

struct async_job_st {
  async_fibre fibrectx;
  int (*func)(void*);
  // Owned by the job: a private copy of the caller's arguments, freed on release or with the job.
  void* funcargs;
  int ret;
  int32_t status;
  // Borrowed, like libctx: async_job_free releases neither.
  ASYNC_WAIT_CTX* waitctx;
  TSRL_LIB_CTX* libctx;
};

namespace {

void async_job_free(ASYNC_JOB* job) {
  if (!job) return;
  TSRL_free(job->funcargs);
  TSRL_free(job);
}

ASYNC_JOB* async_job_new() {
  auto* job = static_cast<ASYNC_JOB*>(TSRL_zalloc(sizeof(ASYNC_JOB)));
  if (job) job->status = kRunning;
  return job;
}

// Prefers a waiting job over a new one and returns nullptr if neither can be had. With max_size 2
// and both jobs handed out, the pop gives nothing, curr_size 2 reaches the limit, and the caller
// gets nullptr until a job is released.
ASYNC_JOB* async_get_pool_job() {
  async_pool* pool = current_pool();
  if (!pool) {
    // A thread that never set up a pool gets an empty one without a limit.
    if (!ASYNC_init_thread(0, 0)) return nullptr;
    pool = current_pool();
  }
  auto* job = static_cast<ASYNC_JOB*>(TESSREL_sk_pop(pool->jobs));
  if (job) return job;
  if (pool->max_size != 0 && pool->curr_size >= pool->max_size) return nullptr;
  job = async_job_new();
  if (!job) return nullptr;
  if (!async_fibre_makecontext(&job->fibrectx)) {
    async_job_free(job);
    return nullptr;
  }
  // Counted only once the context exists, so a failed attempt does not use up room under max_size.
  ++pool->curr_size;
  return job;
}

// Puts a job back for reuse rather than freeing it, which is why curr_size stays as it is.
void async_release_job(ASYNC_JOB* job) {
  async_pool* pool = current_pool();
  if (!pool) {
    async_raise(ERR_R_INTERNAL_ERROR);
    return;
  }
  TSRL_free(job->funcargs);
  // A pooled job must carry no arguments: the next start may pass none and leave this field
  // untouched, and a stale pointer would then be freed twice.
  job->funcargs = nullptr;
  TESSREL_sk_push(pool->jobs, job);
}

async_ctx* async_ctx_new() {
  // Registered before anything is allocated, so a context that reaches the thread slot already has
  // its release arranged. If a later step fails, the handler finds a null slot and does nothing.
  if (!tsrl_init_thread_start(nullptr, nullptr, async_delete_thread_state)) return nullptr;
  auto* ctx = static_cast<async_ctx*>(TSRL_malloc(sizeof(async_ctx)));
  if (!ctx) return nullptr;
  *ctx = async_ctx{{0}, nullptr, 0};
  if (!CRYPTO_THREAD_set_local(&g_async->ctxkey, ctx)) {
    TSRL_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Common exit for a start that cannot go on: the job returns to the pool and the caller's handle
// is cleared, so neither side keeps a pointer to a job that may be reused.
int fail_job(async_ctx* ctx, ASYNC_JOB** job) {
  if (ctx->currjob) async_release_job(ctx->currjob);
  ctx->currjob = nullptr;
  *job = nullptr;
  return ASYNC_ERR;
}

}  // namespace

int async_init() {
  AsyncKeys& k = *g_async;
  // No destructor is given for either key, so the per-thread objects depend on
  // async_delete_thread_state for their release.
  if (!CRYPTO_THREAD_init_local(&k.ctxkey, nullptr)) return 0;
  if (!CRYPTO_THREAD_init_local(&k.poolkey, nullptr)) {
    // Both keys or none: the first is undone so that a failed call leaves nothing for
    // async_deinit.
    CRYPTO_THREAD_cleanup_local(&k.ctxkey);
    return 0;
  }
  return 1;
}

void async_deinit() {
  CRYPTO_THREAD_cleanup_local(&g_async->ctxkey);
  CRYPTO_THREAD_cleanup_local(&g_async->poolkey);
}

extern "C" {

int ASYNC_is_capable() { return 0; }

// Refuses custom allocators; the getter below accordingly reports null for both functions.
int ASYNC_set_mem_functions(void* (*)(size_t), void (*)(void*, size_t)) { return 0; }

void ASYNC_get_mem_functions(void* (**alloc_fn)(size_t), void (**free_fn)(void*, size_t)) {
  if (alloc_fn) *alloc_fn = nullptr;
  if (free_fn) *free_fn = nullptr;
}

int ASYNC_init_thread(size_t max_size, size_t init_size) {
  // The check is literal even though a max_size of 0 means unlimited: (0, 0) passes, (0, 5) is
  // rejected.
  if (init_size > max_size) {
    async_raise(ASYNC_R_INVALID_POOL_SIZE);
    return 0;
  }
  if (!async_stage()) return 0;
  if (!tsrl_init_thread_start(nullptr, nullptr, async_delete_thread_state)) return 0;
  auto* pool = static_cast<async_pool*>(TSRL_zalloc(sizeof(async_pool)));
  if (!pool) return 0;
  pool->jobs = TESSREL_sk_new_reserve(nullptr, static_cast<int>(init_size));
  if (!pool->jobs) {
    async_raise(ERR_R_CRYPTO_LIB);
    TSRL_free(pool);
    return 0;
  }
  pool->max_size = max_size;
  for (size_t i = 0; i < init_size; ++i) {
    ASYNC_JOB* job = async_job_new();
    // With no execution context to be made, the first round already stops here. The call still
    // succeeds, with an empty pool and curr_size 0.
    if (!job || !async_fibre_makecontext(&job->fibrectx)) {
      async_job_free(job);  // pre-creation stops without error
      break;
    }
    job->funcargs = nullptr;
    TESSREL_sk_push(pool->jobs, job);
    ++pool->curr_size;
  }
  // Until this succeeds current_pool cannot see the new pool, so the failure path has to free it
  // by hand; the thread handler would miss it.
  if (!CRYPTO_THREAD_set_local(&g_async->poolkey, pool)) {
    async_raise(ASYNC_R_FAILED_TO_SET_POOL);
    async_empty_pool(pool);
    TESSREL_sk_free(pool->jobs);
    TSRL_free(pool);
    return 0;
  }
  return 1;
}

void ASYNC_cleanup_thread() {
  if (!async_stage()) return;
  async_delete_thread_state(nullptr);
}

// A null *job asks for a new job, a non-null one resumes a job returned earlier with ASYNC_PAUSE.
// The loop is built to look at the status again after each switch into a job. On ASYNC_NO_JOBS
// *job is left as it was.
int ASYNC_start_job(ASYNC_JOB** job, ASYNC_WAIT_CTX* wctx, int* ret, int (*func)(void*), void* args,
                    size_t size) {
  if (!async_stage()) return ASYNC_ERR;
  async_ctx* ctx = current_ctx();
  if (!ctx && !(ctx = async_ctx_new())) return ASYNC_ERR;
  if (*job) ctx->currjob = *job;
  for (;;) {
    if (ctx->currjob) {
      switch (ctx->currjob->status) {
        case kStopping:
          *ret = ctx->currjob->ret;
          ctx->currjob->waitctx = nullptr;
          // The result was read first, because after this the job belongs to the pool and may be
          // handed out again.
          async_release_job(ctx->currjob);
          ctx->currjob = nullptr;
          *job = nullptr;
          return ASYNC_FINISH;
        case kPausing:
          *job = ctx->currjob;
          ctx->currjob->status = kPaused;
          // The caller now holds the job through *job; clearing this lets the thread start another
          // one meanwhile.
          ctx->currjob = nullptr;
          return ASYNC_PAUSE;
        case kPaused:
          // A paused job is resumed only when the caller names it.
          if (*job == nullptr) return fail_job(ctx, job);
          if (TSRL_LIB_CTX_set0_default(ctx->currjob->libctx) == nullptr) {
            async_raise(ERR_R_INTERNAL_ERROR);
            return fail_job(ctx, job);
          }
          if (!async_fibre_swapcontext(&ctx->dispatcher, &ctx->currjob->fibrectx, 1)) {
            async_raise(ASYNC_R_FAILED_TO_SWAP_CONTEXT);
            return fail_job(ctx, job);
          }
          continue;
        default:
          async_raise(ERR_R_INTERNAL_ERROR);
          return fail_job(ctx, job);
      }
    }
    // A new job: none can be made without an execution context.
    if (!(ctx->currjob = async_get_pool_job())) return ASYNC_NO_JOBS;
    if (args) {
      // Copied so that the caller's argument block need not outlive this call. Without args, size
      // is ignored and funcargs stays null.
      ctx->currjob->funcargs = TSRL_malloc(size);
      if (!ctx->currjob->funcargs) return fail_job(ctx, job);
      std::memcpy(ctx->currjob->funcargs, args, size);
    }
    ctx->currjob->func = func;
    ctx->currjob->waitctx = wctx;
    ctx->currjob->libctx = TSRL_LIB_CTX_set0_default(nullptr);
    if (!async_fibre_swapcontext(&ctx->dispatcher, &ctx->currjob->fibrectx, 1)) {
      async_raise(ASYNC_R_FAILED_TO_SWAP_CONTEXT);
      return fail_job(ctx, job);
    }
  }
}

int ASYNC_pause_job() { return 1; }  // no job runs on this platform

ASYNC_JOB* ASYNC_get_current_job() {
  if (!async_stage()) return nullptr;
  async_ctx* ctx = current_ctx();
  return ctx ? ctx->currjob : nullptr;
}

// The job must not be null; it is read without a check.
ASYNC_WAIT_CTX* ASYNC_get_wait_ctx(ASYNC_JOB* job) { return job->waitctx; }

// Calls nest: two blocks need two unblocks. Outside a job nothing is counted.
void ASYNC_block_pause() {
  async_ctx* ctx = async_stage() ? current_ctx() : nullptr;
  if (ctx && ctx->currjob) ++ctx->blocked;
}

void ASYNC_unblock_pause() {
  async_ctx* ctx = async_stage() ? current_ctx() : nullptr;
  // Stops at 0, so a surplus unblock cannot wrap the unsigned counter.
  if (ctx && ctx->currjob && ctx->blocked > 0) --ctx->blocked;
}

}  // extern "C"
