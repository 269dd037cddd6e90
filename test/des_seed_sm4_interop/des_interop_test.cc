// Single DES and DES-X of the legacy provider through the cipher front end: DES in ECB, CBC,
// CFB, CFB8 and OFB against libgcrypt over random keys, IVs, lengths and splits (seeds logged);
// DES-X against crypto++'s 3desval.dat value; CFB1 against its definition.
#include <gtest/gtest.h>

#include "gcrypt_cipher_support.h"
#include "support/opener_fixture.h"
#include "tessrel/provider.h"

namespace {

using namespace tsrl::test::gcrypt_cipher;
using tsrl::test::aes::hex;
using tsrl::test::aes::random_bytes;
using tsrl::test::aes::seeded_rng;

constexpr int kRounds = 40;

class DesInterop : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Loaded before each test body because DES and DES-X are reached through this provider;
    // TearDown unloads it before the base fixture is torn down.
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(legacy_, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so a failed load arrives here as
    // null and is skipped.
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    OpenerTest::TearDown();
  }
  TSRL_PROVIDER* legacy_ = nullptr;
};

TEST_F(DesInterop, ModesAgainstLibgcrypt) {
  auto rng = seeded_rng("DesInterop.Modes");
  struct Mode {
    const char* name;
    int gcry_mode;
    bool whole_blocks, iv;
  };
  const Mode kModes[] = {
      {"DES-ECB", GCRY_CIPHER_MODE_ECB, true, false},
      {"DES-CBC", GCRY_CIPHER_MODE_CBC, true, true},
      {"DES-CFB", GCRY_CIPHER_MODE_CFB, false, true},
      {"DES-CFB8", GCRY_CIPHER_MODE_CFB8, false, true},
      {"DES-OFB", GCRY_CIPHER_MODE_OFB, false, true},
  };
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    for (int round = 0; round < kRounds; ++round) {
      const Bytes key = random_bytes(rng, 8);
      // Block modes get whole blocks, 0 to 232 bytes; the others get 0 to 199 bytes, so partial
      // final blocks and empty input both occur.
      const Bytes in = random_bytes(rng, m.whole_blocks ? 8 * (rng() % 30) : rng() % 200);
      const Bytes iv = m.iv ? random_bytes(rng, 8) : Bytes{};
      const Bytes want = gcrypt_encrypt(GCRY_CIPHER_DES, m.gcry_mode, key, iv, in);
      const Bytes got = evp(rng, m.name, 1, key, iv, in, false);
      ASSERT_EQ(to_hex(got), to_hex(want));
      ASSERT_EQ(evp(rng, m.name, 0, key, iv, got, false), in);
    }
  }
}

TEST_F(DesInterop, DesxAndCfb1) {
  auto rng = seeded_rng("DesInterop.DesxCfb1");
  // crypto++ 3desval.dat gives input whitening 0123456789abcdef, DES key 0101010101010101 and
  // output whitening 1011121314151617; the provider takes the DES key first.
  const Bytes key =
      hex("010101010101010101234567"
          "89abcdef1011121314151617");
  // With a zero IV the single CBC block is plain DES-X: 94dbe082549a14ef xor the input whitening
  // is 95f8a5e5dd31d900, DES turns that into 8000000000000000, and the output whitening gives
  // 9011121314151617.
  const Bytes iv(8, 0);
  EXPECT_EQ(to_hex(evp(rng, "DESX-CBC", 1, key, iv, hex("94dbe082549a14ef"), false)),
            "9011121314151617");
  for (int round = 0; round < kRounds; ++round) {
    const Bytes k = random_bytes(rng, 24), v = random_bytes(rng, 8);
    const Bytes in = random_bytes(rng, 8 * (rng() % 10));
    // A round trip alone would miss an error shared by both directions; the fixed vector above
    // pins the actual output.
    ASSERT_EQ(evp(rng, "DESX", 0, k, v, evp(rng, "DESX", 1, k, v, in, true), true), in);
  }
  for (int round = 0; round < 10; ++round) {
    const Bytes k = random_bytes(rng, 8), v = random_bytes(rng, 8);
    const Bytes in = random_bytes(rng, rng() % 20);
    const Bytes got = evp(rng, "DES-CFB1", 1, k, v, in, false);
    // reg is the shift register, seeded with the IV; want starts at zero because bits are only
    // ORed into it.
    Bytes reg = v, want(in.size(), 0);
    for (size_t n = 0; n < in.size() * 8; ++n) {
      const Bytes e = gcrypt_encrypt(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, k, {}, reg);
      // Bits run from the most significant down: n = 10 is byte 1, shift 5. Only the top bit of
      // the encrypted register is used as keystream.
      const int bit = ((in[n / 8] >> (7 - n % 8)) & 1) ^ (e[0] >> 7);
      want[n / 8] = static_cast<unsigned char>(want[n / 8] | (bit << (7 - n % 8)));
      // Shifts the register left by one bit, with the ciphertext bit entering at the end.
      // Ascending order matters, since each byte needs the old top bit of its right neighbour.
      for (size_t i = 0; i < 8; ++i)
        reg[i] = static_cast<unsigned char>((reg[i] << 1) | (i + 1 < 8 ? reg[i + 1] >> 7 : bit));
    }
    ASSERT_EQ(to_hex(got), to_hex(want));
    ASSERT_EQ(evp(rng, "DES-CFB1", 0, k, v, got, false), in);
  }
}

}  // namespace
