// PEM output of the key encoders, and PKCS#8 EncryptedPrivateKeyInfo under PBES2: the labels,
// the body against the DER encoders' output, the cipher of the context and who asks for a pass
// phrase.
#include <cstring>
#include <string>

#include "support/key_encoder_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/x509.h"

namespace enctest {
namespace {

using tsrl::test::from_hex;

struct Pem {
  std::string name, header;
  Bytes data;
  bool ok = false;
};

Pem read_pem(const Bytes& text) {
  Pem p;
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (mem != nullptr && PEM_read_bio(mem, &name, &header, &data, &len) == 1) {
    p.ok = true;
    p.name = name;
    p.header = header;
    p.data.assign(data, data + len);
  }
  CRYPTO_free(name, __FILE__, __LINE__);
  CRYPTO_free(header, __FILE__, __LINE__);
  CRYPTO_clear_free(data, static_cast<size_t>(len > 0 ? len : 0), __FILE__, __LINE__);
  BIO_free(mem);
  return p;
}

using PemEncoders = EncoderTest;

// Every type-specific and PKCS#8 PEM block: its label, and a body that is the DER encoder's.
TEST_F(PemEncoders, LabelsAndBodies) {
  EVP_PKEY* rsa = generate("RSA", nullptr, 1024);
  EVP_PKEY* pss = generate("RSA-PSS", nullptr, 1024);
  EVP_PKEY* ec = generate("EC", "P-256");
  EVP_PKEY* sm2 = generate("SM2");
  EVP_PKEY* ed = generate("ED25519");
  ASSERT_TRUE(rsa && pss && ec && sm2 && ed);
  struct Case {
    EVP_PKEY* pk;
    int selection;
    const char* structure;
    const char* label;
  };
  const Case cases[] = {
      {rsa, EVP_PKEY_KEYPAIR, "type-specific", "RSA PRIVATE KEY"},
      {rsa, EVP_PKEY_PUBLIC_KEY, "type-specific", "RSA PUBLIC KEY"},
      {rsa, EVP_PKEY_PUBLIC_KEY, "pkcs1", "RSA PUBLIC KEY"},
      {pss, EVP_PKEY_KEYPAIR, "pkcs1", "RSA-PSS PRIVATE KEY"},
      {pss, EVP_PKEY_PUBLIC_KEY, "pkcs1", "RSA-PSS PUBLIC KEY"},
      {ec, EVP_PKEY_KEYPAIR, "type-specific", "EC PRIVATE KEY"},
      {ec, EVP_PKEY_KEY_PARAMETERS, "type-specific", "EC PARAMETERS"},
      {ec, EVP_PKEY_KEYPAIR, "X9.62", "EC PRIVATE KEY"},
      {sm2, EVP_PKEY_KEYPAIR, "type-specific", "SM2 PRIVATE KEY"},
      {sm2, EVP_PKEY_KEY_PARAMETERS, "type-specific", "SM2 PARAMETERS"},
      {rsa, EVP_PKEY_KEYPAIR, "PrivateKeyInfo", "PRIVATE KEY"},
      {pss, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo", "PUBLIC KEY"},
      {ec, EVP_PKEY_KEYPAIR, "PrivateKeyInfo", "PRIVATE KEY"},
      {sm2, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo", "PUBLIC KEY"},
      {ed, EVP_PKEY_KEYPAIR, "PrivateKeyInfo", "PRIVATE KEY"},
      {ed, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo", "PUBLIC KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.structure) + " " + c.label);
    int ok = 0;
    const Pem p = read_pem(encode(c.pk, c.selection, "PEM", c.structure, &ok));
    EXPECT_EQ(ok, 1);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.name, c.label);
    EXPECT_EQ(p.header, "");
    EXPECT_EQ(p.data, encode(c.pk, c.selection, "DER", c.structure, &ok));
  }
}

// PBES2 (RFC 8018 appendix A.4) around the PrivateKeyInfo, which the pass phrase gives back.
TEST_F(PemEncoders, EncryptedPrivateKeyInfoDecryptsToThePlainOne) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  const Bytes plain = encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo");
  ASSERT_FALSE(plain.empty());
  for (const char* structure : {"EncryptedPrivateKeyInfo", "PrivateKeyInfo"}) {
    SCOPED_TRACE(structure);
    int ok = 0;
    const Bytes der = encode(pk, EVP_PKEY_KEYPAIR, "DER", structure, &ok, "AES-256-CBC");
    ASSERT_EQ(ok, 1);
    const auto top = children(der);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(children(top[0].whole)[0].whole, from_hex("06092a864886f70d01050d"));
    const unsigned char* p = der.data();
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    PKCS8_PRIV_KEY_INFO* p8 =
        PKCS8_decrypt_ex(sig, kPass, static_cast<int>(std::strlen(kPass)), ctx_, nullptr);
    X509_SIG_free(sig);
    ASSERT_NE(p8, nullptr);
    unsigned char* back = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &back);
    PKCS8_PRIV_KEY_INFO_free(p8);
    ASSERT_GT(len, 0);
    EXPECT_EQ(Bytes(back, back + len), plain);
    CRYPTO_clear_free(back, static_cast<size_t>(len), __FILE__, __LINE__);
  }
  // The PEM form of the encrypted key, from the PrivateKeyInfo encoder with a cipher set.
  int ok = 0;
  const Pem pem =
      read_pem(encode(pk, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", &ok, "AES-128-CBC"));
  EXPECT_EQ(ok, 1);
  ASSERT_TRUE(pem.ok);
  EXPECT_EQ(pem.name, "ENCRYPTED PRIVATE KEY");
}

// A set cipher encrypts the type-specific private key with the legacy PEM encryption (one pass
// phrase asked); public keys and parameters stay in the clear and ask for none.
TEST_F(PemEncoders, TypeSpecificCipherOnlyForPrivateKeys) {
  EVP_PKEY* rsa = generate("RSA", nullptr, 1024);
  EVP_PKEY* ec = generate("EC", "P-256");
  ASSERT_TRUE(rsa && ec);
  struct Case {
    EVP_PKEY* pk;
    int selection;
    bool encrypted;
  };
  const Case cases[] = {
      {rsa, EVP_PKEY_KEYPAIR, true},
      {rsa, EVP_PKEY_PUBLIC_KEY, false},
      {ec, EVP_PKEY_KEYPAIR, true},
      {ec, EVP_PKEY_KEY_PARAMETERS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    int ok = 0, asks = 0;
    const Pem p =
        read_pem(encode(c.pk, c.selection, "PEM", "type-specific", &ok, "AES-128-CBC", &asks));
    EXPECT_EQ(ok, 1);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(asks, c.encrypted ? 1 : 0);
    EXPECT_EQ(p.header.find("Proc-Type: 4,ENCRYPTED") != std::string::npos, c.encrypted)
        << p.header;
    if (!c.encrypted) {
      EXPECT_EQ(p.data, encode(c.pk, c.selection, "DER", "type-specific", &ok));
    }
  }
}

}  // namespace
}  // namespace enctest
