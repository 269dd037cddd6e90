// The generator's precomputation record, shared by reference count between copies of a group.
#include <atomic>

#include "crypto/ec/ec_local.h"
#include "internal/mem.h"

extern "C" {

EC_PRE_COMP* EC_ec_pre_comp_dup(EC_PRE_COMP* pre) {
  if (pre != nullptr) std::atomic_ref<int>(pre->references).fetch_add(1);
  return pre;
}

void EC_ec_pre_comp_free(EC_PRE_COMP* pre) {
  if (pre == nullptr) return;
  if (std::atomic_ref<int>(pre->references).fetch_sub(1) != 1) return;
  if (pre->points != nullptr) {
    for (EC_POINT** p = pre->points; *p != nullptr; ++p) EC_POINT_free(*p);
    TSRL_free(pre->points);
  }
  TSRL_free(pre);
}

void EC_pre_comp_free(EC_GROUP* group) {
  if (group->pre_comp_type == kPctEc) EC_ec_pre_comp_free(group->pre_comp);
  group->pre_comp = nullptr;
}

}  // extern "C"
