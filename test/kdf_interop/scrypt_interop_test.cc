// "SCRYPT" against libsodium's crypto_pwhash_scryptsalsa208sha256_ll and libgcrypt's
// GCRY_KDF_SCRYPT (r = 8) over random parameters.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// Provider scrypt output is compared with libsodium, which lets r vary, and with libgcrypt, where
// r is fixed. Both tests go through the fixture's scrypt helper, which returns hex or "failed", so
// a refused derivation cannot match. SetUp initialises both libraries, and the fixed generator
// start makes the rounds repeatable.
class ScryptInterop : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(gcry_check_version(nullptr));
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  std::string scrypt(const Bytes& pass, const Bytes& salt, uint64_t N, uint64_t r, uint64_t p,
                     size_t n) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "SCRYPT", nullptr);
    EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    Params prm;
    // The cost parameters travel as 64-bit values under the lower-case names "n", "r" and "p"; "n"
    // is the cost N, not the output length n.
    prm.oct("pass", pass).oct("salt", salt).u64("n", N).u64("r", r).u64("p", p);
    Bytes out(n);
    const int ok = c != nullptr ? EVP_KDF_derive(c, out.data(), n, prm.get()) : 0;
    EVP_KDF_CTX_free(c);
    return ok == 1 ? to_hex(out) : "failed";
  }
  std::mt19937_64 rng{0x736372};
};

TEST_F(ScryptInterop, Libsodium) {
  for (int round = 0; round < 16; ++round) {
    const Bytes pass = random_data(rng, 1 + rng() % 40), salt = random_data(rng, 1 + rng() % 40);
    // scrypt needs N to be a power of two above 1, and the shift gives 2 to 1024. Memory is about
    // 128 * r * N bytes, so the largest case, r = 8 with N = 1024, takes 1 MiB.
    const uint64_t N = uint64_t{1} << (1 + rng() % 10), r = 1 + rng() % 8, p = 1 + rng() % 3;
    const size_t n = 16 + rng() % 100;
    Bytes want(n);
    ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256_ll(pass.data(), pass.size(), salt.data(),
                                                    salt.size(), N, static_cast<uint32_t>(r),
                                                    static_cast<uint32_t>(p), want.data(), n),
              0);
    EXPECT_EQ(scrypt(pass, salt, N, r, p, n), to_hex(want))
        << "N " << N << " r " << r << " p " << p;
  }
}

TEST_F(ScryptInterop, Libgcrypt) {
  for (int round = 0; round < 10; ++round) {
    const Bytes pass = random_data(rng, 1 + rng() % 40), salt = random_data(rng, 1 + rng() % 40);
    const uint64_t N = uint64_t{1} << (1 + rng() % 10), p = 1 + rng() % 3;
    const size_t n = 1 + rng() % 100;
    Bytes want(n);
    // libgcrypt reuses its general KDF arguments here: N goes in the sub-algorithm slot and p in
    // the iteration slot. There is no place for r, so the provider is given 8 below.
    ASSERT_EQ(
        gcry_kdf_derive(pass.data(), pass.size(), GCRY_KDF_SCRYPT, static_cast<int>(N), salt.data(),
                        salt.size(), static_cast<unsigned long>(p), n, want.data()),
        0u);
    EXPECT_EQ(scrypt(pass, salt, N, 8, p, n), to_hex(want)) << "N " << N << " p " << p;
  }
}

}  // namespace
