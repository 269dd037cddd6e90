// One parameter record from text, by a table of known parameters: numbers in decimal or
// hexadecimal, text, and octets given directly or as hexadecimal digits (key prefix "hex").
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/params.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace {

constexpr char kHexSeparator = ':';

struct TextValue {
  const TSRL_PARAM* def = nullptr;
  bool ishex = false;
  bool negative = false;
  size_t buf_n = 0;
  BIGNUM* bn = nullptr;
};

// Finds the key's table record and works out the size of the value.
int prepare_from_text(const TSRL_PARAM* paramdefs, const char* key, const char* value,
                      size_t value_n, TextValue* tv, int* found) {
  tv->ishex = std::strncmp(key, "hex", 3) == 0;
  if (tv->ishex) key += 3;
  const TSRL_PARAM* p = tv->def = TSRL_PARAM_locate_const(paramdefs, key);
  if (found != nullptr) *found = p != nullptr;
  if (p == nullptr) return 0;

  switch (p->data_type) {
    case TSRL_PARAM_INTEGER:
    case TSRL_PARAM_UNSIGNED_INTEGER: {
      const int r = tv->ishex ? BN_hex2bn(&tv->bn, value) : BN_asc2bn(&tv->bn, value);
      if (r == 0 || tv->bn == nullptr) return 0;
      tv->negative = BN_is_negative(tv->bn) != 0;
      if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER && tv->negative)
        return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_INVALID_NEGATIVE_VALUE);
      // Two's complement of -m is the inverted bytes of m - 1: the first half of the negation.
      if (tv->negative && !BN_add_word(tv->bn, 1)) return 0;
      size_t bits = static_cast<size_t>(BN_num_bits(tv->bn));
      // A signed value needs a sign bit above its magnitude.
      if (p->data_type == TSRL_PARAM_INTEGER && bits % 8 == 0) bits += 8;
      tv->buf_n = (bits + 7) / 8;
      if (p->data_size > 0) {
        if (bits > p->data_size * 8) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
        tv->buf_n = p->data_size;
      }
      break;
    }
    case TSRL_PARAM_UTF8_STRING:
      if (tv->ishex) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
      tv->buf_n = std::strlen(value) + 1;
      break;
    case TSRL_PARAM_OCTET_STRING:
      if (tv->ishex) {
        // Separators between the pairs are allowed; the size is that of the decoded bytes.
        size_t digits = 0;
        for (const char* c = value; *c != '\0'; ++c)
          if (*c != kHexSeparator) ++digits;
        if (digits % 2 != 0) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_ODD_NUMBER_OF_DIGITS);
        tv->buf_n = digits / 2;
      } else {
        tv->buf_n = value_n;
      }
      break;
    default:
      tv->buf_n = 0;
      break;
  }
  return 1;
}

int construct_from_text(TSRL_PARAM* to, const TextValue& tv, const char* value,
                        unsigned char* buf) {
  size_t buf_n = tv.buf_n;
  if (buf_n > 0) {
    switch (tv.def->data_type) {
      case TSRL_PARAM_INTEGER:
      case TSRL_PARAM_UNSIGNED_INTEGER:
        if (buf_n > INT32_MAX || BN_bn2nativepad(tv.bn, buf, static_cast<int>(buf_n)) < 0) return 0;
        if (tv.negative)  // the second half of the negation
          for (size_t i = 0; i < buf_n; ++i) buf[i] ^= 0xFF;
        break;
      case TSRL_PARAM_UTF8_STRING:
        std::memcpy(buf, value, buf_n);  // the text and its terminator
        --buf_n;
        break;
      case TSRL_PARAM_OCTET_STRING:
        if (tv.ishex) {
          size_t len = 0;
          if (!TESSREL_hexstr2buf_ex(buf, buf_n, &len, value, kHexSeparator)) return 0;
        } else {
          std::memcpy(buf, value, buf_n);
        }
        break;
    }
  }
  *to = *tv.def;
  to->data = buf;
  to->data_size = buf_n;
  to->return_size = TSRL_PARAM_UNMODIFIED;
  return 1;
}

}  // namespace

extern "C" int TSRL_PARAM_allocate_from_text(TSRL_PARAM* to, const TSRL_PARAM* paramdefs,
                                             const char* key, const char* value, size_t value_n,
                                             int* found) {
  if (to == nullptr || paramdefs == nullptr || key == nullptr || value == nullptr) return 0;
  TextValue tv;
  int ok = prepare_from_text(paramdefs, key, value, value_n, &tv, found);
  if (ok) {
    auto* buf = static_cast<unsigned char*>(TSRL_zalloc(tv.buf_n > 0 ? tv.buf_n : 1));
    ok = buf != nullptr && construct_from_text(to, tv, value, buf);
    if (!ok) TSRL_free(buf);
  }
  BN_free(tv.bn);
  return ok;
}
