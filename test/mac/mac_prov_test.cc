// The default provider's POLY1305, SIPHASH, BLAKE2BMAC and BLAKE2SMAC through the MAC front end:
// known answers, the parameter rules of each, capacity checks in the finals, context copies and
// the one-shot EVP_Q_mac.
#include <gtest/gtest.h>

#include <cstring>

#include "internal/evp.h"
#include "internal/provider_macctx.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

class MacProv : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    LibCtxTest::TearDown();
  }
  void open(const char* name) {
    mac = EVP_MAC_fetch(ctx_, name, nullptr);
    ASSERT_NE(mac, nullptr) << name;
    ctx = EVP_MAC_CTX_new(mac);
    ASSERT_NE(ctx, nullptr);
  }
  // init with the key (and parameters), one update, final into a buffer of the given capacity.
  std::string run(const Bytes& key, const Bytes& msg, const TSRL_PARAM* params = nullptr,
                  size_t capacity = 64) {
    if (!EVP_MAC_init(ctx, key.data(), key.size(), params)) return "init failed";
    return finish(msg, capacity);
  }
  std::string finish(const Bytes& msg, size_t capacity = 64) {
    if (!EVP_MAC_update(ctx, msg.data(), msg.size())) return "update failed";
    unsigned char out[64];
    size_t len = 0;
    if (!EVP_MAC_final(ctx, out, &len, capacity)) return "final failed";
    return to_hex(out, len);
  }
  // The provider's own final, past the front end's check, into a buffer of this capacity.
  int provider_final(size_t capacity) {
    unsigned char out[64];
    size_t len = 0;
    return mac->final(ctx->algctx, out, &len, capacity);
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
};

const char kPolyKey[] = "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b";
const char kPolyTag[] = "a8061dc1305136c6c22b8baf0c0127a9";

TEST_F(MacProv, Poly1305) {
  open("POLY1305");
  const Bytes msg = tsrl::test::bytes_of("Cryptographic Forum Research Group");
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 16u);  // from get_params
  EXPECT_EQ(run(from_hex(kPolyKey), msg), kPolyTag);
  // A key serves one message: init without a new key after data fails.
  EXPECT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 0);
  // The key as a parameter works as the key argument does.
  Bytes key = from_hex(kPolyKey);
  const TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("key", key.data(), key.size()),
                          TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_MAC_CTX_set_params(ctx, p), 1);
  EXPECT_EQ(finish(msg), kPolyTag);
  // 31 bytes: invalid key length.
  ERR_clear_error();
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), 31, nullptr), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
}

// A context that never had a key refuses data and the final; the final checks its capacity.
TEST_F(MacProv, Poly1305RefusesUnkeyedAndShortBuffers) {
  open("POLY1305");
  const unsigned char b[3] = {1, 2, 3};
  EXPECT_EQ(EVP_MAC_update(ctx, b, 3), 0);
  EXPECT_EQ(provider_final(16), 0);
  const Bytes key = from_hex(kPolyKey);
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(provider_final(15), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(provider_final(16), 1);
}

TEST_F(MacProv, SipHashParametersAndRestart) {
  open("SIPHASH");
  const Bytes key = counting(16), msg = counting(15);
  size_t eight = 8, twelve = 12, zero = 0;
  unsigned int one = 1, three = 3;
  const TSRL_PARAM size8[] = {TSRL_PARAM_construct_size_t("size", &eight),
                              TSRL_PARAM_construct_end()};
  // The paper's vectors: 128-bit by default, 64-bit with "size" 8.
  EXPECT_EQ(run(key, counting(0)), "a3817f04ba25a8e66df67214c7550293");
  EXPECT_EQ(run(key, msg, size8), "e545be4961ca29a1");
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 8u);
  // init without a key restarts from the keyed state: the same data, the same MAC.
  ASSERT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 1);
  EXPECT_EQ(finish(msg), "e545be4961ca29a1");
  // Round counts change the result and are reported.
  const TSRL_PARAM rounds[] = {TSRL_PARAM_construct_uint("c-rounds", &one),
                               TSRL_PARAM_construct_uint("d-rounds", &three),
                               TSRL_PARAM_construct_end()};
  EXPECT_NE(run(key, msg, rounds), "e545be4961ca29a1");
  unsigned int c = 0, d = 0;
  TSRL_PARAM get[] = {TSRL_PARAM_construct_uint("c-rounds", &c),
                      TSRL_PARAM_construct_uint("d-rounds", &d), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_MAC_CTX_get_params(ctx, get), 1);
  EXPECT_EQ(c, 1u);
  EXPECT_EQ(d, 3u);
  // "size" 12 fails; 0 selects 16.
  const TSRL_PARAM size12[] = {TSRL_PARAM_construct_size_t("size", &twelve),
                               TSRL_PARAM_construct_end()};
  const TSRL_PARAM size0[] = {TSRL_PARAM_construct_size_t("size", &zero),
                              TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_CTX_set_params(ctx, size12), 0);
  ASSERT_EQ(EVP_MAC_CTX_set_params(ctx, size0), 1);
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 16u);
  // The provider's final checks the capacity against the hash size.
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(provider_final(8), 0);
  EXPECT_EQ(provider_final(16), 1);
}

// A copy taken mid-message continues on its own.
TEST_F(MacProv, ContextCopyIsIndependent) {
  open("SIPHASH");
  const Bytes key = counting(16), msg = counting(40);
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  ASSERT_EQ(EVP_MAC_update(ctx, msg.data(), 10), 1);
  EVP_MAC_CTX* copy = EVP_MAC_CTX_dup(ctx);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_MAC_CTX_get0_mac(copy), mac);
  ASSERT_EQ(EVP_MAC_update(copy, msg.data() + 10, 30), 1);
  ASSERT_EQ(EVP_MAC_update(ctx, msg.data() + 10, 5), 1);
  unsigned char a[16], b[16];
  size_t la = 0, lb = 0;
  ASSERT_EQ(EVP_MAC_final(copy, a, &la, sizeof(a)), 1);
  ASSERT_EQ(EVP_MAC_final(ctx, b, &lb, sizeof(b)), 1);
  EVP_MAC_CTX_free(copy);
  EXPECT_NE(to_hex(a, la), to_hex(b, lb));
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(finish(msg), to_hex(a, la));
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(finish(Bytes(msg.begin(), msg.begin() + 15)), to_hex(b, lb));
}

TEST_F(MacProv, SipHashWycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  open("SIPHASH");
  struct File {
    const char* name;
    unsigned int c, d;
  };
  for (const File& f : {File{"siphash_1_3_test.json", 1, 3}, File{"siphash_2_4_test.json", 2, 4},
                        File{"siphash_4_8_test.json", 4, 8}}) {
    std::string why;
    auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + f.name, &why);
    ASSERT_TRUE(doc) << why;
    for (const auto& g : doc->find("testGroups")->array()) {
      size_t size = static_cast<size_t>(g.integer("tagSize")) / 8;
      unsigned int c = f.c, d = f.d;
      const TSRL_PARAM params[] = {
          TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_uint("c-rounds", &c),
          TSRL_PARAM_construct_uint("d-rounds", &d), TSRL_PARAM_construct_end()};
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE(std::string(f.name) + " tcId " + std::to_string(t.integer("tcId")));
        EXPECT_EQ(run(from_hex(t.str("key")), from_hex(t.str("msg")), params) == t.str("tag"),
                  t.str("result") == "valid");
      }
    }
  }
}

// The first entries of the BLAKE2 reference KAT files: the key 00 01 .. of full length over the
// empty message.
TEST_F(MacProv, Blake2KeyedKnownAnswers) {
  open("BLAKE2BMAC");
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx), 128u);
  EXPECT_EQ(run(counting(64), {}),
            "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786"
            "b5e996e8f0f4eb981fc214b005f42d2ff4233499391653df7aefcbc13fc51568");
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  ctx = nullptr;
  open("BLAKE2SMAC");
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx), 64u);
  EXPECT_EQ(run(counting(32), {}),
            "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49");
}

TEST_F(MacProv, Blake2ParameterRules) {
  open("BLAKE2SMAC");
  unsigned char salt[16] = {};
  size_t s33 = 33, s16 = 16, s20 = 20;
  const TSRL_PARAM size33[] = {TSRL_PARAM_construct_size_t("size", &s33),
                               TSRL_PARAM_construct_end()};
  const TSRL_PARAM salt9[] = {TSRL_PARAM_construct_octet_string("salt", salt, 9),
                              TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_CTX_set_params(ctx, size33), 0);
  EXPECT_EQ(last_reason(), PROV_R_NOT_XOF_OR_INVALID_LENGTH);
  EXPECT_EQ(EVP_MAC_CTX_set_params(ctx, salt9), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_SALT_LENGTH);
  // No key anywhere: "no key set".
  EXPECT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
  // The size is fixed by init: a different one before the final is refused, and the length
  // reported stays the length written.
  const TSRL_PARAM size16[] = {TSRL_PARAM_construct_size_t("size", &s16),
                               TSRL_PARAM_construct_end()};
  const TSRL_PARAM size20[] = {TSRL_PARAM_construct_size_t("size", &s20),
                               TSRL_PARAM_construct_end()};
  const Bytes key = counting(32), msg = counting(10);
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), size16), 1);
  EXPECT_EQ(EVP_MAC_CTX_set_params(ctx, size20), 0);
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 16u);
  EXPECT_EQ(provider_final(15), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(finish(msg).size(), 32u);
  // After the final a new init may choose another size.
  EXPECT_EQ(run(key, msg, size20).size(), 40u);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  ctx = nullptr;
  open("BLAKE2BMAC");
  const TSRL_PARAM salt16[] = {TSRL_PARAM_construct_octet_string("salt", salt, 16),
                               TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_CTX_set_params(ctx, salt16), 1);
}

TEST_F(MacProv, QuickMac) {
  const Bytes key = from_hex(kPolyKey);
  const Bytes msg = tsrl::test::bytes_of("Cryptographic Forum Research Group");
  unsigned char out[16];
  size_t len = 99;
  EXPECT_EQ(EVP_Q_mac(ctx_, "POLY1305", nullptr, nullptr, nullptr, key.data(), key.size(),
                      msg.data(), msg.size(), out, sizeof(out), &len),
            out);
  EXPECT_EQ(to_hex(out, len), kPolyTag);
  // Without a buffer: a new one of exactly the MAC size.
  unsigned char* got = EVP_Q_mac(ctx_, "POLY1305", nullptr, nullptr, nullptr, key.data(),
                                 key.size(), msg.data(), msg.size(), nullptr, 0, &len);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(to_hex(got, len), kPolyTag);
  CRYPTO_free(got, __FILE__, __LINE__);
  // A buffer one byte short fails, and the length says 0.
  EXPECT_EQ(EVP_Q_mac(ctx_, "POLY1305", nullptr, nullptr, nullptr, key.data(), key.size(),
                      msg.data(), msg.size(), out, 15, &len),
            nullptr);
  EXPECT_EQ(len, 0u);
  // A sub-algorithm for a MAC that takes neither "digest" nor "cipher".
  ERR_clear_error();
  EXPECT_EQ(EVP_Q_mac(ctx_, "POLY1305", nullptr, "SHA256", nullptr, key.data(), key.size(),
                      msg.data(), msg.size(), out, sizeof(out), &len),
            nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // No key and length 0: keyed with the data pointer and length 0, which POLY1305 refuses.
  EXPECT_EQ(EVP_Q_mac(ctx_, "POLY1305", nullptr, nullptr, nullptr, nullptr, 0, msg.data(),
                      msg.size(), out, sizeof(out), &len),
            nullptr);
  EXPECT_EQ(EVP_Q_mac(ctx_, "NO-SUCH-MAC", nullptr, nullptr, nullptr, key.data(), key.size(),
                      msg.data(), msg.size(), out, sizeof(out), &len),
            nullptr);
}

TEST_F(MacProv, NamesAndWalk) {
  open("BLAKE2BMAC");
  EXPECT_TRUE(EVP_MAC_is_a(mac, "1.3.6.1.4.1.1722.12.2.1"));
  EXPECT_FALSE(EVP_MAC_is_a(mac, "POLY1305"));
  int n = 0;
  EVP_MAC_do_all_provided(
      ctx_, [](EVP_MAC*, void* arg) { ++*static_cast<int*>(arg); }, &n);
  EXPECT_GE(n, 4);
}

}  // namespace

namespace {

// The providers' MAC-context helpers: a context made from "mac" and configured from "digest",
// kept when no name is given, and dropped when the configuration fails.
TEST_F(MacProv, ProviderMacContextHelpers) {
  EVP_MAC_CTX* m = nullptr;
  EXPECT_EQ(tsrl_prov_macctx_load_from_params(&m, nullptr, nullptr, nullptr, nullptr, ctx_), 1);
  EXPECT_EQ(m, nullptr);
  char hmac[] = "HMAC", sha256[] = "SHA256", nosuch[] = "NO-SUCH-DIGEST";
  const TSRL_PARAM list[] = {TSRL_PARAM_construct_utf8_string("mac", hmac, 0),
                             TSRL_PARAM_construct_utf8_string("digest", sha256, 0),
                             TSRL_PARAM_construct_end()};
  ASSERT_EQ(tsrl_prov_macctx_load_from_params(&m, list, nullptr, nullptr, nullptr, ctx_), 1);
  ASSERT_NE(m, nullptr);
  const Bytes key = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  ASSERT_EQ(
      tsrl_prov_set_macctx(m, nullptr, nullptr, nullptr, nullptr, nullptr, key.data(), key.size()),
      1);
  ASSERT_EQ(EVP_MAC_init(m, nullptr, 0, nullptr), 1);
  const Bytes msg = tsrl::test::bytes_of("Hi There");
  ASSERT_EQ(EVP_MAC_update(m, msg.data(), msg.size()), 1);
  unsigned char out[32];
  size_t len = 0;
  ASSERT_EQ(EVP_MAC_final(m, out, &len, sizeof(out)), 1);
  EXPECT_EQ(to_hex(out, len), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // A fixed MAC name with a fixed digest name; then a digest that cannot be had drops it.
  ASSERT_EQ(tsrl_prov_macctx_load_from_params(&m, nullptr, "HMAC", nullptr, "SHA1", ctx_), 1);
  ASSERT_EQ(EVP_MAC_init(m, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(m), 20u);
  const TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("digest", nosuch, 0),
                            TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_macctx_load_from_params(&m, bad, nullptr, nullptr, nullptr, ctx_), 0);
  EXPECT_EQ(m, nullptr);
  int notastring = 1;
  const TSRL_PARAM wrong[] = {TSRL_PARAM_construct_int("mac", &notastring),
                              TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_macctx_load_from_params(&m, wrong, nullptr, nullptr, nullptr, ctx_), 0);
  ERR_clear_error();
}

}  // namespace
