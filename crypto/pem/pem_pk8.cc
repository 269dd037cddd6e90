// Private keys as PKCS#8 (RFC 5208), plain or encrypted, in DER or PEM.
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/pem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/encoder.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"

PKCS8_PRIV_KEY_INFO* tsrl_pem_decrypt_pkcs8(const X509_SIG* p8, pem_password_cb* cb, void* u) {
  tsrl::Wiped<char, PEM_BUFSIZE> psbuf;
  // The 0 says the phrase is for reading, so the default callback sets no minimum length. An empty
  // phrase is passed on to the decryption, while a length beyond the buffer is refused before
  // anything reads that far.
  const int klen = (cb != nullptr ? cb : PEM_def_callback)(psbuf, PEM_BUFSIZE, 0, u);
  if (klen < 0 || klen > PEM_BUFSIZE)
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ);
  return PKCS8_decrypt(p8, psbuf, klen);
}

namespace {

// The PKCS#8 writer: the encoders when no PBE algorithm is named and one handles the key,
// otherwise the key's PrivateKeyInfo, encrypted when a cipher or a PBE algorithm is given.
int do_pk8pkey(BIO* bp, const EVP_PKEY* x, bool isder, int nid, const EVP_CIPHER* enc,
               const char* kstr, int klen, pem_password_cb* cb, void* u, const char* propq) {
  // The context can come back without encoders; that is no failure but leads to the PrivateKeyInfo
  // path below.
  TSRL_ENCODER_CTX* ctx =
      TSRL_ENCODER_CTX_new_for_pkey(x, EVP_SEL_ALL, isder ? "DER" : "PEM", "PrivateKeyInfo", propq);
  if (ctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ctx); });
  const auto* pass = reinterpret_cast<const unsigned char*>(kstr);
  // Phrase, length and callback go by address because both paths below use what this call leaves
  // in them, so it has to come first.
  tsrl_pem_writer_passphrase(&pass, &klen, &cb, u);

  // A nid of -1 means no PBE algorithm. A named one always takes the longer path, as the encoder
  // setup is given only a cipher.
  if (nid == -1 && TSRL_ENCODER_CTX_get_num_encoders(ctx) != 0)
    return tsrl_pem_encoder_encryption(ctx, enc, pass, klen, cb, u) && TSRL_ENCODER_to_bio(ctx, bp);

  PKCS8_PRIV_KEY_INFO* p8inf = EVP_PKEY2PKCS8(x);
  if (p8inf == nullptr) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_ERROR_CONVERTING_PRIVATE_KEY);
  auto free_p8inf = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8inf); });
  // With neither cipher nor PBE algorithm the key is written unencrypted, even if a pass phrase
  // was supplied.
  if (enc == nullptr && nid == -1)
    return isder ? i2d_PKCS8_PRIV_KEY_INFO_bio(bp, p8inf)
                 : PEM_write_bio_PKCS8_PRIV_KEY_INFO(bp, p8inf);

  // Declared outside the branch because phrase may point into it until the encryption is done.
  tsrl::Wiped<char, PEM_BUFSIZE> buf;
  const char* phrase = reinterpret_cast<const char*>(pass);
  if (phrase == nullptr) {
    // The 1 marks a phrase for writing: the default callback then wants at least 4 characters and
    // asks twice. Another callback may return 0, which is accepted here, unlike in
    // PEM_ASN1_write_bio.
    klen = cb(buf, PEM_BUFSIZE, 1, u);
    if (klen < 0 || klen > PEM_BUFSIZE) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_READ_KEY);
    phrase = buf;
  }
  // With nid -1 the cipher is used through PBES2. The null salt and the zeros leave salt and
  // iteration count to the library's defaults.
  X509_SIG* p8 = PKCS8_encrypt_ex(nid, enc, phrase, klen, nullptr, 0, 0, p8inf, nullptr, propq);
  if (p8 == nullptr) return 0;
  const int ret = isder ? i2d_PKCS8_bio(bp, p8) : PEM_write_bio_PKCS8(bp, p8);
  X509_SIG_free(p8);
  return ret;
}

}  // namespace

extern "C" {

// No cipher goes along, so a nid of -1 here requests no encryption at all.
int i2d_PKCS8PrivateKey_nid_bio(BIO* bp, const EVP_PKEY* x, int nid, const char* kstr, int klen,
                                pem_password_cb* cb, void* u) {
  return do_pk8pkey(bp, x, true, nid, nullptr, kstr, klen, cb, u, nullptr);
}

int i2d_PKCS8PrivateKey_bio(BIO* bp, const EVP_PKEY* x, const EVP_CIPHER* enc, const char* kstr,
                            int klen, pem_password_cb* cb, void* u) {
  return do_pk8pkey(bp, x, true, -1, enc, kstr, klen, cb, u, nullptr);
}

int PEM_write_bio_PKCS8PrivateKey(BIO* bp, const EVP_PKEY* x, const EVP_CIPHER* enc,
                                  const char* kstr, int klen, pem_password_cb* cb, void* u) {
  return do_pk8pkey(bp, x, false, -1, enc, kstr, klen, cb, u, nullptr);
}

int PEM_write_bio_PKCS8PrivateKey_nid(BIO* bp, const EVP_PKEY* x, int nid, const char* kstr,
                                      int klen, pem_password_cb* cb, void* u) {
  return do_pk8pkey(bp, x, false, nid, nullptr, kstr, klen, cb, u, nullptr);
}

// Accepts only the encrypted DER form. On failure *x is left alone; on success its old key is
// freed and replaced.
EVP_PKEY* d2i_PKCS8PrivateKey_bio(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  X509_SIG* p8 = d2i_PKCS8_bio(bp, nullptr);
  if (p8 == nullptr) return nullptr;
  PKCS8_PRIV_KEY_INFO* p8inf = tsrl_pem_decrypt_pkcs8(p8, cb, u);
  X509_SIG_free(p8);
  if (p8inf == nullptr) return nullptr;
  EVP_PKEY* ret = EVP_PKCS82PKEY(p8inf);
  PKCS8_PRIV_KEY_INFO_free(p8inf);
  if (ret == nullptr) return nullptr;
  if (x != nullptr) {
    EVP_PKEY_free(*x);
    *x = ret;
  }
  // The result and *x are the same single reference, so the caller must free it only once.
  return ret;
}

}  // extern "C"
