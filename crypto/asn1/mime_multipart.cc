// Splitting a multipart body (RFC 2046 section 5.1.1) into its parts. The line end before each
// boundary line belongs to the boundary, so the last line of a part keeps none.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "internal/mime.h"
#include "internal/scope_exit.h"

namespace tsrl::mime {
namespace {

// A memory stream whose reads at the end report the end of the data, not a retry.
BIO* new_part() {
  BIO* part = BIO_new(BIO_s_mem());
  if (part != nullptr) BIO_ctrl(part, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
  return part;
}

// What a line that begins at a real line start is to a boundary (RFC 2046 section 5.1.1): the
// delimiter line ("--" boundary, transport padding of blanks, the line end), the close delimiter
// (the same with "--" after the boundary), text, or a line that only begins like one of them. A
// reader that compares prefixes would take the last as a delimiter and one that compares whole
// lines would not, so such a message reads two ways and is refused.
enum class Line { kText, kDelimiter, kClose, kPrefixOnly };

Line kind_of(std::string_view line, std::string_view bound) {
  if (line.size() < bound.size() + 2 || line.substr(0, 2) != "--" ||
      line.substr(2, bound.size()) != bound)
    return Line::kText;
  std::string_view rest = line.substr(bound.size() + 2);
  const bool close = rest.substr(0, 2) == "--";
  if (close) rest.remove_prefix(2);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (rest == "\n" || rest == "\r\n") return close ? Line::kClose : Line::kDelimiter;
  // Without its line end only the close delimiter at the very end of the input stands.
  if (rest.empty() && close) return Line::kClose;
  return Line::kPrefixOnly;
}

bool write_all(BIO* b, const char* data, int n) { return n == 0 || BIO_write(b, data, n) == n; }

}  // namespace

void parts_free(Parts* parts) { sk_pop_free(parts, sk_free_as<BIO, BIO_vfree>); }

Parts* multi_split(BIO* bio, int flags, const char* bound) {
  Parts* parts = sk_new_null<BIO>();
  if (parts == nullptr) return nullptr;
  BIO* part = nullptr;
  auto free_all = scope_exit([&] {
    BIO_free(part);
    parts_free(parts);
  });
  const char* rejoin = (flags & SMIME_BINARY) != 0 && (flags & SMIME_CRLFEOL) == 0 ? "\n" : "\r\n";
  const int rejoin_len = static_cast<int>(std::strlen(rejoin));
  bool in_part = false, first = false, had_eol = false;
  bool line_start = true;  // a long line comes in pieces: only the first begins a line
  char line[kLineBuf];
  int len;
  while ((len = read_line(bio, line)) > 0) {
    const bool starts = line_start;
    line_start = line[len - 1] == '\n';
    const Line kind =
        starts ? kind_of(std::string_view(line, static_cast<size_t>(len)), bound) : Line::kText;
    if (kind == Line::kPrefixOnly) return nullptr;
    if (kind == Line::kClose) {
      // A close delimiter without its line end must be the end of the input.
      if (!line_start && (read_line(bio, line) > 0 || BIO_should_retry(bio))) return nullptr;
      if (part != nullptr && sk_push(parts, part) <= 0) return nullptr;
      part = nullptr;
      free_all.release();
      return parts;
    }
    if (kind == Line::kDelimiter) {
      in_part = first = true;
      continue;
    }
    if (!in_part) continue;  // the preamble
    const bool eol = strip_eol(line, &len, flags);
    if (first) {
      first = false;
      if (part != nullptr && sk_push(parts, part) <= 0) return nullptr;
      part = new_part();
      if (part == nullptr) return nullptr;
    } else if (had_eol && !write_all(part, rejoin, rejoin_len)) {
      return nullptr;
    }
    had_eol = eol;
    if (!write_all(part, line, len)) return nullptr;
  }
  return nullptr;
}

}  // namespace tsrl::mime
