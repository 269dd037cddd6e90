// Policy mappings (RFC 5280 section 4.2.1.5): pairs of issuer-domain and subject-domain policies.
#include <cstddef>
#include <utility>

#include "crypto/x509/pcy_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// Converts policy mappings between name/value lists and a stack of POLICY_MAPPING, and supplies
// the ASN.1 tables for the pair and for the list. In an entry the name is the issuer-domain policy
// and the value the subject-domain policy, in both directions. tsrl_v3_policy_mappings binds the
// two conversions to NID_policyMappings.
constexpr ASN1_TEMPLATE kMappingFields[] = {
    {0, 0, offsetof(POLICY_MAPPING, issuerDomainPolicy), "issuerDomainPolicy", ASN1_OBJECT_it},
    {0, 0, offsetof(POLICY_MAPPING, subjectDomainPolicy), "subjectDomainPolicy", ASN1_OBJECT_it},
};

// Offset 0 because the value is the stack itself, not a field within a structure.
constexpr ASN1_TEMPLATE kMappingsTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "POLICY_MAPPINGS",
                                             POLICY_MAPPING_it};

// Frees the mappings as well as the stack that holds them.
void free_mappings(TESSREL_STACK* maps) {
  TESSREL_sk_pop_free(maps, [](void* m) { POLICY_MAPPING_free(static_cast<POLICY_MAPPING*>(m)); });
}

TESSREL_STACK* i2v_POLICY_MAPPINGS(const X509V3_EXT_METHOD* /*method*/, POLICY_MAPPINGS* maps,
                                   TESSREL_STACK* ext_list) {
  for (int i = 0; i < TESSREL_sk_num(maps); ++i) {
    const auto* map = static_cast<const POLICY_MAPPING*>(TESSREL_sk_value(maps, i));
    // OBJ_obj2txt cuts longer text to fit, leaving at most 79 characters and the closing 0.
    char issuer[80];
    char subject[80];
    OBJ_obj2txt(issuer, sizeof(issuer), map->issuerDomainPolicy, 0);
    OBJ_obj2txt(subject, sizeof(subject), map->subjectDomainPolicy, 0);
    if (!X509V3_add_value(issuer, subject, &ext_list)) return nullptr;
  }
  return ext_list;
}

POLICY_MAPPINGS* v2i_POLICY_MAPPINGS(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                     TESSREL_STACK* nval) {
  POLICY_MAPPINGS* maps = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(nval));
  if (maps == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  // Frees the stack and the mappings pushed so far on every error return; the exchange at the end
  // leaves it null to free.
  auto release = tsrl::scope_exit([&maps] { free_mappings(maps); });
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(nval, i));
    if (val->name == nullptr || val->value == nullptr)
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER, "%s",
                            val->name != nullptr ? val->name : "");
    // Both sides are parsed before either is tested, so one may be valid when the other fails.
    // That is why the error path frees both.
    ASN1_OBJECT* issuer = OBJ_txt2obj(val->name, 0);
    ASN1_OBJECT* subject = OBJ_txt2obj(val->value, 0);
    if (issuer == nullptr || subject == nullptr) {
      ASN1_OBJECT_free(issuer);
      ASN1_OBJECT_free(subject);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER, "%s",
                            val->name);
    }
    POLICY_MAPPING* map = POLICY_MAPPING_new();
    if (map == nullptr) {
      ASN1_OBJECT_free(issuer);
      ASN1_OBJECT_free(subject);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
    // A new mapping already has an object in each required field; these are freed before the
    // parsed ones take their place.
    ASN1_OBJECT_free(map->issuerDomainPolicy);
    ASN1_OBJECT_free(map->subjectDomainPolicy);
    map->issuerDomainPolicy = issuer;
    map->subjectDomainPolicy = subject;
    // Until the push succeeds the guard on maps does not reach this mapping. It owns issuer and
    // subject by now, so freeing it releases them too.
    if (!TESSREL_sk_push(maps, map)) {
      POLICY_MAPPING_free(map);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  return std::exchange(maps, nullptr);
}

}  // namespace

extern "C" const ASN1_ITEM* POLICY_MAPPING_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kMappingFields, 2, nullptr,
      sizeof(POLICY_MAPPING), "POLICY_MAPPING"};
  return &kItem;
}

extern "C" const ASN1_ITEM* POLICY_MAPPINGS_it(void) {
  // The list has no structure of its own: the item just points to the one SEQUENCE OF template, so
  // its field count and size are 0.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kMappingsTemplate, 0, nullptr, 0,
                                      "POLICY_MAPPINGS"};
  return &kItem;
}

extern "C" POLICY_MAPPING* POLICY_MAPPING_new(void) {
  return reinterpret_cast<POLICY_MAPPING*>(ASN1_item_new(POLICY_MAPPING_it()));
}

extern "C" void POLICY_MAPPING_free(POLICY_MAPPING* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), POLICY_MAPPING_it());
}

constexpr X509V3_EXT_METHOD tsrl_v3_policy_mappings = tsrl::v3::item_method(
    NID_policyMappings, 0, POLICY_MAPPINGS_it,
    {.i2v = tsrl::v3::i2v<i2v_POLICY_MAPPINGS>, .v2i = tsrl::v3::v2i<v2i_POLICY_MAPPINGS>});
