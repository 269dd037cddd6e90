// Helpers shared by the BIO tests: a fixture whose allocator tracks every block (so scenarios can
// check that they leave nothing behind and can make chosen allocations fail), error checks, and
// reading a memory BIO's contents.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test::bio {

// The tracking allocator. Blocks are plain host blocks with their sizes recorded.
struct AllocTracker {
  // Number of allocations still to succeed before every later one fails; negative: never fail.
  static void fail_after(long n);
  // Requests of more than this many bytes fail (0: no limit).
  static void fail_above(size_t n);
  static size_t live();
  static size_t size_of(const void* p);
  // The size of the largest request made since the last reset_largest().
  static size_t largest();
  static void reset_largest();
  // Called with each block (and its size) just before it is freed.
  static void on_free(void (*fn)(const void* p, size_t n));
};

class BioTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The one error entry left in the queue, or 0 when there is none or more than one.
unsigned long single_error();
// Expects exactly one queued error with this library, reason and (when given) function.
void expect_error(int lib, int reason, const char* func = nullptr);
// Expects an empty error queue.
void expect_no_error();

// Everything a memory BIO holds unread, without consuming it.
std::string pending_text(BIO* mem);
// Reads a BIO dry with BIO_read.
std::string drain(BIO* b);

}  // namespace tsrl::test::bio
