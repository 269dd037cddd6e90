// The fixed-length field layer of the Montgomery method against the number library, and the
// ladder that runs on it against the simple method (which does not use it), on every built-in
// prime curve: even and odd word counts, 2^521 - 1, and the edge residues 0, 1 and p - 1; on
// the curves with their own reductions, residues whose words are all ones, all zeros or single
// bits, in both forms, so that every carry of the reductions is reached.
#include "crypto/ec/ecp_field.h"

#include <vector>

#include "crypto/bn/column_local.h"
#include "ec_test_support.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

namespace fe = tsrl::ec::fe;

class FieldLayer : public EcTest {
 protected:
  static std::vector<int> prime_curves() {
    std::vector<EC_builtin_curve> all(EC_get_builtin_curves(nullptr, 0));
    EC_get_builtin_curves(all.data(), all.size());
    std::vector<int> out;
    for (const auto& c : all) {
      Group g(EC_GROUP_new_by_curve_name(c.nid));
      if (g && EC_GROUP_get_field_type(g.get()) == kNidPrimeField) out.push_back(c.nid);
    }
    return out;
  }
  // The layer's value as a normalised number (the layer keeps leading zero words).
  static bool stored(const fe::Field& f, BIGNUM* out, const fe::Fe& v) {
    if (!f.store(out, v)) return false;
    bn_correct_top_consttime(out);
    return true;
  }
  // x mod p as a number of the field's word count.
  Num residue(const BIGNUM* x, const BIGNUM* p) {
    Num r(BN_new());
    EXPECT_EQ(BN_nnmod(r.get(), x, p, ctx()), 1);
    return r;
  }
};

TEST_F(FieldLayer, AgreesWithTheNumberLibraryOnEveryPrimeCurve) {
  std::mt19937_64 rng = seeded_rng();
  const std::vector<int> nids = prime_curves();
  ASSERT_GT(nids.size(), 30u);
  for (const int nid : nids) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g);
    fe::Field f;
    ASSERT_TRUE(f.init(g.get()));
    auto* mont = static_cast<BN_MONT_CTX*>(g->field_data1);
    const BIGNUM* p = EC_GROUP_get0_field(g.get());
    Num pm1(BN_dup(p)), one = hex_num("1"), zero = hex_num("0");
    ASSERT_EQ(BN_sub_word(pm1.get(), 1), 1);
    std::vector<Num> values;
    for (const BIGNUM* v : {zero.get(), one.get(), pm1.get()}) values.emplace_back(BN_dup(v));
    for (int i = 0; i < 4; ++i)
      values.push_back(residue(random_scalar(rng, BN_num_bits(p) + 8).get(), p));
    for (const Num& x : values) {
      for (const Num& y : values) {
        fe::Fe a, b, r;
        f.load(a, x.get());
        f.load(b, y.get());
        Num got(BN_new()), want(BN_new());
        f.mul(r, a, b);
        ASSERT_TRUE(stored(f, got.get(), r));
        ASSERT_EQ(BN_mod_mul_montgomery(want.get(), x.get(), y.get(), mont, ctx()), 1);
        EXPECT_EQ(BN_cmp(got.get(), want.get()), 0)
            << "mul " << hex(x.get()) << " " << hex(y.get());
        f.add(r, a, b);
        ASSERT_TRUE(stored(f, got.get(), r));
        ASSERT_EQ(BN_mod_add(want.get(), x.get(), y.get(), p, ctx()), 1);
        EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "add";
        f.sub(r, a, b);
        ASSERT_TRUE(stored(f, got.get(), r));
        ASSERT_EQ(BN_mod_sub(want.get(), x.get(), y.get(), p, ctx()), 1);
        EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "sub";
      }
      fe::Fe a, r;
      f.load(a, x.get());
      Num got(BN_new()), want(BN_new());
      f.sqr(r, a);
      ASSERT_TRUE(stored(f, got.get(), r));
      ASSERT_EQ(BN_mod_mul_montgomery(want.get(), x.get(), x.get(), mont, ctx()), 1);
      EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "sqr " << hex(x.get());
      // The inverse of a R is R / a: (a R) (R / a) R^-1 = R, the Montgomery form of one.
      f.inv(r, a);
      fe::Fe prod;
      f.mul(prod, r, a);
      ASSERT_TRUE(stored(f, got.get(), prod));
      if (BN_is_zero(x.get())) {
        EXPECT_TRUE(BN_is_zero(got.get()));
        EXPECT_NE(f.zero_mask(r), 0u);
      } else {
        EXPECT_EQ(BN_cmp(got.get(), static_cast<const BIGNUM*>(g->field_data2)), 0)
            << "inv " << hex(x.get());
      }
    }
  }
}

// The word carries the field's sums, differences and reductions run on, both forms (the
// processor's and the comparisons other hosts take), against sums formed in half words.
template <typename W>
void check_word_carries(std::mt19937_64& rng) {
  constexpr int kHalf = static_cast<int>(sizeof(W) * 4);
  constexpr W kLow = (W{1} << kHalf) - 1;
  const W top = W{1} << (2 * kHalf - 1);
  std::vector<W> words = {0, 1, 2, kLow, W(kLow + 1), top, W(top - 1), W(~W{0}), W(~W{0} - 1)};
  for (int i = 0; i < 4; ++i) words.push_back(static_cast<W>(rng()));
  for (const W a : words) {
    for (const W b : words) {
      for (const tsrl::bn::Carry c : {0, 1}) {
        const W lo_sum = (a & kLow) + (b & kLow) + c;
        const W hi_sum = (a >> kHalf) + (b >> kHalf) + (lo_sum >> kHalf);
        const W sum = static_cast<W>((hi_sum << kHalf) | (lo_sum & kLow));
        const auto carry = static_cast<tsrl::bn::Carry>(hi_sum >> kHalf);
        // a - b - c in half words, each borrowing 2^half.
        const W lo_diff = (a & kLow) + (kLow + 1) - (b & kLow) - c;
        const W lo_borrow = 1 - (lo_diff >> kHalf);
        const W hi_diff = (a >> kHalf) + (kLow + 1) - (b >> kHalf) - lo_borrow;
        const W diff = static_cast<W>(((hi_diff & kLow) << kHalf) | (lo_diff & kLow));
        const auto borrow = static_cast<tsrl::bn::Carry>(1 - (hi_diff >> kHalf));
        W r1 = 0, r2 = 0;
        EXPECT_EQ(tsrl::bn::add_carry<W>(c, a, b, &r1), carry) << a << " + " << b << " + " << +c;
        EXPECT_EQ(tsrl::bn::add_carry_compare<W>(c, a, b, &r2), carry);
        EXPECT_EQ(r1, sum);
        EXPECT_EQ(r2, sum);
        EXPECT_EQ(tsrl::bn::sub_borrow<W>(c, a, b, &r1), borrow) << a << " - " << b << " - " << +c;
        EXPECT_EQ(tsrl::bn::sub_borrow_compare<W>(c, a, b, &r2), borrow);
        EXPECT_EQ(r1, diff);
        EXPECT_EQ(r2, diff);
      }
    }
  }
}

TEST_F(FieldLayer, WordCarriesInBothForms) {
  std::mt19937_64 rng = seeded_rng();
  check_word_carries<uint32_t>(rng);
  check_word_carries<uint64_t>(rng);
}

// Residues that drive the carries of a reduction, a sum or a difference: 2^k - 1, 2^k and
// p - 2^k at every word boundary, halves of p, p - 1 and p - 2 (their products come closest to
// p^2), and numbers whose words are each 0, all ones, 1, the top bit or random.
TEST_F(FieldLayer, EdgeResiduesAgreeOnTheCurvesWithTheirOwnReductions) {
  std::mt19937_64 rng = seeded_rng();
  for (const char* name : {"prime256v1", "secp384r1", "secp521r1", "secp256k1", "secp224r1"}) {
    SCOPED_TRACE(name);
    Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)));
    ASSERT_TRUE(g);
    fe::Field f;
    ASSERT_TRUE(f.init(g.get()));
    auto* mont = static_cast<BN_MONT_CTX*>(g->field_data1);
    const BIGNUM* p = EC_GROUP_get0_field(g.get());
    const int bits = BN_num_bits(p);
    std::vector<Num> values;
    auto keep = [&](Num v) {
      if (!BN_is_negative(v.get()) && BN_cmp(v.get(), p) < 0) values.push_back(std::move(v));
    };
    for (int k = 0; k <= bits; k += 32) {
      for (const int delta : {-1, 0}) {
        Num v(BN_new());
        ASSERT_EQ(BN_set_bit(v.get(), k), 1);
        if (delta < 0) {
          ASSERT_EQ(BN_sub_word(v.get(), 1), 1);
        }
        Num w(BN_new());
        ASSERT_EQ(BN_sub(w.get(), p, v.get()), 1);
        keep(std::move(v));
        keep(std::move(w));
      }
    }
    for (const BN_ULONG d : {1u, 2u}) {
      Num v(BN_dup(p)), h(BN_dup(p));
      ASSERT_EQ(BN_sub_word(v.get(), d), 1);
      ASSERT_EQ(BN_rshift1(h.get(), h.get()), 1);
      if (d == 2) {
        ASSERT_EQ(BN_add_word(h.get(), 1), 1);
      }
      keep(std::move(v));
      keep(std::move(h));
    }
    constexpr uint32_t kWordKinds[] = {0, 0xFFFFFFFF, 1, 0x80000000};
    for (int i = 0; i < 24; ++i) {
      Num v(BN_new());
      for (int w = (bits + 31) / 32 - 1; w >= 0; --w) {
        const unsigned kind = static_cast<unsigned>(rng() % 5);
        const uint32_t word = kind < 4 ? kWordKinds[kind] : static_cast<uint32_t>(rng());
        ASSERT_EQ(BN_lshift(v.get(), v.get(), 32), 1);
        ASSERT_EQ(BN_add_word(v.get(), word), 1);
      }
      keep(residue(v.get(), p));
    }
    // Their Montgomery forms as well: a field that keeps plain residues inside multiplies the
    // values themselves.
    const size_t plain = values.size();
    for (size_t i = 0; i < plain; ++i) {
      Num m(BN_new());
      ASSERT_EQ(BN_to_montgomery(m.get(), values[i].get(), mont, ctx()), 1);
      keep(std::move(m));
    }
    for (const Num& x : values) {
      fe::Fe a, r;
      f.load(a, x.get());
      Num got(BN_new()), want(BN_new());
      for (const Num& y : values) {
        fe::Fe b;
        f.load(b, y.get());
        f.mul(r, a, b);
        ASSERT_TRUE(stored(f, got.get(), r));
        ASSERT_EQ(BN_mod_mul_montgomery(want.get(), x.get(), y.get(), mont, ctx()), 1);
        ASSERT_EQ(BN_cmp(got.get(), want.get()), 0)
            << "mul " << hex(x.get()) << " " << hex(y.get());
        f.add(r, a, b);
        ASSERT_TRUE(stored(f, got.get(), r));
        ASSERT_EQ(BN_mod_add(want.get(), x.get(), y.get(), p, ctx()), 1);
        ASSERT_EQ(BN_cmp(got.get(), want.get()), 0)
            << "add " << hex(x.get()) << " " << hex(y.get());
        f.sub(r, a, b);
        ASSERT_TRUE(stored(f, got.get(), r));
        ASSERT_EQ(BN_mod_sub(want.get(), x.get(), y.get(), p, ctx()), 1);
        ASSERT_EQ(BN_cmp(got.get(), want.get()), 0)
            << "sub " << hex(x.get()) << " " << hex(y.get());
      }
      f.sqr(r, a);
      ASSERT_TRUE(stored(f, got.get(), r));
      ASSERT_EQ(BN_mod_mul_montgomery(want.get(), x.get(), x.get(), mont, ctx()), 1);
      ASSERT_EQ(BN_cmp(got.get(), want.get()), 0) << "sqr " << hex(x.get());
    }
  }
}

// The method's inverse of a number, which runs on the limb layer where the field fits it,
// against the number library's; zero has none.
TEST_F(FieldLayer, MontgomeryMethodInverseAgreesWithTheNumberLibrary) {
  std::mt19937_64 rng = seeded_rng();
  for (const int nid : prime_curves()) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g);
    const BIGNUM* p = EC_GROUP_get0_field(g.get());
    Num pm1(BN_dup(p)), one = hex_num("1");
    ASSERT_EQ(BN_sub_word(pm1.get(), 1), 1);
    std::vector<Num> values;
    values.emplace_back(BN_dup(one.get()));
    values.emplace_back(BN_dup(pm1.get()));
    for (int i = 0; i < 3; ++i)
      values.push_back(residue(random_scalar(rng, BN_num_bits(p) + 8).get(), p));
    for (const Num& x : values) {
      if (BN_is_zero(x.get())) continue;
      Num got(BN_new()), want(BN_new());
      ASSERT_EQ(g->meth->field_inv(g.get(), got.get(), x.get(), ctx()), 1);
      ASSERT_NE(BN_mod_inverse(want.get(), x.get(), p, ctx()), nullptr);
      EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "inv " << hex(x.get());
    }
    Num zero = hex_num("0"), got(BN_new());
    EXPECT_EQ(g->meth->field_inv(g.get(), got.get(), zero.get(), ctx()), 0);
    EXPECT_EQ(last_reason(), EC_R_CANNOT_INVERT);
  }
}

// The inverse modulo the order (the nonce's in signing, s's in verification), on the limbs of
// the order's Montgomery context, for 1, n - 1 and random residues, also held at one word
// more than the order as signing holds its nonce; the inverse is left at the order's width.
TEST_F(FieldLayer, InverseModuloTheOrderAgreesWithTheNumberLibrary) {
  std::mt19937_64 rng = seeded_rng();
  for (const int nid : prime_curves()) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g);
    const BIGNUM* n = EC_GROUP_get0_order(g.get());
    if (!BN_is_odd(n)) continue;
    fe::Field f;
    fe::Fe rr;
    EXPECT_TRUE(f.init_order(g.get(), rr, ctx()));
    Num nm1(BN_dup(n));
    ASSERT_EQ(BN_sub_word(nm1.get(), 1), 1);
    std::vector<Num> values;
    values.push_back(hex_num("1"));
    values.emplace_back(BN_dup(nm1.get()));
    for (int i = 0; i < 3; ++i)
      values.push_back(residue(random_scalar(rng, BN_num_bits(n) + 8).get(), n));
    for (const Num& x : values) {
      if (BN_is_zero(x.get())) continue;
      Num want(BN_new()), got(BN_new()), wide(BN_dup(x.get()));
      ASSERT_NE(BN_mod_inverse(want.get(), x.get(), n, ctx()), nullptr);
      ASSERT_EQ(tsrl_ec_group_do_inverse_ord(g.get(), got.get(), x.get(), ctx()), 1);
      EXPECT_EQ(got->top, n->top) << "a secret inverse keeps the order's width";
      bn_correct_top(got.get());
      EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "inv " << hex(x.get());
      ASSERT_NE(bn_wexpand(wide.get(), n->top + 1), nullptr);
      for (int i = wide->top; i <= n->top; ++i) wide->d[i] = 0;
      wide->top = n->top + 1;
      ASSERT_EQ(tsrl_ec_group_do_inverse_ord(g.get(), got.get(), wide.get(), ctx()), 1);
      EXPECT_EQ(got->top, n->top);
      bn_correct_top(got.get());
      EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "wide " << hex(x.get());
    }
  }
}

TEST_F(FieldLayer, LadderAgreesWithTheSimpleMethodOnEveryPrimeCurve) {
  std::mt19937_64 rng = seeded_rng();
  for (const int nid : prime_curves()) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g);
    Num p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), ctx()), 1);
    ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), x.get(),
                                              y.get(), ctx()),
              1);
    Group s(EC_GROUP_new(EC_GFp_simple_method()));
    ASSERT_TRUE(s);
    ASSERT_EQ(EC_GROUP_set_curve(s.get(), p.get(), a.get(), b.get(), ctx()), 1);
    Point sg(EC_POINT_new(s.get()));
    ASSERT_EQ(EC_POINT_set_affine_coordinates(s.get(), sg.get(), x.get(), y.get(), ctx()), 1);
    ASSERT_EQ(EC_GROUP_set_generator(s.get(), sg.get(), EC_GROUP_get0_order(g.get()),
                                     EC_GROUP_get0_cofactor(g.get())),
              1);
    // A point other than the generator: 3 G on each group.
    Num three = hex_num("3");
    Point q(EC_POINT_new(g.get())), sq(EC_POINT_new(s.get()));
    ASSERT_EQ(EC_POINT_mul(s.get(), sq.get(), three.get(), nullptr, nullptr, ctx()), 1);
    ASSERT_EQ(EC_POINT_mul(g.get(), q.get(), three.get(), nullptr, nullptr, ctx()), 1);
    EXPECT_EQ(affine(g.get(), q.get()), affine(s.get(), sq.get()));
    for (int i = 0; i < 2; ++i) {
      Num k = random_scalar(rng, EC_GROUP_order_bits(g.get()));
      Point r(EC_POINT_new(g.get())), sr(EC_POINT_new(s.get()));
      ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), k.get(), nullptr, nullptr, ctx()), 1);
      ASSERT_EQ(EC_POINT_mul(s.get(), sr.get(), k.get(), nullptr, nullptr, ctx()), 1);
      EXPECT_EQ(affine(g.get(), r.get()), affine(s.get(), sr.get())) << "k G " << hex(k.get());
      ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), nullptr, q.get(), k.get(), ctx()), 1);
      ASSERT_EQ(EC_POINT_mul(s.get(), sr.get(), nullptr, sq.get(), k.get(), ctx()), 1);
      EXPECT_EQ(affine(g.get(), r.get()), affine(s.get(), sr.get())) << "k P " << hex(k.get());
    }
  }
}

}  // namespace
}  // namespace tsrl::test::ec
