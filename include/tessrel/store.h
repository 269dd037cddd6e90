/* The object store: URIs opened through application or provider store loaders, read one typed
 * object at a time. */
#ifndef TESSREL_STORE_H
#define TESSREL_STORE_H

#include <stdarg.h>
#include <stddef.h>

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/core.h"
#include "tessrel/evp.h"
#include "tessrel/store_reasons.h"
#include "tessrel/ui.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares access to stored keys, certificates, CRLs, parameters and names through a URI or an
   existing BIO. Opening yields a session context; a caller may narrow it by expected type or
   search, then loads records until the end of data and closes it. A record carries an integer type
   that says which getter fits. Behind the session stands a loader tied to a scheme, either fetched
   from a provider or built by the application from callbacks and registered. */
typedef struct tsrl_store_ctx_st TSRL_STORE_CTX;
typedef struct tsrl_store_info_st TSRL_STORE_INFO;
typedef struct tsrl_store_search_st TSRL_STORE_SEARCH;
typedef struct tsrl_store_loader_st TSRL_STORE_LOADER;
typedef struct tsrl_store_loader_ctx_st TSRL_STORE_LOADER_CTX;

/* Takes a record and returns one, so a hook can pass on a different record from the one it was
   given. The void * is the post_process_data supplied at open time, which must stay valid while
   records are loaded. */
typedef TSRL_STORE_INFO *(*TSRL_STORE_post_process_info_fn)(TSRL_STORE_INFO *, void *);

/* Record types. */
#define TSRL_STORE_INFO_NAME 1
/* Types 2, 3 and 4 each carry an EVP_PKEY, so the C type does not tell PARAMS, PUBKEY and PKEY
   records apart; the number does. */
#define TSRL_STORE_INFO_PARAMS 2
#define TSRL_STORE_INFO_PUBKEY 3
#define TSRL_STORE_INFO_PKEY 4
#define TSRL_STORE_INFO_CERT 5
#define TSRL_STORE_INFO_CRL 6

/* Search types. */
#define TSRL_STORE_SEARCH_BY_NAME 1
/* These numbers overlap the record types and both travel as int, so the compiler cannot catch a
   mix-up: 4 is an alias search to TSRL_STORE_supports_search but a PKEY record to
   TSRL_STORE_expect. */
#define TSRL_STORE_SEARCH_BY_ISSUER_SERIAL 2
#define TSRL_STORE_SEARCH_BY_KEY_FINGERPRINT 3
#define TSRL_STORE_SEARCH_BY_ALIAS 4

/* Controls. */
#define TSRL_STORE_C_USE_SECMEM 1
/* Custom command numbers start here, clear of the built-in 1: a loader with two commands of its
   own could use 100 and 101. */
#define TSRL_STORE_C_CUSTOM_START 100

TSRL_STORE_CTX *TSRL_STORE_open(const char *uri, const UI_METHOD *ui_method, void *ui_data,
                                TSRL_STORE_post_process_info_fn post_process,
                                void *post_process_data);
TSRL_STORE_CTX *TSRL_STORE_open_ex(const char *uri, TSRL_LIB_CTX *libctx, const char *propq,
                                   const UI_METHOD *ui_method, void *ui_data,
                                   const TSRL_PARAM params[],
                                   TSRL_STORE_post_process_info_fn post_process,
                                   void *post_process_data);
/* Works from a BIO the caller already has, so there is no URI to take a scheme from and it is
   passed separately. */
TSRL_STORE_CTX *TSRL_STORE_attach(BIO *bio, const char *scheme, TSRL_LIB_CTX *libctx,
                                  const char *propq, const UI_METHOD *ui_method, void *ui_data,
                                  const TSRL_PARAM params[],
                                  TSRL_STORE_post_process_info_fn post_process,
                                  void *post_process_data);
/* The compiler checks nothing after cmd, so an extra argument must have the type the command
   reads. A bare 0 is an int, for instance, and must not stand in for a pointer or a size_t. */
int TSRL_STORE_ctrl(TSRL_STORE_CTX *ctx, int cmd, ...);
/* Takes a va_list that is already started. Its value is indeterminate once the callee has read
   from it, so the caller still owes va_end and needs va_copy or a restart before using the
   arguments again. */
int TSRL_STORE_vctrl(TSRL_STORE_CTX *ctx, int cmd, va_list args);
int TSRL_STORE_expect(TSRL_STORE_CTX *ctx, int expected_type);
int TSRL_STORE_supports_search(TSRL_STORE_CTX *ctx, int search_type);
int TSRL_STORE_find(TSRL_STORE_CTX *ctx, const TSRL_STORE_SEARCH *search);
/* A NULL result alone does not tell the end of data from a failure; TSRL_STORE_eof and
   TSRL_STORE_error report those separately. */
TSRL_STORE_INFO *TSRL_STORE_load(TSRL_STORE_CTX *ctx);
int TSRL_STORE_eof(TSRL_STORE_CTX *ctx);
int TSRL_STORE_error(TSRL_STORE_CTX *ctx);
int TSRL_STORE_close(TSRL_STORE_CTX *ctx);
int TSRL_STORE_delete(const char *uri, TSRL_LIB_CTX *libctx, const char *propq,
                      const UI_METHOD *ui_method, void *ui_data, const TSRL_PARAM params[]);

/* data is untyped, so nothing at compile time ties it to type: 5 with an X509_CRL would compile,
   though 5 means a certificate. The typed constructors below let the compiler check the pointer. */
TSRL_STORE_INFO *TSRL_STORE_INFO_new(int type, void *data);
TSRL_STORE_INFO *TSRL_STORE_INFO_new_NAME(char *name);
int TSRL_STORE_INFO_set0_NAME_description(TSRL_STORE_INFO *info, char *desc);
TSRL_STORE_INFO *TSRL_STORE_INFO_new_PARAMS(EVP_PKEY *params);
TSRL_STORE_INFO *TSRL_STORE_INFO_new_PUBKEY(EVP_PKEY *pkey);
TSRL_STORE_INFO *TSRL_STORE_INFO_new_PKEY(EVP_PKEY *pkey);
TSRL_STORE_INFO *TSRL_STORE_INFO_new_CERT(X509 *x509);
TSRL_STORE_INFO *TSRL_STORE_INFO_new_CRL(X509_CRL *crl);
int TSRL_STORE_INFO_get_type(const TSRL_STORE_INFO *info);
void *TSRL_STORE_INFO_get0_data(int type, const TSRL_STORE_INFO *info);
const char *TSRL_STORE_INFO_get0_NAME(const TSRL_STORE_INFO *info);
char *TSRL_STORE_INFO_get1_NAME(const TSRL_STORE_INFO *info);
const char *TSRL_STORE_INFO_get0_NAME_description(const TSRL_STORE_INFO *info);
char *TSRL_STORE_INFO_get1_NAME_description(const TSRL_STORE_INFO *info);
EVP_PKEY *TSRL_STORE_INFO_get0_PARAMS(const TSRL_STORE_INFO *info);
EVP_PKEY *TSRL_STORE_INFO_get1_PARAMS(const TSRL_STORE_INFO *info);
EVP_PKEY *TSRL_STORE_INFO_get0_PUBKEY(const TSRL_STORE_INFO *info);
EVP_PKEY *TSRL_STORE_INFO_get1_PUBKEY(const TSRL_STORE_INFO *info);
EVP_PKEY *TSRL_STORE_INFO_get0_PKEY(const TSRL_STORE_INFO *info);
EVP_PKEY *TSRL_STORE_INFO_get1_PKEY(const TSRL_STORE_INFO *info);
X509 *TSRL_STORE_INFO_get0_CERT(const TSRL_STORE_INFO *info);
X509 *TSRL_STORE_INFO_get1_CERT(const TSRL_STORE_INFO *info);
X509_CRL *TSRL_STORE_INFO_get0_CRL(const TSRL_STORE_INFO *info);
X509_CRL *TSRL_STORE_INFO_get1_CRL(const TSRL_STORE_INFO *info);
const char *TSRL_STORE_INFO_type_string(int type);
void TSRL_STORE_INFO_free(TSRL_STORE_INFO *info);

TSRL_STORE_SEARCH *TSRL_STORE_SEARCH_by_name(X509_NAME *name);
TSRL_STORE_SEARCH *TSRL_STORE_SEARCH_by_issuer_serial(X509_NAME *name, const ASN1_INTEGER *serial);
/* The length is explicit because fingerprint bytes are binary and may contain zeros; a SHA-256
   fingerprint needs len 32. */
TSRL_STORE_SEARCH *TSRL_STORE_SEARCH_by_key_fingerprint(const EVP_MD *digest,
                                                        const unsigned char *bytes, size_t len);
TSRL_STORE_SEARCH *TSRL_STORE_SEARCH_by_alias(const char *alias);
void TSRL_STORE_SEARCH_free(TSRL_STORE_SEARCH *search);
int TSRL_STORE_SEARCH_get_type(const TSRL_STORE_SEARCH *criterion);
X509_NAME *TSRL_STORE_SEARCH_get0_name(const TSRL_STORE_SEARCH *criterion);
const ASN1_INTEGER *TSRL_STORE_SEARCH_get0_serial(const TSRL_STORE_SEARCH *criterion);
const unsigned char *TSRL_STORE_SEARCH_get0_bytes(const TSRL_STORE_SEARCH *criterion,
                                                  size_t *length);
const char *TSRL_STORE_SEARCH_get0_string(const TSRL_STORE_SEARCH *criterion);
const EVP_MD *TSRL_STORE_SEARCH_get0_digest(const TSRL_STORE_SEARCH *criterion);

/* Provider loaders. */
TSRL_STORE_LOADER *TSRL_STORE_LOADER_fetch(TSRL_LIB_CTX *libctx, const char *scheme,
                                           const char *properties);
int TSRL_STORE_LOADER_up_ref(TSRL_STORE_LOADER *loader);
void TSRL_STORE_LOADER_free(TSRL_STORE_LOADER *loader);
const TSRL_PROVIDER *TSRL_STORE_LOADER_get0_provider(const TSRL_STORE_LOADER *loader);
const char *TSRL_STORE_LOADER_get0_properties(const TSRL_STORE_LOADER *loader);
const char *TSRL_STORE_LOADER_get0_description(const TSRL_STORE_LOADER *loader);
int TSRL_STORE_LOADER_is_a(const TSRL_STORE_LOADER *loader, const char *scheme);
/* Both this function and its callback return void, so neither a failure nor a request to stop can
   be signalled by return value; the callback has to record results through arg. */
void TSRL_STORE_LOADER_do_all_provided(TSRL_LIB_CTX *libctx,
                                       void (*fn)(TSRL_STORE_LOADER *loader, void *arg), void *arg);
int TSRL_STORE_LOADER_names_do_all(const TSRL_STORE_LOADER *loader,
                                   void (*fn)(const char *name, void *data), void *data);

/* Application loaders. */
typedef TSRL_STORE_LOADER_CTX *(*TSRL_STORE_open_fn)(const TSRL_STORE_LOADER *loader,
                                                     const char *uri, const UI_METHOD *ui_method,
                                                     void *ui_data);
/* Takes libctx and propq between the URI and the UI pair, so a plain open callback must not be
   cast to this type and called. The params given to TSRL_STORE_open_ex have no place in this
   signature. */
typedef TSRL_STORE_LOADER_CTX *(*TSRL_STORE_open_ex_fn)(const TSRL_STORE_LOADER *loader,
                                                        const char *uri, TSRL_LIB_CTX *libctx,
                                                        const char *propq,
                                                        const UI_METHOD *ui_method, void *ui_data);
typedef TSRL_STORE_LOADER_CTX *(*TSRL_STORE_attach_fn)(const TSRL_STORE_LOADER *loader, BIO *bio,
                                                       TSRL_LIB_CTX *libctx, const char *propq,
                                                       const UI_METHOD *ui_method, void *ui_data);
/* Receives a va_list rather than variable arguments, so a list that is already started can be
   handed on to it. Test cmd before using va_arg, since the command decides which types to read. */
typedef int (*TSRL_STORE_ctrl_fn)(TSRL_STORE_LOADER_CTX *ctx, int cmd, va_list args);
typedef int (*TSRL_STORE_expect_fn)(TSRL_STORE_LOADER_CTX *ctx, int expected);
typedef int (*TSRL_STORE_find_fn)(TSRL_STORE_LOADER_CTX *ctx, const TSRL_STORE_SEARCH *criteria);
/* The UI pair is an argument of the load itself, so a passphrase can be requested when a record is
   read, without the loader context having to keep the pair from opening. */
typedef TSRL_STORE_INFO *(*TSRL_STORE_load_fn)(TSRL_STORE_LOADER_CTX *ctx,
                                               const UI_METHOD *ui_method, void *ui_data);
typedef int (*TSRL_STORE_eof_fn)(TSRL_STORE_LOADER_CTX *ctx);
typedef int (*TSRL_STORE_error_fn)(TSRL_STORE_LOADER_CTX *ctx);
typedef int (*TSRL_STORE_close_fn)(TSRL_STORE_LOADER_CTX *ctx);

TSRL_STORE_LOADER *TSRL_STORE_LOADER_new(ENGINE *e, const char *scheme);
const ENGINE *TSRL_STORE_LOADER_get0_engine(const TSRL_STORE_LOADER *loader);
const char *TSRL_STORE_LOADER_get0_scheme(const TSRL_STORE_LOADER *loader);
int TSRL_STORE_LOADER_set_open(TSRL_STORE_LOADER *loader, TSRL_STORE_open_fn open_function);
int TSRL_STORE_LOADER_set_open_ex(TSRL_STORE_LOADER *loader,
                                  TSRL_STORE_open_ex_fn open_ex_function);
int TSRL_STORE_LOADER_set_attach(TSRL_STORE_LOADER *loader, TSRL_STORE_attach_fn attach_function);
int TSRL_STORE_LOADER_set_ctrl(TSRL_STORE_LOADER *loader, TSRL_STORE_ctrl_fn ctrl_function);
int TSRL_STORE_LOADER_set_expect(TSRL_STORE_LOADER *loader, TSRL_STORE_expect_fn expect_function);
int TSRL_STORE_LOADER_set_find(TSRL_STORE_LOADER *loader, TSRL_STORE_find_fn find_function);
int TSRL_STORE_LOADER_set_load(TSRL_STORE_LOADER *loader, TSRL_STORE_load_fn load_function);
int TSRL_STORE_LOADER_set_eof(TSRL_STORE_LOADER *loader, TSRL_STORE_eof_fn eof_function);
int TSRL_STORE_LOADER_set_error(TSRL_STORE_LOADER *loader, TSRL_STORE_error_fn error_function);
int TSRL_STORE_LOADER_set_close(TSRL_STORE_LOADER *loader, TSRL_STORE_close_fn close_function);
int TSRL_STORE_register_loader(TSRL_STORE_LOADER *loader);
TSRL_STORE_LOADER *TSRL_STORE_unregister_loader(const char *scheme);
/* The callback gets a const loader, unlike the one for provided loaders, so it can inspect the
   loader but not reconfigure or free it without a cast. */
int TSRL_STORE_do_all_loaders(void (*do_function)(const TSRL_STORE_LOADER *loader, void *do_arg),
                              void *do_arg);

int ERR_load_TSRL_STORE_strings(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_STORE_H */
