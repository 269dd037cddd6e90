// Extension values that are one string: the Netscape IA5String types and the UTF8String of
// subjectSignTool, each shown and written as its text.
#include <cstring>

#include "crypto/x509/v3_methods.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

using tsrl::v3::item_method;

// Turns single-string extension values into C text and back, and builds the method records of the
// extensions that hold them. Each record pairs an ASN.1 string item with one of two conversion
// sets, so DER coding goes through the item while the i2s and s2i functions below handle text.
// Both i2s functions share string_copy, and both s2i functions return a new string that the caller
// owns.
constexpr tsrl::v3::Conversions kIa5 = {.i2s = tsrl::v3::i2s<i2s_ASN1_IA5STRING>,
                                        .s2i = tsrl::v3::s2i<s2i_ASN1_IA5STRING>};
constexpr tsrl::v3::Conversions kUtf8 = {.i2s = tsrl::v3::i2s<i2s_ASN1_UTF8STRING>,
                                         .s2i = tsrl::v3::s2i<s2i_ASN1_UTF8STRING>};

char* string_copy(const ASN1_STRING* s) {
  auto* text = static_cast<char*>(TSRL_malloc(static_cast<size_t>(s->length) + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, s->data, static_cast<size_t>(s->length));
  text[s->length] = '\0';
  return text;
}

}  // namespace

// kStandardRows in v3_lib.cc names these records by index, so moving one here means changing its
// row there.
constexpr X509V3_EXT_METHOD tsrl_v3_ns_ia5_list[] = {
    item_method(NID_nsBaseUrl, 0, ASN1_IA5STRING_it, kIa5),
    item_method(NID_nsRevocationUrl, 0, ASN1_IA5STRING_it, kIa5),
    item_method(NID_nsCaRevocationUrl, 0, ASN1_IA5STRING_it, kIa5),
    item_method(NID_nsRenewalUrl, 0, ASN1_IA5STRING_it, kIa5),
    item_method(NID_nsCaPolicyUrl, 0, ASN1_IA5STRING_it, kIa5),
    item_method(NID_nsSslServerName, 0, ASN1_IA5STRING_it, kIa5),
    item_method(NID_nsComment, 0, ASN1_IA5STRING_it, kIa5),
};

constexpr X509V3_EXT_METHOD tsrl_v3_utf8_list[] = {
    item_method(NID_subjectSignTool, 0, ASN1_UTF8STRING_it, kUtf8),
};

extern "C" {

char* i2s_ASN1_IA5STRING(X509V3_EXT_METHOD* /*method*/, ASN1_IA5STRING* ia5) {
  // A null or empty value gives null with no error raised, whereas i2s_ASN1_UTF8STRING raises one.
  if (ia5 == nullptr || ia5->length <= 0) return nullptr;
  return string_copy(ia5);
}

ASN1_IA5STRING* s2i_ASN1_IA5STRING(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                   const char* str) {
  if (str == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
  ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
  if (ia5 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // ASN1_STRING_set copies the bytes, so str stays the caller's.
  if (!ASN1_STRING_set(ia5, str, static_cast<int>(strlen(str)))) {
    ASN1_IA5STRING_free(ia5);
    return nullptr;
  }
  return ia5;
}

char* i2s_ASN1_UTF8STRING(X509V3_EXT_METHOD* /*method*/, ASN1_UTF8STRING* utf8) {
  if (utf8 == nullptr || utf8->length == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  return string_copy(utf8);
}

ASN1_UTF8STRING* s2i_ASN1_UTF8STRING(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                     const char* str) {
  if (str == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
  ASN1_UTF8STRING* utf8 = ASN1_UTF8STRING_new();
  // The free below also runs when the allocation itself failed, which works because
  // ASN1_UTF8STRING_free accepts null.
  if (utf8 == nullptr || !ASN1_STRING_set(utf8, str, static_cast<int>(strlen(str)))) {
    ASN1_UTF8STRING_free(utf8);
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  return utf8;
}

}  // extern "C"
