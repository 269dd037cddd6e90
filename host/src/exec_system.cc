// exec's system objects: mutexes, tasks, shared memory, processor information.
#include <pthread.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__powerpc__)
#include <asm/cputable.h>
#include <sys/auxv.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/exec.h"
#include "state.h"

namespace host {

// Carries exec's calls on the C++ and POSIX runtime: a mutex wraps a recursive mutex, a task is a
// thread's own object, and shared memory comes from malloc behind a small header. Budgets, live
// counts and processor settings sit in detail::state() and are used here only under its lock. That
// lock is held for the bookkeeping, not while a caller waits for a mutex.
struct Mutex {
  std::recursive_mutex m;
};

struct Task {
  int marker;
  alignas(kTaskStorageAlign) std::byte storage[kTaskStorageBytes];
};

namespace {
// One instance exists per thread, so its address tells threads apart and is valid only until the
// thread ends.
thread_local Task this_task{};
uint64_t g_last_unique_id = 0;  // under the system lock

struct SharedHeader {
  size_t size;
  // With an 8-byte size_t the two fields take 16 bytes, so the block at h + 1 keeps malloc's
  // 16-byte alignment.
  size_t pad;
};
}  // namespace

Mutex* exec_mutex_new(Interface*) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // The budget is asked before the count goes up, so a refused creation leaves live_mutexes
  // unchanged.
  if (!s.mutex_budget.take()) return nullptr;
  ++s.live_mutexes;
  return new Mutex;
}

void exec_mutex_obtain(Interface*, Mutex* m) { m->m.lock(); }
void exec_mutex_release(Interface*, Mutex* m) { m->m.unlock(); }

// No thread may still hold the mutex, as destroying a locked recursive_mutex is undefined.
void exec_mutex_free(Interface*, Mutex* m) {
  if (!m) return;
  auto& s = detail::state();
  {
    std::lock_guard guard(s.lock);
    --s.live_mutexes;
  }
  delete m;
}

Task* exec_find_task(Interface*) { return &this_task; }

void* exec_task_storage(Interface*) { return this_task.storage; }

uint64_t exec_unique_id(Interface*) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return ++g_last_unique_id;
}

namespace {
std::atomic<uint32_t> g_fork_generation{0};
// Runs in the child, being the third handler given to pthread_atfork: a parent at 0 stays at 0
// while its child reads 1.
void count_fork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

uint32_t exec_fork_generation(Interface*) {
  static std::once_flag once;
  // Registered on the first call, so forks made before it are not counted.
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, count_fork); });
  return g_fork_generation.load(std::memory_order_relaxed);
}

void* exec_alloc_shared(Interface*, size_t size, bool clear) {
  auto& s = detail::state();
  {
    std::lock_guard guard(s.lock);
    if (!s.shared_alloc_budget.take()) return nullptr;
  }
  auto* h = static_cast<SharedHeader*>(std::malloc(sizeof(SharedHeader) + size));
  if (!h) return nullptr;
  h->size = size;
  if (clear) std::memset(h + 1, 0, size);
  return h + 1;
}

void exec_free_shared(Interface*, void* block) {
  // Steps back over the header to the address malloc returned, so only pointers from
  // exec_alloc_shared may come here.
  if (block) std::free(static_cast<SharedHeader*>(block) - 1);
}

uint32_t exec_cpu_family(Interface*) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.cpu_family;
}

uint32_t exec_vector_unit(Interface*) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // A value set through fake::set_cpu wins over probing the processor.
  if (s.vector_unit) return *s.vector_unit;
    // The real processor's vector permute unit: AltiVec on PowerPC, SSSE3 (its analog) on x86.
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3)) return kVectorUnitAltivec;
#elif defined(__powerpc__)
  if (getauxval(AT_HWCAP) & PPC_FEATURE_HAS_ALTIVEC) return kVectorUnitAltivec;
#endif
  return kVectorUnitNone;
}

// pause() returns once a signal handler has run, so the loop puts the thread back to sleep.
void exec_suspend_task(Interface*) {
  // A suspended task never runs again; other tasks go on.
  for (;;) ::pause();
}

}  // namespace host
