// The older one-shot key encryption and decryption: RSA keys only, PKCS#1 v1.5 padding. The
// output buffer holds RSA_size bytes of the key.
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/rsa.h"

namespace {

// The key's RSA object when the key is a plain RSA key, else null after the reason.
RSA* rsa_of(EVP_PKEY* pkey) {
  if (pkey->type != EVP_PKEY_RSA) return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_PUBLIC_KEY_NOT_RSA);
  return const_cast<RSA*>(evp_pkey_get0_RSA_int(pkey));
}

}  // namespace

extern "C" int EVP_PKEY_decrypt_old(unsigned char* dec_key, const unsigned char* enc_key,
                                    int enc_key_len, EVP_PKEY* private_key) {
  RSA* rsa = rsa_of(private_key);
  if (rsa == nullptr) return -1;
  return RSA_private_decrypt(enc_key_len, enc_key, dec_key, rsa, RSA_PKCS1_PADDING);
}

extern "C" int EVP_PKEY_encrypt_old(unsigned char* enc_key, const unsigned char* key, int key_len,
                                    EVP_PKEY* pub_key) {
  RSA* rsa = rsa_of(pub_key);
  if (rsa == nullptr) return 0;
  // Failure is 0 here, as callers test it; the RSA call itself gives -1.
  const int n = RSA_public_encrypt(key_len, key, enc_key, rsa, RSA_PKCS1_PADDING);
  return n > 0 ? n : 0;
}
