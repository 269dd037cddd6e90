// Envelope opening: the cipher key decrypted with the recipient's private key and the cipher
// context set up to decrypt the data with it and the IV.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/evp.h"

extern "C" int EVP_OpenInit(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* type, const unsigned char* ek,
                            int ekl, const unsigned char* iv, EVP_PKEY* priv) {
  if (type != nullptr) {
    EVP_CIPHER_CTX_reset(ctx);
    if (!EVP_DecryptInit_ex(ctx, type, nullptr, nullptr, nullptr)) return 0;
  }
  if (priv == nullptr) return 1;
  if (ekl < 0) return 0;
  const auto inlen = static_cast<size_t>(ekl);

  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(priv, nullptr);
  if (pctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_EVP_LIB);
  unsigned char* key = nullptr;
  size_t room = 0;
  auto clean = tsrl::scope_exit([&] {
    EVP_PKEY_CTX_free(pctx);
    // The whole buffer: the decryption may write past the length it reports.
    if (key != nullptr) TSRL_clear_free(key, room);
  });
  if (EVP_PKEY_decrypt_init(pctx) <= 0 || EVP_PKEY_decrypt(pctx, nullptr, &room, ek, inlen) <= 0)
    return 0;
  if (room == 0 || (key = static_cast<unsigned char*>(TSRL_malloc(room))) == nullptr) return 0;
  size_t keylen = room;
  if (EVP_PKEY_decrypt(pctx, key, &keylen, ek, inlen) <= 0 || keylen == 0 || keylen > 0x7fffffff)
    return 0;
  return EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keylen)) > 0 &&
                 EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv)
             ? 1
             : 0;
}

extern "C" int EVP_OpenFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (!EVP_DecryptFinal_ex(ctx, out, outl)) return 0;
  return EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr);
}
