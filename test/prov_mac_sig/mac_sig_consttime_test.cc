// Constant time of MAC-as-signature under memcheck: the key handed to the key management and
// the message are marked secret, and a MAC is produced through the digest-sign calls, so a
// branch or a memory index on them anywhere on that path is reported. A comparison of the MAC
// with memcmp, which stops at the first difference, run the same way must be caught, which
// shows the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr const char* kChildEnv = "TESSREL_MAC_SIG_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_MAC_SIG_CT_LEAK";

struct Case {
  const char* type;
  const char* digest;
  const char* key;
  const char* msg;
  const char* mac;
};

// RFC 4231 test case 2 (HMAC-SHA-256), RFC 8439 section 2.5.2 (Poly1305), the SipHash-2-4
// reference vector (128-bit, the default size) for the key 00 .. 0f over the empty message.
constexpr Case kCases[] = {
    {"HMAC", "SHA2-256", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"POLY1305", nullptr, "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
     "43727970746f6772617068696320466f72756d2052657365617263682047726f7570",
     "a8061dc1305136c6c22b8baf0c0127a9"},
    {"SIPHASH", nullptr, "000102030405060708090a0b0c0d0e0f", "",
     "a3817f04ba25a8e66df67214c7550293"},
};

class MacSigConstTimeChild : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(MacSigConstTimeChild, DigestSignNeverBranchesOnOrIndexesBySecrets) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    Bytes key = from_hex(c.key), msg = from_hex(c.msg);
    const Bytes want = from_hex(c.mac);
    mc::secret(key.data(), key.size());
    mc::secret(msg.data(), msg.size());
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(ctx_, c.type, nullptr);
    ASSERT_NE(kctx, nullptr);
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("priv", key.data(), key.size()),
                           TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(kctx), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(kctx, &pk, EVP_PKEY_PRIVATE_KEY, params), 1);
    EVP_PKEY_CTX_free(kctx);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(EVP_DigestSignInit_ex(md, nullptr, c.digest, ctx_, nullptr, pk, nullptr), 1);
    const size_t cut = msg.size() / 3;
    ASSERT_EQ(EVP_DigestSignUpdate(md, msg.data(), cut), 1);
    ASSERT_EQ(EVP_DigestSignUpdate(md, msg.data() + cut, msg.size() - cut), 1);
    unsigned char out[32];
    size_t len = sizeof(out);
    ASSERT_EQ(EVP_DigestSignFinal(md, out, &len), 1);
    if (std::getenv(kLeakEnv) != nullptr) {
      volatile int same = std::memcmp(out, want.data(), len);  // the control: not constant time
      (void)same;
    }
    mc::reveal(out, len);
    EXPECT_EQ(to_hex(out, len), c.mac);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pk);
  }
}

TEST(MacSigConstTime, DigestSignUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "MacSigConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw MAC-as-signature depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1", "MacSigConstTimeChild.*");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the early-exit comparison\n" << leak.log;
}

}  // namespace
