// General names written as text on a stream: one name with its kind prefix, a list of them one
// per line, and the issuedOnBehalfOf form.
#include "crypto/x509/v3_gen_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// The one-line name form: RFC 2253 escapes, ", " and " = " separators, no multi-byte dump.
constexpr unsigned long kDirNamePrintFlags = 0x82031F;

// Relies on othername_kind for its checks: a row comes back only if the value is present and has
// the expected string type, which makes the string access below valid.
void print_othername(BIO* out, const OTHERNAME* oth) {
  const tsrl::x509v3::OtherNameKind* kind = tsrl::x509v3::othername_kind(oth);
  if (kind == nullptr) {
    (void)BIO_printf(out, "othername:<unsupported>");
    return;
  }
  // The length is passed as the precision, so output stops there even if the data has no
  // terminator; a zero byte inside the value ends it sooner.
  const ASN1_STRING* s = oth->value->value.asn1_string;
  (void)BIO_printf(out, "othername:%s:%.*s", kind->print_name, s->length,
                   reinterpret_cast<const char*>(s->data));
}

}  // namespace

namespace tsrl::x509v3 {

// Looks the type up in the table and then checks the value against that row.
const OtherNameKind* othername_kind(const OTHERNAME* oth) {
  const int nid = OBJ_obj2nid(oth->type_id);
  for (const OtherNameKind& k : kOtherNameKinds) {
    if (k.nid != nid) continue;
    // Each identifier has one row, so a missing value or wrong string type ends the search. A UPN
    // held as an IA5String, for example, gets no row and prints as unsupported.
    if (oth->value == nullptr || oth->value->type != k.value_type) return nullptr;
    return &k;
  }
  return nullptr;
}

}  // namespace tsrl::x509v3

// Writes a prefix and the value with no newline, leaving line layout to the caller. Stream errors
// are not reported: 0 means a null name or an address that could not be turned into text.
extern "C" int GENERAL_NAME_print(BIO* out, const GENERAL_NAME* gen) {
  if (gen == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  switch (gen->type) {
    case GEN_OTHERNAME:
      print_othername(out, gen->d.otherName);
      break;
    case GEN_EMAIL:
      (void)BIO_printf(out, "email:");
      (void)ASN1_STRING_print(out, gen->d.rfc822Name);
      break;
    case GEN_DNS:
      (void)BIO_printf(out, "DNS:");
      (void)ASN1_STRING_print(out, gen->d.dNSName);
      break;
    case GEN_URI:
      (void)BIO_printf(out, "URI:");
      (void)ASN1_STRING_print(out, gen->d.uniformResourceIdentifier);
      break;
    case GEN_X400:
      (void)BIO_printf(out, "X400Name:<unsupported>");
      break;
    case GEN_EDIPARTY:
      (void)BIO_printf(out, "EdiPartyName:<unsupported>");
      break;
    case GEN_DIRNAME:
      (void)BIO_printf(out, "DirName:");
      (void)X509_NAME_print_ex(out, gen->d.directoryName, 0, kDirNamePrintFlags);
      break;
    case GEN_IPADD: {
      char* text = tsrl_ipaddr_to_asc(gen->d.iPAddress->data, gen->d.iPAddress->length);
      // Returns before the prefix is written, so a failed address leaves no partial output.
      if (text == nullptr) return 0;
      (void)BIO_printf(out, "IP Address:%s", text);
      TSRL_free(text);
      break;
    }
    case GEN_RID:
      (void)BIO_printf(out, "Registered ID:");
      (void)i2a_ASN1_OBJECT(out, gen->d.registeredID);
      break;
    // An unknown type writes nothing and still counts as success.
    default:
      break;
  }
  return 1;
}

// Newlines go between names and not after the last, so the caller ends the final line. Names stand
// two columns deeper than the given indent, and an empty or null list writes nothing.
extern "C" int TSRL_GENERAL_NAMES_print(BIO* out, const GENERAL_NAMES* gens, int indent) {
  for (int i = 0; i < TESSREL_sk_num(gens); ++i) {
    if (i > 0) (void)BIO_printf(out, "\n");
    (void)BIO_printf(out, "%*s", indent + 2, "");
    (void)GENERAL_NAME_print(out, static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i)));
  }
  return 1;
}

// Unlike the list printer, this one ends its own line and passes failures on.
extern "C" int i2r_ISSUED_ON_BEHALF_OF(const X509V3_EXT_METHOD*, GENERAL_NAME* gen, BIO* out,
                                       int indent) {
  // An indent of 0 writes nothing, which is no failure.
  if (BIO_printf(out, "%*s", indent, "") < 0) return 0;
  if (GENERAL_NAME_print(out, gen) <= 0) return 0;
  return BIO_printf(out, "\n") > 0 ? 1 : 0;
}

// issuedOnBehalfOf: one general name, printed only.
constexpr X509V3_EXT_METHOD tsrl_v3_issued_on_behalf_of = tsrl::v3::item_method(
    NID_issuedOnBehalfOf, 0, GENERAL_NAME_it, {.i2r = tsrl::v3::i2r<i2r_ISSUED_ON_BEHALF_OF>});
