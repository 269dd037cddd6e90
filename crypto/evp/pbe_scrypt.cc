// scrypt (RFC 7914) through the provider KDF; a null key makes it a dry run that only checks N,
// r, p and the memory limit.
#include <cstdint>

#include "internal/err_raise.h"
#include "pbe_kdf_call.h"
#include "tessrel/err.h"
#include "tessrel/pkcs5.h"

namespace {
// In bytes, 33554432. For scale, scrypt's large table takes 128 * N * r bytes, so N = 16384 with r
// = 8 needs 16 MiB.
constexpr uint64_t kDefaultMaxmem = 32 * 1024 * 1024;
}

extern "C" {

int EVP_PBE_scrypt_ex(const char* pass, size_t passlen, const unsigned char* salt, size_t saltlen,
                      uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, unsigned char* key,
                      size_t keylen, TSRL_LIB_CTX* ctx, const char* propq) {
  // The limit itself, 4294967295, goes on to the KDF; 4294967296 is refused here, before any
  // fetch.
  if (r > UINT32_MAX || p > UINT32_MAX) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PARAMETER_TOO_LARGE);
  static constexpr char kEmpty[] = "";
  // A null password counts as an empty one: its length is forced to 0, whatever the caller passed.
  // The salt is treated alike.
  if (pass == nullptr) {
    pass = kEmpty;
    passlen = 0;
  }
  if (salt == nullptr) {
    salt = reinterpret_cast<const unsigned char*>(kEmpty);
    saltlen = 0;
  }
  if (maxmem == 0) maxmem = kDefaultMaxmem;
  // The number entries point at this function's own arguments, so the array must not outlive the
  // call.
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("pass", const_cast<char*>(pass), passlen),
      TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt), saltlen),
      TSRL_PARAM_construct_uint64("n", &N),
      TSRL_PARAM_construct_uint64("r", &r),
      TSRL_PARAM_construct_uint64("p", &p),
      TSRL_PARAM_construct_uint64("maxmem_bytes", &maxmem),
      TSRL_PARAM_construct_end(),
  };
  // A null key goes through unchanged, and the result is 1 only when the derivation itself returns
  // 1.
  return tsrl::pbe::kdf_derive(ctx, "SCRYPT", propq, key, keylen, params);
}

int EVP_PBE_scrypt(const char* pass, size_t passlen, const unsigned char* salt, size_t saltlen,
                   uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, unsigned char* key,
                   size_t keylen) {
  return EVP_PBE_scrypt_ex(pass, passlen, salt, saltlen, N, r, p, maxmem, key, keylen, nullptr,
                           nullptr);
}

}  // extern "C"
