// Helpers of the finite-field suites: owned keys and numbers, numbers from hex, digests through
// the front end, and the groups data file of the tree.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/bn.h"
#include "internal/dh.h"
#include "internal/dsa.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace tsrl::test::ffc {

struct BnFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
struct DhFree {
  void operator()(DH* d) const { DH_free(d); }
};
struct DsaFree {
  void operator()(DSA* d) const { DSA_free(d); }
};
struct SigFree {
  void operator()(DSA_SIG* s) const { DSA_SIG_free(s); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Dh = std::unique_ptr<DH, DhFree>;
using Dsa = std::unique_ptr<DSA, DsaFree>;
using Sig = std::unique_ptr<DSA_SIG, SigFree>;

inline Bn hex_bn(const std::string& hex) {
  BIGNUM* b = nullptr;
  EXPECT_GT(BN_hex2bn(&b, hex.c_str()), 0) << hex;
  return Bn(b);
}

inline std::string bn_hex(const BIGNUM* a) {
  char* h = BN_bn2hex(a);
  std::string s = h != nullptr ? h : "";
  CRYPTO_free(h, __FILE__, __LINE__);
  return s;
}

inline Bytes digest(const char* name, const Bytes& msg) {
  Bytes out(EVP_MAX_MD_SIZE);
  size_t len = 0;
  EXPECT_TRUE(EVP_Q_digest(nullptr, name, nullptr, msg.data(), msg.size(), out.data(), &len))
      << name;
  out.resize(len);
  return out;
}

// A DSA key over p, q, g with the public value y and, when given, the private value x.
inline Dsa dsa_key(const std::string& p, const std::string& q, const std::string& g,
                   const std::string& y, const std::string& x = "") {
  Dsa key(DSA_new());
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(DSA_set0_pqg(key.get(), hex_bn(p).release(), hex_bn(q).release(), hex_bn(g).release()),
            1);
  EXPECT_EQ(DSA_set0_key(key.get(), y.empty() ? nullptr : hex_bn(y).release(),
                         x.empty() ? nullptr : hex_bn(x).release()),
            1);
  return key;
}

// The error queue's first reason, and the queue emptied.
inline int first_reason() {
  const unsigned long e = ERR_peek_error();
  ERR_clear_error();
  return ERR_GET_REASON(e);
}

// The tree's copy of the named-group data (RFC texts), with its reader.
inline std::optional<json::Value> groups_data() {
  std::string why;
  auto doc =
      json::parse_file(std::string(TESSREL_SOURCE_DIR) + "/crypto/ffc/ffdh_groups.json", &why);
  EXPECT_TRUE(doc.has_value()) << why;
  return doc;
}

}  // namespace tsrl::test::ffc
