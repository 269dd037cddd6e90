// Known answers: the Wycheproof RSA files (PKCS#1 v1.5 and OAEP decryption, PKCS#1 v1.5 and PSS
// signatures, three-prime keys) and the crypto++ TestVectors from the PKCS#1 examples.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rsa_support.h"
#include "support/cryptopp_vectors.h"
#include "support/json.h"
#include "support/vectors.h"

namespace tsrl::test::rsa {
namespace {

namespace fs = std::filesystem;

// Lists the files whose name starts with the prefix and ends in _test.json, which is ten
// characters. Directory order is unspecified, so the sort keeps runs and failure output stable.
// Without a vector directory the list is empty.
std::vector<std::string> wycheproof_files(const std::string& prefix) {
  std::vector<std::string> out;
  std::string dir = vectors_dir();
  if (dir.empty()) return out;
  for (const auto& entry : fs::directory_iterator(dir + "/wycheproof")) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 10 &&
        name.substr(name.size() - 10) == "_test.json")
      out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Drives the JSON suites. The member each walks file, group and test, and hands the callback a
// group (key and digests), a test (input and expected result) and a label for messages. The result
// word decides the check: valid must succeed, acceptable is left unjudged, anything else must
// fail.
class RsaWycheproofTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Runs every test of every file with the prefix; returns the number of tests run.
  template <typename F>
  int each(const std::string& prefix, F&& run) {
    int count = 0;
    for (const std::string& file : wycheproof_files(prefix)) {
      std::string err;
      auto doc = json::parse_file(file, &err);
      if (!doc) {
        // An unreadable file fails the test, but the remaining files still run.
        ADD_FAILURE() << file << ": " << err;
        continue;
      }
      for (const json::Value& group : doc->find("testGroups")->array())
        for (const json::Value& t : group.find("tests")->array()) {
          std::string where =
              fs::path(file).filename().string() + " #" + std::to_string(t.integer("tcId"));
          run(group, t, where);
          // Includes tests the callback returned from early, so a count above zero shows that
          // files with tests were found, not that something was checked.
          ++count;
          ERR_clear_error();
        }
    }
    return count;
  }
  static bool expect_valid(const json::Value& t) { return t.str("result") == "valid"; }
  static bool acceptable(const json::Value& t) { return t.str("result") == "acceptable"; }
};

// Chains three steps: hex, PKCS#8 wrapper, RSAPrivateKey. If the wrapper has an unexpected layout
// the bytes come out empty, the parse yields no key and the caller's ASSERT_TRUE reports it.
RsaPtr group_private_key(const json::Value& group) {
  return private_key_der(pkcs8_private_key(from_hex(group.str("privateKeyPkcs8"))));
}

RsaPtr group_public_key(const json::Value& group) {
  Bytes der = from_hex(group.str("publicKeyAsn"));
  const unsigned char* p = der.data();
  return RsaPtr(d2i_RSAPublicKey(nullptr, &p, static_cast<long>(der.size())));
}

TEST_F(RsaWycheproofTest, Pkcs1Decryption) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  int n = each(
      "rsa_pkcs1_", [&](const json::Value& group, const json::Value& t, const std::string& where) {
        if (group.str("type") != "RsaesPkcs1Decrypt") return;
        RsaPtr key = group_private_key(group);
        ASSERT_TRUE(key) << where;
        Bytes ct = from_hex(t.str("ct")), msg = from_hex(t.str("msg"));
        Bytes out(static_cast<size_t>(RSA_size(key.get())));
        // Damaged padding gives -1 in this mode, which the invalid cases rely on. Under plain
        // RSA_PKCS1_PADDING, implicit rejection may return a made-up message instead, so that mode
        // is run on valid ciphertexts alone.
        int explicit_len = RSA_private_decrypt(static_cast<int>(ct.size()), ct.data(), out.data(),
                                               key.get(), RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING);
        if (expect_valid(t)) {
          ASSERT_EQ(explicit_len, static_cast<int>(msg.size())) << where;
          EXPECT_EQ(Bytes(out.begin(), out.begin() + explicit_len), msg) << where;
          int implicit_len = RSA_private_decrypt(static_cast<int>(ct.size()), ct.data(), out.data(),
                                                 key.get(), RSA_PKCS1_PADDING);
          ASSERT_EQ(implicit_len, static_cast<int>(msg.size())) << where;
          EXPECT_EQ(Bytes(out.begin(), out.begin() + implicit_len), msg) << where;
        } else if (!acceptable(t)) {
          EXPECT_EQ(explicit_len, -1) << where;
        }
      });
  EXPECT_GT(n, 0);
}

TEST_F(RsaWycheproofTest, OaepDecryptionTwoAndThreePrimes) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  int checked = 0;
  auto run = [&](const json::Value& group, const json::Value& t, const std::string& where) {
    if (group.str("mgf") != "MGF1") return;
    Md md(fetch_name(group.str("sha"))), mgf(fetch_name(group.str("mgfSha")));
    // fetch_name returns null for an unlisted digest and Md then holds nothing, so a name missing
    // from the kDigests table shows up as a failure here rather than as a skipped test.
    ASSERT_TRUE(md && mgf) << where;
    RsaPtr key = group_private_key(group);
    ASSERT_TRUE(key) << where;
    int num = RSA_size(key.get());
    Bytes ct = from_hex(t.str("ct")), msg = from_hex(t.str("msg")),
          label = from_hex(t.str("label"));
    Bytes em(static_cast<size_t>(num)), out(static_cast<size_t>(num));
    int r = -1;
    // OAEP is done in two steps, a raw private operation and then the padding check, which takes
    // the group's two digests and the label. r stays -1 if the ciphertext has the wrong length or
    // the raw step fails, as the invalid cases expect.
    if (static_cast<int>(ct.size()) == num &&
        RSA_private_decrypt(num, ct.data(), em.data(), key.get(), RSA_NO_PADDING) == num)
      r = RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), num, em.data(), num, num, label.data(),
                                            static_cast<int>(label.size()), md.get(), mgf.get());
    if (expect_valid(t)) {
      ASSERT_EQ(r, static_cast<int>(msg.size())) << where;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + r), msg) << where;
      // Round trip through this encoder.
      ASSERT_EQ(RSA_padding_add_PKCS1_OAEP_mgf1(
                    em.data(), num, msg.data(), static_cast<int>(msg.size()), label.data(),
                    static_cast<int>(label.size()), md.get(), mgf.get()),
                1)
          << where;
      // ct can be overwritten: its size is num, or r would still be -1 and the assertion above
      // would have returned. OAEP draws a new seed, so the new ciphertext is decrypted again
      // rather than compared with the vector's.
      ASSERT_EQ(RSA_public_encrypt(num, em.data(), ct.data(), key.get(), RSA_NO_PADDING), num);
      ASSERT_EQ(RSA_private_decrypt(num, ct.data(), em.data(), key.get(), RSA_NO_PADDING), num);
      EXPECT_EQ(
          RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), num, em.data(), num, num, label.data(),
                                            static_cast<int>(label.size()), md.get(), mgf.get()),
          static_cast<int>(msg.size()))
          << where;
    } else if (!acceptable(t)) {
      EXPECT_EQ(r, -1) << where;
    }
    ++checked;
  };
  // The prefix has to stand at the start of the name, so rsa_oaep_ does not pick up the
  // three-prime files; they need their own call.
  int two = each("rsa_oaep_", run);
  int three = each("rsa_three_primes_oaep_", run);
  EXPECT_GT(two, 0);
  EXPECT_GT(three, 0);
  EXPECT_GT(checked, 0);
}

TEST_F(RsaWycheproofTest, Pkcs1Signatures) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  int n = each("rsa_signature_",
               [&](const json::Value& group, const json::Value& t, const std::string& where) {
                 Md md(fetch_name(group.str("sha")));
                 int nid = digest_nid(group.str("sha"));
                 ASSERT_TRUE(md && nid != 0) << where << " " << group.str("sha");
                 RsaPtr key = group_public_key(group);
                 ASSERT_TRUE(key) << where;
                 Bytes digest = md.digest(from_hex(t.str("msg"))), sig = from_hex(t.str("sig"));
                 // RSA_verify takes the hash, not the message, and tests the signature length
                 // itself, so signatures of odd sizes go straight in and must give 0.
                 int ok = RSA_verify(nid, digest.data(), static_cast<unsigned>(digest.size()),
                                     sig.data(), static_cast<unsigned>(sig.size()), key.get());
                 if (!acceptable(t)) {
                   EXPECT_EQ(ok, expect_valid(t) ? 1 : 0) << where;
                 }
               });
  EXPECT_GT(n, 0);
}

TEST_F(RsaWycheproofTest, PssSignatures) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  int n = each(
      "rsa_pss_", [&](const json::Value& group, const json::Value& t, const std::string& where) {
        // The prefix also matches the parameter files that the decode suite reads through
        // publicKeyDer; groups without a publicKeyAsn are left out here.
        if (group.str("mgf") != "MGF1" || group.find("publicKeyAsn") == nullptr) return;
        Md md(fetch_name(group.str("sha"))), mgf(fetch_name(group.str("mgfSha")));
        ASSERT_TRUE(md && mgf) << where;
        RsaPtr key = group_public_key(group);
        ASSERT_TRUE(key) << where;
        int num = RSA_size(key.get());
        int slen = static_cast<int>(group.integer("sLen"));
        Bytes digest = md.digest(from_hex(t.str("msg"))), sig = from_hex(t.str("sig"));
        Bytes em(static_cast<size_t>(num));
        int ok = 0;
        // The length is compared first because the raw operation is told to read num bytes.
        // Verification means recovering the block with the public key and then checking its PSS
        // padding; ok stays 0 when the first step does not succeed.
        if (static_cast<int>(sig.size()) == num &&
            RSA_public_decrypt(num, sig.data(), em.data(), key.get(), RSA_NO_PADDING) == num)
          ok = RSA_verify_PKCS1_PSS_mgf1(key.get(), digest.data(), md.get(), mgf.get(), em.data(),
                                         slen);
        if (!acceptable(t)) {
          EXPECT_EQ(ok, expect_valid(t) ? 1 : 0) << where;
        }
      });
  EXPECT_GT(n, 0);
}

class RsaCryptoppTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Maps the record's field names onto the parts of a two-prime key. The last one is the inverse
  // of the second prime modulo the first, so Prime1 and Prime2 cannot be swapped on their own.
  static RsaPtr component_key(const cryptopp::Record& r) {
    return key_from_components(
        r.bytes("Modulus"), r.bytes("PublicExponent"), r.bytes("PrivateExponent"),
        r.bytes("Prime1"), r.bytes("Prime2"), r.bytes("ModPrime1PrivateExponent"),
        r.bytes("ModPrime2PrivateExponent"), r.bytes("MultiplicativeInverseOfPrime2ModPrime1"));
  }
};

TEST_F(RsaCryptoppTest, OaepDecryptMatch) {
  bool ok = false;
  auto records = cryptopp::load("rsa_oaep.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "rsa_oaep.txt");
  int decrypted = 0;
  for (const auto& r : records) {
    RsaPtr key = component_key(r);
    ASSERT_TRUE(key) << r.where();
    // Such a record merely carries a key. RSA_check_key tests that its parts fit together, and the
    // record does not count as a decryption.
    if (r.text("Test") == "KeyPairValidAndConsistent") {
      EXPECT_EQ(RSA_check_key(key.get()), 1) << r.where();
      continue;
    }
    ASSERT_EQ(r.text("Test"), "DecryptMatch") << r.where();
    Bytes ct = r.bytes("Ciphertext"), pt = r.bytes("Plaintext");
    Bytes out(static_cast<size_t>(RSA_size(key.get())));
    // This padding mode implies SHA-1 for hash and mask and an empty label; out has the modulus
    // size, more than a message can need.
    int len = RSA_private_decrypt(static_cast<int>(ct.size()), ct.data(), out.data(), key.get(),
                                  RSA_PKCS1_OAEP_PADDING);
    ASSERT_EQ(len, static_cast<int>(pt.size())) << r.where();
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), pt) << r.where();
    ++decrypted;
  }
  EXPECT_GT(decrypted, 0);
}

TEST_F(RsaCryptoppTest, PssVerify) {
  bool ok = false;
  auto records = cryptopp::load("rsa_pss.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "rsa_pss.txt");
  Md sha1("SHA1");
  int verified = 0;
  for (const auto& r : records) {
    RsaPtr key = component_key(r);
    ASSERT_TRUE(key) << r.where();
    if (r.text("Test") == "KeyPairValidAndConsistent") {
      EXPECT_EQ(RSA_check_key(key.get()), 1) << r.where();
      continue;
    }
    int num = RSA_size(key.get());
    Bytes sig = r.bytes("Signature"), em(static_cast<size_t>(num));
    Bytes digest = sha1.digest(r.bytes("Message"));
    ASSERT_EQ(RSA_public_decrypt(num, sig.data(), em.data(), key.get(), RSA_NO_PADDING), num);
    // The record's salt serves just for its length; the verifier recovers the salt itself from the
    // block.
    int slen = static_cast<int>(r.bytes("Salt").size());
    EXPECT_EQ(RSA_verify_PKCS1_PSS(key.get(), digest.data(), sha1.get(), em.data(), slen), 1)
        << r.where();
    EXPECT_EQ(
        RSA_verify_PKCS1_PSS(key.get(), digest.data(), sha1.get(), em.data(), RSA_PSS_SALTLEN_AUTO),
        1)
        << r.where();
    // A fresh signature with that salt length verifies too.
    Bytes block(static_cast<size_t>(num)), fresh(static_cast<size_t>(num));
    // Signing by hand mirrors the verification: pad with a new random salt, apply the raw private
    // operation, undo it with the public one. em is overwritten on the way, so the last check
    // concerns the fresh signature.
    ASSERT_EQ(RSA_padding_add_PKCS1_PSS(key.get(), block.data(), digest.data(), sha1.get(), slen),
              1);
    ASSERT_EQ(RSA_private_encrypt(num, block.data(), fresh.data(), key.get(), RSA_NO_PADDING), num);
    ASSERT_EQ(RSA_public_decrypt(num, fresh.data(), em.data(), key.get(), RSA_NO_PADDING), num);
    EXPECT_EQ(RSA_verify_PKCS1_PSS(key.get(), digest.data(), sha1.get(), em.data(), slen), 1);
    ++verified;
  }
  EXPECT_GT(verified, 0);
}

TEST_F(RsaCryptoppTest, Pkcs1SignaturesAreReproduced) {
  bool ok = false;
  auto records = cryptopp::load("rsa_pkcs1_1_5.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "rsa_pkcs1_1_5.txt");
  int signed_count = 0;
  for (const auto& r : records) {
    // The DER key of the first section is written with a comment on every continued line,
    // which the shared reader ends the field at; the component keys are read whole.
    if (!r.has("Signature") || r.has("PrivateKey")) continue;
    RsaPtr key = component_key(r);
    ASSERT_TRUE(key) << r.where();
    Md md("SHA1");
    Bytes digest = md.digest(r.bytes("Message")), sig = r.bytes("Signature");
    Bytes out(static_cast<size_t>(RSA_size(key.get())));
    unsigned int siglen = 0;
    constexpr int nid = 64;
    // Negative records are verified and must give 0; there is no right signature to reproduce, so
    // signing is skipped.
    if (r.text("Test") == "NotVerify") {
      EXPECT_EQ(RSA_verify(nid, digest.data(), static_cast<unsigned>(digest.size()), sig.data(),
                           static_cast<unsigned>(sig.size()), key.get()),
                0)
          << r.where();
      continue;
    }
    ASSERT_EQ(RSA_sign(nid, digest.data(), static_cast<unsigned>(digest.size()), out.data(),
                       &siglen, key.get()),
              1)
        << r.where();
    // PKCS#1 v1.5 signing uses no salt, so the same key and digest give the same bytes and the
    // output can be compared with the recorded signature.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + siglen), sig) << r.where();
    EXPECT_EQ(RSA_verify(nid, digest.data(), static_cast<unsigned>(digest.size()), sig.data(),
                         static_cast<unsigned>(sig.size()), key.get()),
              1)
        << r.where();
    ++signed_count;
  }
  // Negative and passed-over records do not count, so at least one signature has been compared.
  EXPECT_GT(signed_count, 0);
}

}  // namespace
}  // namespace tsrl::test::rsa
