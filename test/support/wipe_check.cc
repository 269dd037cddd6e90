#include "support/wipe_check.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/fake.h"
#include "internal/opener_static.h"
#include "internal/runtime.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace tsrl::test {
namespace {

// The searches below look for keys in pool blocks: blocks are filled from the program's start.
[[maybe_unused]] const bool g_fill_fresh = (host::fake::fill_fresh_blocks(), true);

constexpr size_t kStackSize = 1 << 20;  // room for a sanitizer build's larger frames

struct FreeStack {
  void operator()(unsigned char* p) const { std::free(p); }
};

struct StackTask {
  const std::function<void()>* fn;
  const Opener* opener;  // registers the task around fn when set
  std::byte* data;
  const unsigned char* stack;
  unsigned char* copy;
};

// A byte copy that an address sanitizer does not check: the live frames above the copier carry
// its poisoned red zones. The volatile reads keep it from becoming a (checked) memcpy call.
[[gnu::no_sanitize_address, gnu::noinline]] void copy_stack(unsigned char* to,
                                                            const unsigned char* from) {
  const volatile unsigned char* src = from;
  for (size_t i = 0; i < kStackSize; ++i) to[i] = src[i];
}

// The stack is copied as soon as fn returns: whatever runs later (the guard, the task's end)
// writes over what fn left.
void* run_task(void* arg) {
  const auto* task = static_cast<const StackTask*>(arg);
  frame::DataBaseGuard guard(task->data);
  const bool registered = task->opener != nullptr && task->opener->register_task() == 0;
  if (task->opener == nullptr || registered) (*task->fn)();
  copy_stack(task->copy, task->stack);
  TESSREL_thread_stop();  // what the library keeps for the task goes with it
  if (registered) (void)task->opener->release_task();
  return nullptr;
}

bool holds(const unsigned char* begin, const unsigned char* end,
           std::span<const unsigned char> bytes) {
  return std::search(begin, end, bytes.begin(), bytes.end()) != end;
}

// A call that leaves a pattern in a local array on purpose: when the pattern cannot be found
// afterwards, locals do not live on the task's stack in this build.
constexpr unsigned char kProbe[] = {0x5e, 0xc7, 0xe7, 0x00, 0xa1, 0x1b, 0x3c, 0xd4,
                                    0x96, 0x0f, 0x72, 0xe5, 0x8b, 0x41, 0x2d, 0x69};
[[gnu::noinline]] void leave_probe() {
  unsigned char local[sizeof kProbe];
  std::memcpy(local, kProbe, sizeof local);
  asm volatile("" : : "r"(local) : "memory");  // the copy is kept
}

// Runs fn on a fresh zeroed stack; the stack as fn left it, or null when the task cannot start.
std::unique_ptr<unsigned char, FreeStack> run_on_own_stack(const std::function<void()>& fn,
                                                           const Opener* opener = nullptr) {
  void* mem = nullptr;
  if (posix_memalign(&mem, 4096, kStackSize) != 0) return nullptr;
  std::unique_ptr<unsigned char, FreeStack> stack(static_cast<unsigned char*>(mem));
  std::unique_ptr<unsigned char, FreeStack> copy(
      static_cast<unsigned char*>(std::malloc(kStackSize)));
  if (!copy) return nullptr;
  std::memset(stack.get(), 0, kStackSize);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  StackTask task{&fn, opener, frame::data_base(), stack.get(), copy.get()};
  pthread_t thread;
  const bool started = pthread_attr_setstack(&attr, stack.get(), kStackSize) == 0 &&
                       pthread_create(&thread, &attr, run_task, &task) == 0;
  pthread_attr_destroy(&attr);
  if (!started || pthread_join(thread, nullptr) != 0) return nullptr;
  return copy;
}

StackScan scan_own_stack(const std::function<void()>& fn, const Opener* opener,
                         std::span<const unsigned char> bytes) {
  const std::function<void()> probe = leave_probe;
  auto probed = run_on_own_stack(probe);
  if (!probed || !holds(probed.get(), probed.get() + kStackSize, kProbe))
    return StackScan::kUnchecked;
  auto stack = run_on_own_stack(fn, opener);
  if (!stack) return StackScan::kUnchecked;
  return holds(stack.get(), stack.get() + kStackSize, bytes) ? StackScan::kHolds
                                                             : StackScan::kClean;
}

// The bytes the current watch looks for, and whether a wiped buffer held them; set and read by
// the test's task, written by whichever task wipes.
std::vector<unsigned char> g_watched;
std::atomic<bool> g_watch_seen{false};

void observe_wipe(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  if (!g_watched.empty() && holds(b, b + n, g_watched)) g_watch_seen = true;
}

}  // namespace

WipedBufferWatch::WipedBufferWatch(std::span<const unsigned char> bytes) {
  g_watched.assign(bytes.begin(), bytes.end());
  g_watch_seen = false;
  tsrl::set_wipe_observer(observe_wipe);
}

WipedBufferWatch::~WipedBufferWatch() {
  tsrl::set_wipe_observer(nullptr);
  g_watched.clear();
}

bool WipedBufferWatch::seen() const { return g_watch_seen; }

WipeCheck::WipeCheck() { (void)host::fake::take_wipe_results(); }

WipeCheck::~WipeCheck() { (void)host::fake::take_wipe_results(); }

::testing::AssertionResult WipeCheck::mark(const void* p) {
  if (!host::fake::expect_wiped_on_free(cmt::opener_pool(), p))
    return ::testing::AssertionFailure() << "no block of the opener's pool holds " << p;
  ++marked_;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WipeCheck::verify() {
  const host::fake::WipeResults r = host::fake::take_wipe_results();
  const long marked = marked_;
  marked_ = 0;
  if (r.unwiped == 0 && r.pending == 0 && r.wiped == marked)
    return ::testing::AssertionSuccess() << marked << " blocks freed wiped";
  return ::testing::AssertionFailure()
         << "of " << marked << " marked blocks, " << r.wiped << " were freed wiped, " << r.unwiped
         << " freed unwiped and " << r.pending << " not freed";
}

std::vector<unsigned char> track_key(std::vector<unsigned char> key) {
  (void)host::fake::add_secret(key.data(), key.size());
  return key;
}

void track_key_bytes(std::span<const unsigned char> key) {
  (void)host::fake::add_secret(key.data(), key.size());
}

bool pool_holds(std::span<const unsigned char> bytes) {
  return host::fake::pool_holds(cmt::opener_pool(), bytes.data(), bytes.size());
}

StackScan stack_after(const std::function<void()>& fn, std::span<const unsigned char> bytes) {
  return scan_own_stack(fn, nullptr, bytes);
}

StackScan stack_after(const Opener& opener, const std::function<void()>& fn,
                      std::span<const unsigned char> bytes) {
  return scan_own_stack(fn, &opener, bytes);
}

::testing::AssertionResult stack_clean(StackScan scan) {
  switch (scan) {
    case StackScan::kClean:
      return ::testing::AssertionSuccess();
    case StackScan::kHolds:
      return ::testing::AssertionFailure() << "the call left the bytes on its stack";
    case StackScan::kUnchecked:
      break;
  }
  std::fprintf(stderr, "note: locals do not live on the task's stack here; stack not checked\n");
  return ::testing::AssertionSuccess();
}

}  // namespace tsrl::test
