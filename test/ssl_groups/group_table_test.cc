// The group tables: the fixed group-id to object table against the provider's group records,
// a context's group table and default list as discovery builds them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ssl/ssl_groups.h"
#include "support/opener_fixture.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

class GroupTable : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
};

TEST_F(GroupTable, DiscoveryKeepsEveryProviderRecordInOrderWithAliasesAfterTheirGroup) {
  ASSERT_EQ(ctx_->group_list_len, 53u);
  EXPECT_GE(ctx_->group_list_max_len, 53u);
  const TLS_GROUP_ENTRY* g = ctx_->group_list;
  EXPECT_STREQ(g[0].tlsname, "sect163k1");
  EXPECT_STREQ(g[1].tlsname, "K-163");
  EXPECT_EQ(g[1].group_id, 0x0001);
  // The first row with an id is the main one, the alias follows it.
  const TLS_GROUP_ENTRY* p256 = tls1_group_by_id(ctx_, 0x0017);
  ASSERT_NE(p256, nullptr);
  EXPECT_STREQ(p256->tlsname, "secp256r1");
  EXPECT_STREQ(p256->realname, "prime256v1");
  EXPECT_STREQ(p256->algorithm, "EC");
  EXPECT_EQ(p256->secbits, 128u);
  EXPECT_EQ(p256->mintls, 0x0301);
  EXPECT_EQ(p256->maxtls, 0);
  EXPECT_STREQ(p256[1].tlsname, "P-256");
  const TLS_GROUP_ENTRY* ff = tls1_group_by_id(ctx_, 0x0104);
  ASSERT_NE(ff, nullptr);
  EXPECT_STREQ(ff->algorithm, "DH");
  EXPECT_EQ(ff->mintls, 0x0304);
  EXPECT_EQ(ff->mindtls, -1);
  EXPECT_EQ(ff->maxdtls, -1);
  EXPECT_EQ(ff->secbits, 192u);
  for (size_t i = 0; i < ctx_->group_list_len; ++i) EXPECT_EQ(g[i].is_kem, 0) << g[i].tlsname;
  EXPECT_STREQ(tls1_group_name_of(ctx_, 0x001D), "x25519");
  EXPECT_EQ(tls1_group_name_of(ctx_, 0x0022), nullptr);
  EXPECT_EQ(tls1_group_by_id(ctx_, 0), nullptr);
}

TEST_F(GroupTable, DefaultListKeepsOnlyGroupsTheProvidersOffer) {
  // Without GOST groups the 17 default ids shrink to these ten, in their order.
  const std::vector<uint16_t> want = {0x001D, 0x0017, 0x001E, 0x0019, 0x0018,
                                      0x0100, 0x0101, 0x0102, 0x0103, 0x0104};
  ASSERT_EQ(ctx_->supported_groups_default_len, want.size());
  EXPECT_EQ(std::vector<uint16_t>(ctx_->supported_groups_default,
                                  ctx_->supported_groups_default + want.size()),
            want);
}

TEST_F(GroupTable, EveryProviderGroupMapsToTheObjectOfItsName) {
  // Two tables typed apart: the provider's names and the fixed id-to-object rows.
  for (size_t i = 0; i < ctx_->group_list_len; ++i) {
    const TLS_GROUP_ENTRY& g = ctx_->group_list[i];
    int nid = tls1_group_id_to_nid(g.group_id, 0);
    ASSERT_NE(nid, 0) << g.tlsname;
    EXPECT_EQ(tls1_nid_to_group_id(nid), g.group_id) << g.tlsname;
    // The TLS 1.3 brainpool groups have objects of their own; the others are their curve.
    const bool tls13_brainpool = g.group_id >= 0x001F && g.group_id <= 0x0021;
    EXPECT_STREQ(OBJ_nid2sn(nid), tls13_brainpool ? g.tlsname : g.realname) << g.tlsname;
  }
}

TEST_F(GroupTable, FixedTableMapsIdsAndNidsBothWays) {
  struct Row {
    uint16_t id;
    int nid;
  };
  for (const Row& r :
       {Row{0x0001, NID_sect163k1}, Row{0x0017, NID_X9_62_prime256v1}, Row{0x001D, NID_X25519},
        Row{0x001E, NID_X448}, Row{0x0020, NID_brainpoolP384r1tls13},
        Row{0x0022, NID_id_tc26_gost_3410_2012_256_paramSetA},
        Row{0x0028, NID_id_tc26_gost_3410_2012_512_paramSetC}, Row{0x0100, NID_ffdhe2048},
        Row{0x0104, NID_ffdhe8192}}) {
    EXPECT_EQ(tls1_group_id_to_nid(r.id, 0), r.nid) << std::hex << r.id;
    EXPECT_EQ(tls1_group_id_to_nid(r.id, 1), r.nid) << std::hex << r.id;
    EXPECT_EQ(tls1_nid_to_group_id(r.nid), r.id) << std::hex << r.id;
  }
  EXPECT_EQ(tls1_group_id_to_nid(0, 1), 0);
  EXPECT_EQ(tls1_group_id_to_nid(0x0029, 0), 0);
  EXPECT_EQ(tls1_group_id_to_nid(0x0029, 1), 0x1000029);
  EXPECT_EQ(tls1_group_id_to_nid(0xFE00, 1), 0x100FE00);
  EXPECT_EQ(tls1_nid_to_group_id(NID_rsaEncryption), 0);
  EXPECT_EQ(tls1_nid_to_group_id(0), 0);
}

}  // namespace
}  // namespace tsrl::test
