// Library contexts: the default per opener and per task, the indexed members and their order of
// creation and destruction.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/fake.h"
#include "internal/cryptlib.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::test::OpenerTest;

// Recording doubles for the members a context owns.
std::vector<std::string> g_events;
int g_fail_at = -1;

template <int N>
void* make_member(TSRL_LIB_CTX*) {
  if (N == g_fail_at) {
    g_events.push_back("fail " + std::to_string(N));
    return nullptr;
  }
  g_events.push_back("new " + std::to_string(N));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + N));
}
void release_member(void* p) {
  g_events.push_back("free " + std::to_string(reinterpret_cast<uintptr_t>(p) - 0x1000));
}

template <int N>
constexpr LibCtxMember member() {
  return {make_member<N>, release_member};
}

// The numbers say the order of creation.
LibCtxMembers recording_members() {
  return LibCtxMembers{member<4>(),  member<5>(),  member<6>(),  member<7>(),  member<8>(),
                       member<9>(),  member<10>(), member<11>(), member<12>(), member<13>(),
                       member<14>(), member<15>(), member<16>(), member<17>(), member<18>(),
                       member<19>(), member<20>(), nullptr};
}

class Context : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_TRUE(TSRL_LIB_CTX_get0_global_default());  // built before any double is installed
    real_members_ = *g_lib_ctx_members;
    g_events.clear();
    g_fail_at = -1;
  }
  // The default context goes at close with the rows it was built with.
  void TearDown() override {
    *g_lib_ctx_members = real_members_;
    OpenerTest::TearDown();
  }
  LibCtxMembers real_members_{};
};

TEST_F(Context, MembersAreBuiltInOrderAndFreedInTheirOwnOrder) {
  *g_lib_ctx_members = recording_members();
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_TRUE(ctx);
  std::vector<std::string> expected;
  for (int n = 4; n <= 20; ++n) expected.push_back("new " + std::to_string(n));
  EXPECT_EQ(g_events, expected);
  EXPECT_EQ(tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX),
            reinterpret_cast<void*>(0x1004));
  EXPECT_EQ(tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_PROVIDER_STORE_INDEX),
            reinterpret_cast<void*>(0x100B));
  EXPECT_EQ(tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_NAMEMAP_INDEX),
            reinterpret_cast<void*>(0x100D));
  for (int bad : {7, 8, 9, 13, 19, -1, 23})
    EXPECT_EQ(tsrl_lib_ctx_get_data(ctx, bad), nullptr) << bad;
  auto* comp = static_cast<TESSREL_STACK**>(tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_COMP_METHODS));
  ASSERT_TRUE(comp);
  EXPECT_TRUE(*comp);  // an empty list, not null
  g_events.clear();
  TSRL_LIB_CTX_free(ctx);
  // Method store, random data, provider configuration, decoder store and cache, encoder store,
  // loader store, provider store, property strings, name map, definitions, global properties,
  // core BIO, nonce, indicator, self-test, child-provider data.
  EXPECT_EQ(g_events, (std::vector<std::string>{"free 4", "free 6", "free 5", "free 7", "free 8",
                                                "free 9", "free 10", "free 11", "free 12",
                                                "free 13", "free 14", "free 15", "free 16",
                                                "free 17", "free 19", "free 18", "free 20"}));
}

TEST_F(Context, FailedCreationUnwindsEverything) {
  *g_lib_ctx_members = recording_members();
  int mutexes = host::fake::live_mutexes();
  g_fail_at = 11;  // the provider store
  EXPECT_EQ(TSRL_LIB_CTX_new(), nullptr);
  EXPECT_EQ(g_events.back(), "free 10");
  EXPECT_EQ(g_events.size(), 8u + 7u);  // seven built, one failed, seven freed
  EXPECT_EQ(host::fake::live_mutexes(), mutexes);
  // Lock failures unwind too.
  for (int n = 0; n < 3; ++n) {  // the update key's, the context's and the registry's
    host::fake::fail_mutex_after(n);
    EXPECT_EQ(TSRL_LIB_CTX_new(), nullptr) << n;
    host::fake::fail_mutex_after(-1);
    EXPECT_EQ(host::fake::live_mutexes(), mutexes) << n;
  }
}

TEST_F(Context, DefaultsPerOpenerAndPerTask) {
  TSRL_LIB_CTX* global = TSRL_LIB_CTX_get0_global_default();
  ASSERT_TRUE(global);
  EXPECT_EQ(tsrl_lib_ctx_get_concrete(nullptr), global);
  EXPECT_STREQ(tsrl_lib_ctx_get_descriptor(nullptr), "Global default library context");
  TSRL_LIB_CTX* mine = TSRL_LIB_CTX_new();
  ASSERT_TRUE(mine);
  EXPECT_STREQ(tsrl_lib_ctx_get_descriptor(mine), "Non-default library context");
  EXPECT_EQ(TSRL_LIB_CTX_set0_default(mine), global);
  EXPECT_EQ(tsrl_lib_ctx_get_concrete(nullptr), mine);
  EXPECT_EQ(TSRL_LIB_CTX_set0_default(nullptr), mine);  // only reads
  EXPECT_STREQ(tsrl_lib_ctx_get_descriptor(nullptr), "Thread-local default library context");
  EXPECT_STREQ(tsrl_lib_ctx_get_descriptor(global), "Global default library context");
  EXPECT_TRUE(tsrl_lib_ctx_is_default(mine));
  EXPECT_FALSE(tsrl_lib_ctx_is_global_default(nullptr));
  // Another task still resolves null to the global default.
  std::byte* block = tsrl::frame::data_base();
  TSRL_LIB_CTX* theirs = nullptr;
  std::thread([&] {
    tsrl::frame::DataBaseGuard guard(block);
    theirs = tsrl_lib_ctx_get_concrete(nullptr);
  }).join();
  EXPECT_EQ(theirs, global);
  // Freeing the current default is refused; after switching back it works.
  TSRL_LIB_CTX_free(mine);
  EXPECT_EQ(tsrl_lib_ctx_get_concrete(nullptr), mine);
  TSRL_LIB_CTX_free(global);
  EXPECT_EQ(TSRL_LIB_CTX_set0_default(global), mine);
  EXPECT_EQ(tsrl_lib_ctx_get_concrete(nullptr), global);
  EXPECT_TRUE(tsrl_lib_ctx_is_global_default(nullptr));
  TSRL_LIB_CTX_free(mine);
  tsrl_lib_ctx_set_conf_diagnostics(nullptr, 1);
  EXPECT_EQ(tsrl_lib_ctx_get_conf_diagnostics(global), 1);
}

TEST(ContextOpeners, EachOpenerHasItsOwnGlobalDefault) {
  tsrl::test::Opener a, b;
  TSRL_LIB_CTX *ga, *gb;
  {
    tsrl::frame::DataBaseGuard guard(a.data());
    ga = TSRL_LIB_CTX_get0_global_default();
  }
  {
    tsrl::frame::DataBaseGuard guard(b.data());
    gb = TSRL_LIB_CTX_get0_global_default();
  }
  EXPECT_NE(ga, gb);
  EXPECT_GE(reinterpret_cast<std::byte*>(ga), a.data());  // a record inside the opener's block
  EXPECT_LT(reinterpret_cast<std::byte*>(ga), a.data() + tsrl::frame::data_size());
}

TEST_F(Context, LocksOfTheContext) {
  EXPECT_EQ(tsrl_lib_ctx_write_lock(nullptr), 1);
  EXPECT_EQ(tsrl_lib_ctx_read_lock(nullptr), 1);
  EXPECT_EQ(tsrl_lib_ctx_unlock(nullptr), 1);
  EXPECT_EQ(tsrl_lib_ctx_unlock(nullptr), 1);
  EXPECT_TRUE(tsrl_lib_ctx_get_rcukey(nullptr));
  EXPECT_TRUE(tsrl_lib_ctx_get_ex_data_global(nullptr)->ex_data_lock);
  EXPECT_EQ(tsrl_lib_ctx_is_child(nullptr), 0);
}

}  // namespace
