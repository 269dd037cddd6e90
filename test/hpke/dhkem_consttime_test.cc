// Constant time of DHKEM decapsulation over X25519 and X448 under memcheck: the recipient's
// private key is marked secret, so a branch or memory index on it (or on the Diffie-Hellman
// output and the labelled HKDF steps that follow) is reported. A secret table index, run the
// same way, must be caught.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/ecx.h"
#include "internal/prov_kem.h"
#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;

constexpr const char* kChildEnv = "TESSREL_DHKEM_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_DHKEM_CT_LEAK";
// Whether the X25519 or X448 output is all zero (a small-order peer value) is public by design.
constexpr const char* kZeroCheck = R"({
   exchange-zero-secret-check
   Memcheck:Cond
   fun:*tsrl_ecx_compute_key*
}
)";

template <typename F>
F fn(int id) {
  for (const TSRL_DISPATCH* d = tsrl_ecx_asym_kem_functions; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

class DhkemConstTimeChild : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(DhkemConstTimeChild, DecapsulationSecretsNeverSteerBranchesOrIndexes) {
  for (ECX_KEY_TYPE type : {ECX_KEY_TYPE_X25519, ECX_KEY_TYPE_X448}) {
    const size_t len = type == ECX_KEY_TYPE_X25519 ? 32 : 56;
    Bytes sk(len), ephemeral(len);
    for (size_t i = 0; i < len; ++i) {
      sk[i] = static_cast<unsigned char>(0x3C ^ (i * 37));
      ephemeral[i] = static_cast<unsigned char>(0x91 ^ (i * 11));
    }
    mc::secret(sk.data(), sk.size());
    ECX_KEY* recipient = tsrl_ecx_key_new(ctx_, type, 0, nullptr);
    ECX_KEY* sender = tsrl_ecx_key_new(ctx_, type, 0, nullptr);
    ASSERT_TRUE(recipient && sender);
    TSRL_PARAM pr[] = {TSRL_PARAM_construct_octet_string("priv", sk.data(), sk.size()),
                       TSRL_PARAM_construct_end()};
    TSRL_PARAM ps[] = {TSRL_PARAM_construct_octet_string("priv", ephemeral.data(), len),
                       TSRL_PARAM_construct_end()};
    ASSERT_EQ(tsrl_ecx_key_fromdata(recipient, pr, 1), 1);
    ASSERT_EQ(tsrl_ecx_key_fromdata(sender, ps, 1), 1);
    mc::reveal(recipient->pubkey, len);  // public values are public

    void* kem = fn<void* (*)(void*)>(TSRL_FUNC_KEM_NEWCTX)(nullptr);
    ASSERT_NE(kem, nullptr);
    TSRL_PARAM op[] = {TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("DHKEM"), 0),
                       TSRL_PARAM_construct_end()};
    ASSERT_EQ(fn<int (*)(void*, void*, const TSRL_PARAM*)>(TSRL_FUNC_KEM_DECAPSULATE_INIT)(
                  kem, recipient, op),
              1);
    unsigned char secret[64];
    size_t secretlen = sizeof secret;
    int ok = fn<int (*)(void*, unsigned char*, size_t*, const unsigned char*, size_t)>(
        TSRL_FUNC_KEM_DECAPSULATE)(kem, secret, &secretlen, sender->pubkey, len);
    mc::reveal(&ok, sizeof ok);
    EXPECT_EQ(ok, 1);
    if (std::getenv(kLeakEnv) != nullptr) {
      static constexpr unsigned char kTable[256] = {1, 2, 3};
      volatile unsigned char v = kTable[secret[0]];  // the control: a secret index
      (void)v;
    }
    mc::reveal(secret, sizeof secret);
    fn<void (*)(void*)>(TSRL_FUNC_KEM_FREECTX)(kem);
    tsrl_ecx_key_free(recipient);
    tsrl_ecx_key_free(sender);
  }
}

TEST(DhkemConstTime, DecapsulationUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "DhkemConstTimeChild.*", kZeroCheck);
  EXPECT_EQ(run.status, 0) << "memcheck saw DHKEM decapsulation depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak =
      mc::run_self(child + " " + kLeakEnv + "=1", "DhkemConstTimeChild.*", kZeroCheck);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret table index\n" << leak.log;
}

}  // namespace
