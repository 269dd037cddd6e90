// "KRB5KDF" through the KDF front end: the RFC 3961 appendix A.3 triple-DES DR and DK values, the
// RFC 3962 appendix B AES keys (DK(PBKDF2 output, "kerberos")), the RFC 3961 appendix A.1 n-fold
// values seen through a decryption of the first block, and every parameter's errors.
#include <gtest/gtest.h>

#include <string>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

class Krb5kdf : public tsrl::test::kdf::KdfTest {
 protected:
  Krb5kdf() : KdfTest("KRB5KDF") {}
  std::string krb5(const char* cipher, const Bytes& key, const Bytes& constant, size_t n) {
    EVP_KDF_CTX_reset(kctx);
    Params p;
    p.str("cipher", cipher).oct("key", key).oct("constant", constant);
    return derive(p, n);
  }
  // The first block of ciphertext decrypted under the key (ECB, no padding).
  std::string decrypt_block(const char* ecb, const Bytes& key, const Bytes& ct, size_t bs) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(ctx_, ecb, nullptr);
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    Bytes out(2 * bs);
    int n = 0;
    const bool ok = c != nullptr && x != nullptr &&
                    EVP_DecryptInit_ex(x, c, nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(x, 0) == 1 &&
                    EVP_DecryptUpdate(x, out.data(), &n, ct.data(), static_cast<int>(bs)) == 1;
    EVP_CIPHER_CTX_free(x);
    EVP_CIPHER_free(c);
    return ok && n == static_cast<int>(bs) ? to_hex(out.data(), bs) : "failed";
  }
};

// RFC 3961 appendix A.3: DR is the 21 random bytes, DK the key made from them.
TEST_F(Krb5kdf, Rfc3961TripleDes) {
  struct Case {
    const char* key;
    const char* usage;
    const char* dr;
    const char* dk;
  };
  const Case cases[] = {
      {"dce06b1f64c857a11c3db57c51899b2cc1791008ce973b92", "0000000155",
       "935079d14490a75c3093c4a6e8c3b049c71e6ee705",
       "925179d04591a79b5d3192c4a7e9c289b049c71f6ee604cd"},
      {"d3f8298ccb166438dcb9b93ee5a7629286a491f838f802fb", "6b65726265726f73",
       "2270db565d2a3d64cfbfdc5305d4f778a6de42d9da",
       "2370da575d2a3da864cebfdc5204d56df779a7df43d9da43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(krb5("DES-EDE3-CBC", from_hex(c.key), from_hex(c.usage), 21), c.dr);
    EXPECT_EQ(krb5("DES-EDE3-CBC", from_hex(c.key), from_hex(c.usage), 24), c.dk);
  }
  // A 16-byte output is neither form.
  EXPECT_EQ(krb5("DES-EDE3-CBC", from_hex(cases[0].key), from_hex(cases[0].usage), 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
}

// RFC 3962 appendix B: the AES key is DK(tkey, "kerberos") with tkey the PBKDF2-HMAC-SHA1 output
// (iteration counts 1, 2 and 1200 of "password" with salt "ATHENA.MIT.EDUraeburn").
TEST_F(Krb5kdf, Rfc3962Aes) {
  struct Case {
    const char* cipher;
    const char* tkey;
    const char* key;
  };
  const Case cases[] = {
      {"AES-128-CBC", "cdedb5281bb2f801565a1122b2563515", "42263c6e89f4fc28b8df68ee09799f15"},
      {"AES-256-CBC", "cdedb5281bb2f801565a1122b25635150ad1f7a04bb9f3a333ecc0e2e1f70837",
       "fe697b52bc0d3ce14432ba036a92e65bbb52280990a2fa27883998d72af30161"},
      {"AES-128-CBC", "01dbee7f4a9e243e988b62c73cda935d", "c651bf29e2300ac27fa469d693bdda13"},
      {"AES-256-CBC", "01dbee7f4a9e243e988b62c73cda935da05378b93244ec8f48a99e61ad799d86",
       "a2e16d16b36069c135d5e9d2e25f896102685618b95914b467c67622225824ff"},
      {"AES-128-CBC", "5c08eb61fdf71e4e4ec3cf6ba1f5512b", "4c01cd46d632d01e6dbe230a01ed642a"},
      {"AES-256-CBC", "5c08eb61fdf71e4e4ec3cf6ba1f5512ba7e52ddbc5e5142f708a31e2e62b1e13",
       "55a6ac740ad17b4846941051e1e8b0a7548d93b0ab30a8bc3ff16280382b8c2a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes tkey = from_hex(c.tkey);
    EXPECT_EQ(krb5(c.cipher, tkey, bytes_of("kerberos"), tkey.size()), c.key);
  }
}

// RFC 3961 appendix A.1: the n-fold is the plaintext of the first output block.
TEST_F(Krb5kdf, NFold) {
  const Bytes aes_key = from_hex("000102030405060708090a0b0c0d0e0f");
  const Bytes kerberos = from_hex(krb5("AES-128-CBC", aes_key, bytes_of("kerberos"), 16));
  EXPECT_EQ(decrypt_block("AES-128-ECB", aes_key, kerberos, 16),
            "6b65726265726f737b9b5b2b93132b93");
  const Bytes des3_key = from_hex("dce06b1f64c857a11c3db57c51899b2cc1791008ce973b92");
  const Bytes digits = from_hex(krb5("DES-EDE3-CBC", des3_key, bytes_of("012345"), 21));
  EXPECT_EQ(decrypt_block("DES-EDE3-ECB", des3_key, digits, 8), "be072631276b1955");
  // A constant of the block's length is used as it stands.
  const Bytes block = from_hex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(
      decrypt_block("AES-128-ECB", aes_key, from_hex(krb5("AES-128-CBC", aes_key, block, 16)), 16),
      to_hex(block));
  // Each block after the first encrypts the one before.
  const Bytes aes256_key(32, 0x5a);
  const Bytes two = from_hex(krb5("AES-256-CBC", aes256_key, bytes_of("kerberos"), 32));
  EXPECT_EQ(decrypt_block("AES-256-ECB", aes256_key, Bytes(two.begin() + 16, two.end()), 16),
            to_hex(two.data(), 16));
}

TEST_F(Krb5kdf, ParameterErrors) {
  const Bytes key(16, 7);
  // Missing inputs, in the order they are checked.
  Params none;
  none.oct("key", key).oct("constant", bytes_of("abc"));
  EXPECT_EQ(derive(none, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_CIPHER);
  EVP_KDF_CTX_reset(kctx);
  Params nokey;
  nokey.str("cipher", "AES-128-CBC").oct("constant", bytes_of("abc"));
  EXPECT_EQ(derive(nokey, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_KEY);
  EVP_KDF_CTX_reset(kctx);
  Params noconst;
  noconst.str("cipher", "AES-128-CBC").oct("key", key);
  EXPECT_EQ(derive(noconst, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_CONSTANT);
  // Output length other than the key's, a constant longer than the block, an unknown cipher.
  EXPECT_EQ(krb5("AES-128-CBC", key, bytes_of("abc"), 32), "failed");
  EXPECT_EQ(last_reason(), PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  EXPECT_EQ(krb5("AES-128-CBC", key, Bytes(17, 1), 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_CONSTANT_LENGTH);
  EXPECT_NE(krb5("AES-128-CBC", key, Bytes(16, 1), 16), "failed");
  EXPECT_EQ(krb5("NO-SUCH-CIPHER", key, bytes_of("abc"), 16), "failed");
  // A key the cipher cannot take.
  EXPECT_EQ(krb5("AES-128-CBC", Bytes(24, 1), bytes_of("abc"), 24), "failed");
  ERR_clear_error();

  // "size": 64 with no cipher, then the cipher's key length.
  EVP_KDF_CTX_reset(kctx);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 64u);
  Params c;
  c.str("cipher", "AES-256-CBC");
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, c.get()), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 32u);
  TSRL_PARAM nothing[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(kctx, nothing), -2);
  std::string keys;
  for (const TSRL_PARAM* s = EVP_KDF_CTX_settable_params(kctx); s->key != nullptr; ++s)
    keys += std::string(s->key) + ",";
  EXPECT_EQ(keys, "properties,cipher,key,constant,");
  keys.clear();
  for (const TSRL_PARAM* s = EVP_KDF_CTX_gettable_params(kctx); s->key != nullptr; ++s)
    keys += std::string(s->key) + ",";
  EXPECT_EQ(keys, "size,");

  // A copy derives alike and on its own.
  Params rest;
  rest.oct("key", Bytes(32, 3)).oct("constant", bytes_of("prf"));
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, rest.get()), 1);
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  EVP_KDF_CTX_reset(kctx);
  unsigned char o[32];
  EXPECT_EQ(EVP_KDF_derive(copy, o, sizeof(o), nullptr), 1);
  EXPECT_EQ(to_hex(o, 32), krb5("AES-256-CBC", Bytes(32, 3), bytes_of("prf"), 32));
  EVP_KDF_CTX_free(copy);
  ERR_clear_error();
}

}  // namespace
