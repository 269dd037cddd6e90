// The Wycheproof vectors for AES-GCM, AES-CCM, AES-CBC with PKCS#5 padding, AES-XTS and the two
// key wraps, read at run time: every valid case gives the expected output and every invalid one
// is refused.
//
// The mode routines take any parameter sizes their callers pass; the callers' parameter rules
// are written out here (GCM: an IV of at least one byte, SP 800-38D section 5.2.1.1; CCM: a
// nonce of 7 to 13 bytes and an even tag length of 4 to 16 bytes, SP 800-38C appendix A.1), so
// that a case with such parameters counts as refused by the caller, as it would be.
#include <cstring>
#include <optional>

#include "internal/modes.h"
#include "support/aes_support.h"
#include "support/json.h"
#include "tessrel/crypto.h"

namespace {

using namespace tsrl::test::aes;
namespace json = tsrl::test::json;

// Shared by the vector tests: load finds and parses a file, for_each_test walks its groups and
// runs a callback per case. The tests reach load through TSRL_LOAD_OR_SKIP, which tells a missing
// directory from a broken file.
class Wycheproof : public AesFamily {
 protected:
  // Empty on two different grounds. Without a vector directory nothing is recorded and the test
  // may be skipped; a file that can't be read or parsed adds a failure first. The macro below
  // separates the two with HasFailure.
  std::optional<json::Value> load(const char* file) {
    const std::string dir = vectors_dir();
    if (dir.empty()) return std::nullopt;
    std::string why;
    auto doc = json::parse_file(dir + "/wycheproof/" + file, &why);
    if (!doc) ADD_FAILURE() << file << ": " << why;
    return doc;
  }

  // Returns the number of cases run, or 0 when the document has no "testGroups". Callers require
  // more than 0, so a file whose layout no longer fits can't pass by testing nothing. The group is
  // handed to fn as well because some parameters, such as the CCM tag size, are stored there.
  template <typename Fn>
  size_t for_each_test(const json::Value& doc, Fn fn) {
    size_t n = 0;
    const json::Value* groups = doc.find("testGroups");
    if (!groups) return 0;
    for (const auto& g : groups->array())
      if (const json::Value* tests = g.find("tests"))
        for (const auto& t : tests->array()) {
          // Names the case in each failure that fn reports. A fatal assertion inside fn leaves
          // just that call, so the remaining cases still run and are counted.
          SCOPED_TRACE("tcId " + std::to_string(t.integer("tcId")) + ": " + t.str("comment"));
          fn(g, t);
          ++n;
        }
    return n;
  }
};
TSRL_AES_FAMILIES(Wycheproof);

// A macro because it declares doc in the test body and has to leave that body, which a helper
// function could not do. The HasFailure check comes before the skip so that a broken file ends as
// failed and not as skipped. The file argument must be a string literal, since it is joined to the
// message at compile time.
#define TSRL_LOAD_OR_SKIP(doc, file)                                                       \
  auto doc = load(file);                                                                   \
  if (!doc) {                                                                              \
    if (HasFailure()) return;                                                              \
    GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS): " file " not tested"; \
  }

TEST_P(Wycheproof, AesGcm) {
  TSRL_LOAD_OR_SKIP(doc, "aes_gcm_test.json");
  const auto& f = family();
  const size_t n = for_each_test(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), iv = hex(t.str("iv")), aad = hex(t.str("aad"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct")), tag = hex(t.str("tag"));
    // Any result other than "valid" is expected to be refused.
    const bool valid = t.str("result") == "valid";
    // Must come before the context is set up, since the mode routine does not apply this rule
    // itself.
    if (iv.empty()) {  // refused by the caller's parameter rule
      EXPECT_FALSE(valid);
      return;
    }
    // Guards the 16-byte buffer got, which is filled with tag.size() bytes.
    ASSERT_LE(tag.size(), 16u);
    const auto k = keys(key);
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY*>(&k.enc), f.encrypt);
    // Encryption is compared for valid cases alone: a refused case may carry a tag that no
    // encryption of its message gives.
    if (valid) {
      CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
      // GCM authenticates the additional data ahead of the message, so the order is IV, additional
      // data, message, tag.
      ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
      Bytes out(msg.size());
      ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, msg.data(), out.data(), msg.size()), 0);
      unsigned char got[16];
      CRYPTO_gcm128_tag(&ctx, got, tag.size());
      EXPECT_EQ(to_hex(out), to_hex(ct));
      EXPECT_EQ(to_hex(got, tag.size()), to_hex(tag));
    }
    // Setting the IV again starts a new message under the same key, so the context serves for
    // decryption without a second init.
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
    Bytes back(ct.size());
    // Encryption above goes block by block through f.encrypt, while this call is handed a
    // counter-mode routine. Both paths are thereby held to the same vectors.
    ASSERT_EQ(CRYPTO_gcm128_decrypt_ctr32(&ctx, ct.data(), back.data(), ct.size(), ctr32_routine),
              0);
    // Gives 0 when the computed tag equals the expected one. The plaintext has already been
    // written to back by then, so the verdict decides whether it counts, and back is compared for
    // valid cases alone.
    const int verdict = CRYPTO_gcm128_finish(&ctx, tag.data(), tag.size());
    if (valid) {
      EXPECT_EQ(verdict, 0);
      EXPECT_EQ(back, msg);
    } else {
      EXPECT_NE(verdict, 0);
    }
  });
  EXPECT_GT(n, 0u);
}

TEST_P(Wycheproof, AesCcm) {
  TSRL_LOAD_OR_SKIP(doc, "aes_ccm_test.json");
  const auto& f = family();
  const size_t n = for_each_test(*doc, [&](const json::Value& g, const json::Value& t) {
    const Bytes key = hex(t.str("key")), nonce = hex(t.str("iv")), aad = hex(t.str("aad"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct")), tag = hex(t.str("tag"));
    const bool valid = t.str("result") == "valid";
    // The group gives the tag size in bits: 128 becomes M = 16.
    const size_t M = static_cast<size_t>(g.integer("tagSize")) / 8;
    // This check has to come before L is computed: a nonce longer than 15 bytes would make the
    // unsigned subtraction wrap around.
    if (nonce.size() < 7 || nonce.size() > 13 || M < 4 || M > 16 || M % 2) {
      EXPECT_FALSE(valid);  // refused by the caller's parameter rules
      return;
    }
    // The comparison at the end reads M bytes from tag, so its length must agree with the group's.
    ASSERT_EQ(tag.size(), M);
    const auto k = keys(key);
    // Nonce and length field share 15 bytes of the first block. A 12-byte nonce leaves L = 3, and
    // the permitted 7 to 13 bytes give L from 8 down to 2.
    const unsigned L = 15 - static_cast<unsigned>(nonce.size());
    CCM128_CONTEXT ctx;
    CRYPTO_ccm128_init(&ctx, static_cast<unsigned>(M), L, const_cast<AES_KEY*>(&k.enc), f.encrypt);
    unsigned char got[16];
    if (valid) {
      // CCM encodes the message length in its first block, so the exact length is needed here,
      // before any data. The calls that follow must process that same number of bytes.
      ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), msg.size()), 0);
      CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
      Bytes out(msg.size());
      ASSERT_EQ(CRYPTO_ccm128_encrypt(&ctx, msg.data(), out.data(), msg.size()), 0);
      ASSERT_EQ(CRYPTO_ccm128_tag(&ctx, got, M), M);
      EXPECT_EQ(to_hex(out), to_hex(ct));
      EXPECT_EQ(to_hex(got, M), to_hex(tag));
    }
    // Starts the context afresh for the other direction. The ciphertext is as long as the
    // plaintext, because the vectors keep the tag separately.
    ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), ct.size()), 0);
    CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
    Bytes back(ct.size());
    ASSERT_EQ(CRYPTO_ccm128_decrypt_stream(&ctx, ct.data(), back.data(), ct.size(),
                                           ccm64_decrypt_routine),
              0);
    // CCM authenticates the plaintext, so the tag is ready only after decryption. This call
    // returns the tag's length and no verdict.
    ASSERT_EQ(CRYPTO_ccm128_tag(&ctx, got, M), M);
    // The caller compares the tag.
    const bool match = CRYPTO_memcmp(got, tag.data(), M) == 0;
    EXPECT_EQ(match, valid);
    if (valid) {
      EXPECT_EQ(back, msg);
    }
  });
  EXPECT_GT(n, 0u);
}

TEST_P(Wycheproof, AesCbcPkcs5) {
  TSRL_LOAD_OR_SKIP(doc, "aes_cbc_pkcs5_test.json");
  const auto& f = family();
  const size_t n = for_each_test(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), iv = hex(t.str("iv"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct"));
    const bool valid = t.str("result") == "valid";
    const auto k = keys(key);
    if (valid) {
      Bytes padded = msg;
      // Gives 1 to 16 and never 0: a 20-byte message gets 12 bytes of value 12, and a 16-byte one
      // gets a whole extra block.
      const size_t pad = 16 - msg.size() % 16;
      padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
      // The cipher call takes a writable IV, so each direction works on its own copy and
      // decryption starts from the original value.
      Bytes out(padded.size()), ivc = iv;
      f.cbc(padded.data(), out.data(), padded.size(), &k.enc, ivc.data(), 1);
      EXPECT_EQ(to_hex(out), to_hex(ct));
    }
    // Also protects the padding check below, which reads the last byte and would be undefined on
    // an empty buffer.
    if (ct.empty() || ct.size() % 16) {
      EXPECT_FALSE(valid);  // no whole number of blocks: refused before decrypting
      return;
    }
    Bytes back(ct.size()), ivd = iv;
    f.cbc(ct.data(), back.data(), ct.size(), &k.dec, ivd.data(), 0);
    // PKCS#5 padding: the last byte p in 1..16 and p bytes of value p.
    const unsigned p = back.back();
    bool ok = p >= 1 && p <= 16;
    // Stops at the first mismatch and does not run when p is out of range. With p at most 16 and
    // at least one full block present, the index stays inside the buffer. For p = 3 the last three
    // bytes must all be 3.
    for (unsigned i = 1; ok && i <= p; ++i) ok = back[back.size() - i] == p;
    // CBC carries no tag, so the padding is the one thing by which a case can be refused here.
    EXPECT_EQ(ok, valid);
    if (valid) {
      EXPECT_EQ(Bytes(back.begin(), back.end() - p), msg);
    }
  });
  EXPECT_GT(n, 0u);
}

TEST_P(Wycheproof, AesXts) {
  TSRL_LOAD_OR_SKIP(doc, "aes_xts_test.json");
  const auto& f = family();
  const size_t n = for_each_test(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), msg = hex(t.str("msg")), ct = hex(t.str("ct"));
    Bytes tweak = hex(t.str("iv"));
    // Zeros are appended at the end, which leaves the value of a little-endian data unit number
    // unchanged.
    tweak.resize(16, 0);
    // Fails on a case marked otherwise, because the steps below check successful results and
    // nothing else.
    ASSERT_EQ(t.str("result"), "valid");
    // The key string holds two equal keys, data key first, then tweak key: 64 bytes are two
    // 256-bit keys.
    const size_t half = key.size() / 2;
    const int bits = static_cast<int>(half * 8);
    AES_KEY k1e, k1d, k2;
    ASSERT_EQ(f.set_encrypt_key(key.data(), bits, &k1e), 0);
    ASSERT_EQ(f.set_decrypt_key(key.data(), bits, &k1d), 0);
    ASSERT_EQ(f.set_encrypt_key(key.data() + half, bits, &k2), 0);
    XTS128_CONTEXT enc = {&k1e, &k2, f.encrypt, f.encrypt};
    // Decryption reverses just the data cipher. The tweak is encrypted in both directions, so key2
    // and the last function are the same in both contexts.
    XTS128_CONTEXT dec = {&k1d, &k2, f.decrypt, f.encrypt};
    Bytes out(msg.size()), back(msg.size());
    ASSERT_EQ(CRYPTO_xts128_encrypt(&enc, tweak.data(), msg.data(), out.data(), msg.size(), 1), 0);
    EXPECT_EQ(to_hex(out), to_hex(ct));
    ASSERT_EQ(CRYPTO_xts128_encrypt(&dec, tweak.data(), ct.data(), back.data(), ct.size(), 0), 0);
    EXPECT_EQ(back, msg);
  });
  EXPECT_GT(n, 0u);
}

// Runs one case in both directions before looking at its result, so refused cases go through wrap
// and unwrap too. It returns void so that fatal assertions are allowed.
void check_wrap(const tsrl::aes::Impl& f, const json::Value& t, bool padded) {
  const Bytes key = hex(t.str("key")), msg = hex(t.str("msg")), ct = hex(t.str("ct"));
  const std::string result = t.str("result");
  AES_KEY enc, dec;
  const int bits = static_cast<int>(key.size() * 8);
  ASSERT_EQ(f.set_encrypt_key(key.data(), bits, &enc), 0);
  ASSERT_EQ(f.set_decrypt_key(key.data(), bits, &dec), 0);
  // Room for the worst case: padding adds up to 7 bytes and the header 8, so 15 of the 16 spare
  // bytes can be used. A 9-byte message wraps to 24 and has 25 available.
  Bytes wrapped(msg.size() + 16), unwrapped(ct.size() + 8, 0xee);
  const size_t w =
      padded ? CRYPTO_128_wrap_pad(&enc, nullptr, wrapped.data(), msg.data(), msg.size(), f.encrypt)
             : CRYPTO_128_wrap(&enc, nullptr, wrapped.data(), msg.data(), msg.size(), f.encrypt);
  const size_t u =
      padded
          ? CRYPTO_128_unwrap_pad(&dec, nullptr, unwrapped.data(), ct.data(), ct.size(), f.decrypt)
          : CRYPTO_128_unwrap(&dec, nullptr, unwrapped.data(), ct.data(), ct.size(), f.decrypt);
  if (result == "valid") {
    ASSERT_EQ(w, ct.size());
    EXPECT_EQ(to_hex(wrapped.data(), w), to_hex(ct));
    ASSERT_EQ(u, msg.size());
    EXPECT_EQ(Bytes(unwrapped.begin(), unwrapped.begin() + static_cast<long>(u)), msg);
  } else if (result == "invalid") {
    // The unwrap must refuse. The wrap is judged only when the case has no ciphertext, meaning
    // that its message should not be wrapped at all.
    EXPECT_EQ(u, 0u);
    if (ct.empty()) {
      EXPECT_EQ(w, 0u);
    }
  } else if (w && u) {  // acceptable: either way, but both directions agree
    EXPECT_EQ(to_hex(wrapped.data(), w), to_hex(ct));
    EXPECT_EQ(Bytes(unwrapped.begin(), unwrapped.begin() + static_cast<long>(u)), msg);
  }
}

TEST_P(Wycheproof, AesWrap) {
  TSRL_LOAD_OR_SKIP(doc, "aes_wrap_test.json");
  const size_t n = for_each_test(
      *doc, [&](const json::Value&, const json::Value& t) { check_wrap(family(), t, false); });
  EXPECT_GT(n, 0u);
}

TEST_P(Wycheproof, AesKwp) {
  TSRL_LOAD_OR_SKIP(doc, "aes_kwp_test.json");
  const size_t n = for_each_test(
      *doc, [&](const json::Value&, const json::Value& t) { check_wrap(family(), t, true); });
  EXPECT_GT(n, 0u);
}

// A plain fixture without parameters: the reader does not depend on an AES family, and this test
// needs no vector directory.
class JsonReader : public ::testing::Test {};

TEST_F(JsonReader, ReadsTheFormatAndRefusesBrokenText) {
  std::string why;
  auto v = json::parse(
      R"({"a": [1, -2.5e1, true, false, null], "s": "x\"\u00e9\ud83d\ude00", "o": {}})", &why);
  ASSERT_TRUE(v) << why;
  const json::Value* a = v->find("a");
  ASSERT_TRUE(a && a->is(json::Value::Type::kArray));
  ASSERT_EQ(a->array().size(), 5u);
  EXPECT_EQ(a->array()[1].number(), -25);
  EXPECT_TRUE(a->array()[2].boolean());
  EXPECT_TRUE(a->array()[4].is(json::Value::Type::kNull));
  EXPECT_EQ(v->str("s"), "x\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->find("missing"), nullptr);
  // Each text has its own defect, among them a trailing comma, a missing colon, text after the
  // value, a cut-off literal, an unknown escape, half a surrogate pair and a minus sign without
  // digits.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"abc", "[1] 2", "tru", "\"\\x\"",
                          "\"\\ud800\"", "{\"a\":-}"})
    EXPECT_FALSE(json::parse(bad, &why)) << bad;
  // The brackets balance, so nesting depth is the one reason to refuse: the reader must stop
  // before 100 levels.
  std::string deep(100, '[');
  EXPECT_FALSE(json::parse(deep + std::string(100, ']'), &why));
}

}  // namespace
