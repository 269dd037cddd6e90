// The prefix filter's line starts, the NULL filter's pass-through and the non-blocking test
// filter's small pieces and retried writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "script_bio.h"
#include "support/bio_test_util.h"

namespace tsrl::test::bio {
namespace {

// Over the tracking allocator of BioTest, or (for the test filter, whose random generator sets
// up the library's algorithm tables, which outlive the tracker) over the opener's own.
template <typename Base>
class FilterOver : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    script_bio_.emplace();
  }
  void TearDown() override {
    BIO_free_all(chain_);
    script_bio_.reset();
    Base::TearDown();
  }
  BIO* over(const BIO_METHOD* m, Script* s) {
    BIO* f = BIO_new(m);
    EXPECT_NE(f, nullptr);
    chain_ = BIO_push(f, script_bio_->make(s));
    return f;
  }
  std::optional<ScriptBio> script_bio_;
  BIO* chain_ = nullptr;
};

using SmallFilter = FilterOver<BioTest>;
using TestFilter = FilterOver<OpenerTest>;

TEST_F(SmallFilter, PrefixStartsEveryLine) {
  Script s;
  BIO* b = over(BIO_f_prefix(), &s);
  EXPECT_STREQ(BIO_method_name(b), "prefix");
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_BUFFER);
  EXPECT_EQ(BIO_set_prefix(b, "> "), 1);
  EXPECT_EQ(BIO_set_indent(b, 2), 1);
  EXPECT_EQ(BIO_get_indent(b), 2);
  EXPECT_EQ(BIO_write(b, "one\ntwo\n", 8), 8);
  EXPECT_EQ(s.output, ">   one\n>   two\n");
  // A line in two calls gets one prefix.
  s.output.clear();
  EXPECT_EQ(BIO_write(b, "ab", 2), 2);
  EXPECT_EQ(BIO_puts(b, "cd\nef"), 5);
  EXPECT_EQ(BIO_printf(b, "%d\n", 7), 2);
  EXPECT_EQ(s.output, ">   abcd\n>   ef7\n");
  // Refused indent keeps the old one; a null prefix removes it.
  EXPECT_EQ(BIO_set_indent(b, -1), 0);
  EXPECT_EQ(BIO_get_indent(b), 2);
  EXPECT_EQ(BIO_set_prefix(b, nullptr), 1);
  s.output.clear();
  EXPECT_EQ(BIO_write(b, "x\n", 2), 2);
  EXPECT_EQ(s.output, "  x\n");
}

TEST_F(SmallFilter, PrefixWithoutPrefixOrIndentTracksLineStarts) {
  Script s;
  BIO* b = over(BIO_f_prefix(), &s);
  EXPECT_EQ(BIO_write(b, "abc", 3), 3);
  EXPECT_EQ(s.write_calls, std::vector<size_t>{3});
  EXPECT_EQ(BIO_set_prefix(b, "# "), 1);
  EXPECT_EQ(BIO_write(b, "d\ne", 3), 3);
  EXPECT_EQ(s.output, "abcd\n# e");
  // A reset (passed on) makes the next byte start a line.
  s.ctrls.clear();
  EXPECT_EQ(BIO_reset(b), 0);
  EXPECT_EQ(s.ctrls, std::vector<int>{BIO_CTRL_RESET});
  EXPECT_EQ(BIO_write(b, "f", 1), 1);
  EXPECT_EQ(s.output, "abcd\n# e# f");
  EXPECT_EQ(BIO_seek(b, 0), 0);
  EXPECT_EQ(BIO_write(b, "g", 1), 1);
  EXPECT_EQ(s.output, "abcd\n# e# f# g");
  // A failed write below fails the call.
  s.write_takes = {-1};
  size_t written = 99;
  EXPECT_EQ(BIO_write_ex(b, "h\n", 2, &written), 0);
  // Reads pass through.
  s.input = "in";
  char buf[4];
  EXPECT_EQ(BIO_read(b, buf, 4), 2);
}

TEST_F(SmallFilter, PrefixWithoutNextBio) {
  BIO* b = BIO_new(BIO_f_prefix());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_flush(b), 0);
  EXPECT_EQ(BIO_set_indent(b, 4), 1);
  EXPECT_EQ(BIO_get_indent(b), 4);
  BIO_free(b);
}

TEST_F(SmallFilter, NullFilterPassesEverything) {
  Script s;
  BIO* b = over(BIO_f_null(), &s);
  EXPECT_STREQ(BIO_method_name(b), "NULL filter");
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_NULL_FILTER);
  EXPECT_EQ(BIO_write(b, "abc", 3), 3);
  EXPECT_EQ(BIO_puts(b, "de"), 2);
  EXPECT_EQ(s.output, "abcde");
  s.input = "xyz";
  char buf[8];
  EXPECT_EQ(BIO_read(b, buf, 8), 3);
  // The next BIO's retry shows on the filter.
  s.at_end = -1;
  EXPECT_EQ(BIO_read(b, buf, 8), -1);
  EXPECT_TRUE(BIO_should_retry(b) && BIO_should_read(b));
  s.write_takes = {-1};
  EXPECT_EQ(BIO_write(b, "q", 1), -1);
  EXPECT_TRUE(BIO_should_write(b));
  EXPECT_FALSE(BIO_should_read(b));
  s.ctrls.clear();
  EXPECT_EQ(BIO_flush(b), 1);
  EXPECT_EQ(s.ctrls, std::vector<int>{BIO_CTRL_FLUSH});
  // It cannot be duplicated.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DUP, 0, nullptr), 0);
  EXPECT_EQ(BIO_dup_chain(b), nullptr);

  BIO* lone = BIO_new(BIO_f_null());
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(BIO_get_init(lone), 1);
  EXPECT_EQ(BIO_read(lone, buf, 8), 0);
  EXPECT_EQ(BIO_write(lone, "a", 1), 0);
  EXPECT_EQ(BIO_gets(lone, buf, 8), 0);
  EXPECT_EQ(BIO_puts(lone, "a"), 0);
  EXPECT_EQ(BIO_flush(lone), 0);
  BIO_free(lone);
}

TEST_F(TestFilter, MovesAtMostSevenBytesACall) {
  Script s;
  BIO* b = over(BIO_f_nbio_test(), &s);
  EXPECT_STREQ(BIO_method_name(b), "non-blocking IO test filter");
  const std::string data(300, 'd');
  size_t sent = 0;
  int retries = 0;
  while (sent < data.size()) {
    const int r = BIO_write(b, data.data() + sent, static_cast<int>(data.size() - sent));
    if (r < 0) {
      ASSERT_TRUE(BIO_should_retry(b) && BIO_should_write(b));
      ++retries;
      continue;
    }
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 7);
    sent += static_cast<size_t>(r);
  }
  EXPECT_EQ(s.output, data);
  for (size_t n : s.write_calls) EXPECT_LE(n, 7u);
  s.input = data;
  std::string got;
  char buf[64];
  while (got.size() < data.size()) {
    const int r = BIO_read(b, buf, sizeof buf);
    if (r < 0) {
      ASSERT_TRUE(BIO_should_retry(b) && BIO_should_read(b));
      ++retries;
      continue;
    }
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 7);
    got.append(buf, static_cast<size_t>(r));
  }
  EXPECT_EQ(got, data);
  for (size_t n : s.read_calls) EXPECT_LE(n, 7u);
  // Over some 80 calls each way, a piece of 0 came up.
  EXPECT_GT(retries, 0);
}

TEST_F(TestFilter, OffersARetriedWriteAgain) {
  Script s;
  BIO* b = over(BIO_f_nbio_test(), &s);
  const std::string data(50, 'r');
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    s.write_calls.clear();
    s.write_takes = {-1};
    // Until a write reaches the next BIO, which fails it.
    while (s.write_calls.empty()) ASSERT_EQ(BIO_write(b, data.data(), 50), -1);
    EXPECT_TRUE(BIO_should_write(b));
    const size_t offered = s.write_calls[0];
    EXPECT_EQ(BIO_write(b, data.data(), 50), static_cast<int>(offered));
    EXPECT_EQ(s.write_calls.size(), 2u);
    EXPECT_EQ(s.write_calls[1], offered);
  }
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DUP, 0, nullptr), 0);
}

}  // namespace
}  // namespace tsrl::test::bio
