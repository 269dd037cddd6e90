// The transport parameters a channel sends and its checks of the peer's (RFC 9000 sections 7.3
// and 18), and the windows they give new streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quic_channel_term/channel_fixture.h"

namespace tsrl::test::qterm {
namespace {

using Tparams = ChannelTest;

// An integer parameter's value is a QUIC variable-length integer (RFC 9000 section 16), and the
// parameter's own length has to match its size exactly.
Bytes vint(uint64_t v) {
  Bytes b;
  put_vlint(b, v);
  return b;
}

// Takes id_len bytes and not the whole array, so a zero-length id gives an empty value.
Bytes cid_bytes(const QUIC_CONN_ID& c) { return Bytes(c.id, c.id + c.id_len); }

// Where a parameter's value comes from: typed, or the connection's ids.
enum class From { kRaw, kInitDcid, kInitScid, kRetryScid };

// One parameter to send. With from at anything but kRaw, value is ignored, so the cases leave it
// empty.
struct Tp {
  uint64_t id;
  Bytes value;
  From from = From::kRaw;
};

// id, length and value of each parameter (RFC 9000 section 18).
Bytes block(const std::vector<std::pair<uint64_t, Bytes>>& params) {
  Bytes out;
  // The parameters are written in the order given and repeats are kept, which the tests of
  // repeated ids and of the first fault rely on.
  for (const auto& [id, value] : params) {
    put_vlint(out, id);
    put_vlint(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

// A valid preferred_address (RFC 9000 section 18.2): addresses, ports, an id and a token.
Bytes preferred_addr(size_t cid_len) {
  Bytes v = {192, 0, 2, 1, 0x11, 0x51};
  // The fixed parts are 4 + 2 bytes for IPv4 and its port, 16 + 2 for IPv6, 1 for the id's length
  // and 16 for the token, 41 in all. An id of 8 bytes makes 49.
  for (int i = 0; i < 16; ++i) v.push_back(static_cast<unsigned char>(0x20 + i));
  v.push_back(0x11);
  v.push_back(0x52);
  // The length goes into a single byte. Zero still gives a well-formed layout, which lets a test
  // have the zero-length id refused for itself.
  v.push_back(static_cast<unsigned char>(cid_len));
  for (size_t i = 0; i < cid_len; ++i) v.push_back(static_cast<unsigned char>(0x80 + i));
  for (int i = 0; i < 16; ++i) v.push_back(static_cast<unsigned char>(0xf0 + i));
  return v;
}

// n unknown ids, each once, in an order that is not sorted.
std::vector<Tp> distinct_unknown_ids(uint64_t n) {
  std::vector<Tp> v;
  // 7919 is prime, so multiplying by it modulo n visits each number below n once, unless n is a
  // multiple of 7919. For n = 500 the offsets begin 0, 419, 338. Starting at 0x100 keeps them
  // clear of the known ids, which end at 0x10.
  for (uint64_t i = 0; i < n; ++i) v.push_back({0x100 + (i * 7919) % n, {}});
  return v;
}

// Puts the channel into the role a case asks for, builds the block a valid peer would send plus
// the case's own parameters, and passes it to the channel. prepare() has to come before
// peer_block(), which reads the ids that prepare() leaves in the channel.
struct TpFixture : ChannelTest {
  void prepare(bool server, bool retry) {
    open();
    ch_->is_server = server;
    ch_->qsm.is_server = server;  // the streams' side follows the channel's
    ch_->doing_retry = retry;
    // Set even when no retry is being done, so that a case can send the matching id and still be
    // refused because there was no retry.
    ch_->retry_scid = cid_of(0x55, 8);
  }
  Bytes value_of(const Tp& p) const {
    switch (p.from) {
      case From::kInitDcid:
        return cid_bytes(ch_->init_dcid);
      case From::kInitScid:
        return cid_bytes(ch_->init_scid);
      case From::kRetryScid:
        return cid_bytes(ch_->retry_scid);
      // Leaves the switch for the typed value returned after it.
      case From::kRaw:
        break;
    }
    return p.value;
  }
  // The ids a client needs from a server, then the parameters given.
  Bytes peer_block(bool with_orig, bool with_scid, const std::vector<Tp>& extra) const {
    std::vector<std::pair<uint64_t, Bytes>> params;
    // Left out for a channel in the server role, because a client may not send this parameter.
    if (with_orig) params.emplace_back(0x00, cid_bytes(ch_->init_dcid));
    if (with_scid) params.emplace_back(0x0f, cid_bytes(ch_->init_scid));
    // The extra parameters come last, so giving 0x00 or 0x0f here while its flag is on makes a
    // repeat, as OrigDcidTwice does. With the flag off it replaces the valid one.
    for (const Tp& p : extra) params.emplace_back(p.id, value_of(p));
    return block(params);
  }
  // Calls the channel's handler directly, with no TLS handshake in between. It returns 1 for a
  // block accepted and 0 for one refused.
  int apply(const Bytes& b) { return ch_on_transport_params(b.data(), b.size(), ch_); }
};

// A block that must be refused, and why. The cases use designated initializers, which C++ wants in
// the order of declaration, so moving a field here means reordering the cases too.
struct BadCase {
  // Becomes the suffix of the test's name, so it has to be unique among the cases and made of
  // letters and digits.
  const char* name;
  std::vector<Tp> extra = {};
  // The exact text expected in the terminate cause, and again inside the error entry.
  const char* reason;
  bool server = false;
  bool retry = false;
  bool no_orig = false;
  bool no_scid = false;
  bool zero_dcid = false;    // the peer uses zero-length ids
  bool token_taken = false;  // a token is already stored for sequence number 0
  Bytes raw_tail = {};       // bytes after the parameters
};

class BadTparams : public TpFixture, public ::testing::WithParamInterface<BadCase> {};

// Each block has one fault that decides the outcome. The channel must refuse it, leave the
// parameters marked as not received, and report the same reason in the cause and in the one error
// entry.
TEST_P(BadTparams, AreATransportParameterError) {
  const BadCase& c = GetParam();
  prepare(c.server, c.retry);
  // Done after prepare(), which opens the channel, and before the block is handed over.
  if (c.zero_dcid) ch_->cur_remote_dcid = QUIC_CONN_ID{};
  if (c.token_taken) {
    unsigned char token[kQuicStatelessResetTokenLen] = {9};
    // Sequence number 0 is where the token from the transport parameters is stored. With the place
    // taken, a well-formed parameter still fails, which is the one way here to an internal error
    // while storing it.
    ASSERT_EQ(tsrl_quic_srtm_add(ch_->srtm, ch_, 0, token), 1);
  }
  Bytes b = peer_block(!c.server && !c.no_orig, !c.no_scid, c.extra);
  // These bytes follow the whole parameters and need not be well formed. In 04 04 80 the parameter
  // 0x04 announces 4 bytes and has one. In 21 05 00 an unknown id announces 5 and has one. A lone
  // 40 begins a two-byte integer that is cut off.
  b.insert(b.end(), c.raw_tail.begin(), c.raw_tail.end());
  EXPECT_EQ(apply(b), 0);
  // Still 0 after the failure: the flag tells of a block taken in full, not of one that was begun.
  EXPECT_EQ(ch_->got_remote_transport_params, 0u);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrTransportParameterError});
  // Transport parameters arrive in the TLS handshake, so no frame type is given as the trigger.
  EXPECT_EQ(ch_->terminate_cause.frame_type, 0u);
  EXPECT_EQ(cause_reason(), c.reason);
  const std::vector<ErrEntry> errs = saved_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), SSL_R_QUIC_PROTOCOL_ERROR);
  EXPECT_EQ(errs[0].data,
            std::string("QUIC error code: 0x8 (TRANSPORT_PARAMETER_ERROR), reason: \"") + c.reason +
                "\"");
}

const Bytes kToken16(16, 0x3c);
// One byte more than the 20 that a connection id can have in QUIC version 1.
const Bytes kCid21(21, 0x21);

// The numeric cases sit one step outside a limit: 1199 for the payload size, 21 for the delay
// exponent, 16384 for the delay, 2^60 + 1 for streams and 1 for the id limit. GoodTparams takes
// the values just inside. For repeats, the first second occurrence in the block decides: 0x40,
// 0x41, 0x41, 0x40 names 0x41. The reserved id is 31 * 1000 + 27 = 31027, printed as 0x7933.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTparams,
    ::testing::Values(
        BadCase{.name = "NoInitialScid",
                .reason = "INITIAL_SCID was not sent but is required",
                .no_scid = true},
        BadCase{.name = "ServerNoInitialScid",
                .reason = "INITIAL_SCID was not sent but is required",
                .server = true,
                .no_scid = true},
        BadCase{.name = "NoOrigDcid",
                .reason = "ORIG_DCID was not sent but is required",
                .no_orig = true},
        BadCase{.name = "NoRetryScidAfterRetry",
                .reason = "RETRY_SCID was not sent but is required",
                .retry = true},
        BadCase{.name = "RetryScidWithoutRetry",
                .extra = {{0x10, {}, From::kRetryScid}},
                .reason = "RETRY_SCID sent when not performing a retry"},
        BadCase{.name = "RetryScidMismatch",
                .extra = {{0x10, cid_bytes(cid_of(0x56, 8))}},
                .reason = "RETRY_SCID does not match expected value",
                .retry = true},
        BadCase{.name = "RetryScidTooLong",
                .extra = {{0x10, kCid21}},
                .reason = "RETRY_SCID is malformed",
                .retry = true},
        BadCase{.name = "RetryScidTwice",
                .extra = {{0x10, {}, From::kRetryScid}, {0x10, {}, From::kRetryScid}},
                .reason = "RETRY_SCID appears multiple times",
                .retry = true},
        // The role is checked before the repetition.
        BadCase{.name = "RetryScidToServer",
                .extra = {{0x10, {}, From::kRetryScid}, {0x10, {}, From::kRetryScid}},
                .reason = "RETRY_SCID may not be sent by a client",
                .server = true},
        BadCase{.name = "OrigDcidMismatch",
                .reason = "ORIG_DCID does not match expected value",
                .no_orig = true,
                .raw_tail = block({{0x00, cid_bytes(cid_of(0x01, 8))}})},
        BadCase{.name = "OrigDcidTooLong",
                .extra = {{0x00, kCid21}},
                .reason = "ORIG_DCID is malformed",
                .no_orig = true},
        BadCase{.name = "OrigDcidTwice",
                .extra = {{0x00, {}, From::kInitDcid}},
                .reason = "ORIG_DCID appears multiple times"},
        BadCase{.name = "OrigDcidToServer",
                .extra = {{0x00, {}, From::kInitDcid}},
                .reason = "ORIG_DCID may not be sent by a client",
                .server = true},
        BadCase{.name = "InitialScidMismatch",
                .extra = {{0x0f, cid_bytes(cid_of(0x02, 8))}},
                .reason = "INITIAL_SCID does not match expected value",
                .no_scid = true},
        BadCase{.name = "InitialScidTooLong",
                .extra = {{0x0f, kCid21}},
                .reason = "INITIAL_SCID is malformed",
                .no_scid = true},
        BadCase{.name = "InitialScidTwice",
                .extra = {{0x0f, {}, From::kInitScid}},
                .reason = "INITIAL_SCID appears multiple times"},
        BadCase{.name = "IdleTimeoutTwice",
                .extra = {{0x01, vint(5)}, {0x01, vint(6)}},
                .reason = "MAX_IDLE_TIMEOUT appears multiple times"},
        // One integer filling the value: no spare byte, none missing.
        BadCase{.name = "IdleTimeoutSpareByte",
                .extra = {{0x01, {0x05, 0x00}}},
                .reason = "MAX_IDLE_TIMEOUT is malformed"},
        BadCase{.name = "IdleTimeoutEmpty",
                .extra = {{0x01, {}}},
                .reason = "MAX_IDLE_TIMEOUT is malformed"},
        BadCase{.name = "IdleTimeoutShort",
                .extra = {{0x01, {0x40}}},
                .reason = "MAX_IDLE_TIMEOUT is malformed"},
        BadCase{.name = "ResetTokenShort",
                .extra = {{0x02, Bytes(15, 1)}},
                .reason = "STATELESS_RESET_TOKEN is malformed"},
        BadCase{.name = "ResetTokenLong",
                .extra = {{0x02, Bytes(17, 1)}},
                .reason = "STATELESS_RESET_TOKEN is malformed"},
        BadCase{.name = "ResetTokenToServer",
                .extra = {{0x02, kToken16}},
                .reason = "STATELESS_RESET_TOKEN may not be sent by a client",
                .server = true},
        BadCase{.name = "ResetTokenTwice",
                .extra = {{0x02, kToken16}, {0x02, kToken16}},
                .reason = "STATELESS_RESET_TOKEN appears multiple times"},
        BadCase{.name = "ResetTokenNotStored",
                .extra = {{0x02, kToken16}},
                .reason = "STATELESS_RESET_TOKEN encountered internal error",
                .token_taken = true},
        BadCase{.name = "UdpPayload1199",
                .extra = {{0x03, vint(1199)}},
                .reason = "MAX_UDP_PAYLOAD_SIZE is malformed"},
        BadCase{.name = "MaxDataTwice",
                .extra = {{0x04, vint(1)}, {0x04, vint(2)}},
                .reason = "INITIAL_MAX_DATA appears multiple times"},
        BadCase{.name = "MaxDataTruncated",
                .reason = "INITIAL_MAX_DATA is malformed",
                .raw_tail = {0x04, 0x04, 0x80}},
        BadCase{.name = "BidiLocalTwice",
                .extra = {{0x05, vint(1)}, {0x05, vint(1)}},
                .reason = "INITIAL_MAX_STREAM_DATA_BIDI_LOCAL appears multiple times"},
        BadCase{.name = "BidiRemoteTwice",
                .extra = {{0x06, vint(1)}, {0x06, vint(1)}},
                .reason = "INITIAL_MAX_STREAM_DATA_BIDI_REMOTE appears multiple times"},
        BadCase{.name = "UniMalformed",
                .extra = {{0x07, {}}},
                .reason = "INITIAL_MAX_STREAM_DATA_UNI is malformed"},
        // Unknown ids are skipped once but refused repeated (RFC 9000 section 7.4), the first
        // repeat in the block named, and after any fault of a parameter before it.
        BadCase{.name = "UnknownIdTwice",
                .extra = {{0x20, {1}}, {0x3a, {}}, {0x20, {2}}},
                .reason = "transport parameter 0x20 appears multiple times"},
        BadCase{.name = "ReservedIdTwiceInARow",
                .extra = {{31 * 1000 + 27, {}}, {31 * 1000 + 27, {}}},
                .reason = "transport parameter 0x7933 appears multiple times"},
        BadCase{.name = "FirstRepeatIsNamed",
                .extra = {{0x40, {}}, {0x41, {}}, {0x41, {}}, {0x40, {}}},
                .reason = "transport parameter 0x41 appears multiple times"},
        BadCase{.name = "FirstRepeatIsNamedNotTheLargest",
                .extra = {{0x41, {}}, {0x40, {}}, {0x40, {}}, {0x41, {}}},
                .reason = "transport parameter 0x40 appears multiple times"},
        // The first id past the known ones.
        BadCase{.name = "FirstUnknownIdTwice",
                .extra = {{0x11, vint(9)}, {0x11, vint(9)}},
                .reason = "transport parameter 0x11 appears multiple times"},
        BadCase{.name = "EarlierFaultWinsOverTheRepeat",
                .extra = {{0x20, {}}, {0x01, {}}, {0x20, {}}},
                .reason = "MAX_IDLE_TIMEOUT is malformed"},
        BadCase{.name = "StreamsBidiAbove260",
                .extra = {{0x08, vint((uint64_t{1} << 60) + 1)}},
                .reason = "INITIAL_MAX_STREAMS_BIDI is malformed"},
        BadCase{.name = "StreamsUniAbove260",
                .extra = {{0x09, vint((uint64_t{1} << 60) + 1)}},
                .reason = "INITIAL_MAX_STREAMS_UNI is malformed"},
        BadCase{.name = "AckDelayExp21",
                .extra = {{0x0a, vint(21)}},
                .reason = "ACK_DELAY_EXP is malformed"},
        BadCase{.name = "MaxAckDelay16384",
                .extra = {{0x0b, vint(16384)}},
                .reason = "MAX_ACK_DELAY is malformed"},
        BadCase{.name = "DisableMigrationWithValue",
                .extra = {{0x0c, {0x00}}},
                .reason = "DISABLE_ACTIVE_MIGRATION is malformed"},
        BadCase{.name = "DisableMigrationTwice",
                .extra = {{0x0c, {}}, {0x0c, {}}},
                .reason = "DISABLE_ACTIVE_MIGRATION appears multiple times"},
        BadCase{.name = "PreferredAddrToServer",
                .extra = {{0x0d, preferred_addr(8)}},
                .reason = "PREFERRED_ADDR may not be sent by a client",
                .server = true},
        BadCase{.name = "PreferredAddrZeroLengthPeerId",
                .extra = {{0x0d, preferred_addr(8)}},
                .reason = "PREFERRED_ADDR provided for zero-length CID",
                .zero_dcid = true},
        BadCase{.name = "PreferredAddrShort",
                .extra = {{0x0d, Bytes(20, 0)}},
                .reason = "PREFERRED_ADDR is malformed"},
        BadCase{.name = "PreferredAddrZeroLengthId",
                .extra = {{0x0d, preferred_addr(0)}},
                .reason = "zero-length CID in PREFERRED_ADDR"},
        BadCase{.name = "ConnIdLimit1",
                .extra = {{0x0e, vint(1)}},
                .reason = "ACTIVE_CONN_ID_LIMIT is malformed"},
        BadCase{.name = "TruncatedHeader", .reason = "bad transport parameter", .raw_tail = {0x40}},
        BadCase{.name = "UnknownPastTheEnd",
                .reason = "bad transport parameter",
                .raw_tail = {0x21, 0x05, 0x00}}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST_F(TpFixture, ASecondBlockIsRefused) {
  prepare(false, false);
  ASSERT_EQ(apply(peer_block(true, true, {})), 1);
  EXPECT_EQ(ch_->got_remote_transport_params, 1u);
  // The same block as before, accepted a moment ago, so its contents cannot be the reason for the
  // refusal.
  EXPECT_EQ(apply(peer_block(true, true, {})), 0);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrTransportParameterError});
  EXPECT_EQ(cause_reason(), "multiple transport parameter extensions");
}

TEST_F(TpFixture, ALengthNoReaderTakesIsAnInternalError) {
  prepare(false, false);
  // One real byte behind a claimed length of SIZE_MAX / 2 + 1. OpenSSL's PACKET takes lengths up
  // to SIZE_MAX / 2, so this is the smallest that it refuses.
  const unsigned char byte = 0;
  // The reader refuses the length before it would read a byte.
  EXPECT_EQ(ch_on_transport_params(&byte, SIZE_MAX / 2 + 1, ch_), 0);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrInternalError});
  EXPECT_EQ(cause_reason(), "internal error (packet buf init)");
  const std::vector<ErrEntry> errs = saved_errors();
  ASSERT_EQ(errs.size(), 1u);
  // An internal error has its own reason in the entry, where the faults of a block give
  // SSL_R_QUIC_PROTOCOL_ERROR.
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  EXPECT_EQ(ch_->got_remote_transport_params, 0u);
}

// A block that must be accepted. The cases fill the fields by position, so their order matters
// here as well.
struct GoodCase {
  const char* name;
  std::vector<Tp> extra = {};
  bool server = false;
  bool retry = false;
};

class GoodTparams : public TpFixture, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodTparams, AreAccepted) {
  const GoodCase& c = GetParam();
  prepare(c.server, c.retry);
  // The ids are chosen by role: a server's block carries both, a client's leaves out ORIG_DCID. On
  // a failure the cause is printed, as it names the parameter refused.
  ASSERT_EQ(apply(peer_block(!c.server, true, c.extra)), 1) << cause_reason();
  EXPECT_EQ(ch_->got_remote_transport_params, 1u);
  EXPECT_EQ(ch_->protocol_error, 0u);
  // Taking the parameters does not end the channel or change its state.
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_ACTIVE);
}

// The largest or smallest values allowed, one step from those in BadTparams: 1200, 20, 16383, 2^60
// and 2. The last case writes 10000 as 80 00 27 10, four bytes where two would do, which QUIC
// allows. The 500 unknown ids show that skipped ids may be many, as long as none repeats.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodTparams,
    ::testing::Values(GoodCase{"Minimal", {}}, GoodCase{"ServerWithoutOrigDcid", {}, true},
                      GoodCase{"RetryScidAfterRetry", {{0x10, {}, From::kRetryScid}}, false, true},
                      GoodCase{"UdpPayload1200", {{0x03, vint(1200)}}},
                      GoodCase{"AckDelayExp20", {{0x0a, vint(20)}}},
                      GoodCase{"MaxAckDelay16383", {{0x0b, vint(16383)}}},
                      GoodCase{"StreamsBidi260", {{0x08, vint(uint64_t{1} << 60)}}},
                      GoodCase{"StreamsUni260", {{0x09, vint(uint64_t{1} << 60)}}},
                      GoodCase{"ConnIdLimit2", {{0x0e, vint(2)}}},
                      GoodCase{"PreferredAddr", {{0x0d, preferred_addr(8)}}},
                      // Unknown and reserved ids (31 * N + 27) are skipped.
                      GoodCase{"UnknownIds", {{0x20, {1, 2, 3}}, {0x3a, {}}, {0x11, vint(9)}}},
                      GoodCase{"ManyDistinctUnknownIds", distinct_unknown_ids(500)},
                      GoodCase{"IntegerInLongForm", {{0x01, {0x80, 0x00, 0x27, 0x10}}}}),
    [](const ::testing::TestParamInfo<GoodCase>& i) { return std::string(i.param.name); });

TEST_F(TpFixture, ThePeersValuesConfigureTheConnectionAndItsExistingStreams) {
  prepare(false, false);
  // The three streams are opened before the peer's limits are known, so their send windows start
  // at 0. The remote one has id 1, a bidirectional stream opened by a server.
  QUIC_STREAM* bidi = tsrl_quic_channel_new_stream_local(ch_, 0);
  QUIC_STREAM* uni = tsrl_quic_channel_new_stream_local(ch_, 1);
  QUIC_STREAM* remote = tsrl_quic_channel_new_stream_remote(ch_, 1);
  ASSERT_TRUE(bidi && uni && remote);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&bidi->txfc), 0u);
  const Bytes token(16, 0x77);
  // The values all differ, so a limit stored in the wrong field shows up as a wrong number.
  ASSERT_EQ(apply(peer_block(true, true,
                             {{0x01, vint(10000)},
                              {0x02, token},
                              {0x03, vint(1500)},
                              {0x04, vint(100000)},
                              {0x05, vint(1111)},
                              {0x06, vint(2222)},
                              {0x07, vint(3333)},
                              {0x08, vint(7)},
                              {0x09, vint(9)},
                              {0x0a, vint(5)},
                              {0x0b, vint(40)},
                              {0x0c, {}},
                              {0x0e, vint(4)}})),
            1)
      << cause_reason();
  EXPECT_EQ(ch_->max_idle_timeout_remote_req, 10000u);
  // The peer's 10000 is in force, being the smaller of the two requests.
  EXPECT_EQ(ch_->max_idle_timeout, 10000u);
  // The timeout is at least three PTOs (RFC 9000 section 10.1), so a short one agreed with the
  // peer is stretched when the PTO is long.
  EXPECT_EQ(ch_->idle_deadline, tsrl_time_add(t_, std::max<TSRL_TIME>(10000 * kMs, 3 * pto())));
  EXPECT_EQ(ch_->rx_max_udp_payload_size, 1500u);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&ch_->conn_txfc), 100000u);
  // The names turn round on arrival. The peer's BIDI_LOCAL, 0x05, covers streams that the peer
  // opens, which are remote to us, so 1111 lands in the remote field. Its BIDI_REMOTE, 0x06,
  // covers the streams we open and gives 2222.
  EXPECT_EQ(ch_->rx_init_max_stream_data_bidi_remote, 1111u);
  EXPECT_EQ(ch_->rx_init_max_stream_data_bidi_local, 2222u);
  EXPECT_EQ(ch_->rx_init_max_stream_data_uni, 3333u);
  EXPECT_EQ(ch_->max_local_streams_bidi, 7u);
  EXPECT_EQ(ch_->max_local_streams_uni, 9u);
  EXPECT_EQ(ch_->rx_ack_delay_exp, 5u);
  EXPECT_EQ(ch_->rx_max_ack_delay, 40u);
  EXPECT_EQ(ch_->rx_active_conn_id_limit, 4u);
  void* owner = nullptr;
  // Starts at 1 so that the check for 0 below proves the lookup wrote it.
  uint64_t seq = 1;
  ASSERT_EQ(tsrl_quic_srtm_lookup(ch_->srtm, token.data(), 0, &owner, &seq), 1);
  // The token leads back to this channel under sequence number 0, that of the connection id used
  // in the handshake.
  EXPECT_EQ(owner, ch_);
  EXPECT_EQ(seq, 0u);

  // Streams we opened before get the credit; the peer's stream keeps what it had.
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&bidi->txfc), 2222u);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&uni->txfc), 3333u);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&remote->txfc), 0u);
  // Streams opened now get it at once.
  QUIC_STREAM* bidi2 = tsrl_quic_channel_new_stream_local(ch_, 0);
  QUIC_STREAM* uni2 = tsrl_quic_channel_new_stream_local(ch_, 1);
  // The next bidirectional id of a server after 1, as ids of one kind are 4 apart. Opened after
  // the limits arrived, it starts with 1111 where the earlier one stayed at 0.
  QUIC_STREAM* remote2 = tsrl_quic_channel_new_stream_remote(ch_, 5);
  ASSERT_TRUE(bidi2 && uni2 && remote2);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&bidi2->txfc), 2222u);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&uni2->txfc), 3333u);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&remote2->txfc), 1111u);
  // An id is the ordinal shifted left by two with the type in the low bits. The second stream of
  // each kind has ordinal 1: 1 * 4 + 0 = 4 and 1 * 4 + 2 = 6.
  EXPECT_EQ(bidi2->id, 4u);
  EXPECT_EQ(uni2->id, 6u);
}

TEST_F(TpFixture, AServersOwnEarlierStreamsGetTheCreditTheClientGivesThem) {
  prepare(true, false);
  // A server makes its own parameters while it handles the client's, and this id goes into them.
  ch_->cur_local_cid = cid_of(0x61, 8);
  QUIC_STREAM* ours = tsrl_quic_channel_new_stream_local(ch_, 0);
  QUIC_STREAM* ours_uni = tsrl_quic_channel_new_stream_local(ch_, 1);
  QUIC_STREAM* theirs = tsrl_quic_channel_new_stream_remote(ch_, 0);
  ASSERT_TRUE(ours && ours_uni && theirs);
  // Streams opened by a server have the lowest bit set: 1 for the first bidirectional and 3 for
  // the first unidirectional one.
  EXPECT_EQ(ours->id, 1u);
  EXPECT_EQ(ours_uni->id, 3u);
  ASSERT_EQ(
      apply(peer_block(false, true, {{0x05, vint(1111)}, {0x06, vint(2222)}, {0x07, vint(3333)}})),
      1);
  // The client's BIDI_REMOTE and UNI limits are for the streams the server opens.
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&ours->txfc), 2222u);
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&ours_uni->txfc), 3333u);
  // This stream was opened by the client before the limits came, so the 1111 for such streams does
  // not reach it.
  EXPECT_EQ(tsrl_quic_txfc_get_cwm(&theirs->txfc), 0u);
}

TEST_F(TpFixture, DataWrittenBeforeTheCreditCameIsScheduledWhenItComes) {
  prepare(false, false);
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_local(ch_, 0);
  ASSERT_NE(s, nullptr);
  size_t consumed = 0;
  const unsigned char data[5] = {1, 2, 3, 4, 5};
  // The buffer takes the bytes although the stream may not send any yet: flow control limits
  // sending, not writing.
  ASSERT_EQ(tsrl_quic_sstream_append(s->sstream, data, sizeof data, &consumed), 1);
  // The stream is not scheduled while its send window is 0, even with 5 bytes waiting.
  tsrl_quic_stream_map_update_state(&ch_->qsm, s);
  EXPECT_EQ(s->active, 0u);
  ASSERT_EQ(
      apply(peer_block(true, true, {{0x04, vint(1000)}, {0x06, vint(1000)}, {0x08, vint(1)}})), 1);
  // The test does not update the stream itself after the block, so applying the parameters has to
  // do it. Credit is given at both levels, 1000 for the connection by 0x04 and 1000 for the stream
  // by 0x06, as sending needs both.
  EXPECT_EQ(s->active, 1u);
}

// Idle timeouts in milliseconds, where 0 means that a side asks for none.
struct IdleCase {
  uint64_t ours;
  uint64_t theirs;
  uint64_t agreed;
};

class Idle : public TpFixture, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(Idle, TheSmallerNonZeroRequestWins) {
  prepare(false, false);
  // Set before the block is applied, because the two requests are combined at that moment.
  ch_->max_idle_timeout_local_req = GetParam().ours;
  ASSERT_EQ(apply(peer_block(true, true, {{0x01, vint(GetParam().theirs)}})), 1);
  EXPECT_EQ(ch_->max_idle_timeout_remote_req, GetParam().theirs);
  EXPECT_EQ(ch_->max_idle_timeout, GetParam().agreed);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_actual(ch_), GetParam().agreed);
}

// A zero loses to the other side's request: 30000 and 0 give 30000, 0 and 5000 give 5000. Two
// zeros leave the timeout off.
INSTANTIATE_TEST_SUITE_P(Values, Idle,
                         ::testing::Values(IdleCase{30000, 0, 30000}, IdleCase{30000, 10000, 10000},
                                           IdleCase{30000, 60000, 30000}, IdleCase{0, 5000, 5000},
                                           IdleCase{0, 0, 0}));

// The parameters of a block in order, with their raw values.
std::vector<std::pair<uint64_t, Bytes>> parse(const unsigned char* p, size_t n) {
  std::vector<std::pair<uint64_t, Bytes>> out;
  PACKET pkt;
  // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and this
  // function has one to return.
  EXPECT_EQ(PACKET_buf_init(&pkt, p, n), 1);
  while (PACKET_remaining(&pkt) > 0) {
    uint64_t id = 0;
    size_t len = 0;
    const unsigned char* v = tsrl_quic_wire_decode_transport_param_bytes(&pkt, &id, &len);
    EXPECT_NE(v, nullptr);
    // Stops at bytes that cannot be decoded. Going on would copy from a null pointer.
    if (v == nullptr) break;
    // v points into the block being read, so the bytes are copied to outlast it.
    out.emplace_back(id, Bytes(v, v + len));
  }
  return out;
}

TEST_F(Tparams, AClientSendsItsParametersInOrderAndOnlyOnce) {
  ASSERT_EQ(ch_generate_transport_params(ch_), 1);
  EXPECT_EQ(ch_->got_local_transport_params, 1u);
  EXPECT_EQ(tsrl_quic_channel_have_generated_transport_params(ch_), 1);
  // The order counts as well as the values. INITIAL_SCID, 0x0f, is empty because this client uses
  // a zero-length id of its own. MAX_ACK_DELAY, 0x0b, is absent while it has its default. The
  // connection's window of 786432 is one and a half times a stream's 524288.
  const std::vector<std::pair<uint64_t, Bytes>> want = {
      {0x0c, {}},           {0x0f, {}},           {0x01, vint(30000)},  {0x03, vint(1200)},
      {0x0e, vint(2)},      {0x04, vint(786432)}, {0x05, vint(524288)}, {0x06, vint(524288)},
      {0x07, vint(524288)}, {0x08, vint(100)},    {0x09, vint(100)}};
  EXPECT_EQ(parse(ch_->local_transport_params, ch_->local_transport_params_len), want);
  // A second call is refused, so parameters already handed out cannot change.
  EXPECT_EQ(ch_generate_transport_params(ch_), 0);
}

TEST_F(Tparams, AnAckDelayOtherThanTheDefaultIsSent) {
  ch_->tx_max_ack_delay = 40;
  ch_->max_idle_timeout_local_req = 5000;
  ASSERT_EQ(ch_generate_transport_params(ch_), 1);
  const std::vector<std::pair<uint64_t, Bytes>> got =
      parse(ch_->local_transport_params, ch_->local_transport_params_len);
  // Eleven parameters as in the default block, plus MAX_ACK_DELAY.
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[2], (std::pair<uint64_t, Bytes>{0x01, vint(5000)}));
  // The new parameter goes in after ACTIVE_CONN_ID_LIMIT at index 4, which moves INITIAL_MAX_DATA
  // from index 5 to 6.
  EXPECT_EQ(got[5], (std::pair<uint64_t, Bytes>{0x0b, vint(40)}));
  EXPECT_EQ(got[6], (std::pair<uint64_t, Bytes>{0x04, vint(786432)}));
}

TEST_F(TpFixture, AServerAnswersTheClientsParametersWithItsOwn) {
  prepare(true, false);
  ch_->cur_local_cid = cid_of(0x61, 8);
  // Nothing has been generated yet, so what is found after the call was made by it.
  ASSERT_EQ(ch_->got_local_transport_params, 0u);
  ASSERT_EQ(apply(peer_block(false, true, {})), 1);
  ASSERT_EQ(ch_->got_local_transport_params, 1u);
  const std::vector<std::pair<uint64_t, Bytes>> got =
      parse(ch_->local_transport_params, ch_->local_transport_params_len);
  // The three entries looked at below must exist; the rest of the block is not checked.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<uint64_t, Bytes>{0x0c, {}}));
  // A server adds ORIG_DCID, the id the client first sent to, and gives its own current id as
  // INITIAL_SCID where a client's is empty.
  EXPECT_EQ(got[1], (std::pair<uint64_t, Bytes>{0x00, cid_bytes(ch_->init_dcid)}));
  EXPECT_EQ(got[2], (std::pair<uint64_t, Bytes>{0x0f, cid_bytes(ch_->cur_local_cid)}));
}

// ---- Streams of the channel ----

TEST_F(Tparams, NewStreamsGetTheWindowsWeGrantAndTheBuffersTheirDirectionsNeed) {
  // Three different windows, so that each stream shows which one it was given.
  ch_->tx_init_max_stream_data_bidi_local = 1000;
  ch_->tx_init_max_stream_data_bidi_remote = 2000;
  ch_->tx_init_max_stream_data_uni = 3000;
  QUIC_STREAM* lb = tsrl_quic_channel_new_stream_local(ch_, 0);
  QUIC_STREAM* lu = tsrl_quic_channel_new_stream_local(ch_, 1);
  QUIC_STREAM* rb = tsrl_quic_channel_new_stream_remote(ch_, 1);
  QUIC_STREAM* ru = tsrl_quic_channel_new_stream_remote(ch_, 3);
  ASSERT_TRUE(lb && lu && rb && ru);
  EXPECT_EQ(lb->id, 0u);
  EXPECT_EQ(lu->id, 2u);
  // A bidirectional stream has both a send and a receive buffer. A unidirectional one we open can
  // just send, and one the peer opens can just receive.
  EXPECT_TRUE(lb->sstream && lb->rstream);
  EXPECT_TRUE(lu->sstream && !lu->rstream);
  EXPECT_TRUE(rb->sstream && rb->rstream);
  EXPECT_TRUE(!ru->sstream && ru->rstream);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(lb->sstream), 8192u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&lb->rxfc), 1000u);
  // The receive window may grow to 12 times its initial size: 12 * 1000.
  EXPECT_EQ(lb->rxfc.max_window_size, 12000u);
  // The peer cannot send on a unidirectional stream of ours, so it is granted nothing there.
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&lu->rxfc), 0u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&rb->rxfc), 2000u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&ru->rxfc), 3000u);
  // Each stream's flow control hangs off the connection's, so bytes on a stream count against both
  // limits.
  EXPECT_EQ(tsrl_quic_rxfc_get_parent(&lb->rxfc), &ch_->conn_rxfc);
  EXPECT_EQ(tsrl_quic_txfc_get_parent(&lb->txfc), &ch_->conn_txfc);
  // The peer's streams wait to be accepted.
  EXPECT_EQ(tsrl_quic_stream_map_get_accept_queue_len(&ch_->qsm, 0), 1u);
  EXPECT_EQ(tsrl_quic_stream_map_get_accept_queue_len(&ch_->qsm, 1), 1u);
}

TEST_F(Tparams, OrdinalsEndWhereStreamIdsWould) {
  // RFC 9000 section 2.1: ids are below 2^62, so ordinals below 2^60.
  ch_->next_local_stream_ordinal_bidi = uint64_t{1} << 60;
  EXPECT_EQ(tsrl_quic_channel_new_stream_local(ch_, 0), nullptr);
  // The last ordinal that still gives a valid id. The stream gets (2^60 - 1) * 4 + 2 = 2^62 - 2,
  // and the counter moves to 2^60, where the next request is refused.
  ch_->next_local_stream_ordinal_uni = (uint64_t{1} << 60) - 1;
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_local(ch_, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, (((uint64_t{1} << 60) - 1) << 2) | 2);
  EXPECT_EQ(ch_->next_local_stream_ordinal_uni, uint64_t{1} << 60);
  EXPECT_EQ(tsrl_quic_channel_new_stream_local(ch_, 1), nullptr);
}

TEST_F(Tparams, APeerStreamWithOurInitiatorBitOrATakenIdIsRefused) {
  // This channel is a client, so ids with the lowest bit clear, such as 0 and 2, belong to streams
  // that it opens itself.
  EXPECT_EQ(tsrl_quic_channel_new_stream_remote(ch_, 0), nullptr);
  EXPECT_EQ(tsrl_quic_channel_new_stream_remote(ch_, 2), nullptr);
  // A refused id leaves no stream behind in the map, so it stays free for a stream of our own.
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&ch_->qsm, 0), nullptr);
  ASSERT_NE(tsrl_quic_channel_new_stream_remote(ch_, 1), nullptr);
  EXPECT_EQ(tsrl_quic_channel_new_stream_remote(ch_, 1), nullptr);
  // One stream is waiting, the accepted one: the refused repeat did not queue it again.
  EXPECT_EQ(tsrl_quic_stream_map_get_total_accept_queue_len(&ch_->qsm), 1u);
}

TEST_F(Tparams, AnAutoRejectedPeerStreamIsStoppedResetAndDeleted) {
  tsrl_quic_channel_set_incoming_stream_auto_reject(ch_, 1, 77);
  QUIC_STREAM* s = tsrl_quic_channel_new_stream_remote(ch_, 1);
  // Rejection still returns a stream and not null, so a caller cannot tell a rejected stream from
  // an accepted one by the pointer alone.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tsrl_quic_stream_map_get_total_accept_queue_len(&ch_->qsm), 0u);
  EXPECT_EQ(s->deleted, 1u);
  // Stream 1 is bidirectional, so both halves are shut down, each with the application's code 77:
  // STOP_SENDING for what the peer sends and a reset for what we would have sent.
  EXPECT_EQ(s->stop_sending, 1u);
  EXPECT_EQ(s->stop_sending_aec, 77u);
  EXPECT_EQ(s->send_state, kQuicSstateResetSent);
  EXPECT_EQ(s->reset_stream_aec, 77u);
}

}  // namespace
}  // namespace tsrl::test::qterm
