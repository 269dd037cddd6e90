// The built-in protocol method tables and the fillers of the operations a table does not offer.
// Every TLS table shares its operations but the role's handshake entry and the key schedule;
// the DTLS tables likewise, with the DTLS record layer, connection state and controls.
#include "internal/err_raise.h"
#include "ssl/dtls_local.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"

namespace {

// The key-schedule tables of the TLS 1.0-1.2 and DTLS families and of TLS 1.3; the handshake
// framing slots belong to the state machine.
constexpr char kClientFinished[] = "client finished";
constexpr char kServerFinished[] = "server finished";
// sizeof counts the terminating zero, so this is 16 - 1 = 15. "server finished" also has 15
// characters, which is why one constant serves both labels; a label of another length would need
// its own.
constexpr size_t kFinishedLabelLen = sizeof(kClientFinished) - 1;

// Builds a key-schedule table for TLS 1.0 to 1.2 and for DTLS. The functions are the same for all
// of them; flags is stored for later queries, and its DTLS bit also selects the handshake framing
// here.
constexpr ssl3_enc_method enc_table(uint32_t flags) {
  ssl3_enc_method e{};
  e.setup_key_block = tls1_setup_key_block;
  e.generate_master_secret = tls1_generate_master_secret;
  e.change_cipher_state = tls1_change_cipher_state;
  e.final_finish_mac = tls1_final_finish_mac;
  e.client_finished_label = kClientFinished;
  e.client_finished_label_len = kFinishedLabelLen;
  e.server_finished_label = kServerFinished;
  e.server_finished_label_len = kFinishedLabelLen;
  e.alert_value = tls1_alert_code;
  e.export_keying_material = tls1_export_keying_material;
  e.enc_flags = flags;
  // The handshake header and write of the TLS tables; DTLS frames its messages itself.
  if (!(flags & kSslEncFlagDtls)) {
    e.set_handshake_header = ssl3_set_handshake_header;
    e.do_write = ssl3_handshake_write;
    e.close_construct_packet = tls_close_construct_packet;
  } else {
    // These three slots go together: the header that is opened, the close that completes it and
    // the write that sends it must come from one family, or the message would be framed in two
    // different ways.
    e.set_handshake_header = dtls1_set_handshake_header;
    e.close_construct_packet = dtls1_close_construct_packet;
    e.do_write = dtls1_handshake_write;
  }
  return e;
}

constexpr ssl3_enc_method tls13_enc_table() {
  ssl3_enc_method e = enc_table(kSslEncFlagSigalgs | kSslEncFlagSha256Prf);
  e.setup_key_block = tls13_setup_key_block;
  e.generate_master_secret = tls13_generate_master_secret;
  e.change_cipher_state = tls13_change_cipher_state;
  e.final_finish_mac = tls13_final_finish_mac;
  e.alert_value = tls13_alert_code;
  e.export_keying_material = tls13_export_keying_material;
  return e;
}

// The TLS 1.0 and 1.1 tables have equal contents but are separate objects, so a method of either
// version points to its own.
constexpr ssl3_enc_method kTlsv1Enc = enc_table(0);
constexpr ssl3_enc_method kTlsv1_1Enc = enc_table(0);
// TLS 1.2 adds signature algorithms, the SHA-256 PRF and the cipher suites that need 1.2. The DTLS
// 1.2 table below has the same three flags plus the DTLS one.
constexpr ssl3_enc_method kTlsv1_2Enc =
    enc_table(kSslEncFlagSigalgs | kSslEncFlagSha256Prf | kSslEncFlagTls12Ciphers);
constexpr ssl3_enc_method kTlsv1_3Enc = tls13_enc_table();
constexpr ssl3_enc_method kDtlsv1Enc = enc_table(kSslEncFlagDtls);
constexpr ssl3_enc_method kDtlsv1_2Enc = enc_table(kSslEncFlagSigalgs | kSslEncFlagSha256Prf |
                                                   kSslEncFlagDtls | kSslEncFlagTls12Ciphers);

// The fillers of a key-schedule table without a schedule (typed forms of the undefined function).
int enc_undefined_setup(SSL_CONNECTION*) {
  // Raises an error and returns 0, the failure value. Filling the slot this way turns a stray call
  // into a reported error instead of a jump through a null pointer.
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}
int enc_undefined_master(SSL_CONNECTION*, unsigned char*, unsigned char*, size_t, size_t*) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}
int enc_undefined_change(SSL_CONNECTION*, int) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}
// The result is a length here, so the 0 means that no finished value was produced.
size_t enc_undefined_finish(SSL_CONNECTION*, const char*, size_t, unsigned char*) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}
int enc_undefined_alert(int) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}
int enc_undefined_export(SSL_CONNECTION*, unsigned char*, size_t, const char*, size_t,
                         const unsigned char*, size_t, int) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

// SSL 3.0 has its own key derivation and marks the sender with "CLNT" or "SRVR", four bytes
// without the terminating zero. It defines no keying material exporter, so that slot gets the
// failing filler. The flags stay 0 through the empty initializer.
constexpr ssl3_enc_method sslv3_enc_table() {
  ssl3_enc_method e{};
  e.setup_key_block = ssl3_setup_key_block;
  e.generate_master_secret = ssl3_generate_master_secret;
  e.change_cipher_state = ssl3_change_cipher_state;
  e.final_finish_mac = ssl3_final_finish_mac;
  e.client_finished_label = "CLNT";
  e.client_finished_label_len = 4;
  e.server_finished_label = "SRVR";
  e.server_finished_label_len = 4;
  e.alert_value = ssl3_alert_code;
  e.export_keying_material = enc_undefined_export;
  return e;
}

// A table for when no key schedule is set: each function assigned here fails with an error. The
// labels stay null with length 0.
constexpr ssl3_enc_method undefined_enc_table() {
  ssl3_enc_method e{};
  e.setup_key_block = enc_undefined_setup;
  e.generate_master_secret = enc_undefined_master;
  e.change_cipher_state = enc_undefined_change;
  e.final_finish_mac = enc_undefined_finish;
  e.alert_value = enc_undefined_alert;
  e.export_keying_material = enc_undefined_export;
  return e;
}

constexpr ssl3_enc_method kSslv3Enc = sslv3_enc_table();

// Decides which of the two handshake entries of a method table work: kBoth keeps both, the others
// keep one.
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
  // Each test names only the opposite role. For kServer, ssl_accept is the state machine's and
  // ssl_connect the failing filler; for kBoth neither test holds, so both entries are real.
  m.ssl_connect = role == Role::kServer ? ssl_undefined_function : tsrl_statem_connect;
  // Application data, shutdown, renegotiation, alerts and callbacks of every TLS and DTLS
  // table.
  m.ssl_read = ssl3_read;
  // Both families share these read, peek and write entries; they differ in the byte-level slots
  // chosen further down.
  m.ssl_peek = ssl3_peek;
  m.ssl_write = ssl3_write;
  m.ssl_shutdown = dtls ? dtls1_shutdown : ssl3_shutdown;
  m.ssl_renegotiate = ssl3_renegotiate;
  m.ssl_renegotiate_check = ssl3_renegotiate_check;
  m.ssl_dispatch_alert = dtls ? dtls1_dispatch_alert : ssl3_dispatch_alert;
  m.ssl_callback_ctrl = ssl3_callback_ctrl;
  m.ssl_ctx_callback_ctrl = ssl3_ctx_callback_ctrl;
  // Records of the TLS tables; DTLS has a record layer of its own.
  if (!dtls) {
    // Init, clear and deinit work on the same per-connection state, so the three must be taken
    // from one family; mixing them would release or reset state that was never set up.
    m.ssl_init = tls1_new;
    m.ssl_clear = tls1_connection_clear;
    m.ssl_deinit = tls1_connection_deinit;
    m.ssl_read_bytes = ssl3_read_bytes;
    m.ssl_write_bytes = ssl3_write_bytes;
    m.ssl_pending = tls_pending;
  } else {
    // The DTLS state of the connection.
    m.ssl_init = dtls1_new;
    // The DTLS counterparts handle the dtls1_state_st of the connection, with its message queues,
    // MTU and retransmission timer.
    m.ssl_clear = dtls1_clear;
    m.ssl_deinit = dtls1_free;
    m.ssl_read_bytes = dtls1_read_bytes;
    m.ssl_write_bytes = dtls1_write_app_data_bytes;
    m.ssl_pending = tls_pending;
  }
  m.get_cipher_by_char = ssl3_get_cipher_by_char;
  m.put_cipher_by_char = ssl3_put_cipher_by_char;
  m.num_ciphers = ssl3_num_ciphers;
  m.get_cipher = ssl3_get_cipher;
  // The choice by family has no effect on the value at present, since both functions return two
  // hours; it lets one change without the other.
  m.get_timeout = dtls ? dtls1_default_timeout : tls1_default_timeout;
  // Only the pointer is stored, so enc must point to a table that lives as long as the method, as
  // the constants above do.
  m.ssl3_enc = enc;
  m.ssl_version_query = ssl_undefined_void_function;
  // Only the connection's controls differ for DTLS; those of the context are common to both
  // families.
  m.ssl_ctrl = dtls ? dtls1_ctrl : ssl3_ctrl;
  m.ssl_ctx_ctrl = ssl3_ctx_ctrl;
  m.ssl_callback_ctrl = ssl3_callback_ctrl;
  m.ssl_ctx_callback_ctrl = ssl3_ctx_callback_ctrl;
  return m;
}

// Suite B refuses the tables of the versions before TLS 1.2.
constexpr unsigned kNotSuiteB = 2;

// The version-flexible tables carry TLS_ANY_VERSION instead of a real version, and a mask of 0, so
// no single SSL_OP_NO_ option is tied to them. Their key schedule is that of TLS 1.2, not of TLS
// 1.3.
constexpr SSL_METHOD kTlsMethod =
    method_table(TLS_ANY_VERSION, 0, 0, Role::kBoth, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsServerMethod =
    method_table(TLS_ANY_VERSION, 0, 0, Role::kServer, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsClientMethod =
    method_table(TLS_ANY_VERSION, 0, 0, Role::kClient, &kTlsv1_2Enc, false);
// A fixed-version table carries the option bit that disables its version. TLS 1.0 is the only
// fixed version here with a table for both roles.
constexpr SSL_METHOD kTlsv1Method =
    method_table(TLS1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1, Role::kBoth, &kTlsv1Enc, false);
constexpr SSL_METHOD kTlsv1ServerMethod =
    method_table(TLS1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1, Role::kServer, &kTlsv1Enc, false);
constexpr SSL_METHOD kTlsv1ClientMethod =
    method_table(TLS1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1, Role::kClient, &kTlsv1Enc, false);
// TLS 1.1, like TLS 1.0, carries the Suite B refusal flag; from TLS 1.2 on the flags are 0.
constexpr SSL_METHOD kTlsv1_1ServerMethod =
    method_table(TLS1_1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1_1, Role::kServer, &kTlsv1_1Enc, false);
constexpr SSL_METHOD kTlsv1_1ClientMethod =
    method_table(TLS1_1_VERSION, kNotSuiteB, SSL_OP_NO_TLSv1_1, Role::kClient, &kTlsv1_1Enc, false);
constexpr SSL_METHOD kTlsv1_2ServerMethod =
    method_table(TLS1_2_VERSION, 0, SSL_OP_NO_TLSv1_2, Role::kServer, &kTlsv1_2Enc, false);
constexpr SSL_METHOD kTlsv1_2ClientMethod =
    method_table(TLS1_2_VERSION, 0, SSL_OP_NO_TLSv1_2, Role::kClient, &kTlsv1_2Enc, false);
// The two TLS 1.3 tables are the only ones that point to the TLS 1.3 key schedule.
constexpr SSL_METHOD kTlsv1_3ServerMethod =
    method_table(TLS1_3_VERSION, 0, SSL_OP_NO_TLSv1_3, Role::kServer, &kTlsv1_3Enc, false);
constexpr SSL_METHOD kTlsv1_3ClientMethod =
    method_table(TLS1_3_VERSION, 0, SSL_OP_NO_TLSv1_3, Role::kClient, &kTlsv1_3Enc, false);

// The last argument selects the DTLS operations, and it has to agree with a key schedule that has
// the DTLS flag, or records and handshake framing would come from different families.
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
// This version uses the key schedule and the option bit of DTLS 1.0, so SSL_OP_NO_DTLSv1 covers it
// as well. It exists for the client role only.
constexpr SSL_METHOD kDtlsBadVerClientMethod =
    method_table(DTLS1_BAD_VER, kNotSuiteB, SSL_OP_NO_DTLSv1, Role::kClient, &kDtlsv1Enc, true);

}  // namespace

// Stands in for the handshake entry of the role a table does not have: connecting with a server
// table ends here, with an error and 0.
int ssl_undefined_function(SSL*) {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

// The same filler for ssl_version_query, a slot whose functions take no argument.
int ssl_undefined_void_function() {
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

// RFC 5246 leaves the lifetime to the implementation: two hours, for TLS and DTLS alike.
TSRL_TIME tls1_default_timeout() { return tsrl_ssl_seconds(7200); }
// 7200 seconds are 2 * 60 * 60, so two hours.
TSRL_TIME dtls1_default_timeout() { return tsrl_ssl_seconds(7200); }

// Each getter returns the address of one constant table, the same on every call, so methods can be
// compared by pointer and are never freed.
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
const ssl3_enc_method* ssl3_enc_method_sslv3() { return &kSslv3Enc; }
// Built at compile time, so it can be used during static initialization in any order.
constexpr ssl3_enc_method ssl3_undef_enc_method = undefined_enc_table();
const ssl3_enc_method* ssl3_enc_method_undefined() { return &ssl3_undef_enc_method; }

extern "C" {

// The public getters hand out the same objects as the internal ones where both exist:
// TLSv1_server_method and tlsv1_server_method return one address.
const SSL_METHOD* TLS_method() { return &kTlsMethod; }
const SSL_METHOD* TLS_server_method() { return &kTlsServerMethod; }
const SSL_METHOD* TLS_client_method() { return &kTlsClientMethod; }
const SSL_METHOD* TLSv1_method() { return &kTlsv1Method; }
const SSL_METHOD* TLSv1_server_method() { return &kTlsv1ServerMethod; }
const SSL_METHOD* TLSv1_client_method() { return &kTlsv1ClientMethod; }
// The three DTLS getters are all version-flexible; the fixed DTLS versions are reached through the
// internal getters above.
const SSL_METHOD* DTLS_method() { return &kDtlsMethod; }
const SSL_METHOD* DTLS_server_method() { return &kDtlsServerMethod; }
const SSL_METHOD* DTLS_client_method() { return &kDtlsClientMethod; }

}  // extern "C"
