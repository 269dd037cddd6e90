// An RSASSA-PSS AlgorithmIdentifier (RFC 8017 appendix A.2.3) turned into the settings of a
// verification: its hash, its MGF1 hash and its salt length.
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

// Configures a signature verification from the PSS parameters sent with the signature. With a key
// it starts a new verification using the named digest; without one it adjusts a context already
// set up, after checking that the digests agree. Returns 1 on success and -1 on failure, not 0.
int tsrl_rsa_pss_to_ctx(EVP_MD_CTX* ctx, EVP_PKEY_CTX* pkctx, const X509_ALGOR* sigalg,
                        EVP_PKEY* pkey) {
  if (OBJ_obj2nid(sigalg->algorithm) != NID_rsassaPss)
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_UNSUPPORTED_SIGNATURE_TYPE);
  RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(sigalg);
  auto free_pss = tsrl::scope_exit([&] { RSA_PSS_PARAMS_free(pss); });
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int saltlen = 0;
  if (pss == nullptr || !tsrl_rsa_pss_get_param(pss, &md, &mgf1md, &saltlen))
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_PSS_PARAMETERS);
  if (pkey != nullptr) {
    // Passing the address of pkctx makes the settings below apply to the context of this new
    // verification.
    if (!EVP_DigestVerifyInit(ctx, &pkctx, md, nullptr, pkey)) return -1;
  } else {
    const EVP_MD* checkmd = nullptr;
    if (pkctx == nullptr || EVP_PKEY_CTX_get_signature_md(pkctx, &checkmd) <= 0) return -1;
    if (checkmd == nullptr || EVP_MD_get_type(md) != EVP_MD_get_type(checkmd))
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DIGEST_DOES_NOT_MATCH);
  }
  // The padding mode comes first because the salt length and the MGF1 digest are settings of PSS.
  if (EVP_PKEY_CTX_set_rsa_padding(pkctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pkctx, saltlen) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pkctx, mgf1md) <= 0)
    return -1;
  return 1;
}
