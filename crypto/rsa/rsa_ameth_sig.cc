// The signature side of the RSA and RSA-PSS ASN.1 methods: the text of a signature's
// RSASSA-PSS parameters, the set-up of certificate verification and signing with them, and the
// signature information of a certificate signed that way.
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace {

// The item signer's answers: sign in the standard way, or sign with the identifiers set here.
constexpr int kItemSignStandard = 2;
constexpr int kItemSignAlgorsSet = 3;
// The item verifier's answer: the verification is set up, go on and verify.
constexpr int kItemVerifySetUp = 2;
// Room for the identifier a signing provider reports.
constexpr size_t kAlgorithmIdMax = 128;

bool is_pss(const X509_ALGOR* alg) { return OBJ_obj2nid(alg->algorithm) == NID_rsassaPss; }

// The identifiers of a provider's signing operation, as it reports them.
int item_sign_provided(EVP_PKEY_CTX* pkctx, X509_ALGOR* alg1, X509_ALGOR* alg2) {
  unsigned char aid[kAlgorithmIdMax];
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("algorithm-id", aid, sizeof(aid)),
                         TSRL_PARAM_construct_end()};
  if (EVP_PKEY_CTX_get_params(pkctx, params) <= 0 || params[0].return_size == 0) return 0;
  return tsrl_asn1_algors_from_der(aid, params[0].return_size, alg1, alg2) ? kItemSignAlgorsSet : 0;
}

// Security bits of a certificate signature's digest: half its length, less for the digests
// whose collision resistance is known to be broken.
int pss_security_bits(int mdnid, int mdsize) {
  switch (mdnid) {
    case NID_sha1:
      return 64;
    case tsrl::rsa::kNidMd5Sha1:
      return 68;
    case NID_md5:
      return 39;
    default:
      return 4 * mdsize;
  }
}

}  // namespace

int tsrl_rsa_sig_print(BIO* bp, const X509_ALGOR* sigalg, const ASN1_STRING* sig, int indent,
                       ASN1_PCTX*) {
  if (is_pss(sigalg)) {
    // Parameters that do not decode are printed as invalid, not reported as an error.
    (void)ERR_set_mark();
    RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(sigalg);
    (void)ERR_pop_to_mark();
    const int ok = tsrl_rsa_pss_param_print(bp, 0, pss, indent);
    RSA_PSS_PARAMS_free(pss);
    if (!ok) return 0;
  } else if (BIO_puts(bp, "\n") <= 0) {
    return 0;
  }
  return sig != nullptr ? X509_signature_dump(bp, sig, indent) : 1;
}

int tsrl_rsa_item_verify(EVP_MD_CTX* ctx, const ASN1_ITEM*, const void*, const X509_ALGOR* sigalg,
                         const ASN1_BIT_STRING*, EVP_PKEY* pkey) {
  if (!is_pss(sigalg)) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_UNSUPPORTED_SIGNATURE_TYPE);
  return tsrl_rsa_pss_to_ctx(ctx, nullptr, sigalg, pkey) > 0 ? kItemVerifySetUp : -1;
}

int tsrl_rsa_item_sign(EVP_MD_CTX* ctx, const ASN1_ITEM*, const void*, X509_ALGOR* alg1,
                       X509_ALGOR* alg2, ASN1_BIT_STRING*) {
  auto* pkctx = static_cast<EVP_PKEY_CTX*>(ctx->pctx);
  int pad_mode = 0;
  if (pkctx == nullptr || EVP_PKEY_CTX_get_rsa_padding(pkctx, &pad_mode) <= 0) return 0;
  if (pad_mode != RSA_PKCS1_PSS_PADDING) return kItemSignStandard;
  if (pkctx->algctx != nullptr) return item_sign_provided(pkctx, alg1, alg2);

  ASN1_STRING* os1 = tsrl_rsa_ctx_to_pss_string(pkctx);
  if (os1 == nullptr) return 0;
  if (alg2 != nullptr) {
    ASN1_STRING* os2 = ASN1_STRING_dup(os1);
    if (os2 == nullptr ||
        !X509_ALGOR_set0(alg2, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, os2)) {
      ASN1_STRING_free(os2);
      ASN1_STRING_free(os1);
      return 0;
    }
  }
  if (!X509_ALGOR_set0(alg1, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, os1)) {
    ASN1_STRING_free(os1);
    return 0;
  }
  return kItemSignAlgorsSet;
}

int tsrl_rsa_sig_info_set(X509_SIG_INFO* siginf, const X509_ALGOR* sigalg, const ASN1_STRING*) {
  if (!is_pss(sigalg)) return 0;
  RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(sigalg);
  auto free_pss = tsrl::scope_exit([&] { RSA_PSS_PARAMS_free(pss); });
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int saltlen = 0;
  if (pss == nullptr || !tsrl_rsa_pss_get_param(pss, &md, &mgf1md, &saltlen)) return 0;
  const int mdsize = EVP_MD_get_size(md);
  if (mdsize <= 0) return 0;
  const int mdnid = EVP_MD_get_type(md);
  uint32_t flags = 0;
  // The RSASSA-PSS forms TLS 1.3 allows (RFC 8446 section 4.2.3): SHA-2 for both hashes and a
  // salt as long as the hash.
  if ((mdnid == NID_sha256 || mdnid == NID_sha384 || mdnid == NID_sha512) &&
      EVP_MD_get_type(mgf1md) == mdnid && saltlen == mdsize)
    flags |= X509_SIG_INFO_TLS;
  X509_SIG_INFO_set(siginf, mdnid, EVP_PKEY_RSA_PSS, pss_security_bits(mdnid, mdsize), flags);
  return 1;
}
