// Parameter records from outside text through TSRL_PARAM_allocate_from_text, and the
// hexadecimal string readers. The first byte picks the key (and the "hex" prefix) and the
// separator; the rest is the value. Hex octets are diffed against tsrl_hexstr2buf_sep, and the
// hex readers against their printers.
#include <cstring>
#include <string>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

using tsrl::fuzz::fail;

namespace {

void check_hexstr(const std::string& s, char sep) {
  long len = 0;
  unsigned char* buf = tsrl_hexstr2buf_sep(s.c_str(), &len, sep);
  if (buf == nullptr) return;
  if (len < 0) fail("negative decoded length");
  char* text = tsrl_buf2hexstr_sep(buf, len, sep);
  if (text == nullptr && len > 0) fail("decoded bytes do not print");
  // No bytes print as empty text, which is too short to read: the readers want a pair.
  if (text != nullptr && len > 0) {
    long len2 = 0;
    unsigned char* again = tsrl_hexstr2buf_sep(text, &len2, sep);
    if (again == nullptr || len2 != len || std::memcmp(again, buf, static_cast<size_t>(len)) != 0)
      fail("printed hex reads back differently");
    TSRL_free(again);
  }
  // The sized reader agrees with the allocating one.
  size_t got = 0;
  unsigned char small[16];
  const int ok = TESSREL_hexstr2buf_ex(small, sizeof(small), &got, s.c_str(), sep);
  if (ok && (got != static_cast<size_t>(len) || std::memcmp(small, buf, got) != 0))
    fail("sized hex reader differs");
  if (!ok && static_cast<size_t>(len) <= sizeof(small)) fail("sized hex reader refused a fit");
  TSRL_free(text);
  TSRL_free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  const std::string value = tsrl::fuzz::as_text(data + 1, size - 1);

  int i32 = 0;
  unsigned int u32 = 0;
  int64_t i64 = 0;
  unsigned char bn[32];
  char text[16];
  unsigned char octets[16];
  const TSRL_PARAM defs[] = {
      TSRL_PARAM_construct_int("i", &i32),
      TSRL_PARAM_construct_uint("u", &u32),
      TSRL_PARAM_construct_int64("l", &i64),
      TSRL_PARAM_construct_BN("bn", bn, sizeof(bn)),
      TSRL_PARAM_construct_BN("big", nullptr, 0),
      TSRL_PARAM_construct_utf8_string("s", text, sizeof(text)),
      TSRL_PARAM_construct_octet_string("o", octets, sizeof(octets)),
      TSRL_PARAM_construct_end(),
  };
  static const char* const kKeys[] = {"i", "u", "l", "bn", "big", "s", "o", "none"};
  const std::string key = std::string((data[0] & 0x80) ? "hex" : "") + kKeys[data[0] & 7];

  TSRL_PARAM p;
  int found = 0;
  if (TSRL_PARAM_allocate_from_text(&p, defs, key.c_str(), value.c_str(), value.size(), &found)) {
    if (!found) fail("success for an unknown key");
    if (p.data_type == TSRL_PARAM_OCTET_STRING && (data[0] & 0x80)) {
      long len = 0;
      unsigned char* ref = tsrl_hexstr2buf_sep(value.c_str(), &len, ':');
      if (ref == nullptr ? p.data_size != 0
                         : static_cast<size_t>(len) != p.data_size ||
                               std::memcmp(ref, p.data, p.data_size) != 0)
        fail("hex octets differ from the hex reader");
      TSRL_free(ref);
    }
    if (p.data_type == TSRL_PARAM_INTEGER && p.data_size <= 8) {
      int64_t v = 0;
      (void)TSRL_PARAM_get_int64(&p, &v);
    }
    TSRL_free(p.data);
  }
  check_hexstr(value, (data[0] & 0x40) ? ':' : '\0');
  ERR_clear_error();
  return 0;
}
