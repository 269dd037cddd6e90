// The 82 built-in curves through the library: every row against the shared curve file (values
// from the publishing standards), and by the structural rules of a curve group computed with the
// library's own arithmetic (generator on the curve, n*G the point at infinity, n prime, the
// cofactor inside the Hasse interval, a non-singular curve, seeds exactly on the listed rows).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "ec_test_support.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

using CurveTable = EcTest;

// The curve file is found relative to the vectors directory. When that directory is unknown the
// result is an empty string, which the caller turns into a skip.
std::string shared_curves_path() {
  const std::string dir = vectors_dir();
  return dir.empty() ? std::string() : dir + "/../data/curves/curves.json";
}

std::vector<EC_builtin_curve> builtin() {
  std::vector<EC_builtin_curve> all(EC_get_builtin_curves(nullptr, 0));
  // The count from the first call sizes the array, and the second call must report the same
  // number, or the rows and the vector's length would disagree.
  EXPECT_EQ(EC_get_builtin_curves(all.data(), all.size()), all.size());
  return all;
}

TEST_F(CurveTable, RowsMatchTheSharedCurveFile) {
  const std::string path = shared_curves_path();
  std::string error;
  // An empty path is never opened. It yields the same empty result as a failed parse, so both
  // cases end in the skip below, with the parser's message where there is one.
  const auto doc = path.empty() ? std::nullopt : json::parse_file(path, &error);
  if (!doc) GTEST_SKIP() << "shared curve file not found: " << path << " " << error;
  const auto& rows = doc->find("curves")->array();
  const auto all = builtin();
  // Has to stop the test on a mismatch, because the loop indexes the library's list with the
  // file's row numbers.
  ASSERT_EQ(rows.size(), all.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const std::string name = row.str("name");
    SCOPED_TRACE(name);
    const int nid = static_cast<int>(row.integer("nid"));
    EXPECT_EQ(all[i].nid, nid) << "table order";
    EXPECT_STREQ(OBJ_nid2sn(nid), name.c_str());
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g) << err_text();
    EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), nid);
    // Decides which key of the row holds the modulus: p for a prime field, poly for a binary one.
    const bool prime = row.str("field") == "prime";
    EXPECT_EQ(EC_GROUP_get_field_type(g.get()), prime ? kPrimeField : kCharTwoField);
    Bn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new()), n(BN_new()), h(BN_new());
    // On a binary curve p receives the reduction polynomial as an integer in which bit i stands
    // for the term x^i, so one hex comparison covers all of its terms.
    ASSERT_TRUE(EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), ctx()));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), x.get(),
                                                y.get(), ctx()));
    ASSERT_TRUE(EC_GROUP_get_order(g.get(), n.get(), ctx()));
    ASSERT_TRUE(EC_GROUP_get_cofactor(g.get(), h.get(), ctx()));
    EXPECT_EQ(hex(p.get()), strip(row.str(prime ? "p" : "poly")));
    EXPECT_EQ(hex(a.get()), strip(row.str("a")));
    EXPECT_EQ(hex(b.get()), strip(row.str("b")));
    EXPECT_EQ(hex(x.get()), strip(row.str("x")));
    EXPECT_EQ(hex(y.get()), strip(row.str("y")));
    EXPECT_EQ(hex(n.get()), strip(row.str("order")));
    // One word is enough for any cofactor in the table; the largest, that of c2pnb368w1, is 65392.
    EXPECT_EQ(BN_get_word(h.get()), static_cast<BN_ULONG>(row.integer("cofactor_int")));
    const auto* seed = row.find("seed");
    // A missing seed key and an explicit null both mean that the curve has no seed.
    if (seed == nullptr || seed->is(json::Value::Type::kNull)) {
      EXPECT_EQ(EC_GROUP_get_seed_len(g.get()), 0u);
    } else {
      // Stops the test on any other length, since the next line reads exactly 20 bytes from the
      // seed.
      ASSERT_EQ(EC_GROUP_get_seed_len(g.get()), 20u);
      EXPECT_EQ(to_hex(EC_GROUP_get0_seed(g.get()), 20, true), seed->string());
    }
    if (!prime) {
      // The reduction polynomial's terms, as the group's basis queries give them.
      const auto& exps = row.find("poly_exponents")->array();
      // Relies on the file listing the highest exponent first, as that one is the field degree:
      // 163 for sect163k1.
      EXPECT_EQ(EC_GROUP_get_degree(g.get()), static_cast<int>(exps[0].number()));
    }
  }
}

// Rows that carry no seed, and the cofactors other than the field's usual one (1 for prime
// fields, 2 for characteristic two), as the curve table lists them.
const std::set<std::string> kUnseeded = {"secp160k1",
                                         "secp192k1",
                                         "secp224k1",
                                         "secp256k1",
                                         "sect163k1",
                                         "sect163r1",
                                         "sect163r2",
                                         "sect233k1",
                                         "sect239k1",
                                         "sect283k1",
                                         "sect409k1",
                                         "sect571k1",
                                         "c2pnb176v1",
                                         "c2pnb208w1",
                                         "c2pnb272w1",
                                         "c2pnb304w1",
                                         "c2pnb368w1",
                                         "c2tnb431r1",
                                         "wap-wsg-idm-ecid-wtls1",
                                         "wap-wsg-idm-ecid-wtls3",
                                         "wap-wsg-idm-ecid-wtls8",
                                         "wap-wsg-idm-ecid-wtls9",
                                         "wap-wsg-idm-ecid-wtls10",
                                         "wap-wsg-idm-ecid-wtls12",
                                         "Oakley-EC2N-3",
                                         "Oakley-EC2N-4",
                                         "brainpoolP160r1",
                                         "brainpoolP160t1",
                                         "brainpoolP192r1",
                                         "brainpoolP192t1",
                                         "brainpoolP224r1",
                                         "brainpoolP224t1",
                                         "brainpoolP256r1",
                                         "brainpoolP256t1",
                                         "brainpoolP320r1",
                                         "brainpoolP320t1",
                                         "brainpoolP384r1",
                                         "brainpoolP384t1",
                                         "brainpoolP512r1",
                                         "brainpoolP512t1",
                                         "SM2"};
// Holds exceptions only, so a curve that is absent falls back to its field's usual value:
// secp256k1 to 1, sect163k1 to 2. Names that share a record need matching entries, as sect233k1
// and wap-wsg-idm-ecid-wtls10 have with 4.
const std::map<std::string, BN_ULONG> kCofactors = {
    {"secp112r2", 4},      {"secp128r2", 4},
    {"sect233k1", 4},      {"sect239k1", 4},
    {"sect283k1", 4},      {"sect409k1", 4},
    {"sect571k1", 4},      {"wap-wsg-idm-ecid-wtls10", 4},
    {"c2pnb176v1", 65390}, {"c2tnb191v2", 4},
    {"c2tnb191v3", 6},     {"c2pnb208w1", 65096},
    {"c2tnb239v1", 4},     {"c2tnb239v2", 6},
    {"c2tnb239v3", 10},    {"c2pnb272w1", 65286},
    {"c2pnb304w1", 65070}, {"c2tnb359v1", 76},
    {"c2pnb368w1", 65392}, {"c2tnb431r1", 10080},
    {"Oakley-EC2N-3", 3}};

TEST_F(CurveTable, EveryCurvePassesTheStructuralChecks) {
  const auto all = builtin();
  ASSERT_EQ(all.size(), 82u);
  for (const auto& c : all) {
    const std::string name = OBJ_nid2sn(c.nid);
    SCOPED_TRACE(name);
    Group g(EC_GROUP_new_by_curve_name(c.nid));
    ASSERT_TRUE(g) << err_text();
    const bool prime = EC_GROUP_get_field_type(g.get()) == kPrimeField;
    const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
    ASSERT_NE(gen, nullptr);
    // A zero discriminant would mean a singular curve, whose points do not form an elliptic curve
    // group.
    EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_is_on_curve(g.get(), gen, ctx()), 1);
    const BIGNUM* n = EC_GROUP_get0_order(g.get());
    Point r(EC_POINT_new(g.get()));
    // The scalar goes in as the generator's factor and no further point is given, so the result is
    // n*G alone.
    ASSERT_TRUE(EC_POINT_mul(g.get(), r.get(), n, nullptr, nullptr, ctx()));
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1) << "n*G";
    // (n - 1)*G = -G: the order is not smaller than n by one step.
    Bn n1(BN_dup(n));
    ASSERT_TRUE(BN_sub_word(n1.get(), 1));
    ASSERT_TRUE(EC_POINT_mul(g.get(), r.get(), n1.get(), nullptr, nullptr, ctx()));
    // Negating (n - 1)*G must give back G. This also catches a multiplication that returns
    // infinity for every scalar, which the n*G check alone would let through.
    ASSERT_TRUE(EC_POINT_invert(g.get(), r.get(), ctx()));
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), gen, ctx()), 0);
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    const bool oakley = name.rfind("Oakley-EC2N-", 0) == 0;
    // The Oakley groups' orders are 4r and 2r with r prime (RFC 2409 gives the group order only).
    Bn q(BN_dup(n));
    if (oakley) {
      // Shifting right by 2 divides 4r by four for Oakley-EC2N-3, and shifting by 1 halves 2r for
      // the other group; both leave r for the prime test.
      ASSERT_TRUE(BN_rshift(q.get(), q.get(), name == "Oakley-EC2N-3" ? 2 : 1));
    }
    EXPECT_EQ(BN_check_prime(q.get(), ctx(), nullptr), 1) << (oakley ? "n/small" : "n");
    if (prime) {
      // Prime fields only: the field value of a binary curve is a polynomial, so whether it is
      // prime as an integer says nothing.
      EXPECT_EQ(BN_check_prime(EC_GROUP_get0_field(g.get()), ctx(), nullptr), 1);
    }
    // Hasse: (q + 1 - h*n)^2 <= 4q, with q = p or 2^m.
    Bn field_size(BN_new()), t(BN_new()), lhs(BN_new()), rhs(BN_new());
    if (prime) {
      ASSERT_TRUE(BN_copy(field_size.get(), EC_GROUP_get0_field(g.get())));
    } else {
      // The size of a binary field is 2^m, a single set bit at position m. EC_GROUP_get0_field
      // would return the reduction polynomial here, which is a different number.
      ASSERT_TRUE(BN_set_bit(field_size.get(), EC_GROUP_get_degree(g.get())));
    }
    ASSERT_TRUE(BN_mul(t.get(), n, EC_GROUP_get0_cofactor(g.get()), ctx()));
    // A new BIGNUM is zero, so lhs grows from 1 to q + 1 and then to q + 1 - h*n. Squaring drops
    // the sign and avoids a square root: with q = 23 and h*n = 28 it is (-4)^2 = 16, within 4q =
    // 92.
    ASSERT_TRUE(BN_add_word(lhs.get(), 1));
    ASSERT_TRUE(BN_add(lhs.get(), lhs.get(), field_size.get()));
    ASSERT_TRUE(BN_sub(lhs.get(), lhs.get(), t.get()));
    ASSERT_TRUE(BN_sqr(lhs.get(), lhs.get(), ctx()));
    ASSERT_TRUE(BN_lshift(rhs.get(), field_size.get(), 2));
    EXPECT_LE(BN_cmp(lhs.get(), rhs.get()), 0) << "h*n outside the Hasse interval";
    // n > 4 sqrt(q), so no other cofactor fits the interval.
    ASSERT_TRUE(BN_sqr(t.get(), n, ctx()));
    ASSERT_TRUE(BN_lshift(rhs.get(), field_size.get(), 4));
    EXPECT_GT(BN_cmp(t.get(), rhs.get()), 0);
    const auto cof = kCofactors.find(name);
    // Compares the cofactor with the exception list first and the field's default second, so a new
    // curve with an unusual cofactor must be added to kCofactors.
    EXPECT_TRUE(BN_is_word(EC_GROUP_get0_cofactor(g.get()),
                           cof != kCofactors.end() ? cof->second : (prime ? 1 : 2)));
    // A seed has either 0 or 20 bytes. A curve that is not in kUnseeded is expected to have one,
    // so a new row without a seed must be added to that set.
    EXPECT_EQ(EC_GROUP_get_seed_len(g.get()), kUnseeded.count(name) ? 0u : 20u);
  }
}

TEST_F(CurveTable, RowsThatShareARecordAreEqual) {
  // Each pair is an alias NID and the curve whose record it uses; 739 and 704 are the pair for
  // which the match by values answers 704. The pair 745 and 713 is left out, since wtls12 has no
  // seed while secp224r1 has one.
  const std::pair<int, int> shared[] = {{737, 717}, {736, 721}, {738, 684}, {739, 704},
                                        {740, 710}, {743, 726}, {744, 727}};
  for (const auto& [alias, base] : shared) {
    SCOPED_TRACE(OBJ_nid2sn(alias));
    Group a(EC_GROUP_new_by_curve_name(alias)), b(EC_GROUP_new_by_curve_name(base));
    ASSERT_TRUE(a && b);
    // Equal apart from the curve name (which EC_GROUP_cmp compares first).
    EC_GROUP_set_curve_name(a.get(), 0);
    // Both names are cleared, not just the alias's, so that neither group carries a name into the
    // comparison.
    EC_GROUP_set_curve_name(b.get(), 0);
    EXPECT_EQ(EC_GROUP_cmp(a.get(), b.get(), ctx()), 0);
    EXPECT_EQ(EC_GROUP_get_seed_len(a.get()), EC_GROUP_get_seed_len(b.get()));
  }
}

}  // namespace
}  // namespace tsrl::test::ec
