// A library context of its own with the test providers loaded, and error-queue helpers.
#pragma once

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"
#include "toy_provider.h"

namespace evptest {

class ToyTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    g_toy = ToyCounters{};
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "toy", toy_provider_init), 1);
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "toy2", toy2_provider_init), 1);
    toy_ = TSRL_PROVIDER_load(ctx_, "toy");
    ASSERT_NE(toy_, nullptr);
    ERR_load_EVP_strings();
  }
  void TearDown() override {
    if (toy2_ != nullptr) TSRL_PROVIDER_unload(toy2_);
    TSRL_PROVIDER_unload(toy_);
    LibCtxTest::TearDown();
    // Every provider context the front end made has been freed.
    EXPECT_EQ(g_toy.newctx, g_toy.freectx);
  }
  void load_toy2() {
    toy2_ = TSRL_PROVIDER_load(ctx_, "toy2");
    ASSERT_NE(toy2_, nullptr);
  }
  EVP_MD* fetch(const char* name, const char* propq = nullptr) {
    return EVP_MD_fetch(ctx_, name, propq);
  }
  TSRL_PROVIDER* toy_ = nullptr;
  TSRL_PROVIDER* toy2_ = nullptr;
};

// The last error's library, reason and text, and its data text.
struct LastError {
  int lib = 0;
  int reason = 0;
  std::string text;
  std::string data;
};
inline LastError last_error() {
  LastError e;
  const char* data = nullptr;
  int flags = 0;
  const unsigned long code = ERR_peek_last_error_data(&data, &flags);
  e.lib = ERR_GET_LIB(code);
  e.reason = ERR_GET_REASON(code);
  if (const char* s = ERR_reason_error_string(code)) e.text = s;
  if (data != nullptr) e.data = data;
  return e;
}

}  // namespace evptest
