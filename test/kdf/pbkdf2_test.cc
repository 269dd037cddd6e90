// "PBKDF2" through the KDF front end: RFC 6070, the Wycheproof PBKDF2 files, the defaults, the
// lower bounds of "pkcs5" 0 and every parameter's errors; and RFC 6070 on both HMAC paths (the
// plain state records of a fetched built-in digest, and the digest contexts of a static record).
#include <gtest/gtest.h>

#include <cstdint>

#include "internal/kdfs.h"
#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

class Pbkdf2 : public tsrl::test::kdf::KdfTest {
 protected:
  Pbkdf2() : KdfTest("PBKDF2") {}
  std::string pbkdf2(const char* digest, const Bytes& pass, const Bytes& salt, uint64_t iter,
                     size_t n) {
    EVP_KDF_CTX_reset(kctx);
    Params p;
    p.str("digest", digest).oct("pass", pass).oct("salt", salt).u64("iter", iter);
    return derive(p, n);
  }
};

TEST_F(Pbkdf2, Rfc6070) {
  struct Case {
    const char* pass;
    size_t pass_len;
    const char* salt;
    size_t salt_len;
    uint64_t iter;
    const char* dk;
  };
  const Case cases[] = {
      {"password", 8, "salt", 4, 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", 8, "salt", 4, 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", 8, "salt", 4, 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", 24, "saltSALTsaltSALTsaltSALTsaltSALTsalt", 36, 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word", 9, "sa\0lt", 5, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dk);
    EXPECT_EQ(pbkdf2("SHA1", bytes_of({c.pass, c.pass_len}), bytes_of({c.salt, c.salt_len}), c.iter,
                     std::string(c.dk).size() / 2),
              c.dk);
  }
}

// A fetched built-in SHA-1 runs the HMAC on plain state records; the static record (no provider
// of its own) runs it through digest contexts. Both give RFC 6070's keys.
TEST_F(Pbkdf2, Rfc6070OnBothHmacPaths) {
  EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  ASSERT_NE(fetched, nullptr);
  const struct {
    const char* pass;
    const char* salt;
    uint64_t iter;
    const char* dk;
  } cases[] = {
      {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
  };
  for (const EVP_MD* md : {static_cast<const EVP_MD*>(fetched), EVP_sha1()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.dk);
      const Bytes pass = bytes_of(c.pass), salt = bytes_of(c.salt);
      Bytes out(std::string(c.dk).size() / 2);
      ASSERT_EQ(tsrl_kdf_pbkdf2_hmac(pass.data(), pass.size(), salt.data(), salt.size(), c.iter, md,
                                     out.data(), out.size()),
                1);
      EXPECT_EQ(to_hex(out), c.dk);
    }
  }
  EVP_MD_free(fetched);
}

TEST_F(Pbkdf2, Wycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  size_t n = 0;
  for (const char* d : {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"}) {
    std::string file = std::string("pbkdf2_hmacsha") + (d + 3) + "_test.json", why;
    auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + file, &why);
    ASSERT_TRUE(doc) << why;
    for (const auto& g : doc->find("testGroups")->array()) {
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE(file + " tcId " + std::to_string(t.integer("tcId")));
        ASSERT_EQ(t.str("result"), "valid");
        EXPECT_EQ(pbkdf2(d, from_hex(t.str("password")), from_hex(t.str("salt")),
                         static_cast<uint64_t>(t.integer("iterationCount")),
                         static_cast<size_t>(t.integer("dkLen"))),
                  t.str("dk"));
        ++n;
      }
    }
  }
  EXPECT_GT(n, 140u);
}

TEST_F(Pbkdf2, DefaultsAndLowerBounds) {
  // A fresh context: SHA-1 and 2048 iterations.
  Params fresh;
  fresh.oct("pass", bytes_of("password")).oct("salt", bytes_of("salt"));
  const std::string d = derive(fresh, 20);
  EXPECT_EQ(d, pbkdf2("SHA1", bytes_of("password"), bytes_of("salt"), 2048, 20));
  // Checks off: tiny inputs are accepted.
  EXPECT_NE(pbkdf2("SHA256", bytes_of("p"), bytes_of("s"), 1, 1), "failed");
  // Checks on.
  EVP_KDF_CTX_reset(kctx);
  Params s15;
  s15.i32("pkcs5", 0).oct("salt", Bytes(15, 1));
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, s15.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_SALT_LENGTH);
  Params s16;
  s16.oct("salt", Bytes(16, 1)).oct("pass", bytes_of("pw"));
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, s16.get()), 1);
  Params i999;
  i999.u64("iter", 999);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, i999.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_ITERATION_COUNT);
  Params i1000;
  i1000.u64("iter", 1000);
  EXPECT_EQ(derive(i1000, 13), "failed");
  EXPECT_EQ(last_reason(), PROV_R_KEY_SIZE_TOO_SMALL);
  Params none;
  EXPECT_NE(derive(none, 14), "failed");
  // The default 2048 iterations pass the bound; the bounds stay with the context.
  ERR_clear_error();
}

TEST_F(Pbkdf2, ParameterErrors) {
  // Iteration counts of 0, negative or beyond 64 bits never reach the derivation.
  Params zero;
  zero.u64("iter", 0);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, zero.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_ITERATION_COUNT);
  Params neg;
  neg.i32("iter", -1);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, neg.get()), 0);
  Params str;
  str.str("iter", "1000");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, str.get()), 0);
  // Missing password and salt, and a "pass" with no data.
  EVP_KDF_CTX_reset(kctx);
  Params np;
  np.oct("salt", bytes_of("salt"));
  EXPECT_EQ(derive(np, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_PASS);
  EVP_KDF_CTX_reset(kctx);
  Params ns;
  ns.oct("pass", bytes_of("pw"));
  EXPECT_EQ(derive(ns, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SALT);
  Params nullpass;
  nullpass.oct("salt", bytes_of("salt")).raw(TSRL_PARAM_construct_octet_string("pass", nullptr, 4));
  EXPECT_EQ(derive(nullpass, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_PASS);
  // The empty password is a password.
  EXPECT_NE(pbkdf2("SHA256", {}, bytes_of("salt"), 1, 16), "failed");
  // Digests: extendable output refused, unknown refused, none at all fails.
  Params x;
  x.str("digest", "SHAKE128");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, x.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  Params u;
  u.str("digest", "NO-SUCH-DIGEST");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, u.get()), 0);
  // "size" and the lists.
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  TSRL_PARAM nothing[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(kctx, nothing), 1);
  std::string keys;
  for (const TSRL_PARAM* s = EVP_KDF_CTX_settable_params(kctx); s->key != nullptr; ++s)
    keys += std::string(s->key) + ",";
  EXPECT_EQ(keys, "properties,digest,pass,salt,iter,pkcs5,");
  // Duplicates derive alike.
  EVP_KDF_CTX_reset(kctx);
  Params a;
  a.str("digest", "SHA256")
      .oct("pass", bytes_of("pw"))
      .oct("salt", bytes_of("salt"))
      .u64("iter", 3);
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, a.get()), 1);
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  unsigned char o1[40], o2[40];
  EXPECT_EQ(EVP_KDF_derive(kctx, o1, sizeof(o1), nullptr), 1);
  EXPECT_EQ(EVP_KDF_derive(copy, o2, sizeof(o2), nullptr), 1);
  EXPECT_EQ(to_hex(o1, 40), to_hex(o2, 40));
  EVP_KDF_CTX_free(copy);
  ERR_clear_error();
}

}  // namespace
