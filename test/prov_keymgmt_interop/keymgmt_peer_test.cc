// Keys generated through the default provider's key managements, checked by GMP: RSA factors
// prime with n their product and e d = 1 mod lcm(p_i - 1); DH safe primes; X9.42 and DSA
// domains with q dividing p - 1 and g of order q; public values g^x mod p.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/mem.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::run_tool;

// Fixture that makes keys with the library and has the peer tool judge them. generate yields a key
// or a domain, numbers exports its values as hex, and ask sends those to the tool as one line. The
// domain tests run generate twice: paramgen first, then a key generation with that result as the
// template.
class KeymgmtPeer : public tsrl::test::LibCtxTest {
 protected:
  // Generates with the parameters (a key, or domain parameters with paramgen).
  EVP_PKEY* generate(const char* type, TSRL_PARAM_BLD* bld, bool paramgen = false,
                     EVP_PKEY* templ = nullptr) {
    // Takes ownership of the builder, so callers must not free it. A null builder means no
    // parameters are set.
    TSRL_PARAM* params = bld != nullptr ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
    TSRL_PARAM_BLD_free(bld);
    // With a template the context comes from that key and type is not used.
    EVP_PKEY_CTX* pctx = templ != nullptr ? EVP_PKEY_CTX_new_from_pkey(ctx_, templ, nullptr)
                                          : EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    EVP_PKEY* pk = nullptr;
    const int init = paramgen ? EVP_PKEY_paramgen_init(pctx) : EVP_PKEY_keygen_init(pctx);
    // Order matters: the short circuit sets parameters only after a successful init and generates
    // only once they are accepted. Any failure returns null.
    if (init != 1 || (params != nullptr && EVP_PKEY_CTX_set_params(pctx, params) != 1) ||
        EVP_PKEY_generate(pctx, &pk) != 1)
      pk = nullptr;
    EVP_PKEY_CTX_free(pctx);
    TSRL_PARAM_free(params);
    return pk;
  }

  // The key's exported numbers (hex, in the order asked; empty for one it lacks).
  static std::vector<std::string> numbers(EVP_PKEY* pk, const std::vector<std::string>& keys) {
    TSRL_PARAM* params = nullptr;
    std::vector<std::string> out;
    // A failed export returns an empty vector, so callers check the size before indexing.
    if (EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR, &params) != 1) return out;
    for (const std::string& k : keys) {
      const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, k.c_str());
      BIGNUM* b = nullptr;
      std::string hex;
      if (p != nullptr && TSRL_PARAM_get_BN(p, &b)) {
        char* h = BN_bn2hex(b);
        hex = h;
        TSRL_free(h);
      }
      BN_clear_free(b);
      // Pushed even when the value is absent, so out[i] still belongs to keys[i].
      out.push_back(hex);
    }
    TSRL_PARAM_free(params);
    return out;
  }

  // The peer's answer to one line.
  static std::string ask(const std::string& op, const std::vector<std::string>& args) {
    std::string line = op;
    for (const std::string& a : args) line += " " + a;
    const auto r = run_tool({TSRL_PEER_PYTHON, TSRL_KEYMGMT_PEER_PY}, line + "\n");
    // A nonzero exit marks the test failed but does not stop it; the output is still returned.
    EXPECT_EQ(r.status, 0) << line;
    // Line endings are stripped so that callers can compare with exact strings such as "1".
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  static TSRL_PARAM_BLD* bld() { return TSRL_PARAM_BLD_new(); }
};

TEST_F(KeymgmtPeer, RsaKeysFactorAsGmpSays) {
  struct Case {
    size_t bits;
    size_t primes;
    unsigned long e;  // 0: the default
  };
  for (const Case c : {Case{512, 2, 0}, Case{512, 2, 3}, Case{1024, 3, 0}}) {
    SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.primes));
    TSRL_PARAM_BLD* b = bld();
    ASSERT_EQ(TSRL_PARAM_BLD_push_size_t(b, "bits", c.bits), 1);
    ASSERT_EQ(TSRL_PARAM_BLD_push_size_t(b, "primes", c.primes), 1);
    BIGNUM* e = BN_new();
    ASSERT_EQ(BN_set_word(e, c.e != 0 ? c.e : 65537), 1);
    // With e = 0 nothing is pushed, so the key management picks the exponent, and the check on
    // v[1] below expects 65537.
    if (c.e != 0) {
      ASSERT_EQ(TSRL_PARAM_BLD_push_BN(b, "e", e), 1);
    }
    EVP_PKEY* pk = generate("RSA", b);
    // e is kept until generate has converted and freed the builder it was pushed to.
    BN_free(e);
    ASSERT_NE(pk, nullptr);
    std::vector<std::string> keys = {"n", "e", "d", "rsa-factor1", "rsa-factor2"};
    if (c.primes == 3) keys.push_back("rsa-factor3");
    const auto v = numbers(pk, keys);
    ASSERT_EQ(v.size(), keys.size());
    for (const std::string& x : v) ASSERT_FALSE(x.empty());
    // The hex has two digits per byte: 3 gives "03" and 65537 gives "010001".
    EXPECT_EQ(v[1], c.e == 3 ? "03" : "010001");
    // Drops n, so the peer gets e, d and the factors. It must answer with n itself, in the same
    // hex form.
    const std::vector<std::string> args(v.begin() + 1, v.end());
    EXPECT_EQ(ask("rsa", args), "1 " + v[0]);
    EVP_PKEY_free(pk);
  }
}

TEST_F(KeymgmtPeer, DhSafePrimeDomainAndKey) {
  TSRL_PARAM_BLD* b = bld();
  ASSERT_EQ(TSRL_PARAM_BLD_push_utf8_string(b, "type", "generator", 0), 1);
  ASSERT_EQ(TSRL_PARAM_BLD_push_size_t(b, "pbits", 512), 1);
  EVP_PKEY* params = generate("DH", b, true);
  ASSERT_NE(params, nullptr);
  // No builder here: the domain comes from params alone.
  EVP_PKEY* key = generate("DH", nullptr, false, params);
  ASSERT_NE(key, nullptr);
  const auto v = numbers(key, {"p", "g", "priv", "pub"});
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(ask("safeprime", {v[0], v[1]}), "1");
  // The order is p, g, private, public.
  EXPECT_EQ(ask("pub", {v[0], v[1], v[2], v[3]}), "1");
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
}

TEST_F(KeymgmtPeer, X942AndDsaDomainsAndKeys) {
  struct Case {
    const char* type;
    const char* gen_type;
    size_t pbits, qbits;
  };
  for (const Case c : {Case{"DHX", "fips186_2", 1024, 160}, Case{"DHX", "fips186_4", 1024, 160},
                       Case{"DSA", "fips186_4", 1024, 160}, Case{"DSA", "fips186_2", 1024, 160}}) {
    SCOPED_TRACE(std::string(c.type) + " " + c.gen_type);
    TSRL_PARAM_BLD* b = bld();
    ASSERT_EQ(TSRL_PARAM_BLD_push_utf8_string(b, "type", c.gen_type, 0), 1);
    ASSERT_EQ(TSRL_PARAM_BLD_push_size_t(b, "pbits", c.pbits), 1);
    ASSERT_EQ(TSRL_PARAM_BLD_push_size_t(b, "qbits", c.qbits), 1);
    EVP_PKEY* params = generate(c.type, b, true);
    ASSERT_NE(params, nullptr);
    EVP_PKEY* key = generate(c.type, nullptr, false, params);
    ASSERT_NE(key, nullptr);
    const auto v = numbers(key, {"p", "q", "g", "priv", "pub"});
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(ask("ffc", {v[0], v[1], v[2]}), "1");
    // Skips v[1], which is q: g^x mod p does not need it.
    EXPECT_EQ(ask("pub", {v[0], v[2], v[3], v[4]}), "1");
    // The key and its domain are separate objects, each freed here.
    EVP_PKEY_free(key);
    EVP_PKEY_free(params);
  }
}

}  // namespace
