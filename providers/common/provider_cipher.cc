// The cipher holder of provider implementations that run on a cipher named in their parameters
// (CMAC, GMAC, the CTR-DRBG).
#include "internal/provider_cipher.h"

#include "internal/provider_engine.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

// The "properties" query and the engine named by "engine", held with a functional reference.
bool load_common(PROV_CIPHER* pc, const TSRL_PARAM params[], const char** propquery) {
  *propquery = nullptr;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return false;
    *propquery = static_cast<const char*>(p->data);
  }
  return tsrl_prov_load_engine(&pc->engine, params);
}

}  // namespace

int tsrl_prov_cipher_load_from_params(PROV_CIPHER* pc, const TSRL_PARAM params[],
                                      TSRL_LIB_CTX* ctx) {
  if (params == nullptr) return 1;
  const char* propquery = nullptr;
  if (!load_common(pc, params, &propquery)) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cipher");
  if (p == nullptr) return 1;
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
  EVP_CIPHER_free(pc->alloc_cipher);
  ERR_set_mark();
  pc->cipher = pc->alloc_cipher =
      EVP_CIPHER_fetch(ctx, static_cast<const char*>(p->data), propquery);
  // The static cipher records of the name registry would be the fallback here.
  if (pc->cipher != nullptr)
    ERR_pop_to_mark();
  else
    ERR_clear_last_mark();
  return pc->cipher != nullptr;
}

void tsrl_prov_cipher_reset(PROV_CIPHER* pc) {
  EVP_CIPHER_free(pc->alloc_cipher);
  pc->alloc_cipher = nullptr;
  pc->cipher = nullptr;
  ENGINE_finish(pc->engine);
  pc->engine = nullptr;
}

int tsrl_prov_cipher_copy(PROV_CIPHER* dst, const PROV_CIPHER* src) {
  if (src->alloc_cipher != nullptr && !EVP_CIPHER_up_ref(src->alloc_cipher)) return 0;
  if (src->engine != nullptr && !ENGINE_init(src->engine)) {
    EVP_CIPHER_free(src->alloc_cipher);
    return 0;
  }
  *dst = *src;
  return 1;
}

const EVP_CIPHER* tsrl_prov_cipher_get0_cipher(const PROV_CIPHER* pc) { return pc->cipher; }

ENGINE* tsrl_prov_cipher_get0_engine(const PROV_CIPHER* pc) { return pc->engine; }
