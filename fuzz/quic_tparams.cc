// The channel's reader of the peer's transport parameters over outside bytes. The first byte
// makes the channel a server (bit 0) and says whether it took a Retry (bit 1); the rest is the
// peer's extension. The connection's ids are fixed so that seeds can name them. The reader
// either accepts the block, with every stored value within RFC 9000 section 18.2's limits, or
// ends the connection with a transport-parameter or internal error; either way it leaves nothing
// on the task's error queue.
#include <cstring>

#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

QUIC_CONN_ID fixed_cid(unsigned char first) {
  QUIC_CONN_ID c{};
  c.id_len = 8;
  for (unsigned i = 0; i < 8; ++i) c.id[i] = static_cast<unsigned char>(first + i);
  return c;
}

TSRL_TIME fixed_clock(void*) { return TSRL_TIME{1000000000}; }

void check_accepted(const QUIC_CHANNEL* ch) {
  if (!ch->got_remote_transport_params || ch->protocol_error)
    tsrl::fuzz::fail("an accepted block left the channel without parameters or with an error");
  if (ch->rx_max_udp_payload_size < 1200) tsrl::fuzz::fail("a datagram size below 1200");
  if (ch->rx_ack_delay_exp > 20) tsrl::fuzz::fail("an ACK delay exponent above 20");
  if (ch->rx_max_ack_delay >= (uint64_t{1} << 14)) tsrl::fuzz::fail("an ACK delay of 2^14 ms");
  if (ch->max_local_streams_bidi > (uint64_t{1} << 60) ||
      ch->max_local_streams_uni > (uint64_t{1} << 60))
    tsrl::fuzz::fail("a stream limit above 2^60");
  if (ch->rx_active_conn_id_limit < 2) tsrl::fuzz::fail("a connection-id limit below 2");
}

void check_refused(const QUIC_CHANNEL* ch) {
  const uint64_t code = ch->terminate_cause.error_code;
  if (!ch->protocol_error || ch->got_remote_transport_params ||
      (code != kQuicErrTransportParameterError && code != kQuicErrInternalError))
    tsrl::fuzz::fail("a refused block did not end the connection with its error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  SSL_CTX* ctx = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
  QUIC_ENGINE_ARGS ea{};
  ea.now_cb = fixed_clock;
  QUIC_ENGINE* eng = ctx != nullptr ? tsrl_quic_engine_new(&ea) : nullptr;
  QUIC_PORT_ARGS pa{};
  pa.channel_ctx = ctx;
  QUIC_PORT* port = eng != nullptr ? tsrl_quic_engine_create_port(eng, &pa) : nullptr;
  SSL* tls = port != nullptr ? SSL_new(ctx) : nullptr;
  QUIC_CHANNEL* ch = tls != nullptr ? tsrl_quic_port_create_outgoing(port, tls) : nullptr;
  if (ch == nullptr) tsrl::fuzz::fail("channel");

  ch->state = QUIC_CHANNEL_STATE_ACTIVE;
  ch->is_server = data[0] & 1;
  ch->doing_retry = (data[0] >> 1) & 1;
  ch->init_dcid = fixed_cid(0x10);
  ch->init_scid = fixed_cid(0x20);
  ch->retry_scid = fixed_cid(0x30);
  ch->cur_remote_dcid = ch->init_scid;
  ch->cur_local_cid = fixed_cid(0x40);
  if (ch_on_transport_params(data + 1, size - 1, ch)) {
    check_accepted(ch);
  } else {
    check_refused(ch);
  }
  // The channel keeps its error for the application; the queue itself stays empty.
  if (ERR_peek_error() != 0) tsrl::fuzz::fail("the reader left an error queued");

  SSL_free(tls);  // before the channel's handshake layer
  tsrl_quic_channel_free(ch);
  tsrl_quic_port_free(port);
  tsrl_quic_engine_free(eng);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return 0;
}
