// The built-in protocol method tables and the fillers of the operations a table does not offer.
// Every TLS table shares its operations but the role's handshake entry and the key schedule;
// the DTLS tables likewise. Operations whose owners (the DTLS record layer, key schedules,
// control commands) are not part of the library yet stay null, and the generic layer treats a
// null slot as not available.
#include "internal/err_raise.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"

namespace {

// The key-schedule tables: labels and family flags. Their operations come with the key
// schedules.
constexpr char kClientFinished[] = "client finished";
constexpr char kServerFinished[] = "server finished";
constexpr size_t kFinishedLabelLen = sizeof(kClientFinished) - 1;

constexpr ssl3_enc_method enc_table(uint32_t flags) {
  ssl3_enc_method e{};
  e.client_finished_label = kClientFinished;
  e.client_finished_label_len = kFinishedLabelLen;
  e.server_finished_label = kServerFinished;
  e.server_finished_label_len = kFinishedLabelLen;
  e.enc_flags = flags;
  // The handshake header and write of the TLS tables; DTLS frames its messages itself.
  if (!(flags & kSslEncFlagDtls)) {
    e.set_handshake_header = ssl3_set_handshake_header;
    e.do_write = ssl3_handshake_write;
  }
  return e;
}

constexpr ssl3_enc_method kTlsv1Enc = enc_table(0);
constexpr ssl3_enc_method kTlsv1_1Enc = enc_table(0);
constexpr ssl3_enc_method kTlsv1_2Enc =
    enc_table(kSslEncFlagSigalgs | kSslEncFlagSha256Prf | kSslEncFlagTls12Ciphers);
constexpr ssl3_enc_method kTlsv1_3Enc = enc_table(kSslEncFlagSigalgs | kSslEncFlagSha256Prf);
constexpr ssl3_enc_method kDtlsv1Enc = enc_table(kSslEncFlagDtls);
constexpr ssl3_enc_method kDtlsv1_2Enc = enc_table(kSslEncFlagSigalgs | kSslEncFlagSha256Prf |
                                                   kSslEncFlagDtls | kSslEncFlagTls12Ciphers);

enum class Role { kBoth, kServer, kClient };

// The operations of a TLS or DTLS table for one version, role and key schedule.
constexpr SSL_METHOD method_table(int version, unsigned flags, uint64_t mask, Role role,
                                  const ssl3_enc_method* enc, bool dtls) {
  SSL_METHOD m{};
  m.version = version;
  m.flags = flags;
  m.mask = mask;
  m.ssl_new = tsrl_ssl_connection_new;
  m.ssl_free = tsrl_ssl_connection_free;
  m.ssl_reset = tsrl_ssl_connection_reset;
  // The handshake of the state machine fills the role's entry; the other role has the filler.
  m.ssl_accept = role == Role::kClient ? ssl_undefined_function : tsrl_statem_accept;
  m.ssl_connect = role == Role::kServer ? ssl_undefined_function : tsrl_statem_connect;
  // Application data, shutdown, renegotiation, alerts and callbacks of every TLS and DTLS
  // table.
  m.ssl_read = ssl3_read;
  m.ssl_peek = ssl3_peek;
  m.ssl_write = ssl3_write;
  m.ssl_shutdown = ssl3_shutdown;
  m.ssl_renegotiate = ssl3_renegotiate;
  m.ssl_renegotiate_check = ssl3_renegotiate_check;
  m.ssl_dispatch_alert = ssl3_dispatch_alert;
  m.ssl_callback_ctrl = ssl3_callback_ctrl;
  m.ssl_ctx_callback_ctrl = ssl3_ctx_callback_ctrl;
  // Records of the TLS tables; DTLS has a record layer of its own.
  if (!dtls) {
    m.ssl_read_bytes = ssl3_read_bytes;
    m.ssl_write_bytes = ssl3_write_bytes;
    m.ssl_pending = tls_pending;
  }
  m.get_cipher_by_char = ssl3_get_cipher_by_char;
  m.put_cipher_by_char = ssl3_put_cipher_by_char;
  m.num_ciphers = ssl3_num_ciphers;
  m.get_cipher = ssl3_get_cipher;
  m.get_timeout = dtls ? dtls1_default_timeout : tls1_default_timeout;
  m.ssl3_enc = enc;
  m.ssl_version_query = ssl_undefined_void_function;
  return m;
}

// Suite B refuses the tables of the versions before TLS 1.2.
constexpr unsigned kNotSuiteB = 2;

constexpr SSL_METHOD kTlsMethod =
    method_table(TLS_ANY_VERSION, 0, 0, Role::kBoth, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsServerMethod =
    method_table(TLS_ANY_VERSION, 0, 0, Role::kServer, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsClientMethod =
    method_table(TLS_ANY_VERSION, 0, 0, Role::kClient, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsv1Method =
    method_table(TLS1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1, Role::kBoth, &kTlsv1Enc, false);
constexpr SSL_METHOD kTlsv1ServerMethod =
    method_table(TLS1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1, Role::kServer, &kTlsv1Enc, false);
constexpr SSL_METHOD kTlsv1ClientMethod =
    method_table(TLS1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1, Role::kClient, &kTlsv1Enc, false);
constexpr SSL_METHOD kTlsv1_1ServerMethod =
    method_table(TLS1_1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1_1, Role::kServer, &kTlsv1_1Enc, false);
constexpr SSL_METHOD kTlsv1_1ClientMethod =
    method_table(TLS1_1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1_1, Role::kClient, &kTlsv1_1Enc, false);
constexpr SSL_METHOD kTlsv1_2ServerMethod =
    method_table(TLS1_2_VERSION, 0, SSL_OP_NO_TLSv1_2, Role::kServer, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsv1_2ClientMethod =
    method_table(TLS1_2_VERSION, 0, SSL_OP_NO_TLSv1_2, Role::kClient, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsv1_3ServerMethod =
    method_table(TLS1_3_VERSION, 0, SSL_OP_NO_TLSv1_3, Role::kServer, &kTlsv1_3Enc, false);
constexpr SSL_METHOD kTlsv1_3ClientMethod =
    method_table(TLS1_3_VERSION, 0, SSL_OP_NO_TLSv1_3, Role::kClient, &kTlsv1_3Enc, false);

constexpr SSL_METHOD kDtlsMethod =
    method_table(DTLS_ANY_VERSION, 0, 0, Role::kBoth, &kDtlsv1_2Enc, true);
constexpr SSL_METHOD kDtlsServerMethod =
    method_table(DTLS_ANY_VERSION, 0, 0, Role::kServer, &kDtlsv1_2Enc, true);
constexpr SSL_METHOD kDtlsClientMethod =
    method_table(DTLS_ANY_VERSION, 0, 0, Role::kClient, &kDtlsv1_2Enc, true);
// DTLS 1.0 and 1.2 are disabled by the option bits of TLS 1.0 and TLS 1.2.
constexpr SSL_METHOD kDtlsv1ServerMethod =
    method_table(DTLS1_VERSION, kNotSuiteB, SSL_OP_NO_DTLSv1, Role::kServer, &kDtlsv1Enc, true);
constexpr SSL_METHOD kDtlsv1ClientMethod =
    method_table(DTLS1_VERSION, kNotSuiteB, SSL_OP_NO_DTLSv1, Role::kClient, &kDtlsv1Enc, true);
constexpr SSL_METHOD kDtlsv1_2ServerMethod =
    method_table(DTLS1_2_VERSION, 0, SSL_OP_NO_DTLSv1_2, Role::kServer, &kDtlsv1_2Enc, true);
constexpr SSL_METHOD kDtlsv1_2ClientMethod =
    method_table(DTLS1_2_VERSION, 0, SSL_OP_NO_DTLSv1_2, Role::kClient, &kDtlsv1_2Enc, true);
constexpr SSL_METHOD kDtlsBadVerClientMethod =
    method_table(DTLS1_BAD_VER, kNotSuiteB, SSL_OP_NO_DTLSv1, Role::kClient, &kDtlsv1Enc, true);

}  // namespace

int ssl_undefined_function(SSL*) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

int ssl_undefined_void_function() {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

// RFC 5246 leaves the lifetime to the implementation: two hours, for TLS and DTLS alike.
TSRL_TIME tls1_default_timeout() { return tsrl_ssl_seconds(7200); }
TSRL_TIME dtls1_default_timeout() { return tsrl_ssl_seconds(7200); }

const SSL_METHOD* tlsv1_server_method() { return &kTlsv1ServerMethod; }
const SSL_METHOD* tlsv1_client_method() { return &kTlsv1ClientMethod; }
const SSL_METHOD* tlsv1_1_server_method() { return &kTlsv1_1ServerMethod; }
const SSL_METHOD* tlsv1_1_client_method() { return &kTlsv1_1ClientMethod; }
const SSL_METHOD* tlsv1_2_server_method() { return &kTlsv1_2ServerMethod; }
const SSL_METHOD* tlsv1_2_client_method() { return &kTlsv1_2ClientMethod; }
const SSL_METHOD* tlsv1_3_server_method() { return &kTlsv1_3ServerMethod; }
const SSL_METHOD* tlsv1_3_client_method() { return &kTlsv1_3ClientMethod; }
const SSL_METHOD* dtlsv1_server_method() { return &kDtlsv1ServerMethod; }
const SSL_METHOD* dtlsv1_client_method() { return &kDtlsv1ClientMethod; }
const SSL_METHOD* dtlsv1_2_server_method() { return &kDtlsv1_2ServerMethod; }
const SSL_METHOD* dtlsv1_2_client_method() { return &kDtlsv1_2ClientMethod; }
const SSL_METHOD* dtls_bad_ver_client_method() { return &kDtlsBadVerClientMethod; }

extern "C" {

const SSL_METHOD* TLS_method() { return &kTlsMethod; }
const SSL_METHOD* TLS_server_method() { return &kTlsServerMethod; }
const SSL_METHOD* TLS_client_method() { return &kTlsClientMethod; }
const SSL_METHOD* TLSv1_method() { return &kTlsv1Method; }
const SSL_METHOD* TLSv1_server_method() { return &kTlsv1ServerMethod; }
const SSL_METHOD* TLSv1_client_method() { return &kTlsv1ClientMethod; }
const SSL_METHOD* DTLS_method() { return &kDtlsMethod; }
const SSL_METHOD* DTLS_server_method() { return &kDtlsServerMethod; }
const SSL_METHOD* DTLS_client_method() { return &kDtlsClientMethod; }

}  // extern "C"
