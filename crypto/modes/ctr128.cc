// CTR over any 128-bit block cipher (NIST SP 800-38A section 6.5): with a full 128-bit
// big-endian counter, or through a multi-block routine that counts in the last 32 bits.
#include "internal/modes.h"

using tsrl::modes::Cipher;
using tsrl::modes::load_be32;
using tsrl::modes::store_be32;
using tsrl::modes::xor16;

namespace {

// Adds 1 to the big-endian number in the first `bytes` bytes of the counter block.
void increment(unsigned char* counter, unsigned bytes) {
  unsigned carry = 1;
  for (unsigned i = bytes; i-- > 0;) {
    carry += counter[i];
    counter[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
}

// The position in the key-stream block; 16 or more means the block is used up.
unsigned position(const unsigned int* num) { return *num < 16 ? *num : 0; }

}  // namespace

extern "C" {

void CRYPTO_ctr128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                           unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int* num,
                           block128_fn block) {
  unsigned n = position(num);
  for (; n && len; --len) {
    *out++ = *in++ ^ ecount_buf[n];
    n = (n + 1) % 16;
  }
  const Cipher cipher(block, key);
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    cipher(ivec, ecount_buf);
    increment(ivec, 16);
    xor16(out, in, ecount_buf);
  }
  if (len) {
    cipher(ivec, ecount_buf);
    increment(ivec, 16);
    for (; len; --len, ++n) out[n] = in[n] ^ ecount_buf[n];
  }
  *num = n;
}

void CRYPTO_ctr128_encrypt_ctr32(const unsigned char* in, unsigned char* out, size_t len,
                                 const void* key, unsigned char ivec[16],
                                 unsigned char ecount_buf[16], unsigned int* num, ctr128_fn func) {
  unsigned n = position(num);
  for (; n && len; --len) {
    *out++ = *in++ ^ ecount_buf[n];
    n = (n + 1) % 16;
  }
  const bool native = tsrl::bridge::is_native_code(reinterpret_cast<const void*>(func));
  auto run = [&](const unsigned char* src, unsigned char* dst, size_t blocks) {
    if (native)
      func(src, dst, blocks, key, ivec);
    else
      tsrl::bridge::call(func, src, dst, blocks, key, static_cast<const unsigned char*>(ivec));
  };
  uint32_t ctr32 = load_be32(ivec + 12);
  // The routine counts in the last 32 bits only: the driver carries into the upper 96 bits.
  auto advance = [&](size_t blocks) {
    ctr32 += static_cast<uint32_t>(blocks);
    store_be32(ivec + 12, ctr32);
    if (ctr32 == 0) increment(ivec, 12);
  };
  while (len >= 16) {
    // A 32-bit length never holds more than 2^28 blocks; a 64-bit one is taken in such runs
    // so that the counter arithmetic below stays exact.
    size_t blocks = len / 16;
    if (blocks > (size_t{1} << 28)) blocks = size_t{1} << 28;
    // One call never runs across a wrap of the counter word.
    const uint32_t next = ctr32 + static_cast<uint32_t>(blocks);
    if (next < ctr32) blocks -= next;
    run(in, out, blocks);
    advance(blocks);
    blocks *= 16;
    len -= blocks;
    out += blocks;
    in += blocks;
  }
  if (len) {
    for (unsigned i = 0; i < 16; ++i) ecount_buf[i] = 0;
    run(ecount_buf, ecount_buf, 1);
    advance(1);
    for (; len; --len, ++n) out[n] = in[n] ^ ecount_buf[n];
  }
  *num = n;
}

}  // extern "C"
