// Helpers of the curve suites: owned groups, points and numbers, a fixture with a number pool,
// and the error queue as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"

namespace tsrl::test::ec {

inline constexpr int kPrimeField = 406;
inline constexpr int kCharTwoField = 407;

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline std::string strip(const std::string& h) {
  const size_t i = h.find_first_not_of('0');
  return i == std::string::npos ? "0" : h.substr(i);
}
// Upper-case hex without leading zeros, "0" for zero.
inline std::string hex(const BIGNUM* a) {
  char* s = BN_bn2hex(a);
  std::string out = s != nullptr ? s : "";
  CRYPTO_free(s, __FILE__, __LINE__);
  return strip(out);
}
inline Bn bn_hex(const std::string& h) {
  BIGNUM* a = nullptr;
  EXPECT_GT(BN_hex2bn(&a, h.c_str()), 0) << h;
  return Bn(a);
}

// The queue's entries, oldest first, as "reason-text[:data]"; the queue is emptied.
inline std::string err_text() {
  std::string out;
  const char* data = nullptr;
  int flags = 0;
  unsigned long e;
  while ((e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += " | ";
    out += buf;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0) out += std::string(" [") + data + "]";
  }
  return out;
}

// The reason of the newest entry, 0 when the queue is empty.
inline int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

class EcTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = BN_CTX_new();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    BN_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  BN_CTX* ctx() { return ctx_; }

 private:
  BN_CTX* ctx_ = nullptr;
};

}  // namespace tsrl::test::ec
