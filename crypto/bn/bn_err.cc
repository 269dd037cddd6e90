// The reason texts of the big-number library, from its data file in crypto/err/reasons.
#include "crypto/err/err_local.h"
#include "internal/bn.h"
#include "internal/err.h"
#include "tessrel/err.h"

namespace {

constexpr tsrl::err::ReasonRow kBnRows[] = {
#include "reasons/bn.inc"
};
constexpr auto kBnReasons = tsrl::err::reason_table(ERR_LIB_BN, kBnRows);

}  // namespace

int tsrl_err_load_BN_strings() {
  if (ERR_reason_error_string(kBnReasons[0].error) == nullptr)
    ERR_load_strings_const(kBnReasons.data());
  return 1;
}

extern "C" int ERR_load_BN_strings(void) { return tsrl_err_load_BN_strings(); }
