// The frame with allocations refused: opening and closing an opener, registering and releasing
// a task, and the variable-argument registration with long tag lists.
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "host/fake.h"
#include "host/loader.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "internal/task_table.h"
#include "support/opener_fixture.h"

namespace {

using namespace tsrl::frame;
using host::TagItem;

constexpr uint32_t kRegister = 5;
constexpr uint32_t kRegisterTags = 6;
constexpr uint32_t kRelease = 7;

uintptr_t w(const void* p) { return reinterpret_cast<uintptr_t>(p); }

uint32_t task_records() {
  return reinterpret_cast<LibraryBase*>(tsrl::test::image().master())->task_table->count;
}

// Runs attempt with the pool's allocations refused from (or only at) the n-th, n = 1, 2, ...,
// until a run meets no refusal; every run must leave the system as it found it. Returns the
// number of allocations the healthy run made.
long sweep_system(const std::function<void(bool& failed)>& attempt) {
  long allocations = 0;
  for (bool once : {false, true}) {
    for (long n = 0;; ++n) {
      SCOPED_TRACE(::testing::Message() << (once ? "only block " : "blocks from ") << n + 1);
      if (n >= 2000) {
        ADD_FAILURE() << "no end to the allocations";
        return allocations;
      }
      const int pools = host::fake::live_pools(), mutexes = host::fake::live_mutexes();
      const uint32_t records = task_records();
      const long refused = host::fake::pool_allocs_refused();
      once ? host::fake::fail_pool_alloc_once_after(n) : host::fake::fail_pool_alloc_after(n);
      bool failed = false;
      attempt(failed);
      host::fake::fail_pool_alloc_after(-1);
      const bool hit = host::fake::pool_allocs_refused() != refused;
      EXPECT_EQ(host::fake::live_pools(), pools);
      EXPECT_EQ(host::fake::live_mutexes(), mutexes);
      EXPECT_EQ(task_records(), records);
      EXPECT_EQ(host::fake::open_count("dos.library"), 1);
      if (!hit) {
        EXPECT_FALSE(failed) << "failed with every allocation granted";
        allocations = n;
        break;
      }
    }
  }
  return allocations;
}

// Opening takes no pool blocks but a pool, mutexes and a library base of its own: each refused
// in turn, at each place, fails the open and leaves the system as it was.
TEST(FrameSweep, OpenAndCloseLeaveNothing) {
  host::Image& img = tsrl::test::image();
  struct Resource {
    const char* what;
    void (*fail_after)(int);
  };
  const Resource resources[] = {
      {"mutex", host::fake::fail_mutex_after},
      {"pool", host::fake::fail_pool_create_after},
      {"library base", host::fake::fail_create_library_after},
  };
  EXPECT_EQ(sweep_system([&](bool& failed) {
              host::Library* base = img.open();
              failed = base == nullptr;
              if (base) img.close(base);
            }),
            0);
  for (const Resource& r : resources) {
    int failures = 0;
    for (int n = 0; n < 50; ++n) {
      SCOPED_TRACE(::testing::Message() << r.what << " " << n + 1 << " refused");
      const int pools = host::fake::live_pools(), mutexes = host::fake::live_mutexes();
      const int bases = host::fake::live_created_libraries();
      r.fail_after(n);
      host::Library* base = img.open();
      r.fail_after(-1);
      if (base) img.close(base);
      EXPECT_EQ(host::fake::live_pools(), pools);
      EXPECT_EQ(host::fake::live_mutexes(), mutexes);
      EXPECT_EQ(host::fake::live_created_libraries(), bases);
      EXPECT_EQ(host::fake::open_count("dos.library"), 1);
      if (base) break;
      ++failures;
    }
    EXPECT_GT(failures, 0) << r.what;
  }
}

TEST(FrameSweep, RegisterAndReleaseLeaveNothing) {
  host::Image& img = tsrl::test::image();
  host::Library* base = img.open();
  ASSERT_TRUE(base);
  host::Interface* main = host::Image::main_interface(base);
  const TagItem none[] = {{host::kTagDone, 0}};
  const long allocations = sweep_system([&](bool& failed) {
    const uint32_t rc = host::call_slot<uint32_t>(main, kRegister, none);
    failed = rc != 0;
    const uint32_t records = task_records();
    EXPECT_EQ(host::call_slot<uint32_t>(main, kRelease), 0u);
    EXPECT_EQ(records - task_records(), failed ? 0u : 1u);
  });
  EXPECT_GT(allocations, 0);
  img.close(base);
}

// The variable-argument form takes every item up to the end as the tag list, past the 64 it
// copies on its stack.
TEST(FrameSweep, LongVariableArgumentTagLists) {
  host::Image& img = tsrl::test::image();
  host::Library* base = img.open();
  ASSERT_TRUE(base);
  host::Interface* main = host::Image::main_interface(base);
  auto record = [&] {
    DataBaseGuard guard(main->data);
    return task_record_get();
  };
  int32_t my_errno = 0;
  host::Interface* out_main = nullptr;
  const uint32_t ig = host::kTagIgnore;
  const uintptr_t z = 0;
  const uint32_t rc = host::call_slot<uint32_t>(
      main, kRegisterTags,
      // 66 items to be skipped, then two the registration reads.
      ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig,
      z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z,
      ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig,
      z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z,
      ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z,
      uint32_t{kTagErrnoPtr}, w(&my_errno), uint32_t{kTagOutMainIface}, w(&out_main),
      uint32_t{host::kTagDone});
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->errno_ptr, &my_errno);
  EXPECT_EQ(out_main, main);
  EXPECT_EQ(host::call_slot<uint32_t>(main, kRelease), 0u);

  // Without memory a long list fails the registration and leaves no record.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(
      host::call_slot<uint32_t>(
          main, kRegisterTags, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z,
          ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, 18u, ig, z, ig, z, ig, z, ig, z, ig,
          z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig,
          z, ig, 37u, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z,
          ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, z, ig, 56u, ig, z, ig, z, ig, z, ig, z, ig,
          z, ig, z, ig, z, ig, z, ig, z, uint32_t{host::kTagDone}),
      1u);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(record(), nullptr);
  img.close(base);
}

}  // namespace
