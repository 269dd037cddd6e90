// The hash table's statistics printers, compared with the exact texts they must print.
#include <gtest/gtest.h>

#include <string>

#include "support/bio_test_util.h"
#include "tessrel/lhash.h"

namespace tsrl::test::bio {
namespace {

// Items are ints that hash to themselves, so the bucket of each is known.
unsigned long hash_int(const void* p) {
  // With 8 buckets the item 8 falls in bucket 8 % 8 = 0, so a test can choose collisions by
  // choosing values.
  return static_cast<unsigned long>(*static_cast<const int*>(p));
}
int cmp_int(const void* a, const void* b) {
  // Zero means equal. The values in these tests run from 0 to 40 at most, so the subtraction
  // cannot overflow.
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

class LhStats : public BioTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the table and the BIO live wholly
    // inside its lifetime.
    BioTest::SetUp();
    lh_ = TESSREL_LH_new(hash_int, cmp_int);
    ASSERT_NE(lh_, nullptr);
    out_ = BIO_new(BIO_s_mem());
  }
  void TearDown() override {
    BIO_free(out_);
    TESSREL_LH_free(lh_);
    BioTest::TearDown();
  }
  // Copies out the pending text, then resets the BIO. Without the reset the next comparison would
  // also see the text of the printer before it.
  std::string printed() {
    std::string s = pending_text(out_);
    BIO_ctrl(out_, BIO_CTRL_RESET, 0, nullptr);
    return s;
  }
  TESSREL_LHASH* lh_ = nullptr;
  BIO* out_ = nullptr;
};

// The filled table is compared with these same lines after five insertions, so the zeros are
// expected of a table in use as well as of a new one.
const char kZeroCounters[] =
    "num_expands           = 0\n"
    "num_expand_reallocs   = 0\n"
    "num_contracts         = 0\n"
    "num_contract_reallocs = 0\n"
    "num_hash_calls        = 0\n"
    "num_comp_calls        = 0\n"
    "num_insert            = 0\n"
    "num_replace           = 0\n"
    "num_delete            = 0\n"
    "num_no_delete         = 0\n"
    "num_retrieve          = 0\n"
    "num_retrieve_miss     = 0\n"
    "num_hash_comps        = 0\n";

TEST_F(LhStats, EmptyTable) {
  TESSREL_LH_stats_bio(lh_, out_);
  EXPECT_EQ(printed(), std::string("num_items             = 0\n"
                                   "num_nodes             = 8\n"
                                   "num_alloc_nodes       = 16\n") +
                           kZeroCounters);
  // No load line is expected here: the actual load divides by the number of used buckets, which is
  // 0.
  TESSREL_LH_node_usage_stats_bio(lh_, out_);
  EXPECT_EQ(printed(), "0 nodes used out of 8\n0 items\n");
  TESSREL_LH_node_stats_bio(lh_, out_);
  std::string want;
  for (int i = 0; i < 8; ++i) want += "node      " + std::to_string(i) + " ->   0\n";
  EXPECT_EQ(printed(), want);
}

TEST_F(LhStats, FilledTable) {
  // Hashes 0, 8 and 16 share bucket 0; 1 and 3 have buckets of their own.
  int items[] = {0, 8, 16, 1, 3};
  for (int& v : items) TESSREL_LH_insert(lh_, &v);
  TESSREL_LH_stats_bio(lh_, out_);
  EXPECT_EQ(printed(), std::string("num_items             = 5\n"
                                   "num_nodes             = 8\n"
                                   "num_alloc_nodes       = 16\n") +
                           kZeroCounters);
  TESSREL_LH_node_stats_bio(lh_, out_);
  EXPECT_EQ(printed(),
            "node      0 ->   3\n"
            "node      1 ->   1\n"
            "node      2 ->   0\n"
            "node      3 ->   1\n"
            "node      4 ->   0\n"
            "node      5 ->   0\n"
            "node      6 ->   0\n"
            "node      7 ->   0\n");
  // 5 items over 8 buckets, and over the 3 buckets in use.
  TESSREL_LH_node_usage_stats_bio(lh_, out_);
  // 5 / 8 = 0.625 and 5 / 3 = 1.666..., so both figures are cut after two decimals, not rounded.
  EXPECT_EQ(printed(),
            "3 nodes used out of 8\n"
            "5 items\n"
            "load 0.62  actual load 1.66\n");
}

TEST_F(LhStats, GrownTable) {
  // 40 items: the table has grown to 20 buckets in a 32-slot array.
  int items[40];
  for (int i = 0; i < 40; ++i) {
    items[i] = i;
    TESSREL_LH_insert(lh_, &items[i]);
  }
  // Growth is decided before an item goes in. The 39th insertion finds 38 * 256 / 19 = 512 and
  // adds the twentieth bucket; the 40th finds 39 * 256 / 20 = 499 and adds none.
  TESSREL_LH_stats_bio(lh_, out_);
  const std::string stats = printed();
  // Only the lines before the counters are compared.
  EXPECT_EQ(stats.substr(0, stats.find("num_expands")),
            "num_items             = 40\n"
            "num_nodes             = 20\n"
            "num_alloc_nodes       = 32\n");
  TESSREL_LH_node_usage_stats_bio(lh_, out_);
  // With every bucket in use both loads have the same divisor: 40 / 20 = 2.00.
  EXPECT_EQ(printed(),
            "20 nodes used out of 20\n"
            "40 items\n"
            "load 2.00  actual load 2.00\n");
}

}  // namespace
}  // namespace tsrl::test::bio
