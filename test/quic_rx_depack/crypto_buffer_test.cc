// What a space's CRYPTO buffer holds for the handshake layer: a record held while frames keep
// arriving, the bound on separate pieces at its edge, and a Handshake flight whose first packet
// is lost, held within bounded memory until the packet comes again, or refused once it runs past
// the window.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "depack_fixture.h"
#include "ssl/quic/quic_rstream.h"

namespace tsrl::test::depack {
namespace {

unsigned char flight_byte(uint64_t i) { return static_cast<unsigned char>((i * 131) ^ (i >> 9)); }
Bytes flight(uint64_t off, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = flight_byte(off + i);
  return b;
}
Bytes flight_frame(uint64_t off, size_t n) { return crypto_frame(off, flight(off, n)); }

// Frames of a space that still hold their packet, counted on the list itself.
size_t packets_held(const QUIC_RSTREAM* rs) {
  size_t n = 0;
  for (const STREAM_FRAME* f = rs->fl.head; f != nullptr; f = f->next) n += f->pkt != nullptr;
  return n;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

// The handshake layer takes a record of the Initial space through the channel's callback and
// keeps it while 40 frames with gaps between them arrive, each in its packet: the ring cannot
// move under the record, so they stay in their packets, the record reads as it came, and its
// release lets the packets go at once.
TEST_F(DepackTest, FramesArrivingWhileARecordIsHeldAreCopiedOutOnItsRelease) {
  QUIC_RSTREAM* rs = ch_->crypto_recv[kQuicPnSpaceInitial];
  ASSERT_EQ(run(kQuicPktTypeInitial, flight_frame(0, 50)), 1);
  const unsigned char* rec = nullptr;
  size_t len = 0;
  ASSERT_EQ(ch_on_crypto_recv_record(&rec, &len, ch_), 1);
  ASSERT_EQ(len, 50u);
  for (uint64_t i = 0; i < 40; ++i) {
    ASSERT_EQ(run(kQuicPktTypeInitial, flight_frame(60 + 10 * i, 5)), 1) << i;
    expect_no_error();
  }
  EXPECT_EQ(packets_held(rs), 41u);
  EXPECT_EQ(Bytes(rec, rec + len), flight(0, 50));
  ASSERT_EQ(ch_on_crypto_release_record(len, ch_), 1);
  EXPECT_LE(packets_held(rs), 16u);
  // The gaps filled, the space reads back whole.
  ASSERT_EQ(run(kQuicPktTypeInitial, flight_frame(50, 10 * 40 + 10)), 1);
  EXPECT_EQ(read_records(rs), flight(50, 10 * 40 + 10));
  expect_no_error();
}

// One-byte frames with a gap after each: 256 separate pieces are taken, the 257th closes.
TEST_F(DepackTest, TheTwoHundredFiftySixthCryptoPieceIsTheLast) {
  for (uint64_t i = 0; i < 256; ++i) {
    ASSERT_EQ(run(kQuicPktTypeHandshake, flight_frame(2 * i + 1, 1)), 1) << i;
    expect_no_error();
  }
  EXPECT_EQ(ch_->crypto_recv[kQuicPnSpaceHandshake]->fl.num_frames, 256u);
  EXPECT_EQ(run(kQuicPktTypeHandshake, flight_frame(2 * 256 + 1, 1)), 0);
  expect_error(kQuicErrCryptoBufferExceeded, 0x06, "too many crypto data fragments");
}

constexpr size_t kPiece = 1100;  // the CRYPTO bytes of one full Handshake packet
constexpr size_t kHeapBound = 2u << 20;

// A server's Handshake flight of 64 KiB (a long certificate chain) whose first packet is lost:
// the rest is held within bounded memory, and once the packet comes again the flight reads back
// whole.
TEST_F(DepackTest, AFlightWhoseFirstPacketIsLostCompletesWhenItComes) {
  ASSERT_EQ(ch_size_handshake_crypto_window(ch_), 1);  // as the Handshake keys' arrival does
  QUIC_RSTREAM* rs = ch_->crypto_recv[kQuicPnSpaceHandshake];
  constexpr size_t kFlight = 64 * 1024;
  const size_t before = heap_in_use();
  size_t most = 0;
  for (uint64_t off = kPiece; off < kFlight; off += kPiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, kFlight - off));
    ASSERT_EQ(run(kQuicPktTypeHandshake, flight_frame(off, n)), 1) << off;
    most = std::max(most, heap_in_use());
    EXPECT_LE(packets_held(rs), 16u);
  }
  expect_no_error();
  EXPECT_LT(most - std::min(most, before), kHeapBound);
  EXPECT_EQ(read_records(rs), Bytes());  // nothing before the gap
  ASSERT_EQ(run(kQuicPktTypeHandshake, flight_frame(0, kPiece)), 1);
  EXPECT_EQ(read_records(rs), flight(0, kFlight));
  expect_no_error();
}

// The Handshake window holds the largest flight the handshake layer takes: a certificate
// request and a certificate list, each up to the connection's certificate-list maximum
// (100 KiB by default), and 96 KiB for the rest of the flight.
struct WindowCase {
  const char* name;
  long max_cert_list;  // 0: the default
  uint64_t window;
};
constexpr WindowCase kWindows[] = {
    {"the default certificate list", 0, 2 * 100 * 1024 + 96 * 1024},
    {"a certificate list of 384 KiB", 384 * 1024, 2 * 384 * 1024 + 96 * 1024},
};

class WindowTest : public DepackTest {
 protected:
  void make_window(const WindowCase& c) {
    make_channel();
    if (c.max_cert_list != 0) {
      ASSERT_EQ(SSL_set_max_cert_list(ssl_, c.max_cert_list), 100 * 1024);
    }
    ASSERT_EQ(ch_size_handshake_crypto_window(ch_), 1);
  }
};

// A byte that ends at the window's edge is taken; one past it is refused.
TEST_F(WindowTest, TheHandshakeWindowEndsAtItsSize) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(make_window(c));
    ASSERT_EQ(run(kQuicPktTypeHandshake, flight_frame(c.window - 1, 1)), 1);
    expect_no_error();
    (void)run(kQuicPktTypeHandshake, flight_frame(c.window, 1));
    expect_error(kQuicErrCryptoBufferExceeded, 0x06, "exceeded maximum crypto buffer");
  }
}

// A peer that runs megabytes past the gap is refused with the first frame that passes the
// window; what it made us hold stays bounded.
TEST_F(WindowTest, AFlightRunningPastTheCryptoWindowIsRefused) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(make_window(c));
    const size_t before = heap_in_use();
    size_t most = 0;
    uint64_t off = kPiece;
    for (; off < (3u << 20); off += kPiece) {
      (void)run(kQuicPktTypeHandshake, flight_frame(off, kPiece));
      most = std::max(most, heap_in_use());
      if (ch_->protocol_error != 0) break;
    }
    expect_error(kQuicErrCryptoBufferExceeded, 0x06, "exceeded maximum crypto buffer");
    EXPECT_GT(off + kPiece, c.window);
    EXPECT_LE(off, c.window);
    EXPECT_LT(most - std::min(most, before), kHeapBound);
  }
}

}  // namespace
}  // namespace tsrl::test::depack
