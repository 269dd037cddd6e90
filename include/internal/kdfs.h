// The default provider's KDF dispatch tables and the descriptor-list helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/core.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

#define TSRL_KDF_FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
#define TSRL_KDF_UTF8_PARAM(key) \
  { key, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define TSRL_KDF_OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define TSRL_KDF_INT_PARAM(key) \
  { key, TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED }
#define TSRL_KDF_SIZE_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED }
#define TSRL_KDF_UINT64_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint64_t), TSRL_PARAM_UNMODIFIED }
#define TSRL_KDF_END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

extern const TSRL_DISPATCH tsrl_kdf_hkdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_tls1_3_kdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_pbkdf2_functions[];
extern const TSRL_DISPATCH tsrl_kdf_tls1_prf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_scrypt_functions[];
extern const TSRL_DISPATCH tsrl_kdf_sshkdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_pbkdf1_functions[];
extern const TSRL_DISPATCH tsrl_kdf_pvk_functions[];
extern const TSRL_DISPATCH tsrl_kdf_pkcs12_functions[];
extern const TSRL_DISPATCH tsrl_kdf_kbkdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_sskdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_x963_kdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_hmac_drbg_functions[];
extern const TSRL_DISPATCH tsrl_kdf_x942_kdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_krb5kdf_functions[];
extern const TSRL_DISPATCH tsrl_kdf_argon2i_functions[];
extern const TSRL_DISPATCH tsrl_kdf_argon2d_functions[];
extern const TSRL_DISPATCH tsrl_kdf_argon2id_functions[];

// PBKDF2 with HMAC over md (RFC 8018 section 5.2), no lower bounds: 1 or 0.
[[nodiscard]] int tsrl_kdf_pbkdf2_hmac(const unsigned char* pass, size_t passlen,
                                       const unsigned char* salt, size_t saltlen, uint64_t iter,
                                       const EVP_MD* md, unsigned char* out, size_t outlen);
