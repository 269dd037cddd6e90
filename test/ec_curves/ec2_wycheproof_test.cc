// Wycheproof's ECDH vectors on the binary curves at the point-multiplication level: the peer's
// point decoded onto the named curve, multiplied by the private scalar, and the x-coordinate
// compared with the shared secret.
#include <string>

#include "ec_test_support.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/spki_point.h"
#include "support/vectors.h"

namespace tsrl::test::ec {
namespace {

struct WycheproofFile {
  const char* file;
  int nid;
};

constexpr WycheproofFile kFiles[] = {
    {"ecdh_sect283k1_test.json", 729}, {"ecdh_sect283r1_test.json", 730},
    {"ecdh_sect409k1_test.json", 731}, {"ecdh_sect409r1_test.json", 732},
    {"ecdh_sect571k1_test.json", 733}, {"ecdh_sect571r1_test.json", 734},
};

class Ec2EcdhVectors : public EcTest, public ::testing::WithParamInterface<WycheproofFile> {};

TEST_P(Ec2EcdhVectors, SharedSecretThroughAPointMultiplication) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/wycheproof/" + GetParam().file, &error);
  ASSERT_TRUE(doc) << error;
  Group g(EC_GROUP_new_by_curve_name(GetParam().nid));
  ASSERT_TRUE(g);
  const size_t flen = static_cast<size_t>(EC_GROUP_get_degree(g.get()) + 7) / 8;
  int multiplied = 0, refused = 0;
  for (const json::Value& group : doc->find("testGroups")->array()) {
    for (const json::Value& t : group.find("tests")->array()) {
      const std::string id = std::to_string(t.integer("tcId"));
      const std::string result = t.str("result");
      Bytes point;
      // Only the well-formed keys: the invalid ones fault the key structure (or name another
      // curve), which is not this level's business.
      if (result == "invalid" || !spki_point(from_hex(t.str("public")), &point)) continue;
      Point q(EC_POINT_new(g.get()));
      const int decoded = EC_POINT_oct2point(g.get(), q.get(), point.data(), point.size(), ctx());
      ERR_clear_error();
      if (!decoded) {
        EXPECT_EQ(result, "acceptable") << "tcId " << id << ": a valid point was refused";
        ++refused;
        continue;
      }
      Bn k = bn_hex(t.str("private"));
      Point r(EC_POINT_new(g.get()));
      ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), nullptr, q.get(), k.get(), ctx()), 1) << id;
      ASSERT_FALSE(EC_POINT_is_at_infinity(g.get(), r.get())) << "tcId " << id;
      Bn x(BN_new());
      ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), r.get(), x.get(), nullptr, ctx()), 1);
      Bytes shared(flen);
      ASSERT_EQ(BN_bn2binpad(x.get(), shared.data(), static_cast<int>(flen)),
                static_cast<int>(flen));
      EXPECT_EQ(to_hex(shared), t.str("shared")) << "tcId " << id;
      ++multiplied;
    }
  }
  EXPECT_GT(multiplied, 5);
  EXPECT_LE(refused, multiplied);
}

INSTANTIATE_TEST_SUITE_P(Wycheproof, Ec2EcdhVectors, ::testing::ValuesIn(kFiles),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           return n.substr(5, n.find("_test") - 5);
                         });

}  // namespace
}  // namespace tsrl::test::ec
