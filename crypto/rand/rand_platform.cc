// The platform source: full-entropy bytes from the calling task's timer.device entropy unit,
// and nonce data from the task's identity and the system time.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/rand.h"
#include "internal/runtime.h"
#include "internal/timer.h"
#include "tessrel/crypto.h"

namespace {

// A device that answers "success" with no bytes is asked again at most this many times in a
// row before the phase gives up; it must never make the caller spin.
constexpr int kMaxEmptyReads = 3;

}  // namespace

// Only the entropy unit's bytes are counted, at 8 bits each. Timer jitter is not gathered: on
// the host its bytes are no entropy, and a source that counts none would only lengthen the pool.
size_t tsrl_pool_acquire_entropy(RAND_POOL* pool) {
  size_t needed = tsrl_rand_pool_bytes_needed(pool, 1);
  int empty_reads = 0;
  while (needed > 0) {
    unsigned char* buffer = tsrl_rand_pool_add_begin(pool, needed);
    if (buffer == nullptr) break;
    uint32_t got = 0;
    if (tsrl::cmt::current_entropy_read(buffer, static_cast<uint32_t>(needed), &got) != 0) break;
    if (got == 0) {
      if (++empty_reads >= kMaxEmptyReads) break;
      continue;
    }
    empty_reads = 0;
    const size_t take = got > needed ? needed : got;
    if (!tsrl_rand_pool_add_end(pool, take, 8 * take)) break;
    needed -= take;
  }
  return tsrl_rand_pool_entropy_available(pool);
}

int tsrl_pool_add_nonce_data(RAND_POOL* pool) {
  uint32_t seconds = 0, micros = 0;
  if (!tsrl::cmt::current_sys_time(&seconds, &micros)) return 0;
  unsigned char data[16];
  tsrl::bytes::store_be32(data, static_cast<uint32_t>(tsrl::cmt::task_identity()));
  tsrl::bytes::store_be32(
      data + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(CRYPTO_THREAD_get_current_id())));
  tsrl::bytes::store_be32(data + 8, seconds);
  tsrl::bytes::store_be32(data + 12, micros);
  return tsrl_rand_pool_add(pool, data, sizeof(data), 0);
}

int tsrl_rand_pool_init() { return tsrl::cmt::current_timer_open(); }

void tsrl_rand_pool_cleanup() {}
void tsrl_rand_pool_keep_random_devices_open(int) {}

uint32_t tsrl_rand_fork_generation() { return tsrl::cmt::fork_generation(); }

unsigned int tsrl_pool_full_entropy_bits(size_t max_bytes) {
  if (!tsrl::cmt::current_entropy_open()) return 0;
  return static_cast<unsigned int>(8 * max_bytes);
}
