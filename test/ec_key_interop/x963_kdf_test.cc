// The X9.63 derivation against a model built on libgcrypt's hashes: the concatenation of
// H(Z || counter || info) for a 32-bit big-endian counter from 1, cut to the wanted length.
#include <gtest/gtest.h>

#include <random>

#include "crypto/ec/ec_local.h"
#include "support/gcrypt_peer.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/evp.h"

namespace tsrl::test {
namespace {

// Rounds add whole digests until outlen is covered, and the final resize cuts the surplus. For
// SHA-256 and outlen 33, counter 1 gives 32 bytes, counter 2 brings 64, and 33 are kept.
Bytes model(int algo, const Bytes& z, const Bytes& info, size_t outlen) {
  gcrypt::init();
  Bytes out;
  for (uint32_t counter = 1; out.size() < outlen; ++counter) {
    Bytes block = z;
    // The shifts 24, 16, 8, 0 push the high byte first, so counter 1 becomes 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8)
      block.push_back(static_cast<unsigned char>(counter >> shift));
    block.insert(block.end(), info.begin(), info.end());
    Bytes h(gcry_md_get_algo_dlen(algo));
    gcry_md_hash_buffer(algo, h.data(), block.data(), block.size());
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(outlen);
  return out;
}

class X963Kdf : public OpenerTest {};

TEST_F(X963Kdf, MatchesTheModelOverLibgcryptHashes) {
  const struct {
    const EVP_MD* (*md)();
    int algo;
  } kDigests[] = {{EVP_sha1, GCRY_MD_SHA1},
                  {EVP_sha256, GCRY_MD_SHA256},
                  {EVP_sha384, GCRY_MD_SHA384},
                  {EVP_sha512, GCRY_MD_SHA512}};
  std::mt19937_64 rng(test_seed());
  for (const auto& d : kDigests) {
    // The lengths fall on and around digest boundaries: 20 and 32 fill one SHA-1 or SHA-256 block
    // exactly, 33 needs one byte of a second SHA-256 block, and 129 one byte of a third SHA-512
    // block.
    for (size_t outlen : {1u, 16u, 20u, 32u, 33u, 64u, 100u, 129u}) {
      Bytes z(32 + rng() % 40), info(rng() % 3 == 0 ? 0 : rng() % 50);
      for (auto& b : z) b = static_cast<unsigned char>(rng());
      for (auto& b : info) b = static_cast<unsigned char>(rng());
      Bytes out(outlen);
      // Empty info goes in as a null pointer with length 0, so that form is compared with the
      // model too.
      ASSERT_EQ(ECDH_KDF_X9_62(out.data(), out.size(), z.data(), z.size(),
                               info.empty() ? nullptr : info.data(), info.size(), d.md()),
                1);
      EXPECT_EQ(out, model(d.algo, z, info, outlen)) << "digest " << d.algo << " len " << outlen;
    }
  }
}

// A null pointer and a real pointer with length 0 must both add nothing to the hash input. The
// byte behind the pointer must not be read into it.
TEST_F(X963Kdf, EmptyInfoEqualsNoInfo) {
  const unsigned char z[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const unsigned char empty[1] = {0};
  unsigned char a[48], b[48];
  ASSERT_EQ(ECDH_KDF_X9_62(a, sizeof a, z, sizeof z, nullptr, 0, EVP_sha256()), 1);
  ASSERT_EQ(ECDH_KDF_X9_62(b, sizeof b, z, sizeof z, empty, 0, EVP_sha256()), 1);
  EXPECT_EQ(Bytes(a, a + 48), Bytes(b, b + 48));
}

}  // namespace
}  // namespace tsrl::test
