// The QUIC port: the network side of an engine. It holds the network BIOs (borrowed), the
// datagram demultiplexer, the stateless-reset token manager, the local connection-id manager
// and the list of channels, which it ticks and to which it routes received datagrams. Here a
// port has one outgoing (client) channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/timer.h"
#include "ssl/quic/quic_reactor.h"
#include "tessrel/ssl.h"

namespace host {
struct Mutex;
}

struct QUIC_CHANNEL;
struct QUIC_DEMUX;
struct QUIC_ENGINE;
struct QUIC_PORT;

// The options a QUIC connection's internal TLS connection may have, and the connection flag that
// marks that connection.
inline constexpr uint64_t kQuicInternalTlsOptionsMask = 0x3DF6FFB85ull;
inline constexpr uint32_t kQuicTlsConnFlag = 0x2000;

// A TLS connection on the version-flexible method for a QUIC connection's handshake: the options
// masked, no post-handshake authentication, the flag set; null when none could be made.
[[nodiscard]] SSL* tsrl_quic_new_internal_tls(SSL_CTX* ctx);

struct QUIC_PORT_ARGS {
  QUIC_ENGINE* engine;   // null when given to tsrl_quic_engine_create_port
  SSL_CTX* channel_ctx;  // internal TLS connections of new channels come from it
  int is_multi_conn;     // several connections: 8-byte short-header destination ids
};

[[nodiscard]] QUIC_PORT* tsrl_quic_port_new(const QUIC_PORT_ARGS* args);
void tsrl_quic_port_free(QUIC_PORT* port);

// The BIOs stay the caller's. A BIO whose poll descriptor is a negative socket is refused.
[[nodiscard]] int tsrl_quic_port_set_net_rbio(QUIC_PORT* port, BIO* net_rbio);
[[nodiscard]] int tsrl_quic_port_set_net_wbio(QUIC_PORT* port, BIO* net_wbio);
// Reads both BIOs' poll descriptors again into the reactor; 1 when both are usable.
[[nodiscard]] int tsrl_quic_port_update_poll_descriptors(QUIC_PORT* port);

// A client channel over tls (one made from the channel context when tls is null).
[[nodiscard]] QUIC_CHANNEL* tsrl_quic_port_create_outgoing(QUIC_PORT* port, SSL* tls);

// Receives what the network has (once a packet was sent) and ticks every channel.
void tsrl_quic_port_subtick(QUIC_PORT* port, QUIC_TICK_RESULT* res, uint32_t flags);

// A permanent network failure: the port fails for good, and every channel is told, the
// triggering one (may be null) first.
void tsrl_quic_port_raise_net_error(QUIC_PORT* port, QUIC_CHANNEL* triggering_ch);
// Replaces the error queue with the errors saved when the port failed.
void tsrl_quic_port_restore_err_state(QUIC_PORT* port);

int tsrl_quic_port_is_running(const QUIC_PORT* port);
QUIC_ENGINE* tsrl_quic_port_get0_engine(QUIC_PORT* port);
QUIC_REACTOR* tsrl_quic_port_get0_reactor(QUIC_PORT* port);
QUIC_DEMUX* tsrl_quic_port_get0_demux(QUIC_PORT* port);
host::Mutex* tsrl_quic_port_get0_mutex(QUIC_PORT* port);
TSRL_TIME tsrl_quic_port_get_time(QUIC_PORT* port);
size_t tsrl_quic_port_get_rx_short_dcid_len(const QUIC_PORT* port);
size_t tsrl_quic_port_get_tx_init_dcid_len(const QUIC_PORT* port);
// Set by a channel once its packetiser has produced a packet; reading starts then.
void tsrl_quic_port_set_have_sent_any_pkt(QUIC_PORT* port);
