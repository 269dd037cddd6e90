// Where the installed crypto++ data files are (Debian's libcrypto++-utils), and what a suite does
// when one is missing: it skips, unless TESSREL_REQUIRE_PEER_DATA is set to a value other than
// "0" (CI sets it, as it installs the package), in which case the test fails.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tsrl::test::cryptopp {

// The TestVectors directory: $TESSREL_CRYPTOPP_VECTORS, else Debian's location.
std::string vectors_dir();

// The TestData directory: $TESSREL_CRYPTOPP_TESTDATA, else Debian's location.
std::string testdata_dir();

// Whether a missing file fails the test instead of skipping it.
bool data_required();

}  // namespace tsrl::test::cryptopp

// Ends the test when `ok` is false (the data `what` names was not read): a skip, or a failure
// where the data is required. Use it in a test body or a fixture's SetUp, where both end the test.
#define TSRL_NEED_CRYPTOPP(ok, what)                                                    \
  switch (0)                                                                            \
  case 0:                                                                               \
  default:                                                                              \
    if (ok) {                                                                           \
    } else if (::tsrl::test::cryptopp::data_required())                                 \
      GTEST_FAIL() << "crypto++ data missing: " << (what)                               \
                   << " (TESSREL_REQUIRE_PEER_DATA is set; install libcrypto++-utils)"; \
    else                                                                                \
      GTEST_SKIP() << "crypto++ data not installed: " << (what)
