// The TLS feature extension (RFC 7633): the TLS extension numbers a server must use, shown by
// name where the number has one (status_request, status_request_v2) and otherwise in decimal.
#include <cstring>

#include "crypto/x509/v3_methods.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/object_ids.h"

namespace {

// Reads and shows a list of TLS extension numbers, using a small table to translate between
// numbers and names in both directions. For input, v2i_TLS_FEATURE passes each item to
// feature_number and stores the result as an ASN1_INTEGER. For output, i2v_TLS_FEATURE looks each
// integer up in the same table and falls back to the number. A new row in the table therefore
// serves both directions.
struct FeatureName {
  long num;
  const char* name;
};

// RFC 6066 section 8 and RFC 6961 section 2.
constexpr FeatureName tls_feature_tbl[] = {
    {5, "status_request"},
    {17, "status_request_v2"},
};

// TLS extension numbers are 16 bits wide.
constexpr long kMaxFeature = 65535;

// The value is the stack of integers itself, with no structure around it. That is why the offset
// is 0 and TLS_FEATURE_new can cast the new item straight to a list.
constexpr ASN1_TEMPLATE kFeaturesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "TLS_FEATURE",
                                             ASN1_INTEGER_it};

const ASN1_ITEM* tls_feature_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kFeaturesTemplate, 0, nullptr, 0,
                                      "TLS_FEATURE"};
  return &kItem;
}

// A number of 0..65535 written in decimal digits only; -1 otherwise.
long feature_number(const char* text) {
  for (const FeatureName& f : tls_feature_tbl)
    if (TESSREL_strcasecmp(text, f.name) == 0) return f.num;
  // Without this check an empty text would skip the loop and count as the number 0.
  if (*text == '\0') return -1;
  long n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!tsrl_ascii_isdigit(static_cast<unsigned char>(*p))) return -1;
    n = n * 10 + (*p - '0');
    // Checking after each digit keeps n at 65535 or less before the next multiplication, so long
    // input cannot overflow. "65536" passes 6553 and fails on its last digit.
    if (n > kMaxFeature) return -1;
  }
  return n;
}

TLS_FEATURE* v2i_TLS_FEATURE(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                             TESSREL_STACK* values) {
  TLS_FEATURE* tlsf = TLS_FEATURE_new();
  if (tlsf == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    // A bare item such as "status_request" arrives as a name without a value, so the name is read
    // when there is no value.
    const char* text = val->value != nullptr ? val->value : val->name;
    const long num = text != nullptr ? feature_number(text) : -1;
    if (num < 0) {
      TLS_FEATURE_free(tlsf);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_SYNTAX, "name=%s, value=%s",
                            val->name != nullptr ? val->name : "<NULL>",
                            val->value != nullptr ? val->value : "<NULL>");
    }
    ASN1_INTEGER* ai = ASN1_INTEGER_new();
    // The push comes last, so on any failure ai is not yet in the list and is freed separately.
    if (ai == nullptr || !ASN1_INTEGER_set(ai, num) || !TESSREL_sk_push(tlsf, ai)) {
      ASN1_INTEGER_free(ai);
      TLS_FEATURE_free(tlsf);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
  }
  return tlsf;
}

TESSREL_STACK* i2v_TLS_FEATURE(X509V3_EXT_METHOD* /*method*/, TLS_FEATURE* tlsf,
                               TESSREL_STACK* list) {
  TESSREL_STACK* const given = list;
  for (int i = 0; i < TESSREL_sk_num(tlsf); ++i) {
    const auto* ai = static_cast<const ASN1_INTEGER*>(TESSREL_sk_value(tlsf, i));
    const char* name = nullptr;
    // A number too large for a long comes back as -1, which matches no row, so the pair is then
    // made from the integer itself.
    const long num = ASN1_INTEGER_get(ai);
    for (const FeatureName& f : tls_feature_tbl)
      if (f.num == num) name = f.name;
    // The pair has no name, so X509V3_EXT_val_prn prints the value alone, without a colon.
    if (!(name != nullptr ? X509V3_add_value(nullptr, name, &list)
                          : X509V3_add_value_int(nullptr, ai, &list))) {
      // Only a list created during this call is freed; one passed in stays with the caller.
      if (list != given)
        TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
      return nullptr;
    }
  }
  return list;
}

}  // namespace

extern "C" TLS_FEATURE* TLS_FEATURE_new(void) {
  return reinterpret_cast<TLS_FEATURE*>(ASN1_item_new(tls_feature_it()));
}

extern "C" void TLS_FEATURE_free(TLS_FEATURE* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), tls_feature_it());
}

// Without the multi-line flag the features print on one line, as in "status_request,
// status_request_v2".
constexpr X509V3_EXT_METHOD tsrl_v3_tls_feature = tsrl::v3::item_method(
    NID_tlsfeature, 0, tls_feature_it,
    {.i2v = tsrl::v3::i2v<i2v_TLS_FEATURE>, .v2i = tsrl::v3::v2i<v2i_TLS_FEATURE>});
