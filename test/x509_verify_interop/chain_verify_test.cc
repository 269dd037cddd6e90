// Chain building and verification over chains made by GnuTLS's certtool from the templates
// beside this file (RSA, ECDSA P-256 and P-384, Ed25519): one and two intermediates, missing
// issuers, partial chains, depth limits, times, a wrong signature at each depth, path lengths,
// a non-CA issuer, trusted-first and alternative chains over a cross-signed intermediate,
// rejected anchors, anchors that may not issue and a cycle of CAs. Each case gives the code
// and depth the verification must report, and where certtool can say, its verdict must agree.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z, inside every validity but two

struct KeyType {
  const char* label;
  std::vector<std::string> args;
};

const KeyType kKeyTypes[] = {
    {"rsa", {"--key-type", "rsa", "--bits", "2048"}},
    {"p256", {"--key-type", "ecdsa", "--curve", "secp256r1"}},
    {"p384", {"--key-type", "ecdsa", "--curve", "secp384r1"}},
    {"ed25519", {"--key-type", "ed25519"}},
};

std::string templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509_verify_interop/templates/";
}

// The PEM files of one key type's chains, made once per test program.
class Chains {
 public:
  explicit Chains(const KeyType& kt) : kt_(kt) {
    tool_ = find_tool("certtool");
    if (tool_.empty()) return;
    ok_ = self_signed("root") && self_signed("root2") && issue("int1", "root") &&
          issue("int2", "int1") && issue("int3", "int2") && issue("noca", "root") &&
          issue("leaf", "int2", "leaf2") && issue("leaf", "int1", "leaf1") &&
          issue("leaf", "int3", "leaf3") && issue("leaf", "noca", "leafn") &&
          issue("expired", "int1") && issue("future", "int1") &&
          // int1 again, same key and name, certified by the second root.
          issue("int1", "root2", "int1x", "int1") &&
          // A root of the same name as the first but another key.
          self_signed("root", "rootfake") &&
          // Two CAs that certify each other, and a leaf below one of them.
          self_signed("cycle_b", "cycb0") && issue("cycle_a", "cycb0", "cyca") &&
          issue("cycle_b", "cyca", "cycb", "cycb0") && issue("leaf", "cyca", "leafc") &&
          // Anchors that may not issue: no CA, and a CA without certificate signing.
          self_signed("root_noca") && issue("leaf", "root_noca", "leafanc") &&
          self_signed("root_nocertsign") && issue("leaf", "root_nocertsign", "leafaks");
  }
  bool ok() const { return ok_; }
  const std::string& tool() const { return tool_; }
  std::string pem(const std::string& name) const { return dir_.path() + "/" + name + ".pem"; }
  const TempDir& dir() const { return dir_; }

 private:
  bool run(std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    const ToolResult r = run_tool(args);
    if (r.status != 0) ADD_FAILURE() << "certtool failed: " << args[1] << " " << r.out;
    return r.status == 0;
  }
  bool key(const std::string& name) {
    if (keys_made_[name]) return true;
    std::vector<std::string> args = {"--generate-privkey", "--outfile", file(name, "key")};
    args.insert(args.end(), kt_.args.begin(), kt_.args.end());
    return keys_made_[name] = run(args);
  }
  std::string file(const std::string& name, const char* ext) const {
    return dir_.path() + "/" + name + "." + ext;
  }
  bool self_signed(const std::string& tmpl, const std::string& name = {}) {
    const std::string n = name.empty() ? tmpl : name;
    return key(n) && run({"--generate-self-signed", "--load-privkey", file(n, "key"), "--template",
                          templates() + tmpl + ".tmpl", "--outfile", file(n, "pem")});
  }
  bool issue(const std::string& tmpl, const std::string& ca, const std::string& name = {},
             const std::string& keyname = {}) {
    const std::string n = name.empty() ? tmpl : name;
    const std::string k = keyname.empty() ? n : keyname;
    return key(k) &&
           run({"--generate-certificate", "--load-privkey", file(k, "key"), "--load-ca-certificate",
                file(ca, "pem"), "--load-ca-privkey", file(ca, "key"), "--template",
                templates() + tmpl + ".tmpl", "--outfile", file(n, "pem")});
  }

  const KeyType& kt_;
  std::string tool_;
  TempDir dir_;
  std::map<std::string, bool> keys_made_;
  bool ok_ = false;
};

Chains& chains(size_t i) {
  // The test program's own, built once per key type and removed at its exit.
  static std::map<size_t, std::unique_ptr<Chains>> made;
  if (made[i] == nullptr) made[i] = std::make_unique<Chains>(kKeyTypes[i]);
  return *made[i];
}

struct Outcome {
  int ret;
  int error;
  int depth;
  int chain_len;
};

// A certificate's DER with the last byte of its signature changed.
X509* with_bad_signature(X509* x) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(x, &der);
  if (len <= 0) return nullptr;
  der[len - 1] ^= 0x01;
  const unsigned char* p = der;
  X509* bad = d2i_X509(nullptr, &p, len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return bad;
}

class ChainVerifyTest : public OpenerTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    c_ = &chains(GetParam());
    if (c_->tool().empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    ASSERT_TRUE(c_->ok());
  }
  void TearDown() override {
    for (auto& [name, x] : loaded_) X509_free(x);
    for (X509* x : extra_) X509_free(x);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  X509* cert(const std::string& name) {
    X509*& x = loaded_[name];
    if (x == nullptr) {
      BIO* b = BIO_new_file(c_->pem(name).c_str(), "r");
      x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
  X509* keep(X509* x) {
    extra_.push_back(x);
    return x;
  }
  Outcome verify(X509* target, const std::vector<X509*>& untrusted,
                 const std::vector<X509*>& trusted, unsigned long set_flags = 0,
                 unsigned long clear_flags = 0, int depth = -2) {
    X509_STORE* store = X509_STORE_new();
    for (X509* t : trusted) EXPECT_EQ(X509_STORE_add_cert(store, t), 1);
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* u : untrusted) TESSREL_sk_push(sk, u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, target, sk), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    X509_STORE_CTX_set_flags(ctx, set_flags);
    X509_VERIFY_PARAM_clear_flags(X509_STORE_CTX_get0_param(ctx), clear_flags);
    if (depth != -2) X509_STORE_CTX_set_depth(ctx, depth);
    Outcome o{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx),
              X509_STORE_CTX_get_error_depth(ctx), TESSREL_sk_num(X509_STORE_CTX_get0_chain(ctx))};
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(sk);
    X509_STORE_free(store);
    ERR_clear_error();
    return o;
  }
  // certtool's verdict on the same chain against the same anchors, at the current time.
  bool certtool_verifies(X509* target, const std::vector<X509*>& untrusted,
                         const std::vector<X509*>& trusted) {
    static int n = 0;  // file names of this test program
    auto pem_of = [](const std::vector<X509*>& xs) {
      std::string out;
      for (X509* x : xs) {
        BIO* b = BIO_new(BIO_s_mem());
        EXPECT_EQ(PEM_write_bio_X509(b, x), 1);
        char* data = nullptr;
        const long len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
        out.append(data, static_cast<size_t>(len));
        BIO_free(b);
      }
      return out;
    };
    std::vector<X509*> chain = {target};
    chain.insert(chain.end(), untrusted.begin(), untrusted.end());
    const std::string id = std::to_string(++n);
    const std::string in = c_->dir().write("chain" + id + ".pem", pem_of(chain));
    const std::string ca = c_->dir().write("ca" + id + ".pem", pem_of(trusted));
    const ToolResult r =
        run_tool({c_->tool(), "--verify", "--load-ca-certificate", ca, "--infile", in});
    return r.status == 0;
  }
  void expect(const Outcome& o, int ret, int error, int depth) {
    EXPECT_EQ(o.ret, ret);
    EXPECT_EQ(o.error, error) << X509_verify_cert_error_string(o.error);
    if (error != X509_V_OK) {
      EXPECT_EQ(o.depth, depth);
    }
  }
  Chains* c_ = nullptr;
  std::map<std::string, X509*> loaded_;
  std::vector<X509*> extra_;
};

TEST_P(ChainVerifyTest, CompleteAndIncompleteChains) {
  X509* root = cert("root");
  X509* int1 = cert("int1");
  X509* int2 = cert("int2");
  X509* leaf1 = cert("leaf1");
  X509* leaf2 = cert("leaf2");
  struct Case {
    const char* what;
    X509* target;
    std::vector<X509*> untrusted, trusted;
    int ret, error, depth, len;
  };
  const Case cases[] = {
      {"two intermediates", leaf2, {int2, int1}, {root}, 1, X509_V_OK, 0, 4},
      {"offered in any order", leaf2, {int1, int2}, {root}, 1, X509_V_OK, 0, 4},
      {"one intermediate", leaf1, {int1}, {root}, 1, X509_V_OK, 0, 3},
      {"missing intermediate",
       leaf2,
       {int2},
       {root},
       0,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       1,
       2},
      {"no anchor", leaf2, {int2, int1}, {}, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 2, 3},
      {"untrusted root",
       leaf2,
       {int2, int1, root},
       {},
       0,
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
       3,
       4},
      {"self-signed target", root, {}, {}, 0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, 1},
      {"trusted target", root, {}, {root}, 1, X509_V_OK, 0, 1},
      {"leaf alone", leaf1, {}, {root}, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 1},
      {"expired", cert("expired"), {int1}, {root}, 0, X509_V_ERR_CERT_HAS_EXPIRED, 0, 3},
      {"not yet valid", cert("future"), {int1}, {root}, 0, X509_V_ERR_CERT_NOT_YET_VALID, 0, 3},
      {"path length",
       cert("leaf3"),
       {cert("int3"), int2, int1},
       {root},
       0,
       X509_V_ERR_PATH_LENGTH_EXCEEDED,
       2,
       5},
      {"issuer is no CA", cert("leafn"), {cert("noca")}, {root}, 0, X509_V_ERR_INVALID_CA, 1, 3},
      {"cycle of CAs",
       cert("leafc"),
       {cert("cyca"), cert("cycb")},
       {},
       0,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       2,
       3},
      {"same-named fake root",
       cert("rootfake"),
       {},
       {root},
       0,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = verify(c.target, c.untrusted, c.trusted);
    expect(o, c.ret, c.error, c.depth);
    EXPECT_EQ(o.chain_len, c.len);
    // certtool verifies at the current time, which is inside the same validity periods.
    if (c.trusted.empty()) continue;  // certtool needs at least one anchor
    EXPECT_EQ(certtool_verifies(c.target, c.untrusted, c.trusted), c.ret == 1);
  }
}

TEST_P(ChainVerifyTest, WrongSignatureAtEachDepth) {
  X509* root = cert("root");
  X509* int1 = cert("int1");
  X509* int2 = cert("int2");
  X509* leaf2 = cert("leaf2");
  X509* bad_leaf = keep(with_bad_signature(leaf2));
  X509* bad_int2 = keep(with_bad_signature(int2));
  X509* bad_int1 = keep(with_bad_signature(int1));
  X509* bad_root = keep(with_bad_signature(root));
  ASSERT_TRUE(bad_leaf && bad_int2 && bad_int1 && bad_root);
  struct Case {
    X509 *target, *i2, *i1, *anchor;
    int depth;
  };
  const Case cases[] = {{bad_leaf, int2, int1, root, 0},
                        {leaf2, bad_int2, int1, root, 1},
                        {leaf2, int2, bad_int1, root, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    expect(verify(c.target, {c.i2, c.i1}, {c.anchor}), 0, X509_V_ERR_CERT_SIGNATURE_FAILURE,
           c.depth);
    EXPECT_FALSE(certtool_verifies(c.target, {c.i2, c.i1}, {c.anchor}));
  }
  // An anchor's own signature is not checked, unless asked for.
  expect(verify(leaf2, {int2, int1}, {bad_root}), 1, X509_V_OK, 0);
  EXPECT_TRUE(certtool_verifies(leaf2, {int2, int1}, {bad_root}));
  expect(verify(leaf2, {int2, int1}, {bad_root}, X509_V_FLAG_CHECK_SS_SIGNATURE), 0,
         X509_V_ERR_CERT_SIGNATURE_FAILURE, 3);
}

TEST_P(ChainVerifyTest, PartialChainsAndDepth) {
  X509* root = cert("root");
  X509* int1 = cert("int1");
  X509* int2 = cert("int2");
  X509* leaf2 = cert("leaf2");
  // An intermediate in the store ends a chain only with X509_V_FLAG_PARTIAL_CHAIN; certtool
  // accepts any anchor it is given, so it agrees with the flag set only.
  expect(verify(leaf2, {int2}, {int1}), 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 2);
  const Outcome partial = verify(leaf2, {int2}, {int1}, X509_V_FLAG_PARTIAL_CHAIN);
  expect(partial, 1, X509_V_OK, 0);
  EXPECT_EQ(partial.chain_len, 3);
  EXPECT_TRUE(certtool_verifies(leaf2, {int2}, {int1}));
  // A leaf that is itself in the store, with the flag.
  const Outcome self = verify(leaf2, {}, {leaf2}, X509_V_FLAG_PARTIAL_CHAIN);
  expect(self, 1, X509_V_OK, 0);
  EXPECT_EQ(self.chain_len, 1);

  // The depth counts the certificates between the target and the anchor.
  expect(verify(leaf2, {int2, int1}, {root}, 0, 0, 2), 1, X509_V_OK, 0);
  expect(verify(leaf2, {int2, int1}, {root}, 0, 0, 1), 0, X509_V_ERR_CERT_CHAIN_TOO_LONG, 2);
  expect(verify(leaf2, {int2, int1}, {root}, 0, 0, 0), 0, X509_V_ERR_CERT_CHAIN_TOO_LONG, 1);
}

TEST_P(ChainVerifyTest, TrustedFirstAndAlternativeChains) {
  X509* root = cert("root");
  X509* int1 = cert("int1");
  X509* int1x = cert("int1x");
  X509* leaf1 = cert("leaf1");
  // The offered int1x leads to a root the store does not hold; the store's own int1 does.
  const Outcome first = verify(leaf1, {int1x}, {root, int1});
  expect(first, 1, X509_V_OK, 0);
  EXPECT_EQ(first.chain_len, 3);
  const Outcome alt = verify(leaf1, {int1x}, {root, int1}, 0, X509_V_FLAG_TRUSTED_FIRST);
  expect(alt, 1, X509_V_OK, 0);
  EXPECT_EQ(alt.chain_len, 3);
  expect(verify(leaf1, {int1x}, {root, int1}, X509_V_FLAG_NO_ALT_CHAINS, X509_V_FLAG_TRUSTED_FIRST),
         0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 1);
  // With the second root trusted the cross-signed route is the chain.
  const Outcome cross = verify(leaf1, {int1x}, {cert("root2")});
  expect(cross, 1, X509_V_OK, 0);
  EXPECT_TRUE(certtool_verifies(leaf1, {int1x}, {cert("root2")}));
}

// The verification codes reported along the way, with every one let through.
std::vector<int>* g_seen = nullptr;
int record_and_go_on(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0 && g_seen != nullptr) g_seen->push_back(X509_STORE_CTX_get_error(ctx));
  return 1;
}

// A trust anchor is held to the same rules as any issuer: one that says it is no CA, or whose
// key usage leaves out certificate signing, issues nothing.
TEST_P(ChainVerifyTest, AnchorThatMayNotIssue) {
  struct Case {
    const char *leaf, *anchor;
    std::vector<int> codes;  // every code reported, in order
  };
  const Case cases[] = {
      {"leafanc", "root_noca", {X509_V_ERR_INVALID_CA, X509_V_ERR_KEYUSAGE_NO_CERTSIGN}},
      {"leafaks", "root_nocertsign", {X509_V_ERR_INVALID_CA, X509_V_ERR_KEYUSAGE_NO_CERTSIGN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    X509* anchor = cert(c.anchor);
    X509* leaf = cert(c.leaf);
    const Outcome o = verify(leaf, {}, {anchor});
    expect(o, 0, c.codes.front(), 1);
    EXPECT_EQ(o.chain_len, 2);
    EXPECT_FALSE(certtool_verifies(leaf, {}, {anchor}));

    // Let through, each check still speaks.
    X509_STORE* store = X509_STORE_new();
    ASSERT_EQ(X509_STORE_add_cert(store, anchor), 1);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf, nullptr), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    X509_STORE_CTX_set_verify_cb(ctx, record_and_go_on);
    std::vector<int> seen;
    g_seen = &seen;
    EXPECT_EQ(X509_verify_cert(ctx), 1);
    g_seen = nullptr;
    EXPECT_EQ(seen, c.codes);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    ERR_clear_error();
  }
}

TEST_P(ChainVerifyTest, RejectedAnchor) {
  X509* root = keep(X509_dup(cert("root")));
  ASN1_OBJECT* any = OBJ_txt2obj("anyExtendedKeyUsage", 0);
  ASSERT_EQ(X509_add1_reject_object(root, any), 1);
  ASN1_OBJECT_free(any);
  expect(verify(cert("leaf2"), {cert("int2"), cert("int1")}, {root}), 0, X509_V_ERR_CERT_REJECTED,
         3);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, ChainVerifyTest,
                         ::testing::Range<size_t>(0, std::size(kKeyTypes)),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return std::string(kKeyTypes[i.param].label);
                         });

}  // namespace
}  // namespace tsrl::test
