// The hello extensions of the handshake: the context bits, the built-in table's row type and
// index, the received-extension record, the framework that collects, parses and writes extension
// blocks, and the per-extension callbacks of both sides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

// Context bits beyond the public ones (SSL_EXT_* of tessrel/ssl.h): extensions built for a
// certificate that is to be compressed, and the raw-public-key Certificate context.
inline constexpr unsigned SSL_EXT_TLS1_3_CERTIFICATE_COMPRESSION = 0x8000;
inline constexpr unsigned SSL_EXT_TLS1_3_RAW_PUBLIC_KEY = 0x10000;

// Alerts the extensions raise beyond the driver's (RFC 8446 section 6).
inline constexpr int kTlsAdUnsupportedExtension = 110;

// Option bits the extensions read.
inline constexpr uint64_t kSslOpLegacyServerConnect = 0x4;
inline constexpr uint64_t kSslOpTlsextPadding = 0x10;

// Handshake flags (s3.flags): the handshake requires extended_master_secret (a renegotiation
// after one that had it), and the connection is the TLS part of QUIC.
inline constexpr uint64_t kTls1FlagsRequiredExtms = 0x1000;
inline constexpr uint64_t kTls1FlagsQuicConnection = 0x2000;
// The session's extended-master-secret flag.
inline constexpr uint32_t kSslSessFlagExtms = 0x1;

// status_type: OCSP, or none.
inline constexpr int kTlsextStatustypeOcsp = 1;
inline constexpr int kTlsextStatustypeNothing = -1;

// Constructor results.
inline constexpr int EXT_FAIL = 0;
inline constexpr int EXT_SENT = 1;
inline constexpr int EXT_NOT_SENT = 2;

// ext_request_flags: this side sent the extension in a request, so an answer is solicited.
inline constexpr uint8_t EXT_REQUESTED = 0x02;

// One received extension. The body points into the message, which must outlive the record.
struct raw_extension_st {
  PACKET body;
  int present;
  int parsed;
  unsigned type;
  size_t arrival_index;
};
using RAW_EXTENSION = raw_extension_st;
using RECEIVED_EXTENSION = raw_extension_st;

// The rows of the built-in table, in construction and parsing order.
enum TlsExtIdx : unsigned {
  TLSEXT_IDX_renegotiate,
  TLSEXT_IDX_server_name,
  TLSEXT_IDX_max_fragment_length,
  TLSEXT_IDX_srp,
  TLSEXT_IDX_ec_point_formats,
  TLSEXT_IDX_supported_groups,
  TLSEXT_IDX_session_ticket,
  TLSEXT_IDX_status_request,
  TLSEXT_IDX_next_proto_neg,
  TLSEXT_IDX_application_layer_protocol_negotiation,
  TLSEXT_IDX_use_srtp,
  TLSEXT_IDX_encrypt_then_mac,
  TLSEXT_IDX_signed_certificate_timestamp,
  TLSEXT_IDX_extended_master_secret,
  TLSEXT_IDX_signature_algorithms_cert,
  TLSEXT_IDX_post_handshake_auth,
  TLSEXT_IDX_client_cert_type,
  TLSEXT_IDX_server_cert_type,
  TLSEXT_IDX_signature_algorithms,
  TLSEXT_IDX_supported_versions,
  TLSEXT_IDX_psk_kex_modes,
  TLSEXT_IDX_key_share,
  TLSEXT_IDX_cookie,
  TLSEXT_IDX_cryptopro_bug,
  TLSEXT_IDX_compress_certificate,
  TLSEXT_IDX_early_data,
  TLSEXT_IDX_certificate_authorities,
  TLSEXT_IDX_padding,
  TLSEXT_IDX_psk,
  TLSEXT_IDX_num_builtins
};
static_assert(TLSEXT_IDX_num_builtins == kTlsBuiltinExtensionCount);

// Extension types the handshake itself names.
inline constexpr unsigned TLSEXT_TYPE_server_name = 0;
inline constexpr unsigned TLSEXT_TYPE_signed_certificate_timestamp = 18;
inline constexpr unsigned TLSEXT_TYPE_padding = 21;
inline constexpr unsigned TLSEXT_TYPE_psk = 41;
inline constexpr unsigned TLSEXT_TYPE_cookie = 44;
inline constexpr unsigned TLSEXT_TYPE_cryptopro_bug = 65000;
inline constexpr unsigned TLSEXT_TYPE_renegotiate = 0xff01;

// Row callbacks. Each raises its fatal alert (SSLfatal) before failing.
using tls_ext_init_f = int (*)(SSL_CONNECTION* s, unsigned context);
using tls_ext_parse_f = int (*)(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* x,
                                size_t chainidx);
using tls_ext_construct_f = int (*)(SSL_CONNECTION* s, WPACKET* pkt, unsigned context, X509* x,
                                    size_t chainidx);
using tls_ext_final_f = int (*)(SSL_CONNECTION* s, unsigned context, int sent);

// One row of the built-in table.
struct BUILTIN_EXTENSION {
  unsigned type;
  unsigned context;
  tls_ext_init_f init;
  tls_ext_parse_f parse_ctos;
  tls_ext_parse_f parse_stoc;
  tls_ext_construct_f construct_stoc;
  tls_ext_construct_f construct_ctos;
  tls_ext_final_f final;
};

// The table (read-only, TLSEXT_IDX_num_builtins rows).
const BUILTIN_EXTENSION* tls_builtin_extensions();

// The framework. Every failure has raised its alert.
[[nodiscard]] int tls_collect_extensions(SSL_CONNECTION* s, PACKET* packet, unsigned context,
                                         RAW_EXTENSION** res, size_t* len, int init);
[[nodiscard]] int tls_parse_one_extension(SSL_CONNECTION* s, size_t idx, unsigned context,
                                          RAW_EXTENSION* exts, X509* x, size_t chainidx);
[[nodiscard]] int tls_parse_extension_list(SSL_CONNECTION* s, unsigned context, RAW_EXTENSION* exts,
                                           X509* x, size_t chainidx, int fin);
[[nodiscard]] int tls_construct_extensions(SSL_CONNECTION* s, WPACKET* pkt, unsigned context,
                                           X509* x, size_t chainidx);
// Every present extension is allowed in the context (no alert: the caller raises it).
[[nodiscard]] int tls_check_extension_contexts(SSL_CONNECTION* s, unsigned context,
                                               const RAW_EXTENSION* exts);
[[nodiscard]] int tls_extension_relevant(const SSL_CONNECTION* s, unsigned extctx,
                                         unsigned thisctx);
[[nodiscard]] int tls_extension_wanted(const SSL_CONNECTION* s, unsigned extctx, unsigned thisctx,
                                       int max_version);
// The type of row idx, or 0x10001 past the table.
unsigned tls_extension_type_at(size_t idx);
// The PSK binder over a ClientHello: 1 computed or verified, 0 mismatch, -1 other failure.
[[nodiscard]] int tls_psk_do_binder(SSL_CONNECTION* s, const EVP_MD* md,
                                    const unsigned char* msgstart, size_t binderoffset,
                                    const unsigned char* binderin, unsigned char* binderout,
                                    SSL_SESSION* sess, int sign, int external);

// Custom extensions in the handshake.
[[nodiscard]] int custom_ext_add(SSL_CONNECTION* s, unsigned context, WPACKET* pkt, X509* x,
                                 size_t chainidx, int maxversion);
[[nodiscard]] int custom_ext_parse(SSL_CONNECTION* s, unsigned context, unsigned ext_type,
                                   const unsigned char* ext_data, size_t ext_size, X509* x,
                                   size_t chainidx);

// Init callbacks.
int init_server_name(SSL_CONNECTION* s, unsigned context);
int init_srp(SSL_CONNECTION* s, unsigned context);
int init_ec_pt_formats(SSL_CONNECTION* s, unsigned context);
int init_session_ticket(SSL_CONNECTION* s, unsigned context);
int init_status_request(SSL_CONNECTION* s, unsigned context);
int init_npn(SSL_CONNECTION* s, unsigned context);
int init_alpn(SSL_CONNECTION* s, unsigned context);
int init_use_srtp(SSL_CONNECTION* s, unsigned context);
int init_use_srtp(SSL_CONNECTION* s, unsigned context);
int init_etm(SSL_CONNECTION* s, unsigned context);
int init_ems(SSL_CONNECTION* s, unsigned context);
int init_sig_algs_cert(SSL_CONNECTION* s, unsigned context);
int init_post_handshake_auth(SSL_CONNECTION* s, unsigned context);
int init_client_cert_type(SSL_CONNECTION* s, unsigned context);
int init_server_cert_type(SSL_CONNECTION* s, unsigned context);
int init_sig_algs(SSL_CONNECTION* s, unsigned context);
int init_psk_kex_modes(SSL_CONNECTION* s, unsigned context);
int init_sct(SSL_CONNECTION* s, unsigned context);
int init_compress_certificate(SSL_CONNECTION* s, unsigned context);
int init_certificate_authorities(SSL_CONNECTION* s, unsigned context);

// Final callbacks.
int final_renegotiate(SSL_CONNECTION* s, unsigned context, int sent);
int final_server_name(SSL_CONNECTION* s, unsigned context, int sent);
int final_maxfragmentlen(SSL_CONNECTION* s, unsigned context, int sent);
int final_ec_pt_formats(SSL_CONNECTION* s, unsigned context, int sent);
int final_alpn(SSL_CONNECTION* s, unsigned context, int sent);
int final_ems(SSL_CONNECTION* s, unsigned context, int sent);
int final_sig_algs(SSL_CONNECTION* s, unsigned context, int sent);
int final_supported_versions(SSL_CONNECTION* s, unsigned context, int sent);
int final_key_share(SSL_CONNECTION* s, unsigned context, int sent);
int final_early_data(SSL_CONNECTION* s, unsigned context, int sent);
int final_psk(SSL_CONNECTION* s, unsigned context, int sent);

// Extensions whose code both sides share.
int tls_construct_certificate_authorities(SSL_CONNECTION* s, WPACKET* pkt, unsigned context,
                                          X509* x, size_t chainidx);
int tls_parse_certificate_authorities(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* x,
                                      size_t chainidx);
int tls_construct_compress_certificate(SSL_CONNECTION* s, WPACKET* pkt, unsigned context, X509* x,
                                       size_t chainidx);
int tls_parse_compress_certificate(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* x,
                                   size_t chainidx);

// Client constructors (client to server), in table order.
#define TSRL_EXT_CONSTRUCT(name) \
  int name(SSL_CONNECTION* s, WPACKET* pkt, unsigned context, X509* x, size_t chainidx)
#define TSRL_EXT_PARSE(name) \
  int name(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* x, size_t chainidx)
TSRL_EXT_CONSTRUCT(tls_construct_ctos_renegotiate);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_server_name);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_maxfragmentlen);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_srp);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_ec_pt_formats);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_supported_groups);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_session_ticket);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_status_request);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_npn);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_alpn);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_use_srtp);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_etm);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_sct);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_ems);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_post_handshake_auth);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_client_cert_type);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_server_cert_type);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_sig_algs);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_supported_versions);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_psk_kex_modes);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_key_share);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_cookie);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_early_data);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_padding);
TSRL_EXT_CONSTRUCT(tls_construct_ctos_psk);

// Client parsers (server to client).
TSRL_EXT_PARSE(tls_parse_stoc_renegotiate);
TSRL_EXT_PARSE(tls_parse_stoc_server_name);
TSRL_EXT_PARSE(tls_parse_stoc_maxfragmentlen);
TSRL_EXT_PARSE(tls_parse_stoc_ec_pt_formats);
TSRL_EXT_PARSE(tls_parse_stoc_session_ticket);
TSRL_EXT_PARSE(tls_parse_stoc_status_request);
TSRL_EXT_PARSE(tls_parse_stoc_npn);
TSRL_EXT_PARSE(tls_parse_stoc_alpn);
TSRL_EXT_PARSE(tls_parse_stoc_use_srtp);
TSRL_EXT_PARSE(tls_parse_stoc_etm);
TSRL_EXT_PARSE(tls_parse_stoc_sct);
TSRL_EXT_PARSE(tls_parse_stoc_ems);
TSRL_EXT_PARSE(tls_parse_stoc_client_cert_type);
TSRL_EXT_PARSE(tls_parse_stoc_server_cert_type);
TSRL_EXT_PARSE(tls_parse_stoc_supported_versions);
TSRL_EXT_PARSE(tls_parse_stoc_key_share);
TSRL_EXT_PARSE(tls_parse_stoc_cookie);
TSRL_EXT_PARSE(tls_parse_stoc_early_data);
TSRL_EXT_PARSE(tls_parse_stoc_psk);

// The client offers an elliptic-curve key exchange for the version range.
[[nodiscard]] int client_offers_ecc(SSL_CONNECTION* s, int min_version, int max_version);

// Server parsers (client to server); the signature-algorithm ones serve clients too.
TSRL_EXT_PARSE(tls_parse_ctos_renegotiate);
TSRL_EXT_PARSE(tls_parse_ctos_server_name);
TSRL_EXT_PARSE(tls_parse_ctos_maxfragmentlen);
TSRL_EXT_PARSE(tls_parse_ctos_srp);
TSRL_EXT_PARSE(tls_parse_ctos_ec_pt_formats);
TSRL_EXT_PARSE(tls_parse_ctos_supported_groups);
TSRL_EXT_PARSE(tls_parse_ctos_session_ticket);
TSRL_EXT_PARSE(tls_parse_ctos_status_request);
TSRL_EXT_PARSE(tls_parse_ctos_next_proto_neg);
TSRL_EXT_PARSE(tls_parse_ctos_alpn);
TSRL_EXT_PARSE(tls_parse_ctos_use_srtp);
TSRL_EXT_PARSE(tls_parse_ctos_etm);
TSRL_EXT_PARSE(tls_parse_ctos_ems);
TSRL_EXT_PARSE(tls_parse_ctos_sig_algs_cert);
TSRL_EXT_PARSE(tls_parse_ctos_post_handshake_auth);
TSRL_EXT_PARSE(tls_parse_ctos_client_cert_type);
TSRL_EXT_PARSE(tls_parse_ctos_server_cert_type);
TSRL_EXT_PARSE(tls_parse_ctos_sig_algs);
TSRL_EXT_PARSE(tls_parse_ctos_psk_kex_modes);
TSRL_EXT_PARSE(tls_parse_ctos_key_share);
TSRL_EXT_PARSE(tls_parse_ctos_cookie);
TSRL_EXT_PARSE(tls_parse_ctos_early_data);
TSRL_EXT_PARSE(tls_parse_ctos_psk);

// Server constructors (server to client).
TSRL_EXT_CONSTRUCT(tls_construct_stoc_renegotiate);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_server_name);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_maxfragmentlen);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_ec_pt_formats);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_supported_groups);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_session_ticket);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_status_request);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_next_proto_neg);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_alpn);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_use_srtp);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_etm);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_ems);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_client_cert_type);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_server_cert_type);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_supported_versions);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_key_share);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_cookie);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_cryptopro_bug);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_early_data);
TSRL_EXT_CONSTRUCT(tls_construct_stoc_psk);
#undef TSRL_EXT_CONSTRUCT
#undef TSRL_EXT_PARSE
