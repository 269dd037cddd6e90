/* TLS and DTLS: contexts, connections and the protocol methods they are created with. */
#ifndef TESSREL_SSL_H
#define TESSREL_SSL_H

#include <stdint.h>
#include <time.h>

#include "tessrel/bio.h"
#include "tessrel/comp.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/lhash.h"
#include "tessrel/pem.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the interface of a TLS, DTLS and QUIC library around opaque records. An application
   picks a protocol method, creates a context from it, loads certificates, trust and callbacks, and
   then creates connections from that context. A connection is given its transport, takes a client
   or server role, performs the handshake and carries data until it is shut down; sessions kept
   from it can shorten a later handshake. Many settings exist twice, once for a context and once
   for a single connection. Results that ask for a retry are told apart with SSL_get_error. */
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
/* The numbers are the two version bytes of the protocol, so TLS 1.2 is 03 03. A TLS 1.3 hello
   still carries 0x0303 in its old version field and announces 0x0304 in an extension. */
#define TLS1_1_VERSION 0x0302
#define TLS1_2_VERSION 0x0303
#define TLS1_3_VERSION 0x0304
/* Lies above 0xFFFF, so it cannot collide with a version read from the two bytes of a message. */
#define TLS_ANY_VERSION 0x10000
/* DTLS versions count downwards: 1.0 is 0xFEFF and the newer 1.2 is 0xFEFD. A comparison written
   for TLS, where a greater number is newer, gives the opposite answer for these. */
#define DTLS1_VERSION 0xFEFF
#define DTLS1_2_VERSION 0xFEFD
/* Does not follow the falling order of the other DTLS numbers. A reversed comparison would rank
   0x0100 as newer than 1.2, so this version needs a case of its own. */
#define DTLS1_BAD_VER 0x0100
#define DTLS_ANY_VERSION 0x1FFFF

/* Option bits of contexts and connections. */
#define SSL_OP_CLEANSE_PLAINTEXT 0x00000002UL /* wipe plaintext once it is consumed or sent */
#define SSL_OP_NO_TICKET 0x00004000UL
#define SSL_OP_NO_COMPRESSION 0x00020000UL
#define SSL_OP_ENABLE_MIDDLEBOX_COMPAT 0x00100000UL
#define SSL_OP_NO_ANTI_REPLAY 0x01000000UL
#define SSL_OP_NO_TLSv1 0x04000000UL
/* The bits do not follow the order of the versions: 1.0 has 0x04000000, 1.2 has 0x08000000, 1.1
   has 0x10000000 and 1.3 has 0x20000000. Pick them by name and do not shift from one to the next. */
#define SSL_OP_NO_TLSv1_2 0x08000000UL
#define SSL_OP_NO_TLSv1_1 0x10000000UL
#define SSL_OP_NO_TLSv1_3 0x20000000UL
/* Shares its bit with SSL_OP_NO_TLSv1, as the DTLS 1.2 option does with SSL_OP_NO_TLSv1_2. The
   meaning depends on the kind of method the connection uses, so a saved mask cannot tell which was
   meant. */
#define SSL_OP_NO_DTLSv1 0x04000000UL
#define SSL_OP_NO_DTLSv1_2 0x08000000UL
#define SSL_OP_NO_RENEGOTIATION 0x40000000UL

/* Mode bits. */
#define SSL_MODE_ENABLE_PARTIAL_WRITE 0x00000001UL
/* Lets a read carry on after it has processed a record that holds no application data. Without it
   a blocking read can come back and ask to be called again. */
#define SSL_MODE_AUTO_RETRY 0x00000004UL
#define SSL_MODE_ASYNC 0x00000100UL

/* The session cache's default mode: servers cache. */
#define SSL_SESS_CACHE_SERVER 0x0002

/* The longest session id context. */
#define SSL_MAX_SID_CTX_LENGTH 32

int TESSREL_init_ssl(uint64_t opts, const TESSREL_INIT_SETTINGS *settings);
/* The older initialisations: the TLS library, and its error texts. */
int SSL_library_init(void);
int SSL_load_error_strings(void);
int ERR_load_SSL_strings(void);

SSL_CTX *SSL_CTX_new_ex(TSRL_LIB_CTX *libctx, const char *propq, const SSL_METHOD *meth);
SSL_CTX *SSL_CTX_new(const SSL_METHOD *meth);
/* Takes another reference to the context; each needs its own SSL_CTX_free. */
int SSL_CTX_up_ref(SSL_CTX *ctx);
void SSL_CTX_free(SSL_CTX *ctx);
TESSREL_LHASH *SSL_CTX_sessions(SSL_CTX *ctx);
const SSL_METHOD *SSL_CTX_get_ssl_method(const SSL_CTX *ctx);
/* A single entry for many settings: cmd decides whether larg, parg or both matter and what parg
   points to. As parg is untyped, the compiler cannot catch a pointer of the wrong type. */
long SSL_CTX_ctrl(SSL_CTX *ctx, int cmd, long larg, void *parg);
/* Callbacks have their own entry because C does not guarantee that a function pointer survives a
   conversion to void *. The generic fp must be cast back to its true type before it is called. */
long SSL_CTX_callback_ctrl(SSL_CTX *ctx, int cmd, void (*fp)(void));

SSL *SSL_new(SSL_CTX *ctx);
int SSL_up_ref(SSL *s);
void SSL_free(SSL *s);
int SSL_clear(SSL *s);
SSL *SSL_dup(SSL *s);
int SSL_copy_session_id(SSL *to, const SSL *from);
SSL_CTX *SSL_set_SSL_CTX(SSL *s, SSL_CTX *ctx);
const SSL_METHOD *SSL_get_ssl_method(const SSL *s);
int SSL_set_ssl_method(SSL *s, const SSL_METHOD *meth);

/* The general methods leave the role open, so a connection made with them needs
   SSL_set_accept_state or SSL_set_connect_state, or a call to SSL_accept or SSL_connect. The
   server and client forms settle the role in advance. */
const SSL_METHOD *TLS_method(void);
const SSL_METHOD *TLS_server_method(void);
const SSL_METHOD *TLS_client_method(void);
const SSL_METHOD *TLSv1_method(void);
const SSL_METHOD *TLSv1_server_method(void);
const SSL_METHOD *TLSv1_client_method(void);
const SSL_METHOD *DTLS_method(void);
const SSL_METHOD *DTLS_server_method(void);
const SSL_METHOD *DTLS_client_method(void);
/* The QUIC client methods; the second is for callers that ask for the thread-assisted kind (no
 * thread is started: both behave alike). */
const SSL_METHOD *TSRL_QUIC_client_method(void);
const SSL_METHOD *TSRL_QUIC_client_thread_method(void);

/* ---- Cipher suites ---- */

const char *SSL_CIPHER_get_name(const SSL_CIPHER *c);
const char *SSL_CIPHER_standard_name(const SSL_CIPHER *c);
const char *TESSREL_cipher_name(const char *stdname);
const char *SSL_CIPHER_get_version(const SSL_CIPHER *c);
int SSL_CIPHER_get_bits(const SSL_CIPHER *c, int *alg_bits);
uint32_t SSL_CIPHER_get_id(const SSL_CIPHER *c);
/* The two-byte number that identifies the suite in handshake messages, for example 0x1301 for the
   bytes 13 01. SSL_CIPHER_get_id returns a wider number, so the two results should not be compared
   directly. */
uint16_t SSL_CIPHER_get_protocol_id(const SSL_CIPHER *c);
int SSL_CIPHER_get_kx_nid(const SSL_CIPHER *c);
int SSL_CIPHER_get_auth_nid(const SSL_CIPHER *c);
int SSL_CIPHER_get_cipher_nid(const SSL_CIPHER *c);
int SSL_CIPHER_get_digest_nid(const SSL_CIPHER *c);
int SSL_CIPHER_is_aead(const SSL_CIPHER *c);
const EVP_MD *SSL_CIPHER_get_handshake_digest(const SSL_CIPHER *c);
const char *SSL_CIPHER_get_kx_name(const SSL_CIPHER *c);
const char *SSL_CIPHER_get_auth_name(const SSL_CIPHER *c);
const char *SSL_CIPHER_get_enc_name(const SSL_CIPHER *c);
const char *SSL_CIPHER_get_mac_name(const SSL_CIPHER *c);
char *SSL_CIPHER_description(const SSL_CIPHER *c, char *buf, int len);
/* Takes no length. TLS writes a suite as two bytes, so the caller has to make sure that two bytes
   can be read at ptr. */
const SSL_CIPHER *SSL_CIPHER_find(SSL *ssl, const unsigned char *ptr);

/* ---- Cipher strings and the TLS 1.3 suite lists ---- */

const char *TSRL_default_cipher_list(void);
const char *TSRL_default_ciphersuites(void);
/* TLS 1.3 suites name just an AEAD and a hash, with key exchange and authentication negotiated
   separately. They therefore have their own list, and SSL_CTX_set_cipher_list is the call for the
   older suites. */
int SSL_CTX_set_ciphersuites(SSL_CTX *ctx, const char *str);
int SSL_set_ciphersuites(SSL *s, const char *str);

/* ---- Compression methods ---- */

TESSREL_STACK *SSL_COMP_get_compression_methods(void);
TESSREL_STACK *SSL_COMP_set0_compression_methods(TESSREL_STACK *meths);
int SSL_COMP_add_compression_method(int id, COMP_METHOD *cm);
const char *SSL_COMP_get_name(const COMP_METHOD *comp);
const char *SSL_COMP_get0_name(const SSL_COMP *comp);
int SSL_COMP_get_id(const SSL_COMP *comp);
int SSL_CTX_set1_cert_comp_preference(SSL_CTX *ctx, int *algs, size_t len);
int SSL_set1_cert_comp_preference(SSL *ssl, int *algs, size_t len);
int SSL_CTX_compress_certs(SSL_CTX *ctx, int alg);
int SSL_compress_certs(SSL *ssl, int alg);
/* The caller supplies a certificate message that is already compressed. orig_length is its size
   before compression; the protocol sends this number along, and a receiver rejects data that does
   not expand to exactly that size. */
int SSL_CTX_set1_compressed_cert(SSL_CTX *ctx, int algorithm, unsigned char *comp_data,
                                 size_t comp_length, size_t orig_length);
int SSL_set1_compressed_cert(SSL *ssl, int algorithm, unsigned char *comp_data, size_t comp_length,
                             size_t orig_length);
/* The return value is the compressed length, while orig_len receives the length before
   compression. By the get1 convention the buffer stored in *data belongs to the caller. */
size_t SSL_CTX_get1_compressed_cert(SSL_CTX *ctx, int alg, unsigned char **data, size_t *orig_len);
size_t SSL_get1_compressed_cert(SSL *ssl, int alg, unsigned char **data, size_t *orig_len);

/* ---- Handshake state and alert texts ---- */

const char *SSL_state_string_long(const SSL *s);
const char *SSL_state_string(const SSL *s);
const char *SSL_alert_type_string_long(int value);
const char *SSL_alert_type_string(int value);
const char *SSL_alert_desc_string_long(int value);
const char *SSL_alert_desc_string(int value);
/* ---- Sessions and the session cache ---- */

#define SSL3_VERSION 0x0300

/* Shutdown state bits and the peer-verification mode bit the session code reads. */
#define SSL_SENT_SHUTDOWN 1
/* Together with the sent bit this makes a two-bit state: 1 after our close alert, 2 after the
   peer's and 3 when both directions are closed. */
#define SSL_RECEIVED_SHUTDOWN 2
/* Zero, so it cannot be tested with a bitwise and; compare the whole mode with it instead. */
#define SSL_VERIFY_NONE 0x00
#define SSL_VERIFY_PEER 0x01

/* Session cache modes. */
#define SSL_SESS_CACHE_OFF 0x0000
#define SSL_SESS_CACHE_CLIENT 0x0001
#define SSL_SESS_CACHE_BOTH (SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_SERVER)
#define SSL_SESS_CACHE_NO_AUTO_CLEAR 0x0080
#define SSL_SESS_CACHE_NO_INTERNAL_LOOKUP 0x0100
#define SSL_SESS_CACHE_NO_INTERNAL_STORE 0x0200
/* Combines the lookup and the store bit, 0x0100 | 0x0200 = 0x0300. It suits servers that keep
   sessions outside the process and work through the session callbacks. */
#define SSL_SESS_CACHE_NO_INTERNAL \
  (SSL_SESS_CACHE_NO_INTERNAL_LOOKUP | SSL_SESS_CACHE_NO_INTERNAL_STORE)
#define SSL_SESS_CACHE_UPDATE_TIME 0x0400

/* Session flags: made with the extended master secret. */
#define SSL_SESS_FLAG_EXTMS 0x1

/* The longest session id. */
#define SSL_MAX_SSL_SESSION_ID_LENGTH 32

typedef struct tls_session_ticket_ext_st TLS_SESSION_TICKET_EXT;
typedef int (*tls_session_ticket_ext_cb_fn)(SSL *s, const unsigned char *data, int len, void *arg);
/* The secret's length and the cipher are passed by address, so the callback can report what it
   chose. peer_ciphers is the peer's offer, from which the cipher has to come. */
typedef int (*tls_session_secret_cb_fn)(SSL *s, void *secret, int *secret_len,
                                        TESSREL_STACK *peer_ciphers, const SSL_CIPHER **cipher,
                                        void *arg);

SSL_SESSION *SSL_SESSION_new(void);
int SSL_SESSION_up_ref(SSL_SESSION *s);
void SSL_SESSION_free(SSL_SESSION *s);
SSL_SESSION *SSL_SESSION_dup(const SSL_SESSION *src);
/* A session id is binary and may contain zero bytes, so work with the length stored in *len and
   not with string functions. The pointer refers to memory of the session. */
const unsigned char *SSL_SESSION_get_id(const SSL_SESSION *s, unsigned int *len);
int SSL_SESSION_set1_id(SSL_SESSION *s, const unsigned char *sid, unsigned int sid_len);
const unsigned char *SSL_SESSION_get0_id_context(const SSL_SESSION *s, unsigned int *len);
int SSL_SESSION_set1_id_context(SSL_SESSION *s, const unsigned char *sid_ctx,
                                unsigned int sid_ctx_len);
int SSL_SESSION_get_protocol_version(const SSL_SESSION *s);
int SSL_SESSION_set_protocol_version(SSL_SESSION *s, int version);
const SSL_CIPHER *SSL_SESSION_get0_cipher(const SSL_SESSION *s);
int SSL_SESSION_set_cipher(SSL_SESSION *s, const SSL_CIPHER *cipher);
unsigned int SSL_SESSION_get_compress_id(const SSL_SESSION *s);
const char *SSL_SESSION_get0_hostname(const SSL_SESSION *s);
int SSL_SESSION_set1_hostname(SSL_SESSION *s, const char *hostname);
int SSL_SESSION_has_ticket(const SSL_SESSION *s);
/* Hands out a view of the ticket inside the session. Copy it if it has to outlive the session. */
void SSL_SESSION_get0_ticket(const SSL_SESSION *s, const unsigned char **tick, size_t *len);
unsigned long SSL_SESSION_get_ticket_lifetime_hint(const SSL_SESSION *s);
uint32_t SSL_SESSION_get_max_early_data(const SSL_SESSION *s);
int SSL_SESSION_set_max_early_data(SSL_SESSION *s, uint32_t max_early_data);
void SSL_SESSION_get0_alpn_selected(const SSL_SESSION *s, const unsigned char **alpn, size_t *len);
int SSL_SESSION_set1_alpn_selected(SSL_SESSION *s, const unsigned char *alpn, size_t len);
int SSL_SESSION_set1_ticket_appdata(SSL_SESSION *s, const void *data, size_t len);
int SSL_SESSION_get0_ticket_appdata(SSL_SESSION *s, void **data, size_t *len);
X509 *SSL_SESSION_get0_peer(SSL_SESSION *s);
EVP_PKEY *SSL_SESSION_get0_peer_rpk(SSL_SESSION *s);
int SSL_SESSION_set_ex_data(SSL_SESSION *s, int idx, void *arg);
int SSL_SESSION_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func,
                                 CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func);
void *SSL_SESSION_get_ex_data(const SSL_SESSION *s, int idx);
int SSL_SESSION_is_resumable(const SSL_SESSION *s);
long SSL_SESSION_get_time(const SSL_SESSION *s);
/* Uses time_t where SSL_SESSION_get_time uses long. Where long has 32 bits it ends at 2147483647
   seconds after the epoch, so prefer the _ex forms for times that may lie beyond that. */
time_t SSL_SESSION_get_time_ex(const SSL_SESSION *s);
long SSL_SESSION_set_time(SSL_SESSION *s, long t);
time_t SSL_SESSION_set_time_ex(SSL_SESSION *s, time_t t);
long SSL_SESSION_get_timeout(const SSL_SESSION *s);
long SSL_SESSION_set_timeout(SSL_SESSION *s, long t);

int i2d_SSL_SESSION(const SSL_SESSION *in, unsigned char **pp);
/* Receives the address of the read pointer, which can be moved past the bytes consumed. Pass a
   copy of the pointer if the start of the buffer is still needed, for instance to free it. */
SSL_SESSION *d2i_SSL_SESSION(SSL_SESSION **a, const unsigned char **pp, long length);
SSL_SESSION *d2i_SSL_SESSION_ex(SSL_SESSION **a, const unsigned char **pp, long length,
                                TSRL_LIB_CTX *libctx, const char *propq);
int PEM_write_bio_SSL_SESSION(BIO *bp, const SSL_SESSION *x);
SSL_SESSION *PEM_read_bio_SSL_SESSION(BIO *bp, SSL_SESSION **x, pem_password_cb *cb, void *u);
int SSL_SESSION_print(BIO *bp, const SSL_SESSION *x);
/* Writes key material in text form, so the output needs the same protection as the session's
   secret itself. */
int SSL_SESSION_print_keylog(BIO *bp, const SSL_SESSION *x);

SSL_SESSION *SSL_get_session(const SSL *ssl);
SSL_SESSION *SSL_get1_session(SSL *ssl);
/* Offers a stored session for resumption. The ClientHello carries the offer, so the call has to
   come before the handshake starts. */
int SSL_set_session(SSL *ssl, SSL_SESSION *session);
int SSL_set_session_secret_cb(SSL *ssl, tls_session_secret_cb_fn cb, void *arg);
int SSL_set_session_ticket_ext_cb(SSL *ssl, tls_session_ticket_ext_cb_fn cb, void *arg);
int SSL_set_session_ticket_ext(SSL *ssl, void *ext_data, int ext_len);

long SSL_CTX_set_timeout(SSL_CTX *ctx, long t);
long SSL_CTX_get_timeout(const SSL_CTX *ctx);
int SSL_CTX_add_session(SSL_CTX *ctx, SSL_SESSION *s);
int SSL_CTX_remove_session(SSL_CTX *ctx, SSL_SESSION *s);
void SSL_CTX_flush_sessions(SSL_CTX *ctx, long t);
void SSL_CTX_flush_sessions_ex(SSL_CTX *ctx, time_t t);
void SSL_CTX_sess_set_new_cb(SSL_CTX *ctx, int (*cb)(SSL *ssl, SSL_SESSION *sess));
/* Declares a function that takes a context and returns a pointer to a callback; the trailing
   parameter list belongs to the callback. The other getters for callbacks written in this style
   read the same way, from the name outwards. */
int (*SSL_CTX_sess_get_new_cb(SSL_CTX *ctx))(SSL *ssl, SSL_SESSION *sess);
void SSL_CTX_sess_set_remove_cb(SSL_CTX *ctx, void (*cb)(SSL_CTX *ctx, SSL_SESSION *sess));
void (*SSL_CTX_sess_get_remove_cb(SSL_CTX *ctx))(SSL_CTX *ctx, SSL_SESSION *sess);
/* The callback is the way to fetch a session from storage outside the process. Through *copy it
   says whether the library must take a reference of its own: leave it nonzero if the callback
   keeps its reference, and set it to zero to hand that one over. */
void SSL_CTX_sess_set_get_cb(SSL_CTX *ctx, SSL_SESSION *(*cb)(SSL *ssl, const unsigned char *data,
                                                              int len, int *copy));
SSL_SESSION *(*SSL_CTX_sess_get_get_cb(SSL_CTX *ctx))(SSL *ssl, const unsigned char *data, int len,
                                                      int *copy);
void SSL_CTX_set_info_callback(SSL_CTX *ctx, void (*cb)(const SSL *ssl, int type, int val));
void (*SSL_CTX_get_info_callback(SSL_CTX *ctx))(const SSL *ssl, int type, int val);
void SSL_CTX_set_client_cert_cb(SSL_CTX *ctx, int (*cb)(SSL *ssl, X509 **x509, EVP_PKEY **pkey));
int (*SSL_CTX_get_client_cert_cb(SSL_CTX *ctx))(SSL *ssl, X509 **x509, EVP_PKEY **pkey);
/* The cookie of the DTLS handshake, sent to prove that a client can receive at its address. The
   callback writes the cookie and its length but is not told a buffer size, so it has to know the
   protocol's limit, 255 bytes in DTLS 1.2. */
void SSL_CTX_set_cookie_generate_cb(SSL_CTX *ctx, int (*cb)(SSL *ssl, unsigned char *cookie,
                                                            unsigned int *cookie_len));
void SSL_CTX_set_cookie_verify_cb(SSL_CTX *ctx, int (*cb)(SSL *ssl, const unsigned char *cookie,
                                                          unsigned int cookie_len));
/* Same purpose as the DTLS cookie callbacks, but used with SSL_stateless and with a size_t length.
   The two kinds of function have different types, and a cast between them would write a length of
   the wrong width. */
void SSL_CTX_set_stateless_cookie_generate_cb(SSL_CTX *ctx,
                                              int (*cb)(SSL *ssl, unsigned char *cookie,
                                                        size_t *cookie_len));
void SSL_CTX_set_stateless_cookie_verify_cb(SSL_CTX *ctx,
                                            int (*cb)(SSL *ssl, const unsigned char *cookie,
                                                      size_t cookie_len));

/* ---- Session-id, verification and callback settings ---- */

typedef int (*SSL_verify_cb)(int preverify_ok, X509_STORE_CTX *x509_ctx);
/* The generator writes an id and may lower *id_len, which holds the longest length allowed on
   entry. Ids must be unique among live sessions; SSL_has_matching_session_id lets it test a
   candidate. */
typedef int (*GEN_SESSION_CB)(SSL *ssl, unsigned char *id, unsigned int *id_len);

/* Marks sessions with the application's own name of up to SSL_MAX_SID_CTX_LENGTH (32) bytes. A
   session made under one context name is not accepted under another, which keeps services with
   different client checks apart. */
int SSL_CTX_set_session_id_context(SSL_CTX *ctx, const unsigned char *sid_ctx,
                                   unsigned int sid_ctx_len);
int SSL_set_session_id_context(SSL *ssl, const unsigned char *sid_ctx, unsigned int sid_ctx_len);
int SSL_CTX_set_generate_session_id(SSL_CTX *ctx, GEN_SESSION_CB cb);
int SSL_set_generate_session_id(SSL *s, GEN_SESSION_CB cb);
int SSL_has_matching_session_id(const SSL *s, const unsigned char *id, unsigned int id_len);

/* The callback sees the result of each step in preverify_ok, and its own result decides whether
   verification goes on. One that returns 1 without looking accepts chains that failed; returning
   preverify_ok keeps the verdict. */
void SSL_CTX_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback);
void SSL_set_verify(SSL *s, int mode, SSL_verify_cb callback);
int SSL_CTX_get_verify_mode(const SSL_CTX *ctx);
int SSL_get_verify_mode(const SSL *s);
SSL_verify_cb SSL_CTX_get_verify_callback(const SSL_CTX *ctx);
SSL_verify_cb SSL_get_verify_callback(const SSL *s);
void SSL_CTX_set_verify_depth(SSL_CTX *ctx, int depth);
void SSL_set_verify_depth(SSL *s, int depth);
int SSL_CTX_get_verify_depth(const SSL_CTX *ctx);
int SSL_get_verify_depth(const SSL *s);
/* Replaces the whole chain verification, unlike the callback of SSL_CTX_set_verify, which is
   consulted during the built-in one. The function given here carries the full responsibility for
   the verdict. */
void SSL_CTX_set_cert_verify_callback(SSL_CTX *ctx, int (*cb)(X509_STORE_CTX *, void *), void *arg);
int SSL_CTX_set_purpose(SSL_CTX *ctx, int purpose);
int SSL_set_purpose(SSL *s, int purpose);
int SSL_CTX_set_trust(SSL_CTX *ctx, int trust);
int SSL_set_trust(SSL *s, int trust);
int SSL_CTX_set1_param(SSL_CTX *ctx, X509_VERIFY_PARAM *vpm);
int SSL_set1_param(SSL *s, X509_VERIFY_PARAM *vpm);
X509_VERIFY_PARAM *SSL_CTX_get0_param(SSL_CTX *ctx);
X509_VERIFY_PARAM *SSL_get0_param(SSL *s);
int SSL_set1_host(SSL *s, const char *host);
/* Adds a further acceptable name, whereas SSL_set1_host replaces the names set before. One match
   among them is enough. */
int SSL_add1_host(SSL *s, const char *host);
void SSL_set_hostflags(SSL *s, unsigned int flags);
const char *SSL_get0_peername(SSL *s);

void SSL_CTX_set_default_passwd_cb(SSL_CTX *ctx, pem_password_cb *cb);
void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX *ctx, void *u);
pem_password_cb *SSL_CTX_get_default_passwd_cb(SSL_CTX *ctx);
void *SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX *ctx);
void SSL_set_default_passwd_cb(SSL *s, pem_password_cb *cb);
void SSL_set_default_passwd_cb_userdata(SSL *s, void *u);
pem_password_cb *SSL_get_default_passwd_cb(SSL *s);
void *SSL_get_default_passwd_cb_userdata(SSL *s);
/* write_p tells the direction, nonzero for sent and zero for received. The buffer is lent for the
   duration of the call. */
void SSL_CTX_set_msg_callback(SSL_CTX *ctx,
                              void (*cb)(int write_p, int version, int content_type,
                                         const void *buf, size_t len, SSL *ssl, void *arg));
/* The callback gets a record's length and returns how many bytes of padding to add. Padding exists
   in TLS 1.3 records, where it hides the true length at the price of bandwidth. */
int SSL_set_record_padding_callback(SSL *ssl,
                                    size_t (*cb)(SSL *ssl, int type, size_t len, void *arg));
/* val holds one byte per type in order of preference: 0 for an X.509 certificate and 2 for a raw
   public key. The two bytes 02 00 prefer the raw key and still accept a certificate. */
int SSL_set1_client_cert_type(SSL *s, const unsigned char *val, size_t len);
int SSL_set1_server_cert_type(SSL *s, const unsigned char *val, size_t len);

/* ---- Trust-store, ticket and early-data settings ---- */

typedef unsigned int (*SSL_psk_client_cb_func)(SSL *ssl, const char *hint, char *identity,
                                               unsigned int max_identity_len, unsigned char *psk,
                                               unsigned int max_psk_len);
/* Looks up the key for an identity, writes it to psk and returns its length, which may not exceed
   max_psk_len. A result of 0 means that no key was found. */
typedef unsigned int (*SSL_psk_server_cb_func)(SSL *ssl, const char *identity, unsigned char *psk,
                                               unsigned int max_psk_len);
/* The lookup for TLS 1.3 style keys: it yields a whole session instead of raw bytes, because such
   a key is tied to a hash and a protocol version. The identity is counted by its length and need
   not end in a zero byte. */
typedef int (*SSL_psk_find_session_cb_func)(SSL *ssl, const unsigned char *identity,
                                            size_t identity_len, SSL_SESSION **sess);
typedef int (*SSL_psk_use_session_cb_func)(SSL *ssl, const EVP_MD *md, const unsigned char **id,
                                           size_t *idlen, SSL_SESSION **sess);
/* Lets a server refuse early data for one connection. Early data can be replayed by someone who
   recorded it, so this is the place to admit it just for requests that may run twice. */
typedef int (*SSL_allow_early_data_cb_fn)(SSL *s, void *arg);
/* Each line contains connection secrets in text form; whoever holds them can decrypt the recorded
   traffic. */
typedef void (*SSL_CTX_keylog_cb_func)(const SSL *ssl, const char *line);

void SSL_CTX_set_quiet_shutdown(SSL_CTX *ctx, int mode);
int SSL_CTX_get_quiet_shutdown(const SSL_CTX *ctx);
int SSL_CTX_set_ex_data(SSL_CTX *ctx, int idx, void *data);
int SSL_CTX_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func,
                             CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func);
void *SSL_CTX_get_ex_data(const SSL_CTX *ctx, int idx);
X509_STORE *SSL_CTX_get_cert_store(const SSL_CTX *ctx);
void SSL_CTX_set_cert_store(SSL_CTX *ctx, X509_STORE *store);
/* Takes a reference of its own, so the caller still frees the store. SSL_CTX_set_cert_store takes
   over the caller's reference, and freeing it there as well would release the store twice. */
void SSL_CTX_set1_cert_store(SSL_CTX *ctx, X509_STORE *store);
int SSL_CTX_load_verify_file(SSL_CTX *ctx, const char *file);
int SSL_CTX_load_verify_dir(SSL_CTX *ctx, const char *dir);
int SSL_CTX_load_verify_store(SSL_CTX *ctx, const char *uri);
int SSL_CTX_load_verify_locations(SSL_CTX *ctx, const char *file, const char *path);
void SSL_CTX_set_psk_client_callback(SSL_CTX *ctx, SSL_psk_client_cb_func cb);
void SSL_CTX_set_psk_server_callback(SSL_CTX *ctx, SSL_psk_server_cb_func cb);
void SSL_CTX_set_psk_find_session_callback(SSL_CTX *ctx, SSL_psk_find_session_cb_func cb);
void SSL_CTX_set_psk_use_session_callback(SSL_CTX *ctx, SSL_psk_use_session_cb_func cb);
int SSL_CTX_set_num_tickets(SSL_CTX *ctx, size_t num_tickets);
size_t SSL_CTX_get_num_tickets(const SSL_CTX *ctx);
int SSL_CTX_set_max_early_data(SSL_CTX *ctx, uint32_t max_early_data);
uint32_t SSL_CTX_get_max_early_data(const SSL_CTX *ctx);
/* How much early data is really accepted, while SSL_CTX_set_max_early_data sets the limit
   announced in tickets. Tickets already issued keep the old announcement, so lowering this value
   too far can make returning clients fail. */
int SSL_CTX_set_recv_max_early_data(SSL_CTX *ctx, uint32_t recv_max_early_data);
uint32_t SSL_CTX_get_recv_max_early_data(const SSL_CTX *ctx);
/* A client has to announce this ability in its ClientHello, so set it before the handshake.
   Without the announcement a server may not ask for a certificate later with
   SSL_verify_client_post_handshake. */
void SSL_CTX_set_post_handshake_auth(SSL_CTX *ctx, int val);
void SSL_CTX_set_allow_early_data_cb(SSL_CTX *ctx, SSL_allow_early_data_cb_fn cb, void *arg);
void SSL_CTX_set_keylog_callback(SSL_CTX *ctx, SSL_CTX_keylog_cb_func cb);
SSL_CTX_keylog_cb_func SSL_CTX_get_keylog_callback(const SSL_CTX *ctx);
int SSL_CTX_set1_client_cert_type(SSL_CTX *ctx, const unsigned char *val, size_t len);
int SSL_CTX_set1_server_cert_type(SSL_CTX *ctx, const unsigned char *val, size_t len);
int SSL_CTX_get0_client_cert_type(const SSL_CTX *ctx, unsigned char **t, size_t *len);
int SSL_CTX_get0_server_cert_type(const SSL_CTX *ctx, unsigned char **t, size_t *len);
/* The list is in wire form: each name is preceded by a byte with its length, without separators or
   a final zero. "h2" and "http/1.1" make 1 + 2 + 1 + 8 = 12 bytes, and protos_len is 12. */
int SSL_CTX_set_alpn_protos(SSL_CTX *ctx, const unsigned char *protos, unsigned int protos_len);

/* SRP (RFC 5054): the parameter blocks of contexts and connections, the client's and the
 * server's settings, and the server's user lookup. */
int SSL_CTX_SRP_CTX_init(SSL_CTX *ctx);
int SSL_CTX_SRP_CTX_free(SSL_CTX *ctx);
int SSL_SRP_CTX_init(SSL *s);
int SSL_SRP_CTX_free(SSL *s);
int SSL_CTX_set_srp_username(SSL_CTX *ctx, char *name);
int SSL_CTX_set_srp_password(SSL_CTX *ctx, char *password);
int SSL_CTX_set_srp_strength(SSL_CTX *ctx, int strength);
int SSL_CTX_set_srp_cb_arg(SSL_CTX *ctx, void *arg);
int SSL_CTX_set_srp_client_pwd_callback(SSL_CTX *ctx, char *(*cb)(SSL *s, void *arg));
int SSL_CTX_set_srp_verify_param_callback(SSL_CTX *ctx, int (*cb)(SSL *s, void *arg));
int SSL_CTX_set_srp_username_callback(SSL_CTX *ctx, int (*cb)(SSL *s, int *ad, void *arg));
int SSL_set_srp_server_param_pw(SSL *s, const char *user, const char *pass, const char *grp);
/* Supplies a ready salt and verifier, so the server need not know the password.
   SSL_set_srp_server_param_pw takes the password itself and a group name instead. */
int SSL_set_srp_server_param(SSL *s, const BIGNUM *N, const BIGNUM *g, BIGNUM *sa, BIGNUM *v,
                             char *info);
int SSL_srp_server_param_with_username(SSL *s, int *ad);
int SRP_Calc_A_param(SSL *s);
BIGNUM *SSL_get_srp_g(SSL *s);
BIGNUM *SSL_get_srp_N(SSL *s);
char *SSL_get_srp_username(SSL *s);
char *SSL_get_srp_userinfo(SSL *s);

void SSL_set_info_callback(SSL *ssl, void (*cb)(const SSL *ssl, int type, int val));
void (*SSL_get_info_callback(const SSL *ssl))(const SSL *ssl, int type, int val);
void SSL_set_quiet_shutdown(SSL *ssl, int mode);
int SSL_get_quiet_shutdown(const SSL *ssl);
void SSL_set_shutdown(SSL *ssl, int mode);
int SSL_get_shutdown(const SSL *ssl);
void SSL_set_verify_result(SSL *ssl, long v);
long SSL_get_verify_result(const SSL *ssl);
/* The index comes from SSL_get_ex_new_index and is common to connections; take it once at startup,
   not for each connection. */
int SSL_set_ex_data(SSL *ssl, int idx, void *data);
int SSL_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                         CRYPTO_EX_free *free_func);
void *SSL_get_ex_data(const SSL *ssl, int idx);
void SSL_set_psk_client_callback(SSL *ssl, SSL_psk_client_cb_func cb);
void SSL_set_psk_server_callback(SSL *ssl, SSL_psk_server_cb_func cb);
void SSL_set_psk_find_session_callback(SSL *ssl, SSL_psk_find_session_cb_func cb);
void SSL_set_psk_use_session_callback(SSL *ssl, SSL_psk_use_session_cb_func cb);
int SSL_set_num_tickets(SSL *ssl, size_t num_tickets);
size_t SSL_get_num_tickets(const SSL *ssl);
int SSL_set_max_early_data(SSL *ssl, uint32_t max_early_data);
uint32_t SSL_get_max_early_data(const SSL *ssl);
int SSL_set_recv_max_early_data(SSL *ssl, uint32_t recv_max_early_data);
uint32_t SSL_get_recv_max_early_data(const SSL *ssl);
void SSL_set_post_handshake_auth(SSL *ssl, int val);
void SSL_set_allow_early_data_cb(SSL *ssl, SSL_allow_early_data_cb_fn cb, void *arg);
int SSL_get0_client_cert_type(const SSL *ssl, unsigned char **t, size_t *len);
int SSL_get0_server_cert_type(const SSL *ssl, unsigned char **t, size_t *len);
void SSL_set_debug(SSL *ssl, int debug);

/* ---- Control commands of connections ---- */

long SSL_ctrl(SSL *ssl, int cmd, long larg, void *parg);
long SSL_callback_ctrl(SSL *ssl, int cmd, void (*fp)(void));

/* ---- Negotiated state, application protocols and connection state ---- */

/* The server_name type of a host name (RFC 6066). */
#define TLSEXT_NAMETYPE_host_name 0

/* Results of SSL_select_next_proto. */
#define TSRL_NPN_UNSUPPORTED 0
#define TSRL_NPN_NEGOTIATED 1
#define TSRL_NPN_NO_OVERLAP 2

/* Chooses from the client's list in `in`, which is in length-prefixed form. *outlen is a single
   byte because a protocol name has at most 255 bytes. *out must still be valid after the return,
   so it must not point to a local array; the result is one of the SSL_TLSEXT_ERR values. */
typedef int (*SSL_CTX_alpn_select_cb_func)(SSL *ssl, const unsigned char **out,
                                           unsigned char *outlen, const unsigned char *in,
                                           unsigned int inlen, void *arg);
/* In this older negotiation the server advertises a list and the client picks, the reverse of
   ALPN. That is why this callback returns a whole list with an unsigned int length, and the select
   callback below a single name. */
typedef int (*SSL_CTX_npn_advertised_cb_func)(SSL *ssl, const unsigned char **out,
                                              unsigned int *outlen, void *arg);
typedef int (*SSL_CTX_npn_select_cb_func)(SSL *ssl, unsigned char **out, unsigned char *outlen,
                                          const unsigned char *in, unsigned int inlen, void *arg);

int SSL_version(const SSL *s);
int SSL_is_dtls(const SSL *s);
int SSL_is_tls(const SSL *s);
int SSL_is_quic(const SSL *s);
/* Copies at most count bytes of the Finished value. It has 12 bytes in TLS 1.2 and the length of
   the handshake hash in TLS 1.3, so compare the returned size with count to detect a short copy. */
size_t SSL_get_finished(const SSL *s, void *buf, size_t count);
size_t SSL_get_peer_finished(const SSL *s, void *buf, size_t count);
X509 *SSL_get0_peer_certificate(const SSL *s);
/* Returns a certificate with its own reference, to be released with X509_free. The get0 form lends
   the connection's pointer, which must not be freed. */
X509 *SSL_get1_peer_certificate(const SSL *s);
TESSREL_STACK *SSL_get_peer_cert_chain(const SSL *s);
const char *SSL_get_servername(const SSL *s, const int type);
int SSL_get_servername_type(const SSL *s);
int SSL_set_alpn_protos(SSL *ssl, const unsigned char *protos, unsigned int protos_len);
void SSL_CTX_set_alpn_select_cb(SSL_CTX *ctx, SSL_CTX_alpn_select_cb_func cb, void *arg);
void SSL_get0_alpn_selected(const SSL *ssl, const unsigned char **data, unsigned int *len);
void SSL_CTX_set_next_protos_advertised_cb(SSL_CTX *ctx, SSL_CTX_npn_advertised_cb_func cb,
                                           void *arg);
void SSL_CTX_set_next_proto_select_cb(SSL_CTX *ctx, SSL_CTX_npn_select_cb_func cb, void *arg);
void SSL_get0_next_proto_negotiated(const SSL *s, const unsigned char **data, unsigned *len);
/* Both lists are length-prefixed. *out points into one of the given lists and is no copy, so they
   have to stay alive while it is used. Test the return value: with no overlap, *out can still name
   a protocol the other side did not offer. */
int SSL_select_next_proto(unsigned char **out, unsigned char *outlen, const unsigned char *server,
                          unsigned int server_len, const unsigned char *client,
                          unsigned int client_len);
/* Derives keys for the application that both peers can compute. The label is counted by llen. In
   TLS 1.2 an absent context and an empty one give different keys, and use_context tells them
   apart; both sides have to agree on it. */
int SSL_export_keying_material(SSL *s, unsigned char *out, size_t olen, const char *label,
                               size_t llen, const unsigned char *context, size_t contextlen,
                               int use_context);
TESSREL_STACK *SSL_get_ciphers(const SSL *s);
TESSREL_STACK *SSL_get_client_ciphers(const SSL *s);
TESSREL_STACK *SSL_CTX_get_ciphers(const SSL_CTX *ctx);

/* Works from the early secret of TLS 1.3, before the handshake is complete. TLS 1.3 treats a
   missing context like an empty one, hence no use_context argument. Keys from here share the
   replay risk of early data. */
int SSL_export_keying_material_early(SSL *s, unsigned char *out, size_t olen, const char *label,
                                     size_t llen, const unsigned char *context, size_t contextlen);
size_t SSL_get_client_random(const SSL *ssl, unsigned char *out, size_t outlen);
size_t SSL_get_server_random(const SSL *ssl, unsigned char *out, size_t outlen);
X509 *SSL_get_certificate(const SSL *ssl);
EVP_PKEY *SSL_get_privatekey(const SSL *ssl);
X509 *SSL_CTX_get0_certificate(const SSL_CTX *ctx);
EVP_PKEY *SSL_CTX_get0_privatekey(const SSL_CTX *ctx);
const char *SSL_get_version(const SSL *s);
int SSL_client_version(const SSL *s);
SSL_CTX *SSL_get_SSL_CTX(const SSL *s);
int SSL_get_handshake_rtt(const SSL *s, uint64_t *rtt);
const SSL_CIPHER *SSL_get_current_cipher(const SSL *s);
/* The suite that has been negotiated but is not yet in use; SSL_get_current_cipher gives the one
   in use. The two differ while a handshake is under way. */
const SSL_CIPHER *SSL_get_pending_cipher(const SSL *s);
/* Copies out the secret that protects the session, up to outlen bytes. Wipe the buffer after use. */
size_t SSL_SESSION_get_master_key(const SSL_SESSION *sess, unsigned char *out, size_t outlen);
int SSL_SESSION_set1_master_key(SSL_SESSION *sess, const unsigned char *in, size_t len);
const char *SSL_get_psk_identity_hint(const SSL *s);
const char *SSL_get_psk_identity(const SSL *s);
int SSL_session_reused(const SSL *s);
/* The NID of the key-exchange group: this handshake's under TLS 1.3, else the session's. */
int SSL_get_negotiated_group(SSL *s);
int SSL_is_server(const SSL *s);
TESSREL_STACK *SSL_get0_verified_chain(const SSL *s);
EVP_PKEY *SSL_get0_peer_rpk(const SSL *s);
int SSL_get_negotiated_client_cert_type(const SSL *s);
int SSL_get_negotiated_server_cert_type(const SSL *s);
long SSL_get_default_timeout(const SSL *s);
int SSL_get0_dane_authority(SSL *s, X509 **mcert, EVP_PKEY **mspki);
int SSL_get0_dane_tlsa(SSL *s, uint8_t *usage, uint8_t *selector, uint8_t *mtype,
                       const unsigned char **data, size_t *dlen);

/* ---- QUIC calls on connection objects ---- */

/* Records the QUIC transport defines. */
typedef struct ssl_stream_reset_args_st SSL_STREAM_RESET_ARGS;
typedef struct ssl_conn_close_info_st SSL_CONN_CLOSE_INFO;

/* The application error code a stream's sending part is reset with. */
struct ssl_stream_reset_args_st {
  /* QUIC encodes the code as a variable-length integer, whose largest value is 2^62 - 1, so the
     top two bits of this field have to be zero. */
  uint64_t quic_error_code;
};

/* Flags of SSL_new_stream. */
#define SSL_STREAM_FLAG_UNI 1U      /* unidirectional: we send, the peer receives */
#define SSL_STREAM_FLAG_NO_BLOCK 2U /* fail at once when the peer's stream limit is reached */
#define SSL_STREAM_FLAG_ADVANCE 4U  /* open even beyond that limit (the peer learns of it later) */

/* Flags of SSL_accept_stream. */
#define SSL_ACCEPT_STREAM_NO_BLOCK 1U /* return none at once when no stream waits */

/* Flags of SSL_write_ex2. */
#define SSL_WRITE_FLAG_CONCLUDE 1U /* end the stream after the bytes written */

/* Modes of SSL_set_default_stream_mode: whether the first read or write on the connection
 * object opens a default stream, and of which kind. */
#define SSL_DEFAULT_STREAM_MODE_NONE 0
#define SSL_DEFAULT_STREAM_MODE_AUTO_BIDI 1
#define SSL_DEFAULT_STREAM_MODE_AUTO_UNI 2

/* Policies of SSL_set_incoming_stream_policy for streams the peer opens. */
#define SSL_INCOMING_STREAM_POLICY_AUTO 0 /* accept unless a default stream is in use */
#define SSL_INCOMING_STREAM_POLICY_ACCEPT 1
#define SSL_INCOMING_STREAM_POLICY_REJECT 2

/* Results of SSL_get_stream_type. */
#define SSL_STREAM_TYPE_NONE 0
#define SSL_STREAM_TYPE_READ 1  /* the peer's unidirectional stream */
#define SSL_STREAM_TYPE_WRITE 2 /* our unidirectional stream */
/* The two one-way types are separate bits, so a two-way stream is 1 | 2 = 3. Testing the READ bit
   is true for both the peer's one-way streams and two-way ones. */
#define SSL_STREAM_TYPE_BIDI (SSL_STREAM_TYPE_READ | SSL_STREAM_TYPE_WRITE)

/* Results of SSL_get_stream_read_state and SSL_get_stream_write_state. */
#define SSL_STREAM_STATE_NONE 0 /* no stream part */
#define SSL_STREAM_STATE_OK 1
#define SSL_STREAM_STATE_WRONG_DIR 2 /* the direction a unidirectional stream lacks */
#define SSL_STREAM_STATE_FINISHED 3
#define SSL_STREAM_STATE_RESET_LOCAL 4
#define SSL_STREAM_STATE_RESET_REMOTE 5
#define SSL_STREAM_STATE_CONN_CLOSED 6

int SSL_set_blocking_mode(SSL *s, int blocking);
int SSL_get_blocking_mode(SSL *s);
int SSL_set1_initial_peer_addr(SSL *s, const BIO_ADDR *peer_addr);
/* Ends our sending direction after the data already written; receiving can continue. A reset, in
   contrast, gives up data that was not delivered. */
int SSL_stream_conclude(SSL *s, uint64_t flags);
SSL *SSL_new_stream(SSL *s, uint64_t flags);
SSL *SSL_get0_connection(SSL *s);
int SSL_is_connection(SSL *s);
int SSL_get_stream_type(SSL *s);
/* The two low bits of a QUIC stream id carry its kind: bit 0 is set for streams the server opened,
   bit 1 for one-way streams. Id 6 is binary 110: opened by the client, one-way, and the second of
   that kind, since 6 >> 2 = 1. */
uint64_t SSL_get_stream_id(SSL *s);
int SSL_is_stream_local(SSL *s);
int SSL_set_default_stream_mode(SSL *s, uint32_t mode);
/* aec is the application's error code, sent to the peer when the policy turns a stream away. */
int SSL_set_incoming_stream_policy(SSL *s, int policy, uint64_t aec);
/* A stream is handed out as a connection object of its own, which the caller releases with
   SSL_free. */
SSL *SSL_accept_stream(SSL *s, uint64_t flags);
size_t SSL_get_accept_stream_queue_len(SSL *s);
/* args_len is the size of the caller's record, normally sizeof(SSL_STREAM_RESET_ARGS). Passing it
   lets the record gain fields at its end while callers built with a shorter one still work.
   SSL_shutdown_ex and SSL_get_conn_close_info use the same scheme. */
int SSL_stream_reset(SSL *s, const SSL_STREAM_RESET_ARGS *args, size_t args_len);
int SSL_get_stream_read_state(SSL *s);
int SSL_get_stream_write_state(SSL *s);
int SSL_get_stream_read_error_code(SSL *s, uint64_t *app_error_code);
int SSL_get_stream_write_error_code(SSL *s, uint64_t *app_error_code);
int SSL_get_conn_close_info(SSL *s, SSL_CONN_CLOSE_INFO *info, size_t info_len);

/* Shutdown of a QUIC connection: flags and the application's close code and reason. */
#define SSL_SHUTDOWN_FLAG_RAPID 1U           /* after the close, do not wait for its end */
#define SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH 2U /* do not wait for unacknowledged stream data */
#define SSL_SHUTDOWN_FLAG_NO_BLOCK 4U        /* never wait, even when blocking */
#define SSL_SHUTDOWN_FLAG_WAIT_PEER 8U       /* wait for the peer to close first */
typedef struct ssl_shutdown_ex_args_st {
  uint64_t quic_error_code;
  const char *quic_reason;
} SSL_SHUTDOWN_EX_ARGS;
/* 1 once the connection has ended, 0 while it has not (call again), -1 for a bad argument.
 * A blocking call first waits until the peer has acknowledged the stream data. When the peer
 * closes the connection during that wait the data can no longer be delivered, and the call
 * returns 0 although the connection is already ending (SSL_get_shutdown shows the peer's close,
 * SSL_get_conn_close_info its code); a call with SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH then waits
 * for the end and returns 1, while calls without it return 0 until the end has come. */
int SSL_shutdown_ex(SSL *ssl, uint64_t flags, const SSL_SHUTDOWN_EX_ARGS *args, size_t args_len);

/* How a QUIC connection ended. */
#define SSL_CONN_CLOSE_FLAG_LOCAL 1U     /* we closed it */
/* Decides how the error code is to be read: transport codes and application codes are separate
   number spaces, so the same number means different things in each. */
#define SSL_CONN_CLOSE_FLAG_TRANSPORT 2U /* a transport close, not an application close */
struct ssl_conn_close_info_st {
  uint64_t error_code;
  /* Has meaning just with SSL_CONN_CLOSE_FLAG_TRANSPORT, as an application close carries no frame
     type in QUIC. */
  uint64_t frame_type; /* the frame that caused a transport error */
  /* Use it together with reason_len and copy it if it has to outlast the connection. */
  const char *reason;  /* not owned */
  size_t reason_len;
  uint32_t flags;
};

/* Classes and ids of SSL_get_value_uint and SSL_set_value_uint. */
#define SSL_VALUE_CLASS_GENERIC 0
#define SSL_VALUE_CLASS_FEATURE_REQUEST 1
#define SSL_VALUE_CLASS_FEATURE_PEER_REQUEST 2
/* The three feature classes ask for the same setting at different stages: what we request, what
   the peer requested and what came of it. With an idle timeout of 30000 ms here and 10000 ms at
   the peer, QUIC uses the smaller one, 10000 ms. A value of 0 means that a side sets no limit. */
#define SSL_VALUE_CLASS_FEATURE_NEGOTIATED 3
#define SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL 1
#define SSL_VALUE_QUIC_STREAM_BIDI_REMOTE_AVAIL 2
#define SSL_VALUE_QUIC_STREAM_UNI_LOCAL_AVAIL 3
#define SSL_VALUE_QUIC_STREAM_UNI_REMOTE_AVAIL 4
#define SSL_VALUE_QUIC_IDLE_TIMEOUT 5 /* milliseconds */
#define SSL_VALUE_EVENT_HANDLING_MODE 6
#define SSL_VALUE_STREAM_WRITE_BUF_SIZE 7
#define SSL_VALUE_STREAM_WRITE_BUF_USED 8
#define SSL_VALUE_STREAM_WRITE_BUF_AVAIL 9
#define SSL_VALUE_EVENT_HANDLING_MODE_INHERIT 0
/* Implicit handling lets ordinary calls on the connection process network events and timers as a
   side effect. With the explicit mode the application has to call SSL_handle_events itself, or
   timers and incoming data are left waiting. */
#define SSL_VALUE_EVENT_HANDLING_MODE_IMPLICIT 1
#define SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT 2
int SSL_get_value_uint(SSL *s, uint32_t class_, uint32_t id, uint64_t *v);
int SSL_set_value_uint(SSL *s, uint32_t class_, uint32_t id, uint64_t v);
int SSL_get_rpoll_descriptor(SSL *s, BIO_POLL_DESCRIPTOR *desc);
int SSL_get_wpoll_descriptor(SSL *s, BIO_POLL_DESCRIPTOR *desc);
/* Results of SSL_want: what a QUIC connection's last call waited for. */
#define SSL_NOTHING 1
#define SSL_WRITING 2
#define SSL_READING 3
#define SSL_X509_LOOKUP 4
/* The numbers are not consecutive: 5 and 6 are not defined in this list, so do not use the values
   as indexes into a small table. */
#define SSL_CLIENT_HELLO_CB 7
#define SSL_RETRY_VERIFY 8
int SSL_want(const SSL *s);

/* ---- Trust-store defaults, PSK hints, security policy, temporary DH keys, callbacks ---- */

typedef int (*SSL_security_cb_func)(const SSL *s, const SSL_CTX *ctx, int op, int bits, int nid,
                                    void *other, void *ex);
/* This and the next type are both plain int, so the compiler does not object when a status is
   returned where an action is expected. */
typedef int SSL_TICKET_STATUS;
typedef int SSL_TICKET_RETURN;
typedef int (*SSL_CTX_generate_session_ticket_fn)(SSL *s, void *arg);
/* The status says how decryption went, and the result says what to do with the session. keyname is
   binary and counted by keyname_length. */
typedef SSL_TICKET_RETURN (*SSL_CTX_decrypt_session_ticket_fn)(SSL *s, SSL_SESSION *ss,
                                                               const unsigned char *keyname,
                                                               size_t keyname_length,
                                                               SSL_TICKET_STATUS status, void *arg);
/* Runs on the server when a ClientHello has arrived and before it is acted upon. On failure the
   callback puts the alert to send into *al; it can also ask to be called again later. */
typedef int (*SSL_client_hello_cb_fn)(SSL *s, int *al, void *arg);

int SSL_CTX_set_default_verify_paths(SSL_CTX *ctx);
int SSL_CTX_set_default_verify_dir(SSL_CTX *ctx);
int SSL_CTX_set_default_verify_file(SSL_CTX *ctx);
int SSL_CTX_set_default_verify_store(SSL_CTX *ctx);
int SSL_CTX_use_psk_identity_hint(SSL_CTX *ctx, const char *identity_hint);
int SSL_use_psk_identity_hint(SSL *s, const char *identity_hint);
void SSL_CTX_set_security_level(SSL_CTX *ctx, int level);
int SSL_CTX_get_security_level(const SSL_CTX *ctx);
void SSL_CTX_set_security_callback(SSL_CTX *ctx, SSL_security_cb_func cb);
SSL_security_cb_func SSL_CTX_get_security_callback(const SSL_CTX *ctx);
void SSL_CTX_set0_security_ex_data(SSL_CTX *ctx, void *ex);
void *SSL_CTX_get0_security_ex_data(const SSL_CTX *ctx);
void SSL_set_security_level(SSL *s, int level);
int SSL_get_security_level(const SSL *s);
void SSL_set_security_callback(SSL *s, SSL_security_cb_func cb);
SSL_security_cb_func SSL_get_security_callback(const SSL *s);
/* ex is an untyped pointer handed to the security callback as its last argument. It has to stay
   valid as long as the callback can be called. */
void SSL_set0_security_ex_data(SSL *s, void *ex);
void *SSL_get0_security_ex_data(const SSL *s);
/* By the set0 convention the key passes to the context on success, so the caller must not free it
   then. */
int SSL_CTX_set0_tmp_dh_pkey(SSL_CTX *ctx, EVP_PKEY *dhpkey);
int SSL_set0_tmp_dh_pkey(SSL *s, EVP_PKEY *dhpkey);
int SSL_CTX_set_session_ticket_cb(SSL_CTX *ctx, SSL_CTX_generate_session_ticket_fn gen_cb,
                                  SSL_CTX_decrypt_session_ticket_fn dec_cb, void *arg);
void SSL_CTX_set_client_hello_cb(SSL_CTX *ctx, SSL_client_hello_cb_fn cb, void *arg);

/* ---- Callback-control settings, read-ahead, certificate callbacks and key checks ---- */

void SSL_set_msg_callback(SSL *ssl, void (*cb)(int write_p, int version, int content_type,
                                               const void *buf, size_t len, SSL *ssl, void *arg));
/* Asked while a server sets up a new session; a nonzero answer keeps that session from being
   resumed. is_forward_secure lets the callback decide by the kind of key exchange. */
void SSL_set_not_resumable_session_callback(SSL *ssl, int (*cb)(SSL *ssl, int is_forward_secure));
void SSL_CTX_set_not_resumable_session_callback(SSL_CTX *ctx,
                                                int (*cb)(SSL *ssl, int is_forward_secure));
void SSL_set_read_ahead(SSL *s, int yes);
int SSL_get_read_ahead(const SSL *s);
/* Called when a certificate is needed, so it can be chosen once the peer's hello is known. A
   negative result suspends the handshake, and the same handshake call is repeated when the
   certificate is ready. */
void SSL_CTX_set_cert_cb(SSL_CTX *c, int (*cb)(SSL *ssl, void *arg), void *arg);
void SSL_set_cert_cb(SSL *s, int (*cb)(SSL *ssl, void *arg), void *arg);
void SSL_certs_clear(SSL *s);
/* Checks that the private key belongs to the loaded certificate. It is useful after both are
   loaded, since a mismatch would otherwise come to light in a handshake. */
int SSL_CTX_check_private_key(const SSL_CTX *ctx);
int SSL_check_private_key(const SSL *ssl);

/* ---- Options, modes, record padding and record-layer buffers ---- */

uint64_t SSL_CTX_get_options(const SSL_CTX *ctx);
/* Adds bits and leaves the others in place, returning the resulting mask. With
   SSL_OP_NO_COMPRESSION (0x20000) set, adding SSL_OP_NO_TICKET (0x4000) gives 0x24000. Bits are
   removed with SSL_CTX_clear_options, not by setting a smaller mask. */
uint64_t SSL_CTX_set_options(SSL_CTX *ctx, uint64_t op);
uint64_t SSL_CTX_clear_options(SSL_CTX *ctx, uint64_t op);
uint64_t SSL_get_options(const SSL *s);
uint64_t SSL_set_options(SSL *s, uint64_t op);
uint64_t SSL_clear_options(SSL *s, uint64_t op);
void SSL_CTX_set_record_padding_callback(SSL_CTX *ctx,
                                         size_t (*cb)(SSL *ssl, int type, size_t len, void *arg));
void SSL_CTX_set_record_padding_callback_arg(SSL_CTX *ctx, void *arg);
void *SSL_CTX_get_record_padding_callback_arg(const SSL_CTX *ctx);
void SSL_set_record_padding_callback_arg(SSL *ssl, void *arg);
void *SSL_get_record_padding_callback_arg(const SSL *ssl);
/* Application data and handshake messages have separate block sizes. Padding rounds a length up to
   a multiple of the block: at 512, a length of 700 needs 324 more bytes to reach 1024. */
int SSL_CTX_set_block_padding_ex(SSL_CTX *ctx, size_t app_block_size, size_t hs_block_size);
int SSL_CTX_set_block_padding(SSL_CTX *ctx, size_t block_size);
int SSL_set_block_padding_ex(SSL *ssl, size_t app_block_size, size_t hs_block_size);
int SSL_set_block_padding(SSL *ssl, size_t block_size);
int SSL_alloc_buffers(SSL *ssl);
int SSL_free_buffers(SSL *ssl);
const COMP_METHOD *SSL_get_current_compression(const SSL *s);
const COMP_METHOD *SSL_get_current_expansion(const SSL *s);

/* ---- Cipher lists of contexts and connections ---- */

int SSL_CTX_set_cipher_list(SSL_CTX *ctx, const char *str);
int SSL_set_cipher_list(SSL *s, const char *str);
int SSL_CTX_set_ssl_version(SSL_CTX *ctx, const SSL_METHOD *meth);
/* n is a position in the list, starting at 0. Count upwards until the result is null to go through
   the names. */
const char *SSL_get_cipher_list(const SSL *s, int n);
char *SSL_get_shared_ciphers(const SSL *s, char *buf, int size);
/* Entries have two bytes in a normal hello and three in the SSLv2 form, so six bytes hold three
   suites or two. A wrong isv2format misreads the list. *scsvs collects the signalling values,
   which look like suites but cannot be negotiated. */
int SSL_bytes_to_cipher_list(SSL *s, const unsigned char *bytes, size_t len, int isv2format,
                             TESSREL_STACK **sk, TESSREL_STACK **scsvs);

/* ---- Deprecated interfaces ---- */

typedef struct dh_st DH;

int SSL_CTX_set_client_cert_engine(SSL_CTX *ctx, ENGINE *e);
void SSL_CTX_set_tmp_dh_callback(SSL_CTX *ctx, DH *(*dh)(SSL *ssl, int is_export, int keylength));
void SSL_set_tmp_dh_callback(SSL *ssl, DH *(*dh)(SSL *ssl, int is_export, int keylength));
/* Signature schemes and groups of a connection; the built-in schemes a library context can
 * use, as a ':'-separated text the caller frees. */
int SSL_get_shared_sigalgs(SSL *s, int idx, int *psign, int *phash, int *psignhash,
                           unsigned char *rsig, unsigned char *rhash);
/* rsig and rhash receive the two raw bytes of the scheme and the int pointers the matching
   identifiers. Scheme 0x0403, ECDSA with SHA-256, has hash byte 04 and signature byte 03. idx
   selects one entry of the list. */
int SSL_get_sigalgs(SSL *s, int idx, int *psign, int *phash, int *psignhash, unsigned char *rsig,
                    unsigned char *rhash);
int SSL_get_signature_type_nid(const SSL *s, int *pnid);
int SSL_get_peer_signature_type_nid(const SSL *s, int *pnid);
/* The same four functions under their other names. */
int SSL_get_shared_sigalg(SSL *s, int idx, int *psign, int *phash, int *psignhash,
                          unsigned char *rsig, unsigned char *rhash);
int SSL_get_peer_sigalg(SSL *s, int idx, int *psign, int *phash, int *psignhash,
                        unsigned char *rsig, unsigned char *rhash);
int SSL_get_own_signature_nid(const SSL *s, int *pnid);
int SSL_get_peer_signature_nid(const SSL *s, int *pnid);
const char *SSL_group_to_name(SSL *s, int id);
/* The TLS name of the group of the connection's key exchange, or null. */
const char *SSL_get0_group_name(SSL *s);
/* The text is allocated for the caller, in contrast to the two functions before it, whose const
   results must not be freed. */
char *SSL_get1_builtin_sigalgs(TSRL_LIB_CTX *libctx);

/* ---- Certificates and keys of contexts and connections, CA names, custom extensions ---- */

/* File types of the certificate and key loaders. */
#define SSL_FILETYPE_PEM 1
#define SSL_FILETYPE_ASN1 2

/* Maximum fragment length codes (RFC 6066). */
#define TLSEXT_max_fragment_length_DISABLED 0
/* The codes are logarithmic: the length is 2^(8 + code), so 1 gives 2^9 = 512 and 4 gives 2^12 =
   4096. Pass the code and not the number of bytes. */
#define TLSEXT_max_fragment_length_512 1
#define TLSEXT_max_fragment_length_1024 2
#define TLSEXT_max_fragment_length_2048 3
#define TLSEXT_max_fragment_length_4096 4

/* Extension contexts of custom extensions. */
#define SSL_EXT_TLS_ONLY 0x0001
/* The context values are bits naming the messages in which an extension may stand and the
   conditions on it. An extension sent in the ClientHello and answered in the encrypted extensions
   of TLS 1.3 combines 0x0080 | 0x0400 = 0x0480. */
#define SSL_EXT_DTLS_ONLY 0x0002
#define SSL_EXT_TLS_IMPLEMENTATION_ONLY 0x0004
#define SSL_EXT_SSL3_ALLOWED 0x0008
#define SSL_EXT_TLS1_2_AND_BELOW_ONLY 0x0010
#define SSL_EXT_TLS1_3_ONLY 0x0020
#define SSL_EXT_IGNORE_ON_RESUMPTION 0x0040
#define SSL_EXT_CLIENT_HELLO 0x0080
#define SSL_EXT_TLS1_2_SERVER_HELLO 0x0100
#define SSL_EXT_TLS1_3_SERVER_HELLO 0x0200
#define SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS 0x0400
#define SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST 0x0800
#define SSL_EXT_TLS1_3_CERTIFICATE 0x1000
#define SSL_EXT_TLS1_3_NEW_SESSION_TICKET 0x2000
#define SSL_EXT_TLS1_3_CERTIFICATE_REQUEST 0x4000

/* A result of 1 sends the extension with the bytes in *out, 0 leaves it out and a negative one
   fails the handshake with the alert in *al. The buffer has to survive until the matching free
   callback is called. */
typedef int (*custom_ext_add_cb)(SSL *s, unsigned int ext_type, const unsigned char **out,
                                 size_t *outlen, int *al, void *add_arg);
typedef void (*custom_ext_free_cb)(SSL *s, unsigned int ext_type, const unsigned char *out,
                                   void *add_arg);
typedef int (*custom_ext_parse_cb)(SSL *s, unsigned int ext_type, const unsigned char *in,
                                   size_t inlen, int *al, void *parse_arg);
/* The newer form adds the message context, a certificate and its position in the chain. TLS 1.3
   attaches extensions to single certificates, so the callback can run several times for one
   message and chainidx tells the runs apart. */
typedef int (*SSL_custom_ext_add_cb_ex)(SSL *s, unsigned int ext_type, unsigned int context,
                                        const unsigned char **out, size_t *outlen, X509 *x,
                                        size_t chainidx, int *al, void *add_arg);
typedef void (*SSL_custom_ext_free_cb_ex)(SSL *s, unsigned int ext_type, unsigned int context,
                                          const unsigned char *out, void *add_arg);
typedef int (*SSL_custom_ext_parse_cb_ex)(SSL *s, unsigned int ext_type, unsigned int context,
                                          const unsigned char *in, size_t inlen, X509 *x,
                                          size_t chainidx, int *al, void *parse_arg);

/* add_cb and free_cb work as a pair on the same buffers and share add_arg, while parse_cb gets
   parse_arg. The two older functions below fix the role and have no context argument. */
int SSL_CTX_add_custom_ext(SSL_CTX *ctx, unsigned int ext_type, unsigned int context,
                           SSL_custom_ext_add_cb_ex add_cb, SSL_custom_ext_free_cb_ex free_cb,
                           void *add_arg, SSL_custom_ext_parse_cb_ex parse_cb, void *parse_arg);
int SSL_CTX_add_client_custom_ext(SSL_CTX *ctx, unsigned int ext_type, custom_ext_add_cb add_cb,
                                  custom_ext_free_cb free_cb, void *add_arg,
                                  custom_ext_parse_cb parse_cb, void *parse_arg);
int SSL_CTX_add_server_custom_ext(SSL_CTX *ctx, unsigned int ext_type, custom_ext_add_cb add_cb,
                                  custom_ext_free_cb free_cb, void *add_arg,
                                  custom_ext_parse_cb parse_cb, void *parse_arg);
int SSL_CTX_has_client_custom_ext(const SSL_CTX *ctx, unsigned int ext_type);
int SSL_extension_supported(unsigned int ext_type);

/* A verification callback receives an X509_STORE_CTX and no connection. Reading that object's
   extra data at this index yields the SSL it works for. */
int SSL_get_verify_ex_index(void);
int SSL_check_cert_chain(SSL *s, X509 *x, EVP_PKEY *pk, TESSREL_STACK *chain);

TESSREL_STACK *SSL_CTX_get0_ca_names(const SSL_CTX *ctx);
TESSREL_STACK *SSL_CTX_get_client_ca_names(const SSL_CTX *ctx);
TESSREL_STACK *SSL_get0_ca_names(const SSL *s);
TESSREL_STACK *SSL_get_client_ca_names(const SSL *s);
/* The names the peer sent, whereas SSL_get0_ca_names gives the list configured on our side. Mixing
   them up makes a client choose its certificate by its own list. */
TESSREL_STACK *SSL_get0_peer_ca_names(const SSL *s);
/* The list passes to the context, so it must not be freed or shared afterwards. The add1 functions
   instead take a const certificate and leave it with the caller. */
void SSL_CTX_set0_ca_names(SSL_CTX *ctx, TESSREL_STACK *name_list);
void SSL_CTX_set_client_ca_names(SSL_CTX *ctx, TESSREL_STACK *name_list);
void SSL_set0_ca_names(SSL *s, TESSREL_STACK *name_list);
void SSL_set_client_ca_names(SSL *s, TESSREL_STACK *name_list);
int SSL_CTX_add1_ca_name(SSL_CTX *ctx, const X509 *x);
int SSL_CTX_add_client_ca_name(SSL_CTX *ctx, X509 *x);
int SSL_add1_ca_name(SSL *s, const X509 *x);
int SSL_add_client_ca_name(SSL *s, X509 *x);
/* The same functions under their other names. */
int SSL_get_ex_data_X509_STORE_CTX_idx(void);
TESSREL_STACK *SSL_CTX_get0_CA_list(const SSL_CTX *ctx);
TESSREL_STACK *SSL_CTX_get_client_CA_list(const SSL_CTX *ctx);
TESSREL_STACK *SSL_get0_CA_list(const SSL *s);
TESSREL_STACK *SSL_get_client_CA_list(const SSL *s);
TESSREL_STACK *SSL_get0_peer_CA_list(const SSL *s);
void SSL_CTX_set0_CA_list(SSL_CTX *ctx, TESSREL_STACK *name_list);
void SSL_CTX_set_client_CA_list(SSL_CTX *ctx, TESSREL_STACK *name_list);
void SSL_set0_CA_list(SSL *s, TESSREL_STACK *name_list);
void SSL_set_client_CA_list(SSL *s, TESSREL_STACK *name_list);
int SSL_CTX_add1_to_CA_list(SSL_CTX *ctx, const X509 *x);
int SSL_CTX_add_client_CA(SSL_CTX *ctx, X509 *x);
int SSL_add1_to_CA_list(SSL *s, const X509 *x);
int SSL_add_client_CA(SSL *s, X509 *x);
TESSREL_STACK *SSL_dup_CA_list(const TESSREL_STACK *sk);
TESSREL_STACK *SSL_load_client_CA_file_ex(const char *file, TSRL_LIB_CTX *libctx,
                                          const char *propq);
TESSREL_STACK *SSL_load_client_CA_file(const char *file);
/* Adds the subject names to a stack the caller already has, so several files, directories and
   stores can be gathered in one list. */
int SSL_add_file_cert_subjects_to_stack(TESSREL_STACK *stackCAs, const char *file);
int SSL_add_dir_cert_subjects_to_stack(TESSREL_STACK *stackCAs, const char *dir);
int SSL_add_store_cert_subjects_to_stack(TESSREL_STACK *stackCAs, const char *uri);

int SSL_CTX_use_certificate(SSL_CTX *ctx, X509 *x);
int SSL_use_certificate(SSL *ssl, X509 *x);
int SSL_CTX_use_certificate_ASN1(SSL_CTX *ctx, int len, const unsigned char *d);
/* The order of length and data differs from SSL_CTX_use_certificate_ASN1, which takes len before
   d. */
int SSL_use_certificate_ASN1(SSL *ssl, const unsigned char *d, int len);
int SSL_CTX_use_certificate_file(SSL_CTX *ctx, const char *file, int type);
int SSL_use_certificate_file(SSL *ssl, const char *file, int type);
int SSL_CTX_use_PrivateKey(SSL_CTX *ctx, EVP_PKEY *pkey);
int SSL_use_PrivateKey(SSL *ssl, EVP_PKEY *pkey);
/* The key type pk comes first, before the context, because these bytes hold a key without saying
   by themselves which algorithm it is for. */
int SSL_CTX_use_PrivateKey_ASN1(int pk, SSL_CTX *ctx, const unsigned char *d, long len);
int SSL_use_PrivateKey_ASN1(int pk, SSL *ssl, const unsigned char *d, long len);
int SSL_CTX_use_PrivateKey_file(SSL_CTX *ctx, const char *file, int type);
int SSL_use_PrivateKey_file(SSL *ssl, const char *file, int type);
int SSL_CTX_use_RSAPrivateKey(SSL_CTX *ctx, RSA *rsa);
int SSL_use_RSAPrivateKey(SSL *ssl, RSA *rsa);
int SSL_CTX_use_RSAPrivateKey_ASN1(SSL_CTX *ctx, const unsigned char *d, long len);
int SSL_use_RSAPrivateKey_ASN1(SSL *ssl, const unsigned char *d, long len);
int SSL_CTX_use_RSAPrivateKey_file(SSL_CTX *ctx, const char *file, int type);
int SSL_use_RSAPrivateKey_file(SSL *ssl, const char *file, int type);
/* The file is PEM with our own certificate first, followed by the issuing certificates in rising
   order. Put the other way round, a CA certificate would be presented as ours. */
int SSL_CTX_use_certificate_chain_file(SSL_CTX *ctx, const char *file);
int SSL_use_certificate_chain_file(SSL *ssl, const char *file);
/* Sets certificate, key and chain in one step, so no half-changed state with a key that does not
   fit remains in between. override says whether material that is already set may be replaced. */
int SSL_CTX_use_cert_and_key(SSL_CTX *ctx, X509 *x509, EVP_PKEY *privatekey, TESSREL_STACK *chain,
                             int override);
int SSL_use_cert_and_key(SSL *ssl, X509 *x509, EVP_PKEY *privatekey, TESSREL_STACK *chain,
                         int override);
int SSL_CTX_use_serverinfo(SSL_CTX *ctx, const unsigned char *serverinfo, size_t serverinfo_length);
int SSL_CTX_use_serverinfo_ex(SSL_CTX *ctx, unsigned int version, const unsigned char *serverinfo,
                              size_t serverinfo_length);
int SSL_CTX_use_serverinfo_file(SSL_CTX *ctx, const char *file);

int SSL_CTX_set_tlsext_max_fragment_length(SSL_CTX *ctx, uint8_t mode);
int SSL_set_tlsext_max_fragment_length(SSL *ssl, uint8_t mode);
uint8_t SSL_SESSION_get_max_fragment_length(const SSL_SESSION *session);
/* ---- Connection I/O, handshake state, alerts and errors ---- */

#define SSL2_VERSION 0x0002
/* Treats a transport that ends without a close alert as an ordinary end of data. A cut connection
   then looks like a complete one, so use it just with application protocols that mark the end of a
   message themselves. */
#define SSL_OP_IGNORE_UNEXPECTED_EOF 0x00000080UL
/* A write that asked for a retry must be repeated with the same data. This mode allows the data to
   lie at another address the second time; contents and length still have to match. */
#define SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER 0x00000002UL

/* The kinds SSL_get_error reports. */
#define SSL_ERROR_NONE 0
#define SSL_ERROR_SSL 1
/* Either direction can report this: a write may have to wait for input because the handshake or a
   key update needs the peer's message. Wait for what the error names, not for what the call was
   meant to do. */
#define SSL_ERROR_WANT_READ 2
#define SSL_ERROR_WANT_WRITE 3
#define SSL_ERROR_WANT_X509_LOOKUP 4
#define SSL_ERROR_SYSCALL 5
/* The peer closed its sending side with a close alert, which is an orderly end, in contrast to
   SSL_ERROR_SYSCALL and SSL_ERROR_SSL. After either of those two the connection cannot be used
   further. */
#define SSL_ERROR_ZERO_RETURN 6
#define SSL_ERROR_WANT_CONNECT 7
#define SSL_ERROR_WANT_ACCEPT 8
#define SSL_ERROR_WANT_ASYNC 9
#define SSL_ERROR_WANT_ASYNC_JOB 10
#define SSL_ERROR_WANT_CLIENT_HELLO_CB 11
#define SSL_ERROR_WANT_RETRY_VERIFY 12

/* Key update requests. */
#define SSL_KEY_UPDATE_NONE -1
#define SSL_KEY_UPDATE_NOT_REQUESTED 0
#define SSL_KEY_UPDATE_REQUESTED 1

/* Results of SSL_read_early_data. */
#define SSL_READ_EARLY_DATA_ERROR 0
#define SSL_READ_EARLY_DATA_SUCCESS 1
/* No more early data will come. A server reads in a loop: SUCCESS delivers bytes and calls for
   another read, FINISH ends the loop, and the handshake is then completed as usual. */
#define SSL_READ_EARLY_DATA_FINISH 2

int SSL_get_state(const SSL *s);
int SSL_in_init(const SSL *s);
int SSL_is_init_finished(const SSL *s);
int SSL_in_before(const SSL *s);
void SSL_CTX_set_default_read_buffer_len(SSL_CTX *ctx, size_t len);
void SSL_set_default_read_buffer_len(SSL *s, size_t len);
const char *SSL_rstate_string_long(const SSL *s);
const char *SSL_rstate_string(const SSL *s);
/* One callback serves both directions: with enc nonzero it picks a key, writes its name and a
   fresh iv and sets up both contexts; with enc zero it finds the key by that name. Old keys must
   be kept for as long as their tickets should be accepted. */
int SSL_CTX_set_tlsext_ticket_key_evp_cb(SSL_CTX *ctx,
                                         int (*fp)(SSL *s, unsigned char *key_name,
                                                   unsigned char *iv, EVP_CIPHER_CTX *ctx,
                                                   EVP_MAC_CTX *hctx, int enc));

/* Needs a role, set by the method or by SSL_set_accept_state or SSL_set_connect_state. On a
   non-blocking transport, repeat the call until it succeeds or reports a final error. */
int SSL_do_handshake(SSL *s);
int SSL_accept(SSL *s);
int SSL_connect(SSL *s);
void SSL_set_accept_state(SSL *s);
void SSL_set_connect_state(SSL *s);
/* Handles a first ClientHello without keeping state for the client, putting what it needs into a
   cookie. It depends on both stateless cookie callbacks being set. */
int SSL_stateless(SSL *s);
int SSL_read(SSL *s, void *buf, int num);
/* Reports success and byte count separately and takes a size_t. With SSL_read one int serves for
   both, which also limits a single call to 2147483647 bytes. */
int SSL_read_ex(SSL *s, void *buf, size_t num, size_t *readbytes);
/* Leaves the data in place, so the next read or peek returns the same bytes again. */
int SSL_peek(SSL *s, void *buf, int num);
int SSL_peek_ex(SSL *s, void *buf, size_t num, size_t *readbytes);
int SSL_write(SSL *s, const void *buf, int num);
int SSL_write_ex(SSL *s, const void *buf, size_t num, size_t *written);
/* With SSL_WRITE_FLAG_CONCLUDE the last data and the end of a QUIC stream go out together, which
   saves a separate SSL_stream_conclude. */
int SSL_write_ex2(SSL *s, const void *buf, size_t num, uint64_t flags, size_t *written);
long SSL_sendfile(SSL *s, int fd, long offset, size_t size, int flags);
int SSL_read_early_data(SSL *s, void *buf, size_t num, size_t *readbytes);
/* Sent before the server has answered, under keys from an earlier session. The server may reject
   the data, so check SSL_get_early_data_status after the handshake and send it again if need be. */
int SSL_write_early_data(SSL *s, const void *buf, size_t num, size_t *written);
int SSL_get_early_data_status(const SSL *s);
/* Closing takes two steps: a result of 0 means that our close alert is sent and the peer's has not
   arrived. Call it again to wait for that if the transport is to be used afterwards. */
int SSL_shutdown(SSL *s);
/* Renews the traffic keys in TLS 1.3. NOT_REQUESTED changes just our sending keys; REQUESTED also
   asks the peer to renew its own. */
int SSL_key_update(SSL *s, int updatetype);
int SSL_get_key_update_type(const SSL *s);
/* Starts a new handshake on a running connection. TLS 1.3 has no renegotiation and offers key
   updates and late client authentication in its place. */
int SSL_renegotiate(SSL *s);
int SSL_renegotiate_abbreviated(SSL *s);
int SSL_renegotiate_pending(const SSL *s);
int SSL_new_session_ticket(SSL *s);
int SSL_pending(const SSL *s);
/* Also counts data that is buffered but not yet processed, while SSL_pending gives the bytes ready
   for the caller. A poll loop has to look here before waiting on the socket, which can be quiet
   although data is already inside. */
int SSL_has_pending(const SSL *s);
int SSL_handle_events(SSL *s);
/* The system's time value (seconds and microseconds, 32 bits each); the system defines it. */
struct TimeVal;
/* The time left until the connection's timer wants events handled, or *is_infinite set when
 * nothing waits; 1. */
int SSL_get_event_timeout(SSL *s, struct TimeVal *tv, int *is_infinite);
int SSL_net_read_desired(SSL *s);
int SSL_net_write_desired(SSL *s);
/* Hands one datagram to a QUIC connection (or a stream's connection) as if it had been received
 * from peer at local (either may be null); the demultiplexer's result. */
int SSL_inject_net_dgram(SSL *s, const unsigned char *buf, size_t buf_len, const BIO_ADDR *peer,
                         const BIO_ADDR *local);

/* Polling of QUIC connection and stream objects (BIO_POLL_DESCRIPTOR_TYPE_SSL items), in
 * immediate mode only: the timeout must be given and zero. */
typedef struct ssl_poll_item_st {
  BIO_POLL_DESCRIPTOR desc;
  uint64_t events;  /* asked for */
  /* Filled in by the poll, where events is filled in by the caller. It can show a condition such
     as a failed item, so look at the whole mask. */
  uint64_t revents; /* found */
} SSL_POLL_ITEM;

#define SSL_POLL_FLAG_NO_HANDLE_EVENTS (1U << 0)

#define SSL_POLL_EVENT_NONE 0
#define SSL_POLL_EVENT_F (1U << 0)    /* the item failed */
#define SSL_POLL_EVENT_EC (1U << 2)   /* connection terminating or terminated */
/* The later of two stages: EC covers a connection that is closing as well as one that is closed,
   whereas this bit stands for the end itself. */
#define SSL_POLL_EVENT_ECD (1U << 3)  /* connection terminated */
#define SSL_POLL_EVENT_ER (1U << 4)   /* the peer reset the receiving part */
#define SSL_POLL_EVENT_EW (1U << 5)   /* the peer asked us to stop sending */
#define SSL_POLL_EVENT_R (1U << 6)    /* readable */
#define SSL_POLL_EVENT_W (1U << 7)    /* writable */
#define SSL_POLL_EVENT_ISB (1U << 9)  /* an incoming bidirectional stream waits */
#define SSL_POLL_EVENT_ISU (1U << 10) /* an incoming unidirectional stream waits */
#define SSL_POLL_EVENT_OSB (1U << 11) /* a bidirectional stream can be opened */
#define SSL_POLL_EVENT_OSU (1U << 12) /* a unidirectional stream can be opened */

/* stride is the distance in bytes from one item to the next, which allows items to sit inside
   larger records. For a plain array pass sizeof(SSL_POLL_ITEM). *result_count tells how many items
   have something in revents. */
int SSL_poll(SSL_POLL_ITEM *items, size_t num_items, size_t stride, const struct TimeVal *timeout,
             uint64_t flags, size_t *result_count);
int SSL_waiting_for_async(SSL *s);
int SSL_get_all_async_fds(SSL *s, int *fds, size_t *numfds);
/* Reports the difference since the last look as two lists, descriptors added and descriptors
   removed. This lets an event loop adjust its set without rebuilding it. */
int SSL_get_changed_async_fds(SSL *s, int *addfd, size_t *numaddfds, int *delfd, size_t *numdelfds);
int SSL_get_async_status(SSL *s, int *status);
int SSL_CTX_set_async_callback(SSL_CTX *ctx, int (*callback)(SSL *s, void *arg));
int SSL_CTX_set_async_callback_arg(SSL_CTX *ctx, void *arg);
int SSL_set_async_callback(SSL *s, int (*callback)(SSL *s, void *arg));
int SSL_set_async_callback_arg(SSL *s, void *arg);
/* Needs the return value of the call just made and also consults the thread's error queue. Ask on
   the same thread, before another library call, and start the operation itself with an empty
   queue; a leftover error could be taken for this one. */
int SSL_get_error(const SSL *s, int ret_code);
void SSL_set0_rbio(SSL *s, BIO *rbio);
void SSL_set0_wbio(SSL *s, BIO *wbio);
/* Hands both directions to the connection, which then owns them. The same BIO may be given twice,
   in which case one reference covers both; the set0 forms take one reference per call. */
void SSL_set_bio(SSL *s, BIO *rbio, BIO *wbio);
BIO *SSL_get_rbio(const SSL *s);
BIO *SSL_get_wbio(const SSL *s);
/* Uses one descriptor for both directions; SSL_set_rfd and SSL_set_wfd serve transports with
   separate ones, such as a pair of pipes. */
int SSL_set_fd(SSL *s, int fd);
int SSL_set_rfd(SSL *s, int fd);
int SSL_set_wfd(SSL *s, int fd);
int SSL_get_fd(const SSL *s);
int SSL_get_rfd(const SSL *s);
int SSL_get_wfd(const SSL *s);

/* Configuration commands: a command context targets a context or connection and takes
 * commands by their file names ("CipherString") or command-line names ("-cipher"); the
 * "ssl_conf" configuration module applies named sections of them. */
typedef struct ssl_conf_ctx_st SSL_CONF_CTX;
/* CMDLINE and FILE select which spelling of a command is accepted, "-cipher" or "CipherString".
   CLIENT and SERVER select the commands that make sense for that side, so a context without them
   may not know a command. */
#define SSL_CONF_FLAG_CMDLINE 0x1
#define SSL_CONF_FLAG_FILE 0x2
#define SSL_CONF_FLAG_CLIENT 0x4
#define SSL_CONF_FLAG_SERVER 0x8
#define SSL_CONF_FLAG_SHOW_ERRORS 0x10
#define SSL_CONF_FLAG_CERTIFICATE 0x20
#define SSL_CONF_FLAG_REQUIRE_PRIVATE 0x40
#define SSL_CONF_TYPE_UNKNOWN 0x0
#define SSL_CONF_TYPE_STRING 0x1
#define SSL_CONF_TYPE_FILE 0x2
#define SSL_CONF_TYPE_DIR 0x3
#define SSL_CONF_TYPE_NONE 0x4
#define SSL_CONF_TYPE_STORE 0x5
SSL_CONF_CTX *SSL_CONF_CTX_new(void);
void SSL_CONF_CTX_free(SSL_CONF_CTX *cctx);
/* Call it once after the last command. Work that depends on several commands, such as checking for
   a private key when SSL_CONF_FLAG_REQUIRE_PRIVATE is set, can be done just at this point. */
int SSL_CONF_CTX_finish(SSL_CONF_CTX *cctx);
unsigned int SSL_CONF_CTX_set_flags(SSL_CONF_CTX *cctx, unsigned int flags);
unsigned int SSL_CONF_CTX_clear_flags(SSL_CONF_CTX *cctx, unsigned int flags);
int SSL_CONF_CTX_set1_prefix(SSL_CONF_CTX *cctx, const char *pre);
void SSL_CONF_CTX_set_ssl(SSL_CONF_CTX *cctx, SSL *ssl);
void SSL_CONF_CTX_set_ssl_ctx(SSL_CONF_CTX *cctx, SSL_CTX *ctx);
int SSL_CONF_cmd(SSL_CONF_CTX *cctx, const char *cmd, const char *value);
/* Takes the addresses of the count and the argument pointer, so it can step past what it consumed.
   A program calls it in a loop and handles the remaining arguments itself. */
int SSL_CONF_cmd_argv(SSL_CONF_CTX *cctx, int *pargc, char ***pargv);
/* Tells what kind of value a command expects, for instance a file or a directory, so that a caller
   can complete or adjust a path before applying it. */
int SSL_CONF_cmd_value_type(SSL_CONF_CTX *cctx, const char *cmd);
void SSL_add_ssl_module(void);
int SSL_config(SSL *s, const char *name);
int SSL_CTX_config(SSL_CTX *ctx, const char *name);

/* The "ssl" filter: a connection as a stream in a BIO chain. */
const BIO_METHOD *BIO_f_ssl(void);
BIO *BIO_new_ssl(SSL_CTX *ctx, int client);
BIO *BIO_new_ssl_connect(SSL_CTX *ctx);
BIO *BIO_new_buffer_ssl_connect(SSL_CTX *ctx);
int BIO_ssl_copy_session_id(BIO *to, BIO *from);
void BIO_ssl_shutdown(BIO *ssl_bio);
/* The casts to char * switch off type checking, so a wrong pointer compiles. c is the close flag,
   which decides whether the filter frees the connection with itself. */
#define BIO_set_ssl(b, ssl, c) BIO_ctrl((b), BIO_C_SET_SSL, (c), (char *)(ssl))
/* Expects the address of an SSL pointer, while BIO_set_ssl expects the pointer itself; because of
   the cast, mixing them up gives no warning. */
#define BIO_get_ssl(b, sslp) BIO_ctrl((b), BIO_C_GET_SSL, 0, (char *)(sslp))
#define BIO_set_ssl_mode(b, client) BIO_ctrl((b), BIO_C_SSL_MODE, (client), NULL)
#define BIO_set_ssl_renegotiate_bytes(b, num) \
  BIO_ctrl((b), BIO_C_SET_SSL_RENEGOTIATE_BYTES, (num), NULL)
#define BIO_get_num_renegotiates(b) BIO_ctrl((b), BIO_C_GET_SSL_NUM_RENEGOTIATES, 0, NULL)
#define BIO_set_ssl_renegotiate_timeout(b, seconds) \
  BIO_ctrl((b), BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT, (seconds), NULL)

/* Certificate transparency: a client's check of the server's SCTs. */
typedef int (*ssl_ct_validation_cb)(const struct ct_policy_eval_ctx_st *ctx,
                                    const TESSREL_STACK *scts, void *arg);
#define SSL_CT_VALIDATION_PERMISSIVE 0
/* Strict checking fails the handshake if no valid timestamp is found. The permissive mode lets it
   continue, and the application can look at the result later. */
#define SSL_CT_VALIDATION_STRICT 1
int SSL_set_ct_validation_callback(SSL *s, ssl_ct_validation_cb callback, void *arg);
int SSL_CTX_set_ct_validation_callback(SSL_CTX *ctx, ssl_ct_validation_cb callback, void *arg);
int SSL_enable_ct(SSL *s, int validation_mode);
int SSL_CTX_enable_ct(SSL_CTX *ctx, int validation_mode);
int SSL_ct_is_enabled(const SSL *s);
int SSL_CTX_ct_is_enabled(const SSL_CTX *ctx);
const TESSREL_STACK *SSL_get0_peer_scts(SSL *s);
int SSL_CTX_set_default_ctlog_list_file(SSL_CTX *ctx);
int SSL_CTX_set_ctlog_list_file(SSL_CTX *ctx, const char *path);
/* The store passes to the context; its getter lends it back, and the const result must not be
   freed. */
void SSL_CTX_set0_ctlog_store(SSL_CTX *ctx, struct ctlog_store_st *logs);
const struct ctlog_store_st *SSL_CTX_get0_ctlog_store(const SSL_CTX *ctx);
/* The suites of the connection's list (else its context's) it can use now, in list order: a new
 * stack the caller frees (not the suites); null when none, on failure or for null. */
TESSREL_STACK *SSL_get1_supported_ciphers(SSL *s);

/* ---- The ClientHello a server holds during its ClientHello callback, and the request for a
 * client certificate after a TLS 1.3 handshake ---- */
int SSL_client_hello_isv2(SSL *s);
/* The old version field of the hello. TLS 1.3 clients put 0x0303 there, so the versions really
   offered have to be read from the supported_versions extension. */
unsigned int SSL_client_hello_get0_legacy_version(SSL *s);
size_t SSL_client_hello_get0_random(SSL *s, const unsigned char **out);
size_t SSL_client_hello_get0_session_id(SSL *s, const unsigned char **out);
/* Gives the raw list with its length in bytes; two bytes form a suite in a TLS hello, so a length
   of 34 means 17 suites. The pointer refers to the stored hello, so copy what is needed after the
   callback. */
size_t SSL_client_hello_get0_ciphers(SSL *s, const unsigned char **out);
size_t SSL_client_hello_get0_compression_methods(SSL *s, const unsigned char **out);
/* Allocates the array for the caller, who frees it. SSL_client_hello_get_extension_order fills an
   array the caller provides, with its capacity in *num_exts. */
int SSL_client_hello_get1_extensions_present(SSL *s, int **out, size_t *outlen);
int SSL_client_hello_get_extension_order(SSL *s, uint16_t *exts, size_t *num_exts);
/* Yields the body of one extension, without its type and length. An extension can be present and
   empty, so rely on the return value and not on a length of zero. */
int SSL_client_hello_get0_ext(SSL *s, unsigned int type, const unsigned char **out, size_t *outlen);
/* The same function under its other name. */
int SSL_client_hello_get_extension(SSL *s, unsigned int type, const unsigned char **out,
                                   size_t *outlen);
int SSL_verify_client_post_handshake(SSL *s);
/* Results of the server-name and protocol-selection callbacks. */
#define SSL_TLSEXT_ERR_OK 0
#define SSL_TLSEXT_ERR_ALERT_WARNING 1
#define SSL_TLSEXT_ERR_ALERT_FATAL 2
/* Declines without an alert: the handshake goes on as if the extension had not been answered.
   SSL_TLSEXT_ERR_ALERT_FATAL ends it. */
#define SSL_TLSEXT_ERR_NOACK 3
/* DTLS: the option bits of the datagram transport, the timer and MTU controls, the timer
 * callback, the stateless listen, the payload per datagram and the SRTP protection
 * profiles the use_srtp extension negotiates. */
#define SSL_OP_NO_QUERY_MTU 0x00001000UL
#define SSL_OP_COOKIE_EXCHANGE 0x00002000UL
#define SSL_OP_CISCO_ANYCONNECT 0x00008000UL
#define SSL_CTRL_SET_MTU 17
#define DTLS_CTRL_GET_TIMEOUT 73
#define DTLS_CTRL_HANDLE_TIMEOUT 74
#define DTLS_CTRL_SET_LINK_MTU 120
#define DTLS_CTRL_GET_LINK_MIN_MTU 121
#define DTLSv1_get_timeout(ssl, arg) SSL_ctrl((ssl), DTLS_CTRL_GET_TIMEOUT, 0, (void *)(arg))
/* To be called when the time reported by DTLSv1_get_timeout has run out. Datagrams can be lost, so
   the last flight is sent again; without this call a non-blocking handshake could wait forever. */
#define DTLSv1_handle_timeout(ssl) SSL_ctrl((ssl), DTLS_CTRL_HANDLE_TIMEOUT, 0, NULL)
/* The link MTU includes the IP and UDP headers, the value of SSL_set_mtu does not. Over IPv4
   without options the headers take 20 + 8 bytes, so a link of 1500 leaves 1472. */
#define DTLS_set_link_mtu(ssl, mtu) SSL_ctrl((ssl), DTLS_CTRL_SET_LINK_MTU, (mtu), NULL)
#define DTLS_get_link_min_mtu(ssl) SSL_ctrl((ssl), DTLS_CTRL_GET_LINK_MIN_MTU, 0, NULL)
#define SSL_set_mtu(ssl, mtu) SSL_ctrl((ssl), SSL_CTRL_SET_MTU, (mtu), NULL)
/* Receives the current interval in microseconds and returns the next one, so 1000000 stands for
   one second. DTLS recommends doubling the interval after each timeout, to spare a congested path. */
typedef unsigned int (*DTLS_timer_cb)(SSL *s, unsigned int timer_us);
void DTLS_set_timer_cb(SSL *s, DTLS_timer_cb cb);
/* The room left for application data in one datagram after the record overhead. It depends on the
   negotiated suite, so ask after the handshake. */
size_t DTLS_get_data_mtu(const SSL *s);
/* Waits for a ClientHello with a valid cookie before a connection is set up and stores the sender
   in client. Both cookie callbacks have to be set; the same connection then goes on with the
   handshake. */
int DTLSv1_listen(SSL *s, BIO_ADDR *client);
#define SRTP_AES128_CM_SHA1_80 0x0001
/* The last number is the length of the authentication tag in bits: 32 gives 4 bytes per packet,
   and 80 gives 10. The shorter tag saves bandwidth and gives weaker protection against forgery. */
#define SRTP_AES128_CM_SHA1_32 0x0002
#define SRTP_AEAD_AES_128_GCM 0x0007
#define SRTP_AEAD_AES_256_GCM 0x0008
/* The double profiles encrypt twice, once between the end points and once for each hop. A relay
   can then handle packets without being able to read the media. */
#define SRTP_DOUBLE_AEAD_AES_128_GCM_AEAD_AES_128_GCM 0x0009
#define SRTP_DOUBLE_AEAD_AES_256_GCM_AEAD_AES_256_GCM 0x000A
#define SRTP_ARIA_128_CTR_HMAC_SHA1_80 0x000B
#define SRTP_ARIA_128_CTR_HMAC_SHA1_32 0x000C
#define SRTP_ARIA_256_CTR_HMAC_SHA1_80 0x000D
#define SRTP_ARIA_256_CTR_HMAC_SHA1_32 0x000E
#define SRTP_AEAD_ARIA_128_GCM 0x000F
#define SRTP_AEAD_ARIA_256_GCM 0x0010
typedef struct srtp_protection_profile_st {
  const char *name;
  /* The value exchanged in the use_srtp extension, where it takes two bytes, although the field is
     wider. */
  unsigned long id;
} SRTP_PROTECTION_PROFILE;
int SSL_CTX_set_tlsext_use_srtp(SSL_CTX *ctx, const char *profiles);
int SSL_set_tlsext_use_srtp(SSL *ssl, const char *profiles);
TESSREL_STACK *SSL_get_srtp_profiles(SSL *ssl);
SRTP_PROTECTION_PROFILE *SSL_get_selected_srtp_profile(SSL *s);

/* DANE: TLSA records (RFC 6698) a connection's peer must match, with the digests of the
 * matching types configured on the context. */
int SSL_CTX_dane_enable(SSL_CTX *ctx);
/* Ties a TLSA matching type to its digest; ord ranks the types by strength, a greater number being
   stronger. Enable DANE on the context before this call. */
int SSL_CTX_dane_mtype_set(SSL_CTX *ctx, const EVP_MD *md, uint8_t mtype, uint8_t ord);
unsigned long SSL_CTX_dane_set_flags(SSL_CTX *ctx, unsigned long flags);
unsigned long SSL_CTX_dane_clear_flags(SSL_CTX *ctx, unsigned long flags);
unsigned long SSL_dane_set_flags(SSL *ssl, unsigned long flags);
unsigned long SSL_dane_clear_flags(SSL *ssl, unsigned long flags);
/* The order matters: enable DANE on the context, then on the connection with the domain of the
   TLSA records, and after that add the records, all before the handshake. */
int SSL_dane_enable(SSL *ssl, const char *basedomain);
/* Takes one record in its decoded form. Usage 3, selector 1 and matching type 1 describe the
   SHA-256 digest of the server's own public key, so data then has dlen = 32 raw bytes, not
   hexadecimal text. */
int SSL_dane_tlsa_add(SSL *ssl, uint8_t usage, uint8_t selector, uint8_t mtype,
                      const unsigned char *data, size_t dlen);
/* For peers that present a raw public key instead of a certificate. No issuer vouches for such a
   key, so the expected one has to be known beforehand. */
int SSL_add_expected_rpk(SSL *ssl, EVP_PKEY *rpk);
SSL_DANE *SSL_get0_dane(SSL *ssl);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_SSL_H */
