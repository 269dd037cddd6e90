// A writer over a fixed buffer and a reader over bytes, for the frame and parameter suites.
#pragma once

#include <gtest/gtest.h>

#include "internal/packet.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test::quic {

inline constexpr uint64_t kVlintMax = (uint64_t{1} << 62) - 1;

class WireTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    restart();
  }
  // The codec reports failures by its result alone.
  void TearDown() override {
    WPACKET_cleanup(&w);
    EXPECT_EQ(ERR_peek_error(), 0u);
    OpenerTest::TearDown();
  }
  void restart(size_t max = sizeof buf) {
    WPACKET_cleanup(&w);
    ASSERT_TRUE(WPACKET_init_static_len(&w, buf, max, 0));
  }
  Bytes written() const { return Bytes(buf, buf + w.written); }
  std::string hex_written() const { return to_hex(written()); }
  static PACKET reader(const Bytes& b) {
    PACKET p;
    EXPECT_TRUE(PACKET_buf_init(&p, b.data(), b.size()));
    return p;
  }
  // A reader must not outlive its bytes.
  static PACKET reader(const Bytes&&) = delete;

  WPACKET w{};
  unsigned char buf[4096];
};

}  // namespace tsrl::test::quic
