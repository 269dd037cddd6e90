// AES-GCM-SIV (RFC 8452) for the default provider. Per message, the message keys are derived
// from the key and the nonce (section 4), the tag is POLYVAL over the associated data and the
// plaintext encrypted under the message-encryption key, and the data runs through AES in a 32-bit
// little-endian counter mode started from the tag. AES runs through a fetched AES-ECB context;
// POLYVAL is computed with the GHASH routines (appendix A).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/byte_order.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/constant_time.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Handles one message per init: init stores key and nonce and derives that message's keys, updates
// without an output buffer gather associated data, and a single update with one processes the
// whole text. The text cannot be split, because the tag over all of it is also the start of the
// counter stream. When decrypting, the expected tag must therefore be set before the data. Final
// writes no bytes; it handles an empty message or confirms the result. The context's flags carry
// this order from call to call.
constexpr size_t kBlock = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

struct PROV_AES_GCM_SIV_CIPHER_CTX;

// The steps the provider entry points reach through ctx->hw. cipher tells its three jobs apart by
// null pointers: no input means finish, no output means associated data, and both present means
// message data.
struct PROV_AES_GCM_SIV_HW {
  int (*initkey)(PROV_AES_GCM_SIV_CIPHER_CTX* ctx);
  int (*cipher)(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                size_t len);
  int (*dup_ctx)(PROV_AES_GCM_SIV_CIPHER_CTX* dst, const PROV_AES_GCM_SIV_CIPHER_CTX* src);
  void (*clean_ctx)(PROV_AES_GCM_SIV_CIPHER_CTX* ctx);
};

struct PROV_AES_GCM_SIV_CIPHER_CTX {
  // Owned by the context. Null until a derivation succeeds and again after one fails, which is how
  // update and final know that there are no usable message keys. After a derivation it is keyed
  // with the message-encryption key.
  EVP_CIPHER_CTX* ecb_ctx;
  const PROV_AES_GCM_SIV_HW* hw;
  unsigned char* aad;  // allocated to a multiple of 16, the tail zero-filled
  TSRL_LIB_CTX* libctx;
  PROV_CTX* provctx;
  // The true length without padding. The length block of the tag needs it, and round_up16 of it
  // gives the allocated size: 20 bytes sit in a buffer of 32.
  size_t aad_len;
  size_t key_len;
  // Kept from message to message, so an init that brings only a new nonce can derive fresh message
  // keys. Sized for the longest key; the first key_len bytes count.
  unsigned char key_generating_key[32];
  unsigned char message_encryption_key[32];
  unsigned char message_authentication_key[16];
  unsigned char tag[kTagLen];
  unsigned char expected_tag[kTagLen];
  unsigned char nonce[kNonceLen];
  tsrl_u128 polyval_table[16];
  unsigned int enc : 1;
  unsigned int have_expected_tag : 1;
  // Set only after a message was processed in full, and for decryption only once its tag matched.
  // Final and the tag getter rely on it.
  unsigned int tag_generated : 1;
  // This flag and the next limit each direction to one message per derivation; deriving keys
  // clears both.
  unsigned int used_for_encryption : 1;
  unsigned int used_for_decryption : 1;
  // Lifts that limit, so that several messages can run under the same derived keys.
  unsigned int speed : 1;
  unsigned int key_set : 1;  // a caller's key was given: no message runs under the zero key
};

// 0 stays 0, 1 and 16 give 16, and 17 gives 32.
size_t round_up16(size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// The temporary lets out and in be the same buffer.
void byte_reverse16(unsigned char* out, const unsigned char* in) {
  unsigned char t[kBlock];
  for (size_t i = 0; i < kBlock; ++i) t[i] = in[kBlock - 1 - i];
  std::memcpy(out, t, kBlock);
}

// Wipes as it frees, using the padded size the buffer was allocated with. Resetting both fields
// makes a second call harmless.
void clear_aad(PROV_AES_GCM_SIV_CIPHER_CTX* ctx) {
  if (ctx->aad != nullptr) TSRL_clear_free(ctx->aad, round_up16(ctx->aad_len));
  ctx->aad = nullptr;
  ctx->aad_len = 0;
}

// POLYVAL(H, X) = ByteReverse(GHASH(mulX_GHASH(ByteReverse(H)), ByteReverse(X_i)...)).
void polyval_ghash_key_setup(tsrl_u128 table[16], const unsigned char h[16]) {
  tsrl::Wiped<unsigned char, 16> hr;
  byte_reverse16(hr, h);
  // In GHASH bit order the last bit of the block is the highest power of x, so this is the bit
  // that falls off when multiplying by x. Taking it as a mask avoids a branch on key material.
  const unsigned carry = tsrl::ct::lsb_mask<unsigned>(hr[15]);
  // Runs from the end so that hr[i - 1] is still unshifted when its low bit moves into hr[i].
  for (int i = 15; i > 0; --i) hr[i] = static_cast<unsigned char>((hr[i] >> 1) | (hr[i - 1] << 7));
  // Folds the lost bit back in by the field polynomial. A reversed key that is zero except for a
  // last byte of 0x01 shifts to all zeros and becomes 0xe1 followed by fifteen zero bytes.
  hr[0] = static_cast<unsigned char>((hr[0] >> 1) ^ (carry & 0xe1));
  const uint64_t hw[2] = {tsrl::modes::load_be64(hr), tsrl::modes::load_be64(hr + 8)};
  tsrl_gcm_init_4bit(table, hw);
}

// acc stays in POLYVAL byte order between calls and is reversed only while GHASH works on it, so
// calls can be chained. Only whole blocks are taken: with len 20 the last 4 bytes are ignored, so
// callers must pad. With len 0, data is not read and may be null.
void polyval_ghash_absorb(const tsrl_u128 table[16], unsigned char acc[16],
                          const unsigned char* data, size_t len) {
  uint64_t xi[2];
  unsigned char b[kBlock];
  byte_reverse16(b, acc);
  std::memcpy(xi, b, kBlock);
  for (size_t at = 0; at + kBlock <= len; at += kBlock) {
    byte_reverse16(b, data + at);
    tsrl_gcm_ghash_4bit(xi, table, b, kBlock);
  }
  std::memcpy(b, xi, kBlock);
  byte_reverse16(acc, b);
  TESSREL_cleanse(b, sizeof(b));
}

// len must be a multiple of 16, as padding is off. The callers pass at most 256 bytes, so the cast
// to int cannot overflow.
[[nodiscard]] bool ecb_encrypt(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, const unsigned char* in,
                               unsigned char* out, size_t len) {
  int outl = 0;
  return EVP_EncryptUpdate(ctx->ecb_ctx, out, &outl, in, static_cast<int>(len)) &&
         static_cast<size_t>(outl) == len;
}

// A null result for another key length makes the key derivation fail.
const char* ecb_name(size_t key_len) {
  switch (key_len) {
    case 16:
      return "AES-128-ECB";
    case 24:
      return "AES-192-ECB";
    case 32:
      return "AES-256-ECB";
    default:
      return nullptr;
  }
}

int aes_gcm_siv_hw_derive_keys(PROV_AES_GCM_SIV_CIPHER_CTX* ctx) {
  const char* name = ecb_name(ctx->key_len);
  EVP_CIPHER* ecb = name != nullptr ? EVP_CIPHER_fetch(ctx->libctx, name, nullptr) : nullptr;
  // The fetched cipher is let go on every path out, including a failed fetch, as EVP_CIPHER_free
  // accepts null.
  auto release = tsrl::scope_exit([&] { EVP_CIPHER_free(ecb); });
  // Dropping the AES context, rather than only returning 0, keeps a later update from running
  // under the previous message's keys.
  auto fail = [&] {
    EVP_CIPHER_CTX_free(ctx->ecb_ctx);
    ctx->ecb_ctx = nullptr;
    return 0;
  };
  // A new message starts without the associated data of the one before.
  clear_aad(ctx);
  if (ecb == nullptr) return fail();
  // An AES context left from an earlier message is reused and simply keyed again.
  if (ctx->ecb_ctx == nullptr && (ctx->ecb_ctx = EVP_CIPHER_CTX_new()) == nullptr) return fail();
  if (!EVP_EncryptInit_ex2(ctx->ecb_ctx, ecb, ctx->key_generating_key, nullptr, nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx->ecb_ctx, 0))
    return fail();
  // Block i is the little-endian counter i and the nonce; the first half of each output counts.
  tsrl::Wiped<unsigned char, 16> in, out;
  tsrl::Wiped<unsigned char, 48> keys;
  // Each block yields 8 bytes, and 16 + key_len are needed: 4 blocks give 32 bytes for a 16-byte
  // key, 5 give 40 for 24, and 6 give 48 for 32, which fills keys exactly.
  const size_t blocks = 2 + ctx->key_len / 8;
  for (size_t i = 0; i < blocks; ++i) {
    std::memset(in, 0, kBlock);
    // The counter field is four bytes long, but i stays below 6, so one byte holds it and the
    // memset supplies the rest.
    in[0] = static_cast<unsigned char>(i);
    std::memcpy(in + 4, ctx->nonce, kNonceLen);
    if (!ecb_encrypt(ctx, in, out, kBlock)) return fail();
    std::memcpy(keys + 8 * i, out, 8);
  }
  std::memcpy(ctx->message_authentication_key, keys, 16);
  std::memcpy(ctx->message_encryption_key, keys + 16, ctx->key_len);
  // Switches the same AES context from the key-generating key to the message key; the tag and the
  // counter stream both run under it from here on.
  if (!EVP_EncryptInit_ex2(ctx->ecb_ctx, ecb, ctx->message_encryption_key, nullptr, nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx->ecb_ctx, 0))
    return fail();
  ctx->used_for_encryption = 0;
  ctx->used_for_decryption = 0;
  return 1;
}

// CTR with a 32-bit little-endian counter in the first four bytes, wrapping modulo 2^32.
int aes_gcm_siv_ctr32_step(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, const unsigned char init[16],
                           unsigned char* out, const unsigned char* in, size_t len) {
  constexpr size_t kBatch = 16;  // counter blocks encrypted per call of the front end
  tsrl::Wiped<unsigned char, kBatch * kBlock> ctrs, ks;
  tsrl::Wiped<unsigned char, 16> block;
  std::memcpy(block, init, kBlock);
  uint32_t counter = tsrl::bytes::load_le32(block);
  bool ok = true;
  while (len > 0) {
    // The last batch rounds up to whole blocks. For 300 bytes the first pass uses 16 blocks for
    // 256 bytes, and the second uses 3 blocks, of which 44 of the 48 keystream bytes are needed.
    const size_t n = len < kBatch * kBlock ? (len + kBlock - 1) / kBlock : kBatch;
    for (size_t i = 0; i < n; ++i, ++counter) {
      unsigned char* c = ctrs + i * kBlock;
      // Bytes 4 to 15 are the same in every block; a counter that wraps does not carry into them.
      std::memcpy(c + 4, block + 4, kBlock - 4);
      tsrl::bytes::store_le32(c, counter);
    }
    ok &= ecb_encrypt(ctx, ctrs, ks, n * kBlock);
    const size_t take = len < n * kBlock ? len : n * kBlock;
    // Each byte is read before its place is written, so in and out may be the same buffer.
    for (size_t i = 0; i < take; ++i) out[i] = in[i] ^ ks[i];
    in += take;
    out += take;
    len -= take;
  }
  return ok ? 1 : 0;
}

// The tag of section 4 over the buffered associated data and the plaintext p.
[[nodiscard]] bool compute_tag(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, const unsigned char* p,
                               size_t len) {
  tsrl::Wiped<unsigned char, 16> s, last;
  std::memset(s, 0, kBlock);
  // The authentication key changes with each derivation, so the table is rebuilt for every tag.
  polyval_ghash_key_setup(ctx->polyval_table, ctx->message_authentication_key);
  // The buffer's zero-filled tail lets the padded length be absorbed directly, with no partial
  // block to treat.
  if (ctx->aad != nullptr)
    polyval_ghash_absorb(ctx->polyval_table, s, ctx->aad, round_up16(ctx->aad_len));
  const size_t whole = len / kBlock * kBlock;
  polyval_ghash_absorb(ctx->polyval_table, s, p, whole);
  // A short last block is padded with zeros in a separate buffer, as the caller's data ends before
  // the block does.
  if (len > whole) {
    std::memset(last, 0, kBlock);
    std::memcpy(last, p + whole, len - whole);
    polyval_ghash_absorb(ctx->polyval_table, s, last, kBlock);
  }
  unsigned char lengths[kBlock];
  // Lengths are in bits, little-endian, associated data first: 20 bytes of it and 3 of text put
  // 0xa0 in byte 0 and 0x18 in byte 8. This tells zero padding apart from real zero bytes.
  const uint64_t bits[2] = {uint64_t{ctx->aad_len} * 8, uint64_t{len} * 8};
  for (int w = 0; w < 2; ++w)
    for (int b = 0; b < 8; ++b) lengths[8 * w + b] = static_cast<unsigned char>(bits[w] >> (8 * b));
  polyval_ghash_absorb(ctx->polyval_table, s, lengths, kBlock);
  for (size_t i = 0; i < kNonceLen; ++i) s[i] ^= ctx->nonce[i];
  // The top bit is cleared here and set in every counter block, so the tag's input can never equal
  // a counter block under the same key.
  s[15] &= 0x7f;
  return ecb_encrypt(ctx, s, ctx->tag, kBlock);
}

int aes_gcm_siv_encrypt(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, const unsigned char* in,
                        unsigned char* out, size_t len) {
  // Cleared before any check, so a call that is refused or fails leaves no tag to be read.
  ctx->tag_generated = 0;
  if (ctx->used_for_encryption && !ctx->speed) return 0;
  ctx->used_for_encryption = 1;
  // The tag has to come first: it starts the counter stream, and when out is the same buffer as
  // in, the stream overwrites the plaintext the tag covers.
  if (!compute_tag(ctx, in, len)) return 0;
  unsigned char counter[kBlock];
  std::memcpy(counter, ctx->tag, kBlock);
  counter[15] |= 0x80;
  if (!aes_gcm_siv_ctr32_step(ctx, counter, out, in, len)) return 0;
  ctx->tag_generated = 1;
  return 1;
}

int aes_gcm_siv_decrypt(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, const unsigned char* in,
                        unsigned char* out, size_t len) {
  ctx->tag_generated = 0;
  if (ctx->used_for_decryption && !ctx->speed) return 0;
  ctx->used_for_decryption = 1;
  // The expected tag starts the counter stream, so nothing can be decrypted without it. The
  // direction already counts as used here, so after this failure a new init is needed unless speed
  // is set.
  if (!ctx->have_expected_tag) return 0;
  unsigned char counter[kBlock];
  std::memcpy(counter, ctx->expected_tag, kBlock);
  counter[15] |= 0x80;
  // The reverse of encryption: the text is recovered first, then the tag is computed over that
  // output and compared in constant time.
  if (!aes_gcm_siv_ctr32_step(ctx, counter, out, in, len) || !compute_tag(ctx, out, len) ||
      CRYPTO_memcmp(ctx->tag, ctx->expected_tag, kTagLen) != 0) {
    // No plaintext of a message that fails its check is released.
    if (len > 0) TESSREL_cleanse(out, len);
    return 0;
  }
  ctx->tag_generated = 1;
  return 1;
}

int aes_gcm_siv_hw_cipher(PROV_AES_GCM_SIV_CIPHER_CTX* ctx, unsigned char* out,
                          const unsigned char* in, size_t len) {
  if (in == nullptr) {
    // Finish. A direction that has processed no message yet processes the empty one
    // (RFC 8452 appendix C starts with empty plaintexts).
    if (ctx->enc) {
      if (!ctx->used_for_encryption) return aes_gcm_siv_encrypt(ctx, nullptr, nullptr, 0);
      return ctx->tag_generated;
    }
    if (!ctx->used_for_decryption) return aes_gcm_siv_decrypt(ctx, nullptr, nullptr, 0);
    // Compares again instead of trusting the flag alone, since the expected tag may have been set
    // anew after the data was decrypted.
    return ctx->tag_generated && ctx->have_expected_tag &&
           CRYPTO_memcmp(ctx->tag, ctx->expected_tag, kTagLen) == 0;
  }
  if (out == nullptr) {
    // Associated data, concatenated over updates.
    const size_t old = round_up16(ctx->aad_len);
    // Growth goes by whole blocks: with 20 bytes held, 5 more still fit in 32, while 13 more make
    // 33 and need 48.
    const size_t need = round_up16(ctx->aad_len + len);
    auto* p = static_cast<unsigned char*>(TSRL_clear_realloc(ctx->aad, old, need == 0 ? 1 : need));
    if (p == nullptr) return 0;
    ctx->aad = p;
    // Written straight after the real bytes, over the old padding, so that several updates hash
    // the same as one long one.
    std::memcpy(p + ctx->aad_len, in, len);
    ctx->aad_len += len;
    // The tail is zeroed afresh, because compute_tag absorbs the padded length and grown memory
    // need not be zero.
    std::memset(p + ctx->aad_len, 0, need - ctx->aad_len);
    return 1;
  }
  return ctx->enc ? aes_gcm_siv_encrypt(ctx, in, out, len) : aes_gcm_siv_decrypt(ctx, in, out, len);
}

int aes_gcm_siv_hw_copy_ecb(PROV_AES_GCM_SIV_CIPHER_CTX* dst,
                            const PROV_AES_GCM_SIV_CIPHER_CTX* src) {
  dst->ecb_ctx = nullptr;
  // A context that was never keyed has nothing to copy, and its duplicate is just as valid.
  if (src->ecb_ctx == nullptr) return 1;
  if ((dst->ecb_ctx = EVP_CIPHER_CTX_new()) == nullptr) return 0;
  if (!EVP_CIPHER_CTX_copy(dst->ecb_ctx, src->ecb_ctx)) {
    EVP_CIPHER_CTX_free(dst->ecb_ctx);
    dst->ecb_ctx = nullptr;
    return 0;
  }
  return 1;
}

void aes_gcm_siv_hw_clean(PROV_AES_GCM_SIV_CIPHER_CTX* ctx) {
  EVP_CIPHER_CTX_free(ctx->ecb_ctx);
  ctx->ecb_ctx = nullptr;
}

constexpr PROV_AES_GCM_SIV_HW kAesGcmSivHw = {aes_gcm_siv_hw_derive_keys, aes_gcm_siv_hw_cipher,
                                              aes_gcm_siv_hw_copy_ecb, aes_gcm_siv_hw_clean};

void* aes_gcm_siv_newctx(void* provctx, size_t keybits) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx =
      static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_AES_GCM_SIV_CIPHER_CTX)));
  if (ctx == nullptr) return nullptr;
  // The key size is fixed here for the life of the context; init and the "keylen" parameter can
  // only agree with it.
  ctx->key_len = keybits / 8;
  ctx->hw = &kAesGcmSivHw;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  if (provctx != nullptr) ctx->libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  return ctx;
}

void aes_gcm_siv_free_context(void* vctx) {
  auto* ctx = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  if (ctx == nullptr) return;
  // Both owned buffers must go before the context itself, whose wipe also clears the keys and
  // tags.
  clear_aad(ctx);
  ctx->hw->clean_ctx(ctx);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

void* aes_gcm_siv_dup_context(void* vctx) {
  auto* in = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running() || in->hw == nullptr) return nullptr;
  auto* ret = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(TSRL_malloc(sizeof(*in)));
  if (ret == nullptr) return nullptr;
  // Keys, tags and flags come along, so a copy made in the middle of a message carries on from the
  // same point.
  std::memcpy(ret, in, sizeof(*in));
  // These two still point at the source's buffers after the byte copy. They are cleared before the
  // guard exists, so a failure cannot free what belongs to the source.
  ret->aad = nullptr;
  ret->ecb_ctx = nullptr;
  // The guard leaves out the AES context because copying it is the last step, and that step cleans
  // up after itself when it fails.
  auto fail = tsrl::scope_exit([&] {
    clear_aad(ret);
    TSRL_clear_free(ret, sizeof(*ret));
  });
  if (in->aad != nullptr) {
    const size_t n = round_up16(in->aad_len);
    if ((ret->aad = static_cast<unsigned char*>(TSRL_malloc(n == 0 ? 1 : n))) == nullptr)
      return nullptr;
    std::memcpy(ret->aad, in->aad, n);
  }
  if (!ret->hw->dup_ctx(ret, in)) return nullptr;
  fail.release();
  return ret;
}

int tsrl_aes_gcm_siv_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tag")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING || p->data_size != kTagLen || p->data == nullptr)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // When encrypting, a tag of the right form is accepted but not stored.
    if (!ctx->enc) {
      std::memcpy(ctx->expected_tag, p->data, kTagLen);
      ctx->have_expected_tag = 1;
    }
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "speed")) {
    unsigned int speed = 0;
    if (!TSRL_PARAM_get_uint(p, &speed))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    ctx->speed = speed != 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen")) {
    size_t keylen = 0;
    if (!TSRL_PARAM_get_size_t(p, &keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The length can only be confirmed, not changed. The parameters are handled in turn, so a tag
    // or speed given in the same call stays applied when this fails.
    if (keylen != ctx->key_len) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  return 1;
}

int aes_gcm_siv_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                     size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Set before the parameters are read, because the tag parameter is stored only when the context
  // is decrypting.
  ctx->enc = enc ? 1 : 0;
  // Key and nonce may come in separate calls. Each call derives again from what is stored, so the
  // last one works with both.
  if (key != nullptr) {
    if (keylen != ctx->key_len) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    std::memcpy(ctx->key_generating_key, key, keylen);
    ctx->key_set = 1;
  }
  if (iv != nullptr) {
    if (ivlen != kNonceLen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
    std::memcpy(ctx->nonce, iv, kNonceLen);
  }
  // Without a key yet there is nothing to derive; the associated data is still a new message's.
  if (!ctx->key_set)
    clear_aad(ctx);
  else if (!ctx->hw->initkey(ctx))
    return 0;
  // Comes after the derivation, so a bad parameter fails the init even though the message keys are
  // already in place.
  return tsrl_aes_gcm_siv_set_ctx_params(ctx, params);
}

int aes_gcm_siv_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                             const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return aes_gcm_siv_init(vctx, key, keylen, iv, ivlen, params, 1);
}
int aes_gcm_siv_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                             const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return aes_gcm_siv_init(vctx, key, keylen, iv, ivlen, params, 0);
}

int tsrl_aes_gcm_siv_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                            const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Empty input succeeds without touching the message state; an empty message is left for final to
  // process.
  if (inl == 0) {
    if (outl != nullptr) *outl = 0;
    return 1;
  }
  // The size is checked only when there is an output buffer, as associated data produces no
  // output.
  if (out != nullptr && outsize < inl)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // A context that was never keyed has no AES context to run.
  if (!ctx->key_set || ctx->ecb_ctx == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (!ctx->hw->cipher(ctx, out, in, inl)) return 0;
  // Input and output lengths match because the tag is not appended; it travels through the "tag"
  // parameter.
  if (outl != nullptr) *outl = inl;
  return 1;
}

int aes_gcm_siv_final_step(void* vctx, unsigned char*, size_t* outl, size_t) {
  auto* ctx = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !ctx->key_set || ctx->ecb_ctx == nullptr) return 0;
  // Null input asks for the finish step, so decryption reports a wrong or missing tag here as
  // failure.
  if (!ctx->hw->cipher(ctx, nullptr, nullptr, 0)) return 0;
  if (outl != nullptr) *outl = 0;
  return 1;
}

int tsrl_aes_gcm_siv_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_GCM_SIV_CIPHER_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "tag");
  if (p != nullptr && p->data_type == TSRL_PARAM_OCTET_STRING) {
    // A tag is handed out only by an encrypting context that has completed a message, and only
    // into a parameter of exactly 16 bytes.
    if (!ctx->enc || !ctx->tag_generated || p->data_size != kTagLen ||
        !TSRL_PARAM_set_octet_string(p, ctx->tag, kTagLen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  for (const char* key : {"taglen", "keylen"}) {
    p = TSRL_PARAM_locate(params, key);
    // The first letter tells the two names apart: "taglen" reports 16 and "keylen" the context's
    // own key size.
    if (p != nullptr && !TSRL_PARAM_set_size_t(p, key[0] == 't' ? kTagLen : ctx->key_len))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return 1;
}

const TSRL_PARAM kGcmSivGettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"taglen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM kGcmSivSettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"speed", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* aes_gcm_siv_gettable_ctx_list(void*, void*) { return kGcmSivGettable; }
const TSRL_PARAM* aes_gcm_siv_settable_ctx_list(void*, void*) { return kGcmSivSettable; }

// newctx receives only the provider context, so the key size has to be part of the type. The last
// two numbers passed on are sizes in bits: a one-byte block and the 12-byte nonce.
template <size_t Kbits>
struct Alg {
  static void* newctx(void* provctx) { return aes_gcm_siv_newctx(provctx, Kbits); }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeGcmSiv,
                                          kCipherFlagAead | kCipherFlagCustomIv, Kbits, 8, 96);
  }
};

}  // namespace

#define FN TSRL_DISPATCH_ENTRY
// extern gives the const array external linkage, which a const at namespace scope would otherwise
// lack. Update and the one-call cipher entry share a function, so the one-message rule holds for
// both.
#define AES_GCM_SIV_CIPHER(name, kbits)                                   \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                \
      FN(kCipherFuncNewctx, Alg<kbits>::newctx),                          \
      FN(kCipherFuncFreectx, aes_gcm_siv_free_context),                   \
      FN(kCipherFuncDupctx, aes_gcm_siv_dup_context),                     \
      FN(kCipherFuncEncryptInit, aes_gcm_siv_encrypt_init),               \
      FN(kCipherFuncDecryptInit, aes_gcm_siv_decrypt_init),               \
      FN(kCipherFuncUpdate, tsrl_aes_gcm_siv_cipher),                     \
      FN(kCipherFuncFinal, aes_gcm_siv_final_step),                       \
      FN(kCipherFuncCipher, tsrl_aes_gcm_siv_cipher),                     \
      FN(kCipherFuncGetParams, Alg<kbits>::get_params),                   \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params), \
      FN(kCipherFuncGetCtxParams, tsrl_aes_gcm_siv_get_ctx_params),       \
      FN(kCipherFuncGettableCtxParams, aes_gcm_siv_gettable_ctx_list),    \
      FN(kCipherFuncSetCtxParams, tsrl_aes_gcm_siv_set_ctx_params),       \
      FN(kCipherFuncSettableCtxParams, aes_gcm_siv_settable_ctx_list),    \
      {0, nullptr},                                                       \
  };

// The name becomes part of the symbol, here tsrl_aes128gcm_siv_functions.
AES_GCM_SIV_CIPHER(aes128gcm_siv, 128)
AES_GCM_SIV_CIPHER(aes192gcm_siv, 192)
AES_GCM_SIV_CIPHER(aes256gcm_siv, 256)
