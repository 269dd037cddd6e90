// Application data slots: indexes per class and context, callbacks, priorities, copying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/cryptlib.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

using tsrl::test::OpenerTest;
class ExData : public OpenerTest {};

// Log shared by the callbacks below. Tests that compare it clear it first, since it outlives each
// test.
std::vector<std::string> g_calls;

void on_new(void*, void*, CRYPTO_EX_DATA*, int idx, long argl, void*) {
  g_calls.push_back("new " + std::to_string(idx) + " " + std::to_string(argl));
}
void on_free(void*, void* ptr, CRYPTO_EX_DATA*, int idx, long, void*) {
  g_calls.push_back("free " + std::to_string(idx) + (ptr ? " set" : " null"));
}
// from_d points at the value on its way to the copy, so adding one changes the destination and not
// the source. An argl of 99 is the tests' own signal to fail.
int on_dup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** from_d, int idx, long argl, void*) {
  g_calls.push_back("dup " + std::to_string(idx));
  if (argl == 99) return 0;
  *from_d = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(*from_d) + 1);
  return 1;
}

TEST_F(ExData, IndexesStartAtOnePerClass) {
  EXPECT_EQ(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_BIO, 0, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_BIO, 0, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509, 0, nullptr, nullptr, nullptr, nullptr),
            1);
  // Both values lie outside the class range. The result is -1 rather than 0, and the queue is
  // cleared first so that the error read belongs to this call.
  for (int bad : {18, -1}) {
    ERR_clear_error();
    EXPECT_EQ(CRYPTO_get_ex_new_index(bad, 0, nullptr, nullptr, nullptr, nullptr), -1);
    unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_INVALID_ARGUMENT);
  }
  // Indexes are per context.
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  // The default context has already given out BIO indexes 1 and 2, yet a new context starts at 1
  // again.
  EXPECT_EQ(tsrl_crypto_get_ex_new_index_ex(ctx, CRYPTO_EX_INDEX_BIO, 0, nullptr, nullptr, nullptr,
                                            nullptr, 0),
            1);
  TSRL_LIB_CTX_free(ctx);
}

TEST_F(ExData, SlotsGrowOnDemand) {
  CRYPTO_EX_DATA ad{};
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 0), nullptr);
  int v = 0;
  // Storing at index 5 in an empty record extends the list to six slots, 0 to 5. Reads past the
  // end, at a negative index or before any list exists give null.
  EXPECT_EQ(CRYPTO_set_ex_data(&ad, 5, &v), 1);
  EXPECT_EQ(TESSREL_sk_num(ad.sk), 6);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 5), &v);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 6), nullptr);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, -1), nullptr);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_APP, nullptr, &ad);
  // Freeing also resets the list pointer, which lets the same record be set up again.
  EXPECT_EQ(ad.sk, nullptr);
}

TEST_F(ExData, CallbacksRunOnNewAndFreeByPriority) {
  g_calls.clear();
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  // The digit in i0, i5 and i1 is the priority, not the index. Registration order gives them
  // indexes 1, 2 and 3, with argl 10, 11 and 12 to identify them in the log.
  int i0 = tsrl_crypto_get_ex_new_index_ex(ctx, CRYPTO_EX_INDEX_RSA, 10, nullptr, on_new, nullptr,
                                           on_free, 0);
  int i5 = tsrl_crypto_get_ex_new_index_ex(ctx, CRYPTO_EX_INDEX_RSA, 11, nullptr, on_new, nullptr,
                                           on_free, 5);
  int i1 = tsrl_crypto_get_ex_new_index_ex(ctx, CRYPTO_EX_INDEX_RSA, 12, nullptr, on_new, nullptr,
                                           on_free, 1);
  int obj = 0;
  CRYPTO_EX_DATA ad{};
  ASSERT_EQ(tsrl_crypto_new_ex_data_ex(ctx, CRYPTO_EX_INDEX_RSA, &obj, &ad), 1);
  EXPECT_EQ(tsrl_crypto_ex_data_get_lib_ctx(&ad), ctx);
  // New callbacks follow index order and ignore priority.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"new 1 10", "new 2 11", "new 3 12"}));
  CRYPTO_set_ex_data(&ad, i1, &obj);
  g_calls.clear();
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_RSA, &obj, &ad);
  // Free callbacks run from the highest priority down: 5, 1, 0, which is index 2, 3, 1. Only index
  // 3 had a value stored, so it alone logs "set".
  EXPECT_EQ(g_calls, (std::vector<std::string>{"free " + std::to_string(i5) + " null",
                                               "free " + std::to_string(i1) + " set",
                                               "free " + std::to_string(i0) + " null"}));
  // A freed index runs nothing more and copies its slot unchanged.
  ASSERT_EQ(tsrl_crypto_free_ex_index_ex(ctx, CRYPTO_EX_INDEX_RSA, i5), 1);
  EXPECT_EQ(tsrl_crypto_free_ex_index_ex(ctx, CRYPTO_EX_INDEX_RSA, 40), 0);
  EXPECT_EQ(tsrl_crypto_free_ex_index_ex(ctx, CRYPTO_EX_INDEX_RSA, 0), 0);  // never registered
  g_calls.clear();
  ASSERT_EQ(tsrl_crypto_new_ex_data_ex(ctx, CRYPTO_EX_INDEX_RSA, &obj, &ad), 1);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_RSA, &obj, &ad);
  EXPECT_EQ(g_calls.size(), 4u);  // two new and two free callbacks
  TSRL_LIB_CTX_free(ctx);
}

TEST_F(ExData, DupCopiesThroughTheCallbacks) {
  g_calls.clear();
  int a = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DH, 0, nullptr, nullptr, on_dup, nullptr);
  // With no dup callback the pointer is copied as it is: 0x20 stays 0x20, while the slot of a goes
  // from 0x10 to 0x11 in the copy only.
  int b = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DH, 0, nullptr, nullptr, nullptr, nullptr);
  CRYPTO_EX_DATA from{}, to{};
  ASSERT_EQ(CRYPTO_new_ex_data(CRYPTO_EX_INDEX_DH, nullptr, &from), 1);
  CRYPTO_set_ex_data(&from, a, reinterpret_cast<void*>(0x10));
  CRYPTO_set_ex_data(&from, b, reinterpret_cast<void*>(0x20));
  ASSERT_EQ(CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_DH, &to, &from), 1);
  EXPECT_EQ(CRYPTO_get_ex_data(&to, a), reinterpret_cast<void*>(0x11));
  EXPECT_EQ(CRYPTO_get_ex_data(&to, b), reinterpret_cast<void*>(0x20));
  EXPECT_EQ(CRYPTO_get_ex_data(&from, a), reinterpret_cast<void*>(0x10));
  // Registered after the first copy succeeded, so only the second copy meets the failing callback.
  int failing = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DH, 99, nullptr, nullptr, on_dup, nullptr);
  CRYPTO_set_ex_data(&from, failing, reinterpret_cast<void*>(0x30));
  CRYPTO_EX_DATA to2{};
  EXPECT_EQ(CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_DH, &to2, &from), 0);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DH, nullptr, &from);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DH, nullptr, &to);
  // Freed although its copy failed, because slots may have been filled before the callback
  // refused.
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DH, nullptr, &to2);
}

// Stores the owning object in its own slot, which makes it visible whether the new callback ran.
void storing_new(void* obj, void*, CRYPTO_EX_DATA* ad, int idx, long, void*) {
  CRYPTO_set_ex_data(ad, idx, obj);
}

TEST_F(ExData, ManyIndexesAndAllocOnDemand) {
  int last = 0;
  // Twelve plain indexes take the class past the ten records at which the snapshot needs an
  // allocation; with fewer, the refused allocation below would not be reached.
  for (int i = 0; i < 12; ++i)
    last = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI, 0, nullptr, nullptr, nullptr, nullptr);
  int lazy = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI, 0, nullptr, storing_new, nullptr, nullptr);
  EXPECT_EQ(lazy, last + 1);
  int obj = 0;
  CRYPTO_EX_DATA ad{};
  // With ten or more records the snapshot is allocated; its failure fails the creation.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(CRYPTO_new_ex_data(CRYPTO_EX_INDEX_UI, &obj, &ad), 0);
  // The refusal must be lifted before the retry, which reuses the same record after the failed
  // creation.
  host::fake::fail_pool_alloc_after(-1);
  ERR_clear_error();
  ASSERT_EQ(CRYPTO_new_ex_data(CRYPTO_EX_INDEX_UI, &obj, &ad), 1);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, lazy), &obj);  // the new callback stored it
  // Emptying the slot gives the next call something to do: it runs the new callback for that one
  // index, which stores the object again. The slot at last is empty too but has no callback to
  // fill it, hence 0.
  CRYPTO_set_ex_data(&ad, lazy, nullptr);
  EXPECT_EQ(CRYPTO_alloc_ex_data(CRYPTO_EX_INDEX_UI, &obj, &ad, lazy), 1);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, lazy), &obj);
  EXPECT_EQ(CRYPTO_alloc_ex_data(CRYPTO_EX_INDEX_UI, &obj, &ad, last), 0);  // no new callback
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_UI, &obj, &ad);
}

}  // namespace
