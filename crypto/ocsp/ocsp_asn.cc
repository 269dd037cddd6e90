// The OCSP structures carried by extensions: the CRL identifier and the service locator
// (RFC 6960 sections 4.4.2 and 4.4.6).
#include <cstddef>

#include "internal/asn1.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

constexpr uint32_t kExplicitOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;

constexpr ASN1_TEMPLATE kCrlIdFields[] = {
    {kExplicitOpt, 0, offsetof(OCSP_CRLID, crlUrl), "crlUrl", ASN1_IA5STRING_it},
    {kExplicitOpt, 1, offsetof(OCSP_CRLID, crlNum), "crlNum", ASN1_INTEGER_it},
    {kExplicitOpt, 2, offsetof(OCSP_CRLID, crlTime), "crlTime", ASN1_GENERALIZEDTIME_it},
};

constexpr ASN1_TEMPLATE kServiceLocFields[] = {
    {0, 0, offsetof(OCSP_SERVICELOC, issuer), "issuer", X509_NAME_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(OCSP_SERVICELOC, locator), "locator",
     ACCESS_DESCRIPTION_it},
};

}  // namespace

extern "C" {

const ASN1_ITEM* OCSP_CRLID_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kCrlIdFields, 3, nullptr,
      sizeof(OCSP_CRLID),  "OCSP_CRLID"};
  return &kItem;
}

const ASN1_ITEM* OCSP_SERVICELOC_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kServiceLocFields, 2, nullptr,
      sizeof(OCSP_SERVICELOC), "OCSP_SERVICELOC"};
  return &kItem;
}

OCSP_CRLID* OCSP_CRLID_new(void) {
  return reinterpret_cast<OCSP_CRLID*>(ASN1_item_new(OCSP_CRLID_it()));
}
void OCSP_CRLID_free(OCSP_CRLID* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), OCSP_CRLID_it());
}
OCSP_CRLID* d2i_OCSP_CRLID(OCSP_CRLID** a, const unsigned char** in, long len) {
  return reinterpret_cast<OCSP_CRLID*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, OCSP_CRLID_it()));
}
int i2d_OCSP_CRLID(const OCSP_CRLID* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, OCSP_CRLID_it());
}

OCSP_SERVICELOC* OCSP_SERVICELOC_new(void) {
  return reinterpret_cast<OCSP_SERVICELOC*>(ASN1_item_new(OCSP_SERVICELOC_it()));
}
void OCSP_SERVICELOC_free(OCSP_SERVICELOC* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), OCSP_SERVICELOC_it());
}
OCSP_SERVICELOC* d2i_OCSP_SERVICELOC(OCSP_SERVICELOC** a, const unsigned char** in, long len) {
  return reinterpret_cast<OCSP_SERVICELOC*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, OCSP_SERVICELOC_it()));
}
int i2d_OCSP_SERVICELOC(const OCSP_SERVICELOC* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, OCSP_SERVICELOC_it());
}

}  // extern "C"
