// The run of doublings of the projective layer (Jacobian on curves with a = -3 or a = 0, the
// complete formula elsewhere) against the method's own point doubling, which works on numbers and
// not on the limb layer: the generator, a random multiple of it and the point at infinity, on every
// prime-order built-in prime curve. The mixed addition against the method's addition in the cases
// a fixed-base sum can meet: equal and opposite points and a randomly scaled point at infinity.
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

TEST_F(ProjectiveLayer, MixedAdditionAgreesWithTheMethodsAddition) {
  std::mt19937_64 rng = seeded_rng();
  std::vector<EC_builtin_curve> all(EC_get_builtin_curves(nullptr, 0));
  EC_get_builtin_curves(all.data(), all.size());
  int minus3 = 0, a0 = 0, other = 0;
  for (const auto& curve : all) {
    Group g(EC_GROUP_new_by_curve_name(curve.nid));
    ASSERT_TRUE(g);
    if (EC_GROUP_get_field_type(g.get()) != kNidPrimeField ||
        !tsrl::ec::window_mul_applies(g.get()))
      continue;
    SCOPED_TRACE(OBJ_nid2sn(curve.nid));
    (g->a_is_minus3 != 0 ? minus3 : BN_is_zero(g->a) ? a0 : other) += 1;
    fe::Field f;
    ASSERT_TRUE(f.init(g.get()));
    proj::Curve c(f, g.get());
    const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
    Num k = random_scalar(rng, EC_GROUP_order_bits(g.get()));
    Point q(EC_POINT_new(g.get())), minus_q(EC_POINT_new(g.get())), inf(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_mul(g.get(), q.get(), k.get(), nullptr, nullptr, ctx()), 1);
    ASSERT_EQ(EC_POINT_make_affine(g.get(), q.get(), ctx()), 1);
    ASSERT_EQ(EC_POINT_copy(minus_q.get(), q.get()), 1);
    ASSERT_EQ(EC_POINT_invert(g.get(), minus_q.get(), ctx()), 1);
    ASSERT_EQ(EC_POINT_set_to_infinity(g.get(), inf.get()), 1);
    struct Case {
      const EC_POINT* p;  // taken to (l x : l y : l) for a random l
      const EC_POINT* q;  // affine
    };
    const Case cases[] = {
        {q.get(), gen}, {q.get(), q.get()}, {q.get(), minus_q.get()}, {inf.get(), q.get()}};
    for (const Case& t : cases) {
      ASSERT_EQ(t.q->Z_is_one, 1);
      fe::Fe l;
      ASSERT_TRUE(proj::draw_factor(f, l, g.get(), ctx()));
      proj::Point p;
      if (EC_POINT_is_at_infinity(g.get(), t.p)) {
        p.x = fe::Fe{};
        p.y = l;
        p.z = fe::Fe{};
      } else {
        ASSERT_EQ(t.p->Z_is_one, 1);
        f.load(p.x, t.p->X);
        f.load(p.y, t.p->Y);
        f.mul(p.x, p.x, l);
        f.mul(p.y, p.y, l);
        p.z = l;
      }
      proj::Affine e;
      f.load(e.x, t.q->X);
      f.load(e.y, t.q->Y);
      c.add_affine(p, p, e);
      Point got(EC_POINT_new(g.get())), want(EC_POINT_new(g.get()));
      ASSERT_EQ(c.store_affine(got.get(), p), 1);
      ASSERT_EQ(EC_POINT_add(g.get(), want.get(), t.p, t.q, ctx()), 1);
      EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), got.get()),
                EC_POINT_is_at_infinity(g.get(), want.get()));
      if (!EC_POINT_is_at_infinity(g.get(), want.get())) {
        EXPECT_EQ(affine(g.get(), got.get()), affine(g.get(), want.get()))
            << affine(g.get(), t.p) << " plus " << affine(g.get(), t.q);
      }
    }
  }
  // The NIST curves take algorithm 5, secp256k1 algorithm 8, the brainpool curves the full form.
  EXPECT_GE(minus3, 3);
  EXPECT_GE(a0, 1);
  EXPECT_GE(other, 1);
}

}  // namespace
}  // namespace tsrl::test::ec
