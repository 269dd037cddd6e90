// Every digest that the default and legacy providers share with libgcrypt, through the digest
// front end over random messages fed in random pieces, against libgcrypt's answer; SHAKE with
// random output lengths. The seed is printed; TESSREL_TEST_SEED replays a run.
#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An algorithm with no fixed digest length (gcry_md_get_algo_dlen gives 0) is an extendable-output
// one and is squeezed for outlen bytes. Otherwise gcry_md_read finishes the hash, and outlen must
// not exceed the fixed length. If the open fails, the empty result cannot equal the caller's
// non-empty output, so the comparison reports it.
Bytes gcrypt_digest(int algo, const Bytes& m, size_t outlen) {
  gcry_md_hd_t h;
  if (gcry_md_open(&h, algo, 0) != 0) return {};
  gcry_md_write(h, m.data(), m.size());
  Bytes out(outlen);
  if (gcry_md_get_algo_dlen(algo) == 0)
    gcry_md_extract(h, algo, out.data(), outlen);
  else
    std::copy_n(gcry_md_read(h, algo), outlen, out.begin());
  // The pointer from gcry_md_read belongs to the handle, so the bytes are copied out before this
  // close.
  gcry_md_close(h);
  return out;
}

class EvpGcrypt : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // Passing null asks for no minimum version, but the call also initialises libgcrypt, so it has
    // to come before any other gcry_ call.
    ASSERT_TRUE(gcry_check_version(nullptr));
    ASSERT_NE(deflt_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
  }
  void TearDown() override {
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(deflt_);
    LibCtxTest::TearDown();
  }
  TSRL_PROVIDER* deflt_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
};

TEST_F(EvpGcrypt, RandomMessagesInRandomPieces) {
  struct Pair {
    const char* name;
    int algo;
    size_t xof;  // 0: the fixed size
  } pairs[] = {
      {"SHA1", GCRY_MD_SHA1, 0},
      {"SHA2-224", GCRY_MD_SHA224, 0},
      {"SHA2-256", GCRY_MD_SHA256, 0},
      {"SHA2-384", GCRY_MD_SHA384, 0},
      {"SHA2-512", GCRY_MD_SHA512, 0},
      {"SHA2-512/224", GCRY_MD_SHA512_224, 0},
      {"SHA2-512/256", GCRY_MD_SHA512_256, 0},
      {"SHA3-224", GCRY_MD_SHA3_224, 0},
      {"SHA3-256", GCRY_MD_SHA3_256, 0},
      {"SHA3-384", GCRY_MD_SHA3_384, 0},
      {"SHA3-512", GCRY_MD_SHA3_512, 0},
      {"SHAKE-128", GCRY_MD_SHAKE128, 1},
      {"SHAKE-256", GCRY_MD_SHAKE256, 1},
      {"MD4", GCRY_MD_MD4, 0},
      {"MD5", GCRY_MD_MD5, 0},
      {"RIPEMD-160", GCRY_MD_RMD160, 0},
      {"WHIRLPOOL", GCRY_MD_WHIRLPOOL, 0},
      {"SM3", GCRY_MD_SM3, 0},
      {"BLAKE2B-512", GCRY_MD_BLAKE2B_512, 0},
      {"BLAKE2S-256", GCRY_MD_BLAKE2S_256, 0},
  };
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  // One context serves all algorithms and rounds; the init at the top of each round restarts it
  // with the current digest.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    if (gcry_md_test_algo(p.algo) != 0) continue;  // not in this libgcrypt
    EVP_MD* md = EVP_MD_fetch(ctx_, p.name, nullptr);
    ASSERT_NE(md, nullptr);
    for (int round = 0; round < 25; ++round) {
      // Lengths run from 0 to 1199. An empty message skips the update loop, so init is followed
      // directly by final.
      Bytes m(rng() % 1200);
      for (auto& b : m) b = static_cast<unsigned char>(rng());
      const size_t outlen =
          p.xof ? 1 + rng() % 300 : static_cast<size_t>(gcry_md_get_algo_dlen(p.algo));
      ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
      for (size_t at = 0; at < m.size();) {
        // A piece may be 0 bytes long, which makes an empty update and draws again. With 250 bytes
        // and draws of 199, 0 and 120, the pieces are 199, 0 and 51.
        const size_t n = std::min<size_t>(m.size() - at, rng() % 200);
        ASSERT_EQ(EVP_DigestUpdate(ctx, m.data() + at, n), 1);
        at += n;
      }
      Bytes out(outlen);
      if (p.xof) {
        ASSERT_EQ(EVP_DigestFinalXOF(ctx, out.data(), outlen), 1);
      } else {
        unsigned int len = 0;
        ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
        // The fixed-size final reports its own length, which must match libgcrypt's; the XOF final
        // is told the length instead.
        ASSERT_EQ(len, outlen);
      }
      EXPECT_EQ(out, gcrypt_digest(p.algo, m, outlen)) << "length " << m.size();
    }
    EVP_MD_free(md);
  }
  EVP_MD_CTX_free(ctx);
}

}  // namespace
