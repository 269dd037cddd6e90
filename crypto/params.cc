// Typed parameters: lookup, construction and the converting getters and setters. Integers are
// stored in the host's byte order at any width; the general conversion works on their bytes by
// significance, so it does not depend on that order.
#include "tessrel/params.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "internal/mem.h"
#include "internal/params.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

// Records the error at the caller's file and line under the function name given: the public
// entry the caller reached, or the inner function that found the fault where the conversion
// rules name that one (copy_integer, get_string_internal, ...).
#define PARAM_RAISE(fn, reason)                        \
  (ERR_new(), ERR_set_debug(__FILE__, __LINE__, (fn)), \
   ERR_set_error(ERR_LIB_CRYPTO, (reason), nullptr))
// The comma expression raises first and then yields ret, so one macro serves bool, int and other
// return types inside a single return statement.
#define PARAM_FAIL(ret, fn, reason) (PARAM_RAISE((fn), (reason)), (ret))

namespace {

// Powers of two are exact as doubles, while 2^63 - 1 and 2^64 - 1 are not. Range tests at 64 bits
// therefore compare with a strict "less than" against the next power.
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// A record's storage is untyped and may be unaligned, so the bytes are copied out rather than read
// through a cast pointer. The caller must have checked that data_size covers sizeof(T).
template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Call sites spell T out because it decides how many bytes are written: store<int32_t> writes 4
// whatever the type of the argument was before conversion.
template <typename T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Memory offset of the byte of significance k (0 = lowest) of an n-byte native integer.
constexpr size_t at(size_t n, size_t k) {
  // For n = 4 and k = 0 this gives offset 0 on a little-endian host and 3 on a big-endian one. k
  // must be below n, or the subtraction wraps.
  return std::endian::native == std::endian::little ? k : n - 1 - k;
}

// The most significant byte of an n-byte native integer (n > 0).
unsigned char top_byte(const unsigned char* p, size_t n) { return p[at(n, n - 1)]; }

// Copies an integer between widths: a wider destination is padded, a narrower one takes the low
// bytes only when every dropped byte equals the pad (and, for a signed destination, the sign
// survives).
bool copy_integer(unsigned char* dest, size_t dest_len, const unsigned char* src, size_t src_len,
                  unsigned char pad, bool signed_int) {
  // Widening cannot fail. A 4-byte -2 going into 8 bytes keeps its four bytes and gets four more
  // of 0xFF; an empty source with pad 0 becomes zero.
  if (src_len < dest_len) {
    for (size_t k = 0; k < src_len; ++k) dest[at(dest_len, k)] = src[at(src_len, k)];
    for (size_t k = src_len; k < dest_len; ++k) dest[at(dest_len, k)] = pad;
    return true;
  }
  // All checks run before the first byte is written, so a refused value leaves dest as it was. The
  // value 300 is 0x012C; for a 1-byte destination the dropped byte 0x01 differs from pad 0 and the
  // copy fails.
  for (size_t k = dest_len; k < src_len; ++k)
    if (src[at(src_len, k)] != pad)
      return PARAM_FAIL(false, __func__, CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION);
  // Dropping only pad bytes is not enough for a signed destination: 200 (0xC8) in one byte would
  // read back as -56. The XOR is non-zero in bit 7 when the kept sign bit disagrees with the pad.
  // This also catches equal widths, such as an unsigned 0xFFFFFFFF going into a 4-byte signed
  // integer.
  if (signed_int && dest_len > 0 && ((src[at(src_len, dest_len - 1)] ^ pad) & 0x80) != 0)
    return PARAM_FAIL(false, __func__, CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION);
  for (size_t k = 0; k < dest_len; ++k) dest[at(dest_len, k)] = src[at(src_len, k)];
  return true;
}

// Yields the byte that extends a two's complement value without changing it. An empty value counts
// as not negative, and the length test keeps top_byte from indexing below zero.
unsigned char sign_pad(const unsigned char* p, size_t n) {
  return n > 0 && (top_byte(p, n) & 0x80) != 0 ? 0xFF : 0x00;
}

// A signed source into an unsigned destination: only a value that is not negative.
bool unsigned_from_signed(unsigned char* dest, size_t dest_len, const unsigned char* src,
                          size_t src_len) {
  if (sign_pad(src, src_len) != 0)
    return PARAM_FAIL(false, __func__, CRYPTO_R_PARAM_UNSIGNED_INTEGER_NEGATIVE_VALUE_UNSUPPORTED);
  return copy_integer(dest, dest_len, src, src_len, 0, false);
}

// General reads: the record's integer of any width into a signed or unsigned variable.
bool general_get_int(const TSRL_PARAM* p, void* val, size_t val_size) {
  auto* dest = static_cast<unsigned char*>(val);
  const auto* src = static_cast<const unsigned char*>(p->data);
  // The sign of the source picks the pad, while the final true describes the destination. A 2-byte
  // 0xFFFF thus reads as -1 from a signed record and as 65535 from an unsigned one.
  if (p->data_type == TSRL_PARAM_INTEGER)
    return copy_integer(dest, val_size, src, p->data_size, sign_pad(src, p->data_size), true);
  if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER)
    return copy_integer(dest, val_size, src, p->data_size, 0, true);
  return PARAM_FAIL(false, __func__, CRYPTO_R_PARAM_NOT_INTEGER_TYPE);
}

// Counterpart of general_get_int for unsigned variables. With a signed record the negative test
// comes first, since the copy itself would treat a sign bit as part of the magnitude.
bool general_get_uint(const TSRL_PARAM* p, void* val, size_t val_size) {
  auto* dest = static_cast<unsigned char*>(val);
  const auto* src = static_cast<const unsigned char*>(p->data);
  if (p->data_type == TSRL_PARAM_INTEGER)
    return unsigned_from_signed(dest, val_size, src, p->data_size);
  if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER)
    return copy_integer(dest, val_size, src, p->data_size, 0, false);
  return PARAM_FAIL(false, __func__, CRYPTO_R_PARAM_NOT_INTEGER_TYPE);
}

// General writes: the return size is the variable's width until the copy succeeds.
bool general_set_int(TSRL_PARAM* p, const void* val, size_t val_size) {
  const auto* src = static_cast<const unsigned char*>(val);
  auto* dest = static_cast<unsigned char*>(p->data);
  bool ok;
  p->return_size = val_size;
  if (p->data_type == TSRL_PARAM_INTEGER) {
    // Every byte of the record is written: an int of -1 fills a 16-byte signed record with 0xFF.
    ok = copy_integer(dest, p->data_size, src, val_size, sign_pad(src, val_size), true);
  } else if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER) {
    ok = unsigned_from_signed(dest, p->data_size, src, val_size);
  } else {
    PARAM_RAISE(__func__, CRYPTO_R_PARAM_NOT_INTEGER_TYPE);
    ok = false;
  }
  // Padding has filled the record, so its full width is what was written. After a failure the
  // variable's width remains.
  if (ok) p->return_size = p->data_size;
  return ok;
}

// The value has no sign, so the pad is 0 for both record types. A signed record still needs its
// top bit clear: 200 is refused by a 1-byte signed record and accepted by an unsigned one.
bool general_set_uint(TSRL_PARAM* p, const void* val, size_t val_size) {
  const auto* src = static_cast<const unsigned char*>(val);
  auto* dest = static_cast<unsigned char*>(p->data);
  bool ok;
  p->return_size = val_size;
  if (p->data_type == TSRL_PARAM_INTEGER) {
    ok = copy_integer(dest, p->data_size, src, val_size, 0, true);
  } else if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER) {
    ok = copy_integer(dest, p->data_size, src, val_size, 0, false);
  } else {
    PARAM_RAISE(__func__, CRYPTO_R_PARAM_NOT_INTEGER_TYPE);
    ok = false;
  }
  if (ok) p->return_size = p->data_size;
  return ok;
}

// Truncates and compares, so 2.5 becomes 2 and is rejected. The caller must first have shown that
// d lies within int64_t, as the cast is undefined outside it; set_double relies on && for that
// order.
bool integral(double d) { return d == static_cast<double>(static_cast<int64_t>(d)); }

// Setters treat a record without data as a size query, but a getter has nothing to read there and
// fails. fn is passed in so that the error names the public function.
bool getter_args_ok(const TSRL_PARAM* p, const void* val, const char* fn) {
  if (val == nullptr || p == nullptr || p->data == nullptr)
    return PARAM_FAIL(false, fn, ERR_R_PASSED_NULL_PARAMETER);
  return true;
}

// One getter for every integer width and signedness: the record's value must fit T exactly.
template <typename T>
int get_integer(const TSRL_PARAM* p, T* val, const char* fn) {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
  if (!getter_args_ok(p, val, fn)) return 0;
  switch (p->data_type) {
    case TSRL_PARAM_INTEGER:
    case TSRL_PARAM_UNSIGNED_INTEGER:
      // The common widths are read directly; other widths, such as a 3-byte record, go to the
      // byte-wise conversion below.
      if (p->data_size == 4 || p->data_size == 8) {
        bool fits;
        T v;
        if (p->data_type == TSRL_PARAM_INTEGER) {
          // Both arms widen to int64_t, so a 4-byte negative value keeps its sign.
          const int64_t s = p->data_size == 4 ? load<int32_t>(p->data) : load<int64_t>(p->data);
          // A negative value gets its own reason here; otherwise the range test below would report
          // it as too large.
          if (std::is_unsigned_v<T> && s < 0)
            return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_UNSIGNED_INTEGER_NEGATIVE_VALUE_UNSUPPORTED);
          // The comparison is by mathematical value, without the usual sign conversions:
          // 5000000000 does not fit int32_t, and 3000000000 fits uint32_t but not int32_t. The
          // cast result is used only when this holds.
          fits = std::in_range<T>(s);
          v = static_cast<T>(s);
        } else {
          const uint64_t u = p->data_size == 4 ? load<uint32_t>(p->data) : load<uint64_t>(p->data);
          fits = std::in_range<T>(u);
          v = static_cast<T>(u);
        }
        if (!fits) return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION);
        *val = v;
        return 1;
      }
      // Errors raised on this path carry the name of the inner conversion function, not fn.
      if constexpr (std::is_signed_v<T>)
        return general_get_int(p, val, sizeof *val);
      else
        return general_get_uint(p, val, sizeof *val);
    case TSRL_PARAM_REAL:
      if (p->data_size == 8) {
        const double d = load<double>(p->data);
        // The range test comes first: converting an out-of-range double is undefined. The
        // upper bound is 2^(bits of T's magnitude), exact as a double at every width.
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        // Halving before the conversion avoids rounding max() up and overflowing T. For int32_t it
        // is 2 * 2^30 = 2^31, and for uint64_t it is 2 * 2^63 = 2^64.
        constexpr double hi = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
        // NaN fails every comparison and is refused. For int32_t, 2147483647.5 passes the range
        // test, truncates to 2147483647 and then fails the equality.
        if (d >= lo && d < hi && d == static_cast<double>(static_cast<T>(d))) {
          *val = static_cast<T>(d);
          return 1;
        }
        // The 32-bit signed reading names an inexact value as one out of range.
        return PARAM_FAIL(0, fn,
                          std::is_signed_v<T> && sizeof(T) == 4
                              ? CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION
                              : CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY);
      }
      return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_UNSUPPORTED_FLOATING_POINT_FORMAT);
  }
  return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
}

// Accepts integers only in 4 or 8 bytes. Unlike get_integer it has no byte-wise path, so other
// widths leave the switch and end as an incompatible type.
int get_double(const TSRL_PARAM* p, double* val, const char* fn) {
  if (!getter_args_ok(p, val, fn)) return 0;
  switch (p->data_type) {
    case TSRL_PARAM_REAL:
      if (p->data_size == 8) {
        *val = load<double>(p->data);
        return 1;
      }
      return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_UNSUPPORTED_FLOATING_POINT_FORMAT);
    case TSRL_PARAM_UNSIGNED_INTEGER:
      // A double has 53 significant bits, so any 32-bit integer converts exactly and needs no
      // check.
      if (p->data_size == 4) {
        *val = load<uint32_t>(p->data);
        return 1;
      }
      if (p->data_size == 8) {
        uint64_t v = load<uint64_t>(p->data);
        // Above 2^53 neighbouring integers share a double: 2^53 + 1 would round to 2^53. The limit
        // itself is refused as well, which keeps the rule a plain magnitude test.
        if (v >= (uint64_t{1} << 53))
          return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY);
        *val = static_cast<double>(v);
        return 1;
      }
      break;
    case TSRL_PARAM_INTEGER:
      if (p->data_size == 4) {
        *val = load<int32_t>(p->data);
        return 1;
      }
      if (p->data_size == 8) {
        int64_t v = load<int64_t>(p->data);
        // The magnitude is formed in unsigned arithmetic because negating INT64_MIN as a signed
        // value overflows. For -5 the cast gives 2^64 - 5, and 0 minus that wraps to 5.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (mag >= (uint64_t{1} << 53))
          return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY);
        *val = static_cast<double>(v);
        return 1;
      }
      break;
  }
  return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
}

// An integer written into a real record: exact only while its magnitude is below 2^53.
int set_real_from_integer(TSRL_PARAM* p, double value, uint64_t magnitude, const char* fn) {
  // The size is set before the checks, so a record without data learns it needs 8 bytes. The value
  // arrives already converted and may have been rounded; the magnitude test stops it before it is
  // stored.
  p->return_size = sizeof(double);
  if (p->data == nullptr) return 1;
  if (p->data_size != 8) return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_UNSUPPORTED_FLOATING_POINT_FORMAT);
  if (magnitude >= (uint64_t{1} << 53))
    return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY);
  store<double>(p->data, value);
  return 1;
}

// One setter for every integer width and signedness. A negative value never goes into an
// unsigned record; a fixed-width record takes any value that fits it.
template <typename T>
int set_integer(TSRL_PARAM* p, T val, const char* fn) {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
  if (p == nullptr) return PARAM_FAIL(0, fn, ERR_R_PASSED_NULL_PARAMETER);
  // Each branch that accepts the type sets its own size later, so 0 remains when the record cannot
  // take the value at all.
  p->return_size = 0;
  const bool dest_signed = p->data_type == TSRL_PARAM_INTEGER;
  // A negative value for an unsigned record fails this condition, is not a real either, and so
  // ends as an incompatible type rather than as a range error.
  if (dest_signed || (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER && !std::cmp_less(val, 0))) {
    // A size query is answered with the width of the caller's variable, whatever data_size says.
    p->return_size = sizeof val;
    if (p->data == nullptr) return 1;
    if (p->data_size == 4 || p->data_size == 8) {
      // The record's width and sign decide, not those of T: 3000000000 from a uint32_t is refused
      // by a 4-byte signed record but fits an 8-byte one.
      const bool fits =
          p->data_size == 4
              ? (dest_signed ? std::in_range<int32_t>(val) : std::in_range<uint32_t>(val))
              : (dest_signed ? std::in_range<int64_t>(val) : std::in_range<uint64_t>(val));
      if (!fits) return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION);
      // The answer changes from the variable's width to the record's: an int put in an 8-byte
      // record now reports 8 instead of 4.
      p->return_size = p->data_size;
      if (p->data_size == 4) {
        if (dest_signed)
          store<int32_t>(p->data, static_cast<int32_t>(val));
        else
          store<uint32_t>(p->data, static_cast<uint32_t>(val));
      } else if (dest_signed) {
        store<int64_t>(p->data, static_cast<int64_t>(val));
      } else {
        store<uint64_t>(p->data, static_cast<uint64_t>(val));
      }
      return 1;
    }
    // Records of other widths are padded or narrowed byte by byte; these functions set return_size
    // again themselves.
    if constexpr (std::is_signed_v<T>)
      return general_set_int(p, &val, sizeof val);
    else
      return general_set_uint(p, &val, sizeof val);
  }
  if (p->data_type == TSRL_PARAM_REAL) {
    // Taking the magnitude as uint64_t keeps INT64_MIN correct, giving 2^63, where a signed
    // negation would overflow.
    const uint64_t mag =
        std::cmp_less(val, 0) ? 0 - static_cast<uint64_t>(val) : static_cast<uint64_t>(val);
    return set_real_from_integer(p, static_cast<double>(val), mag, fn);
  }
  return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
}

// Real records take the double as it is. Integer records take only whole values in range, and only
// at 4 or 8 bytes. As in set_integer, a record without data succeeds and reports the width of the
// source, here 8 bytes.
int set_double(TSRL_PARAM* p, double val, const char* fn) {
  if (p == nullptr) return PARAM_FAIL(0, fn, ERR_R_PASSED_NULL_PARAMETER);
  p->return_size = 0;
  if (p->data_type == TSRL_PARAM_REAL) {
    p->return_size = sizeof(double);
    if (p->data == nullptr) return 1;
    if (p->data_size == 8) {
      store<double>(p->data, val);
      return 1;
    }
    return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_UNSUPPORTED_FLOATING_POINT_FORMAT);
  }
  if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER) {
    p->return_size = sizeof(double);
    if (p->data == nullptr) return 1;
    // The range test comes first: converting an out-of-range double is undefined.
    if (!(val >= 0 && val < kTwo64 && val == static_cast<double>(static_cast<uint64_t>(val))))
      return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY);
    if (p->data_size == 4) {
      // val is known to be whole here, so anything above 4294967295 is at least 2^32.
      if (val > kTwo32 - 1)
        return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION);
      p->return_size = 4;
      store<uint32_t>(p->data, static_cast<uint32_t>(val));
      return 1;
    }
    // return_size already holds 8 from the start of the branch, so only the 4-byte case has to
    // change it.
    if (p->data_size == 8) {
      store<uint64_t>(p->data, static_cast<uint64_t>(val));
      return 1;
    }
    return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  }
  if (p->data_type == TSRL_PARAM_INTEGER) {
    p->return_size = sizeof(double);
    if (p->data == nullptr) return 1;
    // Negating the whole condition makes NaN fail. The lower bound is inclusive because -2^63 is a
    // valid int64_t, the upper one exclusive because 2^63 is not, and both must precede integral.
    if (!(val >= -kTwo63 && val < kTwo63 && integral(val)))
      return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY);
    if (p->data_size == 4) {
      // -2147483648 is accepted and 2147483648 is not, matching the uneven range of int32_t.
      if (val < -kTwo31 || val > kTwo31 - 1)
        return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION);
      p->return_size = 4;
      store<int32_t>(p->data, static_cast<int32_t>(val));
      return 1;
    }
    if (p->data_size == 8) {
      store<int64_t>(p->data, static_cast<int64_t>(val));
      return 1;
    }
    return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  }
  return PARAM_FAIL(0, fn, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
}

// The record only points at key and data, so both must outlive it. return_size starts at the
// marker that TSRL_PARAM_modified looks for.
TSRL_PARAM make(const char* key, uint32_t type, void* data, size_t size) {
  return TSRL_PARAM{key, type, data, size, TSRL_PARAM_UNMODIFIED};
}

// Works in three ways: a null val only reports the length, a null *val gets a new buffer that the
// caller then owns, and a non-null *val is filled up to *max_len. max_len must be valid whenever
// val is.
int get_string_internal(const TSRL_PARAM* p, void** val, size_t* max_len, size_t* used_len,
                        uint32_t type) {
  if ((val == nullptr && used_len == nullptr) || p == nullptr)
    return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  if (p->data_type != type) return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  const size_t sz = p->data_size;
  // Written before the data check, so a record without storage still reports its length although
  // the call fails.
  if (used_len != nullptr) *used_len = sz;
  if (p->data == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  if (val == nullptr) return 1;
  if (*val == nullptr) {
    // Text gets one byte more for the terminator the caller adds: 3 bytes of text allocate 4,
    // while 16 octets allocate 16. An empty octet string allocates 1 byte rather than ask for a
    // zero-size block.
    const size_t alloc_sz = (type == TSRL_PARAM_UTF8_STRING || sz == 0) ? sz + 1 : sz;
    void* q = TSRL_malloc(alloc_sz);
    if (q == nullptr) return 0;
    *val = q;
    *max_len = alloc_sz;
  }
  // Only the raw bytes have to fit here; room for a terminator is tested by
  // TSRL_PARAM_get_utf8_string.
  if (*max_len < sz) return PARAM_FAIL(0, __func__, CRYPTO_R_TOO_SMALL_BUFFER);
  std::memcpy(*val, p->data, sz);
  return 1;
}

int set_string_internal(TSRL_PARAM* p, const void* val, size_t len, uint32_t type) {
  // Set ahead of the checks so that a caller whose buffer is too small can read the length it
  // needs. For text this does not include the terminator.
  p->return_size = len;
  if (p->data == nullptr) return 1;
  if (p->data_type != type) return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  if (p->data_size < len) return PARAM_FAIL(0, __func__, CRYPTO_R_TOO_SMALL_BUFFER);
  std::memcpy(p->data, val, len);
  // The terminator is added only when there is a spare byte. Three characters in a 3-byte record
  // succeed without one, so readers must go by the length.
  if (type == TSRL_PARAM_UTF8_STRING && p->data_size > len) static_cast<char*>(p->data)[len] = '\0';
  return 1;
}

int get_ptr_internal(const TSRL_PARAM* p, const void** val, size_t* used_len, uint32_t type) {
  // A pointer record's storage holds the pointer; without storage there is nothing to read.
  if (val == nullptr || p == nullptr || p->data == nullptr)
    return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  if (p->data_type != type) return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  // The length of the target comes from data_size; return_size, which set_ptr_internal fills in,
  // is not consulted.
  if (used_len != nullptr) *used_len = p->data_size;
  *val = load<const void*>(p->data);
  return 1;
}

// Stores the address and not the bytes, so the target must outlive every reader of the record.
// data_size is neither checked nor changed.
int set_ptr_internal(TSRL_PARAM* p, const void* val, uint32_t type, size_t len) {
  p->return_size = len;
  if (p->data_type != type) return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  if (p->data != nullptr) store<const void*>(p->data, val);
  return 1;
}

// Hands out the record's own storage without copying, so the result lives only as long as that
// storage. A record without data succeeds with a null pointer, and text is not promised a
// terminator.
int get_string_ptr_internal(const TSRL_PARAM* p, const void** val, size_t* used_len,
                            uint32_t type) {
  if (val == nullptr || p == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  if (p->data_type != type) return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  if (used_len != nullptr) *used_len = p->data_size;
  *val = p->data;
  return 1;
}

}  // namespace

extern "C" {

// Walks until a record with a null key, which every array must therefore end with. The first match
// is returned as a pointer into the array; later records with the same key are found by searching
// again from the next one.
TSRL_PARAM* TSRL_PARAM_locate(TSRL_PARAM* p, const char* key) {
  if (p == nullptr || key == nullptr) return nullptr;
  // Most entries differ in their first byte: the call to compare the rest is made only when
  // that matches, as lists are searched once for every key a caller knows. The maker of a list
  // and its reader often name a key by the same merged literal, which needs no compare at all.
  for (; p->key != nullptr; ++p)
    if (p->key == key || (p->key[0] == key[0] && std::strcmp(key, p->key) == 0)) return p;
  return nullptr;
}

// Dropping const is harmless because the search only reads, and the result becomes const again on
// return.
const TSRL_PARAM* TSRL_PARAM_locate_const(const TSRL_PARAM* p, const char* key) {
  return TSRL_PARAM_locate(const_cast<TSRL_PARAM*>(p), key);
}

// Setters write return_size before most of their checks, so a changed value shows that a setter
// ran, not that it succeeded.
int TSRL_PARAM_modified(const TSRL_PARAM* p) {
  return p != nullptr && p->return_size != TSRL_PARAM_UNMODIFIED;
}

void TSRL_PARAM_set_all_unmodified(TSRL_PARAM* p) {
  if (p == nullptr) return;
  for (; p->key != nullptr; ++p) p->return_size = TSRL_PARAM_UNMODIFIED;
}

TSRL_PARAM TSRL_PARAM_construct_int(const char* key, int* buf) {
  return make(key, TSRL_PARAM_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_uint(const char* key, unsigned int* buf) {
  return make(key, TSRL_PARAM_UNSIGNED_INTEGER, buf, sizeof *buf);
}
// The size follows the platform's long, 4 or 8 bytes, and both widths are handled by the getters
// and setters.
TSRL_PARAM TSRL_PARAM_construct_long(const char* key, long* buf) {
  return make(key, TSRL_PARAM_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_ulong(const char* key, unsigned long* buf) {
  return make(key, TSRL_PARAM_UNSIGNED_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_int32(const char* key, int32_t* buf) {
  return make(key, TSRL_PARAM_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_uint32(const char* key, uint32_t* buf) {
  return make(key, TSRL_PARAM_UNSIGNED_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_int64(const char* key, int64_t* buf) {
  return make(key, TSRL_PARAM_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_uint64(const char* key, uint64_t* buf) {
  return make(key, TSRL_PARAM_UNSIGNED_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_size_t(const char* key, size_t* buf) {
  return make(key, TSRL_PARAM_UNSIGNED_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_time_t(const char* key, time_t* buf) {
  return make(key, TSRL_PARAM_INTEGER, buf, sizeof *buf);
}
TSRL_PARAM TSRL_PARAM_construct_double(const char* key, double* buf) {
  return make(key, TSRL_PARAM_REAL, buf, sizeof *buf);
}
// The buffer holds the number in the host's byte order. The record is unsigned, so
// TSRL_PARAM_set_BN refuses a negative number for it.
TSRL_PARAM TSRL_PARAM_construct_BN(const char* key, unsigned char* buf, size_t bsize) {
  return make(key, TSRL_PARAM_UNSIGNED_INTEGER, buf, bsize);
}
TSRL_PARAM TSRL_PARAM_construct_utf8_string(const char* key, char* buf, size_t bsize) {
  // A size of 0 means the buffer already holds terminated text to be measured: "abc" gives 3,
  // without the terminator. An output buffer must pass its real size.
  if (buf != nullptr && bsize == 0) bsize = std::strlen(buf);
  return make(key, TSRL_PARAM_UTF8_STRING, buf, bsize);
}
// buf is the address of the caller's pointer variable, while bsize describes the text it leads to,
// not the size of the pointer.
TSRL_PARAM TSRL_PARAM_construct_utf8_ptr(const char* key, char** buf, size_t bsize) {
  return make(key, TSRL_PARAM_UTF8_PTR, buf, bsize);
}
TSRL_PARAM TSRL_PARAM_construct_octet_string(const char* key, void* buf, size_t bsize) {
  return make(key, TSRL_PARAM_OCTET_STRING, buf, bsize);
}
TSRL_PARAM TSRL_PARAM_construct_octet_ptr(const char* key, void** buf, size_t bsize) {
  return make(key, TSRL_PARAM_OCTET_PTR, buf, bsize);
}
// The null key alone ends the walks over an array.
TSRL_PARAM TSRL_PARAM_construct_end(void) { return TSRL_PARAM{nullptr, 0, nullptr, 0, 0}; }

// T is deduced from the type of val, and __func__ gives errors the public name. The other integer
// getters differ only in these two things.
int TSRL_PARAM_get_int32(const TSRL_PARAM* p, int32_t* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_uint32(const TSRL_PARAM* p, uint32_t* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_int64(const TSRL_PARAM* p, int64_t* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_uint64(const TSRL_PARAM* p, uint64_t* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_double(const TSRL_PARAM* p, double* val) { return get_double(p, val, __func__); }
int TSRL_PARAM_get_int(const TSRL_PARAM* p, int* val) { return get_integer(p, val, __func__); }
int TSRL_PARAM_get_long(const TSRL_PARAM* p, long* val) { return get_integer(p, val, __func__); }
int TSRL_PARAM_get_time_t(const TSRL_PARAM* p, time_t* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_uint(const TSRL_PARAM* p, unsigned int* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_ulong(const TSRL_PARAM* p, unsigned long* val) {
  return get_integer(p, val, __func__);
}
int TSRL_PARAM_get_size_t(const TSRL_PARAM* p, size_t* val) {
  return get_integer(p, val, __func__);
}

// The type of val selects T and with it the signed or unsigned handling in set_integer.
int TSRL_PARAM_set_int32(TSRL_PARAM* p, int32_t val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_uint32(TSRL_PARAM* p, uint32_t val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_int64(TSRL_PARAM* p, int64_t val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_uint64(TSRL_PARAM* p, uint64_t val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_double(TSRL_PARAM* p, double val) { return set_double(p, val, __func__); }
int TSRL_PARAM_set_int(TSRL_PARAM* p, int val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_long(TSRL_PARAM* p, long val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_time_t(TSRL_PARAM* p, time_t val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_uint(TSRL_PARAM* p, unsigned int val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_ulong(TSRL_PARAM* p, unsigned long val) { return set_integer(p, val, __func__); }
int TSRL_PARAM_set_size_t(TSRL_PARAM* p, size_t val) { return set_integer(p, val, __func__); }

// Passes the caller's *val to the conversion and replaces it only on success, so a failure leaves
// the caller's pointer unchanged. The record type decides whether the top bit is read as a sign.
int TSRL_PARAM_get_BN(const TSRL_PARAM* p, BIGNUM** val) {
  if (p == nullptr || val == nullptr || p->data == nullptr)
    return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  const auto* data = static_cast<const unsigned char*>(p->data);
  // The sizes of records are bounded by the int lengths of the conversions.
  const int len = p->data_size > INT32_MAX ? -1 : static_cast<int>(p->data_size);
  BIGNUM* b = nullptr;
  if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER) {
    if (len >= 0) b = BN_native2bn(data, len, *val);
  } else if (p->data_type == TSRL_PARAM_INTEGER) {
    if (len >= 0) b = BN_signed_native2bn(data, len, *val);
  } else {
    PARAM_RAISE(__func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  }
  // An oversized record, a wrong type and a failed conversion all end here; a wrong type has then
  // recorded two errors.
  if (b == nullptr) return PARAM_FAIL(0, __func__, ERR_R_BN_LIB);
  *val = b;
  return 1;
}

int TSRL_PARAM_set_BN(TSRL_PARAM* p, const BIGNUM* val) {
  if (p == nullptr || val == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  p->return_size = 0;
  // Refused before any size is worked out, so return_size stays 0.
  if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER && BN_is_negative(val))
    return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  // Rounds bits up to bytes: 9 bits give (9 + 7) / 8 = 2 and 256 bits give 32. A signed record
  // then adds one, so 256 bits need 33 there.
  size_t bytes = (static_cast<size_t>(BN_num_bits(val)) + 7) / 8;
  if (p->data_type == TSRL_PARAM_INTEGER) ++bytes;  // room for the sign
  // Zero has no bits, yet an unsigned record still needs one byte to hold it.
  if (bytes == 0) bytes = 1;
  p->return_size = bytes;
  if (p->data == nullptr) return 1;
  if (p->data_size < bytes) return PARAM_FAIL(0, __func__, CRYPTO_R_TOO_SMALL_BUFFER);
  // The conversion fills the whole record, so the minimal size reported to a query gives way to
  // the record's full size.
  p->return_size = p->data_size;
  auto* data = static_cast<unsigned char*>(p->data);
  const int len = p->data_size > INT32_MAX ? -1 : static_cast<int>(p->data_size);
  int r;
  if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER)
    r = BN_bn2nativepad(val, data, len);
  else if (p->data_type == TSRL_PARAM_INTEGER)
    r = BN_signed_bn2native(val, data, len);
  else {
    return PARAM_FAIL(0, __func__, CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE);
  }
  if (r < 0) return PARAM_FAIL(0, __func__, CRYPTO_R_INTEGER_OVERFLOW);
  return 1;
}

// Copies the text and then terminates it. max_len is passed by address, so after an allocation it
// holds the new capacity, one above the text, and the terminator fits.
int TSRL_PARAM_get_utf8_string(const TSRL_PARAM* p, char** val, size_t max_len) {
  if (!get_string_internal(p, reinterpret_cast<void**>(val), &max_len, nullptr,
                           TSRL_PARAM_UTF8_STRING))
    return 0;
  if (val == nullptr) return 1;
  size_t len = p->data_size;
  // The stored size may include a terminator. For "abc" with its null in 4 bytes and a 4-byte
  // buffer, the scan brings len down to 3 and the call succeeds; four characters without a null
  // leave it at 4 and fail.
  if (len >= max_len) len = strnlen(static_cast<const char*>(p->data), len);
  if (len >= max_len) return PARAM_FAIL(0, __func__, CRYPTO_R_NO_SPACE_FOR_TERMINATING_NULL);
  (*val)[len] = '\0';
  return 1;
}

// The capacity of an allocated buffer stays in the local max_len, so the caller learns the length
// through used_len only.
int TSRL_PARAM_get_octet_string(const TSRL_PARAM* p, void** val, size_t max_len, size_t* used_len) {
  return get_string_internal(p, val, &max_len, used_len, TSRL_PARAM_OCTET_STRING);
}

int TSRL_PARAM_set_utf8_string(TSRL_PARAM* p, const char* val) {
  if (p == nullptr || val == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  p->return_size = 0;
  return set_string_internal(p, val, std::strlen(val), TSRL_PARAM_UTF8_STRING);
}

int TSRL_PARAM_set_octet_string(TSRL_PARAM* p, const void* val, size_t len) {
  if (p == nullptr || val == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  p->return_size = 0;
  return set_string_internal(p, val, len, TSRL_PARAM_OCTET_STRING);
}

int TSRL_PARAM_get_utf8_ptr(const TSRL_PARAM* p, const char** val) {
  return get_ptr_internal(p, reinterpret_cast<const void**>(val), nullptr, TSRL_PARAM_UTF8_PTR);
}

int TSRL_PARAM_get_octet_ptr(const TSRL_PARAM* p, const void** val, size_t* used_len) {
  return get_ptr_internal(p, val, used_len, TSRL_PARAM_OCTET_PTR);
}

// A null string is allowed: it stores a null pointer with length 0.
int TSRL_PARAM_set_utf8_ptr(TSRL_PARAM* p, const char* val) {
  if (p == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  p->return_size = 0;
  return set_ptr_internal(p, val, TSRL_PARAM_UTF8_PTR, val == nullptr ? 0 : std::strlen(val));
}

int TSRL_PARAM_set_octet_ptr(TSRL_PARAM* p, void* val, size_t used_len) {
  if (p == nullptr) return PARAM_FAIL(0, __func__, ERR_R_PASSED_NULL_PARAMETER);
  p->return_size = 0;
  return set_ptr_internal(p, val, TSRL_PARAM_OCTET_PTR, used_len);
}

// Reads text from either kind of record, trying the one that holds a pointer first and then the
// one that holds the text itself.
int TSRL_PARAM_get_utf8_string_ptr(const TSRL_PARAM* p, const char** val) {
  ERR_set_mark();
  const int rv = TSRL_PARAM_get_utf8_ptr(p, val);
  // The mark is popped before the second attempt, which drops the type error of the first but
  // keeps any error the second raises.
  ERR_pop_to_mark();
  return rv || get_string_ptr_internal(p, reinterpret_cast<const void**>(val), nullptr,
                                       TSRL_PARAM_UTF8_STRING);
}

// Same two attempts for octets. A type mismatch in the first leaves used_len untouched, so the
// second supplies it.
int TSRL_PARAM_get_octet_string_ptr(const TSRL_PARAM* p, const void** val, size_t* used_len) {
  ERR_set_mark();
  const int rv = TSRL_PARAM_get_octet_ptr(p, val, used_len);
  ERR_pop_to_mark();
  return rv || get_string_ptr_internal(p, val, used_len, TSRL_PARAM_OCTET_STRING);
}

}  // extern "C"
