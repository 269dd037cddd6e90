// Transport parameters against ngtcp2's codec, over seeded random values of every kind: what
// ngtcp2 encodes decodes here to the same values, what is encoded here (in a random order)
// ngtcp2 decodes to the values it was made from, and both read RFC 9001's client parameters alike.
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quic_wire/rfc9001_payloads.h"
#include "quic_wire/wire_support.h"
#include "ssl/quic/quic_wire.h"
#include "support/seed.h"

namespace tsrl::test::quic {
namespace {

// Parameter ids (RFC 9000 section 18.2, RFC 9221, RFC 9287).
enum : uint64_t {
  // The ids are varints on the wire: those up to 0x20 take one byte, while kGreaseQuicBit, at
  // 0x2ab2 (10930), needs two and so also exercises a longer id.
  kOriginalDcid = 0x00,
  kMaxIdleTimeout = 0x01,
  kStatelessResetToken = 0x02,
  kMaxUdpPayloadSize = 0x03,
  kInitialMaxData = 0x04,
  kInitialMaxStreamDataBidiLocal = 0x05,
  kInitialMaxStreamDataBidiRemote = 0x06,
  kInitialMaxStreamDataUni = 0x07,
  kInitialMaxStreamsBidi = 0x08,
  kInitialMaxStreamsUni = 0x09,
  kAckDelayExponent = 0x0a,
  kMaxAckDelay = 0x0b,
  kDisableActiveMigration = 0x0c,
  kPreferredAddress = 0x0d,
  kActiveConnectionIdLimit = 0x0e,
  kInitialScid = 0x0f,
  kRetryScid = 0x10,
  kMaxDatagramFrameSize = 0x20,
  kGreaseQuicBit = 0x2ab2,
};

// The integer parameters and where ngtcp2 keeps them; durations are milliseconds on the wire.
struct IntParam {
  uint64_t id;
  // A pointer to member, so that one row serves decode_here, encode_here and expect_same alike:
  // the same field can be written in one record and read in another.
  uint64_t ngtcp2_transport_params::*field;
  // Set where ngtcp2 holds a duration in nanoseconds. decode_here then multiplies the wire value
  // by NGTCP2_MILLISECONDS and encode_here divides by it.
  bool millis;
};
// A parameter added here is decoded, encoded and compared without further code, but keeps ngtcp2's
// default value in the tests until random_params draws one for it.
const IntParam kIntParams[] = {
    {kMaxIdleTimeout, &ngtcp2_transport_params::max_idle_timeout, true},
    {kMaxUdpPayloadSize, &ngtcp2_transport_params::max_udp_payload_size, false},
    {kInitialMaxData, &ngtcp2_transport_params::initial_max_data, false},
    {kInitialMaxStreamDataBidiLocal, &ngtcp2_transport_params::initial_max_stream_data_bidi_local,
     false},
    {kInitialMaxStreamDataBidiRemote, &ngtcp2_transport_params::initial_max_stream_data_bidi_remote,
     false},
    {kInitialMaxStreamDataUni, &ngtcp2_transport_params::initial_max_stream_data_uni, false},
    {kInitialMaxStreamsBidi, &ngtcp2_transport_params::initial_max_streams_bidi, false},
    {kInitialMaxStreamsUni, &ngtcp2_transport_params::initial_max_streams_uni, false},
    {kAckDelayExponent, &ngtcp2_transport_params::ack_delay_exponent, false},
    {kMaxAckDelay, &ngtcp2_transport_params::max_ack_delay, true},
    {kActiveConnectionIdLimit, &ngtcp2_transport_params::active_connection_id_limit, false},
    {kMaxDatagramFrameSize, &ngtcp2_transport_params::max_datagram_frame_size, false},
};
// The two millis rows reach duration fields through a uint64_t member pointer, which works only
// while ngtcp2_duration is that same 64-bit type.
static_assert(sizeof(ngtcp2_duration) == sizeof(uint64_t));

// Linear lookup by id. Null means the id is not an integer parameter, and decode_here relies on
// that to go on to its other branches.
const IntParam* int_param(uint64_t id) {
  for (const auto& p : kIntParams)
    if (p.id == id) return &p;
  return nullptr;
}

// Copies just datalen bytes and leaves the rest of the array zero. The length must fit
// QUIC_CONN_ID's array; random_cid keeps it within NGTCP2_MAX_CIDLEN.
QUIC_CONN_ID to_cid(const ngtcp2_cid& c) {
  QUIC_CONN_ID out{};
  out.id_len = static_cast<unsigned char>(c.datalen);
  std::memcpy(out.id, c.data, c.datalen);
  return out;
}

// The way back from to_cid, used on ids this codec has decoded; id_len must fit ngtcp2's data
// array, as nothing is checked here.
ngtcp2_cid from_cid(const QUIC_CONN_ID& c) {
  ngtcp2_cid out{};
  out.datalen = c.id_len;
  std::memcpy(out.data, c.id, c.id_len);
  return out;
}

// Draws a length from min_len to NGTCP2_MAX_CIDLEN, both included: with a maximum of 20, min_len 0
// gives rng() % 21 and min_len 1 gives 1 + rng() % 20. A min_len one past the maximum would divide
// by zero.
void random_cid(std::mt19937_64& rng, ngtcp2_cid* c, size_t min_len) {
  c->datalen = min_len + rng() % (NGTCP2_MAX_CIDLEN + 1 - min_len);
  for (auto& b : c->data) b = 0;
  for (size_t i = 0; i < c->datalen; ++i) c->data[i] = static_cast<uint8_t>(rng());
}

// An integer of any encoded length up to 2^62 - 1.
uint64_t any_int(std::mt19937_64& rng) { return rng() >> (2 + rng() % 62); }

// Values ngtcp2 accepts for a server's parameters (RFC 9000 section 18.2 limits).
ngtcp2_transport_params random_params(std::mt19937_64& rng) {
  ngtcp2_transport_params p;
  // Must come before the assignments, since it fills the record. Optional parts that are not drawn
  // below, such as an absent retry_scid, keep what it sets.
  ngtcp2_transport_params_default(&p);
  // any_int shifts by 2 to 63 bits, so results run from 2^62 - 1 down to 0 or 1 and reach the one,
  // two, four and eight byte varint forms. A plain random 62-bit number would nearly always take
  // eight.
  p.initial_max_stream_data_bidi_local = any_int(rng);
  p.initial_max_stream_data_bidi_remote = any_int(rng);
  p.initial_max_stream_data_uni = any_int(rng);
  p.initial_max_data = any_int(rng);
  p.initial_max_streams_bidi = any_int(rng) >> 2;  // at most 2^60
  p.initial_max_streams_uni = any_int(rng) >> 2;
  // The shift of 24 to 63 leaves fewer than 2^40 milliseconds. Times 1000000 that is about 1.1e18
  // nanoseconds, which still fits 64 bits; a wider value would wrap and not survive the division
  // in encode_here.
  p.max_idle_timeout = (rng() >> (24 + rng() % 40)) * NGTCP2_MILLISECONDS;
  // 1200 is the smallest value permitted. Halving the random part keeps the sum below 2^62, the
  // varint limit; the next line does the same with its minimum of 2.
  p.max_udp_payload_size = 1200 + (any_int(rng) >> 1);
  p.active_connection_id_limit = 2 + (any_int(rng) >> 1);
  p.ack_delay_exponent = rng() % 21;
  // 0 to 16383 milliseconds, as the parameter must stay below 2^14; the exponent above is likewise
  // held to 0 to 20.
  p.max_ack_delay = (rng() % 16384) * NGTCP2_MILLISECONDS;
  p.max_datagram_frame_size = any_int(rng);
  p.disable_active_migration = rng() & 1;
  p.grease_quic_bit = rng() & 1;
  // Set in every record, because encode_here writes the token without looking at this flag.
  p.stateless_reset_token_present = 1;
  for (auto& b : p.stateless_reset_token) b = static_cast<uint8_t>(rng());
  random_cid(rng, &p.original_dcid, 0);
  random_cid(rng, &p.initial_scid, 0);
  p.retry_scid_present = rng() & 1;
  if (p.retry_scid_present) random_cid(rng, &p.retry_scid, 0);
  p.preferred_address_present = rng() & 1;
  if (p.preferred_address_present) {
    ngtcp2_preferred_addr& a = p.preferred_address;
    // At least one byte here, unlike the other ids: a preferred address may not carry an empty
    // connection id.
    random_cid(rng, &a.cid, 1);
    a.ipv4_present = 1;
    a.ipv4.sin_family = AF_INET;
    // The field is in network order, but random bits need no htons. encode_here copies the two
    // bytes out unchanged.
    a.ipv4.sin_port = static_cast<uint16_t>(rng());
    a.ipv4.sin_addr.s_addr = static_cast<uint32_t>(rng());
    a.ipv6_present = 1;
    a.ipv6.sin6_family = AF_INET6;
    a.ipv6.sin6_port = static_cast<uint16_t>(rng());
    for (auto& b : a.ipv6.sin6_addr.s6_addr) b = static_cast<uint8_t>(rng());
    for (auto& b : a.stateless_reset_token) b = static_cast<uint8_t>(rng());
  }
  return p;
}

// Compares the first datalen bytes as hex, so ids of different length differ too and a failure
// prints both. Bytes behind the length are ignored.
void expect_same_cid(const ngtcp2_cid& a, const ngtcp2_cid& b, const char* what) {
  EXPECT_EQ(to_hex(a.data, a.datalen), to_hex(b.data, b.datalen)) << what;
}

// Compares by field, not by memory, since padding and the contents of absent optional parts may
// differ. The address family and the ipv4_present and ipv6_present flags are left out, as
// decode_here does not set them.
void expect_same(const ngtcp2_transport_params& a, const ngtcp2_transport_params& b) {
  for (const auto& ip : kIntParams) EXPECT_EQ(a.*ip.field, b.*ip.field) << "id " << ip.id;
  EXPECT_EQ(a.disable_active_migration, b.disable_active_migration);
  EXPECT_EQ(a.grease_quic_bit, b.grease_quic_bit);
  EXPECT_EQ(a.stateless_reset_token_present, b.stateless_reset_token_present);
  EXPECT_EQ(to_hex(a.stateless_reset_token, 16), to_hex(b.stateless_reset_token, 16));
  expect_same_cid(a.original_dcid, b.original_dcid, "original_dcid");
  expect_same_cid(a.initial_scid, b.initial_scid, "initial_scid");
  // An ASSERT, because the next line looks at one side's flag and reads both ids. It leaves this
  // function alone, not the test, which is why the callers' loops ask HasFailure.
  ASSERT_EQ(a.retry_scid_present, b.retry_scid_present);
  if (a.retry_scid_present) expect_same_cid(a.retry_scid, b.retry_scid, "retry_scid");
  ASSERT_EQ(a.preferred_address_present, b.preferred_address_present);
  if (a.preferred_address_present) {
    const ngtcp2_preferred_addr &x = a.preferred_address, &y = b.preferred_address;
    expect_same_cid(x.cid, y.cid, "preferred cid");
    EXPECT_EQ(x.ipv4.sin_port, y.ipv4.sin_port);
    EXPECT_EQ(x.ipv4.sin_addr.s_addr, y.ipv4.sin_addr.s_addr);
    EXPECT_EQ(x.ipv6.sin6_port, y.ipv6.sin6_port);
    EXPECT_EQ(to_hex(x.ipv6.sin6_addr.s6_addr, 16), to_hex(y.ipv6.sin6_addr.s6_addr, 16));
    EXPECT_EQ(to_hex(x.stateless_reset_token, 16), to_hex(y.stateless_reset_token, 16));
  }
}

// Reads the whole parameter list with this codec into an ngtcp2 record that starts at ngtcp2's
// defaults (a parameter left out has its default value).
void decode_here(const Bytes& b, ngtcp2_transport_params* out) {
  ngtcp2_transport_params_default(out);
  PACKET p;
  ASSERT_TRUE(PACKET_buf_init(&p, b.data(), b.size()));
  // Each pass takes one whole parameter off the reader or returns through an ASSERT, so the loop
  // ends. An unknown id is consumed as well before it is reported.
  while (PACKET_remaining(&p) > 0) {
    uint64_t id = 0, v = 0;
    // Looks at the id without consuming it; the decode call chosen by that id reads the parameter
    // from its start.
    ASSERT_TRUE(tsrl_quic_wire_peek_transport_param(&p, &id));
    SCOPED_TRACE(id);
    if (const IntParam* ip = int_param(id)) {
      ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v));
      out->*ip->field = ip->millis ? v * NGTCP2_MILLISECONDS : v;
    } else if (id == kOriginalDcid || id == kInitialScid || id == kRetryScid) {
      QUIC_CONN_ID cid;
      ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_cid(&p, &id, &cid));
      ngtcp2_cid* dst = id == kOriginalDcid  ? &out->original_dcid
                        : id == kInitialScid ? &out->initial_scid
                                             : &out->retry_scid;
      *dst = from_cid(cid);
      // Of the three ids this is the one for which a presence flag is set and later compared.
      if (id == kRetryScid) out->retry_scid_present = 1;
    } else if (id == kPreferredAddress) {
      TSRL_QUIC_PREFERRED_ADDR a;
      ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_preferred_addr(&p, &a));
      ngtcp2_preferred_addr& pa = out->preferred_address;
      out->preferred_address_present = 1;
      pa.cid = from_cid(a.cid);
      // The decoder returns ports as host-order numbers while a sockaddr holds network order,
      // hence htons. The addresses are plain byte strings and are copied as they stand.
      pa.ipv4.sin_port = htons(a.ipv4_port);
      std::memcpy(&pa.ipv4.sin_addr, a.ipv4, 4);
      pa.ipv6.sin6_port = htons(a.ipv6_port);
      std::memcpy(pa.ipv6.sin6_addr.s6_addr, a.ipv6, 16);
      std::memcpy(pa.stateless_reset_token, a.stateless_reset, 16);
    } else {
      size_t len = 0;
      // Null means failure, so an empty value must still come back as a non-null pointer with
      // length 0. The two flag parameters below depend on this.
      const unsigned char* value = tsrl_quic_wire_decode_transport_param_bytes(&p, &id, &len);
      ASSERT_NE(value, nullptr);
      if (id == kStatelessResetToken) {
        // Checked before the copy, which reads 16 bytes whatever length was announced.
        ASSERT_EQ(len, 16u);
        out->stateless_reset_token_present = 1;
        std::memcpy(out->stateless_reset_token, value, 16);
      } else if (id == kDisableActiveMigration || id == kGreaseQuicBit) {
        // These parameters carry no value: being in the list is what turns the setting on.
        ASSERT_EQ(len, 0u);
        (id == kDisableActiveMigration ? out->disable_active_migration : out->grease_quic_bit) = 1;
      } else {
        ADD_FAILURE() << "ngtcp2 wrote a parameter the test does not know: " << id;
      }
    }
  }
}

// Writes every parameter with this codec, in a random order.
Bytes encode_here(const ngtcp2_transport_params& t, std::mt19937_64& rng) {
  // One closure for each parameter, so that the list can be shuffled before anything is written.
  std::vector<std::function<int(WPACKET*)>> writers;
  for (const auto& ip : kIntParams) {
    // The division is exact, because random_params draws whole milliseconds. Values equal to the
    // default are written too.
    const uint64_t v = t.*ip.field / (ip.millis ? NGTCP2_MILLISECONDS : 1);
    writers.push_back([id = ip.id, v](WPACKET* w) {
      return tsrl_quic_wire_encode_transport_param_int(w, id, v);
    });
  }
  // to_cid runs when the closure is made, so the closure owns its copy of the id and can hand the
  // encoder a pointer to it when it is called later.
  const auto cid_writer = [](uint64_t id, const ngtcp2_cid& c) {
    return [id, cid = to_cid(c)](WPACKET* w) {
      return tsrl_quic_wire_encode_transport_param_cid(w, id, &cid);
    };
  };
  writers.push_back(cid_writer(kOriginalDcid, t.original_dcid));
  writers.push_back(cid_writer(kInitialScid, t.initial_scid));
  if (t.retry_scid_present) writers.push_back(cid_writer(kRetryScid, t.retry_scid));
  // Holds t by reference, which is enough because the writers run before this function returns.
  // The encoder returns a pointer, turned here into the 1 or 0 of the other writers.
  writers.push_back([&t](WPACKET* w) {
    return tsrl_quic_wire_encode_transport_param_bytes(w, kStatelessResetToken,
                                                       t.stateless_reset_token, 16) != nullptr;
  });
  for (const auto& [id, on] : {std::pair{kDisableActiveMigration, t.disable_active_migration},
                               std::pair{kGreaseQuicBit, t.grease_quic_bit}})
    if (on)
      writers.push_back([id = id](WPACKET* w) {
        // An empty value. The id is copied by an init-capture because a structured binding cannot
        // be captured by plain name in C++17.
        return tsrl_quic_wire_encode_transport_param_bytes(w, id, nullptr, 0) != nullptr;
      });
  if (t.preferred_address_present) {
    writers.push_back([&t](WPACKET* w) {
      // RFC 9000 section 18.2, as the decoder reads it.
      const ngtcp2_preferred_addr& a = t.preferred_address;
      // The longest value: 4 + 2 for IPv4, 16 + 2 for IPv6, 1 length byte, a 20-byte id and a
      // 16-byte token make 61. With a shorter id n ends at 41 plus its length.
      unsigned char v[61];
      size_t n = 0;
      std::memcpy(v + n, &a.ipv4.sin_addr, 4);
      n += 4;
      std::memcpy(v + n, &a.ipv4.sin_port, 2);  // network order already
      n += 2;
      std::memcpy(v + n, a.ipv6.sin6_addr.s6_addr, 16);
      n += 16;
      std::memcpy(v + n, &a.ipv6.sin6_port, 2);
      n += 2;
      v[n++] = static_cast<unsigned char>(a.cid.datalen);
      std::memcpy(v + n, a.cid.data, a.cid.datalen);
      n += a.cid.datalen;
      std::memcpy(v + n, a.stateless_reset_token, 16);
      n += 16;
      return tsrl_quic_wire_encode_transport_param_bytes(w, kPreferredAddress, v, n) != nullptr;
    });
  }
  // Draws from the same generator as the values, so a seed reproduces the order as well.
  std::shuffle(writers.begin(), writers.end(), rng);
  // With the shortest varints for ids and lengths the list is at most 272 bytes, so the room does
  // not run out.
  unsigned char buf[1024];
  WPACKET w;
  EXPECT_TRUE(WPACKET_init_static_len(&w, buf, sizeof buf, 0));
  // EXPECT here and above, since ASSERT cannot be used in a function that returns a value; a
  // failed write shows up in the caller's HasFailure.
  for (const auto& write : writers) EXPECT_TRUE(write(&w));
  Bytes out(buf, buf + w.written);
  EXPECT_TRUE(WPACKET_finish(&w));
  return out;
}

using TparamsPeer = WireTest;

TEST_F(TparamsPeer, WhatNgtcp2EncodesDecodesHereToTheSameValues) {
  std::mt19937_64 rng = seeded_rng();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const ngtcp2_transport_params t = random_params(rng);
    uint8_t buf[1024];
    // The encrypted-extensions type is the server's list, where the original and retry ids, the
    // reset token and the preferred address are allowed. An error is returned as a negative
    // number.
    const ngtcp2_ssize n = ngtcp2_encode_transport_params(
        buf, sizeof buf, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS, &t);
    ASSERT_GT(n, 0);
    ngtcp2_transport_params got;
    decode_here(Bytes(buf, buf + n), &got);
    expect_same(got, t);
    // Also catches an ASSERT that fired inside a helper, and stops after the first bad round, so
    // that one fault is not reported 300 times.
    if (HasFailure()) return;
  }
}

TEST_F(TparamsPeer, WhatIsEncodedHereNgtcp2DecodesToTheSameValues) {
  std::mt19937_64 rng = seeded_rng();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const ngtcp2_transport_params t = random_params(rng);
    const Bytes b = encode_here(t, rng);
    ngtcp2_transport_params got;
    ASSERT_EQ(ngtcp2_decode_transport_params(
                  &got, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS, b.data(), b.size()),
              0);
    expect_same(got, t);
    // And back through this codec.
    ngtcp2_transport_params again;
    // Gives decode_here the shuffled order, whereas the test above feeds it the order ngtcp2
    // writes.
    decode_here(b, &again);
    expect_same(again, t);
    if (HasFailure()) return;
  }
}

TEST_F(TparamsPeer, BothReadTheClientParametersOfRfc9001Alike) {
  if (rfc9001_path().empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
  const auto payload = rfc9001_block_after("## Client Initial {#sample-client-initial}");
  ASSERT_TRUE(payload.has_value());
  // Skips the 4-byte CRYPTO frame header in front of the ClientHello: type 06, offset 00 and the
  // two-byte length 40f1, which is 241.
  const auto params = client_hello_transport_params(payload->data() + 4, payload->size() - 4);
  ASSERT_TRUE(params.has_value());
  ngtcp2_transport_params theirs, ours;
  ASSERT_EQ(ngtcp2_decode_transport_params(&theirs, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO,
                                           params->data(), params->size()),
            0);
  decode_here(*params, &ours);
  expect_same(ours, theirs);
  // Fixed values beside the comparison, so the test cannot pass by both decoders leaving the
  // defaults in place. This one is the largest varint, in its eight-byte form.
  EXPECT_EQ(theirs.initial_max_data, kVlintMax);
  EXPECT_EQ(theirs.max_idle_timeout, 30000 * NGTCP2_MILLISECONDS);
}

// An integer value with a byte to spare, or one byte short: refused by both.
TEST_F(TparamsPeer, BothRefuseAnIntegerThatDoesNotFillItsValue) {
  // Each list ends with an empty initial_source_connection_id, which a client must send.
  for (const char* bad : {"0402"
                          "0500"
                          "0f00",
                          "0401"
                          "40"
                          "0f00"}) {
    // In the first list the length is 2, but 05 is a whole varint and leaves 00 over. In the
    // second the length is 1, but the top bits of 40 announce two bytes; a reader that ignored the
    // length would take 400f and return 15.
    SCOPED_TRACE(bad);
    const Bytes b = from_hex(bad);
    ngtcp2_transport_params t;
    EXPECT_NE(ngtcp2_decode_transport_params(&t, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO,
                                             b.data(), b.size()),
              0);
    // Needs the named b: reader refuses a temporary at compile time, as the PACKET points into the
    // bytes.
    PACKET p = reader(b);
    uint64_t id = 0, v = 0;
    EXPECT_FALSE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v));
  }
  // The same parameter filled exactly is read by both.
  const Bytes ok = from_hex(
      "0402"
      "4005"
      "0f00");
  // 4005 is 5 in the two-byte form. It is longer than needed but fills its length of 2, so it
  // shows that the size mismatch is what was refused above.
  ngtcp2_transport_params t;
  ASSERT_EQ(ngtcp2_decode_transport_params(&t, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO, ok.data(),
                                           ok.size()),
            0);
  EXPECT_EQ(t.initial_max_data, 5u);
  PACKET p = reader(ok);
  uint64_t id = 0, v = 0;
  ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v));
  EXPECT_EQ(v, 5u);
}

}  // namespace
}  // namespace tsrl::test::quic
