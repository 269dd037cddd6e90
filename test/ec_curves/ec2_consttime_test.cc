// Constant time under memcheck on the binary curves: the ladder's scalar and its random
// projective factors are marked undefined, so a branch or memory index that depends on them is
// reported. The parent test runs this program's child tests under valgrind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "crypto/ec/ec_local.h"
#include "ec_test_support.h"
#include "internal/bn.h"
#include "support/memcheck.h"

namespace tsrl::test::ec {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_EC2_CT_CHILD";

// Public outcomes: whether a random draw is accepted (below the range, non-zero), whether the
// scalar lies below the fixed ladder length (always so for a scalar below the order; the binary
// cardinalities do not end on a word, so that one test reads the scalar's top word), and whether
// the product is the point at infinity or -p (the ladder's end looks at nothing else).
constexpr const char* kSuppressions = R"(
{
   public-range-of-the-scalar
   Memcheck:Cond
   fun:*reduce_out_of_range_scalar*
}
{
   public-acceptance-of-a-range-draw
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
}
{
   public-acceptance-of-a-non-zero-factor
   Memcheck:Cond
   fun:*draw_gf2m_factor*
}
{
   public-result-at-infinity
   Memcheck:Cond
   fun:*ec_GF2m_simple_ladder_post*
}
)";

// Random bytes that are secret: a splitmix64 stream marked undefined as it is handed out.
int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0x2ec2ec2ec2ec2ecULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  mc::secret(buf, len);
  return 1;
}

TEST(Ec2ConstTime, LadderUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "Curves/Ec2ConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 3 tests"), std::string::npos) << run.log;
}

struct Case {
  const char* name;
  int nid;
  const char* k_hex;
};
// Printed by name: gtest's byte dump would read the padding.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Ec2ConstTimeChild : public EcTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    EcTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) EcTest::TearDown();
  }
  static void reveal(const EC_POINT* p) {
    for (const BIGNUM* a : {p->X, p->Y, p->Z}) {
      mc::reveal(&a->top, sizeof(a->top));
      mc::reveal(&a->neg, sizeof(a->neg));
      mc::reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
    }
    mc::reveal(&p->Z_is_one, sizeof(p->Z_is_one));
  }
  bool set_up_ = false;
};

// The scalar's words and the projective factors are secret; the scalar's length is not. The
// product is checked against the interleaved (variable-time) path afterwards.
TEST_P(Ec2ConstTimeChild, LadderNeverBranchesOnTheScalar) {
  Group g(EC_GROUP_new_by_curve_name(GetParam().nid));
  ASSERT_TRUE(g);
  Bn k = bn_hex(GetParam().k_hex);
  Bn zero = bn_hex("0");
  Point want(EC_POINT_new(g.get())), r(EC_POINT_new(g.get()));
  const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
  const EC_POINT* pts[] = {gen, gen, gen};
  const BIGNUM* ks[] = {k.get(), zero.get(), zero.get()};
  ASSERT_EQ(EC_POINTs_mul(g.get(), want.get(), nullptr, 3, pts, ks, ctx()), 1);
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&secret_source);
  mc::secret(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
  const int ok = tsrl_ec_scalar_mul_ladder(g.get(), r.get(), k.get(), nullptr, ctx());
  mc::reveal(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
  tsrl_bn_set_rand_source(prev);
  ASSERT_EQ(ok, 1);
  reveal(r.get());
  EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), ctx()), 0) << GetParam().name;
}

// Scalars of the curves' order lengths with the top bits mixed.
INSTANTIATE_TEST_SUITE_P(
    Curves, Ec2ConstTimeChild,
    ::testing::Values(
        Case{"sect163k1", 721, "3A41434AA99C2EF40C8495B2ED9739CB2155A1E0D"},
        Case{"sect283r1", 730,
             "1B3E7A2F9C4D8E6A5B2C1D0E9F8A7B6C5D4E3F2A1B0C9D8E7F6A5B4C3D2E1F0A9B8C7"},
        Case{"sect571k1", 733,
             "0F1E2D3C4B5A69788796A5B4C3D2E1F00112233445566778899AABBCCDDEEFF0123456"
             "789ABCDEFFEDCBA9876543210F0E1D2C3B4A5968778695A4B3C2D1E0F1032547698BADCF"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tsrl::test::ec
