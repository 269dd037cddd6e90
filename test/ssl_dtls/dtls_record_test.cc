// The DTLS record method over a datagram link: the 13-byte header and the write sequence, the
// silent drops (short datagrams, foreign versions, oversized records, unknown epochs, replays,
// bad protection), the 64-record replay window, next-epoch records held while in init and
// handed to the next layer, and the record overhead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/pqueue.h"
#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

Bytes dtls_record(int type, unsigned version, unsigned epoch, uint64_t seq, const Bytes& body) {
  Bytes r = {static_cast<unsigned char>(type), static_cast<unsigned char>(version >> 8),
             static_cast<unsigned char>(version), static_cast<unsigned char>(epoch >> 8),
             static_cast<unsigned char>(epoch)};
  for (int i = 5; i >= 0; --i) r.push_back(static_cast<unsigned char>(seq >> (8 * i)));
  r.push_back(static_cast<unsigned char>(body.size() >> 8));
  r.push_back(static_cast<unsigned char>(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

struct Got {
  int ret = 0;
  int type = 0;
  int version = 0;
  uint16_t epoch = 0;
  uint64_t seq = 0;
  Bytes data;
};

// The next record with its epoch and sequence number, released whole.
Got read_one(TSRL_RECORD_LAYER* rl) {
  Got g;
  void* handle = nullptr;
  uint8_t type = 0;
  const unsigned char* data = nullptr;
  size_t len = 0;
  unsigned char seq[8] = {};
  g.ret =
      dtls_record_method.read_record(rl, &handle, &g.version, &type, &data, &len, &g.epoch, seq);
  if (g.ret != RLAYER_RET_SUCCESS) return g;
  g.type = type;
  g.data.assign(data, data + len);
  for (unsigned char b : seq) g.seq = (g.seq << 8) | b;
  EXPECT_EQ(dtls_record_method.release_record(rl, handle, len), RLAYER_RET_SUCCESS);
  return g;
}

// The sequence numbers of the records read until the layer has no more.
std::vector<uint64_t> read_all(TSRL_RECORD_LAYER* rl) {
  std::vector<uint64_t> got;
  for (;;) {
    const Got g = read_one(rl);
    if (g.ret != RLAYER_RET_SUCCESS) break;
    got.push_back(g.seq);
  }
  return got;
}

// Every datagram waiting in a datagram BIO, in order.
std::vector<Bytes> drain(BIO* b) {
  std::vector<Bytes> out;
  unsigned char buf[20000];
  for (;;) {
    const int n = BIO_read(b, buf, sizeof(buf));
    if (n <= 0) break;
    out.emplace_back(buf, buf + n);
  }
  return out;
}

class DtlsRecord : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    link_ = BIO_new(BIO_s_dgram_mem());
    next_ = BIO_new(BIO_s_dgram_mem());
    ASSERT_NE(link_, nullptr);
    ASSERT_NE(next_, nullptr);
  }
  void TearDown() override {
    BIO_free(link_);
    BIO_free(next_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  void send(const Bytes& d) {
    ASSERT_EQ(BIO_write(link_, d.data(), static_cast<int>(d.size())), static_cast<int>(d.size()));
  }
  rec::Spec plain(uint16_t epoch = 0) {
    rec::Spec s;
    s.method = &dtls_record_method;
    s.version = RLAYER_DTLS_ANY_VERSION;
    s.transport = link_;
    s.next = next_;
    s.epoch = epoch;
    return s;
  }
  rec::Spec gcm(int direction, uint16_t epoch, int version = kRlDtls12Version) {
    rec::Spec s = plain(epoch);
    s.version = version;
    s.direction = direction;
    s.level = RLAYER_LEVEL_APPLICATION;
    s.cipher = "AES-128-GCM";
    s.taglen = 16;
    s.key = from_hex("000102030405060708090a0b0c0d0e0f");
    s.iv = from_hex("a0a1a2a3");
    return s;
  }
  rec::Spec cbc(int direction, uint16_t epoch, int use_etm) {
    rec::Spec s = plain(epoch);
    s.version = kRlDtls12Version;
    s.direction = direction;
    s.level = RLAYER_LEVEL_APPLICATION;
    s.cipher = "AES-128-CBC";
    s.digest = "SHA256";
    s.key = Bytes(16, 0x11);
    s.iv = Bytes(16, 0);
    s.mac_key = Bytes(32, 0x22);
    s.use_etm = use_etm;
    return s;
  }

  BIO* link_ = nullptr;
  BIO* next_ = nullptr;
};

TEST_F(DtlsRecord, LayerVersionsAndTheOnlyOperationsThatDiffer) {
  // The defined versions and the any-version layer; anything else is refused.
  for (const int v : {kRlDtls12Version, kRlDtls1Version, kRlDtls1BadVersion}) {
    rec::Layer l(gcm(RLAYER_DIR_READ, 1, v));
    EXPECT_EQ(l.result, RLAYER_RET_SUCCESS) << std::hex << v;
  }
  for (const int v : {0xFEFE, kRlTls12Version, RLAYER_TLS_ANY_VERSION}) {
    rec::Layer l(gcm(RLAYER_DIR_READ, 1, v));
    EXPECT_EQ(l.result, RLAYER_RET_FATAL) << std::hex << v;
    EXPECT_EQ(l.rl, nullptr);
  }
  EXPECT_EQ(dtls_record_method.set_plain_alerts, nullptr);
  ASSERT_NE(dtls_record_method.set_in_init, nullptr);
  // The any-version layer adopts the version it is told, once.
  rec::Layer any(plain());
  ASSERT_EQ(any.result, RLAYER_RET_SUCCESS);
  EXPECT_EQ(dtls_record_method.set_protocol_version(any.rl, kRlDtls12Version), 1);
  EXPECT_EQ(dtls_record_method.set_protocol_version(any.rl, kRlDtls1Version), 0);
}

TEST_F(DtlsRecord, HeaderCarriesEpochAndSequenceAndEachRecordAdvancesIt) {
  rec::Spec s = plain(0);
  s.direction = RLAYER_DIR_WRITE;
  rec::Layer w(s);
  ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(rec::write(w.rl, kRtHandshake, kRlDtls1Version, from_hex("0102")),
              RLAYER_RET_SUCCESS);
  const std::vector<Bytes> got = drain(link_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(to_hex(got[0]),
            "16feff00000000000000000002"
            "0102");
  EXPECT_EQ(to_hex(got[2]),
            "16feff00000000000000020002"
            "0102");

  // A protected layer of epoch 1: its epoch in the header, its own counter from 0.
  rec::Layer p(gcm(RLAYER_DIR_WRITE, 1));
  ASSERT_EQ(p.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(p.rl, kRtApplicationData, kRlDtls12Version, Bytes(5, 'x')),
            RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(p.rl, kRtApplicationData, kRlDtls12Version, Bytes(5, 'y')),
            RLAYER_RET_SUCCESS);
  const std::vector<Bytes> enc = drain(link_);
  ASSERT_EQ(enc.size(), 2u);
  // 8 bytes explicit nonce, 5 of data, 16 of tag.
  EXPECT_EQ(to_hex(Bytes(enc[1].begin(), enc[1].begin() + 13)), "17fefd0001000000000001001d");
}

TEST_F(DtlsRecord, ProtectedRoundTripKeepsEpochAndSequence) {
  rec::Layer w(gcm(RLAYER_DIR_WRITE, 2));
  rec::Layer r(gcm(RLAYER_DIR_READ, 2));
  ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
  const Bytes big(16384, 0x5a);
  ASSERT_EQ(rec::write(w.rl, kRtApplicationData, kRlDtls12Version, from_hex("68656c6c6f")),
            RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(w.rl, kRtApplicationData, kRlDtls12Version, big), RLAYER_RET_SUCCESS);
  Got g = read_one(r.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(g.data), "68656c6c6f");
  EXPECT_EQ(g.epoch, 2);
  // The record's sequence number without its epoch.
  EXPECT_EQ(g.seq, 0u);
  g = read_one(r.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(g.data, big);
  EXPECT_EQ(g.seq, 1u);
  EXPECT_EQ(read_one(r.rl).ret, RLAYER_RET_RETRY);
}

// Datagrams a plain layer must drop without an alert or an error, each followed by a good one
// that must be read.
TEST_F(DtlsRecord, UnreadableDatagramsAreDroppedSilently) {
  const Bytes good = dtls_record(kRtHandshake, kRlDtls12Version, 0, 7, from_hex("aa"));
  Bytes cut = dtls_record(kRtHandshake, kRlDtls12Version, 0, 1, Bytes(40, 1));
  cut.resize(30);
  struct Row {
    const char* what;
    Bytes datagram;
  };
  const std::vector<Row> rows = {
      {"shorter than a header", from_hex("16fefd000000000000")},
      {"empty", {}},
      {"TLS major byte", dtls_record(kRtHandshake, kRlTls12Version, 0, 1, from_hex("aa"))},
      {"body cut short", cut},
      {"longer than any record",
       dtls_record(kRtHandshake, kRlDtls12Version, 0, 1, Bytes(17729, 0))},
      {"epoch two ahead", dtls_record(kRtHandshake, kRlDtls12Version, 2, 1, from_hex("aa"))},
      {"old epoch", dtls_record(kRtHandshake, kRlDtls12Version, 0xFFFF, 1, from_hex("aa"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ERR_clear_error();
    rec::Layer l(plain());
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    send(row.datagram);
    send(good);
    const Got g = read_one(l.rl);
    ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
    EXPECT_EQ(to_hex(g.data), "aa");
    EXPECT_EQ(g.seq, 7u);
    EXPECT_EQ(dtls_record_method.get_alert_code(l.rl), kRlAlertNone);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(DtlsRecord, SeveralRecordsInOneDatagramAreReadInTurn) {
  rec::Layer l(plain());
  ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
  // A record with a bad header, then two good ones, all in one datagram: the bad one's body
  // is not taken for a header.
  Bytes d = dtls_record(kRtHandshake, 0x0303, 0, 1, dtls_record(22, 0xFEFD, 0, 9, Bytes(3, 9)));
  const Bytes a = dtls_record(kRtHandshake, kRlDtls12Version, 0, 2, from_hex("01"));
  const Bytes b = dtls_record(kRtHandshake, kRlDtls12Version, 0, 3, from_hex("02"));
  d.insert(d.end(), a.begin(), a.end());
  d.insert(d.end(), b.begin(), b.end());
  send(d);
  Got g = read_one(l.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(g.seq, 2u);
  g = read_one(l.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(g.seq, 3u);
  EXPECT_EQ(read_one(l.rl).ret, RLAYER_RET_RETRY);
}

TEST_F(DtlsRecord, ReplayWindowSpansTheHighestAndTheSixtyThreeBefore) {
  rec::Layer l(plain());
  ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
  // 100 first; then 100 again (a duplicate), 36 (64 back: too old), 37 (63 back: new), 37
  // again, 101, 99, 99 again. The last datagram marks the end.
  const std::vector<uint64_t> sent = {100, 100, 36, 37, 37, 101, 99, 99, 1000};
  for (const uint64_t s : sent)
    send(dtls_record(kRtHandshake, kRlDtls12Version, 0, s, from_hex("00")));
  const std::vector<uint64_t> got = read_all(l.rl);
  EXPECT_EQ(got, (std::vector<uint64_t>{100, 37, 101, 99, 1000}));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(DtlsRecord, TheNewestRecordIsMarkedSeenWhenTheWindowMoves) {
  // Record 10, then one that moves the window by d, then that one again: the repeat is
  // dropped however far the window moved; the record after it still comes through.
  for (const uint64_t d : {1, 2, 5, 63, 64, 65}) {
    rec::Layer l(plain());
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    for (const uint64_t s : {uint64_t{10}, 10 + d, 10 + d, 11 + d})
      send(dtls_record(kRtHandshake, kRlDtls12Version, 0, s, from_hex("00")));
    const std::vector<uint64_t> got = read_all(l.rl);
    EXPECT_EQ(got, (std::vector<uint64_t>{10, 10 + d, 11 + d})) << "moved by " << d;
  }
}

TEST_F(DtlsRecord, ReplayWindowAtTheTopOfTheSequenceSpace) {
  rec::Layer l(plain());
  ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
  const uint64_t top = 0xFFFFFFFFFFFFu;
  for (const uint64_t s : {top, top - 1, top, uint64_t{0}})
    send(dtls_record(kRtHandshake, kRlDtls12Version, 0, s, from_hex("00")));
  const std::vector<uint64_t> got = read_all(l.rl);
  // Sequence 0 lies far behind the highest: dropped.
  EXPECT_EQ(got, (std::vector<uint64_t>{top, top - 1}));
}

TEST_F(DtlsRecord, BadProtectionIsDroppedAndLeavesTheWindowAlone) {
  rec::Layer w(gcm(RLAYER_DIR_WRITE, 1));
  rec::Layer r(gcm(RLAYER_DIR_READ, 1));
  ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(w.rl, kRtApplicationData, kRlDtls12Version, from_hex("0102030405")),
            RLAYER_RET_SUCCESS);
  Bytes d = drain(link_).at(0);
  Bytes forged = d;
  forged.back() ^= 1;
  send(forged);
  // An alert under another version is still read, a record of another version is not.
  Bytes other = d;
  other[2] = 0xFF;
  send(other);
  send(d);  // the genuine record, same sequence number as the forged one: still new
  send(d);  // its replay
  const Got g = read_one(r.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(g.data), "0102030405");
  EXPECT_EQ(read_one(r.rl).ret, RLAYER_RET_RETRY);
  EXPECT_EQ(dtls_record_method.get_alert_code(r.rl), kRlAlertNone);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(DtlsRecord, AlertOfAnotherVersionIsStillRead) {
  rec::Spec ws = gcm(RLAYER_DIR_WRITE, 1);
  rec::Layer w(ws);
  rec::Layer r(gcm(RLAYER_DIR_READ, 1));
  ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
  // Written with a DTLS 1.0 record version (the AEAD header carries the layer's own version).
  ASSERT_EQ(rec::write(w.rl, kRtAlert, kRlDtls1Version, from_hex("0100")), RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(w.rl, kRtApplicationData, kRlDtls1Version, from_hex("0100")),
            RLAYER_RET_SUCCESS);
  const Got g = read_one(r.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(g.type, kRtAlert);
  EXPECT_EQ(g.version, kRlDtls1Version);
  EXPECT_EQ(read_one(r.rl).ret, RLAYER_RET_RETRY);
}

TEST_F(DtlsRecord, MacThenEncryptAndEncryptThenMacFailures) {
  for (const int etm : {0, 1}) {
    SCOPED_TRACE(etm);
    ERR_clear_error();
    rec::Layer w(cbc(RLAYER_DIR_WRITE, 1, etm));
    rec::Layer r(cbc(RLAYER_DIR_READ, 1, etm));
    ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
    ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
    ASSERT_EQ(rec::write(w.rl, kRtApplicationData, kRlDtls12Version, Bytes(20, 3)),
              RLAYER_RET_SUCCESS);
    Bytes d = drain(link_).at(0);
    Bytes bad = d;
    bad[20] ^= 0x80;  // inside the ciphertext
    send(bad);
    send(d);
    if (etm == 0) {
      // MAC-then-encrypt: the bad record is dropped, the good one of the same number read.
      const Got g = read_one(r.rl);
      ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
      EXPECT_EQ(g.data, Bytes(20, 3));
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      // Encrypt-then-MAC: a bad MAC is fatal.
      EXPECT_EQ(read_one(r.rl).ret, RLAYER_RET_FATAL);
      EXPECT_EQ(dtls_record_method.get_alert_code(r.rl), kRlAdBadRecordMac);
    }
  }
  // Encrypt-then-MAC and a body shorter than the MAC: decode_error.
  (void)drain(link_);
  rec::Layer r(cbc(RLAYER_DIR_READ, 1, 1));
  ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
  send(dtls_record(kRtApplicationData, kRlDtls12Version, 1, 0, Bytes(31, 0)));
  EXPECT_EQ(read_one(r.rl).ret, RLAYER_RET_FATAL);
  EXPECT_EQ(dtls_record_method.get_alert_code(r.rl), kRlAdDecodeError);
  EXPECT_EQ(rec::last_reason(), SSL_R_LENGTH_TOO_SHORT);
}

TEST_F(DtlsRecord, MaximumFragmentLengthBoundsBeforeAndAfterDecryption) {
  rec::Spec rs = gcm(RLAYER_DIR_READ, 1);
  rs.max_frag_len = 512;
  rec::Layer r(rs);
  ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
  // 512 + 320 bytes of body pass the header check, one more is dropped unread.
  send(dtls_record(kRtApplicationData, kRlDtls12Version, 1, 0, Bytes(833, 0)));
  rec::Layer w(gcm(RLAYER_DIR_WRITE, 1));
  ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(w.rl, kRtApplicationData, kRlDtls12Version, Bytes(513, 1)),
            RLAYER_RET_SUCCESS);
  EXPECT_EQ(read_one(r.rl).ret, RLAYER_RET_FATAL);
  EXPECT_EQ(dtls_record_method.get_alert_code(r.rl), kRlAdRecordOverflow);
  EXPECT_EQ(rec::last_reason(), SSL_R_DATA_LENGTH_TOO_LONG);
}

TEST_F(DtlsRecord, NextEpochRecordsAreHeldInInitAndReadFirstByTheNextLayer) {
  rec::Layer cur(plain(0));
  ASSERT_EQ(cur.result, RLAYER_RET_SUCCESS);
  // Epoch 1 records (101 of them, one repeated) before and after an epoch 0 record.
  send(dtls_record(kRtHandshake, kRlDtls12Version, 1, 5, from_hex("e1")));
  send(dtls_record(kRtHandshake, kRlDtls12Version, 1, 5, from_hex("e1")));
  for (uint64_t s = 6; s < 106; ++s)
    send(dtls_record(kRtHandshake, kRlDtls12Version, 1, s, from_hex("e2")));
  send(dtls_record(kRtHandshake, kRlDtls12Version, 0, 1, from_hex("00")));
  const Got g = read_one(cur.rl);
  ASSERT_EQ(g.ret, RLAYER_RET_SUCCESS);
  EXPECT_EQ(g.epoch, 0);
  EXPECT_EQ(read_one(cur.rl).ret, RLAYER_RET_RETRY);
  ASSERT_EQ(dtls_record_method.free(cur.rl), 1);
  cur.rl = nullptr;
  // 100 held, in sequence order; the duplicate and the 101st are gone.
  const std::vector<Bytes> held = drain(next_);
  ASSERT_EQ(held.size(), 100u);
  EXPECT_EQ(held.front(), dtls_record(kRtHandshake, kRlDtls12Version, 1, 5, from_hex("e1")));
  EXPECT_EQ(held.back(), dtls_record(kRtHandshake, kRlDtls12Version, 1, 104, from_hex("e2")));

  // The next layer reads what the previous one handed on (its prev BIO) before the transport.
  BIO* prev = BIO_new(BIO_s_dgram_mem());
  ASSERT_NE(prev, nullptr);
  for (const Bytes& h : {held[0], held[1]})
    ASSERT_EQ(BIO_write(prev, h.data(), static_cast<int>(h.size())), static_cast<int>(h.size()));
  send(dtls_record(kRtHandshake, kRlDtls12Version, 1, 200, from_hex("e3")));
  rec::Spec ns = plain(1);
  ns.prev = prev;
  rec::Layer nxt(ns);
  ASSERT_EQ(nxt.result, RLAYER_RET_SUCCESS);
  std::vector<uint64_t> order;
  for (;;) {
    const Got n = read_one(nxt.rl);
    if (n.ret != RLAYER_RET_SUCCESS) break;
    order.push_back(n.seq & 0xFFFF);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{5, 6, 200}));
  BIO_free(prev);
}

TEST_F(DtlsRecord, NextEpochRecordsAreDroppedAfterTheHandshake) {
  rec::Layer cur(plain(0));
  ASSERT_EQ(cur.result, RLAYER_RET_SUCCESS);
  dtls_record_method.set_in_init(cur.rl, 0);
  send(dtls_record(kRtHandshake, kRlDtls12Version, 1, 5, from_hex("e1")));
  EXPECT_EQ(read_one(cur.rl).ret, RLAYER_RET_RETRY);
  ASSERT_EQ(dtls_record_method.free(cur.rl), 1);
  cur.rl = nullptr;
  EXPECT_TRUE(drain(next_).empty());
}

TEST_F(DtlsRecord, MaximumRecordOverheadCountsOneBlockForCbc) {
  rec::Layer none(plain());
  ASSERT_EQ(none.result, RLAYER_RET_SUCCESS);
  EXPECT_EQ(dtls_record_method.get_max_record_overhead(none.rl), 13u);
  rec::Layer g(gcm(RLAYER_DIR_WRITE, 1));
  ASSERT_EQ(g.result, RLAYER_RET_SUCCESS);
  // 8 bytes of explicit nonce and a 16-byte tag.
  EXPECT_EQ(dtls_record_method.get_max_record_overhead(g.rl), 13u + 8 + 16);
  rec::Layer c(cbc(RLAYER_DIR_WRITE, 1, 0));
  ASSERT_EQ(c.result, RLAYER_RET_SUCCESS);
  // A 16-byte explicit IV, no tag, and one block of padding.
  EXPECT_EQ(dtls_record_method.get_max_record_overhead(c.rl), 13u + 16 + 16);
}

// The priority queue behind every DTLS queue.
TEST_F(DtlsRecord, PriorityQueueSortsByBigEndianPriorityAndRefusesEqualOnes) {
  pqueue* q = pqueue_new();
  ASSERT_NE(q, nullptr);
  const unsigned char zero[8] = {};
  EXPECT_EQ(pqueue_find(q, zero), nullptr);
  EXPECT_EQ(pqueue_peek(q), nullptr);
  EXPECT_EQ(pqueue_pop(q), nullptr);
  int tags[4] = {0, 1, 2, 3};
  const unsigned char p[4][8] = {{0, 0, 0, 0, 0, 0, 1, 0},
                                 {0, 0, 0, 0, 0, 0, 0, 0xFF},
                                 {1, 0, 0, 0, 0, 0, 0, 0},
                                 {0, 0, 0, 0, 0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i) ASSERT_NE(pqueue_insert(q, pitem_new(p[i], &tags[i])), nullptr);
  pitem* dup = pitem_new(p[1], nullptr);
  EXPECT_EQ(pqueue_insert(q, dup), nullptr);
  pitem_free(dup);
  EXPECT_EQ(pqueue_size(q), 4u);
  EXPECT_EQ(pqueue_find(q, p[0])->data, &tags[0]);
  std::vector<int> order;
  piterator it = pqueue_iterator(q);
  while (pitem* item = pqueue_next(&it)) order.push_back(*static_cast<int*>(item->data));
  EXPECT_EQ(order, (std::vector<int>{3, 1, 0, 2}));
  while (pitem* item = pqueue_pop(q)) pitem_free(item);
  EXPECT_EQ(pqueue_size(q), 0u);
  pqueue_free(q);
}

}  // namespace
