// "SCRYPT" through the KDF front end: RFC 7914 section 12 and the parameter and memory limits.
#include <gtest/gtest.h>

#include <cstdint>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evperr.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// All cases share the fixture's one context, and what a list sets stays on it until a reset, so
// the steps inside a test depend on their order.
class Scrypt : public tsrl::test::kdf::KdfTest {
 protected:
  Scrypt() : KdfTest("id-scrypt") {}
};

TEST_F(Scrypt, Rfc7914) {
  struct Case {
    const char *pass, *salt;
    uint64_t N, r, p;
    const char* dk;
  };
  const Case cases[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
       "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
       "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
      {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
       "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    // Clears the previous case, so each vector rests on its own five inputs; the first also shows
    // that an empty password and salt count as given.
    EVP_KDF_CTX_reset(kctx);
    Params p;
    p.oct("pass", bytes_of(c.pass))
        .oct("salt", bytes_of(c.salt))
        .u64("n", c.N)
        .u64("r", c.r)
        .u64("p", c.p);
    EXPECT_EQ(derive(p, 64), c.dk);
  }
}

TEST_F(Scrypt, ParameterRules) {
  // N has to be a power of two above 1: 0 and 1 are too small, and 1000 lies between 512 and 1024.
  for (uint64_t bad : {0, 1, 1000}) {
    Params n;
    n.u64("n", bad);
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, n.get()), 0) << bad;
  }
  for (const char* key : {"r", "p", "maxmem_bytes"}) {
    Params z;
    z.u64(key, 0);
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, z.get()), 0) << key;
  }
  Params two;
  // These small costs stay held for the derivations below, and r = 1 and p = 1 enter the memory
  // sums further down.
  two.u64("n", 2).u64("r", 1).u64("p", 1);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, two.get()), 1);
  // Missing inputs.
  Params none;
  EXPECT_EQ(derive(none, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_PASS);
  Params pass;
  pass.oct("pass", bytes_of("pw"));
  EXPECT_EQ(derive(pass, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SALT);
  Params salt;
  salt.oct("salt", bytes_of("s"));
  // The password came with the previous list and is still held although that derivation failed, so
  // the salt alone completes the inputs.
  EXPECT_NE(derive(salt, 16), "failed");
  // r = 1 admits N below 2^16 only; the memory limit counts before anything is allocated.
  Params big;
  // The bound is 2^(128 * r / 8), which is 2^16 for r = 1, so this is the first power of two
  // refused.
  big.u64("n", 1u << 16);
  ERR_clear_error();
  EXPECT_EQ(derive(big, 16), "failed");
  EXPECT_EQ(last_reason(), EVP_R_MEMORY_LIMIT_EXCEEDED);
  // The refusal is queued once.
  EXPECT_NE(ERR_get_error(), 0u);
  EXPECT_EQ(ERR_get_error(), 0u);
  Params ok;
  ok.u64("n", 1u << 15).u64("maxmem_bytes", 1);
  EXPECT_EQ(derive(ok, 16), "failed");
  EXPECT_EQ(last_reason(), EVP_R_MEMORY_LIMIT_EXCEEDED);
  Params room;
  // With r = p = 1 the need is 128 * (N + 2) bytes of working room plus 128 for the one block: 128
  // * 32770 + 128 = 4194688. A limit of just that much passes.
  room.u64("maxmem_bytes", 128 * (2 + (1u << 15)) + 128);
  EXPECT_NE(derive(room, 16), "failed");
  Params parallel;
  // 2^30 blocks of 128 bytes would take 2^37 bytes, against the limit of 4194688 still held.
  parallel.u64("p", 1u << 30);
  EXPECT_EQ(derive(parallel, 16), "failed");
  EXPECT_EQ(last_reason(), EVP_R_MEMORY_LIMIT_EXCEEDED);
  // Reset forgets password and salt.
  EVP_KDF_CTX_reset(kctx);
  EXPECT_EQ(derive(none, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_PASS);
  // "size", a list without it, and SHA-256 under a query nobody satisfies.
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  TSRL_PARAM nothing[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(kctx, nothing), -2);
  Params props;
  props.str("properties", "provider=nowhere");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, props.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_UNABLE_TO_LOAD_SHA256);
  ERR_clear_error();
}

TEST_F(Scrypt, Dup) {
  Params p;
  p.oct("pass", bytes_of("pw")).oct("salt", bytes_of("salt")).u64("n", 64).u64("r", 2).u64("p", 3);
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, p.get()), 1);
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  // 33 bytes is one more than a SHA-256 output, so the comparison reaches into a second output
  // block.
  unsigned char a[33], b[33];
  EXPECT_EQ(EVP_KDF_derive(kctx, a, sizeof(a), nullptr), 1);
  EXPECT_EQ(EVP_KDF_derive(copy, b, sizeof(b), nullptr), 1);
  EXPECT_EQ(to_hex(a, sizeof(a)), to_hex(b, sizeof(b)));
  EVP_KDF_CTX_free(copy);
}

}  // namespace
