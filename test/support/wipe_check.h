// Checks that secrets are wiped: pool blocks that must read zero when they are freed, live
// blocks that must no longer hold a secret, and the stack a call leaves behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "support/opener_fixture.h"

namespace tsrl::test {

// Marks blocks of the current opener's pool whose contents must be zero when they are freed.
// The test asks verify() at the point where every marked block should have been freed; the
// destructor clears what is left, so that one test's marks never reach the next.
class WipeCheck {
 public:
  WipeCheck();
  ~WipeCheck();
  WipeCheck(const WipeCheck&) = delete;
  WipeCheck& operator=(const WipeCheck&) = delete;

  // The block holding p must read zero from p to its end when it is freed (a block straight
  // from the allocator, not one grown by realloc, whose spare room is never written).
  ::testing::AssertionResult mark(const void* p);
  // Every marked block was freed, and freed wiped.
  ::testing::AssertionResult verify();

 private:
  long marked_ = 0;
};

// Registers key material: from now on, no pool block may be freed holding these bytes, which
// every opener checks when it closes. Returns the key, for use in place. Keys of fewer than 8
// distinct bytes and counting sequences are not tracked (ordinary data has them too).
std::vector<unsigned char> track_key(std::vector<unsigned char> key);
void track_key_bytes(std::span<const unsigned char> key);

// Whether a live block of the current opener's pool holds the bytes.
bool pool_holds(std::span<const unsigned char> bytes);

// Watches the wipes of the library's scoped secret buffers (include/internal/wiped.h) in the
// current opener while it lives: seen() tells whether one of them held the bytes when it was
// wiped. One watch at a time.
class WipedBufferWatch {
 public:
  explicit WipedBufferWatch(std::span<const unsigned char> bytes);
  ~WipedBufferWatch();
  WipedBufferWatch(const WipedBufferWatch&) = delete;
  WipedBufferWatch& operator=(const WipedBufferWatch&) = delete;
  bool seen() const;
};

// What a call leaves on its stack.
enum class StackScan {
  kClean,      // the bytes are nowhere on the stack
  kHolds,      // the call left them there
  kUnchecked,  // this build keeps locals elsewhere (a sanitizer's fake stack): no answer
};
// Runs fn in a task of its own whose stack is memory of the test's, zeroed first, with the
// current opener's data block current, then searches that stack for the bytes.
StackScan stack_after(const std::function<void()>& fn, std::span<const unsigned char> bytes);
// The same with the task registered with the opener before fn runs (for calls that draw random
// numbers or otherwise need the task's own state) and released after its stack is copied.
StackScan stack_after(const Opener& opener, const std::function<void()>& fn,
                      std::span<const unsigned char> bytes);
// Fails for a stack that holds the bytes; where the build gives no answer it passes and says
// so on standard error.
::testing::AssertionResult stack_clean(StackScan scan);

}  // namespace tsrl::test
