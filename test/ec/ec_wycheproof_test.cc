// Wycheproof's ECDH vectors at the point-multiplication level: the peer's point decoded onto
// the curve, multiplied by the private scalar, and the x-coordinate compared with the shared
// secret. Decoding must refuse every point the vectors call invalid in the point files.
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
  const TestCurve* curve;
  bool raw_point;  // the public key is the point itself, else a SubjectPublicKeyInfo
};

constexpr WycheproofFile kFiles[] = {
    {"ecdh_secp256r1_ecpoint_test.json", &kP256, true},
    {"ecdh_secp384r1_ecpoint_test.json", &kP384, true},
    {"ecdh_secp521r1_ecpoint_test.json", &kP521, true},
    {"ecdh_secp256k1_test.json", &kSecp256k1, false},
    {"ecdh_brainpoolP256r1_test.json", &kBrainpoolP256r1, false},
};

class EcdhVectors : public EcTest, public ::testing::WithParamInterface<WycheproofFile> {};

TEST_P(EcdhVectors, SharedSecretThroughAPointMultiplication) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/wycheproof/" + GetParam().file, &error);
  ASSERT_TRUE(doc) << error;
  Group g = make_group(*GetParam().curve, nullptr, ctx());
  ASSERT_TRUE(g);
  const size_t flen = (static_cast<size_t>(BN_num_bits(EC_GROUP_get0_field(g.get()))) + 7) / 8;
  int multiplied = 0, refused = 0;
  for (const json::Value& group : doc->find("testGroups")->array()) {
    for (const json::Value& t : group.find("tests")->array()) {
      const std::string id = std::to_string(t.integer("tcId"));
      const std::string result = t.str("result");
      Bytes pub = from_hex(t.str("public"));
      if (!GetParam().raw_point) {
        Bytes point;
        // Only the well-formed keys of the valid cases: the invalid ones fault the key
        // structure, which is not this level's business.
        if (result == "invalid" || !spki_point(pub, &point)) continue;
        pub = point;
      }
      Point q(EC_POINT_new(g.get()));
      const int decoded = EC_POINT_oct2point(g.get(), q.get(), pub.data(), pub.size(), ctx());
      ERR_clear_error();
      if (!decoded) {
        // A key structure the vectors only tolerate ("acceptable") may hide a bad point.
        if (!GetParam().raw_point && result == "acceptable") continue;
        EXPECT_EQ(result, "invalid") << "tcId " << id << ": a valid point was refused";
        ++refused;
        continue;
      }
      Num k = hex_num(t.str("private").c_str());
      Point r(EC_POINT_new(g.get()));
      ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), nullptr, q.get(), k.get(), ctx()), 1) << id;
      Num x(BN_new());
      if (EC_POINT_is_at_infinity(g.get(), r.get())) {
        EXPECT_EQ(result, "invalid") << "tcId " << id;
        continue;
      }
      ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), r.get(), x.get(), nullptr, ctx()), 1);
      Bytes shared(flen);
      ASSERT_EQ(BN_bn2binpad(x.get(), shared.data(), static_cast<int>(flen)),
                static_cast<int>(flen));
      if (result == "invalid") {
        ADD_FAILURE() << "tcId " << id << ": an invalid point was accepted";
        continue;
      }
      EXPECT_EQ(to_hex(shared), t.str("shared")) << "tcId " << id;
      ++multiplied;
    }
  }
  EXPECT_GT(multiplied, 5);
  if (GetParam().raw_point) {
    EXPECT_GT(refused, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Wycheproof, EcdhVectors, ::testing::ValuesIn(kFiles),
                         [](const auto& info) {
                           std::string n = info.param.curve->name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace tsrl::test::ec
