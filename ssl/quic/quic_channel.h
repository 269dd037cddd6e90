// The QUIC channel: the protocol engine of one QUIC version 1 connection. It owns the record
// layers, the packetiser, loss detection, flow control, the streams and the handshake layer of
// the connection, and is driven by the tick of the port it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "internal/func_name.h"
#include "internal/threads.h"
#include "internal/timer.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_record_tx.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

struct QUIC_CHANNEL;
struct QUIC_PORT;
struct QUIC_ENGINE;
struct QUIC_REACTOR;
struct QUIC_TICK_RESULT;
struct QUIC_LCIDM;
struct QUIC_SRTM;
struct QUIC_STREAM;
struct QUIC_STREAM_MAP;
struct TSRL_STATM;

struct QUIC_CHANNEL_ARGS {
  QUIC_PORT* port;
  QUIC_LCIDM* lcidm;
  QUIC_SRTM* srtm;
  int is_server;
  SSL* tls;  // runs the handshake; borrowed
};

// Channel states.
inline constexpr uint32_t QUIC_CHANNEL_STATE_IDLE = 0;  // created, not started
inline constexpr uint32_t QUIC_CHANNEL_STATE_ACTIVE = 1;
inline constexpr uint32_t QUIC_CHANNEL_STATE_TERMINATING_CLOSING = 2;
inline constexpr uint32_t QUIC_CHANNEL_STATE_TERMINATING_DRAINING = 3;
inline constexpr uint32_t QUIC_CHANNEL_STATE_TERMINATED = 4;

// Why a connection ends.
struct QUIC_TERMINATE_CAUSE {
  uint64_t error_code;  // transport error code, or the application's when app is set
  uint64_t frame_type;  // frame that triggered a transport error, 0 when none
  const char* reason;   // may be null
  size_t reason_len;
  unsigned int app : 1;     // application close
  unsigned int remote : 1;  // the peer ended the connection
};

// Tick flag: tick the channel only, not the handshake layer.
inline constexpr uint32_t QUIC_CHANNEL_TICK_FLAG_CHANNEL_ONLY = 1;

// Creation and destruction.
[[nodiscard]] QUIC_CHANNEL* tsrl_quic_channel_new(const QUIC_CHANNEL_ARGS* args);
void tsrl_quic_channel_free(QUIC_CHANNEL* ch);

// Client start: 1 also when already started; 0 on a server.
int tsrl_quic_channel_start(QUIC_CHANNEL* ch);
// Server start on the first Initial of a new connection.
int tsrl_quic_channel_on_new_conn(QUIC_CHANNEL* ch, const BIO_ADDR* peer,
                                  const QUIC_CONN_ID* peer_scid, const QUIC_CONN_ID* peer_dcid);
void tsrl_quic_channel_tick(QUIC_CHANNEL* ch, QUIC_TICK_RESULT* res, uint32_t flags);

// Only before start; null or an unspecified family clears the address.
int tsrl_quic_channel_set_peer_addr(QUIC_CHANNEL* ch, const BIO_ADDR* peer_addr);
int tsrl_quic_channel_get_peer_addr(QUIC_CHANNEL* ch, BIO_ADDR* peer_addr);
// A datagram the port routed to this channel; the QRX takes it.
void tsrl_quic_channel_inject(QUIC_CHANNEL* ch, QUIC_URXE* e);
int tsrl_quic_channel_ping(QUIC_CHANNEL* ch);
void tsrl_quic_channel_set_max_idle_timeout_request(QUIC_CHANNEL* ch, uint64_t ms);
void tsrl_quic_channel_set_txku_threshold_override(QUIC_CHANNEL* ch, uint64_t tx_pkt_threshold);
void tsrl_quic_channel_set_incoming_stream_auto_reject(QUIC_CHANNEL* ch, int enable, uint64_t aec);
void tsrl_quic_channel_set_msg_callback(QUIC_CHANNEL* ch, tsrl_qtx_msg_cb msg_callback,
                                        SSL* msg_callback_ssl);
void tsrl_quic_channel_set_msg_callback_arg(QUIC_CHANNEL* ch, void* msg_callback_arg);
int tsrl_quic_channel_set_mutator(QUIC_CHANNEL* ch, tsrl_qtx_mutatecb mutatecb,
                                  tsrl_qtx_finishmutatecb finishmutatecb, void* mutatearg);
void tsrl_quic_channel_restore_err_state(QUIC_CHANNEL* ch);

// Queries.
int tsrl_quic_channel_is_active(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_is_closing(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_is_terminated(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_is_term_any(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_is_handshake_complete(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_is_handshake_confirmed(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_net_error(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_have_generated_transport_params(const QUIC_CHANNEL* ch);
// The cause once terminating or terminated, else null.
const QUIC_TERMINATE_CAUSE* tsrl_quic_channel_get_terminate_cause(const QUIC_CHANNEL* ch);
int tsrl_quic_channel_has_pending(const QUIC_CHANNEL* ch);
QUIC_PORT* tsrl_quic_channel_get0_port(QUIC_CHANNEL* ch);
// The channel after this one on its port's list, or null: the port walks its channels with it.
QUIC_CHANNEL* tsrl_quic_channel_get_next_on_port(const QUIC_CHANNEL* ch);
// Sends through the port's new write BIO from now on.
void tsrl_quic_channel_set_net_wbio(QUIC_CHANNEL* ch, BIO* net_wbio);
QUIC_ENGINE* tsrl_quic_channel_get0_engine(QUIC_CHANNEL* ch);
host::Mutex* tsrl_quic_channel_get_mutex(QUIC_CHANNEL* ch);
QUIC_REACTOR* tsrl_quic_channel_get_reactor(QUIC_CHANNEL* ch);
QUIC_DEMUX* tsrl_quic_channel_get0_demux(QUIC_CHANNEL* ch);
QUIC_STREAM_MAP* tsrl_quic_channel_get_qsm(QUIC_CHANNEL* ch);
TSRL_STATM* tsrl_quic_channel_get_statm(QUIC_CHANNEL* ch);
SSL* tsrl_quic_channel_get0_tls(QUIC_CHANNEL* ch);
QUIC_STREAM* tsrl_quic_channel_get_stream_by_id(QUIC_CHANNEL* ch, uint64_t stream_id);
uint64_t tsrl_quic_channel_get_tx_key_epoch(QUIC_CHANNEL* ch);
uint64_t tsrl_quic_channel_get_rx_key_epoch(QUIC_CHANNEL* ch);
uint16_t tsrl_quic_channel_get_diag_num_rx_ack(QUIC_CHANNEL* ch);
int tsrl_quic_channel_get_diag_local_cid(QUIC_CHANNEL* ch, QUIC_CONN_ID* cid);
uint64_t tsrl_quic_channel_get_max_idle_timeout_request(const QUIC_CHANNEL* ch);
uint64_t tsrl_quic_channel_get_max_idle_timeout_peer_request(const QUIC_CHANNEL* ch);
uint64_t tsrl_quic_channel_get_max_idle_timeout_actual(const QUIC_CHANNEL* ch);
uint64_t tsrl_quic_channel_get_local_stream_count_avail(const QUIC_CHANNEL* ch, int is_uni);
uint64_t tsrl_quic_channel_get_remote_stream_count_avail(const QUIC_CHANNEL* ch, int is_uni);
int tsrl_quic_channel_is_new_local_stream_admissible(QUIC_CHANNEL* ch, int is_uni);

// Handshake confirmation: a client's on HANDSHAKE_DONE, a server's at handshake completion.
int tsrl_quic_channel_on_handshake_confirmed(QUIC_CHANNEL* ch);

// Streams.
QUIC_STREAM* tsrl_quic_channel_new_stream_local(QUIC_CHANNEL* ch, int is_uni);
QUIC_STREAM* tsrl_quic_channel_new_stream_remote(QUIC_CHANNEL* ch, uint64_t stream_id);
void tsrl_quic_channel_reject_stream(QUIC_CHANNEL* ch, QUIC_STREAM* qs);

// Termination and errors.
void tsrl_quic_channel_local_close(QUIC_CHANNEL* ch, uint64_t app_error_code,
                                   const char* app_reason);
void tsrl_quic_channel_on_remote_conn_close(QUIC_CHANNEL* ch, const TSRL_QUIC_FRAME_CONN_CLOSE* f);
void tsrl_quic_channel_on_stateless_reset(QUIC_CHANNEL* ch);
void tsrl_quic_channel_raise_net_error(QUIC_CHANNEL* ch);
void tsrl_quic_channel_raise_protocol_error_loc(QUIC_CHANNEL* ch, uint64_t error_code,
                                                uint64_t frame_type, const char* reason,
                                                ERR_STATE* err_state, const char* src_file,
                                                int src_line, const char* src_func);
// Every caller names its own source location.
#define tsrl_quic_channel_raise_protocol_error(ch, error_code, frame_type, reason)                \
  tsrl_quic_channel_raise_protocol_error_loc((ch), (error_code), (frame_type), (reason), nullptr, \
                                             __FILE__, __LINE__, TSRL_FUNC_NAME)
#define tsrl_quic_channel_raise_protocol_error_state(ch, error_code, frame_type, reason, state)   \
  tsrl_quic_channel_raise_protocol_error_loc((ch), (error_code), (frame_type), (reason), (state), \
                                             __FILE__, __LINE__, TSRL_FUNC_NAME)

// Key updates and the peer's connection ids.
int tsrl_quic_channel_trigger_txku(QUIC_CHANNEL* ch);
void tsrl_quic_channel_on_new_conn_id(QUIC_CHANNEL* ch, const TSRL_QUIC_FRAME_NEW_CONN_ID* f);
int tsrl_quic_channel_replace_local_cid(QUIC_CHANNEL* ch, const QUIC_CONN_ID* conn_id);
