// DSA and ECDSA through the provider's signature operations against published values:
// Wycheproof's DER files by digest-verify and by the fixed-digest verify-message, and RFC 6979
// appendix A.2's deterministic signatures through the "nonce-type" parameter, on a ready digest
// and by sign-message.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "prov_dsa_ecdsa_sig/sig_fixture.h"
#include "support/json.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"

namespace tsrl::test::dsasig {
namespace {

class SigVectors : public LibCtxTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
};

// The fixed-digest algorithm for a digest, or empty for the digests that have none.
std::string sigalg_of(const char* family, const std::string& md) {
  if (md == "SHA2-512/224" || md == "SHA2-512/256") return "";
  return std::string(family) + "-" + md;
}

// Counts of one vector run.
struct Tally {
  int valid = 0;
  int invalid = 0;
};

// One Wycheproof test through digest-verify and, where the digest has one and both_forms is
// set, the fixed-digest algorithm's verify-message.
void check_case(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* family, const std::string& md,
                const json::Value& t, bool both_forms, Tally* tally) {
  const Bytes msg = from_hex(t.str("msg"));
  const Bytes sig = from_hex(t.str("sig"));
  const std::string result = t.str("result");
  const int got = digest_verify(libctx, pk, md.c_str(), msg, sig);
  const std::string alg = sigalg_of(family, md);
  const int got_msg = alg.empty() || !both_forms ? got : message_verify(libctx, pk, alg, msg, sig);
  ERR_clear_error();
  if (result == "valid") {
    EXPECT_EQ(got, 1);
    EXPECT_EQ(got_msg, 1);
    ++tally->valid;
  } else if (result == "invalid") {
    EXPECT_TRUE(got == 0 || got == -1) << got << " " << t.str("comment");
    EXPECT_TRUE(got_msg == 0 || got_msg == -1) << got_msg << " " << t.str("comment");
    ++tally->invalid;
  }
}

// Every DER ecdsa_* file over a SHA digest (the SHAKE files use digests ECDSA signatures here do
// not take; the bitcoin file's policy also refuses a high s).
TEST_F(SigVectors, WycheproofEcdsa) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/wycheproof"))
    files.insert(e.path().filename().string());
  Tally tally;
  int done = 0;
  for (const std::string& f : files) {
    if (f.rfind("ecdsa_", 0) != 0 || f.find("_test.json") == std::string::npos ||
        f.find("_p1363_") != std::string::npos || f.find("bitcoin") != std::string::npos ||
        f.find("shake") != std::string::npos || f.find("webcrypto") != std::string::npos)
      continue;
    std::string error;
    auto doc = json::parse_file(dir + "/wycheproof/" + f, &error);
    ASSERT_TRUE(doc) << f << ": " << error;
    for (const json::Value& group : doc->find("testGroups")->array()) {
      const json::Value* pub = group.find("publicKey");
      Pkey pk = ec_key(ctx_, pub->str("curve"), from_hex(pub->str("uncompressed")));
      ASSERT_TRUE(pk) << f << " " << pub->str("curve");
      const std::string md = md_of(group.str("sha"));
      for (const json::Value& t : group.find("tests")->array()) {
        SCOPED_TRACE(f + " tcId " + std::to_string(t.integer("tcId")));
        // The message form on the valid cases and on the encoding cases at the head of each
        // file; the rest exercise the curve arithmetic, which both forms share.
        const bool both = t.str("result") == "valid" || t.integer("tcId") <= 150;
        check_case(ctx_, pk.get(), "ECDSA", md, t, both, &tally);
      }
    }
    ++done;
  }
  EXPECT_GE(done, 30);
  EXPECT_GT(tally.valid, 500);
  EXPECT_GT(tally.invalid, 5000);
}

TEST_F(SigVectors, WycheproofDsa) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  Tally tally;
  for (const char* f : {"dsa_2048_224_sha224_test.json", "dsa_2048_224_sha256_test.json",
                        "dsa_2048_256_sha256_test.json", "dsa_3072_256_sha256_test.json"}) {
    std::string error;
    auto doc = json::parse_file(dir + "/wycheproof/" + f, &error);
    ASSERT_TRUE(doc) << f << ": " << error;
    for (const json::Value& group : doc->find("testGroups")->array()) {
      const json::Value* pub = group.find("publicKey");
      Pkey pk = dsa_key(ctx_, pub->str("p"), pub->str("q"), pub->str("g"), pub->str("y"));
      ASSERT_TRUE(pk) << f;
      const std::string md = md_of(group.str("sha"));
      for (const json::Value& t : group.find("tests")->array()) {
        SCOPED_TRACE(std::string(f) + " tcId " + std::to_string(t.integer("tcId")));
        check_case(ctx_, pk.get(), "DSA", md, t, true, &tally);
      }
    }
  }
  EXPECT_GT(tally.valid, 50);
  EXPECT_GT(tally.invalid, 300);
}

std::string bn_hex(const BIGNUM* a) {
  char* h = BN_bn2hex(a);
  std::string s = h != nullptr ? h : "";
  CRYPTO_free(h, __FILE__, __LINE__);
  return s;
}
std::string norm_hex(const std::string& hex) {
  BIGNUM* n = nullptr;
  if (BN_hex2bn(&n, hex.c_str()) == 0) return "<bad>";
  std::string s = bn_hex(n);
  BN_free(n);
  return s;
}

// r and s of a DER signature of either family, as normalised hex; empty when it does not parse.
std::pair<std::string, std::string> r_s_of(bool dsa, const Bytes& der) {
  const unsigned char* p = der.data();
  const BIGNUM *r = nullptr, *s = nullptr;
  std::pair<std::string, std::string> out;
  if (dsa) {
    DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) return out;
    DSA_SIG_get0(sig, &r, &s);
    out = {bn_hex(r), bn_hex(s)};
    DSA_SIG_free(sig);
  } else {
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) return out;
    ECDSA_SIG_get0(sig, &r, &s);
    out = {bn_hex(r), bn_hex(s)};
    ECDSA_SIG_free(sig);
  }
  return out;
}

// The RFC 6979 key of a vector: the DSA domain and values, or the curve point padded to the
// field's length.
Pkey rfc6979_key(TSRL_LIB_CTX* libctx, const json::Value& v) {
  if (v.str("algorithm") == "DSA")
    return dsa_key(libctx, v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
  const std::string curve = v.str("curve_name");
  EC_GROUP* g = EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve.c_str()));
  if (g == nullptr) return Pkey();
  const size_t field = (static_cast<size_t>(EC_GROUP_get_degree(g)) + 7) / 8;
  EC_GROUP_free(g);
  auto pad = [field](std::string h) {
    while (h.size() < 2 * field) h.insert(0, "0");
    return h;
  };
  return ec_key(libctx, curve, from_hex("04" + pad(v.str("Ux")) + pad(v.str("Uy"))), v.str("x"));
}

// Each published signature, exactly, from EVP_PKEY_sign on the digest with "digest" and
// "nonce-type" 1; for the message "sample" also from the fixed-digest sign-message, and it
// verifies by digest-verify.
TEST_F(SigVectors, Rfc6979DeterministicSignatures) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &error);
  ASSERT_TRUE(doc) << error;
  int dsa_done = 0, ecdsa_done = 0;
  for (const json::Value& v : doc->find("vectors")->array()) {
    const bool dsa = v.str("algorithm") == "DSA";
    const char* family = dsa ? "DSA" : "ECDSA";
    Pkey pk = rfc6979_key(ctx_, v);
    ASSERT_TRUE(pk) << v.str("section");
    for (const json::Value& s : v.find("signatures")->array()) {
      const std::string id = v.str("section") + " " + s.str("hash") + " " + s.str("message");
      SCOPED_TRACE(id);
      const std::string md = md_of(s.str("hash"));
      const Bytes msg = bytes_of(s.str("message"));
      const Bytes dg = md_digest(ctx_, md, msg);
      ASSERT_FALSE(dg.empty());
      unsigned int nonce_type = 1;
      TSRL_PARAM params[] = {
          TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(md.c_str()), 0),
          TSRL_PARAM_construct_uint("nonce-type", &nonce_type), TSRL_PARAM_construct_end()};
      Pctx c(EVP_PKEY_CTX_new_from_pkey(ctx_, pk.get(), nullptr));
      ASSERT_TRUE(c);
      ASSERT_EQ(EVP_PKEY_sign_init_ex(c.get(), params), 1);
      size_t len = 0;
      ASSERT_EQ(EVP_PKEY_sign(c.get(), nullptr, &len, dg.data(), dg.size()), 1);
      Bytes sig(len);
      ASSERT_EQ(EVP_PKEY_sign(c.get(), sig.data(), &len, dg.data(), dg.size()), 1)
          << ERR_error_string(ERR_peek_error(), nullptr);
      sig.resize(len);
      const auto rs = r_s_of(dsa, sig);
      EXPECT_EQ(rs.first, norm_hex(s.str("r")));
      EXPECT_EQ(rs.second, norm_hex(s.str("s")));
      if (s.str("message") != "sample") {
        (dsa ? dsa_done : ecdsa_done)++;
        continue;
      }
      EXPECT_EQ(digest_verify(ctx_, pk.get(), md.c_str(), msg, sig), 1);
      TSRL_PARAM nonce_only[] = {TSRL_PARAM_construct_uint("nonce-type", &nonce_type),
                                 TSRL_PARAM_construct_end()};
      EXPECT_EQ(
          to_hex(message_sign(ctx_, pk.get(), std::string(family) + "-" + md, msg, nonce_only)),
          to_hex(sig));
      (dsa ? dsa_done : ecdsa_done)++;
    }
  }
  EXPECT_EQ(dsa_done, 20);
  EXPECT_EQ(ecdsa_done, 150);
}

}  // namespace
}  // namespace tsrl::test::dsasig
