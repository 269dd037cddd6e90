// The Suite B checks of a chain (RFC 6460): the 128-bit level allows P-256 keys signing with
// ECDSA-SHA256 and P-384 keys with ECDSA-SHA384, the 192-bit level only P-384, and no P-256
// key may sign above a P-384 one; the same check of a revocation list's signature.
#include <cstring>

#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace {

constexpr int kNoSignature = -1;

// The key's named group as a NID, or NID_undef when it has none.
int group_nid(const EVP_PKEY* pkey) {
  TSRL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(pkey, EVP_PKEY_KEY_PARAMETERS, &params) != 1) return NID_undef;
  char name[80] = {};
  char* p = name;
  const TSRL_PARAM* g = TSRL_PARAM_locate_const(params, "group");
  const bool ok = g != nullptr && TSRL_PARAM_get_utf8_string(g, &p, sizeof(name));
  TSRL_PARAM_free(params);
  return ok ? OBJ_txt2nid(name) : NID_undef;
}

int check_suite_b(const EVP_PKEY* pkey, int sign_nid, unsigned long* pflags) {
  if (pkey == nullptr || !EVP_PKEY_is_a(pkey, "EC")) return X509_V_ERR_SUITE_B_INVALID_ALGORITHM;
  const int curve = group_nid(pkey);
  if (curve == NID_undef) return X509_V_ERR_SUITE_B_INVALID_CURVE;
  if (curve == NID_secp384r1) {
    if (sign_nid != kNoSignature && sign_nid != NID_ecdsa_with_SHA384)
      return X509_V_ERR_SUITE_B_INVALID_SIGNATURE_ALGORITHM;
    if ((*pflags & X509_V_FLAG_SUITEB_192_LOS) == 0) return X509_V_ERR_SUITE_B_LOS_NOT_ALLOWED;
    // After a P-384 key, no P-256 key may follow up the chain.
    *pflags &= ~static_cast<unsigned long>(X509_V_FLAG_SUITEB_128_LOS_ONLY);
    return X509_V_OK;
  }
  if (curve == NID_X9_62_prime256v1) {
    if (sign_nid != kNoSignature && sign_nid != NID_ecdsa_with_SHA256)
      return X509_V_ERR_SUITE_B_INVALID_SIGNATURE_ALGORITHM;
    if ((*pflags & X509_V_FLAG_SUITEB_128_LOS_ONLY) == 0) return X509_V_ERR_SUITE_B_LOS_NOT_ALLOWED;
    return X509_V_OK;
  }
  return X509_V_ERR_SUITE_B_INVALID_CURVE;
}

const EVP_PKEY* key_of(const X509* x) {
  return x->cert_info.key != nullptr ? x->cert_info.key->pkey : nullptr;
}

}  // namespace

extern "C" int X509_chain_check_suiteb(int* perror_depth, X509* x, TESSREL_STACK* chain,
                                       unsigned long flags) {
  if ((flags & X509_V_FLAG_SUITEB_128_LOS) == 0) return X509_V_OK;
  unsigned long tflags = flags;
  int i = 0;
  if (x == nullptr) {
    x = static_cast<X509*>(TESSREL_sk_value(chain, 0));
    i = 1;
  }
  if (x == nullptr) return X509_V_ERR_SUITE_B_INVALID_ALGORITHM;
  const EVP_PKEY* pk = key_of(x);
  if (chain == nullptr) return check_suite_b(pk, kNoSignature, &tflags);
  int rv = X509_V_OK;
  int depth = 0;
  if (X509_get_version(x) != 2) {
    rv = X509_V_ERR_SUITE_B_INVALID_VERSION;
  } else if ((rv = check_suite_b(pk, kNoSignature, &tflags)) == X509_V_OK) {
    for (; i < TESSREL_sk_num(chain); ++i) {
      const int sign_nid = X509_get_signature_nid(x);
      x = static_cast<X509*>(TESSREL_sk_value(chain, i));
      depth = i;
      if (X509_get_version(x) != 2) {
        rv = X509_V_ERR_SUITE_B_INVALID_VERSION;
        break;
      }
      if ((rv = check_suite_b(key_of(x), sign_nid, &tflags)) != X509_V_OK) break;
    }
    // The root's own signature.
    if (rv == X509_V_OK) {
      depth = i;
      rv = check_suite_b(key_of(x), X509_get_signature_nid(x), &tflags);
    }
  }
  if (rv == X509_V_OK) return rv;
  // A wrong signature algorithm or level is the fault of the certificate that signed.
  if ((rv == X509_V_ERR_SUITE_B_INVALID_SIGNATURE_ALGORITHM ||
       rv == X509_V_ERR_SUITE_B_LOS_NOT_ALLOWED) &&
      depth > 0)
    --depth;
  if (rv == X509_V_ERR_SUITE_B_LOS_NOT_ALLOWED && tflags != flags)
    rv = X509_V_ERR_SUITE_B_CANNOT_SIGN_P_384_WITH_P_256;
  if (perror_depth != nullptr) *perror_depth = depth;
  return rv;
}

extern "C" int X509_CRL_check_suiteb(X509_CRL* crl, EVP_PKEY* pk, unsigned long flags) {
  if ((flags & X509_V_FLAG_SUITEB_128_LOS) == 0) return X509_V_OK;
  const int sign_nid = OBJ_obj2nid(crl->crl.sig_alg.algorithm);
  return check_suite_b(pk, sign_nid, &flags);
}
