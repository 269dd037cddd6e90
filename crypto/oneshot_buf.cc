// Per-task output buffers of the one-shot digests, found through a task-local key of the
// opener.
#include "internal/oneshot_buf.h"

#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"

namespace {

struct Buffers {
  unsigned char out[static_cast<size_t>(tsrl::OneShot::kCount)][tsrl::kOneShotBufferSize];
};

struct OneShotState {
  CRYPTO_ONCE once;
  int32_t ok;
  CRYPTO_THREAD_LOCAL key;
};
TSRL_OPENER_STATIC(OneShotState, g_oneshot, OneShotState{CRYPTO_ONCE_STATIC_INIT, 0, nullptr});

// A key that could not be made is made by the next call.
int make_key() {
  g_oneshot->ok = CRYPTO_THREAD_init_local(&g_oneshot->key, nullptr);
  return g_oneshot->ok;
}

// Thread-stop handler: the results may be secret-derived, so they are wiped.
void free_task_buffers(void*) {
  if (!g_oneshot->ok) return;
  auto* b = static_cast<Buffers*>(CRYPTO_THREAD_get_local(&g_oneshot->key));
  if (!b) return;
  CRYPTO_THREAD_set_local(&g_oneshot->key, nullptr);
  TSRL_clear_free(b, sizeof(Buffers));
}

}  // namespace

namespace tsrl {

unsigned char* oneshot_buffer(OneShot which) {
  if (!tsrl_run_once_until_done(&g_oneshot->once, make_key)) return nullptr;
  auto* b = static_cast<Buffers*>(CRYPTO_THREAD_get_local(&g_oneshot->key));
  if (!b) {
    b = static_cast<Buffers*>(TSRL_zalloc(sizeof(Buffers)));
    if (!b) return nullptr;
    if (!CRYPTO_THREAD_set_local(&g_oneshot->key, b)) {
      TSRL_clear_free(b, sizeof(Buffers));
      return nullptr;
    }
    // The buffers go when the task stops, through a stop handler, which needs the base
    // initialisation. After the clean-up none can be registered: the clean-up of the key at
    // close then frees the closing task's buffers, and other tasks' stay until the pool goes.
    (void)TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr);
    (void)tsrl_init_thread_start(nullptr, nullptr, free_task_buffers);
  }
  return b->out[static_cast<size_t>(which)];
}

void oneshot_buffers_cleanup() {
  // The calling task's buffers would be out of reach without the key (a one-shot run before the
  // initialisation or after the clean-up registers no stop handler).
  free_task_buffers(nullptr);
  if (g_oneshot->key) CRYPTO_THREAD_cleanup_local(&g_oneshot->key);
  g_oneshot->key = nullptr;
  g_oneshot->ok = 0;
  g_oneshot->once = CRYPTO_ONCE_STATIC_INIT;
}

}  // namespace tsrl
