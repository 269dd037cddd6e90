// The parameters every built-in provider answers; only the name differs between them.
#include "internal/builtin_providers.h"
#include "tessrel/params.h"

namespace {

// Describes and answers the provider-level parameters: the descriptor table tells a caller which
// keys exist, and the getter fills those that the caller's own array asks for. The table ends at
// the row with a null key.
constexpr TSRL_PARAM kGettableParams[] = {
    {"name", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {"version", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {"buildinfo", TSRL_PARAM_UTF8_PTR, nullptr, 0, 0},
    {"status", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};

}  // namespace

const TSRL_PARAM* tsrl_prov_builtin_gettable_params() { return kGettableParams; }

// A key missing from params is skipped, so an empty request succeeds. The first setter that fails
// ends the call with 0, and values written before it stay.
int tsrl_prov_builtin_get_params(TSRL_PARAM params[], const char* name) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "name")) != nullptr && !TSRL_PARAM_set_utf8_ptr(p, name))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "version")) != nullptr && !TSRL_PARAM_set_utf8_ptr(p, "3.4.0"))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "buildinfo")) != nullptr &&
      !TSRL_PARAM_set_utf8_ptr(p, "3.4.0"))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "status")) != nullptr &&
      !TSRL_PARAM_set_int(p, tsrl_prov_is_running()))
    return 0;
  return 1;
}
