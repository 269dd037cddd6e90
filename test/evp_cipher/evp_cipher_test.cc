// The cipher front end over the default provider's AES ciphers: fetching and the record's
// constants, SP 800-38A, the GCM paper and SP 800-38C through EVP_CipherInit_ex2, updates and
// finals split at every buffering case, both AES families, padding, controls and parameters,
// copies and resets.
#include <algorithm>
#include <cstring>

#include "evp_support.h"
#include "prov_cipher/aead_vectors.h"
#include "prov_cipher/sp800_38a.h"
#include "tessrel/params.h"

namespace {

using namespace tsrl::test::evp;
using tsrl::test::aes::AesFamily;
using tsrl::test::cipher::kCcm;
using tsrl::test::cipher::kCounter;
using tsrl::test::cipher::kGcm;
using tsrl::test::cipher::kIv;
using tsrl::test::cipher::kNistKey;
using tsrl::test::cipher::kPlain;
using tsrl::test::cipher::kSp80038a;
using tsrl::test::cipher::Sp80038a;

class EvpCipher : public AesFamily {};
TSRL_AES_FAMILIES(EvpCipher);

std::string evp_name(const char* mode, size_t keylen) {
  std::string m = mode;
  if (m == "CFB") m = "CFB";
  return "AES-" + std::to_string(keylen * 8) + "-" + m;
}

TEST_P(EvpCipher, FetchNamesAndTheRecordsConstants) {
  struct Row {
    const char* name;
    int block, key, iv, mode;
    unsigned long flags;
  };
  const Row kRows[] = {
      {"AES-128-CBC", 16, 16, 16, EVP_CIPH_CBC_MODE, 0},
      {"aes128", 16, 16, 16, EVP_CIPH_CBC_MODE, 0},
      {"2.16.840.1.101.3.4.1.42", 16, 32, 16, EVP_CIPH_CBC_MODE, 0},
      {"AES-256-ECB", 16, 32, 0, EVP_CIPH_ECB_MODE, 0},
      {"AES-192-CFB1", 1, 24, 16, EVP_CIPH_CFB_MODE, 0},
      {"AES-128-CFB8", 1, 16, 16, EVP_CIPH_CFB_MODE, 0},
      {"AES-128-OFB", 1, 16, 16, EVP_CIPH_OFB_MODE, 0},
      {"AES-256-CTR", 1, 32, 16, EVP_CIPH_CTR_MODE, 0},
      {"AES-128-CBC-CTS", 16, 16, 16, EVP_CIPH_CBC_MODE, EVP_CIPH_FLAG_CTS},
      {"id-aes256-GCM", 1, 32, 12, EVP_CIPH_GCM_MODE,
       EVP_CIPH_FLAG_AEAD_CIPHER | EVP_CIPH_CUSTOM_IV},
      {"AES-128-CCM", 1, 16, 12, EVP_CIPH_CCM_MODE, EVP_CIPH_FLAG_AEAD_CIPHER | EVP_CIPH_CUSTOM_IV},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    Cipher c = fetch(r.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_block_size(c.get()), r.block);
    EXPECT_EQ(EVP_CIPHER_get_key_length(c.get()), r.key);
    EXPECT_EQ(EVP_CIPHER_get_iv_length(c.get()), r.iv);
    EXPECT_EQ(EVP_CIPHER_get_mode(c.get()), r.mode);
    // Every provider cipher has the one-shot operation.
    EXPECT_EQ(EVP_CIPHER_get_flags(c.get()) & ~EVP_CIPH_MODE,
              r.flags | EVP_CIPH_FLAG_CUSTOM_CIPHER);
    EXPECT_EQ(EVP_CIPHER_is_a(c.get(), r.name), 1);
    EXPECT_NE(EVP_CIPHER_get0_provider(c.get()), nullptr);
  }
  Cipher a = fetch("AES-128-CBC");
  EXPECT_STREQ(EVP_CIPHER_get0_name(a.get()), "AES-128-CBC");
  EXPECT_EQ(EVP_CIPHER_is_a(a.get(), "AES128"), 1);
  EXPECT_EQ(EVP_CIPHER_is_a(a.get(), "AES-256-CBC"), 0);
  // The stitched CBC-HMAC ciphers are never offered, and unknown names are not found.
  EXPECT_EQ(fetch("AES-128-CBC-HMAC-SHA1"), nullptr);
  EXPECT_EQ(fetch("AES-128-NOPE"), nullptr);
  ERR_clear_error();
  // The walk meets every AES cipher.
  int count = 0;
  EVP_CIPHER_do_all_provided(
      nullptr, [](EVP_CIPHER*, void* arg) { ++*static_cast<int*>(arg); }, &count);
  EXPECT_GE(count, 30);
}

TEST_P(EvpCipher, Sp80038aAtEverySplit) {
  for (const auto& v : kSp80038a) {
    const std::string mode = v.mode;
    if (mode == "CFB1") continue;
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key), iv = hex(mode == "CTR" ? kCounter : kIv);
    const Bytes expect = hex(v.ciphertext), full = hex(kPlain);
    const Bytes plain(full.begin(), full.begin() + expect.size());
    Cipher c = fetch(evp_name(v.mode, key.size()));
    ASSERT_NE(c, nullptr);
    for (const auto& cuts : split_patterns(plain.size())) {
      for (int enc : {1, 0}) {
        Ctx ctx = new_ctx();
        ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), c.get(), key.data(), iv.data(), enc, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
        Bytes out;
        ASSERT_TRUE(run(ctx.get(), enc ? plain : expect, out, cuts));
        EXPECT_EQ(to_hex(out), to_hex(enc ? expect : plain)) << enc << " " << cuts.size();
      }
    }
  }
}

TEST_P(EvpCipher, Cfb1WithLengthsInBits) {
  for (const auto& v : kSp80038a) {
    if (std::string(v.mode) != "CFB1") continue;
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key), iv = hex(kIv), plain = hex(kPlain), expect = hex(v.ciphertext);
    Cipher c = fetch(evp_name("CFB1", key.size()));
    Ctx ctx = new_ctx();
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx.get(), c.get(), key.data(), iv.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPH_FLAG_LENGTH_BITS);
    // Room for 16 bytes: a provider that never heard of the flag would write them all, and
    // its first two bytes are the same.
    unsigned char out[16] = {};
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, plain.data(), 16), 1);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(to_hex(out, sizeof(out)), to_hex(expect) + std::string(28, '0'));
    // Bytes again once the flag is cleared: the provider must hear of it, or it would take the
    // 2 as two bits and leave the rest of a cleared output alone.
    EVP_CIPHER_CTX_clear_flags(ctx.get(), EVP_CIPH_FLAG_LENGTH_BITS);
    EXPECT_EQ(EVP_CIPHER_CTX_test_flags(ctx.get(), EVP_CIPH_FLAG_LENGTH_BITS), 0);
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), iv.data(), nullptr), 1);
    std::memset(out, 0, sizeof(out));
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, plain.data(), 2), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(to_hex(out, 2), to_hex(expect));
  }
}

TEST_P(EvpCipher, PaddingAndItsFailures) {
  const Bytes key(16, 0x42), iv(16, 0x24);
  Cipher c = fetch("AES-128-CBC");
  // Nothing in, padding on: one block of sixteen 16s.
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), c.get(), nullptr, key.data(), iv.data()), 1);
  Bytes ct;
  ASSERT_TRUE(run(e.get(), {}, ct));
  ASSERT_EQ(ct.size(), 16u);
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), c.get(), nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_padding(d.get(), 0), 1);
  Bytes raw;
  ASSERT_TRUE(run(d.get(), ct, raw));
  EXPECT_EQ(raw, Bytes(16, 16));
  // One block decrypts to nothing at update; final gives it back unpadded.
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), nullptr, nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_padding(d.get(), 1), 1);
  unsigned char out[48];
  int n = 7;
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, ct.data(), 16), 1);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 1);
  EXPECT_EQ(n, 0);
  // "bad decrypt": a last block that is not PKCS#7.
  Bytes bad(16, 3);
  bad[15] = 17;
  Ctx e2 = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(e2.get(), c.get(), nullptr, key.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(e2.get(), 0);
  Bytes badct;
  ASSERT_TRUE(run(e2.get(), bad, badct));
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), nullptr, nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, badct.data(), 16), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 0);
  EXPECT_EQ(last_reason(), 100);  // bad decrypt (provider reason)
  // "wrong final block length": a partial block left.
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), nullptr, nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, badct.data(), 5), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 0);
  EXPECT_EQ(last_reason(), 107);  // wrong final block length (provider reason)
  // The wrong direction.
  EXPECT_EQ(EVP_EncryptUpdate(d.get(), out, &n, badct.data(), 5), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
  EXPECT_EQ(EVP_DecryptFinal_ex(e.get(), out, &n), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
  EXPECT_EQ(EVP_EncryptUpdate(e.get(), out, nullptr, badct.data(), 5), 0);
  ERR_clear_error();
}

// Padding switched off before the first init is kept in the flags and given to the provider
// context when it is made.
TEST_P(EvpCipher, SetPaddingBeforeInitIsApplied) {
  const Bytes key(16, 1), iv(16, 2), data(20, 3);
  Cipher c = fetch("AES-128-CBC");
  Ctx e = new_ctx();
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(e.get(), 0), 0) << "no cipher yet to tell";
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  unsigned char out[64];
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), out, &n, data.data(), 20), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(e.get(), out + n, &n), 0) << "no padding: 4 bytes left over";
  ERR_clear_error();
}

// SP 800-38A's first CBC row.
const Sp80038a* cbc_row() {
  const auto* found = std::find_if(std::begin(kSp80038a), std::end(kSp80038a),
                                   [](const auto& r) { return std::string(r.mode) == "CBC"; });
  return found == std::end(kSp80038a) ? nullptr : found;
}

// A context without padding re-initialised for each message with its IV alone stays without
// padding (SP 800-38A F.2.1, the first block, on every message), also after the caller set
// "padding" through the parameters: the next init restores the context's own setting.
TEST_P(EvpCipher, NoPaddingHoldsAcrossReinitsForEachMessage) {
  const Sp80038a* found = cbc_row();
  ASSERT_NE(found, nullptr);
  const Sp80038a& v = *found;
  const Bytes key = hex(v.key), iv = hex(kIv), plain = hex(kPlain), expect = hex(v.ciphertext);
  Cipher c = fetch(evp_name("CBC", key.size()));
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_padding(e.get(), 0), 1);
  for (int message = 0; message < 4; ++message) {
    SCOPED_TRACE(message);
    if (message == 2) {
      unsigned int pad = 1;
      TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("padding", &pad), TSRL_PARAM_construct_end()};
      ASSERT_EQ(EVP_CIPHER_CTX_set_params(e.get(), p), 1);
    }
    ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), nullptr, nullptr, iv.data(), nullptr), 1);
    unsigned char out[48];
    int n = 0, fin = -1;
    ASSERT_EQ(EVP_EncryptUpdate(e.get(), out, &n, plain.data(), 16), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(e.get(), out + n, &fin), 1);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(fin, 0) << "a padding block was added";
    EXPECT_EQ(to_hex(out, 16), to_hex(expect).substr(0, 32));
  }
}

// The same for decryption (SP 800-38A F.2.2): a decryption context without padding opens each
// one-block message and its final returns nothing, also where the re-init leaves the direction
// to the context (-1) and after "padding" was set through the parameters.
TEST_P(EvpCipher, NoPaddingHoldsAcrossIvOnlyReinitsForDecryption) {
  const Sp80038a* found = cbc_row();
  ASSERT_NE(found, nullptr);
  const Sp80038a& v = *found;
  const Bytes key = hex(v.key), iv = hex(kIv), plain = hex(kPlain), expect = hex(v.ciphertext);
  Cipher c = fetch(evp_name("CBC", key.size()));
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_padding(d.get(), 0), 1);
  for (int message = 0; message < 4; ++message) {
    SCOPED_TRACE(message);
    if (message >= 2) {
      unsigned int pad = 1;
      TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("padding", &pad), TSRL_PARAM_construct_end()};
      ASSERT_EQ(EVP_CIPHER_CTX_set_params(d.get(), p), 1);
    }
    if (message % 2 == 0)
      ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), nullptr, nullptr, iv.data(), nullptr), 1);
    else
      ASSERT_EQ(EVP_CipherInit_ex(d.get(), nullptr, nullptr, nullptr, iv.data(), -1), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_is_encrypting(d.get()), 0);
    unsigned char out[48];
    int n = 0, fin = -1;
    ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, expect.data(), 16), 1);
    EXPECT_EQ(n, 16) << "the block was held back for a padding check";
    ASSERT_EQ(EVP_DecryptFinal_ex(d.get(), out + n, &fin), 1);
    EXPECT_EQ(fin, 0);
    EXPECT_EQ(to_hex(out, 16), to_hex(plain).substr(0, 32));
  }
}

TEST_P(EvpCipher, GcmThroughParametersAndControls) {
  for (const auto& v : kGcm) {
    SCOPED_TRACE(v.number);
    const Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), pt = hex(v.plain);
    const Bytes ct = hex(v.cipher), tag = hex(v.tag);
    Cipher c = fetch(evp_name("GCM", key.size()));
    // Sealing: the IV length as a parameter of the init that brings the key.
    size_t ivlen = iv.size();
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen), TSRL_PARAM_construct_end()};
    Ctx e = new_ctx();
    ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), iv.data(), p), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(e.get()), static_cast<int>(iv.size()));
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(e.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
    Bytes out(pt.size() + 16);
    int total = 0;
    for (size_t at = 0; at < pt.size(); at += 7) {
      const int len = static_cast<int>(std::min<size_t>(7, pt.size() - at));
      ASSERT_EQ(EVP_EncryptUpdate(e.get(), out.data() + total, &n, pt.data() + at, len), 1);
      total += n;
    }
    ASSERT_EQ(EVP_EncryptFinal_ex(e.get(), out.data() + total, &n), 1);
    out.resize(static_cast<size_t>(total + n));
    EXPECT_EQ(to_hex(out), to_hex(ct));
    unsigned char got[16];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_GET_TAG, 16, got), 1);
    EXPECT_EQ(to_hex(got, 16), to_hex(tag));
    EXPECT_EQ(EVP_CIPHER_CTX_get_tag_length(e.get()), 16);
    // Opening: the IV length and tag through controls.
    Ctx d = new_ctx();
    ASSERT_EQ(EVP_DecryptInit_ex(d.get(), c.get(), nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(
        EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr),
        1);
    ASSERT_EQ(EVP_DecryptInit_ex(d.get(), nullptr, nullptr, key.data(), iv.data()), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_SET_TAG, 16,
                                  const_cast<unsigned char*>(tag.data())),
              1);
    ASSERT_EQ(EVP_DecryptUpdate(d.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
    Bytes back(ct.size() + 16);
    ASSERT_EQ(EVP_DecryptUpdate(d.get(), back.data(), &n, ct.data(), static_cast<int>(ct.size())),
              1);
    EXPECT_EQ(n, static_cast<int>(ct.size()));
    int m = 0;
    ASSERT_EQ(EVP_DecryptFinal_ex(d.get(), back.data() + n, &m), 1);
    back.resize(static_cast<size_t>(n));
    EXPECT_EQ(to_hex(back), to_hex(pt));
  }
}

TEST_P(EvpCipher, CcmThroughControls) {
  for (const auto& v : kCcm) {
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key), nonce = hex(v.nonce), aad = hex(v.aad), pt = hex(v.plain);
    const Bytes all = hex(v.cipher);
    Cipher c = fetch(evp_name("CCM", key.size()));
    for (int enc : {1, 0}) {
      Ctx x = new_ctx();
      ASSERT_EQ(EVP_CipherInit_ex(x.get(), c.get(), nullptr, nullptr, nullptr, enc), 1);
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_SET_IVLEN,
                                    static_cast<int>(nonce.size()), nullptr),
                1);
      // Decrypting: the expected tag; encrypting: only its length.
      const Bytes tag(all.end() - v.M, all.end());
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(v.M),
                                    enc ? nullptr : const_cast<unsigned char*>(tag.data())),
                1);
      ASSERT_EQ(EVP_CipherInit_ex(x.get(), nullptr, nullptr, key.data(), nonce.data(), -1), 1);
      int n = 0;
      const Bytes& in = enc ? pt : Bytes(all.begin(), all.end() - v.M);
      ASSERT_EQ(EVP_CipherUpdate(x.get(), nullptr, &n, nullptr, static_cast<int>(in.size())), 1);
      ASSERT_EQ(EVP_CipherUpdate(x.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())),
                1);
      Bytes out(in.size() + 16);
      ASSERT_EQ(EVP_CipherUpdate(x.get(), out.data(), &n, in.data(), static_cast<int>(in.size())),
                1);
      out.resize(static_cast<size_t>(n));
      if (enc) {
        unsigned char t[16];
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(v.M), t), 1);
        out.insert(out.end(), t, t + v.M);
        EXPECT_EQ(to_hex(out), to_hex(all));
      } else {
        EXPECT_EQ(to_hex(out), to_hex(pt));
      }
    }
  }
}

TEST_P(EvpCipher, ControlsAndLengthQueries) {
  Cipher c = fetch("AES-192-CBC");
  Ctx x = new_ctx();
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_INIT, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_NO_CIPHER_SET);
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), c.get(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(x.get()), 24);
  EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(x.get()), 16);
  EXPECT_EQ(EVP_CIPHER_CTX_get_block_size(x.get()), 16);
  // Command 1 with the current length answers 1 without the provider; another length is
  // refused (AES has a fixed key length).
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_SET_KEY_LENGTH, 24, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(x.get(), 24), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(x.get(), 16), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY_LENGTH);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), 0x7777, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_GET_RC5_ROUNDS, -1, nullptr), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_get_tag_length(x.get()), 0);
  // Key and IV through the init after the lengths are known; the IV getters.
  const Bytes key(24, 9), iv = hex("00112233445566778899aabbccddeeff");
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), nullptr, key.data(), iv.data(), nullptr), 1);
  unsigned char got[16];
  ASSERT_EQ(EVP_CIPHER_CTX_get_original_iv(x.get(), got, sizeof(got)), 1);
  EXPECT_EQ(to_hex(got, 16), to_hex(iv));
  const unsigned char* p = EVP_CIPHER_CTX_iv(x.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(to_hex(p, 16), to_hex(iv));
  EXPECT_EQ(EVP_CIPHER_CTX_get_num(x.get()), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_is_encrypting(x.get()), 1);
  // Lengths given as parameters at init are applied before the key: a GCM IV of 16 bytes.
  Cipher g = fetch("AES-128-GCM");
  Ctx y = new_ctx();
  size_t ivlen = 16;
  TSRL_PARAM ps[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen), TSRL_PARAM_construct_end()};
  const Bytes k16(16, 1), iv16(16, 2);
  ASSERT_EQ(EVP_EncryptInit_ex2(y.get(), g.get(), k16.data(), iv16.data(), ps), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(y.get()), 16);
  ivlen = 0;
  EXPECT_EQ(EVP_EncryptInit_ex2(y.get(), nullptr, nullptr, nullptr, ps), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_LENGTH);
  // Random keys come from the private generator: two draws differ.
  unsigned char rk[16] = {0}, rk2[16] = {0};
  EXPECT_EQ(EVP_CIPHER_CTX_rand_key(y.get(), rk), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_rand_key(y.get(), rk2), 1);
  EXPECT_NE(std::memcmp(rk, rk2, sizeof(rk)), 0);
}

TEST_P(EvpCipher, CopiesResetsAndReinit) {
  const Bytes key(32, 5), iv(16, 6), data(40, 7);
  Cipher c = fetch("AES-256-CTR");
  Ctx x = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  unsigned char a[40], b[40];
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(x.get(), a, &n, data.data(), 13), 1);
  Ctx y(EVP_CIPHER_CTX_dup(x.get()));
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(EVP_EncryptUpdate(x.get(), a + 13, &n, data.data() + 13, 27), 1);
  x.reset();
  ASSERT_EQ(EVP_EncryptUpdate(y.get(), b + 13, &n, data.data() + 13, 27), 1);
  EXPECT_EQ(to_hex(a + 13, 27), to_hex(b + 13, 27));
  // Re-init with -1 keeps the direction and the key.
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  ASSERT_EQ(EVP_CipherInit_ex(d.get(), nullptr, nullptr, nullptr, iv.data(), -1), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_is_encrypting(d.get()), 0);
  unsigned char back[40];
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), back, &n, a, 13), 1);
  EXPECT_EQ(to_hex(back, 13), to_hex(data.data(), 13));
  // A reset clears everything.
  ASSERT_EQ(EVP_CIPHER_CTX_reset(d.get()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_get0_cipher(d.get()), nullptr);
  EXPECT_EQ(EVP_DecryptUpdate(d.get(), back, &n, a, 13), 0);
  EXPECT_EQ(last_reason(), EVP_R_NO_CIPHER_SET);
  Ctx empty = new_ctx();
  EXPECT_EQ(EVP_CIPHER_CTX_copy(empty.get(), d.get()), 0);
  EXPECT_EQ(last_reason(), EVP_R_INPUT_NOT_INITIALIZED);
}

TEST_P(EvpCipher, RawCipherCall) {
  const Bytes key(16, 5), iv(16, 6), data(32, 7);
  Cipher c = fetch("AES-128-CBC");
  Ctx x = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  unsigned char out[48];
  EXPECT_EQ(EVP_Cipher(x.get(), out, data.data(), 32), 32);
  // The one-shot takes whole blocks only, whichever AES family runs.
  EXPECT_EQ(EVP_Cipher(x.get(), out, data.data(), 20), -1);
  ERR_clear_error();
}

}  // namespace
