// Lists of object identifiers: extended key usage (RFC 5280 section 4.2.1.12), the acceptable
// OCSP responses and the acceptable certification and privilege policies.
#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// The template has no field offset because the value is the stack itself and not a member of a
// structure.
constexpr ASN1_TEMPLATE kEkuTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "EXTENDED_KEY_USAGE",
                                        ASN1_OBJECT_it};

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }
void object_free(void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); }

// Turns each entry into an object identifier, in order and with duplicates kept. One bad entry
// discards the whole list.
EXTENDED_KEY_USAGE* v2i_EXTENDED_KEY_USAGE(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                           TESSREL_STACK* values) {
  const int n = TESSREL_sk_num(values);
  TESSREL_STACK* eku = TESSREL_sk_new_reserve(nullptr, n);
  if (eku == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  for (int i = 0; i < n; ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    // A bare word such as "serverAuth" arrives as a name without a value, and a pair supplies its
    // value; the name of a pair is ignored.
    const char* text = val->value != nullptr ? val->value : val->name;
    // The 0 lets registered names through as well as dotted numbers.
    ASN1_OBJECT* obj = text != nullptr ? OBJ_txt2obj(text, 0) : nullptr;
    // Both failures share this branch, so a failed push is also reported as an invalid identifier.
    // The object is not yet in the list and is freed by itself.
    if (obj == nullptr || !TESSREL_sk_push(eku, obj)) {
      ASN1_OBJECT_free(obj);
      TESSREL_sk_pop_free(eku, object_free);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER, "%s",
                            text != nullptr ? text : "");
    }
  }
  return eku;
}

}  // namespace

extern "C" const ASN1_ITEM* EXTENDED_KEY_USAGE_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kEkuTemplate, 0, nullptr, 0,
                                      "EXTENDED_KEY_USAGE"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(EXTENDED_KEY_USAGE)

extern "C" TESSREL_STACK* i2v_EXTENDED_KEY_USAGE(X509V3_EXT_METHOD* /*method*/,
                                                 EXTENDED_KEY_USAGE* eku, TESSREL_STACK* list) {
  // Remembers the caller's list, since adding the first pair to a null list creates a new one.
  TESSREL_STACK* const given = list;
  for (int i = 0; i < TESSREL_sk_num(eku); ++i) {
    // Text that does not fit is cut to 79 characters and a terminator.
    char text[80];
    i2t_ASN1_OBJECT(text, sizeof text, static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(eku, i)));
    if (!X509V3_add_value(nullptr, text, &list)) {
      // Only a list created here is freed. A list that was passed in remains the caller's, with
      // the pairs added before the failure still in it.
      if (list != given) TESSREL_sk_pop_free(list, conf_free);
      return nullptr;
    }
  }
  return list;
}

namespace {

// Shared by the four records below, which differ only in their extension identifier; a change to
// either conversion reaches all four.
constexpr tsrl::v3::Conversions kObjectList = {.i2v = tsrl::v3::i2v<i2v_EXTENDED_KEY_USAGE>,
                                               .v2i = tsrl::v3::v2i<v2i_EXTENDED_KEY_USAGE>};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_ext_ku =
    tsrl::v3::item_method(NID_extendedKeyUsage, 0, EXTENDED_KEY_USAGE_it, kObjectList);
constexpr X509V3_EXT_METHOD tsrl_v3_ocsp_accresp =
    tsrl::v3::item_method(NID_acceptableResponses, 0, EXTENDED_KEY_USAGE_it, kObjectList);
constexpr X509V3_EXT_METHOD tsrl_v3_acc_cert_policies =
    tsrl::v3::item_method(NID_acceptableCertPolicies, 0, EXTENDED_KEY_USAGE_it, kObjectList);
constexpr X509V3_EXT_METHOD tsrl_v3_acc_priv_policies =
    tsrl::v3::item_method(NID_acceptablePrivPolicies, 0, EXTENDED_KEY_USAGE_it, kObjectList);
