// What the key encoders write reads back through the decoder chain as the same key: DER and
// PEM, PKCS#8 plain and encrypted, and the type-specific structures.
#include <cstring>
#include <string>

#include "support/key_encoder_fixture.h"
#include "tessrel/decoder.h"

namespace enctest {
namespace {

using ReadBack = EncoderTest;

// The key the decoder chain makes of the bytes, or null.
EVP_PKEY* decode(TSRL_LIB_CTX* libctx, const Bytes& in, const char* keytype, int selection) {
  EVP_PKEY* pk = nullptr;
  TSRL_DECODER_CTX* dctx =
      TSRL_DECODER_CTX_new_for_pkey(&pk, nullptr, nullptr, keytype, selection, libctx, nullptr);
  if (dctx == nullptr) return nullptr;
  (void)TSRL_DECODER_CTX_set_passphrase(dctx, reinterpret_cast<const unsigned char*>(kPass),
                                        std::strlen(kPass));
  const unsigned char* p = in.data();
  size_t len = in.size();
  if (!TSRL_DECODER_from_data(dctx, &p, &len)) {
    EVP_PKEY_free(pk);
    pk = nullptr;
  }
  TSRL_DECODER_CTX_free(dctx);
  return pk;
}

TEST_F(ReadBack, EveryFormatOfEveryKeyType) {
  struct Key {
    const char* type;
    const char* group;
    unsigned bits;
    bool type_specific_private;  // the key type has its own private-key structure
  };
  const Key keys[] = {
      // SM2 keys, which carry id-ecPublicKey, the decoders do not yet tell from EC keys.
      {"RSA", nullptr, 1024, true},
      {"EC", "P-256", 0, true},
      {"ED25519", nullptr, 0, false},
      {"X448", nullptr, 0, false},
  };
  struct Form {
    const char* output;
    const char* structure;
    int selection;
    const char* cipher;
  };
  const Form forms[] = {
      {"DER", "PrivateKeyInfo", EVP_PKEY_KEYPAIR, nullptr},
      {"PEM", "PrivateKeyInfo", EVP_PKEY_KEYPAIR, nullptr},
      {"DER", "EncryptedPrivateKeyInfo", EVP_PKEY_KEYPAIR, "AES-256-CBC"},
      {"PEM", "EncryptedPrivateKeyInfo", EVP_PKEY_KEYPAIR, "AES-256-CBC"},
      // SubjectPublicKeyInfo has no decoder yet: the peers read ours (interop suite).
      {"DER", "type-specific", EVP_PKEY_KEYPAIR, nullptr},
      {"PEM", "type-specific", EVP_PKEY_KEYPAIR, nullptr},
      {"PEM", "type-specific", EVP_PKEY_KEYPAIR, "AES-128-CBC"},
  };
  for (const Key& k : keys) {
    EVP_PKEY* pk = generate(k.type, k.group, k.bits);
    ASSERT_NE(pk, nullptr);
    for (const Form& f : forms) {
      if (std::strcmp(f.structure, "type-specific") == 0 && !k.type_specific_private) continue;
      SCOPED_TRACE(std::string(k.type) + " " + f.output + " " + f.structure +
                   (f.cipher ? " encrypted" : ""));
      int ok = 0;
      const Bytes out = encode(pk, f.selection, f.output, f.structure, &ok, f.cipher);
      ASSERT_EQ(ok, 1);
      EVP_PKEY* back = decode(ctx_, out, k.type, f.selection);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(EVP_PKEY_eq(pk, back), 1);
      // The private part came back too: it encodes to the same PrivateKeyInfo.
      if (f.selection == EVP_PKEY_KEYPAIR) {
        EXPECT_EQ(encode(back, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo"),
                  encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo"));
      }
      EVP_PKEY_free(back);
    }
  }
}

}  // namespace
}  // namespace enctest
