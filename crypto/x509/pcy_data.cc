// Policy data: one policy of a certificate (or one the tree makes for itself) with its
// qualifiers and the subject-domain policies it maps to.
#include "crypto/x509/pcy_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Creates, orders and frees the policy records that the certificate cache keeps sorted by policy
// identifier. A record owns its identifier and its list of expected policies; it owns its
// qualifiers too unless kPolicyDataSharedQualifiers is set.
void free_object(void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); }
void free_qualifier(void* q) { POLICYQUALINFO_free(static_cast<POLICYQUALINFO*>(q)); }

}  // namespace

int tsrl_policy_data_cmp(const void* a, const void* b) {
  // The arguments point to stack slots, not to records, hence the extra dereference.
  const auto* da = *static_cast<const X509_POLICY_DATA* const*>(a);
  const auto* db = *static_cast<const X509_POLICY_DATA* const*>(b);
  return OBJ_cmp(da->valid_policy, db->valid_policy);
}

void tsrl_policy_data_free(X509_POLICY_DATA* data) {
  if (data == nullptr) return;
  ASN1_OBJECT_free(data->valid_policy);
  // Shared qualifiers belong to another record, such as the cache's anyPolicy; freeing them here
  // would free them twice.
  if ((data->flags & kPolicyDataSharedQualifiers) == 0)
    TESSREL_sk_pop_free(data->qualifier_set, free_qualifier);
  TESSREL_sk_pop_free(data->expected_policy_set, free_object);
  TSRL_free(data);
}

X509_POLICY_DATA* tsrl_policy_data_new(POLICYINFO* policy, const ASN1_OBJECT* cid, int crit) {
  if (policy == nullptr && cid == nullptr) return nullptr;
  ASN1_OBJECT* id = nullptr;
  if (cid != nullptr && (id = OBJ_dup(cid)) == nullptr) return nullptr;
  auto* ret = static_cast<X509_POLICY_DATA*>(TSRL_zalloc(sizeof(X509_POLICY_DATA)));
  if (ret != nullptr) ret->expected_policy_set = TESSREL_sk_new_null();
  if (ret == nullptr || ret->expected_policy_set == nullptr) {
    // Nothing has been moved out of policy yet, so it is still intact for the caller after a
    // failure.
    TSRL_free(ret);
    ASN1_OBJECT_free(id);
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  if (crit) ret->flags = kPolicyDataCritical;
  if (id != nullptr) {
    ret->valid_policy = id;
  } else {
    // The identifier and qualifiers are moved, and the source pointers cleared, so freeing policy
    // later leaves them alone. A given cid is copied and takes precedence.
    ret->valid_policy = policy->policyid;
    policy->policyid = nullptr;
  }
  if (policy != nullptr) {
    ret->qualifier_set = policy->qualifiers;
    policy->qualifiers = nullptr;
  }
  return ret;
}
