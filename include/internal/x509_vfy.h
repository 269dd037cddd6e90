// The verification records inside the library: parameters, and (with the store and context
// code) the trust store, its lookups and the verification context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "internal/stack.h"
#include "tessrel/x509.h"

struct X509_VERIFY_PARAM_st {
  char* name;
  time_t check_time;  // the build's time_t: 64 bits on both builds, so past 2038-01-19
  uint32_t inh_flags;
  unsigned long flags;
  int purpose;
  int trust;
  int depth;
  int auth_level;
  TESSREL_STACK* policies;  // of ASN1_OBJECT
  TESSREL_STACK* hosts;     // of char *
  unsigned int hostflags;
  char* peername;
  char* email;
  size_t emaillen;
  unsigned char* ip;
  size_t iplen;
};

struct x509_object_st {
  X509_LOOKUP_TYPE type;
  union {
    void* ptr;
    X509* x509;
    X509_CRL* crl;
  } data;
};

struct x509_lookup_st {
  int init;
  int skip;
  X509_LOOKUP_METHOD* method;
  void* method_data;
  X509_STORE* store_ctx;
};

struct x509_lookup_method_st {
  char* name;
  int (*new_item)(X509_LOOKUP* ctx);
  void (*free)(X509_LOOKUP* ctx);
  int (*init)(X509_LOOKUP* ctx);
  int (*shutdown)(X509_LOOKUP* ctx);
  int (*ctrl)(X509_LOOKUP* ctx, int cmd, const char* argc, long argl, char** ret);
  int (*get_by_subject)(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const X509_NAME* name,
                        X509_OBJECT* ret);
  int (*get_by_issuer_serial)(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const X509_NAME* name,
                              const ASN1_INTEGER* serial, X509_OBJECT* ret);
  int (*get_by_fingerprint)(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const unsigned char* bytes,
                            int len, X509_OBJECT* ret);
  int (*get_by_alias)(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const char* str, int len,
                      X509_OBJECT* ret);
  int (*get_by_subject_ex)(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const X509_NAME* name,
                           X509_OBJECT* ret, TSRL_LIB_CTX* libctx, const char* propq);
  int (*ctrl_ex)(X509_LOOKUP* ctx, int cmd, const char* argc, long argl, char** ret,
                 TSRL_LIB_CTX* libctx, const char* propq);
};

struct x509_store_st {
  int cache;
  TESSREL_STACK* objs;              // of X509_OBJECT
  TESSREL_STACK* get_cert_methods;  // of X509_LOOKUP
  X509_VERIFY_PARAM* param;
  X509_STORE_CTX_verify_fn verify;
  X509_STORE_CTX_verify_cb verify_cb;
  X509_STORE_CTX_get_issuer_fn get_issuer;
  X509_STORE_CTX_check_issued_fn check_issued;
  X509_STORE_CTX_check_revocation_fn check_revocation;
  X509_STORE_CTX_get_crl_fn get_crl;
  X509_STORE_CTX_check_crl_fn check_crl;
  X509_STORE_CTX_cert_crl_fn cert_crl;
  X509_STORE_CTX_check_policy_fn check_policy;
  X509_STORE_CTX_lookup_certs_fn lookup_certs;
  X509_STORE_CTX_lookup_crls_fn lookup_crls;
  X509_STORE_CTX_cleanup_fn cleanup;
  CRYPTO_EX_DATA ex_data;
  int32_t references;
  CRYPTO_RWLOCK* lock;
};

struct x509_store_ctx_st {
  X509_STORE* store;
  X509* cert;
  TESSREL_STACK* untrusted;
  TESSREL_STACK* crls;
  X509_VERIFY_PARAM* param;
  void* other_ctx;
  X509_STORE_CTX_verify_fn verify;
  X509_STORE_CTX_verify_cb verify_cb;
  X509_STORE_CTX_get_issuer_fn get_issuer;
  X509_STORE_CTX_check_issued_fn check_issued;
  X509_STORE_CTX_check_revocation_fn check_revocation;
  X509_STORE_CTX_get_crl_fn get_crl;
  X509_STORE_CTX_check_crl_fn check_crl;
  X509_STORE_CTX_cert_crl_fn cert_crl;
  X509_STORE_CTX_check_policy_fn check_policy;
  X509_STORE_CTX_lookup_certs_fn lookup_certs;
  X509_STORE_CTX_lookup_crls_fn lookup_crls;
  X509_STORE_CTX_cleanup_fn cleanup;
  int valid;
  int num_untrusted;
  TESSREL_STACK* chain;  // of X509, one reference each
  // From tree to parent: cleared together by the initialisation.
  X509_POLICY_TREE* tree;
  int explicit_policy;
  int error_depth;
  int error;
  X509* current_cert;
  X509* current_issuer;
  X509_CRL* current_crl;
  int current_crl_score;
  unsigned int current_reasons;
  X509_STORE_CTX* parent;
  CRYPTO_EX_DATA ex_data;
  SSL_DANE* dane;
  int bare_ta_signed;
  EVP_PKEY* rpk;
  TSRL_LIB_CTX* libctx;
  char* propq;
};

// The subject search of the store: 1 found (ret holds a reference), 0 not found, -1 error.
int tsrl_x509_store_ctx_get_by_subject(const X509_STORE_CTX* ctx, X509_LOOKUP_TYPE type,
                                       const X509_NAME* name, X509_OBJECT* ret);
// The validity-period check of x at depth (no callback for a negative depth); 1 or 0.
int tsrl_x509_check_cert_time(X509_STORE_CTX* ctx, X509* x, int depth);
