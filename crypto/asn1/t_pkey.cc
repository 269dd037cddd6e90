// Hex printers of the key printers: byte buffers as colon-separated lines, and labelled big
// numbers in decimal and hex when they fit one word, as a hex dump when larger.
#include <cstring>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"

namespace {

constexpr int kMaxIndent = 128;

int num_bytes(const BIGNUM* a) { return (BN_num_bits(a) + 7) / 8; }

}  // namespace

extern "C" int ASN1_buf_print(BIO* bp, const unsigned char* buf, size_t buflen, int indent) {
  for (size_t i = 0; i < buflen; ++i) {
    if (i % 15 == 0) {
      if (i > 0 && BIO_puts(bp, "\n") <= 0) return 0;
      if (!BIO_indent(bp, indent, kMaxIndent)) return 0;
    }
    if (BIO_printf(bp, "%02x%s", buf[i], i + 1 == buflen ? "" : ":") <= 0) return 0;
  }
  return BIO_write(bp, "\n", 1) == 1;
}

extern "C" int ASN1_bn_print(BIO* bp, const char* number, const BIGNUM* num,
                             unsigned char* /*ignored*/, int indent) {
  if (num == nullptr) return 1;
  if (!BIO_indent(bp, indent, kMaxIndent)) return 0;
  if (BN_is_zero(num)) return BIO_printf(bp, "%s 0\n", number) > 0;
  const char* neg = BN_is_negative(num) ? "-" : "";
  if (num_bytes(num) <= static_cast<int>(sizeof(BN_ULONG))) {
    const unsigned long w = BN_get_word(num);
    return BIO_printf(bp, "%s %s%lu (%s0x%lx)\n", number, neg, w, neg, w) > 0;
  }
  const size_t buflen = static_cast<size_t>(num_bytes(num)) + 1;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(buflen));
  if (buf == nullptr) return 0;
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(buf, buflen); });
  if (BIO_printf(bp, "%s%s\n", number, *neg ? " (Negative)" : "") <= 0) return 0;
  buf[0] = 0;
  const int n = BN_bn2bin(num, buf + 1);
  // A leading 00 keeps a magnitude with its top bit set from reading as negative.
  const bool pad = buf[1] & 0x80;
  const unsigned char* start = pad ? buf : buf + 1;
  return ASN1_buf_print(bp, start, static_cast<size_t>(n) + (pad ? 1 : 0), indent + 4);
}
