// X509_SIG: the pair of an AlgorithmIdentifier and an OCTET STRING that is both the DigestInfo of
// PKCS#1 (RFC 8017 section 9.2) and the EncryptedPrivateKeyInfo of PKCS#8 (RFC 5208 section 6).
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/asn1.h"
#include "internal/x509.h"

namespace {

constexpr ASN1_TEMPLATE kSigFields[] = {
    {0, 0, offsetof(X509_SIG, algor), "algor", X509_ALGOR_it},
    {0, 0, offsetof(X509_SIG, digest), "digest", ASN1_OCTET_STRING_it},
};

}  // namespace

extern "C" const ASN1_ITEM* X509_SIG_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kSigFields, 2, nullptr,
                                      sizeof(X509_SIG),    "X509_SIG"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(X509_SIG)

extern "C" void X509_SIG_get0(const X509_SIG* sig, const X509_ALGOR** palg,
                              const ASN1_OCTET_STRING** pdigest) {
  if (palg != nullptr) *palg = sig->algor;
  if (pdigest != nullptr) *pdigest = sig->digest;
}

extern "C" void X509_SIG_getm(X509_SIG* sig, X509_ALGOR** palg, ASN1_OCTET_STRING** pdigest) {
  if (palg != nullptr) *palg = sig->algor;
  if (pdigest != nullptr) *pdigest = sig->digest;
}
