// exec's memory pools. Small blocks are carved from puddles, one chain of puddles per size class
// with a free list each; larger ones are allocated apart and linked into their pool. Deleting
// the pool releases the puddles and every block still held. Block headers keep the 16-byte
// alignment of the host's allocator.
//
// A pool keeps a few freed large blocks for its next large requests: a connection takes and
// gives back a dozen blocks of 4 to 22 KiB, and handed back to the host's allocator at the top of
// its heap they would make it shrink and grow again, two system calls each time.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define RUNNING_ON_VALGRIND 0
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_MAKE_MEM_NOACCESS(p, n) ((void)(p), (void)(n))
#endif

#include "host/exec.h"
#include "state.h"

// Under the address sanitizer every block is allocated apart, so that it still sees overflows
// past a block and uses after a free.
#if defined(TSRL_SANITIZE_BUILD) || defined(__SANITIZE_ADDRESS__)
#define TSRL_POOL_BLOCKS_APART 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSRL_POOL_BLOCKS_APART 1
#endif
#endif
#ifndef TSRL_POOL_BLOCKS_APART
#define TSRL_POOL_BLOCKS_APART 0
#endif

namespace host {

// Before every block: the size asked for, 0 while the slot is free; then the block mark while
// the block is in use, or the next free slot of its size class while it is free.
struct alignas(16) PoolBlock {
  size_t size;
  uintptr_t link;
};
static_assert(sizeof(PoolBlock) == 16);

// A block allocated apart, linked into its pool; capacity is the size it was allocated for.
struct alignas(16) LargeBlock {
  LargeBlock* prev;
  LargeBlock* next;
  size_t capacity;
  PoolBlock block;
};
static_assert(sizeof(LargeBlock) % 16 == 0);

// A puddle of equal slots; its slots follow the header.
struct alignas(16) Puddle {
  Puddle* next;
  std::byte* end;
};

namespace {
constexpr int kFreshFill = 0xa5;
// "VRKLPOOL", or its last four letters where size_t has 32 bits.
constexpr uintptr_t kBlockMagic =
    static_cast<uintptr_t>(sizeof(uintptr_t) >= 8 ? 0x56524b4c504f4f4cull : 0x504f4f4cull);

// The sizes of the classes: steps of 16 bytes up to 128, then four classes to each doubling.
constexpr std::array<uint32_t, 28> kClassSize = {
    16,  32,  48,  64,  80,  96,   112,  128,  160,  192,  224,  256,  320,  384,
    448, 512, 640, 768, 896, 1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096};
constexpr size_t kLargestClass = kClassSize.back();
constexpr size_t kClasses = kClassSize.size();
// Fewer slots than this to a puddle make a puddle of this many.
constexpr size_t kMinSlots = 4;

// Freed large blocks kept for reuse: four bands to each doubling from 4 KiB up to 64 KiB, a few
// blocks to a band and a bound on the bytes of all. A block serves a request of its band that it
// holds, so a reused block is at most a quarter larger than asked for.
constexpr size_t kKeptFrom = 4096;
constexpr size_t kKeptBelow = 65536;
constexpr size_t kKeptBands = 16;
constexpr size_t kKeptPerBand = 8;
constexpr size_t kKeptBytes = 512 * 1024;

// The band of a large block's size, kKeptBands when blocks of that size are not kept.
constexpr size_t kept_band(size_t size) {
  if (size < kKeptFrom || size >= kKeptBelow) return kKeptBands;
  size_t octave = 0;
  while ((size >> octave) >= 2 * kKeptFrom) ++octave;
  return octave * 4 + (((size >> octave) - kKeptFrom) * 4) / kKeptFrom;
}
static_assert(kept_band(kKeptFrom) == 0 && kept_band(kKeptFrom + kKeptFrom / 4) == 1 &&
              kept_band(2 * kKeptFrom - 1) == 3 && kept_band(kKeptBelow - 1) == kKeptBands - 1);

// The class of a size, indexed by the size rounded up to 16 bytes, in 16-byte units.
constexpr std::array<uint8_t, kLargestClass / 16 + 1> kClassOf = [] {
  std::array<uint8_t, kLargestClass / 16 + 1> t{};
  size_t c = 0;
  for (size_t units = 0; units < t.size(); ++units) {
    while (kClassSize[c] < units * 16) ++c;
    t[units] = static_cast<uint8_t>(c);
  }
  return t;
}();
}  // namespace

struct SizeClass {
  PoolBlock* free = nullptr;
  std::byte* bump = nullptr;  // the next slot never handed out, in the newest puddle
  std::byte* end = nullptr;
  Puddle* puddles = nullptr;  // newest first
};

// The pool's lock: its sections are a few dozen instructions long, so a waiter spins on the
// flag and lets other threads run while it is held.
class PoolMutex {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire))
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct KeptBand {
  std::array<LargeBlock*, kKeptPerBand> blocks{};
  size_t count = 0;
};

struct Pool {
  PoolParams params{};
  PoolMutex lock;
  detail::State* state = nullptr;
  bool checked = false;    // under a memory checker, which is told what each block holds
  size_t small_limit = 0;  // requests below this come from the size classes
  size_t puddle_bytes = 0;
  size_t live = 0;
  size_t puddled = 0;  // bytes of all puddles
  size_t slotted = 0;  // bytes of the puddles' slots in use, headers included
  LargeBlock head{};   // circular list sentinel of the blocks allocated apart
  std::array<SizeClass, kClasses> classes{};
  std::array<KeptBand, kKeptBands> kept{};  // freed large blocks kept for reuse
  size_t kept_bytes = 0;
};

namespace {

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

size_t class_of(size_t size) { return kClassOf[(size + 15) / 16]; }
size_t stride_of(size_t c) { return sizeof(PoolBlock) + kClassSize[c]; }

LargeBlock* large_of(PoolBlock* b) {
  return reinterpret_cast<LargeBlock*>(reinterpret_cast<std::byte*>(b) -
                                       offsetof(LargeBlock, block));
}

// A free slot of class c, from its free list, its newest puddle or a new puddle; under the lock.
PoolBlock* take_slot(Pool* pool, size_t c) {
  SizeClass& sc = pool->classes[c];
  if (PoolBlock* b = sc.free) {
    sc.free = reinterpret_cast<PoolBlock*>(b->link);
    return b;
  }
  const size_t stride = stride_of(c);
  if (sc.bump == sc.end) {
    const size_t slots = std::max(pool->puddle_bytes / stride, kMinSlots);
    auto* p = static_cast<Puddle*>(std::malloc(sizeof(Puddle) + slots * stride));
    if (!p) return nullptr;
    sc.bump = reinterpret_cast<std::byte*>(p + 1);
    sc.end = sc.bump + slots * stride;
    p->end = sc.end;
    p->next = sc.puddles;
    sc.puddles = p;
    pool->puddled += sizeof(Puddle) + slots * stride;
  }
  auto* b = reinterpret_cast<PoolBlock*>(sc.bump);
  sc.bump += stride;
  return b;
}

// A kept block of at least size bytes, taken out of its band, or null; under the lock.
LargeBlock* take_kept(Pool* pool, size_t size) {
  const size_t band = kept_band(size);
  if (band == kKeptBands) return nullptr;
  KeptBand& kb = pool->kept[band];
  for (size_t i = kb.count; i-- > 0;) {
    LargeBlock* l = kb.blocks[i];
    if (l->capacity < size) continue;
    kb.blocks[i] = kb.blocks[--kb.count];
    pool->kept_bytes -= l->capacity;
    return l;
  }
  return nullptr;
}

// Keeps a freed large block when its band and the bound have room; under the lock.
bool keep(Pool* pool, LargeBlock* l) {
  if (TSRL_POOL_BLOCKS_APART) return false;
  const size_t band = kept_band(l->capacity);
  if (band == kKeptBands || pool->kept_bytes + l->capacity > kKeptBytes) return false;
  KeptBand& kb = pool->kept[band];
  if (kb.count == kKeptPerBand) return false;
  kb.blocks[kb.count++] = l;
  pool->kept_bytes += l->capacity;
  return true;
}

// Calls f(block) for every block in use until f returns true; under the lock.
template <class F>
void find_live(const Pool* pool, F f) {
  for (const LargeBlock* l = pool->head.next; l != &pool->head; l = l->next)
    if (f(&l->block)) return;
  for (size_t c = 0; c < kClasses; ++c) {
    const SizeClass& sc = pool->classes[c];
    const size_t stride = stride_of(c);
    for (const Puddle* p = sc.puddles; p; p = p->next) {
      const std::byte* end = p == sc.puddles ? sc.bump : p->end;
      for (const std::byte* at = reinterpret_cast<const std::byte*>(p + 1); at < end;
           at += stride) {
        const auto* b = reinterpret_cast<const PoolBlock*>(at);
        if (b->size != 0 && f(b)) return;
      }
    }
  }
}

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
  pool->state = &s;
  pool->checked = RUNNING_ON_VALGRIND != 0;
  pool->small_limit =
      TSRL_POOL_BLOCKS_APART ? 0 : std::min<size_t>(params.threshold, kLargestClass + 1);
  pool->puddle_bytes = params.puddle_size;
  pool->head.prev = pool->head.next = &pool->head;
  return pool;
}

void* exec_pool_alloc(Interface*, Pool* pool, size_t size) {
  if (!pool || size == 0 || size > SIZE_MAX - sizeof(LargeBlock)) return nullptr;
  detail::State& s = *pool->state;
  if (s.pool_alloc_limited.load(std::memory_order_acquire)) {
    std::lock_guard guard(s.lock);
    if (!s.pool_alloc_budget.take()) {
      s.largest_refused_pool_alloc = std::max(s.largest_refused_pool_alloc, size);
      return nullptr;
    }
  }
  PoolBlock* b;
  if (size < pool->small_limit) {
    const size_t c = class_of(size);
    PoolLock lock(pool);
    b = take_slot(pool, c);
    if (!b) return nullptr;
    b->size = size;
    b->link = kBlockMagic;
    ++pool->live;
    pool->slotted += stride_of(c);
  } else {
    LargeBlock* l = nullptr;
    {
      PoolLock lock(pool);
      l = take_kept(pool, size);
    }
    if (!l) {
      l = static_cast<LargeBlock*>(std::malloc(sizeof(LargeBlock) + size));
      if (!l) return nullptr;
      l->capacity = size;
    }
    b = &l->block;
    b->size = size;
    b->link = kBlockMagic;
    PoolLock lock(pool);
    l->next = pool->head.next;
    l->prev = &pool->head;
    pool->head.next->prev = l;
    pool->head.next = l;
    ++pool->live;
  }
  // The host's allocator hands out memory that held the process's earlier data, the tests'
  // own copies of keys among them; where the tests search blocks for keys, the fill keeps those
  // out of the findings. The contents stay undefined to a memory checker, as the platform's pool
  // gives them.
  if (pool->checked) VALGRIND_MAKE_MEM_UNDEFINED(b + 1, size);
  if (s.fill_fresh_blocks.load(std::memory_order_relaxed)) {
    std::memset(b + 1, kFreshFill, size);
    if (pool->checked) VALGRIND_MAKE_MEM_UNDEFINED(b + 1, size);
  }
  return b + 1;
}

namespace {
// A block marked for a wipe check is counted as wiped or not when it is freed.
void check_wipe(detail::State& s, const PoolBlock* b) {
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
  // A wrong size, a block freed twice or a foreign block would corrupt a real pool; stop here
  // instead.
  if (b->size != size || b->link != kBlockMagic) std::abort();
  check_wipe(*pool->state, b);
  if (detail::g_secrets_armed.load(std::memory_order_acquire))
    detail::scan_freed_block(b + 1, size);
  if (size < pool->small_limit) {
    const size_t c = class_of(size);
    SizeClass& sc = pool->classes[c];
    if (pool->checked) VALGRIND_MAKE_MEM_NOACCESS(b + 1, size);
    PoolLock lock(pool);
    b->size = 0;
    b->link = reinterpret_cast<uintptr_t>(sc.free);
    sc.free = b;
    --pool->live;
    pool->slotted -= stride_of(c);
    return;
  }
  LargeBlock* l = large_of(b);
  b->link = 0;
  {
    PoolLock lock(pool);
    l->prev->next = l->next;
    l->next->prev = l->prev;
    --pool->live;
    if (keep(pool, l)) {
      if (pool->checked) VALGRIND_MAKE_MEM_NOACCESS(b + 1, l->capacity);
      return;
    }
  }
  std::free(l);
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
  const bool marks = s.wipe_marks_set.load(std::memory_order_acquire);
  if (watch || marks) {
    find_live(pool, [&](const PoolBlock* b) {
      if (watch && watch->sizes.size() < kSizesKept) watch->sizes.push_back(b->size);
      if (marks) drop_wipe_mark(b);
      return false;
    });
  }
  LargeBlock* l = pool->head.next;
  while (l != &pool->head) {
    LargeBlock* next = l->next;
    l->block.link = 0;
    std::free(l);
    l = next;
  }
  for (KeptBand& kb : pool->kept)
    for (size_t i = 0; i < kb.count; ++i) std::free(kb.blocks[i]);
  for (SizeClass& sc : pool->classes) {
    Puddle* p = sc.puddles;
    while (p) {
      Puddle* next = p->next;
      std::free(p);
      p = next;
    }
  }
  delete pool;
  std::lock_guard guard(s.lock);
  --s.live_pools;
}

namespace fake {
void fill_fresh_blocks() { detail::state().fill_fresh_blocks.store(true); }

size_t pool_live_blocks(const Pool* pool) { return pool ? pool->live : 0; }

size_t pool_idle_bytes(const Pool* pool) {
  if (!pool) return 0;
  auto* mutable_pool = const_cast<Pool*>(pool);
  PoolLock lock(mutable_pool);
  return pool->puddled - pool->slotted + pool->kept_bytes;
}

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
    find_live(pool, [&](const PoolBlock* b) {
      const auto* start = reinterpret_cast<const unsigned char*>(b + 1);
      if (at < start || at >= start + b->size) return false;
      found = b;
      return true;
    });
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
  bool held = false;
  PoolLock lock(mutable_pool);
  find_live(pool, [&](const PoolBlock* b) {
    const auto* start = reinterpret_cast<const unsigned char*>(b + 1);
    held =
        b->size >= n && std::search(start, start + b->size, needle, needle + n) != start + b->size;
    return held;
  });
  return held;
}

void unwatch_pool_delete(const Pool* pool) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.pool_watches.erase(pool);
}
}  // namespace fake

}  // namespace host
