// The TLS core's records: the common header of every connection object, the TLS/DTLS
// connection, the context and the protocol method table, with the lookups every entry point
// uses to find its connection. The record layer and the handshake state machine own their
// parts of the connection (rlayer, statem); they keep only the fields the core needs today.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/dane.h"
#include "internal/packet.h"
#include "internal/timer.h"
#include "ssl/record/rlayer.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/hmac.h"
#include "tessrel/lhash.h"
#include "tessrel/ssl.h"
#include "tessrel/stack.h"
#include "tessrel/ui.h"
#include "tessrel/x509_vfy.h"

struct ctlog_store_st;
struct cert_st;
struct cert_pkey_st;
struct ssl_cert_lookup_st;
struct ssl3_enc_method;
struct tls_group_info_st;
struct tls_sigalg_info_st;
struct sigalg_lookup_st;
struct quic_conn_st;
struct async_job_st;
struct async_wait_ctx_st;
struct raw_extension_st;
struct clienthello_msg_st;

// Kinds of object behind an SSL pointer (the header's type word).
inline constexpr uint32_t kSslTypeTls = 0;
inline constexpr uint32_t kSslTypeQuicConnection = 1;
inline constexpr uint32_t kSslTypeQuicStream = 2;

// Session id contexts and ticket keys.
inline constexpr size_t kSslMaxSidCtxLength = SSL_MAX_SID_CTX_LENGTH;
inline constexpr size_t kTickKeyNameLength = 16;
inline constexpr size_t kTickKeyLength = 32;
inline constexpr size_t kCookieHmacKeyLength = 32;

// Certificate slots of a context beside one per provider signature algorithm.
inline constexpr size_t kSslPkeyBuiltinSlots = 9;
// Cipher and digest implementations a context fetches (one per bulk-cipher and digest row).
inline constexpr size_t kSslEncNumIdx = 24;
inline constexpr size_t kSslMdNumIdx = 14;

// Time values are nanoseconds (internal/timer.h).
constexpr TSRL_TIME tsrl_ssl_seconds(int64_t s) { return static_cast<TSRL_TIME>(s) * 1000000000u; }

// The common header: the first fields of every connection object.
struct ssl_st {
  uint32_t type;
  SSL_CTX* ctx;
  const SSL_METHOD* defltmeth;
  const SSL_METHOD* method;
  int32_t references;
  CRYPTO_RWLOCK* lock;
  CRYPTO_EX_DATA ex_data;
};

// The 29 operations of a protocol method, in table order.
struct ssl_method_st {
  int version;
  unsigned flags;
  uint64_t mask;
  SSL* (*ssl_new)(SSL_CTX* ctx);
  void (*ssl_free)(SSL* s);
  int (*ssl_reset)(SSL* s);
  int (*ssl_init)(SSL* s);
  int (*ssl_clear)(SSL* s);
  void (*ssl_deinit)(SSL* s);
  int (*ssl_accept)(SSL* s);
  int (*ssl_connect)(SSL* s);
  int (*ssl_read)(SSL* s, void* buf, size_t len, size_t* readbytes);
  int (*ssl_peek)(SSL* s, void* buf, size_t len, size_t* readbytes);
  int (*ssl_write)(SSL* s, const void* buf, size_t len, size_t* written);
  int (*ssl_shutdown)(SSL* s);
  int (*ssl_renegotiate)(SSL* s);
  int (*ssl_renegotiate_check)(SSL* s, int initok);
  int (*ssl_read_bytes)(SSL* s, uint8_t type, uint8_t* recvd_type, unsigned char* buf, size_t len,
                        int peek, size_t* readbytes);
  int (*ssl_write_bytes)(SSL* s, uint8_t type, const void* buf, size_t len, size_t* written);
  int (*ssl_dispatch_alert)(SSL* s);
  long (*ssl_ctrl)(SSL* s, int cmd, long larg, void* parg);
  long (*ssl_ctx_ctrl)(SSL_CTX* ctx, int cmd, long larg, void* parg);
  const SSL_CIPHER* (*get_cipher_by_char)(const unsigned char* ptr);
  int (*put_cipher_by_char)(const SSL_CIPHER* cipher, WPACKET* pkt, size_t* len);
  size_t (*ssl_pending)(const SSL* s);
  int (*num_ciphers)();
  const SSL_CIPHER* (*get_cipher)(unsigned ncipher);
  TSRL_TIME (*get_timeout)();
  const ssl3_enc_method* ssl3_enc;
  int (*ssl_version_query)();
  long (*ssl_callback_ctrl)(SSL* s, int cb_id, void (*fp)());
  long (*ssl_ctx_callback_ctrl)(SSL_CTX* ctx, int cb_id, void (*fp)());
};

// Family flags of a key-schedule table.
inline constexpr uint32_t kSslEncFlagSigalgs = 0x2;
inline constexpr uint32_t kSslEncFlagSha256Prf = 0x4;
inline constexpr uint32_t kSslEncFlagDtls = 0x8;
inline constexpr uint32_t kSslEncFlagTls12Ciphers = 0x10;

struct ssl_connection_st;

// A key-schedule table. Its operations come with the key schedules; the core reads its
// labels and family flags.
struct ssl3_enc_method {
  int (*setup_key_block)(ssl_connection_st* s);
  int (*generate_master_secret)(ssl_connection_st* s, unsigned char* out, unsigned char* p,
                                size_t len, size_t* secret_size);
  int (*change_cipher_state)(ssl_connection_st* s, int which);
  size_t (*final_finish_mac)(ssl_connection_st* s, const char* str, size_t slen, unsigned char* p);
  const char* client_finished_label;
  size_t client_finished_label_len;
  const char* server_finished_label;
  size_t server_finished_label_len;
  int (*alert_value)(int code);
  int (*export_keying_material)(ssl_connection_st* s, unsigned char* out, size_t olen,
                                const char* label, size_t llen, const unsigned char* context,
                                size_t contextlen, int use_context);
  uint32_t enc_flags;
  int (*set_handshake_header)(ssl_connection_st* s, WPACKET* pkt, int htype);
  int (*close_construct_packet)(ssl_connection_st* s, WPACKET* pkt, int htype);
  int (*do_write)(ssl_connection_st* s);
};

// The context's session-cache and handshake statistics, in the control commands' order.
struct ssl_ctx_stats {
  int32_t sess_connect;
  int32_t sess_connect_renegotiate;
  int32_t sess_connect_good;
  int32_t sess_accept;
  int32_t sess_accept_renegotiate;
  int32_t sess_accept_good;
  int32_t sess_miss;
  int32_t sess_timeout;
  int32_t sess_cache_full;
  int32_t sess_hit;
  int32_t sess_cb_hit;
};

// The ticket keys, kept in secure memory.
struct ssl_ctx_ext_secure {
  unsigned char tick_hmac_key[kTickKeyLength];
  unsigned char tick_aes_key[kTickKeyLength];
};

// Callback types shared by contexts and connections.
using ssl_verify_cb = int (*)(int ok, X509_STORE_CTX* ctx);
using ssl_msg_cb = void (*)(int write_p, int version, int content_type, const void* buf, size_t len,
                            SSL* s, void* arg);
using ssl_gen_session_id_cb = int (*)(SSL* s, unsigned char* id, unsigned* id_len);
using ssl_info_cb = void (*)(const SSL* s, int where, int ret);
using ssl_psk_client_cb = unsigned (*)(SSL* s, const char* hint, char* identity,
                                       unsigned max_identity_len, unsigned char* psk,
                                       unsigned max_psk_len);
using ssl_psk_server_cb = unsigned (*)(SSL* s, const char* identity, unsigned char* psk,
                                       unsigned max_psk_len);
using ssl_psk_find_session_cb = int (*)(SSL* s, const unsigned char* identity, size_t identity_len,
                                        SSL_SESSION** sess);
using ssl_psk_use_session_cb = int (*)(SSL* s, const EVP_MD* md, const unsigned char** id,
                                       size_t* idlen, SSL_SESSION** sess);
using ssl_not_resumable_cb = int (*)(SSL* s, int is_forward_secure);
using ssl_record_padding_cb = size_t (*)(SSL* s, int type, size_t len, void* arg);
using ssl_allow_early_data_cb = int (*)(SSL* s, void* arg);
using ssl_async_cb = int (*)(SSL* s, void* arg);
using ssl_ct_validation_cb = int (*)(const struct ct_policy_eval_ctx_st* ctx,
                                     const TESSREL_STACK* scts, void* arg);
using ssl_new_session_cb = int (*)(SSL* s, SSL_SESSION* sess);
using ssl_remove_session_cb = void (*)(SSL_CTX* ctx, SSL_SESSION* sess);
using ssl_get_session_cb = SSL_SESSION* (*)(SSL* s, const unsigned char* data, int len, int* copy);
using ssl_app_verify_cb = int (*)(X509_STORE_CTX* ctx, void* arg);
using ssl_alpn_select_cb = int (*)(SSL* s, const unsigned char** out, unsigned char* outlen,
                                   const unsigned char* in, unsigned inlen, void* arg);
using ssl_npn_advertised_cb = int (*)(SSL* s, const unsigned char** out, unsigned* outlen,
                                      void* arg);
using ssl_servername_cb = int (*)(SSL* s, int* al, void* arg);
using ssl_status_cb = int (*)(SSL* s, void* arg);
using ssl_ticket_key_cb = int (*)(SSL* s, unsigned char* key_name, unsigned char* iv,
                                  EVP_CIPHER_CTX* ctx, HMAC_CTX* hctx, int enc);
using ssl_ticket_key_evp_cb = int (*)(SSL* s, unsigned char* key_name, unsigned char* iv,
                                      EVP_CIPHER_CTX* ctx, EVP_MAC_CTX* hctx, int enc);
using ssl_srp_username_cb = int (*)(SSL* s, int* ad, void* arg);
using ssl_srp_verify_param_cb = int (*)(SSL* s, void* arg);
using ssl_srp_client_pwd_cb = char* (*)(SSL* s, void* arg);
using ssl_npn_select_cb = int (*)(SSL* s, unsigned char** out, unsigned char* outlen,
                                  const unsigned char* in, unsigned inlen, void* arg);

// Callbacks of the control commands: server name, certificate status, legacy ticket keys.
using ssl_servername_cb = int (*)(SSL* s, int* al, void* arg);
using ssl_status_cb = int (*)(SSL* s, void* arg);
using ssl_ticket_key_cb = int (*)(SSL* s, unsigned char* key_name, unsigned char* iv,
                                  EVP_CIPHER_CTX* ctx, HMAC_CTX* hctx, int enc);

// The SRP parameter block of a context or connection.
struct srp_ctx_st {
  void* SRP_cb_arg;
  int (*TLS_ext_srp_username_callback)(SSL* s, int* al, void* arg);
  int (*SRP_verify_param_callback)(SSL* s, void* arg);
  char* (*SRP_give_srp_client_pwd_callback)(SSL* s, void* arg);
  char* login;
  BIGNUM* N;
  BIGNUM* g;
  BIGNUM* s;
  BIGNUM* B;
  BIGNUM* A;
  BIGNUM* a;
  BIGNUM* b;
  BIGNUM* v;
  char* info;
  int strength;
  uint32_t srp_Mask;
  // The salt's length as the server sent it, leading zero bytes included.
  size_t s_len;
};
using SRP_CTX = srp_ctx_st;
// The SRP key-exchange bit of srp_Mask.
inline constexpr uint32_t kSrpMaskKsrp = 0x20;

// The context: everything the connections made from it share and copy.
struct ssl_ctx_st {
  TSRL_LIB_CTX* libctx;
  const SSL_METHOD* method;
  TESSREL_STACK* cipher_list;         // of SSL_CIPHER, in preference order
  TESSREL_STACK* cipher_list_by_id;   // the same, by id
  TESSREL_STACK* tls13_ciphersuites;  // of SSL_CIPHER
  X509_STORE* cert_store;
  TESSREL_LHASH* sessions;  // of SSL_SESSION
  uint32_t session_cache_size;
  SSL_SESSION* session_cache_head;
  SSL_SESSION* session_cache_tail;
  uint32_t session_cache_mode;
  TSRL_TIME session_timeout;
  ssl_new_session_cb new_session_cb;
  ssl_remove_session_cb remove_session_cb;
  ssl_get_session_cb get_session_cb;
  ssl_ctx_stats stats;
  int32_t references;
  ssl_app_verify_cb app_verify_callback;
  void* app_verify_arg;
  pem_password_cb* default_passwd_callback;
  void* default_passwd_callback_userdata;
  CRYPTO_EX_DATA ex_data;
  const EVP_MD* md5;
  const EVP_MD* sha1;
  // The key-schedule KDFs, fetched once for every connection of the context (null when the
  // providers had none then: the schedule fetches them itself).
  EVP_KDF* tls1_prf_kdf;
  EVP_KDF* tls13_kdf;
  TESSREL_STACK* extra_certs;      // of X509
  TESSREL_STACK* comp_methods;     // of SSL_COMP; the library's list, not owned
  TESSREL_STACK* ca_names;         // of X509_NAME
  TESSREL_STACK* client_ca_names;  // of X509_NAME
  uint64_t options;
  uint32_t mode;
  int min_proto_version;
  int max_proto_version;
  size_t max_cert_list;
  cert_st* cert;
  int read_ahead;
  ssl_msg_cb msg_callback;
  void* msg_callback_arg;
  uint32_t verify_mode;
  size_t sid_ctx_length;
  unsigned char sid_ctx[kSslMaxSidCtxLength];
  ssl_verify_cb default_verify_callback;
  ssl_gen_session_id_cb generate_session_id;
  X509_VERIFY_PARAM* param;
  int quiet_shutdown;
  ctlog_store_st* ctlog_store;
  ssl_ct_validation_cb ct_validation_callback;
  void* ct_validation_callback_arg;
  size_t split_send_fragment;
  size_t max_send_fragment;
  size_t max_pipelines;
  size_t default_read_buf_len;
  unsigned char tick_key_name[kTickKeyNameLength];
  ssl_ctx_ext_secure* secure;
  int status_type;
  uint8_t max_fragment_len_mode;
  unsigned char* ecpointformats;
  size_t ecpointformats_len;
  uint16_t* supportedgroups;
  size_t supportedgroups_len;
  uint16_t* supported_groups_default;
  size_t supported_groups_default_len;
  ssl_alpn_select_cb alpn_select_cb;
  void* alpn_select_cb_arg;
  unsigned char* alpn;
  size_t alpn_len;
  ssl_npn_advertised_cb npn_advertised_cb;
  void* npn_advertised_cb_arg;
  ssl_npn_select_cb npn_select_cb;
  void* npn_select_cb_arg;
  unsigned char cookie_hmac_key[kCookieHmacKeyLength];
  ssl_psk_client_cb psk_client_callback;
  ssl_psk_server_cb psk_server_callback;
  ssl_psk_find_session_cb psk_find_session_cb;
  ssl_psk_use_session_cb psk_use_session_cb;
  dane_ctx_st dane;
  TESSREL_STACK* srtp_profiles;
  ssl_not_resumable_cb not_resumable_session_cb;
  CRYPTO_RWLOCK* lock;
  uint32_t max_early_data;
  uint32_t recv_max_early_data;
  ssl_record_padding_cb record_padding_cb;
  void* record_padding_arg;
  size_t block_padding;
  size_t hs_padding;
  size_t num_tickets;
  ssl_allow_early_data_cb allow_early_data_cb;
  void* allow_early_data_cb_data;
  int pha_enabled;
  ssl_async_cb async_cb;
  void* async_cb_arg;
  char* propq;
  // Filled by the cipher loader: fetched implementations, MAC key types and sizes, and the
  // masks of algorithms that are not available.
  const EVP_CIPHER* ssl_cipher_methods[kSslEncNumIdx];
  const EVP_MD* ssl_digest_methods[kSslMdNumIdx];
  int ssl_mac_pkey_id[kSslMdNumIdx];
  size_t ssl_mac_secret_size[kSslMdNumIdx];
  uint32_t disabled_enc_mask;
  uint32_t disabled_mac_mask;
  uint32_t disabled_mkey_mask;
  uint32_t disabled_auth_mask;
  // The provider groups and signature algorithms, with their counts.
  tls_group_info_st* group_list;
  size_t group_list_len;
  tls_sigalg_info_st* sigalg_list;
  size_t sigalg_list_len;
  sigalg_lookup_st* sigalg_lookup_cache;
  unsigned char* client_cert_type;
  size_t client_cert_type_len;
  unsigned char* server_cert_type;
  size_t server_cert_type_len;
  ENGINE* client_cert_engine;
  // The handshake's information, client-certificate and cookie callbacks.
  ssl_info_cb info_callback;
  int (*client_cert_cb)(SSL* s, X509** x509, EVP_PKEY** pkey);
  int (*app_gen_cookie_cb)(SSL* s, unsigned char* cookie, unsigned int* cookie_len);
  int (*app_verify_cookie_cb)(SSL* s, const unsigned char* cookie, unsigned int cookie_len);
  int (*gen_stateless_cookie_cb)(SSL* s, unsigned char* cookie, size_t* cookie_len);
  int (*verify_stateless_cookie_cb)(SSL* s, const unsigned char* cookie, size_t cookie_len);
  // Read each time a key-log line is written; set only through the API.
  void (*keylog_callback)(const SSL* ssl, const char* line);
  // The certificate types of the provider signature algorithms, one per sigalg_list row.
  ssl_cert_lookup_st* ssl_cert_info;
  // Reached through the control commands: the server-name, status and ticket-key callbacks
  // and the SRP parameters.
  ssl_servername_cb servername_cb;
  void* servername_arg;
  ssl_status_cb status_cb;
  void* status_arg;
  ssl_ticket_key_cb ticket_key_cb;
  SRP_CTX srp_ctx;
  // The session-ticket callbacks and the ClientHello callback of the handshake.
  SSL_CTX_generate_session_ticket_fn generate_ticket_cb;
  SSL_CTX_decrypt_session_ticket_fn decrypt_ticket_cb;
  void* ticket_cb_data;
  SSL_client_hello_cb_fn client_hello_cb;
  void* client_hello_cb_arg;
  // The group table's capacity; the context's signature-scheme rows (sigalg_lookup_cache) with
  // their count, its default code-point list, and the provider algorithms' capacity.
  size_t group_list_max_len;
  // Once the table is complete, every row's names live in this one block.
  char* group_names;
  size_t sigalg_lookup_cache_len;
  uint16_t* tls12_sigalgs;
  size_t tls12_sigalgs_len;
  size_t sigalg_list_max_len;
  // The ticket-key callback over cipher and MAC contexts, set through its own setter.
  ssl_ticket_key_evp_cb ext_ticket_key_evp_cb;
};

// The per-handshake TLS state the core touches.
struct ssl3_state_st {
  uint64_t flags;
  int warn_alert;
  unsigned char previous_client_finished[64];
  size_t previous_client_finished_len;
  unsigned char previous_server_finished[64];
  size_t previous_server_finished_len;
  const SSL_CIPHER* new_cipher;
  void* cert_in_use;
  uint32_t mask_k;
  uint32_t mask_a;
  unsigned char* alpn_selected;
  size_t alpn_selected_len;
  // Key exchange: the premaster secret kept for later, the PSK the callback found, and in
  // TLS 1.3 the group of the key exchange and whether it is done.
  unsigned char* pms;
  size_t pmslen;
  unsigned char* psk;
  size_t psklen;
  uint16_t group_id;
  // The group a stateless server's cookie names, read before the key share it must match.
  uint16_t cookie_group_id;
  int did_kex;
  // The signature schemes of this handshake: this side's choice and the peer's.
  const sigalg_lookup_st* sigalg;
  const sigalg_lookup_st* peer_sigalg;
  // Certificate state of the handshake: the validity word of each slot (ssl_pkey_num of them),
  // the slot chosen for this side, the CA names and certificate types the peer sent, and
  // whether the peer sent signature_algorithms or signature_algorithms_cert.
  uint32_t* valid_flags;
  cert_pkey_st* cert;
  TESSREL_STACK* peer_ca_names;  // of X509_NAME
  unsigned char* ctype;
  size_t ctype_len;
  uint16_t* peer_sigalgs;
  size_t peer_sigalgslen;
  uint16_t* peer_cert_sigalgs;
  size_t peer_cert_sigalgslen;
  // Read by the control commands: renegotiations since the last clear and in all, whether
  // the peer binds renegotiations to the connection, and the client's raw cipher-suite bytes
  // (a server's copy).
  uint32_t num_renegotiations;
  uint32_t total_renegotiations;
  int send_connection_binding;
  unsigned char* ciphers_raw;
  size_t ciphers_rawlen;
  // What a client must not offer, and the enabled version range of the handshake.
  uint32_t disabled_mkey_mask;
  uint32_t disabled_auth_mask;
  int min_ver;
  int max_ver;
  // The handshake driver and the record layer: the announced size of the message being read,
  // a ChangeCipherSpec seen, the alert to dispatch, the last fatal alert received, the
  // application-data read marker and the renegotiation request.
  size_t message_size;
  int change_cipher_spec;
  int alert_dispatch;
  unsigned char send_alert[2];
  int fatal_alert;
  int in_read_app_data;
  int renegotiate;
  // Key schedules: the randoms, the transcript, the pending suite's implementations, the key
  // block and the lengths of the Finished values sent and received.
  unsigned char client_random[32];
  unsigned char server_random[32];
  BIO* handshake_buffer;
  EVP_MD_CTX* handshake_dgst;
  const EVP_CIPHER* new_sym_enc;
  const EVP_MD* new_hash;
  int new_mac_pkey_type;
  size_t new_mac_secret_size;
  SSL_COMP* new_compression;
  unsigned char* key_block;
  size_t key_block_length;
  // The PRF context keyed with the session's master secret by the key block's derivation, kept
  // with the key block for the handshake's later derivations over it (the Finished values), and
  // the digest and session it was set for.
  EVP_KDF_CTX* prf_kctx;
  const EVP_MD* prf_md;
  const SSL_SESSION* prf_session;
  size_t finish_md_len;
  size_t peer_finish_md_len;
  // shared handshake state: the key-share keys of a TLS 1.3 handshake (this side's and the
  // peer's) and whether the server accepted next protocol negotiation.
  EVP_PKEY* tmp_key;
  EVP_PKEY* peer_tmp_key;
  int npn_accepted;
  // Shared handshake messages: our Finished and the one expected from the peer, the transcript
  // hash a received CertificateVerify is checked against.
  unsigned char finish_md[64];
  unsigned char peer_finish_md[64];
  unsigned char cert_verify_hash[64];
  size_t cert_verify_hash_len;
  // A TLS 1.3 client's handshake write keys, put off after the server's hello until its
  // second flight (early data or the middlebox option), are still to be installed.
  int hs_write_keys_owed;
  // shared handshake state: the ALPN list a client proposed (a server's copy).
  unsigned char* alpn_proposed;
  size_t alpn_proposed_len;
  int message_type;
  // shared handshake state: a client was asked for a certificate, a server asked for one.
  int cert_req;
  int cert_request;
};

// The handshake state machine's place in the connection: the core reads whether a handshake
// is under way or has not begun; the state machine fills the rest.
struct ssl_statem_st {
  int state;       // the message flow; 0 before any handshake
  int hand_state;  // the handshake state; 0 before any message
  int in_init;
  int request_state;
  // The driver's sub-states and pending work, its nesting count and the hand-over flags.
  int write_state;
  int write_work;
  int read_state;
  int read_work;
  int read_first_init;
  int in_handshake;
  int cleanup_handshake;
  unsigned no_cert_verify;
  int use_timer;
};
using TSRL_STATEM = ssl_statem_st;

// The record layer's place in the connection: the settings the core copies in and out.
struct record_layer_st {
  int read_ahead;
  size_t default_read_buf_len;
  ssl_record_padding_cb record_padding_cb;
  void* record_padding_arg;
  size_t block_padding;
  size_t hs_padding;
  // The two record layers, the records taken from the read one, and the pending write.
  ssl_connection_st* s;
  const TSRL_RECORD_METHOD* custom_rlmethod;
  void* rlarg;
  const TSRL_RECORD_METHOD* rrlmethod;
  const TSRL_RECORD_METHOD* wrlmethod;
  TSRL_RECORD_LAYER* rrl;
  TSRL_RECORD_LAYER* wrl;
  BIO* rrlnext;
  size_t wnum;
  unsigned char handshake_fragment[4];
  size_t handshake_fragment_len;
  size_t wpend_tot;
  uint8_t wpend_type;
  const unsigned char* wpend_buf;
  unsigned alert_count;
  void* d;
  size_t num_recs;
  size_t curr_rec;
  // The records taken in one batch: the connection's own one, or an array of tlsrecs_cap
  // when a batch holds more (pipelines).
  RLAYER_RECORD* tlsrecs;
  size_t tlsrecs_cap;
  RLAYER_RECORD tlsrec_own[1];
};

// The rows of the built-in hello-extension table.
inline constexpr size_t kTlsBuiltinExtensionCount = 29;

// Extension state of a connection.
struct ssl_connection_ext {
  void (*debug_cb)(SSL* s, int client_server, int type, const unsigned char* data, int len,
                   void* arg);
  void* debug_arg;
  char* hostname;
  int status_type;
  TESSREL_STACK* ocsp_ids;
  TESSREL_STACK* ocsp_exts;
  unsigned char* ocsp_resp;
  size_t ocsp_resp_len;
  int ticket_expected;
  int status_expected;
  unsigned char* ecpointformats;
  size_t ecpointformats_len;
  uint16_t* supportedgroups;
  size_t supportedgroups_len;
  unsigned char* peer_ecpointformats;
  size_t peer_ecpointformats_len;
  uint16_t* peer_supportedgroups;
  size_t peer_supportedgroups_len;
  unsigned char* alpn;
  size_t alpn_len;
  unsigned char* npn;
  size_t npn_len;
  int early_data;
  int early_data_ok;
  unsigned char* tls13_cookie;
  size_t tls13_cookie_len;
  int cookieok;
  uint8_t max_fragment_len_mode;
  int extra_tickets_expected;
  int compress_certificate_sent;
  // The peer's certificate-compression algorithms in its order of preference (0: none).
  int compress_certificate_from_peer[4];
  // The client's session ticket and the application's ticket and session-secret callbacks.
  TLS_SESSION_TICKET_EXT* session_ticket;
  tls_session_ticket_ext_cb_fn session_ticket_cb;
  void* session_ticket_cb_arg;
  tls_session_secret_cb_fn session_secret_cb;
  void* session_secret_cb_arg;
  // shared handshake state: what this side requested in its hello (one flag byte per built-in
  // extension), what a client offered, and the SCT list a server sent in its extension.
  uint8_t ext_request_flags[kTlsBuiltinExtensionCount];
  int alpn_offered;
  int client_cert_type_offer;
  int server_cert_type_offer;
  size_t psk_identities_sent;
  int psk_modes;
  int pha_state;
  uint32_t early_data_limit;
  unsigned char* scts;
  uint16_t scts_len;
  // shared handshake state: the server acknowledged the client's host name (1), or not (0).
  int servername_done;
  // The index of the pre_shared_key identity a server accepted.
  size_t tick_identity;
  // The session a server would resume is a single-use ticket it has yet to take from the cache.
  int take_ticket;
};

// A TLS or DTLS connection: the header, then its own fields.
struct ssl_connection_st {
  SSL ssl;
  int version;
  BIO* rbio;
  BIO* wbio;
  BIO* bbio;
  int rwstate;
  int (*handshake_func)(SSL* s);
  int server;
  int new_session;
  int quiet_shutdown;
  int shutdown;
  int early_data_state;
  BUF_MEM* init_buf;
  size_t ssl_pkey_num;
  ssl3_state_st s3;
  ssl_statem_st statem;
  ssl_msg_cb msg_callback;
  void* msg_callback_arg;
  int hit;
  X509_VERIFY_PARAM* param;
  SSL_DANE dane;
  TESSREL_STACK* peer_ciphers;
  TESSREL_STACK* cipher_list;
  TESSREL_STACK* cipher_list_by_id;
  TESSREL_STACK* tls13_ciphersuites;
  cert_st* cert;
  int hello_retry_request;
  size_t sid_ctx_length;
  unsigned char sid_ctx[kSslMaxSidCtxLength];
  SSL_SESSION* session;
  SSL_SESSION* psksession;
  unsigned char* psksession_id;
  size_t psksession_id_len;
  // A server's single-use ticket its first ClientHello took: the second one, after a
  // HelloRetryRequest, may resume it.
  SSL_SESSION* retry_ticket;
  ssl_gen_session_id_cb generate_session_id;
  uint32_t verify_mode;
  ssl_verify_cb verify_callback;
  ssl_info_cb info_callback;
  int error;
  ssl_psk_client_cb psk_client_callback;
  ssl_psk_server_cb psk_server_callback;
  ssl_psk_find_session_cb psk_find_session_cb;
  ssl_psk_use_session_cb psk_use_session_cb;
  TESSREL_STACK* verified_chain;  // of X509
  long verify_result;
  TESSREL_STACK* ca_names;         // of X509_NAME
  TESSREL_STACK* client_ca_names;  // of X509_NAME
  uint64_t options;
  uint32_t mode;
  int min_proto_version;
  int max_proto_version;
  size_t max_cert_list;
  int first_packet;
  int client_version;
  size_t split_send_fragment;
  size_t max_send_fragment;
  size_t max_pipelines;
  ssl_connection_ext ext;
  clienthello_msg_st* clienthello;
  TESSREL_STACK* scts;
  SSL_CTX* session_ctx;
  TESSREL_STACK* srtp_profiles;
  int renegotiate;
  int key_update;
  int pha_enabled;
  unsigned char* pha_context;
  size_t pha_context_len;
  EVP_MD_CTX* pha_dgst;
  ssl_not_resumable_cb not_resumable_session_cb;
  record_layer_st rlayer;
  pem_password_cb* default_passwd_callback;
  void* default_passwd_callback_userdata;
  async_job_st* job;
  async_wait_ctx_st* waitctx;
  size_t asyncrw;
  uint32_t max_early_data;
  uint32_t recv_max_early_data;
  size_t num_tickets;
  size_t sent_tickets;
  ssl_allow_early_data_cb allow_early_data_cb;
  void* allow_early_data_cb_data;
  ssl_async_cb async_cb;
  void* async_cb_arg;
  const struct sigalg_lookup_st** shared_sigalgs;
  size_t shared_sigalgslen;
  unsigned char* client_cert_type;
  size_t client_cert_type_len;
  unsigned char* server_cert_type;
  size_t server_cert_type_len;
  ssl_ct_validation_cb ct_validation_callback;
  void* ct_validation_callback_arg;
  // Certificates: the negotiated certificate types of each side (0 X.509, 2 raw public key).
  int ext_client_cert_type;
  int ext_server_cert_type;
  // The SRP parameters, copied from the context's.
  SRP_CTX srp_ctx;
  // A client's handshake time stamps: starting to write its ClientHello, and having read
  // the server's first flight.
  TSRL_TIME ts_msg_write;
  TSRL_TIME ts_msg_read;
  // The handshake message being read or written: its body in init_buf and the bytes so far;
  // and the early data counted so far.
  void* init_msg;
  size_t init_num;
  uint32_t early_data_count;
  // Key schedules: the encrypt-then-MAC choice, the record MAC flags and the TLS 1.3 secrets
  // (the first hash-length bytes of each are used).
  int use_etm;
  uint32_t mac_flags;
  unsigned char early_secret[EVP_MAX_MD_SIZE];
  unsigned char handshake_secret[EVP_MAX_MD_SIZE];
  unsigned char master_secret[EVP_MAX_MD_SIZE];
  unsigned char resumption_master_secret[EVP_MAX_MD_SIZE];
  unsigned char client_finished_secret[EVP_MAX_MD_SIZE];
  unsigned char server_finished_secret[EVP_MAX_MD_SIZE];
  unsigned char server_finished_hash[EVP_MAX_MD_SIZE];
  unsigned char handshake_traffic_hash[EVP_MAX_MD_SIZE];
  unsigned char client_app_traffic_secret[EVP_MAX_MD_SIZE];
  unsigned char server_app_traffic_secret[EVP_MAX_MD_SIZE];
  unsigned char exporter_master_secret[EVP_MAX_MD_SIZE];
  unsigned char early_exporter_master_secret[EVP_MAX_MD_SIZE];
  // server handshake state
  int client_cert_requested;    // a CertificateRequest was built in this handshake
  uint32_t cert_requests_sent;  // CertificateRequests sent on the connection
  // shared handshake state
  // The connection flags (0x10 no client CertificateVerify, 0x2000 the TLS part of a QUIC
  // connection).
  uint32_t conn_flags;
  // The DTLS cookie of a HelloVerifyRequest, repeated in the next ClientHello.
  unsigned char dtls_cookie[255];
  size_t dtls_cookie_len;
  // The client's ClientHello marks it as the Safari browser (ECDHE-ECDSA only as a last resort).
  int safari_client;
  // The peer's SCTs of this handshake were gathered into scts.
  int scts_parsed;
  // Shared handshake messages: where in init_buf the bytes still to write start.
  size_t init_off;
  // Server session tickets: the nonce of the next TLS 1.3 ticket (it only grows).
  uint64_t ticket_nonce_counter;
  // shared handshake state: the session id of the ClientHello a TLS 1.3 server echoes.
  unsigned char tmp_session_id[SSL_MAX_SSL_SESSION_ID_LENGTH];
  size_t tmp_session_id_len;
  // DTLS: the connection's DTLS state (null on TLS) and the SRTP profile the handshake chose.
  struct dtls1_state_st* d1;
  const SRTP_PROTECTION_PROFILE* srtp_profile;
};
using SSL_CONNECTION = ssl_connection_st;

// The start of a QUIC connection object: the header, then its internal TLS connection.
struct tsrl_quic_conn_head {
  SSL ssl;
  SSL* tls;
};

// The connection behind an object: type 0 is one; a QUIC connection (type 1) gives its internal
// TLS connection; a QUIC stream has none.
inline SSL_CONNECTION* tsrl_ssl_connection(SSL* s) {
  if (s == nullptr) return nullptr;
  if (s->type == kSslTypeTls) return reinterpret_cast<SSL_CONNECTION*>(s);
  if (s->type == kSslTypeQuicConnection) {
    SSL* tls = reinterpret_cast<tsrl_quic_conn_head*>(s)->tls;
    if (tls == nullptr || tls->type != kSslTypeTls) return nullptr;
    return reinterpret_cast<SSL_CONNECTION*>(tls);
  }
  return nullptr;
}
inline const SSL_CONNECTION* tsrl_ssl_connection(const SSL* s) {
  return tsrl_ssl_connection(const_cast<SSL*>(s));
}
// The TLS-only lookup: type 0 gives the connection, any other object none.
inline SSL_CONNECTION* tsrl_ssl_connection_tls_only(SSL* s) {
  if (s == nullptr || s->type != kSslTypeTls) return nullptr;
  return reinterpret_cast<SSL_CONNECTION*>(s);
}
inline const SSL_CONNECTION* tsrl_ssl_connection_tls_only(const SSL* s) {
  return tsrl_ssl_connection_tls_only(const_cast<SSL*>(s));
}
inline SSL* tsrl_ssl_of(SSL_CONNECTION* sc) { return &sc->ssl; }

// The method is DTLS: its key-schedule table carries the DTLS flag.
inline bool tsrl_ssl_method_is_dtls(const SSL_METHOD* m) {
  return m != nullptr && m->ssl3_enc != nullptr && (m->ssl3_enc->enc_flags & kSslEncFlagDtls);
}
// The object is a QUIC connection or stream.
inline bool tsrl_ssl_is_quic_object(const SSL* s) {
  return s != nullptr && (s->type == kSslTypeQuicConnection || s->type == kSslTypeQuicStream);
}
// The information callback in force: the connection's, else its context's.
inline ssl_info_cb tsrl_ssl_info_callback(const SSL_CONNECTION* s) {
  return s->info_callback != nullptr ? s->info_callback : s->ssl.ctx->info_callback;
}
// The connection speaks TLS 1.3: not DTLS, a version above TLS 1.2 and not version-flexible.
inline bool tsrl_ssl_connection_is_tls13(const SSL_CONNECTION* sc) {
  const SSL_METHOD* m = sc->ssl.method;
  return !tsrl_ssl_method_is_dtls(m) && m->version >= TLS1_3_VERSION &&
         m->version != TLS_ANY_VERSION;
}

// Fills the header of a freshly zero-allocated object: one reference, the lock, the class-0
// application data, a counted reference on the context and the method as default and current.
[[nodiscard]] int tsrl_ssl_init(SSL* ssl, SSL_CTX* ctx, const SSL_METHOD* method, uint32_t type);

// The operations every TLS and DTLS method shares.
SSL* tsrl_ssl_connection_new(SSL_CTX* ctx);
SSL* tsrl_ssl_connection_new_int(SSL_CTX* ctx, const SSL_METHOD* method);
void tsrl_ssl_connection_free(SSL* s);
int tsrl_ssl_connection_reset(SSL* s);

// The fillers of operations a table does not offer.
int ssl_undefined_function(SSL* s);
int ssl_undefined_void_function();

// The default session lifetime of the TLS and DTLS methods.
TSRL_TIME tls1_default_timeout();
TSRL_TIME dtls1_default_timeout();

// The connection's handshake has begun or not (the state machine's flags).
inline bool tsrl_ssl_in_init(const SSL_CONNECTION* sc) { return sc->statem.in_init != 0; }
inline bool tsrl_ssl_in_before(const SSL_CONNECTION* sc) {
  return sc->statem.hand_state == 0 && sc->statem.state == 0;
}
// Puts the state machine back before its first message.
void tsrl_statem_clear(SSL_CONNECTION* sc);

// The built-in version-specific tables the handshake switches to.
const SSL_METHOD* tlsv1_server_method();
const SSL_METHOD* tlsv1_client_method();
const SSL_METHOD* tlsv1_1_server_method();
const SSL_METHOD* tlsv1_1_client_method();
const SSL_METHOD* tlsv1_2_server_method();
const SSL_METHOD* tlsv1_2_client_method();
const SSL_METHOD* tlsv1_3_server_method();
const SSL_METHOD* tlsv1_3_client_method();
const SSL_METHOD* dtlsv1_server_method();
const SSL_METHOD* dtlsv1_client_method();
const SSL_METHOD* dtlsv1_2_server_method();
const SSL_METHOD* dtlsv1_2_client_method();
const SSL_METHOD* dtls_bad_ver_client_method();

// The version-bound rules of the control commands: a pair of bounds may not mix TLS and DTLS
// values, and the TLS range starts at SSL 3.0; a bound is stored only on a version-flexible
// method of its family (elsewhere accepted and ignored). The values are the controls' whole
// argument, so that one with bits above an int's is no version.
[[nodiscard]] int ssl_check_version_pair(long min, long max);
[[nodiscard]] int ssl_set_version_bound(int method_version, long version, int* bound);

// Replaces a certificate-type list with a copy of the given one: null with length 0 clears;
// otherwise X.509 (0) and raw public key (2), each at most once. A refusal keeps the old list.
[[nodiscard]] int ssl_set1_cert_types(unsigned char** list, size_t* list_len,
                                      const unsigned char* val, size_t len);

// The handshake write buffer of a connection (pushed when a handshake starts, popped when it
// ends or the connection is cleared), and the effective send sizes: the largest plaintext
// record and the size writes are split into.
[[nodiscard]] int ssl_init_wbio_buffer(SSL_CONNECTION* s);
int ssl_free_wbio_buffer(SSL_CONNECTION* s);
size_t ssl_get_max_send_fragment(const SSL_CONNECTION* s);
size_t ssl_get_split_send_fragment(const SSL_CONNECTION* s);

// Forgets the peer's SCTs, received and gathered, so that a handshake sees only its own.
void ssl_ct_reset(SSL_CONNECTION* s);

// The connection's reads and writes with the method's raw result (positive, 0 or negative for
// SSL_get_error), for the "ssl" filter.
int ssl_read_internal(SSL* s, void* buf, size_t num, size_t* readbytes);
int ssl_write_internal(SSL* s, const void* buf, size_t num, uint64_t flags, size_t* written);

// Checks a TLSA record, decodes what its usage keeps and files it in the order verification
// tries the records: 1 added, 0 refused, -1 DANE not enabled or an internal failure. A
// SubjectPublicKeyInfo decodes in the connection context's library context.
[[nodiscard]] int dane_tlsa_add(const SSL_CTX* ctx, SSL_DANE* dane, uint8_t usage, uint8_t selector,
                                uint8_t mtype, const unsigned char* data, size_t dlen);
