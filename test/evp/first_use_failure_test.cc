// A refused allocation during an opener's first use of an algorithm fails that call only: once
// memory comes back, the same operation and the others work in the same opener.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "host/loader.h"
#include "internal/frame.h"
#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/sanitizer.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"
#include "tessrel/sha.h"
#include "tessrel/ui.h"

namespace {

using tsrl::test::to_hex;

// FIPS 180-2 appendix B.1: SHA-256 of "abc".
bool sha256_digest() {
  unsigned char md[32];
  size_t len = 0;
  if (!EVP_Q_digest(nullptr, "SHA256", nullptr, "abc", 3, md, &len)) return false;
  EXPECT_EQ(to_hex(md, len), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  return true;
}

// GCM test case 2 of McGrew and Viega (2005): a zero key and IV over one zero block.
bool aes128_gcm_encrypt() {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char key[16] = {}, iv[12] = {}, plain[16] = {};
  unsigned char out[16], tag[16];
  int n = 0, m = 0;
  const bool ok = cipher && ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
                  EVP_EncryptUpdate(ctx, out, &n, plain, sizeof plain) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out + n, &m) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, sizeof tag, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return false;
  EXPECT_EQ(n + m, 16);
  EXPECT_EQ(to_hex(out, 16), "0388dace60b6a392f328c2b971b2fe78");
  EXPECT_EQ(to_hex(tag, 16), "ab6e47d42cec13bdf53a67b21257bddf");
  return true;
}

bool random_bytes() {
  unsigned char a[32] = {}, b[32] = {};
  if (RAND_bytes(a, sizeof a) != 1 || RAND_bytes(b, sizeof b) != 1) return false;
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  return true;
}

// RFC 4231 test case 2: HMAC-SHA-256 with the key "Jefe".
bool hmac_sha256() {
  static const char kData[] = "what do ya want for nothing?";
  unsigned char out[32];
  size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, "Jefe", 4,
                 reinterpret_cast<const unsigned char*>(kData), sizeof kData - 1, out, sizeof out,
                 &len))
    return false;
  EXPECT_EQ(to_hex(out, len), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  return true;
}

// RFC 5869 appendix A.1: HKDF-SHA-256, test case 1.
bool hkdf_sha256() {
  const tsrl::test::Bytes ikm(22, 0x0b), salt = tsrl::test::from_hex("000102030405060708090a0b0c"),
                                         info = tsrl::test::from_hex("f0f1f2f3f4f5f6f7f8f9");
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
      TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(ikm.data()), ikm.size()),
      TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt.data()),
                                        salt.size()),
      TSRL_PARAM_construct_octet_string("info", const_cast<unsigned char*>(info.data()),
                                        info.size()),
      TSRL_PARAM_construct_end()};
  unsigned char okm[42];
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, okm, sizeof okm, params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) return false;
  EXPECT_EQ(to_hex(okm, sizeof okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  return true;
}

// NIST SP 800-38A F.2.1: the first block of CBC-AES128, through the cipher found by its name.
bool cipher_by_name() {
  const tsrl::test::Bytes key = tsrl::test::from_hex("2b7e151628aed2a6abf7158809cf4f3c"),
                          iv = tsrl::test::from_hex("000102030405060708090a0b0c0d0e0f"),
                          plain = tsrl::test::from_hex("6bc1bee22e409f96e93d7e117393172a");
  const EVP_CIPHER* cipher = EVP_get_cipherbyname("AES-128-CBC");
  EVP_CIPHER_CTX* ctx = cipher != nullptr ? EVP_CIPHER_CTX_new() : nullptr;
  unsigned char out[16];
  int n = 0;
  const bool ok = ctx != nullptr &&
                  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out, &n, plain.data(), 16) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  EXPECT_EQ(to_hex(out, n), "7649abac8119b246cee98e9b12e9197d");
  return true;
}

// A pass-phrase callback of the PEM kind, asked through a prompt method made from it.
bool pem_callback_prompt() {
  pem_password_cb* cb = [](char* buf, int size, int, void*) {
    return size < 7 ? -1 : (std::memcpy(buf, "secret", 6), 6);
  };
  UI_METHOD* method = UI_UTIL_wrap_read_pem_callback(cb, 0);
  UI* ui = method != nullptr ? UI_new_method(method) : nullptr;
  char answer[32] = {};
  const bool ok = ui != nullptr &&
                  UI_add_input_string(ui, "Pass phrase:", 0, answer, 0, sizeof answer - 1) > 0 &&
                  UI_process(ui) == 0;
  UI_free(ui);
  UI_destroy_method(method);
  if (!ok) return false;
  EXPECT_STREQ(answer, "secret");
  return true;
}

// A configuration that runs a built-in module: the first module run registers them all.
bool configuration_module() {
  static const char kText[] =
      "tessrel_conf = start\n[start]\nalg_section = algs\n[algs]\n"
      "default_properties = provider=default\n";
  CONF* conf = NCONF_new_ex(nullptr, nullptr);
  BIO* in = BIO_new_mem_buf(kText, -1);
  long eline = 0;
  const bool ok = conf != nullptr && in != nullptr && NCONF_load_bio(conf, in, &eline) == 1 &&
                  CONF_modules_load(conf, nullptr, 0) == 1;
  BIO_free(in);
  NCONF_free(conf);
  CONF_modules_finish();
  return ok;
}

// FIPS 180-2 appendix B.1 again, through the one-shot function and its per-task buffer.
bool sha256_one_shot() {
  const unsigned char* md = SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  if (md == nullptr) return false;
  EXPECT_EQ(to_hex(md, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  return true;
}

struct Operation {
  const char* name;
  bool (*run)();
};
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

constexpr Operation kOperations[] = {
    {"SHA-256 digest", sha256_digest},
    {"AES-128-GCM encryption", aes128_gcm_encrypt},
    {"random bytes", random_bytes},
    {"HMAC-SHA-256", hmac_sha256},
    {"HKDF-SHA-256", hkdf_sha256},
    {"cipher by name", cipher_by_name},
    {"PEM callback prompt", pem_callback_prompt},
    {"configuration module", configuration_module},
    {"one-shot SHA-256", sha256_one_shot},
};

constexpr uint64_t kStages = TESSREL_INIT_LOAD_CRYPTO_STRINGS | TESSREL_INIT_ADD_ALL_CIPHERS |
                             TESSREL_INIT_ADD_ALL_DIGESTS | TESSREL_INIT_LOAD_CONFIG;

class FirstUseFailure : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    keep_.emplace();
    guard_.emplace(keep_->data());
  }
  void TearDown() override {
    guard_.reset();
    keep_.reset();
  }

 private:
  // The sweep counts the blocks of the current opener; this one stays untouched.
  std::optional<tsrl::test::Opener> keep_;
  std::optional<tsrl::frame::DataBaseGuard> guard_;
};

TEST_P(FirstUseFailure, LeavesNothingThatBlocksALaterCall) {
  const Operation first = GetParam();
  tsrl::test::SweepOptions o;
  o.refuse = tsrl::test::Refuse::kOnlyNth;
  o.may_recover = true;  // a refused cache entry, say, is no failure of the call
  // The errors go with the fresh opener.
  o.check_errors = tsrl::test::errors_may_be_empty;
  // Under the emulator every seventh allocation: each run starts an opener of its own.
  o.stride = tsrl::test::kRunsUnderEmulator ? 7 : 1;
  o.max_allocations = 10000;
  tsrl::test::alloc_sweep(
      [first] {
        std::optional<tsrl::test::Opener> fresh;
        {
          tsrl::test::SweepPause pause;
          fresh.emplace();
          EXPECT_EQ(fresh->register_task(), 0u);
        }
        bool ok;
        {
          tsrl::frame::DataBaseGuard guard(fresh->data());
          ok = first.run();
          tsrl::test::SweepPause pause;
          ERR_clear_error();
          // A failed initialisation stage, and a failed set-up of the default context, are
          // remembered by design (each runs once per opener) and fail what needs them.
          const bool stages_up = TESSREL_init_crypto(kStages, nullptr) == 1 &&
                                 TSRL_LIB_CTX_get0_global_default() != nullptr;
          ERR_clear_error();
          for (const Operation& then : kOperations) {
            if (!stages_up) break;
            EXPECT_TRUE(then.run()) << then.name << " after a failed " << first.name;
            ERR_clear_error();
          }
        }
        tsrl::test::SweepPause pause;
        fresh->release_task();
        fresh.reset();
        return ok;
      },
      o);
}

INSTANTIATE_TEST_SUITE_P(Operations, FirstUseFailure, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
