// Which packet types may carry which frames (RFC 9000 section 12.4, table 3), the frame-header
// checks and the ACK record the ACK manager gets for every packet, failed or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "depack_fixture.h"
#include "support/time_bound.h"

namespace tsrl::test::depack {
namespace {

// Separate bits, so that a row can combine them: Z | O is 12 and allows the two application-data
// packet types.
constexpr uint32_t I = 1, H = 2, Z = 4, O = 8;  // Initial, Handshake, 0-RTT, 1-RTT

// One row per frame type. A row whose ok_reason is set describes a frame that passes the
// packet-type check but then fails for another reason, so both errors can be told apart.
struct FrameCase {
  uint64_t type;
  Bytes frame;                      // decodes, and applies without error where allowed
  uint32_t allowed;                 // packet types, as the bits above
  const char* refusal;              // the reason where not allowed
  uint64_t ok_code = 0;             // where allowed, the error an allowed frame still raises on a
  const char* ok_reason = nullptr;  // fresh client channel, if any
};

// These must stay above the table, which copies them while it is being initialised. Objects in one
// source file are initialised in order of definition, so below it they would still be empty.
const Bytes kCid8 = fill(8, 0x77);
const Bytes kToken16 = fill(16, 0x99);
const Bytes kData8 = {1, 2, 3, 4, 5, 6, 7, 8};

// The index of a row is its frame type, which the table test at the end relies on. Stream id 0x01
// is the server's first bidirectional stream, so a client channel opens it on demand and no row
// needs a stream set up. Types 0x08, 0x09, 0x0c and 0x0d have no length and take the rest of the
// packet as data.
const FrameCase kCases[] = {
    {0x00, {0x00}, I | H | Z | O, nullptr},
    {0x01, {0x01}, I | H | Z | O, nullptr},
    {0x02, {0x02, 0, 0, 0, 0}, I | H | O, "ACK not valid in 0-RTT"},
    {0x03, {0x03, 0, 0, 0, 0, 0, 0, 0}, I | H | O, "ACK not valid in 0-RTT"},
    {0x04, {0x04, 0x01, 0, 0}, Z | O, "RESET_STREAM not valid in INITIAL/HANDSHAKE"},
    {0x05, {0x05, 0x01, 0}, Z | O, "STOP_SENDING not valid in INITIAL/HANDSHAKE"},
    {0x06, {0x06, 0, 1, 0xaa}, I | H | O, "CRYPTO frame not valid in 0-RTT"},
    {0x07, {0x07, 1, 0xaa}, O, "NEW_TOKEN valid only in 1-RTT"},
    {0x08, {0x08, 0x01, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x09, {0x09, 0x01, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x0a, {0x0a, 0x01, 1, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x0b, {0x0b, 0x01, 1, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x0c, {0x0c, 0x01, 0, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x0d, {0x0d, 0x01, 0, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x0e, {0x0e, 0x01, 0, 1, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x0f, {0x0f, 0x01, 0, 1, 0xaa}, Z | O, "STREAM valid only in 0/1-RTT"},
    {0x10, cat({{0x10}, vl(2000000)}), Z | O, "MAX_DATA valid only in 0/1-RTT"},
    {0x11, cat({{0x11, 0x01}, vl(600000)}), Z | O, "MAX_STREAM_DATA valid only in 0/1-RTT"},
    {0x12, cat({{0x12}, vl(200)}), Z | O, "MAX_STREAMS valid only in 0/1-RTT"},
    {0x13, cat({{0x13}, vl(200)}), Z | O, "MAX_STREAMS valid only in 0/1-RTT"},
    {0x14, {0x14, 0}, Z | O, "DATA_BLOCKED valid only in 0/1-RTT"},
    {0x15, {0x15, 0x01, 0}, Z | O, "STREAM_DATA_BLOCKED valid only in 0/1-RTT"},
    {0x16, {0x16, 5}, Z | O, "STREAMS valid only in 0/1-RTT"},
    {0x17, {0x17, 5}, Z | O, "STREAMS valid only in 0/1-RTT"},
    {0x18, cat({{0x18, 1, 0, 8}, kCid8, kToken16}), Z | O, "NEW_CONN_ID valid only in 0/1-RTT"},
    {0x19,
     {0x19, 0},
     Z | O,
     "RETIRE_CONN_ID valid only in 0/1-RTT",
     kQuicErrProtocolViolation,
     "conn has zero-length CID"},
    {0x1a, cat({{0x1a}, kData8}), Z | O, "PATH_CHALLENGE valid only in 0/1-RTT"},
    {0x1b, cat({{0x1b}, kData8}), O, "PATH_RESPONSE valid only in 1-RTT"},
    {0x1c, {0x1c, 0, 0, 0}, I | H | Z | O, nullptr},
    {0x1d, {0x1d, 0, 0}, Z | O, "CONN_CLOSE (APP) valid only in 0/1-RTT"},
    {0x1e,
     {0x1e},
     O,
     "HANDSHAKE_DONE valid only in 1-RTT",
     kQuicErrProtocolViolation,
     "handshake cannot be confirmed before it is completed"},
};

// Everything not named here counts as 1-RTT, so a new packet type needs its own case before it is
// added to the tested types.
uint32_t type_bit(uint32_t pkt_type) {
  switch (pkt_type) {
    case kQuicPktTypeInitial:
      return I;
    case kQuicPktTypeHandshake:
      return H;
    case kQuicPktType0Rtt:
      return Z;
    default:
      return O;
  }
}

// The parameter pairs a row's index with a packet type. The index keeps it small and lets the name
// generator look up the frame type.
class FrameRules : public DepackTest,
                   public ::testing::WithParamInterface<std::tuple<size_t, uint32_t>> {};

TEST_P(FrameRules, AllowedFramesApplyAndOthersAreProtocolViolations) {
  const FrameCase& c = kCases[std::get<0>(GetParam())];
  const uint32_t pkt_type = std::get<1>(GetParam());
  // 0-RTT and 1-RTT packets map to the same space, so their ACK records are looked up together.
  const uint32_t space =
      tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(level_of(pkt_type)));
  const bool allowed = (c.allowed & type_bit(pkt_type)) != 0;
  // An acknowledgement covers a packet we sent in that space: the channel's start sent the
  // first Initial one, the others are sent here.
  if ((c.type == 0x02 || c.type == 0x03) &&
      tsrl_quic_tx_packetiser_get_next_pn(ch_->txp, space) == 0)
    send(space, 0);
  // Uses a channel of its own for each combination, since the fixture is built anew for every
  // parameter.
  const int r = run(pkt_type, c.frame);
  if (allowed && c.ok_reason == nullptr) {
    EXPECT_EQ(r, 1);
    expect_no_error();
  } else {
    // Refused by packet type and refused later by the frame's own rules both give 0; only the code
    // and the reason show which check stopped it.
    EXPECT_EQ(r, 0);
    if (allowed)
      expect_error(c.ok_code, c.type, c.ok_reason);
    else
      expect_error(kQuicErrProtocolViolation, c.type, c.refusal);
  }
  // The packet is acknowledged in its own space either way.
  EXPECT_TRUE(acked(space, last_pn_));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFrameInEveryPacketType, FrameRules,
    ::testing::Combine(::testing::Range<size_t>(0, sizeof(kCases) / sizeof(kCases[0])),
                       ::testing::ValuesIn(kPktTypes)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, uint32_t>>& info) {
      // Test names may contain only letters, digits and underscores and must be unique. Type and
      // packet type together ensure the latter, giving names that begin like Frame0e_.
      char name[64];
      std::snprintf(name, sizeof(name), "Frame%02llx_%s",
                    static_cast<unsigned long long>(kCases[std::get<0>(info.param)].type),
                    pkt_type_name(std::get<1>(info.param)));
      return std::string(name);
    });

// 31 rows whose type equals their index leave no room for a gap or a duplicate, so a new row has
// to be put at its type's position.
TEST(FrameRuleTable, CoversEveryFrameTypeOnce) {
  ASSERT_EQ(sizeof(kCases) / sizeof(kCases[0]), 0x1fu);
  for (size_t i = 0; i < 0x1f; ++i) EXPECT_EQ(kCases[i].type, i);
}

// ---- Frame headers ----

struct HeaderCase {
  const char* name;
  Bytes payload;
  uint64_t code;
  // The type the error must report: the decoded value where there is one, and 0 when the type
  // itself could not be read.
  uint64_t frame_type;
  const char* reason;
};

// The top two bits of the first byte give an integer's length. 0x40 announces two bytes, 0x80 four
// and 0xc0 eight. So 0x40 0x01 is the value 1 in more bytes than it needs, while 0x40 0x40 is 64,
// which does need two bytes and is therefore merely unknown.
const HeaderCase kHeaderCases[] = {
    {"truncated type", {0x40}, kQuicErrProtocolViolation, 0, "malformed frame header"},
    {"PING in two bytes",
     {0x40, 0x01},
     kQuicErrProtocolViolation,
     0x01,
     "non-minimal frame type encoding"},
    {"PADDING in four bytes",
     {0x80, 0, 0, 0},
     kQuicErrProtocolViolation,
     0x00,
     "non-minimal frame type encoding"},
    {"type 0x1f", {0x1f}, kQuicErrFrameEncodingError, 0x1f, "Unknown frame type received"},
    {"type 0x40", {0x40, 0x40}, kQuicErrFrameEncodingError, 0x40, "Unknown frame type received"},
    // 2^32 + 1: a type whose low 32 bits name PING is still unknown.
    {"type above 32 bits",
     {0xc0, 0, 0, 0x01, 0, 0, 0, 0x01},
     kQuicErrFrameEncodingError,
     0x100000001ull,
     "Unknown frame type received"},
};

TEST_F(DepackTest, AnEmptyPayloadIsAProtocolViolation) {
  // A PING is sealed to get a packet that opens normally, and the last argument has it handled
  // with no payload.
  EXPECT_EQ(run_sealed(seal(kQuicPktType1Rtt, {0x01}, 0), 0, true), 0);
  expect_error(kQuicErrProtocolViolation, 0, "empty packet payload");
  EXPECT_TRUE(acked(kQuicPnSpaceApp, 0));
  // No frame was read, so nothing asked for an acknowledgement, yet the packet number is on
  // record.
  EXPECT_FALSE(ack_desired(kQuicPnSpaceApp));
}

TEST_F(DepackTest, FrameHeadersAreCheckedBeforeTheFrame) {
  // A header the checks let through to a frame that consumes nothing would loop.
  const TimeBound bound(60);
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    // Needed for each case because only a channel's first error is kept.
    make_channel();
    EXPECT_EQ(run1(c.payload), 0);
    expect_error(c.code, c.frame_type, c.reason);
    EXPECT_TRUE(acked(kQuicPnSpaceApp, last_pn_));
  }
}

// ---- The ACK record ----

TEST_F(DepackTest, PaddingAloneDoesNotElicitAnAckAndPingDoes) {
  // Padding alone is recorded as received without asking for an ACK to be sent.
  ASSERT_EQ(run1(fill(30, 0)), 1);
  EXPECT_FALSE(ack_desired(kQuicPnSpaceApp));
  EXPECT_TRUE(acked(kQuicPnSpaceApp, 0));
  // One PING between runs of padding is enough to change the whole packet, wherever it stands.
  ASSERT_EQ(run1(cat({fill(10, 0), {0x01}, fill(10, 0)})), 1);
  EXPECT_TRUE(ack_desired(kQuicPnSpaceApp));
  EXPECT_TRUE(acked(kQuicPnSpaceApp, 1));
}

TEST_F(DepackTest, AckAndConnectionCloseDoNotElicitAnAck) {
  // Gives the ACK below a packet to cover; acknowledging number 0 unsent would be an error.
  send(kQuicPnSpaceHandshake, 0);
  ASSERT_EQ(run(kQuicPktTypeHandshake, {0x02, 0, 0, 0, 0}), 1);
  EXPECT_FALSE(ack_desired(kQuicPnSpaceHandshake));
  // The close comes second, since it ends the connection.
  ASSERT_EQ(run(kQuicPktTypeHandshake, {0x1c, 0, 0, 0}), 1);
  EXPECT_FALSE(ack_desired(kQuicPnSpaceHandshake));
  EXPECT_TRUE(acked(kQuicPnSpaceHandshake, 0));
  EXPECT_TRUE(acked(kQuicPnSpaceHandshake, 1));
}

TEST_F(DepackTest, AFailingFrameStillMakesThePacketAckElicitingAndStopsThePacket) {
  // NEW_CONNECTION_ID is refused in a Handshake packet; the CRYPTO frame after it is not read.
  const Bytes p = cat({{0x18, 1, 0, 8}, fill(8, 0x77), fill(16, 0x99), {0x06, 0, 2, 0xaa, 0xbb}});
  EXPECT_EQ(run(kQuicPktTypeHandshake, p), 0);
  expect_error(kQuicErrProtocolViolation, 0x18, "NEW_CONN_ID valid only in 0/1-RTT");
  EXPECT_EQ(ch_->did_crypto_frame, 0u);
  size_t avail = 1;
  int fin = 0;
  ASSERT_EQ(tsrl_quic_rstream_available(ch_->crypto_recv[kQuicPnSpaceHandshake], &avail, &fin), 1);
  EXPECT_EQ(avail, 0u);
  // The frame's type alone decides this, before the check that refuses it in this packet type.
  EXPECT_TRUE(ack_desired(kQuicPnSpaceHandshake));
  EXPECT_TRUE(acked(kQuicPnSpaceHandshake, 0));
}

// Frames are applied one by one as they are read, with no undoing. The two CRYPTO bytes stay
// readable although the packet as a whole fails.
TEST_F(DepackTest, FramesBeforeAnErrorStayApplied) {
  const Bytes p = cat({{0x06, 0, 2, 0xaa, 0xbb}, {0x1f}});
  EXPECT_EQ(run(kQuicPktTypeInitial, p), 0);
  expect_error(kQuicErrFrameEncodingError, 0x1f, "Unknown frame type received");
  EXPECT_EQ(ch_->did_crypto_frame, 1u);
  EXPECT_EQ(to_hex(read_stream(ch_->crypto_recv[kQuicPnSpaceInitial])), "aabb");
}

TEST_F(DepackTest, OnlyTheFirstErrorCounts) {
  EXPECT_EQ(run1({0x1f}), 0);
  // On its own this packet would raise a protocol violation for its two-byte PING. The connection
  // already has a cause, so the earlier code, type and reason remain.
  EXPECT_EQ(run1({0x40, 0x01}), 0);
  expect_error(kQuicErrFrameEncodingError, 0x1f, "Unknown frame type received");
}

TEST_F(DepackTest, NullChannelAndUnframedPacketTypesAreRefused) {
  EXPECT_EQ(tsrl_quic_handle_frames(nullptr, nullptr), 0);
  feed(seal(kQuicPktType1Rtt, {0x01}, 0));
  TSRL_QRX_PKT* p = nullptr;
  ASSERT_EQ(tsrl_qrx_read_pkt(qrx_, &p), 1);
  EXPECT_EQ(tsrl_quic_handle_frames(nullptr, p), 0);
  // The header is changed in place to stand in for the two packet types that have no frames, and
  // the true type is put back before the packet is released.
  const unsigned int type = p->hdr->type;
  p->hdr->type = kQuicPktTypeRetry;
  EXPECT_EQ(tsrl_quic_handle_frames(ch_, p), 0);
  p->hdr->type = kQuicPktTypeVersionNeg;
  EXPECT_EQ(tsrl_quic_handle_frames(ch_, p), 0);
  p->hdr->type = type;
  tsrl_qrx_pkt_release(p);
  expect_no_error();
  // These refusals come before the ACK record is made, unlike errors in a frame, after which the
  // packet is still acknowledged.
  EXPECT_FALSE(acked(kQuicPnSpaceApp, 0));
}

// ---- Message trace ----

struct Traced {
  int write_p;
  int version;
  int content_type;
  Bytes bytes;
};

TEST_F(DepackTest, EachFrameIsTracedWithStreamAndCryptoDataLeftOut) {
  std::vector<Traced> got;
  // The callback is a plain function pointer, so the lambda cannot capture anything. The vector
  // reaches it through the callback argument, which has to be set before a packet is processed.
  tsrl_quic_channel_set_msg_callback(
      ch_,
      [](int write_p, int version, int content_type, const void* buf, size_t len, SSL*, void* arg) {
        // The record layer's datagram and header reports are not the depacketiser's.
        if (content_type < 514) return;
        const auto* b = static_cast<const unsigned char*>(buf);
        static_cast<std::vector<Traced>*>(arg)->push_back(
            {write_p, version, content_type, Bytes(b, b + len)});
      },
      nullptr);
  tsrl_quic_channel_set_msg_callback_arg(ch_, &got);
  // Three bytes of padding, a PING, a STREAM frame with offset 2 and length 3, a MAX_DATA of 1024
  // and a STREAM frame without an offset.
  const Bytes p = cat({fill(3, 0),
                       {0x01},
                       {0x0e, 0x01, 0x02, 0x03, 0xaa, 0xbb, 0xcc},
                       {0x10, 0x44, 0x00},
                       {0x0a, 0x01, 0x01, 0xdd}});
  ASSERT_EQ(run1(p), 1);
  // The padding bytes are reported together as one entry, so seven frames' worth of bytes at the
  // type level give five reports.
  ASSERT_EQ(got.size(), 5u);
  for (const Traced& t : got) {
    // 0 marks a received message, and version 1 is QUIC version 1.
    EXPECT_EQ(t.write_p, 0);
    EXPECT_EQ(t.version, 1);
  }
  // Padding has a content type of its own, 516. Frames shown in full use 514, and those cut off
  // before their data use 515.
  EXPECT_EQ(got[0].content_type, 516);
  EXPECT_EQ(to_hex(got[0].bytes), "000000");
  EXPECT_EQ(got[1].content_type, 514);
  EXPECT_EQ(to_hex(got[1].bytes), "01");
  EXPECT_EQ(got[2].content_type, 515);
  // Type, id, offset and length are reported; the three data bytes aa, bb and cc are not.
  EXPECT_EQ(to_hex(got[2].bytes), "0e010203");
  EXPECT_EQ(got[3].content_type, 514);
  EXPECT_EQ(to_hex(got[3].bytes), "104400");
  EXPECT_EQ(got[4].content_type, 515);
  // Without an offset field the header is one byte shorter, so the cut has to follow the fields
  // present and not a fixed size.
  EXPECT_EQ(to_hex(got[4].bytes), "0a0101");

  // Drops the earlier reports so that the count below covers the CRYPTO frame alone.
  got.clear();
  ASSERT_EQ(run(kQuicPktTypeInitial, {0x06, 0x00, 0x02, 0x11, 0x22}), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content_type, 515);
  // As with STREAM, the type, offset and length remain and the handshake bytes are left out.
  EXPECT_EQ(to_hex(got[0].bytes), "060002");
}

}  // namespace
}  // namespace tsrl::test::depack
