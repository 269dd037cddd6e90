// The digest holder of provider implementations that run on a digest named in their parameters.
#include "internal/provider_digest.h"

#include <cstring>

#include "internal/provider.h"
#include "internal/provider_engine.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

// The "properties" query and the engine named by "engine", held with a functional reference.
bool load_common(PROV_DIGEST* pd, const TSRL_PARAM params[], const char** propquery) {
  *propquery = nullptr;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return false;
    *propquery = static_cast<const char*>(p->data);
  }
  return tsrl_prov_load_engine(&pd->engine, params);
}

// The digest held answers to name and came from a plain fetch in ctx: fetching it again would
// find the same method, at the cost of a store lookup and an error mark on every call of a
// caller that passes its parameters each time.
bool holds(const PROV_DIGEST* pd, const char* name, const char* propquery, TSRL_LIB_CTX* ctx) {
  if (!pd->plain_fetch || pd->alloc_md == nullptr || pd->md != pd->alloc_md || name == nullptr ||
      propquery != nullptr || pd->engine != nullptr || ctx == nullptr)
    return false;
  const TSRL_PROVIDER* prov = EVP_MD_get0_provider(pd->alloc_md);
  if (prov == nullptr || tsrl_provider_libctx(prov) != ctx) return false;
  // The name the method was fetched by answers without a look-up in the name map.
  const char* own = EVP_MD_get0_name(pd->alloc_md);
  return (own != nullptr && std::strcmp(own, name) == 0) || EVP_MD_is_a(pd->alloc_md, name);
}

}  // namespace

int tsrl_prov_digest_load_from_params(PROV_DIGEST* pd, const TSRL_PARAM params[],
                                      TSRL_LIB_CTX* ctx) {
  if (params == nullptr) return 1;
  const char* propquery = nullptr;
  if (!load_common(pd, params, &propquery)) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest");
  if (p == nullptr) return 1;
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
  const char* name = static_cast<const char*>(p->data);
  if (holds(pd, name, propquery, ctx)) return 1;
  EVP_MD_free(pd->alloc_md);
  ERR_set_mark();
  pd->md = pd->alloc_md = EVP_MD_fetch(ctx, name, propquery);
  pd->plain_fetch = propquery == nullptr && pd->engine == nullptr;
  // The static digest records of the name registry would be the fallback here.
  if (pd->md != nullptr)
    ERR_pop_to_mark();
  else
    ERR_clear_last_mark();
  return pd->md != nullptr;
}

void tsrl_prov_digest_reset(PROV_DIGEST* pd) {
  EVP_MD_free(pd->alloc_md);
  pd->alloc_md = nullptr;
  pd->md = nullptr;
  pd->plain_fetch = false;
  ENGINE_finish(pd->engine);
  pd->engine = nullptr;
}

int tsrl_prov_digest_copy(PROV_DIGEST* dst, const PROV_DIGEST* src) {
  if (src->alloc_md != nullptr && !EVP_MD_up_ref(src->alloc_md)) return 0;
  if (src->engine != nullptr && !ENGINE_init(src->engine)) {
    EVP_MD_free(src->alloc_md);
    return 0;
  }
  *dst = *src;
  return 1;
}

const EVP_MD* tsrl_prov_digest_fetch(PROV_DIGEST* pd, TSRL_LIB_CTX* libctx, const char* mdname,
                                     const char* propquery) {
  EVP_MD_free(pd->alloc_md);
  pd->md = pd->alloc_md = EVP_MD_fetch(libctx, mdname, propquery);
  pd->plain_fetch = false;
  return pd->md;
}

const EVP_MD* tsrl_prov_digest_md(const PROV_DIGEST* pd) { return pd->md; }

ENGINE* tsrl_prov_digest_get0_engine(const PROV_DIGEST* pd) { return pd->engine; }
