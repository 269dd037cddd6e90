// "PKCS12KDF" parameter rules: IDs, iteration counts 0 and 1, empty inputs, the digest and the
// lists. (Values against a model of RFC 7292 appendix B.2 are in test/kdf_interop.)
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

// Checks PKCS12KDF on the one context the base fixture supplies. Parameters stay set between
// derivations, even failed ones, so later steps pass only what changes.
class Pkcs12Kdf : public tsrl::test::kdf::KdfTest {
 protected:
  Pkcs12Kdf() : KdfTest("PKCS12KDF") {}
};

TEST_F(Pkcs12Kdf, Rules) {
  Params nod;
  nod.oct("pass", bytes_of("pw")).oct("salt", bytes_of("salt"));
  EXPECT_EQ(derive(nod, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DIGEST_SIZE);
  std::string ids[3];
  for (int id = 1; id <= 3; ++id) {
    Params p;
    p.str("digest", "SHA1").i32("id", id).u64("iter", 1);
    // Password and salt come from the failed first derivation. 24 bytes exceed SHA-1's 20, so a
    // second block is needed too.
    ids[id - 1] = derive(p, 24);
    ASSERT_NE(ids[id - 1], "failed");
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  Params zero;
  zero.u64("iter", 0);
  // The id is still 3 from the last turn of the loop, hence the comparison with ids[2].
  EXPECT_EQ(derive(zero, 24), ids[2]);  // counts 0 and 1 both give one digest
  Params empties;
  empties.oct("pass", {}).oct("salt", {});
  ERR_clear_error();
  EXPECT_EQ(derive(empties, 16), "failed");
  // Password and salt both empty fail without a queued error; below, a password with the salt
  // still empty is enough.
  EXPECT_EQ(ERR_peek_error(), 0u);
  Params pw;
  pw.oct("pass", bytes_of("pw"));
  EXPECT_NE(derive(pw, 16), "failed");
  EVP_KDF_CTX_reset(kctx);
  Params none;
  EXPECT_EQ(derive(none, 16), "failed");
  // The reset dropped the digest as well, yet password and then salt are reported, so both are
  // checked before it.
  EXPECT_EQ(last_reason(), PROV_R_MISSING_PASS);
  Params ps;
  ps.oct("pass", bytes_of("pw"));
  EXPECT_EQ(derive(ps, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SALT);
  TSRL_PARAM nothing[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(kctx, nothing), -2);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  ERR_clear_error();
}

}  // namespace
