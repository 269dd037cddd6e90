// Extension values that are one INTEGER (CRL number, delta CRL indicator, inhibitAnyPolicy) or
// one ENUMERATED named by a table (the CRL entry's reason code).
#include "crypto/x509/v3_methods.h"
#include "internal/o_str.h"
#include "internal/x509v3.h"
#include "tessrel/object_ids.h"

namespace {

using tsrl::v3::item_method;

// Supplies the method records of extensions that hold a single INTEGER or ENUMERATED, with their
// text conversions. The integer records print through i2s_ASN1_INTEGER, and only the
// inhibitAnyPolicy record can also build its value from text, through an adapter that drops the
// context argument. The reason code record carries kCrlReasons as its user data, which
// i2s_ASN1_ENUMERATED_TABLE searches for a name.
ASN1_INTEGER* s2i_asn1_int(X509V3_EXT_METHOD* meth, X509V3_CTX* /*ctx*/, const char* value) {
  return s2i_ASN1_INTEGER(meth, value);
}

// RFC 5280 section 5.3.1; 7 is not used.
constexpr ENUMERATED_NAMES kCrlReasons[] = {
    {0, "Unspecified", "unspecified"},
    {1, "Key Compromise", "keyCompromise"},
    {2, "CA Compromise", "CACompromise"},
    {3, "Affiliation Changed", "affiliationChanged"},
    {4, "Superseded", "superseded"},
    {5, "Cessation Of Operation", "cessationOfOperation"},
    {6, "Certificate Hold", "certificateHold"},
    {8, "Remove From CRL", "removeFromCRL"},
    {9, "Privilege Withdrawn", "privilegeWithdrawn"},
    {10, "AA Compromise", "AACompromise"},
    {-1, nullptr, nullptr},
};

// Display only: no s2i is set, so these records do not build a value from text.
constexpr tsrl::v3::Conversions kIntegerShown = {.i2s = tsrl::v3::i2s<i2s_ASN1_INTEGER>};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_crl_num =
    item_method(NID_crlNumber, 0, ASN1_INTEGER_it, kIntegerShown);
constexpr X509V3_EXT_METHOD tsrl_v3_delta_crl =
    item_method(NID_deltaCRL, 0, ASN1_INTEGER_it, kIntegerShown);
constexpr X509V3_EXT_METHOD tsrl_v3_inhibit_anyp =
    item_method(NID_inhibitAnyPolicy, 0, ASN1_INTEGER_it,
                {.i2s = tsrl::v3::i2s<i2s_ASN1_INTEGER>, .s2i = tsrl::v3::s2i<s2i_asn1_int>});
constexpr X509V3_EXT_METHOD tsrl_v3_crl_reason =
    item_method(NID_CRLReason, 0, ASN1_ENUMERATED_it,
                {.i2s = tsrl::v3::i2s<i2s_ASN1_ENUMERATED_TABLE>}, kCrlReasons);

extern "C" char* i2s_ASN1_ENUMERATED_TABLE(X509V3_EXT_METHOD* method, const ASN1_ENUMERATED* e) {
  const long value = ASN1_ENUMERATED_get(e);
  // The scan ends at the row holding -1, so a table without it would be read past its end. Value 1
  // gives a new copy of "Key Compromise"; 7 has no row and falls through to i2s_ASN1_ENUMERATED.
  for (const auto* row = static_cast<const ENUMERATED_NAMES*>(method->usr_data); row->bitnum != -1;
       ++row)
    if (row->bitnum == value) return TSRL_strdup(row->lname);
  return i2s_ASN1_ENUMERATED(method, e);
}
