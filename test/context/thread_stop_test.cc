// Thread-stop handlers: run at the task's stop and release, when a context is freed, and dropped
// at clean-up.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/cryptlib.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::test::OpenerTest;
// Registers handlers that append to g_ran, then triggers the events that run or drop them and
// compares the order and the count. A registration belongs to the task that made it and carries an
// index and an argument, either of which may be null. It is accepted only between the base stage
// and the clean-up. Worker threads write to g_ran without a lock, so they are joined before it is
// read.
std::vector<std::string> g_ran;

void handler(void* arg) { g_ran.push_back(arg ? static_cast<const char*>(arg) : "null"); }

class ThreadStop : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    g_ran.clear();
    // Without the base stage, tsrl_init_thread_start returns 0 and no handler would be registered.
    ASSERT_EQ(TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr), 1);
  }
};

char kFirst[] = "first", kSecond[] = "second";

TEST_F(ThreadStop, HandlersRunNewestFirstAtTheTasksStop) {
  TESSREL_thread_stop();  // nothing registered: nothing happens
  ASSERT_EQ(tsrl_init_thread_start(nullptr, kFirst, handler), 1);
  ASSERT_EQ(tsrl_init_thread_start(nullptr, kSecond, handler), 1);
  TESSREL_thread_stop();
  EXPECT_EQ(g_ran, (std::vector<std::string>{"second", "first"}));
  // Running a handler also removes it, so a second stop finds nothing to do.
  TESSREL_thread_stop();
  EXPECT_EQ(g_ran.size(), 2u);
}

TEST_F(ThreadStop, ReleasingTheTaskRunsItsHandlers) {
  std::byte* block = tsrl::frame::data_base();
  host::Interface* main = opener().main();
  std::thread([block, main] {
    static const host::TagItem kNone[] = {{host::kTagDone, 0}};
    ASSERT_EQ(host::call_slot<uint32_t>(main, 5, kNone), 0u);
    {
      tsrl::frame::DataBaseGuard guard(block);
      ASSERT_EQ(tsrl_init_thread_start(nullptr, kFirst, handler), 1);
    }
    // Called after the guard has gone and with the handler still registered. The thread never
    // calls TESSREL_thread_stop, so the entry in g_ran comes from this release.
    host::call_slot<uint32_t>(main, 7);
  }).join();
  EXPECT_EQ(g_ran, (std::vector<std::string>{"first"}));
}

TEST_F(ThreadStop, ContextHandlersRunWhenTheContextIsFreed) {
  TSRL_LIB_CTX* a = TSRL_LIB_CTX_new();
  TSRL_LIB_CTX* b = TSRL_LIB_CTX_new();
  ASSERT_TRUE(a && b);
  auto tag = [](void* ctx) { g_ran.push_back(ctx ? "ctx" : "null"); };
  // The context goes in as the argument, not as the index. Stopping for a or freeing b picks out
  // the handlers whose argument is that context.
  ASSERT_EQ(tsrl_init_thread_start(nullptr, a, tag), 1);
  ASSERT_EQ(tsrl_init_thread_start(nullptr, b, tag), 1);
  ASSERT_EQ(tsrl_init_thread_start(nullptr, nullptr, handler), 1);
  TESSREL_thread_stop_ex(a);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"ctx"}));
  TSRL_LIB_CTX_free(a);  // its handler already ran and went
  EXPECT_EQ(g_ran.size(), 1u);
  TSRL_LIB_CTX_free(b);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"ctx", "ctx"}));
  // The handler with the null argument belongs to neither context, so it outlasts both and runs
  // only at the full stop.
  TESSREL_thread_stop();
  EXPECT_EQ(g_ran, (std::vector<std::string>{"ctx", "ctx", "null"}));
}

TEST_F(ThreadStop, DeregisteringAnIndexRemovesItFromEveryTask) {
  // Only its address matters, as the index shared by both threads' registrations.
  static int provider;
  std::byte* block = tsrl::frame::data_base();
  ASSERT_EQ(tsrl_init_thread_start(&provider, kFirst, handler), 1);
  ASSERT_EQ(tsrl_init_thread_start(nullptr, kSecond, handler), 1);
  std::thread([block] {
    tsrl::frame::DataBaseGuard guard(block);
    ASSERT_EQ(tsrl_init_thread_start(&provider, kFirst, handler), 1);
  }).join();
  // Removes the registrations under this index without running them, including the one made by the
  // other thread.
  EXPECT_EQ(tsrl_init_thread_deregister(&provider), 1);
  TESSREL_thread_stop();
  EXPECT_EQ(g_ran, (std::vector<std::string>{"second"}));  // never ran the provider's
}

// Opens its own opener instead of using the fixture, whose SetUp would already have run the base
// stage.
TEST(ThreadStopLifetime, NothingBeforeTheBaseStageOrAfterCleanup) {
  tsrl::test::Opener op;
  tsrl::frame::DataBaseGuard guard(op.data());
  g_ran.clear();
  EXPECT_EQ(tsrl_init_thread_start(nullptr, kFirst, handler), 0);
  TESSREL_thread_stop();
  ASSERT_EQ(TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr), 1);
  ASSERT_EQ(tsrl_init_thread_start(nullptr, kFirst, handler), 1);
  TESSREL_cleanup();  // the caller's handlers run
  EXPECT_EQ(g_ran, (std::vector<std::string>{"first"}));
  EXPECT_EQ(tsrl_init_thread_start(nullptr, kFirst, handler), 0);
  TESSREL_thread_stop();
  EXPECT_EQ(g_ran.size(), 1u);
}

}  // namespace
