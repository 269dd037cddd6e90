// The run of doublings of the projective layer (Jacobian on curves with a = -3 or a = 0, the
// complete formula elsewhere) against the method's own point doubling, which works on numbers and
// not on the limb layer: the generator, a random multiple of it and the point at infinity, on every
// prime-order built-in prime curve.
#include "crypto/ec/ecp_proj.h"

#include "crypto/ec/ecp_window.h"
#include "ec_test_support.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

namespace fe = tsrl::ec::fe;
namespace proj = tsrl::ec::proj;

class ProjectiveLayer : public EcTest {};

TEST_F(ProjectiveLayer, DoublingRunsAgreeWithTheMethodsDoubling) {
  std::mt19937_64 rng = seeded_rng();
  std::vector<EC_builtin_curve> all(EC_get_builtin_curves(nullptr, 0));
  EC_get_builtin_curves(all.data(), all.size());
  int served = 0, jacobian = 0;
  for (const auto& curve : all) {
    Group g(EC_GROUP_new_by_curve_name(curve.nid));
    ASSERT_TRUE(g);
    if (EC_GROUP_get_field_type(g.get()) != kNidPrimeField ||
        !tsrl::ec::window_mul_applies(g.get()))
      continue;
    SCOPED_TRACE(OBJ_nid2sn(curve.nid));
    ++served;
    jacobian += g->a_is_minus3 != 0 || BN_is_zero(g->a);
    fe::Field f;
    ASSERT_TRUE(f.init(g.get()));
    proj::Curve c(f, g.get());
    proj::Point gen;
    f.load(gen.x, EC_GROUP_get0_generator(g.get())->X);
    f.load(gen.y, EC_GROUP_get0_generator(g.get())->Y);
    gen.z = f.one();
    Num k = random_scalar(rng, EC_GROUP_order_bits(g.get()));
    Point multiple(EC_POINT_new(g.get())), infinity(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_mul(g.get(), multiple.get(), k.get(), nullptr, nullptr, ctx()), 1);
    ASSERT_EQ(EC_POINT_make_affine(g.get(), multiple.get(), ctx()), 1);
    ASSERT_EQ(EC_POINT_set_to_infinity(g.get(), infinity.get()), 1);
    for (const EC_POINT* start :
         {EC_GROUP_get0_generator(g.get()), const_cast<const EC_POINT*>(multiple.get()),
          const_cast<const EC_POINT*>(infinity.get())}) {
      for (const int count : {1, 5}) {
        proj::Point p;
        if (EC_POINT_is_at_infinity(g.get(), start)) {
          c.set_infinity(p);
        } else {
          ASSERT_EQ(start->Z_is_one, 1);
          f.load(p.x, start->X);
          f.load(p.y, start->Y);
          p.z = f.one();
        }
        c.dbl_times(p, count);
        Point got(EC_POINT_new(g.get())), want(EC_POINT_new(g.get()));
        ASSERT_EQ(c.store_affine(got.get(), p), 1);
        ASSERT_EQ(EC_POINT_copy(want.get(), start), 1);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(EC_POINT_dbl(g.get(), want.get(), want.get(), ctx()), 1);
        EXPECT_EQ(affine(g.get(), got.get()), affine(g.get(), want.get()))
            << count << " doublings of " << affine(g.get(), start);
        // The result must stay a valid input of the complete addition (the point at infinity
        // as (0 : 1 : 0)): add the generator to it.
        c.add(p, p, gen);
        ASSERT_EQ(c.store_affine(got.get(), p), 1);
        ASSERT_EQ(
            EC_POINT_add(g.get(), want.get(), want.get(), EC_GROUP_get0_generator(g.get()), ctx()),
            1);
        EXPECT_EQ(affine(g.get(), got.get()), affine(g.get(), want.get()))
            << count << " doublings of " << affine(g.get(), start) << ", plus G";
      }
    }
  }
  // The NIST curves and secp256k1 take the Jacobian run, the brainpool curves the complete one.
  EXPECT_GE(jacobian, 4);
  EXPECT_GT(served, jacobian);
}

}  // namespace
}  // namespace tsrl::test::ec
