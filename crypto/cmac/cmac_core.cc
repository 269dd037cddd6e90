// CMAC, SP 800-38B section 6: subkeys by doubling in GF(2^b) (0x87 for 128-bit blocks, 0x1B for
// 64-bit ones), CBC over every block but the last, and the last block XORed with K1 when it is
// whole or padded with 0x80 and zeros and XORed with K2.
#include <cstring>

#include "internal/cmac.h"
#include "internal/wiped.h"

namespace tsrl::cmac {
namespace {

// K = L << 1 as a big-endian number, XORed with the reduction constant when L's top bit was set.
void dbl(unsigned char* out, const unsigned char* in, size_t b) {
  const unsigned char carry = in[0] >> 7;
  for (size_t i = 0; i + 1 < b; ++i)
    out[i] = static_cast<unsigned char>(in[i] << 1 | in[i + 1] >> 7);
  const unsigned char poly = b == 16 ? 0x87 : 0x1b;
  // mask, not branch: L comes from the key
  out[b - 1] = static_cast<unsigned char>(in[b - 1] << 1) ^ (poly & (0 - carry));
}

}  // namespace

int derive(Core& c, const CipherOps& ops, void* cipher, size_t b) {
  c.nlast_block = -1;
  if (b == 0 || b > kMaxBlock) return 0;
  Wiped<unsigned char, kMaxBlock> zero;
  std::memset(zero.data(), 0, b);
  if (!ops.cbc(cipher, c.tbl, zero.data(), b)) return 0;
  dbl(c.k1, c.tbl, b);
  dbl(c.k2, c.k1, b);
  TESSREL_cleanse(c.tbl, b);
  if (!ops.set_iv(cipher, zero.data())) return 0;
  std::memset(c.tbl, 0, b);
  c.nlast_block = 0;
  return 1;
}

int restart(Core& c, const CipherOps& ops, void* cipher, size_t b) {
  if (c.nlast_block == -1) return 0;
  const unsigned char zero[kMaxBlock] = {};
  if (!ops.set_iv(cipher, zero)) return 0;
  std::memset(c.tbl, 0, b);
  c.nlast_block = 0;
  return 1;
}

int update(Core& c, const CipherOps& ops, void* cipher, size_t b, const unsigned char* in,
           size_t len) {
  if (c.nlast_block == -1) return 0;
  if (len == 0) return 1;
  if (b == 0) return 0;
  if (c.nlast_block > 0) {
    const size_t held = static_cast<size_t>(c.nlast_block);
    const size_t take = b - held < len ? b - held : len;
    std::memcpy(c.last_block + held, in, take);
    c.nlast_block += static_cast<int>(take);
    in += take;
    len -= take;
    if (len == 0) return 1;  // the block stays held: it may be the last
    if (!ops.cbc(cipher, c.tbl, c.last_block, b)) return 0;
  }
  // Every block but the last; 1 to b bytes always stay behind.
  size_t blocks = (len - 1) / b;
  const size_t per_run = kLocalBufSize / b;
  // Only the part of the scratch a call fills is wiped: a short message does not pay for 2 KiB.
  WipedPrefix<unsigned char, kLocalBufSize> buf((blocks < per_run ? blocks : per_run) * b);
  while (blocks > 0) {
    const size_t n = blocks < per_run ? blocks : per_run;
    if (!ops.cbc(cipher, buf, in, n * b)) return 0;
    std::memcpy(c.tbl, buf + (n - 1) * b, b);
    in += n * b;
    len -= n * b;
    blocks -= n;
  }
  std::memcpy(c.last_block, in, len);
  c.nlast_block = static_cast<int>(len);
  return 1;
}

int final(Core& c, const CipherOps& ops, void* cipher, size_t b, unsigned char* out) {
  if (c.nlast_block == -1 || b == 0) return 0;
  const size_t lb = static_cast<size_t>(c.nlast_block);
  if (lb == b) {
    for (size_t i = 0; i < b; ++i) out[i] = c.last_block[i] ^ c.k1[i];
  } else {
    c.last_block[lb] = 0x80;
    if (b > lb + 1) std::memset(c.last_block + lb + 1, 0, b - lb - 1);
    for (size_t i = 0; i < b; ++i) out[i] = c.last_block[i] ^ c.k2[i];
  }
  if (!ops.cbc(cipher, out, out, b)) {
    TESSREL_cleanse(out, b);
    return 0;
  }
  return 1;
}

int resume(Core& c, const CipherOps& ops, void* cipher) {
  if (c.nlast_block == -1) return 0;
  return ops.set_iv(cipher, c.tbl);
}

void copy(Core& dst, const Core& src, size_t b) {
  std::memcpy(dst.k1, src.k1, b);
  std::memcpy(dst.k2, src.k2, b);
  std::memcpy(dst.tbl, src.tbl, b);
  std::memcpy(dst.last_block, src.last_block, b);
  dst.nlast_block = src.nlast_block;
}

void cleanup(Core& c) {
  TESSREL_cleanse(c.tbl, kMaxBlock);
  TESSREL_cleanse(c.k1, kMaxBlock);
  TESSREL_cleanse(c.k2, kMaxBlock);
  TESSREL_cleanse(c.last_block, kMaxBlock);
  c.nlast_block = -1;
}

}  // namespace tsrl::cmac
