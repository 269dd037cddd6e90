// Armouring a value: encode it with a DER writer, optionally encrypt the encoding with the legacy
// pass-phrase scheme, write the block; and the reverse through a DER reader.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/pem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/pem.h"
#include "tessrel/rand.h"

namespace {

// Room behind the encoding for the cipher's final block.
constexpr int kFinalRoom = 20;
// "Proc-Type: 4,ENCRYPTED\n" and "DEK-Info: <name>," with the IV in hexadecimal and a line feed.
constexpr int kHeaderFixed = 36;

}  // namespace

bool tsrl_pem_cipher_fits_header(const EVP_CIPHER* enc) {
  const char* name = EVP_CIPHER_get0_name(enc);
  const int ivlen = EVP_CIPHER_get_iv_length(enc);
  return name != nullptr && ivlen >= 1 && ivlen <= EVP_MAX_IV_LENGTH &&
         std::strlen(name) + 2 * static_cast<size_t>(ivlen) + kHeaderFixed <= PEM_BUFSIZE;
}

extern "C" void* PEM_ASN1_read_bio(d2i_of_void* d2i, const char* name, BIO* bp, void** x,
                                   pem_password_cb* cb, void* u) {
  unsigned char* data = nullptr;
  long len = 0;
  if (!PEM_bytes_read_bio(&data, &len, nullptr, name, bp, cb, u)) return nullptr;
  const unsigned char* p = data;
  void* ret = d2i(x, &p, len);
  if (ret == nullptr) ERR_raise(ERR_LIB_PEM, ERR_R_ASN1_LIB);
  // The body may be a decrypted private key.
  TSRL_clear_free(data, static_cast<size_t>(len));
  return ret;
}

extern "C" int PEM_ASN1_write_bio(i2d_of_void* i2d, const char* name, BIO* bp, const void* x,
                                  const EVP_CIPHER* enc, const unsigned char* kstr, int klen,
                                  pem_password_cb* cb, void* u) {
  if (enc != nullptr && !tsrl_pem_cipher_fits_header(enc))
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_UNSUPPORTED_CIPHER);
  const char* cipher_name = enc != nullptr ? EVP_CIPHER_get0_name(enc) : nullptr;
  const int ivlen = enc != nullptr ? EVP_CIPHER_get_iv_length(enc) : 0;
  const int dsize = i2d(x, nullptr);
  if (dsize < 1) return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_ASN1_LIB);
  const size_t bufsize = static_cast<size_t>(dsize) + kFinalRoom;
  auto* data = static_cast<unsigned char*>(TSRL_malloc(bufsize));
  if (data == nullptr) return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_KEY_LENGTH> key;
  tsrl::Wiped<unsigned char, EVP_MAX_IV_LENGTH> iv;
  tsrl::Wiped<char, PEM_BUFSIZE> header;
  EVP_CIPHER_CTX* ctx = nullptr;
  auto clean = tsrl::scope_exit([&] {
    EVP_CIPHER_CTX_free(ctx);
    TSRL_clear_free(data, bufsize);
  });
  unsigned char* p = data;
  const int len = i2d(x, &p);
  if (len < 1) return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_ASN1_LIB);

  if (enc == nullptr) return PEM_write_bio(bp, name, "", data, len) > 0;

  tsrl::Wiped<char, PEM_BUFSIZE> pass;
  if (kstr != nullptr && klen < 0) return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_PASSED_INVALID_ARGUMENT);
  if (kstr == nullptr) {
    klen = cb != nullptr ? cb(pass, PEM_BUFSIZE, 1, u) : PEM_def_callback(pass, PEM_BUFSIZE, 1, u);
    if (klen < 1 || klen > PEM_BUFSIZE) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_READ_KEY);
    kstr = reinterpret_cast<const unsigned char*>(pass.data());
  }
  if (RAND_bytes(iv, ivlen) <= 0) return 0;
  // The salt is the IV's first 8 bytes, as a reader takes it from the DEK-Info line.
  if (!EVP_BytesToKey(enc, EVP_md5(), iv, kstr, klen, 1, key, nullptr)) return 0;
  header[0] = '\0';
  PEM_proc_type(header, PEM_TYPE_ENCRYPTED);
  PEM_dek_info(header, cipher_name, ivlen, reinterpret_cast<const char*>(iv.data()));

  ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  int part = 0;
  int last = 0;
  if (!EVP_EncryptInit_ex(ctx, enc, nullptr, key, iv) ||
      !EVP_EncryptUpdate(ctx, data, &part, data, len) ||
      !EVP_EncryptFinal_ex(ctx, data + part, &last))
    return 0;
  return PEM_write_bio(bp, name, header, data, part + last) > 0;
}
