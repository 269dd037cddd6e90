// The issuer's signing tools (1.2.643.100.112): four UTF8Strings, built from named entries and
// printed one labelled field per line.
#include <cstddef>
#include <cstring>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

// Converts the four-string signing tool value between configuration entries, its ASN.1 structure
// and printed text. kIstFields drives allocation and DER coding, while kFields ties each entry
// name and print label to a structure member, so the parser and the printer loop over the same
// rows. A field added to one table has to be added to the other, and to the count in
// ISSUER_SIGN_TOOL_it.
constexpr ASN1_TEMPLATE kIstFields[] = {
    {0, 0, offsetof(ISSUER_SIGN_TOOL, signTool), "signTool", ASN1_UTF8STRING_it},
    {0, 0, offsetof(ISSUER_SIGN_TOOL, cATool), "cATool", ASN1_UTF8STRING_it},
    {0, 0, offsetof(ISSUER_SIGN_TOOL, signToolCert), "signToolCert", ASN1_UTF8STRING_it},
    {0, 0, offsetof(ISSUER_SIGN_TOOL, cAToolCert), "cAToolCert", ASN1_UTF8STRING_it},
};

struct Field {
  const char* name;
  const char* label;
  // A pointer to member, so that one loop can read or replace whichever string the row names.
  ASN1_UTF8STRING* ISSUER_SIGN_TOOL::*member;
};

constexpr Field kFields[] = {
    {"signTool", "signTool    : ", &ISSUER_SIGN_TOOL::signTool},
    {"cATool", "cATool      : ", &ISSUER_SIGN_TOOL::cATool},
    {"signToolCert", "signToolCert: ", &ISSUER_SIGN_TOOL::signToolCert},
    {"cAToolCert", "cAToolCert  : ", &ISSUER_SIGN_TOOL::cAToolCert},
};

ISSUER_SIGN_TOOL* v2i_issuer_sign_tool(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                       TESSREL_STACK* values) {
  ISSUER_SIGN_TOOL* ist = ISSUER_SIGN_TOOL_new();
  if (ist == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    if (val == nullptr) continue;
    const Field* field = nullptr;
    // Names must match exactly, including case; an entry with no name or an unknown one fails the
    // whole value.
    for (const Field& f : kFields)
      if (val->name != nullptr && strcmp(val->name, f.name) == 0) field = &f;
    if (field == nullptr) {
      ISSUER_SIGN_TOOL_free(ist);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
    }
    // A missing value leaves s null and takes the same failure path as a failed allocation.
    ASN1_UTF8STRING* s = val->value != nullptr ? ASN1_UTF8STRING_new() : nullptr;
    if (s == nullptr || !ASN1_STRING_set(s, val->value, static_cast<int>(strlen(val->value)))) {
      ASN1_UTF8STRING_free(s);
      ISSUER_SIGN_TOOL_free(ist);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
    // Frees the string held so far, so when a name is given twice the last value stays.
    ASN1_UTF8STRING_free(ist->*(field->member));
    ist->*(field->member) = s;
  }
  return ist;
}

int i2r_issuer_sign_tool(X509V3_EXT_METHOD* /*method*/, ISSUER_SIGN_TOOL* ist, BIO* out,
                         int indent) {
  if (ist == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
  bool first = true;
  for (const Field& f : kFields) {
    const ASN1_UTF8STRING* s = ist->*(f.member);
    if (s == nullptr) continue;
    // The newline goes before each printed line but the first, so the output does not end with
    // one.
    if (!first) BIO_puts(out, "\n");
    // Padding an empty string to the width indent makes the left margin.
    BIO_printf(out, "%*s%s", indent, "", f.label);
    // Written by length, since an ASN.1 string need not end in a zero byte.
    BIO_write(out, s->data, s->length);
    first = false;
  }
  return 1;
}

}  // namespace

extern "C" const ASN1_ITEM* ISSUER_SIGN_TOOL_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,      V_ASN1_SEQUENCE,   kIstFields, 4, nullptr,
      sizeof(ISSUER_SIGN_TOOL), "ISSUER_SIGN_TOOL"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(ISSUER_SIGN_TOOL)

constexpr X509V3_EXT_METHOD tsrl_v3_issuer_sign_tool = tsrl::v3::item_method(
    NID_issuerSignTool, X509V3_EXT_MULTILINE, ISSUER_SIGN_TOOL_it,
    {.v2i = tsrl::v3::v2i<v2i_issuer_sign_tool>, .i2r = tsrl::v3::i2r<i2r_issuer_sign_tool>});
