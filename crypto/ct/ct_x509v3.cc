// The extension records of the SCT lists (in a precertificate's final certificate and in an
// OCSP response) and of the precertificate poison.
#include "crypto/ct/ct_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/o_str.h"
#include "internal/x509v3.h"
#include "tessrel/object_ids.h"

namespace {

// Defines how certificates and OCSP responses parse, print, encode and free their SCT lists, and
// how the poison extension is converted to and from text. Both list records share all callbacks
// except the parser. Each parser decodes with d2i_SCT_LIST and then marks every SCT with its
// origin, which later selects the data its signature is checked over.
char* i2s_poison(const X509V3_EXT_METHOD* /*method*/, void* /*value*/) {
  return TSRL_strdup("NULL");
}

// Any text builds the poison.
void* s2i_poison(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/, const char* /*text*/) {
  return ASN1_NULL_new();
}

int i2r_SCT_LIST(const X509V3_EXT_METHOD* /*method*/, void* value, BIO* out, int indent) {
  SCT_LIST_print(static_cast<const TESSREL_STACK*>(value), out, indent, "\n", nullptr);
  return 1;
}

// Passes a failed parse through as null; otherwise returns the same list, changed in place.
TESSREL_STACK* set_sct_list_source(TESSREL_STACK* list, sct_source_t source) {
  if (list == nullptr) return nullptr;
  const int n = TESSREL_sk_num(list);
  // SCT_set_source also sets the entry type: precertificate for the X.509 extension, X.509 for the
  // OCSP one.
  for (int i = 0; i < n; ++i)
    (void)SCT_set_source(static_cast<SCT*>(TESSREL_sk_value(list, i)), source);
  return list;
}

void* x509_ext_d2i_SCT_LIST(void* a, const unsigned char** pp, long len) {
  return set_sct_list_source(d2i_SCT_LIST(static_cast<TESSREL_STACK**>(a), pp, len),
                             SCT_SOURCE_X509V3_EXTENSION);
}

void* ocsp_ext_d2i_SCT_LIST(void* a, const unsigned char** pp, long len) {
  return set_sct_list_source(d2i_SCT_LIST(static_cast<TESSREL_STACK**>(a), pp, len),
                             SCT_SOURCE_OCSP_STAPLED_RESPONSE);
}

void free_SCT_LIST(void* value) { SCT_LIST_free(static_cast<TESSREL_STACK*>(value)); }

int i2d_SCT_LIST_any(const void* value, unsigned char** out) {
  return i2d_SCT_LIST(static_cast<const TESSREL_STACK*>(value), out);
}

// Takes only what differs between the two records; being constexpr, it lets them be built as
// constants.
constexpr X509V3_EXT_METHOD sct_list_method(int nid, X509V3_EXT_D2I d2i) {
  return X509V3_EXT_METHOD{
      nid,     0,       nullptr, nullptr, free_SCT_LIST, d2i,     i2d_SCT_LIST_any,
      nullptr, nullptr, nullptr, nullptr, i2r_SCT_LIST,  nullptr, nullptr};
}

constexpr tsrl::v3::Conversions kPoison = {.i2s = i2s_poison, .s2i = s2i_poison};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_ct_precert_scts =
    sct_list_method(NID_ct_precert_scts, x509_ext_d2i_SCT_LIST);
constexpr X509V3_EXT_METHOD tsrl_v3_ct_cert_scts =
    sct_list_method(NID_ct_cert_scts, ocsp_ext_d2i_SCT_LIST);
constexpr X509V3_EXT_METHOD tsrl_v3_ct_precert_poison =
    tsrl::v3::item_method(NID_ct_precert_poison, 0, ASN1_NULL_it, kPoison);
