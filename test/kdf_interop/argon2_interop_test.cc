// "ARGON2I", "ARGON2ID" and "ARGON2D" against libsodium's crypto_pwhash (one lane, 16-byte salt,
// version 0x13, at its parameter limits) and libgcrypt's GCRY_KDF_ARGON2 (any lane count, secret
// and associated data) over random parameters.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// Random Argon2 inputs go through the provider's KDF and through a second library, and the two
// outputs are compared as hex strings. An Inputs object carries one parameter set by reference
// into ours, gcrypt and describe, so both computations and the failure message work from the same
// values. The fixture's SetUp has to run before the tests touch libsodium or libgcrypt, because
// both libraries need initialising first. A test's rounds draw from one generator in sequence, so
// adding or reordering a draw changes the inputs of the rounds after it.
struct Inputs {
  Bytes pass, salt, secret, ad;
  // m is in KiB, as "memcost" and libgcrypt take it; libsodium wants bytes. Argon2 needs at least
  // 8 KiB per lane, so m = 8 is the floor for one lane.
  uint32_t t = 3, m = 8, lanes = 1;
  size_t outlen = 32;
};

std::string describe(const Inputs& in) {
  return "t " + std::to_string(in.t) + " m " + std::to_string(in.m) + " lanes " +
         std::to_string(in.lanes) + " out " + std::to_string(in.outlen) + " pass " +
         std::to_string(in.pass.size()) + " salt " + std::to_string(in.salt.size()) + " secret " +
         std::to_string(in.secret.size()) + " ad " + std::to_string(in.ad.size());
}

class Argon2Interop : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // sodium_init returns 1 when the library is already set up, which happens from the second test
    // in the process on, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    // The version check also initialises libgcrypt and has to precede the two control calls;
    // secure memory can only be configured before initialisation is declared finished.
    ASSERT_TRUE(gcry_check_version(nullptr));
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  // "failed" is not hex and differs from the error strings of gcrypt(), so the comparison fails
  // even when both sides reject the input.
  std::string ours(const char* name, const Inputs& in) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name, nullptr);
    EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
    // The fetched reference is given up while c is still in use, so the context must hold the
    // algorithm by itself.
    EVP_KDF_free(kdf);
    Params p;
    p.oct("pass", in.pass).oct("salt", in.salt);
    // Empty optional inputs are left unset here, matching the null pointer and zero length that
    // gcrypt() passes.
    if (!in.secret.empty()) p.oct("secret", in.secret);
    if (!in.ad.empty()) p.oct("ad", in.ad);
    p.u32("iter", in.t).u32("memcost", in.m).u32("lanes", in.lanes);
    Bytes out(in.outlen);
    const int ok = c != nullptr ? EVP_KDF_derive(c, out.data(), out.size(), p.get()) : 0;
    EVP_KDF_CTX_free(c);
    return ok == 1 ? to_hex(out) : "failed";
  }
  static std::string gcrypt(int subalgo, const Inputs& in) {
    // The order is fixed by libgcrypt: tag length, passes, memory in KiB, lanes.
    const unsigned long param[4] = {in.outlen, in.t, in.m, in.lanes};
    gcry_kdf_hd_t h = nullptr;
    if (gcry_kdf_open(&h, GCRY_KDF_ARGON2, subalgo, param, 4, in.pass.data(), in.pass.size(),
                      in.salt.data(), in.salt.size(),
                      in.secret.empty() ? nullptr : in.secret.data(), in.secret.size(),
                      in.ad.empty() ? nullptr : in.ad.data(), in.ad.size()) != 0)
      return "gcrypt open failed";
    Bytes out(in.outlen);
    // Null thread operations let libgcrypt compute the lanes without a caller's thread pool. The
    // final step is reached only after a successful compute, and the handle is closed on either
    // outcome.
    const bool ok =
        gcry_kdf_compute(h, nullptr) == 0 && gcry_kdf_final(h, out.size(), out.data()) == 0;
    gcry_kdf_close(h);
    return ok ? to_hex(out) : "gcrypt failed";
  }
  std::mt19937_64 rng = tsrl::test::seeded_rng();
};

TEST_F(Argon2Interop, Libsodium) {
  struct Alg {
    const char* name;
    int sodium_alg;
    // libsodium sets a different lowest pass count per variant, 3 for Argon2i and 1 for Argon2id,
    // so t runs over 3 to 5 and 1 to 3.
    uint32_t min_t;
  };
  const Alg algs[] = {
      {"ARGON2I", crypto_pwhash_ALG_ARGON2I13, crypto_pwhash_argon2i_OPSLIMIT_MIN},
      {"ARGON2ID", crypto_pwhash_ALG_ARGON2ID13, crypto_pwhash_argon2id_OPSLIMIT_MIN},
  };
  for (const auto& a : algs) {
    for (int round = 0; round < 12; ++round) {
      Inputs in;
      in.pass = random_data(rng, static_cast<size_t>(rng() % 48));
      in.salt = random_data(rng, crypto_pwhash_SALTBYTES);
      in.t = a.min_t + static_cast<uint32_t>(rng() % 3);
      // libsodium counts memory in bytes, at least 8 KiB, and hashes it in whole blocks.
      in.m = 8 + static_cast<uint32_t>(rng() % 120);
      in.outlen = crypto_pwhash_BYTES_MIN + static_cast<size_t>(rng() % 120);
      // A 65-byte tag is assembled from 32 bytes of one 64-byte BLAKE2b output and 33 bytes of the
      // next.
      if (round == 0) in.outlen = 65;  // the chained form of H' right past one digest
      Bytes want(in.outlen);
      ASSERT_EQ(
          crypto_pwhash(want.data(), want.size(), reinterpret_cast<const char*>(in.pass.data()),
                        in.pass.size(), in.salt.data(), in.t, size_t{in.m} * 1024, a.sodium_alg),
          0)
          << describe(in);
      EXPECT_EQ(ours(a.name, in), to_hex(want)) << a.name << " " << describe(in);
    }
  }
  // The interactive parameter sets of crypto_pwhash_argon2i (t 4, 32 MiB) and
  // crypto_pwhash_argon2id (t 2, 64 MiB).
  struct Set {
    const char* name;
    int sodium_alg;
    uint32_t t;
    size_t mem;
  };
  const Set sets[] = {
      {"ARGON2I", crypto_pwhash_ALG_ARGON2I13, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
       crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE},
      {"ARGON2ID", crypto_pwhash_ALG_ARGON2ID13, crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
       crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE},
  };
  for (const auto& set : sets) {
    Inputs in;
    in.pass = random_data(rng, 20);
    in.salt = random_data(rng, crypto_pwhash_SALTBYTES);
    in.t = set.t;
    // Back to KiB for the provider: 32 MiB becomes 32768 and 64 MiB becomes 65536.
    in.m = static_cast<uint32_t>(set.mem / 1024);
    Bytes want(32);
    ASSERT_EQ(crypto_pwhash(want.data(), want.size(), reinterpret_cast<const char*>(in.pass.data()),
                            in.pass.size(), in.salt.data(), in.t, set.mem, set.sodium_alg),
              0);
    EXPECT_EQ(ours(set.name, in), to_hex(want)) << set.name;
  }
}

TEST_F(Argon2Interop, Libgcrypt) {
  struct Alg {
    const char* name;
    int subalgo;
  };
  const Alg algs[] = {{"ARGON2D", GCRY_KDF_ARGON2D},
                      {"ARGON2I", GCRY_KDF_ARGON2I},
                      {"ARGON2ID", GCRY_KDF_ARGON2ID}};
  for (const auto& a : algs) {
    for (int round = 0; round < 10; ++round) {
      Inputs in;
      in.pass = random_data(rng, 1 + static_cast<size_t>(rng() % 40));  // libgcrypt wants one byte
      in.salt = random_data(rng, 8 + static_cast<size_t>(rng() % 24));
      // At least a third of the rounds leave the secret empty, and likewise the associated data,
      // so rounds with neither, one or both occur.
      in.secret = random_data(rng, static_cast<size_t>(rng() % 3 == 0 ? 0 : rng() % 33));
      in.ad = random_data(rng, static_cast<size_t>(rng() % 3 == 0 ? 0 : rng() % 33));
      in.t = 1 + static_cast<uint32_t>(rng() % 3);
      in.lanes = 1 + static_cast<uint32_t>(rng() % 5);
      // Multiples of 4 lanes' worth of segments only: the rounding is checked in the unit suite.
      in.m = 4 * in.lanes * (2 + static_cast<uint32_t>(rng() % 12));
      // Four bytes is the shortest tag Argon2 defines; the range ends at 153.
      in.outlen = 4 + static_cast<size_t>(rng() % 150);
      EXPECT_EQ(ours(a.name, in), gcrypt(a.subalgo, in)) << a.name << " " << describe(in);
    }
  }
}

}  // namespace
