// The handshake state machine as the rest of the TLS core sees it: the flow and message states of
// a connection, the handshake entries of the method tables, the state queries and setters, and
// the one way a handshake fails (a fatal error that sends at most one alert).
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/func_name.h"
#include "internal/packet.h"
#include "tessrel/ssl.h"

struct ssl_connection_st;

// The message flow of a connection (its statem's state field).
enum TsrlMsgFlow : int {
  FLOW_IDLE = 0,
  FLOW_ERROR = 1,
  FLOW_READING = 2,
  FLOW_WRITING = 3,
  FLOW_FINISHED = 4,
};

// Sub-states of the two halves of the driver.
enum TsrlWriteState : int {
  WSTATE_TRANSITION = 0,
  WSTATE_PRE_WORK = 1,
  WSTATE_SEND = 2,
  WSTATE_POST_WORK = 3,
};
enum TsrlReadState : int {
  RSTATE_HEADER = 0,
  RSTATE_BODY = 1,
  RSTATE_POST_PROCESS = 2,
};

// Results of the sides' pre-work, post-work and post-processing; the MORE values are handed
// back on the next call so that the work resumes where it stopped.
enum TsrlWork : int {
  WORK_ERROR = 0,
  WORK_DONE_STOP = 1,
  WORK_DONE_CONTINUE = 2,
  WORK_MORE_A = 3,
  WORK_MORE_B = 4,
  WORK_MORE_C = 5,
};

// The handshake states; their numbers are what SSL_get_state reports.
enum TSRL_HANDSHAKE_STATE : int {
  HS_BEFORE = 0,
  HS_OK = 1,
  HS_CR_HELLO_VERIFY_REQUEST = 2,
  HS_CR_SERVER_HELLO = 3,
  HS_CR_CERTIFICATE = 4,
  HS_CR_COMPRESSED_CERTIFICATE = 5,
  HS_CR_CERTIFICATE_STATUS = 6,
  HS_CR_KEY_EXCHANGE = 7,
  HS_CR_CERTIFICATE_REQUEST = 8,
  HS_CR_SERVER_DONE = 9,
  HS_CR_SESSION_TICKET = 10,
  HS_CR_CHANGE_CIPHER_SPEC = 11,
  HS_CR_FINISHED = 12,
  HS_CW_CLIENT_HELLO = 13,
  HS_CW_CERTIFICATE = 14,
  HS_CW_COMPRESSED_CERTIFICATE = 15,
  HS_CW_KEY_EXCHANGE = 16,
  HS_CW_CERTIFICATE_VERIFY = 17,
  HS_CW_CHANGE_CIPHER_SPEC = 18,
  HS_CW_NEXT_PROTO = 19,
  HS_CW_FINISHED = 20,
  HS_SW_HELLO_REQUEST = 21,
  HS_SR_CLIENT_HELLO = 22,
  HS_SW_HELLO_VERIFY_REQUEST = 23,
  HS_SW_SERVER_HELLO = 24,
  HS_SW_CERTIFICATE = 25,
  HS_SW_COMPRESSED_CERTIFICATE = 26,
  HS_SW_KEY_EXCHANGE = 27,
  HS_SW_CERTIFICATE_REQUEST = 28,
  HS_SW_SERVER_DONE = 29,
  HS_SR_CERTIFICATE = 30,
  HS_SR_COMPRESSED_CERTIFICATE = 31,
  HS_SR_KEY_EXCHANGE = 32,
  HS_SR_CERTIFICATE_VERIFY = 33,
  HS_SR_NEXT_PROTO = 34,
  HS_SR_CHANGE_CIPHER_SPEC = 35,
  HS_SR_FINISHED = 36,
  HS_SW_SESSION_TICKET = 37,
  HS_SW_CERTIFICATE_STATUS = 38,
  HS_SW_CHANGE_CIPHER_SPEC = 39,
  HS_SW_FINISHED = 40,
  HS_SW_ENCRYPTED_EXTENSIONS = 41,
  HS_CR_ENCRYPTED_EXTENSIONS = 42,
  HS_CR_CERTIFICATE_VERIFY = 43,
  HS_SW_CERTIFICATE_VERIFY = 44,
  HS_CR_HELLO_REQUEST = 45,
  HS_SW_KEY_UPDATE = 46,
  HS_CW_KEY_UPDATE = 47,
  HS_SR_KEY_UPDATE = 48,
  HS_CR_KEY_UPDATE = 49,
  HS_EARLY_DATA = 50,
  HS_PENDING_EARLY_DATA_END = 51,
  HS_CW_END_OF_EARLY_DATA = 52,
  HS_SR_END_OF_EARLY_DATA = 53,
};

// Info-callback events of the handshake and of alerts.
inline constexpr int INFO_HANDSHAKE_START = 0x10;
inline constexpr int INFO_HANDSHAKE_DONE = 0x20;
inline constexpr int INFO_CONNECT_LOOP = 0x1001;
inline constexpr int INFO_CONNECT_EXIT = 0x1002;
inline constexpr int INFO_ACCEPT_LOOP = 0x2001;
inline constexpr int INFO_ACCEPT_EXIT = 0x2002;
inline constexpr int INFO_READ_ALERT = 0x4004;
inline constexpr int INFO_WRITE_ALERT = 0x4008;

// Alert levels and the descriptions the core itself sends or acts on; "no alert" for a fatal
// error that must not send one.
inline constexpr int TSRL_AL_WARNING = 1;
inline constexpr int TSRL_AL_FATAL = 2;
inline constexpr int TSRL_AD_NO_ALERT = -1;
inline constexpr int TSRL_AD_CLOSE_NOTIFY = 0;
inline constexpr int TSRL_AD_UNEXPECTED_MESSAGE = 10;
inline constexpr int TSRL_AD_HANDSHAKE_FAILURE = 40;
inline constexpr int TSRL_AD_ILLEGAL_PARAMETER = 47;
inline constexpr int TSRL_AD_DECODE_ERROR = 50;
inline constexpr int TSRL_AD_PROTOCOL_VERSION = 70;
inline constexpr int TSRL_AD_INTERNAL_ERROR = 80;
inline constexpr int TSRL_AD_USER_CANCELLED = 90;
inline constexpr int TSRL_AD_NO_RENEGOTIATION = 100;

// rwstate: what a blocked connection waits for.
inline constexpr int TSRL_RW_NOTHING = 1;
inline constexpr int TSRL_RW_WRITING = 2;
inline constexpr int TSRL_RW_READING = 3;
inline constexpr int TSRL_RW_X509_LOOKUP = 4;
inline constexpr int TSRL_RW_ASYNC_PAUSED = 5;
inline constexpr int TSRL_RW_ASYNC_NO_JOBS = 6;
inline constexpr int TSRL_RW_CLIENT_HELLO_CB = 7;
inline constexpr int TSRL_RW_RETRY_VERIFY = 8;

// The handshake entries of the method tables: run the driver as a client or a server. 1 when the
// handshake is complete, -1 when it blocked or failed (rwstate and the error queue tell which).
int tsrl_statem_connect(SSL* s);
int tsrl_statem_accept(SSL* s);

// Flushes the write stream: 1 when all is out, 0 when it would block (rwstate stays writing).
[[nodiscard]] int statem_flush(ssl_connection_st* s);

// State queries of a connection.
TSRL_HANDSHAKE_STATE tsrl_statem_get_state(const ssl_connection_st* s);
int tsrl_statem_in_error(const ssl_connection_st* s);
int tsrl_statem_get_in_handshake(const ssl_connection_st* s);
void tsrl_statem_set_in_handshake(ssl_connection_st* s, int up);
int tsrl_statem_app_data_allowed(ssl_connection_st* s);
int tsrl_statem_export_allowed(ssl_connection_st* s);
int tsrl_statem_export_early_allowed(ssl_connection_st* s);
int tsrl_statem_skip_early_data(ssl_connection_st* s);

// State changes.
void tsrl_statem_set_in_init(ssl_connection_st* s, int init);
void tsrl_statem_set_renegotiate(ssl_connection_st* s);
void tsrl_statem_set_hello_verify_done(ssl_connection_st* s);
void tsrl_statem_check_finish_init(ssl_connection_st* s, int sending);

// A fatal handshake error: records the reason (library 20) with an optional text at the raising
// site's file, line and function, then moves the connection to FLOW_ERROR and sends a fatal
// alert unless alert is TSRL_AD_NO_ALERT. Only the first fatal error of a connection sends an
// alert.
void tsrl_statem_fatal_loc(ssl_connection_st* s, int alert, int reason, const char* file, int line,
                           const char* func, const char* fmt, ...);
void tsrl_statem_send_fatal(ssl_connection_st* s, int alert);
#define SSLfatal(s, alert, reason) \
  tsrl_statem_fatal_loc((s), (alert), (reason), __FILE__, __LINE__, TSRL_FUNC_NAME, nullptr)
#define SSLfatal_data(s, alert, reason, ...) \
  tsrl_statem_fatal_loc((s), (alert), (reason), __FILE__, __LINE__, TSRL_FUNC_NAME, __VA_ARGS__)

// The connection is not both in init and in FLOW_ERROR: a callback that failed without raising
// its fatal error.
bool tsrl_statem_missing_fatal(const ssl_connection_st* s);

// Installs a TLS 1.3 client's handshake write keys when they were put off and are still owed
// (for its second flight or for an alert before it); 1, or 0 after raising a fatal error.
int tls13_client_take_handshake_write_keys(ssl_connection_st* s);
// Whether the server may still be reading the early data a TLS 1.3 client sent, under the
// early keys: it took the PSK, asked for no second ClientHello, and its EncryptedExtensions,
// once read, accepted the early data.
bool tls13_client_early_data_may_be_read(const ssl_connection_st* s);

// Early-data states of a connection (early_data_state).
inline constexpr int kSslEarlyDataNone = 0;
inline constexpr int kSslEarlyDataConnectRetry = 1;
inline constexpr int kSslEarlyDataConnecting = 2;
inline constexpr int kSslEarlyDataWriteRetry = 3;
inline constexpr int kSslEarlyDataWriting = 4;
inline constexpr int kSslEarlyDataWriteFlush = 5;
inline constexpr int kSslEarlyDataUnauthWriting = 6;
inline constexpr int kSslEarlyDataFinishedWriting = 7;
inline constexpr int kSslEarlyDataAcceptRetry = 8;
inline constexpr int kSslEarlyDataAccepting = 9;
inline constexpr int kSslEarlyDataReadRetry = 10;
inline constexpr int kSslEarlyDataReading = 11;
inline constexpr int kSslEarlyDataFinishedReading = 12;

// Early-data status of the handshake (ext.early_data).
inline constexpr int kSslEarlyDataNotSent = 0;
inline constexpr int kSslEarlyDataRejected = 1;
inline constexpr int kSslEarlyDataAccepted = 2;

// HelloRetryRequest states (hello_retry_request).
inline constexpr int kSslHrrNone = 0;
inline constexpr int kSslHrrPending = 1;
inline constexpr int kSslHrrComplete = 2;

// Handshake flags of a connection (s3.flags): a stateless server run.
inline constexpr uint64_t kTls1FlagsStateless = 0x800;

// Alert dispatch states (s3.alert_dispatch).
inline constexpr int kAlertDispatchNone = 0;
inline constexpr int kAlertDispatchPending = 1;
inline constexpr int kAlertDispatchRetry = 2;

// A received ChangeCipherSpec: the read direction takes the pending keys; 1, or 0 with the
// error recorded (no alert is sent here).
[[nodiscard]] int ssl3_do_change_cipher_spec(ssl_connection_st* s);
// Alerts (the alert slot and the dispatch slot of the method tables).
int ssl3_send_alert(ssl_connection_st* s, int level, int desc);
int ssl3_dispatch_alert(SSL* s);
// The connection's alert sender (the TLS and DTLS methods share it).
inline int ssl_send_alert(ssl_connection_st* s, int level, int desc) {
  return ssl3_send_alert(s, level, desc);
}

// The protocol-state operations the method tables share, the handshake message header and
// write of the TLS key-schedule tables, and the hello random.
int ssl3_new(SSL* s);
int ssl3_clear(SSL* s);
void ssl3_free(SSL* s);
int ssl3_read(SSL* s, void* buf, size_t len, size_t* readbytes);
int ssl3_peek(SSL* s, void* buf, size_t len, size_t* readbytes);
int ssl3_write(SSL* s, const void* buf, size_t len, size_t* written);
int ssl3_shutdown(SSL* s);
int ssl3_renegotiate(SSL* s);
int ssl3_renegotiate_check(SSL* s, int initok);
long ssl3_callback_ctrl(SSL* s, int cmd, void (*fp)());
long ssl3_ctx_callback_ctrl(SSL_CTX* ctx, int cmd, void (*fp)());
int ssl3_set_handshake_header(ssl_connection_st* s, WPACKET* pkt, int htype);
int ssl3_handshake_write(ssl_connection_st* s);
// Writes the certificate types of a CertificateRequest; 1 or 0.
[[nodiscard]] int ssl3_get_req_cert_type(ssl_connection_st* s, WPACKET* pkt);
[[nodiscard]] int ssl_fill_hello_random(ssl_connection_st* s, int server, unsigned char* result,
                                        size_t len, int dgrd);

// The error kind of a failed call; check_err consults the error queue first.
int tsrl_ssl_get_error(const SSL* s, int i, int check_err);
