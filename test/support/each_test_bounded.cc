// Linked into the suites whose every test runs code that a fault of a queue or a loop could keep
// from returning (test/CMakeLists.txt names them): each test runs under a time bound of its
// own, from its start to its end, set-up and tear-down included.
#include <gtest/gtest.h>

#include <optional>

#include "support/time_bound.h"

namespace tsrl::test {
namespace {

// Generous: the longest of these tests, a memcheck child's run included, takes well under a
// minute here, and a few minutes under the emulator.
#ifdef TESSREL_TEST_EMULATED
constexpr unsigned kSecondsPerTest = 1200;
#else
constexpr unsigned kSecondsPerTest = 300;
#endif

class BoundEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { bound_.emplace(kSecondsPerTest); }
  void OnTestEnd(const ::testing::TestInfo&) override { bound_.reset(); }

  std::optional<TimeBound> bound_;
};

// The listeners take ownership.
[[maybe_unused]] const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new BoundEachTest);
  return true;
}();

}  // namespace
}  // namespace tsrl::test
