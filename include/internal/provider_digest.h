// The digest holder of provider implementations: the digest their parameters choose.
#pragma once

#include "tessrel/core.h"
#include "tessrel/crypto.h"

typedef struct evp_md_st EVP_MD;
typedef struct engine_st ENGINE;

// The digest a provider implementation runs on, chosen by its "digest", "properties" and
// "engine" parameters: the digest in use, the fetched digest the holder owns, the engine, and
// whether that digest was fetched from the parameters with no property query.
struct PROV_DIGEST {
  const EVP_MD* md;
  EVP_MD* alloc_md;
  ENGINE* engine;
  bool plain_fetch;
};

// 1 when the parameters name no digest or the named one was loaded; 0 on a bad parameter or a
// digest that cannot be had. A failed fetch leaves no error behind when a digest results. A
// digest named again, with no properties or engine, keeps the one held when it has that name.
[[nodiscard]] int tsrl_prov_digest_load_from_params(PROV_DIGEST* pd, const TSRL_PARAM params[],
                                                    TSRL_LIB_CTX* ctx);
void tsrl_prov_digest_reset(PROV_DIGEST* pd);
[[nodiscard]] int tsrl_prov_digest_copy(PROV_DIGEST* dst, const PROV_DIGEST* src);
const EVP_MD* tsrl_prov_digest_fetch(PROV_DIGEST* pd, TSRL_LIB_CTX* libctx, const char* mdname,
                                     const char* propquery);
const EVP_MD* tsrl_prov_digest_md(const PROV_DIGEST* pd);
ENGINE* tsrl_prov_digest_get0_engine(const PROV_DIGEST* pd);
