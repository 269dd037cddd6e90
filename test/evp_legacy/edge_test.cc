// The records' edge behaviour on the legacy path: partial blocks, bit lengths, keystream
// continuation and counter carry, the controls of the DES, GCM, CCM, XTS, OCB and
// ChaCha20-Poly1305 records, TLS record modes, the key wraps, context copies, and the digest
// controls.
#include <cstring>

#include "internal/md5.h"
#include "internal/sha3.h"
#include "legacy_support.h"
#include "support/wipe_check.h"

namespace {

using namespace tsrl::test::legacy;

// A context on a copy of the record, initialised with key and IV.
struct Live {
  // Members are destroyed in reverse order, so the context goes before the method copy it runs on.
  // Swapping these two would leave the context pointing at a freed method.
  Meth meth;
  Ctx ctx;
};

// An empty iv is passed on as a null pointer, which leaves the IV unset; the AEAD tests rely on
// this to supply it later through a control. The check is EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Live start(const EVP_CIPHER* rec, int enc, const Bytes& key, const Bytes& iv) {
  Live r{dup(rec), new_ctx()};
  EXPECT_EQ(EVP_CipherInit_ex(r.ctx.get(), r.meth.get(), nullptr, key.data(),
                              iv.empty() ? nullptr : iv.data(), enc),
            1);
  return r;
}

// 40 bytes are two whole 16-byte blocks and 8 left over. The call still reports success, so the
// 0xAA filler is what shows that bytes 32 to 39 were not written.
TEST_F(LegacyTest, EcbLeavesAShortTailAlone) {
  Live r = start(EVP_aes_128_ecb(), 1, Bytes(16, 7), {});
  Bytes out(40, 0xAA);
  const Bytes in(40, 1);
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), out.data(), in.data(), 40), 1);
  EXPECT_NE(out[31], 0xAA);
  for (size_t i = 32; i < 40; ++i) EXPECT_EQ(out[i], 0xAA);
  // With less than one block there is nothing to encrypt: the result is 1 and the buffer keeps its
  // filler.
  Bytes small(8, 0xAA);
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), small.data(), in.data(), 8), 1);
  EXPECT_EQ(small, Bytes(8, 0xAA));
}

// With the bit-length flag CFB1 takes the length in bits; DES-CFB1 always counts bytes.
TEST_F(LegacyTest, Cfb1CountsBitsWhenTheContextSaysSo) {
  const struct {
    const EVP_CIPHER* (*getter)();
    bool honours_bits;
  } rows[] = {{EVP_aes_128_cfb1, true}, {EVP_des_ede3_cfb1, true}, {EVP_des_cfb1, false}};
  for (const auto& row : rows) {
    const EVP_CIPHER* rec = row.getter();
    SCOPED_TRACE(EVP_CIPHER_get_nid(rec));
    const Bytes key(static_cast<size_t>(EVP_CIPHER_get_key_length(rec)), 0x5c);
    const Bytes iv(static_cast<size_t>(EVP_CIPHER_get_iv_length(rec)), 0x11);
    const Bytes in = {0xff, 0xff, 0xff};
    Live bytes = start(rec, 1, key, iv);
    Bytes whole(3, 0);
    // The reference run is 3 bytes, or 24 bits. In CFB1 a ciphertext bit depends on earlier bits
    // but not on later ones, so a shorter run must agree with its first bits.
    ASSERT_EQ(EVP_Cipher(bytes.ctx.get(), whole.data(), in.data(), 3), 1);
    Live bits = start(rec, 1, key, iv);
    EVP_CIPHER_CTX_set_flags(bits.ctx.get(), EVP_CIPH_FLAG_LENGTH_BITS);
    Bytes three(3, 0);
    // The same number 3 now means three bits where the flag is honoured and three bytes where it
    // is not.
    ASSERT_EQ(EVP_Cipher(bits.ctx.get(), three.data(), in.data(), 3), 1);
    if (row.honours_bits) {
      // Three bits written: the top three of byte 0; the rest untouched.
      EXPECT_EQ(three[0] & 0xe0, whole[0] & 0xe0);
      // The buffer started as zero, so the five low bits and byte 1 show that nothing was written
      // past the third bit.
      EXPECT_EQ(three[0] & 0x1f, 0);
      EXPECT_EQ(three[1], 0);
    } else {
      // DES-CFB1 ignores the flag, so all 24 bits come out as in the reference run.
      EXPECT_EQ(three, whole);
    }
  }
}

TEST_F(LegacyTest, ChaCha20ContinuesTheKeystreamAndCarriesTheCounter) {
  const Bytes key(32, 0x42);
  Bytes iv(16, 0x07);
  // Zero input makes the output the raw keystream, so the comparisons below are of keystream
  // blocks.
  const Bytes in(300, 0);
  Live one = start(EVP_chacha20(), 1, key, iv);
  Bytes whole(300);
  ASSERT_EQ(EVP_Cipher(one.ctx.get(), whole.data(), in.data(), 300), 1);
  Live split = start(EVP_chacha20(), 1, key, iv);
  Bytes parts(300);
  size_t pos = 0;
  // The pieces add up to 300 and end at 10, 70, 100, 164, 165 and 300. Some cross a 64-byte block
  // boundary, while 70 to 100 and 164 to 165 start and end inside one block, so unused keystream
  // must survive from call to call.
  for (size_t n : {10u, 60u, 30u, 64u, 1u, 135u}) {
    ASSERT_EQ(EVP_Cipher(split.ctx.get(), parts.data() + pos, in.data() + pos, n), 1);
    pos += n;
  }
  EXPECT_EQ(hexs(parts), hexs(whole));
  // Counter word 0 at 0xffffffff: the next block has word 0 = 0 and word 1 one higher.
  Bytes wrap = iv;
  // The first four IV bytes are counter word 0, the block counter; the other twelve keep their
  // value of 0x07.
  std::memset(wrap.data(), 0xff, 4);
  Live w = start(EVP_chacha20(), 1, key, wrap);
  Bytes two(128);
  ASSERT_EQ(EVP_Cipher(w.ctx.get(), two.data(), in.data(), 128), 1);
  Bytes next = iv;
  std::memset(next.data(), 0, 4);
  // Words are little-endian, so adding one to byte 4 takes word 1 from 0x07070707 to 0x07070708,
  // which is the carry expected out of word 0.
  next[4] = static_cast<unsigned char>(next[4] + 1);
  Live n = start(EVP_chacha20(), 1, key, next);
  Bytes second(64);
  ASSERT_EQ(EVP_Cipher(n.ctx.get(), second.data(), in.data(), 64), 1);
  // Block two of the wrapping run must equal block one of a run that starts at the carried
  // counter.
  EXPECT_EQ(hexs(Bytes(two.begin() + 64, two.end())), hexs(second));
}

// Both keys describe encrypt with k1, decrypt with k2, encrypt with k1. The 16-byte key leaves the
// last step implied and the 24-byte key spells it out.
TEST_F(LegacyTest, TwoKeyTripleDesIsThreeKeyWithTheFirstKeyLast) {
  const Bytes k1 = hex("0123456789abcdef"), k2 = hex("fedcba9876543210");
  Bytes k2key = k1;
  k2key.insert(k2key.end(), k2.begin(), k2.end());
  Bytes k3key = k2key;
  k3key.insert(k3key.end(), k1.begin(), k1.end());
  const Bytes in = hex("00112233445566778899aabbccddeeff");
  Live a = start(EVP_des_ede(), 1, k2key, {});
  Live b = start(EVP_des_ede3(), 1, k3key, {});
  Bytes x(16), y(16);
  ASSERT_EQ(EVP_Cipher(a.ctx.get(), x.data(), in.data(), 16), 1);
  ASSERT_EQ(EVP_Cipher(b.ctx.get(), y.data(), in.data(), 16), 1);
  EXPECT_EQ(hexs(x), hexs(y));
}

// A DES key byte uses its lowest bit for parity, so that the number of set bits is odd: 0x01
// passes with one bit, 0x03 fails with two.
bool odd_parity(unsigned char b) { return __builtin_popcount(b) % 2 == 1; }

TEST_F(LegacyTest, RandomDesKeysHaveOddParity) {
  for (auto getter : {EVP_des_cbc, EVP_des_ede_cbc, EVP_des_ede3_cbc}) {
    const EVP_CIPHER* rec = getter();
    Live r{dup(rec), new_ctx()};
    // The cipher is set without a key, since the random key request needs to know which cipher it
    // is for.
    ASSERT_EQ(EVP_CipherInit_ex(r.ctx.get(), r.meth.get(), nullptr, nullptr, nullptr, 1), 1);
    const auto n = static_cast<size_t>(EVP_CIPHER_get_key_length(rec));
    // 0xEE has six bits set, which is even parity, so a key byte left unwritten would fail the
    // first loop. The buffer is longer than the longest key, 24 bytes, so that the second loop can
    // catch an overrun.
    Bytes key(32, 0xEE);
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(r.ctx.get(), key.data()), 1);
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(odd_parity(key[i])) << i;
    for (size_t i = n; i < key.size(); ++i) EXPECT_EQ(key[i], 0xEE) << "only the key length";
  }
}

TEST_F(LegacyTest, NullCipherCopiesItsInput) {
  Live r = start(EVP_null_cipher(), 1, {}, {});
  const Bytes in = {1, 2, 3, 4, 5};
  Bytes out(5);
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), out.data(), in.data(), 5), 1);
  EXPECT_EQ(out, in);
  Bytes same = in;
  // Input and output may be the same buffer.
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), same.data(), same.data(), 5), 1);
  EXPECT_EQ(same, in);
}

// The result is handed back as it is because it is not just success or failure: the TLS AAD
// control, for one, returns the tag length.
int ctrl(EVP_CIPHER_CTX* c, int type, int arg, void* ptr) {
  return EVP_CIPHER_CTX_ctrl(c, type, arg, ptr);
}

TEST_F(LegacyTest, GcmControlsAndIvGeneration) {
  const Bytes key(16, 0x01);
  // No IV is given here; the fixed-IV controls below provide it.
  Live r = start(EVP_aes_128_gcm(), 1, key, {});
  EVP_CIPHER_CTX* c = r.ctx.get();
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 0, nullptr), 0);
  // A 4-byte fixed part leaves 8 random bytes; a 5-byte one leaves too few.
  unsigned char fixed[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_IV_FIXED, 5, fixed), 0);
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_IV_FIXED, 4, fixed), 1);
  // The whole IV given: the counter part ends in FF FF and carries.
  const Bytes whole = hex("0102030400000000000000ff");
  Bytes ivbuf = whole;
  ivbuf[10] = 0xff;
  // A length of -1 means that the buffer holds the complete 12-byte IV, so no random part is drawn
  // and the generated values can be predicted.
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_IV_FIXED, -1, ivbuf.data()), 1);
  unsigned char got[8];
  // The control hands out the last 8 bytes of the current IV and then steps the counter. The first
  // call therefore gives 0xffff and the second 0x10000, with the carry passing through two bytes.
  EXPECT_EQ(ctrl(c, EVP_CTRL_GCM_IV_GEN, 8, got), 1);
  EXPECT_EQ(hexs(Bytes(got, got + 8)), "000000000000ffff");
  EXPECT_EQ(ctrl(c, EVP_CTRL_GCM_IV_GEN, 8, got), 1);
  EXPECT_EQ(hexs(Bytes(got, got + 8)), "0000000000010000");
  // A TLS AAD whose length field cannot hold the explicit IV.
  Bytes aad = hex("00000000000000011603030007");
  // The 13 bytes are an 8-byte sequence number, the type, a 2-byte version and a 2-byte length.
  // The length here is 7, one less than the 8-byte explicit IV.
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 0);
  // A TLS record of 24 bytes: an empty payload, explicit IV and tag.
  aad = hex("00000000000000011603030008");
  // When encrypting, the length field covers the explicit IV and payload, here 8 + 0. The result
  // is the 16 bytes of tag the caller must leave room for.
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
  Bytes rec(24, 0);
  // The record is 8 bytes of explicit IV, no payload and 16 of tag, and encrypting returns that
  // whole length, 24.
  EXPECT_EQ(EVP_Cipher(c, rec.data(), rec.data(), 24), 24);
  // Input and output must be one buffer.
  EXPECT_EQ(ctrl(c, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
  Bytes other(24);
  // The refused call must leave rec as it was, because the decryption below uses it.
  EXPECT_EQ(EVP_Cipher(c, other.data(), rec.data(), 24), -1);
  // The record decrypts on a decrypting context with the same fixed part.
  Live d = start(EVP_aes_128_gcm(), 0, key, {});
  // The receiver needs just the 4 fixed bytes; the other 8 bytes of the IV travel at the front of
  // the record.
  EXPECT_EQ(
      ctrl(d.ctx.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 4, const_cast<unsigned char*>(whole.data())),
      1);
  // When decrypting, the length field also counts the tag: 0x18 is 24, and 24 - 8 - 16 leaves an
  // empty payload.
  Bytes daad = hex("00000000000000011603030018");
  EXPECT_EQ(ctrl(d.ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
  Bytes copy = rec;
  // Decryption returns the payload length, so 0 is success here and -1 is failure.
  EXPECT_EQ(EVP_Cipher(d.ctx.get(), copy.data(), copy.data(), 24), 0);
  // A changed tag fails.
  copy = rec;
  copy[23] ^= 1;
  // The AAD is set before each record call, including this retry of the same record.
  EXPECT_EQ(ctrl(d.ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
  EXPECT_EQ(EVP_Cipher(d.ctx.get(), copy.data(), copy.data(), 24), -1);
}

TEST_F(LegacyTest, GcmDecryptionNeedsTheRightTag) {
  const Bytes key(16, 0x33), iv(12, 0x44), plain(20, 0x55);
  Live e = start(EVP_aes_128_gcm(), 1, key, iv);
  Bytes ct(20);
  int n = 0;
  ASSERT_EQ(EVP_CipherUpdate(e.ctx.get(), ct.data(), &n, plain.data(), 20), 1);
  ASSERT_EQ(EVP_CipherFinal_ex(e.ctx.get(), ct.data() + n, &n), 1);
  Bytes tag(16);
  ASSERT_EQ(ctrl(e.ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()), 1);
  Bytes bad = tag;
  bad[3] ^= 0x80;
  // The three cases are no tag at all, a tag with one bit changed, and the right tag.
  const Bytes* const tries[] = {nullptr, &bad, &tag};
  for (const Bytes* expected : tries) {
    Live d = start(EVP_aes_128_gcm(), 0, key, iv);
    Bytes out(20);
    ASSERT_EQ(EVP_CipherUpdate(d.ctx.get(), out.data(), &n, ct.data(), 20), 1);
    if (expected != nullptr) {
      ASSERT_EQ(ctrl(d.ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16,
                     const_cast<unsigned char*>(expected->data())),
                1);
    }
    // A call with null input and output is the final step, where the tag is compared. It yields no
    // bytes, so success is 0.
    EXPECT_EQ(EVP_Cipher(d.ctx.get(), nullptr, nullptr, 0), expected == &tag ? 0 : -1);
    // The plaintext is already out before the tag is checked, even in the failing cases. A caller
    // must not use it until the final step succeeds.
    EXPECT_EQ(out, plain);
  }
}

// A long IV lives in its own buffer; copying the context mid-message copies it, and both
// contexts finish with the same tag.
TEST_F(LegacyTest, GcmContextCopiesOwnTheirState) {
  const Bytes key(16, 0x21), iv(20, 0x22), aad(7, 0x23), plain(33, 0x24);
  Meth m = dup(EVP_aes_128_gcm());
  Ctx c = new_ctx();
  // The order matters: first the cipher, then the IV length, then key and IV, so that all 20 IV
  // bytes are read.
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), m.get(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 20, nullptr), 1);
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), iv.data()), 1);
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(c.get(), nullptr, &n, aad.data(), 7), 1);
  // The copy is taken after the AAD and before the data, so it has to carry a half-finished GHASH
  // state as well as the IV.
  Ctx copy(EVP_CIPHER_CTX_dup(c.get()));
  ASSERT_NE(copy, nullptr);
  Bytes t1(16), t2(16), o1(33), o2(33);
  // The original moves on before the copy is used; shared counter state would make o2 differ from
  // o1.
  ASSERT_EQ(EVP_EncryptUpdate(c.get(), o1.data(), &n, plain.data(), 33), 1);
  c.reset();  // the copy must not depend on the original
  ASSERT_EQ(EVP_EncryptUpdate(copy.get(), o2.data(), &n, plain.data(), 33), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(copy.get(), o2.data(), &n), 1);
  ASSERT_EQ(ctrl(copy.get(), EVP_CTRL_AEAD_GET_TAG, 16, t2.data()), 1);
  EXPECT_EQ(o1, o2);
  // Same again on the provider cipher: the tags agree.
  Ctx p = new_ctx();
  // The record is used directly instead of through a duplicate, which makes this run an
  // independent reference for the tag.
  ASSERT_EQ(EVP_EncryptInit_ex(p.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(ctrl(p.get(), EVP_CTRL_AEAD_SET_IVLEN, 20, nullptr), 1);
  ASSERT_EQ(EVP_EncryptInit_ex(p.get(), nullptr, nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_EncryptUpdate(p.get(), nullptr, &n, aad.data(), 7), 1);
  ASSERT_EQ(EVP_EncryptUpdate(p.get(), o1.data(), &n, plain.data(), 33), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(p.get(), o1.data(), &n), 1);
  ASSERT_EQ(ctrl(p.get(), EVP_CTRL_AEAD_GET_TAG, 16, t1.data()), 1);
  EXPECT_EQ(hexs(t1), hexs(t2));
}

TEST_F(LegacyTest, CcmControls) {
  Meth m = dup(EVP_aes_128_ccm());
  Ctx c = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex(c.get(), m.get(), nullptr, nullptr, nullptr), 1);
  // CCM splits 15 bytes between the nonce and the length field L, so a 12-byte nonce gives L = 3.
  // L must be from 2 to 8, which allows nonces of 7 to 13 bytes.
  EXPECT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr), 1);
  int ivlen = 0;
  EXPECT_EQ(ctrl(c.get(), EVP_CTRL_GET_IVLEN, 0, &ivlen), 1);
  EXPECT_EQ(ivlen, 12);
  EXPECT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 6, nullptr), 0) << "L = 9";
  EXPECT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 14, nullptr), 0) << "L = 1";
  // This sets the shortest nonce, L = 8, and matches the 7-byte nonce used for the key set-up
  // below.
  EXPECT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 7, nullptr), 1);
  // A CCM tag has an even length from 4 to 16: 5 is odd, 2 is too short and 18 too long.
  for (int bad : {5, 2, 18}) EXPECT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, bad, nullptr), 0);
  const Bytes key(16, 9), nonce(7, 8);
  ASSERT_EQ(EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()), 1);
  Bytes out(16);
  int n = 0;
  const Bytes in(16, 1);
  // Decrypting without the expected tag, and AAD before the message length, fail.
  EXPECT_EQ(EVP_Cipher(c.get(), out.data(), in.data(), 16), -1);
  EXPECT_EQ(EVP_Cipher(c.get(), nullptr, in.data(), 4), -1);
  // Empty AAD needs no message length first; the 0 here is the number of bytes taken, not an
  // error.
  EXPECT_EQ(EVP_Cipher(c.get(), nullptr, in.data(), 0), 0);
  (void)n;
}

TEST_F(LegacyTest, XtsRefusesEqualHalvesWhenEncryptingAndBoundsTheDataUnit) {
  // The 32-byte key is two 16-byte AES keys, one for the data and one for the tweak, and here they
  // are equal.
  const Bytes same(32, 0x5a), iv(16, 0);
  Meth m = dup(EVP_aes_128_xts());
  Ctx e = new_ctx();
  ERR_clear_error();
  EXPECT_EQ(EVP_EncryptInit_ex(e.get(), m.get(), nullptr, same.data(), iv.data()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_XTS_DUPLICATED_KEYS);
  ERR_clear_error();
  Ctx d = new_ctx();
  // Decryption accepts the same key, so data already encrypted under equal halves can still be
  // read.
  EXPECT_EQ(EVP_DecryptInit_ex(d.get(), m.get(), nullptr, same.data(), iv.data()), 1);
  Bytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), m.get(), nullptr, key.data(), iv.data()), 1);
  Bytes buf((size_t{1} << 24) + 1);
  // XTS needs at least one full 16-byte block, so 15 bytes are refused.
  EXPECT_EQ(EVP_Cipher(e.get(), buf.data(), buf.data(), 15), 0);
  // The limit is 2^20 blocks of 16 bytes, or 2^24 bytes. Exactly that much passes and one byte
  // more fails, which is why the buffer has one extra byte.
  EXPECT_EQ(EVP_Cipher(e.get(), buf.data(), buf.data(), size_t{1} << 24), 1);
  EXPECT_EQ(EVP_Cipher(e.get(), buf.data(), buf.data(), (size_t{1} << 24) + 1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_XTS_DATA_UNIT_IS_TOO_LARGE);
  ERR_clear_error();
}

TEST_F(LegacyTest, OcbBuffersPartialBlocks) {
  const Bytes key(16, 3), iv(12, 4), in(20, 5);
  Live r = start(EVP_aes_128_ocb(), 1, key, iv);
  Bytes out(32);
  // Ten bytes do not fill a block, so they are held back and the count is 0. The next ten make 20:
  // one block of 16 comes out and 4 bytes stay until the final call with null input.
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), out.data(), in.data(), 10), 0);
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), out.data(), in.data() + 10, 10), 16);
  EXPECT_EQ(EVP_Cipher(r.ctx.get(), out.data() + 16, nullptr, 0), 4);
}

TEST_F(LegacyTest, AesKeyWrapSizes) {
  const Bytes kek(16, 1);
  const struct {
    const EVP_CIPHER* (*getter)();
    int enc;
    size_t in;
    int want;
  } rows[] = {{EVP_aes_128_wrap, 1, 16, 24},     {EVP_aes_128_wrap, 1, 17, -1},
              {EVP_aes_128_wrap_pad, 1, 17, 32}, {EVP_aes_128_wrap, 0, 24, 16},
              {EVP_aes_128_wrap, 0, 20, -1},     {EVP_aes_128_wrap, 1, 0, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    Meth m = dup(row.getter());
    Ctx c = new_ctx();
    // Wrap ciphers need the context's consent.
    EXPECT_EQ(EVP_CipherInit_ex(c.get(), m.get(), nullptr, kek.data(), nullptr, row.enc), 0);
    ERR_clear_error();
    EVP_CIPHER_CTX_set_flags(c.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    ASSERT_EQ(EVP_CipherInit_ex(c.get(), m.get(), nullptr, kek.data(), nullptr, row.enc), 1);
    // The spare byte keeps the input pointer non-null when the row's length is 0; a null input
    // could be taken for a final call.
    const Bytes in(row.in + 1, 0x77);
    // With a null output the call reports the size it would need and writes nothing.
    EXPECT_EQ(EVP_Cipher(c.get(), nullptr, in.data(), row.in), row.want) << "size query";
  }
}

TEST_F(LegacyTest, TripleDesKeyWrapRoundTripsInPlaceAndDetectsChanges) {
  Bytes kek(24);
  for (size_t i = 0; i < 24; ++i) kek[i] = static_cast<unsigned char>(0x10 + i);
  const Bytes key = hex("8a3f7c21d45e9b06f1c2a3b4c5d6e7f80112233445566778");
  Meth m = dup(EVP_des3_wrap());
  Ctx w = new_ctx();
  EVP_CIPHER_CTX_set_flags(w.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  ASSERT_EQ(EVP_EncryptInit_ex(w.get(), m.get(), nullptr, kek.data(), nullptr), 1);
  // The wrapped form is 16 bytes longer than the key, 8 for an IV and 8 for a checksum, so the
  // shared buffer is sized for the output, 24 + 16 = 40.
  Bytes buf(40, 0);
  std::memcpy(buf.data(), key.data(), 24);
  EXPECT_EQ(EVP_Cipher(w.get(), buf.data(), buf.data(), 24), 40);
  int n = 0;
  // The output pointer is one past the end of the buffer, so a final step that wrote anything
  // would overrun it.
  EXPECT_EQ(EVP_EncryptFinal_ex(w.get(), buf.data() + 40, &n), 1);
  EXPECT_EQ(n, 0) << "the final step writes nothing";
  Ctx u = new_ctx();
  EVP_CIPHER_CTX_set_flags(u.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  ASSERT_EQ(EVP_DecryptInit_ex(u.get(), m.get(), nullptr, kek.data(), nullptr), 1);
  Bytes in_place = buf;
  EXPECT_EQ(EVP_Cipher(u.get(), in_place.data(), in_place.data(), 40), 24);
  EXPECT_EQ(hexs(Bytes(in_place.begin(), in_place.begin() + 24)), hexs(key));
  Bytes bad = buf;
  bad[20] ^= 1;
  // The 0xCC filler makes the zeros below proof that the failed unwrap cleared the key area, not
  // that it was left unwritten.
  Bytes out(40, 0xCC);
  EXPECT_EQ(EVP_Cipher(u.get(), out.data(), bad.data(), 40), -1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 24), Bytes(24, 0)) << "wiped";
  // 12 is not a multiple of the 8-byte DES block.
  EXPECT_EQ(EVP_Cipher(u.get(), out.data(), bad.data(), 12), -1);
}

// The record's state (the key, the Poly1305 state) is its own allocation, which the front end
// neither sizes nor wipes: the record's clean-up must wipe it before the context frees it.
TEST_F(LegacyTest, ChaCha20Poly1305StateIsWipedWithTheContext) {
  Meth m = dup(EVP_chacha20_poly1305());
  Ctx c = new_ctx();
  // The temporary key and nonce live until the end of the full expression, so their pointers stay
  // valid for the whole call.
  ASSERT_EQ(
      EVP_EncryptInit_ex(c.get(), m.get(), nullptr, Bytes(32, 0x61).data(), Bytes(12, 0x07).data()),
      1);
  const Bytes in(50, 0x62);
  Bytes out(50);
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(c.get(), out.data(), &n, in.data(), 50), 1);
  tsrl::test::WipeCheck wipes;
  // The state's address has to be taken while the context is alive, and the check has to come
  // after the reset that frees it.
  ASSERT_TRUE(wipes.mark(EVP_CIPHER_CTX_get_cipher_data(c.get())));
  c.reset();
  EXPECT_TRUE(wipes.verify());
}

TEST_F(LegacyTest, ChaCha20Poly1305NonceLayoutTlsRecordAndCopy) {
  const Bytes key(32, 0x61);
  // An 8-byte nonce fills counter words 2 and 3, leaving word 1 zero: the same keystream as
  // a 12-byte nonce with four leading zero bytes.
  Meth m = dup(EVP_chacha20_poly1305());
  // Each call uses a fresh context and sets the nonce length before the nonce, so the two results
  // differ in nothing but the nonce form.
  auto seal = [&](int ivlen, const Bytes& iv) {
    Ctx c = new_ctx();
    EXPECT_EQ(EVP_EncryptInit_ex(c.get(), m.get(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, ivlen, nullptr), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), iv.data()), 1);
    const Bytes in(50, 0x62);
    Bytes out(50);
    int n = 0;
    EXPECT_EQ(EVP_EncryptUpdate(c.get(), out.data(), &n, in.data(), 50), 1);
    return out;
  };
  const Bytes n8 = hex("0102030405060708");
  EXPECT_EQ(hexs(seal(8, n8)), hexs(seal(12, hex("000000000102030405060708"))));

  // A TLS record of 16 bytes (empty payload) is just the tag; it opens on a decrypting context.
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), m.get(), nullptr, key.data(), nullptr), 1);
  Bytes fixed(12, 0x0f);
  // For TLS the nonce is the 12 fixed bytes with the sequence number XORed into the last 8.
  // Sequence number 5 turns the last byte from 0x0f into 0x0a. Nothing of the nonce is carried in
  // the record.
  ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 12, fixed.data()), 1);
  Bytes aad = hex("00000000000000051703030000");
  ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
  Bytes rec(16, 0);
  EXPECT_EQ(EVP_Cipher(e.get(), rec.data(), rec.data(), 16), 16);
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), m.get(), nullptr, key.data(), nullptr), 1);
  ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 12, fixed.data()), 1);
  // The length field counts the tag when decrypting, so it is 0x10 here against 0 on the
  // encrypting side.
  Bytes daad = hex("00000000000000051703030010");
  ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
  Bytes open = rec;
  // This cipher returns the whole record length when opening, 16 even for an empty payload, where
  // the GCM record returns the payload length.
  EXPECT_EQ(EVP_Cipher(d.get(), open.data(), open.data(), 16), 16);
  // A record with a payload: the tag is checked and a bad one zeroes the payload.
  aad = hex("00000000000000061703030005");
  ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
  Bytes rec2 = {'h', 'e', 'l', 'l', 'o'};
  // The 5 payload bytes are followed by room for the 16-byte tag, 21 in all, or 0x15 in the
  // decrypting AAD.
  rec2.resize(21, 0);
  EXPECT_EQ(EVP_Cipher(e.get(), rec2.data(), rec2.data(), 21), 21);
  daad = hex("00000000000000061703030015");
  ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
  Bytes bad = rec2;
  bad[20] ^= 1;
  EXPECT_EQ(EVP_Cipher(d.get(), bad.data(), bad.data(), 21), -1);
  EXPECT_EQ(Bytes(bad.begin(), bad.begin() + 5), Bytes(5, 0));
  // Setting the AAD again restores the nonce for sequence number 6, so the untouched record still
  // opens after the failed attempt.
  ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
  EXPECT_EQ(EVP_Cipher(d.get(), rec2.data(), rec2.data(), 21), 21);
  EXPECT_EQ(std::string(rec2.begin(), rec2.begin() + 5), "hello");

  // A copied context owns its state: both finish with the same tag.
  Ctx c = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), m.get(), nullptr, key.data(),
                               hex("000102030405060708090a0b").data()),
            1);
  int n = 0;
  const Bytes part(10, 1);
  Bytes o(10);
  ASSERT_EQ(EVP_EncryptUpdate(c.get(), nullptr, &n, part.data(), 10), 1);
  // At this point the AAD has been absorbed but no data encrypted, so the copy must include the
  // running Poly1305 state.
  Ctx c2(EVP_CIPHER_CTX_dup(c.get()));
  ASSERT_NE(c2, nullptr);
  Bytes t1(16), t2(16);
  for (EVP_CIPHER_CTX* x : {c.get(), c2.get()}) {
    ASSERT_EQ(EVP_EncryptUpdate(x, o.data(), &n, part.data(), 10), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(x, o.data(), &n), 1);
  }
  ASSERT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, 16, t1.data()), 1);
  ASSERT_EQ(ctrl(c2.get(), EVP_CTRL_AEAD_GET_TAG, 16, t2.data()), 1);
  EXPECT_EQ(t1, t2);
}

// A digest copy with a state size runs the record's own operations and controls.
MdCtx md_start(MdMeth& m, const EVP_MD* rec, int state_size) {
  m.reset(EVP_MD_meth_dup(rec));
  // The null digest's record has its one-pointer state already.
  if (EVP_MD_meth_get_app_datasize(m.get()) == 0) {
    // The context allocates its state by this size, so it has to be set before the digest is
    // initialised.
    EXPECT_EQ(EVP_MD_meth_set_app_datasize(m.get(), state_size), 1);
  }
  EXPECT_EQ(EVP_MD_meth_get_app_datasize(m.get()), state_size);
  MdCtx c(EVP_MD_CTX_new());
  EXPECT_EQ(EVP_DigestInit_ex(c.get(), m.get(), nullptr), 1);
  return c;
}

TEST_F(LegacyTest, DigestControls) {
  MdMeth m;
  MdCtx shake = md_start(m, EVP_shake128(), sizeof(KECCAK1600_CTX));
  EXPECT_EQ(EVP_DigestUpdate(shake.get(), "abc", 3), 1);
  // The output length has to be set before the final call. 100 bytes in a 120-byte buffer leave
  // filler that shows where writing stopped.
  EXPECT_EQ(EVP_MD_CTX_ctrl(shake.get(), EVP_MD_CTRL_XOF_LEN, 100, nullptr), 1);
  Bytes out(120, 0xEE);
  unsigned int n = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(shake.get(), out.data(), &n), 1);
  // A longer SHAKE output extends a shorter one, so the first 16 bytes are the same whatever
  // length is asked for.
  EXPECT_EQ(hexs(Bytes(out.begin(), out.begin() + 16)), "5881092dd818bf5cf8a3ddb793fbcba7");
  EXPECT_NE(out[99], 0xEE);
  EXPECT_EQ(out[100], 0xEE);
  // The record's control itself refuses a null context and other commands.
  auto shake_ctrl = EVP_MD_meth_get_ctrl(EVP_shake128());
  ASSERT_NE(shake_ctrl, nullptr);
  EXPECT_EQ(shake_ctrl(nullptr, EVP_MD_CTRL_XOF_LEN, 10, nullptr), 0);

  MdMeth m2;
  MdCtx ms = md_start(m2, EVP_md5_sha1(), sizeof(MD5_SHA1_CTX));
  unsigned char secret[48] = {};
  auto ms_ctrl = EVP_MD_meth_get_ctrl(EVP_md5_sha1());
  // The master secret must be exactly 48 bytes, so 47 gives 0. A command the control does not know
  // gives -2, which keeps "not supported" apart from "failed".
  EXPECT_EQ(ms_ctrl(ms.get(), EVP_CTRL_SSL3_MASTER_SECRET, 47, secret), 0);
  EXPECT_EQ(ms_ctrl(ms.get(), 30, 48, secret), -2);
  EXPECT_EQ(ms_ctrl(ms.get(), EVP_CTRL_SSL3_MASTER_SECRET, 48, secret), 1);
  auto sha1_ctrl = EVP_MD_meth_get_ctrl(EVP_sha1());
  // The command is looked at before the context, so an unknown one gives -2 even when the context
  // is null.
  EXPECT_EQ(sha1_ctrl(nullptr, 30, 48, secret), -2);

  MdMeth m3;
  // The size passed must equal the pointer-sized state the record already has, or the size check
  // in md_start fails.
  MdCtx null = md_start(m3, EVP_null_digest(), static_cast<int>(sizeof(void*)));
  EXPECT_EQ(EVP_DigestUpdate(null.get(), "x", 1), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(null.get(), out.data(), &n), 1);
  EXPECT_EQ(n, 0u);
}

}  // namespace
