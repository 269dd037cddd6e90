// X25519 and Ed25519 against libsodium, X448 and Ed448 against nettle and libgcrypt, on random
// keys and messages (the seed is logged): equal public keys, shared secrets and signatures, and
// each side verifies the other's signatures and refuses them altered.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/curve448.h>
#include <nettle/eddsa.h>
#include <sodium.h>

#include "internal/ecx.h"
#include "support/bytes.h"
#include "support/gcrypt_peer.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;

// Runs the library and an independent implementation side by side on the same random input and
// requires identical bytes. The fixture prepares libsodium and libgcrypt before a test body runs.
// In the key exchange tests each side computes the secret from a public key the other produced; in
// the signature tests a good signature is checked first and then altered, so a refusal can be put
// down to the change. The peers report success differently, which the expected values of the
// checks reflect.
constexpr int kRounds = 24;

class EcxInterop : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // sodium_init gives 0 the first time, 1 if it was already done and -1 on failure, so later
    // tests in the same process pass too. A fatal failure here keeps the test body from running.
    ASSERT_GE(sodium_init(), 0);
    tsrl::test::gcrypt::init();
  }
};

TEST_F(EcxInterop, X25519WithLibsodium) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    // Any 32 bytes will do as a private key, because X25519 clamps the scalar itself.
    const Bytes a = random_data(rng, 32), b = random_data(rng, 32);
    Bytes apub(32), bpub(32), ours(32), theirs(32);
    tsrl_x25519_public_from_private(apub.data(), a.data());
    // Bob's public key comes from libsodium and Alice's from the library, so both shared secrets
    // below depend on a value made by the other side.
    ASSERT_EQ(crypto_scalarmult_curve25519_base(bpub.data(), b.data()), 0);
    Bytes check(32);
    ASSERT_EQ(crypto_scalarmult_curve25519_base(check.data(), a.data()), 0);
    EXPECT_EQ(to_hex(apub), to_hex(check));
    ASSERT_EQ(tsrl_x25519(ours.data(), a.data(), bpub.data()), 1);
    ASSERT_EQ(crypto_scalarmult_curve25519(theirs.data(), b.data(), apub.data()), 0);
    EXPECT_EQ(to_hex(ours), to_hex(theirs));
    // An arbitrary peer value (not a multiple of the base point, maybe on the twist).
    const Bytes u = random_data(rng, 32);
    // libsodium returns non-zero when the result is all zero; such a value is left out of the
    // comparison.
    if (crypto_scalarmult_curve25519(theirs.data(), a.data(), u.data()) == 0) {
      ASSERT_EQ(tsrl_x25519(ours.data(), a.data(), u.data()), 1);
      EXPECT_EQ(to_hex(ours), to_hex(theirs)) << to_hex(u);
    }
  }
}

TEST_F(EcxInterop, Ed25519WithLibsodium) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    // Message lengths run from 0 to 299, so the empty message can come up.
    const Bytes seed = random_data(rng, 32), msg = random_data(rng, rng() % 300);
    unsigned char pk[32], sk[64], ourpk[32], sig[64], oursig[64];
    // libsodium's 64-byte secret key is the seed followed by the public key, while the library
    // takes the 32-byte seed and the public key separately.
    ASSERT_EQ(crypto_sign_seed_keypair(pk, sk, seed.data()), 0);
    ASSERT_EQ(tsrl_ed25519_public_from_private(nullptr, ourpk, seed.data(), nullptr), 1);
    EXPECT_EQ(to_hex(ourpk, 32), to_hex(pk, 32));
    ASSERT_EQ(crypto_sign_ed25519_detached(sig, nullptr, msg.data(), msg.size(), sk), 0);
    ASSERT_EQ(tsrl_ed25519_sign(oursig, msg.data(), msg.size(), pk, seed.data(), 0, 0, 0, nullptr,
                                0, nullptr, nullptr),
              1);
    // Ed25519 signing is deterministic, so two correct signers give the same bytes and not merely
    // signatures that both verify.
    EXPECT_EQ(to_hex(oursig, 64), to_hex(sig, 64));
    EXPECT_EQ(
        tsrl_ed25519_verify(msg.data(), msg.size(), sig, pk, 0, 0, 0, nullptr, 0, nullptr, nullptr),
        1);
    // Here 0 means accepted, the reverse of the library's 1.
    EXPECT_EQ(crypto_sign_ed25519_verify_detached(oursig, msg.data(), msg.size(), pk), 0);
    // Flips one random bit in R or s. It has to follow the checks above, as it spoils oursig in
    // place.
    oursig[rng() % 64] ^= static_cast<unsigned char>(1u << (rng() % 8));
    EXPECT_EQ(tsrl_ed25519_verify(msg.data(), msg.size(), oursig, pk, 0, 0, 0, nullptr, 0, nullptr,
                                  nullptr),
              0);
    EXPECT_NE(crypto_sign_ed25519_verify_detached(oursig, msg.data(), msg.size(), pk), 0);
  }
}

TEST_F(EcxInterop, X448WithNettleAndLibgcrypt) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    const Bytes a = random_data(rng, 56), b = random_data(rng, 56);
    Bytes apub(56), bpub(56), check(56), ours(56), theirs(56);
    tsrl_x448_public_from_private(apub.data(), a.data());
    // nettle's multiplication returns nothing, so the comparison of the bytes is the only check on
    // it.
    nettle_curve448_mul_g(check.data(), a.data());
    EXPECT_EQ(to_hex(apub), to_hex(check));
    nettle_curve448_mul_g(bpub.data(), b.data());
    ASSERT_EQ(tsrl_x448(ours.data(), a.data(), bpub.data()), 1);
    nettle_curve448_mul(theirs.data(), b.data(), apub.data());
    EXPECT_EQ(to_hex(ours), to_hex(theirs));
    // libgcrypt on an arbitrary peer value.
    const Bytes u = random_data(rng, 56);
    // A result of 1 is demanded outright: an all-zero output needs a peer value of low order,
    // which random bytes practically never hit.
    ASSERT_EQ(tsrl_x448(ours.data(), a.data(), u.data()), 1);
    ASSERT_EQ(gcry_ecc_mul_point(GCRY_ECC_CURVE448, theirs.data(), a.data(), u.data()), 0u);
    EXPECT_EQ(to_hex(ours), to_hex(theirs)) << to_hex(u);
  }
}

TEST_F(EcxInterop, Ed448WithNettle) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    const Bytes seed = random_data(rng, 57), msg = random_data(rng, rng() % 300);
    unsigned char pk[57], ourpk[57], sig[114], oursig[114];
    nettle_ed448_shake256_public_key(pk, seed.data());
    ASSERT_EQ(tsrl_ed448_public_from_private(nullptr, ourpk, seed.data(), nullptr), 1);
    EXPECT_EQ(to_hex(ourpk, 57), to_hex(pk, 57));
    // nettle takes the length before the message pointer and the signature last, unlike the
    // library's call below.
    nettle_ed448_shake256_sign(pk, seed.data(), msg.size(), msg.data(), sig);
    ASSERT_EQ(tsrl_ed448_sign(nullptr, oursig, msg.data(), msg.size(), pk, seed.data(), nullptr, 0,
                              0, nullptr),
              1);
    EXPECT_EQ(to_hex(oursig, 114), to_hex(sig, 114));
    EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), msg.size(), sig, pk, nullptr, 0, 0, nullptr),
              1);
    // nettle returns 1 for a good signature, like the library and unlike libsodium.
    EXPECT_EQ(nettle_ed448_shake256_verify(pk, msg.size(), msg.data(), oursig), 1);
    // A flipped bit of R's y or of s below its top bytes: both sides refuse it. Bytes 56, 112 and
    // 113 are left out here: the peer reads some of their bits leniently (the edge tests hold
    // ours to refusing them).
    const size_t at = rng() % 111, pos = at < 56 ? at : at + 1;
    // The index above runs from 0 to 110 and steps over byte 56: 55 stays 55, 56 becomes 57, the
    // first byte of s, and 110 becomes 111, so bytes 112 and 113 are out of reach.
    const unsigned bit = static_cast<unsigned>(rng() % 8);
    oursig[pos] ^= static_cast<unsigned char>(1u << bit);
    EXPECT_EQ(
        tsrl_ed448_verify(nullptr, msg.data(), msg.size(), oursig, pk, nullptr, 0, 0, nullptr), 0)
        << pos << " " << bit;
    EXPECT_EQ(nettle_ed448_shake256_verify(pk, msg.size(), msg.data(), oursig), 0)
        << pos << " " << bit;
  }
}

// libgcrypt's Ed448 with a context string (label), which nettle does not take.
TEST_F(EcxInterop, Ed448WithContextAgainstLibgcrypt) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < 8; ++i) {
    // Message and context are at least one byte long here, and the context at most 40, well inside
    // Ed448's limit of 255.
    const Bytes seed = random_data(rng, 57), msg = random_data(rng, 1 + rng() % 100);
    const Bytes ctx = random_data(rng, 1 + rng() % 40);
    unsigned char pk[57], sig[114];
    ASSERT_EQ(tsrl_ed448_public_from_private(nullptr, pk, seed.data(), nullptr), 1);
    ASSERT_EQ(tsrl_ed448_sign(nullptr, sig, msg.data(), msg.size(), pk, seed.data(), ctx.data(),
                              ctx.size(), 0, nullptr),
              1);
    gcry_sexp_t key = nullptr, data = nullptr, s = nullptr;
    ASSERT_EQ(gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed448) (q %b)))", 57, pk),
              0u);
    // The label carries the context. Each %b reads an int length and then a pointer from the
    // variable arguments, so the size_t lengths must be cast.
    ASSERT_EQ(gcry_sexp_build(&data, nullptr,
                              "(data (flags eddsa) (hash-algo shake256) (label %b) (value %b))",
                              static_cast<int>(ctx.size()), ctx.data(),
                              static_cast<int>(msg.size()), msg.data()),
              0u);
    // The 114-byte signature is split into R and s, 57 bytes each.
    ASSERT_EQ(
        gcry_sexp_build(&s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 57, sig, 57, sig + 57), 0u);
    EXPECT_EQ(gcry_pk_verify(s, data, key), 0u) << "libgcrypt refused our Ed448 signature";
    gcry_sexp_release(s);
    // Byte 60 is the fourth byte of s. The S-expression holds its own copy of the signature, so it
    // is released and built again for the change to be seen; key and data serve both checks.
    sig[60] ^= 1;
    ASSERT_EQ(
        gcry_sexp_build(&s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 57, sig, 57, sig + 57), 0u);
    EXPECT_NE(gcry_pk_verify(s, data, key), 0u);
    gcry_sexp_release(s);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
  }
}

}  // namespace
