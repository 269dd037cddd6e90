// Constant time of the provider paths that handle X25519 and X448 secrets, under memcheck: the
// private keys and the DHKEM input keying material are marked secret, so a branch or memory
// index on them is reported. Covered: import (public value from the private key), the private
// comparison of match, the exchange's derive, and RFC 9180 DeriveKeyPair. A secret table index,
// run the same way, must be caught.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/dhkem.h"
#include "internal/ecx.h"
#include "internal/prov_ecx_kmgmt.h"
#include "internal/prov_exchange.h"
#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;

constexpr const char* kChildEnv = "TESSREL_EXCH_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_EXCH_CT_LEAK";
// Whether the shared secret is all zero (a small-order peer value) is public by design: derive
// reports it. Only that test, in the derive's own frame, is let through; the ladders it calls
// stay checked.
constexpr const char* kZeroCheck = R"({
   exchange-zero-secret-check
   Memcheck:Cond
   fun:*tsrl_ecx_compute_key*
}
)";

template <typename F>
F fn(const TSRL_DISPATCH* table, int id) {
  for (const TSRL_DISPATCH* d = table; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

class ExchangeConstTimeChild : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(ExchangeConstTimeChild, SecretsNeverSteerBranchesOrIndexes) {
  struct Row {
    ECX_KEY_TYPE type;
    size_t len;
    const TSRL_DISPATCH* exch;
    const TSRL_DISPATCH* kmgmt;
  };
  for (const Row& r :
       {Row{ECX_KEY_TYPE_X25519, 32, tsrl_x25519_keyexch_functions, tsrl_x25519_keymgmt_functions},
        Row{ECX_KEY_TYPE_X448, 56, tsrl_x448_keyexch_functions, tsrl_x448_keymgmt_functions}}) {
    Bytes a(r.len), b(r.len), ikm(r.len);
    for (size_t i = 0; i < r.len; ++i) {
      a[i] = static_cast<unsigned char>(0x5C ^ (i * 29));
      b[i] = static_cast<unsigned char>(0xA3 ^ (i * 71));
      ikm[i] = static_cast<unsigned char>(i * 13 + 7);
    }
    for (Bytes* s : {&a, &b, &ikm}) mc::secret(s->data(), s->size());
    ECX_KEY* ka = tsrl_ecx_key_new(ctx_, r.type, 0, nullptr);
    ECX_KEY* kb = tsrl_ecx_key_new(ctx_, r.type, 0, nullptr);
    ASSERT_TRUE(ka && kb);
    TSRL_PARAM pa[] = {TSRL_PARAM_construct_octet_string("priv", a.data(), a.size()),
                       TSRL_PARAM_construct_end()};
    TSRL_PARAM pb[] = {TSRL_PARAM_construct_octet_string("priv", b.data(), b.size()),
                       TSRL_PARAM_construct_end()};
    ASSERT_EQ(tsrl_ecx_key_fromdata(ka, pa, 1), 1);
    ASSERT_EQ(tsrl_ecx_key_fromdata(kb, pb, 1), 1);
    // The public values are public.
    mc::reveal(ka->pubkey, r.len);
    mc::reveal(kb->pubkey, r.len);

    int same =
        fn<int (*)(const void*, const void*, int)>(r.kmgmt, TSRL_FUNC_KEYMGMT_MATCH)(ka, kb, 1);
    mc::reveal(&same, sizeof same);
    EXPECT_EQ(same, 0);

    void* ctx = fn<void* (*)(void*)>(r.exch, TSRL_FUNC_KEYEXCH_NEWCTX)(nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(fn<int (*)(void*, void*, const TSRL_PARAM*)>(r.exch, TSRL_FUNC_KEYEXCH_INIT)(ctx, ka,
                                                                                           nullptr),
              1);
    ASSERT_EQ(fn<int (*)(void*, void*)>(r.exch, TSRL_FUNC_KEYEXCH_SET_PEER)(ctx, kb), 1);
    unsigned char secret[56];
    size_t n = 0;
    int ok = fn<int (*)(void*, unsigned char*, size_t*, size_t)>(r.exch, TSRL_FUNC_KEYEXCH_DERIVE)(
        ctx, secret, &n, sizeof secret);
    mc::reveal(&ok, sizeof ok);
    EXPECT_EQ(ok, 1);
    fn<void (*)(void*)>(r.exch, TSRL_FUNC_KEYEXCH_FREECTX)(ctx);

    unsigned char sk[56];
    ok = tsrl_ecx_dhkem_derive_private(ka, sk, ikm.data(), ikm.size());
    mc::reveal(&ok, sizeof ok);
    EXPECT_EQ(ok, 1);
    if (std::getenv(kLeakEnv) != nullptr) {
      static constexpr unsigned char kTable[256] = {1, 2, 3};
      volatile unsigned char v = kTable[sk[0]];  // the control: a secret index
      (void)v;
    }
    mc::reveal(secret, sizeof secret);
    mc::reveal(sk, sizeof sk);
    tsrl_ecx_key_free(ka);
    tsrl_ecx_key_free(kb);
  }
}

TEST(ExchangeConstTime, SecretPathsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "ExchangeConstTimeChild.*", kZeroCheck);
  EXPECT_EQ(run.status, 0) << "memcheck saw an exchange or key-pair path depend on a secret\n"
                           << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak =
      mc::run_self(child + " " + kLeakEnv + "=1", "ExchangeConstTimeChild.*", kZeroCheck);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret table index\n" << leak.log;
}

}  // namespace
