// The method records of the distribution-point extensions (CRL distribution points, freshest
// CRL, issuing distribution point) and their printed forms, with the reason-flag names.
#include "crypto/x509/v3_methods.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"

namespace {

// ReasonFlags (RFC 5280 section 4.2.1.13): bit number, printed name, configuration name.
constexpr BIT_STRING_BITNAME kReasonFlags[] = {
    {0, "Unused", "unused"},
    {1, "Key Compromise", "keyCompromise"},
    {2, "CA Compromise", "CACompromise"},
    {3, "Affiliation Changed", "affiliationChanged"},
    {4, "Superseded", "superseded"},
    {5, "Cessation Of Operation", "cessationOfOperation"},
    {6, "Certificate Hold", "certificateHold"},
    {7, "Privilege Withdrawn", "privilegeWithdrawn"},
    {8, "AA Compromise", "AACompromise"},
    {-1, nullptr, nullptr},
};

// The one-line form of a relative name.
constexpr unsigned long kOneLine = 0x82031FUL;

int print_dp_name(BIO* out, const DIST_POINT_NAME* dpn, int indent) {
  if (dpn->type == 0) {
    BIO_printf(out, "%*sFull Name:\n", indent, "");
    TSRL_GENERAL_NAMES_print(out, dpn->name.fullname, indent);
    BIO_puts(out, "\n");
    return 1;
  }
  X509_NAME* ntmp = X509_NAME_new();
  if (ntmp == nullptr) return 0;
  BIO_printf(out, "%*sRelative Name:\n%*s", indent, "", indent + 2, "");
  for (int i = 0; i < TESSREL_sk_num(dpn->name.relativename); ++i)
    (void)X509_NAME_add_entry(
        ntmp, static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(dpn->name.relativename, i)), -1,
        i == 0 ? 0 : -1);
  X509_NAME_print_ex(out, ntmp, 0, kOneLine);
  BIO_puts(out, "\n");
  X509_NAME_free(ntmp);
  return 1;
}

void print_reasons(BIO* out, const char* title, const ASN1_BIT_STRING* rflags, int indent) {
  bool first = true;
  BIO_printf(out, "%*s%s:\n%*s", indent, "", title, indent + 2, "");
  for (const BIT_STRING_BITNAME* pbn = kReasonFlags; pbn->lname != nullptr; ++pbn) {
    if (!ASN1_BIT_STRING_get_bit(rflags, pbn->bitnum)) continue;
    if (!first) BIO_puts(out, ", ");
    first = false;
    BIO_puts(out, pbn->lname);
  }
  BIO_puts(out, first ? "<EMPTY>\n" : "\n");
}

int i2r_crldp(const X509V3_EXT_METHOD*, void* value, BIO* out, int indent) {
  const auto* crld = static_cast<const CRL_DIST_POINTS*>(value);
  for (int i = 0; i < TESSREL_sk_num(crld); ++i) {
    if (i > 0) BIO_puts(out, "\n");
    const auto* point = static_cast<const DIST_POINT*>(TESSREL_sk_value(crld, i));
    if (point->distpoint != nullptr) (void)print_dp_name(out, point->distpoint, indent);
    if (point->reasons != nullptr) print_reasons(out, "Reasons", point->reasons, indent);
    if (point->CRLissuer != nullptr) {
      BIO_printf(out, "%*sCRL Issuer:\n", indent, "");
      TSRL_GENERAL_NAMES_print(out, point->CRLissuer, indent);
    }
  }
  return 1;
}

int i2r_idp(const X509V3_EXT_METHOD*, void* value, BIO* out, int indent) {
  const auto* idp = static_cast<const ISSUING_DIST_POINT*>(value);
  if (idp->distpoint != nullptr) (void)print_dp_name(out, idp->distpoint, indent);
  if (idp->onlyuser > 0) BIO_printf(out, "%*sOnly User Certificates\n", indent, "");
  if (idp->onlyCA > 0) BIO_printf(out, "%*sOnly CA Certificates\n", indent, "");
  if (idp->indirectCRL > 0) BIO_printf(out, "%*sIndirect CRL\n", indent, "");
  if (idp->onlysomereasons != nullptr)
    print_reasons(out, "Only Some Reasons", idp->onlysomereasons, indent);
  if (idp->onlyattr > 0) BIO_printf(out, "%*sOnly Attribute Certificates\n", indent, "");
  if (idp->distpoint == nullptr && idp->onlyuser <= 0 && idp->onlyCA <= 0 &&
      idp->indirectCRL <= 0 && idp->onlysomereasons == nullptr && idp->onlyattr <= 0)
    BIO_printf(out, "%*s<EMPTY>\n", indent, "");
  return 1;
}

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_crld =
    tsrl::v3::item_method(NID_crlDistributionPoints, 0, CRL_DIST_POINTS_it, {.i2r = i2r_crldp});
constexpr X509V3_EXT_METHOD tsrl_v3_freshest_crl =
    tsrl::v3::item_method(NID_freshestCRL, 0, CRL_DIST_POINTS_it, {.i2r = i2r_crldp});
constexpr X509V3_EXT_METHOD tsrl_v3_idp = tsrl::v3::item_method(
    NID_issuingDistributionPoint, X509V3_EXT_MULTILINE, ISSUING_DIST_POINT_it, {.i2r = i2r_idp});
