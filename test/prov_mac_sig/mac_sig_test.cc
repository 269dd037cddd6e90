// HMAC, SipHash, Poly1305 and CMAC through the digest-sign calls on MAC keys: RFC 4231 and
// RFC 2202 (HMAC), RFC 4493 (CMAC), RFC 8439 section 2.5.2 (Poly1305) and the SipHash reference
// values of Aumasson and Bernstein; streaming and one-shot agree; key reuse, copies, parameters
// and the calls that are not offered.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "internal/evp_pkey.h"
#include "internal/prov_mac_sig.h"
#include "internal/provider_ctx.h"
#include "support/bytes.h"
#include "support/cryptopp_vectors.h"
#include "support/json.h"
#include "support/opener_fixture.h"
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
namespace cryptopp = tsrl::test::cryptopp;

class MacSig : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    md_ = EVP_MD_CTX_new();
    ASSERT_NE(md_, nullptr);
  }
  void TearDown() override {
    EVP_MD_CTX_free(md_);
    EVP_PKEY_free(pk_);
    LibCtxTest::TearDown();
  }

  // A key of the MAC key type holding priv (and the CMAC cipher when given), owned here.
  EVP_PKEY* key(const char* type, const Bytes& priv, const char* cipher = nullptr) {
    EVP_PKEY_free(pk_);
    pk_ = nullptr;
    // A digest context keeps the key context of its first init: a new key gets a fresh one.
    EVP_MD_CTX_reset(md_);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    if (c == nullptr) return nullptr;
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_octet_string("priv", const_cast<unsigned char*>(priv.data()),
                                          priv.size()),
        cipher != nullptr ? TSRL_PARAM_construct_utf8_string("cipher", const_cast<char*>(cipher), 0)
                          : TSRL_PARAM_construct_end(),
        TSRL_PARAM_construct_end()};
    if (EVP_PKEY_fromdata_init(c) > 0)
      (void)EVP_PKEY_fromdata(c, &pk_, EVP_PKEY_PRIVATE_KEY, params);
    EVP_PKEY_CTX_free(c);
    return pk_;
  }

  // The MAC that md_ holds after init: the data in two pieces split at cut, a size query, the
  // final. The hex value, or what failed.
  std::string finish(const Bytes& msg, size_t cut) {
    if (EVP_DigestSignUpdate(md_, msg.data(), cut) != 1 ||
        EVP_DigestSignUpdate(md_, msg.data() + cut, msg.size() - cut) != 1)
      return "update failed";
    size_t len = 0;
    if (EVP_DigestSignFinal(md_, nullptr, &len) != 1 || len == 0 || len > 64)
      return "size query failed";
    unsigned char out[64];
    size_t outlen = len;
    if (EVP_DigestSignFinal(md_, out, &outlen) != 1) return "final failed";
    if (outlen != len) return "final length differs from the size query";
    return to_hex(out, outlen);
  }

  std::string streamed(EVP_PKEY* pk, const char* md, const Bytes& msg, size_t cut,
                       const TSRL_PARAM* params = nullptr) {
    if (EVP_DigestSignInit_ex(md_, nullptr, md, ctx_, nullptr, pk, params) != 1)
      return "init failed";
    return finish(msg, cut);
  }

  std::string one_shot(EVP_PKEY* pk, const char* md, const Bytes& msg,
                       const TSRL_PARAM* params = nullptr) {
    if (EVP_DigestSignInit_ex(md_, nullptr, md, ctx_, nullptr, pk, params) != 1)
      return "init failed";
    size_t len = 0;
    if (EVP_DigestSign(md_, nullptr, &len, msg.data(), msg.size()) != 1 || len > 64)
      return "size query failed";
    unsigned char out[64];
    if (EVP_DigestSign(md_, out, &len, msg.data(), msg.size()) != 1) return "sign failed";
    return to_hex(out, len);
  }

  // The MAC of msg, checked to be the same streamed at several cuts and in one shot.
  std::string mac(EVP_PKEY* pk, const char* md, const Bytes& msg,
                  const TSRL_PARAM* params = nullptr) {
    const std::string whole = streamed(pk, md, msg, msg.size(), params);
    for (size_t cut : {size_t{0}, size_t{1}, msg.size() / 2}) {
      if (cut > msg.size()) continue;
      EXPECT_EQ(streamed(pk, md, msg, cut, params), whole) << "cut " << cut;
    }
    EXPECT_EQ(one_shot(pk, md, msg, params), whole);
    return whole;
  }

  // Checks every record of a crypto++ MAC file whose Name starts with prefix: the algorithm's
  // MAC name, digest and cipher come from name_to(record name).
  template <typename Setup>
  void run_file(const char* file, const std::string& prefix, Setup setup) {
    bool ok = false;
    const auto records = cryptopp::load(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    int checked = 0;
    for (const auto& r : records) {
      const std::string name = r.text("Name");
      if (name.rfind(prefix, 0) != 0) continue;
      SCOPED_TRACE(r.where() + " " + name);
      // The reader does not decode a quoted message continued over lines (RFC 4231 case 7);
      // such records are left out.
      Bytes msg;
      try {
        msg = r.bytes("Message");
      } catch (const std::exception&) {
        continue;
      }
      EVP_PKEY* pk = nullptr;
      std::string md;
      const TSRL_PARAM* params = nullptr;
      setup(name, r.bytes("Key"), &pk, &md, &params);
      ASSERT_NE(pk, nullptr);
      const std::string got = mac(pk, md.empty() ? nullptr : md.c_str(), msg, params);
      const std::string want = to_hex(r.bytes("MAC"));
      const std::string test = r.text("Test");
      if (test == "Verify")
        EXPECT_EQ(got, want);
      else if (test == "VerifyTruncated")
        EXPECT_EQ(got.substr(0, want.size()), want);
      else if (test == "NotVerify")
        EXPECT_NE(got, want);
      else
        ADD_FAILURE() << "unknown test " << test;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }

  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  EVP_MD_CTX* md_ = nullptr;
  EVP_PKEY* pk_ = nullptr;
};

// RFC 2202 and RFC 4231 (SHA-224 to SHA-512, with the truncated case 5), from the crypto++ file.
TEST_F(MacSig, HmacKnownAnswers) {
  run_file("hmac.txt", "HMAC(",
           [&](const std::string& name, const Bytes& k, EVP_PKEY** pk, std::string* md,
               const TSRL_PARAM**) {
             *md = name.substr(5, name.size() - 6);  // "HMAC(SHA-256)" -> "SHA-256"
             *pk = key("HMAC", k);
           });
}

// RFC 4231 test case 2, typed from the RFC, through a key made by EVP_PKEY_new_mac_key.
TEST_F(MacSig, HmacThroughLegacyKeyCreation) {
  const Bytes k = bytes_of("Jefe");
  EVP_PKEY* pk = EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, k.data(), static_cast<int>(k.size()));
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(mac(pk, "SHA2-256", bytes_of("what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EVP_PKEY_free(pk);
}

// Wycheproof HMAC-SHA-256 (32-byte keys among them): valid tags match, invalid ones do not.
TEST_F(MacSig, HmacWycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  std::string why;
  auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/hmac_sha256_test.json", &why);
  ASSERT_TRUE(doc) << why;
  int full = 0;
  for (const auto& g : doc->find("testGroups")->array()) {
    const size_t tag_hex = static_cast<size_t>(g.integer("tagSize")) / 4;
    for (const auto& t : g.find("tests")->array()) {
      SCOPED_TRACE("tcId " + std::to_string(t.integer("tcId")));
      EVP_PKEY* pk = key("HMAC", from_hex(t.str("key")));
      ASSERT_NE(pk, nullptr);
      const std::string got = mac(pk, "SHA2-256", from_hex(t.str("msg")));
      EXPECT_EQ(got.substr(0, tag_hex) == t.str("tag"), t.str("result") == "valid");
      if (tag_hex == 64 && t.str("key").size() == 64) ++full;
    }
  }
  EXPECT_GT(full, 0);  // some cases with a 32-byte key and the full tag
}

// RFC 4493 (AES-128) and NIST CMAC-TDES values, from the crypto++ file; no digest name is given.
TEST_F(MacSig, CmacKnownAnswers) {
  run_file("cmac.txt", "CMAC(",
           [&](const std::string& name, const Bytes& k, EVP_PKEY** pk, std::string*,
               const TSRL_PARAM**) {
             const char* cipher = name == "CMAC(AES)" ? "AES-128-CBC" : "DES-EDE3-CBC";
             ASSERT_TRUE(name == "CMAC(AES)" || name == "CMAC(DES-EDE3)") << name;
             *pk = key("CMAC", k, cipher);
           });
}

// RFC 8439 section 2.5.2, typed from the RFC.
TEST_F(MacSig, Poly1305KnownAnswer) {
  EVP_PKEY* pk =
      key("POLY1305", from_hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"));
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(mac(pk, nullptr, bytes_of("Cryptographic Forum Research Group")),
            "a8061dc1305136c6c22b8baf0c0127a9");
}

// SipHash-2-4 and SipHash-4-8 with 64-bit output ("size" 8 at init): the reference
// generator's values in the crypto++ file; the rounds go in through the init parameters too.
TEST_F(MacSig, SipHash64KnownAnswers) {
  unsigned int c = 4, d = 8;
  size_t size = 8;
  const TSRL_PARAM size8[] = {TSRL_PARAM_construct_size_t("size", &size),
                              TSRL_PARAM_construct_end()};
  const TSRL_PARAM rounds48[] = {
      TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_uint("c-rounds", &c),
      TSRL_PARAM_construct_uint("d-rounds", &d), TSRL_PARAM_construct_end()};
  run_file("siphash.txt", "SipHash-",
           [&](const std::string& name, const Bytes& k, EVP_PKEY** pk, std::string*,
               const TSRL_PARAM** params) {
             ASSERT_TRUE(name == "SipHash-2-4" || name == "SipHash-4-8") << name;
             *params = name == "SipHash-4-8" ? rounds48 : size8;
             *pk = key("SIPHASH", k);
           });
}

// SipHash-2-4 with 128-bit output (the default, and "size" 16 at init): the reference
// vectors.h values for the key 00 01 .. 0f over the messages 00 01 .. of length 0 and 1.
TEST_F(MacSig, SipHash128KnownAnswers) {
  Bytes k(16);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i);
  EVP_PKEY* pk = key("SIPHASH", k);
  ASSERT_NE(pk, nullptr);
  size_t size = 16;
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("size", &size),
                               TSRL_PARAM_construct_end()};
  EXPECT_EQ(mac(pk, nullptr, {}, params), "a3817f04ba25a8e66df67214c7550293");
  EXPECT_EQ(mac(pk, nullptr, Bytes{0x00}, params), "da87c1d86b99af44347659119b22fc45");
  EXPECT_EQ(mac(pk, nullptr, {}), "a3817f04ba25a8e66df67214c7550293");
  // "size" 8 gives the 64-bit value (vectors.h, 64-bit table, entry 0).
  size = 8;
  EXPECT_EQ(mac(pk, nullptr, {}, params), "310e0edd47db6f72");
}

// RFC 4231 test case 2 (key "Jefe").
const char kJefeMsg[] = "what do ya want for nothing?";
const char kJefe256[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
const char kJefe512[] =
    "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0"
    "e6fdcaeab1a34d4a6b4b636e070a38bce737";

// A second init without a key keeps the bound key and restarts the MAC with the new digest.
TEST_F(MacSig, InitWithoutKeyReusesTheBoundKey) {
  EVP_PKEY* pk = key("HMAC", bytes_of("Jefe"));
  ASSERT_NE(pk, nullptr);
  const Bytes msg = bytes_of(kJefeMsg);
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, &pctx, "SHA2-256", ctx_, nullptr, pk, nullptr), 1);
  ASSERT_NE(pctx, nullptr);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, msg.data(), 7), 1);  // abandoned by the next init
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA2-512", ctx_, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(finish(msg, 3), kJefe512);
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA2-256", ctx_, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(finish(msg, 20), kJefe256);
}

// A copy of the context mid-stream carries the key and the MAC state; both go on on their own.
TEST_F(MacSig, CopiedContextsContinueIndependently) {
  EVP_PKEY* pk = key("HMAC", bytes_of("Jefe"));
  ASSERT_NE(pk, nullptr);
  const Bytes msg = bytes_of(kJefeMsg);
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA2-256", ctx_, nullptr, pk, nullptr), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, msg.data(), 10), 1);
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, md_), 1);
  EVP_PKEY_free(pk_);  // the contexts hold their own references on the key
  pk_ = nullptr;
  ASSERT_EQ(EVP_DigestSignUpdate(md_, bytes_of("junk").data(), 4), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(copy, msg.data() + 10, msg.size() - 10), 1);
  unsigned char out[32];
  size_t len = sizeof(out);
  ASSERT_EQ(EVP_DigestSignFinal(copy, out, &len), 1);
  EXPECT_EQ(to_hex(out, len), kJefe256);
  len = sizeof(out);
  ASSERT_EQ(EVP_DigestSignFinal(md_, out, &len), 1);
  EXPECT_NE(to_hex(out, len), kJefe256);
  EVP_MD_CTX_free(copy);
}

// Context parameters go to the MAC: "size" set after init turns SipHash to 128 bits, and the
// settable list is the MAC's own.
TEST_F(MacSig, ContextParametersReachTheMac) {
  Bytes k(16);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i);
  EVP_PKEY* pk = key("SIPHASH", k);
  ASSERT_NE(pk, nullptr);
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, &pctx, nullptr, ctx_, nullptr, pk, nullptr), 1);
  const TSRL_PARAM* settable = EVP_PKEY_CTX_settable_params(pctx);
  ASSERT_NE(settable, nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(settable, "size"), nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(settable, "c-rounds"), nullptr);
  size_t size = 16;
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("size", &size),
                               TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, params), 1);
  EXPECT_EQ(finish({}, 0), "a3817f04ba25a8e66df67214c7550293");
  size = 8;
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, params), 1);
  EXPECT_EQ(finish({}, 0), "310e0edd47db6f72");
  size = 5;  // not a SipHash size
  EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, params), 0);

  ASSERT_NE(key("HMAC", bytes_of("Jefe")), nullptr);
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, &pctx, "SHA2-256", ctx_, nullptr, pk_, nullptr), 1);
  settable = EVP_PKEY_CTX_settable_params(pctx);
  ASSERT_NE(settable, nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(settable, "digest"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate_const(settable, "c-rounds"), nullptr);
}

// What the MAC refuses fails the init: an unknown digest, a CMAC key without a cipher, HMAC
// without a digest; and there is no verify.
TEST_F(MacSig, RefusedInitsAndNoVerify) {
  EVP_PKEY* pk = key("HMAC", bytes_of("Jefe"));
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "NO-SUCH-DIGEST", ctx_, nullptr, pk, nullptr), 0);
  EXPECT_NE(EVP_DigestSignInit_ex(md_, nullptr, nullptr, ctx_, nullptr, pk, nullptr), 1);
  EXPECT_NE(EVP_DigestVerifyInit_ex(md_, nullptr, "SHA2-256", ctx_, nullptr, pk, nullptr), 1);
  ERR_clear_error();
  pk = key("CMAC", from_hex("2b7e151628aed2a6abf7158809cf4f3c"));
  ASSERT_NE(pk, nullptr);
  EXPECT_NE(EVP_DigestSignInit_ex(md_, nullptr, nullptr, ctx_, nullptr, pk, nullptr), 1);
  ERR_clear_error();
}

using NewCtx = void* (*)(void*, const char*);
using Init = int (*)(void*, const char*, void*, const TSRL_PARAM*);
using Update = int (*)(void*, const unsigned char*, size_t);
using Final = int (*)(void*, unsigned char*, size_t*, size_t);
using FreeCtx = void (*)(void*);
using DupCtx = void* (*)(void*);

template <typename F>
F fn(const TSRL_DISPATCH* table, int id) {
  for (const TSRL_DISPATCH* d = table; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

// The dispatch tables themselves: exactly the digest-sign calls and the context handling, and
// an init without any key on a fresh context records "no key set".
TEST_F(MacSig, TablesAndTheFirstInitWithoutAKey) {
  const TSRL_DISPATCH* tables[] = {
      tsrl_mac_legacy_hmac_signature_functions, tsrl_mac_legacy_siphash_signature_functions,
      tsrl_mac_legacy_poly1305_signature_functions, tsrl_mac_legacy_cmac_signature_functions};
  PROV_CTX* provctx = tsrl_prov_ctx_new();
  ASSERT_NE(provctx, nullptr);
  tsrl_prov_ctx_set0_libctx(provctx, ctx_);
  for (const TSRL_DISPATCH* t : tables) {
    int ids = 0;
    for (const TSRL_DISPATCH* d = t; d->function_id != 0; ++d) {
      EXPECT_TRUE(d->function_id == TSRL_FUNC_SIGNATURE_NEWCTX ||
                  (d->function_id >= TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT &&
                   d->function_id <= TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL) ||
                  d->function_id == TSRL_FUNC_SIGNATURE_FREECTX ||
                  d->function_id == TSRL_FUNC_SIGNATURE_DUPCTX ||
                  d->function_id == TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS ||
                  d->function_id == TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS)
          << d->function_id;
      ++ids;
    }
    EXPECT_EQ(ids, 8);
    void* sctx = fn<NewCtx>(t, TSRL_FUNC_SIGNATURE_NEWCTX)(provctx, nullptr);
    ASSERT_NE(sctx, nullptr);
    ERR_clear_error();
    EXPECT_EQ(fn<Init>(t, TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT)(sctx, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PROV);
    EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
    ERR_clear_error();
    fn<FreeCtx>(t, TSRL_FUNC_SIGNATURE_FREECTX)(sctx);
  }
  fn<FreeCtx>(tables[0], TSRL_FUNC_SIGNATURE_FREECTX)(nullptr);
  tsrl_prov_ctx_free(provctx);
}

// Directly on the table: a second init without a key uses the bound one, and a final with no
// buffer reports the size and leaves the MAC to the next final.
TEST_F(MacSig, TableReusesKeyAndSizeQueryKeepsTheMac) {
  EVP_PKEY* pk = key("HMAC", bytes_of("Jefe"));
  ASSERT_NE(pk, nullptr);
  PROV_CTX* provctx = tsrl_prov_ctx_new();
  ASSERT_NE(provctx, nullptr);
  tsrl_prov_ctx_set0_libctx(provctx, ctx_);
  const TSRL_DISPATCH* t = tsrl_mac_legacy_hmac_signature_functions;
  void* sctx = fn<NewCtx>(t, TSRL_FUNC_SIGNATURE_NEWCTX)(provctx, "provider=default");
  ASSERT_NE(sctx, nullptr);
  const auto init = fn<Init>(t, TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT);
  const auto update = fn<Update>(t, TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE);
  const auto final = fn<Final>(t, TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL);
  const Bytes msg = bytes_of(kJefeMsg);
  ASSERT_EQ(init(sctx, "SHA2-512", pk->keydata, nullptr), 1);
  ASSERT_EQ(init(sctx, "SHA2-256", nullptr, nullptr), 1);
  ASSERT_EQ(update(sctx, msg.data(), msg.size()), 1);
  size_t len = 0;
  ASSERT_EQ(final(sctx, nullptr, &len, 0), 1);
  EXPECT_EQ(len, 32u);
  void* copy = fn<DupCtx>(t, TSRL_FUNC_SIGNATURE_DUPCTX)(sctx);
  ASSERT_NE(copy, nullptr);
  unsigned char out[32];
  ASSERT_EQ(final(sctx, out, &len, sizeof(out)), 1);
  EXPECT_EQ(to_hex(out, len), kJefe256);
  ASSERT_EQ(final(copy, out, &len, sizeof(out)), 1);
  EXPECT_EQ(to_hex(out, len), kJefe256);
  fn<FreeCtx>(t, TSRL_FUNC_SIGNATURE_FREECTX)(copy);
  fn<FreeCtx>(t, TSRL_FUNC_SIGNATURE_FREECTX)(sctx);
  // A null context is refused by every call.
  EXPECT_EQ(update(nullptr, msg.data(), 1), 0);
  EXPECT_EQ(final(nullptr, out, &len, sizeof(out)), 0);
  EXPECT_EQ(init(nullptr, "SHA2-256", pk->keydata, nullptr), 0);
  tsrl_prov_ctx_free(provctx);
}

}  // namespace
