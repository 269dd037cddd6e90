// Writing records: transports that take part of a batch or nothing at all, the refusal of a
// second batch while one is pending, the TLS 1.0 CBC empty prefix record, and the message
// callback's view of a TLS 1.3 record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

class RecordWrite : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
};

Bytes drain(BIO* b) {
  Bytes out(BIO_pending(b) > 0 ? static_cast<size_t>(BIO_pending(b)) : 0);
  if (!out.empty()) (void)BIO_read(b, out.data(), static_cast<int>(out.size()));
  return out;
}

TEST_F(RecordWrite, PartialTransportWritesAreRetriedWithExactlyTheRestInOrder) {
  BIO *ours = nullptr, *peer = nullptr;
  ASSERT_EQ(BIO_new_bio_pair(&ours, 1, &peer, 1), 1);
  rec::Spec s;
  s.direction = RLAYER_DIR_WRITE;
  s.transport = ours;
  rec::Layer l(s);
  const Bytes data = from_hex("0100000401020304");
  ASSERT_EQ(rec::write(l.rl, kRtHandshake, 0x0301, data), RLAYER_RET_RETRY);
  // A new batch before the old one is out is refused.
  EXPECT_EQ(rec::write(l.rl, kRtHandshake, 0x0301, data), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  EXPECT_EQ(tls_record_method.free_buffers(l.rl), 0);
  ERR_clear_error();
  Bytes got;
  for (int guard = 0; guard < 100; ++guard) {
    unsigned char c;
    if (BIO_read(peer, &c, 1) == 1) got.push_back(c);
    const int r = tls_record_method.retry_write_records(l.rl);
    if (r == RLAYER_RET_SUCCESS) break;
    ASSERT_EQ(r, RLAYER_RET_RETRY);
  }
  unsigned char c;
  while (BIO_read(peer, &c, 1) == 1) got.push_back(c);
  EXPECT_EQ(to_hex(got), "1603010008" + to_hex(data));
  EXPECT_EQ(tls_record_method.free_buffers(l.rl), 1);
  BIO_free(ours);
  BIO_free(peer);
}

// A transport that takes nothing and asks for no retry.
int refuse_write(BIO*, const char*, int) { return 0; }

TEST_F(RecordWrite, ATransportThatTakesNothingIsNotReportedAsWritten) {
  BIO_METHOD* meth = BIO_meth_new(BIO_TYPE_SOURCE_SINK | 0x40, "refusing");
  ASSERT_NE(meth, nullptr);
  ASSERT_EQ(BIO_meth_set_write(meth, refuse_write), 1);
  BIO* b = BIO_new(meth);
  ASSERT_NE(b, nullptr);
  BIO_set_init(b, 1);
  rec::Spec s;
  s.direction = RLAYER_DIR_WRITE;
  s.transport = b;
  {
    rec::Layer l(s);
    EXPECT_EQ(rec::write(l.rl, kRtHandshake, 0x0301, from_hex("01")), RLAYER_RET_EOF);
    // The record is still there, not counted as sent.
    EXPECT_EQ(tls_record_method.retry_write_records(l.rl), RLAYER_RET_EOF);
    EXPECT_EQ(tls_record_method.free_buffers(l.rl), 0);
    ASSERT_EQ(tls_record_method.set1_bio(l.rl, nullptr), 1);
    EXPECT_EQ(tls_record_method.retry_write_records(l.rl), RLAYER_RET_FATAL);
    EXPECT_EQ(rec::last_reason(), SSL_R_BIO_NOT_SET);
  }
  BIO_free(b);
  BIO_meth_free(meth);
}

TEST_F(RecordWrite, BatchAndReleaseBuffersMode) {
  BIO* b = BIO_new(BIO_s_mem());
  rec::Spec s;
  s.direction = RLAYER_DIR_WRITE;
  s.transport = b;
  s.mode = kRlModeReleaseBuffers;
  rec::Layer l(s);
  ASSERT_EQ(rec::write_batch(l.rl, kRtHandshake, 0x0303, {from_hex("01"), from_hex("0203")}),
            RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(drain(b)),
            "160303000101"
            "16030300020203");
  EXPECT_EQ(l.rl->numwpipes, 0u);
  // A batch of 32 records, the most a write takes, goes out in order.
  std::vector<Bytes> many;
  for (int i = 0; i < 32; ++i)
    many.push_back(Bytes(static_cast<size_t>(i), static_cast<unsigned char>(i)));
  ASSERT_EQ(rec::write_batch(l.rl, kRtHandshake, 0x0303, many), RLAYER_RET_SUCCESS);
  const Bytes out = drain(b);
  ASSERT_EQ(out.size(), 32u * 5 + 31 * 32 / 2);
  ASSERT_EQ(BIO_write(b, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
  rec::Spec rs;
  rs.transport = b;
  rec::Layer r(rs);
  for (int i = 0; i < 32; ++i) {
    rec::Rec got;
    ASSERT_EQ(rec::read(r.rl, &got), RLAYER_RET_SUCCESS) << i;
    EXPECT_EQ(got.data, many[static_cast<size_t>(i)]) << i;
  }
  // One more than that is refused and sends nothing; a small batch still goes out after it.
  many.push_back(from_hex("20"));
  EXPECT_EQ(rec::write_batch(l.rl, kRtHandshake, 0x0303, many), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), ERR_R_INTERNAL_ERROR);
  ERR_clear_error();
  EXPECT_EQ(BIO_pending(b), 0);
  ASSERT_EQ(rec::write_batch(l.rl, kRtHandshake, 0x0303, {from_hex("04"), from_hex("05")}),
            RLAYER_RET_SUCCESS);
  EXPECT_EQ(to_hex(drain(b)),
            "160303000104"
            "160303000105");
  // Without pipelining ciphers one record is all a batch may hold.
  size_t frag = 100;
  EXPECT_EQ(tls_record_method.get_max_records(l.rl, kRtApplicationData, 1000, 16384, &frag), 1u);
  BIO_free(b);
}

// TLS 1.0 with a CBC suite (RFC 5246 appendix F.3 hazard): an empty record goes first.
TEST_F(RecordWrite, Tls10CbcSendsAnEmptyRecordBeforeApplicationData) {
  struct Case {
    int version;
    const char* cipher;
    uint64_t options;
    bool prefix;
  };
  const Case cases[] = {
      {kRlTls1Version, "AES-128-CBC", 0, true},
      {kRlTls1Version, "AES-128-CBC", kRlOptNoEmptyFragments, false},
      {kRlTls11Version, "AES-128-CBC", 0, false},
  };
  for (const Case& c : cases) {
    BIO* b = BIO_new(BIO_s_mem());
    rec::Spec s;
    s.version = c.version;
    s.direction = RLAYER_DIR_WRITE;
    s.level = RLAYER_LEVEL_APPLICATION;
    s.cipher = c.cipher;
    s.digest = "SHA1";
    s.key = Bytes(16, 0x11);
    s.iv = Bytes(16, 0x22);
    s.mac_key = Bytes(20, 0x33);
    s.options = c.options;
    s.transport = b;
    rec::Layer l(s);
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    ASSERT_EQ(
        rec::write(l.rl, kRtApplicationData, static_cast<unsigned>(c.version), Bytes(40, 0x41)),
        RLAYER_RET_SUCCESS);
    // Handshake records never get one.
    ASSERT_EQ(rec::write(l.rl, kRtHandshake, static_cast<unsigned>(c.version), Bytes(40, 0x41)),
              RLAYER_RET_SUCCESS);
    const Bytes out = drain(b);
    // 40 bytes, a 20-byte MAC and padding to 64; TLS 1.1 adds a 16-byte IV.
    const size_t data_rec = 5 + (c.version == kRlTls1Version ? 64 : 80);
    const size_t empty_rec = 5 + 32;
    ASSERT_EQ(out.size(), (c.prefix ? empty_rec : 0) + 2 * data_rec) << c.options;
    if (c.prefix) {
      EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 5)), "1703010020");
      EXPECT_EQ(out[empty_rec], kRtApplicationData);
    }
    BIO_free(b);
  }
}

struct Seen {
  std::vector<std::pair<int, Bytes>> calls;
};

void record_msg(int write_p, int, int type, const void* buf, size_t len, void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  if (write_p)
    seen->calls.push_back({type, Bytes(static_cast<const unsigned char*>(buf),
                                       static_cast<const unsigned char*>(buf) + len)});
}

TEST_F(RecordWrite, Tls13MessageCallbackSeesOuterHeaderThenInnerType) {
  Seen seen;
  const TSRL_DISPATCH fns[] = {
      {RLAYER_FN_MSG_CALLBACK, reinterpret_cast<void (*)()>(record_msg)},
      {0, nullptr},
  };
  BIO* b = BIO_new(BIO_s_mem());
  rec::Spec s;
  s.version = kRlTls13Version;
  s.direction = RLAYER_DIR_WRITE;
  s.level = RLAYER_LEVEL_HANDSHAKE;
  s.cipher = "AES-128-GCM";
  s.taglen = 16;
  s.key = Bytes(16, 1);
  s.iv = Bytes(12, 2);
  s.transport = b;
  s.fns = fns;
  s.cbarg = &seen;
  rec::Layer l(s);
  ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
  ASSERT_EQ(rec::write(l.rl, kRtHandshake, kRlTls12Version, from_hex("14000000")),
            RLAYER_RET_SUCCESS);
  ASSERT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(seen.calls[0].first, RLAYER_MSG_RECORD_HEADER);
  EXPECT_EQ(to_hex(seen.calls[0].second), "1703030015");
  EXPECT_EQ(seen.calls[1].first, RLAYER_MSG_INNER_CONTENT_TYPE);
  EXPECT_EQ(to_hex(seen.calls[1].second), "16");
  BIO_free(b);
}

// TLS tree rekeying is a setting: a layer whose cipher cannot take the sequence number does not
// protect records without it.
TEST_F(RecordWrite, TlsTreeSettingIsHonouredOrTheRecordFails) {
  BIO* b = BIO_new(BIO_s_mem());
  rec::Spec s;
  s.version = kRlTls12Version;
  s.direction = RLAYER_DIR_WRITE;
  s.level = RLAYER_LEVEL_APPLICATION;
  s.cipher = "AES-128-CBC";
  s.digest = "SHA256";
  s.key = Bytes(16, 1);
  s.iv = Bytes(16, 2);
  s.mac_key = Bytes(32, 3);
  s.transport = b;
  s.tlstree = 1;
  rec::Layer l(s);
  ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
  EXPECT_EQ(rec::write(l.rl, kRtApplicationData, kRlTls12Version, Bytes(10, 4)), RLAYER_RET_FATAL);
  EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdInternalError);
  EXPECT_EQ(BIO_pending(b), 0);
  BIO_free(b);
}

}  // namespace
