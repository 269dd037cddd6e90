// A whole client channel after a completed handshake, fed outside 1-RTT packets. Each input starts
// a client and a server channel of this library over a datagram pair under a test clock and runs
// the handshake to confirmation on both sides; the server then falls silent and its 1-RTT keys
// protect the input's payloads to the client, which receives them through its port as any
// datagram. The input is a run of records, each an operation octet, a two-byte big-endian length
// and that many bytes: operations 0 and 1 send the bytes as one 1-RTT packet's frames, 3 has the
// client open a stream and send the bytes with a FIN, and 2, with no bytes, moves the clock on by
// the length in milliseconds (timers: probes, idle timeout, closing). The client ticks after every
// record; afterwards both channels must free cleanly.
#include "ssl/quic/quic_channel.h"

#include <algorithm>
#include <cstring>

#include "internal/packet.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_record_tx.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

constexpr unsigned char kAlpn[] = {2, 'h', '3'};
constexpr size_t kMaxPayload = 1100;  // fits one datagram with its header and tag
constexpr size_t kMinPayload = 20;    // header protection needs its sample
constexpr int kHandshakeRounds = 200;

TSRL_TIME g_now;

TSRL_TIME clock_now(void*) { return g_now; }

int select_h3(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned inlen, void*) {
  for (unsigned i = 0; i + 3 <= inlen; i += 1u + in[i]) {
    if (in[i] == 2 && in[i + 1] == 'h' && in[i + 2] == '3') {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The contexts are made once: loading the server's key for every input would dominate the run.
SSL_CTX* client_ctx() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
    if (c == nullptr) tsrl::fuzz::fail("client context");
    return c;
  }();
  return ctx;
}

SSL_CTX* server_ctx() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new_ex(nullptr, nullptr, TLS_server_method());
    if (c == nullptr ||
        SSL_CTX_use_certificate_file(c, TSRL_FUZZ_SERVER_DATA "/server_ec.pem", SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(c, TSRL_FUZZ_SERVER_DATA "/server_ec.key", SSL_FILETYPE_PEM) !=
            1)
      tsrl::fuzz::fail("server context");
    SSL_CTX_set_alpn_select_cb(c, select_h3, nullptr);
    return c;
  }();
  return ctx;
}

struct Side {
  QUIC_ENGINE* engine = nullptr;
  QUIC_PORT* port = nullptr;
  SSL* ssl = nullptr;
  QUIC_CHANNEL* ch = nullptr;

  void make(SSL_CTX* ctx, bool server) {
    QUIC_ENGINE_ARGS ea{};
    ea.now_cb = clock_now;
    engine = tsrl_quic_engine_new(&ea);
    if (engine == nullptr) tsrl::fuzz::fail("engine");
    QUIC_PORT_ARGS pa{};
    pa.channel_ctx = ctx;
    pa.is_multi_conn = server ? 1 : 0;
    port = tsrl_quic_engine_create_port(engine, &pa);
    ssl = SSL_new(ctx);
    if (port == nullptr || ssl == nullptr) tsrl::fuzz::fail("port");
    if (server) {
      QUIC_CHANNEL_ARGS a{};
      a.port = port;
      a.lcidm = port->lcidm;
      a.srtm = port->srtm;
      a.is_server = 1;
      a.tls = ssl;
      ch = tsrl_quic_channel_new(&a);
    } else {
      if (SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn) != 0) tsrl::fuzz::fail("ALPN");
      ch = tsrl_quic_port_create_outgoing(port, ssl);
    }
    if (ch == nullptr) tsrl::fuzz::fail("channel");
  }
  void attach(BIO* bio) {
    if (!tsrl_quic_port_set_net_rbio(port, bio) || !tsrl_quic_port_set_net_wbio(port, bio))
      tsrl::fuzz::fail("BIO");
  }
  void tick() { (void)tsrl_quic_reactor_tick(tsrl_quic_engine_get0_reactor(engine), 0); }
  // The TLS connection goes before the channel's handshake layer.
  void free_all() {
    SSL_free(ssl);
    tsrl_quic_channel_free(ch);
    tsrl_quic_port_free(port);
    tsrl_quic_engine_free(engine);
  }
};

// What the client sent to the silent server is dropped, so that the pair never fills.
void drain(BIO* bio) {
  unsigned char buf[2048];
  while (BIO_read(bio, buf, sizeof buf) > 0) {
  }
  ERR_clear_error();
}

// The client's first datagram starts the server channel, as the port's listener would.
void accept_first(Side& client, Side& server, BIO* server_bio) {
  if (!tsrl_quic_channel_start(client.ch)) tsrl::fuzz::fail("start");
  unsigned char buf[2048];
  const int n = BIO_read(server_bio, buf, sizeof buf);
  PACKET pkt;
  QUIC_PKT_HDR hdr{};
  if (n <= 0 || !PACKET_buf_init(&pkt, buf, static_cast<size_t>(n)) ||
      !tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 1, 1, &hdr, nullptr))
    tsrl::fuzz::fail("first Initial");
  BIO_ADDR none{};
  BIO_ADDR_clear(&none);
  if (!tsrl_quic_channel_on_new_conn(server.ch, &none, &hdr.src_conn_id, &hdr.dst_conn_id) ||
      !tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(server.port), buf, static_cast<size_t>(n),
                              nullptr, nullptr))
    tsrl::fuzz::fail("accept");
}

// Protects the frames with the server's 1-RTT keys as its next packet and hands the datagram to
// the client's port.
void send_1rtt(Side& server, Side& client, const unsigned char* frames, size_t len) {
  unsigned char payload[kMaxPayload];
  std::memcpy(payload, frames, len);
  if (len < kMinPayload) {
    std::memset(payload + len, 0, kMinPayload - len);  // PADDING
    len = kMinPayload;
  }
  QUIC_CHANNEL* sch = server.ch;
  const uint64_t pn = sch->txp->next_pn[kQuicPnSpaceApp]++;
  QUIC_PKT_HDR hdr{};
  hdr.type = kQuicPktType1Rtt;
  hdr.fixed = 1;
  hdr.pn_len = 4;
  hdr.dst_conn_id = sch->cur_remote_dcid;
  if (!tsrl_quic_wire_encode_pkt_hdr_pn(pn, hdr.pn, hdr.pn_len)) return;
  const TSRL_QTX_IOVEC iov{payload, len};
  TSRL_QTX_PKT pkt{&hdr, &iov, 1, nullptr, nullptr, pn, 0};
  if (!tsrl_qtx_write_pkt(sch->qtx, &pkt)) {
    ERR_clear_error();
    return;
  }
  tsrl_qtx_finish_dgram(sch->qtx);
  BIO_MSG msg{};
  while (tsrl_qtx_pop_net(sch->qtx, &msg)) {
    if (!tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(client.port),
                                static_cast<const unsigned char*>(msg.data), msg.data_len, nullptr,
                                nullptr))
      tsrl::fuzz::fail("inject");
  }
}

// A new stream of the client that sends the bytes and its FIN, as the stream object's write does.
void client_write(Side& client, const unsigned char* data, size_t len) {
  QUIC_CHANNEL* ch = client.ch;
  if (!tsrl_quic_channel_is_active(ch)) return;
  QUIC_STREAM* qs = tsrl_quic_channel_new_stream_local(ch, 0);
  if (qs == nullptr || qs->sstream == nullptr) {
    ERR_clear_error();
    return;
  }
  QUIC_STREAM_MAP* qsm = tsrl_quic_channel_get_qsm(ch);
  if (!tsrl_quic_stream_map_ensure_send_part_id(qsm, qs)) return;
  size_t consumed = 0;
  if (len > 0 && !tsrl_quic_sstream_append(qs->sstream, data, len, &consumed)) return;
  if (consumed == len) tsrl_quic_sstream_fin(qs->sstream);
  tsrl_quic_stream_map_update_state(qsm, qs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  g_now = 1000 * kTsrlTimeMs;

  BIO *cbio = nullptr, *sbio = nullptr;
  if (BIO_new_bio_dgram_pair(&cbio, 0, &sbio, 0) != 1) tsrl::fuzz::fail("datagram pair");
  Side client, server;
  client.make(client_ctx(), false);
  client.attach(cbio);
  server.make(server_ctx(), true);
  server.attach(sbio);
  accept_first(client, server, sbio);
  bool confirmed = false;
  for (int i = 0; i < kHandshakeRounds && !confirmed; ++i) {
    server.tick();
    client.tick();
    confirmed = client.ch->handshake_confirmed && server.ch->handshake_confirmed;
    g_now += kTsrlTimeMs;
  }
  if (!confirmed) tsrl::fuzz::fail("handshake");
  server.tick();  // the server's last acknowledgements
  drain(sbio);

  PACKET in;
  if (!PACKET_buf_init(&in, data, size)) tsrl::fuzz::fail("input");
  unsigned int op = 0, len = 0;
  while (PACKET_get_1(&in, &op) && PACKET_get_net_2(&in, &len)) {
    if ((op & 3) == 2) {
      g_now += static_cast<TSRL_TIME>(len) * kTsrlTimeMs;
    } else {
      const size_t take = std::min<size_t>({len, PACKET_remaining(&in), kMaxPayload});
      const unsigned char* bytes = nullptr;
      if (!PACKET_get_bytes(&in, &bytes, take)) break;
      if ((op & 3) == 3)
        client_write(client, bytes, take);
      else
        send_1rtt(server, client, bytes, take);
    }
    client.tick();
    drain(sbio);
    ERR_clear_error();
  }

  client.free_all();
  server.free_all();
  BIO_free(cbio);
  BIO_free(sbio);
  ERR_clear_error();
  return 0;
}
