// Extensions whose presence is their meaning: the value is NULL (no revocation available,
// source of authority, indirect issuer, no assertion, single use, group attribute certificate).
#include "crypto/x509/v3_methods.h"
#include "internal/o_str.h"
#include "internal/x509v3.h"
#include "tessrel/object_ids.h"

namespace {

char* i2s_marker(const X509V3_EXT_METHOD* /*method*/, void* /*value*/) {
  return TSRL_strdup("NULL");
}

// Any text builds the marker.
void* s2i_marker(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/, const char* /*text*/) {
  return ASN1_NULL_new();
}

int i2r_marker(const X509V3_EXT_METHOD* /*method*/, void* /*value*/, BIO* /*out*/, int /*indent*/) {
  return 1;
}

constexpr tsrl::v3::Conversions kMarker = {
    .i2s = i2s_marker, .s2i = s2i_marker, .i2r = i2r_marker, .r2i = s2i_marker};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_no_rev_avail =
    tsrl::v3::item_method(NID_noRevAvail, 0, ASN1_NULL_it, kMarker);
constexpr X509V3_EXT_METHOD tsrl_v3_source_authority =
    tsrl::v3::item_method(NID_sOAIdentifier, 0, ASN1_NULL_it, kMarker);
constexpr X509V3_EXT_METHOD tsrl_v3_indirect_issuer =
    tsrl::v3::item_method(NID_indirectIssuer, 0, ASN1_NULL_it, kMarker);
constexpr X509V3_EXT_METHOD tsrl_v3_no_assertion =
    tsrl::v3::item_method(NID_noAssertion, 0, ASN1_NULL_it, kMarker);
constexpr X509V3_EXT_METHOD tsrl_v3_single_use =
    tsrl::v3::item_method(NID_singleUse, 0, ASN1_NULL_it, kMarker);
constexpr X509V3_EXT_METHOD tsrl_v3_group_ac =
    tsrl::v3::item_method(NID_groupAC, 0, ASN1_NULL_it, kMarker);
