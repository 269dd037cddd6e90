// The Triple-DES ciphers of the default provider: the context of three DES schedules, the
// operations shared with the legacy provider's DES-X, and the dispatch tables.
#pragma once

#include "internal/ciphercommon.h"
#include "tessrel/core.h"
#include "tessrel/des.h"

struct PROV_TDES_CTX {
  PROV_CIPHER_CTX base;  // first, so the generic operations take the context as their own
  DES_KEY_SCHEDULE ks1;
  DES_KEY_SCHEDULE ks2;
  DES_KEY_SCHEDULE ks3;
};

void* tsrl_tdes_new_context(void* provctx, unsigned int mode, size_t kbits, size_t blkbits,
                            size_t ivbits, uint64_t flags, const PROV_CIPHER_HW* hw);
void* tsrl_tdes_dup_context(void* vctx);
void tsrl_tdes_free_context(void* vctx);
int tsrl_tdes_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                           const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
int tsrl_tdes_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                           const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
int tsrl_tdes_get_params(TSRL_PARAM params[], unsigned int md, uint64_t flags, size_t kbits,
                         size_t blkbits, size_t ivbits);
int tsrl_tdes_get_ctx_params(void* vctx, TSRL_PARAM params[]);
int tsrl_tdes_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
const TSRL_PARAM* tsrl_tdes_gettable_ctx_param_list(void* cctx, void* provctx);
const TSRL_PARAM* tsrl_tdes_settable_ctx_param_list(void* cctx, void* provctx);
// The three-key CBC table of the key wrap.
const PROV_CIPHER_HW* tsrl_prov_cipher_hw_tdes_wrap_cbc();

// clang-format off
#define TSRL_TDES_CIPHERS(X)                                                                 \
  X(tdes_ede3_ecb) X(tdes_ede3_cbc) X(tdes_ede3_ofb) X(tdes_ede3_cfb) X(tdes_ede3_cfb8)       \
  X(tdes_ede3_cfb1) X(tdes_ede2_ecb) X(tdes_ede2_cbc) X(tdes_ede2_ofb) X(tdes_ede2_cfb)       \
  X(tdes_wrap_cbc)
// clang-format on
// The legacy provider's single DES and DES-X.
// clang-format off
#define TSRL_DES_CIPHERS(X) \
  X(desx_cbc) X(des_ecb) X(des_cbc) X(des_ofb) X(des_cfb) X(des_cfb1) X(des_cfb8)
// clang-format on
#define TSRL_DECLARE_TDES(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_TDES_CIPHERS(TSRL_DECLARE_TDES)
TSRL_DES_CIPHERS(TSRL_DECLARE_TDES)
#undef TSRL_DECLARE_TDES
