// The PKCS#12 password-based schemes (RFC 7292 appendix B and C): key and IV from the PKCS#12 KDF
// over the password as a BMPString, the salt and the iteration count of the PBEParameter.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/err.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"

extern "C" {

// Decodes the PBEParameter, runs the PKCS#12 KDF once for the key and once more for the IV, and
// loads both into the cipher context. The two runs share password, salt and count and differ in
// the ID they pass, which keeps key and IV from being the same bytes. The shorter entry point
// forwards with a null context and property query. The result is 1 or 0.
int PKCS12_PBE_keyivgen_ex(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                           const EVP_CIPHER* cipher, const EVP_MD* md, int en_de,
                           TSRL_LIB_CTX* libctx, const char* propq) {
  if (cipher == nullptr || md == nullptr) return 0;
  auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), param));
  if (pbe == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  auto free_pbe = tsrl::scope_exit([&] { PBEPARAM_free(pbe); });
  const long iter = pbe->iter != nullptr ? ASN1_INTEGER_get(pbe->iter) : 1;
  // An absent count was read as 1 above. The upper bound keeps the casts to int below from
  // changing the value.
  if (iter < 1 || iter > INT_MAX)
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE, "iteration count");
  const int kl = EVP_CIPHER_get_key_length(cipher);
  const int ivl = EVP_CIPHER_get_iv_length(cipher);
  tsrl::Wiped<unsigned char, 64> key;
  tsrl::Wiped<unsigned char, 16> iv;
  // The KDF writes kl and ivl bytes into these fixed buffers, so a cipher that wants more is
  // refused before anything is derived.
  if (kl < 0 || kl > static_cast<int>(key.bytes()))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  if (ivl < 0 || ivl > static_cast<int>(iv.bytes()))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
  if (pass != nullptr && passlen == -1) passlen = static_cast<int>(std::strlen(pass));
  if (pass == nullptr) passlen = 0;
  ASN1_OCTET_STRING* salt = pbe->salt;
  if (!PKCS12_key_gen_utf8_ex(pass, passlen, salt->data, salt->length, PKCS12_KEY_ID,
                              static_cast<int>(iter), kl, key, md, libctx, propq))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_KEY_GEN_ERROR);
  // A cipher without an IV skips this second derivation and gets a null IV below.
  if (ivl > 0 && !PKCS12_key_gen_utf8_ex(pass, passlen, salt->data, salt->length, PKCS12_IV_ID,
                                         static_cast<int>(iter), ivl, iv, md, libctx, propq))
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_IV_GEN_ERROR);
  return EVP_CipherInit_ex(ctx, cipher, nullptr, key, ivl > 0 ? iv.data() : nullptr, en_de) ? 1 : 0;
}

int PKCS12_PBE_keyivgen(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                        const EVP_CIPHER* cipher, const EVP_MD* md, int en_de) {
  return PKCS12_PBE_keyivgen_ex(ctx, pass, passlen, param, cipher, md, en_de, nullptr, nullptr);
}

}  // extern "C"
