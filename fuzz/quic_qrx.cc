// The QUIC RX record layer over outside datagrams, with fixed keys at every level: the Initial
// keys of RFC 9001 appendix A's connection id (as a server or a client receives them), a fixed
// Handshake secret and the appendix's ChaCha20-Poly1305 1-RTT secret, so that the appendix's
// packets open. The first byte picks the receiving side (bit 0), whether 1-RTT processing is
// allowed from the start (bit 1) and the short connection-id length (the rest, modulo 21); the
// rest is one datagram. Every packet handed out must lie within the datagram's length, no error
// may be left queued, and the datagram goes back to the demultiplexer once nothing can open.
#include <cstring>

#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_record_rx.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

constexpr unsigned char kInitialDcid[] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
// RFC 9001 appendix A.5.
constexpr unsigned char kChachaSecret[] = {
    0x9a, 0xc3, 0x12, 0xa7, 0xf8, 0x77, 0x46, 0x8e, 0xbe, 0x69, 0x42, 0x27, 0x48, 0xad, 0x00, 0xa1,
    0x54, 0x43, 0xf1, 0x82, 0x03, 0xa0, 0x7d, 0x60, 0x60, 0xf6, 0x88, 0xf3, 0x0f, 0x21, 0x63, 0x2b};
constexpr uint64_t kChachaPnBefore = 654360563;

void check_pkt(const TSRL_QRX_PKT* p, size_t size) {
  if (p->hdr == nullptr || p->qrx == nullptr) tsrl::fuzz::fail("a packet record is incomplete");
  if (p->datagram_len != size) tsrl::fuzz::fail("the datagram length differs");
  if (p->hdr->len >= size || (p->hdr->len != 0 && p->hdr->data == nullptr))
    tsrl::fuzz::fail("a payload is longer than its datagram");
  if (p->hdr->token_len > size) tsrl::fuzz::fail("a token is longer than its datagram");
  // Every byte handed out is readable (the sanitizer checks the reads).
  unsigned sum = 0;
  for (size_t i = 0; i < p->hdr->len; ++i) sum += p->hdr->data[i];
  for (size_t i = 0; i < p->hdr->token_len; ++i) sum += p->hdr->token[i];
  (void)sum;
}

void read_all(TSRL_QRX* qrx, size_t size) {
  TSRL_QRX_PKT* p = nullptr;
  while (tsrl_qrx_read_pkt(qrx, &p) == 1) {
    check_pkt(p, size);
    tsrl_qrx_pkt_up_ref(p);
    tsrl_qrx_pkt_release(p);
    tsrl_qrx_pkt_release(p);
  }
  if (ERR_peek_error() != 0) tsrl::fuzz::fail("reading left an error queued");
}

void route(QUIC_URXE* e, void* arg, const QUIC_CONN_ID*) {
  tsrl_qrx_inject_urxe(static_cast<TSRL_QRX*>(arg), e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  const int is_server = data[0] & 1;
  const bool allow_1rtt = (data[0] & 2) != 0;
  const size_t short_len = (data[0] >> 2) % (kQuicMaxConnIdLen + 1);
  const unsigned char* dgram = data + 1;
  const size_t dgram_len = size - 1;

  QUIC_DEMUX* demux = tsrl_quic_demux_new(nullptr, short_len, nullptr, nullptr);
  if (demux == nullptr) tsrl::fuzz::fail("demultiplexer");
  TSRL_QRX_ARGS args{};
  args.demux = demux;
  args.short_conn_id_len = short_len;
  args.max_deferred = 4;
  args.init_largest_pn[kQuicPnSpaceApp] = kChachaPnBefore;
  TSRL_QRX* qrx = tsrl_qrx_new(&args);
  if (qrx == nullptr) tsrl::fuzz::fail("record layer");
  tsrl_quic_demux_set_default_handler(demux, route, qrx);

  QUIC_CONN_ID cid{};
  cid.id_len = sizeof(kInitialDcid);
  std::memcpy(cid.id, kInitialDcid, sizeof(kInitialDcid));
  unsigned char hs_secret[32];
  for (size_t i = 0; i < sizeof(hs_secret); ++i) hs_secret[i] = static_cast<unsigned char>(i);
  if (!tsrl_quic_provide_initial_secret(nullptr, nullptr, &cid, is_server, qrx, nullptr) ||
      !tsrl_qrx_provide_secret(qrx, kQuicEncLevelHandshake, kQrlSuiteAes128Gcm, nullptr, hs_secret,
                               sizeof(hs_secret)) ||
      !tsrl_qrx_provide_secret(qrx, kQuicEncLevel1Rtt, kQrlSuiteChacha20Poly1305, nullptr,
                               kChachaSecret, sizeof(kChachaSecret)))
    tsrl::fuzz::fail("keys");
  if (allow_1rtt) tsrl_qrx_allow_1rtt_processing(qrx);

  if (!tsrl_quic_demux_inject(demux, dgram, dgram_len, nullptr, nullptr))
    tsrl::fuzz::fail("inject");
  read_all(qrx, dgram_len);
  // What waited for 1-RTT processing is read now; the peer's key update, if one started, runs
  // to its end.
  tsrl_qrx_allow_1rtt_processing(qrx);
  read_all(qrx, dgram_len);
  if (!tsrl_qrx_key_update_timeout(qrx, 1)) tsrl::fuzz::fail("key update timeout");
  if (tsrl_qrx_unprocessed_read_pending(qrx)) tsrl::fuzz::fail("a datagram was kept");
  if (demux->urx_free.num != 1) tsrl::fuzz::fail("the datagram was not given back");
  tsrl_qrx_free(qrx);
  tsrl_quic_demux_free(demux);
  ERR_clear_error();
  return 0;
}
