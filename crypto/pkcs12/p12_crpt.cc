// The PKCS#12 password-based schemes (RFC 7292 appendix B and C): key and IV from the PKCS#12 KDF
// over the password as a BMPString, the salt and the iteration count of the PBEParameter.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/err.h"
#include "tessrel/pkcs5.h"

namespace {

// UTF-8 as big-endian UTF-16 with a two-byte zero terminator; characters beyond the BMP as
// surrogate pairs. Bytes that are not UTF-8 are taken one by one as Latin-1 characters. A null
// password is no bytes at all.
unsigned char* bmp_password(const char* pass, int passlen, int* outlen) {
  *outlen = 0;
  if (pass == nullptr) return nullptr;
  const auto* in = reinterpret_cast<const unsigned char*>(pass);
  bool utf8 = true;
  int units = 0;
  for (int i = 0; i < passlen;) {
    unsigned long c = 0;
    const int n = UTF8_getc(in + i, passlen - i, &c);
    if (n <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      utf8 = false;
      break;
    }
    units += c >= 0x10000 ? 2 : 1;
    i += n;
  }
  if (!utf8) units = passlen;
  const int len = 2 * units + 2;
  auto* out = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (out == nullptr) return nullptr;
  auto put = [&, j = 0](unsigned long u) mutable {
    out[j++] = static_cast<unsigned char>(u >> 8);
    out[j++] = static_cast<unsigned char>(u);
  };
  for (int i = 0; i < passlen;) {
    unsigned long c = in[i];
    int n = 1;
    if (utf8) n = UTF8_getc(in + i, passlen - i, &c);
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 | (c >> 10));
      put(0xDC00 | (c & 0x3FF));
    } else {
      put(c);
    }
    i += n;
  }
  out[len - 2] = out[len - 1] = 0;
  *outlen = len;
  return out;
}

int pkcs12_derive(TSRL_LIB_CTX* libctx, const char* propq, const unsigned char* pass, int passlen,
                  const ASN1_OCTET_STRING* salt, int iter, int id, const EVP_MD* md,
                  unsigned char* out, int outlen) {
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("pass", const_cast<unsigned char*>(pass),
                                        static_cast<size_t>(passlen)),
      TSRL_PARAM_construct_octet_string("salt", salt->data, static_cast<size_t>(salt->length)),
      TSRL_PARAM_construct_int("iter", &iter),
      TSRL_PARAM_construct_int("id", &id),
      TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0),
      TSRL_PARAM_construct_end(),
  };
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "PKCS12KDF", propq);
  if (kdf == nullptr) return 0;
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return 0;
  const int ok = EVP_KDF_derive(kctx, out, static_cast<size_t>(outlen), params) == 1;
  EVP_KDF_CTX_free(kctx);
  return ok;
}

}  // namespace

extern "C" {

int PKCS12_PBE_keyivgen_ex(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                           const EVP_CIPHER* cipher, const EVP_MD* md, int en_de,
                           TSRL_LIB_CTX* libctx, const char* propq) {
  if (cipher == nullptr || md == nullptr) return 0;
  auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), param));
  if (pbe == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  auto free_pbe = tsrl::scope_exit([&] { PBEPARAM_free(pbe); });
  const long iter = pbe->iter != nullptr ? ASN1_INTEGER_get(pbe->iter) : 1;
  if (iter < 1 || iter > INT_MAX)
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE, "iteration count");
  const int kl = EVP_CIPHER_get_key_length(cipher);
  const int ivl = EVP_CIPHER_get_iv_length(cipher);
  tsrl::Wiped<unsigned char, 64> key;
  tsrl::Wiped<unsigned char, 16> iv;
  if (kl < 0 || kl > static_cast<int>(key.bytes()))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  if (ivl < 0 || ivl > static_cast<int>(iv.bytes()))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
  if (pass != nullptr && passlen == -1) passlen = static_cast<int>(std::strlen(pass));
  if (pass == nullptr) passlen = 0;
  int unilen = 0;
  unsigned char* uni = bmp_password(pass, passlen, &unilen);
  if (pass != nullptr && uni == nullptr) return 0;
  auto free_uni = tsrl::scope_exit([&] { TSRL_clear_free(uni, static_cast<size_t>(unilen)); });
  constexpr int kKeyId = 1;
  constexpr int kIvId = 2;
  if (!pkcs12_derive(libctx, propq, uni, unilen, pbe->salt, static_cast<int>(iter), kKeyId, md, key,
                     kl))
    return 0;
  if (ivl > 0 && !pkcs12_derive(libctx, propq, uni, unilen, pbe->salt, static_cast<int>(iter),
                                kIvId, md, iv, ivl))
    return 0;
  return EVP_CipherInit_ex(ctx, cipher, nullptr, key, ivl > 0 ? iv.data() : nullptr, en_de) ? 1 : 0;
}

int PKCS12_PBE_keyivgen(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                        const EVP_CIPHER* cipher, const EVP_MD* md, int en_de) {
  return PKCS12_PBE_keyivgen_ex(ctx, pass, passlen, param, cipher, md, en_de, nullptr, nullptr);
}

}  // extern "C"
