// Authority and subject information access (RFC 5280 sections 4.2.2.1 and 4.2.2.2): the access
// description and the SEQUENCE OF it both extensions hold.
#include <cstddef>

#include "internal/asn1.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

constexpr ASN1_TEMPLATE kAccessFields[] = {
    {0, 0, offsetof(ACCESS_DESCRIPTION, method), "method", ASN1_OBJECT_it},
    {0, 0, offsetof(ACCESS_DESCRIPTION, location), "location", GENERAL_NAME_it},
};

constexpr ASN1_TEMPLATE kInfoAccessTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "AuthorityInfoAccess",
                                               ACCESS_DESCRIPTION_it};

}  // namespace

extern "C" const ASN1_ITEM* ACCESS_DESCRIPTION_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,        V_ASN1_SEQUENCE,     kAccessFields, 2, nullptr,
      sizeof(ACCESS_DESCRIPTION), "ACCESS_DESCRIPTION"};
  return &kItem;
}

extern "C" const ASN1_ITEM* AUTHORITY_INFO_ACCESS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kInfoAccessTemplate, 0, nullptr, 0, "AUTHORITY_INFO_ACCESS"};
  return &kItem;
}

extern "C" ACCESS_DESCRIPTION* ACCESS_DESCRIPTION_new(void) {
  return reinterpret_cast<ACCESS_DESCRIPTION*>(ASN1_item_new(ACCESS_DESCRIPTION_it()));
}

extern "C" void ACCESS_DESCRIPTION_free(ACCESS_DESCRIPTION* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), ACCESS_DESCRIPTION_it());
}

extern "C" ACCESS_DESCRIPTION* d2i_ACCESS_DESCRIPTION(ACCESS_DESCRIPTION** a,
                                                      const unsigned char** in, long len) {
  return reinterpret_cast<ACCESS_DESCRIPTION*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, ACCESS_DESCRIPTION_it()));
}

extern "C" int i2d_ACCESS_DESCRIPTION(const ACCESS_DESCRIPTION* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, ACCESS_DESCRIPTION_it());
}

extern "C" AUTHORITY_INFO_ACCESS* AUTHORITY_INFO_ACCESS_new(void) {
  return reinterpret_cast<AUTHORITY_INFO_ACCESS*>(ASN1_item_new(AUTHORITY_INFO_ACCESS_it()));
}

extern "C" void AUTHORITY_INFO_ACCESS_free(AUTHORITY_INFO_ACCESS* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), AUTHORITY_INFO_ACCESS_it());
}

extern "C" AUTHORITY_INFO_ACCESS* d2i_AUTHORITY_INFO_ACCESS(AUTHORITY_INFO_ACCESS** a,
                                                            const unsigned char** in, long len) {
  return reinterpret_cast<AUTHORITY_INFO_ACCESS*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, AUTHORITY_INFO_ACCESS_it()));
}

extern "C" int i2d_AUTHORITY_INFO_ACCESS(const AUTHORITY_INFO_ACCESS* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, AUTHORITY_INFO_ACCESS_it());
}

extern "C" int i2a_ACCESS_DESCRIPTION(BIO* bp, const ACCESS_DESCRIPTION* a) {
  (void)i2a_ASN1_OBJECT(bp, a->method);
  return 2;
}
