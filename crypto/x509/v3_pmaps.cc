// Policy mappings (RFC 5280 section 4.2.1.5): pairs of issuer-domain and subject-domain policies.
#include <cstddef>

#include "crypto/x509/pcy_local.h"

namespace {

constexpr ASN1_TEMPLATE kMappingFields[] = {
    {0, 0, offsetof(POLICY_MAPPING, issuerDomainPolicy), "issuerDomainPolicy", ASN1_OBJECT_it},
    {0, 0, offsetof(POLICY_MAPPING, subjectDomainPolicy), "subjectDomainPolicy", ASN1_OBJECT_it},
};

constexpr ASN1_TEMPLATE kMappingsTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "POLICY_MAPPINGS",
                                             POLICY_MAPPING_it};

}  // namespace

extern "C" const ASN1_ITEM* POLICY_MAPPING_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kMappingFields, 2, nullptr,
      sizeof(POLICY_MAPPING), "POLICY_MAPPING"};
  return &kItem;
}

extern "C" const ASN1_ITEM* POLICY_MAPPINGS_it(void) {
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
