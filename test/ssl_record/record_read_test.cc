// Reading records: the unprotected layer's header checks (plain HTTP and proxy requests, the
// SSLv2-format ClientHello, version mismatches), records reassembled from one-byte transport
// reads and coalesced in one write, the empty-record and fragment limits, the release rules,
// the hand-over of next-epoch bytes, the layer's settings, buffers and state texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

// Hand-built records, a 5-byte header and a body, go into a transport BIO, and a read layer made
// from a rec::Spec takes them out through tls_record_method. The outcome is judged by the return
// code, the alert the layer wants sent (-1 for none) and the last reason on the error queue. The
// queue is cleared between cases so that a reason belongs to the call just made. Tests that loop
// over bad input also reset the BIO and build a new layer, because the layer remembers whether it
// has already read a record.
Bytes plain_record(int type, unsigned version, const Bytes& body) {
  Bytes r(5 + body.size());
  r[0] = static_cast<unsigned char>(type);
  r[1] = static_cast<unsigned char>(version >> 8);
  r[2] = static_cast<unsigned char>(version);
  r[3] = static_cast<unsigned char>(body.size() >> 8);
  r[4] = static_cast<unsigned char>(body.size());
  std::copy(body.begin(), body.end(), r.begin() + 5);
  return r;
}

// Layers are locals of the test bodies, so they are gone before TearDown frees the BIO.
class RecordRead : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    // A memory BIO of this kind answers "retry" when it is empty, not end of file; tests that
    // drain it rely on that.
    bio_ = BIO_new(BIO_s_mem());
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // ASSERT needs a void function, and a failure here leaves feed, not the test that called it.
  void feed(const Bytes& b) {
    ASSERT_EQ(BIO_write(bio_, b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
  }
  // A server's layer with the Spec's defaults for the rest, so no version is fixed yet; tests
  // change single fields from here.
  rec::Spec server_any() {
    rec::Spec s;
    s.role = 1;
    s.transport = bio_;
    return s;
  }

  BIO* bio_ = nullptr;
};

TEST_F(RecordRead, FirstRecordThatIsNotTlsIsNamedAndSendsNoAlert) {
  struct Case {
    const char* bytes;
    int reason;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n", SSL_R_HTTP_REQUEST},
      {"POST /x HTTP/1.1\r\n", SSL_R_HTTP_REQUEST},
      {"HEAD / HTTP/1.0\r\n", SSL_R_HTTP_REQUEST},
      {"PUT /x HTTP/1.0\r\n", SSL_R_HTTP_REQUEST},
      {"CONNECT example.org:443 HTTP/1.1\r\n", SSL_R_HTTPS_PROXY_REQUEST},
      {"SSH-2.0-peer\r\n", SSL_R_WRONG_VERSION_NUMBER},
  };
  for (const Case& c : cases) {
    (void)BIO_reset(bio_);
    // Read as a record header, "GET /" is type 0x47, version 0x4554 and length 0x202f, so the text
    // fails the version check and is then looked at for a known request.
    feed(bytes_of(c.bytes));
    // A new layer per case, since the special reasons are given for the first record alone, as the
    // next test shows.
    rec::Layer l(server_any());
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    rec::Rec r;
    EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL) << c.bytes;
    EXPECT_EQ(rec::last_reason(), c.reason) << c.bytes;
    // No alert is due: the peer is not speaking TLS and could not read one.
    EXPECT_EQ(tls_record_method.get_alert_code(l.rl), -1) << c.bytes;
    ERR_clear_error();
  }
}

TEST_F(RecordRead, LaterNonTlsRecordIsAProtocolVersionError) {
  feed(plain_record(kRtHandshake, 0x0301, from_hex("01")));
  // The same bytes as in the test above, but now behind a good record: the HTTP reason gives way
  // to the plain version error, and an alert is sent.
  feed(bytes_of("GET / HTTP/1.1\r\n"));
  rec::Layer l(server_any());
  rec::Rec r;
  ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_WRONG_VERSION_NUMBER);
  EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdProtocolVersion);
}

TEST_F(RecordRead, Sslv2FormClientHelloOnlyAsAServersFirstRecord) {
  // msg type 1, version 3.1, 3 cipher specs, no session id, a 16-byte challenge.
  const Bytes body = from_hex("0103010009000000100000040000050000ff" +
                              std::string("0102030405060708090a0b0c0d0e0f10"));
  // The two-byte header has its top bit set and the length in the other 15: 18 bytes of fields and
  // cipher specs plus 16 of challenge make 34, so it reads 80 22.
  Bytes v2 = {static_cast<unsigned char>(0x80 | (body.size() >> 8)),
              static_cast<unsigned char>(body.size())};
  v2.insert(v2.end(), body.begin(), body.end());
  feed(v2);
  {
    rec::Layer l(server_any());
    rec::Rec r;
    ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
    EXPECT_EQ(r.type, kRtHandshake);
    // The format is reported as the version, although the message itself offers 3.1; the data is
    // the body without its two header bytes.
    EXPECT_EQ(r.version, kRlSsl2Version);
    EXPECT_EQ(to_hex(r.data), to_hex(body));
  }
  // A client never takes one: the same bytes are no TLS record.
  (void)BIO_reset(bio_);
  feed(v2);
  rec::Spec client = server_any();
  // Only the role differs. Taken as a TLS header, 80 22 01 03 01 has the version 0x2201, hence the
  // reason below.
  client.role = 0;
  rec::Layer l(client);
  rec::Rec r;
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_WRONG_VERSION_NUMBER);
  ERR_clear_error();
  // Shorter than the smallest ClientHello.
  (void)BIO_reset(bio_);
  // The header announces 4 bytes, fewer than the 9 that the type, version and three length fields
  // need. The six bytes fed do cover a 5-byte header read, so the layer fails on the length and
  // does not wait for more.
  feed(from_hex("800401030100"));
  rec::Layer s(server_any());
  EXPECT_EQ(rec::read(s.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_LENGTH_TOO_SHORT);
  EXPECT_EQ(tls_record_method.get_alert_code(s.rl), kRlAdDecodeError);
}

TEST_F(RecordRead, VersionChecksOfAVersionedLayer) {
  struct Case {
    int type;
    unsigned version;
    // Version 0x0301 shares the major byte 3 with TLS 1.2, and there the record type decides: a
    // handshake record is answered with an alert, while an alert is not, so that two peers do not
    // trade alerts.
    int result_alert;
  };
  // A layer of TLS 1.2 that receives another version.
  const Case cases[] = {
      {kRtHandshake, 0x0301, kRlAdProtocolVersion},
      {kRtAlert, 0x0301, -1},  // an alert of the same family: no alert back
      {kRtHandshake, 0x0200, kRlAdProtocolVersion},
  };
  for (const Case& c : cases) {
    (void)BIO_reset(bio_);
    feed(plain_record(c.type, c.version, from_hex("0102")));
    rec::Spec s;
    s.transport = bio_;
    rec::Layer l(s);
    // The layer is created without a fixed version and receives it here, as a connection does once
    // the version is negotiated.
    ASSERT_EQ(tls_record_method.set_protocol_version(l.rl, kRlTls12Version), 1);
    // Set once, the version stays.
    EXPECT_EQ(tls_record_method.set_protocol_version(l.rl, kRlTls11Version), 0);
    rec::Rec r;
    EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL);
    EXPECT_EQ(rec::last_reason(), SSL_R_WRONG_VERSION_NUMBER);
    EXPECT_EQ(tls_record_method.get_alert_code(l.rl), c.result_alert);
    ERR_clear_error();
  }
}

TEST_F(RecordRead, OneByteReadsReassembleARecordAndRetriesResumeExactly) {
  BIO *ours = nullptr, *peer = nullptr;
  // With room for one byte each way, a write succeeds only after the layer has taken the byte
  // before it.
  ASSERT_EQ(BIO_new_bio_pair(&ours, 1, &peer, 1), 1);
  rec::Spec s = server_any();
  s.transport = ours;
  rec::Layer l(s);
  const Bytes want = plain_record(kRtHandshake, 0x0301, from_hex("0100000401020304"));
  rec::Rec r;
  const char* states[] = {"RH", "RB"};
  for (size_t i = 0; i < want.size(); ++i) {
    // On pass i the layer has been given i bytes. It must keep them across the retry, since they
    // are gone from the transport.
    ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_RETRY) << i;
    EXPECT_TRUE(BIO_should_retry(ours));
    const char *st = nullptr, *lt = nullptr;
    tls_record_method.get_state(l.rl, &st, &lt);
    // The state moves from header to body once five bytes are in: passes 0 to 4 report "RH",
    // passes 5 to 12 "RB".
    EXPECT_STREQ(st, states[i >= 5 ? 1 : 0]) << i;
    ASSERT_EQ(BIO_write(peer, want.data() + i, 1), 1);
  }
  // The thirteenth byte was written at the end of the last pass, so this read completes the
  // record.
  ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(r.type, kRtHandshake);
  EXPECT_EQ(to_hex(r.data), "0100000401020304");
  BIO_free(ours);
  BIO_free(peer);
}

TEST_F(RecordRead, CoalescedRecordsAreHandedOutInOrder) {
  Bytes all;
  for (int i = 0; i < 3; ++i) {
    // Bodies of 1, 2 and 3 bytes, so that the size alone shows the order.
    const Bytes r = plain_record(kRtHandshake, 0x0301, Bytes(static_cast<size_t>(i + 1), 0xA0));
    all.insert(all.end(), r.begin(), r.end());
  }
  feed(all);
  rec::Layer l(server_any());
  for (int i = 0; i < 3; ++i) {
    rec::Rec r;
    ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
    EXPECT_EQ(r.data.size(), static_cast<size_t>(i + 1));
  }
  // Without read-ahead the layer takes just the bytes it needs, so nothing is left in its buffer.
  EXPECT_EQ(tls_record_method.unprocessed_read_pending(l.rl), 0);
  rec::Rec r;
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_RETRY);
}

TEST_F(RecordRead, ThirtyTwoEmptyRecordsPassTheThirtyThirdFails) {
  const Bytes empty = plain_record(kRtApplicationData, 0x0303, {});
  // The limit counts empty records in a row. 32 pass, the one-byte record starts the count again,
  // 32 more pass, and the 66th read meets the 33rd empty one and fails. Without a limit a peer
  // could keep the reader busy and deliver no data.
  for (int i = 0; i < 32; ++i) feed(empty);
  feed(plain_record(kRtApplicationData, 0x0303, from_hex("41")));
  for (int i = 0; i < 33; ++i) feed(empty);
  rec::Layer l(server_any());
  rec::Rec r;
  for (int i = 0; i < 33; ++i) ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS) << i;
  EXPECT_EQ(r.data.size(), 1u);  // the non-empty record reset the count
  for (int i = 0; i < 32; ++i) ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS) << i;
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_RECORD_TOO_SMALL);
  EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdUnexpectedMessage);
}

TEST_F(RecordRead, NegotiatedFragmentLimitAndPlaintextLimit) {
  feed(plain_record(kRtApplicationData, 0x0303, Bytes(512, 1)));
  // One byte over the negotiated 512; the record before it sits exactly on the limit and passes.
  feed(plain_record(kRtApplicationData, 0x0303, Bytes(513, 1)));
  rec::Spec s = server_any();
  s.max_frag_len = 512;
  rec::Layer l(s);
  rec::Rec r;
  ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_DATA_LENGTH_TOO_LONG);
  EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdRecordOverflow);
  ERR_clear_error();
  (void)BIO_reset(bio_);
  // With no negotiated limit the protocol's own applies: 2^14 = 16384 bytes of plaintext, here
  // exceeded by one.
  feed(plain_record(kRtApplicationData, 0x0303, Bytes(16385, 1)));
  rec::Layer big(server_any());
  EXPECT_EQ(rec::read(big.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(tls_record_method.get_alert_code(big.rl), kRlAdRecordOverflow);
}

TEST_F(RecordRead, Tls12CiphertextLimitIsTheMaximumPlaintextAndItsOverhead) {
  // 16384 + 320 bytes of ciphertext get as far as the decryption, which refuses these bytes;
  // one byte more is refused unread, and the bound of RFC 5246 section 6.2.3 plus one does not
  // even fit the read buffer.
  struct Case {
    // The lengths stop at three successive stages, told apart by the reason: 16704 = 16384 + 320
    // reaches the decryption, 16705 fails the ciphertext limit, and 18433 is turned away on its
    // header length against the buffer.
    size_t length;
    int alert;
    int reason;
  };
  const Case kCases[] = {
      {16704, kRlAdBadRecordMac, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC},
      {16705, kRlAdRecordOverflow, SSL_R_ENCRYPTED_LENGTH_TOO_LONG},
      {16384 + 2048 + 1, kRlAdRecordOverflow, SSL_R_PACKET_LENGTH_TOO_LONG},
  };
  for (const Case& c : kCases) {
    (void)BIO_reset(bio_);
    ERR_clear_error();
    feed(plain_record(kRtApplicationData, 0x0303, Bytes(c.length, 0x5c)));
    rec::Spec s;
    s.version = kRlTls12Version;
    s.level = RLAYER_LEVEL_APPLICATION;
    // AES-GCM adds just 24 bytes, 8 of nonce and 16 of tag, yet 320 are allowed: the limit is the
    // general one, not that of the cipher.
    s.cipher = "AES-128-GCM";
    s.taglen = 16;
    s.key = Bytes(16, 0x5a);
    s.iv = Bytes(4, 0xa5);
    s.transport = bio_;
    rec::Layer l(s);
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    rec::Rec r;
    EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL) << c.length;
    EXPECT_EQ(tls_record_method.get_alert_code(l.rl), c.alert) << c.length;
    EXPECT_EQ(rec::last_reason(), c.reason) << c.length;
  }
}

TEST_F(RecordRead, RecordsMustBeReleasedInOrderAndWhole) {
  feed(plain_record(kRtHandshake, 0x0301, from_hex("0a0b0c")));
  feed(plain_record(kRtHandshake, 0x0301, from_hex("0d")));
  rec::Layer l(server_any());
  // The function table is called directly here, because rec::read leaves no record unreleased. The
  // handle h names the outstanding record in the release calls.
  void* h = nullptr;
  int version;
  uint8_t type;
  const unsigned char* data;
  size_t len;
  ASSERT_EQ(tls_record_method.read_record(l.rl, &h, &version, &type, &data, &len, nullptr, nullptr),
            RLAYER_RET_SUCCESS);
  // Not released: the next batch would overwrite it.
  void* h2 = nullptr;
  EXPECT_EQ(
      tls_record_method.read_record(l.rl, &h2, &version, &type, &data, &len, nullptr, nullptr),
      RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_RECORDS_NOT_RELEASED);
  ERR_clear_error();
  // The address of a local serves as a handle the layer did not give out.
  int other = 0;
  EXPECT_EQ(tls_record_method.release_record(l.rl, &other, 1), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_INVALID_RECORD);
  // The record holds 3 bytes, so releasing 4 is refused and leaves the record as it was.
  EXPECT_EQ(tls_record_method.release_record(l.rl, h, 4), RLAYER_RET_FATAL);
  // A record may be released in parts: 1 byte here and the other 2 below, after which the next
  // read is allowed.
  EXPECT_EQ(tls_record_method.release_record(l.rl, h, 1), RLAYER_RET_SUCCESS);
  // A record already handed out does not count as pending, even while part of it is unreleased.
  EXPECT_EQ(tls_record_method.processed_read_pending(l.rl), 0);
  EXPECT_EQ(tls_record_method.release_record(l.rl, h, 2), RLAYER_RET_SUCCESS);
  ERR_clear_error();
  rec::Rec r;
  ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(r.data), "0d");
}

TEST_F(RecordRead, BytesOfTheNextEpochPassToTheNextLayerFirst) {
  feed(plain_record(kRtHandshake, 0x0303, from_hex("01")));
  feed(plain_record(kRtHandshake, 0x0303, from_hex("02")));
  BIO* next = BIO_new(BIO_s_mem());
  {
    // Pipelines turn read-ahead on, so the second record is read with the first.
    rec::Spec plain = server_any();
    // Receives what the layer has read from the transport but not processed.
    plain.next = next;
    rec::Layer l(plain);
    tls_record_method.set_max_pipelines(l.rl, 2);
    rec::Rec r;
    ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
    EXPECT_EQ(to_hex(r.data), "01");
    // Read ahead took the second record into the buffer too.
    EXPECT_EQ(tls_record_method.unprocessed_read_pending(l.rl), 1);
    EXPECT_EQ(BIO_pending(bio_), 0);
    // Freeing the layer is what pushes the second record into next; the hand-over has to happen
    // before the following layer reads.
    EXPECT_EQ(tls_record_method.free(l.rl), 1);
    // Keeps the stale pointer out of l, which lives on to the end of the block.
    l.rl = nullptr;
  }
  // This record goes to the transport itself, so getting 02 before 03 shows that the layer empties
  // prev first.
  feed(plain_record(kRtHandshake, 0x0303, from_hex("03")));
  rec::Spec s2 = server_any();
  s2.prev = next;
  rec::Layer l2(s2);
  rec::Rec r;
  ASSERT_EQ(rec::read(l2.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(r.data), "02");
  ASSERT_EQ(rec::read(l2.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(r.data), "03");
  BIO_free(next);
}

TEST_F(RecordRead, ReadAheadIsIgnoredBelowTheApplicationLevel) {
  feed(plain_record(kRtHandshake, 0x0303, from_hex("01")));
  feed(plain_record(kRtHandshake, 0x0303, from_hex("02")));
  rec::Spec s = server_any();
  // The level stays below the application's, where the next bytes may already be under other keys,
  // so the request has no effect.
  s.read_ahead = 1;
  rec::Layer l(s);
  rec::Rec r;
  ASSERT_EQ(rec::read(l.rl, &r), RLAYER_RET_SUCCESS);
  EXPECT_EQ(tls_record_method.unprocessed_read_pending(l.rl), 0);
  // The whole second record is still in the transport: 5 header bytes and 1 of body.
  EXPECT_EQ(BIO_pending(bio_), 6);
}

TEST_F(RecordRead, SettingsMustBeKnownOptionsMayNot) {
  unsigned v = 1;
  // The same unknown name is tried in both lists: as a setting it is an error, since the caller
  // counts on it taking effect; as an option, further down, it is ignored.
  TSRL_PARAM unknown[] = {TSRL_PARAM_construct_uint("colour", &v), TSRL_PARAM_construct_end()};
  TSRL_RECORD_LAYER* rl = nullptr;
  EXPECT_EQ(tls_record_method.new_record_layer(
                nullptr, nullptr, RLAYER_TLS_ANY_VERSION, 0, 0, 0, 0, nullptr, 0, nullptr, 0,
                nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, bio_,
                nullptr, nullptr, nullptr, unknown, nullptr, nullptr, nullptr, nullptr, &rl),
            RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_UNKNOWN_MANDATORY_PARAMETER);
  ERR_clear_error();
  char text[] = "x";
  // A known name with the wrong type, text where a number is expected, fails with a reason of its
  // own.
  TSRL_PARAM wrong[] = {TSRL_PARAM_construct_utf8_string("use_etm", text, 0),
                        TSRL_PARAM_construct_end()};
  EXPECT_EQ(tls_record_method.new_record_layer(
                nullptr, nullptr, RLAYER_TLS_ANY_VERSION, 0, 0, 0, 0, nullptr, 0, nullptr, 0,
                nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, bio_,
                nullptr, nullptr, nullptr, wrong, nullptr, nullptr, nullptr, nullptr, &rl),
            RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_FAILED_TO_GET_PARAMETER);
  ERR_clear_error();
  TSRL_PARAM opts[] = {TSRL_PARAM_construct_uint("colour", &v), TSRL_PARAM_construct_end()};
  // The settings argument is null and the list moves to the options argument right after it.
  ASSERT_EQ(tls_record_method.new_record_layer(
                nullptr, nullptr, RLAYER_TLS_ANY_VERSION, 0, 0, 0, 0, nullptr, 0, nullptr, 0,
                nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, bio_,
                nullptr, nullptr, nullptr, nullptr, opts, nullptr, nullptr, nullptr, &rl),
            RLAYER_RET_SUCCESS);
  const char *st = nullptr, *lt = nullptr;
  tls_record_method.get_state(rl, &st, &lt);
  EXPECT_STREQ(st, "RH");
  EXPECT_STREQ(lt, "read header");
  // This layer was made without rec::Layer, so the test has to free it itself.
  EXPECT_EQ(tls_record_method.free(rl), 1);
}

TEST_F(RecordRead, VersionsWithoutRecordFunctionsAndKeysOnTheAnyLayerAreRefused) {
  // SSL 3.0 among them: no layer speaks it.
  for (int v : {kRlSsl3Version, 0x0305, 0x0200}) {
    rec::Spec s = server_any();
    s.version = v;
    rec::Layer l(s);
    EXPECT_EQ(l.result, RLAYER_RET_FATAL) << v;
    // A refused creation hands back no layer, so there is nothing to free.
    EXPECT_EQ(l.rl, nullptr);
    ERR_clear_error();
  }
  rec::Spec s = server_any();
  // The version is still open here, and a protected level needs a known one to choose its record
  // functions.
  s.level = RLAYER_LEVEL_HANDSHAKE;
  rec::Layer l(s);
  EXPECT_EQ(l.result, RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), ERR_R_INTERNAL_ERROR);
}

TEST_F(RecordRead, ReadBufferIsSizedForPipelinesAndFreedWhenAskedTo) {
  rec::Spec s = server_any();
  s.max_frag_len = 512;
  rec::Layer l(s);
  tls_record_method.set_max_pipelines(l.rl, 4);
  ASSERT_EQ(tls_record_method.alloc_buffers(l.rl), 1);
  // The sum is the room for one record and is multiplied by the pipelines: 512 + 5 + 323 + 1024 =
  // 1864, times 4 is 7456. The 512 is the fragment limit and the 5 the record header, so a smaller
  // limit gives a smaller buffer.
  EXPECT_EQ(l.rl->rbuf.len, (512u + 5 + 323 + 1024) * 4);
  EXPECT_EQ(tls_record_method.free_buffers(l.rl), 1);
  EXPECT_EQ(l.rl->rbuf.buf, nullptr);

  // With release-buffers mode the buffer goes once the last record is released.
  feed(plain_record(kRtHandshake, 0x0303, from_hex("01")));
  rec::Spec r = server_any();
  r.mode = kRlModeReleaseBuffers;
  rec::Layer lr(r);
  rec::Rec got;
  ASSERT_EQ(rec::read(lr.rl, &got), RLAYER_RET_SUCCESS);
  // rec::read has already released the record, so the buffer is gone when it returns.
  EXPECT_EQ(lr.rl->rbuf.buf, nullptr);
}

TEST_F(RecordRead, SequenceNumberWrapIsFatal) {
  rec::Layer l(server_any());
  // The counter is eight bytes, most significant first. Set to ff..fe, it can step once to ff..ff;
  // the next step would wrap to zero and is refused, since a repeated number would repeat a nonce
  // under the same key.
  for (unsigned char& b : l.rl->sequence) b = 0xff;
  l.rl->sequence[7] = 0xfe;
  EXPECT_EQ(tls_record_method.increment_sequence_ctr(l.rl), 1);
  EXPECT_EQ(tls_record_method.increment_sequence_ctr(l.rl), 0);
  EXPECT_EQ(rec::last_reason(), SSL_R_SEQUENCE_CTR_WRAPPED);
  EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdInternalError);
}

TEST_F(RecordRead, EndOfFileAndMissingTransport) {
  // A read-only memory BIO over zero bytes reports end of file, where the fixture's BIO would ask
  // for a retry.
  BIO* ended = BIO_new_mem_buf("", 0);
  rec::Spec s = server_any();
  s.transport = ended;
  rec::Layer l(s);
  // The layer holds its own reference, so the read below still reaches this BIO.
  BIO_free(ended);
  rec::Rec r;
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_EOF);
  // Passing null takes the transport away; reading then is an error of the caller, not an end of
  // file.
  ASSERT_EQ(tls_record_method.set1_bio(l.rl, nullptr), 1);
  EXPECT_EQ(rec::read(l.rl, &r), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_READ_BIO_NOT_SET);
}

// An end of file the peer did not announce is an error, and early data keeps its anti-replay
// protection, unless the application asks otherwise: neither is on by default.
TEST_F(RecordRead, UnexpectedEofAndAntiReplayOffAreOptIn) {
  constexpr uint64_t kIgnoreUnexpectedEof = 0x80;
  for (const SSL_METHOD* m : {TLS_method(), TLS_client_method(), TLS_server_method()}) {
    SSL_CTX* ctx = SSL_CTX_new(m);
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    // The connection has an options word of its own, so the defaults are checked there as well as
    // in the context.
    for (uint64_t opts : {ctx->options, tsrl_ssl_connection(ssl)->options}) {
      EXPECT_EQ(opts & kIgnoreUnexpectedEof, 0u);
      EXPECT_EQ(opts & SSL_OP_NO_ANTI_REPLAY, 0u);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
}

}  // namespace
