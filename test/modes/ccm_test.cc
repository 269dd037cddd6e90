// CCM: the packet vectors of RFC 3610 and the examples of SP 800-38C appendix C, both drivers,
// the length encodings and the calling rules.
#include <cstring>

#include "support/aead_contract.h"
#include "support/aes_support.h"
#include "support/ccm_vectors.h"
#include "tessrel/crypto.h"

namespace {

using namespace tsrl::test::aes;
using namespace tsrl::test::ccm_vectors;

// Drives one CCM message through the calls in their required order: init, setiv, associated data,
// one encrypt or decrypt call, tag. setiv needs the message length up front because it is part of
// the first block that is authenticated, B0.
class Ccm : public AesFamily {
 protected:
  // kBlockPath uses the drivers that call the block function for each block, kStreamPath those
  // that hand whole blocks to a ccm64 routine. Both must give the same bytes.
  enum Path { kBlockPath, kStreamPath };
  // Encrypts one message; returns the driver's result and leaves the output and tag.
  int seal(const AES_KEY& key, unsigned M, const Bytes& nonce, const Bytes& aad, const Bytes& in,
           Bytes& out, Path path, CCM128_CONTEXT* keep = nullptr) {
    CCM128_CONTEXT local;
    CCM128_CONTEXT& ctx = keep ? *keep : local;
    // Nonce and length field share 15 bytes of the block, so L follows from the nonce: 13 bytes
    // give L = 2 and 7 bytes give L = 8.
    CRYPTO_ccm128_init(&ctx, M, 15 - static_cast<unsigned>(nonce.size()),
                       const_cast<AES_KEY*>(&key), family().encrypt);
    if (CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), in.size())) return -10;
    CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
    out.assign(in.size() + M, 0);
    const int r = path == kBlockPath ? CRYPTO_ccm128_encrypt(&ctx, in.data(), out.data(), in.size())
                                     : CRYPTO_ccm128_encrypt_stream(&ctx, in.data(), out.data(),
                                                                    in.size(), ccm64_routine);
    if (r) return r;
    return CRYPTO_ccm128_tag(&ctx, out.data() + in.size(), M) == M ? 0 : -11;
  }
  // Decrypts and leaves the computed tag after the plaintext.
  int open(const AES_KEY& key, unsigned M, const Bytes& nonce, const Bytes& aad, const Bytes& in,
           Bytes& out, Path path) {
    CCM128_CONTEXT ctx;
    CRYPTO_ccm128_init(&ctx, M, 15 - static_cast<unsigned>(nonce.size()),
                       const_cast<AES_KEY*>(&key), family().encrypt);
    if (CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), in.size())) return -10;
    CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
    out.assign(in.size() + M, 0);
    const int r = path == kBlockPath
                      ? CRYPTO_ccm128_decrypt(&ctx, in.data(), out.data(), in.size())
                      : CRYPTO_ccm128_decrypt_stream(&ctx, in.data(), out.data(), in.size(),
                                                     ccm64_decrypt_routine);
    if (r) return r;
    return CRYPTO_ccm128_tag(&ctx, out.data() + in.size(), M) == M ? 0 : -11;
  }
};
TSRL_AES_FAMILIES(Ccm);

// A CCM context for the AEAD contract: the message length is fixed with the nonce, so the
// message goes in one call.
class CcmAead : public tsrl::test::aead::Aead {
 public:
  // Only the pointer to the key schedule is kept, so the schedule must outlive this object and its
  // copies.
  CcmAead(const AES_KEY* key, block128_fn block, unsigned M, Bytes nonce)
      : key_(key), block_(block), m_(M), nonce_(std::move(nonce)) {}
  // Sets the context up from scratch, so one object can run several messages with the same key and
  // nonce. The result is false when setiv rejects the nonce length.
  bool start(size_t len) override {
    CRYPTO_ccm128_init(&ctx_, m_, 15 - static_cast<unsigned>(nonce_.size()),
                       const_cast<AES_KEY*>(key_), block_);
    return CRYPTO_ccm128_setiv(&ctx_, nonce_.data(), nonce_.size(), len) == 0;
  }
  bool aad(const unsigned char* p, size_t n) override {
    CRYPTO_ccm128_aad(&ctx_, p, n);
    return true;
  }
  bool crypt(bool enc, const unsigned char* in, unsigned char* out, size_t n) override {
    return (enc ? CRYPTO_ccm128_encrypt(&ctx_, in, out, n)
                : CRYPTO_ccm128_decrypt(&ctx_, in, out, n)) == 0;
  }
  Bytes tag() override {
    Bytes t(m_);
    EXPECT_EQ(CRYPTO_ccm128_tag(&ctx_, t.data(), t.size()), m_);
    return t;
  }
  // Works out the tag from the context and compares it with the given one, lengths first, since
  // CRYPTO_memcmp reads the same number of bytes from both.
  bool finish(const Bytes& t) override {
    const Bytes got = tag();
    return got.size() == t.size() && CRYPTO_memcmp(got.data(), t.data(), t.size()) == 0;
  }
  // The context is a plain member, so the default copy takes over the state of a half-finished
  // message, while both objects go on using the same key schedule.
  std::unique_ptr<Aead> copy() override { return std::make_unique<CcmAead>(*this); }
  bool pieces() const override { return false; }

 private:
  const AES_KEY* key_;
  block128_fn block_;
  unsigned m_;
  Bytes nonce_;
  CCM128_CONTEXT ctx_;
};

// Every case keeps the AEAD contract.
TEST_P(Ccm, KeepsTheAeadContract) {
  for (const auto& v : kCcm) {
    SCOPED_TRACE(v.name);
    const auto k = keys(hex(v.key));
    const Bytes all = hex(v.cipher);
    // The vectors store the tag behind the ciphertext; the last M bytes are split off here.
    const Bytes cipher(all.begin(), all.end() - v.M), tag(all.end() - v.M, all.end());
    CcmAead mode(&k.enc, family().encrypt, v.M, hex(v.nonce));
    tsrl::test::aead::check(mode, {hex(v.aad), hex(v.plain), cipher, tag});
  }
}

// Decryption is given the published ciphertext, and the tag it computes must equal the published
// one, so each direction is tested by itself on both paths.
TEST_P(Ccm, Rfc3610AndSp80038c) {
  for (const auto& v : kCcm) {
    SCOPED_TRACE(v.name);
    const auto k = keys(hex(v.key));
    const Bytes nonce = hex(v.nonce), aad = hex(v.aad), plain = hex(v.plain),
                expected = hex(v.cipher);
    for (Path path : {kBlockPath, kStreamPath}) {
      Bytes out, back;
      ASSERT_EQ(seal(k.enc, v.M, nonce, aad, plain, out, path), 0);
      EXPECT_EQ(to_hex(out), to_hex(expected));
      const Bytes ct(expected.begin(), expected.end() - v.M);
      ASSERT_EQ(open(k.enc, v.M, nonce, aad, ct, back, path), 0);
      EXPECT_EQ(Bytes(back.begin(), back.end() - v.M), plain);
      EXPECT_EQ(Bytes(back.end() - v.M, back.end()), Bytes(expected.end() - v.M, expected.end()));
    }
  }
}

// SP 800-38C C.4: 65536 bytes of associated data, the six-byte length encoding.
TEST_P(Ccm, Sp80038cC4LongAssociatedData) {
  const auto k = keys(hex(kNistKey));
  Bytes aad(65536);
  for (size_t i = 0; i < aad.size(); ++i) aad[i] = static_cast<unsigned char>(i);
  Bytes out;
  ASSERT_EQ(seal(k.enc, 14, hex("101112131415161718191a1b1c"), aad,
                 hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"), out,
                 kBlockPath),
            0);
  EXPECT_EQ(to_hex(out),
            "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72"
            "b4ac6bec93e8598e7f0dadbcea5b");
}

// The flags byte is 64 * (associated data present) + 8 * (M - 2) / 2 + (L - 1). With M = 8 and L =
// 2 that is 0x18 + 1 = 0x19, and associated data adds 0x40 to make 0x59. setiv has to clear that
// bit again, or the next message would inherit it.
TEST_P(Ccm, FlagsAndTheB0Block) {
  const auto k = keys(hex(kRfcKey));
  CCM128_CONTEXT ctx;
  CRYPTO_ccm128_init(&ctx, 8, 2, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  EXPECT_EQ(ctx.nonce.c[0], 0x19);
  const Bytes nonce = hex(kCcm[0].nonce), aad = hex(kCcm[0].aad);
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 23), 0);
  CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
  EXPECT_EQ(ctx.nonce.c[0], 0x59);
  // Without associated data B0 is encrypted at the start of encryption, without the flag: a
  // message of 0 bytes still has a tag, E(B0) XOR S0.
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 0), 0);
  EXPECT_EQ(ctx.nonce.c[0], 0x19);
  ASSERT_EQ(CRYPTO_ccm128_encrypt(&ctx, nullptr, nullptr, 0), 0);
  unsigned char tag[8];
  ASSERT_EQ(CRYPTO_ccm128_tag(&ctx, tag, 8), 8u);
  // The bytes after the nonce stay zero, which is the message length 0 in b0 and the counter 0 in
  // a0. A counter block carries just L - 1 = 1 in its flags.
  unsigned char b0[16] = {0x19}, a0[16] = {0x01}, mac[16], s0[16];
  std::memcpy(b0 + 1, nonce.data(), 13);
  std::memcpy(a0 + 1, nonce.data(), 13);
  family().encrypt(b0, mac, &k.enc);
  family().encrypt(a0, s0, &k.enc);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tag[i], mac[i] ^ s0[i]);
  // The tag is handed out only for exactly the M given to init; a longer or shorter request
  // returns 0.
  EXPECT_EQ(CRYPTO_ccm128_tag(&ctx, tag, 9), 0u);
  EXPECT_EQ(CRYPTO_ccm128_tag(&ctx, tag, 7), 0u);
}

// The two-byte length form ends at 65279; from 65280 the form is 0xff 0xfe and four bytes.
TEST_P(Ccm, AssociatedDataLengthEncodings) {
  const auto k = keys(hex(kNistKey));
  const auto& f = family();
  const Bytes nonce = hex("10111213141516");
  for (size_t alen : {size_t{65279}, size_t{65280}}) {
    SCOPED_TRACE(alen);
    Bytes aad(alen);
    for (size_t i = 0; i < alen; ++i) aad[i] = static_cast<unsigned char>(i * 31);
    Bytes out;
    ASSERT_EQ(seal(k.enc, 4, nonce, aad, Bytes{}, out, kBlockPath), 0);
    // The CBC-MAC by hand: B0, then the encoded length and the data, zero-padded.
    Bytes blocks(16, 0);
    // 0x40 for associated data, (4 - 2) / 2 = 1 for the tag length and L - 1 = 7 for the 7-byte
    // nonce. The message is empty, so the 8 length bytes stay zero.
    blocks[0] = 0x40 | (1 << 3) | 7;
    std::memcpy(blocks.data() + 1, nonce.data(), 7);
    if (alen < 0xff00) {
      blocks.push_back(static_cast<unsigned char>(alen >> 8));
      blocks.push_back(static_cast<unsigned char>(alen));
    } else {
      // 65280 is encoded as ff fe 00 00 ff 00, whereas 65279 takes just fe ff in the branch above.
      const Bytes enc = {0xff,
                         0xfe,
                         0x00,
                         static_cast<unsigned char>(alen >> 16),
                         static_cast<unsigned char>(alen >> 8),
                         static_cast<unsigned char>(alen)};
      blocks.insert(blocks.end(), enc.begin(), enc.end());
    }
    blocks.insert(blocks.end(), aad.begin(), aad.end());
    // Length prefix and data are padded as one string: 16 + 2 + 65279 = 65297 bytes grow to 65312.
    blocks.resize((blocks.size() + 15) / 16 * 16, 0);
    unsigned char mac[16] = {};
    for (size_t at = 0; at < blocks.size(); at += 16) {
      for (int i = 0; i < 16; ++i) mac[i] ^= blocks[at + i];
      f.encrypt(mac, mac, &k.enc);
    }
    // With no message blocks the MAC is complete after the associated data, and the tag is its
    // first 4 bytes XOR E(A0).
    unsigned char a0[16] = {0x07}, s0[16];
    std::memcpy(a0 + 1, nonce.data(), 7);
    f.encrypt(a0, s0, &k.enc);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], mac[i] ^ s0[i]);
  }
}

// The length given to encrypt or decrypt must be the one announced to setiv, otherwise the driver
// returns -1. Two length bytes hold at most 65535, so an announced 70000 can't match. The real
// vector at the end shows that the context is still usable after these refusals.
TEST_P(Ccm, LengthRules) {
  const auto k = keys(hex(kRfcKey));
  CCM128_CONTEXT ctx;
  CRYPTO_ccm128_init(&ctx, 8, 2, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  const Bytes nonce = hex(kCcm[0].nonce);
  EXPECT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 12, 10), -1);  // shorter than 15 - L
  // L = 2 cannot hold 70000: accepted here, refused by encryption.
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 70000), 0);
  Bytes big(70000, 0), out(70000);
  EXPECT_EQ(CRYPTO_ccm128_encrypt(&ctx, big.data(), out.data(), 70000), -1);
  // A mismatch leaves the flags byte, so setiv alone sets the message up again.
  EXPECT_EQ(ctx.nonce.c[0], 0x19);
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 10), 0);
  EXPECT_EQ(CRYPTO_ccm128_decrypt(&ctx, big.data(), out.data(), 11), -1);
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 23), 0);
  const Bytes aad = hex(kCcm[0].aad), plain = hex(kCcm[0].plain);
  CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
  ASSERT_EQ(CRYPTO_ccm128_encrypt(&ctx, plain.data(), out.data(), plain.size()), 0);
  unsigned char tag[8];
  ASSERT_EQ(CRYPTO_ccm128_tag(&ctx, tag, 8), 8u);
  EXPECT_EQ(to_hex(out.data(), 23) + to_hex(tag, 8), kCcm[0].cipher);
}

TEST_P(Ccm, BlockLimitOfTheKey) {
  const auto k = keys(hex(kRfcKey));
  CCM128_CONTEXT ctx;
  CRYPTO_ccm128_init(&ctx, 8, 2, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  const Bytes nonce = hex(kCcm[0].nonce);
  unsigned char buf[16] = {};
  // 16 bytes add ((16 + 15) >> 3) | 1 = 3 calls, plus one for B0.
  ctx.blocks = (uint64_t{1} << 61) - 4;
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 16), 0);
  EXPECT_EQ(CRYPTO_ccm128_encrypt(&ctx, buf, buf, 16), 0);
  EXPECT_EQ(ctx.blocks, uint64_t{1} << 61);
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 16), 0);
  EXPECT_EQ(CRYPTO_ccm128_encrypt(&ctx, buf, buf, 16), -2);
  // Decryption does not count.
  ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 13, 16), 0);
  const uint64_t before = ctx.blocks;
  EXPECT_EQ(CRYPTO_ccm128_decrypt(&ctx, buf, buf, 16), 0);
  EXPECT_EQ(ctx.blocks, before);
  // Only CRYPTO_ccm128_init resets the count.
  CRYPTO_ccm128_init(&ctx, 8, 2, const_cast<AES_KEY*>(&k.enc), family().encrypt);
  EXPECT_EQ(ctx.blocks, 0u);
}

TEST_P(Ccm, BlockAndStreamDriversAgree) {
  auto rng = seeded_rng("Ccm.BlockAndStreamDriversAgree");
  const auto k = keys(random_bytes(rng, 32));
  // The lengths lie around a block boundary, plus a longer message with a partial end. The
  // associated data varies with them: len % 7 * 5 gives 0, 5, 10, 15 and 10 bytes. An 11-byte
  // nonce means L = 4, which the published-vector helper derives in the same way.
  for (size_t len : {0, 15, 16, 17, 100}) {
    SCOPED_TRACE(len);
    const Bytes nonce = random_bytes(rng, 11), aad = random_bytes(rng, len % 7 * 5),
                in = random_bytes(rng, len);
    Bytes a, b, back;
    ASSERT_EQ(seal(k.enc, 12, nonce, aad, in, a, kBlockPath), 0);
    ASSERT_EQ(seal(k.enc, 12, nonce, aad, in, b, kStreamPath), 0);
    EXPECT_EQ(a, b);
    const Bytes ct(a.begin(), a.end() - 12);
    for (Path path : {kBlockPath, kStreamPath}) {
      ASSERT_EQ(open(k.enc, 12, nonce, aad, ct, back, path), 0);
      EXPECT_EQ(Bytes(back.begin(), back.end() - 12), in);
      EXPECT_EQ(Bytes(back.end() - 12, back.end()), Bytes(a.end() - 12, a.end()));
    }
  }
}

}  // namespace
