// Hexadecimal and decimal text forms of numbers, and the build description.
#include <cstring>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"

using tsrl::bn::kBits;

namespace {

// Converts numbers to and from text. The parsers share one routine that counts the digits,
// prepares the target and fills it eight hex digits a word or nine decimal digits a step, handing
// over a new number only on success. The printers return a TSRL_malloc buffer that the caller
// frees, or null on failure; the decimal one divides a copy down and leaves its input alone.
constexpr char kHexDigits[] = "0123456789ABCDEF";
// The largest power of ten that fits a 32-bit word, so a group being built, at most 999999999,
// cannot overflow.
constexpr BN_ULONG kDecChunk = 1000000000u;  // nine decimal digits
constexpr int kDecChunkDigits = 9;
// 2^31 / 4 - 1: the digit count of a number whose bit count still fits an int.
constexpr int kMaxDigits = 536870911;

struct OptionsText {
  char text[16];
  bool done;
};
TSRL_OPENER_STATIC(OptionsText, g_bn_options, OptionsText{{}, false});

// Parses the leading digits of str into *bn; hexadecimal or decimal.
int parse_digits(BIGNUM** bn, const char* a, bool hex) {
  if (a == nullptr || *a == '\0') return 0;
  bool neg = false;
  if (*a == '-') {
    neg = true;
    ++a;
  }
  int digits = 0;
  while (digits <= kMaxDigits && (hex ? tsrl_isxdigit(static_cast<unsigned char>(a[digits]))
                                      : tsrl_ascii_isdigit(static_cast<unsigned char>(a[digits]))))
    ++digits;
  if (digits == 0 || digits > kMaxDigits) return 0;
  const int num = digits + (neg ? 1 : 0);
  // A null bn only asks for the length of the number, sign included: "-12x" gives 3.
  if (bn == nullptr) return num;

  BIGNUM* ret;
  if (*bn == nullptr) {
    ret = BN_new();
    if (ret == nullptr) return 0;
  } else {
    ret = *bn;
    if (BN_get_flags(ret, BN_FLG_STATIC_DATA))
      return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_INVALID_ARGUMENT);
    // The decimal branch multiplies and adds onto ret, so it must start at zero; a later failure
    // leaves the caller's number without its old value.
    BN_zero(ret);
  }
  auto fail = [&]() {
    if (*bn == nullptr) BN_free(ret);
    return 0;
  };
  // Four bits a digit is exact for hex, whose branch stores into d without growing it, and ample
  // for decimal. At kMaxDigits the product is 2147483644, which still fits an int.
  if (bn_expand(ret, digits * 4) == nullptr) return fail();

  if (hex) {
    // Eight digits a word from the least significant end.
    int j = digits;
    int h = 0;
    while (j > 0) {
      // "123456789" gives d[0] = 0x23456789, then m = 1 and d[1] = 0x1.
      const int m = j >= 8 ? 8 : j;
      BN_ULONG l = 0;
      for (int k = j - m; k < j; ++k) {
        const int c = TESSREL_hexchar2int(static_cast<unsigned char>(a[k]));
        l = (l << 4) | static_cast<BN_ULONG>(c < 0 ? 0 : c);
      }
      ret->d[h++] = l;
      j -= m;
    }
    ret->top = h;
  } else {
    // Groups of nine from the most significant end, the first group shortened.
    int j = kDecChunkDigits - digits % kDecChunkDigits;
    // With 11 digits j starts at 7 and the first group closes after two. With 18 it would start at
    // 9 and step past the closing test, so it goes back to 0.
    if (j == kDecChunkDigits) j = 0;
    BN_ULONG l = 0;
    for (int k = 0; k < digits; ++k) {
      l = l * 10 + static_cast<BN_ULONG>(a[k] - '0');
      if (++j == kDecChunkDigits) {
        if (!BN_mul_word(ret, kDecChunk) || !BN_add_word(ret, l)) return fail();
        l = 0;
        j = 0;
      }
    }
  }
  // Leading zeros in the text can leave zero top words; they must go before top is tested, so that
  // "-0" gets no sign.
  bn_correct_top(ret);
  *bn = ret;
  if (ret->top != 0) ret->neg = neg ? 1 : 0;
  return num;
}

}  // namespace

extern "C" {

char* BN_bn2hex(const BIGNUM* a) {
  if (a == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (BN_is_zero(a)) {
    auto* z = static_cast<char*>(TSRL_malloc(2));
    if (z != nullptr) std::memcpy(z, "0", 2);
    return z;
  }
  auto* buf = static_cast<char*>(TSRL_malloc(static_cast<size_t>(a->top) * 8 + 2));
  if (buf == nullptr) return nullptr;
  char* p = buf;
  if (a->neg) *p++ = '-';
  bool started = false;
  for (int i = a->top - 1; i >= 0; --i) {
    for (int j = kBits - 8; j >= 0; j -= 8) {
      const int v = static_cast<int>((a->d[i] >> j) & 0xFF);
      // Leading zero bytes are skipped, but digits come in pairs: 0x1A3 prints as "01A3".
      if (started || v != 0) {
        *p++ = kHexDigits[v >> 4];
        *p++ = kHexDigits[v & 0x0F];
        started = true;
      }
    }
  }
  *p = '\0';
  return buf;
}

char* BN_bn2dec(const BIGNUM* a) {
  if (a == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  const int i = BN_num_bits(a) * 3;
  // Bounds the digit count by bits * 0.303, just above log10(2), plus 2 for rounding: 32 bits give
  // 9 + 0 + 2 = 11, and 4294967295 has ten digits.
  const int num = i / 10 + i / 1000 + 2;
  const int tbytes = num + 3;
  const int chunks_max = num / kDecChunkDigits + 1;
  auto* chunks =
      static_cast<BN_ULONG*>(TSRL_malloc(static_cast<size_t>(chunks_max) * sizeof(BN_ULONG)));
  auto* buf = static_cast<char*>(TSRL_malloc(static_cast<size_t>(tbytes)));
  BIGNUM* t = BN_dup(a);
  bool ok = chunks != nullptr && buf != nullptr && t != nullptr;
  if (ok) {
    char* p = buf;
    if (BN_is_zero(t)) {
      *p++ = '0';
      *p = '\0';
    } else {
      if (BN_is_negative(t)) *p++ = '-';
      int n = 0;
      while (ok && !BN_is_zero(t)) {
        if (n >= chunks_max) {
          ok = false;
          break;
        }
        const BN_ULONG rem = BN_div_word(t, kDecChunk);
        // A real remainder is below 10^9, so kMask can only mean that the division failed.
        if (rem == tsrl::bn::kMask) {
          ok = false;
          break;
        }
        chunks[n++] = rem;
      }
      if (ok) {
        size_t left = static_cast<size_t>(tbytes - (p - buf));
        // Chunks were stored lowest first and print from the top, only the first unpadded:
        // 1000000005 is held as {5, 1} and prints "1", then "000000005".
        int w = BIO_snprintf(p, left, "%u", chunks[n - 1]);
        for (int k = n - 2; ok && k >= 0; --k) {
          if (w < 0) {
            ok = false;
            break;
          }
          p += w;
          left -= static_cast<size_t>(w);
          w = BIO_snprintf(p, left, "%09u", chunks[k]);
        }
        if (w < 0) ok = false;
      }
    }
  }
  TSRL_free(chunks);
  BN_free(t);
  if (!ok) {
    TSRL_free(buf);
    return nullptr;
  }
  return buf;
}

int BN_hex2bn(BIGNUM** bn, const char* a) { return parse_digits(bn, a, true); }

int BN_dec2bn(BIGNUM** bn, const char* a) { return parse_digits(bn, a, false); }

int BN_asc2bn(BIGNUM** bn, const char* a) {
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  const char* p = a;
  // Stepping over the sign exposes the prefix behind it: "-0x1F" parses "1F" and is negated at the
  // end.
  if (*p == '-') ++p;
  if (p[0] == '0' && (p[1] == 'X' || p[1] == 'x')) {
    if (!BN_hex2bn(bn, p + 2)) return 0;
  } else if (!BN_dec2bn(bn, p)) {
    return 0;
  }
  if (*a == '-' && !BN_is_zero(*bn)) (*bn)->neg = 1;
  return 1;
}

const char* BN_options(void) {
  OptionsText& o = *g_bn_options;
  if (!o.done) {
    o.done = true;
    BIO_snprintf(o.text, sizeof(o.text), "bn(%zu,%zu)", sizeof(uint64_t) * 8, sizeof(BN_ULONG) * 8);
  }
  return o.text;
}

}  // extern "C"
