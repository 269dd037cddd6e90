// KMAC-128 and KMAC-256 through the MAC front end: the SP 800-185 samples, KMACXOF, the
// Wycheproof KMAC files, and the length rules.
#include <gtest/gtest.h>

#include "internal/evp.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Runs KMAC through the public MAC calls and compares the results with known tags and expected
// error reasons. The sample, prefix and Wycheproof tests go through kmac(), which makes a fresh
// context for one message and returns hex or "failed", so a failing call shows up as a wrong tag.
// The wiping and length tests drive a context by hand, because they look at its state between
// calls. Messages for the samples come from counting(), whose bytes run 00, 01, 02 and wrap to 00
// after ff.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

class Kmac : public tsrl::test::LibCtxTest {
 protected:
  // The MAC of msg; custom and size as parameters when given; "failed" on any failure.
  std::string kmac(const char* name, const Bytes& key, const Bytes& msg, const char* custom,
                   size_t size, int xof = 0) {
    EVP_MAC* mac = EVP_MAC_fetch(ctx_, name, nullptr);
    EVP_MAC_CTX* c = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // An empty string and a null custom differ here: "" still passes a "custom" parameter of
    // length 0, while null leaves the parameter out.
    Bytes cust = custom ? tsrl::test::bytes_of(custom) : Bytes{};
    // Four slots are the maximum used: size, xof, the optional custom and the end marker.
    TSRL_PARAM params[4];
    int n = 0;
    params[n++] = TSRL_PARAM_construct_size_t("size", &size);
    params[n++] = TSRL_PARAM_construct_int("xof", &xof);
    if (custom) params[n++] = TSRL_PARAM_construct_octet_string("custom", cust.data(), cust.size());
    params[n] = TSRL_PARAM_construct_end();
    Bytes out(size);
    size_t len = 0;
    // The chain stops at the first call that fails. finalXOF reports no length, so len is set from
    // size inside the condition; a size of 0 would make that assignment false and give "failed" in
    // XOF mode.
    const bool ok = c && EVP_MAC_init(c, key.data(), key.size(), params) &&
                    EVP_MAC_update(c, msg.data(), msg.size()) &&
                    (xof ? EVP_MAC_finalXOF(c, out.data(), size) && (len = size)
                         : EVP_MAC_final(c, out.data(), &len, size));
    // Reached on success and failure alike, since the outcome is already held in ok.
    EVP_MAC_CTX_free(c);
    EVP_MAC_free(mac);
    return ok ? to_hex(out.data(), len) : "failed";
  }
  // Peeking leaves the error queued, so the newest reason can be read again until something clears
  // it or adds another.
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
};

// 32 bytes, 40 to 5f, used by the samples and the copy check below.
const Bytes kKey = from_hex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
constexpr char kTag[] = "My Tagged Application";

TEST_F(Kmac, Sp800_185Samples) {
  EXPECT_EQ(kmac("KMAC-128", kKey, counting(4), "", 32),
            "e5780b0d3ea6f7d3a429c5706aa43a00fadbd7d49628839e3187243f456ee14e");
  // The name without the hyphen must fetch the same algorithm.
  EXPECT_EQ(kmac("KMAC128", kKey, counting(4), kTag, 32),
            "3b1fba963cd8b0b59e8c1a6d71888b7143651af8ba0a7070c0979e2811324aa5");
  // 200 message bytes exceed the 168-byte block of KMAC-128, so the message cannot be absorbed in
  // one block. The same length exceeds the 136-byte block of KMAC-256.
  EXPECT_EQ(kmac("KMAC-128", kKey, counting(200), kTag, 32),
            "1f5b4e6cca02209e0dcb5ca635b89a15e271ecc760071dfd805faa38f9729230");
  EXPECT_EQ(kmac("KMAC-256", kKey, counting(4), kTag, 64),
            "20c570c31346f703c9ac36c61c03cb64c3970d0cfc787e9b79599d273a68d2f7"
            "f69d4cc3de9d104a351689f27cf6f5951f0103f33f4f24871024d9c27773a8dd");
  EXPECT_EQ(kmac("KMAC-256", kKey, counting(200), "", 64),
            "75358cf39e41494e949707927cee0af20a3ff553904c86b08f21cc414bcfd691"
            "589d27cf5e15369cbbff8b9a4c2eb17800855d0235ff635da82533ec6b759b69");
  EXPECT_EQ(kmac("KMAC-256", kKey, counting(200), kTag, 64),
            "b58618f71f92e1d56c1b8c55ddd7cd188b97b4ca4d99831eb2699a837da2e4d9"
            "70fbacfde50033aea585f1a2708510c32d07880801bd182898fe476876fc8965");
}

// KMACXOF encodes length 0: a 32-byte output is a prefix of a 64-byte one, which KMAC's is not.
TEST_F(Kmac, XofOutputsArePrefixes) {
  const std::string x32 = kmac("KMAC-128", kKey, counting(4), "", 32, 1);
  const std::string x64 = kmac("KMAC-128", kKey, counting(4), "", 64, 1);
  // Needed before the prefix check: if both calls failed, "failed" would equal "failed" and the
  // comparison would pass.
  ASSERT_NE(x32, "failed");
  // 64 hex digits are the first 32 bytes.
  EXPECT_EQ(x64.substr(0, 64), x32);
  EXPECT_NE(kmac("KMAC-128", kKey, counting(4), "", 64).substr(0, 64),
            kmac("KMAC-128", kKey, counting(4), "", 32));
  // Same key, message and output size; only the encoded length differs, 0 for XOF against 256
  // bits.
  EXPECT_NE(x32, kmac("KMAC-128", kKey, counting(4), "", 32));
}

// The key is encoded on the stack, padded into the context and absorbed; the encoding is wiped
// on return and the context, key and all, when it is freed.
TEST_F(Kmac, KeyIsWipedFromTheStackAndWithTheContext) {
  // 20 bytes without a pattern, so finding them in memory is unlikely to be chance.
  const Bytes key = {0x6b, 0x65, 0x79, 0xa7, 0x3e, 0x51, 0xc8, 0x09, 0xf2, 0x44,
                     0x8d, 0x16, 0xbb, 0x70, 0x2c, 0xe9, 0x35, 0x5a, 0x81, 0x0f};
  EVP_MAC* mac = EVP_MAC_fetch(ctx_, "KMAC-128", nullptr);
  ASSERT_NE(mac, nullptr);
  EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
  ASSERT_NE(c, nullptr);
  // Set as a parameter, the key is encoded and padded and nothing runs after that could write
  // over what the encoding left on the stack.
  int set = 0;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key.data()), key.size()),
      TSRL_PARAM_construct_end()};
  // The call's result goes out through set and is checked after the scan, so no test macro runs
  // between the call and the scan.
  const auto scan = tsrl::test::stack_after([&] { set = EVP_MAC_CTX_set_params(c, params); }, key);
  EXPECT_EQ(set, 1);
  EXPECT_TRUE(tsrl::test::stack_clean(scan)) << "the encoded key";
  // With a null key, init has to use the one set as a parameter above.
  EXPECT_EQ(EVP_MAC_init(c, nullptr, 0, nullptr), 1);
  EXPECT_TRUE(tsrl::test::pool_holds(key));  // the padded key lives in the context
  tsrl::test::WipeCheck wipes;
  // Marking has to come before the free, as c->algctx cannot be read afterwards; verify() then
  // runs once the context is gone.
  ASSERT_TRUE(wipes.mark(c->algctx));
  EVP_MAC_CTX_free(c);
  EXPECT_TRUE(wipes.verify());
  EXPECT_FALSE(tsrl::test::pool_holds(key));
  EVP_MAC_free(mac);
}

TEST_F(Kmac, LengthRules) {
  EVP_MAC* mac = EVP_MAC_fetch(ctx_, "KMAC-256", nullptr);
  EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
  // The default output size, as no "size" has been set yet.
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(c), 64u);
  // The Keccak rate: (1600 - 2 * 256) / 8 = 136 bytes. KMAC-128 below gives (1600 - 2 * 128) / 8 =
  // 168.
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(c), 136u);
  EXPECT_EQ(EVP_MAC_init(c, nullptr, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
  // The two sides of the size limit. In bits they are 16777208, which fits in three bytes, and
  // 16777216, which needs a fourth.
  size_t big = 2097151, too_big = 2097152;
  const TSRL_PARAM ok[] = {TSRL_PARAM_construct_size_t("size", &big), TSRL_PARAM_construct_end()};
  const TSRL_PARAM bad[] = {TSRL_PARAM_construct_size_t("size", &too_big),
                            TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_CTX_set_params(c, ok), 1);
  EXPECT_EQ(EVP_MAC_CTX_set_params(c, bad), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_OUTPUT_LENGTH);
  // Lengths around the limits: keys of 3 and 513 bytes are refused and 512 is accepted; a
  // customization string of 513 bytes is refused.
  const Bytes k3(3, 1), k512(512, 1), k513(513, 1), c513(513, 2);
  EXPECT_EQ(EVP_MAC_init(c, k3.data(), k3.size(), nullptr), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  EXPECT_EQ(EVP_MAC_init(c, k512.data(), k512.size(), nullptr), 1);
  EXPECT_EQ(EVP_MAC_init(c, k513.data(), k513.size(), nullptr), 0);
  const TSRL_PARAM custom[] = {
      TSRL_PARAM_construct_octet_string("custom", const_cast<unsigned char*>(c513.data()), 513),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_CTX_set_params(c, custom), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_CUSTOM_LENGTH);
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  mac = EVP_MAC_fetch(ctx_, "KMAC-128", nullptr);
  c = EVP_MAC_CTX_new(mac);
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(c), 168u);
  // A copy mid-message continues on its own.
  ASSERT_EQ(EVP_MAC_init(c, kKey.data(), kKey.size(), nullptr), 1);
  const Bytes msg = counting(4);
  ASSERT_EQ(EVP_MAC_update(c, msg.data(), 2), 1);
  // The copy is taken after 2 of the 4 bytes. Given the other 2, it must reach the first sample's
  // tag; no custom is set here, which equals the empty one used there.
  EVP_MAC_CTX* d = EVP_MAC_CTX_dup(c);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(EVP_MAC_update(d, msg.data() + 2, 2), 1);
  unsigned char out[32];
  size_t len = 0;
  ASSERT_EQ(EVP_MAC_final(d, out, &len, sizeof(out)), 1);
  EXPECT_EQ(to_hex(out, len), "e5780b0d3ea6f7d3a429c5706aa43a00fadbd7d49628839e3187243f456ee14e");
  EVP_MAC_CTX_free(d);
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
}

TEST_F(Kmac, Wycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  for (const char* file :
       {"kmac128_no_customization_test.json", "kmac256_no_customization_test.json"}) {
    // Index 4 is the first digit after "kmac": '1' in kmac128, '2' in kmac256.
    const char* name = file[4] == '1' ? "KMAC-128" : "KMAC-256";
    std::string why;
    auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + file, &why);
    ASSERT_TRUE(doc) << why;
    size_t n = 0;
    for (const auto& g : doc->find("testGroups")->array()) {
      // tagSize is in bits: 256 gives 32 bytes.
      const size_t size = static_cast<size_t>(g.integer("tagSize")) / 8;
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE(std::string(file) + " tcId " + std::to_string(t.integer("tcId")));
        // Matching the tag must agree with the file's verdict. For an invalid vector a different
        // tag and "failed" both count as the expected mismatch.
        EXPECT_EQ(kmac(name, from_hex(t.str("key")), from_hex(t.str("msg")), nullptr, size) ==
                      t.str("tag"),
                  t.str("result") == "valid");
        ++n;
      }
    }
    // Counted per file, so a file with few or no vectors cannot pass just because the loops had
    // nothing to check.
    EXPECT_GT(n, 50u);
  }
  ERR_clear_error();
}

}  // namespace
