// The suite tables, the suite strings and size queries, and the labelled steps against the
// RFC 9180 appendix A key schedules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hpke_test_util.h"
#include "internal/hpke_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/prov_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

// Calls the HPKE suite parser, the table lookups, the size queries and the labelled extract and
// expand functions with fixed inputs, and compares what comes back with rows written here or with
// the vector file. The error queue counts as a second result: peeking leaves entries in place, so
// the tests clear it before a check that needs an empty queue or a known oldest entry. In the
// vector test each derived value feeds the next, context to secret to key, nonce and exporter
// secret, so the first mismatch reported is the one to look at.
class HpkeSuites : public tsrl::test::LibCtxTest {
 protected:
  // Gives the newest queued reason without removing it, so a test can still look at the oldest
  // entry with ERR_peek_error afterwards.
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
};

TEST_F(HpkeSuites, SuiteStrings) {
  struct Row {
    const char* text;
    int result;
    TSRL_HPKE_SUITE suite;
  };
  // These ids differ from every id a successful row expects, so a parser that wrote part of its
  // result before failing would be caught.
  constexpr TSRL_HPKE_SUITE kUnchanged = {0x1234, 0x5678, 0x9abc};
  // Names match in either case, and numbers may be decimal or hex: "33" is 0x21. The AEAD text
  // "ff" gives 0xFFFF, the export-only id, not 0xFF. A trailing comma, a missing part, a fourth
  // part and an empty middle part are each refused.
  const Row rows[] = {
      {"X25519,hkdf-sha256,aes-128-gcm", 1, {0x20, 1, 1}},
      {"x25519,HKDF-SHA256,AES-128-gcm", 1, {0x20, 1, 1}},
      {"0x10,0x01,exporter", 1, {0x10, 1, 0xFFFF}},
      {"P-521,3,chacha20-poly1305", 1, {0x12, 3, 3}},
      {"33,0x2,ff", 1, {0x21, 2, 0xFFFF}},
      {"X25519,hkdf-sha256,", 0, kUnchanged},
      {"X25519,hkdf-sha256", 0, kUnchanged},
      {"X25519,hkdf-sha256,1,1", 0, kUnchanged},
      {"X25519,sha256,aes-128-gcm", 0, kUnchanged},
      {"X25519,,aes-128-gcm", 0, kUnchanged},
      {"P-256,hkdf-sha256,chacha20-poly1305", 1, {0x10, 1, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Set afresh for each row, so a failing row is compared with the sentinel and not with the
    // previous row's suite.
    TSRL_HPKE_SUITE s = kUnchanged;
    ERR_clear_error();
    EXPECT_EQ(TSRL_HPKE_str2suite(r.text, &s), r.result);
    // Text that does not name a suite returns 0 without queueing an error; only the argument
    // checks further down queue one.
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(s.kem_id, r.suite.kem_id);
    EXPECT_EQ(s.kdf_id, r.suite.kdf_id);
    EXPECT_EQ(s.aead_id, r.suite.aead_id);
  }
  // 37 characters are examined, 38 are refused.
  const std::string s37 = "X25519,hkdf-sha256,chacha20-poly1305";
  ASSERT_EQ(s37.size(), 36u);
  TSRL_HPKE_SUITE s{};
  // 36 characters and one more make 37: the text is still parsed, fails on the name
  // "chacha20-poly1305x" and queues nothing. With two more, 38, the length itself is refused and
  // an error is queued. Both calls return 0, so the queue is what tells the two paths apart.
  EXPECT_EQ(TSRL_HPKE_str2suite((s37 + "x").c_str(), &s), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TSRL_HPKE_str2suite((s37 + "xy").c_str(), &s), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ERR_clear_error();
  EXPECT_EQ(TSRL_HPKE_str2suite(nullptr, &s), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(TSRL_HPKE_str2suite("", &s), 0);
  EXPECT_EQ(TSRL_HPKE_str2suite("X25519,1,1", nullptr), 0);
  ERR_clear_error();
}

TEST_F(HpkeSuites, LookupsAndSizes) {
  // Lower-case curve names find their rows too.
  EXPECT_EQ(tsrl_HPKE_KEM_INFO_find_curve("p-384")->kem_id, 0x11);
  EXPECT_EQ(tsrl_HPKE_KEM_INFO_find_curve("x448")->kem_id, 0x21);
  ERR_clear_error();
  EXPECT_EQ(tsrl_HPKE_KEM_INFO_find_curve("P-224"), nullptr);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PROV);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_CURVE);
  EXPECT_EQ(tsrl_HPKE_KEM_INFO_find_id(0), nullptr);
  EXPECT_EQ(tsrl_HPKE_KDF_INFO_find_id(4), nullptr);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KDF);
  EXPECT_EQ(tsrl_HPKE_AEAD_INFO_find_id(4), nullptr);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_AEAD);
  ERR_clear_error();
  EXPECT_NE(tsrl_HPKE_AEAD_INFO_find_id(0xFFFF), nullptr);

  // AES-256-GCM adds a 16-byte tag, so 100 bytes become 116. The export-only AEAD adds nothing to
  // the length.
  EXPECT_EQ(TSRL_HPKE_get_ciphertext_size({0x10, 1, 2}, 100), 116u);
  EXPECT_EQ(TSRL_HPKE_get_ciphertext_size({0x10, 1, 0xFFFF}, 100), 100u);
  // A P-521 public key is an uncompressed point: one format byte and two 66-byte coordinates, 133
  // in all. An X448 key is its 56 raw bytes.
  EXPECT_EQ(TSRL_HPKE_get_public_encap_size({0x12, 3, 1}), 133u);
  EXPECT_EQ(TSRL_HPKE_get_public_encap_size({0x21, 3, 1}), 56u);
  EXPECT_EQ(TSRL_HPKE_get_recommended_ikmelen({0x12, 3, 1}), 66u);
  EXPECT_EQ(TSRL_HPKE_suite_check({0x20, 1, 3}), 1);
  ERR_clear_error();
  EXPECT_EQ(TSRL_HPKE_suite_check({0x22, 4, 3}), 0);
  // Both unknown ids leave their error.
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KDF);
  // Peeks at the oldest entry: the KEM id was looked up first and reported as a bad curve, and the
  // check still went on to the KDF id, whose error is the newest. A check that stopped at the
  // first bad id would fail the line above.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), PROV_R_INVALID_CURVE);
  ERR_clear_error();
  // A size of 0 is how these queries report an unknown suite.
  EXPECT_EQ(TSRL_HPKE_get_public_encap_size({0x22, 1, 1}), 0u);
  EXPECT_EQ(TSRL_HPKE_get_recommended_ikmelen({0x22, 1, 1}), 0u);
  const TSRL_HPKE_SUITE s{0x10, 1, 2};
  EXPECT_EQ(TSRL_HPKE_get_ciphertext_size_by_ptr(&s, 100), 116u);
  EXPECT_EQ(TSRL_HPKE_suite_check_by_ptr(nullptr), 0);
  ERR_clear_error();
}

TEST_F(HpkeSuites, RandomRowsStayInTheTables) {
  // The export-only AEAD must not be drawn. Were it one of four equally likely rows, 200 draws
  // would miss it with a chance of about 1 in 10^25, so a pass here is no accident.
  for (int i = 0; i < 200; ++i) {
    const TSRL_HPKE_AEAD_INFO* a = tsrl_HPKE_AEAD_INFO_find_random(ctx_);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->aead_id, 0xFFFF);
    ASSERT_NE(tsrl_HPKE_KEM_INFO_find_random(ctx_), nullptr);
    ASSERT_NE(tsrl_HPKE_KDF_INFO_find_random(ctx_), nullptr);
  }
}

// psk_id_hash, info_hash, secret, key, base nonce and exporter secret of every vector from the
// labelled steps, with the suite id "HPKE" || kem || kdf || aead.
TEST_F(HpkeSuites, KeyScheduleOfTheVectors) {
  std::string why;
  auto doc = tsrl::test::hpke::load_vectors(&why);
  // load_vectors writes a text starting with "no vector" when no directory is set, and that skips
  // the test. With any other reason the assertion below fails, so a broken vector file is not
  // mistaken for an absent one.
  if (!doc && why.rfind("no vector", 0) == 0) GTEST_SKIP() << why;
  ASSERT_TRUE(doc) << why;
  int checked = 0;
  for (const json::Value& v : doc->array()) {
    const TSRL_HPKE_KDF_INFO* kdf =
        tsrl_HPKE_KDF_INFO_find_id(static_cast<uint16_t>(v.integer("kdf_id")));
    const TSRL_HPKE_AEAD_INFO* aead =
        tsrl_HPKE_AEAD_INFO_find_id(static_cast<uint16_t>(v.integer("aead_id")));
    ASSERT_TRUE(kdf && aead);
    EVP_KDF_CTX* k = tsrl_kdf_ctx_create("HKDF", kdf->mdname, ctx_, nullptr);
    ASSERT_NE(k, nullptr);
    // Three big-endian 16-bit ids. For KEM 0x20, KDF 1 and AEAD 0xFFFF the bytes are 00 20 00 01
    // FF FF. The KDF's high byte can be a constant 0 because the ids in its table are small.
    const unsigned char suite[6] = {static_cast<unsigned char>(v.integer("kem_id") >> 8),
                                    static_cast<unsigned char>(v.integer("kem_id")),
                                    0,
                                    static_cast<unsigned char>(kdf->kdf_id),
                                    static_cast<unsigned char>(aead->aead_id >> 8),
                                    static_cast<unsigned char>(aead->aead_id)};
    const Bytes info = from_hex(v.str("info"));
    const Bytes psk = from_hex(v.str("psk"));
    const Bytes pskid = from_hex(v.str("psk_id"));
    const Bytes shared = from_hex(v.str("shared_secret"));
    const size_t nh = kdf->Nh;
    // The context is the mode byte, then psk_id_hash, then info_hash. With Nh = 32 it has 65 bytes
    // and the hashes start at offsets 1 and 33, where the two extracts below write them directly.
    Bytes context(1 + 2 * nh), secret(nh);
    context[0] = static_cast<unsigned char>(v.integer("mode"));
    ASSERT_EQ(tsrl_hpke_labeled_extract(k, context.data() + 1, nh, nullptr, 0, "HPKE", suite, 6,
                                        "psk_id_hash", pskid.data(), pskid.size()),
              1);
    ASSERT_EQ(tsrl_hpke_labeled_extract(k, context.data() + 1 + nh, nh, nullptr, 0, "HPKE", suite,
                                        6, "info_hash", info.data(), info.size()),
              1);
    EXPECT_EQ(to_hex(context), v.str("key_schedule_context"));
    // The shared secret goes in as the salt and the PSK as the keying material; swapping them
    // would give a different secret.
    ASSERT_EQ(tsrl_hpke_labeled_extract(k, secret.data(), nh, shared.data(), shared.size(), "HPKE",
                                        suite, 6, "secret", psk.data(), psk.size()),
              1);
    EXPECT_EQ(to_hex(secret), v.str("secret"));
    // The export-only AEAD has no key and no nonce, so there is nothing to expand or compare for
    // it.
    if (aead->Nk != 0) {
      Bytes key(aead->Nk), nonce(aead->Nn);
      ASSERT_EQ(tsrl_hpke_labeled_expand(k, key.data(), key.size(), secret.data(), nh, "HPKE",
                                         suite, 6, "key", context.data(), context.size()),
                1);
      ASSERT_EQ(tsrl_hpke_labeled_expand(k, nonce.data(), nonce.size(), secret.data(), nh, "HPKE",
                                         suite, 6, "base_nonce", context.data(), context.size()),
                1);
      EXPECT_EQ(to_hex(key), v.str("key"));
      EXPECT_EQ(to_hex(nonce), v.str("base_nonce"));
    }
    Bytes exp(nh);
    ASSERT_EQ(tsrl_hpke_labeled_expand(k, exp.data(), nh, secret.data(), nh, "HPKE", suite, 6,
                                       "exp", context.data(), context.size()),
              1);
    EXPECT_EQ(to_hex(exp), v.str("exporter_secret"));
    // An output length that the two length bytes cannot carry fails before any derivation.
    ERR_clear_error();
    // 65536 needs 17 bits. The buffer holds just nh bytes, so this call relies on the length being
    // refused before anything is written.
    EXPECT_EQ(tsrl_hpke_labeled_expand(k, exp.data(), 65536, secret.data(), nh, "HPKE", suite, 6,
                                       "exp", nullptr, 0),
              0);
    EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    ERR_clear_error();
    EVP_KDF_CTX_free(k);
    ++checked;
  }
  // Without this count, a file that parses to an empty or shortened array would let the loop pass
  // having proved little.
  EXPECT_EQ(checked, 128);
}

}  // namespace
