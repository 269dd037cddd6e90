// Canonical text for signing (RFC 5751 section 3.1.1): every line end becomes CR LF; and the
// body of a "text/plain" entity without its headers.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mime.h"
#include "internal/scope_exit.h"

namespace {

// Copies message text between BIOs, either turning it into the canonical form that is signed or
// stripping the headers of a plain-text entity. The canonical copy goes line by line through a
// buffering filter, while binary content passes unchanged in blocks. Write failures are collected
// on the way and decide the result at the end.
constexpr int kCopyBlock = 1024;
constexpr int kTextBlock = 4096;
constexpr char kCrlf[] = "\r\n";
constexpr char kTextHeader[] = "Content-Type: text/plain\r\n\r\n";

// Writes n bytes, remembering a write that did not take them all.
struct Writer {
  BIO* out;
  bool ok = true;
  void put(const char* data, int n) {
    if (n > 0 && BIO_write(out, data, n) != n) ok = false;
  }
  void put(const char* s) { put(s, static_cast<int>(std::strlen(s))); }
};

}  // namespace

extern "C" int SMIME_crlf_copy(BIO* in, BIO* out, int flags) {
  if (in == nullptr || out == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  BIO* bf = BIO_new(BIO_f_buffer());
  if (bf == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_BIO_LIB);
  // The filter gathers the many small writes; out now names the head of the chain, and the cleanup
  // detaches the filter without freeing the caller's BIO.
  out = BIO_push(bf, out);
  auto unchain = tsrl::scope_exit([&] {
    BIO_pop(bf);
    BIO_free(bf);
  });
  Writer w{out};
  char buf[tsrl::mime::kLineBuf];
  int len;
  if ((flags & SMIME_BINARY) != 0) {
    while ((len = BIO_read(in, buf, kCopyBlock)) > 0) w.put(buf, len);
  } else {
    int held = 0;  // empty lines held back until a line with text follows
    if ((flags & SMIME_TEXT) != 0) w.put(kTextHeader);
    while ((len = tsrl::mime::read_line(in, buf)) > 0) {
      const bool eol = tsrl::mime::strip_eol(buf, &len, flags & ~SMIME_BINARY);
      if (len > 0) {
        // With SMIME_ASCIICRLF the lines "a", "", "b", "" come out as "a", "", "b": the inner
        // empty line is released by "b", the last one is dropped.
        if ((flags & SMIME_ASCIICRLF) != 0)
          for (; held > 0; --held) w.put(kCrlf);
        w.put(buf, len);
        if (eol) w.put(kCrlf);
      } else if ((flags & SMIME_ASCIICRLF) != 0) {
        ++held;
      } else if (eol) {
        w.put(kCrlf);
      }
    }
  }
  // The flush must come before the cleanup, which would discard text still in the filter.
  return BIO_flush(out) > 0 && w.ok ? 1 : 0;
}

extern "C" int SMIME_text(BIO* in, BIO* out) {
  tsrl::mime::Headers* headers = tsrl::mime::mime_parse_hdr(in);
  if (headers == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_MIME_PARSE_ERROR);
  auto free_headers = tsrl::scope_exit([&] { tsrl::mime::headers_free(headers); });
  const MIME_HEADER* hdr = tsrl::mime::find_header(headers, "content-type");
  if (hdr == nullptr || hdr->value == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_MIME_NO_CONTENT_TYPE);
  if (std::strcmp(hdr->value, "text/plain") != 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_ASN1, ASN1_R_INVALID_MIME_TYPE, "type: %s", hdr->value);
  char buf[kTextBlock];
  int len;
  bool ok = true;
  while ((len = BIO_read(in, buf, kTextBlock)) > 0)
    if (BIO_write(out, buf, len) != len) ok = false;
  // A read error ends the loop like the end of input does, and only the negative len tells them
  // apart.
  return len < 0 || !ok ? 0 : 1;
}
