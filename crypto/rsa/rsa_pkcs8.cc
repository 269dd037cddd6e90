// An RSA or RSASSA-PSS private key from a PKCS#8 PrivateKeyInfo: the RSAPrivateKey of its key
// octets, with the PSS restrictions its algorithm identifier carries (RFC 4055 section 3.1).
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

RSA* tsrl_rsa_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX*, const char*) {
  const unsigned char* p;
  int pklen;
  const X509_ALGOR* alg;
  if (!PKCS8_pkey_get0(nullptr, &p, &pklen, &alg, p8inf)) return nullptr;
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, pklen);
  if (rsa == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RSA, ERR_R_RSA_LIB);
  if (!tsrl_rsa_param_decode(rsa, alg)) {
    RSA_free(rsa);
    return nullptr;
  }
  RSA_clear_flags(rsa, RSA_FLAG_TYPE_MASK);
  switch (OBJ_obj2nid(alg->algorithm)) {
    case NID_rsaEncryption:
      RSA_set_flags(rsa, RSA_FLAG_TYPE_RSA);
      break;
    case NID_rsassaPss:
      RSA_set_flags(rsa, RSA_FLAG_TYPE_RSASSAPSS);
      break;
    default:
      break;
  }
  return rsa;
}
