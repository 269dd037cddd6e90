// The RSASSA-PSS-params a signing context will produce: its digest, its MGF1 digest and its salt
// length, with the special salt lengths resolved as the signature will use them.
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/evp.h"

namespace {

// The salt length a signature of this context carries, or -1 when the key is too small.
int resolve_saltlen(EVP_PKEY_CTX* pkctx, int saltlen, int mdsize) {
  if (saltlen == RSA_PSS_SALTLEN_DIGEST) return mdsize;
  int cap = -1;
  if (saltlen == RSA_PSS_SALTLEN_AUTO_DIGEST_MAX) {
    saltlen = RSA_PSS_SALTLEN_MAX;
    cap = mdsize;
  }
  if (saltlen != RSA_PSS_SALTLEN_MAX && saltlen != RSA_PSS_SALTLEN_AUTO) return saltlen;
  // The largest salt the encoding has room for (RFC 8017 section 9.1.1): emLen - hLen - 2,
  // where emLen is one octet shorter when modBits - 1 is a multiple of 8.
  const EVP_PKEY* pk = EVP_PKEY_CTX_get0_pkey(pkctx);
  if (pk == nullptr) return -1;
  saltlen = EVP_PKEY_get_size(pk) - mdsize - 2;
  if ((EVP_PKEY_get_bits(pk) & 0x7) == 1) --saltlen;
  if (saltlen < 0) return -1;
  if (cap >= 0 && saltlen > cap) saltlen = cap;
  return saltlen;
}

}  // namespace

RSA_PSS_PARAMS* tsrl_rsa_ctx_to_pss(EVP_PKEY_CTX* pkctx) {
  const EVP_MD* sigmd = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int saltlen = 0;
  if (EVP_PKEY_CTX_get_signature_md(pkctx, &sigmd) <= 0 || sigmd == nullptr) return nullptr;
  const int mdsize = EVP_MD_get_size(sigmd);
  if (mdsize <= 0) return nullptr;
  if (EVP_PKEY_CTX_get_rsa_mgf1_md(pkctx, &mgf1md) <= 0 ||
      EVP_PKEY_CTX_get_rsa_pss_saltlen(pkctx, &saltlen) <= 0)
    return nullptr;
  saltlen = resolve_saltlen(pkctx, saltlen, mdsize);
  if (saltlen < 0) return nullptr;
  return tsrl_rsa_pss_params_create(sigmd, mgf1md, saltlen);
}

ASN1_STRING* tsrl_rsa_ctx_to_pss_string(EVP_PKEY_CTX* pkctx) {
  RSA_PSS_PARAMS* pss = tsrl_rsa_ctx_to_pss(pkctx);
  if (pss == nullptr) return nullptr;
  auto free_pss = tsrl::scope_exit([&] { RSA_PSS_PARAMS_free(pss); });
  return ASN1_item_pack(pss, RSA_PSS_PARAMS_it(), nullptr);
}
