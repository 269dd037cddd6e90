// RSA signatures of the default provider through the EVP calls: the Wycheproof PKCS#1 v1.5
// generation and verification files and the RSASSA-PSS files; sign, verify and verify-recover
// under every padding mode; the parameters, the salt-length rules and the AlgorithmIdentifier
// bytes of RFC 8017 appendix A.2 and RFC 4055; RSA-PSS key restrictions.
#include <gtest/gtest.h>

#include <string>

#include "rsa_sig_support.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test::rsasig {
namespace {

// Keeps one plain key together with its components, so that an RSA-PSS key with the same modulus
// can be made later. The helpers sign, get_utf8 and algorithm_id work on pctx_, which init
// replaces, so a successful init has to come before them.
class RsaSigTest : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    const auto files = wycheproof_files("rsa_pkcs1_2048_sig_gen");
    if (files.empty()) GTEST_SKIP() << "no shared vectors";
    std::string err;
    auto doc = json::parse_file(files.front(), &err);
    ASSERT_TRUE(doc) << err;
    const json::Value* k = doc->find("testGroups")->array().front().find("privateKey");
    // Leading zero bytes are dropped because the tests use n_.size() as the signature length: a
    // 2048-bit modulus written with a leading 00 would give 257 instead of 256.
    n_ = from_hex(k->str("modulus"));
    while (!n_.empty() && n_.front() == 0) n_.erase(n_.begin());
    e_ = from_hex(k->str("publicExponent"));
    d_ = from_hex(k->str("privateExponent"));
    ASSERT_NE(pk_ = rsa_pkey(ctx_, "RSA", n_, e_, d_), nullptr);
  }
  // The base class teardown comes last because the key context and both keys were made in its
  // ctx_. Members that a skipped test never set are null here.
  void TearDown() override {
    EVP_PKEY_CTX_free(pctx_);
    EVP_PKEY_free(pss_);
    EVP_PKEY_free(pk_);
    LibCtxTest::TearDown();
  }

  // A key context on pk in the operation (sign, verify or verify-recover) with params.
  EVP_PKEY_CTX* init(int op, const TSRL_PARAM* params = nullptr, EVP_PKEY* pk = nullptr) {
    // The previous context is released first, so a pointer returned by an earlier init is dead
    // after this. The fixture owns the result and callers must not free it.
    EVP_PKEY_CTX_free(pctx_);
    pctx_ = EVP_PKEY_CTX_new_from_pkey(ctx_, pk != nullptr ? pk : pk_, nullptr);
    if (pctx_ == nullptr) return nullptr;
    int rc = 0;
    // Any operation other than sign and verify ends up as verify-recover.
    switch (op) {
      case EVP_PKEY_OP_SIGN:
        rc = EVP_PKEY_sign_init_ex(pctx_, params);
        break;
      case EVP_PKEY_OP_VERIFY:
        rc = EVP_PKEY_verify_init_ex(pctx_, params);
        break;
      default:
        rc = EVP_PKEY_verify_recover_init_ex(pctx_, params);
        break;
    }
    // A refused init returns null, yet pctx_ keeps the context until the next init or the teardown
    // frees it.
    return rc == 1 ? pctx_ : nullptr;
  }

  // Asks for the size with a null buffer, then signs into a buffer of that size and trims it to
  // the final length. Needs pctx_ in the sign operation; failure of either call gives an empty
  // vector.
  Bytes sign(const Bytes& tbs) {
    size_t len = 0;
    if (EVP_PKEY_sign(pctx_, nullptr, &len, tbs.data(), tbs.size()) != 1) return {};
    Bytes sig(len);
    if (EVP_PKEY_sign(pctx_, sig.data(), &len, tbs.data(), tbs.size()) != 1) return {};
    sig.resize(len);
    return sig;
  }

  // Gives an empty vector when the digest cannot be fetched or computed, which callers can tell
  // apart from a real digest because none of those is empty.
  Bytes digest(const char* md, const Bytes& m) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD* h = EVP_MD_fetch(ctx_, md, nullptr);
    const bool ok = h != nullptr && EVP_Digest(m.data(), m.size(), out, &len, h, nullptr) == 1;
    EVP_MD_free(h);
    return ok ? Bytes(out, out + len) : Bytes{};
  }

  // The two bracketed results keep a failed query and an unanswered parameter apart from each
  // other and from a real value, so a failing comparison shows which of them happened.
  std::string get_utf8(const char* key) {
    char buf[64] = {};
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(key, buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(pctx_, p) != 1) return "<failed>";
    return TSRL_PARAM_modified(p) ? std::string(buf) : "<unset>";
  }

  // The DER length comes from return_size, not from the buffer's 128 bytes. A refused query gives
  // an empty vector, which the table in AlgorithmIdentifiers writes as an empty string.
  Bytes algorithm_id() {
    unsigned char buf[128];
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("algorithm-id", buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(pctx_, p) != 1) return {};
    return Bytes(buf, buf + p[0].return_size);
  }

  // Builds the key from the fixture's own n, e and d, so the plain key pk_ can verify what it
  // signs. The fixture owns the result, and a second call frees the key from the first.
  EVP_PKEY* restricted_pss_key() {
    static constexpr Restriction kSha256Salt32 = {"SHA2-256", "SHA2-256", 32};
    EVP_PKEY_free(pss_);
    pss_ = rsa_pkey(ctx_, "RSA-PSS", n_, e_, d_, &kSha256Salt32);
    return pss_;
  }

  Bytes n_, e_, d_;
  EVP_PKEY* pk_ = nullptr;
  EVP_PKEY* pss_ = nullptr;
  EVP_PKEY_CTX* pctx_ = nullptr;
};

// The parameter refers to the caller's text, so the text has to outlive the array. Numeric salt
// lengths may be passed this way too, as in "20".
TSRL_PARAM utf8(const char* key, const char* value) {
  return TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0);
}

// Wycheproof RsassaPkcs1Generate: the deterministic signature of every valid case is produced
// exactly by "RSA" digest-sign and by the fixed-digest algorithm's sign-message.
TEST_F(RsaSigTest, WycheproofPkcs1Generation) {
  // Counts the cases that really ran, so the test cannot pass on missing files or on a filter that
  // lets nothing through.
  int checked = 0;
  for (const std::string& file : wycheproof_files("rsa_pkcs1_")) {
    // The prefix alone does not say that a file holds generation vectors, so the rest of the name
    // is checked as well.
    if (file.find("sig_gen") == std::string::npos) continue;
    std::string err;
    auto doc = json::parse_file(file, &err);
    ASSERT_TRUE(doc) << err;
    for (const json::Value& g : doc->find("testGroups")->array()) {
      // One mapped name serves both paths: "SHA-256" becomes "SHA2-256" for digest-sign and, with
      // the prefix added, "RSA-SHA2-256" for the fetch.
      const char* md = fetch_name(g.str("sha"));
      ASSERT_NE(md, nullptr) << g.str("sha");
      const json::Value* k = g.find("privateKey");
      EVP_PKEY* pk =
          rsa_pkey(ctx_, "RSA", from_hex(k->str("modulus")), from_hex(k->str("publicExponent")),
                   from_hex(k->str("privateExponent")));
      ASSERT_NE(pk, nullptr) << file;
      EVP_SIGNATURE* alg = EVP_SIGNATURE_fetch(ctx_, (std::string("RSA-") + md).c_str(), nullptr);
      ASSERT_NE(alg, nullptr) << md;
      for (const json::Value& t : g.find("tests")->array()) {
        if (t.str("result") != "valid") continue;
        const std::string where = file + " #" + std::to_string(t.integer("tcId"));
        const Bytes msg = from_hex(t.str("msg")), want = from_hex(t.str("sig"));
        // Exact comparison is possible because PKCS#1 v1.5 signing uses no random input.
        EXPECT_EQ(to_hex(digest_sign(ctx_, pk, md, msg)), to_hex(want)) << where;
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
        ASSERT_EQ(EVP_PKEY_sign_message_init(c, alg, nullptr), 1) << where;
        // The buffer is exactly as long as the expected signature, so a longer result would make
        // the final fail instead of being cut off.
        Bytes sig(want.size());
        size_t len = sig.size();
        ASSERT_EQ(EVP_PKEY_sign_message_update(c, msg.data(), msg.size()), 1) << where;
        ASSERT_EQ(EVP_PKEY_sign_message_final(c, sig.data(), &len), 1) << where;
        EXPECT_EQ(to_hex(sig), to_hex(want)) << where;
        EVP_PKEY_CTX_free(c);
        ++checked;
      }
      EVP_SIGNATURE_free(alg);
      EVP_PKEY_free(pk);
    }
  }
  EXPECT_GT(checked, 0);
}

// Wycheproof RsassaPkcs1Verify: digest-verify of "RSA" and verify-message of the fixed-digest
// algorithm agree with every verdict.
TEST_F(RsaSigTest, WycheproofPkcs1Verification) {
  int checked = 0;
  for (const std::string& file : wycheproof_files("rsa_signature_")) {
    std::string err;
    auto doc = json::parse_file(file, &err);
    ASSERT_TRUE(doc) << err;
    for (const json::Value& g : doc->find("testGroups")->array()) {
      const char* md = fetch_name(g.str("sha"));
      ASSERT_NE(md, nullptr) << g.str("sha");
      const json::Value* k = g.find("publicKey");
      // With the empty last component rsa_pkey builds a public key, which is all that verification
      // needs.
      EVP_PKEY* pk = rsa_pkey(ctx_, "RSA", from_hex(k->str("modulus")),
                              from_hex(k->str("publicExponent")), {});
      ASSERT_NE(pk, nullptr) << file;
      EVP_SIGNATURE* alg = EVP_SIGNATURE_fetch(ctx_, (std::string("RSA-") + md).c_str(), nullptr);
      ASSERT_NE(alg, nullptr) << md;
      for (const json::Value& t : g.find("tests")->array()) {
        // Vectors marked "acceptable" leave the verdict to the implementation, so there is nothing
        // fixed to compare with.
        if (t.str("result") == "acceptable") continue;
        const bool valid = t.str("result") == "valid";
        const std::string where = file + " #" + std::to_string(t.integer("tcId"));
        const Bytes msg = from_hex(t.str("msg")), sig = from_hex(t.str("sig"));
        EXPECT_EQ(digest_verify(ctx_, pk, md, msg, sig), valid) << where;
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
        // An empty signature still points at a byte.
        unsigned char none = 0;
        TSRL_PARAM p[] = {
            TSRL_PARAM_construct_octet_string(
                "signature", sig.empty() ? &none : const_cast<unsigned char*>(sig.data()),
                sig.size()),
            TSRL_PARAM_construct_end()};
        // Init and update have to succeed even for a malformed or empty signature: the verdict is
        // given only by the final, which is compared with the file.
        EXPECT_EQ(EVP_PKEY_verify_message_init(c, alg, p), 1) << where;
        EXPECT_EQ(EVP_PKEY_verify_message_update(c, msg.data(), msg.size()), 1) << where;
        EXPECT_EQ(EVP_PKEY_verify_message_final(c) == 1, valid) << where;
        EVP_PKEY_CTX_free(c);
        // Refused signatures may leave entries in the error queue; emptying it keeps them from
        // building up over the many cases.
        ERR_clear_error();
        ++checked;
      }
      EVP_SIGNATURE_free(alg);
      EVP_PKEY_free(pk);
    }
  }
  EXPECT_GT(checked, 0);
}

// Wycheproof RSASSA-PSS with MGF1: digest-verify with the file's digest, MGF1 digest and salt
// length as context parameters, on a plain RSA key.
TEST_F(RsaSigTest, WycheproofPssVerification) {
  int checked = 0;
  for (const std::string& file : wycheproof_files("rsa_pss_")) {
    std::string err;
    auto doc = json::parse_file(file, &err);
    ASSERT_TRUE(doc) << err;
    for (const json::Value& g : doc->find("testGroups")->array()) {
      // The parameters below name an MGF1 digest, so groups that use another mask function do not
      // fit them.
      if (g.str("mgf") != "MGF1") continue;
      const char* md = fetch_name(g.str("sha"));
      const char* mgf1 = fetch_name(g.str("mgfSha"));
      ASSERT_TRUE(md != nullptr && mgf1 != nullptr) << file;
      const json::Value* k = g.find("publicKey");
      EVP_PKEY* pk = rsa_pkey(ctx_, "RSA", from_hex(k->str("modulus")),
                              from_hex(k->str("publicExponent")), {});
      ASSERT_NE(pk, nullptr) << file;
      // The parameter holds a pointer to saltlen, so the variable has to live as long as p, which
      // is used for every case of the group.
      int saltlen = static_cast<int>(g.integer("sLen"));
      // The pad-mode entry is needed as well, because mgf1-digest and saltlen are refused while
      // the mode is pkcs1. The message digest is missing here because digest_verify hands it to
      // the init.
      TSRL_PARAM p[] = {utf8("pad-mode", "pss"), utf8("mgf1-digest", mgf1),
                        TSRL_PARAM_construct_int("saltlen", &saltlen), TSRL_PARAM_construct_end()};
      for (const json::Value& t : g.find("tests")->array()) {
        if (t.str("result") == "acceptable") continue;
        const std::string where = file + " #" + std::to_string(t.integer("tcId"));
        EXPECT_EQ(digest_verify(ctx_, pk, md, from_hex(t.str("msg")), from_hex(t.str("sig")), p),
                  t.str("result") == "valid")
            << where;
        ERR_clear_error();
        ++checked;
      }
      EVP_PKEY_free(pk);
    }
  }
  EXPECT_GT(checked, 0);
}

// Every padding mode signs, verifies and (where it can) recovers; a changed byte is refused.
TEST_F(RsaSigTest, PaddingModesRoundTrip) {
  // A null member means the parameter is left out of the array, so the default applies. The flag
  // recovers tells whether verify-recover should give back the signed input.
  struct Case {
    const char* pad;
    const char* md;  // null: raw data
    const char* mgf1;
    const char* saltlen;
    bool recovers;
  };
  // The PSS rows cannot recover anything, because the encoded block holds a salted hash from which
  // the digest cannot be read back. The rows without a digest sign the input as it is.
  const Case kCases[] = {
      {"pkcs1", "SHA1", nullptr, nullptr, true},
      {"pkcs1", "SHA2-224", nullptr, nullptr, true},
      {"pkcs1", "SHA2-256", nullptr, nullptr, true},
      {"pkcs1", "SHA2-384", nullptr, nullptr, true},
      {"pkcs1", "SHA2-512", nullptr, nullptr, true},
      {"pkcs1", "SHA2-512/224", nullptr, nullptr, true},
      {"pkcs1", "SHA2-512/256", nullptr, nullptr, true},
      {"pkcs1", "SHA3-224", nullptr, nullptr, true},
      {"pkcs1", "SHA3-256", nullptr, nullptr, true},
      {"pkcs1", "SHA3-384", nullptr, nullptr, true},
      {"pkcs1", "SHA3-512", nullptr, nullptr, true},
      {"pkcs1", "MD5", nullptr, nullptr, true},
      {"pkcs1", "RIPEMD160", nullptr, nullptr, true},
      // The DigestInfo table gives SM3 no recoverable length.
      {"pkcs1", "SM3", nullptr, nullptr, false},
      {"pkcs1", "MD5-SHA1", nullptr, nullptr, true},
      {"pkcs1", nullptr, nullptr, nullptr, true},
      {"x931", "SHA1", nullptr, nullptr, true},
      {"x931", "SHA2-256", nullptr, nullptr, true},
      {"x931", "SHA2-384", nullptr, nullptr, true},
      {"x931", "SHA2-512", nullptr, nullptr, true},
      {"pss", "SHA2-256", nullptr, "digest", false},
      {"pss", "SHA2-256", "SHA1", "max", false},
      {"pss", "SHA2-384", "SHA2-512", "auto", false},
      {"pss", "SHA2-512", "SHA2-256", "auto-digestmax", false},
      {"pss", "SHA3-256", "SHA3-512", "0", false},
      {"pss", "SHA1", nullptr, "20", false},
      {"none", nullptr, nullptr, nullptr, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pad) + " " + (c.md ? c.md : "-") + " " +
                 (c.saltlen ? c.saltlen : ""));
    // Room for the four optional parameters and the end marker.
    TSRL_PARAM p[5];
    int n = 0;
    p[n++] = utf8("pad-mode", c.pad);
    if (c.md != nullptr) p[n++] = utf8("digest", c.md);
    if (c.mgf1 != nullptr) p[n++] = utf8("mgf1-digest", c.mgf1);
    if (c.saltlen != nullptr) p[n++] = utf8("saltlen", c.saltlen);
    p[n] = TSRL_PARAM_construct_end();
    // The input depends on the mode. A named digest needs input of exactly its length, so a real
    // digest is computed. Without padding the input has to fill the modulus and stay below it: 256
    // bytes of 0x5a do, since the top byte of a 2048-bit modulus is at least 0x80. PKCS#1 without
    // a digest takes short raw data.
    Bytes tbs;
    if (c.md != nullptr)
      tbs = digest(c.md, bytes_of("message"));
    else if (std::string(c.pad) == "none")
      tbs = Bytes(n_.size(), 0x5a);
    else
      tbs = bytes_of("raw data to sign");
    ASSERT_FALSE(tbs.empty());
    ASSERT_NE(init(EVP_PKEY_OP_SIGN, p), nullptr);
    const Bytes sig = sign(tbs);
    ASSERT_EQ(sig.size(), n_.size());
    ASSERT_NE(init(EVP_PKEY_OP_VERIFY, p), nullptr);
    EXPECT_EQ(EVP_PKEY_verify(pctx_, sig.data(), sig.size(), tbs.data(), tbs.size()), 1);
    Bytes bad = sig;
    // One bit in the middle is flipped, byte 128 of 256. The length stays right, so the refusal
    // cannot come from a size check.
    bad[bad.size() / 2] ^= 1;
    EXPECT_NE(EVP_PKEY_verify(pctx_, bad.data(), bad.size(), tbs.data(), tbs.size()), 1);
    ERR_clear_error();
    if (!c.recovers) continue;
    ASSERT_NE(init(EVP_PKEY_OP_VERIFYRECOVER, p), nullptr);
    // The recovered data is never longer than the modulus, so this size suits all modes; len then
    // drops to the real length, for example 32 for SHA2-256.
    Bytes out(n_.size());
    size_t len = out.size();
    ASSERT_EQ(EVP_PKEY_verify_recover(pctx_, out.data(), &len, sig.data(), sig.size()), 1);
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + static_cast<long>(len))), to_hex(tbs));
  }
}

// ANSI X9.31: the block under the signature is 6B BB .. BA, the digest, the hash identifier
// and CC; only SHA-1, SHA-256, SHA-384 and SHA-512 have an identifier.
TEST_F(RsaSigTest, X931BlockAndDigests) {
  // The digest is already refused at init, before anything is signed.
  TSRL_PARAM bad[] = {utf8("pad-mode", "x931"), utf8("digest", "SHA2-224"),
                      TSRL_PARAM_construct_end()};
  EXPECT_EQ(init(EVP_PKEY_OP_SIGN, bad), nullptr);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_X931_DIGEST);
  TSRL_PARAM p[] = {utf8("pad-mode", "x931"), utf8("digest", "SHA2-256"),
                    TSRL_PARAM_construct_end()};
  ASSERT_NE(init(EVP_PKEY_OP_SIGN, p), nullptr);
  const Bytes h = digest("SHA2-256", bytes_of("abc"));
  const Bytes sig = sign(h);
  ASSERT_EQ(sig.size(), n_.size());
  // Recovering with padding "none" applies just the public-key operation, which exposes the whole
  // encoded block.
  TSRL_PARAM raw[] = {utf8("pad-mode", "none"), TSRL_PARAM_construct_end()};
  ASSERT_NE(init(EVP_PKEY_OP_VERIFYRECOVER, raw), nullptr);
  Bytes block(n_.size());
  size_t len = block.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(pctx_, block.data(), &len, sig.data(), sig.size()), 1);
  ASSERT_EQ(len, n_.size());
  // X9.31 signs min(s, n - s); the recovered representative is the block or n minus it.
  const size_t k = len;
  // The last byte tells the two forms apart. The block ends in CC and is even while n is odd, so n
  // minus the block is odd and cannot end in CC.
  const bool direct = block[k - 1] == 0xCC;
  // With k = 256 the digest occupies bytes 222 to 253, the identifier is byte 254 and CC byte 255,
  // which puts the BA separator at k - 35 = 221. When the complement was recovered these checks
  // are skipped, and the recovery below still covers the signature.
  if (direct) {
    EXPECT_EQ(block[0], 0x6B);
    EXPECT_EQ(block[k - 35], 0xBA);
    EXPECT_EQ(Bytes(block.end() - 34, block.end() - 2), h);
    EXPECT_EQ(block[k - 2], 0x34);
  }
  // Recovery in x931 mode has to cope with both forms by itself and returns only the digest, so a
  // 32-byte buffer is enough.
  ASSERT_NE(init(EVP_PKEY_OP_VERIFYRECOVER, p), nullptr);
  Bytes out(32);
  len = out.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(pctx_, out.data(), &len, sig.data(), sig.size()), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), h);
}

// The recovered data never goes past the caller's buffer: each recovery path refuses a buffer
// one byte short.
TEST_F(RsaSigTest, VerifyRecoverRespectsTheBufferSize) {
  struct Case {
    const char* pad;
    const char* md;
  };
  for (const Case& c : {Case{"pkcs1", "SHA2-256"}, Case{"x931", "SHA2-256"}, Case{"pkcs1", nullptr},
                        Case{"none", nullptr}}) {
    SCOPED_TRACE(std::string(c.pad) + (c.md ? c.md : ""));
    // Without a digest the second slot already holds the end marker, so the array ends there and
    // the third slot is not read.
    TSRL_PARAM p[] = {utf8("pad-mode", c.pad),
                      c.md ? utf8("digest", c.md) : TSRL_PARAM_construct_end(),
                      TSRL_PARAM_construct_end()};
    const Bytes tbs =
        c.md ? digest(c.md, bytes_of("m"))
             : (std::string(c.pad) == "none" ? Bytes(n_.size(), 0x33) : bytes_of("twelve bytes"));
    ASSERT_NE(init(EVP_PKEY_OP_SIGN, p), nullptr);
    const Bytes sig = sign(tbs);
    ASSERT_FALSE(sig.empty());
    ASSERT_NE(init(EVP_PKEY_OP_VERIFYRECOVER, p), nullptr);
    // Eight extra bytes of 0xEE follow the expected data, so a write past the stated size shows up
    // without leaving the vector.
    Bytes out(tbs.size() + 8, 0xEE);
    // On input len is the capacity the caller claims. For a 32-byte digest it is 31, and byte 31
    // must still be 0xEE after the refusal. With 32 the call succeeds and byte 32 must be
    // untouched.
    size_t len = tbs.size() - 1;
    EXPECT_NE(EVP_PKEY_verify_recover(pctx_, out.data(), &len, sig.data(), sig.size()), 1);
    EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[tbs.size() - 1], 0xEE);
    len = tbs.size();
    ASSERT_EQ(EVP_PKEY_verify_recover(pctx_, out.data(), &len, sig.data(), sig.size()), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), tbs);
    EXPECT_EQ(out[tbs.size()], 0xEE);
  }
}

// The calls share one context, so the test also shows that a refused buffer size does not spoil
// the operation: the call with 255 fails and the next one with 256 succeeds.
TEST_F(RsaSigTest, SignatureBufferSize) {
  TSRL_PARAM p[] = {utf8("digest", "SHA2-256"), TSRL_PARAM_construct_end()};
  ASSERT_NE(init(EVP_PKEY_OP_SIGN, p), nullptr);
  const Bytes h = digest("SHA2-256", bytes_of("abc"));
  // With a null buffer the call only reports the size, here 2048 / 8 = 256.
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_sign(pctx_, nullptr, &len, h.data(), h.size()), 1);
  EXPECT_EQ(len, 256u);
  Bytes sig(256);
  // With a real buffer len is read as its capacity, so one byte less than the modulus is refused.
  len = 255;
  EXPECT_NE(EVP_PKEY_sign(pctx_, sig.data(), &len, h.data(), h.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_SIGNATURE_SIZE);
  len = 256;
  EXPECT_EQ(EVP_PKEY_sign(pctx_, sig.data(), &len, h.data(), h.size()), 1);
  // A digest of the wrong length is refused.
  EXPECT_NE(EVP_PKEY_sign(pctx_, sig.data(), &len, h.data(), 20), 1);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DIGEST_LENGTH);
}

// The parameter rules: order inside one array, unknown names, OAEP, salt lengths, MGF1 only
// with PSS, and the default digest of PSS.
TEST_F(RsaSigTest, ParameterRules) {
  // The "integer 4" row points to this variable, so it has to outlive the table.
  int oaep = 4;
  // A reason of 0 means that the error code is not compared, either because the call succeeds or
  // because the row fixes only the refusal, as for the XOF digest.
  struct Case {
    const char* what;
    std::vector<TSRL_PARAM> params;
    int op;
    bool ok;
    int reason;
  };
  const Case kCases[] = {
      {"saltlen with pkcs1",
       {utf8("saltlen", "max")},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_NOT_SUPPORTED},
      {"pss then saltlen",
       {utf8("pad-mode", "pss"), utf8("saltlen", "max")},
       EVP_PKEY_OP_SIGN,
       true,
       0},
      {"unknown name",
       {utf8("pad-mode", "oaep")},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"integer 4",
       {TSRL_PARAM_construct_int("pad-mode", &oaep)},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"pss in verify-recover",
       {utf8("pad-mode", "pss")},
       EVP_PKEY_OP_VERIFYRECOVER,
       false,
       PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"mgf1 with pkcs1",
       {utf8("mgf1-digest", "SHA2-256")},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_INVALID_MGF1_MD},
      {"salt below -4",
       {utf8("pad-mode", "pss"), utf8("saltlen", "-5")},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_INVALID_SALT_LENGTH},
      {"xof digest", {utf8("digest", "SHAKE256")}, EVP_PKEY_OP_SIGN, false, 0},
      {"unknown digest",
       {utf8("digest", "no-such-digest")},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_INVALID_DIGEST},
      {"digest with none",
       {utf8("pad-mode", "none"), utf8("digest", "SHA2-256")},
       EVP_PKEY_OP_SIGN,
       false,
       PROV_R_INVALID_PADDING_MODE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The rows leave out the end marker, so each list is copied and closed before it is passed on.
    std::vector<TSRL_PARAM> p = c.params;
    p.push_back(TSRL_PARAM_construct_end());
    // Every row gets a new context, so a mode set by one row cannot decide the outcome of the
    // next. The queue is then emptied, so that the reason read afterwards belongs to the tested
    // call.
    ASSERT_NE(init(c.op), nullptr);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx_, p.data()) == 1, c.ok);
    if (c.reason != 0) {
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
  // An unknown name leaves the mode as it was.
  ASSERT_NE(init(EVP_PKEY_OP_SIGN), nullptr);
  TSRL_PARAM unknown[] = {utf8("pad-mode", "oaep"), TSRL_PARAM_construct_end()};
  EXPECT_NE(EVP_PKEY_CTX_set_params(pctx_, unknown), 1);
  EXPECT_EQ(get_utf8("pad-mode"), "pkcs1");
  // PSS without a digest takes SHA-1 for both digests.
  TSRL_PARAM pss[] = {utf8("pad-mode", "pss"), TSRL_PARAM_construct_end()};
  // From here on the steps build on each other: the context stays in PSS mode, without which the
  // salt lengths set below would be refused.
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx_, pss), 1);
  EXPECT_EQ(get_utf8("digest"), "SHA1");
  EXPECT_EQ(get_utf8("mgf1-digest"), "SHA1");
  // The salt length reads back as a name or a number.
  int seventeen = 17;
  TSRL_PARAM s17[] = {TSRL_PARAM_construct_int("saltlen", &seventeen), TSRL_PARAM_construct_end()};
  // An integer goes in and text comes out: 17 is read back as "17", while a named rule keeps its
  // name.
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx_, s17), 1);
  EXPECT_EQ(get_utf8("saltlen"), "17");
  TSRL_PARAM dig[] = {utf8("saltlen", "digest"), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx_, dig), 1);
  EXPECT_EQ(get_utf8("saltlen"), "digest");
  // The same parameter can be asked for as text or as an integer. The mode is still the PSS set
  // above, and its integer form is 6.
  int mode = 0;
  TSRL_PARAM im[] = {TSRL_PARAM_construct_int("pad-mode", &mode), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_get_params(pctx_, im), 1);
  EXPECT_EQ(mode, 6);
}

// AlgorithmIdentifiers typed from RFC 8017 appendix A.2.4 (PKCS#1 v1.5 OIDs with NULL), the
// NIST CSOR SHA-3 signature arc, and RFC 4055 section 3.1 for RSASSA-PSS-params.
TEST_F(RsaSigTest, AlgorithmIdentifiers) {
  // An empty mgf1, md or saltlen member is null and leaves the parameter out; der is never null,
  // because the loop below walks it.
  struct Case {
    const char* pad;
    const char* md;
    const char* mgf1;
    const char* saltlen;
    const char* der;  // empty: refused
  };
  // RFC 4055 leaves default values out of the DER, so SHA-1, MGF1 with SHA-1 and salt 20 end in
  // the empty sequence 3000. With "max" and SHA-1 the salt is 256 - 20 - 2 = 234, or EA; its top
  // bit is set, so the integer is written as 020200ea with a zero byte in front. A salt of 32 is
  // 020120.
  const Case kCases[] = {
      {"pkcs1", "SHA2-256", nullptr, nullptr, "300d06092a864886f70d01010b0500"},
      {"pkcs1", "SHA1", nullptr, nullptr, "300d06092a864886f70d0101050500"},
      {"pkcs1", "SHA2-224", nullptr, nullptr, "300d06092a864886f70d01010e0500"},
      {"pkcs1", "SHA2-384", nullptr, nullptr, "300d06092a864886f70d01010c0500"},
      {"pkcs1", "SHA2-512", nullptr, nullptr, "300d06092a864886f70d01010d0500"},
      {"pkcs1", "SHA2-512/224", nullptr, nullptr, "300d06092a864886f70d01010f0500"},
      {"pkcs1", "SHA2-512/256", nullptr, nullptr, "300d06092a864886f70d0101100500"},
      {"pkcs1", "MD5", nullptr, nullptr, "300d06092a864886f70d0101040500"},
      {"pkcs1", "SHA3-256", nullptr, nullptr, "300d060960864801650304030e0500"},
      {"pkcs1", "SHA3-512", nullptr, nullptr, "300d06096086480165030403100500"},
      {"pkcs1", "RIPEMD160", nullptr, nullptr, "300a06062b2403030102 0500"},
      {"pkcs1", "SM3", nullptr, nullptr, ""},
      {"pss", "SHA1", "SHA1", "20", "300d06092a864886f70d01010a3000"},
      {"pss", "SHA2-256", "SHA2-256", "32",
       "304106092a864886f70d01010a3034a00f300d06096086480165030402010500a11c301a06092a864886f7"
       "0d010108300d06096086480165030402010500a203020120"},
      // "digest" states the digest length; "max" the largest salt, 256 - 32 - 2 bytes.
      {"pss", "SHA2-256", "SHA2-256", "digest",
       "304106092a864886f70d01010a3034a00f300d06096086480165030402010500a11c301a06092a864886f7"
       "0d010108300d06096086480165030402010500a203020120"},
      {"pss", "SHA1", "SHA1", "max", "301306092a864886f70d01010a3006a204020200ea"},
      {"pss", "SHA3-256", "SHA3-256", "32", ""},
      {"none", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pad) + " " + (c.md ? c.md : "-") + " " +
                 (c.saltlen ? c.saltlen : ""));
    TSRL_PARAM p[5];
    int n = 0;
    p[n++] = utf8("pad-mode", c.pad);
    if (c.md != nullptr) p[n++] = utf8("digest", c.md);
    if (c.mgf1 != nullptr) p[n++] = utf8("mgf1-digest", c.mgf1);
    if (c.saltlen != nullptr) p[n++] = utf8("saltlen", c.saltlen);
    p[n] = TSRL_PARAM_construct_end();
    // Init succeeds even in the rows without an identifier, such as SM3 or padding "none": signing
    // is possible there, and the refusal comes only when the identifier is read.
    ASSERT_NE(init(EVP_PKEY_OP_SIGN, p), nullptr);
    std::string want;
    // Blanks in the expected hex are for the reader and are removed before the comparison.
    for (const char* s = c.der; *s != '\0'; ++s)
      if (*s != ' ') want += *s;
    EXPECT_EQ(to_hex(algorithm_id()), want);
    if (want.empty()) {
      EXPECT_NE(ERR_peek_last_error(), 0u);
    }
  }
}

// An RSA-PSS key restricted to SHA-256, MGF1 with SHA-256 and salts of 32 bytes or more.
TEST_F(RsaSigTest, RestrictedPssKey) {
  EVP_PKEY* pss = restricted_pss_key();
  ASSERT_NE(pss, nullptr);
  // No parameters are passed, so the three values read back next come from the key's restrictions.
  ASSERT_NE(init(EVP_PKEY_OP_SIGN, nullptr, pss), nullptr);
  EXPECT_EQ(get_utf8("pad-mode"), "pss");
  EXPECT_EQ(get_utf8("digest"), "SHA2-256");
  EXPECT_EQ(get_utf8("mgf1-digest"), "SHA2-256");
  struct Case {
    TSRL_PARAM p;
    int op;
    bool ok;
    int reason;
  };
  // The table entries point to these two variables, so they are declared first and stay alive
  // through the loop.
  int twenty = 20, forty = 40;
  // The restriction sets a lower bound of 32: a salt of 20 is refused and 40 accepted, and "max"
  // gives 256 - 32 - 2 = 222, which also passes. The rule "auto" depends on the operation:
  // verification can find the length in the signature, while signing with this key refuses it.
  const Case kCases[] = {
      {utf8("digest", "SHA2-384"), EVP_PKEY_OP_SIGN, false, PROV_R_DIGEST_NOT_ALLOWED},
      {utf8("mgf1-digest", "SHA1"), EVP_PKEY_OP_SIGN, false, PROV_R_DIGEST_NOT_ALLOWED},
      {TSRL_PARAM_construct_int("saltlen", &twenty), EVP_PKEY_OP_SIGN, false,
       PROV_R_PSS_SALTLEN_TOO_SMALL},
      {TSRL_PARAM_construct_int("saltlen", &forty), EVP_PKEY_OP_SIGN, true, 0},
      {utf8("saltlen", "auto"), EVP_PKEY_OP_SIGN, false, PROV_R_INVALID_SALT_LENGTH},
      {utf8("saltlen", "auto"), EVP_PKEY_OP_VERIFY, true, 0},
      {utf8("saltlen", "max"), EVP_PKEY_OP_SIGN, true, 0},
      {utf8("pad-mode", "pkcs1"), EVP_PKEY_OP_SIGN, false,
       PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.p.key) + " op " + std::to_string(c.op));
    // The new init brings back the key's own settings, so an accepted row such as salt 40 does not
    // affect the one after it.
    ASSERT_NE(init(c.op, nullptr, pss), nullptr);
    TSRL_PARAM p[] = {c.p, TSRL_PARAM_construct_end()};
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx_, p) == 1, c.ok);
    if (c.reason != 0) {
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
  // Signs with the restricted parameters; a plain key's PSS verify accepts it.
  ASSERT_NE(init(EVP_PKEY_OP_SIGN, nullptr, pss), nullptr);
  const Bytes h = digest("SHA2-256", bytes_of("restricted"));
  const Bytes sig = sign(h);
  ASSERT_EQ(sig.size(), n_.size());
  // The signer was given no salt length, so a verifier that insists on 32 shows that signing used
  // the key's minimum. The array names no MGF1 digest either; that it still verifies shows MGF1
  // following the message digest, SHA2-256.
  int salt = 32;
  TSRL_PARAM v[] = {utf8("pad-mode", "pss"), utf8("digest", "SHA2-256"),
                    TSRL_PARAM_construct_int("saltlen", &salt), TSRL_PARAM_construct_end()};
  // Without a key argument init takes pk_, the unrestricted key with the same modulus.
  ASSERT_NE(init(EVP_PKEY_OP_VERIFY, v), nullptr);
  EXPECT_EQ(EVP_PKEY_verify(pctx_, sig.data(), sig.size(), h.data(), h.size()), 1);
  // Recovery is refused to RSA-PSS keys, and the fixed-digest algorithms do not take them.
  EXPECT_EQ(init(EVP_PKEY_OP_VERIFYRECOVER, nullptr, pss), nullptr);
  EVP_SIGNATURE* alg = EVP_SIGNATURE_fetch(ctx_, "RSA-SHA2-256", nullptr);
  ASSERT_NE(alg, nullptr);
  // The fixture's init cannot pass a fetched algorithm, so this context is made here and has to be
  // freed by hand.
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pss, nullptr);
  EXPECT_NE(EVP_PKEY_sign_init_ex2(c, alg, nullptr), 1);
  EVP_PKEY_CTX_free(c);
  EVP_SIGNATURE_free(alg);
}

}  // namespace
}  // namespace tsrl::test::rsasig
