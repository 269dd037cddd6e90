// Formatted output to a BIO: the result is BIO_write's, output of any length passes the stack
// buffer into a growing heap block, and a failing format writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "probe_method.h"
#include "support/bio_test_util.h"

namespace tsrl::test::bio {
namespace {

class BioPrintf : public BioTest {};

TEST_F(BioPrintf, WritesTheFormattedText) {
  BIO* b = BIO_new(BIO_s_mem());
  EXPECT_EQ(BIO_printf(b, "%d-%s|%5.2f|%#x", -42, "ab", 3.14159, 255), 17);
  EXPECT_EQ(pending_text(b), "-42-ab| 3.14|0xff");
  BIO_free(b);
}

TEST_F(BioPrintf, LengthsAroundTheStackBufferAndBeyond) {
  // 2047 characters fill the 2048-byte stack buffer with its terminator; longer texts move to
  // the heap, which grows by 1024 bytes at a time.
  for (const size_t len : {0u, 1u, 2046u, 2047u, 2048u, 2049u, 3071u, 3072u, 3073u, 100000u}) {
    SCOPED_TRACE(len);
    const size_t live = AllocTracker::live();
    BIO* b = BIO_new(BIO_s_mem());
    std::string text(len, '\0');
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(BIO_printf(b, "%s", text.c_str()), static_cast<int>(len));
    EXPECT_EQ(pending_text(b), text);
    // Width padding goes the same way.
    BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr);
    EXPECT_EQ(BIO_printf(b, "%*d|", static_cast<int>(len), 7),
              len > 0 ? static_cast<int>(len) + 1 : 2);
    BIO_free(b);
    EXPECT_EQ(AllocTracker::live(), live);
  }
}

TEST_F(BioPrintf, EmptyOutputWritesNothing) {
  Probe::reset();
  BIO_METHOD* m = make_probe_method(0x0481, "probe");
  BIO* b = BIO_new(m);
  EXPECT_EQ(BIO_printf(b, "%s", ""), 0);
  EXPECT_TRUE(Probe::calls.empty());
  EXPECT_EQ(BIO_printf(b, "x%sy", "-"), 3);
  EXPECT_EQ(Probe::written, "x-y");
  BIO_free(b);
  BIO_meth_free(m);
}

TEST_F(BioPrintf, FailingFormatWritesNothing) {
  BIO* b = BIO_new(BIO_s_mem());
  const size_t live = AllocTracker::live();
  EXPECT_EQ(BIO_printf(b, "abc %f", 5e9), -1);  // the integer part must fit 32 bits
  EXPECT_EQ(BIO_ctrl_pending(b), 0u);
  // Also after the output has moved to the heap.
  const std::string long_text(5000, 'z');
  EXPECT_EQ(BIO_printf(b, "%s%f", long_text.c_str(), 5e9), -1);
  EXPECT_EQ(BIO_ctrl_pending(b), 0u);
  EXPECT_EQ(AllocTracker::live(), live);
  // A heap block that cannot be had fails the run the same way.
  AllocTracker::fail_after(0);
  EXPECT_EQ(BIO_printf(b, "%s", long_text.c_str()), -1);
  AllocTracker::fail_after(-1);
  ERR_clear_error();
  EXPECT_EQ(BIO_ctrl_pending(b), 0u);
  BIO_free(b);
}

TEST_F(BioPrintf, ResultIsBIOWrites) {
  static const char kData[] = "ro";
  BIO* ro = BIO_new_mem_buf(kData, 2);
  EXPECT_EQ(BIO_printf(ro, "%d", 12345), -1);
  expect_error(ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO);
  BIO_free(ro);
  EXPECT_EQ(BIO_printf(nullptr, "%d", 1), 0);  // BIO_write of a null BIO
  expect_no_error();
}

}  // namespace
}  // namespace tsrl::test::bio
