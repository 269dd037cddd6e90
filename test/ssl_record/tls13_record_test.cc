// TLS 1.3 records beyond the trace: record padding by block, by handshake block and by
// callback, never past the fragment limit; the inner content type and the records that have
// none; outer types, versions and ChangeCipherSpec records a TLS 1.3 layer refuses or drops;
// unprotected alerts; integrity-only suites; rejected early data that is skipped.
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

// One memory BIO plays the wire in both directions: a write layer appends records to it, take()
// empties it, and put() queues the bytes, altered or not, for a read layer. Since it is a single
// queue, whatever one case leaves behind would be read as the start of the next case's record.
class Tls13Record : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    wire_ = BIO_new(BIO_s_mem());
  }
  // The layers are locals of the test bodies, so they are gone before the transport they point to
  // is freed. Refusals that a test expects may still be on the error queue here and are cleared
  // before the base class finishes.
  void TearDown() override {
    BIO_free(wire_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // Both directions get the same key and IV, so what spec(RLAYER_DIR_WRITE) seals, a layer from
  // spec(RLAYER_DIR_READ) can open. A cipher other than AES-128-GCM gets a 32-byte key and the
  // 12-byte IV; a suite that needs other lengths must override them, and the tag length, before
  // the layer is built.
  rec::Spec spec(int dir, const std::string& cipher = "AES-128-GCM") {
    rec::Spec s;
    s.version = kRlTls13Version;
    s.direction = dir;
    s.level = RLAYER_LEVEL_APPLICATION;
    s.cipher = cipher;
    s.taglen = 16;
    s.key = Bytes(cipher == "AES-128-GCM" ? 16 : 32, 0x5a);
    s.iv = Bytes(12, 0xa5);
    s.transport = wire_;
    return s;
  }
  Bytes take() {
    Bytes out(static_cast<size_t>(BIO_pending(wire_)));
    if (!out.empty()) (void)BIO_read(wire_, out.data(), static_cast<int>(out.size()));
    return out;
  }
  void put(const Bytes& b) { (void)BIO_write(wire_, b.data(), static_cast<int>(b.size())); }

  BIO* wire_ = nullptr;
};

// The length is big-endian in the last two bytes of the five-byte header, so 01 10 gives 272. The
// record must hold at least those five bytes.
size_t length_of(const Bytes& r) { return (size_t{r[3]} << 8) | r[4]; }

TEST_F(Tls13Record, PaddingByBlockAndHandshakeBlockWithinTheFragmentLimit) {
  struct Case {
    // A block of 0 turns that kind of padding off. The handshake block covers alerts too, as the
    // 2-byte alert padded to 64 shows.
    size_t block, hs;
    int type;
    size_t content;
    // 0 sets no small cap: those cases still grow to the full block.
    unsigned max_frag;
    size_t plaintext;  // content, inner type and padding
  };
  // The cap limits the padding, not the content. With block 1000 and limit 512, 300 bytes and the
  // inner type make 301, and padding stops at 512 instead of 1000. With 512 bytes of content the
  // type byte alone brings it to 513, already past the cap, so the room left must count as zero
  // and not wrap around.
  const Case cases[] = {
      {256, 0, kRtApplicationData, 100, 0, 256},  // 101 + 155
      {256, 0, kRtHandshake, 100, 0, 101},        // block padding is for application data
      {0, 64, kRtHandshake, 100, 0, 128},
      {0, 64, kRtAlert, 2, 0, 64},
      {0, 64, kRtApplicationData, 100, 0, 101},
      {100, 0, kRtApplicationData, 99, 0, 100},  // already a multiple: no padding
      {1000, 0, kRtApplicationData, 300, 512, 512},
      {256, 0, kRtApplicationData, 512, 512, 513},  // at the limit nothing is added
  };
  for (const Case& c : cases) {
    rec::Spec w = spec(RLAYER_DIR_WRITE);
    w.block_padding = c.block;
    w.hs_padding = c.hs;
    w.max_frag_len = c.max_frag;
    rec::Layer wl(w);
    ASSERT_EQ(wl.result, RLAYER_RET_SUCCESS);
    const Bytes content(c.content, 0x42);
    ASSERT_EQ(rec::write(wl.rl, c.type, kRlTls12Version, content), RLAYER_RET_SUCCESS);
    const Bytes out = take();
    // The header counts the 16-byte tag as well, so the first case reads 256 + 16 = 272.
    EXPECT_EQ(length_of(out), c.plaintext + 16) << c.block << " " << c.hs << " " << c.content;
    EXPECT_EQ(out[0], kRtApplicationData);
    put(out);
    // The reader is told nothing about padding. It is zeros after the inner type, so the last
    // nonzero byte of the plaintext is the type and everything before it is content.
    rec::Layer rl(spec(RLAYER_DIR_READ));
    rec::Rec got;
    ASSERT_EQ(rec::read(rl.rl, &got), RLAYER_RET_SUCCESS);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.data, content);
  }
}

// The result is the number of bytes to add, not the length to reach: 10 bytes of handshake data
// plus the type become 14, not 3.
size_t pad_by_callback(void*, int type, size_t len) { return type == kRtApplicationData ? len : 3; }

TEST_F(Tls13Record, PaddingCallbackIsAskedFirstAndStillCapped) {
  const TSRL_DISPATCH fns[] = {
      {RLAYER_FN_PADDING, reinterpret_cast<void (*)()>(pad_by_callback)},
      {0, nullptr},
  };
  rec::Spec w = spec(RLAYER_DIR_WRITE);
  // Set so that the callback has something to override: block padding alone would take the 601
  // bytes of the second write to 768, not to 1024.
  w.block_padding = 256;
  w.max_frag_len = 1024;
  w.fns = fns;
  rec::Layer wl(w);
  ASSERT_EQ(rec::write(wl.rl, kRtHandshake, kRlTls12Version, Bytes(10, 1)), RLAYER_RET_SUCCESS);
  EXPECT_EQ(length_of(take()), 11u + 3 + 16);
  ASSERT_EQ(rec::write(wl.rl, kRtApplicationData, kRlTls12Version, Bytes(600, 1)),
            RLAYER_RET_SUCCESS);
  // The callback asks for about as much again as the 601 bytes, which would pass 1024, so the
  // padding is cut to end at the limit. The tag comes on top of it.
  EXPECT_EQ(length_of(take()), 1024u + 16);
}

TEST_F(Tls13Record, PlaintextWithoutAnInnerTypeOrWithABadOneIsRefused) {
  struct Case {
    int type;  // the template's type becomes the inner type
    Bytes content;
    int reason;
  };
  const Case cases[] = {
      {0, Bytes(20, 0), SSL_R_BAD_RECORD_TYPE},  // all zeros: no inner type at all
      {24, Bytes(3, 1), SSL_R_BAD_RECORD_TYPE},  // heartbeat is not a TLS 1.3 type
      {kRtHandshake, {}, SSL_R_BAD_LENGTH},      // empty handshake record
      {kRtAlert, {}, SSL_R_BAD_LENGTH},          // empty alert record
  };
  for (const Case& c : cases) {
    rec::Layer wl(spec(RLAYER_DIR_WRITE));
    // The write layer seals these without complaint and with a valid tag, so the refusal below
    // comes from the checks the reader makes after decryption.
    ASSERT_EQ(rec::write(wl.rl, c.type, kRlTls12Version, c.content), RLAYER_RET_SUCCESS);
    put(take());
    rec::Layer rl(spec(RLAYER_DIR_READ));
    rec::Rec got;
    EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_FATAL) << c.type;
    EXPECT_EQ(rec::last_reason(), c.reason) << c.type;
    EXPECT_EQ(tls_record_method.get_alert_code(rl.rl), kRlAdUnexpectedMessage);
    ERR_clear_error();
  }
  // An empty application-data record is allowed.
  rec::Layer wl(spec(RLAYER_DIR_WRITE));
  ASSERT_EQ(rec::write(wl.rl, kRtApplicationData, kRlTls12Version, {}), RLAYER_RET_SUCCESS);
  put(take());
  rec::Layer rl(spec(RLAYER_DIR_READ));
  rec::Rec got;
  EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_SUCCESS);
  EXPECT_TRUE(got.data.empty());
}

TEST_F(Tls13Record, OuterHeaderChecks) {
  struct Case {
    const char* header;
    bool first_handshake;
    int reason, alert;
  };
  // The ChangeCipherSpec header appears twice: outside the first handshake its type alone is
  // refused, during it the type is accepted and the body is what fails. Length 0x4101 is 16641,
  // one more than 16384 + 256.
  const Case cases[] = {
      {"1603030020", false, SSL_R_BAD_RECORD_TYPE, kRlAdUnexpectedMessage},
      {"1403030001", false, SSL_R_BAD_RECORD_TYPE, kRlAdUnexpectedMessage},
      {"1503030002", false, SSL_R_BAD_RECORD_TYPE, kRlAdUnexpectedMessage},
      {"1703010020", false, SSL_R_WRONG_VERSION_NUMBER, kRlAdDecodeError},
      {"1703034101", false, SSL_R_ENCRYPTED_LENGTH_TOO_LONG, kRlAdRecordOverflow},
      {"1403030001", true, SSL_R_INVALID_CCS_MESSAGE, kRlAdUnexpectedMessage},
  };
  for (const Case& c : cases) {
    Bytes r = from_hex(c.header);
    // This fills the 0x20-byte records exactly. A one-byte ChangeCipherSpec gets 02 where only 01
    // is valid, and the 0x4101 record stays far short of its length, so it has to be refused from
    // the header alone.
    r.insert(r.end(), 32, 0x02);
    put(r);
    rec::Layer rl(spec(RLAYER_DIR_READ));
    tls_record_method.set_first_handshake(rl.rl, c.first_handshake ? 1 : 0);
    rec::Rec got;
    EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_FATAL) << c.header;
    EXPECT_EQ(rec::last_reason(), c.reason) << c.header;
    EXPECT_EQ(tls_record_method.get_alert_code(rl.rl), c.alert) << c.header;
    ERR_clear_error();
    (void)take();
  }
}

TEST_F(Tls13Record, CiphertextLimitIsTheMaximumPlaintextAnd256) {
  // 16384 + 256 bytes of ciphertext get as far as the decryption, which refuses these bytes;
  // one byte more (RFC 8446 section 5.2) is refused unread.
  struct Case {
    size_t length;
    int alert;
    int reason;
  };
  const Case kCases[] = {
      {16640, kRlAdBadRecordMac, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC},
      {16641, kRlAdRecordOverflow, SSL_R_ENCRYPTED_LENGTH_TOO_LONG},
  };
  for (const Case& c : kCases) {
    ERR_clear_error();
    // The body is the same filler in both cases and only the length differs: 16640 puts 41 00 in
    // the header, 16641 puts 41 01.
    Bytes r(5 + c.length, 0x02);
    r[0] = 23;
    r[1] = r[2] = 3;
    r[3] = static_cast<unsigned char>(c.length >> 8);
    r[4] = static_cast<unsigned char>(c.length);
    put(r);
    rec::Layer rl(spec(RLAYER_DIR_READ));
    rec::Rec got;
    EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_FATAL) << c.length;
    // Both reads are fatal, so only the alert and the reason tell which check stopped the record.
    EXPECT_EQ(tls_record_method.get_alert_code(rl.rl), c.alert) << c.length;
    EXPECT_EQ(rec::last_reason(), c.reason) << c.length;
    (void)take();
  }
}

TEST_F(Tls13Record, CompatibilityChangeCipherSpecIsDroppedUpToALimit) {
  rec::Layer wl(spec(RLAYER_DIR_WRITE));
  ASSERT_EQ(rec::write(wl.rl, kRtHandshake, kRlTls12Version, from_hex("14000000")),
            RLAYER_RET_SUCCESS);
  const Bytes hs = take();
  // ChangeCipherSpec records are not protected and must not advance the sequence number: the
  // handshake record was sealed as number 0 and has to open as number 0 after this one.
  put(from_hex("140303000101"));
  put(hs);
  for (int i = 0; i < 33; ++i) put(from_hex("140303000101"));
  rec::Layer rl(spec(RLAYER_DIR_READ));
  // Without this the first ChangeCipherSpec would be refused as a bad record type, as in
  // OuterHeaderChecks.
  tls_record_method.set_first_handshake(rl.rl, 1);
  rec::Rec got;
  ASSERT_EQ(rec::read(rl.rl, &got), RLAYER_RET_SUCCESS);
  EXPECT_EQ(got.type, kRtHandshake);  // the CCS before it left no record
  // Dropped records return nothing to the caller, so this one read works through the run of 33
  // until the limit ends it.
  EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_UNEXPECTED_CCS_MESSAGE);
}

TEST_F(Tls13Record, PlainAlertsPassUnprotectedOnlyWhereAllowed) {
  rec::Layer wl(spec(RLAYER_DIR_WRITE));
  tls_record_method.set_plain_alerts(wl.rl, 1);
  ASSERT_EQ(rec::write(wl.rl, kRtAlert, kRlTls12Version, from_hex("0228")), RLAYER_RET_SUCCESS);
  const Bytes out = take();
  // Outer type 15 hex is alert, and the length is just the two alert bytes: no inner type and no
  // tag are added.
  EXPECT_EQ(to_hex(out), "15030300020228");
  put(out);
  {
    rec::Layer rl(spec(RLAYER_DIR_READ));
    tls_record_method.set_plain_alerts(rl.rl, 1);
    rec::Rec got;
    ASSERT_EQ(rec::read(rl.rl, &got), RLAYER_RET_SUCCESS);
    EXPECT_EQ(got.type, kRtAlert);
    EXPECT_EQ(to_hex(got.data), "0228");
  }
  // The first reader consumed the record, so the same bytes go in again for a layer that has not
  // been told to accept plain alerts.
  put(out);
  rec::Layer rl(spec(RLAYER_DIR_READ));
  rec::Rec got;
  EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_BAD_RECORD_TYPE);
}

TEST_F(Tls13Record, ChaChaAndIntegrityOnlySuitesRoundTripAndCatchTampering) {
  struct Case {
    const char* cipher;
    const char* digest;
    size_t keylen, taglen;
  };
  const Case cases[] = {
      {"ChaCha20-Poly1305", "", 32, 16},
      {"NULL", "SHA256", 32, 32},  // TLS_SHA256_SHA256
      {"NULL", "SHA384", 48, 48},
  };
  for (const Case& c : cases) {
    rec::Spec w = spec(RLAYER_DIR_WRITE, c.cipher);
    w.digest = c.digest;
    // Replaces the key from spec(), whose 32 bytes would be too short for the SHA384 suite.
    w.key = Bytes(c.keylen, 0x33);
    // Integrity-only suites take an IV as long as the hash (RFC 9150).
    if (std::string(c.cipher) == "NULL") {
      w.iv = Bytes(c.keylen, 0x44);
      rec::Spec shortiv = w;
      shortiv.iv = Bytes(12, 0x44);
      rec::Layer refused(shortiv);
      EXPECT_EQ(refused.result, RLAYER_RET_FATAL);
      ERR_clear_error();
    }
    w.taglen = c.taglen;
    // Copied only after key, IV, digest and tag length are final, so that the two sides agree.
    rec::Spec r = w;
    r.direction = RLAYER_DIR_READ;
    rec::Layer wl(w);
    ASSERT_EQ(wl.result, RLAYER_RET_SUCCESS) << c.cipher << c.digest;
    const Bytes msg(77, 0x61);
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(rec::write(wl.rl, kRtApplicationData, kRlTls12Version, msg), RLAYER_RET_SUCCESS);
    Bytes out = take();
    // 78 is the 77-byte message and its inner type; with SHA384 that makes 2 * (5 + 78 + 48) = 262
    // bytes.
    ASSERT_EQ(out.size(), 2 * (5 + 78 + c.taglen));
    put(out);
    {
      rec::Layer rl(r);
      for (int i = 0; i < 2; ++i) {
        rec::Rec got;
        ASSERT_EQ(rec::read(rl.rl, &got), RLAYER_RET_SUCCESS) << c.cipher << c.digest << i;
        EXPECT_EQ(got.data, msg);
      }
    }
    // The second record opened as the first: its nonce (sequence 1) does not match.
    const Bytes second(out.begin() + static_cast<long>(out.size() / 2), out.end());
    // Both records have the same size, so the midpoint is where the second starts: byte 99 of 198
    // for ChaCha20-Poly1305.
    put(second);
    rec::Layer rl(r);
    rec::Rec got;
    EXPECT_EQ(rec::read(rl.rl, &got), RLAYER_RET_FATAL) << c.cipher << c.digest;
    EXPECT_EQ(rec::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
    ERR_clear_error();
  }
}

// Answers yes to every record that does not open, which turns a fatal bad record MAC into a
// dropped record.
int skip_yes(void*) { return 1; }

TEST_F(Tls13Record, RejectedEarlyDataIsSkippedWithinItsAllowance) {
  const TSRL_DISPATCH fns[] = {
      {RLAYER_FN_SKIP_EARLY_DATA, reinterpret_cast<void (*)()>(skip_yes)},
      {0, nullptr},
  };
  // Records under early keys the server does not have.
  rec::Spec w = spec(RLAYER_DIR_WRITE);
  w.key = Bytes(16, 0x77);
  rec::Layer wl(w);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(rec::write(wl.rl, kRtApplicationData, kRlTls12Version, Bytes(100, 1)),
              RLAYER_RET_SUCCESS);
  put(take());
  // Then one under the handshake keys it does have, sent as the first of its epoch.
  rec::Layer hw(spec(RLAYER_DIR_WRITE));
  // Sealed as number 0 by a fresh layer, so it opens only if the three skipped records did not
  // move the reader's sequence number.
  ASSERT_EQ(rec::write(hw.rl, kRtHandshake, kRlTls12Version, from_hex("14000000")),
            RLAYER_RET_SUCCESS);
  put(take());
  rec::Spec r = spec(RLAYER_DIR_READ);
  r.role = 1;
  r.level = RLAYER_LEVEL_HANDSHAKE;
  // In numbers, 3 * 101 = 303 is within 354, and 4 * 101 = 404 is not.
  r.max_early_data = 250;  // three records of 101 bytes fit in 250 + 104, four do not
  r.fns = fns;
  rec::Layer rl(r);
  rec::Rec got;
  // A single read drops the three early records and returns the fourth.
  ASSERT_EQ(rec::read(rl.rl, &got), RLAYER_RET_SUCCESS);
  EXPECT_EQ(got.type, kRtHandshake);
  // Counted without the tag, which came off before the failed open.
  EXPECT_EQ(rl.rl->early_data_count, 3u * 101);

  // A fourth would go past the allowance.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(rec::write(wl.rl, kRtApplicationData, kRlTls12Version, Bytes(100, 1)),
              RLAYER_RET_SUCCESS);
  put(take());
  // A new layer starts its count at zero, so the first three records are skipped as before and the
  // fourth is the one refused.
  rec::Layer r2(r);
  EXPECT_EQ(rec::read(r2.rl, &got), RLAYER_RET_FATAL);
  EXPECT_EQ(rec::last_reason(), SSL_R_TOO_MUCH_EARLY_DATA);
  EXPECT_EQ(tls_record_method.get_alert_code(r2.rl), kRlAdUnexpectedMessage);
}

}  // namespace
