// A DSA private key from a PKCS#8 PrivateKeyInfo (RFC 5958 with the DSA identifier of RFC 3279
// section 2.3.2): the domain from the algorithm's parameters, x from the key octets and
// y = g^x mod p computed from them, which must be the public key a version-2 key carries.
#include "internal/bn.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"

DSA* tsrl_dsa_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX*, const char*) {
  const unsigned char* p;
  int pklen;
  const X509_ALGOR* palg;
  if (!PKCS8_pkey_get0(nullptr, &p, &pklen, &palg, p8inf)) return nullptr;
  ASN1_INTEGER* privkey = d2i_ASN1_INTEGER(nullptr, &p, pklen);
  DSA* dsa = nullptr;
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  BN_CTX* ctx = nullptr;
  bool ok = false;
  auto cleanup = tsrl::scope_exit([&] {
    BN_CTX_free(ctx);
    ASN1_STRING_clear_free(privkey);
    if (!ok) {
      BN_clear_free(x);
      BN_free(y);
      DSA_free(dsa);
    }
  });
  const ASN1_OBJECT* aoid;
  int ptype;
  const void* pval;
  X509_ALGOR_get0(&aoid, &ptype, &pval, palg);
  if (privkey == nullptr || ASN1_STRING_type(privkey) == V_ASN1_NEG_INTEGER ||
      ptype != V_ASN1_SEQUENCE)
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_DECODE_ERROR);
  const auto* pstr = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* pm = ASN1_STRING_get0_data(pstr);
  dsa = d2i_DSAparams(nullptr, &pm, ASN1_STRING_length(pstr));
  if (dsa == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_DECODE_ERROR);
  // Made first and kept by the guard: a failed conversion does not free the number it was given.
  x = BN_secure_new();
  if (x == nullptr || ASN1_INTEGER_to_BN(privkey, x) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_BN_ERROR);
  y = BN_new();
  ctx = BN_CTX_new();
  if (y == nullptr || ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSA, ERR_R_BN_LIB);
  BN_set_flags(x, BN_FLG_CONSTTIME);
  if (!BN_mod_exp(y, dsa->params.g, x, dsa->params.p, ctx))
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_BN_ERROR);
  if (!tsrl_pkcs8_pubkey_matches_integer(p8inf, y)) return nullptr;
  if (!DSA_set0_key(dsa, y, x)) return TSRL_FAIL(nullptr, ERR_LIB_DSA, ERR_R_INTERNAL_ERROR);
  ok = true;
  return dsa;
}
