// The further AES-mode provider ciphers (and NULL) through their dispatch tables: each table's
// constants, and the argument rules the front end does not reach (key and nonce lengths given to
// init, calls before a key, short output room, the one-shot entry).
#include <cstring>

#include "cipher_support.h"
#include "internal/ciphers_aes_modes.h"
#include "tessrel/err.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;
using tsrl::test::aes::AesFamily;

// Drives provider ciphers straight through their dispatch tables and checks both the return value
// and the error reason left behind. One test reads the constants of each table row; the others
// wrap a table in a Ctx, init it, and then call update, final or the one-shot entry. Several tests
// reuse one context for a chain of calls, so a later check depends on the key, IV or parameters
// set earlier. Checks for a reason of 0 also need errors from earlier calls to be gone by then.
class ProvAesModes : public AesFamily {};
TSRL_AES_FAMILIES(ProvAesModes);

struct TableRow {
  const char* name;
  const TSRL_DISPATCH* table;
  unsigned int mode;
  size_t keylen, ivlen, blocksize;
  int aead, custom_iv;
};
// Lengths are in bytes, and XTS and SIV key lengths count both halves of the key: AES-256-XTS has
// 64, AES-128-SIV 32. The padded wraps have a 4-byte IV where plain wrap has 8.
const TableRow kRows[] = {
    {"NULL", tsrl_null_functions, 0, 0, 0, 1, 0, 0},
    {"AES-256-XTS", tsrl_aes256xts_functions, kModeXts, 64, 16, 1, 0, 1},
    {"AES-128-XTS", tsrl_aes128xts_functions, kModeXts, 32, 16, 1, 0, 1},
    {"SM4-XTS", tsrl_sm4xts_functions, kModeXts, 32, 16, 1, 0, 1},
    {"AES-256-OCB", tsrl_aes256ocb_functions, kModeOcb, 32, 12, 16, 1, 1},
    {"AES-128-OCB", tsrl_aes128ocb_functions, kModeOcb, 16, 12, 16, 1, 1},
    {"AES-128-SIV", tsrl_aes128siv_functions, kModeSiv, 32, 0, 1, 1, 1},
    {"AES-256-SIV", tsrl_aes256siv_functions, kModeSiv, 64, 0, 1, 1, 1},
    {"AES-192-GCM-SIV", tsrl_aes192gcm_siv_functions, kModeGcmSiv, 24, 12, 1, 1, 1},
    {"AES-256-WRAP", tsrl_aes256wrap_functions, kModeWrap, 32, 8, 8, 0, 1},
    {"AES-128-WRAP-PAD", tsrl_aes128wrappad_functions, kModeWrap, 16, 4, 8, 0, 1},
    {"AES-192-WRAP-PAD-INV", tsrl_aes192wrappadinv_functions, kModeWrap, 24, 4, 8, 0, 1},
};

TEST_P(ProvAesModes, TableConstants) {
  for (const TableRow& r : kRows) {
    SCOPED_TRACE(r.name);
    Dispatch d(r.table);
    // The start values match no row, so a parameter the table leaves unwritten fails its check.
    // The lengths start at 99 because 0 is a real answer for NULL.
    unsigned int md = 99;
    int aead = 9, civ = 9;
    size_t bs = 0, ivlen = 99, keylen = 99;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("mode", &md),
                      TSRL_PARAM_construct_int("aead", &aead),
                      TSRL_PARAM_construct_int("custom-iv", &civ),
                      TSRL_PARAM_construct_size_t("blocksize", &bs),
                      TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                      TSRL_PARAM_construct_size_t("keylen", &keylen),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams)(p), 1);
    EXPECT_EQ(md, r.mode);
    EXPECT_EQ(keylen, r.keylen);
    EXPECT_EQ(ivlen, r.ivlen);
    EXPECT_EQ(bs, r.blocksize);
    EXPECT_EQ(aead, r.aead);
    EXPECT_EQ(civ, r.custom_iv);
    // Key wrap has no one-shot entry; every other table has all fourteen.
    int filled = 0;
    // The function type is irrelevant here, as the pointers are only compared with nullptr and not
    // called.
    for (int id = 1; id <= 14; ++id) filled += d.get<void (*)()>(id) != nullptr;
    EXPECT_EQ(filled, r.mode == kModeWrap ? 13 : 14);
  }
}

TEST_P(ProvAesModes, KeyAndNonceLengthsAtInit) {
  struct Case {
    const TSRL_DISPATCH* table;
    size_t keylen, ivlen;
    int reason;
  };
  // Each case spoils one length and keeps the other valid, so the reason is unambiguous. For
  // example, OCB with a 16-byte nonce is one past its limit of 15, and AES-256-XTS gets 32 key
  // bytes instead of 64.
  const Case cases[] = {
      {tsrl_aes128siv_functions, 33, 0, PROV_R_INVALID_KEY_LENGTH},
      {tsrl_aes128gcm_siv_functions, 16, 16, PROV_R_INVALID_IV_LENGTH},
      {tsrl_aes128gcm_siv_functions, 24, 12, PROV_R_INVALID_KEY_LENGTH},
      {tsrl_aes128ocb_functions, 16, 16, PROV_R_INVALID_IV_LENGTH},
      {tsrl_aes128ocb_functions, 32, 12, PROV_R_INVALID_KEY_LENGTH},
      {tsrl_aes128xts_functions, 32, 12, PROV_R_INVALID_IV_LENGTH},
      {tsrl_aes256xts_functions, 32, 16, PROV_R_INVALID_KEY_LENGTH},
      {tsrl_sm4xts_functions, 16, 16, PROV_R_INVALID_KEY_LENGTH},
      {tsrl_aes128wrap_functions, 16, 4, PROV_R_INVALID_IV_LENGTH},
      {tsrl_aes128wrappad_functions, 24, 4, PROV_R_INVALID_KEY_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keylen) + "/" + std::to_string(c.ivlen));
    Bytes key(c.keylen);
    // Counting bytes make the two halves of an XTS key differ, so equal halves cannot be why init
    // fails.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    const Bytes iv(c.ivlen, 3);
    for (bool enc : {true, false}) {
      // A fresh context for each direction keeps a failed init from affecting the next one.
      Ctx x(c.table);
      ASSERT_NE(x.get(), nullptr);
      EXPECT_EQ(x.init(enc, &key, c.ivlen ? &iv : nullptr), 0);
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
  // OCB takes nonces of 1 to 15 bytes at init, resetting its nonce length.
  const Bytes key(16, 1), n1(1, 2);
  Ctx ocb(tsrl_aes128ocb_functions);
  ASSERT_EQ(ocb.init(true, &key, &n1), 1);
  size_t ivlen = 0;
  ASSERT_TRUE(ocb.get_size("ivlen", &ivlen));
  // The table's own value is 12, so a 1 here must come from the nonce passed to init.
  EXPECT_EQ(ivlen, 1u);
}

TEST_P(ProvAesModes, NothingRunsBeforeAKey) {
  const Bytes in(32, 1);
  unsigned char out[64];
  size_t outl = 0;
  for (const TSRL_DISPATCH* t :
       {tsrl_aes128siv_functions, tsrl_aes128gcm_siv_functions, tsrl_aes128ocb_functions,
        tsrl_aes128xts_functions, tsrl_aes128wrap_functions}) {
    Ctx x(t);
    // Init without a key succeeds, which leaves the refusal to update. The input is two whole
    // blocks and the output has room for 64 bytes, so no length can be the cause.
    ASSERT_EQ(x.init(true, nullptr, nullptr), 1);
    EXPECT_EQ(x.update(out, &outl, sizeof(out), in.data(), in.size()), 0);
    // The reason is not read here, so the queue is emptied to keep these errors out of later
    // checks.
    ERR_clear_error();
  }
}

TEST_P(ProvAesModes, XtsOneShotAndOutputRoom) {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i + 1);
  // 40 bytes is two blocks and 8 bytes over, so the successful call also covers a partial last
  // block.
  const Bytes iv(16, 9), in(40, 5);
  Bytes out(64);
  size_t outl = 0;
  for (const TSRL_DISPATCH* t : {tsrl_aes128xts_functions, tsrl_sm4xts_functions}) {
    Ctx x(t);
    // No IV yet: the unit is refused without an error entry.
    ASSERT_EQ(x.init(true, &key, nullptr), 1);
    EXPECT_EQ(x.cipher(out.data(), &outl, out.size(), in.data(), in.size()), 0);
    EXPECT_EQ(last_reason(), 0);
    // Only the IV is supplied; the key from the first init stays in place.
    ASSERT_EQ(x.init(true, nullptr, &iv), 1);
    // XTS needs at least one 16-byte block, so 15 bytes is the longest refused length.
    EXPECT_EQ(x.cipher(out.data(), &outl, out.size(), in.data(), 15), 0);
    EXPECT_EQ(last_reason(), 0);
    EXPECT_EQ(x.update(out.data(), &outl, 39, in.data(), in.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    ASSERT_EQ(x.cipher(out.data(), &outl, out.size(), in.data(), in.size()), 1);
    EXPECT_EQ(outl, in.size());
    // The same short input as above, but update records an error where the one-shot entry stays
    // silent.
    EXPECT_EQ(x.update(out.data(), &outl, out.size(), in.data(), 15), 0);
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
    // Final succeeds with no output room because update has already written everything.
    EXPECT_EQ(x.final(out.data(), &outl, 0), 1);
    EXPECT_EQ(outl, 0u);
  }
  // "xts_standard" of another type fails without an error entry.
  Ctx sm4(tsrl_sm4xts_functions);
  EXPECT_EQ(sm4.set_uint("xts_standard", 1), 0);
  EXPECT_EQ(last_reason(), 0);
  // A copy keeps the standard and its own key pointers.
  ASSERT_EQ(sm4.init(true, &key, &iv), 1);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("xts_standard", const_cast<char*>("IEEE"), 0),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(sm4.set_params(p), 1);
  Bytes a(40), b(40);
  {
    // The copy is used and destroyed before the source encrypts, so the source must still work
    // once the copy is gone.
    Ctx copy(sm4, 0);
    ASSERT_NE(copy.get(), nullptr);
    ASSERT_EQ(copy.cipher(b.data(), &outl, b.size(), in.data(), in.size()), 1);
  }
  ASSERT_EQ(sm4.cipher(a.data(), &outl, a.size(), in.data(), in.size()), 1);
  EXPECT_EQ(a, b);
}

TEST_P(ProvAesModes, WrapArgumentRules) {
  const Bytes kek(16, 4), data(16, 5);
  Ctx w(tsrl_aes128wrap_functions);
  // No IV is given, yet the wraps below succeed, so key wrap does not require one.
  ASSERT_EQ(w.init(true, &kek, nullptr), 1);
  unsigned char out[32];
  size_t outl = 0;
  // A missing input with a length fails without an error entry.
  EXPECT_EQ(w.update(out, &outl, sizeof(out), nullptr, 16), 0);
  EXPECT_EQ(last_reason(), 0);
  // Output room below the wrapped length.
  EXPECT_EQ(w.update(out, &outl, 23, data.data(), 16), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // Wrapping adds 8 bytes, so 16 become 24. Exactly that much room is enough, and the two failed
  // calls above do not spoil the context.
  ASSERT_EQ(w.update(out, &outl, 24, data.data(), 16), 1);
  EXPECT_EQ(outl, 24u);
  // A duplicate wraps as its source does.
  Ctx copy(w, 0);
  unsigned char again[32];
  ASSERT_EQ(copy.update(again, &outl, sizeof(again), data.data(), 16), 1);
  EXPECT_EQ(std::memcmp(out, again, 24), 0);
}

TEST_P(ProvAesModes, NullCipherRules) {
  Ctx n(tsrl_null_functions);
  ASSERT_EQ(n.init(false, nullptr, nullptr), 1);
  // With a MAC size of 4, the 8-byte record below yields its first 4 bytes.
  ASSERT_EQ(n.set_size("tls-mac-size", 4), 1);
  const Bytes rec = hex("0102030405060708");
  unsigned char out[8];
  size_t outl = 99;
  // The reduced length must fit; a failure leaves the output length alone.
  EXPECT_EQ(n.update(out, &outl, 3, rec.data(), rec.size()), 0);
  EXPECT_EQ(outl, 99u);
  ASSERT_EQ(n.update(out, &outl, 4, rec.data(), rec.size()), 1);
  EXPECT_EQ(outl, 4u);
  EXPECT_EQ(to_hex(Bytes(out, out + 4)), "01020304");
  size_t keylen = 9, ivlen = 9;
  EXPECT_TRUE(n.get_size("keylen", &keylen));
  EXPECT_TRUE(n.get_size("ivlen", &ivlen));
  // Both values are unsigned and start at 9, so a sum of 0 shows that each was written as 0.
  EXPECT_EQ(keylen + ivlen, 0u);
  // The MAC size must be readable as a size.
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("tls-mac-size", const_cast<char*>("4"), 0),
                      TSRL_PARAM_construct_end()};
  // The text "4" is refused and not parsed as a number.
  EXPECT_EQ(n.set_params(bad), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_GET_PARAMETER);
}

}  // namespace
