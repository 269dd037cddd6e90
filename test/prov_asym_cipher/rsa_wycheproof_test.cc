// The Wycheproof RSA decryption files (rsa_oaep_*, rsa_pkcs1_*) through the provider's RSA
// cipher, with the files' digests, MGF1 digests and labels set as parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "asym_cipher_fixture.h"
#include "support/json.h"
#include "support/vectors.h"

namespace tsrl::test::asym {
namespace {

// Replays the shared Wycheproof vectors through the provider's RSA decryption and compares the
// outcomes with the files' verdicts. The each method walks files, groups and tests, builds one
// provider key per group and hands every test to the callback of the running test case. The
// callback returns false for a test it does not cover, so the count shows how many were really
// run. Both test cases skip when there is no vector directory and fail when the count stays at
// zero.
class RsaWycheproofCipherTest : public AsymCipherTest {
 protected:
  // Runs every test of every file with the prefix; returns the number the callback took.
  template <typename F>
  int each(const std::string& prefix, F&& run) {
    int count = 0;
    for (const std::string& file : wycheproof_files(prefix)) {
      std::string err;
      auto doc = json::parse_file(file, &err);
      if (!doc) {
        ADD_FAILURE() << file << ": " << err;
        // An unreadable file is recorded as a failure, but the walk goes on so that the other
        // files are still checked. Bad keys below are treated the same way.
        continue;
      }
      for (const json::Value& group : doc->find("testGroups")->array()) {
        RsaPtr r =
            rsa::private_key_der(rsa::pkcs8_private_key(from_hex(group.str("privateKeyPkcs8"))));
        if (!r) {
          ADD_FAILURE() << file << ": key";
          continue;
        }
        PkeyPtr key = rsa_pkey(r.get());
        if (!key) {
          ADD_FAILURE() << file << ": provider key";
          continue;
        }
        for (const json::Value& t : group.find("tests")->array()) {
          const std::string where = std::filesystem::path(file).filename().string() + " #" +
                                    std::to_string(t.integer("tcId"));
          if (run(group, key.get(), t, where)) ++count;
          // Many vectors fail by design, so their errors are dropped here before the next test
          // starts.
          ERR_clear_error();
        }
      }
    }
    return count;
  }
};

TEST_F(RsaWycheproofCipherTest, OaepDecryption) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  const int n = each("rsa_oaep_", [&](const json::Value& group, EVP_PKEY* key, const json::Value& t,
                                      const std::string& where) {
    if (group.str("mgf") != "MGF1") return false;
    const char* md = rsa::fetch_name(group.str("sha"));
    const char* mgf = rsa::fetch_name(group.str("mgfSha"));
    EXPECT_TRUE(md != nullptr && mgf != nullptr) << where;
    // EXPECT_TRUE does not stop the callback, so a null name has to be caught here before it
    // becomes a parameter value.
    if (md == nullptr || mgf == nullptr) return false;
    // The label must outlive params, which points into it.
    const Bytes label = from_hex(t.str("label")), ct = from_hex(t.str("ct"));
    const TSRL_PARAM params[] = {utf8("pad-mode", "oaep"), utf8("digest", md),
                                 utf8("mgf1-digest", mgf), octets("oaep-label", label),
                                 TSRL_PARAM_construct_end()};
    const Outcome o = once(key, false, ct, params);
    // A verdict other than valid or invalid is run and counted, but nothing is asserted about it.
    const std::string result = t.str("result");
    if (result == "valid") {
      EXPECT_EQ(o.result, 1) << where;
      EXPECT_EQ(o.out, from_hex(t.str("msg"))) << where;
    } else if (result == "invalid") {
      EXPECT_NE(o.result, 1) << where;
    }
    return true;
  });
  // Without this, a prefix that matches no file, or a filter that turns down every group, would
  // pass unnoticed.
  EXPECT_GT(n, 0);
}

TEST_F(RsaWycheproofCipherTest, Pkcs1DecryptionBothRejectionModes) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  unsigned off = 0;
  // The array points at off and is reused for every vector, so both stay in the test's scope
  // outside the callback.
  const TSRL_PARAM explicit_rejection[] = {uint_param("implicit-rejection", &off),
                                           TSRL_PARAM_construct_end()};
  const int n = each("rsa_pkcs1_", [&](const json::Value& group, EVP_PKEY* key,
                                       const json::Value& t, const std::string& where) {
    if (group.str("type") != "RsaesPkcs1Decrypt") return false;
    const Bytes ct = from_hex(t.str("ct"));
    const Outcome implicit = once(key, false, ct);
    // The same ciphertext is decrypted in both modes. Valid vectors must agree, while for invalid
    // ones just this mode has to report an error.
    const Outcome strict = once(key, false, ct, explicit_rejection);
    const std::string result = t.str("result");
    if (result == "valid") {
      const Bytes msg = from_hex(t.str("msg"));
      EXPECT_EQ(implicit.result, 1) << where;
      EXPECT_EQ(implicit.out, msg) << where;
      EXPECT_EQ(strict.result, 1) << where;
      EXPECT_EQ(strict.out, msg) << where;
    } else if (result == "invalid") {
      EXPECT_NE(strict.result, 1) << where;
      // A block of the modulus length that is not well formed gets the same substitute each
      // time; only what cannot be a block (wrong length, not below n) is an error.
      if (implicit.result == 1) {
        EXPECT_EQ(once(key, false, ct).out, implicit.out) << where;
      } else {
        // An error despite implicit rejection has to be explained by the ciphertext itself: 127
        // bytes for a 128-byte modulus would do, or a full-length number equal to n or larger.
        const RSA* r = rsa_of(key);
        rsa::BnPtr c(BN_bin2bn(ct.data(), static_cast<int>(ct.size()), nullptr));
        EXPECT_TRUE(ct.size() != static_cast<size_t>(RSA_size(r)) ||
                    BN_cmp(c.get(), RSA_get0_n(r)) >= 0)
            << where;
      }
    }
    return true;
  });
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace tsrl::test::asym
