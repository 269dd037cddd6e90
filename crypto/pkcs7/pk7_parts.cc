// Reading the signer and recipient parts of a content info, the recipient list and the digest
// of digested content.
#include "crypto/pkcs7/pk7_local.h"
#include "internal/err_raise.h"
#include "tessrel/objects.h"

extern "C" {

// Reaches the parts of a content info by switching on its type and following the matching arm of
// the union d. The lookups that take the object return pointers it still owns, or null for a type
// without the part, while PKCS7_add_recipient_info and PKCS7_set_digest raise a wrong-content-type
// error instead. The type must therefore be set before anything here is of use.
TESSREL_STACK* PKCS7_get_signer_info(PKCS7* p7) {
  // Since d is a union, testing d.ptr covers whichever arm the switch goes on to follow.
  if (p7 == nullptr || p7->d.ptr == nullptr) return nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      return p7->d.sign->signer_info;
    case NID_pkcs7_signedAndEnvelopedData:
      return p7->d.signed_and_enveloped->signer_info;
    default:
      return nullptr;
  }
}

TESSREL_STACK* tsrl_pkcs7_get0_certificates(const PKCS7* p7) {
  if (p7 == nullptr || p7->d.ptr == nullptr) return nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      return p7->d.sign->cert;
    case NID_pkcs7_signedAndEnvelopedData:
      return p7->d.signed_and_enveloped->cert;
    default:
      return nullptr;
  }
}

void PKCS7_SIGNER_INFO_get0_algs(PKCS7_SIGNER_INFO* si, EVP_PKEY** pk, X509_ALGOR** pdig,
                                 X509_ALGOR** psig) {
  if (pk != nullptr) *pk = si->pkey;
  if (pdig != nullptr) *pdig = si->digest_alg;
  if (psig != nullptr) *psig = si->digest_enc_alg;
}

void PKCS7_RECIP_INFO_get0_alg(PKCS7_RECIP_INFO* ri, X509_ALGOR** penc) {
  if (penc != nullptr) *penc = ri->key_enc_algor;
}

// Searches only the certificates carried in the message, so null can also mean that the signer's
// certificate was left out of it.
X509* PKCS7_cert_from_signer_info(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_signedData || p7->d.sign == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer,
                                        si->issuer_and_serial->serial);
}

// On success the list owns ri; on 0 the caller still does, which lets PKCS7_add_recipient free it.
int PKCS7_add_recipient_info(PKCS7* p7, PKCS7_RECIP_INFO* ri) {
  TESSREL_STACK** list = nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_envelopedData:
      list = &p7->d.enveloped->recipientinfo;
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      list = &p7->d.signed_and_enveloped->recipientinfo;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  }
  if (*list == nullptr && (*list = TESSREL_sk_new_null()) == nullptr) return 0;
  return TESSREL_sk_push(*list, ri) > 0 ? 1 : 0;
}

PKCS7_ISSUER_AND_SERIAL* PKCS7_get_issuer_and_serial(PKCS7* p7, int idx) {
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_signedAndEnvelopedData ||
      p7->d.signed_and_enveloped == nullptr)
    return nullptr;
  TESSREL_STACK* rsk = p7->d.signed_and_enveloped->recipientinfo;
  // With two recipients, indexes 0 and 1 are valid, while -1 and 2 give null.
  if (rsk == nullptr || idx < 0 || idx >= TESSREL_sk_num(rsk)) return nullptr;
  return static_cast<PKCS7_RECIP_INFO*>(TESSREL_sk_value(rsk, idx))->issuer_and_serial;
}

int PKCS7_set_digest(PKCS7* p7, const EVP_MD* md) {
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_digestData)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  // The built-in object from OBJ_nid2obj can be handed over without a copy, because freeing such
  // an object does nothing.
  if (!X509_ALGOR_set0(p7->d.digest->md, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr))
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  return 1;
}

}  // extern "C"
