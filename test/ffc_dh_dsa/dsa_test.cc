// DSA: Wycheproof (DER and P1363 forms), the crypto++ vector files and RFC 6979 deterministic
// signatures, the signature value's DER form, the size rules, keys and their checks.
#include <cstring>

#include "ffc_test_support.h"
#include "internal/deterministic_nonce.h"
#include "support/cryptopp_vectors.h"

namespace tsrl::test::ffc {
namespace {

// Puts DSA through published test vectors, hand-built edge cases and damaged keys or domains. The
// vector tests hash the message first, because the signing and verifying calls take a digest, and
// pass r and s through verify_bytes, which gives both signature forms one set of result codes. The
// later tests mostly start from a fresh rfc6979_key() and then remove or swap single values, so
// that a refusal can be traced to that change. Signing is deterministic where exact bytes are
// compared. Tests that read the shared vectors skip when the directory is absent. TearDown empties
// the error queue, since many tests provoke errors on purpose.
class DsaTest : public OpenerTest {
 protected:
  void TearDown() override {
    // Entries left by expected refusals would otherwise still be queued when the next test looks
    // for its first error.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// The digest names of the vector files in the front end's spelling.
std::string md_name(std::string name) {
  // Only this spelling differs: "SHA-1" becomes "SHA1", while a name such as "SHA-256" passes
  // through unchanged.
  if (name == "SHA-1") return "SHA1";
  return name;
}

// Verifies r || s (P1363) or DER bytes; -1 for an encoding the codec refuses.
int verify_bytes(DSA* key, const Bytes& dgst, const Bytes& sig, bool p1363) {
  // The DER branch hands back the result of DSA_verify as it is: 1 for a match, 0 for a mismatch,
  // -1 for an error such as a malformed encoding.
  if (!p1363)
    return DSA_verify(0, dgst.data(), static_cast<int>(dgst.size()), sig.data(),
                      static_cast<int>(sig.size()), key);
  // Two equal halves are needed, so an odd or empty input has no reading as r || s; -1 matches
  // what the DER branch gives for a bad encoding.
  if (sig.size() % 2 != 0 || sig.empty()) return -1;
  // With a 224-bit q a 56-byte signature splits into 28 bytes of r and 28 of s.
  const size_t half = sig.size() / 2;
  Sig s(DSA_SIG_new());
  // set0 takes ownership of both numbers, so they are freed with s and must not be freed here.
  // Their range is not looked at; DSA_do_verify judges that.
  EXPECT_EQ(DSA_SIG_set0(s.get(), BN_bin2bn(sig.data(), static_cast<int>(half), nullptr),
                         BN_bin2bn(sig.data() + half, static_cast<int>(half), nullptr)),
            1);
  return DSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), s.get(), key);
}

TEST_F(DsaTest, WycheproofVerification) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  const char* files[] = {
      "dsa_2048_224_sha224_test.json", "dsa_2048_224_sha224_p1363_test.json",
      "dsa_2048_224_sha256_test.json", "dsa_2048_224_sha256_p1363_test.json",
      "dsa_2048_256_sha256_test.json", "dsa_2048_256_sha256_p1363_test.json",
      "dsa_3072_256_sha256_test.json", "dsa_3072_256_sha256_p1363_test.json",
  };
  int checked = 0;
  for (const char* file : files) {
    std::string why;
    auto doc = json::parse_file(dir + "/wycheproof/" + file, &why);
    ASSERT_TRUE(doc.has_value()) << file << ": " << why;
    // The file name alone decides the signature form for all groups in it, so a new P1363 file
    // must carry "p1363" in its name.
    const bool p1363 = std::strstr(file, "p1363") != nullptr;
    for (const auto& group : doc->find("testGroups")->array()) {
      const json::Value* pk = group.find("publicKey");
      // Built once per group and reused by its tests; no private value is passed because the group
      // is only verified.
      Dsa key = dsa_key(pk->str("p"), pk->str("q"), pk->str("g"), pk->str("y"));
      const std::string md = md_name(group.str("sha"));
      for (const auto& t : group.find("tests")->array()) {
        SCOPED_TRACE(std::string(file) + " tcId " + std::to_string(t.integer("tcId")));
        const Bytes dgst = digest(md.c_str(), from_hex(t.str("msg")));
        const int r = verify_bytes(key.get(), dgst, from_hex(t.str("sig")), p1363);
        const std::string result = t.str("result");
        // Any other result label is left without an expectation, though the vector still runs and
        // is counted.
        if (result == "valid") {
          EXPECT_EQ(r, 1);
        } else if (result == "invalid") {
          // Not compared with 0, because a broken encoding gives -1 and a well-formed but wrong
          // signature gives 0; both are proper refusals.
          EXPECT_NE(r, 1);
        }
        ERR_clear_error();
        ++checked;
      }
    }
  }
  // A floor, so that files which parse but yield few or no tests cannot pass unnoticed.
  EXPECT_GT(checked, 900);
}

TEST_F(DsaTest, CryptoppVectorFiles) {
  bool ok = false;
  int verified = 0, signed_ = 0;
  for (const char* file : {"dsa.txt", "dsa_rfc6979.txt"}) {
    const auto records = cryptopp::load(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    for (const auto& rec : records) {
      SCOPED_TRACE(rec.where());
      const std::string name = rec.text("Name");
      // Keeps what follows the slash: in "X/SHA-1" find gives 1, substr(2) gives "SHA-1" and
      // md_name makes it "SHA1". Without a slash npos + 1 wraps to 0 and the whole name is used.
      const std::string md = md_name(name.substr(name.find('/') + 1));
      const std::string test = rec.text("Test");
      // Records of other kinds are dropped before any key field is read, since they need not carry
      // the fields used below.
      if (test != "Verify" && test != "NotVerify" && test != "DeterministicSign") continue;
      auto hex_of = [&](const char* f) { return to_hex(rec.bytes(f)); };
      Dsa key = dsa_key(hex_of("Modulus"), hex_of("SubgroupOrder"), hex_of("SubgroupGenerator"),
                        hex_of("PublicElement"),
                        rec.has("PrivateExponent") ? hex_of("PrivateExponent") : "");
      const Bytes dgst = digest(md.c_str(), rec.bytes("Message"));
      const Bytes sig = rec.bytes("Signature");
      // A signing record is first reproduced exactly, then falls through to the verification
      // below, so it counts in both totals.
      if (test == "DeterministicSign") {
        Sig s(tsrl_dsa_do_sign_int(dgst.data(), static_cast<int>(dgst.size()), key.get(),
                                   DSA_NONCE_DETERMINISTIC, md.c_str(), nullptr, nullptr));
        ASSERT_NE(s, nullptr);
        const size_t half = sig.size() / 2;
        Bytes got(sig.size());
        // Padding to the fixed width matters: an r with a leading zero byte would otherwise come
        // out one byte short and no longer line up with the file's signature. The return value
        // equals half only if the number fits.
        ASSERT_EQ(BN_bn2binpad(s->r, got.data(), static_cast<int>(half)), static_cast<int>(half));
        ASSERT_EQ(BN_bn2binpad(s->s, got.data() + half, static_cast<int>(half)),
                  static_cast<int>(half));
        EXPECT_EQ(to_hex(got), to_hex(sig));
        ++signed_;
      }
      // A NotVerify record must give exactly 0. An answer of -1 would mean the signature was never
      // compared, and fails the test.
      EXPECT_EQ(verify_bytes(key.get(), dgst, sig, true), test == "NotVerify" ? 0 : 1);
      ++verified;
    }
  }
  EXPECT_GT(verified, 100);
  // An exact count, unlike the floor above: a signing record that is lost or skipped shows up
  // here.
  EXPECT_EQ(signed_, 20);
}

// Checks the nonce on its own before the signature, so a failure shows whether the derivation of k
// or the arithmetic for r and s went wrong.
TEST_F(DsaTest, Rfc6979DeterministicNonces) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string why;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &why);
  ASSERT_TRUE(doc.has_value()) << why;
  int n = 0;
  for (const auto& v : doc->find("vectors")->array()) {
    if (v.str("algorithm") != "DSA") continue;
    Dsa key = dsa_key(v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
    for (const auto& s : v.find("signatures")->array()) {
      SCOPED_TRACE(v.str("section") + " " + s.str("hash") + " " + s.str("message"));
      const std::string md = md_name(s.str("hash"));
      const Bytes dgst = digest(md.c_str(), bytes_of(s.str("message")));
      // The nonce itself, and the signature through the DER form.
      Bn k(BN_new());
      // k depends on q, the private value, the digest and the hash name, so the same digest and
      // name must go to the signing call below for the two to agree.
      ASSERT_TRUE(tsrl_gen_deterministic_nonce_rfc6979(k.get(), key->params.q, key->priv_key,
                                                       dgst.data(), dgst.size(), md.c_str(),
                                                       nullptr, nullptr));
      EXPECT_EQ(BN_cmp(k.get(), hex_bn(s.str("k")).get()), 0);
      unsigned char der[80];
      unsigned int len = 0;
      ASSERT_EQ(tsrl_dsa_sign_int(0, dgst.data(), static_cast<int>(dgst.size()), der, &len,
                                  key.get(), DSA_NONCE_DETERMINISTIC, md.c_str(), nullptr, nullptr),
                1);
      // The decoder advances the pointer it is given; der itself is still needed from its start
      // for DSA_verify.
      const unsigned char* pp = der;
      Sig sig(d2i_DSA_SIG(nullptr, &pp, len));
      ASSERT_NE(sig, nullptr);
      // Compared as text, so the file's hex must be spelled as bn_hex spells it, letter case and
      // leading zeros included.
      EXPECT_EQ(bn_hex(sig->r), s.str("r"));
      EXPECT_EQ(bn_hex(sig->s), s.str("s"));
      EXPECT_EQ(DSA_verify(0, dgst.data(), static_cast<int>(dgst.size()), der,
                           static_cast<int>(len), key.get()),
                1);
      ++n;
    }
  }
  EXPECT_EQ(n, 20);
}

// The RFC 6979 A.2.2 2048-bit key with a 256-bit q, shared by the tests below.
Dsa rfc6979_key() {
  // Parses the file on each call and returns a new key, so a test may strip or alter its copy
  // without touching another. Callers check vectors_dir() first, as nothing can be built without
  // the file.
  std::string why;
  auto doc = json::parse_file(vectors_dir() + "/standards/rfc6979.json", &why);
  EXPECT_TRUE(doc.has_value()) << why;
  // Picked by position: reordering the vectors in the JSON file would change the key under all the
  // tests that use it.
  const auto& v = doc->find("vectors")->array()[1];
  return dsa_key(v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
}

TEST_F(DsaTest, SignVerifyRoundTripsAndDigestLengths) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  Dsa key = rfc6979_key();
  // The largest DER form for a 256-bit q: each INTEGER has up to 33 content bytes (a zero before a
  // set top bit) plus 2 of header, so 2 * 35 + 2 = 72.
  EXPECT_EQ(DSA_size(key.get()), 72);
  EXPECT_EQ(DSA_bits(key.get()), 2048);
  // The 2048-bit p sets the limit at 112; the 256-bit q alone would allow 128.
  EXPECT_EQ(DSA_security_bits(key.get()), 112);
  // One length below the 32 bytes of q, one equal to it and two above.
  for (const size_t dlen : {20u, 32u, 48u, 64u}) {
    SCOPED_TRACE(dlen);
    Bytes dgst(dlen);
    // The cast wraps modulo 256: byte 0 is 1, byte 1 is 8, and byte 37 is 260 - 256 = 4.
    for (size_t i = 0; i < dlen; ++i) dgst[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char sig[80];
    unsigned int len = 0;
    ASSERT_EQ(DSA_sign(0, dgst.data(), static_cast<int>(dlen), sig, &len, key.get()), 1);
    EXPECT_LE(len, 72u);
    EXPECT_EQ(
        DSA_verify(0, dgst.data(), static_cast<int>(dlen), sig, static_cast<int>(len), key.get()),
        1);
    // A longer digest counts by its leftmost 32 bytes only.
    if (dlen > 32) {
      // Flips a bit in the last byte, for example byte 47 of 48, which lies beyond the part that
      // counts.
      Bytes other = dgst;
      other.back() ^= 1;
      EXPECT_EQ(DSA_verify(0, other.data(), static_cast<int>(dlen), sig, static_cast<int>(len),
                           key.get()),
                1);
    }
    // Byte 0 is within the part that counts at every length, so the outcome is 0: a well-formed
    // signature that does not match, not an error.
    Bytes wrong = dgst;
    wrong[0] ^= 1;
    EXPECT_EQ(
        DSA_verify(0, wrong.data(), static_cast<int>(dlen), sig, static_cast<int>(len), key.get()),
        0);
    // Trailing bytes and a BER length are refused.
    sig[len] = 0;
    EXPECT_EQ(DSA_verify(0, dgst.data(), static_cast<int>(dlen), sig, static_cast<int>(len) + 1,
                         key.get()),
              -1);
    // Rewrites the length in long form: 30 46 ... becomes 30 81 46 .... The value is the same, but
    // DER demands the short form below 0x80.
    Bytes ber = {0x30, 0x81};
    ber.insert(ber.end(), sig + 1, sig + len);
    EXPECT_EQ(DSA_verify(0, dgst.data(), static_cast<int>(dlen), ber.data(),
                         static_cast<int>(ber.size()), key.get()),
              -1);
  }
  unsigned int need = 0;
  Dsa pub_only = rfc6979_key();
  // The field is set to null after the free, or releasing the key would free the number a second
  // time.
  BN_clear_free(pub_only->priv_key);
  pub_only->priv_key = nullptr;
  // A null output buffer only asks for the size, which succeeds without a digest or a private
  // value and reports the maximum, not an actual length.
  EXPECT_EQ(DSA_sign(0, nullptr, 0, nullptr, &need, pub_only.get()), 1);
  EXPECT_EQ(need, 72u);
}

// A value outside 0 < r, s < q makes the signature invalid, which is an answer of 0 with an empty
// error queue, not a failure of the call (-1).
TEST_F(DsaTest, OutOfRangeSignatureValues) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  Dsa key = rfc6979_key();
  const Bytes dgst(32, 0x5a);
  Sig good(DSA_do_sign(dgst.data(), 32, key.get()));
  ASSERT_NE(good, nullptr);
  const BIGNUM* q = DSA_get0_q(key.get());
  struct Case {
    const char* what;
    Bn r, s;
  };
  // Negated before the table is built, then moved into it; the good signature keeps its own s
  // because this is a duplicate.
  Bn neg_s(BN_dup(good->s));
  BN_set_negative(neg_s.get(), 1);
  Case cases[] = {
      {"r = 0", Bn(BN_new()), Bn(BN_dup(good->s))},
      {"r = q", Bn(BN_dup(q)), Bn(BN_dup(good->s))},
      {"s = q", Bn(BN_dup(good->r)), Bn(BN_dup(q))},
      {"s negative", Bn(BN_dup(good->r)), std::move(neg_s)},
      {"r + q", Bn(BN_dup(good->r)), Bn(BN_dup(good->s))},
  };
  // Completes the last case, which the table could only start as a copy of r. The sum has the same
  // residue modulo q as the good r, yet lies out of range.
  ASSERT_TRUE(BN_add(cases[4].r.get(), cases[4].r.get(), q));
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sig s(DSA_SIG_new());
    // release() passes both numbers to the signature, leaving the case empty, so each number has
    // one owner and each case can be used once.
    ASSERT_EQ(DSA_SIG_set0(s.get(), c.r.release(), c.s.release()), 1);
    EXPECT_EQ(DSA_do_verify(dgst.data(), 32, s.get(), key.get()), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  // The untouched signature still verifies, so the refusals above come from the changed values and
  // not from the key or digest.
  EXPECT_EQ(DSA_do_verify(dgst.data(), 32, good.get(), key.get()), 1);
}

TEST_F(DsaTest, SignatureDerForm) {
  Sig s(DSA_SIG_new());
  BIGNUM* r = BN_new();
  BIGNUM* v = BN_new();
  // 0x80 has its top bit set and needs a zero in front (02 02 00 80), while 0x7f is the largest
  // value in one byte (02 01 7f). That makes 4 + 3 content bytes and 9 with the header.
  ASSERT_TRUE(BN_set_word(r, 0x80) && BN_set_word(v, 0x7f));
  ASSERT_EQ(DSA_SIG_set0(s.get(), r, v), 1);
  // A refused call must leave the values already held in place; the encoding below still shows
  // them.
  EXPECT_EQ(DSA_SIG_set0(s.get(), nullptr, nullptr), 0);
  unsigned char* der = nullptr;
  // With der null the encoder allocates the buffer, which is released further down with
  // CRYPTO_free.
  ASSERT_EQ(i2d_DSA_SIG(s.get(), &der), 9);
  EXPECT_EQ(to_hex(der, 9),
            "300702020080020"
            "17f");
  EXPECT_EQ(i2d_DSA_SIG(s.get(), nullptr), 9);
  // Every truncation fails; the whole decodes and stops at its end.
  for (long n = 0; n < 9; ++n) {
    // Taken anew in each round, so no attempt depends on where the previous one left the pointer.
    const unsigned char* p = der;
    EXPECT_EQ(d2i_DSA_SIG(nullptr, &p, n), nullptr) << n;
  }
  // One foreign byte after the value: the decoder accepts this and leaves p at offset 9, whereas
  // DSA_verify refuses trailing bytes.
  Bytes longer(der, der + 9);
  longer.push_back(0xff);
  const unsigned char* p = longer.data();
  Sig back(d2i_DSA_SIG(nullptr, &p, static_cast<long>(longer.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(p, longer.data() + 9);
  EXPECT_TRUE(BN_is_word(back->r, 0x80));
  CRYPTO_free(der, __FILE__, __LINE__);
  // Refused forms: negative, non-minimal, wrong tag, negative length.
  const char* bad[] = {
      "3006020180020"
      "17f",
      "30080203000080020"
      "17f",
      "310702020080020"
      "17f"};
  // In the first, the content byte 80 reads as -128; in the second, 00 00 80 has one zero too
  // many; the third opens with 31 (SET) where 30 (SEQUENCE) belongs.
  for (const char* h : bad) {
    const Bytes b = from_hex(h);
    const unsigned char* q = b.data();
    EXPECT_EQ(d2i_DSA_SIG(nullptr, &q, static_cast<long>(b.size())), nullptr) << h;
  }
  const unsigned char* q = longer.data();
  EXPECT_EQ(d2i_DSA_SIG(nullptr, &q, -1), nullptr);
  // A caller's value is filled in place and stays the caller's on failure.
  DSA_SIG* mine = DSA_SIG_new();
  const unsigned char* in = longer.data();
  // The same object comes back, so mine and the result are one value to be freed once.
  EXPECT_EQ(d2i_DSA_SIG(&mine, &in, 9), mine);
  in = longer.data();
  // Five bytes break off after the header and part of r. Had the decoder freed mine on this
  // failure, the DSA_SIG_free below would be a double free.
  EXPECT_EQ(d2i_DSA_SIG(&mine, &in, 5), nullptr);
  DSA_SIG_free(mine);
}

TEST_F(DsaTest, SubgroupSizeRuleAndMissingValues) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  const Bytes dgst(32, 1);
  // A 128-bit q is no FIPS 186 size: refused for signing and verifying alike.
  Dsa key = rfc6979_key();
  Bn small_q(BN_new());
  // A real prime, so that the size of q is what gets refused and not its primality.
  ASSERT_TRUE(BN_generate_prime_ex(small_q.get(), 128, 0, nullptr, nullptr, nullptr));
  Dsa odd =
      dsa_key(bn_hex(DSA_get0_p(key.get())), bn_hex(small_q.get()), bn_hex(DSA_get0_g(key.get())),
              bn_hex(DSA_get0_pub_key(key.get())), bn_hex(DSA_get0_priv_key(key.get())));
  EXPECT_EQ(DSA_do_sign(dgst.data(), 32, odd.get()), nullptr);
  EXPECT_EQ(first_reason(), DSA_R_BAD_Q_VALUE);
  // Made with the intact key and reused for the verifications below, so that each of those fails
  // over the key it is given.
  Sig s(DSA_do_sign(dgst.data(), 32, key.get()));
  ASSERT_NE(s, nullptr);
  // Unusable parameters are an error (-1), kept apart from a signature that merely does not match
  // (0).
  EXPECT_EQ(DSA_do_verify(dgst.data(), 32, s.get(), odd.get()), -1);
  EXPECT_EQ(first_reason(), DSA_R_BAD_Q_VALUE);
  // No public value: an error, not a read of nothing.
  BN_clear_free(key->pub_key);
  key->pub_key = nullptr;
  EXPECT_EQ(DSA_do_verify(dgst.data(), 32, s.get(), key.get()), -1);
  EXPECT_EQ(first_reason(), DSA_R_MISSING_PUBLIC_KEY);
  Dsa bare(DSA_new());
  EXPECT_EQ(DSA_do_sign(dgst.data(), 32, bare.get()), nullptr);
  EXPECT_EQ(first_reason(), DSA_R_MISSING_PARAMETERS);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 32, s.get(), bare.get()), -1);
  EXPECT_EQ(first_reason(), DSA_R_MISSING_PARAMETERS);
  EXPECT_EQ(DSA_size(bare.get()), -1);
  EXPECT_EQ(DSA_bits(bare.get()), -1);
  // A fresh key, because the first one has lost its public value by now.
  Dsa nopriv = rfc6979_key();
  BN_clear_free(nopriv->priv_key);
  nopriv->priv_key = nullptr;
  EXPECT_EQ(DSA_do_sign(dgst.data(), 32, nopriv.get()), nullptr);
  EXPECT_EQ(first_reason(), DSA_R_MISSING_PRIVATE_KEY);
  BIGNUM* g = BN_new();
  // p and q were never set, so g alone is refused. On refusal the caller still owns g, which is
  // why it is freed here.
  EXPECT_EQ(DSA_set0_pqg(bare.get(), nullptr, nullptr, g), 0);
  BN_free(g);
}

TEST_F(DsaTest, DeterministicRequestIsHonouredOrRefused) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  const Bytes dgst = digest("SHA-256", bytes_of("sample"));
  unsigned char a[80], b[80];
  unsigned int la = 0, lb = 0;
  // No library context: still deterministic.
  Dsa key = rfc6979_key();
  ASSERT_EQ(tsrl_dsa_sign_int(0, dgst.data(), 32, a, &la, key.get(), DSA_NONCE_DETERMINISTIC,
                              "SHA-256", nullptr, nullptr),
            1);
  // Equal bytes from two runs show that no random nonce was used, since a different k would change
  // r.
  ASSERT_EQ(tsrl_dsa_sign_int(0, dgst.data(), 32, b, &lb, key.get(), DSA_NONCE_DETERMINISTIC,
                              "SHA-256", nullptr, nullptr),
            1);
  EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
  // Another method cannot honour it: refused.
  DSA_METHOD* m = DSA_meth_dup(DSA_builtin_method());
  ASSERT_EQ(DSA_set_method(key.get(), m), 1);
  EXPECT_EQ(tsrl_dsa_sign_int(0, dgst.data(), 32, a, &la, key.get(), DSA_NONCE_DETERMINISTIC,
                              "SHA-256", nullptr, nullptr),
            0);
  EXPECT_EQ(first_reason(), ERR_R_UNSUPPORTED);
  // The same key and method still sign with a random nonce, so the refusal concerns the
  // deterministic request alone.
  EXPECT_EQ(tsrl_dsa_sign_int(0, dgst.data(), 32, a, &la, key.get(), DSA_NONCE_RANDOM, nullptr,
                              nullptr, nullptr),
            1);
  // The key refers to m, so it has to go before the method is freed.
  key.reset();
  DSA_meth_free(m);
}

TEST_F(DsaTest, ParameterAndKeyGeneration) {
  Dsa key(DSA_new());
  // Start values the call has to replace: an h left at 0 would fail the check for at least 2.
  int counter = -2;
  unsigned long h = 0;
  ASSERT_EQ(DSA_generate_parameters_ex(key.get(), 1024, nullptr, 0, &counter, &h, nullptr), 1);
  EXPECT_EQ(BN_num_bits(DSA_get0_q(key.get())), 160);
  EXPECT_NE(key->params.flags & FFC_PARAM_FLAG_VALIDATE_LEGACY, 0u);  // FIPS 186-2
  EXPECT_EQ(counter, key->params.pcounter);
  EXPECT_GE(h, 2u);
  int res = -1;
  EXPECT_EQ(tsrl_dsa_check_params(key.get(), 0, &res), 1) << std::hex << res;
  EXPECT_EQ(tsrl_dsa_check_params(key.get(), 1, &res), 1) << std::hex << res;
  ASSERT_EQ(DSA_generate_key(key.get()), 1);
  EXPECT_LE(BN_num_bits(DSA_get0_priv_key(key.get())), 160);
  EXPECT_EQ(tsrl_dsa_check_pairwise(key.get()), 1);
  EXPECT_EQ(tsrl_dsa_check_priv_key(key.get(), DSA_get0_priv_key(key.get()), &res), 1);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(tsrl_dsa_check_pub_key(key.get(), DSA_get0_pub_key(key.get()), &res), 1);
  // A held private value stays; its public value is recomputed.
  Bn x(BN_dup(DSA_get0_priv_key(key.get())));
  BN_clear_free(key->pub_key);
  key->pub_key = nullptr;
  ASSERT_EQ(DSA_generate_key(key.get()), 1);
  EXPECT_EQ(BN_cmp(x.get(), DSA_get0_priv_key(key.get())), 0);
  EXPECT_EQ(tsrl_dsa_check_pairwise(key.get()), 1);
  const Bytes dgst(20, 3);
  Sig s(DSA_do_sign(dgst.data(), 20, key.get()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 20, s.get(), key.get()), 1);
  // q as long as p fails the pre-check.
  Dsa bad = dsa_key(bn_hex(DSA_get0_p(key.get())), bn_hex(DSA_get0_p(key.get())),
                    bn_hex(DSA_get0_g(key.get())), "");
  EXPECT_EQ(tsrl_dsa_check_params(bad.get(), 1, &res), 0);
  EXPECT_EQ(res, static_cast<int>(FFC_CHECK_INVALID_P_Q_PAIR));
  EXPECT_EQ(first_reason(), DSA_R_BAD_Q_VALUE);
}

// Keys come only from domains that pass validation. Over the RFC 6979 domain every key has
// 1 < x < q and 1 < y < p; with g, q or the (L, N) pair damaged, generation fails by the direct
// call and by the provider, leaves no values in the key, and keeps a private value it held.
TEST_F(DsaTest, KeyGenerationOnlyOverValidDomains) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  const Dsa ref = rfc6979_key();
  const std::string p = bn_hex(DSA_get0_p(ref.get())), q = bn_hex(DSA_get0_q(ref.get())),
                    g = bn_hex(DSA_get0_g(ref.get()));
  // Repeated because each key is drawn at random.
  for (int i = 0; i < 4; ++i) {
    Dsa key = dsa_key(p, q, g, "");
    ASSERT_EQ(DSA_generate_key(key.get()), 1);
    const BIGNUM* x = DSA_get0_priv_key(key.get());
    const BIGNUM* y = DSA_get0_pub_key(key.get());
    // More than one bit means at least 2: 1 has one bit, 2 has two. This is the lower bound 1 < x.
    EXPECT_GT(BN_num_bits(x), 1);
    EXPECT_LT(BN_cmp(x, DSA_get0_q(key.get())), 0);
    EXPECT_GT(BN_num_bits(y), 1);
    EXPECT_LT(BN_cmp(y, DSA_get0_p(key.get())), 0);
  }
  const Bn pminus1(BN_dup(DSA_get0_p(ref.get())));
  ASSERT_EQ(BN_sub_word(pminus1.get(), 1), 1);
  const Bn qplus2(BN_dup(DSA_get0_q(ref.get())));
  ASSERT_EQ(BN_add_word(qplus2.get(), 2), 1);
  // Each row changes one value of a valid domain. p - 1 squares to 1 and so has order 2, and q + 2
  // is not the order of g. The last row's q has 40 hex digits with the top bit set, exactly 160
  // bits, which does not pair with a 2048-bit p.
  const struct {
    const char* name;
    std::string q, g;
  } bad[] = {
      {"g = 0", q, "0"},
      {"g = 1", q, "1"},
      {"g = p - 1", q, bn_hex(pminus1.get())},
      {"g = p", q, p},
      {"g = 2, not of order q", q, "2"},
      {"q + 2", bn_hex(qplus2.get()), g},
      {"q of 160 bits", "F" + std::string(39, '0'), g},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    Dsa key = dsa_key(p, b.q, b.g, "");
    EXPECT_EQ(DSA_generate_key(key.get()), 0);
    EXPECT_EQ(DSA_get0_priv_key(key.get()), nullptr);
    EXPECT_EQ(DSA_get0_pub_key(key.get()), nullptr);
    // This key starts with a private value, which must survive the failure unchanged, with no
    // public value computed beside it.
    Dsa held = dsa_key(p, b.q, b.g, "", "1234567890ABCDEF");
    EXPECT_EQ(DSA_generate_key(held.get()), 0);
    EXPECT_EQ(bn_hex(DSA_get0_priv_key(held.get())), "1234567890ABCDEF");
    EXPECT_EQ(DSA_get0_pub_key(held.get()), nullptr);

    // The provider's generation from a parameter key over the same domain.
    EVP_PKEY* params = EVP_PKEY_new();
    ASSERT_NE(params, nullptr);
    // On success the assignment takes over the DSA key, hence release(); it is then freed along
    // with params.
    ASSERT_EQ(EVP_PKEY_assign(params, EVP_PKEY_DSA, dsa_key(p, b.q, b.g, "").release()), 1);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    ASSERT_NE(c, nullptr);
    EVP_PKEY* out = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(c), 1);
    // Failure may be reported as 0 or as a negative value. Initialisation has succeeded just
    // before, so the domain is judged only when generation runs.
    EXPECT_LE(EVP_PKEY_keygen(c, &out), 0);
    EXPECT_EQ(out, nullptr);
    EVP_PKEY_free(out);
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(params);
    ERR_clear_error();
  }
}

TEST_F(DsaTest, DuplicationAndConversionToDh) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  Dsa key = rfc6979_key();
  // A public value without its domain parameters is not a usable key, so this selection yields
  // nothing.
  EXPECT_EQ(tsrl_dsa_dup(key.get(), FFC_SELECT_PUBLIC_KEY), nullptr);
  Dsa pub(tsrl_dsa_dup(key.get(), 0x06));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(DSA_get0_priv_key(pub.get()), nullptr);
  EXPECT_EQ(BN_cmp(DSA_get0_pub_key(pub.get()), DSA_get0_pub_key(key.get())), 0);
  Dsa all(tsrl_dsa_dup(key.get(), 0x87));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(BN_cmp(DSA_get0_priv_key(all.get()), DSA_get0_priv_key(key.get())), 0);
  Dh dh(DSA_dup_DH(key.get()));
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(BN_cmp(DH_get0_q(dh.get()), DSA_get0_q(key.get())), 0);
  EXPECT_EQ(BN_cmp(DH_get0_priv_key(dh.get()), DSA_get0_priv_key(key.get())), 0);
  // A copy of the domain alone converts as well; the DH key then has p but no public value.
  Dsa params(tsrl_dsa_dup(key.get(), FFC_SELECT_DOMAIN_PARAMETERS));
  Dh pdh(DSA_dup_DH(params.get()));
  ASSERT_NE(pdh, nullptr);
  EXPECT_EQ(DH_get0_pub_key(pdh.get()), nullptr);
  EXPECT_EQ(BN_cmp(DH_get0_p(pdh.get()), DSA_get0_p(key.get())), 0);
  EXPECT_EQ(DSA_dup_DH(nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test::ffc
