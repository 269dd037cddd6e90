// The MAC context of provider implementations that run on a MAC, set from their parameters.
#pragma once

#include <cstddef>

#include "tessrel/core.h"
#include "tessrel/crypto.h"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

// Sets "digest", "cipher", "properties", "engine" and "key" on a MAC context, one entry for
// each value given; a null name may come from params' entry of that key (a UTF-8 string).
[[nodiscard]] int tsrl_prov_set_macctx(EVP_MAC_CTX* macctx, const TSRL_PARAM params[],
                                       const char* ciphername, const char* mdname,
                                       const char* engine, const char* properties,
                                       const unsigned char* key, size_t keylen);
// Makes *macctx anew from macname (or params' "mac") under params' "properties", or keeps the
// one held when no name is known; then applies the digest, cipher, properties and engine. On a
// failure to apply them the context is freed and *macctx set to null.
[[nodiscard]] int tsrl_prov_macctx_load_from_params(EVP_MAC_CTX** macctx, const TSRL_PARAM params[],
                                                    const char* macname, const char* ciphername,
                                                    const char* mdname, TSRL_LIB_CTX* libctx);
