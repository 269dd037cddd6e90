// The named finite-field groups against the RFC texts kept in the tree, their lookups, and the
// parameter record's copy, comparison and seed handling.
#include <map>

#include "ffc_test_support.h"

namespace tsrl::test::ffc {
namespace {

using FfcGroups = OpenerTest;

// The data file's group names for each row of the table.
const std::map<std::string, std::string> kRowOfName = {
    {"MODP 1536 (group 5)", "modp_1536"},
    {"MODP 2048 (group 14)", "modp_2048"},
    {"MODP 3072 (group 15)", "modp_3072"},
    {"MODP 4096 (group 16)", "modp_4096"},
    {"MODP 6144 (group 17)", "modp_6144"},
    {"MODP 8192 (group 18)", "modp_8192"},
    {"ffdhe2048", "ffdhe2048"},
    {"ffdhe3072", "ffdhe3072"},
    {"ffdhe4096", "ffdhe4096"},
    {"ffdhe6144", "ffdhe6144"},
    {"ffdhe8192", "ffdhe8192"},
    {"RFC 5114 1024-bit MODP Group with 160-bit Prime Order Subgroup", "dh_1024_160"},
    {"RFC 5114 2048-bit MODP Group with 224-bit Prime Order Subgroup", "dh_2048_224"},
    {"RFC 5114 2048-bit MODP Group with 256-bit Prime Order Subgroup", "dh_2048_256"},
};

TEST_F(FfcGroups, TableMatchesTheRfcTexts) {
  auto doc = groups_data();
  ASSERT_TRUE(doc.has_value());
  int matched = 0;
  for (const auto& g : doc->find("groups")->array()) {
    const auto it = kRowOfName.find(g.str("name"));
    if (it == kRowOfName.end()) continue;  // the RFC 2409 groups have no row
    SCOPED_TRACE(it->second);
    const FFC_NAMED_GROUP* row = tsrl_ffc_name_to_dh_named_group(it->second.c_str());
    ASSERT_NE(row, nullptr);
    Bn p = hex_bn(g.str("p"));
    Bn gen = hex_bn(g.str("g"));
    Bn q;
    if (g.find("q")->is(json::Value::Type::kNull)) {
      q.reset(BN_dup(p.get()));
      ASSERT_TRUE(BN_sub_word(q.get(), 1) && BN_rshift1(q.get(), q.get()));
    } else {
      q = hex_bn(g.str("q"));
    }
    EXPECT_EQ(BN_cmp(tsrl_ffc_named_group_get_p(row), p.get()), 0);
    EXPECT_EQ(BN_cmp(tsrl_ffc_named_group_get_q(row), q.get()), 0);
    EXPECT_EQ(BN_cmp(tsrl_ffc_named_group_get_g(row), gen.get()), 0);
    ++matched;
  }
  EXPECT_EQ(matched, 14);
}

struct RowCase {
  const char* name;
  int uid;
  int bits;
  int keylength;
};
constexpr RowCase kRows[] = {
    {"ffdhe2048", 1126, 2048, 225}, {"ffdhe3072", 1127, 3072, 275}, {"ffdhe4096", 1128, 4096, 325},
    {"ffdhe6144", 1129, 6144, 375}, {"ffdhe8192", 1130, 8192, 400}, {"modp_1536", 1212, 1536, 200},
    {"modp_2048", 1213, 2048, 225}, {"modp_3072", 1214, 3072, 275}, {"modp_4096", 1215, 4096, 325},
    {"modp_6144", 1216, 6144, 375}, {"modp_8192", 1217, 8192, 400}, {"dh_1024_160", 1, 1024, 0},
    {"dh_2048_224", 2, 2048, 0},    {"dh_2048_256", 3, 2048, 0},
};

TEST_F(FfcGroups, LookupsByNameUidAndNumbers) {
  for (const auto& c : kRows) {
    SCOPED_TRACE(c.name);
    const FFC_NAMED_GROUP* g = tsrl_ffc_name_to_dh_named_group(c.name);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(tsrl_ffc_uid_to_dh_named_group(c.uid), g);
    EXPECT_EQ(tsrl_ffc_named_group_get_uid(g), c.uid);
    EXPECT_STREQ(tsrl_ffc_named_group_get_name(g), c.name);
    EXPECT_EQ(tsrl_ffc_named_group_get_keylength(g), c.keylength);
    EXPECT_EQ(BN_num_bits(tsrl_ffc_named_group_get_p(g)), c.bits);
    EXPECT_EQ(tsrl_ffc_numbers_to_dh_named_group(tsrl_ffc_named_group_get_p(g),
                                                 tsrl_ffc_named_group_get_q(g),
                                                 tsrl_ffc_named_group_get_g(g)),
              g);
  }
  std::string upper = "FFDHE2048";
  EXPECT_EQ(tsrl_ffc_name_to_dh_named_group(upper.c_str()), tsrl_ffc_uid_to_dh_named_group(1126));
  EXPECT_EQ(tsrl_ffc_name_to_dh_named_group("ffdhe1024"), nullptr);
  EXPECT_EQ(tsrl_ffc_uid_to_dh_named_group(4), nullptr);
  EXPECT_EQ(tsrl_ffc_named_group_get_uid(nullptr), 0);
  EXPECT_EQ(tsrl_ffc_named_group_get_q(nullptr), nullptr);
  // Without q only p and g count; a q other than (p - 1) / 2 matches nothing.
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(1213);
  EXPECT_EQ(tsrl_ffc_numbers_to_dh_named_group(tsrl_ffc_named_group_get_p(g), nullptr,
                                               tsrl_ffc_named_group_get_g(g)),
            g);
  Bn other_q(BN_dup(tsrl_ffc_named_group_get_q(g)));
  ASSERT_TRUE(BN_sub_word(other_q.get(), 2));
  EXPECT_EQ(tsrl_ffc_numbers_to_dh_named_group(tsrl_ffc_named_group_get_p(g), other_q.get(),
                                               tsrl_ffc_named_group_get_g(g)),
            nullptr);
}

TEST_F(FfcGroups, SecurityBitsOfTheStrengthFormula) {
  const std::pair<int, int> cases[] = {{512, 56},    {1024, 80},     {2000, 112},    {2048, 112},
                                       {3072, 128},  {4000, 152},    {4096, 152},    {6144, 176},
                                       {7680, 192},  {7681, 200},    {8192, 200},    {15360, 256},
                                       {16384, 272}, {687736, 1192}, {687737, 1200}, {7, 0}};
  for (const auto& [n, s] : cases) EXPECT_EQ(tsrl_ifc_ffc_compute_security_bits(n), s) << n;
}

TEST_F(FfcGroups, RecordSharesGroupConstantsAndCopiesTheRest) {
  FFC_PARAMS a, b;
  tsrl_ffc_params_init(&a);
  tsrl_ffc_params_init(&b);
  EXPECT_EQ(a.flags, 3u);
  EXPECT_EQ(a.gindex, -1);
  EXPECT_EQ(a.pcounter, -1);
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(1126);
  ASSERT_TRUE(tsrl_ffc_named_group_set(&a, g));
  EXPECT_EQ(a.nid, 0);
  EXPECT_EQ(a.keylength, 225);
  EXPECT_EQ(a.p, tsrl_ffc_named_group_get_p(g));
  const unsigned char seed[16] = {1, 2, 3};
  ASSERT_TRUE(tsrl_ffc_params_set_validate_params(&a, seed, sizeof(seed), 7));
  unsigned char* held = a.seed;
  // The buffer the record holds keeps its place and length.
  ASSERT_TRUE(tsrl_ffc_params_set_seed(&a, held, 3));
  EXPECT_EQ(a.seed, held);
  EXPECT_EQ(a.seedlen, 16);
  ASSERT_TRUE(tsrl_ffc_params_copy(&b, &a));
  EXPECT_EQ(b.p, a.p);  // shared constant
  EXPECT_NE(b.seed, a.seed);
  EXPECT_EQ(b.pcounter, 7);
  EXPECT_EQ(b.keylength, 225);
  EXPECT_EQ(tsrl_ffc_params_cmp(&a, &b, 0), 1);
  BIGNUM* q2 = BN_dup(a.q);
  ASSERT_TRUE(BN_add_word(q2, 2));
  tsrl_ffc_params_set0_pqg(&b, nullptr, q2, nullptr);
  EXPECT_EQ(tsrl_ffc_params_cmp(&a, &b, 0), 0);
  EXPECT_EQ(tsrl_ffc_params_cmp(&a, &b, 1), 1);
  tsrl_ffc_params_cleanup(&a);
  tsrl_ffc_params_cleanup(&b);
  // The constants survive both clean-ups.
  EXPECT_EQ(BN_num_bits(tsrl_ffc_named_group_get_p(g)), 2048);
}

}  // namespace
}  // namespace tsrl::test::ffc
