// Policy constraints (RFC 5280 section 4.2.1.11): the skip counts before an explicit policy is
// required and before policy mapping is inhibited.
#include <cstddef>

#include "crypto/x509/pcy_local.h"

namespace {

constexpr uint32_t kImplicitOpt = ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL;

constexpr ASN1_TEMPLATE kConstraintsFields[] = {
    {kImplicitOpt, 0, offsetof(POLICY_CONSTRAINTS, requireExplicitPolicy), "requireExplicitPolicy",
     ASN1_INTEGER_it},
    {kImplicitOpt, 1, offsetof(POLICY_CONSTRAINTS, inhibitPolicyMapping), "inhibitPolicyMapping",
     ASN1_INTEGER_it},
};

}  // namespace

extern "C" const ASN1_ITEM* POLICY_CONSTRAINTS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,        V_ASN1_SEQUENCE,     kConstraintsFields, 2, nullptr,
      sizeof(POLICY_CONSTRAINTS), "POLICY_CONSTRAINTS"};
  return &kItem;
}

extern "C" POLICY_CONSTRAINTS* POLICY_CONSTRAINTS_new(void) {
  return reinterpret_cast<POLICY_CONSTRAINTS*>(ASN1_item_new(POLICY_CONSTRAINTS_it()));
}

extern "C" void POLICY_CONSTRAINTS_free(POLICY_CONSTRAINTS* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), POLICY_CONSTRAINTS_it());
}
