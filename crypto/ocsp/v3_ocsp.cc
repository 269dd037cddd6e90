// The extension methods of OCSP requests and responses and of CRL entries (RFC 6960 section
// 4.4, RFC 5280 sections 5.3.2 and 5.3.3): the nonce, held as the raw extension value, the CRL
// identifier, the no-check marker, the archive cutoff and invalidity date, the service locator
// and the hold instruction code.
#include <cstring>

#include "crypto/x509/v3_methods.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// The one-line form of a distinguished name.
constexpr unsigned long kNameOneLine =
    ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_QUOTE |
    ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER |
    XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_SPC_EQ | XN_FLAG_FN_SN;
static_assert(kNameOneLine == 0x82031F);

// The indent as blanks; an indent of 0 writes nothing and is no failure.
bool put_indent(BIO* bp, int ind) { return ind <= 0 || BIO_printf(bp, "%*s", ind, "") > 0; }

// A nonce is not wrapped again: its value is every byte of the extension value.
void* ocsp_nonce_new(void) { return ASN1_OCTET_STRING_new(); }

void ocsp_nonce_free(void* a) { ASN1_OCTET_STRING_free(static_cast<ASN1_OCTET_STRING*>(a)); }

void* d2i_ocsp_nonce(void* a, const unsigned char** pp, long length) {
  auto** pos = static_cast<ASN1_OCTET_STRING**>(a);
  ASN1_OCTET_STRING* os = pos != nullptr && *pos != nullptr ? *pos : ASN1_OCTET_STRING_new();
  // The octet string's length is an int on every build.
  if (os == nullptr || length < 0 || length != static_cast<int>(length) ||
      !ASN1_OCTET_STRING_set(os, *pp, static_cast<int>(length))) {
    if (pos == nullptr || *pos != os) ASN1_OCTET_STRING_free(os);
    return TSRL_FAIL(nullptr, ERR_LIB_OCSP, ERR_R_ASN1_LIB);
  }
  *pp += length;
  if (pos != nullptr) *pos = os;
  return os;
}

int i2d_ocsp_nonce(const void* a, unsigned char** pp) {
  const auto* os = static_cast<const ASN1_OCTET_STRING*>(a);
  if (pp != nullptr) {
    if (os->length > 0) std::memcpy(*pp, os->data, static_cast<size_t>(os->length));
    *pp += os->length;
  }
  return os->length;
}

int i2r_ocsp_nonce(const X509V3_EXT_METHOD* /*method*/, void* nonce, BIO* out, int indent) {
  return put_indent(out, indent) &&
         i2a_ASN1_STRING(out, static_cast<ASN1_OCTET_STRING*>(nonce), V_ASN1_OCTET_STRING) > 0;
}

int i2r_ocsp_crlid(const X509V3_EXT_METHOD* /*method*/, OCSP_CRLID* a, BIO* bp, int ind) {
  if (a->crlUrl != nullptr && (BIO_printf(bp, "%*scrlUrl: ", ind, "") <= 0 ||
                               !ASN1_STRING_print(bp, a->crlUrl) || BIO_write(bp, "\n", 1) <= 0))
    return 0;
  if (a->crlNum != nullptr && (BIO_printf(bp, "%*scrlNum: ", ind, "") <= 0 ||
                               i2a_ASN1_INTEGER(bp, a->crlNum) <= 0 || BIO_write(bp, "\n", 1) <= 0))
    return 0;
  if (a->crlTime != nullptr &&
      (BIO_printf(bp, "%*scrlTime: ", ind, "") <= 0 ||
       !ASN1_GENERALIZEDTIME_print(bp, a->crlTime) || BIO_write(bp, "\n", 1) <= 0))
    return 0;
  return 1;
}

int i2r_ocsp_acutoff(const X509V3_EXT_METHOD* /*method*/, ASN1_GENERALIZEDTIME* cutoff, BIO* bp,
                     int ind) {
  return put_indent(bp, ind) && ASN1_GENERALIZEDTIME_print(bp, cutoff) > 0;
}

int i2r_object(const X509V3_EXT_METHOD* /*method*/, ASN1_OBJECT* oid, BIO* bp, int ind) {
  return put_indent(bp, ind) && i2a_ASN1_OBJECT(bp, oid) > 0;
}

// Any text makes the NULL value.
ASN1_NULL* s2i_ocsp_nocheck(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                            const char* /*str*/) {
  return ASN1_NULL_new();
}

int i2r_ocsp_nocheck(const X509V3_EXT_METHOD* /*method*/, ASN1_NULL* /*nocheck*/, BIO* /*out*/,
                     int /*indent*/) {
  return 1;
}

// Each locator goes on its own line at twice the indent.
int i2r_ocsp_serviceloc(const X509V3_EXT_METHOD* /*method*/, OCSP_SERVICELOC* a, BIO* bp, int ind) {
  if (BIO_printf(bp, "%*sIssuer: ", ind, "") <= 0 ||
      X509_NAME_print_ex(bp, a->issuer, 0, kNameOneLine) < 0)
    return 0;
  for (int i = 0; i < TESSREL_sk_num(a->locator); ++i) {
    const auto* ad = static_cast<const ACCESS_DESCRIPTION*>(TESSREL_sk_value(a->locator, i));
    if (BIO_printf(bp, "\n%*s", 2 * ind, "") <= 0 || i2a_ASN1_OBJECT(bp, ad->method) <= 0 ||
        BIO_puts(bp, " - ") <= 0 || GENERAL_NAME_print(bp, ad->location) <= 0)
      return 0;
  }
  return 1;
}

constexpr X509V3_EXT_METHOD nonce_method() {
  X509V3_EXT_METHOD m = tsrl::v3::item_method(NID_Nonce, 0, nullptr, {.i2r = i2r_ocsp_nonce});
  m.ext_new = ocsp_nonce_new;
  m.ext_free = ocsp_nonce_free;
  m.d2i = d2i_ocsp_nonce;
  m.i2d = i2d_ocsp_nonce;
  return m;
}

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_ocsp_nonce = nonce_method();
constexpr X509V3_EXT_METHOD tsrl_v3_ocsp_crlid =
    tsrl::v3::item_method(NID_CrlID, 0, OCSP_CRLID_it, {.i2r = tsrl::v3::i2r<i2r_ocsp_crlid>});
constexpr X509V3_EXT_METHOD tsrl_v3_ocsp_nocheck = tsrl::v3::item_method(
    NID_noCheck, 0, ASN1_NULL_it,
    {.s2i = tsrl::v3::s2i<s2i_ocsp_nocheck>, .i2r = tsrl::v3::i2r<i2r_ocsp_nocheck>});
constexpr X509V3_EXT_METHOD tsrl_v3_ocsp_acutoff = tsrl::v3::item_method(
    NID_archiveCutoff, 0, ASN1_GENERALIZEDTIME_it, {.i2r = tsrl::v3::i2r<i2r_ocsp_acutoff>});
constexpr X509V3_EXT_METHOD tsrl_v3_ocsp_serviceloc = tsrl::v3::item_method(
    NID_serviceLocator, 0, OCSP_SERVICELOC_it, {.i2r = tsrl::v3::i2r<i2r_ocsp_serviceloc>});
constexpr X509V3_EXT_METHOD tsrl_v3_crl_invdate = tsrl::v3::item_method(
    NID_invalidityDate, 0, ASN1_GENERALIZEDTIME_it, {.i2r = tsrl::v3::i2r<i2r_ocsp_acutoff>});
constexpr X509V3_EXT_METHOD tsrl_v3_crl_hold = tsrl::v3::item_method(
    NID_holdInstructionCode, 0, ASN1_OBJECT_it, {.i2r = tsrl::v3::i2r<i2r_object>});
