// The Triple-DES provider ciphers through their dispatch tables: exact key and IV lengths,
// the parameters they answer, duplication mid-stream, and two-key DES as three-key DES with
// the first key repeated.
#include <gtest/gtest.h>

#include "cipher_support.h"
#include "internal/ciphers_des.h"
#include "support/opener_fixture.h"
#include "tessrel/des.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"
#include "tessrel/rand.h"

namespace {

using namespace tsrl::test::cipher;

// Checks the Triple-DES ciphers through their dispatch tables and, for the key wrap, through the
// EVP front end as well. The plain-mode tests compare contexts with each other or with a known
// answer, while several wrap tests go through TdesWrap::run, which makes a new context for each
// call. The wrap draws its IV from the default context's public generator, shared state that
// fixed_public_generator replaces so that one test can expect exact bytes. The other wrap tests
// rely on round trips, lengths and refusals instead.
class TdesProv : public tsrl::test::OpenerTest {};

TEST_F(TdesProv, KeyAndIvLengthsMustBeExact) {
  const Bytes k24(24, 0x11), k16(16, 0x22), iv8(8, 0x33), iv16(16, 0x44);
  {
    Ctx c(tsrl_tdes_ede3_cbc_functions);
    // 16 bytes would do for a two-key cipher, but the three-key table refuses them and does not
    // repeat the first key by itself.
    EXPECT_EQ(c.init(true, &k16, &iv8), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    // The key is right this time, so the refusal can come only from the IV, which is 16 bytes
    // where DES has 8-byte blocks.
    EXPECT_EQ(c.init(true, &k24, &iv16), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    // The same context takes a correct init after two refused ones.
    EXPECT_EQ(c.init(true, &k24, &iv8), 1);
  }
  {
    Ctx c(tsrl_tdes_ede2_ecb_functions);
    // Too long is refused like too short: the key is not cut to its first 16 bytes.
    EXPECT_EQ(c.init(true, &k24, nullptr), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    // ECB takes no IV: only one of length 0 passes.
    EXPECT_EQ(c.init(true, &k16, &iv8), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    EXPECT_EQ(c.init(true, &k16, nullptr), 1);
  }
}

TEST_F(TdesProv, TwoKeyIsThreeKeyWithTheFirstKeyRepeated) {
  const Bytes k16 = hex("0123456789abcdeffedcba9876543210");
  Bytes k24 = k16;
  // Gives K1, K2, K1. The source is k16 and not k24 itself, because the insert may reallocate k24
  // and leave iterators into it dangling.
  k24.insert(k24.end(), k16.begin(), k16.begin() + 8);
  const Bytes iv = hex("1234567890abcdef");
  const Bytes in = hex("4e6f77206973207468652074696d6520666f7220616c6c20");
  const std::pair<const TSRL_DISPATCH*, const TSRL_DISPATCH*> pairs[] = {
      {tsrl_tdes_ede2_cbc_functions, tsrl_tdes_ede3_cbc_functions},
      {tsrl_tdes_ede2_ofb_functions, tsrl_tdes_ede3_ofb_functions},
      {tsrl_tdes_ede2_cfb_functions, tsrl_tdes_ede3_cfb_functions},
  };
  for (const auto& [two, three] : pairs) {
    Ctx a(two), b(three);
    ASSERT_EQ(a.init(true, &k16, &iv), 1);
    ASSERT_EQ(b.init(true, &k24, &iv), 1);
    Bytes oa, ob;
    ASSERT_EQ(a.run(in, oa), 1);
    ASSERT_EQ(b.run(in, ob), 1);
    EXPECT_EQ(to_hex(oa), to_hex(ob));
  }
  // crypto++'s 3desval.dat, two-key line: 0123456789abcde7 -> 7f1d0a77826b8aff.
  Ctx e(tsrl_tdes_ede2_ecb_functions);
  // The pairs above would still agree if both tables shared a mistake; a fixed answer rules that
  // out.
  ASSERT_EQ(e.init(true, &k16, nullptr), 1);
  // With padding on, the 8-byte input would gain a whole padding block and the output would be 16
  // bytes, not the 8 expected.
  ASSERT_EQ(e.set_uint("padding", 0), 1);
  Bytes out;
  ASSERT_EQ(e.run(hex("0123456789abcde7"), out), 1);
  EXPECT_EQ(to_hex(out), "7f1d0a77826b8aff");
}

TEST_F(TdesProv, DuplicateContinuesTheStream) {
  // 37 bytes are four DES blocks and 5 bytes, so the stream also ends inside a block.
  const Bytes key(24, 0x5c), iv(8, 0xa5), in(37, 0x3c);
  for (const TSRL_DISPATCH* t : {tsrl_tdes_ede3_cfb_functions, tsrl_tdes_ede3_ofb_functions,
                                 tsrl_tdes_ede3_cfb8_functions, tsrl_tdes_ede3_cfb1_functions}) {
    Ctx whole(t);
    ASSERT_EQ(whole.init(true, &key, &iv), 1);
    Bytes want;
    ASSERT_EQ(whole.run(in, want), 1);
    Ctx first(t);
    ASSERT_EQ(first.init(true, &key, &iv), 1);
    Bytes got(in.size());
    size_t n = 0, m = 0;
    // 13 bytes are one block and 5 bytes. In CFB and OFB the duplicate must therefore take over
    // both the feedback block and the position in it; in CFB8 and CFB1 it is the shift register
    // that counts.
    ASSERT_EQ(first.update(got.data(), &n, got.size(), in.data(), 13), 1);
    Ctx dup(first, 0);
    // The duplicate writes right behind the first n bytes. These modes hold no input back, so the
    // two updates fill `got` without a final.
    ASSERT_EQ(dup.update(got.data() + n, &m, got.size() - n, in.data() + 13, in.size() - 13), 1);
    EXPECT_EQ(to_hex(got), to_hex(want));
  }
}

TEST_F(TdesProv, ParametersOfTheRows) {
  for (const TSRL_DISPATCH* t : {tsrl_tdes_ede3_cbc_functions, tsrl_tdes_ede2_ecb_functions}) {
    Dispatch d(t);
    auto get_params = d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams);
    // 7 is neither yes nor no, so a table that left the parameter unanswered would fail the check
    // for 0.
    int decrypt_only = 7, randkey = 0;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_int("decrypt-only", &decrypt_only),
                      TSRL_PARAM_construct_int("has-randkey", &randkey),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(get_params(p), 1);
    EXPECT_EQ(decrypt_only, 0);
    EXPECT_EQ(randkey, 1);
  }
}

}  // namespace

namespace {

// A test generator in place of the default context's public one, handing out `bytes` in order.
bool fixed_public_generator(const Bytes& bytes) {
  EVP_RAND* rand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
  if (rand == nullptr) return false;
  EVP_RAND_CTX* t = EVP_RAND_CTX_new(rand, nullptr);
  // The code goes on using `t` after this, so it relies on the context keeping its method alive.
  EVP_RAND_free(rand);
  // The parameter points into this local copy, which must live until the instantiate call has read
  // it.
  Bytes ent = bytes;
  unsigned int strength = 256;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("test_entropy", ent.data(), ent.size()),
                    TSRL_PARAM_construct_uint("strength", &strength), TSRL_PARAM_construct_end()};
  // The handover comes last in the chain, so `t` is instantiated before the default context gets
  // it. Until that succeeds `t` still belongs to this function, which frees it on failure;
  // afterwards it must not be freed here.
  if (t == nullptr || !EVP_RAND_instantiate(t, 0, 0, nullptr, 0, p) ||
      RAND_set0_public(nullptr, t) != 1) {
    EVP_RAND_CTX_free(t);
    return false;
  }
  return true;
}

class TdesWrap : public tsrl::test::OpenerTest {
 protected:
  // Wraps (enc) or unwraps `in` through the dispatch update with the given output room.
  static int run(bool enc, const Bytes& key, const Bytes& in, Bytes* out, size_t room) {
    Ctx c(tsrl_tdes_wrap_cbc_functions);
    if (c.init(enc, &key, nullptr) != 1) return 0;
    // The 0xAA filling tells bytes the cipher did not touch from the zeros that cleansing writes.
    out->assign(room, 0xAA);
    size_t outl = 0;
    const int r = c.update(out->data(), &outl, room, in.data(), in.size());
    // On failure the full room is kept, so that the caller can look at what the refused call left
    // behind.
    if (r == 1) out->resize(outl);
    return r;
  }
};

// RFC 3217 section 3.1's example: the key, the key-encryption key and the IV drawn, and the
// wrapped result.
TEST_F(TdesWrap, Rfc3217Example) {
  const Bytes kek = hex("255e0d1c07b646dfb3134cc843ba8aa71f025b7c0838251f");
  const Bytes cek = hex("2923bf85e06dd6ae529149f1f1bae9eab3a7da3d860d3e98");
  const Bytes want =
      hex("690107618ef092b3b48ca1796b234ae9fa33ebb4159604037db5d6a84eb3aac2768c632775a467d4");
  // Must come before the wrap: these 8 bytes become its IV, and with another IV the result would
  // not match `want`.
  ASSERT_TRUE(fixed_public_generator(hex("5dd4cbfc96f5453b")));
  Bytes out;
  // 24 bytes of key grow by 16, the 8-byte IV and an 8-byte checksum, to 40.
  ASSERT_EQ(run(true, kek, cek, &out, 40), 1);
  EXPECT_EQ(to_hex(out), to_hex(want));
  Bytes back;
  ASSERT_EQ(run(false, kek, want, &back, 40), 1);
  EXPECT_EQ(to_hex(back), to_hex(cek));
}

// Round trips of random keys, in place too; a changed byte anywhere fails and leaves the output
// cleansed; the lengths the wrap refuses; two wraps of one key differ.
TEST_F(TdesWrap, RoundTripsTamperAndLengths) {
  auto rng = tsrl::test::aes::seeded_rng("TdesWrap.RoundTrips");
  const Bytes kek = tsrl::test::aes::random_bytes(rng, 24);
  for (size_t len : {8u, 16u, 24u, 32u, 64u}) {
    SCOPED_TRACE(len);
    const Bytes cek = tsrl::test::aes::random_bytes(rng, len);
    Bytes w1, w2, back;
    ASSERT_EQ(run(true, kek, cek, &w1, len + 16), 1);
    ASSERT_EQ(w1.size(), len + 16);
    ASSERT_EQ(run(true, kek, cek, &w2, len + 16), 1);
    // Key and input are the same in both calls, so the difference comes from the freshly drawn IV.
    EXPECT_NE(to_hex(w1), to_hex(w2));
    ASSERT_EQ(run(false, kek, w1, &back, w1.size()), 1);
    EXPECT_EQ(to_hex(back), to_hex(cek));
    ASSERT_EQ(run(false, kek, w2, &back, w2.size()), 1);
    EXPECT_EQ(to_hex(back), to_hex(cek));
    // In place, both ways.
    {
      Bytes buf = cek;
      // The result is 16 bytes longer than the input, so the buffer grows first, while the call
      // below still passes `len` as the input length.
      buf.resize(len + 16);
      Ctx c(tsrl_tdes_wrap_cbc_functions);
      ASSERT_EQ(c.init(true, &kek, nullptr), 1);
      size_t outl = 0;
      ASSERT_EQ(c.cipher(buf.data(), &outl, buf.size(), buf.data(), len), 1);
      ASSERT_EQ(outl, len + 16);
      Ctx d(tsrl_tdes_wrap_cbc_functions);
      ASSERT_EQ(d.init(false, &kek, nullptr), 1);
      ASSERT_EQ(d.cipher(buf.data(), &outl, buf.size(), buf.data(), buf.size()), 1);
      ASSERT_EQ(outl, len);
      // The key is back in the first `len` bytes; the 16 after them are not part of the result.
      EXPECT_EQ(to_hex(buf.data(), len), to_hex(cek));
    }
    // One changed byte anywhere: refused, the output cleansed.
    for (size_t at = 0; at < w1.size(); at += 7) {
      Bytes bad = w1;
      // Steps of 7 against blocks of 8 shift the place within the block each time: 0, 7, 14 and 21
      // are offsets 0, 7, 6 and 5.
      bad[at] ^= 0x01;
      EXPECT_EQ(run(false, kek, bad, &back, bad.size()), 0) << at;
      EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
      // Two hex digits a byte. "aa" here would mean the output was left alone, and other values
      // would be key material given out despite the failure.
      EXPECT_EQ(to_hex(back.data(), len), std::string(2 * len, '0')) << at;
    }
  }
  Bytes out;
  // An IV, a checksum and one block of key make 24 bytes, so 16 are too few to unwrap.
  EXPECT_EQ(run(false, kek, Bytes(16, 1), &out, 16), 0);
  // 20 is not a multiple of 8. The room of 36 is the full 20 + 16, so it is not the cause of the
  // refusal.
  EXPECT_EQ(run(true, kek, Bytes(20, 1), &out, 36), 0);
  EXPECT_EQ(run(false, kek, Bytes(33, 1), &out, 33), 0);
  // The wrong key refuses.
  Bytes w;
  ASSERT_EQ(run(true, kek, Bytes(24, 5), &w, 40), 1);
  Bytes other = kek;
  // The top bit is a real key bit. The lowest bit of a DES key byte is parity, which the cipher
  // ignores, so flipping that one would leave the key working.
  other[23] ^= 0x80;
  EXPECT_EQ(run(false, other, w, &out, 40), 0);
}

// Wrapping writes 16 bytes more than its input: less room than that is refused before anything
// is written. Without an output buffer only the length is told.
TEST_F(TdesWrap, OutputRoomAndLengthQuery) {
  const Bytes kek(24, 0x31), cek(24, 0x42);
  Ctx c(tsrl_tdes_wrap_cbc_functions);
  ASSERT_EQ(c.init(true, &kek, nullptr), 1);
  Bytes out(40, 0xAA);
  // Starts at 99 so that the 0 expected below shows the refused call set it.
  size_t outl = 99;
  // 32 bytes hold the input and one more block, still 8 short of the 40 needed.
  EXPECT_EQ(c.cipher(out.data(), &outl, 32, cek.data(), cek.size()), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(outl, 0u);
  EXPECT_EQ(to_hex(out), std::string(80, 'a'));
  // One byte short of 40; the next call offers less than even the input's own length.
  EXPECT_EQ(c.update(out.data(), &outl, 39, cek.data(), cek.size()), 0);
  EXPECT_EQ(c.update(out.data(), &outl, 23, cek.data(), cek.size()), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(to_hex(out), std::string(80, 'a'));
  // The stated size of 24 is below 40, yet the query succeeds, as nothing is written.
  EXPECT_EQ(c.cipher(nullptr, &outl, 24, cek.data(), cek.size()), 1);
  EXPECT_EQ(outl, 40u);
  EXPECT_EQ(c.update(out.data(), &outl, 40, cek.data(), 0), 1);
  EXPECT_EQ(outl, 0u);
  Ctx d(tsrl_tdes_wrap_cbc_functions);
  ASSERT_EQ(d.init(false, &kek, nullptr), 1);
  // `out` holds no wrapped key, so the answer follows from the input length alone: 40 - 16 = 24.
  EXPECT_EQ(d.cipher(nullptr, &outl, 40, out.data(), 40), 1);
  EXPECT_EQ(outl, 24u);
}

TEST_F(TdesWrap, ParametersAndNoDuplicate) {
  Dispatch d(tsrl_tdes_wrap_cbc_functions);
  // The table has no duplicate entry at all, which fits the refused EVP_CIPHER_CTX_copy in the
  // front-end test.
  EXPECT_EQ(d.get<void* (*)(void*)>(kCipherFuncDupctx), nullptr);
  auto get_params = d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams);
  unsigned int mode = 0;
  size_t keylen = 0, blocksize = 0, ivlen = 99;
  int custom_iv = 0, randkey = 0, decrypt_only = 7;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("mode", &mode),
                    TSRL_PARAM_construct_size_t("keylen", &keylen),
                    TSRL_PARAM_construct_size_t("blocksize", &blocksize),
                    TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                    TSRL_PARAM_construct_int("custom-iv", &custom_iv),
                    TSRL_PARAM_construct_int("has-randkey", &randkey),
                    TSRL_PARAM_construct_int("decrypt-only", &decrypt_only),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(p), 1);
  EXPECT_EQ(mode, 0x10002u);
  EXPECT_EQ(keylen, 24u);
  EXPECT_EQ(blocksize, 8u);
  EXPECT_EQ(ivlen, 0u);
  EXPECT_EQ(custom_iv, 1);
  EXPECT_EQ(randkey, 1);
  EXPECT_EQ(decrypt_only, 7);
  // Index 6 is "decrypt-only" in `p`, so a parameter added before it shifts this number. Unlike
  // the tables in ParametersOfTheRows, the wrap leaves it unanswered, and get_params still returns
  // 1.
  EXPECT_FALSE(TSRL_PARAM_modified(&p[6]));
  // An IV is refused at init: the wrap draws its own.
  const Bytes kek(24, 1), iv(8, 2);
  Ctx c(tsrl_tdes_wrap_cbc_functions);
  EXPECT_EQ(c.init(true, &kek, &iv), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
}

// Through the cipher front end, whose callers' output buffers hold the 16 extra bytes. Random keys
// come from the cipher: odd parity in every DES key.
TEST_F(TdesWrap, FrontEndAndRandomKeys) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "id-smime-alg-CMS3DESwrap", nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(EVP_CIPHER_get0_name(c), "DES3-WRAP");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char kek[24];
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Names the cipher without a key, because rand_key needs to know the cipher whose key it draws.
  // The second init then passes a null cipher to keep this one and adds the key.
  ASSERT_EQ(EVP_EncryptInit_ex2(ctx, c, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_rand_key(ctx, kek), 1);
  for (int i = 0; i < 24; i += 8)
    EXPECT_EQ(DES_check_key_parity(reinterpret_cast<const_DES_cblock*>(kek + i)), 1) << i;
  ASSERT_EQ(EVP_EncryptInit_ex2(ctx, nullptr, kek, nullptr, nullptr), 1);
  const Bytes cek(32, 0x5C);
  unsigned char w[48];
  int n = 0, m = 0;
  ASSERT_EQ(EVP_EncryptUpdate(ctx, w, &n, cek.data(), 32), 1);
  EXPECT_EQ(n, 48);
  // The update has already given the whole wrapped key, so the final adds nothing.
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, w + n, &m), 1);
  EXPECT_EQ(m, 0);
  EVP_CIPHER_CTX_free(ctx);
  ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  ASSERT_EQ(EVP_DecryptInit_ex2(ctx, c, kek, nullptr, nullptr), 1);
  unsigned char back[48];
  ASSERT_EQ(EVP_DecryptUpdate(ctx, back, &n, w, 48), 1);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(to_hex(back, 32), to_hex(cek));
  // A wrap context cannot be copied.
  EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CIPHER_CTX_copy(copy, ctx), 0);
  EVP_CIPHER_CTX_free(copy);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);

  // The two-key rows' random keys are 16 bytes; a shorter parameter buffer is refused.
  Ctx t(tsrl_tdes_ede2_ecb_functions);
  Bytes rk;
  // No init comes before this: a context without a key can already draw one.
  ASSERT_TRUE(t.get_octets("randkey", &rk, 16));
  ASSERT_EQ(rk.size(), 16u);
  for (int i = 0; i < 16; i += 8)
    EXPECT_EQ(DES_check_key_parity(reinterpret_cast<const_DES_cblock*>(rk.data() + i)), 1) << i;
  EXPECT_FALSE(t.get_octets("randkey", &rk, 15));
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_GENERATE_KEY);
}

}  // namespace
