// RSASSA-PSS-params read from AlgorithmIdentifiers: the forms of RFC 4055 and RFC 8017, the
// Wycheproof parameter forms, copies of a restricted key, and bad parameters refused.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "internal/x509.h"
#include "rsa_support.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test::rsa {
namespace {

struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorFree>;

// d2i_X509_ALGOR moves the pointer it is given, so it works on a local one. Bytes that do not
// parse come back as an empty pointer.
AlgorPtr algor(const Bytes& der) {
  const unsigned char* p = der.data();
  AlgorPtr a(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size())));
  return a;
}

// Equal to the pss_params of a fresh key. Parameters that are all default still differ from it,
// since they decode to 64, 911, 64, 20, 1.
constexpr RSA_PSS_PARAMS_INT kUnrestricted = {0, 0, 0, 0, 0};

bool same(const RSA_PSS_PARAMS_INT& a, const RSA_PSS_PARAMS_INT& b) {
  return a.hash_algorithm_nid == b.hash_algorithm_nid &&
         a.mask_gen_algorithm_nid == b.mask_gen_algorithm_nid &&
         a.mask_gen_hash_nid == b.mask_gen_hash_nid && a.salt_len == b.salt_len &&
         a.trailer_field == b.trailer_field;
}

// The parameters below are typed from the ASN.1 of RFC 8017 appendix A.2.3 with the object
// identifiers of RFC 4055 section 2.1 (hashes) and 3.1 (id-RSASSA-PSS, id-mgf1).
struct Case {
  const char* what;
  const char* der;
  // Otherwise the RSA library reason that must be the newest entry in the error queue.
  int reason;  // 0: accepted
  // Expected pss_params after acceptance. Refused rows leave it empty, because their key is
  // compared with kUnrestricted instead.
  RSA_PSS_PARAMS_INT want;
};
// Other tests pick rows by position: index 2 is the empty SEQUENCE, kSha256 is 3 and kTrailer2 is
// the last row. A new row fits after index 3 and before the last one; anywhere else the positions
// have to be adjusted.
constexpr Case kCases[] = {
    {"rsaEncryption is left alone", "300D06092A864886F70D0101010500", 0, kUnrestricted},
    {"RSASSA-PSS without parameters", "300B06092A864886F70D01010A", 0, kUnrestricted},
    {"every field at its default", "300D06092A864886F70D01010A3000", 0, {64, 911, 64, 20, 1}},
    {"SHA-256, MGF1 with SHA-256, salt 32",
     "304106092A864886F70D01010A3034A00F300D06096086480165030402010500A11C301A06092A864886F70D0101"
     "08300D06096086480165030402010500A203020120",
     0,
     {672, 911, 672, 32, 1}},
    {"salt 0 and a written trailer 1",
     "301706092A864886F70D01010A300AA203020100A303020101",
     0,
     {64, 911, 64, 0, 1}},
    {"NULL parameter", "300D06092A864886F70D01010A0500", RSA_R_INVALID_PSS_PARAMETERS, {}},
    {"unknown hash",
     "301606092A864886F70D01010A3009A007300506032A0304",
     RSA_R_INVALID_PSS_PARAMETERS,
     {}},
    {"SHA3-256 is not a PSS restriction",
     "301E06092A864886F70D01010A3011A00F300D06096086480165030402080500",
     RSA_R_DIGEST_NOT_ALLOWED,
     {}},
    {"mask generation other than MGF1",
     "302B06092A864886F70D01010A301EA11C301A06092A864886F70D010109300D06096086480165030402010500",
     RSA_R_UNSUPPORTED_MASK_ALGORITHM,
     {}},
    {"MGF1 over an unknown hash",
     "302306092A864886F70D01010A3016A114301206092A864886F70D010108300506032A0304",
     RSA_R_INVALID_PSS_PARAMETERS,
     {}},
    {"MGF1 over MD5",
     "302A06092A864886F70D01010A301DA11B301906092A864886F70D010108300C06082A864886F70D02050500",
     RSA_R_MGF1_DIGEST_NOT_ALLOWED,
     {}},
    {"negative salt length",
     "301206092A864886F70D01010A3005A2030201FF",
     RSA_R_INVALID_SALT_LENGTH,
     {}},
    {"salt length beyond 32 bits",
     "301606092A864886F70D01010A3009A2070205010000000000",
     RSA_R_INVALID_PSS_PARAMETERS,
     {}},
    {"trailer field 2", "301206092A864886F70D01010A3005A303020102", RSA_R_INVALID_TRAILER, {}},
};

constexpr size_t kSha256 = 3;
constexpr size_t kTrailer2 = std::size(kCases) - 1;

class RsaPssDecodeTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(RsaPssDecodeTest, TypedParameters) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AlgorPtr a = algor(from_hex(c.der));
    ASSERT_NE(a, nullptr);
    RsaPtr key(RSA_new());
    ASSERT_NE(key, nullptr);
    // The checks below read the newest queue entry, so nothing from parsing or RSA_new may remain
    // there.
    ERR_clear_error();
    const int ok = tsrl_rsa_param_decode(key.get(), a.get());
    if (c.reason == 0) {
      EXPECT_EQ(ok, 1);
      EXPECT_TRUE(same(key->pss_params, c.want));
      // The decoded structure is kept exactly when restrictions apply. Absent parameters leave pss
      // null, while an empty SEQUENCE sets it although it names no field.
      EXPECT_EQ(key->pss != nullptr, !same(c.want, kUnrestricted));
    } else {
      EXPECT_EQ(ok, 0);
      // Reason codes are numbered per library, so the library is checked along with the reason.
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_RSA);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
      // Nothing of a refused identifier is kept.
      EXPECT_TRUE(same(key->pss_params, kUnrestricted));
      EXPECT_EQ(key->pss, nullptr);
    }
  }
}

// Decodes twice into one key, SHA-256 with salt 32 first and then the refused trailer 2. The
// second call must fail and leave the first set of values in place, which rules out storing fields
// before they are checked.
TEST_F(RsaPssDecodeTest, RefusedParametersLeaveEarlierRestrictions) {
  RsaPtr key(RSA_new());
  ASSERT_EQ(tsrl_rsa_param_decode(key.get(), algor(from_hex(kCases[kSha256].der)).get()), 1);
  ASSERT_EQ(tsrl_rsa_param_decode(key.get(), algor(from_hex(kCases[kTrailer2].der)).get()), 0);
  EXPECT_TRUE(same(key->pss_params, kCases[kSha256].want));
}

// Exercises decoding and reading apart from a key. tsrl_rsa_pss_decode hands back a structure that
// the test frees itself, and the getter fills four outputs from it.
TEST_F(RsaPssDecodeTest, DecodedStructureAndItsReading) {
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1 = nullptr;
  int salt = 0;
  int trailer = 0;
  EXPECT_EQ(tsrl_rsa_pss_get_param_unverified(nullptr, &md, &mgf1, &salt, &trailer), 0);

  AlgorPtr a = algor(from_hex(kCases[kSha256].der));
  RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(a.get());
  ASSERT_NE(pss, nullptr);
  ASSERT_NE(pss->maskHash, nullptr);
  ASSERT_EQ(tsrl_rsa_pss_get_param_unverified(pss, &md, &mgf1, &salt, &trailer), 1);
  EXPECT_EQ(EVP_MD_get_type(md), 672);
  EXPECT_EQ(EVP_MD_get_type(mgf1), 672);
  EXPECT_EQ(salt, 32);
  EXPECT_EQ(trailer, 1);
  RSA_PSS_PARAMS_free(pss);

  // The empty SEQUENCE: every default filled in, no range test on the way.
  pss = tsrl_rsa_pss_decode(algor(from_hex(kCases[2].der)).get());
  ASSERT_NE(pss, nullptr);
  // No mask generation field was present, so there is no nested hash identifier to decode; the
  // getter still answers 64 for MGF1.
  EXPECT_EQ(pss->maskHash, nullptr);
  ASSERT_EQ(tsrl_rsa_pss_get_param_unverified(pss, &md, &mgf1, &salt, &trailer), 1);
  EXPECT_EQ(EVP_MD_get_type(md), 64);
  EXPECT_EQ(EVP_MD_get_type(mgf1), 64);
  EXPECT_EQ(salt, 20);
  EXPECT_EQ(trailer, 1);
  RSA_PSS_PARAMS_free(pss);
  // The row that tsrl_rsa_param_decode refuses with RSA_R_INVALID_TRAILER decodes and reads
  // without error here, giving 2. The range test belongs to the key path, not to these two
  // functions.
  pss = tsrl_rsa_pss_decode(algor(from_hex(kCases[kTrailer2].der)).get());
  ASSERT_NE(pss, nullptr);
  ASSERT_EQ(tsrl_rsa_pss_get_param_unverified(pss, &md, &mgf1, &salt, &trailer), 1);
  EXPECT_EQ(trailer, 2);
  RSA_PSS_PARAMS_free(pss);
}

// A copy keeps the restrictions, the structure's encoding and its decoded MGF1 hash.
TEST_F(RsaPssDecodeTest, DuplicatedKeyKeepsRestrictions) {
  const Bytes der = from_hex(kCases[kSha256].der);
  RsaPtr key(RSA_new());
  // release() gives up ownership because RSA_set0_key takes the numbers over.
  ASSERT_EQ(RSA_set0_key(key.get(), bn_hex("C5").release(), bn_hex("03").release(), nullptr), 1);
  ASSERT_EQ(tsrl_rsa_param_decode(key.get(), algor(der).get()), 1);
  RsaPtr copy(tsrl_rsa_dup(key.get(), 2));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(same(copy->pss_params, kCases[kSha256].want));
  ASSERT_NE(copy->pss, nullptr);
  ASSERT_NE(copy->pss->maskHash, nullptr);
  EXPECT_EQ(OBJ_obj2nid(copy->pss->maskHash->algorithm), 672);
  unsigned char* enc = nullptr;
  // With enc null, the encoder allocates the buffer and points enc at it, hence the CRYPTO_free at
  // the end. Of the 67 identifier bytes, 13 are the outer header and the object identifier, which
  // leaves 54 to compare.
  const int len = i2d_RSA_PSS_PARAMS(copy->pss, &enc);
  ASSERT_GT(len, 0);
  // The parameter is the last 54 bytes of the identifier.
  EXPECT_EQ(to_hex(Bytes(enc, enc + len)), to_hex(Bytes(der.end() - 54, der.end())));
  CRYPTO_free(enc, __FILE__, __LINE__);
}

TEST_F(RsaPssDecodeTest, WycheproofParameterForms) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory";
  int groups = 0;
  for (const char* file :
       {"rsa_pss_misc_params_test.json", "rsa_pss_2048_sha256_mgf1_32_params_test.json",
        "rsa_pss_2048_sha1_mgf1_20_params_test.json", "rsa_pss_2048_sha256_mgf1_0_params_test.json",
        "rsa_pss_4096_sha512_mgf1_64_params_test.json",
        "rsa_pss_2048_sha512_mgf1sha256_32_params_test.json"}) {
    std::string error;
    auto doc = json::parse_file(dir + "/wycheproof/" + file, &error);
    ASSERT_TRUE(doc.has_value()) << file << ": " << error;
    for (const json::Value& g : doc->find("testGroups")->array()) {
      SCOPED_TRACE(std::string(file) + " " + g.str("sha") + " " + g.str("mgfSha") + " " +
                   std::to_string(g.integer("sLen")));
      ASSERT_EQ(g.str("mgf"), "MGF1");
      // SubjectPublicKeyInfo: the identifier follows the outer SEQUENCE's header.
      const Bytes spki = from_hex(g.str("publicKeyDer"));
      ASSERT_GT(spki.size(), 4u);
      // A long-form length has the top bit set and its low seven bits count the length bytes that
      // follow: 30 82 xx xx gives 2 + 2 = 4 bytes to step over, while a short form gives 2.
      const size_t skip = (spki[1] & 0x80) != 0 ? 2u + (spki[1] & 0x7f) : 2u;
      const unsigned char* p = spki.data() + skip;
      AlgorPtr a(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(spki.size() - skip)));
      ASSERT_NE(a, nullptr);
      RsaPtr key(RSA_new());
      ASSERT_EQ(tsrl_rsa_param_decode(key.get(), a.get()), 1);
      const RSA_PSS_PARAMS_INT want = {digest_nid(g.str("sha")), 911, digest_nid(g.str("mgfSha")),
                                       static_cast<int32_t>(g.integer("sLen")), 1};
      EXPECT_TRUE(same(key->pss_params, want));
      ++groups;
    }
  }
  // Guards against a loop that passes by visiting nothing. At least 76 groups must have been
  // compared.
  EXPECT_GT(groups, 75);
}

}  // namespace
}  // namespace tsrl::test::rsa
