// The operations of QUIC connection and stream objects, to which the generic SSL calls hand
// objects of types 1 and 2, and the QUIC client method tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/bio.h"
#include "tessrel/ssl.h"

// Declares the entry points by which an SSL pointer reaches the QUIC code. The generic SSL header
// begins both the connection object and the stream object, so one signature serves either, and the
// argument checks of quic_conn_local.h turn the pointer into a call context holding the connection
// and, where there is one, the stream. A stream operation called on a connection works on its
// default stream, while a connection-only operation refuses a stream object. The mutex in the
// connection is shared with its engine, port and channel.
struct TimeVal;
typedef struct ssl_shutdown_ex_args_st SSL_SHUTDOWN_EX_ARGS;

// The method is one of the QUIC client tables.
bool tsrl_quic_method_is_quic(const SSL_METHOD* method);

// Creation, freeing and the method-table operations.
SSL* tsrl_quic_new(SSL_CTX* ctx);
void tsrl_quic_free(SSL* s);
int tsrl_quic_reset(SSL* s);
int tsrl_quic_init(SSL* s);
int tsrl_quic_clear(SSL* s);
void tsrl_quic_deinit(SSL* s);
int tsrl_quic_renegotiate_check(SSL* s, int initok);
long tsrl_quic_ctx_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg);
long tsrl_quic_ctx_callback_ctrl(SSL_CTX* ctx, int cmd, void (*fp)());
const SSL_CIPHER* tsrl_quic_get_cipher_by_char(const unsigned char* p);

// Handshake and role.
int tsrl_quic_connect(SSL* s);
int tsrl_quic_do_handshake(SSL* s);
// The role asked for is kept apart, in as_server_state; as_server itself stays 0.
SSL* tsrl_quic_set_connect_state(SSL* s);
SSL* tsrl_quic_set_accept_state(SSL* s);

// Network BIOs, the peer address and poll descriptors.
int tsrl_quic_conn_set0_net_rbio(SSL* s, BIO* net_rbio);
// The connection owns both network BIOs, while the demultiplexer merely borrows the one it reads
// from.
int tsrl_quic_conn_set0_net_wbio(SSL* s, BIO* net_wbio);
BIO* tsrl_quic_conn_get_net_rbio(const SSL* s);
BIO* tsrl_quic_conn_get_net_wbio(const SSL* s);
// The address matters when the write BIO takes a destination per datagram; an unspecified family
// means none is set.
int tsrl_quic_conn_set_initial_peer_addr(SSL* s, const BIO_ADDR* peer_addr);
int tsrl_quic_get_rpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc);
int tsrl_quic_get_wpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc);

// Blocking mode and event handling.
int tsrl_quic_conn_get_blocking_mode(SSL* s);
// Asking for blocking is not enough: it takes effect when both poll descriptors can be polled. A
// stream without its own setting follows the connection's.
int tsrl_quic_conn_set_blocking_mode(SSL* s, int blocking);
// In the explicit event-handling mode other calls do not tick automatically, so the application
// has to drive the connection itself.
int tsrl_quic_handle_events(SSL* s);
// A tick may leave no deadline at all, which is_infinite reports separately from tv.
int tsrl_quic_get_event_timeout(SSL* s, TimeVal* tv, int* is_infinite);
int tsrl_quic_get_net_read_desired(SSL* s);
int tsrl_quic_get_net_write_desired(SSL* s);

// Error classification.
int tsrl_quic_get_error(const SSL* s, int ret);
int tsrl_quic_want(const SSL* s);

SSL* tsrl_quic_get0_connection(SSL* s);
int tsrl_quic_inject_dgram(SSL* s, const unsigned char* buf, size_t len, const BIO_ADDR* peer,
                           const BIO_ADDR* local);

// Stream I/O.
int tsrl_quic_read(SSL* s, void* buf, size_t len, size_t* bytes_read);
int tsrl_quic_peek(SSL* s, void* buf, size_t len, size_t* bytes_read);
int tsrl_quic_write(SSL* s, const void* buf, size_t len, size_t* written);
int tsrl_quic_write_flags(SSL* s, const void* buf, size_t len, uint64_t flags, size_t* written);
int tsrl_quic_conn_stream_conclude(SSL* s);
int tsrl_quic_stream_reset(SSL* s, const SSL_STREAM_RESET_ARGS* args, size_t args_len);
size_t tsrl_quic_pending(const SSL* s);
int tsrl_quic_has_pending(const SSL* s);

// Stream creation, acceptance and queries.
SSL* tsrl_quic_conn_stream_new(SSL* s, uint64_t flags);
SSL* tsrl_quic_accept_stream(SSL* s, uint64_t flags);
size_t tsrl_quic_get_accept_stream_queue_len(SSL* s);
int tsrl_quic_set_default_stream_mode(SSL* s, uint32_t mode);
// The connection stores the policy and aec, and the channel is told of the effective policy.
int tsrl_quic_set_incoming_stream_policy(SSL* s, int policy, uint64_t aec);
int tsrl_quic_get_stream_read_state(SSL* s);
int tsrl_quic_get_stream_write_state(SSL* s);
int tsrl_quic_get_stream_read_error_code(SSL* s, uint64_t* app_error_code);
int tsrl_quic_get_stream_write_error_code(SSL* s, uint64_t* app_error_code);
uint64_t tsrl_quic_get_stream_id(SSL* s);
int tsrl_quic_is_stream_local(SSL* s);
int tsrl_quic_get_stream_type(SSL* s);
int tsrl_quic_set_write_buffer_size(SSL* s, size_t size);

// Polling.
int tsrl_quic_conn_poll_events(SSL* s, uint64_t events, int do_tick, uint64_t* revents);

// Shutdown and termination.
int tsrl_quic_conn_shutdown(SSL* s, uint64_t flags, const SSL_SHUTDOWN_EX_ARGS* args,
                            size_t args_len);
int tsrl_quic_get_shutdown(const SSL* s);
int tsrl_quic_get_conn_close_info(SSL* s, SSL_CONN_CLOSE_INFO* info, size_t info_len);

// Settings and controls.
uint64_t tsrl_quic_get_options(const SSL* s);
// Connection defaults, the internal TLS connection and stream objects each have their own option
// mask, so a bit may count for one and not for another.
uint64_t tsrl_quic_set_options(SSL* s, uint64_t opts);
uint64_t tsrl_quic_clear_options(SSL* s, uint64_t opts);
long tsrl_quic_ctrl(SSL* s, int cmd, long larg, void* parg);
long tsrl_quic_callback_ctrl(SSL* s, int cmd, void (*fp)());
int tsrl_quic_get_value_uint(SSL* s, uint32_t class_, uint32_t id, uint64_t* value);
int tsrl_quic_set_value_uint(SSL* s, uint32_t class_, uint32_t id, uint64_t value);
int tsrl_quic_key_update(SSL* s, int update_type);
int tsrl_quic_get_key_update_type(const SSL* s);
