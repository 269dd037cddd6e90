// Bounded copies, duplication, ASCII case-insensitive comparison, number and error-number text
// conversion, and hexadecimal encoding with separators.
#include "internal/o_str.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/runtime.h"
#include "tessrel/err.h"

namespace {

// The runtime's error texts, indexed by its (BSD) error numbers.
constexpr std::string_view kErrorTexts[] = {
    {},
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted system call",
    "Input/output error",
    "Device not configured",
    "Argument list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource deadlock avoided",
    "Cannot allocate memory",
    "Permission denied",
    "Bad address",
    "Block device required",
    "Device busy",
    "File exists",
    "Cross-device link",
    "Operation not supported by device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate ioctl for device",
    "Text file busy",
    "File too large",
    "No space left on device",
    "Illegal seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Numerical argument out of domain",
    "Result too large",
    "Resource temporarily unavailable",
    "Operation now in progress",
    "Operation already in progress",
    "Socket operation on non-socket",
    "Destination address required",
    "Message too long",
    "Protocol wrong type for socket",
    "Protocol not available",
    "Protocol not supported",
    "Socket type not supported",
    "Operation not supported",
    "Protocol family not supported",
    "Address family not supported by protocol family",
    "Address already in use",
    "Can't assign requested address",
    "Network is down",
    "Network is unreachable",
    "Network dropped connection on reset",
    "Software caused connection abort",
    "Connection reset by peer",
    "No buffer space available",
    "Socket is already connected",
    "Socket is not connected",
    "Can't send after socket shutdown",
    "Too many references: can't splice",
    "Operation timed out",
    "Connection refused",
    "Too many levels of symbolic links",
    "File name too long",
    "Host is down",
    "No route to host",
    "Directory not empty",
    "Too many processes",
    "Too many users",
    "Disc quota exceeded",
    "Stale NFS file handle",
    "Too many levels of remote in path",
    "RPC struct is bad",
    "RPC version wrong",
    "RPC prog. not avail",
    "Program version wrong",
    "Bad procedure for program",
    "No locks available",
    "Function not implemented",
    "Inappropriate file type or format",
    "Authentication error",
    "Need authenticator",
    "Identifier removed",
    "No message of desired type",
    "Value too large to be stored in data type",
    "Operation canceled",
    "Illegal byte sequence",
};

// Upper case only on output, while TESSREL_hexchar2int reads both cases.
constexpr char kHexdig[] = "0123456789ABCDEF";

// The runtime's number for a result out of range (the same on the host).
constexpr int32_t kErange = 34;

// Writes two digits for each byte, and reports the size needed, terminator included, through
// strlength. A null str makes the call a size query that succeeds without writing.
int buf2hexstr_sep(char* str, size_t str_n, size_t* strlength, const unsigned char* buf,
                   size_t buflen, const char sep) {
  const bool has_sep = sep != '\0';
  // With a separator each byte takes three characters, and the last separator's place goes to the
  // terminator: two bytes give "AB:CD" and need 6. Without one, two bytes need 5.
  size_t len = has_sep ? buflen * 3 : 1 + buflen * 2;
  // Empty input with a separator comes out as 0 above, but the terminator still needs one byte.
  if (len == 0) ++len;
  if (strlength != nullptr) *strlength = len;
  if (str == nullptr) return 1;
  if (str_n < len) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
  char* q = str;
  for (size_t i = 0; i < buflen; ++i) {
    q += tsrl_to_hex(q, buf[i]);
    if (has_sep) *q++ = sep;
  }
  if (has_sep && buflen > 0) --q;  // the last separator becomes the terminator
  *q = '\0';
  return 1;
}

// Reads pairs of digits into bytes. A null buf only counts them, with the digits still checked. On
// failure buflen is left unwritten, though buf may already hold the bytes before the bad pair.
int hexstr2buf_sep(unsigned char* buf, size_t buf_n, size_t* buflen, const char* str,
                   const char sep) {
  const bool has_sep = sep != '\0';
  size_t cnt = 0;
  unsigned char* q = buf;
  const char* p = str;
  while (*p != '\0') {
    // Separators are skipped between pairs only, and there they may be repeated, leading, trailing
    // or absent. Inside a pair, as in "A:B", the separator is read as a digit and refused.
    if (has_sep && *p == sep) {
      ++p;
      continue;
    }
    const auto ch = static_cast<unsigned char>(*p++);
    const auto cl = static_cast<unsigned char>(*p);
    // The terminator is tested before p moves on, so "ABC" fails here and the scan does not run
    // past the end.
    if (cl == '\0') return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_ODD_NUMBER_OF_DIGITS);
    ++p;
    const int chi = TESSREL_hexchar2int(ch);
    const int cli = TESSREL_hexchar2int(cl);
    if (chi < 0 || cli < 0) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_ILLEGAL_HEX_DIGIT);
    ++cnt;
    if (q != nullptr) {
      if (cnt > buf_n) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
      *q++ = static_cast<unsigned char>((chi << 4) | cli);
    }
  }
  if (buflen != nullptr) *buflen = cnt;
  return 1;
}

}  // namespace

// Writes the high digit first, so 0x3F gives "3F". No terminator is added; the caller advances by
// the 2 returned.
size_t tsrl_to_hex(char* out, unsigned char byte) {
  out[0] = kHexdig[byte >> 4];
  out[1] = kHexdig[byte & 0xF];
  return 2;
}

// Returns a new string that the caller must free. An empty input gives an empty string, not null.
char* tsrl_buf2hexstr_sep(const unsigned char* buf, long buflen, char sep) {
  if (buflen < 0) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  if (buflen == 0) return static_cast<char*>(TSRL_zalloc(1));
  const auto n = static_cast<size_t>(buflen);
  // Must agree with the length worked out in buf2hexstr_sep, or the conversion fails with a
  // too-small buffer.
  const size_t tmp_n = sep != '\0' ? n * 3 : 1 + n * 2;
  auto* tmp = static_cast<char*>(TSRL_malloc(tmp_n));
  if (tmp == nullptr) return nullptr;
  if (buf2hexstr_sep(tmp, tmp_n, nullptr, buf, n, sep)) return tmp;
  TSRL_free(tmp);
  return nullptr;
}

// Returns a new buffer that the caller must free, with the number of bytes decoded in buflen when
// it is given.
unsigned char* tsrl_hexstr2buf_sep(const char* str, long* buflen, char sep) {
  if (str == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  const size_t slen = std::strlen(str);
  if (slen < 2) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, CRYPTO_R_HEX_STRING_TOO_SHORT);
  // Each byte uses two characters, so half the length is an upper bound. Separators make the true
  // count smaller: "DE:AD" allocates 2 and fills 2, while "DE:AD:BE:EF" allocates 5 and fills 4.
  const size_t buf_n = slen / 2;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(buf_n));
  if (buf == nullptr) return nullptr;
  // Cleared before parsing, so malformed digits leave a count of 0.
  if (buflen != nullptr) *buflen = 0;
  size_t tmp_buflen = 0;
  if (!hexstr2buf_sep(buf, buf_n, &tmp_buflen, str, sep)) {
    TSRL_free(buf);
    return nullptr;
  }
  if (buflen != nullptr) *buflen = static_cast<long>(tmp_buflen);
  return buf;
}

extern "C" {

// Copies at most size - 1 characters and terminates dst unless size is 0. The result is the full
// length of src, so a result of size or more means the copy was cut short.
size_t TESSREL_strlcpy(char* dst, const char* src, size_t size) {
  size_t l = 0;
  for (; size > 1 && *src != '\0'; --size) {
    *dst++ = *src++;
    ++l;
  }
  if (size != 0) *dst = '\0';
  // src now points at the part not copied, so the sum is the whole length.
  return l + std::strlen(src);
}

// size is that of the whole dst buffer, including the text already there. With "ab" in dst, "cdef"
// in src and size 5, dst becomes "abcd" and the result is 6, which shows the truncation.
size_t TESSREL_strlcat(char* dst, const char* src, size_t size) {
  size_t l = 0;
  // If dst has no terminator within size, size reaches 0 here and the copy below writes nothing.
  for (; size > 0 && *dst != '\0'; --size, ++dst) ++l;
  return l + TESSREL_strlcpy(dst, src, size);
}

size_t TESSREL_strnlen(const char* str, size_t maxlen) {
  size_t n = 0;
  while (n < maxlen && str[n] != '\0') ++n;
  return n;
}

char* CRYPTO_strdup(const char* str, const char* file, int line) {
  if (str == nullptr) return nullptr;
  const size_t size = std::strlen(str) + 1;
  auto* ret = static_cast<char*>(CRYPTO_malloc(size, file, line));
  if (ret != nullptr) std::memcpy(ret, str, size);
  return ret;
}

// Copies at most s characters and always terminates the copy. str itself needs no terminator if s
// bytes of it are readable.
char* CRYPTO_strndup(const char* str, size_t s, const char* file, int line) {
  if (str == nullptr) return nullptr;
  const size_t maxlen = TESSREL_strnlen(str, s);
  auto* ret = static_cast<char*>(CRYPTO_malloc(maxlen + 1, file, line));
  if (ret != nullptr) {
    std::memcpy(ret, str, maxlen);
    ret[maxlen] = '\0';
  }
  return ret;
}

// A null source and a size of INT_MAX or more are refused before allocating.
void* CRYPTO_memdup(const void* data, size_t siz, const char* file, int line) {
  if (data == nullptr || siz >= INT_MAX) return nullptr;
  void* ret = CRYPTO_malloc(siz, file, line);
  if (ret != nullptr) std::memcpy(ret, data, siz);
  return ret;
}

int TESSREL_strcasecmp(const char* s1, const char* s2) {
  const auto* a = reinterpret_cast<const unsigned char*>(s1);
  const auto* b = reinterpret_cast<const unsigned char*>(s2);
  for (;; ++a, ++b) {
    const int t = tsrl_tolower(*a) - tsrl_tolower(*b);
    if (t != 0) return t;
    // The folded characters are equal here, so the end of one string is the end of both.
    if (*a == '\0') return 0;
  }
}

// Compares at most n characters, and n of 0 counts as equal.
int TESSREL_strncasecmp(const char* s1, const char* s2, size_t n) {
  const auto* a = reinterpret_cast<const unsigned char*>(s1);
  const auto* b = reinterpret_cast<const unsigned char*>(s2);
  for (; n > 0; --n, ++a, ++b) {
    const int t = tsrl_tolower(*a) - tsrl_tolower(*b);
    if (t != 0) return t;
    if (*a == '\0') return 0;
  }
  return 0;
}

// Returns 1 only for a converted number. With a null endptr the whole string must be used up:
// "12x" fails, but with an endptr it gives 12 and leaves endptr at the "x". num may have been
// written even when the result is 0.
int TESSREL_strtoul(const char* str, char** endptr, int base, unsigned long* num) {
  char* tmp_endptr = nullptr;
  char** internal_endptr = endptr == nullptr ? &tmp_endptr : endptr;
  tsrl::cmt::task_errno_set(0);
  *internal_endptr = const_cast<char*>(str);
  if (str == nullptr || num == nullptr) return 0;
  // The platform's conversion negates a minus sign after white space too.
  const char* first = str;
  while (tsrl_isspace(static_cast<unsigned char>(*first))) ++first;
  if (*first == '-') return 0;
  // strtoul does not clear errno on success, so an old value would look like a failure.
  errno = 0;
  *num = std::strtoul(str, internal_endptr, base);
  if (errno != 0) {
    // Only the range error is translated to the runtime's number; other host values pass
    // unchanged.
    tsrl::cmt::task_errno_set(errno == ERANGE ? kErange : errno);
    return 0;
  }
  // An end pointer still at the start means that no digits were found.
  if (*internal_endptr == str) return 0;
  if (endptr == nullptr && **internal_endptr != '\0') return 0;
  return 1;
}

// Returns 0, with buf untouched, for a number outside the table or for 0, whose entry has no text.
// A text too long for buf is cut short and still returns 1.
int TESSREL_strerror_r(int errnum, char* buf, size_t buflen) {
  if (buflen < 2) return 0;
  constexpr int kCount = static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]);
  if (errnum <= 0 || errnum >= kCount) return 0;
  // data() can serve as a C string because the entries are views of whole literals.
  TESSREL_strlcpy(buf, kErrorTexts[errnum].data(), buflen);
  return 1;
}

// The result is 0 to 15, or -1 for any other character, so callers test for a negative value
// before combining digits.
int TESSREL_hexchar2int(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int TESSREL_buf2hexstr_ex(char* str, size_t str_n, size_t* strlength, const unsigned char* buf,
                          size_t buflen, const char sep) {
  return buf2hexstr_sep(str, str_n, strlength, buf, buflen, sep);
}

char* TESSREL_buf2hexstr(const unsigned char* buf, long buflen) {
  return tsrl_buf2hexstr_sep(buf, buflen, ':');
}

int TESSREL_hexstr2buf_ex(unsigned char* buf, size_t buf_n, size_t* buflen, const char* str,
                          const char sep) {
  return hexstr2buf_sep(buf, buf_n, buflen, str, sep);
}

// The colon is optional, so "DE:AD" and "DEAD" give the same two bytes.
unsigned char* TESSREL_hexstr2buf(const char* str, long* buflen) {
  return tsrl_hexstr2buf_sep(str, buflen, ':');
}

}  // extern "C"
