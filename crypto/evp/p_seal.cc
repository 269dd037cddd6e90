// Envelope sealing: a random cipher key and IV, the key encrypted to each recipient's public key,
// and the cipher context left ready to encrypt the data.
#include "internal/err_raise.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"

namespace {

// The largest cipher key.
constexpr size_t kMaxKeyLength = 64;

// Encrypts the cipher key to one recipient into its buffer, which holds EVP_PKEY_get_size bytes
// of that key.
bool seal_key(TSRL_LIB_CTX* libctx, EVP_PKEY* pubk, const unsigned char* key, size_t keylen,
              unsigned char* ek, int* ekl) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx, pubk, nullptr);
  if (pctx == nullptr) return TSRL_FAIL(false, ERR_LIB_EVP, ERR_R_EVP_LIB);
  auto free_pctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  const int room = EVP_PKEY_get_size(pubk);
  if (room <= 0 || EVP_PKEY_encrypt_init(pctx) <= 0) return false;
  auto outlen = static_cast<size_t>(room);
  if (EVP_PKEY_encrypt(pctx, ek, &outlen, key, keylen) <= 0) return false;
  *ekl = static_cast<int>(outlen);
  return true;
}

}  // namespace

extern "C" int EVP_SealInit(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* type, unsigned char** ek,
                            int* ekl, unsigned char* iv, EVP_PKEY** pubk, int npubk) {
  if (type != nullptr) {
    EVP_CIPHER_CTX_reset(ctx);
    if (!EVP_EncryptInit_ex(ctx, type, nullptr, nullptr, nullptr)) return 0;
  }
  const EVP_CIPHER* cipher = EVP_CIPHER_CTX_get0_cipher(ctx);
  const TSRL_PROVIDER* prov = cipher != nullptr ? EVP_CIPHER_get0_provider(cipher) : nullptr;
  TSRL_LIB_CTX* libctx = prov != nullptr ? tsrl_provider_libctx(prov) : nullptr;
  if (npubk <= 0 || pubk == nullptr) return 1;

  // A key length set beyond the buffer (a variable-length cipher) is refused before the draw.
  const int keylen = EVP_CIPHER_CTX_get_key_length(ctx);
  if (keylen < 0 || static_cast<size_t>(keylen) > kMaxKeyLength) return 0;
  tsrl::Wiped<unsigned char, kMaxKeyLength> key;
  if (EVP_CIPHER_CTX_rand_key(ctx, key) <= 0) return 0;
  const int ivlen = EVP_CIPHER_CTX_get_iv_length(ctx);
  if (ivlen < 0 ||
      (ivlen > 0 && RAND_priv_bytes_ex(libctx, iv, static_cast<size_t>(ivlen), 0) <= 0))
    return 0;
  if (!EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv)) return 0;
  for (int i = 0; i < npubk; ++i) {
    if (!seal_key(libctx, pubk[i], key, static_cast<size_t>(keylen), ek[i], &ekl[i])) return 0;
  }
  return npubk;
}

extern "C" int EVP_SealFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (!EVP_EncryptFinal_ex(ctx, out, outl)) return 0;
  return EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr);
}
