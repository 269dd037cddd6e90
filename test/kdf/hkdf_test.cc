// "HKDF" and "TLS13-KDF" through the KDF front end: RFC 5869, the crypto++ and Wycheproof HKDF
// files, the RFC 8448 key schedule of a simple 1-RTT handshake, and the parameter rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/cryptopp_vectors.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

class Hkdf : public tsrl::test::LibCtxTest {
 protected:
  // The legacy provider beside the default one, for the Whirlpool vectors.
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_NE(deflt_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
  }
  void TearDown() override {
    EVP_KDF_CTX_free(kctx);
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(deflt_);
    LibCtxTest::TearDown();
  }
  TSRL_PROVIDER* deflt_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  EVP_KDF_CTX* make(const char* name) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name, nullptr);
    if (kdf == nullptr) return nullptr;
    EVP_KDF_CTX_free(kctx);
    kctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    return kctx;
  }
  // Derives `n` bytes on the current context: the hex, or "failed".
  std::string derive(Params& p, size_t n) {
    Bytes out(n + 1);
    if (EVP_KDF_derive(kctx, out.data(), n, p.get()) != 1) return "failed";
    return to_hex(out.data(), n);
  }
  std::string hkdf(const char* digest, const Bytes& ikm, const Bytes& salt, const Bytes& info,
                   size_t n, const char* mode = "EXTRACT_AND_EXPAND") {
    if (make("HKDF") == nullptr) return "no kdf";
    Params p;
    p.str("digest", digest).str("mode", mode).oct("key", ikm).oct("salt", salt).oct("info", info);
    return derive(p, n);
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  EVP_KDF_CTX* kctx = nullptr;
};

const char kIkm1[] = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
const char kSalt1[] = "000102030405060708090a0b0c";
const char kInfo1[] = "f0f1f2f3f4f5f6f7f8f9";
const char kPrk1[] = "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5";
const char kOkm1[] =
    "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";

// RFC 5869 test case 1 in each mode, and the extraction's fixed output length.
TEST_F(Hkdf, Rfc5869Modes) {
  const Bytes ikm = from_hex(kIkm1), salt = from_hex(kSalt1), info = from_hex(kInfo1);
  EXPECT_EQ(hkdf("SHA256", ikm, salt, info, 42), kOkm1);
  EXPECT_EQ(hkdf("SHA256", ikm, salt, info, 32, "EXTRACT_ONLY"), kPrk1);
  EXPECT_EQ(hkdf("SHA256", ikm, salt, info, 31, "EXTRACT_ONLY"), "failed");
  EXPECT_EQ(last_reason(), PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  EXPECT_EQ(hkdf("SHA256", from_hex(kPrk1), {}, info, 42, "expand_only"), kOkm1);
  // The integer form of the mode, and "size" per mode.
  ASSERT_NE(make("HKDF"), nullptr);
  Params p;
  int one = 1;
  p.str("digest", "SHA256").raw(TSRL_PARAM_construct_int("mode", &one));
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, p.get()), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 32u);
  Params q;
  q.str("mode", "EXPAND_ONLY");
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, q.get()), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  ERR_clear_error();
}

TEST_F(Hkdf, CryptoppVectors) {
  bool ok = false;
  auto records = tsrl::test::cryptopp::load("hkdf.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "hkdf.txt");
  size_t n = 0;
  for (const auto& r : records) {
    SCOPED_TRACE(r.where());
    const std::string name = r.text("Name");
    const std::string digest = name.substr(5, name.size() - 6);  // HKDF(<digest>)
    const size_t len = std::stoul(r.text("DerivedKeyLength"));
    const auto secret = r.bytes("Secret"), salt = r.bytes("Salt"), info = r.bytes("Info");
    EXPECT_EQ(hkdf(digest == "Whirlpool" ? "WHIRLPOOL" : digest.c_str(),
                   Bytes(secret.begin(), secret.end()), Bytes(salt.begin(), salt.end()),
                   Bytes(info.begin(), info.end()), len),
              to_hex(r.bytes("DerivedKey").data(), r.bytes("DerivedKey").size()));
    ++n;
  }
  EXPECT_EQ(n, 16u);
}

TEST_F(Hkdf, Wycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  size_t n = 0;
  for (const char* d : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    std::string file = std::string("hkdf_sha") + (d + 3) + "_test.json", why;
    auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + file, &why);
    ASSERT_TRUE(doc) << why;
    for (const auto& g : doc->find("testGroups")->array()) {
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE(file + " tcId " + std::to_string(t.integer("tcId")));
        const std::string got =
            hkdf(d, from_hex(t.str("ikm")), from_hex(t.str("salt")), from_hex(t.str("info")),
                 static_cast<size_t>(t.integer("size")));
        if (t.str("result") == "valid")
          EXPECT_EQ(got, t.str("okm"));
        else
          EXPECT_EQ(got, "failed");
        ++n;
      }
    }
  }
  EXPECT_GT(n, 150u);
  ERR_clear_error();
}

// One context derives with every parameter passed each time, the digest changing between
// calls (under either of its names, with and without a property query): each result is the one
// of a fresh context, so a digest kept from the previous call is kept only when it is the one
// named, and the HMAC of each digest finishes alike on its reused state.
TEST_F(Hkdf, DigestNamedPerDeriveOnOneContext) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  struct Suite {
    const char* names[2];
    std::optional<tsrl::test::json::Value> doc;
    std::vector<const tsrl::test::json::Value*> tests;
  };
  Suite suites[] = {{{"SHA1", "SHA-1"}, {}, {}},
                    {{"SHA256", "SHA2-256"}, {}, {}},
                    {{"SHA384", "SHA2-384"}, {}, {}},
                    {{"SHA512", "SHA2-512"}, {}, {}}};
  for (Suite& s : suites) {
    std::string file = std::string("hkdf_sha") + (s.names[0] + 3) + "_test.json", why;
    s.doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + file, &why);
    ASSERT_TRUE(s.doc) << why;
    for (const auto& g : s.doc->find("testGroups")->array())
      for (const auto& t : g.find("tests")->array())
        // An empty salt parameter leaves the context's salt as it was: such cases need a
        // fresh context.
        if (t.str("result") == "valid" && !t.str("salt").empty()) s.tests.push_back(&t);
    ASSERT_FALSE(s.tests.empty());
  }
  ASSERT_NE(make("HKDF"), nullptr);
  size_t n = 0;
  for (size_t i = 0; i < 40; ++i) {
    // Two calls per suite in turn: the second names the digest again, by its other name on odd
    // rounds and with a property query every third round.
    for (Suite& s : suites) {
      for (size_t k = 0; k < 2; ++k) {
        const auto& t = *s.tests[(2 * i + k) % s.tests.size()];
        SCOPED_TRACE(std::string(s.names[0]) + " tcId " + std::to_string(t.integer("tcId")));
        Params p;
        p.str("digest", s.names[(i + k) % 2]);
        if (k == 1 && i % 3 == 0) p.str("properties", "provider=default");
        p.oct("key", from_hex(t.str("ikm")))
            .oct("salt", from_hex(t.str("salt")))
            .oct("info", from_hex(t.str("info")));
        EXPECT_EQ(derive(p, static_cast<size_t>(t.integer("size"))), t.str("okm"));
        ++n;
      }
    }
  }
  EXPECT_EQ(n, 320u);
  ERR_clear_error();
}

TEST_F(Hkdf, ParameterRules) {
  const Bytes ikm = from_hex(kIkm1), info = from_hex(kInfo1);
  // No salt equals a salt of h zero bytes; an empty "salt" entry keeps the salt held.
  EXPECT_EQ(hkdf("SHA256", ikm, {}, info, 42), hkdf("SHA256", ikm, Bytes(32, 0), info, 42));
  ASSERT_NE(make("HKDF"), nullptr);
  Params a;
  a.str("digest", "SHA256").oct("key", ikm).oct("salt", from_hex(kSalt1)).oct("info", info);
  EXPECT_EQ(derive(a, 42), kOkm1);
  Params b;
  b.oct("salt", {});
  EXPECT_EQ(derive(b, 42), kOkm1);
  // Two "info" entries are concatenated; a later list without "info" keeps it.
  Params c;
  c.oct("info", from_hex("f0f1f2f3")).oct("info", from_hex("f4f5f6f7f8f9"));
  EXPECT_EQ(derive(c, 42), kOkm1);
  // A record of the held length replaces the value; followed by another, they are joined.
  const Bytes ix = from_hex("a0a1a2a3a4a5a6a7a8a9"), iy = from_hex("b0b1b2b3");
  Bytes xy = ix;
  xy.insert(xy.end(), iy.begin(), iy.end());
  Params two;
  two.oct("info", ix).oct("info", iy);
  const std::string joined = derive(two, 42);
  Params one;
  one.oct("info", ix);
  const std::string alone = derive(one, 42);
  Params back;
  back.oct("info", info);
  EXPECT_EQ(derive(back, 42), kOkm1);
  EXPECT_EQ(joined, hkdf("SHA256", ikm, from_hex(kSalt1), xy, 42));
  EXPECT_EQ(alone, hkdf("SHA256", ikm, from_hex(kSalt1), ix, 42));
  EXPECT_NE(joined, alone);
  EXPECT_NE(alone, kOkm1);
  ASSERT_NE(make("HKDF"), nullptr);
  EXPECT_EQ(derive(a, 42), kOkm1);
  // The info limit: 32768 bytes in total.
  Params big;
  big.oct("info", Bytes(32768, 1));
  EXPECT_NE(derive(big, 16), "failed");
  Params over;
  over.oct("info", Bytes(16384, 1)).oct("info", Bytes(16385, 1));
  EXPECT_EQ(derive(over, 16), "failed");
  // Expansion to 255 blocks and one byte more.
  Params e;
  e.str("mode", "EXPAND_ONLY").oct("key", from_hex(kPrk1)).oct("info", {});
  EXPECT_NE(derive(e, 255 * 32), "failed");
  ERR_clear_error();
  Params none;
  EXPECT_EQ(derive(none, 255 * 32 + 1), "failed");
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Modes that do not exist.
  for (int bad : {3, -1}) {
    Params m;
    m.i32("mode", bad);
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, m.get()), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_MODE);
  }
  Params ms;
  ms.str("mode", "EXTRACT");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, ms.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_MODE);
  // Extendable-output digests and unknown digests are refused.
  Params x;
  x.str("digest", "SHAKE256");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, x.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  Params u;
  u.str("digest", "NO-SUCH-DIGEST");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, u.get()), 0);
  ERR_clear_error();
  // Missing inputs, in the order they are checked.
  ASSERT_NE(make("HKDF"), nullptr);
  Params empty;
  EXPECT_EQ(derive(empty, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  Params d;
  d.str("digest", "SHA256");
  EXPECT_EQ(derive(d, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_KEY);
  Params k;
  k.oct("key", ikm);
  EXPECT_EQ(derive(k, 0), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  // Extract-only "size" without a digest.
  EVP_KDF_CTX_reset(kctx);
  Params eo;
  eo.str("mode", "EXTRACT_ONLY");
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, eo.get()), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 0u);
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  ERR_clear_error();
}

TEST_F(Hkdf, DupAndResetAndDescriptors) {
  const Bytes ikm = from_hex(kIkm1);
  ASSERT_NE(make("HKDF"), nullptr);
  Params a;
  a.str("digest", "SHA256")
      .oct("key", ikm)
      .oct("salt", from_hex(kSalt1))
      .oct("info", from_hex(kInfo1));
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, a.get()), 1);
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  EVP_KDF_CTX_reset(kctx);
  unsigned char out[42];
  EXPECT_EQ(EVP_KDF_derive(copy, out, sizeof(out), nullptr), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), kOkm1);
  // The copy keeps its info; get_ctx_params hands it out.
  unsigned char info[16];
  TSRL_PARAM gp[] = {TSRL_PARAM_construct_octet_string("info", info, sizeof(info)),
                     TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(copy, gp), 1);
  EXPECT_EQ(to_hex(info, gp[0].return_size), kInfo1);
  EVP_KDF_CTX_free(copy);
  EXPECT_EQ(EVP_KDF_derive(kctx, out, sizeof(out), nullptr), 0);  // reset dropped everything
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  const TSRL_PARAM* s = EVP_KDF_CTX_settable_params(kctx);
  std::string keys;
  for (; s != nullptr && s->key != nullptr; ++s) keys += std::string(s->key) + ",";
  EXPECT_EQ(keys, "mode,mode,properties,digest,key,salt,info,");
  EXPECT_NE(TSRL_PARAM_locate_const(EVP_KDF_CTX_gettable_params(kctx), "size"), nullptr);
  ERR_clear_error();
}

// TLS13-KDF over the RFC 8448 "Simple 1-RTT Handshake" schedule with SHA-256.
TEST_F(Hkdf, Tls13Rfc8448) {
  const char kEarly[] = "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a";
  const char kDerived[] = "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba";
  const char kEcdhe[] = "8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d";
  const char kHandshake[] = "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac";
  const char kServerHs[] = "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38";
  const char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  ASSERT_NE(make("TLS13-KDF"), nullptr);
  Params early;
  early.str("digest", "SHA256").str("mode", "EXTRACT_ONLY");
  EXPECT_EQ(derive(early, 32), kEarly);
  Params derived;
  derived.str("mode", "EXPAND_ONLY")
      .oct("key", from_hex(kEarly))
      .oct("prefix", bytes_of("tls13 "))
      .oct("label", bytes_of("derived"))
      .oct("data", from_hex(kEmptyHash));
  EXPECT_EQ(derive(derived, 32), kDerived);
  Params hs;
  hs.str("mode", "EXTRACT_ONLY").oct("salt", from_hex(kEarly)).oct("key", from_hex(kEcdhe));
  EXPECT_EQ(derive(hs, 32), kHandshake);
  Params key;
  key.str("mode", "EXPAND_ONLY").oct("key", from_hex(kServerHs)).oct("label", bytes_of("key"));
  EXPECT_EQ(derive(key, 16), "3fce516009c21727d0f2e4e86ee403bc");
  Params iv;
  iv.oct("label", bytes_of("iv"));
  EXPECT_EQ(derive(iv, 12), "5d313eb2671276ee13000b30");
  // The same key as HKDF-Expand over the 13-byte HkdfLabel written out.
  Bytes label = from_hex("0010 09 746c73313320 6b6579 00");
  EXPECT_EQ(hkdf("SHA256", from_hex(kServerHs), {}, label, 16, "EXPAND_ONLY"),
            "3fce516009c21727d0f2e4e86ee403bc");
  ERR_clear_error();
}

TEST_F(Hkdf, Tls13ParameterRules) {
  ASSERT_NE(make("TLS13-KDF"), nullptr);
  Params d;
  d.str("digest", "SHA256");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, d.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_MODE);
  Params dm;
  dm.str("digest", "SHA256").i32("mode", 2);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, dm.get()), 1);
  // A list without "data" drops the data held: the derivation matches one that never had it.
  const Bytes secret(32, 7);
  Params with;
  with.oct("key", secret).oct("label", bytes_of("x")).oct("data", Bytes(32, 9));
  const std::string a = derive(with, 16);
  Params without;
  without.oct("label", bytes_of("x"));
  const std::string b = derive(without, 16);
  EXPECT_NE(a, b);
  ASSERT_NE(make("TLS13-KDF"), nullptr);
  Params fresh;
  fresh.str("digest", "SHA256").i32("mode", 2).oct("key", secret).oct("label", bytes_of("x"));
  EXPECT_EQ(derive(fresh, 16), b);
  // The label limits of the HkdfLabel fail without an error entry.
  ERR_clear_error();
  Params longlabel;
  longlabel.oct("prefix", Bytes(200, 'a')).oct("label", Bytes(56, 'b'));
  EXPECT_EQ(derive(longlabel, 16), "failed");
  EXPECT_EQ(ERR_peek_error(), 0u);
  // No digest.
  ASSERT_NE(make("TLS13-KDF"), nullptr);
  Params nod;
  nod.i32("mode", 1);
  EXPECT_EQ(derive(nod, 32), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  ERR_clear_error();
}

}  // namespace
