// The targeting information of attribute certificates (RFC 5755 section 4.3.2): the servers or
// groups an attribute certificate is meant for, by name or by certificate; its items, printer
// and extension record.
#include <cinttypes>
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "crypto/x509/x509_acert_local.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/ameth.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// Describes the targeting extension to the ASN.1 codec and prints it as text. The value is a list
// of target lists, and each target is a choice of a name, a group or a certificate. The item
// functions wrap the field tables, and the extension record ties the outermost item to
// i2r_TARGETING_INFORMATION. That printer walks the same nesting with a growing indent, and it
// returns 1 even if a printer below it fails.
constexpr ASN1_TEMPLATE kTargetCertFields[] = {
    {0, 0, offsetof(TSRL_TARGET_CERT, targetCertificate), "targetCertificate",
     TSRL_ISSUER_SERIAL_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(TSRL_TARGET_CERT, targetName), "targetName", GENERAL_NAME_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(TSRL_TARGET_CERT, certDigestInfo), "certDigestInfo",
     TSRL_OBJECT_DIGEST_INFO_it},
};

// The position in this table is the value that print_target switches on, and here it equals the
// context tag. The two names are tagged explicitly because GENERAL_NAME is itself a choice and has
// no single tag to replace; the certificate form is a sequence, so an implicit tag works. Items
// are given as functions, which lets them be defined further down.
constexpr ASN1_TEMPLATE kTargetAlternatives[] = {
    {ASN1_TFLG_EXPLICIT, 0, offsetof(TSRL_TARGET, choice.targetName), "choice.targetName",
     GENERAL_NAME_it},
    {ASN1_TFLG_EXPLICIT, 1, offsetof(TSRL_TARGET, choice.targetGroup), "choice.targetGroup",
     GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT, 2, offsetof(TSRL_TARGET, choice.targetCert), "choice.targetCert",
     TSRL_TARGET_CERT_it},
};

// The offset is 0 because the value is the stack itself and not a structure with a field for it.
constexpr ASN1_TEMPLATE kTargetsTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "TSRL_TARGETS",
                                            TSRL_TARGET_it};
constexpr ASN1_TEMPLATE kTargetingTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0,
                                              "TSRL_TARGETING_INFORMATION", TSRL_TARGETS_it};

// Digested object types (RFC 5755 section 4.2.1.2).
constexpr const char* kDigestTypes[] = {"Public Key", "Public Key Certificate", "Other"};

int print_digest_info(BIO* out, const TSRL_OBJECT_DIGEST_INFO* odi, int indent) {
  if (odi == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  int64_t type = 0;
  if (ASN1_ENUMERATED_get_int64(&type, &odi->digestedObjectType) != 1) return 0;
  // The range is checked before the names are indexed: 1 prints "Public Key Certificate", while 7
  // prints no type line and the rest still follows.
  if (type >= 0 && type <= 2 &&
      BIO_printf(out, "%*sDigest Type: %s\n", indent, "", kDigestTypes[type]) <= 0)
    return 0;
  if (odi->otherObjectTypeID != nullptr &&
      (BIO_printf(out, "%*sDigest Type Identifier: ", indent, "") <= 0 ||
       i2a_ASN1_OBJECT(out, odi->otherObjectTypeID) <= 0 || BIO_puts(out, "\n") <= 0))
    return 0;
  if (BIO_printf(out, "%*sSignature Algorithm: ", indent, "") <= 0 ||
      i2a_ASN1_OBJECT(out, odi->digestAlgorithm.algorithm) <= 0 || BIO_puts(out, "\n") <= 0 ||
      BIO_printf(out, "\n%*sSignature Value: ", indent, "") <= 0)
    return 0;
  int pkey_nid = NID_undef;
  const int sig_nid = OBJ_obj2nid(odi->digestAlgorithm.algorithm);
  // An algorithm known as a signature goes to its key type's printer if there is one. A plain
  // digest such as SHA-256 is not a signature algorithm, so its value is written as hex.
  if (sig_nid != NID_undef && OBJ_find_sigid_algs(sig_nid, nullptr, &pkey_nid)) {
    const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find(nullptr, pkey_nid);
    if (ameth != nullptr && ameth->sig_print != nullptr)
      return ameth->sig_print(out, &odi->digestAlgorithm, &odi->objectDigest, indent + 4, nullptr);
  }
  return BIO_puts(out, "\n") > 0 && X509_signature_dump(out, &odi->objectDigest, indent + 4) > 0;
}

// The issuer names and the issuer UID are printed when present, the serial in either case. A
// failed write gives 0, which print_target_cert ignores.
int print_issuer_serial(BIO* out, const TSRL_ISSUER_SERIAL* iss, int indent) {
  if (iss->issuer != nullptr &&
      (BIO_printf(out, "%*sIssuer Names:\n", indent, "") <= 0 ||
       TSRL_GENERAL_NAMES_print(out, iss->issuer, indent) <= 0 || BIO_puts(out, "\n") <= 0))
    return 0;
  if (BIO_printf(out, "%*sIssuer Serial: ", indent, "") <= 0 ||
      i2a_ASN1_INTEGER(out, &iss->serial) <= 0 || BIO_puts(out, "\n") <= 0)
    return 0;
  if (iss->issuerUID != nullptr &&
      (BIO_printf(out, "%*sIssuer UID: ", indent, "") <= 0 ||
       i2a_ASN1_STRING(out, iss->issuerUID, V_ASN1_BIT_STRING) <= 0 || BIO_puts(out, "\n") <= 0))
    return 0;
  return 1;
}

// Reports nothing back: if the issuer and serial fail to print, the parts after them are still
// tried.
void print_target_cert(BIO* out, const TSRL_TARGET_CERT* tc, int indent) {
  BIO_printf(out, "%*s", indent, "");
  if (tc->targetCertificate != nullptr) {
    BIO_puts(out, "Target Certificate:\n");
    (void)print_issuer_serial(out, tc->targetCertificate, indent + 2);
  }
  if (tc->targetName != nullptr) {
    BIO_printf(out, "%*sTarget Name: ", indent, "");
    GENERAL_NAME_print(out, tc->targetName);
    BIO_puts(out, "\n");
  }
  if (tc->certDigestInfo != nullptr) {
    BIO_printf(out, "%*sCertificate Digest Info:\n", indent, "");
    (void)print_digest_info(out, tc->certDigestInfo, indent + 2);
  }
  BIO_puts(out, "\n");
}

// type tells which member of choice is set, so just that one may be read. A value outside 0 to 2
// prints nothing.
void print_target(BIO* out, const TSRL_TARGET* t, int indent) {
  switch (t->type) {
    case 0:
      BIO_printf(out, "%*sTarget Name: ", indent, "");
      GENERAL_NAME_print(out, t->choice.targetName);
      BIO_puts(out, "\n");
      break;
    case 1:
      BIO_printf(out, "%*sTarget Group: ", indent, "");
      GENERAL_NAME_print(out, t->choice.targetGroup);
      BIO_puts(out, "\n");
      break;
    case 2:
      BIO_printf(out, "%*sTarget Cert:\n", indent, "");
      print_target_cert(out, t->choice.targetCert, indent + 2);
      break;
    default:
      break;
  }
}

// With an indent of 0, "Targets:" starts at column 0, "Target:" at 2, "Target Cert:" at 4, "Target
// Certificate:" at 6 and "Issuer Serial:" at 8.
int i2r_TARGETING_INFORMATION(X509V3_EXT_METHOD*, TSRL_TARGETING_INFORMATION* tinfo, BIO* out,
                              int indent) {
  for (int i = 0; i < TESSREL_sk_num(tinfo); ++i) {
    const auto* targets = static_cast<const TSRL_TARGETS*>(TESSREL_sk_value(tinfo, i));
    BIO_printf(out, "%*sTargets:\n", indent, "");
    for (int j = 0; j < TESSREL_sk_num(targets); ++j) {
      BIO_printf(out, "%*sTarget:\n", indent + 2, "");
      print_target(out, static_cast<const TSRL_TARGET*>(TESSREL_sk_value(targets, j)), indent + 4);
    }
  }
  return 1;
}

}  // namespace

extern "C" const ASN1_ITEM* TSRL_TARGET_CERT_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,      V_ASN1_SEQUENCE,   kTargetCertFields, 3, nullptr,
      sizeof(TSRL_TARGET_CERT), "TSRL_TARGET_CERT"};
  return &kItem;
}

// For a choice, the second member of the item holds the offset of the selector field instead of a
// universal tag.
extern "C" const ASN1_ITEM* TSRL_TARGET_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(TSRL_TARGET, type), kTargetAlternatives, 3,
      nullptr,           sizeof(TSRL_TARGET),         "TSRL_TARGET"};
  return &kItem;
}

// A list has no structure of its own, so the tag is -1 and the size 0, and the codec follows the
// single template in place of a primitive type.
extern "C" const ASN1_ITEM* TSRL_TARGETS_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kTargetsTemplate, 0, nullptr, 0,
                                      "TSRL_TARGETS"};
  return &kItem;
}

extern "C" const ASN1_ITEM* TSRL_TARGETING_INFORMATION_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kTargetingTemplate, 0, nullptr, 0, "TSRL_TARGETING_INFORMATION"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(TSRL_TARGET)
TSRL_ASN1_ITEM_FUNCTIONS(TSRL_TARGETS)
TSRL_ASN1_ITEM_FUNCTIONS(TSRL_TARGETING_INFORMATION)

constexpr X509V3_EXT_METHOD tsrl_v3_targeting_information =
    tsrl::v3::item_method(NID_targetInformation, 0, TSRL_TARGETING_INFORMATION_it,
                          {.i2r = tsrl::v3::i2r<i2r_TARGETING_INFORMATION>});
