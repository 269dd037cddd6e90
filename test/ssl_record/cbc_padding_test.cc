// TLS 1.2 CBC records built by hand whose MAC is right and whose padding has one bit flipped:
// the MAC alone cannot refuse them, so each must be refused by the padding check, for every
// bit of every padding byte (the length byte too) and padding lengths from 0 to 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/hmac.h"

namespace {

using tsrl::test::Bytes;
namespace rec = tsrl::test::record;

constexpr size_t kBlock = 16;
constexpr size_t kMacLen = 32;

const Bytes kKey(16, 0x0b);
const Bytes kIv(16, 0x0c);
const Bytes kMacKey(kMacLen, 0x0d);

// The first record of a layer (sequence number 0): header, explicit IV, then the encryption
// of payload, HMAC-SHA256 over the pseudo-header and payload, and padding of `pad` + 1 bytes of
// value `pad`; `flip_byte` (counted back from the length byte) gets `flip_mask` xored in after
// the MAC is made.
Bytes cbc_record(const Bytes& payload, size_t pad, size_t flip_byte, unsigned char flip_mask) {
  Bytes mac_in = {0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  23,
                  3,
                  3,
                  static_cast<unsigned char>(payload.size() >> 8),
                  static_cast<unsigned char>(payload.size())};
  mac_in.insert(mac_in.end(), payload.begin(), payload.end());
  unsigned char mac[kMacLen];
  unsigned maclen = 0;
  EXPECT_NE(HMAC(EVP_sha256(), kMacKey.data(), static_cast<int>(kMacKey.size()), mac_in.data(),
                 mac_in.size(), mac, &maclen),
            nullptr);
  EXPECT_EQ(maclen, kMacLen);
  Bytes plain = payload;
  plain.insert(plain.end(), mac, mac + kMacLen);
  plain.insert(plain.end(), pad + 1, static_cast<unsigned char>(pad));
  plain[plain.size() - 1 - flip_byte] ^= flip_mask;
  EXPECT_EQ(plain.size() % kBlock, 0u);

  Bytes body = kIv;
  body.resize(kIv.size() + plain.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey.data(), kIv.data()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, body.data() + kIv.size(), &outl, plain.data(),
                              static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(static_cast<size_t>(outl), plain.size());
  EVP_CIPHER_CTX_free(ctx);

  Bytes record(5 + body.size());
  record[0] = 23;
  record[1] = 3;
  record[2] = 3;
  record[3] = static_cast<unsigned char>(body.size() >> 8);
  record[4] = static_cast<unsigned char>(body.size());
  std::copy(body.begin(), body.end(), record.begin() + 5);
  return record;
}

class CbcPadding : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    wire_ = BIO_new(BIO_s_mem());
    ASSERT_NE(wire_, nullptr);
  }
  void TearDown() override {
    BIO_free(wire_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // A fresh read layer's answer to one record.
  int read_one(const Bytes& record, rec::Rec* got, int* alert) {
    (void)BIO_reset(wire_);
    EXPECT_EQ(BIO_write(wire_, record.data(), static_cast<int>(record.size())),
              static_cast<int>(record.size()));
    rec::Spec s;
    s.version = kRlTls12Version;
    s.direction = RLAYER_DIR_READ;
    s.level = RLAYER_LEVEL_APPLICATION;
    s.cipher = "AES-128-CBC";
    s.digest = "SHA256";
    s.key = kKey;
    s.iv = kIv;
    s.mac_key = kMacKey;
    s.transport = wire_;
    rec::Layer l(s);
    EXPECT_EQ(l.result, RLAYER_RET_SUCCESS);
    const int r = rec::read(l.rl, got);
    *alert = tls_record_method.get_alert_code(l.rl);
    return r;
  }
  BIO* wire_ = nullptr;
};

TEST_F(CbcPadding, EveryFlippedBitOfThePaddingIsRefusedThoughTheMacMatches) {
  std::vector<size_t> pads;
  for (size_t p = 0; p < kBlock; ++p) pads.push_back(p);
  for (size_t p : {16, 31, 32, 63, 127, 128, 254, 255}) pads.push_back(p);
  for (const size_t pad : pads) {
    // A payload that makes payload, MAC and padding whole blocks.
    const size_t len = kBlock + (kBlock - (kMacLen + pad + 1) % kBlock) % kBlock;
    Bytes payload(len);
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<unsigned char>(0x30 + i);
    rec::Rec got;
    int alert = 0;
    ASSERT_EQ(read_one(cbc_record(payload, pad, 0, 0), &got, &alert), RLAYER_RET_SUCCESS)
        << "pad " << pad;
    EXPECT_EQ(got.data, payload) << "pad " << pad;
    for (size_t byte = 0; byte <= pad; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        ERR_clear_error();
        const auto mask = static_cast<unsigned char>(1u << bit);
        ASSERT_EQ(read_one(cbc_record(payload, pad, byte, mask), &got, &alert), RLAYER_RET_FATAL)
            << "pad " << pad << " byte " << byte << " bit " << bit;
        EXPECT_EQ(alert, kRlAdBadRecordMac) << "pad " << pad << " byte " << byte << " bit " << bit;
        EXPECT_EQ(rec::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
      }
    }
  }
}

}  // namespace
