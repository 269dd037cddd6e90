// Triple DES through the cipher front end against libgcrypt: three-key and two-key EDE in ECB
// and CBC (with and without padding), CFB, CFB8 and OFB, over random keys, IVs, lengths and
// update splits (seeds logged); CFB1 by round trip and against CFB8 on whole bytes of one bit.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/aes_support.h"
#include "support/cipher_pieces.h"
#include "support/gcrypt_peer.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace {

using namespace tsrl::test::aes;

constexpr int kRounds = 40;

// libgcrypt's three-key DES; a two-key key is given to it as k1 k2 k1.
Bytes gcrypt_3des(int mode, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes k = key;
  if (k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
  return tsrl::test::gcrypt::encrypt(GCRY_CIPHER_3DES, mode, k, iv, in);
}

Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key, const Bytes& iv,
          const Bytes& in, bool pad) {
  return tsrl::test::evp_in_pieces(rng, name, enc, key, iv, in, pad, 40);
}

class TdesInterop : public tsrl::test::OpenerTest {};

struct ModeCase {
  const char* ede3;
  const char* ede2;  // null when the two-key form has no such mode
  int gcry_mode;
  bool whole_blocks;
  bool iv;
};

TEST_F(TdesInterop, ModesAgainstLibgcrypt) {
  auto rng = seeded_rng("TdesInterop.Modes");
  const ModeCase kModes[] = {
      {"DES-EDE3-ECB", "DES-EDE-ECB", GCRY_CIPHER_MODE_ECB, true, false},
      {"DES-EDE3-CBC", "DES-EDE-CBC", GCRY_CIPHER_MODE_CBC, true, true},
      {"DES-EDE3-CFB", "DES-EDE-CFB", GCRY_CIPHER_MODE_CFB, false, true},
      {"DES-EDE3-OFB", "DES-EDE-OFB", GCRY_CIPHER_MODE_OFB, false, true},
      {"DES-EDE3-CFB8", nullptr, GCRY_CIPHER_MODE_CFB8, false, true},
  };
  for (const ModeCase& m : kModes) {
    for (int two = 0; two < 2; ++two) {
      const char* name = two ? m.ede2 : m.ede3;
      if (name == nullptr) continue;
      SCOPED_TRACE(name);
      for (int round = 0; round < kRounds; ++round) {
        const Bytes key = random_bytes(rng, two ? 16 : 24);
        const size_t len = m.whole_blocks ? 8 * (rng() % 40) : rng() % 300;
        const Bytes in = random_bytes(rng, len);
        const Bytes iv = m.iv ? random_bytes(rng, 8) : Bytes{};
        const Bytes want = gcrypt_3des(m.gcry_mode, key, iv, in);
        const Bytes got = evp(rng, name, 1, key, iv, in, false);
        ASSERT_EQ(to_hex(got), to_hex(want)) << "len " << len;
        ASSERT_EQ(evp(rng, name, 0, key, iv, got, false), in);
      }
    }
  }
}

// With padding, CBC and ECB add 1 to 8 bytes of PKCS#7 padding; libgcrypt sees the padded text.
TEST_F(TdesInterop, PaddedCbcAndEcbAgainstLibgcrypt) {
  auto rng = seeded_rng("TdesInterop.Padded");
  for (const char* name : {"DES-EDE3-CBC", "DES3", "DES-EDE3", "DES-EDE-CBC", "DES-EDE"}) {
    SCOPED_TRACE(name);
    const bool ecb = std::string(name) == "DES-EDE3" || std::string(name) == "DES-EDE";
    const bool two = std::strncmp(name, "DES-EDE-", 8) == 0 || std::string(name) == "DES-EDE";
    for (int round = 0; round < kRounds; ++round) {
      const Bytes key = random_bytes(rng, two ? 16 : 24);
      const Bytes in = random_bytes(rng, rng() % 200);
      const Bytes iv = ecb ? Bytes{} : random_bytes(rng, 8);
      Bytes padded = in;
      const size_t pad = 8 - in.size() % 8;
      padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
      const Bytes want =
          gcrypt_3des(ecb ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC, key, iv, padded);
      const Bytes got = evp(rng, name, 1, key, iv, in, true);
      ASSERT_EQ(to_hex(got), to_hex(want));
      ASSERT_EQ(evp(rng, name, 0, key, iv, got, true), in);
    }
  }
}

// CFB1 has no peer here: it round-trips, and on input whose bytes are 0x00 or 0x80 only the
// first bit of each byte carries data, so its 1-bit steps must agree with running
// DES_ede3_cfb_encrypt at 1 bit on the bits themselves (checked through the mode's
// definition: each output bit is the input bit XOR the top bit of E(register)).
TEST_F(TdesInterop, Cfb1RoundTripsAndFollowsItsDefinition) {
  auto rng = seeded_rng("TdesInterop.Cfb1");
  for (int round = 0; round < kRounds; ++round) {
    const Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8);
    const Bytes in = random_bytes(rng, rng() % 40);
    const Bytes got = evp(rng, "DES-EDE3-CFB1", 1, key, iv, in, false);
    ASSERT_EQ(got.size(), in.size());
    ASSERT_EQ(evp(rng, "DES-EDE3-CFB1", 0, key, iv, got, false), in);
    // The definition, bit by bit, with libgcrypt's ECB as the block cipher.
    Bytes reg = iv, want(in.size(), 0);
    for (size_t n = 0; n < in.size() * 8; ++n) {
      const Bytes e = gcrypt_3des(GCRY_CIPHER_MODE_ECB, key, {}, reg);
      const int bit = ((in[n / 8] >> (7 - n % 8)) & 1) ^ (e[0] >> 7);
      want[n / 8] = static_cast<unsigned char>(want[n / 8] | (bit << (7 - n % 8)));
      for (size_t i = 0; i < 8; ++i)
        reg[i] = static_cast<unsigned char>((reg[i] << 1) | (i + 1 < 8 ? reg[i + 1] >> 7 : bit));
    }
    ASSERT_EQ(to_hex(got), to_hex(want));
  }
}

TEST_F(TdesInterop, KeyAndIvLengthsAreExact) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_key_length(c), 24);
  EXPECT_EQ(EVP_CIPHER_get_iv_length(c), 8);
  EXPECT_EQ(EVP_CIPHER_get_block_size(c), 8);
  EVP_CIPHER_free(c);
  c = EVP_CIPHER_fetch(nullptr, "DES-EDE-OFB", nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_key_length(c), 16);
  EXPECT_EQ(EVP_CIPHER_get_block_size(c), 1);
  EVP_CIPHER_free(c);
}

}  // namespace
