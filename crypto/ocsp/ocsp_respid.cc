// The OCSP responder id (RFC 6960 section 4.2.1): the responder's name or the SHA-1 hash of its
// public key; clients list the responders they trust in a TLS status request by it.
#include <cstddef>

#include "internal/asn1.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"

namespace {

constexpr ASN1_TEMPLATE kRespIdAlternatives[] = {
    {ASN1_TFLG_EXPLICIT, 1, offsetof(OCSP_RESPID, value.byName), "value.byName", X509_NAME_it},
    {ASN1_TFLG_EXPLICIT, 2, offsetof(OCSP_RESPID, value.byKey), "value.byKey",
     ASN1_OCTET_STRING_it},
};

}  // namespace

extern "C" {

const ASN1_ITEM* OCSP_RESPID_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(OCSP_RESPID, type), kRespIdAlternatives, 2,
      nullptr,           sizeof(OCSP_RESPID),         "OCSP_RESPID"};
  return &kItem;
}

OCSP_RESPID* OCSP_RESPID_new(void) {
  return reinterpret_cast<OCSP_RESPID*>(ASN1_item_new(OCSP_RESPID_it()));
}
void OCSP_RESPID_free(OCSP_RESPID* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), OCSP_RESPID_it());
}
OCSP_RESPID* d2i_OCSP_RESPID(OCSP_RESPID** a, const unsigned char** in, long len) {
  return reinterpret_cast<OCSP_RESPID*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, OCSP_RESPID_it()));
}
int i2d_OCSP_RESPID(const OCSP_RESPID* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, OCSP_RESPID_it());
}

}  // extern "C"
