// Hex-and-text dumps of byte strings, line by line to a caller's function or to a BIO, and the
// compact colon-separated hex form.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/bridge.h"

namespace {

constexpr int kDumpWidth = 16;
constexpr int kMaxIndent = 64;
constexpr size_t kLineSize = 289;

using LineFn = int (*)(const void* data, size_t len, void* u);

// Appends a piece only while the free room is larger than it, so that a line never overflows.
class Line {
 public:
  // A piece that does not fit is left out whole. The strict comparison keeps a byte for the
  // terminator, so used_ stays at 288 or less and the subtraction cannot wrap.
  void append(const char* piece, size_t n) {
    if (kLineSize - used_ > n) {
      std::memcpy(buf_ + used_, piece, n);
      used_ += n;
      buf_[used_] = '\0';
    }
  }
  void append(const char* piece) { append(piece, std::strlen(piece)); }
  const char* data() const { return buf_; }
  size_t size() const { return used_; }

 private:
  char buf_[kLineSize] = {};
  size_t used_ = 0;
};

// Lets a BIO serve as the line function; the sum returned by the dump is then the bytes written.
int write_bio(const void* data, size_t len, void* bp) {
  return BIO_write(static_cast<BIO*>(bp), data, static_cast<int>(len));
}

}  // namespace

extern "C" {

int BIO_dump_indent_cb(LineFn cb, void* u, const void* v, int len, int indent) {
  const auto* s = static_cast<const unsigned char*>(v);
  if (len <= 0) return 0;
  if (indent < 0) indent = 0;
  // The cap also keeps the width below above zero: an indent of 64 gives 16 - 61 / 4 = 1, while 67
  // would give 0 and a division by zero. An indent of 7 gives 15.
  if (indent > kMaxIndent) indent = kMaxIndent;
  // Wider indents leave room for fewer bytes per line.
  const int dump_width = indent <= 6 ? kDumpWidth : kDumpWidth - (indent - 3) / 4;
  // Rounded up: 20 bytes at 16 per line make 2 lines.
  const int lines = len / dump_width + (len % dump_width != 0);
  int ret = 0;
  for (int i = 0; i < lines; ++i) {
    Line line;
    char piece[kLineSize];
    const int n = BIO_snprintf(piece, sizeof piece, "%*s%04x - ", indent, "", i * dump_width);
    if (n > 0) line.append(piece, static_cast<size_t>(n));
    for (int j = 0; j < dump_width; ++j) {
      const int at = i * dump_width + j;
      if (at >= len) {
        // As wide as one byte's hex, so that the text column of a short last line stays aligned.
        line.append("   ");
      } else {
        BIO_snprintf(piece, sizeof piece, "%02x%c", s[at], j == 7 ? '-' : ' ');
        line.append(piece);
      }
    }
    line.append("  ");
    for (int j = 0; j < dump_width; ++j) {
      const int at = i * dump_width + j;
      if (at >= len) break;
      // Compared by ASCII code, so the result does not depend on the locale.
      const char c = (s[at] >= 0x20 && s[at] <= 0x7e) ? static_cast<char>(s[at]) : '.';
      line.append(&c, 1);
    }
    line.append("\n");
    const int r = tsrl::bridge::call(cb, line.data(), line.size(), u);
    // A negative result ends the dump and replaces the sum so far; 0 does not stop it.
    if (r < 0) return r;
    ret += r;
  }
  return ret;
}

int BIO_dump_cb(LineFn cb, void* u, const void* s, int len) {
  return BIO_dump_indent_cb(cb, u, s, len, 0);
}

int BIO_dump_indent(BIO* bp, const void* s, int len, int indent) {
  return BIO_dump_indent_cb(write_bio, bp, s, len, indent);
}

int BIO_dump(BIO* bp, const void* s, int len) {
  return BIO_dump_indent_cb(write_bio, bp, s, len, 0);
}

// Puts a colon after each byte but the last and breaks the line after width bytes. The first line
// gets no indent: bytes 01 02 03 with width 2 and indent 4 give "01:02:", a newline, four spaces
// and "03". No newline ends the output, and empty data prints nothing and succeeds.
int BIO_hex_string(BIO* out, int indent, int width, const void* data, int datalen) {
  const auto* d = static_cast<const unsigned char*>(data);
  if (datalen < 1) return 1;
  int i = 0, j = 0;
  for (; i < datalen - 1; ++i) {
    if (i != 0 && j == 0) (void)BIO_printf(out, "%*s", indent, "");
    (void)BIO_printf(out, "%02X:", d[i]);
    if (++j >= width) {
      j = 0;
      (void)BIO_printf(out, "\n");
    }
  }
  if (i != 0 && j == 0) (void)BIO_printf(out, "%*s", indent, "");
  (void)BIO_printf(out, "%02X", d[datalen - 1]);
  return 1;
}

}  // extern "C"
