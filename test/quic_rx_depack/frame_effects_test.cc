// What each frame does to the channel: streams and their implicit opening, flow control, the
// ACK manager, the crypto streams, the control-frame queue and the connection's state, and the
// errors each frame can raise.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "depack_fixture.h"

namespace tsrl::test::depack {
namespace {

// The highest stream count the limit frames may carry. A stream id is a 62-bit number whose low
// two bits hold initiator and direction, which leaves 60 bits for the ordinal. The tests take 2^60
// as valid and 2^60 + 1 as the first invalid value.
constexpr uint64_t kTwo60 = uint64_t{1} << 60;

// The client's view: the server's streams are the peer's.
uint64_t peer_bidi(uint64_t ordinal) { return sid(ordinal, true, false); }
// The low two bits of an id give its kind, so ordinal 1 is 5 for a server's bidirectional stream,
// 7 for a server's unidirectional one, and 4 and 6 for the client's two.
uint64_t peer_uni(uint64_t ordinal) { return sid(ordinal, true, true); }
uint64_t own_bidi(uint64_t ordinal) { return sid(ordinal, false, false); }
uint64_t own_uni(uint64_t ordinal) { return sid(ordinal, false, true); }

// A STREAM frame with offset and length (type 0x0e, 0x0f with FIN).
Bytes stream_frame(uint64_t id, uint64_t offset, const Bytes& data, bool fin = false) {
  // The type byte is 0x08 with the offset bit 0x04 and the length bit 0x02, and FIN adds 0x01.
  // Because the length is explicit, another frame can follow in the same packet.
  return cat(
      {{static_cast<unsigned char>(fin ? 0x0f : 0x0e)}, vl(id), vl(offset), vl(data.size()), data});
}
// The final size is the stream's total length in bytes, not the number of bytes still missing. It
// counts against flow control even though no data comes with the frame.
Bytes reset_stream(uint64_t id, uint64_t aec, uint64_t final_size) {
  return cat({{0x04}, vl(id), vl(aec), vl(final_size)});
}
// Builds an ACK with no delay and no further ranges, so it covers the numbers from largest -
// first_range to largest. For example, (4, 4) covers 0 to 4 and (5, 0) covers packet 5 alone.
Bytes ack_frame(uint64_t largest, uint64_t first_range) {
  return cat({{0x02}, vl(largest), vl(0), vl(0), vl(first_range)});
}

// Implicitly opened streams are counted here as well as the one a frame names.
size_t accept_len(QUIC_CHANNEL* ch, bool uni) {
  return tsrl_quic_stream_map_get_accept_queue_len(&ch->qsm, uni ? 1 : 0);
}

// ---- Decode errors ----

struct DecodeCase {
  // The frame type the connection error must report, which is also the first byte of the frame.
  uint64_t type;
  Bytes frame;  // truncated or malformed
  // The test looks for the acknowledgement in the application space, so a row for an Initial or
  // Handshake packet would need that check changed too.
  uint32_t pkt_type = kQuicPktType1Rtt;
};

// Each row stops short of what its fields promise. The CRYPTO row announces 5 bytes and holds one,
// the 0x13 row ends after the first byte of a two-byte integer (0x40), and the 0x18 row announces
// an 8-byte id and gives one byte. In the second ACK row, largest 5 with a first range of 6 would
// reach below packet 0.
const DecodeCase kDecodeCases[] = {
    {0x02, {0x02, 0x05, 0x00, 0x00}},
    {0x02, {0x02, 0x05, 0x00, 0x00, 0x06}},  // first range beyond the largest
    {0x03, {0x03, 0x05, 0x00, 0x00, 0x00, 0x00}},
    {0x04, {0x04, 0x01, 0x00}},
    {0x05, {0x05, 0x01}},
    {0x06, {0x06, 0x00, 0x05, 0xaa}},
    {0x07, {0x07, 0x05, 0xaa}},
    {0x0a, {0x0a, 0x01, 0x05, 0xaa}},
    {0x0c, {0x0c, 0x01}},
    {0x10, {0x10}},
    {0x11, {0x11, 0x01}},
    {0x12, {0x12}},
    {0x13, {0x13, 0x40}},
    {0x14, {0x14}},
    {0x15, {0x15, 0x01}},
    {0x16, {0x16}},
    {0x17, {0x17}},
    {0x18, {0x18, 0x01, 0x00, 0x08, 0x77}},
    {0x19, {0x19}},
    {0x1a, {0x1a, 1, 2, 3}},
    {0x1b, {0x1b, 1, 2, 3}},
    {0x1c, {0x1c, 0x00, 0x00, 0x05, 'a'}},
    {0x1d, {0x1d, 0x00}},
};

TEST_F(DepackTest, FramesThatDoNotDecodeAreFrameEncodingErrors) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.type);
    // A channel keeps its first error, so each row needs a fresh one. With a shared channel every
    // later row would see the first row's error again.
    make_channel();
    EXPECT_EQ(run(c.pkt_type, c.frame), 0);
    expect_error(kQuicErrFrameEncodingError, c.type, "decode error");
    // Decryption succeeded, so the packet number is recorded as received although its frame could
    // not be read.
    EXPECT_TRUE(acked(kQuicPnSpaceApp, last_pn_));
  }
}

// ---- PING ----

TEST_F(DepackTest, PingInAHandshakeSpaceAsksForAnAckElicitingPacketThere) {
  // The field is a bit mask indexed by packet number space.
  const uint32_t hs = 1u << kQuicPnSpaceHandshake, app = 1u << kQuicPnSpaceApp;
  // Both bits must start clear, otherwise the checks below could pass without the PING having done
  // anything.
  ASSERT_EQ(ch_->txp->force_ack_eliciting & (hs | app), 0u);
  ASSERT_EQ(run(kQuicPktTypeHandshake, {0x01}), 1);
  EXPECT_TRUE(ack_desired(kQuicPnSpaceHandshake));
  // Comparing the masked value with hs alone also proves that the application space's bit was left
  // clear.
  EXPECT_EQ(ch_->txp->force_ack_eliciting & (hs | app), hs);
  // A 1-RTT PING is answered by the acknowledgement alone.
  ASSERT_EQ(run1({0x01}), 1);
  EXPECT_TRUE(ack_desired(kQuicPnSpaceApp));
  EXPECT_EQ(ch_->txp->force_ack_eliciting & app, 0u);
  expect_no_error();
}

// ---- ACK ----

class AckTest : public DepackTest {};

TEST_F(AckTest, AnAckReachesTheAckManagerInThePacketsSpace) {
  // Both packets carry number 0, so an ACK applied to the wrong space would show up as the wrong
  // record being acknowledged.
  SentPkt& hs = send(kQuicPnSpaceHandshake, 0);
  SentPkt& app = send(kQuicPnSpaceApp, 0);
  now_ += 10 * 1000000;
  ASSERT_EQ(run(kQuicPktTypeHandshake, ack_frame(0, 0)), 1);
  EXPECT_EQ(hs.acked, 1);
  EXPECT_EQ(app.acked, 0);
  // One counter serves all spaces: it is 1 after the Handshake ACK and 2 after the 1-RTT one.
  EXPECT_EQ(ch_->diag_num_rx_ack, 1u);
  ASSERT_EQ(run1(ack_frame(0, 0)), 1);
  EXPECT_EQ(app.acked, 1);
  EXPECT_EQ(ch_->diag_num_rx_ack, 2u);
  expect_no_error();
}

TEST_F(AckTest, TheRangeScratchGrowsToTheLargestFrameAndNeverShrinks) {
  // Largest 100, first range 0, then 40 ranges of one number each with gaps of one.
  send(kQuicPnSpaceApp, 100);
  // The fields are largest 100, delay 0, 40 further ranges and a first range of 0, so the first
  // range is packet 100 alone.
  Bytes f = cat({{0x02}, vl(100), vl(0), vl(40), vl(0)});
  // Each pair is a gap and a length, both stored as one less than the count they stand for. The
  // next range therefore ends 2 below the previous one: 98, 96 and so on.
  for (int i = 0; i < 40; ++i) f = cat({f, vl(0), vl(0)});
  ASSERT_EQ(run1(f), 1);
  // The first range and the 40 further ones each take an entry.
  EXPECT_EQ(ch_->num_ack_range_scratch, 41u);
  const TSRL_QUIC_ACK_RANGE* scratch = ch_->ack_range_scratch;
  EXPECT_EQ(scratch[0].start, 100u);
  // The fortieth further range ends at 100 - 40 * 2 = 20.
  EXPECT_EQ(scratch[40].end, 20u);
  ASSERT_EQ(run1(ack_frame(100, 0)), 1);
  // An ACK with a single range reuses the larger array, so the recorded capacity stays at 41.
  EXPECT_EQ(ch_->num_ack_range_scratch, 41u);
  expect_no_error();
}

TEST_F(AckTest, WhileOurKeyUpdateIsUnansweredAckingItsPacketsIsAKeyUpdateError) {
  // Packet 5 must have been sent in both spaces, because an ACK whose largest number was never
  // sent is an error of its own and would hide the one tested here.
  send(kQuicPnSpaceHandshake, 5);
  send(kQuicPnSpaceApp, 5);
  // Puts the channel by hand into the state after its own key update, with the peer's answering
  // update still due. Packet 5 is the first one sent under the new keys.
  ch_->rxku_expected = 1;
  ch_->txku_pn = 5;
  // Covers packets 0 to 4, all below txku_pn, so the pending update does not matter.
  ASSERT_EQ(run1(ack_frame(4, 4)), 1);
  expect_no_error();
  // The same acknowledgement outside 1-RTT is not checked.
  ASSERT_EQ(run(kQuicPktTypeHandshake, ack_frame(5, 0)), 1);
  expect_no_error();
  // Packet 5 equals txku_pn. A peer that acknowledges it has seen the new keys and should have
  // moved to them itself, so the frame is refused. It comes last because the error ends the
  // connection.
  EXPECT_EQ(run1(ack_frame(5, 0)), 0);
  expect_error(kQuicErrKeyUpdateError, 0x02,
               "acked packet which initiated a key update without a corresponding key update");
}

TEST_F(AckTest, AnAckUnderTheOldKeysMayNotCoverPacketsSentWithTheNewOnes) {
  send(kQuicPnSpaceApp, 7);
  // Our packets from number 7 on count as sent under the new keys, so an ACK of 6 is the highest
  // an old-key packet may carry.
  ch_->txku_pn = 7;
  // These two must be sealed before the sender's key update below, so that they carry the old
  // keys. They are delivered later, as packets 1 and 2 arriving after 3 and 4.
  const Bytes old_ok = seal(kQuicPktType1Rtt, ack_frame(6, 0), 1);
  const Bytes old_bad = seal(kQuicPktType1Rtt, ack_frame(7, 0), 2);
  ASSERT_EQ(run_sealed(seal(kQuicPktType1Rtt, {0x01}, 0)), 1);
  // The peer updates its keys.
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
  // The first packet under the peer's new keys moves the receiver to epoch 1, which the next line
  // confirms before any ACK is tried.
  ASSERT_EQ(run_sealed(seal(kQuicPktType1Rtt, {0x01}, 3)), 1);
  ASSERT_EQ(last_key_epoch_, 1u);
  // A packet under the new keys may acknowledge them.
  ASSERT_EQ(run_sealed(seal(kQuicPktType1Rtt, ack_frame(7, 0), 4)), 1);
  ASSERT_EQ(run_sealed(old_ok), 1);
  // Shows that the late packet really was opened with the old keys. Without this the accepted ACK
  // would prove nothing about the key check.
  ASSERT_EQ(last_key_epoch_, 0u);
  expect_no_error();
  // Same ACK of packet 7 as was accepted from packet 4; only the keys of the packet that carries
  // it differ.
  EXPECT_EQ(run_sealed(old_bad), 0);
  expect_error(kQuicErrKeyUpdateError, 0x02,
               "acked packet which initiated a key update without a corresponding key update");
}

struct UnsentAckCase {
  uint64_t type;
  // 3 is the boundary, the first number not yet sent, and 1000 lies far beyond it.
  uint64_t largest;
};

// Packets 0 to 2 were sent; 3 is the packetiser's next number. Each frame also covers packet 2,
// so that an ACK manager that took the largest as acknowledged would declare the older ones lost.
const UnsentAckCase kUnsentAckCases[] = {
    {0x02, 3},
    {0x03, 3},
    {0x02, 1000},
};

TEST_F(AckTest, AnAckOfAnUnsentPacketIsAProtocolViolationAndLosesNothing) {
  for (const UnsentAckCase& c : kUnsentAckCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " largest " << c.largest);
    // An ASSERT inside a helper returns only from that helper, so the macro is needed to stop the
    // test when the channel could not be set up.
    ASSERT_NO_FATAL_FAILURE(make_channel());
    // The earlier records are still read after later sends, so send() has to keep their addresses
    // stable.
    SentPkt* pkts[] = {&send(kQuicPnSpaceApp, 0), &send(kQuicPnSpaceApp, 1),
                       &send(kQuicPnSpaceApp, 2)};
    ASSERT_EQ(tsrl_quic_tx_packetiser_get_next_pn(ch_->txp, kQuicPnSpaceApp), 3u);
    // The first range is largest - 2, which puts the lower end at 2: largest 3 covers 2 to 3 and
    // largest 1000 covers 2 to 1000.
    Bytes f =
        cat({{static_cast<unsigned char>(c.type)}, vl(c.largest), vl(0), vl(0), vl(c.largest - 2)});
    // Type 0x03 ends with three ECN counts. Without them the frame would fail to decode, which is
    // a different error.
    if (c.type == 0x03) f = cat({f, vl(0), vl(0), vl(0)});
    EXPECT_EQ(run1(f), 0);
    expect_error(kQuicErrProtocolViolation, c.type, "ACK of an unsent packet");
    EXPECT_EQ(tsrl_quic_channel_is_term_any(ch_), 1);
    // The counter stays at 0, so a refused ACK is not counted as received.
    EXPECT_EQ(ch_->diag_num_rx_ack, 0u);
    // Packet 2 lies within the acknowledged range, yet stays unacknowledged too: the frame is
    // refused as a whole, not trimmed to the packets that were sent.
    for (const SentPkt* p : pkts) {
      EXPECT_EQ(p->lost, 0);
      EXPECT_EQ(p->acked, 0);
    }
  }
}

// The accepted side of the boundary: the largest number, 1, is one below the next number to be
// sent.
TEST_F(AckTest, AnAckOfOurLatestPacketIsTaken) {
  SentPkt& p = send(kQuicPnSpaceHandshake, 0);
  SentPkt& q = send(kQuicPnSpaceHandshake, 1);
  ASSERT_EQ(run(kQuicPktTypeHandshake, ack_frame(1, 1)), 1);
  expect_no_error();
  // Each record counts its own acknowledgements, so the sum is 2 when the range 0 to 1 reached
  // both.
  EXPECT_EQ(p.acked + q.acked, 2);
}

// ---- CRYPTO ----

TEST_F(DepackTest, CryptoDataGoesToTheBufferOfThePacketsSpace) {
  // The frame for offset 3 comes before the one for offset 0, so the bytes are only readable in
  // order once the second has filled the gap.
  ASSERT_EQ(run(kQuicPktTypeHandshake, cat({crypto_frame(3, {4, 5}), crypto_frame(0, {1, 2, 3})})),
            1);
  EXPECT_EQ(ch_->did_crypto_frame, 1u);
  EXPECT_EQ(to_hex(read_stream(ch_->crypto_recv[kQuicPnSpaceHandshake])), "0102030405");
  // Starts at 1 so that the 0 expected below must have been written by the call.
  size_t avail = 1;
  int fin = 0;
  ASSERT_EQ(tsrl_quic_rstream_available(ch_->crypto_recv[kQuicPnSpaceInitial], &avail, &fin), 1);
  EXPECT_EQ(avail, 0u);
  // The flag covers one packet only.
  ASSERT_EQ(run(kQuicPktTypeHandshake, {0x01}), 1);
  EXPECT_EQ(ch_->did_crypto_frame, 0u);
  ASSERT_EQ(run1(crypto_frame(0, {9})), 1);
  EXPECT_EQ(to_hex(read_stream(ch_->crypto_recv[kQuicPnSpaceApp])), "09");
  expect_no_error();
}

// Offset 70000 lies far outside the 16384-byte crypto window, so success here shows that an empty
// frame is let go before the limit is looked at.
TEST_F(DepackTest, AnEmptyCryptoFrameQueuesNothing) {
  ASSERT_EQ(run(kQuicPktTypeInitial, crypto_frame(70000, {})), 1);
  EXPECT_EQ(ch_->did_crypto_frame, 0u);
  expect_no_error();
}

// The limit applies to where the data ends, not to how much is held. One byte at offset 16383 ends
// at 16384 and fits; one byte at 16384 ends at 16385 and is refused although a single byte is
// buffered.
TEST_F(DepackTest, CryptoBeyondTheBufferLimitIsCryptoBufferExceeded) {
  // The crypto window is 16384 bytes.
  ASSERT_EQ(run(kQuicPktTypeInitial, crypto_frame(16383, {1})), 1);
  expect_no_error();
  EXPECT_EQ(run(kQuicPktTypeInitial, crypto_frame(16384, {1})), 0);
  expect_error(kQuicErrCryptoBufferExceeded, 0x06, "exceeded maximum crypto buffer");
}

TEST_F(DepackTest, CryptoForADiscardedSpaceEndsThePacketWithoutAnError) {
  tsrl_quic_rstream_free(ch_->crypto_recv[kQuicPnSpaceHandshake]);
  // The null pointer is what marks the space as discarded. Freeing the stream without clearing it
  // would leave the channel with a dangling pointer.
  ch_->crypto_recv[kQuicPnSpaceHandshake] = nullptr;
  // The result is 0, as for a failed frame, but no connection error is raised and the packet is
  // still recorded for acknowledgement.
  EXPECT_EQ(run(kQuicPktTypeHandshake, cat({crypto_frame(0, {1}), {0x01}})), 0);
  expect_no_error();
  EXPECT_TRUE(acked(kQuicPnSpaceHandshake, 0));
}

// ---- NEW_TOKEN ----

TEST_F(DepackTest, NewTokenIsDiscardedUnlessEmpty) {
  ASSERT_EQ(run1({0x07, 0x03, 1, 2, 3}), 1);
  expect_no_error();
  // A length of 0 decodes without trouble, so the refusal comes from a separate check, with its
  // own reason text instead of "decode error".
  EXPECT_EQ(run1({0x07, 0x00}), 0);
  expect_error(kQuicErrFrameEncodingError, 0x07, "zero-length NEW_TOKEN");
}

// ---- STREAM and implicit opening ----

TEST_F(DepackTest, APeerStreamOpensEveryLowerOneOfItsDirection) {
  // Ordinal 3 is the first stream seen, so 0, 1 and 2 are created along with it and the next
  // expected ordinal becomes 3 + 1 = 4.
  ASSERT_EQ(run1(stream_frame(peer_bidi(3), 0, {0xaa})), 1);
  expect_no_error();
  for (uint64_t o = 0; o < 4; ++o) ASSERT_NE(stream(peer_bidi(o)), nullptr) << o;
  EXPECT_EQ(stream(peer_bidi(4)), nullptr);
  EXPECT_EQ(ch_->next_remote_stream_ordinal_bidi, 4u);
  EXPECT_EQ(ch_->next_remote_stream_ordinal_uni, 0u);
  // The application can accept all four, including the three for which no frame has come.
  EXPECT_EQ(accept_len(ch_, false), 4u);
  EXPECT_EQ(to_hex(read_stream(stream(peer_bidi(3))->rstream)), "aa");

  // A unidirectional one counts separately.
  ASSERT_EQ(run1(stream_frame(peer_uni(1), 0, {0xbb})), 1);
  EXPECT_EQ(ch_->next_remote_stream_ordinal_uni, 2u);
  EXPECT_EQ(accept_len(ch_, true), 2u);
  EXPECT_NE(stream(peer_uni(0)), nullptr);

  // Once freed, a stream stays closed: later frames for it are ignored.
  tsrl_quic_stream_map_release(&ch_->qsm, stream(peer_bidi(1)));
  // The stream is no longer in the map, but its ordinal 1 is below the next expected one, 4. That
  // is how a closed stream is told from one not yet opened, so the counter must not go back.
  ASSERT_EQ(run1(stream_frame(peer_bidi(1), 0, {0xcc})), 1);
  EXPECT_EQ(stream(peer_bidi(1)), nullptr);
  EXPECT_EQ(ch_->next_remote_stream_ordinal_bidi, 4u);
  expect_no_error();
}

// Ordinals start at 0, so 99 names the hundredth stream and 100 the first one over the limit.
// Opening 99 also uses up the whole allowance through implicit opening.
TEST_F(DepackTest, APeerMayNotOpenMoreStreamsThanWeAllow) {
  // We allow 100 of each direction.
  ASSERT_EQ(run1(stream_frame(peer_uni(99), 0, {1})), 1);
  expect_no_error();
  EXPECT_EQ(ch_->next_remote_stream_ordinal_uni, 100u);
  EXPECT_EQ(run1(stream_frame(peer_uni(100), 0, {1})), 0);
  expect_error(kQuicErrStreamLimitError, 0x0e, "exceeded maximum allowed streams");
  // The limit is checked before anything is created.
  EXPECT_EQ(stream(peer_uni(100)), nullptr);
}

// Covers the three states one of our own ids can be in: open, already freed, and never opened.
// Only the last is an error, since the peer cannot have learned of such a stream.
TEST_F(DepackTest, OurOwnStreamsAreNeverOpenedByThePeer) {
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_local(ch_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->id, own_bidi(0));
  ASSERT_EQ(run1(stream_frame(own_bidi(0), 0, {0x42})), 1);
  EXPECT_EQ(to_hex(read_stream(s->rstream)), "42");
  expect_no_error();
  // Ours and freed: ignored.
  tsrl_quic_stream_map_release(&ch_->qsm, s);
  ASSERT_EQ(run1(stream_frame(own_bidi(0), 0, {0x42})), 1);
  expect_no_error();
  // Never opened.
  EXPECT_EQ(run1({0x08, static_cast<unsigned char>(own_bidi(1)), 0xaa}), 0);
  expect_error(kQuicErrStreamStateError, 0x08, "STREAM frame for nonexistent stream");
}

TEST_F(DepackTest, StreamFramesForOurUnidirectionalStreamsAreStreamStateErrors) {
  // The stream is opened first so that the error can only be about its direction, not about a
  // missing stream.
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_local(ch_, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(run1(stream_frame(own_uni(0), 0, {1}, true)), 0);
  expect_error(kQuicErrStreamStateError, 0x0f, "STREAM frame for TX only stream");
}

TEST_F(DepackTest, AStreamReceivedToItsFinalSizeIsTotallyReceived) {
  // FIN on two bytes at offset 3 fixes the final size at 5 while bytes 0 to 2 are still missing,
  // so the size is known but the stream is not complete.
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 3, {4, 5}, true)), 1);
  QUIC_STREAM* s = stream(peer_bidi(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->recv_state, kQuicRstateSizeKnown);
  uint64_t final_size = 0;
  ASSERT_EQ(tsrl_quic_rxfc_get_final_size(&s->rxfc, &final_size), 1);
  EXPECT_EQ(final_size, 5u);
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1, 2, 3})), 1);
  // The state changes as soon as the gap is filled, before the application has read anything.
  EXPECT_EQ(s->recv_state, kQuicRstateDataRecvd);
  int fin = 0;
  EXPECT_EQ(to_hex(read_stream(s->rstream, &fin)), "0102030405");
  EXPECT_EQ(fin, 1);
  // Data after that is ignored.
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1})), 1);
  expect_no_error();
}

// FIN fixes the size at 2 and the later byte at offset 2 would end at 3. Final-size and
// flow-control errors share one reason text, so the error code is what tells them apart.
TEST_F(DepackTest, AFinalSizeThatMovesIsAFinalSizeError) {
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1, 2}, true)), 1);
  EXPECT_EQ(run1(stream_frame(peer_bidi(0), 2, {3})), 0);
  expect_error(kQuicErrFinalSizeError, 0x0e, "flow control violation");
}

TEST_F(DepackTest, StreamFlowControlHoldsEvenForDataWeAskedToStop) {
  // Our stream window for the peer's bidirectional streams is 524288 bytes.
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 524287, {1})), 1);
  QUIC_STREAM* s = stream(peer_bidi(0));
  ASSERT_NE(s, nullptr);
  s->stop_sending = 1;
  // Within the window the data is dropped unqueued.
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1, 2})), 1);
  size_t avail = 1;
  int fin = 0;
  ASSERT_EQ(tsrl_quic_rstream_available(s->rstream, &avail, &fin), 1);
  // Bytes 0 and 1 would be readable had they been queued. The byte at 524287 does not count,
  // because nothing before it has arrived.
  EXPECT_EQ(avail, 0u);
  expect_no_error();
  // The data would be dropped anyway, but it ends at 524289 and so still breaks the limit. Flow
  // control has to be checked before the frame is discarded.
  EXPECT_EQ(run1(stream_frame(peer_bidi(0), 524288, {1})), 0);
  expect_error(kQuicErrFlowControlError, 0x0e, "flow control violation");
}

// Credit is charged by the highest offset reached, not by bytes received. Each frame holds one
// byte but accounts for 400001, and the two together make 800002.
TEST_F(DepackTest, ConnectionFlowControlHoldsAcrossStreams) {
  // Each stream stays within its 524288 bytes; together they pass the connection's 786432.
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 400000, {1})), 1);
  expect_no_error();
  EXPECT_EQ(run1(stream_frame(peer_bidi(1), 400000, {1})), 0);
  expect_error(kQuicErrFlowControlError, 0x0e, "flow control violation");
}

TEST_F(DepackTest, AStreamWithoutItsReceiveBufferIsAnInternalError) {
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1})), 1);
  QUIC_STREAM* s = stream(peer_bidi(0));
  ASSERT_NE(s, nullptr);
  tsrl_quic_rstream_free(s->rstream);
  // Leaves the stream in the map with its receiving part still open, so the frame passes the
  // stream and flow-control checks and fails only when its data is to be queued.
  s->rstream = nullptr;
  EXPECT_EQ(run1(stream_frame(peer_bidi(0), 1, {2})), 0);
  expect_error(kQuicErrInternalError, 0x0e, "internal error (rstream queue)");
}

// ---- RESET_STREAM ----

TEST_F(DepackTest, ResetStreamEndsTheReceivingPart) {
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1, 2})), 1);
  // Only 2 bytes have arrived, but the final size may be larger: the 8 missing ones count as sent
  // and will never come.
  ASSERT_EQ(run1(reset_stream(peer_bidi(0), 77, 10)), 1);
  expect_no_error();
  QUIC_STREAM* s = stream(peer_bidi(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->recv_state, kQuicRstateResetRecvd);
  EXPECT_EQ(s->peer_reset_stream_aec, 77u);
  uint64_t final_size = 0;
  ASSERT_EQ(tsrl_quic_rxfc_get_final_size(&s->rxfc, &final_size), 1);
  EXPECT_EQ(final_size, 10u);
  // It opens streams implicitly too.
  ASSERT_EQ(run1(reset_stream(peer_uni(2), 1, 0)), 1);
  EXPECT_EQ(ch_->next_remote_stream_ordinal_uni, 3u);
  expect_no_error();
}

TEST_F(DepackTest, ResetStreamErrors) {
  ASSERT_NE(tsrl_quic_channel_new_stream_local(ch_, 1), nullptr);
  EXPECT_EQ(run1(reset_stream(own_uni(0), 0, 0)), 0);
  expect_error(kQuicErrStreamStateError, 0x04, "RESET_STREAM frame for TX only stream");

  make_channel();
  // One byte more than the stream window of 524288, claimed without sending any data.
  EXPECT_EQ(run1(reset_stream(peer_bidi(0), 0, 524289)), 0);
  expect_error(kQuicErrFlowControlError, 0x04, "flow control violation");

  make_channel();
  ASSERT_EQ(run1(stream_frame(peer_bidi(0), 0, {1, 2, 3})), 1);
  // Three bytes have already arrived, so a final size of 2 contradicts them.
  EXPECT_EQ(run1(reset_stream(peer_bidi(0), 0, 2)), 0);
  expect_error(kQuicErrFinalSizeError, 0x04, "flow control violation");

  make_channel();
  // The stream was never opened by us. The reason text is the same as for a STREAM frame, and the
  // reported type 0x04 shows which frame it was.
  EXPECT_EQ(run1(reset_stream(own_bidi(0), 0, 0)), 0);
  expect_error(kQuicErrStreamStateError, 0x04, "STREAM frame for nonexistent stream");
}

// ---- STOP_SENDING ----

TEST_F(DepackTest, StopSendingResetsTheSendingPart) {
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_local(ch_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(run1(cat({{0x05}, vl(own_bidi(0)), vl(1234)})), 1);
  expect_no_error();
  EXPECT_EQ(s->peer_stop_sending, 1u);
  EXPECT_EQ(s->peer_stop_sending_aec, 1234u);
  EXPECT_EQ(s->send_state, kQuicSstateResetSent);
  // The peer's code is copied into our own RESET_STREAM, so it sees the 1234 it sent come back.
  EXPECT_EQ(s->reset_stream_aec, 1234u);
}

TEST_F(DepackTest, StopSendingForAReceiveOnlyStreamIsAStreamStateError) {
  // The direction can be read from the id itself, so the error arises although the stream has
  // never been opened.
  EXPECT_EQ(run1(cat({{0x05}, vl(peer_uni(0)), vl(1)})), 0);
  expect_error(kQuicErrStreamStateError, 0x05, "STOP_SENDING frame for RX only stream");
}

// ---- MAX_DATA, MAX_STREAM_DATA, MAX_STREAMS ----

TEST_F(DepackTest, MaxDataRaisesTheConnectionsSendCreditOnly) {
  // The limit is read from the channel, so the test does not depend on the transport parameters
  // the fixture sets.
  const uint64_t before = tsrl_quic_txfc_get_cwm(&ch_->conn_txfc);
  ASSERT_EQ(run1(cat({{0x10}, vl(before + 5000)})), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&ch_->conn_txfc), before + 5000);
  // A lower limit is no error, since frames can arrive out of order. It is ignored and the higher
  // one stands.
  ASSERT_EQ(run1(cat({{0x10}, vl(before + 10)})), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&ch_->conn_txfc), before + 5000);
  expect_no_error();
}

TEST_F(DepackTest, MaxStreamDataRaisesAStreamsSendCredit) {
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_local(ch_, 0);
  ASSERT_NE(s, nullptr);
  const uint64_t before = tsrl_quic_txfc_get_cwm(&s->txfc);
  ASSERT_EQ(run1(cat({{0x11}, vl(s->id), vl(before + 700)})), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&s->txfc), before + 700);
  // For a peer stream not yet open it opens it.
  ASSERT_EQ(run1(cat({{0x11}, vl(peer_bidi(0)), vl(1000)})), 1);
  ASSERT_NE(stream(peer_bidi(0)), nullptr);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&stream(peer_bidi(0))->txfc), 1000u);
  expect_no_error();
  // A unidirectional stream of the peer gives us nothing to send on, so credit for it is refused.
  EXPECT_EQ(run1(cat({{0x11}, vl(peer_uni(0)), vl(1000)})), 0);
  expect_error(kQuicErrStreamStateError, 0x11, "MAX_STREAM_DATA for stream without send part");
}

TEST_F(DepackTest, MaxStreamsOnlyRaisesTheLimitOfItsDirection) {
  // Known starting values make it visible which of the two limits a frame moves.
  ch_->max_local_streams_bidi = 10;
  ch_->max_local_streams_uni = 10;
  ASSERT_EQ(run1(cat({{0x12}, vl(50)})), 1);
  EXPECT_EQ(ch_->max_local_streams_bidi, 50u);
  EXPECT_EQ(ch_->max_local_streams_uni, 10u);
  ASSERT_EQ(run1(cat({{0x12}, vl(20)})), 1);
  EXPECT_EQ(ch_->max_local_streams_bidi, 50u);
  ASSERT_EQ(run1(cat({{0x13}, vl(kTwo60)})), 1);
  EXPECT_EQ(ch_->max_local_streams_uni, kTwo60);
  EXPECT_EQ(ch_->max_local_streams_bidi, 50u);
  expect_no_error();
  // The count is checked before it is stored, so the limit stays at 50.
  EXPECT_EQ(run1(cat({{0x12}, vl(kTwo60 + 1)})), 0);
  expect_error(kQuicErrFrameEncodingError, 0x12, "invalid max streams value");
  EXPECT_EQ(ch_->max_local_streams_bidi, 50u);
}

// With a limit of 0 no local stream may start. Raising it to 1 makes exactly one available,
// without any call besides receiving the frame.
TEST_F(DepackTest, MaxStreamsLetsABlockedStreamOfItsDirectionGo) {
  ch_->max_local_streams_bidi = 0;
  EXPECT_EQ(tsrl_quic_channel_is_new_local_stream_admissible(ch_, 0), 0);
  ASSERT_EQ(run1(cat({{0x12}, vl(1)})), 1);
  EXPECT_EQ(tsrl_quic_channel_is_new_local_stream_admissible(ch_, 0), 1);
  EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 0), 1u);
}

// ---- DATA_BLOCKED, STREAM_DATA_BLOCKED, STREAMS_BLOCKED ----

TEST_F(DepackTest, BlockedFramesChangeNothingButMayOpenStreams) {
  const uint64_t cwm = tsrl_quic_txfc_get_cwm(&ch_->conn_txfc);
  ASSERT_EQ(run1(cat({{0x14}, vl(123)})), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&ch_->conn_txfc), cwm);
  // Ordinal 1 also opens ordinal 0, so the next expected one is 2. The blocked limit itself, 5, is
  // not acted on.
  ASSERT_EQ(run1(cat({{0x15}, vl(peer_uni(1)), vl(5)})), 1);
  EXPECT_EQ(ch_->next_remote_stream_ordinal_uni, 2u);
  ASSERT_EQ(run1(cat({{0x16}, vl(kTwo60)})), 1);
  ASSERT_EQ(run1(cat({{0x17}, vl(3)})), 1);
  expect_no_error();
}

TEST_F(DepackTest, BlockedFrameErrors) {
  ASSERT_NE(tsrl_quic_channel_new_stream_local(ch_, 1), nullptr);
  EXPECT_EQ(run1(cat({{0x15}, vl(own_uni(0)), vl(5)})), 0);
  expect_error(kQuicErrStreamStateError, 0x15, "STREAM_DATA_BLOCKED frame for TX only stream");

  make_channel();
  // The same excessive count in MAX_STREAMS is a frame encoding error; here it is a stream limit
  // error.
  EXPECT_EQ(run1(cat({{0x17}, vl(kTwo60 + 1)})), 0);
  expect_error(kQuicErrStreamLimitError, 0x17, "invalid stream count limit");
}

// ---- Connection ids ----

TEST_F(DepackTest, NewConnectionIdReplacesThePeersId) {
  const Bytes cid = fill(8, 0x77);
  // The fields are sequence 1, retire prior to 0, an 8-byte id and the 16-byte reset token. The
  // channel moves to the new id although the frame does not ask for the old one to be retired.
  ASSERT_EQ(run1(cat({{0x18, 1, 0, 8}, cid, fill(16, 0x99)})), 1);
  expect_no_error();
  EXPECT_EQ(ch_->cur_remote_seq_num, 1u);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->cur_remote_dcid, quic_conn_id(cid)));
}

TEST_F(DepackTest, AConnectionIdErrorEndsThePacket) {
  // Sequence 3 while retiring nothing leaves too many ids active.
  const Bytes p = cat({{0x18, 3, 0, 8}, fill(8, 0x77), fill(16, 0x99), crypto_frame(0, {1})});
  EXPECT_EQ(run1(p), 0);
  EXPECT_EQ(ch_->protocol_error, 1u);
  EXPECT_EQ(ch_->terminate_cause.error_code, kQuicErrConnectionIdLimitError);
  // The CRYPTO frame that follows in the packet would have set the flag, so 0 shows that it was
  // never reached.
  EXPECT_EQ(ch_->did_crypto_frame, 0u);
}

// A client channel here has a zero-length id of its own, and the same frame is a protocol
// violation there, as the table in frame_rules_test.cc shows.
TEST_F(DepackTest, RetireConnectionIdIsIgnoredByAServer) {
  make_channel(true);
  ASSERT_EQ(run1({0x19, 0x00}), 1);
  expect_no_error();
}

TEST_F(DepackTest, AServerOpensTheClientsStreams) {
  make_channel(true);
  // Now the client's streams are the peer's.
  ASSERT_EQ(run1(stream_frame(sid(1, false, false), 0, {7})), 1);
  expect_no_error();
  EXPECT_EQ(ch_->next_remote_stream_ordinal_bidi, 2u);
  EXPECT_NE(stream(sid(0, false, false)), nullptr);
  // On a server this is one of its own streams and it has not opened any, so the peer may not use
  // it.
  EXPECT_EQ(run1(stream_frame(sid(0, true, false), 0, {7})), 0);
  expect_error(kQuicErrStreamStateError, 0x0e, "STREAM frame for nonexistent stream");
}

// ---- PATH_CHALLENGE, PATH_RESPONSE ----

TEST_F(DepackTest, PathChallengeQueuesAnUnreliablePathResponse) {
  const Bytes data = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
  // 0-RTT and 1-RTT packets share the application space, so a challenge from either is answered
  // there.
  ASSERT_EQ(run(kQuicPktType0Rtt, cat({{0x1a}, data})), 1);
  expect_no_error();
  const QUIC_CFQ_ITEM* item = tsrl_quic_cfq_get_priority_head(ch_->cfq, kQuicPnSpaceApp);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(tsrl_quic_cfq_item_get_frame_type(item), 0x1bu);
  EXPECT_EQ(tsrl_quic_cfq_item_get_pn_space(item), kQuicPnSpaceApp);
  // A lost response is not sent again; the peer sends a new challenge instead.
  EXPECT_EQ(tsrl_quic_cfq_item_is_unreliable(item), 1);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(item), QUIC_CFQ_STATE_NEW);
  const unsigned char* enc = tsrl_quic_cfq_item_get_encoded(item);
  // The answer is the type 0x1b followed by the same eight bytes as in the challenge.
  EXPECT_EQ(to_hex(Bytes(enc, enc + tsrl_quic_cfq_item_get_encoded_len(item))),
            "1bdeadbeef01020304");
  // Nothing else is queued, so one challenge yields one response.
  EXPECT_EQ(tsrl_quic_cfq_item_get_priority_next(item, kQuicPnSpaceApp), nullptr);
  // A response changes nothing.
  ASSERT_EQ(run1(cat({{0x1b}, data})), 1);
  // The same item is still at the head: a PATH_RESPONSE neither adds to the queue nor removes our
  // own pending answer.
  EXPECT_EQ(tsrl_quic_cfq_get_priority_head(ch_->cfq, kQuicPnSpaceApp), item);
}

// ---- CONNECTION_CLOSE, HANDSHAKE_DONE ----

TEST_F(DepackTest, ConnectionCloseEndsTheConnectionAsThePeerAsked) {
  const Bytes reason = {'b', 'y', 'e'};
  // The frame itself is valid, so the call succeeds. The fields are the error code 0x0a, the frame
  // type 0x08 that caused it, and a reason of 3 bytes.
  ASSERT_EQ(run(kQuicPktTypeInitial, cat({{0x1c}, vl(0x0a), vl(0x08), vl(3), reason})), 1);
  // The connection is ending, but not through an error found on our side, so this flag must stay
  // clear.
  EXPECT_EQ(ch_->protocol_error, 0u);
  EXPECT_NE(tsrl_quic_channel_is_term_any(ch_), 0);
  const QUIC_TERMINATE_CAUSE* cause = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->remote, 1u);
  EXPECT_EQ(cause->app, 0u);
  EXPECT_EQ(cause->error_code, 0x0au);
  EXPECT_EQ(cause->frame_type, 0x08u);
  ASSERT_NE(cause->reason, nullptr);
  EXPECT_EQ(std::string(cause->reason, cause->reason_len), "bye");
}

TEST_F(DepackTest, AnApplicationCloseCarriesTheApplicationsCode) {
  // The application form has no frame type field; the second integer is already the length of the
  // reason, here 0.
  ASSERT_EQ(run1(cat({{0x1d}, vl(4242), vl(0)})), 1);
  const QUIC_TERMINATE_CAUSE* cause = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->remote, 1u);
  EXPECT_EQ(cause->app, 1u);
  EXPECT_EQ(cause->error_code, 4242u);
}

TEST_F(DepackTest, HandshakeDoneConfirmsACompletedHandshake) {
  // Set by hand, because HANDSHAKE_DONE before a completed handshake is a protocol violation.
  ch_->handshake_complete = 1;
  ASSERT_EQ(run1({0x1e}), 1);
  expect_no_error();
  EXPECT_EQ(ch_->handshake_confirmed, 1u);
  // Confirming the handshake also discards the Handshake keys, so that level can no longer be used
  // afterwards.
  EXPECT_NE(ch_->el_discarded & (1u << kQuicEncLevelHandshake), 0u);
}

// ---- Through the channel's own receive step ----

TEST_F(DepackTest, TheChannelsTickHandsItsPacketsToTheDepacketiser) {
  ASSERT_EQ(ch_->have_sent_any_pkt, 1u);
  // The STREAM frame carries its length, so the PING after it is read as a frame of its own and
  // not as stream data.
  feed(seal(kQuicPktType1Rtt, cat({stream_frame(peer_bidi(1), 0, {0x61, 0x62}), {0x01}}), 0));
  QUIC_TICK_RESULT res{};
  tsrl_quic_channel_tick(ch_, &res, QUIC_CHANNEL_TICK_FLAG_CHANNEL_ONLY);
  expect_no_error();
  ASSERT_NE(stream(peer_bidi(1)), nullptr);
  EXPECT_NE(stream(peer_bidi(0)), nullptr);
  EXPECT_EQ(to_hex(read_stream(stream(peer_bidi(1))->rstream)), "6162");
  // The channel holds the current packet in this field while its frames are handled, and must have
  // let go of it by the end of the tick.
  EXPECT_EQ(ch_->qrx_pkt, nullptr);
  EXPECT_TRUE(acked(kQuicPnSpaceApp, 0));
}

}  // namespace
}  // namespace tsrl::test::depack
