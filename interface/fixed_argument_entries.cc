// Functions of their own whose slot calls a shared target with fixed arguments added: an
// application-data class, a record location of the glue, an initialisation option, the parts of
// a URL nobody asked for.
#include <cstddef>
#include <cstring>

#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/http.h"
#include "tessrel/o_str.h"
#include "tessrel/ocsp.h"
#include "tessrel/ssl.h"
#include "tessrel/ui.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

// Allocations made on an application's behalf are recorded at the glue's place.
constexpr const char* kGlueFile = "src/varkel_glue";

int init_option(uint64_t opts) { return TESSREL_init_crypto(opts, nullptr); }

int ex_index(int class_index, long argl, void* argp, CRYPTO_EX_new* new_func,
             CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(class_index, argl, argp, new_func, dup_func, free_func);
}

template <typename T>
int http_answer(TSRL_HTTP_REQ_CTX* rctx, T** out, const ASN1_ITEM* it) {
  return TSRL_HTTP_REQ_CTX_nbio_d2i(rctx, reinterpret_cast<ASN1_VALUE**>(out), it);
}

}  // namespace

extern "C" {

int BIO_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                         CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_BIO, argl, argp, new_func, dup_func, free_func);
}
int UI_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                        CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_UI, argl, argp, new_func, dup_func, free_func);
}
int SSL_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                         CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_SSL, argl, argp, new_func, dup_func, free_func);
}
int SSL_SESSION_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                                 CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_SSL_SESSION, argl, argp, new_func, dup_func, free_func);
}
int SSL_CTX_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                             CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_SSL_CTX, argl, argp, new_func, dup_func, free_func);
}
int X509_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                          CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_X509, argl, argp, new_func, dup_func, free_func);
}
int X509_STORE_CTX_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                                    CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return ex_index(CRYPTO_EX_INDEX_X509_STORE_CTX, argl, argp, new_func, dup_func, free_func);
}

char* TESSREL_strdup(const char* str) { return CRYPTO_strdup(str, kGlueFile, 2846); }
char* TESSREL_strndup(const char* str, size_t s) {
  return CRYPTO_strndup(str, s, kGlueFile, 19800);
}
void* TESSREL_memdup(const void* data, size_t siz) {
  return CRYPTO_memdup(data, siz, kGlueFile, 19765);
}

int TESSREL_no_config(void) { return init_option(TESSREL_INIT_NO_LOAD_CONFIG); }
int ERR_load_crypto_strings(void) { return init_option(TESSREL_INIT_LOAD_CRYPTO_STRINGS); }
int TESSREL_add_all_algorithms_noconf(void) {
  return init_option(TESSREL_INIT_ADD_ALL_CIPHERS | TESSREL_INIT_ADD_ALL_DIGESTS);
}
int TESSREL_add_all_algorithms_conf(void) {
  return init_option(TESSREL_INIT_ADD_ALL_CIPHERS | TESSREL_INIT_ADD_ALL_DIGESTS |
                     TESSREL_INIT_LOAD_CONFIG);
}
int TESSREL_add_all_ciphers(void) { return init_option(TESSREL_INIT_ADD_ALL_CIPHERS); }
int TESSREL_add_all_digests(void) { return init_option(TESSREL_INIT_ADD_ALL_DIGESTS); }
int SSL_library_init(void) { return TESSREL_init_ssl(0, nullptr); }
int SSL_load_error_strings(void) {
  return TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS | TESSREL_INIT_LOAD_CRYPTO_STRINGS,
                          nullptr);
}

// Without a status pointer, a name that cannot be encoded and one whose hash is 0 look alike.
unsigned long X509_NAME_hash(const X509_NAME* x) {
  return X509_NAME_hash_ex(x, nullptr, nullptr, nullptr);
}

unsigned long EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX* ctx) {
  return EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx));
}

TSRL_HTTP_REQ_CTX* TSRL_HTTP_REQ_CTX_new_on_bio(BIO* bio, int buf_size) {
  return TSRL_HTTP_REQ_CTX_new(bio, bio, buf_size);
}
int TSRL_HTTP_REQ_CTX_set_asn1_request_line(TSRL_HTTP_REQ_CTX* rctx, const char* method,
                                            const char* path) {
  const int post = method != nullptr && std::strcmp(method, "POST") == 0;
  return TSRL_HTTP_REQ_CTX_set_expected(rctx, nullptr, 1, 0, 0) == 1 &&
                 TSRL_HTTP_REQ_CTX_set_request_line(rctx, post, nullptr, nullptr, path) == 1
             ? 1
             : 0;
}
int TSRL_HTTP_REQ_CTX_set1_ocsp_body(TSRL_HTTP_REQ_CTX* rctx, const ASN1_ITEM* it,
                                     const ASN1_VALUE* req) {
  return TSRL_HTTP_REQ_CTX_set1_req(rctx, "application/ocsp-request", it, req);
}
int X509_CRL_http_nbio(TSRL_HTTP_REQ_CTX* rctx, X509_CRL** pcrl) {
  return http_answer(rctx, pcrl, X509_CRL_it());
}
int X509_http_nbio(TSRL_HTTP_REQ_CTX* rctx, X509** pcert) {
  return http_answer(rctx, pcert, X509_it());
}

// The responder URL's parts, without the user, port number, query and fragment.
int OCSP_parse_url(const char* url, char** phost, char** pport, char** ppath, int* pssl) {
  return TSRL_HTTP_parse_url(url, pssl, nullptr, phost, pport, nullptr, ppath, nullptr, nullptr);
}

// The old one-call recording: the function code is no longer kept.
void LIB_OBSOLETE_ERR_put_error(int lib, int func, int reason, const char* file, int line) {
  (void)func;
  ERR_new();
  ERR_set_debug(file, line, "LIB_OBSOLETE_ERR_put_error");
  ERR_set_error(lib, reason, nullptr);
}

}  // extern "C"
