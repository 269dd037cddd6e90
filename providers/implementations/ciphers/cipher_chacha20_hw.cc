// The ChaCha20 cipher's hardware table: key and IV words, and the stream that keeps one
// keystream block for partial data and carries the 32-bit block counter into word 1.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/chacha.h"
#include "internal/ciphers_chacha.h"

namespace {

using tsrl::bytes::load_le32;

int chacha20_hw_initkey(PROV_CIPHER_CTX* bctx, const unsigned char* key, size_t) {
  auto* ctx = reinterpret_cast<PROV_CHACHA20_CTX*>(bctx);
  // A null key keeps the key words of an earlier init. Leftover keystream is dropped either way,
  // because it belongs to the old stream position.
  if (key != nullptr)
    for (int i = 0; i < 8; ++i) ctx->key_words[i] = load_le32(key + 4 * i);
  ctx->partial_len = 0;
  return 1;
}

int chacha20_hw_initiv(PROV_CIPHER_CTX* bctx) {
  auto* ctx = reinterpret_cast<PROV_CHACHA20_CTX*>(bctx);
  // An init without a new IV reloads the stored one, so the stream restarts at its first block.
  // Word 0 of the four becomes the block counter.
  if (bctx->iv_set)
    for (int i = 0; i < 4; ++i) ctx->counter[i] = load_le32(bctx->original_iv + 4 * i);
  ctx->partial_len = 0;
  return 1;
}

constexpr PROV_CIPHER_HW_CHACHA20 kHw = {{chacha20_hw_initkey, tsrl_chacha20_hw_cipher, nullptr},
                                         chacha20_hw_initiv};

}  // namespace

int tsrl_chacha20_hw_cipher(PROV_CIPHER_CTX* bctx, unsigned char* out, const unsigned char* in,
                            size_t len) {
  auto* ctx = reinterpret_cast<PROV_CHACHA20_CTX*>(bctx);
  if (unsigned int n = ctx->partial_len; n > 0) {
    while (len > 0 && n < 64) {
      *out++ = *in++ ^ ctx->keystream[n++];
      --len;
    }
    ctx->partial_len = n;
    if (len == 0) return 1;
    ctx->partial_len = 0;
    // The counter moves on only now, when more data arrives after the kept block is used up. If
    // data ended exactly at byte 64, partial_len stays 64 and the next call skips the loop and
    // lands here.
    if (++ctx->counter[0] == 0) ++ctx->counter[1];
  }
  const size_t rem = len % 64;
  len -= rem;
  while (len >= 64) {
    size_t blocks = len / 64;
    // With counter 0xFFFFFFFE and 5 blocks, c wraps to 3. Since 3 < 5, this pass takes 2 blocks,
    // sets word 0 to 0 and carries, and the next pass takes the other 3.
    uint32_t c = ctx->counter[0] + static_cast<uint32_t>(blocks);
    // The run ends where the 32-bit block counter wraps; word 1 takes the carry.
    if (c < blocks) {
      blocks -= c;
      c = 0;
    }
    ChaCha20_ctr32(out, in, blocks * 64, ctx->key_words, ctx->counter);
    in += blocks * 64;
    out += blocks * 64;
    len -= blocks * 64;
    ctx->counter[0] = c;
    if (c == 0) ++ctx->counter[1];
  }
  if (rem > 0) {
    // Encrypting zeros yields the bare keystream. Word 0 is left alone here, since the block stays
    // current until its last byte is used.
    std::memset(ctx->keystream, 0, sizeof(ctx->keystream));
    ChaCha20_ctr32(ctx->keystream, ctx->keystream, 64, ctx->key_words, ctx->counter);
    for (size_t i = 0; i < rem; ++i) out[i] = in[i] ^ ctx->keystream[i];
    ctx->partial_len = static_cast<unsigned int>(rem);
  }
  return 1;
}

const PROV_CIPHER_HW* tsrl_prov_cipher_hw_chacha20(size_t) { return &kHw.base; }
