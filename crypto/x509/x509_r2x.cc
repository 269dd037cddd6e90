// Conversions between certification requests and certificates: a self-issued certificate from a
// request, and a request carrying a certificate's subject and key.
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// The signing key's own default digest; null for keys that sign without one (EdDSA).
const EVP_MD* default_digest(EVP_PKEY* pkey) {
  int nid = NID_undef;
  if (EVP_PKEY_get_default_digest_nid(pkey, &nid) <= 0 || nid == NID_undef) return nullptr;
  return EVP_get_digestbyname(OBJ_nid2sn(nid));
}

bool fill_from_request(X509* ret, X509_REQ* r, int days, EVP_PKEY* pkey) {
  // Only a request that carries attributes makes a version 3 certificate; an absent attribute
  // field (count -1) is as good as an empty one.
  if (X509_REQ_get_attr_count(r) > 0 && !X509_set_version(ret, 2)) return false;
  const X509_NAME* name = X509_REQ_get_subject_name(r);
  if (!X509_set_subject_name(ret, name) || !X509_set_issuer_name(ret, name)) return false;
  if (X509_gmtime_adj(X509_getm_notBefore(ret), 0) == nullptr) return false;
  // Whole days added as days, so that no product of seconds overflows a 32-bit long.
  if (X509_time_adj_ex(X509_getm_notAfter(ret), days, 0, nullptr) == nullptr) return false;
  EVP_PKEY* key = X509_REQ_get0_pubkey(r);
  if (key == nullptr || !X509_set_pubkey(ret, key)) return false;
  return X509_sign(ret, pkey, default_digest(pkey)) > 0;
}

}  // namespace

extern "C" X509* X509_REQ_to_X509(X509_REQ* r, int days, EVP_PKEY* pkey) {
  X509* ret = X509_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  if (!fill_from_request(ret, r, days, pkey)) {
    X509_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" X509_REQ* X509_to_X509_REQ(X509* x, EVP_PKEY* pkey, const EVP_MD* md) {
  X509_REQ* ret = X509_REQ_new_ex(x->libctx, x->propq);
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  static constexpr unsigned char kVersion1 = 0;
  const bool ok = ASN1_STRING_set(ret->req_info.version, &kVersion1, 1) &&
                  X509_REQ_set_subject_name(ret, X509_get_subject_name(x)) &&
                  X509_REQ_set_pubkey(ret, X509_get0_pubkey(x)) &&
                  (pkey == nullptr || X509_REQ_sign(ret, pkey, md) > 0);
  if (!ok) {
    X509_REQ_free(ret);
    return nullptr;
  }
  return ret;
}
