// The private key usage period: two optional GeneralizedTimes, printed on one line.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/object_ids.h"

namespace {

// Gives the ASN.1 table for PKEY_USAGE_PERIOD and prints the structure; the method table sets only
// a print function, with none for building from text.
constexpr ASN1_TEMPLATE kPkupFields[] = {
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(PKEY_USAGE_PERIOD, notBefore),
     "notBefore", ASN1_GENERALIZEDTIME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(PKEY_USAGE_PERIOD, notAfter), "notAfter",
     ASN1_GENERALIZEDTIME_it},
};

// With both times set the line reads "Not Before: ..., Not After: ...". With one it has just that
// part, and with neither only the indent is written. No newline is added.
int i2r_PKEY_USAGE_PERIOD(X509V3_EXT_METHOD* /*method*/, PKEY_USAGE_PERIOD* usage, BIO* out,
                          int indent) {
  BIO_printf(out, "%*s", indent, "");
  if (usage->notBefore != nullptr) {
    BIO_puts(out, "Not Before: ");
    ASN1_GENERALIZEDTIME_print(out, usage->notBefore);
    // The comma depends on both times, so a lone notBefore leaves no trailing separator.
    if (usage->notAfter != nullptr) BIO_puts(out, ", ");
  }
  if (usage->notAfter != nullptr) {
    BIO_puts(out, "Not After: ");
    ASN1_GENERALIZEDTIME_print(out, usage->notAfter);
  }
  return 1;
}

}  // namespace

extern "C" const ASN1_ITEM* PKEY_USAGE_PERIOD_it(void) {
  // The 2 matches the entries in kPkupFields, whose tags 0 and 1 distinguish two fields of the
  // same type.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,       V_ASN1_SEQUENCE,    kPkupFields, 2, nullptr,
      sizeof(PKEY_USAGE_PERIOD), "PKEY_USAGE_PERIOD"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(PKEY_USAGE_PERIOD)

constexpr X509V3_EXT_METHOD tsrl_v3_pkey_usage_period =
    tsrl::v3::item_method(NID_privateKeyUsagePeriod, 0, PKEY_USAGE_PERIOD_it,
                          {.i2r = tsrl::v3::i2r<i2r_PKEY_USAGE_PERIOD>});
