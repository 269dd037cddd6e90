// Whirlpool streaming over bit strings: input may end in the middle of a byte, and consecutive
// calls concatenate their bit strings. Whole bytes arriving on a byte boundary take a byte path
// that compresses straight from the caller's data.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/opener_static.h"
#include "internal/whrlpool.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

struct OneShotBuffer {
  unsigned char md[WHIRLPOOL_DIGEST_LENGTH];
};

constexpr size_t kBlockBits = WHIRLPOOL_BBLOCK;

// Adds bits to the 256-bit length, carrying word by word.
void add_bits(WHIRLPOOL_CTX* c, size_t bits) {
  uint64_t carry = 0;
  uint64_t add = bits;
  for (int i = 0; i < 8 && (add != 0 || carry != 0); ++i) {
    const uint64_t sum = uint64_t{c->bitlen[i]} + (add & 0xFFFFFFFFu) + carry;
    c->bitlen[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
    add >>= 32;
  }
}

}  // namespace

TSRL_OPENER_STATIC(OneShotBuffer, g_whirlpool_out, OneShotBuffer{});

extern "C" int WHIRLPOOL_Init(WHIRLPOOL_CTX* c) {
  std::memset(c, 0, sizeof(*c));
  return 1;
}

extern "C" int WHIRLPOOL_Update(WHIRLPOOL_CTX* c, const void* inp, size_t bytes) {
  // Pieces of 2^28 bytes keep every bit count within 32 bits.
  constexpr size_t kChunk = size_t{1} << 28;
  const auto* p = static_cast<const unsigned char*>(inp);
  while (bytes >= kChunk) {
    WHIRLPOOL_BitUpdate(c, p, kChunk * 8);
    bytes -= kChunk;
    p += kChunk;
  }
  if (bytes > 0) WHIRLPOOL_BitUpdate(c, p, bytes * 8);
  return 1;
}

// The message part is the last `bits` bits of the first ceil(bits / 8) bytes of inp, most
// significant bit first: when bits is not a multiple of 8, the first byte carries bits mod 8
// leading message bits in its low-order positions.
extern "C" void WHIRLPOOL_BitUpdate(WHIRLPOOL_CTX* c, const void* inp, size_t bits) {
  const auto* p = static_cast<const unsigned char*>(inp);
  add_bits(c, bits);
  while (bits > 0) {
    const unsigned r = c->bitoff % 8;
    const unsigned g = (8 - bits % 8) % 8;
    if (r == 0 && g == 0) {
      // Byte path.
      if (c->bitoff == 0 && bits >= kBlockBits) {
        const size_t n = bits / kBlockBits;
        tsrl::whirlpool::block(c, p, n);
        p += n * (kBlockBits / 8);
        bits %= kBlockBits;
      } else if (bits >= kBlockBits - c->bitoff) {
        const size_t take = kBlockBits - c->bitoff;
        std::memcpy(c->data + c->bitoff / 8, p, take / 8);
        tsrl::whirlpool::block(c, c->data, 1);
        p += take / 8;
        bits -= take;
        c->bitoff = 0;
      } else {
        std::memcpy(c->data + c->bitoff / 8, p, bits / 8);
        c->bitoff += static_cast<uint32_t>(bits);
        bits = 0;
      }
      continue;
    }
    // Bit path: message bits and buffer are out of step by r and g bit positions.
    size_t k = c->bitoff / 8;
    if (r == g) {
      // The first data byte exactly completes the partly filled buffer byte.
      c->data[k] |= static_cast<unsigned char>(p[0] & (0xFFu >> r));
      c->bitoff += 8 - r;
      bits -= 8 - r;
      ++p;
      if (c->bitoff == kBlockBits) {
        tsrl::whirlpool::block(c, c->data, 1);
        c->bitoff = 0;
      }
      continue;
    }
    // More than 8 bits: the next eight span this data byte and the next. Otherwise 1 to 8
    // bits remain, left-aligned by the shift.
    const bool more = bits > 8;
    const size_t step = more ? 8 : bits;
    const unsigned b = more ? ((unsigned{p[0]} << g) | (unsigned{p[1]} >> (8 - g))) & 0xFFu
                            : (unsigned{p[0]} << g) & 0xFFu;
    if (r == 0)
      c->data[k] = static_cast<unsigned char>(b);
    else
      c->data[k] |= static_cast<unsigned char>(b >> r);
    c->bitoff += static_cast<uint32_t>(step);
    bits -= step;
    if (more) ++p;
    if (c->bitoff >= kBlockBits) {
      tsrl::whirlpool::block(c, c->data, 1);
      k = 0;
      c->bitoff %= kBlockBits;
    } else {
      ++k;
    }
    // The bits of b beyond this buffer byte start the next one. A short last step that ends in
    // the buffer's last byte spills nothing, and there is no byte behind it to clear.
    if (r != 0 && k < sizeof(c->data)) c->data[k] = static_cast<unsigned char>(b << (8 - r));
  }
}

extern "C" int WHIRLPOOL_Final(unsigned char* md, WHIRLPOOL_CTX* c) {
  size_t k = c->bitoff / 8;
  const unsigned r = c->bitoff % 8;
  if (r == 0)
    c->data[k] = 0x80;
  else
    c->data[k] |= static_cast<unsigned char>(0x80u >> r);
  ++k;
  if (k > 32) {
    if (k < 64) std::memset(c->data + k, 0, 64 - k);
    tsrl::whirlpool::block(c, c->data, 1);
    k = 0;
  }
  if (k < 32) std::memset(c->data + k, 0, 32 - k);
  // The 256-bit length, big-endian, in bytes 32 to 63.
  for (int i = 0; i < 8; ++i) {
    tsrl::bytes::store_be32(c->data + 60 - 4 * i, static_cast<uint32_t>(c->bitlen[i]));
  }
  tsrl::whirlpool::block(c, c->data, 1);
  if (md == nullptr) return 0;
  std::memcpy(md, c->H.c, WHIRLPOOL_DIGEST_LENGTH);
  TESSREL_cleanse(c, sizeof(*c));
  return 1;
}

extern "C" unsigned char* WHIRLPOOL(const void* inp, size_t bytes, unsigned char* md) {
  if (md == nullptr) md = g_whirlpool_out->md;
  tsrl::WipedValue<WHIRLPOOL_CTX> c;
  WHIRLPOOL_Init(c.get());
  WHIRLPOOL_Update(c.get(), inp, bytes);
  WHIRLPOOL_Final(md, c.get());
  return md;
}
