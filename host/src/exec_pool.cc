// exec's memory pools. Every block is linked into its pool, so deleting the pool releases all
// blocks still held. Block headers keep the 16-byte alignment of the host's allocator.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#endif

#include "host/exec.h"
#include "state.h"

namespace host {

struct PoolBlock {
  PoolBlock* prev;
  PoolBlock* next;
  size_t size;
  size_t magic;
};
static_assert(sizeof(PoolBlock) % 16 == 0);

struct Pool {
  PoolParams params;
  std::mutex lock;
  PoolBlock head;  // circular list sentinel
  size_t live = 0;
};

namespace {
constexpr int kFreshFill = 0xa5;
// "VRKLPOOL", or its last four letters where size_t has 32 bits.
constexpr size_t kBlockMagic =
    static_cast<size_t>(sizeof(size_t) >= 8 ? 0x56524b4c504f4f4cull : 0x504f4f4cull);

// Locks the pool when it was created protected.
class PoolLock {
 public:
  explicit PoolLock(Pool* p) : pool_(p) {
    if (pool_->params.protect) pool_->lock.lock();
  }
  ~PoolLock() {
    if (pool_->params.protect) pool_->lock.unlock();
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  Pool* pool_;
};

// A marked block that goes with its pool was never freed by its owner: it stays pending.
void drop_wipe_mark(const PoolBlock* b) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  if (s.wipe_marks.erase(b) != 0) ++s.dropped_wipe_marks;
}
}  // namespace

Pool* exec_pool_create(Interface*, const PoolParams& params) {
  auto& s = detail::state();
  {
    std::lock_guard guard(s.lock);
    if (!s.pool_create_budget.take()) return nullptr;
    ++s.live_pools;
  }
  auto* pool = new Pool;
  pool->params = params;
  pool->head.prev = pool->head.next = &pool->head;
  return pool;
}

void* exec_pool_alloc(Interface*, Pool* pool, size_t size) {
  if (!pool || size == 0 || size > SIZE_MAX - sizeof(PoolBlock)) return nullptr;
  auto& s = detail::state();
  if (s.pool_alloc_limited.load(std::memory_order_acquire)) {
    std::lock_guard guard(s.lock);
    if (!s.pool_alloc_budget.take()) return nullptr;
  }
  auto* b = static_cast<PoolBlock*>(std::malloc(sizeof(PoolBlock) + size));
  if (!b) return nullptr;
  b->size = size;
  b->magic = kBlockMagic;
  // The host's allocator hands out memory that held the process's earlier data, the tests'
  // own copies of keys among them; where the tests search blocks for keys, the fill keeps those
  // out of the findings. The contents stay undefined to a memory checker, as the platform's pool
  // gives them.
  if (s.fill_fresh_blocks.load(std::memory_order_relaxed)) std::memset(b + 1, kFreshFill, size);
  VALGRIND_MAKE_MEM_UNDEFINED(b + 1, size);
  PoolLock lock(pool);
  b->next = pool->head.next;
  b->prev = &pool->head;
  pool->head.next->prev = b;
  pool->head.next = b;
  ++pool->live;
  return b + 1;
}

namespace {
// A block marked for a wipe check is counted as wiped or not when it is freed.
void check_wipe(const PoolBlock* b) {
  auto& s = detail::state();
  if (!s.wipe_marks_set.load(std::memory_order_acquire)) return;
  std::lock_guard guard(s.lock);
  if (s.wipe_marks.empty()) return;
  auto it = s.wipe_marks.find(b);
  if (it == s.wipe_marks.end()) return;
  const auto* p = static_cast<const unsigned char*>(it->second);
  const auto* end = reinterpret_cast<const unsigned char*>(b + 1) + b->size;
  bool zero = true;
  for (; p < end; ++p) zero = zero && *p == 0;
  ++(zero ? s.wiped_blocks : s.unwiped_blocks);
  s.wipe_marks.erase(it);
}
}  // namespace

void exec_pool_free(Interface*, Pool* pool, void* block, size_t size) {
  if (!pool || !block) return;
  auto* b = static_cast<PoolBlock*>(block) - 1;
  // A wrong size or a foreign block would corrupt a real pool; stop here instead.
  if (b->magic != kBlockMagic || b->size != size) std::abort();
  check_wipe(b);
  detail::scan_freed_block(b + 1, b->size);
  {
    PoolLock lock(pool);
    b->prev->next = b->next;
    b->next->prev = b->prev;
    --pool->live;
  }
  b->magic = 0;
  std::free(b);
}

void exec_pool_delete(Interface*, Pool* pool) {
  if (!pool) return;
  auto& s = detail::state();
  fake::PoolLeftovers* watch = nullptr;
  {
    std::lock_guard guard(s.lock);
    if (auto it = s.pool_watches.find(pool); it != s.pool_watches.end()) {
      watch = it->second;
      s.pool_watches.erase(it);
    }
  }
  if (watch) {
    watch->blocks = static_cast<long>(pool->live);
    watch->sizes.clear();
  }
  constexpr size_t kSizesKept = 16;
  PoolBlock* b = pool->head.next;
  while (b != &pool->head) {
    PoolBlock* next = b->next;
    if (watch && watch->sizes.size() < kSizesKept) watch->sizes.push_back(b->size);
    drop_wipe_mark(b);
    b->magic = 0;
    std::free(b);
    b = next;
  }
  delete pool;
  std::lock_guard guard(s.lock);
  --s.live_pools;
}

namespace fake {
void fill_fresh_blocks() { detail::state().fill_fresh_blocks.store(true); }

size_t pool_live_blocks(const Pool* pool) { return pool ? pool->live : 0; }

void watch_pool_delete(const Pool* pool, PoolLeftovers* out) {
  if (!pool || !out) return;
  *out = PoolLeftovers{};
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.pool_watches[pool] = out;
}

bool expect_wiped_on_free(const Pool* pool, const void* p) {
  if (!pool || !p) return false;
  auto* mutable_pool = const_cast<Pool*>(pool);
  const auto* at = static_cast<const unsigned char*>(p);
  const PoolBlock* found = nullptr;
  {
    PoolLock lock(mutable_pool);
    for (const PoolBlock* b = pool->head.next; b != &pool->head; b = b->next) {
      const auto* start = reinterpret_cast<const unsigned char*>(b + 1);
      if (at >= start && at < start + b->size) {
        found = b;
        break;
      }
    }
  }
  if (!found) return false;
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.wipe_marks[found] = p;
  s.wipe_marks_set.store(true, std::memory_order_release);
  return true;
}

WipeResults take_wipe_results() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  WipeResults r{s.wiped_blocks, s.unwiped_blocks,
                static_cast<long>(s.wipe_marks.size()) + s.dropped_wipe_marks};
  s.wipe_marks.clear();
  s.wiped_blocks = s.unwiped_blocks = s.dropped_wipe_marks = 0;
  return r;
}

bool pool_holds(const Pool* pool, const void* bytes, size_t n) {
  if (!pool || !bytes || n == 0) return false;
  auto* mutable_pool = const_cast<Pool*>(pool);
  const auto* needle = static_cast<const unsigned char*>(bytes);
  PoolLock lock(mutable_pool);
  for (const PoolBlock* b = pool->head.next; b != &pool->head; b = b->next) {
    const auto* start = reinterpret_cast<const unsigned char*>(b + 1);
    if (b->size >= n && std::search(start, start + b->size, needle, needle + n) != start + b->size)
      return true;
  }
  return false;
}

void unwatch_pool_delete(const Pool* pool) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.pool_watches.erase(pool);
}
}  // namespace fake

}  // namespace host
