// EdDSA through the signature calls of the public-key API: the RFC 8032 section 7 values of all
// five instances (with their context strings) by every route that reaches them (one-shot
// digest-sign, message init, plain init over a pre-hash, "instance" chosen by parameter),
// Wycheproof's Ed25519 and Ed448 files, the refusals of the instance and context-string rules,
// and the AlgorithmIdentifier.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/evp_pkey.h"
#include "internal/prov_eddsa_sig.h"
#include "internal/provider_ctx.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// How a signature is reached.
enum class Route {
  kDigest,   // EVP_DigestSign / EVP_DigestVerify one-shot on the key's own algorithm
  kMessage,  // sign-message / verify-message init of the named algorithm, then sign / verify
  kPlain,    // sign / verify init of the named algorithm, the input being a 64-byte pre-hash
};

struct Op {
  Route route;
  const char* alg;       // the signature algorithm (kMessage, kPlain)
  const char* instance;  // an "instance" parameter, or null
};

template <typename F>
F* table_fn(const TSRL_DISPATCH* t, int id) {
  for (const TSRL_DISPATCH* d = t; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F*>(d->function);
  return nullptr;
}

int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  return e == 0 ? 0 : ERR_GET_REASON(e);
}

class EddsaSig : public tsrl::test::LibCtxTest {
 protected:
  // A key of type ED25519 or ED448 from its private (and so public) or public bytes.
  Pkey key(const char* type, const Bytes& bytes, bool priv) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    if (c == nullptr) return Pkey();
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_octet_string(priv ? "priv" : "pub",
                                          const_cast<unsigned char*>(bytes.data()), bytes.size()),
        TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    if (EVP_PKEY_fromdata_init(c) == 1)
      (void)EVP_PKEY_fromdata(c, &pk, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(c);
    return Pkey(pk);
  }

  // The parameters of an operation: the instance and a context string when given.
  static std::vector<TSRL_PARAM> params_of(const Op& op, const Bytes* context) {
    std::vector<TSRL_PARAM> ps;
    if (op.instance != nullptr)
      ps.push_back(TSRL_PARAM_construct_utf8_string("instance", const_cast<char*>(op.instance), 0));
    if (context != nullptr)
      ps.push_back(TSRL_PARAM_construct_octet_string(
          "context-string", const_cast<unsigned char*>(context->data()), context->size()));
    ps.push_back(TSRL_PARAM_construct_end());
    return ps;
  }

  // Signs in by the route; nothing when any step fails.
  std::optional<Bytes> sign(EVP_PKEY* pk, const Op& op, const Bytes& in,
                            const Bytes* context = nullptr) {
    std::vector<TSRL_PARAM> ps = params_of(op, context);
    Bytes sig(114);
    size_t len = sig.size();
    int ok = 0;
    if (op.route == Route::kDigest) {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      ok = EVP_DigestSignInit_ex(md, nullptr, nullptr, ctx_, nullptr, pk, ps.data()) == 1 &&
           EVP_DigestSign(md, sig.data(), &len, in.data(), in.size()) == 1;
      EVP_MD_CTX_free(md);
    } else {
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
      EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, op.alg, nullptr);
      ok = c != nullptr && s != nullptr &&
           (op.route == Route::kMessage ? EVP_PKEY_sign_message_init(c, s, ps.data())
                                        : EVP_PKEY_sign_init_ex2(c, s, ps.data())) == 1 &&
           EVP_PKEY_sign(c, sig.data(), &len, in.data(), in.size()) == 1;
      EVP_SIGNATURE_free(s);
      EVP_PKEY_CTX_free(c);
    }
    if (!ok) return std::nullopt;
    sig.resize(len);
    return sig;
  }

  int verify(EVP_PKEY* pk, const Op& op, const Bytes& in, const Bytes& sig,
             const Bytes* context = nullptr) {
    std::vector<TSRL_PARAM> ps = params_of(op, context);
    int ret = -100;
    if (op.route == Route::kDigest) {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      if (EVP_DigestVerifyInit_ex(md, nullptr, nullptr, ctx_, nullptr, pk, ps.data()) == 1)
        ret = EVP_DigestVerify(md, sig.data(), sig.size(), in.data(), in.size());
      EVP_MD_CTX_free(md);
    } else {
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
      EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, op.alg, nullptr);
      if (c != nullptr && s != nullptr &&
          (op.route == Route::kMessage ? EVP_PKEY_verify_message_init(c, s, ps.data())
                                       : EVP_PKEY_verify_init_ex2(c, s, ps.data())) == 1)
        ret = EVP_PKEY_verify(c, sig.data(), sig.size(), in.data(), in.size());
      EVP_SIGNATURE_free(s);
      EVP_PKEY_CTX_free(c);
    }
    return ret;
  }

  // The pre-hash of RFC 8032: SHA-512 (Ed25519ph) or 64 bytes of SHAKE256 (Ed448ph).
  Bytes prehash(bool ed448, const Bytes& msg) {
    Bytes out(64);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD* h = EVP_MD_fetch(ctx_, ed448 ? "SHAKE256" : "SHA512", nullptr);
    EXPECT_TRUE(h != nullptr && EVP_DigestInit_ex2(md, h, nullptr) == 1 &&
                EVP_DigestUpdate(md, msg.data(), msg.size()) == 1 &&
                (ed448 ? EVP_DigestFinalXOF(md, out.data(), 64)
                       : EVP_DigestFinal_ex(md, out.data(), nullptr)) == 1);
    EVP_MD_free(h);
    EVP_MD_CTX_free(md);
    return out;
  }

  static std::optional<json::Value> load(const std::string& file) {
    const std::string dir = tsrl::test::vectors_dir();
    if (dir.empty()) return std::nullopt;
    std::string error;
    auto v = json::parse_file(dir + "/" + file, &error);
    EXPECT_TRUE(v.has_value()) << error;
    return v;
  }

  Pkey ed25519_key() { return key("ED25519", from_hex(kRfcTest1Priv), true); }
  static constexpr const char* kRfcTest1Priv =
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
};

// Every RFC 8032 section 7 value by every route to its instance: the signature is the RFC's,
// it verifies the same way, and one flipped bit or a changed message is refused.
TEST_F(EddsaSig, Rfc8032SectionSevenByEveryRoute) {
  auto doc = load("standards/rfc8032.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  struct Routes {
    const char* algorithm;
    bool ed448;
    bool prehash;
    std::vector<Op> ops;
  };
  const Routes routes[] = {
      {"Ed25519",
       false,
       false,
       {{Route::kDigest, nullptr, nullptr},
        {Route::kMessage, "ED25519", nullptr},
        {Route::kDigest, nullptr, "Ed25519"}}},
      {"Ed25519ctx",
       false,
       false,
       {{Route::kMessage, "ED25519ctx", nullptr},
        {Route::kDigest, nullptr, "Ed25519ctx"},
        {Route::kMessage, "ED25519", nullptr}}},  // a plain Ed25519 message: must differ
      {"Ed25519ph",
       false,
       true,
       {{Route::kMessage, "ED25519ph", nullptr},
        {Route::kPlain, "ED25519ph", nullptr},
        {Route::kPlain, "ED25519", "ed25519PH"},
        {Route::kDigest, nullptr, "Ed25519ph"}}},
      {"Ed448",
       true,
       false,
       {{Route::kDigest, nullptr, nullptr},
        {Route::kMessage, "ED448", nullptr},
        {Route::kDigest, nullptr, "Ed448"}}},
      {"Ed448ph",
       true,
       true,
       {{Route::kMessage, "ED448ph", nullptr},
        {Route::kPlain, "ED448ph", nullptr},
        {Route::kPlain, "ED448", "Ed448ph"},
        {Route::kDigest, nullptr, "Ed448ph"}}},
  };
  int n = 0;
  for (const json::Value& v : doc->find("vectors")->array()) {
    const std::string alg = v.str("algorithm");
    const Routes* r = nullptr;
    for (const Routes& x : routes)
      if (alg == x.algorithm) r = &x;
    ASSERT_NE(r, nullptr) << alg;
    const Pkey priv = key(r->ed448 ? "ED448" : "ED25519", from_hex(v.str("secret_key")), true);
    const Pkey pub = key(r->ed448 ? "ED448" : "ED25519", from_hex(v.str("public_key")), false);
    ASSERT_TRUE(priv && pub) << alg << " " << v.str("name");
    const Bytes msg = from_hex(v.str("message")), want = from_hex(v.str("signature"));
    const Bytes context = from_hex(v.str("context"));
    const Bytes* ctxp = context.empty() ? nullptr : &context;
    for (const Op& op : r->ops) {
      const std::string id = alg + " " + v.str("name") + " by " + (op.alg ? op.alg : "digest") +
                             "/" + (op.instance ? op.instance : "-");
      const Bytes in = op.route == Route::kPlain ? prehash(r->ed448, msg) : msg;
      const bool mismatched = alg == "Ed25519ctx" && op.alg != nullptr &&
                              std::string(op.alg) == "ED25519" && op.instance == nullptr;
      if (mismatched) {
        // The plain instance refuses a context string: no dom2 prefix to carry it.
        EXPECT_FALSE(sign(priv.get(), op, in, ctxp)) << id;
        ERR_clear_error();
        continue;
      }
      const auto sig = sign(priv.get(), op, in, ctxp);
      ASSERT_TRUE(sig) << id;
      EXPECT_EQ(to_hex(*sig), to_hex(want)) << id;
      EXPECT_EQ(verify(pub.get(), op, in, want, ctxp), 1) << id;
      Bytes bad = want;
      bad[want.size() / 2] ^= 0x10;
      EXPECT_EQ(verify(pub.get(), op, in, bad, ctxp), 0) << id;
      Bytes other = in;
      other.push_back(0);
      EXPECT_EQ(verify(pub.get(), op, other, want, ctxp), 0) << id;
      if (ctxp != nullptr) {
        const Bytes wrong = bytes_of("another context");
        EXPECT_EQ(verify(pub.get(), op, in, want, &wrong), 0) << id;
      }
      ERR_clear_error();
      ++n;
    }
  }
  EXPECT_EQ(n, 5 * 3 + 4 * 2 + 1 * 4 + 9 * 3 + 2 * 4);
}

TEST_F(EddsaSig, WycheproofEd25519AndEd448) {
  for (const auto& [file, type] : {std::pair{"wycheproof/ed25519_test.json", "ED25519"},
                                   std::pair{"wycheproof/ed448_test.json", "ED448"}}) {
    auto doc = load(file);
    if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
    int n = 0;
    for (const json::Value& g : doc->find("testGroups")->array()) {
      const Pkey pk = key(type, from_hex(g.find("publicKey")->str("pk")), false);
      ASSERT_TRUE(pk) << file;
      for (const json::Value& t : g.find("tests")->array()) {
        const std::string id = std::string(type) + " tcId " + std::to_string(t.integer("tcId"));
        const bool valid = t.str("result") == "valid";
        EXPECT_EQ(verify(pk.get(), {Route::kDigest, nullptr, nullptr}, from_hex(t.str("msg")),
                         from_hex(t.str("sig"))),
                  valid ? 1 : 0)
            << id << " " << t.str("comment");
        ERR_clear_error();
        ++n;
      }
    }
    EXPECT_GT(n, 40) << file;
  }
}

// The size query, the buffer size and the signature lengths of the one-call operations.
TEST_F(EddsaSig, SizesAndLengths) {
  const Pkey pk = ed25519_key();
  ASSERT_TRUE(pk);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk.get(), nullptr);
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "ED25519", nullptr);
  ASSERT_TRUE(c != nullptr && s != nullptr);
  ASSERT_EQ(EVP_PKEY_sign_message_init(c, s, nullptr), 1);
  const Bytes abc = bytes_of("abc");
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_sign(c, nullptr, &len, abc.data(), abc.size()), 1);
  EXPECT_EQ(len, 64u);
  unsigned char buf[64];
  len = 63;
  ERR_clear_error();
  EXPECT_NE(EVP_PKEY_sign(c, buf, &len, abc.data(), abc.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  len = 64;
  ASSERT_EQ(EVP_PKEY_sign(c, buf, &len, abc.data(), abc.size()), 1);
  const Bytes sig(buf, buf + 64);
  EVP_SIGNATURE_free(s);
  EVP_PKEY_CTX_free(c);
  const Op digest{Route::kDigest, nullptr, nullptr};
  EXPECT_EQ(verify(pk.get(), digest, abc, sig), 1);
  for (size_t n : {size_t{63}, size_t{65}}) {
    Bytes other = sig;
    other.resize(n, 0);
    ERR_clear_error();
    EXPECT_EQ(verify(pk.get(), digest, abc, other), 0) << n;
  }
  // A public key alone does not sign.
  const Pkey ed448pub = key("ED448", Bytes(57, 0), false);
  const auto pub_of =
      key("ED25519", from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
          false);
  ASSERT_TRUE(pub_of);
  ERR_clear_error();
  EXPECT_FALSE(sign(pub_of.get(), digest, abc));
  EXPECT_EQ(last_reason(), PROV_R_NOT_A_PRIVATE_KEY);
  ERR_clear_error();
}

// Public keys that do not decode to a point: the key is accepted as bytes, but no signature
// verifies under it by any route, not even (R = B, s = 1), which verifies under every encoding of
// the neutral point (the canonical one and y = p + 1, taken modulo p).
TEST_F(EddsaSig, Ed25519KeysOffTheCurveVerifyNothing) {
  Bytes sig = from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  sig.resize(64, 0);
  sig[32] = 1;
  const Bytes msg = bytes_of("abc");
  const Op routes[] = {{Route::kDigest, nullptr, nullptr},
                       {Route::kMessage, "ED25519", nullptr},
                       {Route::kMessage, "ED25519ctx", nullptr}};
  const Bytes context = bytes_of("foo");
  struct {
    const char* hex;
    int valid;
  } const keys[] = {
      {"0100000000000000000000000000000000000000000000000000000000000000", 1},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 1},
      {"0200000000000000000000000000000000000000000000000000000000000000", 0},
      {"efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0},
  };
  for (const auto& k : keys) {
    const Pkey pk = key("ED25519", from_hex(k.hex), false);
    ASSERT_TRUE(pk) << k.hex;
    for (const Op& op : routes) {
      const bool ctx = op.alg != nullptr && std::string(op.alg) == "ED25519ctx";
      EXPECT_EQ(verify(pk.get(), op, msg, sig, ctx ? &context : nullptr), k.valid)
          << k.hex << " " << (op.alg != nullptr ? op.alg : "digest");
    }
  }
  ERR_clear_error();
}

// The plain sign init of "ED25519" expects a pre-hash: it signs only once "instance" selects
// the pre-hash instance, and then only 64 bytes.
TEST_F(EddsaSig, PlainInitNeedsThePrehashInstance) {
  const Pkey pk = ed25519_key();
  ASSERT_TRUE(pk);
  const Bytes hash = prehash(false, bytes_of("abc"));
  ERR_clear_error();
  EXPECT_FALSE(sign(pk.get(), {Route::kPlain, "ED25519", nullptr}, hash));
  EXPECT_EQ(last_reason(), PROV_R_INVALID_EDDSA_INSTANCE_FOR_ATTEMPTED_OPERATION);
  ERR_clear_error();
  EXPECT_TRUE(sign(pk.get(), {Route::kPlain, "ED25519", "Ed25519ph"}, hash));
  EXPECT_FALSE(sign(pk.get(), {Route::kPlain, "ED25519", "Ed25519ph"}, Bytes(32, 1)));
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DIGEST_LENGTH);
  ERR_clear_error();
  // The "ED25519ph" message form signs SHA-512 of the message, which its plain form verifies.
  const auto sig = sign(pk.get(), {Route::kMessage, "ED25519ph", nullptr}, bytes_of("abc"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(verify(pk.get(), {Route::kPlain, "ED25519ph", nullptr}, hash, *sig), 1);
  EXPECT_EQ(verify(pk.get(), {Route::kPlain, "ED25519ph", nullptr}, Bytes(32, 1), *sig), 0);
  ERR_clear_error();
}

// Instance names: preset instances refuse "instance"; an unknown name fails; a name of the
// other key type changes nothing.
TEST_F(EddsaSig, InstanceRules) {
  const Pkey pk = ed25519_key();
  ASSERT_TRUE(pk);
  const Bytes msg = bytes_of("abc");
  ERR_clear_error();
  EXPECT_FALSE(sign(pk.get(), {Route::kMessage, "ED25519ctx", "Ed25519ctx"}, msg));
  EXPECT_EQ(last_reason(), PROV_R_NO_INSTANCE_ALLOWED);
  ERR_clear_error();
  EXPECT_FALSE(sign(pk.get(), {Route::kMessage, "ED25519", "Ed25519"}, msg));
  EXPECT_EQ(last_reason(), PROV_R_NO_INSTANCE_ALLOWED);
  ERR_clear_error();
  EXPECT_FALSE(sign(pk.get(), {Route::kDigest, nullptr, "Ed25519xx"}, msg));
  ERR_clear_error();
  // "Ed448" on an Ed25519 key leaves the plain instance, whose signature is the plain one.
  const auto plain = sign(pk.get(), {Route::kDigest, nullptr, nullptr}, msg);
  const auto other = sign(pk.get(), {Route::kDigest, nullptr, "ED448"}, msg);
  ASSERT_TRUE(plain && other);
  EXPECT_EQ(to_hex(*plain), to_hex(*other));
  // Ed25519ctx with an empty context string cannot sign.
  const Bytes empty(1, 0);
  TSRL_PARAM zero[] = {TSRL_PARAM_construct_octet_string(
                           "context-string", const_cast<unsigned char*>(empty.data()), 0),
                       TSRL_PARAM_construct_end()};
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk.get(), nullptr);
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "ED25519ctx", nullptr);
  ASSERT_EQ(EVP_PKEY_sign_message_init(c, s, zero), 1);
  unsigned char sig[64];
  size_t len = sizeof(sig);
  EXPECT_NE(EVP_PKEY_sign(c, sig, &len, msg.data(), msg.size()), 1);
  EVP_SIGNATURE_free(s);
  EVP_PKEY_CTX_free(c);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SIGN);
  ERR_clear_error();
  EXPECT_FALSE(sign(pk.get(), {Route::kMessage, "ED25519ctx", nullptr}, msg));
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SIGN);
  ERR_clear_error();
  // An Ed448 key on an Ed25519 row is refused.
  const Pkey ed448 = key("ED448", Bytes(57, 7), true);
  ASSERT_TRUE(ed448);
  EXPECT_FALSE(sign(ed448.get(), {Route::kMessage, "ED25519ctx", nullptr}, msg));
  ERR_clear_error();
}

// The digest-sign init takes no digest name, and a context string longer than 255 bytes is
// refused and leaves none behind.
TEST_F(EddsaSig, DigestNameAndContextLength) {
  const Pkey pk = ed25519_key();
  ASSERT_TRUE(pk);
  for (const char* name : {"SHA512", "SHA2-256"}) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ERR_clear_error();
    EXPECT_NE(EVP_DigestSignInit_ex(md, nullptr, name, ctx_, nullptr, pk.get(), nullptr), 1);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_DIGEST) << name;
    EVP_MD_CTX_free(md);
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestSignInit_ex(md, nullptr, nullptr, ctx_, nullptr, pk.get(), nullptr), 1);
  EVP_MD_CTX_free(md);
  // The front end looks an empty name up as a digest; the implementation itself takes it as
  // none.
  PROV_CTX* provctx = tsrl_prov_ctx_new();
  ASSERT_NE(provctx, nullptr);
  tsrl_prov_ctx_set0_libctx(provctx, ctx_);
  const TSRL_DISPATCH* t = tsrl_ed25519_signature_functions;
  void* sctx =
      table_fn<TSRL_FUNC_signature_newctx_fn>(t, TSRL_FUNC_SIGNATURE_NEWCTX)(provctx, nullptr);
  ASSERT_NE(sctx, nullptr);
  const auto init =
      table_fn<TSRL_FUNC_signature_digest_sign_init_fn>(t, TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT);
  EXPECT_EQ(init(sctx, "", pk->keydata, nullptr), 1);
  EXPECT_EQ(init(sctx, "SHA512", pk->keydata, nullptr), 0);
  // Without a key, a bound one stays with its instance.
  EXPECT_EQ(init(sctx, nullptr, nullptr, nullptr), 1);
  table_fn<TSRL_FUNC_signature_freectx_fn>(t, TSRL_FUNC_SIGNATURE_FREECTX)(sctx);
  tsrl_prov_ctx_free(provctx);
  ERR_clear_error();
  const Bytes msg = bytes_of("abc");
  const Bytes longest(255, 'c'), too_long(256, 'c');
  EXPECT_TRUE(sign(pk.get(), {Route::kMessage, "ED25519ctx", nullptr}, msg, &longest));
  EXPECT_FALSE(sign(pk.get(), {Route::kMessage, "ED25519ctx", nullptr}, msg, &too_long));
  ERR_clear_error();
  // After the refused setting the context string is empty: Ed25519ctx then cannot sign.
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk.get(), nullptr);
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "ED25519ctx", nullptr);
  TSRL_PARAM good[] = {TSRL_PARAM_construct_octet_string(
                           "context-string", const_cast<unsigned char*>(longest.data()), 255),
                       TSRL_PARAM_construct_end()};
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_octet_string(
                          "context-string", const_cast<unsigned char*>(too_long.data()), 256),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_sign_message_init(c, s, good), 1);
  EXPECT_NE(EVP_PKEY_CTX_set_params(c, bad), 1);
  unsigned char sig[64];
  size_t len = sizeof(sig);
  ERR_clear_error();
  EXPECT_NE(EVP_PKEY_sign(c, sig, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SIGN);
  ERR_clear_error();
  EVP_SIGNATURE_free(s);
  EVP_PKEY_CTX_free(c);
}

// The AlgorithmIdentifier is the key type's (RFC 8410 section 3) whatever the instance.
TEST_F(EddsaSig, AlgorithmIdentifier) {
  const Pkey ed25519 = ed25519_key();
  const Pkey ed448 = key("ED448", Bytes(57, 7), true);
  ASSERT_TRUE(ed25519 && ed448);
  const struct {
    EVP_PKEY* pk;
    const char* alg;
    const char* der;
  } cases[] = {
      {ed25519.get(), "ED25519ph", "300506032b6570"},
      {ed25519.get(), "ED25519ctx", "300506032b6570"},
      {ed25519.get(), "ED25519", "300506032b6570"},
      {ed448.get(), "ED448", "300506032b6571"},
      {ed448.get(), "ED448ph", "300506032b6571"},
  };
  for (const auto& k : cases) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, k.pk, nullptr);
    EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, k.alg, nullptr);
    ASSERT_TRUE(c != nullptr && s != nullptr) << k.alg;
    ASSERT_EQ(EVP_PKEY_sign_init_ex2(c, s, nullptr), 1) << k.alg;
    unsigned char der[64];
    TSRL_PARAM ps[] = {TSRL_PARAM_construct_octet_string("algorithm-id", der, sizeof(der)),
                       TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_PKEY_CTX_get_params(c, ps), 1) << k.alg;
    EXPECT_EQ(to_hex(der, ps[0].return_size), k.der) << k.alg;
    EVP_SIGNATURE_free(s);
    EVP_PKEY_CTX_free(c);
  }
}

}  // namespace
