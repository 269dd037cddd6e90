// The generated object names: every NID_, SN_ and LN_ name against the table, the names of
// earlier releases, and the object identifiers in the providers' algorithm names.
#include <strings.h>

#include <cstring>
#include <set>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/provider.h"

namespace tsrl::test {
namespace {

using ObjectIds = OpenerTest;

struct Named {
  const char* ident;
  int nid;
  const char* sn;
  const char* ln;
};

constexpr Named kRows[] = {
#define TSRL_OBJECT_ID_ROW(x) {#x, NID_##x, SN_##x, LN_##x},
#define TSRL_OBJECT_ID_ALIAS(alias, x)
#include "object_id_names.inc"
#undef TSRL_OBJECT_ID_ROW
#undef TSRL_OBJECT_ID_ALIAS
};

TEST_F(ObjectIds, EveryNameAgreesWithTheTable) {
  // 1315 rows carry names; the three named "NULL" get no identifier of their own.
  EXPECT_EQ(std::size(kRows), 1312u);
  std::set<int> nids;
  for (const Named& r : kRows) {
    SCOPED_TRACE(r.ident);
    EXPECT_TRUE(nids.insert(r.nid).second);
    EXPECT_EQ(OBJ_sn2nid(r.sn), r.nid);
    EXPECT_EQ(OBJ_ln2nid(r.ln), r.nid);
    ASSERT_NE(OBJ_nid2sn(r.nid), nullptr);
    EXPECT_STREQ(OBJ_nid2sn(r.nid), r.sn);
    EXPECT_STREQ(OBJ_nid2ln(r.nid), r.ln);
  }
}

TEST_F(ObjectIds, AliasesNameTheRowOfTheirShortName) {
  // An alias names the row whole: its NID and its short and long names.
  struct Alias {
    const char* alias;
    int nid;
    int target;
    const char* sn;
    const char* ln;
  };
  constexpr Alias kAliases[] = {
#define TSRL_OBJECT_ID_ROW(x)
#define TSRL_OBJECT_ID_ALIAS(alias, x) {#alias, NID_##alias, NID_##x, SN_##alias, LN_##alias},
#include "object_id_names.inc"
#undef TSRL_OBJECT_ID_ROW
#undef TSRL_OBJECT_ID_ALIAS
  };
  EXPECT_GT(std::size(kAliases), 0u);
  for (const Alias& a : kAliases) {
    SCOPED_TRACE(a.alias);
    EXPECT_EQ(a.nid, a.target);
    EXPECT_STREQ(a.sn, OBJ_nid2sn(a.target));
    EXPECT_STREQ(a.ln, OBJ_nid2ln(a.target));
  }
  // The conventional names a caller writes.
  EXPECT_STREQ(SN_sha256WithRSAEncryption, "RSA-SHA256");
  EXPECT_STREQ(LN_sha256WithRSAEncryption, "sha256WithRSAEncryption");
  EXPECT_STREQ(SN_X9_62_prime256v1, "prime256v1");
}

TEST_F(ObjectIds, NamesOfEarlierReleasesKeepTheirNids) {
  struct Old {
    int nid;
    int want;
  };
  constexpr Old kOld[] = {
      {NID_undef, 0},
      {NID_md5, 4},
      {NID_rsaEncryption, 6},
      {NID_pbeWithMD5AndDES_CBC, 10},
      {NID_commonName, 13},
      {NID_rsa, 19},
      {NID_pkcs7_signed, 22},
      {NID_pkcs7_enveloped, 23},
      {NID_dhKeyAgreement, 28},
      {NID_rc2_cbc, 37},
      {NID_sha1, 64},
      {NID_sha1WithRSAEncryption, 65},
      {NID_dsa_2, 67},
      {NID_id_pbkdf2, 69},
      {NID_netscape_cert_sequence, 79},
      {NID_dsaWithSHA1, 113},
      {NID_dsa, 116},
      {NID_pbes2, 161},
      {NID_hmacWithSHA1, 163},
      {NID_id_smime_ct_receipt, 204},
      {NID_X9_62_id_ecPublicKey, 408},
      {NID_X9_62_prime256v1, 415},
      {NID_sha256WithRSAEncryption, 668},
      {NID_sha256, 672},
      {NID_sha384, 673},
      {NID_sha512, 674},
      {NID_secp384r1, 715},
      {NID_id_smime_ct_compressedData, 786},
      {NID_ecdsa_with_SHA256, 794},
      {NID_ecdsa_with_SHA384, 795},
      {NID_hmacWithSHA256, 799},
      {NID_id_GostR3411_94, 809},
      {NID_id_GostR3410_2001, 811},
      {NID_mgf1, 911},
      {NID_rsassaPss, 912},
      {NID_id_scrypt, 973},
      {NID_id_GostR3410_2012_256, 979},
      {NID_id_GostR3410_2012_512, 980},
      {NID_id_GostR3411_2012_256, 982},
      {NID_id_GostR3411_2012_512, 983},
      {NID_id_smime_ct_authEnvelopedData, 1059},
      {NID_ED25519, 1087},
      {NID_ED448, 1088},
      {NID_sm2, 1172},
      {NID_SM2_with_SM3, 1204},
  };
  for (const Old& o : kOld) EXPECT_EQ(o.nid, o.want);
}

TEST_F(ObjectIds, NamesACallerWrites) {
  // NIDs of the object table's rows: secp256k1 714, SM2 1172, X25519 1034, RSA-SHA256 668,
  // id-aes256-GCM 901, SHA512-256 1095.
  EXPECT_EQ(NID_secp256k1, 714);
  EXPECT_EQ(NID_SM2, 1172);
  EXPECT_EQ(NID_X25519, 1034);
  EXPECT_EQ(NID_RSA_SHA256, 668);
  EXPECT_EQ(NID_id_aes256_GCM, 901);
  EXPECT_EQ(NID_SHA512_256, 1095);
  EXPECT_STREQ(SN_SHA512_256, "SHA512-256");
  EXPECT_STREQ(LN_id_aes256_GCM, "aes-256-gcm");
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(EC_GROUP_get_curve_name(group), 714);
  EC_GROUP_free(group);
}

// Every dotted name of an algorithm row is the identifier of an object that the row also goes
// by, under its short or its long name: an identifier pasted to the wrong row fails here.
TEST_F(ObjectIds, ProviderIdentifiersAreTheirRowsOwnObjects) {
  int oids = 0;
  std::string bad;
  for (const char* name : {"default", "legacy"}) {
    TSRL_PROVIDER* prov = TSRL_PROVIDER_load(nullptr, name);
    ASSERT_NE(prov, nullptr) << name;
    // Every operation the core knows has an id below 32.
    for (int op = 1; op < 32; ++op) {
      int no_cache = 0;
      const TSRL_ALGORITHM* algs = TSRL_PROVIDER_query_operation(prov, op, &no_cache);
      for (const TSRL_ALGORITHM* a = algs; a != nullptr && a->algorithm_names != nullptr; ++a) {
        std::set<std::string> names;
        std::string all = a->algorithm_names;
        for (size_t from = 0, to; from <= all.size(); from = to + 1) {
          to = all.find(':', from);
          if (to == std::string::npos) to = all.size();
          names.insert(all.substr(from, to - from));
        }
        for (const std::string& n : names) {
          if (n.empty() || n.find_first_not_of("0123456789.") != std::string::npos) continue;
          ++oids;
          const int nid = OBJ_txt2nid(n.c_str());
          bool own = false;
          for (const std::string& other : names)
            for (const char* obj_name : {OBJ_nid2sn(nid), OBJ_nid2ln(nid)})
              own |= nid != NID_undef && strcasecmp(other.c_str(), obj_name) == 0;
          if (!own) bad += all + "\n";
        }
      }
      if (algs != nullptr) TSRL_PROVIDER_unquery_operation(prov, op, algs);
    }
    TSRL_PROVIDER_unload(prov);
  }
  EXPECT_EQ(bad, "");
  // The default provider's 156 identifiers and the legacy provider's 19.
  EXPECT_EQ(oids, 175);
}

}  // namespace
}  // namespace tsrl::test
