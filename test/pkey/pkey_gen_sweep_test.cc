// Key generation with one allocation refused: a call that reports success hands out a key whose
// size figures are those of its type, so that a caller sizing a buffer by them is not given 0.
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

struct Generation {
  const char* type;
  int curve_nid;  // 0: none to set
  int bits, security_bits, size;
};

class PkeyGenSweep : public tsrl::test::OpenerTest,
                     public ::testing::WithParamInterface<Generation> {};

TEST_P(PkeyGenSweep, SuccessComesWithTheKeysFigures) {
  const Generation g = GetParam();
  tsrl::test::SweepOptions o;
  o.refuse = tsrl::test::Refuse::kOnlyNth;
  // A refused block of a cache or of the fetch may be made up for; the key must still be whole.
  o.may_recover = true;
  o.check_errors = tsrl::test::errors_may_be_empty;
  tsrl::test::alloc_sweep(
      [&g] {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, g.type, nullptr);
        EVP_PKEY* pk = nullptr;
        const bool ok =
            ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
            (g.curve_nid == 0 || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, g.curve_nid) == 1) &&
            EVP_PKEY_generate(ctx, &pk) == 1;
        if (ok) {
          tsrl::test::SweepPause pause;
          EXPECT_EQ(EVP_PKEY_get_bits(pk), g.bits);
          EXPECT_EQ(EVP_PKEY_get_security_bits(pk), g.security_bits);
          EXPECT_EQ(EVP_PKEY_get_size(pk), g.size);
        }
        EVP_PKEY_free(pk);
        EVP_PKEY_CTX_free(ctx);
        return ok;
      },
      o);
}

// The size is that of the largest signature or secret: an ECDSA value's DER form for P-256.
INSTANTIATE_TEST_SUITE_P(Types, PkeyGenSweep,
                         ::testing::Values(Generation{"EC", NID_X9_62_prime256v1, 256, 128, 72},
                                           Generation{"X25519", 0, 253, 128, 32},
                                           Generation{"ED25519", 0, 256, 128, 64}),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                           return std::string(info.param.type);
                         });

}  // namespace
