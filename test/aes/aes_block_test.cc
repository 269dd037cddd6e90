// The AES block cipher: FIPS 197 appendix C through both families, key set-up rules, buffer
// placement, and the vector-permutation routines against the table-driven ones.
#include <unistd.h>

#include <cstring>
#include <utility>

#include "support/aes_support.h"
#include "support/guarded.h"

namespace {

using namespace tsrl::test::aes;

struct Fips197 {
  const char* key;
  const char* ciphertext;
};

// FIPS 197 appendix C.1 to C.3; the plaintext is 00112233...ff.
constexpr Fips197 kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};
const Bytes kFipsPlain = hex("00112233445566778899aabbccddeeff");

class AesBlock : public AesFamily {};
// Tests that name the routines of one family themselves.
class AesFamilies : public tsrl::test::OpenerTest {};
class VpaesCbc : public tsrl::test::OpenerTest {};
class AesWrappers : public tsrl::test::OpenerTest {};
TSRL_AES_FAMILIES(AesBlock);

TEST_P(AesBlock, Fips197AppendixC) {
  for (const auto& v : kFips197) {
    SCOPED_TRACE(v.key);
    const auto k = keys(hex(v.key));
    EXPECT_EQ(k.enc.rounds, static_cast<int>(hex(v.key).size() / 4 + 6));
    unsigned char out[16], back[16];
    family().encrypt(kFipsPlain.data(), out, &k.enc);
    EXPECT_EQ(to_hex(out, 16), v.ciphertext);
    family().decrypt(out, back, &k.dec);
    EXPECT_EQ(Bytes(back, back + 16), kFipsPlain);
    // In place gives the same as separate buffers.
    unsigned char buf[16];
    std::memcpy(buf, kFipsPlain.data(), 16);
    family().encrypt(buf, buf, &k.enc);
    EXPECT_EQ(std::memcmp(buf, out, 16), 0);
    family().decrypt(buf, buf, &k.dec);
    EXPECT_EQ(Bytes(buf, buf + 16), kFipsPlain);
  }
}

TEST_P(AesBlock, KeySetupRefusesBadArgumentsAndLeavesTheRecord) {
  const Bytes key(32, 0x5a);
  for (auto setter : {family().set_encrypt_key, family().set_decrypt_key}) {
    for (int bits : {0, 64, 127, 129, 512, -128}) {
      AES_KEY k;
      std::memset(&k, 0xcc, sizeof k);
      EXPECT_EQ(setter(key.data(), bits, &k), -2) << bits;
      const AES_KEY untouched = [] {
        AES_KEY u;
        std::memset(&u, 0xcc, sizeof u);
        return u;
      }();
      EXPECT_EQ(std::memcmp(&k, &untouched, sizeof k), 0) << bits;
    }
    AES_KEY k;
    for (int bits : {128, 100})  // a null pointer is -1 whatever the length
      EXPECT_EQ(setter(nullptr, bits, &k), -1);
    EXPECT_EQ(setter(key.data(), 128, nullptr), -1);
    EXPECT_EQ(setter(key.data(), 512, nullptr), -1);
  }
}

TEST_P(AesBlock, AnEncryptionScheduleDoesNotDecrypt) {
  const auto k = keys(hex(kFips197[0].key));
  unsigned char out[16];
  family().decrypt(hex(kFips197[0].ciphertext).data(), out, &k.enc);
  EXPECT_NE(Bytes(out, out + 16), kFipsPlain);
}

TEST_P(AesBlock, EveryMisalignmentGivesTheAlignedResult) {
  auto rng = seeded_rng("AesBlock.EveryMisalignment");
  const Bytes key = random_bytes(rng, 32), plain = random_bytes(rng, 16);
  for (int bits : {128, 192, 256}) {
    AES_KEY enc, dec;
    // The key bytes themselves may sit anywhere.
    alignas(16) unsigned char kbuf[40];
    std::memcpy(kbuf + 3, key.data(), 32);
    ASSERT_EQ(family().set_encrypt_key(kbuf + 3, bits, &enc), 0);
    ASSERT_EQ(family().set_decrypt_key(key.data(), bits, &dec), 0);
    unsigned char ref[16];
    family().encrypt(plain.data(), ref, &enc);
    alignas(16) unsigned char src[48], dst[48];
    for (int ia = 0; ia < 4; ++ia)
      for (int oa = 0; oa < 4; ++oa) {
        std::memset(dst, 0xee, sizeof dst);
        std::memcpy(src + ia, plain.data(), 16);
        family().encrypt(src + ia, dst + oa, &enc);
        EXPECT_EQ(std::memcmp(dst + oa, ref, 16), 0) << ia << " " << oa;
        // Nothing outside the output block is written.
        for (int j = 0; j < oa; ++j) EXPECT_EQ(dst[j], 0xee);
        for (int j = oa + 16; j < 48; ++j) EXPECT_EQ(dst[j], 0xee);
        family().decrypt(dst + oa, src + ia, &dec);
        EXPECT_EQ(std::memcmp(src + ia, plain.data(), 16), 0);
      }
  }
}

// Blocks that straddle a page boundary, and blocks that end right before an inaccessible page:
// a read or write past the block faults.
TEST_P(AesBlock, BlocksAtPageBoundaries) {
  const long page = sysconf(_SC_PAGESIZE);
  tsrl::test::GuardedBuffer buf(2 * static_cast<size_t>(page));
  ASSERT_TRUE(buf.ok());
  unsigned char* const mem = buf.data();
  const auto k = keys(hex(kFips197[2].key));
  unsigned char ref[16];
  family().encrypt(kFipsPlain.data(), ref, &k.enc);
  unsigned char* const guard = buf.guard();
  // (input, output): straddling the first page boundary, or ending at the inaccessible page.
  const std::pair<unsigned char*, unsigned char*> places[] = {
      {mem + page - 8, guard - 16}, {mem + page - 3, mem + page - 13}, {mem + page - 1, guard - 16},
      {guard - 16, mem + page - 5}, {guard - 17, mem + page + 1},      {mem + 1, guard - 16},
  };
  for (const auto& [in, out] : places) {
    SCOPED_TRACE(in - mem);
    std::memcpy(in, kFipsPlain.data(), 16);
    family().encrypt(in, out, &k.enc);
    EXPECT_EQ(std::memcmp(out, ref, 16), 0);
    family().decrypt(out, in, &k.dec);
    EXPECT_EQ(std::memcmp(in, kFipsPlain.data(), 16), 0);
  }
}

// The two families agree on random keys and blocks of every key size.
TEST_F(AesFamilies, VectorPermuteMatchesTableDriven) {
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  auto rng = seeded_rng("AesFamilies.VectorPermuteMatchesTableDriven");
  for (int n = 0; n < 3000; ++n) {
    const int bits = 128 + 64 * (n % 3);
    const Bytes key = random_bytes(rng, 32), in = random_bytes(rng, 16);
    AES_KEY te, td, ve, vd;
    ASSERT_EQ(AES_set_encrypt_key(key.data(), bits, &te), 0);
    ASSERT_EQ(AES_set_decrypt_key(key.data(), bits, &td), 0);
    ASSERT_EQ(vpaes_set_encrypt_key(key.data(), bits, &ve), 0);
    ASSERT_EQ(vpaes_set_decrypt_key(key.data(), bits, &vd), 0);
    EXPECT_EQ(ve.rounds, te.rounds);
    unsigned char a[16], b[16];
    AES_encrypt(in.data(), a, &te);
    vpaes_encrypt(in.data(), b, &ve);
    ASSERT_EQ(to_hex(a, 16), to_hex(b, 16)) << to_hex(key) << " " << bits;
    AES_decrypt(in.data(), a, &td);
    vpaes_decrypt(in.data(), b, &vd);
    ASSERT_EQ(to_hex(a, 16), to_hex(b, 16)) << to_hex(key) << " " << bits;
  }
}

// Every byte value through the first S-box layer: with the all-zero key, round key 0 is zero, so
// the S-box of the vector routines meets all 256 inputs in every byte position.
TEST_F(AesFamilies, EveryByteValueInEveryPosition) {
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  for (int bits : {128, 192, 256}) {
    Bytes key(32, 0);
    AES_KEY te, ve, td, vd;
    ASSERT_EQ(AES_set_encrypt_key(key.data(), bits, &te), 0);
    ASSERT_EQ(vpaes_set_encrypt_key(key.data(), bits, &ve), 0);
    ASSERT_EQ(AES_set_decrypt_key(key.data(), bits, &td), 0);
    ASSERT_EQ(vpaes_set_decrypt_key(key.data(), bits, &vd), 0);
    for (int v = 0; v < 256; ++v) {
      unsigned char in[16], a[16], b[16];
      for (int j = 0; j < 16; ++j) in[j] = static_cast<unsigned char>(v + 17 * j);
      AES_encrypt(in, a, &te);
      vpaes_encrypt(in, b, &ve);
      ASSERT_EQ(std::memcmp(a, b, 16), 0) << v;
      AES_decrypt(in, a, &td);
      vpaes_decrypt(in, b, &vd);
      ASSERT_EQ(std::memcmp(a, b, 16), 0) << v;
    }
  }
}

// The rule for a partial last block: the whole-buffer CBC routine of either family zero-pads
// and writes a whole block when encrypting, and writes the partial block when decrypting, as the
// generic drivers do; the two families give the same bytes and IV on every length.
TEST_F(AesFamilies, CbcRoutinesAgreeOnEveryLength) {
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  auto rng = seeded_rng("AesFamilies.CbcRoutinesAgreeOnEveryLength");
  const auto& t = tsrl::aes::table_impl();
  const auto& v = tsrl::aes::vector_impl();
  for (int bits : {128, 192, 256}) {
    const Bytes key = random_bytes(rng, 32);
    AES_KEY te, td, ve, vd;
    ASSERT_EQ(t.set_encrypt_key(key.data(), bits, &te), 0);
    ASSERT_EQ(t.set_decrypt_key(key.data(), bits, &td), 0);
    ASSERT_EQ(v.set_encrypt_key(key.data(), bits, &ve), 0);
    ASSERT_EQ(v.set_decrypt_key(key.data(), bits, &vd), 0);
    for (size_t len = 0; len <= 70; ++len) {
      SCOPED_TRACE(len);
      const Bytes in = random_bytes(rng, 96), iv0 = random_bytes(rng, 16);
      for (int enc : {1, 0}) {
        Bytes a(96, 0xee), b(96, 0xee), iva = iv0, ivb = iv0;
        t.cbc(in.data(), a.data(), len, enc ? &te : &td, iva.data(), enc);
        v.cbc(in.data(), b.data(), len, enc ? &ve : &vd, ivb.data(), enc);
        EXPECT_EQ(to_hex(a), to_hex(b));
        EXPECT_EQ(iva, ivb);
        const size_t written = enc ? (len + 15) / 16 * 16 : len;
        EXPECT_EQ(a[written], 0xee);
      }
    }
  }
}

TEST_F(VpaesCbc, WholeBlocksOnlyAndTheIvFollows) {
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  const Bytes key = hex(kFips197[0].key);
  AES_KEY enc, dec, tenc;
  ASSERT_EQ(vpaes_set_encrypt_key(key.data(), 128, &enc), 0);
  ASSERT_EQ(vpaes_set_decrypt_key(key.data(), 128, &dec), 0);
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 128, &tenc), 0);
  Bytes in(48);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7);
  const Bytes iv0 = hex("000102030405060708090a0b0c0d0e0f");

  // Length 15: nothing written, the IV untouched.
  Bytes out(48, 0xee), iv = iv0;
  vpaes_cbc_encrypt(in.data(), out.data(), 15, &enc, iv.data(), 1);
  EXPECT_EQ(out, Bytes(48, 0xee));
  EXPECT_EQ(iv, iv0);
  vpaes_cbc_encrypt(in.data(), out.data(), 15, &dec, iv.data(), 0);
  EXPECT_EQ(out, Bytes(48, 0xee));
  EXPECT_EQ(iv, iv0);

  // Length 40: 32 bytes processed, the IV the second ciphertext block, bytes 32 on untouched.
  vpaes_cbc_encrypt(in.data(), out.data(), 40, &enc, iv.data(), 1);
  Bytes ref(32), riv = iv0;
  AES_cbc_encrypt(in.data(), ref.data(), 32, &tenc, riv.data(), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), ref);
  EXPECT_EQ(iv, Bytes(ref.begin() + 16, ref.end()));
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(16, 0xee));

  // Decryption out of place and in place give the plaintext back.
  Bytes back(32), div = iv0;
  vpaes_cbc_encrypt(ref.data(), back.data(), 32, &dec, div.data(), 0);
  EXPECT_EQ(back, Bytes(in.begin(), in.begin() + 32));
  EXPECT_EQ(div, iv);
  Bytes inplace = ref;
  div = iv0;
  vpaes_cbc_encrypt(inplace.data(), inplace.data(), 32, &dec, div.data(), 0);
  EXPECT_EQ(inplace, back);
  EXPECT_EQ(div, iv);
}

TEST_F(VpaesCbc, UnalignedBuffersWriteNothingAround) {
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  auto rng = seeded_rng("VpaesCbc.UnalignedBuffers");
  const Bytes key = random_bytes(rng, 32), plain = random_bytes(rng, 64),
              iv0 = random_bytes(rng, 16);
  AES_KEY enc, dec, tenc;
  ASSERT_EQ(vpaes_set_encrypt_key(key.data(), 256, &enc), 0);
  ASSERT_EQ(vpaes_set_decrypt_key(key.data(), 256, &dec), 0);
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 256, &tenc), 0);
  Bytes ref(64), riv = iv0;
  AES_cbc_encrypt(plain.data(), ref.data(), 64, &tenc, riv.data(), 1);
  for (int shift = 1; shift < 16; shift += 3) {
    alignas(16) unsigned char src[96], dst[96], ivbuf[40];
    // The key record itself at an odd address.
    alignas(16) unsigned char kbuf[sizeof(AES_KEY) + 16];
    std::memcpy(kbuf + shift, &enc, sizeof enc);
    std::memcpy(src + shift, plain.data(), 64);
    std::memset(dst, 0xa5, sizeof dst);
    std::memcpy(ivbuf + shift, iv0.data(), 16);
    vpaes_cbc_encrypt(src + shift, dst + shift, 64, reinterpret_cast<const AES_KEY*>(kbuf + shift),
                      ivbuf + shift, 1);
    EXPECT_EQ(Bytes(dst + shift, dst + shift + 64), ref) << shift;
    EXPECT_EQ(Bytes(ivbuf + shift, ivbuf + shift + 16), riv);
    for (int j = 0; j < shift; ++j) EXPECT_EQ(dst[j], 0xa5);
    for (int j = shift + 64; j < 96; ++j) EXPECT_EQ(dst[j], 0xa5);
    std::memcpy(ivbuf + shift, iv0.data(), 16);
    vpaes_cbc_encrypt(dst + shift, dst + shift, 64, &dec, ivbuf + shift, 0);
    EXPECT_EQ(Bytes(dst + shift, dst + shift + 64), plain);
  }
}

// Decryption takes the blocks in runs: every block count up to three runs and a remainder, in
// place and out of place, gives the table-driven plaintext and IV and writes nothing beyond.
TEST_F(VpaesCbc, DecryptionOfEveryBlockCountInPlaceAndOut) {
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  auto rng = seeded_rng("VpaesCbc.DecryptionOfEveryBlockCount");
  for (int bits : {128, 192, 256}) {
    const Bytes key = random_bytes(rng, 32);
    AES_KEY vd, td;
    ASSERT_EQ(vpaes_set_decrypt_key(key.data(), bits, &vd), 0);
    ASSERT_EQ(AES_set_decrypt_key(key.data(), bits, &td), 0);
    for (size_t blocks = 1; blocks <= 14; ++blocks) {
      SCOPED_TRACE(blocks);
      const size_t len = 16 * blocks;
      const Bytes in = random_bytes(rng, len), iv0 = random_bytes(rng, 16);
      Bytes want(len), wiv = iv0;
      AES_cbc_encrypt(in.data(), want.data(), len, &td, wiv.data(), 0);
      Bytes out(len + 16, 0xee), iv = iv0;
      vpaes_cbc_encrypt(in.data(), out.data(), len, &vd, iv.data(), 0);
      EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len))),
                to_hex(want));
      EXPECT_EQ(out[len], 0xee);
      EXPECT_EQ(iv, wiv);
      Bytes inplace = in;
      iv = iv0;
      vpaes_cbc_encrypt(inplace.data(), inplace.data(), len, &vd, iv.data(), 0);
      EXPECT_EQ(inplace, want);
      EXPECT_EQ(iv, wiv);
    }
  }
}

TEST_F(AesWrappers, OptionsAndDirections) {
  EXPECT_STREQ(AES_options(), "aes(partial)");
  const Bytes key = hex(kFips197[1].key);
  AES_KEY enc, dec;
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 192, &enc), 0);
  ASSERT_EQ(AES_set_decrypt_key(key.data(), 192, &dec), 0);
  unsigned char out[16], back[16];
  AES_ecb_encrypt(kFipsPlain.data(), out, &enc, AES_ENCRYPT);
  EXPECT_EQ(to_hex(out, 16), kFips197[1].ciphertext);
  AES_ecb_encrypt(out, back, &dec, 2);  // anything but AES_ENCRYPT decrypts
  EXPECT_EQ(Bytes(back, back + 16), kFipsPlain);
  // CBC with enc = 2 encrypts.
  Bytes iv(16, 0), c1(16), c2(16);
  AES_cbc_encrypt(kFipsPlain.data(), c1.data(), 16, &enc, iv.data(), 2);
  EXPECT_EQ(to_hex(c1), kFips197[1].ciphertext);
  EXPECT_EQ(iv, c1);
  iv.assign(16, 0);
  AES_cbc_encrypt(c1.data(), c2.data(), 16, &dec, iv.data(), AES_DECRYPT);
  EXPECT_EQ(c2, kFipsPlain);
}

}  // namespace
