// The driver's view of a handshake: the callbacks each side (client, server) gives it, the
// message layer that frames handshake messages over the record layer, and the driver run over
// a given pair of them. The driver knows no message; the sides decide every transition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "ssl/statem/statem.h"

struct ssl_connection_st;

// Results of a sub-machine (one half of the driver).
enum TsrlSubState : int { SUB_ERROR = 0, SUB_FINISHED = 1, SUB_END_HANDSHAKE = 2 };
// Results of a side's write transition.
enum TsrlWriteTran : int { WTRAN_ERROR = 0, WTRAN_CONTINUE = 1, WTRAN_FINISHED = 2 };
// Results of processing one received message.
enum TsrlMsgProcess : int {
  MSGPROC_ERROR = 0,
  MSGPROC_FINISHED_READING = 1,
  MSGPROC_CONTINUE_PROCESSING = 2,
  MSGPROC_CONTINUE_READING = 3,
};
// Results of building one message.
enum TsrlConstruct : int { CONSTRUCT_ERROR = 0, CONSTRUCT_SUCCESS = 1, CONSTRUCT_DONT_SEND = 2 };
// The message type of a state that builds and sends nothing.
inline constexpr int MSG_TYPE_DUMMY = -1;
// The pseudo handshake type of a ChangeCipherSpec message.
inline constexpr int TSRL_MT_CHANGE_CIPHER_SPEC = 0x0101;
// The initial size of a connection's handshake message buffer.
inline constexpr size_t TSRL_INIT_BUF_LEN = 16384;

using tsrl_confunc_f = int (*)(ssl_connection_st* s, WPACKET* pkt);

// The callbacks of one side of the handshake (a client or a server). Every callback that
// returns an error value raises its fatal error first (SSLfatal).
struct TsrlStatemSide {
  int (*read_transition)(ssl_connection_st* s, int mt);
  TsrlWriteTran (*write_transition)(ssl_connection_st* s);
  TsrlWork (*pre_work)(ssl_connection_st* s, TsrlWork wst);
  int (*construct_message)(ssl_connection_st* s, tsrl_confunc_f* confunc, int* mt);
  size_t (*max_message_size)(ssl_connection_st* s);
  TsrlMsgProcess (*process_message)(ssl_connection_st* s, PACKET* pkt);
  TsrlWork (*post_process_message)(ssl_connection_st* s, TsrlWork wst);
  TsrlWork (*post_work)(ssl_connection_st* s, TsrlWork wst);
};

// The message layer: sets a handshake up, reads a message's header and body into the init
// buffer, and writes a built message as records of a content type. Each returns 0 when it
// blocked or failed.
struct TsrlStatemMessages {
  int (*setup_handshake)(ssl_connection_st* s);
  int (*get_message_header)(ssl_connection_st* s, int* mt);
  int (*get_message_body)(ssl_connection_st* s, size_t* len);
  int (*do_write)(ssl_connection_st* s, uint8_t type);
};

// What one run of the driver uses.
struct TsrlStatemHooks {
  const TsrlStatemSide* side;
  const TsrlStatemMessages* messages;
};

// The hooks of a side of a TLS or DTLS connection. A side whose handshake is not part of the
// library has none, and its driver refuses to start.
TsrlStatemHooks tsrl_statem_hooks(const ssl_connection_st* s, int server);

// Runs the driver with the given hooks: 1 when the handshake completed, -1 otherwise.
int tsrl_statem_run(ssl_connection_st* s, int server, const TsrlStatemHooks& hooks);

// Checks of the TLS core the handshake sides call (declared with their owners: the server's
// suite choice and certificate types in ssl/ssl_cipher.h and ssl/statem/statem.h, the slot
// checks in ssl/ssl_cert.h). The client runs the CT check after the server's first flight when
// the connection has a CT callback; 0 means a fatal alert was sent, and the flight fails
// whatever the verify mode.
[[nodiscard]] int ssl_validate_ct(ssl_connection_st* s);
// ---- The server side of the handshake ----

struct raw_extension_st;

// A received ClientHello, held from its parsing to the end of the first phase of its
// post-processing. Views point into the connection's init buffer.
struct clienthello_msg_st {
  int is_v2;
  uint32_t legacy_version;
  unsigned char random[32];
  size_t session_id_len;
  unsigned char session_id[32];
  size_t dtls_cookie_len;
  unsigned char dtls_cookie[255];
  PACKET cipher_suites;
  size_t compressions_len;
  unsigned char compressions[255];
  PACKET extensions;
  size_t collected_count;
  raw_extension_st* collected;
};
using PARSED_CLIENT_HELLO = clienthello_msg_st;
// Frees a held ClientHello (also when a connection is cleared or freed while holding one).
void tls_free_client_hello(ssl_connection_st* s);

// Post-handshake authentication states (ext.pha_state; kPhaExtReceived is the extensions').
inline constexpr int kPhaNone = 0;
inline constexpr int kPhaExtSent = 1;
inline constexpr int kPhaRequestPending = 3;
inline constexpr int kPhaRequested = 4;

// The server's side table for the driver.
const TsrlStatemSide* tsrl_statem_server_side();

// Whether this handshake asks the client for a certificate, and whether it sends a
// ServerKeyExchange.
int should_request_client_certificate(ssl_connection_st* s);
int should_send_server_key_exchange(ssl_connection_st* s);

// The server's processors and constructors.
TsrlMsgProcess tls_process_client_hello(ssl_connection_st* s, PACKET* pkt);
TsrlWork tls_post_process_client_hello(ssl_connection_st* s, TsrlWork wst);
int tls_handle_status_request(ssl_connection_st* s);
int tls_handle_alpn(ssl_connection_st* s);
int tls_construct_server_hello(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_server_certificate(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_certificate_request(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_server_done(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_encrypted_extensions(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_cert_status(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_cert_status_body(ssl_connection_st* s, WPACKET* pkt);
int dtls_raw_hello_verify_request(WPACKET* pkt, const unsigned char* cookie, size_t cookie_len);
// The DTLS cookie exchange of a server handshake (statem_dtls_srvr.cc). The check is true when
// the cookie passes or none is demanded; a hello it fails is answered like one without a cookie.
int dtls_construct_hello_verify_request(ssl_connection_st* s, WPACKET* pkt);
bool dtls_check_client_cookie(ssl_connection_st* s, const unsigned char* cookie, size_t cookie_len);
// Whether a DTLS server still asks for a cookie: cookie exchange is on and no cookie was
// verified on this connection yet.
bool dtls_cookie_wanted(const ssl_connection_st* s);
TsrlMsgProcess tls_process_client_certificate(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_client_rpk(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_next_proto(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_end_of_early_data(ssl_connection_st* s, PACKET* pkt);

// The session a ClientHello resumes: 1 resumed (the connection's session replaced), 0 none,
// -1 fatal.
int ssl_get_prev_session(ssl_connection_st* s, PARSED_CLIENT_HELLO* hello);

// The server's key exchange (TLS 1.2 and below).
int tls_construct_server_key_exchange(ssl_connection_st* s, WPACKET* pkt);
TsrlMsgProcess tls_process_client_key_exchange(ssl_connection_st* s, PACKET* pkt);
TsrlWork tls_post_process_client_key_exchange(ssl_connection_st* s, TsrlWork wst);

// ---- Server session tickets ----
// The nonce of a TLS 1.3 ticket: the connection's ticket count, big-endian.
inline constexpr size_t kTicketNonceLength = 8;
// Builds a NewSessionTicket body (a TsrlConstruct result).
int tls_construct_new_session_ticket(ssl_connection_st* s, WPACKET* pkt);
// Writes the lifetime hint, in TLS 1.3 the age add and nonce, and opens the ticket's 2-byte
// length: 1, or 0 after raising the alert.
int create_ticket_prequel(ssl_connection_st* s, WPACKET* pkt, uint32_t age_add,
                          const unsigned char* tick_nonce);

// ---- The client side ----
// The client's callbacks for the driver, and the table of them tsrl_statem_hooks hands out.
int tsrl_statem_client_read_transition(ssl_connection_st* s, int mt);
TsrlWriteTran tsrl_statem_client_write_transition(ssl_connection_st* s);
TsrlWriteTran tsrl_statem_client13_write_transition(ssl_connection_st* s);
TsrlWork tsrl_statem_client_pre_work(ssl_connection_st* s, TsrlWork wst);
TsrlWork tsrl_statem_client_post_work(ssl_connection_st* s, TsrlWork wst);
int tsrl_statem_client_construct_message(ssl_connection_st* s, tsrl_confunc_f* confunc, int* mt);
size_t tsrl_statem_client_max_message_size(ssl_connection_st* s);
TsrlMsgProcess tsrl_statem_client_process_message(ssl_connection_st* s, PACKET* pkt);
TsrlWork tsrl_statem_client_post_process_message(ssl_connection_st* s, TsrlWork wst);
const TsrlStatemSide* tsrl_statem_client_side();

// The client's messages: constructors (1, or 0 after a fatal error), processors and
// post-processors.
int tls_construct_client_hello(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_client_certificate(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_client_key_exchange(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_next_proto(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_end_of_early_data(ssl_connection_st* s, WPACKET* pkt);
TsrlMsgProcess dtls_process_hello_verify(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_server_hello(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_encrypted_extensions(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_server_certificate(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_cert_status(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_key_exchange(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_certificate_request(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_server_done(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_new_session_ticket(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_hello_req(ssl_connection_st* s, PACKET* pkt);
TsrlWork tls_post_process_server_certificate(ssl_connection_st* s, TsrlWork wst);
TsrlWork tls_prepare_client_certificate(ssl_connection_st* s, TsrlWork wst);
// After the ClientKeyExchange is out: the master secret from the premaster secret.
[[nodiscard]] int tls_client_key_exchange_post_work(ssl_connection_st* s);

// Client helpers other parts call: the OCSP response of a CertificateStatus body or of the
// TLS 1.3 status_request extension; the checks of the server's first flight (also at the
// TLS 1.3 Finished); the server key against the suite; the GOST 2012 key-transport cipher
// (0 when the suite has none) and user keying material (32 bytes).
[[nodiscard]] int tls_process_cert_status_body(ssl_connection_st* s, PACKET* pkt);
[[nodiscard]] int tls_process_initial_server_flight(ssl_connection_st* s);
[[nodiscard]] int ssl3_check_cert_and_algorithm(ssl_connection_st* s);
int tls_gost18_cke_cipher_nid(const ssl_connection_st* s);
[[nodiscard]] int tls_gost_ukm(const ssl_connection_st* s, unsigned char* dgst_buf);
// The server's GOST key-transport ClientKeyExchange (2001 and 2012 suites): 1, or 0 with the
// alert raised.
int tls_process_cke_gost(ssl_connection_st* s, PACKET* pkt);
int tls_process_cke_gost18(ssl_connection_st* s, PACKET* pkt);
// ---- Shared handshake messages and version negotiation ----
// Every function that fails has raised its fatal alert (SSLfatal) unless it says otherwise.

struct raw_extension_st;
struct cert_pkey_st;

// The message layer the driver runs TLS handshakes with.
extern const TsrlStatemMessages tsrl_tls_messages;
// The message layer of DTLS handshakes (statem_dtls.cc).
extern const TsrlStatemMessages tsrl_dtls_messages;

// Reading and writing handshake messages in the connection's init buffer.
int tls_get_message_header(ssl_connection_st* s, int* mt);
int tls_get_message_body(ssl_connection_st* s, size_t* len);
// 1 all written, 0 part written (call again), -1 failure.
int ssl3_do_write(ssl_connection_st* s, uint8_t type);
int tls_close_construct_packet(ssl_connection_st* s, WPACKET* pkt, int htype);
int ssl3_take_mac(ssl_connection_st* s);

// Handshake set-up and end.
int tls_setup_handshake(ssl_connection_st* s);
TsrlWork tls_finish_handshake(ssl_connection_st* s, TsrlWork wst, int clearbufs, int stop);

// Messages both sides build and process.
int tls_construct_finished(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_cert_verify(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_key_update(ssl_connection_st* s, WPACKET* pkt);
int tls_construct_change_cipher_spec(ssl_connection_st* s, WPACKET* pkt);
TsrlMsgProcess tls_process_finished(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_cert_verify(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_key_update(ssl_connection_st* s, PACKET* pkt);
TsrlMsgProcess tls_process_change_cipher_spec(ssl_connection_st* s, PACKET* pkt);
// A KeyUpdate of ours is owed and may be written now: not while a write of the application
// waits in the record layer, whose retry must come first.
bool tls13_key_update_due(const ssl_connection_st* s);

// Certificate lists (X.509 chain or raw public key) and CA names.
int ssl3_output_cert_chain(ssl_connection_st* s, WPACKET* pkt, cert_pkey_st* cpk);
int ssl_add_cert_to_wpacket(ssl_connection_st* s, WPACKET* pkt, X509* x, int chain);
int tls_output_rpk(ssl_connection_st* s, WPACKET* pkt, cert_pkey_st* cpk);
// The peer's raw public key (ownership passes); *peer_rpk stays null when none was sent.
int tls_process_rpk(ssl_connection_st* s, PACKET* pkt, EVP_PKEY** peer_rpk);
const TESSREL_STACK* get_ca_names(ssl_connection_st* s);  // of X509_NAME
int construct_ca_names(ssl_connection_st* s, const TESSREL_STACK* ca_sk, WPACKET* pkt);
int parse_ca_names(ssl_connection_st* s, PACKET* pkt);

// The data a key exchange signs: both randoms and the parameters, allocated; 0 on failure.
size_t construct_key_exchange_tbs(ssl_connection_st* s, unsigned char** ptbs, const void* param,
                                  size_t paramlen);
// TLS 1.3 transcript after a HelloRetryRequest, and for post-handshake authentication.
int create_synthetic_message_hash(ssl_connection_st* s, const unsigned char* hashval,
                                  size_t hashlen, const unsigned char* hrr, size_t hrrlen);
int tls13_save_handshake_digest_for_pha(ssl_connection_st* s);
int tls13_restore_handshake_digest_for_pha(ssl_connection_st* s);
// The peer's raw public key, else its certificate's key; borrowed.
EVP_PKEY* tls_get_peer_pkey(const ssl_connection_st* s);
// The alert for a certificate verification error.
int ssl_x509err2alert(int x509err);
int ssl_allow_compression(ssl_connection_st* s);
int check_in_list(ssl_connection_st* s, uint16_t group_id, const uint16_t* groups,
                  size_t num_groups, int checkallow);

// Downgrade sentinel a server writes into its random.
enum TsrlDowngrade : int { DOWNGRADE_NONE = 0, DOWNGRADE_TO_1_2 = 1, DOWNGRADE_TO_1_1 = 2 };

// Protocol versions: order, enabled range, the client's offer and acceptance, the server's
// choice. Functions returning a reason give 0 on success and raise no alert.
int ssl_version_cmp(const ssl_connection_st* s, int a, int b);
int ssl_get_min_max_version(const ssl_connection_st* s, int* min_version, int* max_version,
                            int* real_max);
int ssl_set_client_hello_version(ssl_connection_st* s);
// The ServerHello's legacy version and its collected extensions; 1, or 0 after a fatal error.
int ssl_choose_client_version(ssl_connection_st* s, int version, raw_extension_st* extensions);
int ssl_version_supported(const ssl_connection_st* s, int version, const SSL_METHOD** meth);
int ssl_check_version_downgrade(ssl_connection_st* s);
// The server's choice from the ClientHello's legacy version and its supported_versions record
// (the collected extension at TLSEXT_IDX_supported_versions); a reason for protocol_version.
int ssl_choose_server_version(ssl_connection_st* s, int legacy_version,
                              raw_extension_st* supported_versions, TsrlDowngrade* dgrd);

// Sessions: a fresh one for a full handshake (with an id unless session is 0), and its id.
int ssl_get_new_session(ssl_connection_st* s, int session);
int ssl_generate_session_id(ssl_connection_st* s, SSL_SESSION* ss);
// What a client must not offer and its enabled range (s3.min_ver/max_ver); 0 when nothing is
// enabled.
int ssl_client_disabled_masks(ssl_connection_st* s);
// The ServerHello random that marks a HelloRetryRequest (RFC 8446 section 4.1.3).
extern const unsigned char kTls13HelloRetryRequestRandom[32];

// ---- Server extensions ----
// Alerts the server's extension code sends beside the driver's own.
inline constexpr int TSRL_AD_UNSUPPORTED_CERTIFICATE = 43;
inline constexpr int TSRL_AD_DECRYPT_ERROR = 51;
inline constexpr int TSRL_AD_MISSING_EXTENSION = 109;
inline constexpr int TSRL_AD_UNRECOGNIZED_NAME = 112;
// The connection flag of a received extended_master_secret.
inline constexpr uint64_t kTls1FlagsReceivedExtms = 0x200;
// Options the extensions read.
inline constexpr uint64_t kSslOpNoExtendedMasterSecret = 0x1;
inline constexpr uint64_t kSslOpAllowNoDheKex = 0x400;
inline constexpr uint64_t kSslOpLegacyRenegotiation = 0x40000;
inline constexpr uint64_t kSslOpNoEncryptThenMac = 0x80000;
inline constexpr uint64_t kSslOpNoTxCertComp = 0x100000000;
inline constexpr uint64_t kSslOpCryptoproTlsextBug = 0x80000000;
inline constexpr uint64_t kSslOpPreferNoDheKex = 0x800000000;
// Certificate-type negotiation states of a server (ext.client_cert_type_offer and
// ext.server_cert_type_offer) and the types.
inline constexpr int kOfferNone = 0;
inline constexpr int kOfferGood = 1;
inline constexpr int kOfferError = 2;
inline constexpr int kCertTypeX509 = 0;
inline constexpr int kCertTypeRpk = 2;
// ext.psk_modes: the key exchange modes of a resumption the client allows.
inline constexpr int kPskModeKe = 0x1;
inline constexpr int kPskModeDheKe = 0x2;
// ext.pha_state: the client sent post_handshake_auth.
inline constexpr int kPhaExtReceived = 2;
