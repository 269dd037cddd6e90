// The QUIC port: its network BIOs and their poll descriptors, the routing of received datagrams
// (stateless resets, then the owner of the destination id), the sub-tick of its channels and
// the permanent network failure.
#include "ssl/quic/quic_port.h"

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_engine_local.h"
#include "ssl/quic/quic_lcidm.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_srtm.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/ssl_local.h"

namespace {

using tsrl::quic::list_insert_tail;
using tsrl::quic::list_remove;

// The destination-id length of a random initial id a client chooses, and of the short-header
// ids of a port that serves several connections.
constexpr unsigned char kInitDcidLen = 8;
// Used only when is_multi_conn is set; otherwise the short-header ids have length 0.
constexpr unsigned char kMultiConnShortDcidLen = 8;

// Runs f on each channel of the port, in list order; the channels' links are theirs to read.
template <typename F>
void for_each_channel(QUIC_PORT* port, F f) {
  // The next link is read after f returns, so f must neither free the channel nor take it off the
  // list.
  for (QUIC_CHANNEL* ch = port->channel_list.head; ch != nullptr;
       ch = tsrl_quic_channel_get_next_on_port(ch))
    f(ch);
}

TSRL_TIME quic_port_get_time_cb(void* arg) {
  return tsrl_quic_port_get_time(static_cast<QUIC_PORT*>(arg));
}

// Serves tsrl_quic_port_free and a failed tsrl_quic_port_new alike, so members may still be unset.
// The record itself is left to the caller, and the borrowed BIOs are not touched.
void quic_port_cleanup(QUIC_PORT* port) {
  tsrl_quic_demux_free(port->demux);
  port->demux = nullptr;
  tsrl_quic_srtm_free(port->srtm);
  port->srtm = nullptr;
  tsrl_quic_lcidm_free(port->lcidm);
  port->lcidm = nullptr;
  TSRL_ERR_STATE_free(port->err_state);
  port->err_state = nullptr;
  // The flag is set last in tsrl_quic_port_new; a half-built port is on no list and must not be
  // unlinked.
  if (port->on_engine_list) {
    list_remove<&QUIC_PORT::port_prev, &QUIC_PORT::port_next>(&port->engine->port_list, port);
    port->on_engine_list = 0;
  }
}

void on_reset(void* opaque, void* /*arg*/) {
  tsrl_quic_channel_on_stateless_reset(static_cast<QUIC_CHANNEL*>(opaque));
}

// The demultiplexer's handler of every received datagram.
void quic_port_default_packet_handler(QUIC_URXE* e, void* arg, const QUIC_CONN_ID* dcid) {
  // The handler owns e and must pass it on exactly once on every path: back to the demultiplexer,
  // or to a channel.
  auto* port = static_cast<QUIC_PORT*>(arg);
  if (!tsrl_quic_port_is_running(port)) {
    tsrl_quic_demux_release_urxe(port->demux, e);
    return;
  }
  // Checked before the id lookup because a stateless reset is made to look like an ordinary
  // short-header packet and would otherwise be routed as one.
  if (tsrl_quic_srtm_check_stateless_reset(port->srtm, tsrl_quic_urxe_data(e), e->data_len,
                                           &on_reset, nullptr) != 0) {
    tsrl_quic_demux_release_urxe(port->demux, e);
    return;
  }
  void* owner = nullptr;
  if (dcid != nullptr && tsrl_quic_lcidm_lookup(port->lcidm, dcid, nullptr, &owner) == 1 &&
      owner != nullptr) {
    // From here the entry is the channel's; it must not be released or read again.
    tsrl_quic_channel_inject(static_cast<QUIC_CHANNEL*>(owner), e);
    return;
  }
  // No id, or an id without an owner: the datagram is dropped, and no channel is created for it.
  tsrl_quic_demux_release_urxe(port->demux, e);
}

// Gives the reactor the BIO's read or write descriptor (none without a BIO or when it has
// none); a negative socket descriptor is refused.
int validate_poll_descriptor(QUIC_PORT* port, BIO* bio, bool for_write) {
  BIO_POLL_DESCRIPTOR d{BIO_POLL_DESCRIPTOR_TYPE_NONE, {0}};
  // Having no descriptor is no error: the reactor is then given NONE, which replaces any earlier
  // descriptor. Resetting d also discards whatever a failed call left in it.
  if (bio == nullptr ||
      (for_write ? BIO_get_wpoll_descriptor(bio, &d) : BIO_get_rpoll_descriptor(bio, &d)) == 0)
    d = BIO_POLL_DESCRIPTOR{BIO_POLL_DESCRIPTOR_TYPE_NONE, {0}};
  // Refused before the reactor is touched, so its previous descriptor stays in force.
  if (d.type == BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD && d.value < 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  QUIC_REACTOR* rtor = tsrl_quic_port_get0_reactor(port);
  if (for_write)
    tsrl_quic_reactor_set_poll_w(rtor, &d);
  else
    tsrl_quic_reactor_set_poll_r(rtor, &d);
  return 1;
}

// own holds only a TLS connection made here. If the channel cannot be created that one is freed,
// while a connection passed in remains the caller's.
QUIC_CHANNEL* quic_port_make_channel(QUIC_PORT* port, SSL* tls, int is_server) {
  SSL* own = nullptr;
  if (tls == nullptr) {
    own = tsrl_quic_new_internal_tls(port->channel_ctx);
    if (own == nullptr) return nullptr;
    tls = own;
  }
  const QUIC_CHANNEL_ARGS args{port, port->lcidm, port->srtm, is_server, tls};
  QUIC_CHANNEL* ch = tsrl_quic_channel_new(&args);
  if (ch == nullptr) SSL_free(own);
  return ch;
}

}  // namespace

SSL* tsrl_quic_new_internal_tls(SSL_CTX* ctx) {
  SSL* tls = tsrl_ssl_connection_new_int(ctx, TLS_method());
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(tls);
  if (sc == nullptr) {
    SSL_free(tls);
    return nullptr;
  }
  // The mask can only clear options taken over from the context, never add one: 0x3 becomes 0x1.
  sc->options &= kQuicInternalTlsOptionsMask;
  // QUIC forbids post-handshake client authentication (RFC 9001 section 4.4).
  sc->pha_enabled = 0;
  sc->conn_flags |= kQuicTlsConnFlag;
  return tls;
}

// Each step runs only if the ones before it succeeded, and the port joins the engine's list last,
// so the engine never sees an unfinished one. The zeroed record supplies the rest: no BIOs, no
// channels, no packet sent.
QUIC_PORT* tsrl_quic_port_new(const QUIC_PORT_ARGS* args) {
  auto* port = static_cast<QUIC_PORT*>(TSRL_zalloc(sizeof(QUIC_PORT)));
  if (port == nullptr) return nullptr;
  port->engine = args->engine;
  port->channel_ctx = args->channel_ctx;
  // The comparison matters: the field is one bit wide, and a plain 2 would be stored as 0.
  port->is_multi_conn = args->is_multi_conn != 0;
  // One length for the demultiplexer, the id manager and rx_short_dcid_len. A short header does
  // not carry its id's length, so if they differed, ids would be cut wrongly and lookups would
  // miss.
  const unsigned char short_len = port->is_multi_conn ? kMultiConnShortDcidLen : 0;
  bool ok = port->engine != nullptr && port->channel_ctx != nullptr;
  if (ok) ok = (port->err_state = TSRL_ERR_STATE_new()) != nullptr;
  if (ok)
    ok = (port->demux = tsrl_quic_demux_new(nullptr, short_len, &quic_port_get_time_cb, port)) !=
         nullptr;
  if (ok) {
    tsrl_quic_demux_set_default_handler(port->demux, &quic_port_default_packet_handler, port);
    ok = (port->srtm = tsrl_quic_srtm_new(port->engine->libctx, port->engine->propq)) != nullptr;
  }
  if (ok) ok = (port->lcidm = tsrl_quic_lcidm_new(port->engine->libctx, short_len)) != nullptr;
  if (!ok) {
    // Without an engine none of the later steps ran, so only the record is left to free.
    if (port->engine != nullptr) quic_port_cleanup(port);
    TSRL_free(port);
    return nullptr;
  }
  port->rx_short_dcid_len = short_len;
  port->tx_init_dcid_len = kInitDcidLen;
  port->state = kQuicPortStateRunning;
  list_insert_tail<&QUIC_PORT::port_prev, &QUIC_PORT::port_next>(&port->engine->port_list, port);
  port->on_engine_list = 1;
  return port;
}

// Channels still on channel_list are not freed here.
void tsrl_quic_port_free(QUIC_PORT* port) {
  if (port == nullptr) return;
  quic_port_cleanup(port);
  TSRL_free(port);
}

// Setting the same BIO again does nothing, even if its descriptor has changed;
// tsrl_quic_port_update_poll_descriptors is for that. A refused BIO leaves the old one in place.
int tsrl_quic_port_set_net_rbio(QUIC_PORT* port, BIO* net_rbio) {
  if (port->net_rbio == net_rbio) return 1;
  if (validate_poll_descriptor(port, net_rbio, false) == 0) return 0;
  tsrl_quic_demux_set_bio(port->demux, net_rbio);
  port->net_rbio = net_rbio;
  return 1;
}

int tsrl_quic_port_set_net_wbio(QUIC_PORT* port, BIO* net_wbio) {
  if (port->net_wbio == net_wbio) return 1;
  if (validate_poll_descriptor(port, net_wbio, true) == 0) return 0;
  // Unlike the read BIO, which only the demultiplexer gets, the write BIO has to reach every
  // channel.
  for_each_channel(port,
                   [net_wbio](QUIC_CHANNEL* ch) { tsrl_quic_channel_set_net_wbio(ch, net_wbio); });
  port->net_wbio = net_wbio;
  return 1;
}

int tsrl_quic_port_update_poll_descriptors(QUIC_PORT* port) {
  // Both are read again even when the first fails.
  const int r = validate_poll_descriptor(port, port->net_rbio, false);
  const int w = validate_poll_descriptor(port, port->net_wbio, true);
  return r != 0 && w != 0 ? 1 : 0;
}

QUIC_CHANNEL* tsrl_quic_port_create_outgoing(QUIC_PORT* port, SSL* tls) {
  return quic_port_make_channel(port, tls, 0);
}

void tsrl_quic_port_subtick(QUIC_PORT* port, QUIC_TICK_RESULT* res, uint32_t flags) {
  *res = QUIC_TICK_RESULT{0, 0, kTsrlTimeInfinite};
  // An inhibited tick reports no wishes and no deadline, and no channel runs.
  if (tsrl_quic_engine_get_inhibit_tick(port->engine)) return;
  // Nothing is read before our first packet went out: until then no peer knows us.
  if (tsrl_quic_port_is_running(port) && (port->have_sent_any_pkt || port->allow_incoming)) {
    // Only a permanent failure is acted on. The channels have then been told of it before they are
    // ticked below.
    if (tsrl_quic_demux_pump(port->demux) == kQuicDemuxPumpPermanent)
      tsrl_quic_port_raise_net_error(port, nullptr);
  }
  // The merge keeps the earliest deadline: channels wanting 50 and 30 give 30. As sub starts with
  // deadline 0, not infinite, the channel's tick has to fill it in.
  for_each_channel(port, [res, flags](QUIC_CHANNEL* ch) {
    QUIC_TICK_RESULT sub{};
    tsrl_quic_channel_tick(ch, &sub, flags);
    tsrl_quic_tick_result_merge_into(res, &sub);
  });
}

void tsrl_quic_port_raise_net_error(QUIC_PORT* port, QUIC_CHANNEL* triggering_ch) {
  // Only the first failure counts; later calls neither overwrite the saved errors nor tell the
  // channels again.
  if (!tsrl_quic_port_is_running(port)) return;
  ERR_raise_data(ERR_LIB_SSL, SSL_R_QUIC_NETWORK_ERROR, "port failed due to network BIO I/O error");
  TSRL_ERR_STATE_save(port->err_state);
  // Set before any channel is told, so a call back into this function returns at once.
  port->state = kQuicPortStateFailed;
  if (triggering_ch != nullptr) tsrl_quic_channel_raise_net_error(triggering_ch);
  for_each_channel(port, [triggering_ch](QUIC_CHANNEL* ch) {
    if (ch != triggering_ch) tsrl_quic_channel_raise_net_error(ch);
  });
}

void tsrl_quic_port_restore_err_state(QUIC_PORT* port) {
  // Cleared first so that errors raised since do not mix with the saved ones.
  ERR_clear_error();
  TSRL_ERR_STATE_restore(port->err_state);
}

int tsrl_quic_port_is_running(const QUIC_PORT* port) {
  return port->state == kQuicPortStateRunning;
}
QUIC_ENGINE* tsrl_quic_port_get0_engine(QUIC_PORT* port) { return port->engine; }
QUIC_REACTOR* tsrl_quic_port_get0_reactor(QUIC_PORT* port) {
  return tsrl_quic_engine_get0_reactor(port->engine);
}
QUIC_DEMUX* tsrl_quic_port_get0_demux(QUIC_PORT* port) { return port->demux; }
// The mutex is the engine's, so all ports of one engine share it.
host::Mutex* tsrl_quic_port_get0_mutex(QUIC_PORT* port) {
  return tsrl_quic_engine_get0_mutex(port->engine);
}
TSRL_TIME tsrl_quic_port_get_time(QUIC_PORT* port) {
  return tsrl_quic_engine_get_time(port->engine);
}
size_t tsrl_quic_port_get_rx_short_dcid_len(const QUIC_PORT* port) {
  return port->rx_short_dcid_len;
}
size_t tsrl_quic_port_get_tx_init_dcid_len(const QUIC_PORT* port) { return port->tx_init_dcid_len; }
// Opens the way for reading in tsrl_quic_port_subtick; nothing in the port resets it.
void tsrl_quic_port_set_have_sent_any_pkt(QUIC_PORT* port) { port->have_sent_any_pkt = 1; }
