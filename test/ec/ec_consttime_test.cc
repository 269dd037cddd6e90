// Constant time under memcheck: the ladder's scalar and the blinding's random factors are marked
// undefined, so a branch or memory index that depends on them is reported. The parent test runs
// this program's child tests under valgrind; the child tests do nothing outside it.
#include <cstdlib>
#include <string>

#include "ec_test_support.h"
#include "support/memcheck.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_EC_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_EC_CT_LEAK";

// Random bytes that are secret: a splitmix64 stream marked undefined as it is handed out.
int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0x0ec0ec0ec0ec0ecULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  mc::secret(buf, len);
  return 1;
}

TEST(EcConstTime, LadderAndBlindingUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "EcConstTimeChild.*",
                                   mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 4 tests"), std::string::npos) << run.log;
  // A secret table index in the child, run the same way, must be caught.
  const mc::Run leak =
      mc::run_self(std::string(kChildEnv) + "=1 " + kLeakEnv + "=1",
                   "EcConstTimeChild.GeneratorTable*", mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret table index\n" << leak.log;
  const mc::Run window_leak =
      mc::run_self(std::string(kChildEnv) + "=1 " + kLeakEnv + "=1",
                   "EcConstTimeChild.FixedWindow*", mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(window_leak.status, 99) << "memcheck did not catch the secret branch\n"
                                    << window_leak.log;
}

class EcConstTimeChild : public EcTest {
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

// The scalar's words are secret; its length is not. The product is checked against the
// variable-time path afterwards. P-256 runs an even word count of the field, P-521 an odd one.
TEST_F(EcConstTimeChild, LadderNeverBranchesOnTheScalar) {
  for (const auto* curve : {&kP256, &kP521}) {
    Group g = make_group(*curve, nullptr, ctx());
    ASSERT_TRUE(g);
    for (const char* k_hex : {"C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
                              "0F00000000000000000000000000000000000000000000000000000000000001"}) {
      Num k = hex_num(k_hex);
      Point want(EC_POINT_new(g.get())), r(EC_POINT_new(g.get()));
      Num zero = hex_num("0");
      const EC_POINT* pts[] = {EC_GROUP_get0_generator(g.get()), EC_GROUP_get0_generator(g.get())};
      const BIGNUM* ks[] = {k.get(), zero.get()};
      ASSERT_EQ(EC_POINTs_mul(g.get(), want.get(), nullptr, 2, pts, ks, ctx()), 1);
      mc::secret(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
      ASSERT_EQ(tsrl_ec_scalar_mul_ladder(g.get(), r.get(), k.get(), nullptr, ctx()), 1);
      mc::reveal(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
      reveal(r.get());
      EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), ctx()), 0);
    }
  }
}

// k G through the generator table of each named curve that has one: the digits' table rows are
// read whole and chosen by masks.
TEST_F(EcConstTimeChild, GeneratorTableNeverBranchesOnTheScalar) {
  for (const char* name : {"prime256v1", "secp256k1", "secp384r1", "secp521r1"}) {
    Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)));
    ASSERT_TRUE(g);
    Num k = hex_num("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    Point want(EC_POINT_new(g.get())), r(EC_POINT_new(g.get()));
    Num zero = hex_num("0");
    const EC_POINT* pts[] = {EC_GROUP_get0_generator(g.get()), EC_GROUP_get0_generator(g.get())};
    const BIGNUM* ks[] = {k.get(), zero.get()};
    ASSERT_EQ(EC_POINTs_mul(g.get(), want.get(), nullptr, 2, pts, ks, ctx()), 1);
    mc::secret(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
    ASSERT_EQ(tsrl_ec_scalar_mul_ladder(g.get(), r.get(), k.get(), nullptr, ctx()), 1);
    if (std::getenv(kLeakEnv) != nullptr) {
      static constexpr unsigned char kTable[16] = {1, 2, 3};
      volatile unsigned char v = kTable[k->d[0] & 15];  // the control: a secret index
      (void)v;
    }
    mc::reveal(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
    reveal(r.get());
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), ctx()), 0);
  }
}

// k P by fixed windows on the Montgomery method (P-256 with a = -3, P-521 at an odd word count,
// brainpoolP256r1 with a general a), and by the ladder's limb steps on P-256 with a cofactor of
// 2 (which keeps the ladder): window digits are read from the whole table under masks.
TEST_F(EcConstTimeChild, FixedWindowAndLadderNeverBranchOnTheScalar) {
  struct Case {
    const TestCurve* curve;
    const char* cofactor;
  };
  for (const Case& c :
       {Case{&kP256, "1"}, Case{&kP521, "1"}, Case{&kBrainpoolP256r1, "1"}, Case{&kP256, "2"}}) {
    Group g = make_group(*c.curve, nullptr, ctx());
    ASSERT_TRUE(g);
    Num n = hex_num(c.curve->n), h = hex_num(c.cofactor);
    Point gen(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
    ASSERT_EQ(EC_GROUP_set_generator(g.get(), gen.get(), n.get(), h.get()), 1);
    Num k = hex_num("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    Num seven = hex_num("7"), zero = hex_num("0");
    Point q(EC_POINT_new(g.get())), want(EC_POINT_new(g.get())), r(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_mul(g.get(), q.get(), seven.get(), nullptr, nullptr, ctx()), 1);
    const EC_POINT* pts[] = {q.get(), q.get()};
    const BIGNUM* ks[] = {k.get(), zero.get()};
    ASSERT_EQ(EC_POINTs_mul(g.get(), want.get(), nullptr, 2, pts, ks, ctx()), 1);
    mc::secret(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
    ASSERT_EQ(tsrl_ec_scalar_mul_ladder(g.get(), r.get(), k.get(), q.get(), ctx()), 1);
    if (std::getenv(kLeakEnv) != nullptr && (k->d[0] & 1) != 0) {
      volatile int v = 1;  // the control: a branch on a secret bit
      (void)v;
    }
    mc::reveal(k->d, static_cast<size_t>(k->top) * sizeof(BN_ULONG));
    reveal(r.get());
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), ctx()), 0);
  }
}

// The blinding factor comes from a secret source; the blinded point is the same point.
TEST_F(EcConstTimeChild, BlindingNeverBranchesOnTheFactor) {
  Group g = make_group(kP384, nullptr, ctx());
  ASSERT_TRUE(g);
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&secret_source);
  Point p(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  const int ok = tsrl_ec_point_blind_coordinates(g.get(), p.get(), ctx());
  tsrl_bn_set_rand_source(prev);
  ASSERT_EQ(ok, 1);
  reveal(p.get());
  EXPECT_EQ(p->Z_is_one, 0);
  EXPECT_EQ(EC_POINT_cmp(g.get(), p.get(), EC_GROUP_get0_generator(g.get()), ctx()), 0);
}

}  // namespace
}  // namespace tsrl::test::ec
