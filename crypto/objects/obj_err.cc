// The reason texts of the object library.
#include "internal/err.h"
#include "internal/objects.h"
#include "tessrel/err.h"

namespace {

// Supplies the readable reasons for object errors and registers them with the error library; the
// zero entry ends the list.
constexpr ERR_STRING_DATA kObjReasons[] = {
    {ERR_PACK(ERR_LIB_OBJ, 0, OBJ_R_OID_EXISTS), "oid exists"},
    {ERR_PACK(ERR_LIB_OBJ, 0, OBJ_R_UNKNOWN_NID), "unknown nid"},
    {ERR_PACK(ERR_LIB_OBJ, 0, OBJ_R_UNKNOWN_OBJECT_NAME), "unknown object name"},
    {0, nullptr},
};

}  // namespace

int tsrl_err_load_OBJ_strings() {
  // The first entry stands for the whole table: if its text is already known, loading is skipped.
  if (ERR_reason_error_string(kObjReasons[0].error) == nullptr) ERR_load_strings_const(kObjReasons);
  return 1;
}

extern "C" int ERR_load_OBJ_strings(void) { return tsrl_err_load_OBJ_strings(); }
