// The object store's records as its files share them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/passphrase.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/stack.h"
#include "tessrel/store.h"

// One record serves both kinds of loader: an application loader uses the scheme string and the
// first set of function pointers, a provider loader its provider, a scheme number and the p_
// pointers. Code must know which kind it holds before calling through either set.
struct tsrl_store_loader_st {
  // Application loaders.
  const char* scheme;
  ENGINE* engine;
  TSRL_STORE_open_fn open;
  TSRL_STORE_attach_fn attach;
  TSRL_STORE_ctrl_fn ctrl;
  TSRL_STORE_expect_fn expect;
  TSRL_STORE_find_fn find;
  TSRL_STORE_load_fn load;
  TSRL_STORE_eof_fn eof;
  TSRL_STORE_error_fn error;
  TSRL_STORE_close_fn closefn;
  TSRL_STORE_open_ex_fn open_ex;
  // Provider loaders.
  TSRL_PROVIDER* prov;
  int scheme_id;
  const char* propdef;
  const char* description;
  // The add yields the new count, so a release that passes -1 on a count of 1 gets 0 and knows it
  // held the last reference; reading the field separately could see another task's change.
  int32_t refcnt;  // changed by tsrl::refcount_add
  TSRL_FUNC_store_open_fn* p_open;
  TSRL_FUNC_store_attach_fn* p_attach;
  TSRL_FUNC_store_settable_ctx_params_fn* p_settable_ctx_params;
  TSRL_FUNC_store_set_ctx_params_fn* p_set_ctx_params;
  TSRL_FUNC_store_load_fn* p_load;
  TSRL_FUNC_store_eof_fn* p_eof;
  TSRL_FUNC_store_close_fn* p_close;
  TSRL_FUNC_store_export_object_fn* p_export_object;
  TSRL_FUNC_store_delete_fn* p_delete;
  TSRL_FUNC_store_open_ex_fn* p_open_ex;
};

struct tsrl_store_ctx_st {
  const TSRL_STORE_LOADER* loader;
  // Not const, unlike loader, so a reference count can be changed through this pointer.
  TSRL_STORE_LOADER* fetched_loader;
  void* loader_ctx;
  TSRL_STORE_post_process_info_fn post_process;
  void* post_process_data;
  int expected_type;
  char* properties;
  int loading;
  int error_flag;
  TESSREL_STACK* cached_info;  // of TSRL_STORE_INFO
  TSRL_PASSPHRASE_DATA pwdata;
};

struct tsrl_store_info_st {
  int type;
  // Untyped, so type has to be checked before this is cast.
  void* data;  // the name, or the EVP_PKEY
  char* desc;  // NAME only
};

struct tsrl_store_search_st {
  int search_type;
  X509_NAME* name;
  const ASN1_INTEGER* serial;
  const EVP_MD* digest;
  const unsigned char* string;
  // Counts the bytes at string, which may include zeros and so cannot be measured by a terminator.
  size_t stringlength;
};

// What a provider loader's object callback fills.
struct TsrlStoreLoadResult {
  TSRL_STORE_INFO* v;
  TSRL_STORE_CTX* ctx;
};
// arg is untyped to fit the callback's shape and must point to a TsrlStoreLoadResult.
int tsrl_store_handle_load_result(const TSRL_PARAM params[], void* arg);

// The application loader registry.
[[nodiscard]] int tsrl_store_register_loader_int(TSRL_STORE_LOADER* loader);
TSRL_STORE_LOADER* tsrl_store_unregister_loader_int(const char* scheme);
const TSRL_STORE_LOADER* tsrl_store_get0_loader_int(const char* scheme);
void tsrl_store_destroy_loaders_int();

int tsrl_store_loader_get_number(const TSRL_STORE_LOADER* loader);
int tsrl_store_loader_store_cache_flush(TSRL_LIB_CTX* libctx);
int tsrl_store_loader_store_remove_all_provided(TSRL_PROVIDER* prov);
int tsrl_err_load_TSRL_STORE_strings();
void tsrl_store_cleanup_int();
