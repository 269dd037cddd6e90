// The fixture of the curve tests: an opener, a pool, the test curves on a chosen method, and
// the helpers the suites share (hex forms, the newest error's reason, seeded random scalars).
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/ec/ec_local.h"
#include "support/ec_test_curves.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace tsrl::test::ec {

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

class EcTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_.reset(BN_CTX_new());
    ASSERT_NE(ctx_, nullptr);
    ERR_clear_error();
  }
  void TearDown() override {
    ctx_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  BN_CTX* ctx() { return ctx_.get(); }

  // The reason of the newest error entry, 0 when the queue is empty; the queue is cleared.
  static int last_reason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }
  static std::string hex(const BIGNUM* a) {
    char* s = BN_bn2hex(a);
    std::string out = s != nullptr ? s : "?";
    CRYPTO_free(s, __FILE__, __LINE__);
    return out;
  }
  // Affine x and y of a point as hex, "inf" for the point at infinity.
  std::string affine(const EC_GROUP* g, const EC_POINT* p) {
    if (EC_POINT_is_at_infinity(g, p)) return "inf";
    Num x(BN_new()), y(BN_new());
    if (!EC_POINT_get_affine_coordinates(g, p, x.get(), y.get(), ctx())) return "error";
    return hex(x.get()) + "," + hex(y.get());
  }
  // A random scalar of up to `bits` bits.
  Num random_scalar(std::mt19937_64& rng, int bits) {
    Num k(BN_new());
    std::string h;
    for (int i = 0; i < (bits + 3) / 4; ++i) h += "0123456789ABCDEF"[rng() % 16];
    BIGNUM* a = k.get();
    EXPECT_NE(BN_hex2bn(&a, h.c_str()), 0);
    return k;
  }

 private:
  std::unique_ptr<BN_CTX, CtxFree> ctx_;
};

}  // namespace tsrl::test::ec
