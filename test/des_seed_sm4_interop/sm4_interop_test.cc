// SM4 through the cipher front end against libgcrypt: ECB and CBC (with and without padding),
// CTR, OFB, CFB, GCM and CCM over random keys, IVs, lengths and update splits (seeds logged).
#include "gcrypt_cipher_support.h"
#include "support/opener_fixture.h"

namespace {

using namespace tsrl::test::gcrypt_cipher;
using tsrl::test::aes::random_bytes;
using tsrl::test::aes::seeded_rng;

// Checks SM4 in two ways: the plain modes are compared here with libgcrypt's ciphertext and then
// decrypted back, while GCM and CCM go to the shared AEAD check. Each test seeds its own generator
// under its own label, so changing the draws in one leaves the other's cases alone.
constexpr int kRounds = 40;

class Sm4Interop : public tsrl::test::OpenerTest {};

TEST_F(Sm4Interop, ModesAgainstLibgcrypt) {
  auto rng = seeded_rng("Sm4Interop.Modes");
  struct Mode {
    const char* name;
    int gcry_mode;
    // The ctr flag is handed to gcrypt_encrypt as ctr_iv, and only the CTR row sets it.
    bool whole_blocks, iv, ctr;
  };
  const Mode kModes[] = {
      {"SM4-ECB", GCRY_CIPHER_MODE_ECB, true, false, false},
      {"SM4-CBC", GCRY_CIPHER_MODE_CBC, true, true, false},
      {"SM4-CTR", GCRY_CIPHER_MODE_CTR, false, true, true},
      {"SM4-OFB", GCRY_CIPHER_MODE_OFB, false, true, false},
      {"SM4-CFB", GCRY_CIPHER_MODE_CFB, false, true, false},
  };
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    for (int round = 0; round < kRounds; ++round) {
      const Bytes key = random_bytes(rng, 16);
      // Modes that need whole blocks get 0 to 19 of them, the others 0 to 299 bytes, so partial
      // last blocks occur too.
      const Bytes in = random_bytes(rng, m.whole_blocks ? 16 * (rng() % 20) : rng() % 300);
      const Bytes iv = m.iv ? random_bytes(rng, 16) : Bytes{};
      const Bytes want = gcrypt_encrypt(GCRY_CIPHER_SM4, m.gcry_mode, key, iv, in, m.ctr);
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
    // The pad is 1 to 16 bytes, never 0: an empty message becomes one block of sixteen 16s, and 99
    // bytes gain 13.
    const size_t pad = 16 - in.size() % 16;
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    const Bytes want = gcrypt_encrypt(GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CBC, key, iv, padded);
    const Bytes got = evp(rng, "SM4", 1, key, iv, in, true);
    ASSERT_EQ(to_hex(got), to_hex(want));
    ASSERT_EQ(evp(rng, "SM4", 0, key, iv, got, true), in);
  }
}

TEST_F(Sm4Interop, GcmAndCcmAgainstLibgcrypt) {
  auto rng = seeded_rng("Sm4Interop.Aead");
  // Both calls draw from one generator, so the CCM cases depend on how much the GCM call consumed.
  aead_against_gcrypt(rng, "SM4-GCM", GCRY_CIPHER_SM4, 16, false, kRounds);
  aead_against_gcrypt(rng, "SM4-CCM", GCRY_CIPHER_SM4, 16, true, kRounds);
}

}  // namespace
