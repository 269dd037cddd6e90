// "SSHKDF" parameter rules: the type letter, the missing inputs in their order, the lists and
// duplication. (Values against a model of RFC 4253 section 7.2 are in test/kdf_interop.)
#include <gtest/gtest.h>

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

// Lists set on the shared context add up, which the missing-input steps use to walk from an empty
// context to a complete one.
class Sshkdf : public tsrl::test::kdf::KdfTest {
 protected:
  Sshkdf() : KdfTest("SSHKDF") {}
};

TEST_F(Sshkdf, TypeLetters) {
  // The letters run from A to F: G and @ are the neighbours just outside, and the lower-case a
  // shows that case counts.
  for (const char* bad : {"G", "a", "@"}) {
    Params p;
    p.str("type", bad);
    ERR_clear_error();
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, p.get()), 0) << bad;
    EXPECT_EQ(last_reason(), PROV_R_VALUE_ERROR) << bad;
  }
  Params two;
  two.str("type", "AB");
  // Two letters are refused without queueing an error, so the queue has to be empty beforehand for
  // the zero below to mean anything.
  ERR_clear_error();
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, two.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  for (const char* good : {"A", "F"}) {
    Params p;
    p.str("type", good);
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, p.get()), 1) << good;
  }
}

TEST_F(Sshkdf, MissingInputsAndCopies) {
  struct Step {
    const char* key;
    // The reason derive reports while this input is still absent and those of the earlier steps
    // are set.
    int reason_before;
  };
  // Each input added in turn moves the failure on to the next missing one.
  const Step steps[] = {{"digest", PROV_R_MISSING_MESSAGE_DIGEST},
                        {"key", PROV_R_MISSING_KEY},
                        {"xcghash", PROV_R_MISSING_XCGHASH},
                        {"session_id", PROV_R_MISSING_SESSION_ID},
                        {"type", PROV_R_MISSING_TYPE}};
  for (const auto& s : steps) {
    Params none;
    EXPECT_EQ(derive(none, 16), "failed") << s.key;
    EXPECT_EQ(last_reason(), s.reason_before) << s.key;
    Params add;
    // The digest and the type are passed as strings, the rest as octets with their own key name as
    // a filler value.
    if (std::string(s.key) == "digest")
      add.str("digest", "SHA256");
    else if (std::string(s.key) == "type")
      add.str("type", "C");
    else
      add.oct(s.key, bytes_of(s.key));
    ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, add.get()), 1);
  }
  Params none;
  // 70 bytes take three SHA-256 blocks, 32 + 32 + 6, so the chaining over earlier output is
  // covered; 20 bytes are the first 40 hex digits of the same stream.
  const std::string full = derive(none, 70);
  EXPECT_NE(full, "failed");
  EXPECT_EQ(derive(none, 20), full.substr(0, 40));
  // A zero length succeeds and gives an empty string, unlike SSKDF, which refuses it.
  EXPECT_NE(derive(none, 0), "failed");
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  unsigned char out[70];
  EXPECT_EQ(EVP_KDF_derive(copy, out, sizeof(out), nullptr), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), full);
  EVP_KDF_CTX_free(copy);
  Params x;
  x.str("digest", "SHAKE128");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, x.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  std::string keys;
  for (const TSRL_PARAM* p = EVP_KDF_CTX_settable_params(kctx); p->key != nullptr; ++p)
    keys += std::string(p->key) + ",";
  EXPECT_EQ(keys, "properties,digest,key,xcghash,session_id,type,");
  EVP_KDF_CTX_reset(kctx);
  // The reset dropped the digest too, so the checks start again at the first step.
  EXPECT_EQ(derive(none, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  ERR_clear_error();
}

}  // namespace
