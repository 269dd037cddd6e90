// The receive depacketiser over outside frames, applied to a started client channel. The input is
// a run of packets, each a type octet (its low two bits: Initial, Handshake, 0-RTT, 1-RTT), a
// two-byte big-endian length and that many payload bytes. Each payload is protected by a TX
// record layer, opened by a receive layer with the same fixed secrets that stands in for the
// channel's, and handed to the depacketiser; a 0-RTT payload travels as 1-RTT (a client's layer
// takes no 0-RTT packets) and is retyped once opened. Afterwards the channel must free cleanly
// and the receive layer must have every packet back.
#include "ssl/quic/quic_rx_depack.h"

#include <algorithm>
#include <cstring>

#include "internal/packet.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_record_tx.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

constexpr unsigned char kAlpn[] = {2, 'h', '3'};
constexpr size_t kCidLen = 8;
constexpr size_t kMaxPayload = 1100;  // fits one datagram with its header and tag
constexpr uint32_t kTypes[] = {kQuicPktTypeInitial, kQuicPktTypeHandshake, kQuicPktType0Rtt,
                               kQuicPktType1Rtt};

TSRL_TIME fixed_now(void*) { return 1000 * kTsrlTimeMs; }

void route(QUIC_URXE* e, void* arg, const QUIC_CONN_ID*) {
  tsrl_qrx_inject_urxe(static_cast<TSRL_QRX*>(arg), e);
}

// The same secret at every level, on both sides.
void provide_keys(TSRL_QRX* qrx, TSRL_QTX* qtx) {
  unsigned char secret[32];
  for (size_t i = 0; i < sizeof(secret); ++i) secret[i] = static_cast<unsigned char>(0x30 + i);
  for (uint32_t level : {kQuicEncLevelInitial, kQuicEncLevelHandshake, kQuicEncLevel1Rtt}) {
    if (!tsrl_qrx_provide_secret(qrx, level, kQrlSuiteAes128Gcm, nullptr, secret, sizeof(secret)) ||
        !tsrl_qtx_provide_secret(qtx, level, kQrlSuiteAes128Gcm, nullptr, secret, sizeof(secret)))
      tsrl::fuzz::fail("keys");
  }
  tsrl_qrx_allow_1rtt_processing(qrx);
}

// Protects one payload and hands the opened packet to the depacketiser.
void run_packet(QUIC_CHANNEL* ch, TSRL_QTX* qtx, QUIC_DEMUX* demux, TSRL_QRX* qrx, uint32_t type,
                const unsigned char* payload, size_t len, uint64_t pn) {
  const uint32_t wire_type = type == kQuicPktType0Rtt ? kQuicPktType1Rtt : type;
  QUIC_PKT_HDR hdr{};
  hdr.type = wire_type;
  hdr.version = wire_type == kQuicPktType1Rtt ? kQuicVersionNone : kQuicVersion1;
  hdr.fixed = 1;
  hdr.pn_len = 4;
  std::memset(hdr.dst_conn_id.id, 0xd1, kCidLen);
  std::memset(hdr.src_conn_id.id, 0x5c, kCidLen);
  if (wire_type != kQuicPktType1Rtt) hdr.dst_conn_id.id_len = hdr.src_conn_id.id_len = kCidLen;
  if (!tsrl_quic_wire_encode_pkt_hdr_pn(pn, hdr.pn, hdr.pn_len)) return;
  const TSRL_QTX_IOVEC iov{payload, len};
  TSRL_QTX_PKT pkt{&hdr, &iov, 1, nullptr, nullptr, pn, 0};
  // Payloads too short for header protection are refused here; nothing to test then.
  if (!tsrl_qtx_write_pkt(qtx, &pkt)) {
    ERR_clear_error();
    return;
  }
  tsrl_qtx_finish_dgram(qtx);
  BIO_MSG msg{};
  while (tsrl_qtx_pop_net(qtx, &msg)) {
    if (!tsrl_quic_demux_inject(demux, static_cast<const unsigned char*>(msg.data), msg.data_len,
                                nullptr, nullptr))
      tsrl::fuzz::fail("inject");
  }
  TSRL_QRX_PKT* p = nullptr;
  while (tsrl_qrx_read_pkt(qrx, &p) == 1) {
    if (type == kQuicPktType0Rtt) p->hdr->type = kQuicPktType0Rtt;
    (void)tsrl_quic_handle_frames(ch, p);
    tsrl_qrx_pkt_release(p);
  }
  ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();

  SSL_CTX* ctx = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
  if (ctx == nullptr) tsrl::fuzz::fail("context");
  QUIC_ENGINE_ARGS eargs{};
  eargs.now_cb = fixed_now;
  QUIC_ENGINE* engine = tsrl_quic_engine_new(&eargs);
  if (engine == nullptr) tsrl::fuzz::fail("engine");
  QUIC_PORT_ARGS pargs{};
  pargs.channel_ctx = ctx;
  QUIC_PORT* port = tsrl_quic_engine_create_port(engine, &pargs);
  BIO *net = nullptr, *peer_net = nullptr;
  if (port == nullptr || BIO_new_bio_dgram_pair(&net, 0, &peer_net, 0) != 1)
    tsrl::fuzz::fail("port");
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr || SSL_set_alpn_protos(ssl, kAlpn, sizeof(kAlpn)) != 0)
    tsrl::fuzz::fail("connection");
  QUIC_CHANNEL* ch = tsrl_quic_port_create_outgoing(port, ssl);
  if (ch == nullptr || !tsrl_quic_port_set_net_rbio(port, net) ||
      !tsrl_quic_port_set_net_wbio(port, net) || !tsrl_quic_channel_start(ch))
    tsrl::fuzz::fail("channel");
  // As the server's first packet would.
  ch->cur_remote_dcid.id_len = kCidLen;
  std::memset(ch->cur_remote_dcid.id, 0x5c, kCidLen);
  ch->init_scid = ch->cur_remote_dcid;

  QUIC_DEMUX* demux = tsrl_quic_demux_new(nullptr, 0, nullptr, nullptr);
  if (demux == nullptr) tsrl::fuzz::fail("demultiplexer");
  TSRL_QRX_ARGS rargs{};
  rargs.demux = demux;
  rargs.max_deferred = 4;
  TSRL_QRX* qrx = tsrl_qrx_new(&rargs);
  TSRL_QTX_ARGS targs{};
  targs.mdpl = kQtxMinMdpl;
  TSRL_QTX* qtx = tsrl_qtx_new(&targs);
  if (qrx == nullptr || qtx == nullptr) tsrl::fuzz::fail("record layers");
  tsrl_quic_demux_set_default_handler(demux, route, qrx);
  provide_keys(qrx, qtx);
  TSRL_QRX* own_qrx = ch->qrx;
  ch->qrx = qrx;

  PACKET in;
  if (!PACKET_buf_init(&in, data, size)) tsrl::fuzz::fail("input");
  uint64_t pn = 0;
  unsigned int type_octet = 0, len = 0;
  while (PACKET_get_1(&in, &type_octet) && PACKET_get_net_2(&in, &len)) {
    const size_t take = std::min<size_t>({len, PACKET_remaining(&in), kMaxPayload});
    const unsigned char* payload = nullptr;
    if (!PACKET_get_bytes(&in, &payload, take)) break;
    run_packet(ch, qtx, demux, qrx, kTypes[type_octet & 3], payload, take, pn++);
  }

  ch->qrx = own_qrx;
  // The TLS connection goes before the channel's handshake layer; the channel gives back the
  // packets its buffers still hold before the receive layer goes.
  SSL_free(ssl);
  tsrl_quic_channel_free(ch);
  if (tsrl_qrx_processed_read_pending(qrx)) tsrl::fuzz::fail("a packet was left unread");
  tsrl_qrx_free(qrx);
  tsrl_qtx_free(qtx);
  tsrl_quic_demux_free(demux);
  tsrl_quic_port_free(port);
  tsrl_quic_engine_free(engine);
  BIO_free(net);
  BIO_free(peer_net);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return 0;
}
