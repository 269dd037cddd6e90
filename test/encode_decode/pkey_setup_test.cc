// Encoder and decoder contexts made for keys: which encoders and decoders they take, the export
// into another provider's encoder, the decoder cache with its bound, and pass phrases.
#include <cstring>
#include <span>
#include <string>

#include "ed_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/decoder.h"
#include "tessrel/encoder.h"

namespace edtest {
namespace {

using PkeySetupTest = EdTest;

std::string encode(TSRL_ENCODER_CTX* ctx, int* ok) {
  unsigned char* out = nullptr;
  size_t len = 0;
  *ok = TSRL_ENCODER_to_data(ctx, &out, &len);
  std::string s = out != nullptr ? std::string(reinterpret_cast<char*>(out), len) : "";
  CRYPTO_free(out, __FILE__, __LINE__);
  return s;
}

TEST_F(PkeySetupTest, EncoderContextWritesTheKey) {
  const toyed::Key k = toyed::make_key(1);
  EVP_PKEY* pk = import(k);
  ASSERT_NE(pk, nullptr);
  TSRL_ENCODER_CTX* ctx =
      TSRL_ENCODER_CTX_new_for_pkey(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr);
  ASSERT_NE(ctx, nullptr);
  // The encoders named after the key's type: both of its own provider's and the text encoder
  // of the other provider, which can import; not the DER-to-text one.
  ASSERT_EQ(TSRL_ENCODER_CTX_get_num_encoders(ctx), 3);
  // The other provider's first, so that the key's own provider's are tried first.
  auto* first = static_cast<TSRL_ENCODER_INSTANCE*>(TESSREL_sk_value(ctx->encoder_insts, 0));
  EXPECT_EQ(TSRL_ENCODER_get0_provider(first->encoder), toy2_);
  int ok = 0;
  EXPECT_EQ(encode(ctx, &ok), toyed::der_of(k, true));
  EXPECT_EQ(ok, 1);
  TSRL_ENCODER_CTX_free(ctx);
  EVP_PKEY_free(pk);
}

// Public selection: the private-key encoder refuses it through does_selection.
TEST_F(PkeySetupTest, SelectionPicksTheEncoders) {
  const toyed::Key k = toyed::make_key(2);
  EVP_PKEY* pk = import(k);
  ASSERT_NE(pk, nullptr);
  TSRL_ENCODER_CTX* ctx =
      TSRL_ENCODER_CTX_new_for_pkey(pk, EVP_PKEY_PUBLIC_KEY, "DER", nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  int ok = 0;
  EXPECT_EQ(encode(ctx, &ok), toyed::der_of(k, false));
  EXPECT_EQ(ok, 1);
  TSRL_ENCODER_CTX_free(ctx);
  EVP_PKEY_free(pk);
}

// The text encoder lives in another provider: the key is exported into it on every run, and
// the object it made is freed after each run, never reused.
TEST_F(PkeySetupTest, EncoderOfAnotherProviderImportsEachRun) {
  EVP_PKEY* pk = import(toyed::make_key(3));
  ASSERT_NE(pk, nullptr);
  TSRL_ENCODER_CTX* ctx =
      TSRL_ENCODER_CTX_new_for_pkey(pk, EVP_PKEY_KEYPAIR, "TEXT", nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  for (int run = 1; run <= 2; ++run) {
    int ok = 0;
    EXPECT_EQ(encode(ctx, &ok), "TOY key pub=030405060708090a\n");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(toyed::g_rec.imports, run);
    EXPECT_EQ(toyed::g_rec.free_objects, run);
  }
  TSRL_ENCODER_CTX_free(ctx);
  EVP_PKEY_free(pk);
}

TEST_F(PkeySetupTest, EncoderContextRefusals) {
  EXPECT_EQ(TSRL_ENCODER_CTX_new_for_pkey(nullptr, EVP_PKEY_KEYPAIR, "DER", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EVP_PKEY* empty = EVP_PKEY_new();
  EXPECT_EQ(TSRL_ENCODER_CTX_new_for_pkey(empty, EVP_PKEY_KEYPAIR, "DER", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(last_error_data(), "The passed EVP_PKEY must be assigned a key");
  EVP_PKEY_free(empty);
  EVP_PKEY* pk = import(toyed::make_key(4));
  EXPECT_EQ(TSRL_ENCODER_CTX_new_for_pkey(pk, 0, "DER", nullptr, nullptr), nullptr);
  EXPECT_EQ(TSRL_ENCODER_CTX_new_for_pkey(pk, EVP_PKEY_KEYPAIR, nullptr, nullptr, nullptr),
            nullptr);
  EVP_PKEY_free(pk);
}

// A cipher set on the context reaches every instance that takes parameters.
TEST_F(PkeySetupTest, CipherReachesTheEncoders) {
  EVP_PKEY* pk = import(toyed::make_key(5));
  TSRL_ENCODER_CTX* ctx =
      TSRL_ENCODER_CTX_new_for_pkey(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(TSRL_ENCODER_CTX_set_cipher(ctx, "AES-256-CBC", nullptr), 1);
  EXPECT_EQ(toyed::g_rec.last_cipher, "AES-256-CBC");
  EXPECT_EQ(TSRL_ENCODER_CTX_set_cipher(ctx, nullptr, nullptr), 1);
  EXPECT_EQ(toyed::g_rec.last_cipher, "");
  TSRL_ENCODER_CTX_free(ctx);
  EVP_PKEY_free(pk);
}

class DecodeKey : public PkeySetupTest {
 protected:
  TSRL_DECODER_CTX* make(const char* input_type, const char* keytype, int selection,
                         const char* propq = nullptr) {
    return TSRL_DECODER_CTX_new_for_pkey(&pk, input_type, nullptr, keytype, selection, ctx_, propq);
  }
  int decode(TSRL_DECODER_CTX* dctx, const std::string& in) {
    BIO* b = BIO_new_mem_buf(in.data(), static_cast<int>(in.size()));
    const int ok = TSRL_DECODER_from_bio(dctx, b);
    BIO_free(b);
    return ok;
  }
  void TearDown() override {
    EVP_PKEY_free(pk);
    PkeySetupTest::TearDown();
  }
  EVP_PKEY* pk = nullptr;
};

TEST_F(DecodeKey, TextAndDerGiveTheKey) {
  const toyed::Key k = toyed::make_key(6);
  const std::string inputs[] = {toyed::pem_of(toyed::der_of(k, true), "TOY PRIVATE KEY"),
                                toyed::der_of(k, true)};
  for (const std::string& in : inputs) {
    TSRL_DECODER_CTX* dctx = make(nullptr, "TOY", EVP_PKEY_KEYPAIR);
    ASSERT_NE(dctx, nullptr);
    EXPECT_EQ(TSRL_DECODER_CTX_get_num_decoders(dctx), 3);  // two key decoders and the text one
    EXPECT_EQ(decode(dctx, in), 1);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(EVP_PKEY_is_a(pk, "TOY"), 1);
    EXPECT_TRUE(data(pk)->has_priv);
    EXPECT_EQ(std::memcmp(data(pk)->priv, k.priv, 8), 0);
    EVP_PKEY_free(pk);
    pk = nullptr;
    TSRL_DECODER_CTX_free(dctx);
  }
}

// A public key decoded alone has no private part; the alias names the same type.
TEST_F(DecodeKey, PublicKeyThroughTheAlias) {
  const toyed::Key k = toyed::make_key(7, false);
  TSRL_DECODER_CTX* dctx = make("PEM", "toy-alias", EVP_PKEY_PUBLIC_KEY);
  ASSERT_NE(dctx, nullptr);
  EXPECT_EQ(decode(dctx, toyed::pem_of(toyed::der_of(k, false), "TOY PUBLIC KEY")), 1);
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(data(pk)->has_pub);
  EXPECT_FALSE(data(pk)->has_priv);
  TSRL_DECODER_CTX_free(dctx);
}

// A key type the name map lacks collects nothing.
TEST_F(DecodeKey, UnknownKeyTypeHasNoDecoders) {
  TSRL_DECODER_CTX* dctx = make(nullptr, "NO-SUCH-TYPE", EVP_PKEY_KEYPAIR);
  ASSERT_NE(dctx, nullptr);
  EXPECT_EQ(TSRL_DECODER_CTX_get_num_decoders(dctx), 0);
  ERR_clear_error();
  EXPECT_EQ(decode(dctx, toyed::der_of(toyed::make_key(8), true)), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), TSRL_DECODER_R_DECODER_NOT_FOUND);
  TSRL_DECODER_CTX_free(dctx);
}

// An encrypted block asks the pass phrase once; a wrong one gives no key.
TEST_F(DecodeKey, PassphraseDecrypts) {
  const toyed::Key k = toyed::make_key(9);
  const std::string in = toyed::pem_of(toyed::der_of(k, true), "TOY PRIVATE KEY", "secret");
  struct Cb {
    const char* pass;
    int calls;
  } cb{"secret", 0};
  auto fn = [](char* buf, size_t size, size_t* len, const TSRL_PARAM*, void* arg) -> int {
    auto* c = static_cast<Cb*>(arg);
    ++c->calls;
    *len = std::strlen(c->pass);
    if (*len > size) return 0;
    std::memcpy(buf, c->pass, *len);
    return 1;
  };
  TSRL_DECODER_CTX* dctx = make("PEM", "TOY", EVP_PKEY_KEYPAIR);
  ASSERT_EQ(TSRL_DECODER_CTX_set_passphrase_cb(dctx, fn, &cb), 1);
  EXPECT_EQ(decode(dctx, in), 1);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(std::memcmp(data(pk)->priv, k.priv, 8), 0);
  EXPECT_EQ(cb.calls, 1);
  EVP_PKEY_free(pk);
  pk = nullptr;
  cb.pass = "wrong";
  EXPECT_EQ(decode(dctx, in), 0);
  EXPECT_EQ(pk, nullptr);
  TSRL_DECODER_CTX_free(dctx);
}

// The pass phrase is copied into library memory and cached for the run: both copies are wiped
// when freed (the opener checks the tracked bytes when it closes).
TEST_F(DecodeKey, PassphraseCopiesAreWiped) {
  const std::string pass = "Zq8#tP2!xW";
  tsrl::test::track_key_bytes(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(pass.data()), pass.size()));
  const toyed::Key k = toyed::make_key(11);
  TSRL_DECODER_CTX* dctx = make("PEM", "TOY", EVP_PKEY_KEYPAIR);
  ASSERT_EQ(TSRL_DECODER_CTX_set_passphrase(
                dctx, reinterpret_cast<const unsigned char*>(pass.data()), pass.size()),
            1);
  EXPECT_EQ(decode(dctx, toyed::pem_of(toyed::der_of(k, true), "TOY PRIVATE KEY", pass)), 1);
  EXPECT_NE(pk, nullptr);
  TSRL_DECODER_CTX_free(dctx);
  EXPECT_FALSE(tsrl::test::pool_holds(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(pass.data()), pass.size())));
}

// Equal requests share one template; key and input types compare without case, the property
// query byte for byte.
TEST_F(DecodeKey, CacheSharesEqualRequests) {
  ASSERT_EQ(tsrl_decoder_cache_flush(ctx_), 1);
  const char* requests[][2] = {{"TOY", nullptr},
                               {"toy", nullptr},
                               {"TOY", "provider=toy"},
                               {"TOY", "PROVIDER=toy"},
                               {"TOY", "provider=toy"}};
  const int expected_counts[] = {1, 1, 2, 3, 3};
  for (int i = 0; i < 5; ++i) {
    TSRL_DECODER_CTX* dctx = make("PEM", requests[i][0], EVP_PKEY_KEYPAIR, requests[i][1]);
    ASSERT_NE(dctx, nullptr);
    EXPECT_EQ(tsrl_decoder_cache_count(ctx_), expected_counts[i]) << i;
    TSRL_DECODER_CTX_free(dctx);
  }
  EXPECT_EQ(tsrl_decoder_cache_flush(ctx_), 1);
  EXPECT_EQ(tsrl_decoder_cache_count(ctx_), 0);
}

// Names from outside input do not grow the cache without bound: past the bound a template is
// made for the request and not kept, and the request still gets a working context.
TEST_F(DecodeKey, CacheIsBounded) {
  ASSERT_EQ(tsrl_decoder_cache_flush(ctx_), 1);
  for (int i = 0; i < kDecoderCacheMaxEntries + 6; ++i) {
    const std::string keytype = "NO-SUCH-TYPE-" + std::to_string(i);
    TSRL_DECODER_CTX* dctx = make(nullptr, keytype.c_str(), EVP_PKEY_KEYPAIR);
    ASSERT_NE(dctx, nullptr);
    TSRL_DECODER_CTX_free(dctx);
  }
  EXPECT_EQ(tsrl_decoder_cache_count(ctx_), kDecoderCacheMaxEntries);
  TSRL_DECODER_CTX* dctx = make(nullptr, "TOY", EVP_PKEY_KEYPAIR);
  ASSERT_NE(dctx, nullptr);
  EXPECT_EQ(tsrl_decoder_cache_count(ctx_), kDecoderCacheMaxEntries);
  EXPECT_EQ(decode(dctx, toyed::der_of(toyed::make_key(10), true)), 1);
  EXPECT_NE(pk, nullptr);
  TSRL_DECODER_CTX_free(dctx);
}

// A new default property query empties the cache: its templates were chosen under the old one.
TEST_F(DecodeKey, DefaultQueryChangeFlushesTheCache) {
  TSRL_DECODER_CTX* dctx = make(nullptr, "TOY", EVP_PKEY_KEYPAIR);
  TSRL_DECODER_CTX_free(dctx);
  EXPECT_GE(tsrl_decoder_cache_count(ctx_), 1);
  ASSERT_EQ(EVP_set_default_properties(ctx_, "provider=toy"), 1);
  EXPECT_EQ(tsrl_decoder_cache_count(ctx_), 0);
}

// Loading a provider empties the cache: its templates would lack the new decoders.
TEST_F(DecodeKey, ProviderChangeFlushesTheCache) {
  TSRL_DECODER_CTX* dctx = make(nullptr, "TOY", EVP_PKEY_KEYPAIR);
  TSRL_DECODER_CTX_free(dctx);
  EXPECT_GE(tsrl_decoder_cache_count(ctx_), 1);
  TSRL_PROVIDER_unload(toy2_);
  toy2_ = nullptr;
  EXPECT_EQ(tsrl_decoder_cache_count(ctx_), 0);
}

}  // namespace
}  // namespace edtest
