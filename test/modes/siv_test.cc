// The SIV mode over CMAC on a CBC cipher and a CTR cipher (RFC 5297 appendix A.1 at this level),
// its operation count and speed mode, copies and clean-up; and the GB/T XTS routine's length rule.
#include <cstring>

#include "internal/modes.h"
#include "support/aes_support.h"
#include "tessrel/evp.h"

namespace {

using namespace tsrl::test::aes;

class Siv : public AesFamily {
 protected:
  void SetUp() override {
    AesFamily::SetUp();
    cbc_ = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    ctr_ = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    ASSERT_NE(cbc_, nullptr);
    ASSERT_NE(ctr_, nullptr);
  }
  void TearDown() override {
    EVP_CIPHER_free(cbc_);
    EVP_CIPHER_free(ctr_);
    AesFamily::TearDown();
  }
  SIV128_CONTEXT* make(const Bytes& key) {
    return tsrl_siv128_new(key.data(), 16, cbc_, ctr_, nullptr, nullptr);
  }
  static void release(SIV128_CONTEXT* s) {
    (void)tsrl_siv128_cleanup(s);
    TESSREL_cleanse(s, sizeof(*s));
    CRYPTO_free(s, __FILE__, __LINE__);
  }
  EVP_CIPHER* cbc_ = nullptr;
  EVP_CIPHER* ctr_ = nullptr;
};
TSRL_AES_FAMILIES(Siv);

const Bytes kKey = hex("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Bytes kAad = hex("101112131415161718191a1b1c1d1e1f2021222324252627");
const Bytes kPt = hex("112233445566778899aabbccddee");

TEST_P(Siv, Rfc5297A1AndOneOperationPerKey) {
  SIV128_CONTEXT* s = make(kKey);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tsrl_siv128_finish(s), -1);
  ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1);
  Bytes ct(kPt.size());
  ASSERT_EQ(tsrl_siv128_encrypt(s, kPt.data(), ct.data(), kPt.size()), 1);
  EXPECT_EQ(tsrl_siv128_finish(s), 0);
  unsigned char tag[16];
  EXPECT_EQ(tsrl_siv128_get_tag(s, tag, 15), 0);
  ASSERT_EQ(tsrl_siv128_get_tag(s, tag, 16), 1);
  EXPECT_EQ(to_hex(Bytes(tag, tag + 16)), "85632d07c6e8f37f950acd320a2ecc93");
  EXPECT_EQ(to_hex(ct), "40c02b9690c4dc04daef7f6afe5c");
  // A second operation under the same key set-up is refused and leaves the output alone.
  Bytes again(kPt.size(), 0xab);
  EXPECT_EQ(tsrl_siv128_encrypt(s, kPt.data(), again.data(), kPt.size()), 0);
  EXPECT_EQ(again, Bytes(kPt.size(), 0xab));
  release(s);
}

TEST_P(Siv, DecryptionChecksTheTagAndWipesOnMismatch) {
  const Bytes ct = hex("40c02b9690c4dc04daef7f6afe5c");
  Bytes tag = hex("85632d07c6e8f37f950acd320a2ecc93");
  for (bool good : {true, false}) {
    SIV128_CONTEXT* s = make(kKey);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1);
    EXPECT_EQ(tsrl_siv128_set_tag(s, tag.data(), 17), 0);
    Bytes t = tag;
    if (!good) t[15] ^= 0x80;
    ASSERT_EQ(tsrl_siv128_set_tag(s, t.data(), 16), 1);
    Bytes out(ct.size(), 0xcc);
    EXPECT_EQ(tsrl_siv128_decrypt(s, ct.data(), out.data(), ct.size()), good ? 1 : 0);
    EXPECT_EQ(to_hex(out), good ? to_hex(kPt) : to_hex(Bytes(ct.size(), 0)));
    EXPECT_EQ(tsrl_siv128_finish(s), good ? 0 : -1);
    release(s);
  }
}

// Speed mode allows any number of operations: its counter stays where it is.
TEST_P(Siv, SpeedModeNeverRunsOut) {
  SIV128_CONTEXT* s = make(kKey);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_siv128_speed(s, 1), 1);
  const Bytes msg(32, 0x11);
  Bytes first(32), out(32);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(tsrl_siv128_encrypt(s, msg.data(), out.data(), msg.size()), 1) << i;
    if (i == 0) first = out;
    // A message of 16 bytes or more leaves D alone: every round gives the same result.
    EXPECT_EQ(out, first);
  }
  EXPECT_EQ(s->ops_left, -1);
  ASSERT_EQ(tsrl_siv128_speed(s, 0), 1);
  EXPECT_EQ(tsrl_siv128_encrypt(s, msg.data(), out.data(), msg.size()), 1);
  EXPECT_EQ(tsrl_siv128_encrypt(s, msg.data(), out.data(), msg.size()), 0);
  release(s);
}

// Each message of speed mode starts S2V from the key's own D: associated data and a short
// message (both of which double D) give every round the RFC 5297 A.1 result, encrypting and
// decrypting.
TEST_P(Siv, SpeedModeMessagesAreIndependent) {
  SIV128_CONTEXT* s = make(kKey);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_siv128_speed(s, 1), 1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1) << i;
    Bytes ct(kPt.size());
    ASSERT_EQ(tsrl_siv128_encrypt(s, kPt.data(), ct.data(), kPt.size()), 1) << i;
    EXPECT_EQ(to_hex(Bytes(s->synthetic_iv, s->synthetic_iv + 16)),
              "85632d07c6e8f37f950acd320a2ecc93")
        << i;
    EXPECT_EQ(to_hex(ct), "40c02b9690c4dc04daef7f6afe5c") << i;
  }
  const Bytes ct = hex("40c02b9690c4dc04daef7f6afe5c");
  const Bytes tag = hex("85632d07c6e8f37f950acd320a2ecc93");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(tsrl_siv128_set_tag(s, tag.data(), tag.size()), 1);
    ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1) << i;
    Bytes pt(ct.size());
    ASSERT_EQ(tsrl_siv128_decrypt(s, ct.data(), pt.data(), ct.size()), 1) << i;
    EXPECT_EQ(pt, kPt) << i;
  }
  release(s);
}

// A new key on a keyed context replaces both halves: another key, then the vector's key again,
// gives the vector's result.
TEST_P(Siv, RekeyReplacesBothHalves) {
  SIV128_CONTEXT* s = make(Bytes(32, 0x5a));
  ASSERT_NE(s, nullptr);
  Bytes other(kPt.size());
  ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1);
  ASSERT_EQ(tsrl_siv128_encrypt(s, kPt.data(), other.data(), kPt.size()), 1);
  EXPECT_NE(to_hex(other), "40c02b9690c4dc04daef7f6afe5c");
  ASSERT_EQ(tsrl_siv128_init(s, kKey.data(), 16, cbc_, ctr_, nullptr, nullptr), 1);
  ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1);
  Bytes ct(kPt.size());
  ASSERT_EQ(tsrl_siv128_encrypt(s, kPt.data(), ct.data(), kPt.size()), 1);
  EXPECT_EQ(to_hex(Bytes(s->synthetic_iv, s->synthetic_iv + 16)),
            "85632d07c6e8f37f950acd320a2ecc93");
  EXPECT_EQ(to_hex(ct), "40c02b9690c4dc04daef7f6afe5c");
  release(s);
}

// A copy continues the message on its own cipher contexts.
TEST_P(Siv, CopyAndCleanup) {
  SIV128_CONTEXT* s = make(kKey);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1);
  SIV128_CONTEXT d{};
  d.final_result = -1;
  d.ops_left = 1;
  ASSERT_EQ(tsrl_siv128_copy_ctx(&d, s), 1);
  EXPECT_NE(d.cbc_ctx, s->cbc_ctx);
  EXPECT_NE(d.ctr_ctx, s->ctr_ctx);
  release(s);  // the copy runs on its own contexts
  Bytes ct(kPt.size());
  ASSERT_EQ(tsrl_siv128_encrypt(&d, kPt.data(), ct.data(), kPt.size()), 1);
  EXPECT_EQ(to_hex(ct), "40c02b9690c4dc04daef7f6afe5c");
  EXPECT_EQ(tsrl_siv128_cleanup(&d), 1);
  EXPECT_EQ(d.cbc_ctx, nullptr);
  EXPECT_EQ(d.final_result, -1);
  EXPECT_EQ(d.ops_left, 1);
  EXPECT_EQ(tsrl_siv128_cleanup(&d), 1);
  EXPECT_EQ(tsrl_siv128_cleanup(nullptr), 1);
  // Init without a key or ciphers fails and leaves no objects.
  EXPECT_EQ(tsrl_siv128_init(&d, nullptr, 16, cbc_, ctr_, nullptr, nullptr), 0);
  EXPECT_EQ(tsrl_siv128_init(&d, kKey.data(), 16, nullptr, ctr_, nullptr, nullptr), 0);
  EXPECT_EQ(d.ctr_ctx, nullptr);
  EXPECT_EQ(d.cbc_ctx, nullptr);
  EXPECT_EQ(tsrl_siv128_init(nullptr, kKey.data(), 16, cbc_, ctr_, nullptr, nullptr), 0);
}

// The clean-up wipes the S2V accumulator and the synthetic IV along with the keyed objects.
TEST_P(Siv, CleanupWipesTheAccumulatorAndTheSyntheticIv) {
  SIV128_CONTEXT* s = make(kKey);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_siv128_aad(s, kAad.data(), kAad.size()), 1);
  Bytes ct(kPt.size());
  ASSERT_EQ(tsrl_siv128_encrypt(s, kPt.data(), ct.data(), kPt.size()), 1);
  const Bytes zero(16, 0);
  ASSERT_NE(Bytes(s->d, s->d + 16), zero);
  ASSERT_NE(Bytes(s->synthetic_iv, s->synthetic_iv + 16), zero);
  EXPECT_EQ(tsrl_siv128_cleanup(s), 1);
  EXPECT_EQ(Bytes(s->d, s->d + 16), zero);
  EXPECT_EQ(Bytes(s->synthetic_iv, s->synthetic_iv + 16), zero);
  EXPECT_EQ(s->ctr_ctx, nullptr);
  EXPECT_EQ(s->cbc_ctx, nullptr);
  release(s);
}

TEST_P(Siv, EmptyPlaintext) {
  SIV128_CONTEXT* s = make(kKey);
  ASSERT_NE(s, nullptr);
  static const unsigned char kNone = 0;
  ASSERT_EQ(tsrl_siv128_encrypt(s, &kNone, nullptr, 0), 1);
  EXPECT_EQ(tsrl_siv128_finish(s), 0);
  unsigned char tag[16];
  ASSERT_EQ(tsrl_siv128_get_tag(s, tag, 16), 1);
  release(s);
  s = make(kKey);
  ASSERT_EQ(tsrl_siv128_set_tag(s, tag, 16), 1);
  EXPECT_EQ(tsrl_siv128_decrypt(s, &kNone, nullptr, 0), 1);
  release(s);
}

class XtsGb : public AesFamily {};
TSRL_AES_FAMILIES(XtsGb);

TEST_P(XtsGb, ShortUnitsWriteNothing) {
  const auto k = keys(hex("000102030405060708090a0b0c0d0e0f"));
  XTS128_CONTEXT x{const_cast<AES_KEY*>(&k.enc), const_cast<AES_KEY*>(&k.enc), family().encrypt,
                   family().encrypt};
  const Bytes iv(16, 1), in(15, 2);
  Bytes out(15, 0x77);
  EXPECT_EQ(tsrl_xts128gb_encrypt(&x, iv.data(), in.data(), out.data(), 15, 1), -1);
  EXPECT_EQ(out, Bytes(15, 0x77));
  Bytes one(16);
  EXPECT_EQ(tsrl_xts128gb_encrypt(&x, iv.data(), Bytes(16, 2).data(), one.data(), 16, 1), 0);
  // One block: E(P ^ T) ^ T with T = E2(IV), as in IEEE 1619.
  Bytes t(16), want(16);
  family().encrypt(iv.data(), t.data(), &k.enc);
  for (int i = 0; i < 16; ++i) want[i] = static_cast<unsigned char>(2 ^ t[i]);
  family().encrypt(want.data(), want.data(), &k.enc);
  for (int i = 0; i < 16; ++i) want[i] ^= t[i];
  EXPECT_EQ(one, want);
}

}  // namespace
