// The object store library's reason table, registered the first time the store is used.
#include "crypto/err/err_local.h"
#include "internal/err.h"
#include "internal/store.h"

namespace {

using tsrl::err::reason_table;
using tsrl::err::ReasonRow;

constexpr ReasonRow kStoreRows[] = {
#include "reasons/store.inc"
};
constexpr auto kStoreStrings = reason_table(ERR_LIB_TSRL_STORE, kStoreRows);

}  // namespace

int tsrl_err_load_TSRL_STORE_strings() {
  if (ERR_reason_error_string(kStoreStrings[0].error) == nullptr)
    ERR_load_strings_const(kStoreStrings.data());
  return 1;
}

extern "C" int ERR_load_TSRL_STORE_strings() { return tsrl_err_load_TSRL_STORE_strings(); }
