// Private keys through streams against GnuTLS's certtool: the keys it makes (RSA, ECDSA,
// Ed25519) are read, written and read back equal, in their own form and as PrivateKeyInfo, and
// certtool reads what we write as the same key; streams cut short give no key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_fixture.h"
#include "support/bio_test_util.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// The lines after "Public Key ID:" in certtool's key information: the key's SHA-1 and SHA-256.
std::string key_id(const std::string& info) {
  const size_t at = info.find("Public Key ID:");
  if (at == std::string::npos) return {};
  const size_t end = info.find("\n\n", at);
  return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// With the socket interface: the HTTP loader connects to a local peer.
struct KeyCase {
  const char* name;
  std::vector<std::string> gen;
  const char* type;
};

const KeyCase kKeys[] = {
    {"rsa", {"--key-type", "rsa", "--bits", "2048"}, "RSA"},
    {"ecdsa", {"--key-type", "ecdsa", "--curve", "secp256r1"}, "EC"},
    {"ed25519", {"--key-type", "ed25519"}, "ED25519"},
};

TEST_F(StreamForms, PeerKeysReadWrittenAndReadBack) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> gen = {"--generate-privkey", "--outder", "--outfile",
                                    dir_.path() + "/" + c.name + ".der"};
    gen.insert(gen.end(), c.gen.begin(), c.gen.end());
    ASSERT_EQ(certtool(gen).status, 0);
    const std::string der = read_file(dir_.path() + "/" + c.name + ".der");
    ASSERT_FALSE(der.empty());
    const std::string want_id = key_id(key_info(der));
    ASSERT_FALSE(want_id.empty());

    BioPtr in = mem_of(der);
    PkeyPtr key(d2i_PrivateKey_bio(in.get(), nullptr));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), c.type));
    in = mem_of(der);
    PkeyPtr key_ex(d2i_PrivateKey_ex_bio(in.get(), nullptr, nullptr, ""));
    ASSERT_NE(key_ex, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), key_ex.get()), 1);

    // Our own form: read back equal, and the same key to certtool.
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(i2d_PrivateKey_bio(out.get(), key.get()), 1);
    const std::string ours = bio::drain(out.get());
    in = mem_of(ours);
    PkeyPtr back(d2i_PrivateKey_bio(in.get(), nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(back.get(), key.get()), 1);
    EXPECT_EQ(key_id(key_info(ours)), want_id);

    // PrivateKeyInfo: certtool reads it as the same key; our reader gives the same key.
    out.reset(BIO_new(BIO_s_mem()));
    ASSERT_EQ(i2d_PKCS8PrivateKeyInfo_bio(out.get(), key.get()), 1);
    const std::string p8 = bio::drain(out.get());
    EXPECT_EQ(key_id(key_info(p8)), want_id);
    in = mem_of(p8);
    PKCS8_PRIV_KEY_INFO* inf = d2i_PKCS8_PRIV_KEY_INFO_bio(in.get(), nullptr);
    ASSERT_NE(inf, nullptr);
    PkeyPtr from_p8(EVP_PKCS82PKEY(inf));
    PKCS8_PRIV_KEY_INFO_free(inf);
    ASSERT_NE(from_p8, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(from_p8.get(), key.get()), 1);
    // The type-guessing reader takes PrivateKeyInfo too.
    in = mem_of(p8);
    PkeyPtr guessed(d2i_PrivateKey_bio(in.get(), nullptr));
    ASSERT_NE(guessed, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(guessed.get(), key.get()), 1);

    // A stream cut short anywhere is no key.
    for (size_t n = 0; n < der.size(); ++n) {
      in = mem_of(der.substr(0, n));
      PkeyPtr cut(d2i_PrivateKey_bio(in.get(), nullptr));
      EXPECT_EQ(cut, nullptr) << n;
    }
    ERR_clear_error();
  }
}

TEST_F(StreamForms, WritersFailWithoutAKey) {
  BioPtr out(BIO_new(BIO_s_mem()));
  EVP_PKEY* empty = EVP_PKEY_new();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(i2d_PrivateKey_bio(out.get(), empty), 0);
  EXPECT_EQ(i2d_PKCS8PrivateKeyInfo_bio(out.get(), empty), 0);
  EXPECT_EQ(BIO_ctrl_pending(out.get()), 0u);
  EVP_PKEY_free(empty);
  BioPtr in = mem_of("\x30\x03\x02\x01");
  EXPECT_EQ(d2i_PrivateKey_ex_bio(in.get(), nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test
