// An RSASSA-PSS AlgorithmIdentifier (RFC 8017 appendix A.2.3) turned into the settings of a
// digest-verify operation: its hash, its MGF1 hash and its salt length.
#include <cstdio>

#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

int tsrl_rsa_pss_to_ctx(EVP_MD_CTX* ctx, const X509_ALGOR* sigalg) {
  RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(sigalg);
  if (pss == nullptr) return -1;
  auto free_pss = tsrl::scope_exit([&] { RSA_PSS_PARAMS_free(pss); });
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int saltlen = 0;
  int trailer = 0;
  if (!tsrl_rsa_pss_get_param_unverified(pss, &md, &mgf1md, &saltlen, &trailer) || saltlen < 0)
    return -1;
  EVP_PKEY_CTX* pctx = nullptr;
  if (!EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, nullptr)) return -1;
  char pad[] = "pss";
  char salt[16];
  snprintf(salt, sizeof(salt), "%d", saltlen);
  char mgf1[64];
  snprintf(mgf1, sizeof(mgf1), "%s", EVP_MD_get0_name(mgf1md));
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("pad-mode", pad, 0),
                               TSRL_PARAM_construct_utf8_string("saltlen", salt, 0),
                               TSRL_PARAM_construct_utf8_string("mgf1-digest", mgf1, 0),
                               TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(pctx, params) > 0 ? 1 : -1;
}
