// RSASSA-PSS-params built from digests and a salt length (RFC 4055 section 3.1: SHA-1 and a
// salt of 20 are the defaults and are left out), and their reading with the checks of a key's
// or signature's restrictions.
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "tessrel/asn1.h"

namespace {

constexpr int kDefaultSaltLength = 20;

int verify_param(int saltlen, int trailer) {
  if (saltlen < 0) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  if (trailer != 1) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_TRAILER);
  return 1;
}

}  // namespace

RSA_PSS_PARAMS* tsrl_rsa_pss_params_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen) {
  RSA_PSS_PARAMS* pss = RSA_PSS_PARAMS_new();
  if (pss == nullptr) return nullptr;
  auto fail = [pss] {
    RSA_PSS_PARAMS_free(pss);
    return nullptr;
  };
  if (saltlen != kDefaultSaltLength) {
    if ((pss->saltLength = ASN1_INTEGER_new()) == nullptr ||
        !ASN1_INTEGER_set(pss->saltLength, saltlen))
      return fail();
  }
  if (mgf1md == nullptr) mgf1md = sigmd;
  if (!tsrl_x509_algor_new_from_md(&pss->hashAlgorithm, sigmd) ||
      !tsrl_x509_algor_md_to_mgf1(&pss->maskGenAlgorithm, mgf1md))
    return fail();
  // The decoded MGF1 hash is kept whatever it is, SHA-1 too: it is not part of the encoding.
  if ((pss->maskHash = X509_ALGOR_new()) == nullptr) return fail();
  X509_ALGOR_set_md(pss->maskHash, mgf1md);
  return pss;
}

int tsrl_rsa_pss_get_param(const RSA_PSS_PARAMS* pss, const EVP_MD** pmd, const EVP_MD** pmgf1md,
                           int* psaltlen) {
  int trailer = 0;
  if (!tsrl_rsa_pss_get_param_unverified(pss, pmd, pmgf1md, psaltlen, &trailer)) return 0;
  return verify_param(*psaltlen, trailer);
}
