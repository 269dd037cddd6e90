// The reason texts of the RSA library, from its data file in crypto/err/reasons.
#include "crypto/err/err_local.h"
#include "internal/err.h"
#include "tessrel/err.h"
#include "tessrel/rsa.h"

namespace {

constexpr tsrl::err::ReasonRow kRsaRows[] = {
#include "reasons/rsa.inc"
};
constexpr auto kRsaReasons = tsrl::err::reason_table(ERR_LIB_RSA, kRsaRows);

}  // namespace

int tsrl_err_load_RSA_strings() {
  if (ERR_reason_error_string(kRsaReasons[0].error) == nullptr)
    ERR_load_strings_const(kRsaReasons.data());
  return 1;
}

extern "C" int ERR_load_RSA_strings(void) { return tsrl_err_load_RSA_strings(); }
