// Closing an opener gives back everything its modules took: blocks from an application
// allocator (which the opener's pool cannot free for it) and the host's mutexes, also after a
// base initialisation that failed.
#include <gtest/gtest.h>

#include <functional>

#include "host/fake.h"
#include "internal/frame.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

struct Use {
  const char* what;
  bool (*run)();
};

bool digest_by_name() { return EVP_get_digestbyname("SHA256") != nullptr; }

bool engine_by_id() {
  ENGINE_load_tessrel();
  ENGINE* e = ENGINE_by_id("tessrel");
  if (e == nullptr) return false;
  const bool ok = ENGINE_init(e) == 1;
  if (ok) ENGINE_finish(e);
  ENGINE_free(e);
  return ok;
}

bool builtin_engines() { return ENGINE_load_builtin_engines() == 1; }

bool random_bytes() {
  unsigned char b[16];
  return RAND_bytes(b, sizeof b) == 1;
}

bool digest_fetch() {
  unsigned char md[32];
  size_t n = 0;
  return EVP_Q_digest(nullptr, "SHA256", nullptr, "abc", 3, md, &n) == 1;
}

bool configuration() { return TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr) == 1; }

constexpr Use kUses[] = {
    {"a digest by name", digest_by_name},      {"an engine by id", engine_by_id},
    {"the built-in engines", builtin_engines}, {"random bytes", random_bytes},
    {"a fetched digest", digest_fetch},        {"the configuration", configuration},
};

TEST(CloseLeaks, AnApplicationAllocatorGetsEveryBlockBack) {
  tsrl::test::image();
  for (const Use& use : kUses) {
    SCOPED_TRACE(use.what);
    const long blocks = tsrl::test::sweep_hook_live_blocks();
    const int mutexes = host::fake::live_mutexes();
    {
      tsrl::test::Opener fresh;
      {
        tsrl::frame::DataBaseGuard guard(fresh.data());
        ASSERT_TRUE(tsrl::test::install_sweep_hooks());
      }
      ASSERT_EQ(fresh.register_task(), 0u);
      {
        tsrl::frame::DataBaseGuard guard(fresh.data());
        EXPECT_TRUE(use.run());
        ERR_clear_error();
      }
      fresh.release_task();
    }
    EXPECT_EQ(tsrl::test::sweep_hook_live_blocks(), blocks);
    EXPECT_EQ(host::fake::live_mutexes(), mutexes);
  }
}

// The base stage fails at its first lock or its first block: what the modules set up
// afterwards without it (the random method's locks, the engine lock) still goes at close.
TEST(CloseLeaks, AFailedBaseStageLeavesNoMutexPastTheClose) {
  tsrl::test::image();
  struct Fault {
    const char* what;
    void (*arm)();
  };
  const Fault faults[] = {
      {"no first lock", [] { host::fake::fail_mutex_after(0); }},
      {"no first block", [] { host::fake::fail_pool_alloc_once_after(0); }},
  };
  for (const Fault& f : faults) {
    for (const Use& use : kUses) {
      SCOPED_TRACE(::testing::Message() << f.what << ", then " << use.what);
      const int mutexes = host::fake::live_mutexes();
      {
        tsrl::test::Opener fresh;
        tsrl::frame::DataBaseGuard guard(fresh.data());
        f.arm();
        EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr), 0);
        host::fake::fail_mutex_after(-1);
        host::fake::fail_pool_alloc_after(-1);
        (void)use.run();  // fails or not: the base is down for good
        ERR_clear_error();
      }
      EXPECT_EQ(host::fake::live_mutexes(), mutexes);
    }
  }
  host::fake::reset();
}

}  // namespace
