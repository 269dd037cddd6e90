// Splitting a multipart body (RFC 2046 section 5.1.1) into its parts. The line end before each
// boundary line belongs to the boundary, so the last line of a part keeps none.
#include <cstring>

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

bool write_all(BIO* b, const char* data, int n) { return n == 0 || BIO_write(b, data, n) == n; }

}  // namespace

void parts_free(Parts* parts) { sk_pop_free(parts, sk_free_as<BIO, BIO_vfree>); }

Parts* multi_split(BIO* bio, int flags, const char* bound) {
  const size_t blen = std::strlen(bound);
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
  char line[kLineBuf];
  int len;
  while ((len = read_line(bio, line)) > 0) {
    const auto ulen = static_cast<size_t>(len);
    if (ulen >= blen + 2 && line[0] == '-' && line[1] == '-' &&
        std::memcmp(line + 2, bound, blen) == 0) {
      if (ulen >= blen + 4 && line[blen + 2] == '-' && line[blen + 3] == '-') {
        if (part != nullptr && sk_push(parts, part) <= 0) return nullptr;
        part = nullptr;
        free_all.release();
        return parts;
      }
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
