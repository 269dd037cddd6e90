// AES-SIV, AES-GCM-SIV, AES-OCB, AES key wrap, AES-XTS, SM4-XTS and NULL through the cipher
// front end: the standards' examples (RFC 5297 appendix A, RFC 8452 appendix C, RFC 7253
// appendix A, RFC 3394 section 4, RFC 5649 section 6, IEEE 1619 annex B) and the parameter rules
// around them, both AES families.
#include <cstring>

#include "aead_support.h"
#include "internal/modes.h"
#include "internal/sm4.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::evp;
using tsrl::test::aes::AesFamily;

class AesModes : public AesFamily {};
TSRL_AES_FAMILIES(AesModes);

// Seals and opens one known answer; a flipped tag bit is refused and releases no plaintext.
void check_aead(const Message& m, const Bytes& ct, const Bytes& tag) {
  Bytes out, got;
  Message e = m;
  e.tag.assign(tag.size(), 0);
  ASSERT_TRUE(run_aead(e, true, out, &got));
  EXPECT_EQ(to_hex(out), to_hex(ct));
  EXPECT_EQ(to_hex(got), to_hex(tag));
  Message d = m;
  d.in = ct;
  d.tag = tag;
  Bytes back;
  ASSERT_TRUE(run_aead(d, false, back, nullptr));
  EXPECT_EQ(to_hex(back), to_hex(m.in));
  d.tag[0] ^= 1;
  EXPECT_FALSE(run_aead(d, false, back, nullptr));
  ERR_clear_error();
}

// ---- AES-SIV ----

TEST_P(AesModes, SivRfc5297AppendixA) {
  // A.1, deterministic: one associated-data string.
  Message a1{"AES-128-SIV",
             hex("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
             {},
             {hex("101112131415161718191a1b1c1d1e1f2021222324252627")},
             hex("112233445566778899aabbccddee"),
             {}};
  check_aead(a1, hex("40c02b9690c4dc04daef7f6afe5c"), hex("85632d07c6e8f37f950acd320a2ecc93"));
  // A.2, nonce-based: two strings and the nonce as the last one.
  Message a2{
      "AES-128-SIV",
      hex("7f7e7d7c7b7a79787776757473727170404142434445464748494a4b4c4d4e4f"),
      {},
      {hex("00112233445566778899aabbccddeeffdeaddadadeaddadaffeeddccbbaa99887766554433221100"),
       hex("102030405060708090a0"), hex("09f911029d74e35bd84156c5635688c0")},
      hex("7468697320697320736f6d6520706c61696e7465787420746f20656e6372797074207573696e"
          "67205349562d414553"),
      {}};
  check_aead(a2,
             hex("cb900f2fddbe404326601965c889bf17dba77ceb094fa663b7a3f748ba8af829ea64ad544a272e9c"
                 "485b62a3fd5c0d"),
             hex("7bdb6e3b432667eb06f4d14bff2fbd0f"));
  // The message split over two updates is the same message only when the mode refuses the
  // second: SIV takes the whole message at once.
  Message split = a1;
  split.cut = 5;
  Bytes out, tag;
  split.tag.assign(16, 0);
  EXPECT_FALSE(run_aead(split, true, out, &tag));
  ERR_clear_error();
}

TEST_P(AesModes, SivEmptyPlaintextMakesAndChecksATag) {
  const Bytes key(32, 0x42);
  Message m{"AES-128-SIV", key, {}, {hex("0102")}, {}, Bytes(16, 0)};
  Bytes out, tag;
  ASSERT_TRUE(run_aead(m, true, out, &tag));
  EXPECT_TRUE(out.empty());
  // S2V of an empty plaintext: the tag depends on the associated data.
  Message other = m;
  other.aads = {hex("0103")};
  Bytes tag2;
  ASSERT_TRUE(run_aead(other, true, out, &tag2));
  EXPECT_NE(to_hex(tag), to_hex(tag2));
  Message d = m;
  d.tag = tag;
  EXPECT_TRUE(run_aead(d, false, out, nullptr));
  d.tag = tag2;
  EXPECT_FALSE(run_aead(d, false, out, nullptr));
  ERR_clear_error();
}

TEST_P(AesModes, SivAssociatedDataStringsAreSeparate) {
  const Bytes key(64, 0x17), msg = hex("00112233445566778899");
  auto tag_of = [&](std::vector<Bytes> aads) {
    Message m{"AES-256-SIV", key, {}, std::move(aads), msg, Bytes(16, 0)};
    Bytes out, tag;
    EXPECT_TRUE(run_aead(m, true, out, &tag));
    return to_hex(tag);
  };
  EXPECT_NE(tag_of({hex("61"), hex("62")}), tag_of({hex("6162")}));
  // An empty string is a string of its own.
  EXPECT_NE(tag_of({hex("61"), {}}), tag_of({hex("61")}));
  EXPECT_NE(tag_of({{}}), tag_of({}));
}

TEST_P(AesModes, SivParameters) {
  Cipher c = fetch("AES-128-SIV");
  ASSERT_NE(c, nullptr);
  const Bytes key(32, 1);
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), key.data(), nullptr, nullptr), 1);
  unsigned char tag[16] = {};
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_SET_TAG, 15, tag), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_GET_PARAMETER);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag), 1);

  // Encrypting, a "tag" in the list is passed over and the rest is still applied.
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nullptr, nullptr), 1);
  size_t wrong = 48, right = 32;
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_octet_string("tag", tag, 16),
                      TSRL_PARAM_construct_size_t("keylen", &wrong), TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_CIPHER_CTX_set_params(e.get(), bad), 0);
  ERR_clear_error();
  TSRL_PARAM good[] = {TSRL_PARAM_construct_octet_string("tag", tag, 16),
                       TSRL_PARAM_construct_size_t("keylen", &right), TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_CIPHER_CTX_set_params(e.get(), good), 1);
  size_t taglen = 0, keylen = 0;
  TSRL_PARAM get[] = {TSRL_PARAM_construct_size_t("taglen", &taglen),
                      TSRL_PARAM_construct_size_t("keylen", &keylen), TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_CIPHER_CTX_get_params(e.get(), get), 1);
  EXPECT_EQ(taglen, 16u);
  EXPECT_EQ(keylen, 32u);
  EXPECT_EQ(EVP_CIPHER_get_mode(c.get()), EVP_CIPH_SIV_MODE);
  EXPECT_EQ(EVP_CIPHER_get_key_length(c.get()), 32);
}

// One key serves one message, or any number in speed mode.
TEST_P(AesModes, SivSpeedMode) {
  Cipher c = fetch("AES-192-SIV");
  ASSERT_NE(c, nullptr);
  const Bytes key(48, 3), msg = hex("0011223344");
  for (int speed : {0, 1}) {
    SCOPED_TRACE(speed);
    Ctx e = new_ctx();
    TSRL_PARAM p[] = {TSRL_PARAM_construct_int("speed", &speed), TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nullptr, p), 1);
    for (int round = 0; round < 4; ++round) {
      unsigned char out[8];
      int n = 0;
      const int ok = EVP_EncryptUpdate(e.get(), out, &n, msg.data(), static_cast<int>(msg.size()));
      ERR_clear_error();
      EXPECT_EQ(ok, round == 0 || speed == 1 ? 1 : 0) << round;
      // A refused operation leaves the output alone.
      if (ok) {
        EXPECT_EQ(n, 5);
      }
    }
  }
}

TEST_P(AesModes, SivDuplicateContinuesTheMessage) {
  Cipher c = fetch("AES-128-SIV");
  const Bytes key(32, 9), msg = hex("0102030405060708090a0b0c0d0e0f1011");
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nullptr, nullptr), 1);
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), nullptr, &n, hex("aa").data(), 1), 1);
  Ctx copy(EVP_CIPHER_CTX_dup(e.get()));
  ASSERT_NE(copy, nullptr);
  std::string results[2];
  EVP_CIPHER_CTX* both[2] = {e.get(), copy.get()};
  for (int i = 0; i < 2; ++i) {
    Bytes out(msg.size());
    ASSERT_EQ(EVP_EncryptUpdate(both[i], out.data(), &n, msg.data(), static_cast<int>(msg.size())),
              1);
    ASSERT_EQ(EVP_EncryptFinal_ex(both[i], out.data(), &n), 1);
    unsigned char tag[16];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(both[i], EVP_CTRL_AEAD_GET_TAG, 16, tag), 1);
    results[i] = to_hex(out) + to_hex(Bytes(tag, tag + 16));
  }
  EXPECT_EQ(results[0], results[1]);
}

// ---- AES-GCM-SIV ----

struct GcmSivCase {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* result;  // ciphertext then tag
};
// RFC 8452 appendix C.1 and C.2 (empty plaintexts included).
const GcmSivCase kGcmSiv[] = {
    {"AES-128-GCM-SIV", "01000000000000000000000000000000", "030000000000000000000000", "", "",
     "dc20e2d83f25705bb49e439eca56de25"},
    {"AES-128-GCM-SIV", "01000000000000000000000000000000", "030000000000000000000000", "",
     "0100000000000000", "b5d839330ac7b786578782fff6013b815b287c22493a364c"},
    {"AES-128-GCM-SIV", "01000000000000000000000000000000", "030000000000000000000000", "",
     "010000000000000000000000", "7323ea61d05932260047d942a4978db357391a0bc4fdec8b0d106639"},
    {"AES-128-GCM-SIV", "01000000000000000000000000000000", "030000000000000000000000", "01",
     "0200000000000000", "1e6daba35669f4273b0a1a2560969cdf790d99759abd1508"},
    {"AES-256-GCM-SIV", "0100000000000000000000000000000000000000000000000000000000000000",
     "030000000000000000000000", "", "", "07f5f4169bbf55a8400cd47ea6fd400f"},
    {"AES-256-GCM-SIV", "0100000000000000000000000000000000000000000000000000000000000000",
     "030000000000000000000000", "", "0100000000000000",
     "c2ef328e5c71c83b843122130f7364b761e0b97427e3df28"},
};

TEST_P(AesModes, GcmSivRfc8452AppendixC) {
  for (const GcmSivCase& v : kGcmSiv) {
    SCOPED_TRACE(std::string(v.name) + " " + v.plaintext);
    const Bytes result = hex(v.result), pt = hex(v.plaintext), aad = hex(v.aad);
    const Bytes ct(result.begin(), result.end() - 16), tag(result.end() - 16, result.end());
    Message m{v.name, hex(v.key), hex(v.nonce), {}, pt, {}};
    if (!aad.empty()) m.aads = {aad};
    check_aead(m, ct, tag);
    // The associated data may come in several updates: they are concatenated.
    if (aad.size() == 1) {
      m.aads = {aad, {}};
      check_aead(m, ct, tag);
    }
  }
}

TEST_P(AesModes, GcmSivAadSplitAndNotCarriedOver) {
  Cipher c = fetch("AES-128-GCM-SIV");
  const Bytes key(16, 5), nonce(12, 6), aad = hex("000102030405060708090a0b0c0d0e0f101112"),
                                        msg = hex("68656c6c6f20776f726c64");
  Message one{"AES-128-GCM-SIV", key, nonce, {aad}, msg, Bytes(16, 0)};
  Message split = one;
  split.aads = {Bytes(aad.begin(), aad.begin() + 5), Bytes(aad.begin() + 5, aad.begin() + 16),
                Bytes(aad.begin() + 16, aad.end())};
  Bytes out1, tag1, out2, tag2;
  ASSERT_TRUE(run_aead(one, true, out1, &tag1));
  ASSERT_TRUE(run_aead(split, true, out2, &tag2));
  EXPECT_EQ(to_hex(out1) + to_hex(tag1), to_hex(out2) + to_hex(tag2));
  // The same context used for a second message after a new init gives the same tag as a fresh
  // one: the first message's associated data is gone.
  Ctx x = new_ctx();
  Bytes out3, tag3;
  ASSERT_TRUE(run_aead(one, true, out3, &tag3, x.get()));
  ASSERT_TRUE(run_aead(one, true, out3, &tag3, x.get()));
  EXPECT_EQ(to_hex(tag3), to_hex(tag1));
}

TEST_P(AesModes, GcmSivWrongTagReleasesNothing) {
  const Bytes key(32, 7), nonce(12, 8), msg(40, 0x61);
  Message m{"AES-256-GCM-SIV", key, nonce, {hex("01")}, msg, Bytes(16, 0)};
  Bytes ct, tag;
  ASSERT_TRUE(run_aead(m, true, ct, &tag));
  Cipher c = fetch("AES-256-GCM-SIV");
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), key.data(), nonce.data(), nullptr), 1);
  tag[3] ^= 0x10;
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
  int n = 0;
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), nullptr, &n, hex("01").data(), 1), 1);
  Bytes out(ct.size(), 0xee);
  EXPECT_EQ(EVP_DecryptUpdate(d.get(), out.data(), &n, ct.data(), static_cast<int>(ct.size())), 0);
  EXPECT_EQ(out, Bytes(ct.size(), 0));
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out.data(), &n), 0);
  ERR_clear_error();
  // Without an expected tag there is nothing to check against.
  Ctx d2 = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d2.get(), c.get(), key.data(), nonce.data(), nullptr), 1);
  EXPECT_EQ(EVP_DecryptUpdate(d2.get(), out.data(), &n, ct.data(), static_cast<int>(ct.size())), 0);
  EXPECT_EQ(EVP_DecryptFinal_ex(d2.get(), out.data(), &n), 0);
  ERR_clear_error();
}

TEST_P(AesModes, GcmSivOneMessagePerInitUnlessSpeed) {
  Cipher c = fetch("AES-128-GCM-SIV");
  const Bytes key(16, 1), nonce(12, 2), msg(20, 3);
  for (unsigned int speed : {0u, 1u}) {
    SCOPED_TRACE(speed);
    Ctx e = new_ctx();
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("speed", &speed), TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nonce.data(), p), 1);
    Bytes out(msg.size());
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(e.get(), out.data(), &n, msg.data(), 20), 1);
    // An empty update changes nothing.
    EXPECT_EQ(EVP_EncryptUpdate(e.get(), out.data(), &n, msg.data(), 0), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(EVP_EncryptUpdate(e.get(), out.data(), &n, msg.data(), 20), speed ? 1 : 0);
    ERR_clear_error();
  }
}

TEST_P(AesModes, GcmSivParameterRules) {
  Cipher c = fetch("AES-128-GCM-SIV");
  const Bytes key(16, 1), nonce(12, 2);
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nonce.data(), nullptr), 1);
  unsigned char tag[16];
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_SET_TAG, 12, tag), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_GET_PARAMETER);
  EXPECT_EQ(EVP_CIPHER_get_iv_length(c.get()), 12);
  EXPECT_EQ(EVP_CIPHER_get_mode(c.get()), 0x10005);
  EXPECT_EQ(EVP_CIPHER_get_block_size(c.get()), 1);
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), key.data(), nonce.data(), nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
}

TEST_P(AesModes, GcmSivDuplicateGivesTheSameMessage) {
  Cipher c = fetch("AES-192-GCM-SIV");
  const Bytes key(24, 4), nonce(12, 5), msg(33, 6);
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nonce.data(), nullptr), 1);
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), nullptr, &n, hex("0102").data(), 2), 1);
  Ctx copy(EVP_CIPHER_CTX_dup(e.get()));
  ASSERT_NE(copy, nullptr);
  std::string got[2];
  EVP_CIPHER_CTX* both[2] = {e.get(), copy.get()};
  for (int i = 0; i < 2; ++i) {
    Bytes out(msg.size());
    ASSERT_EQ(EVP_EncryptUpdate(both[i], out.data(), &n, msg.data(), 33), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(both[i], out.data(), &n), 1);
    unsigned char tag[16];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(both[i], EVP_CTRL_AEAD_GET_TAG, 16, tag), 1);
    got[i] = to_hex(out) + to_hex(Bytes(tag, tag + 16));
  }
  EXPECT_EQ(got[0], got[1]);
}

// ---- AES-OCB ----

struct OcbCase {
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* result;
};
// RFC 7253 appendix A: AES-128, 96-bit nonce, 128-bit tag.
const OcbCase kOcb[] = {
    {"BBAA99887766554433221100", "", "", "785407BFFFC8AD9EDCC5520AC9111EE6"},
    {"BBAA99887766554433221101", "0001020304050607", "0001020304050607",
     "6820B3657B6F615A5725BDA0D3B4EB3A257C9AF1F8F03009"},
    {"BBAA99887766554433221102", "0001020304050607", "", "81017F8203F081277152FADE694A0A00"},
    {"BBAA99887766554433221103", "", "0001020304050607",
     "45DD69F8F5AAE72414054CD1F35D82760B2CD00D2F99BFA9"},
    {"BBAA99887766554433221107", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "000102030405060708090A0B0C0D0E0F1011121314151617",
     "1CA2207308C87C010756104D8840CE1952F09673A448A122C92C62241051F57356D7F3C90BB0E07F"},
    {"BBAA9988776655443322110A", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "BD6F6C496201C69296C11EFD138A467ABD3C707924B964DEAFFC40319AF5A48540FBBA186C5553C68AD9F592A7"
     "9A4240"},
};

TEST_P(AesModes, OcbRfc7253SplitAtEveryByte) {
  const Bytes key = hex("000102030405060708090A0B0C0D0E0F");
  for (const OcbCase& v : kOcb) {
    SCOPED_TRACE(v.nonce);
    const Bytes result = hex(v.result), pt = hex(v.plaintext), aad = hex(v.aad);
    const Bytes ct(result.begin(), result.end() - 16), tag(result.end() - 16, result.end());
    for (size_t acut = 0; acut <= aad.size(); ++acut)
      for (size_t cut = 0; cut <= pt.size(); cut += (acut == 0 ? 1 : pt.size() + 1)) {
        Message m{"AES-128-OCB", key, hex(v.nonce), {}, pt, {}, cut};
        if (!aad.empty())
          m.aads = {Bytes(aad.begin(), aad.begin() + acut), Bytes(aad.begin() + acut, aad.end())};
        check_aead(m, ct, tag);
      }
  }
}

TEST_P(AesModes, OcbTagAndNonceRules) {
  Cipher c = fetch("AES-128-OCB");
  const Bytes key(16, 1), nonce(12, 2);
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), nonce.data(), nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_SET_TAG, 17, nullptr), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG_LENGTH);
  unsigned char tag[16] = {};
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_SET_IVLEN, 16, nullptr), 0);
  ERR_clear_error();
  // A one-byte nonce after "ivlen" 1.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_SET_IVLEN, 1, nullptr), 1);
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), nullptr, nullptr, nonce.data(), nullptr), 1);
  int n = 0;
  Bytes out(16);
  EXPECT_EQ(EVP_EncryptUpdate(e.get(), out.data(), &n, key.data(), 16), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(e.get(), out.data(), &n), 1);
  // A finished message needs a new nonce.
  EXPECT_EQ(EVP_EncryptUpdate(e.get(), out.data(), &n, key.data(), 16), 0);
  EXPECT_EQ(EVP_EncryptFinal_ex(e.get(), out.data(), &n), 0);
  ERR_clear_error();
  // Without a key nothing runs.
  Ctx nokey = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(nokey.get(), c.get(), nullptr, nonce.data(), nullptr), 1);
  EXPECT_EQ(EVP_EncryptUpdate(nokey.get(), out.data(), &n, key.data(), 16), 0);
  EXPECT_EQ(EVP_EncryptFinal_ex(nokey.get(), out.data(), &n), 0);
  ERR_clear_error();
}

TEST_P(AesModes, OcbShortTagsAndDuplicates) {
  const Bytes key(16, 1), nonce(12, 2), msg(37, 3);
  Cipher c = fetch("AES-128-OCB");
  // A 12-byte tag: the tag length enters the nonce, so it is not a cut of the 16-byte one.
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_AEAD_SET_TAG, 12, nullptr), 1);
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), nullptr, key.data(), nonce.data(), nullptr), 1);
  int n = 0, total = 0;
  Bytes ct(msg.size() + 16);
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), ct.data(), &n, msg.data(), 20), 1);
  total += n;
  Ctx copy(EVP_CIPHER_CTX_dup(e.get()));
  ASSERT_NE(copy, nullptr);
  std::string got[2];
  EVP_CIPHER_CTX* both[2] = {e.get(), copy.get()};
  for (int i = 0; i < 2; ++i) {
    Bytes out = ct;
    int t = total;
    ASSERT_EQ(EVP_EncryptUpdate(both[i], out.data() + t, &n, msg.data() + 20, 17), 1);
    t += n;
    ASSERT_EQ(EVP_EncryptFinal_ex(both[i], out.data() + t, &n), 1);
    t += n;
    out.resize(static_cast<size_t>(t));
    unsigned char tag[12];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(both[i], EVP_CTRL_AEAD_GET_TAG, 12, tag), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(both[i], EVP_CTRL_AEAD_GET_TAG, 16, tag), 0);
    ERR_clear_error();
    got[i] = to_hex(out) + "/" + to_hex(Bytes(tag, tag + 12));
  }
  EXPECT_EQ(got[0], got[1]);
  // Decrypting with a tag length of 0 never succeeds.
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_AEAD_SET_TAG, 0, nullptr), 1);
  ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), nullptr, key.data(), nonce.data(), nullptr), 1);
  Bytes out(msg.size() + 16);
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out.data(), &n), 0);
  ERR_clear_error();
}

// ---- AES key wrap ----

struct WrapCase {
  const char* name;
  const char* kek;
  const char* data;
  const char* wrapped;
};
const WrapCase kWrap[] = {
    // RFC 3394 section 4.
    {"AES-128-WRAP", "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    {"AES-192-WRAP", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "00112233445566778899AABBCCDDEEFF", "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
    {"AES-256-WRAP", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
    {"AES-256-WRAP", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    // RFC 5649 section 6.
    {"AES-192-WRAP-PAD", "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8",
     "c37b7e6492584340bed12207808941155068f738",
     "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
    {"AES-192-WRAP-PAD", "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369",
     "afbeb0f07dfbf5419200f2ccb50bb24f"},
};

TEST_P(AesModes, WrapRfc3394AndRfc5649) {
  for (const WrapCase& v : kWrap) {
    SCOPED_TRACE(std::string(v.name) + " " + v.data);
    const Bytes kek = hex(v.kek), data = hex(v.data), wrapped = hex(v.wrapped);
    Bytes out;
    ASSERT_TRUE(wrap(v.name, true, kek, data, out));
    EXPECT_EQ(to_hex(out), to_hex(wrapped));
    ASSERT_TRUE(wrap(v.name, false, kek, wrapped, out));
    EXPECT_EQ(to_hex(out), to_hex(data));
    // One changed byte fails the integrity check and leaves no key material.
    Bytes bad = wrapped;
    bad[bad.size() / 2] ^= 0x01;
    int reason = 0;
    EXPECT_FALSE(wrap(v.name, false, kek, bad, out, nullptr, &reason));
    EXPECT_EQ(reason, PROV_R_CIPHER_OPERATION_FAILED);
  }
}

TEST_P(AesModes, WrapLengthRules) {
  const Bytes kek(16, 0x11), twenty(20, 0x22);
  Bytes out;
  int reason = 0;
  EXPECT_FALSE(wrap("AES-128-WRAP", true, kek, twenty, out, nullptr, &reason));
  EXPECT_EQ(reason, PROV_R_INVALID_INPUT_LENGTH);
  ASSERT_TRUE(wrap("AES-128-WRAP-PAD", true, kek, twenty, out));
  EXPECT_EQ(out.size(), 32u);
  for (size_t len : {size_t{8}, size_t{20}}) {
    EXPECT_FALSE(wrap("AES-128-WRAP", false, kek, Bytes(len, 1), out, nullptr, &reason));
    EXPECT_EQ(reason, PROV_R_INVALID_INPUT_LENGTH);
  }
  // Size queries: no output buffer.
  Cipher c = fetch("AES-128-WRAP-PAD");
  for (int enc : {1, 0}) {
    Ctx x = new_ctx();
    EVP_CIPHER_CTX_set_flags(x.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    ASSERT_EQ(EVP_CipherInit_ex2(x.get(), c.get(), kek.data(), nullptr, enc, nullptr), 1);
    int n = 0;
    const Bytes in(enc ? 7 : 24, 3);
    ASSERT_EQ(EVP_CipherUpdate(x.get(), nullptr, &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(n, 16);
  }
}

TEST_P(AesModes, WrapInverseFormsAndExplicitIv) {
  const Bytes kek(16, 0x31), data = hex("00112233445566778899aabbccddeeff");
  Bytes inv, back, fwd;
  ASSERT_TRUE(wrap("AES-128-WRAP-INV", true, kek, data, inv));
  ASSERT_TRUE(wrap("AES-128-WRAP-INV", false, kek, inv, back));
  EXPECT_EQ(back, data);
  EXPECT_FALSE(wrap("AES-128-WRAP", false, kek, inv, back));
  ASSERT_TRUE(wrap("AES-128-WRAP", true, kek, data, fwd));
  EXPECT_NE(fwd, inv);
  // The inverse form wraps with AES decryption: unwrapping it is the forward cipher.
  Bytes padinv;
  ASSERT_TRUE(wrap("AES-128-WRAP-PAD-INV", true, kek, hex("0102030405"), padinv));
  ASSERT_TRUE(wrap("AES-128-WRAP-PAD-INV", false, kek, padinv, back));
  EXPECT_EQ(to_hex(back), "0102030405");
  // An explicit IV other than the default changes the wrapping; unwrapping needs it.
  const Bytes iv = hex("0011223344556677"), defiv = hex("A6A6A6A6A6A6A6A6");
  Bytes withiv, withdef;
  ASSERT_TRUE(wrap("AES-128-WRAP", true, kek, data, withiv, &iv));
  ASSERT_TRUE(wrap("AES-128-WRAP", true, kek, data, withdef, &defiv));
  EXPECT_EQ(withdef, fwd);
  EXPECT_NE(withiv, fwd);
  EXPECT_FALSE(wrap("AES-128-WRAP", false, kek, withiv, back));
  ASSERT_TRUE(wrap("AES-128-WRAP", false, kek, withiv, back, &iv));
  EXPECT_EQ(back, data);
  // "keylen" other than the cipher's.
  Cipher c = fetch("AES-128-WRAP");
  Ctx x = new_ctx();
  EVP_CIPHER_CTX_set_flags(x.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), c.get(), kek.data(), nullptr, nullptr), 1);
  size_t kl = 24;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keylen", &kl), TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_CIPHER_CTX_set_params(x.get(), p), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
}

// ---- XTS ----

struct XtsCase {
  const char* key1;
  const char* key2;
  const char* tweak;  // the data unit number, little-endian
  const char* pt;
  const char* ct;
};
// IEEE Std 1619-2007 annex B, vectors 1, 2, 3 and 15 to 18 (ciphertext stealing). Vector 1 has
// two equal keys, which section 5.1 forbids: AES-XTS refuses to encrypt with them but still
// decrypts data made so.
const XtsCase kXts[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "00",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
    {"11111111111111111111111111111111", "22222222222222222222222222222222", "3333333333",
     "4444444444444444444444444444444444444444444444444444444444444444",
     "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
    {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "22222222222222222222222222222222", "3333333333",
     "4444444444444444444444444444444444444444444444444444444444444444",
     "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
    {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a78563412",
     "000102030405060708090a0b0c0d0e0f10", "6c1625db4671522d3d7599601de7ca09ed"},
    {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a78563412",
     "000102030405060708090a0b0c0d0e0f1011", "d069444b7a7e0cab09e24447d24deb1fedbf"},
    {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a78563412",
     "000102030405060708090a0b0c0d0e0f101112", "e5df1351c0544ba1350b3363cd8ef4beedbf9d"},
    {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a78563412",
     "000102030405060708090a0b0c0d0e0f10111213", "9d84c813f719aa2c7be3f66171c7c5c2edbf9dac"},
};

Bytes tweak_of(const char* le) {
  Bytes t = hex(le);
  t.resize(16, 0);
  return t;
}

TEST_P(AesModes, XtsIeee1619) {
  for (const XtsCase& v : kXts) {
    SCOPED_TRACE(v.ct);
    const Bytes key = cat(hex(v.key1), hex(v.key2)), iv = tweak_of(v.tweak);
    Bytes out;
    if (std::string(v.key1) == v.key2) {
      EXPECT_FALSE(xts("AES-128-XTS", true, key, iv, hex(v.pt), out));
      EXPECT_EQ(last_reason(), PROV_R_XTS_DUPLICATED_KEYS);
    } else {
      ASSERT_TRUE(xts("AES-128-XTS", true, key, iv, hex(v.pt), out));
      EXPECT_EQ(to_hex(out), v.ct);
    }
    ASSERT_TRUE(xts("AES-128-XTS", false, key, iv, hex(v.ct), out));
    EXPECT_EQ(to_hex(out), v.pt);
  }
}

// Equal key halves: AES-XTS refuses them for encryption only, SM4-XTS takes them both ways.
TEST_P(AesModes, XtsEqualKeyHalves) {
  struct Row {
    const char* name;
    bool encrypt_refused;
  };
  for (const Row& r : {Row{"AES-128-XTS", true}, Row{"AES-256-XTS", true}, Row{"SM4-XTS", false}}) {
    SCOPED_TRACE(r.name);
    Cipher c = fetch(r.name);
    ASSERT_NE(c, nullptr);
    const auto half = static_cast<size_t>(EVP_CIPHER_get_key_length(c.get()) / 2);
    const Bytes same(2 * half, 0x5a), iv(16, 1), pt = hex("000102030405060708090a0b0c0d0e0f10");
    Ctx e = new_ctx();
    ERR_clear_error();
    const int enc_ok = EVP_CipherInit_ex2(e.get(), c.get(), same.data(), iv.data(), 1, nullptr);
    if (r.encrypt_refused) {
      EXPECT_EQ(enc_ok, 0);
      EXPECT_EQ(last_reason(), PROV_R_XTS_DUPLICATED_KEYS);
    } else {
      EXPECT_EQ(enc_ok, 1);
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    Ctx d = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex2(d.get(), c.get(), same.data(), iv.data(), 0, nullptr), 1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The accepted key works: SM4 round-trips, AES decrypts what the mode made with it.
    Bytes ct(pt.size()), back(pt.size());
    int n = 0;
    if (enc_ok) {
      ASSERT_EQ(EVP_CipherUpdate(e.get(), ct.data(), &n, pt.data(), static_cast<int>(pt.size())),
                1);
      ASSERT_EQ(EVP_CipherUpdate(d.get(), back.data(), &n, ct.data(), static_cast<int>(ct.size())),
                1);
      EXPECT_EQ(back, pt);
      EXPECT_NE(ct, pt);
    } else {
      ASSERT_EQ(EVP_CipherUpdate(d.get(), back.data(), &n, pt.data(), static_cast<int>(pt.size())),
                1);
      EXPECT_EQ(n, static_cast<int>(pt.size()));
    }
  }
}

TEST_P(AesModes, XtsUnitLengths) {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  const Bytes iv(16, 7);
  Bytes out, back;
  EXPECT_FALSE(xts("AES-128-XTS", true, key, iv, Bytes(15, 1), out));
  ERR_clear_error();
  const Bytes p17(17, 9);
  ASSERT_TRUE(xts("AES-128-XTS", true, key, iv, p17, out));
  ASSERT_TRUE(xts("AES-128-XTS", false, key, iv, out, back));
  EXPECT_EQ(back, p17);
  // The same IV gives the same output on the same context: the tweak is not advanced.
  Cipher c = fetch("AES-128-XTS");
  Ctx x = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), c.get(), key.data(), iv.data(), nullptr), 1);
  Bytes a(32), b(32);
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(x.get(), a.data(), &n, p17.data(), 17), 1);
  ASSERT_EQ(EVP_EncryptUpdate(x.get(), b.data(), &n, p17.data(), 17), 1);
  EXPECT_EQ(a, b);
  // "keylen": its own value only.
  for (size_t kl : {size_t{32}, size_t{64}}) {
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keylen", &kl), TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_CIPHER_CTX_set_params(x.get(), p), kl == 32 ? 1 : 0);
  }
  ERR_clear_error();
  if (GetParam()) return;  // the long unit once is enough
  // 2^24 bytes is the largest data unit.
  const Bytes big((size_t{1} << 24) + 1, 0);
  Bytes bigout(big.size());
  ASSERT_EQ(EVP_EncryptUpdate(x.get(), bigout.data(), &n, big.data(), 1 << 24), 1);
  EXPECT_EQ(EVP_EncryptUpdate(x.get(), bigout.data(), &n, big.data(), (1 << 24) + 1), 0);
  int reason = 0;
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    if (ERR_GET_REASON(e) == PROV_R_XTS_DATA_UNIT_IS_TOO_LARGE) reason = ERR_GET_REASON(e);
  EXPECT_EQ(reason, PROV_R_XTS_DATA_UNIT_IS_TOO_LARGE);
}

// GB/T 17964 multiplies the tweak by x in the reflected bit order of GHASH: the model takes that
// product from the GHASH multiplication by the element x (first byte 0x40) and runs SM4 itself.
Bytes sm4_xts_gb_model(const Bytes& key, const Bytes& iv, const Bytes& pt) {
  SM4_KEY k1, k2;
  (void)tsrl_sm4_set_key(key.data(), &k1);
  (void)tsrl_sm4_set_key(key.data() + 16, &k2);
  unsigned char t[16];
  tsrl_sm4_encrypt(iv.data(), t, &k2);
  unsigned char x[16] = {0x40};
  tsrl_u128 table[16];
  const uint64_t h[2] = {tsrl::modes::load_be64(x), tsrl::modes::load_be64(x + 8)};
  tsrl_gcm_init_4bit(table, h);
  Bytes out(pt.size());
  for (size_t at = 0; at < pt.size(); at += 16) {
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) b[i] = pt[at + i] ^ t[i];
    tsrl_sm4_encrypt(b, b, &k1);
    for (int i = 0; i < 16; ++i) out[at + i] = b[i] ^ t[i];
    uint64_t xi[2];
    std::memcpy(xi, t, 16);
    tsrl_gcm_gmult_4bit(xi, table);
    std::memcpy(t, xi, 16);
  }
  return out;
}

TEST_P(AesModes, Sm4XtsStandards) {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(3 * i + 1);
  const Bytes iv = hex("0102030405060708090a0b0c0d0e0f10");
  Bytes pt(64);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<unsigned char>(i);
  Bytes gb, gb2, ieee, ieee2, back;
  ASSERT_TRUE(xts("SM4-XTS", true, key, iv, pt, gb));
  EXPECT_EQ(to_hex(gb), to_hex(sm4_xts_gb_model(key, iv, pt)));
  ASSERT_TRUE(xts("SM4-XTS", true, key, iv, pt, gb2, "gB"));
  EXPECT_EQ(gb, gb2);
  ASSERT_TRUE(xts("SM4-XTS", true, key, iv, pt, ieee, "IEEE"));
  ASSERT_TRUE(xts("SM4-XTS", true, key, iv, pt, ieee2, "ieee"));
  EXPECT_EQ(ieee, ieee2);
  // The first block has the unmultiplied tweak in both; the others differ.
  EXPECT_EQ(to_hex(Bytes(gb.begin(), gb.begin() + 16)),
            to_hex(Bytes(ieee.begin(), ieee.begin() + 16)));
  EXPECT_NE(to_hex(Bytes(gb.begin() + 16, gb.end())), to_hex(Bytes(ieee.begin() + 16, ieee.end())));
  EXPECT_FALSE(xts("SM4-XTS", true, key, iv, pt, back, "ANSI"));
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);
  // Stealing in both variants round-trips.
  for (const char* std_name : {"GB", "IEEE"})
    for (size_t len : {size_t{16}, size_t{17}, size_t{31}, size_t{33}, size_t{47}}) {
      SCOPED_TRACE(std::string(std_name) + " " + std::to_string(len));
      const Bytes p(pt.begin(), pt.begin() + static_cast<long>(len));
      Bytes c2;
      ASSERT_TRUE(xts("SM4-XTS", true, key, iv, p, c2, std_name));
      ASSERT_TRUE(xts("SM4-XTS", false, key, iv, c2, back, std_name));
      EXPECT_EQ(back, p);
      if (len % 16 == 0 && std::string(std_name) == "GB") {
        EXPECT_EQ(to_hex(c2), to_hex(sm4_xts_gb_model(key, iv, p)));
      }
    }
}

// ---- NULL ----

TEST_P(AesModes, NullCipherAndTlsMac) {
  Cipher c = fetch("NULL");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_key_length(c.get()), 0);
  EXPECT_EQ(EVP_CIPHER_get_block_size(c.get()), 1);
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), nullptr, nullptr, nullptr), 1);
  Bytes out;
  ASSERT_TRUE(run(e.get(), hex("616263"), out));
  EXPECT_EQ(to_hex(out), "616263");

  Bytes rec(25);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<unsigned char>(i);
  size_t macsize = 20;
  TSRL_PARAM set[] = {TSRL_PARAM_construct_size_t("tls-mac-size", &macsize),
                      TSRL_PARAM_construct_end()};
  auto mac_of = [](EVP_CIPHER_CTX* x) {
    void* mac = nullptr;
    TSRL_PARAM get[] = {TSRL_PARAM_construct_octet_ptr("tls-mac", &mac, 0),
                        TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_CIPHER_CTX_get_params(x, get), 1);
    return std::make_pair(static_cast<unsigned char*>(mac), get[0].return_size);
  };
  // A context initialised for encryption first, then for decryption, strips the MAC.
  ASSERT_EQ(EVP_CIPHER_CTX_set_params(e.get(), set), 1);
  int n = 0;
  Bytes o(32);
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), o.data(), &n, rec.data(), 25), 1);
  EXPECT_EQ(n, 25);
  ASSERT_EQ(EVP_DecryptInit_ex2(e.get(), nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_DecryptUpdate(e.get(), o.data(), &n, rec.data(), 25), 1);
  EXPECT_EQ(n, 5);
  auto [mac, len] = mac_of(e.get());
  EXPECT_EQ(mac, rec.data() + 5);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(EVP_DecryptUpdate(e.get(), o.data(), &n, rec.data(), 19), 0);
  // In place: nothing is copied, the length is reported.
  Bytes inplace = rec;
  ASSERT_EQ(EVP_DecryptUpdate(e.get(), inplace.data(), &n, inplace.data(), 25), 1);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(inplace, rec);
  // A copy strips the MAC as its source does: it never hands the MAC out as plaintext.
  Ctx copy(EVP_CIPHER_CTX_dup(e.get()));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(EVP_DecryptUpdate(copy.get(), o.data(), &n, rec.data(), 25), 1);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(mac_of(copy.get()).first, rec.data() + 5);
  ERR_clear_error();
}

}  // namespace
