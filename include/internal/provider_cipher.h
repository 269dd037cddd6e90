// The cipher holder of provider implementations: the cipher their parameters choose.
#pragma once

#include "tessrel/core.h"
#include "tessrel/crypto.h"

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct engine_st ENGINE;

// The cipher a provider implementation runs on, chosen by its "cipher", "properties" and
// "engine" parameters: the cipher in use, the fetched cipher the holder owns, and the engine.
struct PROV_CIPHER {
  const EVP_CIPHER* cipher;
  EVP_CIPHER* alloc_cipher;
  ENGINE* engine;
};

// 1 when the parameters name no cipher or the named one was loaded; 0 on a bad parameter or a
// cipher that cannot be had. A failed fetch leaves no error behind when a cipher results.
[[nodiscard]] int tsrl_prov_cipher_load_from_params(PROV_CIPHER* pc, const TSRL_PARAM params[],
                                                    TSRL_LIB_CTX* ctx);
void tsrl_prov_cipher_reset(PROV_CIPHER* pc);
[[nodiscard]] int tsrl_prov_cipher_copy(PROV_CIPHER* dst, const PROV_CIPHER* src);
const EVP_CIPHER* tsrl_prov_cipher_get0_cipher(const PROV_CIPHER* pc);
ENGINE* tsrl_prov_cipher_get0_engine(const PROV_CIPHER* pc);
