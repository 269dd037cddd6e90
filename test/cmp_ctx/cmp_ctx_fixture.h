// A CMP context over the message fixtures for the context suites, with the log recorder reset.
#pragma once

#include <gtest/gtest.h>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "support/opener_fixture.h"

namespace tsrl::test::cmp {

class CmpCtxTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    f_ = make_fixtures();
    ASSERT_TRUE(f_.ca && f_.leaf && f_.req);
    ctx_ = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    log_lines().clear();
    log_result() = 1;
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(ctx_);
    f_ = Fixtures{};
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  Fixtures f_;
  TSRL_CMP_CTX* ctx_ = nullptr;
};

}  // namespace tsrl::test::cmp
