// Extension values that are a list of attributes: the subject directory attributes (RFC 5280
// section 4.2.1.8) and the associated information of attribute certificates; their item and
// their text form, one attribute type per line with its values below it.
#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/asn1t.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509_acert.h"

namespace {

// Declares the list type itself and prints it for two extensions, which share one item and one
// printer and differ only in NID. The printer walks the attributes in order, writes a heading for
// each, then hands each value to tsrl_print_attribute_value. It returns 0 at the first failed
// write, leaving the earlier output in place.
constexpr ASN1_TEMPLATE kAttributesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "ATTRIBUTES",
                                               X509_ATTRIBUTE_it};

int i2r_ATTRIBUTES_SYNTAX(X509V3_EXT_METHOD*, TSRL_ATTRIBUTES_SYNTAX* attrlst, BIO* out,
                          int indent) {
  // A null list and an empty one print different texts; the comparison turns the byte count into 1
  // or 0.
  if (attrlst == nullptr) return BIO_printf(out, "<No Attributes>\n") > 0;
  if (TESSREL_sk_num(attrlst) == 0) return BIO_printf(out, "<Empty Attributes>\n") > 0;
  for (int i = 0; i < TESSREL_sk_num(attrlst); ++i) {
    auto* attr = static_cast<X509_ATTRIBUTE*>(TESSREL_sk_value(attrlst, i));
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attr);
    // A zero width would write nothing, and the count of 0 would then pass for a failed write.
    if (indent != 0 && BIO_printf(out, "%*s", indent, "") <= 0) return 0;
    const int nid = OBJ_obj2nid(type);
    const char* ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    if (ln != nullptr) {
      if (BIO_printf(out, "%s:\n", ln) <= 0) return 0;
    } else {
      char text[80];
      // Types without a long name are shown in dotted form, as the last argument 1 requests.
      OBJ_obj2txt(text, sizeof(text), type, 1);
      if (BIO_printf(out, "%s:\n", text) <= 0) return 0;
    }
    const int count = X509_ATTRIBUTE_count(attr);
    if (count == 0) {
      // Values sit four columns deeper than their heading: with indent 4 they start at column 8.
      if (BIO_printf(out, "%*s<No Values>\n", indent + 4, "") <= 0) return 0;
      continue;
    }
    for (int j = 0; j < count; ++j) {
      if (!tsrl_print_attribute_value(out, nid, X509_ATTRIBUTE_get0_type(attr, j), indent + 4) ||
          BIO_puts(out, "\n") <= 0)
        return 0;
    }
  }
  return 1;
}

constexpr tsrl::v3::Conversions kPrinted = {.i2r = tsrl::v3::i2r<i2r_ATTRIBUTES_SYNTAX>};

}  // namespace

extern "C" const ASN1_ITEM* TSRL_ATTRIBUTES_SYNTAX_it(void) {
  // The value is the stack itself, not a struct around it, hence size 0 here and offset 0 in the
  // template.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kAttributesTemplate, 0, nullptr, 0, "TSRL_ATTRIBUTES_SYNTAX"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(TSRL_ATTRIBUTES_SYNTAX)

constexpr X509V3_EXT_METHOD tsrl_v3_subject_directory_attributes = tsrl::v3::item_method(
    NID_subjectDirectoryAttributes, X509V3_EXT_MULTILINE, TSRL_ATTRIBUTES_SYNTAX_it, kPrinted);
constexpr X509V3_EXT_METHOD tsrl_v3_associated_info = tsrl::v3::item_method(
    NID_associatedInformation, X509V3_EXT_MULTILINE, TSRL_ATTRIBUTES_SYNTAX_it, kPrinted);
