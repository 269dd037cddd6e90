// Binary-curve arithmetic against Crypto++'s EC2N over the eighteen SEC 2 curves: products of the
// generator and of other points, sums of two and three products, and the compressed and
// uncompressed encodings, with random scalars (the seed is logged) and the edge scalars.
#include <crypto++/ec2n.h>
#include <crypto++/eccrypto.h>
#include <crypto++/integer.h>
#include <crypto++/oids.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ec_test_support.h"
#include "support/hex.h"
#include "support/seed.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

using Params = CryptoPP::DL_GroupParameters_EC<CryptoPP::EC2N>;
using CPoint = CryptoPP::EC2N::Point;

// The suite's parameter. The name is looked up with OBJ_sn2nid for our group and also ends the
// test's name, so it must keep to letters and digits. The oid member is a function called in
// SetUp, so the table builds no OID during static initialisation.
struct Curve {
  const char* name;
  CryptoPP::OID (*oid)();
};

const Curve kCurves[] = {
    {"sect113r1", CryptoPP::ASN1::sect113r1}, {"sect113r2", CryptoPP::ASN1::sect113r2},
    {"sect131r1", CryptoPP::ASN1::sect131r1}, {"sect131r2", CryptoPP::ASN1::sect131r2},
    {"sect163k1", CryptoPP::ASN1::sect163k1}, {"sect163r1", CryptoPP::ASN1::sect163r1},
    {"sect163r2", CryptoPP::ASN1::sect163r2}, {"sect193r1", CryptoPP::ASN1::sect193r1},
    {"sect193r2", CryptoPP::ASN1::sect193r2}, {"sect233k1", CryptoPP::ASN1::sect233k1},
    {"sect233r1", CryptoPP::ASN1::sect233r1}, {"sect239k1", CryptoPP::ASN1::sect239k1},
    {"sect283k1", CryptoPP::ASN1::sect283k1}, {"sect283r1", CryptoPP::ASN1::sect283r1},
    {"sect409k1", CryptoPP::ASN1::sect409k1}, {"sect409r1", CryptoPP::ASN1::sect409r1},
    {"sect571k1", CryptoPP::ASN1::sect571k1}, {"sect571r1", CryptoPP::ASN1::sect571r1},
};

// Holds one curve in both libraries, params_ for theirs and group_ for ours. The tests work out
// the expected points with Crypto++ alone and hand them to expect_same, so an error in our
// arithmetic cannot leak into the expected value.
class Ec2Cryptopp : public EcTest, public ::testing::WithParamInterface<Curve> {
 protected:
  void SetUp() override {
    EcTest::SetUp();
    params_.Initialize(GetParam().oid());
    group_.reset(EC_GROUP_new_by_curve_name(OBJ_sn2nid(GetParam().name)));
    ASSERT_TRUE(group_) << err_text();
    // GoogleTest builds a new fixture for each test, so with the same seed a test draws the same
    // scalars whether it runs alone or with the others.
    rng_.seed(test_seed());
  }
  void TearDown() override {
    // Without this reset the group would live until the fixture's destructor, which runs after
    // EcTest::TearDown.
    group_.reset();
    EcTest::TearDown();
  }

  const CryptoPP::EC2N& curve() const { return params_.GetCurve(); }

  // A random scalar of up to bits(n) + 8 bits (so some exceed n), as both libraries' numbers.
  std::pair<Bn, CryptoPP::Integer> scalar() {
    // Whole bytes of the order plus one more: a 113-bit order gives (113 + 7) / 8 + 1 = 16 bytes,
    // or 128 bits. Most draws are therefore above n, and our product has to cope with unreduced
    // scalars.
    const int bytes = (BN_num_bits(EC_GROUP_get0_order(group_.get())) + 7) / 8 + 1;
    Bytes b(static_cast<size_t>(bytes));
    for (auto& x : b) x = static_cast<unsigned char>(rng_());
    // Both constructors read the bytes as an unsigned big-endian number, so the pair holds one
    // value in two types.
    return {Bn(BN_bin2bn(b.data(), bytes, nullptr)), CryptoPP::Integer(b.data(), b.size())};
  }

  Bytes theirs(const CPoint& p, bool compressed) const {
    // EncodePoint is given no buffer length, so the buffer must have the full encoded size
    // beforehand.
    Bytes out(curve().EncodedPointSize(compressed));
    curve().EncodePoint(out.data(), p, compressed);
    return out;
  }

  Bytes ours(const EC_POINT* p, point_conversion_form_t form) {
    // The call with a null buffer returns the size, and the second call must then write exactly
    // that many bytes.
    Bytes out(EC_POINT_point2oct(group_.get(), p, form, nullptr, 0, ctx()));
    EXPECT_EQ(EC_POINT_point2oct(group_.get(), p, form, out.data(), out.size(), ctx()), out.size());
    return out;
  }

  // Their point in our group, through its compressed encoding (our decompression).
  Point import(const CPoint& p) {
    // The compressed form carries x and one bit for y, so our side has to solve the curve equation
    // and choose between two roots. The wrong root would be the inverse point, which a later
    // expect_same would show.
    const Bytes enc = theirs(p, true);
    Point q(EC_POINT_new(group_.get()));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(EC_POINT_oct2point(group_.get(), q.get(), enc.data(), enc.size(), ctx()))
        << err_text();
    return q;
  }

  // The point at infinity is 0x00 for us; Crypto++ writes it as a zero x of the full length.
  void expect_same(const EC_POINT* mine, const CPoint& want) {
    if (want.identity) {
      EXPECT_EQ(EC_POINT_is_at_infinity(group_.get(), mine), 1);
      return;
    }
    EXPECT_EQ(to_hex(ours(mine, POINT_CONVERSION_UNCOMPRESSED)), to_hex(theirs(want, false)));
    EXPECT_EQ(to_hex(ours(mine, POINT_CONVERSION_COMPRESSED)), to_hex(theirs(want, true)));
  }

  Params params_;
  Group group_;
  std::mt19937_64 rng_;
};

TEST_P(Ec2Cryptopp, GeneratorProducts) {
  const CPoint& gen = params_.GetSubgroupGenerator();
  // Products can agree only if both libraries start from the same generator, so this is checked
  // before the scalars.
  expect_same(EC_GROUP_get0_generator(group_.get()), gen);
  Point r(EC_POINT_new(group_.get()));
  for (int i = 0; i < 3; ++i) {
    auto [k, ck] = scalar();
    SCOPED_TRACE(hex(k.get()));
    ASSERT_TRUE(EC_POINT_mul(group_.get(), r.get(), k.get(), nullptr, nullptr, ctx()));
    expect_same(r.get(), curve().ScalarMultiply(gen, ck));
  }
}

TEST_P(Ec2Cryptopp, EdgeScalars) {
  const CPoint& gen = params_.GetSubgroupGenerator();
  const CryptoPP::Integer n = params_.GetSubgroupOrder();
  const BIGNUM* order = EC_GROUP_get0_order(group_.get());
  Point r(EC_POINT_new(group_.get()));
  // The multiples around the order: n - 1 gives -G, n gives infinity, n + 1 gives G and n + 2
  // gives 2 G.
  const long offsets[] = {-1, 0, 1, 2};
  for (long off : offsets) {
    Bn k(BN_dup(order));
    // The subtraction is fixed at 1, which fits -1, the one negative offset in the list.
    ASSERT_TRUE(off < 0 ? BN_sub_word(k.get(), 1)
                        : BN_add_word(k.get(), static_cast<BN_ULONG>(off)));
    SCOPED_TRACE(off);
    ASSERT_TRUE(EC_POINT_mul(group_.get(), r.get(), k.get(), nullptr, nullptr, ctx()));
    expect_same(r.get(), curve().ScalarMultiply(gen, n + CryptoPP::Integer(off)));
  }
  // 0, 1 and 2 must give the same points as n, n + 1 and n + 2 above, here from one-word scalars;
  // 3 adds a product with two set bits.
  for (BN_ULONG small : {0u, 1u, 2u, 3u}) {
    Bn k(BN_new());
    ASSERT_TRUE(BN_set_word(k.get(), small));
    ASSERT_TRUE(EC_POINT_mul(group_.get(), r.get(), k.get(), nullptr, nullptr, ctx()));
    expect_same(r.get(), curve().ScalarMultiply(gen, CryptoPP::Integer(static_cast<long>(small))));
  }
}

TEST_P(Ec2Cryptopp, ProductsAndSumsOfOtherPoints) {
  const CPoint& gen = params_.GetSubgroupGenerator();
  Point r(EC_POINT_new(group_.get()));
  for (int i = 0; i < 2; ++i) {
    // a and b make the points P = a G and Q = b G, while c and d are multipliers. a serves a
    // second time as the multiplier of Q in the three-term sum.
    auto [a, ca] = scalar();
    auto [b, cb] = scalar();
    auto [c, cc] = scalar();
    auto [d, cd] = scalar();
    const CPoint p = curve().ScalarMultiply(gen, ca);
    const CPoint q = curve().ScalarMultiply(gen, cb);
    const CPoint dg = curve().ScalarMultiply(gen, cd);
    const CPoint cp = curve().ScalarMultiply(p, cc);
    const CPoint aq = curve().ScalarMultiply(q, ca);
    Point mp = import(p), mq = import(q);
    // Confirms the import before P is used as an input, so a decompression error is not taken for
    // a wrong product.
    expect_same(mp.get(), p);
    // c*P alone (the ladder on a point), then d*G + c*P (two ladders and a sum).
    ASSERT_TRUE(EC_POINT_mul(group_.get(), r.get(), nullptr, mp.get(), c.get(), ctx()));
    expect_same(r.get(), cp);
    ASSERT_TRUE(EC_POINT_mul(group_.get(), r.get(), d.get(), mp.get(), c.get(), ctx()));
    expect_same(r.get(), curve().Add(dg, cp));
    // d*G + c*P + a*Q: more than one point goes to wNAF.
    const EC_POINT* pts[] = {mp.get(), mq.get()};
    // Scalars pair with points by index, c with P and a with Q; d is passed separately for the
    // generator.
    const BIGNUM* ks[] = {c.get(), a.get()};
    ASSERT_TRUE(EC_POINTs_mul(group_.get(), r.get(), d.get(), 2, pts, ks, ctx()));
    expect_same(r.get(), curve().Add(curve().Add(dg, cp), aq));
    // Point sums and doublings directly.
    ASSERT_TRUE(EC_POINT_add(group_.get(), r.get(), mp.get(), mq.get(), ctx()));
    expect_same(r.get(), curve().Add(p, q));
    ASSERT_TRUE(EC_POINT_dbl(group_.get(), r.get(), mp.get(), ctx()));
    expect_same(r.get(), curve().Double(p));
    // Inverts mq in place, so it has to follow the sums that need Q itself.
    ASSERT_TRUE(EC_POINT_invert(group_.get(), mq.get(), ctx()));
    expect_same(mq.get(), curve().Inverse(q));
  }
}

TEST_P(Ec2Cryptopp, TheirEncodingsDecode) {
  const CPoint& gen = params_.GetSubgroupGenerator();
  for (int i = 0; i < 2; ++i) {
    auto [k, ck] = scalar();
    const CPoint p = curve().ScalarMultiply(gen, ck);
    if (p.identity) continue;
    for (bool compressed : {false, true}) {
      const Bytes enc = theirs(p, compressed);
      Point q(EC_POINT_new(group_.get()));
      ASSERT_TRUE(EC_POINT_oct2point(group_.get(), q.get(), enc.data(), enc.size(), ctx()))
          << err_text();
      expect_same(q.get(), p);
      // And ours decodes in theirs.
      const Bytes mine =
          ours(q.get(), compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
      CPoint back;
      ASSERT_TRUE(curve().DecodePoint(back, mine.data(), mine.size()));
      EXPECT_TRUE(back == p);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sec2, Ec2Cryptopp, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<Curve>& info) {
                           // Names the instances after their curves, as in
                           // GeneratorProducts/sect113r1, where the default would be a bare index.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tsrl::test::ec
