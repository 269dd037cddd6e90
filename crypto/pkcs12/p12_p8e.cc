// Encrypting a PKCS#8 PrivateKeyInfo into an EncryptedPrivateKeyInfo (RFC 5208 section 6),
// under PBES2 or a PKCS#5 version 1 or PKCS#12 scheme.
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"

namespace {

// The AlgorithmIdentifier that PKCS8_encrypt_ex asks for, or null with the error recorded.
X509_ALGOR* pkcs8_algorithm(int pbe_nid, const EVP_CIPHER* cipher, unsigned char* salt, int saltlen,
                            int iter, TSRL_LIB_CTX* libctx) {
  // The meaning of pbe_nid decides the scheme: -1 is PBES2 with the default PRF, a PRF such as
  // hmacWithSHA256 is PBES2 with that PRF, and another value is taken as a complete password-based
  // scheme. Both PBES2 routes need a cipher.
  X509_ALGOR* pbe = nullptr;
  if (pbe_nid == -1) {
    if (cipher == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
    pbe = PKCS5_pbe2_set_iv_ex(cipher, iter, salt, saltlen, nullptr, -1, libctx);
  } else {
    (void)ERR_set_mark();
    // The lookup is a question, not a requirement: when it finds no PRF, the errors it recorded
    // are popped back to the mark so that they do not outlive a successful call. When it succeeds,
    // just the mark is removed.
    if (EVP_PBE_find(EVP_PBE_TYPE_PRF, pbe_nid, nullptr, nullptr, nullptr)) {
      // A pseudo-random function: PBES2 with it and the caller's cipher.
      (void)ERR_clear_last_mark();
      if (cipher == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
      pbe = PKCS5_pbe2_set_iv_ex(cipher, iter, salt, saltlen, nullptr, pbe_nid, libctx);
    } else {
      (void)ERR_pop_to_mark();
      pbe = PKCS5_pbe_set_ex(pbe_nid, iter, salt, saltlen, libctx);
    }
  }
  if (pbe == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  return pbe;
}

}  // namespace

extern "C" {

// On success the result owns pbe. On failure pbe still belongs to the caller, because it is not
// attached until the encryption and the allocation have both succeeded.
X509_SIG* PKCS8_set0_pbe_ex(const char* pass, int passlen, PKCS8_PRIV_KEY_INFO* p8inf,
                            X509_ALGOR* pbe, TSRL_LIB_CTX* libctx, const char* propq) {
  ASN1_OCTET_STRING* enc = PKCS12_item_i2d_encrypt_ex(pbe, PKCS8_PRIV_KEY_INFO_it(), pass, passlen,
                                                      p8inf, 1, libctx, propq);
  if (enc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_ENCRYPT_ERROR);
  X509_SIG* p8 = X509_SIG_new();
  if (p8 == nullptr) {
    // The octets have no owner yet, so they are freed here; pbe is left for the caller.
    ASN1_OCTET_STRING_free(enc);
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  }
  // The new pair's empty fields give way to the identifier and the octets.
  X509_ALGOR_free(p8->algor);
  // Both empty fields are released before being overwritten, or they would leak.
  ASN1_OCTET_STRING_free(p8->digest);
  p8->algor = pbe;
  p8->digest = enc;
  return p8;
}

X509_SIG* PKCS8_set0_pbe(const char* pass, int passlen, PKCS8_PRIV_KEY_INFO* p8inf,
                         X509_ALGOR* pbe) {
  return PKCS8_set0_pbe_ex(pass, passlen, p8inf, pbe, nullptr, nullptr);
}

X509_SIG* PKCS8_encrypt_ex(int pbe_nid, const EVP_CIPHER* cipher, const char* pass, int passlen,
                           unsigned char* salt, int saltlen, int iter, PKCS8_PRIV_KEY_INFO* p8inf,
                           TSRL_LIB_CTX* libctx, const char* propq) {
  // The caller's salt may be null with a length given, as newpass_bag does to get a fresh salt
  // under the old parameters.
  X509_ALGOR* pbe = pkcs8_algorithm(pbe_nid, cipher, salt, saltlen, iter, libctx);
  if (pbe == nullptr) return nullptr;
  X509_SIG* p8 = PKCS8_set0_pbe_ex(pass, passlen, p8inf, pbe, libctx, propq);
  // PKCS8_set0_pbe_ex did not take the identifier when it failed, so it is freed here; after
  // success it must not be.
  if (p8 == nullptr) X509_ALGOR_free(pbe);
  return p8;
}

X509_SIG* PKCS8_encrypt(int pbe_nid, const EVP_CIPHER* cipher, const char* pass, int passlen,
                        unsigned char* salt, int saltlen, int iter, PKCS8_PRIV_KEY_INFO* p8inf) {
  return PKCS8_encrypt_ex(pbe_nid, cipher, pass, passlen, salt, saltlen, iter, p8inf, nullptr,
                          nullptr);
}

PKCS8_PRIV_KEY_INFO* PKCS8_decrypt_ex(const X509_SIG* p8, const char* pass, int passlen,
                                      TSRL_LIB_CTX* libctx, const char* propq) {
  if (p8 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* enc = nullptr;
  // Both pointers are borrowed from p8, which stays unchanged and owned by the caller. The
  // algorithm stored there selects the decryption, so no scheme is passed in.
  X509_SIG_get0(p8, &alg, &enc);
  return static_cast<PKCS8_PRIV_KEY_INFO*>(PKCS12_item_decrypt_d2i_ex(
      alg, PKCS8_PRIV_KEY_INFO_it(), pass, passlen, enc, 1, libctx, propq));
}

PKCS8_PRIV_KEY_INFO* PKCS8_decrypt(const X509_SIG* p8, const char* pass, int passlen) {
  return PKCS8_decrypt_ex(p8, pass, passlen, nullptr, nullptr);
}

}  // extern "C"
