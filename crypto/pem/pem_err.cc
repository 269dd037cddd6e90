// The reason texts of the PEM library, from its data file in crypto/err/reasons.
#include "crypto/err/err_local.h"
#include "internal/err.h"
#include "tessrel/err.h"

namespace {

constexpr tsrl::err::ReasonRow kPemRows[] = {
#include "reasons/pem.inc"
};
constexpr auto kPemReasons = tsrl::err::reason_table(ERR_LIB_PEM, kPemRows);

}  // namespace

int tsrl_err_load_PEM_strings() {
  if (ERR_reason_error_string(kPemReasons[0].error) == nullptr)
    ERR_load_strings_const(kPemReasons.data());
  return 1;
}

extern "C" int ERR_load_PEM_strings(void) { return tsrl_err_load_PEM_strings(); }
