// The library's own printf engine: a state machine over the format text that writes into a fixed
// buffer (truncating) or into a buffer that moves to the heap when it fills. It never calls the
// platform's formatting routines, so every platform formats alike.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "crypto/bio/print_local.h"
#include "internal/mem.h"
#include "tessrel/bio.h"

namespace tsrl::bio {
namespace {

// Conversion flags.
constexpr int kMinus = 1;
// Each flag is a bit of its own, so a conversion can combine them in one int.
constexpr int kPlus = 2;
constexpr int kSpace = 4;
constexpr int kNum = 8;
constexpr int kZero = 16;
// Set by the conversions X, E and G rather than by a flag character; kUnsigned is likewise set by
// the conversion.
constexpr int kUp = 32;
constexpr int kUnsigned = 64;

// Length modifiers.
enum class Mod { kNone, kShort, kLong, kLongLong, kLongDouble, kSize };

// The parts of a conversion in the order they may appear. A state that does not recognise the
// character moves on without consuming it, so each part is optional.
enum class State { kDefault, kFlags, kMin, kDot, kMax, kMod, kConv };

enum class Style { kF, kE, kG };

constexpr size_t kGrowStep = 1024;
constexpr size_t kMaxLen = INT_MAX;

using ssize = std::make_signed_t<size_t>;

// The output target in one of two modes. With a null buffer_ the size is fixed; otherwise writing
// starts in the caller's *sbuffer_ and moves to a heap block in *buffer_, which the caller must
// free. currlen_ is the next free position and never passes maxlen_.
class Sink {
 public:
  Sink(char** sbuffer, char** buffer, size_t maxlen)
      : sbuffer_(sbuffer), buffer_(buffer), maxlen_(maxlen) {}

  // Stores one character; a character that does not fit a fixed buffer is dropped.
  [[nodiscard]] bool doapr_outch(char c) {
    if ((sbuffer_ == nullptr || *sbuffer_ == nullptr) && buffer_ == nullptr) return false;
    if (currlen_ > maxlen_) return false;
    if (buffer_ != nullptr && currlen_ == maxlen_) {
      // Keeps the size from passing INT_MAX, so lengths can be returned as int.
      if (maxlen_ > kMaxLen - kGrowStep) return false;
      const size_t grown = maxlen_ + kGrowStep;
      // First growth: the text so far is copied from the starting buffer, for example from 2048
      // bytes into 3072. Clearing *sbuffer_ afterwards is what sends later characters to the heap
      // block.
      if (*buffer_ == nullptr) {
        auto* fresh = static_cast<char*>(TSRL_malloc(grown));
        if (fresh == nullptr) return false;
        if (currlen_ > 0) std::memcpy(fresh, *sbuffer_, currlen_);
        *buffer_ = fresh;
        *sbuffer_ = nullptr;
      } else {
        auto* moved = static_cast<char*>(TSRL_realloc(*buffer_, grown));
        if (moved == nullptr) return false;  // the old block stays with the caller
        *buffer_ = moved;
      }
      maxlen_ = grown;
    }
    // Not true only for a full fixed buffer, where the character is dropped and the call still
    // succeeds.
    if (currlen_ < maxlen_) {
      char* out = (*sbuffer_ != nullptr) ? *sbuffer_ : *buffer_;
      if (out == nullptr) return false;
      out[currlen_++] = c;
    }
    return true;
  }

  // A negative count writes nothing, which fmtfp uses to pick the side of its padding by sign.
  [[nodiscard]] bool repeat(char c, long long count) {
    for (; count > 0; --count)
      if (!doapr_outch(c)) return false;
    return true;
  }

  bool fixed() const { return buffer_ == nullptr; }
  size_t currlen() const { return currlen_; }
  void set_currlen(size_t n) { currlen_ = n; }
  size_t maxlen() const { return maxlen_; }

 private:
  char** sbuffer_;
  char** buffer_;
  size_t maxlen_;
  size_t currlen_ = 0;
};

// Saturating accumulation of a width or precision written in the format.
int accumulate(int value, char digit) {
  const int d = digit - '0';
  // Tests before multiplying, so nothing overflows. With 214748364 so far, a digit 7 gives exactly
  // 2147483647, while an 8 saturates to the same value.
  if (value > (INT_MAX - d) / 10) return INT_MAX;
  return value * 10 + d;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bound is tested before the character is read, so text without a terminator works when the
// precision covers only its real length. A negative bound means no limit.
size_t bounded_length(const char* s, long long bound) {
  size_t n = 0;
  while ((bound < 0 || static_cast<long long>(n) < bound) && s[n] != '\0') ++n;
  return n;
}

// For "%5.2s" and "abc", strln is 2, padlen 3 and bound 5, which prints three spaces and then ab.
bool fmtstr(Sink& sink, const char* value, int flags, int min, int max) {
  if (value == nullptr) value = "<NULL>";
  const auto strln = static_cast<long long>(bounded_length(value, max));
  long long padlen = static_cast<long long>(min) - strln;
  if (min < 0 || padlen < 0) padlen = 0;
  long long bound = max;
  // The precision limits the text only, so the padding is added to get the limit for both
  // together.
  if (max >= 0) {
    bound += padlen;
    if (bound > INT_MAX) bound = INT_MAX;
  }
  // From here the sign gives the side: positive pads on the left, negative on the right.
  if (flags & kMinus) padlen = -padlen;

  long long cnt = 0;
  auto room = [&] { return bound < 0 || cnt < bound; };
  while (padlen > 0 && room()) {
    if (!sink.doapr_outch(' ')) return false;
    --padlen;
    ++cnt;
  }
  for (long long i = 0; i < strln && room(); ++i, ++cnt)
    if (!sink.doapr_outch(value[i])) return false;
  while (padlen < 0 && room()) {
    if (!sink.doapr_outch(' ')) return false;
    ++padlen;
    ++cnt;
  }
  return true;
}

// Splits the output into spaces, sign, prefix, zeros and digits. For -42 with "%8.3d" there are 2
// digits, 1 zero and 4 spaces, printed as four spaces and then -042.
bool fmtint(Sink& sink, int64_t value, unsigned base, int min, int max, int flags) {
  if (max < 0) max = 0;
  uint64_t uvalue = static_cast<uint64_t>(value);
  char signvalue = 0;
  if (!(flags & kUnsigned)) {
    if (value < 0) {
      signvalue = '-';
      uvalue = 0 - uvalue;  // unsigned negation, so INT64_MIN works
    } else if (flags & kPlus) {
      signvalue = '+';
    } else if (flags & kSpace) {
      signvalue = ' ';
    }
  }
  const char* prefix = "";
  if (flags & kNum) {
    if (base == 8) prefix = "0";
    if (base == 16) prefix = "0x";
  }
  const char* digits = (flags & kUp) ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case is a 64-bit value in octal, which takes 22 digits. They are stored lowest
  // first and printed from the end.
  char convert[26];
  int place = 0;
  do {
    convert[place++] = digits[uvalue % base];
    uvalue /= base;
  } while (uvalue != 0 && place < 25);

  long long zpadlen = static_cast<long long>(max) - place;
  long long spadlen = static_cast<long long>(min) - (max > place ? max : place) -
                      (signvalue ? 1 : 0) - static_cast<long long>(std::strlen(prefix));
  if (zpadlen < 0) zpadlen = 0;
  if (spadlen < 0) spadlen = 0;
  // Turns the width into zeros, which come after the sign: -42 with "%05d" prints -0042.
  if (flags & kZero) {
    if (spadlen > zpadlen) zpadlen = spadlen;
    spadlen = 0;
  }
  if (!(flags & kMinus) && !sink.repeat(' ', spadlen)) return false;
  if (signvalue && !sink.doapr_outch(signvalue)) return false;
  for (const char* p = prefix; *p; ++p)
    if (!sink.doapr_outch(*p)) return false;
  if (!sink.repeat('0', zpadlen)) return false;
  while (place > 0)
    if (!sink.doapr_outch(convert[--place])) return false;
  if ((flags & kMinus) && !sink.repeat(' ', spadlen)) return false;
  return true;
}

double pow_10(int exp) {
  double result = 1;
  while (exp-- > 0) result *= 10;
  return result;
}

// The value cut to a signed 32-bit integer, rounded up when the cut-off fraction is one half or
// more. The callers keep x below 10^9.
long roundv(double x) {
  long intpart = static_cast<int32_t>(x);
  if (x - static_cast<double>(intpart) >= 0.5) ++intpart;
  return intpart;
}

// A value that is not a number prints as nan (NAN in upper case), padded like a string.
bool fmtnan(Sink& sink, int min, int flags) {
  const long long pad = min > 3 ? min - 3 : 0;
  if (!(flags & kMinus) && !sink.repeat(' ', pad)) return false;
  for (const char* p = (flags & kUp) ? "NAN" : "nan"; *p; ++p)
    if (!sink.doapr_outch(*p)) return false;
  return !(flags & kMinus) || sink.repeat(' ', pad);
}

// The run fails here; the text so far is terminated first.
bool fail_fp(Sink& sink) {
  (void)sink.doapr_outch('\0');
  return false;
}

// Works in decimal parts: pick the style, find the exponent if one is needed, split the value into
// a rounded integer and fraction, then print the digits with padding. A value it cannot hold makes
// the whole _dopr run fail.
bool fmtfp(Sink& sink, double fvalue, int min, int max, int flags, Style style) {
  if (std::isnan(fvalue)) return fmtnan(sink, min, flags);
  if (max < 0) max = 6;

  char signvalue = 0;
  // Taken before the value is replaced by its magnitude in exponent style, or the sign would be
  // lost.
  if (fvalue < 0)
    signvalue = '-';
  else if (flags & kPlus)
    signvalue = '+';
  else if (flags & kSpace)
    signvalue = ' ';

  // realstyle is the form that G resolves to; style keeps the G so that trailing zeros can be
  // dropped later.
  Style realstyle = style;
  if (style == Style::kG) {
    if (fvalue == 0.0)
      realstyle = Style::kF;
    else if (fvalue < 0.0001)
      realstyle = Style::kE;
    else if ((max == 0 && fvalue >= 10) || (max > 0 && fvalue >= pow_10(max)))
      realstyle = Style::kE;
    else
      realstyle = Style::kF;
  }

  int exp = 0;
  if (style != Style::kF) {
    // An infinite magnitude would never leave the exponent search: it cannot be held anyway.
    if (std::isinf(fvalue)) return fail_fp(sink);
    double t = std::fabs(fvalue);
    if (fvalue != 0.0) {
      while (t < 1) {
        t *= 10;
        --exp;
      }
      while (t > 10) {
        t /= 10;
        ++exp;
      }
    }
    if (style == Style::kG) {
      if (max == 0) max = 1;  // G counts significant digits
      if (realstyle == Style::kF) {
        // Converts significant digits to fraction digits. For 123.456 with precision 6, exp is 2,
        // so 6 - 3 leaves 3 digits after the point.
        max -= exp + 1;
        if (max < 0) return fail_fp(sink);
      } else {
        // One significant digit stands before the point in exponent form.
        --max;
      }
    }
    // From here the scaled value is formatted like any fixed one, and exp is appended at the end.
    if (realstyle == Style::kE) fvalue = t;
  }

  const double ufvalue = std::fabs(fvalue);
  if (!(ufvalue < 4294967296.0)) return fail_fp(sink);  // the integer part is held in 32 bits
  // Held wider than 32 bits so that rounding 4294967295.99 up carries instead of wrapping.
  uint64_t intpart = static_cast<uint32_t>(ufvalue);
  // With nine digits the scale is 1000000000, which still fits the 32-bit cut in roundv. Higher
  // precisions print nine digits.
  if (max > 9) max = 9;
  const long scale = roundv(pow_10(max));
  long fracpart = roundv(static_cast<double>(scale) * (ufvalue - static_cast<double>(intpart)));
  // Rounding can fill the fraction: 1.999 with two digits gives 100 of 100, so the integer part
  // becomes 2 and the text 2.00.
  if (fracpart >= scale) {
    ++intpart;
    fracpart -= scale;
  }

  char iconvert[20];
  int iplace = 0;
  do {
    iconvert[iplace++] = static_cast<char>('0' + intpart % 10);
    intpart /= 10;
  } while (intpart != 0 && iplace < 20);

  char fconvert[20];
  int fplace = 0;
  while (fplace < max) {
    // Works only while no digit is stored, so inner zeros stay. For 1.5 in G style the fraction
    // 50000 shrinks to 5 and max from 5 to 1. A fraction of zero brings max to 0, which drops the
    // point too unless kNum is set.
    if (style == Style::kG && fplace == 0 && fracpart % 10 == 0) {
      --max;  // trailing zeros vanish in G style
      fracpart /= 10;
      continue;
    }
    fconvert[fplace++] = static_cast<char>('0' + fracpart % 10);
    fracpart /= 10;
  }

  char econvert[20];
  int eplace = 0;
  if (realstyle == Style::kE) {
    int tmpexp = exp < 0 ? -exp : exp;
    do {
      econvert[eplace++] = static_cast<char>('0' + tmpexp % 10);
      tmpexp /= 10;
    } while (tmpexp > 0 && eplace < 20);
    if (tmpexp > 0) return fail_fp(sink);
    // The exponent has at least two digits, so 5 prints as 05.
    if (eplace == 1) econvert[eplace++] = '0';
  }

  // For 3.14159 with "%8.2f" this is 8 - 1 - 2 - 1 = 4 spaces before 3.14.
  long long padlen =
      static_cast<long long>(min) - iplace - max - (max > 0 ? 1 : 0) - (signvalue ? 1 : 0);
  // Two for the exponent letter and its sign, plus the exponent digits.
  if (realstyle == Style::kE) padlen -= 2 + eplace;
  if (padlen < 0) padlen = 0;
  if (flags & kMinus) padlen = -padlen;

  if ((flags & kZero) && padlen > 0) {
    // The sign has to come before the zeros; clearing it stops a second one below.
    if (signvalue) {
      if (!sink.doapr_outch(signvalue)) return false;
      signvalue = 0;
    }
    if (!sink.repeat('0', padlen)) return false;
    padlen = 0;
  }
  if (!sink.repeat(' ', padlen)) return false;
  if (signvalue && !sink.doapr_outch(signvalue)) return false;
  while (iplace > 0)
    if (!sink.doapr_outch(iconvert[--iplace])) return false;
  if (max > 0 || (flags & kNum)) {
    if (!sink.doapr_outch('.')) return false;
    while (fplace > 0)
      if (!sink.doapr_outch(fconvert[--fplace])) return false;
  }
  if (realstyle == Style::kE) {
    if (!sink.doapr_outch((flags & kUp) ? 'E' : 'e')) return false;
    if (!sink.doapr_outch(exp < 0 ? '-' : '+')) return false;
    while (eplace > 0)
      if (!sink.doapr_outch(econvert[--eplace])) return false;
  }
  return sink.repeat(' ', -padlen);
}

}  // namespace

// Returns 1 on success and 0 on failure. retlen leaves out the terminator. After a failure *buffer
// may still hold a heap block, which the caller has to free.
int _dopr(char** sbuffer, char** buffer, size_t* maxlen, size_t* retlen, int* truncated,
          const char* format, va_list args) {
  Sink sink(sbuffer, buffer, *maxlen);
  State state = State::kDefault;
  int flags = 0;
  int min = 0;
  int max = -1;
  Mod mod = Mod::kNone;

  // Throughout the loop ch is the character being looked at and format points to the one after it.
  char ch = *format++;
  while (ch != '\0') {
    // Once a fixed buffer is full the rest of the format is not processed, and its arguments are
    // not fetched.
    if (sink.fixed() && sink.currlen() >= sink.maxlen()) break;
    switch (state) {
      case State::kDefault:
        if (ch == '%') {
          state = State::kFlags;
        } else if (!sink.doapr_outch(ch)) {
          return 0;
        }
        ch = *format++;
        break;
      case State::kFlags:
        switch (ch) {
          case '-':
            flags |= kMinus;
            break;
          case '+':
            flags |= kPlus;
            break;
          case ' ':
            flags |= kSpace;
            break;
          case '#':
            flags |= kNum;
            break;
          case '0':
            flags |= kZero;
            break;
          default:
            state = State::kMin;
            // Goes round the loop with the same character, which may be the first digit of the
            // width.
            continue;
        }
        ch = *format++;
        break;
      case State::kMin:
        if (is_digit(ch)) {
          min = accumulate(min, ch);
          ch = *format++;
        } else if (ch == '*') {
          min = va_arg(args, int);
          ch = *format++;
          state = State::kDot;
        } else {
          state = State::kDot;
        }
        break;
      case State::kDot:
        if (ch == '.') {
          state = State::kMax;
          ch = *format++;
        } else {
          state = State::kMod;
        }
        break;
      case State::kMax:
        if (is_digit(ch)) {
          // The -1 for no precision is replaced by 0 before the first digit is added.
          max = accumulate(max < 0 ? 0 : max, ch);
          ch = *format++;
        } else if (ch == '*') {
          max = va_arg(args, int);
          ch = *format++;
          state = State::kMod;
        } else {
          state = State::kMod;
        }
        break;
      case State::kMod:
        switch (ch) {
          case 'h':
            mod = Mod::kShort;
            ch = *format++;
            break;
          case 'l':
            ch = *format++;
            // Looks one character ahead to tell l from ll; a character that is not an l is left
            // for the conversion.
            if (ch == 'l') {
              mod = Mod::kLongLong;
              ch = *format++;
            } else {
              mod = Mod::kLong;
            }
            break;
          case 'q':
          case 'j':
            mod = Mod::kLongLong;
            ch = *format++;
            break;
          case 'L':
            mod = Mod::kLongDouble;
            ch = *format++;
            break;
          case 'z':
            mod = Mod::kSize;
            ch = *format++;
            break;
          default:
            break;
        }
        state = State::kConv;
        break;
      case State::kConv: {
        bool ok = true;
        switch (ch) {
          case 'd':
          case 'i': {
            int64_t value;
            switch (mod) {
              case Mod::kShort:
                // A short arrives promoted to int, so it is fetched as int and then narrowed.
                value = static_cast<short>(va_arg(args, int));
                break;
              case Mod::kLongLong:
                value = va_arg(args, long long);
                break;
              case Mod::kLong:
                value = va_arg(args, long);
                break;
              case Mod::kSize:
                value = static_cast<ssize>(va_arg(args, size_t));
                break;
              default:
                value = va_arg(args, int);
                break;
            }
            ok = fmtint(sink, value, 10, min, max, flags);
            break;
          }
          case 'X':
            flags |= kUp;
            [[fallthrough]];
          case 'x':
          case 'o':
          case 'u': {
            flags |= kUnsigned;
            uint64_t value;
            switch (mod) {
              case Mod::kShort:
                value = static_cast<unsigned short>(va_arg(args, unsigned int));
                break;
              case Mod::kLongLong:
                value = va_arg(args, unsigned long long);
                break;
              case Mod::kLong:
                value = va_arg(args, unsigned long);
                break;
              case Mod::kSize:
                value = va_arg(args, size_t);
                break;
              default:
                value = va_arg(args, unsigned int);
                break;
            }
            const unsigned base = ch == 'o' ? 8 : ch == 'u' ? 10 : 16;
            // The bits pass through int64_t unchanged, and kUnsigned makes fmtint read them as
            // unsigned again.
            ok = fmtint(sink, static_cast<int64_t>(value), base, min, max, flags);
            break;
          }
          case 'f':
          case 'e':
          case 'E':
          case 'g':
          case 'G': {
            // A long double argument is narrowed: the engine's precision is a double's.
            const double value = mod == Mod::kLongDouble
                                     ? static_cast<double>(va_arg(args, long double))
                                     : va_arg(args, double);
            if (ch == 'E' || ch == 'G') flags |= kUp;
            const Style style = (ch == 'f')                ? Style::kF
                                : (ch == 'e' || ch == 'E') ? Style::kE
                                                           : Style::kG;
            ok = fmtfp(sink, value, min, max, flags, style);
            break;
          }
          case 'c':
            ok = sink.doapr_outch(static_cast<char>(va_arg(args, int)));
            break;
          case 's': {
            const char* value = va_arg(args, const char*);
            // Without a precision, the scan for the end of the string stops at the buffer size in
            // fixed mode, since more could not be stored anyway.
            if (max == -1) {
              if (!sink.fixed())
                max = INT_MAX;
              else
                max = static_cast<int>(sink.maxlen() < kMaxLen ? sink.maxlen() : kMaxLen);
            }
            ok = fmtstr(sink, value, flags, min, max);
            break;
          }
          case 'p': {
            const auto value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            ok = fmtint(sink, static_cast<int64_t>(value), 16, min, max, flags | kNum);
            break;
          }
          case 'n':
            *va_arg(args, int*) = static_cast<int>(sink.currlen());
            break;
          case '%':
            ok = sink.doapr_outch(ch);
            break;
          case 'w':
            if (*format != '\0') ++format;  // skips the next format character as well
            break;
          default:
            break;  // an unknown conversion prints nothing
        }
        // A failed conversion ends the run at once, without the terminator written below.
        if (!ok) return 0;
        ch = *format++;
        state = State::kDefault;
        // Width, precision, flags and modifier belong to one conversion and must not leak into the
        // next.
        flags = min = 0;
        max = -1;
        mod = Mod::kNone;
        break;
      }
    }
  }

  if (sink.fixed()) {
    *truncated = sink.currlen() > sink.maxlen() - 1;
    // Steps back to make room for the terminator: with a 10-byte buffer and 10 characters stored,
    // the length becomes 9 and the tenth byte is overwritten.
    if (*truncated) sink.set_currlen(sink.maxlen() - 1);
  }
  if (!sink.doapr_outch('\0')) return 0;
  *retlen = sink.currlen() - 1;
  *maxlen = sink.maxlen();
  return 1;
}

}  // namespace tsrl::bio

extern "C" {

int BIO_vsnprintf(char* buf, size_t n, const char* format, va_list args) {
  // _dopr computes maxlen - 1, so it needs at least one byte.
  if (n == 0) return -1;
  size_t retlen = 0;
  int truncated = 0;
  if (!tsrl::bio::_dopr(&buf, nullptr, &n, &retlen, &truncated, format, args)) return -1;
  // Cut text is reported as -1, although buf then holds the terminated beginning.
  if (truncated || retlen > tsrl::bio::kMaxLen) return -1;
  return static_cast<int>(retlen);
}

int BIO_snprintf(char* buf, size_t n, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int ret = BIO_vsnprintf(buf, n, format, args);
  va_end(args);
  return ret;
}

int BIO_vprintf(BIO* bio, const char* format, va_list args) {
  // Most output fits the stack buffer; longer output moves to a heap block that grows.
  char hugebuf[2048];
  char* hugebufp = hugebuf;
  char* dynbuf = nullptr;
  size_t hugebufsize = sizeof(hugebuf);
  size_t retlen = 0;
  int ignored = 0;
  if (!tsrl::bio::_dopr(&hugebufp, &dynbuf, &hugebufsize, &retlen, &ignored, format, args)) {
    // The text may already have moved to the heap before the failure.
    TSRL_free(dynbuf);
    return -1;
  }
  // A non-null dynbuf means the text has moved there and hugebuf is out of date. The growth limit
  // in Sink keeps retlen within an int.
  const int ret = BIO_write(bio, dynbuf != nullptr ? dynbuf : hugebuf, static_cast<int>(retlen));
  TSRL_free(dynbuf);
  return ret;
}

int BIO_printf(BIO* bio, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int ret = BIO_vprintf(bio, format, args);
  va_end(args);
  return ret;
}

}  // extern "C"
