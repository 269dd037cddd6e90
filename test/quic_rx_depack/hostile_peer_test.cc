// What a hostile peer can make the client hold: each case floods the channel with one kind of
// frame, one per packet, while nothing is sent or acknowledged, and checks after every packet
// that what the flood builds up stays under its bound, and how the flood ends. And what an honest
// peer gets once our frames were sent and acknowledged: the retirements owed counted off, a new
// response to each challenge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "depack_fixture.h"
#include "internal/mem.h"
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
  const Bytes crypto = read_records(ch_->crypto_recv[kQuicPnSpaceHandshake]);
  ASSERT_EQ(crypto.size(), kBytes);
  for (uint64_t i = 0; i < kBytes; ++i) EXPECT_EQ(crypto[i], static_cast<unsigned char>(i));
}

// The RETIRE_CONNECTION_ID frames queued, sent and acknowledged, as the packetiser and the
// in-flight records would; returns how many.
size_t acknowledge_retirements(QUIC_CHANNEL* ch) {
  std::vector<QUIC_CFQ_ITEM*> items;
  for (QUIC_CFQ_ITEM* it = ch->cfq->new_list.head; it != nullptr; it = it->next)
    if (it->frame_type == kQuicFrameTypeRetireConnId) items.push_back(it);
  for (QUIC_CFQ_ITEM* it : items) {
    tsrl_quic_cfq_mark_tx(ch->cfq, it);
    tsrl_quic_cfq_release(ch->cfq, it);
  }
  return items.size();
}

struct RotationCase {
  const char* name;
  uint64_t frames;  // NEW_CONNECTION_ID i retiring every id below i, for i = 0, 1, ...
  bool acknowledged;
  bool refused;  // the last frame ends the connection
};

constexpr RotationCase kRotations[] = {
    // An honest peer rotating its id for a long connection: what we owe is paid off.
    {"100 rotations, each retirement acknowledged", 100, true, false},
    {"32 retirements owed", 33, false, false},
    {"33 retirements owed", 34, false, true},
};

TEST_F(DepackTest, RetirementsOwedAreCountedOffAsTheyAreAcknowledged) {
  for (const RotationCase& c : kRotations) {
    SCOPED_TRACE(c.name);
    make_channel();
    size_t acknowledged = 0;
    for (uint64_t i = 0; i < c.frames; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(ch_->protocol_error, 0u);
      (void)run1(new_conn_id_retiring(i));
      if (c.acknowledged && ch_->protocol_error == 0) acknowledged += acknowledge_retirements(ch_);
    }
    if (c.refused) {
      expect_error(kQuicErrConnectionIdLimitError, kQuicFrameTypeNewConnId,
                   "retiring connection id limit violated");
      continue;
    }
    expect_no_error();
    EXPECT_EQ(ch_->cur_retire_prior_to, c.frames - 1);
    EXPECT_EQ(acknowledged + retirements(ch_), c.frames - 1);
  }
}

// The queued PATH_RESPONSE, found on the queue's own list.
QUIC_CFQ_ITEM* path_response_item(QUIC_CHANNEL* ch) {
  for (QUIC_CFQ_ITEM* it = ch->cfq->new_list.head; it != nullptr; it = it->next)
    if (it->frame_type == kQuicFrameTypePathResponse) return it;
  return nullptr;
}

Bytes encoded(const QUIC_CFQ_ITEM* item) {
  return Bytes(item->encoded, item->encoded + item->encoded_len);
}

// What became of the first response before the second challenge came.
enum class Fate { kSent, kSentAndAcknowledged, kLost };

struct ResponseFateCase {
  const char* name;
  Fate fate;
};

constexpr ResponseFateCase kResponseFates[] = {
    {"sent, not yet acknowledged", Fate::kSent},
    {"sent and acknowledged", Fate::kSentAndAcknowledged},
    {"sent and lost", Fate::kLost},
};

// Once the response pending has left the queue's new list, a later challenge gets a response of
// its own: it neither rewrites the frame already sent nor writes into a released one (whose
// item and bytes the queue and the allocator hand out again, here to a frame of the same size).
TEST_F(DepackTest, AChallengeAfterTheLastResponseLeftGetsANewResponse) {
  for (const ResponseFateCase& c : kResponseFates) {
    SCOPED_TRACE(c.name);
    make_channel();
    ASSERT_EQ(run1(path_challenge(1)), 1);
    QUIC_CFQ_ITEM* first = path_response_item(ch_);
    ASSERT_NE(first, nullptr);
    const Bytes first_response = cat({{0x1b}, Bytes(7, 0xc5), {0x01}});
    ASSERT_EQ(encoded(first), first_response);
    tsrl_quic_cfq_mark_tx(ch_->cfq, first);
    if (c.fate == Fate::kSentAndAcknowledged) tsrl_quic_cfq_release(ch_->cfq, first);
    if (c.fate == Fate::kLost) tsrl_quic_cfq_mark_lost(ch_->cfq, first, ~uint32_t{0});
    // Another control frame of the response's length.
    const Bytes other_frame = {0x19, 1, 2, 3, 4, 5, 6, 7, 8};
    auto* other = static_cast<unsigned char*>(TSRL_malloc(other_frame.size()));
    ASSERT_NE(other, nullptr);
    std::copy(other_frame.begin(), other_frame.end(), other);
    ASSERT_NE(tsrl_quic_cfq_add_frame(
                  ch_->cfq, 0, kQuicPnSpaceApp, 0x19, 0, other, other_frame.size(),
                  [](unsigned char* buf, size_t, void*) { TSRL_free(buf); }, nullptr),
              nullptr);
    ASSERT_EQ(run1(path_challenge(2)), 1);
    expect_no_error();
    EXPECT_EQ(path_responses(ch_), 1u);
    const QUIC_CFQ_ITEM* second = path_response_item(ch_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(encoded(second), cat({{0x1b}, Bytes(7, 0xc5), {0x02}}));
    EXPECT_EQ(Bytes(other, other + other_frame.size()), other_frame);
    if (c.fate == Fate::kSent) {
      EXPECT_NE(second, first);
      EXPECT_EQ(first->state, QUIC_CFQ_STATE_TX);
      EXPECT_EQ(encoded(first), first_response);
    }
  }
}

}  // namespace
}  // namespace tsrl::test::depack
