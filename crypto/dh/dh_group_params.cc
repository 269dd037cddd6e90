// Diffie-Hellman keys of named groups: construction by group id, the cached group identity, and
// the RFC 5114 domains.
#include "internal/dh.h"
#include "internal/err_raise.h"

namespace {

// A key holding copies of a named group's numbers, with no group identity recorded.
DH* dh_copy_of_group(int uid) {
  const FFC_NAMED_GROUP* group = tsrl_ffc_uid_to_dh_named_group(uid);
  DH* dh = DH_new();
  if (dh == nullptr) return nullptr;
  BIGNUM* p = BN_dup(tsrl_ffc_named_group_get_p(group));
  BIGNUM* q = BN_dup(tsrl_ffc_named_group_get_q(group));
  BIGNUM* g = BN_dup(tsrl_ffc_named_group_get_g(group));
  // Any of the three may be null, which BN_free accepts. None belongs to dh yet, so DH_free would
  // not release them.
  if (p == nullptr || q == nullptr || g == nullptr) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    DH_free(dh);
    return nullptr;
  }
  tsrl_ffc_params_set0_pqg(&dh->params, p, q, g);
  return dh;
}

}  // namespace

// The group is looked up before the key is allocated, so an unknown id fails with nothing to free.
DH* tsrl_dh_new_by_nid_ex(TSRL_LIB_CTX* libctx, int nid) {
  const FFC_NAMED_GROUP* group = tsrl_ffc_uid_to_dh_named_group(nid);
  if (group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DH, DH_R_INVALID_PARAMETER_NID);
  DH* dh = tsrl_dh_new_ex(libctx);
  if (dh == nullptr) return nullptr;
  if (!tsrl_ffc_named_group_set(&dh->params, group)) {
    DH_free(dh);
    return nullptr;
  }
  dh->params.nid = tsrl_ffc_named_group_get_uid(group);
  dh->dirty_cnt++;
  return dh;
}

// Has to run again after p, q or g change. The old identity is cleared first, so a missing p or g,
// or numbers that match no group, leave nid at 0.
void tsrl_dh_cache_named_group(DH* dh) {
  if (dh == nullptr) return;
  dh->params.nid = 0;
  if (dh->params.p == nullptr || dh->params.g == nullptr) return;
  const FFC_NAMED_GROUP* group =
      tsrl_ffc_numbers_to_dh_named_group(dh->params.p, dh->params.q, dh->params.g);
  if (group == nullptr) return;
  // This q is the group's own number, not a duplicate as in dh_copy_of_group, hence the cast; it
  // must not be modified through dh.
  if (dh->params.q == nullptr)
    dh->params.q = const_cast<BIGNUM*>(tsrl_ffc_named_group_get_q(group));
  dh->params.nid = tsrl_ffc_named_group_get_uid(group);
  dh->params.keylength = tsrl_ffc_named_group_get_keylength(group);
  dh->dirty_cnt++;
}

// Only exact sizes match: 2048 gives 1126, while 2047 gives 0, meaning no group.
int tsrl_dh_get_named_group_uid_from_size(int pbits) {
  switch (pbits) {
    case 2048:
      return 1126;
    case 3072:
      return 1127;
    case 4096:
      return 1128;
    case 6144:
      return 1129;
    case 8192:
      return 1130;
    default:
      return 0;
  }
}

extern "C" {

DH* DH_new_by_nid(int nid) { return tsrl_dh_new_by_nid_ex(nullptr, nid); }

DH* DH_get_1024_160(void) { return dh_copy_of_group(1); }
DH* DH_get_2048_224(void) { return dh_copy_of_group(2); }
DH* DH_get_2048_256(void) { return dh_copy_of_group(3); }

}  // extern "C"
