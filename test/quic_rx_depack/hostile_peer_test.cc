// What a hostile peer can make the client hold: each case floods the channel with one kind of
// frame, one per packet, while nothing is sent or acknowledged, and checks after every packet
// that what the flood builds up stays under its bound, and how the flood ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "depack_fixture.h"
#include "ssl/quic/quic_cfq.h"
#include "ssl/quic/quic_rstream.h"

namespace tsrl::test::depack {
namespace {

constexpr uint64_t kFlood = 2000;
constexpr uint64_t kPeerStream = 1;  // the server's first bidirectional stream

Bytes path_challenge(uint64_t i) {
  return cat({{0x1a}, Bytes(7, 0xc5), {static_cast<unsigned char>(i)}});
}

// Sequence number i retiring every id below it: one retirement owed per frame.
Bytes new_conn_id_retiring(uint64_t i) {
  Bytes token(16, 0x70);
  token[14] = static_cast<unsigned char>(i >> 8);
  token[15] = static_cast<unsigned char>(i);
  Bytes id(8, 0x1d);
  id[7] = static_cast<unsigned char>(i);
  return cat({{0x18}, vl(i), vl(i), {8}, id, token});
}

Bytes one_byte_at(uint64_t id, uint64_t offset) {
  return cat({{0x0e}, vl(id), vl(offset), vl(1), {static_cast<unsigned char>(offset)}});
}
Bytes odd_offset_byte(uint64_t i) { return one_byte_at(kPeerStream, 2 * i + 1); }
Bytes next_byte(uint64_t i) { return one_byte_at(kPeerStream, i); }
// The same over the server's first 50 streams in turn: no stream alone passes its bound.
constexpr uint64_t kStreams = 50;
Bytes odd_offset_byte_of_many(uint64_t i) {
  return one_byte_at(sid(i % kStreams, true, false), 2 * (i / kStreams) + 1);
}

Bytes crypto_byte_at(uint64_t offset) {
  return cat({{0x06}, vl(offset), vl(1), {static_cast<unsigned char>(offset)}});
}
Bytes odd_offset_crypto_byte(uint64_t i) { return crypto_byte_at(2 * i + 1); }
Bytes next_crypto_byte(uint64_t i) { return crypto_byte_at(i); }

size_t queued(const QUIC_CHANNEL* ch, uint64_t frame_type) {
  size_t n = 0;
  for (const QUIC_CFQ_ITEM* it = ch->cfq->new_list.head; it != nullptr; it = it->next)
    n += it->frame_type == frame_type ? 1 : 0;
  return n;
}
size_t path_responses(QUIC_CHANNEL* ch) { return queued(ch, kQuicFrameTypePathResponse); }
size_t retirements(QUIC_CHANNEL* ch) { return queued(ch, kQuicFrameTypeRetireConnId); }

// Over every stream's frame list, counted on the lists themselves, not from their counters.
struct Held {
  size_t packets = 0, pieces = 0;
};
void count_held(QUIC_STREAM* s, void* arg) {
  if (s->rstream == nullptr) return;
  auto* h = static_cast<Held*>(arg);
  for (const STREAM_FRAME* f = s->rstream->fl.head; f != nullptr; f = f->next) {
    ++h->pieces;
    h->packets += f->pkt != nullptr ? 1 : 0;
  }
}
Held held(QUIC_CHANNEL* ch) {
  Held h;
  tsrl_quic_stream_map_visit(&ch->qsm, count_held, &h);
  return h;
}
size_t packets_held(QUIC_CHANNEL* ch) { return held(ch).packets; }
size_t pieces_held(QUIC_CHANNEL* ch) { return held(ch).pieces; }
// The same over the crypto buffers of every space.
Held crypto_held(QUIC_CHANNEL* ch) {
  Held h;
  for (const QUIC_RSTREAM* rs : ch->crypto_recv) {
    if (rs == nullptr) continue;
    for (const STREAM_FRAME* f = rs->fl.head; f != nullptr; f = f->next) {
      ++h.pieces;
      h.packets += f->pkt != nullptr ? 1 : 0;
    }
  }
  return h;
}
size_t crypto_packets_held(QUIC_CHANNEL* ch) { return crypto_held(ch).packets; }
size_t crypto_pieces_held(QUIC_CHANNEL* ch) { return crypto_held(ch).pieces; }
// Packet entries the receive layer keeps for reuse once released.
size_t free_entries(QUIC_CHANNEL* ch) { return ch->qrx->rx_free.num; }

struct FloodCase {
  const char* name;
  uint32_t pkt_type;
  Bytes (*frame)(uint64_t i);
  const char* held_name;
  size_t (*held)(QUIC_CHANNEL* ch);
  size_t bound;
  uint64_t error;  // the error that ends the flood, 0: none
  const char* reason;
};

constexpr uint32_t k1Rtt = kQuicPktType1Rtt;

const FloodCase kFloods[] = {
    // Only the latest challenge is answered (RFC 9000 section 8.2.2).
    {"PATH_CHALLENGE", k1Rtt, path_challenge, "queued PATH_RESPONSE", path_responses, 1, 0, ""},
    // RFC 9000 section 5.1.2: the retirements owed are limited.
    {"NEW_CONNECTION_ID retiring one more id each", k1Rtt, new_conn_id_retiring,
     "queued RETIRE_CONNECTION_ID", retirements, 32, kQuicErrConnectionIdLimitError,
     "retiring connection id limit violated"},
    // RFC 9000 section 21.10: a packet held per byte, or a record per byte.
    {"one-byte STREAM frames at odd offsets", k1Rtt, odd_offset_byte, "packets held by the stream",
     packets_held, 17, kQuicErrProtocolViolation, "too many stream data fragments"},
    {"one-byte STREAM frames at odd offsets", k1Rtt, odd_offset_byte, "pieces held by the stream",
     pieces_held, 256 + 17, kQuicErrProtocolViolation, "too many stream data fragments"},
    {"one-byte STREAM frames at odd offsets over 50 streams", k1Rtt, odd_offset_byte_of_many,
     "packets held by the streams", packets_held, 64, kQuicErrProtocolViolation,
     "too many stream data fragments"},
    {"one-byte STREAM frames at odd offsets over 50 streams", k1Rtt, odd_offset_byte_of_many,
     "pieces held by the streams", pieces_held, 1024 + 64, kQuicErrProtocolViolation,
     "too many stream data fragments"},
    // The packets let go stay allocated only up to the receive layer's usual need.
    {"one-byte STREAM frames at odd offsets over 50 streams", k1Rtt, odd_offset_byte_of_many,
     "free packet entries of the receive layer", free_entries, 32, kQuicErrProtocolViolation,
     "too many stream data fragments"},
    // An honest peer's small writes that the application has not read yet.
    {"one-byte STREAM frames in order", k1Rtt, next_byte, "packets held by the stream",
     packets_held, 17, 0, ""},
    // The same rules for each space's CRYPTO data, which the handshake layer never reads while
    // its first byte is missing.
    {"one-byte CRYPTO frames at odd offsets in Initial packets", kQuicPktTypeInitial,
     odd_offset_crypto_byte, "packets held by the crypto buffers", crypto_packets_held, 17,
     kQuicErrCryptoBufferExceeded, "too many crypto data fragments"},
    {"one-byte CRYPTO frames at odd offsets in Handshake packets", kQuicPktTypeHandshake,
     odd_offset_crypto_byte, "packets held by the crypto buffers", crypto_packets_held, 17,
     kQuicErrCryptoBufferExceeded, "too many crypto data fragments"},
    {"one-byte CRYPTO frames at odd offsets in 1-RTT packets", k1Rtt, odd_offset_crypto_byte,
     "packets held by the crypto buffers", crypto_packets_held, 17, kQuicErrCryptoBufferExceeded,
     "too many crypto data fragments"},
    {"one-byte CRYPTO frames at odd offsets in 1-RTT packets", k1Rtt, odd_offset_crypto_byte,
     "pieces held by the crypto buffers", crypto_pieces_held, 256 + 1, kQuicErrCryptoBufferExceeded,
     "too many crypto data fragments"},
    {"one-byte CRYPTO frames in order", kQuicPktTypeHandshake, next_crypto_byte,
     "packets held by the crypto buffers", crypto_packets_held, 17, 0, ""},
    {"one-byte CRYPTO frames in order", kQuicPktTypeHandshake, next_crypto_byte,
     "pieces held by the crypto buffers", crypto_pieces_held, 17, 0, ""},
};

TEST_F(DepackTest, AFloodOfFramesHoldsNoMoreThanItsBound) {
  for (const FloodCase& c : kFloods) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.held_name);
    make_channel();
    size_t most = 0;
    uint64_t i = 0;
    for (; i < kFlood && ch_->protocol_error == 0; ++i) {
      (void)run(c.pkt_type, c.frame(i));
      most = std::max(most, c.held(ch_));
    }
    EXPECT_LE(most, c.bound);
    if (c.error == 0) {
      expect_no_error();
      EXPECT_EQ(i, kFlood);
    } else {
      expect_error(c.error, c.frame(0)[0], c.reason);
    }
  }
}

TEST_F(DepackTest, TheLatestChallengeIsAnsweredAndStreamBytesSurviveTheirPackets) {
  // The response pending carries the data of the last challenge.
  for (uint64_t i = 0; i < 3; ++i) ASSERT_EQ(run1(path_challenge(i)), 1);
  const QUIC_CFQ_ITEM* r = tsrl_quic_cfq_get_priority_head(ch_->cfq, kQuicPnSpaceApp);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Bytes(r->encoded, r->encoded + r->encoded_len), cat({{0x1b}, Bytes(7, 0xc5), {0x02}}));
  // Bytes copied out of their packets read back as sent.
  constexpr uint64_t kBytes = 100;
  for (uint64_t i = 0; i < kBytes; ++i) ASSERT_EQ(run1(next_byte(i)), 1);
  expect_no_error();
  QUIC_STREAM* s = stream(kPeerStream);
  ASSERT_NE(s, nullptr);
  const Bytes got = read_stream(s->rstream);
  ASSERT_EQ(got.size(), kBytes);
  for (uint64_t i = 0; i < kBytes; ++i) EXPECT_EQ(got[i], static_cast<unsigned char>(i));
  // So do the handshake bytes of a space, read record by record as the handshake layer does.
  for (uint64_t i = 0; i < kBytes; ++i)
    ASSERT_EQ(run(kQuicPktTypeHandshake, next_crypto_byte(i)), 1);
  expect_no_error();
  QUIC_RSTREAM* rs = ch_->crypto_recv[kQuicPnSpaceHandshake];
  Bytes crypto;
  for (;;) {
    const unsigned char* rec = nullptr;
    size_t len = 0;
    int fin = 0;
    ASSERT_EQ(tsrl_quic_rstream_get_record(rs, &rec, &len, &fin), 1);
    if (len == 0) break;
    crypto.insert(crypto.end(), rec, rec + len);
    ASSERT_EQ(tsrl_quic_rstream_release_record(rs, len), 1);
  }
  ASSERT_EQ(crypto.size(), kBytes);
  for (uint64_t i = 0; i < kBytes; ++i) EXPECT_EQ(crypto[i], static_cast<unsigned char>(i));
}

}  // namespace
}  // namespace tsrl::test::depack
