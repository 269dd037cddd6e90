// The exchanges end to end through the public-key API: keys made with EVP_PKEY_fromdata by the
// default provider's key managements, the secret by EVP_PKEY_derive. RFC 7748 section 6 for
// X25519 and X448, RFC 5903 section 8 for ECDH (EC keys go to "ECDH"), and the Wycheproof
// X25519, X448 and ECDH (raw point) files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

// Gives an empty result in two cases. With no vector directory it returns quietly and the caller
// decides to skip; a file that does not parse records a non-fatal failure with the parser's reason
// first, so a caller that then skips is still reported as failed.
std::optional<json::Value> load(const std::string& rel) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string why;
  auto doc = json::parse_file(dir + "/" + rel, &why);
  EXPECT_TRUE(doc) << rel << ": " << why;
  return doc;
}

// Both helpers report failure by value, a null key or an empty secret, and never assert. That lets
// the Wycheproof test treat a refusal as an expected result.
class PkeyDerive : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  // Imports params as a key pair of the named type. The caller owns the key and frees it; a
  // failure at any step gives null. The selection is fixed to the pair, so a key with only a
  // public half has to be imported another way.
  EVP_PKEY* fromdata(const char* type, TSRL_PARAM* params) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    EVP_PKEY* pk = nullptr;
    if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
        EVP_PKEY_fromdata(pctx, &pk, EVP_PKEY_KEYPAIR, params) != 1)
      pk = nullptr;
    EVP_PKEY_CTX_free(pctx);
    return pk;
  }
  // EVP_PKEY_derive of own and peer: the reported length first, then the secret.
  Bytes derive(EVP_PKEY* own, EVP_PKEY* peer) {
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(ctx_, own, nullptr);
    Bytes out;
    size_t n = 0;
    // The order matters: init, then the peer, then the length query with a null buffer, whose
    // answer sizes the output for the real call.
    if (dctx != nullptr && EVP_PKEY_derive_init(dctx) == 1 &&
        EVP_PKEY_derive_set_peer(dctx, peer) == 1 && EVP_PKEY_derive(dctx, nullptr, &n) == 1) {
      out.resize(n);
      // Here n goes in as the buffer's capacity and comes back as the length written, so the
      // resize trims any excess. On failure the buffer is emptied, because otherwise its n zero
      // bytes would look like a secret.
      if (EVP_PKEY_derive(dctx, out.data(), &n) == 1)
        out.resize(n);
      else
        out.clear();
    }
    EVP_PKEY_CTX_free(dctx);
    return out;
  }
};

// Each key is imported from its private bytes alone, so the public half that the other side uses
// as its peer has to come from that import. Deriving in both directions checks this for both keys.
TEST_F(PkeyDerive, X25519AndX448Rfc7748) {
  auto doc = load("standards/rfc7748.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  int done = 0;
  for (const auto& v : doc->find("diffie_hellman")->array()) {
    const std::string type = v.str("function");
    Bytes a = from_hex(v.str("alice_private")), b = from_hex(v.str("bob_private"));
    TSRL_PARAM pa[] = {TSRL_PARAM_construct_octet_string("priv", a.data(), a.size()),
                       TSRL_PARAM_construct_end()};
    TSRL_PARAM pb[] = {TSRL_PARAM_construct_octet_string("priv", b.data(), b.size()),
                       TSRL_PARAM_construct_end()};
    EVP_PKEY* ka = fromdata(type.c_str(), pa);
    EVP_PKEY* kb = fromdata(type.c_str(), pb);
    ASSERT_TRUE(ka && kb) << type;
    EXPECT_EQ(to_hex(derive(ka, kb)), v.str("shared_secret")) << type;
    EXPECT_EQ(to_hex(derive(kb, ka)), v.str("shared_secret")) << type;
    EVP_PKEY_free(ka);
    EVP_PKEY_free(kb);
    ++done;
  }
  // One vector for each function. The exact count keeps a file with missing entries from passing
  // with little or nothing checked.
  EXPECT_EQ(done, 2);
}

TEST_F(PkeyDerive, EcdhRfc5903) {
  auto doc = load("standards/rfc5903.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  // Builds an EC pair from a hex scalar and the two affine coordinates; null if any step fails.
  // The caller frees the key.
  auto key = [&](const std::string& curve, const std::string& d, const std::string& x,
                 const std::string& y) -> EVP_PKEY* {
    TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
    BIGNUM* priv = nullptr;
    // 04 marks an uncompressed point. The coordinates are joined without padding, so each must be
    // written at the full field width: on a 256-bit curve 64 hex digits each, giving 1 + 32 + 32 =
    // 65 bytes.
    Bytes pub = from_hex("04" + x + y);
    EVP_PKEY* pk = nullptr;
    if (bld != nullptr && BN_hex2bn(&priv, d.c_str()) != 0 &&
        TSRL_PARAM_BLD_push_utf8_string(bld, "group", curve.c_str(), 0) == 1 &&
        TSRL_PARAM_BLD_push_BN(bld, "priv", priv) == 1 &&
        TSRL_PARAM_BLD_push_octet_string(bld, "pub", pub.data(), pub.size()) == 1) {
      TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
      pk = fromdata("EC", params);
      TSRL_PARAM_free(params);
    }
    BN_free(priv);
    TSRL_PARAM_BLD_free(bld);
    return pk;
  };
  int done = 0;
  for (const auto& v : doc->find("vectors")->array()) {
    EVP_PKEY* i = key(v.str("curve"), v.str("i"), v.str("gix"), v.str("giy"));
    EVP_PKEY* r = key(v.str("curve"), v.str("r"), v.str("grx"), v.str("gry"));
    ASSERT_TRUE(i && r) << v.str("section");
    // The ECDH secret is the x coordinate of the shared point, not the whole point, so girx is all
    // there is to compare. Both sides must reach it.
    EXPECT_EQ(to_hex(derive(i, r), true), v.str("girx")) << v.str("section");
    EXPECT_EQ(to_hex(derive(r, i), true), v.str("girx")) << v.str("section");
    EVP_PKEY_free(i);
    EVP_PKEY_free(r);
    ++done;
  }
  EXPECT_GE(done, 3);
}

// Wycheproof through the front end: valid cases give the file's secret; invalid ones fail at the
// key, the peer or the derivation; acceptable ones (low-order and twist points) may fail, and
// give the file's secret when they do not.
TEST_F(PkeyDerive, WycheproofThroughTheFrontEnd) {
  struct File {
    const char* name;
    const char* type;  // "X25519", "X448", or "EC" with the file's curve
  };
  constexpr File kFiles[] = {
      {"x25519_test.json", "X25519"},
      {"x448_test.json", "X448"},
      {"ecdh_secp224r1_ecpoint_test.json", "EC"},
      {"ecdh_secp256r1_ecpoint_test.json", "EC"},
      {"ecdh_secp384r1_ecpoint_test.json", "EC"},
      {"ecdh_secp521r1_ecpoint_test.json", "EC"},
  };
  if (tsrl::test::vectors_dir().empty()) GTEST_SKIP() << "no vector directory";
  // Either half may be left out by passing null. The private scalar goes in as a number, and the
  // point as raw bytes, so a malformed encoding reaches the import unchanged.
  auto ec_key = [&](const std::string& curve, const std::string* priv_hex, const Bytes* pub) {
    TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
    BIGNUM* priv = nullptr;
    EVP_PKEY* pk = nullptr;
    bool ok = bld != nullptr && TSRL_PARAM_BLD_push_utf8_string(bld, "group", curve.c_str(), 0);
    if (ok && priv_hex != nullptr)
      ok = BN_hex2bn(&priv, priv_hex->c_str()) != 0 && TSRL_PARAM_BLD_push_BN(bld, "priv", priv);
    if (ok && pub != nullptr)
      ok = TSRL_PARAM_BLD_push_octet_string(bld, "pub", pub->data(), pub->size());
    // Null once any push has failed, which skips the import but still runs the frees below.
    TSRL_PARAM* params = ok ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
    if (params != nullptr) {
      EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr);
      // The selection follows the half supplied: a key pair when there is a scalar, otherwise the
      // public key alone.
      if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
          EVP_PKEY_fromdata(pctx, &pk, priv_hex != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                            params) != 1)
        pk = nullptr;
      EVP_PKEY_CTX_free(pctx);
    }
    TSRL_PARAM_free(params);
    BN_free(priv);
    TSRL_PARAM_BLD_free(bld);
    return pk;
  };
  for (const File& f : kFiles) {
    auto doc = load(std::string("wycheproof/") + f.name);
    // The directory is known to exist by now, so a file that cannot be loaded is a failure and not
    // a reason to skip.
    ASSERT_TRUE(doc) << f.name;
    int valid = 0;
    for (const auto& group : doc->find("testGroups")->array()) {
      // The files name P-256 by its SEC 2 name; the group table knows it as prime256v1.
      const std::string curve =
          group.str("curve") == "secp256r1" ? "prime256v1" : group.str("curve");
      for (const auto& t : group.find("tests")->array()) {
        SCOPED_TRACE(std::string(f.name) + " #" + std::to_string(t.integer("tcId")));
        const std::string result = t.str("result");
        Bytes priv = from_hex(t.str("private")), pub = from_hex(t.str("public"));
        // The hex text is kept beside the decoded bytes because the EC import parses it as a
        // number, while X25519 and X448 take the bytes.
        const std::string priv_hex = t.str("private");
        EVP_PKEY* own = nullptr;
        EVP_PKEY* peer = nullptr;
        if (std::string(f.type) == "EC") {
          own = ec_key(curve, &priv_hex, nullptr);
          peer = ec_key(curve, nullptr, &pub);
        } else {
          TSRL_PARAM pp[] = {TSRL_PARAM_construct_octet_string("priv", priv.data(), priv.size()),
                             TSRL_PARAM_construct_end()};
          TSRL_PARAM pq[] = {TSRL_PARAM_construct_octet_string("pub", pub.data(), pub.size()),
                             TSRL_PARAM_construct_end()};
          own = fromdata(f.type, pp);
          EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, f.type, nullptr);
          // The peer has only a public half, so it is imported with the public-key selection
          // instead of through fromdata. It stays null if the context or its init fails.
          if (pctx != nullptr && EVP_PKEY_fromdata_init(pctx) == 1 &&
              EVP_PKEY_fromdata(pctx, &peer, EVP_PKEY_PUBLIC_KEY, pq) != 1)
            peer = nullptr;
          EVP_PKEY_CTX_free(pctx);
        }
        // An empty secret stands for a refusal at any stage: own key, peer or derivation. An
        // invalid case whose point is rejected at import therefore passes without a derivation
        // being tried.
        const Bytes secret = own != nullptr && peer != nullptr ? derive(own, peer) : Bytes{};
        if (result == "valid") {
          // For a valid case both imports must succeed; checking them first separates a refused
          // key from a wrong secret.
          ASSERT_NE(own, nullptr);
          ASSERT_NE(peer, nullptr);
          EXPECT_EQ(to_hex(secret), t.str("shared"));
          ++valid;
        } else if (result == "invalid") {
          EXPECT_TRUE(secret.empty()) << to_hex(secret);
        } else if (!secret.empty()) {
          EXPECT_EQ(to_hex(secret), t.str("shared"));
        }
        EVP_PKEY_free(own);
        EVP_PKEY_free(peer);
        // Refused cases are expected here, so their errors are dropped before the next case
        // starts.
        ERR_clear_error();
      }
    }
    // Counted per file: without a valid case, a file in which every key was refused could pass.
    EXPECT_GT(valid, 0) << f.name;
  }
}

}  // namespace
