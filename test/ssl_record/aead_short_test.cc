// TLS 1.2 AEAD records too short to hold their explicit nonce and tag (AES-GCM, RFC 5288: 8 and
// 16 bytes; ChaCha20-Poly1305, RFC 7905: a 16-byte tag; AES-CCM) fail as any record that does
// not authenticate, with bad_record_mac (RFC 5246 section 7.2.2), whatever the keys.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
namespace rec = tsrl::test::record;

Bytes record(int type, size_t len, std::mt19937& rng) {
  Bytes r = {static_cast<unsigned char>(type), 0x03, 0x03, static_cast<unsigned char>(len >> 8),
             static_cast<unsigned char>(len)};
  for (size_t i = 0; i < len; ++i) r.push_back(static_cast<unsigned char>(rng()));
  return r;
}

Bytes random_bytes(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

class AeadShortRecords : public tsrl::test::OpenerTest {};

TEST_F(AeadShortRecords, EveryLengthBelowTheOverheadIsABadRecordMac) {
  // AES-CCM (RFC 6655) has the explicit nonce of AES-GCM and a tag of 16 or 8 bytes.
  const struct {
    const char* cipher;
    size_t keylen, ivlen, taglen;
  } suites[] = {{"AES-128-GCM", 16, 4, 16},
                {"AES-256-GCM", 32, 4, 16},
                {"ChaCha20-Poly1305", 32, 12, 16},
                {"AES-128-CCM", 16, 4, 16},
                {"AES-256-CCM", 32, 4, 8}};
  std::mt19937 rng(20261230);
  for (const auto& suite : suites) {
    for (int trial = 0; trial < 40; ++trial) {
      const Bytes key = random_bytes(suite.keylen, rng);
      const Bytes iv = random_bytes(suite.ivlen, rng);
      // Past the overhead of both, a record of random bytes still fails its tag.
      for (size_t len = 0; len <= 24; ++len) {
        SCOPED_TRACE(std::string(suite.cipher) + " trial " + std::to_string(trial) + " length " +
                     std::to_string(len));
        BIO* bio = BIO_new(BIO_s_mem());
        ASSERT_NE(bio, nullptr);
        rec::Spec s;
        s.version = kRlTls12Version;
        s.level = RLAYER_LEVEL_APPLICATION;
        s.cipher = suite.cipher;
        s.taglen = suite.taglen;
        s.key = key;
        s.iv = iv;
        s.transport = bio;
        const Bytes r = record(len % 2 == 0 ? kRtApplicationData : kRtHandshake, len, rng);
        ASSERT_EQ(BIO_write(bio, r.data(), static_cast<int>(r.size())), static_cast<int>(r.size()));
        ERR_clear_error();
        {
          rec::Layer l(s);
          ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
          rec::Rec got;
          EXPECT_EQ(rec::read(l.rl, &got), RLAYER_RET_FATAL);
          EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdBadRecordMac);
          EXPECT_EQ(rec::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
        }
        BIO_free(bio);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
