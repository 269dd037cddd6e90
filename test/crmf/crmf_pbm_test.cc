// The password-based MAC: its parameters, the iteration limits of both calls, the number of
// one-way-function applications, the MAC algorithms it takes, and its failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "support/hex.h"

namespace tsrl::test::crmf {
namespace {

// Exercises the two halves of the password-based MAC: TSRL_CRMF_pbmp_new, which makes the
// parameters, and TSRL_CRMF_pbm_new, which computes a MAC from them. The fixture's params() can
// put counts into the parameters that the maker refuses, so the limits of the MAC call are tested
// on their own. Its mac_of() turns a result into hex that the tests compare. The error queue is
// state shared by successive steps: it has to be drained after a step that fails, or its entries
// turn up in a later comparison.
class CrmfPbmTest : public CrmfTest {
 protected:
  // Parameters with a fixed salt, one-way function, count and MAC.
  static CrmfPtr<TSRL_CRMF_PBMPARAMETER> params(int owf, long iterations, int mac) {
    // 500 is only a count the maker accepts. The caller's count overwrites it below, which is how
    // 99 or -500 gets into the structure.
    CrmfPtr<TSRL_CRMF_PBMPARAMETER> p(TSRL_CRMF_pbmp_new(nullptr, 8, owf, 500, mac));
    // The fixed 8 bytes replace the random salt, so the expected MAC can be worked out separately.
    // If a step fails the result is null, and callers that need to tell this apart assert on it.
    if (!p ||
        ASN1_OCTET_STRING_set(p->salt, reinterpret_cast<const unsigned char*>("saltsalt"), 8) !=
            1 ||
        ASN1_INTEGER_set(p->iterationCount, iterations) != 1)
      return {};
    return p;
  }
  // The MAC as hex, or "" after a failure (the out values left untouched are checked).
  static std::string mac_of(const TSRL_CRMF_PBMPARAMETER* p, const char* msg = "message",
                            const char* secret = "secret") {
    // Marker values rather than null and 0: a failing call that cleared its outputs would
    // otherwise go unnoticed. The pointer is only compared after a failure, not dereferenced.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t len = 12345;
    if (TSRL_CRMF_pbm_new(nullptr, nullptr, p, reinterpret_cast<const unsigned char*>(msg),
                          std::strlen(msg), reinterpret_cast<const unsigned char*>(secret),
                          std::strlen(secret), &out, &len) != 1) {
      EXPECT_EQ(out, reinterpret_cast<unsigned char*>(1));
      EXPECT_EQ(len, 12345U);
      return "";
    }
    const std::string hex = to_hex(out, len);
    // The caller owns the MAC buffer, so it is freed here, after the hex copy has been made.
    CRYPTO_free(out, __FILE__, __LINE__);
    return hex;
  }
};

TEST_F(CrmfPbmTest, ParametersCarryARandomSaltAndBareAlgorithms) {
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> a(
      TSRL_CRMF_pbmp_new(nullptr, 16, NID_sha256, 500, NID_HMAC_SHA1));
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> b(
      TSRL_CRMF_pbmp_new(nullptr, 16, NID_sha256, 500, NID_HMAC_SHA1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ASN1_STRING_length(a->salt), 16);
  // Both calls had the same arguments, so the salt is what must differ.
  EXPECT_NE(ASN1_STRING_cmp(a->salt, b->salt), 0);
  EXPECT_EQ(ASN1_INTEGER_get(a->iterationCount), 500);
  for (const auto& [alg, nid] : {std::pair{a->owf, NID_sha256}, std::pair{a->mac, NID_HMAC_SHA1}}) {
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(&obj, &ptype, nullptr, alg);
    EXPECT_EQ(OBJ_obj2nid(obj), nid);
    // V_ASN1_UNDEF means that the parameter field is absent, which is not the same as an encoded
    // NULL.
    EXPECT_EQ(ptype, V_ASN1_UNDEF);
  }
  // salt, sha256 and hmac-sha1 without parameters, 500.
  const Der der = encode(a.get(), i2d_TSRL_CRMF_PBMPARAMETER);
  // Outer header 2, salt 2 + 16, one-way function 2 + 11, count 2 + 2, MAC algorithm 2 + 10: 49
  // bytes in all.
  ASSERT_EQ(der.size(), 2U + 18U + 13U + 4U + 12U);
  // The first 20 bytes, outer header and salt, are skipped because the salt changes from run to
  // run. The count 500 is 0x01f4, hence 020201f4.
  EXPECT_EQ(to_hex(Der(der.begin() + 20, der.end())),
            "300b0609608648016503040201"
            "020201f4"
            "300a06082b06010505080102");
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfPbmTest, IterationCountLimitsOfBothCalls) {
  struct Case {
    uint64_t count;
    int make_reason;  // 0: made
    bool mac_ok;
  };
  const Case cases[] = {
      {99, CRMF_R_ITERATIONCOUNT_BELOW_100, false},
      {100, 0, true},
      {100000, 0, true},
      {100001, CRMF_R_BAD_PBM_ITERATIONCOUNT, false},
      // A negative count passed as unsigned.
      {static_cast<uint64_t>(static_cast<size_t>(-1)), CRMF_R_BAD_PBM_ITERATIONCOUNT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CrmfPtr<TSRL_CRMF_PBMPARAMETER> made(
        TSRL_CRMF_pbmp_new(nullptr, 16, NID_sha256, static_cast<size_t>(c.count), NID_HMAC_SHA1));
    EXPECT_EQ(static_cast<bool>(made), c.make_reason == 0);
    // The whole queue is compared, so a refusal must leave exactly one entry and a success none.
    EXPECT_EQ(drain_errors(), c.make_reason == 0
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{entry(ERR_LIB_CRMF, c.make_reason)});
    // The huge count does not fit the long that params() takes, so only the maker sees it. 100001
    // is below this cut and still reaches the MAC call.
    if (c.count > 200000) continue;
    CrmfPtr<TSRL_CRMF_PBMPARAMETER> p =
        params(NID_sha256, static_cast<long>(c.count), NID_HMAC_SHA1);
    ASSERT_TRUE(p);
    EXPECT_EQ(mac_of(p.get()).empty(), !c.mac_ok);
    const std::vector<std::string> errors = drain_errors();
    // The reasons differ between the calls: for 99 the maker reports BELOW_100, the MAC call
    // BAD_PBM_ITERATIONCOUNT. The MAC call also appends the name of the MAC algorithm.
    if (c.mac_ok)
      EXPECT_TRUE(errors.empty());
    else
      EXPECT_EQ(errors, std::vector<std::string>{
                            entry(ERR_LIB_CRMF, CRMF_R_BAD_PBM_ITERATIONCOUNT) + " hmac-sha1"});
  }
  // Counts that cannot be read, or are negative, in received parameters.
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> p = params(NID_sha256, -500, NID_HMAC_SHA1);
  EXPECT_EQ(mac_of(p.get()), "");
  // Only the last entry is compared, which leaves room for earlier ones from reading the integer.
  EXPECT_EQ(drain_errors().back(),
            entry(ERR_LIB_CRMF, CRMF_R_BAD_PBM_ITERATIONCOUNT) + " hmac-sha1");
  // An INTEGER of 9 content bytes, 1 followed by eight zero bytes: 2^64, one more than 64 bits can
  // hold.
  const unsigned char big[] = {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  const unsigned char* q = big;
  // The old integer is freed before its pointer is replaced; the new one then belongs to p and is
  // freed with it.
  ASN1_INTEGER_free(p->iterationCount);
  p->iterationCount = d2i_ASN1_INTEGER(nullptr, &q, sizeof(big));
  EXPECT_EQ(mac_of(p.get()), "");
  EXPECT_EQ(drain_errors().back(),
            entry(ERR_LIB_CRMF, CRMF_R_BAD_PBM_ITERATIONCOUNT) + " hmac-sha1");
}

// With a count of n the one-way function runs n times: once over secret and salt, then n - 1
// times over its own output; the MAC is keyed with the last output.
TEST_F(CrmfPbmTest, OneWayFunctionRunsIterationCountTimes) {
  // Computes the MAC without the CRMF code. Secret, salt and message must stay equal to those in
  // params() and the defaults of mac_of().
  auto expected = [](int runs) {
    unsigned char k[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const std::string first = std::string("secret") + "saltsalt";
    EVP_Digest(first.data(), first.size(), k, &n, EVP_sha256(), nullptr);
    // Starts at 1 because the digest above was the first run: runs = 100 gives 99 more, each over
    // the 32 bytes of the one before.
    for (int i = 1; i < runs; ++i) EVP_Digest(k, n, k, &n, EVP_sha256(), nullptr);
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t maclen = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, k, n,
              reinterpret_cast<const unsigned char*>("message"), 7, mac, sizeof(mac), &maclen);
    return to_hex(mac, maclen);
  };
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> p = params(NID_sha256, 100, NID_HMAC_SHA1);
  const std::string got = mac_of(p.get());
  EXPECT_EQ(got.size(), 40U);
  EXPECT_EQ(got, expected(100));
  // The neighbours 99 and 101 catch a loop that is off by one.
  EXPECT_NE(got, expected(99));
  EXPECT_NE(got, expected(101));
}

TEST_F(CrmfPbmTest, MacAlgorithmsNeedAPseudoRandomFunctionRow) {
  struct Case {
    int mac;
    // Two hex digits for each MAC byte: 20 bytes of SHA-1 give 40.
    size_t hex_len;  // 0: refused
    // Also the text expected at the end of the error entry, so it must match the library's name
    // for the algorithm.
    const char* name;
  };
  const Case cases[] = {
      {NID_HMAC_SHA1, 40, "hmac-sha1"},
      {NID_hmacWithSHA1, 40, "hmacWithSHA1"},
      {NID_hmacWithSHA256, 64, "hmacWithSHA256"},
      {NID_hmacWithSHA512, 128, "hmacWithSHA512"},
      {NID_id_PasswordBasedMAC, 0, "password based MAC"},
      {NID_CAMELLIA_128_CMAC, 0, "camellia-128-cmac"},
      {NID_GMAC, 0, "gmac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrmfPtr<TSRL_CRMF_PBMPARAMETER> p = params(NID_sha256, 100, c.mac);
    // Parameters can be made for the refused algorithms too; it is the MAC call that turns them
    // down.
    ASSERT_TRUE(p);
    EXPECT_EQ(mac_of(p.get()).size(), c.hex_len);
    const std::vector<std::string> errors = drain_errors();
    if (c.hex_len != 0)
      EXPECT_TRUE(errors.empty());
    else
      EXPECT_EQ(errors, std::vector<std::string>{entry(ERR_LIB_CRMF, CRMF_R_UNSUPPORTED_ALGORITHM) +
                                                 " " + c.name});
  }
  // A one-way function that is no digest.
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> p = params(NID_sha256, 100, NID_HMAC_SHA1);
  X509_ALGOR_set0(p->owf, OBJ_txt2obj("1.3.6.1.4.1.99.5", 1), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(mac_of(p.get()), "");
  // The entry still names the MAC algorithm, although the one-way function is what was refused.
  EXPECT_EQ(drain_errors().back(),
            entry(ERR_LIB_CRMF, CRMF_R_UNSUPPORTED_ALGORITHM) + " hmac-sha1");
}

TEST_F(CrmfPbmTest, ParameterFailuresNameTheirReason) {
  struct Case {
    int owf;
    int mac;
    int reason;
  };
  // One identifier is wrong at a time, so the reason shows which of the two was being set.
  for (const Case& c : {Case{99999, NID_HMAC_SHA1, CRMF_R_SETTING_OWF_ALGOR_FAILURE},
                        Case{NID_sha256, 99999, CRMF_R_SETTING_MAC_ALGOR_FAILURE}}) {
    EXPECT_EQ(TSRL_CRMF_pbmp_new(nullptr, 16, c.owf, 500, c.mac), nullptr);
    // After the object table's own "unknown nid".
    const std::vector<std::string> errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), entry(ERR_LIB_CRMF, c.reason));
  }
}

TEST_F(CrmfPbmTest, MissingArgumentsAreRefused) {
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> p = params(NID_sha256, 100, NID_HMAC_SHA1);
  const unsigned char m[1] = {0};
  unsigned char* out = nullptr;
  size_t len = 0;
  const std::string null_arg = entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT);
  EXPECT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, p.get(), nullptr, 0, m, 1, &out, &len), 0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg + " hmac-sha1"});
  EXPECT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, p.get(), m, 1, nullptr, 0, &out, &len), 0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg + " hmac-sha1"});
  EXPECT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, p.get(), m, 1, m, 1, nullptr, &len), 0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg + " hmac-sha1"});
  EXPECT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, nullptr, m, 1, m, 1, &out, &len), 0);
  // Without parameters there is no MAC algorithm to name, so the entry has no suffix.
  EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg});
  // Setting a null object leaves the MAC algorithm without an identifier. This spoils p for
  // further use, so it comes last.
  ASSERT_EQ(X509_ALGOR_set0(p->mac, nullptr, V_ASN1_UNDEF, nullptr), 1);
  EXPECT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, p.get(), m, 1, m, 1, &out, &len), 0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg});
  // None of the refused calls wrote to its outputs, which still have their initial values.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0U);
}

}  // namespace
}  // namespace tsrl::test::crmf
