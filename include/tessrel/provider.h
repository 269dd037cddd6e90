/* Providers: loading, activation and the queries a provider answers. */
#ifndef TESSREL_PROVIDER_H
#define TESSREL_PROVIDER_H

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/cryptoerr.h"
#include "tessrel/params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque: callers hold pointers and go through the functions below, so the layout can change
   without affecting them. */
typedef struct tsrl_provider_st TSRL_PROVIDER;

int TSRL_PROVIDER_set_default_search_path(TSRL_LIB_CTX *ctx, const char *path);
const char *TSRL_PROVIDER_get0_default_search_path(TSRL_LIB_CTX *ctx);

TSRL_PROVIDER *TSRL_PROVIDER_load(TSRL_LIB_CTX *ctx, const char *name);
TSRL_PROVIDER *TSRL_PROVIDER_load_ex(TSRL_LIB_CTX *ctx, const char *name, TSRL_PARAM *params);
/* retain_fallbacks is the one argument this adds to TSRL_PROVIDER_load; it says whether the
   fallback providers stay available. */
TSRL_PROVIDER *TSRL_PROVIDER_try_load(TSRL_LIB_CTX *ctx, const char *name, int retain_fallbacks);
TSRL_PROVIDER *TSRL_PROVIDER_try_load_ex(TSRL_LIB_CTX *ctx, const char *name, TSRL_PARAM *params,
                                         int retain_fallbacks);
/* Balances one successful load; the handle must not be used by that caller afterwards. */
int TSRL_PROVIDER_unload(TSRL_PROVIDER *prov);
int TSRL_PROVIDER_available(TSRL_LIB_CTX *ctx, const char *name);
int TSRL_PROVIDER_do_all(TSRL_LIB_CTX *ctx, int (*cb)(TSRL_PROVIDER *provider, void *cbdata),
                         void *cbdata);
/* Ties a name to an init function inside the program, so it has to run before a load that asks for
   this name. */
int TSRL_PROVIDER_add_builtin(TSRL_LIB_CTX *ctx, const char *name, TSRL_provider_init_fn *init_fn);

const char *TSRL_PROVIDER_get0_name(const TSRL_PROVIDER *prov);
void *TSRL_PROVIDER_get0_provider_ctx(const TSRL_PROVIDER *prov);
const TSRL_DISPATCH *TSRL_PROVIDER_get0_dispatch(const TSRL_PROVIDER *prov);

const TSRL_PARAM *TSRL_PROVIDER_gettable_params(const TSRL_PROVIDER *prov);
/* The array comes without a length, so it must carry its own end marker. */
int TSRL_PROVIDER_get_params(const TSRL_PROVIDER *prov, TSRL_PARAM params[]);
int TSRL_PROVIDER_get_capabilities(const TSRL_PROVIDER *prov, const char *capability,
                                   TSRL_CALLBACK *cb, void *arg);
const TSRL_ALGORITHM *TSRL_PROVIDER_query_operation(const TSRL_PROVIDER *prov, int operation_id,
                                                    int *no_cache);
/* Hands back the table obtained from TSRL_PROVIDER_query_operation, with the same provider and
   operation id. The algorithms in it must not be used after this. */
void TSRL_PROVIDER_unquery_operation(const TSRL_PROVIDER *prov, int operation_id,
                                     const TSRL_ALGORITHM *algs);
int TSRL_PROVIDER_self_test(const TSRL_PROVIDER *prov);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_PROVIDER_H */
