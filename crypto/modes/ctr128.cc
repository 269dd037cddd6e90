// CTR over any 128-bit block cipher (NIST SP 800-38A section 6.5): with a full 128-bit
// big-endian counter, or through a multi-block routine that counts in the last 32 bits.
#include "internal/byte_order.h"
#include "internal/modes.h"
#include "internal/wiped.h"

using tsrl::bytes::load_be32;
using tsrl::bytes::load_be64;
using tsrl::bytes::store_be32;
using tsrl::bytes::store_be64;
using tsrl::modes::Cipher;
using tsrl::modes::xor16;

namespace {

// Adds 1 to the 96-bit big-endian number in the first twelve bytes of the counter block: a
// 32-bit word, then on its wrap the 64-bit word above it.
void increment96(unsigned char* counter) {
  const uint32_t mid = load_be32(counter + 8) + 1;
  store_be32(counter + 8, mid);
  if (mid == 0) store_be64(counter, load_be64(counter) + 1);
}

// The 128-bit big-endian counter as two words, incremented a word at a time: the low word on
// every block, the high one when the low word wraps (all ones wraps to zero). Loads and stores
// go through the byte-order helpers, so any alignment and either byte order of the build work.
struct Counter128 {
  uint64_t hi, lo;
  explicit Counter128(const unsigned char* block)
      : hi(load_be64(block)), lo(load_be64(block + 8)) {}
  void store(unsigned char* block) const {
    store_be64(block, hi);
    store_be64(block + 8, lo);
  }
  void next() { hi += (++lo == 0); }
};

// Whole blocks are taken in runs of this many: their counter blocks are all written before the
// first is encrypted, so that the encryptions of a run follow one another with no counter
// update between them.
constexpr size_t kRun = 4;

// The position in the key-stream block; 16 or more means the block is used up.
unsigned position(const unsigned int* num) { return *num < 16 ? *num : 0; }

}  // namespace

namespace tsrl::modes {

void ctr128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const Cipher& cipher,
                    unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int* num) {
  unsigned n = position(num);
  for (; n && len; --len) {
    *out++ = *in++ ^ ecount_buf[n];
    n = (n + 1) % 16;
  }
  Counter128 counter(ivec);
  if (len >= 32) {
    alignas(16) unsigned char counters[16 * kRun];
    tsrl::WipedPrefix<unsigned char, 16 * kRun> stream(len & ~size_t{15});
    size_t last = 0;
    while (len >= 32) {
      const size_t blocks = len / 16 < kRun ? len / 16 : kRun;
      for (size_t i = 0; i < blocks; ++i, counter.next()) counter.store(counters + 16 * i);
      for (size_t i = 0; i < blocks; ++i) cipher(counters + 16 * i, stream + 16 * i);
      for (size_t i = 0; i < blocks; ++i) xor16(out + 16 * i, in + 16 * i, stream + 16 * i);
      last = blocks - 1;
      in += 16 * blocks;
      out += 16 * blocks;
      len -= 16 * blocks;
    }
    // As if each block had been encrypted into the key-stream buffer in turn.
    std::memcpy(ecount_buf, stream + 16 * last, 16);
    counter.store(ivec);
  }
  // A single whole block (a short message) has no run to gain from.
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    cipher(ivec, ecount_buf);
    counter.next();
    counter.store(ivec);
    xor16(out, in, ecount_buf);
  }
  if (len) {
    cipher(ivec, ecount_buf);
    counter.next();
    counter.store(ivec);
    for (; len; --len, ++n) out[n] = in[n] ^ ecount_buf[n];
  }
  *num = n;
}

}  // namespace tsrl::modes

extern "C" {

void CRYPTO_ctr128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                           unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int* num,
                           block128_fn block) {
  tsrl::modes::ctr128_encrypt(in, out, len, Cipher(block, key), ivec, ecount_buf, num);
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
    if (ctr32 == 0) increment96(ivec);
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
