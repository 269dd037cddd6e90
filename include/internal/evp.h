// The high-level method layer: the generic fetch that every method kind (digest, cipher, MAC,
// KDF, random generator, the public-key kinds) builds on, the default property query of a
// library context, and the digest method record and context.
#pragma once

#include <cstddef>

#include "internal/bridge.h"
#include "internal/core.h"
#include "internal/err_raise.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/evp.h"

// A method kind's side of a fetch: builds its record from a provider algorithm (taking a
// reference on the provider; null when the dispatch table is unusable), and counts references.
using EvpMethodConstructor = void* (*)(int name_id, const TSRL_ALGORITHM* algodef,
                                       TSRL_PROVIDER* prov);
using EvpMethodUpRef = int (*)(void* method);
using EvpMethodFree = void (*)(void* method);

// The key of a method in the method store: the name number in the high bits, the operation id
// in the low byte; 0 when either is out of range.
constexpr int evp_method_id(int name_id, int operation_id) {
  if (name_id < 1 || name_id > 0x7FFFFF || operation_id < 1 || operation_id > 255) return 0;
  return static_cast<int>(((static_cast<unsigned>(name_id) << 8) & 0x7FFFFF00u) |
                          (static_cast<unsigned>(operation_id) & 0xFFu));
}

// A method with one reference owned by the caller, or null with the reason on the queue.
[[nodiscard]] void* evp_generic_fetch(TSRL_LIB_CTX* libctx, int operation_id, const char* name,
                                      const char* properties, EvpMethodConstructor new_method,
                                      EvpMethodUpRef up_ref_method, EvpMethodFree free_method);
// The same, restricted to one provider and its library context.
[[nodiscard]] void* evp_generic_fetch_from_prov(TSRL_PROVIDER* prov, int operation_id,
                                                const char* name, const char* properties,
                                                EvpMethodConstructor new_method,
                                                EvpMethodUpRef up_ref_method,
                                                EvpMethodFree free_method);
// Constructs every method of the operation and lends each to user_fn; 0 when the methods could
// not all be listed.
int evp_generic_do_all(TSRL_LIB_CTX* libctx, int operation_id,
                       void (*user_fn)(void* method, void* arg), void* user_arg,
                       EvpMethodConstructor new_method, EvpMethodUpRef up_ref_method,
                       EvpMethodFree free_method);

// Whether name (or, for a method without provider, legacy_name) is a name of name_id.
int evp_method_is_a(const TSRL_PROVIDER* prov, int name_id, const char* legacy_name,
                    const char* name);
int evp_method_names_do_all(const TSRL_PROVIDER* prov, int name_id,
                            void (*fn)(const char* name, void* data), void* data);
int evp_method_store_flush(TSRL_LIB_CTX* libctx);
int evp_method_store_drop_provider(TSRL_PROVIDER* prov);

// The default property query.
char* evp_get_global_properties_str(TSRL_LIB_CTX* libctx, int loadconfig);
[[nodiscard]] int evp_set_default_properties_int(TSRL_LIB_CTX* libctx, const char* propq,
                                                 int loadconfig, int mirrored);
[[nodiscard]] int evp_default_properties_merge(TSRL_LIB_CTX* libctx, const char* propq,
                                               int loadconfig);
[[nodiscard]] int evp_default_properties_set_fips_int(TSRL_LIB_CTX* libctx, int enable,
                                                      int loadconfig);

// Calls a provider operation of a fetched method (cipher, digest, MAC, KDF, random generator),
// whose record settled when it was built whether its operations are native code. The native
// call is made in line, so that the per-message calls pass their arguments in registers.
template <typename Method, typename R, typename... P, typename... A>
[[gnu::always_inline]] inline R evp_call_op(const Method* m, R (*fn)(P...), A... args) {
  static_assert(sizeof...(P) == sizeof...(A), "argument count must match the target");
  if (m->dispatch_native) return fn(static_cast<P>(args)...);
  return tsrl::bridge::call_settled(false, fn, args...);
}

// Calls a method's parameter operation (a member of its record): 0 for a null method, -1 for a
// method without provider (a static or application-built record, for which the operation is not
// supported), and "cannot get/set parameters" when the provider method lacks the operation. The
// method kinds' typed forms are one-liners over it.
template <typename Method, typename Op, typename... A>
int evp_call_params(const Method* m, Op Method::*op, bool set, A... args) {
  if (m == nullptr) return 0;
  if (m->prov == nullptr) return -1;
  if (m->*op == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP,
                     set ? EVP_R_CANNOT_SET_PARAMETERS : EVP_R_CANNOT_GET_PARAMETERS);
  if constexpr (requires { m->dispatch_native; })
    return tsrl::bridge::call_settled(m->dispatch_native, m->*op, args...);
  else
    return tsrl::bridge::call(m->*op, args...);
}

// Origins of a method record.
inline constexpr int EVP_ORIG_DYNAMIC = 0;  // fetched from a provider, reference counted
inline constexpr int EVP_ORIG_GLOBAL = 1;   // a static built-in record
inline constexpr int EVP_ORIG_METH = 2;     // built by the application

// The digest method record: a legacy part, then the provider part.
struct evp_md_st {
  int type;  // NID
  int pkey_type;
  int md_size;
  unsigned long flags;
  int origin;
  int (*init)(EVP_MD_CTX* ctx);
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  int (*final)(EVP_MD_CTX* ctx, unsigned char* md);
  int (*copy)(EVP_MD_CTX* to, const EVP_MD_CTX* from);
  int (*cleanup)(EVP_MD_CTX* ctx);
  int block_size;
  int ctx_size;
  int (*md_ctrl)(EVP_MD_CTX* ctx, int cmd, int p1, void* p2);

  int name_id;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int refcnt;
  TSRL_FUNC_digest_newctx_fn* newctx;
  TSRL_FUNC_digest_init_fn* dinit;
  TSRL_FUNC_digest_update_fn* dupdate;
  TSRL_FUNC_digest_final_fn* dfinal;
  TSRL_FUNC_digest_squeeze_fn* dsqueeze;
  TSRL_FUNC_digest_digest_fn* digest;
  TSRL_FUNC_digest_freectx_fn* freectx;
  TSRL_FUNC_digest_dupctx_fn* dupctx;
  TSRL_FUNC_digest_get_params_fn* get_params;
  TSRL_FUNC_digest_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_digest_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_digest_gettable_params_fn* gettable_params;
  TSRL_FUNC_digest_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_digest_gettable_ctx_params_fn* gettable_ctx_params;
  // Set when the record is built from a provider's table: every operation above is native code,
  // so the front end calls them directly (the table's pointers never change afterwards).
  bool dispatch_native;
};

// The digest context.
struct evp_md_ctx_st {
  const EVP_MD* reqdigest;  // what the caller initialised with (borrowed)
  const EVP_MD* digest;     // what runs
  ENGINE* engine;
  unsigned long flags;
  void* md_data;  // legacy state block
  void* pctx;     // public-key context of a digest-sign or digest-verify operation
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  void* algctx;  // provider context
  EVP_MD* fetched_digest;
};

// The digest front end's internal calls.
[[nodiscard]] int evp_md_init_internal(EVP_MD_CTX* ctx, const EVP_MD* type,
                                       const TSRL_PARAM params[], ENGINE* impl);
int evp_md_ctx_free_algctx(EVP_MD_CTX* ctx);
int evp_md_ctx_clear_digest(EVP_MD_CTX* ctx, int force, int keep_fetched);
void evp_md_ctx_cleanup_legacy_state(EVP_MD_CTX* ctx, int force);
EVP_MD* evp_md_new();
void* evp_md_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
int evp_md_up_ref_cb(void* md);
void evp_md_free_cb(void* md);
int evp_md_call_get_params(const EVP_MD* md, TSRL_PARAM params[]);
int evp_md_call_get_ctx_params(const EVP_MD* md, void* algctx, TSRL_PARAM params[]);
int evp_md_call_set_ctx_params(const EVP_MD* md, void* algctx, const TSRL_PARAM params[]);
int evp_hmac_nid_to_md_nid(int hmac_nid);
int evp_md_nid_to_hmac_nid(int md_nid);

// The MAC method record and context.
struct evp_mac_st {
  TSRL_PROVIDER* prov;
  int name_id;
  char* type_name;
  const char* description;
  int32_t refcnt;
  TSRL_FUNC_mac_newctx_fn* newctx;
  TSRL_FUNC_mac_dupctx_fn* dupctx;
  TSRL_FUNC_mac_freectx_fn* freectx;
  TSRL_FUNC_mac_init_fn* init;
  TSRL_FUNC_mac_update_fn* update;
  TSRL_FUNC_mac_final_fn* final;
  TSRL_FUNC_mac_gettable_params_fn* gettable_params;
  TSRL_FUNC_mac_gettable_ctx_params_fn* gettable_ctx_params;
  TSRL_FUNC_mac_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_mac_get_params_fn* get_params;
  TSRL_FUNC_mac_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_mac_set_ctx_params_fn* set_ctx_params;
  // Set when the record is built from a provider's table: every operation above is native code,
  // so the front end calls them directly (the table's pointers never change afterwards).
  bool dispatch_native;
};

struct evp_mac_ctx_st {
  EVP_MAC* meth;
  void* algctx;
};

void* evp_mac_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
int evp_mac_get_number(const EVP_MAC* mac);
// The finish shared by EVP_MAC_final and EVP_MAC_finalXOF.
int evp_mac_final(EVP_MAC_CTX* ctx, int xof, unsigned char* out, size_t* outl, size_t outsize);

// The KDF method record and context.
struct evp_kdf_st {
  TSRL_PROVIDER* prov;
  int name_id;
  char* type_name;
  const char* description;
  int32_t refcnt;
  TSRL_FUNC_kdf_newctx_fn* newctx;
  TSRL_FUNC_kdf_dupctx_fn* dupctx;
  TSRL_FUNC_kdf_freectx_fn* freectx;
  TSRL_FUNC_kdf_reset_fn* reset;
  TSRL_FUNC_kdf_derive_fn* derive;
  TSRL_FUNC_kdf_gettable_params_fn* gettable_params;
  TSRL_FUNC_kdf_gettable_ctx_params_fn* gettable_ctx_params;
  TSRL_FUNC_kdf_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_kdf_get_params_fn* get_params;
  TSRL_FUNC_kdf_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_kdf_set_ctx_params_fn* set_ctx_params;
  // Set when the record is built from a provider's table: every operation above is native code,
  // so the front end calls them directly (the table's pointers never change afterwards).
  bool dispatch_native;
};

struct evp_kdf_ctx_st {
  EVP_KDF* meth;
  void* algctx;
};

void* evp_kdf_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
int evp_kdf_get_number(const EVP_KDF* kdf);
