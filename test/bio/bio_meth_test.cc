// Caller-built methods: type indexes, the method record and its slots, and the adapters that
// put int-count operations behind the size-and-count slots.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "host/fake.h"
#include "internal/bio.h"
#include "probe_method.h"
#include "support/bio_test_util.h"

namespace tsrl::test::bio {
namespace {

class BioMeth : public BioTest {
 protected:
  void SetUp() override {
    BioTest::SetUp();
    Probe::reset();
  }
};

TEST_F(BioMeth, TypeIndexesRunFrom129To255ThenStop) {
  EXPECT_EQ(BIO_get_new_index(), 129);
  for (int expected = 130; expected < 255; ++expected) ASSERT_EQ(BIO_get_new_index(), expected);
  EXPECT_EQ(BIO_get_new_index(), 255);  // the 127th
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BIO_get_new_index(), -1);
  expect_no_error();  // running out is not an error
}

TEST_F(BioMeth, EachOpenerCountsItsOwn) {
  EXPECT_EQ(BIO_get_new_index(), 129);
  EXPECT_EQ(BIO_get_new_index(), 130);
  Opener other;
  {
    frame::DataBaseGuard guard(other.data());
    EXPECT_EQ(BIO_get_new_index(), 129);
    bio_cleanup();
  }
  EXPECT_EQ(BIO_get_new_index(), 131);
}

TEST_F(BioMeth, ConcurrentRequestsNeverShareAnIndex) {
  std::byte* data = opener().data();
  constexpr int kThreads = 4;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      frame::DataBaseGuard guard(data);
      for (int i = 0; i < 40; ++i) got[t].push_back(BIO_get_new_index());
    });
  for (std::thread& th : threads) th.join();
  std::set<int> seen;
  int failures = 0;
  for (const auto& list : got)
    for (int v : list) {
      if (v == -1) {
        ++failures;
        continue;
      }
      EXPECT_TRUE(seen.insert(v).second) << v << " handed out twice";
    }
  EXPECT_EQ(seen.size(), 127u);
  EXPECT_EQ(*seen.begin(), 129);
  EXPECT_EQ(*seen.rbegin(), 255);
  EXPECT_EQ(failures, kThreads * 40 - 127);
}

TEST_F(BioMeth, FailedSetUpIsReportedEveryTime) {
  host::fake::fail_mutex_after(0);
  EXPECT_EQ(BIO_get_new_index(), -1);
  expect_error(ERR_LIB_BIO, ERR_R_CRYPTO_LIB, "BIO_get_new_index");
  host::fake::fail_mutex_after(-1);
  // The set-up ran once and failed; it is not tried again.
  EXPECT_EQ(BIO_get_new_index(), -1);
  expect_error(ERR_LIB_BIO, ERR_R_CRYPTO_LIB, "BIO_get_new_index");
}

TEST_F(BioMeth, CleanupReleasesTheIndexLock) {
  EXPECT_EQ(BIO_get_new_index(), 129);
  const int mutexes = host::fake::live_mutexes();
  bio_cleanup();
  EXPECT_EQ(host::fake::live_mutexes(), mutexes - 1);
  bio_cleanup();  // twice is harmless
  EXPECT_EQ(BIO_get_new_index(), -1);
}

TEST_F(BioMeth, NewCopiesTheNameAndKeepsTheType) {
  char name[] = "custom";
  BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOURCE_SINK | 129, name);
  ASSERT_NE(m, nullptr);
  std::strcpy(name, "change");
  BIO* b = BIO_new(m);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(BIO_method_name(b), "custom");
  EXPECT_EQ(BIO_method_type(b), 0x0481);
  // Every slot starts empty.
  EXPECT_EQ(BIO_meth_get_write(m), nullptr);
  EXPECT_EQ(BIO_meth_get_write_ex(m), nullptr);
  EXPECT_EQ(BIO_meth_get_read(m), nullptr);
  EXPECT_EQ(BIO_meth_get_read_ex(m), nullptr);
  EXPECT_EQ(BIO_meth_get_puts(m), nullptr);
  EXPECT_EQ(BIO_meth_get_gets(m), nullptr);
  EXPECT_EQ(BIO_meth_get_ctrl(m), nullptr);
  EXPECT_EQ(BIO_meth_get_create(m), nullptr);
  EXPECT_EQ(BIO_meth_get_destroy(m), nullptr);
  EXPECT_EQ(BIO_meth_get_callback_ctrl(m), nullptr);
  EXPECT_EQ(BIO_meth_get_sendmmsg(m), nullptr);
  EXPECT_EQ(BIO_meth_get_recvmmsg(m), nullptr);
  BIO_free(b);
  BIO_meth_free(m);
  BIO_meth_free(nullptr);
}

TEST_F(BioMeth, NewFailsCleanly) {
  for (long n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const size_t live = AllocTracker::live();
    AllocTracker::fail_after(n);
    EXPECT_EQ(BIO_meth_new(0x0481, "x"), nullptr);
    AllocTracker::fail_after(-1);
    EXPECT_EQ(AllocTracker::live(), live);
    ERR_clear_error();
  }
}

int old_write(BIO*, const char*, int n) { return n; }
int old_read(BIO*, char*, int) { return 0; }
int new_write(BIO*, const char*, size_t, size_t*) { return 1; }
int new_read(BIO*, char*, size_t, size_t*) { return 1; }
int any_puts(BIO*, const char*) { return 1; }
int any_gets(BIO*, char*, int) { return 1; }
long any_ctrl(BIO*, int, long, void*) { return 1; }
int any_create(BIO*) { return 1; }
int any_destroy(BIO*) { return 1; }
long any_callback_ctrl(BIO*, int, BIO_info_cb*) { return 1; }
int any_mmsg(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*) { return 1; }
int other_mmsg(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*) { return 0; }

TEST_F(BioMeth, SettersStoreAndGettersReturn) {
  BIO_METHOD* m = BIO_meth_new(0x0481, "m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(BIO_meth_set_write(m, old_write), 1);
  EXPECT_EQ(BIO_meth_get_write(m), old_write);
  EXPECT_EQ(BIO_meth_get_write_ex(m), bwrite_conv);  // the adapter
  EXPECT_EQ(BIO_meth_set_read(m, old_read), 1);
  EXPECT_EQ(BIO_meth_get_read(m), old_read);
  EXPECT_EQ(BIO_meth_get_read_ex(m), bread_conv);
  // Setting the size-and-count form drops the int-count one.
  EXPECT_EQ(BIO_meth_set_write_ex(m, new_write), 1);
  EXPECT_EQ(BIO_meth_get_write(m), nullptr);
  EXPECT_EQ(BIO_meth_get_write_ex(m), new_write);
  EXPECT_EQ(BIO_meth_set_read_ex(m, new_read), 1);
  EXPECT_EQ(BIO_meth_get_read(m), nullptr);
  EXPECT_EQ(BIO_meth_get_read_ex(m), new_read);
  EXPECT_EQ(BIO_meth_set_puts(m, any_puts), 1);
  EXPECT_EQ(BIO_meth_get_puts(m), any_puts);
  EXPECT_EQ(BIO_meth_set_gets(m, any_gets), 1);
  EXPECT_EQ(BIO_meth_get_gets(m), any_gets);
  EXPECT_EQ(BIO_meth_set_ctrl(m, any_ctrl), 1);
  EXPECT_EQ(BIO_meth_get_ctrl(m), any_ctrl);
  EXPECT_EQ(BIO_meth_set_create(m, any_create), 1);
  EXPECT_EQ(BIO_meth_get_create(m), any_create);
  EXPECT_EQ(BIO_meth_set_destroy(m, any_destroy), 1);
  EXPECT_EQ(BIO_meth_get_destroy(m), any_destroy);
  EXPECT_EQ(BIO_meth_set_callback_ctrl(m, any_callback_ctrl), 1);
  EXPECT_EQ(BIO_meth_get_callback_ctrl(m), any_callback_ctrl);
  EXPECT_EQ(BIO_meth_set_sendmmsg(m, any_mmsg), 1);
  EXPECT_EQ(BIO_meth_set_recvmmsg(m, other_mmsg), 1);
  EXPECT_EQ(BIO_meth_get_sendmmsg(m), any_mmsg);
  EXPECT_EQ(BIO_meth_get_recvmmsg(m), other_mmsg);
  BIO_meth_free(m);
}

TEST_F(BioMeth, AdaptersCutTheSizeAndTurnCountsIntoOne) {
  BIO_METHOD* m = make_probe_method(0x0481, "int ops", /*int_ops=*/true);
  ASSERT_NE(m, nullptr);
  BIO* b = BIO_new(m);
  ASSERT_NE(b, nullptr);
  char buf[64] = {};
  size_t n = 0;
  const size_t huge = 3221225472u;  // 3 GB: the operation is asked for 2147483647
  Probe::script.read_data = "abcde";
  EXPECT_EQ(BIO_read_ex(b, buf, huge, &n), 1);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  ASSERT_EQ(Probe::calls.size(), 1u);
  EXPECT_EQ(Probe::calls[0].len, 2147483647u);
  size_t w = 0;
  EXPECT_EQ(BIO_write_ex(b, buf, huge, &w), 1);
  EXPECT_EQ(w, 2147483647u);
  EXPECT_EQ(Probe::calls[1].len, 2147483647u);

  // A result of 0 or less passes through with a count of 0.
  for (int r : {0, -1, -2}) {
    SCOPED_TRACE(r);
    Probe::script.read_result = r;
    Probe::script.write_result = r;
    EXPECT_EQ(BIO_read(b, buf, 8), r);
    EXPECT_EQ(BIO_write(b, "xy", 2), r);
    n = w = 7;
    EXPECT_EQ(BIO_read_ex(b, buf, 8, &n), 0);
    EXPECT_EQ(BIO_write_ex(b, "xy", 2, &w), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(w, 0u);
  }
  // Called directly the adapters answer 1 with the count stored.
  Probe::script.read_result = 6;
  EXPECT_EQ(bread_conv(b, buf, 10, &n), 1);
  EXPECT_EQ(n, 6u);
  Probe::script.write_result = -99;
  EXPECT_EQ(bwrite_conv(b, "abc", 3, &w), 1);
  EXPECT_EQ(w, 3u);
  BIO_free(b);
  BIO_meth_free(m);
}

}  // namespace
}  // namespace tsrl::test::bio
