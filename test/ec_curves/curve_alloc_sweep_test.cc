// The named curves and the binary-curve method with allocations refused: a group from its NID, the
// match against the table, and a binary-curve product with its compressed encoding fail cleanly
// at every allocation, leak nothing, and give the right answer when they succeed.
#include <cstring>

#include "ec_test_support.h"
#include "internal/ec_curves.h"
#include "support/alloc_sweep.h"

namespace tsrl::test::ec {
namespace {

using CurveSweep = EcTest;

TEST_F(CurveSweep, GroupsByNameAndTheirMatch) {
  for (int nid : {415, 749, 733}) {  // prime256v1, Oakley-EC2N-3, sect571k1
    SCOPED_TRACE(nid);
    alloc_sweep([&] {
      BN_CTX* c = BN_CTX_new();
      if (c == nullptr) return false;
      Group g(EC_GROUP_new_by_curve_name(nid));
      const int found = g ? tsrl_ec_curve_nid_from_params(g.get(), c) : -1;
      g.reset();
      BN_CTX_free(c);
      if (found == -1) return false;
      SweepPause pause;
      EXPECT_EQ(found, nid);
      return true;
    });
  }
}

TEST_F(CurveSweep, BinaryProductAndCompressedPoint) {
  Group ref(EC_GROUP_new_by_curve_name(727));  // sect233r1
  ASSERT_TRUE(ref);
  Bn k = bn_hex("1C0FFEE1234567890ABCDEF0FEDCBA9876543210DEADBEEF");
  Point want(EC_POINT_new(ref.get()));
  ASSERT_TRUE(EC_POINT_mul(ref.get(), want.get(), k.get(), nullptr, nullptr, ctx()));
  unsigned char want_enc[31];
  ASSERT_EQ(EC_POINT_point2oct(ref.get(), want.get(), POINT_CONVERSION_COMPRESSED, want_enc,
                               sizeof want_enc, ctx()),
            sizeof want_enc);
  alloc_sweep([&] {
    BN_CTX* c = BN_CTX_new();
    if (c == nullptr) return false;
    Group g(EC_GROUP_new_by_curve_name(727));
    Point r(g ? EC_POINT_new(g.get()) : nullptr);
    unsigned char enc[31];
    bool ok = r && EC_POINT_mul(g.get(), r.get(), k.get(), nullptr, nullptr, c) == 1 &&
              EC_POINT_point2oct(g.get(), r.get(), POINT_CONVERSION_COMPRESSED, enc, sizeof enc,
                                 c) == sizeof enc &&
              EC_POINT_oct2point(g.get(), r.get(), enc, sizeof enc, c) == 1;
    if (ok) {
      SweepPause pause;
      EXPECT_EQ(std::memcmp(enc, want_enc, sizeof enc), 0);
      EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), c), 0);
    }
    r.reset();
    g.reset();
    BN_CTX_free(c);
    return ok;
  });
}

}  // namespace
}  // namespace tsrl::test::ec
