/* TLS and DTLS: contexts, connections and the protocol methods they are created with. */
#ifndef TESSREL_SSL_H
#define TESSREL_SSL_H

#include <stdint.h>

#include "tessrel/crypto.h"
#include "tessrel/lhash.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_method_st SSL_METHOD;
typedef struct ssl_cipher_st SSL_CIPHER;
typedef struct ssl_session_st SSL_SESSION;
typedef struct SSL_COMP_st SSL_COMP;

/* ---- Initialisation, contexts, connections and methods ---- */

/* Option bits of TESSREL_init_ssl beside those of TESSREL_init_crypto. */
#define TESSREL_INIT_NO_LOAD_SSL_STRINGS 0x00100000UL
#define TESSREL_INIT_LOAD_SSL_STRINGS 0x00200000UL

/* Protocol versions; the ANY forms are the version-flexible methods'. */
#define TLS1_VERSION 0x0301
#define TLS1_1_VERSION 0x0302
#define TLS1_2_VERSION 0x0303
#define TLS1_3_VERSION 0x0304
#define TLS_ANY_VERSION 0x10000
#define DTLS1_VERSION 0xFEFF
#define DTLS1_2_VERSION 0xFEFD
#define DTLS1_BAD_VER 0x0100
#define DTLS_ANY_VERSION 0x1FFFF

/* Option bits of contexts and connections. */
#define SSL_OP_NO_TICKET 0x00004000UL
#define SSL_OP_NO_COMPRESSION 0x00020000UL
#define SSL_OP_ENABLE_MIDDLEBOX_COMPAT 0x00100000UL
#define SSL_OP_NO_ANTI_REPLAY 0x01000000UL
#define SSL_OP_NO_TLSv1 0x04000000UL
#define SSL_OP_NO_TLSv1_2 0x08000000UL
#define SSL_OP_NO_TLSv1_1 0x10000000UL
#define SSL_OP_NO_TLSv1_3 0x20000000UL
#define SSL_OP_NO_DTLSv1 0x04000000UL
#define SSL_OP_NO_DTLSv1_2 0x08000000UL
#define SSL_OP_NO_RENEGOTIATION 0x40000000UL

/* Mode bits. */
#define SSL_MODE_ENABLE_PARTIAL_WRITE 0x00000001UL
#define SSL_MODE_AUTO_RETRY 0x00000004UL
#define SSL_MODE_ASYNC 0x00000100UL

/* The session cache's default mode: servers cache. */
#define SSL_SESS_CACHE_SERVER 0x0002

/* The longest session id context. */
#define SSL_MAX_SID_CTX_LENGTH 32

int TESSREL_init_ssl(uint64_t opts, const TESSREL_INIT_SETTINGS *settings);
int ERR_load_SSL_strings(void);

SSL_CTX *SSL_CTX_new_ex(TSRL_LIB_CTX *libctx, const char *propq, const SSL_METHOD *meth);
SSL_CTX *SSL_CTX_new(const SSL_METHOD *meth);
int SSL_CTX_up_ref(SSL_CTX *ctx);
void SSL_CTX_free(SSL_CTX *ctx);
TESSREL_LHASH *SSL_CTX_sessions(SSL_CTX *ctx);
const SSL_METHOD *SSL_CTX_get_ssl_method(const SSL_CTX *ctx);

SSL *SSL_new(SSL_CTX *ctx);
int SSL_up_ref(SSL *s);
void SSL_free(SSL *s);
int SSL_clear(SSL *s);
SSL *SSL_dup(SSL *s);
int SSL_copy_session_id(SSL *to, const SSL *from);
SSL_CTX *SSL_set_SSL_CTX(SSL *s, SSL_CTX *ctx);
const SSL_METHOD *SSL_get_ssl_method(const SSL *s);
int SSL_set_ssl_method(SSL *s, const SSL_METHOD *meth);

const SSL_METHOD *TLS_method(void);
const SSL_METHOD *TLS_server_method(void);
const SSL_METHOD *TLS_client_method(void);
const SSL_METHOD *TLSv1_method(void);
const SSL_METHOD *TLSv1_server_method(void);
const SSL_METHOD *TLSv1_client_method(void);
const SSL_METHOD *DTLS_method(void);
const SSL_METHOD *DTLS_server_method(void);
const SSL_METHOD *DTLS_client_method(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_SSL_H */
