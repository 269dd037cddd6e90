// The key schedules of every protocol version: the operations the key-schedule tables point
// to, the TLS 1.3 secret derivations the handshake calls directly, the handshake transcript
// and the key-log lines; and the calls they make into the state machine and record layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/ssl.h"

// Sizes of the handshake values.
inline constexpr size_t kSsl3RandomSize = 32;
inline constexpr size_t kSsl3MasterSecretSize = 48;
inline constexpr size_t kTls1FinishMacLength = 12;
inline constexpr size_t kTls13MaxLabelLength = 249;

// The which-bits of change_cipher_state.
inline constexpr int kSslCcsRead = 0x001;
inline constexpr int kSslCcsWrite = 0x002;
inline constexpr int kSslCcsClient = 0x010;
inline constexpr int kSslCcsServer = 0x020;
inline constexpr int kSslCcsEarly = 0x040;
inline constexpr int kSslCcsHandshake = 0x080;
inline constexpr int kSslCcsApplication = 0x100;
inline constexpr int kSslCcsClientWrite = kSslCcsClient | kSslCcsWrite;
inline constexpr int kSslCcsServerRead = kSslCcsServer | kSslCcsRead;
inline constexpr int kSslCcsClientRead = kSslCcsClient | kSslCcsRead;
inline constexpr int kSslCcsServerWrite = kSslCcsServer | kSslCcsWrite;

// Handshake flags of the encrypt-then-MAC choice per direction, and the record MAC flags.
inline constexpr uint64_t kTls1FlagsEtmRead = 0x100;
inline constexpr uint64_t kTls1FlagsEtmWrite = 0x400;
inline constexpr uint32_t kSslMacFlagReadStream = 0x1;
inline constexpr uint32_t kSslMacFlagWriteStream = 0x2;
inline constexpr uint32_t kSslMacFlagReadTlstree = 0x4;
inline constexpr uint32_t kSslMacFlagWriteTlstree = 0x8;

// Protection levels of a record layer.
inline constexpr int kRlayerLevelEarly = 1;
inline constexpr int kRlayerLevelHandshake = 2;
inline constexpr int kRlayerLevelApplication = 3;

// Alert descriptions the key schedules raise or map.
inline constexpr int kTlsAlertHandshakeFailure = 40;
inline constexpr int kTlsAlertInternalError = 80;

// The key-schedule tables without a method of their own here: SSL 3.0, and the table of the
// QUIC methods, whose every operation is the undefined-function filler.
const ssl3_enc_method* ssl3_enc_method_sslv3();
const ssl3_enc_method* ssl3_enc_method_undefined();
// The same table, for method tables that are constant data.
extern const ssl3_enc_method ssl3_undef_enc_method;

// ---- TLS 1.0 to 1.2 ----
[[nodiscard]] int tls1_PRF(SSL_CONNECTION* s, const void* seed1, size_t seed1_len,
                           const void* seed2, size_t seed2_len, const void* seed3, size_t seed3_len,
                           const void* seed4, size_t seed4_len, const void* seed5, size_t seed5_len,
                           const unsigned char* sec, size_t slen, unsigned char* out, size_t olen,
                           int fatal);
// Frees the PRF context the key block's derivation kept keyed with the master secret.
void tls1_drop_kept_prf(SSL_CONNECTION* s);
int tls1_generate_master_secret(SSL_CONNECTION* s, unsigned char* out, unsigned char* p, size_t len,
                                size_t* secret_size);
int tls1_setup_key_block(SSL_CONNECTION* s);
int tls1_change_cipher_state(SSL_CONNECTION* s, int which);
size_t tls1_final_finish_mac(SSL_CONNECTION* s, const char* str, size_t slen, unsigned char* out);
int tls1_export_keying_material(SSL_CONNECTION* s, unsigned char* out, size_t olen,
                                const char* label, size_t llen, const unsigned char* context,
                                size_t contextlen, int use_context);
int tls1_alert_code(int code);

// One direction's slice of the key block, and the record protection it is installed with.
struct Tls1DirectionKeys {
  const unsigned char* mac_secret;
  size_t mac_secret_size;
  const unsigned char* key;
  size_t key_len;
  const unsigned char* iv;
  size_t iv_len;
  size_t tag_len;
};
// The key-block slice of a change (client parts for client write and server read) with its
// tag length: 1, or 0 after a fatal error when the pending cipher or key block do not fit.
[[nodiscard]] int tls1_direction_keys(SSL_CONNECTION* s, int which, Tls1DirectionKeys* out);

// ---- TLS 1.3 ----
[[nodiscard]] int tls13_hkdf_expand_ex(TSRL_LIB_CTX* libctx, const char* propq, const EVP_MD* md,
                                       const unsigned char* secret, const unsigned char* label,
                                       size_t labellen, const unsigned char* data, size_t datalen,
                                       unsigned char* out, size_t outlen, int raise_error);
[[nodiscard]] int tls13_hkdf_expand(SSL_CONNECTION* s, const EVP_MD* md,
                                    const unsigned char* secret, const unsigned char* label,
                                    size_t labellen, const unsigned char* data, size_t datalen,
                                    unsigned char* out, size_t outlen, int fatal);
[[nodiscard]] int tls13_derive_key(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                                   unsigned char* key, size_t keylen);
[[nodiscard]] int tls13_derive_iv(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                                  unsigned char* iv, size_t ivlen);
[[nodiscard]] int tls13_derive_finishedkey(SSL_CONNECTION* s, const EVP_MD* md,
                                           const unsigned char* secret, unsigned char* fin,
                                           size_t finlen);
// A PSK binder's key, HKDF-Expand-Label(early secret, label, hash, hash length), and its
// finished key, on one KDF context; 0 after a fatal alert.
[[nodiscard]] int tls13_derive_binder_keys(SSL_CONNECTION* s, const EVP_MD* md,
                                           const unsigned char* early_secret,
                                           const unsigned char* label, size_t labellen,
                                           const unsigned char* hash, size_t hashlen,
                                           unsigned char* binderkey, unsigned char* finishedkey);
[[nodiscard]] int tls13_generate_secret(SSL_CONNECTION* s, const EVP_MD* md,
                                        const unsigned char* prevsecret,
                                        const unsigned char* insecret, size_t insecretlen,
                                        unsigned char* outsecret);
[[nodiscard]] int tls13_generate_handshake_secret(SSL_CONNECTION* s, const unsigned char* insecret,
                                                  size_t insecretlen);
int tls13_generate_master_secret(SSL_CONNECTION* s, unsigned char* out, unsigned char* prev,
                                 size_t prevlen, size_t* secret_size);
int tls13_setup_key_block(SSL_CONNECTION* s);
int tls13_change_cipher_state(SSL_CONNECTION* s, int which);
[[nodiscard]] int tls13_update_key(SSL_CONNECTION* s, int sending);
size_t tls13_final_finish_mac(SSL_CONNECTION* s, const char* str, size_t slen, unsigned char* out);
int tls13_alert_code(int code);
int tls13_export_keying_material(SSL_CONNECTION* s, unsigned char* out, size_t olen,
                                 const char* label, size_t llen, const unsigned char* context,
                                 size_t contextlen, int use_context);
[[nodiscard]] int tls13_export_keying_material_early(SSL_CONNECTION* s, unsigned char* out,
                                                     size_t olen, const char* label, size_t llen,
                                                     const unsigned char* context,
                                                     size_t contextlen);
// A traffic secret of a stage with its key and IV. The IV goes to iv_intern (16 bytes) or, when
// longer, to an allocated block in *iv that the caller frees.
[[nodiscard]] int derive_secret_key_and_iv(SSL_CONNECTION* s, const EVP_MD* md,
                                           const EVP_CIPHER* ciph, int mac_type,
                                           const EVP_MD* mac_md, const unsigned char* insecret,
                                           const unsigned char* hash, const unsigned char* label,
                                           size_t labellen, unsigned char* secret,
                                           unsigned char* key, size_t* keylen, unsigned char** iv,
                                           size_t* ivlen, size_t* taglen);

// ---- Transcript and SSL 3.0 ----
[[nodiscard]] int ssl3_init_finished_mac(SSL_CONNECTION* s);
void ssl3_free_digest_list(SSL_CONNECTION* s);
[[nodiscard]] int ssl3_finish_mac(SSL_CONNECTION* s, const unsigned char* buf, size_t len);
[[nodiscard]] int ssl3_digest_cached_records(SSL_CONNECTION* s, int keep);
// The running transcript hash, the running digest left to continue: 1, or 0 after a fatal error.
[[nodiscard]] int ssl_handshake_hash(SSL_CONNECTION* s, unsigned char* out, size_t outlen,
                                     size_t* hashlen);
// The messages buffered in the transcript: their length (0 without a buffer) and start.
inline long ssl3_handshake_buffer_data(const SSL_CONNECTION* s, char** data) {
  if (s->s3.handshake_buffer == nullptr) return 0;
  return BIO_ctrl(s->s3.handshake_buffer, BIO_CTRL_INFO, 0, data);
}
void ssl3_cleanup_key_block(SSL_CONNECTION* s);
int ssl3_setup_key_block(SSL_CONNECTION* s);
int ssl3_generate_master_secret(SSL_CONNECTION* s, unsigned char* out, unsigned char* p, size_t len,
                                size_t* secret_size);
int ssl3_change_cipher_state(SSL_CONNECTION* s, int which);
size_t ssl3_final_finish_mac(SSL_CONNECTION* s, const char* sender, size_t len, unsigned char* p);
int ssl3_alert_code(int code);
[[nodiscard]] int ssl3_digest_master_key_set_params(const SSL_SESSION* session,
                                                    TSRL_PARAM params[]);

// Releases what the key schedules hold in a connection (transcript, key block, pending cipher
// and digest) and wipes its TLS 1.3 secrets: on free and clear of the connection.
void ssl_enc_release(SSL_CONNECTION* s);

// ---- Key-log lines ----
[[nodiscard]] int ssl_keylog_line(const char* label, SSL_CONNECTION* s, const unsigned char* p1,
                                  size_t len1, const unsigned char* p2, size_t len2);
[[nodiscard]] int ssl_log_secret(SSL_CONNECTION* s, const char* label, const unsigned char* secret,
                                 size_t secret_len);
[[nodiscard]] int ssl_log_rsa_client_key_exchange(SSL_CONNECTION* s,
                                                  const unsigned char* encrypted_premaster,
                                                  size_t encrypted_premaster_len,
                                                  const unsigned char* premaster,
                                                  size_t premaster_len);

// ---- What the key schedules call in the state machine and record layer ----
// A fatal error already recorded on the queue: the connection enters its error state and the
// alert (none for -1) is sent.
void tsrl_statem_send_fatal(SSL_CONNECTION* s, int al);
// The exporters may run (normal, and with the early secret).
int tsrl_statem_export_allowed(SSL_CONNECTION* s);
int tsrl_statem_export_early_allowed(SSL_CONNECTION* s);
// Builds and installs the record layer of one direction (0 read, 1 write) at a protection level.
[[nodiscard]] int ssl_set_new_record_layer(SSL_CONNECTION* s, int version, int direction, int level,
                                           unsigned char* secret, size_t secretlen,
                                           unsigned char* key, size_t keylen, unsigned char* iv,
                                           size_t ivlen, unsigned char* mackey, size_t mackeylen,
                                           const EVP_CIPHER* ciph, size_t taglen, int mactype,
                                           const EVP_MD* md, const SSL_COMP* comp,
                                           const EVP_MD* kdfdigest);
// Turns the write record layer's plaintext alerts on or off.
void ssl_set_record_plain_alerts(SSL_CONNECTION* s, int allow);
// The DTLS epoch advance of one direction (1 read, 2 write).
void tsrl_dtls_increment_epoch(SSL_CONNECTION* s, int rw);

// Records the reason (library 20) and fails the connection with the alert; yields 0.
#define TSRL_SSL_FATAL(s, al, reason) \
  (ERR_raise(ERR_LIB_SSL, (reason)), tsrl_statem_send_fatal((s), (al)), 0)
