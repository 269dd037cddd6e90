// Password recipients (RFC 3211): a key-encryption key derived from a password with PBKDF2,
// and the content key wrapped by two chained passes of the KEK cipher.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rand.h"

namespace {

// Adds password recipients to enveloped messages and moves the content key into and out of them.
// CMS_add0_recipient_password picks the wrapping cipher, IV, salt and iteration count and records
// them in a new recipient info, but wraps nothing yet. tsrl_cms_RecipientInfo_pwri_crypt later
// reads those recorded parameters back, derives the key from the password and either wraps the
// content key or recovers it. Both directions thus work from the encoded algorithm identifiers
// alone, and the password has to be set before that call.
constexpr int kDefaultIterations = 2048;
constexpr int kSaltLength = 16;

// The item functions work on untyped ASN1_VALUE pointers. The cast checks nothing, so the item
// passed along has to fit the real type of p.
template <typename T>
ASN1_VALUE* as_value(T* p) {
  return reinterpret_cast<ASN1_VALUE*>(p);
}

// The RFC 3211 wrap chains its two passes in CBC mode. Without a KEK cipher of the caller's the
// content cipher serves, unless it is an AEAD cipher (AuthEnvelopedData's AES-GCM): then AES in
// CBC with its key length, fetched under the message's context (*fetched to be freed).
const EVP_CIPHER* default_kek_cipher(const CMS_EncryptedContentInfo* ec, const CMS_CTX* ctx,
                                     EVP_CIPHER** fetched) {
  // A null cipher is returned as it is, and the caller reports it as a missing cipher.
  const EVP_CIPHER* content = ec->cipher;
  if (content == nullptr || (EVP_CIPHER_get_flags(content) & EVP_CIPH_FLAG_AEAD_CIPHER) == 0)
    return content;
  struct Cbc {
    int keylen;
    const char* name;
  };
  static constexpr Cbc kAesCbc[] = {
      {16, SN_AES_128_CBC}, {24, SN_AES_192_CBC}, {32, SN_AES_256_CBC}};
  // Matches on key length alone: an AEAD content cipher with 24-byte keys gives AES-192-CBC. A
  // length outside the table falls through to null.
  for (const Cbc& c : kAesCbc) {
    if (c.keylen == EVP_CIPHER_get_key_length(content))
      return *fetched = EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(ctx), c.name,
                                         tsrl_cms_ctx_get0_propq(ctx));
  }
  return nullptr;
}

// The wrapped length for an n-byte key under block length b: 0 when the key cannot be wrapped.
size_t wrapped_length(size_t n, size_t b) {
  // Rounds n + 4, the key with its length byte and three check bytes, up to whole blocks. For n =
  // 16 and b = 16 this is 16 * (35 / 16) = 32; for n = 32 it is 16 * (51 / 16) = 48.
  const size_t len = b * ((n + b + 3) / b);
  // The format needs at least two blocks, and n has to fit in the single length byte. With b = 8,
  // a 4-byte key gives just 8 bytes and is refused, while a 5-byte key gives 16.
  if (len < 2 * b || n > 255) return 0;
  return len;
}

// With a null out this only reports the wrapped length and leaves ctx untouched, so a caller can
// size the buffer and call again with the same ctx. Otherwise out needs room for that length, and
// ctx must hold key and IV with padding off.
bool wrap_key(unsigned char* out, size_t* outlen, const unsigned char* key, size_t n,
              EVP_CIPHER_CTX* ctx, const CMS_CTX* cms_ctx) {
  const int bs = EVP_CIPHER_CTX_get_block_size(ctx);
  if (bs <= 0) return false;
  const size_t len = wrapped_length(n, static_cast<size_t>(bs));
  if (len == 0) return false;
  if (out != nullptr) {
    // Lays out length, check bytes, key and random fill. A 16-byte key in 16-byte blocks puts 16
    // in byte 0, the check bytes in 1 to 3, the key in 4 to 19 and 12 random bytes in 20 to 31.
    out[0] = static_cast<unsigned char>(n);
    // The check bytes: a key shorter than three bytes takes the complements of what it has.
    for (size_t i = 0; i < 3; i++) out[1 + i] = static_cast<unsigned char>(~(i < n ? key[i] : 0));
    std::memcpy(out + 4, key, n);
    if (len > n + 4 &&
        RAND_bytes_ex(tsrl_cms_ctx_get0_libctx(cms_ctx), out + 4 + n, len - 4 - n, 0) <= 0)
      return false;
    // Two passes, the second chained on from the end of the first.
    int outl = 0;
    // ctx is not reset between the calls, so the last ciphertext block of the first pass acts as
    // the IV of the second. This makes every output block depend on the whole input, and
    // unwrap_key has to recover that block first.
    if (EVP_EncryptUpdate(ctx, out, &outl, out, static_cast<int>(len)) <= 0 ||
        EVP_EncryptUpdate(ctx, out, &outl, out, static_cast<int>(len)) <= 0)
      return false;
  }
  *outlen = len;
  return true;
}

// Undoes wrap_key, given a ctx with the same key and IV, set to decrypt with padding off. out
// needs room for the recovered key, which is at most inlen - 4 bytes; it is written only after the
// checks pass.
bool unwrap_key(unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen,
                EVP_CIPHER_CTX* ctx) {
  const int ibs = EVP_CIPHER_CTX_get_block_size(ctx);
  if (ibs <= 0) return false;
  const auto b = static_cast<size_t>(ibs);
  if (inlen < 2 * b || inlen % b != 0) return false;
  auto* tmp = static_cast<unsigned char*>(TSRL_malloc(inlen));
  if (tmp == nullptr) return false;
  // The scratch buffer holds the key in the clear, so it is wiped on every way out, failures
  // included.
  auto free_tmp = tsrl::scope_exit([&] { TSRL_clear_free(tmp, inlen); });
  int outl = 0;
  // Take three blocks C1 C2 C3. Decrypting C2 C3 yields the true last inner block, and decrypting
  // that block into tmp, where the output is discarded, leaves it in ctx as chaining value. C1 C2
  // then decrypt to the first two inner blocks. The init with null arguments restores the original
  // IV, without which the final pass over all three would get its first block wrong.
  const int ib = static_cast<int>(b);
  // The last two blocks first: decrypting the last one under the one before it gives the
  // chaining value the outer pass started from.
  if (EVP_DecryptUpdate(ctx, tmp + inlen - 2 * b, &outl, in + inlen - 2 * b, 2 * ib) <= 0 ||
      EVP_DecryptUpdate(ctx, tmp, &outl, tmp + inlen - b, ib) <= 0 ||
      EVP_DecryptUpdate(ctx, tmp, &outl, in, static_cast<int>(inlen - b)) <= 0 ||
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr) <= 0 ||
      EVP_DecryptUpdate(ctx, tmp, &outl, tmp, static_cast<int>(inlen)) <= 0)
    return false;
  // Checked without branching on the key bytes.
  const unsigned char check =
      static_cast<unsigned char>((tmp[1] ^ tmp[4]) & (tmp[2] ^ tmp[5]) & (tmp[3] ^ tmp[6]));
  // A check byte and its key byte are complements, so 0x5a against 0xa5 gives 0xff, and all three
  // pairs must do so. The length byte comes from the decrypted data, so it is held against inlen
  // before the copy.
  if (check != 0xff || static_cast<size_t>(tmp[0]) + 4 > inlen) return false;
  std::memcpy(out, tmp + 4, tmp[0]);
  *outlen = tmp[0];
  return true;
}

// The KEK cipher's identifier inside the id-alg-PWRI-KEK parameter.
X509_ALGOR* kek_cipher_alg(const X509_ALGOR* kekalg) {
  // Rejects other key-encryption algorithms before the parameter is looked at, since its meaning
  // depends on the algorithm.
  if (kekalg == nullptr || OBJ_obj2nid(kekalg->algorithm) != NID_id_alg_PWRI_KEK)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM);
  X509_ALGOR* alg = nullptr;
  // A missing parameter, one that is not a SEQUENCE and one that does not decode all leave alg
  // null and give the same error. On success the caller owns the result and frees it.
  if (kekalg->parameter != nullptr && kekalg->parameter->type == V_ASN1_SEQUENCE)
    alg = static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(X509_ALGOR_it(), kekalg->parameter));
  if (alg == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_INVALID_KEY_ENCRYPTION_PARAMETER);
  return alg;
}

}  // namespace

extern "C" {

// Stores the caller's pointer without copying. A negative passlen means a null-terminated password
// whose length is measured here. Passing the pointer already stored frees nothing, so it can be
// used to correct the length.
int CMS_RecipientInfo_set0_password(CMS_RecipientInfo* ri, unsigned char* pass, long passlen) {
  if (ri->type != CMS_RECIPIENT_PASSWORD) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_PWRI);
  CMS_PasswordRecipientInfo* pwri = ri->d.pwri;
  // A new password replaces the owned one before it, which is wiped and freed; a null one only
  // takes off a password that was lent for one decryption.
  if (pass != nullptr && pwri->pass != nullptr && pwri->pass != pass)
    TSRL_clear_free(pwri->pass, pwri->passlen);
  pwri->pass = pass;
  if (pass != nullptr && passlen < 0)
    passlen = static_cast<long>(std::strlen(reinterpret_cast<char*>(pass)));
  // Keeps passlen at 0 whenever pass is null, whatever length was given.
  pwri->passlen = pass != nullptr ? static_cast<size_t>(passlen) : 0;
  return 1;
}

// Needs a message of an enveloped kind, with its content cipher already chosen unless kekciph is
// given. The new recipient's encryptedKey is not filled here. The result belongs to the message's
// recipient list, so the caller must not free it.
CMS_RecipientInfo* CMS_add0_recipient_password(CMS_ContentInfo* cms, int iter, int wrap_nid,
                                               int /*pbe_nid*/, unsigned char* pass, long passlen,
                                               const EVP_CIPHER* kekciph) {
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return nullptr;
  TESSREL_STACK* ris = CMS_get0_RecipientInfos(cms);
  if (ris == nullptr) return nullptr;
  // A count of zero or less selects the default of 2048.
  if (iter <= 0) iter = kDefaultIterations;
  if (wrap_nid <= 0) wrap_nid = NID_id_alg_PWRI_KEK;
  EVP_CIPHER* fetched = nullptr;
  // Only a cipher fetched by default_kek_cipher ends up in fetched. One passed in by the caller,
  // or the content cipher, is borrowed and not freed here.
  auto release = tsrl::scope_exit([&] { EVP_CIPHER_free(fetched); });
  if (kekciph == nullptr) kekciph = default_kek_cipher(ec, &cms->ctx, &fetched);
  if (kekciph == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NO_CIPHER);
  if (wrap_nid != NID_id_alg_PWRI_KEK)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM);

  X509_ALGOR* encalg = X509_ALGOR_new();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CMS_RecipientInfo* ri = nullptr;
  // The captures are by reference, so setting ctx or ri to null further down is what keeps this
  // cleanup from freeing them.
  auto done = tsrl::scope_exit([&] {
    X509_ALGOR_free(encalg);
    EVP_CIPHER_CTX_free(ctx);
    ASN1_item_free(as_value(ri), CMS_RecipientInfo_it());
  });
  if (encalg == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  // No key is set: this context serves only to get the IV length and to encode the cipher's
  // parameters. The password comes into play when the key is wrapped.
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, kekciph, nullptr, nullptr, nullptr) <= 0)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_EVP_LIB);
  const int ivlen = EVP_CIPHER_CTX_get_iv_length(ctx);
  if (ivlen < 0) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_EVP_LIB);
  // A cipher without an IV leaves the parameter null. Otherwise the IV has to be set in ctx before
  // the encoding step, which reads it from there.
  if (ivlen > 0) {
    unsigned char iv[EVP_MAX_IV_LENGTH];
    if (RAND_bytes_ex(tsrl_cms_ctx_get0_libctx(&cms->ctx), iv, static_cast<size_t>(ivlen), 0) <= 0)
      return nullptr;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv) <= 0)
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_EVP_LIB);
    encalg->parameter = ASN1_TYPE_new();
    if (encalg->parameter == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
    if (EVP_CIPHER_param_to_asn1(ctx, encalg->parameter) <= 0)
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_CIPHER_PARAMETER_INITIALISATION_ERROR);
  }
  ASN1_OBJECT_free(encalg->algorithm);
  encalg->algorithm = OBJ_nid2obj(EVP_CIPHER_CTX_get_nid(ctx));
  EVP_CIPHER_CTX_free(ctx);
  ctx = nullptr;

  ri = reinterpret_cast<CMS_RecipientInfo*>(ASN1_item_new(CMS_RecipientInfo_it()));
  if (ri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  auto* pwri =
      reinterpret_cast<CMS_PasswordRecipientInfo*>(ASN1_item_new(CMS_PasswordRecipientInfo_it()));
  if (pwri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  // From here pwri is freed along with ri. The free goes by `type`, so nothing that can fail may
  // come between these two assignments.
  ri->d.pwri = pwri;
  ri->type = CMS_RECIPIENT_PASSWORD;
  pwri->cms_ctx = &cms->ctx;
  X509_ALGOR_free(pwri->keyEncryptionAlgorithm);
  pwri->keyEncryptionAlgorithm = X509_ALGOR_new();
  if (pwri->keyEncryptionAlgorithm == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  ASN1_OBJECT_free(pwri->keyEncryptionAlgorithm->algorithm);
  pwri->keyEncryptionAlgorithm->algorithm = OBJ_nid2obj(wrap_nid);
  pwri->keyEncryptionAlgorithm->parameter = ASN1_TYPE_new();
  // Encodes encalg into the parameter, so the outer algorithm holds its own encoding and encalg is
  // still freed by the cleanup. kek_cipher_alg reverses this step.
  if (pwri->keyEncryptionAlgorithm->parameter == nullptr ||
      ASN1_TYPE_pack_sequence(X509_ALGOR_it(), encalg, &pwri->keyEncryptionAlgorithm->parameter) ==
          nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  unsigned char salt[kSaltLength];
  if (RAND_bytes_ex(tsrl_cms_ctx_get0_libctx(&cms->ctx), salt, sizeof(salt), 0) <= 0)
    return nullptr;
  pwri->keyDerivationAlgorithm = PKCS5_pbkdf2_set_ex(iter, salt, kSaltLength, -1, -1, nullptr);
  if (pwri->keyDerivationAlgorithm == nullptr) return nullptr;
  CMS_RecipientInfo_set0_password(ri, pass, passlen);
  pwri->version = 0;
  if (TESSREL_sk_push(ris, ri) <= 0) {
    // The password belongs to the recipient info now and goes with it.
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  }
  // The list owns the recipient info after the push, so ri is cleared to keep the cleanup from
  // freeing it too.
  CMS_RecipientInfo* added = ri;
  ri = nullptr;
  return added;
}

}  // extern "C"

// Runs one setup for both directions; en_de, nonzero to wrap and zero to unwrap, also sets the
// direction of the KEK cipher. The caller must make sure that ri is a password recipient, as
// `type` is not tested here.
int tsrl_cms_RecipientInfo_pwri_crypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri,
                                      int en_de) {
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  CMS_PasswordRecipientInfo* pwri = ri->d.pwri;
  if (pwri->pass == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_PASSWORD);
  // Without a derivation there is no key to unwrap with.
  if (pwri->keyDerivationAlgorithm == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_INVALID_KEY_ENCRYPTION_PARAMETER);
  X509_ALGOR* kekalg = kek_cipher_alg(pwri->keyEncryptionAlgorithm);
  if (kekalg == nullptr) return 0;
  EVP_CIPHER* kekcipher = nullptr;
  EVP_CIPHER_CTX* kekctx = nullptr;
  unsigned char* key = nullptr;
  size_t keylen = 0;
  auto done = tsrl::scope_exit([&] {
    EVP_CIPHER_free(kekcipher);
    EVP_CIPHER_CTX_free(kekctx);
    X509_ALGOR_free(kekalg);
    TSRL_clear_free(key, keylen);
  });
  char name[50];
  OBJ_obj2txt(name, sizeof(name), kekalg->algorithm, 0);
  // The cipher is looked up by the name recorded in the recipient info, so on decryption the
  // message decides which one is used.
  kekcipher = EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(pwri->cms_ctx), name,
                               tsrl_cms_ctx_get0_propq(pwri->cms_ctx));
  if (kekcipher == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNKNOWN_CIPHER);
  kekctx = EVP_CIPHER_CTX_new();
  if (kekctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_EVP_LIB);
  if (EVP_CipherInit_ex(kekctx, kekcipher, nullptr, nullptr, nullptr, en_de) <= 0) return 0;
  // The wrapped data brings its own fill, so its length must not change. With padding on, a
  // decrypting update would also hold back the last block, which unwrap_key needs at once.
  EVP_CIPHER_CTX_set_padding(kekctx, 0);
  if (EVP_CIPHER_asn1_to_param(kekctx, kekalg->parameter) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CIPHER_PARAMETER_INITIALISATION_ERROR);
  // Derives the key from the password and sets it in kekctx. The cipher has to be there already,
  // because it determines how long the derived key must be.
  if (EVP_PBE_CipherInit_ex(pwri->keyDerivationAlgorithm->algorithm,
                            reinterpret_cast<char*>(pwri->pass), static_cast<int>(pwri->passlen),
                            pwri->keyDerivationAlgorithm->parameter, kekctx, en_de, nullptr,
                            nullptr) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_EVP_LIB);
  if (en_de != 0) {
    // The first call only measures: a 16-byte content key under a 16-byte block cipher gives
    // keylen 32. The second fills a buffer of that size.
    if (!wrap_key(nullptr, &keylen, ec->key, ec->keylen, kekctx, pwri->cms_ctx)) return 0;
    key = static_cast<unsigned char*>(TSRL_malloc(keylen));
    if (key == nullptr) return 0;
    if (!wrap_key(key, &keylen, ec->key, ec->keylen, kekctx, pwri->cms_ctx)) return 0;
    // The string takes over the buffer without a copy, so key is cleared to keep the cleanup from
    // wiping and freeing it.
    ASN1_STRING_set0(pwri->encryptedKey, key, static_cast<int>(keylen));
    key = nullptr;
    keylen = 0;
    return 1;
  }
  keylen = static_cast<size_t>(ASN1_STRING_length(pwri->encryptedKey));
  // The recovered key is shorter than its wrapped form, so the wrapped length is room enough. At
  // least one byte is asked for, because an allocation of zero may return null and look like a
  // failure.
  key = static_cast<unsigned char*>(TSRL_malloc(keylen > 0 ? keylen : 1));
  if (key == nullptr) return 0;
  const size_t cap = keylen;
  size_t got = 0;
  // A wrong password normally shows up here as check bytes that do not match. They are only three
  // bytes, so about one wrong key in 16 million gets past them, and success is no proof of the
  // right password.
  if (!unwrap_key(key, &got, ASN1_STRING_get0_data(pwri->encryptedKey), cap, kekctx))
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNWRAP_FAILURE);
  tsrl_cms_env_set0_content_key(ec, key, got);
  // The buffer is the content key now; what lies beyond its length was wiped by the unwrap.
  key = nullptr;
  keylen = 0;
  return 1;
}
