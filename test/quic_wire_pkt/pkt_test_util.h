// Header encoding for the packet-header suites: the bytes the encoder writes into a fixed buffer.
#pragma once

#include <cstddef>

#include "internal/packet.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "support/hex.h"

namespace tsrl::test {

// The written header (the payload room it reserves is not part of it), or empty on failure. The
// positions, when asked for, point into the returned bytes' storage.
inline Bytes encode_hdr(const QUIC_PKT_HDR& h, size_t short_len, QUIC_PKT_HDR_PTRS* ptrs = nullptr,
                        size_t room = 2048) {
  Bytes out(room);
  WPACKET w;
  if (!WPACKET_init_static_len(&w, out.data(), out.size(), 0)) return {};
  const int ok = tsrl_quic_wire_encode_pkt_hdr(&w, short_len, &h, ptrs);
  size_t written = 0;
  const int got = WPACKET_get_total_written(&w, &written);
  WPACKET_cleanup(&w);
  if (!ok || !got) return {};
  out.resize(written);  // shrinking keeps the storage the positions point into
  return out;
}

}  // namespace tsrl::test
