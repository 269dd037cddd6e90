// An AlgorithmIdentifier written into a signature context's fixed buffer. The DER writer fills
// its buffer from the end, so the encoding is moved to the start afterwards.
#pragma once

#include <cstddef>
#include <cstring>

#include "internal/packet.h"

namespace tsrl::prov {

inline constexpr size_t kAlgidBufSize = 256;

// The length written, or 0 when the writer fails (the context then has no identifier).
template <typename Writer>
size_t write_algid(unsigned char (&buf)[kAlgidBufSize], Writer write) {
  WPACKET pkt{};
  size_t len = 0;
  unsigned char* start = nullptr;
  const bool ok = WPACKET_init_der(&pkt, buf, sizeof(buf)) && write(&pkt) > 0 &&
                  WPACKET_finish(&pkt) && WPACKET_get_total_written(&pkt, &len) &&
                  (start = WPACKET_get_curr(&pkt)) != nullptr;
  WPACKET_cleanup(&pkt);
  if (!ok || len == 0) return 0;
  std::memmove(buf, start, len);
  return len;
}

}  // namespace tsrl::prov
