// Key wrap (RFC 3394) and key wrap with padding (RFC 5649) over any 128-bit block cipher.
// Every failure gives 0, and a failed unwrap leaves no plaintext in the output.
#include <cstring>

#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::modes::Cipher;
using tsrl::modes::load_be32;
using tsrl::modes::store_be32;

// Wrapping keeps an 8-byte register beside the data and passes over the data six times,
// enciphering the register together with one 8-byte block at a time. Unwrapping runs those steps
// backwards and then checks the register. The plain pair compares the whole register with an IV,
// while the padded pair keeps a 4-byte prefix and the byte length in it. CRYPTO_128_unwrap and
// CRYPTO_128_unwrap_pad both rely on crypto_128_unwrap_raw, which does not judge the IV it finds,
// so each checks it before reporting a length.
constexpr unsigned char kDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
constexpr unsigned char kDefaultAiv[4] = {0xA6, 0x59, 0x59, 0xA6};
constexpr size_t kMaxInput = size_t{1} << 31;

// A ^= t, with t as a 32-bit big-endian number in the last four bytes (t < 2^32 for every
// accepted length).
void xor_counter(unsigned char a[8], size_t t) {
  store_be32(a + 4, load_be32(a + 4) ^ static_cast<uint32_t>(t));
}

// The unwrapping rounds (RFC 3394 section 2.2.2): the IV found goes to `iv`.
size_t crypto_128_unwrap_raw(void* key, unsigned char* iv, unsigned char* out,
                             const unsigned char* in, size_t inlen, block128_fn block) {
  // The test for 24 comes first, so that inlen - 8 cannot wrap around.
  if (inlen < 24 || inlen % 8 || inlen - 8 > kMaxInput) return 0;
  inlen -= 8;
  const Cipher cipher(block, key);
  tsrl::Wiped<unsigned char, 16> b;
  // The register is saved before the move, because with out equal to in the move overwrites it.
  std::memcpy(b, in, 8);
  std::memmove(out, in + 8, inlen);
  // The counter starts at the last value wrapping used and falls to 1: 16 bytes of key data start
  // it at 12.
  size_t t = 6 * (inlen / 8);
  for (int j = 0; j < 6; ++j) {
    unsigned char* r = out + inlen - 8;
    for (size_t i = 0; i < inlen; i += 8, --t, r -= 8) {
      xor_counter(b, t);
      std::memcpy(b + 8, r, 8);
      cipher(b, b);
      std::memcpy(r, b + 8, 8);
    }
  }
  std::memcpy(iv, b, 8);
  return inlen;
}

}  // namespace

extern "C" {

size_t CRYPTO_128_wrap(void* key, const unsigned char* iv, unsigned char* out,
                       const unsigned char* in, size_t inlen, block128_fn block) {
  if (inlen % 8 || inlen < 16 || inlen > kMaxInput) return 0;
  const Cipher cipher(block, key);
  tsrl::Wiped<unsigned char, 16> b;
  std::memcpy(b, iv ? iv : kDefaultIv, 8);
  // The data moves up by 8 to leave room for the register, so out must hold inlen + 8 bytes.
  std::memmove(out + 8, in, inlen);
  size_t t = 1;
  for (int j = 0; j < 6; ++j) {
    unsigned char* r = out + 8;
    for (size_t i = 0; i < inlen; i += 8, ++t, r += 8) {
      std::memcpy(b + 8, r, 8);
      cipher(b, b);
      xor_counter(b, t);
      std::memcpy(r, b + 8, 8);
    }
  }
  std::memcpy(out, b, 8);
  return inlen + 8;
}

size_t CRYPTO_128_unwrap(void* key, const unsigned char* iv, unsigned char* out,
                         const unsigned char* in, size_t inlen, block128_fn block) {
  tsrl::Wiped<unsigned char, 8> got_iv;
  size_t ret = crypto_128_unwrap_raw(key, got_iv, out, in, inlen, block);
  if (ret == 0) return 0;
  // The comparison takes the same time wherever the bytes differ.
  if (CRYPTO_memcmp(got_iv, iv ? iv : kDefaultIv, 8)) {
    TESSREL_cleanse(out, ret);
    ret = 0;
  }
  return ret;
}

size_t CRYPTO_128_wrap_pad(void* key, const unsigned char* icv, unsigned char* out,
                           const unsigned char* in, size_t inlen, block128_fn block) {
  if (inlen == 0 || inlen >= kMaxInput) return 0;
  // Rounds up to whole blocks: 20 bytes become 24, and 1 to 8 bytes become 8.
  const size_t padded = (inlen + 7) / 8 * 8;
  // RFC 5649 section 3: AIV = the prefix, then the length as 32 bits.
  unsigned char aiv[8];
  std::memcpy(aiv, icv ? icv : kDefaultAiv, 4);
  store_be32(aiv + 4, static_cast<uint32_t>(inlen));
  // One padded block is too short for CRYPTO_128_wrap, so the AIV and the block are enciphered
  // once as a single 16-byte block. The data moves first, since writing the AIV would overwrite it
  // when in and out are the same buffer.
  if (padded == 8) {
    std::memmove(out + 8, in, inlen);
    std::memcpy(out, aiv, 8);
    std::memset(out + 8 + inlen, 0, padded - inlen);
    Cipher(block, key)(out, out);
    return 16;
  }
  std::memmove(out, in, inlen);
  std::memset(out + inlen, 0, padded - inlen);
  return CRYPTO_128_wrap(key, aiv, out, out, padded, block);
}

size_t CRYPTO_128_unwrap_pad(void* key, const unsigned char* icv, unsigned char* out,
                             const unsigned char* in, size_t inlen, block128_fn block) {
  if (inlen % 8 || inlen < 16 || inlen >= kMaxInput) return 0;
  const size_t n = inlen / 8 - 1;
  tsrl::Wiped<unsigned char, 8> aiv;
  size_t padded;
  if (inlen == 16) {
    tsrl::Wiped<unsigned char, 16> buf;
    Cipher(block, key)(in, buf);
    std::memcpy(aiv, buf, 8);
    std::memcpy(out, buf + 8, 8);
    padded = 8;
  } else {
    padded = inlen - 8;
    if (crypto_128_unwrap_raw(key, aiv, out, in, inlen, block) != padded) {
      TESSREL_cleanse(out, padded);
      return 0;
    }
  }
  // RFC 5649 section 3: the prefix, then 8(n-1) < MLI <= 8n, then zero padding.
  const size_t mli = load_be32(aiv + 4);
  bool ok = CRYPTO_memcmp(aiv, icv ? icv : kDefaultAiv, 4) == 0;
  // With inlen 32, n is 3 and the length must be 17 to 24. This must hold before the padding is
  // looked at: it keeps padded - mli between 0 and 7, within kZeros.
  ok = ok && 8 * (n - 1) < mli && mli <= 8 * n;
  if (ok) {
    static constexpr unsigned char kZeros[8] = {};
    ok = CRYPTO_memcmp(out + mli, kZeros, padded - mli) == 0;
  }
  if (!ok) {
    TESSREL_cleanse(out, padded);
    return 0;
  }
  return mli;
}

}  // extern "C"
