// Encryption and decryption of a buffer, and of an encoded ASN.1 value, under a password-based
// encryption AlgorithmIdentifier.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"

namespace {

// Ciphers that carry their own MAC after the ciphertext, and the control that reports its length.
constexpr unsigned long kCipherWithMac = 1UL << 25;
constexpr int kCtrlGetMacLength = 22;

}  // namespace

extern "C" {

// Runs the whole input through the cipher as one update and one final. The buffer returned and the
// one stored in *data are the same, so it is freed once; data and datalen may be null. On failure
// the result is null and both outputs are left untouched.
unsigned char* PKCS12_pbe_crypt_ex(const X509_ALGOR* algor, const char* pass, int passlen,
                                   const unsigned char* in, int inlen, unsigned char** data,
                                   int* datalen, int en_de, TSRL_LIB_CTX* libctx,
                                   const char* propq) {
  if (algor == nullptr || inlen < 0 || (in == nullptr && inlen > 0))
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_CIPHER_CTX_free(ctx); });
  if (!EVP_PBE_CipherInit_ex(algor->algorithm, pass, passlen, algor->parameter, ctx, en_de, libctx,
                             propq))
    return nullptr;
  const int bs = EVP_CIPHER_CTX_get_block_size(ctx);
  if (bs <= 0) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
  // Padding can add up to one block, so the sum below must fit an int. With 16-byte blocks, 20
  // input bytes reserve 36 and encrypt to 32.
  if (inlen > INT_MAX - bs)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT);
  int max_out = inlen + bs;
  int mac_len = 0;
  const bool with_mac =
      (EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx)) & kCipherWithMac) != 0;
  if (with_mac) {
    mac_len = EVP_CIPHER_CTX_ctrl(ctx, kCtrlGetMacLength, 0, nullptr);
    if (mac_len < 0) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_INTERNAL_ERROR);
    // Encryption reserves room for the MAC behind the ciphertext, with its own overflow check
    // since mac_len comes on top of the block already added.
    if (EVP_CIPHER_CTX_is_encrypting(ctx)) {
      if (max_out > INT_MAX - mac_len)
        return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT);
      max_out += mac_len;
    } else {
      // The MAC is the tail of the input, so a shorter input cannot be split. With 40 bytes and a
      // 16-byte MAC, inlen becomes 24 and the tag is read at offset 24. The cipher gets it before
      // any data, so that the final step can check it.
      if (inlen < mac_len)
        return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_UNSUPPORTED_PKCS12_MODE);
      inlen -= mac_len;
      if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, mac_len,
                              const_cast<unsigned char*>(in) + inlen) < 0)
        return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_INTERNAL_ERROR);
    }
  }
  auto* out = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(max_out)));
  if (out == nullptr) return nullptr;
  // On failure the output, which may hold plaintext, is wiped as it is freed.
  auto free_out = tsrl::scope_exit([&] { TSRL_clear_free(out, static_cast<size_t>(max_out)); });
  int outlen = 0;
  if (!EVP_CipherUpdate(ctx, out, &outlen, in, inlen))
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_EVP_LIB);
  int last = 0;
  // A wrong password usually shows up here first, as bad padding or a tag that does not match,
  // because the key derivation itself accepts any password.
  if (!EVP_CipherFinal_ex(ctx, out + outlen, &last))
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR,
                          passlen == 0 ? "empty password" : "maybe wrong password");
  outlen += last;
  // The tag exists only after the final step. It goes directly behind the ciphertext, where the
  // decrypting branch above looks for it.
  if (with_mac && EVP_CIPHER_CTX_is_encrypting(ctx)) {
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, mac_len, out + outlen) < 0)
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_INTERNAL_ERROR);
    outlen += mac_len;
  }
  free_out.release();
  if (datalen != nullptr) *datalen = outlen;
  if (data != nullptr) *data = out;
  return out;
}

unsigned char* PKCS12_pbe_crypt(const X509_ALGOR* algor, const char* pass, int passlen,
                                const unsigned char* in, int inlen, unsigned char** data,
                                int* datalen, int en_de) {
  return PKCS12_pbe_crypt_ex(algor, pass, passlen, in, inlen, data, datalen, en_de, nullptr,
                             nullptr);
}

// Decrypts the string and decodes the plaintext as the given ASN.1 type; the structure returned
// belongs to the caller. The plaintext buffer is released on success and failure alike, and a
// nonzero zbuf has it wiped first.
void* PKCS12_item_decrypt_d2i_ex(const X509_ALGOR* algor, const ASN1_ITEM* it, const char* pass,
                                 int passlen, const ASN1_OCTET_STRING* oct, int zbuf,
                                 TSRL_LIB_CTX* libctx, const char* propq) {
  if (oct == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
  unsigned char* plain = nullptr;
  int plainlen = 0;
  if (PKCS12_pbe_crypt_ex(algor, pass, passlen, oct->data, oct->length, &plain, &plainlen, 0,
                          libctx, propq) == nullptr)
    return nullptr;
  auto free_plain = tsrl::scope_exit([&] {
    if (zbuf)
      TSRL_clear_free(plain, static_cast<size_t>(plainlen));
    else
      TSRL_free(plain);
  });
  // The decoder advances the pointer it is given, so it works on a copy and plain keeps the start
  // of the buffer for the guard.
  const unsigned char* p = plain;
  void* ret = ASN1_item_d2i(nullptr, &p, plainlen, it);
  // A wrong password whose output happens to end in valid padding gets past the cipher and is
  // normally caught here.
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  return ret;
}

void* PKCS12_item_decrypt_d2i(const X509_ALGOR* algor, const ASN1_ITEM* it, const char* pass,
                              int passlen, const ASN1_OCTET_STRING* oct, int zbuf) {
  return PKCS12_item_decrypt_d2i_ex(algor, it, pass, passlen, oct, zbuf, nullptr, nullptr);
}

// The counterpart of the decrypting function: encodes the object, encrypts the encoding and
// returns it as a new string. The algorithm identifier must already hold its parameters, since key
// and IV are derived from them.
ASN1_OCTET_STRING* PKCS12_item_i2d_encrypt_ex(X509_ALGOR* algor, const ASN1_ITEM* it,
                                              const char* pass, int passlen, void* obj, int zbuf,
                                              TSRL_LIB_CTX* libctx, const char* propq) {
  ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
  if (oct == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  auto free_oct = tsrl::scope_exit([&] { ASN1_OCTET_STRING_free(oct); });
  unsigned char* der = nullptr;
  const int derlen = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(obj), &der, it);
  // The guard for der is set up after this test, so the failing path frees the buffer itself.
  if (der == nullptr || derlen <= 0) {
    TSRL_free(der);
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_ENCODE_ERROR);
  }
  auto free_der = tsrl::scope_exit([&] {
    if (zbuf)
      TSRL_clear_free(der, static_cast<size_t>(derlen));
    else
      TSRL_free(der);
  });
  unsigned char* enc = nullptr;
  int enclen = 0;
  if (PKCS12_pbe_crypt_ex(algor, pass, passlen, der, derlen, &enc, &enclen, 1, libctx, propq) ==
      nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_ENCRYPT_ERROR);
  // The string takes over enc, which is therefore not freed here; after that the string itself is
  // released from its guard to the caller.
  ASN1_STRING_set0(oct, enc, enclen);
  free_oct.release();
  return oct;
}

ASN1_OCTET_STRING* PKCS12_item_i2d_encrypt(X509_ALGOR* algor, const ASN1_ITEM* it, const char* pass,
                                           int passlen, void* obj, int zbuf) {
  return PKCS12_item_i2d_encrypt_ex(algor, it, pass, passlen, obj, zbuf, nullptr, nullptr);
}

}  // extern "C"
