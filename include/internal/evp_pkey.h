// The public-key objects inside the library: the key (EVP_PKEY), the key-management method
// (EVP_KEYMGMT), the operation context (EVP_PKEY_CTX) with the legacy per-key-type method
// record, and the internal calls between them.
#pragma once

#include <cstdint>
#include <optional>

#include "tessrel/bn.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/stack.h"

// Selection bits of key parts.
inline constexpr int EVP_SEL_PRIVATE = 0x01;
inline constexpr int EVP_SEL_PUBLIC = 0x02;
inline constexpr int EVP_SEL_DOMAIN = 0x04;
inline constexpr int EVP_SEL_OTHER = 0x80;
inline constexpr int EVP_SEL_KEYPAIR = 0x03;
inline constexpr int EVP_SEL_ALL_PARAMS = 0x84;
inline constexpr int EVP_SEL_ALL = 0x87;

struct evp_keymgmt_st {
  int name_id;
  int legacy_alg;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int32_t refcnt;
  // Every operation of the table is native code (settled once when the record is built).
  bool dispatch_native;
  TSRL_FUNC_keymgmt_new_fn* new_fn;
  TSRL_FUNC_keymgmt_free_fn* free;
  TSRL_FUNC_keymgmt_get_params_fn* get_params;
  TSRL_FUNC_keymgmt_gettable_params_fn* gettable_params;
  TSRL_FUNC_keymgmt_set_params_fn* set_params;
  TSRL_FUNC_keymgmt_settable_params_fn* settable_params;
  TSRL_FUNC_keymgmt_gen_init_fn* gen_init;
  TSRL_FUNC_keymgmt_gen_set_template_fn* gen_set_template;
  TSRL_FUNC_keymgmt_gen_get_params_fn* gen_get_params;
  TSRL_FUNC_keymgmt_gen_gettable_params_fn* gen_gettable_params;
  TSRL_FUNC_keymgmt_gen_set_params_fn* gen_set_params;
  TSRL_FUNC_keymgmt_gen_settable_params_fn* gen_settable_params;
  TSRL_FUNC_keymgmt_gen_fn* gen;
  TSRL_FUNC_keymgmt_gen_cleanup_fn* gen_cleanup;
  TSRL_FUNC_keymgmt_load_fn* load;
  TSRL_FUNC_keymgmt_query_operation_name_fn* query_operation_name;
  TSRL_FUNC_keymgmt_has_fn* has;
  TSRL_FUNC_keymgmt_validate_fn* validate;
  TSRL_FUNC_keymgmt_match_fn* match;
  TSRL_FUNC_keymgmt_import_fn* import;
  TSRL_FUNC_keymgmt_import_types_fn* import_types;
  TSRL_FUNC_keymgmt_import_types_ex_fn* import_types_ex;
  TSRL_FUNC_keymgmt_export_fn* export_fn;
  TSRL_FUNC_keymgmt_export_types_fn* export_types;
  TSRL_FUNC_keymgmt_export_types_ex_fn* export_types_ex;
  TSRL_FUNC_keymgmt_dup_fn* dup;
};

// One exported copy of a key in another key management.
struct EvpOpCacheElem {
  EVP_KEYMGMT* keymgmt;
  void* keydata;
  int selection;
};

struct evp_pkey_st {
  int type;
  int requested_type;
  const EVP_PKEY_ASN1_METHOD* asn1_method;
  ENGINE* engine;
  ENGINE* op_engine;
  void* legacy_key;
  void* legacy_copy;
  uint32_t legacy_copy_dirty;  // dirty_count when legacy_copy was made
  int32_t references;
  CRYPTO_RWLOCK* lock;
  TESSREL_STACK* attributes;
  int save_parameters;
  unsigned foreign : 1;
  CRYPTO_EX_DATA ex_data;
  EVP_KEYMGMT* keymgmt;
  void* keydata;
  uint32_t dirty_count;
  TESSREL_STACK* op_cache;  // of EvpOpCacheElem
  uint32_t dirty_count_seen;
  int cached_bits;
  int cached_security_bits;
  int cached_size;
};

// The legacy per-key-type operation method, in its slot order.
struct evp_pkey_method_st {
  int pkey_id;
  unsigned flags;
  int (*init)(EVP_PKEY_CTX* ctx);
  int (*copy)(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src);
  void (*cleanup)(EVP_PKEY_CTX* ctx);
  int (*paramgen_init)(EVP_PKEY_CTX* ctx);
  int (*paramgen)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey);
  int (*keygen_init)(EVP_PKEY_CTX* ctx);
  int (*keygen)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey);
  int (*sign_init)(EVP_PKEY_CTX* ctx);
  int (*sign)(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
              size_t tbslen);
  int (*verify_init)(EVP_PKEY_CTX* ctx);
  int (*verify)(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                const unsigned char* tbs, size_t tbslen);
  int (*verify_recover_init)(EVP_PKEY_CTX* ctx);
  int (*verify_recover)(EVP_PKEY_CTX* ctx, unsigned char* rout, size_t* routlen,
                        const unsigned char* sig, size_t siglen);
  int (*signctx_init)(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx);
  int (*signctx)(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, EVP_MD_CTX* mctx);
  int (*verifyctx_init)(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx);
  int (*verifyctx)(EVP_PKEY_CTX* ctx, const unsigned char* sig, int siglen, EVP_MD_CTX* mctx);
  int (*encrypt_init)(EVP_PKEY_CTX* ctx);
  int (*encrypt)(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                 size_t inlen);
  int (*decrypt_init)(EVP_PKEY_CTX* ctx);
  int (*decrypt)(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                 size_t inlen);
  int (*derive_init)(EVP_PKEY_CTX* ctx);
  int (*derive)(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen);
  int (*ctrl)(EVP_PKEY_CTX* ctx, int type, int p1, void* p2);
  int (*ctrl_str)(EVP_PKEY_CTX* ctx, const char* type, const char* value);
  int (*digestsign)(EVP_MD_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                    size_t tbslen);
  int (*digestverify)(EVP_MD_CTX* ctx, const unsigned char* sig, size_t siglen,
                      const unsigned char* tbs, size_t tbslen);
  int (*check)(EVP_PKEY* pkey);
  int (*public_check)(EVP_PKEY* pkey);
  int (*param_check)(EVP_PKEY* pkey);
  int (*digest_custom)(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx);
};

// Operation codes and their classes.
inline constexpr int EVP_PKEY_OP_CLASS_SIG = 0xC1F0;
inline constexpr int EVP_PKEY_OP_CLASS_CRYPT = 0x0600;
inline constexpr int EVP_PKEY_OP_CLASS_DERIVE = 0x0800;
inline constexpr int EVP_PKEY_OP_CLASS_KEM = 0x3000;
inline constexpr int EVP_PKEY_OP_CLASS_GEN = 0x0006;

struct evp_pkey_ctx_st {
  int operation;
  TSRL_LIB_CTX* libctx;
  char* propquery;
  const char* keytype;
  EVP_KEYMGMT* keymgmt;
  // The operation state: the operation's method and its provider context, or for generation
  // the key management's generation context in the first word.
  union {
    void* method;
    void* genctx;
  } op;
  void* algctx;
  char* dist_id_name;
  unsigned char* dist_id;
  uint32_t dist_id_len;
  unsigned dist_id_set : 1;
  void* app_data;
  EVP_PKEY_gen_cb* pkey_gencb;
  int* keygen_info;
  int keygen_info_count;
  int legacy_keytype;
  const EVP_PKEY_METHOD* pmeth;
  ENGINE* engine;
  EVP_PKEY* pkey;
  EVP_PKEY* peerkey;
  void* data;
  unsigned flag_call_digest_custom : 1;
  BIGNUM* rsa_pubexp;
  // The key-derivation info added so far, for a provider operation that cannot report it back.
  unsigned char* kdf_info;
  size_t kdf_info_len;
};

// Key states.
inline bool evp_pkey_is_blank(const EVP_PKEY* k) { return k->type == 0 && k->keymgmt == nullptr; }
inline bool evp_pkey_is_typed(const EVP_PKEY* k) { return !evp_pkey_is_blank(k); }
inline bool evp_pkey_is_legacy(const EVP_PKEY* k) { return k->type != 0 && k->keymgmt == nullptr; }
inline bool evp_pkey_is_provided(const EVP_PKEY* k) { return k->keymgmt != nullptr; }
// The context's key is held by another key management than the context's: an operation cannot
// use it. A legacy key holds none and is exported by the operation's method search.
inline bool evp_pkey_ctx_key_elsewhere(const EVP_PKEY_CTX* ctx) {
  return ctx->pkey->keymgmt != nullptr && ctx->pkey->keymgmt != ctx->keymgmt;
}
inline bool evp_pkey_is_assigned(const EVP_PKEY* k) {
  return k->legacy_key != nullptr || k->keydata != nullptr;
}

// The key object.
const char* evp_pkey_type2name(int type);
int evp_pkey_name2type(const char* name);
void evp_pkey_free_legacy(EVP_PKEY* pk);
// Types a key by legacy method (number or name) with the caller's engine, as EVP_PKEY_set_type.
int evp_pkey_set_type_ex(EVP_PKEY* pk, ENGINE* e, int type, const char* str, int len);
// A legacy ASN.1-method control request of a key: its method's control, or for a key without
// method the translation, which serves only request 3 (default digest NID) of a provider key.
int evp_pkey_asn1_ctrl(EVP_PKEY* pk, int op, long arg1, void* arg2);
void* evp_pkey_export_to_provider(EVP_PKEY* pk, TSRL_LIB_CTX* libctx, EVP_KEYMGMT** keymgmt,
                                  const char* propquery);
int evp_pkey_cmp_any(const EVP_PKEY* a, const EVP_PKEY* b, int selection);
void* evp_pkey_get_legacy(EVP_PKEY* pk);
int evp_pkey_copy_downgraded(EVP_PKEY** dest, const EVP_PKEY* src);
// A legacy key from a PrivateKeyInfo through the ASN.1 method of its algorithm.
typedef struct pkcs8_priv_key_info_st PKCS8_PRIV_KEY_INFO;
EVP_PKEY* evp_pkcs82pkey_legacy(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx,
                                const char* propq);
// A private key of the given type through its legacy ASN.1 method alone: the type's own form,
// or a PrivateKeyInfo of that base type.
EVP_PKEY* tsrl_d2i_PrivateKey_legacy(int keytype, EVP_PKEY** a, const unsigned char** pp,
                                     long length, TSRL_LIB_CTX* libctx, const char* propq);
// The importer handed to a legacy method's export_to: to_keydata is an EvpImportRequest whose
// keydata exists.
int evp_pkey_import_into_request(void* request, int selection, const TSRL_PARAM params[]);
// The typed accessors' shared forms: the same objects as the public get0 functions.
typedef struct rsa_st RSA;
typedef struct ec_key_st EC_KEY;
typedef struct dh_st DH;
const RSA* evp_pkey_get0_RSA_int(const EVP_PKEY* pk);
const EC_KEY* evp_pkey_get0_EC_KEY_int(const EVP_PKEY* pk);
const DH* evp_pkey_get0_DH_int(const EVP_PKEY* pk);
struct ECX_KEY;
// The ECX object of a key whose base id is type; the get1 forms take a reference.
ECX_KEY* evp_pkey_get0_ECX_KEY(const EVP_PKEY* pk, int type);
ECX_KEY* tsrl_evp_pkey_get1_X25519(EVP_PKEY* pk);
ECX_KEY* tsrl_evp_pkey_get1_X448(EVP_PKEY* pk);
ECX_KEY* tsrl_evp_pkey_get1_ED25519(EVP_PKEY* pk);
ECX_KEY* tsrl_evp_pkey_get1_ED448(EVP_PKEY* pk);

// The key-management method and its call wrappers.
EVP_KEYMGMT* evp_keymgmt_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                         const char* properties);
void* evp_keymgmt_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
int evp_keymgmt_get_number(const EVP_KEYMGMT* km);
int evp_keymgmt_get_legacy_alg(const EVP_KEYMGMT* km);
void* evp_keymgmt_newdata(const EVP_KEYMGMT* km);
void evp_keymgmt_freedata(const EVP_KEYMGMT* km, void* keydata);
int evp_keymgmt_has_load(const EVP_KEYMGMT* km);
void* evp_keymgmt_gen_init(const EVP_KEYMGMT* km, int selection, const TSRL_PARAM params[]);
int evp_keymgmt_gen_set_template(const EVP_KEYMGMT* km, void* genctx, void* templ);
int evp_keymgmt_gen_set_params(const EVP_KEYMGMT* km, void* genctx, const TSRL_PARAM params[]);
int evp_keymgmt_gen_get_params(const EVP_KEYMGMT* km, void* genctx, TSRL_PARAM params[]);
void* evp_keymgmt_gen(const EVP_KEYMGMT* km, void* genctx, TSRL_CALLBACK* cb, void* cbarg);
void evp_keymgmt_gen_cleanup(const EVP_KEYMGMT* km, void* genctx);
void* evp_keymgmt_load(const EVP_KEYMGMT* km, const void* objref, size_t objref_sz);
int evp_keymgmt_get_params(const EVP_KEYMGMT* km, void* keydata, TSRL_PARAM params[]);
int evp_keymgmt_set_params(const EVP_KEYMGMT* km, void* keydata, const TSRL_PARAM params[]);
int evp_keymgmt_has(const EVP_KEYMGMT* km, void* keydata, int selection);
int evp_keymgmt_validate(const EVP_KEYMGMT* km, void* keydata, int selection, int checktype);
int evp_keymgmt_match(const EVP_KEYMGMT* km, const void* keydata1, const void* keydata2,
                      int selection);
int evp_keymgmt_import(const EVP_KEYMGMT* km, void* keydata, int selection,
                       const TSRL_PARAM params[]);
const TSRL_PARAM* evp_keymgmt_import_types(const EVP_KEYMGMT* km, int selection);
int evp_keymgmt_export(const EVP_KEYMGMT* km, void* keydata, int selection, TSRL_CALLBACK* param_cb,
                       void* cbarg);
const TSRL_PARAM* evp_keymgmt_export_types(const EVP_KEYMGMT* km, int selection);
void* evp_keymgmt_dup(const EVP_KEYMGMT* km, const void* keydata_from, int selection);

// The key-level helpers of provider keys: the operation cache, export and import, match, copy.
struct EvpImportRequest {
  EVP_KEYMGMT* keymgmt;
  void* keydata;
  int selection;
};
int evp_keymgmt_util_export(const EVP_PKEY* pk, int selection, TSRL_CALLBACK* export_cb,
                            void* export_cbarg);
int evp_keymgmt_util_try_import(const TSRL_PARAM params[], void* arg);
EvpOpCacheElem* evp_keymgmt_util_find_operation_cache(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt,
                                                      int selection);
int evp_keymgmt_util_clear_operation_cache(EVP_PKEY* pk);
[[nodiscard]] int evp_keymgmt_util_cache_keydata(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt, void* keydata,
                                                 int selection);
[[nodiscard]] int evp_keymgmt_util_cache_keyinfo(EVP_PKEY* pk);
// EVP_KEYMGMT_do_all_provided that tells whether every key management could be listed.
[[nodiscard]] int evp_keymgmt_do_all_provided(TSRL_LIB_CTX* libctx,
                                              void (*fn)(EVP_KEYMGMT* km, void* arg), void* arg);
[[nodiscard]] int evp_keymgmt_util_assign_pkey(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt, void* keydata);
EVP_PKEY* evp_keymgmt_util_make_pkey(EVP_KEYMGMT* keymgmt, void* keydata);
void* evp_keymgmt_util_fromdata(EVP_PKEY* target, EVP_KEYMGMT* keymgmt, int selection,
                                const TSRL_PARAM params[]);
void* evp_keymgmt_util_gen(EVP_PKEY* target, EVP_KEYMGMT* keymgmt, void* genctx, TSRL_CALLBACK* cb,
                           void* cbarg);
int evp_keymgmt_util_has(EVP_PKEY* pk, int selection);
int evp_keymgmt_util_match(EVP_PKEY* pk1, EVP_PKEY* pk2, int selection);
int evp_keymgmt_util_copy(EVP_PKEY* to, EVP_PKEY* from, int selection);
void* evp_keymgmt_util_export_to_provider(EVP_PKEY* pk, EVP_KEYMGMT* keymgmt, int selection);
int evp_keymgmt_util_get_deflt_digest_name(EVP_KEYMGMT* keymgmt, void* keydata, char* mdname,
                                           size_t mdname_sz);
const char* evp_keymgmt_util_query_operation_name(EVP_KEYMGMT* keymgmt, int op_id);

// The operation methods of the four public-key operation kinds; each starts with the fields the
// method-record template of the front ends works on.
struct evp_signature_st {
  int name_id;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int32_t refcnt;
  bool dispatch_native;
  TSRL_FUNC_signature_newctx_fn* newctx;
  TSRL_FUNC_signature_sign_init_fn* sign_init;
  TSRL_FUNC_signature_sign_fn* sign;
  TSRL_FUNC_signature_sign_message_init_fn* sign_message_init;
  TSRL_FUNC_signature_sign_message_update_fn* sign_message_update;
  TSRL_FUNC_signature_sign_message_final_fn* sign_message_final;
  TSRL_FUNC_signature_verify_init_fn* verify_init;
  TSRL_FUNC_signature_verify_fn* verify;
  TSRL_FUNC_signature_verify_message_init_fn* verify_message_init;
  TSRL_FUNC_signature_verify_message_update_fn* verify_message_update;
  TSRL_FUNC_signature_verify_message_final_fn* verify_message_final;
  TSRL_FUNC_signature_verify_recover_init_fn* verify_recover_init;
  TSRL_FUNC_signature_verify_recover_fn* verify_recover;
  TSRL_FUNC_signature_digest_sign_init_fn* digest_sign_init;
  TSRL_FUNC_signature_digest_sign_update_fn* digest_sign_update;
  TSRL_FUNC_signature_digest_sign_final_fn* digest_sign_final;
  TSRL_FUNC_signature_digest_sign_fn* digest_sign;
  TSRL_FUNC_signature_digest_verify_init_fn* digest_verify_init;
  TSRL_FUNC_signature_digest_verify_update_fn* digest_verify_update;
  TSRL_FUNC_signature_digest_verify_final_fn* digest_verify_final;
  TSRL_FUNC_signature_digest_verify_fn* digest_verify;
  TSRL_FUNC_signature_freectx_fn* freectx;
  TSRL_FUNC_signature_dupctx_fn* dupctx;
  TSRL_FUNC_signature_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_signature_gettable_ctx_params_fn* gettable_ctx_params;
  TSRL_FUNC_signature_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_signature_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_signature_get_ctx_md_params_fn* get_ctx_md_params;
  TSRL_FUNC_signature_gettable_ctx_md_params_fn* gettable_ctx_md_params;
  TSRL_FUNC_signature_set_ctx_md_params_fn* set_ctx_md_params;
  TSRL_FUNC_signature_settable_ctx_md_params_fn* settable_ctx_md_params;
  TSRL_FUNC_signature_query_key_types_fn* query_key_types;
};

struct evp_keyexch_st {
  int name_id;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int32_t refcnt;
  bool dispatch_native;
  TSRL_FUNC_keyexch_newctx_fn* newctx;
  TSRL_FUNC_keyexch_init_fn* init;
  TSRL_FUNC_keyexch_set_peer_fn* set_peer;
  TSRL_FUNC_keyexch_derive_fn* derive;
  TSRL_FUNC_keyexch_freectx_fn* freectx;
  TSRL_FUNC_keyexch_dupctx_fn* dupctx;
  TSRL_FUNC_keyexch_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_keyexch_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_keyexch_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_keyexch_gettable_ctx_params_fn* gettable_ctx_params;
};

struct evp_asym_cipher_st {
  int name_id;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int32_t refcnt;
  bool dispatch_native;
  TSRL_FUNC_asym_cipher_newctx_fn* newctx;
  TSRL_FUNC_asym_cipher_encrypt_init_fn* encrypt_init;
  TSRL_FUNC_asym_cipher_encrypt_fn* encrypt;
  TSRL_FUNC_asym_cipher_decrypt_init_fn* decrypt_init;
  TSRL_FUNC_asym_cipher_decrypt_fn* decrypt;
  TSRL_FUNC_asym_cipher_freectx_fn* freectx;
  TSRL_FUNC_asym_cipher_dupctx_fn* dupctx;
  TSRL_FUNC_asym_cipher_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_asym_cipher_gettable_ctx_params_fn* gettable_ctx_params;
  TSRL_FUNC_asym_cipher_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_asym_cipher_settable_ctx_params_fn* settable_ctx_params;
};

struct evp_kem_st {
  int name_id;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int32_t refcnt;
  bool dispatch_native;
  TSRL_FUNC_kem_newctx_fn* newctx;
  TSRL_FUNC_kem_encapsulate_init_fn* encapsulate_init;
  TSRL_FUNC_kem_encapsulate_fn* encapsulate;
  TSRL_FUNC_kem_decapsulate_init_fn* decapsulate_init;
  TSRL_FUNC_kem_decapsulate_fn* decapsulate;
  TSRL_FUNC_kem_freectx_fn* freectx;
  TSRL_FUNC_kem_dupctx_fn* dupctx;
  TSRL_FUNC_kem_get_ctx_params_fn* get_ctx_params;
  TSRL_FUNC_kem_gettable_ctx_params_fn* gettable_ctx_params;
  TSRL_FUNC_kem_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_kem_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_kem_auth_encapsulate_init_fn* auth_encapsulate_init;
  TSRL_FUNC_kem_auth_decapsulate_init_fn* auth_decapsulate_init;
};

void* evp_signature_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
EVP_SIGNATURE* evp_signature_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                             const char* properties);
int evp_signature_get_number(const EVP_SIGNATURE* sig);
void* evp_keyexch_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
EVP_KEYEXCH* evp_keyexch_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                         const char* properties);
int evp_keyexch_get_number(const EVP_KEYEXCH* exchange);
void* evp_asym_cipher_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef,
                                     TSRL_PROVIDER* prov);
EVP_ASYM_CIPHER* evp_asym_cipher_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                                 const char* properties);
int evp_asym_cipher_get_number(const EVP_ASYM_CIPHER* cipher);
void* evp_kem_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
EVP_KEM* evp_kem_fetch_from_prov(TSRL_PROVIDER* prov, const char* name, const char* properties);
int evp_kem_get_number(const EVP_KEM* kem);

// The method search every operation set-up runs: first from any provider, then from the
// provider of the context's key management, each pass ending with the context's key exported
// to the key management of the method's provider.
struct EvpOpKind {
  void* (*fetch)(TSRL_LIB_CTX* libctx, const char* name, const char* properties);
  void* (*fetch_from_prov)(TSRL_PROVIDER* prov, const char* name, const char* properties);
  void (*free)(void* method);
  TSRL_PROVIDER* (*provider)(const void* method);
};
enum class EvpOpSearch { kFound, kNoMethod, kNoKey };
struct EvpOpFound {
  void* method = nullptr;          // one reference, when found
  EVP_KEYMGMT* keymgmt = nullptr;  // the temporary key management of the export (one reference)
  void* provkey = nullptr;         // the context's key in it
};
EvpOpSearch evp_pkey_op_search(EVP_PKEY_CTX* ctx, const EvpOpKind& kind, const char* name,
                               EvpOpFound* found);
// Decrypts into a buffer of the needed size allocated here (wiped on a failed decryption).
int evp_pkey_decrypt_alloc(EVP_PKEY_CTX* ctx, unsigned char** outp, size_t* outlenp,
                           size_t expected_outlen, const unsigned char* in, size_t inlen);
// Decrypts a key of exactly keylen bytes over key, which the caller filled with a random
// stand-in: where the decryption fails or gives another length, key keeps the stand-in, and no
// branch, index or error tells which. -1 when the size query or the allocation fails or memory
// is refused inside the decryption, else 1.
int evp_pkey_decrypt_select(EVP_PKEY_CTX* ctx, unsigned char* key, size_t keylen,
                            const unsigned char* in, size_t inlen);
// The legacy methods' automatic argument length: the answer of a length query or of a refused
// buffer, or no value when the method is to be called.
std::optional<int> evp_pkey_legacy_autolen(EVP_PKEY_CTX* ctx, const unsigned char* out,
                                           size_t* outlen);
// Raises "operation not supported for this keytype" and gives ret.
int evp_pkey_not_supported(int ret);
int evp_pkey_ctx_add1_octet_string(EVP_PKEY_CTX* ctx, int fallback, const char* param, int op,
                                   int ctrl, const unsigned char* data, int datalen);
void evp_pkey_ctx_clear_kdf_info(EVP_PKEY_CTX* ctx);

// The operation context.
void evp_pkey_ctx_free_old_ops(EVP_PKEY_CTX* ctx);
int evp_pkey_ctx_state(const EVP_PKEY_CTX* ctx);
inline constexpr int EVP_PKEY_STATE_UNKNOWN = 0;
inline constexpr int EVP_PKEY_STATE_LEGACY = 1;
inline constexpr int EVP_PKEY_STATE_PROVIDER = 2;
// The method an application registered for a key type (none yet), and the full search.
const EVP_PKEY_METHOD* evp_pkey_meth_find_added(int type);
// The built-in legacy operation methods of the key-type modules; one line per record.
const EVP_PKEY_METHOD* tsrl_rsa_pkey_method();
const EVP_PKEY_METHOD* tsrl_rsa_pss_pkey_method();
int tsrl_callback_to_pkey_gencb(const TSRL_PARAM params[], void* arg);
// Routes a big-number generator's progress to the context's generation callback.
void evp_pkey_set_cb_translate(BN_GENCB* cb, EVP_PKEY_CTX* ctx);
void evp_app_cleanup_int();
int evp_pkey_public_check_combined(EVP_PKEY_CTX* ctx, int checktype);
int evp_pkey_param_check_combined(EVP_PKEY_CTX* ctx, int checktype);

// Context settings.
int evp_pkey_ctx_set_params_strict(EVP_PKEY_CTX* ctx, TSRL_PARAM* params);
int evp_pkey_ctx_get_params_strict(EVP_PKEY_CTX* ctx, TSRL_PARAM* params);
int evp_pkey_ctx_store_cached_data(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd,
                                   const char* name, const void* data, size_t data_len);
int evp_pkey_ctx_use_cached_data(EVP_PKEY_CTX* ctx);
int evp_pkey_ctx_ctrl_int(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2);
int evp_pkey_ctx_ctrl_str_int(EVP_PKEY_CTX* ctx, const char* name, const char* value);
