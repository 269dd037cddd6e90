// "TLS1-PRF" parameter rules: seeds within one list and across lists, the digest modes, the
// missing inputs and the descriptor lists. (Values against a model of the formula are in
// test/kdf_interop.)
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

class Tls1Prf : public tsrl::test::kdf::KdfTest {
 protected:
  Tls1Prf() : KdfTest("TLS1-PRF") {}
};

TEST_F(Tls1Prf, Seeds) {
  const Bytes secret(48, 0x42);
  Params one;
  one.str("digest", "SHA256").oct("secret", secret).oct("seed", bytes_of("master secretAB"));
  const std::string want = derive(one, 48);
  ASSERT_NE(want, "failed");
  EVP_KDF_CTX_reset(kctx);
  Params three;
  three.str("digest", "SHA256")
      .oct("secret", secret)
      .oct("seed", bytes_of("master secret"))
      .oct("seed", {})
      .oct("seed", bytes_of("A"))
      .oct("seed", bytes_of("B"));
  EXPECT_EQ(derive(three, 48), want);
  // Passing the seeds again on the same context replaces them: the same output, not a doubled
  // seed.
  Params again;
  again.oct("seed", bytes_of("master secret")).oct("seed", bytes_of("AB"));
  EXPECT_EQ(derive(again, 48), want);
  // A list without seeds, or with an empty one only, keeps the seed.
  Params none;
  EXPECT_EQ(derive(none, 48), want);
  Params empty;
  empty.oct("seed", {});
  EXPECT_EQ(derive(empty, 48), want);
  // A length that is not a multiple of the MAC size is a prefix.
  EXPECT_EQ(derive(none, 37), want.substr(0, 74));
}

// A context derives again without being given its digest and secret anew (the TLS core keeps
// one keyed with a master secret); a new secret or digest on it must take effect, and a copy
// of it must be independent of it.
TEST_F(Tls1Prf, LaterSecretsAndDigestsReplaceTheKeyedState) {
  const Bytes first(48, 0x42), second(48, 0x43);
  const auto fresh = [&](const char* digest, const Bytes& secret) {
    EVP_KDF_CTX_reset(kctx);
    Params p;
    p.str("digest", digest).oct("secret", secret).oct("seed", bytes_of("key expansion"));
    return derive(p, 40);
  };
  struct Step {
    const char* digest;   // set when not null
    const Bytes* secret;  // set when not null
    const char* want_digest;
    const Bytes* want_secret;
  };
  const Step steps[] = {
      {nullptr, nullptr, "SHA256", &first},      {nullptr, &second, "SHA256", &second},
      {"SHA384", nullptr, "SHA384", &second},    {nullptr, &first, "SHA384", &first},
      {"MD5-SHA1", nullptr, "MD5-SHA1", &first}, {nullptr, &second, "MD5-SHA1", &second},
      {"SHA256", &first, "SHA256", &first},
  };
  std::vector<std::string> wants;
  for (const Step& st : steps) wants.push_back(fresh(st.want_digest, *st.want_secret));
  EVP_KDF_CTX_reset(kctx);
  Params start;
  start.str("digest", "SHA256").oct("secret", first).oct("seed", bytes_of("key expansion"));
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, start.get()), 1);
  for (size_t i = 0; i < std::size(steps); ++i) {
    Params p;
    if (steps[i].digest != nullptr) p.str("digest", steps[i].digest);
    if (steps[i].secret != nullptr) p.oct("secret", *steps[i].secret);
    ASSERT_NE(wants[i], "failed") << i;
    EXPECT_EQ(derive(p, 40), wants[i]) << i;
    Params none;
    EXPECT_EQ(derive(none, 40), wants[i]) << i;  // derived again under the same key
  }
  // A copy of a keyed context derives alike, and a secret given to it leaves the original.
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  unsigned char out[40];
  ASSERT_EQ(EVP_KDF_derive(copy, out, sizeof(out), nullptr), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), wants.back());
  Params other;
  other.oct("secret", second);
  ASSERT_EQ(EVP_KDF_derive(copy, out, sizeof(out), other.get()), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), wants[1]);
  EVP_KDF_CTX_free(copy);
  Params none;
  EXPECT_EQ(derive(none, 40), wants.back());
}

TEST_F(Tls1Prf, DigestModesAndErrors) {
  const Bytes secret(47, 0x17);
  Params md5sha1;
  md5sha1.str("digest", "md5-sha1").oct("secret", secret).oct("seed", bytes_of("seed"));
  const std::string legacy = derive(md5sha1, 40);
  ASSERT_NE(legacy, "failed");
  Params sha256;
  sha256.str("digest", "SHA256");
  const std::string modern = derive(sha256, 40);
  EXPECT_NE(modern, "failed");
  EXPECT_NE(modern, legacy);
  EVP_KDF_CTX_reset(kctx);
  Params again;
  again.str("digest", "SHA256").oct("secret", secret).oct("seed", bytes_of("seed"));
  EXPECT_EQ(derive(again, 40), modern);
  // Missing inputs, in the order checked.
  EVP_KDF_CTX_reset(kctx);
  Params nothing;
  EXPECT_EQ(derive(nothing, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  Params d;
  d.str("digest", "SHA256");
  EXPECT_EQ(derive(d, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SECRET);
  Params s;
  s.oct("secret", secret);
  EXPECT_EQ(derive(s, 0), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SEED);
  Params seed;
  seed.oct("seed", bytes_of("x"));
  EXPECT_EQ(derive(seed, 0), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  Params x;
  x.str("digest", "SHAKE256");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, x.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  Params u;
  u.str("digest", "NO-SUCH-DIGEST");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, u.get()), 0);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  std::string keys;
  for (const TSRL_PARAM* p = EVP_KDF_CTX_settable_params(kctx); p->key != nullptr; ++p)
    keys += std::string(p->key) + ",";
  EXPECT_EQ(keys, "properties,digest,secret,seed,");
  // A copy derives alike.
  EVP_KDF_CTX_reset(kctx);
  Params full;
  full.str("digest", "MD5-SHA1").oct("secret", secret).oct("seed", bytes_of("seed"));
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, full.get()), 1);
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  unsigned char out[40];
  EXPECT_EQ(EVP_KDF_derive(copy, out, sizeof(out), nullptr), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), legacy);
  EVP_KDF_CTX_free(copy);
  ERR_clear_error();
}

}  // namespace
