// Camellia through the cipher front end against nettle: ECB and CBC encryption and decryption,
// CFB, CFB8 and CTR for the three key sizes, over random keys, IVs, lengths and update splits
// (seeds logged).
#include <gtest/gtest.h>
#include <nettle/camellia.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/ctr.h>

#include <string>

#include "support/cipher_pieces.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;

// Runs random messages through nettle and through the cipher front end and requires equal output.
// For each case a key, an input and, where the mode takes one, an IV are drawn; nettle_run
// computes the expected bytes in one call, and evp feeds the same input to the front end in random
// pieces. NettleKey hides which context type and block function a key size needs. The key's
// direction must suit the mode, because nettle fixes it at key set-up.
constexpr int kRounds = 30;

// Takes one generator draw per byte and keeps its low eight bits, so changing a length shifts all
// later random data of the run.
Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// One direction through the front end in random pieces, no padding.
Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key, const Bytes& iv,
          const Bytes& in) {
  return tsrl::test::evp_in_pieces(rng, name, enc, key, iv, in, false, 40);
}

// nettle's key for one size and direction, with its block function.
struct NettleKey {
  camellia128_ctx k128;
  camellia256_ctx k256;  // also the 192-bit form
  // Selects both the context and the block function, which keeps the two matched; only the
  // selected context is ever filled.
  bool small;
  NettleKey(const Bytes& key, bool encrypt) : small(key.size() == 16) {
    if (key.size() == 16)
      encrypt ? camellia128_set_encrypt_key(&k128, key.data())
              : camellia128_set_decrypt_key(&k128, key.data());
    else if (key.size() == 24)
      encrypt ? camellia192_set_encrypt_key(&k256, key.data())
              : camellia192_set_decrypt_key(&k256, key.data());
    else
      encrypt ? camellia256_set_encrypt_key(&k256, key.data())
              : camellia256_set_decrypt_key(&k256, key.data());
  }
  // The cast gives both arms a common type, as pointers to the two context structs have none.
  const void* ctx() const { return small ? static_cast<const void*>(&k128) : &k256; }
  nettle_cipher_func* fn() const {
    // One function serves both directions because the key schedule decides which it performs.
    // 192-bit keys use the 256-bit function, as they share its context. The casts are needed
    // because nettle's generic type takes an untyped context pointer.
    return small ? reinterpret_cast<nettle_cipher_func*>(camellia128_crypt)
                 : reinterpret_cast<nettle_cipher_func*>(camellia256_crypt);
  }
};

enum class Mode { kEcbEnc, kEcbDec, kCbcEnc, kCbcDec, kCfb, kCfb8, kCtr };

// iv is taken by value because nettle's chaining modes update it in place, and the caller still
// needs the original for the front end.
Bytes nettle_run(Mode m, const Bytes& key, Bytes iv, const Bytes& in) {
  // Only ECB and CBC decryption run the inverse cipher. CFB, CFB8 and CTR use the forward cipher,
  // so they need the encryption key.
  const bool dec = m == Mode::kEcbDec || m == Mode::kCbcDec;
  const NettleKey k(key, !dec);
  Bytes out(in.size());
  switch (m) {
    case Mode::kEcbEnc:
    case Mode::kEcbDec:
      k.fn()(k.ctx(), in.size(), out.data(), in.data());
      break;
    case Mode::kCbcEnc:
      cbc_encrypt(k.ctx(), k.fn(), 16, iv.data(), in.size(), out.data(), in.data());
      break;
    case Mode::kCbcDec:
      cbc_decrypt(k.ctx(), k.fn(), 16, iv.data(), in.size(), out.data(), in.data());
      break;
    case Mode::kCfb:
      cfb_encrypt(k.ctx(), k.fn(), 16, iv.data(), in.size(), out.data(), in.data());
      break;
    case Mode::kCfb8:
      cfb8_encrypt(k.ctx(), k.fn(), 16, iv.data(), in.size(), out.data(), in.data());
      break;
    case Mode::kCtr:
      ctr_crypt(k.ctx(), k.fn(), 16, iv.data(), in.size(), out.data(), in.data());
      break;
  }
  return out;
}

class CamelliaNettle : public tsrl::test::OpenerTest {};

TEST_F(CamelliaNettle, ModesAgainstNettle) {
  auto rng = tsrl::test::seeded_rng();
  struct Case {
    Mode mode;
    const char* suffix;
    int enc;
    bool whole_blocks, iv;
  };
  const Case kCases[] = {
      {Mode::kEcbEnc, "ECB", 1, true, false}, {Mode::kEcbDec, "ECB", 0, true, false},
      {Mode::kCbcEnc, "CBC", 1, true, true},  {Mode::kCbcDec, "CBC", 0, true, true},
      {Mode::kCfb, "CFB", 1, false, true},    {Mode::kCfb8, "CFB8", 1, false, true},
      {Mode::kCtr, "CTR", 1, false, true},
  };
  for (size_t keylen : {16, 24, 32})
    for (const Case& c : kCases) {
      const std::string name = "CAMELLIA-" + std::to_string(keylen * 8) + "-" + c.suffix;
      SCOPED_TRACE(name + (c.enc ? " encrypt" : " decrypt"));
      for (int round = 0; round < kRounds; ++round) {
        const Bytes key = random_bytes(rng, keylen);
        // Block modes get 0 to 23 whole blocks, at most 368 bytes; the others get 0 to 399 bytes.
        const size_t len = c.whole_blocks ? 16 * static_cast<size_t>(rng() % 24)
                                          : static_cast<size_t>(rng() % 400);
        const Bytes in = random_bytes(rng, len);
        const Bytes iv = c.iv ? random_bytes(rng, 16) : Bytes{};
        // For a decrypting case the random input stands as ciphertext: without padding, any whole
        // number of blocks decrypts to something both sides must agree on.
        const Bytes want = nettle_run(c.mode, key, iv, in);
        const Bytes got = evp(rng, name, c.enc, key, iv, in);
        ASSERT_EQ(to_hex(got), to_hex(want));
      }
    }
}

}  // namespace
