// An RSA or RSASSA-PSS private key from a PKCS#8 PrivateKeyInfo: the RSAPrivateKey of its key
// octets, with the PSS restrictions its algorithm identifier carries (RFC 4055 section 3.1). The
// public key a version-2 key carries must be the RSAPrivateKey's own.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// A version-2 key's public key is the RSAPublicKey of the modulus and exponent (RFC 8017 A.1.1).
bool public_key_matches(const PKCS8_PRIV_KEY_INFO* p8inf, const RSA* rsa) {
  if (p8inf->pubkey == nullptr) return true;
  unsigned char* der = nullptr;
  const int len = i2d_RSAPublicKey(rsa, &der);
  const bool ok = len > 0 && tsrl_pkcs8_pubkey_matches(p8inf, der, static_cast<size_t>(len));
  TSRL_free(der);
  return ok;
}

}  // namespace

RSA* tsrl_rsa_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX*, const char*) {
  const unsigned char* p;
  int pklen;
  const X509_ALGOR* alg;
  if (!PKCS8_pkey_get0(nullptr, &p, &pklen, &alg, p8inf)) return nullptr;
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, pklen);
  if (rsa == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_RSA, ERR_R_RSA_LIB);
  if (!tsrl_rsa_param_decode(rsa, alg) || !public_key_matches(p8inf, rsa)) {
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
