// The slot adapters of the main interface: routines reached only through their slots, which
// change the form in which arguments travel before calling the exported function.
// - Argument-record pairs: a function with more arguments than a 68k entry can pass is called in
//   two steps. The record slot packs the trailing arguments, one machine word each, into a record
//   from the opener's memory pool; the call slot takes the leading arguments and the record,
//   calls the function with all of them and frees the record whatever the function returns. A
//   null record (a failed record slot) makes the call slot return null and call nothing.
// - Parameter constructors by pointer: a constructor's record, which the function returns by
//   value, is written to the caller's record instead. A null record is left alone.
#pragma once

#include "tessrel/http.h"
#include "tessrel/params.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rsa.h"

extern "C" {

void* TSRL_HTTP_get_args_new(void* arg, int buf_size, const TESSREL_STACK* headers,
                             const char* expected_content_type, int expect_asn1,
                             size_t max_resp_len, int timeout);
BIO* TSRL_HTTP_get_with_args(const char* url, const char* proxy, const char* no_proxy, BIO* bio,
                             BIO* rbio, TSRL_HTTP_bio_cb_t bio_update_fn, void* record);
void* TSRL_HTTP_transfer_args_new(void* arg, int buf_size, const TESSREL_STACK* headers,
                                  const char* content_type, BIO* req,
                                  const char* expected_content_type, int expect_asn1,
                                  size_t max_resp_len, int timeout, int keep_alive);
BIO* TSRL_HTTP_transfer_with_args(TSRL_HTTP_REQ_CTX** prctx, const char* server, const char* port,
                                  const char* path, int use_ssl, const char* proxy,
                                  const char* no_proxy, BIO* bio, BIO* rbio,
                                  TSRL_HTTP_bio_cb_t bio_update_fn, void* record);

void* RSA_X931_derive_ex_args_new(const BIGNUM* Xp2, const BIGNUM* Xp, const BIGNUM* Xq1,
                                  const BIGNUM* Xq2, const BIGNUM* Xq, const BIGNUM* e,
                                  BN_GENCB* cb);
int RSA_X931_derive_ex_with_args(RSA* rsa, BIGNUM* p1, BIGNUM* p2, BIGNUM* q1, BIGNUM* q2,
                                 const BIGNUM* Xp1, void* record);

// The salt length travels in the record, before the key buffer (see the adapter).
void* EVP_PBE_scrypt_ex_args_new(size_t saltlen, unsigned char* key, size_t keylen,
                                 TSRL_LIB_CTX* ctx, const char* propq);
void* EVP_PBE_scrypt_args_new(size_t saltlen, unsigned char* key, size_t keylen);
int EVP_PBE_scrypt_ex_with_args(const char* pass, size_t passlen, const unsigned char* salt,
                                uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, void* record);

void* PKCS12_create_ex2_args_new(int iter, int mac_iter, int keytype, TSRL_LIB_CTX* ctx,
                                 const char* propq, PKCS12_create_cb* cb, void* cbarg);
PKCS12* PKCS12_create_ex2_with_args(const char* pass, const char* name, EVP_PKEY* pkey, X509* cert,
                                    TESSREL_STACK* ca, int nid_key, int nid_cert, void* record);

void TSRL_PARAM_construct_int_by_ptr(TSRL_PARAM* rec, const char* key, int* buf);
void TSRL_PARAM_construct_uint_by_ptr(TSRL_PARAM* rec, const char* key, unsigned int* buf);
void TSRL_PARAM_construct_long_by_ptr(TSRL_PARAM* rec, const char* key, long* buf);
void TSRL_PARAM_construct_ulong_by_ptr(TSRL_PARAM* rec, const char* key, unsigned long* buf);
void TSRL_PARAM_construct_int32_by_ptr(TSRL_PARAM* rec, const char* key, int32_t* buf);
void TSRL_PARAM_construct_uint32_by_ptr(TSRL_PARAM* rec, const char* key, uint32_t* buf);
void TSRL_PARAM_construct_int64_by_ptr(TSRL_PARAM* rec, const char* key, int64_t* buf);
void TSRL_PARAM_construct_uint64_by_ptr(TSRL_PARAM* rec, const char* key, uint64_t* buf);
void TSRL_PARAM_construct_size_t_by_ptr(TSRL_PARAM* rec, const char* key, size_t* buf);
void TSRL_PARAM_construct_time_t_by_ptr(TSRL_PARAM* rec, const char* key, int32_t* buf);
void TSRL_PARAM_construct_BN_by_ptr(TSRL_PARAM* rec, const char* key, unsigned char* buf,
                                    size_t bsize);
void TSRL_PARAM_construct_double_by_ptr(TSRL_PARAM* rec, const char* key, double* buf);
void TSRL_PARAM_construct_utf8_string_by_ptr(TSRL_PARAM* rec, const char* key, char* buf,
                                             size_t bsize);
void TSRL_PARAM_construct_utf8_ptr_by_ptr(TSRL_PARAM* rec, const char* key, char** buf,
                                          size_t bsize);
void TSRL_PARAM_construct_octet_string_by_ptr(TSRL_PARAM* rec, const char* key, void* buf,
                                              size_t bsize);
void TSRL_PARAM_construct_octet_ptr_by_ptr(TSRL_PARAM* rec, const char* key, void** buf,
                                           size_t bsize);
void TSRL_PARAM_construct_end_by_ptr(TSRL_PARAM* rec);

}  // extern "C"
