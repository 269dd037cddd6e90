// The printers of the text encoders: labelled numbers, byte dumps and finite-field domains.
// Not constant time: they write private values out in the clear when a dump asks for them.
#include <cstring>

#include "internal/mem.h"
#include "internal/prov_key2text.h"
#include "internal/scope_exit.h"

namespace {

// Bytes a dump line holds.
constexpr int kBytesPerLine = 15;

constexpr char lower_hex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; }

}  // namespace

// Prints zero as a bare 0, a magnitude of up to four bytes in decimal and hex on one line, and a
// larger one as an indented dump. A null number is a failure, so callers test optional values
// first.
int print_labeled_bignum(BIO* out, const char* label, const BIGNUM* n) {
  if (n == nullptr) return 0;
  const char* spc = label != nullptr ? " " : "";
  if (label == nullptr) label = "";
  // Without this case zero would take the short form below and print as "0 (0x0)".
  if (BN_is_zero(n)) return BIO_printf(out, "%s%s0\n", label, spc) > 0;
  const char* neg = BN_is_negative(n) ? "-" : "";
  // The bit count is rounded up to bytes: 65537 has 17 bits, so 3 bytes, and prints as "65537
  // (0x10001)"; a 33-bit number needs 5 and goes to the dump.
  if ((BN_num_bits(n) + 7) / 8 <= 4) {
    // The magnitude fits one 32-bit word on every build.
    const auto word = static_cast<unsigned int>(BN_get_word(n));
    return BIO_printf(out, "%s%s%s%u (%s0x%x)\n", label, spc, neg, word, neg, word) > 0;
  }
  char* hex = BN_bn2hex(n);
  if (hex == nullptr) return 0;
  // The number may be a private value: its text is wiped with it.
  auto free_hex = tsrl::scope_exit([&] { TSRL_clear_free(hex, std::strlen(hex)); });
  // The sign is skipped here because the header line reports it as "(Negative)".
  const char* digits = hex[0] == '-' ? hex + 1 : hex;
  if (BIO_printf(out, "%s%s\n", label, *neg != '\0' ? " (Negative)" : "") <= 0 ||
      BIO_printf(out, "    ") <= 0)
    return 0;
  int bytes = 0;
  // A top byte of 0x80 or more gets a leading 00, as in a DER integer, so that it does not read as
  // negative. It counts towards the line, leaving room for 14 value bytes on the first one.
  if (*digits >= '8') {
    if (BIO_printf(out, "00") <= 0) return 0;
    ++bytes;
  }
  for (; digits[0] != '\0' && digits[1] != '\0'; digits += 2, ++bytes) {
    if (bytes > 0) {
      // The separator goes before a byte, so the dump has no trailing colon; after 15 bytes it
      // also breaks the line.
      const char* sep = bytes % kBytesPerLine == 0 ? ":\n    " : ":";
      if (BIO_printf(out, "%s", sep) <= 0) return 0;
    }
    if (BIO_printf(out, "%c%c", lower_hex(digits[0]), lower_hex(digits[1])) <= 0) return 0;
  }
  return BIO_printf(out, "\n") > 0;
}

// Dumps in the same layout but adds no 00. An empty buffer gives the label followed by a blank
// line.
int print_labeled_buf(BIO* out, const char* label, const unsigned char* buf, size_t buflen) {
  if (BIO_printf(out, "%s\n", label) <= 0) return 0;
  for (size_t i = 0; i < buflen; ++i) {
    if (i % kBytesPerLine == 0) {
      if (i > 0 && BIO_printf(out, "\n") <= 0) return 0;
      if (BIO_printf(out, "    ") <= 0) return 0;
    }
    if (BIO_printf(out, "%02x%s", buf[i], i + 1 == buflen ? "" : ":") <= 0) return 0;
  }
  return BIO_printf(out, "\n") > 0;
}

int ffc_params_to_text(BIO* out, const FFC_PARAMS* ffc) {
  // A named group is printed by name alone, and its numbers are left out; an id without a name
  // fails.
  if (ffc->nid != 0) {
    const char* name = tsrl_ffc_named_group_get_name(tsrl_ffc_uid_to_dh_named_group(ffc->nid));
    if (name == nullptr) return 0;
    return BIO_printf(out, "GROUP: %s\n", name) > 0;
  }
  if (!print_labeled_bignum(out, "P:   ", ffc->p)) return 0;
  if (ffc->q != nullptr && !print_labeled_bignum(out, "Q:   ", ffc->q)) return 0;
  if (!print_labeled_bignum(out, "G:   ", ffc->g)) return 0;
  if (ffc->j != nullptr && !print_labeled_bignum(out, "J:   ", ffc->j)) return 0;
  if (ffc->seed != nullptr &&
      !print_labeled_buf(out, "SEED:", ffc->seed, static_cast<size_t>(ffc->seedlen)))
    return 0;
  // Here -1 means unset, so an index or counter of 0 is still printed, whereas h is skipped at 0.
  if (ffc->gindex != -1 && BIO_printf(out, "gindex: %d\n", ffc->gindex) <= 0) return 0;
  if (ffc->pcounter != -1 && BIO_printf(out, "pcounter: %d\n", ffc->pcounter) <= 0) return 0;
  if (ffc->h != 0 && BIO_printf(out, "h: %d\n", ffc->h) <= 0) return 0;
  return 1;
}
