// Byte strings: big-endian, little-endian and host order, unsigned or two's complement. The
// writer reads the whole allocated array and every output byte with masks, so a secret grown to
// a public length and written with an explicit length reveals nothing of its value.
#include <bit>
#include <climits>

#include "internal/bn.h"
#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"

using tsrl::bn::kBits;
using tsrl::bn::nonzero_mask;

namespace {

constexpr int kBig = 0;
constexpr int kLittle = 1;
constexpr int kSigned = 0;
constexpr int kUnsigned = 1;
constexpr int kNative = std::endian::native == std::endian::big ? kBig : kLittle;

// 1 when the magnitude is a power of two (a single set bit), by masks over every used word.
unsigned magnitude_is_power_of_two(const BIGNUM* a) {
  if (a->top == 0) return 0;
  BN_ULONG low = 0;
  for (int i = 0; i < a->top - 1; ++i) low |= a->d[i];
  const BN_ULONG t = a->d[a->top - 1];
  const BN_ULONG single = ~nonzero_mask(t & (t - 1)) & nonzero_mask(t);
  return static_cast<unsigned>(single & ~nonzero_mask(low) & 1);
}

// All ones when word k lies below the top, else zero.
BN_ULONG word_mask(size_t k, size_t top) {
  return static_cast<BN_ULONG>(tsrl::ct::lt_mask<size_t>(k, top));
}

// Whether the magnitude fits in len bytes, judged by its value (zero words above it do not
// count): every allocated byte at len and beyond is visited and those below the top folded with
// masks, so only the verdict shows, never the value's own length.
bool fits_unsigned(const BIGNUM* a, size_t len) {
  constexpr size_t kBytes = sizeof(BN_ULONG);
  const auto top = static_cast<size_t>(a->top);
  const auto words = static_cast<size_t>(a->dmax);
  BN_ULONG above = 0;
  size_t k = len / kBytes;
  // The bytes of the word that holds byte len and beyond, then whole words.
  if (len % kBytes != 0 && k < words) {
    above |= (a->d[k] >> (8 * (len % kBytes))) & word_mask(k, top);
    ++k;
  }
  for (; k < words; ++k) above |= a->d[k] & word_mask(k, top);
  return nonzero_mask(above) == 0;
}

// The unsigned writer a word at a time: word k of the output is the number's word k below its
// top and zero from there on, chosen by a mask; past the allocation the last word is read again
// and masked away, as every word at or above the top is.
void write_unsigned(const BIGNUM* a, unsigned char* to, size_t tolen, int endianness) {
  constexpr size_t kBytes = sizeof(BN_ULONG);
  const auto top = static_cast<size_t>(a->top);
  const auto last = static_cast<size_t>(a->dmax) - 1;
  const size_t whole = tolen / kBytes;
  const auto word = [&](size_t k) { return a->d[k < last ? k : last] & word_mask(k, top); };
  for (size_t k = 0; k < whole; ++k) {
    if (endianness == kLittle)
      tsrl::bytes::store_le32(to + k * kBytes, word(k));
    else
      tsrl::bytes::store_be32(to + tolen - (k + 1) * kBytes, word(k));
  }
  const BN_ULONG rest = word(whole);
  for (size_t j = 0; j < tolen % kBytes; ++j) {
    const auto b = static_cast<unsigned char>(rest >> (8 * j));
    if (endianness == kLittle)
      to[whole * kBytes + j] = b;
    else
      to[tolen - whole * kBytes - 1 - j] = b;
  }
}

}  // namespace

int bn2binpad(const BIGNUM* a, unsigned char* to, int tolen, int endianness, int signedness) {
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (tolen < -1) return -1;
  unsigned xor_mask = 0;
  unsigned carry = 0;
  if (signedness != kSigned) {
    // An unsigned number with an explicit length is not measured: a secret written at a public
    // length shows nothing of its own length. The verdict is that of the normalised length.
    if (tolen == -1)
      tolen = (BN_num_bits(a) + 7) / 8;
    else if (!fits_unsigned(a, static_cast<size_t>(tolen)))
      return -1;
  } else {
    const int bits = BN_num_bits(a);
    int n = (bits + 7) / 8;
    int ext = 0;
    if (a->neg) {
      xor_mask = 0xFF;
      carry = 1;
      // Only -2^(8n - 1) fits in n bytes.
      ext = (bits == 8 * n && magnitude_is_power_of_two(a)) ? 0 : 1;
    } else {
      ext = (bits == 8 * n) ? 1 : 0;  // zero too: one 0x00 byte
    }
    if (tolen == -1) {
      tolen = n + ext;
    } else if (tolen < n + ext) {
      // A fixed-length number is judged by its value; the sign byte count stays as computed.
      BIGNUM temp = *a;
      bn_correct_top(&temp);
      n = (BN_num_bits(&temp) + 7) / 8;
      if (tolen < n + ext) return -1;
    }
  }
  if (to == nullptr && tolen > 0) return TSRL_FAIL(-1, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (a->dmax == 0) {
    for (int j = 0; j < tolen; ++j) to[j] = 0;
    return tolen;
  }

  if (signedness != kSigned) {
    write_unsigned(a, to, static_cast<size_t>(tolen), endianness);
    return tolen;
  }
  const size_t atop = static_cast<size_t>(a->top) * sizeof(BN_ULONG);
  const size_t lasti = static_cast<size_t>(a->dmax) * sizeof(BN_ULONG) - 1;
  unsigned char* p = endianness == kLittle ? to : to + tolen;
  size_t i = 0;
  for (size_t j = 0; j < static_cast<size_t>(tolen); ++j) {
    const BN_ULONG l = a->d[i / sizeof(BN_ULONG)];
    const unsigned in_top = tsrl::ct::lt_mask<size_t>(j, atop) & 0xFF;
    unsigned val = ((l >> (8 * (i % sizeof(BN_ULONG)))) & in_top & 0xFF) ^ xor_mask;
    val += carry;
    carry = val >> 8;
    if (endianness == kLittle)
      *p++ = static_cast<unsigned char>(val);
    else
      *--p = static_cast<unsigned char>(val);
    // Stays on the last allocated byte once every byte has been read.
    i += (i - lasti) >> (sizeof(size_t) * 8 - 1);
  }
  return tolen;
}

BIGNUM* bin2bn(const unsigned char* s, int len, BIGNUM* ret, int endianness, int signedness) {
  if (len < 0) return nullptr;
  BIGNUM* bn = nullptr;
  if (ret == nullptr) ret = bn = BN_new();
  if (ret == nullptr) return nullptr;
  if (len == 0) {
    BN_clear(ret);
    return ret;
  }

  // The most significant byte first, whichever order the input has.
  const unsigned char* s2;
  int inc2;
  const unsigned char* s1;
  int inc1;
  if (endianness == kLittle) {
    s2 = s + len - 1;
    inc2 = -1;
    inc1 = 1;
  } else {
    s2 = s;
    inc2 = 1;
    inc1 = -1;
  }
  const bool neg = signedness == kSigned && (*s2 & 0x80) != 0;
  const unsigned xor_mask = neg ? 0xFF : 0;
  unsigned carry = neg ? 1 : 0;

  for (; len > 0 && *s2 == xor_mask; s2 += inc2, --len) continue;
  // A leading 0xFF belongs to the value when what follows could not carry the sign.
  if (xor_mask == 0xFF && (len == 0 || !(*s2 & 0x80))) {
    s2 -= inc2;
    ++len;
  }
  if (len == 0) {
    ret->top = 0;
    ret->neg = 0;
    return ret;
  }
  const int n = ((len - 1) / static_cast<int>(sizeof(BN_ULONG))) + 1;
  if (bn_wexpand(ret, n) == nullptr) {
    BN_free(bn);
    return nullptr;
  }
  ret->top = n;
  ret->neg = neg ? 1 : 0;
  s1 = endianness == kLittle ? s2 - (len - 1) : s2 + (len - 1);
  if (!neg) {
    // Whole words from the least significant end, then the few bytes above them.
    constexpr int kBytes = static_cast<int>(sizeof(BN_ULONG));
    const int whole = len / kBytes;
    for (int i = 0; i < whole; ++i) {
      ret->d[i] = endianness == kLittle ? tsrl::bytes::load_le32(s1 + i * kBytes)
                                        : tsrl::bytes::load_be32(s1 - i * kBytes - (kBytes - 1));
    }
    if (whole < n) {
      BN_ULONG l = 0;
      for (int m = 0; m < len % kBytes; ++m)
        l |= static_cast<BN_ULONG>(s1[(whole * kBytes + m) * inc1]) << (8 * m);
      ret->d[whole] = l;
    }
    bn_correct_top(ret);
    return ret;
  }
  for (int i = 0; i < n; ++i) {
    BN_ULONG l = 0;
    for (int m = 0; len > 0 && m < kBits; m += 8, --len, s1 += inc1) {
      const unsigned byte_val = (*s1 ^ xor_mask) + carry;
      carry = byte_val >> 8;
      l |= static_cast<BN_ULONG>(byte_val & 0xFF) << m;
    }
    ret->d[i] = l;
  }
  bn_correct_top(ret);
  return ret;
}

// The signed writers take a length of -1 as the minimal two's-complement length; any other
// negative length is refused by bn2binpad.
extern "C" {

int BN_bn2bin(const BIGNUM* a, unsigned char* to) { return bn2binpad(a, to, -1, kBig, kUnsigned); }

int BN_bn2binpad(const BIGNUM* a, unsigned char* to, int tolen) {
  if (tolen < 0) return -1;
  return bn2binpad(a, to, tolen, kBig, kUnsigned);
}

int BN_bn2lebinpad(const BIGNUM* a, unsigned char* to, int tolen) {
  if (tolen < 0) return -1;
  return bn2binpad(a, to, tolen, kLittle, kUnsigned);
}

int BN_bn2nativepad(const BIGNUM* a, unsigned char* to, int tolen) {
  if (tolen < 0) return -1;
  return bn2binpad(a, to, tolen, kNative, kUnsigned);
}

int BN_signed_bn2bin(const BIGNUM* a, unsigned char* to, int tolen) {
  return bn2binpad(a, to, tolen, kBig, kSigned);
}

int BN_signed_bn2lebin(const BIGNUM* a, unsigned char* to, int tolen) {
  return bn2binpad(a, to, tolen, kLittle, kSigned);
}

int BN_signed_bn2native(const BIGNUM* a, unsigned char* to, int tolen) {
  return bn2binpad(a, to, tolen, kNative, kSigned);
}

BIGNUM* BN_bin2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return bin2bn(s, len, ret, kBig, kUnsigned);
}

BIGNUM* BN_lebin2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return bin2bn(s, len, ret, kLittle, kUnsigned);
}

BIGNUM* BN_native2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return bin2bn(s, len, ret, kNative, kUnsigned);
}

BIGNUM* BN_signed_bin2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return bin2bn(s, len, ret, kBig, kSigned);
}

BIGNUM* BN_signed_lebin2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return bin2bn(s, len, ret, kLittle, kSigned);
}

BIGNUM* BN_signed_native2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return bin2bn(s, len, ret, kNative, kSigned);
}

}  // extern "C"
