// Runs an AlgorithmIdentifier writer into an end-first buffer and a counting writer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "internal/der.h"

namespace tsrl::test {

using Bytes = std::vector<unsigned char>;

// The writer's bytes; empty optional when it fails (or gives -1). Both writers must agree.
inline std::optional<Bytes> write_der(const std::function<int(WPACKET*)>& body,
                                      int* result = nullptr) {
  unsigned char buf[512];
  WPACKET pkt, null;
  if (!WPACKET_init_der(&pkt, buf, sizeof buf) || !WPACKET_init_null_der(&null)) return {};
  const int r = body(&pkt);
  const bool ok = r == 1 && WPACKET_finish(&pkt);
  const int r_null = body(&null);
  const bool ok_null = r_null == 1 && WPACKET_finish(&null);
  if (result != nullptr) *result = r;
  const size_t written = pkt.written;
  const size_t written_null = null.written;
  WPACKET_cleanup(&pkt);
  WPACKET_cleanup(&null);
  EXPECT_EQ(ok, ok_null);
  EXPECT_EQ(r, r_null);
  if (!ok) return {};
  EXPECT_EQ(written, written_null);
  return Bytes(buf + sizeof buf - written, buf + sizeof buf);
}

}  // namespace tsrl::test
