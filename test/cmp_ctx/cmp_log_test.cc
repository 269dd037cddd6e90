// The CMP log lines: the verbosity filter of the context, the message limits, the error queue
// handed to a log callback, the plain output to a BIO, and the splitting of a log line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "internal/mem.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"

namespace tsrl::test::cmp {
namespace {

// The tests send lines and queued errors through the CMP logging calls and check what reaches the
// `record_log` callback, what is returned and what stays in the error queue. `record_log` collects
// into `log_lines()` and answers with `log_result()`, which a test changes to imitate a failing
// callback. Both live outside the fixture, so they are reset before each test. The parsing and BIO
// tests need no callback and check the results directly.
class CmpLog : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, record_log), 1);
    // Lines or a result left by an earlier test would spoil the counts below; 1 is the callback's
    // success value.
    log_lines().clear();
    log_result() = 1;
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(ctx_);
    // Some tests leave errors queued, and the next test must start with an empty queue.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  TSRL_CMP_CTX* ctx_ = nullptr;
};

TEST_F(CmpLog, VerbosityAdmitsLevelsUpToIt) {
  for (int verbosity = 0; verbosity <= 8; ++verbosity) {
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, verbosity), 1);
    for (int level = 0; level <= 8; ++level) {
      log_lines().clear();
      log_result() = 7;  // distinct, so that a passed-on line shows in the result
      const int r = tsrl_cmp_print_log(level, ctx_, "fn", "f.c", 3, "W", "n=%d", level);
      // The bound is inclusive: at verbosity 3, level 3 reaches the callback and returns its 7,
      // while level 4 is dropped and returns 1. A filtered line thus counts as success.
      if (level <= verbosity) {
        EXPECT_EQ(r, 7) << verbosity << " " << level;
        ASSERT_EQ(log_lines().size(), 1u);
        EXPECT_EQ(log_lines()[0].level, level);
        EXPECT_EQ(log_lines()[0].msg, "n=" + std::to_string(level));
      } else {
        EXPECT_EQ(r, 1) << verbosity << " " << level;
        EXPECT_TRUE(log_lines().empty()) << verbosity << " " << level;
      }
    }
  }
}

TEST_F(CmpLog, DefaultVerbosityDropsDebugLines) {
  EXPECT_EQ(tsrl_cmp_log(DEBUG, ctx_, "hidden %s", "line"), 1);
  EXPECT_TRUE(log_lines().empty());
  // INFO passes and DEBUG does not, so a new context filters at INFO.
  EXPECT_EQ(tsrl_cmp_log(INFO, ctx_, "shown %s", "line"), 1);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].level, TSRL_CMP_LOG_INFO);
  EXPECT_EQ(log_lines()[0].msg, "shown line");
  // The caller gives no location: `tsrl_cmp_log` adds the file and function itself. `TestBody` is
  // the method that gtest generates around the test.
  EXPECT_EQ(log_lines()[0].file, __FILE__);
  EXPECT_EQ(log_lines()[0].component, "TestBody");
  EXPECT_EQ(tsrl_cmp_log(WARN, ctx_, "w"), 1);
  EXPECT_EQ(tsrl_cmp_log(ERR, ctx_, "e"), 1);
  ASSERT_EQ(log_lines().size(), 3u);
  EXPECT_EQ(log_lines()[1].level, TSRL_CMP_LOG_WARNING);
  EXPECT_EQ(log_lines()[2].level, TSRL_CMP_LOG_ERR);
}

TEST_F(CmpLog, LinesThatCannotBeMadeAreNotPassedOn) {
  // No context or no callback: nothing to do, success.
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, nullptr, "f", "c", 1, "ERROR", "x"), 1);
  // A null format is a failure even where a line would be written.
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, "f", "c", 1, "ERROR", nullptr), 0);
  // A message that formats to nothing is refused just like a null format.
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, "f", "c", 1, "ERROR", "%s", ""), 0);
  // The limit is 2047 characters, which with the NUL makes 2048 bytes. One more character is a
  // failure, and the line is not cut to fit.
  const std::string fits(2047, 'a');
  const std::string too_long(2048, 'a');
  EXPECT_EQ(
      tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, "f", "c", 1, "ERROR", "%s", too_long.c_str()), 0);
  // None of the failed calls above reached the callback.
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, "f", "c", 1, "ERROR", "%s", fits.c_str()),
            1);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].msg, fits);
  // Missing names are stood in for.
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, nullptr, nullptr, 5, "ERROR", "m"), 1);
  ASSERT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(log_lines()[1].component, "(unset function name)");
  EXPECT_EQ(log_lines()[1].file, "(unset file name)");
  EXPECT_EQ(log_lines()[1].line, 5);
  // The callback's result is returned.
  log_result() = 0;
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, "f", "c", 1, "ERROR", "m"), 0);
  // Without a callback nothing is written and it succeeds.
  ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, nullptr), 1);
  EXPECT_EQ(tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, ctx_, "f", "c", 1, "ERROR", "m"), 1);
  // The three are the 2047-character line, the one without names and the one whose callback
  // returned 0. The last call added none.
  EXPECT_EQ(log_lines().size(), 3u);
}

// Returns exactly what the BIO received. The component, file and line number passed in are not
// expected in the output. EXPECT is used because gtest's ASSERT works only in functions returning
// void.
std::string printed(int level, const char* msg) {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(TSRL_CMP_print_to_bio(bio, "comp", "file.c", 42, level, msg), 1);
  char buf[256];
  const int n = BIO_read(bio, buf, sizeof(buf));
  // BIO_read adds no NUL, so the length is given. A result of zero or below becomes an empty
  // string, since a negative one would convert to a huge size.
  std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

TEST_F(CmpLog, PrintToBioWritesTheLevelWordAndMessage) {
  // The index is the level. The mixed upper and lower case is part of the expected output.
  const char* words[] = {"EMERG", "ALERT", "CRIT", "error", "warning", "NOTE", "info", "DEBUG"};
  for (int level = 0; level < 8; ++level)
    EXPECT_EQ(printed(level, "hello"), std::string("CMP ") + words[level] + ": hello\n");
  // Levels past either end of the table still print, with a substitute word.
  EXPECT_EQ(printed(8, "x"), "CMP (unknown level): x\n");
  EXPECT_EQ(printed(9, "x"), "CMP (unknown level): x\n");
  EXPECT_EQ(printed(-1, "x"), "CMP (unknown level): x\n");
}

TEST_F(CmpLog, OpenAndClose) {
  EXPECT_EQ(TSRL_CMP_log_open(), 1);
  TSRL_CMP_log_close();
  // Opening works again after a close.
  EXPECT_EQ(TSRL_CMP_log_open(), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The errors the printing suites queue: a CMP reason with text data, one of a library without
// a name, an unknown reason and a system error, in that order.
void queue_errors() {
  // The raising macro records the file and the function, so the first error carries the name
  // `queue_errors`.
  ERR_raise_data(ERR_LIB_CMP, CMP_R_INVALID_OPTION, "option=%d", 5);
  // The three separate calls allow an invented file, line and function name.
  ERR_new();
  ERR_set_debug("u.c", 7, "user_fn");
  ERR_set_error(ERR_LIB_USER + 5, 1, nullptr);
  ERR_new();
  ERR_set_debug("v.c", 8, nullptr);
  // No text is registered for this reason number, so the log has to show the number itself. The
  // null function name set above tests the fallback to the library's name.
  ERR_set_error(ERR_LIB_CMP, 4000, nullptr);
  ERR_raise(ERR_LIB_SYS, ENOENT);
}

TEST_F(CmpLog, ErrorsGoToTheLogOldestFirst) {
  queue_errors();
  TSRL_CMP_CTX_print_errors(ctx_);
  // Printing takes the errors off the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(log_lines().size(), 4u);
  for (const LogLine& l : log_lines()) EXPECT_EQ(l.level, TSRL_CMP_LOG_ERR);
  EXPECT_EQ(log_lines()[0].component, "queue_errors");
  // The reason text comes first, then a colon and the data attached when the error was raised.
  EXPECT_EQ(log_lines()[0].msg, "invalid option:option=5");
  EXPECT_EQ(log_lines()[0].file, __FILE__);
  EXPECT_EQ(log_lines()[1].component, "user_fn");
  EXPECT_EQ(log_lines()[1].file, "u.c");
  EXPECT_EQ(log_lines()[1].line, 7);
  // Without a text for the reason, its number is shown.
  EXPECT_EQ(log_lines()[1].msg, "reason(1)");
  // No function name: the library's name stands for it.
  EXPECT_EQ(log_lines()[2].component, ERR_lib_error_string(ERR_PACK(ERR_LIB_CMP, 0, 0)));
  EXPECT_EQ(log_lines()[2].msg, "reason(4000)");
  EXPECT_EQ(log_lines()[3].msg, std::strerror(ENOENT));
}

TEST_F(CmpLog, UnsaidFunctionNamesGiveTheLibraryName) {
  const std::string lib = ERR_lib_error_string(ERR_PACK(ERR_LIB_CMP, 0, 0));
  // An empty name and this placeholder are both treated as no name at all.
  for (const char* func : {"", "(unknown function)"}) {
    ERR_new();
    ERR_set_debug("w.c", 9, func);
    ERR_set_error(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT, nullptr);
  }
  // A library without a name and no function name at all.
  ERR_new();
  ERR_set_debug("w.c", 10, nullptr);
  ERR_set_error(ERR_LIB_USER + 6, 2, nullptr);
  TSRL_CMP_CTX_print_errors(ctx_);
  ASSERT_EQ(log_lines().size(), 3u);
  EXPECT_EQ(log_lines()[0].component, lib);
  EXPECT_EQ(log_lines()[0].msg, "null argument");
  EXPECT_EQ(log_lines()[1].component, lib);
  // With neither a function nor a library name to show, the placeholder is the last resort.
  EXPECT_EQ(log_lines()[2].component, "(unknown function)");
}

TEST_F(CmpLog, FailingCallbackStopsTheLoop) {
  queue_errors();
  // The callback still records the line but reports failure, which ends the printing after one
  // error.
  log_result() = 0;
  TSRL_CMP_CTX_print_errors(ctx_);
  ASSERT_EQ(log_lines().size(), 1u);
  // The first error went; the others stay queued.
  const char* func = nullptr;
  // This only looks at the oldest error without removing it, so the count below still includes it.
  ERR_peek_error_func(&func);
  ASSERT_NE(func, nullptr);
  EXPECT_STREQ(func, "user_fn");
  int n = 0;
  while (ERR_get_error() != 0) ++n;
  // Four were queued and one was consumed.
  EXPECT_EQ(n, 3);
}

TEST_F(CmpLog, LowVerbosityLeavesTheQueue) {
  // Errors are logged at level 3, so a verbosity of 2 filters them. They must then stay queued and
  // not be lost, which the second call shows by printing all four.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, 2), 1);
  queue_errors();
  TSRL_CMP_CTX_print_errors(ctx_);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMP_R_INVALID_OPTION);
  // At 3 they go.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, 3), 1);
  TSRL_CMP_CTX_print_errors(ctx_);
  EXPECT_EQ(log_lines().size(), 4u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CmpLog, WithoutCallbackTheQueueIsEmptied) {
  queue_errors();
  // There are three ways to have no callback: none passed, no context, and a context whose
  // callback is unset. The errors are queued anew for each one, because the previous call has
  // emptied the queue.
  TSRL_CMP_print_errors_cb(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  queue_errors();
  TSRL_CMP_CTX_print_errors(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, nullptr), 1);
  queue_errors();
  TSRL_CMP_CTX_print_errors(ctx_);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(CmpLog, ParseLevel) {
  struct Case {
    const char* text;
    int level;
  };
  // A level counts only as an exact upper-case word followed directly by a colon, with an optional
  // "CMP " in front. Shortened, lengthened or lower-case words give -1, and so does the longer
  // "WARNING".
  const Case cases[] = {
      {"EMERG: x", 0},    {"ALERT:", 1},     {"CRIT: x", 2},     {"ERROR: x", 3},
      {"WARN: x", 4},     {"NOTE: x", 5},    {"INFO: x", 6},     {"DEBUG: x", 7},
      {"CMP WARN: x", 4}, {"CMP DEBUG:", 7}, {"WARNING: x", -1}, {"CMP WARNING: x", -1},
      {"warn: x", -1},    {"INFO x", -1},    {"", -1},           {"INF: x", -1},
      {"CMPINFO: x", -1}, {"CMP : x", -1},   {"INFOO: x", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(tsrl::cmp::parse_level(c.text), c.level) << c.text;
}

TEST_F(CmpLog, ParseMetadata) {
  struct Case {
    const char* line;
    // The level can be found even when the rest is not: "WARN: starts with a level" gives 4
    // without a function or file.
    int level;
    const char* func;  // null: not found
    const char* file;
    int line_no;
    const char* msg;  // null: the whole line
  };
  // A full line has the form function:file:number:level: message. One space after the last colon
  // is dropped and further ones are kept, so two spaces before "two" leave " two". The number must
  // be digits only: "x12", an empty field and "12 " all make the whole line count as plain message
  // text.
  const Case cases[] = {
      {"f:c.c:12:DEBUG: hello", 7, "f", "c.c", 12, "hello"},
      {"fn:dir/x.cc:7:CMP ERROR:  two", 3, "fn", "dir/x.cc", 7, " two"},
      {"f:c.c:12:INFO:msg", 6, "f", "c.c", 12, "msg"},
      {"no colon at all", -1, nullptr, nullptr, 0, nullptr},
      {"WARN: starts with a level", 4, nullptr, nullptr, 0, nullptr},
      {"f:only one more", -1, nullptr, nullptr, 0, nullptr},
      {"f:c.c:x12:INFO: m", -1, nullptr, nullptr, 0, nullptr},
      {"f:c.c::INFO: m", -1, nullptr, nullptr, 0, nullptr},
      {"f:c.c:12 :INFO: m", -1, nullptr, nullptr, 0, nullptr},
      {"f:c.c:12:LOUD: m", -1, nullptr, nullptr, 0, nullptr},
      {"f:c.c:12", -1, nullptr, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The odd starting values show that each output is written on every path. A pointer left at 1
    // would fail the checks below.
    int level = 99, line_no = 99;
    char* func = reinterpret_cast<char*>(1);
    char* file = reinterpret_cast<char*>(1);
    const char* msg = tsrl_cmp_log_parse_metadata(c.line, &level, &func, &file, &line_no);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(line_no, c.line_no);
    if (c.func == nullptr) {
      EXPECT_EQ(func, nullptr);
      EXPECT_EQ(file, nullptr);
      // This compares pointers: the result is the input line itself, not a copy.
      EXPECT_EQ(msg, c.line);
    } else {
      ASSERT_NE(func, nullptr);
      ASSERT_NE(file, nullptr);
      EXPECT_STREQ(func, c.func);
      EXPECT_STREQ(file, c.file);
      ASSERT_NE(msg, nullptr);
      EXPECT_STREQ(msg, c.msg);
    }
    // Both names are handed to the caller to free; they are null when no metadata was found.
    TSRL_free(func);
    TSRL_free(file);
  }
  int level = 0, line_no = 5;
  char* func = nullptr;
  char* file = nullptr;
  // A null line gives a null message, and the level and line number are still reset, here from 0
  // to -1 and from 5 to 0.
  EXPECT_EQ(tsrl_cmp_log_parse_metadata(nullptr, &level, &func, &file, &line_no), nullptr);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(line_no, 0);
}

}  // namespace
}  // namespace tsrl::test::cmp
