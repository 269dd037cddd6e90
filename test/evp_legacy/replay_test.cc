// The records' own operations, run through copies of the static records, against the provider
// ciphers and digests the front end fetches for the same records, and against published
// vectors where no provider counterpart exists.
#include <cstring>
#include <functional>

#include "internal/blake2.h"
#include "internal/md2.h"
#include "internal/md4.h"
#include "internal/md5.h"
#include "internal/sha.h"
#include "internal/sha3.h"
#include "internal/sm3.h"
#include "internal/whrlpool.h"
#include "legacy_support.h"
#include "tessrel/mdc2.h"
#include "tessrel/objects.h"
#include "tessrel/provider.h"
#include "tessrel/ripemd.h"

namespace {

using namespace tsrl::test::legacy;

// The plain-mode records, each with its provider counterpart.
const EVP_CIPHER* (*const kPlain[])() = {
    EVP_aes_128_ecb,
    EVP_aes_128_cbc,
    EVP_aes_128_ofb,
    EVP_aes_128_cfb,
    EVP_aes_128_cfb1,
    EVP_aes_128_cfb8,
    EVP_aes_128_ctr,
    EVP_aes_192_ecb,
    EVP_aes_192_cbc,
    EVP_aes_192_ofb,
    EVP_aes_192_cfb,
    EVP_aes_192_cfb1,
    EVP_aes_192_cfb8,
    EVP_aes_192_ctr,
    EVP_aes_256_ecb,
    EVP_aes_256_cbc,
    EVP_aes_256_ofb,
    EVP_aes_256_cfb,
    EVP_aes_256_cfb1,
    EVP_aes_256_cfb8,
    EVP_aes_256_ctr,
    EVP_sm4_ecb,
    EVP_sm4_cbc,
    EVP_sm4_ofb,
    EVP_sm4_cfb,
    EVP_sm4_ctr,
    EVP_des_ecb,
    EVP_des_cbc,
    EVP_des_cfb,
    EVP_des_ofb,
    EVP_des_cfb1,
    EVP_des_cfb8,
    EVP_des_ede,
    EVP_des_ede_cbc,
    EVP_des_ede_cfb,
    EVP_des_ede_ofb,
    EVP_des_ede3,
    EVP_des_ede3_cbc,
    EVP_des_ede3_cfb,
    EVP_des_ede3_ofb,
    EVP_des_ede3_cfb1,
    EVP_des_ede3_cfb8,
    EVP_desx_cbc,
    EVP_chacha20,
    EVP_camellia_128_ecb,
    EVP_aria_128_ecb,
    EVP_camellia_128_cbc,
    EVP_aria_128_cbc,
    EVP_camellia_128_ofb,
    EVP_aria_128_ofb,
    EVP_camellia_128_cfb,
    EVP_aria_128_cfb,
    EVP_camellia_128_cfb1,
    EVP_aria_128_cfb1,
    EVP_camellia_128_cfb8,
    EVP_aria_128_cfb8,
    EVP_camellia_128_ctr,
    EVP_aria_128_ctr,
    EVP_camellia_192_ecb,
    EVP_aria_192_ecb,
    EVP_camellia_192_cbc,
    EVP_aria_192_cbc,
    EVP_camellia_192_ofb,
    EVP_aria_192_ofb,
    EVP_camellia_192_cfb,
    EVP_aria_192_cfb,
    EVP_camellia_192_cfb1,
    EVP_aria_192_cfb1,
    EVP_camellia_192_cfb8,
    EVP_aria_192_cfb8,
    EVP_camellia_192_ctr,
    EVP_aria_192_ctr,
    EVP_camellia_256_ecb,
    EVP_aria_256_ecb,
    EVP_camellia_256_cbc,
    EVP_aria_256_cbc,
    EVP_camellia_256_ofb,
    EVP_aria_256_ofb,
    EVP_camellia_256_cfb,
    EVP_aria_256_cfb,
    EVP_camellia_256_cfb1,
    EVP_aria_256_cfb1,
    EVP_camellia_256_cfb8,
    EVP_aria_256_cfb8,
    EVP_camellia_256_ctr,
    EVP_aria_256_ctr,
    EVP_seed_ecb,
    EVP_seed_cbc,
    EVP_seed_cfb,
    EVP_seed_ofb,
    EVP_bf_ecb,
    EVP_bf_cbc,
    EVP_bf_cfb,
    EVP_bf_ofb,
    EVP_cast5_ecb,
    EVP_cast5_cbc,
    EVP_cast5_cfb,
    EVP_cast5_ofb,
    EVP_idea_ecb,
    EVP_idea_cbc,
    EVP_idea_cfb,
    EVP_idea_ofb,
    EVP_rc2_ecb,
    EVP_rc2_cbc,
    EVP_rc2_cfb,
    EVP_rc2_ofb,
    EVP_rc5_ecb,
    EVP_rc5_cbc,
    EVP_rc5_cfb,
    EVP_rc5_ofb,
    EVP_rc2_40_cbc,
    EVP_rc2_64_cbc,
    EVP_rc4,
    EVP_rc4_40,
};

// The legacy path (a copy of the record) and the provider path (the record itself, which the
// front end replaces) agree on random keys, IVs, lengths and update splits, both ways.
TEST_F(LegacyTest, PlainRecordsAgreeWithTheProviderCiphers) {
  // Single DES, DES-X, SEED, Blowfish, CAST5, IDEA, RC2, RC4 and RC5 are ciphers of the legacy
  // provider.
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(nullptr, "legacy");
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(nullptr, "default");
  // The lambda captures both pointers by reference and skips a provider that did not load, so a
  // failed load does not turn into an unload of a null pointer.
  auto unload = [&] {
    if (legacy != nullptr) TSRL_PROVIDER_unload(legacy);
    if (dflt != nullptr) TSRL_PROVIDER_unload(dflt);
  };
  // A failed ASSERT returns from the test body at once, so the unloading sits in a destructor that
  // runs on that path too. Locals are destroyed in reverse order, so the record copies made below
  // are gone before the providers are unloaded.
  struct Unload {
    std::function<void()> f;
    ~Unload() { f(); }
  } u{unload};
  auto rng = tsrl::test::seeded_rng();
  for (auto getter : kPlain) {
    const EVP_CIPHER* rec = getter();
    SCOPED_TRACE(EVP_CIPHER_get_nid(rec));
    Meth copy = dup(rec);
    ASSERT_NE(copy, nullptr);
    const int bs = EVP_CIPHER_get_block_size(rec);
    for (int round = 0; round < 6; ++round) {
      const Bytes key = random_bytes(rng, static_cast<size_t>(EVP_CIPHER_get_key_length(rec)));
      const Bytes iv = random_bytes(rng, static_cast<size_t>(EVP_CIPHER_get_iv_length(rec)));
      size_t len = static_cast<size_t>(rng() % 200);
      // Without padding, block modes take whole blocks only.
      const bool pad = round % 2 == 0;
      // For example, 45 bytes with a block size of 16 become 45 - 13 = 32, while a block size of 1
      // leaves the length alone. A length below one block becomes 0, so the empty message is
      // covered as well.
      if (!pad) len -= len % static_cast<size_t>(bs);
      const Bytes plain = random_bytes(rng, len);
      // Up to four cuts, each from 0 to all that is left, so empty updates occur and the sum never
      // passes len. With len 100, draws of 30, 0 and 70 end the loop after three cuts; four small
      // draws leave a rest that the list does not name.
      std::vector<size_t> cuts;
      for (size_t left = len; left > 0 && cuts.size() < 4;) {
        const size_t c = static_cast<size_t>(rng() % (left + 1));
        cuts.push_back(c);
        left -= c;
      }
      bool ok1 = false, ok2 = false;
      const Bytes a = crypt(copy.get(), 1, key, iv, plain, cuts, &ok1, pad);
      // The provider side gets no cuts, so the comparison shows both that the two paths agree and
      // that splitting the input does not change the output.
      const Bytes b = crypt(rec, 1, key, iv, plain, {}, &ok2, pad);
      ASSERT_TRUE(ok1);
      ASSERT_TRUE(ok2);
      EXPECT_EQ(hexs(a), hexs(b));
      // The same cuts still fit, because the ciphertext is at least as long as the plaintext;
      // padding only adds to it. Only the copy decrypts, but its input was just compared with the
      // provider's ciphertext.
      const Bytes back = crypt(copy.get(), 0, key, iv, a, cuts, &ok1, pad);
      ASSERT_TRUE(ok1);
      EXPECT_EQ(hexs(back), hexs(plain));
    }
  }
}

// Published vectors through the legacy path: FIPS 197 C.1, SP 800-38A F.2.1 and F.5.1, the
// DES test of FIPS 81 (appendix B, "Now is the time for all "), RFC 8439 2.4.2.
TEST_F(LegacyTest, PlainRecordsReproducePublishedVectors) {
  struct Kat {
    const EVP_CIPHER* (*getter)();
    const char *key, *iv, *plain, *cipher;
  };
  // The fields are hex text. The ChaCha20 IV is 16 bytes: a little-endian block counter, here 1,
  // and then the 12-byte nonce. Its 41-byte message ends inside the first 64-byte key stream
  // block, so a partial block is covered, while the CBC and CTR rows run over two blocks and so
  // test chaining and counting.
  const Kat kats[] = {
      {EVP_aes_128_ecb, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {EVP_aes_128_cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
      {EVP_aes_128_ctr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
      {EVP_des_cbc, "0123456789abcdef", "1234567890abcdef", "4e6f772069732074", "e5c7cdde872bf27c"},
      {EVP_des_ecb, "0123456789abcdef", "", "4e6f772069732074", "3fa40e8a984d4815"},
      {EVP_chacha20, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "01000000000000000000004a00000000",
       "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a",
       "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f"},
  };
  for (const Kat& k : kats) {
    SCOPED_TRACE(k.plain);
    Meth copy = dup(k.getter());
    bool ok = false;
    // Padding is off because the vectors list the bare cipher output. With it on, the 16-byte ECB
    // message would come out as 32 bytes and not match.
    const Bytes out = crypt(copy.get(), 1, hex(k.key), hex(k.iv), hex(k.plain), {}, &ok, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(hexs(out), k.cipher);
  }
}

// One AEAD message on a context: IV length, AAD, data, tag.
struct AeadRun {
  // The bytes mean something only when ok is true. A run that fails at the final step returns with
  // out already filled, which on decryption is plaintext that was not authenticated.
  Bytes out, tag;
  bool ok = false;
};

// Runs one message in the order the modes require: cipher without key, IV length, CCM tag, key and
// IV, CCM message length, AAD, tag for the other modes, data, final step, tag read-out. Each
// failing call returns early with ok still false, so a caller sees one result for a refused
// parameter and for a wrong tag.
AeadRun aead(const EVP_CIPHER* c, int enc, const Bytes& key, const Bytes& iv, const Bytes& aad,
             const Bytes& in, const Bytes& tag_in, bool ccm) {
  AeadRun r;
  Ctx ctx = new_ctx();
  // The tag is 16 bytes, except that a CCM decryption takes the size of the tag it is given.
  // Sealing passes an empty tag_in and so gets 16.
  const auto taglen = static_cast<int>(ccm ? (tag_in.empty() ? 16 : tag_in.size()) : 16);
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, enc) != 1) return r;
  // The length has to be set before the init call that passes the IV, since that call gets a bare
  // pointer and reads as many bytes as the context expects.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1)
    return r;
  // CCM mixes the tag length into its first MAC block, so it must be known before the nonce is
  // set. Sealing passes null to set the length alone; opening hands over the tag itself now,
  // because CCM checks it during the data update and not at the final step.
  if (ccm && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, taglen,
                                 enc ? nullptr : const_cast<unsigned char*>(tag_in.data())) != 1)
    return r;
  // A null cipher keeps the one chosen above along with the lengths set on it; this call adds only
  // the key and the IV.
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc) != 1) return r;
  int n = 0;
  // With both buffers null the call declares the message length. CCM authenticates that length
  // ahead of everything else, so it must come before the AAD.
  if (ccm && EVP_CipherUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(in.size())) != 1) {
    return r;
  }
  // Empty AAD is skipped, since data() of an empty vector may be null and a null input has a
  // meaning of its own here.
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return r;
  // These modes compare the tag at the final step, so it can be set at any point before that.
  if (!enc && !ccm &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16,
                          const_cast<unsigned char*>(tag_in.data())) != 1)
    return r;
  r.out.assign(in.size() + 16, 0);
  int total = 0;
  // A null input is the final step for these records: an empty message still has an address.
  const unsigned char none = 0;
  const unsigned char* data = in.empty() ? &none : in.data();
  if (EVP_CipherUpdate(ctx.get(), r.out.data(), &n, data, static_cast<int>(in.size())) != 1)
    return r;
  total = n;
  // On decryption the modes other than CCM check the tag here, and a mismatch leaves through this
  // return. A mode that held back a partial block writes it now, hence the offset by total and the
  // second addition.
  if (EVP_CipherFinal_ex(ctx.get(), r.out.data() + total, &n) != 1) return r;
  total += n;
  r.out.resize(static_cast<size_t>(total));
  if (enc) {
    // The tag exists only once the final step has succeeded, so this read has to stay after it.
    r.tag.assign(static_cast<size_t>(taglen), 0);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, taglen, r.tag.data()) != 1) return r;
  }
  r.ok = true;
  return r;
}

TEST_F(LegacyTest, AeadRecordsAgreeWithTheProviderCiphers) {
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(nullptr, "default");
  struct Unload {
    TSRL_PROVIDER* p;
    ~Unload() {
      if (p != nullptr) TSRL_PROVIDER_unload(p);
    }
  } u{dflt};
  auto rng = tsrl::test::seeded_rng();
  // The ccm flag selects both the call sequence in aead() and the range of IV lengths drawn below.
  const struct {
    const EVP_CIPHER* (*getter)();
    bool ccm;
  } rows[] = {{EVP_aes_128_gcm, false},       {EVP_aes_192_gcm, false},  {EVP_aes_256_gcm, false},
              {EVP_aes_128_ccm, true},        {EVP_aes_192_ccm, true},   {EVP_aes_256_ccm, true},
              {EVP_chacha20_poly1305, false}, {EVP_aria_128_gcm, false}, {EVP_aria_192_gcm, false},
              {EVP_aria_256_gcm, false},      {EVP_aria_128_ccm, true},  {EVP_aria_192_ccm, true},
              {EVP_aria_256_ccm, true},       {EVP_aes_128_ocb, false},  {EVP_aes_192_ocb, false},
              {EVP_aes_256_ocb, false}};
  for (const auto& row : rows) {
    const EVP_CIPHER* rec = row.getter();
    SCOPED_TRACE(EVP_CIPHER_get_nid(rec));
    Meth copy = dup(rec);
    for (int round = 0; round < 5; ++round) {
      const Bytes key = random_bytes(rng, static_cast<size_t>(EVP_CIPHER_get_key_length(rec)));
      // CCM accepts nonces of 7 to 13 bytes, and 7 + (0..6) covers that range. The longest one
      // leaves a 2-byte length field, which still holds messages up to 65535 bytes, far above the
      // 149 used here.
      const Bytes iv = random_bytes(rng, row.ccm ? 7 + static_cast<size_t>(rng() % 7) : 12);
      const Bytes aad = random_bytes(rng, static_cast<size_t>(rng() % 40));
      // Lengths run from 0 to 149, so an empty message, which takes the placeholder address in
      // aead(), can come up.
      const Bytes plain = random_bytes(rng, static_cast<size_t>(rng() % 150));
      const AeadRun a = aead(copy.get(), 1, key, iv, aad, plain, {}, row.ccm);
      const AeadRun b = aead(rec, 1, key, iv, aad, plain, {}, row.ccm);
      ASSERT_TRUE(a.ok);
      ASSERT_TRUE(b.ok);
      EXPECT_EQ(hexs(a.out), hexs(b.out));
      EXPECT_EQ(hexs(a.tag), hexs(b.tag));
      const AeadRun back = aead(copy.get(), 0, key, iv, aad, a.out, a.tag, row.ccm);
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(hexs(back.out), hexs(plain));
      // One flipped bit in the first tag byte must be enough for a refusal. Only ok is looked at,
      // as out may still hold decrypted bytes after a failure.
      Bytes bad = a.tag;
      bad[0] ^= 1;
      EXPECT_FALSE(aead(copy.get(), 0, key, iv, aad, a.out, bad, row.ccm).ok);
    }
  }
}

// RFC 8439 2.8.2 and test case 4 of McGrew and Viega's GCM paper.
TEST_F(LegacyTest, AeadRecordsReproducePublishedVectors) {
  Meth cp = dup(EVP_chacha20_poly1305());
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const Bytes plain(text.begin(), text.end());
  const AeadRun r =
      aead(cp.get(), 1, hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
           hex("070000004041424344454647"), hex("50515253c0c1c2c3c4c5c6c7"), plain, {}, false);
  ASSERT_TRUE(r.ok);
  // Only the first 16 of the 114 ciphertext bytes are compared. The tag on the next line is
  // computed over the whole ciphertext, so an error further on shows up there.
  EXPECT_EQ(hexs(r.out).substr(0, 32), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(hexs(r.tag), "1ae10b594f09e26a7e902ecbd0600691");

  // The message is 60 bytes and the AAD 20, neither a multiple of 16, so the zero padding of the
  // last block is exercised in both parts of the GHASH input.
  Meth gcm = dup(EVP_aes_128_gcm());
  const AeadRun g = aead(
      gcm.get(), 1, hex("feffe9928665731c6d6a8f9467308308"), hex("cafebabefacedbaddecaf888"),
      hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
          "2449a6b525b16aedf5aa0de657ba637b39"),
      {}, false);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(hexs(g.out),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a"
            "5aac84aa051ba30b396a0aac973d58e091");
  EXPECT_EQ(hexs(g.tag), "5bc94fbc3221a5db94fae95ae7121a47");
}

// Key wrap (RFC 3394 4.1, RFC 5649 6), XTS (IEEE 1619 vector 2) and OCB (RFC 7253 appendix A).
TEST_F(LegacyTest, SpecialModeRecordsReproducePublishedVectors) {
  struct Wrap {
    const EVP_CIPHER* (*getter)();
    const char *kek, *key, *wrapped;
  };
  // Wrapping adds an 8-byte integrity block, so the 16-byte key gives 24 bytes. The padded form
  // first fills up to a multiple of 8: 20 bytes become 24 and then 32, and 7 bytes become 8 and
  // then 16.
  const Wrap wraps[] = {
      {EVP_aes_128_wrap, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {EVP_aes_192_wrap_pad, "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8",
       "c37b7e6492584340bed12207808941155068f738",
       "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
      {EVP_aes_192_wrap_pad, "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369",
       "afbeb0f07dfbf5419200f2ccb50bb24f"},
  };
  for (const Wrap& w : wraps) {
    SCOPED_TRACE(w.wrapped);
    Meth copy = dup(w.getter());
    // Each row is used in both directions: wrapping must give the published text and unwrapping
    // must give the key back at its original length, without padding bytes.
    for (int enc : {1, 0}) {
      Ctx ctx = new_ctx();
      // Wrap modes are refused at init unless the context carries this flag, so it is set before
      // the cipher.
      EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
      // The null IV selects the default integrity value of the RFCs, which the published vectors
      // assume.
      ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), copy.get(), nullptr, hex(w.kek).data(), nullptr, enc),
                1);
      const Bytes in = hex(enc ? w.key : w.wrapped);
      // Wrapping grows the input by at most 15 bytes, 7 of padding and the 8-byte integrity block,
      // so 16 extra bytes are enough.
      Bytes out(in.size() + 16);
      int n = 0, m = 0;
      ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())),
                1);
      ASSERT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m), 1);
      // A wrap handles the whole key in the single update, so the final step must add nothing and
      // n alone is the output length.
      EXPECT_EQ(m, 0);
      out.resize(static_cast<size_t>(n));
      EXPECT_EQ(hexs(out), enc ? w.wrapped : w.key);
    }
  }

  Meth xts = dup(EVP_aes_128_xts());
  bool ok = false;
  // The XTS key is two AES-128 keys back to back, the data key of 0x11 bytes and then the tweak
  // key of 0x22 bytes. The IV is the 16-byte tweak, the data unit number in little-endian order.
  const Bytes x = crypt(
      xts.get(), 1, hex("1111111111111111111111111111111122222222222222222222222222222222"),
      hex("33333333330000000000000000000000"),
      hex("4444444444444444444444444444444444444444444444444444444444444444"), {}, &ok, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(hexs(x), "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0");

  Meth ocb = dup(EVP_aes_128_ocb());
  // The 8-byte message never fills a 16-byte block, so this vector runs through OCB's handling of
  // a final partial block, in both directions.
  const AeadRun o = aead(ocb.get(), 1, hex("000102030405060708090a0b0c0d0e0f"),
                         hex("bbaa99887766554433221103"), {}, hex("0001020304050607"), {}, false);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(hexs(o.out), "45dd69f8f5aae724");
  EXPECT_EQ(hexs(o.tag), "14054cd1f35d82760b2cd00d2f99bfa9");
  const AeadRun ob = aead(ocb.get(), 0, hex("000102030405060708090a0b0c0d0e0f"),
                          hex("bbaa99887766554433221103"), {}, o.out, o.tag, false);
  ASSERT_TRUE(ob.ok);
  EXPECT_EQ(hexs(ob.out), "0001020304050607");
}

// One key wrap or unwrap on a context that allows wrap mode; empty on failure.
Bytes wrap_run(const EVP_CIPHER* c, int enc, const Bytes& kek, const Bytes& in) {
  Ctx ctx = new_ctx();
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, kek.data(), nullptr, enc) != 1) return {};
  // The extra 24 bytes cover the largest growth among the callers, the 16 bytes of the Triple-DES
  // wrap: a 40-byte key becomes 56 bytes in a 64-byte buffer.
  Bytes out(in.size() + 24);
  int n = 0, m = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1)
    return {};
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) return {};
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// XTS, the AES key wraps and the Triple-DES wrap against their provider ciphers: random keys and
// lengths; the Triple-DES wrap draws a random IV, so each side unwraps what the other wrapped.
TEST_F(LegacyTest, SpecialModeRecordsAgreeWithTheProviderCiphers) {
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(nullptr, "default");
  struct Unload {
    TSRL_PROVIDER* p;
    ~Unload() {
      if (p != nullptr) TSRL_PROVIDER_unload(p);
    }
  } u{dflt};
  auto rng = tsrl::test::seeded_rng();
  for (auto getter : {EVP_aes_128_xts, EVP_aes_256_xts}) {
    const EVP_CIPHER* rec = getter();
    SCOPED_TRACE(EVP_CIPHER_get_nid(rec));
    Meth copy = dup(rec);
    for (int round = 0; round < 6; ++round) {
      const Bytes key = random_bytes(rng, static_cast<size_t>(EVP_CIPHER_get_key_length(rec)));
      const Bytes iv = random_bytes(rng, 16);
      // XTS needs at least one full block, hence the minimum of 16. Lengths go up to 215 and are
      // mostly not multiples of 16, which brings in ciphertext stealing for the last two blocks.
      const Bytes plain = random_bytes(rng, 16 + static_cast<size_t>(rng() % 200));
      bool ok1 = false, ok2 = false;
      const Bytes a = crypt(copy.get(), 1, key, iv, plain, {}, &ok1, false);
      const Bytes b = crypt(rec, 1, key, iv, plain, {}, &ok2, false);
      ASSERT_TRUE(ok1);
      ASSERT_TRUE(ok2);
      EXPECT_EQ(hexs(a), hexs(b));
      EXPECT_EQ(hexs(crypt(copy.get(), 0, key, iv, a, {}, &ok1, false)), hexs(plain));
    }
  }
  for (auto getter : {EVP_aes_128_wrap, EVP_aes_192_wrap, EVP_aes_256_wrap, EVP_aes_128_wrap_pad,
                      EVP_aes_192_wrap_pad, EVP_aes_256_wrap_pad}) {
    const EVP_CIPHER* rec = getter();
    SCOPED_TRACE(EVP_CIPHER_get_nid(rec));
    Meth copy = dup(rec);
    // The padded wraps are told apart by their 4-byte IV; the plain wraps use 8 bytes.
    const bool pad = EVP_CIPHER_get_iv_length(rec) == 4;
    for (int round = 0; round < 6; ++round) {
      const Bytes kek = random_bytes(rng, static_cast<size_t>(EVP_CIPHER_get_key_length(rec)));
      // Padded wraps get 1 to 64 bytes. Plain wraps take only multiples of 8 and at least 16: a
      // draw of 37 gives 53, cut to 48, and the cut never goes below 16 because 16 is itself a
      // multiple of 8.
      size_t len = (pad ? 1 : 16) + static_cast<size_t>(rng() % 64);
      if (!pad) len -= len % 8;
      const Bytes key = random_bytes(rng, len);
      const Bytes a = wrap_run(copy.get(), 1, kek, key);
      // wrap_run() reports failure as an empty result, so without this check two failing sides
      // would compare equal below.
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(hexs(a), hexs(wrap_run(rec, 1, kek, key)));
      EXPECT_EQ(hexs(wrap_run(copy.get(), 0, kek, a)), hexs(key));
    }
  }
  Meth des3 = dup(EVP_des3_wrap());
  for (int round = 0; round < 6; ++round) {
    const Bytes kek = random_bytes(rng, 24);
    // One to five 8-byte blocks, as this wrap takes whole DES blocks only.
    const Bytes key = random_bytes(rng, 8 * (1 + static_cast<size_t>(rng() % 5)));
    const Bytes a = wrap_run(des3.get(), 1, kek, key);
    const Bytes b = wrap_run(EVP_des3_wrap(), 1, kek, key);
    // The wrap adds an 8-byte IV and an 8-byte checksum. The fixed size also catches a failed run,
    // whose result is empty.
    ASSERT_EQ(a.size(), key.size() + 16);
    ASSERT_EQ(b.size(), key.size() + 16);
    EXPECT_EQ(hexs(wrap_run(EVP_des3_wrap(), 0, kek, a)), hexs(key));
    EXPECT_EQ(hexs(wrap_run(des3.get(), 0, kek, b)), hexs(key));
  }
}

// A row gives the size of the algorithm's state, which legacy_digest() sets on its copy of the
// record. A null abc means that only the comparison with the provider is made.
struct MdRow {
  const EVP_MD* (*getter)();
  int state_size;
  const char* abc;  // the digest of "abc" from the algorithm's standard
};

// MD2 (RFC 1319), MD4 (RFC 1320), MD5 (RFC 1321), SHA (FIPS 180-4, FIPS 202), RIPEMD-160, BLAKE2
// (RFC 7693), SM3 (GB/T 32905 A.1), Whirlpool (ISO 10118-3), MDC-2 (ISO 10118-2 as published).
const MdRow kDigests[] = {
    {EVP_md2, sizeof(MD2_CTX), "da853b0d3f88d99b30283a69e6ded6bb"},
    {EVP_md4, sizeof(MD4_CTX), "a448017aaf21d8525fc10ae87aa6729d"},
    {EVP_md5, sizeof(MD5_CTX), "900150983cd24fb0d6963f7d28e17f72"},
    {EVP_md5_sha1, sizeof(MD5_SHA1_CTX),
     "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d"},
    {EVP_mdc2, sizeof(MDC2_CTX), nullptr},
    {EVP_ripemd160, sizeof(RIPEMD160_CTX), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {EVP_sha1, sizeof(SHA_CTX), "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {EVP_sha224, sizeof(SHA256_CTX), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {EVP_sha256, sizeof(SHA256_CTX),
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {EVP_sha384, sizeof(SHA512_CTX),
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7"},
    {EVP_sha512, sizeof(SHA512_CTX),
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {EVP_sha512_224, sizeof(SHA512_CTX),
     "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {EVP_sha512_256, sizeof(SHA512_CTX),
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {EVP_sha3_224, sizeof(KECCAK1600_CTX),
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {EVP_sha3_256, sizeof(KECCAK1600_CTX),
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {EVP_sha3_384, sizeof(KECCAK1600_CTX),
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376"
     "d"
     "25"},
    {EVP_sha3_512, sizeof(KECCAK1600_CTX),
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39"
     "3"
     "4057340b4cf408d5a56592f8274eec53f0"},
    {EVP_shake128, sizeof(KECCAK1600_CTX), "5881092dd818bf5cf8a3ddb793fbcba7"},
    {EVP_shake256, sizeof(KECCAK1600_CTX),
     "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739"},
    {EVP_blake2b512, sizeof(BLAKE2B_CTX),
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533c"
     "c"
     "9518d38aa8dbf1925ab92386edd4009923"},
    {EVP_blake2s256, sizeof(BLAKE2S_CTX),
     "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
    {EVP_whirlpool, sizeof(WHIRLPOOL_CTX),
     "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114c"
     "b"
     "d6c797fc9d95d8b582d225292076d4eef5"},
    {EVP_sm3, sizeof(SM3_CTX), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
};

// Hashes msg through a copy of the record, one update per cut and one for the rest. The checks are
// EXPECT and not ASSERT because a fatal assertion can only be used in a function returning void.
Bytes legacy_digest(const EVP_MD* rec, int state_size, const Bytes& msg,
                    const std::vector<size_t>& cuts) {
  MdMeth md(EVP_MD_meth_dup(rec));
  // The digest context reserves this many bytes for the running state that the record's own
  // functions write, so the size must be set before init.
  EXPECT_EQ(EVP_MD_meth_set_app_datasize(md.get(), state_size), 1);
  MdCtx ctx(EVP_MD_CTX_new());
  EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), md.get(), nullptr), 1);
  size_t pos = 0;
  for (size_t c : cuts) {
    // Stops at the first cut larger than what is left. With 100 bytes and cuts 80 and 50, the
    // first update takes 80, 50 exceeds the remaining 20, and the update after the loop takes
    // those 20. pos never passes the size, so the subtraction cannot wrap.
    if (c > msg.size() - pos) break;
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), msg.data() + pos, c), 1);
    pos += c;
  }
  EXPECT_EQ(EVP_DigestUpdate(ctx.get(), msg.data() + pos, msg.size() - pos), 1);
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), &n), 1);
  out.resize(n);
  return out;
}

TEST_F(LegacyTest, DigestRecordsAgreeWithStandardsAndProviders) {
  // The digests of the legacy provider too.
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(nullptr, "legacy");
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(nullptr, "default");
  auto rng = tsrl::test::seeded_rng();
  for (const MdRow& r : kDigests) {
    const EVP_MD* rec = r.getter();
    SCOPED_TRACE(EVP_MD_get_type(rec));
    if (r.abc != nullptr) {
      EXPECT_EQ(hexs(legacy_digest(rec, r.state_size, {'a', 'b', 'c'}, {})), r.abc);
    }
    // Fetching by name returns a separate provider object with its own reference, which is freed
    // at the end of the iteration.
    EVP_MD* prov = EVP_MD_fetch(nullptr, OBJ_nid2sn(EVP_MD_get_type(rec)), nullptr);
    if (prov == nullptr) {
      // A missing digest is recorded as a failure without leaving the test, so the remaining rows
      // still run.
      ADD_FAILURE() << "no provider digest for " << OBJ_nid2sn(EVP_MD_get_type(rec));
      continue;
    }
    for (int round = 0; round < 4; ++round) {
      const Bytes msg = random_bytes(rng, static_cast<size_t>(rng() % 700));
      // The first cut reaches 129, just past a 128-byte block, so the second update can start
      // before, on or after a block boundary. A message shorter than a cut goes in whole through
      // the last update.
      const std::vector<size_t> cuts = {static_cast<size_t>(rng() % 130),
                                        static_cast<size_t>(rng() % 70)};
      Bytes want(EVP_MAX_MD_SIZE);
      unsigned int n = 0;
      // An extendable-output digest has no fixed length, so the provider is told the size the
      // record reports, and both sides produce the same number of bytes.
      if ((EVP_MD_get_flags(rec) & EVP_MD_FLAG_XOF) != 0) {
        MdCtx c(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestInit_ex(c.get(), prov, nullptr), 1);
        ASSERT_EQ(EVP_DigestUpdate(c.get(), msg.data(), msg.size()), 1);
        n = static_cast<unsigned int>(EVP_MD_get_size(rec));
        ASSERT_EQ(EVP_DigestFinalXOF(c.get(), want.data(), n), 1);
      } else {
        ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), want.data(), &n, prov, nullptr), 1);
      }
      want.resize(n);
      EXPECT_EQ(hexs(legacy_digest(rec, r.state_size, msg, cuts)), hexs(want));
    }
    EVP_MD_free(prov);
  }
  // The unloading comes after the loop, when the fetched digests and the contexts using them have
  // been released.
  if (legacy != nullptr) TSRL_PROVIDER_unload(legacy);
  if (dflt != nullptr) TSRL_PROVIDER_unload(dflt);
}

// The front end replaces a static record by the provider digest of its name.
TEST_F(LegacyTest, StaticDigestRecordsRunThroughTheirProviders) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, out.data(), &n, EVP_sha256(), nullptr), 1);
  out.resize(n);
  EXPECT_EQ(hexs(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // n still holds 32 from the SHA-256 call, so a zero afterwards shows that the null digest set
  // the length itself.
  ASSERT_EQ(EVP_Digest("abc", 3, out.data(), &n, EVP_null_digest(), nullptr), 1);
  EXPECT_EQ(n, 0u);
}

}  // namespace
