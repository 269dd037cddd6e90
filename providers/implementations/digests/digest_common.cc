// What every provider digest reports about itself: block size, output size and the two flags.
#include "internal/err_raise.h"
#include "internal/prov_digests.h"
#include "tessrel/params.h"

namespace {

// The keys offered to callers; they must stay in step with those looked up in
// tsrl_digest_default_get_params.
constexpr TSRL_PARAM kGettable[] = {
    {"blocksize", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, 0},
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, 0},
    {"xof", TSRL_PARAM_INTEGER, nullptr, 4, 0},
    {"algid-absent", TSRL_PARAM_INTEGER, nullptr, 4, 0},
    {nullptr, 0, nullptr, 0, 0},
};

}  // namespace

// Fills only the entries the caller's list contains; absent keys are skipped. The chain stops at
// the first setter that fails, so entries before it may already be written.
int tsrl_digest_default_get_params(TSRL_PARAM params[], size_t blksz, size_t paramsz,
                                   unsigned long flags) {
  // Reassigned by each lookup in the chain; the && keeps a setter from seeing a null entry.
  TSRL_PARAM* p;
  if (((p = TSRL_PARAM_locate(params, "blocksize")) != nullptr &&
       !TSRL_PARAM_set_size_t(p, blksz)) ||
      ((p = TSRL_PARAM_locate(params, "size")) != nullptr && !TSRL_PARAM_set_size_t(p, paramsz)) ||
      ((p = TSRL_PARAM_locate(params, "xof")) != nullptr &&
       !TSRL_PARAM_set_int(p, (flags & TSRL_DIGEST_FLAG_XOF) != 0)) ||
      ((p = TSRL_PARAM_locate(params, "algid-absent")) != nullptr &&
       !TSRL_PARAM_set_int(p, (flags & TSRL_DIGEST_FLAG_ALGID_ABSENT) != 0)))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return 1;
}

const TSRL_PARAM* tsrl_digest_default_gettable_params(void*) { return kGettable; }
