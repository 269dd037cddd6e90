// A Diffie-Hellman private key from a PKCS#8 PrivateKeyInfo: the domain from the algorithm's
// parameters (PKCS#3 for dhKeyAgreement, X9.42 for dhpublicnumber), the private value from the
// key octets, and the public value computed from them, which must be the public key a version-2
// key carries.
#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// The domain of the algorithm identifier, or null when it is not one of the two DH forms.
DH* domain_of(const X509_ALGOR* palg) {
  const ASN1_OBJECT* aoid;
  int ptype;
  const void* pval;
  X509_ALGOR_get0(&aoid, &ptype, &pval, palg);
  if (ptype != V_ASN1_SEQUENCE) return nullptr;
  const auto* pstr = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* pm = ASN1_STRING_get0_data(pstr);
  const long pmlen = ASN1_STRING_length(pstr);
  switch (OBJ_obj2nid(aoid)) {
    case EVP_PKEY_DH:
      return d2i_DHparams(nullptr, &pm, pmlen);
    case EVP_PKEY_DHX:
      return d2i_DHxparams(nullptr, &pm, pmlen);
    default:
      return nullptr;
  }
}

}  // namespace

DH* tsrl_dh_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX*, const char*) {
  const unsigned char* p;
  int pklen;
  const X509_ALGOR* palg;
  if (!PKCS8_pkey_get0(nullptr, &p, &pklen, &palg, p8inf)) return nullptr;
  ASN1_INTEGER* privkey = d2i_ASN1_INTEGER(nullptr, &p, pklen);
  DH* dh = privkey != nullptr ? domain_of(palg) : nullptr;
  if (dh == nullptr) {
    ASN1_STRING_clear_free(privkey);
    return TSRL_FAIL(nullptr, ERR_LIB_DH, DH_R_INVALID_PARAMETER_NID);
  }
  // A failed conversion does not free the number it was given.
  BIGNUM* x = BN_secure_new();
  const bool converted = x != nullptr && ASN1_INTEGER_to_BN(privkey, x) != nullptr;
  ASN1_STRING_clear_free(privkey);
  if (!converted) {
    BN_clear_free(x);
    DH_free(dh);
    return TSRL_FAIL(nullptr, ERR_LIB_DH, DH_R_BN_ERROR);
  }
  BN_set_flags(x, BN_FLG_CONSTTIME);
  if (!DH_set0_key(dh, nullptr, x)) {
    BN_clear_free(x);
    DH_free(dh);
    return nullptr;
  }
  if (!DH_generate_key(dh) || !tsrl_pkcs8_pubkey_matches_integer(p8inf, DH_get0_pub_key(dh))) {
    DH_free(dh);
    return nullptr;
  }
  return dh;
}
