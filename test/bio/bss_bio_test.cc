// The BIO pair: both directions through the rings, the write guarantee and the read request,
// views that copy nothing, wrapping, the write-side shutdown, and pairing and unpairing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "support/seed.h"

namespace tsrl::test::bio {
namespace {

constexpr int kRetryBits = BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY;

class BioPair : public BioTest {
 protected:
  void TearDown() override {
    BIO_free(a_);
    BIO_free(b_);
    BioTest::TearDown();
  }
  void make(size_t sa = 0, size_t sb = 0) {
    ASSERT_EQ(BIO_new_bio_pair(&a_, sa, &b_, sb), 1);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  BIO* a_ = nullptr;
  BIO* b_ = nullptr;
};

TEST_F(BioPair, FreshEndsHoldOneRecordEach) {
  make();
  EXPECT_EQ(BIO_method_type(a_), BIO_TYPE_BIO);
  EXPECT_STREQ(BIO_method_name(a_), "BIO pair");
  EXPECT_EQ(BIO_get_write_buf_size(a_, 0), 17408u);
  EXPECT_EQ(BIO_get_write_buf_size(b_, 0), 17408u);
  EXPECT_EQ(BIO_ctrl_get_write_guarantee(a_), 17408u);
  EXPECT_EQ(BIO_eof(a_), 0);
  EXPECT_EQ(BIO_pending(a_), 0);
  EXPECT_EQ(BIO_flush(a_), 1);
}

TEST_F(BioPair, AFullRingAsksTheWriterToRetry) {
  make();
  const std::string data(17408, 'f');
  EXPECT_EQ(BIO_write(a_, data.data(), 17408), 17408);
  EXPECT_EQ(BIO_write(a_, "x", 1), -1);
  EXPECT_EQ(BIO_test_flags(a_, kRetryBits), BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  EXPECT_EQ(BIO_get_write_guarantee(a_), 0);
  EXPECT_EQ(BIO_wpending(a_), 17408);
  EXPECT_EQ(BIO_pending(b_), 17408);
  char buf[100];
  EXPECT_EQ(BIO_read(b_, buf, 100), 100);
  EXPECT_EQ(BIO_ctrl_get_write_guarantee(a_), 100u);
  // A write larger than the room takes what fits.
  EXPECT_EQ(BIO_write(a_, data.data(), 300), 100);
  EXPECT_EQ(BIO_test_flags(a_, kRetryBits), 0);
  EXPECT_EQ(BIO_write(a_, nullptr, 3), 0);
  EXPECT_EQ(BIO_write(a_, "", 0), 0);
}

TEST_F(BioPair, AnEmptyRingRecordsTheReadRequest) {
  make(1000, 0);
  char buf[2000];
  EXPECT_EQ(BIO_read(b_, buf, 100), -1);
  EXPECT_EQ(BIO_test_flags(b_, kRetryBits), BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  EXPECT_EQ(BIO_ctrl_get_read_request(a_), 100u);
  EXPECT_EQ(BIO_get_read_request(a_), 100);
  // Capped at the writer's ring size.
  EXPECT_EQ(BIO_read(b_, buf, 2000), -1);
  EXPECT_EQ(BIO_ctrl_get_read_request(a_), 1000u);
  EXPECT_EQ(BIO_ctrl_reset_read_request(a_), 1);
  EXPECT_EQ(BIO_ctrl_get_read_request(a_), 0u);
  // A write clears the request too.
  EXPECT_EQ(BIO_read(b_, buf, 7), -1);
  EXPECT_EQ(BIO_write(a_, "abc", 3), 3);
  EXPECT_EQ(BIO_ctrl_get_read_request(a_), 0u);
  EXPECT_EQ(BIO_read(b_, buf, 7), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(BIO_number_read(b_), 3u);
  EXPECT_EQ(BIO_number_written(a_), 3u);
}

TEST_F(BioPair, ShutdownGivesTheReaderTheRestThenEndOfData) {
  make();
  ASSERT_EQ(BIO_write(a_, "last words", 10), 10);
  EXPECT_EQ(BIO_shutdown_wr(a_), 1);
  EXPECT_EQ(BIO_get_write_guarantee(a_), 0);
  EXPECT_EQ(BIO_write(a_, "more", 4), -1);
  expect_error(ERR_LIB_BIO, BIO_R_BROKEN_PIPE, "bio_write");
  char* p = nullptr;
  EXPECT_EQ(BIO_nwrite0(a_, &p), -1);
  expect_error(ERR_LIB_BIO, BIO_R_BROKEN_PIPE, "bio_nwrite0");
  EXPECT_EQ(BIO_eof(b_), 0);
  char buf[32];
  EXPECT_EQ(BIO_read(b_, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf, 10), "last words");
  EXPECT_EQ(BIO_read(b_, buf, sizeof buf), 0);
  EXPECT_EQ(BIO_test_flags(b_, kRetryBits), 0);
  EXPECT_EQ(BIO_eof(b_), 1);
  EXPECT_EQ(BIO_nread0(b_, &p), 0);
  // The other direction still works.
  EXPECT_EQ(BIO_write(b_, "reply", 5), 5);
  EXPECT_EQ(BIO_read(a_, buf, sizeof buf), 5);
}

TEST_F(BioPair, ReadsAndViewsAcrossTheEndOfTheRing) {
  make(32, 32);
  const std::string fill = "0123456789abcdefghijklmnopqrstuv";
  ASSERT_EQ(BIO_write(a_, fill.data(), 32), 32);
  char buf[64];
  ASSERT_EQ(BIO_read(b_, buf, 22), 22);
  ASSERT_EQ(BIO_write(a_, "WXYZ!", 5), 5);
  // Ten bytes at the end of the ring, five at its start: the view stops at the end.
  char* p = nullptr;
  EXPECT_EQ(BIO_nread0(b_, &p), 10);
  EXPECT_EQ(std::string(p, 10), "mnopqrstuv");
  EXPECT_EQ(BIO_pending(b_), 15);
  EXPECT_EQ(BIO_read(b_, buf, 12), 12);
  EXPECT_EQ(std::string(buf, 12), "mnopqrstuvWX");
  // Three bytes at 2..4: the free space of 29 bytes starts at 5, and the write view stops at
  // the end of the ring.
  EXPECT_EQ(BIO_ctrl_get_write_guarantee(a_), 29u);
  EXPECT_EQ(BIO_nwrite0(a_, &p), 27);
  std::memcpy(p, "NONCOPY", 7);
  EXPECT_EQ(BIO_nwrite(a_, &p, 7), 7);
  EXPECT_EQ(BIO_number_written(a_), 32u + 5 + 7);
  EXPECT_EQ(BIO_read(b_, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "YZ!");
  EXPECT_EQ(BIO_nread(b_, &p, 3), 3);
  EXPECT_EQ(std::string(p, 3), "NON");
  EXPECT_EQ(BIO_nread(b_, &p, -1), 4);  // negative: as much as there is
  EXPECT_EQ(std::string(p, 4), "COPY");
  EXPECT_EQ(BIO_number_read(b_), 22u + 15 + 7);
  // The view of an empty ring is a one-byte read that asks to retry.
  EXPECT_EQ(BIO_nread0(b_, &p), -1);
  EXPECT_TRUE(BIO_should_read(b_));
  EXPECT_EQ(BIO_ctrl_get_read_request(a_), 1u);
  // A full ring has no write view.
  const std::string big(32, 'B');
  ASSERT_EQ(BIO_write(a_, big.data(), 32), 32);
  EXPECT_EQ(BIO_nwrite0(a_, &p), -1);
  EXPECT_TRUE(BIO_should_write(a_));
}

// Random traffic both ways, mixing copying and non-copying calls: every byte arrives once and in
// order, and a write never takes less than the guarantee promised.
TEST_F(BioPair, RandomTrafficBothWays) {
  std::mt19937_64 rng = seeded_rng();
  make(1 + static_cast<size_t>(rng() % 5000), 1 + static_cast<size_t>(rng() % 5000));
  struct Dir {
    BIO* from;
    BIO* to;
    std::string sent, got;
  };
  Dir dirs[2] = {{a_, b_, {}, {}}, {b_, a_, {}, {}}};
  std::vector<char> buf(8000);
  for (int step = 0; step < 4000; ++step) {
    Dir& d = dirs[rng() % 2];
    const size_t n = 1 + static_cast<size_t>(rng() % buf.size());
    switch (rng() % 4) {
      case 0: {  // write
        const size_t guarantee = BIO_ctrl_get_write_guarantee(d.from);
        std::string chunk(n, '\0');
        for (char& c : chunk) c = static_cast<char>(rng());
        const int r = BIO_write(d.from, chunk.data(), static_cast<int>(n));
        if (guarantee == 0) {
          ASSERT_EQ(r, -1);
          ASSERT_TRUE(BIO_should_write(d.from));
        } else {
          ASSERT_EQ(static_cast<size_t>(r), std::min(n, guarantee));
          d.sent.append(chunk, 0, static_cast<size_t>(r));
        }
        break;
      }
      case 1: {  // non-copying write
        char* p = nullptr;
        const int space = BIO_nwrite0(d.from, &p);
        if (space <= 0) break;
        const size_t k = std::min(n, static_cast<size_t>(space));
        for (size_t i = 0; i < k; ++i) p[i] = static_cast<char>(rng());
        d.sent.append(p, k);
        ASSERT_EQ(BIO_nwrite(d.from, &p, static_cast<int>(k)), static_cast<int>(k));
        break;
      }
      case 2: {  // read
        const size_t pending = BIO_ctrl_pending(d.to);
        const int r = BIO_read(d.to, buf.data(), static_cast<int>(n));
        if (pending == 0) {
          ASSERT_EQ(r, -1);
          ASSERT_EQ(BIO_ctrl_get_read_request(d.from),
                    std::min(n, static_cast<size_t>(BIO_get_write_buf_size(d.from, 0))));
        } else {
          ASSERT_EQ(static_cast<size_t>(r), std::min(n, pending));
          d.got.append(buf.data(), static_cast<size_t>(r));
        }
        break;
      }
      default: {  // non-copying read
        char* p = nullptr;
        const int avail = BIO_nread0(d.to, &p);
        if (avail <= 0) break;
        const size_t k = std::min(n, static_cast<size_t>(avail));
        d.got.append(p, k);
        ASSERT_EQ(BIO_nread(d.to, &p, static_cast<int>(k)), static_cast<int>(k));
        break;
      }
    }
    ASSERT_EQ(BIO_ctrl_pending(d.to) + d.got.size(), d.sent.size());
  }
  for (Dir& d : dirs) {
    d.got += drain(d.to);
    EXPECT_EQ(d.got, d.sent);
  }
}

TEST_F(BioPair, BufferSizesAndPairing) {
  BIO* x = BIO_new(BIO_s_bio());
  BIO* y = BIO_new(BIO_s_bio());
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  // Unpaired ends are not ready for data.
  char buf[8];
  EXPECT_EQ(BIO_read(x, buf, 8), -1);
  expect_error(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  char* p;
  EXPECT_EQ(BIO_nread0(x, &p), -2);
  expect_error(ERR_LIB_BIO, BIO_R_UNINITIALIZED, "BIO_nread0");
  EXPECT_EQ(BIO_nwrite(x, &p, 1), -2);
  expect_error(ERR_LIB_BIO, BIO_R_UNINITIALIZED, "BIO_nwrite");
  EXPECT_EQ(BIO_eof(x), 1);
  EXPECT_EQ(BIO_get_write_guarantee(x), 0);

  EXPECT_EQ(BIO_set_write_buf_size(x, 0), 0);
  expect_error(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT, "bio_ctrl");
  EXPECT_EQ(BIO_set_write_buf_size(x, 64), 1);
  EXPECT_EQ(BIO_get_write_buf_size(x, 0), 64u);
  EXPECT_EQ(BIO_make_bio_pair(x, y), 1);
  EXPECT_EQ(BIO_get_init(x), 1);
  EXPECT_EQ(BIO_get_init(y), 1);
  EXPECT_EQ(BIO_set_write_buf_size(x, 128), 0);
  expect_error(ERR_LIB_BIO, BIO_R_IN_USE, "bio_ctrl");
  BIO* z = BIO_new(BIO_s_bio());
  EXPECT_EQ(BIO_make_bio_pair(z, y), 0);
  expect_error(ERR_LIB_BIO, BIO_R_IN_USE, "bio_make_pair");

  // Reset empties this end's ring, and answers 0.
  ASSERT_EQ(BIO_write(x, "abc", 3), 3);
  EXPECT_EQ(BIO_reset(x), 0);
  EXPECT_EQ(BIO_pending(y), 0);

  // A duplicate takes the ring size, unpaired and so not ready for data.
  BIO* d = BIO_dup_chain(x);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(BIO_get_write_buf_size(d, 0), 64u);
  EXPECT_EQ(BIO_get_init(d), 0);
  BIO_free(d);

  // Unpairing drops what was held and uninitialises both.
  ASSERT_EQ(BIO_write(x, "abc", 3), 3);
  EXPECT_EQ(BIO_destroy_bio_pair(y), 1);
  EXPECT_EQ(BIO_get_init(x), 0);
  EXPECT_EQ(BIO_get_init(y), 0);
  EXPECT_EQ(BIO_wpending(x), 0);
  // The rings are kept; a new pair starts empty.
  EXPECT_EQ(BIO_make_bio_pair(y, z), 1);
  EXPECT_EQ(BIO_pending(z), 0);
  // Freeing one end unpairs the other.
  BIO_free(y);
  EXPECT_EQ(BIO_get_init(z), 0);
  EXPECT_EQ(BIO_eof(z), 1);
  EXPECT_EQ(BIO_set_write_buf_size(z, 100), 1);
  BIO_free(z);
  BIO_free(x);
  expect_no_error();
}

TEST_F(BioPair, FailedCreationLeavesNothing) {
  const size_t before = AllocTracker::live();
  int failures = 0;
  for (long n = 0;; ++n) {
    AllocTracker::fail_after(n);
    BIO* x = reinterpret_cast<BIO*>(1);
    BIO* y = reinterpret_cast<BIO*>(1);
    const int r = BIO_new_bio_pair(&x, 0, &y, 300);
    AllocTracker::fail_after(-1);
    if (r == 1) {
      BIO_free(x);
      BIO_free(y);
      break;
    }
    ++failures;
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(AllocTracker::live(), before) << n;
    ERR_clear_error();
  }
  EXPECT_GE(failures, 4);
  EXPECT_EQ(AllocTracker::live(), before);
}

}  // namespace
}  // namespace tsrl::test::bio
