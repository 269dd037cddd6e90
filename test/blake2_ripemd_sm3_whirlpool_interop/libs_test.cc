// Differential runs against libgcrypt (RIPEMD-160, Whirlpool, SM3, keyed BLAKE2b and BLAKE2s of
// every length it offers) and libsodium's BLAKE2b (keys, output lengths, salt and
// personalisation).
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "digest_peer_support.h"

namespace {

using namespace tsrl::test;
using namespace tsrl::test::digest_peer;

// Compares our digests with those of libgcrypt and libsodium on the same random messages.
// gcrypt_digest() hands the peer the whole message in one call, while ours() splits it, so a
// mismatch can point at either the algorithm or the streaming. The Libgcrypt fixture prepares that
// library before its tests, and the libsodium test does its own initialisation. Salt and
// personalisation are not covered by ours(), so the last test drives the BLAKE2b calls directly
// for them.
Bytes gcrypt_digest(int algo, const Bytes& m, const Bytes& key = {}) {
  gcry_md_hd_t h;
  EXPECT_EQ(gcry_md_open(&h, algo, 0), 0);
  // The key must be set before any data is written. The handle was opened without the HMAC flag,
  // so this is BLAKE2's own keyed mode.
  if (!key.empty()) {
    EXPECT_EQ(gcry_md_setkey(h, key.data(), key.size()), 0);
  }
  gcry_md_write(h, m.data(), m.size());
  const unsigned len = gcry_md_get_algo_dlen(algo);
  // gcry_md_read finalises the hash on its first call and returns a pointer into the handle, so
  // the bytes are copied out before the handle is closed.
  Bytes out(gcry_md_read(h, algo), gcry_md_read(h, algo) + len);
  gcry_md_close(h);
  return out;
}

class Libgcrypt : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The version check also initialises libgcrypt, so
  // it has to come before the control call that declares initialisation finished.
  static void SetUpTestSuite() {
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

TEST_F(Libgcrypt, PlainDigests) {
  auto rng = seeded_rng();
  const std::pair<Alg, int> algs[] = {{Alg::kRipemd160, GCRY_MD_RMD160},
                                      {Alg::kWhirlpool, GCRY_MD_WHIRLPOOL},
                                      {Alg::kSm3, GCRY_MD_SM3},
                                      {Alg::kBlake2b512, GCRY_MD_BLAKE2B_512},
                                      {Alg::kBlake2s256, GCRY_MD_BLAKE2S_256}};
  for (const Bytes& m : random_messages(rng, 150)) {
    for (const auto& [alg, id] : algs) {
      // The + 1 lets the cut fall at either end of the message and avoids a modulo by zero when it
      // is empty.
      const size_t cut = rng() % (m.size() + 1);
      EXPECT_EQ(to_hex(ours(alg, m, cut)), to_hex(gcrypt_digest(id, m)))
          << name(alg) << " length " << m.size() << " cut " << cut;
    }
  }
}

TEST_F(Libgcrypt, KeyedBlake2OfEveryLength) {
  auto rng = seeded_rng();
  // The second member is the digest size in bytes and must agree with the algorithm id, for
  // example 160 bits and 20 bytes. It is passed to ours() as the output length.
  const std::pair<int, size_t> b[] = {{GCRY_MD_BLAKE2B_160, 20},
                                      {GCRY_MD_BLAKE2B_256, 32},
                                      {GCRY_MD_BLAKE2B_384, 48},
                                      {GCRY_MD_BLAKE2B_512, 64}};
  const std::pair<int, size_t> s[] = {{GCRY_MD_BLAKE2S_128, 16},
                                      {GCRY_MD_BLAKE2S_160, 20},
                                      {GCRY_MD_BLAKE2S_224, 28},
                                      {GCRY_MD_BLAKE2S_256, 32}};
  for (const Bytes& m : random_messages(rng, 40)) {
    for (const auto& [id, len] : b) {
      // Between 1 and 64 bytes. Length 0 is excluded because it would select the unkeyed path,
      // which is compared separately below.
      Bytes key(1 + rng() % 64);
      for (auto& k : key) k = static_cast<unsigned char>(rng());
      EXPECT_EQ(to_hex(ours(Alg::kBlake2b512, m, rng() % (m.size() + 1), len, key)),
                to_hex(gcrypt_digest(id, m, key)))
          << "BLAKE2b-" << len * 8 << " key " << key.size() << " length " << m.size();
      // The unkeyed digest at the same output length; a cut of 0 puts the whole message in the
      // second update.
      EXPECT_EQ(to_hex(ours(Alg::kBlake2b512, m, 0, len)), to_hex(gcrypt_digest(id, m)));
    }
    for (const auto& [id, len] : s) {
      // BLAKE2s keys stop at 32 bytes.
      Bytes key(1 + rng() % 32);
      for (auto& k : key) k = static_cast<unsigned char>(rng());
      EXPECT_EQ(to_hex(ours(Alg::kBlake2s256, m, rng() % (m.size() + 1), len, key)),
                to_hex(gcrypt_digest(id, m, key)))
          << "BLAKE2s-" << len * 8 << " key " << key.size() << " length " << m.size();
    }
  }
}

TEST(Libsodium, Blake2bKeysLengthsSaltPersonal) {
  // sodium_init returns 0 on the first success, 1 if the library was already initialised and -1 on
  // failure, so anything not negative will do.
  ASSERT_GE(sodium_init(), 0);
  auto rng = seeded_rng();
  for (const Bytes& m : random_messages(rng, 120)) {
    // The + 1 makes the maximum reachable: with limits of 16 and 64 this is 16 + (0 to 48).
    const size_t outlen = crypto_generichash_BYTES_MIN +
                          rng() % (crypto_generichash_BYTES_MAX - crypto_generichash_BYTES_MIN + 1);
    // About half the messages are hashed unkeyed. The others get 16 to 64 bytes of key, as 16 is
    // libsodium's minimum and rng() % 49 adds at most 48.
    Bytes key(rng() % 2 ? 0 : crypto_generichash_KEYBYTES_MIN + rng() % 49);
    for (auto& k : key) k = static_cast<unsigned char>(rng());
    Bytes want(outlen);
    ASSERT_EQ(crypto_generichash(want.data(), outlen, m.data(), m.size(),
                                 key.empty() ? nullptr : key.data(), key.size()),
              0);
    EXPECT_EQ(to_hex(ours(Alg::kBlake2b512, m, rng() % (m.size() + 1), outlen, key)), to_hex(want))
        << "outlen " << outlen << " key " << key.size() << " length " << m.size();

    unsigned char salt[16], personal[16];
    for (auto& x : salt) x = static_cast<unsigned char>(rng());
    for (auto& x : personal) x = static_cast<unsigned char>(rng());
    // Overwrites want, which has served its purpose for the plain comparison above. The key and
    // output length stay the same, so only salt and personalisation are new.
    ASSERT_EQ(crypto_generichash_blake2b_salt_personal(want.data(), outlen, m.data(), m.size(),
                                                       key.empty() ? nullptr : key.data(),
                                                       key.size(), salt, personal),
              0);
    BLAKE2B_PARAM p;
    tsrl_blake2b_param_init(&p);
    tsrl_blake2b_param_set_digest_length(&p, static_cast<uint8_t>(outlen));
    tsrl_blake2b_param_set_key_length(&p, static_cast<uint8_t>(key.size()));
    // These fields go into the initial state, so they must be set before init or init_key.
    tsrl_blake2b_param_set_salt(&p, salt, 16);
    tsrl_blake2b_param_set_personal(&p, personal, 16);
    BLAKE2B_CTX c;
    if (key.empty())
      tsrl_blake2b_init(&c, &p);
    else
      tsrl_blake2b_init_key(&c, &p, key.data());
    tsrl_blake2b_update(&c, m.data(), m.size());
    Bytes got(outlen);
    tsrl_blake2b_final(got.data(), &c);
    EXPECT_EQ(to_hex(got), to_hex(want)) << "salt and personalisation, length " << m.size();
  }
}

}  // namespace
