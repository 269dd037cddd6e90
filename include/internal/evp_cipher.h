// The cipher method record and the cipher context of the high-level cipher interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/evp.h"
#include "tessrel/evp.h"

using CipherNewctxFn = void* (*)(void* provctx);
using CipherInitFn = int (*)(void* cctx, const unsigned char* key, size_t keylen,
                             const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
using CipherUpdateFn = int (*)(void* cctx, unsigned char* out, size_t* outl, size_t outsize,
                               const unsigned char* in, size_t inl);
using CipherFinalFn = int (*)(void* cctx, unsigned char* out, size_t* outl, size_t outsize);
using CipherFreectxFn = void (*)(void* cctx);
using CipherDupctxFn = void* (*)(void* cctx);
using CipherGetParamsFn = int (*)(TSRL_PARAM params[]);
using CipherGetCtxParamsFn = int (*)(void* cctx, TSRL_PARAM params[]);
using CipherSetCtxParamsFn = int (*)(void* cctx, const TSRL_PARAM params[]);
using CipherGettableParamsFn = const TSRL_PARAM* (*)(void* provctx);
using CipherCtxParamListFn = const TSRL_PARAM* (*)(void* cctx, void* provctx);

struct evp_cipher_st {
  int nid;
  int block_size;
  int key_len;
  int iv_len;
  unsigned long flags;
  int origin;
  int (*init)(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int enc);
  int (*do_cipher)(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t inl);
  int (*cleanup)(EVP_CIPHER_CTX* ctx);
  int ctx_size;
  int (*set_asn1_parameters)(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type);
  int (*get_asn1_parameters)(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type);
  int (*ctrl)(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr);
  void* app_data;

  int name_id;
  char* type_name;
  const char* description;
  TSRL_PROVIDER* prov;
  int32_t refcnt;
  CipherNewctxFn newctx;
  CipherInitFn einit;
  CipherInitFn dinit;
  CipherUpdateFn cupdate;
  CipherFinalFn cfinal;
  CipherUpdateFn ccipher;
  CipherFreectxFn freectx;
  CipherDupctxFn dupctx;
  CipherGetParamsFn get_params;
  CipherGetCtxParamsFn get_ctx_params;
  CipherSetCtxParamsFn set_ctx_params;
  CipherGettableParamsFn gettable_params;
  CipherCtxParamListFn gettable_ctx_params;
  CipherCtxParamListFn settable_ctx_params;
  // Set when the record is built from a provider's table: every operation above is native code,
  // so the front end calls them directly (the table's pointers never change afterwards).
  bool dispatch_native;
};

struct evp_cipher_ctx_st {
  const EVP_CIPHER* cipher;
  ENGINE* engine;
  int encrypt;
  int buf_len;
  unsigned char oiv[EVP_MAX_IV_LENGTH];
  unsigned char iv[EVP_MAX_IV_LENGTH];
  unsigned char buf[EVP_MAX_BLOCK_LENGTH];
  int num;
  void* app_data;
  int key_len;
  int iv_len;
  unsigned long flags;
  void* cipher_data;
  int final_used;
  int block_mask;
  unsigned char final[EVP_MAX_BLOCK_LENGTH];
  void* algctx;
  EVP_CIPHER* fetched_cipher;
};

[[nodiscard]] int evp_cipher_init_internal(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher,
                                           ENGINE* impl, const unsigned char* key,
                                           const unsigned char* iv, int enc,
                                           const TSRL_PARAM params[]);
EVP_CIPHER* evp_cipher_new();
void* evp_cipher_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
int evp_cipher_up_ref_cb(void* cipher);
void evp_cipher_free_cb(void* cipher);
void evp_cipher_destroy(EVP_CIPHER* cipher);
int evp_cipher_call_get_params(const EVP_CIPHER* c, TSRL_PARAM params[]);
int evp_cipher_call_get_ctx_params(const EVP_CIPHER* c, void* algctx, TSRL_PARAM params[]);
int evp_cipher_call_set_ctx_params(const EVP_CIPHER* c, void* algctx, const TSRL_PARAM params[]);
// 1 when the two buffers share bytes without being the same buffer.
int evp_is_partially_overlapping(const void* ptr1, const void* ptr2, int len);

// The exchange record of the AEAD AlgorithmIdentifier helpers: the nonce and the tag length of
// the GCM parameters (RFC 5084 section 3.2).
struct evp_cipher_aead_asn1_params {
  unsigned char iv[EVP_MAX_IV_LENGTH];
  int iv_len;
  int tag_len;
};

// The AlgorithmIdentifier parameters of a context's cipher, written or read; asn1_params serves
// the GCM ciphers and may be null for the others. 1 (or a nonce length) on success, 0 or -1.
int evp_cipher_param_to_asn1_ex(EVP_CIPHER_CTX* c, ASN1_TYPE* type,
                                evp_cipher_aead_asn1_params* asn1_params);
int evp_cipher_asn1_to_param_ex(EVP_CIPHER_CTX* c, ASN1_TYPE* type,
                                evp_cipher_aead_asn1_params* asn1_params);
int evp_cipher_get_aead_asn1_params(EVP_CIPHER_CTX* c, const ASN1_TYPE* type,
                                    evp_cipher_aead_asn1_params* asn1_params);
int evp_cipher_set_aead_asn1_params(EVP_CIPHER_CTX* c, ASN1_TYPE* type,
                                    const evp_cipher_aead_asn1_params* asn1_params);
