// TLS1-PRF, HKDF and SCRYPT as key exchanges: RFC 5869 appendix A, RFC 7914 section 12 and the
// TLS 1.2 PRF through EVP_PKEY_derive with the typed setters; then the exchange tables
// themselves for the output-size rules, the key reference, duplication and the parameter lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "internal/mac_key.h"
#include "internal/prov_exchange.h"
#include "internal/provider_ctx.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

int len(const Bytes& b) { return static_cast<int>(b.size()); }

// The mode number of EVP_PKEY_CTX_set_hkdf_mode for RFC 5869's extract step alone.
constexpr int kExtractOnly = 1;

class KdfExchange : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    EVP_PKEY_CTX_free(pctx_);
    EVP_MD_free(md_);
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  // A derive context of the named type, initialised; the setters follow.
  EVP_PKEY_CTX* start(const char* type) {
    EVP_PKEY_CTX_free(pctx_);
    pctx_ = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    if (pctx_ != nullptr && EVP_PKEY_derive_init(pctx_) != 1) {
      EVP_PKEY_CTX_free(pctx_);
      pctx_ = nullptr;
    }
    return pctx_;
  }
  // n bytes of output, or "failed".
  std::string derive(size_t n) {
    Bytes out(n);
    size_t got = out.size();
    if (EVP_PKEY_derive(pctx_, out.data(), &got) != 1) return "failed";
    out.resize(got);
    return to_hex(out);
  }
  size_t reported() {
    size_t n = 0;
    return EVP_PKEY_derive(pctx_, nullptr, &n) == 1 ? n : 0;
  }
  EVP_MD* md(const char* name) {
    EVP_MD_free(md_);
    md_ = EVP_MD_fetch(ctx_, name, nullptr);
    return md_;
  }

  EVP_PKEY_CTX* pctx_ = nullptr;
  EVP_MD* md_ = nullptr;
};

// RFC 5869 appendix A, cases 1 and 3 (SHA-256) and 4 (SHA-1), expanded to exactly L bytes.
TEST_F(KdfExchange, HkdfRfc5869) {
  struct Case {
    const char *digest, *ikm, *salt, *info;
    const char* okm;
  };
  const Case cases[] = {
      {"SHA256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"SHA256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {"SHA1", "0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.okm);
    const Bytes ikm = from_hex(c.ikm), salt = from_hex(c.salt), info = from_hex(c.info);
    ASSERT_NE(start("HKDF"), nullptr);
    ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_md(pctx_, md(c.digest)), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(pctx_, ikm.data(), len(ikm)), 1);
    if (!salt.empty()) {
      ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(pctx_, salt.data(), len(salt)), 1);
    }
    if (!info.empty()) {
      ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(pctx_, info.data(), len(info)), 1);
    }
    // Expansion has no fixed length: the whole buffer is filled.
    EXPECT_EQ(reported(), SIZE_MAX);
    EXPECT_EQ(derive(42), c.okm);
    EXPECT_EQ(derive(20), std::string(c.okm).substr(0, 40));
  }
}

// Extraction has the digest's fixed length: a larger buffer gets exactly that, a smaller one is
// refused. RFC 5869 A.1's PRK.
TEST_F(KdfExchange, HkdfExtractOnlyFixedSize) {
  const Bytes ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const Bytes salt = from_hex("000102030405060708090a0b0c");
  ASSERT_NE(start("HKDF"), nullptr);
  ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_mode(pctx_, kExtractOnly), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_md(pctx_, md("SHA256")), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(pctx_, ikm.data(), len(ikm)), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(pctx_, salt.data(), len(salt)), 1);
  EXPECT_EQ(reported(), 32u);
  const std::string prk = "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5";
  EXPECT_EQ(derive(32), prk);
  EXPECT_EQ(derive(48), prk);
  ERR_clear_error();
  EXPECT_EQ(derive(31), "failed");
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
}

// RFC 7914 section 12, the first two cases (the third needs 16 MiB and adds nothing here).
TEST_F(KdfExchange, ScryptRfc7914) {
  struct Case {
    const char *pass, *salt;
    uint64_t n, r, p;
    const char* dk;
  };
  const Case cases[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
       "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
       "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    const std::string salt = c.salt;
    // Under the registered name and under the object identifier's short name.
    for (const char* type : {"SCRYPT", "id-scrypt"}) {
      ASSERT_NE(start(type), nullptr) << type;
      ASSERT_EQ(
          EVP_PKEY_CTX_set1_pbe_pass(pctx_, c.pass, static_cast<int>(std::string(c.pass).size())),
          1);
      ASSERT_EQ(
          EVP_PKEY_CTX_set1_scrypt_salt(pctx_, reinterpret_cast<const unsigned char*>(salt.data()),
                                        static_cast<int>(salt.size())),
          1);
      ASSERT_EQ(EVP_PKEY_CTX_set_scrypt_N(pctx_, c.n), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_scrypt_r(pctx_, c.r), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_scrypt_p(pctx_, c.p), 1);
      EXPECT_EQ(reported(), SIZE_MAX);
      EXPECT_EQ(derive(64), c.dk) << type;
    }
  }
  // A memory bound below what N and r need refuses the derivation.
  ASSERT_NE(start("SCRYPT"), nullptr);
  ASSERT_EQ(EVP_PKEY_CTX_set1_pbe_pass(pctx_, "password", 8), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_scrypt_N(pctx_, 1024), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_scrypt_r(pctx_, 8), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_scrypt_maxmem_bytes(pctx_, 1024), 1);
  EXPECT_EQ(derive(64), "failed");
}

// The TLS 1.2 PRF with SHA-256 (RFC 5246 section 5), by the P_SHA256 test value circulated on
// the IETF TLS working group list; the label and the seed added as two pieces, which the
// context joins.
TEST_F(KdfExchange, Tls12Prf) {
  const Bytes secret = from_hex("9bbe436ba940f017b17652849a71db35");
  const Bytes label = from_hex("74657374206c6162656c");  // "test label"
  const Bytes seed = from_hex("a0ba9f936cda311827a6f796ffd5198c");
  const std::string want =
      "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e"
      "14baf9af0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5"
      "a72e5a5110fff70187347b66";
  ASSERT_NE(start("TLS1-PRF"), nullptr);
  ASSERT_EQ(EVP_PKEY_CTX_set_tls1_prf_md(pctx_, md("SHA256")), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_tls1_prf_secret(pctx_, secret.data(), len(secret)), 1);
  ASSERT_EQ(EVP_PKEY_CTX_add1_tls1_prf_seed(pctx_, label.data(), len(label)), 1);
  ASSERT_EQ(EVP_PKEY_CTX_add1_tls1_prf_seed(pctx_, seed.data(), len(seed)), 1);
  EXPECT_EQ(reported(), SIZE_MAX);
  EXPECT_EQ(derive(100), want);
  // A copy of the context carries every setting.
  EVP_PKEY_CTX* copy = EVP_PKEY_CTX_dup(pctx_);
  ASSERT_NE(copy, nullptr);
  Bytes out(100);
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_derive(copy, out.data(), &n), 1);
  EXPECT_EQ(to_hex(out), want);
  EVP_PKEY_CTX_free(copy);
}

// The dispatch tables directly: output-size rules, the key reference over repeated init,
// duplication, the parameters before init and the lists.
using NewCtx = void* (*)(void*);
using Init = int (*)(void*, void*, const TSRL_PARAM*);
using Derive = int (*)(void*, unsigned char*, size_t*, size_t);
using FreeCtx = void (*)(void*);
using DupCtx = void* (*)(void*);
using GetParams = int (*)(void*, TSRL_PARAM*);
using ParamList = const TSRL_PARAM* (*)(void*, void*);

template <typename F>
F fn(const TSRL_DISPATCH* table, int id) {
  for (const TSRL_DISPATCH* d = table; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

bool lists(const TSRL_PARAM* list, const char* key) {
  for (const TSRL_PARAM* p = list; p != nullptr && p->key != nullptr; ++p)
    if (std::string(p->key) == key) return true;
  return false;
}

class KdfExchangeTable : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    provctx_ = tsrl_prov_ctx_new();
    ASSERT_NE(provctx_, nullptr);
    tsrl_prov_ctx_set0_libctx(provctx_, ctx_);
  }
  void TearDown() override {
    tsrl_prov_ctx_free(provctx_);
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  PROV_CTX* provctx_ = nullptr;
};

TEST_F(KdfExchangeTable, Contract) {
  struct Row {
    const TSRL_DISPATCH* table;
    const char* settable;  // a parameter only that KDF takes
  };
  const Row rows[] = {{tsrl_tls1prf_keyexch_functions, "seed"},
                      {tsrl_hkdf_keyexch_functions, "salt"},
                      {tsrl_scrypt_keyexch_functions, "pass"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settable);
    const TSRL_DISPATCH* t = row.table;
    EXPECT_EQ(fn<void (*)()>(t, TSRL_FUNC_KEYEXCH_SET_PEER), nullptr);
    const TSRL_PARAM* settable =
        fn<ParamList>(t, TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS)(nullptr, provctx_);
    EXPECT_TRUE(lists(settable, row.settable));
    EXPECT_TRUE(
        lists(fn<ParamList>(t, TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS)(nullptr, provctx_), "size"));

    void* ctx = fn<NewCtx>(t, TSRL_FUNC_KEYEXCH_NEWCTX)(provctx_);
    ASSERT_NE(ctx, nullptr);
    // Before init the KDF context answers with its defaults: variable output.
    size_t size = 0;
    TSRL_PARAM get[] = {TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_end()};
    EXPECT_EQ(fn<GetParams>(t, TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS)(ctx, get), 1);
    EXPECT_EQ(size, SIZE_MAX);
    size_t n = 0;
    EXPECT_EQ(fn<Derive>(t, TSRL_FUNC_KEYEXCH_DERIVE)(ctx, nullptr, &n, 0), 1);
    EXPECT_EQ(n, SIZE_MAX);

    // Two inits on two keys: the context holds one reference, on the later key only.
    PROV_KDF_KEY* k1 = tsrl_kdf_key_new(ctx_);
    PROV_KDF_KEY* k2 = tsrl_kdf_key_new(ctx_);
    ASSERT_TRUE(k1 != nullptr && k2 != nullptr);
    auto init = fn<Init>(t, TSRL_FUNC_KEYEXCH_INIT);
    EXPECT_EQ(init(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(init(ctx, k1, nullptr), 1);
    EXPECT_EQ(k1->refcnt, 2);
    EXPECT_EQ(init(ctx, k2, nullptr), 1);
    EXPECT_EQ(k1->refcnt, 1);
    EXPECT_EQ(k2->refcnt, 2);
    void* dup = fn<DupCtx>(t, TSRL_FUNC_KEYEXCH_DUPCTX)(ctx);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(k2->refcnt, 3);
    fn<FreeCtx>(t, TSRL_FUNC_KEYEXCH_FREECTX)(dup);
    fn<FreeCtx>(t, TSRL_FUNC_KEYEXCH_FREECTX)(ctx);
    EXPECT_EQ(k2->refcnt, 1);
    tsrl_kdf_key_free(k1);
    tsrl_kdf_key_free(k2);
  }
}

// Init passes its parameters to the KDF; a refused one fails the init.
TEST_F(KdfExchangeTable, InitForwardsParameters) {
  const TSRL_DISPATCH* t = tsrl_hkdf_keyexch_functions;
  void* ctx = fn<NewCtx>(t, TSRL_FUNC_KEYEXCH_NEWCTX)(provctx_);
  ASSERT_NE(ctx, nullptr);
  PROV_KDF_KEY* key = tsrl_kdf_key_new(ctx_);
  ASSERT_NE(key, nullptr);
  char sha256[] = "SHA256", bad[] = "NO-SUCH-MODE", extract[] = "EXTRACT_ONLY";
  TSRL_PARAM wrong[] = {TSRL_PARAM_construct_utf8_string("mode", bad, 0),
                        TSRL_PARAM_construct_end()};
  EXPECT_EQ(fn<Init>(t, TSRL_FUNC_KEYEXCH_INIT)(ctx, key, wrong), 0);
  TSRL_PARAM right[] = {TSRL_PARAM_construct_utf8_string("digest", sha256, 0),
                        TSRL_PARAM_construct_utf8_string("mode", extract, 0),
                        TSRL_PARAM_construct_end()};
  EXPECT_EQ(fn<Init>(t, TSRL_FUNC_KEYEXCH_INIT)(ctx, key, right), 1);
  size_t n = 0;
  EXPECT_EQ(fn<Derive>(t, TSRL_FUNC_KEYEXCH_DERIVE)(ctx, nullptr, &n, 0), 1);
  EXPECT_EQ(n, 32u);
  fn<FreeCtx>(t, TSRL_FUNC_KEYEXCH_FREECTX)(ctx);
  EXPECT_EQ(key->refcnt, 1);
  tsrl_kdf_key_free(key);
}

}  // namespace
