// Camellia through the cipher front end against libgcrypt: ECB and CBC (with and without
// padding), CBC-CTS in its CS3 order, CFB, CFB8, OFB and CTR for the three key sizes, over random
// keys, IVs, lengths and update splits (seeds logged).
#include "support/aes_support.h"
#include "support/cipher_pieces.h"
#include "support/gcrypt_peer.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;
using tsrl::test::aes::random_bytes;
using tsrl::test::aes::seeded_rng;
using tsrl::test::gcrypt::encrypt;

// One direction through the front end in random pieces.
Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key, const Bytes& iv,
          const Bytes& in, bool pad) {
  return tsrl::test::evp_in_pieces(rng, name, enc, key, iv, in, pad, 40);
}

// Random cases for each key size and mode: the first test's mode table alone gives 3 * 6 * 25 =
// 450.
constexpr int kRounds = 25;

// Maps a key length in bytes to libgcrypt's algorithm number. Any length other than 16 or 24
// selects the 256-bit cipher, so callers must pass only 16, 24 or 32.
int gcry_camellia(size_t keylen) {
  return keylen == 16   ? GCRY_CIPHER_CAMELLIA128
         : keylen == 24 ? GCRY_CIPHER_CAMELLIA192
                        : GCRY_CIPHER_CAMELLIA256;
}

class CamelliaInterop : public tsrl::test::OpenerTest {};

TEST_F(CamelliaInterop, ModesAgainstLibgcrypt) {
  auto rng = seeded_rng("CamelliaInterop.Modes");
  // whole_blocks limits inputs to multiples of 16, which ECB and CBC need when padding is off. iv
  // is false for ECB, which then gets an empty IV. ctr is handed to the libgcrypt helper, since
  // that library sets a counter through a call of its own.
  struct Mode {
    const char* suffix;
    int gcry_mode;
    bool whole_blocks, iv, ctr;
  };
  const Mode kModes[] = {
      {"ECB", GCRY_CIPHER_MODE_ECB, true, false, false},
      {"CBC", GCRY_CIPHER_MODE_CBC, true, true, false},
      {"CFB", GCRY_CIPHER_MODE_CFB, false, true, false},
      {"CFB8", GCRY_CIPHER_MODE_CFB8, false, true, false},
      {"OFB", GCRY_CIPHER_MODE_OFB, false, true, false},
      {"CTR", GCRY_CIPHER_MODE_CTR, false, true, true},
  };
  for (size_t keylen : {16, 24, 32})
    for (const Mode& m : kModes) {
      const std::string name = "CAMELLIA-" + std::to_string(keylen * 8) + "-" + m.suffix;
      SCOPED_TRACE(name);
      for (int round = 0; round < kRounds; ++round) {
        const Bytes key = random_bytes(rng, keylen);
        // Block modes get 0 to 19 blocks, at most 304 bytes, and the others 0 to 299 bytes. Empty
        // input can occur in both.
        const Bytes in = random_bytes(rng, m.whole_blocks ? 16 * (rng() % 20) : rng() % 300);
        const Bytes iv = m.iv ? random_bytes(rng, 16) : Bytes{};
        const Bytes want = encrypt(gcry_camellia(keylen), m.gcry_mode, key, iv, in, m.ctr);
        const Bytes got = evp(rng, name, 1, key, iv, in, false);
        ASSERT_EQ(to_hex(got), to_hex(want));
        // got has just been shown equal to libgcrypt's output, so this also proves that the front
        // end decrypts the peer's ciphertext.
        ASSERT_EQ(evp(rng, name, 0, key, iv, got, false), in);
      }
    }
  // Padded CBC under the short names.
  for (size_t keylen : {16, 24, 32})
    for (int round = 0; round < kRounds; ++round) {
      const Bytes key = random_bytes(rng, keylen), iv = random_bytes(rng, 16);
      const Bytes in = random_bytes(rng, rng() % 100);
      Bytes padded = in;
      // Between 1 and 16, never 0: 13 bytes of input get three bytes of 0x03, while 32 bytes get a
      // full extra block of 0x10.
      const size_t pad = 16 - in.size() % 16;
      padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
      // libgcrypt receives input already padded by hand, whereas the front end below gets the bare
      // message and must add the same padding itself.
      const Bytes want = encrypt(gcry_camellia(keylen), GCRY_CIPHER_MODE_CBC, key, iv, padded);
      const std::string name = "CAMELLIA" + std::to_string(keylen * 8);
      const Bytes got = evp(rng, name, 1, key, iv, in, true);
      ASSERT_EQ(to_hex(got), to_hex(want));
      ASSERT_EQ(evp(rng, name, 0, key, iv, got, true), in);
    }
}

// libgcrypt's CBC with ciphertext stealing exchanges the last two blocks (CS3); one message per
// call on both sides.
TEST_F(CamelliaInterop, CbcCtsAgainstLibgcrypt) {
  auto rng = seeded_rng("CamelliaInterop.Cts");
  tsrl::test::gcrypt::init();
  for (size_t keylen : {16, 24, 32})
    for (int round = 0; round < kRounds; ++round) {
      const Bytes key = random_bytes(rng, keylen), iv = random_bytes(rng, 16);
      // Lengths run from 17 to 216, as stealing needs more than one block. Exact multiples such as
      // 32 also occur, where CS3 still exchanges the last two blocks.
      const Bytes in = random_bytes(rng, 17 + rng() % 200);
      gcry_cipher_hd_t h;
      ASSERT_EQ(
          gcry_cipher_open(&h, gcry_camellia(keylen), GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_CBC_CTS),
          0u);
      ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
      ASSERT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
      // Stealing adds no padding, so the ciphertext is exactly as long as the message.
      Bytes want(in.size());
      ASSERT_EQ(gcry_cipher_encrypt(h, want.data(), want.size(), in.data(), in.size()), 0u);
      gcry_cipher_close(h);

      const std::string name = "CAMELLIA-" + std::to_string(keylen * 8) + "-CBC-CTS";
      EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
      ASSERT_NE(c, nullptr);
      // Both directions share the fetched cipher but use a new context each, so no chaining state
      // passes from encryption to decryption.
      for (int enc : {1, 0}) {
        char cs3[] = "CS3";
        TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cts_mode", cs3, 0),
                          TSRL_PARAM_construct_end()};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_CipherInit_ex2(ctx, c, key.data(), iv.data(), enc, p), 1);
        // Decryption is fed libgcrypt's ciphertext, not the front end's own, so an error made
        // alike in both directions cannot cancel out.
        const Bytes& src = enc ? in : want;
        Bytes out(src.size());
        int n = 0;
        // The whole message goes in with one update because the cipher must know where it ends to
        // exchange the last blocks. The output is expected in full from this call, with no final
        // step.
        ASSERT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, src.data(), static_cast<int>(src.size())),
                  1);
        EXPECT_EQ(static_cast<size_t>(n), src.size());
        EXPECT_EQ(to_hex(out), to_hex(enc ? want : in));
        EVP_CIPHER_CTX_free(ctx);
      }
      EVP_CIPHER_free(c);
    }
}

}  // namespace
