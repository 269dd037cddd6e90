// Envelope seal and open over RSA recipients, and the older one-shot RSA key encryption: round
// trips with legacy and provider keys, ciphers of every kind of IV and tag, the set-up-only
// calls, and the refusals.
#include "envelope_fixture.h"
#include "support/refusing_provider.h"
#include "tessrel/objects.h"

namespace tsrl::test::envelope {
namespace {

class Envelopes : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    legacy_ = legacy_rsa(2048, 0x5e41);
    provided_ = generated("RSA");
    ASSERT_TRUE(legacy_);
    ASSERT_TRUE(provided_);
  }
  void TearDown() override {
    legacy_.reset();
    provided_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  Pkey legacy_;
  Pkey provided_;
};

struct CipherCase {
  const char* name;
  size_t key_length;
};
constexpr CipherCase kCiphers[] = {
    {"AES-128-CBC", 16}, {"AES-256-CBC", 32}, {"AES-256-GCM", 32}, {"AES-128-CTR", 16}};

// Sealed to a legacy and a provider key at once, each recipient opens the same message; a third
// key's attempt does not give it back.
TEST_F(Envelopes, SealAndOpenForEachRecipient) {
  std::mt19937_64 rng = seeded_rng();
  Pkey stranger = legacy_rsa(2048, 0x5e42);
  ASSERT_TRUE(stranger);
  for (const CipherCase& cc : kCiphers) {
    SCOPED_TRACE(cc.name);
    Cipher cipher(EVP_CIPHER_fetch(nullptr, cc.name, nullptr));
    ASSERT_TRUE(cipher);
    for (size_t len : {size_t{0}, size_t{1}, size_t{16}, size_t{100}}) {
      const Bytes msg = random_data(rng, len);
      auto env = seal(cipher.get(), {legacy_.get(), provided_.get()}, msg);
      ASSERT_TRUE(env) << len;
      ASSERT_EQ(env->keys.size(), 2u);
      for (const Bytes& ek : env->keys) EXPECT_EQ(ek.size(), 256u);
      EXPECT_NE(env->keys[0], env->keys[1]);
      for (EVP_PKEY* k : {legacy_.get(), provided_.get()}) {
        const Bytes& ek = env->keys[k == legacy_.get() ? 0 : 1];
        auto got = open(cipher.get(), ek, env->iv, k, env->data, env->tag);
        ASSERT_TRUE(got) << len;
        EXPECT_EQ(*got, msg) << len;
      }
      // A stranger's key gives another content key (or none); only a message of a block or more
      // cannot come out the same by chance.
      if (len >= 16) {
        auto wrong = open(cipher.get(), env->keys[0], env->iv, stranger.get(), env->data, env->tag);
        EXPECT_FALSE(wrong && *wrong == msg) << len;
      }
      ERR_clear_error();
    }
  }
}

// Two seals of one message draw fresh keys and IVs.
TEST_F(Envelopes, EachSealDrawsItsOwnKeyAndIv) {
  const Bytes msg = bytes_of("the same message twice");
  auto a = seal(EVP_aes_128_cbc(), {provided_.get()}, msg);
  auto b = seal(EVP_aes_128_cbc(), {provided_.get()}, msg);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->iv, b->iv);
  EXPECT_NE(a->data, b->data);
  EXPECT_NE(a->iv, Bytes(16, 0));
}

TEST_F(Envelopes, SetUpOnlyCalls) {
  CipherCtx c(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(c);
  // No recipients: the cipher is set up, nothing drawn or written.
  EXPECT_EQ(EVP_SealInit(c.get(), EVP_aes_256_cbc(), nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(c.get()), 32);
  EXPECT_EQ(EVP_CIPHER_CTX_get0_cipher(c.get()) != nullptr, true);
  // The same context is then sealed to a recipient with the cipher kept (null cipher).
  Bytes ek(256), iv(16);
  unsigned char* ekp = ek.data();
  int ekl = 0;
  EVP_PKEY* to = provided_.get();
  EXPECT_EQ(EVP_SealInit(c.get(), nullptr, &ekp, &ekl, iv.data(), &to, 1), 1);
  EXPECT_EQ(ekl, 256);
  // A null private key: the cipher only.
  CipherCtx d(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_OpenInit(d.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(d.get()), 32);
  // Then the key with the cipher kept.
  EXPECT_EQ(EVP_OpenInit(d.get(), nullptr, ek.data(), 256, iv.data(), provided_.get()), 1);
}

// A recipient whose key cannot encrypt stops the seal; an encrypted key of the wrong length for
// the cipher stops the open.
TEST_F(Envelopes, Refusals) {
  Pkey ec = generated("EC", "P-256");
  ASSERT_TRUE(ec);
  const Bytes msg = bytes_of("x");
  EXPECT_FALSE(seal(EVP_aes_128_cbc(), {provided_.get(), ec.get()}, msg));
  ERR_clear_error();
  // A 16-byte key sealed for AES-128 does not open AES-256 (fixed key length).
  auto env = seal(EVP_aes_128_cbc(), {provided_.get()}, msg);
  ASSERT_TRUE(env);
  CipherCtx c(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_OpenInit(c.get(), EVP_aes_256_cbc(), env->keys[0].data(),
                         static_cast<int>(env->keys[0].size()), env->iv.data(), provided_.get()),
            0);
  ERR_clear_error();
}

// A cipher that cannot take the drawn key stops the seal before any key is encrypted to a
// recipient: the call fails and leaves the encrypted keys and their lengths alone.
TEST_F(Envelopes, CipherThatRefusesTheKeyFailsTheSeal) {
  TSRL_PROVIDER* refusing = load_refusing_provider(nullptr);
  ASSERT_NE(refusing, nullptr);
  auto unload = [](TSRL_PROVIDER* p) { TSRL_PROVIDER_unload(p); };
  std::unique_ptr<TSRL_PROVIDER, decltype(unload)> hold(refusing, unload);
  Cipher cipher(EVP_CIPHER_fetch(nullptr, "REFUSE-CIPHER", kRefusingProps));
  ASSERT_TRUE(cipher);
  for (const bool preset : {false, true}) {
    SCOPED_TRACE(preset ? "cipher set beforehand" : "cipher given to the seal");
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (preset) {
      ASSERT_EQ(EVP_EncryptInit_ex(c.get(), cipher.get(), nullptr, nullptr, nullptr), 1);
    }
    Bytes ek(256, 0xab);
    unsigned char* ekp = ek.data();
    int ekl = -7;
    Bytes iv(16);
    EVP_PKEY* to = provided_.get();
    const int before = refusal_counts().cipher_keyed_inits;
    EXPECT_EQ(EVP_SealInit(c.get(), preset ? nullptr : cipher.get(), &ekp, &ekl, iv.data(), &to, 1),
              0);
    EXPECT_EQ(refusal_counts().cipher_keyed_inits, before + 1);
    EXPECT_EQ(ekl, -7);
    EXPECT_EQ(ek, Bytes(256, 0xab));
  }
  ERR_clear_error();
}

// A legacy cipher that refuses every init, keyed or not.
int refusing_init(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int) { return 0; }
int unused_cipher(EVP_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t) { return 0; }

// A cipher that cannot be set up fails the seal, with or without recipients, and nothing is
// drawn or written for them.
TEST_F(Envelopes, CipherThatCannotBeSetUpFailsTheSeal) {
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_meth_free)> meth(
      EVP_CIPHER_meth_new(NID_undef, 16, 16), EVP_CIPHER_meth_free);
  ASSERT_TRUE(meth);
  ASSERT_EQ(EVP_CIPHER_meth_set_iv_length(meth.get(), 16), 1);
  ASSERT_EQ(EVP_CIPHER_meth_set_flags(meth.get(), EVP_CIPH_CBC_MODE | EVP_CIPH_ALWAYS_CALL_INIT),
            1);
  ASSERT_EQ(EVP_CIPHER_meth_set_init(meth.get(), refusing_init), 1);
  ASSERT_EQ(EVP_CIPHER_meth_set_do_cipher(meth.get(), unused_cipher), 1);
  for (const int n : {0, 1}) {
    SCOPED_TRACE(n);
    CipherCtx c(EVP_CIPHER_CTX_new());
    Bytes ek(256, 0xab);
    unsigned char* ekp = ek.data();
    int ekl = -7;
    Bytes iv(16, 0xcd);
    EVP_PKEY* to = provided_.get();
    EXPECT_EQ(EVP_SealInit(c.get(), meth.get(), n > 0 ? &ekp : nullptr, n > 0 ? &ekl : nullptr,
                           iv.data(), n > 0 ? &to : nullptr, n),
              0);
    EXPECT_EQ(ekl, -7);
    EXPECT_EQ(ek, Bytes(256, 0xab));
    EXPECT_EQ(iv, Bytes(16, 0xcd));
    // The open refuses it alike.
    CipherCtx d(EVP_CIPHER_CTX_new());
    EXPECT_EQ(EVP_OpenInit(d.get(), meth.get(), nullptr, 0, nullptr, nullptr), 0);
  }
  ERR_clear_error();
}

// A variable-length cipher set to a key longer than the seal's 64-byte key buffer is refused
// before anything is drawn or written; one within it seals and opens.
TEST_F(Envelopes, VariableKeyLengthWithinTheKeyBuffer) {
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(nullptr, "legacy");  // RC4
  ASSERT_NE(legacy, nullptr);
  auto unload = [](TSRL_PROVIDER* p) { TSRL_PROVIDER_unload(p); };
  std::unique_ptr<TSRL_PROVIDER, decltype(unload)> hold(legacy, unload);
  for (int keylen : {64, 65, 128}) {
    CipherCtx c(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_rc4(), nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(c.get(), keylen), 1) << keylen;
    Bytes ek(256, 0xab);
    unsigned char* ekp = ek.data();
    int ekl = -7;
    EVP_PKEY* to = provided_.get();
    EXPECT_EQ(EVP_SealInit(c.get(), nullptr, &ekp, &ekl, nullptr, &to, 1), keylen <= 64 ? 1 : 0);
    if (keylen > 64) {
      EXPECT_EQ(ekl, -7);
      EXPECT_EQ(ek, Bytes(256, 0xab));
      continue;
    }
    ASSERT_EQ(ekl, 256);
    Bytes pt(256);
    EXPECT_EQ(EVP_PKEY_decrypt_old(pt.data(), ek.data(), 256, provided_.get()), keylen);
  }
  ERR_clear_error();
}

// The one-shot RSA calls: PKCS#1 v1.5 round trips, RSA keys only, failure of encryption is 0.
TEST_F(Envelopes, OldRsaKeyEncryption) {
  const Bytes key = bytes_of("0123456789abcdef");
  for (EVP_PKEY* k : {legacy_.get(), provided_.get()}) {
    Bytes ct(256), pt(256);
    ASSERT_EQ(EVP_PKEY_encrypt_old(ct.data(), key.data(), static_cast<int>(key.size()), k), 256);
    ASSERT_EQ(EVP_PKEY_decrypt_old(pt.data(), ct.data(), 256, k), 16);
    pt.resize(16);
    EXPECT_EQ(pt, key);
  }
  // Too long for the padding: 0, not the RSA call's -1.
  Bytes big(250, 1), ct(256);
  EXPECT_EQ(EVP_PKEY_encrypt_old(ct.data(), big.data(), 250, provided_.get()), 0);
  ERR_clear_error();

  Pkey ec = generated("EC", "P-256");
  Pkey pss = generated("RSA-PSS");
  ASSERT_TRUE(ec && pss);
  for (EVP_PKEY* k : {ec.get(), pss.get()}) {
    Bytes out(256);
    EXPECT_EQ(EVP_PKEY_encrypt_old(out.data(), key.data(), 16, k), 0);
    EXPECT_EQ(last_reason(), EVP_R_PUBLIC_KEY_NOT_RSA);
    EXPECT_EQ(EVP_PKEY_decrypt_old(out.data(), ct.data(), 256, k), -1);
    EXPECT_EQ(last_reason(), EVP_R_PUBLIC_KEY_NOT_RSA);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test::envelope
