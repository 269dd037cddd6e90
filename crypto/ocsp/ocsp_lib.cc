// Certificate ids (RFC 6960 section 4.1.1): a certificate named by the hashes of its issuer's
// name and key and by its serial number.
#include <memory>

#include "crypto/ocsp/ocsp_local.h"
#include "internal/err_raise.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace {

// Builds certificate ids and compares them, which is how a request's id is matched with the
// entries of a response. OCSP_cert_to_id takes the names, key and serial number from certificates
// and passes them to OCSP_cert_id_new, which hashes them. Ids made with different digests never
// compare equal, even for the same certificate, so both sides must use the same one.
struct CertIdFree {
  void operator()(OCSP_CERTID* id) const { OCSP_CERTID_free(id); }
};
using CertIdPtr = std::unique_ptr<OCSP_CERTID, CertIdFree>;

}  // namespace

extern "C" {

OCSP_CERTID* OCSP_cert_id_new(const EVP_MD* dgst, const X509_NAME* issuerName,
                              const ASN1_BIT_STRING* issuerKey, const ASN1_INTEGER* serialNumber) {
  CertIdPtr id(OCSP_CERTID_new());
  if (id == nullptr) return nullptr;
  const int nid = EVP_MD_get_type(dgst);
  if (nid == NID_undef) return TSRL_FAIL(nullptr, ERR_LIB_OCSP, OCSP_R_UNKNOWN_NID);
  ASN1_OBJECT* alg = OBJ_nid2obj(nid);
  if (alg == nullptr || !X509_ALGOR_set0(&id->hashAlgorithm, alg, V_ASN1_NULL, nullptr))
    return nullptr;
  // One buffer serves both hashes in turn; each is copied into the id before the next overwrites
  // it.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_NAME_digest(issuerName, dgst, md, &len))
    return TSRL_FAIL(nullptr, ERR_LIB_OCSP, OCSP_R_DIGEST_ERR);
  if (!ASN1_OCTET_STRING_set(&id->issuerNameHash, md, static_cast<int>(len))) return nullptr;
  // The key hash covers the key bits only: the BIT STRING's contents past its unused-bits octet.
  if (!EVP_Digest(issuerKey->data, static_cast<size_t>(issuerKey->length), md, &len, dgst,
                  nullptr) ||
      !ASN1_OCTET_STRING_set(&id->issuerKeyHash, md, static_cast<int>(len)))
    return nullptr;
  // Without a serial number the id keeps its empty one and identifies only the issuer.
  if (serialNumber != nullptr && !ASN1_STRING_copy(&id->serialNumber, serialNumber)) return nullptr;
  return id.release();
}

OCSP_CERTID* OCSP_cert_to_id(const EVP_MD* dgst, const X509* subject, const X509* issuer) {
  if (issuer == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  if (dgst == nullptr) dgst = EVP_sha1();
  // The issuer's name is read from the subject certificate, but the key from the issuer's own,
  // since the subject does not carry that key.
  if (subject != nullptr)
    return OCSP_cert_id_new(dgst, X509_get_issuer_name(subject), X509_get0_pubkey_bitstr(issuer),
                            X509_get0_serialNumber(subject));
  // Without a subject the issuer's own subject name is hashed; it is the name its certificates
  // carry as issuer.
  return OCSP_cert_id_new(dgst, X509_get_subject_name(issuer), X509_get0_pubkey_bitstr(issuer),
                          nullptr);
}

// Compares algorithm, name hash and key hash in turn, returning the first difference; the serial
// number is ignored.
int OCSP_id_issuer_cmp(const OCSP_CERTID* a, const OCSP_CERTID* b) {
  if (int r = OBJ_cmp(a->hashAlgorithm.algorithm, b->hashAlgorithm.algorithm); r != 0) return r;
  if (int r = ASN1_OCTET_STRING_cmp(&a->issuerNameHash, &b->issuerNameHash); r != 0) return r;
  return ASN1_OCTET_STRING_cmp(&a->issuerKeyHash, &b->issuerKeyHash);
}

int OCSP_id_cmp(const OCSP_CERTID* a, const OCSP_CERTID* b) {
  if (int r = OCSP_id_issuer_cmp(a, b); r != 0) return r;
  return ASN1_INTEGER_cmp(&a->serialNumber, &b->serialNumber);
}

}  // extern "C"
