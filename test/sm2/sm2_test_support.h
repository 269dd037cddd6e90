// Shared by the SM2 suites: owning holders, keys on sm2p256v1 or on the GB/T 32918 test curve
// of a vector file, a random source that hands out a chosen nonce, and the last error.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "internal/bn.h"
#include "internal/mem.h"
#include "internal/sm2.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test::sm2 {

struct KeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using Key = std::unique_ptr<EC_KEY, KeyFree>;
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct NumFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Num = std::unique_ptr<BIGNUM, NumFree>;
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
using Md = std::unique_ptr<EVP_MD, MdFree>;

inline Num hex_num(const std::string& hex) {
  BIGNUM* a = nullptr;
  if (BN_hex2bn(&a, hex.c_str()) == 0) return Num();
  return Num(a);
}

inline Bytes num_bytes(const BIGNUM* a, int width) {
  Bytes out(static_cast<size_t>(width));
  EXPECT_EQ(BN_bn2binpad(a, out.data(), width), width);
  return out;
}

// The key with private scalar d on the group, its public point d*G.
inline Key key_on(const EC_GROUP* group, const BIGNUM* d) {
  Key key(EC_KEY_new());
  if (!key || !EC_KEY_set_group(key.get(), group) || !EC_KEY_set_private_key(key.get(), d))
    return Key();
  Point pub(EC_POINT_new(group));
  if (!pub || !EC_POINT_mul(group, pub.get(), d, nullptr, nullptr, nullptr) ||
      !EC_KEY_set_public_key(key.get(), pub.get()))
    return Key();
  return key;
}

// A key holding only the public point (x, y).
inline Key public_key_on(const EC_GROUP* group, const BIGNUM* x, const BIGNUM* y) {
  Key key(EC_KEY_new());
  Point pub(EC_POINT_new(group));
  if (!key || !pub || !EC_KEY_set_group(key.get(), group) ||
      !EC_POINT_set_affine_coordinates(group, pub.get(), x, y, nullptr) ||
      !EC_KEY_set_public_key(key.get(), pub.get()))
    return Key();
  return key;
}

inline Key generated_sm2_key() {
  Key key(EC_KEY_new_by_curve_name(OBJ_sn2nid("SM2")));
  if (!key || !EC_KEY_generate_key(key.get())) return Key();
  return key;
}

// The curve object of a vector (p, a, b, x, y, order, cofactor).
inline Group group_of(const json::Value& c) {
  Num p = hex_num(c.str("p")), a = hex_num(c.str("a")), b = hex_num(c.str("b"));
  Num x = hex_num(c.str("x")), y = hex_num(c.str("y")), n = hex_num(c.str("order"));
  Num h(BN_new());
  if (!p || !a || !b || !x || !y || !n || !h ||
      !BN_set_word(h.get(), static_cast<BN_ULONG>(c.integer("cofactor", 1))))
    return Group();
  Group g(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
  if (!g) return Group();
  Point gen(EC_POINT_new(g.get()));
  if (!gen || !EC_POINT_set_affine_coordinates(g.get(), gen.get(), x.get(), y.get(), nullptr) ||
      !EC_GROUP_set_generator(g.get(), gen.get(), n.get(), h.get()))
    return Group();
  return g;
}

// The GB/T 32918 examples of the shared vector file, or nothing (the suite skips).
inline std::optional<json::Value> standard_examples() {
  const std::string dir = vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string error;
  auto v = json::parse_file(dir + "/standards/sm2.json", &error);
  EXPECT_TRUE(v.has_value()) << error;
  return v;
}

// The nonce draws of the library take the bytes of one chosen number, right-aligned in
// whatever length the draw asks for (a draw below n reads n's byte length, or one more).
struct FixedNonce {
  static inline Bytes value;
  static int source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
    if (value.size() > len) return 0;
    std::memset(buf, 0, len - value.size());
    std::memcpy(buf + (len - value.size()), value.data(), value.size());
    return 1;
  }
};
class NonceGuard {
 public:
  explicit NonceGuard(const std::string& hex) {
    FixedNonce::value = from_hex(hex);
    prev_ = tsrl_bn_set_rand_source(&FixedNonce::source);
  }
  ~NonceGuard() { tsrl_bn_set_rand_source(prev_); }
  NonceGuard(const NonceGuard&) = delete;
  NonceGuard& operator=(const NonceGuard&) = delete;

 private:
  tsrl_bn_rand_source_fn prev_;
};

// The last error's library and reason, the queue then cleared.
struct Error {
  int lib;
  int reason;
};
inline Error last_error() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return {e == 0 ? 0 : ERR_GET_LIB(e), e == 0 ? 0 : ERR_GET_REASON(e)};
}
inline int common_reason(int r) { return ERR_GET_REASON(static_cast<unsigned long>(r)); }

class Sm2Test : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
    sm3_.reset(EVP_MD_fetch(nullptr, "SM3", nullptr));
    ASSERT_TRUE(sm3_);
  }
  void TearDown() override {
    sm3_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  const EVP_MD* sm3() const { return sm3_.get(); }

  // Encrypts msg, the buffer sized by the size query.
  Bytes encrypt(const EC_KEY* key, const Bytes& msg, const EVP_MD* md = nullptr) {
    if (md == nullptr) md = sm3();
    size_t size = 0;
    EXPECT_EQ(tsrl_sm2_ciphertext_size(key, md, msg.size(), &size), 1);
    Bytes ct(size);
    EXPECT_EQ(tsrl_sm2_encrypt(key, md, msg.data(), msg.size(), ct.data(), &size), 1);
    ct.resize(size);
    return ct;
  }
  // Decrypts ct into a buffer of the ciphertext's length; nothing when it fails.
  std::optional<Bytes> decrypt(const EC_KEY* key, const Bytes& ct, const EVP_MD* md = nullptr) {
    if (md == nullptr) md = sm3();
    Bytes pt(ct.size() + 1);
    size_t len = pt.size();
    if (tsrl_sm2_decrypt(key, md, ct.data(), ct.size(), pt.data(), &len) != 1) {
      for (unsigned char c : pt) EXPECT_EQ(c, 0) << "plaintext left after a failure";
      return std::nullopt;
    }
    pt.resize(len);
    return pt;
  }

 private:
  Md sm3_;
};

}  // namespace tsrl::test::sm2
