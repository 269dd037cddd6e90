// Validity ::= SEQUENCE { notBefore Time, notAfter Time } (RFC 5280 section 4.1.2.5).
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/x509.h"

namespace {

// Maps both ends of a validity period to ASN1_TIME, so either may be a UTCTime or a
// GeneralizedTime. Nothing here checks that notBefore comes before notAfter.
constexpr ASN1_TEMPLATE kValFields[] = {
    {0, 0, offsetof(X509_VAL, notBefore), "notBefore", ASN1_TIME_it},
    {0, 0, offsetof(X509_VAL, notAfter), "notAfter", ASN1_TIME_it},
};

}  // namespace

extern "C" const ASN1_ITEM* X509_VAL_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kValFields, 2, nullptr,
                                      sizeof(X509_VAL),    "X509_VAL"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(X509_VAL)
