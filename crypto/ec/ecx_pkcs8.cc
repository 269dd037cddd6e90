// An X25519, X448, Ed25519 or Ed448 private key from a PKCS#8 PrivateKeyInfo: the key octets
// hold the raw key wrapped once more in an OCTET STRING (RFC 8410 section 7). A version-2 key
// carries the public key as well; it must be the one the private key gives.
#include "internal/asn1.h"
#include "internal/ecx.h"
#include "internal/x509.h"

ECX_KEY* tsrl_ecx_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                                 const char* propq) {
  const unsigned char* p;
  int plen;
  const X509_ALGOR* palg;
  if (!PKCS8_pkey_get0(nullptr, &p, &plen, &palg, p8inf)) return nullptr;
  // An undecodable inner string goes on as no bytes, which the key operation reports as an
  // invalid encoding.
  ASN1_OCTET_STRING* oct = d2i_ASN1_OCTET_STRING(nullptr, &p, plen);
  const unsigned char* key_bytes = nullptr;
  int key_len = 0;
  if (oct != nullptr) {
    key_bytes = ASN1_STRING_get0_data(oct);
    key_len = ASN1_STRING_length(oct);
  }
  ECX_KEY* ecx = tsrl_ecx_key_op(palg, key_bytes, key_len, 0, KEY_OP_PRIVATE, libctx, propq);
  ASN1_STRING_clear_free(oct);
  if (ecx != nullptr && !tsrl_pkcs8_pubkey_matches(p8inf, ecx->pubkey, ecx->keylen)) {
    tsrl_ecx_key_free(ecx);
    return nullptr;
  }
  return ecx;
}
