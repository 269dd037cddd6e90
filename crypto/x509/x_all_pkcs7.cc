// The stream forms of PKCS#7 objects and the digest of an issuer-and-serial record.
#include "internal/pkcs7.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/pkcs7.h"

// A read decodes under the library context of the object it is given, then lets the result
// hand its context on to the certificates and CRLs it carries.
extern "C" PKCS7* d2i_PKCS7_bio(BIO* bp, PKCS7** p7) {
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  if (p7 != nullptr && *p7 != nullptr) {
    libctx = (*p7)->ctx.libctx;
    propq = (*p7)->ctx.propq;
  }
  auto* ret = static_cast<PKCS7*>(ASN1_item_d2i_bio_ex(PKCS7_it(), bp, p7, libctx, propq));
  if (ret != nullptr) tsrl_pkcs7_resolve_libctx(ret);
  return ret;
}

extern "C" int i2d_PKCS7_bio(BIO* bp, const PKCS7* p7) {
  return ASN1_item_i2d_bio(PKCS7_it(), bp, p7);
}

extern "C" int PKCS7_ISSUER_AND_SERIAL_digest(PKCS7_ISSUER_AND_SERIAL* data, const EVP_MD* type,
                                              unsigned char* md, unsigned int* len) {
  return ASN1_item_digest(PKCS7_ISSUER_AND_SERIAL_it(), type, data, md, len);
}
