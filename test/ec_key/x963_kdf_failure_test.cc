// The X9.63 derivation over a shared secret fails, and says so, whenever a step fails: no digest,
// an extendable-output or sizeless digest, no output asked for, no derivation to be found, or a
// derivation that refuses. The caller's buffer is left as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/ec/ec_local.h"
#include "support/bytes.h"
#include "support/refusing_provider.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace tsrl::test {
namespace {

class X963KdfFailure : public RefusingTest {};

TEST_F(X963KdfFailure, EveryFailedStepIsReported) {
  EVP_MD* sha256 = EVP_MD_fetch(ctx_, "SHA256", "provider=default");
  EVP_MD* shake = EVP_MD_fetch(ctx_, "SHAKE256", nullptr);
  EVP_MD* nosize = EVP_MD_fetch(ctx_, "REFUSE-NOSIZE", kRefusingProps);
  ASSERT_TRUE(sha256 != nullptr && shake != nullptr && nosize != nullptr);
  ASSERT_EQ(EVP_MD_get_size(nosize), 0);
  const Bytes z(32, 0x11), info(8, 0x22);
  const struct {
    const char* name;
    const EVP_MD* md;
    size_t outlen;
    const char* propq;  // for the derivation
    int derives;        // calls of the refusing derivation
  } cases[] = {
      {"no digest", nullptr, 32, nullptr, 0},
      {"extendable-output digest", shake, 32, "provider=default", 0},
      {"digest of no size", nosize, 32, "provider=default", 0},
      {"no output", sha256, 0, "provider=default", 0},
      {"no derivation found", sha256, 32, "provider=nowhere", 0},
      {"the derivation refuses", sha256, 32, kRefusingProps, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = refusal_counts().kdf_derives;
    Bytes out(32, 0x5a);
    EXPECT_EQ(tsrl_ecdh_kdf_X9_63(out.data(), c.outlen, z.data(), z.size(), info.data(),
                                  info.size(), c.md, ctx_, c.propq),
              0);
    EXPECT_EQ(out, Bytes(32, 0x5a));
    EXPECT_EQ(refusal_counts().kdf_derives - before, c.derives);
    ERR_clear_error();
  }
  // The control: the same call with the default derivation succeeds and writes.
  Bytes out(32, 0x5a);
  EXPECT_EQ(tsrl_ecdh_kdf_X9_63(out.data(), out.size(), z.data(), z.size(), info.data(),
                                info.size(), sha256, ctx_, "provider=default"),
            1);
  EXPECT_NE(out, Bytes(32, 0x5a));
  EVP_MD_free(nosize);
  EVP_MD_free(shake);
  EVP_MD_free(sha256);
}

}  // namespace
}  // namespace tsrl::test
