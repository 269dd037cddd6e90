/* The types that pass between the core and providers: dispatch tables, algorithm records and the
 * provider's view of the core. */
#ifndef TESSREL_CORE_H
#define TESSREL_CORE_H

#include <stddef.h>

#include "tessrel/params.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsrl_core_handle_st TSRL_CORE_HANDLE;
typedef struct tsrl_core_ctx_st TSRL_CORE_CTX;
typedef struct tsrl_core_bio_st TSRL_CORE_BIO;

/* One {function id, function} pair; a table ends with {0, NULL}. */
typedef struct tsrl_dispatch_st {
  int function_id;
  void (*function)(void);
} TSRL_DISPATCH;

/* An {id, pointer} pair; used for a provider's reason strings, a list ends with id 0. */
typedef struct tsrl_item_st {
  unsigned int id;
  void *ptr;
} TSRL_ITEM;

/* One row of a provider's algorithm table; a table ends with a row whose names are NULL. */
typedef struct tsrl_algorithm_st {
  const char *algorithm_names; /* colon-separated aliases, the first one canonical */
  const char *property_definition;
  const TSRL_DISPATCH *implementation;
  const char *algorithm_description;
} TSRL_ALGORITHM;

/* A callback that receives parameters, as used by capability queries. */
typedef int(TSRL_CALLBACK)(const TSRL_PARAM params[], void *arg);

/* A pass-phrase callback: writes at most pass_size bytes into pass (not terminated) and their
 * count into *pass_len; 1 on success, 0 on failure. */
typedef int(TSRL_PASSPHRASE_CALLBACK)(char *pass, size_t pass_size, size_t *pass_len,
                                      const TSRL_PARAM params[], void *arg);

/* The provider's entry point, called once when the provider is first activated. */
typedef int(TSRL_provider_init_fn)(const TSRL_CORE_HANDLE *handle, const TSRL_DISPATCH *in,
                                   const TSRL_DISPATCH **out, void **provctx);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_CORE_H */
