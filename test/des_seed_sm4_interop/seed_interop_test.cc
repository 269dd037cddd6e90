// SEED of the legacy provider through the cipher front end against libgcrypt: ECB and CBC (with
// and without padding), OFB and CFB over random keys, IVs, lengths and update splits (seeds
// logged).
#include "gcrypt_cipher_support.h"
#include "support/opener_fixture.h"
#include "tessrel/provider.h"

namespace {

using namespace tsrl::test::gcrypt_cipher;
using tsrl::test::aes::random_bytes;
using tsrl::test::aes::seeded_rng;

// Encrypts random messages with SEED through the front end and requires libgcrypt's ciphertext,
// then decrypts that ciphertext back to the input. The fixture loads the legacy provider before a
// test body runs and unloads it afterwards. One generator supplies keys, data and update splits in
// sequence, so adding a draw changes the cases after it.
constexpr int kRounds = 40;

class SeedInterop : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(legacy_, nullptr);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped at a fatal failure, so the provider may still
    // be null here.
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    tsrl::test::OpenerTest::TearDown();
  }
  TSRL_PROVIDER* legacy_ = nullptr;
};

TEST_F(SeedInterop, ModesAgainstLibgcrypt) {
  auto rng = seeded_rng("SeedInterop.Modes");
  struct Mode {
    const char* name;
    int gcry_mode;
    bool whole_blocks, iv;
  };
  const Mode kModes[] = {
      {"SEED-ECB", GCRY_CIPHER_MODE_ECB, true, false},
      {"SEED-CBC", GCRY_CIPHER_MODE_CBC, true, true},
      {"SEED-OFB", GCRY_CIPHER_MODE_OFB, false, true},
      {"SEED-CFB", GCRY_CIPHER_MODE_CFB, false, true},
  };
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    for (int round = 0; round < kRounds; ++round) {
      const Bytes key = random_bytes(rng, 16);
      // ECB and CBC without padding need whole blocks, here 0 to 19 of them; OFB and CFB take any
      // length up to 299.
      const Bytes in = random_bytes(rng, m.whole_blocks ? 16 * (rng() % 20) : rng() % 300);
      const Bytes iv = m.iv ? random_bytes(rng, 16) : Bytes{};
      const Bytes want = gcrypt_encrypt(GCRY_CIPHER_SEED, m.gcry_mode, key, iv, in);
      const Bytes got = evp(rng, m.name, 1, key, iv, in, false);
      ASSERT_EQ(to_hex(got), to_hex(want));
      ASSERT_EQ(evp(rng, m.name, 0, key, iv, got, false), in);
    }
  }
  // Padded CBC under its short name.
  for (int round = 0; round < kRounds; ++round) {
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    const Bytes in = random_bytes(rng, rng() % 100);
    Bytes padded = in;
    // Padding is added by hand because libgcrypt gets the padded text: 35 bytes gain 13 bytes of
    // value 13, and 32 bytes gain a full block of 16.
    const size_t pad = 16 - in.size() % 16;
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    const Bytes want = gcrypt_encrypt(GCRY_CIPHER_SEED, GCRY_CIPHER_MODE_CBC, key, iv, padded);
    const Bytes got = evp(rng, "SEED", 1, key, iv, in, true);
    ASSERT_EQ(to_hex(got), to_hex(want));
    ASSERT_EQ(evp(rng, "SEED", 0, key, iv, got, true), in);
  }
}

}  // namespace
