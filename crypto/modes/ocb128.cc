// OCB (RFC 7253) over any 128-bit block cipher, with a table of the L values that grows on
// demand.
#include <cstring>

#include "internal/constant_time.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::modes::Cipher;
using tsrl::modes::xor16;

using OcbBlock = unsigned char[16];

// Entries L_0 to L_4 serve block numbers 1 to 31; block 32 is the first to need L_5 and so the
// first to make the table grow.
constexpr size_t kInitialEntries = 5;

// RFC 7253 section 2: doubling in GF(2^128), big-endian.
void ocb_double(const unsigned char in[16], unsigned char out[16]) {
  // The mask is all ones when the bit shifted out is set, so the reduction by 0x87 needs no branch
  // on a value derived from the key.
  const unsigned mask = tsrl::ct::lsb_mask<unsigned>(in[0] >> 7);
  for (int i = 0; i < 15; ++i) out[i] = static_cast<unsigned char>((in[i] << 1) | (in[i + 1] >> 7));
  out[15] = static_cast<unsigned char>((in[15] << 1) ^ (mask & 0x87));
}

// The count is undefined for 0, so block numbers start at 1. Blocks 1, 2, 3 and 4 give 0, 1, 0 and
// 2.
unsigned ntz(uint64_t n) { return static_cast<unsigned>(__builtin_ctzll(n)); }

// L_idx, computing (and growing the table for) the missing entries; null when the table cannot
// grow, with the table as it was.
const unsigned char* lookup_l(OCB128_CONTEXT* ctx, size_t idx) {
  // l_index is the highest entry computed so far, while max_l_index is the number of entries
  // allocated, one more than the highest usable index.
  if (idx <= ctx->l_index) return ctx->l[idx];
  // From 5 entries, idx 5 to 8 gives 9 and idx 9 gives 13.
  if (idx >= ctx->max_l_index) {
    // The smallest size above idx in steps of four entries.
    const size_t entries = ctx->max_l_index + ((idx - ctx->max_l_index + 4) & ~size_t{3});
    // The result stays in its own variable until checked, because the old table is still owned by
    // ctx when the call fails. Success may move the table, so a pointer returned earlier must not
    // be used after another lookup.
    void* grown = TSRL_realloc(ctx->l, entries * sizeof(OcbBlock));
    if (!grown) return nullptr;
    ctx->l = static_cast<OcbBlock*>(grown);
    ctx->max_l_index = entries;
  }
  // Each entry is the double of the one before it, so gaps are filled in order: with l_index 4 and
  // idx 6, entries 5 and 6 are written.
  for (; ctx->l_index < idx; ++ctx->l_index)
    ocb_double(ctx->l[ctx->l_index], ctx->l[ctx->l_index + 1]);
  return ctx->l[idx];
}

// Writes the first len tag bytes to `out`, or compares them with `expected` in constant time.
int ocb_finish(OCB128_CONTEXT* ctx, const unsigned char* expected, unsigned char* out, size_t len) {
  if (len > 16 || len < 1) return -1;
  // Tag = E(Checksum xor Offset xor L_$) xor HASH(K, A)
  tsrl::Wiped<unsigned char, 16> t;
  // The session is only read here. Its offset must already be the one left by the last data block,
  // the partial one included.
  xor16(t, ctx->sess.checksum, ctx->sess.offset);
  xor16(t, t, ctx->l_dollar);
  Cipher(ctx->encrypt, ctx->keyenc)(t, t);
  xor16(t, t, ctx->sess.sum);
  int ret = 1;
  if (out)
    std::memcpy(out, t, len);
  else
    ret = CRYPTO_memcmp(t, expected, len);
  return ret;
}

// Whole blocks through the caller's routine: the first block number fits the machine word,
// and the table holds L_0 to L_floor(log2(last)).
[[nodiscard]] bool run_stream(OCB128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                              size_t blocks, uint64_t last, void* key) {
  // last must not be 0, as the count of leading zeros is then undefined; the callers ensure it by
  // asking for at least one block. For last = 40 the count is 58 and top is 5.
  const size_t top = 63 - static_cast<size_t>(__builtin_clzll(last));
  if (!lookup_l(ctx, top)) return false;
  const auto first = static_cast<size_t>(ctx->sess.blocks_processed + 1);
  // Read only after the lookup, which may have moved the table.
  const OcbBlock* table = ctx->l;
  // Nothing here updates the offset or the checksum afterwards, so the routine itself has to
  // advance both in place for the blocks and the tag that follow.
  tsrl::bridge::call(ctx->stream, in, out, blocks, static_cast<const void*>(key), first,
                     ctx->sess.offset, table, ctx->sess.checksum);
  return true;
}

}  // namespace

extern "C" {

int CRYPTO_ocb128_init(OCB128_CONTEXT* ctx, void* keyenc, void* keydec, block128_fn encrypt,
                       block128_fn decrypt, ocb128_fn stream) {
  // This also supplies the zero block that is enciphered in place into L_* below. It drops any
  // table pointer ctx held, so a context in use needs CRYPTO_ocb128_cleanup first.
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->l_index = 0;
  ctx->max_l_index = kInitialEntries;
  ctx->l = static_cast<OcbBlock*>(TSRL_malloc(kInitialEntries * sizeof(OcbBlock)));
  if (!ctx->l) return 0;
  ctx->encrypt = encrypt;
  ctx->decrypt = decrypt;
  // Only the pointers are kept: the key schedules must outlive the context.
  ctx->keyenc = keyenc;
  ctx->keydec = keydec;
  ctx->stream = stream;
  // L_* = E(0), L_$ = double(L_*), L_0 = double(L_$), L_i = double(L_i-1).
  Cipher(encrypt, keyenc)(ctx->l_star, ctx->l_star);
  ocb_double(ctx->l_star, ctx->l_dollar);
  ocb_double(ctx->l_dollar, ctx->l[0]);
  for (size_t i = 1; i < kInitialEntries; ++i) ocb_double(ctx->l[i - 1], ctx->l[i]);
  ctx->l_index = kInitialEntries - 1;
  return 1;
}

OCB128_CONTEXT* CRYPTO_ocb128_new(void* keyenc, void* keydec, block128_fn encrypt,
                                  block128_fn decrypt, ocb128_fn stream) {
  auto* ctx = static_cast<OCB128_CONTEXT*>(TSRL_malloc(sizeof(OCB128_CONTEXT)));
  if (ctx && !CRYPTO_ocb128_init(ctx, keyenc, keydec, encrypt, decrypt, stream)) {
    // Init fails only when the table cannot be allocated, so there is nothing but the context to
    // free.
    TSRL_free(ctx);
    return nullptr;
  }
  return ctx;
}

int CRYPTO_ocb128_copy_ctx(OCB128_CONTEXT* dest, OCB128_CONTEXT* src, void* keyenc, void* keydec) {
  // Until the table is replaced below, dest->l points at the table of src. A failed allocation
  // leaves it null, so cleaning up dest cannot free what src owns.
  std::memcpy(static_cast<void*>(dest), src, sizeof *dest);
  if (keyenc) dest->keyenc = keyenc;
  if (keydec) dest->keydec = keydec;
  if (src->l) {
    dest->l = static_cast<OcbBlock*>(TSRL_malloc(src->max_l_index * sizeof(OcbBlock)));
    if (!dest->l) return 0;
    std::memcpy(dest->l, src->l, (src->l_index + 1) * sizeof(OcbBlock));
  }
  return 1;
}

int CRYPTO_ocb128_setiv(OCB128_CONTEXT* ctx, const unsigned char* iv, size_t len, size_t taglen) {
  if (len > 15 || len < 1 || taglen > 16 || taglen < 1) return -1;
  std::memset(&ctx->sess, 0, sizeof ctx->sess);
  // Nonce = num2str(TAGLEN mod 128, 7) || zeros || 1 || N (RFC 7253 section 4.2).
  unsigned char nonce[16] = {};
  // The tag length in bits fills the top seven bits: 12 bytes give 96, stored as 0xC0, and 16
  // bytes give 0.
  nonce[0] = static_cast<unsigned char>(((taglen * 8) % 128) << 1);
  std::memcpy(nonce + 16 - len, iv, len);
  // With a 12-byte nonce the marker lands in byte 3. With 15 bytes it shares byte 0 with the tag
  // length, hence the OR.
  nonce[15 - len] |= 1;
  tsrl::Wiped<unsigned char, 16> ktop;
  std::memcpy(ktop, nonce, 16);
  // The low six bits are left out of the cipher input and instead choose the bit position at which
  // the offset is cut from the stretch.
  ktop[15] &= 0xc0;
  Cipher(ctx->encrypt, ctx->keyenc)(ktop, ktop);
  tsrl::Wiped<unsigned char, 24> stretch;
  std::memcpy(stretch, ktop, 16);
  for (int i = 0; i < 8; ++i) stretch[16 + i] = ktop[i] ^ ktop[i + 1];
  const unsigned bottom = nonce[15] & 0x3f;
  // At the largest bottom, 63, byte and shift are both 7, and the last byte read is stretch[23],
  // the end of the array.
  const unsigned byte = bottom / 8, shift = bottom % 8;
  for (unsigned i = 0; i < 16; ++i) {
    unsigned v = static_cast<unsigned>(stretch[byte + i]) << shift;
    if (shift) v |= stretch[byte + i + 1] >> (8 - shift);
    ctx->sess.offset[i] = static_cast<unsigned char>(v);
  }
  return 1;
}

// May be called repeatedly, but only the last call may have a length that is not a multiple of 16,
// since a partial block mixes L_* into the running offset.
int CRYPTO_ocb128_aad(OCB128_CONTEXT* ctx, const unsigned char* aad, size_t len) {
  const Cipher cipher(ctx->encrypt, ctx->keyenc);
  const size_t blocks = len / 16;
  tsrl::Wiped<unsigned char, 16> tmp;
  for (uint64_t i = ctx->sess.blocks_hashed + 1, end = ctx->sess.blocks_hashed + blocks; i <= end;
       ++i, aad += 16) {
    const unsigned char* l = lookup_l(ctx, ntz(i));
    if (!l) return 0;
    // Sum_i = Sum_{i-1} xor ENCIPHER(K, A_i xor Offset_i)
    xor16(ctx->sess.offset_aad, ctx->sess.offset_aad, l);
    xor16(tmp, aad, ctx->sess.offset_aad);
    cipher(tmp, tmp);
    xor16(ctx->sess.sum, ctx->sess.sum, tmp);
  }
  if (const size_t last = len % 16) {
    xor16(ctx->sess.offset_aad, ctx->sess.offset_aad, ctx->l_star);
    std::memset(tmp, 0, 16);
    std::memcpy(tmp, aad, last);
    tmp[last] = 0x80;
    xor16(tmp, tmp, ctx->sess.offset_aad);
    cipher(tmp, tmp);
    xor16(ctx->sess.sum, ctx->sess.sum, tmp);
  }
  ctx->sess.blocks_hashed += blocks;
  return 1;
}

int CRYPTO_ocb128_encrypt(OCB128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                          size_t len) {
  const size_t blocks = len / 16;
  const uint64_t last = ctx->sess.blocks_processed + blocks;
  const Cipher cipher(ctx->encrypt, ctx->keyenc);
  tsrl::Wiped<unsigned char, 16> tmp;
  // The bound keeps block numbers within a 32-bit size_t; beyond it the loop below does the same
  // work block by block.
  const bool streamed = ctx->stream && blocks && last < (uint64_t{1} << 32);
  if (streamed) {
    if (!run_stream(ctx, in, out, blocks, last, ctx->keyenc)) return 0;
    in += 16 * blocks;
    out += 16 * blocks;
  } else {
    for (uint64_t i = ctx->sess.blocks_processed + 1; i <= last; ++i, in += 16, out += 16) {
      const unsigned char* l = lookup_l(ctx, ntz(i));
      if (!l) return 0;
      // C_i = Offset_i xor ENCIPHER(K, P_i xor Offset_i)
      xor16(ctx->sess.offset, ctx->sess.offset, l);
      // The plaintext is summed before out is written, so that in and out may be the same buffer.
      xor16(ctx->sess.checksum, ctx->sess.checksum, in);
      xor16(tmp, in, ctx->sess.offset);
      cipher(tmp, tmp);
      xor16(out, tmp, ctx->sess.offset);
    }
  }
  if (const size_t rest = len % 16) {
    xor16(ctx->sess.offset, ctx->sess.offset, ctx->l_star);
    tsrl::Wiped<unsigned char, 16> pad;
    cipher(ctx->sess.offset, pad);
    std::memset(tmp, 0, 16);
    std::memcpy(tmp, in, rest);
    tmp[rest] = 0x80;
    xor16(ctx->sess.checksum, ctx->sess.checksum, tmp);
    for (size_t i = 0; i < rest; ++i) out[i] = in[i] ^ pad[i];
  }
  ctx->sess.blocks_processed = last;
  return 1;
}

// Plaintext is written before anything is authenticated: the caller must discard it unless
// CRYPTO_ocb128_finish then returns 0.
int CRYPTO_ocb128_decrypt(OCB128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                          size_t len) {
  const size_t blocks = len / 16;
  const uint64_t last = ctx->sess.blocks_processed + blocks;
  tsrl::Wiped<unsigned char, 16> tmp;
  const bool streamed = ctx->stream && blocks && last < (uint64_t{1} << 32);
  if (streamed) {
    if (!run_stream(ctx, in, out, blocks, last, ctx->keydec)) return 0;
    in += 16 * blocks;
    out += 16 * blocks;
  } else {
    const Cipher decipher(ctx->decrypt, ctx->keydec);
    for (uint64_t i = ctx->sess.blocks_processed + 1; i <= last; ++i, in += 16, out += 16) {
      const unsigned char* l = lookup_l(ctx, ntz(i));
      if (!l) return 0;
      // P_i = Offset_i xor DECIPHER(K, C_i xor Offset_i)
      xor16(ctx->sess.offset, ctx->sess.offset, l);
      xor16(tmp, in, ctx->sess.offset);
      decipher(tmp, tmp);
      xor16(out, tmp, ctx->sess.offset);
      xor16(ctx->sess.checksum, ctx->sess.checksum, out);
    }
  }
  if (const size_t rest = len % 16) {
    xor16(ctx->sess.offset, ctx->sess.offset, ctx->l_star);
    tsrl::Wiped<unsigned char, 16> pad;
    // The pad is made with the encrypting direction here too, so decryption needs both keys.
    Cipher(ctx->encrypt, ctx->keyenc)(ctx->sess.offset, pad);
    for (size_t i = 0; i < rest; ++i) out[i] = in[i] ^ pad[i];
    std::memset(tmp, 0, 16);
    // The checksum covers plaintext, taken from out because an in-place call has already
    // overwritten in.
    std::memcpy(tmp, out, rest);
    tmp[rest] = 0x80;
    xor16(ctx->sess.checksum, ctx->sess.checksum, tmp);
  }
  ctx->sess.blocks_processed = last;
  return 1;
}

// Returns 0 when the tag matches and nonzero otherwise, with -1 for a bad length;
// CRYPTO_ocb128_tag returns 1 on success.
int CRYPTO_ocb128_finish(OCB128_CONTEXT* ctx, const unsigned char* tag, size_t len) {
  return ocb_finish(ctx, tag, nullptr, len);
}

int CRYPTO_ocb128_tag(OCB128_CONTEXT* ctx, unsigned char* tag, size_t len) {
  return ocb_finish(ctx, nullptr, tag, len);
}

void CRYPTO_ocb128_cleanup(OCB128_CONTEXT* ctx) {
  if (!ctx) return;
  // Freed before the context is wiped, which holds both the pointer and the size. The whole
  // capacity is passed, not just the computed entries.
  if (ctx->l) TSRL_clear_free(ctx->l, ctx->max_l_index * sizeof(OcbBlock));
  TESSREL_cleanse(ctx, sizeof *ctx);
}

}  // extern "C"
