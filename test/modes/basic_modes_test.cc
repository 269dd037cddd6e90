// ECB, CBC, CFB (1, 8 and 128 bits), OFB and CTR: NIST SP 800-38A appendix F through the generic
// drivers with both AES families, and the drivers' own rules.
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/aes_support.h"

namespace {

using namespace tsrl::test::aes;

// The three keys are 16, 24 and 32 bytes long, and each one serves one column of rows in
// kSp80038a. kPlain is the shared message of four 16-byte blocks; the spaces inside the hex
// strings only mark block boundaries.
const char* const kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
// run() starts CTR from kCounter and the other modes from this IV. ECB takes no IV, so the value
// loaded for it goes unused.
const char* const kIv = "000102030405060708090a0b0c0d0e0f";
const char* const kCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

enum class Mode { kEcb, kCbc, kCfb128, kCfb8, kCfb1, kOfb, kCtr };

// One vector in one direction. The ciphertext length also sets how much of kPlain is encrypted: 64
// bytes for most rows, but 18 for the CFB8 rows, so a row with a shorter ciphertext needs no extra
// length field.
struct Sp80038a {
  const char* name;
  Mode mode;
  const char* key;
  const char* ciphertext;  // CFB1: the 16 one-bit segments packed into two bytes
};

// SP 800-38A appendix F.1 to F.5.
const Sp80038a kSp80038a[] = {
    {"F.1.1 ECB-AES128", Mode::kEcb, kKey128,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"F.1.3 ECB-AES192", Mode::kEcb, kKey192,
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {"F.1.5 ECB-AES256", Mode::kEcb, kKey256,
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"F.2.1 CBC-AES128", Mode::kCbc, kKey128,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3 CBC-AES192", Mode::kCbc, kKey192,
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {"F.2.5 CBC-AES256", Mode::kCbc, kKey256,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"F.3.1 CFB1-AES128", Mode::kCfb1, kKey128, "68b3"},
    {"F.3.3 CFB1-AES192", Mode::kCfb1, kKey192, "9359"},
    {"F.3.5 CFB1-AES256", Mode::kCfb1, kKey256, "9029"},
    {"F.3.7 CFB8-AES128", Mode::kCfb8, kKey128, "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
    {"F.3.9 CFB8-AES192", Mode::kCfb8, kKey192, "cda2521ef0a905ca44cd057cbf0d47a0678a"},
    {"F.3.11 CFB8-AES256", Mode::kCfb8, kKey256, "dc1f1a8520a64db55fcc8ac554844e889700"},
    {"F.3.13 CFB128-AES128", Mode::kCfb128, kKey128,
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"F.3.15 CFB128-AES192", Mode::kCfb128, kKey192,
     "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
    {"F.3.17 CFB128-AES256", Mode::kCfb128, kKey256,
     "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
    {"F.4.1 OFB-AES128", Mode::kOfb, kKey128,
     "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
    {"F.4.3 OFB-AES192", Mode::kOfb, kKey192,
     "cdc80d6fddf18cab34c25909c99a4174 fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f2 6d9f200857ca6c3e9cac524bd9acc92a"},
    {"F.4.5 OFB-AES256", Mode::kOfb, kKey256,
     "dc7e84bfda79164b7ecd8486985d3860 4febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c408 0126141d67f37be8538f5a8be740e484"},
    {"F.5.1 CTR-AES128", Mode::kCtr, kKey128,
     "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
    {"F.5.3 CTR-AES192", Mode::kCtr, kKey192,
     "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf7 4f78a7f6d29809585a97daec58c6b050"},
    {"F.5.5 CTR-AES256", Mode::kCtr, kKey256,
     "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
};

// Feeds the appendix F rows to the generic drivers. The block functions come from the AES family
// under test, so a failure in one family only points to that family's cipher rather than to the
// mode code.
class Sp80038aModes : public AesFamily {
 protected:
  // Runs one direction of a mode over `in` in pieces of the given sizes (the rest last).
  Bytes run(const Sp80038a& v, const Bytes& in, bool enc, const std::vector<size_t>& pieces) {
    // Both key schedules are made, but only ECB and CBC decryption use k.dec with f.decrypt. CFB,
    // OFB and CTR XOR the data with the output of the forward cipher, so they need k.enc and
    // f.encrypt in both directions; passing k.dec there would give a wrong key stream.
    const auto k = keys(hex(v.key));
    const auto& f = family();
    // The output has 16 spare bytes past the input, which the resize at the end cuts off so that
    // callers compare exactly in.size() bytes. The IV is a fresh copy because the drivers update
    // it in place.
    Bytes out(in.size() + 16, 0), iv = hex(v.mode == Mode::kCtr ? kCounter : kIv);
    // The key-stream block, the position and the offset live outside the lambda, so each piece
    // resumes where the last one stopped. CTR takes its position as unsigned while CFB and OFB
    // take an int, hence two variables.
    unsigned char ecount[16] = {};
    int num = 0;
    unsigned unum = 0;
    size_t at = 0;
    // Handles the next n bytes and moves `at` forward. All state is captured by reference; a copy
    // would restart the mode on every piece and the split runs would no longer match the vectors.
    auto piece = [&](size_t n) {
      const unsigned char* src = in.data() + at;
      unsigned char* dst = out.data() + at;
      switch (v.mode) {
        case Mode::kEcb:
          // There is no driver for ECB here, so the block function is called directly. It handles
          // 16 bytes at a time, so n has to be a multiple of 16, which holds for the splits that
          // AppendixF gives to ECB.
          for (size_t i = 0; i < n; i += 16)
            (enc ? f.encrypt : f.decrypt)(src + i, dst + i, enc ? &k.enc : &k.dec);
          break;
        case Mode::kCbc:
          if (enc)
            CRYPTO_cbc128_encrypt(src, dst, n, &k.enc, iv.data(), f.encrypt);
          else
            CRYPTO_cbc128_decrypt(src, dst, n, &k.dec, iv.data(), f.decrypt);
          break;
        case Mode::kCfb128:
          CRYPTO_cfb128_encrypt(src, dst, n, &k.enc, iv.data(), &num, enc, f.encrypt);
          break;
        case Mode::kCfb8:
          CRYPTO_cfb128_8_encrypt(src, dst, n, &k.enc, iv.data(), &num, enc, f.encrypt);
          break;
        case Mode::kOfb:
          CRYPTO_ofb128_encrypt(src, dst, n, &k.enc, iv.data(), &num, f.encrypt);
          break;
        case Mode::kCtr:
          CRYPTO_ctr128_encrypt(src, dst, n, &k.enc, iv.data(), ecount, &unum, f.encrypt);
          break;
        // Nothing is processed for CFB1, whose length is counted in bits and so doesn't fit the
        // byte offsets used here. AppendixF handles those rows itself and never passes them to
        // run().
        case Mode::kCfb1:
          break;
      }
      at += n;
    };
    // The clamp keeps a split usable on short vectors. With {5, 11, 1, 20} on the 18 bytes of CFB8
    // the pieces are 5, 11, 1 and 1, and the final call gets 0 bytes; on 64 bytes they are 5, 11,
    // 1, 20 and a rest of 27. An empty split gives one call on the whole input.
    for (size_t p : pieces) piece(std::min(p, in.size() - at));
    piece(in.size() - at);
    out.resize(in.size());
    return out;
  }
};
TSRL_AES_FAMILIES(Sp80038aModes);

// Each row is checked in both directions against the published text. Decryption starts from the
// expected ciphertext rather than from the output just produced, so an error that cancels itself
// out in a round trip still shows.
TEST_P(Sp80038aModes, AppendixF) {
  const Bytes plain = hex(kPlain);
  for (const auto& v : kSp80038a) {
    SCOPED_TRACE(v.name);
    const Bytes expected = hex(v.ciphertext);
    if (v.mode == Mode::kCfb1) {
      const auto k = keys(hex(v.key));
      Bytes out(2, 0), back(2, 0), iv = hex(kIv);
      int num = 0;
      // The length 16 is a number of bits, so two bytes are read and two written, matching the two
      // packed bytes in the table.
      CRYPTO_cfb128_1_encrypt(plain.data(), out.data(), 16, &k.enc, iv.data(), &num, 1,
                              family().encrypt);
      EXPECT_EQ(to_hex(out), to_hex(expected));
      // Encryption has shifted ciphertext bits into the IV register, so the starting value must be
      // loaded again before decrypting. Decryption still uses the encryption key and the forward
      // cipher; only the direction flag changes to 0.
      iv = hex(kIv);
      CRYPTO_cfb128_1_encrypt(out.data(), back.data(), 16, &k.enc, iv.data(), &num, 0,
                              family().encrypt);
      EXPECT_EQ(back, Bytes(plain.begin(), plain.begin() + 2));
      continue;
    }
    // Takes as much of the plaintext as the row has ciphertext, for example the first 18 bytes for
    // CFB8.
    const Bytes in(plain.begin(), plain.begin() + expected.size());
    // ECB and CBC get only splits on block boundaries. A CBC call that ends within a block pads it
    // with zeros and chains on, so odd pieces would not add up to the result of one call.
    const bool stream = v.mode != Mode::kEcb && v.mode != Mode::kCbc;
    // Whole, in blocks, and (for the stream modes) in odd pieces.
    std::vector<std::vector<size_t>> splits = {{}, {16, 16}};
    if (stream) splits.push_back({5, 11, 1, 20});
    for (const auto& split : splits) {
      EXPECT_EQ(to_hex(run(v, in, true, split)), to_hex(expected));
      EXPECT_EQ(to_hex(run(v, expected, false, split)), to_hex(in));
    }
  }
}

// The AES_* wrappers run the same drivers with the table-driven AES.
class AesModeWrappers : public tsrl::test::OpenerTest {};

// Checks that the wrappers give the table's 128-bit results and pass the IV and position through
// to the caller. The IV is loaded again before each new message because the previous call has
// changed it.
TEST_F(AesModeWrappers, ReproduceAppendixF) {
  const Bytes key = hex(kKey128), plain = hex(kPlain);
  AES_KEY enc, dec;
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 128, &enc), 0);
  ASSERT_EQ(AES_set_decrypt_key(key.data(), 128, &dec), 0);
  // An unknown name returns an empty buffer, which can't equal the non-empty outputs below, so a
  // misspelt row name fails the test instead of passing unnoticed.
  auto expect = [](const char* name) {
    for (const auto& v : kSp80038a)
      if (std::strcmp(v.name, name) == 0) return hex(v.ciphertext);
    return Bytes{};
  };
  Bytes out(64), iv = hex(kIv);
  AES_cbc_encrypt(plain.data(), out.data(), 64, &enc, iv.data(), AES_ENCRYPT);
  EXPECT_EQ(out, expect("F.2.1 CBC-AES128"));
  iv = hex(kIv);
  Bytes back(64);
  // CBC decryption runs the inverse cipher, so this is the one wrapper call here that needs the
  // decryption schedule.
  AES_cbc_encrypt(out.data(), back.data(), 64, &dec, iv.data(), AES_DECRYPT);
  EXPECT_EQ(back, plain);

  int num = 0;
  iv = hex(kIv);
  AES_cfb128_encrypt(plain.data(), out.data(), 64, &enc, iv.data(), &num, AES_ENCRYPT);
  EXPECT_EQ(out, expect("F.3.13 CFB128-AES128"));
  // 5 bytes then 11 with num carried: the same as one call on 16.
  Bytes split(16);
  iv = hex(kIv);
  num = 0;
  AES_cfb128_encrypt(plain.data(), split.data(), 5, &enc, iv.data(), &num, AES_ENCRYPT);
  // The position is the number of key-stream bytes already used in the current block: 5 after the
  // first call, then 5 + 11 = 16, which is stored as 0.
  EXPECT_EQ(num, 5);
  AES_cfb128_encrypt(plain.data() + 5, split.data() + 5, 11, &enc, iv.data(), &num, AES_ENCRYPT);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(split, Bytes(out.begin(), out.begin() + 16));

  Bytes b8(18), b1(2, 0);
  iv = hex(kIv);
  AES_cfb8_encrypt(plain.data(), b8.data(), 18, &enc, iv.data(), &num, AES_ENCRYPT);
  EXPECT_EQ(b8, expect("F.3.7 CFB8-AES128"));
  iv = hex(kIv);
  // As in the generic driver, the length of the one-bit wrapper is in bits: 16 bits fill the two
  // bytes of b1, whereas the 18 passed to the 8-bit wrapper counts bytes.
  AES_cfb1_encrypt(plain.data(), b1.data(), 16, &enc, iv.data(), &num, AES_ENCRYPT);
  EXPECT_EQ(b1, expect("F.3.1 CFB1-AES128"));

  num = 0;
  iv = hex(kIv);
  AES_ofb128_encrypt(plain.data(), out.data(), 64, &enc, iv.data(), &num);
  EXPECT_EQ(out, expect("F.4.1 OFB-AES128"));
}

// Fixture for rules that the standard's vectors don't reach: partial blocks, positions, counter
// carries and buffer layout. Tests share k_, a 256-bit key pair made anew for each test, and where
// no published vector applies they work out the expected value from the family's block function.
class DriverRules : public AesFamily {
 protected:
  void SetUp() override {
    AesFamily::SetUp();
    k_ = keys(hex(kKey256));
  }
  Keys k_{};
};
TSRL_AES_FAMILIES(DriverRules);

// A CBC length that is not a multiple of 16 is asymmetric. Encrypting 20 bytes writes 32, so the
// output buffer must have room for the length rounded up, while decrypting 20 bytes writes 20 but
// still reads all 32 bytes of ciphertext.
TEST_P(DriverRules, CbcPartialLastBlock) {
  const auto& f = family();
  Bytes in(32, 0);
  // Input bytes 20 to 31 stay zero, and the driver is told only about the first 20.
  for (int i = 0; i < 20; ++i) in[i] = static_cast<unsigned char>(0x30 + i);
  Bytes out(32, 0xee), iv(16, 0x11);
  CRYPTO_cbc128_encrypt(in.data(), out.data(), 20, &k_.enc, iv.data(), f.encrypt);
  // The second block is E((bytes 16 to 19, then zeros) XOR the first output block).
  unsigned char second[16] = {};
  std::memcpy(second, in.data() + 16, 4);
  for (int i = 0; i < 16; ++i) second[i] ^= out[i];
  f.encrypt(second, second, &k_.enc);
  EXPECT_EQ(to_hex(out.data() + 16, 16), to_hex(second, 16));
  // The IV left behind is the last ciphertext block, so a following call would chain from the
  // padded block.
  EXPECT_EQ(to_hex(iv), to_hex(second, 16));

  // Decryption of 20 bytes writes 20; the IV takes input bytes 16 to 31.
  Bytes back(32, 0xdd), div(16, 0x11);
  CRYPTO_cbc128_decrypt(out.data(), back.data(), 20, &k_.dec, div.data(), f.decrypt);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 20), Bytes(in.begin(), in.begin() + 20));
  EXPECT_EQ(Bytes(back.begin() + 20, back.end()), Bytes(12, 0xdd));
  EXPECT_EQ(div, Bytes(out.begin() + 16, out.end()));
}

// In CBC decryption each ciphertext block is also XORed into the next plaintext block. When input
// and output are the same buffer, that block is overwritten by its own plaintext, so the driver
// has to keep a copy first; this compares the result with a run on separate buffers.
TEST_P(DriverRules, CbcDecryptInPlaceMatchesSeparateBuffers) {
  auto rng = seeded_rng("DriverRules.CbcDecryptInPlace");
  const auto& f = family();
  for (size_t len : {16, 17, 31, 48, 64, 100}) {
    // The ciphertext is rounded up to whole blocks because decryption reads the entire last block:
    // 17 bytes need 32 and 100 need 112.
    const Bytes cipher = random_bytes(rng, (len + 15) / 16 * 16), iv0 = random_bytes(rng, 16);
    Bytes sep(cipher.size(), 0), iv1 = iv0;
    CRYPTO_cbc128_decrypt(cipher.data(), sep.data(), len, &k_.dec, iv1.data(), f.decrypt);
    Bytes inplace = cipher, iv2 = iv0;
    CRYPTO_cbc128_decrypt(inplace.data(), inplace.data(), len, &k_.dec, iv2.data(), f.decrypt);
    // Only the first len bytes can be compared. Past them the in-place buffer still holds
    // ciphertext while the separate one holds its initial zeros.
    EXPECT_EQ(Bytes(inplace.begin(), inplace.begin() + len), Bytes(sep.begin(), sep.begin() + len));
    EXPECT_EQ(iv1, iv2) << len;
  }
}

// The CBC routine each family offers to whole-buffer callers follows the drivers' rule for a
// partial last block, so the two families agree on every length.
TEST_P(DriverRules, FamilyCbcRoutineFollowsTheDriversOnEveryLength) {
  auto rng = seeded_rng("DriverRules.FamilyCbcRoutine");
  const auto& f = family();
  for (size_t len = 0; len <= 50; ++len) {
    SCOPED_TRACE(len);
    // The buffers have 64 bytes because the longest length, 50, is rounded up to 64 on encryption.
    // Comparing them whole, with their 0xee fill, also checks that both routines write equally
    // far, and length 0 is included.
    const Bytes in = random_bytes(rng, 64), iv0 = random_bytes(rng, 16);
    Bytes a(64, 0xee), b(64, 0xee), iva = iv0, ivb = iv0;
    // The last argument is the direction, and the key schedule has to match it: k_.enc with 1,
    // k_.dec with 0.
    f.cbc(in.data(), a.data(), len, &k_.enc, iva.data(), 1);
    CRYPTO_cbc128_encrypt(in.data(), b.data(), len, &k_.enc, ivb.data(), f.encrypt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(iva, ivb);
    a.assign(64, 0xee);
    b.assign(64, 0xee);
    iva = ivb = iv0;
    f.cbc(in.data(), a.data(), len, &k_.dec, iva.data(), 0);
    CRYPTO_cbc128_decrypt(in.data(), b.data(), len, &k_.dec, ivb.data(), f.decrypt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(iva, ivb);
  }
}

// A position is valid from 0 to 15, as it indexes the 16-byte block. For anything else CFB and OFB
// set num to -1 and leave output and IV as they were, which lets a caller detect the error
// although the drivers return nothing. 16 is the first value too large.
TEST_P(DriverRules, NegativeOrOutOfRangePositionMarksTheStateInvalid) {
  const auto& f = family();
  for (int bad : {-5, -1, 16, 1000}) {
    Bytes in(16, 1), out(16, 0xee), iv(16, 2);
    int num = bad;
    CRYPTO_cfb128_encrypt(in.data(), out.data(), 16, &k_.enc, iv.data(), &num, 1, f.encrypt);
    EXPECT_EQ(num, -1);
    // The previous call has replaced num by -1, so the bad value is stored again to test each
    // driver with it.
    num = bad;
    CRYPTO_cfb128_encrypt(in.data(), out.data(), 16, &k_.enc, iv.data(), &num, 0, f.encrypt);
    EXPECT_EQ(num, -1);
    num = bad;
    CRYPTO_ofb128_encrypt(in.data(), out.data(), 16, &k_.enc, iv.data(), &num, f.encrypt);
    EXPECT_EQ(num, -1);
    EXPECT_EQ(out, Bytes(16, 0xee));
    EXPECT_EQ(iv, Bytes(16, 2));
  }
}

// One call on 16 bytes must equal calls on 5 and 11, in output, IV and final position. Modes 0 and
// 1 are CFB decryption and encryption, with the number passed on as the direction flag, 2 is OFB
// and 3 is CTR.
TEST_P(DriverRules, StreamModesCarryThePosition) {
  auto rng = seeded_rng("DriverRules.StreamModesCarryThePosition");
  const auto& f = family();
  const Bytes in = random_bytes(rng, 16), iv0 = random_bytes(rng, 16);
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    auto run = [&](const std::vector<size_t>& pieces, Bytes& out, Bytes& iv) {
      int num = 0;
      unsigned unum = 0;
      // The buffer needs no initial value: at position 0 the CTR driver fills it with a new
      // key-stream block before using it.
      unsigned char ecount[16];
      size_t at = 0;
      for (size_t n : pieces) {
        if (mode < 2)
          CRYPTO_cfb128_encrypt(in.data() + at, out.data() + at, n, &k_.enc, iv.data(), &num, mode,
                                f.encrypt);
        else if (mode == 2)
          CRYPTO_ofb128_encrypt(in.data() + at, out.data() + at, n, &k_.enc, iv.data(), &num,
                                f.encrypt);
        else
          CRYPTO_ctr128_encrypt(in.data() + at, out.data() + at, n, &k_.enc, iv.data(), ecount,
                                &unum, f.encrypt);
        at += n;
      }
      // Brings the unsigned CTR position and the int of the other modes to one return type, so the
      // checks below are the same for all four.
      return mode == 3 ? static_cast<int>(unum) : num;
    };
    Bytes one(16), two(16), iv1 = iv0, iv2 = iv0;
    EXPECT_EQ(run({16}, one, iv1), 0);
    EXPECT_EQ(run({5, 11}, two, iv2), 0);
    EXPECT_EQ(one, two);
    EXPECT_EQ(iv1, iv2);
  }
}

// Zero input makes the output equal to the key stream. Starting from sixteen 0xff bytes, the first
// block is E(all ones) and the increment carries through every byte, leaving a zero counter.
TEST_P(DriverRules, CounterCarriesThroughAllSixteenBytes) {
  const auto& f = family();
  Bytes iv(16, 0xff), in(32, 0), out(32);
  unsigned char ecount[16];
  unsigned num = 0;
  CRYPTO_ctr128_encrypt(in.data(), out.data(), 16, &k_.enc, iv.data(), ecount, &num, f.encrypt);
  EXPECT_EQ(iv, Bytes(16, 0));
  unsigned char e[16];
  f.encrypt(Bytes(16, 0xff).data(), e, &k_.enc);
  EXPECT_EQ(to_hex(out.data(), 16), to_hex(e, 16));
  // A position of 16 or more means the key-stream block is used up.
  num = 16;
  iv.assign(16, 0);
  // With num at 16 the driver has to encrypt the zero counter instead of reading on in ecount.
  // Three bytes are taken from the new block, so the position becomes 3.
  CRYPTO_ctr128_encrypt(in.data(), out.data(), 3, &k_.enc, iv.data(), ecount, &num, f.encrypt);
  f.encrypt(Bytes(16, 0).data(), e, &k_.enc);
  EXPECT_EQ(to_hex(out.data(), 3), to_hex(e, 3));
  EXPECT_EQ(num, 3u);
}

// One call of the 32-bit counter routine, with the number of blocks asked for and the counter
// block it was given.
struct Ctr32Call {
  size_t blocks;
  Bytes counter;
};
// The routine is passed as a plain function pointer that can't carry state of its own, so the
// record is global. It outlives a single test run and must be cleared before each use.
std::vector<Ctr32Call> g_ctr32_calls;

// Notes the arguments and then does the real work, so the output can still be compared with that
// of the 128-bit driver.
void recording_ctr32(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                     const unsigned char ivec[16]) {
  g_ctr32_calls.push_back({blocks, Bytes(ivec, ivec + 16)});
  ctr32_routine(in, out, blocks, key, ivec);
}

// The driver has to split a run where the last four counter bytes wrap and add the carry to the
// upper twelve itself. From fffffffe, four blocks become two (fffffffe, ffffffff) and two more
// (00000000, 00000001) with byte 11 raised from 0c to 0d, and the counter ends at 00000002.
TEST_P(DriverRules, Ctr32NeverRunsAcrossTheCounterWordWrap) {
  const auto& f = family();
  const Bytes iv0 = hex("0102030405060708090a0b0c fffffffe");
  Bytes in(64 + 5);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i);
  Bytes out(in.size()), iv = iv0;
  unsigned char ecount[16];
  unsigned num = 0;
  g_ctr32_calls.clear();
  CRYPTO_ctr128_encrypt_ctr32(in.data(), out.data(), 64, &k_.enc, iv.data(), ecount, &num,
                              recording_ctr32);
  ASSERT_EQ(g_ctr32_calls.size(), 2u);
  EXPECT_EQ(g_ctr32_calls[0].blocks, 2u);
  EXPECT_EQ(g_ctr32_calls[0].counter, iv0);
  EXPECT_EQ(g_ctr32_calls[1].blocks, 2u);
  EXPECT_EQ(to_hex(g_ctr32_calls[1].counter), "0102030405060708090a0b0d00000000");
  EXPECT_EQ(to_hex(iv), "0102030405060708090a0b0d00000002");
  // A partial block through the routine, then the same bytes as the 128-bit counter driver.
  CRYPTO_ctr128_encrypt_ctr32(in.data() + 64, out.data() + 64, 5, &k_.enc, iv.data(), ecount, &num,
                              recording_ctr32);
  EXPECT_EQ(num, 5u);
  // The 5 bytes use a whole counter value, so the counter moves on from 2 to 3 although 11 bytes
  // of that key-stream block remain.
  EXPECT_EQ(to_hex(iv), "0102030405060708090a0b0d00000003");
  Bytes ref(in.size()), riv = iv0;
  unsigned rnum = 0;
  CRYPTO_ctr128_encrypt(in.data(), ref.data(), in.size(), &k_.enc, riv.data(), ecount, &rnum,
                        f.encrypt);
  EXPECT_EQ(out, ref);
  EXPECT_EQ(riv, iv);
}

// Three bits of 0xa0, that is 1, 0 and 1 from the top, are encrypted into the top of out[0]. Its
// low five bits and the second byte are preset to known values and must survive, since the driver
// may change only the bits it was asked for.
TEST_P(DriverRules, OneBitCfbTouchesOnlyItsBits) {
  const auto& f = family();
  Bytes in = {0xa0, 0x00}, out = {0x1f, 0x5a}, iv(16, 3);
  int num = 0;
  CRYPTO_cfb128_1_encrypt(in.data(), out.data(), 3, &k_.enc, iv.data(), &num, 1, f.encrypt);
  EXPECT_EQ(out[0] & 0x1f, 0x1f);
  EXPECT_EQ(out[1], 0x5a);
  // Bit by bit against the definition: each output bit is the input bit XOR the top bit of
  // E(register), and the register shifts the ciphertext bit in.
  Bytes reg(16, 3);
  unsigned char expect = 0;
  for (int b = 0; b < 3; ++b) {
    unsigned char e[16];
    f.encrypt(reg.data(), e, &k_.enc);
    const int cbit = ((in[0] >> (7 - b)) & 1) ^ (e[0] >> 7);
    expect |= static_cast<unsigned char>(cbit << (7 - b));
    // Shifts the 128-bit register left by one. Going upwards is needed: each byte takes the top
    // bit of the next one before that byte is itself shifted.
    for (int i = 0; i < 15; ++i) reg[i] = static_cast<unsigned char>(reg[i] << 1 | reg[i + 1] >> 7);
    reg[15] = static_cast<unsigned char>(reg[15] << 1 | cbit);
  }
  EXPECT_EQ(out[0] & 0xe0, expect);
  EXPECT_EQ(iv, reg);
}

// Input, output and IV are all moved by 1 to 7 bytes and the output compared with the run at shift
// 0. The eight shifts cover every position relative to an 8-byte boundary, whatever address the
// buffers start at.
TEST_P(DriverRules, UnalignedBuffersGiveTheSameResults) {
  auto rng = seeded_rng("DriverRules.UnalignedBuffers");
  const auto& f = family();
  const Bytes plain = random_bytes(rng, 75), iv0 = random_bytes(rng, 16);
  auto run = [&](int mode, int shift) {
    // The destination has more slack than the source because CBC encryption rounds 75 bytes up to
    // 80; with a shift of 7 it writes up to offset 87 of 99.
    std::vector<unsigned char> src(plain.size() + 8), dst(plain.size() + 24);
    std::memcpy(src.data() + shift, plain.data(), plain.size());
    // The largest shift needs 7 + 16 = 23 of these 24 bytes.
    unsigned char ivbuf[24];
    std::memcpy(ivbuf + shift, iv0.data(), 16);
    unsigned char ecount[16];
    int num = 0;
    unsigned unum = 0;
    const unsigned char* in = src.data() + shift;
    unsigned char* out = dst.data() + shift;
    switch (mode) {
      case 0:
        CRYPTO_cbc128_encrypt(in, out, plain.size(), &k_.enc, ivbuf + shift, f.encrypt);
        break;
      case 1:
        CRYPTO_cfb128_encrypt(in, out, plain.size(), &k_.enc, ivbuf + shift, &num, 1, f.encrypt);
        break;
      case 2:
        CRYPTO_ofb128_encrypt(in, out, plain.size(), &k_.enc, ivbuf + shift, &num, f.encrypt);
        break;
      default:
        CRYPTO_ctr128_encrypt(in, out, plain.size(), &k_.enc, ivbuf + shift, ecount, &unum,
                              f.encrypt);
    }
    return Bytes(out, out + plain.size()) == Bytes() ? Bytes() : Bytes(out, out + plain.size());
  };
  for (int mode = 0; mode < 4; ++mode)
    for (int shift = 1; shift < 8; ++shift) EXPECT_EQ(run(mode, shift), run(mode, 0)) << mode;
}

// OFB resumed at position 15: the next byte uses the last key-stream byte of the block, the one
// after it starts a new block. SP 800-38A F.4.1 in pieces that stop at 15 within a block.
TEST_P(DriverRules, OfbResumesAtPositionFifteen) {
  const auto& f = family();
  // F.4.1 is a 128-bit vector, so the fixture's 256-bit key can't be used here.
  const auto k = keys(hex(kKey128));
  Bytes want;
  for (const auto& v : kSp80038a)
    if (std::strcmp(v.name, "F.4.1 OFB-AES128") == 0) want = hex(v.ciphertext);
  const Bytes plain = hex(kPlain);
  // Stops the test if the row was not found, as want would then be empty.
  ASSERT_EQ(want.size(), plain.size());
  // Each list adds up to 64. In {47, 1, 15, 1} the first call ends at position 15 of the third
  // block, since 47 = 2 * 16 + 15; the last list stops at 15 in all four blocks.
  for (const std::vector<size_t>& pieces : {std::vector<size_t>{15, 1, 48},
                                            {15, 49},
                                            {31, 33},
                                            {47, 1, 15, 1},
                                            {15, 1, 15, 1, 15, 1, 15, 1}}) {
    Bytes iv = hex(kIv), out(plain.size(), 0);
    int num = 0;
    size_t at = 0;
    for (size_t n : pieces) {
      CRYPTO_ofb128_encrypt(plain.data() + at, out.data() + at, n, &k.enc, iv.data(), &num,
                            f.encrypt);
      at += n;
      EXPECT_EQ(num, static_cast<int>(at % 16)) << at;
    }
    EXPECT_EQ(out, want) << pieces[0] << "," << pieces[1];
  }
}

}  // namespace

namespace {

// The model of the counter: a 128-bit big-endian number incremented a byte at a time, or only
// its first twelve bytes (the 96 bits above the 32-bit counter word).
void increment_be(Bytes& counter, size_t bytes) {
  for (size_t i = bytes; i-- > 0;)
    if (++counter[i] != 0) break;
}

// A starting counter and the value six blocks later, written out so that the model is checked
// against fixed values too. In the first case fffffffd + 6 leaves 00000003 in the low word and
// carries 1 into the word above.
struct CounterCase {
  const char* start;
  const char* after;  // the counter after six blocks
};

// Carries out of the low 32 bits, out of the low 64 bits (from one word of the counter into
// the other), and the wrap of all 128 bits to zero.
constexpr CounterCase kCounterCases[] = {
    {"00112233445566778899aabb fffffffd", "00112233445566778899aabc 00000003"},
    {"0011223344556677 fffffffffffffffc", "0011223344556678 0000000000000002"},
    {"ffffffffffffffff fffffffffffffffe", "0000000000000000 0000000000000004"},
    {"00000000000000ff ffffffffffffffff", "0000000000000100 0000000000000005"},
};

// Every key-stream block is E(counter) of the model, through the runs of whole blocks and the
// single blocks alike, with the counter block at every alignment, in one call or in pieces.
TEST_P(DriverRules, CounterCarriesAcrossEachWordOfTheCounter) {
  const auto& f = family();
  for (const CounterCase& c : kCounterCases) {
    SCOPED_TRACE(c.start);
    const Bytes start = hex(c.start);
    Bytes model = start, want(96);
    // The increment follows each encryption, so block b uses start + b and the model ends at start
    // + 6, the value in c.after.
    for (size_t b = 0; b < 6; ++b, increment_be(model, 16))
      f.encrypt(model.data(), want.data() + 16 * b, &k_.enc);
    EXPECT_EQ(to_hex(model), to_hex(hex(c.after)));
    for (size_t shift = 0; shift < 4; ++shift)
      for (const std::vector<size_t>& pieces :
           {std::vector<size_t>{96}, {16, 80}, {64, 32}, {7, 73, 16}, {48, 48}}) {
        SCOPED_TRACE(shift);
        // Room for the 16-byte counter at the largest shift: 3 + 16 = 19 of 20 bytes.
        unsigned char ivbuf[20];
        std::memcpy(ivbuf + shift, start.data(), 16);
        const Bytes zeros(96, 0);
        Bytes out(96);
        unsigned char ecount[16];
        unsigned num = 0;
        size_t at = 0;
        for (size_t n : pieces) {
          CRYPTO_ctr128_encrypt(zeros.data() + at, out.data() + at, n, &k_.enc, ivbuf + shift,
                                ecount, &num, f.encrypt);
          at += n;
        }
        EXPECT_EQ(to_hex(out), to_hex(want)) << pieces.size();
        EXPECT_EQ(to_hex(Bytes(ivbuf + shift, ivbuf + shift + 16)), to_hex(hex(c.after)));
        EXPECT_EQ(num, 0u);
        // The key-stream buffer holds the last block's key stream, as after a block at a time.
        EXPECT_EQ(to_hex(ecount, 16), to_hex(want.data() + 80, 16));
      }
  }
}

// The 32-bit driver carries a wrap of the counter word through the 96 bits above it: across
// bytes 8 to 11 into the first eight bytes, and from all ones to zero.
TEST_P(DriverRules, Ctr32CarriesThroughTheNinetySixUpperBits) {
  const auto& f = family();
  for (const char* start :
       {"0011223344556677 ffffffff fffffffe", "ffffffffffffffff ffffffff ffffffff",
        "00112233445566ff ffffff00 ffffffff"}) {
    SCOPED_TRACE(start);
    Bytes model = hex(start), want(64);
    for (size_t b = 0; b < 4; ++b) {
      f.encrypt(model.data(), want.data() + 16 * b, &k_.enc);
      increment_be(model, 16);
    }
    Bytes iv = hex(start), out(64);
    const Bytes zeros(64, 0);
    unsigned char ecount[16];
    unsigned num = 0;
    CRYPTO_ctr128_encrypt_ctr32(zeros.data(), out.data(), 64, &k_.enc, iv.data(), ecount, &num,
                                ctr32_routine);
    EXPECT_EQ(to_hex(out), to_hex(want));
    EXPECT_EQ(to_hex(iv), to_hex(model));
  }
}

}  // namespace
