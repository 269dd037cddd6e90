// Policy constraints (RFC 5280 section 4.2.1.11): the skip counts before an explicit policy is
// required and before policy mapping is inhibited.
#include <cstddef>
#include <cstring>
#include <utility>

#include "crypto/x509/pcy_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

// Converts policy constraints between name/value lists and a POLICY_CONSTRAINTS, and supplies the
// structure's ASN.1 table. v2i_POLICY_CONSTRAINTS builds the structure from configuration entries
// and i2v_POLICY_CONSTRAINTS lists it again, both with null standing for an absent count.
// tsrl_v3_policy_constraints binds the two to NID_policyConstraints.
constexpr uint32_t kImplicitOpt = ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL;

// Both fields are optional INTEGERs, so the context tags 0 and 1 are what tells them apart when
// just one is encoded.
constexpr ASN1_TEMPLATE kConstraintsFields[] = {
    {kImplicitOpt, 0, offsetof(POLICY_CONSTRAINTS, requireExplicitPolicy), "requireExplicitPolicy",
     ASN1_INTEGER_it},
    {kImplicitOpt, 1, offsetof(POLICY_CONSTRAINTS, inhibitPolicyMapping), "inhibitPolicyMapping",
     ASN1_INTEGER_it},
};

// The list is passed on by address, so the helper can replace the pointer, and the updated one is
// returned. With neither field set the caller's list comes back unchanged.
TESSREL_STACK* i2v_POLICY_CONSTRAINTS(const X509V3_EXT_METHOD* /*method*/,
                                      POLICY_CONSTRAINTS* pcons, TESSREL_STACK* extlist) {
  if (pcons->requireExplicitPolicy != nullptr &&
      !X509V3_add_value_int("Require Explicit Policy", pcons->requireExplicitPolicy, &extlist))
    return nullptr;
  if (pcons->inhibitPolicyMapping != nullptr &&
      !X509V3_add_value_int("Inhibit Policy Mapping", pcons->inhibitPolicyMapping, &extlist))
    return nullptr;
  return extlist;
}

POLICY_CONSTRAINTS* v2i_POLICY_CONSTRAINTS(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                           TESSREL_STACK* values) {
  POLICY_CONSTRAINTS* pcons = POLICY_CONSTRAINTS_new();
  if (pcons == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // Captures pcons by reference, so the guard frees whatever the pointer holds on leaving: the
  // structure on an error, nothing once it has been handed over.
  auto release = tsrl::scope_exit([&pcons] { POLICY_CONSTRAINTS_free(pcons); });
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    if (std::strcmp(val->name, "requireExplicitPolicy") == 0) {
      if (!X509V3_get_value_int(val, &pcons->requireExplicitPolicy)) return nullptr;
    } else if (std::strcmp(val->name, "inhibitPolicyMapping") == 0) {
      if (!X509V3_get_value_int(val, &pcons->inhibitPolicyMapping)) return nullptr;
    } else {
      // An unknown name fails the whole extension, and the name goes into the error data.
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NAME, "%s", val->name);
    }
  }
  // Reached with both fields null when values is empty; an extension that constrains nothing is
  // refused.
  if (pcons->inhibitPolicyMapping == nullptr && pcons->requireExplicitPolicy == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_ILLEGAL_EMPTY_EXTENSION);
  // The exchange sets pcons to null before the guard runs, so the caller receives a structure that
  // is not freed.
  return std::exchange(pcons, nullptr);
}

}  // namespace

extern "C" const ASN1_ITEM* POLICY_CONSTRAINTS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,        V_ASN1_SEQUENCE,     kConstraintsFields, 2, nullptr,
      sizeof(POLICY_CONSTRAINTS), "POLICY_CONSTRAINTS"};
  return &kItem;
}

extern "C" POLICY_CONSTRAINTS* POLICY_CONSTRAINTS_new(void) {
  // The item table drives the allocation, so both optional counts start out null, which the test
  // for an empty extension relies on.
  return reinterpret_cast<POLICY_CONSTRAINTS*>(ASN1_item_new(POLICY_CONSTRAINTS_it()));
}

extern "C" void POLICY_CONSTRAINTS_free(POLICY_CONSTRAINTS* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), POLICY_CONSTRAINTS_it());
}

constexpr X509V3_EXT_METHOD tsrl_v3_policy_constraints = tsrl::v3::item_method(
    NID_policyConstraints, 0, POLICY_CONSTRAINTS_it,
    {.i2v = tsrl::v3::i2v<i2v_POLICY_CONSTRAINTS>, .v2i = tsrl::v3::v2i<v2i_POLICY_CONSTRAINTS>});
