/*
 * Turns a key log line into a packet receiver, then asks it about single packets.
 * take_key_log_line builds a demux and a receiver holding the secret, joined by route;
 * carries_first_crypto_bytes injects a packet into the demux, reads back what the receiver could
 * open and walks its frames. Until a secret is taken, the answer is false.
 */
#include "handshake_opener.h"

#include <cstdint>
#include <stdexcept>

#include "internal/packet.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_record_shared.h"
#include "ssl/quic/quic_wire.h"
#include "support/hex.h"

namespace tsrl::test {
namespace {

constexpr const char* kLabel = "SERVER_HANDSHAKE_TRAFFIC_SECRET ";

void route(QUIC_URXE* e, void* arg, const QUIC_CONN_ID*) {
  tsrl_qrx_inject_urxe(static_cast<TSRL_QRX*>(arg), e);
}

// The frames a server's Handshake packet may carry; another frame ends the search.
bool has_crypto_at_zero(PACKET* pkt) {
  // Frames have no common length field, so each must be decoded to find the next. An ACK followed
  // by CRYPTO at offset 0 gives true; a lone CRYPTO at offset 1100 gives false.
  while (PACKET_remaining(pkt) > 0) {
    uint64_t type = 0;
    int minimal = 0;
    if (tsrl_quic_wire_peek_frame_header(pkt, &type, &minimal) == 0) return false;
    if (type == kQuicFrameTypePadding) {
      (void)tsrl_quic_wire_decode_padding(pkt);
    } else if (type == kQuicFrameTypePing) {
      if (tsrl_quic_wire_decode_frame_ping(pkt) == 0) return false;
    } else if (type == kQuicFrameTypeAckWithoutEcn || type == kQuicFrameTypeAckWithEcn) {
      if (tsrl_quic_wire_decode_frame_ack(pkt, 3, nullptr, nullptr) == 0) return false;
    } else if (type == kQuicFrameTypeCrypto) {
      TSRL_QUIC_FRAME_CRYPTO f{};
      if (tsrl_quic_wire_decode_frame_crypto(pkt, 0, &f) == 0) return false;
      if (f.offset == 0) return true;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

HandshakeOpener::~HandshakeOpener() {
  // The receiver was made on top of the demux, so it goes first.
  tsrl_qrx_free(qrx_);
  tsrl_quic_demux_free(demux_);
}

bool HandshakeOpener::take_key_log_line(const std::string& line) {
  if (keyed() || line.rfind(kLabel, 0) != 0) return keyed();
  // Two hex fields follow the label, the secret second: in "LABEL ab12 cd34" the search starts at
  // ab12 and leaves cd34.
  const size_t space = line.find(' ', std::string(kLabel).size());
  if (space == std::string::npos) return false;
  Bytes secret;
  try {
    secret = from_hex(line.substr(space + 1));
  } catch (const std::invalid_argument&) {
    return false;
  }
  demux_ = tsrl_quic_demux_new(nullptr, 0, nullptr, nullptr);
  if (demux_ == nullptr) return false;
  TSRL_QRX_ARGS args{};
  args.demux = demux_;
  args.max_deferred = 1;
  TSRL_QRX* qrx = tsrl_qrx_new(&args);
  if (qrx == nullptr) return false;
  tsrl_quic_demux_set_default_handler(demux_, route, qrx);
  if (tsrl_qrx_provide_secret(qrx, kQuicEncLevelHandshake, kQrlSuiteAes128Gcm, nullptr,
                              secret.data(), secret.size()) == 0) {
    tsrl_qrx_free(qrx);
    return false;
  }
  // Set last, so keyed() is true only for a receiver that holds the secret.
  qrx_ = qrx;
  return true;
}

bool HandshakeOpener::carries_first_crypto_bytes(const unsigned char* pkt, size_t len) {
  if (!keyed() || tsrl_quic_demux_inject(demux_, pkt, len, nullptr, nullptr) == 0) return false;
  bool found = false;
  TSRL_QRX_PKT* p = nullptr;
  // Reads on after a match, so no packet stays queued for the next call.
  while (tsrl_qrx_read_pkt(qrx_, &p) == 1) {
    PACKET frames;
    if (p->hdr->type == kQuicPktTypeHandshake &&
        PACKET_buf_init(&frames, p->hdr->data, p->hdr->len) != 0)
      found = found || has_crypto_at_zero(&frames);
    tsrl_qrx_pkt_release(p);
  }
  return found;
}

}  // namespace tsrl::test
