// The public-key ASN.1 method record: how one legacy key type is encoded, decoded, printed,
// compared and checked. The key-type modules define their records; the registry in
// crypto/asn1/ameth_lib.cc finds them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/asn1.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/engine.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

// Incomplete types are enough here because the record handles them through pointers, which keeps
// this header independent of their layouts.
typedef struct X509_pubkey_st X509_PUBKEY;
typedef struct pkcs8_priv_key_info_st PKCS8_PRIV_KEY_INFO;
typedef struct x509_sig_info_st X509_SIG_INFO;
typedef struct evp_keymgmt_st EVP_KEYMGMT;

// A table of function pointers through which generic key code reaches one key type. Field order
// matters to records initialised by position: swapping neighbours with the same signature, such as
// pkey_size and pkey_bits, still compiles but calls the wrong function.
struct evp_pkey_asn1_method_st {
  int32_t pkey_id;
  int32_t pkey_base_id;
  uint32_t pkey_flags;
  // Pointers to non-const char, so C++ does not accept a string literal here without a cast.
  char* pem_str;
  char* info;
  int (*pub_decode)(EVP_PKEY* pk, const X509_PUBKEY* pub);
  int (*pub_encode)(X509_PUBKEY* pub, const EVP_PKEY* pk);
  int (*pub_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  int (*pub_print)(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx);
  int (*priv_decode)(EVP_PKEY* pk, const PKCS8_PRIV_KEY_INFO* p8inf);
  int (*priv_encode)(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pk);
  int (*priv_print)(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx);
  int (*pkey_size)(const EVP_PKEY* pk);
  int (*pkey_bits)(const EVP_PKEY* pk);
  int (*pkey_security_bits)(const EVP_PKEY* pk);
  // The double pointer lets a decoder move the caller's read position past what it consumed, with
  // derlen as the bound on the input.
  int (*param_decode)(EVP_PKEY* pkey, const unsigned char** pder, int derlen);
  int (*param_encode)(const EVP_PKEY* pkey, unsigned char** pder);
  int (*param_missing)(const EVP_PKEY* pk);
  // The destination comes first, as in copy below, but here the source is const.
  int (*param_copy)(EVP_PKEY* to, const EVP_PKEY* from);
  int (*param_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  int (*param_print)(BIO* out, const EVP_PKEY* pkey, int indent, ASN1_PCTX* pctx);
  int (*sig_print)(BIO* out, const X509_ALGOR* sigalg, const ASN1_STRING* sig, int indent,
                   ASN1_PCTX* pctx);
  void (*pkey_free)(EVP_PKEY* pkey);
  int (*pkey_ctrl)(EVP_PKEY* pkey, int op, long arg1, void* arg2);
  int (*old_priv_decode)(EVP_PKEY* pkey, const unsigned char** pder, int derlen);
  int (*old_priv_encode)(const EVP_PKEY* pkey, unsigned char** pder);
  int (*item_verify)(EVP_MD_CTX* ctx, const ASN1_ITEM* it, const void* data, const X509_ALGOR* a,
                     const ASN1_BIT_STRING* sig, EVP_PKEY* pkey);
  // Unlike item_verify, this receives no key argument, so an implementation has to reach the key
  // through ctx. The two algorithm records are writable here, while verification takes its one as
  // const.
  int (*item_sign)(EVP_MD_CTX* ctx, const ASN1_ITEM* it, const void* data, X509_ALGOR* alg1,
                   X509_ALGOR* alg2, ASN1_BIT_STRING* sig);
  int (*siginf_set)(X509_SIG_INFO* siginf, const X509_ALGOR* alg, const ASN1_STRING* sig);
  int (*pkey_check)(const EVP_PKEY* pk);
  int (*pkey_public_check)(const EVP_PKEY* pk);
  int (*pkey_param_check)(const EVP_PKEY* pk);
  int (*set_priv_key)(EVP_PKEY* pk, const unsigned char* priv, size_t len);
  int (*set_pub_key)(EVP_PKEY* pk, const unsigned char* pub, size_t len);
  // The length is a pointer in the getters and a plain value in the setters, so a getter can
  // report a size back to its caller.
  int (*get_priv_key)(const EVP_PKEY* pk, unsigned char* priv, size_t* len);
  int (*get_pub_key)(const EVP_PKEY* pk, unsigned char* pub, size_t* len);
  size_t (*dirty_cnt)(const EVP_PKEY* pk);
  // Hands the key's parts to the importer as one parameter array (with to_keydata).
  int (*export_to)(const EVP_PKEY* pk, void* to_keydata, TSRL_FUNC_keymgmt_import_fn* importer,
                   TSRL_LIB_CTX* libctx, const char* propq);
  // The key is untyped, so the compiler cannot check that the caller passes the object the
  // implementation casts it to.
  int (*import_from)(const TSRL_PARAM params[], void* key);
  int (*copy)(EVP_PKEY* to, EVP_PKEY* from);
  // Has the parameters of priv_decode plus a library context and a property query.
  int (*priv_decode_ex)(EVP_PKEY* pk, const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                        const char* propq);
};

// Frees the application methods of the current opener (at its library clean-up).
void tsrl_asn1_ameth_cleanup();
