// SEED: the four examples of RFC 4269 appendix B (and crypto++'s seed.txt, which repeats them),
// the round keys of the all-zero key, in-place use, both directions of every wrapper against
// the block function, and the legacy provider's SEED ciphers through the cipher front end.
#include "tessrel/seed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/cryptopp_vectors.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace cpp = tsrl::test::cryptopp;

// Hex text for one 16-byte key, one plaintext block and its ciphertext block.
struct Example {
  const char *key, *pt, *ct;
};
// RFC 4269 appendix B.1 to B.4.
constexpr Example kRfc4269[] = {
    {"00000000000000000000000000000000", "000102030405060708090A0B0C0D0E0F",
     "5EBAC6E0054E166819AFF1CC6D346CDB"},
    {"000102030405060708090A0B0C0D0E0F", "00000000000000000000000000000000",
     "C11F22F20140505084483597E4370F43"},
    {"4706480851E61BE85D74BFB3FD956185", "83A2F8A288641FB9A4E9A5CC2F131C7D",
     "EE54D13EBCAE706D226BC3142CD40D4A"},
    {"28DBC3BC49FFD87DCFA509B11D422BE7", "B41E6BE2EBA84A148E2EED84593C5EC7",
     "9B9B7BFCD1813CB95D0B3618F40F5122"},
};

class Seed : public tsrl::test::OpenerTest {};

TEST_F(Seed, Rfc4269Examples) {
  for (const auto& e : kRfc4269) {
    SCOPED_TRACE(e.key);
    const Bytes key = from_hex(e.key), pt = from_hex(e.pt), ct = from_hex(e.ct);
    SEED_KEY_SCHEDULE ks;
    // One schedule serves both directions: SEED_decrypt below takes the same ks as SEED_encrypt.
    SEED_set_key(key.data(), &ks);
    unsigned char out[16], back[16];
    SEED_encrypt(pt.data(), out, &ks);
    EXPECT_EQ(to_hex(out, 16), to_hex(ct));
    SEED_decrypt(out, back, &ks);
    EXPECT_EQ(to_hex(back, 16), to_hex(pt));
    // In place gives the same blocks.
    unsigned char b[16];
    std::memcpy(b, pt.data(), 16);
    // Input and output are the same buffer, so the block function must have read all 16 bytes
    // before it writes the first.
    SEED_encrypt(b, b, &ks);
    EXPECT_EQ(to_hex(b, 16), to_hex(ct));
    SEED_decrypt(b, b, &ks);
    EXPECT_EQ(to_hex(b, 16), to_hex(pt));
    // The ECB wrapper in both directions.
    SEED_ecb_encrypt(pt.data(), out, &ks, 1);
    EXPECT_EQ(to_hex(out, 16), to_hex(ct));
    SEED_ecb_encrypt(out, back, &ks, 0);
    EXPECT_EQ(to_hex(back, 16), to_hex(pt));
  }
}

TEST_F(Seed, RoundKeysOfTheZeroKey) {
  // RFC 4269 appendix B.1 lists the round keys of the all-zero key.
  const unsigned char zero[16] = {};
  SEED_KEY_SCHEDULE ks;
  SEED_set_key(zero, &ks);
  // SEED uses two 32-bit words per round, so these four are the keys of the first two rounds,
  // stored in the order of use.
  EXPECT_EQ(ks.data[0], 0x7C8F8C7Eu);
  EXPECT_EQ(ks.data[1], 0xC737A22Cu);
  EXPECT_EQ(ks.data[2], 0xFF276CDBu);
  EXPECT_EQ(ks.data[3], 0xA7CA684Au);
}

TEST_F(Seed, CryptoppVectors) {
  bool ok = false;
  const auto recs = cpp::load("seed.txt", &ok);
  // The load result is dealt with before the records are used, since a missing vector file says
  // nothing about the cipher.
  TSRL_NEED_CRYPTOPP(ok, "seed.txt");
  int n = 0;
  for (const auto& r : recs) {
    SCOPED_TRACE(r.where());
    const Bytes key = r.bytes("Key"), pt = r.bytes("Plaintext"), ct = r.bytes("Ciphertext");
    ASSERT_EQ(key.size(), 16u);
    SEED_KEY_SCHEDULE ks;
    SEED_set_key(key.data(), &ks);
    unsigned char out[16];
    SEED_encrypt(pt.data(), out, &ks);
    EXPECT_EQ(to_hex(out, 16), to_hex(ct));
    ++n;
  }
  // Without this count, an empty or shortened record list would let the loop pass with little or
  // nothing checked.
  EXPECT_EQ(n, 4);
}

// The chaining wrappers against chains built from the block function, over random keys, IVs,
// lengths and positions (seed logged).
TEST_F(Seed, WrappersFollowTheBlockFunction) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 50; ++round) {
    unsigned char key[16], iv[16];
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    for (auto& b : iv) b = static_cast<unsigned char>(rng());
    SEED_KEY_SCHEDULE ks;
    SEED_set_key(key, &ks);
    const size_t blocks = static_cast<size_t>(rng() % 6);
    // Up to 5 whole blocks and a tail of 0 to 15 bytes, so lengths run from 0 to 95 and the empty
    // message turns up as well.
    Bytes pt(blocks * 16 + static_cast<size_t>(rng() % 16));
    for (auto& b : pt) b = static_cast<unsigned char>(rng());

    // CBC over the whole blocks.
    const size_t whole = blocks * 16;
    Bytes want(whole), got(whole), back(whole);
    unsigned char chain[16];
    std::memcpy(chain, iv, 16);
    for (size_t i = 0; i < whole; i += 16) {
      // The chain holds the previous ciphertext block, at first the IV. Each plaintext block is
      // mixed into it and encrypted, and the result is both the output and the next link.
      for (int j = 0; j < 16; ++j) chain[j] ^= pt[i + j];
      SEED_encrypt(chain, chain, &ks);
      std::memcpy(&want[i], chain, 16);
    }
    unsigned char v[16];
    // The wrapper changes the IV it is given, so it works on a copy that is set again before each
    // direction.
    std::memcpy(v, iv, 16);
    SEED_cbc_encrypt(pt.data(), got.data(), whole, &ks, v, 1);
    EXPECT_EQ(to_hex(got), to_hex(want));
    // After encrypting, v must hold the last ciphertext block, so that a further call would
    // continue the chain. With no whole block there is none to compare, and whole - 16 would wrap
    // around.
    if (whole) {
      EXPECT_EQ(to_hex(v, 16), to_hex(&want[whole - 16], 16));
    }
    std::memcpy(v, iv, 16);
    SEED_cbc_encrypt(got.data(), back.data(), whole, &ks, v, 0);
    EXPECT_EQ(to_hex(back), to_hex(Bytes(pt.begin(), pt.begin() + static_cast<long>(whole))));

    // CFB and OFB over every byte, in two calls split at a random point.
    Bytes cfb(pt.size()), ofb(pt.size());
    unsigned char cv[16], ov[16];
    std::memcpy(cv, iv, 16);
    std::memcpy(ov, iv, 16);
    // The last block may be short, so the inner loop also stops at the end of the message and the
    // rest of that key stream block goes unused.
    for (size_t i = 0; i < pt.size(); i += 16) {
      SEED_encrypt(cv, cv, &ks);
      SEED_encrypt(ov, ov, &ks);
      for (size_t j = 0; j < 16 && i + j < pt.size(); ++j) {
        // The two modes differ in what is fed back: cv turns into the ciphertext, which is
        // encrypted for the next block, while ov stays pure key stream and never sees the message.
        cfb[i + j] = cv[j] ^= pt[i + j];
        ofb[i + j] = pt[i + j] ^ ov[j];
      }
    }
    // An empty message would mean a division by zero in the remainder. Otherwise the cut is below
    // the size, so the first part may be empty but the second is not.
    const size_t cut = pt.empty() ? 0 : static_cast<size_t>(rng() % pt.size());
    // Mode 0 is CFB encryption, mode 1 CFB decryption, which takes the ciphertext back to pt, and
    // mode 2 is OFB, where one call serves both directions.
    for (int mode = 0; mode < 3; ++mode) {
      Bytes out(pt.size());
      const Bytes& in = mode == 1 ? cfb : pt;
      std::memcpy(v, iv, 16);
      // Carries the position inside the current key stream block from one call to the next. With a
      // cut at 21 the first call leaves 5, and the second goes on at byte 5 of that block.
      int num = 0;
      auto run = [&](size_t at, size_t n) {
        if (mode == 2)
          SEED_ofb128_encrypt(in.data() + at, out.data() + at, n, &ks, v, &num);
        else
          SEED_cfb128_encrypt(in.data() + at, out.data() + at, n, &ks, v, &num, mode == 0);
      };
      run(0, cut);
      run(cut, pt.size() - cut);
      // The total length alone decides the final position, wherever the cut fell: 37 bytes end at
      // 5.
      EXPECT_EQ(num, static_cast<int>(pt.size() % 16)) << mode;
      EXPECT_EQ(to_hex(out), to_hex(mode == 0 ? cfb : mode == 1 ? pt : ofb)) << mode;
    }
  }
}

// The legacy provider's rows.
class SeedProv : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    // SEED comes from the legacy provider, so it is loaded once the base class has opened the
    // opener, and unloaded before that is closed.
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(legacy_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, so the pointer may still be null.
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    tsrl::test::OpenerTest::TearDown();
  }
  TSRL_PROVIDER* legacy_ = nullptr;
};

// Runs one whole message through the cipher front end and returns 1 on success. If the fetch
// fails, out is untouched; if a later step fails, it is emptied. Padding is off unless asked for,
// so ECB and CBC input must then be whole blocks.
int run_evp(const char* name, int enc, const Bytes& key, const Bytes& iv, const Bytes& in,
            Bytes* out, int pad = 0) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) return 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // An empty IV is passed as null, which is how the ECB calls say they have none.
  int ok = EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, pad);
  // Padding can add up to one block, so 16 spare bytes are enough: 32 bytes of input would become
  // 48.
  out->assign(in.size() + 16, 0);
  int n = 0, m = 0;
  // After a failure the remaining steps are skipped, but control still reaches the two free calls
  // below.
  ok = ok && EVP_CipherUpdate(ctx, out->data(), &n, in.data(), static_cast<int>(in.size()));
  ok = ok && EVP_CipherFinal_ex(ctx, out->data() + n, &m);
  out->resize(ok ? static_cast<size_t>(n + m) : 0);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return ok;
}

TEST_F(SeedProv, RowsAndTheirParameters) {
  struct Row {
    const char* name;
    const char* alias;
    unsigned int mode;
    size_t block, iv;
  };
  // ECB and CBC report the real block size of 16. OFB and CFB act as stream ciphers and report 1,
  // so they take input of any length.
  constexpr Row kRows[] = {
      {"SEED-ECB", "1.2.410.200004.1.3", EVP_CIPH_ECB_MODE, 16, 0},
      {"SEED-CBC", "SEED", EVP_CIPH_CBC_MODE, 16, 16},
      {"SEED-OFB", "SEED-OFB128", EVP_CIPH_OFB_MODE, 1, 16},
      {"SEED-CFB", "SEED-CFB128", EVP_CIPH_CFB_MODE, 1, 16},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, r.alias, nullptr);
    ASSERT_NE(c, nullptr);
    // The fetch went by the alias, and the cipher must still report its main name.
    EXPECT_STREQ(EVP_CIPHER_get0_name(c), r.name);
    EXPECT_EQ(EVP_CIPHER_get_mode(c), static_cast<int>(r.mode));
    EXPECT_EQ(EVP_CIPHER_get_key_length(c), 16);
    EXPECT_EQ(EVP_CIPHER_get_block_size(c), static_cast<int>(r.block));
    EXPECT_EQ(EVP_CIPHER_get_iv_length(c), static_cast<int>(r.iv));
    // The key length is fixed.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Only the cipher is set, with no key yet, so a refused length is due to the cipher and not to
    // a key already in place.
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, c, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 17), 0);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
  }
  // Not offered by the default provider.
  EVP_CIPHER* d = EVP_CIPHER_fetch(nullptr, "SEED-CBC", "provider=default");
  // The legacy provider is loaded at this point, so it is the property query that keeps its cipher
  // from being found.
  EXPECT_EQ(d, nullptr);
  EVP_CIPHER_free(d);
}

TEST_F(SeedProv, Rfc4269ExamplesThroughTheFrontEnd) {
  for (const auto& e : kRfc4269) {
    SCOPED_TRACE(e.key);
    const Bytes key = from_hex(e.key), pt = from_hex(e.pt), ct = from_hex(e.ct);
    Bytes out;
    ASSERT_EQ(run_evp("SEED-ECB", 1, key, {}, pt, &out), 1);
    EXPECT_EQ(to_hex(out), to_hex(ct));
    ASSERT_EQ(run_evp("SEED-ECB", 0, key, {}, ct, &out), 1);
    EXPECT_EQ(to_hex(out), to_hex(pt));
    // CBC with a zero IV over one block is ECB.
    const Bytes zero_iv(16, 0);
    ASSERT_EQ(run_evp("SEED-CBC", 1, key, zero_iv, pt, &out), 1);
    EXPECT_EQ(to_hex(out), to_hex(ct));
    // CFB and OFB with the plaintext as IV: the first block of key stream is E(pt).
    const Bytes zero(16, 0);
    // Encrypting zero bytes gives the key stream itself, which makes the output directly
    // comparable with ct.
    ASSERT_EQ(run_evp("SEED-CFB", 1, key, pt, zero, &out), 1);
    EXPECT_EQ(to_hex(out), to_hex(ct));
    ASSERT_EQ(run_evp("SEED-OFB", 1, key, pt, zero, &out), 1);
    EXPECT_EQ(to_hex(out), to_hex(ct));
  }
  // Padding on a CBC message.
  const Bytes key = from_hex(kRfc4269[2].key), iv(16, 7), msg(37, 0x55);
  Bytes ct, back;
  ASSERT_EQ(run_evp("SEED-CBC", 1, key, iv, msg, &ct, 1), 1);
  // 37 bytes need 11 bytes of padding to fill three blocks; decrypting with padding on removes
  // them again.
  EXPECT_EQ(ct.size(), 48u);
  ASSERT_EQ(run_evp("SEED-CBC", 0, key, iv, ct, &back, 1), 1);
  EXPECT_EQ(back, msg);
}

TEST_F(SeedProv, DuplicateContinuesTheStream) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "SEED-OFB", nullptr);
  ASSERT_NE(c, nullptr);
  const Bytes key(16, 3), iv(16, 4), msg(40, 5);
  EVP_CIPHER_CTX* a = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_EncryptInit_ex2(a, c, key.data(), iv.data(), nullptr), 1);
  unsigned char x[40], y[40];
  int n = 0;
  // Stops 3 bytes into the second block, so the copy has to take along the partly used key stream
  // block and the position in it, not just the key and IV.
  ASSERT_EQ(EVP_EncryptUpdate(a, x, &n, msg.data(), 19), 1);
  EVP_CIPHER_CTX* b = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_CIPHER_CTX_copy(b, a), 1);
  std::memcpy(y, x, 19);
  // The original moves on before the copy is used. If the two shared their stream state, b would
  // start at byte 40 instead of 19 and the outputs would differ.
  ASSERT_EQ(EVP_EncryptUpdate(a, x + 19, &n, msg.data() + 19, 21), 1);
  ASSERT_EQ(EVP_EncryptUpdate(b, y + 19, &n, msg.data() + 19, 21), 1);
  EXPECT_EQ(to_hex(x, 40), to_hex(y, 40));
  EVP_CIPHER_CTX_free(a);
  EVP_CIPHER_CTX_free(b);
  EVP_CIPHER_free(c);
}

}  // namespace
