// Reading one labelled block: find the begin line, collect the header lines and the body up to
// the matching end line, decode the body from base64.
#include <climits>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/buffer.h"
#include "tessrel/evp_encode.h"
#include "tessrel/pem.h"

namespace {

// A line read holds at most 254 characters (the read gets 255 bytes, one for the terminator);
// the sanitiser appends a line feed, hence one byte more.
constexpr int kLineRead = 255;
constexpr size_t kLineBuffer = kLineRead + 1;
// After the header, each body line (line feed included) is at most this long; a shorter one
// must be the last.
constexpr int kBodyLine = 65;

constexpr char kBegin[] = "-----BEGIN ";
constexpr size_t kBeginLen = sizeof(kBegin) - 1;
constexpr char kEnd[] = "-----END ";
constexpr size_t kEndLen = sizeof(kEnd) - 1;
constexpr char kTail[] = "-----\n";
constexpr size_t kTailLen = sizeof(kTail) - 1;

using LineBuf = tsrl::Wiped<char, kLineBuffer>;

bool starts_with(const char* s, const char* prefix, size_t n) {
  return std::strncmp(s, prefix, n) == 0;
}

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Cleans the n bytes just read and ends them with one line feed; the new length.
int sanitize_line(char* line, int n, unsigned flags, bool first_line) {
  if (first_line && n > 3 && std::memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
    std::memmove(line, line + 3, static_cast<size_t>(n - 3));
    n -= 3;
    line[n] = '\0';
  }
  if (flags & PEM_FLAG_COMPAT) {
    // Trailing bytes at or below the blank go, line ends and the terminator with them.
    int i = n;
    while (i >= 0 && static_cast<unsigned char>(line[i]) <= 0x20) --i;
    n = i + 1;
  } else if (flags & PEM_FLAG_ONLY_B64) {
    int i = 0;
    while (i < n && is_base64_char(static_cast<unsigned char>(line[i]))) ++i;
    n = i;
  } else {
    int i = 0;
    for (; i < n && line[i] != '\r' && line[i] != '\n'; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c < 0x20 || c == 0x7F) line[i] = ' ';
    }
    n = i;
  }
  line[n++] = '\n';
  line[n] = '\0';
  return n;
}

void* pem_alloc(size_t n, unsigned flags) {
  return (flags & PEM_FLAG_SECURE) ? CRYPTO_secure_malloc(n, __FILE__, __LINE__) : TSRL_malloc(n);
}

void pem_free(void* p, size_t n, unsigned flags) {
  if (p == nullptr) return;
  if (flags & PEM_FLAG_SECURE)
    CRYPTO_secure_clear_free(p, n, __FILE__, __LINE__);
  else
    TSRL_free(p);
}

// Skips lines up to the begin line and hands over its label.
[[nodiscard]] bool get_name(BIO* bp, char** name, unsigned flags) {
  LineBuf line;
  bool first = true;
  for (;;) {
    int n = BIO_gets(bp, line, kLineRead);
    if (n <= 0) return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_NO_START_LINE);
    n = sanitize_line(line, n, flags & ~PEM_FLAG_ONLY_B64, first);
    first = false;
    if (!starts_with(line, kBegin, kBeginLen) || n < static_cast<int>(kBeginLen + kTailLen) ||
        std::memcmp(line + n - kTailLen, kTail, kTailLen) != 0)
      continue;
    const size_t len = static_cast<size_t>(n) - kBeginLen - kTailLen;
    auto* label = static_cast<char*>(pem_alloc(len + 1, flags));
    if (label == nullptr) return false;
    std::memcpy(label, line + kBeginLen, len);
    label[len] = '\0';
    *name = label;
    return true;
  }
}

enum class HeaderState { kMaybe, kIn, kAfter };

// Collects the header lines into *header and the body lines into *data up to the end line
// that closes `name`. A block without header lines leaves *header empty.
[[nodiscard]] bool get_header_and_data(BIO* bp, BIO** header, BIO** data, const char* name,
                                       unsigned flags) {
  LineBuf line;
  const size_t namelen = std::strlen(name);
  HeaderState state = HeaderState::kMaybe;
  BIO* target = *header;
  bool end = false;
  bool prev_partial = false;
  for (;;) {
    int n = BIO_gets(bp, line, kLineRead);
    if (n <= 0) return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_BAD_END_LINE);
    const bool partial = n == kLineRead - 1 && line[n - 1] != '\n';
    const bool end_line = starts_with(line, kEnd, kEndLen);
    // A colon marks a header line; the end line may hold one in its label (RFC 7468 allows it).
    if (state == HeaderState::kMaybe && !end_line &&
        std::memchr(line, ':', static_cast<size_t>(n)) != nullptr)
      state = HeaderState::kIn;
    unsigned line_flags = flags;
    if (end_line || state == HeaderState::kIn) line_flags &= ~PEM_FLAG_ONLY_B64;
    n = sanitize_line(line, n, line_flags, false);

    if (n == 1) {
      // The line feed of a line read in pieces is not an empty line.
      if (prev_partial) {
        prev_partial = false;
        continue;
      }
      if (state == HeaderState::kAfter) return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_BAD_END_LINE);
      state = HeaderState::kAfter;
      target = *data;
      continue;
    }
    prev_partial = partial;

    if (starts_with(line, kEnd, kEndLen)) {
      if (static_cast<size_t>(n) != kEndLen + namelen + kTailLen ||
          std::memcmp(line + kEndLen, name, namelen) != 0 ||
          std::memcmp(line + kEndLen + namelen, kTail, kTailLen) != 0)
        return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_BAD_END_LINE);
      if (state == HeaderState::kMaybe) {
        BIO* body = *header;
        *header = *data;
        *data = body;
      }
      return true;
    }
    if (end) return TSRL_FAIL(false, ERR_LIB_PEM, PEM_R_BAD_END_LINE);
    if (BIO_write(target, line, n) != n) return false;
    if (state == HeaderState::kAfter) {
      if (n > kBodyLine) return false;
      if (n < kBodyLine) end = true;
    }
  }
}

// The bytes a memory stream holds, writable.
size_t mem_contents(BIO* mem, char** p) {
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, p);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Decodes the base64 body in place; its decoded length, or -1.
long decode_body(unsigned char* body, size_t n) {
  if (n > INT_MAX) return TSRL_FAIL(-1, ERR_LIB_PEM, PEM_R_BAD_BASE64_DECODE);
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_PEM, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_ENCODE_CTX_free(ctx); });
  EVP_DecodeInit(ctx);
  int len = 0;
  int tail = 0;
  if (EVP_DecodeUpdate(ctx, body, &len, body, static_cast<int>(n)) < 0 ||
      EVP_DecodeFinal(ctx, body + len, &tail) < 0)
    return TSRL_FAIL(-1, ERR_LIB_PEM, PEM_R_BAD_BASE64_DECODE);
  return static_cast<long>(len) + tail;
}

}  // namespace

extern "C" int PEM_read_bio_ex(BIO* bp, char** name_out, char** header_out,
                               unsigned char** data_out, long* len_out, unsigned int flags) {
  *name_out = nullptr;
  *header_out = nullptr;
  *data_out = nullptr;
  *len_out = 0;
  if ((flags & PEM_FLAG_COMPAT) && (flags & PEM_FLAG_ONLY_B64))
    return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_PASSED_INVALID_ARGUMENT);
  const BIO_METHOD* bmeth = (flags & PEM_FLAG_SECURE) ? BIO_s_secmem() : BIO_s_mem();
  BIO* headerb = BIO_new(bmeth);
  BIO* datab = BIO_new(bmeth);
  char* name = nullptr;
  auto clean = tsrl::scope_exit([&] {
    BIO_free(headerb);
    BIO_free(datab);
  });
  auto free_name = tsrl::scope_exit([&] {
    if (name != nullptr) pem_free(name, std::strlen(name) + 1, flags);
  });
  if (headerb == nullptr || datab == nullptr) return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_BIO_LIB);
  if (!get_name(bp, &name, flags)) return 0;
  if (!get_header_and_data(bp, &headerb, &datab, name, flags)) return 0;

  char* body = nullptr;
  const size_t body_len = mem_contents(datab, &body);
  if (body_len == 0) return 0;
  const long len = decode_body(reinterpret_cast<unsigned char*>(body), body_len);
  if (len < 0) return 0;

  char* text = nullptr;
  const size_t header_len = mem_contents(headerb, &text);
  auto* header = static_cast<char*>(pem_alloc(header_len + 1, flags));
  auto* data =
      static_cast<unsigned char*>(pem_alloc(len > 0 ? static_cast<size_t>(len) : 1, flags));
  if (header == nullptr || data == nullptr) {
    pem_free(header, header_len + 1, flags);
    pem_free(data, static_cast<size_t>(len), flags);
    return 0;
  }
  if (header_len > 0) std::memcpy(header, text, header_len);
  header[header_len] = '\0';
  if (len > 0) std::memcpy(data, body, static_cast<size_t>(len));
  free_name.release();
  *name_out = name;
  *header_out = header;
  *data_out = data;
  *len_out = len;
  return 1;
}

extern "C" int PEM_read_bio(BIO* bp, char** name, char** header, unsigned char** data, long* len) {
  return PEM_read_bio_ex(bp, name, header, data, len, PEM_FLAG_COMPAT);
}
