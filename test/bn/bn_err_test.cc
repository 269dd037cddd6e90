// The reason texts of library 3.
#include "bn_test_support.h"
#include "internal/err.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnErr = OpenerTest;

// Loads the texts first, since the lookups below depend on them, then checks nine of them word for
// word and the whole reason range for presence.
TEST_F(BnErr, LoaderRegistersEveryReasonOnce) {
  EXPECT_EQ(tsrl_err_load_BN_strings(), 1);
  EXPECT_EQ(tsrl_err_load_BN_strings(), 1);  // the first row is found: nothing registered again
  struct Row {
    int reason;
    const char* text;
  };
  const Row rows[] = {
      {BN_R_ARG2_LT_ARG3, "arg2 lt arg3"},
      {BN_R_BAD_RECIPROCAL, "bad reciprocal"},
      {BN_R_CALLED_WITH_EVEN_MODULUS, "called with even modulus"},
      {BN_R_DIV_BY_ZERO, "div by zero"},
      {BN_R_EXPAND_ON_STATIC_BIGNUM_DATA, "expand on static bignum data"},
      {BN_R_TOO_MANY_TEMPORARY_VARIABLES, "too many temporary variables"},
      {BN_R_BIGNUM_TOO_LONG, "bignum too long"},
      {BN_R_INVALID_SHIFT, "invalid shift"},
      {BN_R_NO_PRIME_CANDIDATE, "no prime candidate"},
  };
  for (const Row& r : rows) {
    // The function field is packed as 0, so the text must be found from the library and the reason
    // alone.
    const char* s = ERR_reason_error_string(ERR_PACK(ERR_LIB_BN, 0, r.reason));
    ASSERT_NE(s, nullptr) << r.reason;
    EXPECT_STREQ(s, r.text);
  }
  // The range 100 to 121 is inclusive and holds 22 codes, so a count of 22 means there is no gap;
  // reason 122 then pins the upper end.
  int count = 0;
  for (int reason = 100; reason <= 121; ++reason)
    count += ERR_reason_error_string(ERR_PACK(ERR_LIB_BN, 0, reason)) != nullptr;
  EXPECT_EQ(count, 22);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BN, 0, 122)), nullptr);
}

}  // namespace
}  // namespace tsrl::test::bn
