// Encrypted PKCS#8 keys: the AlgorithmIdentifier PKCS8_encrypt_ex chooses, round trips through
// PKCS8_decrypt_ex, the errors of a wrong or empty password, and the encoded-value wrappers
// under them. The PrivateKeyInfo is the Ed25519 example of RFC 8410 section 10.3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal/x509.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"
#include "tessrel/provider.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Encrypts one fixed PrivateKeyInfo under PBES2 and PKCS#12 schemes, inspects the resulting
// AlgorithmIdentifier and decrypts it again. Results are compared as hex DER, so a round trip
// counts only if every byte returns, and a failed decryption shows as an empty string. The later
// tests go one layer down, to the calls that encrypt single ASN.1 values and raw buffers under an
// identifier. That identifier carries salt and iteration count, so the same one has to serve both
// directions.
void free_der(void* p) { CRYPTO_free(p, __FILE__, __LINE__); }

// Serves as input and as expected output: SetUp decodes it into p8_, and the round trips must give
// exactly this text again. It is 48 bytes long, 30 2e announcing 46 bytes of content.
constexpr char kRfc8410Ed25519[] =
    "302e020100300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3abe7c28cbf1d4fbe097a88f447558"
    "42";
constexpr char kPass[] = "pass phrase";

// Object NIDs the headers do not name.
constexpr int kNidAes256Cbc = 427;
constexpr int kNidDesEde3Cbc = 44;
constexpr int kNidHmacWithSha512 = 801;
constexpr int kNidSha256 = 672;

class Pkcs8Encrypt : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    default_ = TSRL_PROVIDER_load(nullptr, "default");
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(default_, nullptr);
    ASSERT_NE(legacy_, nullptr);
    plain_ = from_hex(kRfc8410Ed25519);
    // d2i advances the pointer it is given, so plain_ itself stays untouched for the later size
    // check.
    const unsigned char* p = plain_.data();
    p8_ = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain_.size()));
    ASSERT_NE(p8_, nullptr);
  }
  void TearDown() override {
    PKCS8_PRIV_KEY_INFO_free(p8_);
    // SetUp can stop early when a provider does not load, and TearDown still runs, so either
    // pointer may be null.
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  static std::string der_hex(const PKCS8_PRIV_KEY_INFO* p8) {
    unsigned char* out = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
    // A failed encoding yields the empty string, which can never equal the expected hex.
    std::string hex = n > 0 ? to_hex(out, static_cast<size_t>(n)) : "";
    free_der(out);
    return hex;
  }
  // The hex DER of the PrivateKeyInfo decrypted from sig, or "" when decryption fails.
  static std::string decrypt_hex(const X509_SIG* sig, const char* pass, int passlen) {
    PKCS8_PRIV_KEY_INFO* p8 = PKCS8_decrypt_ex(sig, pass, passlen, nullptr, nullptr);
    std::string hex = p8 != nullptr ? der_hex(p8) : "";
    PKCS8_PRIV_KEY_INFO_free(p8);
    return hex;
  }
  static bool last_error_is(int lib, int reason) {
    const unsigned long e = ERR_peek_last_error();
    // The constants passed in may carry bits outside the reason field, as the shared ERR_R_ codes
    // can, so the expected value is masked before the comparison.
    return ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == (reason & ERR_REASON_MASK);
  }

  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  Bytes plain_;
  PKCS8_PRIV_KEY_INFO* p8_ = nullptr;
};

// The PBKDF2 parameters inside a PBES2 identifier.
struct Pbkdf2View {
  // The zeros remain when a layer cannot be decoded, so the caller's comparisons fail without
  // touching a null pointer.
  int kdf = 0;
  int prf = 0;
  long iter = 0;
  int saltlen = 0;
  int cipher = 0;
};

Pbkdf2View pbkdf2_of(const X509_ALGOR* alg) {
  Pbkdf2View v;
  // Two layers are unpacked: the PBES2 parameters, and within them those of the key derivation
  // function. Both are copies, freed below, and the view keeps only plain numbers.
  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(PBE2PARAM_it(), alg->parameter));
  if (pbe2 == nullptr) return v;
  v.kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  v.cipher = OBJ_obj2nid(pbe2->encryption->algorithm);
  auto* kdf = static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), pbe2->keyfunc->parameter));
  if (kdf != nullptr) {
    // A missing PRF means hmacWithSHA1 by the default of the PBKDF2 syntax, so it is reported as
    // that and not as 0.
    v.prf = kdf->prf != nullptr ? OBJ_obj2nid(kdf->prf->algorithm) : NID_hmacWithSHA1;
    v.iter = ASN1_INTEGER_get(kdf->iter);
    // The salt is a choice between types; this reads the octet string form.
    v.saltlen = ASN1_STRING_length(kdf->salt->value.octet_string);
  }
  PBKDF2PARAM_free(kdf);
  PBE2PARAM_free(pbe2);
  return v;
}

TEST_F(Pkcs8Encrypt, ChosenIdentifiersAndRoundTrips) {
  struct Case {
    const char* name;
    // Selects the scheme: -1 is PBES2 with the default PRF, the number of an HMAC is PBES2 with
    // that PRF, and the number of a PKCS#12 scheme is used as it is and brings its own cipher.
    int pbe_nid;
    const EVP_CIPHER* cipher;
    // 0 asks for the default count, expected as 2048 in want_iter.
    int iter;
    // 0 asks for the default length, which depends on the scheme: 16 bytes for PBES2 and 8 for the
    // PKCS#12 schemes.
    int saltlen;
    int outer;       // the identifier's algorithm
    int prf;         // PBES2 only
    int cipher_nid;  // PBES2 only
    long want_iter;
    int want_saltlen;
  };
  const Case cases[] = {
      {"pbes2 default prf", -1, EVP_aes_256_cbc(), 0, 0, NID_pbes2, NID_hmacWithSHA256,
       kNidAes256Cbc, 2048, 16},
      {"pbes2 hmacWithSHA256", 799, EVP_aes_256_cbc(), 1000, 12, NID_pbes2, 799, kNidAes256Cbc,
       1000, 12},
      {"pbes2 hmacWithSHA512 3des", kNidHmacWithSha512, EVP_des_ede3_cbc(), 5, 0, NID_pbes2,
       kNidHmacWithSha512, kNidDesEde3Cbc, 5, 16},
      {"pkcs12 3des", 146, nullptr, 0, 0, 146, 0, 0, 2048, 8},
      {"pkcs12 rc2-40", 149, nullptr, 100, 20, 149, 0, 0, 100, 20},
      {"pkcs12 rc4-128", 144, nullptr, 10, 0, 144, 0, 0, 10, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X509_SIG* sig = PKCS8_encrypt_ex(c.pbe_nid, c.cipher, kPass, -1, nullptr, c.saltlen, c.iter,
                                     p8_, nullptr, nullptr);
    ASSERT_NE(sig, nullptr);
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* oct = nullptr;
    // Both pointers are borrowed from sig and end with it.
    X509_SIG_get0(sig, &alg, &oct);
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), c.outer);
    if (c.outer == NID_pbes2) {
      const Pbkdf2View v = pbkdf2_of(alg);
      EXPECT_EQ(v.kdf, NID_id_pbkdf2);
      EXPECT_EQ(v.prf, c.prf);
      EXPECT_EQ(v.cipher, c.cipher_nid);
      EXPECT_EQ(v.iter, c.want_iter);
      EXPECT_EQ(v.saltlen, c.want_saltlen);
    } else {
      // The PKCS#12 schemes keep salt and count directly in the parameter, without the nested
      // identifiers of PBES2.
      auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), alg->parameter));
      ASSERT_NE(pbe, nullptr);
      EXPECT_EQ(ASN1_INTEGER_get(pbe->iter), c.want_iter);
      EXPECT_EQ(ASN1_STRING_length(pbe->salt), c.want_saltlen);
      PBEPARAM_free(pbe);
    }
    // The ciphertext is a whole number of blocks (RC4: the plaintext's length).
    EXPECT_GE(ASN1_STRING_length(oct), static_cast<int>(plain_.size()));
    // The 48 plaintext bytes become 64 with AES, 56 with the 8-byte block ciphers and stay 48 with
    // RC4; the padding must be gone again here.
    EXPECT_EQ(decrypt_hex(sig, kPass, -1), kRfc8410Ed25519);
    // A measured length and -1 must derive the same key.
    EXPECT_EQ(decrypt_hex(sig, kPass, static_cast<int>(std::strlen(kPass))), kRfc8410Ed25519);
    // The short forms are the same operations.
    PKCS8_PRIV_KEY_INFO* back = PKCS8_decrypt(sig, kPass, -1);
    EXPECT_EQ(der_hex(back), kRfc8410Ed25519);
    PKCS8_PRIV_KEY_INFO_free(back);
    X509_SIG_free(sig);
    ERR_clear_error();
  }
}

TEST_F(Pkcs8Encrypt, GivenSaltIsUsed) {
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With a salt passed in, none may be generated: the identifier has to show these 8 bytes in this
  // order.
  X509_SIG* sig = PKCS8_encrypt(146, nullptr, kPass, -1, salt, sizeof(salt), 7, p8_);
  ASSERT_NE(sig, nullptr);
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig, &alg, nullptr);
  auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), alg->parameter));
  ASSERT_NE(pbe, nullptr);
  EXPECT_EQ(
      to_hex(ASN1_STRING_get0_data(pbe->salt), static_cast<size_t>(ASN1_STRING_length(pbe->salt))),
      "0102030405060708");
  PBEPARAM_free(pbe);
  X509_SIG_free(sig);
}

TEST_F(Pkcs8Encrypt, MissingCipherIsRefused) {
  // Both numbers lead to PBES2, which has no cipher of its own, so the null cipher is an error in
  // either case.
  for (int nid : {-1, NID_hmacWithSHA256}) {
    SCOPED_TRACE(nid);
    ERR_clear_error();
    EXPECT_EQ(PKCS8_encrypt_ex(nid, nullptr, kPass, -1, nullptr, 0, 0, p8_, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(last_error_is(ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER));
  }
  // An unknown scheme fails to build its identifier.
  ERR_clear_error();
  // A digest is neither a PRF nor an encryption scheme. The test asks only that some error is
  // left, not which one.
  EXPECT_EQ(PKCS8_encrypt_ex(kNidSha256, nullptr, kPass, -1, nullptr, 0, 0, p8_, nullptr, nullptr),
            nullptr);
  EXPECT_NE(ERR_peek_last_error(), 0UL);
}

// Fixed salt and IV make the wrong-password outcome deterministic: the last block does not unpad.
TEST_F(Pkcs8Encrypt, WrongAndEmptyPasswordsNameTheFinalBlock) {
  // With a random salt, a wrong key would now and then produce valid padding: a last byte of 01
  // alone turns up about once in 256 tries. The fixed values give the same garbage on every run.
  unsigned char salt[16] = {0x5a};
  unsigned char iv[16] = {0xa5};
  struct Case {
    const char* name;
    X509_ALGOR* alg;
  };
  const Case cases[] = {
      {"pbes2", PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), 10, salt, sizeof(salt), iv, 799)},
      {"pkcs12", PKCS5_pbe_set(146, 10, salt, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.alg, nullptr);
    // The result takes over c.alg, so freeing sig below releases the identifier too.
    X509_SIG* sig = PKCS8_set0_pbe_ex(kPass, -1, p8_, c.alg, nullptr, nullptr);
    ASSERT_NE(sig, nullptr);
    struct Try {
      const char* pass;
      int len;
      const char* text;
    };
    for (const Try& t :
         {Try{"wrong phrase", -1, "maybe wrong password"}, Try{"", 0, "empty password"}}) {
      SCOPED_TRACE(t.text);
      ERR_clear_error();
      EXPECT_EQ(decrypt_hex(sig, t.pass, t.len), "");
      const char* data = nullptr;
      int flags = 0;
      // Library and reason are the same for both attempts; only the text attached to the error
      // separates a wrong password from an empty one.
      const unsigned long e = ERR_peek_last_error_data(&data, &flags);
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PKCS12);
      EXPECT_EQ(ERR_GET_REASON(e), PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
      ASSERT_NE(data, nullptr);
      EXPECT_STREQ(data, t.text);
    }
    X509_SIG_free(sig);
  }
}

TEST_F(Pkcs8Encrypt, EncodedValuesUnderAScheme) {
  // No salt is given, so one is generated here and kept in alg. Encryption and decryption below
  // share it through that identifier.
  X509_ALGOR* alg = PKCS5_pbe_set(146, 10, nullptr, 0);
  ASSERT_NE(alg, nullptr);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("abc"), 3));
  // Either value of the last argument has to give the same results.
  for (int zbuf : {0, 1}) {
    SCOPED_TRACE(zbuf);
    ASN1_OCTET_STRING* enc =
        PKCS12_item_i2d_encrypt(alg, ASN1_OCTET_STRING_it(), kPass, -1, value, zbuf);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(ASN1_STRING_length(enc), 8);  // 04 03 61 62 63 padded to one DES block
    auto* back = static_cast<ASN1_OCTET_STRING*>(
        PKCS12_item_decrypt_d2i(alg, ASN1_OCTET_STRING_it(), kPass, -1, enc, zbuf));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(back, value), 0);
    ASN1_OCTET_STRING_free(back);
    // The right password but the wrong structure: a decode error of the PKCS#12 library.
    ERR_clear_error();
    // Decryption itself succeeds, but the plaintext starts with the octet string tag 04 where a
    // PrivateKeyInfo needs a SEQUENCE.
    EXPECT_EQ(PKCS12_item_decrypt_d2i(alg, PKCS8_PRIV_KEY_INFO_it(), kPass, -1, enc, zbuf),
              nullptr);
    EXPECT_TRUE(last_error_is(ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR));
    ASN1_OCTET_STRING_free(enc);
  }
  ASN1_OCTET_STRING_free(value);
  X509_ALGOR_free(alg);
}

TEST_F(Pkcs8Encrypt, BufferCryptReportsItsOutput) {
  X509_ALGOR* alg = PKCS5_pbe_set(146, 10, nullptr, 0);
  ASSERT_NE(alg, nullptr);
  const unsigned char in[20] = {7};
  unsigned char* data = nullptr;
  int datalen = 0;
  unsigned char* enc =
      PKCS12_pbe_crypt_ex(alg, kPass, -1, in, sizeof(in), &data, &datalen, 1, nullptr, nullptr);
  ASSERT_NE(enc, nullptr);
  // The buffer is handed back twice, as return value and through data, so it is freed only once.
  EXPECT_EQ(data, enc);
  // 20 bytes are padded with 4 more to fill three 8-byte blocks.
  EXPECT_EQ(datalen, 24);
  int plainlen = 0;
  unsigned char* plain = PKCS12_pbe_crypt(alg, kPass, -1, enc, datalen, nullptr, &plainlen, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(to_hex(plain, static_cast<size_t>(plainlen)), to_hex(in, sizeof(in)));
  // A ciphertext that is not a whole number of blocks cannot be decrypted.
  EXPECT_EQ(PKCS12_pbe_crypt(alg, kPass, -1, enc, datalen - 1, nullptr, nullptr, 0), nullptr);
  free_der(plain);
  free_der(enc);
  // No identifier: a null parameter.
  ERR_clear_error();
  // The output pointers may be null as well; the error checked below is about the missing
  // identifier.
  EXPECT_EQ(PKCS12_pbe_crypt(nullptr, kPass, -1, in, sizeof(in), nullptr, nullptr, 1), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER));
  X509_ALGOR_free(alg);
}

}  // namespace
