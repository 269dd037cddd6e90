// The QUIC packet-header decoder over outside datagrams. The first byte picks the short
// connection-id length and the partial and no-data flags; the rest is a datagram whose packets
// are decoded in turn. Every position the decoder reports must lie inside the datagram, a
// decoded header must encode and decode back to the same fields, the destination id found
// without a decode must be the decoder's, and removing header protection must stay inside the
// datagram.
#include "ssl/quic/quic_wire_pkt.h"

#include <cstring>
#include <vector>

#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

const unsigned char* g_begin;
const unsigned char* g_end;

void inside(const unsigned char* p, size_t n, const char* what) {
  if (p < g_begin || p > g_end || n > static_cast<size_t>(g_end - p)) tsrl::fuzz::fail(what);
}

bool same_fields(const QUIC_PKT_HDR& a, const QUIC_PKT_HDR& b) {
  return a.type == b.type && a.version == b.version && a.pn_len == b.pn_len &&
         a.spin_bit == b.spin_bit && a.key_phase == b.key_phase && a.reserved == b.reserved &&
         a.unused == b.unused && a.fixed == b.fixed &&
         tsrl_quic_conn_id_eq(a.dst_conn_id, b.dst_conn_id) &&
         tsrl_quic_conn_id_eq(a.src_conn_id, b.src_conn_id) &&
         std::memcmp(a.pn, b.pn, sizeof(a.pn)) == 0 && a.token_len == b.token_len &&
         (a.token_len == 0 || std::memcmp(a.token, b.token, a.token_len) == 0) && a.len == b.len &&
         (a.data == nullptr) == (b.data == nullptr) &&
         (a.data == nullptr || a.len == 0 || std::memcmp(a.data, b.data, a.len) == 0);
}

// The header written again, with its payload behind it, reads back as the same fields (the
// encoder writes each integer in its shortest form, which the input need not have used).
void round_trip(const QUIC_PKT_HDR& h, size_t short_len) {
  if (h.data == nullptr) return;
  std::vector<unsigned char> out(tsrl_quic_wire_get_encoded_pkt_hdr_len(short_len, &h) + h.len);
  if (out.size() == h.len) tsrl::fuzz::fail("a decoded header has no encoded length");
  WPACKET w;
  if (!WPACKET_init_static_len(&w, out.data(), out.size(), 0)) tsrl::fuzz::fail("writer");
  const int ok = tsrl_quic_wire_encode_pkt_hdr(&w, short_len, &h, nullptr);
  size_t written = 0;
  const int got = WPACKET_get_total_written(&w, &written);
  WPACKET_cleanup(&w);
  if (!ok || !got) tsrl::fuzz::fail("a decoded header does not encode");
  if (written + h.len != out.size()) tsrl::fuzz::fail("encoded length differs from the sizing");
  std::memcpy(out.data() + written, h.data, h.len);
  // A packet decoded with the bytes of later packets behind it may be too short alone.
  if (out.size() < kQuicMinValidPktLen) return;
  PACKET pkt;
  QUIC_PKT_HDR back{};
  if (!PACKET_buf_init(&pkt, out.data(), out.size()) ||
      !tsrl_quic_wire_decode_pkt_hdr(&pkt, short_len, 0, 0, &back, nullptr) ||
      PACKET_remaining(&pkt) != 0)
    tsrl::fuzz::fail("an encoded header does not decode");
  if (!same_fields(h, back)) tsrl::fuzz::fail("a header changed through encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  const size_t short_len = (data[0] & 0x1f) % (kQuicMaxConnIdLen + 1);
  const int partial = (data[0] >> 5) & 1;
  const int nodata = (data[0] >> 6) & 1;
  // A writable copy, for removing header protection in place.
  std::vector<unsigned char> dgram(data + 1, data + size);
  g_begin = dgram.data();
  g_end = dgram.data() + dgram.size();

  QUIC_CONN_ID first_dcid{};
  const int have_dcid =
      tsrl_quic_wire_get_pkt_hdr_dst_conn_id(dgram.data(), dgram.size(), short_len, &first_dcid);
  static constexpr unsigned char kHpKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  QUIC_HDR_PROTECTOR hpr{};
  if (!tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, kQuicHdrProtCipherAes128, kHpKey,
                                    sizeof(kHpKey)))
    tsrl::fuzz::fail("protector");

  PACKET pkt;
  if (!PACKET_buf_init(&pkt, dgram.data(), dgram.size())) return 0;
  for (int n = 0; PACKET_remaining(&pkt) > 0; ++n) {
    QUIC_PKT_HDR h{};
    QUIC_PKT_HDR_PTRS ptrs{};
    const size_t before = PACKET_remaining(&pkt);
    const int ok = tsrl_quic_wire_decode_pkt_hdr(&pkt, short_len, partial, nodata, &h, &ptrs);
    if (ERR_peek_error() != 0) tsrl::fuzz::fail("the decoder queued an error");
    if (!ok) break;
    if (PACKET_remaining(&pkt) >= before) tsrl::fuzz::fail("a decode read nothing");
    inside(PACKET_data(&pkt), PACKET_remaining(&pkt), "reader");
    if (h.token != nullptr) inside(h.token, h.token_len, "token");
    if (h.data != nullptr) inside(h.data, h.len, "payload");
    if (n == 0 && have_dcid && !tsrl_quic_conn_id_eq(first_dcid, h.dst_conn_id))
      tsrl::fuzz::fail("the destination id found without a decode differs");
    if (!partial) round_trip(h, short_len);
    if (ptrs.raw_pn != nullptr) {
      inside(ptrs.raw_pn, 0, "packet number");
      inside(ptrs.raw_sample, ptrs.raw_sample_len, "sample");
      if (ptrs.raw_sample_len >= kQuicHdrProtSampleLen) {
        inside(ptrs.raw_pn, kQuicMaxPnLen, "packet-number field");
        if (!tsrl_quic_hdr_protector_decrypt(&hpr, &ptrs)) tsrl::fuzz::fail("unprotect");
      }
    }
    ERR_clear_error();
  }
  tsrl_quic_hdr_protector_cleanup(&hpr);
  ERR_clear_error();
  return 0;
}
