// The progress record of key and parameter generation: each report of the prime generator goes
// to the caller's callback as typed parameters.
#include "internal/keymgmts.h"
#include "tessrel/params.h"

namespace {

int progress_translate(int potential, int iteration, BN_GENCB* cb) {
  auto* progress = static_cast<PROV_GEN_PROGRESS*>(BN_GENCB_get_arg(cb));
  if (progress->cb == nullptr) return 1;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("potential", &potential),
                         TSRL_PARAM_construct_int("iteration", &iteration),
                         TSRL_PARAM_construct_end()};
  return progress->cb(params, progress->cbarg);
}

}  // namespace

BN_GENCB* tsrl_prov_gencb_new(PROV_GEN_PROGRESS* progress) {
  BN_GENCB* gencb = BN_GENCB_new();
  if (gencb != nullptr) BN_GENCB_set(gencb, progress_translate, progress);
  return gencb;
}
