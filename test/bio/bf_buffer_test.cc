// The buffering filters over a scripted BIO: "buffer" in both directions over split inputs and
// partial writes, its line reading, peeking and controls; "linebuffer" line by line; "readbuffer"
// rewinding a stream that cannot seek.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "script_bio.h"
#include "support/bio_test_util.h"
#include "support/seed.h"

namespace tsrl::test::bio {
namespace {

constexpr int kRetryBits = BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY;

std::string random_text(std::mt19937_64& rng, size_t n, bool lines = false) {
  std::string s(n, '\0');
  for (char& c : s) {
    c = static_cast<char>('a' + rng() % 26);
    if (lines && rng() % 12 == 0) c = '\n';
  }
  return s;
}

class FilterTest : public BioTest {
 protected:
  void SetUp() override {
    BioTest::SetUp();
    script_bio_.emplace();
  }
  void TearDown() override {
    BIO_free_all(chain_);
    script_bio_.reset();
    BioTest::TearDown();
  }
  // The filter of the given method in front of a scripted BIO over s.
  BIO* over(const BIO_METHOD* m, Script* s) {
    BIO* f = BIO_new(m);
    EXPECT_NE(f, nullptr);
    BIO* below = script_bio_->make(s);
    EXPECT_NE(below, nullptr);
    chain_ = BIO_push(f, below);
    return f;
  }
  std::optional<ScriptBio> script_bio_;
  BIO* chain_ = nullptr;
};

class BufferFilter : public FilterTest {
 protected:
  BIO* buffer(Script* s) { return over(BIO_f_buffer(), s); }
};

TEST_F(BufferFilter, SmallWritesStayUntilFlushedInOneCall) {
  Script s;
  BIO* b = buffer(&s);
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_BUFFER);
  EXPECT_STREQ(BIO_method_name(b), "buffer");
  const std::string data(100, 'x');
  EXPECT_EQ(BIO_write(b, data.data(), 60), 60);
  EXPECT_EQ(BIO_write(b, data.data(), 40), 40);
  EXPECT_TRUE(s.write_calls.empty());
  EXPECT_EQ(BIO_wpending(b), 100);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 100);
  EXPECT_EQ(BIO_flush(b), 1);
  EXPECT_EQ(s.write_calls, std::vector<size_t>{100});
  EXPECT_EQ(s.output, data);
  EXPECT_EQ(s.flushes, 1);
  // Nothing waits any more: the next BIO answers.
  EXPECT_EQ(BIO_wpending(b), 0);
}

TEST_F(BufferFilter, WritesOfABufferOrMoreBypassIt) {
  struct Case {
    size_t waiting, size;
    std::vector<size_t> calls;
  };
  // 10 waiting and 9000 more: 4086 fill the buffer, which goes out, then 4914 go directly.
  const Case cases[] = {{0, 5000, {5000}},
                        {0, 4097, {4097}},
                        {0, 4096, {}},
                        {10, 9000, {4096, 4914}},
                        {10, 4087, {4096}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Script s;
    BIO* b = buffer(&s);
    std::mt19937_64 rng(c.size);
    const std::string head = random_text(rng, c.waiting);
    const std::string body = random_text(rng, c.size);
    if (c.waiting > 0) {
      ASSERT_EQ(BIO_write(b, head.data(), static_cast<int>(head.size())), 10);
    }
    EXPECT_EQ(BIO_write(b, body.data(), static_cast<int>(body.size())), static_cast<int>(c.size));
    EXPECT_EQ(s.write_calls, c.calls);
    EXPECT_EQ(BIO_flush(b), 1);
    EXPECT_EQ(s.output, head + body);
    BIO_free_all(chain_);
    chain_ = nullptr;
  }
}

// Random write sizes over a next BIO that takes random parts and sometimes asks to retry: after
// retrying as told and flushing, every byte arrives once and in order.
TEST_F(BufferFilter, SplitWritesOverPartialAndRetryingWritesArriveInOrder) {
  std::mt19937_64 rng = seeded_rng();
  for (int round = 0; round < 20; ++round) {
    Script s;
    BIO* b = buffer(&s);
    for (int i = 0; i < 400; ++i)
      s.write_takes.push_back(rng() % 5 == 0 ? -1 : static_cast<int>(1 + rng() % 6000));
    const std::string data = random_text(rng, 1 + static_cast<size_t>(rng() % 40000));
    size_t sent = 0;
    int retries = 0;
    while (sent < data.size()) {
      const size_t n = std::min(data.size() - sent, static_cast<size_t>(1 + rng() % 9000));
      const int r = BIO_write(b, data.data() + sent, static_cast<int>(n));
      if (r <= 0) {
        ASSERT_TRUE(BIO_should_retry(b) && BIO_should_write(b)) << r;
        ASSERT_LT(++retries, 1000);
        continue;
      }
      ASSERT_LE(static_cast<size_t>(r), n);
      sent += static_cast<size_t>(r);
    }
    while (BIO_flush(b) <= 0) {
      ASSERT_TRUE(BIO_should_retry(b));
      ASSERT_LT(++retries, 1000);
    }
    EXPECT_EQ(s.output, data);
    BIO_free_all(chain_);
    chain_ = nullptr;
  }
}

// Random read sizes over a source that hands out random chunks: the bytes come back in order;
// the filter asks the source for a whole buffer, or for the rest of a request larger than it.
TEST_F(BufferFilter, SplitReadsReturnTheStreamInOrder) {
  std::mt19937_64 rng = seeded_rng();
  for (int round = 0; round < 20; ++round) {
    Script s;
    s.input = random_text(rng, static_cast<size_t>(rng() % 30000));
    const std::string want = s.input;
    for (int i = 0; i < 200; ++i) s.read_chunks.push_back(1 + static_cast<size_t>(rng() % 5000));
    BIO* b = buffer(&s);
    std::string got;
    std::vector<char> buf(10000);
    for (;;) {
      const int n = static_cast<int>(1 + rng() % buf.size());
      const int r = BIO_read(b, buf.data(), n);
      ASSERT_LE(r, n);
      if (r <= 0) {
        EXPECT_EQ(r, 0);
        break;
      }
      got.append(buf.data(), static_cast<size_t>(r));
    }
    EXPECT_EQ(got, want);
    BIO_free_all(chain_);
    chain_ = nullptr;
  }
}

TEST_F(BufferFilter, ManySmallReadsCostOneReadBelow) {
  Script s;
  s.input = std::string(3000, 'q');
  BIO* b = buffer(&s);
  char c;
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(BIO_read(b, &c, 1), 1);
  EXPECT_EQ(s.read_calls, std::vector<size_t>{4096});
}

TEST_F(BufferFilter, RetryBelowIsCopiedAndBytesMovedWinOverIt) {
  Script s;
  s.input = "abc";
  s.at_end = -1;
  BIO* b = buffer(&s);
  char buf[8];
  // Three bytes came, then the source asked to retry: the count is the answer.
  EXPECT_EQ(BIO_read(b, buf, 8), 3);
  // Nothing buffered: the retry shows on the filter.
  EXPECT_EQ(BIO_read(b, buf, 8), -1);
  EXPECT_TRUE(BIO_should_retry(b));
  EXPECT_TRUE(BIO_should_read(b));
  s.input = "de";
  EXPECT_EQ(BIO_read(b, buf, 2), 2);
  EXPECT_EQ(BIO_test_flags(b, kRetryBits), 0);

  // A failing write below that had taken nothing is the answer; the waiting bytes stay.
  s.write_takes = {-1};
  ASSERT_EQ(BIO_write(b, "0123456789", 10), 10);
  EXPECT_EQ(BIO_flush(b), -1);
  EXPECT_TRUE(BIO_should_write(b));
  EXPECT_EQ(BIO_wpending(b), 10);
  EXPECT_EQ(BIO_flush(b), 1);
  EXPECT_EQ(s.output, "0123456789");
}

TEST_F(BufferFilter, GetsReadsLinesAcrossRefills) {
  Script s;
  s.input = "line one\nline two is longer\n\nlast";
  s.read_chunks = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  BIO* b = buffer(&s);
  char buf[64];
  const char* want[] = {"line one\n", "line two is longer\n", "\n", "last"};
  for (const char* w : want) {
    EXPECT_EQ(BIO_gets(b, buf, sizeof buf), static_cast<int>(std::strlen(w)));
    EXPECT_STREQ(buf, w);
  }
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(BufferFilter, GetsStopsWhenTheRoomIsUsed) {
  Script s;
  s.input = "abcdefgh\nij";
  BIO* b = buffer(&s);
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(BIO_gets(b, buf, 5), 4);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(buf[5], 'Z');
  EXPECT_EQ(BIO_gets(b, buf, 5), 4);
  EXPECT_STREQ(buf, "efgh");
  EXPECT_EQ(BIO_gets(b, buf, 5), 1);
  EXPECT_STREQ(buf, "\n");
  // Size 1 has room for the terminator only.
  EXPECT_EQ(BIO_gets(b, buf, 1), 0);
  EXPECT_STREQ(buf, "");
  // Size 0 has no room at all: it answers at once and touches nothing, with input buffered.
  buf[0] = 'Z';
  EXPECT_EQ(BIO_ctrl_pending(b), 2u);
  EXPECT_EQ(BIO_gets(b, buf, 0), 0);
  EXPECT_EQ(buf[0], 'Z');
  EXPECT_EQ(BIO_ctrl_pending(b), 2u);
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ij");
}

TEST_F(BufferFilter, PeekFillsAndKeepsTheBytes) {
  Script s;
  s.input = "first\nsecond\nthird";
  BIO* b = buffer(&s);
  char peek[10];
  EXPECT_EQ(BIO_buffer_peek(b, peek, 10), 10);
  EXPECT_EQ(std::string(peek, 10), "first\nseco");
  EXPECT_EQ(BIO_get_buffer_num_lines(b), 2);
  EXPECT_EQ(BIO_pending(b), 18);
  char buf[10];
  EXPECT_EQ(BIO_read(b, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "first\nseco");
  EXPECT_EQ(BIO_get_buffer_num_lines(b), 1);
  EXPECT_EQ(BIO_buffer_peek(b, peek, 100), 8);
  EXPECT_EQ(std::string(peek, 8), "nd\nthird");
  EXPECT_EQ(s.read_calls.size(), 1u);
}

TEST_F(BufferFilter, BufferSizes) {
  Script s;
  BIO* b = buffer(&s);
  // Sizes up to the default change nothing.
  EXPECT_EQ(BIO_set_buffer_size(b, 1000), 1);
  const std::string data(8000, 'w');
  EXPECT_EQ(BIO_write(b, data.data(), 4000), 4000);
  EXPECT_TRUE(s.write_calls.empty());
  ASSERT_EQ(BIO_flush(b), 1);

  // The output size alone.
  EXPECT_EQ(BIO_set_write_buffer_size(b, 8192), 1);
  EXPECT_EQ(BIO_write(b, data.data(), 8000), 8000);
  EXPECT_EQ(s.write_calls, std::vector<size_t>{4000});
  ASSERT_EQ(BIO_flush(b), 1);

  // The input size alone: a one-byte read asks for the whole buffer.
  s.input = "xyz";
  EXPECT_EQ(BIO_set_read_buffer_size(b, 5000), 1);
  char c;
  EXPECT_EQ(BIO_read(b, &c, 1), 1);
  EXPECT_EQ(s.read_calls, std::vector<size_t>{5000});

  // A failed allocation keeps the old buffers.
  AllocTracker::fail_after(0);
  EXPECT_EQ(BIO_set_buffer_size(b, 10000), 0);
  AllocTracker::fail_after(-1);
  EXPECT_EQ(BIO_read(b, &c, 1), 1);
  EXPECT_EQ(c, 'y');

  // A duplicate gets the same sizes.
  BIO* dup = BIO_dup_chain(b);
  ASSERT_NE(dup, nullptr);
  Script s2;
  BIO* sink = script_bio_->make(&s2);
  BIO_free(BIO_pop(dup));  // the duplicate of the scripted BIO is not wanted
  BIO_push(dup, sink);
  EXPECT_EQ(BIO_write(dup, data.data(), 8000), 8000);
  EXPECT_TRUE(s2.write_calls.empty());
  BIO_free_all(dup);
}

TEST_F(BufferFilter, ReadDataBecomesTheBufferedInput) {
  Script s;
  s.input = "after";
  BIO* b = buffer(&s);
  const std::string given = std::string(5000, 'g') + "\n";
  EXPECT_EQ(
      BIO_set_buffer_read_data(b, const_cast<char*>(given.data()), static_cast<long>(given.size())),
      1);
  EXPECT_EQ(BIO_get_buffer_num_lines(b), 1);
  std::string got = drain(b);
  EXPECT_EQ(got, given + "after");
}

TEST_F(BufferFilter, Controls) {
  Script s;
  s.input = "abc";
  BIO* b = buffer(&s);
  char c;
  ASSERT_EQ(BIO_read(b, &c, 1), 1);
  // Input buffered: not at the end, whatever the next BIO says.
  EXPECT_EQ(BIO_eof(b), 0);
  EXPECT_EQ(BIO_write(b, "zz", 2), 2);
  // Reset empties both buffers and is passed on.
  s.ctrls.clear();
  EXPECT_EQ(BIO_reset(b), 0);
  EXPECT_EQ(s.ctrls, std::vector<int>{BIO_CTRL_RESET});
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 0);
  EXPECT_EQ(BIO_eof(b), 1);  // the script's input is used up
  // Unknown controls go to the next BIO.
  s.ctrls.clear();
  EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_TELL, 0, nullptr), 0);
  EXPECT_EQ(s.ctrls, std::vector<int>{BIO_C_FILE_TELL});

  // Without a next BIO.
  BIO* lone = BIO_new(BIO_f_buffer());
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(BIO_eof(lone), -1);
  EXPECT_EQ(BIO_pending(lone), 0);
  EXPECT_EQ(BIO_flush(lone), 0);
  EXPECT_EQ(BIO_reset(lone), 0);
  EXPECT_EQ(BIO_ctrl(lone, BIO_C_DO_STATE_MACHINE, 0, nullptr), 0);
  EXPECT_EQ(BIO_write(lone, "x", 1), 0);
  EXPECT_EQ(BIO_read(lone, &c, 1), 0);
  char line[4];
  EXPECT_EQ(BIO_gets(lone, line, 4), 0);
  BIO_free(lone);
}

// What went through the filter (a proxy's credentials, say) does not outlive it in memory.
bool g_saw_secret = false;
void look_for_secret(const void* p, size_t n) {
  const std::string block(static_cast<const char*>(p), n);
  if (block.find("Proxy-Authorization") != std::string::npos) g_saw_secret = true;
}

TEST_F(BufferFilter, BuffersAreWipedWhenFreed) {
  for (const BIO_METHOD* m : {BIO_f_buffer(), BIO_f_linebuffer()}) {
    const std::string name = m == BIO_f_buffer() ? "buffer" : "linebuffer";
    SCOPED_TRACE(name);
    Script s;
    BIO* b = over(m, &s);
    // No newline, so that the line buffer holds it too.
    const char req[] = "Proxy-Authorization: Basic dXNlcjpwYXNz";
    ASSERT_EQ(BIO_puts(b, req), static_cast<int>(sizeof req - 1));
    ASSERT_TRUE(s.output.empty());
    ASSERT_EQ(BIO_flush(b), 1);
    ASSERT_NE(s.output.find("Proxy-Authorization"), std::string::npos);
    s.output.clear();
    g_saw_secret = false;
    AllocTracker::on_free(look_for_secret);
    BIO_free_all(chain_);
    chain_ = nullptr;
    AllocTracker::on_free(nullptr);
    EXPECT_FALSE(g_saw_secret);
  }
}

class LineBufferFilter : public FilterTest {
 protected:
  BIO* linebuffer(Script* s) { return over(BIO_f_linebuffer(), s); }
};

TEST_F(LineBufferFilter, OutputWaitsForTheNewline) {
  Script s;
  BIO* b = linebuffer(&s);
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_LINEBUFFER);
  EXPECT_EQ(BIO_write(b, "abc", 3), 3);
  EXPECT_TRUE(s.write_calls.empty());
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 3);
  EXPECT_EQ(BIO_wpending(b), 3);
  EXPECT_EQ(BIO_write(b, "\n", 1), 1);
  EXPECT_EQ(s.write_calls, std::vector<size_t>{4});
  EXPECT_EQ(s.output, "abc\n");
  // Whole lines go one call each; the unfinished rest waits.
  s.write_calls.clear();
  EXPECT_EQ(BIO_write(b, "x", 1), 1);
  EXPECT_EQ(BIO_write(b, "1\n22\n333", 8), 8);
  EXPECT_EQ(s.write_calls, (std::vector<size_t>{3, 3}));
  EXPECT_EQ(s.output, "abc\nx1\n22\n");
  EXPECT_EQ(BIO_flush(b), 1);
  EXPECT_EQ(s.output, "abc\nx1\n22\n333");
  EXPECT_EQ(s.flushes, 1);
}

TEST_F(LineBufferFilter, LongLinesGoStraightThrough) {
  Script s;
  BIO* b = linebuffer(&s);
  const std::string longline(10241, 'L');
  EXPECT_EQ(BIO_write(b, longline.data(), 10241), 10241);
  EXPECT_EQ(s.write_calls, std::vector<size_t>{10241});
  // A line that does not fit beside the waiting bytes fills the buffer, which goes out first.
  s.write_calls.clear();
  ASSERT_EQ(BIO_write(b, "wait", 4), 4);
  const std::string more(10240, 'M');
  EXPECT_EQ(BIO_write(b, more.data(), 10240), 10240);
  EXPECT_EQ(s.write_calls, std::vector<size_t>{10240});
  EXPECT_EQ(BIO_wpending(b), 4);
  EXPECT_EQ(BIO_flush(b), 1);
  EXPECT_EQ(s.output, longline + "wait" + more);
}

TEST_F(LineBufferFilter, AFailedWriteTakesBackTheBytesOfItsRound) {
  Script s;
  BIO* b = linebuffer(&s);
  ASSERT_EQ(BIO_write(b, "abc", 3), 3);
  s.write_takes = {-1};
  EXPECT_EQ(BIO_write(b, "d\n", 2), -1);
  EXPECT_TRUE(BIO_should_retry(b) && BIO_should_write(b));
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 3);
  EXPECT_EQ(BIO_write(b, "d\n", 2), 2);
  EXPECT_EQ(s.output, "abcd\n");
  EXPECT_EQ(BIO_test_flags(b, kRetryBits), 0);
  // The first line went, the second did not: the count of the first is the answer.
  s.write_takes = {2, -1};
  EXPECT_EQ(BIO_write(b, "e\nf\n", 4), 2);
  EXPECT_EQ(s.output, "abcd\ne\n");
}

TEST_F(LineBufferFilter, PartialWritesBelowAreCompleted) {
  Script s;
  BIO* b = linebuffer(&s);
  ASSERT_EQ(BIO_write(b, "abcd", 4), 4);
  s.write_takes = {2, 2, 2};
  EXPECT_EQ(BIO_write(b, "e\n", 2), 2);
  EXPECT_EQ(s.output, "abcde\n");
  EXPECT_EQ(s.write_calls, (std::vector<size_t>{6, 4, 2}));
}

TEST_F(LineBufferFilter, SplitWritesArriveInOrder) {
  std::mt19937_64 rng = seeded_rng();
  for (int round = 0; round < 20; ++round) {
    Script s;
    BIO* b = linebuffer(&s);
    for (int i = 0; i < 400; ++i)
      s.write_takes.push_back(rng() % 6 == 0 ? -1 : static_cast<int>(1 + rng() % 3000));
    const std::string data = random_text(rng, 1 + static_cast<size_t>(rng() % 30000), true);
    size_t sent = 0;
    int retries = 0;
    while (sent < data.size()) {
      const size_t n = std::min(data.size() - sent, static_cast<size_t>(1 + rng() % 12000));
      const int r = BIO_write(b, data.data() + sent, static_cast<int>(n));
      if (r <= 0) {
        ASSERT_TRUE(BIO_should_retry(b)) << r;
        ASSERT_LT(++retries, 1000);
        continue;
      }
      sent += static_cast<size_t>(r);
    }
    while (BIO_flush(b) <= 0) ASSERT_LT(++retries, 1000);
    EXPECT_EQ(s.output, data);
    BIO_free_all(chain_);
    chain_ = nullptr;
  }
}

TEST_F(LineBufferFilter, InputAndControlsPassThrough) {
  BIO* b = BIO_new(BIO_f_linebuffer());
  BIO* mem = BIO_new_mem_buf("one\ntwo\n", -1);
  chain_ = BIO_push(b, mem);
  char buf[16];
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "one\n");
  EXPECT_EQ(BIO_pending(b), 4);
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), 4);
  EXPECT_EQ(BIO_eof(b), 1);
  // Sizes up to the default change nothing; a larger one keeps the waiting bytes.
  Script s;
  BIO* l = BIO_new(BIO_f_linebuffer());
  BIO_push(l, script_bio_->make(&s));
  ASSERT_EQ(BIO_write(l, "keep", 4), 4);
  EXPECT_EQ(BIO_set_buffer_size(l, 100), 1);
  EXPECT_EQ(BIO_set_buffer_size(l, 20000), 1);
  EXPECT_EQ(BIO_wpending(l), 4);
  const std::string big(15000, 'b');
  EXPECT_EQ(BIO_write(l, big.data(), 15000), 15000);
  EXPECT_TRUE(s.write_calls.empty());
  // A duplicate takes the size.
  BIO* dup = BIO_dup_chain(l);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(BIO_write(dup, big.data(), 15000), 15000);
  EXPECT_EQ(BIO_ctrl(dup, BIO_CTRL_INFO, 0, nullptr), 15000);
  BIO_free_all(dup);
  EXPECT_EQ(BIO_reset(l), 0);
  EXPECT_EQ(BIO_ctrl(l, BIO_CTRL_INFO, 0, nullptr), 0);
  BIO_free_all(l);
}

class ReadBufferFilter : public FilterTest {
 protected:
  BIO* readbuffer(Script* s) { return over(BIO_f_readbuffer(), s); }
};

TEST_F(ReadBufferFilter, ResetReplaysWithoutReadingAgain) {
  Script s;
  s.input = "0123456789abcdefghij";
  BIO* b = readbuffer(&s);
  EXPECT_STREQ(BIO_method_name(b), "readbuffer");
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_BUFFER);
  char buf[32];
  EXPECT_EQ(BIO_read(b, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(BIO_tell(b), 10);
  EXPECT_EQ(BIO_seek(b, 11), 0);  // only 10 bytes are held
  EXPECT_EQ(BIO_reset(b), 1);
  EXPECT_EQ(BIO_tell(b), 0);
  EXPECT_EQ(BIO_pending(b), 10);
  EXPECT_EQ(BIO_read(b, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(s.read_calls, std::vector<size_t>{10});
  EXPECT_EQ(BIO_seek(b, 4), 1);
  EXPECT_EQ(BIO_read(b, buf, 32), 20 - 4);
  EXPECT_EQ(std::string(buf, 16), "456789abcdefghij");
  EXPECT_EQ(BIO_seek(b, -1), 0);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 20);
}

TEST_F(ReadBufferFilter, NoWriting) {
  Script s;
  BIO* b = readbuffer(&s);
  EXPECT_EQ(BIO_write(b, "abc", 3), 0);
  EXPECT_EQ(BIO_puts(b, "abc"), 0);
  EXPECT_TRUE(s.write_calls.empty());
  EXPECT_EQ(BIO_flush(b), 1);
  // Other controls are not passed on.
  s.ctrls.clear();
  EXPECT_EQ(BIO_ctrl(b, BIO_C_DO_STATE_MACHINE, 0, nullptr), 0);
  EXPECT_TRUE(s.ctrls.empty());
}

TEST_F(ReadBufferFilter, GetsTakesNothingPastTheNewline) {
  Script s;
  s.input = "head\nbody";
  BIO* b = readbuffer(&s);
  char buf[16];
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "head\n");
  EXPECT_EQ(s.input, "body");
  for (size_t n : s.read_calls) EXPECT_EQ(n, 1u);
  // Rewound, the line is read again from what is held, then the rest from below.
  EXPECT_EQ(BIO_reset(b), 1);
  EXPECT_EQ(BIO_gets(b, buf, 3), 2);
  EXPECT_STREQ(buf, "he");
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ad\n");
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "body");
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 0);
  EXPECT_EQ(BIO_eof(b), 1);
  EXPECT_EQ(BIO_seek(b, 0), 1);
  EXPECT_EQ(BIO_eof(b), 0);
  EXPECT_EQ(drain(b), "head\nbody");
}

TEST_F(ReadBufferFilter, RandomReadsAndSeeksBack) {
  std::mt19937_64 rng = seeded_rng();
  Script s;
  s.input = random_text(rng, 50000, true);
  const std::string want = s.input;
  for (int i = 0; i < 500; ++i) s.read_chunks.push_back(1 + static_cast<size_t>(rng() % 3000));
  BIO* b = readbuffer(&s);
  size_t pos = 0, held = 0;
  std::vector<char> buf(7000);
  char line[300];
  while (pos < want.size()) {
    const unsigned what = static_cast<unsigned>(rng() % 4);
    if (what == 0 && held > 0) {
      pos = static_cast<size_t>(rng() % (held + 1));
      ASSERT_EQ(BIO_seek(b, static_cast<long>(pos)), 1);
    } else if (what == 1) {
      const int r = BIO_gets(b, line, sizeof line);
      ASSERT_GT(r, 0);
      const size_t nl = want.find('\n', pos);
      const size_t end = std::min(
          {want.size(), nl == std::string::npos ? want.size() : nl + 1, pos + sizeof line - 1});
      ASSERT_EQ(std::string(line), want.substr(pos, end - pos)) << pos;
      pos = end;
    } else {
      const int n = static_cast<int>(1 + rng() % buf.size());
      const int r = BIO_read(b, buf.data(), n);
      ASSERT_GT(r, 0);
      ASSERT_EQ(std::string(buf.data(), static_cast<size_t>(r)),
                want.substr(pos, static_cast<size_t>(r)));
      pos += static_cast<size_t>(r);
    }
    held = std::max(held, pos);
    ASSERT_EQ(BIO_tell(b), static_cast<int>(pos));
  }
}

}  // namespace
}  // namespace tsrl::test::bio
