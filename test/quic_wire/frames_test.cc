// The QUIC frame codec (RFC 9000 section 19): every frame encoded and decoded at the edges of its
// fields, the byte layouts of the RFC, and every malformed form failing without an error record.
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ssl/quic/quic_wire.h"
#include "wire_support.h"

namespace tsrl::test::quic {
namespace {

using Frames = WireTest;

// Twenty bytes is the longest id the encoder accepts. Byte i holds the value i, so a shifted copy
// shows, and the first byte is 00, which the one-byte id test below relies on.
const Bytes kCid20 = from_hex("000102030405060708090a0b0c0d0e0f10111213");
const Bytes kToken16 = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// The top two bits of the first byte give the width, 1, 2, 4 or 8 bytes, leaving 6, 14, 30 or 62
// bits for the value. The rows sit on both sides of each step: 63 fits in 3f, while 64 needs 4040.
// MAX_DATA serves as the carrier because a single integer follows its type byte 10.
TEST_F(Frames, IntegersTakeTheirShortestFormAndTwoToTheSixtyTwoFails) {
  const struct {
    uint64_t v;
    const char* hex;
  } rows[] = {
      {0, "1000"},
      {63, "103f"},
      {64, "104040"},
      {0x3fff, "107fff"},
      {0x4000, "1080004000"},
      {(uint64_t{1} << 30) - 1, "10bfffffff"},
      {uint64_t{1} << 30, "10c000000040000000"},
      {kVlintMax, "10ffffffffffffffff"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    restart();
    ASSERT_TRUE(tsrl_quic_wire_encode_frame_max_data(&w, r.v));
    EXPECT_EQ(hex_written(), r.hex);
    const Bytes b = written();
    PACKET p = reader(b);
    // Starts at 1, which is not in the table, so the row for 0 passes only if the decoder really
    // writes its output.
    uint64_t got = 1;
    ASSERT_TRUE(tsrl_quic_wire_decode_frame_max_data(&p, &got));
    EXPECT_EQ(got, r.v);
    EXPECT_EQ(PACKET_remaining(&p), 0u);
  }
  restart();
  // kVlintMax is 2^62 - 1, so one more needs a 63rd bit, for which no width has room.
  EXPECT_FALSE(tsrl_quic_wire_encode_frame_max_data(&w, kVlintMax + 1));
}

// The frames of two integer fields or fewer: type byte, encoder, decoder.
struct IntFrame {
  const char* name;
  // All encoders share this two-integer shape so that one loop can drive them. Frames with a
  // single field ignore the second argument.
  std::function<int(WPACKET*, uint64_t, uint64_t)> enc;
  // Decoders of one field leave the second output untouched.
  std::function<int(PACKET*, uint64_t*, uint64_t*)> dec;
  const char* hex_of_1_2;  // the encoding with fields 1 and 2 (the second ignored if unused)
};

// Library functions that already have the common signature go into the table directly, and the
// others are wrapped in lambdas. Where a frame has a bidirectional and a unidirectional type, each
// gets its own row.
std::vector<IntFrame> int_frames() {
  return {
      {"MAX_DATA",
       [](WPACKET* w, uint64_t a, uint64_t) { return tsrl_quic_wire_encode_frame_max_data(w, a); },
       [](PACKET* p, uint64_t* a, uint64_t*) { return tsrl_quic_wire_decode_frame_max_data(p, a); },
       "1001"},
      {"MAX_STREAM_DATA", tsrl_quic_wire_encode_frame_max_stream_data,
       tsrl_quic_wire_decode_frame_max_stream_data, "110102"},
      {"MAX_STREAMS_BIDI",
       [](WPACKET* w, uint64_t a, uint64_t) {
         // The middle argument selects the type byte: 0 writes 0x12 for bidirectional streams, and
         // 1 in the next row writes 0x13.
         return tsrl_quic_wire_encode_frame_max_streams(w, 0, a);
       },
       [](PACKET* p, uint64_t* a, uint64_t*) {
         // The decoder accepts both types but hands back only the count. A caller that needs the
         // direction has to take it from the frame type, for example by peeking at the header
         // first.
         return tsrl_quic_wire_decode_frame_max_streams(p, a);
       },
       "1201"},
      {"MAX_STREAMS_UNI",
       [](WPACKET* w, uint64_t a, uint64_t) {
         return tsrl_quic_wire_encode_frame_max_streams(w, 1, a);
       },
       [](PACKET* p, uint64_t* a, uint64_t*) {
         return tsrl_quic_wire_decode_frame_max_streams(p, a);
       },
       "1301"},
      {"DATA_BLOCKED",
       [](WPACKET* w, uint64_t a, uint64_t) {
         return tsrl_quic_wire_encode_frame_data_blocked(w, a);
       },
       [](PACKET* p, uint64_t* a, uint64_t*) {
         return tsrl_quic_wire_decode_frame_data_blocked(p, a);
       },
       "1401"},
      {"STREAM_DATA_BLOCKED", tsrl_quic_wire_encode_frame_stream_data_blocked,
       tsrl_quic_wire_decode_frame_stream_data_blocked, "150102"},
      {"STREAMS_BLOCKED_BIDI",
       [](WPACKET* w, uint64_t a, uint64_t) {
         // As with MAX_STREAMS, 0 gives the bidirectional type, here 0x16, and 1 the
         // unidirectional 0x17.
         return tsrl_quic_wire_encode_frame_streams_blocked(w, 0, a);
       },
       [](PACKET* p, uint64_t* a, uint64_t*) {
         return tsrl_quic_wire_decode_frame_streams_blocked(p, a);
       },
       "1601"},
      {"STREAMS_BLOCKED_UNI",
       [](WPACKET* w, uint64_t a, uint64_t) {
         return tsrl_quic_wire_encode_frame_streams_blocked(w, 1, a);
       },
       [](PACKET* p, uint64_t* a, uint64_t*) {
         return tsrl_quic_wire_decode_frame_streams_blocked(p, a);
       },
       "1701"},
      {"RETIRE_CONN_ID",
       [](WPACKET* w, uint64_t a, uint64_t) {
         return tsrl_quic_wire_encode_frame_retire_conn_id(w, a);
       },
       [](PACKET* p, uint64_t* a, uint64_t*) {
         return tsrl_quic_wire_decode_frame_retire_conn_id(p, a);
       },
       "1901"},
      {"STOP_SENDING",
       [](WPACKET* w, uint64_t a, uint64_t b) {
         // The initialiser relies on the member order, stream id and then error code, which is
         // also the order on the wire: 05 01 02.
         const TSRL_QUIC_FRAME_STOP_SENDING f{a, b};
         return tsrl_quic_wire_encode_frame_stop_sending(w, &f);
       },
       [](PACKET* p, uint64_t* a, uint64_t* b) {
         TSRL_QUIC_FRAME_STOP_SENDING f{};
         // On failure the outputs are left as they were, since the fields are copied out only
         // after a successful decode.
         if (!tsrl_quic_wire_decode_frame_stop_sending(p, &f)) return 0;
         *a = f.stream_id;
         *b = f.app_error_code;
         return 1;
       },
       "050102"},
  };
}

TEST_F(Frames, IntegerFramesCarryTheirFieldsUpToTheLargestInteger) {
  for (const auto& f : int_frames()) {
    SCOPED_TRACE(f.name);
    restart();
    ASSERT_TRUE(f.enc(&w, 1, 2));
    EXPECT_EQ(hex_written(), f.hex_of_1_2);
    // One value at zero, two around the step from one byte to two, and the largest.
    for (const uint64_t v : {uint64_t{0}, uint64_t{63}, uint64_t{64}, kVlintMax}) {
      restart();
      // The second field is the complement of the first, so both stay within the limit and a short
      // first field is paired with a long second one: v = 0 puts kVlintMax after it.
      ASSERT_TRUE(f.enc(&w, v, kVlintMax - v));
      const Bytes b = written();
      PACKET p = reader(b);
      // 7 is none of the values tried, so a decoder that reported success without writing its
      // output would be noticed.
      uint64_t a = 7, c = 7;
      ASSERT_TRUE(f.dec(&p, &a, &c));
      EXPECT_EQ(a, v);
      EXPECT_EQ(PACKET_remaining(&p), 0u);
      // Every shorter form is truncated.
      for (size_t n = 0; n < b.size(); ++n) {
        // The prefix is a copy of exactly n bytes, and n = 0 gives an empty packet, where even the
        // type is missing.
        const Bytes prefix(b.begin(), b.begin() + static_cast<long>(n));
        PACKET q = reader(prefix);
        EXPECT_FALSE(f.dec(&q, &a, &c)) << n;
      }
    }
    restart();
    // Only the first field is out of range here. The second is 0, so the failure must come from
    // the first.
    EXPECT_FALSE(f.enc(&w, kVlintMax + 1, 0));
  }
}

TEST_F(Frames, ResetStreamCarriesThreeFields) {
  // The three values take 8, 2 and 4 bytes, so fields written in the wrong order would change the
  // expected bytes. With the type the frame is 15 bytes long.
  const TSRL_QUIC_FRAME_RESET_STREAM f{kVlintMax, 0x3fff, 0x4000};
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_reset_stream(&w, &f));
  EXPECT_EQ(hex_written(), "04ffffffffffffffff7fff80004000");
  const Bytes b = written();
  PACKET p = reader(b);
  TSRL_QUIC_FRAME_RESET_STREAM g{};
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_reset_stream(&p, &g));
  EXPECT_EQ(g.stream_id, f.stream_id);
  EXPECT_EQ(g.app_error_code, f.app_error_code);
  EXPECT_EQ(g.final_size, f.final_size);
  // Cuts fall inside the type, inside each field and between fields. A frame that ends after a
  // complete field must still fail if another one is due.
  for (size_t n = 0; n < b.size(); ++n) {
    const Bytes prefix(b.begin(), b.begin() + static_cast<long>(n));
    PACKET q = reader(prefix);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_reset_stream(&q, &g)) << n;
  }
}

TEST_F(Frames, PingHandshakeDoneAndTheTypeInALongerForm) {
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ping(&w));
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_handshake_done(&w));
  EXPECT_EQ(hex_written(), "011e");
  Bytes b = written();
  PACKET p = reader(b);
  // The first frame is PING, so the decoder for the other type must refuse it. The reader is built
  // again afterwards, so the test does not depend on where a failed decode leaves it.
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_handshake_done(&p));
  p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ping(&p));
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_handshake_done(&p));
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_ping(&p));  // empty

  // 0x40 0x01 is PING in two bytes: it decodes, but the peek reports the longer form.
  b = from_hex("4001");
  p = reader(b);
  uint64_t type = 0;
  // Starts at the opposite of the expected answer, so the 0 below proves that the peek wrote it.
  int minimal = 1;
  ASSERT_TRUE(tsrl_quic_wire_peek_frame_header(&p, &type, &minimal));
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(minimal, 0);
  // Peeking consumes nothing, so both bytes of the long type are still there for the decoder.
  EXPECT_EQ(PACKET_remaining(&p), 2u);
  // The last argument is optional, and null means the caller does not care about the form.
  ASSERT_TRUE(tsrl_quic_wire_peek_frame_header(&p, &type, nullptr));
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ping(&p));
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  b = from_hex("01");
  // The reader points into the buffer, so it has to be rebuilt whenever b is given new bytes.
  p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_peek_frame_header(&p, &type, &minimal));
  EXPECT_EQ(minimal, 1);
  // Unlike the peek, skipping moves past the type. The packet is then empty, and both calls fail
  // on it.
  ASSERT_TRUE(tsrl_quic_wire_skip_frame_header(&p, &type));
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  EXPECT_FALSE(tsrl_quic_wire_skip_frame_header(&p, &type));
  EXPECT_FALSE(tsrl_quic_wire_peek_frame_header(&p, &type, &minimal));
  // A type whose encoding runs past the packet.
  b = from_hex("8000");
  p = reader(b);
  // The top bits of 0x80 announce four bytes, but the packet has only two.
  EXPECT_FALSE(tsrl_quic_wire_peek_frame_header(&p, &type, nullptr));
}

TEST_F(Frames, PaddingIsARunOfZeroBytes) {
  // A request for no padding is a success that writes nothing, so callers need no special case for
  // it.
  ASSERT_TRUE(tsrl_quic_wire_encode_padding(&w, 0));
  EXPECT_EQ(w.written, 0u);
  ASSERT_TRUE(tsrl_quic_wire_encode_padding(&w, 3));
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ping(&w));
  EXPECT_EQ(hex_written(), "00000001");
  const Bytes b = written();
  PACKET p = reader(b);
  // The result is the length of the run and not a success flag. Decoding stops at the first byte
  // that is not zero, here the PING, and a second call returns 0 because no padding is left.
  EXPECT_EQ(tsrl_quic_wire_decode_padding(&p), 3u);
  EXPECT_EQ(tsrl_quic_wire_decode_padding(&p), 0u);
  EXPECT_EQ(PACKET_remaining(&p), 1u);
  // A whole packet of padding, and more padding than the writer holds.
  const Bytes zeros(1200, 0);
  p = reader(zeros);
  EXPECT_EQ(tsrl_quic_wire_decode_padding(&p), 1200u);
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  // The writer gets room for 10 bytes, one fewer than the padding asked for next.
  restart(10);
  EXPECT_FALSE(tsrl_quic_wire_encode_padding(&w, 11));
}

// The eight bytes are plain data and not a variable-length integer, so all 64 bits can be used.
// The value ~0 is above kVlintMax and still makes the round trip.
TEST_F(Frames, PathChallengeAndResponseCarryEightBigEndianBytes) {
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_path_challenge(&w, 0x0102030405060708));
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_path_response(&w, ~uint64_t{0}));
  EXPECT_EQ(hex_written(), "1a01020304050607081bffffffffffffffff");
  const Bytes b = written();
  PACKET p = reader(b);
  uint64_t v = 0;
  // The packet starts with a challenge, type 1a, which the response decoder, looking for 1b, must
  // refuse.
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_path_response(&p, &v));
  p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_path_challenge(&p, &v));
  EXPECT_EQ(v, 0x0102030405060708u);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_path_response(&p, &v));
  EXPECT_EQ(v, ~uint64_t{0});
  // Seven bytes follow the type where eight are needed.
  const Bytes short_data = from_hex("1a01020304050607");
  p = reader(short_data);
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_path_challenge(&p, &v));
}

TEST_F(Frames, NewTokenFromEmptyToLong) {
  // 1500 is 0x5dc, which takes the two-byte form 45dc. With the type byte the header is three
  // bytes, as the prefix check below expects.
  const Bytes token(1500, 0x5a);
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_new_token(&w, token.data(), token.size()));
  // A null pointer is accepted together with a length of 0, and the frame is then just its type
  // and a zero length.
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_new_token(&w, nullptr, 0));
  const Bytes b = written();
  EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 3)), "0745dc");
  PACKET p = reader(b);
  const unsigned char* t = nullptr;
  size_t len = 0;
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_new_token(&p, &t, &len));
  // The token is not copied out, so it can be used only while the packet's bytes exist.
  EXPECT_EQ(Bytes(t, t + len), token);
  EXPECT_EQ(t, b.data() + 3);  // points into the packet
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_new_token(&p, &t, &len));
  EXPECT_EQ(len, 0u);
  // The length runs past the packet; a length above 32 bits.
  for (const char* bad : {"0703aabb", "07c000000100000000aa"}) {
    SCOPED_TRACE(bad);
    const Bytes x = from_hex(bad);
    p = reader(x);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_new_token(&p, &t, &len));
  }
}

TEST_F(Frames, NewConnectionIdFromOneToTwentyBytes) {
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  // Both numbers are at their largest, and they are equal, which is the highest retire-prior-to
  // the frame allows.
  f.seq_num = kVlintMax;
  f.retire_prior_to = kVlintMax;
  f.conn_id.id_len = 20;
  std::memcpy(f.conn_id.id, kCid20.data(), 20);
  std::memcpy(f.stateless_reset, kToken16.data(), 16);
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_new_conn_id(&w, &f));
  // 0x14 is the id length, 20. It is a single byte, followed by the id and then the 16-byte token,
  // which has no length of its own.
  EXPECT_EQ(hex_written(),
            "18ffffffffffffffffffffffffffffffff14" + to_hex(kCid20) + to_hex(kToken16));
  Bytes b = written();
  PACKET p = reader(b);
  TSRL_QUIC_FRAME_NEW_CONN_ID g{};
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_new_conn_id(&p, &g));
  EXPECT_EQ(g.seq_num, kVlintMax);
  EXPECT_EQ(g.retire_prior_to, kVlintMax);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(g.conn_id, f.conn_id));
  EXPECT_EQ(Bytes(g.stateless_reset, g.stateless_reset + 16), kToken16);
  // The token is the last field, so the longest prefixes hold a whole id and still fail because
  // the token is cut.
  for (size_t n = 0; n < b.size(); ++n) {
    const Bytes prefix(b.begin(), b.begin() + static_cast<long>(n));
    PACKET q = reader(prefix);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_new_conn_id(&q, &g)) << n;
  }

  // One byte; the tail of the decoded id is zero even where the record held bytes.
  restart();
  // The sequence number is lowered together with retire-prior-to, and the id bytes stay in the
  // record. With a length of 1 only the first of them, 00, goes on the wire.
  f.seq_num = 5;
  f.retire_prior_to = 0;
  f.conn_id.id_len = 1;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_new_conn_id(&w, &f));
  b = written();
  p = reader(b);
  // Every byte of the record is now non-zero, so the zeros checked below can come only from the
  // decoder.
  std::memset(&g, 0xee, sizeof g);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_new_conn_id(&p, &g));
  EXPECT_EQ(g.conn_id.id_len, 1u);
  EXPECT_EQ(g.conn_id.id[0], 0x00);
  for (size_t i = 1; i < kQuicMaxConnIdLen; ++i) EXPECT_EQ(g.conn_id.id[i], 0) << i;

  // These are the lengths just outside the accepted span of 1 to 20.
  for (const unsigned char len : {0, 21}) {
    restart();
    f.conn_id.id_len = len;
    EXPECT_FALSE(tsrl_quic_wire_encode_frame_new_conn_id(&w, &f)) << int{len};
  }
  // Decoding: an empty id, an id of 21 bytes, retire-prior-to above the sequence number.
  const std::string token = to_hex(kToken16);
  // In the second row 0x15 announces 21 bytes and all 21 are present, kCid20 and then aa, so only
  // the limit on the length can refuse it. In the last row retire-prior-to is 6 against sequence
  // number 5, while the one-byte id and the token are well formed.
  for (const std::string& bad :
       {"180500" + token, "180500" + std::string("15") + to_hex(kCid20) + "aa" + token,
        "180506" + std::string("0100") + token}) {
    SCOPED_TRACE(bad);
    const Bytes x = from_hex(bad);
    p = reader(x);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_new_conn_id(&p, &g));
  }
  // Retire-prior-to equal to the sequence number is allowed.
  const Bytes ok = from_hex("1805050100" + token);
  p = reader(ok);
  EXPECT_TRUE(tsrl_quic_wire_decode_frame_new_conn_id(&p, &g));
}

TEST_F(Frames, ConnectionCloseOfTheTransportAndOfTheApplication) {
  const char reason[] = "bye";
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  f.error_code = kQuicErrProtocolViolation;
  f.frame_type = kQuicFrameTypeStream;
  f.reason = reason;
  // The length leaves out the terminating zero of the literal, and only these three bytes go into
  // the frame.
  f.reason_len = 3;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_conn_close(&w, &f));
  // Setting the flag changes the type from 1c to 1d and drops the frame type field, although the
  // record still holds one.
  f.is_app = 1;
  f.error_code = kVlintMax;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_conn_close(&w, &f));
  // A close without a reason passes null and a length of 0, and the frame still carries the zero
  // length.
  f.reason = nullptr;
  f.reason_len = 0;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_conn_close(&w, &f));
  EXPECT_EQ(hex_written(),
            "1c0a0803627965"
            "1dffffffffffffffff03627965"
            "1dffffffffffffffff00");
  const Bytes b = written();
  PACKET p = reader(b);
  TSRL_QUIC_FRAME_CONN_CLOSE g{};
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_conn_close(&p, &g));
  EXPECT_EQ(g.is_app, 0u);
  EXPECT_EQ(g.error_code, 0x0au);
  EXPECT_EQ(g.frame_type, 8u);
  // The reason is not terminated in the packet, so it must be read together with its length.
  EXPECT_EQ(std::string(g.reason, g.reason_len), "bye");
  // Type, error code, frame type and reason length take one byte each, so the text starts at
  // offset 4 of the packet itself and no copy is made.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(g.reason), b.data() + 4);
  // A stale value is put here, so the 0 expected after the next decode shows that the decoder
  // clears the field for an application close.
  g.frame_type = 99;
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_conn_close(&p, &g));
  EXPECT_EQ(g.is_app, 1u);
  EXPECT_EQ(g.error_code, kVlintMax);
  EXPECT_EQ(g.frame_type, 0u);  // no such field in 0x1D
  EXPECT_EQ(std::string(g.reason, g.reason_len), "bye");
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_conn_close(&p, &g));
  EXPECT_EQ(g.reason_len, 0u);
  // A reason running past the packet, one above 32 bits, a missing frame type.
  for (const char* bad : {"1c0a0804627965", "1d00c000000100000000", "1c0a"}) {
    SCOPED_TRACE(bad);
    const Bytes x = from_hex(bad);
    p = reader(x);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_conn_close(&p, &g));
  }
}

TEST_F(Frames, CryptoFramesEndAtTheLargestOffset) {
  const Bytes data(1200, 0xc3);
  // The offset plus 1200 is exactly kVlintMax, the last end position a stream of handshake data
  // may reach.
  TSRL_QUIC_FRAME_CRYPTO f{kVlintMax - 1200, 1200, data.data()};
  unsigned char* room = tsrl_quic_wire_encode_frame_crypto(&w, &f);
  ASSERT_NE(room, nullptr);
  // The result points at the data inside the writer's buffer. The header before it takes 11 bytes:
  // one for the type, eight for the offset and two for the length.
  EXPECT_EQ(room, buf + 11);
  EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(&f), 11u);
  Bytes b = written();
  // The length 1200 is 0x4b0 and appears as 44b0 in the two-byte form.
  EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 11)), "06fffffffffffffb4f44b0");
  PACKET p = reader(b);
  TSRL_QUIC_FRAME_CRYPTO g{};
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_crypto(&p, 0, &g));
  EXPECT_EQ(g.offset, f.offset);
  EXPECT_EQ(g.len, 1200u);
  // The decoded data is a view into the packet and is valid only as long as the packet's bytes
  // are.
  EXPECT_EQ(g.data, b.data() + 11);
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  // Without its data: the reader stays after the length.
  p = reader(b);
  // With the second argument set the decoder returns the header fields only. The data stays in the
  // reader, and the caller has to step over it.
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_crypto(&p, 1, &g));
  EXPECT_EQ(g.data, nullptr);
  EXPECT_EQ(PACKET_remaining(&p), 1200u);
  // The data runs past the packet.
  b.pop_back();
  // One byte of data is now gone while the length still says 1200.
  p = reader(b);
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_crypto(&p, 0, &g));

  // offset + length at 2^62 fails, with and without the data.
  restart();
  f.offset = kVlintMax - 1199;
  // The encoder accepts this end position, so the limit on offset plus length is checked on the
  // decoding side.
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_crypto(&w, &f) != nullptr);
  b = written();
  // The sum needs only the header fields, so it must be checked even when the data is not asked
  // for.
  for (int nodata : {0, 1}) {
    p = reader(b);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_crypto(&p, nodata, &g)) << nodata;
  }
  // A header without data room, a length above 32 bits, a zero length, an offset too large.
  restart();
  f.data = nullptr;
  f.len = uint64_t{1} << 32;
  f.offset = 0;
  EXPECT_EQ(tsrl_quic_wire_encode_frame_crypto(&w, &f), nullptr);
  // A failed call leaves the writer as it was, with no header behind it.
  EXPECT_EQ(w.written, 0u);
  // The header alone can carry a length of 2^32, because it reserves no room for the data. That
  // makes it a way to build the frame that the decoder must refuse.
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_crypto_hdr(&w, &f));
  b = written();
  p = reader(b);
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_crypto(&p, 1, &g));
  restart();
  f.len = 0;
  // The call that reserves data room returns a pointer, and with a length of 0 there is nothing to
  // point at, so it returns null.
  EXPECT_EQ(tsrl_quic_wire_encode_frame_crypto(&w, &f), nullptr);
  f.offset = kVlintMax + 1;
  // A header always has at least a type byte, so 0 is free to mean that the fields cannot be
  // encoded.
  EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(&f), 0u);
  EXPECT_FALSE(tsrl_quic_wire_encode_frame_crypto_hdr(&w, &f));
  // Room left unfilled for the caller.
  restart();
  // Null data with a length of 5 reserves the bytes without filling them. The writer advances by
  // 8, a header of 3 plus the 5, and the caller writes its data through the returned pointer.
  f = {0, 5, nullptr};
  room = tsrl_quic_wire_encode_frame_crypto(&w, &f);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(w.written, 8u);
  EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(&f), 3u);
}

TEST_F(Frames, StreamTypesCarryTheirOptionalFields) {
  const Bytes data = from_hex("a1a2a3");
  // The three low bits of the type say which parts are present: 4 for the offset, 2 for the length
  // and 1 for the end of the stream. The loop runs through all eight combinations.
  for (unsigned bits = 0; bits < 8; ++bits) {
    SCOPED_TRACE(bits);
    TSRL_QUIC_FRAME_STREAM f{};
    f.stream_id = 4;
    // The record has no flag for the offset. The encoder sets that bit when the offset is not
    // zero, so the two must change together here.
    f.offset = (bits & 4) != 0 ? 0x4000 : 0;
    f.len = data.size();
    f.data = data.data();
    f.has_explicit_len = (bits & 2) != 0;
    f.is_fin = bits & 1;
    restart();
    ASSERT_NE(tsrl_quic_wire_encode_frame_stream(&w, &f), nullptr);
    // Builds the expected header from the same bits: type, stream id 4, then the optional offset
    // and length. For bits = 7 that is 0f 04 80004000 03.
    std::string want = to_hex(Bytes{static_cast<unsigned char>(0x08 | bits)}) + "04";
    if ((bits & 4) != 0) want += "80004000";
    if ((bits & 2) != 0) want += "03";
    EXPECT_EQ(hex_written(), want + "a1a2a3");
    // Two hex digits make one byte, so half the string's length is the header size, from 2 bytes
    // up to 7.
    EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_stream_hdr(&f), want.size() / 2);
    const Bytes b = written();
    PACKET p = reader(b);
    TSRL_QUIC_FRAME_STREAM g{};
    ASSERT_TRUE(tsrl_quic_wire_decode_frame_stream(&p, 0, &g));
    EXPECT_EQ(g.stream_id, 4u);
    EXPECT_EQ(g.offset, f.offset);
    // Without a length field the data runs to the end of the packet. It is 3 in both forms only
    // because nothing follows the frame.
    EXPECT_EQ(g.len, 3u);
    EXPECT_EQ(g.has_explicit_len, f.has_explicit_len);
    EXPECT_EQ(g.is_fin, f.is_fin);
    EXPECT_EQ(Bytes(g.data, g.data + g.len), data);
    EXPECT_EQ(PACKET_remaining(&p), 0u);
    p = reader(b);
    ASSERT_TRUE(tsrl_quic_wire_decode_frame_stream(&p, 1, &g));
    EXPECT_EQ(g.data, nullptr);
    EXPECT_EQ(g.len, f.has_explicit_len ? 3u : 0u);  // no length field: nothing to say
    // The three data bytes are left unread whether or not the frame carried a length.
    EXPECT_EQ(PACKET_remaining(&p), 3u);
  }
}

TEST_F(Frames, StreamEdgesOfOffsetAndLength) {
  // Offset 0 takes no field and no bit; offset 1 both.
  TSRL_QUIC_FRAME_STREAM f{};
  f.stream_id = kVlintMax;
  // The record's length is 0, and the header still writes it as 00 because the flag asks for the
  // field.
  f.has_explicit_len = 1;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_stream_hdr(&w, &f));
  EXPECT_EQ(hex_written(), "0affffffffffffffff00");
  restart();
  // An offset of 1 turns type 0a into 0e and adds one byte before the length.
  f.offset = 1;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_stream_hdr(&w, &f));
  EXPECT_EQ(hex_written(), "0effffffffffffffff0100");
  // One byte of type, eight of stream id, one of offset and one of length.
  EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_stream_hdr(&f), 11u);
  // A zero length cannot take data room, nor a length above 32 bits.
  restart();
  // The length is still 0 from the start of the test, so this call fails for that reason and the
  // next one for its size.
  EXPECT_EQ(tsrl_quic_wire_encode_frame_stream(&w, &f), nullptr);
  f.len = uint64_t{1} << 32;
  EXPECT_EQ(tsrl_quic_wire_encode_frame_stream(&w, &f), nullptr);
  // Neither refused call left part of a header in the writer.
  EXPECT_EQ(w.written, 0u);
  f.offset = kVlintMax + 1;
  EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_stream_hdr(&f), 0u);
  EXPECT_FALSE(tsrl_quic_wire_encode_frame_stream_hdr(&w, &f));

  // offset + length: 2^62 - 1 passes, 2^62 fails.
  for (const uint64_t end : {kVlintMax, kVlintMax + 1}) {
    SCOPED_TRACE(end);
    restart();
    TSRL_QUIC_FRAME_STREAM h{};
    // Two bytes starting at end - 2 finish exactly at end, so the two rounds differ by a single
    // position.
    h.offset = end - 2;
    h.len = 2;
    h.has_explicit_len = 1;
    const Bytes two = from_hex("bbbb");
    h.data = two.data();
    // The encoder takes both cases, and the refusal of the larger one is left to the decoder.
    ASSERT_NE(tsrl_quic_wire_encode_frame_stream(&w, &h), nullptr);
    const Bytes b = written();
    for (int nodata : {0, 1}) {
      PACKET p = reader(b);
      TSRL_QUIC_FRAME_STREAM g{};
      EXPECT_EQ(tsrl_quic_wire_decode_frame_stream(&p, nodata, &g), end == kVlintMax ? 1 : 0);
    }
  }
  // Type 0x08 (no offset, no length) takes the rest of the packet, also when that is empty.
  for (const char* hex : {"0801aabbccdd", "0801"}) {
    const Bytes b = from_hex(hex);
    PACKET p = reader(b);
    TSRL_QUIC_FRAME_STREAM g{};
    ASSERT_TRUE(tsrl_quic_wire_decode_frame_stream(&p, 0, &g)) << hex;
    // Type and stream id take one byte each, so the data is what remains: 4 bytes in the first row
    // and none in the second.
    EXPECT_EQ(g.len, b.size() - 2);
    EXPECT_EQ(PACKET_remaining(&p), 0u);
  }
  // The length past the packet; the offset past the packet; no stream id.
  for (const char* bad : {"0a0104aabbcc", "0c01", "0d01c0", "08"}) {
    const Bytes b = from_hex(bad);
    PACKET p = reader(b);
    TSRL_QUIC_FRAME_STREAM g{};
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_stream(&p, 0, &g)) << bad;
  }
}

// Frame types each decoder takes; every other type of 0x00..0x3F (and 0x1F, no frame) fails.
TEST_F(Frames, EachDecoderRefusesEveryOtherType) {
  const struct {
    const char* name;
    std::function<int(PACKET*)> dec;
    // The first and last type the decoder accepts, both inclusive. They are equal for most rows,
    // and differ where one decoder serves several types, as for 0x08 to 0x0f.
    uint64_t lo, hi;
  } rows[] = {
      {"PING", [](PACKET* p) { return tsrl_quic_wire_decode_frame_ping(p); }, 0x01, 0x01},
      {"ACK", [](PACKET* p) { return tsrl_quic_wire_decode_frame_ack(p, 3, nullptr, nullptr); },
       0x02, 0x03},
      {"RESET_STREAM",
       [](PACKET* p) {
         // The decoded fields are thrown away in these wrappers, since only the return value
         // matters to this test.
         TSRL_QUIC_FRAME_RESET_STREAM f;
         return tsrl_quic_wire_decode_frame_reset_stream(p, &f);
       },
       0x04, 0x04},
      {"STOP_SENDING",
       [](PACKET* p) {
         TSRL_QUIC_FRAME_STOP_SENDING f;
         return tsrl_quic_wire_decode_frame_stop_sending(p, &f);
       },
       0x05, 0x05},
      {"CRYPTO",
       [](PACKET* p) {
         TSRL_QUIC_FRAME_CRYPTO f;
         return tsrl_quic_wire_decode_frame_crypto(p, 0, &f);
       },
       0x06, 0x06},
      {"NEW_TOKEN",
       [](PACKET* p) {
         const unsigned char* t;
         size_t n;
         return tsrl_quic_wire_decode_frame_new_token(p, &t, &n);
       },
       0x07, 0x07},
      {"STREAM",
       [](PACKET* p) {
         TSRL_QUIC_FRAME_STREAM f;
         return tsrl_quic_wire_decode_frame_stream(p, 0, &f);
       },
       0x08, 0x0f},
      {"MAX_DATA",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_max_data(p, &v);
       },
       0x10, 0x10},
      {"MAX_STREAM_DATA",
       [](PACKET* p) {
         uint64_t a, b;
         return tsrl_quic_wire_decode_frame_max_stream_data(p, &a, &b);
       },
       0x11, 0x11},
      {"MAX_STREAMS",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_max_streams(p, &v);
       },
       0x12, 0x13},
      {"DATA_BLOCKED",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_data_blocked(p, &v);
       },
       0x14, 0x14},
      {"STREAM_DATA_BLOCKED",
       [](PACKET* p) {
         uint64_t a, b;
         return tsrl_quic_wire_decode_frame_stream_data_blocked(p, &a, &b);
       },
       0x15, 0x15},
      {"STREAMS_BLOCKED",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_streams_blocked(p, &v);
       },
       0x16, 0x17},
      {"NEW_CONN_ID",
       [](PACKET* p) {
         TSRL_QUIC_FRAME_NEW_CONN_ID f;
         return tsrl_quic_wire_decode_frame_new_conn_id(p, &f);
       },
       0x18, 0x18},
      {"RETIRE_CONN_ID",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_retire_conn_id(p, &v);
       },
       0x19, 0x19},
      {"PATH_CHALLENGE",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_path_challenge(p, &v);
       },
       0x1a, 0x1a},
      {"PATH_RESPONSE",
       [](PACKET* p) {
         uint64_t v;
         return tsrl_quic_wire_decode_frame_path_response(p, &v);
       },
       0x1b, 0x1b},
      {"CONN_CLOSE",
       [](PACKET* p) {
         TSRL_QUIC_FRAME_CONN_CLOSE f;
         return tsrl_quic_wire_decode_frame_conn_close(p, &f);
       },
       0x1c, 0x1d},
      {"HANDSHAKE_DONE", [](PACKET* p) { return tsrl_quic_wire_decode_frame_handshake_done(p); },
       0x1e, 0x1e},
  };
  // A body every decoder reads once its type is right: as NEW_CONNECTION_ID, sequence 5, a 1-byte
  // id and a zero token; as ACK, largest 5 and one more range [3, 3], then the ECN counts.
  const Bytes body = from_hex("05000100" + std::string(32, '0') + "0000");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Types below 0x40 take a single byte as variable-length integers, so putting one byte in
    // front of the body gives a complete frame type.
    for (uint64_t type = 0; type < 0x40; ++type) {
      Bytes b = body;
      b.insert(b.begin(), static_cast<unsigned char>(type));
      PACKET p = reader(b);
      // Bytes left over after the frame are no error, because a packet may hold more frames. Most
      // decoders here stop well before the end of the body.
      EXPECT_EQ(r.dec(&p), type >= r.lo && type <= r.hi ? 1 : 0) << type;
    }
  }
}

TEST_F(Frames, NamesOfFrameTypesAndErrorCodes) {
  // The position in the table is the frame type, from 0x00 to 0x1e, so the order matters. The
  // eight STREAM names follow the bits of the type: OFF for 4, LEN for 2 and FIN for 1.
  const char* const frames[] = {"PADDING",
                                "PING",
                                "ACK_WITHOUT_ECN",
                                "ACK_WITH_ECN",
                                "RESET_STREAM",
                                "STOP_SENDING",
                                "CRYPTO",
                                "NEW_TOKEN",
                                "STREAM",
                                "STREAM_FIN",
                                "STREAM_LEN",
                                "STREAM_LEN_FIN",
                                "STREAM_OFF",
                                "STREAM_OFF_FIN",
                                "STREAM_OFF_LEN",
                                "STREAM_OFF_LEN_FIN",
                                "MAX_DATA",
                                "MAX_STREAM_DATA",
                                "MAX_STREAMS_BIDI",
                                "MAX_STREAMS_UNI",
                                "DATA_BLOCKED",
                                "STREAM_DATA_BLOCKED",
                                "STREAMS_BLOCKED_BIDI",
                                "STREAMS_BLOCKED_UNI",
                                "NEW_CONN_ID",
                                "RETIRE_CONN_ID",
                                "PATH_CHALLENGE",
                                "PATH_RESPONSE",
                                "CONN_CLOSE_TRANSPORT",
                                "CONN_CLOSE_APP",
                                "HANDSHAKE_DONE"};
  for (uint64_t t = 0; t < std::size(frames); ++t)
    EXPECT_STREQ(tsrl_quic_frame_type_to_string(t), frames[t]) << t;
  // 0x1f is the first value after the table. Unknown types give null and not a placeholder text,
  // so a caller that prints the name has to check it.
  EXPECT_EQ(tsrl_quic_frame_type_to_string(0x1f), nullptr);
  EXPECT_EQ(tsrl_quic_frame_type_to_string(~uint64_t{0}), nullptr);
  // Indexed by the error code, from 0x00 to 0x10. PROTOCOL_VIOLATION sits at 0x0a, the code seen
  // in the connection close test.
  const char* const errs[] = {"NO_ERROR",
                              "INTERNAL_ERROR",
                              "CONNECTION_REFUSED",
                              "FLOW_CONTROL_ERROR",
                              "STREAM_LIMIT_ERROR",
                              "STREAM_STATE_ERROR",
                              "FINAL_SIZE_ERROR",
                              "FRAME_ENCODING_ERROR",
                              "TRANSPORT_PARAMETER_ERROR",
                              "CONNECTION_ID_LIMIT_ERROR",
                              "PROTOCOL_VIOLATION",
                              "INVALID_TOKEN",
                              "APPLICATION_ERROR",
                              "CRYPTO_BUFFER_EXCEEDED",
                              "KEY_UPDATE_ERROR",
                              "AEAD_LIMIT_REACHED",
                              "NO_VIABLE_PATH"};
  for (uint64_t e = 0; e < std::size(errs); ++e)
    EXPECT_STREQ(tsrl_quic_err_to_string(e), errs[e]) << e;
  EXPECT_EQ(tsrl_quic_err_to_string(0x11), nullptr);
  // Codes in the range for handshake alerts have no name here, so null does not mean that the code
  // is invalid.
  EXPECT_EQ(tsrl_quic_err_to_string(kQuicErrCryptoErrBegin + 40), nullptr);
}

}  // namespace
}  // namespace tsrl::test::quic
