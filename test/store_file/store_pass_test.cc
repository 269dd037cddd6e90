// Encrypted keys through the object store and the "file" loader: the pass phrase is asked
// through the UI method given to the store, for PKCS#8 files (certtool's when it is installed,
// and the encoders') and PVK files of both strengths; a wrong pass phrase gives an error and no
// record, no UI method the pass-phrase source's error. Key-blob and plain PVK files give key
// records without a pass phrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "support/bio_test_util.h"
#include "support/key_encoder_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/provider.h"
#include "tessrel/store.h"
#include "tessrel/ui.h"
#include "tessrel/x509.h"

namespace filestore {
namespace {

using enctest::Bytes;
using enctest::kPass;

// A prompt method that answers every prompt with one pass phrase and counts the prompts.
struct Answer {
  std::string pass;
  int prompts = 0;
};

int answer_reader(UI* ui, UI_STRING* uis) {
  auto* a = static_cast<Answer*>(UI_get0_user_data(ui));
  const auto type = UI_get_string_type(uis);
  if (type != UIT_PROMPT && type != UIT_VERIFY) return 1;
  ++a->prompts;
  return UI_set_result(ui, uis, a->pass.c_str()) >= 0 ? 1 : 0;
}

class StorePassTest : public enctest::EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    // RC4 and the PVK key derivation live in the legacy provider.
    ASSERT_NE(default_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
    ASSERT_NE(ui_ = UI_create_method("answer"), nullptr);
    ASSERT_EQ(UI_method_set_reader(ui_, answer_reader), 0);
    ASSERT_NE(pk_ = generate("RSA", nullptr, 1024), nullptr);
  }
  void TearDown() override {
    ERR_clear_error();
    UI_destroy_method(ui_);
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(default_);
    EncoderTest::TearDown();
  }

  // Every record of the file: its type, and the key of the first key record (owned by the
  // caller). With answer null no UI method is given.
  std::vector<int> load(const std::string& path, Answer* answer, EVP_PKEY** key = nullptr) {
    TSRL_STORE_CTX* sctx =
        TSRL_STORE_open_ex(path.c_str(), ctx_, nullptr, answer != nullptr ? ui_ : nullptr, answer,
                           nullptr, nullptr, nullptr);
    EXPECT_NE(sctx, nullptr);
    std::vector<int> types;
    for (int i = 0; sctx != nullptr && i < 10 && !TSRL_STORE_eof(sctx); ++i) {
      TSRL_STORE_INFO* info = TSRL_STORE_load(sctx);
      if (info == nullptr) continue;
      types.push_back(TSRL_STORE_INFO_get_type(info));
      if (key != nullptr && *key == nullptr) *key = TSRL_STORE_INFO_get1_PKEY(info);
      TSRL_STORE_INFO_free(info);
    }
    if (sctx != nullptr) {
      EXPECT_EQ(TSRL_STORE_close(sctx), 1);
    }
    return types;
  }

  std::string write(const char* name, const Bytes& b) {
    return dir_.write(name, std::string(b.begin(), b.end()));
  }
  Bytes pvk(int level) {
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_GT(i2b_PVK_bio_ex(out, pk_, level, nullptr, const_cast<char*>(kPass), ctx_, nullptr), 0);
    const std::string s = tsrl::test::bio::pending_text(out);
    BIO_free(out);
    return Bytes(s.begin(), s.end());
  }
  // Whether the queue holds an entry of the given reason (any entry for lib 0); empties it.
  static bool error_has(int lib, int reason) {
    unsigned long e;
    bool found = false;
    while ((e = ERR_get_error()) != 0)
      if (lib == 0 || (ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason)) found = true;
    return found;
  }

  // The encrypted file gives the key with the right pass phrase, asked once; nothing with a
  // wrong one (and the given error, any for lib 0); nothing without a prompt method.
  void check_encrypted(const std::string& path, int wrong_lib, int wrong_reason) {
    Answer right{kPass};
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(load(path, &right, &key), std::vector<int>{TSRL_STORE_INFO_PKEY});
    EXPECT_EQ(right.prompts, 1);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(key, pk_), 1);
    EVP_PKEY_free(key);
    ERR_clear_error();

    Answer wrong{"not the pass phrase"};
    EXPECT_EQ(load(path, &wrong), std::vector<int>{});
    EXPECT_GE(wrong.prompts, 1);
    EXPECT_TRUE(error_has(wrong_lib, wrong_reason));

    EXPECT_EQ(load(path, nullptr), std::vector<int>{});
    EXPECT_TRUE(error_has(ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT));
  }

  tsrl::test::TempDir dir_;
  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  UI_METHOD* ui_ = nullptr;
  EVP_PKEY* pk_ = nullptr;
};

TEST_F(StorePassTest, EncryptedPkcs8AsksThroughThePromptMethod) {
  for (const char* type : {"PEM", "DER"}) {
    SCOPED_TRACE(type);
    int ok = 0;
    const Bytes file =
        encode(pk_, EVP_PKEY_KEYPAIR, type, "EncryptedPrivateKeyInfo", &ok, "AES-256-CBC");
    ASSERT_EQ(ok, 1);
    // A wrong pass phrase fails in the padding check of the cipher or, rarely, in the parse of
    // what it gave: any error will do.
    check_encrypted(write(type, file), 0, 0);
  }
}

// What the right pass phrase decrypts is not a PrivateKeyInfo: the load fails and says that the
// decrypted bytes do not parse ("bad encoding"), not "bad decrypt" as for a wrong pass phrase.
TEST_F(StorePassTest, DecryptedDataThatIsNoPrivateKeyInfoIsABadEncoding) {
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  X509_ALGOR* alg =
      PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, salt, sizeof(salt), nullptr, NID_hmacWithSHA256);
  ASSERT_NE(alg, nullptr);
  // An OCTET STRING, well-formed DER of the wrong kind.
  const unsigned char plain[] = {0x04, 0x03, 0x01, 0x02, 0x03};
  unsigned char* ct = nullptr;
  int ctlen = 0;
  ASSERT_NE(PKCS12_pbe_crypt_ex(alg, kPass, static_cast<int>(std::strlen(kPass)), plain,
                                sizeof(plain), &ct, &ctlen, 1, ctx_, nullptr),
            nullptr);
  unsigned char* alg_der = nullptr;
  const int alg_len = i2d_X509_ALGOR(alg, &alg_der);
  ASSERT_GT(alg_len, 0);
  ASSERT_LT(alg_len + ctlen + 2, 256);
  Bytes der = {0x30, 0x81, static_cast<unsigned char>(alg_len + 2 + ctlen)};
  der.insert(der.end(), alg_der, alg_der + alg_len);
  der.push_back(0x04);
  der.push_back(static_cast<unsigned char>(ctlen));
  der.insert(der.end(), ct, ct + ctlen);
  TSRL_free(alg_der);
  TSRL_free(ct);
  X509_ALGOR_free(alg);

  BIO* pem = BIO_new(BIO_s_mem());
  ASSERT_GT(
      PEM_write_bio(pem, "ENCRYPTED PRIVATE KEY", "", der.data(), static_cast<long>(der.size())),
      0);
  const std::string text = tsrl::test::bio::pending_text(pem);
  BIO_free(pem);
  for (const auto& [name, file] :
       {std::pair{"key.der", der}, std::pair{"key.pem", Bytes(text.begin(), text.end())}}) {
    SCOPED_TRACE(name);
    Answer right{kPass};
    EXPECT_EQ(load(write(name, file), &right), std::vector<int>{});
    EXPECT_EQ(right.prompts, 1);
    std::vector<int> prov_reasons;
    for (unsigned long e; (e = ERR_get_error()) != 0;)
      if (ERR_GET_LIB(e) == ERR_LIB_PROV) prov_reasons.push_back(ERR_GET_REASON(e));
    EXPECT_NE(std::find(prov_reasons.begin(), prov_reasons.end(), PROV_R_BAD_ENCODING),
              prov_reasons.end());
    EXPECT_EQ(std::find(prov_reasons.begin(), prov_reasons.end(), PROV_R_BAD_DECRYPT),
              prov_reasons.end());
  }
}

TEST_F(StorePassTest, CerttoolPkcs8) {
  const std::string certtool = tsrl::test::find_tool("certtool");
  if (certtool.empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  const std::string path = dir_.path() + "/certtool.pem";
  const tsrl::test::ToolResult r =
      tsrl::test::run_tool({certtool, "--generate-privkey", "--key-type=rsa", "--bits=2048",
                            "--pkcs8", "--password", kPass, "--outfile", path});
  ASSERT_EQ(r.status, 0) << r.out;
  Answer right{kPass};
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(load(path, &right, &key), std::vector<int>{TSRL_STORE_INFO_PKEY});
  EXPECT_EQ(right.prompts, 1);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_is_a(key, "RSA"), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EVP_PKEY_free(key);
  Answer wrong{"not the pass phrase"};
  EXPECT_EQ(load(path, &wrong), std::vector<int>{});
  EXPECT_NE(ERR_peek_last_error(), 0u);
}

TEST_F(StorePassTest, EncryptedPvkAsksThroughThePromptMethod) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    check_encrypted(write("key.pvk", pvk(level)), ERR_LIB_PEM, PEM_R_BAD_DECRYPT);
  }
}

TEST_F(StorePassTest, BlobAndPlainPvkFilesGiveKeyRecords) {
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_GT(i2b_PrivateKey_bio(out, pk_), 0);
  std::string s = tsrl::test::bio::pending_text(out);
  const Bytes priv(s.begin(), s.end());
  (void)BIO_reset(out);
  ASSERT_GT(i2b_PublicKey_bio(out, pk_), 0);
  s = tsrl::test::bio::pending_text(out);
  const Bytes pub(s.begin(), s.end());
  BIO_free(out);
  struct Case {
    const char* name;
    Bytes file;
    int type;
  };
  for (const Case& c : {Case{"private.blob", priv, TSRL_STORE_INFO_PKEY},
                        Case{"public.blob", pub, TSRL_STORE_INFO_PUBKEY},
                        Case{"plain.pvk", pvk(0), TSRL_STORE_INFO_PKEY}}) {
    SCOPED_TRACE(c.name);
    Answer none{""};
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(load(write(c.name, c.file), &none, &key), std::vector<int>{c.type});
    EXPECT_EQ(none.prompts, 0);
    if (c.type == TSRL_STORE_INFO_PKEY) {
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(EVP_PKEY_eq(key, pk_), 1);
    }
    EVP_PKEY_free(key);
  }
}

}  // namespace
}  // namespace filestore
