// The core's object-identifier services for providers: creating identifiers and registering
// signature triples by name.
#include "internal/objects.h"
#include "tessrel/core.h"

int tsrl_core_obj_add_sigid(const TSRL_CORE_HANDLE*, const char* sign_name, const char* digest_name,
                            const char* pkey_name) {
  const int sign_nid = OBJ_txt2nid(sign_name);
  int digest_nid = NID_undef;
  if (digest_name != nullptr && digest_name[0] != '\0' &&
      (digest_nid = OBJ_txt2nid(digest_name)) == NID_undef)
    return 0;
  if (sign_nid == NID_undef) return 0;
  // Already registered: the pair it has is the answer, whatever the key type's name gives.
  if (OBJ_find_sigid_algs(sign_nid, nullptr, nullptr)) return 1;
  const int pkey_nid = OBJ_txt2nid(pkey_name);
  if (pkey_nid == NID_undef) return 0;
  return OBJ_add_sigid(sign_nid, digest_nid, pkey_nid);
}

int tsrl_core_obj_create(const TSRL_CORE_HANDLE*, const char* oid, const char* sn, const char* ln) {
  if (OBJ_txt2nid(oid) != NID_undef) return 1;
  return OBJ_create(oid, sn, ln) != NID_undef;
}
